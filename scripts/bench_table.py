"""Prints the benchmark table from the JSON files scripts/bench.sh collects."""

import json
import pathlib
import statistics
import sys

SCALE_TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(folder, name):
    path = pathlib.Path(folder) / f"{name}.json"
    if not path.exists():
        return []
    return [b for b in json.loads(path.read_text())["benchmarks"] if b.get("run_type", "iteration") == "iteration"]


def to_ms(bench):
    return bench["cpu_time"] * SCALE_TO_MS[bench.get("time_unit", "ns")]


def chain_rows(folder):
    """processBlock at 48 kHz against the network stage alone, per block size: min and median."""
    times = {}
    for b in load(folder, "chain"):
        block = dict(p.split(":") for p in b["name"].split("/")[1:])["block"]
        times.setdefault((b["name"].split("/")[0], block), []).append(to_ms(b) * 1000)

    rows = []
    for (name, block), network in sorted(times.items()):
        whole = times.get(("processBlock", block))
        if name != "network" or not whole:
            continue
        for label, pick in (("min", min), ("median", statistics.median)):
            rest = pick(whole) - pick(network)
            rows.append((f"chain besides the network, block {block} ({label})", f"{rest:.1f} us/block",
                         f"{100 * rest / pick(whole):.1f} % of processBlock",
                         f"processBlock {pick(whole):.1f} us, network {pick(network):.1f} us"))
    return rows


def editor_rows(benchmarks, baseline):
    """Each editor figure next to the same figure of the baseline build's editor benchmark run in
    the same session (when one was given), min and median over the runs, each run a process of
    its own."""
    def runs_of(results):
        runs = {}
        for b in results:
            if b["name"].startswith("EditorOpen/") and "reopen_ms" in b:
                runs.setdefault(b["name"].split("ratio:")[1].split("/")[0], []).append(b)
        return runs

    now, before = runs_of(benchmarks), runs_of(baseline)

    def figure(runs, ratio, key):
        values = sorted(b["real_time"] * SCALE_TO_MS[b.get("time_unit", "ns")] if key == "open_ms" else b[key]
                        for b in runs.get(ratio, []))
        return (values[0], statistics.median(values)) if values else None

    def cell(pair, unit):
        return f"min {pair[0]:.1f} {unit}, median {pair[1]:.1f} {unit}" if pair else "not run"

    sizes = {"55": "default size 549 x 466", "100": "largest size 999 x 848"}
    measures = [("open_ms", "first paint after createEditor", "ms"), ("reopen_ms", "reopen to first paint", "ms"),
                ("open_above_mb", "RSS with one editor open, above the processor alone", "MB"),
                ("closed_above_mb", "RSS 10 s after the editor closed, above the processor alone", "MB")]
    rows = []
    for ratio in sorted(now, key=int):
        for key, what, unit in measures:
            rows.append((f"editor {what}, {sizes.get(ratio, ratio + ' %')}", cell(figure(now, ratio, key), unit), "",
                         "baseline build: " + cell(figure(before, ratio, key), unit) if before else ""))
    return rows


def window_rows(benchmarks, baseline):
    """The editor's first paint in a window of its own, next to the same window when the
    framework's scan of the system fonts runs first, as it did for every editor that made its
    typeface from font bytes (and next to a baseline build's figure when it has one)."""
    def times(results, kind):
        return sorted(b["real_time"] * SCALE_TO_MS[b.get("time_unit", "ns")] for b in results
                      if b["name"].startswith(f"EditorWindow/{kind}/"))

    def cell(values):
        return f"min {values[0]:.1f} ms, median {statistics.median(values):.1f} ms" if values else "not run"

    now = times(benchmarks, "window")
    if not now:
        return []
    notes = "with the font scan first: " + cell(times(benchmarks, "window-scan"))
    if times(baseline, "window"):
        notes += "; baseline build: " + cell(times(baseline, "window"))
    return [("editor first paint in a window, default size 549 x 466", cell(now), "", notes)]


