// A tone detector from the factory over the built tone package, with every
// call-progress rule and DTMF started, fed 20 ms mu-law packets (160 bytes)
// of a mixed signal (dial tone, keys, ringback, busy, reorder, silence):
// channels one core serves in real time (20 ms of audio over the CPU time
// of one packet; goal: at most 1.5 times the reference's CPU, at least
// 3,000 channels per core) and heap allocations per packet after the
// warm-up (goal: none).  Beside it the reference on the same audio:
// spandsp's DTMF receiver plus its supervisory-tone receiver set up with
// the same North American tones (benchmark only).  The same for DTMF alone
// against spandsp's DTMF receiver alone, and (BM_FactoryDtmfReportDelay,
// printed once) how long after its start a key is reported through the
// factory's detector and by spandsp, sample by sample and in 20 ms packets.
//
// Run on an optimised build: build/bench/bin/tone_factory_bench.
#include "BenchUtil.h"

#include <telvaro/ParameterTrie.h>
#include <telvaro/media/ToneDetectorFactory.h>

#include <media/Format.h>

#include <benchmark/benchmark.h>

extern "C" {
#include <spandsp.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "AllocationCounter.h"

namespace {

const std::size_t kPacket = 160;

// 20 s of call audio, mu-law: each segment's tones at -13 dBm0 apiece.
const std::vector<unsigned char>& callAudio() {
    static const std::vector<unsigned char> s_v = [] {
        struct Segment {
            double dSeconds;
            double f1, f2;
        };
        std::vector<Segment> vSegments = {{2.0, 350, 440}};
        const char* szKeys = "0123456789";
        const double adRow[] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852};
        const double adCol[] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1336, 1477};
        for (int i = 0; szKeys[i]; ++i) {
            vSegments.push_back({0.1, adRow[i], adCol[i]});
            vSegments.push_back({0.1, 0, 0});
        }
        for (int i = 0; i < 2; ++i) {
            vSegments.push_back({2.0, 440, 480});
            vSegments.push_back({2.0, 0, 0});
        }
        for (int i = 0; i < 4; ++i) {
            vSegments.push_back({0.5, 480, 620});
            vSegments.push_back({0.5, 0, 0});
        }
        for (int i = 0; i < 4; ++i) {
            vSegments.push_back({0.25, 480, 620});
            vSegments.push_back({0.25, 0, 0});
        }
        std::vector<unsigned char> v;
        const double dAmplitude = 22657.0 * std::pow(10.0, -13.0 / 20.0);
        double t = 0.0;
        for (const Segment& s : vSegments) {
            const std::size_t n = static_cast<std::size_t>(s.dSeconds * 8000.0);
            for (std::size_t i = 0; i < n; ++i, t += 1.0 / 8000.0) {
                const double x = s.f1 > 0 ? dAmplitude * (std::sin(2 * M_PI * s.f1 * t) + std::sin(2 * M_PI * s.f2 * t)) : 0.0;
                v.push_back(::Media::Format::linear2ulaw(x));
            }
        }
        return v;
    }();
    return s_v;
}

struct CountingObserver : public Telvaro::MediaEndpointProcessor::Observer {
    void onEvent(const Telvaro::MediaEndpointProcessorEvent&) override { ++lEvents; }
    long lEvents = 0;
};

// 4 s of digital silence: the same work per packet, no event.
const std::vector<unsigned char>& silentAudio() {
    static const std::vector<unsigned char> s_v(4 * 8000, ::Media::Format::linear2ulaw(0.0));
    return s_v;
}

