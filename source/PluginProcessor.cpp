/*
 * Runs the plug-in's signal chain and holds what it needs: parameters, saved state, presets and a
 * bank of LSTM models. Construction loads the models and builds the parameter tree; prepareToPlay
 * then sets up filters, gains and buffers, and until it has run processBlock leaves the audio as
 * it came. A block is split into a dry copy and a wet signal that goes through gains, reducers,
 * the current model pair and filters before both are summed, trimmed and metered. Toggling
 * overdrive swaps the model pair behind a fade counted in blocks, and a non-finite result resets
 * the state the next block starts from.
 */
#include "PluginProcessor.h"

#include <BinaryData.h>

#include <cmath>
#include <limits>

#include "FilterDesigns.h"
#include "Lv2ValueReport.h"
#include "ModelSelection.h"
#include "PluginEditor.h"
#include "ProcessorPresetManager.h"
#include "StateStreamValidator.h"

namespace
{
std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const char* id, const char* name,
                                                               juce::NormalisableRange<float> range,
                                                               float defaultValue)
{
    // The 0 is the parameter's version hint, and the trailing id fills the label argument, so a
    // host that shows units may print the id there.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, name, range,
                                                        defaultValue, id);
}

std::unique_ptr<juce::AudioParameterBool> makeBoolParameter (const char* id, const char* name,
                                                             bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 0 }, name,
                                                       defaultValue, id);
}

// A new target only restarts a gain's ramp when it really differs from the present one.
bool approximatelyEqualTarget (float a, float b) noexcept
{
    // The absolute test settles values at or near zero, where the relative tolerance shrinks to
    // nothing; the relative one allows about one rounding step, roughly 1.2e-7 for gains near 1.
    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
           || difference <= std::numeric_limits<float>::epsilon() * juce::jmax (std::abs (a), std::abs (b));
}

void setGainLinear (juce::dsp::Gain<float>& gain, float target) noexcept
{
    // getGainLinear returns the target, not the momentary value, so a ramp already heading for
    // this gain runs on undisturbed when processBlock asks for the same one block after block.
    if (! approximatelyEqualTarget (target, gain.getGainLinear()))
        gain.setGainLinear (target);
}

void setGainDecibels (juce::dsp::Gain<float>& gain, float decibels) noexcept
{
    setGainLinear (gain, juce::Decibels::decibelsToGain (decibels));
}

void prepareGain (juce::dsp::Gain<float>& gain, const juce::dsp::ProcessSpec& spec, double rampSeconds)
{
    // The sample rate has to be known before the duration can be turned into a number of ramp
    // steps, hence prepare first.
    gain.prepare (spec);
    gain.setRampDurationSeconds (rampSeconds);
}

// Multiplies a channel by a ramp from `from` to `to` over its length, accumulated in single
// precision: the first sample gets `from`, the ramp arrives one step short of `to`.
void applyRamp (float* samples, int numSamples, float from, float to) noexcept
{
    // From 1 to 0 over 4 samples the increment is -0.25 and the samples get 1, 0.75, 0.5 and 0.25.
    // With no samples the loop does not run and the quotient goes unused.
    const auto increment = (to - from) / (float) numSamples;
    auto gain = from;

    for (int i = 0; i < numSamples; ++i)
    {
        samples[i] *= gain;
        gain += increment;
    }
}

// Points at JSON text compiled into the binary; the entry owns nothing, and size counts bytes.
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

