// The network factory and the archive form of network topologies.
#include "NNetArchive.h"

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/NNetNetworkFactory.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/string.hpp>

#include <sys/time.h>
#include <strings.h>

#include <memory>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.NNetNetworkFactory")

namespace {

// Uniform values in (lower, upper) from the ran2 generator.
class MyNumberGenerator : public Telvaro::Math::RandomNumberGenerator2 {
public:
    // Keeps the bounds of the range that each draw from the base generator is mapped into.
    MyNumberGenerator(double in_dLower, double in_dUpper) : m_dLower(in_dLower), m_dUpper(in_dUpper) {}
    // Linear map of the base draw onto the range: with lower -0.5, upper 0.5 and a base draw of
    // 0.25, this returns -0.5 + 1.0 * 0.25 = -0.25.
    double compute() override { return m_dLower + (m_dUpper - m_dLower) * RandomNumberGenerator2::compute(); }

private:
    double m_dLower;
    double m_dUpper;
};

// Element names of the topology archive form; a saved document is read back only if these tags
// stay as they are, so renaming one makes existing documents unreadable.
const Telvaro::NeuralNetwork::ArchiveName::Name cNUM_NEURON = "m_uiNumNeuron";
const Telvaro::NeuralNetwork::ArchiveName::Name cACTIVATION = "m_eActivationFunc";
const Telvaro::NeuralNetwork::ArchiveName::Name cNUM_INPUT = "m_uiNumImput";
const Telvaro::NeuralNetwork::ArchiveName::Name cLAYER_TOPOLOGY = "m_vLayerTopology";
const Telvaro::NeuralNetwork::ArchiveName::Name cINIT_TYPE = "m_eInitializationType";
const Telvaro::NeuralNetwork::ArchiveName::Name cMIN_WEIGHT = "m_dMinWeightValue";
const Telvaro::NeuralNetwork::ArchiveName::Name cMAX_WEIGHT = "m_dMaxWeightValue";
const Telvaro::NeuralNetwork::ArchiveName::Name cSEED = "m_lSeed";

// Indexed by the numeric value of InitializationType, so the order here must match the enum: 0 is
// RANDOM, 1 is RANDOM_FIXED_SEED and 2 is NGUYEN_WIDROW.
const char* const cINIT_NAMES[] = {"RANDOM", "RANDOM_FIXED_SEED", "NGUYEN_WIDROW"};

} // namespace

namespace Telvaro {
namespace NeuralNetwork {

// Values outside 0..2 get a placeholder text rather than an index past the end of cINIT_NAMES.
const char* NetworkFactory::getInitializationTypeString(InitializationType in_eType) {
    const int i = static_cast<int>(in_eType);
    if (i < 0 || i > 2) return "???NetworkFactory_InitializationType???";
    return cINIT_NAMES[i];
}

// Compares without regard to case, so "nguyen_widrow" gives (true, value 2); a null or unknown
// text gives (false, RANDOM), and only the bool tells the two apart.
std::pair<bool, NetworkFactory::InitializationType> NetworkFactory::parseInitializationType(const char* in_szText) {
    for (int i = 0; in_szText && i < 3; ++i)
        if (strcasecmp(in_szText, cINIT_NAMES[i]) == 0) return std::make_pair(true, static_cast<InitializationType>(i));
    return std::make_pair(false, RANDOM);
}

// Draws each neuron's weights in neuron order from the one shared generator, so the same seed and
// shape give the same layer; the layer is built from the filled vector and returned by raw pointer
// to the caller.
template <class Act>
TrainableLayer* createLayer(unsigned int in_uiNumInput, unsigned int in_uiNumNeuron, Math::NumberGenerator& io_generator) {
    std::vector<TrainableNeuron<Act> > vNeurons;
    vNeurons.reserve(in_uiNumNeuron);
    for (unsigned int j = 0; j < in_uiNumNeuron; ++j) {
        vNeurons.emplace_back();
        vNeurons.back().init(in_uiNumInput, io_generator);
    }
    return new LayerImpl<TrainableNeuron<Act> >(vNeurons);
}

// Same construction as the general template, but the result is a SoftmaxLayer.
template <>
TrainableLayer* createLayer<SoftmaxActivationImpl>(unsigned int in_uiNumInput, unsigned int in_uiNumNeuron,
                                                   Math::NumberGenerator& io_generator) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "NNetNetworkFactory::createLayer<SoftmaxActivationImpl>");
    std::vector<TrainableNeuron<SoftmaxActivationImpl> > vNeurons;
    vNeurons.reserve(in_uiNumNeuron);
    for (unsigned int j = 0; j < in_uiNumNeuron; ++j) {
        vNeurons.emplace_back();
        vNeurons.back().init(in_uiNumInput, io_generator);
    }
    return new SoftmaxLayer(vNeurons);
}

