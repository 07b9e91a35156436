// kt9w-model-run MODEL.json < in.f32 > out.f32
//
// Runs one model file over a raw stream of little-endian float32 mono samples, exactly as the
// plug-in runs it: load_json, reset_state, then run_block over the whole input. The training
// tools use it to check that an exported file sounds in the plug-in the way it did in training.

#include "neural/RTNeuralLSTM.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{
std::vector<float> readSamples (std::FILE* in)
{
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];

    for (size_t got; (got = std::fread (buffer, 1, sizeof buffer, in)) > 0;)
        bytes.insert (bytes.end(), buffer, buffer + got);

    if (bytes.size() % 4 != 0)
        throw std::runtime_error ("input is not a whole number of float32 samples");

    std::vector<float> samples (bytes.size() / 4);

    for (size_t k = 0; k < samples.size(); ++k)
    {
        const auto* b = bytes.data() + 4 * k;
        const uint32_t bits = uint32_t (b[0]) | uint32_t (b[1]) << 8 | uint32_t (b[2]) << 16 | uint32_t (b[3]) << 24;
        std::memcpy (&samples[k], &bits, sizeof bits);
    }

    return samples;
}

void writeSamples (std::FILE* out, const std::vector<float>& samples)
{
    std::vector<unsigned char> bytes (samples.size() * 4);

    for (size_t k = 0; k < samples.size(); ++k)
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &samples[k], sizeof bits);

        for (int i = 0; i < 4; ++i)
            bytes[4 * k + static_cast<size_t> (i)] = static_cast<unsigned char> (bits >> (8 * i));
    }

    if (std::fwrite (bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fflush (out) != 0)
        throw std::runtime_error ("cannot write the output");
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: kt9w-model-run MODEL.json < in.f32 > out.f32\n";
        return 2;
    }

    try
    {
        juce::MemoryBlock text;

        if (! juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])).loadFileAsData (text))
            throw std::runtime_error (std::string ("cannot read ") + argv[1]);

        // The model is large for the stack; the plug-in holds it inside its processor.
        auto model = std::make_unique<RT_LSTM>();
        model->load_json (text);
        model->reset_state();

        if (model->input_size() != 1)
            throw std::runtime_error ("the model takes a conditioning input; this tool runs width-1 models");

        auto samples = readSamples (stdin);

        model->run_block (samples.data(), static_cast<int> (samples.size()));
        writeSamples (stdout, samples);
    }
    catch (const std::exception& e)
    {
        std::cerr << "kt9w-model-run: " << e.what() << "\n";
        return 1;
    }

    return 0;
}
