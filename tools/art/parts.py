"""The fader cap, the rocker switches, the push buttons and the LED meter."""

import numpy as np
from PIL import Image, ImageDraw

import layout
import shade


def _mask(w, h, ss, draw):
    """Coverage mask at ss x resolution from a PIL drawing callback (in pixel units)."""
    im = Image.new("L", (w * ss, h * ss), 0)
    draw(ImageDraw.Draw(im), ss)
    return np.asarray(im, dtype=float) / 255.0


# ---------------------------------------------------------------- fader

FADER_CAP = (210, 86)  # cap width and height in picture pixels
FADER_TRAVEL = layout.FADER_TRAVEL


def fader_cap(ss=4):
    """The fader cap with its shadow, as an RGBA sprite with a margin for the shadow."""
    cw, ch = FADER_CAP
    m = 24
    w, h = cw + 2 * m, ch + 2 * m
    x, y = shade.grid(w, h, ss)
    cx, cy = w / 2, h / 2
    d = shade.rounded_box(x, y, cx, cy, cw / 2, ch / 2, 9)
    v = (y - cy) / (ch / 2)
    # Sloped front and back, dished grip on top: the classic long cap.
    hgt = 22 * shade.smooth(0, 14, d) - 9 * shade.smooth(0, 1, 1 - np.abs(v) * 1.15) * shade.smooth(10, 20, d)
    n = shade.normals(hgt, 1.0 / ss)
    col = shade.light(n, np.array([0.10, 0.10, 0.105]), ambient=0.5, diffuse=1.0, spec=0.35, power=20)
    ridge = (np.abs(np.sin((y - cy) * np.pi / 7.0)) < 0.35) & (np.abs(v) > 0.2) & (d > 16)
    col = col * (1 - 0.25 * ridge[..., None])
    line = (np.abs(y - cy) < 2.5) & (d > 6)
    lcol = shade.light(n, np.array([0.95, 0.93, 0.86]), ambient=0.6, diffuse=0.45, spec=0.1)
    col = np.where(line[..., None], lcol, col)
    cap = shade.down_rgba(np.concatenate([col, (d > 0).astype(float)[..., None]], axis=-1), ss)
    cov = cap[..., 3]
    out = np.zeros((h, w, 4))
    out = shade.over(out, shade.shadow(cov, 7, 11, 6, 0.55))
    out = shade.over(out, shade.shadow(cov, 1, 2, 1.5, 0.45))
    return shade.over(out, cap)


def fader_frame_row(frame, frames=120):
    """Row of the cap centre in a fader frame: frame 0 at the bottom, the last at the top."""
    top, bottom = FADER_TRAVEL
    return bottom - (bottom - top) * frame // (frames - 1)


# ---------------------------------------------------------------- rocker switches

def rocker(w, h, on, lamp, ss=4, bezel=(140, 150)):
    """A lit rocker switch in a black bezel; 'on' presses the top half in and lights it."""
    x, y = shade.grid(w, h, ss)
    cx, cy = w / 2, h / 2
    bw, bh = bezel
    db = shade.rounded_box(x, y, cx, cy, bw / 2, bh / 2, 10)
    rw, rh = bw - 26, bh - 26
    dr = shade.rounded_box(x, y, cx, cy, rw / 2, rh / 2, 6)
    u = (x - cx) / (rw / 2)
    v = (y - cy) / (rh / 2)

    # Two facets creased at the pivot: the pressed half lies flat and the other
    # half rises towards its end, catching (bottom) or losing (top) the lamp.
    proud = np.clip(v if on else -v, 0.0, None)
    rock = 6 + 16.0 * proud - 2.0 * u ** 2
    rock = rock * shade.smooth(0, 3, dr)
    bez = 8 * shade.smooth(0, 6, db) - 7 * shade.smooth(-2, 1, dr)
    hgt = np.where(dr > 0, np.maximum(rock, 1) + 1, bez)
    n = shade.normals(hgt, 1.0 / ss)

    bcol = shade.light(n, np.array([0.07, 0.07, 0.075]), ambient=0.5, diffuse=1.0, spec=0.3, power=16)
    lamp = np.array(lamp)
    if on:
        glow = 0.75 + 0.35 * np.exp(-(u ** 2 + v ** 2) * 1.2)
        base = np.clip(lamp * glow[..., None], 0, 1)
        rcol = base * (0.75 + 0.35 * np.clip(n @ shade.LIGHT, 0, 1))[..., None]
        rcol += 0.25 * np.clip(n @ shade.HALF, 0, 1)[..., None] ** 30
    else:
        rcol = shade.light(n, lamp * 0.22, ambient=0.5, diffuse=0.9, spec=0.4, power=30)
    # Printed I (on, top half) and O (off, bottom half).
    mark_i = (np.abs(x - cx) < rw * 0.035) & (np.abs(v + 0.5) < 0.2)
    ring = np.hypot((x - cx) / (rw * 0.13), (v - 0.5) / 0.2)
    mark_o = (ring < 1.0) & (ring > 0.62)
    mark = (mark_i | mark_o) & (dr > 2)
    mcol = np.array([0.98, 0.95, 0.88]) if on else np.array([0.75, 0.72, 0.66])
    rcol = np.where(mark[..., None], rcol * 0.3 + mcol * 0.7, rcol)
    col = np.where((dr > 0)[..., None], rcol, bcol)
    sw = shade.down_rgba(np.concatenate([col, (db > 0).astype(float)[..., None]], axis=-1), ss)
    out = np.zeros((h, w, 4))
    out = shade.over(out, shade.shadow(sw[..., 3], 4, 6, 4, 0.5))
    return shade.over(out, sw)


