"""Pictures for people to judge the art by; never embedded in the plug-in.

- contact_sheet.png: chosen frames of every strip, read back from the written
  files and drawn over the background where the editor puts them.
- layout.png: the background with every control rectangle outlined and the
  meter bar rows marked, so a plate that misses its control is obvious.
- editor_100.png / editor_25.png: the whole window as the editor composes it,
  at full size and at the smallest size (ratio 0.25), to judge legibility.
"""

import os

from PIL import Image, ImageDraw, ImageFont

import layout

LABEL_FONT = "/usr/share/fonts/truetype/clear-sans/ClearSans-Regular.ttf"
# The font the plug-in embeds for the preset window.
LCD_FONT = "/usr/share/fonts/truetype/clear-sans/ClearSans-Medium.ttf"


def frames_of(res, name):
    """Every frame of the picture name in the folder res as RGBA, from its file per frame or
    cut from its one file."""
    if name in layout.FRAME_STRIPS:
        return [Image.open(os.path.join(res, f)).convert("RGBA") for f in layout.written_files(name)]
    im = Image.open(os.path.join(res, name)).convert("RGBA")
    fh = im.height // layout.PICTURES[name][2]
    return [im.crop((0, i * fh, im.width, (i + 1) * fh)) for i in range(layout.PICTURES[name][2])]


def place(canvas, frame, rect, stretch):
    """Draws a frame as the editor does: at its own size at the top-left, or stretched."""
    x, y, w, h = rect
    if stretch:
        frame = frame.resize((w, h), Image.LANCZOS)
    canvas.alpha_composite(frame, (x, y))


def compose(res, values):
    """The whole window at design size with each control showing the given frame."""
    back = Image.open(os.path.join(res, "Back_999x848_A.png")).convert("RGBA")
    C = layout.CONTROLS
    spec = [
        ("drive", "BigKnob_334x405.png", False),
        ("distrukt", "Fader_359x616.png", False),
        ("intrim", "knob_bidirectional.png", True),
        ("outtrim", "knob_bidirectional.png", True),
        ("drymix", "knob_bidirectional.png", True),
        ("lowpass", "smallkb2_104x124.png", False),
        ("highpass", "smallkb1_112x128.png", False),
    ]
    for name, pic, stretch in spec:
        place(back, frames_of(res, pic)[values[name]], C[name], stretch)
    buttons = [("previous", "LeftPreset_60x60.png"), ("next", "RightPreset_60x60.png"),
               ("save", "Save_60x60.png"), ("delete", "Delete_60x60.png")]
    for name, pic in buttons:
        x, y, w, _ = C[name]
        place(back, frames_of(res, pic)[values.get(name, 0)], (x, y, w, w), True)
    meter = frames_of(res, "VU meter_single_207x29px.png")
    place(back, meter[values["meterleft"]], C["meterleft"], True)
    place(back, meter[values["meterright"]], C["meterright"], True)
    for name, pic in (("overdrive", "drive_switch_182x166.png"), ("autogain", "AG_Button.png")):
        place(back, frames_of(res, pic)[values[name]], C[name], True)
    d = ImageDraw.Draw(back)
    x, y, w, h = C["presetbox"]
    f = ImageFont.truetype(LCD_FONT, 20)
    d.text((x + 8, y + h / 2), "Default", font=f, fill=(255, 255, 255, 255), anchor="lm")
    d.polygon([(x + w - 26, y + h / 2 - 4), (x + w - 14, y + h / 2 - 4), (x + w - 20, y + h / 2 + 3)],
              fill=(255, 255, 255, 255))
    x, y, w, h = C["version"]
    d.text((x + 4, y + h / 2), "Version 1.05", font=ImageFont.truetype(LABEL_FONT, 15),
           fill=(255, 255, 255, 255), anchor="lm")
    return back


def layout_overlay(res):
    im = Image.open(os.path.join(res, "Back_999x848_A.png")).convert("RGB")
    d = ImageDraw.Draw(im)
    for name, (x, y, w, h) in layout.CONTROLS.items():
        d.rectangle([x, y, x + w - 1, y + h - 1], outline=(0, 160, 255))
        if name in ("previous", "next", "save", "delete"):
            d.rectangle([x, y, x + w - 1, y + w - 1], outline=(255, 0, 200))
    for name in ("meterleft", "meterright"):
        x, _, w, _ = layout.CONTROLS[name]
        r0, r1 = layout.meter_bar_rows(name)
        d.rectangle([x, r0, x + w - 1, r1], outline=(255, 40, 40))
    return im


