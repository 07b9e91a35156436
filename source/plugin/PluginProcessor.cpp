#include "plugin/PluginProcessor.h"

#include <BinaryData.h>

#include <cmath>
#include <limits>

#include "dsp/FilterDesigns.h"
#include "dsp/ModelSelection.h"
#include "plugin/Lv2ValueReport.h"
#include "product/ProductIdentity.h"
#include "state/ProcessorPresetManager.h"
#include "state/StateStreamReader.h"

namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterTable::Row& row)
{
    const juce::ParameterID id { row.id, 0 };

    if (row.isSwitch)
        return std::make_unique<juce::AudioParameterBool> (id, row.name, row.defaultValue != 0.0f, row.id);

    return std::make_unique<juce::AudioParameterFloat> (
        id, row.name, juce::NormalisableRange<float> (row.minimum, row.maximum, row.interval, row.skew),
        row.defaultValue, row.id);
}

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

// Multiplies a channel by a ramp from `from` to `to` over its length, accumulated in single
// precision: the first sample gets `from`, the ramp arrives one step short of `to`.
void applyRamp (float* samples, int numSamples, float from, float to) noexcept
{
    const auto increment = (to - from) / (float) numSamples;
    auto gain = from;

    for (int i = 0; i < numSamples; ++i)
    {
        samples[i] *= gain;
        gain += increment;
    }
}

struct ModelResource
{
    const char* data;
    int size;
};

// Slot order of the model bank: even slots plain, odd slots "ovd", rising sample rates.
const ModelResource modelResources[GuipluginAudioProcessor::numModelSlots] = {
    { BinaryData::SP1200_44_json, BinaryData::SP1200_44_jsonSize },
    { BinaryData::SP1200_ovd_44_json, BinaryData::SP1200_ovd_44_jsonSize },
    { BinaryData::SP1200_48_json, BinaryData::SP1200_48_jsonSize },
    { BinaryData::SP1200_ovd_48_json, BinaryData::SP1200_ovd_48_jsonSize },
    { BinaryData::SP1200_882_json, BinaryData::SP1200_882_jsonSize },
    { BinaryData::SP1200_ovd_882_json, BinaryData::SP1200_ovd_882_jsonSize },
    { BinaryData::SP1200_96_json, BinaryData::SP1200_96_jsonSize },
    { BinaryData::SP1200_ovd_96_json, BinaryData::SP1200_ovd_96_jsonSize },
    { BinaryData::SP1200_192_json, BinaryData::SP1200_192_jsonSize },
    { BinaryData::SP1200_ovd_192_json, BinaryData::SP1200_ovd_192_jsonSize },
};
} // namespace

// The subsonic filters of all channels share one coefficient object, into which preparation
// writes the design for the host rate.
GuipluginAudioProcessor::GuipluginAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      subsonicFilter (new juce::dsp::IIR::Coefficients<float>())
{
    loadModels();

    apvts = std::make_unique<juce::AudioProcessorValueTreeState> (
        *this, nullptr, juce::Identifier (StateIds::stateType), generateLayout());

    for (size_t index = 0; index < ParameterTable::rows.size(); ++index)
    {
        auto* value = apvts->getRawParameterValue (ParameterTable::rows[index].id);
        jassert (value != nullptr);
        parameterValues[index] = FiniteParameter { value, value->load() };
    }

    lastFiniteValues = std::make_unique<LastFiniteValues> (*this);

    const auto presetFolder = ProcessorPresetManager::defaultPresetDirectory();
    ProcessorPresetManager::copyLegacyPresets (ProcessorPresetManager::legacyPresetDirectory(), presetFolder);
    presetManager = std::make_unique<ProcessorPresetManager> (*this, *apvts, presetFolder,
                                                              ProcessorPresetManager::presetFileExtension);
    ProcessorPresetManager::writeFactoryPresets (presetFolder);
}

GuipluginAudioProcessor::~GuipluginAudioProcessor() = default;

void GuipluginAudioProcessor::loadModels()
{
    // Both sides of a slot come from the same text: parse it once and copy the weights, which
    // gives the right model exactly what a second parse would.
    for (int slot = 0; slot < numModelSlots; ++slot)
    {
        const juce::MemoryBlock text (modelResources[slot].data, (size_t) modelResources[slot].size);
        modelsLeft[(size_t) slot].load_json (text);
        modelsRight[(size_t) slot] = modelsLeft[(size_t) slot];
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout GuipluginAudioProcessor::generateLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& row : ParameterTable::rows)
        layout.add (makeParameter (row));

    return layout;
}

