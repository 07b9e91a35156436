/*
 * Drives a PresetBox over a temporary preset folder and checks what it shows against files,
 * parameters and the live state tree. The tree's current-preset and modified properties are the
 * shared state: the box builds its text from them, and loading, saving, deleting and host restores
 * change them. Loads from stepping finish only after pumpMessages, and parameter edits are flushed
 * before the tree is read. Save dialogs are replaced by an object that the test answers by hand.
 */
#include "PresetTestSupport.h"

// The preset box: its menu, its text, stepping, marking edits, deleting, following the host.

using namespace PresetTestSupport;

TEST_F (Presets, MenuListsSubFoldersFirstThenFilesInCaseInsensitiveOrder)
{
    struct Row
    {
        const char* what;
        std::vector<const char*> files;
        std::vector<const char*> folders;
        juce::StringArray items;
        juce::StringArray paths;
    };

    // Items are written as text#id. Ids run from 1 through the whole tree in display order, and
    // the list of paths has the same order, so id 2 belongs to the second path.
    const Row rows[] = {
        { "case-insensitive order, extension in any case",
          { "B.rcp", "a.rcp", "C.RCP", "notes.txt" },
          {},
          juce::StringArray ("a#1", "B#2", "C#3"),
          juce::StringArray ("a.rcp", "B.rcp", "C.RCP") },
        { "sub-folder before the files of its level",
          { "Drums/Kick.rcp", "Bass.rcp" },
          {},
          juce::StringArray ("Kick#1", "Bass#2"),
          juce::StringArray ("Drums/Kick.rcp", "Bass.rcp") },
        { "nested sub-folders depth first",
          { "Drums/Snares/Tight.rcp", "Drums/Kick.rcp", "Bass.rcp" },
          {},
          juce::StringArray ("Tight#1", "Kick#2", "Bass#3"),
          juce::StringArray ("Drums/Snares/Tight.rcp", "Drums/Kick.rcp", "Bass.rcp") },
        { "a folder with the extension is a preset",
          { "A.rcp" },
          { "Loops.rcp" },
          juce::StringArray ("A#1", "Loops#2"),
          juce::StringArray ("A.rcp", "Loops.rcp") },
        { "dots in names stay",
          { "Snare.Room.rcp" },
          { "Empty" },
          juce::StringArray ("Snare.Room#1"),
          juce::StringArray ("Snare.Room.rcp") },
        { "empty folder", {}, {}, {}, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        base.deleteRecursively();
        box.reset();
        // The box starts on an empty folder, so the items found below can come only from
        // refreshMenu.
        makeBox ({});

        for (const auto* f : row.files)
            addPreset (f, 1000.0f);

        for (const auto* f : row.folders)
            folder.getChildFile (f).createDirectory();

        box->refreshMenu();
        EXPECT_EQ (itemTexts(), row.items);
        EXPECT_EQ (presetFilePaths(), row.paths);
    }

    // Sub-menus carry the folder's name without extension.
    box.reset();
    base.deleteRecursively();
    makeBox ({ { "Drums.old/Kick.rcp", 1000.0f } });
    // The iterator does not descend into sub-menus, so the first item is the folder itself.
    juce::PopupMenu::MenuItemIterator it (*box->getRootMenu());
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, "Drums");
    EXPECT_NE (it.getItem().subMenu, nullptr);
}

TEST_F (Presets, MenuEndsAtALinkBackUpTheTree)
{
    // Sub/Up points back to the preset folder, so a scan that followed it would find Sub again
    // inside itself without end. A.rcp must be listed once.
    makeBox ({ { "Sub/A.rcp", 1000.0f } });
    fs::create_directory_symlink (folder.getFullPathName().toStdString(),
                                  folder.getChildFile ("Sub/Up").getFullPathName().toStdString());

    box->refreshMenu();

    EXPECT_EQ (itemTexts(), juce::StringArray ("A#1"));
}

