"""Trainer: truncated back-propagation through time on windows of the
training clips, some drawn at random and some in proportion to their energy,
ESR loss with pre-emphasis and a DC term plus the small-signal band error of
quiet noise windows, Adam with an exponentially decaying rate, and
checkpoints so a run resumes where it stopped.
"""

import math
import time
from dataclasses import dataclass
from typing import NamedTuple, Optional

import numpy as np
import torch

from . import config
from .config import BASE_RATE, modelKey
from .dataset import runData
from .model import (BASE_MAX_TIME_CONSTANT, copyOf, freezeLinearUnits, hasLinearUnits, installLinearUnits,
                    newModel, restAtZero)
from .readout import FORWARD_SAMPLES, recurrentPasses, solveDense
from .response import TRAINING_WINDOWS, ResponseProbe

PRE_EMPHASIS = 0.85
# Windows quieter than about -50 dB are not scaled up further: silence must stay
# silent, but its error should not be amplified without bound.
LOSS_FLOOR = 1e-5
# Decay of the running average of the weights that competes with the trained
# weights at each validation: it spans the last twenty or so updates.
AVERAGE_DECAY = 0.95
# Weight of the small-signal band error against the ESR, in the loss and in
# the validation score.
RESPONSE_WEIGHT = 5.0


@dataclass
class TrainingPlan:
    """How long and how one model trains; lengths are in samples at 44.1 kHz and scale with the rate."""

    steps: int
    learningRate: float
    finalLearningRate: float
    batch: int = 64
    # Windows drawn in proportion to their energy per update, beside the batch's
    # random ones; None: half the batch. With the whole-split share at 1 the
    # random windows feed only the DC term, so a small batch and a larger loud
    # draw spend the updates where the loudest passages' error is.
    loudBatch: Optional[int] = None
    warmUp: int = 2048
    chunk: int = 1024
    chunksPerWindow: int = 4
    validateEvery: int = 50
    responseWeight: float = RESPONSE_WEIGHT
    # Weight of the plain ESR of the quiet noise windows in the loss. The band
    # term only holds the response up to 8 kHz; above it nothing but the
    # treble of the training audio does, which at 192 kHz left the models'
    # small-signal response decibels too high from 10 kHz up.
    noiseWeight: float = 0.0
    # Weight of the random windows' DC term. In a silent window its floor makes
    # it steep: its gradient is a hundred times the loud windows' ESR's, so
    # after clipping such an update spends itself on the resting offset,
    # which the bias shift at each validation removes anyway.
    dcWeight: float = 1.0
    # Share of the ESR loss that estimates the whole split's ESR from the loud
    # windows; the rest averages the random windows' own ESR.
    wholeShare: float = 0.5
    # Hold the cell inputs' biases at zero, so a model started from zero state
    # is already at rest (see restAtZero).
    restAtZero: bool = False
    denseRateFactor: float = 1.0
    # Stop early once the validation score is this far below the ESR target.
    goodEnough: float = 0.003


def scaled(samples, rate):
    return int(round(samples * rate / BASE_RATE))


def preEmphasis(x, rate):
    """First-order pre-emphasis 1 - a z^-1, with a chosen so it weighs the same frequencies at every rate."""
    a = PRE_EMPHASIS ** (BASE_RATE / rate)
    return x[:, 1:] - a * x[:, :-1]


