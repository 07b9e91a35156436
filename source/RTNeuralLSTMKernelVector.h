#pragma once

// The step written once for any vector width, instantiated by each instruction-set unit with its
// own vector operations (a struct Ops of static functions over Ops::Vec, Ops::lanes floats).
// Everything here has internal linkage (see RTNeuralLSTMKernels.h for why).

#include "RTNeuralLSTMKernels.h"

namespace lstm_kernels
{
namespace
{
/** The constants of one activation function, one vector each, so that a single vector can
    mix functions lane by lane. For the logistic: out = 0.5 + 0.5 * tanh-like core; for the
    hyperbolic tangent offset 0 and scale 1.
*/
template <class Ops>
struct ActivationConstants
{
    typename Ops::Vec c0, c1, c2, c3, limit, negLimit, offset, scale;
};

template <class Ops>
ActivationConstants<Ops> sigmoidConstants()
{
    return {
        Ops::set1 (sigmoidA0),         Ops::set1 (sigmoidA1),          Ops::set1 (sigmoidA2), Ops::set1 (sigmoidA3),
        Ops::set1 (sigmoidInputLimit), Ops::set1 (-sigmoidInputLimit), Ops::set1 (0.5f),      Ops::set1 (0.5f)
    };
}

template <class Ops>
ActivationConstants<Ops> tanhConstants()
{
    return { Ops::set1 (tanhT0),         Ops::set1 (tanhT1),          Ops::set1 (tanhT2), Ops::set1 (tanhT3),
             Ops::set1 (tanhInputLimit), Ops::set1 (-tanhInputLimit), Ops::set1 (0.0f),   Ops::set1 (1.0f) };
}

/** s = odd polynomial approximating sinh, then offset + s / sqrt(1 + s^2) * scale with the
    reciprocal square root estimated and refined by one Newton-Raphson step:
    offset + (0.5 r) (3 - a r r) (scale s), a = s s + 1.
*/
template <class Ops>
inline typename Ops::Vec activate (typename Ops::Vec z, const ActivationConstants<Ops>& k)
{
    // max and min return their second operand when either is NaN, so NaN passes through.
    z = Ops::min (k.limit, Ops::max (k.negLimit, z));
    const auto u = Ops::mul (z, z);
    auto p = Ops::mulAdd (k.c3, u, k.c2);
    p = Ops::mulAdd (p, u, k.c1);
    p = Ops::mulAdd (p, u, k.c0);
    const auto s = Ops::mul (p, z);
    const auto a = Ops::mulAdd (s, s, Ops::set1 (1.0f));
    const auto r = Ops::rsqrt (a);
    const auto halfR = Ops::mul (Ops::set1 (0.5f), r);
    const auto correction = Ops::negMulAdd (Ops::mul (a, r), r, Ops::set1 (3.0f));
    return Ops::mulAdd (Ops::mul (halfR, correction), Ops::mul (k.scale, s), k.offset);
}

/** One step of every channel, `slicesPerPass` slices of Ops::lanes units at a time: each slice
    has one vector per gate, so its cell update is element-wise. The recurrent sum of a pass
    broadcasts h[m] and multiply-adds row m of the slices' columns, for m = 0 ... 39.
*/
template <class Ops, bool conditioned, int numChannels, int slicesPerPass>
struct VectorStep
{
    using Vec = typename Ops::Vec;
    static constexpr int lanes = Ops::lanes;
    static constexpr int numSlices = numUnits / lanes;
    static_assert (numUnits % lanes == 0 && 8 % lanes == 0, "a slice must stay inside a block");

    struct Inputs
    {
        Vec x[numChannels];
        Vec d[numChannels];
    };

