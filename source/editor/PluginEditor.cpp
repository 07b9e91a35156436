/*
 * Builds the plug-in window, ties its controls to the processor's parameters and keeps one scale
 * factor for the whole layout. The constructor creates the sliders, adds and attaches the
 * controls, opens the window settings and then sets the size. Setting the size calls resized(),
 * which stores the width ratio and places the controls, so the sliders must exist and the saved
 * ratio must be read before that. Control bounds stay in design coordinates, and a shared
 * transform scales them to the window.
 */
#include "editor/PluginEditor.h"

#include <BinaryData.h>

#include "product/ProductIdentity.h"
#include "state/StateStreamReader.h"
#include "state/UserFolders.h"

namespace
{
constexpr int meterFrames = 38;

/** A small embedded picture, decoded whole and shared through the image cache, which drops it
    a few seconds after the last window using it has closed. */
juce::Image cachedPicture (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

//==============================================================================
// The processor's one use of the editor lives here, so the processor's own code needs no window code.
juce::AudioProcessorEditor* GuipluginAudioProcessor::createEditor()
{
    // The caller owns the new editor, which keeps a reference to this processor and so has to be
    // deleted before it.
    return new GuipluginAudioProcessorEditor (*this);
}

GuipluginAudioProcessorEditor::GuipluginAudioProcessorEditor (GuipluginAudioProcessor& processorToUse)
    : juce::AudioProcessorEditor (&processorToUse),
      background (cachedPicture (BinaryData::Back_999x848_A_png, BinaryData::Back_999x848_A_pngSize)),
      audioProcessor (processorToUse), presetBox (processorToUse.getPresetManager())
{
    // Alpha 0 lets the painted background show through the box.
    presetLook.setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    presetLook.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    presetLook.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xffffffff));

    // Each slider with its parameter's row and its look, in stacking order.
    struct SliderBinding
    {
        ParameterTable::Index parameter;
        // A reference to the owning pointer, because the table is written while the sliders are
        // still null. The first loop fills the pointers, and the attachment loop further down uses
        // them.
        std::unique_ptr<juce::Slider>& slider;
        juce::LookAndFeel& look;
    };

    // Later rows are added above earlier ones, so reordering them changes which slider is on top
    // where two overlap.
    const SliderBinding sliderBindings[] = {
        { ParameterTable::drive, driveSlider, knobLook },
        { ParameterTable::distrukt, distruktSlider, faderLook },
        { ParameterTable::inputTrim, inputTrimSlider, trimKnobLook },
        { ParameterTable::outputTrim, outputTrimSlider, trimKnobLook },
        { ParameterTable::dryMix, dryMixSlider, trimKnobLook },
        { ParameterTable::lowPass, lowPassSlider, lowPassLook },
        { ParameterTable::highPass, highPassSlider, highPassLook },
    };

    for (const auto& binding : sliderBindings)
    {
        const auto& row = ParameterTable::rows[binding.parameter];
        binding.slider = EditorAccessibility::makeSlider (binding.parameter);
        setUpSlider (*binding.slider, binding.look, row.unitText);
    }

    addAndMakeVisible (presetBox);
    presetBox.setLookAndFeel (&presetLook);

    const std::pair<VaduzErozoziSimpleButton*, juce::Image> buttonPictures[] = {
        { &saveButton, cachedPicture (BinaryData::Save_60x60_png, BinaryData::Save_60x60_pngSize) },
        { &deleteButton, cachedPicture (BinaryData::Delete_60x60_png, BinaryData::Delete_60x60_pngSize) },
        { &previousButton, cachedPicture (BinaryData::LeftPreset_60x60_png, BinaryData::LeftPreset_60x60_pngSize) },
        { &nextButton, cachedPicture (BinaryData::RightPreset_60x60_png, BinaryData::RightPreset_60x60_pngSize) },
    };

    for (const auto& [button, picture] : buttonPictures)
    {
        button->picture = picture;
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (*button);
    }

    saveButton.onClick = [this] { presetBox.savePreset(); };
    deleteButton.onClick = [this] { presetBox.deleteSelectedPreset(); };
    previousButton.onClick = [this] { presetBox.selectPreviousPreset(); };
    nextButton.onClick = [this] { presetBox.selectNextPreset(); };

