"""kt9w-render met as an unlucky user would: parallel folders, hostile declared lengths, special
files, closed descriptors, hang-up signals, names that are no clean text, --dry-run that checks,
and the standard streams as pipes, FIFOs and redirected files.

KT9W_RENDER names the program (CTest sets it, with a sandbox home)."""

import json
import os
import pathlib
import pty
import resource
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from test_render import RENDER, RenderTestCase, write_wav  # noqa: E402
from test_render_unix import raw_wav, read_wav, sine  # noqa: E402

# Far beyond what a test may wait for: a render that trusts a hostile header runs for hours.
HANG = 60


class RobustTestCase(RenderTestCase):
    def run_render(self, *args, timeout=HANG, **kwargs):
        return subprocess.run([RENDER, *[a if isinstance(a, bytes) else str(a) for a in args]], capture_output=True,
                              cwd=self.dir, timeout=timeout, **kwargs)


class Parallelism(RobustTestCase):
    def test_many_sub_folders_at_more_jobs_than_folders_lose_no_file(self):
        source = write_wav(self.dir / "one.wav", channels=1, seconds=0.02)
        reference = self.dir / "reference.wav"
        self.assertEqual(self.run_render(source, "-o", reference, "-q").returncode, 0)
        tree = self.dir / "tree"
        names = [f"f{f:02d}/s{s}/take{t}.wav" for f in range(16) for s in range(2) for t in range(2)]
        for name in names:
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(source, tree / name)
        for run in range(3):
            with self.subTest(run=run):
                out = self.dir / f"out{run}"
                done = self.run_render(tree, "-r", "-o", out, "--jobs", "48", "-q")
                self.assertEqual(done.returncode, 0, done.stderr)
                for name in names:
                    self.assertEqual((out / name).read_bytes(), reference.read_bytes(), name)


def patched(data, offset, value_bytes):
    return data[:offset] + value_bytes + data[offset + len(value_bytes):]


def chunk_offset(data, tag, start=12):
    """Where a chunk's header starts in a RIFF/RF64 (little-endian) or AIFF (big-endian) file."""
    position, order = start, ">" if data[:4] == b"FORM" else "<"
    while position + 8 <= len(data):
        if data[position:position + 4] == tag:
            return position
        size = struct.unpack(order + "I", data[position + 4:position + 8])[0]
        position += 8 + size + (size & 1)
    raise AssertionError(f"no {tag} chunk")


def as_rf64(wav, declared_data_bytes):
    """The WAV's samples in an RF64 file whose ds64 chunk declares the given data size."""
    data = chunk_offset(wav, b"data")
    fmt = chunk_offset(wav, b"fmt ")
    fmt_chunk = wav[fmt:data]
    samples = wav[data + 8:]
    ds64 = b"ds64" + struct.pack("<IQQQI", 28, declared_data_bytes + 100, declared_data_bytes, 0, 0)
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + ds64 + fmt_chunk + b"data" + struct.pack(
        "<I", 0xFFFFFFFF) + samples


def flac_with_total(flac, total):
    # STREAMINFO follows "fLaC" and its 4-byte block header; its total sample count is the low
    # 36 bits of the 8 bytes at offset 10 of the block (rate 20, channels 3, depth 5 bits above).
    start = 8 + 10
    packed = int.from_bytes(flac[start:start + 8], "big")
    packed = (packed & ~((1 << 36) - 1)) | total
    return patched(flac, start, packed.to_bytes(8, "big"))


class DeclaredLengths(RobustTestCase):
    def test_a_length_the_file_does_not_hold_is_warned_about_and_the_real_data_rendered(self):
        rate, frames = 44100, 44100
        wav = raw_wav(self.dir / "real.wav", sine(rate, 1.0), encoding=1, bits=16, rate=rate)
        for fmt in ("aiff", "flac"):
            done = self.run_render(wav, "-o", self.dir / f"real.{fmt}", "-q", "--no-warm-up", "--mix", "0")
            self.assertEqual(done.returncode, 0, done.stderr)
        real_wav = wav.read_bytes()
        real_aiff = (self.dir / "real.aiff").read_bytes()
        comm, ssnd = chunk_offset(real_aiff, b"COMM"), chunk_offset(real_aiff, b"SSND")
        hostile = {
            "wav data size": ("wav", patched(real_wav, chunk_offset(real_wav, b"data") + 4,
                                             struct.pack("<I", 0x7FFFFFF0))),
            "rf64 ds64 2^40 bytes": ("wav", as_rf64(real_wav, 1 << 40)),
            "aiff frames 2^31-1": ("aiff", patched(patched(real_aiff, comm + 10, struct.pack(">I", 2 ** 31 - 1)),
                                                   ssnd + 4, struct.pack(">I", 0x7FFFFFF0))),
            "flac samples 2^36-1": ("flac", flac_with_total((self.dir / "real.flac").read_bytes(), 2 ** 36 - 1)),
        }
        for case, (fmt, data) in hostile.items():
            with self.subTest(case=case):
                source = self.dir / f"hostile.{fmt}"
                source.write_bytes(data)
                out = self.dir / "out.wav"
                done = self.run_render(source, "-o", out, "--overwrite", "--format", "wav", "--no-warm-up")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn("truncated: the header declares", done.stderr.decode())
                self.assertIn(f"the file holds 1.00 s ({frames} frames)", done.stderr.decode())
                self.assertEqual(len(read_wav(out)[3]), frames)


