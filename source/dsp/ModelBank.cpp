#include "dsp/ModelBank.h"

#include <BinaryData.h>

namespace
{
struct ModelResource
{
    const char* data;
    int size;
};

// In slot order: the plain and the "ovd" model of each trained rate, rising (ModelSelection).
const ModelResource modelResources[] = {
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

static_assert (std::size (modelResources) == (size_t) ModelBank::numSlots, "one model text per slot");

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
} // namespace

ModelBank::ModelBank()
{
    const auto& weights = embeddedWeights();

    for (size_t slot = 0; slot < (size_t) numSlots; ++slot)
    {
        modelsLeft[slot].setWeights (weights[slot]);
        modelsRight[slot].setWeights (weights[slot]);
    }
}

juce::MemoryBlock ModelBank::modelText (int slot)
{
    const auto& resource = modelResources[(size_t) slot];
    return juce::MemoryBlock (resource.data, (size_t) resource.size);
}

const std::array<std::shared_ptr<const LstmWeights>, ModelBank::numSlots>& ModelBank::embeddedWeights()
{
    // Parsing the texts is nearly all of a processor's construction, and every processor in the
    // process runs the same ten models: they are parsed once, by the first caller (the
    // initialisation of a local static is thread-safe), and every model runs the shared copy.
    static const auto weights = []
    {
        std::array<std::shared_ptr<const LstmWeights>, numSlots> all;

        for (size_t slot = 0; slot < all.size(); ++slot)
            all[slot] =
                loadLstmWeights (juce::MemoryBlock (modelResources[slot].data, (size_t) modelResources[slot].size));

        return all;
    }();

    return weights;
}

void ModelBank::prepare (const juce::dsp::ProcessSpec& spec, bool overdriveOn) noexcept
{
    stereo = spec.numChannels >= 2;
    selectionRate = (float) spec.sampleRate;

    currentSlot = pendingSlot = ModelSelection::slotAtPreparation (spec.sampleRate, overdriveOn);
    modelIsConditioned = left (currentSlot).input_size() >= 2;
    modelsReady = true;

    left (currentSlot).reset_state();
    right (currentSlot).reset_state();

    switchCountdown = ModelSelection::preparationCountdown;
}

void ModelBank::reset() noexcept
{
    for (auto* bank : { &modelsLeft, &modelsRight })
        for (auto& model : *bank)
            model.reset();

    currentSlot = pendingSlot = ranSlot = -1;
    stereo = true;
    modelIsConditioned = false;
    modelsReady = false;
    switchCountdown = 0;
    reselectPending = true;
    lastOverdriveOn = false;
    selectionRate = 44100.0f;
}

void ModelBank::setTargets (const BlockSettings& settings) noexcept
{
    if (settings.overdriveOn != lastOverdriveOn)
    {
        reselectPending = true;
        lastOverdriveOn = settings.overdriveOn;
    }

    if (! reselectPending)
        return;

    pendingSlot = ModelSelection::slotAtBlock (selectionRate, settings.overdriveOn);
    switchCountdown = ModelSelection::switchEnvelopeBlocks;
    modelsReady = true;
    reselectPending = false;
}

void ModelBank::process (juce::AudioBuffer<float>& buffer, const BlockSettings& settings) noexcept
{
    if (! modelsReady)
        return;

    ranSlot = currentSlot;
    auto& leftModel = left (currentSlot);
    auto& rightModel = right (currentSlot);

    const int numSamples = buffer.getNumSamples();
    const int numModelChannels = juce::jmin (2, buffer.getNumChannels());

    if (numModelChannels == 2)
    {
        // Both sides always come from the same slot, so one pass over one copy of the weights
        // steps both channels.
        auto* leftChannel = buffer.getWritePointer (0);
        auto* rightChannel = buffer.getWritePointer (1);

        if (modelIsConditioned)
            RT_LSTM::run_block_conditioned_stereo (leftModel, rightModel, leftChannel, rightChannel, numSamples,
                                                   settings.drive);
        else
            RT_LSTM::run_block_stereo (leftModel, rightModel, leftChannel, rightChannel, numSamples);
    }
    else if (numModelChannels == 1)
    {
        if (modelIsConditioned)
            leftModel.run_block_conditioned (buffer.getWritePointer (0), numSamples, settings.drive);
        else
            leftModel.run_block (buffer.getWritePointer (0), numSamples);
    }

    // The reducer inverted the signal on its way in; turning it back here keeps the wet path
    // in phase with the dry copy it is mixed with.
    const int numInvertedChannels = juce::jmin (numModelChannels, stereo ? 2 : 1);

    for (int channel = 0; channel < numInvertedChannels; ++channel)
        juce::FloatVectorOperations::negate (buffer.getWritePointer (channel), buffer.getReadPointer (channel),
                                             numSamples);
}

bool ModelBank::applySwitchEnvelopeStep (juce::AudioBuffer<float>& buffer) noexcept
{
    if (switchCountdown <= 0)
        return false;

    const int step = switchCountdown--;
    const bool swapped = step == ModelSelection::swapCountdown;

    // The new pair goes in while the output is silent; it runs from the next block on.
    if (swapped)
    {
        currentSlot = pendingSlot;
        modelIsConditioned = left (currentSlot).input_size() >= 2;
    }

    if (! buffer.hasBeenCleared())
    {
        const auto gains = ModelSelection::envelopeStep (step);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            applyRamp (buffer.getWritePointer (channel), buffer.getNumSamples(), gains.from, gains.to);
    }

    return swapped;
}

void ModelBank::resetStateOfThisBlock() noexcept
{
    for (const auto slot : { currentSlot, ranSlot })
        if (slot >= 0)
        {
            left (slot).reset_state();
            right (slot).reset_state();
        }
}

ModelBank::Status ModelBank::getStatus() const noexcept
{
    Status status;
    status.currentSlot = currentSlot;
    status.pendingSlot = pendingSlot;
    status.switchCountdown = switchCountdown;
    status.modelsReady = modelsReady;
    status.reselectPending = reselectPending;
    return status;
}
