/*
 * Checks the audio stages one by one, without a processor around them: sample-rate reduction, peak
 * following, filter design, tone filtering and the choice of model. Stages that carry state are
 * built anew inside each test and prepared before they are tuned and fed, so no test depends on
 * another. Inputs are fixed tables, ramps, sines or seeded noise, which makes a failure
 * repeatable. Where two routes must agree exactly, such as block against single samples or a stage
 * against the framework's filter, the results are compared by bits; tolerances are kept for
 * measured gains and decay.
 */
#include <gtest/gtest.h>

#include "dsp/FilterDesigns.h"
#include "dsp/ModelSelection.h"
#include "dsp/PeakFollower.h"
#include "dsp/SampleReducer.h"
#include "dsp/ToneFilters.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <random>

namespace
{
juce::dsp::ProcessSpec specAt (double sampleRate)
{
    return { sampleRate, 512, 2 };
}

// A noisy signal with a wide range of magnitudes, the same on every call.
std::vector<float> testSignal (int numSamples)
{
    // The generator is local and its seed constant, so each call starts the same sequence again.
    // Tests rely on this when they build an expected and an actual signal separately.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    std::vector<float> signal ((size_t) numSamples);

    for (auto& x : signal)
        x = sample (random) * std::pow (10.0f, sample (random) * 4.0f);

    return signal;
}

// Compared by their bits, so a signed zero or a NaN counts as a difference.
std::uint32_t bitsOf (float value)
{
    std::uint32_t bits = 0;
    // Copying the bytes reads the representation without breaking the aliasing rules, as a pointer
    // cast would.
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}
} // namespace

TEST (SampleReducer, QuantisesAndInvertsWithoutReduction)
{
    struct Case
    {
        float input;
        float step;
        float expected;
    };

    // The mono numbers follow from a step of 1/4096: 0.3 is 1228.8 steps, cut towards zero to
    // 1228, which is 0.2998046875, and the output is its negative. 0.0002 is less than one step
    // and gives zero.
    const Case cases[] = {
        { 0.3f, SampleReducer::monoStep, -0.2998046875f }, { -0.3f, SampleReducer::monoStep, 0.2998046875f },
        { 0.0002f, SampleReducer::monoStep, -0.0f },       { -0.0002f, SampleReducer::monoStep, 0.0f },
        { 0.3f, SampleReducer::stereoStep, -0.3f },        { 0.5001f, SampleReducer::stereoStep, -0.5001f },
        { 1.0f, SampleReducer::monoStep, -1.0f },
    };

    for (const auto& c : cases)
    {
        // A new reducer per case keeps the counters and held sample of one case out of the next.
        SampleReducer reducer;
        reducer.prepare (specAt (44100.0));
        reducer.setTargetRate (44100.0);
        EXPECT_EQ (reducer.process (c.input, c.step), c.expected) << c.input;
        EXPECT_EQ (reducer.sampleCounter, 0u) << "counters stand still at the host rate";
    }
}

