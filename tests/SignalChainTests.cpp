/*
 * Feeds generated signals through whole processors and checks the samples and meters that come
 * out, against a formula, a reference processor or the input itself. Gains fade in from zero after
 * the first preparation, so tests of steady levels call settle between prepare and the render they
 * measure. The last argument of render is the index at which the input signal starts, and a
 * comparison with the input must use the same offset. The tests of bad settings send a value in
 * through deliver and compare the result of renderAroundASetting with runs that were given a
 * finite value.
 */
#include <gtest/gtest.h>

#include "AllocationTracker.h"
#include "ProcessorTestSupport.h"
#include "product/ParameterTable.h"
#include "state/ProcessorPresetManager.h"

#include <cstring>
#include <thread>

using namespace ProcessorTestSupport;

namespace
{
// Drives the chain until every ramp and the first model-switch envelope are over.
void settle (GuipluginAudioProcessor& processor, int numChannels, double sampleRate, int blockSize)
{
    // At 48000 Hz and 512 samples this is ceil (112.5) + 12 = 125 blocks, about 1.33 s, well past
    // the 0.5 s gain ramps. Call it after prepare, and with the same rate and block size.
    const auto blocks = (int) std::ceil (1.2 * sampleRate / blockSize) + 12;
    render (processor, sine (220.0f, 0.25f, sampleRate), numChannels, blockSize, blocks);
}

// Comparing bits tells 0.0 from -0.0, which == treats as equal, and shows a difference of a single
// rounding step.
uint32_t bitsOf (float value)
{
    uint32_t bits;
    // Copying the bytes is the defined way to read a float's bits; reading them through a cast
    // pointer would break the aliasing rules.
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}
} // namespace

TEST (SignalChain, SmoothedGainsFadeInOnceAfterConstructionOnly)
{
    const double rate = 48000.0;
    const int blockSize = 480;
    // 0.5 s at 48000 Hz. The 60 blocks of 480 samples below make 28800, so the last 4800 samples
    // check that the gains stay at 1 once the ramp is over.
    const int rampLength = 24000;
    GuipluginAudioProcessor processor;
    setParameter (processor, "drymixKnob", 0.0f);
    prepare (processor, rate, blockSize);

    // All dry: the dry share and the output trim both rise from 0 over 0.5 s.
    const auto input = sine (440.0f, 0.5f, rate);
    const auto out = render (processor, input, 2, blockSize, 60);

    for (int k = 0; k < out.getNumSamples(); k += 37)
    {
        // The ramp has already taken its first step at sample 0, hence k + 1: the gain there is 1
        // / 24000, and it reaches exactly 1 at k = 23999. Two gains follow this curve one after
        // the other, so the input is scaled by g squared, about a quarter of its level halfway
        // through.
        const auto g = k < rampLength ? (float) (k + 1) / (float) rampLength : 1.0f;
        ASSERT_NEAR (out.getSample (0, k), input (k, 0) * g * g, 2.0e-4f) << k;
    }

    // A second preparation keeps every gain at its target: no fade, the dry signal as it came.
    processor.releaseResources();
    // Same rate and block size as before, so the only thing under test is whether the gains start
    // again from 0.
    prepare (processor, rate, blockSize);
    const auto again = render (processor, input, 2, blockSize, 4, 12345);

    // Equality without a tolerance: a gain even slightly off 1 would change some of these samples.
    // This looks at channel 1, where the loop above looked at channel 0.
    for (int k = 0; k < again.getNumSamples(); ++k)
        ASSERT_EQ (again.getSample (1, k), input (12345 + k, 1)) << k;
}