class SpecialFiles(RobustTestCase):
    def test_fifos_sockets_and_devices_in_a_folder_are_skipped_and_counted(self):
        folder = self.dir / "in"
        write_wav(folder / "a.wav", seconds=0.05)
        os.mkfifo(folder / "fifo.wav")
        listener = socket.socket(socket.AF_UNIX)
        self.addCleanup(listener.close)
        listener.bind(str(folder / "socket.wav"))
        os.symlink(self.dir / "gone.wav", folder / "dangling.wav")
        os.symlink(self.dir / "gone.wav", folder / ".#lock.wav")  # hidden: no input, no warning
        specials = ["dangling.wav", "fifo.wav", "socket.wav"]
        try:
            os.mknod(folder / "device.wav", stat.S_IFCHR | 0o600, os.makedev(1, 3))
            specials.append("device.wav")
        except OSError:
            pass
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                out = self.dir / f"out{jobs}"
                done = self.run_render(folder, "-r", "-o", out, "--jobs", jobs, "--json")
                self.assertEqual(done.returncode, 0, done.stderr)
                summary = json.loads(done.stdout)
                self.assertEqual((summary["files"], summary["rendered"]), (1, 1))
                self.assertEqual(sorted(pathlib.Path(s["input"]).name for s in summary["skipped"]), sorted(specials))
                self.assertEqual(sorted(p.name for p in out.iterdir()), ["a.wav"])
        text = self.run_render(folder, "-r", "-o", self.dir / "text")
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertIn(f", {len(specials)} skipped", text.stderr.decode())
        self.assertIn("fifo.wav: is a FIFO", text.stderr.decode())


class Descriptors(RobustTestCase):
    def closed(self, redirection, *args):
        command = " ".join(f"'{a}'" for a in [RENDER, *map(str, args)])
        return subprocess.run(["sh", "-c", f"exec {command} {redirection}"], capture_output=True, cwd=self.dir,
                              timeout=HANG)

    def test_a_closed_stdout_fails_at_once_and_a_closed_stderr_does_not_matter(self):
        source = write_wav(self.dir / "long.wav", seconds=30.0, channels=1)
        done = self.closed(">&-", source, "-o", "-")
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"the standard output is closed", done.stderr)
        short = write_wav(self.dir / "short.wav", seconds=0.1, channels=1)
        quiet = self.closed("2>&-", short, "-o", "out.wav", "-q")
        self.assertEqual(quiet.returncode, 0)
        self.assertEqual(len(read_wav(self.dir / "out.wav")[3]), 4410)

    def test_stdin_closed_or_a_terminal_is_refused_at_once(self):
        done = self.closed("<&-", "-", "-o", "out.wav")
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"the standard input is closed", done.stderr)
        primary, secondary = pty.openpty()
        try:
            done = subprocess.run([RENDER, "-", "-o", "out.wav"], stdin=secondary, capture_output=True, cwd=self.dir,
                                  timeout=HANG)
        finally:
            os.close(primary)
            os.close(secondary)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"the standard input is a terminal", done.stderr)
        self.assertFalse((self.dir / "out.wav").exists())


