#include "dsp/SubsonicFilter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
/** The framework's filter set up as the subsonic stage used to be: one section per channel,
    sharing the design for the rate. */
using FrameworkFilter =
    juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
} // namespace

// The stage must stay bit for bit what the framework's filter computes: the renders rely on it.
TEST (SubsonicFilter, StepsBitForBitAsTheFrameworksSecondOrderFilter)
{
    struct Case
    {
        double sampleRate;
        int numChannels, blockSize;
    };

    const Case cases[] = { { 44100.0, 2, 512 }, { 48000.0, 1, 1 }, { 96000.0, 2, 7 }, { 192000.0, 2, 4096 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, " + juce::String (c.numChannels) + " channels, block "
                      + juce::String (c.blockSize));

        const juce::dsp::ProcessSpec spec { c.sampleRate, (juce::uint32) c.blockSize, (juce::uint32) c.numChannels };
        FrameworkFilter framework (FilterDesigns::makeSubsonic (c.sampleRate));
        framework.prepare (spec);
        SubsonicFilter ours;
        ours.prepare (spec);

        juce::Random random (7);
        juce::AudioBuffer<float> expected (c.numChannels, c.blockSize), actual (c.numChannels, c.blockSize);

        // Loud noise, then a tail fading far below the level where the state snaps to zero.
        for (int block = 0, numBlocks = 20000 / c.blockSize + 8; block < numBlocks; ++block)
        {
            const auto level = block < numBlocks / 2 ? 1.0f : std::pow (1.0e-3f, (float) (block - numBlocks / 2));

            for (int channel = 0; channel < c.numChannels; ++channel)
                for (int i = 0; i < c.blockSize; ++i)
                    expected.setSample (channel, i, level * (random.nextFloat() * 2.0f - 1.0f + 0.25f));

            actual.makeCopyOf (expected);
            juce::dsp::AudioBlock<float> audio (expected);
            framework.process (juce::dsp::ProcessContextReplacing<float> (audio));

            for (int channel = 0; channel < c.numChannels; ++channel)
                ours.process (actual.getWritePointer (channel), c.blockSize, channel);

            for (int channel = 0; channel < c.numChannels; ++channel)
                ASSERT_EQ (0, std::memcmp (expected.getReadPointer (channel), actual.getReadPointer (channel),
                                           sizeof (float) * (size_t) c.blockSize))
                    << "block " << block << ", channel " << channel;
        }

        // reset() clears as the framework's does.
        framework.reset();
        ours.reset();
        expected.clear();
        expected.setSample (0, 0, 1.0f);
        actual.makeCopyOf (expected);
        juce::dsp::AudioBlock<float> audio (expected);
        framework.process (juce::dsp::ProcessContextReplacing<float> (audio));
        for (int channel = 0; channel < c.numChannels; ++channel)
            ours.process (actual.getWritePointer (channel), c.blockSize, channel);
        EXPECT_EQ (0, std::memcmp (expected.getReadPointer (0), actual.getReadPointer (0),
                                   sizeof (float) * (size_t) c.blockSize));
    }
}
