#include "PeakFollower.h"

#include <cmath>

namespace
{
// Below this the release would stall: with denormals flushed, the decrement envelope x
// coefficient underflows to zero long before the envelope itself does.
constexpr float silenceFloor = 1.0e-30f;
} // namespace

void PeakFollower::prepare (float newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    envelope = 0.0f;
    attackCoefficient = 1.0f;
    releaseFactor = std::exp (-1.0f / (releaseTime * sampleRate));
    releaseCoefficient = 1.0f - releaseFactor;
}

float PeakFollower::process (float x) noexcept
{
    input = std::abs (x + x);
    lastCoefficient = input > envelope ? attackCoefficient : releaseCoefficient;
    envelope = (input - envelope) * lastCoefficient + envelope;

    if (envelope < silenceFloor)
        envelope = 0.0f;

    return envelope;
}
