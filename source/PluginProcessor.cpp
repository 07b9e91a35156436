#include "PluginProcessor.h"

#include "StateStreamValidator.h"

namespace
{
std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const char* id, const char* name,
                                                               juce::NormalisableRange<float> range,
                                                               float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, name, range,
                                                        defaultValue, id);
}

std::unique_ptr<juce::AudioParameterBool> makeBoolParameter (const char* id, const char* name,
                                                             bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 0 }, name,
                                                       defaultValue, id);
}

std::atomic<float>* rawValue (juce::AudioProcessorValueTreeState& state, const char* id)
{
    auto* value = state.getRawParameterValue (id);
    jassert (value != nullptr);
    return value;
}
} // namespace

GuipluginAudioProcessor::GuipluginAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    apvts = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr,
                                                                  juce::Identifier (StateIds::stateType),
                                                                  generateLayout());

    parameters.drive = rawValue (*apvts, ParameterIds::driveKnob);
    parameters.distrukt = rawValue (*apvts, ParameterIds::distruktSlider);
    parameters.inputTrim = rawValue (*apvts, ParameterIds::intrimKnob);
    parameters.outputTrim = rawValue (*apvts, ParameterIds::outtrimKnob);
    parameters.dryMix = rawValue (*apvts, ParameterIds::drymixKnob);
    parameters.lowPass = rawValue (*apvts, ParameterIds::lpKnob);
    parameters.highPass = rawValue (*apvts, ParameterIds::hpKnob);
    parameters.overDrive = rawValue (*apvts, ParameterIds::overDriveButton);
    parameters.autoGain = rawValue (*apvts, ParameterIds::AGButton);
}

GuipluginAudioProcessor::~GuipluginAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout GuipluginAudioProcessor::generateLayout()
{
    using Range = juce::NormalisableRange<float>;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makeFloatParameter (ParameterIds::driveKnob, "Drive", Range (0.1f, 4.0f, 0.0001f, 0.3f), 1.0f));
    layout.add (makeFloatParameter (ParameterIds::distruktSlider, "distrukt", Range (0.0f, 1.0f, 0.01f, 1.0f), 0.0f));
    layout.add (makeFloatParameter (ParameterIds::intrimKnob, "Input Adj", Range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f));
    layout.add (makeFloatParameter (ParameterIds::outtrimKnob, "Output Adj", Range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f));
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
    return new juce::GenericAudioProcessorEditor (*this);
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
    apvts->copyState().writeToStream (stream);
}

void GuipluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // Hand the framework only the prefix whose counts are all backed by real bytes.
    const auto validation = validateStateStream (data, (size_t) sizeInBytes);
    auto tree = juce::ValueTree::readFromData (data, validation.safeLength);

    if (! tree.isValid())
        return;

    // The framework resets a parameter that has no child in the new tree to its default; a state
    // that does not mention a parameter (an older or partial one) must leave it as it is.
    for (auto* parameter : getParameters())
    {
        const auto* ranged = static_cast<juce::RangedAudioParameter*> (parameter);
        const auto& id = ranged->getParameterID();

        if (! tree.getChildWithProperty ("id", id).isValid())
            tree.appendChild (juce::ValueTree ("PARAM")
                                  .setProperty ("id", id, nullptr)
                                  .setProperty ("value", apvts->getRawParameterValue (id)->load(), nullptr),
                              nullptr);
    }

    apvts->replaceState (tree);
}

void GuipluginAudioProcessor::prepareToPlay (double, int)
{
    isPrepared = true;
}

void GuipluginAudioProcessor::releaseResources()
{
    isPrepared = false;
}

void GuipluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (! isPrepared)
        return;

    juce::ScopedNoDenormals noDenormals;

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GuipluginAudioProcessor();
}
