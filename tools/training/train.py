"""Trainer: truncated back-propagation through time on random windows of the
training clips, ESR loss with pre-emphasis and a DC term, Adam with an
exponentially decaying rate, and checkpoints so a run resumes where it stopped.
"""

import math
import time
from dataclasses import dataclass

import numpy as np
import torch

from . import config
from .config import BASE_RATE, modelKey
from .dataset import loadPair
from .model import newModel

PRE_EMPHASIS = 0.85
# Windows quieter than about -50 dB are not scaled up further: silence must stay
# silent, but its error should not be amplified without bound.
LOSS_FLOOR = 1e-5
DC_WEIGHT = 1.0


@dataclass
class TrainingPlan:
    """How long and how one model trains; lengths are in samples at 44.1 kHz and scale with the rate."""

    steps: int
    learningRate: float
    finalLearningRate: float
    batch: int = 64
    warmUp: int = 2048
    chunk: int = 1024
    chunksPerWindow: int = 4
    validateEvery: int = 50
    denseRateFactor: float = 10.0
    # Stop early once the validation ESR is this far below the target.
    goodEnough: float = 0.0015


def scaled(samples, rate):
    return int(round(samples * rate / BASE_RATE))


def preEmphasis(x, rate):
    """First-order pre-emphasis 1 - a z^-1, with a chosen so it weighs the same frequencies at every rate."""
    a = PRE_EMPHASIS ** (BASE_RATE / rate)
    return x[:, 1:] - a * x[:, :-1]


def esrLoss(output, target, rate):
    """Per-window ESR of the pre-emphasised signals plus a DC term, averaged over the batch."""
    out, tgt = output.squeeze(-1), target.squeeze(-1)
    e = preEmphasis(out - tgt, rate)
    t = preEmphasis(tgt, rate)
    esr = e.pow(2).sum(1) / (t.pow(2).sum(1) + LOSS_FLOOR * t.shape[1])
    dc = (out - tgt).mean(1).pow(2) / (tgt.pow(2).mean(1) + LOSS_FLOOR)
    return (esr + DC_WEIGHT * dc).mean()


def plainEsr(output, target):
    """Energy of the error over energy of the target, no weighting."""
    return float(np.sum((output - target) ** 2) / np.sum(target ** 2))


def runClips(model, x, batch=16):
    """Runs each clip from rest; x is (clips, samples). Returns float32 (clips, samples)."""
    out = []
    with torch.no_grad():
        for i in range(0, len(x), batch):
            xb = torch.from_numpy(np.ascontiguousarray(x[i : i + batch]))[..., None]
            out.append(model(xb)[0].squeeze(-1).numpy())
    return np.concatenate(out)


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


def trainModel(rate, variant, plan, seed, startFrom=None, logFile=None, data=None, stopAfter=None):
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
        data = loadPair("train", rate, variant) + loadPair("validation", rate, variant)
    xTrain, yTrain, xVal, yVal = data

    model = newModel(rate, seed)
    if startFrom is not None:
        model.load_state_dict(startFrom)
    # The dense layer must grow to weights of order ten to cancel loud input down
    # to the saturated output; at the recurrent layer's rate Adam would need
    # thousands of updates for that, so it learns faster.
    optimiser = torch.optim.Adam(
        [{"params": model.rec.parameters()},
         {"params": model.lin.parameters(), "lr": plan.learningRate * plan.denseRateFactor}],
        lr=plan.learningRate)
    decay = (plan.finalLearningRate / plan.learningRate) ** (1.0 / max(plan.steps, 1))
    scheduler = torch.optim.lr_scheduler.ExponentialLR(optimiser, decay)

    if state is None:
        state = {"step": 0, "seconds": 0.0, "best": None, "bestEsr": math.inf, "done": False, "seed": seed,
                 "history": []}
        log(f"{key}: start ({'fine-tune' if startFrom is not None else 'from scratch'})", logFile)
    else:
        model.load_state_dict(state["model"])
        optimiser.load_state_dict(state["optimiser"])
        scheduler.load_state_dict(state["scheduler"])
        log(f"{key}: resume at step {state['step']}", logFile)

    warmUp, chunk = scaled(plan.warmUp, rate), scaled(plan.chunk, rate)
    windowLength = warmUp + chunk * plan.chunksPerWindow
    started = time.time() - state["seconds"]

    def save(done=False):
        state.update(model=model.state_dict(), optimiser=optimiser.state_dict(), scheduler=scheduler.state_dict(),
                     seconds=time.time() - started, done=done)
        saveCheckpoint(rate, variant, state)

    stopAt = plan.steps if stopAfter is None else min(plan.steps, state["step"] + stopAfter)
    while state["step"] < stopAt:
        # The window draw depends only on the seed and the step, so a resumed run
        # sees the same windows it would have seen without the interruption.
        rng = np.random.default_rng([seed, state["step"]])
        clips = rng.integers(0, len(xTrain), plan.batch)
        starts = rng.integers(0, xTrain.shape[1] - windowLength, plan.batch)
        xb = torch.from_numpy(np.stack([xTrain[c, s : s + windowLength] for c, s in zip(clips, starts)]))[..., None]
        yb = torch.from_numpy(np.stack([yTrain[c, s : s + windowLength] for c, s in zip(clips, starts)]))[..., None]

        with torch.no_grad():
            _, hidden = model(xb[:, :warmUp])
        for k in range(plan.chunksPerWindow):
            part = slice(warmUp + k * chunk, warmUp + (k + 1) * chunk)
            out, hidden = model(xb[:, part], hidden)
            loss = esrLoss(out, yb[:, part], rate)
            optimiser.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
            optimiser.step()
            scheduler.step()
            hidden = tuple(h.detach() for h in hidden)
            state["step"] += 1
            if state["step"] % plan.validateEvery == 0 or state["step"] >= plan.steps:
                esr = plainEsr(runClips(model, xVal), yVal)
                state["history"].append((state["step"], esr))
                if esr < state["bestEsr"]:
                    state["bestEsr"] = esr
                    state["best"] = {k: v.clone() for k, v in model.state_dict().items()}
                log(f"{key}: step {state['step']} loss {loss.item():.3e} val ESR {100 * esr:.3f} % "
                    f"(best {100 * state['bestEsr']:.3f} %) lr {scheduler.get_last_lr()[0]:.2e} "
                    f"{(time.time() - started) / 60:.1f} min", logFile)
                save()
                if state["bestEsr"] < plan.goodEnough:
                    state["step"] = plan.steps
            if state["step"] >= stopAt:
                break

    if state["step"] < plan.steps:
        save()
        return state
    save(done=True)
    log(f"{key}: done, best val ESR {100 * state['bestEsr']:.3f} % in {state['seconds'] / 60:.1f} min", logFile)
    return state
