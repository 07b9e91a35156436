"""Checks of the committed pictures against what the editor's drawing code expects.

Run from the repository root:  /usr/bin/python3 -m unittest discover -s tools/art/tests
"""

import math
import os
import re
import struct
import sys
import unittest
import zlib

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import generate  # noqa: E402
import icon  # noqa: E402
import layout  # noqa: E402

RES = os.path.join(generate.ROOT, "resources")

PNG_COLOUR_TYPES = {"RGB": (2, 8), "RGBA": (6, 8), "P": (3, 8), "P4": (3, 4)}


def chunks(path):
    """The PNG's chunks as (type, data) in file order."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    out, pos = [], 8
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        out.append((kind.decode("ascii"), data[pos + 8:pos + 8 + n]))
        pos += 12 + n
    return out


def paths(name):
    """The committed file of a picture, or its file per frame."""
    return [os.path.join(RES, f) for f in layout.written_files(name)]


def frames(name):
    w, h, count, _ = layout.PICTURES[name]
    im = np.concatenate([np.asarray(Image.open(p).convert("RGBA")) for p in paths(name)], axis=0)
    return im.reshape(count, h // count, w, 4)


def pointer_angle(frame, cx, cy, is_pointer, r0, r1):
    """Clockwise angle from 12 o'clock (degrees) of the pointer pixels between radii r0 and r1."""
    ys, xs = np.nonzero(is_pointer(frame.astype(int)))
    r = np.hypot(xs - cx, ys - cy)
    keep = (r > r0) & (r < r1)
    assert keep.sum() > 5, "no pointer found"
    return math.degrees(math.atan2((xs[keep] - cx).mean(), -(ys[keep] - cy).mean()))


def orange(p):
    return (p[..., 0] > 200) & (p[..., 2] < 90) & (p[..., 1] < 140) & (p[..., 3] > 200)


def cream(p):
    return (p[..., 0] > 190) & (p[..., 1] > 185) & (p[..., 2] > 160) & (p[..., 3] > 200)


