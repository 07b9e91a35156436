/*
 * Checks the plugin's editor from single frame numbers up to pictures of the whole window. The
 * plain tests build sliders, strips, meters and buttons by hand and read back frame numbers or
 * pixels, with PngFixture supplying both sound and damaged pictures. EditorTest adds a fresh
 * processor with fake dialogs, on which open() creates the editor; EditorSnapshot builds on it to
 * render the window while output levels are present. Control values travel through the processor's
 * parameters into the picture, so a test sets a parameter, renders, and compares areas. The window
 * settings file outlives an editor, so it is deleted before each of these tests.
 */
#include <gtest/gtest.h>

#include <BinaryData.h>

#include "ProcessorTestSupport.h"
#include "editor/PluginEditor.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

namespace
{
/** Dialogs that answer when the test says so, so no native window ever opens. */
class FakeDialogs : public PresetDialogs
{
public:
    // Nothing is answered here. The callback is queued, so a test can check the state before the
    // answer and then call it with a file of its choice.
    void chooseFile (const PresetDialogRequest&, ResultCallback onResult) override
    {
        pending.push_back (std::move (onResult));
    }

    // Answers at once with no, so code that asks is never given leave to replace a file.
    void confirmReplace (const juce::File&, ConfirmCallback onAnswer) override { onAnswer (false); }

    std::deque<ResultCallback> pending;
};

// Searches direct children in stacking order, back to front, and returns the first one that has
// the wanted type and name. With an empty name the type alone decides, which suits controls that
// have no name of their own.
template <typename ComponentType = juce::Component>
ComponentType* findChild (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<ComponentType*> (child))
            if (name.isEmpty() || child->getName() == name)
                return typed;

    return nullptr;
}

// Stacks the frames top to bottom in one image, the layout of a film strip: four colours at 2 x 2
// give a picture 2 wide and 8 high, with frame 2 starting at row 4.
juce::Image solidFrames (int width, int frameHeight, const std::vector<juce::Colour>& colours)
{
    juce::Image image (juce::Image::ARGB, width, frameHeight * (int) colours.size(), true);
    juce::Graphics g (image);

    for (size_t i = 0; i < colours.size(); ++i)
    {
        g.setColour (colours[i]);
        g.fillRect (0, (int) i * frameHeight, width, frameHeight);
    }

    return image;
}

/** The picture as PNG bytes, written by the framework's own encoder. */
juce::MemoryBlock pngOf (const juce::Image& image)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    juce::PNGImageFormat().writeImageToStream (image, out);
    // While writing, the stream may enlarge the block beyond its contents. Flushing trims it to
    // the bytes written, which must happen before the block is returned because its size is used
    // as the PNG's length.
    out.flush();
    return block;
}

/** Mean absolute difference per channel between two equally large images, 0-255. */
double meanDifference (const juce::Image& a, const juce::Image& b)
{
    // Images of different size, or without width, count as completely different. That fails a
    // "less than" check, while a "greater than" check needs equal areas to prove anything about
    // the pixels.
    if (a.getBounds() != b.getBounds() || a.getWidth() == 0)
        return 255.0;

    double sum = 0.0;

    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            // Alpha is left out of the sum. The channel values are widened to int before the
            // subtraction, so a darker first pixel gives a negative number for abs and does not
            // wrap.
            const auto pa = a.getPixelAt (x, y);
            const auto pb = b.getPixelAt (x, y);
            sum += std::abs (pa.getRed() - pb.getRed()) + std::abs (pa.getGreen() - pb.getGreen())
                   + std::abs (pa.getBlue() - pb.getBlue());
        }
    }

    return sum / (3.0 * a.getWidth() * a.getHeight());
}

/** Whether two images have the same format, size and pixel bytes. */
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    // The format is compared first because the row comparison below uses one pixel stride for both
    // images.
    if (a.getFormat() != b.getFormat() || a.getBounds() != b.getBounds())
        return false;

    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

    // Rows are compared one by one and only over their visible width, since a row in memory may be
    // followed by padding whose bytes mean nothing.
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
            return false;

    return true;
}

/** A PNG written byte by byte, so a test can choose every row filter and every damage. */
struct PngFixture
{
    // Twelve rows divide into three frames of four. The fields go into the header as they are and
    // the rows are not adapted to them, so a test can make the header contradict the data.
    int width = 5, height = 12, colourType = 2, bitDepth = 8, interlace = 0;
    // The palette holds three bytes per colour, transparency one alpha byte per palette entry.
    // Left empty, their chunks are not written at all.
    std::vector<uint8_t> palette, transparency;
    /** Filtered rows, each starting with its filter byte. */
    std::vector<uint8_t> rows;
    /** Bytes of the compressed stream kept; all of it when negative. */
    int keptStreamBytes = -1;

    // Writes length, type, body and checksum. The length counts the body alone, while the checksum
    // also covers the four type letters: the 13-byte header gets length 13 and a checksum over 17
    // bytes.
    static void chunk (juce::MemoryOutputStream& out, const char* type, const std::vector<uint8_t>& body)
    {
        out.writeIntBigEndian ((int) body.size());
        std::vector<uint8_t> crcInput (type, type + 4);
        crcInput.insert (crcInput.end(), body.begin(), body.end());
        out.write (type, 4);
        out.write (body.data(), body.size());
        out.writeIntBigEndian ((int) crc32 (0, crcInput.data(), (uInt) crcInput.size()));
    }

    juce::MemoryBlock write() const
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        const uint8_t signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        out.write (signature, sizeof (signature));

        // Bytes 10 and 11 are not set below and stay zero, the one value PNG defines for the
        // compression and filter methods.
        std::vector<uint8_t> header (13, 0);
        // Width and height are stored highest byte first: a width of 9000 is 0x2328 and becomes 0,
        // 0, 0x23, 0x28.
        for (int i = 0; i < 4; ++i)
        {
            header[(size_t) i] = (uint8_t) (width >> (24 - 8 * i));
            header[(size_t) i + 4] = (uint8_t) (height >> (24 - 8 * i));
        }
        header[8] = (uint8_t) bitDepth;
        header[9] = (uint8_t) colourType;
        header[12] = (uint8_t) interlace;
        chunk (out, "IHDR", header);

        // The order matters to a PNG reader: the palette precedes its transparency table, and both
        // precede the picture data.
        if (! palette.empty())
            chunk (out, "PLTE", palette);
        if (! transparency.empty())
            chunk (out, "tRNS", transparency);

        std::vector<uint8_t> stream (compressBound ((uLong) rows.size()));
        // The length goes in as the room available and comes back as the compressed size.
        auto length = (uLongf) stream.size();
        compress (stream.data(), &length, rows.data(), (uLong) rows.size());
        // The cut is made before the chunks are formed, so their lengths and checksums fit the
        // shortened data. A reader meets whole chunks whose compressed stream ends too early.
        stream.resize (keptStreamBytes < 0 ? (size_t) length : (size_t) keptStreamBytes);

