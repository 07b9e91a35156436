/*
 * Turns a command-line argument into preset bytes or an error text. An existing path is read
 * directly; otherwise the folder's files and the built-in presets are gathered into one list and
 * matched by name or by relative path. All matches are loaded and compared by content, so copies
 * of one preset count as one answer. When nothing matches, the same list supplies the suggestions.
 */
#include "PresetLookup.h"

#include "state/ProcessorPresetManager.h"

#include <algorithm>

namespace PresetLookup
{
namespace
{
constexpr const char* extension = ProcessorPresetManager::presetFileExtension;

bool isPresetFile (const juce::File& file)
{
    return file.existsAsFile() && file.getFileExtension().equalsIgnoreCase (extension);
}

juce::String withoutExtension (const juce::String& text)
{
    // Names without the extension pass unchanged, so typed names and file names can both go
    // through here before they are compared.
    return text.endsWithIgnoreCase (extension) ? text.dropLastCharacters ((int) std::strlen (extension)) : text;
}

// Natural order compares digit runs as numbers, so "Take 2" comes before "Take 10".
bool byName (const juce::File& a, const juce::File& b)
{
    return a.getFileNameWithoutExtension().compareNatural (b.getFileNameWithoutExtension()) < 0;
}

void addFolder (const juce::File& folder, std::vector<Entry>& entries, int depth)
{
    // A link that leads back up the tree must not make the listing run on.
    constexpr int maxDepth = 16;
    // The preset folder itself is depth 0, so folders down to depth 16 are read and deeper ones
    // are skipped.
    if (depth > maxDepth)
        return;

    auto folders = folder.findChildFiles (juce::File::findDirectories, false);
    auto files = folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + extension);
    std::sort (folders.begin(), folders.end(), byName);
    std::sort (files.begin(), files.end(), byName);

    for (const auto& sub : folders)
        addFolder (sub, entries, depth + 1);