def esrLoss(output, target, rate, loudOutput, loudTarget, loudEnergy, chunks, wholeShare, dcWeight):
    """ESR of the whole split and per window, plus a DC term, for one chunk of the windows.

    The share wholeShare of it estimates the plain ESR over the whole training
    split, the measure the models are judged by, from the loud windows: drawn
    in proportion to their energy, the mean over them of the error energy over
    the window's own target energy is that ESR's estimate. A chunk's error is
    taken over the whole window's target energy (loudEnergy) times the number
    of chunks, so each chunk's term has the scale of an ESR.
    The rest averages each of the randomly drawn windows' own ESR, so
    quiet passages count as much as loud ones; there half of the weight goes
    to the pre-emphasised signals, so the quiet treble is not lost, and half
    to the plain ones, so the bass is not either (the pre-emphasis alone left
    the low-frequency response a decibel short).
    """
    tgt = target.squeeze(-1)
    diff = output.squeeze(-1) - tgt
    floor = LOSS_FLOOR * tgt.shape[1]
    error, power = diff.pow(2).sum(1), tgt.pow(2).sum(1)
    emphasised = preEmphasis(diff, rate).pow(2).sum(1) / (preEmphasis(tgt, rate).pow(2).sum(1) + floor)
    perWindow = 0.5 * emphasised + 0.5 * error / (power + floor)
    dc = diff.mean(1).pow(2) / (tgt.pow(2).mean(1) + LOSS_FLOOR)
    loudError = (loudOutput - loudTarget).squeeze(-1).pow(2).sum(1)
    whole = chunks * (loudError / (loudEnergy + LOSS_FLOOR * tgt.shape[1] * chunks)).mean()
    return wholeShare * whole + (1.0 - wholeShare) * perWindow.mean() + dcWeight * dc.mean()


class LoudWindows:
    """Draws training windows in proportion to the circuit's output energy in
    the part of the window that counts.

    Over windows drawn so, the mean of each window's error energy over its own
    target energy estimates the ESR over the whole split without bias. Drawn
    at random, the few loudest passages, which hold nearly all of the split's
    energy, are in a batch now and then; the estimate jumps from batch to
    batch, and the loudest passages, where the models err most, are rarely
    trained at all.
    """

    def __init__(self, y, warmUp, counted, hop):
        self.span, self.hop = warmUp + counted, hop
        self.grid = np.arange(0, y.shape[1] - self.span, hop)
        energy = np.empty((len(y), len(self.grid)))
        for c, clip in enumerate(y):
            total = np.concatenate([[0.0], np.cumsum(clip.astype(np.float64) ** 2)])
            energy[c] = total[self.grid + self.span] - total[self.grid + warmUp]
        weights = energy.ravel() + 1e-12 * max(energy.sum(), 1.0)
        self.probability = weights / weights.sum()
        self.limit = y.shape[1] - self.span

    def draw(self, rng, count):
        """Clip indices and window starts of count windows."""
        cells = rng.choice(len(self.probability), count, p=self.probability)
        clips, slots = np.divmod(cells, len(self.grid))
        starts = np.minimum(self.grid[slots] + rng.integers(0, self.hop, count), self.limit - 1)
        return clips, starts


def plainEsr(output, target):
    """Energy of the error over energy of the target, no weighting."""
    return float(np.sum((output - target) ** 2) / np.sum(target ** 2))


class Score(NamedTuple):
    """Validation result; lower total is better."""

    total: float
    esr: float
    response: float

    def describe(self):
        return f"val ESR {100 * self.esr:.3f} % band error {100 * self.response:.3f} %"


class Validation:
    """Scores a model by its plain ESR on the validation split plus its
    weighted small-signal band error on a probe of its own."""

    def __init__(self, xVal, yVal, probe, weight):
        self.x, self.y, self.probe, self.weight = xVal, yVal, probe, weight

    def __call__(self, model):
        esr = plainEsr(runClips(model, self.x), self.y)
        response = self.probe.measure(model)
        return Score(esr + self.weight * response, esr, response)


def validationFor(rate, variant, plan, seed, xVal, yVal):
    """The validation score a model's training selects its weights by."""
    warmUp, counted = scaled(plan.warmUp, rate), scaled(plan.chunk, rate) * plan.chunksPerWindow
    return Validation(xVal, yVal, ResponseProbe(variant, rate, warmUp, counted, [seed, 2]), plan.responseWeight)


def runClips(model, x, samplesPerPass=FORWARD_SAMPLES):
    """Runs each clip from rest; x is (clips, samples). Returns float32 (clips, samples)."""
    out = np.empty(x.shape, dtype=np.float32)
    with torch.no_grad():
        for first, start, h in recurrentPasses(model, x, samplesPerPass):
            part = (slice(first, first + h.shape[0]), slice(start, start + h.shape[1]))
            out[part] = x[part] + model.lin(h)[..., 0].numpy()
    return out


