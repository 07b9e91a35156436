"""Rotary knobs: a fluted plastic body, an optional spun-metal cap and a pointer.

The body is a height field lit by the fixed lamp of shade.py; only the flutes
and the pointer turn with the knob, so the highlights stay put as on a real
knob under a real lamp.
"""

from dataclasses import dataclass

import numpy as np

import shade

SWEEP = np.radians(150.0)  # pointer travel either side of 12 o'clock: 300 degrees in all


@dataclass(frozen=True)
class KnobStyle:
    body: tuple = (0.085, 0.085, 0.09)
    flutes: int = 32
    flute_depth: float = 0.05  # in units of the radius
    top: float = 0.80  # radius of the flat top, fraction of the radius
    cap: float = 0.0  # radius of the spun-metal insert (0: none)
    cap_colour: tuple = (0.68, 0.67, 0.64)
    pointer: tuple = (0.96, 0.94, 0.86)
    pointer_from: float = 0.35
    pointer_width: float = 0.07
    height: float = 0.30  # skirt height in units of the radius
    ring: tuple = None  # colour of a lit arc from 12 o'clock (centre-detented knobs)
    shadow: float = 0.55


def frame_angle(frame, frames=120):
    """Pointer angle of a plain knob frame: frame 0 at the minimum, the last at the maximum."""
    return -SWEEP + 2.0 * SWEEP * frame / (frames - 1)


def centre_out_angle(frame):
    """Pointer angle of a centre-detented knob frame.

    Frame 0 is the centre, frames 1-64 run from the centre down to the
    minimum and 65-128 from the centre up to the maximum; 129 repeats the
    maximum (the drawing code never shows it).
    """
    frame = min(frame, 128)
    if frame == 0:
        return 0.0
    if frame <= 64:
        return -SWEEP * frame / 64.0
    return SWEEP * (frame - 64) / 64.0


def render(w, h, cx, cy, radius, angle, style, ss=3):
    """One knob frame as straight-alpha RGBA floats (h, w, 4), shadow included."""
    x, y = shade.grid(w, h, ss)
    r, th = shade.polar(x, y, cx, cy)
    rn = r / radius
    rel = th - angle
    R = radius

    # Height profile: rounded skirt, gently domed top, recessed metal insert.
    t = np.clip((rn - style.top) / (1.0 - style.top), 0.0, 1.0)
    hgt = style.height * R * np.cos(t * np.pi / 2) ** 0.6
    groove = (0.5 + 0.5 * np.cos(style.flutes * rel)) ** 3
    hgt -= style.flute_depth * R * groove * shade.smooth(style.top, style.top + 0.06, rn)
    dome = 0.04 * R * (1.0 - np.clip(rn / style.top, 0, 1) ** 2)
    hgt += dome
    hgt -= 0.015 * R * shade.smooth(style.top - 0.05, style.top, rn) * (rn < style.top)
    if style.cap > 0:
        hgt -= 0.02 * R * (1.0 - shade.smooth(style.cap - 0.01, style.cap + 0.01, rn))
    n = shade.normals(hgt, 1.0 / ss)

    albedo = np.broadcast_to(np.array(style.body, dtype=float), rn.shape + (3,)).copy()
    spec = np.full(rn.shape, 0.28)
    power = 18.0
    col = shade.light(n, albedo, ambient=0.45, diffuse=0.9, spec=spec, power=power)

    if style.cap > 0:
        # Spun aluminium: bright streaks where the turning marks face the lamp.
        aniso = np.abs(np.cos(th - shade.LIGHT_AZIMUTH)) ** 6
        metal = np.array(style.cap_colour) * (0.62 + 0.5 * aniso[..., None])
        metal += 0.08 * (n @ shade.LIGHT)[..., None]
        inside = (1.0 - shade.smooth(style.cap - 0.008, style.cap + 0.008, rn))[..., None]
        col = col * (1 - inside) + metal * inside

    # Painted pointer line.
    ux, uy = np.sin(angle), -np.cos(angle)
    dx, dy = x - cx, y - cy
    along = (dx * ux + dy * uy) / R
    perp = np.abs(dx * uy - dy * ux) / R
    pmask = ((along > style.pointer_from) & (along < 0.97) & (perp < style.pointer_width / 2)).astype(float)
    pcol = shade.light(n, np.array(style.pointer), ambient=0.55, diffuse=0.55, spec=0.15, power=10.0)
    col = col * (1 - pmask[..., None]) + pcol * pmask[..., None]

    cover = (rn <= 1.0).astype(float)
    body = shade.down_rgba(np.concatenate([col, cover[..., None]], axis=-1), ss)

    out = np.zeros((h, w, 4))
    if style.ring is not None:
        out = shade.over(out, _ring(w, h, cx, cy, radius, angle, style.ring, ss))
    cov = body[..., 3]
    out = shade.over(out, shade.shadow(cov, 0.06 * R, 0.09 * R, 0.07 * R, style.shadow))
    out = shade.over(out, shade.shadow(cov, 0.0, 0.02 * R, 0.025 * R, 0.5))
    return shade.over(out, body)


def _ring(w, h, cx, cy, radius, angle, colour, ss):
    """Track around a centre-detented knob, lit from 12 o'clock to the pointer."""
    x, y = shade.grid(w, h, ss)
    r, th = shade.polar(x, y, cx, cy)
    rn = r / radius
    band = ((rn > 1.12) & (rn < 1.30) & (np.abs(th) <= SWEEP + 0.03)).astype(float)
    lo, hi = min(0.0, angle), max(0.0, angle)
    lit = band * ((th >= lo - 0.04) & (th <= hi + 0.04))
    track = shade.layer((0.03, 0.03, 0.03), band * 0.75)
    glow = shade.layer(colour, lit)
    return shade.down_rgba(shade.over(track, glow), ss)