def contact_sheet(res):
    back = Image.open(os.path.join(res, "Back_999x848_A.png")).convert("RGBA")
    font = ImageFont.truetype(LABEL_FONT, 13)
    rows = []

    def row(title, cells):
        rows.append((title, cells))

    def under(name, frame, stretch=False, size=None):
        x, y, w, h = layout.CONTROLS[name]
        if size is not None:
            w, h = size
        crop = back.crop((x, y, x + w, y + h))
        if stretch:
            frame = frame.resize((w, h), Image.LANCZOS)
        crop.alpha_composite(frame.crop((0, 0, w, h)))
        return crop

    def half(im):
        return im.resize((im.width // 2, im.height // 2), Image.LANCZOS)

    picks = (0, 30, 60, 90, 119)
    fr = frames_of(res, "BigKnob_334x405.png")
    row("drive knob (50%)", [(str(i), half(under("drive", fr[i]))) for i in picks])
    fr = frames_of(res, "Fader_359x616.png")
    row("distrukt fader (50%)", [(str(i), half(under("distrukt", fr[i]))) for i in picks])
    fr = frames_of(res, "smallkb1_112x128.png")
    row("high pass", [(str(i), under("highpass", fr[i])) for i in picks])
    fr = frames_of(res, "smallkb2_104x124.png")
    row("low pass", [(str(i), under("lowpass", fr[i])) for i in picks])
    fr = frames_of(res, "knob_bidirectional.png")
    row("trim, own size", [(str(i), under("intrim", fr[i], size=(64, 64))) for i in (64, 0, 128)] +
        [(f"{i} at 55", under("intrim", fr[i], stretch=True)) for i in (64, 0, 128)])
    cells = []
    for name, pic, states in (("overdrive", "drive_switch_182x166.png", ("on", "off")),
                              ("autogain", "AG_Button.png", ("on", "off"))):
        fr = frames_of(res, pic)
        cells += [(f"{name} {s}", under(name, fr[i], stretch=True)) for i, s in enumerate(states)]
    row("switches (top frame = on)", cells)
    cells = []
    for name, pic in (("save", "Save_60x60.png"), ("delete", "Delete_60x60.png"),
                      ("previous", "LeftPreset_60x60.png"), ("next", "RightPreset_60x60.png")):
        fr = frames_of(res, pic)
        cells += [(f"{name} {s}", under(name, fr[i], stretch=True, size=(45, 45)).resize((90, 90)))
                  for i, s in enumerate(("up", "down"))]
    row("push buttons (x2)", cells)
    fr = frames_of(res, "VU meter_single_207x29px.png")
    row("meter (x2)", [(str(i), under("meterleft", fr[i], stretch=True).resize((256, 58)))
                       for i in (0, 9, 19, 28, 37)])

    pad = 8
    width = max(sum(c.width + pad for _, c in cells) for _, cells in rows) + pad
    height = sum(max(c.height for _, c in cells) + 40 for _, cells in rows) + pad
    sheet = Image.new("RGBA", (width, height), (48, 48, 52, 255))
    d = ImageDraw.Draw(sheet)
    y = pad
    for title, cells in rows:
        d.text((pad, y), title, font=font, fill=(230, 230, 230, 255))
        x = pad
        for cap, im in cells:
            d.text((x, y + 16), cap, font=font, fill=(200, 200, 160, 255))
            sheet.alpha_composite(im, (x, y + 34))
            x += im.width + pad
        y += max(c.height for _, c in cells) + 40
    return sheet.convert("RGB")


def write_all(res, out):
    contact_sheet(res).save(os.path.join(out, "contact_sheet.png"), optimize=True)
    layout_overlay(res).save(os.path.join(out, "layout.png"), optimize=True)
    ui = compose(res, {"drive": 77, "distrukt": 40, "intrim": 0, "outtrim": 80, "drymix": 64,
                       "lowpass": 119, "highpass": 0, "meterleft": 26, "meterright": 21,
                       "overdrive": 0, "autogain": 1})
    ui.convert("RGB").save(os.path.join(out, "editor_100.png"), optimize=True)
    ui.resize((249, 212), Image.LANCZOS).convert("RGB").save(os.path.join(out, "editor_25.png"), optimize=True)