namespace {
// Maps each activation value to its layer instantiation.
TrainableLayer* createLayerOfType(ActivationFunction::ActivationFuncType in_eType, unsigned int in_uiNumInput,
                                  unsigned int in_uiNumNeuron, Math::NumberGenerator& io_generator) {
    switch (in_eType) {
    case ActivationFunction::IDENTITY: return createLayer<IdentityActivationImpl>(in_uiNumInput, in_uiNumNeuron, io_generator);
    case ActivationFunction::LINEAR: return createLayer<LinearActivationImpl>(in_uiNumInput, in_uiNumNeuron, io_generator);
    case ActivationFunction::LINEAR_SYMMETRIC:
        return createLayer<SymmetricActivationImpl<LinearActivationImpl> >(in_uiNumInput, in_uiNumNeuron, io_generator);
    case ActivationFunction::SIGMOID: return createLayer<SigmoidActivationImpl>(in_uiNumInput, in_uiNumNeuron, io_generator);
    case ActivationFunction::SIGMOID_SYMMETRIC:
        return createLayer<SymmetricActivationImpl<SigmoidActivationImpl> >(in_uiNumInput, in_uiNumNeuron, io_generator);
    case ActivationFunction::SIGMOID_APPROX: return createLayer<SigmoidApproxImpl>(in_uiNumInput, in_uiNumNeuron, io_generator);
    case ActivationFunction::SIGMOID_APPROX_SYMMETRIC:
        return createLayer<SymmetricActivationImpl<SigmoidApproxImpl> >(in_uiNumInput, in_uiNumNeuron, io_generator);
    case ActivationFunction::TANH: return createLayer<TanhActivationImpl>(in_uiNumInput, in_uiNumNeuron, io_generator);
    case ActivationFunction::TANH_APPROX: return createLayer<TanhApproxImpl>(in_uiNumInput, in_uiNumNeuron, io_generator);
    case ActivationFunction::STEP: return createLayer<StepActivationImpl>(in_uiNumInput, in_uiNumNeuron, io_generator);
    case ActivationFunction::STEP_SYMMETRIC:
        return createLayer<SymmetricActivationImpl<StepActivationImpl> >(in_uiNumInput, in_uiNumNeuron, io_generator);
    case ActivationFunction::SOFTMAX: return createLayer<SoftmaxActivationImpl>(in_uiNumInput, in_uiNumNeuron, io_generator);
    }
    // Reached only for a value that matches no case; getNeuralNetwork checks the range before
    // calling.
    return nullptr;
}
} // namespace

