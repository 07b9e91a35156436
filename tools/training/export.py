"""Writes a model as the one-line JSON text the plug-in's loader reads."""

import json
import math

from .config import HIDDEN_SIZE

MODEL_DATA = (
    ("model", "SimpleRNN"),
    ("input_size", 1),
    ("skip", 1),
    ("output_size", 1),
    ("unit_type", "LSTM"),
    ("num_layers", 1),
    ("hidden_size", HIDDEN_SIZE),
    ("bias_fl", True),
)

TENSOR_KEYS = (
    "rec.weight_ih_l0",
    "rec.weight_hh_l0",
    "rec.bias_ih_l0",
    "rec.bias_hh_l0",
    "lin.weight",
    "lin.bias",
)


def formatNumber(value):
    """17 significant digits: enough to round-trip any double, so the float32
    weights come back bit for bit."""
    value = float(value)
    if not math.isfinite(value):
        raise ValueError("model weights must be finite")
    return "%.17g" % value


def formatTensor(values):
    if isinstance(values, list):
        return "[" + ",".join(formatTensor(v) for v in values) + "]"
    return formatNumber(values)


def modelToJson(model):
    """The model's JSON text, one line, "model_data" first and then "state_dict"."""
    state = model.state_dict()
    header = ",".join(json.dumps(k) + ":" + json.dumps(v) for k, v in MODEL_DATA)
    tensors = ",".join(
        json.dumps(k) + ":" + formatTensor(state[k].detach().double().tolist()) for k in TENSOR_KEYS
    )
    return '{"model_data":{' + header + '},"state_dict":{' + tensors + "}}"


def writeModel(model, path):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(modelToJson(model), encoding="utf-8")


def readModel(path):
    """Loads an exported file back into a model (for evaluation and tests)."""
    import torch

    from .model import SaturationModel

    document = json.loads(path.read_text(encoding="utf-8"))
    model = SaturationModel()
    model.load_state_dict(
        {k: torch.tensor(v, dtype=torch.float32) for k, v in document["state_dict"].items()}
    )
    return model, document["model_data"]