    const auto meterStrip = FilmStrip::embedded ("VU_meter_single_207x29px", meterFrames);
    leftMeter.setFilmstrip (meterStrip);
    addAndMakeVisible (leftMeter);
    rightMeter.setFilmstrip (meterStrip);
    addAndMakeVisible (rightMeter);

    overDriveButton.picture =
        cachedPicture (BinaryData::drive_switch_182x166_png, BinaryData::drive_switch_182x166_pngSize);
    // No attachment listens yet, so switching on here does not reach the parameter; the attachment
    // made below then sets the button from the parameter's value.
    overDriveButton.setToggleState (true, juce::sendNotification);
    addAndMakeVisible (overDriveButton);
    autoGainButton.picture = cachedPicture (BinaryData::AG_Button_png, BinaryData::AG_Button_pngSize);
    autoGainButton.setToggleState (true, juce::sendNotification);
    addAndMakeVisible (autoGainButton);

    versionLabel.setText (ProductIdentity::versionText(), juce::dontSendNotification);
    versionLabel.setFont (presetLook.getPresetFont().withHeight (versionLabel.getFont().getHeight()));
    addAndMakeVisible (versionLabel);

    // Each attachment sets its control from the parameter at once, and makes a double-click
    // return to the parameter's default; the table's double-click values replace those (alt-click
    // does the same).
    auto& state = audioProcessor.getParameterState();
    // The attachment vectors are declared after the controls in the class, so they are destroyed
    // first and can still unregister from living buttons and sliders.
    buttonAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        state, ParameterTable::rows[ParameterTable::overDrive].id, overDriveButton));
    buttonAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        state, ParameterTable::rows[ParameterTable::autoGain].id, autoGainButton));

    for (const auto& binding : sliderBindings)
    {
        const auto& row = ParameterTable::rows[binding.parameter];
        sliderAttachments.push_back (
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, row.id, *binding.slider));
        binding.slider->setDoubleClickReturnValue (true, row.doubleClickValue, juce::ModifierKeys::altModifier);
    }

#if JUCE_LINUX || JUCE_BSD
    const auto settingsFile = windowSettingsFile();
    settingsFile.getParentDirectory().createDirectory();
    windowSettings = std::make_unique<juce::PropertiesFile> (settingsFile, windowSettingsOptions());
#else
    windowSettings.setStorageParameters (windowSettingsOptions());
#endif

    auto* sizeLimits = getConstrainer();
    // Width over height is held at 999 / 848, about 1.178, which lets resized() take one scale
    // from the width alone.
    sizeLimits->setFixedAspectRatio ((double) baseWidth / (double) baseHeight);
    sizeLimits->setSizeLimits (minimumWidth, minimumHeight, baseWidth, baseHeight);

    // Settled before setSize(), because the resized() it triggers writes the new ratio under the
    // same key and would replace the saved one. The default stands when there are no settings.
    auto ratio = defaultSizeRatio;

    if (auto* settings = getWindowSettings())
        ratio = sizeRatioFrom (settings->getValue (sizeRatioKey));

    setResizable (true, true);
    // The casts drop fractions: a ratio of 0.55 gives 549.45 by 466.4, so the window opens at 549
    // × 466.
    setSize ((int) (baseWidth * ratio), (int) (baseHeight * ratio));

    accessibility = std::make_unique<EditorAccessibility> (*this);
}

double GuipluginAudioProcessorEditor::sizeRatioFrom (const juce::String& stored)
{
    // The file is the user's to edit, or anyone's to damage: a huge ratio would make a window
    // of gigapixels, a NaN or a text one of no pixels at all.
    const auto number = numberIn (stored);

    // Tested before limiting: a void value converts to 0 and would end up as the smallest size
    // instead of the default, and a NaN compares false with both limits and would pass through
    // unchanged.
    if (number.isVoid() || ! std::isfinite ((double) number))
        return defaultSizeRatio;

    // The larger of the two ratios keeps both minimums: 249 / 999 is about 0.2492 and 212 / 848 is
    // 0.25, so 0.25 wins. A stored 0.1 becomes 0.25 and a stored 3 becomes 1.
    const auto smallest =
        juce::jmax ((double) minimumWidth / (double) baseWidth, (double) minimumHeight / (double) baseHeight);
    return juce::jlimit (smallest, 1.0, (double) number);
}

// The sliders need no such reset: they are declared after their looks and so are destroyed before
// them.
GuipluginAudioProcessorEditor::~GuipluginAudioProcessorEditor()
{
    // The box outlives the look it was given.
    presetBox.setLookAndFeel (nullptr);
}

