// The DTMF function of the tone package (DtmfDetector, called by the
// script "dtmf"'s all_dtmfs) per 32 ms window, beside the sixteen
// DualToneDetector calls it replaces and spandsp's DTMF receiver (the
// reference; benchmark only), all through the same audio; the receiver
// behind it alone on 20 ms packets beside spandsp's on the same packets,
// with heap allocations per packet after warm-up (goal: none).
// BM_DtmfRequirements runs once and prints, for each requirement on DTMF
// reception, how many signals each receiver got right: every key at
// -36..0 dBm0 with twist +4/-8 dB, offsets of +-1.5 % (to read) and +-3.5 %
// (to refuse), durations of 10 to 60 ms at every position against our
// blocks, sequences of 10 keys a second with 40 ms gaps, keys in white and
// pink noise at 10 and 6 dB signal-to-noise, speech-like and music-like
// signals, noise and silence (sox audio through mu-law), and how long after
// its start each receiver reported a key (20 ms packets).
#include "ToneSignals.h"

#include <mathxpr/MathXpr.h>
#include <mathxpr/ToneDetectors.h>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "BenchUtil.h"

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

// 256 samples are 32 ms at 8 kHz, the window the script functions are given each time.
const std::size_t kWindowSamples = 256;
// Index i here is the DualToneDetector at position i of duals(); kEventKeys gives the key that
// ourKeys reports for output k of DtmfDetector.
const char kGridKeys[] = "123A456B789C*0#D";
const char kEventKeys[] = "0123456789*#ABCD";

// One evaluator shared by all benchmarks: script "d" defines keys() through all_dtmfs over the
// variable audio, and duals() as a list of 16 DualToneDetectors, one per key of kGridKeys.
struct Scripts {
    Evaluator evaluator;
    bool bReady = false;
    Scripts() {
        std::ostringstream script;
        script << "all_dtmfs(x) = DtmfDetector(x);\nkeys() = all_dtmfs(audio);\nduals() = {";
        for (int i = 0; i < 16; ++i) {
            double dLow = 0.0, dHigh = 0.0;
            Telvaro::Test::dtmfFrequencies(kGridKeys[i], dLow, dHigh);
            // Each tone's width is 1.5 % of its frequency, so a low tone of 697 Hz would be
            // written with 10.455.
            script << (i ? ", " : " ") << "DualToneDetector<" << dLow << ", " << dLow * 0.015 << ", " << dHigh << ", "
                   << dHigh * 0.015 << ">(audio)";
        }
        script << " };\n";
        std::istringstream in(script.str());
        // The steps run in order and stop at the first failure, which leaves bReady false; every
        // benchmark and the requirements check it first.
        bReady = evaluator.addExpression(new VariableImpl("audio")) && evaluator.addScript(in, "d") && evaluator.link(false) &&
                 evaluator.reconfigureExpressions();
    }
};

// Built once, on first use, and kept for the whole run.
Scripts& scripts() {
    static Scripts s_scripts;
    return s_scripts;
}

// One second of key 5 at -10 from sox; the callers treat fewer than 8 windows of it as the sox
// signal missing.
const std::vector<double>& keyFive() {
    static const std::vector<double> s_v = Telvaro::Test::soxKey('5', 1.0, -10);
    return s_v;
}

