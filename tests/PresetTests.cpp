/*
 * Runs the preset manager, its combo box and the processor against real preset files in a scratch
 * folder below the test program's home, with only the dialogs replaced. The Presets fixture owns
 * processor, manager and box, which depend on each other in that order. A typical test writes
 * files through addPreset, acts on the box or the manager, answers a queued dialog through
 * FakeDialogs, and then compares the folder listing, the bytes on disk and the live state tree.
 * Parameter edits reach the tree only after a flush, and posted loads run only when pumpMessages
 * delivers them, so those steps must come before the checks that rely on them.
 */
#include <gtest/gtest.h>

#include "ProcessorTestSupport.h"
#include "editor/NativePresetDialogs.h"
#include "editor/PluginEditor.h"
#include "editor/PresetBox.h"
#include "plugin/PluginProcessor.h"
#include "product/ParameterIds.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

// The framework's own message pump step, used here to deliver posted messages without a modal
// loop (those are switched off in this build).
namespace juce
{
// Passing true makes the call return false as soon as the queue is empty instead of waiting for a
// message.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);

// Readable failure messages.
inline void PrintTo (const File& file, std::ostream* out)
{
    *out << file.getFullPathName();
}
// GoogleTest finds both printers by argument-dependent lookup, so they must stay in the namespace
// of the types they print. The quotes make an empty text or a trailing space visible in a failure
// message.
inline void PrintTo (const String& text, std::ostream* out)
{
    *out << '"' << text << '"';
}
} // namespace juce

/** What only the tests reach: the manager's writer of the files' bytes, and the flags the
    platform's dialogs are opened with. */
struct PresetTestAccess
{
    // The replacement belongs to the one manager passed in, so a test that builds another manager
    // has to install it again. A writer reports a failed write by returning false.
    static void setByteWriter (ProcessorPresetManager& manager, AtomicFileWriter::ByteWriter writer)
    {
        manager.writeBytes = std::move (writer);
    }

    static int browserFlagsFor (PresetDialogRequest::Purpose purpose)
    {
        return NativePresetDialogs::browserFlagsFor (purpose);
    }
};

namespace
{
namespace fs = std::filesystem;

const juce::Identifier currentPresetId (StateIds::currentPreset);
const juce::Identifier modifiedId (StateIds::presetModified);

// Stops at the first empty queue. The limit of 1000 steps keeps a handler that posts itself again
// from hanging the test.
void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// Uses ValueTree's binary format, the one treeOf reads, so a tree can be changed in memory and
// written back as a preset file.
juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    return block;
}

// A file that cannot be read gives an empty block and no error, so a comparison means something
// only against content known not to be empty.
juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Unreadable data gives an invalid tree, whose properties read as empty text, 0 or false. A check
// that the modified flag is false would therefore pass on a lost file; the tests also check the
// name or a value.
juce::ValueTree treeOf (const juce::File& file)
{
    const auto block = contentOf (file);
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}

// A parameter that is not in the tree reads as 0.0, so expected values should be other than zero.
double storedValue (const juce::ValueTree& tree, const char* id)
{
    return tree.getChildWithProperty ("id", id).getProperty ("value");
}

void writeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // Lets rows name files such as "Drums/Kick.rcp" without creating the folder first.
    file.getParentDirectory().createDirectory();
    // A fatal assertion leaves only this helper; the calling test records the failure but carries
    // on. It also requires the helper to return void.
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << file.getFullPathName();
}

/** Every file and folder below a folder, relative paths, sorted. */
juce::StringArray listing (const juce::File& folder)
{
    // Folders count as entries of their own: a folder holding only Drums/Kick.rcp gives "Drums"
    // and "Drums/Kick.rcp". Hidden files are included, so a leftover temporary file shows up. A
    // folder that does not exist gives an empty list, and links are not followed, so a link to a
    // parent cannot make the walk endless.
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
        names.add (entry.getFile().getRelativePathFrom (folder));

    // The argument is ignoreCase, so capitals sort before small letters, and expected lists have
    // to be written in that order.
    names.sort (false);
    return names;
}

/** Dialogs that answer when the test says so. */
class FakeDialogs : public PresetDialogs
{
public:
    // The request is kept beside its callback so that a test can check what was asked before it
    // answers.
    struct Pending
    {
        PresetDialogRequest request;
        ResultCallback callback;
    };

    void chooseFile (const PresetDialogRequest& request, ResultCallback onResult) override
    {
        // Only queues the request and returns, as an asynchronous dialog would. Nothing is chosen
        // until answer() runs.
        pending.push_back ({ request, std::move (onResult) });
        ++requestCount;
    }

    // Replace questions have their own queue and do not raise requestCount. One typically appears
    // while answer() is running, when the chosen name leads to an existing file.
    void confirmReplace (const juce::File& existingFile, ConfirmCallback onAnswer) override
    {
        questions.push_back ({ existingFile, std::move (onAnswer) });
    }

    /** Answers the oldest open dialog; the empty file cancels it. */
    void answer (const juce::File& chosen)
    {
        ASSERT_FALSE (pending.empty());
        // Taken out of the queue before the callback runs, because the callback may open a further
        // dialog or question and change the queues.
        auto next = std::move (pending.front());
        pending.pop_front();
        next.callback (chosen);
    }

    /** Answers the oldest replace question. */
    void confirm (bool replace)
    {
        ASSERT_FALSE (questions.empty());
        auto next = std::move (questions.front());
        questions.pop_front();
        next.second (replace);
    }

    std::deque<Pending> pending;
    // The first part is the file that would be replaced, the second the callback waiting for yes
    // or no.
    std::deque<std::pair<juce::File, ConfirmCallback>> questions;
    // Counts every chooseFile call and is not lowered by an answer, so 0 proves that no file
    // dialog was opened at all.
    int requestCount = 0;
};

