#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>

#include "dsp/BlockSettings.h"
#include "dsp/ModelBank.h"
#include "dsp/PeakFollower.h"
#include "dsp/SampleReducer.h"
#include "dsp/SubsonicFilter.h"
#include "dsp/ToneFilters.h"

/** The input as it arrived, kept aside for the dry share of the mix, with its gain. */
class DryCopy
{
public:
    /** Sizes the copy for the block size and channels; the gain ramps over half a second. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Returns the gain to its construction state; the copy is overwritten by every block. */
    void reset() noexcept { gain = juce::dsp::Gain<float>(); }

    /** Takes a copy of the block. Grows only when a block is larger than any before (the host
        broke its promise). */
    void keep (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Adds the copy, scaled by the gain, to the processed block. */
    void addTo (juce::AudioBuffer<float>& buffer) noexcept;

    juce::dsp::Gain<float> gain;

private:
    juce::AudioBuffer<float> buffer;
};

/** The two meter followers and the levels they publish for the editor, per sample. */
class OutputMeters
{
public:
    OutputMeters (std::atomic<float>& levelLeft, std::atomic<float>& levelRight) noexcept
        : publishedLeft (levelLeft), publishedRight (levelRight)
    {
    }

    void prepare (const juce::dsp::ProcessSpec& spec) noexcept;

    /** Takes the other's followers; the levels stay the ones this publishes into. */
    OutputMeters& operator= (const OutputMeters& other) noexcept
    {
        left = other.left;
        right = other.right;
        stereo = other.stereo;
        return *this;
    }

    OutputMeters (const OutputMeters&) = default;

    /** Drops both followers to silence; the published levels follow with the next sample. */
    void reset() noexcept;

    void process (const juce::AudioBuffer<float>& buffer) noexcept;

    /** The sum of both followers' levels: non-finite once anything non-finite reached them. */
    float probe() const noexcept { return left.getEnvelope() + right.getEnvelope(); }

private:
    std::atomic<float>& publishedLeft;
    std::atomic<float>& publishedRight;
    PeakFollower left, right;
    bool stereo = true;
};

/** Everything one block of audio goes through, in order: input trim and drive, the sample
    reducers, the model bank, the subsonic filter, the model-switch envelope, make-up and wet
    gains, the tone filters, the dry copy mixed back, the output trim and the meters.

    prepare sizes and designs every stage for the rate, block size and channels; reset returns
    every stage to its construction state; process runs one block with the settings read for it.
    process allocates nothing and locks nothing.

    Every stage is held by value, so a chain can be copied and assigned: a copy carries every
    state (and publishes into the same levels), which lets an offline render put back a state it
    settled in once.
*/
class SignalChain
{
public:
    /** The meters publish into the two levels given here. */
    SignalChain (std::atomic<float>& levelLeft, std::atomic<float>& levelRight) noexcept;

    /** Prepares every stage; the overdrive switch as it stands picks the first model pair. */
    void prepare (const juce::dsp::ProcessSpec& spec, bool overdriveOn);

    /** Returns every stage to what construction left: gains and their ramps, reducers, filter
        and model states, the model selection and the meters. The models stay loaded. */
    void reset() noexcept;

    /** Runs one block in place. */
    void process (juce::AudioBuffer<float>& buffer, const BlockSettings& settings) noexcept;

    /** True once every gain has reached its target and no model switch is under way. */
    bool hasSettled() const noexcept;

    /** Model level offsets in dB, indexed by the overdrive switch (off, on). */
    static constexpr float makeupTableDb[2] = { -0.801486f, -0.726298f };

    /** Target of the make-up gain in dB for the switches and the raw drive value. */
    static float makeupDecibels (bool overdriveOn, bool autoGainOn, float drive) noexcept;

    const ModelBank& getModelBank() const noexcept { return models; }

private:
    // The steps of one block, in the order process runs them.
    void setTargets (const BlockSettings& settings) noexcept;
    void applyTrimAndDrive (juce::AudioBuffer<float>& buffer) noexcept;
    void runReducers (juce::AudioBuffer<float>& buffer) noexcept;
    void runSubsonic (juce::AudioBuffer<float>& buffer) noexcept;
    void applySwitchEnvelopeStep (juce::AudioBuffer<float>& buffer) noexcept;
    void applyMakeupAndWet (juce::AudioBuffer<float>& buffer) noexcept;
    void runToneFilters (juce::AudioBuffer<float>& buffer) noexcept;
    void applyOutputTrim (juce::AudioBuffer<float>& buffer) noexcept;
    void recoverFromNonFiniteAudio (const juce::AudioBuffer<float>& buffer) noexcept;

    double sampleRate = 44100.0;
    int numChannels = 2;
    bool isStereo() const noexcept { return numChannels >= 2; }

    juce::dsp::Gain<float> inputGain, driveGain;
    static constexpr float reducerFloorRate = 2000.0f;
    SampleReducer reducerLeft, reducerRight;
    ModelBank models;
    SubsonicFilter subsonic;
    juce::dsp::Gain<float> makeupGain, wetGain;
    ToneFilters toneFilters;
    DryCopy dryCopy;
    juce::dsp::Gain<float> outputGain;
    OutputMeters meters;
};
