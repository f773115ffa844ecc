// Network training beside FANN (libfann-dev, a benchmark-only reference) on
// the same data, topology and initial weights: incremental back-propagation
// against FANN's incremental training, Rprop against FANN's iRPROP-.
// Networks with sigmoid layers (FANN's FANN_SIGMOID with steepness 0.5 is
// the same function), mean squared error.
//
// Each timed run trains cEPOCHS_PER_RUN epochs from the start weights with a
// new trainer (set up outside the timing), so that ours and FANN measure the
// same epochs whatever number of runs each makes.
//
// The unnamed rows: 1000 patterns of a noisy two-class problem in 16
// inputs (2 informative, 14 noise), network 16-16-1.  Per benchmark:
// epochs_per_s (100-epoch runs), and epochs_to_target, the epochs until the
// epoch's mean squared error falls below cTARGET_MSE (training from the
// same starting weights; capped at cMAX_EPOCHS).  Goals: epochs per second
// at least FANN's; epochs to the target at most 1.2 x FANN's.  oursRprop
// also reports the epochs of the two Rprop update rules run on our network
// outside the trainer (rule_check_epochs: the trainer's rule with weight
// backtracking; irprop_minus_rule_epochs: the same without it, as FANN's
// iRPROP-).
//
// The rows named .../<inputs>-<hidden>-1/x<patterns>: small networks (2-4-1,
// 2-8-1) on 4, 20 and 100 patterns of a noisy XOR (the four corners of a
// square, in turn), where the cost of an epoch outside the arithmetic
// (the trainer's per-epoch checks and statistics, the calls through the
// data generator and the layers) shows.  epochs_per_s only (100-epoch
// runs); goal: at least FANN's.
// Run on an optimised build: build/bench/bin/nnet_train_bench.
#include "BenchUtil.h"

#include <telvaro/NNetBackpropagationTrainer.h>
#include <telvaro/NNetNetworkFactory.h>
#include <telvaro/NNetRpropTrainer.h>

#include <doublefann.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace Telvaro::NeuralNetwork;
using Telvaro::Math::DoubleVector;
typedef ActivationFunction AF;

const double cTARGET_MSE = 0.03;
const unsigned cMAX_EPOCHS = 2000;
const double cLEARNING_RATE = 0.2;
const std::uint64_t cEPOCHS_PER_RUN = 100;

// A network of inputs-hidden-1 and its training set.
struct Shape {
    unsigned uiInputs, uiHidden, uiPatterns;
};
const Shape cLARGE{16, 16, 1000};

struct Pattern {
    DoubleVector x, t;
};

std::vector<Pattern> makeData(const Shape& in_shape) {
    std::vector<Pattern> r;
    if (in_shape.uiInputs == cLARGE.uiInputs) {
        std::mt19937 rng(21);
        std::normal_distribution<double> noise(0.0, 0.5);
        for (unsigned i = 0; i < in_shape.uiPatterns; ++i) {
            const double c = i % 2 ? 1.0 : 0.0;
            const double m = i % 2 ? 0.5 : -0.5;
            DoubleVector x;
            for (unsigned k = 0; k < in_shape.uiInputs; ++k) x.push_back((k < 2 ? m : 0.0) + noise(rng));
            r.push_back({x, DoubleVector{c}});
        }
        return r;
    }
    // Noisy XOR: corner i % 4 of the square [-0.5, 0.5]^2.
    std::mt19937 rng(23);
    std::normal_distribution<double> noise(0.0, 0.15);
    for (unsigned i = 0; i < in_shape.uiPatterns; ++i) {
        const unsigned a = i % 2, b = (i / 2) % 2;
        DoubleVector x{a - 0.5 + noise(rng), b - 0.5 + noise(rng)};
        r.push_back({x, DoubleVector{(a ^ b) ? 1.0 : 0.0}});
    }
    return r;
}

const std::vector<Pattern>& data(const Shape& in_shape) {
    static std::map<std::tuple<unsigned, unsigned, unsigned>, std::vector<Pattern> > s_sets;
    const auto key = std::make_tuple(in_shape.uiInputs, in_shape.uiHidden, in_shape.uiPatterns);
    auto it = s_sets.find(key);
    if (it == s_sets.end()) it = s_sets.emplace(key, makeData(in_shape)).first;
    return it->second;
}

