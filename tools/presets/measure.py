#!/usr/bin/python3
"""Renders the demo loop and test signals through each factory preset and prints, per preset,
the output level against the dry signal, the output peak with a 0 dBFS input, and the level of
pink noise in three bands against the dry noise (what the README's preset table gives).

Usage: measure.py KT9W_RENDER [--presets DIR]
Without --presets the settings come from factory-presets.tsv (for tuning before the files are
written); with it, the .rcp files in DIR are rendered, as they ship. Needs Debian's python3-numpy
and python3-scipy.
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile
from scipy.signal import welch

HERE = pathlib.Path(__file__).resolve().parent
RATE = 48000
# The renderer fades in over its first second today; levels are compared after this.
SETTLED_SECONDS = 1.5
# Pink noise at a program level (RMS in dBFS), and the three bands its levels are read in: each
# two octaves wide, so a first-order corner (6 dB per octave) shows as what it really does.
PINK_RMS_DB = -18.0
BANDS = {"low": (50.0, 200.0), "mid": (500.0, 2000.0), "high": (4000.0, 16000.0)}


def read_table():
    rows = []
    for line in (HERE / "factory-presets.tsv").read_text().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        name, description, settings = line.split("\t")
        rows.append((name, description, settings.split()))
    return rows


def load(path):
    rate, data = wavfile.read(path)
    if data.dtype == np.int32:
        data = data / 2.0 ** 31
    elif data.dtype == np.int16:
        data = data / 2.0 ** 15
    return rate, np.asarray(data, dtype=np.float64).reshape(len(data), -1)


def db(x):
    return 20.0 * np.log10(max(x, 1e-12))


def rms(x):
    return float(np.sqrt(np.mean(np.square(x))))


def pink_noise(seconds):
    """Stereo pink noise (the same on both channels) with the RMS of PINK_RMS_DB."""
    count = int(seconds * RATE)
    spectrum = np.random.default_rng(9).standard_normal(count // 2 + 1) * np.exp(
        2j * np.pi * np.random.default_rng(10).random(count // 2 + 1))
    frequencies = np.fft.rfftfreq(count, 1.0 / RATE)
    spectrum[1:] /= np.sqrt(frequencies[1:])
    spectrum[0] = 0.0
    noise = np.fft.irfft(spectrum, count)
    noise *= 10.0 ** (PINK_RMS_DB / 20.0) / rms(noise)
    return np.stack([noise, noise], axis=1)


def band_levels(dry, wet):
    """Each band's power in wet against dry, in dB, from the first channel."""
    frequencies, dry_power = welch(dry[:, 0], RATE, nperseg=8192)
    _, wet_power = welch(wet[:, 0], RATE, nperseg=8192)
    levels = {}
    for name, (low, high) in BANDS.items():
        inside = (frequencies >= low) & (frequencies < high)
        levels[name] = 10.0 * np.log10(np.sum(wet_power[inside]) / np.sum(dry_power[inside]))
    return levels


def make_signals(render, folder):
    """The dry demo loop, the same loop at 0 dBFS peak, full-scale sines and pink noise."""
    demo = folder / "demo"
    subprocess.run([render, "--demo", str(demo)], check=True, capture_output=True)
    _, loop = load(demo / "kt9w-demo-dry.wav")
    signals = {"loop": loop, "loop-0dBFS": loop / np.max(np.abs(loop))}
    t = np.arange(int(4.0 * RATE)) / RATE
    for frequency in (100.0, 1000.0):
        sine = np.sin(2 * np.pi * frequency * t)
        signals[f"sine-{int(frequency)}-0dBFS"] = np.stack([sine, sine], axis=1)
    signals["pink"] = pink_noise(8.0)
    paths = {}
    for name, data in signals.items():
        paths[name] = folder / f"{name}.wav"
        wavfile.write(paths[name], RATE, data.astype(np.float32))
    return signals, paths


def measure(render, preset_arguments, signals, paths, folder):
    out = folder / "out"
    out.mkdir(exist_ok=True)
    subprocess.run([render, *paths.values(), "-o", str(out), "--bits", "32f", "-q", "--overwrite",
                    *preset_arguments], check=True, capture_output=True)
    start = int(SETTLED_SECONDS * RATE)
    result = {}
    for name, dry in signals.items():
        _, wet = load(out / paths[name].name)
        wet = wet[start:len(dry)]
        result[name] = (db(rms(wet)) - db(rms(dry[start:])), db(float(np.max(np.abs(wet)))))
    _, wet = load(out / paths["pink"].name)
    bands = band_levels(signals["pink"][start:], wet[start:len(signals["pink"])])
    return result, bands


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("render")
    parser.add_argument("--presets", type=pathlib.Path)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as temporary:
        folder = pathlib.Path(temporary)
        # The renderer's processor creates preset folders: give it a home of its own.
        os.environ.update(HOME=str(folder / "home"), XDG_DATA_HOME=str(folder / "home/.local/share"),
                          XDG_CONFIG_HOME=str(folder / "home/.config"))
        signals, paths = make_signals(args.render, folder)
        bands = " | ".join(f"{name} {low:g}-{high:g} Hz (dB)" for name, (low, high) in BANDS.items())
        print(f"| Name | Settings | Loop level vs dry (dB) | Peak at 0 dBFS in (dBFS) | {bands} |")
        print("|---|---|---|---|---|---|---|")
        for name, _, settings in read_table():
            if args.presets:
                arguments = ["--preset", str(args.presets / f"{name}.rcp")]
            else:
                arguments = [word for s in settings for word in ("--" + s.split("=")[0], s.split("=")[1])]
            result, levels = measure(args.render, arguments, signals, paths, folder)
            level = result["loop"][0]
            peak = max(p for key, (_, p) in result.items() if key.endswith("0dBFS"))
            shape = " | ".join(f"{levels[band]:+.1f}" for band in BANDS)
            print(f"| {name} | {' '.join(settings)} | {level:+.2f} | {peak:+.2f} | {shape} |")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
