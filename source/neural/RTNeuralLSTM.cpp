/*
 * Runs a small LSTM network over audio blocks in place and builds its weights from a JSON model
 * text. A run call wraps the model's state and samples in a ChannelView, hands it with a
 * WeightsView to the active kernel, then copies the last output back into the state. The kernel
 * choice and the stereo path are process-wide atomics, looked up again for each block. Loading
 * checks the shape of each tensor, reorders the gates into the layer's column layout and publishes
 * the result as an immutable shared object. Load or set weights first, then call the run function
 * that matches input_size().
 */
#include "neural/RTNeuralLSTM.h"

#include "neural/LstmKernelChoice.h"
#include "neural/RTNeuralLSTMKernels.h"
#include "neural/TorchStateDict.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>

// The build defines this where it compiles the x86 kernels (x86-64 with GCC or Clang).
#ifndef KT9W_LSTM_X86_KERNELS
#define KT9W_LSTM_X86_KERNELS 0
#endif

//==============================================================================
// Kernel choice

namespace
{
// Lies outside the enumerators, which start at 0 with scalar, so "not chosen yet" can't be
// mistaken for a choice of the scalar kernel.
constexpr int noIsaChosen = -1;
std::atomic<int> chosenIsa { noIsaChosen };

// Falls through to the scalar kernel for LstmIsa::scalar and, in a build without the x86 kernels,
// for every value. It doesn't ask whether the machine can run the kernel; setLstmIsa() and
// bestSupportedLstmIsa() have done so before a value gets into chosenIsa.
lstm_kernels::Kernel kernelFor (LstmIsa isa)
{
#if KT9W_LSTM_X86_KERNELS
    switch (isa)
    {
        case LstmIsa::sse41:
            return lstm_kernels::runSse41;
        case LstmIsa::avx2:
            return lstm_kernels::runAvx2;
        case LstmIsa::avx512:
            return lstm_kernels::runAvx512;
        case LstmIsa::scalar:
            break;
    }
#endif
    juce::ignoreUnused (isa);
    return lstm_kernels::runScalar;
}

lstm_kernels::Kernel activeKernel() noexcept
{
    return kernelFor (activeLstmIsa());
}

std::atomic<LstmStereoPath> stereoPath { LstmStereoPath::preferred };

/** Steps a pair of channels with the active kernel, in one pass or one after the other. */
void runStereo (const lstm_kernels::WeightsView& weights, lstm_kernels::ChannelView (&channels)[2], int n) noexcept
{
    // Read once, so that the kernel and the pairing decision belong to the same instruction set
    // even if setLstmIsa() is called from another thread in between.
    const auto isa = activeLstmIsa();
    const auto kernel = kernelFor (isa);

    if (lstmPairsStereo (isa))
    {
        kernel (weights, channels, 2, n);
        return;
    }

    // The count of 1 makes each call step a single view; the second call starts at the second
    // view. The order doesn't matter, because the channels share only the weights, which are read
    // and not written.
    kernel (weights, channels, 1, n);
    kernel (weights, channels + 1, 1, n);
}
} // namespace

void setLstmStereoPath (LstmStereoPath path)
{
    stereoPath.store (path, std::memory_order_relaxed);
}

// A forced path wins over the kernel's preference. With "preferred", only sse41 answers false, so
// the scalar kernel pairs as well. The answer says nothing about whether the machine supports the
// kernel.
bool lstmPairsStereo (LstmIsa isa)
{
    switch (stereoPath.load (std::memory_order_relaxed))
    {
        case LstmStereoPath::paired:
            return true;
        case LstmStereoPath::twoMonoPasses:
            return false;
        case LstmStereoPath::preferred:
            break;
    }

    // Sharing the weight loads pays where the loads set the pace. With SSE4.1's sixteen
    // four-lane registers a pair's pass holds only half as many sums per channel, and two
    // mono passes are faster (the LSTM benchmark: about 500 against 600 ns per channel-step);
    // the wider kernels gain from pairing (AVX2 about 9 %, AVX-512 about 9 %).
    return isa != LstmIsa::sse41;
}

bool isLstmIsaSupported (LstmIsa isa)
{
#if KT9W_LSTM_X86_KERNELS
    // The compiler's run-time check also asks the operating system whether it saves the wider
    // registers, so a processor feature the system leaves off counts as missing.
    __builtin_cpu_init();

    switch (isa)
    {
        case LstmIsa::scalar:
            return true;
        case LstmIsa::sse41:
            return __builtin_cpu_supports ("sse4.1");
        case LstmIsa::avx2:
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        case LstmIsa::avx512:
            // All five features are required together: a processor with the AVX-512 foundation but
            // without DQ or VL falls back to the AVX2 kernel.
            return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq")
                   && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx2")
                   && __builtin_cpu_supports ("fma");
    }
    return false;
#else
    return isa == LstmIsa::scalar;
#endif
}

