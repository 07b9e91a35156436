#include "ProcessorPresetManager.h"

#include "FilePaths.h"
#include "ParameterIds.h"
#include "ProductIdentity.h"
#include "StateStreamValidator.h"

#include <system_error>

namespace
{
namespace fs = std::filesystem;
using FilePaths::realPathOf;
using FilePaths::toPath;

bool isNumeric (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble() || value.isBool();
}

/** True when the bytes are exactly one complete state tree whose parameter children all hold a
    value. A preset is a whole file the user chose: anything less is not applied at all. */
bool isCompleteStateTree (const juce::MemoryBlock& bytes)
{
    if (! validateStateStream (bytes.getData(), bytes.getSize()).complete)
        return false;

    const auto tree = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());

    if (! tree.isValid())
        return false;

    static const juce::Identifier parameterType ("PARAM"), valueProperty ("value");

    for (const auto& child : tree)
        if (child.hasType (parameterType) && ! isNumeric (child.getProperty (valueProperty)))
            return false;

    return true;
}

// Legacy preset folders are shallow; a link that leads back up the tree must not make the copy
// run until the path length gives out.
constexpr int maxLegacyFolderDepth = 16;

void copyFolderContents (const juce::File& source, const juce::File& destination, juce::StringArray& chain)
{
    if (chain.size() >= maxLegacyFolderDepth)
        return;

    chain.add (realPathOf (source));

    for (const auto& entry : juce::RangedDirectoryIterator (source, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();
        const auto target = destination.getChildFile (file.getFileName());

        if (file.isDirectory())
        {
            if (! chain.contains (realPathOf (file)) && target.createDirectory().wasOk())
                copyFolderContents (file, target, chain);
        }
        else
        {
            file.copyFileTo (target);
        }
    }

    chain.removeString (chain[chain.size() - 1]);
}
} // namespace

//==============================================================================
ProcessorPresetManager::ProcessorPresetManager (juce::AudioProcessor& processorToUse,
                                                juce::AudioProcessorValueTreeState& stateToUse,
                                                juce::File presetFolder, juce::String extension)
    : processor (processorToUse),
      state (stateToUse),
      presetModifiedId (StateIds::presetModified),
      currentPresetId (StateIds::currentPreset),
      presetDirectory (std::move (presetFolder)),
      presetExtension (std::move (extension))
{
    const auto hasFolder = presetDirectory.getFullPathName().isNotEmpty();

    if (hasFolder && ! presetDirectory.isDirectory())
    {
        // Tolerates another processor creating the same folders at the same moment.
        std::error_code ignored;
        fs::create_directories (toPath (presetDirectory), ignored);
    }

    state.state.setProperty (currentPresetId, "Default", nullptr);
    state.state.setProperty (presetModifiedId, false, nullptr);

    if (! hasFolder)
        return;

    const auto defaultPreset = presetDirectory.getChildFile ("Default" + presetExtension);

    // Never rewritten once there, and published without replacing, so processors starting in
    // parallel leave one complete file.
    if (! defaultPreset.existsAsFile())
        writePreset (defaultPreset, AtomicFileWriter::Existing::keep, nullptr);
}

juce::File ProcessorPresetManager::defaultPresetDirectory()
{
    const auto relative = ProductIdentity::presetSubPath();

#if JUCE_MAC
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile (relative);
#elif JUCE_LINUX || JUCE_BSD
    // Only an absolute path counts; anything else in the variable is to be ignored.
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto base = dataHome.startsWithChar ('/')
                          ? juce::File (dataHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return base.getChildFile (relative);
#else
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (relative);
#endif
}

juce::File ProcessorPresetManager::legacyPresetDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (ProductIdentity::presetSubPath());
}

