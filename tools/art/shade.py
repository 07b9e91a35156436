"""Small software renderer: height fields lit by one fixed lamp.

Every part is drawn on a supersampled grid and box-filtered down, which is
what gives the edges their anti-aliasing. All arithmetic is plain numpy
float64 with no randomness, so the same call always gives the same pixels.
"""

import numpy as np

# Light from the upper left, as if the unit sat under a studio lamp.
LIGHT = np.array([-0.45, -0.62, 0.64])
LIGHT = LIGHT / np.linalg.norm(LIGHT)
HALF = LIGHT + np.array([0.0, 0.0, 1.0])
HALF = HALF / np.linalg.norm(HALF)
LIGHT_AZIMUTH = np.arctan2(LIGHT[0], -LIGHT[1])  # clockwise from 12 o'clock


def grid(w, h, ss):
    """Pixel-centre coordinates of a w x h picture sampled ss x ss per pixel."""
    xs = (np.arange(w * ss) + 0.5) / ss
    ys = (np.arange(h * ss) + 0.5) / ss
    return np.meshgrid(xs, ys)


def down(a, ss):
    """Box-filter a supersampled array (H*ss, W*ss[, C]) back to pixels."""
    h, w = a.shape[0] // ss, a.shape[1] // ss
    return a.reshape(h, ss, w, ss, *a.shape[2:]).mean(axis=(1, 3))


def down_rgba(a, ss):
    """Box-filter straight-alpha RGBA, averaging colour weighted by coverage."""
    pm = down(np.concatenate([a[..., :3] * a[..., 3:4], a[..., 3:4]], axis=-1), ss)
    al = pm[..., 3:4]
    return np.concatenate([np.where(al > 0, pm[..., :3] / np.maximum(al, 1e-9), 0.0), al], axis=-1)


def smooth(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def gaussian(a, sigma):
    """Separable Gaussian blur of a 2-D array (edges padded with the border)."""
    if sigma <= 0:
        return a
    rad = int(np.ceil(sigma * 3))
    k = np.exp(-0.5 * (np.arange(-rad, rad + 1) / sigma) ** 2)
    k /= k.sum()
    p = np.pad(a, rad, mode="edge")
    p = np.apply_along_axis(lambda v: np.convolve(v, k, mode="valid"), 0, p)
    return np.apply_along_axis(lambda v: np.convolve(v, k, mode="valid"), 1, p)


def normals(hf, step):
    """Unit normals of a height field sampled every `step` pixels."""
    gy, gx = np.gradient(hf, step)
    n = np.stack([-gx, -gy, np.ones_like(hf)], axis=-1)
    return n / np.linalg.norm(n, axis=-1, keepdims=True)


def light(n, albedo, ambient=0.35, diffuse=0.75, spec=0.5, power=24.0,
          spec_colour=(1.0, 1.0, 1.0)):
    """Blinn-Phong shading of normals n (..., 3) with colour albedo (..., 3)."""
    ndl = np.clip(n @ LIGHT, 0.0, 1.0)[..., None]
    ndh = np.clip(n @ HALF, 0.0, 1.0)[..., None]
    albedo = np.asarray(albedo, dtype=float)
    sc = np.asarray(spec_colour, dtype=float)
    if np.ndim(spec) > 0:
        spec = np.asarray(spec)[..., None]
    return albedo * (ambient + diffuse * ndl) + spec * sc * ndh ** power


def over(dst, src):
    """Composite straight-alpha RGBA src over straight-alpha RGBA dst."""
    sa = src[..., 3:4]
    da = dst[..., 3:4]
    oa = sa + da * (1.0 - sa)
    rgb = src[..., :3] * sa + dst[..., :3] * da * (1.0 - sa)
    rgb = np.where(oa > 1e-9, rgb / np.maximum(oa, 1e-9), 0.0)
    return np.concatenate([rgb, oa], axis=-1)


def layer(rgb, alpha):
    """Straight-alpha RGBA from colour (..., 3) or a constant and an alpha map."""
    rgb = np.broadcast_to(np.asarray(rgb, dtype=float), alpha.shape + (3,))
    return np.concatenate([rgb, alpha[..., None]], axis=-1)


def shadow(alpha, dx, dy, sigma, strength):
    """A soft black shadow of a coverage map, shifted by (dx, dy) pixels."""
    s = np.roll(np.roll(alpha, int(round(dy)), axis=0), int(round(dx)), axis=1)
    return layer((0.0, 0.0, 0.0), np.clip(gaussian(s, sigma) * strength, 0, 1))


def to8(a):
    """Float picture in 0..1 to 8-bit, rounded."""
    return np.clip(np.rint(a * 255.0), 0, 255).astype(np.uint8)


def polar(x, y, cx, cy):
    """Radius and clockwise angle from 12 o'clock about (cx, cy)."""
    dx, dy = x - cx, y - cy
    return np.hypot(dx, dy), np.arctan2(dx, -dy)


def rounded_box(x, y, cx, cy, hw, hh, rad):
    """Signed distance inside a rounded rectangle (positive inside, in pixels)."""
    qx = np.abs(x - cx) - hw + rad
    qy = np.abs(y - cy) - hh + rad
    outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0)) + np.minimum(np.maximum(qx, qy), 0) - rad
    return -outside
