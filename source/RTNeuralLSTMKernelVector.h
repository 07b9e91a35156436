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
template <class Ops, bool plainTanh = false>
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

    // With offset 0 and scale 1 the last two operations change nothing; skip them.
    if constexpr (plainTanh)
        return Ops::mul (Ops::mul (halfR, correction), s);
    else
        return Ops::mulAdd (Ops::mul (halfR, correction), Ops::mul (k.scale, s), k.offset);
}

/** One step of every channel. The recurrent sums run in passes over `slicesPerPass` slices of
    Ops::lanes units (one vector per gate each), broadcasting h[m] and multiply-adding row m of
    the slices' columns for m = 0 ... 39; the pre-activations go to scratch. Only then are the
    gates activated and the cells updated, slice by slice: the slices are independent, so their
    long chains of dependent operations overlap instead of waiting for each other.
*/
template <class Ops, bool conditioned, int numChannels, int slicesPerPass>
struct VectorStep
{
    using Vec = typename Ops::Vec;
    static constexpr int lanes = Ops::lanes;
    static constexpr int numSlices = numUnits / lanes;
    static_assert (numUnits % lanes == 0 && 8 % lanes == 0, "a slice must stay inside a block");

    using Scratch = float[numChannels][numGateColumns];

    template <int passSlices>
    static void pass (const WeightsView& w, const ChannelView* channels, int firstSlice, const StepInput* inputs,
                      Scratch& preActivations)
    {
        Vec acc[numChannels][passSlices][4] = {};
        const float* hidden[numChannels];

        // The broadcasts of h are the same in every pass. Hidden from the compiler, or it computes
        // all of them once and keeps them on the stack, which costs more than broadcasting again.
#pragma GCC unroll 4
        for (int c = 0; c < numChannels; ++c)
        {
            hidden[c] = channels[c].hidden;
            asm volatile("" : "+r"(hidden[c]));
        }

#pragma GCC unroll 40
        for (int m = 0; m < numUnits; ++m)
        {
            const float* row = w.recurrent + m * numGateColumns;
            Vec h[numChannels];

#pragma GCC unroll 4
            for (int c = 0; c < numChannels; ++c)
                h[c] = Ops::set1 (hidden[c][m]);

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

#pragma GCC unroll 4
        for (int c = 0; c < numChannels; ++c)
        {
            const Vec x = Ops::set1 (inputs[c].x);
            const Vec d = Ops::set1 (inputs[c].d);

#pragma GCC unroll 4
            for (int j = 0; j < passSlices; ++j)
#pragma GCC unroll 4
                for (int g = 0; g < 4; ++g)
                {
                    const int col = gateColumn (g, (firstSlice + j) * lanes);
                    auto input = Ops::mul (Ops::load (w.input0 + col), x);

                    if constexpr (conditioned)
                        input = Ops::mulAdd (Ops::load (w.input1 + col), d, input);

                    Ops::store (preActivations[c] + col,
                                Ops::add (input, Ops::add (acc[c][j][g], Ops::load (w.bias + col))));
                }
        }
    }

    /** Activates one slice's gates, updates its cells and returns its new hidden values. */
    static Vec updateSlice (ChannelView& channel, const float* preActivations, int unit)
    {
        const auto sigmoid = sigmoidConstants<Ops>();
        const auto tanh = tanhConstants<Ops>();

        const auto f = activate<Ops> (Ops::load (preActivations + gateColumn (0, unit)), sigmoid);
        const auto i = activate<Ops> (Ops::load (preActivations + gateColumn (1, unit)), sigmoid);
        const auto o = activate<Ops> (Ops::load (preActivations + gateColumn (2, unit)), sigmoid);
        const auto candidate = activate<Ops, true> (Ops::load (preActivations + gateColumn (3, unit)), tanh);

        const auto cell = Ops::mulAdd (f, Ops::load (channel.cell + unit), Ops::mul (i, candidate));
        Ops::store (channel.cell + unit, cell);
        return Ops::mul (o, activate<Ops, true> (cell, tanh));
    }

    static void step (const WeightsView& w, ChannelView* channels, int k)
    {
        StepInput inputs[numChannels];

#pragma GCC unroll 4
        for (int c = 0; c < numChannels; ++c)
            inputs[c] = stepInput<conditioned> (channels[c], k);

        alignas (64) Scratch preActivations;
        int slice = 0;

        for (; slice + slicesPerPass <= numSlices; slice += slicesPerPass)
            pass<slicesPerPass> (w, channels, slice, inputs, preActivations);

        for (; slice < numSlices; ++slice)
            pass<1> (w, channels, slice, inputs, preActivations);

#pragma GCC unroll 4
        for (int c = 0; c < numChannels; ++c)
        {
            alignas (64) float newHidden[numUnits];
            Vec denseSum = Ops::zero();

#pragma GCC unroll 10
            for (int unit = 0; unit < numUnits; unit += lanes)
            {
                const auto h = updateSlice (channels[c], preActivations[c], unit);
                Ops::store (newHidden + unit, h);
                denseSum = Ops::mulAdd (Ops::load (w.dense + unit), h, denseSum);
            }

            // The new state is stored only now: every slice's products above read the old one.
            for (int n = 0; n < numUnits; n += lanes)
                Ops::store (channels[c].hidden + n, Ops::load (newHidden + n));

            finishStep (channels[c], k, inputs[c], Ops::reduce (denseSum) + w.denseBias);
        }
    }

    static void run (const WeightsView& w, ChannelView* channels, int numSamples)
    {
        for (int k = 0; k < numSamples; ++k)
            step (w, channels, k);
    }
};

/** Two channels stepped one after the other, sample by sample: each step has the registers to
    itself, and the second channel's recurrent sum overlaps the first one's activations. */
template <class Ops, bool conditioned, int slicesPerPass>
struct AlternatingStep
{
    using Mono = VectorStep<Ops, conditioned, 1, slicesPerPass>;

    static void run (const WeightsView& w, ChannelView* channels, int numSamples)
    {
        for (int k = 0; k < numSamples; ++k)
        {
            Mono::step (w, channels, k);
            Mono::step (w, channels + 1, k);
        }
    }
};

/** The steps of a kernel: `monoSlicesPerPass` for one channel; for two, `stereoSlicesPerPass` with
    one pass over the weights for both, or 0 to alternate single-channel steps. */
template <class Ops, int monoSlicesPerPass, int stereoSlicesPerPass>
struct Sliced
{
    template <bool conditioned, int numChannels>
    struct Step
    {
        static void run (const WeightsView& w, ChannelView* channels, int numSamples)
        {
            if constexpr (numChannels == 1)
                VectorStep<Ops, conditioned, 1, monoSlicesPerPass>::run (w, channels, numSamples);
            else if constexpr (stereoSlicesPerPass == 0)
                AlternatingStep<Ops, conditioned, monoSlicesPerPass>::run (w, channels, numSamples);
            else
                VectorStep<Ops, conditioned, numChannels, stereoSlicesPerPass>::run (w, channels, numSamples);
        }
    };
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
