// Feed-forward neural networks: chains of layers, each layer's output the
// next layer's input.  NeuralNet is the evaluation interface every user
// holds; TrainableNeuralNet adds what a trainer needs (a propagation that
// keeps each layer's input, the gradient of an output error and the update
// of the weights).  RuntimeFeedForwardNeuralNet and
// TrainableFeedForwardNeuralNet implement them over NeuralNetImpl<L>.
//
// Gradient and direction vectors hold one block per layer, from the LAST
// layer to the first; inside a block each neuron's weights in input order
// and then its bias.
//
// The XML archive: writeNeuralNetToXML / readNeuralNetFromXML store a
// network through a NeuralNet pointer under "NeuralNet" (the export key of
// its class recorded); writeXML / readXML store the object itself.
//
// A network serves one thread at a time: its const operations reuse a
// scratch vector and the layers record their local sums.  After the first
// pattern, propagation allocates nothing.
#ifndef TELVARO_NNETNEURALNET_H
#define TELVARO_NNETNEURALNET_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/CloneableObjPtr.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/NNetLayer.h>
#include <telvaro/Object.h>
#include <telvaro/ObjectWithLogger.h>

#include <boost/serialization/export.hpp>
#include <boost/serialization/split_member.hpp>

#include <cmath>
#include <iosfwd>
#include <vector>

namespace Telvaro {
namespace NeuralNetwork {

class NeuralNet : public virtual OutputStreamable, public virtual Math::ObjectWithInputsAndOutputs, public virtual Cloneable {
public:
    ~NeuralNet() override {}
    std::ostream& write(std::ostream& out) const override = 0;
    // The network's output for the inputs [begin, end) into out; false for
    // a network without layers, an empty input or a layer that refuses its
    // input (out then holds what the layers wrote).
    virtual bool propagate(const double* in_pBegin, const double* in_pEnd, Math::DoubleVector& out) const = 0;
    virtual bool propagate(const Math::DoubleVector& in, Math::DoubleVector& out) const {
        return propagate(in.data(), in.data() + in.size(), out);
    }
    // The object form of the archive; failure sets the stream's failbit.
    virtual std::istream& readXML(std::istream& in) = 0;
    virtual std::ostream& writeXML(std::ostream& out) const = 0;

    template <class Archive>
    void serialize(Archive&, const unsigned int) {}
};

class TrainableNeuralNet : public virtual NeuralNet {
public:
    ~TrainableNeuralNet() override {}
    unsigned long getNumOutput() const override = 0;
    // As propagate, keeping each layer's input for computeGradient.
    virtual bool propagateForTraining(const double* in_pBegin, const double* in_pEnd, Math::DoubleVector& out) = 0;
    // The gradient of the output error (one value per output) for the last
    // pattern of propagateForTraining, in the layout above.
    virtual bool computeGradient(const Math::DoubleVector& in_outputError, Math::DoubleVector& out_gradient) const = 0;
    // Adds the vector (the gradient's layout and length) to the weights and
    // biases; a vector of another length is refused before any layer changes.
    virtual bool updateWeights(const Math::DoubleVector& in_direction) = 0;
    // False when a weight or a bias is not a finite number (a training run
    // that diverged).
    virtual bool hasFiniteWeights() const = 0;
    // The gradient of computeGradient added into io_sum, which must have its
    // length; false otherwise or when the gradient cannot be computed (then
    // io_sum may hold part of it).  The sums are those of computeGradient
    // followed by an addition.
    virtual bool addGradient(const Math::DoubleVector& in_outputError, Math::DoubleVector& io_sum) const;
    // One step of gradient descent for the last pattern of
    // propagateForTraining: the weights moved by in_dRate times the
    // gradient, to the bit as computeGradient, the scaling and updateWeights
    // move them.  False, no weight changed, when the gradient cannot be
    // computed.
    virtual bool descend(const Math::DoubleVector& in_outputError, double in_dRate) = 0;
    // The change the last descend applied (the scaled gradient); false
    // when there was none since the last propagateForTraining.
    virtual bool getLastDescent(Math::DoubleVector& out_change) const = 0;
};

template <class L>
class NeuralNetImpl : public virtual NeuralNet, public ObjectWithLogger<CachedLLLogger> {
public:
    NeuralNetImpl();
    NeuralNetImpl(const NeuralNetImpl& in_other);
    ~NeuralNetImpl() override;

    unsigned long getNumOutput() const override;
    unsigned long getNumInput() const override;
    // Takes the layer in every case; false (the layer destroyed) for null or
    // for a layer whose input count differs from the last layer's outputs.
    virtual bool addLayer(L* in_pLayer);
    bool propagate(const double* in_pBegin, const double* in_pEnd, Math::DoubleVector& out) const override;
    using NeuralNet::propagate;
    // "Layer i: <layer text>" per layer.
    std::ostream& write(std::ostream& out) const override;

    unsigned long getNumLayer() const { return static_cast<unsigned long>(m_vLayers.size()); }
    const L& getLayer(unsigned long in_uiIndex) const { return *m_vLayers[in_uiIndex]; }
    // Number of weights and biases (the gradient's length).
    unsigned long getNumParameter() const;

    // "count", then one "m_Layer" per layer through an L pointer.
    template <class Archive>
    void save(Archive& ar, const unsigned int in_uiVersion) const;
    template <class Archive>
    void load(Archive& ar, const unsigned int in_uiVersion);
    BOOST_SERIALIZATION_SPLIT_MEMBER()

protected:
    // Drops every layer (the archive reader replaces the whole list).
    virtual void clearLayers();

