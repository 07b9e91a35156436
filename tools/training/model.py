"""The network the plug-in runs: one LSTM layer of 40 units, a dense output
and the input added back to its output."""

import math

import torch

from .config import BASE_RATE, HIDDEN_SIZE

# Longest initial memory at 44.1 kHz, in samples. The coupling high-passes of the
# circuit remember for hundreds to thousands of samples, far beyond what the
# default initialisation gives the forget gates.
BASE_MAX_TIME_CONSTANT = 3000.0
# Range of the units' input weights: 0.02 keeps a unit linear up to about +24 dBFS.
INPUT_SCALES = (0.02, 4.0)


class SaturationModel(torch.nn.Module):
    """LSTM(1, 40) named `rec`, Linear(40, 1) named `lin`, output = input + lin(rec(input))."""

    def __init__(self):
        super().__init__()
        self.rec = torch.nn.LSTM(1, HIDDEN_SIZE, batch_first=True)
        self.lin = torch.nn.Linear(HIDDEN_SIZE, 1)

    def forward(self, x, state=None):
        """x: (batch, time, 1). Returns (output, new state)."""
        h, state = self.rec(x, state)
        return x + self.lin(h), state


def chronoInitialise(model, rate, generator):
    """Spreads the units' memories over 1 .. the largest circuit time constant.

    Forget-gate biases are drawn from U(0, ln Tmax) and input-gate biases set to
    their negatives; Tmax grows with the rate because the same analogue time
    constants span more samples. The dense layer starts at zero so the untrained
    model is the identity.
    """
    tmax = BASE_MAX_TIME_CONSTANT * rate / BASE_RATE
    n = HIDDEN_SIZE
    with torch.no_grad():
        forget = torch.rand(n, generator=generator, dtype=torch.float32) * math.log(tmax)
        model.rec.bias_ih_l0.zero_()
        model.rec.bias_hh_l0.zero_()
        # PyTorch's gate order is input, forget, cell, output.
        model.rec.bias_ih_l0[n:2 * n] = forget
        model.rec.bias_ih_l0[0:n] = -forget
        scales = torch.exp(torch.empty(n).uniform_(*map(math.log, INPUT_SCALES), generator=generator))
        weights = torch.empty(4 * n, 1).uniform_(-1.0, 1.0, generator=generator)
        model.rec.weight_ih_l0.copy_(weights * scales.repeat(4)[:, None])
        model.lin.weight.zero_()
        model.lin.bias.zero_()


def newModel(rate, seed):
    """A freshly initialised model, deterministic from the seed."""
    generator = torch.Generator().manual_seed(seed)
    torch.manual_seed(seed)
    model = SaturationModel()
    chronoInitialise(model, rate, generator)
    return model