TEST (SignalChain, MixChangesTheWetShareAtTheBlockBoundaryAndRampsTheDryShare)
{
    const double rate = 44100.0;
    const int blockSize = 441;
    // 0.5 s at 44100 Hz; the 60 blocks rendered below give 26460 samples, which leaves 4410 after
    // the ramp.
    const int rampLength = 22050;
    GuipluginAudioProcessor full, half;

    // Both processors get the same preparation and the same input, so their filters and envelopes
    // hold the same state when the mix of one of them changes.
    for (auto* p : { &full, &half })
    {
        prepare (*p, rate, blockSize);
        settle (*p, 2, rate, blockSize);
    }

    // The change comes after settling, so the ramp measured below is the one this move starts and
    // not the fade-in after construction.
    setParameter (half, "drymixKnob", 50.0f);
    const auto input = sine (330.0f, 0.3f, rate);
    // The reference for the processed share: this processor keeps its default mix, which the
    // formula below takes as fully wet. Both renders must start at the same index, 777, to be
    // comparable sample by sample.
    const auto wet = render (full, input, 2, blockSize, 60, 777);
    const auto mixed = render (half, input, 2, blockSize, 60, 777);

    // The tone filters after the wet gain still ring with the old level for a moment; once that
    // has died away the wet share is already half (no ramp) while the dry share is still rising.
    for (int k = 2000; k < mixed.getNumSamples(); k += 13)
    {
        // The dry share climbs from 0 to 0.5: at k = 11024 it is 0.5 * 11025 / 22050 = 0.25, while
        // the wet share is already 0.5. A ramp on the wet share as well would miss the tolerance
        // in the first half second.
        const auto dryShare = 0.5f * (k < rampLength ? (float) (k + 1) / (float) rampLength : 1.0f);
        ASSERT_NEAR (mixed.getSample (0, k), 0.5f * wet.getSample (0, k) + dryShare * input (777 + k, 0), 2.0e-3f) << k;
    }
}