def strip_rows(benchmarks):
    """One frame of a large strip decoded through the image cache, as turning a control does."""
    return [(f"editor one frame of {b['name'].split('/')[1]}", f"{to_ms(b):.2f} ms", "", "")
            for b in benchmarks if b["name"].startswith("DecodeFrame/")]


def construction_rows(benchmarks):
    """The first and a later processor of one process, beside the ten models' parse, which every
    construction paid before the models were shared."""
    named = {b["name"].split("/")[0]: b for b in benchmarks}
    parse = named.get("modelParse")
    rows = []
    for name, label in (("constructionFirst", "first in the process"), ("construction", "later")):
        b = named.get(name)
        if b is None:
            continue
        note = f"object {b['object_bytes'] / 1e6:.2f} MB, heap {b['heap_bytes'] / 1e3:.1f} kB"
        if parse is not None:
            note += f"; the ten models' parse alone {to_ms(parse):.1f} ms"
        rows.append((f"processor construction, {label}", f"{to_ms(b):.3f} ms", "", note))
    return rows


def main(folder):
    rows = []
    for b in load(folder, "process"):
        if b["name"].startswith("processBlock"):
            parts = dict(p.split(":") for p in b["name"].split("/")[1:])
            rows.append((f"processBlock stereo {int(parts['rate']) / 1000:g} kHz, block {parts['block']} ({b.get('label', '')})",
                         f"{to_ms(b) * 1000:.1f} us/block", f"rtf {b['rtf']:.1f}", f"{b['cpu%']:.2f} % of one core"))
    rows += construction_rows(load(folder, "process"))

    rows += chain_rows(folder)

    # Every network step runs several times: its minimum and median over the runs are reported.
    lstm = {}
    for b in load(folder, "lstm"):
        lstm.setdefault(b["name"].split("/repeats:")[0], []).append(b)
    steps = {name: (min(r["ns/step"] for r in runs), statistics.median(r["ns/step"] for r in runs))
             for name, runs in lstm.items() if all("ns/step" in r for r in runs)}
    for name, runs in lstm.items():
        if name not in steps:
            rows.append((f"network step {name}", "skipped", runs[0].get("error_message", ""), ""))
            continue
        fastest, median = steps[name]
        layout, kernel = name.split("/", 1)
        notes = []

        def against(other, what):
            if other in steps:
                notes.append(f"{steps[other][0] / fastest:.2f}x (median {steps[other][1] / median:.2f}x) {what}")

        if layout == "bound":
            notes.append("multiply-add units' limit in this run")
        elif kernel != "scalar":
            against(f"{layout}/scalar", "the scalar reference")
        if layout in ("stereoPair", "stereoPaired"):
            against(f"monoPair/{kernel}", "its mono path")
        if layout != "bound" and f"bound/{kernel}" in steps:
            notes.append(f"{steps[f'bound/{kernel}'][0] / fastest:.0%} of the limit")
        rate = f"rtf {max(r['rtf'] for r in runs):.1f}" if "rtf" in runs[0] else ""
        label = f" ({runs[0]['label']})" if runs[0].get("label") else ""
        rows.append((f"network step {name}{label}", f"{fastest:.1f} ns/channel-step (median {median:.1f})", rate,
                     ", ".join(notes)))

    rows.extend(editor_rows(load(folder, "editor"), load(folder, "editor-baseline")))
    rows.extend(window_rows(load(folder, "editor"), load(folder, "editor-baseline")))
    rows.extend(strip_rows(load(folder, "resource")))

    widths = [max(len(r[i]) for r in rows) for i in range(4)]
    print("  ".join(h.ljust(w) for h, w in zip(("Measure", "Time", "Rate", "Notes"), widths)).rstrip())
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())


if __name__ == "__main__":
    main(sys.argv[1])