        // Split over two data chunks, as large pictures are.
        const auto half = stream.begin() + (std::ptrdiff_t) (stream.size() / 2);
        chunk (out, "IDAT", { stream.begin(), half });
        chunk (out, "IDAT", { half, stream.end() });
        chunk (out, "IEND", {});
        out.flush();
        return block;
    }

    /** Random pixels, every row filter in turn; a palette of 256 with 100 alpha entries. */
    static PngFixture random (int colourType)
    {
        PngFixture png;
        png.colourType = colourType;
        // Bytes per pixel follow the colour type: 3 for type 2, 4 for type 6, and 1 for the
        // palette indices of type 3. An RGB row is therefore 1 + 5 * 3 = 16 bytes with its filter
        // byte.
        const auto bytesPerPixel = colourType == 2 ? 3 : (colourType == 6 ? 4 : 1);
        // The colour type is also the seed, so a given type yields the same picture on each run
        // and a failure can be repeated.
        juce::Random random (colourType);

        for (int y = 0; y < png.height; ++y)
        {
            // The filters 0 to 4 take turns by row. With frames of four rows, frame 1 starts at
            // row 4 with filter 4 and frame 2 at row 8 with filter 3. Both filters refer to the
            // row above, so these frames cannot be decoded without the last row of the frame
            // before.
            png.rows.push_back ((uint8_t) (y % 5));
            for (int i = 0; i < png.width * bytesPerPixel; ++i)
                png.rows.push_back ((uint8_t) random.nextInt (256));
        }

        if (colourType == 3)
        {
            for (int i = 0; i < 256 * 3; ++i)
                png.palette.push_back ((uint8_t) random.nextInt (256));
            // The table covers only the first 100 of 256 colours; the entries after it count as
            // opaque.
            for (int i = 0; i < 100; ++i)
                png.transparency.push_back ((uint8_t) random.nextInt (256));
        }

        return png;
    }
};

// Builds an event for direct calls to a component's mouse handlers. The press position equals the
// current one and the drag flag is false, so the component sees a click in place.
juce::MouseEvent mouseEventOn (juce::Component& component, juce::ModifierKeys mods, int clicks)
{
    const juce::Point<float> centre { (float) component.getWidth() * 0.5f, (float) component.getHeight() * 0.5f };
    return { juce::Desktop::getInstance().getMainMouseSource(),
             centre,
             mods,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             juce::Time::getCurrentTime(),
             centre,
             juce::Time::getCurrentTime(),
             clicks,
             false };
}

/** A processor whose preset dialogs are fakes, and its editor. */
class EditorTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // Must come before the deletion below: the fatal check leaves SetUp at once, so a run with
        // the real home folder keeps the user's window settings.
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        ASSERT_TRUE (home.getFullPathName().contains ("home-")) << "not running in a sandbox home";

        // A size stored by an earlier test would otherwise decide how large the next editor opens.
        settingsFile().deleteFile();
        processor = std::make_unique<GuipluginAudioProcessor>();
        auto fake = std::make_unique<FakeDialogs>();
        // The raw pointer is taken before ownership moves to the preset manager. It is for looking
        // at pending requests and must not be used once the processor is gone.
        dialogs = fake.get();
        processor->presetManager->setDialogs (std::move (fake));
    }

    void TearDown() override
    {
        // The editor refers to the processor, so it is destroyed first. Both calls do nothing if
        // SetUp stopped early.
        editor.reset();
        processor.reset();
    }

    static juce::File settingsFile() { return GuipluginAudioProcessorEditor::windowSettingsFile(); }

    GuipluginAudioProcessorEditor& open()
    {
        // Assigning builds the new editor before destroying the old one. Tests that reopen the
        // window therefore reset the editor first, so that what it stores on closing is there to
        // be read.
        editor = std::make_unique<GuipluginAudioProcessorEditor> (*processor);
        return *editor;
    }

    void set (const char* id, float value) { ProcessorTestSupport::setParameter (*processor, id, value); }

    // Reads the parameter itself and not the control, which lets a test see whether a gesture on
    // the control got through.
    float value (const char* id) { return processor->apvts->getRawParameterValue (id)->load(); }

    // Needs an open editor. The name is the parameter's id, as the sliders are named after the
    // parameters they show.
    juce::Slider& slider (const char* name)
    {
        auto* found = findChild<juce::Slider> (*editor, name);
        EXPECT_NE (found, nullptr) << name;
        return *found;
    }

    template <typename ComponentType>
    ComponentType& child (const juce::String& name = {})
    {
        // Without a name this finds the first child of the type, which is how the unnamed preset
        // box is reached.
        auto* found = findChild<ComponentType> (*editor, name);
        EXPECT_NE (found, nullptr) << name;
        return *found;
    }

    std::unique_ptr<GuipluginAudioProcessor> processor;
    std::unique_ptr<GuipluginAudioProcessorEditor> editor;
    FakeDialogs* dialogs = nullptr;
};

//==============================================================================
TEST (FilmStripLooks, FramesFollowTheSliderValue)
{
    using Mapping = FilmStripSliderLook::Mapping;

    struct Row
    {
        const char* what;
        Mapping mapping;
        double minimum, maximum, value;
        int frame;
    };

    // Expected frames at the ends, the middle and next to the steps. Linear rounds up: 0.01 of 119
    // is 1.19 and gives frame 2, while 0.001 already leaves frame 0. The power curve reaches frame
    // 60 at 0.487, under a tenth of the range. Centre-out rests at 0, runs to 64 at the minimum,
    // and from 65 to 128 above the centre.
    const Row rows[] = {
        { "drive minimum", Mapping::powerCurve, 0.1, 4.0, 0.1, 0 },
        { "drive default", Mapping::powerCurve, 0.1, 4.0, 1.0, 77 },
        { "drive mid travel", Mapping::powerCurve, 0.1, 4.0, 0.487, 60 },
        { "drive mid value", Mapping::powerCurve, 0.1, 4.0, 2.05, 97 },
        { "drive maximum", Mapping::powerCurve, 0.1, 4.0, 4.0, 119 },
        { "fader minimum", Mapping::linear, 0.0, 1.0, 0.0, 0 },
        { "fader just above minimum", Mapping::linear, 0.0, 1.0, 0.001, 1 },
        { "fader one step up", Mapping::linear, 0.0, 1.0, 0.01, 2 },
        { "fader half", Mapping::linear, 0.0, 1.0, 0.5, 60 },
        { "fader maximum", Mapping::linear, 0.0, 1.0, 1.0, 119 },
        { "low-pass one step up", Mapping::linear, 100.0, 20000.0, 100.1, 1 },
        { "low-pass maximum", Mapping::linear, 100.0, 20000.0, 20000.0, 119 },
        { "high-pass minimum", Mapping::linear, 20.0, 3000.0, 20.0, 0 },
        { "high-pass one step up", Mapping::linear, 20.0, 3000.0, 20.1, 1 },
        { "trim centre", Mapping::centreOut, -12.0, 12.0, 0.0, 0 },
        { "trim minimum", Mapping::centreOut, -12.0, 12.0, -12.0, 64 },
        { "trim maximum", Mapping::centreOut, -12.0, 12.0, 12.0, 128 },
        { "trim just above centre", Mapping::centreOut, -12.0, 12.0, 0.1, 65 },
        { "trim just below centre", Mapping::centreOut, -12.0, 12.0, -0.1, 0 },
        { "trim one step up from minimum", Mapping::centreOut, -12.0, 12.0, -11.9, 63 },
        { "mix dry", Mapping::centreOut, 0.0, 100.0, 0.0, 64 },
        { "mix half", Mapping::centreOut, 0.0, 100.0, 50.0, 0 },
        { "mix wet", Mapping::centreOut, 0.0, 100.0, 100.0, 128 },
    };

    for (const auto& row : rows)
    {
        juce::Slider slider;
        // An interval of zero leaves the value unsnapped, so 0.487 reaches the mapping as written.
        slider.setRange (row.minimum, row.maximum, 0.0);
        slider.setValue (row.value, juce::dontSendNotification);
        // The frame number depends on the mapping and the slider alone, so the look needs no strip
        // here.
        const FilmStripSliderLook look (nullptr, row.mapping);
        EXPECT_EQ (look.frameForSlider (slider), row.frame) << row.what;
    }
}

