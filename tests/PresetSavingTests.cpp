/*
 * Drives savePresetInternal from request to result with recorded dialogs that answer when the test
 * tells them to. Without a target the manager asks for a file, completes the extension, asks again
 * if that leads to an existing file, writes, and then updates name and flag in the live state;
 * with a target it writes without asking. A failure or cancel must leave files and state as they
 * were and still report false. Further tests cover answers that arrive after the manager is gone,
 * the removal of old temporary files and the choice of dialogs.
 */
#include "PresetTestSupport.h"

// Saving a preset: the dialog, the name, the replace question, failures.

using namespace PresetTestSupport;

TEST_F (Presets, SaveDialogProposesTheFirstFreeNewPresetName)
{
    makeManager();

    for (const auto* expected : { "New Preset.rcp", "New Preset(2).rcp", "New Preset(3).rcp" })
    {
        // The null listener excludes nobody from the change messages, and the empty file makes the
        // manager ask for a target.
        manager->savePresetInternal (nullptr, {});
        ASSERT_EQ (dialogs->pending.size(), 1u);
        const auto request = dialogs->pending.front().request;

        EXPECT_EQ (request.title, "Choose output file location...");
        EXPECT_EQ (request.initialFileOrDirectory, folder.getChildFile (expected));
        EXPECT_EQ (request.filePatterns, "*.rcp");
        EXPECT_EQ (request.purpose, PresetDialogRequest::Purpose::save);

        // Accepting the proposal creates the file, which is what pushes the next round on: with
        // "New Preset.rcp" taken, the next free name is "New Preset(2).rcp".
        dialogs->answer (request.initialFileOrDirectory);
        EXPECT_TRUE (folder.getChildFile (expected).existsAsFile());
    }
}

TEST_F (Presets, SavingWritesTheStateUnderTheFilesNameAndClearsTheFlag)
{
    makeManager();

    // The preset's name drops the last extension and the folders: "Snare.Room.rcp" becomes
    // "Snare.Room" and "Drums/Kick.rcp" becomes "Kick".
    for (const auto* fileName : { "Warm Kit.rcp", "Snare.Room.rcp", "Drums/Kick.rcp" })
    {
        SCOPED_TRACE (fileName);
        set (ParameterIds::hpKnob, 300.0f);
        liveTree().setProperty (modifiedId, true, nullptr);
        const auto target = folder.getChildFile (fileName);
        target.getParentDirectory().createDirectory();

        // The optional tells three outcomes apart: callback not called yet, called with false,
        // called with true.
        std::optional<bool> result;
        manager->savePresetInternal (nullptr, {}, [&] (bool saved) { result = saved; });
        EXPECT_FALSE (result.has_value()) << "the dialog has not answered yet";
        dialogs->answer (target);

        ASSERT_EQ (result, std::optional<bool> (true));
        const auto saved = treeOf (target);
        const auto name = target.getFileNameWithoutExtension();
        EXPECT_EQ (saved[currentPresetId].toString(), name);
        EXPECT_FALSE ((bool) saved[modifiedId]);
        EXPECT_EQ (storedValue (saved, ParameterIds::hpKnob), 300.0);
        EXPECT_EQ (liveTree()[currentPresetId].toString(), name);
        EXPECT_FALSE ((bool) liveTree()[modifiedId]);
    }
}

