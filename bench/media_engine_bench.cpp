// The board media engine's two hot roads.
//
//  - BM_DevicePacketsIntoDetector: one 20 ms period of a B-channel with a
//    running call (the simulator's tick: one packet out through the
//    device's transmit side, one packet in through the device into the
//    endpoint and its started tone detector, the Goertzel test double of
//    the factory's detectors).  items/s is packets per second per
//    direction; a channel needs 50, so channels per core = items/s / 50.
//  - BM_DevicePacketsIntoFactoryDetector: the same on a second channel
//    whose detector comes from the tone-detector factory (tone set "us",
//    subscribed to ringing, busy and DTMF), fed silence: every packet goes
//    through the detector's started classifiers.
//
// The benchmark's thread is the channels' only clock: the engine runs
// without the board library's task, whose 20 ms clock thread would tick the
// same channels at the same time.  Loggers stay at WARN (set before the
// engine and its proxies cache their levels), and everything is stopped
// and released before the process ends.
//  - BM_ProxyEvents vs BM_BareQueueEvents: events through a peer proxy to
//    its endpoint on the engine task (event, method object, table look-up,
//    the endpoint's processEvent) against trivial method objects on the
//    same engine's activation queue; each iteration queues a batch and
//    waits for the engine task to have served it.  Goal: proxy at most 1.5x
//    the bare queue.
#include "BenchUtil.h"
#include "KorvaniMediaEngine.h"
#include "MediaEngineTestSupport.h"

#include <hostmedia/FactoryToneDetectorSource.h>
#include <telvaro/TrieConfiguration.h>

#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace Telvaro;
using namespace Telvaro::Media::Host;

