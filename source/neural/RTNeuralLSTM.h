#pragma once

#include <cstdint>

namespace juce
{
class MemoryBlock;
}

/** The instruction sets the network step has a kernel for. */
enum class LstmIsa
{
    scalar,
    sse41,
    avx2,
    avx512
};

/** The fastest kernel this processor and operating system can run. */
LstmIsa bestSupportedLstmIsa();

/** True when this machine can run the given kernel (scalar always can). */
bool isLstmIsaSupported (LstmIsa isa);

/** Makes every model in the process use the given kernel from the next block on.
    Returns false, and changes nothing, when the machine cannot run it. Meant for tests
    and benchmarks; normally the best kernel is chosen once, on first use.
*/
bool setLstmIsa (LstmIsa isa);

/** The kernel the run functions use now. */
LstmIsa activeLstmIsa();

/** A short lower-case name of the kernel, for test traces and benchmark labels. */
const char* lstmIsaName (LstmIsa isa);

/** The gates of an LSTM layer, in the order the layer stores them side by side. */
enum LstmGate
{
    forgetGate = 0,
    inputGate = 1,
    outputGate = 2,
    candidateGate = 3
};

/** One LSTM layer: weights and state, fixed size, no heap memory.

    The four gates' columns are stored side by side in blocks of 8 units,
    [f0..f7 i0..i7 o0..o7 c0..c7] [f8..f15 ...] ..., so that a 4-, 8- or 16-float vector
    load always picks up whole groups of one or two gates and the element-wise cell update
    needs no gathering. column() maps a gate and unit to its position.
*/
template <typename T, int inSize, int numUnits>
struct LSTMLayerT
{
    static_assert (numUnits % 8 == 0, "units are stored in blocks of 8");

    static constexpr int numInputs = inSize;
    static constexpr int units = numUnits;
    static constexpr int gateColumns = 4 * numUnits;

    /** Where the weight of a gate's unit sits inside a row of side-by-side gate columns. */
    static constexpr int column (int gate, int unit) noexcept { return (unit / 8) * 32 + gate * 8 + unit % 8; }

    /** Sets the hidden and cell state to zero; the weights stay. */
    void resetState() noexcept
    {
        for (int n = 0; n < numUnits; ++n)
        {
            hidden[n] = T (0);
            cell[n] = T (0);
        }
    }

    /** h: the hidden state, which is also the layer's output. */
    alignas (64) T hidden[numUnits] {};
    /** Input-to-gate weights; row r belongs to input r. */
    alignas (64) T kernel[inSize][gateColumns] {};
    /** Recurrent weights; row m holds the weights of h[m] into every gate column. */
    alignas (64) T recurrent[numUnits][gateColumns] {};
    /** The input-side and hidden-side biases, summed. */
    alignas (64) T bias[gateColumns] {};
    /** C: the cell state. */
    alignas (64) T cell[numUnits] {};
};

/** A dense layer with one output: the weights fold the inputs into one value. */
template <typename T, int inSize, int outSize>
struct DenseT
{
    static_assert (outSize == 1, "the network ends in a single output");

    /** The last value the layer produced. */
    T output {};
    /** beta, added after the weighted sum. */
    T bias {};
    alignas (64) T weights[inSize] {};
};

/** The LSTM layer and the dense layer that reads it, for an input of `width` values. */
template <int width>
struct LstmNetworkT
{
    static constexpr int hiddenSize = 40;

    LSTMLayerT<float, width, hiddenSize> lstm;
    DenseT<float, hiddenSize, 1> dense;
};

/** The per-channel neural saturation model: a 40-unit LSTM layer, a dense layer with one output
    and a residual path that adds the input back. Everything is held by value and has a fixed
    size; the run functions allocate nothing, lock nothing and make no system calls.
*/
class RT_LSTM
{
public:
    /** Reads a model text (one JSON document) into the weights of the width-1 or the width-2
        network, as the file's "model_data/input_size" says. Throws the JSON library's
        exceptions for malformed text and std::invalid_argument for a document of the wrong
        shape; either way the model is left exactly as it was. Does not touch the state.
    */
    void load_json (const juce::MemoryBlock& block);

    /** Clears the hidden and cell state of the active network. */
    void reset_state() noexcept;

    /** Returns everything but the weights to what a freshly loaded model has: the state of both
        networks, the conditioning ramp and the last step's input. */
    void reset() noexcept;

    /** Runs the width-1 network over n samples in place: each sample x becomes step(x) + x. */
    void run_block (float* samples, int n) noexcept;

    /** Runs the width-2 network over n samples in place, fed (x, d) where d ramps linearly from
        the previous block's conditioning value to `value`, which it reaches on the last sample.
    */
    void run_block_conditioned (float* samples, int n, float value) noexcept;

    /** run_block on two models at once. Both must have been loaded from the same text: the
        step reads only left's weights, which stay in the first-level cache for both
        channels. Each model keeps its own state; the results are bit for bit those of two
        run_block calls.
    */
    static void run_block_stereo (RT_LSTM& left, RT_LSTM& right, float* l, float* r, int n) noexcept;

    /** run_block_conditioned on two models loaded from the same text, with one pass over
        left's weights. Each model ramps from its own previous conditioning value.
    */
    static void run_block_conditioned_stereo (RT_LSTM& left, RT_LSTM& right, float* l, float* r, int n,
                                              float value) noexcept;

    /** Input width of the loaded model: 1 runs network1, 2 runs network2. */
    int32_t input_size = 1;
    /** Conditioning value reached at the end of the previous conditioned block. */
    float cond_last = 0.0f;
    /** Per-sample increment of the current conditioned block's ramp. */
    float cond_step = 0.0f;
    /** Whether the current conditioned block ramps. */
    bool cond_ramping = false;

    /** The network fed the sample alone. */
    LstmNetworkT<1> network1;
    /** The network fed the sample and the conditioning value. */
    LstmNetworkT<2> network2;
    /** The (x, d) pair of the width-2 network's latest step. */
    alignas (16) float conditionedInput[2] {};

private:
    void updateRamp (int n, float value) noexcept;
};
