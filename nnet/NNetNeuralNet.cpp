// Feed-forward networks: the layer chain, training operations, text form,
// the XML archive (both forms) and the export keys of the network classes.
#include "NNetArchive.h"
#include "NNetTraceScope.h"

#include "../ml/MLArchive.h"

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/NNetNeuralNet.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/archive/polymorphic_xml_oarchive.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/void_cast.hpp>

#include <algorithm>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>

// Logger of this source file: writeNetworkXML and the pointer-form reader and writer log here,
// while readNetworkXML logs through the network's own m_logger.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.NeuralNet")

namespace Telvaro {
namespace NeuralNetwork {

namespace {
// The networks' own logger (not the source file's).
const char* const cNET_LOGGER = "ml.nnet.NeuralNet";

// Reads the whole stream (at most in_uiMax bytes) into out_str.
bool readDocument(std::istream& in, std::string& out_str, std::size_t in_uiMax) {
    // Reads in chunks of 8192 bytes. A short last read fails the stream, but its bytes still count
    // through gcount(), so the tail is appended. An empty stream returns true with out_str empty.
    char buffer[8192];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        out_str.append(buffer, static_cast<std::size_t>(in.gcount()));
        // The size is checked after each append, so up to one chunk past in_uiMax may be read
        // before refusing. With in_uiMax 10000 and a 12000-byte stream, the first chunk gives 8192
        // (kept) and the second gives 3808, making 12000 > 10000, so the result is false.
        if (out_str.size() > in_uiMax) return false;
        // A short read has reached the end, so stopping here saves one more read that would return
        // nothing.
        if (in.eof()) break;
    }
    return true;
}

// The document of in, checked; throws ExceptionWithMsg when it is refused.
std::string checkedDocument(std::istream& in) {
    std::string strXml;
    if (!readDocument(in, strXml, ArchiveName::cMAX_DOCUMENT_BYTES)) {
        std::ostringstream oss;
        oss << "document larger than " << ArchiveName::cMAX_DOCUMENT_BYTES << " bytes";
        throw ExceptionWithMsg(oss.str().c_str());
    }
    // Reading to the end set eofbit and failbit. Clearing them (badbit is kept) means in's state
    // afterwards reflects only what the callers' catch blocks set for a refused document.
    in.clear(in.rdstate() & ~(std::ios_base::eofbit | std::ios_base::failbit));
    std::string strError;
    // checkNetworkDocument fills strError with the reason, which becomes the exception text that
    // callers log.
    if (!ArchiveName::checkNetworkDocument(strXml, strError)) throw ExceptionWithMsg(strError.c_str());
    return strXml;
}
// Reads a whole network document into io_net (the document checked first);
// a refused or broken document logs in_szFailure with the reason and sets
// in's failbit.
template <class Net, class LoggerT>
std::istream& readNetworkXML(Net& io_net, std::istream& in, const LoggerT& in_logger, const char* in_szFailure) {
    try {
        // The archive reads a private in-memory copy of the checked document, not the caller's
        // stream.
        std::istringstream doc(checkedDocument(in));
        MachineLearning::Archive::PolymorphicXmlIArchiveNoWindup archive(doc);
        // Reading through the polymorphic_iarchive base makes the network's load run with Archive
        // = polymorphic_iarchive.
        boost::archive::polymorphic_iarchive& ia = archive;
        // The element name must match the one writeNetworkXML writes.
        ia >> boost::serialization::make_nvp(ArchiveName::cNEURAL_NET, io_net);
    } catch (const std::exception& e) {
        TELVARO_LOG_ERROR(in_logger, in_szFailure << e.what());
        in.setstate(std::ios_base::failbit);
    }
    return in;
}

// Writes in_net as a network document; a failure logs in_szFailure with
// the reason and sets out's failbit.
template <class Net>
std::ostream& writeNetworkXML(const Net& in_net, std::ostream& out, const char* in_szFailure) {
    try {
        // The XML archive writes its closing tags when it is destroyed at the end of this try
        // block, so the document on out is complete only after that.
        boost::archive::polymorphic_xml_oarchive archive(out);
        boost::archive::polymorphic_oarchive& oa = archive;
        oa << boost::serialization::make_nvp(ArchiveName::cNEURAL_NET, in_net);
    } catch (const std::exception& e) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), in_szFailure << e.what());
        out.setstate(std::ios_base::failbit);
    }
    return out;
}
} // namespace

