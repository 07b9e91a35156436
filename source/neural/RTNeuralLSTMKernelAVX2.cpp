// The eight-lane step for processors with AVX2 and fused multiply-add.

#include "neural/RTNeuralLSTMKernelVector.h"

#include <immintrin.h>

namespace lstm_kernels
{
namespace
{
struct Avx2Ops
{
    using Vec = __m256;
    static constexpr int lanes = 8;

    static Vec zero() { return _mm256_setzero_ps(); }
    static Vec set1 (float x) { return _mm256_set1_ps (x); }
    static Vec load (const float* p) { return _mm256_load_ps (p); }
    static void store (float* p, Vec v) { _mm256_store_ps (p, v); }
    static Vec add (Vec a, Vec b) { return _mm256_add_ps (a, b); }
    static Vec mul (Vec a, Vec b) { return _mm256_mul_ps (a, b); }
    static Vec min (Vec a, Vec b) { return _mm256_min_ps (a, b); }
    static Vec max (Vec a, Vec b) { return _mm256_max_ps (a, b); }

    /** Makes the value live in a register at this point of the program. */
    static void pin (Vec& v) { asm("" : "+x"(v)); }
    static Vec rsqrt (Vec a) { return _mm256_rsqrt_ps (a); }
    static Vec mulAdd (Vec a, Vec b, Vec c) { return _mm256_fmadd_ps (a, b, c); }
    static Vec negMulAdd (Vec a, Vec b, Vec c) { return _mm256_fnmadd_ps (a, b, c); }

    /** Lanes l and l + 4 first, then (l0 + l1) + (l2 + l3). */
    static float reduce (Vec v)
    {
        const __m128 quad = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
        const __m128 pairs = _mm_add_ps (quad, _mm_movehdup_ps (quad));
        return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_movehl_ps (pairs, pairs)));
    }
};
} // namespace

void runAvx2 (const WeightsView& weights, ChannelView* channels, int numChannels, int numSamples)
{
    // Ten accumulators per pass, two passes a step (a stereo pair: five per channel, four passes):
    // enough independent sums to keep both multiply-add pipes busy through their latency.
    runVector<Avx2Ops, 10> (weights, channels, numChannels, numSamples);
}
} // namespace lstm_kernels
