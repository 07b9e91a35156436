"""The warm-up's cost per file, then batch renders at several --jobs counts: files per second
for 200 one-second files and seconds of audio per second for 64 four-second files, each against
--jobs 1 of the same program.

The warm-up rows render 40 files of 0.25 s and one 10 s file at --jobs 1: the same audio, so the
difference is what each file costs beyond its audio (opening, preparing, settling). The
"--no-warm-up" rows of the same program are the in-run baseline without any settling.

usage: batch_bench.py RENDER [--baseline OLD_RENDER] [--repetitions N]

A baseline program (for example one built from an earlier commit) runs side by side in the same
run; it and the "--no-warm-up" rows render exactly the same audio, so their times compare like
with like. The default rows include the warm-up each file gets before its first sample."""

import argparse
import math
import os
import pathlib
import statistics
import struct
import subprocess
import tempfile
import time
import wave

RATE = 48000


def write_files(folder, count, seconds):
    folder.mkdir(parents=True)
    frames = int(RATE * seconds)
    # One period of a decaying hit, repeated: cheap to write, a real signal to render.
    hit = [0.4 * math.exp(-18 * i / RATE) * math.sin(2 * math.pi * 80 * i / RATE) for i in range(RATE // 2)]
    block = b"".join(struct.pack("<hh", int(v * 32767), int(v * 32767)) for v in hit)
    data = (block * (frames // len(hit) + 1))[: frames * 4]
    for i in range(count):
        with wave.open(str(folder / f"{i:03d}.wav"), "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(data)


def timed(program, source, jobs, options, repetitions, scratch):
    times = []
    for _ in range(repetitions):
        out = scratch / "out"
        subprocess.run(["rm", "-rf", str(out)], check=True)
        start = time.perf_counter()
        # An earlier program may print its summary on stdout even with -q.
        subprocess.run([program, str(source), "-r", "-o", str(out), "--jobs", str(jobs), "-q", *options], check=True,
                       stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def warm_up_cost(programs, scratch, repetitions):
    short, long = scratch / "warm-short", scratch / "warm-long"
    write_files(short, 40, 0.25)
    write_files(long, 1, 10.0)
    print(f"{'warm-up':10} {'program':24} {'40 x 0.25 s':>12} {'1 x 10 s':>9} {'ratio':>6} {'per file':>9}")
    for label, program, options in programs:
        many, _ = timed(program, short, 1, options, repetitions, scratch)
        one, _ = timed(program, long, 1, options, repetitions, scratch)
        # Forty files against one: 39 files' worth of per-file cost, the audio being the same.
        print(f"{'jobs 1':10} {label:24} {many:11.2f}s {one:8.2f}s {many / one:5.2f}x "
              f"{(many - one) / 39 * 1000:6.1f} ms", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("render")
    parser.add_argument("--baseline")
    parser.add_argument("--repetitions", type=int, default=3)
    args = parser.parse_args()

    cores = os.cpu_count() or 1
    job_counts = sorted({j for j in (1, 2, 4, 8, 12) if j < cores} | {cores})
    programs = [("this build", args.render, []), ("this build --no-warm-up", args.render, ["--no-warm-up"])]
    if args.baseline:
        programs.append(("baseline", args.baseline, []))

    with tempfile.TemporaryDirectory(prefix="kt9w-batch-bench-") as temporary:
        scratch = pathlib.Path(temporary)
        # At least 64 files in each set, so that every job count up to the cores has files to share.
        sets = [("200 x 1 s", scratch / "short", 200, 1.0, "files/s"),
                ("64 x 4 s", scratch / "long", 64, 4.0, "audio s/s")]
        print(f"batch render, {cores} cores, load average {os.getloadavg()[0]:.1f} at the start; "
              f"min and median of {args.repetitions} runs")
        warm_up_cost(programs, scratch, args.repetitions)
        print(f"{'set':10} {'program':24} {'jobs':>4} {'min s':>8} {'median s':>9} {'rate (best)':>16} "
              f"{'vs jobs 1':>9}")
        for name, folder, count, seconds, unit in sets:
            write_files(folder, count, seconds)
            for label, program, options in programs:
                first = None
                for jobs in job_counts:
                    best, median = timed(program, folder, jobs, options, args.repetitions, scratch)
                    rate = (count if unit == "files/s" else count * seconds) / best
                    first = first or rate
                    print(f"{name:10} {label:24} {jobs:4d} {best:8.2f} {median:9.2f} {rate:10.1f} {unit:>5} "
                          f"{rate / first:8.2f}x", flush=True)
        print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
