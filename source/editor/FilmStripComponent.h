#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/FilmStrip.h"

#include <atomic>
#include <cstddef>

/** Shows one frame of a vertical film strip chosen from a live level, refreshed on a timer.

    The level is read through a pointer to an atomic float that the audio thread publishes; the
    component keeps no history, so attack and release are those of whoever writes the level.
*/
class FilmStripComponent : public juce::Component, public juce::Timer
{
public:
    /** Period of the repaint timer. */
    static constexpr int refreshIntervalMs = 33;

    /** Reads its value through source, which must outlive the component. Draws nothing and runs
        no timer until setFilmstrip() is called. */
    explicit FilmStripComponent (const std::atomic<float>* source);
    ~FilmStripComponent() override;

    /** Shows frames of strip and (re)starts the refresh. */
    void setFilmstrip (FilmStrip strip);

    /** The frame a level selects: level × frame count truncated, limited to the strip; negative
        and non-finite levels select frame 0. */
    static int frameForLevel (float level, size_t numFrames) noexcept;

    /** The frame the next paint will draw, or -1 while there is no picture. */
    int getCurrentFrame() const noexcept;

    void paint (juce::Graphics& g) override;

    /** Repaints the whole component. */
    void timerCallback() override;

private:
    const std::atomic<float>* const valueSource;
    FilmStrip filmStrip;
    float opacity = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripComponent)
};
