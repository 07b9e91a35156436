/*
 * Checks which folders the preset manager and the editor derive from the environment, what a new
 * manager writes into the preset folder, and how presets move over from the legacy folder. The
 * path tests only compare results, while the others build real trees on disk and compare recursive
 * listings, so a stray temporary file or staging folder shows up as an extra entry. Creation has
 * to hold up against content that is already there, repeated starts and several writers at once.
 */
#include "PresetTestSupport.h"

// The preset and settings folders: where they are, what a first start puts in them, the legacy copy.

using namespace PresetTestSupport;

// XDG_DATA_HOME counts only when it holds an absolute path: "/srv/data" gives
// "/srv/data/Morvane/Presets/KT9W". Unset, empty and relative values fall back to .local/share in
// the home folder, and so does "~/data", because a tilde is expanded by a shell and not by the
// environment.
TEST_F (Presets, FoldersFollowTheUsersDataHomeAndDocuments)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    struct Row
    {
        const char* dataHome;
        juce::File expected;
    };

    const Row rows[] = {
        { "/srv/data", juce::File ("/srv/data/Morvane/Presets/KT9W") },
        { nullptr, home.getChildFile (".local/share/Morvane/Presets/KT9W") },
        { "", home.getChildFile (".local/share/Morvane/Presets/KT9W") },
        { "relative/data", home.getChildFile (".local/share/Morvane/Presets/KT9W") },
        { "~/data", home.getChildFile (".local/share/Morvane/Presets/KT9W") },
    };

    for (const auto& row : rows)
    {
        const ScopedEnvironment environment ("XDG_DATA_HOME", row.dataHome);
        EXPECT_EQ (ProcessorPresetManager::defaultPresetDirectory(), row.expected)
            << (row.dataHome ? row.dataHome : "(unset)");
    }

    EXPECT_EQ (ProcessorPresetManager::legacyPresetDirectory(), home.getChildFile ("Documents/Morvane/Presets/KT9W"));
    // This can hold only where the home folder has no Documents folder to begin with, so the test
    // relies on running with such a home.
    EXPECT_FALSE (home.getChildFile ("Documents").exists()) << "asking for a folder must not create it";
}

// The rule is that of the data home, with .config as the fallback, but the result is a single file
// directly below Morvane and not a folder.
TEST_F (Presets, TheWindowSettingsFollowTheUsersConfigHomeByTheSameRule)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const std::pair<const char*, juce::File> rows[] = {
        { "/srv/config", juce::File ("/srv/config/Morvane/KT9W.settings") },
        { nullptr, home.getChildFile (".config/Morvane/KT9W.settings") },
        { "", home.getChildFile (".config/Morvane/KT9W.settings") },
        { "relative/config", home.getChildFile (".config/Morvane/KT9W.settings") },
        { "~/config", home.getChildFile (".config/Morvane/KT9W.settings") },
    };

    for (const auto& [configHome, expected] : rows)
    {
        const ScopedEnvironment environment ("XDG_CONFIG_HOME", configHome);
        EXPECT_EQ (GuipluginAudioProcessorEditor::windowSettingsFile(), expected)
            << (configHome ? configHome : "(unset)");
    }
}

TEST_F (Presets, FirstStartCreatesTheFolderAndAnUnmodifiedDefault)
{
    // The state starts with another name, a raised flag and a changed knob. The first two must be
    // reset by the first start, while the knob's 5000 must survive into the file: the default
    // preset records the state as it stands.
    set (ParameterIds::lpKnob, 5000.0f);
    liveTree().setProperty (currentPresetId, "Old", nullptr);
    liveTree().setProperty (modifiedId, true, nullptr);

    makeManager();

    ASSERT_TRUE (folder.isDirectory());
    EXPECT_EQ (listing (folder), juce::StringArray ("Default.rcp")) << "no temporary file may be left";
    EXPECT_EQ (liveTree()[currentPresetId].toString(), "Default");
    EXPECT_FALSE ((bool) liveTree()[modifiedId]);

    // The file is the state blob: restoring it into a fresh instance gives the same state.
    const auto saved = treeOf (folder.getChildFile ("Default.rcp"));
    EXPECT_EQ (saved[currentPresetId].toString(), "Default");
    EXPECT_FALSE ((bool) saved[modifiedId]);
    EXPECT_EQ (storedValue (saved, ParameterIds::lpKnob), 5000.0);
    // A child added to the state tree or dropped from it changes this count.
    EXPECT_EQ (saved.getNumChildren(), 9);
}