class Patterns : public Telvaro::MachineLearning::DataGenerator {
public:
    explicit Patterns(const std::vector<Pattern>& in_data) : m_data(in_data) {}
    bool gotoStart() override {
        m_i = -1;
        return true;
    }
    bool generateNext() override { return ++m_i < static_cast<long>(m_data.size()); }
    bool atEnd() const override { return m_i >= static_cast<long>(m_data.size()); }
    bool getInput(DoubleVector& out) override {
        out = m_data[static_cast<std::size_t>(m_i)].x;
        return true;
    }
    bool getTarget(DoubleVector& out) override {
        out = m_data[static_cast<std::size_t>(m_i)].t;
        return true;
    }
    std::ostream& dumpStatus(std::ostream& os) override { return os << m_i; }
    const std::vector<Pattern>& m_data;
    long m_i = -1;
};

TrainableNeuralNet* makeNet(const Shape& in_shape) {
    BenchUtil::quietLoggers();
    // The trainers' end-of-run lines (WARN on reaching the epoch count).
    Telvaro::Logger("voxmantle.ml.nnet").setLogLevel(Telvaro::ERROR_LOG_LEVEL);
    return NetworkFactory::getNeuralNetwork(in_shape.uiInputs, {in_shape.uiHidden, 1}, {AF::SIGMOID, AF::SIGMOID}, -0.3,
                                            0.3, 17);
}

// FANN's standard network with our weights (bias neuron last in a layer).
struct Fann {
    struct fann* p = nullptr;
    struct fann_train_data* pData = nullptr;
    explicit Fann(const Shape& in_shape) {
        const unsigned uiIn = in_shape.uiInputs, uiHidden = in_shape.uiHidden;
        p = fann_create_standard(3, uiIn, uiHidden, 1);
        fann_set_activation_function_hidden(p, FANN_SIGMOID);
        fann_set_activation_function_output(p, FANN_SIGMOID);
        fann_set_activation_steepness_hidden(p, 0.5);
        fann_set_activation_steepness_output(p, 0.5);
        fann_set_train_error_function(p, FANN_ERRORFUNC_LINEAR);
        std::unique_ptr<TrainableNeuralNet> pNet(makeNet(in_shape));
        const auto& net = dynamic_cast<const TrainableFeedForwardNeuralNet&>(*pNet);
        const auto& l0 = dynamic_cast<const LayerImpl<TrainableNeuron<SigmoidActivationImpl> >&>(net.getLayer(0));
        const auto& l1 = dynamic_cast<const LayerImpl<TrainableNeuron<SigmoidActivationImpl> >&>(net.getLayer(1));
        const unsigned firsts[3] = {0, uiIn + 1, uiIn + 1 + uiHidden + 1};
        const unsigned sizes[3] = {uiIn, uiHidden, 1};
        std::vector<struct fann_connection> c(fann_get_total_connections(p));
        fann_get_connection_array(p, c.data());
        for (struct fann_connection& k : c) {
            const unsigned l = k.to_neuron >= firsts[2] ? 2 : 1;
            const unsigned j = k.to_neuron - firsts[l];
            const unsigned i = k.from_neuron - firsts[l - 1];
            const bool bBias = i == sizes[l - 1];
            const auto& n = l == 1 ? l0.getNeurons()[j] : l1.getNeurons()[j];
            k.weight = bBias ? n.getBias() : n.getWeights()[i];
        }
        fann_set_weight_array(p, c.data(), static_cast<unsigned>(c.size()));
        const std::vector<Pattern>& v = data(in_shape);
        pData = fann_create_train(in_shape.uiPatterns, uiIn, 1);
        for (unsigned i = 0; i < in_shape.uiPatterns; ++i) {
            for (unsigned k = 0; k < uiIn; ++k) pData->input[i][k] = v[i].x[k];
            pData->output[i][0] = v[i].t[0];
        }
    }
    ~Fann() {
        fann_destroy_train(pData);
        fann_destroy(p);
    }
};

void setUpFann(Fann& f, bool in_bRprop) {
    if (in_bRprop) {
        fann_set_training_algorithm(f.p, FANN_TRAIN_RPROP);
        fann_set_rprop_delta_min(f.p, 1e-6);
    } else {
        fann_set_training_algorithm(f.p, FANN_TRAIN_INCREMENTAL);
        fann_set_learning_rate(f.p, static_cast<float>(cLEARNING_RATE));
        fann_set_learning_momentum(f.p, 0.0f);
    }
}