# ---------------------------------------------------------------- push buttons

def _icon(kind, w, h, ss, off):
    """Icon mask for a push button cap, drawn in picture pixels shifted by off."""
    def draw(d, s):
        def p(px, py):
            return ((px + off) * s, (py + off) * s)
        if kind == "save":  # floppy disk
            d.polygon([p(20, 19), p(36, 19), p(40, 23), p(40, 41), p(20, 41)], fill=255)
            d.rectangle([p(24, 19), p(35, 26)], fill=0)
            d.rectangle([p(31, 20), p(33, 25)], fill=255)
            d.rectangle([p(23, 31), p(37, 41)], fill=0)
            d.rectangle([p(25, 34), p(35, 35)], fill=255)
            d.rectangle([p(25, 37), p(35, 38)], fill=255)
        elif kind == "delete":  # waste bin
            d.rectangle([p(20, 20), p(40, 23)], fill=255)
            d.rectangle([p(27, 17), p(33, 20)], fill=255)
            d.polygon([p(22, 25), p(38, 25), p(36, 42), p(24, 42)], fill=255)
            for bx in (26.5, 29.5, 32.5):
                d.rectangle([p(bx, 28), p(bx + 1, 39)], fill=0)
        elif kind == "left":
            d.polygon([p(21, 30), p(36, 20), p(36, 40)], fill=255)
        elif kind == "right":
            d.polygon([p(39, 30), p(24, 20), p(24, 40)], fill=255)
    return _mask(w, h, ss, draw)


def push_button(kind, down, ss=4):
    """One 60 x 60 push-button frame: a grey square cap, raised or held down."""
    s = layout.BUTTON_FRAME
    m = layout.BUTTON_MARGIN
    x, y = shade.grid(s, s, ss)
    c = s / 2
    half = c - m
    d = shade.rounded_box(x, y, c, c, half, half, 5)
    lift = 3.0 if down else 8.0
    hgt = lift * shade.smooth(0, 5, d)
    n = shade.normals(hgt, 1.0 / ss)
    tone = 0.50 if down else 0.58
    col = shade.light(n, np.array([tone, tone * 0.98, tone * 0.93]), ambient=0.55, diffuse=0.55,
                      spec=0.12, power=12)
    icon = _icon(kind, s, s, ss, 1 if down else 0) * (d > 4)
    ink = np.array([0.13, 0.13, 0.14])
    col = col * (1 - icon[..., None]) + ink * icon[..., None]
    cap = shade.down_rgba(np.concatenate([col, (d > 0).astype(float)[..., None]], axis=-1), ss)
    out = np.zeros((s, s, 4))
    sd = 1.0 if down else 2.5
    out = shade.over(out, shade.shadow(cap[..., 3], sd, sd * 1.4, sd, 0.7))
    return shade.over(out, cap)


# ---------------------------------------------------------------- meter

METER_SEGMENTS = 18
METER_PITCH = 7
METER_X0 = (128 - METER_SEGMENTS * METER_PITCH + 1) // 2


def bar_segments(level, frames=layout.METER_FRAMES):
    """How many segments the bar lights for a linear level, as the meter picks its frame."""
    frame = min(int(level * frames), frames - 1)
    return frame * METER_SEGMENTS / (frames - 1)


def meter_frame(frame, frames=layout.METER_FRAMES):
    """One LED bar frame (128 x 29): `frame` of frames-1 steps lit, rows 9-19 only.

    The leading segment fades in over its share of frames, so every frame differs.
    """
    w, h = 128, 29
    r0, r1 = layout.METER_ROWS
    out = np.zeros((h, w, 4))
    level = frame * METER_SEGMENTS / (frames - 1)
    for i in range(METER_SEGMENTS):
        if i >= 15:
            lit_col, dark_col = (1.0, 0.22, 0.12), (0.22, 0.05, 0.04)
        elif i >= 12:
            lit_col, dark_col = (1.0, 0.78, 0.15), (0.22, 0.17, 0.04)
        else:
            lit_col, dark_col = (0.35, 1.0, 0.3), (0.06, 0.2, 0.06)
        on = float(np.clip(level - i, 0.0, 1.0))
        col = np.array(dark_col) * (1 - on) + np.array(lit_col) * on
        x0 = METER_X0 + i * METER_PITCH
        seg = np.zeros((r1 - r0 + 1, METER_PITCH - 1, 3)) + col
        # A brighter core makes each segment read as a lens.
        seg[2:-2] = np.minimum(seg[2:-2] * 1.12 + 0.04 * on, 1.0)
        out[r0:r1 + 1, x0:x0 + METER_PITCH - 1, :3] = seg
        out[r0:r1 + 1, x0:x0 + METER_PITCH - 1, 3] = 1.0
    return out
