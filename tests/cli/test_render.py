"""kt9w-render from the outside: argument errors, bad inputs, batches, formats, the demo.

KT9W_RENDER names the program (CTest sets it, with a sandbox home)."""

import math
import os
import pathlib
import shutil
import struct
import subprocess
import tempfile
import unittest
import wave

RENDER = os.environ.get("KT9W_RENDER", "")


def write_wav(path, channels=2, rate=44100, seconds=0.5, amplitude=0.5, width=2):
    frames = int(rate * seconds)
    data = bytearray()
    for i in range(frames):
        for c in range(channels):
            value = amplitude * math.sin(2 * math.pi * (220 + 110 * c) * i / rate)
            data += int(value * (2 ** (8 * width - 1) - 1)).to_bytes(width, "little", signed=True)
    path.parent.mkdir(parents=True, exist_ok=True)
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(bytes(data))
    return path


def float_wav_shape(path):
    """(channels, bytes per sample, rate, frames) from the chunks of a WAV file of any encoding."""
    data = pathlib.Path(path).read_bytes()
    position, channels, width, rate, frames = 12, 0, 0, 0, 0
    while position + 8 <= len(data):
        tag, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]
        if tag == b"fmt ":
            channels, rate = struct.unpack("<HI", body[2:8])
            width = struct.unpack("<H", body[14:16])[0] // 8
        elif tag == b"data":
            frames = size // (channels * width)
        position += 8 + size + (size & 1)
    return channels, width, rate, frames


def frames_of(path):
    with wave.open(str(path), "rb") as w:
        return w.getnchannels(), w.getsampwidth(), w.getframerate(), w.readframes(w.getnframes())


@unittest.skipUnless(RENDER, "KT9W_RENDER is not set")
class RenderTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="kt9w-render-"))
        self.addCleanup(shutil.rmtree, self.dir)

    def render(self, *args, timeout=None):
        return subprocess.run([RENDER, *[str(a) for a in args]], capture_output=True, text=True, cwd=self.dir,
                              timeout=timeout)

    def assertNoPartialFiles(self, folder):
        # Outputs are written under hidden ".<name>.<random>.tmp" names until complete.
        leftovers = [p.name for p in pathlib.Path(folder).rglob(".*.tmp")]
        self.assertEqual(leftovers, [])


class ArgumentErrors(RenderTestCase):
    def test_each_is_a_one_line_error_with_what_is_valid(self):
        good = write_wav(self.dir / "in.wav")
        cases = [
            (["--foo", "1", good, "-o", "out.wav"], "--foo"),
            (["--drive", "5", good, "-o", "out.wav"], "0.1 to 4"),
            (["--driveKnob", "0.05", good, "-o", "out.wav"], "0.1 to 4"),
            (["--lowpass", "20001", good, "-o", "out.wav"], "100 to 20000"),
            (["--mix", "lots", good, "-o", "out.wav"], "not a number"),
            (["--overdrive", "maybe", good, "-o", "out.wav"], "on or off"),
            (["--drive", "2", "--driveKnob", "3", good, "-o", "out.wav"], "more than once"),
            (["--block-size", "0", good, "-o", "out.wav"], "block-size"),
            (["--format", "mp3", good, "-o", "out.wav"], "format"),
            (["-o", "out.wav"], "no input"),
            ([good], "no output"),
            (["--preset", "missing.rcp", good, "-o", "out.wav"], "missing.rcp"),
        ]
        for args, message in cases:
            with self.subTest(args=[str(a) for a in args]):
                done = self.render(*args)
                self.assertEqual(done.returncode, 2)
                self.assertIn(message, done.stderr)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
        self.assertFalse((self.dir / "out.wav").exists())

    def test_values_at_the_ends_of_the_range_and_negative_values_are_accepted(self):
        good = write_wav(self.dir / "in.wav")
        done = self.render(good, "-o", "out.wav", "--drive", "0.1", "--input", "-12", "--output", "12",
                           "--overdrive", "off", "--autogain", "on", "--hpKnob", "3000", "-q")
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_parameter_table_lists_every_id_and_alias(self):
        done = self.render("--list-parameters")
        self.assertEqual(done.returncode, 0)
        for name in ["driveKnob", "distruktSlider", "intrimKnob", "outtrimKnob", "drymixKnob", "lpKnob", "hpKnob",
                     "overDriveButton", "AGButton", "--drive", "--distrukt", "--input", "--output", "--mix",
                     "--lowpass", "--highpass", "--overdrive", "--autogain", "20000", "off/on"]:
            self.assertIn(name, done.stdout)


