// The cost of restoring a state, for the largest states a host or a preset file can hand over.
//
//   restore/<state>: setStateInformation on the processor, the whole road a host's restore takes
//   (the reader, the plug-in's rules, the parameter state's swap). "allocs" is the number of heap
//   allocations one restore makes, "largest" its largest single allocation in bytes; the time per
//   byte shows in "bytes_per_second".
//     own:          the processor's own state, as every save writes it (the in-run baseline)
//     names/<KB>:   the root carries distinct extra properties, then the nine parameters
//     repeats/<KB>: one extra property name repeated over and over, then the nine parameters
//     children/<KB>: empty extra children, then the nine parameters
//
//   frameworkReader/own: the framework's own reader on the processor's own state, for scale.

#include <benchmark/benchmark.h>

#include "AllocationTracker.h"
#include "SandboxHome.h"
#include "StateTestSupport.h"
#include "plugin/PluginProcessor.h"

#include <memory>
#include <unistd.h>

namespace
{
using StateTestSupport::Filling;
using StateTestSupport::stateWithManyItems;

std::unique_ptr<GuipluginAudioProcessor> processor;
juce::MemoryBlock ownState;

void restore (benchmark::State& state, const juce::MemoryBlock& blob)
{
    {
        AllocationWatch watch;
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        state.counters["allocs"] = (double) watch.count();
        state.counters["largest"] = (double) watch.largest();
    }

    for (auto _ : state)
        processor->setStateInformation (blob.getData(), (int) blob.getSize());

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) blob.getSize());
}

void restoreOwn (benchmark::State& state)
{
    restore (state, ownState);
}

void restoreLarge (benchmark::State& state, Filling filling)
{
    const auto parameters = juce::ValueTree::readFromData (ownState.getData(), ownState.getSize());
    restore (state, stateWithManyItems ((size_t) state.range (0) << 10, filling, parameters));
}

void frameworkReaderOwn (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::ValueTree::readFromData (ownState.getData(), ownState.getSize()));

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) ownState.getSize());
}
} // namespace

int main (int argc, char** argv)
{
    // A processor writes its preset folder: never into the user's own.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("kt9w-state-bench-" + juce::String (getpid()));
    enterSandboxHome (home);
    benchmark::Initialize (&argc, argv);

    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        processor = std::make_unique<GuipluginAudioProcessor>();
        processor->getStateInformation (ownState);

        benchmark::RegisterBenchmark ("restore/own", restoreOwn)->Unit (benchmark::kMicrosecond);

        for (const auto& [name, filling] :
             { std::pair { "names", Filling::distinctNames }, std::pair { "repeats", Filling::oneName },
               std::pair { "children", Filling::emptyChildren } })
            benchmark::RegisterBenchmark ((juce::String ("restore/") + name).toRawUTF8(), restoreLarge, filling)
                ->ArgName ("KB")
                ->Arg (16)
                ->Arg (1024)
                ->Arg (2048)
                ->Unit (benchmark::kMillisecond);

        benchmark::RegisterBenchmark ("frameworkReader/own", frameworkReaderOwn)->Unit (benchmark::kMicrosecond);

        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        processor.reset();
    }

    home.deleteRecursively();
    return 0;
}
