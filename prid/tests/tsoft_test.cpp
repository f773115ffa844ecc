// The stack handler against a recording stack: how spans become stack
// interfaces, channel ids, requests, FACILITY time-outs, the D-channel
// logger callback and the information elements of incoming and outgoing
// calls.
#include "ConfHandler.h"
#include "TSoftHandler.h"

#include "PridTestSupport.h"
#include "TSoftTestSupport.h"

#include <WallClockStep.h>

#include <TsLink3Proxy.h>
#include <ZurediduStackEvent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace PridTest;

// The configuration lists spans 1, 3 and 4, and each switchtype and signalling line affects the
// spans listed after it. The three spans reach the stack in span order. Span 4 gets switch variant
// 3, which differs from span 3's variant 4.
TEST_F(Handler, SpansBecomeInterfacesInSpanOrder) {
    configure("spans=1\nswitchtype=euroisdn\nsignalling=pri_net\nspans=3\nswitchtype=dms100\nsignalling=pri_cpe\nspans=4\n");
    ASSERT_TRUE(m_pHandler->init(&app()));
    ASSERT_EQ(3u, m_pFake->configured.size());
    const TSoftInterfaceConfig& a = m_pFake->configured[0];
    const TSoftInterfaceConfig& b = m_pFake->configured[1];
    const TSoftInterfaceConfig& c = m_pFake->configured[2];
    EXPECT_EQ(1, a.m_iInterface);
    EXPECT_EQ(1, a.m_iSignalling);
    EXPECT_EQ(5, a.m_iSwitchVariant);
    EXPECT_EQ(3, b.m_iInterface);
    EXPECT_EQ(2, b.m_iSignalling);
    EXPECT_EQ(4, b.m_iSwitchVariant);
    EXPECT_EQ(3, c.m_iSwitchVariant);
    EXPECT_FALSE(a.m_bNoDChannel || a.m_bPrimaryDChannel || a.m_bBackupDChannel);
    // Stack IDs are handed out 0, 1, 2 in configuration order rather than by span number, and
    // getSpanFromTSoftID maps them back: ID 2 is span 4.
    EXPECT_EQ(0, app().getSpan(1)->getTSoftID());
    EXPECT_EQ(1, app().getSpan(3)->getTSoftID());
    EXPECT_EQ(app().getSpan(4), app().getSpanFromTSoftID(2));
    EXPECT_FALSE(m_pFake->bGroupsGiven);
    // Plain spans are configured one by one, without groups. Span 1's D channel is reported as
    // channel 24.
    EXPECT_EQ(24, m_pFake->dchannelNumbers.front());
    EXPECT_TRUE(m_pFake->dtmfSpans.empty());
}

TEST_F(Handler, NfasGroupMembersFlagsAndDtmfListener) {
    // Spans 1-3 form NFAS group 2. Span 1 carries the primary D channel and span 2 the backup, so
    // span 3 is left with no D channel.
    configure("nfas_group=2\nnfas_primary=1\nnfas_secondary=2\nspans=1-3\n");
    ASSERT_TRUE(m_pHandler->init(&app()));
    ASSERT_TRUE(m_pFake->bGroupsGiven);
    ASSERT_EQ(1u, m_pFake->groups.size());
    const std::vector<TSoftInterfaceConfig>& g = m_pFake->groups[0];
    ASSERT_EQ(3u, g.size());
    for (int i = 0; i < 3; ++i) {
        // Within the group, NFAS interface IDs follow the member's position from 0, not its span
        // number.
        EXPECT_EQ(i, g[i].m_iNfasInterfaceId);
        EXPECT_EQ(2, g[i].m_iNfasGroup);
    }
    EXPECT_TRUE(g[0].m_bPrimaryDChannel && !g[0].m_bBackupDChannel && !g[0].m_bNoDChannel);
    EXPECT_TRUE(g[1].m_bBackupDChannel && !g[1].m_bPrimaryDChannel && !g[1].m_bNoDChannel);
    EXPECT_TRUE(g[2].m_bNoDChannel && !g[2].m_bPrimaryDChannel && !g[2].m_bBackupDChannel);
    // Only span 3, the member without a D channel, gets a DTMF listener.
    EXPECT_EQ(std::vector<int>{3}, m_pFake->dtmfSpans);
}

