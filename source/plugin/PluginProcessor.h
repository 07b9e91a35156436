#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

#include "dsp/PeakFollower.h"
#include "dsp/SampleReducer.h"
#include "dsp/ToneFilters.h"
#include "neural/RTNeuralLSTM.h"
#include "plugin/LastFiniteValues.h"
#include "product/ParameterTable.h"

class ProcessorPresetManager;

/** The plug-in instance a host talks to: parameters, state, and the signal chain.

    One block runs: input trim and drive, the sample reducer, the neural model of each channel,
    the subsonic filter, the model-switch envelope, make-up and wet gains, the tone filters,
    the dry copy mixed back, the output trim and the meter followers.
*/
class GuipluginAudioProcessor : public juce::AudioProcessor
{
public:
    /** Number of embedded models, one slot each per side. */
    static constexpr int numModelSlots = 10;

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

    /** Model level offsets in dB, indexed by the overdrive switch (off, on). */
    static constexpr float makeupTableDb[2] = { -0.801486f, -0.726298f };

    /** Target of the make-up gain in dB for the switches and the raw drive value. */
    static float makeupDecibels (bool overdriveOn, bool autoGainOn, float drive) noexcept;

    /** What the model bank is doing, for tests and diagnostics. Slots are -1 when none is set. */
    struct ModelBankStatus
    {
        int currentSlot = -1;
        int pendingSlot = -1;
        int switchCountdown = 0;
        bool modelsReady = false;
        bool reselectPending = false;
    };

    /** A snapshot of the model selection; call it only while no block is being processed. */
    ModelBankStatus getModelBankStatus() const noexcept;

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

private:
    ToneFilters toneFilters;

    std::array<RT_LSTM, numModelSlots> modelsLeft, modelsRight;
    bool modelIsConditioned = false;
    int switchCountdown = 0;
    bool modelsReady = false;

public:
    /** Output levels for the meters: written per sample by the audio thread, linear amplitude. */
    std::atomic<float> outputLevelLeft { 0.0f };
    std::atomic<float> outputLevelRight { 0.0f };

    /** The parameters and the state tree they live in. */
    std::unique_ptr<juce::AudioProcessorValueTreeState> apvts;

    /** The preset folder and the saving of presets. */
    std::unique_ptr<ProcessorPresetManager> presetManager;

private:
    /** What saves and restores use in place of a host's NaN. */
    std::unique_ptr<LastFiniteValues> lastFiniteValues;

    std::unique_ptr<PeakFollower> meterFollowerLeft, meterFollowerRight;

    RT_LSTM* currentLeft = nullptr;
    RT_LSTM* currentRight = nullptr;
    RT_LSTM* pendingLeft = nullptr;
    RT_LSTM* pendingRight = nullptr;

    // The pair that ran in the block being processed: at the switch step it is no longer the
    // current one, but a non-finite sample may have reached its state all the same.
    RT_LSTM* ranLeft = nullptr;
    RT_LSTM* ranRight = nullptr;

    juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>> subsonicFilter;

    float reducerFloorRate = 2000.0f;
    SampleReducer reducerLeft, reducerRight;
    float selectionRate = 44100.0f;

    juce::dsp::Gain<float> driveGain, inputGain, outputGain, dryGain, wetGain, makeupGain;

    bool reselectPending = true;
    bool lastOverdriveOn = false;
    bool isPrepared = false;

    juce::AudioBuffer<float> dryBuffer;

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

    /** The parameter values one block runs with, read once at its start. */
    struct BlockSettings
    {
        bool overdriveOn, autoGainOn;
        float outputTrimDb, inputTrimDb;
        float mix; // the processed share, 0 to 1
        float drive;
        float lowPassHz, highPassHz; // the tone corners
        float distrukt;
    };

    // The steps of one block, in the order processBlock runs them.
    void clearUnusedOutputs (juce::AudioBuffer<float>& buffer) const noexcept;
    BlockSettings readParameters() noexcept;
    void setTargets (const BlockSettings& settings) noexcept;
    void keepDryCopy (const juce::AudioBuffer<float>& buffer) noexcept;
    void applyTrimAndDrive (juce::AudioBuffer<float>& buffer) noexcept;
    void runReducers (juce::AudioBuffer<float>& buffer) noexcept;
    void runModels (juce::AudioBuffer<float>& buffer, float drive) noexcept;
    void runSubsonic (juce::AudioBuffer<float>& buffer) noexcept;
    void applySwitchEnvelopeStep (juce::AudioBuffer<float>& buffer) noexcept;
    void applyMakeupAndWet (juce::AudioBuffer<float>& buffer) noexcept;
    void runToneFilters (juce::AudioBuffer<float>& buffer) noexcept;
    void addDryCopy (juce::AudioBuffer<float>& buffer) noexcept;
    void applyOutputTrim (juce::AudioBuffer<float>& buffer) noexcept;
    void updateMeters (const juce::AudioBuffer<float>& buffer) noexcept;
    void recoverFromNonFiniteAudio (const juce::AudioBuffer<float>& buffer) noexcept;

    /** True when the chain runs its stereo path (two or more output channels). */
    bool isStereo() const noexcept { return getTotalNumOutputChannels() >= 2; }

    void loadModels();
    void selectModelsForPreparation (double sampleRate);
    void checkModelReselection (bool overdriveOn) noexcept;
    void resetModelsOfThisBlock() noexcept;
    int slotOf (const RT_LSTM* model) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuipluginAudioProcessor)
};
