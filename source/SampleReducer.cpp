#include "SampleReducer.h"

#include <algorithm>
#include <cmath>

void SampleReducer::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    inverseSampleRate = 1.0 / newSampleRate;
}

void SampleReducer::setTargetRate (double newTargetRate) noexcept
{
    if (newTargetRate == targetRate)
        return;

    targetRate = newTargetRate;
    sampleCounter = 0;
    lastIndex = 0;
    heldSample = 0.0f;
}

float SampleReducer::quantise (float x, float step) noexcept
{
    // The steps are powers of two, so x - fmod (x, step) is exactly trunc (x / step) * step: the
    // scaling is exact and fmod's bit-by-bit loop, the stage's whole cost, is avoided. Adding +0
    // gives the positive zero that x - fmod (x, step) yields when |x| is below the step.
    return std::trunc (x * (1.0f / step)) * step + 0.0f;
}

float SampleReducer::holdAndInvert (float quantised) noexcept
{
    if (sampleRate == targetRate)
        return -quantised;

    const auto position = (float) ((double) sampleCounter * inverseSampleRate);
    const auto index = (std::int32_t) (targetRate * (double) position);

    // While the period number is 0, index - 1 wraps to the largest value, so every sample of the
    // first period is taken.
    float result = heldSample;

    if ((std::uint32_t) index - 1u >= lastIndex)
    {
        heldSample = quantised;
        lastIndex = (std::uint32_t) index;
        result = quantised;
    }

    if (++sampleCounter > (std::uint32_t) sampleRate)
    {
        sampleCounter = 0;
        lastIndex = 0;
    }

    return -result;
}

double SampleReducer::targetRateFor (float distrukt, float floorRate, double sampleRate) noexcept
{
    const float remaining = 1.0f - distrukt;
    const double target = (double) floorRate + (sampleRate - (double) floorRate) * (double) remaining;
    return std::nearbyint (std::max (1.0, target));
}