// ---------------------------------------------------------------- NeuralNetImpl

template <class L>
NeuralNetImpl<L>::NeuralNetImpl() : ObjectWithLogger<CachedLLLogger>(CachedLLLogger(cNET_LOGGER)) {
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(m_logger, "NeuralNet ctor");
}

// m_vScratch is copied along with the logger and the layers, so the copy starts with the same
// scratch contents.
template <class L>
NeuralNetImpl<L>::NeuralNetImpl(const NeuralNetImpl& in_other)
    : Object(), OutputStreamable(), Math::ObjectWithInputs(), Math::ObjectWithOutputs(),
      Math::ObjectWithInputsAndOutputs(), Cloneable(), NeuralNet(), ObjectWithLogger<CachedLLLogger>(in_other),
      m_vLayers(in_other.m_vLayers), m_vScratch(in_other.m_vScratch) {}

template <class L>
NeuralNetImpl<L>::~NeuralNetImpl() {
    TELVARO_TRACE_SCOPE(m_logger, "NeuralNet dtor");
    // Releasing the layers here, rather than during member destruction, puts their destruction
    // inside the trace scope above.
    m_vLayers.clear();
}

template <class L>
unsigned long NeuralNetImpl<L>::getNumOutput() const {
    // An empty network reports 0 outputs, and getNumInput likewise reports 0 inputs.
    return m_vLayers.empty() ? 0 : m_vLayers.back()->getNumOutput();
}

template <class L>
unsigned long NeuralNetImpl<L>::getNumInput() const {
    return m_vLayers.empty() ? 0 : m_vLayers.front()->getNumInput();
}

template <class L>
unsigned long NeuralNetImpl<L>::getNumParameter() const {
    unsigned long ui = 0;
    // Each neuron has one weight per input plus a bias, hence the +1. For layers 4→3→2 this gives
    // 3*(4+1) + 2*(3+1) = 23.
    for (const CloneableObjPtr<L>& p : m_vLayers) ui += p->getNumNeuron() * (p->getNumInput() + 1);
    return ui;
}

template <class L>
bool NeuralNetImpl<L>::addLayer(L* in_pLayer) {
    // Ownership is taken at once, so a refused layer is deleted on return. The caller's pointer is
    // dead either way, which load relies on.
    std::unique_ptr<L> pLayer(in_pLayer);
    if (!pLayer) return false;
    // The first layer is accepted with any input count. Each later layer must take exactly the
    // previous layer's output count: after a 4→3 layer, a layer taking 3 fits and one taking 5 is
    // refused.
    if (!m_vLayers.empty() && pLayer->getNumInput() != m_vLayers.back()->getNumOutput()) return false;
    // The network keeps the layer itself: it is of the class it was made as.
    m_vLayers.emplace_back(pLayer.release());
    return true;
}

template <class L>
void NeuralNetImpl<L>::clearLayers() {
    m_vLayers.clear();
}

template <class L>
bool NeuralNetImpl<L>::propagate(const double* in_pBegin, const double* in_pEnd, Math::DoubleVector& out) const {
    TELVARO_TRACE_SCOPE(m_logger, "NeuralNet::propagate");
    // Refuses an empty network or an empty or reversed input range.
    if (m_vLayers.empty() || !(in_pBegin < in_pEnd)) return false;
    // Outputs alternate between the scratch vector and out, so that the
    // last layer writes into out and nothing is copied between layers.
    const std::size_t n = m_vLayers.size();
    // The parity picks the first target. With 3 layers the order is layer0→out, layer1→scratch,
    // layer2→out. With 2 layers it is layer0→scratch, layer1→out. m_vScratch is written from this
    // const method, so every propagate call on one network shares it.
    Math::DoubleVector* pOutput = (n % 2 == 1) ? &out : &m_vScratch;
    if (!m_vLayers.front()->propagate(in_pBegin, in_pEnd, *pOutput)) return false;
    for (std::size_t i = 1; i < n; ++i) {
        Math::DoubleVector* const pInput = pOutput;
        pOutput = (pInput == &out) ? &m_vScratch : &out;
        // On a failing layer, out may already hold an intermediate layer's output.
        if (!m_vLayers[i]->propagate(*pInput, *pOutput)) return false;
    }
    return true;
}

