"""Command line: `/usr/bin/python3 -m tools.training COMMAND` from the repository root.

  all                      train every model (resuming from checkpoints), export, evaluate
  train RATE VARIANT       train one model and export it: resume its checkpoint, or with
                           --fresh start over, or with --refine run its plan again from
                           the model in resources/models; --steps N overrides the
                           number of updates of its plan, --learning-rate LR its
                           starting rate (the final rate stays), --response-weight W
                           the weight of the band-level term in its loss and score,
                           --noise-weight W that of the quiet noise's ESR in its loss,
                           --whole-share S the share of the ESR loss that estimates
                           the whole split's ESR (the rest averages the windows' own),
                           --batch N the random windows per update, --loud-batch N
                           the windows drawn by energy (default half the batch),
                           --validate-every N the updates between validations,
                           --dc-weight W the weight of the random windows' DC term,
                           --rest-at-zero holds the cell inputs' biases at zero
  polish [RATE VARIANT]    solve the dense layer of the model in resources/models (or of
                           all ten) on every training clip ("train" and "loud"), as every run
                           does at its end, and export it
  export                   export the best weights so far of every model with a checkpoint
  evaluate                 measure the exported files and rewrite resources/models/README.md
"""

import argparse
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")


def main():
    parser = argparse.ArgumentParser(prog="python3 -m tools.training")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("all")
    one = commands.add_parser("train")
    one.add_argument("rate", type=int, choices=[44100, 48000, 88200, 96000, 192000])
    one.add_argument("variant", choices=["plain", "ovd"])
    mode = one.add_mutually_exclusive_group()
    mode.add_argument("--fresh", action="store_const", dest="mode", const="fresh", default="resume")
    mode.add_argument("--refine", action="store_const", dest="mode", const="refine")
    one.add_argument("--steps", type=int, default=None, help="updates to run instead of the plan's")
    one.add_argument("--learning-rate", type=float, default=None, help="starting rate instead of the plan's")
    one.add_argument("--response-weight", type=float, default=None,
                     help="weight of the band-level term instead of the plan's")
    one.add_argument("--noise-weight", type=float, default=None,
                     help="weight of the quiet noise's ESR in the loss instead of the plan's")
    one.add_argument("--whole-share", type=float, default=None,
                     help="share of the ESR loss given to the whole split's ESR instead of the plan's half")
    one.add_argument("--batch", type=int, default=None, help="random windows per update instead of the plan's")
    one.add_argument("--loud-batch", type=int, default=None,
                     help="windows drawn by energy per update instead of half the batch")
    one.add_argument("--validate-every", type=int, default=None,
                     help="updates between validations instead of the plan's")
    one.add_argument("--dc-weight", type=float, default=None,
                     help="weight of the random windows' DC term instead of the plan's")
    one.add_argument("--rest-at-zero", action="store_const", const=True, default=None,
                     help="hold the cell inputs' biases at zero, so the zero state is the resting one")
    polish = commands.add_parser("polish")
    polish.add_argument("rate", type=int, nargs="?", choices=[44100, 48000, 88200, 96000, 192000])
    polish.add_argument("variant", nargs="?", choices=["plain", "ovd"])
    commands.add_parser("export")
    commands.add_parser("evaluate")
    parser.add_argument("--log", default=None, help="append progress to this file")
    args = parser.parse_args()

    import torch

    torch.set_num_threads(1)
    from . import pipeline

    if args.command == "all":
        pipeline.trainAll(args.log)
    elif args.command == "train":
        pipeline.trainOne(args.rate, args.variant, args.mode, args.log, steps=args.steps,
                          learningRate=args.learning_rate, responseWeight=args.response_weight,
                          noiseWeight=args.noise_weight, wholeShare=args.whole_share,
                          batch=args.batch, loudBatch=args.loud_batch,
                          validateEvery=args.validate_every, dcWeight=args.dc_weight,
                          restAtZero=args.rest_at_zero)
    elif args.command == "polish":
        from .config import allModels

        if (args.rate is None) != (args.variant is None):
            parser.error("polish takes both a rate and a variant, or neither")
        models = [(args.rate, args.variant)] if args.rate else allModels()
        for rate, variant in models:
            pipeline.trainOne(rate, variant, "refine", args.log, steps=0)
    elif args.command == "export":
        pipeline.exportProgress(args.log)
    if args.command in ("all", "evaluate"):
        from .evaluate import evaluateAll

        evaluateAll(args.log)


if __name__ == "__main__":
    main()