/** A processor and a preset manager on a preset folder of the test's own. */
class Presets : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The test main gives every test program a home inside the build tree.
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        // A fatal failure in SetUp skips the test body, while TearDown still runs. base is still
        // empty at that point, so no folder in a real home gets deleted.
        ASSERT_TRUE (home.getFullPathName().contains ("home-")) << "not running in a sandbox home";

        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after the test, with a number added if an aborted earlier run left a folder of
        // that name. Slashes, which occur in the names of parameterised tests, would otherwise
        // create sub-folders.
        base = home.getChildFile ("preset-tests")
                   .getNonexistentChildFile (juce::String (info->name()).replaceCharacter ('/', '_'), {}, false);
        // Only a path so far. Tests of a first start depend on the folder not existing yet, and
        // tests that look for leftovers depend on its parent belonging to this test alone.
        folder = base.getChildFile ("Presets/KT9W");
        processor = std::make_unique<GuipluginAudioProcessor>();
    }

    void TearDown() override
    {
        // The box uses the manager and the manager uses the processor, so they go in that order,
        // and the files are deleted once nothing works on them any more.
        box.reset();
        manager.reset();
        processor.reset();
        base.deleteRecursively();
    }

    void makeManager()
    {
        manager = std::make_unique<ProcessorPresetManager> (*processor, processor->getParameterState(), folder, ".rcp");
        auto fake = std::make_unique<FakeDialogs>();
        // The raw pointer is taken before ownership moves to the manager. It dangles once that
        // manager is destroyed, so a test that resets the manager must first move the pending
        // callback out.
        dialogs = fake.get();
        manager->setDialogs (std::move (fake));
    }

    /** A manager and a box on a folder holding exactly the given presets (no Default). */
    void makeBox (const std::map<juce::String, float>& presets)
    {
        // The manager writes Default.rcp when it starts, which would add an item to every expected
        // menu. Deleting the file leaves the live tree still naming Default as the current preset.
        makeManager();
        folder.getChildFile ("Default.rcp").deleteFile();

        for (const auto& [path, lowPass] : presets)
            addPreset (path, lowPass);

        // Built last, so that its first menu already lists the presets. Files added later need a
        // refreshMenu().
        box = std::make_unique<PresetBox> (*manager);
    }

    // Returns the state member itself, so each call sees the tree a restore has put there. A
    // ValueTree copied earlier would go on pointing at the old one.
    juce::ValueTree& liveTree() { return processor->getParameterState().state; }

    // Reads the parameter's current value in its own units. It changes at once with the parameter,
    // before the tree is updated.
    float value (const char* id) { return processor->getParameterState().getRawParameterValue (id)->load(); }

    // The host interface takes values from 0 to 1, so a frequency such as 5000 is converted first.
    // The tree still holds the old value afterwards; call flushParameters() before checking
    // anything that follows the tree, such as the modified flag.
    void set (const char* id, float newValue)
    {
        auto* p = processor->getParameterState().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (newValue));
    }

    /** Writes pending parameter values into the tree, as the framework's timer would. */
    void flushParameters() { processor->getParameterState().copyState(); }

    // The blob a host would store, with the preset name and the modified flag in it. Comparing two
    // of them shows in one step that nothing at all has changed.
    juce::MemoryBlock stateBytes()
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }

    /** The bytes of a preset as saved by the plug-in: the current state with another low-pass
        frequency and the file's name. */
    juce::MemoryBlock presetBytes (const juce::String& name, float lowPass)
    {
        // copyState() returns a deep copy, so the edits below leave the live tree alone.
        auto tree = processor->getParameterState().copyState();
        // The child returned here shares its data with the tree, so setting a property on the
        // temporary changes the tree that is written out.
        tree.getChildWithProperty ("id", ParameterIds::lpKnob).setProperty ("value", lowPass, nullptr);
        // Off the parameter's grid: applying it rewrites the value in the tree, as loading a
        // preset saved by an older version would.
        tree.getChildWithProperty ("id", ParameterIds::hpKnob).setProperty ("value", 123.456, nullptr);
        tree.setProperty (currentPresetId, name, nullptr);
        tree.setProperty (modifiedId, false, nullptr);
        return bytesOf (tree);
    }

    juce::File addPreset (const juce::String& relativePath, float lowPass)
    {
        const auto file = folder.getChildFile (relativePath);
        // Only the last extension is dropped and the folder is left out: "Drums/Kick.rcp" stores
        // the name "Kick", "Snare.Room.rcp" stores "Snare.Room".
        writeFile (file, presetBytes (file.getFileNameWithoutExtension(), lowPass));
        return file;
    }

    juce::StringArray itemTexts()
    {
        juce::StringArray texts;

        // The box counts the items inside sub-menus too, but not the sub-menus themselves. Joining
        // text and ID, as in "Kick#1", checks order and numbering together.
        for (int i = 0; i < box->getNumItems(); ++i)
            texts.add (box->getItemText (i) + "#" + juce::String (box->getItemId (i)));

        return texts;
    }

    // The paths run parallel to the menu items: the file at index 0 belongs to the item with ID 1.
    juce::StringArray presetFilePaths()
    {
        juce::StringArray paths;

        for (const auto& file : box->getPresetFiles())
            paths.add (file.getRelativePathFrom (folder));

        return paths;
    }

    // The synchronous notification runs the box's change handler before returning, so the preset
    // is loaded when this call ends.
    void selectByUser (int itemId) { box->setSelectedId (itemId, juce::sendNotificationSync); }

    juce::File base, folder;
    // Declared in order of dependency, since members are destroyed in reverse: box, manager, then
    // processor.
    std::unique_ptr<GuipluginAudioProcessor> processor;
    std::unique_ptr<ProcessorPresetManager> manager;
    std::unique_ptr<PresetBox> box;
    // Not owned; valid only while the manager from the latest makeManager() lives.
    FakeDialogs* dialogs = nullptr;
};

/** Sets an environment variable for one scope, restoring the old value afterwards. */
class ScopedEnvironment
{
public:
    // A null value removes the variable, which is a different case from setting it to empty text.
    // The environment belongs to the whole process, so no other thread should be reading it while
    // this changes.
    ScopedEnvironment (const char* nameToSet, const char* newValue) : name (nameToSet)
    {
        if (const auto* old = std::getenv (name))
        {
            // Copied into a string because setenv may invalidate the pointer that getenv returned.
            previous = old;
            hadValue = true;
        }

        if (newValue != nullptr)
            setenv (name, newValue, 1);
        else
            unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        if (hadValue)
            setenv (name, previous.c_str(), 1);
        else
            unsetenv (name);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char* name;
    std::string previous;
    // An empty previous string could mean unset or set to nothing. This flag tells the two apart
    // when the old state is put back.
    bool hadValue = false;
};
} // namespace

//==============================================================================
TEST_F (Presets, FoldersFollowTheUsersDataHomeAndDocuments)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    struct Row
    {
        const char* dataHome;
        juce::File expected;
    };

    // Only an absolute path counts as a data home. Unset, empty and relative values fall back to
    // .local/share in the home folder, and so does "~/data", since the tilde is expanded by a
    // shell and not here.
    const Row rows[] = {
        { "/srv/data", juce::File ("/srv/data/Morvane/Presets/KT9W") },
        { nullptr, home.getChildFile (".local/share/Morvane/Presets/KT9W") },
        { "", home.getChildFile (".local/share/Morvane/Presets/KT9W") },
        { "relative/data", home.getChildFile (".local/share/Morvane/Presets/KT9W") },
        { "~/data", home.getChildFile (".local/share/Morvane/Presets/KT9W") },
    };

    for (const auto& row : rows)
    {
        // Lives for one round of the loop, so each row starts from the program's original
        // environment.
        const ScopedEnvironment environment ("XDG_DATA_HOME", row.dataHome);
        EXPECT_EQ (ProcessorPresetManager::defaultPresetDirectory(), row.expected)
            << (row.dataHome ? row.dataHome : "(unset)");
    }

    EXPECT_EQ (ProcessorPresetManager::legacyPresetDirectory(), home.getChildFile ("Documents/Morvane/Presets/KT9W"));
    EXPECT_FALSE (home.getChildFile ("Documents").exists()) << "asking for a folder must not create it";
}