// The 44100 Hz designs and the all-zero subsonic coefficients only give the filters something to
// hold; prepareToPlay puts designs for the real rate in their place before any audio runs.
GuipluginAudioProcessor::GuipluginAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , highPassLeft (juce::dsp::IIR::Coefficients<float>::makeFirstOrderHighPass (44100.0, 20.0f))
    , highPassRight (juce::dsp::IIR::Coefficients<float>::makeFirstOrderHighPass (44100.0, 20.0f))
    , lowPassLeft (juce::dsp::IIR::Coefficients<float>::makeFirstOrderLowPass (44100.0, 15000.0f))
    , lowPassRight (juce::dsp::IIR::Coefficients<float>::makeFirstOrderLowPass (44100.0, 15000.0f))
    , subsonicFilter (new juce::dsp::IIR::Coefficients<float> (0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f))
{
    // All slots are loaded here, so that preparation and the audio thread have nothing to do but
    // pick pointers into the bank.
    loadModels();

    apvts = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr,
                                                                  juce::Identifier (StateIds::stateType),
                                                                  generateLayout());

    // Looks a parameter up once and seeds its fallback with the value it has now, the default.
    // Each id passed in must also be added in generateLayout, because the tree returns null for an
    // id it does not know. The pointers stay good as long as apvts lives.
    const auto finiteParameter = [this] (const char* id)
    {
        auto* value = apvts->getRawParameterValue (id);
        jassert (value != nullptr);
        return FiniteParameter { value, value->load() };
    };

    parameters.drive = finiteParameter (ParameterIds::driveKnob);
    parameters.distrukt = finiteParameter (ParameterIds::distruktSlider);
    parameters.inputTrim = finiteParameter (ParameterIds::intrimKnob);
    parameters.outputTrim = finiteParameter (ParameterIds::outtrimKnob);
    parameters.dryMix = finiteParameter (ParameterIds::drymixKnob);
    parameters.lowPass = finiteParameter (ParameterIds::lpKnob);
    parameters.highPass = finiteParameter (ParameterIds::hpKnob);
    parameters.overDrive = finiteParameter (ParameterIds::overDriveButton);
    parameters.autoGain = finiteParameter (ParameterIds::AGButton);

    const auto presetFolder = ProcessorPresetManager::defaultPresetDirectory();
    // Must come before the manager is built: the copy does nothing once the preset folder exists,
    // and the manager's constructor creates that folder. The manager in turn needs apvts ready,
    // since it may save a default preset through getStateInformation straight away.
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

