// Call control against a recording stack and a recording gateway: incoming
// and outgoing calls from set-up to the last record, clearing from either
// side, refusals, collisions, the caller-name wait, cause indications, the
// stop of call control and the status counters.
#include "KPriDCC.h"
#include "Tandrel.h"
#include "VgwHandler.h"

#include "TSoftTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace PridTest;

// A gateway record as one line: "<name> s<span>c<chan> sid<id> g<group> cause<c> flags<f>".
std::string describe(const t_tandrel_callstart& r) {
    // Renders a record as one comparable line. The cause is read through the short layout only for
    // events that do not use the call-start layout; otherwise it shows 0. A CALL_STOPPED for span
    // 1 channel 5 with cause 16 gives "CALL_STOPPED s1c5 sid0 g1 cause16 flags0".
    char sz[160];
    std::snprintf(sz, sizeof sz, "%s s%dc%d sid%d g%u cause%d flags%u", tandrelEventName(r.event_id), r.span, r.channel,
                  r.setup_id, static_cast<unsigned>(r.trunk_group),
                  tandrelIsCallStartLayout(r.event_id) ? 0 : reinterpret_cast<const t_tandrel_short&>(r).cause,
                  static_cast<unsigned>(r.flags));
    return sz;
}

// Builds a zeroed record with version, event id, span, channel, setup id and flags. The cause
// exists only in the short layout, so it is written through that view of the same bytes, and only
// for events that use it.
t_tandrel_callstart gatewayRecord(uint32_t in_uiId, int in_iSpan, int in_iChan, uint16_t in_usSetupId = 0,
                                  uint8_t in_ucCause = 0, uint32_t in_uiFlags = 0) {
    t_tandrel_callstart r;
    std::memset(&r, 0, sizeof r);
    r.version = TANDREL_VERSION;
    r.event_id = in_uiId;
    r.span = static_cast<uint8_t>(in_iSpan);
    r.channel = static_cast<uint8_t>(in_iChan);
    r.setup_id = in_usSetupId;
    r.flags = in_uiFlags;
    if (!tandrelIsCallStartLayout(in_uiId)) reinterpret_cast<t_tandrel_short&>(r).cause = in_ucCause;
    return r;
}

t_tandrel_callstart callStart(uint16_t in_usSetupId, uint32_t in_uiGroup, const char* in_szCalled, uint8_t in_ucL1 = 0,
                              uint8_t in_ucHunt = 0) {
    // The calling number is always "5551", and span and channel stay 0. The called number must fit
    // the digits array.
    t_tandrel_callstart r = gatewayRecord(TANDREL_CALL_START, 0, 0, in_usSetupId);
    r.trunk_group = in_uiGroup;
    r.called.count = static_cast<uint8_t>(std::strlen(in_szCalled));
    std::memcpy(r.called.digits, in_szCalled, r.called.count);
    r.calling.count = 4;
    std::memcpy(r.calling.digits, "5551", 4);
    r.l1_protocol = in_ucL1;
    r.hunt_method = in_ucHunt;
    return r;
}

// A status indication of the stack: status code and cause.
Telvaro::ZurediduStackEventHandle status(unsigned char in_ucStatus, unsigned short in_usChanType, unsigned short in_usConnId,
                                         unsigned char in_ucCause = 0) {
    l4_ce_l3_msg m = eventRecord(7, in_usChanType, in_usConnId);
    // A status carries its code in cause[0] and the cause in cause[1], unlike primitive(), which
    // puts the cause in cause[0].
    m.cause[0] = in_ucStatus;
    m.cause[1] = in_ucCause;
    return makeEvent(m);
}

Telvaro::ZurediduStackEventHandle primitive(unsigned char in_ucPrim, unsigned short in_usChanType, unsigned short in_usConnId,
                                            unsigned char in_ucCause = 0) {
    l4_ce_l3_msg m = eventRecord(in_ucPrim, in_usChanType, in_usConnId);
    m.cause[0] = in_ucCause;
    return makeEvent(m);
}

// The SETUP message fed in by callPresented; the IncomingCalls tests show that it yields calling
// number "5551" and name "Alice".
const std::vector<unsigned char> kSetup = {0x08, 0x02, 0x00, 0x07, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA2, 0x18, 0x03,
                                           0xA9, 0x83, 0x85, 0x6C, 0x06, 0x21, 0xA3, '5',  '5',  '5',  '1',  0x70,
                                           0x05, 0xA1, '4',  '0',  '0',  '0',  0x28, 0x05, 'A',  'l',  'i',  'c',  'e'};

