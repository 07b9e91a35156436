"""The 999 x 848 front panel: plates, wells, screws and the screen printing.

The panel is one height field and one colour map, lit by the same lamp as the
knobs, so every plate, well and bevel casts its light the same way as the
parts that sit on it. Printing is laid over the lit surface afterwards.
"""

import numpy as np
from PIL import Image, ImageChops, ImageDraw, ImageFont

import layout
import parts
import shade

FONT_DIR = "/usr/share/fonts/truetype/clear-sans/"
BOLD = FONT_DIR + "ClearSans-Bold.ttf"
MEDIUM = FONT_DIR + "ClearSans-Medium.ttf"

SS = 2
BAND = 114  # the dark display strip across the top

BEIGE = np.array([0.745, 0.725, 0.675])
BAND_GREY = np.array([0.155, 0.155, 0.165])
PLATE = np.array([0.13, 0.13, 0.14])
INK_DARK = np.array([0.14, 0.13, 0.12])
INK_LIGHT = np.array([0.91, 0.89, 0.83])
ACCENT = np.array([0.80, 0.24, 0.09])


def design_centre(name):
    """Design-space centre of a knob from its strip geometry."""
    k = layout.KNOBS[name]
    x, y, _, _ = layout.CONTROLS[name]
    return x + k["cx"], y + k["cy"]


def trim_centre(name):
    x, y, w, h = layout.CONTROLS[name]
    return x + w / 2, y + h / 2


class Printer:
    """Screen printing: one coverage mask per ink, drawn at the supersampled size."""

    def __init__(self, w, h):
        self.size = (w * SS, h * SS)
        self.layers = {}
        self.fonts = {}

    def draw(self, ink):
        key = tuple(ink)
        if key not in self.layers:
            self.layers[key] = Image.new("L", self.size, 0)
        return ImageDraw.Draw(self.layers[key])

    def font(self, path, size):
        key = (path, size)
        if key not in self.fonts:
            self.fonts[key] = ImageFont.truetype(path, int(round(size * SS)))
        return self.fonts[key]

    def text(self, ink, cx, cy, s, size, path=BOLD, tracking=0.06, squeeze=1.0):
        """Text centred on (cx, cy): horizontally on its advance, vertically on its capitals.

        squeeze < 1 narrows the letters, as condensed press type does.
        """
        f = self.font(path, size)
        gap = tracking * size * SS
        widths = [f.getlength(c) for c in s]
        total = sum(widths) + gap * (len(s) - 1)
        cap = -f.getbbox("H", anchor="ls")[1]
        pad = int(size * SS)
        tmp = Image.new("L", (int(np.ceil(total)) + 2 * pad, 3 * pad), 0)
        d = ImageDraw.Draw(tmp)
        x = pad
        for c, wdt in zip(s, widths):
            d.text((x, 2 * pad), c, font=f, fill=255, anchor="ls")
            x += wdt + gap
        if squeeze != 1.0:
            tmp = tmp.resize((int(round(tmp.width * squeeze)), tmp.height), Image.LANCZOS)
        left = int(round(cx * SS - tmp.width / 2))
        top = int(round(cy * SS + cap / 2 - 2 * pad))
        layer = self.draw(ink) and self.layers[tuple(ink)]
        region = layer.crop((left, top, left + tmp.width, top + tmp.height))
        layer.paste(ImageChops.lighter(region, tmp), (left, top))

    def line(self, ink, x0, y0, x1, y1, width):
        self.draw(ink).line([(x0 * SS, y0 * SS), (x1 * SS, y1 * SS)], fill=255, width=max(1, int(round(width * SS))))

    def dot(self, ink, cx, cy, r):
        self.draw(ink).ellipse([(cx - r) * SS, (cy - r) * SS, (cx + r) * SS, (cy + r) * SS], fill=255)

    def rect(self, ink, x, y, w, h, width):
        self.draw(ink).rectangle([x * SS, y * SS, (x + w) * SS, (y + h) * SS], outline=255,
                                 width=max(1, int(round(width * SS))))

    def apply(self, col):
        for ink, im in self.layers.items():
            m = np.asarray(im, dtype=float)[..., None] / 255.0
            col = col * (1 - m) + np.array(ink) * m
        return col


