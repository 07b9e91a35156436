#include <benchmark/benchmark.h>

#include "SandboxHome.h"
#include "editor/PluginEditor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace
{
/** Seconds the closed window is given to hand its memory back before the last reading. */
constexpr int settleAfterCloseMs = 10000;

const char* const scenarioFlag = "--editor-scenario=";

/** Names the run's home for the scenarios it starts. */
const char* const runHomeVariable = "KT9W_EDITOR_BENCH_HOME";

double nowSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** Resident memory of this process in megabytes. */
double residentMegabytes()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    const auto line = status.fromFirstOccurrenceOf ("VmRSS:", false, false).upToFirstOccurrenceOf ("\n", false, false);
    return line.trim().getDoubleValue() / 1024.0;
}

/** Gives the run a home of its own, so no preset or settings file lands in the user's folders. */
juce::File enterScratchHome()
{
    // A scenario's home lies inside the run's own, so a scenario that dies leaves nothing behind
    // once the run ends.
    const auto runHome = juce::SystemStats::getEnvironmentVariable (runHomeVariable, {});
    const auto base =
        runHome.isNotEmpty() ? juce::File (runHome) : juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto home = base.getChildFile ("kt9w-editor-bench-" + juce::String (getpid()));
    enterSandboxHome (home);
    return home;
}

/** Creates the editor and paints it whole once onto surface, as a host showing the window does;
    returns the seconds that took and leaves the editor open. */
double openAndPaint (GuipluginAudioProcessor& processor, std::unique_ptr<juce::AudioProcessorEditor>& editor,
                     juce::Image& surface)
{
    const auto start = nowSeconds();
    editor.reset (processor.createEditor());
    juce::Graphics g (surface);
    editor->paintEntireComponent (g, true);
    return nowSeconds() - start;
}

/** Stops the message loop after the closed window has had its time. */
class StopLoopLater : private juce::Timer
{
public:
    StopLoopLater() { startTimer (settleAfterCloseMs); }

private:
    void timerCallback() override
    {
        stopTimer();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }
};

/** A desktop window holding the editor, as a host's plug-in window does; it notes when its first
    paint, the editor's included, is done and then ends the message loop. */
class FirstPaintWindow : public juce::Component
{
public:
    void paintOverChildren (juce::Graphics&) override
    {
        if (paintedAt > 0.0)
            return;

        paintedAt = nowSeconds();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    double paintedAt = 0.0;
};

/** Seconds from createEditor until the editor has been painted in a window on the screen. With
    scanFonts, the framework's scan of the system's fonts runs first inside the timed span, as it
    did in every editor that made its typeface from font bytes. */
double openInWindow (GuipluginAudioProcessor& processor, bool scanFonts)
{
    // A host has its own windows on the screen already: the framework's first contact with the
    // display and its default look are not the editor's to pay.
    juce::Desktop::getInstance().getDisplays();
    juce::LookAndFeel::getDefaultLookAndFeel();

    const auto start = nowSeconds();

    if (scanFonts)
        juce::Font::findAllTypefaceNames();

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    FirstPaintWindow window;
    window.setSize (editor->getWidth(), editor->getHeight());
    window.addAndMakeVisible (*editor);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible (true);

    StopLoopLater giveUp;
    juce::MessageManager::getInstance()->runDispatchLoop();
    return window.paintedAt > 0.0 ? window.paintedAt - start : -1.0;
}

/** Writes the window settings so that the editor opens at a size ratio. */
void storeSizeRatio (double ratio)
{
    const auto settingsFile = GuipluginAudioProcessorEditor::windowSettingsFile();
    settingsFile.getParentDirectory().createDirectory();
    settingsFile.replaceWithText ("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"sizeRatio\" val=\""
                                  + juce::String (ratio) + "\"/></PROPERTIES>");
}

/** One process's life with the editor at a size ratio in percent. "paint:R" opens, closes and
    reopens it and prints open and reopen seconds and resident megabytes alone, open and after
    closing; "window:R" and "window-scan:R" print the seconds to its first paint in a window. */
int runScenario (const juce::String& scenario)
{
    const auto home = enterScratchHome();
    const auto kind = scenario.upToFirstOccurrenceOf (":", false, false);
    const auto ratio = scenario.fromFirstOccurrenceOf (":", false, false).getDoubleValue() / 100.0;

    if (kind.startsWith ("window"))
    {
        {
            juce::ScopedJuceInitialiser_GUI juceInitialiser;
            auto processor = std::make_unique<GuipluginAudioProcessor>();
            storeSizeRatio (ratio);
            std::printf ("%.6f\n", openInWindow (*processor, kind == "window-scan"));
            std::fflush (stdout);
        }

        home.deleteRecursively();
        return 0;
    }

    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        auto processor = std::make_unique<GuipluginAudioProcessor>();
        storeSizeRatio (ratio);

        // The window's own surface stands for the host's: made before the first reading, so that
        // the figures are the editor's and the allocator's handling of one large block stays out.
        juce::Image surface (juce::Image::ARGB, GuipluginAudioProcessorEditor::baseWidth,
                             GuipluginAudioProcessorEditor::baseHeight, false);
        surface.clear (surface.getBounds(), juce::Colours::black);

        const auto alone = residentMegabytes();
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        const auto openSeconds = openAndPaint (*processor, editor, surface);

        const auto open = residentMegabytes();
        editor.reset();
        const auto reopenSeconds = openAndPaint (*processor, editor, surface);
        editor.reset();

        {
            StopLoopLater stop;
            juce::MessageManager::getInstance()->runDispatchLoop();
        }

        const auto closed = residentMegabytes();
        std::printf ("%.6f %.6f %.3f %.3f %.3f\n", openSeconds, reopenSeconds, alone, open, closed);
        std::fflush (stdout);
        processor.reset();
    }

