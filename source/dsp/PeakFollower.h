#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>

/** Level follower for one meter: rises to the signal at once, falls with a 100 ms time constant. */
class PeakFollower
{
public:
    /** Takes the host rate (as a float) and restarts the envelope from silence. */
    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** Takes one output sample and returns the new level: twice the sample's magnitude at a peak,
        intended, so the meters read about 6 dB above the printed scale. */
    float process (float x) noexcept
    {
        input = std::abs (x + x);
        lastCoefficient = input > envelope ? attackCoefficient : releaseCoefficient;
        envelope = (input - envelope) * lastCoefficient + envelope;

        // Below this the release would stall: with denormals flushed, the decrement envelope x
        // coefficient underflows to zero long before the envelope itself does.
        constexpr float silenceFloor = 1.0e-30f;

        if (envelope < silenceFloor)
            envelope = 0.0f;

        return envelope;
    }

    /** Current level. */
    float getEnvelope() const noexcept { return envelope; }

    /** Drops the level to silence without touching the rate. */
    void reset() noexcept { envelope = 0.0f; }

    float sampleRate = 44100.0f;
    float input = 0.0f;
    float envelope = 0.0f;
    float attackCoefficient = 1.0f;
    float releaseCoefficient = 0.0f;
    float lastCoefficient = 0.0f;
    float releaseFactor = 1.0f;
    float releaseTime = 0.1f;
};