// KPriDCC wired to the handler and to a VgwHandler whose record sink copies each outgoing gateway
// record into m_records. Stack events go straight into OnTSoftMessage on the test thread, never
// through waitEvent.
class CallControl : public Handler {
protected:
    // The sequence is: the handler and call control are initialised, their links and the sink are
    // set, then the handler is enabled and call control started. The call counters are sampled
    // last, so live() counts only calls made after start.
    void start(const std::string& in_strConf) {
        configure(in_strConf);
        ASSERT_TRUE(m_pHandler->init(&app()));
        ASSERT_TRUE(m_cc.init(&app()));
        m_cc.setTSoftPtr(m_pHandler.get());
        m_vgw.setAppPtr(&app());
        m_vgw.setRecordSink([this](const uint8_t* p, size_t n) {
            t_tandrel_callstart r;
            std::memset(&r, 0, sizeof r);
            // Copies at most one record; anything shorter leaves the rest zero.
            std::memcpy(&r, p, std::min(n, sizeof r));
            m_records.push_back(r);
            return true;
        });
        m_cc.setVgwPtr(&m_vgw);
        m_pHandler->enable();
        ASSERT_TRUE(m_cc.start());
        m_iAllocated = numCallsAllocated.load();
        m_iReleased = numCallsReleased.load();
    }
    void TearDown() override {
        // Call control stops before Handler::TearDown destroys the handler it uses.
        if (m_cc.isRunning()) m_cc.stop();
        Handler::TearDown();
    }
    // Every configured channel of the span open, the span up.
    void open(int in_iSpan) {
        // Marks the span's line and protocol up and flags every configured channel from 1 to 31 as
        // open. Without this, outgoing calls find no channel and are refused.
        Span* pSpan = app().getSpan(in_iSpan);
        pSpan->setStatusBit(spanStatusLineUp);
        pSpan->setStatusBit(spanStatusProtocolUp);
        for (int c = 1; c <= 31; ++c)
            if (pSpan->getBChan(c)->isConfigured()) pSpan->getBChan(c)->setFlag(chanFlagOpen);
    }
    void ev(Telvaro::ZurediduStackEventHandle in_event) { m_cc.OnTSoftMessage(in_event); }
    void gw(t_tandrel_callstart in_record) { m_cc.handleVGW(&in_record); }
    // Returns the records seen so far and clears them, so each expectation sees only what came
    // after the previous call.
    std::vector<std::string> records() {
        std::vector<std::string> v;
        for (const t_tandrel_callstart& r : m_records) v.push_back(describe(r));
        m_records.clear();
        return v;
    }
    std::vector<std::string> requests() {
        std::vector<std::string> v;
        // Swapping empties the fake's list, so requests() also drains.
        v.swap(m_pFake->requests);
        return v;
    }
    BChan* chan(int in_iSpan, int in_iChan) { return app().getSpan(in_iSpan)->getBChan(in_iChan); }
    // An incoming call on span 1 channel 5 with stack id 33, offered to the gateway.
    void incoming() {
        ev(callPresented(5, 33, kSetup, "4000"));
        ASSERT_EQ(std::vector<std::string>{"CALL_START s1c5 sid0 g1 cause0 flags0"}, records());
    }
    // Process-wide counts of calls allocated minus calls released since start(); 0 means every
    // call this test made was freed.
    int live() const { return (numCallsAllocated.load() - m_iAllocated) - (numCallsReleased.load() - m_iReleased); }
    size_t logged(const std::string& in_strLine) {
        // Log lines are written by the logger's own thread, so they are drained before counting.
        m_log.drain();
        return m_capture.count(in_strLine);
    }

    KPriDCC m_cc;
    VgwHandler m_vgw;
    std::vector<t_tandrel_callstart> m_records;
    int m_iAllocated = 0, m_iReleased = 0;
};

TEST_F(CallControl, IncomingCallAnsweredThenClearedByTheNetwork) {
    start("group=1\nspans=1\n");
    incoming();
    KpridCall* p = chan(1, 5)->getCall();
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("4000", p->getCalledNumber());
    // The gateway accepts with alerting: CALL PROCEEDING, then ALERTING.
    gw(gatewayRecord(TANDREL_CALL_START_ACK, 1, 5, 0, 0, TANDREL_FLAG_ALERTING));
    EXPECT_EQ((std::vector<std::string>{"proceeding 0005 33", "alerting PI -/-", "alerting 0005 33"}), requests());
    gw(gatewayRecord(TANDREL_CALL_ANSWERED, 1, 5));
    EXPECT_EQ(std::vector<std::string>{"connect 0005 33"}, requests());
    ev(primitive(50, 0x0005, 33));  // CONNECT ACKNOWLEDGE: already answered
    EXPECT_TRUE(records().empty());
    // DISCONNECT cause 16: CALL_STOPPED; the gateway still holds the call.
    ev(primitive(2, 0x0005, 33, 16));
    EXPECT_EQ(std::vector<std::string>{"CALL_STOPPED s1c5 sid0 g1 cause16 flags0"}, records());
    EXPECT_EQ(p, chan(1, 5)->getCall());
    EXPECT_TRUE(chan(1, 5)->testFlag(chanFlagStackOwned));
    EXPECT_EQ(1, live());
    // Its acknowledgement has the stack release the call; the channel stays
    // held until the stack confirms the end, so no hunt can take it while
    // RELEASE is still on the wire.
    gw(gatewayRecord(TANDREL_CALL_STOPPED_ACK, 1, 5, 0, 16));
    EXPECT_EQ((std::vector<std::string>{"disconnect cause 16", "disconnect 0005 33"}), requests());
    EXPECT_EQ(p, chan(1, 5)->getCall());
    EXPECT_FALSE(chan(1, 5)->testFlag(chanFlagVgwOwned));
    // Span 1 was never opened, so a new gateway call finds no channel and is refused with cause
    // 34. Its NACK_ACK on span and channel 255 must leave the held call on channel 5 alone.
    gw(callStart(6, 1, "5551000"));
    EXPECT_EQ(std::vector<std::string>{"CALL_START_NACK s0c0 sid6 g1 cause34 flags0"}, records());
    gw(gatewayRecord(TANDREL_CALL_START_NACK_ACK, 255, 255, 6));
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(p, chan(1, 5)->getCall());
    // Only the stack's confirmation frees channel 5 and the call. The check below shows it is not
    // treated as a second end of an already disconnected call.
    ev(primitive(3, 0x0005, 33));
    EXPECT_EQ(nullptr, chan(1, 5)->getCall());
    EXPECT_EQ(0, live());
    EXPECT_EQ(0u, logged("s1c5:Call already disconnected\n"));
    EXPECT_TRUE(records().empty());
}

TEST_F(CallControl, NoRequestAfterTheStackConfirmedTheEndOfACall) {
    // The stack releases a call the network cleared on its own and hands
    // its connection id to the next call at once: the gateway's late
    // acknowledgement must not clear that call.
    start("group=1\nspans=1\n");
    open(1);
    incoming();
    gw(gatewayRecord(TANDREL_CALL_START_ACK, 1, 5));
    gw(gatewayRecord(TANDREL_CALL_ANSWERED, 1, 5));
    ev(primitive(2, 0x0005, 33, 16));
    ev(primitive(3, 0x0005, 33));
    EXPECT_EQ(std::vector<std::string>{"CALL_STOPPED s1c5 sid0 g1 cause16 flags0"}, records());
    // The next connect gets id 33, the id of the incoming call that just ended.
    m_pFake->usNextConnId = 33;
    gw(callStart(6, 1, "5551000"));
    requests();
    // This late acknowledgement names s1c5, whose call is gone, so no DISCONNECT may reach the
    // outgoing call that now has id 33.
    gw(gatewayRecord(TANDREL_CALL_STOPPED_ACK, 1, 5));
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(nullptr, chan(1, 5)->getCall());
    EXPECT_EQ(1, live());  // the outgoing call
    // Stopping call control frees a channel whose stack call is gone.
    ev(callPresented(5, 34, kSetup, "4000"));
    gw(gatewayRecord(TANDREL_CALL_START_ACK, 1, 5));
    ev(primitive(2, 0x0005, 34, 16));
    ev(primitive(3, 0x0005, 34));
    records();
    ASSERT_NE(nullptr, chan(1, 5)->getCall());
    m_cc.stop();
    EXPECT_EQ(nullptr, chan(1, 5)->getCall());
    EXPECT_EQ(1, live());
}