TEST_F (Presets, ANameTypedWithoutTheExtensionIsSavedAsAPresetTheMenuShows)
{
    struct Row
    {
        const char* typed;
        const char* saved;                 // the file that must hold the state afterwards; empty: nothing saved
        std::optional<bool> replaceAnswer; // the question's answer, when one must be asked
    };

    // The extension is added unless the name already ends in it, whatever the case: "Snare.Room"
    // becomes "Snare.Room.rcp", "warm.txt" becomes "warm.txt.rcp", and "Loud.RCP" stays. "Warm"
    // turns into "Warm.rcp", an existing file the dialog was never asked about, so the manager has
    // to put the replace question itself.
    const Row rows[] = {
        { "Crunchy Kit", "Crunchy Kit.rcp", {} },
        { "Snare.Room", "Snare.Room.rcp", {} },
        { "Loud.RCP", "Loud.RCP", {} },
        { "Warm.rcp", "Warm.rcp", {} }, // the dialog itself asked about this name
        { "Warm", "Warm.rcp", true },
        { "Warm", "", false },
        { "warm.txt", "warm.txt.rcp", {} },
    };

    makeBox ({ { "A.rcp", 1000.0f } });

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.typed);
        // Leaves Warm.rcp as the only file in each row, so the "Warm" rows are the ones whose
        // completed name is taken.
        folder.deleteRecursively();
        const auto existing = addPreset ("Warm.rcp", 1000.0f);
        const auto before = contentOf (existing);
        set (ParameterIds::lpKnob, 6000.0f);
        liveTree().setProperty (currentPresetId, "Before", nullptr);

        box->savePreset();
        dialogs->answer (folder.getChildFile (row.typed));

        ASSERT_EQ (dialogs->questions.size(), row.replaceAnswer.has_value() ? 1u : 0u);

        if (row.replaceAnswer.has_value())
        {
            // The question must name the completed file and not the name as typed.
            EXPECT_EQ (dialogs->questions.front().first, existing);
            EXPECT_EQ (contentOf (existing), before) << "nothing is replaced before the answer";
            dialogs->confirm (*row.replaceAnswer);
        }

        const juce::String saved (row.saved);
        // Fails when a file with the typed name exists although the preset belongs under another
        // one. For "Warm" a file without extension would be an error, while "Loud.RCP" is itself
        // the expected file and passes.
        EXPECT_FALSE (folder.getChildFile (row.typed).existsAsFile() && ! saved.equalsIgnoreCase (row.typed))
            << "a file the menu does not list was written";

        if (saved.isEmpty())
        {
            EXPECT_EQ (contentOf (existing), before);
            EXPECT_EQ (liveTree()[currentPresetId].toString(), "Before");
            continue;
        }

        const auto file = folder.getChildFile (saved);
        EXPECT_EQ (storedValue (treeOf (file), ParameterIds::lpKnob), 6000.0);
        EXPECT_EQ (box->getText(), file.getFileNameWithoutExtension()) << "listed and shown";
        // An index of 0 or more means that the shown text is an item of the menu. Text without a
        // matching item would give -1.
        EXPECT_GE (box->getSelectedItemIndex(), 0);
    }
}

TEST_F (Presets, AReplaceQuestionAnsweredAfterTheManagerHasGoneDoesNothing)
{
    makeManager();
    const auto existing = addPreset ("Warm.rcp", 1000.0f);
    const auto before = contentOf (existing);

    manager->savePresetInternal (nullptr, {});
    dialogs->answer (folder.getChildFile ("Warm"));
    ASSERT_EQ (dialogs->questions.size(), 1u);
    // The question is moved out before the manager goes, so it can be answered whatever becomes of
    // the dialogs. Its callback then has to notice by itself that the manager is gone.
    auto question = std::move (dialogs->questions.front());
    manager.reset();

    question.second (true);
    EXPECT_EQ (contentOf (existing), before);
}

TEST_F (Presets, SavingOverAPresetReplacesItAndToldListenersExceptTheExcludedOne)
{
    // Counts every property change in the tree it is attached to, those of child nodes included.
    struct CountingListener : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++changes; }
        int changes = 0;
    };

    makeManager();
    const auto target = addPreset ("Warm.rcp", 1000.0f);
    CountingListener excluded, other;
    liveTree().addListener (&excluded);
    liveTree().addListener (&other);

    set (ParameterIds::lpKnob, 7000.0f);
    // Delivers the knob's own change now, so that the counts taken next cover just the save.
    flushParameters();
    const auto before = excluded.changes;
    other.changes = 0;

    // With a target given, no dialog is involved and the existing file is replaced without a
    // question.
    manager->savePresetInternal (&excluded, target);

    EXPECT_EQ (storedValue (treeOf (target), ParameterIds::lpKnob), 7000.0);
    EXPECT_EQ (excluded.changes, before);
    EXPECT_EQ (other.changes, 1) << "the name changed, the flag was already false";
    EXPECT_EQ (listing (folder), juce::StringArray ("Default.rcp", "Warm.rcp"));
    // The tree keeps plain pointers to its listeners, so both must be taken off before these
    // locals are destroyed.
    liveTree().removeListener (&excluded);
    liveTree().removeListener (&other);
}

