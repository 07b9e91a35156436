"""Reference circuit: the analogue output stage of a 1980s 12-bit drum sampler.

What it models, in signal order:

1. Input coupling capacitor: a first-order high-pass at 10 Hz. It keeps DC off the
   following stages and is why the models need long memories.
2. A gently asymmetric soft saturation, the overloaded stage that follows the
   converter: a diode-like tanh with a small bias, normalised to unity slope at
   rest and with its resting offset subtracted, so silence stays silent, in
   parallel with a resistive path that keeps a fifth of the slope when the
   diodes conduct, so hard-hit peaks round off instead of flattening into a
   square. The asymmetry makes even harmonics and a signal-dependent DC shift.
3. A second coupling high-pass at 10 Hz that removes that DC shift again, as the
   capacitor after such a stage does.
4. The reconstruction filter: a 4-pole low-pass with resonance feedback, the
   shape of the voltage-controlled filter chips of that era, tuned to 13 kHz.
   It is the classic four equal poles with negative feedback k, normalised to
   unity gain at DC, pre-warped at 8 kHz.
5. A soft-clipping output buffer: an op-amp whose output swing ends softly at
   its rails (tanh towards +-rail), after the stage's output gain.

Why it renders the same sound at every host rate: every linear filter is
designed as an analogue transfer function and mapped to the target rate with
the bilinear transform, pre-warped at its characteristic frequency; the two
nonlinear stages run oversampled to at least 352.8 kHz, where the harmonics
they create up to the target's Nyquist frequency are computed without aliasing,
and are band-limited back to the target rate. So nothing of the circuit's
behaviour depends on the rate except the unavoidable bilinear warping near the
Nyquist frequency of the lower rates.

Two variants exist (see `VARIANTS`). The plain one is the hot, clearly saturating
circuit the plug-in runs with its overdrive switch on (fed with the full drive);
the "ovd" one is gentler and carries make-up gain because the plug-in feeds it
half the drive with the switch off.
"""

from dataclasses import dataclass

import numpy as np
from scipy import signal

COUPLING_HZ = 10.0
FILTER_HZ = 13000.0
# The filter is pre-warped at the top of the band in which all rates must sound
# alike, so the bilinear warping near Nyquist spares everything below it.
FILTER_PREWARP_HZ = 8000.0
FILTER_FEEDBACK = 0.6
MIN_NONLINEAR_RATE = 352800


@dataclass(frozen=True)
class CircuitVariant:
    """Gains of one variant.

    drive: gain in front of the saturating stage (how hard it is hit);
    bias: the asymmetry of the saturation, in units of the tanh argument;
    linear: share of the saturating stage's slope that stays when it saturates;
    gain: small-signal gain from input to output;
    rail: output buffer swing at which it soft-clips.
    """

    drive: float
    bias: float
    linear: float
    gain: float
    rail: float


VARIANTS = {
    "plain": CircuitVariant(drive=3.0, bias=0.25, linear=0.2, gain=1.2, rail=2.5),
    "ovd": CircuitVariant(drive=1.0, bias=0.15, linear=0.2, gain=2.2, rail=2.5),
}


def bilinearFirstOrderHighPass(cutoff, rate):
    """Analogue s / (s + w) mapped with the bilinear transform, pre-warped at the cutoff."""
    k = np.tan(np.pi * cutoff / rate)
    b = np.array([1.0, -1.0]) / (1.0 + k)
    a = np.array([1.0, (k - 1.0) / (k + 1.0)])
    return b, a


def resonantLowPassSos(cutoff, feedback, rate, prewarp=FILTER_PREWARP_HZ):
    """Four equal poles with feedback k: H(s) = (1 + k) / ((1 + s/w)^4 + k).

    The analogue poles are s = w (-1 + k^(1/4) e^(j pi (2m + 1) / 4)). The
    transform is pre-warped at `prewarp`, where the digital response equals
    the analogue one exactly at every rate.
    """
    warped = 2.0 * rate * np.tan(np.pi * prewarp / rate) * cutoff / prewarp
    root = feedback ** 0.25
    poles = [warped * (-1.0 + root * np.exp(1j * np.pi * (2 * m + 1) / 4)) for m in range(4)]
    gain = (1.0 + feedback) * warped ** 4
    z, p, k = signal.bilinear_zpk([], poles, gain, rate)
    sos = signal.zpk2sos(z, p, k)
    # Normalise to exactly unity at DC despite rounding in the mapping.
    dc = np.prod([np.sum(s[:3]) / np.sum(s[3:]) for s in sos])
    sos[0, :3] /= dc
    return sos


def oversamplingFactor(rate):
    factor = 1
    while rate * factor < MIN_NONLINEAR_RATE:
        factor *= 2
    return factor


def runOversampled(x, rate, function):
    """Applies a memoryless nonlinearity at a high rate and band-limits back."""
    factor = oversamplingFactor(rate)
    if factor == 1:
        return function(x)
    up = signal.resample_poly(x, factor, 1, padtype="line")
    return signal.resample_poly(function(up), 1, factor, padtype="line")


def asymmetricSaturation(u, bias, linear):
    """tanh(u + b) - tanh(b), divided by tanh'(b) so the slope at rest is one,
    mixed with the straight line u in the proportion `linear`."""
    tb = np.tanh(bias)
    return (1.0 - linear) * (np.tanh(u + bias) - tb) / (1.0 - tb * tb) + linear * u


class Circuit:
    """The reference circuit of one variant at one sample rate."""

    def __init__(self, variant, rate):
        self.variant = VARIANTS[variant] if isinstance(variant, str) else variant
        self.rate = rate
        self.coupling = bilinearFirstOrderHighPass(COUPLING_HZ, rate)
        self.lowPass = resonantLowPassSos(FILTER_HZ, FILTER_FEEDBACK, rate)

    def render(self, x):
        """Processes one clip from rest; x is a 1-D array, returns float64."""
        v = self.variant
        x = np.asarray(x, dtype=np.float64)
        y = signal.lfilter(*self.coupling, x)
        y = runOversampled(y, self.rate, lambda u: asymmetricSaturation(v.drive * u, v.bias, v.linear) / v.drive)
        y = signal.lfilter(*self.coupling, y)
        y = signal.sosfilt(self.lowPass, y)
        return runOversampled(v.gain * y, self.rate, lambda u: v.rail * np.tanh(u / v.rail))
