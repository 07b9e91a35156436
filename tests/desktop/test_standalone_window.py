"""The Standalone's window as a desktop sees it: its X11 class matches the desktop entry's
StartupWMClass, it carries the product icon, pixel for pixel, and Tab reaches its controls.

Run under a virtual X server (CTest starts it with xvfb-run); KT9W_STANDALONE names the
program, KT9W_SOURCE_DIR the source tree, KT9W_TEST_SANDBOX the folder for the test's home."""

import os
import pathlib
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

SOURCE = pathlib.Path(os.environ["KT9W_SOURCE_DIR"])
DESKTOP_ENTRY = SOURCE / "packaging" / "linux" / "audio.morvane.kt9w.desktop"
ICON = SOURCE / "packaging" / "linux" / "icons" / "256x256" / "apps" / "audio.morvane.kt9w.png"


def desktop_entry_value(key):
    for line in DESKTOP_ENTRY.read_text().splitlines():
        if line.startswith(key + "="):
            return line.split("=", 1)[1]
    return None


def png_rgba(path):
    """Width, height and rows of (r, g, b, a) of an 8-bit RGBA, non-interlaced PNG."""
    data = path.read_bytes()
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    assert (depth, colour, interlace) == (8, 6, 0), "the icon is expected as 8-bit RGBA"
    compressed, position = b"", 8
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        if kind == b"IDAT":
            compressed += data[position + 8:position + 8 + length]
        position += 12 + length
    raw, stride, rows, previous = zlib.decompress(compressed), width * 4, [], bytearray(width * 4)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = line[x - 4] if x >= 4 else 0
            up, corner = previous[x], previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                estimate = left + up - corner
                pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[i:i + 4]) for i in range(0, stride, 4)])
        previous = line
    return width, height, rows


def window_picture(window):
    """The window's pixels as the X server holds them (xwd's 32-bit ZPixmap), one int each."""
    data = subprocess.run(["xwd", "-id", window, "-silent"], capture_output=True, check=True).stdout
    header = struct.unpack(">25I", data[:100])
    header_size, width, height, byte_order, bits, stride, colours = (header[0], header[4], header[5], header[7],
                                                                     header[11], header[12], header[19])
    assert bits == 32, "a 24-bit screen is expected"
    start = header_size + colours * 12
    order = "<" if byte_order == 0 else ">"
    return width, height, [struct.unpack_from(f"{order}{width}I", data, start + y * stride) for y in range(height)]


class StandaloneWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if "DISPLAY" not in os.environ:
            raise unittest.SkipTest("needs a display (CTest runs this under xvfb-run)")

        # A home of its own: the Standalone writes its settings and the factory presets there.
        cls.home = pathlib.Path(tempfile.mkdtemp(prefix="kt9w-window-", dir=os.environ.get("KT9W_TEST_SANDBOX")))
        env = dict(os.environ, HOME=str(cls.home), XDG_CONFIG_HOME=str(cls.home / ".config"),
                   XDG_DATA_HOME=str(cls.home / ".local" / "share"))
        cls.log = open(cls.home / "standalone.log", "w")
        cls.process = subprocess.Popen([os.environ["KT9W_STANDALONE"]], env=env, stdout=cls.log,
                                       stderr=subprocess.STDOUT)
        cls.window = cls.wait_for_window()

    @classmethod
    def tearDownClass(cls):
        cls.process.terminate()
        try:
            cls.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cls.process.kill()
            cls.process.wait()
        cls.log.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    @classmethod
    def wait_for_window(cls):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and cls.process.poll() is None:
            tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
            found = re.search(r"^\s*(0x[0-9a-f]+) \"KT9W\"", tree, re.MULTILINE)
            # The window exists before the application has finished it; it is shown last.
            if found and "IsViewable" in subprocess.run(["xwininfo", "-id", found.group(1)], capture_output=True,
                                                        text=True).stdout:
                return found.group(1)
            time.sleep(0.2)
        return None

    def property_text(self, name, format_args=()):
        self.assertIsNotNone(self.window, "the Standalone showed no window called KT9W")
        return subprocess.run(["xprop", "-id", self.window, *format_args, name], capture_output=True, text=True,
                              check=True).stdout

    def test_window_class_is_the_desktop_entrys(self):
        expected = desktop_entry_value("StartupWMClass")
        self.assertTrue(expected, "the desktop entry names no StartupWMClass")
        instance, window_class = re.findall(r'"([^"]*)"', self.property_text("WM_CLASS"))
        # Docks match the class; some match the instance name, so both are the entry's.
        self.assertEqual(window_class, expected)
        self.assertEqual(instance, expected)

    def test_window_carries_the_product_icon(self):
        text = self.property_text("_NET_WM_ICON", ("-len", "1000000", "-f", "_NET_WM_ICON", "32c", " = $0+\n"))
        values = [int(v) for v in re.findall(r"\d+", text.partition("=")[2])]
        self.assertGreater(len(values), 2, "the window carries no icon")
        width, height, rows = png_rgba(ICON)
        self.assertEqual(values[:2], [width, height])
        pixels = values[2:]
        self.assertEqual(len(pixels), width * height)

        for y in range(0, height, 5):
            for x in range(0, width, 5):
                r, g, b, a = rows[y][x]
                argb = pixels[y * width + x]
                self.assertEqual(argb >> 24, a, f"alpha at {x}, {y}")
                if a == 255:
                    self.assertEqual(argb & 0xFFFFFF, (r << 16) | (g << 8) | b, f"colour at {x}, {y}")

    def test_tab_reaches_the_controls_and_the_arrows_turn_them(self):
        self.assertIsNotNone(self.window, "the Standalone showed no window called KT9W")
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True)
        time.sleep(0.5)
        _, _, at_rest = window_picture(self.window)

        # Options, the notification bar's Settings button, then the first knob (INPUT): the
        # arrows turn it, and the focus ring shows around it.
        for key in ("Tab", "Tab", "Up", "Up", "Up"):
            subprocess.run(["xdotool", "key", key], check=True)
            time.sleep(0.2)
        time.sleep(0.5)
        width, height, turned = window_picture(self.window)

        changed = [(x, y) for y in range(height) for x in range(width) if turned[y][x] != at_rest[y][x]]
        self.assertTrue(changed, "the keys changed nothing in the window")
        # Everything that changed lies in the top-left corner of the editor, around INPUT.
        self.assertLess(max(x for x, _ in changed), width // 4)
        self.assertLess(max(y for _, y in changed), height // 3)


if __name__ == "__main__":
    unittest.main()