// Cuts keyFive into whole 256-sample windows, runs each once before timing, then evaluates them in
// turn; allocs/window is the heap allocations during the timed loop divided by its iterations.
void runFunction(benchmark::State& state, const char* in_szFunction) {
    if (!scripts().bReady || keyFive().size() < 8 * kWindowSamples) {
        state.SkipWithError("script or sox signal missing");
        return;
    }
    auto hFunction = scripts().evaluator.getFunction(in_szFunction);
    auto hAudio = scripts().evaluator.getVariable("audio");
    std::vector<Math::DoubleVector> vWindows;
    // Only whole windows: 8000 samples give 31 windows, and the last 64 samples are dropped.
    for (std::size_t i = 0; i + kWindowSamples <= keyFive().size(); i += kWindowSamples) {
        Math::DoubleVector v;
        v.assign(keyFive().begin() + static_cast<std::ptrdiff_t>(i), keyFive().begin() + static_cast<std::ptrdiff_t>(i + kWindowSamples));
        vWindows.push_back(v);
    }
    Math::DoubleVector vOut;
    std::size_t uiNext = 0;
    // This pass over all windows comes before the allocation count, so allocations made on first
    // use are not counted.
    for (std::size_t i = 0; i < vWindows.size(); ++i) {
        hAudio->assign(vWindows[i]);
        hFunction->evaluate(vOut);
    }
    const long lAllocationsBefore = BenchUtil::allocationsSoFar();
    for (auto _ : state) {
        hAudio->assign(vWindows[uiNext]);
        // Wraps to the first window after the last, so every iteration has audio.
        uiNext = (uiNext + 1) % vWindows.size();
        hFunction->evaluate(vOut);
        benchmark::DoNotOptimize(vOut.data());
    }
    state.counters["windows/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["allocs/window"] =
        static_cast<double>(BenchUtil::allocationsSoFar() - lAllocationsBefore) / static_cast<double>(state.iterations());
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
    // spandsp takes 16-bit samples; each double is converted by truncation toward zero.
    std::vector<std::int16_t> vPcm(keyFive().begin(), keyFive().end());
    dtmf_rx_state_t* pRx = dtmf_rx_init(nullptr, nullptr, nullptr);
    char acDigits[64];
    std::size_t uiStart = 0;
    for (auto _ : state) {
        dtmf_rx(pRx, vPcm.data() + uiStart, static_cast<int>(kWindowSamples));
        uiStart += kWindowSamples;
        // When the next window would run past the end, it starts again and reads out the digits
        // found, so they do not pile up over the passes.
        if (uiStart + kWindowSamples > vPcm.size()) {
            uiStart = 0;
            dtmf_rx_get(pRx, acDigits, sizeof(acDigits) - 1);
        }
    }
    dtmf_rx_free(pRx);
    state.counters["windows/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpandspDtmfRx);

const std::size_t kPacket = 160;

// The receiver alone and spandsp's on 20 ms packets of the same audio.
void BM_DtmfReceiverPackets(benchmark::State& state) {
    if (keyFive().size() < 8 * kWindowSamples) {
        state.SkipWithError("sox signal missing");
        return;
    }
    const std::vector<double>& v = keyFive();
    // Rounded down to whole packets: 8100 samples give 8000, that is, 50 packets.
    const std::size_t uiEnd = v.size() - v.size() % kPacket;
    DtmfReceiver receiver;
    double adKeys[16];
    // The receiver sees the whole signal once before allocations are counted.
    for (std::size_t i = 0; i < uiEnd; i += kPacket) receiver.push(v.data() + i, kPacket, adKeys);
    const long lAllocationsBefore = BenchUtil::allocationsSoFar();
    std::size_t uiAt = 0;
    for (auto _ : state) {
        receiver.push(v.data() + uiAt, kPacket, adKeys);
        benchmark::DoNotOptimize(adKeys);
        // The modulo keeps uiAt on a packet boundary below uiEnd.
        uiAt = (uiAt + kPacket) % uiEnd;
    }
    const double dPackets = static_cast<double>(state.iterations());
    state.counters["allocs/packet"] = static_cast<double>(BenchUtil::allocationsSoFar() - lAllocationsBefore) / dPackets;
    // Each packet is 20 ms of one channel, so packets per second times 0.020 is the channels one
    // core keeps up with: 100000 packets/s gives 2000.
    state.counters["channels/core"] = benchmark::Counter(dPackets * 0.020, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DtmfReceiverPackets);

void BM_SpandspDtmfRxPackets(benchmark::State& state) {
    if (keyFive().size() < 8 * kWindowSamples) {
        state.SkipWithError("sox signal missing");
        return;
    }
    std::vector<std::int16_t> vPcm(keyFive().begin(), keyFive().end());
    // Same rounding to whole packets as for our receiver, so both see the same pieces.
    const std::size_t uiEnd = vPcm.size() - vPcm.size() % kPacket;
    dtmf_rx_state_t* pRx = dtmf_rx_init(nullptr, nullptr, nullptr);
    char acDigits[64];
    std::size_t uiAt = 0;
    for (auto _ : state) {
        dtmf_rx(pRx, vPcm.data() + uiAt, static_cast<int>(kPacket));
        uiAt = (uiAt + kPacket) % uiEnd;
        // uiAt is 0 once per pass, and the digits are read out then.
        if (uiAt == 0) dtmf_rx_get(pRx, acDigits, sizeof(acDigits) - 1);
    }
    dtmf_rx_free(pRx);
    state.counters["channels/core"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.020, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpandspDtmfRxPackets);

// ----------------------------------------------------------- requirements

// Keys read by our function, one per start (values read per 32 ms window).
std::string ourKeys(const std::vector<double>& in_vSignal) {
    // Works on the shared evaluator, so these calls must not overlap with a benchmark that uses
    // it.
    auto hKeys = scripts().evaluator.getFunction("d.keys");
    auto hAudio = scripts().evaluator.getVariable("audio");
    // Reset so that state left from the previous signal does not carry into this one.
    hKeys->reset();
    std::string strKeys;
    bool abOn[16] = {};
    std::vector<double> vPadded = in_vSignal;
    // 1600 zero samples (200 ms) after the signal, so a key near its end still gets windows after
    // it.
    vPadded.resize(vPadded.size() + 1600, 0.0);
    for (std::size_t i = 0; i + kWindowSamples <= vPadded.size(); i += kWindowSamples) {
        Math::DoubleVector vWindow;
        vWindow.assign(vPadded.begin() + static_cast<std::ptrdiff_t>(i), vPadded.begin() + static_cast<std::ptrdiff_t>(i + kWindowSamples));
        hAudio->assign(vWindow);
        Math::DoubleVector vOut;
        // "error" never equals a wanted string, so a failed evaluation counts as wrong for the
        // case.
        if (!hKeys->evaluate(vOut) || vOut.size() != 16) return "error";
        for (int k = 0; k < 16; ++k) {
            // A key is reported only when its value reaches 0.5 while it is off.
            if (!abOn[k] && vOut[k] >= 0.5) strKeys += kEventKeys[k];
            // It turns off only below 0.49 and keeps its state in between: values 0.6, 0.495, 0.6
            // give a single key.
            abOn[k] = vOut[k] >= 0.5 ? true : (vOut[k] < 0.49 ? false : abOn[k]);
        }
    }
    return strKeys;
}

// Same 200 ms of padding as ourKeys, fed in 160-sample packets (the last may be shorter); the
// digits are read once at the end, at most 127.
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

// Rounded to the nearest sample: 0.1 s gives 800.
std::vector<double> silence(double in_dSeconds) { return std::vector<double>(static_cast<std::size_t>(in_dSeconds * 8000.0 + 0.5), 0.0); }

// in_dLead seconds of silence, then the signal.
std::vector<double> framed(const std::vector<double>& in_v, double in_dLead) {
    std::vector<double> v = silence(in_dLead);
    v.insert(v.end(), in_v.begin(), in_v.end());
    return v;
}

// One row of the table: iOurs and iTheirs count the cases whose keys match the wanted string
// exactly.
struct Tally {
    std::string strWhat;
    int iCases = 0;
    int iOurs = 0;
    int iTheirs = 0;
    // Keys read that were not there (ours, theirs).
    int iOursFalse = 0;
    int iTheirsFalse = 0;
    void add(const std::vector<double>& in_vSignal, const std::string& in_strWanted) {
        ++iCases;
        const std::string strOurs = ourKeys(in_vSignal);
        const std::string strTheirs = spandspKeys(in_vSignal);
        iOurs += strOurs == in_strWanted;
        iTheirs += strTheirs == in_strWanted;
        // False keys are counted only where no key is wanted: each key reported there counts as
        // one.
        if (in_strWanted.empty()) {
            iOursFalse += static_cast<int>(strOurs.size());
            iTheirsFalse += static_cast<int>(strTheirs.size());
        }
    }
};

// Samples from the key's start to the end of the piece of in_uiChunk
// samples after which each receiver first reported a key (-1: none).
long ourDelay(const std::vector<double>& in_vSignal, std::size_t in_uiStart, std::size_t in_uiChunk) {
    // Feeds whole pieces (a shorter last piece is skipped); the first piece after which any of the
    // 16 values is exactly 1.0 sets the delay. Example: start 800, pieces of 160, report after the
    // piece at 960 gives 1120 - 800 = 320 samples.
    DtmfReceiver receiver;
    double adKeys[16];
    for (std::size_t i = 0; i + in_uiChunk <= in_vSignal.size(); i += in_uiChunk) {
        receiver.push(in_vSignal.data() + i, in_uiChunk, adKeys);
        for (double d : adKeys)
            if (d == 1.0) return static_cast<long>(i + in_uiChunk) - static_cast<long>(in_uiStart);
    }
    return -1;
}

long spandspDelay(const std::vector<double>& in_vSignal, std::size_t in_uiStart, std::size_t in_uiChunk) {
    std::vector<std::int16_t> vPcm(in_vSignal.begin(), in_vSignal.end());
    dtmf_rx_state_t* pRx = dtmf_rx_init(nullptr, nullptr, nullptr);
    long lDelay = -1;
    char acDigits[16];
    // Stops at the first piece after which spandsp holds a digit.
    for (std::size_t i = 0; i + in_uiChunk <= vPcm.size() && lDelay < 0; i += in_uiChunk) {
        dtmf_rx(pRx, vPcm.data() + i, static_cast<int>(in_uiChunk));
        if (dtmf_rx_get(pRx, acDigits, sizeof(acDigits) - 1) > 0)
            lDelay = static_cast<long>(i + in_uiChunk) - static_cast<long>(in_uiStart);
    }
    dtmf_rx_free(pRx);
    return lDelay;
}

void BM_DtmfRequirements(benchmark::State& state) {
    if (!scripts().bReady) {
        state.SkipWithError("script missing");
        return;
    }
    for (auto _ : state) {
        std::vector<Tally> vTallies;
        // Every grid key for 100 ms after 100 ms of silence; the key is wanted if bRead, otherwise
        // nothing.
        auto keys = [&](const char* szWhat, double dLevel, double dTwist, double dOffset, bool bRead) {
            Tally t{szWhat};
            for (const char* p = kGridKeys; *p; ++p)
                t.add(framed(Telvaro::Test::soxKey(*p, 0.1, dLevel, dTwist, dOffset), 0.1), bRead ? std::string(1, *p) : "");
            vTallies.push_back(t);
        };
        keys("16 keys, -10 dBm0", -10, 0, 0, true);
        keys("16 keys, 0 dBm0", 0, 0, 0, true);
        keys("16 keys, -36 dBm0", -36, 0, 0, true);
        keys("16 keys, 0 dBm0, twist +4 dB", 0, 4, 0, true);
        keys("16 keys, 0 dBm0, twist -8 dB", 0, -8, 0, true);
        keys("16 keys, -36 dBm0, twist +4 dB", -36, 4, 0, true);
        keys("16 keys, -36 dBm0, twist -8 dB", -36, -8, 0, true);
        keys("16 keys, offset +1.5 %", -10, 0, 0.015, true);
        keys("16 keys, offset -1.5 %", -10, 0, -0.015, true);
        keys("16 keys, -36 dBm0, -8 dB, +1.5 %", -36, -8, 0.015, true);
        keys("16 keys, offset +3.5 % (refuse)", -10, 0, 0.035, false);
        keys("16 keys, offset -3.5 % (refuse)", -10, 0, -0.035, false);
        for (double dSeconds : {0.010, 0.015, 0.020, 0.025, 0.030, 0.035, 0.040, 0.045, 0.050, 0.060}) {
            // The margins keep 0.020 on the refuse side and 0.040 on the read side however the
            // values are stored; durations between them are expected to be read, with no goal.
            const bool bRefuse = dSeconds <= 0.0205;
            const bool bRead = dSeconds >= 0.0395;
            std::ostringstream what;
            what << "keys of " << dSeconds * 1000 << " ms, 8 positions"
                 << (bRefuse ? " (refuse)" : (bRead ? "" : " (no goal: read)"));
            Tally t{what.str()};
            for (char c : {'1', '5', '9', '#', 'D'}) {
                const std::vector<double> vKey = Telvaro::Test::soxKey(c, dSeconds);
                // Leads of 800 to 828 in steps of 4, 8 positions: 100 ms of silence plus 0 to 28
                // samples, which moves the key against our 256-sample windows.
                for (std::size_t uiLead = 800; uiLead < 832; uiLead += 4) {
                    std::vector<double> v(uiLead, 0.0);
                    v.insert(v.end(), vKey.begin(), vKey.end());
                    t.add(v, bRefuse ? "" : std::string(1, c));
                }
            }
            vTallies.push_back(t);
        }
        for (double dOn : {0.060, 0.040}) {
            // One key plus a 40 ms gap: 60 ms on gives 100 ms a key (10 a second), 40 ms gives 80
            // ms (12.5 a second).
            Tally t{dOn > 0.05 ? "10 keys/s, 60 ms on 40 ms off" : "12.5 keys/s, 40 ms on 40 ms off"};
            for (const char* szSequence : {"123A456B789C*0#D", "1111", "5599##00", "D*D*"}) {
                // Three leads move the whole sequence against the windows.
                for (double dLead : {0.100, 0.109, 0.121}) {
                    std::vector<double> v = silence(dLead);
                    for (const char* p = szSequence; *p; ++p) {
                        // Each key is made with the arguments -20, 2 and 0.01, in the order of
                        // level, twist and offset used by the keys lambda above.
                        const std::vector<double> vKey = Telvaro::Test::soxKey(*p, dOn, -20, 2, 0.01);
                        v.insert(v.end(), vKey.begin(), vKey.end());
                        const std::vector<double> vGap = silence(0.040);
                        v.insert(v.end(), vGap.begin(), vGap.end());
                    }
                    t.add(v, szSequence);
                }
            }
            vTallies.push_back(t);
        }
        // Keys of 50 ms at -10 and -20 dBm0 inside 250 ms of noise (sox's
        // repeatable noise, a different stretch for each key).
        for (const char* szNoise : {"whitenoise", "pinknoise"}) {
            // 8 draws for each of 16 keys, each a stretch of 2000 samples (250 ms); one second
            // more is asked for, and the noise is skipped if sox returns less.
            const std::size_t uiDraws = 8;
            const std::size_t uiLength = 2000;
            const std::vector<double> vNoise =
                Telvaro::Test::soxRepeatableNoise(szNoise, static_cast<double>(uiDraws * 16 * uiLength) / 8000.0 + 1.0);
            if (vNoise.size() < uiDraws * 16 * uiLength) continue;
            double dNoisePower = 0.0;
            for (double d : vNoise) dNoisePower += d * d;
            dNoisePower /= static_cast<double>(vNoise.size());
            for (double dSnr : {10.0, 6.0}) {
                std::ostringstream what;
                what << "50 ms keys, " << szNoise << " " << dSnr << " dB SNR";
                Tally t{what.str()};
                for (double dLevel : {-10.0, -20.0}) {
                    // Scales the noise so that its measured power equals the power of the key
                    // level minus the SNR: a key at -10 dBm0 with 10 dB SNR gets noise at -20
                    // dBm0.
                    const double dGain = std::sqrt(Telvaro::Test::dbm0Power(dLevel - dSnr) / dNoisePower);
                    for (const char* p = kGridKeys; *p; ++p) {
                        const std::vector<double> vKey = Telvaro::Test::soxKey(*p, 0.05, dLevel);
                        for (std::size_t uiDraw = 0; uiDraw < uiDraws; ++uiDraw) {
                            // Stretch (key index times 8 plus draw) times 2000, so every case has
                            // its own noise.
                            const std::size_t uiFrom = (static_cast<std::size_t>(p - kGridKeys) * uiDraws + uiDraw) * uiLength;
                            std::vector<double> v(vNoise.begin() + static_cast<std::ptrdiff_t>(uiFrom),
                                                  vNoise.begin() + static_cast<std::ptrdiff_t>(uiFrom + uiLength));
                            for (double& d : v) d *= dGain;
                            // The key starts 800 + 5 x draw samples into the stretch (100 ms plus
                            // 0 to 35 samples); a 50 ms key of 400 samples ends well inside the
                            // 2000.
                            for (std::size_t n = 0; n < vKey.size(); ++n) v[800 + 5 * uiDraw + n] += vKey[n];
                            t.add(v, std::string(1, *p));
                        }
                    }
                }
                vTallies.push_back(t);
            }
        }
        {
            // Signals with no key at all: each key read for them counts as a false key.
            Tally t{"speech-like, music-like, noise (refuse)"};
            for (const char* szSynth :
                 {"synth 3 sawtooth 110:190 equalizer 700 2q +15 equalizer 1200 2q +12 equalizer 2500 2q +10 tremolo 4 90 gain -15",
                  "synth 3 sawtooth 210:140 equalizer 300 2q +15 equalizer 2200 2q +12 tremolo 5 80 gain -12",
                  "synth 5 sawtooth 100:300 sawtooth 150:80 gain -12", "synth 3 pinknoise tremolo 4 100 gain -12",
                  "synth 3 pluck F5 pluck D6 gain -10", "synth 3 pluck A4 pluck C#5 pluck E5 pluck A5 gain -12",
                  "synth 4 pluck E5 pluck B5 pluck G#5 gain -8", "synth 3 square 698:1209 gain -18",
                  "synth 3 trapezium G5 trapezium C5 gain -15", "synth 3 pluck G5 pluck E6 pluck C6 gain -12",
                  "synth 4 sawtooth 233 sawtooth 349 gain -10", "synth 2 whitenoise gain -10", "synth 1 sine 697 gain -10",
                  "synth 1 sine 1633 gain -10", "synth 1 sine 440 sine 350 gain -10"})
                t.add(Telvaro::Test::soxSynth(szSynth), "");
            t.add(silence(1.0), "");
            vTallies.push_back(t);
        }
        // The table goes to stderr: cases, cases ours got right, cases spandsp got right, and
        // false keys where there are any.
        std::fprintf(stderr, "\n%-44s %7s %7s %7s\n", "signals (sox, mu-law)", "cases", "ours", "spandsp");
        for (const Tally& t : vTallies) {
            std::fprintf(stderr, "%-44s %7d %7d %7d", t.strWhat.c_str(), t.iCases, t.iOurs, t.iTheirs);
            if (t.iOursFalse + t.iTheirsFalse > 0) std::fprintf(stderr, "   false keys: ours %d, spandsp %d", t.iOursFalse, t.iTheirsFalse);
            std::fprintf(stderr, "\n");
        }
        // Delay of the report: 100 ms keys at -20 dBm0 at 32 positions
        // against the pieces, given sample by sample (the receiver's own
        // decision) and in 20 ms packets.
        for (std::size_t uiChunk : {std::size_t(1), kPacket}) {
            BenchUtil::DelayTally tally;
            for (char c : {'1', '6', '0', 'D'}) {
                const std::vector<double> vKey = Telvaro::Test::soxKey(c, 0.1, -20);
                // 32 leads, 800 to 955 in steps of 5.
                for (std::size_t uiLead = 800; uiLead < 960; uiLead += 5) {
                    std::vector<double> v(uiLead, 0.0);
                    v.insert(v.end(), vKey.begin(), vKey.end());
                    // 200 ms of silence after the key, so a late report still falls inside the
                    // signal.
                    v.resize(v.size() + 1600, 0.0);
                    tally.add(ourDelay(v, uiLead, uiChunk), spandspDelay(v, uiLead, uiChunk));
                }
            }
            tally.print(uiChunk == 1 ? "report delay (ms), sample by sample          "
                                     : "report delay (ms), 20 ms packets            ");
        }
    }
}
// One iteration: the table is printed once.
BENCHMARK(BM_DtmfRequirements)->Iterations(1);

} // namespace