// Builds one layer per entry of in_vLayerSize with the activation at the same index, so the two
// vectors must have equal length; every failure returns nullptr.
TrainableNeuralNet* NetworkFactory::getNeuralNetwork(unsigned int in_uiNumInput,
                                                     const std::vector<unsigned int>& in_vLayerSize,
                                                     const std::vector<ActivationFunction::ActivationFuncType>& in_vActFn,
                                                     double in_dMinWeight, double in_dMaxWeight, long in_lSeed) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "NNetNetworkFactory::getNeuralNetwork");
    if (in_vLayerSize.size() != in_vActFn.size()) {
        Assertion(false, "in_vLayerSize.size() == in_vActFn.size()", __FILE__, __LINE__);
        return nullptr;
    }
    // The time of day only feeds the seed when the caller passes 0.
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        tv.tv_sec = -1;
        tv.tv_usec = 0;
    }
    MyNumberGenerator generator(in_dMinWeight, in_dMaxWeight);
    // A non-zero in_lSeed is used as given, so a run can be repeated; 0 asks for a seed from the
    // clock.
    long lSeed = in_lSeed;
    // Seconds times microseconds, computed in 64 bits and then narrowed: 100 s and 250000 µs give
    // the seed 25000000.
    if (lSeed == 0) lSeed = static_cast<long>(static_cast<std::int64_t>(tv.tv_sec) * static_cast<std::int64_t>(tv.tv_usec));
    TELVARO_LOG_INFO(*fileScopeLogger(), "Seed used for network initialization: " << lSeed);
    // The seed is logged before init so that the value used can be found even when init refuses
    // it.
    if (!generator.init(lSeed)) {
        // The generator has logged why it refused the seed; an unseeded
        // generator would assert at the first draw.
        return nullptr;
    }
    // Held by unique_ptr so that each early return below deletes the partly built network.
    std::unique_ptr<TrainableFeedForwardNeuralNet> pNet(new TrainableFeedForwardNeuralNet);
    for (std::size_t i = 0; i < in_vLayerSize.size(); ++i) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "Creating layer " << i << " with " << in_vLayerSize[i] << " neuron(s)");
        // The first layer takes the network's inputs and each later layer takes the neuron count
        // of the layer before it: with 4 inputs and sizes {3, 2}, layer 0 takes 4 and layer 1
        // takes 3.
        const unsigned int uiInputs = i == 0 ? in_uiNumInput : in_vLayerSize[i - 1];
        // A layer's type is checked at its turn, after the seed line and the
        // layers before it: the log of a refused shape reads as the build went.
        const int iType = static_cast<int>(in_vActFn[i]);
        // A value outside the enum's range would fall through createLayerOfType to nullptr, so it
        // is refused here instead.
        if (iType < 0 || iType >= ActivationFunction::cNUM_TYPES) {
            Assertion(false, "false", __FILE__, __LINE__);
            return nullptr;
        }
        // Softmax is accepted only for the last layer; in any earlier position the build stops
        // with nullptr.
        if (in_vActFn[i] == ActivationFunction::SOFTMAX && i + 1 != in_vLayerSize.size()) {
            Assertion(false, "(it + 1) == in_vLayerSize.end()", __FILE__, __LINE__);
            return nullptr;
        }
        TrainableLayer* const pLayer = createLayerOfType(in_vActFn[i], uiInputs, in_vLayerSize[i], generator);
        // A layer the network refuses ends the whole build with nullptr and an error in the log.
        if (!pNet->addLayer(pLayer)) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to add layer to neural network");
            return nullptr;
        }
    }
    // Ownership passes to the caller only once every layer has been added.
    return pNet.release();
}

// Flattens the layer records into the two parallel vectors that the main overload takes. Only the
// two random initialisation types are built; NGUYEN_WIDROW is refused with an assertion and
// nullptr.
TrainableNeuralNet* NetworkFactory::getNeuralNetwork(const Topology& in_topology) {
    std::vector<unsigned int> vSizes;
    std::vector<ActivationFunction::ActivationFuncType> vTypes;
    for (const LayerTopology& layer : in_topology.m_vLayerTopology) {
        vSizes.push_back(static_cast<unsigned int>(layer.m_uiNumNeuron));
        vTypes.push_back(layer.m_eActivationFunc);
    }
    if (in_topology.m_eInitializationType != RANDOM && in_topology.m_eInitializationType != RANDOM_FIXED_SEED) {
        Assertion(false,
                  "in_topology.m_eInitializationType == RANDOM || in_topology.m_eInitializationType == RANDOM_FIXED_SEED",
                  __FILE__, __LINE__);
        return nullptr;
    }
    return getNeuralNetwork(static_cast<unsigned int>(in_topology.m_uiNumImput), vSizes, vTypes,
                            in_topology.m_dMinWeightValue, in_topology.m_dMaxWeightValue,
                            static_cast<long>(in_topology.m_lSeed));
}

// The activation is written as its text name, not as its number, so that load can check it by
// parsing.
template <class Archive>
void NetworkFactory::LayerTopology::save(Archive& ar, const unsigned int) const {
    ar << boost::serialization::make_nvp(cNUM_NEURON, m_uiNumNeuron);
    const std::string strType = ActivationFunction::getActivationFuncTypeString(m_eActivationFunc);
    ar << boost::serialization::make_nvp(cACTIVATION, strType);
}

