#!/usr/bin/python3
"""The README's factory preset table gives what measure.py measures through the renderer: each
preset's band levels, in the menu's rows. Needs KT9W_RENDER (set by CTest)."""
import os
import pathlib
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
RENDER = os.environ.get("KT9W_RENDER", "")
# Printed to 0.1 dB; the network's activations differ slightly between instruction sets.
TOLERANCE_DB = 0.25


def table_rows(text, header_start):
    """The cells of the markdown table whose header row starts with header_start."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(header_start))
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("| "):
            break
        rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
    return rows


@unittest.skipUnless(RENDER, "KT9W_RENDER is not set")
class ReadmeBandLevels(unittest.TestCase):
    def test_the_readme_gives_the_measured_band_levels(self):
        done = subprocess.run([sys.executable, str(HERE / "measure.py"), RENDER, "--presets",
                               str(ROOT / "resources/presets")], capture_output=True, text=True, check=True)
        measured = {row[0]: [float(cell) for cell in row[4:7]] for row in table_rows(done.stdout, "| Name |")}
        readme = table_rows((ROOT / "README.md").read_text(), "| Name | What it does |")
        self.assertEqual(sorted(row[0] for row in readme), sorted(measured))
        for row in readme:
            with self.subTest(preset=row[0]):
                levels = [float(cell) for cell in row[3].split(" / ")]
                for band, (written, now) in enumerate(zip(levels, measured[row[0]])):
                    self.assertAlmostEqual(written, now, delta=TOLERANCE_DB,
                                           msg=f"band {band}: the README says {written:+.1f} dB, measured {now:+.1f}")


if __name__ == "__main__":
    unittest.main()
