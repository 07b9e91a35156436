"""kt9w-render as a Unix tool: the first hit kept, streams, refusals, signals, warnings, the
summary for scripts, and batches that reuse their processors.

KT9W_RENDER names the program; KT9W_PROJECT_VERSION is the build's version (CTest sets both)."""

import array
import json
import math
import os
import pathlib
import pty
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from test_render import RENDER, RenderTestCase, write_wav  # noqa: E402

PCM, FLOAT = 1, 3


def raw_wav(path, samples, encoding=FLOAT, channels=1, rate=48000, bits=32, declared_bytes=None, block_align=None):
    """A WAV file written byte by byte, so headers can say what the data does not hold."""
    if encoding == FLOAT and bits == 32:
        data = struct.pack(f"<{len(samples)}f", *samples)
    elif encoding == FLOAT and bits == 64:
        data = struct.pack(f"<{len(samples)}d", *samples)
    else:
        width = (bits + 7) // 8
        scale = 2 ** (8 * width - 1) - 1
        data = b"".join(int(max(-1, min(1, s)) * scale).to_bytes(width, "little", signed=True) for s in samples)
    align = block_align if block_align is not None else channels * ((bits + 7) // 8)
    fmt = struct.pack("<HHIIHH", encoding, channels, rate, rate * align, align, bits)
    size = len(data) if declared_bytes is None else declared_bytes
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", size) + data
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"RIFF" + struct.pack("<I", min(len(body), 0xFFFFFFFF)) + body)
    return path