TEST_F(CallControl, IncomingCallStoppedOrRefusedByTheGateway) {
    struct Case {
        uint32_t uiStop;
        uint8_t ucCause;
        const char* szAck;
    };
    for (const Case& c : {Case{TANDREL_CALL_STOPPED, 16, "CALL_STOPPED_ACK s1c5 sid0 g1 cause0 flags0"},
                          Case{TANDREL_CALL_START_NACK, 34, "CALL_START_NACK_ACK s1c5 sid0 g0 cause0 flags0"}}) {
        SCOPED_TRACE(tandrelEventName(c.uiStop));
        // Tears down and rebuilds the configuration in place, so each case starts from a fresh
        // configuration, handler and call control in the same fixture.
        TearDown();
        m_conf.~ConfHandler();
        new (&m_conf) ConfHandler();
        start("group=1\nspans=1\n");
        incoming();
        // CALL_STOPPED ends an accepted call, so the acceptance comes first; a NACK refuses an
        // offer that was never accepted.
        if (c.uiStop == TANDREL_CALL_STOPPED) {
            gw(gatewayRecord(TANDREL_CALL_START_ACK, 1, 5));
            requests();
        }
        gw(gatewayRecord(c.uiStop, 1, 5, 0, c.ucCause));
        EXPECT_EQ((std::vector<std::string>{"disconnect cause " + std::to_string(c.ucCause), "disconnect 0005 33"}), requests());
        EXPECT_TRUE(records().empty());
        EXPECT_EQ(1, live());
        // The stack's confirmation answers the gateway and ends the call.
        ev(primitive(3, 0x0005, 33));
        EXPECT_EQ(std::vector<std::string>{c.szAck}, records());
        EXPECT_EQ(nullptr, chan(1, 5)->getCall());
        // Every channel flag except bit 0 must be clear.
        EXPECT_EQ(0, chan(1, 5)->getFlag() & ~1);
        EXPECT_EQ(0, live());
    }
}

TEST_F(CallControl, OutgoingCallMovedToTheNetworksChannelAnsweredAndStopped) {
    start("group=1\nspans=1\n");
    open(1);
    // The first free channel, 1, is asked for and reserved with chanFlagRequested; no gateway
    // record is written until the network answers.
    gw(callStart(77, 1, "5551000", 3));
    ASSERT_EQ(1u, m_pFake->connects.size());
    EXPECT_EQ(0x0001, m_pFake->connects[0].m_usChanType);
    EXPECT_TRUE(chan(1, 1)->testFlag(chanFlagRequested));
    EXPECT_TRUE(records().empty());
    // The network alerts with in-band information on channel 7 instead.
    ev(primitive(54, 0x0007, 17));
    EXPECT_EQ(std::vector<std::string>{"CALL_START_ACK s1c7 sid77 g1 cause0 flags1"}, records());
    // The call moves to channel 7 and channel 1 loses its reservation.
    EXPECT_FALSE(chan(1, 1)->testFlag(chanFlagRequested));
    EXPECT_EQ(1u, logged("s1c7: Channel fixup (requested:1)\n"));
    KpridCall* p = chan(1, 7)->getCall();
    ASSERT_NE(nullptr, p);
    // Every further ALERTING repeats the progress record.
    ev(primitive(54, 0x0007, 17));
    EXPECT_EQ(std::vector<std::string>{"CALL_PROGRESS s1c7 sid77 g1 cause0 flags1"}, records());
    ev(primitive(1, 0x0007, 17));
    EXPECT_EQ(std::vector<std::string>{"CALL_ANSWERED s1c7 sid77 g1 cause0 flags0"}, records());
    // A second answer adds no record.
    ev(primitive(1, 0x0007, 17));
    EXPECT_TRUE(records().empty());
    gw(gatewayRecord(TANDREL_CALL_STOPPED, 1, 7, 77, 16));
    EXPECT_EQ((std::vector<std::string>{"disconnect cause 16", "disconnect 0007 17"}), requests());
    ev(primitive(3, 0x0007, 17));
    EXPECT_EQ(std::vector<std::string>{"CALL_STOPPED_ACK s1c7 sid77 g1 cause0 flags0"}, records());
    EXPECT_EQ(nullptr, chan(1, 7)->getCall());
    EXPECT_EQ(0, live());
}

TEST_F(CallControl, LayerOneProtocolFollowsTheSpan) {
    struct Case {
        const char* szConf;
        uint8_t ucAsked;
        unsigned char ucOctet;  // layer-1 octet of the SETUP's bearer capability
    };
    // In each pair of cases the asked layer-1 value differs but the expected bearer-capability
    // octet stays the same, so the octet comes from the span's switch type.
    const std::vector<Case> cases = {{"group=1\nspans=1\n", 3, 0xA2},
                                     {"group=1\nspans=1\n", 0, 0xA2},
                                     {"switchtype=euroisdn\ngroup=1\nspans=1\n", 2, 0xA3},
                                     {"switchtype=euroisdn\ngroup=1\nspans=1\n", 0, 0xA3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.szConf) + " asked " + std::to_string(c.ucAsked));
        TearDown();
        m_conf.~ConfHandler();
        new (&m_conf) ConfHandler();
        start(c.szConf);
        open(1);
        gw(callStart(4, 1, "5551000", c.ucAsked));
        ASSERT_EQ(1u, m_pFake->connects.size());
        bool bSeen = false;
        // Looks for information element 0x04 among the connect's elements and checks its octet 2.
        for (const PSTN::ISDN::IEPtr& e : m_pFake->connects[0].m_vecIE)
            if (e->getID() == 0x04) {
                bSeen = true;
                EXPECT_EQ(c.ucOctet, e->getOctet(2));
            }
        EXPECT_TRUE(bSeen);
    }
}