// The built package and the shipped tone sets; loggers quietened.
bool configureFactory(Telvaro::Media::ToneDetectorFactory& io_factory) {
    BenchUtil::quietLoggers();
    Telvaro::TSHandle<Telvaro::ParameterTrie> hConfig(new Telvaro::ParameterTrie());
    hConfig->setStringParameter("voxmantle.media.tonePackage.file", VOXMANTLE_TONE_PACKAGE_SCRAMBLED);
    hConfig->setStringParameter("voxmantle.media.toneDB.dir", VOXMANTLE_TONEDB_DIR);
    hConfig->setStringParameter("voxmantle.media.toneDB.schemaFile", "tone-set.rng");
    return io_factory.configure(hConfig);
}

void runFactoryDetector(benchmark::State& state, const std::vector<unsigned char>& vAudio, bool in_bDtmf = true,
                        bool in_bRules = true) {
    Telvaro::Media::ToneDetectorFactory factory;
    if (!configureFactory(factory)) {
        state.SkipWithError("factory not configured (package missing?)");
        return;
    }
    auto hDetector = factory.newToneDetector("us");
    if (hDetector.isNull()) {
        state.SkipWithError("no detector for us");
        return;
    }
    CountingObserver* const pObserver = new CountingObserver;
    const auto key = hDetector->addObserver(pObserver);
    for (const char* szRule : {"dial", "ringing", "busy", "reorder", "sit", "disconnect", "dial_start", "dtmfs"})
        if (std::string(szRule) == "dtmfs" ? in_bDtmf : in_bRules) hDetector->startDetection(szRule, key);
    ::Media::Format format;
    format.initFrom(::Media::Format::ePCMU);
    std::size_t uiAt = 0;
    // Warm-up: the whole signal once.
    for (std::size_t i = 0; i < vAudio.size() / kPacket; ++i) {
        hDetector->writeData(vAudio.data() + uiAt, kPacket, 0, format);
        uiAt = (uiAt + kPacket) % vAudio.size();
    }
    const long lAllocationsBefore = BenchUtil::allocationsSoFar();
    for (auto _ : state) {
        if (!hDetector->writeData(vAudio.data() + uiAt, kPacket, 0, format)) {
            state.SkipWithError("writeData failed");
            return;
        }
        uiAt = (uiAt + kPacket) % vAudio.size();
    }
    const double dPackets = static_cast<double>(state.iterations());
    state.counters["allocs/packet"] = static_cast<double>(BenchUtil::allocationsSoFar() - lAllocationsBefore) / dPackets;
    state.counters["channels/core"] = benchmark::Counter(dPackets * 0.020, benchmark::Counter::kIsRate);
    state.counters["events"] = static_cast<double>(pObserver->lEvents);
    hDetector->removeObserver(key);
}

void BM_FactoryDetectorAllRulesAndDtmf(benchmark::State& state) { runFactoryDetector(state, callAudio()); }
void BM_FactoryDetectorAllRulesAndDtmfSilence(benchmark::State& state) { runFactoryDetector(state, silentAudio()); }
BENCHMARK(BM_FactoryDetectorAllRulesAndDtmf);
BENCHMARK(BM_FactoryDetectorAllRulesAndDtmfSilence);
// Call progress alone: every rule of the tone set, no DTMF.
void BM_FactoryDetectorAllRules(benchmark::State& state) { runFactoryDetector(state, callAudio(), false); }
BENCHMARK(BM_FactoryDetectorAllRules);
// DTMF alone (against dtmf_rx alone: BM_SpandspDtmfAndSupervisoryTones/2).
void BM_FactoryDetectorDtmf(benchmark::State& state) { runFactoryDetector(state, callAudio(), true, false); }
BENCHMARK(BM_FactoryDetectorDtmf);