TEST (FilmStripLooks, ProportionsOutsideTheRangeStayInsideTheStrip)
{
    using Mapping = FilmStripSliderLook::Mapping;
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Row
    {
        Mapping mapping;
        double proportion;
        int frame;
    };

    // Proportions beyond the ends give the frame of the nearer end, and NaN gives that of the
    // lower end. For centre-out the lower end is frame 64, not 0.
    const Row rows[] = {
        { Mapping::powerCurve, -0.5, 0 }, { Mapping::powerCurve, 1.5, 119 }, { Mapping::powerCurve, nan, 0 },
        { Mapping::linear, -0.5, 0 },     { Mapping::linear, 1.5, 119 },     { Mapping::linear, nan, 0 },
        { Mapping::centreOut, -0.5, 64 }, { Mapping::centreOut, 1.5, 128 },  { Mapping::centreOut, nan, 64 },
    };

    for (const auto& row : rows)
        EXPECT_EQ (FilmStripSliderLook::frameForProportion (row.mapping, row.proportion), row.frame)
            << (int) row.mapping << " at " << row.proportion;
}

TEST (FilmStripLooks, EachLookCarriesItsStrip)
{
    struct Row
    {
        std::unique_ptr<FilmStripSliderLook> look;
        int frameWidth, frameHeight, frames;
        FilmStripSliderLook::Mapping mapping;
    };

    using Mapping = FilmStripSliderLook::Mapping;
    // Four looks have 120 frames and the centre-out one has 130, although 128 is the highest frame
    // its mapping is expected to give in the tables above.
    Row rows[] = {
        { std::make_unique<CustomLookAndFeel2A>(), 334, 405, 120, Mapping::powerCurve },
        { std::make_unique<CustomLookAndFeel2B>(), 359, 616, 120, Mapping::linear },
        { std::make_unique<CustomLookAndFeel2D>(), 64, 64, 130, Mapping::centreOut },
        { std::make_unique<CustomLookAndFeel2F>(), 104, 124, 120, Mapping::linear },
        { std::make_unique<CustomLookAndFeel2G>(), 112, 128, 120, Mapping::linear },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.frameWidth);
        // The next checks go through the pointer, so a missing strip has to end the test here.
        ASSERT_NE (row.look->filmStrip, nullptr);
        ASSERT_TRUE (row.look->filmStrip->isValid());
        EXPECT_EQ (row.look->filmStrip->getFrameWidth(), row.frameWidth);
        EXPECT_EQ (row.look->filmStrip->getFrameHeight(), row.frameHeight);
        EXPECT_EQ (row.look->filmStrip->getNumFrames(), row.frames);
        EXPECT_EQ (row.look->frameMapping, row.mapping);
    }

    // One source per picture in the process: a second look shares the first one's frames.
    const CustomLookAndFeel2A again;
    // Both comparisons are about identity. Images compare equal when they share their pixel data,
    // so a second decode with the same pixels would fail.
    EXPECT_EQ (again.filmStrip, rows[0].look->filmStrip);
    EXPECT_EQ (again.filmStrip->getFrame (5), rows[0].look->filmStrip->getFrame (5));
}

TEST (FilmStripLooks, DrawTheSelectedFrameOnly)
{
    // Frame n of this strip is grey level n, so the drawn colour names the drawn frame.
    std::vector<juce::Colour> colours;

    // The level i / 255 is stored as the byte i, so the red value of a drawn pixel can be compared
    // directly with a frame number. 130 colours are enough for the longest strip below.
    for (int i = 0; i < 130; ++i)
        colours.push_back (juce::Colour::greyLevel ((float) i / 255.0f));

    struct Row
    {
        FilmStripSliderLook::Mapping mapping;
        int framesInStrip, frameSize, sliderSize;
        double value;
        int frame;
    };

    const Row rows[] = {
        // 120-frame looks draw one frame at its own size at the top-left corner.
        { FilmStripSliderLook::Mapping::linear, 120, 8, 8, 0.5, 60 },
        // The trim look stretches its 64 × 64-style frames over the whole slider.
        { FilmStripSliderLook::Mapping::centreOut, 130, 8, 11, 1.0, 128 },
        { FilmStripSliderLook::Mapping::centreOut, 130, 8, 11, 0.0, 64 },
    };

    for (const auto& row : rows)
    {
        // Only the first framesInStrip colours go in: 120 frames of 8 x 8 make a strip 960 pixels
        // high, 130 make one of 1040.
        const auto png = pngOf (
            solidFrames (row.frameSize, row.frameSize, { colours.begin(), colours.begin() + row.framesInStrip }));
        // The PNG bytes are declared before the look and so are still there when the look and its
        // strip are destroyed.
        FilmStripSliderLook look (std::make_shared<FilmStripFrames> (png.getData(), png.getSize(), row.framesInStrip),
                                  row.mapping);
        juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        slider.setRange (0.0, 1.0, 0.0);
        slider.setValue (row.value, juce::dontSendNotification);
        slider.setLookAndFeel (&look);
        slider.setSize (row.sliderSize, row.sliderSize);

        const auto shot = slider.createComponentSnapshot (slider.getLocalBounds());
        // Pixels away from the edges, where a stretched frame is not blended with anything.
        const auto inner =
            row.mapping == FilmStripSliderLook::Mapping::centreOut ? row.sliderSize / 2 : row.frameSize - 1;
        // The two points are (1, 1) and either (7, 7) for the 8-pixel frame or (5, 5) for the
        // 11-pixel slider. A wrong frame shows up as a different grey, and the failure prints its
        // number.
        EXPECT_EQ (shot.getPixelAt (1, 1).getRed(), row.frame) << row.value;
        EXPECT_EQ (shot.getPixelAt (inner, inner).getRed(), row.frame) << row.value;
        // The slider lets go of the look while both still exist; JUCE expects no component to be
        // using a look when it is destroyed.
        slider.setLookAndFeel (nullptr);
    }
}

//==============================================================================
TEST (FilmStripFrames, FramesEqualTheFrameworksDecodeForEveryFilterAndColourType)
{
    struct Row
    {
        const char* what;
        PngFixture png;
    };

    // Covers pixels without alpha, with alpha of their own, and with alpha from a table. The last
    // row drops that table, which makes the whole palette opaque.
    const Row rows[] = {
        { "rgb", PngFixture::random (2) },
        { "rgba, premultiplied", PngFixture::random (6) },
        { "palette with a shorter transparency table", PngFixture::random (3) },
        { "palette, opaque",
          []
          {
              auto png = PngFixture::random (3);
              png.transparency.clear();
              return png;
          }() },
    };

    for (const auto& row : rows)
    {
        const auto bytes = row.png.write();
        const auto whole = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (whole.isValid()) << row.what;

        // Three frames of a 12-row picture are four rows each, hence the y offset of frame * 4 in
        // the comparison.
        FilmStripFrames frames (bytes.getData(), bytes.getSize(), 3);
        ASSERT_TRUE (frames.isValid()) << row.what;

        // The order forces a jump ahead to the last frame, a return to the first, and a plain step
        // to the next.
        for (const int frame : { 2, 0, 1 })
            EXPECT_TRUE (samePixels (frames.getFrame (frame), whole.getClippedImage ({ 0, frame * 4, 5, 4 })))
                << row.what << ", frame " << frame;
    }
}

