// Layers of neurons: propagation, the gradient of one layer, the weight
// update, the text form and the archive form; the export keys of the
// layer classes and their derivations from Layer and TrainableLayer.
#include "NNetArchive.h"

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/MathArchiveElements.h>
#include <telvaro/NNetLayer.h>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/throw_exception.hpp>
#include <boost/serialization/void_cast.hpp>

#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <ostream>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.Layer")

// Before a loop that writes through one pointer and reads through others
// that never share storage with it (weights, sums, errors and inputs are
// separate vectors): no run-time overlap test before the loop.
#if defined(__clang__)
#define TELVARO_NNET_NO_OVERLAP _Pragma("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#define TELVARO_NNET_NO_OVERLAP _Pragma("GCC ivdep")
#else
#define TELVARO_NNET_NO_OVERLAP
#endif

namespace Telvaro {
namespace NeuralNetwork {

namespace ArchiveName {
const Name cNEURAL_NET = "NeuralNet";
const Name cIMPL_BASE = "ImplBase";
const Name cCOUNT = "count";
const Name cITEM_VERSION = "item_version";
const Name cITEM = "item";
const Name cLAYER = "m_Layer";
const Name cNUM_INPUT = "m_uiNumInput";
const Name cNEURONS = "m_vNeurons";
const Name cLAYER_IMPL = "LayerImpl";
const Name cBIAS = "dBias";
const Name cWEIGHTS = "vWeights";
const Name cM_BIAS = "m_dBias";
const Name cM_WEIGHTS = "m_vWeights";

namespace {

// What the class numbers of a document stand for.
struct DocumentClasses {
    long lNext = 0;                // the number a new class must take
    std::set<long> setPointer;     // classes introduced by name, for pointers
};

// The attributes of the start tag of in_strName beginning at in_uiPos: only
// name="value" pairs.  Class numbers must be introduced in order; a layer
// (and the network in the pointer form) must name a class of its own or
// refer to one named for a layer before, and no other element may name a
// class or refer to one.  Boost would otherwise take a pointer of a class
// it has met only as a stored value, and give back an object it never
// built.
bool checkClassAttributes(const std::string& in_strXml, std::size_t in_uiPos, const std::string& in_strName,
                          DocumentClasses& io_classes, std::string& out_strError) {
    std::map<std::string, std::string> mapAttributes;
    std::size_t k = in_uiPos;
    for (;;) {
        while (k < in_strXml.size() && std::isspace(static_cast<unsigned char>(in_strXml[k]))) ++k;
        if (k >= in_strXml.size()) break;
        if (in_strXml[k] == '>' || in_strXml[k] == '/') break;
        const std::size_t uiNameStart = k;
        while (k < in_strXml.size() && (std::isalnum(static_cast<unsigned char>(in_strXml[k])) || in_strXml[k] == '_')) ++k;
        if (k == uiNameStart || k + 1 >= in_strXml.size() || in_strXml[k] != '=' || in_strXml[k + 1] != '"') {
            out_strError = "malformed attributes of element \"" + in_strName + "\"";
            return false;
        }
        const std::size_t uiValueEnd = in_strXml.find('"', k + 2);
        if (uiValueEnd == std::string::npos) {
            out_strError = "malformed attributes of element \"" + in_strName + "\"";
            return false;
        }
        mapAttributes[in_strXml.substr(uiNameStart, k - uiNameStart)] = in_strXml.substr(k + 2, uiValueEnd - k - 2);
        k = uiValueEnd + 1;
    }
    auto number = [](const std::string& in_str, long& out_l) {
        if (in_str.empty() || in_str.size() > 9) return false;
        std::size_t uiStart = in_str[0] == '-' ? 1 : 0;
        if (uiStart == in_str.size()) return false;
        for (std::size_t n = uiStart; n < in_str.size(); ++n)
            if (!std::isdigit(static_cast<unsigned char>(in_str[n]))) return false;
        out_l = std::stol(in_str);
        return true;
    };
    const bool bPointer = in_strName == cLAYER || in_strName == cNEURAL_NET;
    const auto itId = mapAttributes.find("class_id");
    const auto itRef = mapAttributes.find("class_id_reference");
    const bool bNamed = mapAttributes.count("class_name") != 0;
    const std::string strWhere = " at element \"" + in_strName + "\"";
    if (itId != mapAttributes.end() && itRef != mapAttributes.end()) {
        out_strError = "class introduced and referred to" + strWhere;
        return false;
    }
    if (itId != mapAttributes.end()) {
        long lId = 0;
        if (!number(itId->second, lId)) {
            out_strError = "bad class number" + strWhere;
            return false;
        }
        if (lId == -1) {  // a null pointer
            if (!bPointer || bNamed) {
                out_strError = "null class" + strWhere;
                return false;
            }
            return true;
        }
        if (lId != io_classes.lNext) {
            out_strError = "class numbered out of order" + strWhere;
            return false;
        }
        ++io_classes.lNext;
        if (bNamed) {
            if (!bPointer) {
                out_strError = "named class" + strWhere;
                return false;
            }
            io_classes.setPointer.insert(lId);
        } else if (in_strName == cLAYER) {
            out_strError = "layer of an unnamed class" + strWhere;
            return false;
        }
        return true;
    }
    if (bNamed) {
        out_strError = "class name without a class number" + strWhere;
        return false;
    }
    if (itRef != mapAttributes.end()) {
        long lRef = 0;
        if (!bPointer || !number(itRef->second, lRef) || !io_classes.setPointer.count(lRef)) {
            out_strError = "reference to a class that is no layer's" + strWhere;
            return false;
        }
        return true;
    }
    if (in_strName == cLAYER) {
        out_strError = "layer without a class" + strWhere;
        return false;
    }
    return true;
}

} // namespace

bool checkNetworkDocument(const std::string& in_strXml, std::string& out_strError) {
    DocumentClasses classes;
    static const char* const cALLOWED[] = {"boost_serialization", cNEURAL_NET, cIMPL_BASE, cCOUNT,      cITEM_VERSION,
                                           cITEM,                 cLAYER,      cNUM_INPUT, cNEURONS,    cLAYER_IMPL,
                                           cBIAS,                 cWEIGHTS,    "base",     cM_BIAS,     cM_WEIGHTS};
    const bool bElementsKnown = Math::checkArchiveElements(
        in_strXml, cALLOWED, out_strError,
        [&](const std::string& in_strName, std::size_t in_uiAfterName, bool in_bClosing, std::string& out_strWhy) {
            return in_bClosing || checkClassAttributes(in_strXml, in_uiAfterName, in_strName, classes, out_strWhy);
        });
    if (!bElementsKnown) return false;
    // Every object of a network is stored once; a reference to an object
    // read before could make two layers of one.
    if (in_strXml.find("object_id_reference") != std::string::npos) {
        out_strError = "object references are not part of a network document";
        return false;
    }
    return true;
}
} // namespace ArchiveName

LayerImplNoT::LayerImplNoT() : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()), m_uiNumInput(0) {
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(m_logger, "LayerImplNoT ctor");
}

LayerImplNoT::LayerImplNoT(const LayerImplNoT& in_other)
    : Object(), OutputStreamable(), Cloneable(), Math::ObjectWithInputs(), Math::ObjectWithOutputs(),
      Math::ObjectWithInputsAndOutputs(), Layer(), ObjectWithLogger<CachedLLLogger>(in_other),
      m_uiNumInput(in_other.m_uiNumInput) {}

LayerImplNoT::~LayerImplNoT() { TELVARO_TRACE_SCOPE(m_logger, "LayerImplNoT dtor"); }

void LayerImplNoT::reportInputMismatch(unsigned long in_uiNumInput, unsigned long in_uiNumWeight) const {
    TELVARO_LOG_ERROR(m_logger, "Number of input (" << in_uiNumInput << ") is not consistent with number of weights ("
                                                    << in_uiNumWeight << ")");
    Assertion(false, "false", m_logger, "NNetLayer", __LINE__);
}

template <class Act>
std::ostream& LayerImpl<TrainableNeuron<Act> >::write(std::ostream& out) const {
    out << std::endl;
    for (std::size_t j = 0; j < m_vNeurons.size(); ++j) {
        out << "\tNeuron " << j << ": " << "lsum=" << m_vNeurons[j].getLocalSum() << ", " << activationTypeName<Act>()
            << ", ";
        m_vNeurons[j].write(out);
        out << std::endl;
    }
    return out;
}

template <class Act>
template <class F>
bool LayerImpl<TrainableNeuron<Act> >::backPropagate(const Math::DoubleVector& in_input,
                                                     const Math::DoubleVector& in_outputError,
                                                     Math::DoubleVector* out_pInputError, std::size_t& out_uiDone,
                                                     F&& in_onNeuron) const {
    out_uiDone = 0;
    if (m_vNeurons.empty()) return false;
    if (in_outputError.size() != m_vNeurons.size()) return false;
    const std::size_t n = in_input.size();
    double* __restrict const pInputError = prepareInputError(n, out_pInputError);
    const double* const pOutputError = in_outputError.data();
    const Act& activation = m_vNeurons.front().getActivation();
    for (std::size_t j = 0; j < m_vNeurons.size(); ++j) {
        const NeuronType& neuron = m_vNeurons[j];
        if (neuron.getNumWeight() != n) {
            reportInputMismatch(static_cast<unsigned long>(n), neuron.getNumWeight());
            return false;
        }
        // The output stored by the last propagation saves recomputing the
        // activation of the local sum.
        const double delta = activation.derivative(neuron.getLocalSum(), neuron.getOutput()) * pOutputError[j];
        if (pInputError) {
            const double* __restrict const pW = neuron.getWeights().data();
            for (std::size_t i = 0; i < n; ++i) pInputError[i] += pW[i] * delta;
        }
        in_onNeuron(j, delta);
        out_uiDone = j + 1;
    }
    return true;
}

template <class Act>
bool LayerImpl<TrainableNeuron<Act> >::computeGradientAndInputError(const Math::DoubleVector& in_input,
                                                                    const Math::DoubleVector& in_outputError,
                                                                    Math::DoubleVector& io_gradient,
                                                                    Math::DoubleVector& out_inputError) const {
    if (m_vNeurons.empty() || in_outputError.size() != m_vNeurons.size()) return false;
    // The layer's block goes after what io_gradient holds; its capacity is
    // kept from pattern to pattern, so this sizes without allocating.
    const std::size_t n = in_input.size();
    const std::size_t uiOffset = io_gradient.size();
    const std::size_t uiBlock = m_vNeurons.size() * (n + 1);
    if (io_gradient.capacity() < uiOffset + uiBlock) io_gradient.reserve(uiOffset + uiBlock);
    io_gradient.resize_i(uiOffset + uiBlock);
    double* const pGradient = io_gradient.data() + uiOffset;
    const double* __restrict const pInput = in_input.data();
    std::size_t uiDone = 0;
    const bool bOk = backPropagate(in_input, in_outputError, &out_inputError, uiDone,
                                   [pGradient, pInput, n](std::size_t j, double delta) {
        double* __restrict const p = pGradient + j * (n + 1);
        for (std::size_t i = 0; i < n; ++i) p[i] = pInput[i] * delta;
        p[n] = delta;
    });
    // A refused neuron: the block ends with the neurons done before it.
    if (!bOk) io_gradient.resize_i(uiOffset + uiDone * (n + 1));
    return bOk;
}

template <class Act>
bool LayerImpl<TrainableNeuron<Act> >::addGradientAndInputError(const Math::DoubleVector& in_input,
                                                                const Math::DoubleVector& in_outputError,
                                                                double*& io_pSum, Math::DoubleVector* out_pInputError) const {
    // backPropagate's steps with each neuron's input error and its block of
    // the sum in one loop over its weights (the same values, added in the
    // same order); the values the loop reads are locals, so that its stores
    // need not be taken as changing them.
    if (m_vNeurons.empty() || in_outputError.size() != m_vNeurons.size()) return false;
    const std::size_t n = in_input.size();
    // The first neuron's shares start the input error (0.0 + share, the
    // sum the zeroed error would give, signed zeros included).
    double* __restrict const pInputError = sizeInputError(n, out_pInputError);
    const double* __restrict const pInput = in_input.data();
    const double* const pOutputError = in_outputError.data();
    // Every neuron with a weight per input: the loop over the neurons with
    // the input count fixed (the general loop checks each neuron).
    if (m_bFullNeurons && n == m_uiNumInput) {
        bool bOk = true;
        withWeightCount(n, [&](auto in_n) { bOk = addGradientRows(in_n, pInput, pOutputError, pInputError, io_pSum, false); });
        return bOk;
    }
    return addGradientRows(n, pInput, pOutputError, pInputError, io_pSum, true);
}

template <class Act>
template <class Count>
bool LayerImpl<TrainableNeuron<Act> >::addGradientRows(Count in_n, const double* __restrict in_pInput,
                                                       const double* in_pOutputError, double* __restrict io_pInputError,
                                                       double*& io_pSum, bool in_bCheckCounts) const {
    const std::size_t n = in_n;
    const double* __restrict const pInput = in_pInput;
    const double* const pOutputError = in_pOutputError;
    double* __restrict const pInputError = io_pInputError;
    const Act& activation = m_vNeurons.front().getActivation();
    double* pSum = io_pSum;
    for (std::size_t j = 0, uiNeurons = m_vNeurons.size(); j < uiNeurons; ++j) {
        const NeuronType& neuron = m_vNeurons[j];
        if (in_bCheckCounts && neuron.getNumWeight() != n) {
            reportInputMismatch(static_cast<unsigned long>(n), neuron.getNumWeight());
            return false;
        }
        const double delta = activation.derivative(neuron.getLocalSum(), neuron.getOutput()) * pOutputError[j];
        const double* __restrict const pW = neuron.getWeights().data();
        double* __restrict const p = pSum;
        if (pInputError && j == 0) {
        TELVARO_NNET_NO_OVERLAP
            for (std::size_t i = 0; i < n; ++i) {
                pInputError[i] = 0.0 + pW[i] * delta;
                p[i] += pInput[i] * delta;
            }
        } else if (pInputError) {
        TELVARO_NNET_NO_OVERLAP
            for (std::size_t i = 0; i < n; ++i) {
                pInputError[i] += pW[i] * delta;
                p[i] += pInput[i] * delta;
            }
        } else {
        TELVARO_NNET_NO_OVERLAP
            for (std::size_t i = 0; i < n; ++i) p[i] += pInput[i] * delta;
        }
        p[n] += delta;
        pSum += n + 1;
    }
    io_pSum = pSum;
    return true;
}

template <class Act>
bool LayerImpl<TrainableNeuron<Act> >::stepAndInputError(const Math::DoubleVector& in_input,
                                                         const Math::DoubleVector& in_outputError, double in_dRate,
                                                         double*& io_pDeltas, Math::DoubleVector* out_pInputError) {
    const std::size_t n = in_input.size();
    // Every neuron is looked at first: a refused layer changes nothing.
    if (m_bFullNeurons ? n != m_uiNumInput : !everyNeuronTakes(n)) {
        std::size_t uiDone = 0;
        return backPropagate(in_input, in_outputError, out_pInputError, uiDone, [](std::size_t, double) {});
    }
    if (m_vNeurons.empty() || in_outputError.size() != m_vNeurons.size()) return false;
    // backPropagate's steps with each neuron's input error (from its weights
    // before the step) and its step in one loop over its weights.  The
    // change of a weight is (input * delta) * rate, the gradient entry
    // scaled, so the weights come out as with the separate steps.  The
    // first neuron's shares start the input error (0.0 + share, the sum the
    // zeroed error would give, signed zeros included).
    double* __restrict const pInputError = sizeInputError(n, out_pInputError);
    const double* __restrict const pInput = in_input.data();
    const double* const pOutputError = in_outputError.data();
    const double dRate = in_dRate;
    double* const pDeltas = io_pDeltas;
    const Act& activation = m_vNeurons.front().getActivation();
    const std::size_t uiNeurons = m_vNeurons.size();
    NeuronType* const pNeurons = m_vNeurons.data();
    withWeightCount(n, [&](auto in_n) {
        const std::size_t m = in_n;
        for (std::size_t j = 0; j < uiNeurons; ++j) {
            NeuronType& neuron = pNeurons[j];
            const double delta = activation.derivative(neuron.getLocalSum(), neuron.getOutput()) * pOutputError[j];
            double* __restrict const pW = neuron.getWeights().data();
            if (pInputError && j == 0) {
            TELVARO_NNET_NO_OVERLAP
                for (std::size_t i = 0; i < m; ++i) {
                    pInputError[i] = 0.0 + pW[i] * delta;
                    pW[i] += (pInput[i] * delta) * dRate;
                }
            } else if (pInputError) {
            TELVARO_NNET_NO_OVERLAP
                for (std::size_t i = 0; i < m; ++i) {
                    pInputError[i] += pW[i] * delta;
                    pW[i] += (pInput[i] * delta) * dRate;
                }
            } else {
            TELVARO_NNET_NO_OVERLAP
                for (std::size_t i = 0; i < m; ++i) pW[i] += (pInput[i] * delta) * dRate;
            }
            neuron.setBias(neuron.getBias() + delta * dRate);
            pDeltas[j] = delta;
        }
    });
    io_pDeltas = pDeltas + uiNeurons;
    return true;
}

template <class Act>
void LayerImpl<TrainableNeuron<Act> >::stepChanges(const Math::DoubleVector& in_input, const double*& io_pDeltas,
                                                   double in_dRate, double*& io_pChanges) const {
    const std::size_t n = in_input.size();
    for (std::size_t j = 0; j < m_vNeurons.size(); ++j) {
        const double delta = io_pDeltas[j];
        double* const p = io_pChanges + j * (n + 1);
        for (std::size_t i = 0; i < n; ++i) p[i] = (in_input[i] * delta) * in_dRate;
        p[n] = delta * in_dRate;
    }
    io_pDeltas += m_vNeurons.size();
    io_pChanges += m_vNeurons.size() * (n + 1);
}

template <class Act>
template <class Archive>
void LayerImpl<TrainableNeuron<Act> >::serialize(Archive& ar, const unsigned int) {
    if (Archive::is_saving::value) {
        // The reader refuses what is not a finite number (a diverged
        // training run's weights): such a layer is not written at all.
        for (std::size_t j = 0; j < m_vNeurons.size(); ++j) {
            bool bFinite = std::isfinite(m_vNeurons[j].getBias());
            for (double d : m_vNeurons[j].getWeights()) bFinite = bFinite && std::isfinite(d);
            if (!bFinite) {
                std::ostringstream oss;
                oss << "neuron " << j << " holds a weight or bias that is not a finite number";
                throw ExceptionWithMsg(oss.str().c_str());
            }
        }
    }
    // The general propagation until the neurons read are known whole.
    if (Archive::is_loading::value) m_bFullNeurons = false;
    ar& boost::serialization::make_nvp(ArchiveName::cNUM_INPUT, m_uiNumInput);
    NeuronList<NeuronType> list{m_vNeurons};
    ar& boost::serialization::make_nvp(ArchiveName::cNEURONS, list);
    if (Archive::is_loading::value) {
        // What a layer can hold is read back: neurons may have fewer weights
        // than their layer has inputs (each reads the leading inputs), and
        // the input count is the largest weight count, as the constructor
        // makes it.  Anything else could only fail later, in propagation.
        const unsigned long uiLongest = computeNumInput(m_vNeurons);
        if (uiLongest != m_uiNumInput) {
            std::ostringstream oss;
            oss << "the longest neuron has " << uiLongest << " weights, its layer " << m_uiNumInput << " inputs";
            m_vNeurons.clear();
            throw ExceptionWithMsg(oss.str().c_str());
        }
        m_bFullNeurons = everyNeuronTakes(m_uiNumInput);
    }
}

template <>
const char* activationTypeName<IdentityActivationImpl>() { return "N7Telvaro13NeuralNetwork22IdentityActivationImplE"; }
template <>
const char* activationTypeName<LinearActivationImpl>() { return "N7Telvaro13NeuralNetwork20LinearActivationImplE"; }
template <>
const char* activationTypeName<SymmetricActivationImpl<LinearActivationImpl> >() {
    return "N7Telvaro13NeuralNetwork23SymmetricActivationImplINS0_20LinearActivationImplEEE";
}
template <>
const char* activationTypeName<SigmoidActivationImpl>() { return "N7Telvaro13NeuralNetwork21SigmoidActivationImplE"; }
template <>
const char* activationTypeName<SymmetricActivationImpl<SigmoidActivationImpl> >() {
    return "N7Telvaro13NeuralNetwork23SymmetricActivationImplINS0_21SigmoidActivationImplEEE";
}
template <>
const char* activationTypeName<SigmoidApproxImpl>() { return "N7Telvaro13NeuralNetwork17SigmoidApproxImplE"; }
template <>
const char* activationTypeName<SymmetricActivationImpl<SigmoidApproxImpl> >() {
    return "N7Telvaro13NeuralNetwork23SymmetricActivationImplINS0_17SigmoidApproxImplEEE";
}
template <>
const char* activationTypeName<TanhActivationImpl>() { return "N7Telvaro13NeuralNetwork18TanhActivationImplE"; }
template <>
const char* activationTypeName<TanhApproxImpl>() { return "N7Telvaro13NeuralNetwork14TanhApproxImplE"; }
template <>
const char* activationTypeName<StepActivationImpl>() { return "N7Telvaro13NeuralNetwork18StepActivationImplE"; }
template <>
const char* activationTypeName<SymmetricActivationImpl<StepActivationImpl> >() {
    return "N7Telvaro13NeuralNetwork23SymmetricActivationImplINS0_18StepActivationImplEEE";
}
template <>
const char* activationTypeName<SoftmaxActivationImpl>() { return "N7Telvaro13NeuralNetwork21SoftmaxActivationImplE"; }

// One instance per activation.
template class LayerImpl<TrainableNeuron<IdentityActivationImpl> >;
template class LayerImpl<TrainableNeuron<LinearActivationImpl> >;
template class LayerImpl<TrainableNeuron<SymmetricActivationImpl<LinearActivationImpl> > >;
template class LayerImpl<TrainableNeuron<SigmoidActivationImpl> >;
template class LayerImpl<TrainableNeuron<SymmetricActivationImpl<SigmoidActivationImpl> > >;
template class LayerImpl<TrainableNeuron<SigmoidApproxImpl> >;
template class LayerImpl<TrainableNeuron<SymmetricActivationImpl<SigmoidApproxImpl> > >;
template class LayerImpl<TrainableNeuron<TanhActivationImpl> >;
template class LayerImpl<TrainableNeuron<TanhApproxImpl> >;
template class LayerImpl<TrainableNeuron<StepActivationImpl> >;
template class LayerImpl<TrainableNeuron<SymmetricActivationImpl<StepActivationImpl> > >;
template class LayerImpl<TrainableNeuron<SoftmaxActivationImpl> >;

template void LayerImpl<TrainableNeuron<SoftmaxActivationImpl> >::serialize(boost::archive::polymorphic_oarchive&,
                                                                           const unsigned int);
template void LayerImpl<TrainableNeuron<SoftmaxActivationImpl> >::serialize(boost::archive::polymorphic_iarchive&,
                                                                           const unsigned int);

namespace {
template <class Act>
bool registerLayerDerivations() {
    boost::serialization::void_cast_register<LayerImpl<TrainableNeuron<Act> >, Layer>();
    boost::serialization::void_cast_register<LayerImpl<TrainableNeuron<Act> >, TrainableLayer>();
    return true;
}
[[maybe_unused]] const bool s_bLayerDerivations =
    registerLayerDerivations<IdentityActivationImpl>() && registerLayerDerivations<LinearActivationImpl>() &&
    registerLayerDerivations<SymmetricActivationImpl<LinearActivationImpl> >() &&
    registerLayerDerivations<SigmoidActivationImpl>() &&
    registerLayerDerivations<SymmetricActivationImpl<SigmoidActivationImpl> >() &&
    registerLayerDerivations<SigmoidApproxImpl>() && registerLayerDerivations<SymmetricActivationImpl<SigmoidApproxImpl> >() &&
    registerLayerDerivations<TanhActivationImpl>() && registerLayerDerivations<TanhApproxImpl>() &&
    registerLayerDerivations<StepActivationImpl>() && registerLayerDerivations<SymmetricActivationImpl<StepActivationImpl> >() &&
    registerLayerDerivations<SoftmaxActivationImpl>();
} // namespace

} // namespace NeuralNetwork
} // namespace Telvaro

