#pragma once

#include "plugin/PluginProcessor.h"

#include <stdexcept>
#include <vector>

/** The plug-in's parameters as the command line names them: by ID or by a short alias, with
    values in the parameter's own units, checked against its range. */
namespace ParameterSettings
{
/** Every parameter's row, each with its short command-line name (`alias`), in host order. */
inline const auto& aliases() noexcept
{
    return ParameterTable::rows;
}

/** The unit the command line gives a parameter's values in ("dB", "Hz", "on/off"). */
juce::String unitOf (const juce::String& id);

/** An earlier spelling of a parameter's alias that keeps working but is no longer shown in the
    help; empty for none. */
juce::String formerAliasOf (const juce::String& id);

/** One checked value, ready to apply. */
struct Setting
{
    juce::String id;
    float value = 0.0f;
};

/** A value that does not fit the parameter; the message says what the parameter accepts. */
struct InvalidValue : std::runtime_error
{
    explicit InvalidValue (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

/** Reads a value for the parameter with the given ID (givenName is the name the user typed, for
    the messages): a plain number inside the range for the
    continuous parameters, on/off (also true/false, yes/no, 1/0) for the switches. Out-of-range
    values are refused rather than clamped, so a typo never renders silently with another value. */
Setting parse (const juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& text,
               const juce::String& givenName);

/** Sets every setting on the processor through the normalised value, as a host does. */
void apply (GuipluginAudioProcessor& processor, const std::vector<Setting>& settings);

/** "0.1 to 4" or "off/on". */
juce::String describeRange (const juce::RangedAudioParameter& parameter);

/** The parameter table: ID, name, range, default, unit and alias, one line each. */
juce::String table (const GuipluginAudioProcessor& processor);
} // namespace ParameterSettings
