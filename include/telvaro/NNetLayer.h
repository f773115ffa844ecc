// Layers: ordered neurons of one activation type reading the same input;
// output j is neuron j's.  Layer is the run-time interface, TrainableLayer
// adds the gradient of one layer and the weight update.  The one
// implementation is LayerImpl<TrainableNeuron<Act>>, one instance per
// activation class; SoftmaxLayer normalises the outputs of the softmax
// instance.
//
// The flat parameter block of a layer (gradient entries and weight changes)
// holds, per neuron in order, its weights in input order and then its bias.
//
// A layer is used by one thread at a time: propagate records every neuron's
// local sum and output although it is const for its callers.
#ifndef TELVARO_NNETLAYER_H
#define TELVARO_NNETLAYER_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/NNetNeuron.h>
#include <telvaro/Object.h>
#include <telvaro/ObjectWithLogger.h>

#include <boost/serialization/export.hpp>

#include <cmath>
#include <iosfwd>
#include <type_traits>
#include <vector>

namespace Telvaro {
namespace Math {

class ObjectWithInputs : public virtual Object {
public:
    ~ObjectWithInputs() override {}
    virtual unsigned long getNumInput() const = 0;
};

class ObjectWithOutputs : public virtual Object {
public:
    ~ObjectWithOutputs() override {}
    virtual unsigned long getNumOutput() const = 0;
};

class ObjectWithInputsAndOutputs : public virtual ObjectWithInputs, public virtual ObjectWithOutputs {
public:
    ~ObjectWithInputsAndOutputs() override {}
};

} // namespace Math

namespace NeuralNetwork {

class Layer : public virtual OutputStreamable, public virtual Cloneable, public virtual Math::ObjectWithInputsAndOutputs {
public:
    ~Layer() override {}
    std::ostream& write(std::ostream& out) const override = 0;
    unsigned long getNumOutput() const override { return getNumNeuron(); }
    virtual unsigned long getNumNeuron() const = 0;
    // The outputs for the inputs [first, last) into out (sized to one value
    // per neuron); false, out untouched, with fewer inputs than the layer's
    // input count.
    virtual bool propagate(const double* in_pFirst, const double* in_pLast, Math::DoubleVector& out) const = 0;
    virtual bool propagate(const Math::DoubleVector& in, Math::DoubleVector& out) const {
        return propagate(in.data(), in.data() + in.size(), out);
    }

    template <class Archive>
    void serialize(Archive&, const unsigned int) {}
};

class TrainableLayer : public virtual Layer {
public:
    ~TrainableLayer() override {}
    // Appends this layer's block to io_gradient and writes the error at each
    // input into out_inputError, for the pattern of the last propagate (whose
    // input is in_input).
    virtual bool computeGradientAndInputError(const Math::DoubleVector& in_input, const Math::DoubleVector& in_outputError,
                                              Math::DoubleVector& io_gradient,
                                              Math::DoubleVector& out_inputError) const = 0;
    // As computeGradientAndInputError, the block added into the values at
    // io_pSum (the pointer moved past it) instead of appended; no input
    // error for a null out_pInputError (the first layer needs none).
    virtual bool addGradientAndInputError(const Math::DoubleVector& in_input, const Math::DoubleVector& in_outputError,
                                          double*& io_pSum, Math::DoubleVector* out_pInputError) const = 0;
    // Whether computeGradientAndInputError takes an input of in_uiNumInput
    // values (every neuron has a weight per input).
    virtual bool takesGradientInput(std::size_t in_uiNumInput) const = 0;
    // One step of gradient descent for the pattern of the last propagate:
    // writes the error at each input (with the weights before the step) and
    // adds in_dRate times the layer's gradient to the weights and biases,
    // with the results of computeGradientAndInputError, the block scaled by
    // in_dRate and updateWeights.  Each neuron's delta (its gradient entry
    // of the bias) goes to io_pDeltas, the pointer moved past them.  False,
    // nothing changed, when the layer does not take the input.  No input
    // error for a null out_pInputError.
    virtual bool stepAndInputError(const Math::DoubleVector& in_input, const Math::DoubleVector& in_outputError,
                                   double in_dRate, double*& io_pDeltas, Math::DoubleVector* out_pInputError) = 0;
    // The block of changes of that step, from its input, the deltas it wrote
    // and the rate (both pointers moved past what they read and write).
    virtual void stepChanges(const Math::DoubleVector& in_input, const double*& io_pDeltas, double in_dRate,
                             double*& io_pChanges) const = 0;
    // Adds the block at io_pChanges to the weights and biases and moves the
    // pointer past it.
    virtual bool updateWeights(const double*& io_pChanges) = 0;
    // False when a weight or a bias is not a finite number (a training run
    // that diverged).
    virtual bool hasFiniteWeights() const = 0;

