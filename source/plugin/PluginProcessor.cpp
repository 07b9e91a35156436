/*
 * Builds the parameters from the table, runs each block through the signal chain with settings
 * read from them, and saves and restores the state tree. The layout, the cached raw pointers and
 * the last finite values share the table's row order, so one index means the same parameter in all
 * three. While the processor is not prepared, blocks are returned untouched. A host's NaN is held
 * off in two places: the cached values on the way to the chain, and the listener's copy on the way
 * to the state.
 */
#include "plugin/PluginProcessor.h"

#include <cmath>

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

    // The skew bends the knob's travel: Drive runs from 0.1 to 4 with skew 0.3, so its middle
    // position gives about 0.49 instead of 2.05. The last argument is the label, for which the ID
    // is used.
    return std::make_unique<juce::AudioParameterFloat> (
        id, row.name, juce::NormalisableRange<float> (row.minimum, row.maximum, row.interval, row.skew),
        row.defaultValue, row.id);
}
} // namespace

GuipluginAudioProcessor::GuipluginAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // Constructing the tree state adds the parameters to the processor, so the pointer lookup and
    // the listener below must come after it.
    apvts = std::make_unique<juce::AudioProcessorValueTreeState> (
        *this, nullptr, juce::Identifier (StateIds::stateType), generateLayout());

    for (size_t index = 0; index < ParameterTable::rows.size(); ++index)
    {
        auto* value = apvts->getRawParameterValue (ParameterTable::rows[index].id);
        jassert (value != nullptr);
        // A new parameter holds its default, which becomes the value to fall back on until the
        // first finite read.
        parameterValues[index] = FiniteParameter { value, value->load() };
    }

    lastFiniteValues = std::make_unique<LastFiniteValues> (*this);

    const auto presetFolder = ProcessorPresetManager::defaultPresetDirectory();
    ProcessorPresetManager::copyLegacyPresets (ProcessorPresetManager::legacyPresetDirectory(), presetFolder);
    presetManager = std::make_unique<ProcessorPresetManager> (*this, *apvts, presetFolder,
                                                              ProcessorPresetManager::presetFileExtension,
                                                              ProcessorPresetManager::embeddedFactoryPresets());
}

// Defined here because the header only forward-declares ProcessorPresetManager, and its unique_ptr
// needs the full type to delete it.
GuipluginAudioProcessor::~GuipluginAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout GuipluginAudioProcessor::generateLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The order of adding sets the host's parameter indices, so it has to stay the table's order.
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
    // JUCE expects at least one program, even from a plug-in that has none to switch between.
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

    // A disabled output is turned down here too, as the empty set is neither mono nor stereo.
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

void GuipluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
    juce::MemoryOutputStream stream (destData, false);
    // A deep copy, so the repair on the next line changes what is saved and leaves the live tree
    // alone.
    auto state = apvts->copyState();
    lastFiniteValues->replaceNonFiniteValues (state);
    state.writeToStream (stream);
}

void GuipluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    auto tree = readStateStream (data, (size_t) sizeInBytes).tree;

    // Data that yields no tree leaves the current state as it was.
    if (! tree.isValid())
        return;

    // Runs before the loop below, so a parameter whose child is removed here is filled in again
    // with its last finite value.
    removeUnusableStateData (tree);

    // The framework resets a parameter that has no child in the new tree to its default; a state
    // that does not mention a parameter (an older or partial one) must leave it as it is.
    for (auto* parameter : getParameters())
    {
        // The cast holds because every parameter comes from makeParameter, which returns ranged
        // ones only.
        const auto* ranged = static_cast<juce::RangedAudioParameter*> (parameter);
        const auto& id = ranged->getParameterID();

        // A state holding only driveKnob gains eight children here, one for each other row of the
        // table.
        if (! tree.getChildWithProperty ("id", id).isValid())
            tree.appendChild (juce::ValueTree ("PARAM")
                                  .setProperty ("id", id, nullptr)
                                  .setProperty ("value", lastFiniteValues->valueOf (id), nullptr),
                              nullptr);
    }

    apvts->replaceState (tree);
    // Comes after the replacement so that the values announced are the restored ones.
    reportParameterValuesToLv2Host (*this, *lastFiniteValues);
}

