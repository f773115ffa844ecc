// Board channel events: how many channel events one channel machine takes
// per second, and how many channels one core serves when every channel gets
// one event per 20 ms (channels_per_core = events per second / 50).
//
//   BM_MachineEvent       a media-processor event handed straight to the
//                         channel's machine (dispatch, handler, no move)
//   BM_DetectorToChannel  the whole road of a detector report: the
//                         observer wraps it, the network interface queues
//                         a clone and delivers it to the channel
//   BM_CallCycle          one inbound call through its commands (wait,
//                         offered, accept with ringback, answer, drop,
//                         back to idle): 6 events per cycle
#include "TestBoardChannel.h"

#include <benchmark/benchmark.h>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

const char* const kChannel = "span1:1";

// CALLING of a concrete channel: the progress-tone reports are its business.
class BenchCalling : public Movable<CallingChannelState> {
public:
    explicit BenchCalling(KorvaniBoardChannelImplBase& in_impl)
        : ChannelState(in_impl), Movable<CallingChannelState>(in_impl) {}
    bool processMediaEptProcessorEvent_i(const KorvaniMediaEptProcessorEvent& in_event, std::string& out_strState) override {
        out_strState = getName();
        if (in_event.getMediaEvent()) ++ulEvents;
        return true;
    }
    unsigned long ulEvents = 0;
};

class BenchChannel : public TestBoardChannel {
public:
    BenchChannel(PSTNGatewayNetIfImpl& in_netIf, KorvaniMediaEngine* in_pEngine, Logger& in_logger)
        : KorvaniBoardChannel(LimitedObjPtr<KorvaniMediaEngine>(in_pEngine), kChannel, in_logger, eDIR_BOTH),
          TestBoardChannel(in_netIf, in_pEngine, kChannel, true, in_logger) {
        // Replace CALLING by the concrete channel's own.
        m_stateHash.erase("CALLING");
        KorvaniBoardChannelMachine::addState("CALLING", StatePtr(new BenchCalling(*this)));
    }
};

struct Setup {
    Setup() : logger("voxmantle.bench.netif"), channel(netif, &media, logger) {
        netif.attachChannel(kChannel, &channel);
        channel.configure(TSHandle<ROConfiguration>());
        channel.initialize();
        channel.m_fbAlarmed = false;
        channel.m_strTelvaroCallId = "call-1";
        channel.moveTo("IDLE");
    }
    ~Setup() {
        channel.stopProgressToneDetection();
        netif.detachChannel(kChannel);
    }
    void toCalling() {
        channel.makeCall(ParameterTrie());
        channel.startProgressToneDetection();
    }
    SimGatewayNetIf netif;
    SimMediaEngine media;
    Logger logger;
    BenchChannel channel;
};

void setRates(benchmark::State& state, double in_dEventsPerIteration) {
    state.counters["events_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * in_dEventsPerIteration, benchmark::Counter::kIsRate);
    state.counters["channels_per_core"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * in_dEventsPerIteration / 50.0, benchmark::Counter::kIsRate);
}

void BM_MachineEvent(benchmark::State& state) {
    Setup setup;
    setup.toCalling();
    const KorvaniMediaEptProcessorEvent event(
        kChannel, new Media::Signal::DetectorEventImpl(Media::Signal::Detector::Event::eSIGNAL_START, "ringing", 0));
    for (auto _ : state) benchmark::DoNotOptimize(setup.channel.processEvent(event));
    setRates(state, 1.0);
}
BENCHMARK(BM_MachineEvent);

void BM_DetectorToChannel(benchmark::State& state) {
    Setup setup;
    setup.toCalling();
    for (auto _ : state) {
        setup.media.injectSignal(kChannel, "ringing", Media::Signal::Detector::Event::eSIGNAL_START, 0);
        setup.netif.runPending();
    }
    setRates(state, 1.0);
}
BENCHMARK(BM_DetectorToChannel);

void BM_CallCycle(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) {
        setup.channel.waitForCall();
        setup.channel.moveTo("CALL_OFFERED");
        setup.channel.m_fbLocalInbandAudio = true;
        setup.channel.acceptCall(eLOCAL_RING);
        setup.channel.answerCall();
        setup.channel.dropCall();
        setup.channel.moveTo("IDLE");
        setup.netif.clearReports();
        setup.media.clearJournal();
        setup.channel.journal.clear();
    }
    setRates(state, 6.0);
}
BENCHMARK(BM_CallCycle);

} // namespace
