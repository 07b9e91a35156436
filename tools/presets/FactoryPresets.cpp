// kt9w-factory-presets: turns the factory preset table into the .rcp files the plug-in embeds,
// or checks that the embedded files are what the table gives.
//
//   kt9w-factory-presets TABLE.tsv FOLDER           writes one NAME.rcp per row into FOLDER
//   kt9w-factory-presets --check TABLE.tsv FOLDER   fails unless FOLDER holds exactly those files
//
// Every preset is saved by a fresh processor through its own preset manager, so a file holds
// exactly what a user saving those settings would get. The processor creates preset folders
// below the home folder: run it with a home of its own (the build's targets do).

#include "plugin/PluginProcessor.h"
#include "state/ProcessorPresetManager.h"

#include <cstdio>

namespace
{
struct Row
{
    juce::String name;
    juce::StringArray settings; // "parameterID=value"
};

juce::Result readTable (const juce::File& table, std::vector<Row>& rows)
{
    juce::StringArray lines;
    table.readLines (lines);

    for (const auto& line : lines)
    {
        if (line.startsWithChar ('#') || line.trim().isEmpty())
            continue;

        const auto cells = juce::StringArray::fromTokens (line, "\t", {});

        if (cells.size() != 3 || cells[0].trim().isEmpty())
            return juce::Result::fail ("expected name, description and settings, tab-separated: " + line);

        rows.push_back ({ cells[0].trim(), juce::StringArray::fromTokens (cells[2], " ", {}) });
        rows.back().settings.removeEmptyStrings();
    }

    return rows.empty() ? juce::Result::fail ("no presets in " + table.getFullPathName()) : juce::Result::ok();
}

juce::Result apply (GuipluginAudioProcessor& processor, const juce::String& setting)
{
    const auto id = setting.upToFirstOccurrenceOf ("=", false, false);
    const auto text = setting.fromFirstOccurrenceOf ("=", false, false);
    auto* parameter = processor.getParameterState().getParameter (id);

    if (parameter == nullptr || text.isEmpty())
        return juce::Result::fail ("not a parameter setting: " + setting);

    const auto wanted = text.getFloatValue();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (wanted));
    const auto applied = processor.getParameterState().getRawParameterValue (id)->load();

    // The table must say what the file holds: no value outside the range or off the grid.
    if (std::abs (applied - wanted) > 1.0e-5f * juce::jmax (1.0f, std::abs (wanted)))
        return juce::Result::fail (setting + " is stored as " + juce::String (applied));

    return juce::Result::ok();
}

juce::Result writePresets (const std::vector<Row>& rows, const juce::File& folder)
{
    for (const auto& row : rows)
    {
        GuipluginAudioProcessor processor;

        for (const auto& setting : row.settings)
            if (const auto result = apply (processor, setting); result.failed())
                return juce::Result::fail (row.name + ": " + result.getErrorMessage());

        const auto file = folder.getChildFile (row.name + ProcessorPresetManager::presetFileExtension);
        bool saved = false;
        processor.getPresetManager().savePresetInternal (nullptr, file, [&saved] (bool ok) { saved = ok; });

        if (! saved)
            return juce::Result::fail ("cannot write " + file.getFullPathName());
    }

    return juce::Result::ok();
}

juce::Array<juce::File> presetFilesIn (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false,
                                        juce::String ("*") + ProcessorPresetManager::presetFileExtension);
    files.sort();
    return files;
}

juce::Result check (const std::vector<Row>& rows, const juce::File& folder)
{
    const juce::TemporaryFile expected;

    if (const auto created = expected.getFile().createDirectory(); created.failed())
        return created;

    const auto written = writePresets (rows, expected.getFile());
    const auto wanted = presetFilesIn (expected.getFile());
    const auto present = presetFilesIn (folder);
    auto result = written;

    if (written.wasOk() && wanted.size() != present.size())
        result = juce::Result::fail (juce::String (present.size()) + " preset files, the table has "
                                     + juce::String (wanted.size()));

    for (int i = 0; result.wasOk() && i < wanted.size(); ++i)
        if (wanted[i].getFileName() != present[i].getFileName() || ! wanted[i].hasIdenticalContentTo (present[i]))
            result = juce::Result::fail (wanted[i].getFileName() + " differs from the table");

    expected.getFile().deleteRecursively();
    return result;
}

int run (const juce::StringArray& arguments)
{
    const auto checking = arguments[0] == "--check";
    const auto& table = arguments[checking ? 1 : 0];
    const auto& folderPath = arguments[checking ? 2 : 1];

    if (arguments.size() != (checking ? 3 : 2))
    {
        std::fprintf (stderr, "usage: kt9w-factory-presets [--check] TABLE.tsv FOLDER\n");
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto folder = cwd.getChildFile (folderPath);
    std::vector<Row> rows;
    auto result = readTable (cwd.getChildFile (table), rows);

    if (result.wasOk() && checking)
    {
        result = check (rows, folder);

        if (result.failed())
            result = juce::Result::fail (result.getErrorMessage() + " (regenerate: cmake --build BUILD"
                                         + " --target kt9w-regenerate-factory-presets)");
    }
    else if (result.wasOk())
    {
        // The folder holds the table's presets and nothing else, so a row removed is a file removed.
        for (const auto& stale : presetFilesIn (folder))
            stale.deleteFile();

        result = folder.createDirectory();

        if (result.wasOk())
            result = writePresets (rows, folder);
    }

    if (result.failed())
    {
        std::fprintf (stderr, "kt9w-factory-presets: %s\n", result.getErrorMessage().toRawUTF8());
        return 1;
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // The parameter state runs a timer, which needs the message manager.
    const juce::ScopedJuceInitialiser_GUI juce;
    return run (juce::StringArray (argv + 1, argc - 1));
}
