// The factory presets: when they are written, how a deleted one comes back, the menu's command
// that brings them back, and the README's list of them in the menu's order.

#include "PresetTestSupport.h"
#include "editor/PresetBox.h"
#include "plugin/PluginProcessor.h"
#include "state/ProcessorPresetManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace
{
using PresetTestSupport::listing;

// Starts with the folder's own entry and adds one path per embedded preset. The case-sensitive
// sort fixes the order that is compared with listing(), so the order of embeddedFactoryPresets()
// does not matter here.
juce::StringArray factoryListing()
{
    juce::StringArray names ("Factory");

    for (const auto& preset : ProcessorPresetManager::embeddedFactoryPresets())
        names.add ("Factory/" + preset.fileName);

    names.sort (false);
    return names;
}

std::vector<ProcessorPresetManager::FactoryPreset> twoPresets()
{
    return { { "One.rcp", juce::MemoryBlock ("one", 3) }, { "Two.rcp", juce::MemoryBlock ("two", 3) } };
}

class FactoryPresets : public ::testing::Test
{
public:
    // No processor is made here: building one already writes Default.rcp, so tests that need one
    // create it themselves, once the folder is gone.
    void SetUp() override
    {
        // The test main gives every test process a home of its own; the folder is the real one.
        presetFolder = ProcessorPresetManager::defaultPresetDirectory();
        ASSERT_TRUE (presetFolder.getFullPathName().contains ("home-")) << "not running in a sandbox home";
        presetFolder.deleteRecursively();
    }

    void TearDown() override
    {
        // Destroyed first, so that no code of the processor runs after its preset folder is
        // deleted.
        processor.reset();
        presetFolder.deleteRecursively();
    }

    juce::File presetFolder;
    std::unique_ptr<GuipluginAudioProcessor> processor;
};
} // namespace

// Each row starts without a preset folder and with a new processor. Construction may write just
// Default.rcp; the row's one use of the presets must then add the whole factory set.
TEST_F (FactoryPresets, AreWrittenOnTheFirstUseOfPresetsNotByConstruction)
{
    struct Row
    {
        const char* use;
        std::function<void (GuipluginAudioProcessor&)> run;
    };

    // The uses differ in kind: building a box is enough, a successful load counts, and so does a
    // load that is refused, here a single byte.
    const Row rows[] = {
        { "the box lists the folder", [] (GuipluginAudioProcessor& p) { const PresetBox box (p.getPresetManager()); } },
        { "a preset file is loaded", [this] (GuipluginAudioProcessor& p)
          { EXPECT_TRUE (p.getPresetManager().loadPresetFile (presetFolder.getChildFile ("Default.rcp"))); } },
        { "a damaged preset is offered", [] (GuipluginAudioProcessor& p)
          { EXPECT_FALSE (p.getPresetManager().loadPreset (juce::MemoryBlock ("x", 1))); } },
    };

    auto expected = factoryListing();
    expected.add ("Default.rcp");
    expected.sort (false);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.use);
        presetFolder.deleteRecursively();
        processor = std::make_unique<GuipluginAudioProcessor>();
        EXPECT_EQ (listing (presetFolder), juce::StringArray ("Default.rcp"));

        row.run (*processor);
        EXPECT_EQ (listing (presetFolder), expected);
    }

    // An empty "Factory" is the user's choice: the first use leaves it empty.
    presetFolder.deleteRecursively();
    // Also creates the missing preset folder above it. The presence of "Factory", not the number
    // of files in it, decides whether the set is written.
    ASSERT_TRUE (presetFolder.getChildFile ("Factory").createDirectory().wasOk());
    processor = std::make_unique<GuipluginAudioProcessor>();
    rows[0].run (*processor); // the box lists the folder
    EXPECT_EQ (listing (presetFolder), juce::StringArray ("Default.rcp", "Factory"));
}

