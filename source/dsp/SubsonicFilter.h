#pragma once

#include "dsp/FilterDesigns.h"

#include <array>

/** The 20 Hz high-pass of the chain: one second-order section per channel, all with the design
    for the host rate. It steps exactly as the framework's IIR filter steps a second-order set
    (transposed direct form II, each state value snapped to zero at the end of a block), but is
    held by value, so that a settled chain's state can be copied and put back.
*/
class SubsonicFilter
{
public:
    static constexpr int maxChannels = 2;

    /** Takes the design for the rate and zeroes every state. */
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        const auto design = FilterDesigns::makeSubsonic (spec.sampleRate);
        const auto* raw = design->getRawCoefficients(); // { b0, b1, b2, a1, a2 }, divided by a0
        b0 = raw[0];
        b1 = raw[1];
        b2 = raw[2];
        a1 = raw[3];
        a2 = raw[4];
        reset();
    }

    void reset() noexcept
    {
        for (auto& channel : states)
            channel = {};
    }

    /** One block of one channel, in place. */
    void process (float* samples, int numSamples, int channel) noexcept
    {
        auto& state = states[(size_t) channel];
        auto lv1 = state[0], lv2 = state[1];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto input = samples[i];
            const auto output = (input * b0) + lv1;
            samples[i] = output;
            lv1 = (input * b1) - (output * a1) + lv2;
            lv2 = (input * b2) - (output * a2);
        }

        juce::dsp::util::snapToZero (lv1);
        juce::dsp::util::snapToZero (lv2);
        state = { lv1, lv2 };
    }

private:
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    std::array<std::array<float, 2>, maxChannels> states {};
};
