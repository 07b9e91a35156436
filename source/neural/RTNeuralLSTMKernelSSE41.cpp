// The four-lane step for every x86-64 processor with SSE4.1. It keeps the separate multiply and
// add of the reference order of operations, so it needs no fused multiply-add.

#include "neural/RTNeuralLSTMKernelVector.h"

#include <smmintrin.h>

namespace lstm_kernels
{
namespace
{
struct Sse41Ops
{
    using Vec = __m128;
    static constexpr int lanes = 4;

    static Vec zero() { return _mm_setzero_ps(); }
    static Vec set1 (float x) { return _mm_set1_ps (x); }
    static Vec load (const float* p) { return _mm_load_ps (p); }
    static void store (float* p, Vec v) { _mm_store_ps (p, v); }
    static Vec add (Vec a, Vec b) { return _mm_add_ps (a, b); }
    static Vec mul (Vec a, Vec b) { return _mm_mul_ps (a, b); }
    static Vec min (Vec a, Vec b) { return _mm_min_ps (a, b); }
    static Vec max (Vec a, Vec b) { return _mm_max_ps (a, b); }

    /** Makes the value live in a register at this point of the program. */
    static void pin (Vec& v) { asm("" : "+x"(v)); }
    static Vec rsqrt (Vec a) { return _mm_rsqrt_ps (a); }

    /** a * b + c, rounded twice. */
    static Vec mulAdd (Vec a, Vec b, Vec c) { return _mm_add_ps (_mm_mul_ps (a, b), c); }

    /** c - a * b, rounded twice. */
    static Vec negMulAdd (Vec a, Vec b, Vec c) { return _mm_sub_ps (c, _mm_mul_ps (a, b)); }

    /** (l0 + l1) + (l2 + l3). */
    static float reduce (Vec v)
    {
        const Vec pairs = _mm_add_ps (v, _mm_movehdup_ps (v)); // l0 + l1, -, l2 + l3, -
        return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_movehl_ps (pairs, pairs)));
    }
};
} // namespace

void runSse41 (const WeightsView& weights, ChannelView* channels, int numChannels, int numSamples)
{
    // Ten accumulators per pass, four passes a step (a stereo pair: five per channel, eight passes):
    // with the broadcasts, the weight and the product that fits the sixteen registers.
    runVector<Sse41Ops, 10> (weights, channels, numChannels, numSamples);
}
} // namespace lstm_kernels
