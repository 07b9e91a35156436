// Speed of the whole processor as a host drives it, and the cost of making one.
//
//   processBlock/<rate>/<block>/<kernel>: stereo blocks through the default settings, after the
//   first-use fades have passed. "rtf" is the real-time factor on one core (seconds of audio per
//   second of processing), "cpu%" the share of one core that real-time playback takes.
//   kernel 0 is the network's best kernel on this machine, 1 forces SSE4.1.
//
//   construction: a new processor (twenty model loads, parameters, preset folder), with the
//   object's size and the heap it takes besides.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <memory>

namespace
{
void processBlock (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int blockSize = (int) state.range (1);
    const auto isa = state.range (2) == 0 ? bestSupportedLstmIsa() : LstmIsa::sse41;

    if (! setLstmIsa (isa))
    {
        state.SkipWithError ("kernel not supported on this machine");
        return;
    }

    auto processor = std::make_unique<GuipluginAudioProcessor>();
    processor->setPlayConfigDetails (2, 2, rate, blockSize);
    processor->prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> source (2, blockSize * 64);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (c, i, 0.4f * (float) std::sin (0.013 * (c + 1) * i) + 0.1f * (float) std::sin (0.31 * i));

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int index = 0;
    const auto next = [&]
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, (index % 64) * blockSize, blockSize);
        ++index;
        processor->processBlock (block, midi);
    };

    // Past the first-use fades and gain ramps.
    for (int i = 0; i < (int) (2.0 * rate) / blockSize; ++i)
        next();

    for (auto _ : state)
    {
        next();
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    const double audioSeconds = (double) blockSize * (double) state.iterations() / rate;
    state.counters["rtf"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["cpu%"] = benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (lstmIsaName (isa));
    setLstmIsa (bestSupportedLstmIsa());
}

void construction (benchmark::State& state)
{
    double heapBytes = 0.0;

    for (auto _ : state)
    {
        const auto before = mallinfo2().uordblks;
        auto processor = std::make_unique<GuipluginAudioProcessor>();
        heapBytes = (double) (mallinfo2().uordblks - before) - (double) sizeof (GuipluginAudioProcessor);
        benchmark::DoNotOptimize (processor.get());
    }

    state.counters["object_bytes"] = (double) sizeof (GuipluginAudioProcessor);
    state.counters["heap_bytes"] = heapBytes;
}
} // namespace

BENCHMARK (processBlock)
    ->ArgNames ({ "rate", "block", "kernel" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 512 }, { 0 } })
    ->Args ({ 48000, 64, 1 })
    ->Args ({ 48000, 512, 1 })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (construction)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // The parameter state runs a timer: a message manager for the whole run, gone before exit.
    const juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
