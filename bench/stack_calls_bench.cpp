// Complete ISDN calls per second through the stack facade: our user side as
// the daemon drives it (ZurediduStack requests, waitEvent, the port's layer
// threads and tick, the D-channel driver and the simulated span) against
// libpri's network side over a D-channel socket pair.  Each call: SETUP,
// CONNECT from the network, DISCONNECT from the user, RELEASE, RELEASE
// COMPLETE -- the same call as isdn_calls_bench, whose
// BM_Calls_OurKitUser_vs_LibpriNetwork runs the kit alone through its C
// entries; run both in the same session to compare (the two cannot share a
// program: that one supplies the port's functions as test doubles).
// Counters: calls per second, and the CPU time our side spent per call
// (every thread of the process but the time spent inside libpri).
#include <benchmark/benchmark.h>

#include "BenchUtil.h"

// libpri.h names one of its timers like the kit's T309 timer code; in this
// file the kit's goes by another name.
#define PRI_TIMER_T309 ZKIT_PRI_TIMER_T309
#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

#include "../platform/isdnkit/zkit_internal.h"
#include "StackPort.h"
#include "ZurediduStack.h"
#undef PRI_TIMER_T309

#include <LldManager.h>
#include <TsLink3Proxy.h>
#include <korvani/Korvani.h>

#include "FrameLink.h"
#include "LibpriPeer.h"

#include <sys/resource.h>
#include <time.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using isdnkit::test::End;
using isdnkit::test::FrameLink;
using isdnkit::test::LibpriPeer;
using isdnkit::test::Pumped;
using isdnkit::test::pumpUntil;
using Telvaro::ZurediduStack;

constexpr unsigned kStepTimeoutMs = 3000;

// Voluntary and involuntary context switches of every thread of the process.
int64_t contextSwitches() {
    rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_nvcsw) + usage.ru_nivcsw;
}

