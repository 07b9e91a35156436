/*
 * Turns the command's input and output arguments into a list of jobs, renders them on worker
 * threads and reports the result as an exit code. runBatch drives the order: planJobs decides each
 * output, probeInputs opens the inputs, then either printDryRun lists the plan or renderJobs
 * carries it out. A problem with one file travels as text in its job's plannedError, so the other
 * files still render, while a problem with the command as a whole stops it before any rendering.
 * Workers share the job list, the result slots, a few atomic counters and the Console, and they
 * get their processors from the thread that called runBatch through ProcessorFactory.
 */
#include "BatchRenderer.h"

#include "FolderScan.h"
#include "InterruptCleanup.h"
#include "JsonText.h"
#include "StandardStreams.h"
#include "state/ProcessorPresetManager.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace
{
// A job with a plannedError is reported but never rendered, and its output may then be an empty
// File. seconds stays 0 until probeInputs has opened the input.
struct Job
{
    juce::File input, output;
    juce::String plannedError;
    double seconds = 0.0;
};

/** Prints lines from several workers without tearing the progress line; everything on stderr. */
class Console
{
public:
    // The three switches are fixed for the Console's lifetime, so workers can read them without
    // the mutex. Errors have no switch and are printed in every mode.
    Console (bool showProgressLine, bool showSummaryLine, bool showWarningLines)
        : showProgress (showProgressLine), showSummary (showSummaryLine), showWarnings (showWarningLines)
    {
    }

    void error (const juce::String& line) { print ("kt9w-render: error: " + line); }

    void warning (const juce::String& line)
    {
        if (showWarnings)
            print ("kt9w-render: warning: " + line);
    }

    void summary (const juce::String& line)
    {
        if (showSummary)
            print (line);
    }

    /** Files done, seconds of audio done (of a known total, or 0) and an estimate of the rest. */
    void progress (int done, int total, double audioDone, double audioTotal, double elapsed)
    {
        // Returning here skips building a line that nobody would see; renderJobs calls this on
        // every pass of its loop.
        if (! showProgress)
            return;

        constexpr int width = 30;
        // Audio time measures progress better than file counts when lengths differ, so the count
        // is used only if no total is known. The clamp keeps the bar within its width if more
        // audio is reported than was probed. With no files at all the bar is full, which avoids
        // dividing by zero.
        const double fraction = audioTotal > 0.0 ? juce::jlimit (0.0, 1.0, audioDone / audioTotal)
                                                 : (total > 0 ? (double) done / total : 1.0);
        // Rounds down, so the last cell fills only at the very end: a fraction of 0.5 gives 15 of
        // 30 cells, 0.99 gives 29.
        const int filled = (int) (fraction * width);

        juce::String line;
        line << "[" << juce::String::repeatedString ("#", filled) << juce::String::repeatedString ("-", width - filled)
             << "] " << done << "/" << total << " files, " << juce::String (audioDone, 1);

        if (audioTotal > 0.0)
            line << "/" << juce::String (audioTotal, 1);

        line << " s of audio";

        // At 0 the division below has no meaning, and at 1 nothing remains to estimate.
        if (fraction > 0.0 && fraction < 1.0)
        {
            // Assumes the rest runs at the average speed so far: a quarter done after 30 s gives
            // 30 * 0.75 / 0.25 = 90 s, shown as 1:30. The padding turns 65 s into 1:05 rather than
            // 1:5.
            const auto remaining = (int) std::lround (elapsed * (1.0 - fraction) / fraction);
            line << ", ETA " << remaining / 60 << ":" << juce::String (remaining % 60).paddedLeft ('0', 2);
        }

        // The text is complete before the lock is taken, so workers wait only for the output
        // itself.
        const std::lock_guard<std::mutex> lock (mutex);
        // Goes back to the first column and erases the old line, with no newline at the end, so
        // the next call overwrites this one in place. The flush is needed because no line end
        // follows.
        std::fprintf (stderr, "\r\033[K%s", line.toRawUTF8());
        std::fflush (stderr);
    }

    void endProgress()
    {
        // Takes no lock: renderJobs calls it after joining the workers, when no other thread
        // prints.
        if (showProgress)
            std::fprintf (stderr, "\r\033[K");
    }

private:
    void print (const juce::String& line)
    {
        // Erasing the progress line and writing the message happen under one lock, or a progress
        // update could land between them. The bar comes back with the next progress call.
        const std::lock_guard<std::mutex> lock (mutex);
        if (showProgress)
            std::fprintf (stderr, "\r\033[K");
        std::fprintf (stderr, "%s\n", line.toRawUTF8());
        std::fflush (stderr);
    }

    const bool showProgress, showSummary, showWarnings;
    std::mutex mutex;
};

juce::File absoluteFile (const juce::String& path)
{
    // getChildFile returns an absolute path unchanged, so only relative ones are resolved against
    // the working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

bool isKnownAudioExtension (const juce::File& file)
{
    return FileRenderer::formatOf (file).isNotEmpty();
}

/** A plan, or the reason why the inputs and the output do not fit together. */
struct Plan
{
    // Holds one entry for each file to render and for each argument that failed in planning, in
    // the order of the inputs.
    std::vector<Job> jobs;
    juce::String usageError;
    /** Entries of -r folders that are no files to render (other files, FIFOs, devices,
        unnameable names). */
    std::vector<FolderScan::Skipped> skipped;

    // A refused plan has no jobs; runBatch tests usageError before it looks at anything else in
    // the plan.
    static Plan refused (const juce::String& reason) { return { {}, reason, {} }; }
};

/** Why the standard input or output cannot be used as it is, or empty. */
juce::String problemWithStandardStream (const juce::File& file)
{
    // Standard streams are represented by special File values, so the same function can be asked
    // about a job's input and its output. Ordinary files match neither and yield an empty string.
    if (file == FileRenderer::standardInput())
    {
        if (StandardStreams::wasClosed (STDIN_FILENO))
            return "the standard input is closed";
        if (isatty (STDIN_FILENO) != 0)
            return "the standard input is a terminal: pipe or redirect a WAV stream into it";
    }

    if (file == FileRenderer::standardOutput() && StandardStreams::wasClosed (STDOUT_FILENO))
        return "the standard output is closed, so -o - has nowhere to write";

    return {};
}

/** Turns the inputs into jobs; problems of single files become jobs that fail with a message. */
Plan planJobs (const BatchOptions& options)
{
    Plan plan;
    auto& jobs = plan.jobs;
    const bool toStdout = options.output == "-";
    // The "-" must be translated first, since absoluteFile would turn it into a file of that name
    // in the working directory.
    const auto outputArgument = toStdout ? FileRenderer::standardOutput() : absoluteFile (options.output);
    bool anyFolder = false;

    // This first pass only classifies the inputs, because whether the output is a folder has to be
    // known before a job can be built.
    for (const auto& input : options.inputs)
    {
        if (input == "-" && options.inputs.size() > 1)
            return Plan::refused ("'-' (the standard input) must be the only input");

        // A folder counts even without -r and even if it is the only input, since it can stand for
        // any number of files.
        anyFolder = anyFolder || (input != "-" && absoluteFile (input).isDirectory());
    }

    const bool manyOutputs = options.inputs.size() > 1 || anyFolder;

    if (toStdout && manyOutputs)
        return Plan::refused ("-o - (the standard output) takes one input file only");

    // A name such as out.wav is refused here even if it does not exist yet; otherwise a folder
    // called out.wav would be meant by it.
    if (manyOutputs && (outputArgument.existsAsFile() || isKnownAudioExtension (outputArgument)))
        return Plan::refused ("several inputs need an output folder, not the file name " + options.output);

    // A trailing slash declares a folder that need not exist: "-o new/" puts song.wav into new,
    // while "-o new" is taken as a file name unless a folder new is there.
    const bool outputIsFolder =
        ! toStdout && (manyOutputs || options.output.endsWithChar ('/') || outputArgument.isDirectory());

    // A name without an extension passes, because one is appended further down. An unknown one,
    // such as .mp3, is refused.
    if (! outputIsFolder && ! toStdout && outputArgument.getFileExtension().isNotEmpty()
        && ! isKnownAudioExtension (outputArgument))
        return Plan::refused ("cannot write " + outputArgument.getFileExtension() + " files: use .wav, .aiff or .flac");

    // Rebuilds the input's place below the output folder: /in/a/b.wav found under /in has the
    // relative path a/b.wav and goes to a/b in the output folder, with the extension that fits the
    // chosen format.
    const auto mirrored = [&] (const juce::File& input, const juce::String& relativePath)
    {
        const auto target = outputArgument.getChildFile (relativePath);
        return target.withFileExtension (FileRenderer::outputExtension (input, options.render.format));
    };

    for (const auto& argument : options.inputs)
    {
        const auto input = argument == "-" ? FileRenderer::standardInput() : absoluteFile (argument);

        if (argument != "-" && input.isDirectory())
        {
            // Becomes a failed job rather than a refused plan, so the other inputs are still
            // rendered and the exit code is 1.
            if (! options.recursive)
            {
                jobs.push_back ({ input, {}, "is a folder; use -r to render the audio files in it" });
                continue;
            }

            auto scan = FolderScan::of (input);
            // Skipped entries are reported but do not become jobs, so they affect neither the
            // failure count nor the exit code.
            plan.skipped.insert (plan.skipped.end(), scan.skipped.begin(), scan.skipped.end());
            int found = 0;

            // An output folder inside the input folder holds this command's earlier results.
            for (const auto& file : scan.files)
                if (! file.isAChildOf (outputArgument))
                {
                    jobs.push_back ({ file, mirrored (file, file.getRelativePathFrom (input)), {} });
                    ++found;
                }

            // An empty folder has to show up as a failure, or a mistyped path would end as a
            // success with nothing rendered.
            if (found == 0)
                jobs.push_back ({ input, {}, "contains no WAV, AIFF or FLAC files" });

            continue;
        }

        if (outputIsFolder)
        {
            // The standard input has no file name to mirror, so its result is named stdin plus the
            // extension.
            const auto name = argument == "-" ? juce::String ("stdin") : input.getFileName();
            jobs.push_back ({ input, mirrored (input, name), {} });
            continue;
        }

        // One input to one named output file: the name's extension chooses the format.
        auto output = outputArgument;
        if (toStdout)
        {
            // There is exactly one input at this point, so refusing the whole plan loses no other
            // file. An empty format is accepted as well as "wav".
            if (options.render.format.isNotEmpty() && options.render.format != "wav")
                return Plan::refused ("-o - writes a WAV stream; --format " + options.render.format
                                      + " cannot go there");
        }
        else if (! isKnownAudioExtension (output))
        {
            // Only names without any extension get here, since unknown ones were refused above.
            // The extension is appended to the full name as it stands.
            output =
                juce::File (output.getFullPathName() + FileRenderer::outputExtension (input, options.render.format));
        }
        else if (options.render.format.isNotEmpty() && FileRenderer::formatOf (output) != options.render.format)
        {
            // The output is kept in the failed job, but the error alone decides that it is not
            // rendered.
            jobs.push_back (
                { input, output,
                  "--format " + options.render.format + " does not match the output name " + output.getFileName() });
            continue;
        }

        jobs.push_back ({ input, output, {} });
    }

    // Outputs never replace an input, never collide, and replace an existing file only on request.
    std::map<juce::String, int> outputs;
    // Collected from all jobs before any output is checked, so an output is also caught when it
    // would replace an input that comes later in the list.
    juce::StringArray inputPaths;
    for (const auto& job : jobs)
        inputPaths.add (job.input.getFullPathName());

    for (auto& job : jobs)
    {
        // Earlier errors win: each check runs only while the job has none, so the first cause is
        // the one reported.
        if (job.plannedError.isEmpty())
            job.plannedError = problemWithStandardStream (job.input);
        if (job.plannedError.isEmpty())
            job.plannedError = problemWithStandardStream (job.output);
        // The standard output is no path that could collide or exist, and a failed job must not
        // reserve a path that a later job can use.
        if (job.plannedError.isNotEmpty() || job.output == FileRenderer::standardOutput())
            continue;

        const auto path = job.output.getFullPathName();
        // Tested before the existence check, so --overwrite cannot lift it. The count makes the
        // first job keep a shared path and every later one fail: a.wav and a.flac in one folder
        // collide when both get the same extension.
        if (inputPaths.contains (path))
            job.plannedError = "the output " + path + " would replace an input";
        else if (outputs[path]++ > 0)
            job.plannedError = "another input already renders to " + path;
        else if (job.output.exists() && ! options.overwrite)
            job.plannedError = "the output " + path + " exists; use --overwrite to replace it";
    }

    return plan;
}

/** Builds and resets processors one at a time, on the thread that calls serve(), for workers
    that ask for one. */
class ProcessorFactory
{
public:
    explicit ProcessorFactory (const BatchOptions& optionsToUse) : options (optionsToUse) {}

    using Processor = std::unique_ptr<GuipluginAudioProcessor>;

    /** Called by a worker with its processor (or none yet): blocks until serve() has returned
        it to its construction state and configured it, or built a new one. */
    Processor request (Processor reuse)
    {
        // Lives on the worker's stack while the queue holds a pointer to it. That works because
        // get() does not return before serve() has set the promise; a wait with a timeout here
        // would leave a dangling pointer.
        Request entry { std::move (reuse), {} };
        auto future = entry.promise.get_future();
        {
            const std::lock_guard<std::mutex> lock (mutex);
            requests.push_back (&entry);
        }
        condition.notify_all();
        // Rethrows in the worker whatever building or configuring the processor threw on the
        // serving thread.
        return future.get();
    }

    /** Ends a serve() wait early, so progress shows at once. */
    void wake()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // The flag keeps a wake that arrives while serve() is not waiting; a bare notify would
            // be lost and progress would lag by up to the timeout.
            woken = true;
        }
        condition.notify_all();
    }

    /** Waits up to timeout for requests, then answers each one waiting. */
    void serve (std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock (mutex);
        // The predicate also covers requests queued before the wait began, so these are answered
        // without any delay.
        condition.wait_for (lock, timeout, [this] { return woken || ! requests.empty(); });
        woken = false;

        while (! requests.empty())
        {
            auto* entry = requests.front();
            requests.pop_front();
            // Building a processor can take long, and other workers must be able to queue requests
            // meanwhile. The loop tests the queue again under the lock, so those are answered in
            // the same call.
            lock.unlock();

            try
            {
                // Taken out of the entry first, so a processor whose reset or setup throws is
                // destroyed here and never goes back to a worker half prepared.
                auto processor = std::move (entry->processor);

                if (processor != nullptr)
                    processor->resetToConstructionState();
                else
                    processor = std::make_unique<GuipluginAudioProcessor>();

                // Needed for reused processors too, because the reset has also removed the preset
                // and settings of the previous file.
                configureProcessor (*processor, options);
                // Once the promise is set the worker may return and end the entry's life, so the
                // entry must not be used after this.
                entry->promise.set_value (std::move (processor));
            }
            catch (...)
            {
                // An exception that left serve() would end the rendering loop while workers still
                // wait; passing it on makes it the failure of one file.
                entry->promise.set_exception (std::current_exception());
            }

            lock.lock();
        }
    }

private:
    struct Request
    {
        // Null asks for a new processor, anything else for a reset of this one.
        Processor processor;
        std::promise<Processor> promise;
    };

    // Held by reference, so the options must outlive the factory.
    const BatchOptions& options;
    std::mutex mutex;
    std::condition_variable condition;
    bool woken = false;
    std::deque<Request*> requests;
};

