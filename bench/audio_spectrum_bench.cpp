// The spectrum of one window of 64 to 4,096 samples (Hann weighting, real
// FFT, powers, normalisation) by the audio library's spectrum feature, and
// the same work done with FFTW (a real-to-complex plan made once,
// FFTW_MEASURE) on the same input; the ratio of the two times at each size
// is the figure to report (the goal: at most 2 at 256 and 512 samples).
// BM_SpectrumTransformRoutine is the transform routine alone, recomputing
// its twiddle factors every frame, for comparison with the feature's plan.
//
// Then the per-channel cost of a typical feature script: every 16 ms hop a
// window of 256 samples (32 ms) goes through a script computing the
// spectrum once and, from it, flatness, the harmonic product, the peaks,
// the low-frequency energies, the eight DTMF frequency ranges and the
// strongest of the call-progress frequencies, plus the silence ratio of the
// samples.  The counter "channels" is the number of 8 kHz channels one core
// keeps up with in real time (16 ms of audio per hop).
#include <telvaro/AudioFeatureImpl.h>
#include <telvaro/AudioXprFunctions.h>
#include <telvaro/MathFourierTransform.h>

#include <mathxpr/MathXpr.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

using namespace Telvaro;
using Telvaro::Math::DoubleVector;

namespace {

const std::size_t cWINDOW = 256;
const double cHOP_SECONDS = 0.016;

std::vector<DoubleVector> makeWindows(std::size_t in_uiCount, std::size_t in_uiSize = cWINDOW) {
    std::mt19937 gen(11);
    std::normal_distribution<double> noise(0.0, 200.0);
    std::vector<DoubleVector> windows;
    for (std::size_t w = 0; w < in_uiCount; ++w) {
        DoubleVector v(in_uiSize, 0.0);
        for (std::size_t i = 0; i < in_uiSize; ++i) {
            const double t = static_cast<double>(w * 128 + i) / 8000.0;
            v[i] = 3000.0 * std::sin(2 * M_PI * 697.0 * t) + 3000.0 * std::sin(2 * M_PI * 1336.0 * t) + noise(gen);
        }
        windows.push_back(v);
    }
    return windows;
}

void BM_SpectrumFeature(benchmark::State& state) {
    const std::size_t uiSize = static_cast<std::size_t>(state.range(0));
    const std::vector<DoubleVector> windows = makeWindows(32, uiSize);
    Audio::SpectrumFeature spectrum;
    DoubleVector out;
    out.reserve(2 * uiSize);
    std::size_t i = 0;
    for (auto _ : state) {
        out.clear();
        spectrum.compute(windows[i++ % windows.size()], out);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_SpectrumTransformRoutine(benchmark::State& state) {
    const std::size_t uiSize = static_cast<std::size_t>(state.range(0));
    const std::vector<DoubleVector> windows = makeWindows(32, uiSize);
    Audio::HannWindow hann(uiSize);
    const DoubleVector& w = hann.getWindow();
    DoubleVector data(uiSize, 0.0);
    std::size_t n = 0;
    for (auto _ : state) {
        const DoubleVector& x = windows[n++ % windows.size()];
        for (std::size_t i = 0; i < uiSize; ++i) data[i] = x[i] * w[i];
        Math::discreteRealFastFourierTransform(data.data(), uiSize, 1.0);
        benchmark::DoNotOptimize(data.data());
    }
}

void BM_SpectrumFftw(benchmark::State& state) {
    const std::size_t uiSize = static_cast<std::size_t>(state.range(0));
    const std::vector<DoubleVector> windows = makeWindows(32, uiSize);
    Audio::HannWindow hann(uiSize);
    const DoubleVector& w = hann.getWindow();
    double* const pIn = fftw_alloc_real(uiSize);
    fftw_complex* const pOut = fftw_alloc_complex(uiSize / 2 + 1);
    const fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(uiSize), pIn, pOut, FFTW_MEASURE);
    DoubleVector power(uiSize / 2);
    std::size_t n = 0;
    for (auto _ : state) {
        const DoubleVector& x = windows[n++ % windows.size()];
        for (std::size_t i = 0; i < uiSize; ++i) pIn[i] = x[i] * w[i];
        fftw_execute(plan);
        double dSum = 0.0;
        for (std::size_t k = 0; k < uiSize / 2; ++k) {
            power[k] = pOut[k][0] * pOut[k][0] + pOut[k][1] * pOut[k][1];
            dSum += power[k];
        }
        const double dInverse = 1.0 / dSum;
        for (std::size_t k = 0; k < uiSize / 2; ++k) power[k] *= dInverse;
        benchmark::DoNotOptimize(power.data());
    }
    fftw_destroy_plan(plan);
    fftw_free(pOut);
    fftw_free(pIn);
}

// Ours and FFTW's at each size, side by side in the output.
void spectrumSizes(benchmark::internal::Benchmark* b) {
    for (long n = 64; n <= 4096; n *= 2) b->Arg(n);
}
BENCHMARK(BM_SpectrumFeature)->Apply(spectrumSizes);
BENCHMARK(BM_SpectrumFftw)->Apply(spectrumSizes);
BENCHMARK(BM_SpectrumTransformRoutine)->Arg(256)->Arg(512);

const char* const s_szScript =
    "# features of one analysis window\n"
    "tone<f>(s) = max(spectralRange<f, 20>(s));\n"
    "spectral(s) = { flatness(s), harmonicProduct(s)[10], peaks(s), lowFreqEnergyRatios(s),\n"
    "                tone<697>(s), tone<770>(s), tone<852>(s), tone<941>(s),\n"
    "                tone<1209>(s), tone<1336>(s), tone<1477>(s), tone<1633>(s),\n"
    "                maxSpectralRanges<\"350,440,480,620\">(s) };\n"
    "features() = { spectral(spectrum(audio)), silenceRatio(audio) };\n";

void BM_FeatureScriptPerHop(benchmark::State& state) {
    const std::vector<DoubleVector> windows = makeWindows(64);
    Math::Xpr::Evaluator evaluator;
    evaluator.addExpression(new Math::Xpr::DomainVariableImpl("audio"));
    std::istringstream in(s_szScript);
    if (!evaluator.addScript(in, "bench") || !evaluator.link(false) || !evaluator.reconfigureExpressions()) {
        state.SkipWithError(evaluator.getLastError().c_str());
        return;
    }
    Handle<Math::Xpr::Variable, ReferenceCount> hAudio = evaluator.getVariable("audio");
    Handle<Math::Xpr::Function, ReferenceCount> hFunction = evaluator.getFunction("bench.features");
    LimitedObjPtr<DoubleVector> pResult;
    std::size_t n = 0;
    for (auto _ : state) {
        hAudio->assign(windows[n++ % windows.size()]);
        if (!hFunction->evaluate(pResult)) {
            state.SkipWithError("evaluation failed");
            return;
        }
        benchmark::DoNotOptimize(pResult->data());
    }
    state.counters["channels"] =
        benchmark::Counter(cHOP_SECONDS * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["values"] = static_cast<double>(pResult.isNull() ? 0 : pResult->size());
}
BENCHMARK(BM_FeatureScriptPerHop);

} // namespace


