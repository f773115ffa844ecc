// End-to-end harness of the daemon: vgwprid-socket as a process with N
// simulated T1 spans whose D-channels lead to libpri network peers in the
// test process, and the gateway test peer on the tandrel link, all in a
// private network namespace (daemon 127.0.0.66, gateway 127.0.0.65).
//
// The daemon is the vgwprid-socket program itself, started with exec by
// DaemonLauncher; its D-channels reach the test's socket pairs through the
// launcher's bridge.
//
//     CallHarness h;
//     ASSERT_TRUE(h.start(2, "group=1\n"));      // daemon up, links up, restart exchange done
//     q931_call* c = h.placeCall(0, 5, "4000", "5551234");
//     PridTest::PeerMessage m;
//     ASSERT_TRUE(h.waitGateway(TANDREL_CALL_START, &m));
#ifndef PRID_TESTS_CALLHARNESS_H
#define PRID_TESTS_CALLHARNESS_H

#define PRI_TIMER_T309 ZKIT_PRI_TIMER_T309
#include "Kprid.h"
#undef PRI_TIMER_T309

#include "DaemonLauncher.h"
#include "DaemonProcess.h"
#include "GatewayPeer.h"
#include "LibpriPeer.h"

#include <korvani/Korvani.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace PridTest {

// The test program runs in a network namespace of its own, entered before
// main and before any thread (see enterPrivateNetwork).
inline std::string& harnessNoNetworkWhy() {
    static std::string s;
    return s;
}
inline bool& harnessNetwork() {
    static bool b = false;
    return b;
}
namespace {
__attribute__((constructor)) void callHarnessEnterNetwork() {
    harnessNetwork() = enterPrivateNetwork(harnessNoNetworkWhy());
}
} // namespace

// ---------------------------------------------------------------------------
// A libpri network side that keeps every event whole (causes, numbers) and
// can cut its D-channel (frames both ways are dropped).

class NetworkPeer : public isdnkit::test::LibpriPeer {
public:
    NetworkPeer(isdnkit::test::FrameLink& in_link, int in_iSpan, int in_iNode = PRI_NETWORK,
                int in_iSwitch = PRI_SWITCH_NI2)
        : LibpriPeer(in_link, in_iNode, in_iSwitch), m_link(in_link), m_iSpan(in_iSpan) {}

    int span() const { return m_iSpan; }
    bool linkUp() const { return m_bLinkUp; }
    void setCut(bool in_bCut) { m_link.setCut(in_bCut); }

    void readable() override {
        if (m_link.cut()) {
            isdnkit::test::Frame f;
            m_link.take(isdnkit::test::End::Peer, f);
            return;
        }
        keep(pri_check_event(ctrl()));
    }
    void runTimers() override {
        struct timeval* pNext = pri_schedule_next(ctrl());
        if (!pNext) return;
        struct timeval now;
        ::gettimeofday(&now, nullptr);
        if (timercmp(pNext, &now, >)) return;
        keep(pri_schedule_run(ctrl()));
    }

    std::vector<pri_event> events;
    // Called for every event as it arrives (the auto answers of the tests).
    std::function<void(NetworkPeer&, const pri_event&)> onEvent;

    size_t count(int in_iType) const {
        size_t n = 0;
        for (const pri_event& e : events) n += e.e == in_iType;
        return n;
    }
    // The first event of the type for this call (nullptr call: any call)
    // after index in_uiFrom.
    const pri_event* find(int in_iType, q931_call* in_pCall = nullptr, size_t in_uiFrom = 0) const {
        for (size_t i = std::max(in_uiFrom, bornAt(in_pCall)); i < events.size(); ++i) {
            const pri_event& e = events[i];
            if (e.e != in_iType) continue;
            if (!in_pCall || callOf(e) == in_pCall) return &e;
        }
        return nullptr;
    }
    // The channel of a call's RING (0 when none).
    int ringChannel(q931_call* in_pCall) const {
        const pri_event* e = find(PRI_EVENT_RING, in_pCall);
        return e ? e->ring.channel : 0;
    }
    // libpri frees a call when it is released, and the next call may get
    // the same address: a call's events are those from its birth on (the
    // index of the first event that can be its own), never an earlier
    // call's at that address.
    void born(q931_call* in_pCall) { m_born[in_pCall] = events.size(); }
    size_t bornAt(q931_call* in_pCall) const {
        if (!in_pCall) return 0;
        auto it = m_born.find(in_pCall);
        return it == m_born.end() ? 0 : it->second;
    }
    static q931_call* callOf(const pri_event& e) {
        switch (e.e) {
        case PRI_EVENT_RING: return e.ring.call;
        case PRI_EVENT_HANGUP:
        case PRI_EVENT_HANGUP_REQ: return e.hangup.call;
        case PRI_EVENT_HANGUP_ACK: return e.hangup.call;
        case PRI_EVENT_ANSWER: return e.answer.call;
        case PRI_EVENT_RINGING: return e.ringing.call;
        case PRI_EVENT_PROCEEDING: return e.proceeding.call;
        case PRI_EVENT_PROGRESS: return e.proceeding.call;
        default: return nullptr;
        }
    }

