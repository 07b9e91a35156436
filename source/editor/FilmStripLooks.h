#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

#include "editor/FilmStrip.h"

/** A slider look that draws one frame of a vertical film strip chosen from the slider's value.

    The five looks below are this one class behind the five names the editor's design uses: each
    only names its strip, the number of frames in it and the rule that turns the slider's
    position in its range into a frame number.
*/
class FilmStripSliderLook : public juce::LookAndFeel_V4
{
public:
    /** How a proportion of the range (0 at the minimum, 1 at the maximum) selects a frame. */
    enum class Mapping
    {
        /** 120 frames: ceil (p^skew × 119) in single precision, the skew being the slider's own
            (which its parameter attachment takes from the parameter's range). */
        powerCurve,
        /** 120 frames: ceil (p × 119). */
        linear,
        /** 130 frames, 0-128 used: frame 0 at the centre, 1-64 down to the minimum, 65-128 up
            to the maximum. */
        centreOut
    };

    /** Draws frames of strip (nothing when it has none) chosen by mapping. */
    FilmStripSliderLook (FilmStrip strip, Mapping mapping);
    ~FilmStripSliderLook() override;

    /** The frame for a proportion of the range, with the skew the power curve uses; proportions
        outside 0-1 are limited to it. */
    static int frameForProportion (Mapping mapping, double proportion, double skew) noexcept;

    /** The frame the slider's current value selects. */
    int frameForSlider (const juce::Slider& slider) const noexcept;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    /** The value popup of the small knobs, in the embedded face. */
    juce::Font getSliderPopupFont (juce::Slider& slider) override;

    /** The film strip's frames, decoded as they are drawn. */
    const FilmStrip filmStrip;

    /** The value-to-frame rule. */
    const Mapping frameMapping;

private:
    // The frame each slider shows, held so that the image cache keeps what is on screen for as
    // long as the window is open and drops only frames no slider shows any more.
    std::map<const juce::Slider*, juce::Image> framesOnScreen;
};

/** The drive knob's look: 120 frames of 334 × 405, power-curve mapping. */
class CustomLookAndFeel2A final : public FilmStripSliderLook
{
public:
    CustomLookAndFeel2A();
};

/** The distrukt fader's look: 120 frames of 359 × 616, linear mapping. */
class CustomLookAndFeel2B final : public FilmStripSliderLook
{
public:
    CustomLookAndFeel2B();
};

/** The trim and mix knobs' look: 130 frames of 64 × 64 stretched over the slider, centre-out
    mapping. */
class CustomLookAndFeel2D final : public FilmStripSliderLook
{
public:
    CustomLookAndFeel2D();
};

/** The low-pass knob's look: 120 frames of 104 × 124, linear mapping. */
class CustomLookAndFeel2F final : public FilmStripSliderLook
{
public:
    CustomLookAndFeel2F();
};

/** The high-pass knob's look: 120 frames of 112 × 128, linear mapping. */
class CustomLookAndFeel2G final : public FilmStripSliderLook
{
public:
    CustomLookAndFeel2G();
};

/** The preset box and its drop-down menu: embedded font, black menu, light grey items. */
class PresetLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PresetLookAndFeel();
    ~PresetLookAndFeel() override;

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;

    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColourToUse) override;

    juce::Font getComboBoxFont (juce::ComboBox& box) override;

    /** The menu's layout font: the embedded face at the framework's menu height. */
    juce::Font getPopupMenuFont() override;

    /** The embedded preset font at the height the box and the menu use. */
    juce::Font getPresetFont() const;

private:
    float cornerSize = 0.0f;

    // Held rather than asked for per call: the menu asks for the font for every item.
    juce::Typeface::Ptr presetTypeface;
};
