/*
 * Checks which pair of models the processor runs and how it changes pairs without a click.
 * Preparation installs a slot at once, while a change seen by a block starts a twelve-step
 * countdown, one step per processed block, in which the old pair fades out, the new one goes in
 * and the sound fades back. The tests read slots and countdown through ProcessorTestAccess and
 * judge the audio by block levels and finiteness. The last two tests use several banks or
 * processors: weights are shared between them, running state is not.
 */
#include <gtest/gtest.h>

#include "ProcessorTestSupport.h"

#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace ProcessorTestSupport;

namespace
{
// Every call advances the switch envelope by numBlocks steps, also when it stands inside an
// expectation, so the order of the calls is part of each test. The returned status is the one
// after the last block.
ModelBank::Status processBlocks (GuipluginAudioProcessor& processor, int numBlocks, int blockSize = 64)
{
    render (processor, sine (200.0f, 0.2f, processor.getSampleRate()), 2, blockSize, numBlocks);
    return ProcessorTestAccess::modelBankStatus (processor);
}
} // namespace

TEST (ModelBank, PreparationAndTheFirstBlockSelectTheRatesPair)
{
    struct Case
    {
        double rate;
        bool overdrive;
        int preparedSlot;
        int blockSlot;
    };

    // Even slots are for overdrive on, odd ones for off. At 32000 Hz, a rate without a pair of its
    // own, the two rules differ: preparation takes slot 8 or 9, the first block takes 6 or 7.
    const Case cases[] = {
        { 44100.0, true, 0, 0 }, { 44100.0, false, 1, 1 }, { 48000.0, true, 2, 2 },  { 48000.0, false, 3, 3 },
        { 88200.0, true, 4, 4 }, { 96000.0, false, 7, 7 }, { 192000.0, true, 8, 8 }, { 192000.0, false, 9, 9 },
        { 32000.0, true, 8, 6 }, { 32000.0, false, 9, 7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + (c.overdrive ? " on" : " off"));
        GuipluginAudioProcessor processor;
        EXPECT_FALSE (ProcessorTestAccess::modelBankStatus (processor).modelsReady);
        EXPECT_TRUE (ProcessorTestAccess::modelBankStatus (processor).reselectPending);

        setParameter (processor, "overDriveButton", c.overdrive ? 1.0f : 0.0f);
        prepare (processor, c.rate, 64);

        auto status = ProcessorTestAccess::modelBankStatus (processor);
        EXPECT_EQ (status.currentSlot, c.preparedSlot);
        EXPECT_EQ (status.switchCountdown, 3);
        EXPECT_TRUE (status.modelsReady);

        // The first block ever starts the full envelope towards the block-time choice...
        status = processBlocks (processor, 1);
        EXPECT_EQ (status.pendingSlot, c.blockSlot);
        EXPECT_EQ (status.currentSlot, c.preparedSlot);
        // Step 12 has already run in that block, so 11 remain.
        EXPECT_EQ (status.switchCountdown, 11);

        // ...which goes in at the fifth block.
        EXPECT_EQ (processBlocks (processor, 3).currentSlot, c.preparedSlot);
        EXPECT_EQ (processBlocks (processor, 1).currentSlot, c.blockSlot);
        // The fifth block ran step 8 and left 7, so seven more blocks end the envelope.
        EXPECT_EQ (processBlocks (processor, 7).switchCountdown, 0);

        // A later preparation goes back to the preparation rule and fades in over three blocks.
        processor.releaseResources();
        prepare (processor, c.rate, 64);
        EXPECT_EQ (ProcessorTestAccess::modelBankStatus (processor).currentSlot, c.preparedSlot);
        // This also holds at 32000 Hz, where the prepared slot is not the one the first block
        // chose: the second preparation leads to the short fade only, not to a new twelve-step
        // switch.
        EXPECT_EQ (processBlocks (processor, 1).switchCountdown, 2);
        EXPECT_EQ (processBlocks (processor, 2).switchCountdown, 0);
    }
}

