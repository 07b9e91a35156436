#pragma once

#include "state/AtomicFileWriter.h"
#include "state/PresetDialogs.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

/** Knows the preset folder and the two preset properties of the state tree, loads presets and
    saves the current state as a preset file.

    A preset file holds exactly the plug-in's state blob, so loading one is a state restore; the
    preset box and the renderer both load through loadPreset(). The factory presets are written
    into the folder the first time presets are used (listed or loaded), not when a processor is
    made, so a host scanning plug-ins or a command that only prints writes nothing but Default.
    The manager is part of the plug-in's core and uses no window code: the dialogs it needs to
    ask for a file are installed from outside (by the preset box, or by a test).
*/
class ProcessorPresetManager
{
public:
    struct FactoryPreset;

    /** Creates the preset folder if needed, marks the state as the unmodified "Default" preset
        and writes "Default.rcp" unless a file of that name is already there. The factory
        presets given are offered in the folder from the first use on (the processor gives the
        embedded ones; a manager made without them leaves its folder to what is put there). */
    ProcessorPresetManager (juce::AudioProcessor& processorToUse, juce::AudioProcessorValueTreeState& stateToUse,
                            juce::File presetFolder, juce::String extension,
                            std::vector<FactoryPreset> factoryPresetsToOffer = {});

    /** Removes what a start or save that was killed part-way left behind: staged copies of
        the folder beside it and half-written presets in it, once they are old enough that no
        running process can still be writing them. The constructor does this for its folder. */
    static void removeAbandonedStaging (const juce::File& presetFolder);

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

    /** The extension of preset files. */
    static constexpr const char* presetFileExtension = ".rcp";

    /** The sub-folder of the preset folder that receives the factory presets. */
    static constexpr const char* factoryFolderName = "Factory";

    /** A preset that ships with the plug-in. */
    struct FactoryPreset
    {
        /** The file name, with the extension. */
        juce::String fileName;

        /** The file's content, a state blob like any saved preset. */
        juce::MemoryBlock bytes;
    };

    /** The factory presets embedded in the plug-in, in the order of their file names. */
    static std::vector<FactoryPreset> embeddedFactoryPresets();

    /** The content of the embedded factory preset of that name (without the extension, any
        case), or the empty block if there is none. */
    static juce::MemoryBlock findFactoryPreset (const juce::String& name);

    /** Writes the factory presets into the "Factory" sub-folder of the preset folder, but only
        if that sub-folder does not exist: once it is there, it is the user's, so edited and
        deleted presets stay as the user left them. The sub-folder is assembled beside the
        preset folder and moved into place in one step, so processors starting in parallel leave
        one complete copy and a preset menu never lists half of it. */
    static void writeFactoryPresets (const juce::File& presetFolder, const std::vector<FactoryPreset>& presets);

    /** Brings deleted factory presets back (the preset menu's "Restore Factory Presets"): every
        factory preset missing from the "Factory" sub-folder is written again, and the folder
        itself if it is gone. A file that is there stays as it is, so a factory preset the user
        saved over keeps the user's settings (delete it first to get the original back), and so
        do the user's own presets. A "Factory" that is a file is the user's too: nothing is
        written. Each file appears whole or not at all, and never replaces one that another
        process wrote meanwhile. */
    static void restoreFactoryPresets (const juce::File& presetFolder, const std::vector<FactoryPreset>& presets);

    /** Restores this manager's factory presets in its folder, as above. */
    void restoreFactoryPresets();

    /** Makes sure the factory presets have been offered in this manager's folder: the first
        call writes them as writeFactoryPresets() does, later calls do nothing. Listing and
        loading presets call it, so the factory presets are there from the first use on. */
    void prepareFactoryPresets();

    /** Largest file accepted as a preset; real presets are a few hundred bytes. */
    static constexpr juce::int64 maxPresetFileSize = 1 << 20;

    /** Reads a preset file and checks that it holds one complete state tree whose parameter
        children all carry their values. Returns the empty block for anything else. */
    static juce::MemoryBlock readPresetFile (const juce::File& file);

    /** Loads a preset: bytes that hold one complete state tree (see readPresetFile) become the
        processor's state, as a host's state restore would make them. Returns false, changing
        nothing, for anything else. */
    bool loadPreset (const juce::MemoryBlock& bytes);

    /** Reads a preset file (readPresetFile) and loads it; false if nothing was loaded. */
    bool loadPresetFile (const juce::File& file);

    /** Called once a save has ended: true if the file was written. */
    using SaveCallback = std::function<void (bool saved)>;

    /** Saves the current state as a preset file.

        With the empty file the user is asked for the target first; cancelling the dialog ends
        the save with nothing changed, and so does a manager that has no dialogs installed. A
        chosen name without the ".rcp" extension (in any case) gets it appended, and if a file
        of the extended name exists the user is asked before it is replaced. The file is
        replaced atomically. Only once it has been written do "Current_Selected_Preset"
        (the file's name) and "Preset_Has_Been_Modified" (false) change in the live state,
        announced to every listener but listenerToExclude; if writing fails, both keep their
        values and the old file its content, and the dialogs tell the user why. A name that is
        not strict UTF-8 or too long for a file name is refused before anything is written.
        onFinished runs when the save has ended, at once or after the dialog. */
    void savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file,
                             SaveCallback onFinished = {});

    /** Installs the dialogs the manager and the preset box open. */
    void setDialogs (std::unique_ptr<PresetDialogs> newDialogs);

    /** True once dialogs have been installed. */
    bool hasDialogs() const noexcept { return dialogs != nullptr; }

    /** The installed dialogs; only to be called when hasDialogs(). */
    PresetDialogs& getDialogs() noexcept;

    /** The owning processor: getStateInformation/setStateInformation. */
    juce::AudioProcessor& processor;

    /** The processor's parameter state, whose tree carries the two preset properties. */
    juce::AudioProcessorValueTreeState& state;

    /** "Preset_Has_Been_Modified". */
    const juce::Identifier presetModifiedId;

    /** "Current_Selected_Preset". */
    const juce::Identifier currentPresetId;

    /** The preset folder. */
    const juce::File presetDirectory;

    /** The preset file extension, ".rcp". */
    const juce::String presetExtension;

private:
    // Lets the tests make a write fail part-way.
    friend struct PresetTestAccess;

    juce::File withPresetExtension (const juce::File& file) const;

    bool saveAs (const juce::File& file, juce::ValueTree::Listener* listenerToExclude);

    bool writePreset (const juce::File& file, AtomicFileWriter::Existing existing,
                      juce::ValueTree::Listener* listenerToExclude);

    AtomicFileWriter::ByteWriter writeBytes = AtomicFileWriter::writeAllBytes;

    std::unique_ptr<PresetDialogs> dialogs;

    const std::vector<FactoryPreset> factoryPresets;
    bool factoryPresetsPrepared = false;

    // Tells a dialog that answers after the manager has gone that there is nothing to save.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorPresetManager)
};