juce::var jsonObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The returned var takes a counted reference to the object and so owns it; no delete is
    // needed.
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        object->setProperty (name, value);
    return juce::var (object);
}

/** The skipped entries for --json: a name that is not UTF-8 also as its bytes in hex, so a script
    can tell the file exactly. */
juce::Array<juce::var> skippedEntries (const std::vector<FolderScan::Skipped>& skipped)
{
    juce::Array<juce::var> entries;

    for (const auto& entry : skipped)
    {
        auto object = jsonObject ({ { "input", FolderScan::displayable (entry.path) }, { "reason", entry.reason } });
        // Group size 0 writes the digits without spaces, so the two bytes 61 and FF become "61ff".
        // The readable "input" is present in either case.
        if (! FolderScan::isNameable (entry.path))
            object.getDynamicObject()->setProperty (
                "input_hex", juce::String::toHexString (entry.path.data(), (int) entry.path.size(), 0));
        entries.add (object);
    }

    return entries;
}

/** The warning for an output with samples beyond full scale, or nothing. */
juce::String clippingWarning (const RenderResult& result)
{
    if (result.clippedSamples == 0)
        return {};

    // A peak of 1.25 is reported as +1.9 dB over full scale, printed as "1.9 dBFS".
    return "clips: peak " + juce::String (juce::Decibels::gainToDecibels (result.peak), 1) + " dBFS, "
           + juce::String (result.clippedSamples) + " samples beyond full scale";
}