    // What the network side does with a SETUP from the daemon (RING):
    // nothing, CALL PROCEEDING, CONNECT, or CALL PROCEEDING and DISCONNECT.
    enum class Ring { Keep, Proceed, Answer, Reject };
    Ring ringPolicy = Ring::Proceed;
    int iRejectCause = 17;
    // Calls the daemon asked for, in order.
    std::vector<q931_call*> rings;

private:
    void keep(pri_event* in_p) {
        if (!in_p) return;
        if (in_p->e == PRI_EVENT_DCHAN_UP) m_bLinkUp = true;
        if (in_p->e == PRI_EVENT_DCHAN_DOWN) m_bLinkUp = false;
        if (in_p->e == PRI_EVENT_RING) born(in_p->ring.call);
        events.push_back(*in_p);
        const pri_event e = *in_p;
        // Clearing is always completed: the far end's DISCONNECT is
        // answered, a released call is freed.
        if (e.e == PRI_EVENT_HANGUP_REQ || e.e == PRI_EVENT_HANGUP) {
            pri_hangup(ctrl(), e.hangup.call, e.hangup.cause);
        }
        if (e.e == PRI_EVENT_RING) {
            rings.push_back(e.ring.call);
            switch (ringPolicy) {
            case Ring::Keep: break;
            case Ring::Proceed: pri_proceeding(ctrl(), e.ring.call, e.ring.channel, 0); break;
            case Ring::Answer:
                pri_proceeding(ctrl(), e.ring.call, e.ring.channel, 0);
                pri_answer(ctrl(), e.ring.call, e.ring.channel, 0);
                break;
            case Ring::Reject:
                // libpri sends nothing for a hang-up of a SETUP it has not
                // answered: it proceeds first, then disconnects.
                pri_proceeding(ctrl(), e.ring.call, e.ring.channel, 0);
                pri_hangup(ctrl(), e.ring.call, iRejectCause);
                break;
            }
        }
        if (onEvent) onEvent(*this, e);
    }
    isdnkit::test::FrameLink& m_link;
    int m_iSpan;
    bool m_bLinkUp = false;
    std::map<q931_call*, size_t> m_born;
};

// ---------------------------------------------------------------------------
// The status dumps of the status signal, as parsed from the syslog file.

struct StatusDump {
    struct Row {
        int iSpan, iChan, iChanFlags;
        bool bCall;
        int iCallFlags, iVgwId, iTSoftId;
    };
    std::vector<Row> rows;
    int iActive = -1;
    long lAllocated = -1, lReleased = -1;
    std::string strCallQueue, strRejVgw, strRejTSoft;  // the queue sections' first line
    std::string strText;

    // A channel counts as busy when it holds a call or has any flag but
    // "open" (bit 0).
    std::vector<Row> busy() const {
        std::vector<Row> v;
        for (const Row& r : rows)
            if (r.bCall || (r.iChanFlags & ~1) != 0) v.push_back(r);
        return v;
    }
    std::string describeBusy() const {
        std::string s;
        for (const Row& r : busy()) {
            char a[96];
            std::snprintf(a, sizeof a, "s%dc%d chanflags 0x%02X call %s callflags 0x%03X vgw %d tsoft %d\n", r.iSpan,
                          r.iChan, r.iChanFlags, r.bCall ? "yes" : "no", r.iCallFlags, r.iVgwId, r.iTSoftId);
            s += a;
        }
        return s;
    }

