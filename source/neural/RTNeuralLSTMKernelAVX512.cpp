// The sixteen-lane step for processors with AVX-512 (F, DQ and VL).
//
// A row of 160 gate columns is exactly ten registers, so the whole recurrent product of a step
// runs in one pass: ten accumulators per channel, twenty for a stereo pair, which still leaves
// registers for the broadcasts. Register 2b holds [f i] and register 2b + 1 holds [o c] of the
// units of block b; shuffling two blocks' registers gives sixteen units of one gate per register
// for the element-wise cell update.

#include "neural/RTNeuralLSTMKernelVector.h"

// GCC 12's AVX-512 intrinsics fill their unused pass-through operand from a self-initialised
// variable, which the uninitialised-use warnings report wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace lstm_kernels
{
namespace
{
/** The operations the shared activation code needs. */
struct Avx512Ops
{
    using Vec = __m512;
    static constexpr int lanes = 16;

    static Vec set1 (float x) { return _mm512_set1_ps (x); }
    static Vec mul (Vec a, Vec b) { return _mm512_mul_ps (a, b); }
    static Vec min (Vec a, Vec b) { return _mm512_min_ps (a, b); }
    static Vec max (Vec a, Vec b) { return _mm512_max_ps (a, b); }
    static Vec rsqrt (Vec a) { return _mm512_rsqrt14_ps (a); }
    static Vec mulAdd (Vec a, Vec b, Vec c) { return _mm512_fmadd_ps (a, b, c); }
    static Vec negMulAdd (Vec a, Vec b, Vec c) { return _mm512_fnmadd_ps (a, b, c); }

    /** Makes the value live in a register at this point of the program. */
    static void pin (Vec& v) { asm("" : "+v"(v)); }
};

using Constants = ActivationConstants<Avx512Ops>;

/** Logistic in the low eight lanes and hyperbolic tangent in the high eight: the [o c] registers. */
Constants outputCandidateConstants()
{
    const auto sigmoid = sigmoidConstants<Avx512Ops>();
    const auto tanh = tanhConstants<Avx512Ops>();
    const auto halves = [] (__m512 low, __m512 high)
    { return _mm512_shuffle_f32x4 (low, high, _MM_SHUFFLE (3, 2, 1, 0)); };

    return { halves (sigmoid.c0, tanh.c0),         halves (sigmoid.c1, tanh.c1),
             halves (sigmoid.c2, tanh.c2),         halves (sigmoid.c3, tanh.c3),
             halves (sigmoid.limit, tanh.limit),   halves (sigmoid.negLimit, tanh.negLimit),
             halves (sigmoid.offset, tanh.offset), halves (sigmoid.scale, tanh.scale) };
}

constexpr int numRegisters = numGateColumns / 16;
constexpr int numBlocks = numUnits / 8;

template <bool conditioned, int numChannels>
struct Avx512Step
{
    static void run (const WeightsView& w, ChannelView* channels, int numSamples)
    {
        const auto sigmoid = sigmoidConstants<Avx512Ops>();
        const auto tanh = tanhConstants<Avx512Ops>();
        const auto mixed = outputCandidateConstants();

        for (int k = 0; k < numSamples; ++k)
        {
            StepInput inputs[numChannels];

#pragma GCC unroll 2
            for (int c = 0; c < numChannels; ++c)
                inputs[c] = stepInput<conditioned> (channels[c], k);

            // The sums start from the bias and the input's contribution, which saves adding them
            // to every register afterwards.
            __m512 acc[numChannels][numRegisters];

#pragma GCC unroll 2
            for (int c = 0; c < numChannels; ++c)
            {
                const __m512 x = _mm512_set1_ps (inputs[c].x);
                const __m512 d = _mm512_set1_ps (inputs[c].d);

#pragma GCC unroll 10
                for (int j = 0; j < numRegisters; ++j)
                {
                    acc[c][j] =
                        _mm512_fmadd_ps (_mm512_load_ps (w.input0 + 16 * j), x, _mm512_load_ps (w.bias + 16 * j));

                    if constexpr (conditioned)
                        acc[c][j] = _mm512_fmadd_ps (_mm512_load_ps (w.input1 + 16 * j), d, acc[c][j]);
                }
            }

#pragma GCC unroll 40
            for (int m = 0; m < numUnits; ++m)
            {
                const float* row = w.recurrent + m * numGateColumns;
                __m512 h[numChannels];

#pragma GCC unroll 2
                for (int c = 0; c < numChannels; ++c)
                    h[c] = _mm512_set1_ps (channels[c].hidden[m]);

#pragma GCC unroll 10
                for (int j = 0; j < numRegisters; ++j)
                {
                    __m512 weight = _mm512_load_ps (row + 16 * j);

                    // Folded into each channel's multiply-add as a memory operand, the weight would
                    // be loaded once per channel, and the loads, not the multiply-adds, would set
                    // the pace. In a register it is loaded once for both.
                    if constexpr (numChannels > 1)
                        Avx512Ops::pin (weight);

#pragma GCC unroll 2
                    for (int c = 0; c < numChannels; ++c)
                        acc[c][j] = _mm512_fmadd_ps (h[c], weight, acc[c][j]);
                }

#pragma GCC unroll 2
                for (int c = 0; c < numChannels; ++c)
#pragma GCC unroll 10
                    for (int j = 0; j < numRegisters; ++j)
                        Avx512Ops::pin (acc[c][j]);
            }

#pragma GCC unroll 2
            for (int c = 0; c < numChannels; ++c)
            {
                __m512 act[numRegisters];

#pragma GCC unroll 10
                for (int j = 0; j < numRegisters; ++j)
                    act[j] = activate<Avx512Ops> (acc[c][j], (j % 2) == 0 ? sigmoid : mixed);

                float* cellState = channels[c].cell;
                alignas (64) float newHidden[numUnits];
                __m512 denseSum = _mm512_setzero_ps();

                // Blocks 0 to 3 in pairs: sixteen units per register.
#pragma GCC unroll 2
                for (int b = 0; b + 1 < numBlocks; b += 2)
                {
                    const __m512 fi0 = act[2 * b], oc0 = act[2 * b + 1];
                    const __m512 fi1 = act[2 * b + 2], oc1 = act[2 * b + 3];
                    const __m512 f = _mm512_shuffle_f32x4 (fi0, fi1, _MM_SHUFFLE (1, 0, 1, 0));
                    const __m512 i = _mm512_shuffle_f32x4 (fi0, fi1, _MM_SHUFFLE (3, 2, 3, 2));
                    const __m512 o = _mm512_shuffle_f32x4 (oc0, oc1, _MM_SHUFFLE (1, 0, 1, 0));
                    const __m512 g = _mm512_shuffle_f32x4 (oc0, oc1, _MM_SHUFFLE (3, 2, 3, 2));

                    const int unit = 8 * b;
                    const __m512 cell = _mm512_fmadd_ps (f, _mm512_load_ps (cellState + unit), _mm512_mul_ps (i, g));
                    _mm512_store_ps (cellState + unit, cell);

                    const __m512 hv = _mm512_mul_ps (o, activate<Avx512Ops, true> (cell, tanh));
                    _mm512_store_ps (newHidden + unit, hv);
                    denseSum = _mm512_fmadd_ps (_mm512_load_ps (w.dense + unit), hv, denseSum);
                }

                // The last block alone: eight units, in the low half of a register.
                {
                    constexpr int b = numBlocks - 1;
                    const int unit = 8 * b;
                    const __m512 fi = act[2 * b], oc = act[2 * b + 1];
                    const __m256 f = _mm512_castps512_ps256 (fi);
                    const __m256 i = _mm512_extractf32x8_ps (fi, 1);
                    const __m256 o = _mm512_castps512_ps256 (oc);
                    const __m256 g = _mm512_extractf32x8_ps (oc, 1);

                    const __m256 cell = _mm256_fmadd_ps (f, _mm256_load_ps (cellState + unit), _mm256_mul_ps (i, g));
                    _mm256_store_ps (cellState + unit, cell);

                    const __m256 tanhCell =
                        _mm512_castps512_ps256 (activate<Avx512Ops, true> (_mm512_zextps256_ps512 (cell), tanh));
                    const __m256 hv = _mm256_mul_ps (o, tanhCell);
                    _mm256_store_ps (newHidden + unit, hv);
                    denseSum = _mm512_fmadd_ps (_mm512_zextps256_ps512 (_mm256_load_ps (w.dense + unit)),
                                                _mm512_zextps256_ps512 (hv), denseSum);
                }

                // The new state is stored only now: every channel's products above read the old one.
#pragma GCC unroll 3
                for (int n = 0; n < numUnits; n += 8)
                    _mm256_store_ps (channels[c].hidden + n, _mm256_load_ps (newHidden + n));

                finishStep (channels[c], k, inputs[c], _mm512_reduce_add_ps (denseSum) + w.denseBias);
            }
        }
    }
};
} // namespace

void runAvx512 (const WeightsView& weights, ChannelView* channels, int numChannels, int numSamples)
{
    runSteps<Avx512Step> (weights, channels, numChannels, numSamples);
}
} // namespace lstm_kernels
