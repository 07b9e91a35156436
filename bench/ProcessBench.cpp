// Speed of the whole processor as a host drives it, and the cost of making one.
//
//   processBlock/<rate>/<block>/<kernel>: stereo blocks through the default settings, after the
//   first-use fades have passed. "rtf" is the real-time factor on one core (seconds of audio per
//   second of processing), "cpu%" the share of one core that real-time playback takes.
//   kernel 0 is the network's best kernel on this machine, 1 forces SSE4.1.
//
//   network/<block>: the network stage alone, the model pair processBlock runs at 48 kHz with the
//   default settings, stepped over blocks of the same length and signal. processBlock at 48 kHz
//   less this is what the rest of the chain costs.
//
//   constructionFirst: the first processor of the process, which parses the ten embedded models
//   (once, shared by every later processor), with the object's size and the heap it takes besides.
//   construction: a later processor (parameters, preset folder, the shared models), the same way.
//   modelParse: the ten model texts parsed, the work every construction did before the models
//   were shared, as the in-run baseline of both.

#include "neural/LstmKernelChoice.h"
#include "plugin/PluginProcessor.h"

#include <BinaryData.h>
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int sourceBlocks = 64;

juce::AudioBuffer<float> makeSource (int blockSize)
{
    juce::AudioBuffer<float> source (2, blockSize * sourceBlocks);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (c, i, 0.4f * (float) std::sin (0.013 * (c + 1) * i) + 0.1f * (float) std::sin (0.31 * i));

    return source;
}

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

    const auto source = makeSource (blockSize);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int index = 0;
    const auto next = [&]
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, (index % sourceBlocks) * blockSize, blockSize);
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
    state.counters["cpu%"] =
        benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (lstmIsaName (isa));
    setLstmIsa (bestSupportedLstmIsa());
}

void network (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);

    // The pair the default settings (overdrive on) run at 48 kHz, loaded as the processor does.
    RT_LSTM left, right;
    left.load_json (juce::MemoryBlock (BinaryData::SP1200_48_json, (size_t) BinaryData::SP1200_48_jsonSize));
    right = left;

    const auto source = makeSource (blockSize);
    juce::AudioBuffer<float> block (2, blockSize);
    int index = 0;
    const juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, (index % sourceBlocks) * blockSize, blockSize);
        ++index;

        if (left.input_size() >= 2)
            RT_LSTM::run_block_conditioned_stereo (left, right, block.getWritePointer (0), block.getWritePointer (1),
                                                   blockSize, 1.0f);
        else
            RT_LSTM::run_block_stereo (left, right, block.getWritePointer (0), block.getWritePointer (1), blockSize);

        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    state.SetLabel (lstmIsaName (activeLstmIsa()));
}

void measureConstruction (benchmark::State& state)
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

void constructionFirst (benchmark::State& state)
{
    measureConstruction (state);
}

void construction (benchmark::State& state)
{
    measureConstruction (state);
}

void modelParse (benchmark::State& state)
{
    std::vector<juce::MemoryBlock> texts;

    for (int slot = 0; slot < ModelBank::numSlots; ++slot)
        texts.push_back (ModelBank::modelText (slot));

    for (auto _ : state)
        for (const auto& text : texts)
            benchmark::DoNotOptimize (loadLstmWeights (text));
}
} // namespace

// First of all, so that no other benchmark has made a processor before it.
BENCHMARK (constructionFirst)->Iterations (1)->Unit (benchmark::kMillisecond);

BENCHMARK (processBlock)
    ->ArgNames ({ "rate", "block", "kernel" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 512 }, { 0 } })
    ->Args ({ 48000, 64, 1 })
    ->Args ({ 48000, 512, 1 })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (network)->ArgName ("block")->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);

BENCHMARK (construction)->Unit (benchmark::kMillisecond);
BENCHMARK (modelParse)->Unit (benchmark::kMillisecond);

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
