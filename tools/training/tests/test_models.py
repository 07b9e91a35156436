"""The ten committed model files: names, format, and how well they model the circuit."""

import json
import re
import unittest

import numpy as np

from tools.training.chain import gainChecks, variantFor
from tools.training.config import MODELS_DIR, RATES, VARIANTS, allModels, modelFileName
from tools.training.dataset import renderPair
from tools.training.evaluate import (ESR_TARGET, SPREAD_TARGET_DB, magnitudeResponse, modelProcess, responseSpread,
                                     runModel)
from tools.training.export import readModel
from tools.training.tests.helpers import requireRunner, runCpp
from tools.training.train import plainEsr, runClips

SHAPES = {"rec.weight_ih_l0": (160, 1), "rec.weight_hh_l0": (160, 40), "rec.bias_ih_l0": (160,),
          "rec.bias_hh_l0": (160,), "lin.weight": (1, 40), "lin.bias": (1,)}
# Two test clips per rate: short enough for a unit test, varied enough to
# exercise quiet and loud passages.
CLIP_COUNT = 2


def reportedEsr():
    """Test ESR per file from the table in the models' README, as a fraction."""
    table = (MODELS_DIR / "README.md").read_text(encoding="utf-8")
    return {m.group(1): float(m.group(2)) / 100 for m in re.finditer(r"^\| (SP1200\S*\.json) \| \d+ \| \w+ \| ([\d.]+) %", table, re.M)}


def shortTestClip(rate, variant):
    x, y = renderPair("test", rate, variant, count=CLIP_COUNT)
    return x.reshape(-1), y.reshape(-1)


class CommittedModelsTest(unittest.TestCase):
    def test_exactly_the_ten_files_with_the_loaders_format(self):
        expected = {modelFileName(r, v) for r, v in allModels()}
        self.assertEqual({p.name for p in MODELS_DIR.glob("*.json")}, expected)
        for name in sorted(expected):
            with self.subTest(file=name):
                text = (MODELS_DIR / name).read_text(encoding="utf-8")
                self.assertNotIn("\n", text.strip())
                document = json.loads(text)
                self.assertEqual(document["model_data"]["input_size"], 1)
                self.assertEqual(document["model_data"]["hidden_size"], 40)
                for key, shape in SHAPES.items():
                    values = np.array(document["state_dict"][key], dtype=np.float64)
                    self.assertEqual(values.shape, shape, key)
                    self.assertTrue(np.all(np.isfinite(values)), key)

    def test_reported_accuracy_meets_the_target(self):
        reported = reportedEsr()
        self.assertEqual(set(reported), {modelFileName(r, v) for r, v in allModels()})
        for name, esr in reported.items():
            self.assertLessEqual(esr, ESR_TARGET, name)

    def test_models_track_the_circuit_on_a_short_clip(self):
        for rate, variant in allModels():
            with self.subTest(rate=rate, variant=variant):
                model, _ = readModel(MODELS_DIR / modelFileName(rate, variant))
                x, y = shortTestClip(rate, variant)
                self.assertLessEqual(plainEsr(runClips(model, x[None, :])[0], y), 2 * ESR_TARGET)

    def test_same_sound_at_every_rate(self):
        for variant in VARIANTS:
            models = [readModel(MODELS_DIR / modelFileName(rate, variant))[0] for rate in RATES]
            responses = [magnitudeResponse(modelProcess(m), rate)[1] for m, rate in zip(models, RATES)]
            with self.subTest(variant=variant):
                self.assertLessEqual(responseSpread(responses), SPREAD_TARGET_DB)

    def test_switch_positions_in_the_chain(self):
        """Loudness within 1 dB in both positions and at least 10 dB more distortion with overdrive on."""
        for rate in (44100, 192000):
            models = {on: readModel(MODELS_DIR / modelFileName(rate, variantFor(on)))[0] for on in (True, False)}
            checks = gainChecks(rate, lambda u, on: runModel(models[on], u))
            with self.subTest(rate=rate):
                for on in (True, False):
                    self.assertLess(abs(checks[on]["loudness"]), 1.0, f"overdrive {on}")
                self.assertGreaterEqual(checks[True]["thd"] - checks[False]["thd"], 10.0)

    @requireRunner
    def test_plugin_network_matches_the_reported_accuracy(self):
        """The C++ network on a short test clip: as accurate as PyTorch's, within a small margin."""
        for rate, variant in allModels():
            with self.subTest(rate=rate, variant=variant):
                path = MODELS_DIR / modelFileName(rate, variant)
                model, _ = readModel(path)
                x, y = shortTestClip(rate, variant)
                python = plainEsr(runClips(model, x[None, :])[0], y)
                cpp = plainEsr(runCpp(path, x), y)
                self.assertLess(abs(cpp - python), 0.1 * python + 2e-4)


if __name__ == "__main__":
    unittest.main()