class Surface:
    """Height field and colour map of the panel at the supersampled size."""

    def __init__(self, w, h):
        self.x, self.y = shade.grid(w, h, SS)
        self.h = np.zeros(self.x.shape)
        self.col = np.broadcast_to(BEIGE, self.x.shape + (3,)).copy()
        self.spec = np.full(self.x.shape, 0.04)

    def box(self, rect, rad, height, colour=None, bevel=2.0, spec=None):
        """A raised (height > 0) plate or a sunk (height < 0) well over rect."""
        x, y, w, h = rect
        d = shade.rounded_box(self.x, self.y, x + w / 2, y + h / 2, w / 2, h / 2, rad)
        self._add(d, height, colour, bevel, spec)

    def disc(self, cx, cy, r, height, colour=None, bevel=2.0, spec=None):
        d = r - np.hypot(self.x - cx, self.y - cy)
        self._add(d, height, colour, bevel, spec)

    def _add(self, d, height, colour, bevel, spec):
        inside = d > 0
        self.h = self.h + height * shade.smooth(0, bevel, d)
        if colour is not None:
            self.col[inside] = colour
        if spec is not None:
            self.spec[inside] = spec

    def lit(self):
        n = shade.normals(self.h, 1.0 / SS)
        ndl = np.clip(n @ shade.LIGHT, 0, 1)[..., None]
        ndh = np.clip(n @ shade.HALF, 0, 1)[..., None]
        flat = shade.LIGHT[2]
        return self.col * (0.5 + 0.5 * ndl / flat) + self.spec[..., None] * ndh ** 20


