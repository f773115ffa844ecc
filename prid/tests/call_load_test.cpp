// Load: two T1 spans kept full of calls both ways for a minute.  Channels
// 1-11 of each span carry calls from the network (libpri places them, the
// gateway accepts and answers), channels 12-23 form the gateway's group for
// its own calls (the network answers them).  Every call is held a moment
// and cleared from one side or the other.  Each call must end, answered and
// cleared or refused with a cause, and afterwards the status print shows no
// channel busy and as many call records released as allocated.
#include "CallHarness.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using PridTest::CallHarness;
using PridTest::GatewayPeer;
using PridTest::NetworkPeer;
using PridTest::PeerMessage;
using PridTest::StatusDump;
using Clock = std::chrono::steady_clock;

constexpr int kSpans = 2;
constexpr int kInboundChans = 11;  // 1..11 on each span
constexpr int kOutboundChans = 12; // 12..23 on each span (group 2)

struct Tally {
    unsigned uiStarted = 0, uiAnswered = 0, uiCompleted = 0, uiRefused = 0;
    std::map<int, unsigned> causes;  // causes of calls that ended unanswered or abnormally
};

// A call from the network on one channel.
struct Inbound {
    q931_call* call = nullptr;
    Clock::time_point started, holdUntil;
    bool bGwStart = false, bAnswered = false, bClearing = false, bGwDone = false, bNetDone = false;
    bool bNetworkClears = false;
    Clock::time_point freeAt;  // a free channel is used again from then on
};

// A call from the gateway, by setup id.
struct Outbound {
    int iSpan = 0, iChan = 0;
    Clock::time_point started, holdUntil;
    bool bAcked = false, bAnswered = false, bClearing = false, bGatewayClears = false;
};