TEST (SignalChain, TrimsActWhereTheyShouldAndMixHalfwayKeepsTheLevel)
{
    const double rate = 48000.0;
    const int blockSize = 512;
    const auto input = sine (1000.0f, 0.25f, rate);

    struct Case
    {
        const char* what;
        float inputTrim;
        float outputTrim;
        // Linear factor on the dry signal, not decibels: about 1.995 for 6 dB and 0.251 for -12
        // dB.
        float expectedGain;
    };

    // All dry: the input trim only reaches the processed share; the output trim scales both.
    const Case cases[] = {
        { "input trim", 6.0f, 0.0f, 1.0f },
        { "output trim", 0.0f, 6.0f, juce::Decibels::decibelsToGain (6.0f) },
        { "output trim down", 0.0f, -12.0f, juce::Decibels::decibelsToGain (-12.0f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GuipluginAudioProcessor processor;
        setParameter (processor, "drymixKnob", 0.0f);
        setParameter (processor, "intrimKnob", c.inputTrim);
        setParameter (processor, "outtrimKnob", c.outputTrim);
        prepare (processor, rate, blockSize);
        // Without this the fade-in of the dry share and of the output trim would be measured along
        // with the trim.
        settle (processor, 2, rate, blockSize);

        const auto out = render (processor, input, 2, blockSize, 10, 100000);

        for (int k = 0; k < out.getNumSamples(); k += 11)
            ASSERT_NEAR (out.getSample (0, k), c.expectedGain * input (100000 + k, 0), 1.0e-5f) << k;
    }

    // The processed path comes back in phase with the dry copy, so half and half keeps the level
    // of the fully processed signal instead of cancelling.
    GuipluginAudioProcessor wetOnly, halfway;
    // The other processor stays at its default mix and serves as the fully processed reference.
    setParameter (halfway, "drymixKnob", 50.0f);

    for (auto* p : { &wetOnly, &halfway })
    {
        prepare (*p, rate, blockSize);
        settle (*p, 2, rate, blockSize);
    }

    const auto program = sine (150.0f, 0.25f, rate);
    const auto a = render (wetOnly, program, 2, blockSize, 40);
    const auto b = render (halfway, program, 2, blockSize, 40);
    // Only the ratio of the levels counts, 0 dB meaning equal. Two equal signals in phase give 0.5
    // + 0.5 = 1, so no change; with one of them inverted the sum would be 0.5 - 0.5 = 0 and the
    // ratio would fall far below the 1.5 dB allowed.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (rms (b, 0, 0, b.getNumSamples()) / rms (a, 0, 0, a.getNumSamples())),
                 0.0f, 1.5f);
}

TEST (SignalChain, MakeupGainTakesTheDriveBackOutOnlyWithAutoGainOff)
{
    // The index is the overdrive switch, 0 for off and 1 for on. The exact bits are pinned here
    // because the tolerance of 1.0e-3 in the cases below would let a small change of the table
    // through.
    EXPECT_EQ (bitsOf (SignalChain::makeupTableDb[0]), 0xBF4D2E30u);
    EXPECT_EQ (bitsOf (SignalChain::makeupTableDb[1]), 0xBF39EEAAu);

    struct Case
    {
        bool overdrive;
        bool autoGain;
        float drive;
        float expected;
    };

    // With auto gain off the expected value is the table entry minus the drive in decibels: a
    // drive of 4 is 12.0412 dB, so -0.726298 - 12.0412, and a drive of 0.1 is -20 dB, which adds
    // 20. A drive of 0 counts as -100 dB, the floor of JUCE's conversion, so the result stays
    // finite. With auto gain on the drive has no influence.
    const Case cases[] = {
        { true, false, 0.1f, -0.726298f + 20.0f },
        { false, false, 0.1f, -0.801486f + 20.0f },
        { true, false, 4.0f, -0.726298f - 12.0412f },
        { true, false, 1.0f, -0.726298f },
        { true, true, 0.1f, -0.726298f },
        { false, true, 4.0f, -0.801486f },
        { true, false, 0.0f, -0.726298f + 100.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (SignalChain::makeupDecibels (c.overdrive, c.autoGain, c.drive), c.expected, 1.0e-3f)
            << c.overdrive << c.autoGain << " drive " << c.drive;
}

TEST (SignalChain, MetersFollowTheOutputOnBothPaths)
{
    const double rate = 44100.0;
    const int blockSize = 441;

    for (int numChannels : { 2, 1 })
    {
        SCOPED_TRACE (numChannels);
        GuipluginAudioProcessor processor;
        // All dry, so that the sample sent in below reaches the meters at its own level, without
        // the processed path in between.
        setParameter (processor, "drymixKnob", 0.0f);
        prepare (processor, rate, blockSize, numChannels);
        settle (processor, numChannels, rate, blockSize);

        // A full-scale sample shows as twice its magnitude, not clipped; then 0.1 s of silence.
        render (
            processor, [] (int, int) { return 1.0f; }, numChannels, 1, 1);
        const auto start = processor.outputLevelLeft.load();
        // Exact, because a block of one sample at full scale is far above the 0.25 sine used for
        // settling: the meter must jump to the new peak at once rather than climb to it.
        EXPECT_EQ (start, 2.0f);
        EXPECT_EQ (processor.outputLevelRight.load(), 2.0f);
        render (
            processor, [] (int, int) { return 0.0f; }, numChannels, 441, 10);

        if (numChannels == 2)
        {
            // Ten blocks of 441 samples are 0.1 s, and 0.368 is 1 / e, so in stereo both meters
            // fall with a time constant of 0.1 s.
            EXPECT_NEAR (processor.outputLevelLeft.load() / start, 0.368f, 0.005f);
            EXPECT_NEAR (processor.outputLevelRight.load() / start, 0.368f, 0.005f);
        }
        else
        {
            // 0.0498 is e to the power of -3: over the same 0.1 s the left meter falls three times
            // as fast in mono as in stereo, and the right one must end up lower still.
            EXPECT_NEAR (processor.outputLevelLeft.load() / start, 0.0498f, 0.002f);
            EXPECT_LT (processor.outputLevelRight.load(), processor.outputLevelLeft.load());
        }

        render (
            processor, [] (int, int) { return 0.0f; }, numChannels, 4410, 200);
        // 200 blocks of 4410 samples are 20 s, or 200 stereo time constants, which takes the level
        // far below the smallest float. Repeated multiplication by a factor near 1 can get stuck
        // at a tiny value through rounding, so the test asks for a true zero.
        EXPECT_EQ (processor.outputLevelLeft.load(), 0.0f);
        EXPECT_EQ (processor.outputLevelRight.load(), 0.0f);
    }
}

TEST (SignalChain, EveryRateAndBlockSizeGivesFiniteBoundedOutput)
{
    for (double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        for (int blockSize : { 1, 64, 512, 4096 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, block " + juce::String (blockSize));
            GuipluginAudioProcessor processor;
            // At 22050 and 32000 Hz this cutoff lies above half the sample rate (11025 and 16000
            // Hz), the range in which a filter design can turn unstable if the cutoff is not
            // limited.
            setParameter (processor, "lpKnob", 20000.0f);
            setParameter (processor, "hpKnob", 3000.0f);
            setParameter (processor, "driveKnob", 4.0f);
            setParameter (processor, "intrimKnob", 12.0f);
            setParameter (processor, "distruktSlider", 0.7f);
            prepare (processor, rate, blockSize);

            // A fixed seed repeats the same noise in each combination and each run, so a failure
            // can be reproduced. The oversized block goes on with the same sequence.
            juce::Random random (11);
            const auto noise = [&random] (int, int) { return random.nextFloat() * 2.0f - 1.0f; };
            // About 0.3 s, but at least 16 blocks: at 48000 Hz, blocks of 512 give 14400 / 512 =
            // 28, while blocks of 4096 would give 3 and are raised to 16.
            const auto blocks = juce::jmax (16, (int) (0.3 * rate) / blockSize);
            auto out = render (processor, noise, 2, blockSize, blocks);

            // One block larger than prepared: the host's fault, still processed.
            auto large = render (processor, noise, 2, blockSize * 3 + 5, 1);

            // The oversized block has 3 * blockSize + 5 samples, so it is never a whole number of
            // prepared blocks except at size 1, where it is simply 8 samples.
            for (const auto* buffer : { &out, &large })
            {
                const auto range = buffer->findMinMax (0, 0, buffer->getNumSamples());
                EXPECT_TRUE (std::isfinite (range.getStart()) && std::isfinite (range.getEnd()));
                // A loose bound, 64 being about 36 dB above full scale: it catches a runaway
                // filter and not a loud but stable setting.
                EXPECT_LT (buffer->getMagnitude (0, buffer->getNumSamples()), 64.0f);
            }
        }
    }
}

TEST (SignalChain, NonFiniteInputDoesNotSilenceThePluginForGood)
{
    const double rate = 48000.0;
    const int blockSize = 256;

    for (float poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (poison);
        GuipluginAudioProcessor processor;
        prepare (processor, rate, blockSize);
        settle (processor, 2, rate, blockSize);

        // One bad sample, number 100, in each channel of a single block; the samples around it are
        // finite, so whatever goes wrong later comes from state the processor carried over.
        render (
            processor, [poison] (int index, int) { return index == 100 ? poison : 0.1f; }, 2, blockSize, 1);

        // The very next block of finite input is finite again, and the sound comes back.
        const auto next = render (processor, sine (440.0f, 0.25f, rate), 2, blockSize, 1);
        const auto later = render (processor, sine (440.0f, 0.25f, rate), 2, blockSize, 40);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto range = next.findMinMax (channel, 0, blockSize);
            EXPECT_TRUE (std::isfinite (range.getStart()) && std::isfinite (range.getEnd()));
            // Only the second half of the 40 blocks, samples 5120 to 10239, has to be audible,
            // which gives the chain time to recover.
            EXPECT_GT (rms (later, channel, blockSize * 20, blockSize * 20), 0.01f);
        }

        // The meter also carries its level from block to block, so a NaN that got into it could
        // stay there.
        EXPECT_TRUE (std::isfinite (processor.outputLevelLeft.load()));
    }
}

namespace
{
/** How a value from outside reaches a parameter. */
enum class Route
{
    // The bytes go straight to setStateInformation, as when a host restores a session.
    state,
    // The bytes are first written to a file and read back through the preset reader, which may
    // refuse them.
    presetFile,
    // The value skips the state tree and reaches the parameter on the normalised 0 to 1 scale.
    automation
};

/** The normalised value a host sends for a number, or for a text it had the parameter convert. */
float hostValueOf (GuipluginAudioProcessor& processor, const char* id, const juce::var& value)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    // A number is passed on as already normalised, with no range conversion, so NaN and the
    // infinities arrive as they are. What a text turns into is up to the parameter.
    return value.isString() ? parameter->getValueForText (value.toString()) : (float) (double) value;
}

/** Puts `poison` into one parameter by the given route, the way a host or the preset box would. */
void deliver (GuipluginAudioProcessor& processor, const char* id, const juce::var& poison, Route route)
{
    if (route == Route::automation)
    {
        processor.getParameterState().getParameter (id)->setValueNotifyingHost (hostValueOf (processor, id, poison));
        return;
    }

    // The edit is made on a copy, so the poison reaches the processor only through the restore at
    // the end. Here "value" holds the parameter's own units, not the normalised ones automation
    // uses.
    auto tree = processor.getParameterState().copyState();
    tree.getChildWithProperty ("id", id).setProperty ("value", poison, nullptr);
    juce::MemoryBlock bytes;
    {
        // The inner scope matters: the stream trims the block to the bytes written when it is
        // destroyed, so the block must not be used before that.
        juce::MemoryOutputStream stream (bytes, false);
        tree.writeToStream (stream);
    }

    if (route == Route::presetFile)
    {
        const auto file =
            juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("poison", ".rcp");
        // ASSERT_TRUE returns from the function it stands in, which must therefore return void; a
        // failure ends this delivery and not the whole test.
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        bytes = ProcessorPresetManager::readPresetFile (file);
        file.deleteFile();

        // Empty bytes mean the reader refused the file. The processor then keeps its settings,
        // which is the outcome the test expects from this route.
        if (bytes.isEmpty())
            return;
    }

    processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
}

/** A processor away from every default, fed a poisoned (or a finite) setting part-way and a
    normal value again later. Returns the output after the setting arrived. */
constexpr int settingBlockSize = 256;

// Timeline in blocks of 256: 4 to warm up, then apply, 8 with the setting held, then the parameter
// moves to 0.3 and 40 more follow. The first 4 are not returned, so the result has 48 * 256 =
// 12288 samples. The fade-in is still running throughout, which does no harm because runs are only
// compared with runs on the same timeline.
juce::AudioBuffer<float> renderAroundASetting (const char* id,
                                               const std::function<void (GuipluginAudioProcessor&)>& apply)
{
    const double rate = 48000.0;
    GuipluginAudioProcessor processor;

    // With these values, a bad setting that reset its parameter to the default instead of leaving
    // it alone would change the sound and so be noticed.
    const std::pair<const char*, float> awayFromDefaults[] = {
        { ParameterIds::driveKnob, 2.0f },   { ParameterIds::distruktSlider, 0.3f },
        { ParameterIds::intrimKnob, 3.0f },  { ParameterIds::outtrimKnob, -2.0f },
        { ParameterIds::drymixKnob, 60.0f }, { ParameterIds::lpKnob, 6000.0f },
        { ParameterIds::hpKnob, 200.0f },    { ParameterIds::overDriveButton, 0.0f },
        { ParameterIds::AGButton, 1.0f },
    };

    for (const auto& [parameterId, value] : awayFromDefaults)
        setParameter (processor, parameterId, value);

    prepare (processor, rate, settingBlockSize);
    const auto input = sine (330.0f, 0.25f, rate);
    render (processor, input, 2, settingBlockSize, 4);

    apply (processor);
    // Start indices go on where the last render stopped, 4 and then 12 blocks in, so the sine has
    // no jump that could hide or mimic an effect of the setting.
    auto held = render (processor, input, 2, settingBlockSize, 8, 4 * settingBlockSize);

    // A later ordinary move must still take effect; a NaN left behind in a comparison or a
    // smoother could block it.
    processor.getParameterState().getParameter (id)->setValueNotifyingHost (0.3f);
    const auto after = render (processor, input, 2, settingBlockSize, 40, 12 * settingBlockSize);

    juce::AudioBuffer<float> output (2, held.getNumSamples() + after.getNumSamples());

    for (int channel = 0; channel < 2; ++channel)
    {
        output.copyFrom (channel, 0, held, channel, 0, held.getNumSamples());
        output.copyFrom (channel, held.getNumSamples(), after, channel, 0, after.getNumSamples());
    }

    // Goes through the whole table, not just the parameter under test, since one bad value must
    // not spoil its neighbours either.
    for (const auto& row : ParameterTable::rows)
    {
        const auto* parameterId = row.id;
        const auto& range = processor.getParameterState().getParameterRange (parameterId);
        const auto raw = processor.getParameterState().getRawParameterValue (parameterId)->load();
        EXPECT_TRUE (std::isfinite (raw) && raw >= range.start && raw <= range.end) << parameterId << " = " << raw;
    }

    return output;
}
} // namespace

TEST (SignalChain, ANonFiniteSettingFromAStateAPresetOrTheHostNeverReachesTheSound)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // The text is a case of its own: in a state it is stored as a string, and by automation the
    // parameter converts it first.
    const std::pair<const char*, juce::var> poisons[] = { { "NaN", nan },
                                                          { "+Inf", inf },
                                                          { "-Inf", -inf },
                                                          { "\"nan\" text", "nan" } };
    const std::pair<const char*, Route> routes[] = { { "state", Route::state },
                                                     { "preset file", Route::presetFile },
                                                     { "automation", Route::automation } };

    for (const auto& row : ParameterTable::rows)
    {
        const auto* id = row.id;
        // What a finite setting gives: the value kept, or, for a host value the framework clamps
        // (an infinity, or a switch's text that reads as off), the end of the range.
        const auto kept = renderAroundASetting (id, [] (GuipluginAudioProcessor&) {});
        const auto atEnd = [id] (float normalised)
        {
            return renderAroundASetting (
                id, [id, normalised] (GuipluginAudioProcessor& p)
                { p.getParameterState().getParameter (id)->setValueNotifyingHost (normalised); });
        };
        // The two end references and the kept one are rendered once per parameter and shared by
        // its 12 combinations of poison and route.
        const auto atMaximum = atEnd (1.0f);
        const auto atMinimum = atEnd (0.0f);

        for (const auto& [poisonName, poison] : poisons)
        {
            for (const auto& [routeName, route] : routes)
            {
                SCOPED_TRACE (juce::String (id) + ", " + poisonName + " by " + routeName);
                // The names from the structured bindings are copied by init-captures, because
                // C++17 does not let a lambda capture such names directly.
                const auto out =
                    renderAroundASetting (id, [&, id = id, route = route, poison = poison] (GuipluginAudioProcessor& p)
                                          { deliver (p, id, poison, route); });

                // Keeping the old value is the rule for a state, a preset file and a NaN from the
                // host; only a host value that is a number replaces this reference.
                const auto* expected = &kept;

                if (route == Route::automation)
                {
                    GuipluginAudioProcessor probe;
                    const auto sent = hostValueOf (probe, id, poison);

                    // +Inf leads to the maximum and -Inf to the minimum. Any other number below 1
                    // is also taken as the minimum, so a new poison that converts to something
                    // like 0.5 would need a reference of its own.
                    if (! std::isnan (sent))
                        expected = sent >= 1.0f ? &atMaximum : &atMinimum;
                }

                // Sample for sample what the finite setting gives: finite, and never louder.
                int nonFiniteBlocks = 0, differingSamples = 0;
                float peak = 0.0f;

                for (int start = 0; start < out.getNumSamples(); start += settingBlockSize)
                {
                    bool blockFinite = true;

                    for (int channel = 0; channel < 2; ++channel)
                    {
                        for (int i = start; i < start + settingBlockSize; ++i)
                        {
                            const auto sample = out.getSample (channel, i);
                            blockFinite = blockFinite && std::isfinite (sample);
                            // Non-finite samples are left out of the peak so that the failure
                            // message still shows a usable level.
                            peak = std::isfinite (sample) ? juce::jmax (peak, std::abs (sample)) : peak;
                            // A NaN differs from everything, itself included, so it counts here as
                            // well as in the block check.
                            differingSamples += sample != expected->getSample (channel, i) ? 1 : 0;
                        }
                    }

                    nonFiniteBlocks += blockFinite ? 0 : 1;
                }

                EXPECT_EQ (nonFiniteBlocks, 0);
                EXPECT_EQ (differingSamples, 0)
                    << "peak " << juce::Decibels::gainToDecibels (peak) << " dBFS, finite setting "
                    << juce::Decibels::gainToDecibels (expected->getMagnitude (0, out.getNumSamples())) << " dBFS";
            }
        }
    }
}

TEST (SignalChain, ProcessingAllocatesNothingAndTakesNoLock)
{
    const int maxBlock = 1024;

    for (int numChannels : { 2, 1 })
    {
        GuipluginAudioProcessor processor;
        prepare (processor, 44100.0, maxBlock, numChannels);
        juce::AudioBuffer<float> buffer (numChannels, maxBlock);
        juce::MidiBuffer midi;
        juce::Random random (5);

        // Knob moves, an overdrive switch and the whole switch envelope all happen in here.
        for (int round = 0; round < 60; ++round)
        {
            // Every fourth round uses the full 1024 samples, the others a random length from 1 to
            // 1024.
            const int size = round % 4 == 0 ? maxBlock : 1 + random.nextInt (maxBlock);
            // The last argument keeps the memory already allocated, which is enough since no round
            // exceeds the size the buffer was created with.
            buffer.setSize (numChannels, size, false, false, true);

            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < size; ++i)
                    buffer.setSample (channel, i, random.nextFloat() - 0.5f);

            // An early round, which leaves 40 blocks for the switch to run its course under the
            // watch.
            if (round == 20)
                setParameter (processor, "overDriveButton", 0.0f);

            setParameter (processor, "lpKnob", 500.0f + 100.0f * (float) round);
            setParameter (processor, "drymixKnob", (float) round);
            setParameter (processor, "distruktSlider", (float) (round % 10) / 10.0f);

            // Created after the parameter moves, so that whatever they allocate or lock is not
            // counted against processBlock.
            AllocationWatch watch;
            processor.processBlock (buffer, midi);
            ASSERT_EQ (watch.count(), 0u) << "round " << round << ", " << numChannels << " channels";
            ASSERT_EQ (watch.locks(), 0u) << "round " << round << ", " << numChannels << " channels";
        }
    }
}

