#!/usr/bin/python3
"""Regenerates the golden vectors of the network tests with PyTorch's own LSTM.

Run with Debian's interpreter, which is the one that sees python3-torch:

    /usr/bin/python3 tools/lstm_golden/make_golden.py tests/fixtures

For each input width (1: the sample alone; 2: the sample and a conditioning value) it writes a
model file in the plug-in's format (one line, 17 significant digits) and the input and output
sequences of torch.nn.LSTM followed by torch.nn.Linear and the residual add.
"""

import json
import math
import pathlib
import sys

import torch

HIDDEN_SIZE = 40
NUM_SAMPLES = 384
BLOCK_SIZE = 64
# Wider than PyTorch's initial range, so that every gate visibly shapes the output, and still far
# from the large weights that would make the recurrence chaotic.
WEIGHT_SCALE = 2.5


class Network(torch.nn.Module):
    def __init__(self, inputSize):
        super().__init__()
        self.rec = torch.nn.LSTM(inputSize, HIDDEN_SIZE)
        self.lin = torch.nn.Linear(HIDDEN_SIZE, 1)

    def forward(self, inputs):
        hidden, _ = self.rec(inputs)
        return self.lin(hidden) + inputs[:, :, :1]


def formatTensor(values):
    if isinstance(values, list):
        return "[" + ",".join(formatTensor(v) for v in values) + "]"
    return "%.17g" % values


def modelText(network, inputSize):
    header = {
        "model": "SimpleRNN",
        "input_size": inputSize,
        "skip": 1,
        "output_size": 1,
        "unit_type": "LSTM",
        "num_layers": 1,
        "hidden_size": HIDDEN_SIZE,
        "bias_fl": True,
    }
    state = network.state_dict()
    tensors = ",".join(
        json.dumps(key) + ":" + formatTensor(state[key].double().tolist())
        for key in ("rec.weight_ih_l0", "rec.weight_hh_l0", "rec.bias_ih_l0", "rec.bias_hh_l0",
                    "lin.weight", "lin.bias"))
    return '{"model_data":' + json.dumps(header, separators=(",", ":")) + ',"state_dict":{' + tensors + "}}"


def testSignal(generator):
    """Music-like tones, a loud stretch beyond full scale, noise, and silence."""
    t = torch.arange(NUM_SAMPLES, dtype=torch.float64)
    tones = 0.4 * torch.sin(2 * math.pi * 0.013 * t) + 0.2 * torch.sin(2 * math.pi * 0.071 * t)
    envelope = torch.clamp(t / 64.0, max=1.0)
    signal = tones * envelope
    signal[128:192] *= 3.5
    signal[192:256] += 0.3 * torch.randn(64, generator=generator, dtype=torch.float64)
    signal[320:] = 0.0
    return signal.float()


def main(outputDir):
    outputDir = pathlib.Path(outputDir)
    outputDir.mkdir(parents=True, exist_ok=True)
    generator = torch.Generator().manual_seed(1200)
    torch.manual_seed(1200)

    for inputSize in (1, 2):
        network = Network(inputSize)
        with torch.no_grad():
            for parameter in network.parameters():
                parameter.mul_(WEIGHT_SCALE)

        x = testSignal(generator)
        # The conditioning value is constant over each block of BLOCK_SIZE samples.
        conditions = [0.0, 0.5, 1.0, 0.25, 0.75, 0.1][: NUM_SAMPLES // BLOCK_SIZE]
        d = torch.tensor(conditions, dtype=torch.float32).repeat_interleave(BLOCK_SIZE)
        columns = [x] if inputSize == 1 else [x, d]
        inputs = torch.stack(columns, dim=1).unsqueeze(1)

        with torch.no_grad():
            y = network(inputs).squeeze(1).squeeze(1)

        name = "lstm_golden_w%d" % inputSize
        (outputDir / (name + ".json")).write_text(modelText(network, inputSize), encoding="utf-8")
        vectors = {"block_size": BLOCK_SIZE, "input": [float(v) for v in x], "output": [float(v) for v in y]}
        if inputSize == 2:
            vectors["conditions"] = conditions
        (outputDir / (name + "_io.json")).write_text(json.dumps(vectors), encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tests/fixtures")