TEST_F (Presets, ShownTextIsTheNameWithAStarWhenModified)
{
    makeBox ({ { "A.rcp", 1000.0f }, { "B.rcp", 2000.0f } });

    struct Row
    {
        const char* name;
        bool modified;
        juce::String text;
        int selectedIndex;
    };

    // A selected index needs an item with exactly the shown text. "B*" matches none and gives -1,
    // while a name outside the folder is still shown as text. A modified preset that is not in the
    // list shows the star alone.
    const Row rows[] = {
        { "B", false, "B", 1 },         { "B", true, "B*", -1 }, { "Elsewhere", false, "Elsewhere", -1 },
        { "Elsewhere", true, "*", -1 }, { "", false, "", -1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.name) + (row.modified ? " modified" : ""));
        liveTree().setProperty (currentPresetId, row.name, nullptr);
        liveTree().setProperty (modifiedId, row.modified, nullptr);
        box->refreshMenu();
        EXPECT_EQ (box->getText(), row.text);
        EXPECT_EQ (box->getSelectedItemIndex(), row.selectedIndex);
    }

    EXPECT_EQ (box->getTextWhenNothingSelected(), "No Preset Selected");
    EXPECT_EQ (box->getTextWhenNoChoicesAvailable(), "No Presets In Directory");
}

TEST_F (Presets, PreviousAndNextWrapAroundAndLoad)
{
    const std::map<juce::String, float> presets { { "A.rcp", 1000.0f }, { "B.rcp", 2000.0f }, { "C.rcp", 3000.0f } };

    struct Row
    {
        const char* start; // item name, "" for nothing, "B*" for modified B
        bool next;
        const char* expected;
    };

    // Next from C wraps to A and previous from A wraps to C. With nothing selected, stepping
    // enters the list at the near end: next gives A, previous gives C. "B*" matches no item and
    // therefore behaves like nothing selected, not like B.
    const Row rows[] = {
        { "B", true, "C" }, { "C", true, "A" }, { "A", false, "C" }, { "B", false, "A" },
        { "", true, "A" },  { "", false, "C" }, { "B*", true, "A" }, { "B*", false, "C" },
    };

    makeBox (presets);
    const std::map<juce::String, float> lowPassOf { { "A", 1000.0f }, { "B", 2000.0f }, { "C", 3000.0f } };

    for (const auto& row : rows)
    {
        const juce::String start (row.start);
        SCOPED_TRACE ((row.next ? "next from '" : "previous from '") + start + "'");
        // No preset holds 500, so this value shows whether a load has happened yet.
        set (ParameterIds::lpKnob, 500.0f);
        flushParameters();

        if (start.isEmpty())
            box->setSelectedId (0, juce::dontSendNotification);
        else
            box->setText (start, juce::dontSendNotification);

        if (row.next)
            box->selectNextPreset();
        else
            box->selectPreviousPreset();

        EXPECT_EQ (value (ParameterIds::lpKnob), 500.0f) << "the load happens asynchronously";
        pumpMessages();

        EXPECT_EQ (box->getText(), row.expected);
        EXPECT_EQ (value (ParameterIds::lpKnob), lowPassOf.at (row.expected));
        EXPECT_EQ (liveTree()[currentPresetId].toString(), row.expected);
        EXPECT_FALSE ((bool) liveTree()[modifiedId]) << "loading is not an edit";
    }

    EXPECT_EQ (dialogs->requestCount, 0);
}

TEST_F (Presets, SteppingThroughAnEmptyListSelectsNothing)
{
    makeBox ({});
    // The whole saved state is compared, so stepping through an empty list may not touch a
    // parameter, the preset name or the modified flag.
    const auto before = stateBytes();

    box->selectNextPreset();
    box->selectPreviousPreset();
    pumpMessages();

    EXPECT_EQ (box->getSelectedId(), 0);
    EXPECT_EQ (stateBytes(), before);
    EXPECT_EQ (dialogs->requestCount, 0);
}

