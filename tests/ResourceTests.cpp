/*
 * Checks that the pictures and font compiled into BinaryData are what the drawing code expects.
 * Two tables list the pictures: one holds single images, the other film strips stored as one
 * resource per frame. The helpers turn a table row into a resource name, decode it through JUCE
 * and measure its alpha, and the picture tests walk the tables with them. The remaining tests
 * cover BinaryData's own name lookup and compare the embedded typeface, glyph by glyph, with one
 * built from the font file on disk.
 */
#include <gtest/gtest.h>

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

#include "editor/EmbeddedTypeface.h"

#include <cstring>

namespace
{
// One row of either table. In `pictures` the height covers the whole image with its frames
// stacked, so 182x332 with 2 frames means 166 rows per frame. In `strips` width and height
// describe a single frame, because each frame is its own resource.
struct Picture
{
    const char* resourceName;
    int width, height, frames;
    bool seeThrough; // drawn over the background, so it must carry transparency
};

// Every embedded picture with the size, frame count and transparency the drawing code relies on.
const Picture pictures[] = {
    { "Back_999x848_A_png", 999, 848, 1, false },  { "drive_switch_182x166_png", 182, 332, 2, true },
    { "AG_Button_png", 91, 332, 2, true },         { "Save_60x60_png", 60, 120, 2, true },
    { "Delete_60x60_png", 60, 120, 2, true },      { "LeftPreset_60x60_png", 60, 120, 2, true },
    { "RightPreset_60x60_png", 60, 120, 2, true },
};

// The film strips, embedded a picture per frame: resource stem, frame size, frames, transparency.
const Picture strips[] = {
    { "BigKnob_334x405", 334, 405, 120, false }, { "Fader_359x616", 359, 616, 120, true },
    { "knob_bidirectional", 64, 64, 130, true }, { "smallkb1_112x128", 112, 128, 120, true },
    { "smallkb2_104x124", 104, 124, 120, true }, { "VU_meter_single_207x29px", 128, 29, 38, true },
};

// Joins stem, three-digit frame number and suffix, so frame 7 of knob_bidirectional becomes
// "knob_bidirectional_007_png".
juce::String frameResourceName (const Picture& strip, int frame)
{
    return juce::String (strip.resourceName) + "_" + juce::String (frame).paddedLeft ('0', 3) + "_png";
}

// An unknown name gives a null image instead of a failure here, so callers test isValid() to
// report it.
juce::Image decode (const char* resourceName)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource (resourceName, size);

    if (data == nullptr)
        return {};

    return juce::ImageFileFormat::loadFrom (data, (size_t) size);
}

/** Highest alpha in the given rows of every frame of a film strip. */
int maxAlphaInRows (const Picture& strip, int firstRow, int lastRow)
{
    // Starting from 0 means that a result of 0 says no pixel in those rows has any opacity in any
    // frame. Both row bounds are inclusive and must lie inside the frame.
    int highest = 0;

    for (int f = 0; f < strip.frames; ++f)
    {
        const auto frame = decode (frameResourceName (strip, f).toRawUTF8());
        const juce::Image::BitmapData pixels (frame, juce::Image::BitmapData::readOnly);

        for (int row = firstRow; row <= lastRow; ++row)
            for (int x = 0; x < frame.getWidth(); ++x)
                highest = juce::jmax (highest, (int) pixels.getPixelColour (x, row).getAlpha());
    }

    return highest;
}
} // namespace

