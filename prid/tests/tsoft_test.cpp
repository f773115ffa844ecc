// The stack handler against a recording stack: how spans become stack
// interfaces, channel ids, requests, FACILITY time-outs, the D-channel
// logger callback, the information elements of incoming and outgoing calls,
// and incoming calls through call control.
#include "ConfHandler.h"
#include "KPriDCC.h"
#include "TSoftHandler.h"

#include "PridTestSupport.h"

#include <TsLink3Proxy.h>
#include <ZurediduStackEvent.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using PridTest::ScopedLog;
using PridTest::SyslogCapture;
typedef Telvaro::ZurediduStack Z;

class FakeStack : public TSoftStack {
public:
    std::vector<TSoftInterfaceConfig> configured;
    std::vector<std::vector<TSoftInterfaceConfig>> groups;
    bool bGroupsGiven = false;
    std::vector<int> dtmfSpans;
    std::vector<int> dchannelNumbers;
    std::vector<unsigned short> opened;
    std::vector<std::string> requests;
    std::vector<Z::ConnectRequestParms> connects;
    int iRefuseSpan = 0;
    unsigned short usNextConnId = 17;
    std::mutex mutex;
    std::deque<Telvaro::ZurediduStackEventHandle> events;

    bool configure(TSoftInterfaceConfig& c) override {
        if (c.m_iInterface == iRefuseSpan) return false;
        configured.push_back(c);
        return true;
    }
    bool initLink(std::vector<std::vector<TSoftInterfaceConfig>>* p) override {
        bGroupsGiven = p != nullptr;
        if (p) groups = *p;
        return !configured.empty();
    }
    void setDefaultDChannelLogger(DChannelLogger) override {}
    void setDefaultDChannelNumber(int i) override { dchannelNumbers.push_back(i); }
    bool start() override { return true; }
    bool stop() override { return true; }
    void waitUntilDone() override {}
    bool openChannel(unsigned short us) override {
        std::lock_guard<std::mutex> l(mutex);
        opened.push_back(us);
        return true;
    }
    bool registerDtmfObserver(int s, Telvaro::KorvaniSpan::DtmfObserver*) override {
        dtmfSpans.push_back(s);
        return true;
    }
    bool waitEvent(Telvaro::ZurediduStackEventHandle& out, const ACE_Time_Value&) override {
        {
            std::lock_guard<std::mutex> l(mutex);
            if (!events.empty()) {
                out = events.front();
                events.pop_front();
                return true;
            }
        }
        usleep(5000);
        return false;
    }
    template <class P>
    bool record(const char* in_szName, const P& p) {
        char sz[64];
        std::snprintf(sz, sizeof sz, "%s %04x %d", in_szName, p.m_usChanType, p.m_usConnId);
        requests.push_back(sz);
        return p.m_usChanType != 0xFFFF;
    }
    bool connectRequest(Z::ConnectRequestParms& p) override {
        p.m_usConnId = usNextConnId;
        connects.push_back(p);
        return true;
    }
    bool callProceedingRequest(const Z::CallProceedingRequestParms& p) override { return record("proceeding", p); }
    bool alertingRequest(const Z::AlertingRequestParms& p) override {
        requests.push_back(std::string("alerting PI ") + (p.m_PILocation.isValid() ? std::to_string(p.m_PILocation.value()) : "-") +
                           "/" + (p.m_PIDescription.isValid() ? std::to_string(p.m_PIDescription.value()) : "-"));
        return record("alerting", p);
    }
    bool progressRequest(const Z::ProgressRequestParms& p) override { return record("progress", p); }
    bool connectResponse(const Z::ConnectResponseParms& p) override { return record("connect", p); }
    bool connectAckRequest(const Z::ConnectAckRequestParms& p) override { return record("connectack", p); }
    bool disconnectRequest(const Z::DisconnectRequestParms& p) override {
        requests.push_back("disconnect cause " + std::to_string(p.m_ucCause));
        return record("disconnect", p);
    }
    bool releaseRequest(const Z::ReleaseRequestParms& p) override { return record("release", p); }
    bool statusEnquiryRequest(const Z::StatusEnquiryRequestParms& p) override { return record("status", p); }
};