    template <class Archive>
    void serialize(Archive&, const unsigned int) {}
};

// Math::dotProduct with the same order of additions (groups of four, then
// the rest), inline: propagation makes one call per neuron.
template <class Count>
__attribute__((always_inline)) inline double weightedSum(Count in_n, const double* a, const double* b) {
    const std::size_t n = in_n;
    double dSum = 0.0;
    const std::size_t n4 = n - n % 4;
    std::size_t i = 0;
    for (; i < n4; i += 4) dSum += ((a[i] * b[i] + a[i + 1] * b[i + 1]) + a[i + 2] * b[i + 2]) + a[i + 3] * b[i + 3];
    for (; i < n; ++i) dSum += a[i] * b[i];
    return dSum;
}

// weightedSum of K weight vectors of the same length over one input, each
// sum in weightedSum's order (so with its results): the K chains of
// additions run side by side instead of one after the other.
template <std::size_t K, class Count>
__attribute__((always_inline)) inline void weightedSums(Count in_n, const double* const* a, const double* b,
                                                        double* out_d) {
    const std::size_t n = in_n;
    double d[K];
    for (std::size_t k = 0; k < K; ++k) d[k] = 0.0;
    const std::size_t n4 = n - n % 4;
    std::size_t i = 0;
    for (; i < n4; i += 4) {
        for (std::size_t k = 0; k < K; ++k)
            d[k] += ((a[k][i] * b[i] + a[k][i + 1] * b[i + 1]) + a[k][i + 2] * b[i + 2]) + a[k][i + 3] * b[i + 3];
    }
    for (; i < n; ++i)
        for (std::size_t k = 0; k < K; ++k) d[k] += a[k][i] * b[i];
    for (std::size_t k = 0; k < K; ++k) out_d[k] = d[k];
}

// Calls in_f with a small weight count as a compile-time constant (so
// that the loops over a neuron's weights unroll whole, without the set-up
// a loop of unknown length needs), with any other count as it is.
template <class F>
__attribute__((always_inline)) inline void withWeightCount(std::size_t in_n, F&& in_f) {
    switch (in_n) {
    case 1: in_f(std::integral_constant<std::size_t, 1>()); return;
    case 2: in_f(std::integral_constant<std::size_t, 2>()); return;
    case 3: in_f(std::integral_constant<std::size_t, 3>()); return;
    case 4: in_f(std::integral_constant<std::size_t, 4>()); return;
    case 8: in_f(std::integral_constant<std::size_t, 8>()); return;
    default: in_f(in_n); return;
    }
}

class LayerImplNoT : public virtual Layer, public ObjectWithLogger<CachedLLLogger> {
public:
    LayerImplNoT();
    LayerImplNoT(const LayerImplNoT& in_other);
    ~LayerImplNoT() override;
    unsigned long getNumInput() const override { return static_cast<unsigned long>(m_uiNumInput); }

protected:
    // ERROR "Number of input (n) is not consistent with number of weights
    // (w)" and the assertion "false" on the layer's logger.
    void reportInputMismatch(unsigned long in_uiNumInput, unsigned long in_uiNumWeight) const;

    std::uint64_t m_uiNumInput;
};

template <class N>
class LayerImpl;

template <class Act>
class LayerImpl<TrainableNeuron<Act> > : public virtual TrainableLayer, public LayerImplNoT {
public:
    typedef TrainableNeuron<Act> NeuronType;
    typedef std::vector<NeuronType> NeuronVector;

    LayerImpl() {}
    // The neurons in order; the input count is the largest weight count.
    explicit LayerImpl(const NeuronVector& in_vNeurons) : m_vNeurons(in_vNeurons) {
        m_uiNumInput = computeNumInput(in_vNeurons);
        m_bFullNeurons = everyNeuronTakes(m_uiNumInput);
    }
    LayerImpl(const LayerImpl& in_other)
        : Object(), OutputStreamable(), Cloneable(), Math::ObjectWithInputs(), Math::ObjectWithOutputs(),
          Math::ObjectWithInputsAndOutputs(), Layer(), TrainableLayer(), LayerImplNoT(in_other),
          m_vNeurons(in_other.m_vNeurons), m_bFullNeurons(in_other.m_bFullNeurons) {}
    ~LayerImpl() override {}