class Signals(RobustTestCase):
    def test_hang_up_and_quit_during_a_batch_leave_no_temporary_file(self):
        folder = self.dir / "in"
        take = write_wav(folder / "take0.wav", seconds=60.0, channels=1)
        for i in range(1, 4):
            shutil.copyfile(take, folder / f"take{i}.wav")
        for name in ("SIGHUP", "SIGQUIT", "SIGINT", "SIGTERM"):
            number = getattr(signal, name)
            with self.subTest(signal=name):
                out = self.dir / f"out-{name}"
                process = subprocess.Popen(
                    [RENDER, folder, "-r", "-o", out, "--jobs", "4", "--block-size", "32", "-q"], cwd=self.dir,
                    stderr=subprocess.DEVNULL, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
                # Unfinished outputs are the hidden files.
                deadline = time.monotonic() + HANG
                while not any(out.glob(".*")) and process.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertIsNone(process.poll(), "the batch ended before it could be signalled")
                process.send_signal(number)
                self.assertEqual(process.wait(timeout=HANG), -number)
                self.assertEqual([p.name for p in out.iterdir() if p.name.startswith(".")], [])


class Names(RobustTestCase):
    def test_json_is_strict_whatever_the_names_and_no_name_is_dropped(self):
        folder = self.dir / "in"
        clean = ["bell\a.wav", "tab\t.wav", "quote\".wav", "back\\slash.wav", "new\nline.wav", "plain.wav"]
        for name in clean:
            write_wav(folder / name, seconds=0.02)
        unnameable = os.fsencode(folder) + b"/bad\xff\xfe.wav"
        shutil.copyfile(folder / "plain.wav", unnameable)
        for mode in ("render", "dry-run"):
            with self.subTest(mode=mode):
                out = self.dir / f"out-{mode}"
                extra = ["--dry-run"] if mode == "dry-run" else []
                done = self.run_render(folder, "-r", "-o", out, "--json", *extra)
                self.assertEqual(done.returncode, 0, done.stderr)
                summary = json.loads(done.stdout.decode("utf-8"), strict=True)
                listed = len(summary["files"]) if mode == "dry-run" else summary["rendered"]
                self.assertEqual(listed, len(clean))
                [skipped] = summary["skipped"]
                self.assertEqual(bytes.fromhex(skipped["input_hex"]), unnameable)
                self.assertIn("not valid UTF-8", skipped["reason"])
        # Rendered under the very names they came with.
        self.assertEqual(sorted(p.name for p in (self.dir / "out-render").iterdir()), sorted(clean))
        direct = self.run_render(unnameable, "-o", "out.wav")
        self.assertEqual(direct.returncode, 2)
        self.assertIn(b"not valid UTF-8", direct.stderr)


class DryRun(RobustTestCase):
    def test_dry_run_reports_what_a_render_would_fail_with_the_same_exit_code(self):
        good = write_wav(self.dir / "good.wav", seconds=0.02)
        (self.dir / "corrupt.wav").write_bytes(b"RIFF\x10\x00\x00\x00WAVEjunkjunk")
        (self.dir / "notes.txt").write_text("no audio")
        four = raw_wav(self.dir / "quad.wav", [0.0] * 400, encoding=1, bits=16, channels=4)
        cases = {
            "missing.wav": "no such file",
            "corrupt.wav": "corrupt WAV file",
            "notes.txt": "unsupported file type",
            four.name: "4 channels",
        }
        for name, message in cases.items():
            with self.subTest(input=name):
                dry = self.run_render(good, name, "-o", "out", "--dry-run", "--json")
                real = self.run_render(good, name, "-o", f"out-{pathlib.Path(name).stem}", "--json")
                self.assertEqual(dry.returncode, real.returncode)
                self.assertEqual(dry.returncode, 1)
                files = {pathlib.Path(f["input"]).name: f for f in json.loads(dry.stdout)["files"]}
                self.assertIn(message, files[name]["error"])
                self.assertNotIn("error", files["good.wav"])


class FullDisk(RobustTestCase):
    def test_the_demo_on_a_full_disk_leaves_whole_files_or_none(self):
        reference = self.dir / "reference"
        self.assertEqual(self.run_render("--demo", reference).returncode, 0)
        sizes = {p.name: p.stat().st_size for p in reference.iterdir()}
        dry = sizes["kt9w-demo-dry.wav"]
        small = self.dir / "small"
        small.mkdir()
        # Room for all of the dry loop but its last bytes, which the close writes.
        for room in range(dry - 20 * 1024, dry + 4096, 4096):
            with self.subTest(room=room):
                if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={room}", "tmpfs", str(small)],
                                  capture_output=True).returncode:
                    self.skipTest("cannot mount a small tmpfs here")
                try:
                    done = self.run_render("--demo", small)
                    self.assertEqual(done.returncode, 1)
                    self.assertIn(b"cannot write", done.stderr)
                    self.assertEqual({p.name: p.stat().st_size for p in small.iterdir()},
                                     {p.name: sizes[p.name] for p in small.iterdir()})
                finally:
                    subprocess.run(["umount", str(small)])