template <class L>
std::ostream& NeuralNetImpl<L>::write(std::ostream& out) const {
    TELVARO_TRACE_SCOPE(m_logger, "NeuralNet::write");
    for (std::size_t i = 0; i < m_vLayers.size(); ++i) {
        out << "Layer " << i << ": ";
        m_vLayers[i]->write(out);
        // std::endl also flushes after each layer's line.
        out << std::endl;
    }
    return out;
}

template <class L>
template <class Archive>
void NeuralNetImpl<L>::save(Archive& ar, const unsigned int) const {
    // The count goes out as a fixed 64-bit value, the type load reads it back as.
    const std::uint64_t uiCount = m_vLayers.size();
    ar << boost::serialization::make_nvp(ArchiveName::cCOUNT, uiCount);
    for (const CloneableObjPtr<L>& pLayer : m_vLayers) {
        // The exception reaches the catch in writeNetworkXML, which turns it into failbit.
        if (pLayer.isNull()) throw ExceptionWithMsg("trying to save empty layer");
        const L* p = pLayer.get();
        // Writing through a pointer makes the archive record the layer's exported class, so load
        // recreates that class.
        ar << boost::serialization::make_nvp(ArchiveName::cLAYER, p);
    }
}

template <class L>
template <class Archive>
void NeuralNetImpl<L>::load(Archive& ar, const unsigned int) {
    // Any existing layers are discarded before the document is read.
    clearLayers();
    std::uint64_t uiCount = 0;
    ar >> boost::serialization::make_nvp(ArchiveName::cCOUNT, uiCount);
    // The limit is checked before any layer is read, so an oversized count never drives the loop.
    if (uiCount > ArchiveName::cMAX_LAYERS) {
        std::ostringstream oss;
        oss << "a network of " << uiCount << " layers (at most " << ArchiveName::cMAX_LAYERS << ")";
        throw ExceptionWithMsg(oss.str().c_str());
    }
    for (std::uint64_t i = 0; i < uiCount; ++i) {
        // p starts null, so the delete in the catch is harmless when nothing was created.
        L* p = nullptr;
        try {
            ar >> boost::serialization::make_nvp(ArchiveName::cLAYER, p);
        } catch (...) {
            // The layer may be read whole and its closing tag be what
            // failed: it is this function's to destroy then.
            delete p;
            throw;
        }
        // A null pointer in the document refuses it.
        if (!p) throw ExceptionWithMsg("empty layer in the document");
        // A layer that does not fit the one before it refuses the document:
        // the network it describes cannot propagate.
        const unsigned long uiExpected = m_vLayers.empty() ? 0 : m_vLayers.back()->getNumOutput();
        const unsigned long uiInputs = p->getNumInput();
        if (!addLayer(p)) {
            std::ostringstream oss;
            oss << "layer " << i << " takes " << uiInputs << " inputs, the layer before it gives " << uiExpected;
            throw ExceptionWithMsg(oss.str().c_str());
        }
    }
}

// The member templates are defined in this file, so only these two layer types can be used with
// NeuralNetImpl.
template class NeuralNetImpl<Layer>;
template class NeuralNetImpl<TrainableLayer>;

// ---------------------------------------------------------------- trainable interface

bool TrainableNeuralNet::addGradient(const Math::DoubleVector& in_outputError, Math::DoubleVector& io_sum) const {
    // A fresh gradient vector is built on each call and added element by element. A failed
    // gradient or a length different from io_sum's leaves io_sum unchanged.
    Math::DoubleVector vGradient;
    if (!computeGradient(in_outputError, vGradient) || vGradient.size() != io_sum.size()) return false;
    io_sum += vGradient;
    return true;
}


