/*
 * Checks that resetting a used processor makes it indistinguishable from a new one, and that it
 * reports having settled at the right moment. Each history puts a processor through some earlier
 * use; after the reset, the same render is run on it and on a fresh processor, and the two outputs
 * are compared as raw bytes. The comparison only means something if both processors go through
 * identical calls after the reset, which is why the render does its own preparing and parameter
 * setting. The settling test counts silent blocks instead of comparing sound.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ProcessorTestSupport;

namespace
{
constexpr int blockSize = 256;

/** What a processor may have gone through before it is returned to its construction state. */
struct History
{
    const char* name;
    std::function<void (GuipluginAudioProcessor&)> apply;
};

// Feeds a constant value and drops the output; what matters is the state it leaves behind.
void processBlocks (GuipluginAudioProcessor& processor, int numChannels, int numBlocks, float value)
{
    render (
        processor, [value] (int, int) { return value; }, numChannels, blockSize, numBlocks);
}

/** The render every processor is compared on: it switches to the plain model half-way, so a
    model left dirty by an earlier use would show, and keeps the reducer at one rate, so would
    its counters. */
juce::AudioBuffer<float> renderWithASwitch (GuipluginAudioProcessor& processor)
{
    const auto signal = sine (330.0f, 0.4f, 48000.0);
    prepare (processor, 48000.0, blockSize);
    setParameter (processor, ParameterIds::distruktSlider, 0.3f);
    auto output = render (processor, signal, 2, blockSize, 100);

    setParameter (processor, ParameterIds::overDriveButton, 0.0f);
    // Starts at sample index 25600, where the first 100 blocks ended, so the sine runs on without
    // a jump in phase at the switch.
    const auto second = render (processor, signal, 2, blockSize, 300, output.getNumSamples());

    const auto firstLength = output.getNumSamples();
    // The `true` keeps the samples already there; without it the first part could be lost before
    // the second is appended.
    output.setSize (2, firstLength + second.getNumSamples(), true);
    for (int channel = 0; channel < 2; ++channel)
        output.copyFrom (channel, firstLength, second, channel, 0, second.getNumSamples());

    return output;
}

// ParametersReturnToTheirDefaults picks entry 1 by its index, so keep the entry that moves the
// parameters in that place.
const History histories[] = {
    { "used before with the same rate and settings", [] (GuipluginAudioProcessor& p) { renderWithASwitch (p); } },
    { "used at another rate and layout, every parameter moved",
      [] (GuipluginAudioProcessor& p)
      {
          prepare (p, 96000.0, blockSize, 1);
          setParameter (p, ParameterIds::distruktSlider, 0.7f);
          setParameter (p, ParameterIds::driveKnob, 3.5f);
          setParameter (p, ParameterIds::intrimKnob, -6.0f);
          setParameter (p, ParameterIds::outtrimKnob, 4.0f);
          setParameter (p, ParameterIds::drymixKnob, 60.0f);
          setParameter (p, ParameterIds::lpKnob, 3000.0f);
          setParameter (p, ParameterIds::hpKnob, 400.0f);
          setParameter (p, ParameterIds::AGButton, 1.0f);
          processBlocks (p, 1, 300, 0.3f);
      } },
    { "stopped in the middle of a model switch",
      [] (GuipluginAudioProcessor& p)
      {
          prepare (p, 48000.0, blockSize);
          processBlocks (p, 2, 40, 0.5f);
          setParameter (p, ParameterIds::overDriveButton, 0.0f);
          // Six blocks are 1536 samples, 32 ms at 48 kHz; the switch has to last longer than that
          // for this history to match its name.
          processBlocks (p, 2, 6, 0.5f);
      } },
    { "after a non-finite block",
      [] (GuipluginAudioProcessor& p)
      {
          prepare (p, 44100.0, blockSize);
          processBlocks (p, 2, 20, 0.2f);
          // The NaN block comes last, so no finite block can clear its traces before the reset.
          processBlocks (p, 2, 1, std::numeric_limits<float>::quiet_NaN());
      } },
};
} // namespace

