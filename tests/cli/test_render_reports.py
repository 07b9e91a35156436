"""What kt9w-render reports without being asked: outputs that clip, files a folder render skipped.

KT9W_RENDER names the program (CTest sets it, with a sandbox home)."""

import array
import json
import os
import pathlib
import subprocess
import tempfile
import unittest

from test_render import float_wav_shape, write_wav

RENDER = os.environ.get("KT9W_RENDER", "")


def float_samples(path):
    """The samples of a 32-bit float WAV file, all channels interleaved."""
    data = pathlib.Path(path).read_bytes()
    position = 12
    while position + 8 <= len(data):
        tag, size = data[position:position + 4], int.from_bytes(data[position + 4:position + 8], "little")
        if tag == b"data":
            return array.array("f", data[position + 8:position + 8 + size])
        position += 8 + size + (size & 1)
    raise AssertionError(f"{path} has no data chunk")


@unittest.skipUnless(RENDER, "KT9W_RENDER is not set")
class ReportTestCase(unittest.TestCase):
    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory(prefix="kt9w-render-reports-")
        self.dir = pathlib.Path(self.temporary.name)

    def tearDown(self):
        self.temporary.cleanup()

    def render(self, *args):
        return subprocess.run([RENDER, *[str(a) for a in args]], capture_output=True, text=True, cwd=self.dir)


class Clipping(ReportTestCase):
    def test_every_clipping_output_is_named_with_its_peak_and_count_and_no_other(self):
        # (amplitude, output trim in dB, clips): the count is checked against the float output itself.
        cases = [(0.95, "12", True), (0.9, "6", True), (0.05, "0", False)]
        for amplitude, trim, clips in cases:
            with self.subTest(amplitude=amplitude, trim=trim):
                source = write_wav(self.dir / f"in-{trim}.wav", amplitude=amplitude, seconds=0.3)
                out = self.dir / f"out-{trim}.wav"
                done = self.render(source, "-o", out, "--output-trim", trim, "--bits", "32f", "--json")
                self.assertEqual(done.returncode, 0, done.stderr)
                summary = json.loads(done.stdout)

                samples = float_samples(out)
                beyond = sum(1 for s in samples if abs(s) > 1.0)
                self.assertEqual(beyond > 0, clips)
                if not clips:
                    self.assertEqual(summary["clipped"], [])
                    self.assertEqual(summary["warnings"], [])
                    continue

                [entry] = summary["clipped"]
                self.assertEqual(entry["clipped_samples"], beyond)
                self.assertEqual(entry["output"], str(out))
                peak = max(abs(s) for s in samples)
                self.assertAlmostEqual(10 ** (entry["peak_dbfs"] / 20), peak, places=4)
                [warning] = summary["warnings"]
                self.assertIn(f"{beyond} samples", warning["warning"])

                # The text summary says the same on stderr, -q or not, and --normalize-check changes nothing.
                for extra in [[], ["-q"], ["--normalize-check"]]:
                    text = self.render(source, "-o", out, "--output-trim", trim, "--bits", "32f", "--overwrite",
                                       *extra)
                    self.assertEqual(text.returncode, 0, text.stderr)
                    self.assertIn(f"{source}: clips: peak", text.stderr)
                    self.assertIn(f"{beyond} samples beyond full scale", text.stderr)


class SkippedFiles(ReportTestCase):
    def test_a_folder_render_counts_and_names_what_it_skipped(self):
        folder = self.dir / "loops"
        write_wav(folder / "a.wav", seconds=0.1)
        write_wav(folder / "deep" / "b.wav", seconds=0.1)
        skipped = [folder / "x.mp3", folder / "deep" / "readme.txt"]
        for path in skipped + [folder / ".hidden"]:
            path.write_bytes(b"not audio")
        names = sorted(str(p) for p in skipped)

        for extra in [[], ["--dry-run"]]:
            with self.subTest(extra=extra):
                out = self.dir / ("planned" if extra else "rendered")
                done = self.render(folder, "-r", "-o", out, "--json", *extra)
                self.assertEqual(done.returncode, 0, done.stderr)
                summary = json.loads(done.stdout)
                self.assertEqual(sorted(entry["input"] for entry in summary["skipped"]), names)
                for entry in summary["skipped"]:
                    self.assertIn("not a WAV, AIFF or FLAC file", entry["reason"])

                text = self.render(folder, "-r", "-o", out, "--overwrite", *extra)
                self.assertEqual(text.returncode, 0, text.stderr)
                said = text.stderr + text.stdout
                self.assertEqual(said.count("is not a WAV, AIFF or FLAC file: skipped"), 2, said)
                if not extra:
                    self.assertIn(", 2 skipped", text.stderr)

        self.assertEqual(float_wav_shape(self.dir / "rendered" / "deep" / "b.wav")[0], 2)

    def test_a_folder_of_audio_only_skips_nothing(self):
        write_wav(self.dir / "only" / "a.wav", seconds=0.1)
        done = self.render(self.dir / "only", "-r", "-o", self.dir / "out", "--json")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout)["skipped"], [])
        text = self.render(self.dir / "only", "-r", "-o", self.dir / "out", "--overwrite")
        self.assertNotIn("skipped", text.stderr)


class DemoFigures(ReportTestCase):
    def test_each_setting_shows_a_difference_and_the_treble_figure_follows_the_filters(self):
        done = self.render("--demo", "demo")
        self.assertEqual(done.returncode, 0, done.stderr)
        figures = {}
        for line in done.stdout.splitlines()[1:]:
            words = line.split()
            figures[words[0]] = (words[2], words[5], float(words[10]))
        self.assertEqual(set(figures), {"dry", "default", "distrukt-0.6", "overdrive-off", "lowpass-6k"})
        self.assertEqual(figures["dry"][2], 0.0)

        versions = sorted(figures)
        for i, first in enumerate(versions):
            for second in versions[i + 1:]:
                with self.subTest(first=first, second=second):
                    self.assertNotEqual(figures[first], figures[second])

        # The reducer's aliases add treble, the 6 kHz low-pass takes it away.
        treble = {name: values[2] for name, values in figures.items()}
        self.assertGreater(treble["distrukt-0.6"], treble["default"] + 1.0)
        self.assertLess(treble["lowpass-6k"], treble["default"] - 1.0)


if __name__ == "__main__":
    unittest.main()