TEST (SampleReducer, QuantisationIsExactlyTheRemainderRule)
{
    std::mt19937 random (42);
    std::uniform_real_distribution<float> magnitude (-30.0f, 8.0f);

    for (int i = 0; i < 200000; ++i)
    {
        // Drawing the exponent evenly gives small and large magnitudes equal weight, from 2^-30,
        // far below one step, up to 2^8 = 256.
        const auto x = (random() % 2 == 0 ? 1.0f : -1.0f) * std::exp2 (magnitude (random));

        for (const auto step : { SampleReducer::monoStep, SampleReducer::stereoStep })
        {
            // fmod takes the sign of x, so subtracting it cuts towards zero on both sides.
            const auto expected = x - std::fmod (x, step);
            const auto actual = SampleReducer::quantise (x, step);
            // The sign is checked apart because == takes -0.0 and 0.0 as equal. For an x smaller
            // than one step the rule computes x - x, which is +0.0 even when x is negative, and
            // quantise must give that same zero.
            ASSERT_EQ (std::signbit (actual), std::signbit (expected)) << x;
            ASSERT_EQ (actual, expected) << x;
        }
    }

    EXPECT_TRUE (
        std::isnan (SampleReducer::quantise (std::numeric_limits<float>::quiet_NaN(), SampleReducer::monoStep)));

    // Infinity needs its own check: fmod of an infinity is NaN, so the remainder rule above would
    // turn it into NaN, while quantise has to hand it back unchanged.
    for (const auto infinity : { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
        EXPECT_EQ (SampleReducer::quantise (infinity, SampleReducer::stereoStep), infinity);
}

TEST (SampleReducer, HoldsAtTheTargetRateAndRestartsOnANewTarget)
{
    SampleReducer reducer;
    reducer.prepare (specAt (44100.0));
    reducer.setTargetRate (SampleReducer::targetRateFor (1.0f, 2000.0f, 44100.0));
    ASSERT_EQ (reducer.targetRate, 2000.0);

    // Feed a ramp so every taken sample is recognisable: output k is -(index of the sample held).
    std::vector<int> changes;
    // The ramp's outputs lie between 0 and -99/4096, so starting from 1 makes sample 0 count as a
    // change.
    float previous = 1.0f;

    for (int n = 0; n < 100; ++n)
    {
        const auto out = reducer.process ((float) n / 4096.0f, SampleReducer::monoStep);

        if (out != previous)
            changes.push_back (n);

        previous = out;
    }

    // At 2000 Hz out of 44100 a period lasts 22.05 samples. During period 0 every sample comes
    // through, so 0 to 22 all change the output. After that a sample is taken only where a new
    // period has begun: 22.05 gives 23, 44.1 gives 45, 66.15 gives 67 and 88.2 gives 89.
    std::vector<int> expected;

    for (int n = 0; n <= 23; ++n)
        expected.push_back (n);

    for (int n : { 45, 67, 89 })
        expected.push_back (n);

    EXPECT_EQ (changes, expected);

    // A new target restarts the counters and clears the held sample.
    reducer.setTargetRate (23050.0);
    EXPECT_EQ (reducer.sampleCounter, 0u);
    EXPECT_EQ (reducer.lastIndex, 0u);
    EXPECT_EQ (reducer.heldSample, 0.0f);
    // Period 0 takes its samples at once, so the first output after a new target is already the
    // new input and not the cleared zero.
    EXPECT_EQ (reducer.process (0.25f, SampleReducer::monoStep), -0.25f);

    // The counter wraps after the integer part of the rate plus one samples.
    SampleReducer wrapping;
    wrapping.prepare (specAt (44100.0));
    wrapping.setTargetRate (2000.0);

    // 44101 samples carry the counter from 0 through 44100 and back to 0; one sample fewer would
    // leave it at its last value.
    for (int n = 0; n < 44101; ++n)
        wrapping.process (0.0f, SampleReducer::monoStep);

    EXPECT_EQ (wrapping.sampleCounter, 0u);
    EXPECT_EQ (wrapping.lastIndex, 0u);
}

TEST (SampleReducer, TargetRateFollowsTheDistruktAmount)
{
    struct Case
    {
        float distrukt;
        double sampleRate;
        double expected;
    };

    // The target falls in a straight line from the host rate to the minimum: 44100 - 0.5 * (44100
    // - 2000) = 23050, and 48000 - 0.25 * 46000 = 36500. The line also holds for a host below the
    // minimum, where full amount gives 2000 at a rate of 1500.
    const Case cases[] = {
        { 0.0f, 44100.0, 44100.0 }, { 1.0f, 44100.0, 2000.0 },   { 0.5f, 44100.0, 23050.0 },
        { 1.0f, 1500.0, 2000.0 },   { 0.25f, 48000.0, 36500.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SampleReducer::targetRateFor (c.distrukt, 2000.0f, c.sampleRate), c.expected) << c.distrukt;
}

TEST (SampleReducer, ABlockGivesExactlyThePerSampleSteps)
{
    // With and without reduction, across a wrap of the counters, on both grids.
    const double targets[] = { 44100.0, 2000.0, 23050.0 };
    // The counters wrap after 44101 samples, so 44400 samples leave 299 beyond the wrap.
    const auto input = testSignal (44100 + 300);

    for (const auto target : targets)
        for (const auto step : { SampleReducer::monoStep, SampleReducer::stereoStep })
        {
            SampleReducer perSample, perBlock;

            for (auto* reducer : { &perSample, &perBlock })
            {
                reducer->prepare (specAt (44100.0));
                reducer->setTargetRate (target);
            }

            auto block = input;

            // The block form works in place, hence the copy above. 512 does not divide 44400, so
            // the last call is a short block of 368 samples.
            for (size_t start = 0; start < block.size(); start += 512)
                perBlock.process (block.data() + start, (int) std::min<size_t> (512, block.size() - start), step);

            for (size_t i = 0; i < input.size(); ++i)
                ASSERT_EQ (bitsOf (block[i]), bitsOf (perSample.process (input[i], step)))
                    << "target " << target << ", sample " << i;

            // Equal outputs alone could hide a counter that is off by a little; equal counters
            // mean that both reducers would go on alike from here.
            EXPECT_EQ (perBlock.sampleCounter, perSample.sampleCounter);
            EXPECT_EQ (perBlock.lastIndex, perSample.lastIndex);
        }
}

TEST (SampleReducer, ResetSilencesTheHeldSampleAndKeepsTheHoldPhase)
{
    SampleReducer reducer;
    reducer.prepare (specAt (44100.0));
    reducer.setTargetRate (2000.0);

    for (int n = 0; n < 30; ++n)
        reducer.process (0.5f, SampleReducer::monoStep);

    reducer.reset();

    EXPECT_EQ (reducer.heldSample, 0.0f);
    // Reset must leave the position alone: the last sample fed was number 29, and 29 / 22.05 is
    // 1.3, hence index 1. Period 2 begins only at sample 45, so the input of 0.25 below is not
    // taken and the cleared held value comes out, negated.
    EXPECT_EQ (reducer.sampleCounter, 30u);
    EXPECT_EQ (reducer.lastIndex, 1u);
    EXPECT_EQ (reducer.process (0.25f, SampleReducer::monoStep), -0.0f) << "sample 30 still holds period 1";
}

TEST (PeakFollower, RisesAtOnceAndFallsWithItsTimeConstant)
{
    PeakFollower follower;
    follower.prepare (specAt (44100.0));

    float peak = 0.0f;

    for (int i = 0; i < 4410; ++i)
        peak = std::max (
            peak, follower.process (std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float) i / 44100.0f)));

    // The follower reads twice the input's peak, so a sine of amplitude 1 reaches 2.
    EXPECT_NEAR (peak, 2.0f, 1.0e-3f);

    const auto start = follower.process (1.0f);
    EXPECT_EQ (start, 2.0f);

    float level = start;

    // 4410 samples are 0.1 s, and a fall to 1/e over that stretch means a time constant of 0.1 s.
    for (int i = 0; i < 4410; ++i)
        level = follower.process (0.0f);

    EXPECT_NEAR (level / start, std::exp (-1.0f), 0.005f);
}

TEST (PeakFollower, SilenceReachesExactlyZeroWithDenormalsFlushed)
{
    juce::ScopedNoDenormals noDenormals;
    PeakFollower follower;
    follower.prepare (specAt (44100.0));
    follower.process (1.0f);

    float level = 1.0f;

    // At one factor of e per 0.1 s, the level falls from 2 to the smallest normal float, about
    // 1.2e-38, in some 88 time constants or 8.8 s. The limit of 20 s leaves room and still ends
    // the loop if zero is never reached.
    for (int i = 0; i < 44100 * 20 && level != 0.0f; ++i)
        level = follower.process (0.0f);

    EXPECT_EQ (level, 0.0f);
}

namespace
{
// Magnitude of a biquad or first-order section at a frequency, in dB.
float magnitudeDb (const juce::dsp::IIR::Coefficients<float>& coefficients, double frequency, double sampleRate)
{
    // The floor has to lie well below the framework's default of -100 dB, since a caller asks for
    // a magnitude under -100 and a result held at exactly -100 would fail.
    return (float) juce::Decibels::gainToDecibels (coefficients.getMagnitudeForFrequency (frequency, sampleRate),
                                                   -300.0);
}

// Runs a filter on a steady sine and returns the output's peak over the last second.
float measuredGainDb (juce::dsp::IIR::Filter<float>& filter, float frequency, double sampleRate, int seconds)
{
    filter.reset();
    float peak = 0.0f;
    // The cast applies to the rate alone, so the total is a whole number of seconds of samples.
    const auto total = (int) sampleRate * seconds;

    for (int i = 0; i < total; ++i)
    {
        const auto y = filter.processSample (
            std::sin (2.0f * juce::MathConstants<float>::pi * frequency * (float) ((double) i / sampleRate)));

        // Earlier samples still contain the filter's settling, which could raise the peak above
        // the steady level. The caller must therefore ask for more than one second.
        if (i >= total - (int) sampleRate)
            peak = std::max (peak, std::abs (y));
    }

    return juce::Decibels::gainToDecibels (peak);
}
} // namespace

TEST (FilterDesigns, CornersAreThreeDecibelsDownAndStable)
{
    const double rate = 44100.0;

    juce::dsp::IIR::Filter<float> highPass (juce::dsp::IIR::Coefficients<float>::makeFirstOrderHighPass (rate, 100.0f));
    // The filter is built at 100 Hz only to own a first-order coefficient object, which the design
    // functions then overwrite in place. The -3.01 dB expected at the corner is a gain of
    // 1/sqrt(2).
    FilterDesigns::setFirstOrderHighPass (*highPass.coefficients, rate, 10.0f);
    EXPECT_NEAR (measuredGainDb (highPass, 10.0f, rate, 4), -3.01f, 0.1f);

    juce::dsp::IIR::Filter<float> lowPass (juce::dsp::IIR::Coefficients<float>::makeFirstOrderLowPass (rate, 100.0f));
    FilterDesigns::setFirstOrderLowPass (*lowPass.coefficients, rate, 20000.0f);
    EXPECT_NEAR (magnitudeDb (*lowPass.coefficients, 20000.0, rate), -3.01f, 0.05f);
    EXPECT_NEAR (std::tan (juce::MathConstants<float>::pi * 20000.0f / 44100.0f), 6.8f, 0.05f);
    EXPECT_TRUE (std::isfinite (measuredGainDb (lowPass, 15000.0f, rate, 2)));

    auto subsonic = FilterDesigns::makeSubsonic (rate);
    EXPECT_NEAR (magnitudeDb (*subsonic, 20.0, rate), -3.01f, 0.05f);
    // 0.01 Hz is 1/2000 of the corner. A first-order slope would give only about -66 dB there, a
    // second-order one about -132 dB, so this bound also checks the order.
    EXPECT_LT (magnitudeDb (*subsonic, 0.01, rate), -100.0f);
    const auto* c = subsonic->getRawCoefficients();
    // The first three raw coefficients are the numerator, and their sum is its value at z = 1,
    // which is DC.
    EXPECT_NEAR (c[0] + c[1] + c[2], 0.0f, 1.0e-6f) << "zero gain at DC";
}

TEST (FilterDesigns, CornersAtOrAboveHalfTheRateAreClampedSoEveryRateStaysStable)
{
    struct Case
    {
        double rate;
        float lowPass;
        float highPass;
    };

    // Several corners lie at or beyond half the rate, where the bilinear design breaks down.
    // Unclamped, 20000 Hz at 32000 gives tan(pi * 0.625) = -2.41 and a feedback coefficient of
    // (-2.41 - 1) / (-2.41 + 1), about 2.41, which is outside the stable range.
    const Case cases[] = {
        { 22050.0, 20000.0f, 2990.0f }, { 32000.0, 20000.0f, 2990.0f }, { 32000.0, 16000.0f, 10.0f },
        { 44100.0, 20000.0f, 2990.0f }, { 8000.0, 5000.0f, 2990.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        juce::dsp::IIR::Filter<float> lowPass (
            juce::dsp::IIR::Coefficients<float>::makeFirstOrderLowPass (c.rate, 100.0f));
        juce::dsp::IIR::Filter<float> highPass (
            juce::dsp::IIR::Coefficients<float>::makeFirstOrderHighPass (c.rate, 100.0f));
        FilterDesigns::setFirstOrderLowPass (*lowPass.coefficients, c.rate, c.lowPass);
        FilterDesigns::setFirstOrderHighPass (*highPass.coefficients, c.rate, c.highPass);

        // A first-order section is stable when its pole lies inside the unit circle.
        EXPECT_LT (std::abs (lowPass.coefficients->getRawCoefficients()[2]), 1.0f);
        // The framework divides a0 out and stores a first-order section as b0, b1, a1, so entry 2
        // is the pole with its sign turned.
        EXPECT_LT (std::abs (highPass.coefficients->getRawCoefficients()[2]), 1.0f);

        float peak = 0.0f;
        juce::Random random (3);

        // One second of noise through both filters in series would let an unstable pole grow far
        // past the limit of 4.
        for (int i = 0; i < (int) c.rate; ++i)
            peak = std::max (
                peak, std::abs (highPass.processSample (lowPass.processSample (random.nextFloat() * 2.0f - 1.0f))));

        EXPECT_LT (peak, 4.0f);
    }

    // Below the bound nothing changes: the 20 kHz low-pass at 44.1 kHz keeps its design.
    EXPECT_EQ (FilterDesigns::clampCorner (20000.0f, 44100.0), 20000.0f);
    // The bound is 0.49 of the rate: 15680 Hz at 32 kHz, so the corner is lowered, but 21609 Hz at
    // 44.1 kHz, so 20000 Hz stays as it is.
    EXPECT_EQ (FilterDesigns::clampCorner (20000.0f, 32000.0), 0.49f * 32000.0f);
}

TEST (FilterDesigns, RetuningInPlaceKeepsTheFilterStateAndMatchesAFreshDesign)
{
    const double rate = 48000.0;
    juce::dsp::IIR::Filter<float> retuned (juce::dsp::IIR::Coefficients<float>::makeFirstOrderLowPass (rate, 20000.0f));
    juce::dsp::IIR::Filter<float> fresh (juce::dsp::IIR::Coefficients<float>::makeFirstOrderLowPass (rate, 20000.0f));

    // Both filters get the same history first, so that there is a state other than zero to carry
    // over.
    for (int i = 0; i < 100; ++i)
    {
        retuned.processSample (1.0f);
        fresh.processSample (1.0f);
    }

    FilterDesigns::setFirstOrderLowPass (*retuned.coefficients, rate, 500.0f);
    // Swapping in another coefficient object of the same order keeps the framework filter's state;
    // it resets only when the order changes. That makes this filter a fair reference for the one
    // retuned in place.
    fresh.coefficients = juce::dsp::IIR::Coefficients<float>::makeFirstOrderLowPass (rate, 500.0f);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (retuned.processSample (1.0f), fresh.processSample (1.0f)) << "same numbers, state carried over";
}

TEST (ToneFilters, StepLikeTheFrameworkFilterAndKeepTheChannelsApart)
{
    const double rate = 44100.0;
    const auto left = testSignal (2048);
    auto right = left;
    // The reversed copy gives the right channel other values at nearly every position, so a mix-up
    // of the channels cannot cancel out.
    std::reverse (right.begin(), right.end());

    ToneFilters stereo, monoLeft;

    for (auto* filters : { &stereo, &monoLeft })
    {
        filters->prepare (specAt (rate));
        filters->setCorners (rate, 3000.0f, FilterDesigns::highPassCorner (200.0f));
    }

    auto stereoLeft = left, stereoRight = right, aloneLeft = left;
    stereo.process (stereoLeft.data(), stereoRight.data(), (int) left.size());
    monoLeft.process (aloneLeft.data(), (int) left.size());

    // The right pair on its own, and the left pair again, through the framework's own filter
    // with the same coefficients: the stage steps exactly as it does.
    const auto throughFramework =
        [] (std::vector<float> signal, const FirstOrderFilter& low, const FirstOrderFilter& high)
    {
        // These filters share the stage's coefficients but start with zero state, as the stage did
        // before its block. The signal comes in by value, so the caller's input stays intact for
        // the other comparison.
        juce::dsp::IIR::Filter<float> lowPass (low.coefficients), highPass (high.coefficients);

        for (auto& x : signal)
            x = highPass.processSample (lowPass.processSample (x));

        return signal;
    };

    const auto frameworkLeft = throughFramework (left, stereo.lowPassLeft, stereo.highPassLeft);
    const auto frameworkRight = throughFramework (right, stereo.lowPassRight, stereo.highPassRight);

    for (size_t i = 0; i < left.size(); ++i)
    {
        // The first check shows that the right channel does not leak into the left, the other two
        // that each channel matches the framework.
        ASSERT_EQ (bitsOf (stereoLeft[i]), bitsOf (aloneLeft[i])) << i;
        ASSERT_EQ (bitsOf (stereoLeft[i]), bitsOf (frameworkLeft[i])) << i;
        ASSERT_EQ (bitsOf (stereoRight[i]), bitsOf (frameworkRight[i])) << i;
    }

    // The mono path leaves the right pair alone.
    EXPECT_EQ (monoLeft.lowPassRight.state, 0.0f);
    EXPECT_EQ (monoLeft.highPassRight.state, 0.0f);
}

TEST (ToneFilters, EachChannelCarriesItsOwnStateFromOneBlockToTheNext)
{
    // Two blocks of different lengths, retuned in between, against the framework's filters run
    // on through both: a block end that stored one channel's state into the other's filter, or
    // started the right pair from the left's, shows up in the second block.
    struct Case
    {
        const char* name;
        float lowPassHz, highPassKnob; // the second block's corners
    };

    const Case cases[] = { { "same corners", 3000.0f, 200.0f },
                           { "retuned", 800.0f, 1200.0f },
                           { "open", 20000.0f, 20.0f } };

    const double rate = 48000.0;
    const int firstLength = 300;
    const auto left = testSignal (800);
    auto right = left;
    std::reverse (right.begin(), right.end());

    for (const auto& c : cases)
    {
        ToneFilters filters;
        filters.prepare (specAt (rate));
        filters.setCorners (rate, 3000.0f, FilterDesigns::highPassCorner (200.0f));

        // The framework's filters share the stage's coefficient objects, so they are retuned with it.
        juce::dsp::IIR::Filter<float> lowLeft (filters.lowPassLeft.coefficients),
            highLeft (filters.highPassLeft.coefficients), lowRight (filters.lowPassRight.coefficients),
            highRight (filters.highPassRight.coefficients);

        auto outLeft = left, outRight = right, expectedLeft = left, expectedRight = right;
        // The expected buffers are overwritten as they are filtered, so each range may be run only
        // once and the ranges must follow in order.
        const auto runFramework = [&] (size_t from, size_t to)
        {
            for (auto i = from; i < to; ++i)
            {
                expectedLeft[i] = highLeft.processSample (lowLeft.processSample (expectedLeft[i]));
                expectedRight[i] = highRight.processSample (lowRight.processSample (expectedRight[i]));
            }
        };

        filters.process (outLeft.data(), outRight.data(), firstLength);
        // This has to come before the corners change: with shared coefficients, running the first
        // 300 samples any later would filter them with the second block's corners.
        runFramework (0, (size_t) firstLength);

        filters.setCorners (rate, c.lowPassHz, FilterDesigns::highPassCorner (c.highPassKnob));
        filters.process (outLeft.data() + firstLength, outRight.data() + firstLength, (int) left.size() - firstLength);
        runFramework ((size_t) firstLength, left.size());

        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_EQ (bitsOf (outLeft[i]), bitsOf (expectedLeft[i])) << c.name << ", left sample " << i;
            ASSERT_EQ (bitsOf (outRight[i]), bitsOf (expectedRight[i])) << c.name << ", right sample " << i;
        }
    }
}

TEST (ModelSelection, SlotsAtPreparationAndAtBlockTime)
{
    struct Case
    {
        double rate;
        int onAtPreparation;
        int onAtBlock;
    };

    // Slots go in pairs by rate, the even one for on and the next odd one for off. A rate outside
    // the five known ones gets the pair of 192000 at preparation but that of 96000 at block time:
    // 32000 gives 8, then 6.
    const Case cases[] = {
        { 44100.0, 0, 0 },  { 48000.0, 2, 2 }, { 88200.0, 4, 4 }, { 96000.0, 6, 6 },
        { 192000.0, 8, 8 }, { 32000.0, 8, 6 }, { 22050.0, 8, 6 }, { 176400.0, 8, 6 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (ModelSelection::slotAtPreparation (c.rate, true), c.onAtPreparation) << c.rate;
        EXPECT_EQ (ModelSelection::slotAtPreparation (c.rate, false), c.onAtPreparation + 1) << c.rate;
        // The rates in the table are whole numbers small enough for a float to hold exactly, so
        // the cast does not turn a known rate into an unknown one.
        EXPECT_EQ (ModelSelection::slotAtBlock ((float) c.rate, true), c.onAtBlock) << c.rate;
        EXPECT_EQ (ModelSelection::slotAtBlock ((float) c.rate, false), c.onAtBlock + 1) << c.rate;
    }

    EXPECT_FALSE (ModelSelection::isOn (0.0f));
    EXPECT_FALSE (ModelSelection::isOn (-0.0f));
    EXPECT_TRUE (ModelSelection::isOn (1.0f));
    // There is no threshold at one half: a value other than zero counts as on, however small.
    EXPECT_TRUE (ModelSelection::isOn (1.0e-30f));
}

TEST (ModelSelection, EnvelopeFadesOutFallsSilentAndFadesIn)
{
    // Row 0 is a filler so that the index equals the step number. Each row's second number repeats
    // the first number of the row before, so in step order the gain goes from 1 down to 0 over
    // steps 1 to 4, stays at 0 for steps 5 to 8 and climbs back to 1 by step 12 without a jump.
    const float expected[13][2] = {
        {},
        { 0.75f, 1.0f },
        { 0.5f, 0.75f },
        { 0.25f, 0.5f },
        { 0.0f, 0.25f },
        { 0.0f, 0.0f },
        { 0.0f, 0.0f },
        { 0.0f, 0.0f },
        { 0.0f, 0.0f },
        { 0.25f, 0.0f },
        { 0.5f, 0.25f },
        { 0.75f, 0.5f },
        { 1.0f, 0.75f },
    };

    for (int step = 1; step <= 12; ++step)
    {
        EXPECT_EQ (ModelSelection::envelopeStep (step).from, expected[step][0]) << step;
        EXPECT_EQ (ModelSelection::envelopeStep (step).to, expected[step][1]) << step;
    }
}