// How long after its start a key is reported through the factory's
// detector (DTMF alone) and by spandsp's dtmf_rx, on the same mu-law
// audio: keys of 100 ms at -20 dBm0 (-23 per tone), 4 keys at 32 positions
// against the packets, the package's windows and the receiver's blocks,
// written 1 sample at a time (the decision's own moment) and in 20 ms
// packets (the key shows at the end of a packet).  Runs once and prints.
struct StartObserver : public Telvaro::MediaEndpointProcessor::Observer {
    void onEvent(const Telvaro::MediaEndpointProcessorEvent& in_event) override {
        const auto* p = dynamic_cast<const ::Media::Signal::Detector::Event*>(&in_event);
        if (p && p->getSigDetEvtType() == ::Media::Signal::Detector::Event::eSIGNAL_START && lAt < 0) lAt = lWritten;
    }
    long lWritten = 0;
    long lAt = -1;
};

void BM_FactoryDtmfReportDelay(benchmark::State& state) {
    Telvaro::Media::ToneDetectorFactory factory;
    if (!configureFactory(factory)) {
        state.SkipWithError("factory not configured (package missing?)");
        return;
    }
    ::Media::Format format;
    format.initFrom(::Media::Format::ePCMU);
    // Samples from the key's start to the end of the write after which
    // the key was reported (-1: never).
    auto ours = [&](const std::vector<unsigned char>& in_v, long in_lStart, std::size_t in_uiChunk) {
        auto hDetector = factory.newToneDetector("us");
        if (hDetector.isNull()) return -1L;
        StartObserver* const pObserver = new StartObserver;
        const auto key = hDetector->addObserver(pObserver);
        hDetector->startDetection("dtmfs", key);
        for (std::size_t i = 0; i + in_uiChunk <= in_v.size() && pObserver->lAt < 0; i += in_uiChunk) {
            pObserver->lWritten = static_cast<long>(i + in_uiChunk);
            hDetector->writeData(in_v.data() + i, in_uiChunk, 0, format);
        }
        const long lAt = pObserver->lAt;
        hDetector->removeObserver(key);
        return lAt < 0 ? -1L : lAt - in_lStart;
    };
    auto theirs = [&](const std::vector<unsigned char>& in_v, long in_lStart, std::size_t in_uiChunk) {
        std::vector<std::int16_t> vPcm;
        for (unsigned char c : in_v) vPcm.push_back(static_cast<std::int16_t>(::Media::Format::ulaw2linear(c)));
        dtmf_rx_state_t* pRx = dtmf_rx_init(nullptr, nullptr, nullptr);
        long lDelay = -1;
        char acDigits[16];
        for (std::size_t i = 0; i + in_uiChunk <= vPcm.size() && lDelay < 0; i += in_uiChunk) {
            dtmf_rx(pRx, vPcm.data() + i, static_cast<int>(in_uiChunk));
            if (dtmf_rx_get(pRx, acDigits, sizeof(acDigits) - 1) > 0) lDelay = static_cast<long>(i + in_uiChunk) - in_lStart;
        }
        dtmf_rx_free(pRx);
        return lDelay;
    };
    for (auto _ : state) {
        for (std::size_t uiChunk : {std::size_t(1), kPacket}) {
            BenchUtil::DelayTally tally;
            const double adRow[] = {697, 770, 941, 941}, adColumn[] = {1209, 1477, 1336, 1633};  // 1 6 0 D
            for (std::size_t k = 0; k < 4; ++k) {
                for (std::size_t uiLead = 800; uiLead < 960; uiLead += 5) {
                    const double dAmplitude = 22657.0 * std::pow(10.0, -23.0 / 20.0);
                    std::vector<unsigned char> v(uiLead, ::Media::Format::linear2ulaw(0.0));
                    for (std::size_t n = 0; n < 800; ++n) {
                        const double t = static_cast<double>(n) / 8000.0;
                        v.push_back(::Media::Format::linear2ulaw(
                            dAmplitude * (std::sin(2 * M_PI * adRow[k] * t) + std::sin(2 * M_PI * adColumn[k] * t))));
                    }
                    v.resize(v.size() + 1600, ::Media::Format::linear2ulaw(0.0));
                    tally.add(ours(v, static_cast<long>(uiLead), uiChunk), theirs(v, static_cast<long>(uiLead), uiChunk));
                }
            }
            tally.print(uiChunk == 1 ? "factory DTMF report delay (ms), sample by sample  "
                                     : "factory DTMF report delay (ms), 20 ms packets     ");
        }
    }
}
BENCHMARK(BM_FactoryDtmfReportDelay)->Iterations(1);

