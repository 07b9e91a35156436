// kt9w-render: runs audio files through the plug-in's own processor, block by block, the way a
// host does. See --help.

#include "BatchRenderer.h"
#include "DemoRender.h"
#include "FolderScan.h"
#include "PresetLookup.h"
#include "StandardStreams.h"
#include "product/ProductIdentity.h"
#include "state/ProcessorPresetManager.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <thread>

namespace
{

// Returns the exit status that the help gives for a wrong command line, so callers can return the
// result directly. The message goes to stderr because stdout may be carrying audio or JSON.
int usageError (const juce::String& message)
{
    std::fprintf (stderr, "kt9w-render: error: %s\n", message.toRawUTF8());
    return 2;
}

/** Every parameter by ID and by alias; values are kept as text and checked once parsing is done. */
struct ParameterOptions
{
    // One spelling of a parameter on the command line. CLI11 writes the given text into value, and
    // option later tells whether that spelling was used at all.
    struct Entry
    {
        const ParameterTable::Row* row = nullptr;
        std::string name, value;
        CLI::Option* option = nullptr;
        bool shown = true;
    };

    // The options hold references to the strings in here, so the vector must not grow or be copied
    // from once addTo() has run.
    std::vector<Entry> entries;

    void addTo (CLI::App& app)
    {
        for (const auto& row : ParameterTable::rows)
        {
            entries.push_back ({ &row, row.id, {}, nullptr, true });
            entries.push_back ({ &row, row.alias, {}, nullptr, true });

            // An empty former alias means that the row has none; otherwise the old spelling still
            // works but stays out of the help.
            if (*row.formerAlias != 0)
                entries.push_back ({ &row, row.formerAlias, {}, nullptr, false });
        }

        // Needs its own loop after the entries are complete: add_option keeps a reference to
        // entry.value, and a later push_back could move the entries and leave that reference
        // dangling.
        for (auto& entry : entries)
        {
            const auto& row = *entry.row;
            const auto help = juce::String (row.name) + " (" + ParameterSettings::describeRange (row)
                              + (row.isSwitch ? "" : juce::String (" ") + row.unitName) + ")";
            // An empty group keeps an option working but out of the help.
            entry.option = app.add_option ("--" + entry.name, entry.value, help.toStdString())
                               ->group (entry.shown ? "Parameters (by ID or alias)" : "")
                               ->type_name ("VALUE");
        }
    }

    /** The values given, checked; throws ParameterSettings::InvalidValue on the first bad one. */
    std::vector<ParameterSettings::Setting> settings() const
    {
        std::vector<ParameterSettings::Setting> result;
        juce::StringArray seen;

        for (const auto& entry : entries)
        {
            // Only spellings that were really given become settings, so a parameter that is not
            // mentioned keeps the value of the preset or its default.
            if (entry.option->count() == 0)
                continue;

            const juce::String id (entry.row->id);
            // Compares IDs rather than spellings, since a row has two or three entries. Without
            // this, both values would be applied in turn and the last entry in table order would
            // win, whatever the order on the command line.
            if (seen.contains (id))
                throw ParameterSettings::InvalidValue (id + " is given more than once (by its ID and an alias)");

            seen.add (id);
            // The spelling goes along so that an error message quotes the option the user typed.
            result.push_back (ParameterSettings::parse (*entry.row, entry.value, entry.name));
        }

        return result;
    }
};

/** CLI11's help with the usage line first, as manual-page tools expect it. */
class UsageFirstFormatter : public CLI::Formatter
{
public:
    std::string make_help (const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override
    {
        if (mode == CLI::AppFormatMode::Sub)
            return CLI::Formatter::make_help (app, name, mode);

        return make_usage (app, name) + "\n" + make_description (app) + make_positionals (app) + make_groups (app, mode)
               + make_footer (app);
    }
};

/** Everyday commands and the exit codes, after the options. */
constexpr const char* helpFooter = R"(Examples:
  kt9w-render drums.wav -o drums-kt9w.wav --distrukt 0.6 --overdrive off
      One file with two parameters set; the others keep their defaults.
  kt9w-render loops/ -r -o loops-kt9w/ --preset "Dusty Loop"
      Every audio file below loops/, mirrored into loops-kt9w/, through a preset.
  sox in.flac -t wav - | kt9w-render - -o - | aplay
      A WAV stream from stdin to stdout.
  kt9w-render loops/ -r -o out/ --dry-run
      What would be rendered where, without rendering.
  kt9w-render --list-presets
      Every preset --preset can name, with its folder.

Exit status:
  0   every file was rendered
  1   a file failed (the others were still rendered), or there was nothing to render
  2   the command line is wrong, or its inputs and output do not fit together: nothing was rendered
  An interrupt (Ctrl-C) ends the render by its signal, after removing unfinished outputs.
)";

// Declares the options, parses, and then works through the requests in a fixed order. The two
// listings and the demo return first, so they need neither inputs nor an output. After them the
// parameter values, inputs, output, preset and input names are checked, each failure returning 2
// before runBatch() is reached.
int run (int argc, char** argv)
{
    CLI::App app { "Renders WAV, AIFF and FLAC files through KT9W, block by block as a host does, at each "
                   "file's own sample rate. The real-time factor in the summary is seconds of audio per "
                   "second of rendering.",
                   "kt9w-render" };
    app.formatter (std::make_shared<UsageFirstFormatter>());
    app.footer (helpFooter);

    // CLI11 fills these variables by reference during the parse. An option that is not given
    // leaves its variable alone, so the initial values here are the defaults.
    std::vector<std::string> inputs;
    std::string output, format, bits, preset, demoFolder;
    int blockSize = 512;
    double tail = 0.0;
    // hardware_concurrency() may return 0 when the number is not known; at least one job is
    // needed.
    int jobs = (int) juce::jmax (1u, std::thread::hardware_concurrency());
    bool recursive = false, overwrite = false, quiet = false, normalizeCheck = false, listParameters = false,
         listPresets = false;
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
                    "A .rcp preset file, or the name of a preset in the preset folder (sub-folders too) or "
                    "of a factory preset, in any case, with or without .rcp; applied before single parameters")
        ->type_name ("FILE.rcp|NAME");
    // The range check runs inside parse(), so --block-size 0 ends as a ParseError with exit status
    // 2. capture_default_str() copies the current value, 512, into the help, so the variable must
    // have its default before this call.
    app.add_option ("--block-size", blockSize, "Samples per processed block")
        ->check (CLI::Range (1, 65536))
        ->capture_default_str();
    app.add_option ("--tail", tail, "Seconds of silence rendered after each input")
        ->check (CLI::Range (0.0, 600.0))
        ->capture_default_str();
    app.add_flag ("--normalize-check", normalizeCheck,
                  "Accepted for earlier scripts: a warning names every output that clips, with its peak and "
                  "the number of samples beyond full scale");
    app.add_flag ("-r,--recursive", recursive, "Render the audio files inside folder inputs, mirroring sub-folders");
    // The default is described rather than printed, so the help and the manual page built from
    // it read the same on every machine.
    app.add_option ("--jobs", jobs, "Files rendered in parallel, one processor each (default: the number of cores)")
        ->check (CLI::Range (1, 256));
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
    app.add_flag ("--list-presets", listPresets, "Print every preset --preset can name, with its folder");

