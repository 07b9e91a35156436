#pragma once

#include "PipedInput.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <map>
#include <tuple>
#include <vector>

/** How files are rendered: the same for every file of a run. */
struct RenderSettings
{
    /** Samples per processBlock call; the last block of a file may be shorter, as in a host. */
    int blockSize = 512;

    /** Silence rendered after the input so the filters and the network ring out. */
    double tailSeconds = 0.0;

    /** "wav", "aiff" or "flac"; empty keeps the input's format. */
    juce::String format;

    /** "16", "24" or "32f"; empty keeps the input's depth where the output format has it. */
    juce::String bits;

    /** Process silence until the processor has settled before the file, so its first sample
        is rendered at full gain; without it the output fades in as in a host's fresh instance.
        A renderer settles a processor once for each rate, layout, block size and set of
        parameter values, and puts that settled state back for every further such file. */
    bool warmUp = true;
};

/** What became of one file. */
struct RenderResult
{
    bool ok = false;
    juce::String error;
    /** Things the render changed or found in the input, each naming what and how much. */
    juce::StringArray warnings;
    double audioSeconds = 0.0;
    float peak = 0.0f;
    double rms = 0.0;
    /** Output samples beyond full scale (magnitude above 1), which a fixed-point output clips. */
    juce::int64 clippedSamples = 0;
};

/** Renders audio files through processors. One renderer per thread: it owns its reader and
    writer machinery. */
class FileRenderer
{
public:
    FileRenderer();

    /** The input that stands for the standard input ("-" on the command line). */
    static juce::File standardInput();

    /** The output that stands for the standard output ("-o -"); always a WAV stream. */
    static juce::File standardOutput();

    /** "stdin", "stdout" or the full path, for messages. */
    static juce::String displayName (const juce::File& file);

    /** "wav", "aiff" or "flac" by the file's extension; empty for any other file. */
    static juce::String formatOf (const juce::File& file);

    /** The output extension (with the dot) for an input, honouring the requested format. */
    static juce::String outputExtension (const juce::File& input, const juce::String& format);

    /** What opening an input finds, without rendering it. */
    struct InputCheck
    {
        /** The length that would be rendered, or 0 when it is not known. */
        double seconds = 0.0;
        /** Why it cannot be rendered; empty when it can, or when it is a stream (stdin, a
            FIFO), which cannot be looked at without consuming it. */
        juce::String error;
    };

    InputCheck check (const juce::File& input);

    /** Renders input into output (WAV, AIFF or FLAC by the output's extension) at the file's
        own sample rate, mono or stereo as the file is. The processor is prepared for the file
        and, unless the settings say otherwise, warmed up first. The audio goes to a hidden
        temporary file beside the output, which replaces the output only once every byte is
        written; on any failure nothing is left behind. The temporary file is registered in
        cleanupSlot for removal on an interrupt; audioMicrosecondsDone grows as blocks finish. */
    RenderResult render (GuipluginAudioProcessor& processor, const juce::File& input, const juce::File& output,
                         const RenderSettings& settings, int cleanupSlot,
                         std::atomic<juce::int64>& audioMicrosecondsDone);

private:
    struct OpenedInput
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::String error;
        juce::StringArray warnings;
        /** The reader's stream when it streams a WAV from a pipe, whose real length shows only
            at its end; null otherwise. */
        PipedInput* piped = nullptr;
        int bytesPerFrame = 0;
        /** The header gives the largest sizes, meaning "to the end of the stream". */
        bool lengthUnknown = false;
    };

    /** Shortens the input to what a piped stream held once its end shows up, with a warning
        unless its length was unknown. */
    static void endAtPipeEnd (OpenedInput& opened, juce::int64& inputLength, juce::StringArray& warnings);

    OpenedInput open (const juce::File& input);

    struct Destination;
    struct Levels;

    // The steps of render, in order: open, openOutput, prepare, renderBlocks, finish. Each
    // returns why it failed, or an empty text.
    juce::String openOutput (const OpenedInput& opened, const juce::File& output, const RenderSettings& settings,
                             int cleanupSlot, Destination& destination, juce::StringArray& warnings);
    void prepare (GuipluginAudioProcessor& processor, const juce::AudioFormatReader& reader,
                  const RenderSettings& settings, juce::AudioBuffer<float>& block);
    static juce::String renderBlocks (GuipluginAudioProcessor& processor, OpenedInput& opened, Destination& destination,
                                      const RenderSettings& settings, juce::AudioBuffer<float>& block, Levels& levels,
                                      juce::StringArray& warnings, std::atomic<juce::int64>& audioMicrosecondsDone);
    static juce::String finish (Destination& destination, const juce::File& output);

    /** Warms the prepared processor up, or puts back the state it settled in before with the
        same preparation and parameter values. */
    void settle (GuipluginAudioProcessor& processor, juce::AudioBuffer<float>& block, double sampleRate);

    juce::AudioFormatManager formats;

    /** What a settled state depends on: the preparation and the parameter values. */
    struct SettledKey
    {
        double sampleRate;
        int numChannels, blockSize;
        std::vector<float> parameterValues;

        bool operator<(const SettledKey& other) const
        {
            return std::tie (sampleRate, numChannels, blockSize, parameterValues)
                   < std::tie (other.sampleRate, other.numChannels, other.blockSize, other.parameterValues);
        }
    };

    std::map<SettledKey, std::shared_ptr<const GuipluginAudioProcessor::ChainSnapshot>> settled;
};
