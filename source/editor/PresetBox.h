#pragma once

// The preset box and the preset manager it works through belong together; the manager has a
// header of its own so that the plug-in's core can use it without any window code.
#include "state/ProcessorPresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

/** The editor's preset selector.

    Lists the preset folder (sub-folders as sub-menus), loads the preset the user picks, marks
    the current preset modified when a parameter changes, and shows the preset's name with a
    "*" when it has been modified. Installs the platform's file dialogs in the manager unless
    others are there already. The editor's four preset buttons call savePreset(),
    deleteSelectedPreset(), selectPreviousPreset() and selectNextPreset(). The menu it shows
    ends with "Restore Factory Presets", a command rather than an item: it has no place among
    the items, so stepping and the item IDs see only presets.
*/
class PresetBox : public juce::ComboBox, public juce::ValueTree::Listener
{
public:
    /** Binds to the manager's state tree and builds the menu. */
    explicit PresetBox (ProcessorPresetManager& managerToUse);
    ~PresetBox() override;

    /** Binds the shown name and modified flag to the current state tree. */
    void updateValueRefs();

    /** Lists the preset folder afresh (the factory presets are written into it on the first
        listing) and shows the current preset's name ("*" if modified). */
    void refreshMenu();

    /** Adds one folder's sub-folders (as sub-menus, first) and preset files (sorted) to menu,
        giving the files the next item IDs and appending them to presetFiles. */
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder);

    /** The preset files the items stand for, in item order (item ID = index + 1). */
    const juce::Array<juce::File>& getPresetFiles() const noexcept { return presetFiles; }

    /** The text of the command that ends the shown menu. */
    static constexpr const char* restoreFactoryPresetsText = "Restore Factory Presets";

    /** The menu shown when the box is opened: the items, with the selected one ticked, a
        separator and the command that restores the factory presets and lists the folder again. */
    juce::PopupMenu createMenuToShow();

    /** Shows createMenuToShow() in the look's combo-box menu style. */
    void showPopup() override;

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

    /** Screen readers hear the box's title ("Preset") and the preset's name as its value. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void selectionChanged();
    void loadPresetFile (const juce::File& file);
    void showCurrentPreset();
    void followReplacedState();
    void markModified();

    ProcessorPresetManager& manager;
    juce::Array<juce::File> presetFiles;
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
