"""Synthesised training audio: drum hits, bass lines, chords, sweeps, noise
bursts and silence, deterministic from a seed.

Every clip is drawn from the seed as a list of events with rate-independent
parameters (times in seconds, frequencies in Hz) and then rendered at the
requested rate, so the five rates see the same music. Clips start and end in
silence so each can be run through the circuit from rest.
"""

import numpy as np
from scipy import signal

CLIP_SECONDS = 2.0
LEAD_SECONDS = 0.05

# Level of each event's peak in dBFS: mostly below full scale, some up to the
# +24 dBFS that full drive and input trim can reach.
QUIET_RANGE_DB = (-36.0, 0.0)
LOUD_RANGE_DB = (0.0, 24.0)
LOUD_SHARE = 0.25

# (seed offset, clips). Loud clips are a quarter of the draw and the few that
# peak near +24 dBFS hold nearly all of a split's energy, so its ESR; the
# training and validation splits are long enough to hold several of them.
# The "loud" split trains beside "train": a quarter of 150 clips leaves only
# a handful above +18 dBFS, too few for the model to learn the heaviest
# saturation from, yet a single such clip holds most of the test split's error.
SPLITS = {"train": (0, 150), "validation": (1, 20), "test": (2, 15), "loud": (3, 40)}
# Splits whose clips all peak within a range of their own.
SPLIT_LEVELS_DB = {"loud": (12.0, 24.0)}


def dbToGain(db):
    return 10.0 ** (db / 20.0)


def drawLevel(rng, levelRange=None):
    low, high = levelRange or (LOUD_RANGE_DB if rng.random() < LOUD_SHARE else QUIET_RANGE_DB)
    return dbToGain(rng.uniform(low, high)) * rng.choice((-1.0, 1.0))


def decay(t, seconds):
    return np.exp(-t / seconds)


def noise(rng, n):
    return rng.standard_normal(n)


def bandNoise(rng, n, rate, low, high):
    high = min(high, 0.45 * rate)
    sos = signal.butter(2, [low, high], btype="bandpass", fs=rate, output="sos")
    y = signal.sosfilt(sos, noise(rng, n))
    return y / (np.max(np.abs(y)) + 1e-12)


def sweptSine(t, start, end, seconds):
    """Sine whose frequency glides exponentially from start to end."""
    freq = end + (start - end) * np.exp(-t / seconds)
    phase = 2.0 * np.pi * np.cumsum(freq) * (t[1] - t[0] if len(t) > 1 else 0.0)
    return np.sin(phase)


def kick(p, t, rng, rate):
    body = sweptSine(t, p["start"], p["end"], p["sweep"]) * decay(t, p["length"])
    click = bandNoise(rng, len(t), rate, 1000.0, 8000.0) * decay(t, 0.004)
    return body + 0.3 * click


def snare(p, t, rng, rate):
    tone = np.sin(2 * np.pi * p["tone"] * t) * decay(t, 0.05)
    rattle = bandNoise(rng, len(t), rate, 1500.0, 12000.0) * decay(t, p["length"])
    return 0.6 * tone + rattle


def hat(p, t, rng, rate):
    return bandNoise(rng, len(t), rate, 6000.0, 20000.0) * decay(t, p["length"])


def tom(p, t, rng, rate):
    return sweptSine(t, p["start"], p["end"], 0.08) * decay(t, p["length"])


def drawDrum(rng):
    kind = str(rng.choice(["kick", "snare", "hat", "tom"]))
    p = {"kind": kind}
    if kind == "kick":
        p.update(start=rng.uniform(120, 300), end=rng.uniform(38, 65), sweep=rng.uniform(0.02, 0.08),
                 length=rng.uniform(0.1, 0.5))
    elif kind == "snare":
        p.update(tone=rng.uniform(160, 260), length=rng.uniform(0.06, 0.25))
    elif kind == "hat":
        p.update(length=rng.uniform(0.015, 0.25))
    else:
        p.update(start=rng.uniform(120, 400), end=rng.uniform(70, 200), length=rng.uniform(0.15, 0.5))
    return p


DRUMS = {"kick": kick, "snare": snare, "hat": hat, "tom": tom}


