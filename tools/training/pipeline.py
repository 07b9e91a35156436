"""The one-command run of the whole pipeline, in the order of the schedule."""

import math
import time
from dataclasses import replace

import torch

from .config import MODELS_DIR, modelFileName, modelKey
from .dataset import runData
from .evaluate import SPREAD_TARGET_DB, readLedger, spreadWithOtherRates, updateLedger
from .export import readModel, writeModel
from .model import SaturationModel, copyOf
from .readout import polishReadout
from .schedule import SCHEDULE, scheduleEntry, seedFor
from .train import (cancelRestingOffset, checkpointPath, loadCheckpoint, log, saveCheckpoint,
                    trainModel, validationFor)

def bestWeights(rate, variant, finished=True):
    """The best weights of a model's checkpoint; of a finished run unless finished is False."""
    state = loadCheckpoint(rate, variant)
    if state is None or state["best"] is None or (finished and not state["done"]):
        raise RuntimeError(f"{modelKey(rate, variant)} must be trained first")
    return state["best"]


def sameWeights(a, b):
    return all(torch.equal(a[k], v) for k, v in b.items())


def modelWith(weights):
    """A model holding the given weights."""
    model = SaturationModel()
    model.load_state_dict(weights)
    return model


def exportModel(rate, variant, outputDir=MODELS_DIR, finished=True):
    model = modelWith(bestWeights(rate, variant, finished))
    path = outputDir / modelFileName(rate, variant)
    writeModel(model, path)
    return path


def exportProgress(logFile=None):
    """Exports the best weights so far of every model that has a checkpoint.

    Checkpoints live in the ignored work folder; committing the exported files
    keeps the progress of a run that a session end interrupts.
    """
    for rate, variant, _, _ in SCHEDULE:
        try:
            path = exportModel(rate, variant, finished=False)
            log(f"exported {path.name}", logFile)
        except RuntimeError:
            pass


def committedWeights(rate, variant):
    """The weights in the model's file when it holds a trained model, not the identity placeholder."""
    path = MODELS_DIR / modelFileName(rate, variant)
    if not path.exists():
        return None
    model, _ = readModel(path)
    return model.state_dict() if float(model.lin.weight.abs().max()) > 0.0 else None


def priorTraining(rate, variant):
    """Minutes and steps already spent on the model in the models folder, from the ledger."""
    record = readLedger().get(modelFileName(rate, variant))
    if record is None:
        return {"seconds": 0.0, "steps": 0}
    return {"seconds": 60.0 * float(record["minutes"]), "steps": int(record["steps"])}


# A refinement starts from a trained model: a gentler rate keeps what it knows.
REFINE_LEARNING_RATE = 2e-4


def trainOne(rate, variant, mode="resume", logFile=None, **overrides):
    """Trains one model and exports it.

    mode "resume" continues the model's checkpoint; without one, a trained
    model already in the models folder is the starting point (a new session
    continues where the last one's files left off), otherwise the schedule's
    source model or the chrono initialisation. "fresh" discards the checkpoint
    and starts from the source model or from scratch; "refine" discards it and
    runs the plan again from the model in the models folder, at a gentler
    starting rate unless one is given. overrides replace fields of the
    model's TrainingPlan for this run (steps, learningRate, responseWeight,
    noiseWeight, wholeShare, batch, loudBatch, validateEvery, dcWeight, restAtZero); those that are
    None are ignored.
    """
    _, _, source, plan = scheduleEntry(rate, variant)
    if mode == "refine":
        plan = replace(plan, learningRate=min(plan.learningRate, REFINE_LEARNING_RATE))
    plan = replace(plan, **{k: v for k, v in overrides.items() if v is not None})
    if mode != "resume":
        checkpointPath(rate, variant).unlink(missing_ok=True)
    startFrom = None if mode == "fresh" else committedWeights(rate, variant)
    prior = priorTraining(rate, variant) if startFrom is not None else None
    if startFrom is None and source is not None:
        startFrom = bestWeights(*source)
    # The run and the solve of its dense layer share the data; a finished and
    # solved checkpoint needs none.
    state = loadCheckpoint(rate, variant)
    solved = state is not None and state["done"] and state.get("polished")
    data = None if solved else runData(rate, variant)
    state = trainModel(rate, variant, plan, seedFor(rate, variant), startFrom, logFile, data=data, prior=prior)
    if not solved:
        polish(rate, variant, plan, state, data, logFile, spreadWithOtherRates(rate, variant))
    path = exportModel(rate, variant)
    log(f"exported {path.name}", logFile)
    # The next refinement of this file takes its prior training from the ledger.
    updateLedger()


def polish(rate, variant, plan, state, data, logFile=None, spread=None):
    """Solves the dense layer of a finished run's best weights, of its last
    ones and of those with the lowest validation ESR, on the whole training
    split, once, and keeps the best; its time counts as training time.
    data: the run's (xTrain, yTrain, xVal, yVal).

    The updates often lower the ESR while the band level drifts, which the
    solve mends: the other weights can win once solved, though they lost the
    run's selection. spread(model), when given, is the spread in dB of the
    model's response with the other rates' files: a solution is kept only
    within SPREAD_TARGET_DB, and any such one replaces best weights beyond it."""
    if state.get("polished"):
        return
    started = time.time()
    key, seed = modelKey(rate, variant), seedFor(rate, variant)
    xTrain, yTrain, xVal, yVal = data
    # The run scored its best weights with this same validation.
    validation = validationFor(rate, variant, plan, seed, xVal, yVal)
    agrees = None if spread is None else (lambda m: spread(m) <= SPREAD_TARGET_DB)
    candidates = [("best", state["best"])]
    for name, weights in (("last", state.get("model")), ("lowest-ESR", state.get("lowest"))):
        if weights is not None and not any(sameWeights(weights, w) for _, w in candidates):
            candidates.append((name, weights))
    toBeat = state["bestScore"]
    if agrees is not None and not agrees(modelWith(state["best"])):
        toBeat = math.inf
    outcome = "the run's own stays"
    for name, weights in candidates:
        model = modelWith(weights)
        score = polishReadout(model, rate, variant, xTrain, yTrain, validation, toBeat,
                              lambda m: cancelRestingOffset(m, rate), [seed, 4], agrees)
        if score is not None:
            state.update(best=copyOf(model), bestScore=score.total)
            toBeat = score.total
            outcome = f"kept for the {name} weights, {score.describe()}"
    state.update(polished=True, seconds=state["seconds"] + time.time() - started)
    saveCheckpoint(rate, variant, state)
    log(f"{key}: dense layer solved on the whole split: {outcome} (score {100 * state['bestScore']:.3f} %)", logFile)


def trainAll(logFile=None):
    for rate, variant, _, _ in SCHEDULE:
        trainOne(rate, variant, logFile=logFile)