LstmIsa bestSupportedLstmIsa()
{
    // Widest first, since the first supported entry is returned. Scalar needs no test, so there is
    // always an answer.
    for (auto isa : { LstmIsa::avx512, LstmIsa::avx2, LstmIsa::sse41 })
        if (isLstmIsaSupported (isa))
            return isa;

    return LstmIsa::scalar;
}

bool setLstmIsa (LstmIsa isa)
{
    if (! isLstmIsaSupported (isa))
        return false;

    // Relaxed order is enough: the number is the whole message, and no other data is published
    // through it.
    chosenIsa.store (static_cast<int> (isa), std::memory_order_relaxed);
    return true;
}

LstmIsa activeLstmIsa()
{
    auto chosen = chosenIsa.load (std::memory_order_relaxed);

    if (chosen == noIsaChosen)
    {
        // First use: detect once. A racing first call detects the same answer, so whichever
        // store wins is right.
        auto expected = noIsaChosen;
        // Stores only while nothing is chosen, so a setLstmIsa() that lands between the load above
        // and this line keeps its choice. The load that follows picks up whichever value won.
        chosenIsa.compare_exchange_strong (expected, static_cast<int> (bestSupportedLstmIsa()),
                                           std::memory_order_relaxed);
        chosen = chosenIsa.load (std::memory_order_relaxed);
    }

    return static_cast<LstmIsa> (chosen);
}

const char* lstmIsaName (LstmIsa isa)
{
    switch (isa)
    {
        case LstmIsa::scalar:
            return "scalar";
        case LstmIsa::sse41:
            return "sse4.1";
        case LstmIsa::avx2:
            return "avx2";
        case LstmIsa::avx512:
            return "avx512";
    }
    // Reached only by a value cast from outside the enumerators.
    return "unknown";
}

//==============================================================================
// Running

namespace
{
template <int width>
lstm_kernels::WeightsView weightsOf (const LstmNetworkT<width>& net) noexcept
{
    // The second input's row exists only at width 2; width 1 passes null. The index is written
    // width - 1 rather than 1 so that it stays inside the array in the width-1 instantiation too,
    // where the expression is compiled but not evaluated.
    return {
        &net.lstm.recurrent[0][0], net.lstm.kernel[0], width == 2 ? net.lstm.kernel[width - 1] : nullptr, net.lstm.bias,
        net.dense.weights,         net.dense.bias
    };
}

// The view points at the caller's samples and at the state's hidden and cell arrays, so both must
// outlive the kernel call. The last output and last input are plain values inside the view; the
// run functions have to copy them back afterwards or they are lost.
lstm_kernels::ChannelView channelOf (LstmState& state, float* samples, float condLast, float condStep, float condValue,
                                     bool ramping) noexcept
{
    return {
        samples, state.hidden, state.cell, { condLast, condStep, condValue, ramping }, { 0.0f, 0.0f }, state.output
    };
}

// The weights of a model that has loaded nothing: all zero, width 1. One copy for the process,
// so making a model allocates nothing.
const std::shared_ptr<const LstmWeights>& zeroWeights()
{
    static const std::shared_ptr<const LstmWeights> zero = std::make_shared<const LstmWeights>();
    return zero;
}
} // namespace

// Clears the recurrent memory only; output keeps its value, and reset() zeroes it separately.
void LstmState::resetState() noexcept
{
    std::fill (std::begin (hidden), std::end (hidden), 0.0f);
    std::fill (std::begin (cell), std::end (cell), 0.0f);
}

RT_LSTM::RT_LSTM() noexcept : sharedWeights (zeroWeights())
{
}

// The pointer must not be null, because weights() and input_size() dereference it unchecked. The
// swap isn't synchronised, so it must not overlap a run on the same model. If this model held the
// last reference to the old weights, they are freed here.
void RT_LSTM::setWeights (std::shared_ptr<const LstmWeights> newWeights) noexcept
{
    sharedWeights = std::move (newWeights);
}

// Goes by the width of the present weights, so after a change of width the other network's state
// stays as it was. The conditioning ramp isn't touched either.
void RT_LSTM::reset_state() noexcept
{
    if (input_size() == 1)
        state1.resetState();
    else
        state2.resetState();
}