int printDryRun (const Plan& plan, bool json)
{
    const auto& jobs = plan.jobs;
    juce::Array<juce::var> entries;
    int failed = 0;

    for (const auto& job : jobs)
    {
        const auto input = FileRenderer::displayName (job.input);
        // Counts planned and probed errors alike, since probeInputs has stored its findings in the
        // same field. One of them is enough for exit code 1.
        failed += job.plannedError.isEmpty() ? 0 : 1;

        if (json)
            entries.add (job.plannedError.isEmpty()
                             ? jsonObject ({ { "input", input },
                                             { "output", FileRenderer::displayName (job.output) },
                                             { "seconds", job.seconds } })
                             : jsonObject ({ { "input", input }, { "error", job.plannedError } }));
        else if (job.plannedError.isEmpty())
            std::printf ("%s -> %s\n", input.toRawUTF8(), FileRenderer::displayName (job.output).toRawUTF8());
        else
            std::printf ("%s: error: %s\n", input.toRawUTF8(), job.plannedError.toRawUTF8());
    }

    if (json)
    {
        const auto list =
            jsonObject ({ { "dry_run", true }, { "files", entries }, { "skipped", skippedEntries (plan.skipped) } });
        std::printf ("%s\n", JsonText::toString (list).toRawUTF8());
    }
    else
    {
        for (const auto& entry : plan.skipped)
            std::printf ("%s: warning: %s\n", FolderScan::displayable (entry.path).toRawUTF8(),
                         entry.reason.toRawUTF8());
    }

    return failed > 0 ? 1 : 0;
}
/** Opens every input that has no error yet, so --dry-run reports what a render would; the
    audio seconds to render in all. */
