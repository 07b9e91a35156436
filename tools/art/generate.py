#!/usr/bin/python3
"""Renders every picture the plug-in embeds, plus the previews for people.

    /usr/bin/python3 tools/art/generate.py [--out resources] [--preview tools/art/preview]

The same command always writes the same bytes: there is no randomness, no
timestamp and no text chunk in the files, and the PNG encoder settings are
fixed (zlib level 9, adaptive filters).
"""

import argparse
import io
import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import knobs  # noqa: E402
import layout  # noqa: E402
import panel  # noqa: E402
import parts  # noqa: E402
import preview  # noqa: E402
import shade  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

DRIVE_STYLE = knobs.KnobStyle(flutes=40, cap=0.55, pointer=(0.95, 0.38, 0.12), pointer_from=0.3)
FILTER_STYLE = knobs.KnobStyle(flutes=28, cap=0.42, pointer=(0.96, 0.94, 0.86), pointer_from=0.45,
                               pointer_width=0.09)
TRIM_STYLE = knobs.KnobStyle(flutes=20, flute_depth=0.035, top=0.76, pointer_from=0.25,
                             pointer_width=0.11, ring=(1.0, 0.55, 0.15), shadow=0.45)
OVERDRIVE_LAMP = (1.0, 0.2, 0.08)
AUTOGAIN_LAMP = (1.0, 0.66, 0.1)


def rgba8(a):
    """Straight-alpha float RGBA to 8 bit, with fully transparent pixels made black."""
    out = shade.to8(a)
    out[out[..., 3] == 0] = 0
    return out


def indexed(rgba, colours=256):
    """Palette picture (with a tRNS chunk when anything is see-through) from 8-bit RGBA."""
    im = Image.fromarray(rgba, "RGBA")
    if rgba[..., 3].min() == 255:
        im = im.convert("RGB")
    q = im.quantize(colors=colours, method=Image.Quantize.LIBIMAGEQUANT, dither=Image.Dither.NONE)
    if q.palette.mode == "RGBA":
        # A small palette may merge the clear surround with the faintest shadow; an entry
        # that is all but invisible becomes fully clear, so no box edge can ever show.
        pal = np.array(q.getpalette("RGBA"), dtype=np.uint8).reshape(-1, 4)
        pal[pal[:, 3] < 4] = 0
        q.putpalette(pal.tobytes(), "RGBA")
    return q


def encode(im, kind):
    """PNG bytes of a picture of colour type kind (see layout.PICTURES)."""
    buf = io.BytesIO()
    if kind == "P4":
        im.save(buf, "PNG", optimize=True, bits=4)
    else:
        im.save(buf, "PNG", optimize=True)
    return buf.getvalue()


def split(data, name):
    """The frames of the strip name, each as PNG bytes, cut from the strip's own PNG bytes data:
    read back from those bytes, every frame keeps the strip's palette and transparency exactly."""
    w, h, count, kind = layout.PICTURES[name]
    strip = Image.open(io.BytesIO(data))
    fh = h // count
    return [encode(strip.crop((0, i * fh, w, (i + 1) * fh)), kind) for i in range(count)]


def write(data, name, out):
    """Writes the picture name (its PNG bytes data) into the folder out: whole, or a file per
    frame for the strips the editor draws a frame at a time. Returns the bytes written."""
    files = split(data, name) if name in layout.FRAME_STRIPS else [data]
    for path, content in zip(layout.written_files(name), files):
        os.makedirs(os.path.dirname(os.path.join(out, path)), exist_ok=True)
        with open(os.path.join(out, path), "wb") as f:
            f.write(content)
    return sum(len(c) for c in files)


def stack(frames):
    return np.concatenate(frames, axis=0)


# ---------------------------------------------------------------- the pictures

def background():
    return Image.fromarray(panel.render(), "RGB")


def drive_strip(back):
    """RGB strip: each frame holds the background crop under the knob, so no box shows."""
    x, y, w, h = layout.CONTROLS["drive"]
    k = layout.KNOBS["drive"]
    crop = np.asarray(back, dtype=float)[y:y + h, x:x + w] / 255.0
    base = np.concatenate([crop, np.ones((h, w, 1))], axis=-1)
    frames = [shade.over(base, knobs.render(w, h, k["cx"], k["cy"], k["r"], knobs.frame_angle(f), DRIVE_STYLE))
              for f in range(120)]
    return Image.fromarray(shade.to8(stack(frames)[..., :3]), "RGB")


def filter_strip(name):
    _, _, w, h = layout.CONTROLS[name]
    k = layout.KNOBS[name]
    frames = [knobs.render(w, h, k["cx"], k["cy"], k["r"], knobs.frame_angle(f), FILTER_STYLE, ss=4)
              for f in range(120)]
    return indexed(rgba8(stack(frames)))