    for (const auto& file : files)
        if (isPresetFile (file))
            entries.push_back ({ file.getFileNameWithoutExtension(), file });
}

/** The number of single-character edits between two texts, compared without case. */
int editDistance (const juce::String& a, const juce::String& b)
{
    const auto x = a.toLowerCase(), y = b.toLowerCase();
    // One row of the edit-distance table is enough: after pass i, row[j] is the distance between
    // the first i characters of x and the first j of y. For "lop" and "loop" the row starts as 0 1
    // 2 3 4 and ends as 3 2 1 1 1, giving 1.
    std::vector<int> row ((size_t) y.length() + 1);

    for (size_t j = 0; j < row.size(); ++j)
        row[j] = (int) j;

    for (int i = 1; i <= x.length(); ++i)
    {
        int diagonal = row[0];
        row[0] = i;

        for (int j = 1; j <= y.length(); ++j)
        {
            // The old value is saved before it is overwritten, because the next column needs it as
            // its diagonal.
            const int above = row[(size_t) j];
            row[(size_t) j] =
                juce::jmin (above + 1, row[(size_t) j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1));
            diagonal = above;
        }
    }

    return row.back();
}

juce::String nearestNames (const juce::String& wanted, const std::vector<Entry>& entries)
{
    std::vector<std::pair<int, juce::String>> ranked;
    juce::StringArray seen;

    for (const auto& entry : entries)
    {
        // Presets in different folders can share a name; each name is suggested once, whatever its
        // case.
        if (seen.contains (entry.name, true))
            continue;

        seen.add (entry.name);
        // A name that holds what was typed (or the other way round) is nearer than any typo.
        const bool contains = entry.name.containsIgnoreCase (wanted) || wanted.containsIgnoreCase (entry.name);
        ranked.push_back ({ contains ? 0 : editDistance (wanted, entry.name), entry.name });
    }

    // A stable sort keeps equally near names in listing order.
    std::stable_sort (ranked.begin(), ranked.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    constexpr size_t shown = 3;
    juce::StringArray names;
    for (size_t i = 0; i < juce::jmin (shown, ranked.size()); ++i)
        names.add ("\"" + ranked[i].second + "\"");

    return names.joinIntoString (", ");
}

juce::String folderText (const Entry& entry)
{
    return entry.file == juce::File() ? juce::String ("(built in)") : entry.file.getParentDirectory().getFullPathName();
}
} // namespace

std::vector<Entry> listPresets (const juce::File& presetFolder)
{
    std::vector<Entry> entries;

    if (presetFolder.isDirectory())
        addFolder (presetFolder, entries, 0);

    // A file in the factory folder stands in for the built-in preset of the same file name, so
    // that preset is not listed twice.
    const auto factoryFolder = presetFolder.getChildFile (ProcessorPresetManager::factoryFolderName);

    for (const auto& preset : ProcessorPresetManager::embeddedFactoryPresets())
        if (! isPresetFile (factoryFolder.getChildFile (preset.fileName)))
            entries.push_back ({ withoutExtension (preset.fileName), {} });

    return entries;
}

juce::String listText (const juce::File& presetFolder)
{
    const auto entries = listPresets (presetFolder);
    // Starts at the length of the "Name" heading, so the columns line up even when all names are
    // shorter.
    int width = 4;
    for (const auto& entry : entries)
        width = juce::jmax (width, entry.name.length());

    juce::String text;
    text << juce::String ("Name").paddedRight (' ', width + 2) << "Folder\n";

    for (const auto& entry : entries)
        text << entry.name.paddedRight (' ', width + 2) << folderText (entry) << "\n";

    return text;
}

Found find (const juce::String& argument, const juce::File& presetFolder)
{
    // An absolute argument replaces the working folder here, so both kinds of path take this
    // route.
    const auto asPath = juce::File::getCurrentWorkingDirectory().getChildFile (argument);

    if (asPath.exists())
    {
        auto state = ProcessorPresetManager::readPresetFile (asPath);
        if (state.isEmpty())
            return { {}, "not a readable KT9W preset file" };
        return { std::move (state), {} };
    }

    const auto wanted = withoutExtension (argument);
    // A slash makes the comparison use the path inside the preset folder instead of the bare name,
    // which lets the user pick one of several presets with the same name.
    const bool byPath = wanted.containsChar ('/');
    const auto entries = listPresets (presetFolder);
    // These point into entries, which must therefore stay unchanged until the states are loaded.
    std::vector<const Entry*> matches;
    juce::StringArray keys;

    for (const auto& entry : entries)
    {
        // A built-in preset gets the key it would have as a file in the factory folder, so
        // "Factory/Dusty Loop" finds it either way.
        const auto key = entry.file == juce::File()
                             ? juce::String (ProcessorPresetManager::factoryFolderName) + "/" + entry.name
                             : withoutExtension (entry.file.getRelativePathFrom (presetFolder));
        if ((byPath ? key : entry.name).equalsIgnoreCase (wanted))
        {
            matches.push_back (&entry);
            keys.add (key);
        }
    }

    if (matches.empty())
        return { {},
                 "no such file or preset; the nearest names are " + nearestNames (wanted, entries)
                     + " (--list-presets lists them all)" };

    std::vector<juce::MemoryBlock> states;
    juce::StringArray places;

    for (const auto* match : matches)
    {
        auto state = match->file == juce::File() ? ProcessorPresetManager::findFactoryPreset (match->name)
                                                 : ProcessorPresetManager::readPresetFile (match->file);
        // Only distinct contents are kept, while places records every match for the error text.
        if (std::find (states.begin(), states.end(), state) == states.end())
            states.push_back (std::move (state));
        places.add (match->file == juce::File() ? juce::String ("the built-in factory preset")
                                                : match->file.getFullPathName());
    }

    if (states.size() > 1)
        return { {},
                 "presets of this name differ: " + places.joinIntoString (", ") + "; name one by its folder (such as \""
                     + keys[0] + "\") or by its path" };

    // There is at least one match here and the first always adds its state, so front() and
    // places[0] both exist.
    if (states.front().isEmpty())
        return { {}, places[0] + " is not a readable KT9W preset file" };

    return { std::move (states.front()), {} };
}
} // namespace PresetLookup
