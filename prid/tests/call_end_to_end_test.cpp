// Calls through the whole daemon: vgwprid-socket as a process on simulated
// T1 spans, libpri as the network on their D-channels, the gateway peer on
// the tandrel link.  Incoming calls (what the gateway is told, what its
// answers make the daemon send to the network, clearing from either side,
// refusal) and outgoing calls (the hunt methods on a group of two spans,
// the network's answers, its refusal, no channel left).
#include "CallHarness.h"
#include "PcapWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

using PridTest::CallHarness;
using PridTest::GatewayPeer;
using PridTest::NetworkPeer;
using PridTest::PeerMessage;
using PridTest::StatusDump;

#define SKIP_WITHOUT_NETWORK()                                                                                         \
    if (!PridTest::harnessNetwork()) GTEST_SKIP() << "no private network namespace: " << PridTest::harnessNoNetworkWhy()

std::string digits(const t_tandrel_number& in_n) {
    return std::string(reinterpret_cast<const char*>(in_n.digits), std::min<size_t>(in_n.count, sizeof in_n.digits));
}

// After a scenario: no channel busy, every call record released.
void expectNothingLeft(CallHarness& h) {
    StatusDump d;
    EXPECT_TRUE(h.waitIdle(d)) << d.describeBusy() << d.strText << h.why();
    EXPECT_EQ(d.lAllocated, d.lReleased) << d.strText;
    EXPECT_NE(std::string::npos, d.strCallQueue.find("Call Queue is empty")) << d.strText;
    EXPECT_TRUE(d.strRejVgw.empty()) << d.strText;
    EXPECT_TRUE(d.strRejTSoft.empty()) << d.strText;
}

// ---------------------------------------------------------------------------
// Incoming calls

struct MappingCase {
    const char* szName;
    const char* szCalled;
    const char* szCalling;
    const char* szCallerName;  // nullptr: none
    int iCallingPlan;          // libpri's type-and-plan
    int iPres;                 // libpri's presentation-and-screening
    int iCap, iL1;
    int iType, iPlan, iScreening, iPresentation;  // expected in the calling block
    int iBearer, iL1Code;                         // expected; -1: not checked
};

