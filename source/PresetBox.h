#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

/** Everything a preset file dialog is launched with. */
struct PresetDialogRequest
{
    /** The dialog's title. */
    juce::String title;

    /** The file proposed to the user, or the folder the dialog starts in. */
    juce::File initialFileOrDirectory;

    /** Wildcard patterns of the files offered, e.g. "*.rcp". */
    juce::String filePatterns;

    /** juce::FileBrowserComponent flags (open or save mode, what can be selected, ...). */
    int flags = 0;
};

/** Shows the preset file dialogs.

    Dialogs never block: a plug-in runs inside a host's message loop, and several hosts freeze
    when a plug-in spins a modal loop of its own. The result arrives later through a callback,
    which is also what lets tests answer a dialog without any window.
*/
class PresetDialogs
{
public:
    virtual ~PresetDialogs() = default;

    /** Called on the message thread with the chosen file, or with the empty file if the user
        cancelled. A request made while another dialog is still open replaces that dialog, whose
        callback is then never called. */
    using ResultCallback = std::function<void (const juce::File&)>;

    /** Opens a dialog for the request and returns at once. */
    virtual void chooseFile (const PresetDialogRequest& request, ResultCallback onResult) = 0;
};

/** The platform's file dialogs, launched asynchronously. */
class NativePresetDialogs : public PresetDialogs
{
public:
    void chooseFile (const PresetDialogRequest& request, ResultCallback onResult) override;

private:
    std::unique_ptr<juce::FileChooser> chooser;
};

/** Writes whole files so that a reader never sees a half-written one and a failure never
    destroys what was there before. */
namespace AtomicFileWriter
{
/** Writes the bytes into an open stream; returns false when anything went wrong. */
using ByteWriter = std::function<bool (juce::OutputStream&, const juce::MemoryBlock&)>;

/** What to do when the target already exists. */
enum class Existing
{
    replace,
    keep
};

/** The writer used unless a test supplies its own: writes the whole block. */
bool writeAllBytes (juce::OutputStream& stream, const juce::MemoryBlock& bytes);

/** Writes the bytes to a temporary file next to the target, flushes it to the disk and then
    publishes it under the target's name in one step: replacing an existing file atomically, or
    (with Existing::keep) only if no file of that name exists by then, so that several processes
    racing to create the same file leave exactly one complete copy. On any failure the temporary
    file is removed, the target is left as it was and false is returned. */
bool write (const juce::File& target, const juce::MemoryBlock& bytes, Existing existing,
            const ByteWriter& writer = writeAllBytes);
} // namespace AtomicFileWriter

/** Knows the preset folder and the two preset properties of the state tree, keeps the list of
    preset files the preset box offers, and saves the current state as a preset file.

    A preset file holds exactly the plug-in's state blob, so loading one is a state restore.
*/
class ProcessorPresetManager
{
public:
    /** Creates the preset folder if needed, marks the state as the unmodified "Default" preset
        and writes "Default.rcp" unless a file of that name is already there. */
    ProcessorPresetManager (juce::AudioProcessor& processorToUse, juce::AudioProcessorValueTreeState& stateToUse,
                            juce::File presetFolder, juce::String extension);

    /** The per-user preset folder: below $XDG_DATA_HOME (or ~/.local/share) on Linux, below
        "Application Support" on macOS, below the user's application data elsewhere. */
    static juce::File defaultPresetDirectory();

    /** Where presets lived in earlier versions: below the user's documents folder. */
    static juce::File legacyPresetDirectory();

    /** Brings presets over from the legacy folder the first time: if the legacy folder exists
        and the preset folder does not, the preset folder is created with a copy of the legacy
        folder's whole contents. The copy is assembled beside the preset folder and moved into
        place in one step, so a processor starting at the same time never sees half of it. */
    static void copyLegacyPresets (const juce::File& legacyFolder, const juce::File& presetFolder);

    /** Called once a save has ended: true if the file was written. */
    using SaveCallback = std::function<void (bool saved)>;