// A configuration parsed from text, a recording stack and a handler over it.
class Handler : public ::testing::Test {
protected:
    void configure(const std::string& in_strConf) {
        char szDir[] = "/tmp/prid-tsoft-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szDir));
        m_strRoot = szDir;
        setenv("VGWPRID_ROOT", m_strRoot.c_str(), 1);
        std::ofstream(m_strRoot + "/vgw.conf") << in_strConf;
        ASSERT_TRUE(m_conf.setConfFilename("/vgw.conf"));
        ASSERT_TRUE(m_conf.parseConfFile());
        m_pFake = new FakeStack();
        m_pHandler.reset(new TSoftHandler(std::unique_ptr<TSoftStack>(m_pFake)));
    }
    void TearDown() override {
        m_pHandler.reset();
        if (!m_strRoot.empty()) {
            unsetenv("VGWPRID_ROOT");
            system(("rm -rf " + m_strRoot).c_str());
        }
    }
    App& app() { return *m_conf.getApp(); }
    KpridCall* callOn(int in_iSpan, int in_iChan) {
        KpridCall* p = new KpridCall();
        p->bChan = app().getSpan(in_iSpan)->getBChan(in_iChan);
        p->reqBChan = p->bChan;
        p->tsoftId = 9;
        m_calls.emplace_back(p);
        return p;
    }

    SyslogCapture m_capture;
    ScopedLog m_log;
    std::string m_strRoot;
    ConfHandler m_conf;
    FakeStack* m_pFake = nullptr;
    std::unique_ptr<TSoftHandler> m_pHandler;
    std::vector<std::unique_ptr<KpridCall>> m_calls;
};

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
    EXPECT_EQ(0, app().getSpan(1)->getTSoftID());
    EXPECT_EQ(1, app().getSpan(3)->getTSoftID());
    EXPECT_EQ(app().getSpan(4), app().getSpanFromTSoftID(2));
    EXPECT_FALSE(m_pFake->bGroupsGiven);
    EXPECT_EQ(24, m_pFake->dchannelNumbers.front());
    EXPECT_TRUE(m_pFake->dtmfSpans.empty());
}

TEST_F(Handler, NfasGroupMembersFlagsAndDtmfListener) {
    configure("nfas_group=2\nnfas_primary=1\nnfas_secondary=2\nspans=1-3\n");
    ASSERT_TRUE(m_pHandler->init(&app()));
    ASSERT_TRUE(m_pFake->bGroupsGiven);
    ASSERT_EQ(1u, m_pFake->groups.size());
    const std::vector<TSoftInterfaceConfig>& g = m_pFake->groups[0];
    ASSERT_EQ(3u, g.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(i, g[i].m_iNfasInterfaceId);
        EXPECT_EQ(2, g[i].m_iNfasGroup);
    }
    EXPECT_TRUE(g[0].m_bPrimaryDChannel && !g[0].m_bBackupDChannel && !g[0].m_bNoDChannel);
    EXPECT_TRUE(g[1].m_bBackupDChannel && !g[1].m_bPrimaryDChannel && !g[1].m_bNoDChannel);
    EXPECT_TRUE(g[2].m_bNoDChannel && !g[2].m_bPrimaryDChannel && !g[2].m_bBackupDChannel);
    EXPECT_EQ(std::vector<int>{3}, m_pFake->dtmfSpans);
}

TEST_F(Handler, InvalidNfasGroupIsAPlainSpan) {
    configure("spans=1\n");
    app().getSpan(1)->nfasGroup = 70;
    ASSERT_TRUE(m_pHandler->init(&app()));
    EXPECT_FALSE(m_pFake->bGroupsGiven);
    EXPECT_EQ(0, m_pFake->configured[0].m_iNfasGroup);
    m_log.drain();
    EXPECT_EQ(1u, m_capture.count("Error: Invalid nfas group number:70 (max:64)\n"));
}

