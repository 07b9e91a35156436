// kt9w-render: runs audio files through the plug-in's own processor, block by block, the way a
// host does. See --help.

#include "BatchRenderer.h"
#include "DemoRender.h"
#include "FolderScan.h"
#include "StandardStreams.h"
#include "product/ProductIdentity.h"
#include "state/ProcessorPresetManager.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <thread>

namespace
{

int usageError (const juce::String& message)
{
    std::fprintf (stderr, "kt9w-render: error: %s\n", message.toRawUTF8());
    return 2;
}

/** Every parameter by ID and by alias; values are kept as text and checked against the live
    parameter ranges once a processor exists. */
struct ParameterOptions
{
    struct Entry
    {
        std::string name, id, unit;
        std::string value;
        CLI::Option* option = nullptr;
        bool shown = true;
    };

    std::vector<Entry> entries;

    void addTo (CLI::App& app, const GuipluginAudioProcessor& processor)
    {
        for (const auto& row : ParameterSettings::aliases())
        {
            const auto unit = ParameterSettings::unitOf (row.id).toStdString();
            entries.push_back ({ row.id, row.id, unit, {}, nullptr, true });
            entries.push_back ({ row.alias, row.id, unit, {}, nullptr, true });

            if (const auto former = ParameterSettings::formerAliasOf (row.id); former.isNotEmpty())
                entries.push_back ({ former.toStdString(), row.id, unit, {}, nullptr, false });
        }

        for (auto& entry : entries)
        {
            auto* parameter = processor.apvts->getParameter (entry.id);
            const auto help = parameter->getName (64) + " (" + ParameterSettings::describeRange (*parameter)
                              + (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr ? "" : " " + entry.unit)
                              + ")";
            // An empty group keeps an option working but out of the help.
            entry.option = app.add_option ("--" + entry.name, entry.value, help.toStdString())
                               ->group (entry.shown ? "Parameters (by ID or alias)" : "")
                               ->type_name ("VALUE");
        }
    }

    /** The values given, checked; throws ParameterSettings::InvalidValue on the first bad one. */
    std::vector<ParameterSettings::Setting> settings (const GuipluginAudioProcessor& processor) const
    {
        std::vector<ParameterSettings::Setting> result;
        juce::StringArray seen;

        for (const auto& entry : entries)
        {
            if (entry.option->count() == 0)
                continue;

            if (seen.contains (entry.id))
                throw ParameterSettings::InvalidValue (entry.id + " is given more than once (by its ID and an alias)");

            seen.add (entry.id);
            result.push_back (ParameterSettings::parse (*processor.apvts, entry.id, entry.value, entry.name));
        }

        return result;
    }
};

int run (int argc, char** argv)
{
    // The processor answers the parameter table and checks values; the batch builds its own.
    const auto reference = std::make_unique<GuipluginAudioProcessor>();

    CLI::App app { "Renders WAV, AIFF and FLAC files through KT9W, block by block as a host does, at each "
                   "file's own sample rate. The real-time factor in the summary is seconds of audio per "
                   "second of rendering.",
                   "kt9w-render" };

    std::vector<std::string> inputs;
    std::string output, format, bits, preset, demoFolder;
    int blockSize = 512;
    double tail = 0.0;
    int jobs = (int) juce::jmax (1u, std::thread::hardware_concurrency());
    bool recursive = false, overwrite = false, quiet = false, normalizeCheck = false, listParameters = false;
    bool noWarmUp = false, dryRun = false, json = false;

    app.set_version_flag ("-V,--version", std::string (ProductIdentity::name) + " " + ProductIdentity::version,
                          "Print the product name and version");
    app.add_option ("inputs", inputs, "Audio files, or folders with -r; - reads one WAV stream from stdin")
        ->type_name ("IN...");
    app.add_option ("-o,--out", output,
                    "Output file (one input) or folder; - streams WAV to stdout as it renders, its "
                    "RIFF and data sizes 0xFFFFFFFF (length unknown)")
        ->type_name ("OUT");
    app.add_option ("--format", format, "Output format (default: the input's)")
        ->check (CLI::IsMember ({ "wav", "flac", "aiff" }));
    app.add_option ("--bits", bits, "Output bit depth (default: the input's)")
        ->check (CLI::IsMember ({ "16", "24", "32f" }));
    app.add_option ("--preset", preset,
                    "A .rcp preset file, or a factory preset's name, applied before single parameters")
        ->type_name ("FILE.rcp|NAME");
    app.add_option ("--block-size", blockSize, "Samples per processed block")
        ->check (CLI::Range (1, 65536))
        ->capture_default_str();
    app.add_option ("--tail", tail, "Seconds of silence rendered after each input")
        ->check (CLI::Range (0.0, 600.0))
        ->capture_default_str();
    app.add_flag ("--normalize-check", normalizeCheck, "Warn when an output clips");
    app.add_flag ("-r,--recursive", recursive, "Render the audio files inside folder inputs, mirroring sub-folders");
    app.add_option ("--jobs", jobs, "Files rendered in parallel, one processor each")
        ->check (CLI::Range (1, 256))
        ->capture_default_str();
    app.add_flag ("--no-warm-up", noWarmUp,
                  "Render from a just-prepared processor, as a host's new instance does: the output fades in "
                  "over the first second (by default the processor settles on silence first)");
    app.add_flag ("--dry-run", dryRun, "List what would be rendered where, and render nothing");
    app.add_flag ("--json", json, "Print the summary (or the --dry-run list) as one JSON object on stdout");
    app.add_flag ("-q,--quiet", quiet,
                  "Print only errors and warnings: no progress, and the summary only when a file failed");
    app.add_flag ("--overwrite", overwrite, "Replace existing output files");
    app.add_option ("--demo", demoFolder, "Synthesise a drum loop and write it dry and processed into this folder")
        ->type_name ("OUTDIR");
    app.add_flag ("--list-parameters", listParameters, "Print the parameter table");

    ParameterOptions parameterOptions;
    parameterOptions.addTo (app, *reference);

    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::CallForHelp& e)
    {
        return app.exit (e);
    }
    catch (const CLI::CallForVersion& e)
    {
        return app.exit (e);
    }
    catch (const CLI::ExtrasError& e)
    {
        return usageError (juce::String (e.what()) + " (see --help; --list-parameters lists the parameters)");
    }
    catch (const CLI::ParseError& e)
    {
        return usageError (e.what());
    }