const juce::String GuipluginAudioProcessor::getName() const
{
    return ProductIdentity::name;
}

double GuipluginAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool GuipluginAudioProcessor::acceptsMidi() const
{
    return false;
}

bool GuipluginAudioProcessor::producesMidi() const
{
    return false;
}

bool GuipluginAudioProcessor::isMidiEffect() const
{
    return false;
}

bool GuipluginAudioProcessor::hasEditor() const
{
    return true;
}

int GuipluginAudioProcessor::getNumPrograms()
{
    return 1;
}

int GuipluginAudioProcessor::getCurrentProgram()
{
    return 0;
}

void GuipluginAudioProcessor::setCurrentProgram (int)
{
}

const juce::String GuipluginAudioProcessor::getProgramName (int)
{
    return {};
}

void GuipluginAudioProcessor::changeProgramName (int, const juce::String&)
{
}

bool GuipluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

void GuipluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
    juce::MemoryOutputStream stream (destData, false);
    auto state = apvts->copyState();
    lastFiniteValues->replaceNonFiniteValues (state);
    state.writeToStream (stream);
}

void GuipluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    auto tree = readStateStream (data, (size_t) sizeInBytes).tree;

    if (! tree.isValid())
        return;

    removeUnusableStateData (tree);

    // The framework resets a parameter that has no child in the new tree to its default; a state
    // that does not mention a parameter (an older or partial one) must leave it as it is.
    for (auto* parameter : getParameters())
    {
        const auto* ranged = static_cast<juce::RangedAudioParameter*> (parameter);
        const auto& id = ranged->getParameterID();

        if (! tree.getChildWithProperty ("id", id).isValid())
            tree.appendChild (juce::ValueTree ("PARAM")
                                  .setProperty ("id", id, nullptr)
                                  .setProperty ("value", lastFiniteValues->valueOf (id), nullptr),
                              nullptr);
    }

    apvts->replaceState (tree);
    reportParameterValuesToLv2Host (*this, *lastFiniteValues);
}

//==============================================================================
void GuipluginAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto numChannels = getTotalNumOutputChannels();
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (1, samplesPerBlock),
                                        (juce::uint32) numChannels };

    *subsonicFilter.state = *FilterDesigns::makeSubsonic (sampleRate);
    subsonicFilter.prepare (spec);

    reducerLeft.prepare (spec);
    reducerRight.prepare (spec);

    selectModelsForPreparation (sampleRate);

    if (meterFollowerLeft == nullptr)
    {
        meterFollowerLeft = std::make_unique<PeakFollower>();
        meterFollowerRight = std::make_unique<PeakFollower>();
    }

    meterFollowerLeft->prepare (spec);
    meterFollowerRight->prepare (spec);

    prepareGain (inputGain, spec, 0.5);
    prepareGain (driveGain, spec, 0.5);
    prepareGain (outputGain, spec, 0.5);
    prepareGain (dryGain, spec, 0.5);
    prepareGain (makeupGain, spec, 1.0);

    toneFilters.prepare (spec);

    if (dryBuffer.getNumChannels() != numChannels || dryBuffer.getNumSamples() != samplesPerBlock)
        dryBuffer.setSize (numChannels, samplesPerBlock);

    switchCountdown = ModelSelection::preparationCountdown;
    isPrepared = true;
    reportParameterValuesToLv2Host (*this, *lastFiniteValues);
}

void GuipluginAudioProcessor::releaseResources()
{
    isPrepared = false;
}

void GuipluginAudioProcessor::selectModelsForPreparation (double sampleRate)
{
    selectionRate = (float) sampleRate;

    const bool overdriveOn = ModelSelection::isOn (parameterValues[ParameterTable::overDrive].read());
    const auto slot = (size_t) ModelSelection::slotAtPreparation (sampleRate, overdriveOn);

    currentLeft = pendingLeft = &modelsLeft[slot];
    currentRight = pendingRight = &modelsRight[slot];
    modelIsConditioned = currentLeft->input_size >= 2;
    switchCountdown = 0;
    modelsReady = true;

    currentLeft->reset_state();
    currentRight->reset_state();
}

void GuipluginAudioProcessor::checkModelReselection (bool overdriveOn) noexcept
{
    if (overdriveOn != lastOverdriveOn)
    {
        reselectPending = true;
        lastOverdriveOn = overdriveOn;
    }

    if (! reselectPending)
        return;

    const auto slot = (size_t) ModelSelection::slotAtBlock (selectionRate, overdriveOn);
    pendingLeft = &modelsLeft[slot];
    pendingRight = &modelsRight[slot];
    switchCountdown = ModelSelection::switchEnvelopeBlocks;
    modelsReady = true;
    reselectPending = false;
}

