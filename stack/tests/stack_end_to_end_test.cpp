// The stack facade end to end through the real path: configure / initLink /
// start -> port (layer threads, tick) -> kit -> D-channel driver ->
// simulated span -> socket pair -> libpri, for the five switch variants and
// both sides.  Calls go both ways, with alerting, progress, refusal and
// clearing from either side; RESTART of a channel and of the interface
// from either side; a span alarm takes layer 2 down with a call active and
// the link comes back (T309); calls still up when the stack stops, dropped
// after it, leave nothing lent.
// libpri.h names one of its timers like the kit's T309 timer code: in this
// file the kit's goes by another name.
#define PRI_TIMER_T309 ZKIT_PRI_TIMER_T309
#include "LogCapture.h"
#include "StackTestSupport.h"
#undef PRI_TIMER_T309

#include "LibpriPeer.h"

#include <telvaro/CallDataRegistry.h>
#include <telvaro/CallLogger.h>
#include <telvaro/FileUtil.h>
#include <telvaro/ParameterTrie.h>

#include <gtest/gtest.h>

#include <log4cplus/nullappender.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

using namespace Telvaro;
using namespace isdnkit::test;
typedef ZurediduStack ZS;

namespace {

struct Case {
    const char* name;
    int iSwitchVariant;  // the daemon's 1..5
    unsigned char ucModel;
    int iPriSwitch;
    bool bNetwork;  // our side
};

std::atomic<unsigned> s_uiFramesIn{0};
std::atomic<unsigned> s_uiFramesOut{0};

void countFrames(unsigned short, bool in_bIncoming, const unsigned char*, int) {
    if (in_bIncoming) ++s_uiFramesIn;
    else ++s_uiFramesOut;
}

ZS::IEPtr ie(unsigned int in_uiCodeset, unsigned char in_ucId, const std::vector<unsigned char>& in_vec = {}) {
    return ZS::IEPtr(new PSTN::ISDN::PSTNISDNInformationElementBaseImpl(
        in_uiCodeset, in_ucId, in_vec.empty() ? nullptr : in_vec.data(), in_vec.size()));
}

class StackEndToEnd : public ::testing::TestWithParam<Case> {
protected:
    StackEndToEnd() {
        StackTest::resetAll();
        m_szBuffersBefore = StackTest::buffersInUse();
        m_pPeer.reset(new LibpriPeer(m_link, GetParam().bNetwork ? PRI_CPE : PRI_NETWORK, GetParam().iPriSwitch));
        m_pStack.reset(new ZurediduStack());
        m_pEvents.reset(new StackTest::EventCollector(*m_pStack));
    }

    void SetUp() override {
        s_uiFramesIn = 0;
        s_uiFramesOut = 0;
        ZS::VgwIsdnInterfaceConfig config;
        config.m_iInterfaceId = 1;
        config.m_iSignalling = GetParam().bNetwork ? 2 : 1;
        config.m_iSwitchVariant = GetParam().iSwitchVariant;
        m_pStack->setDefaultDChannelNumber(24);
        ASSERT_TRUE(m_pStack->configure(config));
        ASSERT_TRUE(KorvaniBoardManager::getInstance().attachDChannel(1, m_link.fd(End::Local)));
        ASSERT_TRUE(KorvaniBoardManager::getInstance().getSpan(m_hSpan, 1u));
        m_pStack->setDefaultDChannelLogger(countFrames);
        ASSERT_TRUE(m_pStack->initLink(nullptr));
        ASSERT_TRUE(m_pStack->start());
        for (unsigned char uc = 0; uc <= 10; ++uc) ASSERT_TRUE(m_pStack->openChannel(0, uc));
        ASSERT_TRUE(pump([&] { return lineReady() > 0 && m_pPeer->up(); })) << why();
    }

    void TearDown() override {
        if (m_pStack) {
            m_pStack->stop();
            m_pStack->waitUntilDone();
            EXPECT_EQ(0u, os_running_message_threads());
            EXPECT_FALSE(isTsLinkStarted());
            endStack();
        }
        EXPECT_EQ(m_szBuffersBefore, StackTest::buffersInUse());
        StackTest::resetAll();
    }

    // The facade goes, with the events it gave (stopped first).
    void endStack() {
        m_pEvents->m_vecEvents.clear();
        m_pEvents->drain();
        m_pEvents->m_vecEvents.clear();
        m_hSetup = nullptr;
        m_hSpan = nullptr;
        m_pEvents.reset();
        m_pStack.reset();
    }

