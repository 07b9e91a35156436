#include "state/ProcessorPresetManager.h"

#include "product/ParameterIds.h"
#include "product/ProductIdentity.h"
#include "state/FilePaths.h"
#include "state/StateStreamReader.h"
#include "state/UserFolders.h"
#include "state/Utf8Check.h"

#include <BinaryData.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace
{
namespace fs = std::filesystem;
using FilePaths::realPathOf;
using FilePaths::toPath;

/** True when the bytes are exactly one complete state tree whose parameter children all hold a
    number, stored as such or as text. A preset is a whole file the user chose: anything less
    is not applied at all. */
bool isCompleteStateTree (const juce::MemoryBlock& bytes)
{
    const auto reading = readStateStream (bytes.getData(), bytes.getSize());

    if (! reading.complete)
        return false;

    const auto& tree = reading.tree;
    static const juce::Identifier parameterType (StateIds::parameterType), valueProperty (StateIds::parameterValue);

    for (const auto& child : tree)
        if (child.hasType (parameterType) && numberIn (child.getProperty (valueProperty)).isVoid())
            return false;

    return true;
}

// The file-name limit of the common file systems, in bytes.
constexpr int maxFileNameBytes = 255;

/** Why a preset can't be saved under the file's name, or the empty text. A name the state
    reader would refuse is refused before it is saved, so that what is saved always loads. */
juce::String problemWithName (const juce::File& file)
{
    const auto name = file.getFileName();

    if (! isStrictUtf8 (name.toRawUTF8(), name.getNumBytesAsUTF8()))
        return "The name holds characters that are not valid text, so the preset could never be loaded again. "
               "Please choose another name.";

    if (name.getNumBytesAsUTF8() > maxFileNameBytes)
        return "The name \"" + name + "\" is too long: a preset's file name, \".rcp\" included, can have at most "
               + juce::String (maxFileNameBytes) + " bytes. Please choose a shorter name.";

    return {};
}

// Our own staging takes a moment; one this old was left by a start that was killed.
constexpr double abandonedStagingMinutes = 10.0;

void removeAbandonedTemporaries (const juce::File& folder)
{
    const auto cutOff = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (abandonedStagingMinutes);

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();

        if (AtomicFileWriter::isTemporaryName (file.getFileName()) && entry.getModificationTime() < cutOff)
        {
            std::error_code ignored;
            fs::remove_all (toPath (file), ignored);
        }
    }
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
                                                juce::AudioProcessorValueTreeState& stateToUse, juce::File presetFolder,
                                                juce::String extension,
                                                std::vector<FactoryPreset> factoryPresetsToOffer)
    : processor (processorToUse), state (stateToUse), presetModifiedId (StateIds::presetModified),
      currentPresetId (StateIds::currentPreset), presetDirectory (std::move (presetFolder)),
      presetExtension (std::move (extension)), factoryPresets (std::move (factoryPresetsToOffer))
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

    removeAbandonedStaging (presetDirectory);

    const auto defaultPreset = presetDirectory.getChildFile ("Default" + presetExtension);

    // Never rewritten once there, and published without replacing, so processors starting in
    // parallel leave one complete file.
    if (! defaultPreset.existsAsFile())
        writePreset (defaultPreset, AtomicFileWriter::Existing::keep, nullptr);
}

void ProcessorPresetManager::removeAbandonedStaging (const juce::File& presetFolder)
{
    // Staged copies of the whole folder sit beside it, half-written presets inside it.
    removeAbandonedTemporaries (presetFolder.getParentDirectory());
    removeAbandonedTemporaries (presetFolder);
}

juce::File ProcessorPresetManager::defaultPresetDirectory()
{
    const auto relative = ProductIdentity::presetSubPath();

#if JUCE_MAC
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile (relative);
#elif JUCE_LINUX || JUCE_BSD
    return UserFolders::dataHome().getChildFile (relative);
#else
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (relative);
#endif
}

juce::File ProcessorPresetManager::legacyPresetDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile (ProductIdentity::presetSubPath());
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

std::vector<ProcessorPresetManager::FactoryPreset> ProcessorPresetManager::embeddedFactoryPresets()
{
    std::vector<FactoryPreset> presets;

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String fileName (BinaryData::originalFilenames[i]);

        if (! fileName.endsWithIgnoreCase (presetFileExtension))
            continue;

        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        presets.push_back ({ fileName, juce::MemoryBlock (data, (size_t) size) });
    }

    std::sort (presets.begin(), presets.end(),
               [] (const FactoryPreset& a, const FactoryPreset& b)
               { return a.fileName.compareNatural (b.fileName) < 0; });
    return presets;
}

