#pragma once

#include <cstdint>
#include <memory>

namespace juce
{
class MemoryBlock;
}

/** The gates of an LSTM layer, in the order the layer stores them side by side. */
enum LstmGate
{
    forgetGate = 0,
    inputGate = 1,
    outputGate = 2,
    candidateGate = 3
};

/** The weights of one LSTM layer, fixed size.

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

    /** Input-to-gate weights; row r belongs to input r. */
    alignas (64) T kernel[inSize][gateColumns] {};
    /** Recurrent weights; row m holds the weights of h[m] into every gate column. */
    alignas (64) T recurrent[numUnits][gateColumns] {};
    /** The input-side and hidden-side biases, summed. */
    alignas (64) T bias[gateColumns] {};
};

/** A dense layer with one output: the weights fold the inputs into one value. */
template <typename T, int inSize, int outSize>
struct DenseT
{
    static_assert (outSize == 1, "the network ends in a single output");

    /** beta, added after the weighted sum. */
    T bias {};
    alignas (64) T weights[inSize] {};
};

/** The weights of the LSTM layer and the dense layer that reads it, for an input of `width`
    values. */
template <int width>
struct LstmNetworkT
{
    static constexpr int hiddenSize = 40;

    LSTMLayerT<float, width, hiddenSize> lstm;
    DenseT<float, hiddenSize, 1> dense;
};

/** What one network carries from step to step. */
struct LstmState
{
    /** Sets the hidden and cell state and the last output to zero. */
    void resetState() noexcept;

    /** h: the hidden state, which is also the layer's output. */
    alignas (64) float hidden[LstmNetworkT<1>::hiddenSize] {};
    /** C: the cell state. */
    alignas (64) float cell[LstmNetworkT<1>::hiddenSize] {};
    /** The last value the dense layer produced. */
    float output = 0.0f;
};

/** Everything one model text gives: its input width and the weights of both networks (the one
    it does not fill stays as the weights it was loaded onto). Never changed once built, so any
    number of models on any threads may run one copy. */
struct LstmWeights
{
    /** Input width of the loaded model: 1 runs network1, 2 runs network2. */
    int32_t input_size = 1;
    /** The network fed the sample alone. */
    LstmNetworkT<1> network1;
    /** The network fed the sample and the conditioning value. */
    LstmNetworkT<2> network2;
};

/** Reads a model text (one JSON document) onto a copy of `base`: the width-1 or the width-2
    network, as the file's "model_data/input_size" says, and the width. Throws the JSON library's
    exceptions for malformed text and std::invalid_argument for a document of the wrong shape. */
std::shared_ptr<const LstmWeights> loadLstmWeights (const juce::MemoryBlock& block, const LstmWeights& base = {});

/** The per-channel neural saturation model: a 40-unit LSTM layer, a dense layer with one output
    and a residual path that adds the input back. The weights are shared and immutable (models
    loaded from the same text can run one copy); the state is each model's own, held by value
    with a fixed size. The run functions allocate nothing, lock nothing and make no system calls.
*/
class RT_LSTM
{
public:
    /** A model with all-zero weights of width 1 and zero state. */
    RT_LSTM() noexcept;

    /** Reads a model text into new weights, which keep the other network's weights of the
        present ones (see loadLstmWeights). On an exception the model is left exactly as it was.
        Does not touch the state. */
    void load_json (const juce::MemoryBlock& block);

    /** Runs these weights from now on; the state stays. */
    void setWeights (std::shared_ptr<const LstmWeights> newWeights) noexcept;

    /** The weights the model runs. */
    const LstmWeights& weights() const noexcept { return *sharedWeights; }

    /** Input width of the weights: 1 runs network1, 2 runs network2. */
    int32_t input_size() const noexcept { return sharedWeights->input_size; }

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

    /** run_block on two models at once. Both must run the same weights: the step reads only
        left's, which stay in the first-level cache for both channels. Each model keeps its own
        state; the results are bit for bit those of two run_block calls.
    */
    static void run_block_stereo (RT_LSTM& left, RT_LSTM& right, float* l, float* r, int n) noexcept;

    /** run_block_conditioned on two models that run the same weights, with one pass over
        left's. Each model ramps from its own previous conditioning value.
    */
    static void run_block_conditioned_stereo (RT_LSTM& left, RT_LSTM& right, float* l, float* r, int n,
                                              float value) noexcept;

    /** Conditioning value reached at the end of the previous conditioned block. */
    float cond_last = 0.0f;
    /** Per-sample increment of the current conditioned block's ramp. */
    float cond_step = 0.0f;
    /** Whether the current conditioned block ramps. */
    bool cond_ramping = false;

    /** The state of the network fed the sample alone. */
    LstmState state1;
    /** The state of the network fed the sample and the conditioning value. */
    LstmState state2;
    /** The (x, d) pair of the width-2 network's latest step. */
    alignas (16) float conditionedInput[2] {};

private:
    std::shared_ptr<const LstmWeights> sharedWeights;

    void updateRamp (int n, float value) noexcept;
};