TEST (ProcessorReset, AReusedProcessorRendersBitForBitAsANewOne)
{
    GuipluginAudioProcessor fresh;
    const auto expected = renderWithASwitch (fresh);

    for (const auto& history : histories)
    {
        SCOPED_TRACE (history.name);
        GuipluginAudioProcessor reused;
        history.apply (reused);

        reused.resetToConstructionState();
        EXPECT_FALSE (reused.isPreparedToPlay());
        EXPECT_EQ (reused.outputLevelLeft.load(), 0.0f);

        const auto output = renderWithASwitch (reused);

        // Comparing bytes is stricter than ==, which would take 0.0 and -0.0 as equal.
        for (int channel = 0; channel < 2; ++channel)
            ASSERT_EQ (0, std::memcmp (expected.getReadPointer (channel), output.getReadPointer (channel),
                                       sizeof (float) * (size_t) output.getNumSamples()));
    }
}

TEST (ProcessorReset, AHostsNonFiniteValueReadsAsTheDefaultAgain)
{
    // The chain reads a non-finite automation value as the last finite one it read; after a
    // reset that is the default, as in a new processor, not the value of the earlier use.
    const auto renderWithNaNDrive = [] (GuipluginAudioProcessor& processor)
    {
        prepare (processor, 48000.0, blockSize);
        auto* drive = processor.getParameterState().getParameter (ParameterIds::driveKnob);
        drive->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        return render (processor, sine (220.0f, 0.3f, 48000.0), 2, blockSize, 250);
    };

    GuipluginAudioProcessor fresh;
    const auto expected = renderWithNaNDrive (fresh);

    GuipluginAudioProcessor reused;
    prepare (reused, 48000.0, blockSize);
    setParameter (reused, ParameterIds::driveKnob, 3.5f);
    // These blocks let the chain read 3.5 as its last finite drive; without them the reset would
    // have nothing to forget.
    processBlocks (reused, 2, 4, 0.1f);
    reused.resetToConstructionState();
    const auto output = renderWithNaNDrive (reused);

    for (int channel = 0; channel < 2; ++channel)
        ASSERT_EQ (0, std::memcmp (expected.getReadPointer (channel), output.getReadPointer (channel),
                                   sizeof (float) * (size_t) output.getNumSamples()));
}

TEST (ProcessorReset, ParametersReturnToTheirDefaults)
{
    GuipluginAudioProcessor processor;
    histories[1].apply (processor);
    processor.resetToConstructionState();

    for (auto* parameter : processor.getParameters())
        EXPECT_EQ (parameter->getValue(), parameter->getDefaultValue()) << parameter->getName (64);
}

TEST (ProcessorSettling, SettlesOnlyOnceEveryRampAndTheSwitchEnvelopeHaveRunOut)
{
    constexpr double sampleRate = 44100.0;
    GuipluginAudioProcessor processor;
    EXPECT_FALSE (processor.hasSettled());

    prepare (processor, sampleRate, blockSize);
    EXPECT_FALSE (processor.hasSettled());

    // The longest ramp, the make-up gain's, takes a second from the first block on.
    const auto blocksToSettle = [&]
    {
        // The limit of 1000 ends the loop even if the processor never settles; the count then
        // fails the check below.
        int blocks = 0;
        for (; ! processor.hasSettled() && blocks < 1000; ++blocks)
            processBlocks (processor, 2, 1, 0.0f);
        return blocks;
    };

    // 44100 / 256 is about 172.3, so the one-second ramp ends inside block 173.
    EXPECT_EQ (blocksToSettle(), (int) std::ceil (sampleRate / blockSize));

    setParameter (processor, ParameterIds::driveKnob, 2.0f);
    // One block lets the processor pick up the new drive and start its ramp before it is asked
    // again.
    processBlocks (processor, 2, 1, 0.0f);
    EXPECT_FALSE (processor.hasSettled());
    EXPECT_GT (blocksToSettle(), 0);

    processor.releaseResources();
    EXPECT_FALSE (processor.hasSettled());
}
