#pragma once

#include "plugin/PluginProcessor.h"

#include <stdexcept>
#include <vector>

/** The plug-in's parameters as the command line names them: by ID or by the short alias of the
    parameter's row, with values in the parameter's own units, checked against its range. Everything
    here reads the parameter table, so no processor is needed until one is configured. */
namespace ParameterSettings
{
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

/** Reads a value for the parameter of the row (givenName is the name the user typed, for the
    messages): a plain number inside the range for the continuous parameters, on/off (also
    true/false, yes/no, 1/0) for the switches. Out-of-range values are refused rather than
    clamped, so a typo never renders silently with another value. */
Setting parse (const ParameterTable::Row& row, const juce::String& text, const juce::String& givenName);

/** Sets every setting on the processor through the normalised value, as a host does. */
void apply (GuipluginAudioProcessor& processor, const std::vector<Setting>& settings);

/** "0.1 to 4" or "off/on". */
juce::String describeRange (const ParameterTable::Row& row);

/** The parameter table: ID, name, range, default, unit and alias, one line each. */
juce::String table();
} // namespace ParameterSettings