juce::MemoryBlock ProcessorPresetManager::findFactoryPreset (const juce::String& name)
{
    for (auto& preset : embeddedFactoryPresets())
        if (preset.fileName.equalsIgnoreCase (name + presetFileExtension))
            return std::move (preset.bytes);

    return {};
}

void ProcessorPresetManager::writeFactoryPresets (const juce::File& presetFolder,
                                                  const std::vector<FactoryPreset>& presets)
{
    const auto factoryFolder = presetFolder.getChildFile (factoryFolderName);

    if (presetFolder.getFullPathName().isEmpty() || presets.empty() || factoryFolder.exists())
        return;

    const auto staging = AtomicFileWriter::temporarySibling (presetFolder);

    if (! staging.createDirectory().wasOk())
        return;

    auto complete = true;

    for (const auto& preset : presets)
        complete = complete
                   && AtomicFileWriter::write (staging.getChildFile (preset.fileName), preset.bytes,
                                               AtomicFileWriter::Existing::replace);

    // Fails if another processor has meanwhile put its copy in place: theirs stays.
    std::error_code error;

    if (complete)
        fs::rename (toPath (staging), toPath (factoryFolder), error);

    if (! complete || error)
    {
        std::error_code ignored;
        fs::remove_all (toPath (staging), ignored);
    }
}

void ProcessorPresetManager::restoreFactoryPresets (const juce::File& presetFolder,
                                                    const std::vector<FactoryPreset>& presets)
{
    const auto factoryFolder = presetFolder.getChildFile (factoryFolderName);

    if (presetFolder.getFullPathName().isEmpty() || factoryFolder.existsAsFile())
        return;

    if (! factoryFolder.isDirectory())
    {
        writeFactoryPresets (presetFolder, presets);
        return;
    }

    for (const auto& preset : presets)
        if (const auto file = factoryFolder.getChildFile (preset.fileName); ! file.exists())
            AtomicFileWriter::write (file, preset.bytes, AtomicFileWriter::Existing::keep);
}

void ProcessorPresetManager::restoreFactoryPresets()
{
    restoreFactoryPresets (presetDirectory, factoryPresets);
}

void ProcessorPresetManager::prepareFactoryPresets()
{
    if (std::exchange (factoryPresetsPrepared, true))
        return;

    writeFactoryPresets (presetDirectory, factoryPresets);
}

bool ProcessorPresetManager::loadPreset (const juce::MemoryBlock& bytes)
{
    prepareFactoryPresets();

    if (bytes.isEmpty() || ! isCompleteStateTree (bytes))
        return false;

    processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
    return true;
}

bool ProcessorPresetManager::loadPresetFile (const juce::File& file)
{
    return loadPreset (readPresetFile (file));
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
        finish (saveAs (file, listenerToExclude));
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

    const std::weak_ptr<bool> token (alive);
    const auto save = [this, listenerToExclude, token, finish] (const juce::File& target)
    {
        if (! token.expired())
            finish (saveAs (target, listenerToExclude));
    };

    dialogs->chooseFile (request,
                         [this, token, finish, save] (const juce::File& chosen)
                         {
                             if (token.expired())
                                 return;

                             // A cancelled dialog ends the save: nothing written, nothing renamed.
                             if (chosen.getFullPathName().isEmpty())
                             {
                                 finish (false);
                                 return;
                             }

                             // The dialog asked about replacing the name as typed; a file that
                             // only matches once the extension is added has not been asked about.
                             const auto target = withPresetExtension (chosen);

                             if (target == chosen || ! target.exists())
                             {
                                 save (target);
                                 return;
                             }

                             dialogs->confirmReplace (target,
                                                      [token, finish, save, target] (bool confirmed)
                                                      {
                                                          if (token.expired())
                                                              return;

                                                          if (confirmed)
                                                              save (target);
                                                          else
                                                              finish (false);
                                                      });
                         });
}

juce::File ProcessorPresetManager::withPresetExtension (const juce::File& file) const
{
    // Only ".rcp" files are listed, so a preset saved under any other name would never be seen
    // again. The whole name is kept: "Snare.Room" becomes "Snare.Room.rcp".
    if (file.getFileExtension().equalsIgnoreCase (presetExtension))
        return file;

    return file.getSiblingFile (file.getFileName() + presetExtension);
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

bool ProcessorPresetManager::saveAs (const juce::File& file, juce::ValueTree::Listener* listenerToExclude)
{
    auto problem = problemWithName (file);

    if (problem.isEmpty() && ! writePreset (file, AtomicFileWriter::Existing::replace, listenerToExclude))
        problem = "\"" + file.getFileName() + "\" could not be written to "
                  + file.getParentDirectory().getFullPathName()
                  + ". The folder may be missing or read-only, or the disk full.";

    if (problem.isEmpty())
        return true;

    if (hasDialogs())
        dialogs->showSaveFailure ("Preset not saved", problem);

    return false;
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
