#include <gtest/gtest.h>

#include "editor/FilmStrip.h"

#include <cstdlib>
#include <map>

namespace
{
/** Every film strip the editor draws: its resource stem, frame count and frame size. */
struct Strip
{
    const char* stem;
    int frames, width, height;
};

const Strip strips[] = {
    { "BigKnob_334x405", 120, 334, 405 },  { "Fader_359x616", 120, 359, 616 },
    { "knob_bidirectional", 130, 64, 64 }, { "smallkb1_112x128", 120, 112, 128 },
    { "smallkb2_104x124", 120, 104, 124 }, { "VU_meter_single_207x29px", 38, 128, 29 },
};

/** A 64-bit FNV-1a digest of an image's format, size and pixel bytes. */
juce::uint64 pixelDigest (const juce::Image& image)
{
    juce::uint64 digest = 0xcbf29ce484222325ull;
    const auto add = [&digest] (const void* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
            digest = (digest ^ static_cast<const juce::uint8*> (data)[i]) * 0x100000001b3ull;
    };

    const int header[] = { (int) image.getFormat(), image.getWidth(), image.getHeight() };
    add (header, sizeof (header));

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < image.getHeight(); ++y)
        add (pixels.getLinePointer (y), (size_t) (image.getWidth() * pixels.pixelStride));

    return digest;
}

juce::File digestTable()
{
    return juce::File (KT9W_SOURCE_DIR).getChildFile ("tests/fixtures/film-strip-frames.txt");
}

/** The committed digests, keyed by "stem frame". */
std::map<juce::String, juce::String> committedDigests()
{
    std::map<juce::String, juce::String> digests;
    juce::StringArray lines;
    digestTable().readLines (lines);

    for (const auto& line : lines)
        if (line.isNotEmpty() && ! line.startsWith ("#"))
            digests[line.upToLastOccurrenceOf (" ", false, false)] = line.fromLastOccurrenceOf (" ", false, false);

    return digests;
}
} // namespace

// The table holds the digests of the frames as the editor drew them from the whole strips, before
// each frame became a picture of its own. KT9W_REGENERATE_FRAME_DIGESTS=1 rewrites it after an
// intended change of the art.
TEST (FilmStripPictures, EveryFrameIsPixelForPixelTheFrameOfTheCommittedTable)
{
    std::vector<std::pair<juce::String, juce::String>> drawn;

    for (const auto& strip : strips)
    {
        const auto frames = FilmStrip::embedded (strip.stem, strip.frames);
        ASSERT_EQ (frames.getNumFrames(), strip.frames) << strip.stem;

        for (int i = 0; i < strip.frames; ++i)
        {
            const auto key = juce::String (strip.stem) + " " + juce::String (i).paddedLeft ('0', 3);
            const auto frame = frames.getFrame (i);
            ASSERT_TRUE (frame.isValid()) << key;
            EXPECT_EQ (frame.getBounds(), juce::Rectangle<int> (strip.width, strip.height)) << key;
            drawn.emplace_back (key,
                                juce::String::toHexString ((juce::int64) pixelDigest (frame)).paddedLeft ('0', 16));
        }

        // The cache would otherwise hold every frame of every strip until the test ends.
        juce::ImageCache::releaseUnusedImages();
    }

    if (std::getenv ("KT9W_REGENERATE_FRAME_DIGESTS") != nullptr)
    {
        juce::String table ("# film strip frame, FNV-1a 64 of its decoded format, size and pixels\n");

        for (const auto& [key, digest] : drawn)
            table << key << " " << digest << "\n";

        ASSERT_TRUE (digestTable().replaceWithText (table));
    }

    const auto committed = committedDigests();
    EXPECT_EQ (committed.size(), drawn.size()) << digestTable().getFullPathName();

    for (const auto& [key, digest] : drawn)
    {
        const auto found = committed.find (key);
        ASSERT_NE (found, committed.end()) << key << " is not in " << digestTable().getFullPathName();
        EXPECT_EQ (found->second, digest) << key;
    }
}

TEST (FilmStripPictures, FramesOutsideTheStripAndPicturesThatDoNotDecode)
{
    const auto small = [] (juce::Colour colour)
    {
        juce::Image image (juce::Image::ARGB, 3, 2, true);
        image.clear (image.getBounds(), colour);
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    };

    const auto red = small (juce::Colours::red);
    const auto blue = small (juce::Colours::blue);
    const char damaged[] = "not a picture at all";
    const FilmStrip strip ({ { red.getData(), red.getSize() },
                             { nullptr, 0 },
                             { damaged, sizeof (damaged) },
                             { blue.getData(), blue.getSize() } });

    struct Row
    {
        int index;
        bool drawn;
        juce::Colour colour;
    };

    const Row rows[] = {
        { -5, true, juce::Colours::red }, { 0, true, juce::Colours::red },  { 1, false, {} }, { 2, false, {} },
        { 3, true, juce::Colours::blue }, { 99, true, juce::Colours::blue }
    };

    for (const auto& row : rows)
    {
        const auto frame = strip.getFrame (row.index);
        ASSERT_EQ (frame.isValid(), row.drawn) << row.index;

        if (row.drawn)
        {
            EXPECT_EQ (frame.getPixelAt (2, 1), row.colour) << row.index;
        }
    }

    // Drawn twice, a frame is decoded once.
    EXPECT_EQ (strip.getFrame (0), strip.getFrame (-1));
    EXPECT_FALSE (FilmStrip().getFrame (0).isValid());
    EXPECT_EQ (FilmStrip::embedded ("no_such_strip", 3).getNumFrames(), 3);
    EXPECT_FALSE (FilmStrip::embedded ("no_such_strip", 3).getFrame (1).isValid());

    // The cache knows these pictures by their address, which a later test may reuse.
    juce::ImageCache::releaseUnusedImages();
}
