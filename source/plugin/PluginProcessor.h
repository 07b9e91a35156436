#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

#include "dsp/BlockSettings.h"
#include "dsp/SignalChain.h"
#include "plugin/LastFiniteValues.h"
#include "product/ParameterTable.h"

class ProcessorPresetManager;

/** The plug-in instance a host talks to: the parameter layout, the state, the host's questions,
    and the reading of the parameters into one BlockSettings per block, which the SignalChain it
    owns then runs.
*/
class GuipluginAudioProcessor : public juce::AudioProcessor
{
public:
    GuipluginAudioProcessor();
    ~GuipluginAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The nine parameters in host index order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout generateLayout();

    /** True between prepareToPlay and releaseResources. */
    bool isPreparedToPlay() const noexcept { return isPrepared; }

    /** True once a prepared processor's gains have reached their targets and no model switch or
        fade-in is under way: from here on a block is processed at full, steady gain. A fresh
        preparation is never settled, so an offline render can process silence until it is. */
    bool hasSettled() const noexcept;

    /** Returns every part that processing, preparation or automation changes to its value right
        after construction: the gains and their ramps, reducers, the filters' state, the state and
        conditioning of all the models, the model selection, the followers, the published levels
        and the parameters (to their defaults). A processor reused this way renders exactly as a
        new one would, without loading the models again. Call it only while no block is processed. */
    void resetToConstructionState();

    /** A copy of everything that preparation and processing change: the whole signal chain (its
        gains, reducers, filter and model states, model selection and meters), the published
        levels and the last finite parameter values. An offline render settles a processor once
        and puts that state back for every further file with the same rate, layout, block size
        and parameter values, instead of settling it again. */
    class ChainSnapshot;

    /** Saves the state now; call it only while no block is processed. */
    std::shared_ptr<const ChainSnapshot> saveChainSnapshot() const;

    /** Puts a saved state back. The processor must have been prepared for the same rate, layout
        and block size as the one that saved it, with the same parameter values; call it only
        while no block is processed. */
    void restoreChainSnapshot (const ChainSnapshot& snapshot);

    /** Output levels for the meters: written per sample by the audio thread, linear amplitude. */
    std::atomic<float> outputLevelLeft { 0.0f };
    std::atomic<float> outputLevelRight { 0.0f };

    /** The parameters and the state tree they live in. */
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return *apvts; }
    const juce::AudioProcessorValueTreeState& getParameterState() const noexcept { return *apvts; }

    /** The preset folder and the saving of presets. */
    ProcessorPresetManager& getPresetManager() noexcept { return *presetManager; }

private:
    // What the tests look at inside: the chain's model bank (tests/ProcessorTestSupport.h).
    friend struct ProcessorTestAccess;

    /** What saves and restores use in place of a host's NaN. */
    std::unique_ptr<LastFiniteValues> lastFiniteValues;

    SignalChain chain { outputLevelLeft, outputLevelRight };

    std::unique_ptr<juce::AudioProcessorValueTreeState> apvts;
    std::unique_ptr<ProcessorPresetManager> presetManager;

    bool isPrepared = false;

    /** One parameter's raw value as the chain reads it. A host can automate a parameter with
        NaN, and the framework stores that before any code of ours sees it; such a value reads
        as the last finite one (the default until a finite value has been read). */
    struct FiniteParameter
    {
        std::atomic<float>* raw = nullptr;
        float lastFinite = 0.0f;

        float read() noexcept;
    };

    /** Raw value pointers looked up once, in the parameter table's order, so the audio thread
        never searches by ID. */
    std::array<FiniteParameter, ParameterTable::count> parameterValues {};

    void clearUnusedOutputs (juce::AudioBuffer<float>& buffer) const noexcept;
    BlockSettings readParameters() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuipluginAudioProcessor)
};