TEST_F (Presets, TheWindowSettingsFollowTheUsersConfigHomeByTheSameRule)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // The same five cases as for the data home, but with .config as the fallback and a file rather
    // than a folder as the result.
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
    // Changed before the manager exists, to show that Default is made from the current state and
    // not from built-in values: 5000 ends up in the file, while the name "Old" and the raised flag
    // are overwritten.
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
    // One child for each parameter. Adding or removing a parameter changes this number and the 9
    // in the factory preset test.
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

    // Deliberately no preset at all: even content that could not be loaded has to stay untouched.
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
        // The preset folder goes too, so each row's preparation alone decides what the manager
        // finds.
        folder.deleteRecursively();
        const auto defaultFile = folder.getChildFile ("Default.rcp");
        row.prepare (defaultFile);

        makeManager();
        makeManager(); // a second processor starting later

        row.check (defaultFile);
        // A folder named Default.rcp lists as itself plus inside.txt, which makes 2; a plain file
        // makes 1. Any leftover temporary file would raise the number.
        EXPECT_EQ (listing (folder).size(), defaultFile.isDirectory() ? 2 : 1)
            << listing (folder).joinIntoString (", ");
    }
}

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
            // Every writer has its own length and fill byte, from 20000 times 'a' up to 26979
            // times 'h', so a mixed or shortened file matches none of them.
            juce::MemoryBlock block ((size_t) (20000 + i * 997));
            block.fillWith ((juce::uint8) ('a' + i));
            contents.push_back (block);
        }

        std::atomic<int> ready { 0 };
        // Each thread writes only its own element. A vector<bool> would pack the results into
        // shared bytes and make those writes a data race.
        std::vector<int> won (writers, 0);
        std::vector<std::thread> threads;

        for (int i = 0; i < writers; ++i)
            threads.emplace_back (
                [&, i]
                {
                    // Every thread waits here until all eight are running, so that the writes
                    // overlap as much as possible instead of following the order in which the
                    // threads started.
                    ++ready;
                    while (ready.load() < writers)
                        std::this_thread::yield();

                    // With Existing::keep a write succeeds only if it is the one that creates the
                    // file; a writer that finds it there reports false.
                    won[(size_t) i] =
                        AtomicFileWriter::write (target, contents[(size_t) i], AtomicFileWriter::Existing::keep) ? 1
                                                                                                                 : 0;
                });

        // The results may be read only after every thread has ended.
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

        // Fatal on purpose: with no winner the index would still be -1 in the next line.
        ASSERT_EQ (winners, 1) << "round " << round;
        EXPECT_EQ (contentOf (target), contents[(size_t) winner]);
        EXPECT_EQ (listing (folder), juce::StringArray ("Default.rcp"));
    }
}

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

    // The preset folder's existence alone decides. The first row copies the whole tree, the second
    // keeps Fresh.rcp and takes nothing from the legacy folder, and the third must not even create
    // an empty folder.
    const Row rows[] = {
        { "first start after an update", true, false, juce::StringArray ("Drums", "Drums/Kick.rcp", "Warm.rcp") },
        { "already moved", true, true, juce::StringArray ("Fresh.rcp") },
        { "nothing to move", false, false, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        base.deleteRecursively();

        if (row.legacyExists)
        {
            writeFile (legacy.getChildFile ("Warm.rcp"), kick);
            writeFile (legacy.getChildFile ("Drums/Kick.rcp"), kick);
        }

        if (row.presetFolderExists)
            writeFile (folder.getChildFile ("Fresh.rcp"), fresh);

        ProcessorPresetManager::copyLegacyPresets (legacy, folder);
        // The second call stands for the next start and has to leave the result of the first as it
        // is.
        ProcessorPresetManager::copyLegacyPresets (legacy, folder);

        if (row.expected.isEmpty())
        {
            EXPECT_FALSE (folder.exists());
        }
        else
        {
            EXPECT_EQ (listing (folder), row.expected);
        }

        // The parent lists the preset folder itself plus its contents: 3 + 1 entries in the first
        // row, 1 + 1 in the second, and 0 in the third, where the parent does not exist either. A
        // staging folder beside the preset folder would add to that.
        EXPECT_EQ (listing (folder.getParentDirectory()).size(), folder.exists() ? listing (folder).size() + 1 : 0)
            << "no staging folder may be left: " << listing (folder.getParentDirectory()).joinIntoString (", ");

        if (row.legacyExists)
        {
            EXPECT_EQ (contentOf (legacy.getChildFile ("Drums/Kick.rcp")), kick) << "the legacy folder stays";
        }
    }
}

TEST_F (Presets, LegacyCopyEndsAtALinkBackUpTheTree)
{
    const auto legacy = base.getChildFile ("Documents/KT9W");
    writeFile (legacy.getChildFile ("Sub/A.rcp"), juce::MemoryBlock ("a", 1));
    // Sub/Up points to the folder that contains Sub, so a copy that followed links would descend
    // through Sub/Up/Sub/Up without end.
    fs::create_directory_symlink (legacy.getFullPathName().toStdString(),
                                  legacy.getChildFile ("Sub/Up").getFullPathName().toStdString());

    ProcessorPresetManager::copyLegacyPresets (legacy, folder);

    // The link itself is left out of the copy as well.
    EXPECT_EQ (listing (folder), juce::StringArray ("Sub", "Sub/A.rcp"));
}

//==============================================================================
TEST_F (Presets, SaveDialogProposesTheFirstFreeNewPresetName)
{
    makeManager();

    // Each round saves under the proposed name, so the next round finds it taken. Numbering starts
    // at 2, with no space before the bracket.
    for (const auto* expected : { "New Preset.rcp", "New Preset(2).rcp", "New Preset(3).rcp" })
    {
        // An empty target file means that the dialog has to ask for one; the null listener means
        // that nobody is excluded from the change messages.
        manager->savePresetInternal (nullptr, {});
        ASSERT_EQ (dialogs->pending.size(), 1u);
        // A copy, because answering removes the entry from the queue.
        const auto request = dialogs->pending.front().request;

        EXPECT_EQ (request.title, "Choose output file location...");
        EXPECT_EQ (request.initialFileOrDirectory, folder.getChildFile (expected));
        EXPECT_EQ (request.filePatterns, "*.rcp");
        EXPECT_EQ (request.purpose, PresetDialogRequest::Purpose::save);

        dialogs->answer (request.initialFileOrDirectory);
        EXPECT_TRUE (folder.getChildFile (expected).existsAsFile());
    }
}

TEST_F (Presets, SavingWritesTheStateUnderTheFilesNameAndClearsTheFlag)
{
    makeManager();

    // A space, a second dot and a sub-folder are the cases where a name derived from the path
    // could go wrong.
    for (const auto* fileName : { "Warm Kit.rcp", "Snare.Room.rcp", "Drums/Kick.rcp" })
    {
        SCOPED_TRACE (fileName);
        set (ParameterIds::hpKnob, 300.0f);
        liveTree().setProperty (modifiedId, true, nullptr);
        const auto target = folder.getChildFile (fileName);
        target.getParentDirectory().createDirectory();

        // Starts without a value, so "not called yet" can be told apart from "called with false".
        std::optional<bool> result;
        manager->savePresetInternal (nullptr, {}, [&] (bool saved) { result = saved; });
        EXPECT_FALSE (result.has_value()) << "the dialog has not answered yet";
        dialogs->answer (target);

        ASSERT_EQ (result, std::optional<bool> (true));
        const auto saved = treeOf (target);
        // The expected name has neither folder nor last extension: Drums/Kick.rcp becomes "Kick".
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

    // The extension is added unless the name already ends in it, in upper or lower case. The dot
    // in "Snare.Room" does not count as one, and "warm.txt" becomes "warm.txt.rcp". Typing "Warm"
    // leads to the existing Warm.rcp, a name the dialog never saw, so the manager has to ask about
    // replacing it.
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
        folder.deleteRecursively();
        const auto existing = addPreset ("Warm.rcp", 1000.0f);
        const auto before = contentOf (existing);
        // Differs from the 1000 in the existing file, so the stored value shows which state a file
        // holds.
        set (ParameterIds::lpKnob, 6000.0f);
        liveTree().setProperty (currentPresetId, "Before", nullptr);

        box->savePreset();
        dialogs->answer (folder.getChildFile (row.typed));

        // Fatal, since the block below reads the front of this queue.
        ASSERT_EQ (dialogs->questions.size(), row.replaceAnswer.has_value() ? 1u : 0u);

        if (row.replaceAnswer.has_value())
        {
            EXPECT_EQ (dialogs->questions.front().first, existing);
            EXPECT_EQ (contentOf (existing), before) << "nothing is replaced before the answer";
            dialogs->confirm (*row.replaceAnswer);
        }

        const juce::String saved (row.saved);
        // A file under exactly the typed name is allowed only where that is also the saved name,
        // as with "Loud.RCP". For "Warm" it would mean that a file without the extension was
        // written.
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
        // An index of 0 or more proves that the text belongs to a listed item and was not merely
        // written into the box.
        EXPECT_GE (box->getSelectedItemIndex(), 0);
    }
}