TEST_F(CallControl, OutgoingCallsRefusedWithTheirCause) {
    struct Case {
        const char* szConf;
        uint32_t uiGroup;
        const char* szCalled;
        int iCause;
    };
    const std::vector<Case> cases = {
        {"group=1\nspans=1\n", 1, "55A1000", 28},
        {"disable_check_number_format=yes\ngroup=1\nspans=1\n", 7, "55A1000", 34},  // group 7 has no channel
        {"group=1\nspans=1\n", 64, "5551000", 34},
        {"group=1\nchans=s1c1-s1c2\ngroup=2\nchans=s1c3-s1c23\n", 1, "5551000", 34},  // both taken below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szConf);
        TearDown();
        m_conf.~ConfHandler();
        new (&m_conf) ConfHandler();
        start(c.szConf);
        open(1);
        chan(1, 2)->setFlag(chanFlagStackOwned);
        if (std::string(c.szConf).find("chans=s1c1-s1c2") != std::string::npos) chan(1, 1)->setFlag(chanFlagRequested);
        gw(callStart(90, c.uiGroup, c.szCalled));
        EXPECT_TRUE(m_pFake->connects.empty());
        EXPECT_EQ(std::vector<std::string>{"CALL_START_NACK s0c0 sid90 g" + std::to_string(c.uiGroup) + " cause" +
                                           std::to_string(c.iCause) + " flags0"},
                  records());
        // A refused call lives on until the gateway's NACK_ACK.
        EXPECT_EQ(1, live());
        const std::string strCleared = "g" + std::to_string(c.uiGroup) + ":Call cleared (VGW-ID:90)\n";
        // The capture is not cleared between cases, so the count is taken before and compared
        // after.
        const size_t szBefore = logged(strCleared);
        gw(gatewayRecord(TANDREL_CALL_START_NACK_ACK, 255, 255, 90));
        EXPECT_EQ(0, live());
        EXPECT_EQ(szBefore + 1, logged(strCleared));
    }
}

TEST_F(CallControl, StoppedWhileTheSetupIsUnansweredClearsOnTheFirstAnswer) {
    start("group=1\nspans=1\n");
    open(1);
    gw(callStart(5, 1, "5551000"));
    // The gateway stops its call before the network has answered, so nothing is sent yet.
    gw(gatewayRecord(TANDREL_CALL_STOPPED, 255, 255, 5, 16));
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(requests().empty());
    // The network's first answer on channel 1 is met with DISCONNECT cause 16.
    ev(primitive(53, 0x0001, 17));
    EXPECT_EQ((std::vector<std::string>{"disconnect cause 16", "disconnect 0001 17"}), requests());
    EXPECT_TRUE(records().empty());
    ev(primitive(3, 0x0001, 17));
    EXPECT_EQ(std::vector<std::string>{"CALL_STOPPED_ACK s1c1 sid5 g1 cause0 flags0"}, records());
    EXPECT_EQ(0, live());
    EXPECT_EQ(0, chan(1, 1)->getFlag() & ~1);
}

TEST_F(CallControl, NetworkRefusesAnOutgoingCall) {
    start("group=1\nspans=1\n");
    open(1);
    gw(callStart(8, 1, "5551000"));
    // DISCONNECT before any answer: refused to the gateway, the reservation
    // goes, the call waits in the queue for the confirmation.
    ev(primitive(2, 0x0001, 17, 17));
    EXPECT_EQ(std::vector<std::string>{"CALL_START_NACK s0c0 sid8 g1 cause17 flags0"}, records());
    EXPECT_FALSE(chan(1, 1)->testFlag(chanFlagRequested));
    EXPECT_EQ(1, live());
    ev(primitive(3, 0x0001, 17));
    EXPECT_EQ(0, live());
    // The call was freed at the confirmation, so this acknowledgement finds nothing and is logged
    // as being on an invalid span and channel.
    gw(gatewayRecord(TANDREL_CALL_START_NACK_ACK, 255, 255, 8));
    EXPECT_EQ(1u, logged("s255c255:Call start ack on invalid span chan - ignoring\n"));
}

TEST_F(CallControl, StackEndsAQueuedCallTheGatewayWasNotToldOf) {
    start("group=1\nspans=1\n");
    open(1);
    // No answer from the network at all: the stack gives up on the SETUP.
    gw(callStart(12, 1, "5551000"));
    // The stack ends the call with cause 102 without any network answer, so the gateway gets a
    // NACK carrying that cause.
    ev(primitive(3, 0x0001, 17, 102));
    EXPECT_EQ(std::vector<std::string>{"CALL_START_NACK s0c0 sid12 g1 cause102 flags0"}, records());
    EXPECT_FALSE(chan(1, 1)->testFlag(chanFlagRequested));
    gw(gatewayRecord(TANDREL_CALL_START_NACK_ACK, 255, 255, 12));
    EXPECT_EQ(0, live());
    // The same after the gateway cancelled it: its stop is acknowledged.
    gw(callStart(13, 1, "5551000"));
    gw(gatewayRecord(TANDREL_CALL_STOPPED, 255, 255, 13, 16));
    // After the gateway's own stop, the stack's end is answered with CALL_STOPPED_ACK instead of a
    // NACK.
    ev(primitive(3, 0x0001, 17, 102));
    EXPECT_EQ(std::vector<std::string>{"CALL_STOPPED_ACK s0c0 sid13 g1 cause0 flags0"}, records());
    EXPECT_EQ(0, live());
}

