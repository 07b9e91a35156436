#include "SampleReducer.h"

#include <algorithm>
#include <cmath>

void SampleReducer::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    sampleRate = spec.sampleRate;
    inverseSampleRate = 1.0 / spec.sampleRate;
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

void SampleReducer::process (float* samples, int numSamples, float step) noexcept
{
    // Without reduction the counters stand still and the step is the same for every sample, so
    // the loop has no branch and no carried state.
    if (sampleRate == targetRate)
    {
        for (int i = 0; i < numSamples; ++i)
            samples[i] = -quantise (samples[i], step);

        return;
    }

    for (int i = 0; i < numSamples; ++i)
        samples[i] = process (samples[i], step);
}

double SampleReducer::targetRateFor (float distrukt, float floorRate, double sampleRate) noexcept
{
    const float remaining = 1.0f - distrukt;
    const double target = (double) floorRate + (sampleRate - (double) floorRate) * (double) remaining;
    return std::nearbyint (std::max (1.0, target));
}
