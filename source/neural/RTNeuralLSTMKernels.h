#pragma once

#include <cmath>

// The interface between the model object and the per-instruction-set step kernels.
//
// Each kernel lives in its own translation unit compiled with its own instruction-set flags.
// Such a unit must not instantiate any inline function that another unit also instantiates
// (the linker keeps one copy, which could then carry instructions the machine lacks), so
// this header holds only plain data and functions with internal linkage, and the kernels never
// see the model classes themselves.

namespace lstm_kernels
{
constexpr int numUnits = 40;
constexpr int numGateColumns = 4 * numUnits;

/** Read-only view of one network's weights, in the side-by-side gate layout of LSTMLayerT. */
struct WeightsView
{
    const float* recurrent; // numUnits rows of numGateColumns
    const float* input0;    // weights of the sample
    const float* input1;    // weights of the conditioning value; null for the width-1 network
    const float* bias;      // numGateColumns
    const float* dense;     // numUnits
    float denseBias;
};

/** The conditioning value of a block: a constant, or a linear ramp that ends on the target. */
struct ConditionRamp
{
    float last;
    float step;
    float value;
    bool ramping;
};

/** One channel a kernel advances: its samples (replaced in place) and its own state. */
struct ChannelView
{
    float* samples;
    float* hidden; // numUnits
    float* cell;   // numUnits
    ConditionRamp ramp;
    float lastInput[2]; // written: (x, d) of the last step
    float lastOutput;   // written: the dense output of the last step
};

/** A kernel advances every channel by numSamples steps with the one set of weights. */
using Kernel = void (*) (const WeightsView& weights, ChannelView* channels, int numChannels, int numSamples);

void runScalar (const WeightsView&, ChannelView*, int, int);
void runSse41 (const WeightsView&, ChannelView*, int, int);
void runAvx2 (const WeightsView&, ChannelView*, int, int);
void runAvx512 (const WeightsView&, ChannelView*, int, int);

namespace
{
/** Column of a gate's unit in a row of side-by-side gates (see LSTMLayerT::column). */
constexpr int gateColumn (int gate, int unit)
{
    return (unit / 8) * 32 + gate * 8 + unit % 8;
}

/** The conditioning value of step k of a block. */
inline float conditionAt (const ConditionRamp& ramp, int k)
{
    return ramp.ramping ? static_cast<float> (k + 1) * ramp.step + ramp.last : ramp.value;
}

// The activation constants, written as hexadecimal literals so that they are these exact
// single-precision values: a0..a3 approximate sinh(z / 2), t0..t3 approximate sinh(z).
constexpr float sigmoidA0 = 0x1.000000p-1f;  // 0x3f000000
constexpr float sigmoidA1 = 0x1.559cc8p-6f;  // 0x3caace64
constexpr float sigmoidA2 = 0x1.0b91e2p-12f; // 0x3985c8f1
constexpr float sigmoidA3 = 0x1.00183ap-19f; // 0x36000c1d
constexpr float tanhT0 = 0x1.000000p+0f;     // 0x3f800000
constexpr float tanhT1 = 0x1.558b7ap-3f;     // 0x3e2ac5bd
constexpr float tanhT2 = 0x1.0c1b96p-7f;     // 0x3c060dcb
constexpr float tanhT3 = 0x1.fdedeep-13f;    // 0x397ef6f7

// Beyond these pre-activations the square of the polynomial overflows and the formulas give
// NaN. Clamping the argument there keeps the limit values instead; below them nothing changes.
constexpr float sigmoidInputLimit = 3600.0f;
constexpr float tanhInputLimit = 1800.0f;

/** Clamps to [-limit, limit]; NaN passes through, so a non-finite input still shows. */
inline float clampInput (float z, float limit)
{
    return z < -limit ? -limit : (z > limit ? limit : z);
}

/** s / sqrt(1 + s^2) with s an odd polynomial approximating sinh, in the reference order of
    operations: offset - (0.5 r) (a r r - 3) (scale s) with a = s s + 1, r = 1 / sqrt(a), here exact. */
inline float approxActivation (float z, float limit, float c0, float c1, float c2, float c3, float offset, float scale)
{
    z = clampInput (z, limit);
    const float u = z * z;
    const float s = (((c3 * u + c2) * u + c1) * u + c0) * z;
    const float a = s * s + 1.0f;
    const float r = 1.0f / std::sqrt (a);
    return offset - (0.5f * r) * (a * r * r - 3.0f) * (scale * s);
}

/** The approximated logistic function, with an exact reciprocal square root. */
inline float approxSigmoid (float z)
{
    return approxActivation (z, sigmoidInputLimit, sigmoidA0, sigmoidA1, sigmoidA2, sigmoidA3, 0.5f, 0.5f);
}

/** The approximated hyperbolic tangent, with an exact reciprocal square root. */
inline float approxTanh (float z)
{
    return approxActivation (z, tanhInputLimit, tanhT0, tanhT1, tanhT2, tanhT3, 0.0f, 1.0f);
}

/** The inputs of one step: the sample, and the conditioning value of the width-2 network. */
struct StepInput
{
    float x;
    float d;
};

template <bool conditioned>
inline StepInput stepInput (const ChannelView& channel, int k)
{
    return { channel.samples[k], conditioned ? conditionAt (channel.ramp, k) : 0.0f };
}

/** Stores a step's result: the sample becomes y + x, the residual path. */
inline void finishStep (ChannelView& channel, int k, StepInput in, float y)
{
    channel.samples[k] = y + in.x;
    channel.lastInput[0] = in.x;
    channel.lastInput[1] = in.d;
    channel.lastOutput = y;
}

/** Runs Step<conditioned, numChannels>::run for the weights' width: both channels of a pair at
    once, or each channel on its own. */
template <template <bool, int> class Step>
void runSteps (const WeightsView& weights, ChannelView* channels, int numChannels, int numSamples)
{
    const bool conditioned = weights.input1 != nullptr;

    if (numChannels == 2)
    {
        if (conditioned)
            Step<true, 2>::run (weights, channels, numSamples);
        else
            Step<false, 2>::run (weights, channels, numSamples);
        return;
    }

    for (int c = 0; c < numChannels; ++c)
    {
        if (conditioned)
            Step<true, 1>::run (weights, channels + c, numSamples);
        else
            Step<false, 1>::run (weights, channels + c, numSamples);
    }
}
} // namespace
} // namespace lstm_kernels