TEST_F(Handler, InvalidNfasGroupIsAPlainSpan) {
    configure("spans=1\n");
    // Group 70 is above the limit of 64 given in the log line. Init still succeeds: the group is
    // logged, reset to 0 and the span is configured as a plain span.
    app().getSpan(1)->nfasGroup = 70;
    ASSERT_TRUE(m_pHandler->init(&app()));
    EXPECT_FALSE(m_pFake->bGroupsGiven);
    EXPECT_EQ(0, m_pFake->configured[0].m_iNfasGroup);
    m_log.drain();
    EXPECT_EQ(1u, m_capture.count("Error: Invalid nfas group number:70 (max:64)\n"));
}

TEST_F(Handler, RefusedSpanEndsInit) {
    configure("spans=1-2\n");
    // The recording stack refuses span 2, which makes init return false after logging that span.
    m_pFake->iRefuseSpan = 2;
    EXPECT_FALSE(m_pHandler->init(&app()));
    m_log.drain();
    EXPECT_EQ(1u, m_capture.count("Failed to configure span:2\n"));
}

TEST_F(Handler, ChannelIdsOnT1AndE1) {
    configure("spans=1\nswitchtype=euroisdn\nspans=2\n");
    ASSERT_TRUE(m_pHandler->init(&app()));
    // High byte is the stack interface, low byte the stack channel. On E1 (interface 1) channels
    // above 16 drop by one, so 17 becomes 0x10 and 31 becomes 0x1E, giving stack channels 1-30.
    // getChanNo reverses this, so 16 maps back to 17, while 15 and every T1 channel stay as they
    // are.
    EXPECT_EQ(0x0018, m_pHandler->getChanType(0, 24));
    EXPECT_EQ(0x010F, m_pHandler->getChanType(1, 15));
    EXPECT_EQ(0x0110, m_pHandler->getChanType(1, 17));
    EXPECT_EQ(0x011E, m_pHandler->getTSoftChanType(1, 31));
    EXPECT_EQ(17, m_pHandler->getChanNo(1, 16));
    EXPECT_EQ(31, m_pHandler->getChanNo(1, 30));
    EXPECT_EQ(15, m_pHandler->getChanNo(1, 15));
    EXPECT_EQ(16, m_pHandler->getChanNo(0, 16));
}

TEST_F(Handler, RequestsCarryChannelAndConnectionIds) {
    configure("spans=1\nswitchtype=euroisdn\nspans=2\n");
    ASSERT_TRUE(m_pHandler->init(&app()));
    // Span 2 is E1, so channel 20 becomes stack channel 0x0113 (interface 1, channel 19). The 9 in
    // each request is the call's connection ID.
    KpridCall* p = callOn(2, 20);
    p->releaseCause = 16;
    m_pHandler->sendProceedRequest(p);
    m_pHandler->sendAlertRequest(p);
    p->setFlag(callFlagProgress);
    m_pHandler->sendAlertRequest(p);
    m_pHandler->sendConnectResponse(p);
    m_pHandler->sendDisconnectRequest(p);
    KpridCall lost;
    lost.tsoftId = 5;
    m_pHandler->sendDisconnectRequest(&lost);
    // Without callFlagProgress the first alerting records no progress indicator (-/-); after the
    // flag is set it carries 2/8. Each disconnect first records its cause: 16 for the call, 0 for
    // the default-built one. The call with no B channel still sends channel ffff with its ID 5.
    const std::vector<std::string> expected = {"proceeding 0113 9", "alerting PI -/-", "alerting 0113 9", "alerting PI 2/8",
                                               "alerting 0113 9",   "connect 0113 9",  "disconnect cause 16",
                                               "disconnect 0113 9", "disconnect cause 0", "disconnect ffff 5"};
    EXPECT_EQ(expected, m_pFake->requests);
    m_log.drain();
    // A call with no span or channel logs as s0c0.
    EXPECT_EQ(1u, m_capture.count("s0c0: Critical error: no Bchan!! (TSOFT-ID:5)\n"));
    EXPECT_EQ(1u, m_capture.count("s0c0 Failed to send DISCONNECT RQ\n"));
}

// Records stack events and facility time-outs as strings. The mutex guards seen because start()
// delivers these from the handler's threads.
class RecordingListener : public TSoftListener {
public:
    std::vector<std::string> seen;
    std::mutex mutex;
    void OnTSoftError(int) override {}
    void OnTSoftMessage(Telvaro::ZurediduStackEventHandle& e) override {
        std::lock_guard<std::mutex> l(mutex);
        seen.push_back("event " + std::to_string(e->primitive()));
    }
    void OnFacilityTimeout(uint8_t s, uint8_t c, uint16_t id) override {
        std::lock_guard<std::mutex> l(mutex);
        seen.push_back("timeout s" + std::to_string(s) + "c" + std::to_string(c) + " " + std::to_string(id));
    }
    size_t count() {
        std::lock_guard<std::mutex> l(mutex);
        return seen.size();
    }
};

