// Test helpers of the network library: a pattern source over vectors in
// memory, the XOR and noisy two-class data sets, and small networks.
#ifndef TELVARO_NNET_TESTS_NNETTESTUTIL_H
#define TELVARO_NNET_TESTS_NNETTESTUTIL_H

#include <telvaro/MLDataGenerator.h>
#include <telvaro/NNetNetworkFactory.h>
#include <telvaro/NNetNeuralNet.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

namespace NNetTest {

using Telvaro::Math::DoubleVector;

struct Sample {
    DoubleVector vInput;
    DoubleVector vTarget;  // empty: the pattern has no target
};

// The patterns of a vector, in order; can be told to fail its start.
class VectorGenerator : public Telvaro::MachineLearning::DataGenerator {
public:
    explicit VectorGenerator(std::vector<Sample> in_v) : m_v(std::move(in_v)) {}
    bool gotoStart() override {
        m_i = -1;
        return !m_bFailStart;
    }
    bool generateNext() override { return ++m_i < static_cast<long>(m_v.size()); }
    bool atEnd() const override { return m_i >= static_cast<long>(m_v.size()); }
    bool getInput(DoubleVector& out) override {
        out = m_v[static_cast<std::size_t>(m_i)].vInput;
        return true;
    }
    bool getTarget(DoubleVector& out) override {
        const DoubleVector& t = m_v[static_cast<std::size_t>(m_i)].vTarget;
        if (t.empty()) return false;
        out = t;
        return true;
    }
    std::ostream& dumpStatus(std::ostream& os) override { return os << "Pattern " << m_i; }

    std::vector<Sample> m_v;
    long m_i = -1;
    bool m_bFailStart = false;
};

inline std::vector<Sample> xorSamples() {
    return {{{0, 0}, {0}}, {{0, 1}, {1}}, {{1, 0}, {1}}, {{1, 1}, {0}}};
}

// Two overlapping Gaussian clouds (centres (-1, -1) and (1, 1), deviation
// in_dSigma); one-hot targets of two outputs.
inline std::vector<Sample> twoClassSamples(unsigned in_uiCount, unsigned in_uiSeed, double in_dSigma = 0.6) {
    std::mt19937 rng(in_uiSeed);
    std::normal_distribution<double> noise(0.0, in_dSigma);
    std::vector<Sample> v;
    for (unsigned i = 0; i < in_uiCount; ++i) {
        const int c = static_cast<int>(i % 2);
        const double m = c == 0 ? -1.0 : 1.0;
        v.push_back({{m + noise(rng), m + noise(rng)}, {c == 0 ? 1.0 : 0.0, c == 0 ? 0.0 : 1.0}});
    }
    return v;
}

inline Telvaro::CountedObjPtr<Telvaro::MachineLearning::DataGenerator> generatorOf(std::vector<Sample> in_v) {
    return Telvaro::CountedObjPtr<Telvaro::MachineLearning::DataGenerator>(new VectorGenerator(std::move(in_v)));
}

inline Telvaro::Handle<Telvaro::NeuralNetwork::TrainableNeuralNet> makeNet(
    unsigned in_uiInputs, const std::vector<unsigned>& in_vSizes,
    const std::vector<Telvaro::NeuralNetwork::ActivationFunction::ActivationFuncType>& in_vTypes, long in_lSeed,
    double in_dRange = 0.5) {
    return Telvaro::Handle<Telvaro::NeuralNetwork::TrainableNeuralNet>(
        Telvaro::NeuralNetwork::NetworkFactory::getNeuralNetwork(in_uiInputs, in_vSizes, in_vTypes, -in_dRange,
                                                                 in_dRange, in_lSeed));
}

} // namespace NNetTest

#endif
