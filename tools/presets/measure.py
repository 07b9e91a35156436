#!/usr/bin/python3
"""Renders the demo loop and test signals through each factory preset and prints, per preset,
the output level against the dry signal and the output peak with a 0 dBFS input.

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

HERE = pathlib.Path(__file__).resolve().parent
RATE = 48000
# The renderer fades in over its first second today; levels are compared after this.
SETTLED_SECONDS = 1.5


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


def make_signals(render, folder):
    """The dry demo loop, the same loop at 0 dBFS peak, and full-scale sines."""
    demo = folder / "demo"
    subprocess.run([render, "--demo", str(demo)], check=True, capture_output=True)
    _, loop = load(demo / "kt9w-demo-dry.wav")
    signals = {"loop": loop, "loop-0dBFS": loop / np.max(np.abs(loop))}
    t = np.arange(int(4.0 * RATE)) / RATE
    for frequency in (100.0, 1000.0):
        sine = np.sin(2 * np.pi * frequency * t)
        signals[f"sine-{int(frequency)}-0dBFS"] = np.stack([sine, sine], axis=1)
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
    return result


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
        print("| Name | Settings | Loop level vs dry (dB) | Peak at 0 dBFS in (dBFS) |")
        print("|---|---|---|---|")
        for name, _, settings in read_table():
            if args.presets:
                arguments = ["--preset", str(args.presets / f"{name}.rcp")]
            else:
                arguments = [word for s in settings for word in ("--" + s.split("=")[0], s.split("=")[1])]
            result = measure(args.render, arguments, signals, paths, folder)
            level = result["loop"][0]
            peak = max(p for key, (_, p) in result.items() if key.endswith("0dBFS"))
            print(f"| {name} | {' '.join(settings)} | {level:+.2f} | {peak:+.2f} |")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
