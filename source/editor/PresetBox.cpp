#include "editor/PresetBox.h"

#include "editor/EditorAccessibility.h"
#include "editor/NativePresetDialogs.h"
#include "state/FilePaths.h"

#include <algorithm>
#include <vector>

//==============================================================================
PresetBox::PresetBox (ProcessorPresetManager& managerToUse)
    : juce::ComboBox (juce::String()), manager (managerToUse), presetDirectory (managerToUse.presetDirectory),
      presetExtension (managerToUse.presetExtension)
{
    if (! manager.hasDialogs())
        manager.setDialogs (std::make_unique<NativePresetDialogs>());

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
    manager.prepareFactoryPresets();
    presetFiles.clear();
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
    foldersBeingListed.add (FilePaths::realPathOf (folder));

    std::vector<juce::File> presets;
    const auto byPath = [] (const juce::File& a, const juce::File& b)
    { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; };

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();

        if (file.getFileExtension().equalsIgnoreCase (presetExtension))
        {
            // After any entry that compares equal, so equal paths keep their listing order.
            presets.insert (std::upper_bound (presets.begin(), presets.end(), file, byPath), file);
        }
        else if (file.isDirectory() && ! foldersBeingListed.contains (FilePaths::realPathOf (file)))
        {
            juce::PopupMenu subMenu;
            populateMenu (subMenu, file);
            menu.addSubMenu (file.getFileNameWithoutExtension(), subMenu);
        }
    }

    for (const auto& file : presets)
    {
        menu.addItem (nextItemId++, file.getFileNameWithoutExtension(), true, false);
        presetFiles.add (file);
    }

    foldersBeingListed.remove (foldersBeingListed.size() - 1);
}

void PresetBox::selectionChanged()
{
    const juce::ScopedValueSetter<bool> loading (isLoadingPreset, true);
    const auto index = getSelectedItemIndex();

    if (index < 0)
        return;

    const auto file = presetFiles[index];

    if (file.getFullPathName().isNotEmpty() && file.exists())
    {
        loadPresetFile (file);
        return;
    }

    PresetDialogRequest request;
    request.title = "Choose preset...";
    request.initialFileOrDirectory = presetDirectory;
    request.filePatterns = "*" + presetExtension;
    request.purpose = PresetDialogRequest::Purpose::open;

    manager.getDialogs().chooseFile (request,
                                     [token = self] (const juce::File& chosen)
                                     {
                                         if (auto* box = *token;
                                             box != nullptr && chosen.getFullPathName().isNotEmpty())
                                             box->loadPresetFile (chosen);
                                     });
}

void PresetBox::loadPresetFile (const juce::File& file)
{
    // Loading sets every parameter; none of that is an edit of the preset.
    const juce::ScopedValueSetter<bool> loading (isLoadingPreset, true);

    if (! manager.loadPresetFile (file))
        return;

    stateBeingReplaced = false; // the replacement ran here, and is over
    updateValueRefs();
}

void PresetBox::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (stateBeingReplaced || property == manager.currentPresetId || property == manager.presetModifiedId)
        return;

    // A host may write the state from another thread; the mark is made on the message thread.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::MessageManager::callAsync (
            [token = self]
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
    juce::MessageManager::callAsync (
        [token = self]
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
    manager.savePresetInternal (this, {},
                                [token = self] (bool)
                                {
                                    if (auto* box = *token)
                                        box->refreshMenu();
                                });
}

void PresetBox::deleteSelectedPreset()
{
    const auto file = presetFiles[getSelectedItemIndex()];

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

std::unique_ptr<juce::AccessibilityHandler> PresetBox::createAccessibilityHandler()
{
    return EditorAccessibility::makePresetBoxHandler (*this);
}

juce::PopupMenu PresetBox::createMenuToShow()
{
    auto menu = *getRootMenu();
    const auto selectedId = getSelectedId();

    for (juce::PopupMenu::MenuItemIterator items (menu, true); items.next();)
        if (auto& item = items.getItem(); item.itemID != 0)
            item.isTicked = item.itemID == selectedId;

    if (getNumItems() == 0)
        menu.addItem (juce::PopupMenu::Item (getTextWhenNoChoicesAvailable()).setEnabled (false));

    menu.addSeparator();
    menu.addItem (restoreFactoryPresetsText,
                  [token = self]
                  {
                      if (auto* box = *token)
                      {
                          box->manager.restoreFactoryPresets();
                          box->refreshMenu();
                      }
                  });
    return menu;
}

void PresetBox::showPopup()
{
    // The look sizes the menu from the box's text label, its only child of that kind.
    juce::Label* textLabel = nullptr;

    for (auto* child : getChildren())
        if (textLabel == nullptr)
            textLabel = dynamic_cast<juce::Label*> (child);

    if (textLabel == nullptr)
    {
        juce::ComboBox::showPopup();
        return;
    }

    auto& look = getLookAndFeel();
    auto menu = createMenuToShow();
    menu.setLookAndFeel (&look);
    menu.showMenuAsync (look.getOptionsForComboBoxPopupMenu (*this, *textLabel),
                        [token = self] (int chosenId)
                        {
                            auto* box = *token;

                            if (box == nullptr)
                                return;

                            // As the combo box's own menu ends: the box can be opened again.
                            box->hidePopup();

                            // The command runs by itself and answers with no item to select.
                            if (chosenId > 0)
                                box->setSelectedId (chosenId);
                        });
}
