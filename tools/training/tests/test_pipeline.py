"""Quick run of the whole pipeline on a few seconds of data: train, interrupt
and resume, export, read back, and compare with the plug-in's network."""

import json
import math
import re
import tempfile
import unittest
from dataclasses import replace
from pathlib import Path

import numpy as np
import torch
from scipy import signal

from tools.training.circuit import Circuit
from tools.training.dataset import renderPair
from tools.training.export import TENSOR_KEYS, modelToJson, readModel, writeModel
from tools.training.model import (CELL_INPUT_ROWS, LINEAR_UNITS, SaturationModel, copyOf, hasLinearUnits,
                                  linearPathRows, newModel)
from tools.training.pipeline import modelWith, polish, seedFor
from tools.training.readout import probeEquations, solveDense, splitEquations
from tools.training.response import bandError, bandMatrix
from tools.training.tests.helpers import TemporaryWorkDir, requireRunner, runCpp
from tools.training.train import LoudWindows, TrainingPlan, plainEsr, runClips, trainModel, validationFor

RATE = 44100
TINY_PLAN = TrainingPlan(steps=6, learningRate=3e-3, finalLearningRate=1e-3, batch=4, warmUp=256, chunk=256,
                         chunksPerWindow=2, validateEvery=3)


def tinyData():
    xTrain, yTrain = renderPair("train", RATE, "plain", seed=5, count=2)
    xVal, yVal = renderPair("validation", RATE, "plain", seed=5, count=1)
    # Half a second of validation keeps the test quick.
    return xTrain, yTrain, xVal[:, : RATE // 2], yVal[:, : RATE // 2]


def scrambledModel(seed):
    """A model whose every weight matters: random recurrent weights and a strong dense layer.

    A trained-for-a-few-steps model is close to the identity, which would hide
    a wrong gate order or a missing transpose behind the residual path.
    """
    torch.manual_seed(seed)
    model = SaturationModel()
    with torch.no_grad():
        for p in model.parameters():
            p.normal_(0.0, 0.3)
    return model


def testSignal(n=4000):
    rng = np.random.default_rng(3)
    t = np.arange(n) / RATE
    x = 0.5 * np.sin(2 * np.pi * 110 * t) + 0.2 * rng.standard_normal(n)
    x[n // 2 :] *= 6.0  # well above full scale, where the gates saturate
    return x.astype(np.float32)


class QuickPipelineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        torch.set_num_threads(1)
        cls.data = tinyData()

    def test_interrupted_training_resumes_to_the_same_weights(self):
        with TemporaryWorkDir():
            whole = trainModel(RATE, "plain", TINY_PLAN, seed=9, data=self.data)
        with TemporaryWorkDir():
            first = trainModel(RATE, "plain", TINY_PLAN, seed=9, data=self.data, stopAfter=4)
            self.assertFalse(first["done"])
            self.assertEqual(first["step"], 4)
            resumed = trainModel(RATE, "plain", TINY_PLAN, seed=9, data=self.data)
        self.assertTrue(resumed["done"])
        self.assertEqual(resumed["step"], TINY_PLAN.steps)
        for key, value in whole["model"].items():
            torch.testing.assert_close(resumed["model"][key], value, rtol=0, atol=0, msg=key)
        # Training moved the model away from the identity it starts as.
        self.assertGreater(float(whole["model"]["lin.weight"].abs().max()), 0.0)
        # ... but not the linear units, whose own weights are fixed.
        initial = newModel(RATE, seed=9).state_dict()
        rows = linearPathRows()
        for key in ("rec.weight_ih_l0", "rec.weight_hh_l0", "rec.bias_ih_l0", "rec.bias_hh_l0"):
            torch.testing.assert_close(whole["model"][key][rows], initial[key][rows], rtol=0, atol=0, msg=key)

    def test_good_enough_score_ends_the_run_at_the_updates_made(self):
        # Any score is good enough here, so the first validation ends the run;
        # the step count must stay what was run, since the ledger adds it up.
        plan = replace(TINY_PLAN, goodEnough=math.inf)
        with TemporaryWorkDir():
            state = trainModel(RATE, "plain", plan, seed=9, data=self.data)
            self.assertTrue(state["done"])
            self.assertEqual(state["step"], plan.validateEvery)
            again = trainModel(RATE, "plain", plan, seed=9, data=self.data)
        self.assertEqual(again["step"], plan.validateEvery)

    def test_rest_at_zero_keeps_a_model_silent_from_zero_state(self):
        # Started from weights whose cells have biases, a model swings from zero
        # state to its resting point, an offset at every start of playback;
        # held at zero through the run and its closing solve, it stays silent.
        start = newModel(RATE, seed=4)
        with torch.no_grad():
            start.rec.bias_ih_l0[CELL_INPUT_ROWS].uniform_(-0.1, 0.1)
            start.lin.weight.normal_(0.0, 1.0)
        silence = np.zeros((1, RATE // 10), dtype=np.float32)
        self.assertGreater(np.max(np.abs(runClips(start, silence))), 1e-3)
        plan = replace(TINY_PLAN, restAtZero=True)
        with TemporaryWorkDir():
            state = trainModel(RATE, "plain", plan, seed=9, startFrom=copyOf(start), data=self.data)
            polish(RATE, "plain", plan, state, self.data)
        for key in ("best", "model"):
            with self.subTest(key):
                model = modelWith(state[key])
                for name in ("rec.bias_ih_l0", "rec.bias_hh_l0"):
                    self.assertFalse(torch.any(state[key][name][CELL_INPUT_ROWS]), name)
                np.testing.assert_array_equal(runClips(model, silence), silence)

    def test_linear_units_let_the_dense_layer_cancel_a_full_drive_input(self):
        # The residual path passes +24 dBFS at full level; the dense layer must be
        # able to take it back out across the whole range, not just near zero.
        x = torch.linspace(-16.0, 16.0, 2001)[None, :, None]
        with torch.no_grad():
            h = newModel(RATE, seed=2).rec(x)[0][0][:, list(LINEAR_UNITS)].double().numpy()
        target = x[0, :, 0].double().numpy()
        weights, *_ = np.linalg.lstsq(h, target, rcond=None)
        self.assertLess(np.max(np.abs(h @ weights - target)), 0.02)
        # A model read back from its file is recognised as having them, so a
        # refinement does not install them (and refit the dense layer) again.
        self.assertFalse(hasLinearUnits(SaturationModel()))
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "m.json"
            writeModel(newModel(RATE, seed=2), path)
            self.assertTrue(hasLinearUnits(readModel(path)[0]))

    def test_untrained_model_is_the_identity(self):
        x = testSignal()
        for rate in (44100, 192000):
            y = runClips(newModel(rate, seed=1), x[None, :])[0]
            np.testing.assert_array_equal(y, x)

    def test_export_is_one_line_with_the_loaders_keys_and_exact_weights(self):
        model = scrambledModel(4)
        text = modelToJson(model)
        self.assertNotIn("\n", text)
        document = json.loads(text)
        self.assertEqual(
            document["model_data"],
            {"model": "SimpleRNN", "input_size": 1, "skip": 1, "output_size": 1, "unit_type": "LSTM",
             "num_layers": 1, "hidden_size": 40, "bias_fl": True},
        )
        shapes = {"rec.weight_ih_l0": (160, 1), "rec.weight_hh_l0": (160, 40), "rec.bias_ih_l0": (160,),
                  "rec.bias_hh_l0": (160,), "lin.weight": (1, 40), "lin.bias": (1,)}
        self.assertEqual(set(document["state_dict"]), set(TENSOR_KEYS))
        for key, shape in shapes.items():
            values = np.array(document["state_dict"][key], dtype=np.float64)
            self.assertEqual(values.shape, shape, key)
            # 17 significant digits bring every float32 back bit for bit.
            np.testing.assert_array_equal(values.astype(np.float32), model.state_dict()[key].numpy(), err_msg=key)
        digits = [len(m.replace(".", "").lstrip("-0")) for m in re.findall(r"-?\d\.\d+", text)]
        self.assertLessEqual(max(digits), 17)

    def test_export_rejects_non_finite_weights(self):
        model = scrambledModel(5)
        with torch.no_grad():
            model.lin.bias[0] = float("nan")
        with self.assertRaises(ValueError):
            modelToJson(model)

    def test_clips_longer_than_one_pass_run_as_if_alone(self):
        # Long clips are run in passes cut in time to bound memory: each clip must
        # start from rest and carry its state across the cuts.
        model = scrambledModel(8)
        x = np.stack([np.roll(testSignal(), k * 997) for k in range(3)])
        inPasses = runClips(model, x, samplesPerPass=1000)
        with torch.no_grad():
            for clip, out in zip(x, inPasses):
                alone = model(torch.from_numpy(clip)[None, :, None])[0][0, :, 0].numpy()
                np.testing.assert_allclose(out, alone, rtol=0, atol=1e-6)

    def test_written_file_reads_back_to_the_same_network(self):
        model = scrambledModel(6)
        x = testSignal()
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "m.json"
            writeModel(model, path)
            again, header = readModel(path)
        self.assertEqual(header["hidden_size"], 40)
        np.testing.assert_array_equal(runClips(again, x[None, :]), runClips(model, x[None, :]))

    @requireRunner
    def test_plugin_network_reproduces_pytorch(self):
        x = testSignal()
        cases = {"scrambled": scrambledModel(7)}
        with TemporaryWorkDir():
            trained = trainModel(RATE, "plain", TINY_PLAN, seed=9, data=self.data)
        cases["trained"] = SaturationModel()
        cases["trained"].load_state_dict(trained["model"])
        for name, model in cases.items():
            with self.subTest(model=name), tempfile.TemporaryDirectory() as folder:
                path = Path(folder) / "SP1200_44.json"
                writeModel(model, path)
                expected = runClips(model, x[None, :])[0].astype(np.float64)
                actual = runCpp(path, x)
                # The network's own contribution (output minus input) must move.
                self.assertGreater(np.max(np.abs(expected - x)), 1e-3)
                # The plug-in's activations are polynomial approximations good to
                # about 1.4e-5; the dense layer multiplies that by its weights, so
                # a trained readout with large weights earns a wider margin. Any
                # slicing or ordering fault is orders of magnitude larger.
                tolerance = 1e-4 * max(1.0, float(model.lin.weight.abs().sum()))
                np.testing.assert_allclose(actual, expected, rtol=0, atol=tolerance)


class BandErrorTest(unittest.TestCase):
    """The small-signal term of the loss weighs every third-octave band alike."""

    def test_each_band_counts_the_same(self):
        rng = np.random.default_rng(4)
        n = 32768
        target = torch.from_numpy(rng.standard_normal((2, n)))
        bands = bandMatrix(n, RATE)
        # 1 dB too loud everywhere: every band is off by the same ratio.
        louder = bandError(target * 10 ** (1 / 20), target, bands)
        self.assertAlmostEqual(float(louder), (np.log(10) / 20) ** 2, places=6)
        # The level alone counts: a delay leaves every band's level as it was.
        self.assertLess(float(bandError(torch.roll(target, 7, 1), target, bands)), 1e-4)
        # The same relative error confined to one band costs the same, whether
        # the band is in the bass, where white noise has little energy, or in
        # the treble, where it has most.
        costs = []
        for centre in (50.0, 5000.0):
            sos = signal.butter(2, [centre * 2 ** (-1 / 12), centre * 2 ** (1 / 12)], "bandpass", fs=RATE,
                                output="sos")
            error = torch.from_numpy(signal.sosfilt(sos, target.numpy()))
            costs.append(float(bandError(target + 0.3 * error, target, bands)))
        self.assertAlmostEqual(costs[0] / costs[1], 1.0, delta=0.3)

    def test_windows_too_short_for_the_bass_bands_leave_them_out(self):
        for length in (512, 1024, 4096):
            with self.subTest(length=length):
                bands = bandMatrix(length, RATE)
                self.assertTrue(torch.all(bands.sum(1) > 0))
                target = torch.from_numpy(np.random.default_rng(5).standard_normal((1, length)))
                self.assertTrue(torch.isfinite(bandError(1.1 * target, target, bands)))


class LoudWindowsTest(unittest.TestCase):
    """Windows drawn for the whole-split ESR follow the energy of the part of the window that counts."""

    def test_draws_follow_the_energy_and_stay_inside_the_clips(self):
        y = np.zeros((3, 4000), dtype=np.float32)
        y[1, 2000:2100] = 1.0
        y[2, 2500:2600] = 0.5  # a quarter of the other burst's energy
        warmUp, counted = 300, 400
        clips, starts = LoudWindows(y, warmUp, counted, hop=50).draw(np.random.default_rng(0), 4000)
        self.assertTrue(np.all(starts >= 0) and np.all(starts + warmUp + counted <= y.shape[1]))
        self.assertNotIn(0, clips)
        self.assertAlmostEqual(np.mean(clips == 1), 0.8, delta=0.03)
        # The burst lies in the counted part, not in the warm-up, of nearly every window.
        burst = np.where(clips == 1, 2000, 2500)
        holds = (starts + warmUp < burst + 100) & (starts + warmUp + counted > burst)
        self.assertGreater(np.mean(holds), 0.95)


class ReadoutTest(unittest.TestCase):
    """The dense layer solved for a fixed recurrent layer."""

    @classmethod
    def setUpClass(cls):
        torch.set_num_threads(1)
        cls.data = tinyData()
        cls.x, cls.y = cls.data[:2]

    def test_solution_is_the_optimum_of_the_split_esr(self):
        model = newModel(RATE, seed=3)
        solveDense(model, *splitEquations(model, self.x, self.y))
        best = plainEsr(runClips(model, self.x), self.y)
        self.assertLess(best, plainEsr(self.x, self.y))
        solved = model.lin.weight.clone()
        rng = np.random.default_rng(8)
        for _ in range(3):
            with torch.no_grad():
                model.lin.weight.copy_(solved * (1 + 1e-3 * torch.from_numpy(rng.standard_normal(solved.shape)).float()))
            self.assertGreater(plainEsr(runClips(model, self.x), self.y), best)

    def test_probe_terms_bring_the_small_signal_response_to_the_circuits(self):
        # Quiet noise the probe terms have not seen, through the solutions without and with each.
        model = newModel(RATE, seed=3)
        gram, rhs = splitEquations(model, self.x, self.y)
        band, noiseEsr = probeEquations(model, "plain", RATE, seed=1)
        noise = (0.06 * np.random.default_rng(9).standard_normal(2 * RATE)).astype(np.float32)
        target = torch.from_numpy(Circuit("plain", RATE).render(noise.astype(np.float64))[RATE // 2 :])[None]
        bands = bandMatrix(target.shape[1], RATE).double()
        measures = {"band level": (band, lambda out: float(bandError(out, target, bands))),
                    "quiet noise ESR": (noiseEsr, lambda out: plainEsr(out.numpy(), target.numpy()))}
        for name, ((termGram, termRhs), measure) in measures.items():
            errors = []
            for weight in (0.0, 100.0):
                solveDense(model, gram + weight * termGram, rhs + weight * termRhs)
                errors.append(measure(torch.from_numpy(runClips(model, noise[None, :])[:, RATE // 2 :]).double()))
            with self.subTest(name):
                self.assertLess(errors[1], 0.5 * errors[0], errors)

    def test_solve_also_tries_the_last_and_the_lowest_esr_weights_of_the_run(self):
        # The run selected a poor model; other weights of it, though they lost
        # the selection, solve to a better one and must be the ones kept.
        poor, good = scrambledModel(4), newModel(RATE, seed=3)
        validate = validationFor(RATE, "plain", TINY_PLAN, seedFor(RATE, "plain"), *self.data[2:])
        for key in ("model", "lowest"):
            with self.subTest(key), TemporaryWorkDir():
                state = {"best": copyOf(poor), "bestScore": validate(poor).total, "model": copyOf(poor),
                         "seconds": 0.0, key: copyOf(good)}
                polish(RATE, "plain", TINY_PLAN, state, self.data)
                self.assertTrue(state["polished"])
                torch.testing.assert_close(state["best"]["rec.weight_hh_l0"], good.state_dict()["rec.weight_hh_l0"])
                self.assertLess(state["bestScore"], validate(good).total)

    def test_solve_keeps_only_solutions_that_sound_like_the_other_rates(self):
        # spread stands in for the comparison with the other rates' files: it
        # passes either only the run's own dense layer or everything else.
        model = newModel(RATE, seed=3)
        own = model.lin.weight.clone()
        validate = validationFor(RATE, "plain", TINY_PLAN, seedFor(RATE, "plain"), *self.data[2:])
        cases = [("solutions drift", lambda m: 0.0 if torch.equal(m.lin.weight, own) else 1.0, validate(model).total),
                 ("own drifts", lambda m: 1.0 if torch.equal(m.lin.weight, own) else 0.0, 0.0)]
        for name, spread, score in cases:
            with self.subTest(name), TemporaryWorkDir():
                state = {"best": copyOf(model), "bestScore": score, "model": copyOf(model), "seconds": 0.0}
                polish(RATE, "plain", TINY_PLAN, state, self.data, spread=spread)
                self.assertLessEqual(spread(modelWith(state["best"])), 0.5)


if __name__ == "__main__":
    unittest.main()