// ---------------------------------------------------------------- runtime

RuntimeFeedForwardNeuralNet::RuntimeFeedForwardNeuralNet(const RuntimeFeedForwardNeuralNet& in_other)
    : Object(), OutputStreamable(), Math::ObjectWithInputs(), Math::ObjectWithOutputs(),
      Math::ObjectWithInputsAndOutputs(), Cloneable(), NeuralNet(), NeuralNetImpl<Layer>(in_other) {}

// The caller owns the returned copy.
Cloneable* RuntimeFeedForwardNeuralNet::clone() const {
    TELVARO_TRACE_SCOPE(m_logger, "RuntimeFeedForwardNeuralNet::clone");
    return new RuntimeFeedForwardNeuralNet(*this);
}

template <class Archive>
void RuntimeFeedForwardNeuralNet::serialize(Archive& ar, const unsigned int) {
    // Only the NeuralNetImpl<Layer> part is archived, under cIMPL_BASE; this class adds nothing of
    // its own to the document.
    ar& boost::serialization::make_nvp(ArchiveName::cIMPL_BASE, static_cast<NeuralNetImpl<Layer>&>(*this));
}

std::istream& RuntimeFeedForwardNeuralNet::readXML(std::istream& in) {
    return readNetworkXML(*this, in, m_logger, "failed to deserialize RuntimeFeedForwardNeuralNet: ");
}

std::ostream& RuntimeFeedForwardNeuralNet::writeXML(std::ostream& out) const {
    return writeNetworkXML(*this, out, "failed to serialize RuntimeFeedForwardNeuralNet:");
}

// ---------------------------------------------------------------- trainable

TrainableFeedForwardNeuralNet::TrainableFeedForwardNeuralNet(const TrainableFeedForwardNeuralNet& in_other)
    : Object(), OutputStreamable(), Math::ObjectWithInputs(), Math::ObjectWithOutputs(),
      Math::ObjectWithInputsAndOutputs(), Cloneable(), NeuralNet(), TrainableNeuralNet(),
      NeuralNetImpl<TrainableLayer>(in_other), m_vLayerInputs(in_other.m_vLayerInputs),
      m_vLayerShapes(in_other.m_vLayerShapes), m_uiNumNeurons(in_other.m_uiNumNeurons),
      m_uiNumParameter(in_other.m_uiNumParameter), m_bDeepLayersTake(in_other.m_bDeepLayersTake),
      m_bPropagated(in_other.m_bPropagated), m_vInputError(in_other.m_vInputError) {}

Cloneable* TrainableFeedForwardNeuralNet::clone() const {
    TELVARO_TRACE_SCOPE(m_logger, "TrainableFeedForwardNeuralNet::clone");
    return new TrainableFeedForwardNeuralNet(*this);
}

// m_vLayerInputs gets one entry per layer, and entry k later holds what layer k was fed by
// propagateForTraining.
bool TrainableFeedForwardNeuralNet::addLayer(TrainableLayer* in_pLayer) {
    if (!NeuralNetImpl<TrainableLayer>::addLayer(in_pLayer)) return false;
    m_vLayerInputs.emplace_back();
    const TrainableLayer& layer = *m_vLayers.back();
    const std::size_t uiNeurons = layer.getNumNeuron();
    const std::size_t uiInputs = layer.getNumInput();
    // takesGradientInput(n) holds for every n or for none, or only for the
    // count every neuron has weights for (the layer's input count).
    const std::size_t uiTakes =
        uiNeurons == 0 ? cTAKES_ANY : (layer.takesGradientInput(uiInputs) ? uiInputs : cTAKES_NONE);
    m_vLayerShapes.push_back(LayerShape{uiTakes, uiNeurons});
    // Once a later layer takes a count that is neither cTAKES_ANY nor the previous layer's neuron
    // count, m_bDeepLayersTake stays false until clearLayers.
    if (m_vLayerShapes.size() > 1 && uiTakes != cTAKES_ANY && uiTakes != m_vLayerShapes[m_vLayerShapes.size() - 2].uiNeurons)
        m_bDeepLayersTake = false;
    // The kept inputs no longer match the new chain, so earlier propagation no longer counts.
    m_bPropagated = false;
    m_uiNumNeurons += uiNeurons;
    // Recomputed over all layers; updateWeights and addGradient check lengths against it.
    m_uiNumParameter = getNumParameter();
    return true;
}