// Follows the modified flag through a life without a box, a load, an edit, a reopened editor and a
// save. The flag lives in the state tree, not in the box, which is why it outlasts the box that
// set it.
TEST_F (Presets, EditsMarkThePresetModifiedOnlyWhileABoxExists)
{
    makeManager();
    addPreset ("A.rcp", 1000.0f);

    // No box: host automation does not mark anything.
    set (ParameterIds::driveKnob, 2.0f);
    flushParameters();
    EXPECT_FALSE ((bool) liveTree()[modifiedId]);

    box = std::make_unique<PresetBox> (*manager);
    selectByUser (1); // A, then Default
    ASSERT_EQ (box->getText(), "A");
    EXPECT_FALSE ((bool) liveTree()[modifiedId]) << "loading changes every parameter but is no edit";

    // The load must have finished before this edit; otherwise the flag could not be told apart
    // from one set by the load.
    set (ParameterIds::driveKnob, 3.0f);
    flushParameters();
    EXPECT_TRUE ((bool) liveTree()[modifiedId]);
    EXPECT_EQ (box->getText(), "A") << "the star appears only with the next menu build";

    // The new box is built before the assignment destroys the old one, so for a moment both exist
    // on the same manager. The new one reads the flag from the tree and shows the star at once.
    box = std::make_unique<PresetBox> (*manager); // the editor reopened
    EXPECT_EQ (box->getText(), "A*");

    box->savePreset();
    dialogs->answer (folder.getChildFile ("A.rcp"));
    EXPECT_EQ (box->getText(), "A");
    EXPECT_FALSE ((bool) liveTree()[modifiedId]);
    // The file must hold the edited 3.0, not what the preset contained before.
    EXPECT_NEAR (storedValue (treeOf (folder.getChildFile ("A.rcp")), ParameterIds::driveKnob), 3.0, 1.0e-4);
}

TEST_F (Presets, SavingFromTheBoxListsTheNewPresetAndCancelChangesNothing)
{
    makeBox ({ { "A.rcp", 1000.0f } });
    selectByUser (1);
    set (ParameterIds::lpKnob, 4000.0f);
    flushParameters();
    ASSERT_TRUE ((bool) liveTree()[modifiedId]);

    box->savePreset();
    // An empty file stands for a cancelled dialog. The edit is still unsaved, so name and flag
    // must stay as they were.
    dialogs->answer ({});
    EXPECT_EQ (listing (folder), juce::StringArray ("A.rcp"));
    EXPECT_EQ (liveTree()[currentPresetId].toString(), "A");
    EXPECT_TRUE ((bool) liveTree()[modifiedId]);

    box->savePreset();
    dialogs->answer (folder.getChildFile ("Warm Kit.rcp"));
    // A save rebuilds the menu and selects the new entry without a separate refreshMenu.
    EXPECT_EQ (itemTexts(), juce::StringArray ("A#1", "Warm Kit#2"));
    EXPECT_EQ (box->getText(), "Warm Kit");
    EXPECT_EQ (box->getSelectedItemIndex(), 1);
    EXPECT_FALSE ((bool) liveTree()[modifiedId]);

    // The editor closed while the dialog was open.
    box->savePreset();
    // The answer arrives when the box is gone, so the save has to finish without using it. The
    // file is still written.
    box.reset();
    dialogs->answer (folder.getChildFile ("Late.rcp"));
    EXPECT_TRUE (folder.getChildFile ("Late.rcp").existsAsFile());
}