// The order of the add calls is the order in which hosts index the parameters, so a new one placed
// in the middle shifts those after it.
juce::AudioProcessorValueTreeState::ParameterLayout GuipluginAudioProcessor::generateLayout()
{
    using Range = juce::NormalisableRange<float>;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The skew of 0.3 gives low drive values more knob travel: the middle of the knob is 0.1 + 3.9
    // * 0.5^(1 / 0.3), about 0.49, rather than 2.05.
    layout.add (makeFloatParameter (ParameterIds::driveKnob, "Drive", Range (0.1f, 4.0f, 0.0001f, 0.3f), 1.0f));
    layout.add (makeFloatParameter (ParameterIds::distruktSlider, "distrukt", Range (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    layout.add (makeFloatParameter (ParameterIds::intrimKnob, "Input Adj", Range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f));
    layout.add (makeFloatParameter (ParameterIds::outtrimKnob, "Output Adj", Range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f));
    // Works as a wet percentage despite its name: processBlock divides it by 100 for the wet gain
    // and gives the dry copy the rest, so the default of 100 is fully wet.
    layout.add (makeFloatParameter (ParameterIds::drymixKnob, "Dry Mix", Range (0.0f, 100.0f, 0.001f, 1.0f), 100.0f));
    layout.add (makeFloatParameter (ParameterIds::lpKnob, "Low Pass", Range (100.0f, 20000.0f, 0.1f, 1.0f), 20000.0f));
    layout.add (makeFloatParameter (ParameterIds::hpKnob, "High Pass", Range (20.0f, 3000.0f, 0.1f, 1.0f), 20.0f));
    layout.add (makeBoolParameter (ParameterIds::overDriveButton, "OverDrive", true));
    layout.add (makeBoolParameter (ParameterIds::AGButton, "AutoGain", false));

    return layout;
}

const juce::String GuipluginAudioProcessor::getName() const
{
    return "KT9W";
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

juce::AudioProcessorEditor* GuipluginAudioProcessor::createEditor()
{
    // The caller takes ownership of the editor.
    return new GuipluginAudioProcessorEditor (*this);
}

bool GuipluginAudioProcessor::hasEditor() const
{
    return true;
}

int GuipluginAudioProcessor::getNumPrograms()
{
    // One rather than zero, because some hosts cope badly with a plug-in that reports no programs.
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

// Accepts mono to mono and stereo to stereo. A disabled output bus has an empty channel set and
// fails the first test, and the match of input and output lets processBlock work in place on one
// buffer.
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
    // copyState first brings the tree up to date with the parameter values. The binary form
    // written here is also what presets are made from, and the stream trims destData to the
    // written length when it goes out of scope.
    apvts->copyState().writeToStream (stream);
}

// Replaces the whole state from saved bytes. Empty input, or bytes that yield no valid tree, leave
// the present state as it is.
void GuipluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A negative size has to stop here, as the cast to size_t below would turn it into a huge
    // length.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    auto tree = readStateStream (data, (size_t) sizeInBytes).tree;

    if (! tree.isValid())
        return;

    // Done before missing parameters are filled in, so that a child no longer in the tree at that
    // point is put back with the parameter's present value.
    removeUnusableStateData (tree);

    // The framework resets a parameter that has no child in the new tree to its default; a state
    // that does not mention a parameter (an older or partial one) must leave it as it is.
    for (auto* parameter : getParameters())
    {
        // Holds because generateLayout adds nothing but float and bool parameters, both of which
        // are ranged; a parameter of another kind would make this cast invalid.
        const auto* ranged = static_cast<juce::RangedAudioParameter*> (parameter);
        const auto& id = ranged->getParameterID();

        // A state that mentions the drive alone gains eight children here, holding the present
        // values of the other parameters, so replaceState writes back what they already had.
        if (! tree.getChildWithProperty ("id", id).isValid())
            tree.appendChild (juce::ValueTree ("PARAM")
                                  .setProperty ("id", id, nullptr)
                                  .setProperty ("value", apvts->getRawParameterValue (id)->load(), nullptr),
                              nullptr);
    }

    // Report after the swap, not before, so that the values read from the processor belong to the
    // new state.
    apvts->replaceState (tree);
    reportParameterValuesToLv2Host (*this);
}

//==============================================================================
void GuipluginAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto numChannels = getTotalNumOutputChannels();
    // A host may announce a block size of 0; the spec still asks for room for one sample.
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (1, samplesPerBlock),
                                        (juce::uint32) numChannels };

    *subsonicFilter.state = *FilterDesigns::makeSubsonic (sampleRate);
    // The design was written into the existing state object, which the per-channel filters share,
    // and it is in place before prepare sets those filters up.
    subsonicFilter.prepare (spec);

    reducerLeft.prepare (sampleRate);
    reducerRight.prepare (sampleRate);

    // Also zeroes switchCountdown, so the start-up value assigned near the end of this method has
    // to come later.
    selectModelsForPreparation (sampleRate);

    for (auto* filter : { &highPassLeft, &highPassRight, &lowPassLeft, &lowPassRight })
        filter->reset();

    // Created at the first preparation and kept through later ones. processBlock uses both without
    // a null check, relying on isPrepared to keep it out until they exist.
    if (meterFollowerLeft == nullptr)
    {
        meterFollowerLeft = std::make_unique<PeakFollower>();
        meterFollowerRight = std::make_unique<PeakFollower>();
    }

    meterFollowerLeft->prepare ((float) sampleRate);
    meterFollowerRight->prepare ((float) sampleRate);

    prepareGain (inputGain, spec, 0.5);
    prepareGain (driveGain, spec, 0.5);
    prepareGain (outputGain, spec, 0.5);
    prepareGain (dryGain, spec, 0.5);
    // The make-up gain glides over a full second, twice as long as the others.
    prepareGain (makeupGain, spec, 1.0);

    // Objects of their own, so the audio thread can later rewrite each one in place.
    highPassLeft.coefficients = new juce::dsp::IIR::Coefficients<float> (
        juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderHighPass (sampleRate, FilterDesigns::clampCorner (20.0f, sampleRate)));
    highPassRight.coefficients = new juce::dsp::IIR::Coefficients<float> (*highPassLeft.coefficients);
    lowPassLeft.coefficients = new juce::dsp::IIR::Coefficients<float> (
        juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderLowPass (sampleRate, FilterDesigns::clampCorner (20000.0f, sampleRate)));
    lowPassRight.coefficients = new juce::dsp::IIR::Coefficients<float> (*lowPassLeft.coefficients);

    // Allocates now what processBlock fills, so blocks up to the announced size need no new memory
    // on the audio thread.
    if (dryBuffer.getNumChannels() != numChannels || dryBuffer.getNumSamples() != samplesPerBlock)
        dryBuffer.setSize (numChannels, samplesPerBlock);

    // The first three blocks run through steps 3, 2 and 1 of the switch envelope. Those lie below
    // step 8, so they shape the start of the sound without swapping models.
    switchCountdown = 3;
    isPrepared = true;
    reportParameterValuesToLv2Host (*this);
}

void GuipluginAudioProcessor::releaseResources()
{
    // Closes the gate in processBlock and frees nothing; the next prepareToPlay sets everything up
    // again and reopens it.
    isPrepared = false;
}

// Picks the pair for a fresh start with no fade: current and pending point at the same slot, and
// the rate is kept for reselections made later on the audio thread.
void GuipluginAudioProcessor::selectModelsForPreparation (double sampleRate)
{
    selectionRate = (float) sampleRate;

    const bool overdriveOn = ModelSelection::isOn (parameters.overDrive.read());
    const auto slot = (size_t) ModelSelection::slotAtPreparation (sampleRate, overdriveOn);

    currentLeft = pendingLeft = &modelsLeft[slot];
    currentRight = pendingRight = &modelsRight[slot];
    // Two or more inputs select the conditioned run in runModels, which is also handed the drive
    // value. Asking the left model is enough because both sides of a slot are copies.
    modelIsConditioned = currentLeft->input_size >= 2;
    switchCountdown = 0;
    modelsReady = true;

    // The pair may have played before; without this its old internal state would colour the first
    // samples after a restart.
    currentLeft->reset_state();
    currentRight->reset_state();
}

// Turns a change of the overdrive switch into a pending pair and a new fade. Only the pending
// pointers move, so the old pair keeps sounding until applySwitchEnvelopeStep exchanges them at
// step 8.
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
    // Toggling again in the middle of a fade starts over at 12 with the newer choice, and
    // whichever pair is current by then stays until step 8 comes round again.
    switchCountdown = 12;
    modelsReady = true;
    reselectPending = false;
}

