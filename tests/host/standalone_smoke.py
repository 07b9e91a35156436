"""Starts the Standalone under a virtual X server with a JACK server on the dummy backend, lets
it run for a few seconds and checks that it joined JACK with its ports and kept running.

Usage: standalone_smoke.py PATH/TO/KT9W (CTest gives each test a sandbox home)."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

RUN_SECONDS = 4.0


def start(args, env, log):
    return subprocess.Popen(args, env=env, stdout=log, stderr=subprocess.STDOUT)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def free_display():
    for number in range(90, 190):
        if not pathlib.Path(f"/tmp/.X11-unix/X{number}").exists() and not pathlib.Path(f"/tmp/.X{number}-lock").exists():
            return number
    raise RuntimeError("no free X display number")


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def main():
    standalone = sys.argv[1]
    folder = pathlib.Path(tempfile.mkdtemp(prefix="kt9w-standalone-"))
    env = dict(os.environ)
    env["JACK_DEFAULT_SERVER"] = f"kt9w-smoke-{os.getpid()}"
    env["JACK_NO_AUDIO_RESERVATION"] = "1"
    display = free_display()
    env["DISPLAY"] = f":{display}"

    # The Standalone reads its audio setup from its settings file: ask for JACK.
    settings = pathlib.Path(env["HOME"]) / ".config" / "KT9W.settings"
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_text('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                        '  <VALUE name="audioSetup"><DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/></VALUE>\n</PROPERTIES>\n')

    logs = {name: open(folder / f"{name}.log", "w+") for name in ("xvfb", "jackd", "standalone")}
    processes = []
    try:
        xvfb = start(["Xvfb", f":{display}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], env, logs["xvfb"])
        processes.append(xvfb)
        if not wait_for(lambda: pathlib.Path(f"/tmp/.X11-unix/X{display}").exists(), 10):
            raise AssertionError("Xvfb did not start")

        jackd = start(["jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "512"], env, logs["jackd"])
        processes.append(jackd)
        if not wait_for(lambda: subprocess.run(["jack_lsp"], env=env, capture_output=True).returncode == 0, 10):
            raise AssertionError("jackd did not start")

        plugin = start([standalone], env, logs["standalone"])
        processes.append(plugin)

        def ports():
            return subprocess.run(["jack_lsp"], env=env, capture_output=True, text=True).stdout

        joined = wait_for(lambda: "KT9W" in ports(), 10)
        time.sleep(RUN_SECONDS)
        still_running = plugin.poll() is None
        stop(plugin)

        logs["standalone"].seek(0)
        output = logs["standalone"].read()
        problems = [line for line in output.splitlines() if "error" in line.lower() or "assert" in line.lower()]

        if not still_running:
            raise AssertionError(f"the Standalone exited with {plugin.returncode}:\n{output}")
        if not joined:
            raise AssertionError(f"the Standalone never registered JACK ports; ports:\n{ports()}\n{output}")
        if problems:
            raise AssertionError("the Standalone reported errors:\n" + "\n".join(problems))

        print(f"PASS the Standalone ran {RUN_SECONDS:.0f} s on JACK's dummy backend")
        return 0
    except AssertionError as failure:
        print(f"FAIL {failure}")
        return 1
    finally:
        for process in reversed(processes):
            stop(process)
        for log in logs.values():
            log.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