    static unsigned long computeNumInput(const NeuronVector& in_vNeurons) {
        unsigned long uiMax = 0;
        for (const NeuronType& n : in_vNeurons)
            if (n.getNumWeight() > uiMax) uiMax = n.getNumWeight();
        return uiMax;
    }

    std::ostream& write(std::ostream& out) const override;
    unsigned long getNumOutput() const override { return getNumNeuron(); }
    unsigned long getNumNeuron() const override { return static_cast<unsigned long>(m_vNeurons.size()); }
    unsigned long getNumInput() const override { return LayerImplNoT::getNumInput(); }
    bool propagate(const double* in_pFirst, const double* in_pLast, Math::DoubleVector& out) const override {
        if (in_pLast < in_pFirst || static_cast<std::uint64_t>(in_pLast - in_pFirst) < m_uiNumInput) return false;
        const std::size_t n = m_vNeurons.size();
        if (out.size() != n) {
            if (out.capacity() < n) out.reserve(n);
            out.resize_i(n);
        }
        if (n == 0) return true;
        double* const pOut = out.data();
        // Every neuron of a layer carries the same activation parameters.
        const Act& activation = m_vNeurons.front().getActivation();
        // A neuron never has more weights than its layer has inputs (the
        // constructors and the archive reader see to it), so the input count
        // checked above covers it.  Neurons go by fours, then by pairs,
        // where their weight counts agree (in a layer whose neurons all have
        // a weight per input they always do).
        std::size_t j = 0;
        if (m_bFullNeurons) {
            withWeightCount(static_cast<std::size_t>(m_uiNumInput), [&](auto w) {
                for (; j + 4 <= n; j += 4) sumAndActivate<4>(j, w, in_pFirst, activation, pOut);
                if (j + 2 <= n) {
                    sumAndActivate<2>(j, w, in_pFirst, activation, pOut);
                    j += 2;
                }
                if (j < n) sumAndActivate<1>(j, w, in_pFirst, activation, pOut);
            });
            return true;
        }
        while (j < n) {
            const std::size_t w = m_vNeurons[j].getWeights().size();
            std::size_t k = 1;
            const std::size_t uiMost = n - j < 4 ? n - j : 4;
            while (k < uiMost && m_vNeurons[j + k].getWeights().size() == w) ++k;
            const std::size_t uiGroup = k == 4 ? 4 : (k >= 2 ? 2 : 1);
            if (uiGroup == 4) sumAndActivate<4>(j, w, in_pFirst, activation, pOut);
            else if (uiGroup == 2) sumAndActivate<2>(j, w, in_pFirst, activation, pOut);
            else sumAndActivate<1>(j, w, in_pFirst, activation, pOut);
            j += uiGroup;
        }
        return true;
    }
    bool propagate(const Math::DoubleVector& in, Math::DoubleVector& out) const override {
        return propagate(in.data(), in.data() + in.size(), out);
    }
    bool computeGradientAndInputError(const Math::DoubleVector& in_input, const Math::DoubleVector& in_outputError,
                                      Math::DoubleVector& io_gradient, Math::DoubleVector& out_inputError) const override;
    bool addGradientAndInputError(const Math::DoubleVector& in_input, const Math::DoubleVector& in_outputError,
                                  double*& io_pSum, Math::DoubleVector* out_pInputError) const override;
    bool takesGradientInput(std::size_t in_uiNumInput) const override { return everyNeuronTakes(in_uiNumInput); }
    bool stepAndInputError(const Math::DoubleVector& in_input, const Math::DoubleVector& in_outputError, double in_dRate,
                           double*& io_pDeltas, Math::DoubleVector* out_pInputError) override;
    void stepChanges(const Math::DoubleVector& in_input, const double*& io_pDeltas, double in_dRate,
                     double*& io_pChanges) const override;
    bool updateWeights(const double*& io_pChanges) override {
        // A local pointer: stores into the weights cannot alias it, so the
        // loop runs without writing the caller's pointer back each step.
        const double* pChanges = io_pChanges;
        for (NeuronType& neuron : m_vNeurons) {
            double* const pW = neuron.getWeights().data();
            const std::size_t w = neuron.getWeights().size();
            for (std::size_t i = 0; i < w; ++i) pW[i] += pChanges[i];
            pChanges += w;
            neuron.setBias(neuron.getBias() + *pChanges++);
        }
        io_pChanges = pChanges;
        return true;
    }
    bool hasFiniteWeights() const override {
        // The tests are combined without a branch or a floating-point chain
        // between them: a diverged run is the rare case.
        bool bFinite = true;
        if (m_bFullNeurons) {
            withWeightCount(static_cast<std::size_t>(m_uiNumInput), [&](auto in_n) {
                const std::size_t n = in_n;
                for (const NeuronType& neuron : m_vNeurons) {
                    bFinite &= std::isfinite(neuron.getBias());
                    const double* const p = neuron.getWeights().data();
                    for (std::size_t i = 0; i < n; ++i) bFinite &= std::isfinite(p[i]);
                }
            });
            return bFinite;
        }
        for (const NeuronType& neuron : m_vNeurons) {
            bFinite &= std::isfinite(neuron.getBias());
            for (double d : neuron.getWeights()) bFinite &= std::isfinite(d);
        }
        return bFinite;
    }
    Cloneable* clone() const override { return new LayerImpl(*this); }

