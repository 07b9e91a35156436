/*
 * Draws rotary sliders from film strip frames and gives combo boxes and popup menus the embedded
 * typeface. For a slider, drawRotarySlider() has the value turned into a proportion of its range,
 * then into a frame number by the look's mapping, and keeps the fetched frame per slider before
 * drawing it. The concrete slider looks differ only in strip, frame count and mapping. The menu
 * look takes its typeface once, at construction, and derives its fonts from it.
 */
#include "editor/FilmStripLooks.h"

#include <cmath>

#include "editor/EmbeddedTypeface.h"

namespace
{
constexpr float presetFontHeight = 20.0f;

const juce::Colour menuItemTextColour { 0xffd3d3d3 };

// The heights of the framework's own default fonts for the slider popup and the menu's layout.
constexpr float sliderPopupFontHeight = 15.0f;
constexpr float popupMenuFontHeight = 17.0f;
} // namespace

//==============================================================================
FilmStripSliderLook::FilmStripSliderLook (FilmStrip strip, Mapping mapping)
    : filmStrip (std::move (strip)), frameMapping (mapping)
{
}

FilmStripSliderLook::~FilmStripSliderLook() = default;

int FilmStripSliderLook::frameForProportion (Mapping mapping, double proportion, double skew) noexcept
{
    // NaN would pass through jlimit and make the conversion to int undefined, so non-finite input,
    // infinity included, counts as the minimum.
    const auto p = std::isfinite (proportion) ? juce::jlimit (0.0, 1.0, proportion) : 0.0;

    switch (mapping)
    {
        case Mapping::powerCurve:
            // Rounding up keeps frame 0 for the very start and reaches 119, the last of 120
            // frames, at the top. With p = 0.25 and skew 0.5 the power is 0.5, and 59.5 gives
            // frame 60; the linear mapping gives 29.75, so frame 30.
            return (int) std::ceil (std::pow ((float) p, (float) skew) * 119.0f);

        case Mapping::linear:
            return (int) std::ceil (p * 119.0);

        case Mapping::centreOut:
        {
            // The strip holds two runs that both start near the centre. The lower half counts
            // backwards: p = 0 gives 64, p = 0.5 gives k = 64 and so frame 0. Above the centre k
            // is the frame itself, from 65 up to 128 at p = 1.
            const auto k = (int) std::ceil (p * 128.0);
            return k >= 65 ? k : 64 - k;
        }
    }

    return 0;
}

int FilmStripSliderLook::frameForSlider (const juce::Slider& slider) const noexcept
{
    const auto minimum = slider.getMinimum();
    const auto length = slider.getMaximum() - minimum;

    // The position follows the value linearly; the power curve applies the slider's skew.
    const auto proportion = length > 0.0 ? (slider.getValue() - minimum) / length : 0.0;
    return frameForProportion (frameMapping, proportion, slider.getSkewFactor());
}

juce::Font FilmStripSliderLook::getSliderPopupFont (juce::Slider&)
{
    if (auto face = embeddedTypeface())
        return juce::Font (face).withHeight (sliderPopupFontHeight);

    return juce::Font (sliderPopupFontHeight);
}

void FilmStripSliderLook::drawRotarySlider (juce::Graphics& g, int x, int y, int, int, float, float, float,
                                            juce::Slider& slider)
{
    // The stored image keeps the cache from dropping a frame its slider still shows, so a repaint
    // need not decode it again. Assigning the new frame lets go of the slider's previous one.
    auto& frame = framesOnScreen[&slider];
    frame = filmStrip.getFrame (frameForSlider (slider));

    if (! frame.isValid())
        return;

    if (frameMapping == Mapping::centreOut)
    {
        // The small trim frames are stretched over the whole slider.
        g.drawImage (frame, 0, 0, slider.getWidth(), slider.getHeight(), 0, 0, frame.getWidth(), frame.getHeight());
        return;
    }

    // One frame at its own pixel size: the editor sizes these sliders to the frame and its
    // component transform does all the scaling.
    g.drawImageAt (frame, x, y);
}

