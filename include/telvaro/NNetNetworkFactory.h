// The network factory: new trainable feed-forward networks with random
// initial weights from a description of their shape (inputs, neurons and
// activation per layer, weight range, seed).  A given seed, shape and range
// always give the same network; seed 0 takes the seed from the clock.
// No state between calls.
#ifndef TELVARO_NNETNETWORKFACTORY_H
#define TELVARO_NNETNETWORKFACTORY_H

#include <telvaro/NNetActivationFunction.h>
#include <telvaro/NNetLayer.h>
#include <telvaro/NNetNeuralNet.h>
#include <telvaro/NumberGenerator.h>

#include <boost/serialization/export.hpp>
#include <boost/serialization/split_member.hpp>

#include <cstdint>
#include <utility>
#include <vector>

namespace Telvaro {
namespace NeuralNetwork {

class NetworkFactory {
public:
    enum InitializationType { RANDOM = 0, RANDOM_FIXED_SEED = 1, NGUYEN_WIDROW = 2 };

    struct LayerTopology {
        LayerTopology() : m_uiNumNeuron(0), m_eActivationFunc(ActivationFunction::SIGMOID) {}
        LayerTopology(std::uint64_t in_uiNumNeuron, ActivationFunction::ActivationFuncType in_eType)
            : m_uiNumNeuron(in_uiNumNeuron), m_eActivationFunc(in_eType) {}
        std::uint64_t m_uiNumNeuron;
        ActivationFunction::ActivationFuncType m_eActivationFunc;

        // "m_uiNumNeuron", "m_eActivationFunc" (its text).
        template <class Archive>
        void save(Archive& ar, const unsigned int) const;
        template <class Archive>
        void load(Archive& ar, const unsigned int);
        BOOST_SERIALIZATION_SPLIT_MEMBER()
    };

    struct Topology {
        Topology()
            : m_uiNumImput(0), m_eInitializationType(RANDOM), m_dMinWeightValue(-1.0), m_dMaxWeightValue(1.0),
              m_lSeed(0) {}
        std::uint64_t m_uiNumImput;
        std::vector<LayerTopology> m_vLayerTopology;
        InitializationType m_eInitializationType;
        double m_dMinWeightValue;
        double m_dMaxWeightValue;
        std::int64_t m_lSeed;

        // "m_uiNumImput", "m_vLayerTopology", "m_eInitializationType", then
        // the bounds (RANDOM, RANDOM_FIXED_SEED) and the seed
        // (RANDOM_FIXED_SEED).
        template <class Archive>
        void save(Archive& ar, const unsigned int) const;
        template <class Archive>
        void load(Archive& ar, const unsigned int);
        BOOST_SERIALIZATION_SPLIT_MEMBER()
    };

    static const char* getInitializationTypeString(InitializationType in_eType);
    static std::pair<bool, InitializationType> parseInitializationType(const char* in_szText);

    // A new network owned by the caller, or null (sizes and activations of
    // different lengths, SOFTMAX before the last layer, an unknown
    // activation, a layer the network refuses).
    static TrainableNeuralNet* getNeuralNetwork(unsigned int in_uiNumInput, const std::vector<unsigned int>& in_vLayerSize,
                                                const std::vector<ActivationFunction::ActivationFuncType>& in_vActFn,
                                                double in_dMinWeight, double in_dMaxWeight, long in_lSeed);
    static TrainableNeuralNet* getNeuralNetwork(const Topology& in_topology);
};

// A layer of in_uiNumNeuron neurons of activation Act, each initialised from
// the generator (weights then bias), owned by the caller.
template <class Act>
TrainableLayer* createLayer(unsigned int in_uiNumInput, unsigned int in_uiNumNeuron,
                            Math::NumberGenerator& io_generator);

} // namespace NeuralNetwork
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::NeuralNetwork::NetworkFactory::LayerTopology, "NNetNetworkFactoryLayerTopology")
BOOST_CLASS_EXPORT_KEY2(Telvaro::NeuralNetwork::NetworkFactory::Topology, "NNetNetworkFactoryTopology")

#endif
