#include "editor/PluginEditor.h"

#include <BinaryData.h>

#include <cmath>

#include "product/ProductIdentity.h"
#include "state/StateStreamReader.h"
#include "state/UserFolders.h"

namespace
{
constexpr int meterFrames = 38;
constexpr float presetFontHeight = 20.0f;

const juce::Colour menuItemTextColour { 0xffd3d3d3 };

juce::Typeface::Ptr makePresetTypeface()
{
    return juce::Typeface::createSystemTypefaceFor (BinaryData::basic_sans_serif_7_ttf,
                                                    (size_t) BinaryData::basic_sans_serif_7_ttfSize);
}

/** An embedded film strip and the number of frames stacked in it. */
struct StripPicture
{
    const char* data;
    int size, frames;

    std::shared_ptr<FilmStripFrames> frameSource() const
    {
        return FilmStripFrames::forEmbeddedPicture (data, size, frames);
    }
};

const StripPicture knobStrip { BinaryData::BigKnob_334x405_png, BinaryData::BigKnob_334x405_pngSize, 120 };
const StripPicture faderStrip { BinaryData::Fader_359x616_png, BinaryData::Fader_359x616_pngSize, 120 };
const StripPicture trimStrip { BinaryData::knob_bidirectional_png, BinaryData::knob_bidirectional_pngSize, 130 };
const StripPicture lowPassStrip { BinaryData::smallkb2_104x124_png, BinaryData::smallkb2_104x124_pngSize, 120 };
const StripPicture highPassStrip { BinaryData::smallkb1_112x128_png, BinaryData::smallkb1_112x128_pngSize, 120 };

const StripPicture backgroundPicture { BinaryData::Back_999x848_A_png, BinaryData::Back_999x848_A_pngSize, 1 };

/** The background picture, decoded once every strip has begun its reading pass. The large
    strips take longest to reach their frames, so they are set going on other cores before
    this thread decodes the background and builds the controls. */
juce::Image backgroundWithStripsUnderway()
{
    for (const auto& strip : { knobStrip, faderStrip, trimStrip, lowPassStrip, highPassStrip })
        strip.frameSource();

    return backgroundPicture.frameSource()->getFrame (0);
}

/** A small embedded picture, decoded whole and shared through the image cache, which drops it
    a few seconds after the last window using it has closed. */
juce::Image cachedPicture (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

/** Draws the top (0) or bottom (1) half of a two-frame picture into a rectangle. */
void drawPictureHalf (juce::Graphics& g, const juce::Image& picture, int half, juce::Rectangle<int> destination)
{
    const auto halfHeight = picture.getHeight() / 2;
    g.drawImage (picture, destination.getX(), destination.getY(), destination.getWidth(), destination.getHeight(), 0,
                 half * halfHeight, picture.getWidth(), halfHeight);
}
} // namespace

//==============================================================================
FilmStripSliderLook::FilmStripSliderLook (std::shared_ptr<FilmStripFrames> strip, Mapping mapping)
    : filmStrip (std::move (strip)), frameMapping (mapping)
{
}

FilmStripSliderLook::~FilmStripSliderLook() = default;

int FilmStripSliderLook::frameForProportion (Mapping mapping, double proportion) noexcept
{
    const auto p = std::isfinite (proportion) ? juce::jlimit (0.0, 1.0, proportion) : 0.0;

    switch (mapping)
    {
        case Mapping::powerCurve:
            return (int) std::ceil (std::pow ((float) p, 0.3f) * 119.0f);

        case Mapping::linear:
            return (int) std::ceil (p * 119.0);

        case Mapping::centreOut:
        {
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

    // The position follows the value linearly; the drive knob's skew is in its own mapping.
    const auto proportion = length > 0.0 ? (slider.getValue() - minimum) / length : 0.0;
    return frameForProportion (frameMapping, proportion);
}

void FilmStripSliderLook::drawRotarySlider (juce::Graphics& g, int x, int y, int, int, float, float, float,
                                            juce::Slider& slider)
{
    if (filmStrip == nullptr)
        return;

    auto& frame = framesOnScreen[&slider];
    frame = filmStrip->getFrame (frameForSlider (slider));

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

CustomLookAndFeel2A::CustomLookAndFeel2A() : FilmStripSliderLook (knobStrip.frameSource(), Mapping::powerCurve)
{
}

CustomLookAndFeel2A::~CustomLookAndFeel2A() = default;

CustomLookAndFeel2B::CustomLookAndFeel2B() : FilmStripSliderLook (faderStrip.frameSource(), Mapping::linear)
{
}

CustomLookAndFeel2B::~CustomLookAndFeel2B() = default;

CustomLookAndFeel2D::CustomLookAndFeel2D() : FilmStripSliderLook (trimStrip.frameSource(), Mapping::centreOut)
{
}

CustomLookAndFeel2D::~CustomLookAndFeel2D() = default;

CustomLookAndFeel2F::CustomLookAndFeel2F() : FilmStripSliderLook (lowPassStrip.frameSource(), Mapping::linear)
{
}

CustomLookAndFeel2F::~CustomLookAndFeel2F() = default;

CustomLookAndFeel2G::CustomLookAndFeel2G() : FilmStripSliderLook (highPassStrip.frameSource(), Mapping::linear)
{
}

CustomLookAndFeel2G::~CustomLookAndFeel2G() = default;

//==============================================================================
PresetLookAndFeel::PresetLookAndFeel() : presetTypeface (makePresetTypeface())
{
}

PresetLookAndFeel::~PresetLookAndFeel() = default;

juce::Font PresetLookAndFeel::getPresetFont() const
{
    if (presetTypeface == nullptr)
        return juce::Font (presetFontHeight);

    return juce::Font (presetTypeface).withHeight (presetFontHeight);
}

juce::Font PresetLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return getPresetFont();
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
        g.setFont (font.withHeight (font.getHeight() * 0.75f).withHorizontalScale (0.95f));
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

//==============================================================================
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
    if (picture.isValid())
        drawPictureHalf (g, picture, getToggleState() ? 0 : 1, getLocalBounds());
}

//==============================================================================
// The processor's one use of the editor lives here, so the processor's own code needs no window code.
juce::AudioProcessorEditor* GuipluginAudioProcessor::createEditor()
{
    return new GuipluginAudioProcessorEditor (*this);
}

GuipluginAudioProcessorEditor::GuipluginAudioProcessorEditor (GuipluginAudioProcessor& processorToUse)
    : juce::AudioProcessorEditor (&processorToUse), background (backgroundWithStripsUnderway()),
      audioProcessor (processorToUse), presetBox (*processorToUse.presetManager)
{
    presetLook.setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    presetLook.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    presetLook.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xffffffff));

    // Each slider with its parameter's row and its look, in stacking order.
    struct SliderBinding
    {
        ParameterTable::Index parameter;
        std::unique_ptr<juce::Slider>& slider;
        juce::LookAndFeel& look;
    };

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
        binding.slider = std::make_unique<juce::Slider> (row.id);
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

    const auto meterPicture =
        cachedPicture (BinaryData::VU_meter_single_207x29px_png, BinaryData::VU_meter_single_207x29px_pngSize);
    leftMeter.setFilmstrip (meterPicture, meterFrames);
    addAndMakeVisible (leftMeter);
    rightMeter.setFilmstrip (meterPicture, meterFrames);
    addAndMakeVisible (rightMeter);

    overDriveButton.picture =
        cachedPicture (BinaryData::drive_switch_182x166_png, BinaryData::drive_switch_182x166_pngSize);
    overDriveButton.setToggleState (true, juce::sendNotification);
    addAndMakeVisible (overDriveButton);
    autoGainButton.picture = cachedPicture (BinaryData::AG_Button_png, BinaryData::AG_Button_pngSize);
    autoGainButton.setToggleState (true, juce::sendNotification);
    addAndMakeVisible (autoGainButton);

    versionLabel.setText (ProductIdentity::versionText(), juce::dontSendNotification);
    addAndMakeVisible (versionLabel);

    // Each attachment sets its control from the parameter at once, and makes a double-click
    // return to the parameter's default; the table's double-click values replace those (alt-click
    // does the same).
    auto& state = *audioProcessor.apvts;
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
    sizeLimits->setFixedAspectRatio ((double) baseWidth / (double) baseHeight);
    sizeLimits->setSizeLimits (minimumWidth, minimumHeight, baseWidth, baseHeight);

    auto ratio = defaultSizeRatio;

    if (auto* settings = getWindowSettings())
        ratio = sizeRatioFrom (settings->getValue (sizeRatioKey));

    setResizable (true, true);
    setSize ((int) (baseWidth * ratio), (int) (baseHeight * ratio));
}

double GuipluginAudioProcessorEditor::sizeRatioFrom (const juce::String& stored)
{
    // The file is the user's to edit, or anyone's to damage: a huge ratio would make a window
    // of gigapixels, a NaN or a text one of no pixels at all.
    const auto number = numberIn (stored);

    if (number.isVoid() || ! std::isfinite ((double) number))
        return defaultSizeRatio;

    const auto smallest =
        juce::jmax ((double) minimumWidth / (double) baseWidth, (double) minimumHeight / (double) baseHeight);
    return juce::jlimit (smallest, 1.0, (double) number);
}

GuipluginAudioProcessorEditor::~GuipluginAudioProcessorEditor()
{
    // The box outlives the look it was given.
    presetBox.setLookAndFeel (nullptr);
}

void GuipluginAudioProcessorEditor::setUpSlider (juce::Slider& slider, juce::LookAndFeel& look, const char* popupSuffix)
{
    addAndMakeVisible (slider);
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 150, 100);
    slider.setLookAndFeel (&look);

    if (popupSuffix != nullptr)
    {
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
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

juce::PropertiesFile* GuipluginAudioProcessorEditor::getWindowSettings()
{
#if JUCE_LINUX || JUCE_BSD
    return windowSettings.get();
#else
    // The all-users file when it can be written, the user's own otherwise.
    return windowSettings.getCommonSettings (true);
#endif
}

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

    for (auto& placement : getPlacements())
    {
        placement.component.setBounds (placement.bounds);
        placement.component.setTransform (transform);
    }
}
