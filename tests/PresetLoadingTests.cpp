/*
 * Picks presets in the box and checks what reaches the processor when the file behind the item is
 * damaged, is no regular file or has gone. A file that is there but unusable is refused silently,
 * while a missing one makes the box ask for another through the dialogs. The tests compare the
 * full state bytes before and after, so a partly applied preset would show.
 */
#include "PresetTestSupport.h"

// Loading preset files: damaged, unusable and vanished ones.

using namespace PresetTestSupport;

TEST_F (Presets, DamagedOrUnusablePresetFilesLoadNothing)
{
    makeBox ({ { "Good.rcp", 1000.0f } });
    const auto good = contentOf (folder.getChildFile ("Good.rcp"));

    auto withoutValue = treeOf (folder.getChildFile ("Good.rcp"));
    withoutValue.getChildWithProperty ("id", ParameterIds::hpKnob).removeProperty ("value", nullptr);
    auto withTextValue = treeOf (folder.getChildFile ("Good.rcp"));
    withTextValue.getChildWithProperty ("id", ParameterIds::hpKnob).setProperty ("value", "loud", nullptr);
    auto withTrailingBytes = good;
    withTrailingBytes.append ("junk", 4);
    juce::MemoryBlock garbage (600);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    juce::Random (7).fillBitsRandomly (garbage.getData(), garbage.getSize());

    struct Row
    {
        const char* name;
        std::function<void (const juce::File&)> make;
    };

    // Several rows are close to valid: a good preset cut by nine bytes, one with four bytes too
    // many, and two with a single broken parameter. The pipe has no writer, so a loader that
    // simply opened it for reading would block and hang the test.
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
              // Passing true fills the added space with zeros. The file starts as a good preset
              // and ends one byte above the size limit.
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
    // A name that none of the files carries, so a load that changed just the name would alter the
    // state bytes too.
    liveTree().setProperty (currentPresetId, "Mine", nullptr);
    const auto before = stateBytes();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The silent call proves that the menu lists the file, otherwise the loop would test
        // nothing. The selection is then cleared, because a ComboBox sends no notification when
        // the item it already shows is set again.
        box->setText (row.name, juce::dontSendNotification);
        ASSERT_GE (box->getSelectedItemIndex(), 0);
        box->setSelectedId (0, juce::dontSendNotification);
        box->setText (row.name, juce::sendNotificationSync);
        pumpMessages();

        EXPECT_EQ (stateBytes(), before);
    }

    EXPECT_EQ (dialogs->requestCount, 0);
}

TEST_F (Presets, AVanishedPresetAsksForAFileOnceAndLoadsOnlyAGoodOne)
{
    makeBox ({ { "A.rcp", 1000.0f }, { "Gone.rcp", 2000.0f }, { "Spare/Other.rcp", 3000.0f } });
    // The link's target does not exist, so the menu can list the name although there is nothing to
    // read.
    fs::create_symlink ((folder.getFullPathName() + "/nowhere").toStdString(),
                        folder.getChildFile ("Dangling.rcp").getFullPathName().toStdString());
    const auto garbage = folder.getChildFile ("Spare/Garbage.bin");
    writeFile (garbage, juce::MemoryBlock ("\x05\x01\xff\xff\xff", 5));
    box->refreshMenu();
    folder.getChildFile ("Gone.rcp").deleteFile(); // listed, then removed behind the box's back

    set (ParameterIds::lpKnob, 8000.0f);
    // Pending parameter changes must reach the state tree before the flag is cleared and the
    // snapshot taken, or they would alter both later.
    flushParameters();
    liveTree().setProperty (modifiedId, false, nullptr);
    const auto before = stateBytes();

    struct Row
    {
        const char* item;
        juce::File answer;
        float expectedLowPass;
    };

    // The order matters: the first three rows must leave the state at the snapshot, so the one
    // that loads comes last. The check after the loop builds on its 3000. An empty answer is a
    // cancelled dialog.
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

        // Holds for the garbage answer too: a bad choice ends the attempt and does not open a
        // second dialog.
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
    dialogs->answer (folder.getChildFile ("A.rcp"));
    // A.rcp holds 1000, so a load would be visible. The 3000 is what the last row loaded.
    EXPECT_EQ (value (ParameterIds::lpKnob), 3000.0f);
}