// Returns every training field to the empty-network state, with m_bDeepLayersTake back to true.
void TrainableFeedForwardNeuralNet::clearLayers() {
    NeuralNetImpl<TrainableLayer>::clearLayers();
    m_vLayerInputs.clear();
    m_vLayerShapes.clear();
    m_uiNumNeurons = 0;
    m_uiNumParameter = 0;
    m_bDeepLayersTake = true;
    m_bPropagated = false;
}

bool TrainableFeedForwardNeuralNet::propagate(const double* in_pBegin, const double* in_pEnd,
                                              Math::DoubleVector& out) const {
    return NeuralNetImpl<TrainableLayer>::propagate(in_pBegin, in_pEnd, out);
}

bool TrainableFeedForwardNeuralNet::propagate(const Math::DoubleVector& in, Math::DoubleVector& out) const {
    // An empty vector gives an empty range, which the pointer form refuses.
    return propagate(in.data(), in.data() + in.size(), out);
}

bool TrainableFeedForwardNeuralNet::propagateForTraining(const double* in_pBegin, const double* in_pEnd,
                                                         Math::DoubleVector& out) {
    TELVARO_NNET_TRACE_SCOPE(m_logger, "TrainableFeedForwardNeuralNet::propagateForTraining");
    if (m_vLayers.empty() || !(in_pBegin < in_pEnd)) return false;
    // Each layer writes straight into the next one's kept input (the last
    // into out); the kept vectors keep their capacity between patterns.
    m_dDescentRate = std::nan("");
    m_bPropagated = false;
    Math::DoubleVector& vInput = m_vLayerInputs[0];
    const std::size_t uiInputs = static_cast<std::size_t>(in_pEnd - in_pBegin);
    // Copying in place when the size already matches avoids reallocating for each pattern.
    if (vInput.size() == uiInputs)
        std::copy(in_pBegin, in_pEnd, vInput.data());
    else
        vInput.assign(in_pBegin, in_pEnd);
    // The layers' pointer form (the vector form only hands its range on).
    const std::size_t uiLast = m_vLayers.size() - 1;
    for (std::size_t i = 0; i < uiLast; ++i) {
        const Math::DoubleVector& in = m_vLayerInputs[i];
        // Layer i writes into m_vLayerInputs[i + 1]. After the pass each entry holds what its
        // layer saw, which computeGradient, addGradient, descend and getLastDescent read.
        if (!m_vLayers[i]->propagate(in.data(), in.data() + in.size(), m_vLayerInputs[i + 1])) return false;
    }
    const Math::DoubleVector& in = m_vLayerInputs[uiLast];
    // m_bPropagated is true only when every layer succeeded.
    m_bPropagated = m_vLayers[uiLast]->propagate(in.data(), in.data() + in.size(), out);
    return m_bPropagated;
}

bool TrainableFeedForwardNeuralNet::computeGradient(const Math::DoubleVector& in_outputError,
                                                    Math::DoubleVector& out_gradient) const {
    TELVARO_NNET_TRACE_SCOPE(m_logger, "TrainableFeedForwardNeuralNet::computeGradient");
    out_gradient.clear();
    // m_vScratch holds the error at the current layer's output. After each layer the swap makes it
    // the error at that layer's input, which is the output of the layer before.
    m_vScratch = in_outputError;
    // Layers are visited from last to first, so out_gradient is filled in that order.
    for (std::size_t k = m_vLayers.size(); k-- > 0;) {
        if (!m_vLayers[k]->computeGradientAndInputError(m_vLayerInputs[k], m_vScratch, out_gradient, m_vInputError))
            return false;
        m_vScratch.swap(m_vInputError);
    }
    return true;
}

