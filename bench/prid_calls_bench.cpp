// End-to-end calls through vgwprid-socket: the daemon as a process on 8
// (and 32) simulated T1 spans, libpri as the network on their D-channels, the
// gateway test peer on the tandrel link (private network namespace).  A
// call runs from the network's SETUP to the gateway's receipt of
// CALL_STOPPED_ACK: CALL_START, the gateway's CALL_START_ACK and
// CALL_ANSWERED, CONNECT, the gateway's CALL_STOPPED, DISCONNECT, RELEASE,
// RELEASE COMPLETE, CALL_STOPPED_ACK.
//
// FullLoad keeps every channel busy and reports the rate reached; Paced
// offers calls at a fixed rate (the goal: 1,280 set-ups per second, 20 per
// span on 64 spans) and reports the rate kept.  Both report the daemon's
// CPU time per call and its share of one core, from /proc/<pid>/stat.
// Measure on an optimised build pinned to two cores: taskset -c 0,1.
#include "CallHarness.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>

namespace {

using PridTest::CallHarness;
using PridTest::NetworkPeer;
using PridTest::PeerMessage;
using Clock = std::chrono::steady_clock;

constexpr int kSpans = 8;  // unless a benchmark names its own number
constexpr int kChans = 23;

// The daemon's user and system CPU time in seconds.
double processCpuSeconds(pid_t in_pid) {
    std::ifstream in("/proc/" + std::to_string(in_pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::stringstream ss(s.substr(close + 2));
    std::string field;
    unsigned long ulUser = 0, ulSys = 0;
    // Fields after the command: state is field 3; utime 14, stime 15.
    for (int i = 3; i <= 15 && ss >> field; ++i) {
        if (i == 14) ulUser = std::stoul(field);
        if (i == 15) ulSys = std::stoul(field);
    }
    return static_cast<double>(ulUser + ulSys) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Slot {
    q931_call* call = nullptr;
    Clock::time_point started;
    Clock::time_point freeAt;
};

struct Outcome {
    unsigned long ulCompleted = 0, ulFailed = 0;
    double dSeconds = 0, dDaemonCpu = 0, dLatencyMsSum = 0;
};

// Runs calls for in_dSeconds; in_dRate 0: as fast as the channels allow.
Outcome runCalls(CallHarness& h, int in_iSpans, double in_dSeconds, double in_dRate) {
    std::map<std::pair<int, int>, Slot> slots;
    std::vector<size_t> seen(static_cast<size_t>(in_iSpans), 0);
    for (int s = 1; s <= in_iSpans; ++s)
        for (int c = 1; c <= kChans; ++c) slots[{s, c}].freeAt = Clock::now();
    Outcome o;
    const double dCpu0 = processCpuSeconds(h.pid);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(in_dSeconds));
    double dOffered = 0;
    while (Clock::now() < end) {
        const auto now = Clock::now();
        const double dElapsed = std::chrono::duration<double>(now - start).count();
        for (auto& kv : slots) {
            Slot& slot = kv.second;
            if (slot.call || now < slot.freeAt) continue;
            if (in_dRate > 0 && dOffered >= dElapsed * in_dRate) break;
            slot.call = h.placeCall(kv.first.first, kv.first.second, "4000", "5551234");
            slot.started = now;
            dOffered += 1;
        }
        h.pumpFor(1);
        for (int s = 1; s <= in_iSpans; ++s) {
            NetworkPeer& n = *h.net[static_cast<size_t>(s - 1)];
            size_t& i = seen[static_cast<size_t>(s - 1)];
            for (; i < n.events.size(); ++i) {
                const pri_event& e = n.events[i];
                if ((e.e == PRI_EVENT_HANGUP || e.e == PRI_EVENT_HANGUP_REQ) && e.hangup.cause != 16) {
                    // Refused: free the slot.
                    for (auto& kv : slots)
                        if (kv.first.first == s && kv.second.call == e.hangup.call) {
                            kv.second.call = nullptr;
                            kv.second.freeAt = Clock::now() + std::chrono::milliseconds(20);
                            ++o.ulFailed;
                        }
                }
            }
            // The event list only grows; keep it short.
            if (n.events.size() > 4096 && i == n.events.size()) {
                n.events.clear();
                i = 0;
            }
        }
        for (const PeerMessage& m : h.gw->takeAll()) {
            const t_tandrel_callstart& r = m.record();
            const int iSpan = r.span + 1, iChan = r.channel + 1;
            switch (r.event_id) {
            case TANDREL_CALL_START:
                h.gw->send(CallHarness::onChannel(TANDREL_CALL_START_ACK, iSpan, iChan, 0, 0, TANDREL_FLAG_ALERTING));
                h.gw->send(CallHarness::onChannel(TANDREL_CALL_ANSWERED, iSpan, iChan));
                h.gw->send(CallHarness::onChannel(TANDREL_CALL_STOPPED, iSpan, iChan, 0, 16));
                break;
            case TANDREL_CALL_STOPPED_ACK: {
                auto it = slots.find({iSpan, iChan});
                if (it == slots.end() || !it->second.call) break;
                const auto t = Clock::now();
                o.dLatencyMsSum += std::chrono::duration<double, std::milli>(t - it->second.started).count();
                it->second.call = nullptr;
                it->second.freeAt = t + std::chrono::milliseconds(20);
                ++o.ulCompleted;
                break;
            }
            case TANDREL_CALL_STOPPED:
                h.gw->send(CallHarness::onChannel(TANDREL_CALL_STOPPED_ACK, iSpan, iChan));
                break;
            default: break;
            }
        }
    }
    o.dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    o.dDaemonCpu = processCpuSeconds(h.pid) - dCpu0;
    // Let the calls in flight end before the next run.
    h.pumpUntil(
        [&] {
            for (const PeerMessage& m : h.gw->takeAll()) {
                const t_tandrel_callstart& r = m.record();
                if (r.event_id == TANDREL_CALL_STOPPED_ACK || r.event_id == TANDREL_CALL_START_NACK) {
                    auto it = slots.find({r.span + 1, r.channel + 1});
                    if (it != slots.end()) it->second.call = nullptr;
                } else if (r.event_id == TANDREL_CALL_START) {
                    h.gw->send(CallHarness::onChannel(TANDREL_CALL_START_NACK, r.span + 1, r.channel + 1, 0, 16));
                    auto it = slots.find({r.span + 1, r.channel + 1});
                    if (it != slots.end()) it->second.call = nullptr;
                }
            }
            for (auto& kv : slots)
                if (kv.second.call) return false;
            return true;
        },
        5000);
    for (auto& n : h.net) n->events.clear();
    return o;
}

void report(benchmark::State& state, const Outcome& o) {
    const double dCalls = static_cast<double>(o.ulCompleted);
    state.counters["calls_per_s"] = dCalls / o.dSeconds;
    state.counters["daemon_cpu_us_per_call"] = dCalls > 0 ? o.dDaemonCpu * 1e6 / dCalls : 0;
    state.counters["daemon_cpu_share"] = o.dDaemonCpu / o.dSeconds;
    state.counters["mean_call_ms"] = dCalls > 0 ? o.dLatencyMsSum / dCalls : 0;
    state.counters["refused"] = static_cast<double>(o.ulFailed);
}

bool startDaemon(CallHarness& h, benchmark::State& state, int in_iSpans) {
    if (!PridTest::harnessNetwork()) {
        state.SkipWithError(("no private network namespace: " + PridTest::harnessNoNetworkWhy()).c_str());
        return false;
    }
    CallHarness::Options opt;
    opt.iVerbose = 3;  // the restart exchange is seen at 3
    opt.iVerboseAfterStart = 1;
    opt.bTandrelLog = false;
    opt.bDebugLog = false;
    opt.bTrace = false;
    if (!h.start(in_iSpans, opt)) {
        state.SkipWithError(("daemon did not start: " + h.why()).c_str());
        return false;
    }
    return true;
}

void BM_PridCallsFullLoad(benchmark::State& state) {
    CallHarness h;
    if (!startDaemon(h, state, kSpans)) return;
    runCalls(h, kSpans, 2, 0);  // warm-up
    for (auto _ : state) {
        const Outcome o = runCalls(h, kSpans, 10, 0);
        state.SetIterationTime(o.dSeconds);
        report(state, o);
    }
    h.stopDaemon();
}
BENCHMARK(BM_PridCallsFullLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_PridCallsPaced(benchmark::State& state) {
    CallHarness h;
    const int iSpans = static_cast<int>(state.range(0));
    if (!startDaemon(h, state, iSpans)) return;
    runCalls(h, iSpans, 2, 100);  // warm-up
    for (auto _ : state) {
        const Outcome o = runCalls(h, iSpans, 10, static_cast<double>(state.range(1)));
        state.SetIterationTime(o.dSeconds);
        report(state, o);
        state.counters["offered_per_s"] = static_cast<double>(state.range(1));
        state.counters["spans"] = iSpans;
    }
    h.stopDaemon();
}
// {spans, offered calls per second}.  The stack takes 32 interfaces, so one
// daemon serves at most 32 spans: 640/s there is 20 set-ups per second on
// every span, 1,280/s the whole goal's rate through one daemon.
BENCHMARK(BM_PridCallsPaced)
    ->Args({kSpans, 160})
    ->Args({kSpans, 640})
    ->Args({kSpans, 1280})
    ->Args({32, 640})
    ->Args({32, 1280})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