class Pipes(RobustTestCase):
    def reference(self, source):
        out = self.dir / "reference.wav"
        if not out.exists():
            self.assertEqual(self.run_render(source, "-o", out, "-q").returncode, 0)
        return read_wav(out)

    def test_stdin_as_a_redirected_file_a_pipe_and_with_unknown_sizes(self):
        source = write_wav(self.dir / "in.wav", seconds=0.3)
        data = source.read_bytes()
        data_chunk = chunk_offset(data, b"data")
        unknown = patched(patched(data, 4, b"\xff\xff\xff\xff"), data_chunk + 4, b"\xff\xff\xff\xff")
        (self.dir / "unknown.wav").write_bytes(unknown)
        cases = {"redirected file": ("file", data), "pipe": ("pipe", data),
                 "unknown sizes, pipe": ("pipe", unknown), "unknown sizes, redirected file": ("file", unknown)}
        for case, (kind, payload) in cases.items():
            with self.subTest(case=case):
                out = self.dir / "out.wav"
                if kind == "file":
                    redirected = self.dir / "redirected.wav"
                    redirected.write_bytes(payload)
                    with open(redirected, "rb") as stdin:
                        done = self.run_render("-", "-o", out, "-q", "--overwrite", stdin=stdin)
                else:
                    done = self.run_render("-", "-o", out, "-q", "--overwrite", input=payload)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, b"")
                self.assertEqual(read_wav(out), self.reference(source))

    def test_a_piped_stream_ends_where_its_data_ends(self):
        source = write_wav(self.dir / "in.wav", seconds=0.3, channels=1)
        data = source.read_bytes()
        overstated = patched(data, chunk_offset(data, b"data") + 4, struct.pack("<I", 0x7FFFFFF0))
        self.assertEqual(self.run_render(source, "-o", self.dir / "in.flac", "-q").returncode, 0)
        cases = [  # (payload, options, frames expected, what the warning says the stream holds)
            (overstated, [], 13230, "0.30 s (13230 frames)"),
            (overstated, ["--tail", "0.1"], 13230 + 4410, "0.30 s (13230 frames)"),
            (data[:-1000], [], 13230 - 500, "0.29 s (12730 frames)"),
            (as_rf64(data, 1 << 40), [], 13230, "0.30 s (13230 frames)"),
            ((self.dir / "in.flac").read_bytes(), ["--format", "wav"], 13230, None),
        ]
        for payload, options, frames, holds in cases:
            with self.subTest(options=options, frames=frames):
                out = self.dir / "out.wav"
                done = self.run_render("-", "-o", out, "--overwrite", *options, input=payload)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(len(read_wav(out)[3]), frames)
                warnings = [line for line in done.stderr.decode().splitlines() if "truncated" in line]
                self.assertEqual(len(warnings), 0 if holds is None else 1, warnings)
                if holds is not None:
                    self.assertIn(f"the stream holds {holds}; rendered what is there", warnings[0])

    def test_stdout_streams_with_sizes_that_say_unknown(self):
        source = write_wav(self.dir / "in.wav", seconds=10.0, rate=48000)
        process = subprocess.Popen([RENDER, source, "-o", "-", "-q"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, cwd=self.dir)
        first = process.stdout.read(12)
        # The whole render is megabytes, far more than a pipe holds, so a renderer that streams
        # cannot be done while nothing has been read past the header.
        self.assertIsNone(process.poll())
        rest = process.stdout.read()
        process.stdout.close()
        self.assertEqual(process.wait(timeout=HANG), 0, process.stderr.read())
        process.stderr.close()
        stream = first + rest
        self.assertEqual(stream[4:8], b"\xff\xff\xff\xff")
        self.assertEqual(stream[chunk_offset(stream, b"data") + 4:][:4], b"\xff\xff\xff\xff")
        channels, rate, bits, samples = read_wav(stream)
        self.assertEqual((channels, rate, bits, len(samples)), (2, 48000, 16, 2 * 480000))
        self.assertEqual((channels, rate, bits, samples), self.reference(source))

    def test_a_reader_that_goes_away_ends_the_render_at_once(self):
        source = write_wav(self.dir / "long.wav", seconds=60.0, channels=1)
        process = subprocess.Popen([RENDER, source, "-o", "-", "--block-size", "64"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, cwd=self.dir)
        process.stdout.read(1000)
        process.stdout.close()
        self.assertEqual(process.wait(timeout=HANG), 1)
        errors = process.stderr.read().decode()
        process.stderr.close()
        self.assertIn("cannot write stdout", errors)


if __name__ == "__main__":
    unittest.main()