double probeInputs (std::vector<Job>& jobs)
{
    FileRenderer probe;
    double audioTotal = 0.0;

    for (auto& job : jobs)
        if (job.plannedError.isEmpty())
        {
            // One FileRenderer serves all checks in turn. Writing its error into the job keeps an
            // unreadable input away from the workers later.
            const auto checked = probe.check (job.input);
            job.plannedError = checked.error;
            audioTotal += (job.seconds = checked.seconds);
        }

    return audioTotal;
}

/** Every job's result, and the seconds the rendering took. */
struct Outcome
{
    std::vector<RenderResult> results;
    double seconds = 0.0;
};

/** Renders the jobs without a planned error on options.jobs workers while this thread serves
    them processors and shows the progress; each file's errors and warnings are printed as it
    ends. */
Outcome renderJobs (const std::vector<Job>& jobs, const BatchOptions& options, Console& console, double audioTotal)
{
    const int numJobs = (int) jobs.size();
    // Sized once and never resized while workers run. Each worker writes only the slot of the job
    // it has claimed, so the slots need no lock.
    std::vector<RenderResult> results ((size_t) numJobs);
    // Indices into jobs, so results stay in job order whatever order the workers finish in: with
    // job 1 failed in planning, jobs 0, 1, 2 give { 0, 2 }.
    std::vector<size_t> toRender;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        if (jobs[i].plannedError.isEmpty())
            toRender.push_back (i);
        else
            results[i].error = jobs[i].plannedError;
    }

    for (const auto& job : jobs)
        if (! job.plannedError.isEmpty())
            console.error (FileRenderer::displayName (job.input) + ": " + job.plannedError);

    // No more workers than files, and at least one if there is a file: 8 requested for 3 files
    // gives 3, 0 requested gives 1, and nothing to render gives none.
    const int numWorkers = juce::jlimit (0, juce::jmax (1, options.jobs), (int) toRender.size());
    ProcessorFactory factory (options);
    InterruptCleanup::install();

    const auto start = juce::Time::getMillisecondCounterHiRes();
    std::atomic<size_t> next { 0 };
    // Jobs that failed in planning count as done from the start; without them the loop below could
    // never reach numJobs.
    std::atomic<int> done { numJobs - (int) toRender.size() };
    // Shared by all renderers, which add to it while they work, so the bar also moves within a
    // long file. A value of 1500000 is shown as 1.5 s.
    std::atomic<juce::int64> audioMicrosecondsDone { 0 };

    std::vector<std::thread> workers;
    for (int w = 0; w < numWorkers; ++w)
    {
        workers.emplace_back (
            [&, w]
            {
                InterruptCleanup::blockInThisThread();
                FileRenderer renderer;
                ProcessorFactory::Processor processor;

                // The atomic increment gives each index to one worker only, so a free worker takes
                // the next file and long files do not hold up a fixed share. Every worker leaves
                // on its first index past the end.
                for (size_t k; (k = next++) < toRender.size();)
                {
                    const auto& job = jobs[toRender[k]];
                    auto& result = results[toRender[k]];

                    try
                    {
                        // The move leaves processor null until the answer is assigned. If the
                        // request throws, it stays null and the next file starts with a newly
                        // built processor.
                        processor = factory.request (std::move (processor));
                        result = renderer.render (*processor, job.input, job.output, options.render, w,
                                                  audioMicrosecondsDone);
                    }
                    catch (const std::exception& e)
                    {
                        result.error = juce::String ("cannot create the processor: ") + e.what();
                    }

                    // Clipping joins the other warnings here, so it is printed with them and also
                    // reaches the "warnings" list of the JSON summary.
                    if (result.ok)
                        if (const auto clipping = clippingWarning (result); clipping.isNotEmpty())
                            result.warnings.add (clipping);

                    const auto name = FileRenderer::displayName (job.input);
                    for (const auto& warning : result.warnings)
                        console.warning (name + ": " + warning);

                    if (! result.ok)
                        console.error (name + ": " + result.error);

                    // Counted before the wake, so the serving thread finds the new number when it
                    // looks. It comes after the file's messages, which are then out before the
                    // file counts as done.
                    ++done;
                    factory.wake();
                }
            });
    }

    const auto elapsed = [start] { return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0; };

    // This thread has to keep serving until every file is counted, because a worker blocks in
    // request() until it is answered. A file is counted only after its request has returned, so no
    // request can be left over when the loop ends.
    while (done.load() < numJobs)
    {
        console.progress (done.load(), numJobs, (double) audioMicrosecondsDone.load() / 1.0e6, audioTotal, elapsed());
        factory.serve (std::chrono::milliseconds (100));
    }

    // The workers refer to local variables of this function, the factory among them, so they must
    // end before it returns.
    for (auto& worker : workers)
        worker.join();

    console.endProgress();

    return { std::move (results), elapsed() };
}
} // namespace