    // Parses the last complete dump of in_strLog (from "Print pending" to
    // the "Queue list Rej TSOFT" line).
    static bool parse(const std::string& in_strLog, StatusDump& out) {
        const size_t begin = in_strLog.rfind("Print pending, printing current status");
        if (begin == std::string::npos) return false;
        const size_t endLine = in_strLog.find("Queue list Rej TSOFT added:", begin);
        if (endLine == std::string::npos) return false;
        const size_t end = in_strLog.find('\n', endLine);
        out = StatusDump();
        out.strText = in_strLog.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        std::stringstream ss(out.strText);
        std::string line;
        bool bInCalls = true;
        while (std::getline(ss, line)) {
            const size_t gt = line.find('>');
            if (line.size() && line[0] == '<' && gt != std::string::npos) line = line.substr(gt + 1);
            Row r{};
            char szYes[8] = {0};
            if (line.find("=Spans=") != std::string::npos) bInCalls = false;
            if (bInCalls && std::sscanf(line.c_str(), " %d | %d | 0x%x | %3s | 0x%x | %d | %d", &r.iSpan, &r.iChan,
                                        &r.iChanFlags, szYes, &r.iCallFlags, &r.iVgwId, &r.iTSoftId) >= 4) {
                r.bCall = std::string(szYes) == "YES";
                out.rows.push_back(r);
                continue;
            }
            int a = 0, b = 0, c = 0;
            if (std::sscanf(line.c_str(), "Number of calls active:%d", &a) == 1) out.iActive = a;
            if (std::sscanf(line.c_str(), "Number of calls allocated:%d released:%d releasedNull:%d", &a, &b, &c) >= 2) {
                out.lAllocated = a;
                out.lReleased = b;
            }
            if (line.find("Call Queue is empty") != std::string::npos || line.find("=callQueue=") != std::string::npos)
                out.strCallQueue = line;
            if (line.find("=callRejVgwQueue=") != std::string::npos) out.strRejVgw = line;
            if (line.find("=callRejTSoftQueue=") != std::string::npos) out.strRejTSoft = line;
        }
        return true;
    }
};

// ---------------------------------------------------------------------------
// The harness.

inline t_tandrel_short& shortOf(t_tandrel_callstart& r) { return reinterpret_cast<t_tandrel_short&>(r); }
inline uint8_t causeOf(const PeerMessage& m) { return reinterpret_cast<const t_tandrel_short&>(m.record()).cause; }

// What a harness starts: configuration lines before the spans, verbosity,
// heartbeats, and whether the restart exchange is done at once.
struct HarnessOptions {
    std::string strHead = "group=1\n";
    std::string strSpans;
    int iVerbose = 5;
    int iHeartbeatTimeout = 5;
    int iPeerHeartbeatMs = 1000;
    bool bRestartExchange = true;
    bool bTandrelLog = true;
    bool bDebugLog = true;
    bool bTrace = true;  // Q.931 traces of the D-channels
    // The daemon's side and variant (lines before strHead) and the libpri
    // peers' node type and switch type to match.
    std::string strVariant = "switchtype=national\nsignalling=pri_cpe\n";
    int iPeerNode = PRI_NETWORK;
    int iPeerSwitch = PRI_SWITCH_NI2;
    // Verbosity once the restart exchange is done (lowered by signals, at
    // least 1); -1: left as configured.
    int iVerboseAfterStart = -1;
};

class CallHarness {
public:
    using Options = HarnessOptions;
    // Each harness takes its own pair of tandrel ports: an association of an
    // earlier daemon may still be closing.
    static int nextPort() {
        static int s_iPort = 54000 + (::getpid() % 200) * 20;
        s_iPort += 2;
        return s_iPort;
    }

    CallHarness() : m_iNormal(nextPort()) {}
    ~CallHarness() { stop(); }

    DaemonRoot root;
    std::vector<std::unique_ptr<isdnkit::test::FrameLink>> links;
    std::vector<std::unique_ptr<NetworkPeer>> net;
    std::unique_ptr<GatewayPeer> gw;
    pid_t pid = -1;

    int normalPort() const { return m_iNormal; }