void RT_LSTM::reset() noexcept
{
    state1.resetState();
    state2.resetState();
    state1.output = 0.0f;
    state2.output = 0.0f;
    cond_last = 0.0f;
    cond_step = 0.0f;
    cond_ramping = false;
    conditionedInput[0] = conditionedInput[1] = 0.0f;
}

// Uses network1 whatever input_size() says; choosing the run function that fits the weights is up
// to the caller. An empty block changes nothing.
void RT_LSTM::run_block (float* samples, int n) noexcept
{
    if (n <= 0)
        return;

    // The width-1 network has no conditioning input, so the ramp fields are zero and ramping is
    // off.
    auto channel = channelOf (state1, samples, 0.0f, 0.0f, 0.0f, false);
    activeKernel() (weightsOf (weights().network1), &channel, 1, n);
    state1.output = channel.lastOutput;
}

void RT_LSTM::updateRamp (int n, float value) noexcept
{
    // A NaN on either side compares unequal, so it ramps (and shows up in the output).
    cond_ramping = ! (value == cond_last);

    // From 0.0 to 1.0 over 4 samples the step is 0.25. The check on n avoids a division by zero;
    // an empty block leaves the old step, which isn't used because the next conditioned block
    // calls this again first.
    if (cond_ramping && n > 0)
        cond_step = (value - cond_last) / static_cast<float> (n);
}

void RT_LSTM::run_block_conditioned (float* samples, int n, float value) noexcept
{
    updateRamp (n, value);

    if (n > 0)
    {
        auto channel = channelOf (state2, samples, cond_last, cond_step, value, cond_ramping);
        activeKernel() (weightsOf (weights().network2), &channel, 1, n);
        state2.output = channel.lastOutput;
        std::copy (channel.lastInput, channel.lastInput + 2, conditionedInput);
    }

    // Done for an empty block too, so the next block starts from this value and the change in
    // between isn't ramped. It must come after the run, which needs the previous value as the
    // ramp's start.
    cond_last = value;
}

void RT_LSTM::run_block_stereo (RT_LSTM& left, RT_LSTM& right, float* l, float* r, int n) noexcept
{
    if (n <= 0)
        return;

    lstm_kernels::ChannelView channels[2] = { channelOf (left.state1, l, 0.0f, 0.0f, 0.0f, false),
                                              channelOf (right.state1, r, 0.0f, 0.0f, 0.0f, false) };
    runStereo (weightsOf (left.weights().network1), channels, n);
    left.state1.output = channels[0].lastOutput;
    right.state1.output = channels[1].lastOutput;
}

void RT_LSTM::run_block_conditioned_stereo (RT_LSTM& left, RT_LSTM& right, float* l, float* r, int n,
                                            float value) noexcept
{
    // Both ramps must be worked out before the views are built, because the views copy the step
    // and the ramping flag. The models may have different previous values: with n = 4 and a target
    // of 1.0, one at 0.0 steps by 0.25 and one at 0.5 by 0.125.
    left.updateRamp (n, value);
    right.updateRamp (n, value);

    if (n > 0)
    {
        lstm_kernels::ChannelView channels[2] = {
            channelOf (left.state2, l, left.cond_last, left.cond_step, value, left.cond_ramping),
            channelOf (right.state2, r, right.cond_last, right.cond_step, value, right.cond_ramping)
        };
        runStereo (weightsOf (left.weights().network2), channels, n);

        RT_LSTM* models[2] = { &left, &right };

        for (int c = 0; c < 2; ++c)
        {
            // The views are local, so each channel's last output and input pair go back to the
            // model it came from.
            models[c]->state2.output = channels[c].lastOutput;
            std::copy (channels[c].lastInput, channels[c].lastInput + 2, models[c]->conditionedInput);
        }
    }

    left.cond_last = value;
    right.cond_last = value;
}

//==============================================================================
// Loading

