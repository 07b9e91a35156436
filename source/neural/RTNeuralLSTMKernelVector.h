#pragma once

// The step written once for any vector width, instantiated by each instruction-set unit with its
// own vector operations (a struct Ops of static functions over Ops::Vec, Ops::lanes floats).
// Everything here has internal linkage (see RTNeuralLSTMKernels.h for why).

#include "neural/RTNeuralLSTMKernels.h"

namespace lstm_kernels
{
namespace
{
/** The constants of one activation function, one vector each, so that a single vector can
    mix functions lane by lane. The logistic is 0.5 + 0.5 tanh(z / 2): offset 0.5 and scale 0.5
    around the same core as the hyperbolic tangent, which has offset 0 and scale 1.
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

/** The step of one channel or of a stereo pair. The recurrent sums run in passes over
    consecutive vectors of gate columns, broadcasting h[m] and multiply-adding row m of those
    columns for m = 0 ... 39 into one accumulator per vector and channel; the pre-activations go
    to scratch. Only then are the gates activated, the cells updated and the outputs formed, each
    over all units before the next, so that many independent activations are in flight together.

    A stereo pair shares each pass: every weight vector is loaded once and multiply-added into both
    channels' sums. With one load per multiply-add the loads, not the multiply-adds, set the pace;
    shared, they leave the multiply-add units to set it. The pair's passes are half as wide, so the
    same `vectorsPerPass` accumulators fit the registers.
*/
template <class Ops, bool conditioned, int vectorsPerPass>
struct VectorStep
{
    using Vec = typename Ops::Vec;
    static constexpr int lanes = Ops::lanes;
    static constexpr int numVectors = numGateColumns / lanes;
    static_assert (numUnits % lanes == 0 && 8 % lanes == 0, "a slice must stay inside a block");

    template <int numChannels, int passVectors>
    static void pass (const WeightsView& w, const ChannelView* channels, int firstColumn, const StepInput* in,
                      float (*preActivations)[numGateColumns])
    {
        Vec acc[numChannels][passVectors] = {};

        // The broadcasts of h are the same in every pass. Hidden from the compiler, or it computes
        // all of them once and keeps them on the stack, which costs more than broadcasting again.
        const float* hidden[numChannels];

#pragma GCC unroll 2
        for (int c = 0; c < numChannels; ++c)
        {
            hidden[c] = channels[c].hidden;
            asm volatile("" : "+r"(hidden[c]));
        }

#pragma GCC unroll 40
        for (int m = 0; m < numUnits; ++m)
        {
            const float* row = w.recurrent + m * numGateColumns + firstColumn;
            Vec h[numChannels];

#pragma GCC unroll 2
            for (int c = 0; c < numChannels; ++c)
                h[c] = Ops::set1 (hidden[c][m]);

#pragma GCC unroll 16
            for (int v = 0; v < passVectors; ++v)
            {
                auto weight = Ops::load (row + v * lanes);

                // Left to itself, the compiler folds the load into every channel's multiply-add.
                if constexpr (numChannels > 1)
                    Ops::pin (weight);

#pragma GCC unroll 2
                for (int c = 0; c < numChannels; ++c)
                    acc[c][v] = Ops::mulAdd (h[c], weight, acc[c][v]);
            }

            // Left alone, the compiler hoists the loads of later rows and sinks the arithmetic,
            // which needs more registers than there are and spills the weights to the stack.
            // Pinning the sums at the end of every row keeps the loop in registers.
#pragma GCC unroll 2
            for (int c = 0; c < numChannels; ++c)
#pragma GCC unroll 16
                for (int v = 0; v < passVectors; ++v)
                    Ops::pin (acc[c][v]);
        }

#pragma GCC unroll 2
        for (int c = 0; c < numChannels; ++c)
        {
            const Vec x = Ops::set1 (in[c].x);
            const Vec d = Ops::set1 (in[c].d);

#pragma GCC unroll 16
            for (int v = 0; v < passVectors; ++v)
            {
                const int col = firstColumn + v * lanes;
                auto input = Ops::mul (Ops::load (w.input0 + col), x);

                if constexpr (conditioned)
                    input = Ops::mulAdd (Ops::load (w.input1 + col), d, input);

                Ops::store (preActivations[c] + col, Ops::add (input, Ops::add (acc[c][v], Ops::load (w.bias + col))));
            }
        }
    }

