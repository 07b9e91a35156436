#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Presets as the command line names them: a file path, or the name of a preset in the user's
    preset folder (sub-folders included), or of a factory preset built into the plug-in. Reads
    the folder only; nothing is created or written. */
namespace PresetLookup
{
/** One preset a name can reach. */
struct Entry
{
    /** The file name without ".rcp". */
    juce::String name;

    /** The file, or the empty file for a factory preset that is built in but not in the folder. */
    juce::File file;
};

/** Every preset of the folder, depth first with a folder's sub-folders before its files (as the
    preset menu lists them), then the built-in factory presets that the folder's "Factory"
    sub-folder does not hold. */
std::vector<Entry> listPresets (const juce::File& presetFolder);

/** The --list-presets text: a header, then each preset's name and folder, one line each. */
juce::String listText (const juce::File& presetFolder);

/** What --preset found: the preset's bytes, or why there are none. */
struct Found
{
    juce::MemoryBlock state;
    juce::String error;
};

/** Resolves a --preset argument: an existing file (relative to the working folder) is read as
    a preset file; otherwise the argument, with or without ".rcp" and in any case, is a preset's
    name (or its path inside the preset folder, such as "Factory/Dusty Loop"). A name that
    several different presets share is refused with their files; a name that matches nothing
    gets the nearest names in its error. */
Found find (const juce::String& argument, const juce::File& presetFolder);
} // namespace PresetLookup