    bool pump(const std::function<bool()>& in_cond, unsigned in_uiMs = 5000) {
        return pumpUntil({m_pPeer.get(), m_pEvents.get()}, in_cond, in_uiMs);
    }

    std::size_t lineReady() const { return m_pEvents->count(N_STATUS_INDICATION, LINE_READY, CONN_ID_INVALID, 0); }

    std::string why() const {
        std::string str = "events:" + m_pEvents->text() + "\nlibpri:";
        for (const LibpriPeer::Event& ev : m_pPeer->events()) str += " " + ev.name;
        str += "\nframes in " + std::to_string(s_uiFramesIn.load()) + " out " + std::to_string(s_uiFramesOut.load());
        return str + "\n" + m_pPeer->messageText();
    }

    unsigned char state(unsigned short in_usLci) {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
        return in_usLci <= ZKIT_LAST_CALL_RECORD ? PRIGD->calls[in_usLci].NLS_state : 0xFF;
    }
    bool ended(unsigned short in_usLci) {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
        return PRIGD->calls[in_usLci].conn_id == CONN_ID_INVALID;
    }

    // Our call out on a channel; libpri rings and answers.  The connection id.
    unsigned short callOut(unsigned char in_ucChannel) {
        m_pPeer->clearEvents();
        ZS::ConnectRequestParms parms;
        parms.m_usChanType = ZS::toChanType(0, in_ucChannel);
        parms.m_strCallingNumber = "4255550100";
        parms.m_strCalledNumber = "5551234";
        parms.m_bVoiceCall = true;
        parms.m_strCallId = "out-call-" + std::to_string(in_ucChannel);
        parms.m_vecIE = {ie(0, 0x7D, {0x91, 0x81}), ie(0, 0x96), ie(6, 0x28, {0x41}), ie(0, 0x97), ie(7, 0x01, {9})};
        EXPECT_TRUE(m_pStack->connectRequest(parms));
        EXPECT_NE(CONN_ID_INVALID, parms.m_usConnId);
        EXPECT_TRUE(pump([&] { return m_pPeer->count(PRI_EVENT_RING) > 0; })) << why();
        const LibpriPeer::Event* pRing = m_pPeer->last(PRI_EVENT_RING);
        if (pRing == nullptr) return CONN_ID_INVALID;
        EXPECT_EQ(in_ucChannel, pRing->channel & 0xFF);
        m_pCall = pRing->call;
        pri_answer(m_pPeer->ctrl(), pRing->call, pRing->channel, 0);
        EXPECT_TRUE(pump([&] { return m_pEvents->count(N_CONNECT_CONFIRM, -1, parms.m_usConnId) > 0; })) << why();
        EXPECT_TRUE(pump([&] { return state(parms.m_usConnId) == NLS_STATE_ACTIVE; })) << why();
        return parms.m_usConnId;
    }

    // libpri's call to us; the connection id of its N_CONNECT_INDICATION.
    unsigned short callIn(int in_iChannel) {
        m_pPeer->clearEvents();
        const std::size_t szBefore = m_pEvents->m_vecEvents.size();
        m_pCall = pri_new_call(m_pPeer->ctrl());
        EXPECT_NE(nullptr, m_pCall);
        struct pri_sr* pSr = pri_sr_new();
        pri_sr_set_channel(pSr, in_iChannel, 1, 0);
        pri_sr_set_bearer(pSr, PRI_TRANS_CAP_SPEECH, GetParam().ucModel == SWV_NET5 ? PRI_LAYER_1_ALAW : PRI_LAYER_1_ULAW);
        std::string strCalled("5551234");
        pri_sr_set_called(pSr, &strCalled[0], PRI_NATIONAL_ISDN, 1);
        EXPECT_EQ(0, pri_setup(m_pPeer->ctrl(), m_pCall, pSr));
        pri_sr_free(pSr);
        unsigned short usLci = CONN_ID_INVALID;
        EXPECT_TRUE(pump([&] {
            for (std::size_t sz = szBefore; sz < m_pEvents->m_vecEvents.size(); ++sz) {
                const ZurediduStackEvent& ev = *m_pEvents->m_vecEvents[sz];
                if (ev.primitive() == N_CONNECT_INDICATION) {
                    usLci = ev.connId();
                    m_hSetup = m_pEvents->m_vecEvents[sz];
                }
            }
            return usLci != CONN_ID_INVALID;
        })) << why();
        return usLci;
    }

    FrameLink m_link;
    std::unique_ptr<LibpriPeer> m_pPeer;
    std::unique_ptr<ZurediduStack> m_pStack;
    std::unique_ptr<StackTest::EventCollector> m_pEvents;
    TSHandle<KorvaniSpan> m_hSpan;
    ZurediduStackEventHandle m_hSetup;
    q931_call* m_pCall = nullptr;
    std::size_t m_szBuffersBefore = 0;
};

} // namespace

