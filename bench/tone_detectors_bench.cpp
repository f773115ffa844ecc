// Cost of the expression language's tone-detector functions per 32 ms
// window (256 samples at 8 kHz), evaluated through a linked script as the
// tone classifiers do, beside spandsp's DTMF receiver on the same audio
// (the reference; benchmark only).  BM_DtmfComparison runs once and prints
// what each detector makes of the test signals (sox audio through G.711):
// DTMF keys at -25..0 dBm0, twist +4/-8, +-1.5 % and +-3.5 % offsets, lone
// tones, noise and silence.
#include "ToneSignals.h"

#include <mathxpr/MathXpr.h>

#include <benchmark/benchmark.h>

extern "C" {
#include <spandsp.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Math::Xpr;

namespace {

// 256 samples at 8 kHz is 32 ms.
const std::size_t kWindow = 256;
// The keypad row by row; element k of b.keys belongs to kKeys[k], which ourKeys relies on.
const char kKeys[] = "123A456B789C*0#D";

// Tolerances are 1.5 % of each frequency: 770 and 1336 give 11.55 and 20.04, as in dual() below;
// key 1 gives "DualToneDetector<697, 10.455, 1209, 18.135>(audio)".
std::string dualCall(double in_dLow, double in_dHigh) {
    std::ostringstream out;
    out << "DualToneDetector<" << in_dLow << ", " << in_dLow * 0.015 << ", " << in_dHigh << ", "
        << in_dHigh * 0.015 << ">(audio)";
    return out.str();
}

std::string benchScript() {
    std::ostringstream out;
    out << "single() = SingleToneDetector<950, 19>(audio);\n"
           "dual() = DualToneDetector<770, 11.55, 1336, 20.04>(audio);\n"
           "triple() = TripleToneDetector<950, 19, 1400, 28, 1800, 36>(audio);\n"
           "modulated() = FrequencyModulatedToneDetector<425, 8.5, 25, 0>(audio);\n"
           "keys() = {";
    for (int i = 0; i < 16; ++i) {
        double dLow = 0.0, dHigh = 0.0;
        Telvaro::Test::dtmfFrequencies(kKeys[i], dLow, dHigh);
        // The first element is preceded by a space, the others by ", ".
        out << (i ? ", " : " ") << dualCall(dLow, dHigh);
    }
    out << " };\n";
    return out.str();
}

// The domain variable is added before the script so its references to audio resolve when linking;
// the script name "b" gives the functions their "b." prefix, and the && chain stops at the first
// failing step, leaving bReady false.
struct Linked {
    Evaluator evaluator;
    bool bReady = false;
    Linked() {
        evaluator.addExpression(new DomainVariableImpl("audio"));
        std::istringstream in(benchScript());
        bReady = evaluator.addScript(in, "b") && evaluator.link(false) && evaluator.reconfigureExpressions();
    }
};

Linked& linked() {
    // Built on first use and shared by every benchmark and the comparison.
    static Linked s_linked;
    return s_linked;
}

// Key 5 at -10 dBm0, through mu-law.
const std::vector<double>& keyFive() {
    // Half a second is 4,000 samples, 15 whole windows.
    static const std::vector<double> s_v = Telvaro::Test::soxSignal(Telvaro::Test::dualTone(770, 1336, -10, 0), 0.5);
    return s_v;
}

void timeFunction(benchmark::State& state, const char* in_szFunction) {
    // Fewer than 8 windows means the sox signal is missing or cut short.
    if (!linked().bReady || keyFive().size() < 8 * kWindow) {
        state.SkipWithError("script or sox signal missing");
        return;
    }
    Handle<Function, ReferenceCount> hFunction = linked().evaluator.getFunction(in_szFunction);
    Handle<Variable, ReferenceCount> hAudio = linked().evaluator.getVariable("audio");
    std::vector<Math::DoubleVector> vWindows;
    // Windows are cut before timing; the last 160 samples do not fill a window and are dropped.
    for (std::size_t i = 0; i + kWindow <= keyFive().size(); i += kWindow) {
        Math::DoubleVector v;
        v.insert(v.data(), keyFive().data() + i, keyFive().data() + i + kWindow);
        vWindows.push_back(v);
    }
    LimitedObjPtr<Math::DoubleVector> pResult;
    std::size_t uiWindow = 0;
    for (auto _ : state) {
        // The index wraps, so the 15 windows are bound in turn.
        hAudio->bind(LimitedObjPtr<Math::DoubleVector>(&vWindows[uiWindow]));
        if (!hFunction->evaluate(pResult)) {
            state.SkipWithError("evaluation failed");
            return;
        }
        // Uses the result so the evaluation cannot be optimised away.
        benchmark::DoNotOptimize(pResult->data());
        uiWindow = (uiWindow + 1) % vWindows.size();
    }
    // Each window is 32 ms of audio, so 31,250 windows/s means 1,000 times real time.
    state.counters["windows/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SingleToneDetector(benchmark::State& state) { timeFunction(state, "b.single"); }
void BM_DualToneDetector(benchmark::State& state) { timeFunction(state, "b.dual"); }
void BM_TripleToneDetector(benchmark::State& state) { timeFunction(state, "b.triple"); }
void BM_FrequencyModulatedToneDetector(benchmark::State& state) { timeFunction(state, "b.modulated"); }
void BM_SixteenDtmfDetectors(benchmark::State& state) { timeFunction(state, "b.keys"); }
BENCHMARK(BM_SingleToneDetector);
BENCHMARK(BM_DualToneDetector);
BENCHMARK(BM_TripleToneDetector);
BENCHMARK(BM_FrequencyModulatedToneDetector);
BENCHMARK(BM_SixteenDtmfDetectors);

// Reference: spandsp's DTMF receiver fed the same audio, 256 samples a call.
void BM_SpandspDtmfRx(benchmark::State& state) {
    if (keyFive().size() < 8 * kWindow) {
        state.SkipWithError("sox signal missing");
        return;
    }
    // Each double sample is converted to a 16-bit integer.
    std::vector<std::int16_t> vPcm(keyFive().begin(), keyFive().end());
    // No callback: digits collect inside the receiver and are taken out with dtmf_rx_get.
    dtmf_rx_state_t* pRx = dtmf_rx_init(nullptr, nullptr, nullptr);
    char acDigits[64];
    std::size_t uiStart = 0;
    for (auto _ : state) {
        dtmf_rx(pRx, vPcm.data() + uiStart, static_cast<int>(kWindow));
        uiStart += kWindow;
        // With 4,000 samples the start wraps after 15 windows (3,840 + 256 > 4,000), as vWindows
        // does; the collected digits are drained there.
        if (uiStart + kWindow > vPcm.size()) {
            uiStart = 0;
            dtmf_rx_get(pRx, acDigits, sizeof(acDigits) - 1);
        }
    }
    dtmf_rx_free(pRx);
    state.counters["windows/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpandspDtmfRx);

// --------------------------------------------------------------- comparison

struct Case {
    std::string strWhat;
    std::vector<Telvaro::Test::SoxTone> vTones;
    // An empty string means no key should be reported.
    const char* szExpected;  // the key a receiver should report, "" for none
};

// Nine level and twist cases of key 5, six offsets of key 9 and seven signals that should report
// nothing but the noisy key 1: 22 cases.
std::vector<Case> comparisonCases() {
    using Telvaro::Test::dualTone;
    std::vector<Case> v;
    for (double dLevel : {-25.0, -15.0, 0.0}) {
        for (double dTwist : {0.0, 4.0, -8.0}) {
            std::ostringstream what;
            what << "key 5 " << dLevel << " dBm0 twist " << dTwist;
            v.push_back({what.str(), dualTone(770, 1336, dLevel, dTwist), "5"});
        }
    }
    for (double dShift : {0.015, -0.015, 0.025, -0.025, 0.035, -0.035}) {
        std::ostringstream what;
        what << "key 9 offset " << dShift * 100 << " %";
        v.push_back({what.str(), dualTone(852 * (1 + dShift), 1477 * (1 + dShift), -10, 0),
                     std::abs(dShift) <= 0.015 ? "9" : ""});
    }
    v.push_back({"697 alone", {{697, -10}}, ""});
    v.push_back({"1336 alone", {{1336, -10}}, ""});
    v.push_back({"dial tone 350+440", {{350, -13}, {440, -13}}, ""});
    v.push_back({"white noise -10 dBm0", {{0, -10}}, ""});
    v.push_back({"key 1 + noise 20 dB below", {{697, -18}, {1209, -18}, {0, -35}}, "1"});
    v.push_back({"key 1 + noise 6 dB above", {{697, -13}, {1209, -13}, {0, -4}}, ""});
    v.push_back({"silence", {}, ""});
    return v;
}

// The keys our 16 detectors report over a signal: a key starts when its
// value reaches 0.5 and ends below 0.49 (the tone detector's thresholds).
std::string ourKeys(const std::vector<double>& in_vSignal) {
    Handle<Function, ReferenceCount> hKeys = linked().evaluator.getFunction("b.keys");
    Handle<Variable, ReferenceCount> hAudio = linked().evaluator.getVariable("audio");
    std::string strKeys;
    bool abOn[16] = {};
    for (std::size_t i = 0; i + kWindow <= in_vSignal.size(); i += kWindow) {
        Math::DoubleVector vWindow;
        vWindow.insert(vWindow.data(), in_vSignal.data() + i, in_vSignal.data() + i + kWindow);
        // The window is assigned each time, unlike the bind in timeFunction.
        hAudio->assign(vWindow);
        Math::DoubleVector vOut;
        // "error" never equals an expected key, so a failed evaluation counts as wrong.
        if (!hKeys->evaluate(vOut) || vOut.size() != 16) return "error";
        for (int k = 0; k < 16; ++k) {
            // Hysteresis: 0.5 starts a key, 0.495 keeps it on, 0.48 ends it; a key held over
            // several windows is reported once per rise.
            if (!abOn[k] && vOut[k] >= 0.5) {
                abOn[k] = true;
                strKeys += kKeys[k];
            } else if (abOn[k] && vOut[k] < 0.49) {
                abOn[k] = false;
            }
        }
    }
    return strKeys;
}

std::string spandspKeys(const std::vector<double>& in_vSignal) {
    std::vector<std::int16_t> vPcm(in_vSignal.begin(), in_vSignal.end());
    // 1,600 samples at 8 kHz; a 0.2 s signal plus this is 3,200 samples, 20 blocks of 160.
    vPcm.resize(vPcm.size() + 1600, 0);  // 200 ms of silence so the end is seen
    dtmf_rx_state_t* pRx = dtmf_rx_init(nullptr, nullptr, nullptr);
    for (std::size_t i = 0; i < vPcm.size(); i += 160)
        dtmf_rx(pRx, vPcm.data() + i, static_cast<int>(std::min<std::size_t>(160, vPcm.size() - i)));
    char acDigits[64] = {};
    // At most 63 digits are taken, and the string is built from the count returned.
    const std::size_t uiCount = dtmf_rx_get(pRx, acDigits, sizeof(acDigits) - 1);
    dtmf_rx_free(pRx);
    return std::string(acDigits, uiCount);
}

// Runs once: prints one row per case to stderr and counts the cases where each receiver reports
// exactly the expected keys.
void BM_DtmfComparison(benchmark::State& state) {
    if (!linked().bReady) {
        state.SkipWithError("script missing");
        return;
    }
    int iOurs = 0;
    int iTheirs = 0;
    int iCases = 0;
    for (auto _ : state) {
        std::fprintf(stderr, "\n%-34s %-8s %-8s %s\n", "signal (0.2 s, mu-law)", "wanted", "ours", "spandsp");
        for (const Case& c : comparisonCases()) {
            const std::vector<double> vSignal = Telvaro::Test::soxSignal(c.vTones, 0.2);
            const std::string strOurs = ourKeys(vSignal);
            const std::string strTheirs = spandspKeys(vSignal);
            std::fprintf(stderr, "%-34s %-8s %-8s %s\n", c.strWhat.c_str(), *c.szExpected ? c.szExpected : "-",
                        strOurs.empty() ? "-" : strOurs.c_str(), strTheirs.empty() ? "-" : strTheirs.c_str());
            // The comparison is against the C string, so "" expected matches only an empty result.
            iOurs += strOurs == c.szExpected;
            iTheirs += strTheirs == c.szExpected;
            ++iCases;
        }
    }
    state.counters["cases"] = iCases;
    state.counters["ours_right"] = iOurs;
    state.counters["spandsp_right"] = iTheirs;
}
BENCHMARK(BM_DtmfComparison)->Iterations(1);

} // namespace