    std::vector<CloneableObjPtr<L> > m_vLayers;
    mutable Math::DoubleVector m_vScratch;
};

class RuntimeFeedForwardNeuralNet : public virtual NeuralNet, public NeuralNetImpl<Layer> {
public:
    RuntimeFeedForwardNeuralNet() {}
    RuntimeFeedForwardNeuralNet(const RuntimeFeedForwardNeuralNet& in_other);
    ~RuntimeFeedForwardNeuralNet() override {}

    std::istream& readXML(std::istream& in) override;
    std::ostream& writeXML(std::ostream& out) const override;
    Cloneable* clone() const override;

    // "ImplBase".
    template <class Archive>
    void serialize(Archive& ar, const unsigned int in_uiVersion);
};

class TrainableFeedForwardNeuralNet : public virtual TrainableNeuralNet, public NeuralNetImpl<TrainableLayer> {
public:
    TrainableFeedForwardNeuralNet() {}
    TrainableFeedForwardNeuralNet(const TrainableFeedForwardNeuralNet& in_other);
    ~TrainableFeedForwardNeuralNet() override {}

    unsigned long getNumOutput() const override { return NeuralNetImpl<TrainableLayer>::getNumOutput(); }
    bool addLayer(TrainableLayer* in_pLayer) override;
    bool propagate(const double* in_pBegin, const double* in_pEnd, Math::DoubleVector& out) const override;
    bool propagate(const Math::DoubleVector& in, Math::DoubleVector& out) const override;
    bool propagateForTraining(const double* in_pBegin, const double* in_pEnd, Math::DoubleVector& out) override;
    bool computeGradient(const Math::DoubleVector& in_outputError, Math::DoubleVector& out_gradient) const override;
    bool updateWeights(const Math::DoubleVector& in_direction) override;
    bool hasFiniteWeights() const override;
    bool addGradient(const Math::DoubleVector& in_outputError, Math::DoubleVector& io_sum) const override;
    bool descend(const Math::DoubleVector& in_outputError, double in_dRate) override;
    bool getLastDescent(Math::DoubleVector& out_change) const override;
    std::istream& readXML(std::istream& in) override;
    std::ostream& writeXML(std::ostream& out) const override;
    Cloneable* clone() const override;

    // "ImplBase".
    template <class Archive>
    void serialize(Archive& ar, const unsigned int in_uiVersion);

protected:
    void clearLayers() override;

private:
    // What the per-pattern operations would otherwise ask every layer
    // (through virtual calls) for each pattern; the layers of a network
    // never change once added.
    struct LayerShape {
        // The input count a layer's gradient takes (all its neurons have
        // that many weights); cTAKES_ANY for a layer without neurons,
        // cTAKES_NONE when its neurons' weight counts differ.
        std::size_t uiGradientInputs;
        std::size_t uiNeurons;
    };
    static constexpr std::size_t cTAKES_ANY = ~std::size_t(0);
    static constexpr std::size_t cTAKES_NONE = ~std::size_t(0) - 1;
    // (Both inline: the per-pattern steps call them.)
    bool takesGradientInputs() const {
        // After a whole propagation only the first layer's input can differ
        // from what the layers were made for.
        if (m_bPropagated && m_bDeepLayersTake) {
            const std::size_t uiTakes = m_vLayerShapes[0].uiGradientInputs;
            return uiTakes == cTAKES_ANY || uiTakes == m_vLayerInputs[0].size();
        }
        for (std::size_t k = 0; k < m_vLayerShapes.size(); ++k) {
            const std::size_t uiTakes = m_vLayerShapes[k].uiGradientInputs;
            if (uiTakes != cTAKES_ANY && uiTakes != m_vLayerInputs[k].size()) return false;
        }
        return true;
    }
    // The kept vector a layer writes its input error into when its output
    // error is in_pError (the other one of the two).
    Math::DoubleVector* inputErrorAfter(const Math::DoubleVector* in_pError) const {
        return in_pError == &m_vInputError ? &m_vScratch : &m_vInputError;
    }

    std::vector<Math::DoubleVector> m_vLayerInputs;
    std::vector<LayerShape> m_vLayerShapes;
    std::size_t m_uiNumNeurons = 0;
    unsigned long m_uiNumParameter = 0;
    // Every layer after the first takes the outputs of the one before it
    // into its gradient (or has no neurons).
    bool m_bDeepLayersTake = true;
    // The last propagateForTraining went through every layer: the layers
    // after the first then hold their whole input.
    bool m_bPropagated = false;
    mutable Math::DoubleVector m_vInputError;
    // The neurons' deltas of the last descend (last layer first) and its
    // rate; the rate is NaN when the pattern had no descend.
    Math::DoubleVector m_vDeltas;
    double m_dDescentRate = std::nan("");
};

// A new network of the class the document names, owned by the caller;
// null (ERROR "failed to deserialize Neural Net : " and the reason, failbit
// set) for anything else.
NeuralNet* readNeuralNetFromXML(std::istream& in);
// The pointer form; false (ERROR "failed to serialize Neural Net : ",
// failbit set) when the archive refuses the network.
bool writeNeuralNetToXML(std::ostream& out, const NeuralNet& in_net);

} // namespace NeuralNetwork
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::NeuralNetwork::NeuralNetImpl<Telvaro::NeuralNetwork::Layer>, "NNetNeuralNetImpl")
BOOST_CLASS_EXPORT_KEY2(Telvaro::NeuralNetwork::NeuralNetImpl<Telvaro::NeuralNetwork::TrainableLayer>,
                        "NNetTrainableNeuralNetImpl")
BOOST_CLASS_EXPORT_KEY2(Telvaro::NeuralNetwork::RuntimeFeedForwardNeuralNet, "NNetRuntimeFeedForward")
BOOST_CLASS_EXPORT_KEY2(Telvaro::NeuralNetwork::TrainableFeedForwardNeuralNet, "NNetTrainableFeedForward")

#endif
