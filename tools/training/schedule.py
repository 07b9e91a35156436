"""The order in which the ten models are trained, what each starts from, and the
seed of each run: what the pipeline runs and the evaluation's ledger records."""

from .train import TrainingPlan

SEED_BASE = 1200

# (rate, variant, the model whose weights it starts from or None, plan), in
# training order. Each rate starts from the nearest rate already trained: the
# recurrent dynamics only need stretching by that ratio, which is much faster
# than learning them again.
SCHEDULE = [
    (44100, "plain", None, TrainingPlan(steps=850, learningRate=1e-3, finalLearningRate=5e-5)),
    (44100, "ovd", (44100, "plain"), TrainingPlan(steps=300, learningRate=5e-4, finalLearningRate=5e-5)),
    (48000, "plain", (44100, "plain"), TrainingPlan(steps=150, learningRate=5e-4, finalLearningRate=5e-5)),
    (48000, "ovd", (44100, "ovd"), TrainingPlan(steps=150, learningRate=5e-4, finalLearningRate=5e-5)),
    (88200, "plain", (44100, "plain"), TrainingPlan(steps=200, learningRate=5e-4, finalLearningRate=5e-5, batch=32)),
    (88200, "ovd", (44100, "ovd"), TrainingPlan(steps=200, learningRate=5e-4, finalLearningRate=5e-5, batch=32)),
    (96000, "plain", (88200, "plain"), TrainingPlan(steps=150, learningRate=5e-4, finalLearningRate=5e-5, batch=32)),
    (96000, "ovd", (88200, "ovd"), TrainingPlan(steps=150, learningRate=5e-4, finalLearningRate=5e-5, batch=32)),
    (192000, "plain", (96000, "plain"), TrainingPlan(steps=150, learningRate=5e-4, finalLearningRate=5e-5, batch=32)),
    (192000, "ovd", (96000, "ovd"), TrainingPlan(steps=150, learningRate=5e-4, finalLearningRate=5e-5, batch=32)),
]


def seedFor(rate, variant):
    keys = [(r, v) for r, v, _, _ in SCHEDULE]
    return SEED_BASE + keys.index((rate, variant))


def scheduleEntry(rate, variant):
    for entry in SCHEDULE:
        if entry[:2] == (rate, variant):
            return entry
    raise KeyError(f"no model for {rate} Hz, {variant}")