std::unique_ptr<TrainerImpl> ourTrainer(const Shape& in_shape, bool in_bRprop, std::uint64_t in_uiEpochs,
                                        double in_dTarget) {
    std::unique_ptr<TrainerImpl> p;
    if (in_bRprop) {
        RpropTrainer::Config c;
        c.m_uiMaxEpoch = in_uiEpochs;
        c.m_dErrStopThreshold = in_dTarget;
        c.m_eErrorFunctionType = Telvaro::MachineLearning::ErrorFunction::MEAN_SQUARE;
        RpropTrainer* pR = new RpropTrainer;
        pR->configure(c);
        p.reset(pR);
    } else {
        BackPropagationTrainer::Config c;
        c.m_uiMaxEpoch = in_uiEpochs;
        c.m_dErrStopThreshold = in_dTarget;
        c.m_eErrorFunctionType = Telvaro::MachineLearning::ErrorFunction::MEAN_SQUARE;
        c.m_eLearningType = BackPropagationTrainer::ONLINE;
        c.m_dLearningRate = cLEARNING_RATE;
        BackPropagationTrainer* pB = new BackPropagationTrainer;
        pB->configure(c);
        p.reset(pB);
    }
    p->setDataGenerator(Telvaro::CountedObjPtr<Telvaro::MachineLearning::DataGenerator>(new Patterns(data(in_shape))));
    return p;
}

// Epochs to cTARGET_MSE of a batch Rprop loop written here on our network's
// gradient, to tell the update rule apart from the rest of the trainer:
// with bBacktrack it is the trainer's rule (a sign change shrinks the step
// and takes the last move back) and should count the trainer's epochs; without
// it, a sign change only shrinks the step and zeroes the gradient (iRPROP-, the
// rule of FANN's FANN_TRAIN_RPROP).  Same constants: 0.1, 0.5, 1.2, 1e-6, 50.
unsigned rpropRuleEpochs(bool in_bBacktrack) {
    std::unique_ptr<TrainableNeuralNet> pNet(makeNet(cLARGE));
    const std::size_t n = dynamic_cast<const TrainableFeedForwardNeuralNet&>(*pNet).getNumParameter();
    DoubleVector vOut, vErr, vGrad, vAccum(n, 0.0), vPrev(n, 0.0), vStep(n, 0.1), vChange(n, 0.0);
    for (unsigned uiEpoch = 0; uiEpoch < cMAX_EPOCHS; ++uiEpoch) {
        if (uiEpoch != 0) {
            for (std::size_t i = 0; i < n; ++i) {
                const double g = vAccum[i], p = g * vPrev[i];
                if (p > 0.0) {
                    vStep[i] = std::min(vStep[i] * 1.2, 50.0);
                    vChange[i] = g > 0.0 ? vStep[i] : -vStep[i];
                } else if (p < 0.0) {
                    vStep[i] = std::max(vStep[i] * 0.5, 1e-6);
                    vAccum[i] = 0.0;
                    vChange[i] = in_bBacktrack ? -vChange[i] : 0.0;
                } else {
                    vChange[i] = g > 0.0 ? vStep[i] : (g < 0.0 ? -vStep[i] : 0.0);
                }
            }
            pNet->updateWeights(vChange);
        }
        vPrev.swap(vAccum);
        std::fill(vAccum.begin(), vAccum.end(), 0.0);
        double dSum = 0.0;
        for (const Pattern& p : data(cLARGE)) {
            pNet->propagateForTraining(p.x.data(), p.x.data() + p.x.size(), vOut);
            vErr = p.t;
            vErr -= vOut;
            dSum += vErr[0] * vErr[0];
            pNet->computeGradient(vErr, vGrad);
            vAccum += vGrad;
        }
        if (dSum / cLARGE.uiPatterns < cTARGET_MSE) return uiEpoch + 1;
    }
    return cMAX_EPOCHS;
}

