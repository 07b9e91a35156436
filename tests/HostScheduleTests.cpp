#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ProcessorTestSupport;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int maximumBlockSize = 512;
constexpr int totalSamples = 150 * maximumBlockSize;

// distrukt goes from 0 to 0.6 at this sample, a block start in every schedule. The first twelve
// blocks (the switch envelope after construction) are long past, and the render runs on past the
// reducer's first counter wrap after the change.
constexpr int changeAt = 30 * maximumBlockSize;

/** How a host runs one render: the size of the block that starts at a sample, and what it does
    between blocks (parameter changes, the switch to offline rendering). */
struct HostSchedule
{
    const char* name;
    std::function<int (int start)> blockSizeAt;
    std::function<void (GuipluginAudioProcessor&, int start)> beforeBlock;
};

void setDistruktAtTheChange (GuipluginAudioProcessor& processor, int start)
{
    if (start == changeAt)
        setParameter (processor, ParameterIds::distruktSlider, 0.6f);
}

/** Decaying square-ish bursts, a little apart on the two channels: sharp edges show a hold
    phase that moved by a single sample. */
float drumLike (int index, int channel)
{
    const auto position = (index + 60 * channel) % 4800;
    const auto polarity = (position / 37) % 2 == 0 ? 1.0f : -1.0f;
    return 0.8f * polarity * std::exp ((float) -position / 400.0f);
}

juce::AudioBuffer<float> renderWith (const HostSchedule& schedule)
{
    GuipluginAudioProcessor processor;
    prepare (processor, sampleRate, maximumBlockSize);

    juce::AudioBuffer<float> output (2, totalSamples);
    juce::AudioBuffer<float> block (2, maximumBlockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < totalSamples;)
    {
        const auto size = juce::jmin (schedule.blockSizeAt (start), totalSamples - start);
        schedule.beforeBlock (processor, start);
        block.setSize (2, size, false, false, true);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < size; ++i)
                block.setSample (channel, i, drumLike (start + i, channel));

        processor.processBlock (block, midi);

        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom (channel, start, block, channel, 0, size);

        start += size;
    }

    return output;
}

int fullBlocks (int)
{
    return maximumBlockSize;
}

/** Block sizes that change from block to block after the change, as a host that splits its
    cycles at automation events or at a locate does; full blocks before it. */
int unevenBlocksAfterTheChange (int start)
{
    static constexpr int sizes[] = { 512, 100, 412, 1, 511, 256, 7, 249 };
    return start < changeAt ? maximumBlockSize : sizes[(start / 7) % std::size (sizes)];
}
} // namespace

// The reducer's hold phase and everything else follow the samples processed since distrukt
// changed: two renders whose blocks start with the same values give the same output, however the
// host cut its blocks or what it did between them. Different output between two bounces therefore
// means the change reached the plug-in at a different sample.
TEST (HostSchedule, TheSameValuesAtTheSameBlockStartsGiveTheSameOutput)
{
    const HostSchedule plain { "one change at a block start", fullBlocks, setDistruktAtTheChange };

    const HostSchedule schedules[] = {
        { "blocks of changing sizes after the change", unevenBlocksAfterTheChange, setDistruktAtTheChange },
        { "two changes before the same block; the last one counts", fullBlocks,
          [] (GuipluginAudioProcessor& processor, int start)
          {
              if (start == changeAt)
                  setParameter (processor, ParameterIds::distruktSlider, 0.3f);
              setDistruktAtTheChange (processor, start);
          } },
        { "a value that leaves and comes back between two blocks", fullBlocks,
          [] (GuipluginAudioProcessor& processor, int start)
          {
              setDistruktAtTheChange (processor, start);
              if (start == changeAt + 40 * maximumBlockSize)
              {
                  setParameter (processor, ParameterIds::distruktSlider, 0.3f);
                  setParameter (processor, ParameterIds::distruktSlider, 0.6f);
              }
          } },
        { "the switch to offline rendering an export makes", fullBlocks,
          [] (GuipluginAudioProcessor& processor, int start)
          {
              setDistruktAtTheChange (processor, start);
              if (start == changeAt + 20 * maximumBlockSize)
                  processor.setNonRealtime (true);
          } },
    };

    const auto expected = renderWith (plain);

    for (const auto& schedule : schedules)
    {
        const auto output = renderWith (schedule);
        float largest = 0.0f;
        int first = -1;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < totalSamples; ++i)
            {
                const auto difference = std::abs (output.getSample (channel, i) - expected.getSample (channel, i));
                if (difference > 0.0f && (first < 0 || i < first))
                    first = i;
                largest = juce::jmax (largest, difference);
            }

        EXPECT_EQ (largest, 0.0f) << schedule.name << ": first difference at sample " << first;
    }
}
