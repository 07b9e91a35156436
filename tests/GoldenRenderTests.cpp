/*
 * Renders a synthetic drum loop through the processor for three groups of settings and compares
 * the samples with stored files of floats. drumLoop supplies the input, renderCase a freshly
 * prepared processor and referenceFile the path. The test turns the output into bytes, then either
 * writes them as the new reference or reads the old one back in the same order.
 */
#include <gtest/gtest.h>

#include "ProcessorTestSupport.h"

#include <cstdlib>

using namespace ProcessorTestSupport;

// A fixed signal through the whole chain, compared with a committed reference so that any change
// of the sound shows up in review. Set KT9W_REGENERATE_GOLDEN=1 to rewrite the references after
// an intended change (the network's instruction-set paths differ only by rounding, hence the
// tolerance).

namespace
{
// 44 blocks of 512 are 22528 samples, about 0.51 s, or two beats of 0.25 s. Changing these values
// calls for new references.
constexpr double goldenRate = 44100.0;
constexpr int goldenBlock = 512;
constexpr int goldenBlocks = 44;
constexpr float tolerance = 2.0e-4f;

// Kicks with a falling pitch, hats of seeded noise and a bass line: enough to exercise the
// reducer's holds, the network's memory and the filters.
float drumLoop (int index, int channel)
{
    const double t = index / goldenRate;
    const double beat = std::fmod (t, 0.25);
    const double kick =
        std::exp (-beat * 18.0)
        * std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 + 120.0 * std::exp (-beat * 30.0)) * beat);
    const double hatTime = std::fmod (t + 0.125, 0.25);
    // Seeded anew for each sample from index and channel, so a value does not depend on the order
    // or block in which samples are asked for. The 64-bit product cannot overflow for an int
    // index.
    juce::Random noise ((juce::int64) index * 7919 + channel);
    const double hat = std::exp (-hatTime * 80.0) * (noise.nextFloat() * 2.0 - 1.0) * 0.3;
    // Slightly different pitches keep the two channels apart, so swapping or mixing them shows in
    // the comparison.
    const double bass = 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * (channel == 0 ? 55.0 : 55.5) * t);
    return (float) (0.8 * kick + hat + bass);
}

struct GoldenCase
{
    const char* name;
    int numChannels;
    std::vector<std::pair<const char*, float>> settings;
};

juce::File referenceFile (const char* name)
{
    const char* sourceDir = std::getenv ("KT9W_SOURCE_DIR");
    return juce::File (sourceDir != nullptr ? sourceDir : ".")
        .getChildFile ("tests/fixtures/golden")
        .getChildFile (juce::String (name) + ".f32");
}

juce::AudioBuffer<float> renderCase (const GoldenCase& c)
{
    GuipluginAudioProcessor processor;

    // A new processor per case carries no state over from the one before; the parameters are in
    // place before prepare.
    for (const auto& [id, value] : c.settings)
        setParameter (processor, id, value);

    prepare (processor, goldenRate, goldenBlock, c.numChannels);
    return render (processor, drumLoop, c.numChannels, goldenBlock, goldenBlocks);
}
} // namespace

TEST (GoldenRender, WholeChainMatchesTheCommittedReferences)
{
    const GoldenCase cases[] = {
        { "default_stereo", 2, {} },
        { "crunch_stereo",
          2,
          { { "distruktSlider", 0.6f },
            { "overDriveButton", 0.0f },
            { "lpKnob", 6000.0f },
            { "hpKnob", 150.0f },
            { "intrimKnob", 3.0f },
            { "drymixKnob", 80.0f },
            { "driveKnob", 2.2f },
            { "AGButton", 1.0f } } },
        { "driven_mono", 1, { { "driveKnob", 3.5f }, { "distruktSlider", 0.3f }, { "outtrimKnob", -4.0f } } },
    };

    const bool regenerate = std::getenv ("KT9W_REGENERATE_GOLDEN") != nullptr;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = renderCase (c);
        const auto file = referenceFile (c.name);

        // Interleaved little-endian floats.
        juce::MemoryBlock rendered;
        {
            // The inner scope matters: the stream trims the block to the size actually written
            // when it is destroyed, and that size is used below.
            juce::MemoryOutputStream stream (rendered, false);

            for (int i = 0; i < out.getNumSamples(); ++i)
                for (int channel = 0; channel < out.getNumChannels(); ++channel)
                    stream.writeFloat (out.getSample (channel, i));
        }

        if (regenerate)
        {
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (file.replaceWithData (rendered.getData(), rendered.getSize()));
            continue;
        }

        juce::MemoryBlock reference;
        ASSERT_TRUE (file.loadFileAsData (reference)) << file.getFullPathName() << " is missing";
        // Checked before reading, since a stream that has run out would return zeros for the
        // missing samples.
        ASSERT_EQ (reference.getSize(), rendered.getSize());

        juce::MemoryInputStream stream (reference, false);
        float largestDifference = 0.0f;
        int firstBad = -1;

        // Same nesting as the writing loop: sample outside, channel inside. firstBad is a sample
        // position shared by the channels and stays -1 while no difference exceeds the tolerance.
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            for (int channel = 0; channel < out.getNumChannels(); ++channel)
            {
                const auto difference = std::abs (stream.readFloat() - out.getSample (channel, i));

                if (difference > tolerance && firstBad < 0)
                    firstBad = i;

                largestDifference = std::max (largestDifference, difference);
            }
        }

        EXPECT_LE (largestDifference, tolerance) << "first differing sample " << firstBad;
    }
}