//==============================================================================
void GuipluginAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A host's block size of zero or less is raised to 1.
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (1, samplesPerBlock),
                                        (juce::uint32) getTotalNumOutputChannels() };

    chain.prepare (spec, ModelSelection::isOn (parameterValues[ParameterTable::overDrive].read()));
    isPrepared = true;
    reportParameterValuesToLv2Host (*this, *lastFiniteValues);
}

void GuipluginAudioProcessor::releaseResources()
{
    isPrepared = false;
}

void GuipluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (! isPrepared)
        return;

    // Flushes denormals to zero for this block, since decaying filter tails would otherwise slow
    // the arithmetic down.
    juce::ScopedNoDenormals noDenormals;
    clearUnusedOutputs (buffer);
    chain.process (buffer, readParameters());
}

void GuipluginAudioProcessor::clearUnusedOutputs (juce::AudioBuffer<float>& buffer) const noexcept
{
    const auto end = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    // With the equal input and output layouts accepted above there is nothing to clear; one input
    // and two outputs would clear channel 1.
    for (auto channel = getTotalNumInputChannels(); channel < end; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

BlockSettings GuipluginAudioProcessor::readParameters() noexcept
{
    const auto value = [this] (ParameterTable::Index index) { return parameterValues[(size_t) index].read(); };

    // The values fill BlockSettings by position, so their order must follow its fields and not the
    // table. Dry Mix goes from percent to a fraction: 25 becomes 0.25.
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

// Reads of 1.0, NaN and 2.0 return 1.0, 1.0 and 2.0. The fallback is in the parameter's own units
// and moves only when this is called, unlike the normalised copy the listener keeps. It is a plain
// float, so calls for one parameter must not overlap.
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
    return isPrepared && chain.hasSettled();
}

void GuipluginAudioProcessor::resetToConstructionState()
{
    // The processor needs prepareToPlay again before it processes another block.
    isPrepared = false;
    chain.reset();
    outputLevelLeft.store (0.0f);
    outputLevelRight.store (0.0f);

    // Notifying also runs the listeners, which brings the raw values and the normalised last
    // finite values to the defaults before the reads below.
    for (auto* parameter : getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());

    // Reading the defaults makes them the last finite values again, as construction does.
    for (auto& value : parameterValues)
        value.read();
}

// Copies the chain, the prepared flag, both levels and each parameter's last finite value. The raw
// pointers are left out because they point into one processor's own parameters.
class GuipluginAudioProcessor::ChainSnapshot
{
public:
    explicit ChainSnapshot (const GuipluginAudioProcessor& processor)
        : chain (processor.chain), isPrepared (processor.isPrepared), levelLeft (processor.outputLevelLeft.load()),
          levelRight (processor.outputLevelRight.load())
    {
        for (size_t i = 0; i < lastFinite.size(); ++i)
            lastFinite[i] = processor.parameterValues[i].lastFinite;
    }

    const SignalChain chain;
    const bool isPrepared;
    const float levelLeft, levelRight;
    std::array<float, ParameterTable::count> lastFinite {};
};

std::shared_ptr<const GuipluginAudioProcessor::ChainSnapshot> GuipluginAudioProcessor::saveChainSnapshot() const
{
    return std::make_shared<const ChainSnapshot> (*this);
}

// Only the fallback values are written back to the cached parameters; their raw pointers stay this
// processor's own. The parameters themselves are not part of a snapshot and keep their present
// values.
void GuipluginAudioProcessor::restoreChainSnapshot (const ChainSnapshot& snapshot)
{
    chain = snapshot.chain;
    isPrepared = snapshot.isPrepared;
    outputLevelLeft.store (snapshot.levelLeft);
    outputLevelRight.store (snapshot.levelRight);

    for (size_t i = 0; i < snapshot.lastFinite.size(); ++i)
        parameterValues[i].lastFinite = snapshot.lastFinite[i];
}

// The entry point JUCE's wrappers call for each new instance; the caller owns the returned
// processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GuipluginAudioProcessor();
}