TEST_F (Presets, DeleteRemovesOnlyASelectedExistingFile)
{
    // The prepare function brings the box into one starting situation through the fixture passed
    // to it; deletes tells whether the file may go.
    struct Row
    {
        const char* what;
        std::function<void (Presets&)> prepare;
        bool deletes;
    };

    // B has id 2. "B*" matches no item, so a modified preset cannot be deleted through its starred
    // text. The last row relies on a folder with the extension being listed as a preset: it can be
    // selected, but must not be deleted.
    const Row rows[] = {
        { "selected preset", [] (Presets& t) { t.selectByUser (2); }, true },
        { "nothing selected", [] (Presets& t) { t.box->setSelectedId (0, juce::dontSendNotification); }, false },
        { "modified preset shown with a star",
          [] (Presets& t)
          {
              t.selectByUser (2);
              t.box->setText ("B*", juce::dontSendNotification);
          },
          false },
        { "selected file already gone",
          [] (Presets& t)
          {
              t.selectByUser (2);
              t.folder.getChildFile ("B.rcp").deleteFile();
          },
          false },
        { "selected item is a folder",
          [] (Presets& t)
          {
              t.folder.getChildFile ("B.rcp").deleteFile();
              t.folder.getChildFile ("B.rcp").createDirectory();
              t.box->refreshMenu();
              t.box->setText ("B", juce::dontSendNotification);
          },
          false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        box.reset();
        base.deleteRecursively();
        makeBox ({ { "A.rcp", 1000.0f }, { "B.rcp", 2000.0f } });
        row.prepare (*this);
        // Each row starts with the same current name, so a cleared name can come only from the
        // deletion, and a refused deletion must leave "B" in place.
        liveTree().setProperty (currentPresetId, "B", nullptr);
        // These values are taken after the preparation, which may itself load a preset or remove a
        // file.
        const auto filesBefore = listing (folder);
        const auto parametersBefore = value (ParameterIds::lpKnob);
        const auto textBefore = box->getText();

        box->deleteSelectedPreset();

        if (row.deletes)
        {
            EXPECT_EQ (listing (folder), juce::StringArray ("A.rcp"));
            EXPECT_EQ (itemTexts(), juce::StringArray ("A#1"));
            EXPECT_EQ (liveTree()[currentPresetId].toString(), "");
            EXPECT_EQ (box->getText(), "");
            EXPECT_EQ (box->getSelectedId(), 0);
        }
        else
        {
            EXPECT_EQ (listing (folder), filesBefore);
            EXPECT_EQ (liveTree()[currentPresetId].toString(), "B");
            EXPECT_EQ (box->getText(), textBefore);
        }

        // Deleting a preset leaves the sound alone: the parameters keep the values they had,
        // whether or not the file went.
        EXPECT_EQ (value (ParameterIds::lpKnob), parametersBefore);
        EXPECT_EQ (dialogs->requestCount, 0);
    }
}

// Restores a session twice, first on this thread to B and then on another thread to A. The box
// starts on A, so each round changes the name and a box that missed the restore would show the old
// one.
TEST_F (Presets, TheBoxFollowsAHostRestoreOnAnyThread)
{
    makeBox ({ { "A.rcp", 1000.0f }, { "B.rcp", 2000.0f } });
    selectByUser (1);

    for (const bool fromAnotherThread : { false, true })
    {
        SCOPED_TRACE (fromAnotherThread ? "restored on a host thread" : "restored on the message thread");
        // A session the host saved from another instance: values as the parameters hold them.
        GuipluginAudioProcessor saved;
        const auto setIn = [&saved] (const char* id, float newValue)
        {
            auto* p = saved.getParameterState().getParameter (id);
            // The parameter takes a normalised value, so the real value, such as 2000 for the
            // low-pass, is converted first.
            p->setValueNotifyingHost (p->convertTo0to1 (newValue));
        };
        setIn (ParameterIds::lpKnob, fromAnotherThread ? 1000.0f : 2000.0f);
        setIn (ParameterIds::hpKnob, fromAnotherThread ? 180.2f : 250.5f);
        setIn (ParameterIds::driveKnob, fromAnotherThread ? 2.3456f : 0.789f);
        saved.getParameterState().state.setProperty (currentPresetId, fromAnotherThread ? "A" : "B", nullptr);
        saved.getParameterState().state.setProperty (modifiedId, false, nullptr);
        // The copy is taken before the value is replaced below. Changing the copy leaves the
        // parameters of the saved instance out of it, so the off-grid number reaches the session
        // bytes as written.
        auto savedTree = saved.getParameterState().copyState();
        // Written by an older version with a finer grid: the restore writes the snapped value back.
        savedTree.getChildWithProperty ("id", ParameterIds::outtrimKnob)
            .setProperty ("value", fromAnotherThread ? 1.234 : -2.345, nullptr);
        const auto session = bytesOf (savedTree);

        auto restore = [&] { processor->setStateInformation (session.getData(), (int) session.getSize()); };

        if (fromAnotherThread)
            std::thread (restore).join();
        else
            restore();

        pumpMessages();
        const juce::String expected (fromAnotherThread ? "A" : "B");
        EXPECT_EQ (box->getText(), expected);
        // The parameter changes of the restore, the written-back snapped value included, must not
        // count as an edit by the user.
        EXPECT_FALSE ((bool) liveTree()[modifiedId]);

        // The box's values write to the live tree, not the replaced one.
        set (ParameterIds::hpKnob, fromAnotherThread ? 100.0f : 200.0f);
        flushParameters();
        // The star appears only when the menu is rebuilt, so the refresh is needed to see that the
        // edit reached the tree now in use.
        box->refreshMenu();
        EXPECT_EQ (box->getText(), expected + "*");
    }

    // The box still shows "A*" from the last round, which selects no item; the plain name selects
    // A so that it can be deleted.
    box->setText ("A", juce::dontSendNotification);
    box->deleteSelectedPreset();
    // The deletion must clear the name and the flag in the tree that came with the last restore.
    EXPECT_EQ (liveTree()[currentPresetId].toString(), "");
    EXPECT_FALSE ((bool) liveTree()[modifiedId]);
}
