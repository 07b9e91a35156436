// The portable step: plain loops in the exact order of operations, with an exact reciprocal
// square root. It runs on any processor and is the reference the vector kernels are tested
// against.

#include "neural/RTNeuralLSTMKernels.h"

namespace lstm_kernels
{
namespace
{
template <bool conditioned, int numChannels>
struct ScalarStep
{
    static void step (const WeightsView& weights, ChannelView& channel, int k)
    {
        const auto in = stepInput<conditioned> (channel, k);
        float preActivation[numGateColumns];

        for (int col = 0; col < numGateColumns; ++col)
        {
            float sum = 0.0f;

            for (int m = 0; m < numUnits; ++m)
                sum += channel.hidden[m] * weights.recurrent[m * numGateColumns + col];

            const float input =
                conditioned ? weights.input0[col] * in.x + weights.input1[col] * in.d : weights.input0[col] * in.x;
            preActivation[col] = input + (sum + weights.bias[col]);
        }

        // The dense sum runs in four lanes of interleaved units, the way a four-wide vector adds it.
        float lanes[4] = { 0.0f, 0.0f, 0.0f, 0.0f };

        for (int n = 0; n < numUnits; ++n)
        {
            const float f = approxSigmoid (preActivation[gateColumn (0, n)]);
            const float i = approxSigmoid (preActivation[gateColumn (1, n)]);
            const float o = approxSigmoid (preActivation[gateColumn (2, n)]);
            const float g = approxTanh (preActivation[gateColumn (3, n)]);

            channel.cell[n] = f * channel.cell[n] + i * g;
            channel.hidden[n] = o * approxTanh (channel.cell[n]);
            lanes[n % 4] += weights.dense[n] * channel.hidden[n];
        }

        finishStep (channel, k, in, ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + weights.denseBias);
    }

    static void run (const WeightsView& weights, ChannelView* channels, int numSamples)
    {
        for (int k = 0; k < numSamples; ++k)
            for (int c = 0; c < numChannels; ++c)
                step (weights, channels[c], k);
    }
};
} // namespace

void runScalar (const WeightsView& weights, ChannelView* channels, int numChannels, int numSamples)
{
    runSteps<ScalarStep> (weights, channels, numChannels, numSamples);
}
} // namespace lstm_kernels