bool TrainableFeedForwardNeuralNet::updateWeights(const Math::DoubleVector& in_direction) {
    TELVARO_NNET_TRACE_SCOPE(m_logger, "TrainableFeedForwardNeuralNet::updateWeights");
    // The whole length first: a vector that is not exactly the gradient's
    // would make a layer read past its end, or leave the network half
    // updated.
    const unsigned long uiExpected = m_uiNumParameter;
    if (in_direction.size() != uiExpected) {
        if (in_direction.size() < uiExpected)
            Assertion(false, "dirIter < inout_directionIter.end()", m_logger, __FILE__, __LINE__);
        else
            Assertion(false, "dirIter == inout_directionIter.end()", m_logger, __FILE__, __LINE__);
        return false;
    }
    const double* p = in_direction.data();
    // Layers are walked from last to first, the same order computeGradient visits them in, and
    // each reads its part of the direction through p.
    for (std::size_t k = m_vLayers.size(); k-- > 0;)
        if (!m_vLayers[k]->updateWeights(p)) return false;
    return true;
}

bool TrainableFeedForwardNeuralNet::addGradient(const Math::DoubleVector& in_outputError, Math::DoubleVector& io_sum) const {
    TELVARO_NNET_TRACE_SCOPE(m_logger, "TrainableFeedForwardNeuralNet::addGradient");
    // Unlike TrainableNeuralNet::addGradient, the layers add straight into io_sum through p, with
    // no temporary gradient. The length must equal the parameter count.
    if (m_vLayers.empty() || io_sum.size() != m_uiNumParameter) return false;
    double* p = io_sum.data();
    // The last layer reads the output error where it is; the errors at the
    // layers' inputs alternate between two kept vectors.
    const Math::DoubleVector* pError = &in_outputError;
    for (std::size_t k = m_vLayers.size(); k-- > 0;) {
        // The first layer has no layer before it, so no input error is asked of it.
        Math::DoubleVector* const pInputError = k == 0 ? nullptr : inputErrorAfter(pError);
        if (!m_vLayers[k]->addGradientAndInputError(m_vLayerInputs[k], *pError, p, pInputError)) return false;
        pError = pInputError;
    }
    return true;
}

bool TrainableFeedForwardNeuralNet::descend(const Math::DoubleVector& in_outputError, double in_dRate) {
    TELVARO_NNET_TRACE_SCOPE(m_logger, "TrainableFeedForwardNeuralNet::descend");
    // The output error needs one value per neuron of the last layer.
    if (m_vLayers.empty() || in_outputError.size() != m_vLayerShapes.back().uiNeurons) return false;
    // Every layer is looked at before the first changes: a refused one
    // leaves the whole network as it was.
    if (!takesGradientInputs()) return false;
    const std::size_t uiNeurons = m_uiNumNeurons;
    // m_vDeltas holds one value per neuron across all layers (5 for 4→3→2), and is resized only
    // when the count changes.
    if (m_vDeltas.size() != uiNeurons) {
        if (m_vDeltas.capacity() < uiNeurons) m_vDeltas.reserve(uiNeurons);
        m_vDeltas.resize_i(uiNeurons);
    }
    double* p = m_vDeltas.data();
    const Math::DoubleVector* pError = &in_outputError;
    for (std::size_t k = m_vLayers.size(); k-- > 0;) {
        Math::DoubleVector* const pInputError = k == 0 ? nullptr : inputErrorAfter(pError);
        // Each layer steps its own weights and writes its deltas through p, while passing the
        // error at its input to the layer before.
        if (!m_vLayers[k]->stepAndInputError(m_vLayerInputs[k], *pError, in_dRate, p, pInputError)) return false;
        pError = pInputError;
    }
    // The rate is recorded only after every layer has stepped. getLastDescent uses it together
    // with m_vDeltas and the kept inputs.
    m_dDescentRate = in_dRate;
    return true;
}

