"""kt9w-render's commands that only print: they build no processor and write nothing, and the
help reads as a manual page tool expects it (usage first, examples and exit codes at the end).

KT9W_RENDER names the program (CTest sets it)."""

import os
import pathlib
import subprocess
import tempfile
import unittest

from test_render import write_wav

RENDER = os.environ.get("KT9W_RENDER", "")


def tree(folder):
    return sorted(str(p.relative_to(folder)) for p in pathlib.Path(folder).rglob("*"))


@unittest.skipUnless(RENDER, "KT9W_RENDER is not set")
class PrintingCommands(unittest.TestCase):
    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory(prefix="kt9w-render-printing-")
        root = pathlib.Path(self.temporary.name)
        self.home, self.work = root / "home", root / "work"
        self.home.mkdir()
        write_wav(self.work / "loops" / "in.wav", seconds=0.1)
        self.env = dict(os.environ, HOME=str(self.home), XDG_DATA_HOME=str(self.home / ".local" / "share"),
                        XDG_CONFIG_HOME=str(self.home / ".config"), XDG_CACHE_HOME=str(self.home / ".cache"))

    def tearDown(self):
        self.temporary.cleanup()

    def run_render(self, *args):
        return subprocess.run([RENDER, *args], capture_output=True, text=True, cwd=self.work, env=self.env)

    def test_each_writes_nothing_in_an_empty_home_or_beside_its_files(self):
        before = tree(self.work)
        for args in [["--version"], ["-V"], ["--help"], ["--list-parameters"], ["--list-presets"],
                     ["loops", "-r", "-o", "out", "--dry-run"], ["loops", "-r", "-o", "out", "--dry-run", "--json"],
                     ["loops/in.wav", "-o", "out.wav", "--preset", "Dusty Loop", "--dry-run"]]:
            with self.subTest(args=args):
                done = self.run_render(*args)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(done.stdout)
                self.assertEqual(tree(self.home), [])
                self.assertEqual(tree(self.work), before)

    def test_help_starts_with_the_usage_and_ends_with_examples_and_exit_codes(self):
        done = self.run_render("--help")
        self.assertEqual(done.returncode, 0)
        lines = done.stdout.splitlines()
        self.assertTrue(lines[0].startswith("Usage: kt9w-render "), lines[0])
        self.assertIn("Options:", lines)
        self.assertTrue(any(line.startswith("  --list-presets ") for line in lines))

        examples, status = lines.index("Examples:"), lines.index("Exit status:")
        self.assertLess(lines.index("Options:"), examples)
        self.assertLess(examples, status)
        example_commands = [line.strip() for line in lines[examples + 1:status] if line.startswith("  kt9w-render ")]
        self.assertGreaterEqual(len(example_commands), 3)
        codes = [line.split()[0] for line in lines[status + 1:] if line.startswith("  ") and line.split()[0].isdigit()]
        self.assertEqual(codes, ["0", "1", "2"])

    def test_the_help_examples_run(self):
        write_wav(self.work / "drums.wav", seconds=0.1)
        done = self.run_render("--help")
        lines = done.stdout.splitlines()
        examples = lines[lines.index("Examples:") + 1:lines.index("Exit status:")]
        for line in examples:
            words = line.split()
            if not line.startswith("  kt9w-render ") or "|" in words:
                continue
            with self.subTest(example=line.strip()):
                ran = subprocess.run(["sh", "-c", line.strip().replace("kt9w-render", f'"{RENDER}"', 1)],
                                     capture_output=True, text=True, cwd=self.work, env=self.env)
                self.assertEqual(ran.returncode, 0, ran.stderr)


if __name__ == "__main__":
    unittest.main()