def _scale(pr, cx, cy, r0, r1, ink, count=11, width=2.0, numbers=None, num_r=0, num_size=16,
           num_ink=None):
    """Tick marks over the knobs' 300-degree sweep, with optional numerals."""
    for i in range(count):
        a = np.radians(-150 + 300 * i / (count - 1))
        ux, uy = np.sin(a), -np.cos(a)
        major = numbers is None or i % 2 == 0
        inner = r0 if major else r0 + (r1 - r0) * 0.4
        pr.line(ink, cx + ux * inner, cy + uy * inner, cx + ux * r1, cy + uy * r1, width)
        if numbers is not None and i % 2 == 0:
            pr.text(num_ink, cx + ux * num_r, cy + uy * num_r, numbers[i // 2], num_size, MEDIUM, 0)


def _screw(s, cx, cy):
    r = np.hypot(s.x - cx, s.y - cy)
    inside = r < 6.5
    s.h = s.h + np.where(inside, 2.5 * np.sqrt(np.clip(1 - (r / 6.5) ** 2, 0, 1)), 0)
    slot = inside & ((np.abs(s.x - cx) < 0.9) | (np.abs(s.y - cy) < 0.9)) & (r < 5)
    s.h = s.h - 1.5 * slot
    s.col[inside] = (0.58, 0.57, 0.55)
    s.spec[inside] = 0.5


def render():
    """The background as 8-bit RGB (848, 999, 3)."""
    W, H = layout.DESIGN_W, layout.DESIGN_H
    s = Surface(W, H)
    pr = Printer(W, H)
    C = layout.CONTROLS

    # Panel body: beige with a faint top-to-bottom falloff, the dark strip
    # across the top set a little lower, and a rolled outer edge.
    s.col *= (1.02 - 0.04 * s.y / H)[..., None]
    band = s.y < BAND
    s.col[band] = BAND_GREY
    s.h = s.h - 1.5 * (1 - shade.smooth(BAND - 1.5, BAND + 1.5, s.y))
    s.box((0, 0, W, H), 0, 3.0, bevel=4.0)
    for cx, cy in ((12, 126), (W - 12, 126), (12, H - 12), (W - 12, H - 12)):
        _screw(s, cx, cy)

    # Top strip: trim knobs, preset window, preset buttons, meters.
    for name, label in (("intrim", "INPUT"), ("outtrim", "OUTPUT"), ("drymix", "MIX")):
        cx, cy = trim_centre(name)
        s.disc(cx, cy, 27.5, -1.5, (0.10, 0.10, 0.11), bevel=1.5)
        for a in (-150, 0, 150):
            t = np.radians(a)
            pr.dot(INK_LIGHT, cx + 31 * np.sin(t), cy - 31 * np.cos(t), 1.6)
        pr.text(INK_LIGHT, cx, 94, label, 19, squeeze=0.74)
    x, y, w, h = C["presetbox"]
    s.box((x - 7, y - 7, w + 14, h + 14), 7, 2.5, (0.08, 0.08, 0.085), bevel=2.0, spec=0.15)
    s.box((x, y, w, h), 3, -2.0, (0.035, 0.06, 0.075), bevel=1.5, spec=0.25)
    pr.text(INK_LIGHT, x + w / 2, 17, "PRESET", 13)
    for name in ("previous", "next", "save", "delete"):
        bx, by, bw, bh = layout.button_cap_rect(name)
        s.box((bx - 2.5, by - 2.5, bw + 5, bh + 5), 5, -2.5, (0.05, 0.05, 0.055), bevel=1.5)
    ml, mr = layout.meter_bar_rows("meterleft"), layout.meter_bar_rows("meterright")
    mx = C["meterleft"][0]
    s.box((mx - 6, ml[0] - 5, 128 + 12, mr[1] - ml[0] + 11), 4, -2.0, (0.025, 0.025, 0.028),
          bevel=1.5, spec=0.2)
    pr.text(INK_LIGHT, mx + 145, (ml[0] + ml[1] + 1) / 2, "L", 13)
    pr.text(INK_LIGHT, mx + 145, (mr[0] + mr[1] + 1) / 2, "R", 13)
    # Scale marks where the bar reaches a level in dB (the bar is linear in amplitude).
    for db, mark in ((None, "-\u221e"), (-12, "-12"), (-6, "-6"), (-3, "-3"), (0, "0")):
        seg = 0.0 if db is None else parts.bar_segments(10 ** (db / 20.0))
        pr.text(INK_LIGHT, mx + parts.METER_X0 + parts.METER_PITCH * seg - 0.5, mr[1] + 15, mark, 11, MEDIUM, 0)

    # Distrukt fader: a plate with the slot down its middle and a 0-10 scale.
    x, y, w, h = C["distrukt"]
    s.box((x, y, w, h), 10, 2.0, BEIGE * 0.93, bevel=2.5)
    sx = x + layout.FADER_SLOT_X
    top, bottom = layout.FADER_TRAVEL
    s.box((sx - 6, y + top - 22, 12, bottom - top + 44), 6, -7.0, (0.03, 0.03, 0.03), bevel=3.0)
    for k in range(11):
        ry = y + bottom - (bottom - top) * k / 10
        ln = 26 if k % 5 == 0 else 16
        for side in (-1, 1):
            pr.line(INK_DARK, sx + side * 114, ry, sx + side * (114 + ln), ry, 2.2 if k % 5 == 0 else 1.6)
        pr.text(INK_DARK, sx - 160, ry, str(k), 17, MEDIUM, 0)
    pr.text(INK_DARK, sx, 163, "DISTRUKT", 34)
    pr.line(ACCENT, sx - 96, 187, sx + 96, 187, 3)

    # Drive knob: dark dial plate, light ticks and dark numerals around it.
    cx, cy = design_centre("drive")
    s.disc(cx, cy, 137, 1.5, PLATE, bevel=2.0, spec=0.1)
    _scale(pr, cx, cy, 119, 133, INK_LIGHT, count=21, width=2.4, numbers=[str(i) for i in range(11)],
           num_r=152, num_size=19, num_ink=INK_DARK)
    pr.text(INK_DARK, cx, C["drive"][1] + 372, "DRIVE", 40)

    # Filter knobs.
    for name, label, ly in (("highpass", "HIGH PASS", 194), ("lowpass", "LOW PASS", 194)):
        k = layout.KNOBS[name]
        cx, cy = design_centre(name)
        r = k["r"]
        s.disc(cx, cy, r + 14, 1.2, PLATE, bevel=1.5, spec=0.1)
        _scale(pr, cx, cy, r + 5, r + 11, INK_LIGHT, width=1.8)
        pr.text(INK_DARK, cx, ly, label, 19)

    # Switch plates.
    x, y, w, h = C["overdrive"]
    s.box((x, y, w, h), 10, 1.5, PLATE * 1.2, bevel=2.0, spec=0.1)
    pr.text(INK_DARK, x + w / 2, y - 20, "OVERDRIVE", 26)
    x, y, w, h = C["autogain"]
    s.box((x, y, w, h), 6, 1.2, PLATE * 1.2, bevel=1.5, spec=0.1)
    pr.text(INK_DARK, x + w / 2, y - 42, "AUTO", 19)
    pr.text(INK_DARK, x + w / 2, y - 18, "GAIN", 19)

    # Maker and product name, bottom right.
    bx = 912
    pr.text(INK_DARK, bx, 724, "Morvane", 22, MEDIUM, 0.02)
    pr.text(ACCENT, bx, 772, "KT9W", 58, BOLD, 0.04)
    pr.line(INK_DARK, bx - 66, 803, bx + 66, 803, 1.5)
    pr.text(INK_DARK, bx, 817, "12-BIT CRUNCH", 12, MEDIUM, 0.12)

    col = pr.apply(s.lit())
    return shade.to8(shade.down(col, SS))