TEST_F (Presets, AReplaceQuestionAnsweredAfterTheManagerHasGoneDoesNothing)
{
    makeManager();
    const auto existing = addPreset ("Warm.rcp", 1000.0f);
    const auto before = contentOf (existing);

    manager->savePresetInternal (nullptr, {});
    // Typed without the extension, so the save stops at the replace question for Warm.rcp.
    dialogs->answer (folder.getChildFile ("Warm"));
    ASSERT_EQ (dialogs->questions.size(), 1u);
    // Moved out first, because destroying the manager also destroys the fake dialogs and their
    // queue. The callback then has to notice by itself that its manager is gone, even when the
    // answer is yes.
    auto question = std::move (dialogs->questions.front());
    manager.reset();

    question.second (true);
    EXPECT_EQ (contentOf (existing), before);
}

TEST_F (Presets, SavingOverAPresetReplacesItAndToldListenersExceptTheExcludedOne)
{
    // A listener on the root also hears property changes of the child trees, so written parameter
    // values count too, not only the name and the flag.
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
    // Writes the new low-pass value into the tree now. Left pending, it would be written during
    // the save and counted as one of its changes.
    flushParameters();
    const auto before = excluded.changes;
    other.changes = 0;

    // With a target given, the save goes ahead without opening a dialog.
    manager->savePresetInternal (&excluded, target);

    EXPECT_EQ (storedValue (treeOf (target), ParameterIds::lpKnob), 7000.0);
    EXPECT_EQ (excluded.changes, before);
    EXPECT_EQ (other.changes, 1) << "the name changed, the flag was already false";
    EXPECT_EQ (listing (folder), juce::StringArray ("Default.rcp", "Warm.rcp"));
    // The listeners are local objects and the tree outlives them, so both must be taken off before
    // the test returns.
    liveTree().removeListener (&excluded);
    liveTree().removeListener (&other);
}

TEST_F (Presets, AFailedOrCancelledSaveChangesNothing)
{
    makeManager();
    const auto existing = addPreset ("Warm.rcp", 1000.0f);
    const auto oldBytes = contentOf (existing);
    // An ordinary file where a row's path needs a folder, so nothing can be created below it.
    writeFile (folder.getChildFile ("Plain"), juce::MemoryBlock ("x", 1));
    folder.getChildFile ("Folder.rcp").createDirectory();

    struct Row
    {
        const char* what;
        juce::String answer; // relative to the folder; empty: cancel
        bool failWriteHalfway;
    };

    const Row rows[] = {
        { "cancelled dialog", {}, false },
        { "disk fails half-way through the write", "Warm.rcp", true },
        { "target below a regular file", "Plain/Warm.rcp", false },
        { "target is a folder", "Folder.rcp", false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        set (ParameterIds::lpKnob, 9000.0f);
        liveTree().setProperty (currentPresetId, "Before", nullptr);
        liveTree().setProperty (modifiedId, true, nullptr);
        // Taken anew for each row, so that a leftover is reported in the row that caused it.
        const auto filesBefore = listing (folder);

        // Installed again for each row because the lambda refers to the loop's current row. Rows
        // that do not fail here pass on to the normal writer and fail, if at all, because of their
        // target.
        PresetTestAccess::setByteWriter (*manager,
                                         [&] (juce::OutputStream& out, const juce::MemoryBlock& bytes)
                                         {
                                             if (! row.failWriteHalfway)
                                                 return AtomicFileWriter::writeAllBytes (out, bytes);

                                             // Half of the bytes really reach the stream before
                                             // the failure is reported. The old preset can only
                                             // survive this if the write does not go straight into
                                             // it.
                                             out.write (bytes.getData(), bytes.getSize() / 2);
                                             return false;
                                         });

        std::optional<bool> result;
        manager->savePresetInternal (nullptr, {}, [&] (bool saved) { result = saved; });
        dialogs->answer (row.answer.isEmpty() ? juce::File() : folder.getChildFile (row.answer));

        EXPECT_EQ (result, std::optional<bool> (false));
        EXPECT_EQ (contentOf (existing), oldBytes);
        EXPECT_EQ (listing (folder), filesBefore) << "no temporary file may be left";
        EXPECT_EQ (liveTree()[currentPresetId].toString(), "Before");
        EXPECT_TRUE ((bool) liveTree()[modifiedId]);
    }
}

TEST_F (Presets, ADialogAnsweredAfterTheManagerHasGoneDoesNothing)
{
    makeManager();
    manager->savePresetInternal (nullptr, {});
    // Taken out before the reset for the same reason as the replace question above: the queue dies
    // with the manager.
    auto pending = std::move (dialogs->pending.front());
    manager.reset();

    pending.callback (folder.getChildFile ("Late.rcp"));
    EXPECT_FALSE (folder.getChildFile ("Late.rcp").exists());
}

TEST_F (Presets, TheBoxBringsThePlatformsDialogsUnlessOthersAreInstalled)
{
    // Built by hand because makeManager() would install the fake dialogs.
    manager = std::make_unique<ProcessorPresetManager> (*processor, processor->getParameterState(), folder, ".rcp");
    ASSERT_FALSE (manager->hasDialogs()) << "the core opens no windows of its own";

    std::optional<bool> result;
    manager->savePresetInternal (nullptr, {}, [&] (bool saved) { result = saved; });
    EXPECT_EQ (result, std::optional<bool> (false)) << "nothing to ask with: the save ends at once";

    // The box installs the platform's dialogs when it finds a manager without any.
    box = std::make_unique<PresetBox> (*manager);
    EXPECT_NE (dynamic_cast<NativePresetDialogs*> (&manager->getDialogs()), nullptr);

    // The box has to go before makeManager() replaces the manager it refers to.
    box.reset();
    makeManager();
    box = std::make_unique<PresetBox> (*manager);
    EXPECT_EQ (&manager->getDialogs(), dialogs) << "installed dialogs stay";
}

TEST_F (Presets, NativeDialogsSaveWithAnOverwriteQuestionAndOpenOnlyFiles)
{
    using Browser = juce::FileBrowserComponent;
    // The platform's dialog asks about overwriting the name as it was typed. The manager's own
    // question covers only a name that was changed by adding the extension.
    EXPECT_EQ (PresetTestAccess::browserFlagsFor (PresetDialogRequest::Purpose::save),
               Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting);
    EXPECT_EQ (PresetTestAccess::browserFlagsFor (PresetDialogRequest::Purpose::open),
               Browser::openMode | Browser::canSelectFiles);
}

//==============================================================================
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

    // Items are numbered from 1 in the order of the walk, sub-folders first at every level. So
    // Drums/Snares/Tight.rcp gets 1, Drums/Kick.rcp 2 and Bass.rcp 3. Files with another extension
    // and folders without any preset give no item, while a folder whose own name ends in the
    // extension is listed like a preset and not entered.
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
        // The old box must be gone before makeBox() replaces its manager.
        box.reset();
        makeBox ({});

        for (const auto* f : row.files)
            addPreset (f, 1000.0f);

        for (const auto* f : row.folders)
            folder.getChildFile (f).createDirectory();

        // The files were added after the box had built its first menu.
        box->refreshMenu();
        EXPECT_EQ (itemTexts(), row.items);
        EXPECT_EQ (presetFilePaths(), row.paths);
    }

    // Sub-menus carry the folder's name without extension.
    box.reset();
    base.deleteRecursively();
    makeBox ({ { "Drums.old/Kick.rcp", 1000.0f } });
    // This iterator does not enter sub-menus by default, so the first item it returns is the
    // sub-menu entry itself.
    juce::PopupMenu::MenuItemIterator it (*box->getRootMenu());
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, "Drums");
    EXPECT_NE (it.getItem().subMenu, nullptr);
}