def oscillator(shape, freq, t, rate):
    """Band-limited enough for the purpose: harmonics stop below 0.45 x rate and 18 kHz."""
    if shape == "sine":
        return np.sin(2 * np.pi * freq * t)
    top = int(min(0.45 * rate, 18000.0) // freq)
    harmonics = range(1, top + 1) if shape == "saw" else range(1, top + 1, 2)
    return sum(np.sin(2 * np.pi * k * freq * t) / k for k in harmonics) * (2 / np.pi)


def note(p, t, rng, rate):
    attack = np.minimum(t / 0.005, 1.0)
    return sum(oscillator(p["shape"], f, t, rate) for f in p["freqs"]) / len(p["freqs"]) * attack * decay(
        t, p["length"]
    )


def sweep(p, t, rng, rate):
    """Exponential sine sweep over most of the audible band."""
    top = min(p["end"], 0.45 * rate)
    k = np.log(top / p["start"]) / p["seconds"]
    phase = 2 * np.pi * p["start"] * (np.exp(k * np.minimum(t, p["seconds"])) - 1) / k
    return np.sin(phase) * (t < p["seconds"])


def burst(p, t, rng, rate):
    return bandNoise(rng, len(t), rate, p["low"], p["high"]) * decay(t, p["length"])


SOURCES = {"note": note, "sweep": sweep, "burst": burst, **DRUMS}


def drawClip(rng, levelRange=None):
    """Events of one clip: (start seconds, level, parameters); levelRange in
    dBFS, when given, replaces the usual draw of the clip's loudest level."""
    kind = rng.choice(["drums", "music", "music", "sweep", "bursts", "silence"], p=[0.3, 0.15, 0.15, 0.15, 0.15, 0.1])
    events = []
    # One level per clip sets its loudest moment; events vary below it.
    clipLevel = drawLevel(rng, levelRange)

    def eventLevel():
        return clipLevel * rng.uniform(0.25, 1.0) * rng.choice((-1.0, 1.0))

    usable = CLIP_SECONDS - LEAD_SECONDS - 0.5
    if kind in ("drums", "music"):
        step = rng.uniform(0.08, 0.25)
        for i in range(int(usable / step)):
            if rng.random() < 0.6:
                events.append((LEAD_SECONDS + i * step, eventLevel(), drawDrum(rng)))
    if kind == "music":
        level = eventLevel()
        root = rng.uniform(35, 110)
        for i in range(rng.integers(2, 6)):
            start = LEAD_SECONDS + rng.uniform(0, usable)
            shape = rng.choice(["sine", "saw", "square"])
            events.append((start, level * rng.uniform(0.4, 1.0),
                           {"kind": "note", "shape": shape, "freqs": [root * rng.choice([1, 1.5, 2])],
                            "length": rng.uniform(0.1, 0.6)}))
        chordRoot = rng.uniform(150, 600)
        for i in range(rng.integers(1, 3)):
            start = LEAD_SECONDS + rng.uniform(0, usable)
            chords = ([1, 1.26, 1.5], [1, 1.19, 1.5, 1.78], [1, 1.33, 1.68])
            freqs = [chordRoot * r for r in chords[rng.integers(len(chords))]]
            events.append((start, eventLevel() * 0.5,
                           {"kind": "note", "shape": rng.choice(["saw", "square", "sine"]), "freqs": freqs,
                            "length": rng.uniform(0.3, 1.0)}))
    elif kind == "sweep":
        events.append((LEAD_SECONDS, eventLevel(),
                       {"kind": "sweep", "start": rng.uniform(15, 60), "end": rng.uniform(8000, 24000),
                        "seconds": rng.uniform(0.5, usable)}))
    elif kind == "bursts":
        for i in range(rng.integers(1, 6)):
            low = rng.uniform(20, 2000)
            events.append((LEAD_SECONDS + rng.uniform(0, usable), eventLevel(),
                           {"kind": "burst", "low": low, "high": low * rng.uniform(2, 20),
                            "length": rng.uniform(0.01, 0.4)}))
    return events


def renderClip(events, rate, rng):
    n = int(round(CLIP_SECONDS * rate))
    x = np.zeros(n)
    for start, level, p in events:
        i0 = int(round(start * rate))
        t = np.arange(n - i0) / rate
        y = SOURCES[p["kind"]](p, t, rng, rate)
        x[i0:] += level * y / (np.max(np.abs(y)) + 1e-12)
    # Fade the tail so every clip ends at rest.
    fade = int(0.2 * rate)
    x[-fade:] *= np.linspace(1.0, 0.0, fade) ** 2
    return x


def clipEvents(split, seed, count=None):
    """The event lists of one split; independent of the rate."""
    offset, default = SPLITS[split]
    rng = np.random.default_rng([seed, offset])
    return [drawClip(rng, SPLIT_LEVELS_DB.get(split)) for _ in range(count or default)]


def renderSplit(split, rate, seed, count=None):
    """(clips, n) array of input audio for one split at one rate."""
    events = clipEvents(split, seed, count)
    noiseRng = np.random.default_rng([seed, SPLITS[split][0], rate])
    return np.stack([renderClip(e, rate, noiseRng) for e in events])


def musicMix(rate, seconds=4.0, seed=7):
    """A steady drum-and-bass loop near -12 dBFS RMS for loudness checks."""
    rng = np.random.default_rng(seed)
    n = int(round(seconds * rate))
    t = np.arange(n) / rate
    x = np.zeros(n)
    beat = 0.25
    patterns = [("kick", 0.9), ("hat", 0.3), ("snare", 0.7), ("hat", 0.3)]
    for i in range(int(seconds / beat)):
        kind, level = patterns[i % 4]
        p = {"kick": {"kind": "kick", "start": 200, "end": 50, "sweep": 0.04, "length": 0.25},
             "snare": {"kind": "snare", "tone": 200, "length": 0.15},
             "hat": {"kind": "hat", "length": 0.05}}[kind]
        i0 = int(round(i * beat * rate))
        y = DRUMS[kind](p, t[: n - i0], rng, rate)
        x[i0:] += level * y / np.max(np.abs(y))
        bass = {"kind": "note", "shape": "saw", "freqs": [55 * (1.5 if i % 8 >= 4 else 1.0)], "length": 0.2}
        x[i0:] += 0.35 * note(bass, t[: n - i0], rng, rate)
    return 0.5 * x / np.max(np.abs(x))
