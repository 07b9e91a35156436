"""Checks of the set-up scripts: package sets, installing for a user, and uninstalling.

Each test installs from a small stand-in build tree into a home of its own, so nothing is built
and the real user's folders are never touched. Run from CTest or by hand:
    /usr/bin/python3 -m unittest discover -s scripts/tests
"""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPTS = ROOT / "scripts"
APP_ID = "audio.morvane.kt9w"


def tree(folder):
    """Every path below folder with its content (None for folders), to compare two states."""
    out = {}
    for path in sorted(folder.rglob("*")):
        out[str(path.relative_to(folder))] = None if path.is_dir() else path.read_bytes()
    return out


def fake_build(folder):
    """The artefacts install-files.sh copies, as small stand-in files."""
    artefacts = folder / "KT9W_artefacts" / "Release"
    files = {
        artefacts / "VST3/KT9W.vst3/Contents/x86_64-linux/KT9W.so": b"vst3",
        artefacts / "LV2/KT9W.lv2/manifest.ttl": b"lv2",
        artefacts / "LV2/KT9W.lv2/KT9W.so": b"lv2 binary",
        artefacts / "Standalone/KT9W": b"#!/bin/sh\n",
        folder / "cli/kt9w-render": b"#!/bin/sh\n",
        folder / "packaging/kt9w-render.1.gz": b"render page",
        folder / "packaging/KT9W.1.gz": b"standalone page",
    }
    for path, data in files.items():
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


