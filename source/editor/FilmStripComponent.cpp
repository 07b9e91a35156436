#include "editor/FilmStripComponent.h"

#include <cmath>

FilmStripComponent::FilmStripComponent (const std::atomic<float>* source) : valueSource (source)
{
}

FilmStripComponent::~FilmStripComponent() = default;

void FilmStripComponent::setFilmstrip (FilmStrip strip)
{
    filmStrip = std::move (strip);
    startTimer (refreshIntervalMs);
}

int FilmStripComponent::frameForLevel (float level, size_t numFrames) noexcept
{
    if (numFrames == 0)
        return 0;

    // A non-finite level can only come from audio that itself carries such values; NaN would
    // slip past every comparison below, so it is settled first.
    if (! std::isfinite (level))
        return 0;

    const auto lastFrame = (float) (numFrames - 1);
    const auto scaled = std::max (0.0f, level) * (float) numFrames;

    // Limiting before the conversion keeps huge levels from overflowing the integer.
    return (int) std::min (scaled, lastFrame);
}

int FilmStripComponent::getCurrentFrame() const noexcept
{
    if (filmStrip.getNumFrames() == 0)
        return -1;

    return frameForLevel (valueSource != nullptr ? valueSource->load() : 0.0f, (size_t) filmStrip.getNumFrames());
}

void FilmStripComponent::paint (juce::Graphics& g)
{
    const auto frame = getCurrentFrame();

    if (frame < 0)
        return;

    const auto picture = filmStrip.getFrame (frame);

    if (! picture.isValid())
        return;

    g.setOpacity (opacity);
    g.drawImage (picture, 0, 0, getWidth(), getHeight(), 0, 0, picture.getWidth(), picture.getHeight());
}

void FilmStripComponent::timerCallback()
{
    repaint();
}
