/*
 * Translates a preset dialog request into a native file chooser and hands the chosen file to the
 * callback later.
 */
#include "NativePresetDialogs.h"

int NativePresetDialogs::browserFlagsFor (PresetDialogRequest::Purpose purpose)
{
    using Browser = juce::FileBrowserComponent;

    if (purpose == PresetDialogRequest::Purpose::save)
        return Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting;

    return Browser::openMode | Browser::canSelectFiles;
}

void NativePresetDialogs::chooseFile (const PresetDialogRequest& request, ResultCallback onResult)
{
    // Kept as a member because the dialog outlives this call; a new request replaces the previous
    // chooser.
    chooser = std::make_unique<juce::FileChooser> (request.title, request.initialFileOrDirectory, request.filePatterns);
    chooser->launchAsync (browserFlagsFor (request.purpose),
                          [callback = std::move (onResult)] (const juce::FileChooser& finished)
                          {
                              // Cancelling gives an empty file, which the callback must expect.
                              callback (finished.getResult());
                          });
}