class Sandbox:
    """A home and a build tree of their own, and the scripts run in them."""

    def __init__(self, home_name="home"):
        self.base = pathlib.Path(tempfile.mkdtemp(prefix="kt9w-scripts-"))
        self.home = self.base / home_name
        self.home.mkdir()
        self.build = self.base / "build"
        fake_build(self.build)

    def run(self, script, path_has_bin=False):
        path = "/usr/bin:/bin"
        if path_has_bin:
            path = f"{self.home}/.local/bin:{path}"
        env = {"HOME": str(self.home), "PATH": path, "KT9W_BUILD": str(self.build)}
        done = subprocess.run(["bash", str(SCRIPTS / script)], env=env, capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"{script} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
        return done.stdout

    def close(self):
        shutil.rmtree(self.base)


class InstallAndUninstall(unittest.TestCase):
    def sandbox(self, home_name="home"):
        box = Sandbox(home_name)
        self.addCleanup(box.close)
        return box

    def test_uninstall_leaves_the_home_as_it_was(self):
        # An empty home, and one with other plug-ins, programs and the user's own presets.
        lived_in = {
            ".vst3/Other.vst3/Contents/x86_64-linux/Other.so": b"other",
            ".local/bin/other-tool": b"tool",
            ".local/share/applications/other.desktop": b"[Desktop Entry]\n",
            ".local/share/Morvane/Presets/KT9W/Mine.rcp": b"my preset",
            ".config/Morvane/KT9W.settings": b"<settings/>",
        }
        for case, files in (("empty home", {}), ("lived-in home", lived_in)):
            with self.subTest(case):
                box = self.sandbox()
                for name, data in files.items():
                    (box.home / name).parent.mkdir(parents=True, exist_ok=True)
                    (box.home / name).write_bytes(data)
                before = tree(box.home)

                box.run("install-files.sh")
                box.run("install-files.sh")  # a second install replaces the first
                self.assertNotEqual(tree(box.home), before)
                said = box.run("uninstall.sh")

                self.assertEqual(tree(box.home), before)
                self.assertIn(f"{box.home}/.local/share/Morvane/Presets/KT9W", said)

    def test_install_puts_every_part_in_place(self):
        box = self.sandbox()
        box.run("install-files.sh")
        h = box.home
        self.assertEqual((h / ".vst3/KT9W.vst3/Contents/x86_64-linux/KT9W.so").read_bytes(), b"vst3")
        self.assertEqual((h / ".lv2/KT9W.lv2/manifest.ttl").read_bytes(), b"lv2")
        for program in ("KT9W", "kt9w-render"):
            self.assertTrue(os.access(h / ".local/bin" / program, os.X_OK), program)
        for size in (48, 128, 256):
            icon = h / f".local/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
            self.assertEqual(icon.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
        for page, data in (("kt9w-render.1.gz", b"render page"), ("KT9W.1.gz", b"standalone page")):
            self.assertEqual((h / ".local/share/man/man1" / page).read_bytes(), data)
        entry = (h / f".local/share/applications/{APP_ID}.desktop").read_text()
        self.assertIn(f'Exec="{h}/.local/bin/KT9W"\n', entry)
        self.assertIn(f"Icon={APP_ID}\n", entry)

    def test_install_says_when_the_programs_folder_is_not_on_the_path(self):
        line = 'export PATH="$HOME/.local/bin:$PATH"'
        for on_path in (False, True):
            with self.subTest(on_path=on_path):
                said = self.sandbox().run("install-files.sh", path_has_bin=on_path)
                self.assertEqual(line in said, not on_path)
                if not on_path:
                    self.assertEqual(said.rstrip().splitlines()[-1].strip(), line)

    def test_uninstall_removes_the_standalones_own_settings_and_says_so(self):
        box = self.sandbox()
        before = tree(box.home)
        box.run("install-files.sh")
        # What the Standalone writes when its audio settings change.
        settings = box.home / ".config/KT9W.settings"
        settings.parent.mkdir()
        settings.write_text("<PROPERTIES/>")
        said = box.run("uninstall.sh")
        self.assertIn(f"removed  {settings}", said)
        self.assertEqual(tree(box.home), before)

    def test_uninstall_without_an_install_removes_nothing(self):
        box = self.sandbox()
        (box.home / ".vst3").mkdir()
        said = box.run("uninstall.sh")
        self.assertIn("nothing to remove", said)
        self.assertEqual(tree(box.home), {".vst3": None})


@unittest.skipUnless(shutil.which("desktop-file-validate"), "desktop-file-validate is not installed")
class DesktopEntry(unittest.TestCase):
    def validate(self, path):
        done = subprocess.run(["desktop-file-validate", str(path)], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(done.stdout + done.stderr, "")

    def test_committed_entry_is_valid(self):
        self.validate(ROOT / "packaging/linux" / f"{APP_ID}.desktop")

    def test_installed_entry_is_valid_even_for_a_home_with_awkward_characters(self):
        # Exec must quote a space and escape the characters desktop entries reserve.
        box = Sandbox('my "home" $x')
        self.addCleanup(box.close)
        box.run("install-files.sh")
        entry = box.home / f".local/share/applications/{APP_ID}.desktop"
        self.validate(entry)
        self.assertIn(r'Exec="' + str(box.base) + r'/my \\"home\\" \\$x/.local/bin/KT9W"', entry.read_text())


class PackageSets(unittest.TestCase):
    def packages(self, name):
        text = (SCRIPTS / "packages" / f"{name}.txt").read_text()
        return re.sub(r"#.*", "", text).split()

    def test_each_package_is_listed_once(self):
        seen = {}
        for name in ("build", "test", "training"):
            for package in self.packages(name):
                self.assertNotIn(package, seen, f"{package} in {name} and {seen.get(package)}")
                seen[package] = name

    def test_plug_in_users_get_no_test_or_training_packages(self):
        build = set(self.packages("build"))
        for heavy in ("python3-torch", "python3-scipy", "libgtest-dev", "libbenchmark-dev", "jackd2"):
            self.assertNotIn(heavy, build)

    def test_an_unknown_set_is_refused_before_anything_is_installed(self):
        done = subprocess.run(["bash", str(SCRIPTS / "install-deps.sh"), "build", "docs"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn('no package set "docs"', done.stderr)


if __name__ == "__main__":
    unittest.main()