void GuipluginAudioProcessorEditor::setUpSlider (juce::Slider& slider, juce::LookAndFeel& look, const char* popupSuffix)
{
    addAndMakeVisible (slider);
    // A rotary style makes the slider draw through drawRotarySlider, the drawing method the film
    // strip looks override, so the distrukt fader needs it as well.
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 150, 100);
    slider.setLookAndFeel (&look);

    if (popupSuffix != nullptr)
    {
        // The popup shows while dragging, not on hover, and is a child of the editor instead of a
        // separate desktop window. A null suffix means no popup at all.
        slider.setPopupDisplayEnabled (true, false, this, 2000);
        slider.setTextValueSuffix (popupSuffix);
    }
}

juce::File GuipluginAudioProcessorEditor::windowSettingsFile()
{
    const auto options = windowSettingsOptions();

#if JUCE_LINUX || JUCE_BSD
    return UserFolders::configHome()
        .getChildFile (ProductIdentity::company)
        .getChildFile (options.applicationName)
        .withFileExtension (options.filenameSuffix);
#else
    return options.getDefaultFile();
#endif
}

juce::PropertiesFile::Options GuipluginAudioProcessorEditor::windowSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = ProductIdentity::name;
    options.filenameSuffix = "settings";
    options.folderName = "";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = true;
    // A resize drag changes the stored ratio many times. Each change restarts this delay, so the
    // file is written once the size has been still for three seconds, or when the settings object
    // is destroyed.
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

juce::PropertiesFile* GuipluginAudioProcessorEditor::getWindowSettings()
{
#if JUCE_LINUX || JUCE_BSD
    // Null until the constructor has opened the file, so callers check before use.
    return windowSettings.get();
#else
    // The all-users file when it can be written, the user's own otherwise.
    return windowSettings.getCommonSettings (true);
#endif
}

// Dereferences the slider pointers, so it can be called only once the constructor has made the
// sliders. Entry order does not affect stacking, which follows the order of adding: the meters, 29
// high at y 31 and 48, overlap by 12, with the right one on top.
std::vector<GuipluginAudioProcessorEditor::Placement> GuipluginAudioProcessorEditor::getPlacements()
{
    return {
        { *driveSlider, { 494, 356, 334, 405 } },    { *distruktSlider, { 22, 196, 359, 616 } },
        { *inputTrimSlider, { 33, 22, 55, 55 } },    { *outputTrimSlider, { 101, 22, 55, 55 } },
        { *dryMixSlider, { 170, 22, 55, 55 } },      { *lowPassSlider, { 554, 216, 104, 124 } },
        { *highPassSlider, { 424, 208, 112, 128 } }, { overDriveButton, { 712, 174, 182, 166 } },
        { autoGainButton, { 850, 603, 45, 83 } },    { presetBox, { 319, 35, 230, 55 } },
        { saveButton, { 655, 31, 45, 90 } },         { deleteButton, { 696, 31, 45, 90 } },
        { previousButton, { 568, 32, 45, 90 } },     { nextButton, { 601, 32, 45, 90 } },
        { leftMeter, { 756, 31, 128, 29 } },         { rightMeter, { 756, 48, 128, 29 } },
        { versionLabel, { 894, 5, 100, 30 } },
    };
}

void GuipluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0x00000000));
    // Images are drawn with the current colour's opacity, so an opaque colour is set first.
    g.setColour (juce::Colours::black);
    g.drawImage (background, 0, 0, getWidth(), getHeight(), 0, 0, baseWidth, baseHeight);
}

void GuipluginAudioProcessorEditor::resized()
{
    // Taken from the actual width, so the stored ratio reproduces this window.
    const auto ratio = (float) getWidth() / (float) baseWidth;

    if (auto* settings = getWindowSettings())
        settings->setValue (sizeRatioKey, (double) ratio);

    const auto transform = juce::AffineTransform::scale (ratio);

    // The transform scales position and size alike from the window's top-left corner: at ratio 0.5
    // the drive knob at 494, 356 appears at 247, 178, and its 334 × 405 covers 167 × 202.5. The
    // controls themselves still work in their design size.
    for (auto& placement : getPlacements())
    {
        placement.component.setBounds (placement.bounds);
        placement.component.setTransform (transform);
    }
}