class FileFormatTest(unittest.TestCase):
    def test_every_picture_has_its_size_colour_type_and_maximum_compression(self):
        for name, (w, h, count, kind) in layout.PICTURES.items():
            self.assertEqual(h % count, 0, name)
            split = name in layout.FRAME_STRIPS
            for path in paths(name):
                with self.subTest(os.path.basename(path)):
                    ch = chunks(path)
                    width, height, depth, ctype = struct.unpack(">IIBB", ch[0][1][:10])
                    self.assertEqual((width, height), (w, h // count if split else h))
                    self.assertEqual((ctype, depth), PNG_COLOUR_TYPES[kind])
                    idat = next(d for k, d in ch if k == "IDAT")
                    self.assertEqual(idat[1] >> 6, 3, "zlib stream not at its highest level")
                    kinds = [k for k, _ in ch]
                    self.assertEqual([k for k in kinds if k not in ("IHDR", "PLTE", "tRNS", "IDAT", "IEND")], [],
                                     "text or time chunks make the bytes depend on the run")

    def test_strips_are_written_a_file_per_frame_and_nothing_else(self):
        # A stale whole strip or a frame left from a longer strip would be embedded all the same.
        expected = {f for name in layout.FRAME_STRIPS for f in layout.written_files(name)}
        found = {f"{layout.FRAMES_DIR}/{f}" for f in os.listdir(os.path.join(RES, layout.FRAMES_DIR))}
        self.assertEqual(found, expected)
        for name in layout.FRAME_STRIPS:
            self.assertFalse(os.path.exists(os.path.join(RES, name)), name)

    def test_frame_size_in_the_file_name_matches_the_frames(self):
        # The meter's name says 207 x 29 although its frames are 128 x 29; every other
        # "WxH" in a name is the frame size (the whole picture for the background).
        for name, (w, h, count, _) in layout.PICTURES.items():
            m = re.search(r"(\d+)x(\d+)", name)
            if m and not name.startswith("VU meter"):
                with self.subTest(name):
                    self.assertEqual((w, h // count), (int(m.group(1)), int(m.group(2))))

    def test_see_through_pictures_carry_alpha_and_opaque_ones_do_not(self):
        # Strips drawn over the background need transparency; the opaque drive strip must not
        # pay for an alpha channel it does not use.
        see_through = {"knob_bidirectional.png", "smallkb1_112x128.png", "smallkb2_104x124.png",
                       "Fader_359x616.png", "drive_switch_182x166.png", "Save_60x60.png",
                       "Delete_60x60.png", "LeftPreset_60x60.png", "RightPreset_60x60.png"}
        for name in see_through:
            with self.subTest(name):
                for path in paths(name):
                    self.assertIn("tRNS", [k for k, _ in chunks(path)], path)
                self.assertEqual(frames(name)[:, 0, 0, 3].max(), 0, "corner not transparent")
        for name in ("Back_999x848_A.png", "BigKnob_334x405.png"):
            for path in paths(name):
                self.assertNotIn("tRNS", [k for k, _ in chunks(path)], path)


class FrameSemanticsTest(unittest.TestCase):
    def test_knob_pointers_sweep_from_minimum_to_maximum(self):
        k = layout.KNOBS
        t = layout.TRIM
        cases = [  # picture, centre, pointer test, radii, frame, expected angle in degrees
            ("BigKnob_334x405.png", k["drive"], orange, (40, 100), [(0, -150), (60, 1.26), (119, 150)]),
            ("smallkb1_112x128.png", k["highpass"], cream, (18, 34), [(0, -150), (30, -74.4), (119, 150)]),
            ("smallkb2_104x124.png", k["lowpass"], cream, (16, 31), [(0, -150), (90, 76.9), (119, 150)]),
            # centre-detented: 0 centre, 1-64 down to the minimum, 65-128 up to the maximum
            ("knob_bidirectional.png", t, cream, (7, 20), [(0, 0), (32, -75), (64, -150), (65, 2.3),
                                                          (96, 75), (128, 150)]),
        ]
        for name, geo, test, (r0, r1), expect in cases:
            fr = frames(name)
            for frame, angle in expect:
                with self.subTest(name=name, frame=frame):
                    got = pointer_angle(fr[frame], geo["cx"] - 0.5, geo["cy"] - 0.5, test, r0, r1)
                    self.assertAlmostEqual(got, angle, delta=4.0)

    def test_fader_cap_travels_from_bottom_to_top(self):
        fr = frames("Fader_359x616.png")
        x = int(layout.FADER_SLOT_X)
        rows = []
        for f in range(120):
            line = np.nonzero(cream(fr[f][:, x - 60:x + 60].astype(int)).all(axis=1))[0]
            self.assertGreater(len(line), 0, f"no index line in frame {f}")
            rows.append(line.mean())
        top, bottom = layout.FADER_TRAVEL
        self.assertAlmostEqual(rows[0], bottom, delta=2)
        self.assertAlmostEqual(rows[119], top, delta=2)
        self.assertTrue(all(a > b for a, b in zip(rows, rows[1:])), "cap does not rise with every frame")

    def test_opaque_drive_strip_carries_the_background_under_it(self):
        # Away from the knob (the label below it) every frame must equal the background exactly.
        back = np.asarray(Image.open(os.path.join(RES, "Back_999x848_A.png")).convert("RGBA"))
        x, y, w, h = layout.CONTROLS["drive"]
        crop = back[y:y + h, x:x + w]
        fr = frames("BigKnob_334x405.png")
        below = layout.KNOBS["drive"]["cy"] + 170
        for f in (0, 59, 119):
            with self.subTest(frame=f):
                np.testing.assert_array_equal(fr[f][below:], crop[below:])
                np.testing.assert_array_equal(fr[f][:, :4], crop[:, :4])

    def test_two_state_pictures_have_on_or_up_on_top(self):
        for name in ("drive_switch_182x166.png", "AG_Button.png", "Save_60x60.png", "Delete_60x60.png",
                     "LeftPreset_60x60.png", "RightPreset_60x60.png"):
            with self.subTest(name):
                top, bottom = frames(name).astype(float)
                lum = [(f[..., :3].mean(axis=-1) * f[..., 3] / 255).sum() for f in (top, bottom)]
                self.assertGreater(lum[0], lum[1] * 1.05, "top frame is not the lit/raised one")

    def test_meter_frames_grow_and_stay_inside_their_rows(self):
        fr = frames("VU meter_single_207x29px.png")
        r0, r1 = layout.METER_ROWS
        self.assertEqual(fr[:, :r0, :, 3].max(), 0)
        self.assertEqual(fr[:, r1 + 1:, :, 3].max(), 0)
        glow = fr[..., :3].astype(float).sum(axis=(1, 2, 3))
        self.assertTrue(all(a < b for a, b in zip(glow, glow[1:])), "a frame is not brighter than the last")
        bright = fr[..., :3].max(axis=-1) > 200
        self.assertEqual(bright[0].sum(), 0, "frame 0 must show no lit segment")

    def test_preset_window_is_dark_for_light_text(self):
        back = np.asarray(Image.open(os.path.join(RES, "Back_999x848_A.png")).convert("L"), dtype=float)
        x, y, w, h = layout.CONTROLS["presetbox"]
        self.assertLess(back[y + 4:y + h - 4, x + 4:x + w - 4].max(), 60)


class ReproducibilityTest(unittest.TestCase):
    def test_small_pictures_render_to_the_committed_bytes(self):
        names = ["LeftPreset_60x60.png", "Save_60x60.png", "VU meter_single_207x29px.png"]
        first = generate.build(names)
        second = generate.build(names)
        for name in names:
            with self.subTest(name):
                kind = layout.PICTURES[name][3]
                data = generate.encode(first[name], kind)
                self.assertEqual(data, generate.encode(second[name], kind))
                written = generate.split(data, name) if name in layout.FRAME_STRIPS else [data]
                self.assertEqual(len(written), len(paths(name)))
                for content, path in zip(written, paths(name)):
                    with open(path, "rb") as f:
                        self.assertEqual(content, f.read(), f"{path} is stale: run tools/art/generate.py")
                    zlib.decompress(b"".join(d for k, d in chunks(path) if k == "IDAT"))

    def test_application_icons_render_to_the_committed_bytes(self):
        for size in icon.SIZES:
            with self.subTest(size=size):
                path = icon.path_for(icon.ICON_DIR, size)
                with open(path, "rb") as f:
                    self.assertEqual(icon.encode(size), f.read(), "committed icon is stale: run tools/art/icon.py")
                self.assertEqual(Image.open(path).size, (size, size))


class IconTest(unittest.TestCase):
    def test_icon_is_clear_at_its_corners_and_opaque_under_the_knob(self):
        # A square of panel colour would show as a box on a dark desktop; the knob must not
        # let the desktop show through.
        for size in icon.SIZES:
            with self.subTest(size=size):
                a = icon.render(size)[..., 3]
                self.assertEqual(a[0, 0], 0.0)
                self.assertEqual(a[-1, -1], 0.0)
                self.assertGreater(a[int(size * 0.62), size // 2], 0.999)


if __name__ == "__main__":
    unittest.main()
