#pragma once

/** Level follower for one meter: rises to the signal at once, falls with a 100 ms time constant. */
class PeakFollower
{
public:
    /** Sets the rate and restarts the envelope from silence. */
    void prepare (float newSampleRate) noexcept;

    /** Takes one output sample and returns the new level (twice the sample's magnitude at a peak). */
    float process (float x) noexcept;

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