def read_wav(source):
    """(channels, rate, bits, interleaved samples as floats) of a PCM or float WAV file or bytes."""
    data = source if isinstance(source, bytes) else pathlib.Path(source).read_bytes()
    position, fmt, samples = 12, None, None
    while position + 8 <= len(data):
        tag, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]
        if tag == b"fmt ":
            encoding, channels, rate = struct.unpack("<HHI", body[:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if encoding == 0xFFFE:
                encoding = struct.unpack("<H", body[24:26])[0]
            fmt = (encoding, channels, rate, bits)
        elif tag == b"data":
            encoding, channels, rate, bits = fmt
            if encoding == FLOAT:
                samples = array.array("f", body[: len(body) // 4 * 4]).tolist()
            else:
                width = bits // 8
                scale = float(2 ** (bits - 1))
                samples = [int.from_bytes(body[i:i + width], "little", signed=True) / scale
                           for i in range(0, len(body) - width + 1, width)]
            return channels, rate, bits, samples
        position += 8 + size + (size & 1)
    raise AssertionError("no data chunk")


def click_train(rate, seconds, offset=0):
    """Clicks every 0.1 s from sample `offset` on, silence before."""
    return [0.0] * offset + [0.8 if i % (rate // 10) == 0 else 0.0 for i in range(int(rate * seconds))]


def sine(rate, seconds, offset=0):
    return [0.0] * offset + [0.5 * math.sin(2 * math.pi * 440 * i / rate) for i in range(int(rate * seconds))]


class FirstHit(RenderTestCase):
    RATE = 48000

    def rendered(self, name, samples, *options):
        source = raw_wav(self.dir / f"{name}.wav", samples, rate=self.RATE)
        out = self.dir / f"{name}-out.wav"
        done = self.render(source, "-o", out, "-q", "--overwrite", *options)
        self.assertEqual(done.returncode, 0, done.stderr)
        return read_wav(out)[3]

    def test_the_first_10_ms_match_a_render_that_started_2_s_later(self):
        later = 2 * self.RATE
        window = self.RATE // 100
        for signal_name, make in [("clicks", click_train), ("sine", sine)]:
            for block in ["512", "4096"]:
                with self.subTest(signal=signal_name, block_size=block):
                    now = self.rendered(signal_name, make(self.RATE, 1.0), "--block-size", block)
                    delayed = self.rendered(signal_name + "-later", make(self.RATE, 1.0, later), "--block-size", block)
                    peak = max(abs(s) for s in delayed[later:later + window])
                    self.assertGreater(peak, 0.1)
                    error = max(abs(a - b) for a, b in zip(now[:window], delayed[later:later + window]))
                    self.assertLess(error, 1e-3 * peak)

    def test_without_warm_up_the_render_fades_in_as_a_new_host_instance(self):
        clicks = click_train(self.RATE, 1.0)
        warm = self.rendered("warm", clicks)
        cold = self.rendered("cold", clicks, "--no-warm-up")
        window = self.RATE // 100
        self.assertLess(max(abs(s) for s in cold[:window]), 0.01 * max(abs(s) for s in warm[:window]))

    def test_fully_dry_is_the_input_times_the_output_trim_from_sample_0(self):
        signal_in = sine(self.RATE, 0.5)
        for trim in ["0", "-6"]:
            with self.subTest(output_trim=trim):
                out = self.rendered("dry", signal_in, "--mix", "0", "--output-trim", trim)
                gain = 10 ** (float(trim) / 20)
                self.assertLess(max(abs(o - gain * i) for o, i in zip(out, signal_in)), 1e-6)


class StreamsAndQuiet(RenderTestCase):
    def test_version_is_the_builds(self):
        version = os.environ.get("KT9W_PROJECT_VERSION", "")
        self.assertTrue(version)
        for flag in ["--version", "-V"]:
            with self.subTest(flag=flag):
                done = self.render(flag)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stdout.strip(), f"KT9W {version}")

    def test_quiet_success_prints_nothing_and_the_summary_goes_to_stderr(self):
        good = write_wav(self.dir / "in.wav", seconds=0.2)
        done = self.render(good, "-o", "quiet.wav", "-q")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        done = self.render(good, "-o", "loud.wav")
        self.assertEqual((done.returncode, done.stdout), (0, ""))
        self.assertIn("1 of 1 files rendered", done.stderr)

    def test_a_wav_stream_goes_from_stdin_to_stdout_as_a_file_would(self):
        good = write_wav(self.dir / "in.wav", seconds=0.3)
        self.assertEqual(self.render(good, "-o", "file.wav", "-q").returncode, 0)
        done = subprocess.run([RENDER, "-", "-o", "-", "-q"], input=good.read_bytes(), capture_output=True,
                              cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        self.assertEqual(read_wav(done.stdout), read_wav(self.dir / "file.wav"))

    def test_a_fifo_is_read_to_its_end(self):
        good = write_wav(self.dir / "in.wav", seconds=0.3)
        fifo = self.dir / "pipe.wav"
        os.mkfifo(fifo)
        writer = subprocess.Popen(["sh", "-c", f"cat '{good}' > '{fifo}'"])
        try:
            done = self.render(fifo, "-o", "from-fifo.wav", "-q", timeout=60)
        finally:
            writer.kill()
            writer.wait()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.render(good, "-o", "from-file.wav", "-q").returncode, 0)
        self.assertEqual(read_wav(self.dir / "from-fifo.wav"), read_wav(self.dir / "from-file.wav"))

    def test_progress_on_a_terminal_moves_within_a_file(self):
        long = write_wav(self.dir / "long.wav", seconds=20.0, rate=48000)
        primary, secondary = pty.openpty()
        process = subprocess.Popen([RENDER, long, "-o", "long-out.wav", "--block-size", "64"], stderr=secondary,
                                   stdout=subprocess.DEVNULL, cwd=self.dir)
        os.close(secondary)
        text = b""
        while True:
            try:
                chunk = os.read(primary, 4096)
            except OSError:
                break
            if not chunk:
                break
            text += chunk
        process.wait()
        os.close(primary)
        self.assertEqual(process.returncode, 0)
        lines = [line for line in text.decode().split("\r") if "0/1 files" in line and "ETA" in line]
        self.assertTrue(lines, text)
        self.assertIn("/20.0 s of audio", lines[0])


class Refusals(RenderTestCase):
    def test_what_it_cannot_do_is_a_one_line_error(self):
        good = write_wav(self.dir / "a.wav", seconds=0.1)
        other = write_wav(self.dir / "b.wav", seconds=0.1)
        cases = [
            ([good, "-o", "x.mp3"], ".mp3"),
            ([good, other, "-o", "b16.wav"], "output folder"),
            ([good, "-", "-o", "out"], "only input"),
            ([good, other, "-o", "-"], "one input"),
            (["-", "-o", "-", "--json"], "standard output"),
            ([good, "-o", "-", "--format", "flac"], "WAV stream"),
        ]
        for args, message in cases:
            with self.subTest(args=[str(a) for a in args]):
                done = self.render(*args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["a.wav", "b.wav"])

    def test_a_recursive_rerun_skips_its_own_output_folder(self):
        tree = self.dir / "tree"
        write_wav(tree / "one.wav", seconds=0.1)
        write_wav(tree / "sub" / "two.wav", seconds=0.1)
        for run in range(2):
            with self.subTest(run=run):
                done = self.render(tree, "-r", "-o", tree / "rendered", "-q", "--overwrite")
                self.assertEqual(done.returncode, 0, done.stderr)
        written = sorted(str(p.relative_to(tree / "rendered")) for p in (tree / "rendered").rglob("*.wav"))
        self.assertEqual(written, ["one.wav", "sub/two.wav"])

    def test_an_interrupted_render_leaves_nothing_behind(self):
        long = write_wav(self.dir / "long.wav", seconds=30.0, rate=48000)
        for name, number in [("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM)]:
            with self.subTest(signal=name):
                out = self.dir / f"out-{name}"
                process = subprocess.Popen([RENDER, long, "-o", out / "long.wav", "--block-size", "32", "-q"],
                                           cwd=self.dir, stderr=subprocess.DEVNULL)
                deadline = time.monotonic() + 60
                while not any(out.glob(".*.tmp")) and process.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertIsNone(process.poll(), "the render ended before it could be interrupted")
                process.send_signal(number)
                self.assertEqual(process.wait(), -number)
                self.assertEqual(list(out.iterdir()), [])


class SaysWhatItChanged(RenderTestCase):
    RATE = 44100

    def test_a_truncated_wav_renders_what_is_there_with_a_warning(self):
        samples = sine(self.RATE, 1.0)
        cases = [("short.wav", 4 * len(samples) * 2), ("huge.wav", 0xFFFFFF00)]
        for name, declared in cases:
            with self.subTest(file=name):
                source = raw_wav(self.dir / name, samples, rate=self.RATE, declared_bytes=declared)
                # Trusting the header, the huge one would render hours of silence.
                done = self.render(source, "-o", f"out-{name}", timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr)
                warnings = [line for line in done.stderr.splitlines() if "warning" in line]
                self.assertEqual(len(warnings), 1, done.stderr)
                self.assertIn(name, warnings[0])
                self.assertIn("truncated", warnings[0])
                self.assertIn(f"holds 1.00 s ({len(samples)} frames)", warnings[0])
                self.assertEqual(len(read_wav(self.dir / f"out-{name}")[3]), len(samples))

    def test_formats_it_cannot_read_exactly_are_refused_by_name(self):
        samples = sine(self.RATE, 0.2)
        cases = [
            ("double.wav", dict(encoding=FLOAT, bits=64), "64-bit float"),
            ("thirteen.wav", dict(encoding=PCM, bits=13, block_align=2), "13-bit"),
            ("adpcm.wav", dict(encoding=2, bits=16), "encoding 0x2"),
        ]
        for name, layout, message in cases:
            with self.subTest(file=name):
                source = raw_wav(self.dir / name, samples, rate=self.RATE, **layout)
                done = self.render(source, "-o", f"out-{name}", "-q")
                self.assertEqual(done.returncode, 1)
                self.assertIn("unsupported format", done.stderr)
                self.assertIn(message, done.stderr)
                self.assertFalse((self.dir / f"out-{name}").exists())

    def test_a_depth_the_output_lacks_is_named(self):
        source = raw_wav(self.dir / "int32.wav", sine(self.RATE, 0.2), encoding=PCM, bits=32, rate=self.RATE)
        done = self.render(source, "-o", "out.wav")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("24-bit", done.stderr)
        self.assertIn("32-bit", done.stderr)
        self.assertEqual(read_wav(self.dir / "out.wav")[2], 24)

    def test_non_finite_input_samples_are_counted(self):
        samples = sine(self.RATE, 0.5)
        for i in range(0, len(samples), 500):
            samples[i] = float("nan") if i % 1000 == 0 else float("inf")
        bad = sum(1 for s in samples if not math.isfinite(s))
        source = raw_wav(self.dir / "poisoned.wav", samples, rate=self.RATE)
        done = self.render(source, "-o", "out.wav", "-q")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("poisoned.wav", done.stderr)
        self.assertIn(f"{bad} input samples are not finite", done.stderr)

    def test_every_output_size_on_a_full_disk_is_complete_or_an_error(self):
        small = self.dir / "small"
        small.mkdir()
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(small)],
                          capture_output=True).returncode:
            self.skipTest("cannot mount a small tmpfs here")
        try:
            # 16-bit mono: 44 header bytes and 2 bytes a frame, so these straddle the 65,536 bytes.
            for frames in [30000, 32700, 32746, 32760, 33000, 36000, 38500]:
                with self.subTest(frames=frames):
                    source = write_wav(self.dir / f"in-{frames}.wav", channels=1, seconds=frames / 44100)
                    out = small / "out.wav"
                    done = self.render(source, "-o", out, "-q", "--overwrite")
                    if done.returncode == 0:
                        self.assertEqual(len(read_wav(out)[3]), frames)
                    else:
                        self.assertEqual(done.returncode, 1)
                        self.assertIn("the disk is full", done.stderr)
                        self.assertIn(str(out), done.stderr)
                        self.assertEqual(list(small.iterdir()), [])
                    for p in small.iterdir():
                        p.unlink()
        finally:
            subprocess.run(["umount", str(small)])


class ParametersAndScripts(RenderTestCase):
    def test_the_table_shows_units_and_the_clear_trim_names(self):
        done = self.render("--list-parameters")
        self.assertEqual(done.returncode, 0)
        rows = {line.split()[0]: line for line in done.stdout.splitlines()[1:]}
        for parameter_id, unit, alias in [("intrimKnob", "dB", "--input-trim"), ("outtrimKnob", "dB", "--output-trim"),
                                          ("lpKnob", "Hz", "--lowpass"), ("drymixKnob", "%", "--mix"),
                                          ("AGButton", "on/off", "--autogain")]:
            with self.subTest(parameter=parameter_id):
                self.assertIn(unit, rows[parameter_id])
                self.assertIn(alias, rows[parameter_id])
                self.assertEqual(rows[parameter_id].count(parameter_id), 1)
        help_text = self.render("--help").stdout
        self.assertIn("--output-trim", help_text)
        self.assertNotIn("--output ", help_text)

    def test_the_former_trim_names_still_work(self):
        good = write_wav(self.dir / "in.wav", seconds=0.2)
        spellings = [("new", ["--input-trim", "-3", "--output-trim", "2"]), ("old", ["--input", "-3", "--output", "2"])]
        for name, trims in spellings:
            self.assertEqual(self.render(good, "-o", f"{name}.wav", "-q", *trims).returncode, 0)
        self.assertEqual((self.dir / "new.wav").read_bytes(), (self.dir / "old.wav").read_bytes())

    def test_dry_run_lists_and_writes_nothing(self):
        write_wav(self.dir / "in" / "a.wav", seconds=0.5)
        write_wav(self.dir / "in" / "b.wav", seconds=0.25)
        done = self.render(self.dir / "in", "-r", "-o", "out", "--dry-run")
        self.assertEqual(done.returncode, 0, done.stderr)
        expected = [f"{self.dir / 'in' / n} -> {self.dir / 'out' / n}" for n in ["a.wav", "b.wav"]]
        self.assertEqual(done.stdout.splitlines(), expected)
        self.assertFalse((self.dir / "out").exists())

        listed = json.loads(self.render(self.dir / "in", "-r", "-o", "out", "--dry-run", "--json").stdout)
        self.assertEqual([round(f["seconds"], 2) for f in listed["files"]], [0.5, 0.25])

    def test_json_summary_names_failures_with_reasons(self):
        good = write_wav(self.dir / "good.wav", seconds=0.5)
        (self.dir / "bad.wav").write_bytes(b"nothing")
        done = self.render(good, self.dir / "bad.wav", "-o", "out", "--json")
        self.assertEqual(done.returncode, 1)
        summary = json.loads(done.stdout)
        self.assertEqual((summary["files"], summary["rendered"], summary["failed"]), (2, 1, 1))
        self.assertAlmostEqual(summary["audio_seconds"], 0.5, places=3)
        self.assertGreater(summary["real_time_factor"], 0)
        self.assertEqual(summary["failures"][0]["input"], str(self.dir / "bad.wav"))
        self.assertIn("corrupt", summary["failures"][0]["error"])


class BatchesReuseTheirProcessors(RenderTestCase):
    def test_each_file_of_a_batch_renders_as_it_does_alone(self):
        names = []
        for i, (channels, rate) in enumerate([(2, 48000), (1, 44100), (2, 96000), (1, 48000)]):
            names.append(write_wav(self.dir / "in" / f"{i}.wav", channels=channels, rate=rate, seconds=0.6,
                                   amplitude=0.3 + 0.15 * i).name)
        settings = ["--distrukt", "0.4", "--overdrive", "off", "--drive", "2"]
        for options in [[], ["--no-warm-up"]]:
            with self.subTest(options=options):
                tag = "cold" if options else "warm"
                done = self.render(self.dir / "in", "-r", "-o", f"batch-{tag}", "--jobs", "1", "-q", *settings,
                                   *options)
                self.assertEqual(done.returncode, 0, done.stderr)
                for name in names:
                    done = self.render(self.dir / "in" / name, "-o", f"alone-{tag}/{name}", "-q", *settings, *options)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual((self.dir / f"batch-{tag}" / name).read_bytes(),
                                     (self.dir / f"alone-{tag}" / name).read_bytes(), name)


if __name__ == "__main__":
    unittest.main()
