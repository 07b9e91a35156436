/*
 * Exercises the editor's controls by calling their mouse handlers and callbacks directly, then
 * checks the parameter, the picture frame or the preset files that should have changed. Each test
 * uses the EditorTest fixture, where open() creates the editor; whether a parameter is set before
 * or after that call decides if the test covers the initial state or a later update.
 */
#include "EditorTestSupport.h"

// The controls: double-click values, the drive curve, the toggles and the preset buttons.

namespace
{
using namespace EditorTesting;

TEST_F (EditorTest, DoubleClickAndAltClickReturnToTheirValuesInsideTheRange)
{
    open();

    struct Row
    {
        const char* id;
        float start, expected;
        const char* suffix;
    };

    // The two filter rows expect their start value back: these knobs have no return value, so both
    // gestures must leave them alone.
    const Row rows[] = {
        { ParameterIds::driveKnob, 3.0f, 0.5f, "" },     { ParameterIds::distruktSlider, 0.7f, 0.0f, "" },
        { ParameterIds::intrimKnob, 5.0f, 0.0f, " dB" }, { ParameterIds::outtrimKnob, -4.0f, 0.0f, " dB" },
        { ParameterIds::drymixKnob, 40.0f, 0.0f, " %" }, { ParameterIds::lpKnob, 5000.0f, 5000.0f, "" },
        { ParameterIds::hpKnob, 300.0f, 300.0f, "" },
    };

    for (const auto& row : rows)
    {
        auto& s = slider (row.id);
        EXPECT_EQ (s.getTextValueSuffix(), row.suffix) << row.id;
        EXPECT_EQ (s.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::NoTextBox);

        set (row.id, row.start);
        s.mouseDoubleClick (mouseEventOn (s, {}, 2));
        EXPECT_FLOAT_EQ (value (row.id), row.expected) << row.id << " double-click";

        // Set again so that the alt-click has to do the work itself and cannot pass on the result
        // of the double-click.
        set (row.id, row.start);
        const juce::ModifierKeys altClick (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
        s.mouseDown (mouseEventOn (s, altClick, 1));
        s.mouseUp (mouseEventOn (s, altClick, 1));
        EXPECT_FLOAT_EQ (value (row.id), row.expected) << row.id << " alt-click";
    }

    EXPECT_EQ (slider (ParameterIds::intrimKnob).getTextFromValue (3.0), "3.0 dB");
}

// The frame follows the slider's skewed position, not the plain value, so the picture turns as the
// knob does.
TEST_F (EditorTest, DriveKnobFramesFollowTheSkewOfItsParameter)
{
    open();
    auto& drive = slider (ParameterIds::driveKnob);
    EXPECT_EQ (drive.getSkewFactor(), (double) ParameterTable::rows[ParameterTable::drive].skew);

    auto& look = dynamic_cast<FilmStripSliderLook&> (drive.getLookAndFeel());

    struct Row
    {
        float value;
        int frame;
    };

    const Row rows[] = { { 0.1f, 0 }, { 1.0f, 77 }, { 2.05f, 97 }, { 4.0f, 119 } };

    for (const auto& row : rows)
    {
        set (ParameterIds::driveKnob, row.value);
        EXPECT_EQ (look.frameForSlider (drive), row.frame) << row.value;
    }

    // The curve is the slider's: a knob without skew would show its frames evenly.
    drive.setSkewFactor (1.0);
    set (ParameterIds::driveKnob, 2.05f);
    // 2.05 lies halfway between 0.1 and 4.0, (2.05 - 0.1) / 3.9 = 0.5, so without skew it shows
    // the middle of frames 0 to 119. With the parameter's skew the same value gave 97.
    EXPECT_EQ (look.frameForSlider (drive), 60);
}

// The parameters are set before open(), so the first check covers the state the toggles take on
// when the editor is built.
TEST_F (EditorTest, TogglesShowTheirParametersAfterTheAttachments)
{
    set (ParameterIds::overDriveButton, 0.0f);
    set (ParameterIds::AGButton, 0.0f);
    open();

    for (const auto* id : { ParameterIds::overDriveButton, ParameterIds::AGButton })
    {
        auto& toggle = child<Retrotogglebutton> (id);
        EXPECT_FALSE (toggle.getToggleState()) << id;

        // The off picture is the bottom frame.
        const auto shot = toggle.createComponentSnapshot (toggle.getLocalBounds());
        // Rebuilds the expected picture by drawing the lower half of the two-frame image at the
        // toggle's size. The inner scope ends the Graphics object, and with it the drawing, before
        // the image is compared.
        juce::Image bottom (juce::Image::ARGB, toggle.getWidth(), toggle.getHeight(), true);
        {
            juce::Graphics g (bottom);
            const auto half = toggle.picture.getHeight() / 2;
            g.drawImage (toggle.picture, 0, 0, toggle.getWidth(), toggle.getHeight(), 0, half,
                         toggle.picture.getWidth(), half);
        }
        // A small mean difference is allowed instead of demanding identical pixels.
        EXPECT_LT (meanDifference (shot, bottom), 0.5) << id;

        // The attachment writes a flipped toggle to the parameter.
        toggle.setToggleState (true, juce::sendNotificationSync);
        EXPECT_EQ (value (id), 1.0f) << id;
    }
}

TEST_F (EditorTest, PresetButtonsRunThePresetOperations)
{
    const auto folder = processor->getPresetManager().presetDirectory;
    for (const auto* name : { "A", "B" })
        ASSERT_TRUE (folder.getChildFile (juce::String (name) + ".rcp").replaceWithData ("x", 1));

    open();
    auto& box = child<PresetBox>();
    folder.getChildFile ("Factory").deleteRecursively(); // written by the first listing; only A, B, Default here
    box.refreshMenu();
    // The rest relies on these indices: A is 0, B is 1 and Default is 2.
    ASSERT_EQ (box.getNumItems(), 3); // A, B, Default

    // Runs the button's callback at once, with no mouse event or message loop.
    auto click = [this] (const char* name) { child<VaduzErozoziSimpleButton> (name).onClick(); };

    box.setSelectedItemIndex (0, juce::dontSendNotification);
    click ("Next Preset Button");
    EXPECT_EQ (box.getSelectedItemIndex(), 1);
    click ("Previous Preset Button");
    click ("Previous Preset Button");
    // From B the first step back reaches A at 0, and the second wraps to the last item at 2.
    EXPECT_EQ (box.getSelectedItemIndex(), 2) << "wraps around";

    click ("Save Button");
    ASSERT_EQ (dialogs->pending.size(), 1u);
    const auto saved = folder.getChildFile ("Mine.rcp");
    // The fixture holds the file dialog's callback instead of showing a dialog; calling it with a
    // file plays the part of the user's choice. The size check above must be fatal, since front()
    // on an empty list is undefined.
    dialogs->pending.front() (saved);
    EXPECT_TRUE (saved.existsAsFile());
    EXPECT_EQ (box.getText(), "Mine");

    box.setText ("B", juce::dontSendNotification);
    click ("Delete Button");
    EXPECT_FALSE (folder.getChildFile ("B.rcp").exists());
    // Id 0 is how a ComboBox reports that nothing is selected.
    EXPECT_EQ (box.getSelectedId(), 0);
}
} // namespace
