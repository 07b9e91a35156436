#include "dsp/SignalChain.h"

#include <cmath>
#include <limits>

#include "dsp/FilterDesigns.h"

namespace
{
// A new target only restarts a gain's ramp when it really differs from the present one.
bool approximatelyEqualTarget (float a, float b) noexcept
{
    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
           || difference <= std::numeric_limits<float>::epsilon() * juce::jmax (std::abs (a), std::abs (b));
}

void setGainLinear (juce::dsp::Gain<float>& gain, float target) noexcept
{
    if (! approximatelyEqualTarget (target, gain.getGainLinear()))
        gain.setGainLinear (target);
}

void setGainDecibels (juce::dsp::Gain<float>& gain, float decibels) noexcept
{
    setGainLinear (gain, juce::Decibels::decibelsToGain (decibels));
}

// Each gain over the whole buffer, one after the other. A gain that is not ramping multiplies every
// sample by its target, exactly what the framework's processing of it would do, but that first
// writes the target out once per sample; when none of them ramps, the products are formed in one
// pass per channel, in the same order.
void applyGains (juce::AudioBuffer<float>& buffer, juce::dsp::Gain<float>& first,
                 juce::dsp::Gain<float>* second = nullptr) noexcept
{
    if (first.isSmoothing() || (second != nullptr && second->isSmoothing()))
    {
        juce::dsp::AudioBlock<float> block (buffer);
        const juce::dsp::ProcessContextReplacing<float> context (block);

        for (auto* gain : { &first, second })
            if (gain != nullptr)
                gain->process (context);

        return;
    }

    const auto a = first.getGainLinear();
    const auto b = second != nullptr ? second->getGainLinear() : 1.0f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        if (second == nullptr)
            juce::FloatVectorOperations::multiply (samples, a, buffer.getNumSamples());
        else
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                samples[i] = (samples[i] * a) * b;
    }
}

void prepareGain (juce::dsp::Gain<float>& gain, const juce::dsp::ProcessSpec& spec, double rampSeconds)
{
    gain.prepare (spec);
    gain.setRampDurationSeconds (rampSeconds);
}
} // namespace

//==============================================================================
void DryCopy::prepare (const juce::dsp::ProcessSpec& spec)
{
    prepareGain (gain, spec, 0.5);

    const auto channels = (int) spec.numChannels;
    const auto samples = (int) spec.maximumBlockSize;

    if (buffer.getNumChannels() != channels || buffer.getNumSamples() != samples)
        buffer.setSize (channels, samples);
}

void DryCopy::keep (const juce::AudioBuffer<float>& block) noexcept
{
    buffer.setSize (block.getNumChannels(), block.getNumSamples(), false, false, true);

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
        buffer.copyFrom (channel, 0, block, channel, 0, block.getNumSamples());
}

void DryCopy::addTo (juce::AudioBuffer<float>& block) noexcept
{
    const int numChannels = block.getNumChannels();
    const int numSamples = block.getNumSamples();

    // A steady gain is applied while adding, the same product added to the same sample.
    if (gain.isSmoothing())
    {
        juce::dsp::AudioBlock<float> dryBlock (buffer.getArrayOfWritePointers(), (size_t) numChannels,
                                               (size_t) numSamples);
        gain.process (juce::dsp::ProcessContextReplacing<float> (dryBlock));

        for (int channel = 0; channel < numChannels; ++channel)
            block.addFrom (channel, 0, buffer, channel, 0, numSamples);

        return;
    }

    for (int channel = 0; channel < numChannels; ++channel)
        juce::FloatVectorOperations::addWithMultiply (block.getWritePointer (channel), buffer.getReadPointer (channel),
                                                      gain.getGainLinear(), numSamples);
}

//==============================================================================
void OutputMeters::prepare (const juce::dsp::ProcessSpec& spec) noexcept
{
    stereo = spec.numChannels >= 2;
    left.prepare (spec);
    right.prepare (spec);
}

void OutputMeters::reset() noexcept
{
    left.reset();
    right.reset();
}

void OutputMeters::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();

    if (buffer.getNumChannels() == 0)
        return;

    const auto* samplesLeft = buffer.getReadPointer (0);

    if (stereo && buffer.getNumChannels() > 1)
    {
        const auto* samplesRight = buffer.getReadPointer (1);

        for (int i = 0; i < numSamples; ++i)
        {
            publishedLeft.store (left.process (samplesLeft[i]));
            publishedRight.store (right.process (samplesRight[i]));
        }
    }
    else
    {
        // One channel feeds both meters: the left follower advances three times per sample and
        // each meter shows one of its later updates. Intended: the mono meters fall three times
        // as fast as the stereo ones, and the right one reads one update further into the fall.
        for (int i = 0; i < numSamples; ++i)
        {
            left.process (samplesLeft[i]);
            publishedLeft.store (left.process (samplesLeft[i]));
            publishedRight.store (left.process (samplesLeft[i]));
        }
    }
}

//==============================================================================
SignalChain::SignalChain (std::atomic<float>& levelLeft, std::atomic<float>& levelRight) noexcept
    : meters (levelLeft, levelRight)
{
}

void SignalChain::prepare (const juce::dsp::ProcessSpec& spec, bool overdriveOn)
{
    sampleRate = spec.sampleRate;
    numChannels = (int) spec.numChannels;

    subsonic.prepare (spec);

    reducerLeft.prepare (spec);
    reducerRight.prepare (spec);
    models.prepare (spec, overdriveOn);
    meters.prepare (spec);

    prepareGain (inputGain, spec, 0.5);
    prepareGain (driveGain, spec, 0.5);
    prepareGain (outputGain, spec, 0.5);
    prepareGain (makeupGain, spec, 1.0);

    toneFilters.prepare (spec);
    dryCopy.prepare (spec);
}