TEST (ModelBank, OverdriveTogglesSwitchPairsThroughTheEnvelope)
{
    GuipluginAudioProcessor processor;
    prepare (processor, 48000.0, 64);
    // Twelve blocks use up the envelope that the first block after construction starts, so the
    // toggle below begins from a countdown of 0.
    processBlocks (processor, 12);
    ASSERT_EQ (ProcessorTestAccess::modelBankStatus (processor).currentSlot, 2);

    setParameter (processor, "overDriveButton", 0.0f);
    auto status = processBlocks (processor, 1);
    EXPECT_EQ (status.pendingSlot, 3);
    EXPECT_EQ (status.switchCountdown, 11);
    EXPECT_EQ (processBlocks (processor, 3).currentSlot, 2) << "the old pair runs for steps 12 to 9";
    EXPECT_EQ (processBlocks (processor, 1).currentSlot, 3) << "installed at step 8";

    // Toggling again during the silent steps restarts the envelope from the top.
    setParameter (processor, "overDriveButton", 1.0f);
    status = processBlocks (processor, 1);
    EXPECT_EQ (status.switchCountdown, 11);
    EXPECT_EQ (status.pendingSlot, 2);
    // The restarted envelope needs its full run again: one block for step 12, three for steps 11
    // to 9, and the fourth of these installs slot 2 at step 8.
    EXPECT_EQ (processBlocks (processor, 4).currentSlot, 2);

    // A block of zero samples changes no audio but still counts a step.
    const auto before = ProcessorTestAccess::modelBankStatus (processor).switchCountdown;
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);
    EXPECT_EQ (ProcessorTestAccess::modelBankStatus (processor).switchCountdown, before - 1);
}

TEST (ModelBank, ASwitchFadesOutFallsSilentAndFadesBackIn)
{
    const int blockSize = 512;
    const double rate = 44100.0;
    GuipluginAudioProcessor processor;
    prepare (processor, rate, blockSize);
    // The warm-up outlasts the first envelope and lets the models and filters settle before the
    // reference level is measured.
    render (processor, sine (300.0f, 0.3f, rate), 2, blockSize, 120);

    const auto steady = rms (render (processor, sine (300.0f, 0.3f, rate), 2, blockSize, 4), 0, 0, 4 * blockSize);
    ASSERT_GT (steady, 0.01f);

    setParameter (processor, "overDriveButton", 0.0f);
    const auto out = render (processor, sine (300.0f, 0.3f, rate), 2, blockSize, 16);
    auto blockLevel = [&] (int block) { return rms (out, 0, block * blockSize, blockSize); };

    // Blocks 6 to 8 carry only what the tone filters still ring with; the fades are monotonic.
    EXPECT_GT (blockLevel (0), blockLevel (2));
    EXPECT_GT (blockLevel (2), blockLevel (3));

    // Block index 0 runs step 12, so indices 5 to 7 run steps 7 to 5, after the new pair went in
    // at step 8.
    for (int block = 5; block <= 7; ++block)
        EXPECT_LT (blockLevel (block), 0.01f * steady) << "block " << block + 1;

    EXPECT_LT (blockLevel (8), blockLevel (10));
    // Index 11 runs step 1, the last of the envelope; index 14 lies after it. The bounds are loose
    // because the pair without overdrive need not be as loud as the steady level of the other.
    EXPECT_GT (blockLevel (11), 0.5f * steady);
    EXPECT_GT (blockLevel (14), 0.7f * steady);
}

