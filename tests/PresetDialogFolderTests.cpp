/*
 * Runs the native save and open dialogs against two shell scripts named like the real dialog
 * programs and checks that the process's current folder stays put. The scripts go first on the
 * PATH, each row picks one of them through KDE_FULL_SESSION, and the answer arrives in a callback
 * while messages are pumped. The current folder belongs to the whole process, so it has to be put
 * back when the test ends.
 */
#include "PresetTestSupport.h"

// The desktop's file dialogs leave the host's working folder where it was.

using namespace PresetTestSupport;

TEST_F (Presets, TheDesktopDialogsLeaveTheHostsWorkingFolderAlone)
{
    makeManager();

    // Stand-ins for the desktop's dialog programs: each notes the folder it was started in and
    // answers with a preset in the preset folder, as a user's choice would.
    const auto tools = base.getChildFile ("tools");
    const auto startedIn = base.getChildFile ("started-in");
    const auto chosen = folder.getChildFile ("Chosen.rcp");

    for (const auto* tool : { "zenity", "kdialog" })
    {
        const auto script = tools.getChildFile (tool);
        ASSERT_TRUE (script.getParentDirectory().createDirectory().wasOk());
        // The last arguments ask for plain bytes without a byte order mark and for bare newlines:
        // the script must begin with "#!" exactly, and a carriage return would become part of the
        // interpreter's name.
        ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\npwd > '" + startedIn.getFullPathName() + "'\necho '"
                                                 + chosen.getFullPathName() + "'\n",
                                             false, false, "\n"));
        ASSERT_TRUE (script.setExecutePermission (true));
    }

    const ScopedEnvironment path (
        "PATH", (tools.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {})).toRawUTF8());
    const auto hostsFolder = base.getChildFile ("host's folder");
    ASSERT_TRUE (hostsFolder.createDirectory().wasOk());
    // Remembers the folder on construction, so it must be declared before the move below. Its
    // destructor also runs when a failed ASSERT returns early.
    struct WorkingFolderRestorer
    {
        juce::File folder = juce::File::getCurrentWorkingDirectory();
        ~WorkingFolderRestorer() { folder.setAsCurrentWorkingDirectory(); }
    } restorer;
    ASSERT_TRUE (hostsFolder.setAsCurrentWorkingDirectory());

    struct Row
    {
        const char* what;
        const char* kdeSession; // KDE sessions get kdialog
        PresetDialogRequest::Purpose purpose;
    };

    const Row rows[] = {
        { "zenity, save", nullptr, PresetDialogRequest::Purpose::save },
        { "zenity, open", nullptr, PresetDialogRequest::Purpose::open },
        { "kdialog, save", "true", PresetDialogRequest::Purpose::save },
        { "kdialog, open", "true", PresetDialogRequest::Purpose::open },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const ScopedEnvironment kde ("KDE_FULL_SESSION", row.kdeSession);
        // Without this, the file left by the previous row would pass for proof that this row's
        // script ran.
        startedIn.deleteFile();

        NativePresetDialogs native;
        PresetDialogRequest request;
        request.title = "Preset";
        request.initialFileOrDirectory = folder.getChildFile ("New Preset.rcp");
        request.filePatterns = "*.rcp";
        request.purpose = row.purpose;

        std::optional<juce::File> answer;
        native.chooseFile (request, [&] (const juce::File& file) { answer = file; });
        EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), hostsFolder) << "after the dialog started";

        // Waits at most about five seconds, 500 rounds of 10 ms, and stops as soon as the callback
        // has filled the answer.
        for (int i = 0; i < 500 && ! answer.has_value(); ++i)
        {
            pumpMessages();
            juce::Thread::sleep (10);
        }

        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (*answer, chosen);
        EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), hostsFolder) << "after the dialog answered";
        EXPECT_TRUE (startedIn.existsAsFile()) << "the stand-in did not run";
    }
}