int64_t clockNs(clockid_t in_clock) {
    timespec ts;
    ::clock_gettime(in_clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// libpri as the network side, its CPU time (on the pumping thread) measured.
class TimedPeer : public Pumped {
public:
    explicit TimedPeer(LibpriPeer& in_peer) : m_peer(in_peer) {}
    int pollFd() const override { return m_peer.pollFd(); }
    void readable() override {
        const int64_t ll = clockNs(CLOCK_THREAD_CPUTIME_ID);
        m_peer.readable();
        m_llNs += clockNs(CLOCK_THREAD_CPUTIME_ID) - ll;
    }
    long msToNextTimer() override { return m_peer.msToNextTimer(); }
    void runTimers() override {
        const int64_t ll = clockNs(CLOCK_THREAD_CPUTIME_ID);
        m_peer.runTimers();
        m_llNs += clockNs(CLOCK_THREAD_CPUTIME_ID) - ll;
    }
    int64_t m_llNs = 0;

private:
    LibpriPeer& m_peer;
};

// The facade's events, taken on every pump turn.
class Events : public Pumped {
public:
    explicit Events(ZurediduStack& in_stack) : m_stack(in_stack) {}
    int pollFd() const override { return -1; }
    void readable() override {}
    long msToNextTimer() override { return 1; }
    void runTimers() override {
        Telvaro::ZurediduStackEventHandle hEvent;
        while (m_stack.waitEvent(hEvent, ACE_Time_Value::zero)) {
            if (hEvent->primitive() == N_STATUS_INDICATION && hEvent->cause()[0] == LINE_READY) m_bReady = true;
            if (hEvent->primitive() == N_CONNECT_CONFIRM) m_bConnected = true;
        }
    }
    bool m_bReady = false;
    bool m_bConnected = false;

private:
    ZurediduStack& m_stack;
};

bool callEnded(unsigned short in_usLci) {
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(Telvaro::getStackKitMutex());
    return PRIGD->calls[in_usLci].conn_id == CONN_ID_INVALID;
}

void BM_Calls_FacadeUser_vs_LibpriNetwork(benchmark::State& io_state) {
    BenchUtil::quietLoggers();
    Telvaro::LldManager::getInstance()->resetForTest();
    Telvaro::KorvaniBoardManager::getInstance().resetForTest();
    (void)os_stop_message_threads();
    isdnkit::kitResetForTest();
    isdnkit::setKitEngines(&isdnkit::kitStackEngines());
    {
        FrameLink link;
        LibpriPeer network(link, PRI_NETWORK, PRI_SWITCH_NI2);
        TimedPeer timedNetwork(network);
        std::unique_ptr<ZurediduStack> pStack(new ZurediduStack());
        Events events(*pStack);
        ZurediduStack::VgwIsdnInterfaceConfig config;
        config.m_iInterfaceId = 1;
        if (!pStack->configure(config) ||
            !Telvaro::KorvaniBoardManager::getInstance().attachDChannel(1, link.fd(End::Local)) ||
            !pStack->initLink(nullptr) || !pStack->start() || !pStack->openChannel(0, 1)) {
            io_state.SkipWithError("stack start");
            return;
        }
        auto pump = [&](const std::function<bool()>& in_cond) {
            return pumpUntil({&timedNetwork, &events}, in_cond, kStepTimeoutMs);
        };
        if (!pump([&] { return events.m_bReady && network.up(); })) {
            io_state.SkipWithError("data link did not come up");
        } else {
            const int64_t llProcess0 = clockNs(CLOCK_PROCESS_CPUTIME_ID);
            const int64_t llPeer0 = timedNetwork.m_llNs;
            const int64_t llSwitches0 = contextSwitches();
            for (auto _ : io_state) {
                network.clearEvents();
                events.m_bConnected = false;
                ZurediduStack::ConnectRequestParms connect;
                connect.m_usChanType = ZurediduStack::toChanType(0, 1);
                connect.m_strCallingNumber = "4255550100";
                connect.m_strCalledNumber = "5551234";
                connect.m_bVoiceCall = true;
                if (!pStack->connectRequest(connect)) {
                    io_state.SkipWithError("connect refused");
                    break;
                }
                if (!pump([&] { return network.count(PRI_EVENT_RING) > 0; })) {
                    io_state.SkipWithError("no SETUP at the network side");
                    break;
                }
                const LibpriPeer::Event ring = *network.last(PRI_EVENT_RING);
                pri_answer(network.ctrl(), ring.call, ring.channel, 0);
                if (!pump([&] { return events.m_bConnected; })) {
                    io_state.SkipWithError("call not answered");
                    break;
                }
                ZurediduStack::DisconnectRequestParms disconnect;
                disconnect.m_usChanType = connect.m_usChanType;
                disconnect.m_usConnId = connect.m_usConnId;
                disconnect.m_ucCause = 16;
                (void)pStack->disconnectRequest(disconnect);
                if (!pump([&] { return network.count(PRI_EVENT_HANGUP_REQ) > 0; })) {
                    io_state.SkipWithError("no DISCONNECT at the network side");
                    break;
                }
                pri_hangup(network.ctrl(), ring.call, 16);
                if (!pump([&] { return callEnded(connect.m_usConnId); })) {
                    io_state.SkipWithError("call not released");
                    break;
                }
            }
            const double dCalls = static_cast<double>(io_state.iterations());
            const int64_t llOurs =
                (clockNs(CLOCK_PROCESS_CPUTIME_ID) - llProcess0) - (timedNetwork.m_llNs - llPeer0);
            io_state.counters["calls_per_s"] = benchmark::Counter(dCalls, benchmark::Counter::kIsRate);
            io_state.counters["user_cpu_us_per_call"] =
                benchmark::Counter(static_cast<double>(llOurs) / 1000.0 / (dCalls > 0 ? dCalls : 1));
            io_state.counters["switches_per_call"] = benchmark::Counter(
                static_cast<double>(contextSwitches() - llSwitches0) / (dCalls > 0 ? dCalls : 1));
        }
        pStack->stop();
        pStack->waitUntilDone();
    }
    Telvaro::LldManager::getInstance()->resetForTest();
    Telvaro::KorvaniBoardManager::getInstance().resetForTest();
}

} // namespace

BENCHMARK(BM_Calls_FacadeUser_vs_LibpriNetwork)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