void reportNothing(void*, int, int, int) {}

// spandsp: the DTMF receiver and the supervisory-tone receiver with the
// North American dial, ringback, busy, reorder and SIT tones (range(0) 0:
// the supervisory-tone receiver alone, 2: the DTMF receiver alone).
void BM_SpandspDtmfAndSupervisoryTones(benchmark::State& state) {
    const bool bDtmf = state.range(0) != 0;
    const bool bSupervisory = state.range(0) != 2;
    super_tone_rx_descriptor_t* pDescriptor = super_tone_rx_make_descriptor(nullptr);
    int iTone = super_tone_rx_add_tone(pDescriptor);
    super_tone_rx_add_element(pDescriptor, iTone, 350, 440, 1000, 0);  // dial
    iTone = super_tone_rx_add_tone(pDescriptor);
    super_tone_rx_add_element(pDescriptor, iTone, 440, 480, 1800, 2200);  // ringback
    super_tone_rx_add_element(pDescriptor, iTone, 0, 0, 3600, 4400);
    iTone = super_tone_rx_add_tone(pDescriptor);
    super_tone_rx_add_element(pDescriptor, iTone, 480, 620, 450, 550);  // busy
    super_tone_rx_add_element(pDescriptor, iTone, 0, 0, 450, 550);
    iTone = super_tone_rx_add_tone(pDescriptor);
    super_tone_rx_add_element(pDescriptor, iTone, 480, 620, 225, 275);  // reorder
    super_tone_rx_add_element(pDescriptor, iTone, 0, 0, 225, 275);
    iTone = super_tone_rx_add_tone(pDescriptor);
    super_tone_rx_add_element(pDescriptor, iTone, 950, 0, 260, 400);  // SIT
    super_tone_rx_add_element(pDescriptor, iTone, 1400, 0, 260, 400);
    super_tone_rx_add_element(pDescriptor, iTone, 1777, 0, 340, 420);
    super_tone_rx_state_t* pSuper = super_tone_rx_init(nullptr, pDescriptor, reportNothing, nullptr);
    dtmf_rx_state_t* pDtmf = dtmf_rx_init(nullptr, nullptr, nullptr);
    std::vector<std::int16_t> vPcm;
    for (unsigned char c : callAudio()) vPcm.push_back(static_cast<std::int16_t>(::Media::Format::ulaw2linear(c)));
    char acDigits[128];
    std::size_t uiAt = 0;
    for (auto _ : state) {
        // The G.711 decoding is part of the job, as it is for our detector.
        std::int16_t aPacket[kPacket];
        for (std::size_t i = 0; i < kPacket; ++i)
            aPacket[i] = static_cast<std::int16_t>(::Media::Format::ulaw2linear(callAudio()[uiAt + i]));
        if (bDtmf) dtmf_rx(pDtmf, aPacket, static_cast<int>(kPacket));
        if (bSupervisory) super_tone_rx(pSuper, aPacket, static_cast<int>(kPacket));
        uiAt = (uiAt + kPacket) % (vPcm.size() - vPcm.size() % kPacket);
        if (uiAt == 0) dtmf_rx_get(pDtmf, acDigits, sizeof(acDigits) - 1);
    }
    state.counters["channels/core"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.020, benchmark::Counter::kIsRate);
    dtmf_rx_free(pDtmf);
    super_tone_rx_free(pSuper);
    super_tone_rx_free_descriptor(pDescriptor);
}
BENCHMARK(BM_SpandspDtmfAndSupervisoryTones)->Arg(1)->Arg(0)->Arg(2);

} // namespace
