"""Design-space geometry and the list of pictures the plug-in embeds.

Everything here is in the 999 x 848 design space of the editor. The
background draws a plate under each control at exactly these rectangles,
and the film strips are sized to match, so the two must come from one place.
"""

DESIGN_W, DESIGN_H = 999, 848

# Control rectangles (x, y, w, h), as the editor places them.
CONTROLS = {
    "drive": (494, 356, 334, 405),
    "distrukt": (22, 196, 359, 616),
    "intrim": (33, 22, 55, 55),
    "outtrim": (101, 22, 55, 55),
    "drymix": (170, 22, 55, 55),
    "lowpass": (554, 216, 104, 124),
    "highpass": (424, 208, 112, 128),
    "overdrive": (712, 174, 182, 166),
    "autogain": (850, 603, 45, 83),
    "presetbox": (319, 35, 230, 55),
    "previous": (568, 32, 45, 90),
    "next": (601, 32, 45, 90),
    "save": (655, 31, 45, 90),
    "delete": (696, 31, 45, 90),
    "meterleft": (756, 31, 128, 29),
    "meterright": (756, 48, 128, 29),
    "version": (894, 5, 100, 30),
}

# Each meter frame is transparent outside these rows (inclusive), so the two
# overlapping meter rectangles show as two separate bars.
METER_ROWS = (9, 19)
METER_FRAMES = 38

# Push-button pictures are 60 x 60 frames drawn into the top 45 x 45 of the
# button; the visible cap keeps this margin (in picture pixels) clear so that
# neighbouring buttons, whose rectangles overlap, never cover each other.
BUTTON_FRAME = 60
BUTTON_MARGIN = 10


def meter_bar_rows(name):
    """Design-space rows (first, last) where a meter's bar shows."""
    _, y, _, _ = CONTROLS[name]
    return y + METER_ROWS[0], y + METER_ROWS[1]


def button_cap_rect(name):
    """Design-space rectangle (x, y, w, h) of a push button's visible cap."""
    x, y, w, _ = CONTROLS[name]
    scale = w / BUTTON_FRAME
    m = BUTTON_MARGIN * scale
    return (x + m, y + m, w - 2 * m, w - 2 * m)


# Every embedded picture: file name -> (width, height, frames, colour type).
# Colour types: "RGB", "RGBA", "P" (indexed, 8 bit) and "P4" (indexed, 4 bit).
PICTURES = {
    "Back_999x848_A.png": (999, 848, 1, "RGB"),
    "BigKnob_334x405.png": (334, 48600, 120, "RGB"),
    "Fader_359x616.png": (359, 73920, 120, "P"),
    "knob_bidirectional.png": (64, 8320, 130, "P"),
    "smallkb1_112x128.png": (112, 15360, 120, "P"),
    "smallkb2_104x124.png": (104, 14880, 120, "P"),
    "drive_switch_182x166.png": (182, 332, 2, "P"),
    "AG_Button.png": (91, 332, 2, "RGBA"),
    "Save_60x60.png": (60, 120, 2, "P"),
    "Delete_60x60.png": (60, 120, 2, "P"),
    "LeftPreset_60x60.png": (60, 120, 2, "P4"),
    "RightPreset_60x60.png": (60, 120, 2, "P4"),
    "VU meter_single_207x29px.png": (128, 1102, 38, "RGBA"),
}

# The film strips the editor draws a frame at a time. Each of their frames is embedded as a file
# of its own in FRAMES_DIR (the strip's palette kept), so a window decodes only the frames it
# shows; the whole strip is never written.
FRAMES_DIR = "frames"
FRAME_STRIPS = ("BigKnob_334x405.png", "Fader_359x616.png", "knob_bidirectional.png",
                "smallkb1_112x128.png", "smallkb2_104x124.png", "VU meter_single_207x29px.png")


def frame_file(name, index):
    """File name (inside FRAMES_DIR) of frame index of the strip name: "Fader_359x616_007.png"."""
    return f"{name[:-len('.png')]}_{index:03d}.png"


def written_files(name):
    """Paths (relative to the resources folder) a picture is written to, one per frame for a strip."""
    if name not in FRAME_STRIPS:
        return [name]
    return [f"{FRAMES_DIR}/{frame_file(name, i)}" for i in range(PICTURES[name][2])]


# Knob geometry inside each strip's frame (picture pixels): centre and radius.
# The background prints the scale around the same centres.
KNOBS = {
    "drive": {"picture": "BigKnob_334x405.png", "cx": 167, "cy": 165, "r": 108},
    "highpass": {"picture": "smallkb1_112x128.png", "cx": 56, "cy": 64, "r": 36},
    "lowpass": {"picture": "smallkb2_104x124.png", "cx": 52, "cy": 62, "r": 33},
}
TRIM = {"picture": "knob_bidirectional.png", "size": 64, "cx": 32, "cy": 32, "r": 22}

# Fader: the slot runs down the middle of the frame; the cap centre travels
# between these frame rows (maximum at the top).
FADER_SLOT_X = 179.5
FADER_TRAVEL = (70, 546)