void GuipluginAudioProcessor::applySwitchEnvelopeStep (juce::AudioBuffer<float>& buffer) noexcept
{
    if (switchCountdown <= 0)
        return;

    const int step = switchCountdown--;

    // The new pair goes in while the output is silent; it runs from the next block on.
    if (step == ModelSelection::swapCountdown)
    {
        currentLeft = pendingLeft;
        currentRight = pendingRight;
        subsonicFilter.reset();
        modelIsConditioned = currentLeft->input_size >= 2;
    }

    if (buffer.hasBeenCleared())
        return;

    const auto gains = ModelSelection::envelopeStep (step);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        applyRamp (buffer.getWritePointer (channel), buffer.getNumSamples(), gains.from, gains.to);
}

void GuipluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (! isPrepared)
        return;

    juce::ScopedNoDenormals noDenormals;
    clearUnusedOutputs (buffer);

    const auto settings = readParameters();
    setTargets (settings);
    keepDryCopy (buffer);

    applyTrimAndDrive (buffer);
    runReducers (buffer);

    if (modelsReady)
        runModels (buffer, settings.drive);

    runSubsonic (buffer);
    applySwitchEnvelopeStep (buffer);
    applyMakeupAndWet (buffer);
    runToneFilters (buffer);
    addDryCopy (buffer);
    applyOutputTrim (buffer);

    updateMeters (buffer);
    recoverFromNonFiniteAudio (buffer);
}