TEST(CallEndToEnd, IncomingCallStartCarriesWhatTheSetupGaveAndARefusalClearsWithCause34) {
    SKIP_WITHOUT_NETWORK();
    CallHarness h;
    ASSERT_TRUE(h.start(1)) << h.why();
    const MappingCase cases[] = {
        {"national, allowed, speech", "4000", "5551234", "Alice", PRI_NATIONAL_ISDN, PRES_ALLOWED_USER_NUMBER_NOT_SCREENED,
         PRI_TRANS_CAP_SPEECH, PRI_LAYER_1_ULAW, 2, 1, 0, 0, 0, 2},
        {"international, restricted, 3.1 kHz", "4001", "3312345678", nullptr, PRI_INTERNATIONAL_ISDN,
         PRES_PROHIB_USER_NUMBER_PASSED_SCREEN, PRI_TRANS_CAP_3_1K_AUDIO, PRI_LAYER_1_ULAW, 1, 1, 1, 1, 3, 2},
        {"unknown plan, network number, digital", "4002", "77", nullptr, PRI_UNKNOWN, PRES_ALLOWED_NETWORK_NUMBER,
         PRI_TRANS_CAP_DIGITAL, 0, 0, 0, 3, 0, 2, -1},
        {"A-law speech", "40031234567890", "5550000", nullptr, PRI_LOCAL_ISDN, PRES_ALLOWED_USER_NUMBER_PASSED_SCREEN,
         PRI_TRANS_CAP_SPEECH, PRI_LAYER_1_ALAW, 4, 1, 1, 0, 0, 3},
    };
    int iChan = 1;
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.szName);
        q931_call* call = h.placeCall(1, iChan, c.szCalled, c.szCalling, c.szCallerName, c.iCallingPlan, c.iPres, c.iCap,
                                      c.iL1);
        ASSERT_NE(nullptr, call);
        PeerMessage m;
        ASSERT_TRUE(h.waitGatewayOn(TANDREL_CALL_START, 1, iChan, &m)) << h.why();
        const t_tandrel_callstart& r = m.record();
        EXPECT_FALSE(m.priority);
        EXPECT_EQ(0, +r.setup_id);
        EXPECT_EQ(0u, +r.trunk_group);  // group 1
        EXPECT_EQ(c.szCalled, digits(r.called));
        EXPECT_EQ(c.szCalling, digits(r.calling));
        EXPECT_EQ(2, +r.called.type);
        EXPECT_EQ(1, +r.called.plan);
        EXPECT_EQ(c.iType, +r.calling.type);
        EXPECT_EQ(c.iPlan, +r.calling.plan);
        EXPECT_EQ(c.iScreening, +r.calling.screening);
        EXPECT_EQ(c.iPresentation, +r.calling.presentation);
        EXPECT_EQ(c.szCallerName ? std::string(c.szCallerName) : std::string(),
                  std::string(reinterpret_cast<const char*>(r.caller_name),
                              strnlen(reinterpret_cast<const char*>(r.caller_name), sizeof r.caller_name)));
        if (c.iBearer >= 0) {
            EXPECT_EQ(c.iBearer, +r.bearer);
        }
        if (c.iL1Code >= 0) {
            EXPECT_EQ(c.iL1Code, +r.l1_protocol);
        }
        EXPECT_EQ(0, +r.hunt_method);

        // The gateway refuses: cause 34 reaches the network, and the
        // daemon acknowledges the refusal once the network has released.
        h.gw->send(CallHarness::onChannel(TANDREL_CALL_START_NACK, 1, iChan, 0, 34));
        const pri_event* e = h.waitNetClear(1, call);
        ASSERT_NE(nullptr, e) << h.why();
        EXPECT_EQ(34, e->hangup.cause);
        EXPECT_TRUE(h.waitGatewayOn(TANDREL_CALL_START_NACK_ACK, 1, iChan)) << h.why();
        ++iChan;
    }
    expectNothingLeft(h);
    EXPECT_EQ(0, h.stopDaemon());
}

TEST(CallEndToEnd, IncomingCallAnsweredByTheGatewayAndClearedFromEitherSide) {
    SKIP_WITHOUT_NETWORK();
    CallHarness h;
    ASSERT_TRUE(h.start(1)) << h.why();
    NetworkPeer& net = *h.net[0];

    struct Flow {
        const char* szName;
        int iChan;
        uint32_t uiAckFlags;  // the gateway's CALL_START_ACK: 1 alerting, 2 progress
        int iNetEvent;        // what the network sees for it
        bool bNetworkClears;
    };
    const Flow flows[] = {
        {"alerting, network clears", 1, 1, PRI_EVENT_RINGING, true},
        {"progress, gateway clears", 2, 2, PRI_EVENT_PROGRESS, false},
        {"alerting with progress, gateway clears", 3, 3, PRI_EVENT_RINGING, false},
    };
    for (const Flow& f : flows) {
        SCOPED_TRACE(f.szName);
        const size_t from = net.events.size();
        q931_call* call = h.placeCall(1, f.iChan, "4000", "5551234");
        ASSERT_TRUE(h.waitGatewayOn(TANDREL_CALL_START, 1, f.iChan)) << h.why();
        h.gw->send(CallHarness::onChannel(TANDREL_CALL_START_ACK, 1, f.iChan, 0, 0, f.uiAckFlags));
        EXPECT_NE(nullptr, h.waitNet(1, PRI_EVENT_PROCEEDING, call, 8000, from)) << h.why();
        EXPECT_NE(nullptr, h.waitNet(1, f.iNetEvent, call, 8000, from)) << h.why();

        const std::string strConnAck = "Rx Tsoft [s1c" + std::to_string(f.iChan) + " 50:ConnectAckIn";
        const size_t connAcks = h.countLog(strConnAck);
        h.gw->send(CallHarness::onChannel(TANDREL_CALL_ANSWERED, 1, f.iChan));
        ASSERT_NE(nullptr, h.waitNet(1, PRI_EVENT_ANSWER, call, 8000, from)) << h.why();
        // The network's CONNECT ACKNOWLEDGE reaches call control.
        EXPECT_TRUE(h.waitLogCount(strConnAck, connAcks)) << h.why();

        if (f.bNetworkClears) {
            pri_hangup(net.ctrl(), call, 16);
            PeerMessage m;
            ASSERT_TRUE(h.waitGatewayOn(TANDREL_CALL_STOPPED, 1, f.iChan, &m)) << h.why();
            EXPECT_EQ(16, PridTest::causeOf(m));
            h.gw->send(CallHarness::onChannel(TANDREL_CALL_STOPPED_ACK, 1, f.iChan));
            EXPECT_NE(nullptr, h.waitNet(1, PRI_EVENT_HANGUP, call, 8000, from)) << h.why();
        } else {
            h.gw->send(CallHarness::onChannel(TANDREL_CALL_STOPPED, 1, f.iChan, 0, 16));
            const pri_event* e = h.waitNetClear(1, call);
            ASSERT_NE(nullptr, e) << h.why();
            EXPECT_EQ(16, e->hangup.cause);
            EXPECT_TRUE(h.waitGatewayOn(TANDREL_CALL_STOPPED_ACK, 1, f.iChan)) << h.why();
        }
    }
    expectNothingLeft(h);
    EXPECT_EQ(0, h.stopDaemon());
}

