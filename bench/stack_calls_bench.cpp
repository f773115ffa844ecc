// Complete ISDN calls per second through the stack facade: our user side as
// the daemon drives it (ZurediduStack requests, waitEvent, the port's layer
// threads and tick, the D-channel driver and the simulated span) against
// libpri's network side over a D-channel socket pair.  Each call: SETUP,
// CONNECT from the network, DISCONNECT from the user, RELEASE, RELEASE
// COMPLETE -- the same call as isdn_calls_bench, whose
// BM_Calls_OurKitUser_vs_LibpriNetwork runs the kit alone through its C
// entries.  The two cannot share a program (that one supplies the port's
// functions as test doubles), so the first benchmark here runs that one from
// the program beside this one and reports its figures: ours beside the
// reference in one run.
// Counters: calls per second, the process's CPU time per call over the
// whole run (every thread; libpri's network side and the harness included
// in both rows alike, with no clock read around each peer call) and the
// process's context switches per call (and, for the facade, those of the
// stack's own threads, the harness thread left out); the facade's row also
// gives its CPU per call as a multiple of the kit's.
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

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

extern char** environ;

namespace {

using isdnkit::test::End;
using isdnkit::test::FrameLink;
using isdnkit::test::LibpriPeer;
using isdnkit::test::Pumped;
using isdnkit::test::pumpUntil;
using Telvaro::ZurediduStack;

constexpr unsigned kStepTimeoutMs = 3000;

// Voluntary and involuntary context switches of every thread of the
// process (RUSAGE_SELF) or of the calling thread (RUSAGE_THREAD).
int64_t contextSwitches(int in_iWho = RUSAGE_SELF) {
    rusage usage;
    ::getrusage(in_iWho, &usage);
    return static_cast<int64_t>(usage.ru_nvcsw) + usage.ru_nivcsw;
}

int64_t clockNs(clockid_t in_clock) {
    timespec ts;
    ::clock_gettime(in_clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The kit reference's process CPU per call, once its row has run.
double s_dKitCpuUsPerCall = 0;

// The value of a counter in Google Benchmark's JSON output; 0 when absent.
double jsonCounter(const std::string& in_strJson, const std::string& in_strName) {
    const std::string strKey = "\"" + in_strName + "\": ";
    const std::size_t szAt = in_strJson.find(strKey);
    return szAt == std::string::npos ? 0.0 : std::strtod(in_strJson.c_str() + szAt + strKey.size(), nullptr);
}

// Runs isdn_calls_bench (beside this program) for the kit alone and takes
// its figures.
void BM_Calls_KitAloneReference(benchmark::State& io_state) {
    char szSelf[4096];
    const ssize_t iLength = ::readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1);
    std::string strProgram = iLength > 0 ? std::string(szSelf, static_cast<std::size_t>(iLength)) : std::string();
    strProgram = strProgram.substr(0, strProgram.rfind('/') + 1) + "isdn_calls_bench";
    std::string strJson;
    for (auto _ : io_state) {
        int aiPipe[2];
        if (::pipe(aiPipe) != 0) {
            io_state.SkipWithError("pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, aiPipe[1], 1);
        ::posix_spawn_file_actions_addclose(&actions, aiPipe[0]);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string strFilter = "--benchmark_filter=BM_Calls_OurKitUser_vs_LibpriNetwork";
        std::string strFormat = "--benchmark_format=json";
        char* apArgs[] = {&strProgram[0], &strFilter[0], &strFormat[0], nullptr};
        pid_t pid = 0;
        const int iSpawn = ::posix_spawn(&pid, strProgram.c_str(), &actions, nullptr, apArgs, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(aiPipe[1]);
        char acBuf[4096];
        ssize_t iRead = 0;
        while (iSpawn == 0 && (iRead = ::read(aiPipe[0], acBuf, sizeof(acBuf))) > 0) {
            strJson.append(acBuf, static_cast<std::size_t>(iRead));
        }
        ::close(aiPipe[0]);
        int iStatus = 0;
        if (iSpawn != 0 || ::waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0) {
            io_state.SkipWithError(("cannot run " + strProgram).c_str());
            return;
        }
    }
    s_dKitCpuUsPerCall = jsonCounter(strJson, "process_cpu_us_per_call");
    io_state.counters["calls_per_s"] = jsonCounter(strJson, "calls_per_s");
    io_state.counters["process_cpu_us_per_call"] = s_dKitCpuUsPerCall;
    io_state.counters["switches_per_call"] = jsonCounter(strJson, "switches_per_call");
}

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
            return pumpUntil({&network, &events}, in_cond, kStepTimeoutMs);
        };
        if (!pump([&] { return events.m_bReady && network.up(); })) {
            io_state.SkipWithError("data link did not come up");
        } else {
            const int64_t llProcess0 = clockNs(CLOCK_PROCESS_CPUTIME_ID);
            const int64_t llSwitches0 = contextSwitches();
            const int64_t llHarnessSwitches0 = contextSwitches(RUSAGE_THREAD);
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
            const double dCpuUs =
                static_cast<double>(clockNs(CLOCK_PROCESS_CPUTIME_ID) - llProcess0) / 1000.0 / (dCalls > 0 ? dCalls : 1);
            io_state.counters["calls_per_s"] = benchmark::Counter(dCalls, benchmark::Counter::kIsRate);
            io_state.counters["process_cpu_us_per_call"] = benchmark::Counter(dCpuUs);
            if (s_dKitCpuUsPerCall > 0) io_state.counters["cpu_x_kit"] = benchmark::Counter(dCpuUs / s_dKitCpuUsPerCall);
            const int64_t llSwitches = contextSwitches() - llSwitches0;
            const int64_t llHarness = contextSwitches(RUSAGE_THREAD) - llHarnessSwitches0;
            io_state.counters["switches_per_call"] =
                benchmark::Counter(static_cast<double>(llSwitches) / (dCalls > 0 ? dCalls : 1));
            // Without the harness thread (libpri's network side and the
            // event poll): the stack's own threads.
            io_state.counters["stack_switches_per_call"] =
                benchmark::Counter(static_cast<double>(llSwitches - llHarness) / (dCalls > 0 ? dCalls : 1));
        }
        pStack->stop();
        pStack->waitUntilDone();
    }
    Telvaro::LldManager::getInstance()->resetForTest();
    Telvaro::KorvaniBoardManager::getInstance().resetForTest();
}

} // namespace

BENCHMARK(BM_Calls_KitAloneReference)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Calls_FacadeUser_vs_LibpriNetwork)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
