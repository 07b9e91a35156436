/*
 * Checks the editor's geometry: the size it opens with, where its children go, and how the size
 * survives closing and resizing. The layout is expressed at 999 by 848, and each placed child
 * keeps its bounds in those units while a scale transform of width / 999 fits it to the window.
 * The tests therefore compare bounds and transform separately. Those on the stored ratio close and
 * reopen the editor around the settings file.
 */
#include "EditorTestSupport.h"

// The window: its size, the placement of every control, the stored size ratio and resizing.

namespace
{
using namespace EditorTesting;

TEST_F (EditorTest, FirstOpenIsDefaultSizeWithEveryControlScaledByTheActualRatio)
{
    auto& e = open();
    EXPECT_EQ (e.getWidth(), 549);
    EXPECT_EQ (e.getHeight(), 466);

    // Uses the whole-pixel width the window really has, so that the children fill it exactly.
    const auto expected = juce::AffineTransform::scale (549.0f / 999.0f);
    const auto placements = e.getPlacements();
    EXPECT_EQ (placements.size(), 17u);

    for (const auto& placement : placements)
    {
        // getBounds() leaves the transform out, so it must equal the unscaled placement at any
        // window size.
        EXPECT_EQ (placement.component.getBounds(), placement.bounds) << placement.component.getName();
        EXPECT_EQ (placement.component.getTransform(), expected) << placement.component.getName();
        EXPECT_EQ (placement.component.getParentComponent(), &e);
    }

    // Every child but the corner resizer is laid out; the resizer stays untransformed.
    auto* corner = findChild<juce::ResizableCornerComponent> (e, {});
    ASSERT_NE (corner, nullptr);
    EXPECT_EQ (corner->getBounds(), juce::Rectangle<int> (549 - 18, 466 - 18, 18, 18));
    EXPECT_TRUE (corner->isAlwaysOnTop());
    // The one child beyond the placements is the resizer, so a control added without a placement
    // fails here.
    EXPECT_EQ ((size_t) e.getNumChildComponents(), placements.size() + 1);
}

// Child order is also drawing order, later children being on top. The resizer is left out of the
// names; being always on top it comes after the rest, so the fixed indices used below hold.
TEST_F (EditorTest, ChildrenStackInTheirOrderWithTheirNames)
{
    auto& e = open();
    const juce::StringArray expectedNames { "driveKnob",
                                            "distruktSlider",
                                            "intrimKnob",
                                            "outtrimKnob",
                                            "drymixKnob",
                                            "lpKnob",
                                            "hpKnob",
                                            "",
                                            "Save Button",
                                            "Delete Button",
                                            "Previous Preset Button",
                                            "Next Preset Button",
                                            "",
                                            "",
                                            "overDriveButton",
                                            "AGButton",
                                            "" };
    juce::StringArray names;

    for (auto* c : e.getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*> (c) == nullptr)
            names.add (c->getName());

    EXPECT_EQ (names, expectedNames);
    EXPECT_NE (dynamic_cast<PresetBox*> (e.getChildComponent (7)), nullptr);
    EXPECT_EQ (dynamic_cast<juce::Label&> (*e.getChildComponent (16)).getText(), "Version 1.05");
    EXPECT_EQ (e.getChildComponent (7)->getLookAndFeel().findColour (juce::PopupMenu::backgroundColourId),
               juce::Colour (0xffffffff));

    for (auto* button : { e.getChildComponent (8), e.getChildComponent (11) })
        EXPECT_EQ (button->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    EXPECT_EQ (slider ("driveKnob").getMouseCursor(), juce::MouseCursor());
}

TEST_F (EditorTest, ReopensAtTheStoredSingleRatio)
{
    struct Row
    {
        int closedWidth, reopenedWidth, reopenedHeight;
    };

    // The ratio is stored in single precision: 549/999 lies just below the exact quotient.
    const Row rows[] = { { 549, 548, 466 }, { 499, 499, 423 }, { 999, 999, 848 } };

    // Closing at 549 stores a ratio slightly under 549/999. Multiplied by 999 it gives just under
    // 549, which is cut to 548, while the height of 848 * 0.5495 = 466.02 is still cut to 466. The
    // other two widths come back unchanged.
    for (const auto& row : rows)
    {
        open().setSize (row.closedWidth, 848 * row.closedWidth / 999);
        // The editor is closed before the file is read, so what is checked is the state a later
        // session would find.
        editor.reset();

        const auto stored = juce::parseXML (settingsFile());
        ASSERT_NE (stored, nullptr) << settingsFile().getFullPathName();
        auto* value = stored->getChildByAttribute ("name", "sizeRatio");
        ASSERT_NE (value, nullptr);
        // The tolerance is tight enough to tell the single-precision quotient from the
        // double-precision one.
        EXPECT_NEAR (value->getDoubleAttribute ("val"), (double) ((float) row.closedWidth / 999.0f), 1.0e-12);

        auto& reopened = open();
        EXPECT_EQ (reopened.getWidth(), row.reopenedWidth) << row.closedWidth;
        EXPECT_EQ (reopened.getHeight(), row.reopenedHeight) << row.closedWidth;
        editor.reset();
    }
}

TEST_F (EditorTest, SettingsFileIsPerUserAndAnEditedRatioIsHeldToTheLimits)
{
    const auto configHome = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
    EXPECT_EQ (settingsFile(), configHome.getChildFile ("Morvane/KT9W.settings"));

    // The folder need not exist yet, as no editor has been opened in this test.
    settingsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (settingsFile().replaceWithText (
        "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"sizeRatio\" val=\"1.5\"/></PROPERTIES>"));
    // A ratio of 1.5 is held to 1, which is the full 999 by 848.
    EXPECT_EQ (open().getWidth(), 999);
    EXPECT_EQ (editor->getHeight(), 848);
    editor.reset();

    ASSERT_TRUE (settingsFile().replaceWithText ("not a settings file"));
    // A file that cannot be parsed counts as no stored ratio, so the default width returns.
    EXPECT_EQ (open().getWidth(), 549);
}

TEST_F (EditorTest, CornerResizingKeepsTheLimitsAndTheAspect)
{
    auto& e = open();
    auto* constrainer = e.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 999.0 / 848.0);

    struct Row
    {
        juce::Rectangle<int> asked;
        int width, height;
    };

    // Asked too small, the fixed aspect ratio rounds the width of the 212-pixel minimum height
    // up, so only the limits and the aspect are checked there.
    const Row rows[] = { { { 0, 0, 5000, 5000 }, 999, 848 }, { { 0, 0, 10, 10 }, 0, 0 }, { { 0, 0, 700, 300 }, 0, 0 } };

    for (const auto& row : rows)
    {
        // The four flags stand for the top, left, bottom and right edges, so this imitates a drag
        // of the bottom-right corner.
        constrainer->setBoundsForComponent (&e, row.asked, false, false, true, true);
        EXPECT_GE (e.getWidth(), 249);
        EXPECT_LE (e.getWidth(), 999);
        EXPECT_GE (e.getHeight(), 212);
        EXPECT_LE (e.getHeight(), 848);
        // Whole-pixel sizes cannot hit the ratio exactly: 250 by 212 gives 1.179 against 1.178.
        EXPECT_NEAR ((double) e.getWidth() / e.getHeight(), 999.0 / 848.0, 0.01);

        if (row.width != 0)
        {
            EXPECT_EQ (e.getWidth(), row.width);
            EXPECT_EQ (e.getHeight(), row.height);
        }

        // Computed from the width after the constrainer has acted, not from the one asked for.
        const auto ratio = (float) e.getWidth() / 999.0f;
        EXPECT_EQ (e.getPlacements().front().component.getTransform(), juce::AffineTransform::scale (ratio));
    }
}
} // namespace