TEST_F(CallControl, StackEndsAnOfferedCallWithoutADisconnect) {
    // The stack confirms the end of a call the gateway was offered but has
    // not accepted yet, no DISCONNECT first: the gateway is told, the
    // channel comes free.
    start("group=1\nspans=1\n");
    incoming();
    ev(primitive(3, 0x0005, 33, 41));
    EXPECT_EQ(std::vector<std::string>{"CALL_STOPPED s1c5 sid0 g1 cause41 flags0"}, records());
    EXPECT_EQ(1u, logged("s1c5:Call ended by the stack (TSOFT-ID:33)\n"));
    EXPECT_EQ(nullptr, chan(1, 5)->getCall());
    EXPECT_EQ(0, live());
    // The gateway's late acceptance and acknowledgement find nothing.
    gw(gatewayRecord(TANDREL_CALL_START_ACK, 1, 5));
    gw(gatewayRecord(TANDREL_CALL_STOPPED_ACK, 1, 5));
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(records().empty());
}

TEST_F(CallControl, IncomingSetupWinsAChannelAnOutgoingCallRequested) {
    start("group=1\nspans=1\n");
    open(1);
    gw(callStart(9, 1, "5551000"));
    ASSERT_TRUE(chan(1, 1)->testFlag(chanFlagRequested));
    // An incoming SETUP on channel 1 collides with the outgoing reservation. The outgoing call is
    // refused with cause 0 first, and then the incoming call is offered.
    ev(callPresented(1, 40, kSetup, "4000"));
    EXPECT_EQ((std::vector<std::string>{"CALL_START_NACK s0c0 sid9 g1 cause0 flags0", "CALL_START s1c1 sid0 g1 cause0 flags0"}),
              records());
    EXPECT_EQ(1u, logged("s1c1: Collision - adding to Rej Vgw Queue (TSOFT-ID:17 VGW-ID:9)\n"));
    gw(gatewayRecord(TANDREL_CALL_START_NACK_ACK, 255, 255, 9));
    EXPECT_EQ(1, live());  // the incoming call
}

TEST_F(CallControl, CallerNameWaitEndsWithoutTheGatewayWhenTheNetworkClears) {
    start("caller_name_in_facility=yes\ngroup=1\nspans=1\n");
    ev(callPresented(5, 33, kSetup, "4000"));
    EXPECT_EQ(std::vector<std::string>{"proceeding 0005 33"}, requests());
    // While the call waits for the caller's name, the network clears it with cause 16.
    ev(status(13, 0x0005, 33, 16));
    EXPECT_TRUE(records().empty());
    // Sleeps 60 ms, then runs two timeout passes, so any wait would have ended; no CALL_START may
    // appear.
    usleep(60000);
    m_pHandler->processTimeOuts();
    m_pHandler->processTimeOuts();
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(nullptr, chan(1, 5)->getCall());
    EXPECT_EQ(0, live());
}

TEST_F(CallControl, CauseIndicationsByCause) {
    start("group=1\nspans=1\n");
    open(1);
    incoming();
    // Cause 16 is logged as no failure and changes nothing.
    ev(status(5, 0x0005, 33, 16));
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(1u, logged("s1c5:Cause does not indicate failure(16)\n"));
    // Cause 17 refuses the incoming call, which is not yet accepted, with CALL_START_NACK. A
    // repeat finds the call already cleared.
    ev(status(5, 0x0005, 33, 17));
    EXPECT_EQ(std::vector<std::string>{"CALL_START_NACK s1c5 sid0 g1 cause17 flags0"}, records());
    ev(status(5, 0x0005, 33, 17));  // cleared once
    EXPECT_TRUE(records().empty());
    // An answered outgoing call gets CALL_STOPPED instead.
    gw(callStart(3, 1, "5551000"));
    // The outgoing call is answered, so the same failure cause ends it with CALL_STOPPED.
    ev(primitive(1, 0x0001, 17));
    records();
    ev(status(5, 0x0001, 17, 17));
    EXPECT_EQ(std::vector<std::string>{"CALL_STOPPED s1c1 sid3 g1 cause17 flags0"}, records());
}

TEST_F(CallControl, AFailureCauseOnACallTheGatewayAcceptedOrAnsweredEndsItWithCallStopped) {
    start("group=1\nspans=1\n");
    open(1);
    // Accepted by the gateway (channel 5), then accepted and answered
    // (channel 6): established for the gateway either way.
    incoming();
    gw(gatewayRecord(TANDREL_CALL_START_ACK, 1, 5));
    ev(callPresented(6, 34, kSetup, "4000"));
    gw(gatewayRecord(TANDREL_CALL_START_ACK, 1, 6));
    gw(gatewayRecord(TANDREL_CALL_ANSWERED, 1, 6));
    requests();
    records();
    ev(status(5, 0x0005, 33, 31));
    EXPECT_EQ(std::vector<std::string>{"CALL_STOPPED s1c5 sid0 g1 cause31 flags0"}, records());
    ev(status(5, 0x0006, 34, 31));
    EXPECT_EQ(std::vector<std::string>{"CALL_STOPPED s1c6 sid0 g1 cause31 flags0"}, records());
}

TEST_F(CallControl, GatewayRecordsThatNeedNothing) {
    start("group=1\nspans=1\n");
    open(1);
    incoming();
    gw(gatewayRecord(TANDREL_CALL_START_ACK, 1, 5));
    requests();
    // Without the progress flag, the progress record is only logged.
    gw(gatewayRecord(TANDREL_CALL_PROGRESS, 1, 5, 0, 0, 0));
    EXPECT_EQ(1u, logged("s1c5:Received a progress, but no progress needed\n"));
    gw(gatewayRecord(TANDREL_CALL_PROGRESS, 1, 5, 0, 0, TANDREL_FLAG_PROGRESS));
    EXPECT_EQ(std::vector<std::string>{"progress 0005 33"}, requests());
    // A second flagged progress is logged as not needed, so PROGRESS goes to the stack once.
    gw(gatewayRecord(TANDREL_CALL_PROGRESS, 1, 5, 0, 0, TANDREL_FLAG_PROGRESS));
    EXPECT_EQ(2u, logged("s1c5:Received a progress, but no progress needed\n"));
    // The network has cleared: the answer comes too late.
    ev(primitive(2, 0x0005, 33, 16));
    records();
    gw(gatewayRecord(TANDREL_CALL_ANSWERED, 1, 5));
    EXPECT_EQ(1u, logged("s1c5:Call answered - awaiting clearing\n"));
    EXPECT_TRUE(requests().empty());
    // Records for channels without a call change nothing.
    gw(gatewayRecord(TANDREL_CALL_STOPPED, 1, 9, 0, 16));
    gw(gatewayRecord(TANDREL_CALL_ANSWERED, 1, 9));
    // Event id 137 matches no handler and is logged as unhandled.
    gw(gatewayRecord(137, 1, 9));
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(1u, logged("Unhandled tandrel event (137)\n"));
}