TEST (FilmStripFrames, EveryFrameOfEveryStripIsTheFrameworksDecodeOfIt)
{
    struct Row
    {
        const char* data;
        int size, frames;
    };

    const Row rows[] = {
        { BinaryData::BigKnob_334x405_png, BinaryData::BigKnob_334x405_pngSize, 120 },
        { BinaryData::Fader_359x616_png, BinaryData::Fader_359x616_pngSize, 120 },
        { BinaryData::knob_bidirectional_png, BinaryData::knob_bidirectional_pngSize, 130 },
        { BinaryData::smallkb2_104x124_png, BinaryData::smallkb2_104x124_pngSize, 120 },
        { BinaryData::smallkb1_112x128_png, BinaryData::smallkb1_112x128_pngSize, 120 },
    };

    for (const auto& row : rows)
    {
        // The reference is the complete strip decoded in one go, so the comparison does not depend
        // on how the frames are reached.
        const auto whole = juce::ImageFileFormat::loadFrom (row.data, (size_t) row.size);
        FilmStripFrames frames (row.data, (size_t) row.size, row.frames);
        ASSERT_TRUE (frames.isValid());
        const auto w = frames.getFrameWidth();
        const auto h = frames.getFrameHeight();
        // Checked before the frames are compared, because a strip of another height would put each
        // clipped area in the wrong place.
        ASSERT_EQ (whole.getBounds(), juce::Rectangle<int> (w, h * row.frames));

        // Last to first, so that every frame is reached from a resume point, not by reading on.
        for (int frame = row.frames - 1; frame >= 0; --frame)
            ASSERT_TRUE (samePixels (frames.getFrame (frame), whole.getClippedImage ({ 0, frame * h, w, h })))
                << w << " x " << h << ", frame " << frame;

        // Frame numbers outside the strip are held to its ends: with 120 frames, 127 gives frame
        // 119. Equality of images means shared pixels here, so the same decoded frame has to come
        // back.
        EXPECT_EQ (frames.getFrame (-3), frames.getFrame (0));
        EXPECT_EQ (frames.getFrame (row.frames + 7), frames.getFrame (row.frames - 1));
    }
}

TEST (FilmStripFrames, DamagedOrUnreadablePicturesGiveNoFrames)
{
    struct Row
    {
        const char* what;
        PngFixture png;
        int frames;
        bool readable;
        std::vector<bool> framesDecode;
    };

    // Starts from the same intact RGB picture each time and applies one change, so a row in the
    // table differs from a readable PNG in a single respect.
    const auto changed = [] (auto change)
    {
        auto png = PngFixture::random (2);
        change (png);
        return png;
    };

    // Damage inside the pixel data is found only when a frame is decoded, so those two rows are
    // readable. Each frame takes 4 * 16 = 64 filtered bytes; index 5 * 16 is the filter byte of
    // row 5, in the second frame. The other rows are refused from the start, for example 13 frames
    // out of 12 pixel rows.
    const Row rows[] = {
        { "stream ends in the second frame",
          changed ([] (auto& p) { p.keptStreamBytes = 100; }),
          3,
          true,
          { true, false, false } },
        { "unknown row filter in the second frame",
          changed ([] (auto& p) { p.rows[5 * 16] = 9; }),
          3,
          true,
          { true, false, false } },
        { "16 bits per sample", changed ([] (auto& p) { p.bitDepth = 16; }), 3, false, {} },
        { "interlaced", changed ([] (auto& p) { p.interlace = 1; }), 3, false, {} },
        { "palette picture without a palette", changed ([] (auto& p) { p.colourType = 3; }), 3, false, {} },
        { "transparency key on rgb", changed ([] (auto& p) { p.transparency = { 0, 1, 0, 2, 0, 3 }; }), 3, false, {} },
        { "more frames than rows", PngFixture::random (2), 13, false, {} },
        { "wider than any strip", changed ([] (auto& p) { p.width = 9000; }), 3, false, {} },
    };

    for (const auto& row : rows)
    {
        const auto bytes = row.png.write();
        FilmStripFrames frames (bytes.getData(), bytes.getSize(), row.frames);
        EXPECT_EQ (frames.isValid(), row.readable) << row.what;

        // Once the second frame fails, the third is lost too, since the stream can only be read on
        // through the damage. The first frame must still decode.
        for (size_t i = 0; i < row.framesDecode.size(); ++i)
            EXPECT_EQ (frames.getFrame ((int) i).isValid(), (bool) row.framesDecode[i]) << row.what << ", frame " << i;

        if (! row.readable)
        {
            // An unreadable strip still answers a request for a frame, with an invalid image.
            EXPECT_FALSE (frames.getFrame (0).isValid()) << row.what;
        }
    }

    // Cut inside a chunk, or not a PNG at all.
    const auto whole = PngFixture::random (2).write();
    const char notPng[] = "not a picture at all";

    // The closing chunk takes 12 bytes, so removing 20 also takes the checksum and the last four
    // data bytes of the second data chunk. The null pointer with length zero stands for a picture
    // that is not there.
    for (const auto& [data, size] :
         { std::pair<const void*, size_t> { whole.getData(), whole.getSize() - 20 },
           std::pair<const void*, size_t> { notPng, sizeof (notPng) }, std::pair<const void*, size_t> { nullptr, 0 } })
        EXPECT_FALSE (FilmStripFrames (data, size, 3).isValid()) << size;
}

//==============================================================================
TEST (Meter, LevelSelectsFrame)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    struct Row
    {
        float level;
        int frame;
    };

    // The level is multiplied by the frame count and cut to a whole number: 0.99 * 38 = 37.62
    // gives 37. Large finite levels stop at the last frame, even 1.0e30, whose product does not
    // fit an int. NaN and both infinities give frame 0.
    const Row rows[] = { { 0.0f, 0 },  { -0.5f, 0 },    { 1.0f / 38.0f, 1 }, { 0.5f, 19 }, { 0.99f, 37 },
                         { 1.5f, 37 }, { 1.0e30f, 37 }, { nan, 0 },          { inf, 0 },   { -inf, 0 } };

    for (const auto& row : rows)
        EXPECT_EQ (FilmStripComponent::frameForLevel (row.level, 38), row.frame) << row.level;
}