class BadInputs(RenderTestCase):
    def test_each_bad_file_fails_alone_and_leaves_nothing_behind(self):
        inputs = self.dir / "inputs"
        good = write_wav(inputs / "good.wav")
        bad = {
            "missing.wav": None,
            "empty.wav": b"",
            "notes.txt": b"not audio",
            "corrupt.wav": b"RIFF\x10\x00\x00\x00WAVEjunkjunkjunkjunk" * 4,
            "header-only.wav": None,
            "surround.wav": None,
        }
        for name, content in bad.items():
            if content is not None:
                (inputs / name).write_bytes(content)
        write_wav(inputs / "surround.wav", channels=3)
        write_wav(inputs / "header-only.wav", seconds=0)

        for name in bad:
            with self.subTest(bad=name):
                out = self.dir / f"out-{pathlib.Path(name).stem}"
                done = self.render(inputs / name, good, "-o", out, "-q")
                self.assertEqual(done.returncode, 1)
                errors = [line for line in done.stderr.splitlines() if "error" in line]
                self.assertEqual(len(errors), 1, done.stderr)
                self.assertIn(name, errors[0])
                self.assertTrue((out / "good.wav").exists())
                self.assertEqual(sorted(p.name for p in out.iterdir()), ["good.wav"])
                self.assertIn("1 of 2 files rendered (1 failed)", done.stderr)

    def test_an_output_folder_that_cannot_be_created_fails_each_file_cleanly(self):
        good = write_wav(self.dir / "good.wav")
        (self.dir / "plain-file").write_text("x")
        done = self.render(good, "-o", self.dir / "plain-file" / "sub" / "out.wav", "-q")
        self.assertEqual(done.returncode, 1)
        self.assertIn("good.wav", done.stderr)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["good.wav", "plain-file"])

    def test_a_full_disk_fails_the_file_that_does_not_fit_and_leaves_no_partial_file(self):
        small = self.dir / "small"
        small.mkdir()
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(small)], capture_output=True).returncode:
            self.skipTest("cannot mount a small tmpfs here")
        try:
            fits = write_wav(self.dir / "fits.wav", channels=1, seconds=0.05)
            too_big = write_wav(self.dir / "too-big.wav", channels=2, seconds=1.0)
            # One worker: two files filling the disk at once could each take the other's room.
            done = self.render(too_big, fits, "-o", small, "-q", "--jobs", "1")
            self.assertEqual(done.returncode, 1)
            self.assertIn("too-big.wav", done.stderr, done.stderr)
            self.assertEqual(sorted(p.name for p in small.iterdir()), ["fits.wav"], done.stderr)
        finally:
            subprocess.run(["umount", str(small)])

    def test_a_bit_depth_the_format_lacks_is_an_error_without_output(self):
        good = write_wav(self.dir / "good.wav")
        done = self.render(good, "-o", "out.flac", "--bits", "32f", "-q")
        self.assertEqual(done.returncode, 1)
        self.assertIn("not available", done.stderr)
        self.assertFalse((self.dir / "out.flac").exists())
        self.assertNoPartialFiles(self.dir)