    const NeuronVector& getNeurons() const { return m_vNeurons; }

    // "m_uiNumInput", "m_vNeurons" (NNetLayer.cpp).
    template <class Archive>
    void serialize(Archive& ar, const unsigned int in_uiVersion);

protected:
    // The back-propagation the three gradient operations share: for each
    // neuron in order, its delta (output error times the activation's
    // derivative) and its share of the error at each input (weights as they
    // are; none for a null out_pInputError), then in_onNeuron(j, delta).  False for an
    // empty layer or output errors of another count (nothing done), or at
    // a neuron whose weight count is not the input's (ERROR, assertion;
    // out_uiDone tells how many neurons were done).
    template <class F>
    bool backPropagate(const Math::DoubleVector& in_input, const Math::DoubleVector& in_outputError,
                       Math::DoubleVector* out_pInputError, std::size_t& out_uiDone, F&& in_onNeuron) const;
    // addGradientAndInputError's loop over the neurons, for inputs of in_n
    // values (each neuron's weight count checked against it when
    // in_bCheckCounts); the input error sized, or null.
    template <class Count>
    bool addGradientRows(Count in_n, const double* __restrict in_pInput, const double* in_pOutputError,
                         double* __restrict io_pInputError, double*& io_pSum, bool in_bCheckCounts) const;
    // takesGradientInput without the virtual call.
    bool everyNeuronTakes(std::size_t in_uiNumInput) const {
        for (const NeuronType& neuron : m_vNeurons)
            if (neuron.getWeights().size() != in_uiNumInput) return false;
        return true;
    }
    // Sizes *out_pInputError to in_uiNumInput values, as they were, and
    // gives them (null for a null out_pInputError).
    __attribute__((always_inline)) static double* sizeInputError(std::size_t in_uiNumInput,
                                                                 Math::DoubleVector* out_pInputError) {
        if (!out_pInputError) return nullptr;
        if (out_pInputError->size() != in_uiNumInput) {
            if (out_pInputError->capacity() < in_uiNumInput) out_pInputError->reserve(in_uiNumInput);
            out_pInputError->resize_i(in_uiNumInput);
        }
        return out_pInputError->data();
    }
    // The same, zeroed.
    __attribute__((always_inline)) static double* prepareInputError(std::size_t in_uiNumInput,
                                                                    Math::DoubleVector* out_pInputError) {
        double* const p = sizeInputError(in_uiNumInput, out_pInputError);
        for (std::size_t i = 0; p && i < in_uiNumInput; ++i) p[i] = 0.0;
        return p;
    }

    // Neurons in_j .. in_j + K - 1, of in_w weights each: their weighted sums
    // of the input plus their biases, kept with their activations, which go
    // to io_pOut as well.
    template <std::size_t K, class Count>
    __attribute__((always_inline)) void sumAndActivate(std::size_t in_j, Count in_w, const double* in_pInput,
                                                       const Act& in_activation, double* io_pOut) const {
        NeuronType* const pNeurons = const_cast<NeuronType*>(m_vNeurons.data()) + in_j;
        double x[K];
        if (K == 1) {
            x[0] = weightedSum(in_w, pNeurons[0].getWeights().data(), in_pInput);
        } else {
            const double* pWeights[K];
            for (std::size_t g = 0; g < K; ++g) pWeights[g] = pNeurons[g].getWeights().data();
            weightedSums<K>(in_w, pWeights, in_pInput, x);
        }
        for (std::size_t g = 0; g < K; ++g) {
            const double dSum = x[g] + pNeurons[g].getBias();
            const double y = in_activation.compute(dSum);
            pNeurons[g].setLocalSumAndOutput(dSum, y);
            io_pOut[in_j + g] = y;
        }
    }

