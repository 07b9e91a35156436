#include "PresetBox.h"

#include "ParameterIds.h"
#include "StateStreamValidator.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

namespace
{
namespace fs = std::filesystem;

fs::path toPath (const juce::File& file)
{
    return fs::u8path (file.getFullPathName().toRawUTF8());
}

/** The real path of a folder, links resolved, or its plain path if that cannot be had. */
juce::String realPathOf (const juce::File& folder)
{
    std::error_code error;
    const auto real = fs::canonical (toPath (folder), error);
    return error ? folder.getFullPathName() : juce::String (juce::CharPointer_UTF8 (real.u8string().c_str()));
}

/** A name next to the target that nobody else uses: hidden, and with an extension that no
    preset listing matches, so a half-written file is never offered as a preset. */
juce::File temporarySibling (const juce::File& target)
{
    std::random_device entropy;
    std::mt19937_64 generator ((std::uint64_t (entropy()) << 32) ^ entropy());

    auto candidate = target;

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        candidate = target.getSiblingFile ("." + target.getFileName() + "." + juce::String::toHexString ((juce::int64) generator())
                                           + ".tmp");

        if (! candidate.exists())
            break;
    }

    return candidate;
}

/** Publishes a finished temporary file under the target's name without ever replacing a file
    that is already there. */
bool linkWithoutReplacing (const juce::File& temporary, const juce::File& target)
{
    std::error_code error;
    fs::create_hard_link (toPath (temporary), toPath (target), error);

    if (! error)
        return true;

    if (error == std::errc::file_exists || target.exists())
        return false;

    // Some file systems (FAT, some network shares) have no hard links; fall back to a rename,
    // which leaves only a tiny window in which another writer could be replaced.
    error.clear();
    fs::rename (toPath (temporary), toPath (target), error);
    return ! error;
}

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
void NativePresetDialogs::chooseFile (const PresetDialogRequest& request, ResultCallback onResult)
{
    chooser = std::make_unique<juce::FileChooser> (request.title, request.initialFileOrDirectory, request.filePatterns);
    chooser->launchAsync (request.flags,
                          [callback = std::move (onResult)] (const juce::FileChooser& finished)
                          {
                              callback (finished.getResult());
                          });
}

//==============================================================================
bool AtomicFileWriter::writeAllBytes (juce::OutputStream& stream, const juce::MemoryBlock& bytes)
{
    return stream.write (bytes.getData(), bytes.getSize());
}

bool AtomicFileWriter::write (const juce::File& target, const juce::MemoryBlock& bytes, Existing existing,
                              const ByteWriter& writer)
{
    if (target.getFullPathName().isEmpty() || bytes.isEmpty())
        return false;

    const auto temporary = temporarySibling (target);
    auto written = false;

    {
        juce::FileOutputStream stream (temporary, 16384);

        if (stream.openedOk())
        {
            written = writer (stream, bytes);
            stream.flush(); // writes the buffer and syncs the file to the disk
            written = written && stream.getStatus().wasOk();
        }
    }

    auto published = false;

    if (written)
    {
        if (existing == Existing::replace)
        {
            std::error_code error;
            fs::rename (toPath (temporary), toPath (target), error);
            published = ! error;
        }
        else
        {
            published = linkWithoutReplacing (temporary, target);
        }
    }

    if (! published || existing == Existing::keep)
    {
        std::error_code ignored;
        fs::remove (toPath (temporary), ignored);
    }

    return published;
}

//==============================================================================
ProcessorPresetManager::ProcessorPresetManager (juce::AudioProcessor& processorToUse,
                                                juce::AudioProcessorValueTreeState& stateToUse,
                                                juce::File presetFolder, juce::String extension)
    : processor (processorToUse),
      state (stateToUse),
      presetModifiedId (StateIds::presetModified),
      currentPresetId (StateIds::currentPreset),
      presetDirectory (std::move (presetFolder)),
      presetExtension (std::move (extension)),
      dialogs (std::make_unique<NativePresetDialogs>())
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
    const juce::String relative ("Morvane/Presets/KT9W");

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
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Morvane/Presets/KT9W");
}

