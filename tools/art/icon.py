#!/usr/bin/python3
"""Renders the Standalone's application icon into the desktop-entry files.

    /usr/bin/python3 tools/art/icon.py [--out packaging/linux/icons]

The icon is a corner of the panel: the beige plate with its dark display strip
and the drive knob turned up, each size drawn on its own grid rather than scaled
down, so the small ones stay sharp. Like generate.py it always writes the same bytes.
"""

import argparse
import io
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import generate  # noqa: E402
import knobs  # noqa: E402
import panel  # noqa: E402
import shade  # noqa: E402

NAME = "audio.morvane.kt9w.png"
SIZES = (48, 128, 256)  # the sizes desktops ask for most: menus, launchers, large views
SS = 4
KNOB_ANGLE = 0.55 * knobs.SWEEP  # well past 12 o'clock: the drive is up
ICON_DIR = os.path.join(generate.ROOT, "packaging", "linux", "icons")


def path_for(folder, size):
    """Where the icon of one size lives in a hicolor-style tree rooted at folder."""
    return os.path.join(folder, f"{size}x{size}", "apps", NAME)


def render(size):
    """The icon at size x size as straight-alpha RGBA floats."""
    x, y = shade.grid(size, size, SS)
    half = size / 2.0
    margin = size / 16.0
    plate = shade.smooth(-0.5, 0.5, shade.rounded_box(x, y, half, half, half - margin, half - margin, size / 7.0))
    band = (y < size * 0.30).astype(float)
    colour = panel.BEIGE * (1.0 - band[..., None]) + panel.BAND_GREY * band[..., None]
    lamp = shade.smooth(-0.5, 0.5, size * 0.045 - np.hypot(x - size * 0.74, y - size * 0.18))
    colour = colour * (1.0 - lamp[..., None]) + panel.ACCENT * lamp[..., None]
    out = shade.down_rgba(np.concatenate([colour, plate[..., None]], axis=-1), SS)
    knob = knobs.render(size, size, half, size * 0.62, size * 0.29, KNOB_ANGLE, generate.DRIVE_STYLE, ss=SS)
    return shade.over(out, knob)


def encode(size):
    buf = io.BytesIO()
    Image.fromarray(generate.rgba8(render(size)), "RGBA").save(buf, "PNG", optimize=True)
    return buf.getvalue()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=ICON_DIR)
    args = ap.parse_args()
    for size in SIZES:
        path = path_for(args.out, size)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = encode(size)
        with open(path, "wb") as f:
            f.write(data)
        print(f"{len(data):>10}  {os.path.relpath(path, args.out)}")


if __name__ == "__main__":
    main()