void ours(benchmark::State& state, const Shape& in_shape, bool in_bRprop) {
    const bool bLarge = in_shape.uiInputs == cLARGE.uiInputs;
    if (in_bRprop && bLarge) {
        state.counters["rule_check_epochs"] = rpropRuleEpochs(true);
        state.counters["irprop_minus_rule_epochs"] = rpropRuleEpochs(false);
    }
    if (bLarge) {
        std::unique_ptr<TrainerImpl> pTrainer = ourTrainer(in_shape, in_bRprop, cMAX_EPOCHS, cTARGET_MSE);
        pTrainer->setNeuralNet(Telvaro::Handle<TrainableNeuralNet>(makeNet(in_shape)));
        pTrainer->train();
        state.counters["epochs_to_target"] = static_cast<double>(pTrainer->getNumEpochs());
        state.counters["final_mse"] = pTrainer->getTrainingSetMeanError();
    }
    // Every run of cEPOCHS_PER_RUN epochs starts from the start weights
    // with a new trainer, as FANN's below does: both measure the same
    // epochs, however many runs each one makes.
    std::uint64_t uiEpochs = 0;
    std::unique_ptr<TrainerImpl> pTrainer;
    for (auto _ : state) {
        state.PauseTiming();
        pTrainer = ourTrainer(in_shape, in_bRprop, cEPOCHS_PER_RUN, 0.0);
        pTrainer->setNeuralNet(Telvaro::Handle<TrainableNeuralNet>(makeNet(in_shape)));
        state.ResumeTiming();
        pTrainer->train();
        uiEpochs += pTrainer->getNumEpochs();
    }
    state.counters["epochs_per_s"] = benchmark::Counter(static_cast<double>(uiEpochs), benchmark::Counter::kIsRate);
}

void fann(benchmark::State& state, const Shape& in_shape, bool in_bRprop) {
    if (in_shape.uiInputs == cLARGE.uiInputs) {
        Fann f(in_shape);
        setUpFann(f, in_bRprop);
        unsigned uiEpochs = 0;
        float fMse = 1.0f;
        while (uiEpochs < cMAX_EPOCHS) {
            fMse = fann_train_epoch(f.p, f.pData);
            ++uiEpochs;
            if (fMse < cTARGET_MSE) break;
        }
        state.counters["epochs_to_target"] = uiEpochs;
        state.counters["final_mse"] = fMse;
    }
    std::uint64_t uiEpochs = 0;
    std::unique_ptr<Fann> pF;
    for (auto _ : state) {
        state.PauseTiming();
        pF.reset(new Fann(in_shape));
        setUpFann(*pF, in_bRprop);
        state.ResumeTiming();
        for (std::uint64_t i = 0; i < cEPOCHS_PER_RUN; ++i) benchmark::DoNotOptimize(fann_train_epoch(pF->p, pF->pData));
        uiEpochs += cEPOCHS_PER_RUN;
    }
    state.counters["epochs_per_s"] = benchmark::Counter(static_cast<double>(uiEpochs), benchmark::Counter::kIsRate);
}

void oursBackprop(benchmark::State& state) { ours(state, cLARGE, false); }
void fannIncremental(benchmark::State& state) { fann(state, cLARGE, false); }
void oursRprop(benchmark::State& state) { ours(state, cLARGE, true); }
void fannIrpropMinus(benchmark::State& state) { fann(state, cLARGE, true); }

} // namespace

BENCHMARK(oursBackprop)->Unit(benchmark::kMillisecond);
BENCHMARK(fannIncremental)->Unit(benchmark::kMillisecond);
BENCHMARK(oursRprop)->Unit(benchmark::kMillisecond);
BENCHMARK(fannIrpropMinus)->Unit(benchmark::kMillisecond);

// The small networks, each shape's four rows together: oursBackprop/2-4-1/x4 ...
namespace {
const bool s_bSmallRows = [] {
    const Shape cSMALL[] = {{2, 4, 4}, {2, 4, 20}, {2, 4, 100}, {2, 8, 4}, {2, 8, 20}, {2, 8, 100}};
    for (const Shape& shape : cSMALL) {
        const std::string strShape = "/" + std::to_string(shape.uiInputs) + "-" + std::to_string(shape.uiHidden) +
                                     "-1/x" + std::to_string(shape.uiPatterns);
        benchmark::RegisterBenchmark(("oursBackprop" + strShape).c_str(), ours, shape, false)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("fannIncremental" + strShape).c_str(), fann, shape, false)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("oursRprop" + strShape).c_str(), ours, shape, true)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("fannIrpropMinus" + strShape).c_str(), fann, shape, true)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();
} // namespace

BENCHMARK_MAIN();