TEST (Meter, BlankWithoutStripThenPaintsTheLevelsFrameOnTimer)
{
    std::atomic<float> level { 0.5f };
    // The meter is given the address of the level, so the level is declared first and outlives it.
    FilmStripComponent meter (&level);
    meter.setSize (4, 3);

    // Without a strip there is nothing to show: no timer runs, the frame number is -1 and the
    // component stays transparent.
    EXPECT_FALSE (meter.isTimerRunning());
    EXPECT_EQ (meter.getCurrentFrame(), -1);
    EXPECT_EQ (meter.createComponentSnapshot (meter.getLocalBounds()).getPixelAt (1, 1).getAlpha(), 0);

    const std::vector<juce::Colour> four { juce::Colours::red, juce::Colours::green, juce::Colours::blue,
                                           juce::Colours::white };
    meter.setFilmstrip (solidFrames (2, 2, four), 4);
    EXPECT_TRUE (meter.isTimerRunning());
    // 33 milliseconds is about 30 repaints a second.
    EXPECT_EQ (meter.getTimerInterval(), 33);

    struct Row
    {
        float level;
        juce::Colour colour;
    };

    // With four frames, 0.3 gives 1.2 and so frame 1, 0.5 gives frame 2, and 2.0 is held to frame
    // 3.
    const Row rows[] = { { 0.0f, juce::Colours::red },
                         { 0.3f, juce::Colours::green },
                         { 0.5f, juce::Colours::blue },
                         { 2.0f, juce::Colours::white } };

    for (const auto& row : rows)
    {
        level = row.level;
        // The snapshot paints straight after the level changed, with no timer tick in between, so
        // painting itself has to read the current level.
        const auto shot = meter.createComponentSnapshot (meter.getLocalBounds());
        EXPECT_EQ (shot.getPixelAt (0, 0), row.colour) << row.level;
        // The frames are 2 x 2 and the meter 4 x 3. Column 2 lies outside an unscaled frame, so
        // its colour proves that the frame is stretched.
        EXPECT_EQ (shot.getPixelAt (2, 1), row.colour) << row.level;
    }

    // A new strip replaces picture and frame count.
    meter.setFilmstrip (solidFrames (2, 2, { juce::Colours::red, juce::Colours::green }), 2);
    // Half level is frame 1 of two; with the old count of four it would still be frame 2.
    level = 0.5f;
    EXPECT_EQ (meter.getCurrentFrame(), 1);
    EXPECT_TRUE (meter.isTimerRunning());
}

//==============================================================================
TEST (PictureButtons, PushButtonShowsBottomFrameOnlyWhileDown)
{
    VaduzErozoziSimpleButton button ("b");
    // The red frame is on top and the blue one below it, in a picture 4 wide and 8 high.
    button.picture = solidFrames (4, 4, { juce::Colours::red, juce::Colours::blue });
    button.setSize (6, 12);

    struct Row
    {
        juce::Button::ButtonState state;
        juce::Colour upperHalf;
    };

    // Hovering has to look like the normal state; the blue bottom frame belongs to the pressed
    // button.
    const Row rows[] = { { juce::Button::buttonNormal, juce::Colours::red },
                         { juce::Button::buttonOver, juce::Colours::red },
                         { juce::Button::buttonDown, juce::Colours::blue } };

    for (const auto& row : rows)
    {
        button.setState (row.state);
        const auto shot = button.createComponentSnapshot (button.getLocalBounds());
        EXPECT_EQ (shot.getPixelAt (0, 0), row.upperHalf) << (int) row.state;
        EXPECT_EQ (shot.getPixelAt (3, 3), row.upperHalf) << (int) row.state;
        // Row 8 is in the lower half of the 12-pixel button. Zero alpha there shows that neither
        // frame reaches down to it.
        EXPECT_EQ (shot.getPixelAt (3, 8).getAlpha(), 0) << "the lower half stays undrawn";
    }
}

