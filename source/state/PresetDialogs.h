#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Everything a preset file dialog is launched with. */
struct PresetDialogRequest
{
    /** What the user is choosing a file for. */
    enum class Purpose
    {
        /** An existing preset to load. */
        open,

        /** The file to save a preset to; choosing an existing file asks before replacing it. */
        save
    };

    /** The dialog's title. */
    juce::String title;

    /** The file proposed to the user, or the folder the dialog starts in. */
    juce::File initialFileOrDirectory;

    /** Wildcard patterns of the files offered, e.g. "*.rcp". */
    juce::String filePatterns;

    /** Open or save. */
    Purpose purpose = Purpose::open;
};

/** Shows the preset file dialogs.

    Dialogs never block: a plug-in runs inside a host's message loop, and several hosts freeze
    when a plug-in spins a modal loop of its own. The result arrives later through a callback,
    which is also what lets tests answer a dialog without any window. The preset manager only
    knows this interface, so the plug-in's core needs no window code; the editor's side installs
    the platform's dialogs (NativePresetDialogs).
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

    /** Called on the message thread with true if the user agreed, false otherwise. */
    using ConfirmCallback = std::function<void (bool confirmed)>;

    /** Asks whether an existing file may be replaced by a save, and returns at once. */
    virtual void confirmReplace (const juce::File& existingFile, ConfirmCallback onAnswer) = 0;

    /** Tells the user that a save did not happen and why, and returns at once. Dialogs that
        show nothing to a user (a test's) may leave it out. */
    virtual void showSaveFailure (const juce::String& title, const juce::String& message)
    {
        juce::ignoreUnused (title, message);
    }
};