TEST (SignalChain, ParameterChangesFromAnotherThreadWhileProcessing)
{
    GuipluginAudioProcessor processor;
    prepare (processor, 48000.0, 256);
    std::atomic<bool> done { false };

    std::thread automation (
        [&]
        {
            // Each thread has its own generator, as juce::Random must not be shared between
            // threads without a lock.
            juce::Random random (99);

            while (! done.load())
            {
                // Indices 0 to 8, so the processor must have at least nine parameters.
                auto* p = processor.getParameters()[random.nextInt (9)];
                p->setValueNotifyingHost (random.nextFloat());
            }
        });

    juce::Random random (1);
    auto out = render (
        processor, [&random] (int, int) { return random.nextFloat() * 2.0f - 1.0f; }, 2, 256, 500);
    // The flag has to be set before join, or the other thread would never leave its loop. Keep
    // ASSERT macros out of the stretch before join: an early return would destroy a running thread
    // and end the program.
    done = true;
    automation.join();

    const auto range = out.findMinMax (0, 0, out.getNumSamples());
    EXPECT_TRUE (std::isfinite (range.getStart()) && std::isfinite (range.getEnd()));
}

TEST (SignalChain, UnpreparedBlocksPassThroughEvenChannelsThatWouldBeCleared)
{
    GuipluginAudioProcessor processor;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    // One non-zero sample, in the second channel only: clearing that channel or copying the first
    // over it would lose the value.
    buffer.setSample (1, 3, 0.75f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (1, 3), 0.75f);
}