TEST_F(Handler, RefusedSpanEndsInit) {
    configure("spans=1-2\n");
    m_pFake->iRefuseSpan = 2;
    EXPECT_FALSE(m_pHandler->init(&app()));
    m_log.drain();
    EXPECT_EQ(1u, m_capture.count("Failed to configure span:2\n"));
}

TEST_F(Handler, ChannelIdsOnT1AndE1) {
    configure("spans=1\nswitchtype=euroisdn\nspans=2\n");
    ASSERT_TRUE(m_pHandler->init(&app()));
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
    const std::vector<std::string> expected = {"proceeding 0113 9", "alerting PI -/-", "alerting 0113 9", "alerting PI 2/8",
                                               "alerting 0113 9",   "connect 0113 9",  "disconnect cause 16",
                                               "disconnect 0113 9", "disconnect cause 0", "disconnect ffff 5"};
    EXPECT_EQ(expected, m_pFake->requests);
    m_log.drain();
    EXPECT_EQ(1u, m_capture.count("s0c0: Critical error: no Bchan!! (TSOFT-ID:5)\n"));
    EXPECT_EQ(1u, m_capture.count("s0c0 Failed to send DISCONNECT RQ\n"));
}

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
    m_pHandler->processTimeOuts();  // empty queue
    KpridCall* a = callOn(1, 3);
    KpridCall* b = callOn(1, 4);
    b->tsoftId = 10;
    m_pHandler->tSoftStartFacilityTimeout(50, a);
    m_pHandler->tSoftStartFacilityTimeout(0, b);
    m_pHandler->processTimeOuts();
    EXPECT_TRUE(listener.seen.empty());  // the first one is not due yet, and leaves first
    usleep(60000);
    m_pHandler->processTimeOuts();
    m_pHandler->processTimeOuts();
    m_pHandler->processTimeOuts();
    EXPECT_EQ((std::vector<std::string>{"timeout s1c3 9", "timeout s1c4 10"}), listener.seen);
}

l4_ce_l3_msg eventRecord(unsigned char in_ucPrim, unsigned short in_usChanType, unsigned short in_usConnId,
                         const std::vector<unsigned char>& in_block = {}) {
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.primitive = in_ucPrim;
    msg.lci = in_usConnId;
    msg.lci_chantype = in_usChanType;
    if (!in_block.empty()) {
        Telvaro::TsLinkBuffer* pBuffer = Telvaro::TsLink3Proxy::getInstance()->getBufferManager().getBuffer(
            static_cast<unsigned short>(in_block.size()), __FILE__, __LINE__);
        std::memcpy(pBuffer->m_pucBuffer, in_block.data(), in_block.size());
        msg.data = pBuffer->m_pucBuffer;
        msg.data_len = static_cast<unsigned short>(in_block.size());
        msg.refnum = pBuffer->m_usReferenceId;
    }
    return msg;
}

Telvaro::ZurediduStackEventHandle makeEvent(const l4_ce_l3_msg& in_msg) {
    return Telvaro::ZurediduStackEventHandle(new Telvaro::ZurediduStackEvent(in_msg));
}

TEST_F(Handler, ThreadsForwardEventsAndOpenChannelsOnceLinksAreUp) {
    configure("spans=1\nswitchtype=euroisdn\nspans=2\n");
    ASSERT_TRUE(m_pHandler->init(&app()));
    RecordingListener listener;
    m_pHandler->setTSoftListener(&listener);
    ASSERT_TRUE(m_pHandler->start());
    {
        std::lock_guard<std::mutex> l(m_pFake->mutex);
        m_pFake->events.push_back(makeEvent(eventRecord(54, 0x0001, 3)));
    }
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
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(0x0101 + i, m_pFake->opened[i]);
    EXPECT_FALSE(m_pHandler->isRunning());
}

