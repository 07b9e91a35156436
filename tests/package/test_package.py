"""The Debian package, made from this build: clean under Debian's checkers, complete, and working
where it lands. It is unpacked into a scratch root; the plug-ins there are loaded by the project's
test host and Debian's lilv, the renderer there renders a file, and dpkg installs and removes it
inside a scratch root of its own. Nothing is installed into the machine's /usr.

Paths come from the environment (set by CTest): KT9W_BUILD_DIR, KT9W_SOURCE_DIR, KT9W_RENDER,
KT9W_TEST_HOST, KT9W_LV2_PROBE, KT9W_LV2_URI, KT9W_PROJECT_VERSION.
"""

import gzip
import math
import os
import pathlib
import shutil
import struct
import subprocess
import tempfile
import unittest
import wave
from xml.etree import ElementTree

ENV = {name: os.environ.get(name, "") for name in (
    "KT9W_BUILD_DIR", "KT9W_SOURCE_DIR", "KT9W_RENDER", "KT9W_TEST_HOST", "KT9W_LV2_PROBE", "KT9W_LV2_URI",
    "KT9W_PROJECT_VERSION")}
APP_ID = "audio.morvane.kt9w"

# Every file the package holds below /usr, besides the two plug-in bundles, which hold what the
# build's bundles hold.
BUNDLES = {"lib/vst3/KT9W.vst3": "VST3/KT9W.vst3", "lib/lv2/KT9W.lv2": "LV2/KT9W.lv2"}
FILES = [
    "bin/KT9W",
    "bin/kt9w-render",
    f"share/applications/{APP_ID}.desktop",
    f"share/icons/hicolor/48x48/apps/{APP_ID}.png",
    f"share/icons/hicolor/128x128/apps/{APP_ID}.png",
    f"share/icons/hicolor/256x256/apps/{APP_ID}.png",
    f"share/metainfo/{APP_ID}.metainfo.xml",
    f"share/metainfo/{APP_ID}.plugins.metainfo.xml",
    "share/man/man1/kt9w-render.1.gz",
    "share/man/man1/KT9W.1.gz",
    "share/doc/kt9w/copyright",
    "share/doc/kt9w/changelog.gz",
]


def bundle_files():
    """The plug-in bundles' files as the package should hold them, read from the build's bundles."""
    artefacts = pathlib.Path(ENV["KT9W_BUILD_DIR"]) / "KT9W_artefacts/Release"
    return [str(pathlib.Path(target) / p.relative_to(artefacts / built))
            for target, built in BUNDLES.items() for p in (artefacts / built).rglob("*") if not p.is_dir()]


def run(args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)


def write_wav(path, seconds=0.5, rate=48000):
    frames = int(seconds * rate)
    data = b"".join(struct.pack("<hh", int(12000 * math.sin(i / 9.0)), int(9000 * math.sin(i / 23.0)))
                    for i in range(frames))
    with wave.open(str(path), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data)
    return path


