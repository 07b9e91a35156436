#include <gtest/gtest.h>

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

#include <cstring>

namespace
{
struct Picture
{
    const char* resourceName;
    int width, height, frames;
    bool seeThrough; // drawn over the background, so it must carry transparency
};

// Every embedded picture with the size, frame count and transparency the drawing code relies on.
const Picture pictures[] = {
    { "Back_999x848_A_png", 999, 848, 1, false },
    { "BigKnob_334x405_png", 334, 48600, 120, false },
    { "Fader_359x616_png", 359, 73920, 120, true },
    { "knob_bidirectional_png", 64, 8320, 130, true },
    { "smallkb1_112x128_png", 112, 15360, 120, true },
    { "smallkb2_104x124_png", 104, 14880, 120, true },
    { "drive_switch_182x166_png", 182, 332, 2, true },
    { "AG_Button_png", 91, 332, 2, true },
    { "Save_60x60_png", 60, 120, 2, true },
    { "Delete_60x60_png", 60, 120, 2, true },
    { "LeftPreset_60x60_png", 60, 120, 2, true },
    { "RightPreset_60x60_png", 60, 120, 2, true },
    { "VU_meter_single_207x29px_png", 128, 1102, 38, true },
};

juce::Image decode (const char* resourceName)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource (resourceName, size);

    if (data == nullptr)
        return {};

    return juce::ImageFileFormat::loadFrom (data, (size_t) size);
}

/** Highest alpha in the given rows of every frame of a film strip. */
int maxAlphaInRows (const juce::Image& strip, int frames, int firstRow, int lastRow)
{
    const juce::Image::BitmapData pixels (strip, juce::Image::BitmapData::readOnly);
    const int frameHeight = strip.getHeight() / frames;
    int highest = 0;

    for (int f = 0; f < frames; ++f)
        for (int row = firstRow; row <= lastRow; ++row)
            for (int x = 0; x < strip.getWidth(); ++x)
                highest = juce::jmax (highest, (int) pixels.getPixelColour (x, f * frameHeight + row).getAlpha());

    return highest;
}
} // namespace

TEST (ResourceTest, EveryPictureDecodesToItsListedSizeAndFrames)
{
    for (const auto& p : pictures)
    {
        SCOPED_TRACE (p.resourceName);
        const auto image = decode (p.resourceName);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), p.width);
        EXPECT_EQ (image.getHeight(), p.height);
        EXPECT_EQ (image.getHeight() % p.frames, 0);
        EXPECT_EQ (image.hasAlphaChannel(), p.seeThrough);

        // Corners of see-through strips are clear, so no square shows behind a knob or button.
        if (p.seeThrough)
        {
            EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
        }
    }
}

TEST (ResourceTest, MeterFramesAreClearOutsideTheirBarRows)
{
    const auto meter = decode ("VU_meter_single_207x29px_png");
    ASSERT_TRUE (meter.isValid());
    const int frameHeight = meter.getHeight() / 38;
    ASSERT_EQ (frameHeight, 29);

    EXPECT_EQ (maxAlphaInRows (meter, 38, 0, 8), 0);
    EXPECT_EQ (maxAlphaInRows (meter, 38, 20, frameHeight - 1), 0);
    EXPECT_EQ (maxAlphaInRows (meter, 38, 9, 19), 255);
}

TEST (ResourceTest, LookupByNameFollowsTheTables)
{
    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("no_such_resource_png", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("no_such_resource_png"), nullptr);

    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("VU_meter_single_207x29px_png"),
                  "VU meter_single_207x29px.png");
    EXPECT_EQ (BinaryData::getNamedResource ("VU_meter_single_207x29px_png", size),
               BinaryData::VU_meter_single_207x29px_png);
    EXPECT_EQ (size, BinaryData::VU_meter_single_207x29px_pngSize);

    // Both tables run in the same order, and every name finds its own bytes.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        SCOPED_TRACE (BinaryData::namedResourceList[i]);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (BinaryData::namedResourceList[i]),
                      BinaryData::originalFilenames[i]);
        EXPECT_NE (BinaryData::getNamedResource (BinaryData::namedResourceList[i], size), nullptr);
        EXPECT_GT (size, 0);
    }

    const char* required[] = { "basic_sans_serif_7_ttf" };
    for (const auto* name : required)
        EXPECT_NE (BinaryData::getNamedResource (name, size), nullptr) << name;
    for (const auto& p : pictures)
        EXPECT_NE (BinaryData::getNamedResource (p.resourceName, size), nullptr) << p.resourceName;
}

TEST (ResourceTest, EmbeddedFontMakesATypefaceWithGlyphs)
{
    auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::basic_sans_serif_7_ttf,
                                                             (size_t) BinaryData::basic_sans_serif_7_ttfSize);
    ASSERT_NE (typeface, nullptr);
    EXPECT_FALSE (typeface->getName().isEmpty());

    const juce::Font font (typeface);
    EXPECT_GT (font.withHeight (20.0f).getStringWidthFloat ("No Preset Selected"), 20.0f);
}