namespace {

const int s_iBatch = 1000;

// The test double for "na", the factory for "us".
class BenchDetectorSource : public ToneDetectorSource {
public:
    BenchDetectorSource() { m_factory.configure(TSHandle<ROConfiguration>(new TrieConfiguration())); }
    ToneDetectorHandle newToneDetector(const char* in_szToneSetName) override {
        if (in_szToneSetName != nullptr && std::strcmp(in_szToneSetName, "us") == 0)
            return m_factory.newToneDetector(in_szToneSetName);
        return m_double.newToneDetector(in_szToneSetName);
    }

private:
    MediaEngineTest::TestDetectorSource m_double;
    FactoryToneDetectorSource m_factory;
};

// An engine running one call on VgwSpan[1]:1 (device started, detector
// subscribed), shared by the benchmarks of this program.
class RunningCall {
public:
    RunningCall() {
        BenchUtil::quietFloodAlarms();
        log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);  // the proxies' "media.hostmedia..." loggers too
        KorvaniBoardManager::getInstance().resetForTest();
        MediaEngineTest::configureSpan(1, "na");
        MediaEngineTest::configureSpan(2, "us");
        ToneDetectorSource::install(&m_source);
        m_pEngine.reset(new KorvaniMediaEngine());
        // Only the media library's task: no board clock thread.
        m_pEngine->clearTasks();
        m_pEngine->addTask(MediaEngineImplNoT::getTaskHandle());
        // Fails without the tone package (target voxmantle-tone-package):
        // the factory channel would then have no detector at all.
        m_bConfigured = static_cast<MediaEngine&>(*m_pEngine).configure(TSHandle<ROConfiguration>(new TrieConfiguration()));
        m_pEngine->start();
        m_pEngine->waitForStart(ACE_Time_Value(20));
        m_pEndpoint.reset(m_pEngine->newEngineEndpoint("bench", 0, nullptr, nullptr, "VgwSpan[1]:1"));
        m_pProcessor.reset(m_pEngine->getEndpointProcessor("VgwSpan[1]:1", "bench"));
        m_pDetector.reset(m_pProcessor->getSignalDetector());
        auto key = m_pDetector->addObserver(new MediaEngineTest::EventCollector(m_events));
        m_pDetector->startDetection("ringback", key);
        m_pEndpoint->start(MediaEndpoint::eDIR_BOTH);
        CallLogger logger("voxmantle.bench.media");
        m_pPeer.reset(m_pEngine->getProxyPeer("VgwSpan[1]:1", "bench", logger));
        KorvaniBoardManager::getInstance().getBChannelByName(m_hChannel, "VgwSpan[1]:1");
        while (!m_hChannel->hasObservers()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_pFactoryEndpoint.reset(m_pEngine->newEngineEndpoint("bench-us", 0, nullptr, nullptr, "VgwSpan[2]:1"));
        m_pFactoryProcessor.reset(m_pEngine->getEndpointProcessor("VgwSpan[2]:1", "bench-us"));
        m_pFactoryDetector.reset(m_pFactoryProcessor->getSignalDetector());
        auto keyUs = m_pFactoryDetector->addObserver(new MediaEngineTest::EventCollector(m_events));
        for (const char* szRule : {"ringing", "busy", "dtmfs"}) m_pFactoryDetector->startDetection(szRule, keyUs);
        m_pFactoryEndpoint->start(MediaEndpoint::eDIR_BOTH);
        KorvaniBoardManager::getInstance().getBChannelByName(m_hFactoryChannel, "VgwSpan[2]:1");
        while (!m_hFactoryChannel->hasObservers()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        MediaEngineTest::EngineBarrier::pass(m_pEngine->getServerQueue());
    }
    bool isConfigured() const { return m_bConfigured; }
    KorvaniMediaEngine& engine() { return *m_pEngine; }
    KorvaniBChannel& channel() { return *m_hChannel; }
    KorvaniBChannel& factoryChannel() { return *m_hFactoryChannel; }
    Peer& peer() { return *m_pPeer; }

    // Everything released, then the engine stopped, before the board
    // channels and the detector source go.
    ~RunningCall() {
        m_pDetector.reset();
        m_pProcessor.reset();
        m_pPeer.reset();
        m_pEndpoint.reset();
        m_pFactoryDetector.reset();
        m_pFactoryProcessor.reset();
        m_pFactoryEndpoint.reset();
        MediaEngineTest::EngineBarrier::pass(m_pEngine->getServerQueue());
        m_pEngine->stop();
        m_pEngine->waitUntilDone();
        m_pEngine.reset();
        m_hChannel = TSHandle<KorvaniBChannel>();
        m_hFactoryChannel = TSHandle<KorvaniBChannel>();
        ToneDetectorSource::install(nullptr);
        KorvaniBoardManager::getInstance().resetForTest();
    }

    // Made at first use, taken down at exit before the statics it uses.
    static RunningCall& instance() {
        static RunningCall* s_pCall = []() {
            auto* pCall = new RunningCall();
            std::atexit([]() { delete s_pCall; });
            return pCall;
        }();
        return *s_pCall;
    }

private:
    BenchDetectorSource m_source;
    bool m_bConfigured = false;
    MediaEngineTest::SharedEvents m_events;
    std::unique_ptr<KorvaniMediaEngine> m_pEngine;
    std::unique_ptr<MediaEngineEndpointNoT> m_pEndpoint;
    std::unique_ptr<MediaEndpointProcessor> m_pProcessor;
    std::unique_ptr<MediaEndpointProcessor::SignalDetector> m_pDetector;
    std::unique_ptr<Peer> m_pPeer;
    TSHandle<KorvaniBChannel> m_hChannel;
    std::unique_ptr<MediaEngineEndpointNoT> m_pFactoryEndpoint;
    std::unique_ptr<MediaEndpointProcessor> m_pFactoryProcessor;
    std::unique_ptr<MediaEndpointProcessor::SignalDetector> m_pFactoryDetector;
    TSHandle<KorvaniBChannel> m_hFactoryChannel;
};

void BM_DevicePacketsIntoDetector(benchmark::State& state) {
    RunningCall& call = RunningCall::instance();
    unsigned long ulTimestamp = 0;
    for (auto _ : state) {
        ulTimestamp += KorvaniBChannel::PACKET_OCTETS;
        call.channel().clockTick(ulTimestamp);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["channels_per_core"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 50.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DevicePacketsIntoDetector);

void BM_DevicePacketsIntoFactoryDetector(benchmark::State& state) {
    RunningCall& call = RunningCall::instance();
    if (!call.isConfigured()) {
        state.SkipWithError("the engine's configuration failed: is the tone package built (voxmantle-tone-package)?");
        return;
    }
    unsigned long ulTimestamp = 0;
    for (auto _ : state) {
        ulTimestamp += KorvaniBChannel::PACKET_OCTETS;
        call.factoryChannel().clockTick(ulTimestamp);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["channels_per_core"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 50.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DevicePacketsIntoFactoryDetector);

void BM_ProxyEvents(benchmark::State& state) {
    RunningCall& call = RunningCall::instance();
    for (auto _ : state) {
        for (int i = 0; i < s_iBatch; ++i) call.peer().disconnectPeerCompleted(true);
        MediaEngineTest::EngineBarrier::pass(call.engine().getServerQueue());
    }
    state.SetItemsProcessed(state.iterations() * s_iBatch);
}
BENCHMARK(BM_ProxyEvents)->UseRealTime();

class Trivial_MO : public MethodObject {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("Trivial_MO")
    Trivial_MO() : MethodObject(0) {}
    int call() override {
        benchmark::ClobberMemory();
        return MOCALL_SUCCESS;
    }
};

void BM_BareQueueEvents(benchmark::State& state) {
    RunningCall& call = RunningCall::instance();
    ACE_Activation_Queue& queue = call.engine().getServerQueue();
    for (auto _ : state) {
        for (int i = 0; i < s_iBatch; ++i) Task::enqueue(queue, new Trivial_MO(), "BM_BareQueueEvents");
        MediaEngineTest::EngineBarrier::pass(queue);
    }
    state.SetItemsProcessed(state.iterations() * s_iBatch);
}
BENCHMARK(BM_BareQueueEvents)->UseRealTime();

} // namespace