    // The configuration for n T1 spans: in_strHead before the span lines
    // (group, checks, ...), then "spans=1-n" unless in_strSpans is given.
    std::string config(int in_iSpans, const std::string& in_strHead, const std::string& in_strSpans,
                       int in_iVerbose, int in_iHeartbeatTimeout) const {
        std::string s;
        s += "verbose=" + std::to_string(in_iVerbose) + "\n";
        s += m_opt.bTandrelLog ? "tandrel_log=yes\n" : "tandrel_log=no\n";
        s += m_opt.bDebugLog ? "debug_log=yes\n" : "debug_log=no\n";
        s += m_opt.bTrace ? "dchan_log=q931\n" : "dchan_log=no\n";
        s += "tandrel_local_addr=127.0.0.66\ntandrel_remote_addr=127.0.0.65\n";
        s += "tandrel_normal_port=" + std::to_string(m_iNormal) + "\n";
        s += "tandrel_priority_port=" + std::to_string(m_iNormal + 1) + "\n";
        s += "tandrel_heartbeat_timeout=" + std::to_string(in_iHeartbeatTimeout) + "\n";
        s += m_opt.strVariant;
        s += in_strHead;
        if (!in_strSpans.empty()) s += in_strSpans;
        else if (in_iSpans == 1) s += "spans=1\n";
        else s += "spans=1-" + std::to_string(in_iSpans) + "\n";
        return s;
    }


    // Starts the daemon on n spans, waits for every D-channel, the daemon's
    // SYSTEM_RESTART and (with bRestartExchange) answers it so that call
    // control runs.
    bool start(int in_iSpans, const Options& in_opt = Options()) {
        m_opt = in_opt;
        DaemonLauncher& launcher = DaemonLauncher::instance();
        if (!launcher.ok()) return fail("no launcher");
        root.writeConf(config(in_iSpans, in_opt.strHead, in_opt.strSpans, in_opt.iVerbose, in_opt.iHeartbeatTimeout));
        std::vector<int> fds;
        for (int i = 0; i < in_iSpans; ++i) {
            links.emplace_back(new isdnkit::test::FrameLink());
            fds.push_back(links.back()->fd(isdnkit::test::End::Local));
        }
        gw.reset(new GatewayPeer("127.0.0.65", "127.0.0.66", m_iNormal, m_iNormal + 1));
        if (!gw->start()) return fail("gateway peer did not start");
        gw->setHeartBeat(in_opt.iPeerHeartbeatMs);
        pid = launcher.start(root.root(), root.syslogPath(), fds);
        if (pid <= 0) return fail("daemon did not start");
        for (int i = 0; i < in_iSpans; ++i)
            net.emplace_back(new NetworkPeer(*links[static_cast<size_t>(i)], i + 1, in_opt.iPeerNode, in_opt.iPeerSwitch));
        if (!pumpUntil([&] {
                if (m_iExit == -2 && (m_iExit = DaemonLauncher::instance().wait(pid, 0)) != -2) return true;
                for (auto& p : net)
                    if (!p->linkUp()) return false;
                return true;
            }, 60000))  // a sanitizer build on a loaded machine starts slowly
            return fail("D-channels did not come up");
        if (m_iExit != -2) {
            pid = -1;
            return fail("the daemon ended with status " + std::to_string(m_iExit));
        }
        if (!waitGateway(TANDREL_SYSTEM_RESTART, nullptr, 15000)) return fail("no SYSTEM_RESTART from the daemon");
        if (in_opt.bRestartExchange && !restartExchange()) return false;
        for (int v = in_opt.iVerbose - 1; in_opt.iVerboseAfterStart >= 0 && v >= in_opt.iVerboseAfterStart && v >= 1; --v) {
            ::kill(pid, SIGRTMIN + 1);
            if (!waitLog("Verbosity set to:" + std::to_string(v) + "\n")) return fail("verbosity not lowered");
        }
        return true;
    }