    /** Saves the current state as a preset file.

        With the empty file the user is asked for the target first; cancelling the dialog ends
        the save with nothing changed. The file is replaced atomically. Only once it has been
        written do "Current_Selected_Preset" (the file's name) and "Preset_Has_Been_Modified"
        (false) change in the live state, announced to every listener but listenerToExclude;
        if writing fails, both keep their values and the old file its content.
        onFinished runs when the save has ended, at once or after the dialog. */
    void savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file,
                             SaveCallback onFinished = {});

    /** Installs other dialogs (tests answer them without a window). */
    void setDialogs (std::unique_ptr<PresetDialogs> newDialogs);

    /** The dialogs the manager and the preset box open. */
    PresetDialogs& getDialogs() noexcept { return *dialogs; }

    /** The owning processor: getStateInformation/setStateInformation. */
    juce::AudioProcessor& processor;

    /** The processor's parameter state, whose tree carries the two preset properties. */
    juce::AudioProcessorValueTreeState& state;

    /** "Preset_Has_Been_Modified". */
    const juce::Identifier presetModifiedId;

    /** "Current_Selected_Preset". */
    const juce::Identifier currentPresetId;

    /** The preset files the preset box offers, in its item order (item ID = index + 1). */
    juce::Array<juce::File> presetFiles;

    /** The preset folder. */
    const juce::File presetDirectory;

    /** The preset file extension, ".rcp". */
    const juce::String presetExtension;

    /** Writes the bytes of every preset file; tests replace it to make a write fail part-way. */
    AtomicFileWriter::ByteWriter writeBytes = AtomicFileWriter::writeAllBytes;

private:
    bool writePreset (const juce::File& file, AtomicFileWriter::Existing existing,
                      juce::ValueTree::Listener* listenerToExclude);

    std::unique_ptr<PresetDialogs> dialogs;

    // Tells a dialog that answers after the manager has gone that there is nothing to save.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorPresetManager)
};

/** The editor's preset selector.

    Lists the preset folder (sub-folders as sub-menus), loads the preset the user picks, marks
    the current preset modified when a parameter changes, and shows the preset's name with a
    "*" when it has been modified. The editor's four preset buttons call savePreset(),
    deleteSelectedPreset(), selectPreviousPreset() and selectNextPreset().
*/
class PresetBox : public juce::ComboBox, public juce::ValueTree::Listener
{
public:
    /** Binds to the manager's state tree and builds the menu. */
    explicit PresetBox (ProcessorPresetManager& managerToUse);
    ~PresetBox() override;

    /** Binds the shown name and modified flag to the current state tree. */
    void updateValueRefs();

    /** Lists the preset folder afresh and shows the current preset's name ("*" if modified). */
    void refreshMenu();

    /** Adds one folder's sub-folders (as sub-menus, first) and preset files (sorted) to menu,
        giving the files the next item IDs and appending them to the manager's presetFiles. */
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder);

    /** Marks the preset modified when a parameter's value changes. */
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    /** Follows the state tree when the host replaces it. */
    void valueTreeRedirected (juce::ValueTree& tree) override;

    /** Save button: asks for a file, saves the current state there, then refreshes the menu. */
    void savePreset();

    /** Delete button: deletes the selected preset's file at once and clears the selection. */
    void deleteSelectedPreset();

    /** Previous button: selects and loads the item before the selected one, wrapping around. */
    void selectPreviousPreset();

    /** Next button: selects and loads the item after the selected one, wrapping around. */
    void selectNextPreset();

    /** Largest file accepted as a preset; real presets are a few hundred bytes. */
    static constexpr juce::int64 maxPresetFileSize = 1 << 20;

    /** Reads a preset file and checks that it holds one complete state tree whose parameter
        children all carry their values. Returns the empty block for anything else. */
    static juce::MemoryBlock readPresetFile (const juce::File& file);

private:
    void selectionChanged();
    void loadPresetFile (const juce::File& file);
    void showCurrentPreset();
    void followReplacedState();
    void markModified();

    ProcessorPresetManager& manager;
    bool isLoadingPreset = false;
    int nextItemId = 1;
    const juce::File presetDirectory;
    const juce::String presetExtension;
    juce::Value modifiedValue;
    juce::Value currentPresetValue;

    // The state tree the two values are bound to.
    juce::ValueTree boundState;

    // Set from whichever thread replaces the state, until the box has followed the new tree.
    std::atomic<bool> stateBeingReplaced { false };

    // The real paths of the folders being listed, so a link back up the tree ends the listing.
    juce::StringArray foldersBeingListed;

    // Lets callbacks that arrive later (dialogs, messages posted from a host's thread) find out
    // whether the box still exists; cleared by the destructor on the message thread.
    const std::shared_ptr<PresetBox*> self = std::make_shared<PresetBox*> (this);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};
