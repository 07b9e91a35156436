#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <map>
#include <memory>

#include "editor/FilmStripComponent.h"
#include "editor/FilmStripFrames.h"
#include "editor/PresetBox.h"
#include "plugin/PluginProcessor.h"

/** A slider look that draws one frame of a vertical film strip chosen from the slider's value.

    The five concrete looks below differ only in their picture, the number of frames in it and
    the rule that turns the slider's position in its range into a frame number.
*/
class FilmStripSliderLook : public juce::LookAndFeel_V4
{
public:
    /** How a proportion of the range (0 at the minimum, 1 at the maximum) selects a frame. */
    enum class Mapping
    {
        /** 120 frames: ceil (p^0.3 × 119) in single precision, in step with the drive skew. */
        powerCurve,
        /** 120 frames: ceil (p × 119). */
        linear,
        /** 130 frames, 0-128 used: frame 0 at the centre, 1-64 down to the minimum, 65-128 up
            to the maximum. */
        centreOut
    };

    /** Draws frames of strip (nothing when it is null or invalid) chosen by mapping. */
    FilmStripSliderLook (std::shared_ptr<FilmStripFrames> strip, Mapping mapping);
    ~FilmStripSliderLook() override;

    /** The frame for a proportion of the range; proportions outside 0-1 are limited to it. */
    static int frameForProportion (Mapping mapping, double proportion) noexcept;

    /** The frame the slider's current value selects. */
    int frameForSlider (const juce::Slider& slider) const noexcept;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    /** The film strip's frames, decoded as they are drawn. */
    const std::shared_ptr<FilmStripFrames> filmStrip;

    /** The value-to-frame rule. */
    const Mapping frameMapping;

private:
    // The frame each slider shows, held so that the image cache keeps what is on screen for as
    // long as the window is open and drops only frames no slider shows any more.
    std::map<const juce::Slider*, juce::Image> framesOnScreen;
};

/** Drive knob: 120 frames of 334 × 405, power-curve mapping. */
class CustomLookAndFeel2A : public FilmStripSliderLook
{
public:
    CustomLookAndFeel2A();
    ~CustomLookAndFeel2A() override;
};

/** Distrukt fader: 120 frames of 359 × 616, linear mapping. */
class CustomLookAndFeel2B : public FilmStripSliderLook
{
public:
    CustomLookAndFeel2B();
    ~CustomLookAndFeel2B() override;
};

/** Trim and mix knobs: 130 frames of 64 × 64 stretched over the slider, centre-out mapping. */
class CustomLookAndFeel2D : public FilmStripSliderLook
{
public:
    CustomLookAndFeel2D();
    ~CustomLookAndFeel2D() override;
};

/** Low-pass knob: 120 frames of 104 × 124, linear mapping. */
class CustomLookAndFeel2F : public FilmStripSliderLook
{
public:
    CustomLookAndFeel2F();
    ~CustomLookAndFeel2F() override;
};

/** High-pass knob: 120 frames of 112 × 128, linear mapping. */
class CustomLookAndFeel2G : public FilmStripSliderLook
{
public:
    CustomLookAndFeel2G();
    ~CustomLookAndFeel2G() override;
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

    /** The embedded preset font at the height the box and the menu use. */
    juce::Font getPresetFont() const;

private:
    float cornerSize = 0.0f;

    // Made once per look rather than per call: the menu asks for the font for every item.
    juce::Typeface::Ptr presetTypeface;
};

/** A push button drawn from a two-frame picture: top frame normally, bottom frame while held
    down. The picture fills the upper half of the button; the lower half still takes clicks. */
class VaduzErozoziSimpleButton : public juce::Button
{
public:
    explicit VaduzErozoziSimpleButton (const juce::String& name);
    ~VaduzErozoziSimpleButton() override;

    /** Two frames stacked top (up) to bottom (down); set by the owner. */
    juce::Image picture;

protected:
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

/** A toggle drawn from a two-frame picture over the whole button: top frame on, bottom off. */
class Retrotogglebutton : public juce::ToggleButton
{
public:
    explicit Retrotogglebutton (const juce::String& name);
    ~Retrotogglebutton() override;

    /** Two frames stacked top (on) to bottom (off); set by the owner. */
    juce::Image picture;

protected:
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

/** The plug-in window: one 999 × 848 background with every control placed in those design
    coordinates, the whole scaled by one factor that the user sets with the corner resizer and
    that is remembered in a small settings file. */
class GuipluginAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int baseWidth = 999;
    static constexpr int baseHeight = 848;
    static constexpr int minimumWidth = 249;
    static constexpr int minimumHeight = 212;
    static constexpr double defaultSizeRatio = 0.55;

    /** Name of the stored window size: the window width divided by 999. */
    static constexpr const char* sizeRatioKey = "sizeRatio";

    explicit GuipluginAudioProcessorEditor (GuipluginAudioProcessor& processorToUse);
    ~GuipluginAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The file that keeps the window size for this user. On Linux this is
        $XDG_CONFIG_HOME/Morvane/KT9W.settings (default ~/.config). */
    static juce::File windowSettingsFile();

    /** The options the window settings are opened with. */
    static juce::PropertiesFile::Options windowSettingsOptions();

    /** The size ratio a stored "sizeRatio" text stands for: its number held to the window's
        limits (249 × 212 to 999 × 848), the default for anything that is not a finite number. */
    static double sizeRatioFrom (const juce::String& stored);

    /** Where each control sits in the 999 × 848 design space, in layout order. */
    struct Placement
    {
        juce::Component& component;
        juce::Rectangle<int> bounds;
    };

    /** Every laid-out control with its design-space bounds. */
    std::vector<Placement> getPlacements();

private:
    /** The settings the ratio is read from and written to, or null if none can be had. */
    juce::PropertiesFile* getWindowSettings();

    void setUpSlider (juce::Slider& slider, juce::LookAndFeel& look, const char* popupSuffix);

    juce::Image background;
    GuipluginAudioProcessor& audioProcessor;

    juce::Label versionLabel;
    PresetBox presetBox;

    CustomLookAndFeel2A knobLook;
    CustomLookAndFeel2B faderLook;
    CustomLookAndFeel2D trimKnobLook;
    CustomLookAndFeel2F lowPassLook;
    CustomLookAndFeel2G highPassLook;
    PresetLookAndFeel presetLook;

    VaduzErozoziSimpleButton saveButton { "Save Button" };
    VaduzErozoziSimpleButton deleteButton { "Delete Button" };
    VaduzErozoziSimpleButton previousButton { "Previous Preset Button" };
    VaduzErozoziSimpleButton nextButton { "Next Preset Button" };

    Retrotogglebutton overDriveButton { ParameterIds::overDriveButton };
    Retrotogglebutton autoGainButton { ParameterIds::AGButton };

    std::unique_ptr<juce::Slider> lowPassSlider, highPassSlider, driveSlider, distruktSlider, inputTrimSlider,
        outputTrimSlider, dryMixSlider;

    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;

    FilmStripComponent leftMeter { &audioProcessor.outputLevelLeft };
    FilmStripComponent rightMeter { &audioProcessor.outputLevelRight };

    // On Linux one per-user file; elsewhere the framework's user and all-users pair.
#if JUCE_LINUX || JUCE_BSD
    std::unique_ptr<juce::PropertiesFile> windowSettings;
#else
    juce::ApplicationProperties windowSettings;
#endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuipluginAudioProcessorEditor)
};
