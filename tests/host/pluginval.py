"""Runs Tracktion's pluginval at strictness 10 on a built bundle, when pluginval is available.

Usage: pluginval.py PLUGINVAL LOG_DIR headless|editor|rates BUNDLE

PLUGINVAL is where the validator is expected (CTest passes ../shared/tools/pluginval beside the
repository, as CI lays it out); KT9W_PLUGINVAL in the environment overrides it. A user's machine
has no pluginval: the run then says so and exits with SKIP, which CTest reports as skipped.

  headless  every test but the editor's
  editor    every test, the editor's too, under a virtual X server
  rates     the tests but the editor's at each rate from 22050 to 192000 Hz by blocks of 1 to 4096

Never with --randomise: in that order the validator's own state restoration test fails for
plug-ins built with this framework version, ours or not.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import time

SKIP = 77
RATES = "22050,44100,48000,88200,96000,192000"
BLOCK_SIZES = "1,32,64,512,1024,4096"

MODES = {
    "headless": ["--skip-gui-tests"],
    "editor": [],
    "rates": ["--sample-rates", RATES, "--block-sizes", BLOCK_SIZES, "--skip-gui-tests"],
}


def main():
    if len(sys.argv) != 5 or sys.argv[3] not in MODES:
        print(__doc__)
        return 2

    validator = pathlib.Path(os.environ.get("KT9W_PLUGINVAL") or sys.argv[1])
    log_dir = pathlib.Path(sys.argv[2])
    mode, bundle = sys.argv[3], pathlib.Path(sys.argv[4])

    if not os.access(validator, os.X_OK) or not validator.is_file():
        print(f"SKIP no pluginval at {validator} (set KT9W_PLUGINVAL to run it)")
        return SKIP

    log_dir.mkdir(parents=True, exist_ok=True)
    command = [str(validator), "--strictness-level", "10", *MODES[mode], "--output-dir", str(log_dir),
               "--output-filename", "pluginval.log", "--validate", str(bundle)]
    if mode == "editor":
        if shutil.which("xvfb-run") is None:
            print("FAIL xvfb-run is missing (scripts/install-deps.sh installs it)")
            return 1
        command = ["xvfb-run", "-a", *command]

    started = time.monotonic()
    done = subprocess.run(command)
    print(f"pluginval {mode} {bundle.name}: exit {done.returncode} after {time.monotonic() - started:.1f} s")
    return 0 if done.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
