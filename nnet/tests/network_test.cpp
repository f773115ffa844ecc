// Activation functions, neurons, layers, the softmax layer and the
// feed-forward networks: the boundaries of each activation, the layer
// arithmetic on small hand-checked cases, the gradient against finite
// differences, and the refusals of misfitting layers and direction vectors.
#include <telvaro/NNetNetworkFactory.h>
#include <telvaro/NNetNeuralNet.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

namespace {

using namespace Telvaro::NeuralNetwork;
using Telvaro::Math::DoubleVector;
typedef ActivationFunction AF;

// ---------------------------------------------------------------- activations

TEST(ActivationNames, ParseIgnoresCaseButNothingElse) {
    struct Case {
        const char* szText;
        bool bValid;
        AF::ActivationFuncType eType;
    };
    // Valid names are accepted in any case, but a leading space, a missing underscore, an empty
    // text or a null pointer are all rejected; eType is unused for the invalid rows.
    const Case cases[] = {
        {"Sigmoid_Approx", true, AF::SIGMOID_APPROX},
        {"SIGMOID_APPROX_SYMMETRIC", true, AF::SIGMOID_APPROX_SYMMETRIC},
        {"sigmoid_approx_symmetric", true, AF::SIGMOID_APPROX_SYMMETRIC},
        {"softmax", true, AF::SOFTMAX},
        {"", false, AF::IDENTITY},
        {" sigmoid", false, AF::IDENTITY},
        {"sigmoidapprox", false, AF::IDENTITY},
        {nullptr, false, AF::IDENTITY},
    };
    for (const Case& c : cases) {
        const auto r = AF::parseActivationFuncType(c.szText);
        EXPECT_EQ(c.bValid, r.isValid()) << (c.szText ? c.szText : "null");
        // The parsed value is compared only when the result is valid, since an invalid result has
        // no value to read.
        if (c.bValid && r.isValid()) {
            EXPECT_EQ(c.eType, r.value());
        }
    }
    // Every type from 0 up to cNUM_TYPES - 1 must survive the trip through its own name and back.
    for (int i = 0; i < AF::cNUM_TYPES; ++i) {
        const auto eType = static_cast<AF::ActivationFuncType>(i);
        EXPECT_EQ(eType, AF::parseActivationFuncType(AF::getActivationFuncTypeString(eType)).value());
    }
    EXPECT_STREQ("???ActivationFunction_ActivationFuncType???",
                 AF::getActivationFuncTypeString(static_cast<AF::ActivationFuncType>(12)));
}

TEST(ActivationValues, BoundariesOfEachFunction) {
    // e45 is the formula's value at exactly 45, so the cases below show that 45 still uses the
    // formula and only inputs beyond it are saturated.
    const double e45 = 1.0 / (std::exp(-45.0) + 1.0);
    struct Case {
        const char* szWhat;
        double dGot;
        double dExpected;
    };
    // The symmetric cases map f to 2f - 1: linear at 0 gives 2·0 - 1 = -1, its derivative at any
    // point is 2·1 = 2, and the sigmoid derivative 0.25 at 0 doubles to 0.5.
    const Case cases[] = {
        {"sigmoid at 45 uses the formula", SigmoidActivationImpl().compute(45.0), e45},
        {"sigmoid above 45", SigmoidActivationImpl().compute(45.0001), 1.0},
        {"sigmoid below -45", SigmoidActivationImpl().compute(-45.0001), 0.0},
        {"sigmoid derivative saturated", SigmoidActivationImpl().derivative(-45.0001), 0.0},
        {"sigmoid derivative at 0", SigmoidActivationImpl().derivative(0.0), 0.25},
        {"sigmoid symmetric derivative at 0", SymmetricActivationImpl<SigmoidActivationImpl>().derivative(0.0), 0.5},
        {"sigmoid approx at 1", SigmoidApproxImpl().compute(1.0), 1.0},
        {"sigmoid approx at -1", SigmoidApproxImpl().compute(-1.0), 0.0},
        {"sigmoid approx at 0", SigmoidApproxImpl().compute(0.0), 0.5},
        {"sigmoid approx derivative at 0", SigmoidApproxImpl().derivative(0.0), 0.25},
        {"tanh above 22.5", TanhActivationImpl().compute(22.6), 1.0},
        {"tanh below -22.5", TanhActivationImpl().compute(-22.6), -1.0},
        {"tanh at 0.5", TanhActivationImpl().compute(0.5), std::tanh(0.5)},
        {"tanh approx at 0", TanhApproxImpl().compute(0.0), 1.92033 * 0.26037 * 1.92033 - 0.96016},
        {"tanh approx saturated", TanhApproxImpl().compute(5.0), 0.96016},
        {"tanh approx derivative saturated", TanhApproxImpl().derivative(-5.0), 1.0 - 0.96016 * 0.96016},
        {"step at 0", StepActivationImpl().compute(0.0), 0.0},
        {"step derivative is the sum", StepActivationImpl().derivative(-3.0), -3.0},
        {"step symmetric at 0", SymmetricActivationImpl<StepActivationImpl>().compute(0.0), -1.0},
        {"linear symmetric at 0", SymmetricActivationImpl<LinearActivationImpl>().compute(0.0), -1.0},
        {"linear symmetric derivative", SymmetricActivationImpl<LinearActivationImpl>().derivative(7.0), 2.0},
        {"softmax per neuron", SoftmaxActivationImpl().compute(3.5), 3.5},
    };
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so each case must match its expected
    // value almost exactly.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.dExpected, c.dGot) << c.szWhat;
    // Just above zero the tanh approximation must be strictly positive.
    EXPECT_GT(TanhApproxImpl().compute(1e-9), 0.0);
}

// Training reads the derivative from the output of the forward pass; it
// must be the factor derivative(x) computes from the local sum, for every
// activation and on both sides of each saturation.
template <class Act>
void expectDerivativeFromOutput(const char* in_szWhat) {
    // The points lie on both sides of the ±45 and ±22.5 cutoffs used above, around 0 and ±1, and
    // at a tiny positive input.
    const double xs[] = {-60.0, -45.5, -22.6, -3.0, -1.0, -0.4, 0.0, 1e-9, 0.3, 0.99, 1.5, 2.5, 22.6, 45.5, 60.0};
    const Act a;
    for (double x : xs) {
        const double dExpected = a.derivative(x);
        // The tolerance is relative: 1e-12 scaled by one plus the size of the expected derivative.
        EXPECT_NEAR(dExpected, a.derivative(x, a.compute(x)), 1e-12 * (1.0 + std::fabs(dExpected)))
            << in_szWhat << " at " << x;
    }
}

TEST(ActivationValues, DerivativeFromOutputMatchesDerivativeFromSum) {
    expectDerivativeFromOutput<IdentityActivationImpl>("identity");
    expectDerivativeFromOutput<LinearActivationImpl>("linear");
    expectDerivativeFromOutput<SymmetricActivationImpl<LinearActivationImpl> >("linear symmetric");
    expectDerivativeFromOutput<SigmoidActivationImpl>("sigmoid");
    expectDerivativeFromOutput<SymmetricActivationImpl<SigmoidActivationImpl> >("sigmoid symmetric");
    expectDerivativeFromOutput<SigmoidApproxImpl>("sigmoid approx");
    expectDerivativeFromOutput<SymmetricActivationImpl<SigmoidApproxImpl> >("sigmoid approx symmetric");
    expectDerivativeFromOutput<TanhActivationImpl>("tanh");
    expectDerivativeFromOutput<TanhApproxImpl>("tanh approx");
    expectDerivativeFromOutput<StepActivationImpl>("step");
    expectDerivativeFromOutput<SymmetricActivationImpl<StepActivationImpl> >("step symmetric");
    expectDerivativeFromOutput<SoftmaxActivationImpl>("softmax");
}

// ---------------------------------------------------------------- neurons

// Yields 0.1, 0.2, 0.3, ...
class CountingGenerator : public Telvaro::Math::NumberGenerator {
public:
    // Each draw returns 0.1 times the draw's number, so the first draw is 0.1, the fourth 0.4, and
    // m_iCalls counts the draws made so far.
    double compute() override { return 0.1 * ++m_iCalls; }
    // Any seed is accepted and changes nothing, so the sequence always starts again from the
    // counter.
    bool init(long) override { return true; }
    int m_iCalls = 0;
};

TEST(Neuron, InitDrawsWeightsThenBiasAndPropagates) {
    CountingGenerator gen;
    TrainableNeuron<LinearActivationImpl> n;
    // For three weights four numbers are drawn: the three weights in order, then the bias.
    n.init(3, gen);
    EXPECT_EQ(4, gen.m_iCalls);
    // The third weight is 0.1·3 in double arithmetic, which is why the exact comparison uses
    // 0.30000000000000004.
    EXPECT_EQ(DoubleVector({0.1, 0.2, 0.30000000000000004}), n.getWeights());
    EXPECT_DOUBLE_EQ(0.4, n.getBias());
    const double in[] = {1.0, 2.0, 3.0, 100.0};
    // The fourth input is beyond the weights and ignored.
    EXPECT_DOUBLE_EQ(0.1 + 0.4 + 0.9 + 0.4, n.propagate(in, in + 4));

    Telvaro::Test::LogCapture capture;
    // An empty input range and a range shorter than the three weights each return 0 and log the
    // failed assertion.
    EXPECT_EQ(0.0, n.propagate(in, in));
    EXPECT_EQ(0.0, n.propagate(in, in + 2));
    EXPECT_TRUE(capture.contains("", "iInputSize > 0"));
    EXPECT_TRUE(capture.contains("", "static_cast<size_t>(iInputSize) >= uiNumWt"));

    TrainableNeuron<LinearActivationImpl> biasOnly;
    CountingGenerator gen2;
    // A neuron with no weights draws only its bias, and its output is that bias whatever the
    // inputs are.
    biasOnly.init(0, gen2);
    EXPECT_EQ(1, gen2.m_iCalls);
    EXPECT_DOUBLE_EQ(0.1, biasOnly.propagate(in, in + 1));
}

TEST(Neuron, TextForm) {
    TrainableNeuron<LinearActivationImpl> n;
    n.getWeights() = DoubleVector{1.0, 2.0};
    n.setBias(0.5);
    std::ostringstream out;
    n.write(out);
    // Weights are written comma-separated in parentheses, then the bias, after a leading space.
    EXPECT_EQ(" w=(1,2), b=0.5", out.str());
}

// ---------------------------------------------------------------- layers

template <class Act>
TrainableNeuron<Act> neuron(DoubleVector in_vWeights, double in_dBias) {
    // Builds a neuron with the given weights and bias directly, without drawing from a generator.
    TrainableNeuron<Act> n;
    n.getWeights() = in_vWeights;
    n.setBias(in_dBias);
    return n;
}

TEST(Layer, LinearExampleOfPropagationGradientAndUpdate) {
    typedef LayerImpl<TrainableNeuron<LinearActivationImpl> > Linear;
    Linear layer({neuron<LinearActivationImpl>({2.0, 3.0}, 1.0)});
    DoubleVector out;
    // The linear output is 2·1 + 3·1 + 1 = 6.
    ASSERT_TRUE(layer.propagate(DoubleVector{1.0, 1.0}, out));
    EXPECT_EQ(DoubleVector{6.0}, out);
    DoubleVector gradient{9.0}, inputError;
    // With output error 0.5 and a linear derivative of 1, the neuron's delta is 0.5; its gradient
    // entries are delta times each input and then delta for the bias, while the input errors are
    // delta times each weight, 1.0 and 1.5.
    ASSERT_TRUE(layer.computeGradientAndInputError(DoubleVector{1.0, 1.0}, DoubleVector{0.5}, gradient, inputError));
    // Appended after what was there.
    EXPECT_EQ(DoubleVector({9.0, 0.5, 0.5, 0.5}), gradient);
    EXPECT_EQ(DoubleVector({1.0, 1.5}), inputError);
    const DoubleVector changes{-0.5, -0.5, -0.5};
    const double* p = changes.data();
    // Each weight and then the bias gets its change added, 2 - 0.5 = 1.5, 3 - 0.5 = 2.5 and 1 -
    // 0.5 = 0.5, and the pointer is moved past what was used.
    ASSERT_TRUE(layer.updateWeights(p));
    // The pointer moves by exactly 3 (two weights and a bias), so a following layer would read its
    // changes from there.
    EXPECT_EQ(changes.data() + 3, p);
    EXPECT_EQ(DoubleVector({1.5, 2.5}), layer.getNeurons()[0].getWeights());
    EXPECT_DOUBLE_EQ(0.5, layer.getNeurons()[0].getBias());
}

TEST(Layer, InputCountsAndMismatches) {
    typedef LayerImpl<TrainableNeuron<SigmoidActivationImpl> > Sigmoid;
    Sigmoid layer({neuron<SigmoidActivationImpl>({1, 1, 1, 1}, 0), neuron<SigmoidActivationImpl>({1, 1, 1, 1}, 0),
                   neuron<SigmoidActivationImpl>({1, 1}, 0)});
    // With neurons of 4, 4 and 2 weights the layer reports 4 inputs.
    EXPECT_EQ(4u, layer.getNumInput());
    EXPECT_EQ(3u, layer.getNumOutput());
    DoubleVector out{42.0};
    // Three inputs are too few for the four-weight neurons: the call fails and leaves the output
    // vector as it was.
    EXPECT_FALSE(layer.propagate(DoubleVector{1, 2, 3}, out));
    EXPECT_EQ(DoubleVector{42.0}, out);
    // Extra inputs are accepted; the two-weight third neuron uses only the first two, so its sum
    // is 1 + 2 = 3.
    ASSERT_TRUE(layer.propagate(DoubleVector{1, 2, 3, 4, 5}, out));
    EXPECT_DOUBLE_EQ(1.0 / (1.0 + std::exp(-3.0)), out[2]);

    Telvaro::Test::LogCapture capture;
    DoubleVector gradient, inputError;
    // The first two neurons add 2 × (4 + 1) = 10 entries before the third neuron, which has two
    // weights, refuses four inputs; what was already appended stays.
    EXPECT_FALSE(layer.computeGradientAndInputError(DoubleVector{1, 2, 3, 4}, DoubleVector{1, 1, 1}, gradient, inputError));
    EXPECT_EQ(10u, gradient.size());
    EXPECT_TRUE(capture.contains("voxmantle.ml.nnet.Layer",
                                 "Number of input (4) is not consistent with number of weights (2)",
                                 Telvaro::ERROR_LOG_LEVEL));
    // Wrong number of output errors: refused before anything is touched.
    gradient.clear();
    EXPECT_FALSE(layer.computeGradientAndInputError(DoubleVector{1, 2, 3, 4}, DoubleVector{1, 1}, gradient, inputError));
    EXPECT_TRUE(gradient.empty());

    // The one-pass sum refuses the same input, at the same neuron; a layer
    // whose neurons all have four weights refuses three inputs at its first.
    capture.clear();
    // The buffer is larger than the layer needs; only the pointer's position is checked.
    DoubleVector sum(15, 0.0);
    double* pSum = sum.data();
    EXPECT_FALSE(layer.addGradientAndInputError(DoubleVector{1, 2, 3, 4}, DoubleVector{1, 1, 1}, pSum, &inputError));
    // On failure the pointer is left where it started.
    EXPECT_EQ(sum.data(), pSum);
    EXPECT_TRUE(capture.contains("voxmantle.ml.nnet.Layer",
                                 "Number of input (4) is not consistent with number of weights (2)",
                                 Telvaro::ERROR_LOG_LEVEL));
    Sigmoid full({neuron<SigmoidActivationImpl>({1, 1, 1, 1}, 0), neuron<SigmoidActivationImpl>({1, 1, 1, 1}, 0)});
    // Propagating first gives the layer the local sums the one-pass call works from.
    ASSERT_TRUE(full.propagate(DoubleVector{1, 2, 3, 4}, out));
    capture.clear();
    EXPECT_FALSE(full.addGradientAndInputError(DoubleVector{1, 2, 3}, DoubleVector{1, 1}, pSum, &inputError));
    EXPECT_EQ(sum.data(), pSum);
    EXPECT_TRUE(capture.contains("voxmantle.ml.nnet.Layer",
                                 "Number of input (3) is not consistent with number of weights (4)",
                                 Telvaro::ERROR_LOG_LEVEL));

    // A layer with no neurons propagates to an empty output but refuses to compute a gradient.
    Sigmoid empty;
    ASSERT_TRUE(empty.propagate(DoubleVector{1.0}, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(empty.computeGradientAndInputError(DoubleVector{1.0}, DoubleVector{}, gradient, inputError));
}

// The clone is written after the original is destroyed, so its text can only come from what the
// clone itself holds.
TEST(Layer, CloneCarriesLocalSumsAndOwnsItsNeurons) {
    typedef LayerImpl<TrainableNeuron<TanhActivationImpl> > Tanh;
    std::unique_ptr<Tanh> pLayer(new Tanh({neuron<TanhActivationImpl>({0.5}, 0.25)}));
    DoubleVector out;
    ASSERT_TRUE(pLayer->propagate(DoubleVector{2.0}, out));
    std::unique_ptr<Telvaro::Cloneable> pClone(pLayer->clone());
    std::ostringstream a, b;
    pLayer->write(a);
    pLayer.reset();
    dynamic_cast<Tanh&>(*pClone).write(b);
    EXPECT_EQ(a.str(), b.str());
    // The written local sum is 0.5·2 + 0.25 = 1.25, the sum from the propagation before cloning.
    EXPECT_NE(std::string::npos, b.str().find("\tNeuron 0: lsum=1.25, N7Telvaro13NeuralNetwork18TanhActivationImplE,  w=(0.5), b=0.25"));
}

// ---------------------------------------------------------------- softmax

TEST(Softmax, OutputsForLocalSums) {
    struct Case {
        const char* szWhat;
        DoubleVector vSums;
        DoubleVector vExpected;
    };
    const double e1 = std::exp(1.0), e2 = std::exp(2.0), e3 = std::exp(3.0);
    const Case cases[] = {
        {"equal", {0, 0}, {0.5, 0.5}},
        {"proportional", {1, 2, 3}, {e1 / (e1 + e2 + e3), e2 / (e1 + e2 + e3), e3 / (e1 + e2 + e3)}},
        {"clamped above 45", {100, 0}, {1.0 / (1.0 + std::exp(-45.0)), std::exp(-45.0) / (1.0 + std::exp(-45.0))}},
        {"nothing below -45", {-50, 0}, {0.0, 1.0}},
        {"single", {-45}, {1.0}},
        // Every sum below -45: the plain softmax instead of 0/0.
        {"all far below", {-100, -101}, {1.0 / (1.0 + std::exp(-1.0)), std::exp(-1.0) / (1.0 + std::exp(-1.0))}},
    };
    for (const Case& c : cases) {
        SoftmaxLayer::NeuronVector vNeurons;
        // Each neuron has a single zero weight and is fed the input 1, so its local sum is exactly
        // its bias d.
        for (double d : c.vSums) vNeurons.push_back(neuron<SoftmaxActivationImpl>({0.0}, d));
        SoftmaxLayer layer(vNeurons);
        DoubleVector out;
        ASSERT_TRUE(layer.propagate(DoubleVector{1.0}, out)) << c.szWhat;
        ASSERT_EQ(c.vExpected.size(), out.size()) << c.szWhat;
        for (std::size_t j = 0; j < out.size(); ++j) {
            // Each output must be within 1e-15 of the expected value and finite, including the
            // all-below case, where a naive computation would give 0/0.
            EXPECT_NEAR(c.vExpected[j], out[j], 1e-15) << c.szWhat << " output " << j;
            EXPECT_TRUE(std::isfinite(out[j])) << c.szWhat;
        }
        // The text form shows the sums, not the outputs.
        std::ostringstream text;
        layer.write(text);
        std::ostringstream first;
        // The first sum is formatted the way the layer's text form streams it, so the search
        // matches the number as written.
        first << "lsum=" << c.vSums[0] << ",";
        EXPECT_NE(std::string::npos, text.str().find(first.str())) << c.szWhat;
    }
}

// ---------------------------------------------------------------- networks

std::unique_ptr<TrainableNeuralNet> makeNet(unsigned int in_uiInputs, std::vector<unsigned int> in_vSizes,
                                            std::vector<AF::ActivationFuncType> in_vTypes, long in_lSeed = 11) {
    // Every network built here uses the weight range -1 to 1 and, by default, seed 11, so repeated
    // builds are the same.
    return std::unique_ptr<TrainableNeuralNet>(
        NetworkFactory::getNeuralNetwork(in_uiInputs, in_vSizes, in_vTypes, -1.0, 1.0, in_lSeed));
}

// Half the squared error of the network's output against a target.
double halfSquaredError(const TrainableNeuralNet& in_net, const DoubleVector& in_x, const DoubleVector& in_target) {
    DoubleVector y;
    // The check is an EXPECT so that a failed propagation is still recorded inside the helper,
    // which returns a value.
    EXPECT_TRUE(in_net.propagate(in_x, y));
    double d = 0;
    for (std::size_t j = 0; j < y.size(); ++j) d += 0.5 * (y[j] - in_target[j]) * (y[j] - in_target[j]);
    // The derivative of this sum with respect to each output is y - target, the error the gradient
    // tests feed in.
    return d;
}

TEST(Network, GradientMatchesFiniteDifferences) {
    struct Case {
        const char* szName;
        std::vector<unsigned int> vSizes;
        std::vector<AF::ActivationFuncType> vTypes;
    };
    const Case cases[] = {
        {"sigmoid", {4, 2}, {AF::SIGMOID, AF::SIGMOID}},
        {"tanh-linear", {3, 2}, {AF::TANH, AF::LINEAR}},
        {"symmetric", {3, 3, 2}, {AF::SIGMOID_SYMMETRIC, AF::LINEAR_SYMMETRIC, AF::TANH}},
    };
    const DoubleVector x{0.3, -0.7, 0.9};
    const DoubleVector target{0.2, -0.4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        std::unique_ptr<TrainableNeuralNet> pNet = makeNet(3, c.vSizes, c.vTypes);
        DoubleVector y, gradient;
        ASSERT_TRUE(pNet->propagateForTraining(x.data(), x.data() + x.size(), y));
        DoubleVector error(y.size());
        // The error y - target is the derivative of halfSquaredError, so each gradient entry must
        // equal the error's derivative with respect to that parameter.
        for (std::size_t j = 0; j < y.size(); ++j) error[j] = y[j] - target[j];
        ASSERT_TRUE(pNet->computeGradient(error, gradient));
        // Moving each parameter alone by ±h through updateWeights.
        const double h = 1e-6;
        // updateWeights adds the step, so the sequence +h, -2h, +h visits the parameter plus h,
        // then minus h, then puts it back exactly where it was.
        for (std::size_t k = 0; k < gradient.size(); ++k) {
            DoubleVector step(gradient.size(), 0.0);
            step[k] = h;
            ASSERT_TRUE(pNet->updateWeights(step));
            const double dPlus = halfSquaredError(*pNet, x, target);
            step[k] = -2 * h;
            ASSERT_TRUE(pNet->updateWeights(step));
            const double dMinus = halfSquaredError(*pNet, x, target);
            step[k] = h;
            ASSERT_TRUE(pNet->updateWeights(step));
            // The central difference (E(+h) - E(-h)) / 2h must agree with the computed entry to
            // 1e-7.
            EXPECT_NEAR((dPlus - dMinus) / (2 * h), gradient[k], 1e-7) << "parameter " << k;
        }
    }
}

TEST(Network, GradientBlocksRunFromTheLastLayer) {
    std::unique_ptr<TrainableNeuralNet> pNet = makeNet(2, {3, 1}, {AF::LINEAR, AF::LINEAR});
    const DoubleVector x{1.0, 2.0};
    DoubleVector y, gradient;
    ASSERT_TRUE(pNet->propagateForTraining(x.data(), x.data() + 2, y));
    // With linear outputs and output error 1 the output neuron's delta is 1, so its gradient
    // entries are the hidden outputs themselves.
    ASSERT_TRUE(pNet->computeGradient(DoubleVector{1.0}, gradient));
    // Last layer: one neuron, 3 weights + bias, whose entries are the hidden
    // outputs and 1; then the first layer's 3 x (2 + 1).
    ASSERT_EQ(4u + 9u, gradient.size());
    DoubleVector hidden;
    const auto& net = dynamic_cast<const TrainableFeedForwardNeuralNet&>(*pNet);
    // Running layer 0 alone on the same input reproduces the hidden outputs the gradient must
    // contain.
    ASSERT_TRUE(net.getLayer(0).propagate(x, hidden));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(hidden[i], gradient[i]);
    EXPECT_DOUBLE_EQ(1.0, gradient[3]);
}

TEST(Network, DirectionOfTheWrongLengthChangesNothing) {
    std::unique_ptr<TrainableNeuralNet> pNet = makeNet(3, {2, 2}, {AF::TANH, AF::SOFTMAX});
    std::ostringstream before;
    writeNeuralNetToXML(before, *pNet);
    const auto& net = dynamic_cast<const TrainableFeedForwardNeuralNet&>(*pNet);
    const unsigned long n = net.getNumParameter();
    // Two neurons × (3 + 1) for the first layer plus two × (2 + 1) for the softmax layer make 14
    // parameters.
    ASSERT_EQ(2u * 4u + 2u * 3u, n);
    Telvaro::Test::LogCapture capture;
    // Too long, too short and empty direction vectors are all refused.
    EXPECT_FALSE(pNet->updateWeights(DoubleVector(n + 1, 1.0)));
    EXPECT_FALSE(pNet->updateWeights(DoubleVector(n - 1, 1.0)));
    EXPECT_FALSE(pNet->updateWeights(DoubleVector()));
    EXPECT_TRUE(capture.contains("", "dirIter == inout_directionIter.end()"));
    EXPECT_TRUE(capture.contains("", "dirIter < inout_directionIter.end()"));
    std::ostringstream after;
    writeNeuralNetToXML(after, *pNet);
    // The XML before and after must be identical, so a refused update leaves every layer
    // untouched, even when the vector is short.
    EXPECT_EQ(before.str(), after.str());
}

TEST(Network, LayersMustFitAndInputsMustBeThere) {
    TrainableFeedForwardNeuralNet net;
    DoubleVector y, gradient;
    // An empty network refuses to propagate, but accepts an empty gradient request and an empty
    // update.
    EXPECT_FALSE(net.propagate(DoubleVector{1.0}, y));
    EXPECT_TRUE(net.computeGradient(DoubleVector{}, gradient));
    EXPECT_TRUE(gradient.empty());
    EXPECT_TRUE(net.updateWeights(DoubleVector{}));
    EXPECT_FALSE(net.addLayer(nullptr));

    CountingGenerator gen;
    // The first argument is the input count and the second the neuron count: 5 inputs into 3
    // neurons.
    EXPECT_TRUE(net.addLayer(createLayer<SigmoidActivationImpl>(5, 3, gen)));
    // A layer taking 4 inputs does not fit after a layer with 3 outputs, so it is refused and the
    // layer count stays 1.
    EXPECT_FALSE(net.addLayer(createLayer<SigmoidActivationImpl>(4, 2, gen)));
    EXPECT_EQ(1u, net.getNumLayer());
    EXPECT_TRUE(net.addLayer(createLayer<SoftmaxActivationImpl>(3, 2, gen)));
    EXPECT_EQ(5u, net.getNumInput());
    EXPECT_EQ(2u, net.getNumOutput());

    const DoubleVector x{1, 2, 3, 4, 5};
    // An empty input range and four inputs are refused; six inputs are accepted, with the extra
    // input ignored.
    EXPECT_FALSE(net.propagate(x.data(), x.data(), y));
    EXPECT_FALSE(net.propagate(DoubleVector{1, 2, 3, 4}, y));
    EXPECT_TRUE(net.propagate(DoubleVector{1, 2, 3, 4, 5, 6}, y));

    std::ostringstream text;
    net.write(text);
    // The text must begin with layer 0's header followed by its first neuron line.
    EXPECT_EQ(0u, text.str().find("Layer 0: \n\tNeuron 0: "));
    EXPECT_NE(std::string::npos, text.str().find("Layer 1: \n"));
}

// The one-pass training operations (descend, addGradient) against the
// separate steps, to the bit, on a network as the factory makes it, on its
// clone and on its copy read back from the archive: each form keeps what it
// knows of its layers.  A pattern whose input count is not the first
// layer's is refused by descend with every weight as it was.
// The stored form of a network: weights and biases only (no local sums).
std::string weightsOf(const TrainableNeuralNet& in_net) {
    // The comparisons made with this string are textual, so they see the weights exactly as the
    // XML writes them.
    std::ostringstream doc;
    EXPECT_TRUE(in_net.writeXML(doc));
    return doc.str();
}

// One pattern through io_net with the one-pass operations and through a
// clone of it with the separate ones (gradient, its sum, scaled update):
// the sums, the weights after the step and the last change must agree.
// Gives the output and the output error.
void expectOnePassStepsMatchTheSeparateSteps(TrainableNeuralNet& io_net, const DoubleVector& in_x,
                                             const DoubleVector& in_target, double in_dRate, DoubleVector& out_y,
                                             DoubleVector& out_error) {
    // The clone takes the separate steps while io_net takes the one-pass steps, both starting from
    // the same weights.
    std::unique_ptr<TrainableNeuralNet> pSteps(dynamic_cast<TrainableNeuralNet*>(io_net.clone()));
    ASSERT_TRUE(pSteps);
    DoubleVector y, gradient, sum, last;
    ASSERT_TRUE(pSteps->propagateForTraining(in_x.data(), in_x.data() + in_x.size(), y));
    // The error here is target - y; descend is expected to apply rate times the gradient computed
    // from it.
    out_error = in_target;
    out_error -= y;
    ASSERT_TRUE(pSteps->computeGradient(out_error, gradient));
    // The sum starts at 0.5 in every entry to show that addGradient adds to what is there rather
    // than overwriting it.
    sum.assign(gradient.size(), 0.5);
    DoubleVector expectedSum = sum;
    expectedSum += gradient;
    ASSERT_TRUE(pSteps->addGradient(out_error, sum));
    // The match is exact, entry by entry.
    EXPECT_EQ(expectedSum, sum);
    DoubleVector change = gradient;
    for (double& d : change) d *= in_dRate;
    ASSERT_TRUE(pSteps->updateWeights(change));

    ASSERT_TRUE(io_net.propagateForTraining(in_x.data(), in_x.data() + in_x.size(), out_y));
    EXPECT_EQ(y, out_y);
    ASSERT_TRUE(io_net.descend(out_error, in_dRate));
    // After one descend the one-pass net must hold exactly the weights the clone reached with
    // updateWeights(rate × gradient).
    EXPECT_EQ(weightsOf(*pSteps), weightsOf(io_net));
    ASSERT_TRUE(io_net.getLastDescent(last));
    // getLastDescent must return the very change vector that descend applied.
    EXPECT_EQ(change, last);
}

TEST(Network, OnePassStepsMatchTheSeparateStepsOnEveryForm) {
    struct Form {
        const char* szName;
        std::function<std::unique_ptr<TrainableNeuralNet>(const TrainableNeuralNet&)> make;
    };
    const Form forms[] = {
        {"factory", [](const TrainableNeuralNet&) { return makeNet(3, {4, 2}, {AF::SIGMOID, AF::TANH}); }},
        {"clone",
         [](const TrainableNeuralNet& in_net) {
             // The clone form copies whatever the origin holds, including its layer types and
             // local sums.
             return std::unique_ptr<TrainableNeuralNet>(dynamic_cast<TrainableNeuralNet*>(in_net.clone()));
         }},
        {"read back",
         [](const TrainableNeuralNet& in_net) {
             std::stringstream doc;
             EXPECT_TRUE(in_net.writeXML(doc));
             // The read-back form starts from an empty network and gets all of its layers from the
             // XML.
             std::unique_ptr<TrainableFeedForwardNeuralNet> p(new TrainableFeedForwardNeuralNet);
             EXPECT_TRUE(p->readXML(doc));
             return std::unique_ptr<TrainableNeuralNet>(std::move(p));
         }},
    };
    // The origin is built once; the factory form ignores it and builds its own net from the same
    // seed.
    const std::unique_ptr<TrainableNeuralNet> pOrigin = makeNet(3, {4, 2}, {AF::SIGMOID, AF::TANH});
    const DoubleVector x{0.3, -0.8, 0.5}, target{0.9, -0.2};
    const double dRate = 0.7;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.szName);
        std::unique_ptr<TrainableNeuralNet> pNet = form.make(*pOrigin);
        ASSERT_TRUE(pNet);
        DoubleVector y2, last, error;
        expectOnePassStepsMatchTheSeparateSteps(*pNet, x, target, dRate, y2, error);

        const std::string strBefore = weightsOf(*pNet);
        const DoubleVector xLong{0.3, -0.8, 0.5, 0.1};
        // Four inputs into a three-input net still propagate, since extra inputs are ignored, but
        // descend must then refuse the pattern.
        ASSERT_TRUE(pNet->propagateForTraining(xLong.data(), xLong.data() + xLong.size(), y2));
        EXPECT_FALSE(pNet->descend(error, dRate));
        // After a refused descend there is no last descent to report.
        EXPECT_FALSE(pNet->getLastDescent(last));
        EXPECT_EQ(strBefore, weightsOf(*pNet));
        // The wrong count of output errors.
        ASSERT_TRUE(pNet->propagateForTraining(x.data(), x.data() + x.size(), y2));
        // One output error for two outputs is refused, and the weights stay as they were.
        EXPECT_FALSE(pNet->descend(DoubleVector{0.1}, dRate));
        EXPECT_EQ(strBefore, weightsOf(*pNet));
    }
}

// The layers run their loops with small input counts fixed, and every
// neuron's count known once for a layer whose neurons all have a weight
// per input: outputs, gradient sums and steps for each count are those of
// the neurons' own arithmetic and of the separate steps.
TEST(Network, PropagationAndOnePassStepsForEveryInputCount) {
    typedef LayerImpl<TrainableNeuron<SigmoidActivationImpl> > Sigmoid;
    const SigmoidActivationImpl sigmoid;
    for (unsigned uiInputs : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u}) {
        for (unsigned uiHidden : {1u, 2u, 3u, 4u, 5u, 8u}) {
            SCOPED_TRACE(std::to_string(uiInputs) + "-" + std::to_string(uiHidden) + "-2");
            std::unique_ptr<TrainableNeuralNet> pNet =
                makeNet(uiInputs, {uiHidden, 2}, {AF::SIGMOID, AF::SIGMOID}, 5 + uiInputs * 16 + uiHidden);
            DoubleVector x;
            // x_k = 0.37k - 0.9, so for example x_0 = -0.9 and x_3 = 0.21.
            for (unsigned k = 0; k < uiInputs; ++k) x.push_back(0.37 * k - 0.9);

            // Each neuron as it computes on its own.
            const auto& net = dynamic_cast<const TrainableFeedForwardNeuralNet&>(*pNet);
            DoubleVector in = x, expected;
            // Each neuron's own propagate feeds the sigmoid, and that layer's outputs become the
            // next layer's inputs.
            for (unsigned l = 0; l < 2; ++l) {
                expected.clear();
                for (const auto& n : dynamic_cast<const Sigmoid&>(net.getLayer(l)).getNeurons())
                    expected.push_back(sigmoid.compute(n.propagate(in.data(), in.data() + in.size())));
                in = expected;
            }
            DoubleVector y, y2, error;
            ASSERT_TRUE(pNet->propagateForTraining(x.data(), x.data() + x.size(), y));
            // The network's output must equal the neuron-by-neuron result exactly, whatever loop
            // form the layer uses for this input count.
            EXPECT_EQ(expected, y);
            expectOnePassStepsMatchTheSeparateSteps(*pNet, x, DoubleVector{0.9, 0.1}, 0.3, y2, error);
        }
    }
}

TEST(Network, TrainingACloneLeavesTheOriginal) {
    std::unique_ptr<TrainableNeuralNet> pNet = makeNet(2, {2}, {AF::SIGMOID});
    std::unique_ptr<TrainableNeuralNet> pClone(dynamic_cast<TrainableNeuralNet*>(pNet->clone()));
    ASSERT_TRUE(pClone);
    const DoubleVector x{0.5, 0.5};
    DoubleVector a, b;
    ASSERT_TRUE(pNet->propagate(x, a));
    // Six is 2 neurons × (2 + 1); every parameter of the clone moves by 0.25.
    ASSERT_TRUE(pClone->updateWeights(DoubleVector(6, 0.25)));
    ASSERT_TRUE(pNet->propagate(x, b));
    // The original's output is unchanged and the clone's differs, so the clone does not share the
    // original's weights.
    EXPECT_EQ(a, b);
    ASSERT_TRUE(pClone->propagate(x, b));
    EXPECT_NE(a, b);
}

} // namespace
