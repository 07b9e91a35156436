"""Prints the benchmark table from the JSON files scripts/bench.sh collects."""

import json
import pathlib
import sys


def load(folder, name):
    path = pathlib.Path(folder) / f"{name}.json"
    if not path.exists():
        return []
    return [b for b in json.loads(path.read_text())["benchmarks"] if b.get("run_type", "iteration") == "iteration"]


def to_ms(bench):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[bench.get("time_unit", "ns")]
    return bench["cpu_time"] * scale


def main(folder):
    rows = []
    for b in load(folder, "process"):
        if b["name"].startswith("processBlock"):
            parts = dict(p.split(":") for p in b["name"].split("/")[1:])
            rows.append((f"processBlock stereo {int(parts['rate']) / 1000:g} kHz, block {parts['block']} ({b.get('label', '')})",
                         f"{to_ms(b) * 1000:.1f} us/block", f"rtf {b['rtf']:.1f}", f"{b['cpu%']:.2f} % of one core"))
        elif b["name"].startswith("construction"):
            rows.append(("processor construction", f"{to_ms(b):.1f} ms",
                         f"object {b['object_bytes'] / 1e6:.2f} MB", f"heap {b['heap_bytes'] / 1e3:.1f} kB"))

    lstm = load(folder, "lstm")
    steps = {b["name"]: b["ns/step"] for b in lstm if "ns/step" in b}
    for b in lstm:
        if "ns/step" not in b:
            rows.append((f"network step {b['name']}", "skipped", b.get("error_message", ""), ""))
            continue
        layout, kernel = b["name"].split("/", 1)
        notes = []
        if layout == "bound":
            notes.append("multiply-add units' limit in this run")
        elif kernel != "scalar" and f"{layout}/scalar" in steps:
            notes.append(f"{steps[f'{layout}/scalar'] / b['ns/step']:.2f}x the scalar reference")
        if layout == "stereoPair" and f"monoPair/{kernel}" in steps:
            notes.append(f"{steps[f'monoPair/{kernel}'] / b['ns/step']:.2f}x its mono path")
        rate = f"rtf {b['rtf']:.1f}" if "rtf" in b else ""
        rows.append((f"network step {b['name']}", f"{b['ns/step']:.1f} ns/channel-step", rate, ", ".join(notes)))

    for b in load(folder, "editor"):
        rows.append((f"editor {b['name'].split('/iterations')[0]}", f"{b['real_time'] * {'ns': 1e-6, 'us': 1e-3, 'ms': 1.0, 's': 1e3}[b.get('time_unit', 'ns')]:.1f} ms", "", ""))

    widths = [max(len(r[i]) for r in rows) for i in range(4)]
    print("  ".join(h.ljust(w) for h, w in zip(("Measure", "Time", "Rate", "Notes"), widths)).rstrip())
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())


if __name__ == "__main__":
    main(sys.argv[1])