TEST_F (Presets, AnExistingDefaultIsNeverReplaced)
{
    struct Row
    {
        const char* what;
        std::function<void (const juce::File&)> prepare;
        std::function<void (const juce::File&)> check;
    };

    // The length of 16 leaves out the terminating zero, so the comparison covers just the text.
    const juce::MemoryBlock custom ("not the defaults", 16);

    const Row rows[] = {
        { "a file of other content", [&] (const juce::File& f) { writeFile (f, custom); },
          [&] (const juce::File& f) { EXPECT_EQ (contentOf (f), custom); } },
        { "a folder of that name",
          [&] (const juce::File& f) { ASSERT_TRUE (f.getChildFile ("inside.txt").create().wasOk()); },
          [&] (const juce::File& f)
          {
              EXPECT_TRUE (f.isDirectory());
              EXPECT_TRUE (f.getChildFile ("inside.txt").existsAsFile());
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Clears what the previous row left, so that the prepared entry is there before the first
        // manager starts.
        folder.deleteRecursively();
        const auto defaultFile = folder.getChildFile ("Default.rcp");
        row.prepare (defaultFile);

        makeManager();
        makeManager(); // a second processor starting later

        row.check (defaultFile);
        // The listing goes into subfolders: the folder row counts "Default.rcp" and
        // "Default.rcp/inside.txt", which makes two, and the file row counts one. A leftover
        // temporary file would raise either number.
        EXPECT_EQ (listing (folder).size(), defaultFile.isDirectory() ? 2 : 1)
            << listing (folder).joinIntoString (", ");
    }
}

// Eight threads write different contents to the same missing file with Existing::keep. One of them
// must report success, the file must hold that thread's bytes in full, and the seven others must
// leave nothing behind.
TEST_F (Presets, WritersRacingToCreateAFileLeaveExactlyOneWholeCopy)
{
    ASSERT_TRUE (folder.createDirectory().wasOk());
    constexpr int writers = 8;

    for (int round = 0; round < 20; ++round)
    {
        const auto target = folder.getChildFile ("Default.rcp");
        target.deleteFile();

        std::vector<juce::MemoryBlock> contents;

        for (int i = 0; i < writers; ++i)
        {
            // Length and letter both differ per writer, from 20000 bytes of 'a' to 26979 bytes of
            // 'h', so a mixed or shortened file matches none of the blocks.
            juce::MemoryBlock block ((size_t) (20000 + i * 997));
            block.fillWith ((juce::uint8) ('a' + i));
            contents.push_back (block);
        }

        std::atomic<int> ready { 0 };
        // Holds int and not bool, because vector<bool> packs its elements into shared words and
        // threads writing neighbouring elements would race.
        std::vector<int> won (writers, 0);
        std::vector<std::thread> threads;

        // The index is captured by value, since the loop goes on changing it while the threads
        // run.
        for (int i = 0; i < writers; ++i)
            threads.emplace_back (
                [&, i]
                {
                    // A simple barrier: no thread writes before the last one has arrived, which
                    // makes the calls overlap as far as possible.
                    ++ready;
                    while (ready.load() < writers)
                        std::this_thread::yield();

                    won[(size_t) i] =
                        AtomicFileWriter::write (target, contents[(size_t) i], AtomicFileWriter::Existing::keep) ? 1
                                                                                                                 : 0;
                });

        // Joining comes before the results are read. It orders the threads' writes before the
        // reads below and keeps the captured locals alive long enough.
        for (auto& t : threads)
            t.join();

        int winners = 0, winner = -1;

        for (int i = 0; i < writers; ++i)
        {
            if (won[(size_t) i] != 0)
            {
                ++winners;
                winner = i;
            }
        }

        // This must stop the test on failure: without a winner the index stays -1 and the next
        // line would read outside the vector.
        ASSERT_EQ (winners, 1) << "round " << round;
        EXPECT_EQ (contentOf (target), contents[(size_t) winner]);
        EXPECT_EQ (listing (folder), juce::StringArray ("Default.rcp"));
    }
}

// The copy is all or nothing: it happens when the preset folder is missing, and an existing preset
// folder is left as it is, without merging. The legacy folder keeps its files either way.
TEST_F (Presets, LegacyPresetsAreCopiedOnceAndOnlyIntoAMissingFolder)
{
    const auto legacy = base.getChildFile ("Documents/Morvane/Presets/KT9W");
    const juce::MemoryBlock kick ("kick", 4), fresh ("fresh", 5);

    struct Row
    {
        const char* what;
        bool legacyExists;
        bool presetFolderExists;
        juce::StringArray expected; // empty: the preset folder must not exist
    };

    const Row rows[] = {
        { "first start after an update", true, false, juce::StringArray ("Drums", "Drums/Kick.rcp", "Warm.rcp") },
        { "already moved", true, true, juce::StringArray ("Fresh.rcp") },
        { "nothing to move", false, false, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Removes the legacy and preset folders of the previous row, so each row builds its own
        // starting point.
        base.deleteRecursively();

        if (row.legacyExists)
        {
            writeFile (legacy.getChildFile ("Warm.rcp"), kick);
            writeFile (legacy.getChildFile ("Drums/Kick.rcp"), kick);
        }

        if (row.presetFolderExists)
            writeFile (folder.getChildFile ("Fresh.rcp"), fresh);

        // The second call stands for the next start. In the first row it meets the folder the
        // first call made and must add nothing to it.
        ProcessorPresetManager::copyLegacyPresets (legacy, folder);
        ProcessorPresetManager::copyLegacyPresets (legacy, folder);

        if (row.expected.isEmpty())
        {
            EXPECT_FALSE (folder.exists());
        }
        else
        {
            EXPECT_EQ (listing (folder), row.expected);
        }

        // The parent's listing holds the preset folder itself plus its content: 3 + 1 = 4 entries
        // in the first row, 1 + 1 = 2 in the second and 0 in the third. A staging folder beside
        // the preset folder would break the sum.
        EXPECT_EQ (listing (folder.getParentDirectory()).size(), folder.exists() ? listing (folder).size() + 1 : 0)
            << "no staging folder may be left: " << listing (folder.getParentDirectory()).joinIntoString (", ");

        if (row.legacyExists)
        {
            EXPECT_EQ (contentOf (legacy.getChildFile ("Drums/Kick.rcp")), kick) << "the legacy folder stays";
        }
    }
}

// The link Sub/Up points at the legacy folder itself, so a copy that followed it would descend
// through Sub/Up/Sub/Up without end. The expected listing shows that the link is left out
// altogether.
TEST_F (Presets, LegacyCopyEndsAtALinkBackUpTheTree)
{
    const auto legacy = base.getChildFile ("Documents/KT9W");
    writeFile (legacy.getChildFile ("Sub/A.rcp"), juce::MemoryBlock ("a", 1));
    // The first argument is the folder pointed at, the second the link to create.
    fs::create_directory_symlink (legacy.getFullPathName().toStdString(),
                                  legacy.getChildFile ("Sub/Up").getFullPathName().toStdString());

    ProcessorPresetManager::copyLegacyPresets (legacy, folder);

    EXPECT_EQ (listing (folder), juce::StringArray ("Sub", "Sub/A.rcp"));
}
