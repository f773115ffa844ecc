// The FXO line machine and its ring-cadence detector: analog events
// processed per second on one line.  A line that receives one event every
// 50 ms needs 20 events/s, so the lines one core sustains is the rate / 20
// (counter "lines_per_core" when run on one thread).
//
//   BM_FxoCallCycle      a whole inbound call per iteration: ring, the
//                        stack's acknowledge, answer, release, idle bits
//                        (5 events through the line's machine, plus the
//                        stack's bit reads)
//   BM_RingCadence       ring on / ring off reports into a running
//                        ring-cadence detector (every ring end re-arms its
//                        timer on the line drivers' timer thread)
#include <benchmark/benchmark.h>

#include "KorvaniAnalogRingCadenceSM.h"
#include "LldManager.h"
#include "LldNiKorvaniFXO.h"
#include "LldTimerScheduler.h"
#include "StackPort.h"


#include <korvani/Korvani.h>

#include <telvaro/pstn/AnalogCallControlConfig.h>
#include <telvaro/pstn/AnalogDisconnectSupervisionConfig.h>
#include <telvaro/pstn/AnalogFxoConfig.h>
#include <telvaro/pstn/CallControlConfig.h>
#include <telvaro/pstn/InterfaceConfig.h>

#include <cstring>
#include <stdexcept>

using namespace Telvaro;

namespace {


struct BenchInterface : public Pstn::InterfaceConfig {
    const char* getUniqueId(bool) const override { return "b9(Bench)ai1(Line)"; }
};

TSHandle<Pstn::CallControlConfig> callControl() {
    typedef Pstn::AnalogFxoConfig::InboundCallHandlingConfig In;
    typedef Pstn::AnalogFxoConfig::OutboundCallHandlingConfig Out;
    Pstn::AnalogFxoConfig* pFxo = new Pstn::AnalogFxoConfig();
    pFxo->setID(1);
    In* pIn = new In();
    pIn->setNotifyOutboundSideCondition(In::eON_FIRST_RING);
    pFxo->setInboundCallHandlingConfig(pIn);
    Out* pOut = new Out();
    pOut->setDialActive(true);
    pFxo->setOutboundCallHandlingConfig(pOut);
    Pstn::AnalogDisconnectSupervisionConfig* pDisc = new Pstn::AnalogDisconnectSupervisionConfig();
    pDisc->setRingCadenceDetectorActive(false);
    pFxo->setDisconnectSupervisionConfig(pDisc);
    Pstn::AnalogCallControlConfig* pAnalog = new Pstn::AnalogCallControlConfig();
    pAnalog->addFXOConfig(pFxo);
    TSHandle<Pstn::CallControlConfig> h(new Pstn::CallControlConfig());
    h->setAnalogConfig(pAnalog);
    return h;
}

void write(LldNiKorvaniFXO& io_line, unsigned in_uiA, unsigned in_uiB) {
    cas_abcd_bits bits = makeAbcd(in_uiA, in_uiB);
    me_lld_cmds cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.prim = MPH_CAS_WRITE_RQ;
    cmd.u.cas_bits = &bits;
    io_line.fromMeCmd(cmd);
}

void readAll(LldNiKorvaniFXO& io_line) {
    while (io_line.getQueuedOutBits() > 0) {
        cas_abcd_bits bits;
        me_lld_cmds cmd;
        std::memset(&cmd, 0, sizeof(cmd));
        cmd.prim = MPH_CAS_READ_RQ;
        cmd.u.cas_bits = &bits;
        io_line.fromMeCmd(cmd);
    }
}

void BM_FxoCallCycle(benchmark::State& state) {
    KorvaniBoardManager& board = KorvaniBoardManager::getInstance();
    board.configureAnalogLine("benchfxo");
    TSHandle<KorvaniAnalogBChannel> hChannel;
    if (!board.getAnalogBChannel(hChannel, "benchfxo")) throw std::runtime_error("no board line");
    hChannel->setLineState(KorvaniAnalogBChannel::LINE_CONNECTED);
    LldManager& manager = *LldManager::getInstance();
    manager.setKorvaniZurediduIds({{"benchfxo", 5}});
    // Once per process: the manager refuses a name registered twice (as it
    // must), and Google Benchmark calls this function more than once.
    static const bool s_bRegistered = manager.addCallControlId("b9(Bench)ai1(Line)", 1);
    if (!s_bRegistered) {
        state.SkipWithError("call-control id refused");
        return;
    }
    BenchInterface iface;
    LldNiKorvaniFXO line(5);
    if (!line.configure(iface, callControl()) || !line.start()) throw std::runtime_error("line set-up failed");
    write(line, 0, 1);
    readAll(line);
    if (line.getCurrentStateName() != "IDLE") throw std::runtime_error("line not idle");
    for (auto _ : state) {
        line.onNewRingState(KorvaniAnalogBChannel::RINGING);
        line.sendAckEvent();
        write(line, 0, 0);  // answer
        write(line, 1, 1);  // release
        write(line, 0, 1);  // idle
        readAll(line);
    }
    if (line.getCurrentStateName() != "IDLE") state.SkipWithError("the call cycle did not end in IDLE");
    const double dEvents = 5.0 * static_cast<double>(state.iterations());
    state.counters["events_per_s"] = benchmark::Counter(dEvents, benchmark::Counter::kIsRate);
    state.counters["lines_per_core"] = benchmark::Counter(dEvents / 20.0, benchmark::Counter::kIsRate);
    line.stop();
    // What the line sent to the stack waits in the kit's rings (no stack
    // reads them here): given back as the stack does when it stops.
    (void)os_stop_message_threads();
}
BENCHMARK(BM_FxoCallCycle)->UseRealTime();

void BM_RingCadence(benchmark::State& state) {
    KorvaniAnalogRingCadenceSM sm(Logger("voxmantle.bench.ringcadence"));
    sm.initialize(LimitedObjPtr<TimerScheduler>(&LldTimerScheduler::getInstance()));
    sm.setEnabled(true);
    sm.setRingCadenceOffDelay(ACE_Time_Value(6));
    sm.start();
    const KorvaniAnalogBoardManagerEvent on(KorvaniAnalogBoardManagerEvent::eRINGING);
    const KorvaniAnalogBoardManagerEvent off(KorvaniAnalogBoardManagerEvent::eRINGING_SILENCE);
    for (auto _ : state) {
        sm.processEvent(on);
        sm.processEvent(off);
    }
    sm.stop();
    const double dEvents = 2.0 * static_cast<double>(state.iterations());
    state.counters["events_per_s"] = benchmark::Counter(dEvents, benchmark::Counter::kIsRate);
    state.counters["lines_per_core"] = benchmark::Counter(dEvents / 20.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RingCadence)->UseRealTime();

} // namespace