TEST_F(Handler, StopWithoutStartSaysNothing) {
    configure("spans=1\n");
    m_capture.clear();
    EXPECT_TRUE(m_pHandler->stop());
    m_log.drain();
    EXPECT_EQ(0u, m_capture.count("TSoft"));
}

TEST_F(Handler, LoggerCallbackChecksTheChannelIdAndTheMode) {
    configure("dchan_log=q921\nspans=1\ndchan_log=no\nspans=2\n");
    ASSERT_EQ(0, system(("mkdir -p " + m_strRoot + "/var/log").c_str()));
    ASSERT_TRUE(m_pHandler->init(&app()));
    const unsigned char sabme[] = {0x00, 0x01, 0x7F};
    TSoftHandler::myLoggerFunc(0x4000, true, sabme, 3);
    TSoftHandler::myLoggerFunc(0x0100, true, sabme, 3);  // span 2: mode 0
    TSoftHandler::myLoggerFunc(0x0500, true, sabme, 3);  // no span
    TSoftHandler::myLoggerFunc(0x0000, false, sabme, 3);
    m_log.handler().stop();
    EXPECT_EQ(1u, m_capture.count("Error, received protTrace on invalid channel:0x4000\n"));
    std::ifstream in1(m_strRoot + "/var/log/korvani_pri/dchan_1.log");
    std::string s((std::istreambuf_iterator<char>(in1)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, s.find("OUTGOING [ 00 01 7f ]")) << s;
    EXPECT_FALSE(std::ifstream(m_strRoot + "/var/log/korvani_pri/dchan_2.log").good());
}

// ---------------------------------------------------------------------------
// Information elements.

PSTN::ISDN::Message setup(const std::vector<unsigned char>& in_elements) {
    std::vector<unsigned char> m = {0x08, 0x02, 0x00, 0x01, 0x05};
    m.insert(m.end(), in_elements.begin(), in_elements.end());
    return PSTN::ISDN::Message(m.data(), m.size());
}

TEST_F(Handler, IncomingElementsFillTheCall) {
    configure("spans=1\n");
    KpridCall call;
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
    call.callingPresentation = 2;
    ASSERT_TRUE(m_pHandler->getIeInfo(setup({0x6C, 0x03, 0x81, '1', '2', 0x37, 0x03, 0x44, '2', '7'}), &call));
    EXPECT_STREQ("12", call.getCallingNumber());
    EXPECT_EQ(2, call.callingPresentation);
    EXPECT_EQ(27, call.getAni2());
    KpridCall other;
    ASSERT_TRUE(m_pHandler->getIeInfo(setup({0x37, 0x02, 0x05, 0x72}), &other));
    EXPECT_EQ(-1, other.getAni2());
}

struct OutgoingCase {
    const char* szConf;
    std::vector<std::pair<unsigned int, unsigned char>> elements;  // codeset, identifier, in order
    std::vector<unsigned char> extra;  // contents of the last element
    unsigned char ucCalledOctet3;
};

TEST_F(Handler, OutgoingElementsBySpanSettings) {
    const std::vector<OutgoingCase> cases = {
        {"spans=1\n", {{0, 0x04}, {0, 0x6C}, {0, 0x70}, {6, 0x74}}, {0x21, 0x00, 0x82, '9', '9'}, 0xA1},
        {"switchtype=euroisdn\nsignalling=pri_net\nspans=1\n", {{0, 0x04}, {0, 0x6C}, {0, 0x70}, {6, 0x28}, {6, 0x74}}, {0x21, 0x00, 0x82, '9', '9'}, 0xA1},
        {"switchtype=euroisdn\nspans=1\n", {{0, 0x04}, {0, 0x6C}, {0, 0x70}, {6, 0x74}}, {0x21, 0x00, 0x82, '9', '9'}, 0xA1},
        {"switchtype=dms100\nsend_progress_indicator=yes\nspans=1\n", {{0, 0x04}, {0, 0x1E}, {0, 0x6C}, {0, 0x70}, {6, 0x28}, {6, 0x73}}, {0x21, 0x00, 0x82, '9', '9'}, 0xA1},
        {"switchtype=dms100\ndisable_display_ie=yes\ncalled_party_ton=4\nspans=1\n", {{0, 0x04}, {0, 0x6C}, {0, 0x70}, {6, 0x73}}, {0x21, 0x00, 0x82, '9', '9'}, 0xC1},
    };
    for (const OutgoingCase& c : cases) {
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
            default: want = v; break;
            }
            EXPECT_EQ(want, v) << c.szConf << " element " << int(e->getID());
        }
    }
}

