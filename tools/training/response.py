"""Small-signal response term of the training: keeps a model's magnitude
response true to the circuit's in every third-octave band from 30 Hz to 8 kHz,
so that the five rates of a variant sound alike.

The ESR of the training windows is ruled by the loud passages, and the ESR of
white noise would be ruled by the treble, where most of its energy lies; here
each band counts the same, as a listener comparing the rates hears them, and
only the level in each band counts, as in the comparison of the rates.

The probe windows are quiet white noise with the same shape as the training
windows (warm-up, then the chunks of truncated back-propagation), so they ride
along in the training batch at the cost of a few more rows.
"""

import numpy as np
import torch

from .circuit import Circuit

# Level of the probing noise (RMS): quiet enough that the circuit is nearly
# linear, loud enough to stay far above the models' numerical floor.
PROBE_LEVEL = 10.0 ** (-24.0 / 20.0)
BAND_HZ = (30.0, 8000.0)
# Probe windows per training batch, and for validation.
TRAINING_WINDOWS = 4
VALIDATION_WINDOWS = 16
# The windows are drawn from a noise this many windows long.
PROBE_SPAN = 16


def thirdOctaveCentres():
    """Centre frequencies of the third-octave bands within BAND_HZ."""
    centres = 1000.0 * 2.0 ** (np.arange(-15, 10) / 3.0)
    return centres[(centres >= BAND_HZ[0]) & (centres <= BAND_HZ[1])]


def inBand(freqs, centre):
    """Which of freqs lie in the third-octave band around centre."""
    return (freqs >= centre * 2.0 ** (-1.0 / 6.0)) & (freqs < centre * 2.0 ** (1.0 / 6.0))


def bandMatrix(length, rate):
    """Rows select the FFT bins of each third-octave band within BAND_HZ (bands too narrow to hold a bin are left out)."""
    freqs = np.fft.rfftfreq(length, 1.0 / rate)
    rows = [inBand(freqs, c) for c in thirdOctaveCentres()]
    return torch.from_numpy(np.array([row for row in rows if row.any()], dtype=np.float32))


def bandError(output, target, bands):
    """Mean over the bands of the squared level difference, in nepers, of the
    output's energy against the target's; output and target are (windows, samples).

    For small differences it is the squared relative amplitude error. Only the
    magnitude counts, as in the comparison of the rates: phase is left to the ESR.
    """
    window = torch.hann_window(output.shape[1], periodic=False, dtype=output.dtype)
    energy = torch.fft.rfft(output * window).abs().pow(2).sum(0)
    power = torch.fft.rfft(target * window).abs().pow(2).sum(0)
    bands = bands.to(energy.dtype)
    return (0.5 * torch.log((bands @ energy) / (bands @ power))).pow(2).mean()


class ResponseProbe:
    """Small-signal white noise, the circuit's output for it, and windows of both.

    warmUp: samples each window runs before the part that counts;
    length: the part that counts, over which the band error is taken.
    """

    def __init__(self, variant, rate, warmUp, length, seed):
        rng = np.random.default_rng([*np.atleast_1d(seed), 3 << 20])
        x = PROBE_LEVEL * rng.standard_normal(PROBE_SPAN * (warmUp + length))
        self.x = x.astype(np.float32)
        self.y = Circuit(variant, rate).render(x).astype(np.float32)
        self.warmUp, self.length = warmUp, length
        self.bands = bandMatrix(length, rate)

    def windows(self, key, count):
        """count windows drawn from key: inputs (count, warmUp + length) and targets (count, length)."""
        rng = np.random.default_rng([*np.atleast_1d(key), 3 << 20])
        span = self.warmUp + self.length
        starts = rng.integers(0, len(self.x) - span, count)
        x = np.stack([self.x[s : s + span] for s in starts])
        y = np.stack([self.y[s + self.warmUp : s + span] for s in starts])
        return x, y

    def error(self, output, target):
        """Band error of outputs (windows, length) against their targets."""
        return bandError(output, torch.as_tensor(target), self.bands)

    def measure(self, model):
        """Band error of a model on fixed windows, for validation."""
        x, y = self.windows(0, VALIDATION_WINDOWS)
        with torch.no_grad():
            out = model(torch.from_numpy(x)[..., None])[0][:, self.warmUp :, 0]
            return float(self.error(out, y))