namespace
{
using Json = nlohmann::json;
using Matrix = std::vector<std::vector<float>>;

// Must equal LstmNetworkT::hiddenSize, as it bounds the loops that fill those arrays. Four gates
// of 40 units give 160 rows in the file.
constexpr int hiddenSize = 40;
constexpr int fileGateRows = 4 * hiddenSize;

[[noreturn]] void reject (const std::string& what)
{
    throw std::invalid_argument ("model file: " + what);
}

std::string quoted (const std::string& key)
{
    return "\"state_dict/" + key + "\"";
}

/** A number of the file, as a double; true and false read as 1 and 0. Anything else raises the
    library's type error. */
double numberOf (const Json& value)
{
    // Booleans are handled first because the library's get<double>() refuses them.
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;

    return value.get<double>();
}

std::vector<float> numbersOf (const Json& array)
{
    std::vector<float> numbers;
    numbers.reserve (array.size());

    for (const auto& value : array)
        numbers.push_back (static_cast<float> (numberOf (value))); // rounded as the weights were exported

    return numbers;
}

/** A tensor of at least `rows` rows of `cols` numbers, rectangular. */
Matrix readMatrix (const Json& stateDict, const std::string& key, size_t rows, size_t cols)
{
    // A missing key raises the library's out_of_range exception rather than a message from
    // reject().
    const auto& tensor = stateDict.at (key);
    const auto expected = "; expected " + std::to_string (rows) + " rows of " + std::to_string (cols) + " numbers";

    if (! tensor.is_array() || tensor.size() < rows)
        reject (quoted (key) + " has " + std::to_string (tensor.is_array() ? tensor.size() : 0) + " rows" + expected);

    // Row 0 passes the array test in the first round, before any later row is measured against it.
    // Once the rows are known to be equally long, checking row 0 against cols is enough for them
    // all.
    for (size_t r = 0; r < tensor.size(); ++r)
    {
        if (! tensor[r].is_array())
            reject (quoted (key) + " row " + std::to_string (r) + " is not an array" + expected);

        if (tensor[r].size() != tensor[0].size())
            reject (quoted (key) + " is ragged: row " + std::to_string (r) + " has " + std::to_string (tensor[r].size())
                    + " numbers but row 0 has " + std::to_string (tensor[0].size()) + expected);
    }

    if (tensor[0].size() < cols)
        reject (quoted (key) + " has rows of " + std::to_string (tensor[0].size()) + " numbers" + expected);

    Matrix result;
    result.reserve (tensor.size());

    for (const auto& row : tensor)
        result.push_back (numbersOf (row));

    return result;
}

// A longer vector is accepted and returned whole, so callers must index by their own count. An
// entry that isn't a number fails the load even if it lies beyond that count.
std::vector<float> readVector (const Json& stateDict, const std::string& key, size_t count)
{
    const auto& tensor = stateDict.at (key);

    if (! tensor.is_array() || tensor.size() < count)
        reject (quoted (key) + " has " + std::to_string (tensor.is_array() ? tensor.size() : 0) + " numbers; expected "
                + std::to_string (count));

    return numbersOf (tensor);
}

/** "model_data/input_size": truncated toward zero, and only 1 or 2 are networks we can run. */
int readInputSize (const Json& document)
{
    constexpr auto expected = "; expected \"model_data\": {\"input_size\": 1 or 2, ...}";

    // Tested before any indexing, since the library's operator[] on a const object requires the
    // key to exist.
    if (! document.is_object() || ! document.contains ("model_data") || ! document["model_data"].is_object())
        reject ("no \"model_data\" object" + std::string (expected));

    const auto& modelData = document["model_data"];

    if (! modelData.contains ("input_size"))
        reject ("no \"model_data/input_size\"" + std::string (expected));

    const auto& inputSize = modelData["input_size"];
    // 1.9 reads as 1, 2.0 as 2 and true as 1, while 0.5 becomes 0 and is rejected along with 3.
    // Only 1 or 2 can reach the cast to int.
    const auto width = std::trunc (numberOf (inputSize));

    if (width != 1.0 && width != 2.0)
        reject ("\"model_data/input_size\" is " + inputSize.dump() + expected);

    return static_cast<int> (width);
}

/** Reads the tensors of a PyTorch state dictionary into a network of the given width. The file
    stacks the gates as input, forget, candidate, output; the layer stores forget, input, output,
    candidate.
*/
template <int width>
void loadNetwork (const Json& stateDict, LstmNetworkT<width>& net)
{
    // Indexed by the file's gate position, gives the layer's gate. The file's third block, the
    // candidate, goes to the layer's last place.
    constexpr int fileToLayerGate[4] = { inputGate, forgetGate, candidateGate, outputGate };
    auto& layer = net.lstm;
    using Layer = std::remove_reference_t<decltype (layer)>;

    // The file has one row per gate unit and one column per input, while the layer keeps one row
    // per input. After transposing, the first index is the input, or the source unit for the
    // recurrent weights, and the second is the file's row.
    const auto kernel =
        torch_helpers::detail::transpose (readMatrix (stateDict, "rec.weight_ih_l0", fileGateRows, width));
    const auto recurrent =
        torch_helpers::detail::transpose (readMatrix (stateDict, "rec.weight_hh_l0", fileGateRows, hiddenSize));

    const auto inputBias = readVector (stateDict, "rec.bias_ih_l0", fileGateRows);
    auto bias = readVector (stateDict, "rec.bias_hh_l0", fileGateRows);

    // Each vector has passed its minimum length on its own, but the loop below walks both with one
    // index, so they must also be equally long.
    if (inputBias.size() != bias.size())
        reject (quoted ("rec.bias_ih_l0") + " has " + std::to_string (inputBias.size()) + " numbers but "
                + quoted ("rec.bias_hh_l0") + " has " + std::to_string (bias.size()) + "; expected two vectors of "
                + std::to_string (fileGateRows));

    // PyTorch adds both biases in every gate at every step. Summing them once here leaves the step
    // a single addition.
    for (size_t k = 0; k < inputBias.size(); ++k)
        bias[k] += inputBias[k];

    for (int fileGate = 0; fileGate < 4; ++fileGate)
    {
        for (int n = 0; n < hiddenSize; ++n)
        {
            // For example, candidate unit 13 is in file row 2 * 40 + 13 = 93 and goes to column
            // (13 / 8) * 32 + 3 * 8 + 13 % 8 = 61. The largest file row used is 159, so surplus
            // rows are ignored.
            const auto col = Layer::column (fileToLayerGate[fileGate], n);
            const auto fileRow = static_cast<size_t> (fileGate * hiddenSize + n);

            for (int r = 0; r < width; ++r)
                layer.kernel[r][col] = kernel[static_cast<size_t> (r)][fileRow];

            for (int m = 0; m < hiddenSize; ++m)
                layer.recurrent[m][col] = recurrent[static_cast<size_t> (m)][fileRow];

            layer.bias[col] = bias[fileRow];
        }
    }

    torch_helpers::loadDense (stateDict, "lin.", net.dense);
}

} // namespace