    home.deleteRecursively();
    return 0;
}

/** Runs one scenario in a fresh process, so that every figure starts from nothing decoded and
    memory one run frees does not flatter the next; returns the figures it printed. */
juce::StringArray runInFreshProcess (const juce::String& scenario)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    juce::ChildProcess child;

    if (! child.start (juce::StringArray { self.getFullPathName(), scenarioFlag + scenario }))
        return {};

    const auto figures = juce::StringArray::fromTokens (child.readAllProcessOutput().trim(), " ", "");
    child.waitForProcessToFinish (60000);
    return figures;
}

void editorLife (benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto figures = runInFreshProcess ("paint:" + juce::String (state.range (0)));

        if (figures.size() != 5)
        {
            state.SkipWithError ("the scenario printed no figures");
            return;
        }

        state.SetIterationTime (figures[0].getDoubleValue());
        state.counters["reopen_ms"] = figures[1].getDoubleValue() * 1000.0;
        state.counters["alone_mb"] = figures[2].getDoubleValue();
        state.counters["open_above_mb"] = figures[3].getDoubleValue() - figures[2].getDoubleValue();
        state.counters["closed_above_mb"] = figures[4].getDoubleValue() - figures[2].getDoubleValue();
    }
}

/** The first paint in a real window, with or without the font scan of earlier editors. */
void windowLife (benchmark::State& state, const char* kind)
{
    for (auto _ : state)
    {
        const auto figures = runInFreshProcess (juce::String (kind) + ":" + juce::String (state.range (0)));

        if (figures.size() != 1 || figures[0].getDoubleValue() < 0.0)
        {
            state.SkipWithError ("the window was never painted");
            return;
        }

        state.SetIterationTime (figures[0].getDoubleValue());
    }
}

std::unique_ptr<GuipluginAudioProcessor> processor;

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
} // namespace

int main (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith (scenarioFlag))
            return runScenario (juce::String (argv[i]).fromFirstOccurrenceOf (scenarioFlag, false, false));

    const auto home = enterScratchHome();
    setenv (runHomeVariable, home.getFullPathName().toRawUTF8(), 1);
    benchmark::Initialize (&argc, argv);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    processor = std::make_unique<GuipluginAudioProcessor>();

    // Each life is a process of its own; the default size first, then the largest.
    benchmark::RegisterBenchmark ("EditorOpen/new", editorLife)
        ->ArgName ("ratio")
        ->Arg (55)
        ->Arg (100)
        ->Iterations (1)
        ->Repetitions (3)
        ->UseManualTime()
        ->Unit (benchmark::kMillisecond);

    // The window figures, with the scan of the system's fonts that earlier editors started as the
    // in-run baseline; repetitions interleaved so that load hits both alike.
    for (const auto* kind : { "window", "window-scan" })
        benchmark::RegisterBenchmark ((juce::String ("EditorWindow/") + kind).toRawUTF8(), windowLife, kind)
            ->ArgName ("ratio")
            ->Arg (55)
            ->Iterations (1)
            ->Repetitions (5)
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond);

    benchmark::RegisterBenchmark ("EditorPaint/Whole", paintWhole)
        ->Arg (25)
        ->Arg (55)
        ->Arg (100)
        ->Unit (benchmark::kMillisecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    processor.reset();
    home.deleteRecursively();
    return 0;
}
