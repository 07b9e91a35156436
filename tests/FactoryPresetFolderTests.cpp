/*
 * Exercises how `ProcessorPresetManager` writes its presets into a `Factory` folder below a preset
 * folder, and whether the embedded presets load and sound as intended. Early tests call
 * `writeFactoryPresets` directly and compare recursive directory listings and file contents after
 * user changes, a full disk and simultaneous calls. Later ones go through a processor, a manager
 * and a `PresetBox`, so the same files are followed from disk into the menu, the live parameters
 * and rendered audio. Files live under the fixture's `base`, which some tests delete between
 * rounds to start from nothing.
 */
#include "PresetTestSupport.h"

// The factory presets: written once, safely, and each one usable.

using namespace PresetTestSupport;

namespace
{
/** Two small presets standing in for the embedded ones. */
std::vector<ProcessorPresetManager::FactoryPreset> twoFactoryPresets()
{
    // The sizes count characters without the terminating zero, so the comparisons see exactly
    // three bytes per file.
    return { { "One.rcp", juce::MemoryBlock ("one", 3) }, { "Two.rcp", juce::MemoryBlock ("two", 3) } };
}
} // namespace

// Each row runs the writer, one user action, then the writer again. The existence of `Factory`
// decides, not the individual files: a deleted `Two.rcp` must stay deleted and an edited `One.rcp`
// must keep its new bytes.
TEST_F (Presets, FactoryPresetsAreWrittenOnceAndThenLeftToTheUser)
{
    const auto factory = folder.getChildFile ("Factory");
    const juce::MemoryBlock mine ("mine", 4);

    struct Row
    {
        const char* what;
        std::function<void()> userAction; // between the first and the next start
        // Paths relative to `Factory`, in the order `listing` returns them.
        juce::StringArray expected;
        // The bytes `One.rcp` must hold after the second write.
        juce::MemoryBlock one;
    };

    // The lambdas capture `factory` and `mine` by reference, so both must be declared before the
    // table and outlive it.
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
        ASSERT_EQ (listing (folder), juce::StringArray ("Factory", "Factory/One.rcp", "Factory/Two.rcp"));

        row.userAction();
        ProcessorPresetManager::writeFactoryPresets (folder, twoFactoryPresets());

        EXPECT_EQ (listing (factory), row.expected);
        EXPECT_EQ (contentOf (factory.getChildFile ("One.rcp")), row.one);
        // Listings are recursive, so the parent shows the preset folder itself plus everything in
        // it: for the first row 3 entries inside and 4 from the parent. Anything left beside the
        // preset folder would break that difference of one.
        EXPECT_EQ (listing (folder.getParentDirectory()).size(), listing (folder).size() + 1)
            << "no staging folder may be left: " << listing (folder.getParentDirectory()).joinIntoString (", ");
    }

    // A file of that name is the user's too.
    base.deleteRecursively();
    writeFile (factory, mine);
    ProcessorPresetManager::writeFactoryPresets (folder, twoFactoryPresets());
    EXPECT_EQ (contentOf (factory), mine);
}

TEST_F (Presets, AFullDiskLeavesNoHalfFactoryFolderAndTheNextStartWritesIt)
{
    const auto small = base.getChildFile ("small");
    ASSERT_TRUE (small.createDirectory().wasOk());
    const auto mount = "mount -t tmpfs -o size=16k tmpfs '" + small.getFullPathName() + "' 2>/dev/null";

    // Mounting usually needs privileges, so a refusal skips the test. This comes before the guard
    // below exists, so nothing is unmounted that was never mounted.
    if (std::system (mount.toRawUTF8()) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";

    // Unmounts at the end of the scope, also when a failed `ASSERT_TRUE` returns early; otherwise
    // the mount would stay behind and get in the way of deleting `base`.
    struct Unmount
    {
        ~Unmount() { EXPECT_EQ (std::system (command.toRawUTF8()), 0); }
        juce::String command;
    };

    const auto presetFolder = small.getChildFile ("KT9W");
    const auto presets = ProcessorPresetManager::embeddedFactoryPresets();
    // Declared outside the scope because the listing has to be taken while the tmpfs is mounted,
    // yet is checked after it is gone.
    juce::StringArray afterFailure;

    {
        const Unmount unmount { "umount '" + small.getFullPathName() + "'" };
        ASSERT_TRUE (presetFolder.createDirectory().wasOk());
        ProcessorPresetManager::writeFactoryPresets (presetFolder, presets);
        afterFailure = listing (small);
    }

    EXPECT_EQ (afterFailure, juce::StringArray ("KT9W"))
        << "a page per file does not fit into 16 kB: " << afterFailure.joinIntoString (", ");

    // With room again, the next start writes the whole folder.
    ASSERT_TRUE (presetFolder.createDirectory().wasOk());
    // The unmount took the preset folder with it, which is why it was created again; this write
    // lands on the disk that holds `base`.
    ProcessorPresetManager::writeFactoryPresets (presetFolder, presets);
    EXPECT_EQ (listing (presetFolder.getChildFile ("Factory")).size(), (int) presets.size());
}

TEST_F (Presets, ProcessorsStartingTogetherLeaveOneCompleteFactoryFolder)
{
    const auto presets = ProcessorPresetManager::embeddedFactoryPresets();
    ASSERT_GE (presets.size(), 12u);
    constexpr int starters = 8;

    for (int round = 0; round < 10; ++round)
    {
        base.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory().wasOk());
        // Belongs to one round, so each round's barrier starts from zero.
        std::atomic<int> ready { 0 };
        std::vector<std::thread> threads;

        for (int i = 0; i < starters; ++i)
            threads.emplace_back (
                [&]
                {
                    ++ready;
                    // A spinning barrier: no thread writes until all eight have arrived, which
                    // makes their calls overlap as much as possible. Yielding lets the late ones
                    // run when there are fewer cores than threads.
                    while (ready.load() < starters)
                        std::this_thread::yield();

                    ProcessorPresetManager::writeFactoryPresets (folder, presets);
                });

        for (auto& t : threads)
            t.join();

        const auto factory = folder.getChildFile ("Factory");
        ASSERT_EQ (listing (factory).size(), (int) presets.size()) << "round " << round;

        for (const auto& preset : presets)
            EXPECT_EQ (contentOf (factory.getChildFile (preset.fileName)), preset.bytes) << preset.fileName;

        EXPECT_EQ (listing (folder.getParentDirectory()).size(), listing (folder).size() + 1)
            << "no staging folder may be left: " << listing (folder.getParentDirectory()).joinIntoString (", ");
    }
}

