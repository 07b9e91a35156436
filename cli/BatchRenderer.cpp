#include "BatchRenderer.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace
{
struct Job
{
    juce::File input, output;
    juce::String plannedError;
};

/** Prints lines from several workers without tearing the progress bar. */
class Console
{
public:
    explicit Console (bool showProgressBar) : showProgress (showProgressBar) {}

    void error (const juce::String& line) { print (stderr, "kt9w-render: error: " + line); }
    void warning (const juce::String& line) { print (stderr, "kt9w-render: warning: " + line); }

    void progress (int done, int total)
    {
        if (! showProgress)
            return;

        const std::lock_guard<std::mutex> lock (mutex);
        constexpr int width = 30;
        const int filled = total > 0 ? done * width / total : width;
        std::fprintf (stderr, "\r[%s%s] %d/%d files", juce::String::repeatedString ("#", filled).toRawUTF8(),
                      juce::String::repeatedString ("-", width - filled).toRawUTF8(), done, total);
        std::fflush (stderr);
    }

    void endProgress()
    {
        if (showProgress)
            std::fprintf (stderr, "\r\033[K");
    }

private:
    void print (std::FILE* stream, const juce::String& line)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (showProgress)
            std::fprintf (stderr, "\r\033[K");
        std::fprintf (stream, "%s\n", line.toRawUTF8());
        std::fflush (stream);
    }

    const bool showProgress;
    std::mutex mutex;
};

juce::File absoluteFile (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

bool isKnownAudioExtension (const juce::File& file)
{
    return FileRenderer::formatOf (file).isNotEmpty();
}

/** Turns the inputs into jobs; problems found here become jobs that fail with a message. */
std::vector<Job> planJobs (const BatchOptions& options)
{
    std::vector<Job> jobs;
    const auto outputArgument = absoluteFile (options.output);
    bool anyFolder = false;

    for (const auto& input : options.inputs)
        anyFolder = anyFolder || absoluteFile (input).isDirectory();

    const bool outputIsFolder = options.inputs.size() > 1 || anyFolder || options.output.endsWithChar ('/')
                                || outputArgument.isDirectory();

    const auto mirrored = [&] (const juce::File& input, const juce::String& relativePath)
    {
        const auto target = outputArgument.getChildFile (relativePath);
        return target.withFileExtension (FileRenderer::outputExtension (input, options.render.format));
    };

    for (const auto& argument : options.inputs)
    {
        const auto input = absoluteFile (argument);

        if (input.isDirectory())
        {
            if (! options.recursive)
            {
                jobs.push_back ({ input, {}, "is a folder; use -r to render the audio files in it" });
                continue;
            }

            auto files = input.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::noCycles);
            files.sort();
            int found = 0;

            for (const auto& file : files)
                if (isKnownAudioExtension (file) && ! file.isHidden())
                {
                    jobs.push_back ({ file, mirrored (file, file.getRelativePathFrom (input)), {} });
                    ++found;
                }

            if (found == 0)
                jobs.push_back ({ input, {}, "contains no WAV, AIFF or FLAC files" });

            continue;
        }

        if (outputIsFolder)
        {
            jobs.push_back ({ input, mirrored (input, input.getFileName()), {} });
            continue;
        }

        // One input to one named output file: the name's extension chooses the format.
        auto output = outputArgument;
        if (! isKnownAudioExtension (output))
            output = juce::File (output.getFullPathName() + FileRenderer::outputExtension (input, options.render.format));
        else if (options.render.format.isNotEmpty() && FileRenderer::formatOf (output) != options.render.format)
        {
            jobs.push_back ({ input, output, "--format " + options.render.format + " does not match the output name " + output.getFileName() });
            continue;
        }

        jobs.push_back ({ input, output, {} });
    }

    // Outputs never replace an input, never collide, and replace an existing file only on request.
    std::map<juce::String, int> outputs;
    juce::StringArray inputPaths;
    for (const auto& job : jobs)
        inputPaths.add (job.input.getFullPathName());

    for (auto& job : jobs)
    {
        if (job.plannedError.isNotEmpty())
            continue;

        const auto path = job.output.getFullPathName();
        if (inputPaths.contains (path))
            job.plannedError = "the output " + path + " would replace an input";
        else if (outputs[path]++ > 0)
            job.plannedError = "another input already renders to " + path;
        else if (job.output.exists() && ! options.overwrite)
            job.plannedError = "the output " + path + " exists; use --overwrite to replace it";
    }

    return jobs;
}
/** Builds processors on the thread that calls serve() for workers that ask for one. */
class ProcessorFactory
{
public:
    explicit ProcessorFactory (const BatchOptions& optionsToUse) : options (optionsToUse) {}

