"""The reference circuit, the data generator and the chain's gain structure."""

import unittest

import numpy as np
from scipy import signal

from tools.training.chain import chainOutput, gainChecks, sine, thdDb, variantFor
from tools.training.circuit import Circuit, resonantLowPassSos
from tools.training.config import RATES, VARIANTS
from tools.training.data import CLIP_SECONDS, clipEvents, renderSplit


def bandResponse(rate, frequencies):
    """Small-signal magnitude of a whole variant's circuit, from a low-level sine per frequency."""
    return np.array([
        20 * np.log10(np.std(Circuit("ovd", rate).render(sine(rate, f, 1e-4, 0.5))[rate // 4 :]) / (1e-4 / np.sqrt(2)))
        for f in frequencies
    ])


class CircuitTest(unittest.TestCase):
    def test_same_sound_at_every_rate(self):
        """Linear response and distortion agree across rates: the filters are bilinear from one analogue
        design and the nonlinear stages are oversampled, so no rate bakes in aliasing."""
        frequencies = [40.0, 200.0, 1000.0, 4000.0, 8000.0]
        responses = np.array([bandResponse(rate, frequencies) for rate in RATES])
        self.assertLess(np.max(responses.max(0) - responses.min(0)), 0.15)
        for variant in VARIANTS:
            # A 3 kHz tone's harmonics reach far above the low rates' Nyquist frequency.
            thd = [thdDb(Circuit(variant, rate).render(sine(rate, 3000.0, 0.5, 0.5))[rate // 4 :], rate, 3000.0, 6)
                   for rate in RATES]
            self.assertLess(max(thd) - min(thd), 0.5, f"{variant}: {np.round(thd, 2)}")

    def test_resonant_filter_is_a_gently_peaked_lowpass(self):
        rate = 96000
        f, h = signal.sosfreqz(resonantLowPassSos(13000.0, 0.6, rate), worN=4096, fs=rate)
        db = 20 * np.log10(np.abs(h) + 1e-30)
        self.assertAlmostEqual(db[0], 0.0, places=6)
        self.assertGreater(db.max(), 0.2)  # a resonance bump below the cutoff
        self.assertLess(db.max(), 3.0)
        self.assertLess(db[np.searchsorted(f, 30000.0)], -20.0)

    def test_silence_stays_silent_and_loud_input_stays_bounded(self):
        for variant in VARIANTS:
            circuit = Circuit(variant, 48000)
            np.testing.assert_array_equal(circuit.render(np.zeros(4800)), 0.0)
            loud = circuit.render(sine(48000, 60.0, 16.0, 0.5))
            self.assertTrue(np.all(np.isfinite(loud)))
            self.assertLess(np.max(np.abs(loud)), 2.5)

    def test_saturation_is_asymmetric(self):
        """Even harmonics come from the bias: the positive and negative half-waves differ."""
        circuit = Circuit("plain", 44100)
        y = circuit.render(np.concatenate([np.zeros(4410), np.full(4410, 0.5)]))
        z = circuit.render(np.concatenate([np.zeros(4410), np.full(4410, -0.5)]))
        self.assertGreater(np.max(np.abs(y + z)), 0.01)


class ChainGainTest(unittest.TestCase):
    def test_switch_positions_keep_loudness_and_differ_in_distortion(self):
        for rate in (44100, 96000):
            circuits = {on: Circuit(variantFor(on), rate) for on in (True, False)}
            checks = gainChecks(rate, lambda u, on: circuits[on].render(u))
            for on in (True, False):
                self.assertLess(abs(checks[on]["loudness"]), 1.0, f"{rate} Hz, overdrive {on}")
            self.assertGreaterEqual(checks[True]["thd"] - checks[False]["thd"], 10.0)

    def test_half_mix_keeps_level_when_the_wet_path_is_in_phase(self):
        """With the chain's negation after the model, dry and wet add up instead of cancelling."""
        rate = 44100
        x = sine(rate, 200.0, 0.1, 0.5)
        circuit = Circuit("ovd", rate)
        full = chainOutput(x, rate, False, circuit.render, mix=1.0)
        half = chainOutput(x, rate, False, circuit.render, mix=0.5)
        self.assertLess(abs(10 * np.log10(np.mean(half ** 2) / np.mean(full ** 2))), 1.5)


class DataTest(unittest.TestCase):
    def test_generator_is_deterministic_and_splits_differ(self):
        a = renderSplit("validation", 44100, seed=3, count=3)
        b = renderSplit("validation", 44100, seed=3, count=3)
        c = renderSplit("test", 44100, seed=3, count=3)
        np.testing.assert_array_equal(a, b)
        self.assertFalse(np.array_equal(a, c))
        self.assertEqual(a.shape, (3, int(CLIP_SECONDS * 44100)))

    def test_same_music_at_every_rate(self):
        self.assertEqual(repr(clipEvents("train", 4)), repr(clipEvents("train", 4)))
        low = renderSplit("validation", 44100, seed=3, count=4)
        high = renderSplit("validation", 96000, seed=3, count=4)
        # Peaks agree within the noise parts' randomness.
        np.testing.assert_allclose(np.abs(low).max(1), np.abs(high).max(1), rtol=0.35)

    def test_levels_cover_the_input_range_with_both_polarities(self):
        x = renderSplit("train", 44100, seed=1200)
        peaks = 20 * np.log10(np.abs(x).max(1) + 1e-30)
        audible = peaks[peaks > -120]
        self.assertLess(np.mean(audible < 0.0), 0.85)
        self.assertGreater(np.mean(audible < 0.0), 0.55)
        self.assertLess(audible.min(), -30.0)
        self.assertGreater(audible.max(), 20.0)
        self.assertLess(audible.max(), 30.0)
        self.assertTrue(np.any(peaks < -120), "some clips are silence")
        self.assertGreater(np.sum(x > 0.05), 0.3 * np.sum(np.abs(x) > 0.05))

    def test_loud_split_holds_only_heavy_levels(self):
        x = renderSplit("loud", 44100, seed=1200, count=12)
        peaks = 20 * np.log10(np.abs(x).max(1) + 1e-30)
        audible = peaks[peaks > -120]
        self.assertGreater(len(audible), 8)
        self.assertGreater(audible.min(), 6.0)
        self.assertLess(audible.max(), 30.0)


if __name__ == "__main__":
    unittest.main()