TEST_F(Handler, FacilityTimeoutFiresAfterItsDeadlineInOrder) {
    configure("spans=1\n");
    ASSERT_TRUE(m_pHandler->init(&app()));
    RecordingListener listener;
    m_pHandler->setTSoftListener(&listener);
    // An empty queue must be a no-op.
    m_pHandler->processTimeOuts();  // empty queue
    KpridCall* a = callOn(1, 3);
    KpridCall* b = callOn(1, 4);
    b->tsoftId = 10;
    // Call a waits 50 ms and call b, whose connection ID is 10, waits 0 ms. They are queued in
    // that order.
    m_pHandler->tSoftStartFacilityTimeout(50, a);
    m_pHandler->tSoftStartFacilityTimeout(0, b);
    m_pHandler->processTimeOuts();
    EXPECT_TRUE(listener.seen.empty());  // the first one is not due yet, and leaves first
    // After 60 ms both are due. Several passes are made so the result holds whether one pass
    // handles one entry or all of them; they still fire in queue order, a before b.
    usleep(60000);
    m_pHandler->processTimeOuts();
    m_pHandler->processTimeOuts();
    m_pHandler->processTimeOuts();
    EXPECT_EQ((std::vector<std::string>{"timeout s1c3 9", "timeout s1c4 10"}), listener.seen);
}