TEST_F (Presets, AFailedOrCancelledSaveChangesNothing)
{
    makeManager();
    const auto existing = addPreset ("Warm.rcp", 1000.0f);
    const auto oldBytes = contentOf (existing);
    // A regular file where the "Plain/Warm.rcp" row needs a folder: the parent cannot be created,
    // so the write has to fail.
    writeFile (folder.getChildFile ("Plain"), juce::MemoryBlock ("x", 1));
    folder.getChildFile ("Folder.rcp").createDirectory();

    struct Row
    {
        const char* what;
        juce::String answer; // relative to the folder; empty: cancel
        bool failWriteHalfway;
        const char* toldWhy; // in the message the user is shown; nullptr: no message
    };

    const Row rows[] = {
        { "cancelled dialog", {}, false, nullptr },
        { "disk fails half-way through the write", "Warm.rcp", true, "could not be written" },
        { "target below a regular file", "Plain/Warm.rcp", false, "could not be written" },
        { "target is a folder", "Folder.rcp", false, "could not be written" },
        // With the extension added the file name has 256 bytes.
        { "name too long for a file", juce::String::repeatedString ("n", 252), false, "too long" },
        // A high surrogate's bytes: the state reader refuses the name, so the preset would
        // never load again.
        { "name with surrogate bytes", juce::String::fromUTF8 ("Bad\xed\xa0\x80Name.rcp"), false, "not valid text" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Messages of earlier rows would spoil the count of exactly one below.
        dialogs->failures.clear();
        set (ParameterIds::lpKnob, 9000.0f);
        liveTree().setProperty (currentPresetId, "Before", nullptr);
        liveTree().setProperty (modifiedId, true, nullptr);
        const auto filesBefore = listing (folder);

        PresetTestAccess::setByteWriter (*manager,
                                         [&] (juce::OutputStream& out, const juce::MemoryBlock& bytes)
                                         {
                                             if (! row.failWriteHalfway)
                                                 return AtomicFileWriter::writeAllBytes (out, bytes);

                                             // Acts like a disk that fills up: half of the bytes
                                             // reach the stream, then the writer reports failure.
                                             // The old Warm.rcp must still be whole afterwards, so
                                             // the new bytes may not go directly into it.
                                             out.write (bytes.getData(), bytes.getSize() / 2);
                                             return false;
                                         });

        std::optional<bool> result;
        manager->savePresetInternal (nullptr, {}, [&] (bool saved) { result = saved; });
        dialogs->answer (row.answer.isEmpty() ? juce::File() : folder.getChildFile (row.answer));

        // The value must be false and not missing: the callback is also called for a cancelled
        // dialog, and a caller waiting for it would otherwise never go on.
        EXPECT_EQ (result, std::optional<bool> (false));
        EXPECT_EQ (contentOf (existing), oldBytes);
        EXPECT_EQ (listing (folder), filesBefore) << "no temporary file may be left";
        EXPECT_EQ (liveTree()[currentPresetId].toString(), "Before");
        EXPECT_TRUE ((bool) liveTree()[modifiedId]);

        // A cancel gives no message. Each failure must give exactly one, with its reason in the
        // text.
        if (row.toldWhy == nullptr)
            EXPECT_TRUE (dialogs->failures.isEmpty());
        else
            EXPECT_TRUE (dialogs->failures.size() == 1 && dialogs->failures[0].contains (row.toldWhy))
                << dialogs->failures.joinIntoString ("|");
    }
}

TEST_F (Presets, EveryNameWhoseFileFitsTheLimitSavesAndLoads)
{
    makeManager();

    // File names of up to 255 bytes, the limit of the usual file systems, extension included.
    const juce::String names[] = {
        "A",
        juce::String::repeatedString ("n", 230),
        juce::String::repeatedString ("n", 251),
        juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 125) + "n",
        juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x8e\x9b"), 62) + "nnn",
    };

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.getNumBytesAsUTF8());
        const auto target = folder.getChildFile (name + ".rcp");
        set (ParameterIds::lpKnob, 7000.0f);

        std::optional<bool> result;
        manager->savePresetInternal (nullptr, target, [&] (bool saved) { result = saved; });

        EXPECT_EQ (result, std::optional<bool> (true));
        EXPECT_TRUE (dialogs->failures.isEmpty()) << dialogs->failures.joinIntoString ("|");
        // Reads the file back through the manager's own reader, which gives an empty block when it
        // refuses a file.
        EXPECT_FALSE (ProcessorPresetManager::readPresetFile (target).isEmpty());
        EXPECT_EQ (treeOf (target)[currentPresetId].toString(), name);
        // Removing each preset leaves Default.rcp alone in the folder, so the final listing shows
        // anything a save left behind.
        target.deleteFile();
    }

    EXPECT_EQ (listing (folder), juce::StringArray ("Default.rcp")) << "no temporary file may be left";
}

