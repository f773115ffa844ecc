// Neurons: one weight per input and a bias.  NeuronNoT does the arithmetic
// and the random initialisation, Neuron<Act> adds its own activation object,
// TrainableNeuron<Act> the local sum and the output of the last propagation
// (which back-propagation reads).  Plain values without virtual operations, held
// by value in their layer's vector.
#ifndef TELVARO_NNETNEURON_H
#define TELVARO_NNETNEURON_H

#include <telvaro/DoubleVector.h>
#include <telvaro/NNetActivationFunction.h>
#include <telvaro/NumberGenerator.h>


#include <iosfwd>
#include <memory>

namespace Telvaro {
namespace NeuralNetwork {

class NeuronNoT {
public:
    NeuronNoT() : m_dBias(0.0) {}
    NeuronNoT(const NeuronNoT& in_other) : m_dBias(in_other.m_dBias), m_vWeights(in_other.m_vWeights) {}
    NeuronNoT& operator=(const NeuronNoT& in_other) {
        m_dBias = in_other.m_dBias;
        m_vWeights = in_other.m_vWeights;
        return *this;
    }
    ~NeuronNoT() {}

    // n weights then the bias, each the generator's next value (n + 1 draws,
    // weights first); true.
    bool init(unsigned long in_uiNumInput, Math::NumberGenerator& io_generator);
    // The bias plus the weighted sum of the leading weight-count inputs of
    // [first, last); an empty range or fewer inputs than weights is an
    // assertion and 0.0.
    double propagate(const double* in_pFirst, const double* in_pLast) const;
    // " w=(w0,w1,...), b=<bias>" in the stream's number formatting.
    std::ostream& write(std::ostream& out) const;

    double getBias() const { return m_dBias; }
    void setBias(double in_d) { m_dBias = in_d; }
    const Math::DoubleVector& getWeights() const { return m_vWeights; }
    Math::DoubleVector& getWeights() { return m_vWeights; }
    unsigned long getNumWeight() const { return static_cast<unsigned long>(m_vWeights.size()); }

protected:
    double m_dBias;
    Math::DoubleVector m_vWeights;
};

template <class Act>
class Neuron : private NeuronNoT {
public:
    typedef Act ActivationType;

    Neuron() : m_pActivation(new Act) {}
    Neuron(const Neuron& in_other) : NeuronNoT(in_other), m_pActivation(new Act(*in_other.m_pActivation)) {}
    Neuron& operator=(const Neuron& in_other) {
        NeuronNoT::operator=(in_other);
        *m_pActivation = *in_other.m_pActivation;
        return *this;
    }
    ~Neuron() {}

    using NeuronNoT::getBias;
    using NeuronNoT::getNumWeight;
    using NeuronNoT::getWeights;
    using NeuronNoT::init;
    using NeuronNoT::propagate;
    using NeuronNoT::setBias;
    using NeuronNoT::write;

    const Act& getActivation() const { return *m_pActivation; }

    // "m_dBias", "m_vWeights" (defined where the archives are made).
    template <class Archive>
    void serialize(Archive& ar, const unsigned int in_uiVersion);

protected:
    // For the trainable neuron's stored form.
    double& bias() { return m_dBias; }
    Math::DoubleVector& weights() { return m_vWeights; }

private:
    std::unique_ptr<Act> m_pActivation;
};

template <class Act>
class TrainableNeuron : public Neuron<Act> {
public:
    TrainableNeuron() : m_dLocalSum(0.0), m_dOutput(0.0) {}
    TrainableNeuron(const TrainableNeuron& in_other)
        : Neuron<Act>(in_other), m_dLocalSum(in_other.m_dLocalSum), m_dOutput(in_other.m_dOutput) {}
    TrainableNeuron& operator=(const TrainableNeuron& in_other) {
        Neuron<Act>::operator=(in_other);
        m_dLocalSum = in_other.m_dLocalSum;
        m_dOutput = in_other.m_dOutput;
        return *this;
    }

    double getLocalSum() const { return m_dLocalSum; }
    void setLocalSum(double in_d) { m_dLocalSum = in_d; }
    // The activation of the local sum, as the last propagation computed it
    // (before any normalisation by the layer); not part of the stored form.
    double getOutput() const { return m_dOutput; }
    void setLocalSumAndOutput(double in_dSum, double in_dOutput) {
        m_dLocalSum = in_dSum;
        m_dOutput = in_dOutput;
    }

    // "dBias", "vWeights" (defined where the archives are made).
    template <class Archive>
    void serialize(Archive& ar, const unsigned int in_uiVersion);

private:
    double m_dLocalSum;
    double m_dOutput;
};

} // namespace NeuralNetwork
} // namespace Telvaro

#endif
