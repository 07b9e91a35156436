/*
 * Sets the per-sample release from the host rate; until it runs, levels never fall.
 */
#include "dsp/PeakFollower.h"

#include <cmath>

void PeakFollower::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    sampleRate = (float) spec.sampleRate;
    envelope = 0.0f;
    attackCoefficient = 1.0f;
    // At 48 kHz, 4800 silent samples bring the level down to 1/e.
    releaseFactor = std::exp (-1.0f / (releaseTime * sampleRate));
    releaseCoefficient = 1.0f - releaseFactor;
}