def fitReadout(model, x, y, rate, plan, seed):
    """Least-squares dense layer for the current recurrent layer.

    From scratch the recurrent layer's units already respond to the input at
    many scales and time constants; the best linear combination of them is a
    far better start than the identity, which the residual path gives at loud
    levels where the circuit limits. The same holds when a trained model gets
    its linear units. Windows are weighted as the loss weighs them.
    """
    rng = np.random.default_rng([*np.atleast_1d(seed), 1 << 20])
    warmUp, length = scaled(plan.warmUp, rate), scaled(4 * plan.chunk, rate)
    clips = rng.integers(0, len(x), 4 * plan.batch)
    starts = rng.integers(0, x.shape[1] - warmUp - length, len(clips))
    xb = np.stack([x[c, s : s + warmUp + length] for c, s in zip(clips, starts)])
    yb = np.stack([y[c, s + warmUp : s + warmUp + length] for c, s in zip(clips, starts)])
    h = np.empty((len(xb), length, model.rec.hidden_size))
    for _, start, part in recurrentPasses(model, xb, rows=len(xb)):
        kept = slice(max(start, warmUp), start + part.shape[1])
        if kept.start < kept.stop:
            h[:, kept.start - warmUp : kept.stop - warmUp] = part[:, kept.start - start :].double().numpy()
    residual = yb - xb[:, warmUp:]
    # A share of the loss is the batch's ESR, the rest the mean of the windows' own.
    power = np.mean(yb.astype(np.float64) ** 2, axis=1)
    share = plan.wholeShare
    weight = np.sqrt(share / max(np.mean(power), LOSS_FLOOR) + (1.0 - share) / (power + LOSS_FLOOR))
    a = np.concatenate([h, np.ones(h.shape[:2] + (1,))], axis=2) * weight[:, None, None]
    b = residual * weight[:, None]
    a, b = a.reshape(-1, a.shape[2]), b.reshape(-1)
    solveDense(model, a.T @ a, a.T @ b)


def refitReadoutIfBetter(model, optimiser, score, xTrain, yTrain, validate, rate, plan, seed):
    """Solves the dense layer afresh for the current recurrent layer and keeps
    it if the validation score improves; returns the score of what is kept.

    The dense layer is linear in the units' outputs, so least squares finds its
    optimum at once, while Adam, moving each weight by about its rate per step,
    takes thousands of steps to grow the large weights the linear units need
    as the recurrent layer changes under them.
    """
    kept = copyOf(model.lin)
    fitReadout(model, xTrain, yTrain, rate, plan, seed)
    cancelRestingOffset(model, rate)
    refitted = validate(model)
    if refitted.total < score.total:
        # Adam's moments belong to the old weights.
        for p in model.lin.parameters():
            optimiser.state[p] = {}
        return refitted
    model.lin.load_state_dict(kept)
    return score


def adoptAverageIfBetter(model, average, score, validate, rate):
    """Moves the model to the running average of its recent weights if that
    validates better; returns the score of what is kept and whether it was the average.

    The loss is ruled by the few loud windows each batch happens to hold, so
    single updates scatter the weights around the way down; the average of
    recent weights sits nearer the middle of that scatter.
    """
    averaged = copyOf(model)
    model.load_state_dict(average)
    cancelRestingOffset(model, rate)
    averagedScore = validate(model)
    if averagedScore.total < score.total:
        return averagedScore, True
    model.load_state_dict(averaged)
    return score, False


def cancelRestingOffset(model, rate):
    """Shifts the dense bias so that silence in gives exactly silence out.

    In silence the recurrent state settles to a fixed point whose dense output
    is a small constant; the circuit's output there is zero. Gradient descent
    only approaches that slowly, while one bias shift removes it at once.
    """
    n = scaled(4 * BASE_MAX_TIME_CONSTANT, rate)
    with torch.no_grad():
        rest = model(torch.zeros(1, n, 1))[0][0, -1, 0]
        model.lin.bias -= rest


def log(message, logFile):
    line = time.strftime("%H:%M:%S ") + message
    print(line, flush=True)
    if logFile is not None:
        with open(logFile, "a") as f:
            f.write(line + "\n")


