// Speed of the network step on every kernel this machine has.
//
// The "rtf" counter is the real-time factor of a stereo 48 kHz stream on one core:
// 1 / (96,000 x seconds per channel-step). The scalar kernel is the plain reference the vector
// kernels are measured against, in the same run.
//
//   Mono:   two models, each run over its own block, as two independent channels would be.
//   Stereo: the stereo run as the plug-in takes it on that kernel: the two models stepped together
//           with one pass over one copy of the weights, or one after the other where that is
//           faster (the label says which).
//   Paired: the stereo run forced to step the two models together, whatever the kernel prefers.
//   Bound:  the multiply-add units' limit for one channel-step, measured in the same run: the
//           time of one vector multiply-add at full throughput (twelve independent chains, all
//           operands in registers) times the multiply-unit operations a step of that kernel
//           issues. No order of the two channels' work can run a step faster than this.

#include "neural/LstmKernelChoice.h"
#include "neural/RTNeuralLSTM.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KT9W_BENCH_X86_PEAK 1
#include <immintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
constexpr int blockSize = 256;

// The machine is shared: the table reports the minimum and the median over these runs.
constexpr int repetitions = 7;

/** A model with weights in PyTorch's initial range for 40 units, as a trained model has. */
std::string modelText (int inputSize)
{
    std::mt19937 random (1);
    const double range = 1.0 / std::sqrt (40.0);
    std::uniform_real_distribution<double> uniform (-range, range);
    const auto matrix = [&] (int rows, int cols)
    {
        std::vector<std::vector<double>> m (static_cast<size_t> (rows),
                                            std::vector<double> (static_cast<size_t> (cols)));
        for (auto& row : m)
            for (auto& v : row)
                v = uniform (random);
        return m;
    };

    nlohmann::json doc;
    doc["model_data"] = { { "input_size", inputSize } };
    doc["state_dict"] = { { "rec.weight_ih_l0", matrix (160, inputSize) },
                          { "rec.weight_hh_l0", matrix (160, 40) },
                          { "rec.bias_ih_l0", matrix (1, 160)[0] },
                          { "rec.bias_hh_l0", matrix (1, 160)[0] },
                          { "lin.weight", matrix (1, 40) },
                          { "lin.bias", matrix (1, 1)[0] } };
    return doc.dump();
}

struct Pair
{
    Pair (int inputSize)
    {
        const auto text = modelText (inputSize);
        const juce::MemoryBlock block (text.data(), text.size());
        left->load_json (block);
        right->load_json (block);

        for (int k = 0; k < blockSize; ++k)
        {
            const auto t = static_cast<float> (k);
            l[static_cast<size_t> (k)] = 0.5f * std::sin (0.05f * t) + 0.2f * std::sin (0.31f * t);
            r[static_cast<size_t> (k)] = 0.4f * std::sin (0.07f * t + 1.0f);
        }
    }

    std::unique_ptr<RT_LSTM> left = std::make_unique<RT_LSTM>();
    std::unique_ptr<RT_LSTM> right = std::make_unique<RT_LSTM>();
    std::vector<float> l = std::vector<float> (blockSize);
    std::vector<float> r = std::vector<float> (blockSize);
};

/** The plug-in runs its blocks with denormals flushed; so does the benchmark. */
void flushDenormals()
{
#if defined(__SSE__)
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
}

bool selectIsa (benchmark::State& state, LstmIsa isa)
{
    if (setLstmIsa (isa))
        return true;

    state.SkipWithError ("kernel not supported on this machine");
    return false;
}

