// The DTMF function of the tone package (DtmfDetector, called by the
// script "dtmf"'s all_dtmfs) per 32 ms window, beside the sixteen
// DualToneDetector calls it replaces and spandsp's DTMF receiver (the
// reference; benchmark only), all through the same audio.
// BM_DtmfRequirements runs once and prints, for each requirement on DTMF
// reception, how many signals each receiver got right: every key at
// -25..0 dBm0 with twist +4/-8 dB, offsets of +-1.5 % (to read) and +-3.5 %
// (to refuse), durations around 40 ms, sequences of 10 keys a second with
// 40 ms gaps, speech-like and music-like signals, noise and silence (sox
// audio through mu-law).
#include "ToneSignals.h"

#include <mathxpr/MathXpr.h>
#include <mathxpr/ToneDetectors.h>

#include <benchmark/benchmark.h>

extern "C" {
#include <spandsp.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Math::Xpr;

namespace {

const std::size_t kWindowSamples = 256;
const char kGridKeys[] = "123A456B789C*0#D";
const char kEventKeys[] = "0123456789*#ABCD";

struct Scripts {
    Evaluator evaluator;
    bool bReady = false;
    Scripts() {
        std::ostringstream script;
        script << "all_dtmfs(x) = DtmfDetector(x);\nkeys() = all_dtmfs(audio);\nduals() = {";
        for (int i = 0; i < 16; ++i) {
            double dLow = 0.0, dHigh = 0.0;
            Telvaro::Test::dtmfFrequencies(kGridKeys[i], dLow, dHigh);
            script << (i ? ", " : " ") << "DualToneDetector<" << dLow << ", " << dLow * 0.015 << ", " << dHigh << ", "
                   << dHigh * 0.015 << ">(audio)";
        }
        script << " };\n";
        std::istringstream in(script.str());
        bReady = evaluator.addExpression(new VariableImpl("audio")) && evaluator.addScript(in, "d") && evaluator.link(false) &&
                 evaluator.reconfigureExpressions();
    }
};

Scripts& scripts() {
    static Scripts s_scripts;
    return s_scripts;
}

const std::vector<double>& keyFive() {
    static const std::vector<double> s_v = Telvaro::Test::soxKey('5', 1.0, -10);
    return s_v;
}

void runFunction(benchmark::State& state, const char* in_szFunction) {
    if (!scripts().bReady || keyFive().size() < 8 * kWindowSamples) {
        state.SkipWithError("script or sox signal missing");
        return;
    }
    auto hFunction = scripts().evaluator.getFunction(in_szFunction);
    auto hAudio = scripts().evaluator.getVariable("audio");
    std::vector<Math::DoubleVector> vWindows;
    for (std::size_t i = 0; i + kWindowSamples <= keyFive().size(); i += kWindowSamples) {
        Math::DoubleVector v;
        v.assign(keyFive().begin() + static_cast<std::ptrdiff_t>(i), keyFive().begin() + static_cast<std::ptrdiff_t>(i + kWindowSamples));
        vWindows.push_back(v);
    }
    Math::DoubleVector vOut;
    std::size_t uiNext = 0;
    for (auto _ : state) {
        hAudio->assign(vWindows[uiNext]);
        uiNext = (uiNext + 1) % vWindows.size();
        hFunction->evaluate(vOut);
        benchmark::DoNotOptimize(vOut.data());
    }
    state.counters["windows/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DtmfDetector(benchmark::State& state) { runFunction(state, "d.keys"); }
void BM_SixteenDualToneDetectors(benchmark::State& state) { runFunction(state, "d.duals"); }
BENCHMARK(BM_DtmfDetector);
BENCHMARK(BM_SixteenDualToneDetectors);

void BM_SpandspDtmfRx(benchmark::State& state) {
    if (keyFive().size() < 8 * kWindowSamples) {
        state.SkipWithError("sox signal missing");
        return;
    }
    std::vector<std::int16_t> vPcm(keyFive().begin(), keyFive().end());
    dtmf_rx_state_t* pRx = dtmf_rx_init(nullptr, nullptr, nullptr);
    char acDigits[64];
    std::size_t uiStart = 0;
    for (auto _ : state) {
        dtmf_rx(pRx, vPcm.data() + uiStart, static_cast<int>(kWindowSamples));
        uiStart += kWindowSamples;
        if (uiStart + kWindowSamples > vPcm.size()) {
            uiStart = 0;
            dtmf_rx_get(pRx, acDigits, sizeof(acDigits) - 1);
        }
    }
    dtmf_rx_free(pRx);
    state.counters["windows/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpandspDtmfRx);

// ----------------------------------------------------------- requirements

// Keys read by our function, one per start (values read per 32 ms window).
std::string ourKeys(const std::vector<double>& in_vSignal) {
    auto hKeys = scripts().evaluator.getFunction("d.keys");
    auto hAudio = scripts().evaluator.getVariable("audio");
    hKeys->reset();
    std::string strKeys;
    bool abOn[16] = {};
    std::vector<double> vPadded = in_vSignal;
    vPadded.resize(vPadded.size() + 1600, 0.0);
    for (std::size_t i = 0; i + kWindowSamples <= vPadded.size(); i += kWindowSamples) {
        Math::DoubleVector vWindow;
        vWindow.assign(vPadded.begin() + static_cast<std::ptrdiff_t>(i), vPadded.begin() + static_cast<std::ptrdiff_t>(i + kWindowSamples));
        hAudio->assign(vWindow);
        Math::DoubleVector vOut;
        if (!hKeys->evaluate(vOut) || vOut.size() != 16) return "error";
        for (int k = 0; k < 16; ++k) {
            if (!abOn[k] && vOut[k] >= 0.5) strKeys += kEventKeys[k];
            abOn[k] = vOut[k] >= 0.5 ? true : (vOut[k] < 0.49 ? false : abOn[k]);
        }
    }
    return strKeys;
}

std::string spandspKeys(const std::vector<double>& in_vSignal) {
    std::vector<std::int16_t> vPcm(in_vSignal.begin(), in_vSignal.end());
    vPcm.resize(vPcm.size() + 1600, 0);
    dtmf_rx_state_t* pRx = dtmf_rx_init(nullptr, nullptr, nullptr);
    for (std::size_t i = 0; i < vPcm.size(); i += 160)
        dtmf_rx(pRx, vPcm.data() + i, static_cast<int>(std::min<std::size_t>(160, vPcm.size() - i)));
    char acDigits[128] = {};
    const std::size_t uiCount = dtmf_rx_get(pRx, acDigits, sizeof(acDigits) - 1);
    dtmf_rx_free(pRx);
    return std::string(acDigits, uiCount);
}

std::vector<double> silence(double in_dSeconds) { return std::vector<double>(static_cast<std::size_t>(in_dSeconds * 8000.0 + 0.5), 0.0); }

std::vector<double> framed(const std::vector<double>& in_v, double in_dLead) {
    std::vector<double> v = silence(in_dLead);
    v.insert(v.end(), in_v.begin(), in_v.end());
    return v;
}

struct Tally {
    std::string strWhat;
    int iCases = 0;
    int iOurs = 0;
    int iTheirs = 0;
    void add(const std::vector<double>& in_vSignal, const std::string& in_strWanted) {
        ++iCases;
        iOurs += ourKeys(in_vSignal) == in_strWanted;
        iTheirs += spandspKeys(in_vSignal) == in_strWanted;
    }
};

void BM_DtmfRequirements(benchmark::State& state) {
    if (!scripts().bReady) {
        state.SkipWithError("script missing");
        return;
    }
    for (auto _ : state) {
        std::vector<Tally> vTallies;
        auto keys = [&](const char* szWhat, double dLevel, double dTwist, double dOffset, bool bRead) {
            Tally t{szWhat};
            for (const char* p = kGridKeys; *p; ++p)
                t.add(framed(Telvaro::Test::soxKey(*p, 0.1, dLevel, dTwist, dOffset), 0.1), bRead ? std::string(1, *p) : "");
            vTallies.push_back(t);
        };
        keys("16 keys, -10 dBm0", -10, 0, 0, true);
        keys("16 keys, 0 dBm0", 0, 0, 0, true);
        keys("16 keys, -25 dBm0", -25, 0, 0, true);
        keys("16 keys, 0 dBm0, twist +4 dB", 0, 4, 0, true);
        keys("16 keys, 0 dBm0, twist -8 dB", 0, -8, 0, true);
        keys("16 keys, -25 dBm0, twist +4 dB", -25, 4, 0, true);
        keys("16 keys, -25 dBm0, twist -8 dB", -25, -8, 0, true);
        keys("16 keys, offset +1.5 %", -10, 0, 0.015, true);
        keys("16 keys, offset -1.5 %", -10, 0, -0.015, true);
        keys("16 keys, offset +3.5 % (refuse)", -10, 0, 0.035, false);
        keys("16 keys, offset -3.5 % (refuse)", -10, 0, -0.035, false);
        for (double dSeconds : {0.020, 0.030, 0.035, 0.039, 0.045, 0.050}) {
            std::ostringstream what;
            what << "keys of " << dSeconds * 1000 << " ms, 5 positions" << (dSeconds < 0.04 ? " (refuse)" : "");
            Tally t{what.str()};
            for (double dLead : {0.100, 0.104, 0.111, 0.119, 0.125})
                for (char c : {'1', '5', '9', '#', 'D'})
                    t.add(framed(Telvaro::Test::soxKey(c, dSeconds), dLead), dSeconds < 0.04 ? "" : std::string(1, c));
            vTallies.push_back(t);
        }
        {
            Tally t{"10 keys/s, 60 ms on 40 ms off"};
            for (const char* szSequence : {"123A456B789C*0#D", "1111", "5599##00", "D*D*"}) {
                for (double dLead : {0.100, 0.109, 0.121}) {
                    std::vector<double> v = silence(dLead);
                    for (const char* p = szSequence; *p; ++p) {
                        const std::vector<double> vKey = Telvaro::Test::soxKey(*p, 0.060, -20, 2, 0.01);
                        v.insert(v.end(), vKey.begin(), vKey.end());
                        const std::vector<double> vGap = silence(0.040);
                        v.insert(v.end(), vGap.begin(), vGap.end());
                    }
                    t.add(v, szSequence);
                }
            }
            vTallies.push_back(t);
        }
        {
            Tally t{"speech-like, music-like, noise (refuse)"};
            for (const char* szSynth :
                 {"synth 3 sawtooth 110:190 equalizer 700 2q +15 equalizer 1200 2q +12 equalizer 2500 2q +10 tremolo 4 90 gain -15",
                  "synth 3 sawtooth 210:140 equalizer 300 2q +15 equalizer 2200 2q +12 tremolo 5 80 gain -12",
                  "synth 3 pinknoise tremolo 4 100 gain -12", "synth 3 pluck F5 pluck D6 gain -10",
                  "synth 3 pluck A4 pluck C#5 pluck E5 pluck A5 gain -12", "synth 3 square 698:1209 gain -18",
                  "synth 3 trapezium G5 trapezium C5 gain -15", "synth 3 pluck G5 pluck E6 pluck C6 gain -12",
                  "synth 2 whitenoise gain -10", "synth 1 sine 697 gain -10", "synth 1 sine 440 sine 350 gain -10"})
                t.add(Telvaro::Test::soxSynth(szSynth), "");
            t.add(silence(1.0), "");
            vTallies.push_back(t);
        }
        std::printf("\n%-44s %7s %7s %7s\n", "signals (sox, mu-law)", "cases", "ours", "spandsp");
        for (const Tally& t : vTallies) std::printf("%-44s %7d %7d %7d\n", t.strWhat.c_str(), t.iCases, t.iOurs, t.iTheirs);
    }
}
BENCHMARK(BM_DtmfRequirements)->Iterations(1);

} // namespace