def checkpointPath(rate, variant):
    return config.WORK_DIR / "checkpoints" / f"{modelKey(rate, variant)}.pt"


def loadCheckpoint(rate, variant):
    path = checkpointPath(rate, variant)
    return torch.load(path) if path.exists() else None


def saveCheckpoint(rate, variant, state):
    path = checkpointPath(rate, variant)
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_suffix(".tmp")
    torch.save(state, tmp)
    tmp.replace(path)


def trainModel(rate, variant, plan, seed, startFrom=None, logFile=None, data=None, stopAfter=None, prior=None):
    """Trains (or resumes) one model; returns its finished checkpoint.

    startFrom: a state dict to fine-tune from (the model of a neighbouring
    rate), otherwise the model starts from the chrono initialisation.
    """
    torch.set_num_threads(1)
    key = modelKey(rate, variant)
    state = loadCheckpoint(rate, variant)
    if state is not None and state["done"]:
        return state

    if data is None:
        data = runData(rate, variant)
    xTrain, yTrain, xVal, yVal = data

    model = newModel(rate, seed)
    # A model trained before the linear units existed gets them and a new dense layer.
    fitDense = startFrom is None
    if startFrom is not None:
        model.load_state_dict(startFrom)
        if not hasLinearUnits(model):
            installLinearUnits(model)
            fitDense = True
    freezeLinearUnits(model)
    if plan.restAtZero:
        restAtZero(model)
    # The dense layer must grow to weights of order ten to cancel loud input down
    # to the saturated output; at the recurrent layer's rate Adam would need
    # thousands of updates for that, so it learns faster.
    optimiser = torch.optim.Adam(
        [{"params": model.rec.parameters()},
         {"params": model.lin.parameters(), "lr": plan.learningRate * plan.denseRateFactor}],
        lr=plan.learningRate)
    decay = (plan.finalLearningRate / plan.learningRate) ** (1.0 / max(plan.steps, 1))
    scheduler = torch.optim.lr_scheduler.ExponentialLR(optimiser, decay)

    warmUp, chunk = scaled(plan.warmUp, rate), scaled(plan.chunk, rate)
    counted = chunk * plan.chunksPerWindow
    probe = ResponseProbe(variant, rate, warmUp, counted, [seed, 1])
    validate = validationFor(rate, variant, plan, seed, xVal, yVal)

    if state is None:
        state = {"step": 0, "seconds": 0.0, "best": None, "bestScore": math.inf, "done": False, "seed": seed,
                 "history": [], "prior": prior or {"seconds": 0.0, "steps": 0}}
        log(f"{key}: start ({'fine-tune' if startFrom is not None else 'from scratch'})", logFile)
        if fitDense:
            fitReadout(model, xTrain, yTrain, rate, plan, seed)
        if fitDense or plan.restAtZero:
            cancelRestingOffset(model, rate)
        # The starting point competes too: a refinement never ends worse than it began.
        score = validate(model)
        state["bestScore"] = score.total
        state["best"] = copyOf(model)
        log(f"{key}: starting {score.describe()}", logFile)
    else:
        model.load_state_dict(state["model"])
        optimiser.load_state_dict(state["optimiser"])
        scheduler.load_state_dict(state["scheduler"])
        log(f"{key}: resume at step {state['step']}", logFile)

    windowLength = warmUp + counted
    loudWindows = LoudWindows(yTrain, warmUp, counted, max(chunk // 4, 1))
    loudRows = plan.loudBatch or max(plan.batch // 2, 1)
    started = time.time() - state["seconds"]

    def save(done=False):
        state.update(model=model.state_dict(), average=average, optimiser=optimiser.state_dict(),
                     scheduler=scheduler.state_dict(), seconds=time.time() - started, done=done)
        saveCheckpoint(rate, variant, state)

    stopAt = plan.steps if stopAfter is None else min(plan.steps, state["step"] + stopAfter)
    average = state.get("average") or copyOf(model)
    while state["step"] < stopAt and not state.get("goodEnough"):
        # The window draw depends only on the seed and the step, so a resumed run
        # sees the same windows it would have seen without the interruption; the
        # steps of earlier runs count, so a refinement sees windows of its own.
        draw = [seed, state["prior"]["steps"] + state["step"]]
        rng = np.random.default_rng(draw)
        clips = rng.integers(0, len(xTrain), plan.batch)
        starts = rng.integers(0, xTrain.shape[1] - windowLength, plan.batch)
        loudClips, loudStarts = loudWindows.draw(rng, loudRows)
        clips, starts = np.concatenate([clips, loudClips]), np.concatenate([starts, loudStarts])
        probeX, probeY = probe.windows(draw, TRAINING_WINDOWS)
        xb = np.concatenate([np.stack([xTrain[c, s : s + windowLength] for c, s in zip(clips, starts)]), probeX])
        xb = torch.from_numpy(xb)[..., None]
        yb = torch.from_numpy(np.stack([yTrain[c, s : s + windowLength] for c, s in zip(clips, starts)]))[..., None]
        loudEnergy = yb[plan.batch :, warmUp:, 0].double().pow(2).sum(1).float()
        rows = plan.batch + loudRows
        # The band error needs the whole window; the chunks already trained enter it as they came out.
        probeOut = []

        with torch.no_grad():
            _, hidden = model(xb[:, :warmUp])
        for k in range(plan.chunksPerWindow):
            part = slice(warmUp + k * chunk, warmUp + (k + 1) * chunk)
            out, hidden = model(xb[:, part], hidden)
            loss = esrLoss(out[: plan.batch], yb[: plan.batch, part], rate, out[plan.batch : rows],
                           yb[plan.batch :, part], loudEnergy, plan.chunksPerWindow, plan.wholeShare,
                           plan.dcWeight)
            probeOut.append(out[rows:, :, 0])
            if plan.noiseWeight > 0.0:
                probeTarget = torch.as_tensor(probeY[:, k * chunk : (k + 1) * chunk])
                loss = loss + plan.noiseWeight * (probeOut[-1] - probeTarget).pow(2).sum() / probeTarget.pow(2).sum()
            if k == plan.chunksPerWindow - 1:
                loss = loss + plan.responseWeight * probe.error(torch.cat(probeOut, 1), probeY)
            optimiser.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
            optimiser.step()
            scheduler.step()
            hidden = tuple(h.detach() for h in hidden)
            probeOut = [p.detach() for p in probeOut]
            with torch.no_grad():
                for name, value in model.state_dict().items():
                    average[name].lerp_(value, 1.0 - AVERAGE_DECAY)
            state["step"] += 1
            if state["step"] % plan.validateEvery == 0 or state["step"] >= plan.steps:
                cancelRestingOffset(model, rate)
                score, fromAverage = adoptAverageIfBetter(model, average, validate(model), validate, rate)
                score = refitReadoutIfBetter(model, optimiser, score, xTrain, yTrain, validate, rate, plan,
                                             [seed, state["step"]])
                average = copyOf(model)
                state["history"].append((state["step"], score.esr, score.response))
                if score.total < state["bestScore"]:
                    state["bestScore"] = score.total
                    state["best"] = copyOf(model)
                # The band level these weights lose, the closing solve can win
                # back: at 192 kHz the updates lowered the ESR by a tenth while
                # the band error kept every step's score above the start's.
                if score.esr < state.get("lowestEsr", math.inf):
                    state.update(lowest=copyOf(model), lowestEsr=score.esr)
                log(f"{key}: step {state['step']} loss {loss.item():.3e} {score.describe()} "
                    f"{'(average) ' if fromAverage else ''}"
                    f"(best score {100 * state['bestScore']:.3f} %) lr {scheduler.get_last_lr()[0]:.2e} "
                    f"{(time.time() - started) / 60:.1f} min", logFile)
                # The flag, not a jump of the step count, ends the run: the
                # ledger counts the updates that were actually made.
                state["goodEnough"] = bool(state["bestScore"] < plan.goodEnough)
                save()
            if state["step"] >= stopAt or state.get("goodEnough"):
                break

    if state["step"] < plan.steps and not state.get("goodEnough"):
        save()
        return state
    save(done=True)
    log(f"{key}: done, best score {100 * state['bestScore']:.3f} % in {state['seconds'] / 60:.1f} min", logFile)
    return state
