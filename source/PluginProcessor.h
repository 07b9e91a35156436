#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

#include "ParameterIds.h"

/** The plug-in instance a host talks to: parameters, state, and the signal chain. */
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

    /** Output levels for the meters: written per sample by the audio thread, linear amplitude. */
    std::atomic<float> outputLevelLeft { 0.0f };
    std::atomic<float> outputLevelRight { 0.0f };

    std::unique_ptr<juce::AudioProcessorValueTreeState> apvts;

private:
    /** Raw value pointers looked up once, so the audio thread never searches by ID. */
    struct ParameterValues
    {
        std::atomic<float>* drive = nullptr;
        std::atomic<float>* distrukt = nullptr;
        std::atomic<float>* inputTrim = nullptr;
        std::atomic<float>* outputTrim = nullptr;
        std::atomic<float>* dryMix = nullptr;
        std::atomic<float>* lowPass = nullptr;
        std::atomic<float>* highPass = nullptr;
        std::atomic<float>* overDrive = nullptr;
        std::atomic<float>* autoGain = nullptr;
    };

    ParameterValues parameters;
    bool isPrepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuipluginAudioProcessor)
};