TEST (ModelBank, ANonFiniteBlockDuringASwitchLeavesNoPoisonedPairBehind)
{
    const int blockSize = 64;
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    for (int numChannels : { 1, 2 })
    {
        // Each step of the envelope gets its own run, as the bad block may meet the old pair, the
        // exchange or the new pair.
        for (int poisonedStep = 12; poisonedStep >= 1; --poisonedStep)
        {
            SCOPED_TRACE (juce::String (numChannels) + " channels, NaN at step " + juce::String (poisonedStep));
            GuipluginAudioProcessor processor;
            prepare (processor, 48000.0, blockSize, numChannels);
            const auto input = sine (200.0f, 0.2f, 48000.0);
            render (processor, input, numChannels, blockSize, 12);

            // The first block that sees the switch runs step 12.
            setParameter (processor, "overDriveButton", 0.0f);
            // For a NaN at step 9 this renders three clean blocks, steps 12, 11 and 10. For step
            // 12 it renders none, so the bad block itself starts the switch.
            render (processor, input, numChannels, blockSize, 12 - poisonedStep);

            render (
                processor, [nan] (int index, int) { return index == 10 ? nan : 0.1f; }, numChannels, blockSize, 1);

            // Back and forth twice: each pair that was running around the bad block is heard again.
            int nonFiniteBlocks = 0;

            // Round 0 stays with overdrive off, then the rounds go on, off and on. Fourteen blocks
            // cover a whole envelope and two blocks at full level, so a pair left with NaN in its
            // state would be heard.
            for (int round = 0; round < 4; ++round)
            {
                if (round > 0)
                    setParameter (processor, "overDriveButton", round % 2 == 0 ? 0.0f : 1.0f);

                for (int block = 0; block < 14; ++block)
                {
                    const auto out = render (processor, input, numChannels, blockSize, 1);
                    const auto range = out.findMinMax (0, 0, blockSize);
                    nonFiniteBlocks += std::isfinite (range.getStart()) && std::isfinite (range.getEnd()) ? 0 : 1;
                }
            }

            EXPECT_EQ (nonFiniteBlocks, 0);
        }
    }
}

TEST (ModelBank, EveryBankInTheProcessRunsOneSharedCopyOfEachModel)
{
    // Banks made at once on several threads, as a host's instances or the renderer's workers
    // are: the first use parses the texts, and every side of every bank runs that one copy.
    constexpr int numBanks = 4;
    std::vector<std::unique_ptr<ModelBank>> banks (numBanks);
    {
        std::vector<std::thread> threads;

        // Each thread fills its own element of a vector that is already at full size, so the
        // threads share no element. The captured reference names the element, not the loop
        // variable, and stays valid until the joins.
        for (auto& bank : banks)
            threads.emplace_back ([&bank] { bank = std::make_unique<ModelBank>(); });

        for (auto& thread : threads)
            thread.join();
    }

    std::set<const LstmWeights*> distinct;

    for (int slot = 0; slot < ModelBank::numSlots; ++slot)
    {
        const auto* shared = &banks[0]->getModel (0, slot).weights();
        // Comparing addresses shows sharing: equal contents in two copies would fail below. The
        // set then catches two slots that point to the same weights.
        distinct.insert (shared);

        for (const auto& bank : banks)
            for (int side : { 0, 1 })
                EXPECT_EQ (&bank->getModel (side, slot).weights(), shared) << "slot " << slot << ", side " << side;
    }

    EXPECT_EQ (distinct.size(), (size_t) ModelBank::numSlots) << "each slot its own model";
}

TEST (ModelBank, ThePairsOfTwoProcessorsKeepTheirStatesApart)
{
    // Sharing the weights must not share the state: a processor rendering beside another that
    // runs loud, different audio, block for block, gives exactly what it gives alone.
    const double rate = 48000.0;
    const int blockSize = 256;

    GuipluginAudioProcessor lone;
    prepare (lone, rate, blockSize);
    const auto expected = render (lone, sine (220.0f, 0.5f, rate), 2, blockSize, 40);

    GuipluginAudioProcessor loud, quiet;
    prepare (loud, rate, blockSize);
    prepare (quiet, rate, blockSize);
    juce::AudioBuffer<float> out (2, blockSize * 40);

    for (int b = 0; b < 40; ++b)
    {
        // The last argument is the sample at which the block starts, so the sine runs on from
        // block to block as it does in the single render of the lone processor.
        render (loud, sine (90.0f, 2.0f, rate), 2, blockSize, 1, b * blockSize);
        const auto block = render (quiet, sine (220.0f, 0.5f, rate), 2, blockSize, 1, b * blockSize);

        for (int channel = 0; channel < 2; ++channel)
            out.copyFrom (channel, b * blockSize, block, channel, 0, blockSize);
    }

    // The comparison is exact, since both renders do the same arithmetic on the same input; a
    // tolerance could hide a small leak from the loud processor.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (channel, i), expected.getSample (channel, i)) << channel << ", " << i;
}
