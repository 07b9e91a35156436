/*
 * Checks an LSTM audio model of 40 hidden units, the kernels that step it and the loader that
 * reads its weights from JSON. Model texts are built in memory or read from fixtures, loaded into
 * model objects and run over signals in place. Vector kernels are compared with the scalar one,
 * stereo stepping with two mono runs, and golden models with recorded output. Kernel and stereo
 * path are chosen through free functions, not per model, so scoped objects select them and put
 * them back. State carries over between blocks, so runs to be compared must start from models in
 * the same state.
 */
#include "AllocationTracker.h"
#include "neural/LstmKernelChoice.h"
#include "neural/RTNeuralLSTM.h"
#include "neural/RTNeuralLSTMKernels.h"
#include "neural/TorchStateDict.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>

namespace
{
using Json = nlohmann::json;

constexpr int hidden = 40;
// The weight tensors of a file stack four gates of 40 units, one row for each gate and unit, which
// makes 160 rows.
constexpr int gateRows = 4 * hidden;
// supportedIsas() draws from this list, so a new kernel that is not added here would go untested.
const LstmIsa allIsas[] = { LstmIsa::scalar, LstmIsa::sse41, LstmIsa::avx2, LstmIsa::avx512 };

//==============================================================================
// Model texts

/** A model document in the file format, every tensor filled by `value(key, row, col)`. */
Json makeModel (int inputSize, const std::function<double (const std::string&, int, int)>& value)
{
    // Builds the rows in file order, asking for values row by row; vectors ask with column 0. A
    // callback can therefore tell every element of the document apart by key, row and column.
    const auto matrix = [&] (const std::string& key, int rows, int cols)
    {
        Json m = Json::array();
        for (int r = 0; r < rows; ++r)
        {
            Json row = Json::array();
            for (int c = 0; c < cols; ++c)
                row.push_back (value (key, r, c));
            m.push_back (row);
        }
        return m;
    };
    const auto vector = [&] (const std::string& key, int count)
    {
        Json v = Json::array();
        for (int i = 0; i < count; ++i)
            v.push_back (value (key, i, 0));
        return v;
    };

    Json doc;
    // The loader picks the network by input_size; a later test changes skip and hidden_size and
    // gets the same weights.
    doc["model_data"] = { { "model", "SimpleRNN" },  { "input_size", inputSize }, { "skip", 1 },
                          { "output_size", 1 },      { "unit_type", "LSTM" },     { "num_layers", 1 },
                          { "hidden_size", hidden }, { "bias_fl", true } };
    // Braced lists are evaluated from left to right, so a random callback fills the tensors in
    // exactly this order. Reordering the entries would give every seeded model different weights.
    doc["state_dict"] = { { "rec.weight_ih_l0", matrix ("rec.weight_ih_l0", gateRows, inputSize) },
                          { "rec.weight_hh_l0", matrix ("rec.weight_hh_l0", gateRows, hidden) },
                          { "rec.bias_ih_l0", vector ("rec.bias_ih_l0", gateRows) },
                          { "rec.bias_hh_l0", vector ("rec.bias_hh_l0", gateRows) },
                          { "lin.weight", matrix ("lin.weight", 1, hidden) },
                          { "lin.bias", vector ("lin.bias", 1) } };
    return doc;
}

/** Weights drawn uniformly from [-range, range]: PyTorch initialises an LSTM of 40 units from
    +-1/sqrt(40), and trained models stay within a few times that. */
Json randomModel (int inputSize, double range, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> uniform (-range, range);
    // The generator is captured by reference, so each call moves it on and every weight gets its
    // own draw. The references stay valid because makeModel() is finished with the callback when
    // it returns.
    return makeModel (inputSize, [&] (const std::string&, int, int) { return uniform (random); });
}

// With all weights zero the network adds nothing but the dense bias, so the expected output can be
// written down by hand: the input plus `denseBias`.
Json zeroModel (int inputSize, double denseBias)
{
    return makeModel (inputSize,
                      [=] (const std::string& key, int, int) { return key == "lin.bias" ? denseBias : 0.0; });
}

// The block holds the bytes of the text without a terminating zero, so the loader has to go by its
// size.
juce::MemoryBlock blockOf (const std::string& text)
{
    return juce::MemoryBlock (text.data(), text.size());
}

// Builds a model with cleared state from a text. A loading error leaves as an exception, so a
// caller never gets a half-loaded model.
std::unique_ptr<RT_LSTM> loadModel (const std::string& text)
{
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (blockOf (text));
    return model;
}

// Goes through text, so the parser is exercised as it would be by a file. The dump writes enough
// digits for each double to be read back unchanged.
std::unique_ptr<RT_LSTM> loadModel (const Json& doc)
{
    return loadModel (doc.dump());
}

// A path compiled in wins; otherwise the environment variable of the same name is read at run
// time, and without that the fixtures are looked for below the working directory.
std::string sourceDir()
{
#ifdef KT9W_SOURCE_DIR
    return KT9W_SOURCE_DIR;
#else
    const char* dir = std::getenv ("KT9W_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
#endif
}

std::string readFixture (const std::string& name)
{
    const std::string path = sourceDir() + "/tests/fixtures/" + name;
    std::ifstream file (path);
    // A missing fixture is recorded as a failure with its path, but the function still returns,
    // with an empty text.
    EXPECT_TRUE (file.good()) << "cannot read " << path;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

//==============================================================================
// Running

/** Selects a kernel for the lifetime of the object. */
class ScopedIsa
{
public:
    // The member initialiser stores the active kernel before the body changes it; that order is
    // what lets the destructor put the right one back, also when an ASSERT or an exception ends
    // the scope early. Pass only supported kernels, since others are refused and fail the
    // expectation.
    explicit ScopedIsa (LstmIsa isa) : previous (activeLstmIsa()) { EXPECT_TRUE (setLstmIsa (isa)); }
    ~ScopedIsa() { setLstmIsa (previous); }

private:
    LstmIsa previous;
};

/** The kernels this machine runs; the others are reported as skipped. */
std::vector<LstmIsa> supportedIsas()
{
    std::vector<LstmIsa> isas;

    for (auto isa : allIsas)
    {
        if (isLstmIsaSupported (isa))
            isas.push_back (isa);
        else
            std::cout << "[ SKIPPED  ] kernel " << lstmIsaName (isa) << ": not supported on this machine\n";
    }

    return isas;
}

/** Selects a way of stepping stereo pairs for the lifetime of the object. */
class ScopedStereoPath
{
public:
    explicit ScopedStereoPath (LstmStereoPath path) { setLstmStereoPath (path); }
    // Goes back to `preferred`, not to the path set before, so these objects must not be nested:
    // the end of an inner one would also undo the outer one's choice.
    ~ScopedStereoPath() { setLstmStereoPath (LstmStereoPath::preferred); }
};

/** Every supported kernel with each way of stepping a stereo pair: whichever a kernel prefers,
    the other must give the same results. */
std::vector<std::pair<LstmIsa, LstmStereoPath>> stereoKernels()
{
    // Two entries for each supported kernel: a machine that runs all four gets eight combinations.
    std::vector<std::pair<LstmIsa, LstmStereoPath>> kernels;

    for (auto isa : supportedIsas())
        for (auto path : { LstmStereoPath::paired, LstmStereoPath::twoMonoPasses })
            kernels.emplace_back (isa, path);

    return kernels;
}

std::string stereoKernelName (LstmIsa isa, LstmStereoPath path)
{
    return std::string (lstmIsaName (isa)) + (path == LstmStereoPath::paired ? ", paired" : ", two mono passes");
}

/** Runs the model over the whole signal in blocks. A width-2 model is fed a conditioning value
    that changes every other block, so the ramps are exercised. */
std::vector<float> runModel (RT_LSTM& model, std::vector<float> signal, int blockSize)
{
    // The signal is taken by value, processed in place and returned, so a caller can pass the same
    // vector to several runs and each starts from the same samples.
    int blockIndex = 0;

    for (size_t start = 0; start < signal.size(); start += static_cast<size_t> (blockSize), ++blockIndex)
    {
        // The last block may be shorter: 10000 samples in blocks of 128 are 78 full blocks and one
        // of 16.
        const int n = static_cast<int> (std::min (signal.size() - start, static_cast<size_t> (blockSize)));

        // The value goes 0, 0, 0.25, 0.25 and so on up to 1, 1, then falls back to 0. The first
        // block of a pair ramps to a new value and the second holds it, so rising, falling and
        // steady conditioning all occur.
        if (model.input_size() == 1)
            model.run_block (signal.data() + start, n);
        else
            model.run_block_conditioned (signal.data() + start, n, 0.25f * static_cast<float> ((blockIndex / 2) % 5));
    }

    return signal;
}

/** Ten thousand samples of varied material: tones under an envelope, a stretch driven far past
    full scale, noise, and silence. */
std::vector<float> variedSignal (int numSamples = 10000)
{
    // The fixed seed makes repeated calls return the same noise, which the tests need when they
    // compare runs over separately generated signals.
    std::mt19937 random (7);
    std::normal_distribution<float> noise (0.0f, 0.2f);
    std::vector<float> signal (static_cast<size_t> (numSamples));

    for (int k = 0; k < numSamples; ++k)
    {
        const auto t = static_cast<float> (k);
        // The two terms stay within +-0.75, so the section driven six times harder stays within
        // +-4.5.
        const float tones = 0.5f * std::sin (0.031f * t) + 0.25f * std::sin (0.17f * t + 1.0f) * std::sin (0.002f * t);
        // Cuts the signal into five equal sections, numbered 0 to 4: with 10000 samples, index
        // 3999 gives 1 and index 4000 gives 2. Shorter signals keep all five kinds of material in
        // shorter stretches.
        const int section = (k * 5) / numSamples;
        float x = 0.0f;

        if (section == 0)
            x = tones;
        else if (section == 1)
            x = 6.0f * tones;
        else if (section == 2)
            x = 0.5f * tones + noise (random);
        else if (section == 3)
            x = 0.0f;
        else
            x = (k % 200) < 100 ? tones : 0.0f;

        signal[static_cast<size_t> (k)] = x;
    }

    return signal;
}

float maxAbsDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    EXPECT_EQ (a.size(), b.size());
    float largest = 0.0f;

    for (size_t k = 0; k < a.size(); ++k)
        largest = std::max (largest, std::abs (a[k] - b[k]));

    return largest;
}

template <int width>
bool sameWeights (const LstmNetworkT<width>& a, const LstmNetworkT<width>& b)
{
    const auto same = [] (const float* x, const float* y, size_t count)
    { return std::memcmp (x, y, count * sizeof (float)) == 0; };

    // The layer stores one row per input or source unit and one column per gate and unit, so a
    // kernel has `width` rows of 160 and the recurrent matrix 40 rows of 160. Each comparison
    // starts at the first element and runs over the whole array.
    return same (&a.lstm.kernel[0][0], &b.lstm.kernel[0][0], width * 4 * hidden)
           && same (&a.lstm.recurrent[0][0], &b.lstm.recurrent[0][0], hidden * 4 * hidden)
           && same (a.lstm.bias, b.lstm.bias, 4 * hidden) && same (a.dense.weights, b.dense.weights, hidden)
           && a.dense.bias == b.dense.bias;
}

// Compares bits, so states holding the same NaN still count as equal, which == would deny. Both
// networks are covered, the inactive one too; the conditioning fields are not, and tests that need
// them check them separately.
bool sameState (const RT_LSTM& a, const RT_LSTM& b)
{
    const auto same = [] (const float* x, const float* y) { return std::memcmp (x, y, hidden * sizeof (float)) == 0; };

    return same (a.state1.hidden, b.state1.hidden) && same (a.state1.cell, b.state1.cell)
           && same (a.state2.hidden, b.state2.hidden) && same (a.state2.cell, b.state2.cell);
}

// Unlike the byte comparisons above, this accepts -0.0 as zero.
bool allZero (const float* values, int count)
{
    return std::all_of (values, values + count, [] (float v) { return v == 0.0f; });
}

//==============================================================================
TEST (LstmActivations, ConstantsHaveTheirExactBitPatterns)
{
    struct Case
    {
        float value;
        uint32_t bits;
    };
    const Case cases[] = {
        { lstm_kernels::sigmoidA0, 0x3f000000 }, { lstm_kernels::sigmoidA1, 0x3caace64 },
        { lstm_kernels::sigmoidA2, 0x3985c8f1 }, { lstm_kernels::sigmoidA3, 0x36000c1d },
        { lstm_kernels::tanhT0, 0x3f800000 },    { lstm_kernels::tanhT1, 0x3e2ac5bd },
        { lstm_kernels::tanhT2, 0x3c060dcb },    { lstm_kernels::tanhT3, 0x397ef6f7 },
    };

    for (const auto& c : cases)
    {
        // Copying the bytes reads the float's representation without breaking aliasing rules.
        // Comparing bits catches a constant that is off by a single last digit, which a tolerance
        // would let through.
        uint32_t bits = 0;
        std::memcpy (&bits, &c.value, sizeof bits);
        EXPECT_EQ (bits, c.bits) << c.value;
    }
}

TEST (LstmActivations, ApproximateTheExactFunctionsAndSaturateAtAnyMagnitude)
{
    using lstm_kernels::approxSigmoid;
    using lstm_kernels::approxTanh;

    EXPECT_EQ (approxSigmoid (0.0f), 0.5f);
    EXPECT_EQ (approxTanh (0.0f), 0.0f);

    double worstSigmoid = 0.0, worstTanh = 0.0;

    // 8001 points from -20 to 20 in steps of 0.005, which cover the curved middle and the start of
    // the flat ends. The exact functions are computed in double, so the difference measured is the
    // error of the float approximation.
    for (int k = -4000; k <= 4000; ++k)
    {
        const float z = 0.005f * static_cast<float> (k);
        worstSigmoid = std::max (worstSigmoid, std::abs (approxSigmoid (z) - 1.0 / (1.0 + std::exp (-double (z)))));
        worstTanh = std::max (worstTanh, std::abs (approxTanh (z) - std::tanh (double (z))));
    }

    EXPECT_LT (worstSigmoid, 7e-6);
    EXPECT_LT (worstTanh, 1.4e-5);

    // Past about 1856 (tanh) and 3709 (logistic) the polynomial's square overflows; the
    // functions must hold their limits there instead of turning into NaN.
    const float inf = std::numeric_limits<float>::infinity();

    // The values sit on both sides of each limit: 1800 and 1900 around the one for tanh, 3700 and
    // 4000 around the logistic one.
    for (const float z : { 30.0f, 1800.0f, 1900.0f, 3700.0f, 4000.0f, 1.0e6f, 3.0e38f, inf })
    {
        EXPECT_NEAR (approxSigmoid (z), 1.0f, 1e-6f) << z;
        EXPECT_NEAR (approxSigmoid (-z), 0.0f, 1e-6f) << z;
        EXPECT_NEAR (approxTanh (z), 1.0f, 1e-6f) << z;
        EXPECT_NEAR (approxTanh (-z), -1.0f, 1e-6f) << z;
    }

    // Saturation must not swallow NaN: a clamp could turn it into a normal limit and hide a broken
    // signal. The stereo NaN test relies on it coming through.
    EXPECT_TRUE (std::isnan (approxSigmoid (std::nanf (""))));
    EXPECT_TRUE (std::isnan (approxTanh (std::nanf (""))));
}

//==============================================================================
TEST (LstmIsaChoice, BestKernelIsSupportedAndUnsupportedOnesAreRefused)
{
    // The scalar kernel is the reference for all others, so it has to run on every machine.
    EXPECT_TRUE (isLstmIsaSupported (LstmIsa::scalar));
    EXPECT_TRUE (isLstmIsaSupported (bestSupportedLstmIsa()));

    for (auto isa : allIsas)
    {
        // A refused kernel must leave the active one unchanged, so the one from before is both the
        // expected result of a refusal and what is put back before the next kernel is tried.
        const auto before = activeLstmIsa();
        const bool accepted = setLstmIsa (isa);
        EXPECT_EQ (accepted, isLstmIsaSupported (isa)) << lstmIsaName (isa);
        EXPECT_EQ (activeLstmIsa(), accepted ? isa : before) << lstmIsaName (isa);
        setLstmIsa (before);
    }
}

//==============================================================================
struct PathCase
{
    const char* name;
    int width;
    // A function instead of a finished text, so fixtures are read when a test runs and not while
    // the suite is being registered.
    std::function<std::string()> modelText;
};

// googletest finds this overload by argument lookup and prints the case name in its messages
// instead of the bytes of the struct.
void PrintTo (const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each TEST_P below runs once for every model listed in the instantiation, so a test body has to
// handle both widths.
class LstmPaths : public testing::TestWithParam<PathCase>
{
};

TEST_P (LstmPaths, EveryVectorKernelMatchesTheScalarReference)
{
    const auto text = GetParam().modelText();
    const auto signal = variedSignal();

    std::vector<float> reference;
    {
        // The inner scope gives up the scalar kernel before the loop starts selecting others; only
        // the reference output outlives it.
        ScopedIsa scalar (LstmIsa::scalar);
        auto model = loadModel (text);
        // The width decides which run function is used, so a text of the wrong width would test
        // the wrong network.
        ASSERT_EQ (model->input_size(), GetParam().width);
        reference = runModel (*model, signal, 128);
    }

    for (auto isa : supportedIsas())
    {
        if (isa == LstmIsa::scalar)
            continue;

        ScopedIsa scope (isa);
        auto model = loadModel (text);
        const auto output = runModel (*model, signal, 128);
        // The bound is absolute and small but not zero, because kernels may round or order their
        // sums differently. The two stereo paths of a single kernel are held to bit equality
        // instead, in the next test.
        EXPECT_LE (maxAbsDifference (output, reference), 2e-6f) << lstmIsaName (isa);
    }
}

TEST_P (LstmPaths, StereoStepEqualsTwoMonoStepsBitForBit)
{
    const auto text = GetParam().modelText();
    const auto leftSignal = variedSignal (3000);
    auto rightSignal = leftSignal;
    // Reversing the signal gives the sides different material, so swapped or mixed channels would
    // show.
    std::reverse (rightSignal.begin(), rightSignal.end());

    for (const auto& [isa, path] : stereoKernels())
    {
        ScopedIsa scope (isa);
        ScopedStereoPath pathScope (path);
        // Four models with equal weights and separate state: one pair steps together, the other is
        // the mono reference for each side.
        auto monoLeft = loadModel (text), monoRight = loadModel (text);
        auto left = loadModel (text), right = loadModel (text);

        // The two sides start from different conditioning values, so they ramp differently.
        for (auto* model : { monoRight.get(), right.get() })
        {
            // The sample count is 0, so `none` only supplies an address. The call sets the last
            // conditioning value to 0.8 on the right side and its reference, while the left side
            // keeps its initial one.
            float none = 0.0f;
            model->run_block_conditioned (&none, 0, 0.8f);
        }

        auto l = leftSignal, r = rightSignal, ml = leftSignal, mr = rightSignal;
        const int blockSize = 100;

        for (int start = 0, block = 0; start < 3000; start += blockSize, ++block)
        {
            // The sequence 0.3, 0.6, 0.6, 0.3 holds a ramp up, a steady block and a ramp down,
            // repeated over 30 blocks.
            const float drive = block % 3 == 0 ? 0.3f : 0.6f;

            if (GetParam().width == 1)
            {
                RT_LSTM::run_block_stereo (*left, *right, l.data() + start, r.data() + start, blockSize);
                monoLeft->run_block (ml.data() + start, blockSize);
                monoRight->run_block (mr.data() + start, blockSize);
            }
            else
            {
                RT_LSTM::run_block_conditioned_stereo (*left, *right, l.data() + start, r.data() + start, blockSize,
                                                       drive);
                monoLeft->run_block_conditioned (ml.data() + start, blockSize, drive);
                monoRight->run_block_conditioned (mr.data() + start, blockSize, drive);
            }
        }

        SCOPED_TRACE (stereoKernelName (isa, path));
        EXPECT_EQ (std::memcmp (l.data(), ml.data(), l.size() * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (r.data(), mr.data(), r.size() * sizeof (float)), 0);
        // Equal output could still hide a state that has drifted, so the state and the
        // conditioning fields are compared as well; a difference there would surface in later
        // blocks.
        EXPECT_TRUE (sameState (*left, *monoLeft));
        EXPECT_TRUE (sameState (*right, *monoRight));
        EXPECT_EQ (left->cond_last, monoLeft->cond_last);
        EXPECT_EQ (right->cond_step, monoRight->cond_step);
        EXPECT_EQ (std::memcmp (right->conditionedInput, monoRight->conditionedInput, sizeof (float) * 2), 0);
    }
}

TEST_P (LstmPaths, StereoChannelTurnedNaNLeavesItsPartnerAsInMono)
{
    // The pair shares every weight load, so this is where one channel's sums could reach the other's.
    const auto text = GetParam().modelText();
    const auto signal = variedSignal (600);

    for (const auto& [isa, path] : stereoKernels())
    {
        ScopedIsa scope (isa);
        ScopedStereoPath pathScope (path);
        auto left = loadModel (text), right = loadModel (text), mono = loadModel (text);
        auto l = signal, r = signal, m = signal;
        // A NaN early in the signal enters the recurrent state and stays there, so the left side
        // is broken for nearly the whole block. The check that its last sample is NaN proves the
        // partner really ran beside it for that long.
        l[5] = std::numeric_limits<float>::quiet_NaN();

        if (GetParam().width == 2)
        {
            RT_LSTM::run_block_conditioned_stereo (*left, *right, l.data(), r.data(), 600, 0.4f);
            mono->run_block_conditioned (m.data(), 600, 0.4f);
        }
        else
        {
            RT_LSTM::run_block_stereo (*left, *right, l.data(), r.data(), 600);
            mono->run_block (m.data(), 600);
        }

        SCOPED_TRACE (stereoKernelName (isa, path));
        EXPECT_TRUE (std::isnan (l.back()));
        // The right side must match a mono run over the undamaged signal, in output and in state.
        EXPECT_EQ (std::memcmp (r.data(), m.data(), r.size() * sizeof (float)), 0);
        EXPECT_TRUE (sameState (*right, *mono));
    }
}

TEST_P (LstmPaths, RunFunctionsAllocateNothing)
{
    // Loading allocates, so models and signals are made before the watch starts; inside the loop
    // only the run functions come between the watch and its count.
    auto left = loadModel (GetParam().modelText()), right = loadModel (GetParam().modelText());
    auto l = variedSignal (512), r = l;

    for (auto isa : supportedIsas())
    {
        ScopedIsa scope (isa);
        AllocationWatch watch;
        // All four entry points run for every model, whichever width was loaded: run_block() steps
        // the width-1 network and the conditioned calls the width-2 one, also when no file has
        // filled it.
        left->run_block (l.data(), 256);
        left->run_block_conditioned (l.data(), 256, 0.5f);
        RT_LSTM::run_block_stereo (*left, *right, l.data(), r.data(), 256);
        RT_LSTM::run_block_conditioned_stereo (*left, *right, l.data(), r.data(), 256, 0.7f);
        EXPECT_EQ (watch.count(), 0u) << lstmIsaName (isa);
    }
}

// The width in each case must match its text, which the first LstmPaths test asserts. The last
// argument turns the case names into test names, so they may hold only letters, digits and
// underscores. The random range, 1 / sqrt(40), is about 0.158.
INSTANTIATE_TEST_SUITE_P (
    Models, LstmPaths,
    testing::Values (
        PathCase { "TorchRangeWidth1", 1, [] { return randomModel (1, 1.0 / std::sqrt (40.0), 11).dump(); } },
        PathCase { "TorchRangeWidth2", 2, [] { return randomModel (2, 1.0 / std::sqrt (40.0), 12).dump(); } },
        PathCase { "GoldenWidth1", 1, [] { return readFixture ("lstm_golden_w1.json"); } },
        PathCase { "GoldenWidth2", 2, [] { return readFixture ("lstm_golden_w2.json"); } }),
    [] (const testing::TestParamInfo<PathCase>& param) { return std::string (param.param.name); });

//==============================================================================
TEST (LstmGolden, MatchesPyTorchOnEveryKernel)
{
    for (const int width : { 1, 2 })
    {
        const auto prefix = "lstm_golden_w" + std::to_string (width);
        const auto text = readFixture (prefix + ".json");
        // The second fixture holds the input, the expected output and the block size, and for
        // width 2 also one conditioning value per block.
        const auto vectors = Json::parse (readFixture (prefix + "_io.json"));
        const auto input = vectors.at ("input").get<std::vector<float>>();
        const auto expected = vectors.at ("output").get<std::vector<float>>();
        const int blockSize = vectors.at ("block_size").get<int>();

        for (auto isa : supportedIsas())
        {
            ScopedIsa scope (isa);
            auto model = loadModel (text);
            model->reset_state();
            auto samples = input;

            // Every call is given a full block, so the recorded input has to be a whole number of
            // blocks long.
            for (size_t start = 0, block = 0; start < samples.size(); start += static_cast<size_t> (blockSize), ++block)
            {
                if (width == 1)
                {
                    model->run_block (samples.data() + start, blockSize);
                }
                else
                {
                    // An empty block sets the value, so the next block holds it without a ramp.
                    const float value = vectors.at ("conditions").at (block).get<float>();
                    model->run_block_conditioned (samples.data() + start, 0, value);
                    model->run_block_conditioned (samples.data() + start, blockSize, value);
                }
            }

            // The bound is wider than between kernels, because the recorded output comes from
            // exact activations and these kernels use approximations, whose errors add up through
            // the recurrence.
            EXPECT_LE (maxAbsDifference (samples, expected), 1e-4f) << "width " << width << ", " << lstmIsaName (isa);
        }
    }
}

//==============================================================================
TEST (RtLstm, ZeroNetworkReturnsTheInputPlusTheDenseBias)
{
    for (auto isa : supportedIsas())
    {
        ScopedIsa scope (isa);
        SCOPED_TRACE (lstmIsaName (isa));

        // A model that has never loaded a file must already be usable and pass its input through
        // unchanged.
        RT_LSTM fresh;
        std::vector<float> samples = { 0.5f, -1.0f, 3.0f, 0.0f };
        fresh.run_block (samples.data(), 4);
        EXPECT_EQ (samples, (std::vector<float> { 0.5f, -1.0f, 3.0f, 0.0f }));

        for (const int width : { 1, 2 })
        {
            auto model = loadModel (zeroModel (width, 0.25));
            samples = { 0.5f, -1.0f, 3.0f, 0.0f };

            if (width == 1)
                model->run_block (samples.data(), 4);
            else
                model->run_block_conditioned (samples.data(), 4, 0.9f);

            // With zero weights every gate stands at 0.5 and the candidate at tanh(0) = 0, so the
            // cell stays 0.5 * 0 + 0.5 * 0 = 0 and only the bias is added. The sums, such as 0.5 +
            // 0.25, are exact in binary, so the vectors can be compared with ==.
            EXPECT_EQ (samples, (std::vector<float> { 0.75f, -0.75f, 3.25f, 0.25f }));
            const auto& lstm = width == 1 ? model->state1.cell : model->state2.cell;
            EXPECT_TRUE (allZero (lstm, hidden));
        }
    }
}

TEST (RtLstm, TwoLoadsOfOneTextHaveIdenticalWeightsAndOutput)
{
    const auto text = randomModel (1, 0.3, 5).dump();
    auto a = loadModel (text), b = loadModel (text);
    EXPECT_TRUE (sameWeights (a->weights().network1, b->weights().network1));

    const auto signal = variedSignal (2000);
    // Both runs use the kernel that is active by default, so even the output has to be identical
    // and no tolerance is needed.
    EXPECT_EQ (runModel (*a, signal, 64), runModel (*b, signal, 64));
}

TEST (RtLstm, EmptyBlocksChangeNothingButTheConditioningValue)
{
    const auto text = randomModel (2, 0.3, 6).dump();
    auto model = loadModel (text);
    auto signal = variedSignal (300);
    // Both networks run first, so their states are not zero and an unwanted reset by an empty
    // block would show.
    model->run_block (signal.data(), 150);
    model->run_block_conditioned (signal.data() + 150, 150, 0.4f);
    // Copying a model copies its weights and state, which makes a snapshot that later calls on the
    // original do not touch.
    const auto before = std::make_unique<RT_LSTM> (*model);

    model->run_block (signal.data(), 0);
    // A negative count is treated like an empty block.
    model->run_block (signal.data(), -3);
    EXPECT_TRUE (sameState (*model, *before));

    model->run_block_conditioned (signal.data(), 0, 0.9f);
    EXPECT_TRUE (sameState (*model, *before));
    EXPECT_EQ (model->cond_last, 0.9f);

    // With no samples to step, one model can stand for both sides here.
    RT_LSTM::run_block_stereo (*model, *model, signal.data(), signal.data(), 0);
    EXPECT_TRUE (sameState (*model, *before));
}

TEST (RtLstm, ConditioningRampStartsOneStepAboveTheLastValueAndEndsOnTheNewOne)
{
    // From 0 to 1 over 64 samples every ramp value (k + 1) / 64 is exact, so one block must equal
    // 64 one-sample blocks that each jump to the next ramp value.
    const auto text = randomModel (2, 0.3, 8).dump();
    const auto signal = variedSignal (64);

    for (auto isa : supportedIsas())
    {
        ScopedIsa scope (isa);
        auto whole = loadModel (text), stepwise = loadModel (text);
        auto a = signal, b = signal;

        whole->run_block_conditioned (a.data(), 64, 1.0f);
        // The flag describes the last block: it stays set after the ramp has reached its end, and
        // the next block with an unchanged value clears it.
        EXPECT_TRUE (whole->cond_ramping);
        EXPECT_EQ (whole->conditionedInput[1], 1.0f);

        for (int k = 0; k < 64; ++k)
            stepwise->run_block_conditioned (b.data() + k, 1, static_cast<float> (k + 1) / 64.0f);

        EXPECT_EQ (a, b) << lstmIsaName (isa);

        // An unchanged value holds still; a value reached through an uneven step lands on it.
        whole->run_block_conditioned (a.data(), 64, 1.0f);
        EXPECT_FALSE (whole->cond_ramping);
        EXPECT_EQ (whole->conditionedInput[1], 1.0f);

        // Going from 1 to 0.3 in 37 steps needs about -0.0189 per sample, which is not exact in
        // float. The running value may therefore miss by a rounding error, while cond_last holds
        // exactly 0.3, so the error does not carry into the next ramp.
        whole->run_block_conditioned (a.data(), 37, 0.3f);
        EXPECT_NEAR (whole->conditionedInput[1], 0.3f, 1e-7f);
        EXPECT_EQ (whole->cond_last, 0.3f);
    }

    // NaN never equals anything, itself included, so it always counts as a change.
    RT_LSTM model;
    // The null pointer is fine with a count of 0, since no sample is read.
    model.run_block_conditioned (nullptr, 0, std::nanf (""));
    EXPECT_TRUE (model.cond_ramping);
    model.run_block_conditioned (nullptr, 0, std::nanf (""));
    EXPECT_TRUE (model.cond_ramping);
}

TEST (RtLstm, ResetClearsTheActiveNetworkOnly)
{
    // Loading a width-2 file after a width-1 file keeps the width-1 weights and makes width 2 active.
    auto model = loadModel (randomModel (1, 0.3, 10));
    model->load_json (blockOf (randomModel (2, 0.3, 9).dump()));
    ASSERT_EQ (model->input_size(), 2);
    auto signal = variedSignal (200);
    // run_block() steps the width-1 network even though width 2 is active, so both states hold
    // something for the reset to clear or keep.
    model->run_block (signal.data(), 100);
    model->run_block_conditioned (signal.data() + 100, 100, 0.5f);
    ASSERT_FALSE (allZero (model->state1.hidden, hidden));
    ASSERT_FALSE (allZero (model->state2.cell, hidden));

    model->reset_state();
    EXPECT_TRUE (allZero (model->state2.hidden, hidden));
    EXPECT_TRUE (allZero (model->state2.cell, hidden));
    EXPECT_FALSE (allZero (model->state1.hidden, hidden));
    // reset_state() leaves the conditioning value alone; the next test uses reset(), which clears
    // that as well.
    EXPECT_EQ (model->cond_last, 0.5f);
}

TEST (RtLstm, ResetLeavesOnlyTheWeights)
{
    // A model that has run (state, conditioning ramp, last input) and is then reset must go on
    // exactly as a model freshly loaded from the same text: this is how a reused processor renders
    // as a new one.
    for (const int width : { 1, 2 })
    {
        const auto text = randomModel (width, 0.3, 21).dump();
        auto used = loadModel (text);
        const auto fresh = loadModel (text);

        auto signal = variedSignal (3000);
        // 3000 samples make 24 blocks, and the last two are given 0.25. Without a full reset the
        // next run would ramp down from 0.25 where a fresh model starts from 0.
        runModel (*used, signal, 128);
        used->reset();

        EXPECT_EQ (runModel (*used, signal, 100), runModel (*fresh, signal, 100)) << "width " << width;
        EXPECT_TRUE (sameState (*used, *fresh)) << "width " << width;
        EXPECT_EQ (used->cond_last, fresh->cond_last) << "width " << width;
        EXPECT_EQ (used->cond_ramping, fresh->cond_ramping) << "width " << width;
    }
}

TEST (RtLstm, HugePreActivationsSaturateInsteadOfTurningIntoNaN)
{
    // Biases of +-5000 drive every gate far past the point where the approximations overflow.
    // All gates open: C grows by one per step, h = tanh(C) -> 1, y -> sum of v + beta.
    // All gates shut: C and h stay 0, y = beta.
    struct Case
    {
        double bias;
        float expected;
    };

    // With open gates the 40 outputs of 1 are weighted by 0.01 and the bias adds 0.5, which makes
    // 0.9; with shut gates only 0.5 is left.
    for (const auto& c : { Case { 5000.0, 40 * 0.01f + 0.5f }, Case { -5000.0, 0.5f } })
    {
        const auto doc = makeModel (1,
                                    [&] (const std::string& key, int, int)
                                    {
                                        // Applies to all 160 rows, so the candidate is driven as
                                        // well: to 1 with open gates, while shut input gates keep
                                        // its -1 out of the cell.
                                        if (key == "rec.bias_ih_l0")
                                            return c.bias;
                                        if (key == "lin.weight")
                                            return 0.01;
                                        return key == "lin.bias" ? 0.5 : 0.0;
                                    });

        for (auto isa : supportedIsas())
        {
            ScopedIsa scope (isa);
            auto model = loadModel (doc);
            // Silent input, so nothing of the input itself is added to the output. After 64 steps
            // with open gates the cell stands near 64, where tanh is 1.
            std::vector<float> samples (64, 0.0f);
            model->run_block (samples.data(), 64);
            EXPECT_NEAR (samples.back(), c.expected, 1e-5f) << lstmIsaName (isa) << ", bias " << c.bias;
            EXPECT_TRUE (std::all_of (samples.begin(), samples.end(), [] (float v) { return std::isfinite (v); }));
        }
    }
}

//==============================================================================
TEST (LstmLoader, PutsEveryFileValueIntoItsGateAndUnit)
{
    // Distinct integers everywhere, so a value in the wrong place cannot go unnoticed.
    const auto code = [] (const std::string& key, int row, int col) -> double
    {
        // Row 45, column 1 becomes 100451, and the tensors' number ranges do not overlap. All
        // values stay well below 2^24, so a float holds each one exactly.
        if (key == "rec.weight_ih_l0")
            return 100000 + row * 10 + col;
        if (key == "rec.weight_hh_l0")
            return 200000 + row * 100 + col;
        if (key == "rec.bias_ih_l0")
            return 300000 + row;
        // A constant half on the second bias shows that the loader adds the two vectors: row 45
        // must end up as 300045.5.
        if (key == "rec.bias_hh_l0")
            return 0.5;
        if (key == "lin.weight")
            return 400000 + col;
        return 7.0;
    };
    auto model = loadModel (makeModel (2, code));
    ASSERT_EQ (model->input_size(), 2);
    const auto& layer = model->weights().network2.lstm;
    using Layer = std::remove_reference_t<decltype (layer)>;

    // The file stacks input, forget, candidate, output; the layer keeps forget, input, output, candidate.
    const int layerGate[4] = { inputGate, forgetGate, candidateGate, outputGate };

    for (int fileGate = 0; fileGate < 4; ++fileGate)
        for (int n = 0; n < hidden; ++n)
        {
            // File gate 1, unit 5 is row 45 of the file; column() tells where the layer keeps the
            // same gate and unit. The file has a row per gate and unit, the layer a column, so the
            // indices swap in the checks below.
            const int row = fileGate * hidden + n;
            const int col = Layer::column (layerGate[fileGate], n);

            for (int r = 0; r < 2; ++r)
                ASSERT_EQ (layer.kernel[r][col], static_cast<float> (code ("rec.weight_ih_l0", row, r)));

            for (int m = 0; m < hidden; ++m)
                ASSERT_EQ (layer.recurrent[m][col], static_cast<float> (code ("rec.weight_hh_l0", row, m)));

            ASSERT_EQ (layer.bias[col], static_cast<float> (300000.5 + row));
        }

    for (int n = 0; n < hidden; ++n)
        EXPECT_EQ (model->weights().network2.dense.weights[n], static_cast<float> (400000 + n));

    EXPECT_EQ (model->weights().network2.dense.bias, 7.0f);
    // Loading a width-2 file must not write into the width-1 network, which is still as it was
    // constructed.
    EXPECT_TRUE (allZero (&model->weights().network1.lstm.recurrent[0][0], hidden * gateRows));
}

TEST (LstmLoader, ReadsValuesAsDoublesRoundedToFloatAndBooleansAsNumbers)
{
    auto doc = zeroModel (1, 0.0);
    doc["state_dict"]["lin.weight"][0][0] = 0.1;
    doc["state_dict"]["lin.weight"][0][1] = 16777217; // 2^24 + 1: halfway, rounds to even
    doc["state_dict"]["lin.weight"][0][2] = true;
    // Only a marker: a number set in the document would be held as a double and written out
    // shortened, so the long decimal has to be put into the finished text.
    doc["state_dict"]["lin.weight"][0][3] = 12345.5;

    // Just above the halfway point between 1 and the next float, but the nearest double is exactly
    // halfway: read through a double, it rounds to the even neighbour, 1, instead of up.
    auto text = doc.dump();
    // The 7 is the length of the marker, which occurs once in the text because the other values
    // are 0, 0.1, 16777217 and true.
    text.replace (text.find ("12345.5"), 7, "1.00000005960464478");
    const auto model = loadModel (text);
    EXPECT_EQ (model->weights().network1.dense.weights[0], 0.1f);
    EXPECT_EQ (model->weights().network1.dense.weights[1], 16777216.0f);
    EXPECT_EQ (model->weights().network1.dense.weights[2], 1.0f);
    EXPECT_EQ (model->weights().network1.dense.weights[3], 1.0f);
}

TEST (LstmLoader, FileVariantsThatLoadTheSameWeights)
{
    const auto base = randomModel (1, 0.3, 21);

    struct Case
    {
        const char* name;
        // Changes a copy of the base document in place, so the cases do not build on each other.
        std::function<void (Json&)> change;
    };
    const Case cases[] = {
        { "input_size 1.9 truncates to 1", [] (Json& d) { d["model_data"]["input_size"] = 1.9; } },
        { "input_size true reads as 1", [] (Json& d) { d["model_data"]["input_size"] = true; } },
        { "skip and hidden_size are not read",
          [] (Json& d)
          {
              d["model_data"]["skip"] = 0;
              d["model_data"]["hidden_size"] = 20;
          } },
        { "the two bias vectors are summed",
          [] (Json& d) { std::swap (d["state_dict"]["rec.bias_ih_l0"], d["state_dict"]["rec.bias_hh_l0"]); } },
        { "values beyond the counts are ignored",
          [] (Json& d)
          {
              for (auto& row : d["state_dict"]["rec.weight_hh_l0"])
                  row.push_back (99.0);
              d["state_dict"]["lin.bias"].push_back (99.0);
          } },
    };

    // Weights are compared bit for bit with this unchanged load. Swapping the biases passes that
    // too, as a + b and b + a round to the same float.
    const auto expected = loadModel (base);

    for (const auto& c : cases)
    {
        auto doc = base;
        c.change (doc);
        const auto model = loadModel (doc);
        EXPECT_EQ (model->input_size(), 1) << c.name;
        EXPECT_TRUE (sameWeights (model->weights().network1, expected->weights().network1)) << c.name;
    }
}

TEST (LstmLoader, ForgetGateRowsReachOnlyTheForgetGate)
{
    const auto doc =
        makeModel (1,
                   [] (const std::string& key, int row, int)
                   {
                       // Rows 40 to 79 of the file belong to the forget gate.
                       const bool forgetRow = row >= hidden && row < 2 * hidden;
                       // rfind() with position 0 tests for a prefix. The recurrent weights and
                       // both biases get 0.25 in these rows; the input kernel and the dense layer
                       // stay at zero.
                       return key.rfind ("rec.", 0) == 0 && key != "rec.weight_ih_l0" && forgetRow ? 0.25 : 0.0;
                   });
    const auto model = loadModel (doc);
    const auto& layer = model->weights().network1.lstm;
    using Layer = std::remove_reference_t<decltype (layer)>;

    for (int gate = 0; gate < 4; ++gate)
        for (int n = 0; n < hidden; ++n)
        {
            const int col = Layer::column (gate, n);
            const float expected = gate == forgetGate ? 0.25f : 0.0f;
            // Each of the two file biases adds 0.25, so the layer holds 0.5, twice what a
            // recurrent weight holds.
            EXPECT_EQ (layer.bias[col], 2.0f * expected) << gate << " " << n;

            for (int m = 0; m < hidden; ++m)
                ASSERT_EQ (layer.recurrent[m][col], expected) << gate << " " << n << " " << m;
        }
}

// Loading replaces weights only; whoever wants the memory of earlier samples gone has to reset the
// model as well.
TEST (LstmLoader, LeavesTheStateAlone)
{
    const auto text = randomModel (1, 0.3, 4).dump();
    auto model = loadModel (text);
    auto signal = variedSignal (100);
    model->run_block (signal.data(), 100);
    const auto before = std::make_unique<RT_LSTM> (*model);

    model->load_json (blockOf (text));
    EXPECT_TRUE (sameState (*model, *before));
}

TEST (LstmLoader, RejectsMalformedFilesNamingTheKeyAndLeavesTheModelAsItWas)
{
    struct Case
    {
        const char* name;
        // Takes the valid document by value and returns the file text, so a case can edit its own
        // copy or, like the one that is not JSON, ignore it and return broken text.
        std::function<std::string (Json)> text;
        const char* message;
    };

    // Turns an in-place edit into a function from document to text. The returned lambda captures
    // `change` by copy, because the argument is gone by the time the case runs.
    const auto edit = [] (std::function<void (Json&)> change)
    {
        return [change] (Json d)
        {
            change (d);
            return d.dump();
        };
    };
    const auto setInputSize = [edit] (Json value)
    { return edit ([value] (Json& d) { d["model_data"]["input_size"] = value; }); };
    // Reaches for the underlying array type because a Json value has no resize() of its own.
    const auto resize = [edit] (const char* key, size_t size)
    { return edit ([key, size] (Json& d) { d["state_dict"][key].get_ref<Json::array_t&>().resize (size); }); };

    // Each message is a fragment that must occur in the exception's text. An input_size of 2^32 +
    // 1 would turn into 1 if it were cut to 32 bits, so it has to be judged at full size; 0.5 is
    // refused, although 1.9 loads as 1.
    const Case cases[] = {
        { "no model_data", edit ([] (Json& d) { d.erase ("model_data"); }), "no \"model_data\" object" },
        { "model_data not an object", edit ([] (Json& d) { d["model_data"] = 1; }), "no \"model_data\" object" },
        { "no input_size", edit ([] (Json& d) { d["model_data"].erase ("input_size"); }),
          "no \"model_data/input_size\"" },
        { "input_size 3", setInputSize (3), "\"model_data/input_size\" is 3; expected" },
        { "input_size 0", setInputSize (0), "\"model_data/input_size\" is 0; expected" },
        { "input_size -1", setInputSize (-1), "is -1; expected" },
        { "input_size 0.5", setInputSize (0.5), "is 0.5; expected" },
        { "input_size 2^32 + 1", setInputSize (4294967297LL), "is 4294967297; expected" },
        { "input_size false", setInputSize (false), "is false; expected" },
        { "input_size a string", setInputSize ("1"), "type must be number" },
        { "not JSON", [] (Json) { return std::string ("{\"model_data\": {"); }, "parse error" },
        { "no state_dict", edit ([] (Json& d) { d.erase ("state_dict"); }), "state_dict" },
        { "no recurrent weights", edit ([] (Json& d) { d["state_dict"].erase ("rec.weight_hh_l0"); }),
          "rec.weight_hh_l0" },
        { "kernel with 159 rows", resize ("rec.weight_ih_l0", 159),
          "\"state_dict/rec.weight_ih_l0\" has 159 rows; expected 160 rows of 1 numbers" },
        { "recurrent rows of 39",
          edit (
              [] (Json& d)
              {
                  for (auto& row : d["state_dict"]["rec.weight_hh_l0"])
                      row.erase (row.size() - 1);
              }),
          "\"state_dict/rec.weight_hh_l0\" has rows of 39 numbers; expected 160 rows of 40 numbers" },
        { "ragged recurrent rows", edit ([] (Json& d) { d["state_dict"]["rec.weight_hh_l0"][7].push_back (1.0); }),
          "\"state_dict/rec.weight_hh_l0\" is ragged: row 7 has 41 numbers but row 0 has 40" },
        { "bias of 159",
          edit (
              [] (Json& d)
              {
                  // Both biases are shortened, so they still agree with each other and it is the
                  // check against 160 that has to refuse them. The next case makes them unequal
                  // instead.
                  d["state_dict"]["rec.bias_ih_l0"].erase (159);
                  d["state_dict"]["rec.bias_hh_l0"].erase (159);
              }),
          "\"state_dict/rec.bias_ih_l0\" has 159 numbers; expected 160" },
        { "biases of unequal length", edit ([] (Json& d) { d["state_dict"]["rec.bias_ih_l0"].push_back (0.0); }),
          "\"state_dict/rec.bias_ih_l0\" has 161 numbers but \"state_dict/rec.bias_hh_l0\" has 160" },
        { "dense weights of 39", edit ([] (Json& d) { d["state_dict"]["lin.weight"][0].erase (39); }),
          "\"state_dict/lin.weight\" has rows of 39 numbers; expected 1 rows of 40 numbers" },
        { "no dense bias value", resize ("lin.bias", 0), "\"state_dict/lin.bias\" has 0 numbers; expected 1" },
        { "width 2 with one kernel column", setInputSize (2),
          "\"state_dict/rec.weight_ih_l0\" has rows of 1 numbers; expected 160 rows of 2 numbers" },
    };

    // The edited files start from a width-1 document while the model holds width 2, so a load that
    // fails after it has begun to apply values would show in input_size() or in the first network.
    const auto valid = randomModel (1, 0.3, 30);
    auto model = loadModel (randomModel (2, 0.3, 31));
    auto signal = variedSignal (50);
    model->run_block_conditioned (signal.data(), 50, 0.5f);
    const auto before = std::make_unique<RT_LSTM> (*model);

    for (const auto& c : cases)
    {
        try
        {
            model->load_json (blockOf (c.text (valid)));
            // Reached only if the loader did not throw.
            ADD_FAILURE() << c.name << ": loaded";
        }
        catch (const std::exception& e)
        {
            EXPECT_NE (std::string (e.what()).find (c.message), std::string::npos)
                << c.name << ": \"" << e.what() << "\"";
        }

        // The same model goes through all cases and is checked after each, so the first case that
        // leaves a trace is named.
        EXPECT_EQ (model->input_size(), 2) << c.name;
        EXPECT_TRUE (sameWeights (model->weights().network1, before->weights().network1)) << c.name;
        EXPECT_TRUE (sameWeights (model->weights().network2, before->weights().network2)) << c.name;
    }
}

TEST (LstmLoader, TransposeSwapsRowsAndColumns)
{
    using torch_helpers::detail::transpose;

    // The element at row r, column c moves to row c, column r: the 6 goes from row 1, column 2 to
    // row 2, column 1.
    EXPECT_EQ (transpose ({ { 1, 2, 3 }, { 4, 5, 6 } }),
               (std::vector<std::vector<float>> { { 1, 4 }, { 2, 5 }, { 3, 6 } }));
    EXPECT_EQ (transpose ({ { 1 } }), (std::vector<std::vector<float>> { { 1 } }));
    EXPECT_TRUE (transpose ({}).empty());
    // Rows of unequal length are refused, because the second column would have no value from the
    // second row.
    EXPECT_THROW (transpose ({ { 1, 2 }, { 3 } }), std::invalid_argument);
}
} // namespace
