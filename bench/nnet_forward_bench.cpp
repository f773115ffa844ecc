// Neural-network forward passes, ours beside FANN's fann_run on the same
// topology and weights (40-20-2 and 128-64-16, sigmoid hidden layer,
// softmax output: FANN has no softmax, so its linear outputs are
// normalised the same way after fann_run), with the heap allocations per
// pass counted; and an audio classifier set whose script calls "neuralnet"
// once per 32 ms window, reported as channels one core can serve.
//
// Goals: our pass at most 1x FANN's time; no allocation per pass after the
// first.  Run on an optimised build: build/bench/bin/nnet_forward_bench.
#include "BenchUtil.h"

#include <telvaro/AudioClassifierSet.h>
#include <telvaro/DiskFileSystem.h>
#include <telvaro/NNetNetworkFactory.h>
#include <telvaro/NNetNeuralNet.h>
#include <telvaro/ParameterTrie.h>

#include <doublefann.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "AllocationCounter.h"

namespace {

using namespace Telvaro::NeuralNetwork;
using Telvaro::Math::DoubleVector;
typedef ActivationFunction AF;

// Quiets the loggers, then builds an in-hidden-out network with a sigmoid hidden layer and a
// softmax output layer; the unique_ptr takes ownership of the factory's pointer.
std::unique_ptr<TrainableNeuralNet> makeNet(unsigned int in_uiIn, unsigned int in_uiHidden, unsigned int in_uiOut) {
    BenchUtil::quietLoggers();
    return std::unique_ptr<TrainableNeuralNet>(
        NetworkFactory::getNeuralNetwork(in_uiIn, {in_uiHidden, in_uiOut}, {AF::SIGMOID, AF::SOFTMAX}, -0.5, 0.5, 17));
}

// Seed 5 is fixed, so every call returns the same in_uiSize values in [-1, 1), and ours and
// fannReference feed identical input.
DoubleVector input(unsigned int in_uiSize) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    DoubleVector x;
    for (unsigned int i = 0; i < in_uiSize; ++i) x.push_back(dist(rng));
    return x;
}