TEST_P(StackEndToEnd, CallsBothWaysWithAlertingProgressAndClearingFromEitherSide) {
    EXPECT_GT(s_uiFramesIn.load(), 0u);  // every frame passes the D-channel logger
    EXPECT_GT(s_uiFramesOut.load(), 0u);

    // Ours, cleared by libpri.
    const unsigned short usOut = callOut(3);
    ASSERT_NE(CONN_ID_INVALID, usOut);
    pri_hangup(m_pPeer->ctrl(), m_pCall, 16);
    ASSERT_TRUE(pump([&] { return m_pEvents->count(N_DISCONNECT_INDICATION, -1, usOut) > 0; })) << why();
    // The kit answers the DISCONNECT with its RELEASE by itself (a release
    // request now could reach a new call that got the same connection id).
    ASSERT_TRUE(pump([&] { return m_pPeer->count(PRI_EVENT_HANGUP) > 0; })) << why();
    pri_hangup(m_pPeer->ctrl(), m_pCall, 16);
    ASSERT_TRUE(pump([&] { return ended(usOut); })) << why();

    // libpri's, alerted with a progress indicator, progress, answered, and
    // cleared by us.
    const unsigned short usIn = callIn(5);
    ASSERT_NE(CONN_ID_INVALID, usIn);
    EXPECT_EQ(5, m_hSetup->channel());
    CountedObjPtr<PSTN::ISDN::Message> pSetup;
    ASSERT_TRUE(m_hSetup->getIsdnMessage(pSetup));
    EXPECT_EQ(0x05, pSetup->getMessageType());
    EXPECT_FALSE(pSetup->findIE(0, 0x70).isNull());  // the called party number, as received
    ZS::AlertingRequestParms alerting;
    alerting.m_usChanType = ZS::toChanType(0, 5);
    alerting.m_usConnId = usIn;
    alerting.m_PILocation = 2;
    alerting.m_PIDescription = 8;
    EXPECT_TRUE(m_pStack->alertingRequest(alerting));
    ASSERT_TRUE(pump([&] { return m_pPeer->count(PRI_EVENT_RINGING) > 0; })) << why();
    ZS::ProgressRequestParms progress;
    progress.m_usChanType = ZS::toChanType(0, 5);
    progress.m_usConnId = usIn;
    progress.m_ucLocation = 2;
    progress.m_ucDescription = 8;
    EXPECT_TRUE(m_pStack->progressRequest(progress));
    ASSERT_TRUE(pump([&] { return m_pPeer->count(PRI_EVENT_PROGRESS) > 0; })) << why();
    ZS::ConnectResponseParms answer;
    answer.m_usChanType = ZS::toChanType(0, 5);
    answer.m_usConnId = usIn;
    EXPECT_TRUE(m_pStack->connectResponse(answer));
    ASSERT_TRUE(pump([&] { return m_pPeer->count(PRI_EVENT_ANSWER) > 0; })) << why();
    ASSERT_TRUE(pump([&] { return state(usIn) == NLS_STATE_ACTIVE; })) << why();
    ZS::DisconnectRequestParms disconnect;
    disconnect.m_usChanType = ZS::toChanType(0, 5);
    disconnect.m_usConnId = usIn;
    disconnect.m_ucCause = 16;
    EXPECT_TRUE(m_pStack->disconnectRequest(disconnect));
    ASSERT_TRUE(pump([&] { return m_pPeer->count(PRI_EVENT_HANGUP_REQ) > 0; })) << why();
    pri_hangup(m_pPeer->ctrl(), m_pCall, 16);
    ASSERT_TRUE(pump([&] { return ended(usIn); })) << why();
    m_hSetup = nullptr;
}