def trim_strip():
    t = layout.TRIM
    frames = [knobs.render(t["size"], t["size"], t["cx"], t["cy"], t["r"], knobs.centre_out_angle(f),
                           TRIM_STYLE, ss=5) for f in range(130)]
    return indexed(rgba8(stack(frames)))


def fader_strip():
    """The cap only moves, so one palette sprite is placed at each frame's row."""
    _, _, w, h = layout.CONTROLS["distrukt"]
    sprite = indexed(rgba8(parts.fader_cap()))
    alpha = np.array(sprite.getpalette("RGBA"), dtype=np.uint8).reshape(-1, 4)[:, 3]
    clear = int(np.flatnonzero(alpha == 0)[0])
    strip = Image.new("P", (w, h * 120), clear)
    strip.putpalette(sprite.getpalette("RGBA"), "RGBA")
    left = int(layout.FADER_SLOT_X + 0.5) - sprite.width // 2
    for f in range(120):
        top = f * h + parts.fader_frame_row(f) - sprite.height // 2
        src = sprite
        if top < f * h:  # keep the (empty) shadow margin inside its own frame
            src = sprite.crop((0, f * h - top, sprite.width, sprite.height))
            top = f * h
        if top + src.height > (f + 1) * h:
            src = src.crop((0, 0, src.width, (f + 1) * h - top))
        strip.paste(src, (left, top))
    return strip


def two_state(render_on, render_off, kind):
    a = stack([render_on(), render_off()])
    if kind == "RGBA":
        return Image.fromarray(rgba8(a), "RGBA")
    return indexed(rgba8(a), 16 if kind == "P4" else 256)


def meter_strip():
    return Image.fromarray(rgba8(stack([parts.meter_frame(f) for f in range(layout.METER_FRAMES)])), "RGBA")


def build(only=None):
    """Renders the pictures (all, or the listed file names) as {file name: PIL image}."""
    want = set(layout.PICTURES) if only is None else set(only)
    out = {}
    back = None
    if want & {"Back_999x848_A.png", "BigKnob_334x405.png"}:
        back = background()
        out["Back_999x848_A.png"] = back
    makers = {
        "BigKnob_334x405.png": lambda: drive_strip(back),
        "Fader_359x616.png": fader_strip,
        "knob_bidirectional.png": trim_strip,
        "smallkb1_112x128.png": lambda: filter_strip("highpass"),
        "smallkb2_104x124.png": lambda: filter_strip("lowpass"),
        "drive_switch_182x166.png": lambda: two_state(
            lambda: parts.rocker(182, 166, True, OVERDRIVE_LAMP),
            lambda: parts.rocker(182, 166, False, OVERDRIVE_LAMP), "P"),
        "AG_Button.png": lambda: two_state(
            lambda: parts.rocker(91, 166, True, AUTOGAIN_LAMP, bezel=(70, 140)),
            lambda: parts.rocker(91, 166, False, AUTOGAIN_LAMP, bezel=(70, 140)), "RGBA"),
        "Save_60x60.png": lambda: two_state(lambda: parts.push_button("save", False),
                                            lambda: parts.push_button("save", True), "P"),
        "Delete_60x60.png": lambda: two_state(lambda: parts.push_button("delete", False),
                                              lambda: parts.push_button("delete", True), "P"),
        "LeftPreset_60x60.png": lambda: two_state(lambda: parts.push_button("left", False),
                                                  lambda: parts.push_button("left", True), "P4"),
        "RightPreset_60x60.png": lambda: two_state(lambda: parts.push_button("right", False),
                                                   lambda: parts.push_button("right", True), "P4"),
        "VU meter_single_207x29px.png": meter_strip,
    }
    for name, make in makers.items():
        if name in want:
            out[name] = make()
    return {k: v for k, v in out.items() if k in want}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(ROOT, "resources"))
    ap.add_argument("--preview", default=os.path.join(ROOT, "tools", "art", "preview"))
    ap.add_argument("--only", nargs="*", help="file names to render (default: all)")
    args = ap.parse_args()

    os.makedirs(args.out, exist_ok=True)
    pictures = build(args.only)
    for name in layout.PICTURES:
        if name not in pictures:
            continue
        size = write(encode(pictures[name], layout.PICTURES[name][3]), name, args.out)
        print(f"{size:>10}  {name}")
    if args.only is None and args.preview:
        os.makedirs(args.preview, exist_ok=True)
        preview.write_all(args.out, args.preview)


if __name__ == "__main__":
    main()
