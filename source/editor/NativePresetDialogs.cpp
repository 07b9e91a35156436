#include "editor/NativePresetDialogs.h"

int NativePresetDialogs::browserFlagsFor (PresetDialogRequest::Purpose purpose)
{
    using Browser = juce::FileBrowserComponent;

    if (purpose == PresetDialogRequest::Purpose::save)
        return Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting;

    return Browser::openMode | Browser::canSelectFiles;
}

void NativePresetDialogs::chooseFile (const PresetDialogRequest& request, ResultCallback onResult)
{
    constexpr auto preferPlatformDialog = true;
    chooser = std::make_unique<juce::FileChooser> (request.title, request.initialFileOrDirectory, request.filePatterns,
                                                   preferPlatformDialog);

    // The framework starts the desktop's dialog from the dialog's folder by making it the whole
    // process's working folder, and leaves it there. The host's working folder is the host's:
    // it goes back once the dialog has started, and again when it has answered.
    const auto hostsFolder = juce::File::getCurrentWorkingDirectory();
    chooser->launchAsync (browserFlagsFor (request.purpose),
                          [callback = std::move (onResult), hostsFolder] (const juce::FileChooser& finished)
                          {
                              hostsFolder.setAsCurrentWorkingDirectory();
                              callback (finished.getResult());
                          });
    hostsFolder.setAsCurrentWorkingDirectory();
}

void NativePresetDialogs::confirmReplace (const juce::File& existingFile, ConfirmCallback onAnswer)
{
    const auto message = "\"" + existingFile.getFileName() + "\" already exists. Do you want to replace it?";
    auto* answered = juce::ModalCallbackFunction::create (
        [callback = std::move (onAnswer)] (int result)
        {
            callback (result == 1); // 1: OK, 0: Cancel
        });

    juce::NativeMessageBox::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, "Replace preset?", message,
                                             nullptr, answered);
}

void NativePresetDialogs::showSaveFailure (const juce::String& title, const juce::String& message)
{
    juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
}
