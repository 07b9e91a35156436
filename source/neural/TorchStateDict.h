#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "neural/RTNeuralLSTM.h"

// The reading of a PyTorch state dictionary's tensors into a network. Only the loader and its
// tests include this: it is the one place that needs the JSON library's types, so the library
// stays a private dependency of the plug-in code.

namespace torch_helpers
{
/** Reads prefix + "weight" (one row of 40) and prefix + "bias" (one value) from a state
    dictionary into a dense layer. Throws std::invalid_argument naming the key when a tensor
    is too small or ragged.
*/
void loadDense (const nlohmann::json& stateDict, const std::string& prefix, DenseT<float, 40, 1>& dense);

namespace detail
{
/** The transposed nested array: result[c][r] = rows[r][c]. The column count comes from the
    first row; a later row shorter than that throws std::invalid_argument.
*/
std::vector<std::vector<float>> transpose (const std::vector<std::vector<float>>& rows);
} // namespace detail
} // namespace torch_helpers
