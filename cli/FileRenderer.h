#pragma once

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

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
};

/** What became of one file. */
struct RenderResult
{
    bool ok = false;
    juce::String error;
    double audioSeconds = 0.0;
    float peak = 0.0f;
    double rms = 0.0;
};

/** Renders audio files through processors. One renderer per thread: it owns its reader and
    writer machinery. */
class FileRenderer
{
public:
    FileRenderer();

    /** "wav", "aiff" or "flac" by the file's extension; empty for any other file. */
    static juce::String formatOf (const juce::File& file);

    /** The output extension (with the dot) for an input, honouring the requested format. */
    static juce::String outputExtension (const juce::File& input, const juce::String& format);

    /** Renders input into output through a processor that has not processed audio yet (a
        processor's first block after construction differs from later ones, as in a host) (WAV, AIFF or FLAC by the output's extension). The audio goes to
        a hidden temporary file beside the output, which replaces the output only once complete;
        on any failure nothing is left behind. Host rate = the file's rate; mono or stereo as the
        file is. */
    RenderResult render (GuipluginAudioProcessor& processor, const juce::File& input, const juce::File& output, const RenderSettings& settings);

private:
    juce::AudioFormatManager formats;
};