@unittest.skipUnless(all(ENV.values()), "the CTest environment is not set")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="kt9w-package-"))
        done = run([pathlib.Path(ENV["KT9W_SOURCE_DIR"]) / "scripts/deb-from-build.sh", ENV["KT9W_BUILD_DIR"],
                    cls.scratch / "out"])
        if done.returncode != 0:
            shutil.rmtree(cls.scratch)
            raise AssertionError(f"deb-from-build.sh failed:\n{done.stdout}\n{done.stderr}")
        cls.deb = pathlib.Path(done.stdout.strip())
        cls.root = cls.scratch / "root"
        done = run(["dpkg-deb", "-x", cls.deb, cls.root])
        if done.returncode != 0:
            shutil.rmtree(cls.scratch)
            raise AssertionError(done.stderr)
        cls.usr = cls.root / "usr"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_name_version_and_files(self):
        version = ENV["KT9W_PROJECT_VERSION"]
        self.assertEqual(self.deb.name, f"kt9w_{version}_amd64.deb")
        self.assertEqual(self.field("Version"), version)
        held = sorted(str(p.relative_to(self.usr)) for p in self.usr.rglob("*") if not p.is_dir())
        self.assertEqual(held, sorted(FILES + bundle_files()))
        for name in bundle_files():
            self.assertGreater((self.usr / name).stat().st_size, 0, name)
        with gzip.open(self.usr / "share/doc/kt9w/changelog.gz", "rt") as changelog:
            self.assertTrue(changelog.readline().startswith(f"kt9w ({version}) "))
        for metainfo in (self.usr / "share/metainfo").iterdir():
            with self.subTest(file=metainfo.name):
                releases = ElementTree.parse(metainfo).getroot().findall("releases/release")
                self.assertEqual(releases[0].get("version"), version)

    def test_depends_are_the_libraries_the_binaries_load(self):
        depends = [d.split()[0] for d in self.field("Depends").split(", ")]
        # Linked (dpkg-shlibdeps) and opened at run time by the editor's windowing (X11).
        for library in ("libc6", "libstdc++6", "libasound2", "libfreetype6", "libx11-6"):
            self.assertIn(library, depends)
        # Nothing of the test or training tools.
        for tool in ("libgtest-dev", "python3", "python3-torch", "jackd2", "lintian"):
            self.assertNotIn(tool, depends)

    def test_lintian_reports_no_error_and_no_warning(self):
        # lintian leaves a cache of its own in TMPDIR: give it one inside the scratch folder.
        cache = self.scratch / "lintian-tmp"
        cache.mkdir()
        done = run(["lintian", "--no-cfg", "--tag-display-limit", "0", self.deb], env={**os.environ, "TMPDIR": str(cache)})
        tags = [line for line in done.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(tags, [], done.stdout)

    def test_appstream_and_desktop_entry_validate(self):
        for metainfo in sorted((self.usr / "share/metainfo").iterdir()):
            with self.subTest(file=metainfo.name):
                done = run(["appstreamcli", "validate", "--no-net", metainfo])
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        done = run(["desktop-file-validate", self.usr / f"share/applications/{APP_ID}.desktop"])
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))

    def test_manual_pages_format_without_warnings(self):
        for page, title in (("kt9w-render.1.gz", "KT9W-RENDER(1)"), ("KT9W.1.gz", "KT9W(1)")):
            with self.subTest(page=page):
                done = run(["man", "--warnings", "-l", self.usr / "share/man/man1" / page],
                           env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""})
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertTrue(done.stdout.lstrip().startswith(title), done.stdout[:200])

    def test_unpacked_plugins_load_in_the_test_host_and_lilv(self):
        bundles = {"vst3": self.usr / "lib/vst3/KT9W.vst3", "lv2": self.usr / "lib/lv2/KT9W.lv2"}
        for kind, bundle in bundles.items():
            with self.subTest(host="test host", format=kind):
                done = run([ENV["KT9W_TEST_HOST"], "check", kind, bundle])
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with self.subTest(host="lilv"):
            done = run([ENV["KT9W_LV2_PROBE"], "values", bundles["lv2"], ENV["KT9W_LV2_URI"]])
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_unpacked_renderer_renders_what_the_build_renders(self):
        source = write_wav(self.scratch / "in.wav")
        outputs = {}
        for name, program in (("unpacked", self.usr / "bin/kt9w-render"), ("built", ENV["KT9W_RENDER"])):
            outputs[name] = self.scratch / f"out-{name}.wav"
            done = run([program, source, "-o", outputs[name], "--distrukt", "0.4", "-q", "--overwrite"])
            self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(outputs["unpacked"].read_bytes(), outputs["built"].read_bytes())

    def test_dpkg_installs_and_removes_it_in_a_scratch_root(self):
        root = self.scratch / "dpkg-root"
        admin = root / "var/lib/dpkg"
        for folder in ("info", "updates", "triggers"):
            (admin / folder).mkdir(parents=True)
        (admin / "status").touch()
        before = sorted(str(p.relative_to(root)) for p in root.rglob("*"))
        dpkg = ["dpkg", f"--instdir={root}", f"--admindir={admin}", "--force-depends", "--force-script-chrootless",
                "--log=/dev/null"]

        done = run([*dpkg, "-i", self.deb])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for name in FILES + bundle_files():
            self.assertTrue((root / "usr" / name).is_file(), name)

        done = run([*dpkg, "--purge", "kt9w"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        left = [p for p in sorted(str(p.relative_to(root)) for p in root.rglob("*")) if p not in before]
        # dpkg keeps its own bookkeeping (the status file's backup, the triggers' lock).
        self.assertEqual([p for p in left if not p.startswith("var/lib/dpkg/")], [])


if __name__ == "__main__":
    unittest.main()
