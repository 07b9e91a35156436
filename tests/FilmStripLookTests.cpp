/*
 * Checks how film-strip looks turn a slider's value into a frame and put it on screen. The mapping
 * is tested twice, through real sliders and with raw proportions that lie outside 0 to 1 or are no
 * number. The five concrete looks are then matched with their strip sizes and mappings. The last
 * test draws made-up strips in which the colour tells the frame, so it needs no embedded picture.
 * In these tables the powerCurve and linear mappings end at frame 119 and centreOut at frame 128.
 */
#include "EditorTestSupport.h"

#include <limits>

// The film-strip looks: which frame a slider value shows and how it is drawn.

namespace
{
using namespace EditorTesting;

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

    // The powerCurve and linear frames fit the travel times 119, rounded up: fader 0.01 gives 1.19
    // and frame 2, so the least movement leaves frame 0. For centreOut, take the travel times 128,
    // rounded up; up to 64 the frame is 64 minus that step, above it the step itself. Trim -11.9
    // gives 0.53, step 1, frame 63; trim 0.1 gives 64.53, step and frame 65.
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
        // An interval of 0 leaves values unsnapped, so 0.487 stays as it is. The range has to come
        // before setValue, which limits the value to the current range.
        slider.setRange (row.minimum, row.maximum, 0.0);

        // As the drive parameter's attachment sets it on the drive knob.
        if (row.mapping == Mapping::powerCurve)
            slider.setSkewFactor (ParameterTable::rows[ParameterTable::drive].skew);

        slider.setValue (row.value, juce::dontSendNotification);
        // The strip is empty: the frame is worked out from the slider and the mapping, without a
        // picture.
        const FilmStripSliderLook look ({}, row.mapping);
        EXPECT_EQ (look.frameForSlider (slider), row.frame) << row.what;
    }
}

// Proportions below 0 or above 1 give the frame of the nearest end, and NaN gives that of the
// minimum: 0 for powerCurve and linear, 64 for centreOut.
TEST (FilmStripLooks, ProportionsOutsideTheRangeStayInsideTheStrip)
{
    using Mapping = FilmStripSliderLook::Mapping;
    // Ordered comparisons with NaN are false, so it can slip through a plain range limit and needs
    // rows of its own.
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Row
    {
        Mapping mapping;
        double proportion;
        int frame;
    };

    const Row rows[] = {
        { Mapping::powerCurve, -0.5, 0 }, { Mapping::powerCurve, 1.5, 119 }, { Mapping::powerCurve, nan, 0 },
        { Mapping::linear, -0.5, 0 },     { Mapping::linear, 1.5, 119 },     { Mapping::linear, nan, 0 },
        { Mapping::centreOut, -0.5, 64 }, { Mapping::centreOut, 1.5, 128 },  { Mapping::centreOut, nan, 64 },
    };

    const double driveSkew = ParameterTable::rows[ParameterTable::drive].skew;

    for (const auto& row : rows)
        EXPECT_EQ (FilmStripSliderLook::frameForProportion (row.mapping, row.proportion, driveSkew), row.frame)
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
        EXPECT_EQ (row.look->filmStrip.getNumFrames(), row.frames);
        EXPECT_EQ (row.look->frameMapping, row.mapping);

        // Both ends of the strip are looked at, so a wrong frame size shows without decoding the
        // frames between.
        for (const auto frame : { 0, row.frames - 1 })
            EXPECT_EQ (row.look->filmStrip.getFrame (frame).getBounds(),
                       juce::Rectangle<int> (row.frameWidth, row.frameHeight))
                << frame;
    }

    // One decoded copy per frame in the process: a second look shares the first one's frames.
    const CustomLookAndFeel2A again;
    // Comparing juce::Image objects compares which pixel data they refer to, not the pixels, so
    // equality proves sharing and not mere likeness.
    EXPECT_EQ (again.filmStrip.getFrame (5), rows[0].look->filmStrip.getFrame (5));
}

TEST (FilmStripLooks, DrawTheSelectedFrameOnly)
{
    // Frame n of this strip is grey level n, so the drawn colour names the drawn frame.
    std::vector<juce::Colour> colours;

    // Dividing by 255 makes the red channel of colour n equal n; 130 levels cover the longest
    // strip below.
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
        // Declared before the look and the slider, so the frames outlive both.
        const SolidFrames frames (row.frameSize, row.frameSize,
                                  { colours.begin(), colours.begin() + row.framesInStrip });
        FilmStripSliderLook look (frames.strip(), row.mapping);
        juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        slider.setRange (0.0, 1.0, 0.0);
        slider.setValue (row.value, juce::dontSendNotification);
        slider.setLookAndFeel (&look);
        slider.setSize (row.sliderSize, row.sliderSize);

        const auto shot = slider.createComponentSnapshot (slider.getLocalBounds());
        // Pixels away from the edges, where a stretched frame is not blended with anything.
        const auto inner =
            row.mapping == FilmStripSliderLook::Mapping::centreOut ? row.sliderSize / 2 : row.frameSize - 1;
        // The 8-pixel frame is checked at (1, 1) and at its last pixel (7, 7), the stretched
        // 11-pixel slider at (1, 1) and at its middle (5, 5).
        EXPECT_EQ (shot.getPixelAt (1, 1).getRed(), row.frame) << row.value;
        EXPECT_EQ (shot.getPixelAt (inner, inner).getRed(), row.frame) << row.value;
        slider.setLookAndFeel (nullptr);
    }
}
} // namespace