TEST_F (Presets, MenuEndsAtALinkBackUpTheTree)
{
    makeBox ({ { "Sub/A.rcp", 1000.0f } });
    // As in the legacy copy, the link leads back to the folder above it. Following it would list A
    // again at every level.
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

    // The star becomes part of the text, so "B*" matches no item and the selected index is -1
    // although B is in the list. A name that is not listed is shown as it is while unmodified, but
    // as a lone star once modified.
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

    // With nothing selected, next goes to the first preset and previous to the last. "B*" behaves
    // the same way, because a text with a star selects no item: next gives A and not C.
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
        // None of the three presets holds 500, so any load is visible in the value.
        set (ParameterIds::lpKnob, 500.0f);
        flushParameters();

        // Sets the starting point without a notification, so that only the step under test can
        // load a preset.
        if (start.isEmpty())
            box->setSelectedId (0, juce::dontSendNotification);
        else
            box->setText (start, juce::dontSendNotification);

        if (row.next)
            box->selectNextPreset();
        else
            box->selectPreviousPreset();

        EXPECT_EQ (value (ParameterIds::lpKnob), 500.0f) << "the load happens asynchronously";
        // Delivers the posted load; up to here only the selection has moved.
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
    const auto before = stateBytes();

    // Wrapping around has to cope with a list of length zero. The pump afterwards brings out any
    // load that was posted in spite of it.
    box->selectNextPreset();
    box->selectPreviousPreset();
    pumpMessages();

    EXPECT_EQ (box->getSelectedId(), 0);
    EXPECT_EQ (stateBytes(), before);
    EXPECT_EQ (dialogs->requestCount, 0);
}

TEST_F (Presets, EditsMarkThePresetModifiedOnlyWhileABoxExists)
{
    makeManager();
    addPreset ("A.rcp", 1000.0f);

    // No box: host automation does not mark anything.
    set (ParameterIds::driveKnob, 2.0f);
    // The flag follows changes in the tree, so without this flush the check would pass even if
    // something were listening.
    flushParameters();
    EXPECT_FALSE ((bool) liveTree()[modifiedId]);

    box = std::make_unique<PresetBox> (*manager);
    selectByUser (1); // A, then Default
    ASSERT_EQ (box->getText(), "A");
    EXPECT_FALSE ((bool) liveTree()[modifiedId]) << "loading changes every parameter but is no edit";

    set (ParameterIds::driveKnob, 3.0f);
    flushParameters();
    EXPECT_TRUE ((bool) liveTree()[modifiedId]);
    EXPECT_EQ (box->getText(), "A") << "the star appears only with the next menu build";

    // The new box is built before the old one is destroyed, so for a moment two boxes share the
    // manager.
    box = std::make_unique<PresetBox> (*manager); // the editor reopened
    EXPECT_EQ (box->getText(), "A*");

    box->savePreset();
    dialogs->answer (folder.getChildFile ("A.rcp"));
    EXPECT_EQ (box->getText(), "A");
    EXPECT_FALSE ((bool) liveTree()[modifiedId]);
    // The value has passed through the 0 to 1 range and back as a float, hence the tolerance.
    EXPECT_NEAR (storedValue (treeOf (folder.getChildFile ("A.rcp")), ParameterIds::driveKnob), 3.0, 1.0e-4);
}

TEST_F (Presets, SavingFromTheBoxListsTheNewPresetAndCancelChangesNothing)
{
    makeBox ({ { "A.rcp", 1000.0f } });
    selectByUser (1);
    set (ParameterIds::lpKnob, 4000.0f);
    flushParameters();
    // Without a raised flag beforehand, neither the cancelled nor the successful save below would
    // prove anything about it.
    ASSERT_TRUE ((bool) liveTree()[modifiedId]);

    box->savePreset();
    // The empty file stands for a cancelled dialog.
    dialogs->answer ({});
    EXPECT_EQ (listing (folder), juce::StringArray ("A.rcp"));
    EXPECT_EQ (liveTree()[currentPresetId].toString(), "A");
    EXPECT_TRUE ((bool) liveTree()[modifiedId]);

    box->savePreset();
    dialogs->answer (folder.getChildFile ("Warm Kit.rcp"));
    EXPECT_EQ (itemTexts(), juce::StringArray ("A#1", "Warm Kit#2"));
    EXPECT_EQ (box->getText(), "Warm Kit");
    EXPECT_EQ (box->getSelectedItemIndex(), 1);
    EXPECT_FALSE ((bool) liveTree()[modifiedId]);

    // The editor closed while the dialog was open.
    box->savePreset();
    // The dialog belongs to the manager, so the save still completes without the box. A dialog
    // opened for loading behaves differently and does nothing once the box is gone.
    box.reset();
    dialogs->answer (folder.getChildFile ("Late.rcp"));
    EXPECT_TRUE (folder.getChildFile ("Late.rcp").existsAsFile());
}