TEST_P(StackEndToEnd, IncomingCallRefusedWithACauseAndOnAClosedChannel) {
    // Refused by the daemon with cause 17 (user busy).
    const unsigned short usIn = callIn(4);
    ASSERT_NE(CONN_ID_INVALID, usIn);
    ZS::DisconnectRequestParms refuse;
    refuse.m_usChanType = ZS::toChanType(0, 4);
    refuse.m_usConnId = usIn;
    refuse.m_ucCause = 17;
    EXPECT_TRUE(m_pStack->disconnectRequest(refuse));
    ASSERT_TRUE(pump([&] {
        return m_pPeer->count(PRI_EVENT_HANGUP_REQ) + m_pPeer->count(PRI_EVENT_HANGUP) > 0;
    })) << why();
    pri_hangup(m_pPeer->ctrl(), m_pCall, 17);
    ASSERT_TRUE(pump([&] { return ended(usIn); })) << why();
    m_hSetup = nullptr;

    // Channel 20 was never opened: the port refuses the call itself (cause
    // 21) and no connect indication reaches the daemon.
    m_pPeer->clearEvents();
    const std::size_t szConnects = m_pEvents->count(N_CONNECT_INDICATION);
    q931_call* pCall = pri_new_call(m_pPeer->ctrl());
    struct pri_sr* pSr = pri_sr_new();
    pri_sr_set_channel(pSr, 20, 1, 0);
    pri_sr_set_bearer(pSr, PRI_TRANS_CAP_SPEECH, GetParam().ucModel == SWV_NET5 ? PRI_LAYER_1_ALAW : PRI_LAYER_1_ULAW);
    std::string strCalled("5551234");
    pri_sr_set_called(pSr, &strCalled[0], PRI_NATIONAL_ISDN, 1);
    ASSERT_EQ(0, pri_setup(m_pPeer->ctrl(), pCall, pSr));
    pri_sr_free(pSr);
    ASSERT_TRUE(pump([&] {
        return m_pPeer->count(PRI_EVENT_HANGUP_REQ) + m_pPeer->count(PRI_EVENT_HANGUP) > 0;
    })) << why();
    if (m_pPeer->count(PRI_EVENT_HANGUP_REQ) > 0) pri_hangup(m_pPeer->ctrl(), pCall, 21);
    pump([] { return false; }, 200);
    EXPECT_EQ(szConnects, m_pEvents->count(N_CONNECT_INDICATION)) << why();
}

TEST_P(StackEndToEnd, RestartOfAChannelAndOfTheInterfaceFromEitherSide) {
    // Ours, of channel 6: libpri acknowledges, the daemon hears RESTART_STATUS.
    ZS::RestartRequestParms restart;
    restart.m_usChanType = ZS::toChanType(0, 6);
    EXPECT_TRUE(m_pStack->restartRequest(restart));
    ASSERT_TRUE(pump([&] { return m_pPeer->count(PRI_EVENT_RESTART) > 0; })) << why();
    ASSERT_TRUE(pump([&] { return m_pEvents->count(N_STATUS_INDICATION, RESTART_STATUS) > 0; })) << why();

    // libpri's, of channel 7 with a call on it: the call ends, the restart
    // is acknowledged.
    const unsigned short usOut = callOut(7);
    ASSERT_NE(CONN_ID_INVALID, usOut);
    m_pPeer->clearEvents();
    ASSERT_EQ(0, pri_reset(m_pPeer->ctrl(), 7));
    ASSERT_TRUE(pump([&] { return m_pPeer->count(PRI_EVENT_RESTART_ACK) > 0; })) << why();
    ASSERT_TRUE(pump([&] { return ended(usOut); })) << why();

    // Ours, of the whole interface: libpri acknowledges it.
    m_pPeer->clearEvents();
    const std::size_t szStatus = m_pEvents->count(N_STATUS_INDICATION, RESTART_STATUS);
    restart.m_usChanType = ZS::toChanType(0, 0);
    EXPECT_TRUE(m_pStack->restartRequest(restart));
    ASSERT_TRUE(pump([&] { return m_pPeer->count(PRI_EVENT_RESTART) > 0; })) << why();
    ASSERT_TRUE(pump([&] { return m_pEvents->count(N_STATUS_INDICATION, RESTART_STATUS) > szStatus; })) << why();
}

