#pragma once

#include "FileRenderer.h"
#include "ParameterSettings.h"

#include <vector>

/** Everything one command-line render needs. */
struct BatchOptions
{
    juce::StringArray inputs;
    juce::String output;
    bool recursive = false;
    bool overwrite = false;
    bool quiet = false;
    bool normalizeCheck = false;
    int jobs = 1;
    RenderSettings render;

    /** The state blob of a preset file, applied before the single parameter settings. */
    juce::MemoryBlock presetState;
    std::vector<ParameterSettings::Setting> settings;
};

/** Creates a processor set up as the options ask (preset, then single settings). */
std::unique_ptr<GuipluginAudioProcessor> makeConfiguredProcessor (const BatchOptions& options);

/** Renders every input to its output with options.jobs workers, one processor each; prints one
    line per failed file, a progress bar on a terminal and a summary. Returns the exit code:
    0 when every file rendered, 1 when any failed. */
int runBatch (const BatchOptions& options);
