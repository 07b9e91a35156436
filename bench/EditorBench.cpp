#include <benchmark/benchmark.h>

#include "PluginEditor.h"
#include "SandboxHome.h"

#include <memory>
#include <unistd.h>

namespace
{
std::unique_ptr<GuipluginAudioProcessor> processor;
juce::File scratchHome;

/** Opening the first editor of the process: the film strips are decoded here. Must run first. */
void firstOpen (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto editor = std::make_unique<GuipluginAudioProcessorEditor> (*processor);
        benchmark::DoNotOptimize (editor.get());
    }
}

/** Opening the window again, as a user closing and reopening it does. */
void reopen (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto editor = std::make_unique<GuipluginAudioProcessorEditor> (*processor);
        benchmark::DoNotOptimize (editor.get());
    }
}

/** Painting the whole window once at a size ratio given in percent. */
void paintWhole (benchmark::State& state)
{
    GuipluginAudioProcessorEditor editor (*processor);
    const auto ratio = (double) state.range (0) / 100.0;
    editor.setSize ((int) (999 * ratio), (int) (848 * ratio));
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelData());
    }
}

/** Gives the run a home of its own, so no preset or settings file lands in the user's folders. */
void enterScratchHome()
{
    scratchHome = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("kt9w-editor-bench-" + juce::String (getpid()));
    enterSandboxHome (scratchHome);
}
} // namespace

int main (int argc, char** argv)
{
    enterScratchHome();
    benchmark::Initialize (&argc, argv);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    processor = std::make_unique<GuipluginAudioProcessor>();

    // Registered in this order so the first-open case meets a process with nothing decoded.
    benchmark::RegisterBenchmark ("EditorOpen/First", firstOpen)->Iterations (1)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("EditorOpen/Again", reopen)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("EditorPaint/Whole", paintWhole)->Arg (25)->Arg (55)->Arg (100)->Unit (benchmark::kMillisecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    processor.reset();
    scratchHome.deleteRecursively();
    return 0;
}