TEST_F(Handler, ElementTwiceOrEmptyIsRefused) {
    configure("spans=1\n");
    Z::ConnectRequestParms parms;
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
Telvaro::ZurediduStackEventHandle callPresented(unsigned char in_ucChan, unsigned short in_usConnId,
                                                const std::vector<unsigned char>& in_setup, const std::string& in_strCalled) {
    std::vector<unsigned char> block(Telvaro::ZurediduStackEvent::CONN_PARMS_SIZE, 0);
    block[13] = static_cast<unsigned char>(in_strCalled.size() + 1);
    block[14] = 100;  // the field at 74 + 100: its type-and-plan octet, then the digits
    block[74 + 100] = 0xA1;
    std::copy(in_strCalled.begin(), in_strCalled.end(), block.begin() + 75 + 100);
    block[70] = static_cast<unsigned char>(in_setup.size());
    block[71] = 0;
    std::copy(in_setup.begin(), in_setup.end(), block.begin() + 74);
    return makeEvent(eventRecord(56, in_ucChan, in_usConnId, block));
}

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
    m_pHandler->disable();
    Telvaro::ZurediduStackEventHandle e = callPresented(5, 33, m_setup, "4000");
    m_cc.OnTSoftMessage(e);
    EXPECT_TRUE(m_started.empty());
    EXPECT_EQ((std::vector<std::string>{"disconnect cause 27", "disconnect 0005 33"}), m_pFake->requests);
}

TEST_F(IncomingCalls, NameFromAFacilityMessageOrAfterTheWait) {
    start("caller_name_in_facility=yes\nspans=1\n");
    Telvaro::ZurediduStackEventHandle e = callPresented(5, 33, m_setup, "4000");
    m_cc.OnTSoftMessage(e);
    EXPECT_TRUE(m_started.empty());
    EXPECT_EQ((std::vector<std::string>{"proceeding 0005 33"}), m_pFake->requests);
    const std::vector<unsigned char> facility = {0x08, 0x02, 0x00, 0x07, 0x62, 0x1C, 0x11, 0x9F, 0x8B, 0x01, 0x00, 0xA1,
                                                 0x0B, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x80, 0x03, 'B', 'o', 'b'};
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
    usleep(60000);
    m_pHandler->processTimeOuts();
    m_pHandler->processTimeOuts();
    ASSERT_EQ(2u, m_started.size());
    EXPECT_STREQ("Alice", m_started[1]->getCallingName());
    EXPECT_STREQ("4001", m_started[1]->getCalledNumber());
}

TEST_F(IncomingCalls, LineStatusAndChannelOpenConfirmations) {
    start("spans=1\n");
    l4_ce_l3_msg ready = eventRecord(7, 0, 0);
    ready.cause[0] = 27;
    Telvaro::ZurediduStackEventHandle e = makeEvent(ready);
    m_cc.OnTSoftMessage(e);
    EXPECT_TRUE(app().getSpan(1)->isAvail());
    EXPECT_TRUE(app().getSpan(1)->testStatusBit(spanStatusLinksUp));
    Telvaro::ZurediduStackEventHandle open = makeEvent(eventRecord(112, 7, 0xFFFF));
    m_cc.OnTSoftMessage(open);
    EXPECT_TRUE(app().getSpan(1)->getBChan(7)->testFlag(chanFlagOpen));
    EXPECT_TRUE(app().getSpan(1)->getBChan(7)->isAvail());
}

} // namespace