// Each row writes two factory presets and one of the user's own, lets the user change something,
// restores, and compares names and bytes. Restoring fills gaps by name: it neither overwrites a
// file that is there nor brings back one that is not a factory preset.
TEST_F (FactoryPresets, RestoringBringsBackWhatIsMissingAndKeepsEverythingThere)
{
    const auto factory = presetFolder.getChildFile ("Factory");
    const juce::MemoryBlock mine ("mine", 4);
    const auto write = [] (const juce::File& file, const juce::MemoryBlock& bytes)
    { ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())); };
    // The result of the load is ignored: a missing file gives an empty block, which then fails the
    // comparison with the expected bytes.
    const auto contentOf = [] (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    };

    struct Row
    {
        const char* what;
        std::function<void()> userAction;
        juce::StringArray expected; // below the preset folder
        // The bytes One.rcp must hold after restoring: the factory's "one", or "mine" in the row
        // that saved over it.
        juce::MemoryBlock one;
    };

    const Row rows[] = {
        { "a deleted factory preset", [&] { factory.getChildFile ("Two.rcp").deleteFile(); },
          juce::StringArray ("Factory", "Factory/One.rcp", "Factory/Two.rcp"), juce::MemoryBlock ("one", 3) },
        { "the whole folder deleted", [&] { factory.deleteRecursively(); },
          juce::StringArray ("Factory", "Factory/One.rcp", "Factory/Two.rcp"), juce::MemoryBlock ("one", 3) },
        { "a factory preset saved over", [&] { write (factory.getChildFile ("One.rcp"), mine); },
          juce::StringArray ("Factory", "Factory/One.rcp", "Factory/Two.rcp"), mine },
        { "the user's own presets, and one deleted",
          [&]
          {
              write (factory.getChildFile ("Mine.rcp"), mine);
              write (presetFolder.getChildFile ("Beside.rcp"), mine);
              presetFolder.getChildFile ("Gone.rcp").deleteFile();
          },
          juce::StringArray ("Beside.rcp", "Factory", "Factory/Mine.rcp", "Factory/One.rcp", "Factory/Two.rcp"),
          juce::MemoryBlock ("one", 3) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        presetFolder.deleteRecursively();
        ASSERT_TRUE (presetFolder.createDirectory().wasOk());
        write (presetFolder.getChildFile ("Gone.rcp"), mine);
        ProcessorPresetManager::writeFactoryPresets (presetFolder, twoPresets());

        row.userAction();
        // Takes the user's own preset away in the rows that have not done so; in the last row it
        // is already gone and the call changes nothing. No expected list names it, so a restore
        // that revived it would fail.
        presetFolder.getChildFile ("Gone.rcp").deleteFile();
        ProcessorPresetManager::restoreFactoryPresets (presetFolder, twoPresets());

        EXPECT_EQ (listing (presetFolder), row.expected);
        EXPECT_EQ (contentOf (factory.getChildFile ("One.rcp")), row.one);
        EXPECT_EQ (contentOf (factory.getChildFile ("Two.rcp")), juce::MemoryBlock ("two", 3));
        // The parent's listing holds the preset folder itself plus what is below it. In the first
        // row that is 3 entries below and 4 from the parent; one leftover temporary file would
        // make it 5.
        EXPECT_EQ (listing (presetFolder.getParentDirectory()).size(), listing (presetFolder).size() + 1)
            << "nothing may be left beside the folder";
    }

    // A file named "Factory" is the user's: nothing is written over or beside it.
    presetFolder.deleteRecursively();
    ASSERT_TRUE (presetFolder.createDirectory().wasOk());
    write (factory, mine);
    ProcessorPresetManager::restoreFactoryPresets (presetFolder, twoPresets());
    EXPECT_EQ (listing (presetFolder), juce::StringArray ("Factory"));
    EXPECT_EQ (contentOf (factory), mine);
}

// Eight threads of this process restore into one folder at the same moment. Whatever their order,
// the result must be one full set of whole files with no leftovers.
TEST_F (FactoryPresets, ProcessesRestoringTogetherLeaveOneCompleteSet)
{
    const auto presets = ProcessorPresetManager::embeddedFactoryPresets();
    const auto factory = presetFolder.getChildFile ("Factory");
    constexpr int restorers = 8;

    for (const auto* start : { "folder present, half the presets deleted", "folder deleted" })
    {
        SCOPED_TRACE (start);
        presetFolder.deleteRecursively();
        ASSERT_TRUE (presetFolder.createDirectory().wasOk());
        ProcessorPresetManager::writeFactoryPresets (presetFolder, presets);

        // The text also selects the start: any other wording leads to the branch that deletes the
        // presets at indices 0, 2, 4 and so on.
        if (juce::String (start).startsWith ("folder deleted"))
            factory.deleteRecursively();
        else
            for (size_t i = 0; i < presets.size(); i += 2)
                factory.getChildFile (presets[i].fileName).deleteFile();

        // A starting gate: each thread counts itself in and waits until all eight have, so the
        // restores begin close together. The number of threads started must equal restorers, or
        // those waiting would spin for ever.
        std::atomic<int> ready { 0 };
        std::vector<std::thread> threads;

        for (int i = 0; i < restorers; ++i)
            threads.emplace_back (
                [&]
                {
                    ++ready;
                    while (ready.load() < restorers)
                        std::this_thread::yield();

                    ProcessorPresetManager::restoreFactoryPresets (presetFolder, presets);
                });

        // The threads use this pass's locals by reference, so they must end before the checks read
        // the folder and before ready goes out of scope.
        for (auto& thread : threads)
            thread.join();

        EXPECT_EQ (listing (presetFolder), factoryListing());

        for (const auto& preset : presets)
        {
            juce::MemoryBlock bytes;
            factory.getChildFile (preset.fileName).loadFileAsData (bytes);
            EXPECT_EQ (bytes, preset.bytes) << preset.fileName;
        }

        EXPECT_EQ (listing (presetFolder.getParentDirectory()).size(), listing (presetFolder).size() + 1)
            << "nothing may be left beside the folder";
    }
}

