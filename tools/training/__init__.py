"""Training pipeline for the plug-in's ten neural saturation models.

The models reproduce a reference circuit (see `circuit`), are trained per host
sample rate and variant, and are exported as the JSON texts the plug-in embeds.
Run `/usr/bin/python3 -m tools.training --help` from the repository root.
"""