bool TrainableFeedForwardNeuralNet::getLastDescent(Math::DoubleVector& out_change) const {
    // Refused while the rate is NaN, that is, after propagateForTraining and before a completed
    // descend.
    if (std::isnan(m_dDescentRate) || m_vLayers.empty()) return false;
    out_change.resize(m_uiNumParameter);
    const double* pDelta = m_vDeltas.data();
    double* pChange = out_change.data();
    // Layers fill their changes from last to first, with one value per parameter in total.
    for (std::size_t k = m_vLayers.size(); k-- > 0;) m_vLayers[k]->stepChanges(m_vLayerInputs[k], pDelta, m_dDescentRate, pChange);
    return true;
}

bool TrainableFeedForwardNeuralNet::hasFiniteWeights() const {
    // An empty network counts as finite.
    for (const CloneableObjPtr<TrainableLayer>& pLayer : m_vLayers)
        if (!pLayer->hasFiniteWeights()) return false;
    return true;
}

template <class Archive>
void TrainableFeedForwardNeuralNet::serialize(Archive& ar, const unsigned int) {
    ar& boost::serialization::make_nvp(ArchiveName::cIMPL_BASE, static_cast<NeuralNetImpl<TrainableLayer>&>(*this));
}

std::istream& TrainableFeedForwardNeuralNet::readXML(std::istream& in) {
    return readNetworkXML(*this, in, m_logger, "failed to deserialize Neural Net : ");
}

std::ostream& TrainableFeedForwardNeuralNet::writeXML(std::ostream& out) const {
    return writeNetworkXML(*this, out, "failed to serialize Neural Net : ");
}

// ---------------------------------------------------------------- pointer form

NeuralNet* readNeuralNetFromXML(std::istream& in) {
    // pNet starts null, so the delete in the catch is harmless if nothing was created.
    NeuralNet* pNet = nullptr;
    try {
        std::istringstream doc(checkedDocument(in));
        MachineLearning::Archive::PolymorphicXmlIArchiveNoWindup archive(doc);
        boost::archive::polymorphic_iarchive& ia = archive;
        // Reading a pointer makes the archive create whichever exported network class the document
        // names, so the caller must test the dynamic type.
        ia >> boost::serialization::make_nvp(ArchiveName::cNEURAL_NET, pNet);
    } catch (const std::exception& e) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to deserialize Neural Net : " << e.what());
        in.setstate(std::ios_base::failbit);
        // A partly read network is destroyed. On success the caller owns the returned pointer.
        delete pNet;
        return nullptr;
    }
    return pNet;
}

bool writeNeuralNetToXML(std::ostream& out, const NeuralNet& in_net) {
    try {
        boost::archive::polymorphic_xml_oarchive archive(out);
        boost::archive::polymorphic_oarchive& oa = archive;
        // Writing through a NeuralNet pointer records the dynamic class, which
        // readNeuralNetFromXML needs to recreate it.
        const NeuralNet* pNet = &in_net;
        oa << boost::serialization::make_nvp(ArchiveName::cNEURAL_NET, pNet);
    } catch (const std::exception& e) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to serialize Neural Net : " << e.what());
        out.setstate(std::ios_base::failbit);
        return false;
    }
    return true;
}

namespace {
// The serialize functions cast only to NeuralNetImpl. Registering each concrete class against
// NeuralNet lets the archive convert between NeuralNet pointers and the derived objects in both
// pointer-form functions.
bool registerNetDerivations() {
    boost::serialization::void_cast_register<RuntimeFeedForwardNeuralNet, NeuralNet>();
    boost::serialization::void_cast_register<TrainableFeedForwardNeuralNet, NeuralNet>();
    return true;
}
// The initializer runs during static initialization, so registration is in place before any
// archive is used.
[[maybe_unused]] const bool s_bNetDerivations = registerNetDerivations();
} // namespace

} // namespace NeuralNetwork
} // namespace Telvaro

// Instantiates and registers the serializers of each exported class in this translation unit,
// which the pointer-form reads need in order to create objects by key.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::NeuralNetwork::NeuralNetImpl<Telvaro::NeuralNetwork::Layer>)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::NeuralNetwork::NeuralNetImpl<Telvaro::NeuralNetwork::TrainableLayer>)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::NeuralNetwork::RuntimeFeedForwardNeuralNet)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::NeuralNetwork::TrainableFeedForwardNeuralNet)