TEST_P(StackEndToEnd, LayerTwoLostWithACallActiveAndBackWithinT309) {
    const unsigned short usOut = callOut(8);
    ASSERT_NE(CONN_ID_INVALID, usOut);
    const std::size_t szReady = lineReady();
    m_hSpan->raiseAlarm();
    ASSERT_TRUE(pump([&] {
        return m_pEvents->count(N_STATUS_INDICATION, LINE_NOT_ACTIVE) > 0 &&
               m_pEvents->count(N_STATUS_INDICATION, LINE_NOT_READY) > 0;
    })) << why();
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
        EXPECT_EQ(1, PRIGD->calls[usOut].t309);  // the active call waits for the link
    }
    // While in alarm nothing goes out.
    const unsigned uiOut = s_uiFramesOut.load();
    pump([] { return false; }, 100);
    EXPECT_EQ(uiOut, s_uiFramesOut.load());

    m_hSpan->clearAlarm();
    ASSERT_TRUE(pump([&] { return lineReady() > szReady; }, 10000)) << why();
    EXPECT_EQ(NLS_STATE_ACTIVE, state(usOut));  // the call survived
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
        EXPECT_EQ(0, PRIGD->calls[usOut].t309);
    }
    ZS::DisconnectRequestParms disconnect;
    disconnect.m_usChanType = ZS::toChanType(0, 8);
    disconnect.m_usConnId = usOut;
    disconnect.m_ucCause = 16;
    EXPECT_TRUE(m_pStack->disconnectRequest(disconnect));
    ASSERT_TRUE(pump([&] { return m_pPeer->count(PRI_EVENT_HANGUP_REQ) + m_pPeer->count(PRI_EVENT_HANGUP) > 0; }))
        << why();
    if (m_pPeer->count(PRI_EVENT_HANGUP_REQ) > 0) pri_hangup(m_pPeer->ctrl(), m_pCall, 16);
    ASSERT_TRUE(pump([&] { return ended(usOut); })) << why();
}

// Calls still up when the stack stops: the daemon's call control drops them
// after the stack's stop, a disconnect request each, which the kit queues
// for layer threads that have ended.  Once the facade is gone nothing the
// calls held is left lent, so the buffer check at the process's end stays
// quiet.
class StackStopWithCallsUp : public StackEndToEnd {};

TEST_P(StackStopWithCallsUp, CallsDroppedAfterTheStackStoppedLeaveNoBufferOnceTheStackIsGone) {
    const unsigned short usOut = callOut(3);
    ASSERT_NE(CONN_ID_INVALID, usOut);
    const unsigned short usIn = callIn(5);
    ASSERT_NE(CONN_ID_INVALID, usIn);
    ZS::ConnectResponseParms answer;
    answer.m_usChanType = ZS::toChanType(0, 5);
    answer.m_usConnId = usIn;
    EXPECT_TRUE(m_pStack->connectResponse(answer));
    ASSERT_TRUE(pump([&] { return state(usIn) == NLS_STATE_ACTIVE; })) << why();

    EXPECT_TRUE(m_pStack->stop());
    EXPECT_TRUE(m_pStack->waitUntilDone());
    for (const auto& call : {std::make_pair(3, usOut), std::make_pair(5, usIn)}) {
        ZS::DisconnectRequestParms disconnect;
        disconnect.m_usChanType = ZS::toChanType(0, static_cast<unsigned char>(call.first));
        disconnect.m_usConnId = call.second;
        disconnect.m_ucCause = 27;
        EXPECT_TRUE(m_pStack->disconnectRequest(disconnect)) << call.first;
    }
    endStack();
    EXPECT_EQ(m_szBuffersBefore, StackTest::buffersInUse());
}