    /** Called by a worker: blocks until serve() has built the processor. */
    std::unique_ptr<GuipluginAudioProcessor> request()
    {
        std::promise<std::unique_ptr<GuipluginAudioProcessor>> promise;
        auto future = promise.get_future();
        {
            const std::lock_guard<std::mutex> lock (mutex);
            requests.push_back (&promise);
        }
        condition.notify_all();
        return future.get();
    }

    /** Ends a serve() wait early, so progress shows at once. */
    void wake()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            woken = true;
        }
        condition.notify_all();
    }

    /** Waits up to timeout for requests, then builds a processor for each one waiting. */
    void serve (std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock (mutex);
        condition.wait_for (lock, timeout, [this] { return woken || ! requests.empty(); });
        woken = false;

        while (! requests.empty())
        {
            auto* promise = requests.front();
            requests.pop_front();
            lock.unlock();

            try
            {
                promise->set_value (makeConfiguredProcessor (options));
            }
            catch (...)
            {
                promise->set_exception (std::current_exception());
            }

            lock.lock();
        }
    }

private:
    const BatchOptions& options;
    std::mutex mutex;
    std::condition_variable condition;
    bool woken = false;
    std::deque<std::promise<std::unique_ptr<GuipluginAudioProcessor>>*> requests;
};
} // namespace

std::unique_ptr<GuipluginAudioProcessor> makeConfiguredProcessor (const BatchOptions& options)
{
    auto processor = std::make_unique<GuipluginAudioProcessor>();

    if (! options.presetState.isEmpty())
        processor->setStateInformation (options.presetState.getData(), (int) options.presetState.getSize());

    ParameterSettings::apply (*processor, options.settings);
    return processor;
}

int runBatch (const BatchOptions& options)
{
    const auto jobs = planJobs (options);
    const int numJobs = (int) jobs.size();
    Console console (! options.quiet && isatty (STDERR_FILENO) != 0);

    std::vector<RenderResult> results ((size_t) numJobs);
    std::vector<size_t> toRender;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        if (jobs[i].plannedError.isEmpty())
            toRender.push_back (i);
        else
            results[i].error = jobs[i].plannedError;
    }

    for (size_t i = 0; i < jobs.size(); ++i)
        if (! jobs[i].plannedError.isEmpty())
            console.error (jobs[i].input.getFullPathName() + ": " + jobs[i].plannedError);

    // Every file gets a new processor, so its render does not depend on which files the worker
    // rendered before. Processors are built on this thread, which runs the message manager; the
    // workers only prepare and process them, as a host's audio side would.
    const int numWorkers = juce::jlimit (0, juce::jmax (1, options.jobs), (int) toRender.size());
    ProcessorFactory factory (options);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    std::atomic<size_t> next { 0 };
    std::atomic<int> done { numJobs - (int) toRender.size() };

    std::vector<std::thread> workers;
    for (int w = 0; w < numWorkers; ++w)
    {
        workers.emplace_back ([&]
        {
            FileRenderer renderer;

            for (size_t k; (k = next++) < toRender.size();)
            {
                const auto& job = jobs[toRender[k]];
                auto& result = results[toRender[k]];

                try
                {
                    const auto processor = factory.request();
                    result = renderer.render (*processor, job.input, job.output, options.render);
                }
                catch (const std::exception& e)
                {
                    result.error = juce::String ("cannot create the processor: ") + e.what();
                }

                if (! result.ok)
                    console.error (job.input.getFullPathName() + ": " + result.error);
                else if (options.normalizeCheck && result.peak > 1.0f)
                    console.warning (job.output.getFullPathName() + " clips: peak "
                                     + juce::String (juce::Decibels::gainToDecibels (result.peak), 1) + " dBFS");

                ++done;
                factory.wake();
            }
        });
    }

    while (done.load() < numJobs)
    {
        console.progress (done.load(), numJobs);
        factory.serve (std::chrono::milliseconds (100));
    }

    for (auto& worker : workers)
        worker.join();

    console.progress (numJobs, numJobs);
    console.endProgress();

    const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    int rendered = 0;
    double audioSeconds = 0.0;
    for (const auto& result : results)
    {
        rendered += result.ok ? 1 : 0;
        audioSeconds += result.audioSeconds;
    }

    const int failed = numJobs - rendered;
    juce::String summary;
    summary << "kt9w-render: " << rendered << " of " << numJobs << " files rendered";
    if (failed > 0)
        summary << " (" << failed << " failed)";
    summary << ", " << juce::String (audioSeconds, 1) << " s of audio in " << juce::String (seconds, 2) << " s";
    if (seconds > 0.0 && audioSeconds > 0.0)
        summary << ", real-time factor " << juce::String (audioSeconds / seconds, 1);
    std::printf ("%s\n", summary.toRawUTF8());

    return failed > 0 || numJobs == 0 ? 1 : 0;
}
