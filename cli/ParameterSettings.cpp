#include "ParameterSettings.h"

#include <cmath>
#include <cstdlib>

namespace ParameterSettings
{
namespace
{
const ParameterTable::Row* rowOf (const juce::String& id)
{
    for (const auto& row : ParameterTable::rows)
        if (id == row.id)
            return &row;

    return nullptr;
}
} // namespace

juce::String unitOf (const juce::String& id)
{
    const auto* row = rowOf (id);
    return row != nullptr ? row->unitName : "";
}

juce::String formerAliasOf (const juce::String& id)
{
    const auto* row = rowOf (id);
    return row != nullptr ? row->formerAlias : "";
}

namespace
{
bool isSwitch (const juce::RangedAudioParameter& parameter)
{
    return dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr;
}

juce::String aliasOf (const juce::String& id)
{
    for (const auto& a : aliases())
        if (id == a.id)
            return a.alias;

    return {};
}

juce::String number (float value)
{
    return juce::String (value, 4).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

juce::String defaultText (const juce::RangedAudioParameter& parameter)
{
    const auto value = parameter.convertFrom0to1 (parameter.getDefaultValue());
    return isSwitch (parameter) ? (value >= 0.5f ? "on" : "off") : number (value);
}
} // namespace

juce::String describeRange (const juce::RangedAudioParameter& parameter)
{
    if (isSwitch (parameter))
        return "off/on";

    const auto& range = parameter.getNormalisableRange();
    return number (range.start) + " to " + number (range.end);
}

Setting parse (const juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& text,
               const juce::String& givenName)
{
    auto* parameter = state.getParameter (id);
    jassert (parameter != nullptr);

    const auto name = "--" + givenName + " (" + parameter->getName (64) + ", " + id + ")";
    const auto trimmed = text.trim();

    if (isSwitch (*parameter))
    {
        const auto word = trimmed.toLowerCase();
        if (word == "on" || word == "true" || word == "yes" || word == "1")
            return { id, 1.0f };
        if (word == "off" || word == "false" || word == "no" || word == "0")
            return { id, 0.0f };

        throw InvalidValue (name + ": '" + text + "' is not a switch value; use on or off");
    }

    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);

    if (utf8.empty() || end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        throw InvalidValue (name + ": '" + text + "' is not a number; the range is " + describeRange (*parameter));

    // Compared as the float the parameter stores, so "0.1" is inside a range that starts at 0.1f.
    const auto& range = parameter->getNormalisableRange();
    if ((float) value < range.start || (float) value > range.end)
        throw InvalidValue (name + ": " + text + " is out of range; the range is " + describeRange (*parameter));

    return { id, (float) value };
}

void apply (GuipluginAudioProcessor& processor, const std::vector<Setting>& settings)
{
    for (const auto& setting : settings)
    {
        auto* parameter = processor.getParameterState().getParameter (setting.id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.value));
    }
}

juce::String table (const GuipluginAudioProcessor& processor)
{
    struct Row
    {
        juce::String cells[6];
    };

    std::vector<Row> rows { { { "ID", "Name", "Range", "Default", "Unit", "Alias" } } };

    for (auto* p : processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            rows.push_back ({ { parameter->getParameterID(), parameter->getName (64), describeRange (*parameter),
                                defaultText (*parameter), unitOf (parameter->getParameterID()),
                                "--" + aliasOf (parameter->getParameterID()) } });

    int widths[6] {};
    for (const auto& row : rows)
        for (int c = 0; c < 6; ++c)
            widths[c] = juce::jmax (widths[c], row.cells[c].length());

    juce::String text;
    for (const auto& row : rows)
    {
        juce::String line;
        for (int c = 0; c < 6; ++c)
            line << row.cells[c].paddedRight (' ', widths[c] + 2);

        text << line.trimEnd() << "\n";
    }

    return text;
}
} // namespace ParameterSettings