TEST (ResourceTest, EveryPictureDecodesToItsListedSizeAndFrames)
{
    for (const auto& p : pictures)
    {
        SCOPED_TRACE (p.resourceName);
        const auto image = decode (p.resourceName);
        // A fatal check, since the size and pixel checks below mean nothing on a null image; it
        // ends the whole test at the first picture that fails to decode.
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

    for (const auto& strip : strips)
    {
        for (int f = 0; f < strip.frames; ++f)
        {
            const auto name = frameResourceName (strip, f);
            SCOPED_TRACE (name);
            const auto frame = decode (name.toRawUTF8());
            ASSERT_TRUE (frame.isValid());
            EXPECT_EQ (frame.getBounds(), juce::Rectangle<int> (strip.width, strip.height));
            EXPECT_EQ (frame.hasAlphaChannel(), strip.seeThrough);

            if (strip.seeThrough)
            {
                EXPECT_EQ (frame.getPixelAt (0, 0).getAlpha(), 0);
            }
        }

        // Numbered from 000 with no frame more.
        int size = 0;
        // Frames count from 0, so strip.frames is one past the last: a strip of 120 ends at _119,
        // and _120 must not exist.
        EXPECT_EQ (BinaryData::getNamedResource (frameResourceName (strip, strip.frames).toRawUTF8(), size), nullptr);
    }
}

TEST (ResourceTest, MeterFramesAreClearOutsideTheirBarRows)
{
    // The strip is picked by position, so the name check catches a reordered table. The height
    // check guards the row numbers below, which split 29 rows into 0-8, 9-19 and 20-28.
    const auto& meter = strips[5];
    ASSERT_STREQ (meter.resourceName, "VU_meter_single_207x29px");
    ASSERT_EQ (meter.height, 29);

    EXPECT_EQ (maxAlphaInRows (meter, 0, 8), 0);
    EXPECT_EQ (maxAlphaInRows (meter, 20, meter.height - 1), 0);
    // The maximum is taken over all frames, so this needs one fully opaque pixel somewhere in the
    // strip, not one in each frame.
    EXPECT_EQ (maxAlphaInRows (meter, 9, 19), 255);
}

TEST (ResourceTest, LookupByNameFollowsTheTables)
{
    // Starts at -1 so that the check for 0 proves a failed lookup writes the size, not just leaves
    // it alone.
    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("no_such_resource_png", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("no_such_resource_png"), nullptr);

    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("VU_meter_single_207x29px_000_png"),
                  "VU meter_single_207x29px_000.png");
    // Compares addresses, not contents: the lookup must return the very array that BinaryData
    // declares.
    EXPECT_EQ (BinaryData::getNamedResource ("VU_meter_single_207x29px_000_png", size),
               BinaryData::VU_meter_single_207x29px_000_png);
    EXPECT_EQ (size, BinaryData::VU_meter_single_207x29px_000_pngSize);

    // Both tables run in the same order, and every name finds its own bytes.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        SCOPED_TRACE (BinaryData::namedResourceList[i]);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (BinaryData::namedResourceList[i]),
                      BinaryData::originalFilenames[i]);
        EXPECT_NE (BinaryData::getNamedResource (BinaryData::namedResourceList[i], size), nullptr);
        EXPECT_GT (size, 0);
    }

    const char* required[] = { "basic_sans_serif_7_typeface" };
    for (const auto* name : required)
        EXPECT_NE (BinaryData::getNamedResource (name, size), nullptr) << name;
    for (const auto& p : pictures)
        EXPECT_NE (BinaryData::getNamedResource (p.resourceName, size), nullptr) << p.resourceName;
}

TEST (ResourceTest, EmbeddedFontMakesATypefaceWithGlyphs)
{
    auto typeface = embeddedTypeface();
    ASSERT_NE (typeface, nullptr);
    EXPECT_FALSE (typeface->getName().isEmpty());

    const juce::Font font (typeface);
    // At height 20 these 18 characters must measure wider than 20, which a face yielding no
    // advances would not reach.
    EXPECT_GT (font.withHeight (20.0f).getStringWidthFloat ("No Preset Selected"), 20.0f);
}

TEST (ResourceTest, EmbeddedTypefaceDrawsEveryCharacterAsTheFontFileDoes)
{
    juce::MemoryBlock fontFile;
    ASSERT_TRUE (juce::File (KT9W_FONT_FILE).loadFileAsData (fontFile)) << KT9W_FONT_FILE;
    auto fromFile = juce::Typeface::createSystemTypefaceFor (fontFile.getData(), fontFile.getSize());
    auto embedded = embeddedTypeface();
    ASSERT_NE (fromFile, nullptr);
    ASSERT_NE (embedded, nullptr);
    // Compared separately because the glyph descriptions below hold only positions and outlines.
    EXPECT_EQ (embedded->getAscent(), fromFile->getAscent());

    // Writes a text's glyph numbers, offsets and outlines as one string, so a single comparison
    // covers them all and a mismatch prints readably. JUCE returns one more offset than glyphs;
    // that last one is the end of the text, so the final advance is compared too.
    const auto form = [] (juce::Typeface& face, const juce::String& text)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        face.getGlyphPositions (text, glyphs, offsets);
        juce::String described;

        for (int i = 0; i < glyphs.size(); ++i)
        {
            juce::Path outline;
            face.getOutlineForGlyph (glyphs[i], outline);
            described << glyphs[i] << " at " << offsets[i] << ": " << outline.toString() << "\n";
        }

        return described + "ends at " + juce::String (offsets.getLast());
    };

    // Printable ASCII and Latin-1, a few letters beyond, and pairs the font kerns.
    juce::StringArray texts;
    // Covers 0x20 to 0x17f without the control codes 0x7f to 0x9f: 352 less 33 leaves 319
    // one-character texts.
    for (juce::juce_wchar c = 0x20; c < 0x180; ++c)
        if (c < 0x7f || c > 0x9f)
            texts.add (juce::String::charToString (c));
    texts.addArray ({ "AV", "To", "Ty", "LT", "P,", "Wa", "No Preset Selected", "Factory/Tape Warmth *" });

    for (const auto& text : texts)
        EXPECT_EQ (form (*embedded, text), form (*fromFile, text)) << text;
}