void GuipluginAudioProcessor::clearUnusedOutputs (juce::AudioBuffer<float>& buffer) const noexcept
{
    const auto end = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (auto channel = getTotalNumInputChannels(); channel < end; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

GuipluginAudioProcessor::BlockSettings GuipluginAudioProcessor::readParameters() noexcept
{
    const auto value = [this] (ParameterTable::Index index) { return parameterValues[(size_t) index].read(); };

    return { ModelSelection::isOn (value (ParameterTable::overDrive)),
             value (ParameterTable::autoGain) != 0.0f,
             value (ParameterTable::outputTrim),
             value (ParameterTable::inputTrim),
             value (ParameterTable::dryMix) / 100.0f,
             value (ParameterTable::drive),
             value (ParameterTable::lowPass),
             FilterDesigns::highPassCorner (value (ParameterTable::highPass)),
             value (ParameterTable::distrukt) };
}

void GuipluginAudioProcessor::setTargets (const BlockSettings& settings) noexcept
{
    const double sampleRate = getSampleRate();

    const auto reducedRate = SampleReducer::targetRateFor (settings.distrukt, reducerFloorRate, sampleRate);
    reducerLeft.setTargetRate (reducedRate);
    reducerRight.setTargetRate (reducedRate);

    setGainLinear (driveGain, settings.overdriveOn ? settings.drive : 0.5f * settings.drive);
    setGainDecibels (inputGain, settings.inputTrimDb);
    toneFilters.setCorners (sampleRate, settings.lowPassHz, settings.highPassHz);
    checkModelReselection (settings.overdriveOn);
    setGainLinear (dryGain, 1.0f - settings.mix);
    setGainLinear (wetGain, settings.mix);
    setGainDecibels (outputGain, settings.outputTrimDb);
    setGainDecibels (makeupGain, makeupDecibels (settings.overdriveOn, settings.autoGainOn, settings.drive));
}

void GuipluginAudioProcessor::keepDryCopy (const juce::AudioBuffer<float>& buffer) noexcept
{
    // Grows only when a block is larger than any before (the host's promise was broken).
    dryBuffer.setSize (buffer.getNumChannels(), buffer.getNumSamples(), false, false, true);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        dryBuffer.copyFrom (channel, 0, buffer, channel, 0, buffer.getNumSamples());
}

void GuipluginAudioProcessor::applyTrimAndDrive (juce::AudioBuffer<float>& buffer) noexcept
{
    applyGains (buffer, inputGain, &driveGain);
}

void GuipluginAudioProcessor::runReducers (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const auto step = isStereo() ? SampleReducer::stereoStep : SampleReducer::monoStep;

    if (buffer.getNumChannels() > 0)
        reducerLeft.process (buffer.getWritePointer (0), numSamples, step);

    if (isStereo() && buffer.getNumChannels() > 1)
        reducerRight.process (buffer.getWritePointer (1), numSamples, step);
}

void GuipluginAudioProcessor::runModels (juce::AudioBuffer<float>& buffer, float drive) noexcept
{
    ranLeft = currentLeft;
    ranRight = currentRight;

    const int numSamples = buffer.getNumSamples();
    const int numModelChannels = juce::jmin (2, buffer.getNumChannels());

    if (numModelChannels == 2)
    {
        // Both sides always come from the same slot, so one pass over one copy of the weights
        // steps both channels.
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        if (modelIsConditioned)
            RT_LSTM::run_block_conditioned_stereo (*currentLeft, *currentRight, left, right, numSamples, drive);
        else
            RT_LSTM::run_block_stereo (*currentLeft, *currentRight, left, right, numSamples);
    }
    else if (numModelChannels == 1)
    {
        if (modelIsConditioned)
            currentLeft->run_block_conditioned (buffer.getWritePointer (0), numSamples, drive);
        else
            currentLeft->run_block (buffer.getWritePointer (0), numSamples);
    }

    // The reducer inverted the signal on its way in; turning it back here keeps the wet path
    // in phase with the dry copy it is mixed with.
    const int numInvertedChannels = juce::jmin (numModelChannels, isStereo() ? 2 : 1);

    for (int channel = 0; channel < numInvertedChannels; ++channel)
        juce::FloatVectorOperations::negate (buffer.getWritePointer (channel), buffer.getReadPointer (channel),
                                             numSamples);
}

void GuipluginAudioProcessor::runSubsonic (juce::AudioBuffer<float>& buffer) noexcept
{
    // Only as many channels as preparation made filters for.
    juce::dsp::AudioBlock<float> block (buffer);
    auto subsonicBlock =
        block.getSubsetChannelBlock (0, (size_t) juce::jmin (buffer.getNumChannels(), getTotalNumOutputChannels()));
    subsonicFilter.process (juce::dsp::ProcessContextReplacing<float> (subsonicBlock));
}

void GuipluginAudioProcessor::applyMakeupAndWet (juce::AudioBuffer<float>& buffer) noexcept
{
    applyGains (buffer, makeupGain, &wetGain);
}

void GuipluginAudioProcessor::runToneFilters (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();

    if (isStereo() && buffer.getNumChannels() > 1)
        toneFilters.process (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
    else if (buffer.getNumChannels() > 0)
        toneFilters.process (buffer.getWritePointer (0), numSamples);
}

void GuipluginAudioProcessor::addDryCopy (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    // A steady dry gain is applied while adding, the same product added to the same sample.
    if (dryGain.isSmoothing())
    {
        juce::dsp::AudioBlock<float> dryBlock (dryBuffer.getArrayOfWritePointers(), (size_t) numChannels,
                                               (size_t) numSamples);
        dryGain.process (juce::dsp::ProcessContextReplacing<float> (dryBlock));

        for (int channel = 0; channel < numChannels; ++channel)
            buffer.addFrom (channel, 0, dryBuffer, channel, 0, numSamples);

        return;
    }

    for (int channel = 0; channel < numChannels; ++channel)
        juce::FloatVectorOperations::addWithMultiply (
            buffer.getWritePointer (channel), dryBuffer.getReadPointer (channel), dryGain.getGainLinear(), numSamples);
}

void GuipluginAudioProcessor::applyOutputTrim (juce::AudioBuffer<float>& buffer) noexcept
{
    applyGains (buffer, outputGain);
}

void GuipluginAudioProcessor::updateMeters (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();

    if (buffer.getNumChannels() == 0)
        return;

    const auto* left = buffer.getReadPointer (0);

    if (isStereo() && buffer.getNumChannels() > 1)
    {
        const auto* right = buffer.getReadPointer (1);

        for (int i = 0; i < numSamples; ++i)
        {
            outputLevelLeft.store (meterFollowerLeft->process (left[i]));
            outputLevelRight.store (meterFollowerRight->process (right[i]));
        }
    }
    else
    {
        // One channel feeds both meters: the left follower advances three times per sample and
        // each meter shows one of its later updates. Intended: the mono meters fall three times
        // as fast as the stereo ones, and the right one reads one update further into the fall.
        for (int i = 0; i < numSamples; ++i)
        {
            meterFollowerLeft->process (left[i]);
            outputLevelLeft.store (meterFollowerLeft->process (left[i]));
            outputLevelRight.store (meterFollowerLeft->process (left[i]));
        }
    }
}

void GuipluginAudioProcessor::recoverFromNonFiniteAudio (const juce::AudioBuffer<float>& buffer) noexcept
{
    // Every recursive stage carries a non-finite value through to the last sample of the block,
    // so the last samples and the few scalar states tell whether anything was poisoned.
    const int last = buffer.getNumSamples() - 1;
    float probe = meterFollowerLeft->getEnvelope() + meterFollowerRight->getEnvelope() + reducerLeft.heldSample
                  + reducerRight.heldSample;

    for (int channel = 0; channel < buffer.getNumChannels() && last >= 0; ++channel)
        probe += buffer.getSample (channel, last);

    if (std::isfinite (probe))
        return;

    resetModelsOfThisBlock();
    subsonicFilter.reset();
    toneFilters.reset();
    reducerLeft.reset();
    reducerRight.reset();
    meterFollowerLeft->reset();
    meterFollowerRight->reset();

    // The gains' targets come from finite parameter values, so ending every ramp at its target
    // leaves no gain carrying what the block went through.
    for (auto* gain : { &inputGain, &driveGain, &makeupGain, &wetGain, &dryGain, &outputGain })
        gain->reset();
}

void GuipluginAudioProcessor::resetModelsOfThisBlock() noexcept
{
    // Any model that is made current later must start from a finite state, so the pair that
    // ran goes back to zero as well as the pair now current.
    for (auto* model : { currentLeft, currentRight, ranLeft, ranRight })
        if (model != nullptr)
            model->reset_state();
}

float GuipluginAudioProcessor::makeupDecibels (bool overdriveOn, bool autoGainOn, float drive) noexcept
{
    const auto offset = makeupTableDb[overdriveOn ? 1 : 0];

    // With auto-gain off the make-up takes the drive back out (a drive of 0 counts as -100 dB).
    // Intended, though the switch reads the other way: sessions made with the product rely on it.
    if (autoGainOn)
        return offset;

    return offset - (drive > 0.0f ? juce::jmax (20.0f * std::log10 (drive), -100.0f) : -100.0f);
}

float GuipluginAudioProcessor::FiniteParameter::read() noexcept
{
    const auto value = raw->load();

    if (std::isfinite (value))
        lastFinite = value;

    return lastFinite;
}

//==============================================================================
bool GuipluginAudioProcessor::hasSettled() const noexcept
{
    if (! isPrepared || switchCountdown > 0)
        return false;

    for (const auto* gain : { &inputGain, &driveGain, &makeupGain, &wetGain, &dryGain, &outputGain })
        if (gain->isSmoothing())
            return false;

    return true;
}

void GuipluginAudioProcessor::resetToConstructionState()
{
    isPrepared = false;

    for (auto* gain : { &inputGain, &driveGain, &makeupGain, &wetGain, &dryGain, &outputGain })
        *gain = juce::dsp::Gain<float>();

    reducerLeft = SampleReducer();
    reducerRight = SampleReducer();

    // The filters' coefficients are designed again by every preparation; their state is not.
    toneFilters.reset();
    subsonicFilter.reset();

    for (auto* bank : { &modelsLeft, &modelsRight })
    {
        for (auto& model : *bank)
        {
            model.reset_state();
            model.cond_last = 0.0f;
            model.cond_step = 0.0f;
            model.cond_ramping = false;
            model.conditionedInput[0] = model.conditionedInput[1] = 0.0f;
        }
    }

    currentLeft = currentRight = pendingLeft = pendingRight = ranLeft = ranRight = nullptr;
    modelIsConditioned = false;
    modelsReady = false;
    switchCountdown = 0;
    reselectPending = true;
    lastOverdriveOn = false;
    selectionRate = 44100.0f;

    meterFollowerLeft.reset();
    meterFollowerRight.reset();
    outputLevelLeft.store (0.0f);
    outputLevelRight.store (0.0f);

    for (auto* parameter : getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());

    // Reading the defaults makes them the last finite values again, as construction does.
    for (auto& value : parameterValues)
        value.read();
}

int GuipluginAudioProcessor::slotOf (const RT_LSTM* model) const noexcept
{
    for (int slot = 0; slot < numModelSlots; ++slot)
        if (model == &modelsLeft[(size_t) slot] || model == &modelsRight[(size_t) slot])
            return slot;

    return -1;
}

GuipluginAudioProcessor::ModelBankStatus GuipluginAudioProcessor::getModelBankStatus() const noexcept
{
    ModelBankStatus status;
    status.currentSlot = slotOf (currentLeft);
    status.pendingSlot = slotOf (pendingLeft);
    status.switchCountdown = switchCountdown;
    status.modelsReady = modelsReady;
    status.reselectPending = reselectPending;
    return status;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GuipluginAudioProcessor();
}