// ---------------------------------------------------------------------------
// Outgoing calls

// Group 1 holds both spans, group 2 span 2 only.
CallHarness::Options twoSpanGroups() {
    CallHarness::Options opt;
    opt.strHead = "";
    opt.strSpans = "group=1\nspans=1\ngroup=1,2\nspans=2\n";
    return opt;
}

// The gateway starts a call; the span and channel of the daemon's
// CALL_START_ACK (the network proceeds at once).
bool outgoing(CallHarness& h, int in_iSid, uint32_t in_uiGroup, int in_iHunt, int& out_iSpan, int& out_iChan) {
    h.gw->send(CallHarness::callStart(in_iSid, in_uiGroup, "5552000", "4000", in_iHunt));
    PeerMessage m;
    if (!h.waitGatewaySid(TANDREL_CALL_START_ACK, in_iSid, &m)) return false;
    out_iSpan = m.record().span + 1;
    out_iChan = m.record().channel + 1;
    return true;
}

TEST(CallEndToEnd, OutgoingCallProgressAnswerAndTheHuntMethods) {
    SKIP_WITHOUT_NETWORK();
    CallHarness h;
    ASSERT_TRUE(h.start(2, twoSpanGroups())) << h.why();
    for (auto& n : h.net) n->ringPolicy = NetworkPeer::Ring::Keep;

    // One call step by step: SETUP with the numbers, CALL_START_ACK on the
    // network's CALL PROCEEDING, CALL_PROGRESS on ALERTING with in-band
    // information, CALL_ANSWERED on CONNECT.
    {
        t_tandrel_callstart r = CallHarness::callStart(1, 1, "5552000", "4000", 2);
        r.calling.type = 2;
        r.calling.plan = 1;
        std::memcpy(r.caller_name, "Bob", 3);
        h.gw->send(r);
        const pri_event* ring = h.waitNet(1, PRI_EVENT_RING);
        ASSERT_NE(nullptr, ring) << h.why();
        const pri_event_ring setup = ring->ring;
        EXPECT_STREQ("5552000", setup.callednum);
        EXPECT_STREQ("4000", setup.callingnum);
        EXPECT_EQ(1, setup.channel);
        pri_proceeding(h.net[0]->ctrl(), setup.call, setup.channel, 0);
        PeerMessage m;
        ASSERT_TRUE(h.waitGatewaySid(TANDREL_CALL_START_ACK, 1, &m)) << h.why();
        EXPECT_EQ(0, +m.record().span);
        EXPECT_EQ(0, +m.record().channel);
        EXPECT_EQ(0u, +m.record().trunk_group);
        EXPECT_EQ(0u, +m.record().flags);
        pri_acknowledge(h.net[0]->ctrl(), setup.call, setup.channel, 1);
        ASSERT_TRUE(h.waitGatewaySid(TANDREL_CALL_PROGRESS, 1, &m)) << h.why();
        EXPECT_EQ(3u, +m.record().flags);
        pri_answer(h.net[0]->ctrl(), setup.call, setup.channel, 0);
        ASSERT_TRUE(h.waitGatewaySid(TANDREL_CALL_ANSWERED, 1, &m)) << h.why();
        EXPECT_EQ(0, +m.record().span);
        EXPECT_EQ(0, +m.record().channel);
        ASSERT_TRUE(h.gatewayHangup(1, 1, 1)) << h.why();
    }
    for (auto& n : h.net) n->ringPolicy = NetworkPeer::Ring::Proceed;

    // The hunts on group 1 (s1c1..s1c23, then s2c1..s2c23).  The
    // round-robin cursor stood at s1c2 after the first call.
    struct Hunt {
        int iSid, iMethod, iSpan, iChan;
    };
    const Hunt hunts[] = {
        {11, 2, 1, 2},   // round robin ascending goes on from its cursor
        {12, 2, 1, 3},
        {13, 3, 2, 23},  // round robin descending from the other end
        {14, 3, 2, 22},
        {15, 0, 1, 1},   // sequential ascending: the first free channel
        {16, 0, 1, 4},
        {17, 1, 2, 21},  // sequential descending: the last free channel
    };
    for (const Hunt& t : hunts) {
        SCOPED_TRACE("setup id " + std::to_string(t.iSid));
        int iSpan = 0, iChan = 0;
        ASSERT_TRUE(outgoing(h, t.iSid, 1, t.iMethod, iSpan, iChan)) << h.why();
        EXPECT_EQ(t.iSpan, iSpan);
        EXPECT_EQ(t.iChan, iChan);
    }
    // Round robin does not come back to a channel just freed.
    ASSERT_TRUE(h.gatewayHangup(1, 2, 11)) << h.why();
    int iSpan = 0, iChan = 0;
    ASSERT_TRUE(outgoing(h, 18, 1, 2, iSpan, iChan)) << h.why();
    EXPECT_EQ(1, iSpan);
    EXPECT_EQ(5, iChan);
    for (const Hunt& t : hunts) {
        if (t.iSid != 11) {
            EXPECT_TRUE(h.gatewayHangup(t.iSpan, t.iChan, t.iSid)) << t.iSid << h.why();
        }
    }
    EXPECT_TRUE(h.gatewayHangup(1, 5, 18)) << h.why();
    expectNothingLeft(h);
    EXPECT_EQ(0, h.stopDaemon());
}