TEST_F (Presets, DeleteRemovesOnlyASelectedExistingFile)
{
    struct Row
    {
        const char* what;
        // Takes the fixture as an argument, so the rows need no captures and use its public
        // members directly.
        std::function<void (Presets&)> prepare;
        bool deletes;
    };

    const Row rows[] = {
        { "selected preset", [] (Presets& t) { t.selectByUser (2); }, true },
        { "nothing selected", [] (Presets& t) { t.box->setSelectedId (0, juce::dontSendNotification); }, false },
        { "modified preset shown with a star",
          [] (Presets& t)
          {
              t.selectByUser (2);
              // The text matches no item, so this also clears the selection made just before.
              t.box->setText ("B*", juce::dontSendNotification);
          },
          false },
        { "selected file already gone",
          [] (Presets& t)
          {
              t.selectByUser (2);
              // The menu is not rebuilt, so the box still offers an item whose file no longer
              // exists.
              t.folder.getChildFile ("B.rcp").deleteFile();
          },
          false },
        { "selected item is a folder",
          [] (Presets& t)
          {
              // A folder with the extension is listed and can be selected, but deleting is limited
              // to files, so its contents stay.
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
        // Set in every row, so that a row which deletes nothing would show it if the name were
        // cleared anyway.
        liveTree().setProperty (currentPresetId, "B", nullptr);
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

        // Deleting the preset in use removes the file and the name but leaves the sound as it is.
        EXPECT_EQ (value (ParameterIds::lpKnob), parametersBefore);
        EXPECT_EQ (dialogs->requestCount, 0);
    }
}

TEST_F (Presets, TheBoxFollowsAHostRestoreOnAnyThread)
{
    makeBox ({ { "A.rcp", 1000.0f }, { "B.rcp", 2000.0f } });
    selectByUser (1);

    // The first round restores B while A is shown, the second restores A while B is shown, so the
    // box has to change both times.
    for (const bool fromAnotherThread : { false, true })
    {
        SCOPED_TRACE (fromAnotherThread ? "restored on a host thread" : "restored on the message thread");
        // A session the host saved from another instance: values as the parameters hold them.
        GuipluginAudioProcessor saved;
        // The same conversion as the fixture's set(), applied to the second processor.
        const auto setIn = [&saved] (const char* id, float newValue)
        {
            auto* p = saved.getParameterState().getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (newValue));
        };
        setIn (ParameterIds::lpKnob, fromAnotherThread ? 1000.0f : 2000.0f);
        setIn (ParameterIds::hpKnob, fromAnotherThread ? 180.2f : 250.5f);
        setIn (ParameterIds::driveKnob, fromAnotherThread ? 2.3456f : 0.789f);
        saved.getParameterState().state.setProperty (currentPresetId, fromAnotherThread ? "A" : "B", nullptr);
        saved.getParameterState().state.setProperty (modifiedId, false, nullptr);
        // Also writes the values set above into the tree, so the session holds them and not the
        // defaults.
        auto savedTree = saved.getParameterState().copyState();
        // Written by an older version with a finer grid: the restore writes the snapped value back.
        savedTree.getChildWithProperty ("id", ParameterIds::outtrimKnob)
            .setProperty ("value", fromAnotherThread ? 1.234 : -2.345, nullptr);
        const auto session = bytesOf (savedTree);

        auto restore = [&] { processor->setStateInformation (session.getData(), (int) session.getSize()); };

        // Joined at once, so the restore has finished before the messages are pumped. What the
        // other thread posted for the box is then delivered on this one.
        if (fromAnotherThread)
            std::thread (restore).join();
        else
            restore();

        pumpMessages();
        const juce::String expected (fromAnotherThread ? "A" : "B");
        EXPECT_EQ (box->getText(), expected);
        // Writing snapped values back during the restore changes the tree, yet it must not count
        // as an edit by the user.
        EXPECT_FALSE ((bool) liveTree()[modifiedId]);

        // The box's values write to the live tree, not the replaced one.
        set (ParameterIds::hpKnob, fromAnotherThread ? 100.0f : 200.0f);
        // Brings the edit into the tree, where the flag is raised; the refresh then adds the star.
        flushParameters();
        box->refreshMenu();
        EXPECT_EQ (box->getText(), expected + "*");
    }

    // The box shows "A*" with nothing selected after the last round. Setting the plain name
    // selects the item again, so that the delete has a target.
    box->setText ("A", juce::dontSendNotification);
    box->deleteSelectedPreset();
    EXPECT_EQ (liveTree()[currentPresetId].toString(), "");
    EXPECT_FALSE ((bool) liveTree()[modifiedId]);
}

//==============================================================================
TEST_F (Presets, DamagedOrUnusablePresetFilesLoadNothing)
{
    makeBox ({ { "Good.rcp", 1000.0f } });
    const auto good = contentOf (folder.getChildFile ("Good.rcp"));

    // Each variant reads the file anew. Copies of a ValueTree share their data, so removing the
    // value from one would change the others too.
    auto withoutValue = treeOf (folder.getChildFile ("Good.rcp"));
    withoutValue.getChildWithProperty ("id", ParameterIds::hpKnob).removeProperty ("value", nullptr);
    auto withTextValue = treeOf (folder.getChildFile ("Good.rcp"));
    withTextValue.getChildWithProperty ("id", ParameterIds::hpKnob).setProperty ("value", "loud", nullptr);
    auto withTrailingBytes = good;
    withTrailingBytes.append ("junk", 4);
    juce::MemoryBlock garbage (600);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    juce::Random (7).fillBitsRandomly (garbage.getData(), garbage.getSize());

    struct Row
    {
        const char* name;
        std::function<void (const juce::File&)> make;
    };

    // Most rows damage the content, the last two are no regular files. Opening a pipe for reading
    // waits until someone writes to it, so it must be turned away before it is opened; otherwise
    // the test would hang instead of failing.
    const Row rows[] = {
        { "Garbage", [&] (const juce::File& f) { writeFile (f, garbage); } },
        { "Truncated",
          [&] (const juce::File& f) { writeFile (f, juce::MemoryBlock (good.getData(), good.getSize() - 9)); } },
        { "Empty", [] (const juce::File& f) { ASSERT_TRUE (f.create().wasOk()); } },
        { "Parameter without value", [&] (const juce::File& f) { writeFile (f, bytesOf (withoutValue)); } },
        { "Parameter with text value", [&] (const juce::File& f) { writeFile (f, bytesOf (withTextValue)); } },
        { "Trailing bytes", [&] (const juce::File& f) { writeFile (f, withTrailingBytes); } },
        { "Oversized",
          [&] (const juce::File& f)
          {
              juce::MemoryBlock big (good);
              // One byte above the limit, with zeros after the good content.
              big.setSize ((size_t) ProcessorPresetManager::maxPresetFileSize + 1, true);
              writeFile (f, big);
          } },
        { "Folder", [] (const juce::File& f) { ASSERT_TRUE (f.createDirectory().wasOk()); } },
        { "Pipe", [] (const juce::File& f) { ASSERT_EQ (mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); } },
    };

    for (const auto& row : rows)
        row.make (folder.getChildFile (juce::String (row.name) + ".rcp"));

    box->refreshMenu();
    set (ParameterIds::lpKnob, 8000.0f);
    liveTree().setProperty (currentPresetId, "Mine", nullptr);
    const auto before = stateBytes();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Done first without a notification, to prove that the damaged file is in the menu at all.
        // Otherwise the row could pass because nothing was picked.
        box->setText (row.name, juce::dontSendNotification);
        ASSERT_GE (box->getSelectedItemIndex(), 0);
        // Clears the selection, so that setting the same text again counts as a change and
        // triggers the load.
        box->setSelectedId (0, juce::dontSendNotification);
        box->setText (row.name, juce::sendNotificationSync);
        pumpMessages();

        EXPECT_EQ (stateBytes(), before);
    }

    // A damaged file is passed over silently; only a vanished one leads to a dialog.
    EXPECT_EQ (dialogs->requestCount, 0);
}