    NeuronVector m_vNeurons;
    // Every neuron has a weight per input of the layer (set wherever the
    // neurons are set: the weight counts never change afterwards).
    bool m_bFullNeurons = true;
};

// Normalised outputs: exp of each local sum (clamped to [-45, 45] as the
// activation's saturation) over their total.  The largest local sum is
// taken off before the exponentials, so a layer whose sums all lie far
// below -45 still gives a distribution (one that sums to one) instead of
// dividing by zero.
class SoftmaxLayer : public LayerImpl<TrainableNeuron<SoftmaxActivationImpl> > {
public:
    typedef LayerImpl<TrainableNeuron<SoftmaxActivationImpl> > Base;

    SoftmaxLayer() {}
    explicit SoftmaxLayer(const NeuronVector& in_vNeurons) : Base(in_vNeurons) {}
    SoftmaxLayer(const SoftmaxLayer& in_other)
        : Object(), OutputStreamable(), Cloneable(), Math::ObjectWithInputs(), Math::ObjectWithOutputs(),
          Math::ObjectWithInputsAndOutputs(), Layer(), TrainableLayer(), Base(in_other) {}
    ~SoftmaxLayer() override {}

    bool propagate(const double* in_pFirst, const double* in_pLast, Math::DoubleVector& out) const override;
    bool propagate(const Math::DoubleVector& in, Math::DoubleVector& out) const override {
        return propagate(in.data(), in.data() + in.size(), out);
    }
    Cloneable* clone() const override { return new SoftmaxLayer(*this); }

    // "LayerImpl": the base.
    template <class Archive>
    void serialize(Archive& ar, const unsigned int in_uiVersion);
};

// Type names written by LayerImpl::write (the activation class's
// run-time type name).
template <class Act>
const char* activationTypeName();

} // namespace NeuralNetwork
} // namespace Telvaro

#define TELVARO_NNET_LAYER_KEYS(Act, Key)                                                                          \
    BOOST_CLASS_EXPORT_KEY2(Telvaro::NeuralNetwork::LayerImpl<Telvaro::NeuralNetwork::TrainableNeuron<Act> >, Key)

// Identity layers have a key too, so that every network the factory makes
// can be written.
TELVARO_NNET_LAYER_KEYS(Telvaro::NeuralNetwork::IdentityActivationImpl, "NNetLayerImplIdentity")
TELVARO_NNET_LAYER_KEYS(Telvaro::NeuralNetwork::LinearActivationImpl, "NNetLayerImplLinear")
TELVARO_NNET_LAYER_KEYS(Telvaro::NeuralNetwork::SymmetricActivationImpl<Telvaro::NeuralNetwork::LinearActivationImpl>,
                        "NNetLayerImplLinearSymmetric")
TELVARO_NNET_LAYER_KEYS(Telvaro::NeuralNetwork::SigmoidActivationImpl, "NNetLayerImplSigmoid")
TELVARO_NNET_LAYER_KEYS(Telvaro::NeuralNetwork::SymmetricActivationImpl<Telvaro::NeuralNetwork::SigmoidActivationImpl>,
                        "NNetLayerImplSigmoidSymmetric")
TELVARO_NNET_LAYER_KEYS(Telvaro::NeuralNetwork::SigmoidApproxImpl, "NNetLayerImplSigmoidApprox")
TELVARO_NNET_LAYER_KEYS(Telvaro::NeuralNetwork::SymmetricActivationImpl<Telvaro::NeuralNetwork::SigmoidApproxImpl>,
                        "NNetLayerImplSigmoidApproxSymmetric")
TELVARO_NNET_LAYER_KEYS(Telvaro::NeuralNetwork::TanhActivationImpl, "NNetLayerImplTanh")
TELVARO_NNET_LAYER_KEYS(Telvaro::NeuralNetwork::TanhApproxImpl, "NNetLayerImplTanhApprox")
TELVARO_NNET_LAYER_KEYS(Telvaro::NeuralNetwork::StepActivationImpl, "NNetLayerImplStep")
TELVARO_NNET_LAYER_KEYS(Telvaro::NeuralNetwork::SymmetricActivationImpl<Telvaro::NeuralNetwork::StepActivationImpl>,
                        "NNetLayerImplStepSymmetric")
TELVARO_NNET_LAYER_KEYS(Telvaro::NeuralNetwork::SoftmaxActivationImpl, "NNetLayerImplSoftmax")
BOOST_CLASS_EXPORT_KEY2(Telvaro::NeuralNetwork::SoftmaxLayer, "NNetSoftmaxLayer")

#endif