// A name that parseActivationFuncType does not know throws ExceptionWithMsg, which stops the read
// of the whole topology.
template <class Archive>
void NetworkFactory::LayerTopology::load(Archive& ar, const unsigned int) {
    ar >> boost::serialization::make_nvp(cNUM_NEURON, m_uiNumNeuron);
    std::string strType;
    ar >> boost::serialization::make_nvp(cACTIVATION, strType);
    const Fallible<ActivationFunction::ActivationFuncType> type =
        ActivationFunction::parseActivationFuncType(strType.c_str());
    if (!type.isValid()) throw ExceptionWithMsg("failed to parse ActivationFuncType");
    m_eActivationFunc = type.value();
}

// Field order is part of the format: input count, layers, initialisation name, then the weight
// range only for the random types, and the seed only for RANDOM_FIXED_SEED. Load reads the fields
// back in the same order.
template <class Archive>
void NetworkFactory::Topology::save(Archive& ar, const unsigned int) const {
    ar << boost::serialization::make_nvp(cNUM_INPUT, m_uiNumImput);
    // NeuronList holds a non-const reference; saving only reads through it.
    const NeuronList<LayerTopology> list{const_cast<std::vector<LayerTopology>&>(m_vLayerTopology)};
    ar << boost::serialization::make_nvp(cLAYER_TOPOLOGY, list);
    const std::string strType = getInitializationTypeString(m_eInitializationType);
    ar << boost::serialization::make_nvp(cINIT_TYPE, strType);
    if (m_eInitializationType == RANDOM || m_eInitializationType == RANDOM_FIXED_SEED) {
        ar << boost::serialization::make_nvp(cMIN_WEIGHT, m_dMinWeightValue);
        ar << boost::serialization::make_nvp(cMAX_WEIGHT, m_dMaxWeightValue);
    }
    if (m_eInitializationType == RANDOM_FIXED_SEED) ar << boost::serialization::make_nvp(cSEED, m_lSeed);
}

// The initialisation type must be parsed before reading further, because it decides which of the
// optional fields follow. Fields that are absent from the document keep the values the object held
// before the load.
template <class Archive>
void NetworkFactory::Topology::load(Archive& ar, const unsigned int) {
    ar >> boost::serialization::make_nvp(cNUM_INPUT, m_uiNumImput);
    NeuronList<LayerTopology> list{m_vLayerTopology};
    ar >> boost::serialization::make_nvp(cLAYER_TOPOLOGY, list);
    std::string strType;
    ar >> boost::serialization::make_nvp(cINIT_TYPE, strType);
    const std::pair<bool, InitializationType> type = parseInitializationType(strType.c_str());
    if (!type.first) throw ExceptionWithMsg("failed to parse InitializationType");
    m_eInitializationType = type.second;
    if (m_eInitializationType == RANDOM || m_eInitializationType == RANDOM_FIXED_SEED) {
        ar >> boost::serialization::make_nvp(cMIN_WEIGHT, m_dMinWeightValue);
        ar >> boost::serialization::make_nvp(cMAX_WEIGHT, m_dMaxWeightValue);
    }
    if (m_eInitializationType == RANDOM_FIXED_SEED) ar >> boost::serialization::make_nvp(cSEED, m_lSeed);
}

// The polymorphic archives are the only ones these records are read and
// written with; instantiated here so an optimised build, which inlines the
// uses above, still exports them.
template void NetworkFactory::Topology::save(boost::archive::polymorphic_oarchive&, const unsigned int) const;
template void NetworkFactory::Topology::load(boost::archive::polymorphic_iarchive&, const unsigned int);
template void NetworkFactory::LayerTopology::save(boost::archive::polymorphic_oarchive&, const unsigned int) const;
template void NetworkFactory::LayerTopology::load(boost::archive::polymorphic_iarchive&, const unsigned int);

} // namespace NeuralNetwork
} // namespace Telvaro

// Registers both record types under their export keys, so the polymorphic archives can write and
// read them.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::NeuralNetwork::NetworkFactory::LayerTopology)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::NeuralNetwork::NetworkFactory::Topology)
