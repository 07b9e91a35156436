"""The built LV2 bundle as LV2 hosts meet it on a machine with other LV2 plug-ins installed.

Paths come from the environment (set by CTest): KT9W_TEST_HOST, KT9W_LV2, KT9W_LV2_URI.
Run one class with: test_lv2.py -v CLASS
"""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

HOST = os.environ.get("KT9W_TEST_HOST", "")
BUNDLE = os.environ.get("KT9W_LV2", "")
URI = os.environ.get("KT9W_LV2_URI", "")


def run(args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)


@unittest.skipUnless(HOST and BUNDLE and URI, "KT9W_TEST_HOST, KT9W_LV2 and KT9W_LV2_URI are not set")
class HostPicksOursAmongOthers(unittest.TestCase):
    """The test dependencies install other LV2 plug-ins where every host looks; the test host
    must still pick exactly ours, from our bundle."""

    def test_check_passes_while_the_host_sees_other_plugins(self):
        done = run([HOST, "check", "lv2", BUNDLE])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        seen = re.search(r"the host sees (\d+) plug-ins", done.stdout)
        self.assertIsNotNone(seen, done.stdout)
        self.assertGreater(int(seen.group(1)), 1,
                           "no other LV2 plug-in is installed (scripts/install-deps.sh installs some)")

    def test_an_unknown_uri_is_not_found(self):
        done = run([HOST, "check", "lv2", BUNDLE], env={**os.environ, "KT9W_LV2_URI": URI + ":none"})
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("found 0", done.stdout)

    def test_our_uri_from_another_bundle_is_refused(self):
        # The host finds the URI in the copy beside the bundle named, but the bundle named
        # holds no binary, so the instance is not the plug-in asked for.
        with tempfile.TemporaryDirectory(prefix="kt9w-lv2-") as folder:
            shutil.copytree(BUNDLE, pathlib.Path(folder) / "KT9W.lv2")
            named = pathlib.Path(folder) / "Other.lv2"
            named.mkdir()
            done = run([HOST, "check", "lv2", named])
        self.assertNotEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("does not run the binary inside", done.stdout)


if __name__ == "__main__":
    unittest.main()
