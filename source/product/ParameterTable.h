#pragma once

#include "product/ParameterIds.h"

#include <array>

/** The nine parameters, one row each in host order: what the parameter layout, the processor's
    cached values, the editor's controls and the command line all read. */
namespace ParameterTable
{
/** Row numbers, in host order. */
enum Index
{
    drive,
    distrukt,
    inputTrim,
    outputTrim,
    dryMix,
    lowPass,
    highPass,
    overDrive,
    autoGain,
    count
};

struct Row
{
    const char* id;
    const char* name;

    /** Switches are on/off parameters; the range fields below are those of a continuous one. */
    bool isSwitch;
    float minimum, maximum, interval, skew;
    float defaultValue;

    /** The unit the editor's value popup shows after the number; only the knobs that have one show a popup. */
    const char* unitText;

    /** The command-line name (used as --alias). */
    const char* alias;

    /** The unit the command line's help and parameter list name (the host sees the ID as the label). */
    const char* unitName;

    /** An earlier command-line name that is still accepted but no longer shown; empty for none. */
    const char* formerAlias;

    /** What a double-click (or alt-click) on the control sets. Values outside the range are intended:
        the two filter knobs ignore double-clicks, because 0 lies below both their ranges. */
    double doubleClickValue;
};

inline constexpr std::array<Row, count> rows { {
    { ParameterIds::driveKnob, "Drive", false, 0.1f, 4.0f, 0.0001f, 0.3f, 1.0f, nullptr, "drive", "x", "", 0.5 },
    { ParameterIds::distruktSlider, "distrukt", false, 0.0f, 1.0f, 0.01f, 1.0f, 0.0f, nullptr, "distrukt", "amount", "",
      0.0 },
    { ParameterIds::intrimKnob, "Input Adj", false, -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, " dB", "input-trim", "dB", "input",
      0.0 },
    { ParameterIds::outtrimKnob, "Output Adj", false, -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, " dB", "output-trim", "dB",
      "output", 0.0 },
    { ParameterIds::drymixKnob, "Dry Mix", false, 0.0f, 100.0f, 0.001f, 1.0f, 100.0f, " %", "mix", "% wet", "", 0.0 },
    { ParameterIds::lpKnob, "Low Pass", false, 100.0f, 20000.0f, 0.1f, 1.0f, 20000.0f, nullptr, "lowpass", "Hz", "",
      0.0 },
    { ParameterIds::hpKnob, "High Pass", false, 20.0f, 3000.0f, 0.1f, 1.0f, 20.0f, nullptr, "highpass", "Hz", "", 0.0 },
    { ParameterIds::overDriveButton, "OverDrive", true, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, nullptr, "overdrive", "on/off",
      "", 0.0 },
    { ParameterIds::AGButton, "AutoGain", true, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, nullptr, "autogain", "on/off", "", 0.0 },
} };
} // namespace ParameterTable
