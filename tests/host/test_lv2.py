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
import urllib.parse

HOST = os.environ.get("KT9W_TEST_HOST", "")
BUNDLE = os.environ.get("KT9W_LV2", "")
URI = os.environ.get("KT9W_LV2_URI", "")


def run(args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)


def triples(ttl):
    """The file's statements as (subject, predicate, object) texts, relative IRIs resolved."""
    done = run(["serdi", "-i", "turtle", "-o", "ntriples", ttl])
    if done.returncode != 0:
        raise AssertionError(f"{ttl.name} does not parse: {done.stderr}")
    pattern = re.compile(r'^(\S+) (\S+) (.+) \.$')
    return [pattern.match(line).groups() for line in done.stdout.splitlines() if line]


LV2 = "http://lv2plug.in/ns/lv2core#"
RDF_TYPE = "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>"
FOAF_MBOX = "<http://xmlns.com/foaf/0.1/mbox>"
DOAP = "http://usefulinc.com/ns/doap#"

# What Debian's validator still reports on the bundle, each written so by the framework's manifest
# generator (not by our build step): (message start, predicate of the statement).
FRAMEWORK_COMPLAINTS = {
    # the maintainer and release sit on the plug-in, which the LV2 schema does not make a project
    (f"Subject not in domain <{DOAP}Project>", f"{DOAP}maintainer"),
    (f"Subject not in domain <{DOAP}Project>", f"{DOAP}release"),
    # the switches are parameters, not ports, yet carry port properties so hosts draw toggles
    (f"Subject not in domain <{LV2}Port>", f"{LV2}portProperty"),
    # the editor lists ui:noUserResize as extension data and options:interface as a feature
    (f"Object not in range <{LV2}ExtensionData>", f"{LV2}extensionData"),
    (f"Object not in range <{LV2}Feature>", f"{LV2}optionalFeature"),
    # the single program's preset state uses the framework's own undeclared property
    ("Use of undefined property", URI + ":Program"),
    (f"Property <{URI}:Program> has no label", URI + ":Program"),
}


def validator_complaints(files):
    """Debian's validator over the files: (message, [subject, predicate, object]) per complaint."""
    done = run(["sord_validate", *files])
    lines = done.stdout.splitlines() + done.stderr.splitlines()
    if not any(re.match(r"Found \d+ errors among \d+ files", line) for line in lines):
        raise AssertionError(f"sord_validate did not finish: {done.stderr}")
    complaints = []
    for line in lines:
        if line.startswith("error: "):
            complaints.append((line[len("error: "):], []))
        elif line.startswith(" ") and line.strip() and complaints:
            complaints[-1][1].append(line.strip())
    return complaints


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



@unittest.skipUnless(BUNDLE and URI, "KT9W_LV2 and KT9W_LV2_URI are not set")
class BundleMetadata(unittest.TestCase):
    def setUp(self):
        self.files = sorted(pathlib.Path(BUNDLE).glob("*.ttl"))
        self.assertGreaterEqual(len(self.files), 2)

    def test_hosts_list_a_distortion_effect_with_a_mail_address(self):
        statements = [t for ttl in self.files for t in triples(ttl)]
        classes = [o for s, p, o in statements if s == f"<{URI}>" and p == RDF_TYPE]
        self.assertIn(f"<{LV2}DistortionPlugin>", classes)
        addresses = [o for _, p, o in statements if p == FOAF_MBOX]
        self.assertTrue(addresses)
        for address in addresses:
            self.assertTrue(address.startswith("<mailto:"), address)

    def test_every_iri_into_the_bundle_names_a_file_in_it(self):
        folder = pathlib.Path(BUNDLE).resolve()
        for ttl in self.files:
            for statement in triples(ttl):
                for term in statement:
                    if term.startswith("<file:"):
                        with self.subTest(file=ttl.name, iri=term):
                            path = pathlib.Path(urllib.parse.unquote(urllib.parse.urlparse(term[1:-1]).path))
                            self.assertTrue(path.exists(), f"{path} does not exist")
                            self.assertTrue(path.resolve().is_relative_to(folder))

    def test_the_validator_reports_only_what_the_framework_writes(self):
        listed = run(["dpkg", "-L", "lv2-dev"])
        specifications = [line for line in listed.stdout.splitlines() if line.endswith(".ttl")]
        self.assertTrue(specifications, "lv2-dev installs no specifications")
        for message, terms in validator_complaints(specifications + [str(f) for f in self.files]):
            with self.subTest(message=message, terms=terms):
                self.assertTrue(any(message.startswith(m) and p in terms for m, p in FRAMEWORK_COMPLAINTS),
                                f"{message}: {' '.join(terms)}")


if __name__ == "__main__":
    unittest.main()