    if (listParameters)
    {
        std::printf ("%s", ParameterSettings::table (*reference).toRawUTF8());
        return 0;
    }

    if (! demoFolder.empty())
        return runDemo (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (demoFolder)));

    BatchOptions options;
    try
    {
        options.settings = parameterOptions.settings (*reference);
    }
    catch (const ParameterSettings::InvalidValue& e)
    {
        return usageError (e.what());
    }

    if (inputs.empty())
        return usageError ("no input files (see --help)");
    if (output.empty())
        return usageError ("no output given: use -o OUT");

    if (! preset.empty())
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (preset));
        options.presetState = file.exists() ? ProcessorPresetManager::readPresetFile (file)
                                            : ProcessorPresetManager::findFactoryPreset (juce::String (preset));
        const auto* problem = file.exists() ? "not a readable KT9W preset file" : "no such file or factory preset";
        if (options.presetState.isEmpty())
            return usageError ("--preset " + juce::String (preset) + ": " + problem);
    }

    for (const auto& input : inputs)
    {
        // The framework's files would name other bytes than these, and so another file.
        if (! FolderScan::isNameable (input))
            return usageError ("the name " + FolderScan::displayable (input)
                               + " is not valid UTF-8, so it cannot be named: rename the file to render it");

        options.inputs.add (juce::String (input));
    }

    options.output = juce::String (output);
    options.recursive = recursive;
    options.overwrite = overwrite;
    options.quiet = quiet;
    options.normalizeCheck = normalizeCheck;
    options.dryRun = dryRun;
    options.json = json;
    options.jobs = jobs;
    options.render.warmUp = ! noWarmUp;
    options.render.blockSize = blockSize;
    options.render.tailSeconds = tail;
    options.render.format = juce::String (format);
    options.render.bits = juce::String (bits);

    return runBatch (options);
}
} // namespace

int main (int argc, char** argv)
{
    StandardStreams::reserveClosedDescriptors();

    // The parameter state runs a timer, which needs the message manager.
    const juce::ScopedJuceInitialiser_GUI juce;

    try
    {
        return run (argc, argv);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "kt9w-render: error: %s\n", e.what());
        return 1;
    }
}
