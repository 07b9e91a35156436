/*
 * Checks how a FilmStripComponent turns a level into a frame of its strip, first through the
 * static frameForLevel, then through painted snapshots. The meter reads its level through a
 * pointer to an atomic, so the test changes the picture by storing a new value. Without a strip it
 * has no frame and no running timer; setting a strip starts the repaints.
 */
#include "EditorTestSupport.h"

#include <limits>

// The level meters: the frame a level selects and the timed repaint.

namespace
{
using namespace EditorTesting;

TEST (Meter, LevelSelectsFrame)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    struct Row
    {
        float level;
        int frame;
    };

    // The frame is the level times the frame count, rounded down and held to the last frame: 0.99
    // * 38 = 37.62 gives 37, and 1.5 also gives 37. Infinity gives frame 0, not the last one.
    const Row rows[] = { { 0.0f, 0 },  { -0.5f, 0 },    { 1.0f / 38.0f, 1 }, { 0.5f, 19 }, { 0.99f, 37 },
                         { 1.5f, 37 }, { 1.0e30f, 37 }, { nan, 0 },          { inf, 0 },   { -inf, 0 } };

    for (const auto& row : rows)
        EXPECT_EQ (FilmStripComponent::frameForLevel (row.level, 38), row.frame) << row.level;
}

TEST (Meter, BlankWithoutStripThenPaintsTheLevelsFrameOnTimer)
{
    std::atomic<float> level { 0.5f };
    FilmStripComponent meter (&level);
    meter.setSize (4, 3);

    EXPECT_FALSE (meter.isTimerRunning());
    EXPECT_EQ (meter.getCurrentFrame(), -1);
    EXPECT_EQ (meter.createComponentSnapshot (meter.getLocalBounds()).getPixelAt (1, 1).getAlpha(), 0);

    const std::vector<juce::Colour> four { juce::Colours::red, juce::Colours::green, juce::Colours::blue,
                                           juce::Colours::white };
    const SolidFrames fourFrames (2, 2, four);
    meter.setFilmstrip (fourFrames.strip());
    EXPECT_TRUE (meter.isTimerRunning());
    EXPECT_EQ (meter.getTimerInterval(), 33);

    struct Row
    {
        float level;
        juce::Colour colour;
    };

    // With four frames, 0.3 * 4 = 1.2 selects green, 0.5 * 4 = 2 selects blue, and 2.0 is held at
    // white.
    const Row rows[] = { { 0.0f, juce::Colours::red },
                         { 0.3f, juce::Colours::green },
                         { 0.5f, juce::Colours::blue },
                         { 2.0f, juce::Colours::white } };

    for (const auto& row : rows)
    {
        level = row.level;
        const auto shot = meter.createComponentSnapshot (meter.getLocalBounds());
        EXPECT_EQ (shot.getPixelAt (0, 0), row.colour) << row.level;
        EXPECT_EQ (shot.getPixelAt (2, 1), row.colour) << row.level;
    }

    // A new strip replaces picture and frame count.
    const SolidFrames twoFrames (2, 2, { juce::Colours::red, juce::Colours::green });
    meter.setFilmstrip (twoFrames.strip());
    level = 0.5f;
    EXPECT_EQ (meter.getCurrentFrame(), 1);
    EXPECT_TRUE (meter.isTimerRunning());
}
} // namespace
