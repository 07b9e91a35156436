"""kt9w-render settles a processor once per rate, layout, block size and settings on each worker
and puts that state back for every further such file: each file must still render exactly as it
does alone.

KT9W_RENDER names the program (CTest sets it, with a sandbox home)."""

import unittest

from test_render import RenderTestCase, write_wav


class SettledOncePerWorker(RenderTestCase):
    def rendered(self, *args):
        done = self.render(*args, "-q")
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_files_that_share_a_settled_state_render_as_they_do_alone(self):
        # Repeated (channels, rate) pairs, interleaved with others, in the order the batch takes them.
        shapes = [(2, 48000), (2, 48000), (1, 44100), (2, 48000), (1, 44100), (2, 96000), (2, 48000)]
        names = []
        for i, (channels, rate) in enumerate(shapes):
            names.append(write_wav(self.dir / "in" / f"{i}.wav", channels=channels, rate=rate, seconds=0.15,
                                   amplitude=0.2 + 0.1 * i).name)

        for settings in [["--jobs", "1"], ["--jobs", "2", "--block-size", "100", "--tail", "0.05"],
                         ["--jobs", "1", "--preset", "Dusty Loop", "--mix", "70"]]:
            with self.subTest(settings=settings):
                tag = "".join(settings).replace(" ", "")
                self.rendered(self.dir / "in", "-r", "-o", self.dir / f"batch{tag}", *settings)
                for name in names:
                    self.rendered(self.dir / "in" / name, "-o", self.dir / f"alone{tag}" / name, *settings)
                    self.assertEqual((self.dir / f"batch{tag}" / name).read_bytes(),
                                     (self.dir / f"alone{tag}" / name).read_bytes(), name)


if __name__ == "__main__":
    unittest.main()
