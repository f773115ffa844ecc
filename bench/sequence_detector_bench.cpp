// HMM sequence detectors, plain and periodic: per-frame cost on a continuous
// tone 1 s, 1 min, 10 min and 60 min after the last reset (32 ms frames),
// with the durations (or the last cycle) carried frame by frame (the
// detectors' way) and with the back-track over every frame since the reset
// (for comparison; its cost grows with the age).
// Each measurement times 32 frames (1 s of audio) from a copy of the
// detector at that age, so the age does not drift while measuring, and
// keeps the median frame.
//
// Also the forward step of a 16-state model, ours against numpy's
// vectorised step (alpha = e * (A.T @ alpha)) run by /usr/bin/python3.
#include "BenchUtil.h"

#include <telvaro/markov/NonStationaryDiscreteHMM.h>
#include <telvaro/ml/HMMBasedPeriodicSequenceDetector.h>
#include <telvaro/ml/HMMBasedSequenceDetector.h>

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::MachineLearning;

namespace {

const double kStep = 0.032;
const int kFramesPerMeasure = 32;

// A ringback-like sequence (tone 2 s, gap 4 s), or a busy-like cadence
// (0.5 s each, periodic), fed a tone that never stops: the best path stays
// in the tone's state and is read back every frame.  It keeps its whole
// trellis, so that a copy can back-track too.
std::unique_ptr<HMMBasedSequenceDetector> detectorAtAge(long in_lFrames, bool in_bPeriodic) {
    BenchUtil::quietLoggers();
    std::unique_ptr<HMMBasedSequenceDetector> d(in_bPeriodic ? new TvroPeriodicSequenceDetector
                                                             : new HMMBasedSequenceDetector(true));
    d->setTimeStep(kStep);
    if (in_bPeriodic) {
        d->addSeqElement("ON", 0.5, 0.15);
        d->addSeqOffElement(0.5, 0.15);
    } else {
        d->setDurationType(SequenceDurationScore::MEAN_AND_DEVIATION);
        d->setHMMScoreType(HMMBasedSequenceDetector::VITERBI_STATE);
        d->addSeqElement("ON", 2.0, 0.4);
        d->addSeqOffElement(4.0, 0.8);
    }
    const Math::DoubleVector tone{1.0};
    for (long i = 0; i < in_lFrames; ++i) {
        d->newObservation(tone);
        if (i == 0) d->setTrellisDepth(0);
    }
    return d;
}

void BM_HMMDetectorFrameOnContinuousTone(benchmark::State& state) {
    const long lAge = state.range(0);
    const bool bCarried = state.range(1) != 0;
    const bool bPeriodic = state.range(2) != 0;
    const std::unique_ptr<HMMBasedSequenceDetector> pAtAge = detectorAtAge(lAge, bPeriodic);
    const Math::DoubleVector tone{1.0};
    double dProbability = 0.0;
    for (auto _ : state) {
        std::unique_ptr<HMMBasedSequenceDetector> d(pAtAge->clone());
        d->setIncrementalPathDurations(bCarried);
        // A copied trellis row has no spare room: its first growth, which a
        // running detector pays once per 1.5 x its length, is not timed.
        d->newObservation(tone);
        // The median frame of the 32: the machine is shared, and a frame
        // the scheduler interrupts says nothing about the detector.
        double dFrames[kFramesPerMeasure];
        for (int i = 0; i < kFramesPerMeasure; ++i) {
            const auto start = std::chrono::steady_clock::now();
            d->newObservation(tone);
            dFrames[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        std::nth_element(dFrames, dFrames + kFramesPerMeasure / 2, dFrames + kFramesPerMeasure);
        dProbability = d->getProbability();
        state.SetIterationTime(dFrames[kFramesPerMeasure / 2]);
    }
    benchmark::DoNotOptimize(dProbability);
    state.counters["age_s"] = lAge * kStep;
    state.SetLabel(std::string(bPeriodic ? "periodic, " : "plain, ") +
                   (bCarried ? "carried durations" : "back-track every frame"));
}
// Ages: 1 s, 1 min, 10 min, 60 min of 32 ms frames; carried or back-track;
// plain or periodic detector.
BENCHMARK(BM_HMMDetectorFrameOnContinuousTone)
    ->ArgsProduct({{31, 1875, 18750, 112500}, {1, 0}, {0, 1}})
    ->Iterations(200)  // each one copies the detector: a fixed count keeps the run short
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// --- Forward step of a 16-state model ---

const int kStates = 16;
const int kSteps = 20000;

struct Model16 {
    std::vector<double> vTransition;  // row = source
    std::vector<double> vEmission;    // kSteps x kStates
    Model16() {
        std::mt19937 gen(11);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int i = 0; i < kStates; ++i) {
            std::vector<double> row(kStates);
            double dSum = 0.0;
            for (double& d : row) dSum += (d = u(gen) + 0.01);
            for (double d : row) vTransition.push_back(d / dSum);
        }
        // Around 1, so alpha neither vanishes nor explodes over the run.
        for (int t = 0; t < kSteps * kStates; ++t) vEmission.push_back(0.97 + 0.06 * u(gen));
    }
};

const Model16& model16() {
    static const Model16 s_model;
    return s_model;
}

void BM_ForwardStep16States(benchmark::State& state) {
    BenchUtil::quietLoggers();
    const Model16& m = model16();
    Markov::NonStationaryDiscreteHMM hmm;
    for (int i = 0; i < kStates; ++i) {
        auto* s = new Markov::NonStationaryDiscreteHMM::State("s");
        s->m_vTransitionProba.assign(m.vTransition.begin() + i * kStates, m.vTransition.begin() + (i + 1) * kStates);
        hmm.addState(s);
    }
    hmm.setInitialStateProba(Math::DoubleVector(kStates, 1.0 / kStates));
    std::vector<Markov::NonStationaryDiscreteHMM::Observation> vObs(kSteps);
    for (int t = 0; t < kSteps; ++t)
        vObs[t].m_vProba.assign(m.vEmission.begin() + t * kStates, m.vEmission.begin() + (t + 1) * kStates);
    const bool bLogViterbi = state.range(0) != 0;
    int t = 0;
    for (auto _ : state) {
        if (bLogViterbi) hmm.logViterbi(vObs[t]);
        else hmm.forward(vObs[t]);
        if (++t == kSteps) {
            t = 0;
            state.PauseTiming();
            hmm.reset();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(bLogViterbi ? "ours, log-Viterbi step" : "ours, forward step");
}
// Wall-clock time, as Python measures numpy's.
BENCHMARK(BM_ForwardStep16States)->Arg(0)->Arg(1)->UseRealTime();

// numpy's vectorised forward step over the same model, timed by Python
// itself (the interpreter's start-up is not counted).
const char* const s_szNumpy = R"PY(
import sys, time
import numpy as np
n, T = int(sys.argv[2]), int(sys.argv[3])
v = [float(x) for x in open(sys.argv[1]).read().split()]
A = np.array(v[:n * n]).reshape(n, n)
E = np.array(v[n * n:]).reshape(T, n)
At = np.ascontiguousarray(A.T)
alpha = np.full(n, 1.0 / n) * E[0]
start = time.perf_counter()
for t in range(1, T):
    alpha = E[t] * (At @ alpha)
print(time.perf_counter() - start)
)PY";

double runNumpy() {
    const Model16& m = model16();
    char szDir[] = "/tmp/voxmantle-bench-XXXXXX";
    if (!::mkdtemp(szDir)) return -1.0;
    const std::string strDir(szDir);
    std::ofstream(strDir + "/fwd.py") << s_szNumpy;
    {
        std::ofstream data(strDir + "/model.txt");
        data.precision(17);
        for (double d : m.vTransition) data << d << " ";
        for (double d : m.vEmission) data << d << " ";
    }
    const std::string strCommand = "/usr/bin/python3 " + strDir + "/fwd.py " + strDir + "/model.txt " +
                                   std::to_string(kStates) + " " + std::to_string(kSteps);
    double dSeconds = -1.0;
    if (FILE* p = ::popen(strCommand.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &dSeconds) != 1) dSeconds = -1.0;
        ::pclose(p);
    }
    std::remove((strDir + "/fwd.py").c_str());
    std::remove((strDir + "/model.txt").c_str());
    ::rmdir(strDir.c_str());
    return dSeconds;
}

void BM_NumpyForwardStep16States(benchmark::State& state) {
    for (auto _ : state) {
        const double dSeconds = runNumpy();
        if (dSeconds <= 0.0) {
            state.SkipWithError("/usr/bin/python3 with numpy is needed");
            break;
        }
        state.SetIterationTime(dSeconds / (kSteps - 1));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("numpy, vectorised forward step");
}
BENCHMARK(BM_NumpyForwardStep16States)->UseManualTime()->Iterations(3);

} // namespace