// The time-outs are due on the monotonic clock: a wall clock set forward or
// back while a call waits for its name neither hurries nor holds them.
TEST_F(Handler, FacilityTimeoutKeepsItsLengthWhenTheWallClockIsStepped) {
    configure("spans=1\n");
    ASSERT_TRUE(m_pHandler->init(&app()));
    RecordingListener listener;
    m_pHandler->setTSoftListener(&listener);
    KpridCall* a = callOn(1, 3);
    // The check runs once with the wall clock stepped forward and once stepped back.
    for (const std::chrono::hours step : {std::chrono::hours(1), std::chrono::hours(-1)}) {
        SCOPED_TRACE("wall clock stepped by " + std::to_string(step.count()) + " h");
        listener.seen.clear();
        const auto start = std::chrono::steady_clock::now();
        m_pHandler->tSoftStartFacilityTimeout(50, a);
        // The wall clock step is taken after the time-out is queued, so a deadline read from the
        // wall clock would move with it.
        Telvaro::Test::WallClockStep wallClock(step);
        // Polls every millisecond, for at most 5 s on the monotonic clock. The time-out must fire
        // once, and not before its 50 ms have passed.
        while (listener.count() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
            m_pHandler->processTimeOuts();
            usleep(1000);
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(std::vector<std::string>{"timeout s1c3 9"}, listener.seen);
        EXPECT_GE(elapsed, std::chrono::milliseconds(50));
    }
}

TEST_F(Handler, ThreadsForwardEventsAndOpenChannelsOnceLinksAreUp) {
    configure("spans=1\nswitchtype=euroisdn\nspans=2\n");
    ASSERT_TRUE(m_pHandler->init(&app()));
    RecordingListener listener;
    m_pHandler->setTSoftListener(&listener);
    // start() runs the handler's threads, which read the recording stack's event queue and hand
    // each event to the listener.
    ASSERT_TRUE(m_pHandler->start());
    {
        std::lock_guard<std::mutex> l(m_pFake->mutex);
        // The queue is shared with the handler's thread, so it is filled under its mutex.
        m_pFake->events.push_back(makeEvent(eventRecord(54, 0x0001, 3)));
    }
    // Stack interface 1 (span 2) is asked to open first. Waits of up to 3 s each let the thread
    // forward the event and request the channels.
    m_pHandler->openChannels(1);
    for (int i = 0; i < 300 && (listener.count() == 0 || !app().getSpan(2)->testStatusBit(spanStatusChannelsRequested)); ++i)
        usleep(10000);
    m_pHandler->openChannels(0);
    for (int i = 0; i < 300 && !app().getSpan(1)->testStatusBit(spanStatusChannelsRequested); ++i) usleep(10000);
    ASSERT_TRUE(m_pHandler->stop());
    EXPECT_EQ(std::vector<std::string>{"event 54"}, listener.seen);
    // Span 2 (E1: stack channels 1-30) first, then span 1 (T1: 1-23); the
    // stack confirms nothing here, so channels are asked for again while a
    // span still waits.
    std::set<unsigned short> expected;
    for (int c = 1; c <= 30; ++c) expected.insert(static_cast<unsigned short>(0x0100 + c));
    for (int c = 1; c <= 23; ++c) expected.insert(static_cast<unsigned short>(c));
    std::lock_guard<std::mutex> l(m_pFake->mutex);
    EXPECT_EQ(expected, std::set<unsigned short>(m_pFake->opened.begin(), m_pFake->opened.end()));
    ASSERT_GE(m_pFake->opened.size(), 30u);
    // The first 30 requests are span 2's channels 0x0101-0x011E in ascending order. This shows the
    // first interface to ask is served first; repeats for waiting spans come after.
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(0x0101 + i, m_pFake->opened[i]);
    // stop() must leave the handler not running.
    EXPECT_FALSE(m_pHandler->isRunning());
}

TEST_F(Handler, StopWithoutStartSaysNothing) {
    configure("spans=1\n");
    // Stopping a handler that was never initialised or started still succeeds, and logs nothing
    // mentioning TSoft.
    m_capture.clear();
    EXPECT_TRUE(m_pHandler->stop());
    m_log.drain();
    EXPECT_EQ(0u, m_capture.count("TSoft"));
}

TEST_F(Handler, LoggerCallbackChecksTheChannelIdAndTheMode) {
    // D-channel logging is q921 for span 1 and off for span 2.
    configure("dchan_log=q921\nspans=1\ndchan_log=no\nspans=2\n");
    // The log directory has to exist under the test root before the callback writes there.
    ASSERT_EQ(0, system(("mkdir -p " + m_strRoot + "/var/log").c_str()));
    ASSERT_TRUE(m_pHandler->init(&app()));
    const unsigned char sabme[] = {0x00, 0x01, 0x7F};
    // Channel 0x4000 matches no configured span and is logged as an error. 0x0100 reaches span 2,
    // whose mode writes nothing.
    TSoftHandler::myLoggerFunc(0x4000, true, sabme, 3);
    TSoftHandler::myLoggerFunc(0x0100, true, sabme, 3);  // span 2: mode 0
    TSoftHandler::myLoggerFunc(0x0500, true, sabme, 3);  // no span
    // Direction false on span 1's channel is the one written, and it appears as OUTGOING with its
    // bytes in hex.
    TSoftHandler::myLoggerFunc(0x0000, false, sabme, 3);
    // The log handler is stopped so the captured lines are complete before they are counted.
    m_log.handler().stop();
    EXPECT_EQ(1u, m_capture.count("Error, received protTrace on invalid channel:0x4000\n"));
    std::ifstream in1(m_strRoot + "/var/log/korvani_pri/dchan_1.log");
    std::string s((std::istreambuf_iterator<char>(in1)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, s.find("OUTGOING [ 00 01 7f ]")) << s;
    // Span 2 with logging off creates no file.
    EXPECT_FALSE(std::ifstream(m_strRoot + "/var/log/korvani_pri/dchan_2.log").good());
}

// ---------------------------------------------------------------------------
// Information elements.

PSTN::ISDN::Message setup(const std::vector<unsigned char>& in_elements) {
    // A fixed message header followed by the given elements, in the given order.
    std::vector<unsigned char> m = {0x08, 0x02, 0x00, 0x01, 0x05};
    m.insert(m.end(), in_elements.begin(), in_elements.end());
    return PSTN::ISDN::Message(m.data(), m.size());
}

TEST_F(Handler, IncomingElementsFillTheCall) {
    configure("spans=1\n");
    KpridCall call;
    // Each expected field below is read from one of these elements. The called-party element gives
    // only type and plan here.
    ASSERT_TRUE(m_pHandler->getIeInfo(
        setup({0x04, 0x03, 0x80, 0x90, 0xA2, 0x6C, 0x06, 0x21, 0xA3, '5', '5', '5', '1', 0x70, 0x05, 0xC9, '4', '0',
               '0', '0', 0x28, 0x04, 0xB1, 'B', 'o', 'b', 0x37, 0x02, 0x04, 0x72, 0x74, 0x04, 0x11, 0xA0, '7', '7'}),
        &call));
    EXPECT_EQ(0, call.bcTransferCap);
    EXPECT_EQ(16, call.bcTransferRate);
    EXPECT_EQ(2, call.bcL1Prot);
    EXPECT_STREQ("5551", call.getCallingNumber());
    EXPECT_EQ(2, call.callingTon);
    EXPECT_EQ(1, call.callingNpi);
    EXPECT_EQ(1, call.callingPresentation);
    EXPECT_EQ(3, call.callingScreening);
    EXPECT_EQ(4, call.calledTon);
    EXPECT_EQ(9, call.calledNpi);
    EXPECT_EQ(0, call.getCalledNumberCnt());  // called digits are not read here
    EXPECT_STREQ("Bob", call.getCallingName());
    EXPECT_EQ(27, call.getAni2());
    EXPECT_STREQ("77", call.getRdnis());
    EXPECT_EQ(1, call.rdnisPresentation);
}

TEST_F(Handler, NamesFromDisplayAndFacilityTheLaterWins) {
    configure("spans=1\n");
    KpridCall call;
    // Display and Facility both carry a name. Whichever comes later in the message sets the
    // calling name, as the two orders show.
    ASSERT_TRUE(m_pHandler->getIeInfo(
        setup({0x1C, 0x11, 0x9F, 0x8B, 0x01, 0x00, 0xA1, 0x0B, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x80, 0x03, 'a',
               'b', 'c', 0x28, 0x03, 'A', 'B', 'C'}),
        &call));
    EXPECT_STREQ("ABC", call.getCallingName());
    KpridCall other;
    ASSERT_TRUE(m_pHandler->getIeInfo(
        setup({0x28, 0x03, 'A', 'B', 'C', 0x1C, 0x11, 0x9F, 0x8B, 0x01, 0x00, 0xA1, 0x0B, 0x02, 0x01, 0x01, 0x02, 0x01,
               0x00, 0x80, 0x03, 'a', 'b', 'c'}),
        &other));
    EXPECT_STREQ("abc", other.getCallingName());
    // A broken Facility leaves the name as it was.
    ASSERT_TRUE(m_pHandler->getIeInfo(setup({0x1C, 0x04, 0x9F, 0x8B, 0x01, 0x00}), &other));
    EXPECT_STREQ("abc", other.getCallingName());
    m_log.drain();
    EXPECT_EQ(1u, m_capture.count("Could not decode caller name from Dislay or Facility IE's\n"));
}

TEST_F(Handler, NumberWithoutPresentationOctetAndAniVariants) {
    configure("spans=1\n");
    KpridCall call;
    // A calling number without the presentation octet keeps the presentation already in the call
    // (2). Its digits start right after the first octet.
    call.callingPresentation = 2;
    ASSERT_TRUE(m_pHandler->getIeInfo(setup({0x6C, 0x03, 0x81, '1', '2', 0x37, 0x03, 0x44, '2', '7'}), &call));
    EXPECT_STREQ("12", call.getCallingNumber());
    EXPECT_EQ(2, call.callingPresentation);
    EXPECT_EQ(27, call.getAni2());
    KpridCall other;
    // This two-octet ANI form yields -1.
    ASSERT_TRUE(m_pHandler->getIeInfo(setup({0x37, 0x02, 0x05, 0x72}), &other));
    EXPECT_EQ(-1, other.getAni2());
}

struct OutgoingCase {
    const char* szConf;
    // Expected codeset and element ID of every element in the connect request.
    std::vector<std::pair<unsigned int, unsigned char>> elements;  // codeset, identifier, in order
    std::vector<unsigned char> extra;  // contents of the last element
    // Expected first octet of the called number, which called_party_ton changes.
    unsigned char ucCalledOctet3;
};

TEST_F(Handler, OutgoingElementsBySpanSettings) {
    // The cases compare span settings. pri_net on euroisdn adds the name element 0x28, and dms100
    // uses 0x73 where the others use 0x74. send_progress_indicator adds 0x1E, while
    // disable_display_ie drops 0x28.
    const std::vector<OutgoingCase> cases = {
        {"spans=1\n", {{0, 0x04}, {0, 0x6C}, {0, 0x70}, {6, 0x74}}, {0x21, 0x00, 0x82, '9', '9'}, 0xA1},
        {"switchtype=euroisdn\nsignalling=pri_net\nspans=1\n", {{0, 0x04}, {0, 0x6C}, {0, 0x70}, {6, 0x28}, {6, 0x74}}, {0x21, 0x00, 0x82, '9', '9'}, 0xA1},
        {"switchtype=euroisdn\nspans=1\n", {{0, 0x04}, {0, 0x6C}, {0, 0x70}, {6, 0x74}}, {0x21, 0x00, 0x82, '9', '9'}, 0xA1},
        {"switchtype=dms100\nsend_progress_indicator=yes\nspans=1\n", {{0, 0x04}, {0, 0x1E}, {0, 0x6C}, {0, 0x70}, {6, 0x28}, {6, 0x73}}, {0x21, 0x00, 0x82, '9', '9'}, 0xA1},
        {"switchtype=dms100\ndisable_display_ie=yes\ncalled_party_ton=4\nspans=1\n", {{0, 0x04}, {0, 0x6C}, {0, 0x70}, {6, 0x73}}, {0x21, 0x00, 0x82, '9', '9'}, 0xC1},
    };
    for (const OutgoingCase& c : cases) {
        // Each case tears the fixture down and rebuilds m_conf in place, so one case's
        // configuration lines do not carry into the next.
        TearDown();
        m_conf.~ConfHandler();
        new (&m_conf) ConfHandler();
        configure(c.szConf);
        ASSERT_TRUE(m_pHandler->init(&app()));
        KpridCall* p = callOn(1, 2);
        p->setCalledNumber("4000", 4);
        p->setCallingNumber("5551", 4);
        p->setCallingName("Alice", 5);
        p->setRdnis("99", 2);
        p->rdnisTon = 2;
        p->rdnisReason = 2;
        p->bcTransferRate = 16;
        p->bcL1Prot = 2;
        // The request goes out on stack channel 0x0002, and the recording stack gives the call
        // connection ID 17.
        m_pHandler->sendConnectRequest(p, 0, 2);
        ASSERT_EQ(1u, m_pFake->connects.size()) << c.szConf;
        const Z::ConnectRequestParms& r = m_pFake->connects[0];
        EXPECT_EQ(0x0002, r.m_usChanType);
        EXPECT_EQ(17u, p->tsoftId);
        std::vector<std::pair<unsigned int, unsigned char>> got;
        for (const PSTN::ISDN::IEPtr& e : r.m_vecIE) got.emplace_back(e->getCodeset(), e->getID());
        EXPECT_EQ(c.elements, got) << c.szConf;
        const PSTN::ISDN::IE& last = *r.m_vecIE.back();
        EXPECT_EQ(c.extra, std::vector<unsigned char>(last.getData(), last.getData() + last.getLength())) << c.szConf;
        for (const PSTN::ISDN::IEPtr& e : r.m_vecIE) {
            const std::vector<unsigned char> v(e->getData(), e->getData() + e->getLength());
            std::vector<unsigned char> want;
            switch (e->getID()) {
            case 0x04: want = {0x80, 0x90, 0xA2}; break;
            case 0x1E: want = {0x80, 0x03}; break;
            case 0x6C: want = {0x21, 0x80, '5', '5', '5', '1'}; break;
            case 0x28: want = {'A', 'l', 'i', 'c', 'e'}; break;
            case 0x70: want = {c.ucCalledOctet3, '4', '0', '0', '0'}; break;
            // Elements not listed here are compared with themselves, so only these contents are
            // checked.
            default: want = v; break;
            }
            EXPECT_EQ(want, v) << c.szConf << " element " << int(e->getID());
        }
    }
}

TEST_F(Handler, ElementTwiceOrEmptyIsRefused) {
    configure("spans=1\n");
    Z::ConnectRequestParms parms;
    // A second element with the same ID is refused even in another codeset, and so is an empty
    // one. Both are logged and neither is added.
    EXPECT_TRUE(m_pHandler->addNewIeInfo(parms, 0, 0x70, {0x81, '1'}));
    EXPECT_FALSE(m_pHandler->addNewIeInfo(parms, 6, 0x70, {0x81, '2'}));
    EXPECT_FALSE(m_pHandler->addNewIeInfo(parms, 0, 0x6C, {}));
    EXPECT_EQ(1u, parms.m_vecIE.size());
    m_log.drain();
    EXPECT_EQ(1u, m_capture.count("Error trying to insert IE more than once\n"));
    EXPECT_EQ(1u, m_capture.count("Failed to create new IE (Calling Party Number)\n"));
}

// ---------------------------------------------------------------------------
// Incoming calls through call control.

// A call-presented event for channel in_ucChan of stack interface 0 whose
// block holds the SETUP and the called number field (bytes 13, 14).
} // namespace