TEST_F (Presets, TheFirstListingWritesTheEmbeddedFactoryPresetsIntoTheFactorySubMenu)
{
    const auto dataHome = base.getChildFile ("data");
    // Must be set before the processor is constructed, so that its start resolves the preset
    // folder below `base` and not in the real user's data.
    const ScopedEnvironment environment ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8());
    const GuipluginAudioProcessor started;
    const auto presetFolder = dataHome.getChildFile ("Morvane/Presets/KT9W");
    ASSERT_EQ (ProcessorPresetManager::defaultPresetDirectory(), presetFolder);
    EXPECT_EQ (listing (presetFolder), juce::StringArray ("Default.rcp")) << "a start alone writes only Default";

    juce::StringArray expected ("Default.rcp", "Factory");

    for (const auto& preset : ProcessorPresetManager::embeddedFactoryPresets())
        expected.add ("Factory/" + preset.fileName);

    // Case-sensitive sorting brings the expected paths into the order of `listing`, whatever order
    // the presets are embedded in.
    expected.sort (false);

    // The old box was built on the old manager, so it goes before that manager is replaced.
    box.reset();
    manager = std::make_unique<ProcessorPresetManager> (*processor, processor->getParameterState(), presetFolder,
                                                        ".rcp", ProcessorPresetManager::embeddedFactoryPresets());
    box = std::make_unique<PresetBox> (*manager);
    EXPECT_EQ (listing (presetFolder), expected);
    ASSERT_EQ (box->getRootMenu()->getNumItems(), 2) << "the sub-menu and Default";
    juce::PopupMenu::MenuItemIterator items (*box->getRootMenu());
    ASSERT_TRUE (items.next());
    EXPECT_EQ (items.getItem().text, "Factory");
    ASSERT_NE (items.getItem().subMenu, nullptr);
    // `expected` holds `Default.rcp`, `Factory` and one path per preset. With 12 presets that is
    // 14 entries: 12 in the sub-menu and, below, 13 that can be picked.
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
    // The files were written after the box was made, so it has to read the folder again.
    box->refreshMenu();
    ASSERT_EQ (box->getNumItems(), (int) presets.size());

    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    // The cast applies before the division: 72000 / 512 gives 140 whole blocks.
    const auto settledBlocks = (int) (1.5 * rate) / blockSize; // the smoothed gains start at 0
    std::vector<std::map<juce::String, double>> settings;

    for (int i = 0; i < box->getNumItems(); ++i)
    {
        // Pairs box item and preset by index, so the presets must be embedded in the order the box
        // lists them; the name check below catches a mismatch.
        const auto& preset = presets[(size_t) i];
        SCOPED_TRACE (preset.fileName);
        const auto name = preset.fileName.upToLastOccurrenceOf (".", false, false);
        ASSERT_EQ (box->getItemText (i), name);
        EXPECT_FALSE (ProcessorPresetManager::readPresetFile (box->getPresetFiles()[i]).isEmpty());
        // The lookup by name must ignore case.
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
            // Compares the live parameter with the stored value, leaving room for float rounding.
            EXPECT_NEAR (value (id.toRawUTF8()), values[id], 1.0e-4) << id;
        }

        EXPECT_EQ (values.size(), 9u);
        // Counted before the push, or every preset would match itself. One differing value is
        // enough.
        EXPECT_EQ (std::count (settings.begin(), settings.end(), values), 0) << "the same settings as another preset";
        settings.push_back (values);

        // A fresh instance with these settings, at 0 dBFS: finite, and no sample above full scale.
        for (const auto frequency : { 100.0f, 1000.0f })
        {
            GuipluginAudioProcessor fresh;
            fresh.setStateInformation (preset.bytes.getData(), (int) preset.bytes.getSize());
            ProcessorTestSupport::prepare (fresh, rate, blockSize);
            const auto fullScale = ProcessorTestSupport::sine (frequency, 1.0f, rate);
            const auto output = ProcessorTestSupport::render (fresh, fullScale, 2, blockSize, settledBlocks + 40);

            for (int channel = 0; channel < 2; ++channel)
            {
                // Skips 140 * 512 = 71680 samples and judges the remaining 40 blocks, 20480
                // samples per channel.
                const auto* settled = output.getReadPointer (channel, settledBlocks * blockSize);
                const auto range = juce::FloatVectorOperations::findMinAndMax (settled, 40 * blockSize);
                EXPECT_TRUE (std::isfinite (range.getStart()) && std::isfinite (range.getEnd()));
                // The larger of the negated minimum and the maximum is the peak: a range of -0.9
                // to 0.7 gives 0.9. Exactly 1.0 already fails.
                EXPECT_LT (juce::jmax (-range.getStart(), range.getEnd()), 1.0f)
                    << frequency << " Hz, channel " << channel;
            }
        }
    }
}
