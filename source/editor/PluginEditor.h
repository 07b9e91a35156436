#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "editor/EditorAccessibility.h"
#include "editor/FilmStripComponent.h"
#include "editor/FilmStripLooks.h"
#include "editor/PictureButtons.h"
#include "editor/PresetBox.h"
#include "plugin/PluginProcessor.h"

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

    // Last, so that it lets go of the controls before any of them goes.
    std::unique_ptr<EditorAccessibility> accessibility;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuipluginAudioProcessorEditor)
};