// An entry is removed when it is old and its name has the form of a dot, a name, a hexadecimal
// part and ".tmp". Staging folders lie beside the preset folder and temporary files inside it, so
// both places are searched.
TEST_F (Presets, WhatAKilledStartOrSaveLeftIsRemovedAtTheNextStart)
{
    const auto parent = folder.getParentDirectory();
    const auto hourAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    const auto stage = [] (const juce::File& file, bool isFolder, juce::Time when)
    {
        if (isFolder)
            writeFile (file.getChildFile ("Half.rcp"), juce::MemoryBlock ("x", 1));
        else
            writeFile (file, juce::MemoryBlock ("x", 1));

        // The time has to be set last, because creating Half.rcp gives its folder a new
        // modification time.
        file.setLastModificationTime (when);
    };

    struct Row
    {
        juce::File file;
        bool isFolder, old, removed;
    };

    // The kept entries each miss one condition or more: ".KT9W.77aa.tmp" is new, ".notes.tmp" has
    // no hexadecimal part, "Mine.old.tmp" does not start with a dot, and "not-hex" is no
    // hexadecimal number.
    const Row rows[] = {
        { parent.getChildFile (".KT9W.3fa9c02b1e7d4c55.tmp"), true, true, true },
        { folder.getChildFile (".Warm.rcp.9c1d.tmp"), false, true, true },
        // Another process may be staging right now.
        { parent.getChildFile (".KT9W.77aa.tmp"), true, false, false },
        // Names that are not ours.
        { parent.getChildFile (".notes.tmp"), false, true, false },
        { folder.getChildFile ("Mine.old.tmp"), false, true, false },
        { folder.getChildFile (".Mine.not-hex.tmp"), false, true, false },
    };

    for (const auto& row : rows)
        stage (row.file, row.isFolder, row.old ? hourAgo : juce::Time::getCurrentTime());

    makeManager();

    for (const auto& row : rows)
        EXPECT_EQ (row.file.exists(), ! row.removed) << row.file.getFullPathName();
}

TEST_F (Presets, ADialogAnsweredAfterTheManagerHasGoneDoesNothing)
{
    makeManager();
    manager->savePresetInternal (nullptr, {});
    // Takes the request with its callback out before the manager goes, as a desktop dialog can
    // stay open longer than the plugin.
    auto pending = std::move (dialogs->pending.front());
    manager.reset();

    pending.callback (folder.getChildFile ("Late.rcp"));
    EXPECT_FALSE (folder.getChildFile ("Late.rcp").exists());
}

TEST_F (Presets, TheBoxBringsThePlatformsDialogsUnlessOthersAreInstalled)
{
    // Built by hand and not with makeManager, which would install the recorded dialogs.
    manager = std::make_unique<ProcessorPresetManager> (*processor, processor->getParameterState(), folder, ".rcp");
    ASSERT_FALSE (manager->hasDialogs()) << "the core opens no windows of its own";

    std::optional<bool> result;
    manager->savePresetInternal (nullptr, {}, [&] (bool saved) { result = saved; });
    // The callback must have run before the call returns, since there is no dialog that could
    // bring a later answer.
    EXPECT_EQ (result, std::optional<bool> (false)) << "nothing to ask with: the save ends at once";

    box = std::make_unique<PresetBox> (*manager);
    EXPECT_NE (dynamic_cast<NativePresetDialogs*> (&manager->getDialogs()), nullptr);

    // The box refers to the manager, so it has to go before makeManager replaces that manager.
    box.reset();
    makeManager();
    box = std::make_unique<PresetBox> (*manager);
    EXPECT_EQ (&manager->getDialogs(), dialogs) << "installed dialogs stay";
}

TEST_F (Presets, NativeDialogsSaveWithAnOverwriteQuestionAndOpenOnlyFiles)
{
    using Browser = juce::FileBrowserComponent;
    // The overwrite warning covers the name exactly as it was chosen. That is why the manager asks
    // for itself only when adding the extension leads to another, existing file.
    EXPECT_EQ (PresetTestAccess::browserFlagsFor (PresetDialogRequest::Purpose::save),
               Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting);
    // Folders cannot be chosen in either mode, so an answer names a file.
    EXPECT_EQ (PresetTestAccess::browserFlagsFor (PresetDialogRequest::Purpose::open),
               Browser::openMode | Browser::canSelectFiles);
}
