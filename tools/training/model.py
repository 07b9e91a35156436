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
# Gate bias of the memoryless units: sigmoid(4) = 0.98.
FAST_GATE_BIAS = 4.0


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
    """Initial weights that already suit the circuit's mixture of long memories and instant response.

    Half the units get "chrono" memories: forget-gate biases drawn from
    U(0, ln Tmax) and input-gate biases set to their negatives, so their time
    constants spread from one sample to Tmax, which grows with the rate because
    the same analogue time constants span more samples. The coupling high-passes
    need such memories, far beyond what the default initialisation gives.
    The other half are memoryless (forget gate shut, input and output gates
    open): the saturation and the loud input it must cancel act instantly.

    Each unit also gets its own input scale, log-uniform over INPUT_SCALES: the
    model sees -36 to +24 dBFS, and a unit whose gates saturate at the first
    hint of signal can neither cancel a loud input (which the residual path
    passes at full level while the circuit limits it) nor resolve a quiet one.

    The dense layer starts at zero so the untrained model is the identity.
    """
    tmax = BASE_MAX_TIME_CONSTANT * rate / BASE_RATE
    n = HIDDEN_SIZE
    memory = n // 2
    with torch.no_grad():
        forget = torch.rand(memory, generator=generator, dtype=torch.float32) * math.log(tmax)
        model.rec.bias_ih_l0.zero_()
        model.rec.bias_hh_l0.zero_()
        # PyTorch's gate order is input, forget, cell, output.
        inputGate, forgetGate, outputGate = model.rec.bias_ih_l0[0:n], model.rec.bias_ih_l0[n:2 * n], model.rec.bias_ih_l0[3 * n:]
        forgetGate[:memory] = forget
        inputGate[:memory] = -forget
        forgetGate[memory:] = -FAST_GATE_BIAS
        inputGate[memory:] = FAST_GATE_BIAS
        outputGate[memory:] = FAST_GATE_BIAS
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