TEST (PictureButtons, ToggleShowsTopFrameWhenOnWhateverTheMouseDoes)
{
    Retrotogglebutton toggle ("t");
    toggle.picture = solidFrames (4, 4, { juce::Colours::red, juce::Colours::blue });
    toggle.setSize (6, 10);

    // Runs through the six combinations of three mouse states and on or off. The expected colour
    // depends on the toggle state alone.
    for (const auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
    {
        for (const bool on : { true, false })
        {
            toggle.setToggleState (on, juce::dontSendNotification);
            toggle.setState (state);
            const auto expected = on ? juce::Colours::red : juce::Colours::blue;
            const auto shot = toggle.createComponentSnapshot (toggle.getLocalBounds());
            EXPECT_EQ (shot.getPixelAt (0, 0), expected);
            // Row 7 is below an unscaled 4-pixel frame. Unlike the push button, the toggle fills
            // its whole height.
            EXPECT_EQ (shot.getPixelAt (3, 7), expected);
        }
    }
}

//==============================================================================
TEST_F (EditorTest, FirstOpenIsDefaultSizeWithEveryControlScaledByTheActualRatio)
{
    auto& e = open();
    // These are 999 x 848 times 0.55, that is 549.45 and 466.4, with the fractions cut off.
    EXPECT_EQ (e.getWidth(), 549);
    EXPECT_EQ (e.getHeight(), 466);

    // The controls follow the width the window really has, 549 / 999 = 0.5495, and not the 0.55
    // from before the cut.
    const auto expected = juce::AffineTransform::scale (549.0f / 999.0f);
    const auto placements = e.getPlacements();
    EXPECT_EQ (placements.size(), 17u);

    for (const auto& placement : placements)
    {
        // A control keeps its bounds in the coordinates of the 999 x 848 design; the transform
        // alone makes it smaller. Resizing the window must therefore change transforms, not
        // bounds.
        EXPECT_EQ (placement.component.getBounds(), placement.bounds) << placement.component.getName();
        EXPECT_EQ (placement.component.getTransform(), expected) << placement.component.getName();
        EXPECT_EQ (placement.component.getParentComponent(), &e);
    }

    // Every child but the corner resizer is laid out; the resizer stays untransformed.
    auto* corner = findChild<juce::ResizableCornerComponent> (e, {});
    ASSERT_NE (corner, nullptr);
    EXPECT_EQ (corner->getBounds(), juce::Rectangle<int> (549 - 18, 466 - 18, 18, 18));
    EXPECT_TRUE (corner->isAlwaysOnTop());
    // The 17 placed controls and the corner resizer make 18 children, so a new child without a
    // placement fails here.
    EXPECT_EQ ((size_t) e.getNumChildComponents(), placements.size() + 1);
}

TEST_F (EditorTest, ChildrenStackInTheirOrderWithTheirNames)
{
    auto& e = open();
    // The list is in stacking order, back to front, and the checks below use positions in it: 7 is
    // the preset box, 8 to 11 are the preset buttons and 16 is the label. Inserting a control
    // moves these numbers.
    const juce::StringArray expectedNames { "driveKnob",
                                            "distruktSlider",
                                            "intrimKnob",
                                            "outtrimKnob",
                                            "drymixKnob",
                                            "lpKnob",
                                            "hpKnob",
                                            "",
                                            "Save Button",
                                            "Delete Button",
                                            "Previous Preset Button",
                                            "Next Preset Button",
                                            "",
                                            "",
                                            "overDriveButton",
                                            "AGButton",
                                            "" };
    juce::StringArray names;

    for (auto* c : e.getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*> (c) == nullptr)
            names.add (c->getName());

    EXPECT_EQ (names, expectedNames);
    EXPECT_NE (dynamic_cast<PresetBox*> (e.getChildComponent (7)), nullptr);
    // The cast to a reference throws if the child is not a label, so a wrong order fails the test
    // here.
    EXPECT_EQ (dynamic_cast<juce::Label&> (*e.getChildComponent (16)).getText(), "Version 1.05");
    EXPECT_EQ (e.getChildComponent (7)->getLookAndFeel().findColour (juce::PopupMenu::backgroundColourId),
               juce::Colour (0xffffffff));

    for (auto* button : { e.getChildComponent (8), e.getChildComponent (11) })
        EXPECT_EQ (button->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    // A default-made cursor is the normal arrow; the hand belongs to the buttons and not to the
    // knobs.
    EXPECT_EQ (slider ("driveKnob").getMouseCursor(), juce::MouseCursor());
}

TEST_F (EditorTest, ReopensAtTheStoredSingleRatio)
{
    struct Row
    {
        int closedWidth, reopenedWidth, reopenedHeight;
    };

    // The ratio is stored in single precision: 549/999 lies just below the exact quotient.
    const Row rows[] = { { 549, 548, 466 }, { 499, 499, 423 }, { 999, 999, 848 } };

    for (const auto& row : rows)
    {
        open().setSize (row.closedWidth, 848 * row.closedWidth / 999);
        // The file is read only after the editor is gone, because the size is stored by the time
        // the window has closed.
        editor.reset();

        const auto stored = juce::parseXML (settingsFile());
        ASSERT_NE (stored, nullptr) << settingsFile().getFullPathName();
        auto* value = stored->getChildByAttribute ("name", "sizeRatio");
        ASSERT_NE (value, nullptr);
        // The tolerance is far finer than single precision. A quotient computed in double would be
        // off by up to about 3e-8 for 549 and 499 and would fail.
        EXPECT_NEAR (value->getDoubleAttribute ("val"), (double) ((float) row.closedWidth / 999.0f), 1.0e-12);

        auto& reopened = open();
        EXPECT_EQ (reopened.getWidth(), row.reopenedWidth) << row.closedWidth;
        EXPECT_EQ (reopened.getHeight(), row.reopenedHeight) << row.closedWidth;
        editor.reset();
    }
}

TEST_F (EditorTest, SettingsFileIsPerUserAndAnEditedRatioIsHeldToTheLimits)
{
    // The test needs XDG_CONFIG_HOME to be set, as the expected path is built from it.
    const auto configHome = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
    EXPECT_EQ (settingsFile(), configHome.getChildFile ("Morvane/KT9W.settings"));

    // SetUp removes the file but does not create its folder, which may not exist yet in a new
    // home.
    settingsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (settingsFile().replaceWithText (
        "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"sizeRatio\" val=\"1.5\"/></PROPERTIES>"));
    // A ratio of 1.5 would open a window 1498 wide and 1272 high; it is held to the full design
    // size.
    EXPECT_EQ (open().getWidth(), 999);
    EXPECT_EQ (editor->getHeight(), 848);
    // Closing stores a ratio of its own, so the editor has to be gone before the file is
    // overwritten for the next case.
    editor.reset();

    ASSERT_TRUE (settingsFile().replaceWithText ("not a settings file"));
    // Text that is no settings file counts as no stored size, so the window opens as it does the
    // first time.
    EXPECT_EQ (open().getWidth(), 549);
}

TEST_F (EditorTest, CornerResizingKeepsTheLimitsAndTheAspect)
{
    auto& e = open();
    auto* constrainer = e.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 999.0 / 848.0);

    struct Row
    {
        juce::Rectangle<int> asked;
        int width, height;
    };

    // Asked too small, the fixed aspect ratio rounds the width of the 212-pixel minimum height
    // up, so only the limits and the aspect are checked there.
    const Row rows[] = { { { 0, 0, 5000, 5000 }, 999, 848 }, { { 0, 0, 10, 10 }, 0, 0 }, { { 0, 0, 700, 300 }, 0, 0 } };

    for (const auto& row : rows)
    {
        // The four flags name the edges being pulled, in the order top, left, bottom, right.
        // Bottom and right together are a drag of the lower right corner.
        constrainer->setBoundsForComponent (&e, row.asked, false, false, true, true);
        EXPECT_GE (e.getWidth(), 249);
        EXPECT_LE (e.getWidth(), 999);
        EXPECT_GE (e.getHeight(), 212);
        EXPECT_LE (e.getHeight(), 848);
        // Whole pixels cannot hold the ratio 1.178 exactly; at 249 x 212 it is 1.1745, well within
        // the tolerance.
        EXPECT_NEAR ((double) e.getWidth() / e.getHeight(), 999.0 / 848.0, 0.01);

        if (row.width != 0)
        {
            EXPECT_EQ (e.getWidth(), row.width);
            EXPECT_EQ (e.getHeight(), row.height);
        }

        const auto ratio = (float) e.getWidth() / 999.0f;
        // Looks at a child to see that resizing laid the controls out again, with the ratio taken
        // from the new width.
        EXPECT_EQ (e.getPlacements().front().component.getTransform(), juce::AffineTransform::scale (ratio));
    }
}

TEST_F (EditorTest, DoubleClickAndAltClickReturnToTheirValuesInsideTheRange)
{
    open();

    struct Row
    {
        const char* id;
        float start, expected;
        const char* suffix;
    };

    // Where start and expected agree, as for the two filter knobs, the gesture must leave the
    // value alone. The drive goes to 0.5, not to the 1.0 that the frame table calls its default.
    const Row rows[] = {
        { ParameterIds::driveKnob, 3.0f, 0.5f, "" },     { ParameterIds::distruktSlider, 0.7f, 0.0f, "" },
        { ParameterIds::intrimKnob, 5.0f, 0.0f, " dB" }, { ParameterIds::outtrimKnob, -4.0f, 0.0f, " dB" },
        { ParameterIds::drymixKnob, 40.0f, 0.0f, " %" }, { ParameterIds::lpKnob, 5000.0f, 5000.0f, "" },
        { ParameterIds::hpKnob, 300.0f, 300.0f, "" },
    };

    for (const auto& row : rows)
    {
        auto& s = slider (row.id);
        EXPECT_EQ (s.getTextValueSuffix(), row.suffix) << row.id;
        EXPECT_EQ (s.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::NoTextBox);

        set (row.id, row.start);
        // The handler is called directly, so no native window or message loop is needed for the
        // gesture.
        s.mouseDoubleClick (mouseEventOn (s, {}, 2));
        EXPECT_FLOAT_EQ (value (row.id), row.expected) << row.id << " double-click";

        // The start value is set again; otherwise the alt-click would be judged on what the
        // double-click left behind.
        set (row.id, row.start);
        const juce::ModifierKeys altClick (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
        s.mouseDown (mouseEventOn (s, altClick, 1));
        // The release ends the gesture begun by the press, so the next row starts with no button
        // held.
        s.mouseUp (mouseEventOn (s, altClick, 1));
        EXPECT_FLOAT_EQ (value (row.id), row.expected) << row.id << " alt-click";
    }

    EXPECT_EQ (slider (ParameterIds::intrimKnob).getTextFromValue (3.0), "3.0 dB");
}

TEST_F (EditorTest, TogglesShowTheirParametersAfterTheAttachments)
{
    // Both parameters are switched off before the editor exists, so the toggles can only show the
    // right state if opening the window copies it from the parameters.
    set (ParameterIds::overDriveButton, 0.0f);
    set (ParameterIds::AGButton, 0.0f);
    open();

    for (const auto* id : { ParameterIds::overDriveButton, ParameterIds::AGButton })
    {
        auto& toggle = child<Retrotogglebutton> (id);
        EXPECT_FALSE (toggle.getToggleState()) << id;

        // The off picture is the bottom frame.
        const auto shot = toggle.createComponentSnapshot (toggle.getLocalBounds());
        juce::Image bottom (juce::Image::ARGB, toggle.getWidth(), toggle.getHeight(), true);
        {
            juce::Graphics g (bottom);
            // The picture holds two frames of equal height. The lower one is taken from the middle
            // row down and stretched over the toggle, as the button is expected to draw it.
            const auto half = toggle.picture.getHeight() / 2;
            g.drawImage (toggle.picture, 0, 0, toggle.getWidth(), toggle.getHeight(), 0, half,
                         toggle.picture.getWidth(), half);
        }
        EXPECT_LT (meanDifference (shot, bottom), 0.5) << id;

        // The attachment writes a flipped toggle to the parameter.
        toggle.setToggleState (true, juce::sendNotificationSync);
        EXPECT_EQ (value (id), 1.0f) << id;
    }
}

TEST_F (EditorTest, PresetButtonsRunThePresetOperations)
{
    const auto folder = processor->presetManager->presetDirectory;
    folder.getChildFile ("Factory").deleteRecursively(); // only the presets written here are listed
    for (const auto* name : { "A", "B" })
        ASSERT_TRUE (folder.getChildFile (juce::String (name) + ".rcp").replaceWithData ("x", 1));

    open();
    auto& box = child<PresetBox>();
    // The menu is rebuilt after the files were written, so the three entries come from the folder
    // as it is now.
    box.refreshMenu();
    ASSERT_EQ (box.getNumItems(), 3); // A, B, Default

    // Calls the handler itself. A click simulated through the button would arrive later by
    // message, after the checks had run.
    auto click = [this] (const char* name) { child<VaduzErozoziSimpleButton> (name).onClick(); };

    // Starts at A. Next moves to B at index 1; two steps back pass A at 0 and land on the last
    // entry, index 2.
    box.setSelectedItemIndex (0, juce::dontSendNotification);
    click ("Next Preset Button");
    EXPECT_EQ (box.getSelectedItemIndex(), 1);
    click ("Previous Preset Button");
    click ("Previous Preset Button");
    EXPECT_EQ (box.getSelectedItemIndex(), 2) << "wraps around";

    click ("Save Button");
    // Save has only asked for a file so far. The operation goes on when the test calls the waiting
    // callback.
    ASSERT_EQ (dialogs->pending.size(), 1u);
    const auto saved = folder.getChildFile ("Mine.rcp");
    dialogs->pending.front() (saved);
    EXPECT_TRUE (saved.existsAsFile());
    EXPECT_EQ (box.getText(), "Mine");

    // Names the preset to delete without a notification, so choosing it here does not set off a
    // change of its own.
    box.setText ("B", juce::dontSendNotification);
    click ("Delete Button");
    EXPECT_FALSE (folder.getChildFile ("B.rcp").exists());
    // An id of 0 is how a combo box reports that no item is selected.
    EXPECT_EQ (box.getSelectedId(), 0);
}

//==============================================================================
/** Renders whole editors with a running signal and checks where the pictures land. */
class EditorSnapshot : public EditorTest
{
public:
    // Draws the editor with its children into an image without putting it on screen. It needs an
    // open editor.
    juce::Image render() { return editor->createComponentSnapshot (editor->getLocalBounds()); }

    /** The editor's own background at the same size, without any child. */
    juce::Image backgroundOnly()
    {
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        // Calling paint directly leaves out the children, which JUCE draws in a separate step.
        editor->paint (g);
        return image;
    }

    static juce::Rectangle<int> scaled (juce::Rectangle<int> design, float ratio)
    {
        // Rounds outwards, so partly covered edge pixels are included. At 249 / 999 the drive
        // knob's area 494, 356, 334 x 405 becomes 123, 88, 84 x 102.
        return design.toFloat().transformedBy (juce::AffineTransform::scale (ratio)).getSmallestIntegerContainer();
    }

    void playLoud()
    {
        set (ParameterIds::intrimKnob, 12.0f);
        set (ParameterIds::outtrimKnob, 12.0f);
        // The processor is prepared before it is given sound; the levels this leaves behind are
        // what the meters draw.
        ProcessorTestSupport::prepare (*processor, 48000.0, 512);
        ProcessorTestSupport::render (*processor, ProcessorTestSupport::sine (220.0f, 0.9f, 48000.0), 2, 512, 20);
    }

    static juce::File outputFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("editor-snapshots");
    }

    static void save (const juce::Image& image, const juce::String& name)
    {
        const auto file = outputFolder().getChildFile (name + ".png");
        file.getParentDirectory().createDirectory();
        // A JUCE file stream opened on an existing file adds to its end, so an old picture has to
        // be removed first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
};

TEST_F (EditorSnapshot, EveryControlDrawsInItsPlaceAtEveryRatio)
{
    open();
    playLoud();
    set (ParameterIds::driveKnob, 0.1f);
    // Drive and fader start at their lowest values so that the turn to the maximum further down
    // changes the picture as much as possible.
    set (ParameterIds::distruktSlider, 0.0f);

    for (const float ratio : { 0.25f, 0.55f, 1.0f })
    {
        SCOPED_TRACE (ratio);
        // The sizes come out as 249 x 212, 549 x 466 and 999 x 848.
        editor->setSize ((int) (999 * ratio), (int) (848 * ratio));
        // Taken from the width after the cut, as the editor does: 249 / 999 is 0.2492, and 0.25
        // would shift the areas being compared.
        const auto actualRatio = (float) editor->getWidth() / 999.0f;

        // The meters are among the controls checked below and need a level to show, so a silent
        // processor ends the test here.
        ASSERT_GT (processor->outputLevelLeft.load(), 0.1f);
        const auto shot = render();
        save (shot, "editor_" + juce::String (juce::roundToInt (ratio * 100)));
        const auto bare = backgroundOnly();

        // A control that draws nothing, or draws somewhere else, leaves its area as bare
        // background. The buttons and the label cover only part of their rectangles.
        for (const auto& placement : editor->getPlacements())
        {
            const auto area = scaled (placement.bounds, actualRatio);
            EXPECT_GT (meanDifference (shot.getClippedImage (area), bare.getClippedImage (area)), 1.0)
                << placement.component.getName() << " at " << placement.bounds.toString();
        }

        // Turning the drive knob and pulling the fader change what is drawn there.
        const auto driveArea = scaled ({ 494, 356, 334, 405 }, actualRatio);
        const auto faderArea = scaled ({ 22, 196, 359, 616 }, actualRatio);
        set (ParameterIds::driveKnob, 4.0f);
        set (ParameterIds::distruktSlider, 1.0f);
        const auto turned = render();
        EXPECT_GT (meanDifference (shot.getClippedImage (driveArea), turned.getClippedImage (driveArea)), 1.0);
        EXPECT_GT (meanDifference (shot.getClippedImage (faderArea), turned.getClippedImage (faderArea)), 1.0);
        // Puts the start values back, as the next ratio takes its first picture with them.
        set (ParameterIds::driveKnob, 0.1f);
        set (ParameterIds::distruktSlider, 0.0f);
    }

    // The meters follow the level: silence draws them differently from a loud signal.
    const auto loud = render();
    // The levels are overwritten without processing more audio, so the meters are the reason for
    // the difference and no other control changes.
    processor->outputLevelLeft = 0.0f;
    processor->outputLevelRight = 0.0f;
    const auto silent = render();
    // The loop ended at full size, so design coordinates are pixel coordinates here and need no
    // scaling.
    const auto meters = juce::Rectangle<int> (756, 40, 128, 28);
    EXPECT_GT (meanDifference (loud.getClippedImage (meters), silent.getClippedImage (meters)), 5.0);
}

TEST_F (EditorSnapshot, FullSizeDriveKnobIsItsFrameAtItsPlace)
{
    // Set before the window opens, so this also covers a knob taking its first picture from the
    // parameter.
    set (ParameterIds::driveKnob, 1.0f);
    open().setSize (999, 848);
    const auto shot = render();

    const auto strip =
        juce::ImageFileFormat::loadFrom (BinaryData::BigKnob_334x405_png, (size_t) BinaryData::BigKnob_334x405_pngSize);
    // A drive of 1.0 picks frame 77, which starts 77 * 405 = 31185 rows down the strip.
    const auto frame = strip.getClippedImage ({ 0, 77 * 405, 334, 405 });
    EXPECT_LT (meanDifference (shot.getClippedImage ({ 494, 356, 334, 405 }), frame), 0.5);
    // The same frame compared four pixels further left has to fit badly. This shows that the
    // comparison above notices a small shift.
    EXPECT_GT (meanDifference (shot.getClippedImage ({ 490, 356, 334, 405 }), frame), 2.0);
}

// The README shows the editor as a new user first sees it: default size and settings, a signal
// playing. KT9W_REGENERATE_SCREENSHOT=1 rewrites the picture after an intended change of the look.
TEST_F (EditorSnapshot, DefaultWindowIsTheReadmeScreenshot)
{
    // No parameter is set, because the picture has to show the default settings.
    open();
    ProcessorTestSupport::prepare (*processor, 48000.0, 512);
    ProcessorTestSupport::render (*processor, ProcessorTestSupport::sine (220.0f, 0.5f, 48000.0), 2, 512, 120);
    const auto shot = render();
    // A window of another size is reported here as such, before the comparison would call it a
    // full difference.
    ASSERT_EQ (shot.getBounds(), juce::Rectangle<int> (549, 466));
    // Saved before the comparison, so the new picture can be looked at when the test fails.
    save (shot, "editor_default");

    const auto committed = juce::File (KT9W_SOURCE_DIR).getChildFile ("docs/editor.png");

    // The variable only has to exist; its value is not read.
    if (std::getenv ("KT9W_REGENERATE_SCREENSHOT") != nullptr)
    {
        committed.deleteFile();
        juce::FileOutputStream out (committed);
        juce::PNGImageFormat().writeImageToStream (shot, out);
    }

    // Read after the block above has closed its stream, so a picture just rewritten is complete
    // and is checked like any other.
    const auto picture = juce::ImageFileFormat::loadFrom (committed);
    ASSERT_TRUE (picture.isValid()) << committed.getFullPathName() << " is missing";
    EXPECT_LT (meanDifference (picture, shot), 1.0) << "the README's screenshot is stale";
}

TEST_F (EditorSnapshot, AtFullSizeEachControlShowsTheFrameItsValuePicks)
{
    struct Control
    {
        const char* picture;
        int pictureSize;
        juce::Rectangle<int> bounds;
    };

    const Control drive { BinaryData::BigKnob_334x405_png,
                          BinaryData::BigKnob_334x405_pngSize,
                          { 494, 356, 334, 405 } };
    const Control fader { BinaryData::Fader_359x616_png, BinaryData::Fader_359x616_pngSize, { 22, 196, 359, 616 } };
    const Control lowPass { BinaryData::smallkb2_104x124_png,
                            BinaryData::smallkb2_104x124_pngSize,
                            { 554, 216, 104, 124 } };
    const Control highPass { BinaryData::smallkb1_112x128_png,
                             BinaryData::smallkb1_112x128_pngSize,
                             { 424, 208, 112, 128 } };

    struct Row
    {
        const char* id;
        float value;
        const Control& control;
        int frame;
    };

    // Frames come from the same mappings as in the slider table: a fader at 0.5 is 59.5 of 119 and
    // rounds up to 60. The four areas do not overlap, so a value left over from an earlier row
    // does not disturb a later one.
    const Row rows[] = {
        { ParameterIds::driveKnob, 0.1f, drive, 0 },       { ParameterIds::driveKnob, 2.05f, drive, 97 },
        { ParameterIds::driveKnob, 4.0f, drive, 119 },     { ParameterIds::distruktSlider, 0.0f, fader, 0 },
        { ParameterIds::distruktSlider, 0.5f, fader, 60 }, { ParameterIds::distruktSlider, 1.0f, fader, 119 },
        { ParameterIds::lpKnob, 20000.0f, lowPass, 119 },  { ParameterIds::hpKnob, 20.0f, highPass, 0 },
    };

    open().setSize (999, 848);
    // One background serves the whole table, since the window keeps its size from here on.
    const auto bare = backgroundOnly();

    for (const auto& row : rows)
    {
        set (row.id, row.value);
        const auto bounds = row.control.bounds;
        const auto shot = render().getClippedImage (bounds);

        // The expected picture: the framework's own decode of the whole strip, the chosen frame
        // laid over the background at its own size.
        const auto strip = juce::ImageFileFormat::loadFrom (row.control.picture, (size_t) row.control.pictureSize);
        juce::Image expected (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
        {
            // The inner block ends the drawing before the image is compared.
            juce::Graphics g (expected);
            // The background goes in first, so that transparent parts of the frame show it, as
            // they do in the editor.
            g.drawImageAt (bare.getClippedImage (bounds), 0, 0);
            // Frame 97 of the drive strip, for example, is cut out from row 97 * 405 = 39285.
            g.drawImageAt (
                strip.getClippedImage ({ 0, row.frame * bounds.getHeight(), bounds.getWidth(), bounds.getHeight() }), 0,
                0);
        }

        EXPECT_LT (meanDifference (shot, expected), 0.5) << row.id << " at " << row.value;
    }
}

TEST_F (EditorSnapshot, ClosingTheWindowLeavesNoDecodedStripBehind)
{
    open();
    // Frames are decoded when they are drawn, so the window has to be rendered before there is
    // anything in the cache to look for.
    render();
    // This look shares the strip of the editor's own drive knob, which gives access to the cache
    // key. It also keeps the strip alive after the window has closed.
    const CustomLookAndFeel2A knob;
    // Frame 77 is the one a drive knob at its default of 1.0 shows.
    const auto shownFrame = knob.filmStrip->cacheKeyForFrame (77);

    // While the window is open the frames on screen survive the cache's clean-up.
    juce::ImageCache::releaseUnusedImages();
    // The clean-up drops images that the cache alone still holds, so the frame can only survive
    // because the open window uses it.
    EXPECT_TRUE (juce::ImageCache::getFromHashCode (shownFrame).isValid());

    editor.reset();
    juce::ImageCache::releaseUnusedImages();
    // The strip still exists through the local look, so this also shows that the strip itself does
    // not hold on to decoded frames.
    EXPECT_FALSE (juce::ImageCache::getFromHashCode (shownFrame).isValid());

    // Nor is any whole strip held anywhere under the cache's key for embedded data.
    for (const auto* strip : { BinaryData::BigKnob_334x405_png, BinaryData::Fader_359x616_png })
        EXPECT_FALSE (juce::ImageCache::getFromHashCode ((juce::int64) (juce::pointer_sized_int) strip).isValid());
}
} // namespace