    // A crash: SIGKILL, the daemon's end (its pid file stays behind).
    bool killDaemon() {
        if (pid <= 0) return fail("no daemon to kill");
        ::kill(pid, SIGKILL);
        const int iStatus = DaemonLauncher::instance().wait(pid, 10000);
        pid = -1;
        return iStatus == -1 || fail("the killed daemon ended with status " + std::to_string(iStatus));
    }
    // Starts the daemon again on the same spans and folder after a crash
    // (the stale pid file removed first, as -wipe does) and waits for its
    // D-channels and its first SYSTEM_RESTART, which is left unanswered.
    bool restartDaemon() {
        if (::unlink(root.pidPath().c_str()) != 0 && errno != ENOENT) return fail("stale pid file not removed");
        std::vector<int> fds;
        for (auto& l : links) fds.push_back(l->fd(isdnkit::test::End::Local));
        const size_t uiStarts = countLog("Listening");
        pid = DaemonLauncher::instance().start(root.root(), root.syslogPath(), fds);
        if (pid <= 0) return fail("daemon did not start again");
        if (!waitLogCount("Listening", uiStarts, 20000)) return fail("the new daemon's transport did not start");
        if (!waitGateway(TANDREL_SYSTEM_RESTART, nullptr, 15000)) return fail("no SYSTEM_RESTART from the new daemon");
        return true;
    }

    // The gateway's SYSTEM_RESTART_ACK: call control starts, the stack is
    // enabled.
    bool restartExchange() {
        const size_t n = countLog("Enabling stack");
        gw->resetSequence(0);
        gw->send(GatewayPeer::make(TANDREL_SYSTEM_RESTART_ACK));
        if (!pumpUntil([&] { return countLog("Enabling stack") > n; }, 10000)) return fail("the stack was not enabled");
        return true;
    }

    // SIGTERM, and the daemon's end within in_iMs; its exit status.
    int stopDaemon(int in_iMs = 20000) {
        if (pid <= 0) return -1;
        ::kill(pid, SIGTERM);
        int iStatus = -2;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
        while (std::chrono::steady_clock::now() < end) {
            pumpFor(100);
            iStatus = DaemonLauncher::instance().wait(pid, 0);
            if (iStatus != -2) break;
        }
        if (iStatus == -2) {
            ::kill(pid, SIGKILL);
            DaemonLauncher::instance().wait(pid, 5000);
        }
        // A daemon that ended badly (a sanitizer's report makes it end with
        // its own status) shows what it wrote.
        if (iStatus != 0) std::fprintf(stderr, "---- daemon stdout\n%s\n", DaemonRoot::read(root.root() + "/stdout").c_str());
        pid = -1;
        return iStatus;
    }
    void stop() {
        if (pid > 0) stopDaemon();
        if (gw) gw->stop();
    }

    // Pumps the libpri peers until in_cond holds (true) or in_iMs passes.
    bool pumpUntil(const std::function<bool()>& in_cond, int in_iMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
        for (;;) {
            if (in_cond()) return true;
            if (std::chrono::steady_clock::now() >= end) return in_cond();
            pumpFor(10);
        }
    }
    void pumpFor(unsigned in_uiMs) {
        switch (net.size()) {
        case 0: std::this_thread::sleep_for(std::chrono::milliseconds(in_uiMs)); break;
        default: {
            std::vector<isdnkit::test::Pumped*> v;
            for (auto& p : net) v.push_back(p.get());
            pumpVector(v, in_uiMs);
        }
        }
    }

    // Waits (pumping libpri) for a record from the daemon that matches and
    // takes it.
    bool waitGateway(const std::function<bool(const PeerMessage&)>& in_match, PeerMessage* out_p = nullptr,
                     int in_iMs = 8000) {
        bool bFound = false;
        pumpUntil([&] { return bFound = gw->waitFor(in_match, out_p, 0); }, in_iMs);
        return bFound;
    }
    bool waitGateway(uint32_t in_uiId, PeerMessage* out_p = nullptr, int in_iMs = 8000) {
        return waitGateway([in_uiId](const PeerMessage& m) { return m.record().event_id == in_uiId; }, out_p, in_iMs);
    }
    // A record for span/channel (1-based, as the test sees them).
    bool waitGatewayOn(uint32_t in_uiId, int in_iSpan, int in_iChan, PeerMessage* out_p = nullptr, int in_iMs = 8000) {
        return waitGateway(
            [=](const PeerMessage& m) {
                return m.record().event_id == in_uiId && m.record().span + 1 == in_iSpan &&
                       m.record().channel + 1 == in_iChan;
            },
            out_p, in_iMs);
    }
    bool waitGatewaySid(uint32_t in_uiId, int in_iSid, PeerMessage* out_p = nullptr, int in_iMs = 8000) {
        return waitGateway(
            [=](const PeerMessage& m) { return m.record().event_id == in_uiId && m.record().setup_id == in_iSid; },
            out_p, in_iMs);
    }

