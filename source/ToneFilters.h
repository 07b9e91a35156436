#pragma once

#include "FilterDesigns.h"

/** The tone stage: a first-order low-pass followed by a first-order high-pass on each of the two
    channels. Each filter has a coefficient object of its own, so the corners can be retuned in
    place every block while the filters' states run on.
*/
struct ToneFilters
{
    /** Resets every state and gives the filters their resting designs for the rate. */
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        reset();
        lowPassLeft.coefficients = FilterDesigns::makeFirstOrderLowPass (spec.sampleRate, restingLowPassHz);
        lowPassRight.coefficients = FilterDesigns::makeFirstOrderLowPass (spec.sampleRate, restingLowPassHz);
        highPassLeft.coefficients = FilterDesigns::makeFirstOrderHighPass (spec.sampleRate, restingHighPassHz);
        highPassRight.coefficients = FilterDesigns::makeFirstOrderHighPass (spec.sampleRate, restingHighPassHz);
    }

    /** Zeroes every filter state; the designs stay. */
    void reset() noexcept
    {
        for (auto* filter : { &lowPassLeft, &lowPassRight, &highPassLeft, &highPassRight })
            filter->reset();
    }

    /** Retunes both channels in place, without allocating. */
    void setCorners (double sampleRate, float lowPassHz, float highPassHz) noexcept
    {
        FilterDesigns::setFirstOrderHighPass (*highPassLeft.coefficients, sampleRate, highPassHz);
        FilterDesigns::setFirstOrderHighPass (*highPassRight.coefficients, sampleRate, highPassHz);
        FilterDesigns::setFirstOrderLowPass (*lowPassLeft.coefficients, sampleRate, lowPassHz);
        FilterDesigns::setFirstOrderLowPass (*lowPassRight.coefficients, sampleRate, lowPassHz);
    }

    /** One channel through the left pair; the right pair is left alone. */
    void process (float* samples, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            samples[i] = highPassLeft.processSample (lowPassLeft.processSample (samples[i]));
    }

    /** Both channels, sample by sample: the two channels' recurrences are independent, so running
        them side by side lets each fill the other's waits. */
    void process (float* left, float* right, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto lowLeft = lowPassLeft.processSample (left[i]);
            const auto lowRight = lowPassRight.processSample (right[i]);
            left[i] = highPassLeft.processSample (lowLeft);
            right[i] = highPassRight.processSample (lowRight);
        }
    }

    /** The designs preparation starts from, replaced by the first block's corners. */
    static constexpr float restingLowPassHz = 20000.0f;
    static constexpr float restingHighPassHz = 20.0f;

    juce::dsp::IIR::Filter<float> lowPassLeft, lowPassRight;
    juce::dsp::IIR::Filter<float> highPassLeft, highPassRight;
};