void ProcessorPresetManager::copyLegacyPresets (const juce::File& legacyFolder, const juce::File& presetFolder)
{
    if (presetFolder.getFullPathName().isEmpty() || ! legacyFolder.isDirectory() || presetFolder.isDirectory())
        return;

    std::error_code error;
    fs::create_directories (toPath (presetFolder.getParentDirectory()), error);

    const auto staging = AtomicFileWriter::temporarySibling (presetFolder);

    if (! staging.createDirectory().wasOk())
        return;

    juce::StringArray chain;
    copyFolderContents (legacyFolder, staging, chain);

    // Fails if another processor has meanwhile put a non-empty preset folder in place: theirs stays.
    error.clear();
    fs::rename (toPath (staging), toPath (presetFolder), error);

    if (error)
    {
        std::error_code ignored;
        fs::remove_all (toPath (staging), ignored);
    }
}

juce::MemoryBlock ProcessorPresetManager::readPresetFile (const juce::File& file)
{
    // Regular files only: opening a pipe or a device would block or never end.
    std::error_code error;

    if (! fs::is_regular_file (toPath (file), error))
        return {};

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return {};

    const auto length = stream.getTotalLength();

    if (length <= 0 || length > maxPresetFileSize)
        return {};

    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock (bytes, static_cast<ssize_t> (length));

    if ((juce::int64) bytes.getSize() != length || ! stream.getStatus().wasOk() || ! isCompleteStateTree (bytes))
        return {};

    return bytes;
}

void ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file,
                                                 SaveCallback onFinished)
{
    auto finish = [callback = std::move (onFinished)] (bool saved)
    {
        if (callback)
            callback (saved);
    };

    if (file.getFullPathName().isNotEmpty())
    {
        finish (writePreset (file, AtomicFileWriter::Existing::replace, listenerToExclude));
        return;
    }

    if (! hasDialogs())
    {
        finish (false);
        return;
    }

    PresetDialogRequest request;
    request.title = "Choose output file location...";
    request.initialFileOrDirectory = presetDirectory.getNonexistentChildFile ("New Preset", presetExtension, true);
    request.filePatterns = "*" + presetExtension;
    request.purpose = PresetDialogRequest::Purpose::save;

    dialogs->chooseFile (request,
                         [this, listenerToExclude, token = std::weak_ptr<bool> (alive), finish] (const juce::File& chosen)
                         {
                             if (token.expired())
                                 return;

                             // A cancelled dialog ends the save: nothing written, nothing renamed.
                             finish (chosen.getFullPathName().isNotEmpty()
                                     && writePreset (chosen, AtomicFileWriter::Existing::replace, listenerToExclude));
                         });
}

void ProcessorPresetManager::setDialogs (std::unique_ptr<PresetDialogs> newDialogs)
{
    jassert (newDialogs != nullptr);
    dialogs = std::move (newDialogs);
}

PresetDialogs& ProcessorPresetManager::getDialogs() noexcept
{
    jassert (hasDialogs());
    return *dialogs;
}

bool ProcessorPresetManager::writePreset (const juce::File& file, AtomicFileWriter::Existing existing,
                                          juce::ValueTree::Listener* listenerToExclude)
{
    juce::MemoryBlock current;
    processor.getStateInformation (current);

    // The file carries its own name and a cleared flag; the live state only takes them on once
    // the file is safely written, so a failed save changes nothing at all.
    auto tree = juce::ValueTree::readFromData (current.getData(), current.getSize());

    if (! tree.isValid())
        return false;

    const auto name = file.getFileNameWithoutExtension();
    tree.setProperty (currentPresetId, name, nullptr);
    tree.setProperty (presetModifiedId, false, nullptr);

    juce::MemoryBlock bytes;
    {
        juce::MemoryOutputStream stream (bytes, false);
        tree.writeToStream (stream);
    }

    if (! AtomicFileWriter::write (file, bytes, existing, writeBytes))
        return false;

    state.state.setPropertyExcludingListener (listenerToExclude, currentPresetId, name, nullptr);
    state.state.setPropertyExcludingListener (listenerToExclude, presetModifiedId, false, nullptr);
    return true;
}