// Shapes the wet signal around a model swap, one step per block: 12 to 9 ramp, 8 to 5 are silent,
// 4 to 1 ramp again. The length thus follows the block size: 12 blocks of 512 samples at 48 kHz
// take 128 ms.
void GuipluginAudioProcessor::applySwitchEnvelopeStep (juce::AudioBuffer<float>& buffer) noexcept
{
    if (switchCountdown <= 0)
        return;

    // Counts down before the cleared-buffer exit below, so a block without signal still moves the
    // fade on and cannot hold up the swap.
    const int step = switchCountdown--;

    // The new pair goes in while the output is silent; it runs from the next block on.
    if (step == 8)
    {
        currentLeft = pendingLeft;
        currentRight = pendingRight;
        // The filter still remembers output of the old pair; dropping that inside the silent
        // stretch keeps it from leaking into the new sound. Steps 7, 6 and 5 then let the new
        // models run unheard for three blocks.
        subsonicFilter.reset();
        modelIsConditioned = currentLeft->input_size >= 2;
    }

    if (buffer.hasBeenCleared())
        return;

    const int numSamples = buffer.getNumSamples();

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        const auto gains = ModelSelection::envelopeStep (step);

        // Multiplying by zero, unlike clearing, turns an infinity into NaN and leaves a NaN as it
        // is, so a broken value can still reach the check at the end of processBlock.
        if (step >= 5 && step <= 8)
            juce::FloatVectorOperations::multiply (samples, 0.0f, numSamples);
        else
            applyRamp (samples, numSamples, gains.from, gains.to);
    }
}

// Runs the current pair in place on at most two channels. The drive passed on is the parameter
// itself, not the halved value the drive gain uses when overdrive is off. The current pointers
// must be set, which modelsReady tells the caller.
void GuipluginAudioProcessor::runModels (juce::AudioBuffer<float>& buffer, float drive) noexcept
{
    // Noted because step 8 may change the current pair later in this same block, while recovery
    // must still find the models that really ran.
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
    const int numInvertedChannels = juce::jmin (numModelChannels, getTotalNumOutputChannels() >= 2 ? 2 : 1);

    // The count works out the same as numReducedChannels in processBlock, so the channels turned
    // back are those that went through a reducer.
    for (int channel = 0; channel < numInvertedChannels; ++channel)
        juce::FloatVectorOperations::negate (buffer.getWritePointer (channel), buffer.getReadPointer (channel),
                                             numSamples);
}

// Called after the output trim, so the meters show the level that leaves the plug-in. The last
// sample's values are what stays in the atomics between blocks.
void GuipluginAudioProcessor::updateMeters (const juce::AudioBuffer<float>& buffer, bool stereo) noexcept
{
    const int numSamples = buffer.getNumSamples();

    if (buffer.getNumChannels() == 0)
        return;

    const auto* left = buffer.getReadPointer (0);

    if (stereo && buffer.getNumChannels() > 1)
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
        // each meter shows one of its later updates.
        for (int i = 0; i < numSamples; ++i)
        {
            // A rise is reached at the first update, since the attack coefficient is 1, but a fall
            // is applied three times per sample: the 100 ms time constant becomes about 33 ms on a
            // single channel.
            meterFollowerLeft->process (left[i]);
            outputLevelLeft.store (meterFollowerLeft->process (left[i]));
            outputLevelRight.store (meterFollowerLeft->process (left[i]));
        }
    }
}