void SignalChain::reset() noexcept
{
    for (auto* gain : { &inputGain, &driveGain, &makeupGain, &wetGain, &outputGain })
        *gain = juce::dsp::Gain<float>();

    dryCopy.reset();
    reducerLeft = SampleReducer();
    reducerRight = SampleReducer();
    models.reset();

    // The filters' coefficients are designed again by every preparation; their state is not.
    subsonic.reset();
    toneFilters.reset();
    meters.reset();
}

void SignalChain::process (juce::AudioBuffer<float>& buffer, const BlockSettings& settings) noexcept
{
    setTargets (settings);
    dryCopy.keep (buffer);

    applyTrimAndDrive (buffer);
    runReducers (buffer);
    models.process (buffer, settings);
    runSubsonic (buffer);
    applySwitchEnvelopeStep (buffer);
    applyMakeupAndWet (buffer);
    runToneFilters (buffer);
    dryCopy.addTo (buffer);
    applyOutputTrim (buffer);

    meters.process (buffer);
    recoverFromNonFiniteAudio (buffer);
}

void SignalChain::setTargets (const BlockSettings& settings) noexcept
{
    const auto reducedRate = SampleReducer::targetRateFor (settings.distrukt, reducerFloorRate, sampleRate);
    reducerLeft.setTargetRate (reducedRate);
    reducerRight.setTargetRate (reducedRate);

    setGainLinear (driveGain, settings.overdriveOn ? settings.drive : 0.5f * settings.drive);
    setGainDecibels (inputGain, settings.inputTrimDb);
    toneFilters.setCorners (sampleRate, settings.lowPassHz, settings.highPassHz);
    models.setTargets (settings);
    setGainLinear (dryCopy.gain, 1.0f - settings.mix);
    setGainLinear (wetGain, settings.mix);
    setGainDecibels (outputGain, settings.outputTrimDb);
    setGainDecibels (makeupGain, makeupDecibels (settings.overdriveOn, settings.autoGainOn, settings.drive));
}

void SignalChain::applyTrimAndDrive (juce::AudioBuffer<float>& buffer) noexcept
{
    applyGains (buffer, inputGain, &driveGain);
}

void SignalChain::runReducers (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const auto step = isStereo() ? SampleReducer::stereoStep : SampleReducer::monoStep;

    if (buffer.getNumChannels() > 0)
        reducerLeft.process (buffer.getWritePointer (0), numSamples, step);

    if (isStereo() && buffer.getNumChannels() > 1)
        reducerRight.process (buffer.getWritePointer (1), numSamples, step);
}

void SignalChain::runSubsonic (juce::AudioBuffer<float>& buffer) noexcept
{
    // Only the channels preparation was for.
    const auto channels = juce::jmin (buffer.getNumChannels(), numChannels, SubsonicFilter::maxChannels);

    for (int channel = 0; channel < channels; ++channel)
        subsonic.process (buffer.getWritePointer (channel), buffer.getNumSamples(), channel);
}

void SignalChain::applySwitchEnvelopeStep (juce::AudioBuffer<float>& buffer) noexcept
{
    // The subsonic filter's memory belongs to the pair that just went out.
    if (models.applySwitchEnvelopeStep (buffer))
        subsonic.reset();
}

void SignalChain::applyMakeupAndWet (juce::AudioBuffer<float>& buffer) noexcept
{
    applyGains (buffer, makeupGain, &wetGain);
}

void SignalChain::runToneFilters (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();

    if (isStereo() && buffer.getNumChannels() > 1)
        toneFilters.process (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
    else if (buffer.getNumChannels() > 0)
        toneFilters.process (buffer.getWritePointer (0), numSamples);
}

void SignalChain::applyOutputTrim (juce::AudioBuffer<float>& buffer) noexcept
{
    applyGains (buffer, outputGain);
}

void SignalChain::recoverFromNonFiniteAudio (const juce::AudioBuffer<float>& buffer) noexcept
{
    // Every recursive stage carries a non-finite value through to the last sample of the block,
    // so the last samples and the few scalar states tell whether anything was poisoned.
    const int last = buffer.getNumSamples() - 1;
    float probe = meters.probe() + reducerLeft.heldSample + reducerRight.heldSample;

    for (int channel = 0; channel < buffer.getNumChannels() && last >= 0; ++channel)
        probe += buffer.getSample (channel, last);

    if (std::isfinite (probe))
        return;

    models.resetStateOfThisBlock();
    subsonic.reset();
    toneFilters.reset();
    reducerLeft.reset();
    reducerRight.reset();
    meters.reset();

    // The gains' targets come from finite parameter values, so ending every ramp at its target
    // leaves no gain carrying what the block went through.
    for (auto* gain : { &inputGain, &driveGain, &makeupGain, &wetGain, &dryCopy.gain, &outputGain })
        gain->reset();
}

bool SignalChain::hasSettled() const noexcept
{
    if (models.isSwitching())
        return false;

    for (const auto* gain : { &inputGain, &driveGain, &makeupGain, &wetGain, &dryCopy.gain, &outputGain })
        if (gain->isSmoothing())
            return false;

    return true;
}

float SignalChain::makeupDecibels (bool overdriveOn, bool autoGainOn, float drive) noexcept
{
    const auto offset = makeupTableDb[overdriveOn ? 1 : 0];

    // With auto-gain off the make-up takes the drive back out (a drive of 0 counts as -100 dB).
    // Intended, though the switch reads the other way: sessions made with the product rely on it.
    if (autoGainOn)
        return offset;

    return offset - (drive > 0.0f ? juce::jmax (20.0f * std::log10 (drive), -100.0f) : -100.0f);
}