using Telvaro::NeuralNetwork::IdentityActivationImpl;
using Telvaro::NeuralNetwork::LayerImpl;
using Telvaro::NeuralNetwork::LinearActivationImpl;
using Telvaro::NeuralNetwork::SigmoidActivationImpl;
using Telvaro::NeuralNetwork::SigmoidApproxImpl;
using Telvaro::NeuralNetwork::SoftmaxActivationImpl;
using Telvaro::NeuralNetwork::StepActivationImpl;
using Telvaro::NeuralNetwork::SymmetricActivationImpl;
using Telvaro::NeuralNetwork::TanhActivationImpl;
using Telvaro::NeuralNetwork::TanhApproxImpl;
using Telvaro::NeuralNetwork::TrainableNeuron;

BOOST_CLASS_EXPORT_IMPLEMENT(LayerImpl<TrainableNeuron<IdentityActivationImpl> >)
BOOST_CLASS_EXPORT_IMPLEMENT(LayerImpl<TrainableNeuron<LinearActivationImpl> >)
BOOST_CLASS_EXPORT_IMPLEMENT(LayerImpl<TrainableNeuron<SymmetricActivationImpl<LinearActivationImpl> > >)
BOOST_CLASS_EXPORT_IMPLEMENT(LayerImpl<TrainableNeuron<SigmoidActivationImpl> >)
BOOST_CLASS_EXPORT_IMPLEMENT(LayerImpl<TrainableNeuron<SymmetricActivationImpl<SigmoidActivationImpl> > >)
BOOST_CLASS_EXPORT_IMPLEMENT(LayerImpl<TrainableNeuron<SigmoidApproxImpl> >)
BOOST_CLASS_EXPORT_IMPLEMENT(LayerImpl<TrainableNeuron<SymmetricActivationImpl<SigmoidApproxImpl> > >)
BOOST_CLASS_EXPORT_IMPLEMENT(LayerImpl<TrainableNeuron<TanhActivationImpl> >)
BOOST_CLASS_EXPORT_IMPLEMENT(LayerImpl<TrainableNeuron<TanhApproxImpl> >)
BOOST_CLASS_EXPORT_IMPLEMENT(LayerImpl<TrainableNeuron<StepActivationImpl> >)
BOOST_CLASS_EXPORT_IMPLEMENT(LayerImpl<TrainableNeuron<SymmetricActivationImpl<StepActivationImpl> > >)
BOOST_CLASS_EXPORT_IMPLEMENT(LayerImpl<TrainableNeuron<SoftmaxActivationImpl> >)
