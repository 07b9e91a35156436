#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cstdint>

/** Lowers the effective sample rate and word length of one channel, and inverts it.

    Each sample is truncated towards zero to a multiple of the quantisation step, then held so
    that the signal only changes at the instants of the target rate, then negated. The counters
    restart roughly once a second, so the first period of every cycle passes without holding.
*/
struct SampleReducer
{
    /** Quantisation step of the mono path: a 12-bit grid. */
    static constexpr float monoStep = 1.0f / 4096.0f;

    /** Quantisation step of the stereo path: only the smallest values are touched. Intended: the
        12-bit grit is the mono path's alone. */
    static constexpr float stereoStep = 1.0f / 16777216.0f;

    /** Takes the host rate; target, counters and held sample are left as they are. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** Silences the held sample after the chain was poisoned; the counters keep the hold phase. */
    void reset() noexcept { heldSample = 0.0f; }

    /** Sets the output rate (an integral value in Hz); a different rate restarts the reducer. */
    void setTargetRate (double newTargetRate) noexcept;

    /** The smallest float magnitude from which every float is a whole number. */
    static constexpr float firstWhole = 8388608.0f;

    /** Truncates x to the step's grid towards zero (the step must be a power of two). */
    static float quantise (float x, float step) noexcept
    {
        // The steps are powers of two, so x - fmod (x, step) is exactly trunc (x / step) * step: the
        // scaling is exact and fmod's bit-by-bit loop, the stage's whole cost, is avoided. Adding +0
        // gives the positive zero that x - fmod (x, step) yields when |x| is below the step.
        //
        // The truncation goes through a 32-bit integer, as the block's vector path does: from 2^23
        // on every float is already whole, so larger values (and infinities and NaNs) pass as they
        // are, and only values that fit are converted. The integer loses the sign of a zero, which
        // the +0 drops anyway.
        const auto scaled = x * (1.0f / step);
        const bool fits = std::abs (scaled) < firstWhole;
        const auto truncated = (float) (std::int32_t) (fits ? scaled : 0.0f);
        return (fits ? truncated : scaled) * step + 0.0f;
    }

    /** Holds an already quantised sample at the target rate and returns it negated. */
    float holdAndInvert (float quantised) noexcept;

    /** The whole per-sample step: quantise, hold, invert. */
    float process (float x, float step) noexcept { return holdAndInvert (quantise (x, step)); }

    /** The per-sample step over a block, in place. */
    void process (float* samples, int numSamples, float step) noexcept;

    /** The target rate a block asks for, from the distrukt amount (0..1), the floor rate and the host rate. */
    static double targetRateFor (float distrukt, float floorRate, double sampleRate) noexcept;

    double sampleRate = 48000.0;
    double inverseSampleRate = 1.0 / 48000.0;
    double targetRate = 48000.0;
    std::uint32_t sampleCounter = 0;
    std::uint32_t lastIndex = 0;
    float heldSample = 0.0f;
};
