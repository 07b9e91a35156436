"""kt9w-render's presets by name: the user's own (sub-folders too) and the factory ones, the list
of them, the nearest names for a typo, and the README's commands as written.

Each test has a home of its own below a temporary folder, removed afterwards. KT9W_RENDER names
the program; KT9W_SOURCE_DIR the source tree (CTest sets both)."""

import os
import pathlib
import shlex
import shutil
import subprocess
import tempfile
import unittest

from test_render import frames_of, write_wav

RENDER = os.environ.get("KT9W_RENDER", "")
SOURCE = pathlib.Path(os.environ.get("KT9W_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))


@unittest.skipUnless(RENDER, "KT9W_RENDER is not set")
class PresetTestCase(unittest.TestCase):
    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory(prefix="kt9w-render-presets-")
        root = pathlib.Path(self.temporary.name)
        self.dir = root / "work"
        self.dir.mkdir()
        home = root / "home"
        self.env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"),
                        XDG_CONFIG_HOME=str(home / "config"), XDG_CACHE_HOME=str(home / "cache"))
        self.presets = home / "data" / "Morvane" / "Presets" / "KT9W"
        self.input = write_wav(self.dir / "in.wav", seconds=0.2)

    def tearDown(self):
        self.temporary.cleanup()

    def render(self, *args):
        return subprocess.run([RENDER, *[str(a) for a in args]], capture_output=True, text=True, cwd=self.dir,
                              env=self.env)

    def rendered(self, out, *args):
        done = self.render(self.input, "-o", out, "-q", *args)
        self.assertEqual(done.returncode, 0, done.stderr)
        return frames_of(self.dir / out)

    def save_user_preset(self, relative, factory_name):
        """A preset of the user's, as the editor saves one: here a copy of a factory preset's file."""
        if not (self.presets / "Factory").is_dir():
            # The first preset a processor loads writes the factory presets into the folder.
            self.rendered("first.wav", "--preset", "Warm Drive")
        target = self.presets / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.presets / "Factory" / f"{factory_name}.rcp", target)
        return target


class ByName(PresetTestCase):
    def test_the_users_presets_are_found_in_any_sub_folder_case_and_spelling(self):
        saved = self.save_user_preset("Mine/Drums/My Crunch.rcp", "Overdriven Mids")
        expected = self.rendered("by-path.wav", "--preset", saved)
        self.assertNotEqual(expected, self.rendered("plain.wav"))
        for name in ["My Crunch", "my crunch", "MY CRUNCH.RCP", "My Crunch.rcp", "Mine/Drums/My Crunch"]:
            with self.subTest(name=name):
                self.assertEqual(self.rendered("by-name.wav", "--overwrite", "--preset", name), expected)

    def test_a_factory_preset_is_found_by_name_in_its_folder_or_built_in(self):
        self.rendered("first.wav", "--preset", "Warm Drive")
        expected = self.rendered("from-file.wav", "--preset", self.presets / "Factory" / "Dusty Loop.rcp")
        self.assertEqual(self.rendered("by-name.wav", "--preset", "dusty loop"), expected)

        # Deleted from the folder, it is still built in.
        (self.presets / "Factory" / "Dusty Loop.rcp").unlink()
        self.assertEqual(self.rendered("built-in.wav", "--preset", "Dusty Loop"), expected)

    def test_a_name_that_different_presets_share_is_refused_naming_them(self):
        first = self.save_user_preset("A/Same.rcp", "Overdriven Mids")
        second = self.save_user_preset("B/Same.rcp", "Dusty Loop")
        done = self.render(self.input, "-o", "out.wav", "--preset", "same")
        self.assertEqual(done.returncode, 2)
        self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
        self.assertIn(str(first), done.stderr)
        self.assertIn(str(second), done.stderr)
        self.assertFalse((self.dir / "out.wav").exists())
        self.assertEqual(self.rendered("b.wav", "--preset", "B/Same"), self.rendered("b-file.wav", "--preset", second))

        # The same bytes under one name in two places are one preset.
        (self.presets / "C").mkdir()
        shutil.copyfile(first, self.presets / "C" / "Same.rcp")
        (second.parent / "Same.rcp").unlink()
        self.assertEqual(self.rendered("a.wav", "--preset", "Same"), self.rendered("a-file.wav", "--preset", first))

    def test_a_name_that_matches_nothing_lists_the_nearest_names(self):
        self.save_user_preset("My Crunch.rcp", "Overdriven Mids")
        for typed, nearest in [("dusty lop", "Dusty Loop"), ("mid forward", "Mid-Forward Voice"),
                               ("My Crnch", "My Crunch"), ("missing.rcp", "")]:
            with self.subTest(typed=typed):
                done = self.render(self.input, "-o", "out.wav", "--preset", typed)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                self.assertIn(typed, done.stderr)
                self.assertIn("nearest", done.stderr)
                if nearest:
                    self.assertIn(f'"{nearest}"', done.stderr)


class Listing(PresetTestCase):
    def listing(self):
        done = self.render("--list-presets")
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(lines[0].split(), ["Name", "Folder"])
        return {line[:line.rindex("  ")].strip(): line[line.rindex("  "):].strip() for line in lines[1:]}

    def test_every_preset_is_listed_with_its_folder(self):
        before = self.listing()
        self.assertEqual(len(before), 14)
        self.assertEqual(set(before.values()), {"(built in)"})

        saved = self.save_user_preset("Mine/My Crunch.rcp", "Overdriven Mids")
        (self.presets / "Factory" / "Overdriven Mids.rcp").unlink()
        after = self.listing()
        self.assertEqual(after["My Crunch"], str(saved.parent))
        self.assertEqual(after["Default"], str(self.presets))
        self.assertEqual(after["Dusty Loop"], str(self.presets / "Factory"))
        self.assertEqual(after["Overdriven Mids"], "(built in)")
        self.assertTrue(set(before) < set(after))


class ReadmeCommands(PresetTestCase):
    def test_every_kt9w_render_command_in_the_readme_runs_as_written(self):
        readme = (SOURCE / "README.md").read_text()
        commands = [line.split("  #")[0].strip() for line in readme.splitlines() if line.startswith("kt9w-render ")]
        self.assertGreater(len(commands), 5)

        # The files the commands name, and the preset the README says the user saved.
        for name in ["drums.wav", "vox.wav", "loop.wav", "take.wav", "loops/kick.wav", "loops/fills/snare.wav"]:
            write_wav(self.dir / name, seconds=0.2)
        self.save_user_preset("My Telephone.rcp", "Mid-Forward Voice")

        for command in commands:
            with self.subTest(command=command):
                words = shlex.split(command)
                done = subprocess.run([RENDER, *words[1:]], capture_output=True, text=True, cwd=self.dir,
                                      env=self.env)
                self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main()
