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

# Two units carry a linear copy of the input. The residual path passes a
# +24 dBFS input at full level while the circuit limits it to its rails, so the
# dense layer must take most of the input back out; a unit whose gates and cell
# saturate can only approximate that, and the remainder was most of the error at
# loud levels. A unit with its gates held open (input and output) or shut
# (forget) and a tiny cell weight is linear to within (w x)^2 over the whole
# range, and two of them at scales one octave apart let the dense layer cancel
# even that cubic term. Their own weights stay fixed during training.
LINEAR_UNITS = (HIDDEN_SIZE - 2, HIDDEN_SIZE - 1)
# The cell inputs' rows in the recurrent weights (gate order i, f, g, o).
CELL_INPUT_ROWS = slice(2 * HIDDEN_SIZE, 3 * HIDDEN_SIZE)
LINEAR_SCALES = (0.01, 0.02)
LINEAR_GATE_BIAS = 8.0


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
    installLinearUnits(model)


def linearUnitRows(unit):
    """The rows of one unit in the recurrent weights: one per gate."""
    return [gate * HIDDEN_SIZE + unit for gate in range(4)]


def linearPathRows():
    """The rows of both linear units in the recurrent weights."""
    return [row for unit in LINEAR_UNITS for row in linearUnitRows(unit)]


def hasLinearUnits(model):
    """Whether the model's linear units are in place (older models lack them)."""
    rec = model.rec
    # The weights are single precision: compare with the scales as they are stored.
    return all(rec.weight_ih_l0[2 * HIDDEN_SIZE + u, 0] == torch.tensor(scale, dtype=rec.weight_ih_l0.dtype)
               and float(rec.bias_ih_l0[u]) == LINEAR_GATE_BIAS for u, scale in zip(LINEAR_UNITS, LINEAR_SCALES))


def installLinearUnits(model):
    """Turns the units in LINEAR_UNITS into the linear path: nothing but the
    input reaches them, their gates are fixed, and no other unit listens to
    them. Their dense weights are zeroed, so the model's output is unchanged
    until the dense layer learns to use them."""
    rec, n = model.rec, HIDDEN_SIZE
    with torch.no_grad():
        for unit, scale in zip(LINEAR_UNITS, LINEAR_SCALES):
            rows = linearUnitRows(unit)
            rec.weight_ih_l0[rows, 0] = 0.0
            rec.weight_hh_l0[rows, :] = 0.0
            rec.weight_hh_l0[:, unit] = 0.0
            rec.bias_hh_l0[rows] = 0.0
            rec.weight_ih_l0[2 * n + unit, 0] = scale
            rec.bias_ih_l0[rows] = torch.tensor([LINEAR_GATE_BIAS, -LINEAR_GATE_BIAS, 0.0, LINEAR_GATE_BIAS])
            model.lin.weight[0, unit] = 0.0


def freezeLinearUnits(model):
    """Keeps the linear units' own weights out of training: Adam moves every
    weight by about its rate per step, far too much for a cell weight of 0.01
    whose output the dense layer multiplies by hundreds."""
    rows = linearPathRows()
    for param in (model.rec.weight_ih_l0, model.rec.weight_hh_l0, model.rec.bias_ih_l0, model.rec.bias_hh_l0):
        freezeRows(param, rows)


def freezeRows(param, rows):
    """Keeps the given rows of one parameter as they are through training."""
    mask = torch.ones_like(param)
    mask[rows] = 0.0
    param.register_hook(lambda grad, mask=mask: grad * mask)


def restAtZero(model):
    """Makes the zero state the one silence leaves the model in, and keeps it so.

    The plug-in starts every model from zero state. With silence in, a unit
    stays at zero exactly when its cell input has no bias; with one, the state
    settles to a resting point of its own, and the output swings to it at every
    start of playback: a click, which the loud-only refinements at 192 kHz grew
    to -20 dBFS. Zeroing those biases and their gradients removes it for good;
    the dense bias then has to be zero too, which cancelRestingOffset sees to.
    """
    for param in (model.rec.bias_ih_l0, model.rec.bias_hh_l0):
        with torch.no_grad():
            param[CELL_INPUT_ROWS] = 0.0
        freezeRows(param, CELL_INPUT_ROWS)


def copyOf(module):
    """A copy of a module's weights that later training does not change."""
    return {k: v.clone() for k, v in module.state_dict().items()}


def newModel(rate, seed):
    """A freshly initialised model, deterministic from the seed."""
    generator = torch.Generator().manual_seed(seed)
    torch.manual_seed(seed)
    model = SaturationModel()
    chronoInitialise(model, rate, generator)
    return model