class Outputs(RenderTestCase):
    def test_existing_outputs_and_inputs_are_never_replaced_without_overwrite(self):
        good = write_wav(self.dir / "in.wav")
        (self.dir / "out.wav").write_bytes(b"keep")
        done = self.render(good, "-o", "out.wav", "-q")
        self.assertEqual(done.returncode, 1)
        self.assertIn("--overwrite", done.stderr)
        self.assertEqual((self.dir / "out.wav").read_bytes(), b"keep")

        done = self.render(good, "-o", "out.wav", "-q", "--overwrite")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(frames_of(self.dir / "out.wav")[0], 2)

        before = good.read_bytes()
        done = self.render(good, "-o", good, "-q", "--overwrite")
        self.assertEqual(done.returncode, 1)
        self.assertIn("would replace an input", done.stderr)
        self.assertEqual(good.read_bytes(), before)

    def test_formats_depths_channels_and_tail(self):
        mono = write_wav(self.dir / "mono.wav", channels=1, rate=48000, seconds=0.25, width=3)
        stereo = write_wav(self.dir / "stereo.wav", channels=2, rate=96000, seconds=0.25)
        cases = [
            # input, extra options, output name, magic, (channels, bytes per sample, rate, frames) for WAV
            (mono, [], "m.wav", b"RIFF", (1, 3, 48000, 12000)),
            (stereo, ["--bits", "24"], "s24.wav", b"RIFF", (2, 3, 96000, 24000)),
            (stereo, ["--bits", "32f", "--tail", "0.5"], "s32.wav", b"RIFF", (2, 4, 96000, 24000 + 48000)),
            (stereo, ["--format", "flac"], "s", b"fLaC", None),
            (mono, [], "m.aiff", b"FORM", None),
        ]
        for source, options, name, magic, shape in cases:
            with self.subTest(output=name, options=options):
                done = self.render(source, "-o", name, "-q", *options)
                self.assertEqual(done.returncode, 0, done.stderr)
                written = next(p for p in self.dir.iterdir() if p.stem == pathlib.Path(name).stem)
                self.assertEqual(written.read_bytes()[:4], magic)
                if shape:
                    self.assertEqual(float_wav_shape(written), shape)

    def test_a_folder_is_mirrored_with_several_workers(self):
        tree = self.dir / "tree"
        names = ["a/one.wav", "a/deeper/two.wav", "b/three.wav", "four.wav"]
        for n in names:
            write_wav(tree / n, seconds=0.2)
        (tree / "a" / "readme.txt").write_text("skipped")

        done = self.render(tree, "-o", "out")
        self.assertEqual(done.returncode, 1)
        self.assertIn("-r", done.stderr)

        done = self.render(tree, "-o", "out", "-r", "--jobs", "3", "--format", "flac")
        self.assertEqual(done.returncode, 0, done.stderr)
        written = sorted(str(p.relative_to(self.dir / "out")) for p in (self.dir / "out").rglob("*") if p.is_file())
        self.assertEqual(written, sorted(n.replace(".wav", ".flac") for n in names))
        self.assertIn("4 of 4 files rendered", done.stderr)
        self.assertIn("real-time factor", done.stderr)

    def test_the_same_file_renders_the_same_whatever_came_before_on_its_worker(self):
        first = write_wav(self.dir / "first.wav", seconds=0.3, amplitude=0.9)
        second = write_wav(self.dir / "second.wav", seconds=0.3, amplitude=0.2)
        self.assertEqual(self.render(second, "-o", "alone/", "-q").returncode, 0)
        self.assertEqual(self.render(first, second, "-o", "batch", "--jobs", "1", "-q").returncode, 0)
        self.assertEqual(frames_of(self.dir / "alone" / "second.wav"), frames_of(self.dir / "batch" / "second.wav"))

    def test_clipping_is_reported_on_request(self):
        loud = write_wav(self.dir / "loud.wav", amplitude=0.95)
        done = self.render(loud, "-o", "loud-out.wav", "-q", "--output", "12", "--normalize-check")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("clips", done.stderr)

    def test_a_saved_preset_applies(self):
        good = write_wav(self.dir / "in.wav")
        self.assertEqual(self.render(good, "-o", "plain.wav", "-q").returncode, 0)
        presets = list(pathlib.Path(os.environ["XDG_DATA_HOME"]).rglob("Default.rcp"))
        self.assertTrue(presets)
        done = self.render(good, "-o", "preset.wav", "-q", "--preset", presets[0])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(frames_of(self.dir / "plain.wav"), frames_of(self.dir / "preset.wav"))

        # A factory preset by its name renders as its file in the preset folder does.
        factory = list(pathlib.Path(os.environ["XDG_DATA_HOME"]).rglob("Factory/Dusty Loop.rcp"))
        self.assertTrue(factory)
        for preset, out in [(factory[0], "factory-file.wav"), ("Dusty Loop", "factory-name.wav"),
                            ("dusty loop", "factory-lower.wav")]:
            done = self.render(good, "-o", out, "-q", "--preset", preset)
            self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(frames_of(self.dir / "factory-file.wav"), frames_of(self.dir / "factory-name.wav"))
        self.assertEqual(frames_of(self.dir / "factory-file.wav"), frames_of(self.dir / "factory-lower.wav"))
        self.assertNotEqual(frames_of(self.dir / "plain.wav"), frames_of(self.dir / "factory-name.wav"))

        (self.dir / "broken.rcp").write_bytes(b"\x00\x01garbage")
        done = self.render(good, "-o", "broken.wav", "-q", "--preset", "broken.rcp")
        self.assertEqual(done.returncode, 2)
        self.assertIn("broken.rcp", done.stderr)


class Demo(RenderTestCase):
    def test_demo_writes_the_dry_loop_and_processed_versions_that_differ(self):
        done = self.render("--demo", "demo")
        self.assertEqual(done.returncode, 0, done.stderr)
        dry = frames_of(self.dir / "demo" / "kt9w-demo-dry.wav")
        for name in ["default", "distrukt-0.6", "overdrive-off", "lowpass-6k"]:
            with self.subTest(version=name):
                self.assertIn(name, done.stdout)
                processed = frames_of(self.dir / "demo" / f"kt9w-demo-{name}.wav")
                self.assertEqual(processed[:3], dry[:3])
                self.assertNotEqual(processed[3][: len(dry[3])], dry[3])
        self.assertIn("dBFS", done.stdout)


if __name__ == "__main__":
    unittest.main()