void ProcessorPresetManager::copyLegacyPresets (const juce::File& legacyFolder, const juce::File& presetFolder)
{
    if (presetFolder.getFullPathName().isEmpty() || ! legacyFolder.isDirectory() || presetFolder.isDirectory())
        return;

    std::error_code error;
    fs::create_directories (toPath (presetFolder.getParentDirectory()), error);

    const auto staging = temporarySibling (presetFolder);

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

    PresetDialogRequest request;
    request.title = "Choose output file location...";
    request.initialFileOrDirectory = presetDirectory.getNonexistentChildFile ("New Preset", presetExtension, true);
    request.filePatterns = "*" + presetExtension;
    request.flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::warnAboutOverwriting;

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

//==============================================================================
PresetBox::PresetBox (ProcessorPresetManager& managerToUse)
    : juce::ComboBox (juce::String()),
      manager (managerToUse),
      presetDirectory (managerToUse.presetDirectory),
      presetExtension (managerToUse.presetExtension)
{
    setTextWhenNothingSelected ("No Preset Selected");
    setTextWhenNoChoicesAvailable ("No Presets In Directory");
    onChange = [this] { selectionChanged(); };
    updateValueRefs();
    manager.state.state.addListener (this);
    refreshMenu();
}

PresetBox::~PresetBox()
{
    *self = nullptr;
    manager.state.state.removeListener (this);
    modifiedValue.referTo (juce::Value());
    currentPresetValue.referTo (juce::Value());
}

void PresetBox::updateValueRefs()
{
    boundState = manager.state.state;
    modifiedValue.referTo (manager.state.state.getPropertyAsValue (manager.presetModifiedId, nullptr));
    currentPresetValue.referTo (manager.state.state.getPropertyAsValue (manager.currentPresetId, nullptr));
}

void PresetBox::refreshMenu()
{
    manager.presetFiles.clear();
    clear (juce::dontSendNotification);
    nextItemId = 1;
    foldersBeingListed.clear();
    populateMenu (*getRootMenu(), presetDirectory);
    nextItemId = 1;
    showCurrentPreset();
}

void PresetBox::showCurrentPreset()
{
    setText (currentPresetValue.toString(), juce::dontSendNotification);

    if ((bool) modifiedValue.getValue())
        setText (getItemText (getSelectedItemIndex()) + "*", juce::dontSendNotification);
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder)
{
    foldersBeingListed.add (realPathOf (folder));

    std::vector<juce::File> presets;
    const auto byPath = [] (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
    };

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();

        if (file.getFileExtension().equalsIgnoreCase (presetExtension))
        {
            // After any entry that compares equal, so equal paths keep their listing order.
            presets.insert (std::upper_bound (presets.begin(), presets.end(), file, byPath), file);
        }
        else if (file.isDirectory() && ! foldersBeingListed.contains (realPathOf (file)))
        {
            juce::PopupMenu subMenu;
            populateMenu (subMenu, file);
            menu.addSubMenu (file.getFileNameWithoutExtension(), subMenu);
        }
    }

    for (const auto& file : presets)
    {
        menu.addItem (nextItemId++, file.getFileNameWithoutExtension(), true, false);
        manager.presetFiles.add (file);
    }

    foldersBeingListed.remove (foldersBeingListed.size() - 1);
}

void PresetBox::selectionChanged()
{
    const juce::ScopedValueSetter<bool> loading (isLoadingPreset, true);
    const auto index = getSelectedItemIndex();

    if (index < 0)
        return;

    const auto file = manager.presetFiles[index];

    if (file.getFullPathName().isNotEmpty() && file.exists())
    {
        loadPresetFile (file);
        return;
    }

    PresetDialogRequest request;
    request.title = "Choose preset...";
    request.initialFileOrDirectory = presetDirectory;
    request.filePatterns = "*" + presetExtension;
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    manager.getDialogs().chooseFile (request,
                                     [token = self] (const juce::File& chosen)
                                     {
                                         if (auto* box = *token; box != nullptr && chosen.getFullPathName().isNotEmpty())
                                             box->loadPresetFile (chosen);
                                     });
}

void PresetBox::loadPresetFile (const juce::File& file)
{
    // Loading sets every parameter; none of that is an edit of the preset.
    const juce::ScopedValueSetter<bool> loading (isLoadingPreset, true);
    const auto bytes = readPresetFile (file);

    if (bytes.isEmpty())
        return;

    manager.processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
    stateBeingReplaced = false; // the replacement ran here, and is over
    updateValueRefs();
}

juce::MemoryBlock PresetBox::readPresetFile (const juce::File& file)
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

void PresetBox::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (stateBeingReplaced || property == manager.currentPresetId || property == manager.presetModifiedId)
        return;

    // A host may write the state from another thread; the mark is made on the message thread.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::MessageManager::callAsync ([token = self]
                                         {
                                             if (auto* box = *token)
                                                 box->markModified();
                                         });
        return;
    }

    markModified();
}

void PresetBox::markModified()
{
    if (isLoadingPreset)
        return;

    auto& tree = manager.state.state;

    if (! (bool) tree.getProperty (manager.presetModifiedId))
        tree.setProperty (manager.presetModifiedId, true, nullptr);
}

void PresetBox::valueTreeRedirected (juce::ValueTree&)
{
    // Called as a new state is put in place, before the framework sets the parameters from it
    // and writes their values back into it; those write-backs restore, they do not edit. A
    // posted message runs once the replacement is over (right after it, when the host restores
    // on the message thread), and the box follows the new tree there.
    stateBeingReplaced = true;
    juce::MessageManager::callAsync ([token = self]
                                     {
                                         if (auto* box = *token)
                                             box->followReplacedState();
                                     });
}

void PresetBox::followReplacedState()
{
    stateBeingReplaced = false;

    // After the box's own load it is bound already, and keeps showing the item the user picked.
    if (boundState == manager.state.state)
        return;

    updateValueRefs();
    showCurrentPreset();
}

void PresetBox::savePreset()
{
    manager.savePresetInternal (this, {}, [token = self] (bool)
                                {
                                    if (auto* box = *token)
                                        box->refreshMenu();
                                });
}

void PresetBox::deleteSelectedPreset()
{
    const auto file = manager.presetFiles[getSelectedItemIndex()];

    if (! file.existsAsFile())
        return;

    file.deleteFile();
    modifiedValue = false;
    currentPresetValue = juce::String();
    refreshMenu();
    setSelectedId (0, juce::sendNotificationSync);
}

void PresetBox::selectPreviousPreset()
{
    auto index = getSelectedItemIndex();

    if (index < 1)
        index = getNumItems();

    setSelectedId (getItemId (index - 1), juce::sendNotificationAsync);
}

void PresetBox::selectNextPreset()
{
    const auto count = getNumItems();

    if (count == 0)
    {
        setSelectedId (0, juce::sendNotificationAsync);
        return;
    }

    setSelectedId (getItemId ((getSelectedItemIndex() + 1) % count), juce::sendNotificationAsync);
}