// range(0), range(1) and range(2) are the inputs, hidden and output sizes given by Args at
// registration.
void ours(benchmark::State& state) {
    const unsigned int in = static_cast<unsigned int>(state.range(0));
    const unsigned int hidden = static_cast<unsigned int>(state.range(1));
    const unsigned int out = static_cast<unsigned int>(state.range(2));
    std::unique_ptr<TrainableNeuralNet> pNet = makeNet(in, hidden, out);
    const DoubleVector x = input(in);
    DoubleVector y;
    // The vector overload runs once, untimed, so that y gets its size before the loop, and the
    // allocation count starts only after it; the timed passes then reuse y's storage through the
    // iterator-range overload.
    pNet->propagate(x, y);  // the first pass sizes the vectors
    const long lBefore = BenchUtil::allocationsSoFar();
    for (auto _ : state) {
        pNet->propagate(x.data(), x.data() + x.size(), y);
        benchmark::DoNotOptimize(y.data());
    }
    // The allocations counted over the loop, divided by the passes: for example, 2000 allocations
    // in 1000 passes reports 2, and a pass that allocates nothing reports 0.
    state.counters["allocs_per_pass"] =
        static_cast<double>(BenchUtil::allocationsSoFar() - lBefore) / static_cast<double>(state.iterations());
    // kIsRate divides the iteration count by the elapsed seconds, giving passes per second.
    state.counters["passes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// FANN with our weights: every connection of FANN's standard network, bias
// neuron last in each layer, takes the weight (or bias) of our neuron.
struct FannNet {
    // Owned here, so the destructor frees the FANN network even when fannReference returns early
    // through SkipWithError.
    struct fann* pAnn = nullptr;
    ~FannNet() {
        if (pAnn) fann_destroy(pAnn);
    }
};

// FANN numbers its neurons across layers one after another, each layer followed by its bias
// neuron. For 40-20-2, layer 0 is 0..39 with bias 40, layer 1 starts at 41 with bias 61, and layer
// 2 starts at 62. So a connection from 61 to 62 has l = 2, j = 0 and i = 20 = sizes[1], which
// makes it output neuron 0's bias.
void copyWeights(const TrainableFeedForwardNeuralNet& in_net, struct fann* io_pAnn, unsigned int in_uiIn,
                 unsigned int in_uiHidden, unsigned int in_uiOut) {
    const unsigned int sizes[3] = {in_uiIn, in_uiHidden, in_uiOut};
    unsigned int firsts[3];
    firsts[0] = 0;
    firsts[1] = in_uiIn + 1;
    firsts[2] = firsts[1] + in_uiHidden + 1;
    const unsigned int uiCount = fann_get_total_connections(io_pAnn);
    std::vector<struct fann_connection> connections(uiCount);
    fann_get_connection_array(io_pAnn, connections.data());
    // The reference dynamic_casts throw std::bad_cast if the network's layers are not these types.
    const auto& hidden = dynamic_cast<const LayerImpl<TrainableNeuron<SigmoidActivationImpl> >&>(in_net.getLayer(0));
    const auto& output = dynamic_cast<const SoftmaxLayer&>(in_net.getLayer(1));
    for (struct fann_connection& c : connections) {
        // Connections only ever end in layer 1 or layer 2, so a target index at or past firsts[2]
        // means the output layer.
        const unsigned int l = c.to_neuron >= firsts[2] ? 2 : 1;
        const unsigned int j = c.to_neuron - firsts[l];
        const unsigned int i = c.from_neuron - firsts[l - 1];
        const bool bBias = i == sizes[l - 1];
        if (l == 1)
            c.weight = bBias ? hidden.getNeurons()[j].getBias() : hidden.getNeurons()[j].getWeights()[i];
        else
            c.weight = bBias ? output.getNeurons()[j].getBias() : output.getNeurons()[j].getWeights()[i];
    }
    // All uiCount connections are written back, including those left unchanged.
    fann_set_weight_array(io_pAnn, connections.data(), uiCount);
}

void fannReference(benchmark::State& state) {
    const unsigned int in = static_cast<unsigned int>(state.range(0));
    const unsigned int hidden = static_cast<unsigned int>(state.range(1));
    const unsigned int out = static_cast<unsigned int>(state.range(2));
    std::unique_ptr<TrainableNeuralNet> pNet = makeNet(in, hidden, out);
    FannNet fann;
    fann.pAnn = fann_create_standard(3, in, hidden, out);
    fann_set_activation_function_hidden(fann.pAnn, FANN_SIGMOID);  // 1 / (1 + exp(-2 * 0.5 * x))
    // A linear output with steepness 1 leaves FANN's raw weighted sums, and softmaxRun normalises
    // them the way our softmax layer does.
    fann_set_activation_function_output(fann.pAnn, FANN_LINEAR);
    fann_set_activation_steepness_output(fann.pAnn, 1.0);
    copyWeights(dynamic_cast<const TrainableFeedForwardNeuralNet&>(*pNet), fann.pAnn, in, hidden, out);
    const DoubleVector x = input(in);
    std::vector<fann_type> vIn(x.begin(), x.end());
    std::vector<double> vOut(out);
    // The same network: outputs checked once before timing.
    DoubleVector expected;
    pNet->propagate(x, expected);
    // Subtracts the largest output before exp, so exp cannot overflow. For example, 1000 and 999
    // become exp(0) = 1 and exp(-1) ≈ 0.368, with a sum of 1.368, giving 0.731 and 0.269. One
    // reciprocal then scales every output.
    auto softmaxRun = [&] {
        const fann_type* p = fann_run(fann.pAnn, vIn.data());
        double dMax = p[0];
        for (unsigned int j = 1; j < out; ++j) dMax = std::max(dMax, p[j]);
        double dSum = 0.0;
        for (unsigned int j = 0; j < out; ++j) dSum += (vOut[j] = std::exp(p[j] - dMax));
        const double r = 1.0 / dSum;
        for (unsigned int j = 0; j < out; ++j) vOut[j] *= r;
    };
    softmaxRun();
    // Any output that differs from our network's by more than 1e-9 stops this row before timing,
    // so the time is only reported for the same computation.
    for (unsigned int j = 0; j < out; ++j) {
        if (std::fabs(vOut[j] - expected[j]) > 1e-9) {
            state.SkipWithError("FANN and our network disagree: weights not copied right");
            return;
        }
    }
    // Counting starts after the check pass, so FANN's setup and first run are not counted.
    const long lBefore = BenchUtil::allocationsSoFar();
    for (auto _ : state) {
        softmaxRun();
        benchmark::DoNotOptimize(vOut.data());
    }
    state.counters["allocs_per_pass"] =
        static_cast<double>(BenchUtil::allocationsSoFar() - lBefore) / static_cast<double>(state.iterations());
    state.counters["passes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Each Args triple becomes range(0..2) of one row, giving both topologies for each implementation.
BENCHMARK(ours)->Name("NNet_Forward/ours")->Args({40, 20, 2})->Args({128, 64, 16});
BENCHMARK(fannReference)->Name("NNet_Forward/fann_run")->Args({40, 20, 2})->Args({128, 64, 16});

// A classifier whose script propagates each 32 ms window (256 samples)
// through a 256-20-2 network.
class ScriptClassifier : public Telvaro::MachineLearning::XprClassifierSet::ClassifierImpl {
public:
    // Registers the script under the name "bench", which is why classify looks up "bench.scores".
    bool setEvaluator(Telvaro::LimitedObjPtr<Telvaro::Math::Xpr::Evaluator> in_pEvaluator) override {
        ClassifierImpl::setEvaluator(in_pEvaluator);
        std::istringstream script("scores() = neuralnet<Filename = \"nets/window.net\">(audio);\n");
        return in_pEvaluator->addScript(script, "bench");
    }
    bool classify(Telvaro::MachineLearning::Classifier::Result&) override {
        // The function is looked up on the first classify and cached in m_hFunction; later calls
        // reuse it.
        if (m_hFunction.isNull()) m_hFunction = m_pEvaluator->getFunction("bench.scores");
        Telvaro::LimitedObjPtr<DoubleVector> pScores;
        // Fails if the function is missing, if the evaluation fails, or if the scores are not the
        // two outputs of the 256-20-2 network.
        return !m_hFunction.isNull() && m_hFunction->evaluate(pScores) && pScores->size() == 2;
    }
    // A clone starts with an empty m_hFunction and does its own lookup on first use.
    Telvaro::Cloneable* clone() const override { return new ScriptClassifier; }

private:
    Telvaro::Handle<Telvaro::Math::Xpr::Function, Telvaro::ReferenceCount> m_hFunction;
};

// The files go into a directory named after the process id, so concurrent runs do not share or
// delete each other's files.
void scriptPerWindow(benchmark::State& state) {
    BenchUtil::quietLoggers();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("nnet-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "nets");
    std::filesystem::create_directories(dir / "dsp");
    {
        // The inner scope closes the ofstream, so window.net is complete on disk before configure
        // reads it.
        std::unique_ptr<TrainableNeuralNet> pNet(
            NetworkFactory::getNeuralNetwork(256, {20, 2}, {AF::SIGMOID, AF::SOFTMAX}, -0.1, 0.1, 3));
        std::ofstream out(dir / "nets/window.net");
        writeNeuralNetToXML(out, *pNet);
    }
    // 8000 Hz with 32 ms windows and no overlap gives 8000 × 0.032 = 256 samples per window,
    // matching the 256 inputs of the network.
    std::ofstream(dir / "dsp/LinearAudioWindowerConfig.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
           "<boost_serialization signature=\"serialization::archive\" version=\"18\">\n"
           "<LinearAudioWindowerConfig class_id=\"0\" tracking_level=\"0\" version=\"0\">\n"
           "<m_uiSampleRate>8000</m_uiSampleRate><m_uiWindowSizeMs>32</m_uiWindowSizeMs>\n"
           "<m_uiWindowOverlapMs>0</m_uiWindowOverlapMs><m_bSuppressDCOffset>0</m_bSuppressDCOffset>\n"
           "</LinearAudioWindowerConfig>\n</boost_serialization>\n";
    // The script's "nets/window.net" and the dsp config are relative paths, so the working
    // directory is switched for configuration only. The directory is removed right afterwards, so
    // everything must be loaded by the time start and reset return.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    Telvaro::AudioClassifierSet set;
    Telvaro::ParameterTrie config;
    // The && chain short-circuits, so the first failing step skips the rest, and the directory is
    // still restored and removed before the check.
    const bool bReady = set.configure(config, Telvaro::TSHandle<Telvaro::VirtualFileSystem>(new Telvaro::DiskFileSystem)) &&
                        set.addClassifier("net", new ScriptClassifier) && set.start() && set.reset();
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    if (!bReady) {
        state.SkipWithError("classifier set not ready");
        return;
    }
    std::vector<double> audio(256);
    // A sine at 0.2 radians per sample fills exactly one window.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = std::sin(0.2 * static_cast<double>(i));
    // One window is pushed before timing, so work done on first use stays out of the measured
    // passes.
    set.pushLinearAudio(audio.data(), audio.data() + audio.size());
    for (auto _ : state) {
        if (!set.pushLinearAudio(audio.data(), audio.data() + audio.size())) {
            state.SkipWithError("classification failed");
            break;
        }
    }
    // One window is 32 ms of one channel: a core keeps up with this many.
    state.counters["channels_per_core"] = benchmark::Counter(0.032 * static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
}

// A single row: the 256-20-2 network is fixed by the files written above.
BENCHMARK(scriptPerWindow)->Name("NNet_ScriptPerWindow/256-20-2");

} // namespace
