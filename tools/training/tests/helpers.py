"""Shared helpers of the training tests: the C++ model runner and temporary work folders."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy as np

RUNNER_VARIABLE = "KT9W_MODEL_RUN"


def requireRunner(test):
    """Skips the test when the C++ model runner is not available."""
    return unittest.skipUnless(
        os.environ.get(RUNNER_VARIABLE),
        f"set {RUNNER_VARIABLE} to the kt9w-model-run program to compare against the plug-in's network",
    )(test)


def runCpp(modelPath, x):
    """Runs the plug-in's network on x (from reset) through the C++ runner."""
    result = subprocess.run(
        [os.environ[RUNNER_VARIABLE], str(modelPath)],
        input=np.asarray(x, dtype="<f4").tobytes(),
        stdout=subprocess.PIPE,
        check=True,
    )
    y = np.frombuffer(result.stdout, dtype="<f4")
    if len(y) != len(x):
        raise AssertionError(f"runner returned {len(y)} samples for {len(x)}")
    return y.astype(np.float64)


class TemporaryWorkDir:
    """Points the pipeline's work folder (data cache, checkpoints) at a temporary folder."""

    def __enter__(self):
        from tools.training import config

        self.saved = config.WORK_DIR
        self.folder = tempfile.TemporaryDirectory()
        config.WORK_DIR = Path(self.folder.name)
        return config.WORK_DIR

    def __exit__(self, *exc):
        from tools.training import config

        config.WORK_DIR = self.saved
        self.folder.cleanup()