// Adds the followers' levels, the held samples and each channel's last sample into one probe and
// resets the recursive state if the sum is not finite. One NaN or infinity is enough, as even
// opposite infinities add up to NaN. The buffer is left alone; the next block is what starts
// afresh.
void GuipluginAudioProcessor::recoverFromNonFiniteAudio (const juce::AudioBuffer<float>& buffer) noexcept
{
    // Every recursive stage carries a non-finite value through to the last sample of the block,
    // so the last samples and the few scalar states tell whether anything was poisoned.
    const int last = buffer.getNumSamples() - 1;
    float probe = meterFollowerLeft->getEnvelope() + meterFollowerRight->getEnvelope() + reducerLeft.heldSample
                  + reducerRight.heldSample;

    // In an empty block last is -1, so no sample is read and the stored states alone decide.
    for (int channel = 0; channel < buffer.getNumChannels() && last >= 0; ++channel)
        probe += buffer.getSample (channel, last);

    if (std::isfinite (probe))
        return;

    resetModelsOfThisBlock();
    subsonicFilter.reset();

    for (auto* filter : { &highPassLeft, &highPassRight, &lowPassLeft, &lowPassRight })
        filter->reset();

    reducerLeft.heldSample = 0.0f;
    reducerRight.heldSample = 0.0f;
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

void GuipluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (! isPrepared)
        return;

    // Recursive filters decaying towards zero would otherwise linger in denormal numbers, which
    // many processors handle very slowly. The setting lasts until this method returns.
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const int totalOutputs = getTotalNumOutputChannels();

    // An output without a matching input may arrive holding leftovers from the host, which would
    // end up in both the wet and the dry path.
    for (auto channel = getTotalNumInputChannels(); channel < juce::jmin (totalOutputs, numChannels); ++channel)
        buffer.clear (channel, 0, numSamples);

    // Parameters are read once per block, so all stages below work from the same values even if
    // the host changes one meanwhile.
    const bool overdriveOn = ModelSelection::isOn (parameters.overDrive.read());
    const bool autoGainOn = parameters.autoGain.read() != 0.0f;
    const float outputTrimDb = parameters.outputTrim.read();
    const float inputTrimDb = parameters.inputTrim.read();
    const float mix = parameters.dryMix.read() / 100.0f;
    const float drive = parameters.drive.read();
    const float lowPassHz = parameters.lowPass.read();
    // The knob's range of 20 to 3000 becomes a corner of 10 to 2990 Hz, so the lowest setting
    // stays out of the way of most bass.
    const float highPassHz = parameters.highPass.read() - 10.0f;
    const float distrukt = parameters.distrukt.read();

    const double sampleRate = getSampleRate();
    const bool stereo = totalOutputs >= 2;

    const auto reducedRate = SampleReducer::targetRateFor (distrukt, reducerFloorRate, sampleRate);
    reducerLeft.setTargetRate (reducedRate);
    reducerRight.setTargetRate (reducedRate);

    // Grows only when a block is larger than any before (the host's promise was broken).
    dryBuffer.setSize (numChannels, numSamples, false, false, true);

    // Copied before trim, drive and models touch the buffer; at a mix of 0 the input trim and
    // drive are therefore not heard at all.
    for (int channel = 0; channel < numChannels; ++channel)
        dryBuffer.copyFrom (channel, 0, buffer, channel, 0, numSamples);

    // With overdrive off the models are fed half the level, 6 dB less: a drive of 1 gives a gain
    // of 0.5.
    setGainLinear (driveGain, overdriveOn ? drive : 0.5f * drive);
    setGainDecibels (inputGain, inputTrimDb);

    FilterDesigns::setFirstOrderHighPass (*highPassLeft.coefficients, sampleRate, highPassHz);
    FilterDesigns::setFirstOrderHighPass (*highPassRight.coefficients, sampleRate, highPassHz);
    FilterDesigns::setFirstOrderLowPass (*lowPassLeft.coefficients, sampleRate, lowPassHz);
    FilterDesigns::setFirstOrderLowPass (*lowPassRight.coefficients, sampleRate, lowPassHz);

    // Runs ahead of the models and the switch envelope, so the first fade step already falls on
    // the block that sees the toggle.
    checkModelReselection (overdriveOn);

    // The two gains add up to 1: a mix of 25 % gives 0.75 dry and 0.25 wet.
    setGainLinear (dryGain, 1.0f - mix);
    setGainLinear (wetGain, mix);
    setGainDecibels (outputGain, outputTrimDb);

    juce::dsp::AudioBlock<float> block (buffer);
    const juce::dsp::ProcessContextReplacing<float> context (block);
    inputGain.process (context);
    driveGain.process (context);

    const auto step = stereo ? SampleReducer::stereoStep : SampleReducer::monoStep;
    const int numReducedChannels = juce::jmin (stereo ? 2 : 1, numChannels);

    for (int channel = 0; channel < numReducedChannels; ++channel)
    {
        auto& reducer = channel == 0 ? reducerLeft : reducerRight;
        auto* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = reducer.process (samples[i], step);
    }

    if (modelsReady)
        runModels (buffer, drive);

    // Only as many channels as preparation made filters for.
    auto subsonicBlock = block.getSubsetChannelBlock (0, (size_t) juce::jmin (numChannels, totalOutputs));
    subsonicFilter.process (juce::dsp::ProcessContextReplacing<float> (subsonicBlock));

    // Placed after the models and the subsonic filter so that it mutes the output of both. The dry
    // copy does not pass through it and keeps sounding during a switch.
    applySwitchEnvelopeStep (buffer);

    setGainDecibels (makeupGain, makeupDecibels (overdriveOn, autoGainOn, drive));
    makeupGain.process (context);
    wetGain.process (context);

    // Low-pass and high-pass shape the wet signal alone, because the dry copy is added further
    // down. A mono layout uses just the left pair of filters.
    for (int channel = 0; channel < numReducedChannels; ++channel)
    {
        auto& lowPass = channel == 0 ? lowPassLeft : lowPassRight;
        auto& highPass = channel == 0 ? highPassLeft : highPassRight;
        auto* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = highPass.processSample (lowPass.processSample (samples[i]));
    }

    juce::dsp::AudioBlock<float> dryBlock (dryBuffer.getArrayOfWritePointers(), (size_t) numChannels,
                                           (size_t) numSamples);
    dryGain.process (juce::dsp::ProcessContextReplacing<float> (dryBlock));

    for (int channel = 0; channel < numChannels; ++channel)
        buffer.addFrom (channel, 0, dryBuffer, channel, 0, numSamples);

    // Applied to the finished sum, so unlike the input trim it moves dry and wet together.
    outputGain.process (context);

    updateMeters (buffer, stereo);
    recoverFromNonFiniteAudio (buffer);
}