    /** Activates the pre-activations of one channel's step and advances its state. */
    static void finish (const WeightsView& w, ChannelView& channel, int k, StepInput in, float* gates)
    {
        // Each activation is a long chain of dependent operations; in rounds over all units
        // (gates, then cells, then outputs) the chains of different units overlap.
        const auto sigmoid = sigmoidConstants<Ops>();
        const auto tanh = tanhConstants<Ops>();

#pragma GCC unroll 40
        for (int v = 0; v < numVectors; ++v)
        {
            const bool isCandidate = (v * lanes) % 32 >= 24;
            const auto z = Ops::load (gates + v * lanes);
            Ops::store (gates + v * lanes, isCandidate ? activate<Ops, true> (z, tanh) : activate<Ops> (z, sigmoid));
        }

#pragma GCC unroll 10
        for (int unit = 0; unit < numUnits; unit += lanes)
        {
            const auto f = Ops::load (gates + gateColumn (0, unit));
            const auto i = Ops::load (gates + gateColumn (1, unit));
            const auto candidate = Ops::load (gates + gateColumn (3, unit));
            Ops::store (channel.cell + unit, Ops::mulAdd (f, Ops::load (channel.cell + unit), Ops::mul (i, candidate)));
        }

        alignas (64) float newHidden[numUnits];
        Vec denseSum = Ops::zero();

#pragma GCC unroll 10
        for (int unit = 0; unit < numUnits; unit += lanes)
        {
            const auto o = Ops::load (gates + gateColumn (2, unit));
            const auto h = Ops::mul (o, activate<Ops, true> (Ops::load (channel.cell + unit), tanh));
            Ops::store (newHidden + unit, h);
            denseSum = Ops::mulAdd (Ops::load (w.dense + unit), h, denseSum);
        }

        // Stored through a copy: written straight into the state, the new values slowed the
        // next step's broadcasts down, measurably.
        for (int n = 0; n < numUnits; n += lanes)
            Ops::store (channel.hidden + n, Ops::load (newHidden + n));

        finishStep (channel, k, in, Ops::reduce (denseSum) + w.denseBias);
    }

    template <int numChannels>
    static void step (const WeightsView& w, ChannelView* channels, int k)
    {
        StepInput in[numChannels];

#pragma GCC unroll 2
        for (int c = 0; c < numChannels; ++c)
            in[c] = stepInput<conditioned> (channels[c], k);

        alignas (64) float gates[numChannels][numGateColumns];
        constexpr int passVectors = vectorsPerPass / numChannels;
        constexpr int remainder = numVectors % passVectors;

        for (int v = 0; v + passVectors <= numVectors; v += passVectors)
            pass<numChannels, passVectors> (w, channels, v * lanes, in, gates);

        if constexpr (remainder > 0)
            pass<numChannels, remainder> (w, channels, (numVectors - remainder) * lanes, in, gates);

        // Every channel's products above read the old state; only now does it advance.
        for (int c = 0; c < numChannels; ++c)
            finish (w, channels[c], k, in[c], gates[c]);
    }

    /** One channel, or a stereo pair stepped together. */
    template <int numChannels>
    struct Run
    {
        static void run (const WeightsView& w, ChannelView* channels, int numSamples)
        {
            for (int k = 0; k < numSamples; ++k)
                step<numChannels> (w, channels, k);
        }
    };
};

/** Adapts VectorStep to runSteps for a given pass size. */
template <class Ops, int vectorsPerPass>
struct PassesOf
{
    template <bool conditioned, int numChannels>
    using Step = typename VectorStep<Ops, conditioned, vectorsPerPass>::template Run<numChannels>;
};

/** Runs the step with passes of the given number of vectors, for one channel or a stereo pair. */
template <class Ops, int vectorsPerPass>
void runVector (const WeightsView& weights, ChannelView* channels, int numChannels, int numSamples)
{
    runSteps<PassesOf<Ops, vectorsPerPass>::template Step> (weights, channels, numChannels, numSamples);
}
} // namespace
} // namespace lstm_kernels