TEST_F(CallControl, StopDropsEveryCallWithCause27AndTellsTheGatewayNothing) {
    start("group=1\nspans=1\n");
    open(1);
    for (unsigned char c : {2, 3, 4}) ev(callPresented(c, static_cast<unsigned short>(50 + c), kSetup, "4000"));
    records();
    requests();
    // Each call gets DISCONNECT cause 27 and a "Dropping call" line; the gateway gets no record.
    EXPECT_TRUE(m_cc.stop());
    EXPECT_EQ(3u, logged("s1c2 Dropping call\n") + logged("s1c3 Dropping call\n") + logged("s1c4 Dropping call\n"));
    const std::vector<std::string> v = requests();
    EXPECT_EQ(3, std::count(v.begin(), v.end(), "disconnect cause 27"));
    EXPECT_TRUE(records().empty());
    // The stack's confirmations free all three calls.
    for (unsigned short c : {2, 3, 4}) ev(primitive(3, c, static_cast<unsigned short>(50 + c)));
    EXPECT_EQ(0, live());
    // A second stop only logs that call control is already stopped.
    m_cc.stop();
    EXPECT_EQ(1u, logged("CC already stopped\n"));
}

TEST_F(CallControl, RefusedCallsWaitingForTheirAcknowledgementWarnPast200) {
    start("group=1\nspans=1\n");
    // No channel is open, so each start is refused and waits in the refused-call queue. The
    // warning for more than 200 waiting calls appears once.
    for (int i = 1; i <= 202; ++i) gw(callStart(static_cast<uint16_t>(i), 1, "5551000"));  // no channel open
    EXPECT_EQ(1u, logged("Warning: Call tank length > 200"));
    EXPECT_EQ(202, live());
    for (int i = 1; i <= 202; ++i) gw(gatewayRecord(TANDREL_CALL_START_NACK_ACK, 255, 255, static_cast<uint16_t>(i)));
    EXPECT_EQ(0, live());
    m_cc.printStatus();
    // The status print shows the refused-call queue's totals: 202 calls added and 202 deleted.
    EXPECT_EQ(1u, logged("Queue list Rej VGW Queue list added:202 deleted:202\n"));
}

// A refusal's CALL_START_NACK_ACK is handled on the other association's
// thread and can come before the send of the refusal has returned; a
// refusal that could not be sent is acknowledged by no one.  Either way the
// refused call goes and no queue keeps it, whichever way it was refused.
TEST_F(CallControl, RefusedCallGoesWhenItsAcknowledgementOvertakesTheSendOrTheSendFails) {
    struct Path {
        const char* szWhat;
        // The refusal path, which ends with gateway call 70 refused with one NACK.
        std::function<void()> refuse;  // ends with gateway call 70 refused
        int iLive;                     // calls left afterwards
    };
    const std::vector<Path> paths = {
        {"no channel", [this] { gw(callStart(70, 1, "5551000")); }, 0},
        {"incoming SETUP wins the channel",
         [this] {
             open(1);
             gw(callStart(70, 1, "5551000"));
             ev(callPresented(1, 40, kSetup, "4000"));
         },
         1},
        {"stack ends the SETUP",
         [this] {
             open(1);
             gw(callStart(70, 1, "5551000"));
             ev(primitive(3, 0x0001, 17, 102));
         },
         0},
    };
    for (const Path& path : paths)
        for (const bool bSendFails : {false, true}) {
            SCOPED_TRACE(std::string(path.szWhat) + (bSendFails ? ", send fails" : ", acknowledgement overtakes"));
            TearDown();
            m_conf.~ConfHandler();
            new (&m_conf) ConfHandler();
            start("group=1\nspans=1\n");
            std::thread ack;
            std::atomic<bool> bAckDone{false};
            int iNacks = 0;
            // Replaces the sink for this case. On the NACK it either fails the send, or starts the
            // gateway's acknowledgement on another thread and holds the send open until that
            // thread has finished or has taken the call from the queue.
            m_vgw.setRecordSink([&](const uint8_t* p, size_t n) {
                t_tandrel_callstart r;
                std::memset(&r, 0, sizeof r);
                std::memcpy(&r, p, std::min(n, sizeof r));
                if (r.event_id != TANDREL_CALL_START_NACK) return true;
                ++iNacks;
                if (bSendFails) return false;
                // The gateway's answer, handled on another thread until it
                // is done or has taken the call and waits for its lock.
                const int iTaken = app().removedFromQueue[App::QREJ_VGW].load();
                ack = std::thread([this, &bAckDone, uiSid = r.setup_id] {
                    gw(gatewayRecord(TANDREL_CALL_START_NACK_ACK, 255, 255, static_cast<uint16_t>(uiSid)));
                    bAckDone = true;
                });
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!bAckDone && app().removedFromQueue[App::QREJ_VGW].load() == iTaken) {
                    // A 20-second limit turns a stall into a test failure instead of a hang.
                    if (std::chrono::steady_clock::now() > end) {
                        ADD_FAILURE() << "the acknowledgement was neither handled nor took the call";
                        break;
                    }
                    std::this_thread::yield();
                }
                return true;
            });
            const std::string strNotSent = "g1:Call start refusal not sent, call cleared (VGW-ID:70)\n";
            const size_t szCleared = logged("g1:Call cleared (VGW-ID:70)\n"), szNotSent = logged(strNotSent);
            path.refuse();
            // Joins the acknowledgement thread before the checks, so its effects are complete.
            if (ack.joinable()) ack.join();
            EXPECT_EQ(1, iNacks);
            EXPECT_EQ(path.iLive, live());
            // Neither queue may still find call 70, whichever way it was refused.
            EXPECT_EQ(nullptr, app().getCallFromRejVgwQueue(70));
            EXPECT_EQ(nullptr, app().getCallFromQueueByVgwID(70));
            if (bSendFails) {
                EXPECT_EQ(szNotSent + 1, logged(strNotSent)) << m_capture.dump();
            } else {
                EXPECT_EQ(szCleared + 1, logged("g1:Call cleared (VGW-ID:70)\n")) << m_capture.dump();
            }
        }
}