// The frame count goes with the 119 in frameForProportion(): a longer strip would never show its
// last frames, and a shorter one would stay on its last frame near the top.
CustomLookAndFeel2A::CustomLookAndFeel2A()
    : FilmStripSliderLook (FilmStrip::embedded ("BigKnob_334x405", 120), Mapping::powerCurve)
{
}

CustomLookAndFeel2B::CustomLookAndFeel2B()
    : FilmStripSliderLook (FilmStrip::embedded ("Fader_359x616", 120), Mapping::linear)
{
}

// centreOut selects frames up to 128, so this strip needs at least 129.
CustomLookAndFeel2D::CustomLookAndFeel2D()
    : FilmStripSliderLook (FilmStrip::embedded ("knob_bidirectional", 130), Mapping::centreOut)
{
}

CustomLookAndFeel2F::CustomLookAndFeel2F()
    : FilmStripSliderLook (FilmStrip::embedded ("smallkb2_104x124", 120), Mapping::linear)
{
}

CustomLookAndFeel2G::CustomLookAndFeel2G()
    : FilmStripSliderLook (FilmStrip::embedded ("smallkb1_112x128", 120), Mapping::linear)
{
}

//==============================================================================
PresetLookAndFeel::PresetLookAndFeel() : presetTypeface (embeddedTypeface())
{
}

PresetLookAndFeel::~PresetLookAndFeel() = default;

juce::Font PresetLookAndFeel::getPresetFont() const
{
    // Without the embedded face the text falls back to the default typeface at the same height.
    if (presetTypeface == nullptr)
        return juce::Font (presetFontHeight);

    return juce::Font (presetTypeface).withHeight (presetFontHeight);
}

juce::Font PresetLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return getPresetFont();
}

juce::Font PresetLookAndFeel::getPopupMenuFont()
{
    // Height 17 serves the layout and the submenu arrow only; drawPopupMenuItem() draws its text
    // with getPresetFont() at 20.
    return getPresetFont().withHeight (popupMenuFontHeight);
}

void PresetLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colour (0xff000000));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, cornerSize);
}

void PresetLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                           bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                           const juce::String& text, const juce::String& shortcutKeyText,
                                           const juce::Drawable* icon, const juce::Colour*)
{
    if (isSeparator)
    {
        auto r = area.reduced (5, 0);
        // Leaves the one-pixel line in the middle: of 9 rows, 4 are removed and the fifth is
        // drawn.
        r.removeFromTop (juce::roundToInt (((float) r.getHeight() * 0.5f) - 0.5f));

        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0x1a));
        g.fillRoundedRectangle (r.removeFromTop (1).toFloat(), 1.0f);
        return;
    }

    // Inactive items are not dimmed and the caller's text colour is not used: the menu keeps
    // one light grey on its black background.
    auto textColour = menuItemTextColour;

    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle (area.toFloat(), cornerSize);
        textColour = findColour (juce::PopupMenu::highlightedTextColourId);
    }

    g.setColour (textColour);

    const auto font = getPresetFont();
    g.setFont (font);

    // From here r is what remains for the text, so the order of the cuts sets the layout: 40
    // pixels for icon or tick, 20 more after an icon, then the arrow's strip and a right margin.
    auto r = area;
    const auto iconArea = r.removeFromLeft (40).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                          0.55f);
        r.removeFromLeft (20);
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea, true));
    }

    if (hasSubMenu)
    {
        const auto ascent = getPopupMenuFont().getAscent();
        // The arrow starts at the left edge of the strip cut off here. With an ascent of 14, d is
        // 4.9, so it spans 9.8 pixels in height and 4.9 in width.
        const auto x = (float) r.removeFromRight ((int) ascent).getX();
        const auto centreY = (float) (r.getY() + r.getHeight() / 2);
        const auto d = 0.35f * ascent;

        juce::Path arrow;
        arrow.startNewSubPath (x, centreY - d);
        arrow.lineTo (x + d, centreY);
        arrow.lineTo (x, centreY + d);
        g.strokePath (arrow, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    r.removeFromRight (20);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        // Three quarters of the preset height, 15, sets the shortcut apart from the item's text,
        // which shares the same rectangle from the left.
        g.setFont (font.withHeight (font.getHeight() * 0.75f).withHorizontalScale (0.95f));
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}
