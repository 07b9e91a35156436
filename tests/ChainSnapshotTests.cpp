#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace ProcessorTestSupport;

namespace
{
/** One preparation and set of parameter values a snapshot is taken and put back in. */
struct Setup
{
    const char* name;
    double sampleRate;
    int numChannels, blockSize;
    float distrukt, overdrive;
};

const Setup setups[] = {
    { "stereo 48 kHz", 48000.0, 2, 256, 0.3f, 1.0f },
    { "mono 44.1 kHz, plain model", 44100.0, 1, 100, 0.6f, 0.0f },
    { "stereo 96 kHz, odd blocks", 96000.0, 2, 77, 0.0f, 1.0f },
};

void configure (GuipluginAudioProcessor& processor, const Setup& setup)
{
    prepare (processor, setup.sampleRate, setup.blockSize, setup.numChannels);
    setParameter (processor, ParameterIds::distruktSlider, setup.distrukt);
    setParameter (processor, ParameterIds::overDriveButton, setup.overdrive);
}

void settle (GuipluginAudioProcessor& processor, const Setup& setup)
{
    for (int block = 0; block < 10000 && ! processor.hasSettled(); ++block)
        render (
            processor, [] (int, int) { return 0.0f; }, setup.numChannels, setup.blockSize, 1);
}

/** What is compared: a sine, then a switch of the model pair part-way, so the models that are
    not running and the selection must have come back too. A host's NaN for the drive reads as
    the last finite value read, which must have come back as well. */
juce::AudioBuffer<float> renderAfterSettling (GuipluginAudioProcessor& processor, const Setup& setup)
{
    processor.getParameterState()
        .getParameter (ParameterIds::driveKnob)
        ->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    const auto signal = sine (440.0f, 0.5f, setup.sampleRate);
    auto first = render (processor, signal, setup.numChannels, setup.blockSize, 60);
    setParameter (processor, ParameterIds::overDriveButton, 1.0f - setup.overdrive);
    const auto second = render (processor, signal, setup.numChannels, setup.blockSize, 60, first.getNumSamples());
    setParameter (processor, ParameterIds::overDriveButton, setup.overdrive);

    const auto firstLength = first.getNumSamples();
    first.setSize (setup.numChannels, firstLength + second.getNumSamples(), true);
    for (int channel = 0; channel < setup.numChannels; ++channel)
        first.copyFrom (channel, firstLength, second, channel, 0, second.getNumSamples());

    return first;
}

void expectBitIdentical (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual)
{
    ASSERT_EQ (expected.getNumChannels(), actual.getNumChannels());
    ASSERT_EQ (expected.getNumSamples(), actual.getNumSamples());

    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
        ASSERT_EQ (0, std::memcmp (expected.getReadPointer (channel), actual.getReadPointer (channel),
                                   sizeof (float) * (size_t) expected.getNumSamples()))
            << "channel " << channel;
}
} // namespace

TEST (ChainSnapshot, ASettledStatePutBackRendersBitForBitAsTheFirstTime)
{
    for (const auto& setup : setups)
        for (const bool resetBetween : { true, false })
        {
            SCOPED_TRACE (juce::String (setup.name) + (resetBetween ? ", reset" : ", parameters set back by hand"));
            GuipluginAudioProcessor processor;
            configure (processor, setup);
            settle (processor, setup);
            ASSERT_TRUE (processor.hasSettled());

            const auto snapshot = processor.saveChainSnapshot();
            const auto expected = renderAfterSettling (processor, setup);

            // Meanwhile: another rate and layout, every stage driven hard, a non-finite block.
            processor.resetToConstructionState();
            prepare (processor, 192000.0, 512, setup.numChannels == 2 ? 1 : 2);
            setParameter (processor, ParameterIds::driveKnob, 3.5f);
            setParameter (processor, ParameterIds::lpKnob, 3000.0f);
            render (
                processor, [] (int index, int) { return index % 3 == 0 ? 0.9f : -0.4f; },
                setup.numChannels == 2 ? 1 : 2, 512, 50);
            render (
                processor, [] (int, int) { return std::numeric_limits<float>::quiet_NaN(); },
                setup.numChannels == 2 ? 1 : 2, 512, 1);

            if (resetBetween)
                processor.resetToConstructionState();
            else
                for (const auto& [id, value] :
                     { std::pair { ParameterIds::driveKnob, 1.0f }, { ParameterIds::lpKnob, 20000.0f } })
                    setParameter (processor, id, value);

            configure (processor, setup);
            processor.restoreChainSnapshot (*snapshot);
            EXPECT_TRUE (processor.hasSettled());
            expectBitIdentical (expected, renderAfterSettling (processor, setup));
        }
}

TEST (ChainSnapshot, AnotherProcessorTakesItAsItsOwn)
{
    // The snapshot is a copy of the chain: the models it selects are the taker's own.
    const auto& setup = setups[0];
    GuipluginAudioProcessor first, second;
    configure (first, setup);
    settle (first, setup);
    const auto snapshot = first.saveChainSnapshot();
    const auto expected = renderAfterSettling (first, setup);

    configure (second, setup);
    second.restoreChainSnapshot (*snapshot);
    EXPECT_TRUE (second.hasSettled());
    expectBitIdentical (expected, renderAfterSettling (second, setup));

    // The first keeps its own state: the second's render changed nothing in it.
    configure (first, setup);
    first.restoreChainSnapshot (*snapshot);
    expectBitIdentical (expected, renderAfterSettling (first, setup));
}