TEST (SignalChain, SettledFullyDryOutputIsExactlyTheInputTimesTheOutputTrim)
{
    // Wet gain 0 leaves a signed zero of the processed path, dry gain 1 adds the input to it, and
    // the output trim scales the sum: exactly x times the trim's gain, on both paths and at a
    // block length that is no multiple of the vector width.
    const double rate = 48000.0;
    // 67 is 8 * 8 + 3, so a loop working on 4 or 8 samples at a time has 3 left over to handle
    // singly.
    const int blockSize = 67;

    for (const int numChannels : { 1, 2 })
    {
        SCOPED_TRACE (numChannels);
        GuipluginAudioProcessor processor;
        setParameter (processor, "drymixKnob", 0.0f);
        setParameter (processor, "outtrimKnob", -6.0f);
        // Strong processing, so that any of it leaking through a wet gain of 0 would alter the
        // bits.
        setParameter (processor, "distruktSlider", 0.7f);
        prepare (processor, rate, blockSize, numChannels);
        settle (processor, numChannels, rate, blockSize);

        const auto input = sine (330.0f, 0.7f, rate);
        const auto output = render (processor, input, numChannels, blockSize, 30, 1234);
        const auto trim = juce::Decibels::decibelsToGain (-6.0f);

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_EQ (bitsOf (output.getSample (channel, i)), bitsOf (input (1234 + i, channel) * trim)) << i;
    }
}
