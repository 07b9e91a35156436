"""Rendered data sets: synthesised input and the circuit's output, cached per
rate and variant under the work folder."""

import numpy as np

from .circuit import Circuit
from . import config
from .data import SPLITS, renderSplit

DATA_SEED = 1200


def renderPair(split, rate, variant, seed=DATA_SEED, count=None):
    """(inputs, targets) as float32 arrays of shape (clips, samples)."""
    x = renderSplit(split, rate, seed, count)
    circuit = Circuit(variant, rate)
    y = np.stack([circuit.render(clip) for clip in x])
    return x.astype(np.float32), y.astype(np.float32)


def loadPair(split, rate, variant, seed=DATA_SEED):
    """Like renderPair, but rendered once and then read from the cache."""
    clips = SPLITS[split][1]
    path = config.WORK_DIR / "data" / f"{split}_{variant}_{rate}_{seed}_{clips}.npz"
    if path.exists():
        with np.load(path) as f:
            return f["x"], f["y"]
    x, y = renderPair(split, rate, variant, seed)
    path.parent.mkdir(parents=True, exist_ok=True)
    np.savez(path, x=x, y=y)
    return x, y


def runData(rate, variant, seed=DATA_SEED):
    """(xTrain, yTrain, xVal, yVal) of a training run: it learns from the
    "train" split and the "loud" one, and is scored on "validation"."""
    pairs = [loadPair(split, rate, variant, seed) for split in ("train", "loud")]
    return tuple(np.concatenate(arrays) for arrays in zip(*pairs)) + loadPair("validation", rate, variant, seed)
