#include <BinaryData.h>
#include <benchmark/benchmark.h>
#include <juce_graphics/juce_graphics.h>

#include "editor/FilmStrip.h"

namespace
{
// The pictures the editor decodes when it opens at the default settings, largest first.
const char* const pictureNames[] = {
    "Fader_359x616_000_png",
    "BigKnob_334x405_077_png",
    "smallkb1_112x128_000_png",
    "smallkb2_104x124_119_png",
    "knob_bidirectional_000_png",
    "Back_999x848_A_png",
    "drive_switch_182x166_png",
    "AG_Button_png",
    "Save_60x60_png",
    "Delete_60x60_png",
    "LeftPreset_60x60_png",
    "RightPreset_60x60_png",
    "VU_meter_single_207x29px_000_png",
};

/** Decodes one embedded picture with the framework's PNG loader, bypassing the image cache. */
void decodePicture (benchmark::State& state, const char* resourceName)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource (resourceName, size);

    if (data == nullptr)
    {
        state.SkipWithError ("resource missing");
        return;
    }

    juce::PNGImageFormat png;

    for (auto _ : state)
    {
        juce::MemoryInputStream in (data, (size_t) size, false);
        auto image = png.decodeImage (in);
        benchmark::DoNotOptimize (image);
    }

    state.counters["file_bytes"] = (double) size;
    state.SetBytesProcessed ((int64_t) state.iterations() * size);
}

/** Decodes one frame after another of a film strip, as turning a control does; each frame is
    dropped from the image cache again untimed. */
void decodeStripFrame (benchmark::State& state, const char* stem, int frames)
{
    const auto strip = FilmStrip::embedded (stem, frames);

    if (! strip.getFrame (frames - 1).isValid())
    {
        state.SkipWithError ("strip does not decode");
        return;
    }

    int frame = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (strip.getFrame (frame));
        frame = (frame + 1) % frames;

        state.PauseTiming();
        juce::ImageCache::releaseUnusedImages();
        state.ResumeTiming();
    }
}

const bool registered = []
{
    for (const auto* name : pictureNames)
        benchmark::RegisterBenchmark ((juce::String ("DecodePng/") + name).toRawUTF8(), decodePicture, name)
            ->Unit (benchmark::kMillisecond);

    const std::pair<const char*, int> largeStrips[] = { { "BigKnob_334x405", 120 }, { "Fader_359x616", 120 } };

    for (const auto& [name, frames] : largeStrips)
        benchmark::RegisterBenchmark ((juce::String ("DecodeFrame/") + name).toRawUTF8(), decodeStripFrame, name,
                                      frames)
            ->Unit (benchmark::kMillisecond);

    return true;
}();
} // namespace

BENCHMARK_MAIN();