std::shared_ptr<const LstmWeights> loadLstmWeights (const juce::MemoryBlock& block, const LstmWeights& base)
{
    const auto* text = static_cast<const char*> (block.getData());
    const auto document = Json::parse (text, text + block.getSize());
    const auto width = readInputSize (document);

    // Settles the kernel choice here, on the loading thread, rather than in the first audio block.
    activeLstmIsa();

    const auto& stateDict = document.at ("state_dict");
    // A full copy, so the network this text doesn't fill keeps the weights of base, and base
    // itself, which running models may share, is never written.
    auto loaded = std::make_shared<LstmWeights> (base);

    if (width == 1)
        loadNetwork (stateDict, loaded->network1);
    else
        loadNetwork (stateDict, loaded->network2);

    loaded->input_size = width;
    return loaded;
}

void RT_LSTM::load_json (const juce::MemoryBlock& block)
{
    // Built aside, so a text that fails half-way leaves the model as it was.
    sharedWeights = loadLstmWeights (block, weights());
}

namespace torch_helpers
{
void loadDense (const nlohmann::json& stateDict, const std::string& prefix, DenseT<float, 40, 1>& dense)
{
    const auto weights = readMatrix (stateDict, prefix + "weight", 1, hiddenSize);
    const auto bias = readVector (stateDict, prefix + "bias", 1);

    // Only the first row and its first 40 numbers are used, which readMatrix() has guaranteed to
    // exist.
    std::copy (weights[0].begin(), weights[0].begin() + hiddenSize, dense.weights);
    dense.bias = bias[0];
}

namespace detail
{
// Turns 160 rows of 2 into 2 rows of 160. No rows give an empty result.
std::vector<std::vector<float>> transpose (const std::vector<std::vector<float>>& rows)
{
    if (rows.empty())
        return {};

    const auto numCols = rows[0].size();
    std::vector<std::vector<float>> columns (numCols, std::vector<float> (rows.size()));

    for (size_t r = 0; r < rows.size(); ++r)
    {
        // The first row sets the number of columns. A shorter row would be read past its end, so
        // it throws; numbers beyond that width in a longer row are dropped.
        if (rows[r].size() < numCols)
            throw std::invalid_argument ("transpose: row " + std::to_string (r) + " has "
                                         + std::to_string (rows[r].size()) + " values; the first has "
                                         + std::to_string (numCols));

        for (size_t c = 0; c < numCols; ++c)
            columns[c][r] = rows[r][c];
    }

    return columns;
}
} // namespace detail
} // namespace torch_helpers