void reportRate (benchmark::State& state)
{
    const double channelSteps = 2.0 * blockSize * static_cast<double> (state.iterations());
    state.counters["rtf"] = benchmark::Counter (channelSteps / 96000.0, benchmark::Counter::kIsRate);
    state.counters["ns/step"] =
        benchmark::Counter (channelSteps * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runPair (benchmark::State& state, LstmIsa isa, int inputSize, bool stereo,
              LstmStereoPath path = LstmStereoPath::preferred)
{
    if (! selectIsa (state, isa))
        return;

    setLstmStereoPath (path);

    flushDenormals();
    Pair pair (inputSize);
    auto& left = *pair.left;
    auto& right = *pair.right;
    float* l = pair.l.data();
    float* r = pair.r.data();

    for (auto _ : state)
    {
        if (stereo && inputSize == 1)
            RT_LSTM::run_block_stereo (left, right, l, r, blockSize);
        else if (stereo)
            RT_LSTM::run_block_conditioned_stereo (left, right, l, r, blockSize, 0.5f);
        else if (inputSize == 1)
        {
            left.run_block (l, blockSize);
            right.run_block (r, blockSize);
        }
        else
        {
            left.run_block_conditioned (l, blockSize, 0.5f);
            right.run_block_conditioned (r, blockSize, 0.5f);
        }

        benchmark::DoNotOptimize (l);
        benchmark::DoNotOptimize (r);
    }

    reportRate (state);

    if (stereo)
        state.SetLabel (lstmPairsStereo (isa) ? "paired" : "two mono passes");

    setLstmStereoPath (LstmStereoPath::preferred);
}

void monoPair (benchmark::State& state, LstmIsa isa, int inputSize)
{
    runPair (state, isa, inputSize, false);
}

void stereoPair (benchmark::State& state, LstmIsa isa, int inputSize)
{
    runPair (state, isa, inputSize, true);
}

void stereoPaired (benchmark::State& state, LstmIsa isa, int inputSize)
{
    runPair (state, isa, inputSize, true, LstmStereoPath::paired);
}

#if KT9W_BENCH_X86_PEAK
// Multiply-unit operations of one channel-step of the unconditioned kernel, counted in its machine
// code (GCC 12, -O3): multiplies, multiply-adds and reciprocal-square-root estimates, which take a
// multiply-add's slot (measured for the 16-lane form). 16 lanes: 400 in the recurrent product and
// 188 in the input, activations, cells and dense sum; 8 lanes: 800 and 355.
constexpr double avx512OpsPerStep = 588.0;
constexpr double avx2OpsPerStep = 1155.0;

constexpr int peakChains = 12;
constexpr int peakRounds = 1000;

// Twelve independent chains of multiply-adds, enough to cover the unit's latency, each kept in a
// register. A macro rather than a template: an instantiation would not take on the instruction set
// of the function it serves, and the intrinsics refuse to compile without it.
#define KT9W_MULTIPLY_ADD_CHAINS(Vec, set1, mulAdd, add)               \
    const Vec factor = set1 (0.999f), offset = set1 (1.0e-3f);         \
    Vec acc[peakChains];                                               \
                                                                       \
    for (int c = 0; c < peakChains; ++c)                               \
        acc[c] = set1 (0.5f);                                          \
                                                                       \
    for (int round = 0; round < peakRounds; ++round)                   \
    {                                                                  \
        _Pragma ("GCC unroll 12") for (int c = 0; c < peakChains; ++c) \
        {                                                              \
            acc[c] = mulAdd (acc[c], factor, offset);                  \
            asm("" : : "x"(acc[c]));                                   \
        }                                                              \
    }                                                                  \
                                                                       \
    auto total = acc[0];                                               \
                                                                       \
    for (int c = 1; c < peakChains; ++c)                               \
        total = add (total, acc[c]);                                   \
                                                                       \
    benchmark::DoNotOptimize (total);

__attribute__ ((target ("avx512f"))) void multiplyAdds16()
{
    KT9W_MULTIPLY_ADD_CHAINS (__m512, _mm512_set1_ps, _mm512_fmadd_ps, _mm512_add_ps)
}

__attribute__ ((target ("avx2,fma"))) void multiplyAdds8()
{
    KT9W_MULTIPLY_ADD_CHAINS (__m256, _mm256_set1_ps, _mm256_fmadd_ps, _mm256_add_ps)
}

#undef KT9W_MULTIPLY_ADD_CHAINS

void bound (benchmark::State& state, LstmIsa isa)
{
    if (! isLstmIsaSupported (isa))
    {
        state.SkipWithError ("kernel not supported on this machine");
        return;
    }

    const bool wide = isa == LstmIsa::avx512;

    for (auto _ : state)
        wide ? multiplyAdds16() : multiplyAdds8();

    const double multiplyAdds = double (peakChains) * peakRounds * static_cast<double> (state.iterations());
    const double opsPerStep = wide ? avx512OpsPerStep : avx2OpsPerStep;
    state.counters["ns/step"] = benchmark::Counter (multiplyAdds / opsPerStep * 1.0e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
#endif
} // namespace

BENCHMARK_CAPTURE (monoPair, scalar, LstmIsa::scalar, 1)->Repetitions (repetitions);
BENCHMARK_CAPTURE (monoPair, sse41, LstmIsa::sse41, 1)->Repetitions (repetitions);
BENCHMARK_CAPTURE (monoPair, avx2, LstmIsa::avx2, 1)->Repetitions (repetitions);
BENCHMARK_CAPTURE (monoPair, avx512, LstmIsa::avx512, 1)->Repetitions (repetitions);
BENCHMARK_CAPTURE (stereoPair, scalar, LstmIsa::scalar, 1)->Repetitions (repetitions);
BENCHMARK_CAPTURE (stereoPair, sse41, LstmIsa::sse41, 1)->Repetitions (repetitions);
BENCHMARK_CAPTURE (stereoPair, avx2, LstmIsa::avx2, 1)->Repetitions (repetitions);
BENCHMARK_CAPTURE (stereoPair, avx512, LstmIsa::avx512, 1)->Repetitions (repetitions);
BENCHMARK_CAPTURE (stereoPair, avx512_conditioned, LstmIsa::avx512, 2)->Repetitions (repetitions);
BENCHMARK_CAPTURE (stereoPair, sse41_conditioned, LstmIsa::sse41, 2)->Repetitions (repetitions);
BENCHMARK_CAPTURE (stereoPaired, sse41, LstmIsa::sse41, 1)->Repetitions (repetitions);
BENCHMARK_CAPTURE (stereoPaired, sse41_conditioned, LstmIsa::sse41, 2)->Repetitions (repetitions);
BENCHMARK_CAPTURE (monoPair, sse41_conditioned, LstmIsa::sse41, 2)->Repetitions (repetitions);
#if KT9W_BENCH_X86_PEAK
BENCHMARK_CAPTURE (bound, avx2, LstmIsa::avx2)->Repetitions (repetitions);
BENCHMARK_CAPTURE (bound, avx512, LstmIsa::avx512)->Repetitions (repetitions);
#endif

BENCHMARK_MAIN();
