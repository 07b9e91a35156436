"""Fixed names and paths shared by every stage of the pipeline."""

from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
MODELS_DIR = REPO_ROOT / "resources" / "models"
WORK_DIR = Path(__file__).resolve().parent / "work"

HIDDEN_SIZE = 40

# Host rates the plug-in carries a model pair for, with the tag used in file names.
RATE_TAGS = {44100: "44", 48000: "48", 88200: "882", 96000: "96", 192000: "192"}
RATES = tuple(RATE_TAGS)
VARIANTS = ("plain", "ovd")
BASE_RATE = 44100


def modelFileName(rate, variant):
    """File name of the model for one rate and variant, as the plug-in embeds it."""
    tag = RATE_TAGS[rate]
    return f"SP1200_ovd_{tag}.json" if variant == "ovd" else f"SP1200_{tag}.json"


def modelKey(rate, variant):
    """Short identifier used for checkpoints and logs."""
    return f"{variant}_{RATE_TAGS[rate]}"


def allModels():
    """Every (rate, variant) pair, in the order the pipeline trains them."""
    return [(rate, variant) for rate in RATES for variant in VARIANTS]
