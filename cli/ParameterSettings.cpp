/*
 * Turns parameter texts into checked settings, applies them to a processor and prints the
 * parameter table. The table row decides whether a text is read as a switch or a number, and a bad
 * one throws with the option's name and, for numbers, the allowed range. Applying does no checks
 * of its own and relies on values that have passed through parsing.
 */
#include "ParameterSettings.h"

#include <cmath>
#include <cstdlib>

namespace ParameterSettings
{
namespace
{
juce::String number (float value)
{
    // The four decimals guarantee a dot that stops the first trim, so zeros of the whole part
    // survive: "20.0000" becomes "20." and then "20", and "0.5000" becomes "0.5".
    return juce::String (value, 4).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

juce::String switchText (float value)
{
    return value >= 0.5f ? "on" : "off";
}
} // namespace

juce::String describeRange (const ParameterTable::Row& row)
{
    return row.isSwitch ? "off/on" : number (row.minimum) + " to " + number (row.maximum);
}

Setting parse (const ParameterTable::Row& row, const juce::String& text, const juce::String& givenName)
{
    const auto name = "--" + givenName + " (" + row.name + ", " + row.id + ")";
    const auto trimmed = text.trim();

    if (row.isSwitch)
    {
        const auto word = trimmed.toLowerCase();
        if (word == "on" || word == "true" || word == "yes" || word == "1")
            return { row.id, 1.0f };
        if (word == "off" || word == "false" || word == "no" || word == "0")
            return { row.id, 0.0f };

        throw InvalidValue (name + ": '" + text + "' is not a switch value; use on or off");
    }

    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);

    // strtod stops at the first character it cannot use, so "0.5x" fails the end test. Empty text
    // would pass that test and needs its own, and "inf" and "nan" parse but are not finite.
    if (utf8.empty() || end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        throw InvalidValue (name + ": '" + text + "' is not a number; the range is " + describeRange (row));

    // Compared as the float the parameter stores, so "0.1" is inside a range that starts at 0.1f.
    if ((float) value < row.minimum || (float) value > row.maximum)
        throw InvalidValue (name + ": " + text + " is out of range; the range is " + describeRange (row));

    return { row.id, (float) value };
}

void apply (GuipluginAudioProcessor& processor, const std::vector<Setting>& settings)
{
    for (const auto& setting : settings)
    {
        // getParameter() returns null for an unknown ID, so each ID in the table must exist in the
        // processor.
        auto* parameter = processor.getParameterState().getParameter (setting.id);
        // The host interface takes values from 0 to 1, so the real value is converted through the
        // parameter's own range first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.value));
    }
}

juce::String table()
{
    struct Line
    {
        juce::String cells[6];
    };

    std::vector<Line> lines { { { "ID", "Name", "Range", "Default", "Unit", "Alias" } } };

    for (const auto& row : ParameterTable::rows)
        lines.push_back ({ { row.id, row.name, describeRange (row),
                             row.isSwitch ? switchText (row.defaultValue) : number (row.defaultValue), row.unitName,
                             juce::String ("--") + row.alias } });

    int widths[6] {};
    // Measures every line, header included, before any is written, so that each column fits its
    // longest cell plus two spaces.
    for (const auto& line : lines)
        for (int c = 0; c < 6; ++c)
            widths[c] = juce::jmax (widths[c], line.cells[c].length());

    juce::String text;
    for (const auto& line : lines)
    {
        juce::String padded;
        for (int c = 0; c < 6; ++c)
            padded << line.cells[c].paddedRight (' ', widths[c] + 2);

        // Removes the padding behind the last column.
        text << padded.trimEnd() << "\n";
    }

    return text;
}
} // namespace ParameterSettings