TEST_F (Presets, AVanishedPresetAsksForAFileOnceAndLoadsOnlyAGoodOne)
{
    makeBox ({ { "A.rcp", 1000.0f }, { "Gone.rcp", 2000.0f }, { "Spare/Other.rcp", 3000.0f } });
    // A link to nothing has a name that can be listed but no file behind it, so it is to be
    // treated like a vanished preset.
    fs::create_symlink ((folder.getFullPathName() + "/nowhere").toStdString(),
                        folder.getChildFile ("Dangling.rcp").getFullPathName().toStdString());
    const auto garbage = folder.getChildFile ("Spare/Garbage.bin");
    writeFile (garbage, juce::MemoryBlock ("\x05\x01\xff\xff\xff", 5));
    box->refreshMenu();
    folder.getChildFile ("Gone.rcp").deleteFile(); // listed, then removed behind the box's back

    set (ParameterIds::lpKnob, 8000.0f);
    flushParameters();
    // The flush above counted as an edit and raised the flag. It is cleared here so that the
    // checks in the loop can show that a load does not raise it.
    liveTree().setProperty (modifiedId, false, nullptr);
    const auto before = stateBytes();

    struct Row
    {
        const char* item;
        juce::File answer;
        float expectedLowPass;
    };

    // The good file comes last because it moves the low-pass value from 8000 to 3000. The rows
    // before it are compared with the state taken at 8000.
    const Row rows[] = {
        { "Gone", {}, 8000.0f },
        { "Gone", garbage, 8000.0f },
        { "Dangling", {}, 8000.0f },
        { "Gone", folder.getChildFile ("Spare/Other.rcp"), 3000.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.item) + " answered with '" + row.answer.getFileName() + "'");
        box->setSelectedId (0, juce::dontSendNotification);
        box->setText (row.item, juce::sendNotificationSync);

        ASSERT_EQ (dialogs->pending.size(), 1u);
        const auto request = dialogs->pending.front().request;
        EXPECT_EQ (request.title, "Choose preset...");
        EXPECT_EQ (request.initialFileOrDirectory, folder);
        EXPECT_EQ (request.filePatterns, "*.rcp");
        EXPECT_EQ (request.purpose, PresetDialogRequest::Purpose::open);

        dialogs->answer (row.answer);
        pumpMessages();

        // Also covers the garbage answer: a poor choice ends the attempt and does not ask again.
        EXPECT_TRUE (dialogs->pending.empty()) << "one dialog per pick";
        EXPECT_EQ (value (ParameterIds::lpKnob), row.expectedLowPass);
        flushParameters();
        EXPECT_FALSE ((bool) liveTree()[modifiedId]) << "a load from the dialog is no edit either";

        if (row.expectedLowPass == 8000.0f)
        {
            EXPECT_EQ (stateBytes(), before);
        }
    }

    // Answered after the editor closed: nothing happens.
    box->setSelectedId (0, juce::dontSendNotification);
    box->setText ("Gone", juce::sendNotificationSync);
    box.reset();
    // A.rcp holds 1000, so the value staying at 3000 shows that the answer loaded nothing.
    dialogs->answer (folder.getChildFile ("A.rcp"));
    EXPECT_EQ (value (ParameterIds::lpKnob), 3000.0f);
}

//==============================================================================
namespace
{
/** Two small presets standing in for the embedded ones. */
std::vector<ProcessorPresetManager::FactoryPreset> twoFactoryPresets()
{
    // Plain text is enough, because the tests using these compare bytes and never load them.
    return { { "One.rcp", juce::MemoryBlock ("one", 3) }, { "Two.rcp", juce::MemoryBlock ("two", 3) } };
}
} // namespace

TEST_F (Presets, FactoryPresetsAreWrittenOnceAndThenLeftToTheUser)
{
    const auto factory = folder.getChildFile ("Factory");
    const juce::MemoryBlock mine ("mine", 4);

    struct Row
    {
        const char* what;
        std::function<void()> userAction; // between the first and the next start
        juce::StringArray expected;
        juce::MemoryBlock one;
    };

    // The Factory folder as a whole decides whether anything is written. That is why a deleted
    // Two.rcp does not come back and an edited One.rcp keeps its new content.
    const Row rows[] = {
        { "next start", [] {}, juce::StringArray ("One.rcp", "Two.rcp"), juce::MemoryBlock ("one", 3) },
        { "an edited preset", [&] { writeFile (factory.getChildFile ("One.rcp"), mine); },
          juce::StringArray ("One.rcp", "Two.rcp"), mine },
        { "a deleted preset", [&] { factory.getChildFile ("Two.rcp").deleteFile(); }, juce::StringArray ("One.rcp"),
          juce::MemoryBlock ("one", 3) },
        { "a preset of the user's own", [&] { writeFile (factory.getChildFile ("Mine.rcp"), mine); },
          juce::StringArray ("Mine.rcp", "One.rcp", "Two.rcp"), juce::MemoryBlock ("one", 3) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        base.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory().wasOk());

        ProcessorPresetManager::writeFactoryPresets (folder, twoFactoryPresets());
        // Fatal, since the user's actions below make sense only on a complete first copy.
        ASSERT_EQ (listing (folder), juce::StringArray ("Factory", "Factory/One.rcp", "Factory/Two.rcp"));

        row.userAction();
        ProcessorPresetManager::writeFactoryPresets (folder, twoFactoryPresets());

        EXPECT_EQ (listing (factory), row.expected);
        EXPECT_EQ (contentOf (factory.getChildFile ("One.rcp")), row.one);
        // The parent lists everything in the preset folder plus that folder itself. After the
        // deletion that is Factory, Factory/One.rcp and KT9W: 2 + 1 entries.
        EXPECT_EQ (listing (folder.getParentDirectory()).size(), listing (folder).size() + 1)
            << "no staging folder may be left: " << listing (folder.getParentDirectory()).joinIntoString (", ");
    }

    // A file of that name is the user's too.
    base.deleteRecursively();
    // Here Factory is an ordinary file, so the folder cannot be created and the file must survive.
    writeFile (factory, mine);
    ProcessorPresetManager::writeFactoryPresets (folder, twoFactoryPresets());
    EXPECT_EQ (contentOf (factory), mine);
}

TEST_F (Presets, AFullDiskLeavesNoHalfFactoryFolderAndTheNextStartWritesIt)
{
    const auto small = base.getChildFile ("small");
    ASSERT_TRUE (small.createDirectory().wasOk());
    const auto mount = "mount -t tmpfs -o size=16k tmpfs '" + small.getFullPathName() + "' 2>/dev/null";

    // Mounting needs rights that a normal test run often does not have, so the test is skipped
    // then and not failed.
    if (std::system (mount.toRawUTF8()) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";

    struct Unmount
    {
        // Runs on every way out of the block, also after a fatal assertion, so the mount is gone
        // before TearDown deletes the folder it sits on.
        ~Unmount() { EXPECT_EQ (std::system (command.toRawUTF8()), 0); }
        juce::String command;
    };

    const auto presetFolder = small.getChildFile ("KT9W");
    const auto presets = ProcessorPresetManager::embeddedFactoryPresets();
    juce::StringArray afterFailure;

    {
        const Unmount unmount { "umount '" + small.getFullPathName() + "'" };
        ASSERT_TRUE (presetFolder.createDirectory().wasOk());
        ProcessorPresetManager::writeFactoryPresets (presetFolder, presets);
        // Has to be read while the small disk is mounted; afterwards the same path shows the empty
        // folder underneath. Only the preset folder may be listed, with neither a partial Factory
        // nor a staging folder.
        afterFailure = listing (small);
    }

    EXPECT_EQ (afterFailure, juce::StringArray ("KT9W"))
        << "a page per file does not fit into 16 kB: " << afterFailure.joinIntoString (", ");

    // With room again, the next start writes the whole folder.
    ASSERT_TRUE (presetFolder.createDirectory().wasOk());
    // Works on the ordinary disk now. The failed attempt must not have left anything that makes
    // this call believe the presets are already there.
    ProcessorPresetManager::writeFactoryPresets (presetFolder, presets);
    EXPECT_EQ (listing (presetFolder.getChildFile ("Factory")).size(), (int) presets.size());
}

TEST_F (Presets, ProcessorsStartingTogetherLeaveOneCompleteFactoryFolder)
{
    const auto presets = ProcessorPresetManager::embeddedFactoryPresets();
    // Guards against an empty or shortened list, with which the comparisons below would pass too
    // easily.
    ASSERT_GE (presets.size(), 12u);
    constexpr int starters = 8;

    for (int round = 0; round < 10; ++round)
    {
        base.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory().wasOk());
        std::atomic<int> ready { 0 };
        std::vector<std::thread> threads;

        for (int i = 0; i < starters; ++i)
            threads.emplace_back (
                [&]
                {
                    // The same start gate as in the file race: no thread goes on before all eight
                    // are there.
                    ++ready;
                    while (ready.load() < starters)
                        std::this_thread::yield();

                    ProcessorPresetManager::writeFactoryPresets (folder, presets);
                });

        for (auto& t : threads)
            t.join();

        const auto factory = folder.getChildFile ("Factory");
        ASSERT_EQ (listing (factory).size(), (int) presets.size()) << "round " << round;

        // Equal counts alone could hide a file cut short by another starter, so the bytes are
        // compared as well.
        for (const auto& preset : presets)
            EXPECT_EQ (contentOf (factory.getChildFile (preset.fileName)), preset.bytes) << preset.fileName;

        EXPECT_EQ (listing (folder.getParentDirectory()).size(), listing (folder).size() + 1)
            << "no staging folder may be left: " << listing (folder.getParentDirectory()).joinIntoString (", ");
    }
}

