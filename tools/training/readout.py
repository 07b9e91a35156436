"""Last pass over a trained model: its dense layer solved on every training clip.

During training the dense layer is refitted on a few hundred windows at a
time. Once the recurrent layer is final, the best dense layer for it can be
solved at once for the two things a model is judged by: its plain ESR over
the whole split, and how true its small-signal level is in every third-octave
band, which decides whether the five rates sound alike; a little of the quiet
noise's ESR holds the treble above the bands. All are quadratic in the dense
weights (the band term as the complex error in each band relative to the
circuit's level there), so each balance of them has one optimum, the
solution of a 41 x 41 system. A few balances compete on the validation score
with the dense layer the model already has.
"""

import itertools

import numpy as np
import torch

from .circuit import Circuit
from .model import copyOf
from .response import PROBE_LEVEL, inBand, thirdOctaveCentres

# Weights of the band term tried, as multiples of the validation score's own.
BAND_SHARES = (0.0, 0.25, 1.0, 4.0)
# Weights of the quiet noise's ESR tried with each. The band term ends at
# 8 kHz; above it nothing else holds the small-signal response, which at
# 192 kHz the solve left decibels too loud. A hundredth of that ESR cut the
# error there to less than half and moved the score by about a percent.
NOISE_SHARES = (0.0, 0.01)
PROBE_SECONDS = 2.0
# The probe's recurrent states settle from rest before the part that counts.
SETTLE_SECONDS = 0.5


# Samples of input one forward pass without gradients takes at most: the
# recurrent layer holds its four gates for every sample of the batch at once,
# about 1.5 kB a sample, so a batch of whole 192 kHz clips would need gigabytes.
FORWARD_SAMPLES = 16 * 88200  # sixteen two-second clips at 44.1 kHz
# Sequences run side by side: one at a time the recurrent layer's per-sample
# overhead dominates and a pass over a split takes several times as long.
FORWARD_ROWS = 16


def recurrentPasses(model, x, samplesPerPass=FORWARD_SAMPLES, rows=FORWARD_ROWS):
    """Yields (first row, first sample, outputs): the recurrent layer run from
    rest over x (rows, samples), the given number of rows at a time, cut in time
    into passes of at most samplesPerPass samples with the state carried across."""
    rows = max(1, min(rows, len(x)))
    span = max(1, samplesPerPass // rows)
    for first in range(0, len(x), rows):
        xb = torch.from_numpy(np.ascontiguousarray(x[first : first + rows]))[..., None]
        state = None
        for start in range(0, xb.shape[1], span):
            with torch.no_grad():
                h, state = model.rec(xb[:, start : start + span], state)
            yield first, start, h


def unitOutputs(model, x):
    """Yields (first clip, first sample, outputs): the recurrent layer's outputs
    for a part of the clips of x (clips, samples), with a column of ones for
    the dense bias."""
    # The outputs are copied to double precision as well, so a pass takes half as much.
    for first, start, h in recurrentPasses(model, x, FORWARD_SAMPLES // 2):
        h = h.double().numpy()
        yield first, start, np.concatenate([h, np.ones(h.shape[:2] + (1,))], axis=2)


def splitEquations(model, x, y):
    """Normal equations of the plain ESR over a split for the dense weights and bias."""
    size = model.lin.in_features + 1
    gram, rhs = np.zeros((size, size)), np.zeros(size)
    for first, start, a in unitOutputs(model, x):
        part = (slice(first, first + a.shape[0]), slice(start, start + a.shape[1]))
        residual = (y[part] - x[part]).astype(np.float64).reshape(-1)
        a = a.reshape(-1, size)
        gram += a.T @ a
        rhs += a.T @ residual
    energy = float(np.sum(np.square(y, dtype=np.float64)))
    return gram / energy, rhs / energy


def probeEquations(model, variant, rate, seed):
    """Normal equations of two measures of the model's response to quiet white
    noise: the mean over the bands of the complex error relative to the
    circuit's level in each band, and the plain ESR."""
    rng = np.random.default_rng([*np.atleast_1d(seed), 4 << 20])
    settle = int(SETTLE_SECONDS * rate)
    x = (PROBE_LEVEL * rng.standard_normal(settle + int(PROBE_SECONDS * rate))).astype(np.float32)
    y = Circuit(variant, rate).render(x.astype(np.float64))
    a = np.concatenate([a for _, _, a in unitOutputs(model, x[None, :])], axis=1)[0, settle:]
    residual, target = (y - x)[settle:], y[settle:]
    energy = float(np.sum(np.square(target)))
    noise = (a.T @ a / energy, a.T @ residual / energy)
    window = np.hanning(len(target))
    units = np.fft.rfft(a * window[:, None], axis=0)
    residual = np.fft.rfft(residual * window)
    level = np.fft.rfft(target * window)
    freqs = np.fft.rfftfreq(len(window), 1.0 / rate)
    centres = thirdOctaveCentres()
    size = units.shape[1]
    gram, rhs = np.zeros((size, size)), np.zeros(size)
    for centre in centres:
        band = inBand(freqs, centre)
        weight = 1.0 / (np.sum(np.abs(level[band]) ** 2) * len(centres))
        gram += weight * np.real(units[band].conj().T @ units[band])
        rhs += weight * np.real(units[band].conj().T @ residual[band])
    return (gram, rhs), noise


def solveDense(model, gram, rhs):
    """Sets the dense layer to the solution of the normal equations."""
    # Only a trace of regularisation: the linear units need dense weights in the hundreds.
    solution = np.linalg.solve(gram + 1e-10 * np.trace(gram) / len(gram) * np.eye(len(gram)), rhs)
    with torch.no_grad():
        model.lin.weight.copy_(torch.from_numpy(solution[None, :-1]).float())
        model.lin.bias.fill_(float(solution[-1]))


def polishReadout(model, rate, variant, xTrain, yTrain, validate, current, settle, seed, agrees=None):
    """Replaces the model's dense layer by the best of the solved ones if one
    validates better than current, the total score to beat; returns the score
    of the solution kept, or None if the model keeps its own.

    validate: the training's validation score; settle(model) cancels the
    resting offset a new dense layer brings; agrees(model), when given, tells
    whether the model still sounds like the other rates' models, which a
    solution must to be kept.
    """
    best, kept = None, copyOf(model.lin)
    gram, rhs = splitEquations(model, xTrain, yTrain)
    (bandGram, bandRhs), (noiseGram, noiseRhs) = probeEquations(model, variant, rate, seed)
    for share, noise in itertools.product(BAND_SHARES, NOISE_SHARES):
        weight = share * validate.weight
        solveDense(model, gram + weight * bandGram + noise * noiseGram, rhs + weight * bandRhs + noise * noiseRhs)
        settle(model)
        score = validate(model)
        # The score weighs the band level in one sum with the ESR, so the lowest
        # can still drift from the other rates by more than a listener accepts.
        if score.total < (current if best is None else best.total) and (agrees is None or agrees(model)):
            best, kept = score, copyOf(model.lin)
    model.lin.load_state_dict(kept)
    return best
