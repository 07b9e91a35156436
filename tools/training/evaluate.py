"""Measures the exported model files against the circuit and writes the table
into resources/models/README.md.

Figures per file: the plain ESR over the test split at the file's rate. Whole
chain checks: loudness of both switch positions on a drum-and-bass mix, the
distortion difference on a -12 dBFS 100 Hz sine, the dry/wet mix at 50 %, the
agreement of the magnitude responses of one variant across rates, and
stability for +24 dBFS input and for silence.
"""

import csv
import os
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import torch
from scipy import signal

from .chain import chainOutput, gainChecks, subsonicFilter, variantFor
from .circuit import Circuit
from .config import MODELS_DIR, RATES, REPO_ROOT, VARIANTS, allModels, modelFileName
from .dataset import loadPair
from .export import readModel
from .response import PROBE_LEVEL, inBand, thirdOctaveCentres
from .schedule import seedFor
from .train import log, plainEsr, runClips

LEDGER = REPO_ROOT / "tools" / "training" / "trained.csv"
ESR_TARGET = 0.005
# Largest departure of one rate's small-signal response from the mean of the five.
SPREAD_TARGET_DB = 0.5


def runModel(model, x):
    return runClips(model, np.asarray(x, dtype=np.float32)[None, :])[0].astype(np.float64)


def modelProcess(model):
    """The model as a function from one signal to its output."""
    return lambda x: runModel(model, x)


def testEsr(model, rate, variant):
    """Plain ESR over the whole test split, and over its clips that peak at or below 0 dBFS."""
    x, y = loadPair("test", rate, variant)
    out = runClips(model, x)
    below = np.max(np.abs(x), axis=1) <= 1.0
    return plainEsr(out, y), plainEsr(out[below], y[below])


def magnitudeResponse(process, rate, seconds=2.0, level=PROBE_LEVEL):
    """Transfer magnitude in dB of process (a model's or the circuit's) on
    third-octave centres within the band, from white noise at -24 dBFS RMS."""
    rng = np.random.default_rng(30)
    x = level * rng.standard_normal(int(seconds * rate))
    y = process(x)
    f, pxy = signal.csd(x, y, fs=rate, nperseg=int(rate / 5))
    _, pxx = signal.welch(x, fs=rate, nperseg=int(rate / 5))
    centres = thirdOctaveCentres()
    bands = [20 * np.log10(np.abs(np.sum(pxy[inBand(f, c)])) / np.sum(pxx[inBand(f, c)])) for c in centres]
    return centres, np.array(bands)


def responseSpread(responses):
    """Largest departure in dB of any of the magnitude responses from their mean."""
    responses = np.asarray(responses)
    return float(np.max(np.abs(responses - responses.mean(0))))


def spreadWithOtherRates(rate, variant):
    """A function from a model at rate to the spread of its response with those
    of the variant's files at the other rates; None while one of them is missing."""
    paths = {r: MODELS_DIR / modelFileName(r, variant) for r in RATES if r != rate}
    if not all(path.exists() for path in paths.values()):
        return None
    others = [magnitudeResponse(modelProcess(readModel(path)[0]), r)[1] for r, path in paths.items()]
    return lambda model: responseSpread(others + [magnitudeResponse(modelProcess(model), rate)[1]])


