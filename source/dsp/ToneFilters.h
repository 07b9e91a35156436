#pragma once

#include "dsp/FilterDesigns.h"

/** One first-order section: a coefficient object of its own, retuned in place, and the one value
    of state. It steps exactly as the framework's IIR filter steps a first-order set (transposed
    direct form II), so the results are the framework filter's to the bit.
*/
struct FirstOrderFilter
{
    FirstOrderFilter() = default;

    /** A copy has coefficients of its own, so retuning one never retunes the other. */
    FirstOrderFilter (const FirstOrderFilter& other)
        : coefficients (new juce::dsp::IIR::Coefficients<float> (*other.coefficients)), state (other.state)
    {
    }

    FirstOrderFilter& operator= (const FirstOrderFilter& other)
    {
        *coefficients = *other.coefficients;
        state = other.state;
        return *this;
    }

    void reset() noexcept { state = 0.0f; }

    juce::dsp::IIR::Coefficients<float>::Ptr coefficients = new juce::dsp::IIR::Coefficients<float>();
    float state = 0.0f;
};

/** The tone stage: a first-order low-pass followed by a first-order high-pass on each of the two
    channels. The corners are retuned every block while the filters' states run on.

    The framework's filter would do the same arithmetic (it picks its first-order loop once per
    block, not per sample), but one filter at a time over the whole block: each sample then waits
    for the previous one's multiply and add. The stereo process steps the four recurrences (low-
    and high-pass, left and right) interleaved in one loop, so their latencies overlap; that
    interleaving is the whole gain.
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
        Section lowPass (lowPassLeft), highPass (highPassLeft);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = highPass.step (lowPass.step (samples[i]));

        lowPass.store (lowPassLeft);
        highPass.store (highPassLeft);
    }

    /** Both channels, sample by sample: the four recurrences are independent of each other, so
        stepping them interleaved lets each fill the others' waits. */
    void process (float* left, float* right, int numSamples) noexcept
    {
        Section lowLeft (lowPassLeft), lowRight (lowPassRight), highLeft (highPassLeft), highRight (highPassRight);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto lowPassedLeft = lowLeft.step (left[i]);
            const auto lowPassedRight = lowRight.step (right[i]);
            left[i] = highLeft.step (lowPassedLeft);
            right[i] = highRight.step (lowPassedRight);
        }

        lowLeft.store (lowPassLeft);
        lowRight.store (lowPassRight);
        highLeft.store (highPassLeft);
        highRight.store (highPassRight);
    }

    /** The designs preparation starts from, replaced by the first block's corners. */
    static constexpr float restingLowPassHz = 20000.0f;
    static constexpr float restingHighPassHz = 20.0f;

    FirstOrderFilter lowPassLeft, lowPassRight;
    FirstOrderFilter highPassLeft, highPassRight;

private:
    /** A filter's coefficients and state held in locals for one block. The framework stores a
        first-order set as { b0, b1, a1 }, already divided by a0. */
    struct Section
    {
        explicit Section (const FirstOrderFilter& filter) noexcept
            : b0 (filter.coefficients->getRawCoefficients()[0]), b1 (filter.coefficients->getRawCoefficients()[1]),
              a1 (filter.coefficients->getRawCoefficients()[2]), state (filter.state)
        {
        }

        float step (float input) noexcept
        {
            const auto output = (b0 * input) + state;
            state = (b1 * input) - (a1 * output);
            return output;
        }

        void store (FirstOrderFilter& filter) const noexcept { filter.state = state; }

        float b0, b1, a1, state;
    };
};
