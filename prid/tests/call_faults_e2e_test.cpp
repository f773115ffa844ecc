// The daemon process under faults: a storm of bad records from the gateway
// while calls are up, the D-channel lost and back during calls, and a
// RESTART from the network.  Each time the gateway is told what became of
// its calls and no channel or call record is left behind.
#include "CallHarness.h"

#include <gtest/gtest.h>

namespace {

using PridTest::CallHarness;
using PridTest::GatewayPeer;
using PridTest::NetworkPeer;
using PridTest::PeerMessage;
using PridTest::StatusDump;

#define SKIP_WITHOUT_NETWORK()                                                                                         \
    if (!PridTest::harnessNetwork()) GTEST_SKIP() << "no private network namespace: " << PridTest::harnessNoNetworkWhy()

void expectNothingLeft(CallHarness& h) {
    StatusDump d;
    EXPECT_TRUE(h.waitIdle(d)) << d.describeBusy() << d.strText << h.why();
    EXPECT_EQ(d.lAllocated, d.lReleased) << d.strText;
    EXPECT_NE(std::string::npos, d.strCallQueue.find("Call Queue is empty")) << d.strText;
}

// An incoming call on span/channel, accepted (alerting) and, when
// in_bAnswer, answered by the gateway.
q931_call* incomingCall(CallHarness& h, int in_iSpan, int in_iChan, bool in_bAnswer) {
    q931_call* c = h.placeCall(in_iSpan, in_iChan, "4000", "5551234");
    if (!c || !h.waitGatewayOn(TANDREL_CALL_START, in_iSpan, in_iChan)) return nullptr;
    h.gw->send(CallHarness::onChannel(TANDREL_CALL_START_ACK, in_iSpan, in_iChan, 0, 0, TANDREL_FLAG_ALERTING));
    if (!h.waitNet(in_iSpan, PRI_EVENT_RINGING, c)) return nullptr;
    if (in_bAnswer) {
        h.gw->send(CallHarness::onChannel(TANDREL_CALL_ANSWERED, in_iSpan, in_iChan));
        if (!h.waitNet(in_iSpan, PRI_EVENT_ANSWER, c)) return nullptr;
        h.pumpFor(100);  // the network's CONNECT ACKNOWLEDGE
    }
    return c;
}

// The network clears an answered call; the gateway acknowledges.
bool networkHangup(CallHarness& h, int in_iSpan, int in_iChan, q931_call* in_pCall) {
    pri_hangup(h.net[static_cast<size_t>(in_iSpan - 1)]->ctrl(), in_pCall, 16);
    if (!h.waitGatewayOn(TANDREL_CALL_STOPPED, in_iSpan, in_iChan)) return false;
    h.gw->send(CallHarness::onChannel(TANDREL_CALL_STOPPED_ACK, in_iSpan, in_iChan));
    return h.waitNet(in_iSpan, PRI_EVENT_HANGUP, in_pCall) != nullptr;
}

TEST(CallFaultsE2e, BadRecordStormIsRefusedAndCallsGoOn) {
    SKIP_WITHOUT_NETWORK();
    CallHarness h;
    ASSERT_TRUE(h.start(1)) << h.why();

    // Calls up while the storm blows: one answered incoming call, one
    // outgoing call in progress.
    q931_call* in = incomingCall(h, 1, 1, true);
    ASSERT_NE(nullptr, in) << h.why();
    h.gw->send(CallHarness::callStart(5, 1, "5552000", "4000", 1));
    PeerMessage m;
    ASSERT_TRUE(h.waitGatewaySid(TANDREL_CALL_START_ACK, 5, &m)) << h.why();
    const int iOutChan = m.record().channel + 1;

    struct Bad {
        const char* szName;
        std::vector<uint8_t> bytes;
        bool bPriority;
        const char* szLine;  // the daemon's line for it
        const char* szCode;  // the line of its fault code, if it has one
    };
    auto bytes = [](const t_tandrel_callstart& r, size_t n) {
        std::vector<uint8_t> v(n, 0);
        std::memcpy(v.data(), &r, std::min(n, sizeof r));
        return v;
    };
    t_tandrel_callstart r = GatewayPeer::make(TANDREL_CALL_STOPPED, 0, 0, 0, 0, 16);
    r.version = TANDREL_VERSION;
    t_tandrel_callstart unknown = GatewayPeer::make(99, 0, 0, 0);
    unknown.version = TANDREL_VERSION;
    t_tandrel_callstart custom = CallHarness::callStart(40, 1, "5552000", "4000");
    custom.version = TANDREL_VERSION;
    custom.custom_length = 500;
    t_tandrel_callstart group0 = CallHarness::callStart(41, 1, "5552000", "4000");
    group0.version = TANDREL_VERSION;
    group0.trunk_group = 0xFFFFFFFF;
    t_tandrel_callstart group65 = group0;
    group65.setup_id = 42;
    group65.trunk_group = 64;
    t_tandrel_callstart group201 = group0;
    group201.setup_id = 43;
    group201.trunk_group = 200;
    t_tandrel_callstart prio = CallHarness::callStart(44, 1, "5552000", "4000");
    prio.version = TANDREL_VERSION;
    const std::vector<uint8_t> oneByte = {0x67};
    t_tandrel_callstart span200 = GatewayPeer::make(TANDREL_CALL_STOPPED, 200, 0, 0, 0, 16);
    span200.version = TANDREL_VERSION;
    t_tandrel_callstart nackAck = GatewayPeer::make(TANDREL_CALL_START_NACK_ACK, 255, 255, 0, 777);
    nackAck.version = TANDREL_VERSION;
    t_tandrel_callstart stopped = GatewayPeer::make(TANDREL_CALL_STOPPED, 0, 30, 0, 778, 16);
    stopped.version = TANDREL_VERSION;
    const Bad storm[] = {
        {"short", bytes(r, 26), false, "Corrupted message received (len:26) (27|1074)", "Corrupted Tandrel message"},
        // Version 103 as far as it goes: corrupt, and call control goes on.
        {"one byte", oneByte, false, "Corrupted message received (len:1) (27|1074)", "Corrupted Tandrel message"},
        {"longer than the buffer", bytes(r, 1500), false, "Corrupted message received (len:1500) (27|1074)",
         "Corrupted Tandrel message"},
        {"unknown event id", bytes(unknown, 27), false, "Error: Unhandled tandrel event (id:99)", nullptr},
        {"custom length past the record", bytes(custom, 184), false,
         "Corrupted message received (len:184) (custom length:500)", "Corrupted Tandrel message"},
        {"trunk group 0xFFFFFFFF", bytes(group0, 174), false,
         "Invalid span/chan/group in CALL_START [s:0, c:0, g:4294967295, sid:41] - refused", nullptr},
        {"trunk group above 64", bytes(group65, 174), false,
         "Invalid span/chan/group in CALL_START [s:0, c:0, g:64, sid:42] - refused", nullptr},
        {"trunk group 200", bytes(group201, 174), false,
         "Invalid span/chan/group in CALL_START [s:0, c:0, g:200, sid:43] - refused", nullptr},
        {"span 200", bytes(span200, 27), false, "Invalid span/chan/group in CALL_STOPPED [s:200, c:0", nullptr},
        {"setup id unknown (acknowledgement)", bytes(nackAck, 27), false,
         "s255c255:Call start ack on invalid span chan - ignoring", nullptr},
        {"setup id unknown (stop)", bytes(stopped, 27), false, "(Vgw-ID:778)", nullptr},
        {"call record on the priority socket", bytes(r, 27), true, "Error: Unhandled tandrel priority event (id:133)",
         nullptr},
        {"call start on the priority socket", bytes(prio, 174), true, "Error: Unhandled tandrel priority event (id:128)",
         nullptr},
    };
    for (const Bad& b : storm) {
        SCOPED_TRACE(b.szName);
        const size_t line = h.countLog(b.szLine);
        const size_t code = b.szCode ? h.countLog(b.szCode) : 0;
        // Raw records carry seq_out 0, which the daemon takes as a new
        // start of the gateway's numbering.
        const std::vector<uint8_t>& v = b.bytes;
        ASSERT_TRUE(h.gw->sendRaw(b.bPriority, v.data(), v.size()));
        EXPECT_TRUE(h.waitLogCount(b.szLine, line)) << h.why();
        if (b.szCode) {
            EXPECT_TRUE(h.waitLogCount(b.szCode, code)) << h.why();
        }
    }
    h.gw->resetSequence(1);
    // Nothing of it reached the network; every CALL_START whose setup id
    // could be read was refused with cause 34 (no circuit), its trunk group
    // given back as sent (the one on the priority socket too).
    const struct {
        int iSid;
        uint32_t uiGroup;
    } refused[] = {{40, 0}, {41, 0xFFFFFFFF}, {42, 64}, {43, 200}, {44, 0}};
    for (const auto& x : refused) {
        SCOPED_TRACE(x.iSid);
        ASSERT_TRUE(h.waitGatewaySid(TANDREL_CALL_START_NACK, x.iSid, &m)) << h.why();
        EXPECT_EQ(34, PridTest::causeOf(m));
        EXPECT_EQ(x.uiGroup, m.record().trunk_group);
        h.gw->send(GatewayPeer::make(TANDREL_CALL_START_NACK_ACK, 255, 255, x.uiGroup, x.iSid));
    }
    EXPECT_EQ(1u, h.net[0]->rings.size());

    // The calls of before go on and end normally; a new one is served.
    ASSERT_TRUE(h.gatewayHangup(1, iOutChan, 5)) << h.why();
    ASSERT_TRUE(networkHangup(h, 1, 1, in)) << h.why();
    q931_call* again = incomingCall(h, 1, 2, true);
    ASSERT_NE(nullptr, again) << h.why();
    ASSERT_TRUE(networkHangup(h, 1, 2, again)) << h.why();

    // A wrong version stops call control until the next restart exchange:
    // its calls are dropped with cause 27, the gateway is told nothing.
    q931_call* dropped = incomingCall(h, 1, 3, true);
    ASSERT_NE(nullptr, dropped) << h.why();
    t_tandrel_callstart bad = GatewayPeer::make(TANDREL_CALL_ANSWERED, 0, 2, 0);
    bad.version = 3;
    ASSERT_TRUE(h.gw->sendRaw(false, &bad, 27));
    EXPECT_TRUE(h.waitLog("Invalid tandrel version 3, expecting 103")) << h.why();
    EXPECT_TRUE(h.waitLog("Invalid Tandrel version - stopping until RESTART")) << h.why();
    EXPECT_TRUE(h.waitLog("s1c3 Dropping call")) << h.why();
    const pri_event* e = h.waitNetClear(1, dropped);
    ASSERT_NE(nullptr, e) << h.why();
    EXPECT_EQ(27, e->hangup.cause);
    ASSERT_TRUE(h.restartExchange()) << h.why();
    q931_call* after = incomingCall(h, 1, 4, true);
    ASSERT_NE(nullptr, after) << h.why();
    ASSERT_TRUE(networkHangup(h, 1, 4, after)) << h.why();

    expectNothingLeft(h);
    EXPECT_EQ(0, h.stopDaemon());
}

TEST(CallFaultsE2e, DChannelLostDuringCallsAndBack) {
    SKIP_WITHOUT_NETWORK();
    CallHarness h;
    ASSERT_TRUE(h.start(2)) << h.why();

    // Span 1: an answered call (kept over a short loss) and a ringing one
    // (ended by the loss).  Span 2 is not touched.
    q931_call* active = incomingCall(h, 1, 1, true);
    ASSERT_NE(nullptr, active) << h.why();
    q931_call* ringing = incomingCall(h, 1, 2, false);
    ASSERT_NE(nullptr, ringing) << h.why();
    q931_call* other = incomingCall(h, 2, 1, true);
    ASSERT_NE(nullptr, other) << h.why();

    const size_t ups = h.countLog("s1:Status:Up prot:Up");
    h.net[0]->setCut(true);
    // Traffic on the dead link: the daemon's PROGRESS goes unanswered and
    // its data link gives up.
    h.gw->send(CallHarness::onChannel(TANDREL_CALL_PROGRESS, 1, 2, 0, 0, TANDREL_FLAG_PROGRESS));
    PeerMessage m;
    ASSERT_TRUE(h.waitGatewayOn(TANDREL_CALL_STOPPED, 1, 2, &m, 30000)) << h.why();
    EXPECT_NE(0, PridTest::causeOf(m));
    h.gw->send(CallHarness::onChannel(TANDREL_CALL_STOPPED_ACK, 1, 2));
    h.net[0]->setCut(false);
    // The daemon's data link comes back: its line status says so.
    ASSERT_TRUE(h.waitLogCount("s1:Status:Up prot:Up", ups, 30000)) << h.why();
    ASSERT_TRUE(h.pumpUntil([&] { return h.net[0]->linkUp(); })) << h.why();

    // The answered call lived through it; the other span never noticed.
    ASSERT_TRUE(networkHangup(h, 1, 1, active)) << h.why();
    ASSERT_TRUE(networkHangup(h, 2, 1, other)) << h.why();
    // The channel of the dropped call serves again.
    q931_call* again = incomingCall(h, 1, 2, true);
    ASSERT_NE(nullptr, again) << h.why();
    ASSERT_TRUE(networkHangup(h, 1, 2, again)) << h.why();
    expectNothingLeft(h);
    EXPECT_EQ(0, h.stopDaemon());
}

TEST(CallFaultsE2e, AnsweredCallsLiveThroughAnE1DChannelOutage) {
    SKIP_WITHOUT_NETWORK();
    CallHarness h;
    CallHarness::Options opt;
    opt.strVariant = "switchtype=euroisdn\nsignalling=pri_cpe\n";
    opt.iPeerSwitch = PRI_SWITCH_EUROISDN_E1;
    ASSERT_TRUE(h.start(1, opt)) << h.why();
    std::vector<q931_call*> calls;
    for (int iChan = 1; iChan <= 10; ++iChan) {
        calls.push_back(incomingCall(h, 1, iChan, true));
        ASSERT_NE(nullptr, calls.back()) << iChan << h.why();
    }

    // The D-channel goes silent until both ends have given their data link
    // up, then comes back.  The network then reports each active call by a
    // STATUS (cause 31, state active), which asks for no action.
    const size_t downs = h.countLog("s1:Status:Up prot:Down");
    const size_t ups = h.countLog("s1:Status:Up prot:Up");
    h.net[0]->setCut(true);
    ASSERT_TRUE(h.waitLogCount("s1:Status:Up prot:Down", downs, 40000)) << h.why();
    ASSERT_TRUE(h.pumpUntil([&] { return !h.net[0]->linkUp(); }, 30000)) << h.why();
    h.net[0]->setCut(false);
    ASSERT_TRUE(h.waitLogCount("s1:Status:Up prot:Up", ups, 30000)) << h.why();
    ASSERT_TRUE(h.pumpUntil([&] { return h.net[0]->linkUp(); })) << h.why();
    // Every call is still up: nothing reaches the gateway about them.
    EXPECT_FALSE(h.waitGateway(
        [](const PeerMessage& m) {
            return m.record().event_id == TANDREL_CALL_START_NACK || m.record().event_id == TANDREL_CALL_STOPPED;
        },
        nullptr, 3000))
        << h.why();
    // The network did report its active calls by STATUS after the outage.
    const std::string strTrace = PridTest::DaemonRoot::read(h.root.tracePath(1));
    size_t uiStatus = 0;
    for (size_t at = strTrace.find("INCOMING ["); at != std::string::npos; at = strTrace.find("INCOMING [", at + 1)) {
        const size_t end = strTrace.find("\n\n", at);
        if (strTrace.substr(at, end == std::string::npos ? std::string::npos : end - at).find("Type:Status (0x7d)") !=
            std::string::npos)
            ++uiStatus;
    }
    EXPECT_LE(10u, uiStatus) << strTrace;
    // Each ends normally, from the network (CALL_STOPPED, never a NACK).
    for (int iChan = 1; iChan <= 10; ++iChan) {
        ASSERT_TRUE(networkHangup(h, 1, iChan, calls[static_cast<size_t>(iChan - 1)])) << iChan << h.why();
    }
    expectNothingLeft(h);
    EXPECT_EQ(0, h.stopDaemon());
}

TEST(CallFaultsE2e, RestartFromTheNetworkEndsTheCallsOfItsChannels) {
    SKIP_WITHOUT_NETWORK();
    CallHarness h;
    ASSERT_TRUE(h.start(1)) << h.why();
    q931_call* first = incomingCall(h, 1, 3, true);
    ASSERT_NE(nullptr, first) << h.why();
    q931_call* second = incomingCall(h, 1, 4, true);
    ASSERT_NE(nullptr, second) << h.why();
    h.gw->send(CallHarness::callStart(7, 1, "5552000", "4000", 0));
    PeerMessage m;
    ASSERT_TRUE(h.waitGatewaySid(TANDREL_CALL_START_ACK, 7, &m)) << h.why();
    const int iOutChan = m.record().channel + 1;

    // RESTART of channel 3 only: that call ends, the others stay.
    const size_t from = h.net[0]->events.size();
    ASSERT_EQ(0, pri_reset(h.net[0]->ctrl(), 3));
    ASSERT_NE(nullptr, h.waitNet(1, PRI_EVENT_RESTART_ACK, nullptr, 8000, from)) << h.why();
    ASSERT_TRUE(h.waitGatewayOn(TANDREL_CALL_STOPPED, 1, 3, &m)) << h.why();
    EXPECT_EQ(41, PridTest::causeOf(m));  // temporary failure
    h.gw->send(CallHarness::onChannel(TANDREL_CALL_STOPPED_ACK, 1, 3));
    EXPECT_FALSE(h.waitGatewayOn(TANDREL_CALL_STOPPED, 1, 4, nullptr, 300));

    // RESTARTs of the other two channels (one outgoing call) end the rest.
    for (int iChan : {4, iOutChan}) {
        SCOPED_TRACE(iChan);
        const size_t at = h.net[0]->events.size();
        ASSERT_EQ(0, pri_reset(h.net[0]->ctrl(), iChan));
        const pri_event* e = h.waitNet(1, PRI_EVENT_RESTART_ACK, nullptr, 8000, at);
        ASSERT_NE(nullptr, e) << h.why();
        EXPECT_EQ(iChan, e->restartack.channel);
        ASSERT_TRUE(h.waitGatewayOn(TANDREL_CALL_STOPPED, 1, iChan, &m)) << h.why();
        EXPECT_NE(0, PridTest::causeOf(m));
        EXPECT_EQ(iChan == iOutChan ? 7 : 0, +m.record().setup_id);
        h.gw->send(CallHarness::onChannel(TANDREL_CALL_STOPPED_ACK, 1, iChan, iChan == iOutChan ? 7 : 0));
    }
    expectNothingLeft(h);
    // Every channel serves again.
    q931_call* again = incomingCall(h, 1, 3, true);
    ASSERT_NE(nullptr, again) << h.why();
    ASSERT_TRUE(networkHangup(h, 1, 3, again)) << h.why();
    (void)first;
    (void)second;
    EXPECT_EQ(0, h.stopDaemon());
}

} // namespace