    // Has to outlive both the parse, which writes into its entries, and the later call of
    // settings().
    ParameterOptions parameterOptions;
    parameterOptions.addTo (app);

    // The handlers go from special to general: help, version and unknown arguments are all kinds
    // of ParseError, so its handler has to come last or it would turn --help into a usage error.
    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::CallForHelp& e)
    {
        // exit() prints the help text and returns 0, as asking for help is no failure.
        return app.exit (e);
    }
    catch (const CLI::CallForVersion& e)
    {
        return app.exit (e);
    }
    catch (const CLI::ExtrasError& e)
    {
        // A mistyped parameter name ends up here, as an option that nothing has claimed, hence the
        // pointer to the parameter table.
        return usageError (juce::String (e.what()) + " (see --help; --list-parameters lists the parameters)");
    }
    catch (const CLI::ParseError& e)
    {
        return usageError (e.what());
    }

    if (listParameters)
    {
        std::printf ("%s", ParameterSettings::table().toRawUTF8());
        return 0;
    }

    if (listPresets)
    {
        std::printf ("%s", PresetLookup::listText (ProcessorPresetManager::defaultPresetDirectory()).toRawUTF8());
        return 0;
    }

    // A relative folder is taken from the working directory, and an absolute one is used as it is.
    // This returns before settings() runs, so parameter values given with --demo are neither
    // checked nor applied.
    if (! demoFolder.empty())
        return runDemo (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (demoFolder)));

    BatchOptions options;
    // Values are checked only now, after the parse, and a bad one is caught here so that it
    // returns 2 rather than the 1 that main() gives for other exceptions.
    try
    {
        options.settings = parameterOptions.settings();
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
        auto found = PresetLookup::find (juce::String (preset), ProcessorPresetManager::defaultPresetDirectory());
        // An empty state is how a failed lookup shows; the reason is then in found.error. Failing
        // here stops the run before any file is rendered without the preset that was asked for.
        if (found.state.isEmpty())
            return usageError ("--preset " + juce::String (preset) + ": " + found.error);
        options.presetState = std::move (found.state);
    }

    // One bad name among the inputs refuses the whole command, unlike a bad name found inside a
    // folder, which is only skipped and reported.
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
    options.dryRun = dryRun;
    options.json = json;
    options.jobs = jobs;
    // The option on the command line is the negative one, so without --no-warm-up this becomes
    // true.
    options.render.warmUp = ! noWarmUp;
    options.render.blockSize = blockSize;
    options.render.tailSeconds = tail;
    options.render.format = juce::String (format);
    options.render.bits = juce::String (bits);

    // The result of the batch becomes the exit status of the process.
    return runBatch (options);
}
} // namespace

int main (int argc, char** argv)
{
    // Comes before anything opens a file: a new file gets the lowest free descriptor, so if stdout
    // was closed at the start, an output file could become descriptor 1 and receive what is
    // printed.
    StandardStreams::reserveClosedDescriptors();

    // No message manager: the processor's parameter state starts a timer that only mirrors
    // parameter values into its tree for the editor, and state is copied from the parameters
    // directly whenever it is saved, so rendering needs no message loop and opens no display.
    try
    {
        // Whatever run() does not handle itself ends with a message and status 1; uncaught, it
        // would abort the process.
        return run (argc, argv);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "kt9w-render: error: %s\n", e.what());
        return 1;
    }
}