TEST(CallLoad, TwoSpansFullOfCallsBothWaysForAMinute) {
    if (!PridTest::harnessNetwork()) GTEST_SKIP() << "no private network namespace: " << PridTest::harnessNoNetworkWhy();
    const char* szSeconds = std::getenv("VGWPRID_LOAD_SECONDS");
    const int iSeconds = szSeconds ? std::atoi(szSeconds) : 60;

    CallHarness h;
    CallHarness::Options opt;
    opt.iVerbose = 3;  // the restart exchange is seen at 3
    opt.iVerboseAfterStart = 1;
    opt.bTandrelLog = false;
    opt.bDebugLog = false;
    opt.bTrace = false;
    // VGWPRID_LOAD_LOG=<file>: full logs, traces included, copied there.
    const char* szKeepLog = std::getenv("VGWPRID_LOAD_LOG");
    if (szKeepLog) {
        opt.iVerboseAfterStart = -1;
        opt.bDebugLog = opt.bTrace = opt.bTandrelLog = true;
    }
    opt.strHead = "";
    opt.strSpans = "group=1\nchans=s1c1-s1c11\ngroup=2\nchans=s1c12-s1c23\n"
                   "group=1\nchans=s2c1-s2c11\ngroup=2\nchans=s2c12-s2c23\n";
    ASSERT_TRUE(h.start(kSpans, opt)) << h.why();
    for (auto& n : h.net) n->ringPolicy = NetworkPeer::Ring::Answer;

    std::mt19937 rng(17);
    const int iHoldMin = std::getenv("VGWPRID_LOAD_HOLD_MS") ? std::atoi(std::getenv("VGWPRID_LOAD_HOLD_MS")) : 150;
    const int iCoolMs = std::getenv("VGWPRID_LOAD_COOL_MS") ? std::atoi(std::getenv("VGWPRID_LOAD_COOL_MS")) : 50;
    auto holdTime = [&] { return std::chrono::milliseconds(std::uniform_int_distribution<int>(iHoldMin, iHoldMin * 4)(rng)); };
    auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; };

    Tally in, out;
    // Inbound calls by span and channel; outbound by setup id; the network
    // side of outbound calls by span and channel.
    std::map<std::pair<int, int>, Inbound> inbound;
    std::map<int, Outbound> outbound;
    std::map<std::pair<int, int>, q931_call*> outNet;
    std::vector<size_t> seen(kSpans, 0);
    int iNextSid = 1;
    std::string strProblems;

    for (int s = 1; s <= kSpans; ++s)
        for (int c = 1; c <= kInboundChans; ++c) inbound[{s, c}].freeAt = Clock::now();

    const auto start = Clock::now();
    const auto loadEnd = start + std::chrono::seconds(iSeconds);
    const auto hardEnd = loadEnd + std::chrono::seconds(60);
    for (;;) {
        const auto now = Clock::now();
        const bool bLoad = now < loadEnd;
        if (now > hardEnd) break;

        // New calls where there is room.
        if (bLoad) {
            for (auto& kv : inbound) {
                Inbound& i = kv.second;
                if (i.call || now < i.freeAt) continue;
                i = Inbound();
                i.call = h.placeCall(kv.first.first, kv.first.second, "4000", "5551234");
                if (!i.call) continue;
                i.started = now;
                i.bNetworkClears = coin();
                ++in.uiStarted;
            }
            while (static_cast<int>(outbound.size()) < kSpans * kOutboundChans) {
                const int iSid = iNextSid;
                iNextSid = iNextSid % 60000 + 1;
                if (outbound.count(iSid)) break;
                Outbound& o = outbound[iSid];
                o.started = now;
                o.bGatewayClears = coin();
                h.gw->send(CallHarness::callStart(iSid, 2, "5552000", "4000", 2));
                ++out.uiStarted;
            }
        }

        // Held calls end.
        for (auto& kv : inbound) {
            Inbound& i = kv.second;
            if (!i.call || !i.bAnswered || i.bClearing || now < i.holdUntil) continue;
            i.bClearing = true;
            if (i.bNetworkClears) pri_hangup(h.net[static_cast<size_t>(kv.first.first - 1)]->ctrl(), i.call, 16);
            else h.gw->send(CallHarness::onChannel(TANDREL_CALL_STOPPED, kv.first.first, kv.first.second, 0, 16));
        }
        for (auto& kv : outbound) {
            Outbound& o = kv.second;
            if (!o.bAnswered || o.bClearing || now < o.holdUntil) continue;
            o.bClearing = true;
            auto net = outNet.find({o.iSpan, o.iChan});
            if (o.bGatewayClears || net == outNet.end())
                h.gw->send(CallHarness::onChannel(TANDREL_CALL_STOPPED, o.iSpan, o.iChan, kv.first, 16));
            else pri_hangup(h.net[static_cast<size_t>(o.iSpan - 1)]->ctrl(), net->second, 16);
        }

        h.pumpFor(5);

        // The network's events.
        for (int s = 1; s <= kSpans; ++s) {
            NetworkPeer& n = *h.net[static_cast<size_t>(s - 1)];
            for (; seen[static_cast<size_t>(s - 1)] < n.events.size(); ++seen[static_cast<size_t>(s - 1)]) {
                const pri_event e = n.events[seen[static_cast<size_t>(s - 1)]];
                if (e.e == PRI_EVENT_RING) {
                    outNet[{s, e.ring.channel}] = e.ring.call;
                    continue;
                }
                const bool bEnd = e.e == PRI_EVENT_HANGUP || e.e == PRI_EVENT_HANGUP_REQ;
                if (e.e != PRI_EVENT_ANSWER && !bEnd) continue;
                q931_call* pCall = NetworkPeer::callOf(e);
                for (auto& kv : inbound) {
                    Inbound& i = kv.second;
                    if (kv.first.first != s || i.call != pCall) continue;
                    if (e.e == PRI_EVENT_ANSWER && !i.bAnswered) {
                        i.bAnswered = true;
                        i.holdUntil = Clock::now() + holdTime();
                        ++in.uiAnswered;
                    }
                    if (bEnd) {
                        i.bNetDone = true;
                        if (e.hangup.cause != 16) ++in.causes[e.hangup.cause];
                    }
                }
                if (bEnd) {
                    for (auto it = outNet.begin(); it != outNet.end(); ++it)
                        if (it->first.first == s && it->second == pCall) {
                            outNet.erase(it);
                            break;
                        }
                }
            }
        }

        // The daemon's records.
        for (const PeerMessage& m : h.gw->takeAll()) {
            const t_tandrel_callstart& r = m.record();
            const int iSpan = r.span + 1, iChan = r.channel + 1, iSid = r.setup_id;
            const uint8_t ucCause = PridTest::causeOf(m);
            if (r.event_id == TANDREL_HEARTBEAT || r.event_id == TANDREL_SYSTEM_RESTART) continue;
            if (iSid == 0) {
                auto it = inbound.find({iSpan, iChan});
                if (it == inbound.end() || !it->second.call) {
                    strProblems += "record " + std::to_string(r.event_id) + " for s" + std::to_string(iSpan) + "c" +
                                   std::to_string(iChan) + " without an inbound call\n";
                    continue;
                }
                Inbound& i = it->second;
                switch (r.event_id) {
                case TANDREL_CALL_START:
                    i.bGwStart = true;
                    h.gw->send(CallHarness::onChannel(TANDREL_CALL_START_ACK, iSpan, iChan, 0, 0, TANDREL_FLAG_ALERTING));
                    h.gw->send(CallHarness::onChannel(TANDREL_CALL_ANSWERED, iSpan, iChan));
                    break;
                case TANDREL_CALL_STOPPED:
                    if (ucCause != 16) ++in.causes[ucCause];
                    h.gw->send(CallHarness::onChannel(TANDREL_CALL_STOPPED_ACK, iSpan, iChan));
                    i.bGwDone = true;
                    break;
                case TANDREL_CALL_STOPPED_ACK: i.bGwDone = true; break;
                case TANDREL_CALL_START_NACK:
                    ++in.causes[ucCause];
                    h.gw->send(CallHarness::onChannel(TANDREL_CALL_START_NACK_ACK, iSpan, iChan));
                    i.bGwDone = true;
                    break;
                default:
                    strProblems += "unexpected record " + std::to_string(r.event_id) + " for an inbound call\n";
                }
                continue;
            }
            auto it = outbound.find(iSid);
            if (it == outbound.end()) {
                strProblems += "record " + std::to_string(r.event_id) + " for unknown setup id " + std::to_string(iSid) + "\n";
                continue;
            }
            Outbound& o = it->second;
            switch (r.event_id) {
            case TANDREL_CALL_START_ACK:
                o.bAcked = true;
                o.iSpan = iSpan;
                o.iChan = iChan;
                break;
            case TANDREL_CALL_PROGRESS: break;
            case TANDREL_CALL_ANSWERED:
                if (!o.bAnswered) {
                    o.bAnswered = true;
                    o.holdUntil = Clock::now() + holdTime();
                    ++out.uiAnswered;
                }
                break;
            case TANDREL_CALL_START_NACK:
                ++out.uiRefused;
                ++out.causes[ucCause];
                h.gw->send(GatewayPeer::make(TANDREL_CALL_START_NACK_ACK, r.span, r.channel, r.trunk_group, iSid));
                outbound.erase(it);
                break;
            case TANDREL_CALL_STOPPED:
                if (ucCause != 16) ++out.causes[ucCause];
                if (o.bAnswered) ++out.uiCompleted;
                h.gw->send(CallHarness::onChannel(TANDREL_CALL_STOPPED_ACK, iSpan, iChan, iSid));
                outbound.erase(it);
                break;
            case TANDREL_CALL_STOPPED_ACK:
                if (o.bAnswered) ++out.uiCompleted;
                outbound.erase(it);
                break;
            default:
                strProblems += "unexpected record " + std::to_string(r.event_id) + " for an outbound call\n";
            }
        }

        // Inbound calls that are over on both sides free their channel.  A
        // call the daemon refused before telling the gateway is over when
        // the network has released it.
        const auto after = Clock::now();
        for (auto& kv : inbound) {
            Inbound& i = kv.second;
            if (!i.call) continue;
            const bool bGwOver = i.bGwDone || (!i.bGwStart && i.bNetDone);
            if (!bGwOver || !i.bNetDone) continue;
            if (i.bAnswered) ++in.uiCompleted;
            else ++in.uiRefused;
            i.call = nullptr;
            i.freeAt = after + std::chrono::milliseconds(iCoolMs);
        }

        if (!bLoad) {
            bool bBusy = !outbound.empty();
            for (auto& kv : inbound) bBusy = bBusy || kv.second.call;
            if (!bBusy) break;
        }
    }

    // Every call ended.
    std::string strLeft;
    for (auto& kv : inbound)
        if (kv.second.call)
            strLeft += "inbound s" + std::to_string(kv.first.first) + "c" + std::to_string(kv.first.second) +
                       (kv.second.bGwStart ? " gw-start" : "") + (kv.second.bAnswered ? " answered" : "") +
                       (kv.second.bGwDone ? " gw-done" : "") + (kv.second.bNetDone ? " net-done" : "") + "\n";
    for (auto& kv : outbound)
        strLeft += "outbound sid " + std::to_string(kv.first) + " s" + std::to_string(kv.second.iSpan) + "c" +
                   std::to_string(kv.second.iChan) + (kv.second.bAcked ? " acked" : "") +
                   (kv.second.bAnswered ? " answered" : "") + "\n";
    EXPECT_TRUE(strLeft.empty()) << strLeft << h.why();
    EXPECT_TRUE(strProblems.empty()) << strProblems;

    auto causes = [](const Tally& t) {
        std::string s;
        for (auto& kv : t.causes) s += " " + std::to_string(kv.first) + ":" + std::to_string(kv.second);
        return s;
    };
    std::printf("inbound: started %u answered %u completed %u refused %u causes%s\n", in.uiStarted, in.uiAnswered,
                in.uiCompleted, in.uiRefused, causes(in).c_str());
    std::printf("outbound: started %u answered %u completed %u refused %u causes%s\n", out.uiStarted, out.uiAnswered,
                out.uiCompleted, out.uiRefused, causes(out).c_str());
    RecordProperty("inbound_completed", static_cast<int>(in.uiCompleted));
    RecordProperty("outbound_completed", static_cast<int>(out.uiCompleted));
    // The load was real: most calls went through on both sides.
    EXPECT_GT(in.uiCompleted, static_cast<unsigned>(iSeconds) * 10);
    EXPECT_GT(out.uiCompleted, static_cast<unsigned>(iSeconds) * 10);
    EXPECT_GE(in.uiCompleted * 10, in.uiStarted * 9) << causes(in);
    // The gateway keeps its group full: a call asked for while the last
    // channel's previous call is still being released on the wire is
    // refused with cause 34, which is the right answer, but stays rare.
    const auto itFull = out.causes.find(34);
    const unsigned uiGroupFull = itFull == out.causes.end() ? 0 : itFull->second;
    EXPECT_GE((out.uiCompleted + uiGroupFull) * 10, out.uiStarted * 9) << causes(out);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // How rare depends on how fast a release crosses the wire: the
    // sanitizers slow it several times over, and a loaded machine more, so
    // only the optimised build (the full-minute run of the bench job) holds
    // the daemon to it; the bound above holds everywhere.
    EXPECT_GE(out.uiCompleted * 4, out.uiStarted * 3) << causes(out);
#endif

    StatusDump d;
    EXPECT_TRUE(h.waitIdle(d, 20000)) << d.describeBusy() << d.strText;
    EXPECT_EQ(d.lAllocated, d.lReleased) << d.strText;
    EXPECT_GE(d.lAllocated, static_cast<long>(in.uiStarted + out.uiStarted)) << d.strText;
    EXPECT_NE(std::string::npos, d.strCallQueue.find("Call Queue is empty")) << d.strText;
    EXPECT_TRUE(d.strRejVgw.empty()) << d.strText;
    EXPECT_TRUE(d.strRejTSoft.empty()) << d.strText;
    EXPECT_EQ(0, h.stopDaemon());
    if (szKeepLog) {
        std::ofstream f(szKeepLog);
        f << h.log();
        for (int s = 1; s <= kSpans; ++s) f << "---- trace " << s << "\n" << PridTest::DaemonRoot::read(h.root.tracePath(s));
    }
}

} // namespace