// True when another thread can take the channel's lock within a second.
bool lockable(BChan* in_pChan) {
    // The promise is shared so that it outlives this function if the thread is still blocked. The
    // thread is detached so that a channel whose lock is never released cannot hang the test.
    auto pDone = std::make_shared<std::promise<void>>();
    std::future<void> done = pDone->get_future();
    std::thread([in_pChan, pDone] {
        in_pChan->lock();
        in_pChan->unlock();
        pDone->set_value();
    }).detach();
    return done.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
}

TEST_F(CallControl, EventsForACallTheChannelDoesNotHoldWriteTheirOwnLineAndLetTheChannelGo) {
    start("group=1\nspans=1\n");
    open(1);
    // Errors and verbose lines to different facilities, to tell them apart.
    m_log.handler().setLogLocal(logTypeError, 5);
    m_log.handler().setLogLocal(logTypeVerbose, 6);
    // Gateway call 8 alerting on channel 1 (stack id 17);
    // channel 9 holds no call.
    gw(callStart(8, 1, "5551000"));
    ev(primitive(54, 0x0001, 17));
    ASSERT_EQ(std::vector<std::string>{"CALL_START_ACK s1c1 sid8 g1 cause0 flags1"}, records());
    requests();
    struct Case {
        const char* szWhat;
        std::function<void()> send;
        logLocalType_u type;
        std::string strLine;
        int iChan;
    };
    // Each case sends an event for a call that channel 9, or channel 1 with another call, does not
    // hold. It must write exactly its own line, send nothing and leave the channel's lock free.
    const std::vector<Case> cases = {
        {"start ack", [&] { gw(gatewayRecord(TANDREL_CALL_START_ACK, 1, 9)); }, logTypeError,
         "s1c9:Failed to find call (handleVgwCallStartAck:", 9},
        {"progress", [&] { gw(gatewayRecord(TANDREL_CALL_PROGRESS, 1, 9, 0, 0, TANDREL_FLAG_ALERTING)); }, logTypeError,
         "s1c9:Failed to find call (handleVgwCallProgress:", 9},
        {"answered", [&] { gw(gatewayRecord(TANDREL_CALL_ANSWERED, 1, 9)); }, logTypeError,
         "s1c9:Critical error could not find call\n", 9},
        {"stopped", [&] { gw(gatewayRecord(TANDREL_CALL_STOPPED, 1, 9, 0, 16)); }, logTypeError,
         "s1c9:Failed to find call (Vgw-ID:0) (handleVgwCallStopped:", 9},
        {"stopped ack", [&] { gw(gatewayRecord(TANDREL_CALL_STOPPED_ACK, 1, 9, 4)); }, logTypeVerbose,
         "s1c9:Call already cleared (Vgw-ID:4)\n", 9},
        {"start nack", [&] { gw(gatewayRecord(TANDREL_CALL_START_NACK, 1, 9, 0, 16)); }, logTypeError,
         "s1c9:Failed to find call (Vgw-ID:0) (handleVgwCallStartNack:", 9},
        // The channel holds a call, but another gateway call.
        {"nack ack of another call", [&] { gw(gatewayRecord(TANDREL_CALL_START_NACK_ACK, 1, 1, 9)); }, logTypeVerbose,
         "s1c1:Call already cleared (Vgw-ID:9)\n", 1},
        {"digit", [&] { m_cc.handleIncomingDtmf(1, 9, '5', false); }, logTypeError,
         "s1c9:Critical error could not find call\n", 9},
        {"facility", [&] { ev(primitive(66, 0x0009, 40)); }, logTypeError,
         "s1c9: Error: Facility received on non-existing call (TSOFT-ID:40)\n", 9},
        // The channel holds a call, but another stack call.
        {"connect ack of another call", [&] { ev(primitive(50, 0x0001, 40)); }, logTypeError,
         "s1c1:Failed to find call (TSOFT-ID:40) (handleTSoftConnAckIn:", 1},
        {"stack disconnect", [&] { ev(status(69, 0x0009, 40, 16)); }, logTypeError,
         "s1c9:Failed to find call (TSOFT-ID:40) (handleTSoftDiscSent:", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        const size_t szBefore = logged(c.strLine);
        c.send();
        EXPECT_EQ(szBefore + 1, logged(c.strLine));
        const std::vector<Record> lines = m_capture.get();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->strText.find(c.strLine) != std::string::npos) {
                // Clearing the low three bits of the syslog priority leaves the facility, which is
                // compared with the one set for the expected type.
                EXPECT_EQ(m_log.handler().getFacility(c.type), it->iPriority & ~7);
                break;
            }
        EXPECT_TRUE(records().empty());
        EXPECT_TRUE(requests().empty());
        // ASSERT stops at the first case that leaves the channel locked, since later cases would
        // block on it.
        ASSERT_TRUE(lockable(chan(1, c.iChan)));
    }
    // The gateway call is untouched.
    KpridCall* p = chan(1, 1)->getCall();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(8u, p->vgwId);
    EXPECT_EQ(nullptr, chan(1, 9)->getCall());
    EXPECT_EQ(1, live());
}