    // Waits for a libpri event of the type on span n (1-based) for the call
    // (any call when null), counted from event index in_uiFrom.
    const pri_event* waitNet(int in_iSpan, int in_iType, q931_call* in_pCall = nullptr, int in_iMs = 8000,
                             size_t in_uiFrom = 0) {
        NetworkPeer& p = *net[static_cast<size_t>(in_iSpan - 1)];
        const pri_event* e = nullptr;
        pumpUntil([&] { return (e = p.find(in_iType, in_pCall, in_uiFrom)) != nullptr; }, in_iMs);
        return e;
    }

    // The network side's end of a call: the daemon's DISCONNECT (HANGUP_REQ)
    // or RELEASE (HANGUP), whichever came first; nullptr after in_iMs.
    const pri_event* waitNetClear(int in_iSpan, q931_call* in_pCall, int in_iMs = 8000) {
        NetworkPeer& p = *net[static_cast<size_t>(in_iSpan - 1)];
        const pri_event* e = nullptr;
        pumpUntil(
            [&] {
                for (size_t i = p.bornAt(in_pCall); i < p.events.size(); ++i) {
                    const pri_event& x = p.events[i];
                    if ((x.e == PRI_EVENT_HANGUP_REQ || x.e == PRI_EVENT_HANGUP) && x.hangup.call == in_pCall) {
                        e = &x;
                        return true;
                    }
                }
                return false;
            },
            in_iMs);
        return e;
    }

    // The gateway hangs up a call on span/channel and waits for the
    // acknowledgement.
    bool gatewayHangup(int in_iSpan, int in_iChan, int in_iSid = 0, uint8_t in_ucCause = 16) {
        gw->send(onChannel(TANDREL_CALL_STOPPED, in_iSpan, in_iChan, in_iSid, in_ucCause));
        return waitGatewayOn(TANDREL_CALL_STOPPED_ACK, in_iSpan, in_iChan);
    }

    // Places a call from the network on span/channel (exclusive).
    q931_call* placeCall(int in_iSpan, int in_iChan, const char* in_szCalled, const char* in_szCalling,
                         const char* in_szName = nullptr, int in_iCallingPlan = PRI_NATIONAL_ISDN,
                         int in_iPres = PRES_ALLOWED_USER_NUMBER_NOT_SCREENED, int in_iCap = PRI_TRANS_CAP_SPEECH,
                         int in_iL1 = PRI_LAYER_1_ULAW) {
        NetworkPeer& p = *net[static_cast<size_t>(in_iSpan - 1)];
        q931_call* c = pri_new_call(p.ctrl());
        if (!c) return nullptr;
        p.born(c);
        struct pri_sr* sr = pri_sr_new();
        pri_sr_set_channel(sr, in_iChan, 1, 0);
        pri_sr_set_bearer(sr, in_iCap, in_iL1);
        std::string strCalled = in_szCalled, strCalling = in_szCalling ? in_szCalling : "";
        std::string strName = in_szName ? in_szName : "";
        pri_sr_set_called(sr, &strCalled[0], PRI_NATIONAL_ISDN, 1);
        if (in_szCalling)
            pri_sr_set_caller(sr, &strCalling[0], in_szName ? &strName[0] : nullptr, in_iCallingPlan, in_iPres);
        const int rc = pri_setup(p.ctrl(), c, sr);
        pri_sr_free(sr);
        return rc == 0 ? c : nullptr;
    }

