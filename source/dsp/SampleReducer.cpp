#include "dsp/SampleReducer.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
        int i = 0;

#if defined(__SSE2__)
        // Four samples at a time through exactly the steps of quantise and the negation.
        const auto scale = _mm_set1_ps (1.0f / step);
        const auto grid = _mm_set1_ps (step);
        const auto whole = _mm_set1_ps (firstWhole);
        const auto sign = _mm_set1_ps (-0.0f);
        const auto zero = _mm_setzero_ps();

        for (; i + 4 <= numSamples; i += 4)
        {
            const auto scaled = _mm_mul_ps (_mm_loadu_ps (samples + i), scale);
            const auto fits = _mm_cmplt_ps (_mm_andnot_ps (sign, scaled), whole);
            const auto truncated = _mm_cvtepi32_ps (_mm_cvttps_epi32 (_mm_and_ps (fits, scaled)));
            const auto wholeScaled = _mm_or_ps (_mm_and_ps (fits, truncated), _mm_andnot_ps (fits, scaled));
            const auto quantised = _mm_add_ps (_mm_mul_ps (wholeScaled, grid), zero);
            _mm_storeu_ps (samples + i, _mm_xor_ps (quantised, sign));
        }
#endif

        for (; i < numSamples; ++i)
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
