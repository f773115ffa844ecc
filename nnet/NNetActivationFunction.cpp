// Names of the activation functions.
#include <telvaro/NNetActivationFunction.h>

#include <telvaro/Logger.h>

#include <strings.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.func")

namespace Telvaro {
namespace NeuralNetwork {

namespace {
// Indexed by the numeric value of ActivationFuncType, so the order of these names must match the
// enumerators.
const char* const cTYPE_NAMES[ActivationFunction::cNUM_TYPES] = {
    "IDENTITY", "LINEAR",      "LINEAR_SYMMETRIC", "SIGMOID", "SIGMOID_SYMMETRIC", "SIGMOID_APPROX",
    "SIGMOID_APPROX_SYMMETRIC", "TANH", "TANH_APPROX", "STEP",    "STEP_SYMMETRIC",    "SOFTMAX"};
}

// Any value outside 0 to cNUM_TYPES-1, negative values included, gets a placeholder instead of a
// read outside the table.
const char* ActivationFunction::getActivationFuncTypeString(ActivationFuncType in_eType) {
    const int i = static_cast<int>(in_eType);
    if (i < 0 || i >= cNUM_TYPES) return "???ActivationFunction_ActivationFuncType???";
    return cTYPE_NAMES[i];
}

// Matches without regard to case, so "tanh" yields TANH. A null text, or one matching no name,
// yields an empty Fallible.
Fallible<ActivationFunction::ActivationFuncType> ActivationFunction::parseActivationFuncType(const char* in_szText) {
    if (!in_szText) return Fallible<ActivationFuncType>();
    for (int i = 0; i < cNUM_TYPES; ++i)
        if (strcasecmp(in_szText, cTYPE_NAMES[i]) == 0) return Fallible<ActivationFuncType>(static_cast<ActivationFuncType>(i));
    return Fallible<ActivationFuncType>();
}

} // namespace NeuralNetwork
} // namespace Telvaro
