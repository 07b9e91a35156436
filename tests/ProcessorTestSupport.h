#pragma once

#include "plugin/PluginProcessor.h"

#include <cmath>
#include <functional>

/** What the tests read inside a processor that its public surface does not show. */
struct ProcessorTestAccess
{
    /** A snapshot of the model selection; only while no block is being processed. */
    static ModelBank::Status modelBankStatus (const GuipluginAudioProcessor& processor) noexcept
    {
        return processor.chain.getModelBank().getStatus();
    }
};

/** Helpers for driving a processor the way a host does. */
namespace ProcessorTestSupport
{
/** Sets the layout (1 or 2 channels), the rate and block size, then prepares, as hosts do. */
inline void prepare (GuipluginAudioProcessor& processor, double sampleRate, int blockSize, int numChannels = 2)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

/** Sets a parameter to a value in its own units. */
inline void setParameter (GuipluginAudioProcessor& processor, const char* id, float value)
{
    auto* p = processor.getParameterState().getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

/** A signal generator: sample index and channel in, sample out. */
using Signal = std::function<float (int index, int channel)>;

inline Signal sine (float frequency, float amplitude, double sampleRate)
{
    return [=] (int index, int)
    { return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * index / sampleRate); };
}

/** Renders `numBlocks` blocks of `blockSize` through the processor; returns the whole output. */
inline juce::AudioBuffer<float> render (GuipluginAudioProcessor& processor, const Signal& signal, int numChannels,
                                        int blockSize, int numBlocks, int firstIndex = 0)
{
    juce::AudioBuffer<float> output (numChannels, blockSize * numBlocks);
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int b = 0; b < numBlocks; ++b)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (channel, i, signal (firstIndex + b * blockSize + i, channel));

        processor.processBlock (block, midi);

        for (int channel = 0; channel < numChannels; ++channel)
            output.copyFrom (channel, b * blockSize, block, channel, 0, blockSize);
    }

    return output;
}

/** RMS of one channel over a range of samples. */
inline float rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    return buffer.getRMSLevel (channel, start, length);
}
} // namespace ProcessorTestSupport