def stability(model, rate):
    """Peak output for a +24 dBFS noise burst and sine, the level after 1 s of
    silence, and the peak level of the output for silence from zero state.

    The level after silence is measured after the chain's 20 Hz high-pass, the
    last 100 ms of the second of silence that follows the loud part. The plug-in
    starts every model from zero state, so whatever a model gives for silence
    from there is heard at every start of playback.
    """
    rng = np.random.default_rng(31)
    n = rate
    loudNoise = np.clip(rng.standard_normal(n) * 16.0 / 3.0, -16.0, 16.0)
    loudSine = 16.0 * np.sin(2 * np.pi * 60.0 * np.arange(n) / rate)
    x = np.stack([np.concatenate([loud, np.zeros(n)]) for loud in (loudNoise, loudSine, np.zeros(n))])
    y = runClips(model, x.astype(np.float32)).astype(np.float64)
    if not np.all(np.isfinite(y)):
        return np.inf, np.inf, np.inf
    worstPeak = float(np.max(np.abs(y)))
    tails = subsonicFilter(y, rate)[:, -n // 10 :]
    worstSilence = float(np.max(10 * np.log10(np.mean(tails ** 2, axis=1) + 1e-30)))
    startPeak = float(20 * np.log10(np.max(np.abs(y[2])) + 1e-15))
    return worstPeak, worstSilence, startPeak


def mixCheck(model, rate, overdrive):
    """Level at 50 % mix relative to 100 %, drive 1, on the music mix (the chain negates after the model)."""
    from .data import musicMix

    x = musicMix(rate)
    process = modelProcess(model)
    full = chainOutput(x, rate, overdrive, process, mix=1.0)
    half = chainOutput(x, rate, overdrive, process, mix=0.5)
    return 10 * np.log10(np.mean(half ** 2) / np.mean(full ** 2))


def readLedger():
    if not LEDGER.exists():
        return {}
    with open(LEDGER) as f:
        return {row["file"]: row for row in csv.DictReader(f)}


def writeLedger(rows):
    with open(LEDGER, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=["file", "rate", "variant", "seed", "steps", "minutes"])
        writer.writeheader()
        writer.writerows(rows)


def updateLedger():
    """Copies the training record from the checkpoints that exist into the committed ledger.

    An unfinished run counts too: its best weights so far are what `export` wrote.
    """
    from .train import loadCheckpoint

    ledger = readLedger()
    for rate, variant in allModels():
        state = loadCheckpoint(rate, variant)
        if state is not None and state["best"] is not None:
            name = modelFileName(rate, variant)
            prior = state.get("prior", {"seconds": 0.0, "steps": 0})
            ledger[name] = {"file": name, "rate": rate, "variant": variant, "seed": seedFor(rate, variant),
                            "steps": state["step"] + prior["steps"],
                            "minutes": f"{(state['seconds'] + prior['seconds']) / 60:.1f}"}
    writeLedger([ledger[k] for k in (modelFileName(r, v) for r, v in allModels()) if k in ledger])
    return ledger


def loadModel(rate, variant):
    return readModel(MODELS_DIR / modelFileName(rate, variant))[0]


def fileFigures(rate, variant):
    """Test ESR (whole split and up to 0 dBFS) and stability (peak, level after silence, start) of one file."""
    torch.set_num_threads(1)
    model = loadModel(rate, variant)
    return (*testEsr(model, rate, variant), *stability(model, rate))


def rateFigures(rate):
    """The whole-chain checks of one rate in both switch positions, and each
    variant's magnitude response next to the circuit's."""
    torch.set_num_threads(1)
    models = {variant: loadModel(rate, variant) for variant in VARIANTS}
    checks = gainChecks(rate, lambda u, on: runModel(models[variantFor(on)], u))
    mixes = {on: mixCheck(models[variantFor(on)], rate, on) for on in (True, False)}
    responses = {variant: magnitudeResponse(modelProcess(models[variant]), rate) for variant in VARIANTS}
    circuits = {variant: magnitudeResponse(Circuit(variant, rate).render, rate)[1] for variant in VARIANTS}
    return checks, mixes, responses, circuits


def evaluateAll(logFile=None):
    torch.set_num_threads(1)
    ledger = updateLedger()
    # Every file and every rate is measured on its own, one process a core.
    with ProcessPoolExecutor(max_workers=max(1, min(os.cpu_count() or 1, len(allModels())))) as pool:
        files = {key: pool.submit(fileFigures, *key) for key in allModels()}
        perRate = {rate: pool.submit(rateFigures, rate) for rate in RATES}
        files = {key: future.result() for key, future in files.items()}
        perRate = {rate: future.result() for rate, future in perRate.items()}

    rows = []
    for rate, variant in allModels():
        name = modelFileName(rate, variant)
        esr, esrBelow, peak, silence, start = files[(rate, variant)]
        record = ledger.get(name, {})
        rows.append((name, rate, variant, esr, esrBelow, record.get("minutes", "-"), record.get("seed", "-"), peak,
                     silence, start))
        log(f"{name}: test ESR {100 * esr:.3f} % ({100 * esrBelow:.3f} % up to 0 dBFS), peak {peak:.2f}, "
            f"after silence {silence:.1f} dB, start {start:.1f} dB", logFile)

    chainRows = [(rate, perRate[rate][0], perRate[rate][1]) for rate in RATES]

    spreads, offsets = {}, {}
    for variant in VARIANTS:
        responses = np.array([perRate[rate][2][variant][1] for rate in RATES])
        spreads[variant] = responseSpread(responses)
        for rate, response in zip(RATES, responses):
            centres, circuit = perRate[rate][2][variant][0], perRate[rate][3][variant]
            worst = np.argmax(np.abs(response - circuit))
            offsets[(rate, variant)] = (response[worst] - circuit[worst], centres[worst])

    writeReport(rows, chainRows, spreads, offsets, ledger)
    log("wrote resources/models/README.md", logFile)


def writeReport(rows, chainRows, spreads, offsets, ledger):
    minutes = sum(float(r["minutes"]) for r in ledger.values())
    lines = [
        "# Neural saturation models",
        "",
        "Ten models of the reference circuit in `tools/training/circuit.py`, one per host rate",
        "and variant. The plain files hold the hotter, clearly saturating circuit (overdrive on,",
        "full drive); the \"ovd\" files the gentler one with make-up gain (overdrive off, half drive).",
        "Each model reproduces the circuit applied to its own input; the chain restores the",
        "polarity the sample reducer inverts right after the model stage.",
        "",
        "Regenerate everything with `/usr/bin/python3 -m tools.training all` (resumes from",
        "checkpoints in `tools/training/work/`); retrain one model with",
        "`/usr/bin/python3 -m tools.training train RATE VARIANT --fresh` (from scratch) or",
        "`--refine` (another pass from the file here; `--steps N`, `--learning-rate LR`,",
        "`--response-weight W`, `--noise-weight W`, `--whole-share S`, `--batch N`,",
        "`--loud-batch N`, `--validate-every N` and `--dc-weight W` set its length, starting",
        "rate, the weight of the band-level term, that of the quiet noise's ESR, the share of the",
        "ESR loss that estimates the whole split's ESR, the random and energy-drawn windows per",
        "update, the updates between validations and the weight of the DC term; `--rest-at-zero`",
        "holds the cell inputs' biases at zero, so that silence from zero state stays silent).",
        'Every run ends by solving the dense layer on the "train" and "loud" clips, for its best weights, its',
        "last and those with the lowest validation ESR, and keeps the best of the solutions that",
        f"leave its response within {SPREAD_TARGET_DB} dB of the mean with the other rates' files (see below);",
        "`/usr/bin/python3 -m tools.training polish [RATE VARIANT]` does that alone for the files",
        "here. Remeasure with `/usr/bin/python3 -m tools.training evaluate`.",
        "",
        "## Accuracy",
        "",
        "ESR: energy of the error over the energy of the circuit's output on the test split",
        "(30 s of synthesised drums, music, sweeps and noise at -36 to +24 dBFS), no pre-emphasis;",
        "\"up to 0 dBFS\" counts only the test clips whose input peaks at or below full scale.",
        "Peak: largest output for +24 dBFS noise and a +24 dBFS 60 Hz sine. Silence: level after",
        "the chain's 20 Hz high-pass at the end of 1 s of silence that follows them. Start: peak",
        "output for silence from zero state, the state every start of playback begins in.",
        "",
        f"Target: test ESR at most {100 * ESR_TARGET:.1f} %, output finite and below -100 dBFS after silence.",
        "",
        "| File | Rate (Hz) | Variant | Test ESR | Meets target | ESR up to 0 dBFS | Training (min) | Steps | Seed | Peak at +24 dBFS | After silence (dBFS) | Start (dBFS) |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for name, rate, variant, esr, esrBelow, mins, seed, peak, silence, start in rows:
        meets = "yes" if esr <= ESR_TARGET and silence < -100.0 else "no"
        steps = ledger.get(name, {}).get("steps", "-")
        lines.append(f"| {name} | {rate} | {variant} | {100 * esr:.3f} % | {meets} | {100 * esrBelow:.3f} % | {mins} | "
                     f"{steps} | {seed} | "
                     f"{peak:.2f} | {silence:.1f} | {start:.1f} |")
    lines += [
        "",
        f"Total training time: {minutes:.1f} min (one CPU thread).",
        "",
        "## Whole chain at drive 1, auto-gain off, filters open",
        "",
        "Loudness: RMS of the output over the RMS of the input on a drum-and-bass mix at mix 100 %.",
        "THD: harmonics 2 to 10 of a -12 dBFS 100 Hz sine. Mix 50 %: level at 50 % relative to 100 %.",
        "",
        "| Rate (Hz) | Loudness on (dB) | Loudness off (dB) | THD on (dB) | THD off (dB) | THD difference (dB) | Mix 50 % on (dB) | Mix 50 % off (dB) |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for rate, checks, mixes in chainRows:
        on, off = checks[True], checks[False]
        lines.append(
            f"| {rate} | {on['loudness']:+.2f} | {off['loudness']:+.2f} | {on['thd']:.1f} | {off['thd']:.1f} | "
            f"{on['thd'] - off['thd']:.1f} | {mixes[True]:+.2f} | {mixes[False]:+.2f} |"
        )
    lines += [
        "",
        "## Same sound at every rate",
        "",
        "Largest deviation of one model's magnitude response from the mean of the five rates,",
        "third-octave bands from 30 Hz to 8 kHz, white noise at -24 dBFS:",
        "",
    ]
    for variant, spread in spreads.items():
        lines.append(f"- {variant}: {spread:.2f} dB")
    lines += [
        "",
        "Where each model departs most from the circuit at its own rate (whose five rates agree",
        "within 0.1 dB), on the same signal:",
        "",
        "| Rate (Hz) | " + " | ".join(f"{v} (dB at Hz)" for v in VARIANTS) + " |",
        "|---|" + "---|" * len(VARIANTS),
    ]
    for rate in RATES:
        cells = [f"{offsets[(rate, v)][0]:+.2f} at {offsets[(rate, v)][1]:.0f}" for v in VARIANTS]
        lines.append(f"| {rate} | " + " | ".join(cells) + " |")
    (MODELS_DIR / "README.md").write_text("\n".join(lines) + "\n", encoding="utf-8")