    // A CALL_START from the gateway (numbers as text, span/channel 0 on
    // the wire as a gateway leaves them; trunk group 1-based as in the
    // configuration).
    static t_tandrel_callstart callStart(int in_iSid, uint32_t in_uiGroup, const char* in_szCalled,
                                         const char* in_szCalling, int in_iHunt = 0) {
        t_tandrel_callstart r = GatewayPeer::make(TANDREL_CALL_START, 0, 0, in_uiGroup - 1, in_iSid);
        r.called.count = static_cast<uint8_t>(std::strlen(in_szCalled));
        std::memcpy(r.called.digits, in_szCalled, r.called.count);
        r.called.plan = 255;
        r.called.type = 255;
        r.calling.count = static_cast<uint8_t>(std::strlen(in_szCalling));
        std::memcpy(r.calling.digits, in_szCalling, r.calling.count);
        r.calling.plan = 255;
        r.calling.type = 255;
        r.redirecting.plan = 255;
        r.redirecting.type = 255;
        r.l1_protocol = 2;
        r.hunt_method = static_cast<uint8_t>(in_iHunt);
        return r;
    }
    // A short record naming span/channel (1-based here, 0-based on the wire).
    static t_tandrel_callstart onChannel(uint32_t in_uiId, int in_iSpan, int in_iChan, int in_iSid = 0,
                                         uint8_t in_ucCause = 0, uint32_t in_uiFlags = 0) {
        t_tandrel_callstart r = GatewayPeer::make(in_uiId, in_iSpan - 1, in_iChan - 1, 0, in_iSid, in_ucCause);
        r.flags = in_uiFlags;
        return r;
    }

    // The daemon's syslog, read incrementally.
    const std::string& log() {
        const std::string& path = root.syslogPath();
        FILE* f = std::fopen(path.c_str(), "r");
        if (f) {
            std::fseek(f, static_cast<long>(m_strLog.size()), SEEK_SET);
            char a[65536];
            size_t n;
            while ((n = std::fread(a, 1, sizeof a, f)) > 0) m_strLog.append(a, n);
            std::fclose(f);
        }
        return m_strLog;
    }
    size_t countLog(const std::string& in_strText) {
        const std::string& s = log();
        size_t n = 0;
        for (size_t pos = s.find(in_strText); pos != std::string::npos; pos = s.find(in_strText, pos + 1)) ++n;
        return n;
    }
    bool waitLog(const std::string& in_strText, int in_iMs = 8000) {
        return pumpUntil([&] { return log().find(in_strText) != std::string::npos; }, in_iMs);
    }
    // Waits until in_strText has been logged more than in_uiBefore times.
    bool waitLogCount(const std::string& in_strText, size_t in_uiBefore, int in_iMs = 8000) {
        return pumpUntil([&] { return countLog(in_strText) > in_uiBefore; }, in_iMs);
    }
    size_t mark() { return log().size(); }
    // The log written since a mark.
    std::string since(size_t in_uiMark) {
        const std::string& s = log();
        return in_uiMark < s.size() ? s.substr(in_uiMark) : std::string();
    }

    // Asks for a status print (SIGRTMIN+5) and parses it.
    bool status(StatusDump& out) {
        const size_t n = countLog("Queue list Rej TSOFT added:");
        ::kill(pid, SIGRTMIN + 5);
        if (!waitLogCount("Queue list Rej TSOFT added:", n, 10000)) return false;
        return StatusDump::parse(log(), out);
    }
    // Waits until a status print shows no channel busy (calls end with the
    // stack's confirmations, a moment after the last record).
    bool waitIdle(StatusDump& out, int in_iMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
        for (;;) {
            if (status(out) && out.busy().empty() && out.iActive == 0) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            pumpFor(200);
        }
    }

    // Everything the test may want to see after a failure.
    std::string why() {
        std::string s = "---- daemon log (tail)\n";
        const std::string& l = log();
        s += l.size() > 20000 ? l.substr(l.size() - 20000) : l;
        s += "\n---- daemon stdout\n" + DaemonRoot::read(root.root() + "/stdout");
        for (size_t i = 1; i <= links.size(); ++i) {
            const std::string t = DaemonRoot::read(root.tracePath(static_cast<int>(i)));
            if (t.empty()) continue;
            s += "\n---- D-channel trace of span " + std::to_string(i) + " (tail)\n";
            s += t.size() > 8000 ? t.substr(t.size() - 8000) : t;
        }
        if (!m_strFail.empty()) s += "\n---- harness: " + m_strFail;
        return s;
    }

private:
    static void pumpVector(std::vector<isdnkit::test::Pumped*>& in_v, unsigned in_uiMs) {
        isdnkit::test::pumpFor(in_v, in_uiMs);
    }
    bool fail(const std::string& in_str) {
        m_strFail = in_str;
        return false;
    }
    int m_iNormal;
    int m_iExit = -2;  // the daemon's exit status once it ended during start
    Options m_opt;
    std::string m_strLog;
    std::string m_strFail;
};

} // namespace PridTest

#endif