namespace {

const Case s_aVariants[] = {
    {"ni2_user", 5, SWV_US_NI2_PRI, PRI_SWITCH_NI2, false},
    {"ni2_network", 5, SWV_US_NI2_PRI, PRI_SWITCH_NI2, true},
    {"dms100_user", 3, SWV_DMS_PRI, PRI_SWITCH_DMS100, false},
    {"dms100_network", 3, SWV_DMS_PRI, PRI_SWITCH_DMS100, true},
    {"5ess_user", 2, SWV_5ESS_PRI, PRI_SWITCH_LUCENT5E, false},
    {"5ess_network", 2, SWV_5ESS_PRI, PRI_SWITCH_LUCENT5E, true},
    {"4ess_user", 1, SWV_4ESS, PRI_SWITCH_ATT4ESS, false},
    {"4ess_network", 1, SWV_4ESS, PRI_SWITCH_ATT4ESS, true},
    {"net5_user", 4, SWV_NET5, PRI_SWITCH_EUROISDN_E1, false},
    {"net5_network", 4, SWV_NET5, PRI_SWITCH_EUROISDN_E1, true},
};

std::string variantName(const ::testing::TestParamInfo<Case>& in_info) {
    return in_info.param.name;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Variants, StackEndToEnd, ::testing::ValuesIn(s_aVariants), variantName);
// What the stop leaves does not depend on the variant: one of them shows it.
INSTANTIATE_TEST_SUITE_P(Variants, StackStopWithCallsUp, ::testing::Values(s_aVariants[0]), variantName);

// NFAS: spans 1 and 2 in one group, span 2 without a D-channel of its own;
// calls on both spans' channels both ways over span 1's D-channel.
TEST(StackNfasEndToEnd, CallsOnBothSpansOfAGroupOverOneDChannel) {
    StackTest::resetAll();
    const std::size_t szBuffers = StackTest::buffersInUse();
    {
        FrameLink link;
        LibpriPeer peer(link, PRI_NETWORK, PRI_SWITCH_NI2);
        ZurediduStack stack;
        StackTest::EventCollector events(stack);
        ZS::VgwNfasGroups groups(1);
        ZS::VgwIsdnInterfaceConfig primary;
        primary.m_iInterfaceId = 1;
        primary.m_bNfasPrimary = true;
        primary.m_iNfasInterfaceId = 0;
        ZS::VgwIsdnInterfaceConfig second;
        second.m_iInterfaceId = 2;
        second.m_bNoDChannel = true;
        second.m_iNfasInterfaceId = 1;
        ASSERT_TRUE(stack.configure(primary));
        ASSERT_TRUE(stack.configure(second));
        groups[0] = {second, primary};  // set up in NFAS interface id order
        ASSERT_TRUE(KorvaniBoardManager::getInstance().attachDChannel(1, link.fd(End::Local)));
        ASSERT_TRUE(stack.initLink(&groups));
        EXPECT_EQ(0, Signaling_Interface[1]);
        EXPECT_EQ(1, TELVARO_NFAS_Next_Interface[0]);
        EXPECT_EQ(1, TELVARO_NFAS_Interface_ID[1]);
        ASSERT_TRUE(stack.start());
        for (unsigned char ucIfc : {0, 1}) {
            for (unsigned char uc = 0; uc <= 6; ++uc) ASSERT_TRUE(stack.openChannel(ucIfc, uc));
        }
        auto pump = [&](const std::function<bool()>& in_cond) {
            return pumpUntil({&peer, &events}, in_cond, 5000);
        };
        auto why = [&] {
            std::string str = "events:" + events.text() + "\nlibpri:";
            for (const LibpriPeer::Event& ev : peer.events()) str += " " + ev.name;
            return str + "\n" + peer.messageText();
        };
        ASSERT_TRUE(pump([&] {
            return peer.up() && events.count(N_STATUS_INDICATION, LINE_READY, CONN_ID_INVALID, 0x0100) > 0;
        })) << why();

        // Ours on span 2, channel 3: the SETUP names interface 1.
        ZS::ConnectRequestParms connect;
        connect.m_usChanType = ZS::toChanType(1, 3);
        connect.m_strCalledNumber = "5551234";
        ASSERT_TRUE(stack.connectRequest(connect));
        ASSERT_TRUE(pump([&] { return peer.count(PRI_EVENT_RING) > 0; })) << why();
        const LibpriPeer::Event ring = *peer.last(PRI_EVENT_RING);
        EXPECT_EQ(3, ring.channel & 0xFF);
        EXPECT_EQ(1, (ring.channel >> 8) & 0xFF);
        pri_answer(peer.ctrl(), ring.call, ring.channel, 0);
        ASSERT_TRUE(pump([&] { return events.count(N_CONNECT_CONFIRM, -1, connect.m_usConnId) > 0; })) << why();
        pri_hangup(peer.ctrl(), ring.call, 16);
        ASSERT_TRUE(pump([&] { return events.count(N_DISCONNECT_INDICATION, -1, connect.m_usConnId) > 0; })) << why();
        ASSERT_TRUE(pump([&] { return peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
        pri_hangup(peer.ctrl(), ring.call, 16);

        // libpri's on span 2, channel 5 (explicit interface 1), and on span 1.
        for (int iChannel : {5 | 1 << 8 | 1 << 16, 4 | 1 << 16}) {
            peer.clearEvents();
            const std::size_t szBefore = events.count(N_CONNECT_INDICATION);
            q931_call* pCall = pri_new_call(peer.ctrl());
            struct pri_sr* pSr = pri_sr_new();
            pri_sr_set_channel(pSr, iChannel, 1, 0);
            pri_sr_set_bearer(pSr, PRI_TRANS_CAP_SPEECH, PRI_LAYER_1_ULAW);
            std::string strCalled("5551234");
            pri_sr_set_called(pSr, &strCalled[0], PRI_NATIONAL_ISDN, 1);
            ASSERT_EQ(0, pri_setup(peer.ctrl(), pCall, pSr));
            pri_sr_free(pSr);
            ASSERT_TRUE(pump([&] { return events.count(N_CONNECT_INDICATION) > szBefore; })) << why();
            const ZurediduStackEvent* pInd = events.last(N_CONNECT_INDICATION);
            EXPECT_EQ((iChannel >> 8) & 0xFF, pInd->interface());
            EXPECT_EQ(iChannel & 0xFF, pInd->channel());
            ZS::ReleaseRequestParms release;
            release.m_usConnId = pInd->connId();
            release.m_usChanType = ZS::toChanType(pInd->interface(), pInd->channel());
            release.m_ucCause = 17;
            EXPECT_TRUE(stack.releaseRequest(release));
            ASSERT_TRUE(pump([&] { return peer.count(PRI_EVENT_HANGUP) + peer.count(PRI_EVENT_HANGUP_ACK) > 0; }))
                << why();
        }
        pumpFor({&peer, &events}, 100);
        stack.stop();
        stack.waitUntilDone();
        // The driver manager ran under the stack (the span without a
        // D-channel did not fail its start) and so ended with it: a manager
        // left running would meet the next stack half stopped.
        EXPECT_EQ(Task::STOPPED_STATE, LldManager::getInstance()->getTaskState());
        events.m_vecEvents.clear();
        events.drain();
        events.m_vecEvents.clear();
    }
    EXPECT_EQ(szBuffers, StackTest::buffersInUse());
    StackTest::resetAll();
}

// Per-call logs: a call's lines go to a file named by its call id, from the
// SETUP to the end of the call; a call id that would leave the directory
// gets no file.
TEST(StackCallLogs, EachCallGetsItsOwnFileNamedByItsCallId) {
    char szTemplate[] = "/tmp/stack-call-logs-XXXXXX";
    ASSERT_NE(::mkdtemp(szTemplate), nullptr);
    const std::string strDir = szTemplate;
    ParameterTrie trie;
    trie.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER", "log4cplus::NullAppender");
    trie.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER.Directory", strDir.c_str());
    trie.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER.layout", "log4cplus::PatternLayout");
    trie.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER.layout.ConversionPattern", "%m%n");
    trie.setStringParameter("voxmantle.infra.CallLogger.outputFileSuffix", ".log");
    trie.setIntParameter("voxmantle.infra.CallLogger.log1CallOutOf", 1);
    CallDataRegistryImpl& registry = *static_cast<CallDataRegistryImpl*>(CallDataRegistry::getInstance());
    ASSERT_TRUE(registry.configure(trie));
    log4cplus::SharedAppenderPtr pAppender(new log4cplus::NullAppender);
    pAppender->setName(CallLogger::s_szCallLogAppenderName);
    log4cplus::Logger::getInstance("test.stackcalls").addAppender(pAppender);
    log4cplus::Logger::getInstance("test.stackcalls").setLogLevel(log4cplus::DEBUG_LOG_LEVEL);

    StackTest::resetAll();
    {
        FrameLink link;
        LibpriPeer peer(link, PRI_NETWORK, PRI_SWITCH_NI2);
        ZurediduStack stack;
        StackTest::EventCollector events(stack);
        ZS::VgwIsdnInterfaceConfig config;
        config.m_iInterfaceId = 1;
        ASSERT_TRUE(stack.configure(config));
        ASSERT_TRUE(KorvaniBoardManager::getInstance().attachDChannel(1, link.fd(End::Local)));
        ASSERT_TRUE(stack.initLink(nullptr));
        ASSERT_TRUE(stack.start());
        for (unsigned char uc : {2, 3}) {
            ASSERT_TRUE(stack.openChannel(0, uc));
            ASSERT_TRUE(stack.setChannelLogger(0, uc, ("test.stackcalls.ch" + std::to_string(uc)).c_str()));
        }
        EXPECT_FALSE(stack.setChannelLogger(0, 32, "test.stackcalls.none"));
        // Deadlines for a loaded machine: every wait ends as soon as its
        // condition holds.
        auto pump = [&](const std::function<bool()>& in_cond) { return pumpUntil({&peer, &events}, in_cond, 30000); };
        ASSERT_TRUE(pump([&] { return peer.up() && events.count(N_STATUS_INDICATION, LINE_READY) > 0; }))
            << events.text();

        for (const char* szCallId : {"call-good", "../evil", "a/b"}) {
            // Every call gets the same connection id (the first free
            // record): the previous call's confirmations must not answer
            // this call's waits.
            peer.clearEvents();
            events.m_vecEvents.clear();
            ZS::ConnectRequestParms connect;
            connect.m_usChanType = ZS::toChanType(0, 3);
            connect.m_strCalledNumber = "5551234";
            connect.m_strCallId = szCallId;
            ASSERT_TRUE(stack.connectRequest(connect));
            ASSERT_TRUE(pump([&] { return peer.count(PRI_EVENT_RING) > 0; }));
            const LibpriPeer::Event ring = *peer.last(PRI_EVENT_RING);
            pri_answer(peer.ctrl(), ring.call, ring.channel, 0);
            ASSERT_TRUE(pump([&] { return events.count(N_CONNECT_CONFIRM, -1, connect.m_usConnId) > 0; }));
            pri_hangup(peer.ctrl(), ring.call, 16);
            ASSERT_TRUE(pump([&] { return events.count(N_DISCONNECT_INDICATION, -1, connect.m_usConnId) > 0; }));
            ASSERT_TRUE(pump([&] { return peer.count(PRI_EVENT_HANGUP) > 0; }));
            pri_hangup(peer.ctrl(), ring.call, 16);
            ASSERT_TRUE(pump([&] {
                ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
                return PRIGD->calls[connect.m_usConnId].conn_id == CONN_ID_INVALID;
            }));
            pumpFor({&peer, &events}, 50);
        }
        // An incoming call gets a new id from the stack.  The trace of its
        // SETUP finds no call yet; the messages after it find the call.
        std::unique_ptr<::Telvaro::Test::LogCapture> pCapture(new ::Telvaro::Test::LogCapture);
        peer.clearEvents();
        q931_call* pCall = pri_new_call(peer.ctrl());
        struct pri_sr* pSr = pri_sr_new();
        pri_sr_set_channel(pSr, 2, 1, 0);
        pri_sr_set_bearer(pSr, PRI_TRANS_CAP_SPEECH, PRI_LAYER_1_ULAW);
        std::string strCalled("5551234");
        pri_sr_set_called(pSr, &strCalled[0], PRI_NATIONAL_ISDN, 1);
        ASSERT_EQ(0, pri_setup(peer.ctrl(), pCall, pSr));
        pri_sr_free(pSr);
        ASSERT_TRUE(pump([&] { return events.count(N_CONNECT_INDICATION) > 0; }));
        TsLink::Channel* pChannel = ChannelManager::getInstance()->findChannel(0x0002);
        ASSERT_NE(nullptr, pChannel);
        ASSERT_TRUE(pChannel->getChannelLogger().isInCall());
        const std::string strIncomingId = pChannel->getChannelLogger().getCallId();
        ZS::ReleaseRequestParms release;
        release.m_usConnId = events.last(N_CONNECT_INDICATION)->connId();
        release.m_usChanType = 0x0002;
        release.m_ucCause = 17;
        EXPECT_TRUE(stack.releaseRequest(release));
        ASSERT_TRUE(pump([&] { return !pChannel->getChannelLogger().isInCall(); }));
        EXPECT_TRUE(pCapture->contains("voxmantle.pstn.zuredidu.TsLink", "new connection (pchan=0x", DEBUG_LOG_LEVEL));
        EXPECT_TRUE(pCapture->contains("voxmantle.pstn.zuredidu.TsLink", "found existing connection (pchan=0x2, CRV=0x",
                                       DEBUG_LOG_LEVEL))
            << pCapture->dump();
        // The 10 ms tick is paced, and with "voxmantle.profiling" enabled its
        // pacer notes every loop and, every 100 loops, its statistics.  The
        // call above can be over within one tick: wait for the lines.
        EXPECT_TRUE(pump([&] {
            return pCapture->contains("voxmantle.thread.ConstantRateSleep", "deltaTime=", DEBUG_LOG_LEVEL) &&
                   pCapture->contains("voxmantle.profiling", "ConstantRateSleep(voxmantle.thread.ConstantRateSleep) stats: avg=",
                                      TRACE_LOG_LEVEL);
        }));
        pCapture.reset();
        stack.stop();
        stack.waitUntilDone();
        events.m_vecEvents.clear();
        events.drain();
        events.m_vecEvents.clear();

        std::ifstream good(strDir + "/call-good.log");
        ASSERT_TRUE(good.good());
        const std::string strGood((std::istreambuf_iterator<char>(good)), std::istreambuf_iterator<char>());
        EXPECT_NE(std::string::npos, strGood.find("TRANSMITTING ISDN MESSAGE")) << strGood;
        EXPECT_TRUE(std::ifstream(strDir + "/" + strIncomingId + ".log").good()) << strIncomingId;
        EXPECT_FALSE(std::ifstream(strDir + "/../evil.log").good());
        EXPECT_FALSE(std::ifstream(strDir + "/a/b.log").good());
        std::remove((strDir + "/../evil.log").c_str());
    }
    log4cplus::Logger::getInstance("test.stackcalls").removeAllAppenders();
    File::deleteFileDir(strDir.c_str(), true, false, true);
    StackTest::resetAll();
}