    template <int passSlices>
    static void pass (const WeightsView& w, ChannelView* channels, int firstSlice, const Inputs& in,
                      float (*newHidden)[numUnits], Vec* denseSums)
    {
        Vec acc[numChannels][passSlices][4] = {};

#pragma GCC unroll 40
        for (int m = 0; m < numUnits; ++m)
        {
            const float* row = w.recurrent + m * numGateColumns;
            Vec h[numChannels];

#pragma GCC unroll 4
            for (int c = 0; c < numChannels; ++c)
                h[c] = Ops::set1 (channels[c].hidden[m]);

#pragma GCC unroll 4
            for (int j = 0; j < passSlices; ++j)
#pragma GCC unroll 4
                for (int g = 0; g < 4; ++g)
                {
                    const Vec weight = Ops::load (row + gateColumn (g, (firstSlice + j) * lanes));

#pragma GCC unroll 4
                    for (int c = 0; c < numChannels; ++c)
                        acc[c][j][g] = Ops::mulAdd (h[c], weight, acc[c][j][g]);
                }

                // Left alone, the compiler hoists the loads of later rows and sinks the arithmetic,
                // which needs more registers than there are and spills the weights to the stack.
                // Pinning the sums at the end of every row keeps the loop in registers.
#pragma GCC unroll 4
            for (int c = 0; c < numChannels; ++c)
#pragma GCC unroll 4
                for (int j = 0; j < passSlices; ++j)
#pragma GCC unroll 4
                    for (int g = 0; g < 4; ++g)
                        Ops::pin (acc[c][j][g]);
        }

        const auto sigmoid = sigmoidConstants<Ops>();
        const auto tanh = tanhConstants<Ops>();

#pragma GCC unroll 4
        for (int c = 0; c < numChannels; ++c)
#pragma GCC unroll 4
            for (int j = 0; j < passSlices; ++j)
            {
                const int unit = (firstSlice + j) * lanes;
                Vec gate[4];

#pragma GCC unroll 4
                for (int g = 0; g < 4; ++g)
                {
                    const int col = gateColumn (g, unit);
                    auto input = Ops::mul (Ops::load (w.input0 + col), in.x[c]);

                    if constexpr (conditioned)
                        input = Ops::mulAdd (Ops::load (w.input1 + col), in.d[c], input);

                    gate[g] = Ops::add (input, Ops::add (acc[c][j][g], Ops::load (w.bias + col)));
                }

                const auto f = activate<Ops> (gate[0], sigmoid);
                const auto i = activate<Ops> (gate[1], sigmoid);
                const auto o = activate<Ops> (gate[2], sigmoid);
                const auto candidate = activate<Ops> (gate[3], tanh);

                const auto cell = Ops::mulAdd (f, Ops::load (channels[c].cell + unit), Ops::mul (i, candidate));
                Ops::store (channels[c].cell + unit, cell);

                const auto h = Ops::mul (o, activate<Ops> (cell, tanh));
                Ops::store (newHidden[c] + unit, h);
                denseSums[c] = Ops::mulAdd (Ops::load (w.dense + unit), h, denseSums[c]);
            }
    }

    static void run (const WeightsView& w, ChannelView* channels, int numSamples)
    {
        for (int k = 0; k < numSamples; ++k)
        {
            StepInput input[numChannels];
            Inputs in;

#pragma GCC unroll 4
            for (int c = 0; c < numChannels; ++c)
            {
                input[c] = stepInput<conditioned> (channels[c], k);
                in.x[c] = Ops::set1 (input[c].x);
                in.d[c] = Ops::set1 (input[c].d);
            }

            alignas (64) float newHidden[numChannels][numUnits];
            Vec denseSums[numChannels];

#pragma GCC unroll 4
            for (int c = 0; c < numChannels; ++c)
                denseSums[c] = Ops::zero();

            int slice = 0;

            for (; slice + slicesPerPass <= numSlices; slice += slicesPerPass)
                pass<slicesPerPass> (w, channels, slice, in, newHidden, denseSums);

            for (; slice < numSlices; ++slice)
                pass<1> (w, channels, slice, in, newHidden, denseSums);

#pragma GCC unroll 4
            for (int c = 0; c < numChannels; ++c)
            {
                for (int n = 0; n < numUnits; n += lanes)
                    Ops::store (channels[c].hidden + n, Ops::load (newHidden[c] + n));

                finishStep (channels[c], k, input[c], Ops::reduce (denseSums[c]) + w.denseBias);
            }
        }
    }
};

template <class Ops, int monoSlicesPerPass, int stereoSlicesPerPass>
struct Sliced
{
    template <bool conditioned, int numChannels>
    using Step = VectorStep<Ops, conditioned, numChannels, numChannels == 1 ? monoSlicesPerPass : stereoSlicesPerPass>;
};

/** Runs the step with the given number of slices per pass for one channel and for two. */
template <class Ops, int monoSlicesPerPass, int stereoSlicesPerPass>
void runVector (const WeightsView& weights, ChannelView* channels, int numChannels, int numSamples)
{
    runSteps<Sliced<Ops, monoSlicesPerPass, stereoSlicesPerPass>::template Step> (weights, channels, numChannels,
                                                                                  numSamples);
}
} // namespace
} // namespace lstm_kernels
