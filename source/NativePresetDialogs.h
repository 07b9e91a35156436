#pragma once

#include "PresetDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The platform's file dialogs, launched asynchronously. */
class NativePresetDialogs : public PresetDialogs
{
public:
    void chooseFile (const PresetDialogRequest& request, ResultCallback onResult) override;

    /** The framework's file browser flags that give a request its behaviour. */
    static int browserFlagsFor (PresetDialogRequest::Purpose purpose);

private:
    std::unique_ptr<juce::FileChooser> chooser;
};
