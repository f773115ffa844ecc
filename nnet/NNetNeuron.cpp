// The arithmetic of a neuron and the export keys of the neuron classes.
#include "NNetArchive.h"

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/NNetNeuron.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/export.hpp>

#include <ostream>

// Logger of this source file.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.Neuron")

namespace Telvaro {
namespace NeuralNetwork {

// Draws one value from the generator per weight, then one for the bias: 4 draws for 3 inputs. The
// result is always true.
bool NeuronNoT::init(unsigned long in_uiNumInput, Math::NumberGenerator& io_generator) {
    m_vWeights.resize_i(in_uiNumInput);
    for (unsigned long i = 0; i < in_uiNumInput; ++i) m_vWeights[i] = io_generator.compute();
    m_dBias = io_generator.compute();
    return true;
}

// Returns the weighted sum plus bias, with no activation applied. The dot product runs over the
// weight count only, so extra inputs are ignored. With weights (0.5, -1), bias 0.25 and inputs (2,
// 1, 7), the result is 1 - 1 + 0.25 = 0.25.
double NeuronNoT::propagate(const double* in_pFirst, const double* in_pLast) const {
    const long lInputSize = static_cast<long>(in_pLast - in_pFirst);
    const std::size_t uiNumWt = m_vWeights.size();
    // An empty or reversed range asserts and yields 0.
    if (lInputSize <= 0) {
        Assertion(false, "iInputSize > 0", "NNetNeuron", __LINE__);
        return 0.0;
    }
    // Fewer inputs than weights asserts and yields 0 rather than reading past the input.
    if (static_cast<std::size_t>(lInputSize) < uiNumWt) {
        Assertion(false, "static_cast<size_t>(iInputSize) >= uiNumWt", "NNetNeuron", __LINE__);
        return 0.0;
    }
    return Math::dotProduct(uiNumWt, m_vWeights.data(), in_pFirst) + m_dBias;
}

// Prints the weights, then the bias, as " w=<weights>, b=<bias>".
std::ostream& NeuronNoT::write(std::ostream& out) const {
    out << " w=";
    m_vWeights.write(out);
    return out << ", b=" << m_dBias;
}

} // namespace NeuralNetwork
} // namespace Telvaro

// Pairs the export key with its implementation for one Neuron<Act>. The key string is what
// archives record for the class, so changing it stops documents written with the old string from
// loading.
#define TELVARO_NNET_NEURON_KEY(Act, Key)                                                                          \
    BOOST_CLASS_EXPORT_KEY2(Telvaro::NeuralNetwork::Neuron<Act>, Key)                                               \
    BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::NeuralNetwork::Neuron<Act>)
// The same pairing for TrainableNeuron<Act>, under its own key strings.
#define TELVARO_NNET_TRAINABLE_NEURON_KEY(Act, Key)                                                                \
    BOOST_CLASS_EXPORT_KEY2(Telvaro::NeuralNetwork::TrainableNeuron<Act>, Key)                                      \
    BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::NeuralNetwork::TrainableNeuron<Act>)

using Telvaro::NeuralNetwork::IdentityActivationImpl;
using Telvaro::NeuralNetwork::LinearActivationImpl;
using Telvaro::NeuralNetwork::SigmoidActivationImpl;
using Telvaro::NeuralNetwork::SigmoidApproxImpl;
using Telvaro::NeuralNetwork::SoftmaxActivationImpl;
using Telvaro::NeuralNetwork::StepActivationImpl;
using Telvaro::NeuralNetwork::SymmetricActivationImpl;
using Telvaro::NeuralNetwork::TanhActivationImpl;
using Telvaro::NeuralNetwork::TanhApproxImpl;

// Each activation, including each symmetric wrapper used here, gets one key per neuron class.
// Every key string below differs from the others, as the archive requires to tell the classes
// apart.
TELVARO_NNET_NEURON_KEY(IdentityActivationImpl, "NNetNeuronIdentity")
TELVARO_NNET_NEURON_KEY(LinearActivationImpl, "NNetNeuronLinear")
TELVARO_NNET_NEURON_KEY(SymmetricActivationImpl<LinearActivationImpl>, "NNetNeuronLinearSymmetric")
TELVARO_NNET_NEURON_KEY(SigmoidActivationImpl, "NNetNeuronSigmoid")
TELVARO_NNET_NEURON_KEY(SymmetricActivationImpl<SigmoidActivationImpl>, "NNetNeuronSigmoidSymmetric")
TELVARO_NNET_NEURON_KEY(SigmoidApproxImpl, "NNetNeuronSigmoidApprox")
TELVARO_NNET_NEURON_KEY(SymmetricActivationImpl<SigmoidApproxImpl>, "NNetNeuronSigmoidApproxSymmetric")
TELVARO_NNET_NEURON_KEY(TanhActivationImpl, "NNetNeuronTanh")
TELVARO_NNET_NEURON_KEY(TanhApproxImpl, "NNetNeuronTanhApprox")
TELVARO_NNET_NEURON_KEY(StepActivationImpl, "NNetNeuronStep")
TELVARO_NNET_NEURON_KEY(SymmetricActivationImpl<StepActivationImpl>, "NNetNeuronStepSymmetric")
TELVARO_NNET_NEURON_KEY(SoftmaxActivationImpl, "NNetNeuronSoftmax")

TELVARO_NNET_TRAINABLE_NEURON_KEY(IdentityActivationImpl, "NNetTrainableNeuronIdentity")
TELVARO_NNET_TRAINABLE_NEURON_KEY(LinearActivationImpl, "NNetTrainableNeuronLinear")
TELVARO_NNET_TRAINABLE_NEURON_KEY(SymmetricActivationImpl<LinearActivationImpl>, "NNetTrainableNeuronLinearSymmetric")
TELVARO_NNET_TRAINABLE_NEURON_KEY(SigmoidActivationImpl, "NNetTrainableNeuronSigmoid")
TELVARO_NNET_TRAINABLE_NEURON_KEY(SymmetricActivationImpl<SigmoidActivationImpl>, "NNetTrainableNeuronSigmoidSymmetric")
TELVARO_NNET_TRAINABLE_NEURON_KEY(SigmoidApproxImpl, "NNetTrainableNeuronSigmoidApprox")
TELVARO_NNET_TRAINABLE_NEURON_KEY(SymmetricActivationImpl<SigmoidApproxImpl>, "NNetTrainableNeuronSigmoidApproxSymmetric")
TELVARO_NNET_TRAINABLE_NEURON_KEY(TanhActivationImpl, "NNetTrainableNeuronTanh")
TELVARO_NNET_TRAINABLE_NEURON_KEY(TanhApproxImpl, "NNetTrainableNeuronTanhApprox")
TELVARO_NNET_TRAINABLE_NEURON_KEY(StepActivationImpl, "NNetTrainableNeuronStep")
TELVARO_NNET_TRAINABLE_NEURON_KEY(SymmetricActivationImpl<StepActivationImpl>, "NNetTrainableNeuronStepSymmetric")
TELVARO_NNET_TRAINABLE_NEURON_KEY(SoftmaxActivationImpl, "NNetTrainableNeuronSoftmax")
