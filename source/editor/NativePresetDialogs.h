#pragma once

#include "state/PresetDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The platform's file dialogs, launched asynchronously.

    On Linux the framework runs the desktop's own dialog through zenity or kdialog when one of
    them is installed, and shows its own file browser otherwise.
*/
class NativePresetDialogs : public PresetDialogs
{
public:
    void chooseFile (const PresetDialogRequest& request, ResultCallback onResult) override;
    void confirmReplace (const juce::File& existingFile, ConfirmCallback onAnswer) override;
    void showSaveFailure (const juce::String& title, const juce::String& message) override;

private:
    // Lets the tests check the flags without opening a window.
    friend struct PresetTestAccess;

    // The framework's file browser flags that give a request its behaviour.
    static int browserFlagsFor (PresetDialogRequest::Purpose purpose);

    std::unique_ptr<juce::FileChooser> chooser;
};