void configureProcessor (GuipluginAudioProcessor& processor, const BatchOptions& options)
{
    // An empty blob means no preset was given. The single settings follow the preset, so they win
    // where both set the same parameter.
    if (! options.presetState.isEmpty())
        processor.getPresetManager().loadPreset (options.presetState);

    ParameterSettings::apply (processor, options.settings);
}

int runBatch (const BatchOptions& options)
{
    // A dry run is allowed, since it writes no audio to the standard output. The comma expression
    // prints the message and then yields the exit code 2.
    if (options.json && options.output == "-" && ! options.dryRun)
        return std::fprintf (stderr, "kt9w-render: error: --json and -o - both need the standard output\n"), 2;

    auto plan = planJobs (options);
    if (plan.usageError.isNotEmpty())
        return std::fprintf (stderr, "kt9w-render: error: %s\n", plan.usageError.toRawUTF8()), 2;

    auto& jobs = plan.jobs;
    const int numJobs = (int) jobs.size();
    // -q leaves only what went wrong or was changed; --json carries the summary and warnings itself.
    const bool chatty = ! options.quiet && ! options.json;
    // The progress line needs a terminal, because its control codes would litter a log file. With
    // -q the warnings are still shown; with --json both they and the summary line are left to the
    // JSON object.
    Console console (chatty && isatty (STDERR_FILENO) != 0, ! options.json, ! options.json);

    // Has to come before both branches below: the dry run prints the errors and lengths it finds,
    // and renderJobs leaves out the inputs it rejects.
    const double audioTotal = probeInputs (jobs);

    if (options.dryRun)
        return printDryRun (plan, options.json);

    for (const auto& entry : plan.skipped)
        console.warning (FolderScan::displayable (entry.path) + ": " + entry.reason);

    const auto [results, seconds] = renderJobs (jobs, options, console, audioTotal);
    int rendered = 0;
    double audioSeconds = 0.0;
    juce::Array<juce::var> failures, warnings, clipped;

    // Results and jobs have the same length and order, so one index names the input, the output
    // and the result.
    for (size_t i = 0; i < results.size(); ++i)
    {
        const auto& result = results[i];
        const auto input = FileRenderer::displayName (jobs[i].input);
        rendered += result.ok ? 1 : 0;
        audioSeconds += result.audioSeconds;

        if (! result.ok)
            failures.add (jsonObject ({ { "input", input }, { "error", result.error } }));

        for (const auto& warning : result.warnings)
            warnings.add (jsonObject ({ { "input", input }, { "warning", warning } }));

        // Gives scripts the numbers, in addition to the text of the same file's clipping warning.
        if (result.ok && result.clippedSamples > 0)
            clipped.add (jsonObject ({ { "input", input },
                                       { "output", FileRenderer::displayName (jobs[i].output) },
                                       { "peak_dbfs", juce::Decibels::gainToDecibels (result.peak) },
                                       { "clipped_samples", result.clippedSamples } }));
    }

    // Everything not rendered counts as failed, including the jobs that never reached a worker.
    const int failed = numJobs - rendered;
    // Audio is summed over all workers but the time is that of the whole run, so parallel work
    // raises the factor: 120 s of audio in 8 s gives 15.
    const double realTimeFactor = seconds > 0.0 ? audioSeconds / seconds : 0.0;

    if (options.json)
    {
        const auto summary = jsonObject ({ { "files", numJobs },
                                           { "rendered", rendered },
                                           { "failed", failed },
                                           { "audio_seconds", audioSeconds },
                                           { "seconds", seconds },
                                           { "real_time_factor", realTimeFactor },
                                           { "failures", failures },
                                           { "warnings", warnings },
                                           { "clipped", clipped },
                                           { "skipped", skippedEntries (plan.skipped) } });
        std::printf ("%s\n", JsonText::toString (summary).toRawUTF8());
    }
    else
    {
        juce::String summary;
        summary << "kt9w-render: " << rendered << " of " << numJobs << " files rendered";
        if (failed > 0)
            summary << " (" << failed << " failed)";
        if (! plan.skipped.empty())
            summary << ", " << (int) plan.skipped.size() << " skipped";
        summary << ", " << juce::String (audioSeconds, 1) << " s of audio in " << juce::String (seconds, 2) << " s";
        if (realTimeFactor > 0.0 && audioSeconds > 0.0)
            summary << ", real-time factor " << juce::String (realTimeFactor, 1);
        // With -q the summary line appears only if something failed.
        if (! options.quiet || failed > 0)
            console.summary (summary);
    }

    // A run without any job also counts as a failure.
    return failed > 0 || numJobs == 0 ? 1 : 0;
}