float GuipluginAudioProcessor::makeupDecibels (bool overdriveOn, bool autoGainOn, float drive) noexcept
{
    const auto offset = makeupTableDb[overdriveOn ? 1 : 0];

    // With auto-gain off the make-up takes the drive back out (a drive of 0 counts as -100 dB).
    if (autoGainOn)
        return offset;

    // A drive of 2 gives the offset minus 6.02 dB, which cancels the gain of 2 applied before the
    // models when overdrive is on; a drive of 0.1 gives the offset plus 20 dB.
    return offset - (drive > 0.0f ? juce::jmax (20.0f * std::log10 (drive), -100.0f) : -100.0f);
}

// Loads the shared value once and tests that copy, since another thread may store a new one at any
// moment. A NaN or infinity is passed over in favour of the last finite value, at first the one
// taken in the constructor, so filters and gains are not handed a broken number.
float GuipluginAudioProcessor::FiniteParameter::read() noexcept
{
    const auto value = raw->load();

    if (std::isfinite (value))
        lastFinite = value;

    return lastFinite;
}

//==============================================================================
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
    // The left pointers speak for both sides, as a pair shares one slot. After a toggle the two
    // slots can differ until step 8 makes the pending pair current.
    status.currentSlot = slotOf (currentLeft);
    status.pendingSlot = slotOf (pendingLeft);
    status.switchCountdown = switchCountdown;
    status.modelsReady = modelsReady;
    status.reselectPending = reselectPending;
    return status;
}

// The entry point JUCE's plug-in wrappers call for a new instance, which the wrapper then owns.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GuipluginAudioProcessor();
}
