"""The gain structure of the plug-in's chain around a model, for the loudness,
distortion and mix checks.

The plug-in feeds the plain model with drive x input (overdrive on) and the
"ovd" model with half of that (overdrive off), after the sample reducer has
inverted the signal; after the model it negates once more, high-passes at
20 Hz and applies a fixed make-up gain minus the drive in dB (auto-gain off).
The reducer's quantisation is left out: at full rate on the stereo path it
only truncates below 2^-24.
"""

import numpy as np
from scipy import signal

MAKEUP_DB = {False: -0.801486, True: -0.726298}
SUBSONIC_HZ = 20.0


def subsonicFilter(x, rate):
    """Second-order Butterworth high-pass at 20 Hz, bilinear and pre-warped, along the last axis."""
    n = np.tan(np.pi * SUBSONIC_HZ / rate)
    c1 = 1.0 / (1.0 + np.sqrt(2.0) * n + n * n)
    b = [c1, -2.0 * c1, c1]
    a = [1.0, c1 * 2.0 * (n * n - 1.0), c1 * (1.0 - np.sqrt(2.0) * n + n * n)]
    return signal.lfilter(b, a, x)


def variantFor(overdrive):
    """The switch on runs the plain files, off the "ovd" files."""
    return "plain" if overdrive else "ovd"


def modelInput(x, overdrive, drive=1.0):
    """What the model sees for input x: drive (halved with the switch off), inverted."""
    return -(drive if overdrive else 0.5 * drive) * np.asarray(x, dtype=np.float64)


def chainOutput(x, rate, overdrive, process, drive=1.0, mix=1.0):
    """Plug-in output for input x with filters open and output trim at 0 dB.

    process maps the model input to the model output (the circuit or a model).
    """
    wet = process(modelInput(x, overdrive, drive))
    wet = -subsonicFilter(wet, rate)
    makeup = MAKEUP_DB[overdrive] - max(20.0 * np.log10(drive), -100.0)
    return mix * 10.0 ** (makeup / 20.0) * wet + (1.0 - mix) * np.asarray(x, dtype=np.float64)


def rmsDb(x):
    return 10.0 * np.log10(np.mean(np.square(x)) + 1e-30)


def loudnessChange(x, y):
    """Output level relative to input level in dB (RMS over the whole signal)."""
    return rmsDb(y) - rmsDb(x)


def thdDb(y, rate, fundamental, harmonics=10):
    """Total harmonic distortion of a steady sine in dB relative to the fundamental.

    y must hold a whole number of periods; a Hann window keeps leakage away
    from the harmonic bins.
    """
    spectrum = np.abs(np.fft.rfft(y * np.hanning(len(y))))
    binOf = lambda f: int(round(f * len(y) / rate))
    power = lambda f: np.sum(spectrum[binOf(f) - 2 : binOf(f) + 3] ** 2)
    top = min(harmonics, int(0.45 * rate / fundamental))
    distortion = sum(power(k * fundamental) for k in range(2, top + 1))
    return 10.0 * np.log10(distortion / power(fundamental))


def sine(rate, frequency, level, seconds):
    t = np.arange(int(round(seconds * rate))) / rate
    return level * np.sin(2 * np.pi * frequency * t)


def gainChecks(rate, process):
    """Loudness of both switch positions on the music mix and their THD difference.

    process(x, overdrive) returns the model output for model input x.
    """
    from .data import musicMix

    mix = musicMix(rate)
    results = {}
    for overdrive in (True, False):
        out = chainOutput(mix, rate, overdrive, lambda u: process(u, overdrive))
        tone = sine(rate, 100.0, 10.0 ** (-12.0 / 20.0), 2.0)
        toneOut = chainOutput(tone, rate, overdrive, lambda u: process(u, overdrive))
        steady = toneOut[len(toneOut) // 2 :]
        results[overdrive] = {"loudness": loudnessChange(mix, out), "thd": thdDb(steady, rate, 100.0)}
    return results
