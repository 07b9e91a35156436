/*
 * Draws the two picture buttons into snapshots and reads single pixels to tell which frame was
 * used. The upper frame is red and the lower blue, so a colour names its frame. The push button
 * chooses by mouse state, the toggle by its toggle state alone.
 */
#include "EditorTestSupport.h"

// The picture buttons: which half of their two-frame picture they draw.

namespace
{
using namespace EditorTesting;

TEST (PictureButtons, PushButtonShowsBottomFrameOnlyWhileDown)
{
    VaduzErozoziSimpleButton button ("b");
    button.picture = solidFrames (4, 4, { juce::Colours::red, juce::Colours::blue });
    button.setSize (6, 12);

    // Hovering counts as not pressed, so only buttonDown reaches the blue frame.
    struct Row
    {
        juce::Button::ButtonState state;
        juce::Colour upperHalf;
    };

    const Row rows[] = { { juce::Button::buttonNormal, juce::Colours::red },
                         { juce::Button::buttonOver, juce::Colours::red },
                         { juce::Button::buttonDown, juce::Colours::blue } };

    for (const auto& row : rows)
    {
        button.setState (row.state);
        const auto shot = button.createComponentSnapshot (button.getLocalBounds());
        EXPECT_EQ (shot.getPixelAt (0, 0), row.upperHalf) << (int) row.state;
        EXPECT_EQ (shot.getPixelAt (3, 3), row.upperHalf) << (int) row.state;
        // The button is 12 high and the frame covers its upper 6 rows, so row 8 must stay
        // transparent.
        EXPECT_EQ (shot.getPixelAt (3, 8).getAlpha(), 0) << "the lower half stays undrawn";
    }
}

TEST (PictureButtons, ToggleShowsTopFrameWhenOnWhateverTheMouseDoes)
{
    Retrotogglebutton toggle ("t");
    toggle.picture = solidFrames (4, 4, { juce::Colours::red, juce::Colours::blue });
    toggle.setSize (6, 10);

    // All six combinations run, so a mouse state that changed the frame would show. Unlike the
    // push button, the toggle fills its whole height: row 7 of 10 has the colour too.
    for (const auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
    {
        for (const bool on : { true, false })
        {
            toggle.setToggleState (on, juce::dontSendNotification);
            toggle.setState (state);
            const auto expected = on ? juce::Colours::red : juce::Colours::blue;
            const auto shot = toggle.createComponentSnapshot (toggle.getLocalBounds());
            EXPECT_EQ (shot.getPixelAt (0, 0), expected);
            EXPECT_EQ (shot.getPixelAt (3, 7), expected);
        }
    }
}
} // namespace