TEST(CallEndToEnd, OutgoingCallRefusedByTheNetworkOrWithoutAChannel) {
    SKIP_WITHOUT_NETWORK();
    CallHarness h;
    ASSERT_TRUE(h.start(2, twoSpanGroups())) << h.why();

    // The network never answers the SETUP: once the stack gives up, the
    // gateway gets CALL_START_NACK with the cause, span and channel 255
    // (the call never got a channel); its CALL_START_NACK_ACK ends it.
    h.net[0]->ringPolicy = NetworkPeer::Ring::Keep;
    h.gw->send(CallHarness::callStart(30, 1, "5552000", "4000", 0));
    PeerMessage m;
    ASSERT_TRUE(h.waitGatewaySid(TANDREL_CALL_START_NACK, 30, &m, 30000)) << h.why();
    EXPECT_NE(0, PridTest::causeOf(m));
    EXPECT_EQ(255, +m.record().span);
    EXPECT_EQ(255, +m.record().channel);
    EXPECT_EQ(0u, +m.record().trunk_group);
    h.gw->send(GatewayPeer::make(TANDREL_CALL_START_NACK_ACK, 255, 255, 0, 30));
    h.pumpFor(300);
    expectNothingLeft(h);

    // The network refuses after proceeding (user busy): the call had its
    // channel, so the gateway hears CALL_START_ACK, then CALL_STOPPED with
    // the network's cause.
    h.net[0]->ringPolicy = NetworkPeer::Ring::Reject;
    h.net[0]->iRejectCause = 17;
    h.gw->send(CallHarness::callStart(32, 1, "5552000", "4000", 0));
    ASSERT_TRUE(h.waitGatewaySid(TANDREL_CALL_START_ACK, 32, &m)) << h.why();
    ASSERT_TRUE(h.waitGatewaySid(TANDREL_CALL_STOPPED, 32, &m)) << h.why();
    EXPECT_EQ(17, PridTest::causeOf(m));
    EXPECT_EQ(0, +m.record().span);
    EXPECT_EQ(0, +m.record().channel);
    h.gw->send(CallHarness::onChannel(TANDREL_CALL_STOPPED_ACK, 1, 1, 32));
    expectNothingLeft(h);

    // A letter among the called digits: cause 28, kept until the
    // gateway's acknowledgement.
    h.gw->send(CallHarness::callStart(31, 1, "55A2000", "4000", 0));
    ASSERT_TRUE(h.waitGatewaySid(TANDREL_CALL_START_NACK, 31, &m)) << h.why();
    EXPECT_EQ(28, PridTest::causeOf(m));
    EXPECT_EQ(255, +m.record().span);
    StatusDump d;
    ASSERT_TRUE(h.status(d)) << h.why();
    EXPECT_NE(std::string::npos, d.strRejVgw.find("callRejVgwQueue")) << d.strText;
    h.gw->send(GatewayPeer::make(TANDREL_CALL_START_NACK_ACK, 255, 255, 0, 31));
    EXPECT_TRUE(h.waitLog("g1:Call cleared (VGW-ID:31)")) << h.why();

    // Group 2 is span 2 alone: 23 calls take it all, the 24th gets
    // cause 34.
    h.net[0]->ringPolicy = NetworkPeer::Ring::Proceed;
    for (int i = 0; i < 23; ++i) {
        int iSpan = 0, iChan = 0;
        ASSERT_TRUE(outgoing(h, 100 + i, 2, 0, iSpan, iChan)) << i << h.why();
        EXPECT_EQ(2, iSpan);
        EXPECT_EQ(i + 1, iChan);
    }
    h.gw->send(CallHarness::callStart(200, 2, "5552000", "4000", 0));
    ASSERT_TRUE(h.waitGatewaySid(TANDREL_CALL_START_NACK, 200, &m)) << h.why();
    EXPECT_EQ(34, PridTest::causeOf(m));
    EXPECT_EQ(255, +m.record().span);
    EXPECT_EQ(255, +m.record().channel);
    EXPECT_EQ(1u, +m.record().trunk_group);
    h.gw->send(GatewayPeer::make(TANDREL_CALL_START_NACK_ACK, 255, 255, 1, 200));
    // A group that has no channel at all: cause 34 as well.
    h.gw->send(CallHarness::callStart(201, 9, "5552000", "4000", 0));
    ASSERT_TRUE(h.waitGatewaySid(TANDREL_CALL_START_NACK, 201, &m)) << h.why();
    EXPECT_EQ(34, PridTest::causeOf(m));
    h.gw->send(GatewayPeer::make(TANDREL_CALL_START_NACK_ACK, 255, 255, 8, 201));

    for (int i = 0; i < 23; ++i) EXPECT_TRUE(h.gatewayHangup(2, i + 1, 100 + i)) << i << h.why();
    expectNothingLeft(h);
    EXPECT_EQ(0, h.stopDaemon());
}

} // namespace

