/*
 * Paints the editor's picture buttons by stretching one half of a stacked two-frame picture into a
 * target rectangle. The button state picks the half, and an invalid picture leaves the button
 * undrawn.
 */
#include "editor/PictureButtons.h"

namespace
{
/** Draws the top (0) or bottom (1) half of a two-frame picture into a rectangle. */
void drawPictureHalf (juce::Graphics& g, const juce::Image& picture, int half, juce::Rectangle<int> destination)
{
    // Integer division drops the last row of an odd height: 121 rows give halves 0-59 and 60-119.
    const auto halfHeight = picture.getHeight() / 2;
    g.drawImage (picture, destination.getX(), destination.getY(), destination.getWidth(), destination.getHeight(), 0,
                 half * halfHeight, picture.getWidth(), halfHeight);
}
} // namespace

VaduzErozoziSimpleButton::VaduzErozoziSimpleButton (const juce::String& name) : juce::Button (name)
{
}

VaduzErozoziSimpleButton::~VaduzErozoziSimpleButton() = default;

void VaduzErozoziSimpleButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    if (picture.isValid())
        drawPictureHalf (g, picture, shouldDrawButtonAsDown ? 1 : 0, { 0, 0, getWidth(), getHeight() / 2 });
}

Retrotogglebutton::Retrotogglebutton (const juce::String& name) : juce::ToggleButton (name)
{
}

Retrotogglebutton::~Retrotogglebutton() = default;

void Retrotogglebutton::paintButton (juce::Graphics& g, bool, bool)
{
    // The frame order is the reverse of the push button's: the active state takes the top half.
    if (picture.isValid())
        drawPictureHalf (g, picture, getToggleState() ? 0 : 1, getLocalBounds());
}