TEST_F (Presets, TheFirstListingWritesTheEmbeddedFactoryPresetsIntoTheFactorySubMenu)
{
    const auto dataHome = base.getChildFile ("data");
    // Leads the default preset folder into this test's own base. Declared before the processor, so
    // the variable is still set when that one starts and when it is destroyed.
    const ScopedEnvironment environment ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8());
    const GuipluginAudioProcessor started;
    const auto presetFolder = dataHome.getChildFile ("Morvane/Presets/KT9W");
    ASSERT_EQ (ProcessorPresetManager::defaultPresetDirectory(), presetFolder);
    EXPECT_EQ (listing (presetFolder), juce::StringArray ("Default.rcp")) << "a start alone writes only Default";

    juce::StringArray expected ("Default.rcp", "Factory");

    for (const auto& preset : ProcessorPresetManager::embeddedFactoryPresets())
        expected.add ("Factory/" + preset.fileName);

    expected.sort (false);

    box.reset();
    // Unlike makeManager(), this passes the embedded presets along, so that showing the box can
    // write them.
    manager = std::make_unique<ProcessorPresetManager> (*processor, processor->getParameterState(), presetFolder,
                                                        ".rcp", ProcessorPresetManager::embeddedFactoryPresets());
    box = std::make_unique<PresetBox> (*manager);
    EXPECT_EQ (listing (presetFolder), expected);
    ASSERT_EQ (box->getRootMenu()->getNumItems(), 2) << "the sub-menu and Default";
    juce::PopupMenu::MenuItemIterator items (*box->getRootMenu());
    ASSERT_TRUE (items.next());
    EXPECT_EQ (items.getItem().text, "Factory");
    ASSERT_NE (items.getItem().subMenu, nullptr);
    // The expected list also holds Default.rcp and the Factory folder itself. With 12 presets it
    // has 14 entries: 12 in the sub-menu and, counting Default, 13 items to pick.
    EXPECT_EQ (items.getItem().subMenu->getNumItems(), expected.size() - 2);
    EXPECT_EQ (box->getNumItems(), expected.size() - 1) << "every factory preset and Default can be picked";
}

TEST_F (Presets, EveryFactoryPresetLoadsThroughTheBoxDiffersFromTheOthersAndDoesNotClip)
{
    const auto presets = ProcessorPresetManager::embeddedFactoryPresets();
    ASSERT_GE (presets.size(), 12u);
    ASSERT_LE (presets.size(), 16u);
    makeBox ({});
    ProcessorPresetManager::writeFactoryPresets (folder, presets);
    box->refreshMenu();
    ASSERT_EQ (box->getNumItems(), (int) presets.size());

    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    // 1.5 s at 48000 Hz are 72000 samples; divided by 512 and rounded down that is 140 blocks, or
    // 71680 samples to skip before measuring.
    const auto settledBlocks = (int) (1.5 * rate) / blockSize; // the smoothed gains start at 0
    std::vector<std::map<juce::String, double>> settings;

    for (int i = 0; i < box->getNumItems(); ++i)
    {
        // Relies on the embedded list being in menu order; the name check below stops the test if
        // it is not.
        const auto& preset = presets[(size_t) i];
        SCOPED_TRACE (preset.fileName);
        const auto name = preset.fileName.upToLastOccurrenceOf (".", false, false);
        ASSERT_EQ (box->getItemText (i), name);
        EXPECT_FALSE (ProcessorPresetManager::readPresetFile (box->getPresetFiles()[i]).isEmpty());
        // The lookup takes the name without its extension and in any case, as the lower-case
        // spelling shows.
        EXPECT_EQ (ProcessorPresetManager::findFactoryPreset (name.toLowerCase()), preset.bytes);

        selectByUser (box->getItemId (i));
        EXPECT_EQ (liveTree()[currentPresetId].toString(), name);
        EXPECT_FALSE ((bool) liveTree()[modifiedId]);

        const auto tree = juce::ValueTree::readFromData (preset.bytes.getData(), preset.bytes.getSize());
        std::map<juce::String, double> values;

        for (const auto& child : tree)
        {
            const auto id = child["id"].toString();
            values[id] = child["value"];
            // Compares the running parameter with the stored number. The tolerance covers only
            // float conversion, so a factory value off the parameter's grid would fail here.
            EXPECT_NEAR (value (id.toRawUTF8()), values[id], 1.0e-4) << id;
        }

        EXPECT_EQ (values.size(), 9u);
        // Checked before this preset's own values are added, so each one is compared only with
        // those before it. The comparison is exact: a single differing parameter is enough.
        EXPECT_EQ (std::count (settings.begin(), settings.end(), values), 0) << "the same settings as another preset";
        settings.push_back (values);

        // A fresh instance with these settings, at 0 dBFS: finite, and no sample above full scale.
        for (const auto frequency : { 100.0f, 1000.0f })
        {
            // A new instance for each frequency, so that no filter or smoothing state carries over
            // from the previous run.
            GuipluginAudioProcessor fresh;
            fresh.setStateInformation (preset.bytes.getData(), (int) preset.bytes.getSize());
            ProcessorTestSupport::prepare (fresh, rate, blockSize);
            const auto fullScale = ProcessorTestSupport::sine (frequency, 1.0f, rate);
            // Renders 140 + 40 = 180 blocks of a sine with amplitude 1.0. Only the last 40 blocks,
            // 20480 samples, are measured.
            const auto output = ProcessorTestSupport::render (fresh, fullScale, 2, blockSize, settledBlocks + 40);

            for (int channel = 0; channel < 2; ++channel)
            {
                const auto* settled = output.getReadPointer (channel, settledBlocks * blockSize);
                const auto range = juce::FloatVectorOperations::findMinAndMax (settled, 40 * blockSize);
                EXPECT_TRUE (std::isfinite (range.getStart()) && std::isfinite (range.getEnd()));
                // The peak is the larger of the negated minimum and the maximum: a range from
                // -0.98 to 0.90 gives 0.98. Exactly 1.0 already fails.
                EXPECT_LT (juce::jmax (-range.getStart(), range.getEnd()), 1.0f)
                    << frequency << " Hz, channel " << channel;
            }
        }
    }
}
