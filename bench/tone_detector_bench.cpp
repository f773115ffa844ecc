// The tone detector's writeData per 20 ms mu-law packet (160 bytes) with
// one dual-tone classifier started (a busy tone, 480 + 620 Hz, coming and
// going every half second), reported as channels one core serves in real
// time (20 ms of audio per packet divided by the time per packet), with the
// heap allocations per packet after the warm-up counted (goal: none).
// Beside it the cost of a packet while nothing is subscribed.
//
// Run on an optimised build: build/bench/bin/tone_detector_bench.
#include "BenchUtil.h"

#include "ToneDetectorTestUtil.h"

#include <media/Format.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "AllocationCounter.h"

namespace {

using Telvaro::Media::ToneDetectorImpl;

const std::size_t kPacket = 160;  // 20 ms at 8 kHz

// 4 s of busy cadence (0.5 s on, 0.5 s off) at -13 dBm0 per tone, mu-law.
const std::vector<unsigned char>& busyAudio() {
    static const std::vector<unsigned char> s_v = [] {
        std::vector<unsigned char> v(4 * 8000);
        const double dAmplitude = 22657.0 * std::pow(10.0, -13.0 / 20.0);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double t = static_cast<double>(i) / 8000.0;
            const bool bOn = std::fmod(t, 1.0) < 0.5;
            const double x = bOn ? dAmplitude * (std::sin(2 * M_PI * 480 * t) + std::sin(2 * M_PI * 620 * t)) : 0.0;
            v[i] = ::Media::Format::linear2ulaw(x);
        }
        return v;
    }();
    return s_v;
}

struct Observer : public Telvaro::MediaEndpointProcessor::Observer {
    void onEvent(const Telvaro::MediaEndpointProcessorEvent&) override { ++lEvents; }
    long lEvents = 0;
};

void writePackets(benchmark::State& state, bool in_bSubscribed) {
    BenchUtil::quietLoggers();
    std::unique_ptr<ToneDetectorImpl> pTemplate = Telvaro::Test::makeDetector({new Telvaro::Test::ScriptToneClassifier(
        "pre-connect", "cp", {{"busy_tone", "busy", "DualToneDetector<480, 9.6, 620, 12.4>(audio)"}})});
    if (!pTemplate) {
        state.SkipWithError("detector not built (package missing?)");
        return;
    }
    std::unique_ptr<ToneDetectorImpl> pDetector(pTemplate->partialClone());
    Observer* const pObserver = new Observer;
    const auto key = pDetector->addObserver(pObserver);
    if (in_bSubscribed && !pDetector->startDetection("busy", key)) {
        state.SkipWithError("subscription refused");
        return;
    }
    ::Media::Format format;
    format.initFrom(::Media::Format::ePCMU);
    const std::vector<unsigned char>& vAudio = busyAudio();
    std::size_t uiAt = 0;
    // Warm-up: one whole cadence cycle, both events included.
    for (int i = 0; i < 100; ++i) {
        pDetector->writeData(vAudio.data() + uiAt, kPacket, 0, format);
        uiAt = (uiAt + kPacket) % vAudio.size();
    }
    const long lAllocationsBefore = BenchUtil::allocationsSoFar();
    for (auto _ : state) {
        if (!pDetector->writeData(vAudio.data() + uiAt, kPacket, 0, format)) {
            state.SkipWithError("writeData failed");
            return;
        }
        uiAt = (uiAt + kPacket) % vAudio.size();
    }
    const double dPackets = static_cast<double>(state.iterations());
    state.counters["allocs/packet"] = static_cast<double>(BenchUtil::allocationsSoFar() - lAllocationsBefore) / dPackets;
    // Channels per core: 20 ms of audio over the CPU time of one packet.
    state.counters["channels/core"] =
        benchmark::Counter(dPackets * 0.020, benchmark::Counter::kIsRate);
    state.counters["events"] = static_cast<double>(pObserver->lEvents);
}

void BM_WriteDataDualToneStarted(benchmark::State& state) { writePackets(state, true); }
void BM_WriteDataNothingSubscribed(benchmark::State& state) { writePackets(state, false); }
BENCHMARK(BM_WriteDataDualToneStarted);
BENCHMARK(BM_WriteDataNothingSubscribed);

} // namespace
