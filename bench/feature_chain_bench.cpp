// Per-window cost of a typical feature chain over 20 ms windows at 8 kHz
// (160 samples): the frame energy, memory features on it (temporal mean,
// delta, temporal extremes, a sliding window) and a debounce, computed by a
// feature computer (one pool: the energy is computed once).  The counter
// "channels" is the number of 8 kHz channels one core keeps up with in real
// time (20 ms of audio per window).  For comparison, the same names built
// as separate chains (each computes its own energy), and the energy alone.
// Every chain is configured with the parameters it reads and every compute
// is checked: a case that fails is reported as failed, never timed.
#include <telvaro/MathFeatureComputerImpl.h>
#include <telvaro/MathSignalFeatureFactory.h>
#include <telvaro/MathSignalFeatureImpl.h>
#include <telvaro/ParameterTrie.h>

#include "BenchUtil.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Telvaro::Math;

namespace {

const std::size_t cWINDOW = 160;  // 20 ms at 8 kHz
const double cWINDOW_SECONDS = 0.020;

const std::vector<std::string>& chainNames() {
    static const std::vector<std::string> names = {
        "energy-8000",
        "temporalmean_energy-8000",
        "delta_energy-8000",
        "temporalminmax_energy-8000",
        "slidingwindow-5_energy-8000",
        "debounce-3_indexofmax_slidingwindow-5_energy-8000",
    };
    return names;
}

// Windows of a tone that comes and goes in noise, so that the debounce and
// the extremes see changing input.
std::vector<DoubleVector> makeWindows() {
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<DoubleVector> windows;
    for (std::size_t w = 0; w < 64; ++w) {
        DoubleVector v;
        for (std::size_t i = 0; i < cWINDOW; ++i) {
            const double t = static_cast<double>(w * cWINDOW + i) / 8000.0;
            const double tone = (w / 8) % 2 ? 4000.0 * std::sin(2 * 3.14159265358979 * 425.0 * t) : 0.0;
            v.push_back(tone + noise(gen));
        }
        windows.push_back(v);
    }
    return windows;
}

void setChannels(benchmark::State& state) {
    state.counters["channels"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * cWINDOW_SECONDS, benchmark::Counter::kIsRate);
}

// Every parameter the chains read: the computer configures its chains with
// the sample rate alone, and a debounce needs its count in the
// configuration even when its name gives one.
const Telvaro::ParameterTrie& chainParameters() {
    static const Telvaro::ParameterTrie params = [] {
        Telvaro::ParameterTrie p;
        p.setIntParameter("signalfeature.SampleRate", 8000);
        p.setIntParameter("slidingwindow.WindowSize", 5);
        p.setIntParameter("debounce.DebounceValue", 3);
        return p;
    }();
    return params;
}

// A chain reads its parameters when it has any.
bool configureChain(SignalFeature* in_pChain) {
    if (!in_pChain) return false;
    auto* pWithParameters = dynamic_cast<SignalFeatureWithParameters*>(in_pChain);
    return !pWithParameters || pWithParameters->configure(chainParameters());
}

// Values per window of the chains computed one by one (configured, each
// compute checked): what the computer must give too.  0 when one fails.
std::size_t separateOutputSize(const std::vector<DoubleVector>& in_windows) {
    MathSignalFeatureFactory factory;
    std::size_t uiSize = 0;
    for (const std::string& name : chainNames()) {
        std::unique_ptr<SignalFeature> chain(factory.getNewFeature(name.c_str()));
        if (!configureChain(chain.get())) return 0;
        DoubleVector out;
        if (!chain->compute(in_windows[0], out)) return 0;
        uiSize += out.size();
    }
    return uiSize;
}

void BM_FeatureComputerChain(benchmark::State& state) {
    BenchUtil::quietLoggers();
    const std::vector<DoubleVector> windows = makeWindows();
    FeatureComputerWithInputsImpl computer;
    // configure() stops at the debounce (no count in its configuration),
    // with an ERROR this set-up expects and does not print; every chain is
    // then configured through the pool with all it reads.
    {
        Telvaro::Logger features("voxmantle.math.SignalFeatureImpl");
        const Telvaro::LogLevel level = features.getLogLevel();
        features.setLogLevel(Telvaro::FATAL_LOG_LEVEL);
        computer.configure(chainNames());
        features.setLogLevel(level);
    }
    for (const std::string& name : chainNames())
        if (!computer.getFeaturePool().configure(name.c_str(), chainParameters())) {
            state.SkipWithError(("configure failed: " + name).c_str());
            return;
        }
    // One window first: the computer gives every chain's values, as the
    // chains alone do, or the figure would measure a failure.
    DoubleVector out;
    computer.setInput("audio", windows[0]);
    const std::size_t uiExpected = separateOutputSize(windows);
    if (!computer.computeFeatures(out) || uiExpected == 0 || out.size() != uiExpected) {
        state.SkipWithError("the chain does not compute every feature");
        return;
    }
    computer.reset();
    std::size_t w = 0;
    bool bOk = true;
    for (auto _ : state) {
        out.clear();
        computer.setInput("audio", windows[w]);
        bOk &= computer.computeFeatures(out);
        benchmark::DoNotOptimize(out.data());
        w = (w + 1) % windows.size();
    }
    if (!bOk) state.SkipWithError("compute failed");
    setChannels(state);
}

void BM_SeparateChains(benchmark::State& state) {
    BenchUtil::quietLoggers();
    const std::vector<DoubleVector> windows = makeWindows();
    MathSignalFeatureFactory factory;
    std::vector<std::unique_ptr<SignalFeature>> chains;
    for (const std::string& name : chainNames()) {
        chains.emplace_back(factory.getNewFeature(name.c_str()));
        if (!configureChain(chains.back().get())) {
            state.SkipWithError(("configure failed: " + name).c_str());
            return;
        }
    }
    DoubleVector out;
    std::size_t w = 0;
    bool bOk = true;
    for (auto _ : state) {
        out.clear();
        for (auto& chain : chains) bOk &= chain->compute(windows[w], out);
        benchmark::DoNotOptimize(out.data());
        w = (w + 1) % windows.size();
    }
    if (!bOk) state.SkipWithError("compute failed");
    setChannels(state);
}

void BM_EnergyOnly(benchmark::State& state) {
    BenchUtil::quietLoggers();
    const std::vector<DoubleVector> windows = makeWindows();
    SignalEnergyFeature energy(8000);
    DoubleVector out;
    std::size_t w = 0;
    for (auto _ : state) {
        out.clear();
        energy.compute(windows[w], out);
        benchmark::DoNotOptimize(out.data());
        w = (w + 1) % windows.size();
    }
    setChannels(state);
}

} // namespace

BENCHMARK(BM_FeatureComputerChain);
BENCHMARK(BM_SeparateChains);
BENCHMARK(BM_EnergyOnly);