TEST_F (FactoryPresets, TheMenuEndsWithTheRestoreCommandWhichSteppingNeverReaches)
{
    processor = std::make_unique<GuipluginAudioProcessor>();
    // A manager of the test's own, limited to two presets, on the folder where the processor has
    // just written Default.rcp.
    ProcessorPresetManager manager (*processor, processor->getParameterState(), presetFolder, ".rcp", twoPresets());
    PresetBox box (manager);
    ASSERT_EQ (box.getNumItems(), 3); // Factory's One and Two, then Default
    EXPECT_EQ (box.getPresetFiles().size(), 3);

    ASSERT_TRUE (presetFolder.getChildFile ("Factory/Two.rcp").deleteFile());
    box.refreshMenu();
    ASSERT_EQ (box.getNumItems(), 2);
    box.setSelectedItemIndex (0, juce::dontSendNotification);

    auto menu = box.createMenuToShow();
    juce::PopupMenu::MenuItemIterator items (menu);
    std::function<void()> restore;
    juce::StringArray texts;

    while (items.next())
    {
        texts.add (items.getItem().isSeparator ? "---" : items.getItem().text);

        if (items.getItem().text == PresetBox::restoreFactoryPresetsText)
            restore = items.getItem().action;
    }

    EXPECT_EQ (texts, juce::StringArray ("Factory", "Default", "---", PresetBox::restoreFactoryPresetsText));
    // Calling an empty std::function would throw, so a missing command stops the test here.
    ASSERT_TRUE (restore != nullptr);

    restore();
    EXPECT_TRUE (presetFolder.getChildFile ("Factory/Two.rcp").existsAsFile());
    ASSERT_EQ (box.getNumItems(), 3) << "the folder is listed again, the command is no item";

    // Index 2 is Default, the last preset. The restore command stands after it in the shown menu,
    // yet stepping goes from 2 to 0 and back to 2.
    box.setSelectedItemIndex (2, juce::dontSendNotification);
    box.selectNextPreset();
    EXPECT_EQ (box.getSelectedItemIndex(), 0) << "Next from the last preset wraps to the first";
    box.selectPreviousPreset();
    EXPECT_EQ (box.getSelectedItemIndex(), 2);
}

TEST_F (FactoryPresets, TheReadmeListsThemInTheMenusOrder)
{
    processor = std::make_unique<GuipluginAudioProcessor>();
    PresetBox box (processor->getPresetManager());
    juce::StringArray menuOrder;

    // Finds the factory submenu at the top level and reads its entries in display order. The check
    // of subMenu passes over a plain entry of the same name and keeps null from being
    // dereferenced.
    for (juce::PopupMenu::MenuItemIterator items (*box.getRootMenu()); items.next();)
        if (items.getItem().text == ProcessorPresetManager::factoryFolderName && items.getItem().subMenu != nullptr)
            for (juce::PopupMenu::MenuItemIterator inner (*items.getItem().subMenu); inner.next();)
                menuOrder.add (inner.getItem().text);

    ASSERT_EQ (menuOrder.size(), (int) ProcessorPresetManager::embeddedFactoryPresets().size());
    juce::PopupMenu::MenuItemIterator first (*box.getRootMenu());
    ASSERT_TRUE (first.next());
    EXPECT_EQ (first.getItem().text, ProcessorPresetManager::factoryFolderName) << "Factory comes before Default";

    // The rows of the README's factory table: "| Name | What it does | ...".
    juce::StringArray lines;
    juce::File (KT9W_SOURCE_DIR).getChildFile ("README.md").readLines (lines);
    // The whole line must match, so a change to the table's heading has to be made here too;
    // otherwise indexOf returns -1 and the next check stops the test.
    const auto header = lines.indexOf ("| Name | What it does | Settings (the rest at their defaults) "
                                       "| Low / mid / high vs dry (dB) |");
    ASSERT_GE (header, 0) << "the README has no factory preset table";
    juce::StringArray readmeOrder;

    // Starting two lines down skips the heading and the Markdown rule below it. The rows end at
    // the first line that does not begin with "| ". A row "| Soft | gentle | x |" loses its first
    // "| " and is cut at the next " |", leaving "Soft".
    for (int i = header + 2; i < lines.size() && lines[i].startsWith ("| "); ++i)
        readmeOrder.add (
            lines[i].fromFirstOccurrenceOf ("| ", false, false).upToFirstOccurrenceOf (" |", false, false));

    EXPECT_EQ (readmeOrder, menuOrder);
}