// Call control is not started and has no gateway here. The handler reports straight to it, and the
// call-start hook collects the started calls instead of gateway records.
class IncomingCalls : public Handler {
protected:
    void start(const std::string& in_strConf) {
        configure(in_strConf);
        ASSERT_TRUE(m_pHandler->init(&app()));
        m_cc.init(&app());
        m_cc.setTSoftPtr(m_pHandler.get());
        m_pHandler->setTSoftListener(&m_cc);
        m_cc.setCallStartHook([this](KpridCall* p) { m_started.push_back(p); });
        m_pHandler->enable();
    }
    // The same SETUP bytes as kSetup.
    const std::vector<unsigned char> m_setup = {0x08, 0x02, 0x00, 0x07, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA2,
                                                0x18, 0x03, 0xA9, 0x83, 0x85, 0x6C, 0x06, 0x21, 0xA3, '5',
                                                '5', '5', '1', 0x70, 0x05, 0xA1, '4', '0', '0', '0',
                                                0x28, 0x05, 'A', 'l', 'i', 'c', 'e'};
    KPriDCC m_cc;
    std::vector<KpridCall*> m_started;
};

TEST_F(IncomingCalls, SetupReachesCallControlWithNumbersPresentationAndName) {
    start("spans=1\n");
    Telvaro::ZurediduStackEventHandle e = callPresented(5, 33, m_setup, "4000");
    m_cc.OnTSoftMessage(e);
    ASSERT_EQ(1u, m_started.size());
    KpridCall* p = m_started[0];
    EXPECT_EQ(p, app().getSpan(1)->getBChan(5)->getCall());
    // The call is found by its stack id 33 on span 1, as well as through channel 5.
    EXPECT_EQ(p, app().getCallByTSoftID(33, 1));
    EXPECT_STREQ("4000", p->getCalledNumber());
    EXPECT_STREQ("5551", p->getCallingNumber());
    EXPECT_EQ(1, p->callingPresentation);
    EXPECT_STREQ("Alice", p->getCallingName());
    EXPECT_TRUE(app().getSpan(1)->getBChan(5)->testFlag(chanFlagStackOwned));
    m_log.drain();
    EXPECT_EQ(1u, m_capture.count("s1c5:CalledNum:[4000] CallingNum:[5551] CallingName:[Alice]\n")) << m_capture.dump();
}

TEST_F(IncomingCalls, DisabledStackRefusesWithCause27) {
    start("spans=1\n");
    // A disabled handler refuses the SETUP with cause 27, and no call starts.
    m_pHandler->disable();
    Telvaro::ZurediduStackEventHandle e = callPresented(5, 33, m_setup, "4000");
    m_cc.OnTSoftMessage(e);
    EXPECT_TRUE(m_started.empty());
    EXPECT_EQ((std::vector<std::string>{"disconnect cause 27", "disconnect 0005 33"}), m_pFake->requests);
}

TEST_F(IncomingCalls, NameFromAFacilityMessageOrAfterTheWait) {
    start("caller_name_in_facility=yes\nspans=1\n");
    Telvaro::ZurediduStackEventHandle e = callPresented(5, 33, m_setup, "4000");
    // With caller_name_in_facility, the call is held after CALL PROCEEDING until a name arrives.
    m_cc.OnTSoftMessage(e);
    EXPECT_TRUE(m_started.empty());
    EXPECT_EQ((std::vector<std::string>{"proceeding 0005 33"}), m_pFake->requests);
    const std::vector<unsigned char> facility = {0x08, 0x02, 0x00, 0x07, 0x62, 0x1C, 0x11, 0x9F, 0x8B, 0x01, 0x00, 0xA1,
                                                 0x0B, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x80, 0x03, 'B', 'o', 'b'};
    // The FACILITY bytes sit at offset 74 with their length in byte 70, as in callPresented, but
    // without a called-number field. It arrives on the same channel and id, supplies "Bob" and
    // starts the call.
    std::vector<unsigned char> block(Telvaro::ZurediduStackEvent::CONN_PARMS_SIZE, 0);
    block[70] = static_cast<unsigned char>(facility.size());
    std::copy(facility.begin(), facility.end(), block.begin() + 74);
    Telvaro::ZurediduStackEventHandle f = makeEvent(eventRecord(66, 5, 33, block));
    m_cc.OnTSoftMessage(f);
    ASSERT_EQ(1u, m_started.size());
    EXPECT_STREQ("Bob", m_started[0]->getCallingName());
    // A second call on channel 6 gets no FACILITY: the wait ends it.
    Telvaro::ZurediduStackEventHandle g = callPresented(6, 34, m_setup, "4001");
    m_cc.OnTSoftMessage(g);
    ASSERT_EQ(1u, m_started.size());
    // After 60 ms and two timeout passes, the second call starts with the name from its SETUP.
    usleep(60000);
    m_pHandler->processTimeOuts();
    m_pHandler->processTimeOuts();
    ASSERT_EQ(2u, m_started.size());
    EXPECT_STREQ("Alice", m_started[1]->getCallingName());
    EXPECT_STREQ("4001", m_started[1]->getCalledNumber());
}

TEST_F(IncomingCalls, LineStatusAndChannelOpenConfirmations) {
    start("spans=1\n");
    // Status 27 on connection 0 marks span 1 as available with its links up.
    l4_ce_l3_msg ready = eventRecord(7, 0, 0);
    ready.cause[0] = 27;
    Telvaro::ZurediduStackEventHandle e = makeEvent(ready);
    m_cc.OnTSoftMessage(e);
    EXPECT_TRUE(app().getSpan(1)->isAvail());
    EXPECT_TRUE(app().getSpan(1)->testStatusBit(spanStatusLinksUp));
    // Primitive 112 on channel 7 with connection 0xFFFF marks that channel as open and available.
    Telvaro::ZurediduStackEventHandle open = makeEvent(eventRecord(112, 7, 0xFFFF));
    m_cc.OnTSoftMessage(open);
    EXPECT_TRUE(app().getSpan(1)->getBChan(7)->testFlag(chanFlagOpen));
    EXPECT_TRUE(app().getSpan(1)->getBChan(7)->isAvail());
}

} // namespace