// ---------------------------------------------------------------------------
// The codeset 6 elements of an outgoing SETUP on every variant, as libpri
// takes them and tshark reads them off the D-channel.

namespace {

struct VariantCase {
    const char* szVariant;  // the daemon's lines
    int iPeerNode, iPeerSwitch;
    bool bDisplay;             // the calling name goes out as a codeset 6 Display
    const char* szRedirecting;  // tshark's line for the codeset 6 redirecting number
};

// The text of the first SETUP in a tshark -V decoding, from its message
// type to the next frame.
std::string setupText(const std::string& in_strDecoded) {
    const size_t uiAt = in_strDecoded.find("Message type: SETUP (0x05)");
    if (uiAt == std::string::npos) return std::string();
    const size_t uiEnd = in_strDecoded.find("\nFrame ", uiAt);
    return in_strDecoded.substr(uiAt, uiEnd == std::string::npos ? std::string::npos : uiEnd - uiAt);
}

} // namespace

TEST(CallEndToEnd, OutgoingCallingNameAndRedirectingNumberGoOutInCodeset6OnEveryVariant) {
    SKIP_WITHOUT_NETWORK();
    const VariantCase cases[] = {
        {"switchtype=national\nsignalling=pri_cpe\n", PRI_NETWORK, PRI_SWITCH_NI2, false, "Redirecting number"},
        {"switchtype=dms100\nsignalling=pri_cpe\n", PRI_NETWORK, PRI_SWITCH_DMS100, true,
         "Unknown information element (0x73)"},
        {"switchtype=5ess\nsignalling=pri_cpe\n", PRI_NETWORK, PRI_SWITCH_LUCENT5E, true, "Redirecting number"},
        {"switchtype=euroisdn\nsignalling=pri_net\n", PRI_CPE, PRI_SWITCH_EUROISDN_E1, true, "Redirecting number"},
        {"switchtype=euroisdn\nsignalling=pri_cpe\n", PRI_NETWORK, PRI_SWITCH_EUROISDN_E1, false, "Redirecting number"},
    };
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(c.szVariant);
        CallHarness h;
        CallHarness::Options opt;
        opt.strVariant = c.szVariant;
        opt.iPeerNode = c.iPeerNode;
        opt.iPeerSwitch = c.iPeerSwitch;
        ASSERT_TRUE(h.start(1, opt)) << h.why();
        isdnkit::test::PcapWriter pcap;
        const std::string strPcap = h.root.root() + "/setup.pcap";
        ASSERT_TRUE(pcap.open(strPcap, c.iPeerNode == PRI_CPE));
        h.links[0]->setLocalElsewhere(true);
        h.links[0]->setCapture(&pcap);

        t_tandrel_callstart r = CallHarness::callStart(9, 1, "4000", "5551");
        std::snprintf(r.caller_name, sizeof r.caller_name, "%s", "Alice");
        r.redirecting.count = 2;
        std::memcpy(r.redirecting.digits, "99", 2);
        h.gw->send(r);
        PeerMessage m;
        ASSERT_TRUE(h.waitGateway(
            [](const PeerMessage& x) {
                return x.record().setup_id == 9 &&
                       (x.record().event_id == TANDREL_CALL_START_ACK || x.record().event_id == TANDREL_CALL_START_NACK);
            },
            &m))
            << h.why();
        const uint32_t uiAnswer = m.record().event_id;
        EXPECT_EQ(TANDREL_CALL_START_ACK, uiAnswer) << "cause " << +PridTest::causeOf(m) << h.why();
        ASSERT_NE(nullptr, h.waitNet(1, PRI_EVENT_RING)) << h.why();
        h.links[0]->setCapture(nullptr);
        pcap.close();

        std::string strDecoded;
        ASSERT_TRUE(isdnkit::test::decodeWithTshark(strPcap, strDecoded));
        const std::string strSetup = setupText(strDecoded);
        ASSERT_FALSE(strSetup.empty()) << strDecoded;
        const size_t uiShift = strSetup.find("Locking shift to codeset 6");
        ASSERT_NE(std::string::npos, uiShift) << strSetup;
        const size_t uiRedirecting = strSetup.find(c.szRedirecting, uiShift);
        EXPECT_NE(std::string::npos, uiRedirecting) << strSetup;
        EXPECT_NE(std::string::npos, strSetup.find("3939", uiShift)) << strSetup;  // its digits "99"
        const size_t uiName = strSetup.find("'Alice'");
        if (c.bDisplay) {
            EXPECT_NE(std::string::npos, uiName) << strSetup;
            EXPECT_GT(uiName, uiShift) << strSetup;
            EXPECT_LT(uiName, uiRedirecting) << "elements in identifier order" << strSetup;
        } else {
            EXPECT_EQ(std::string::npos, uiName) << strSetup;
        }
        // The call ends normally.
        const int iChan = m.record().channel + 1;
        ASSERT_TRUE(h.gatewayHangup(1, iChan, 9)) << h.why();
        EXPECT_EQ(0, h.stopDaemon());
    }
}
