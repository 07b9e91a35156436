#pragma once

#include "FileRenderer.h"
#include "ParameterSettings.h"

#include <vector>

/** Everything one command-line render needs. */
struct BatchOptions
{
    /** Paths as given; "-" is the standard input. */
    juce::StringArray inputs;
    /** A file or folder; "-" is the standard output. */
    juce::String output;
    bool recursive = false;
    bool overwrite = false;
    bool quiet = false;
    bool dryRun = false;
    bool json = false;
    int jobs = 1;
    RenderSettings render;

    /** The state blob of a preset file, applied before the single parameter settings. */
    juce::MemoryBlock presetState;
    std::vector<ParameterSettings::Setting> settings;
};

/** Sets a processor up as the options ask (preset, then single settings). */
void configureProcessor (GuipluginAudioProcessor& processor, const BatchOptions& options);

/** Renders every input to its output with options.jobs workers; each worker builds one
    processor and returns it to its construction state before every file, so a file renders as
    in a new processor. Prints one line per failed file and per warning, progress on a terminal
    and a summary, all on stderr (or the summary as JSON on stdout). Returns the exit code: 0
    when every file rendered, 1 when any failed, 2 when the inputs and output do not fit together
    (nothing is rendered then). */
int runBatch (const BatchOptions& options);
