// The daemon's road end to end: the kit's initialisation has the driver
// manager create the drivers, the kit's start loads the D-channel driver,
// and D-channel frames go kit -> D-channel driver -> simulated span ->
// socket pair -> libpri (network side) and back.  The link comes up from
// the span's state, calls go each way, and a span alarm takes layer 1 down
// and back up, after which calls work again.
// libpri.h names one of its timers like the kit's T309 timer code: in this
// file the kit's goes by another name.
#define PRI_TIMER_T309 ZKIT_PRI_TIMER_T309
#include "LldTestSupport.h"

#include "LldHdlcKorvani.h"
#undef PRI_TIMER_T309

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "FrameLink.h"
#include "LibpriPeer.h"

using namespace Telvaro;
using namespace isdnkit::test;

namespace {

// One test variant: the kit's switch model paired with the libpri switch type that plays the
// network side against it; `name` becomes the suffix of each instantiated test's name.
struct Case {
    const char* name;
    unsigned char model;  // the kit's switch variant
    int switchType;       // libpri's
};

// A copy of one message the kit delivered to layer 4. Its attached buffer is freed as it arrives,
// so only the header fields are meant to be read later.
struct Indication {
    l4_ce_l3_msg msg;
};

// These are atomic because the D-channel logger runs on the board's threads while the test thread
// reads the counts.
std::atomic<unsigned> s_uiFramesIn{0};
std::atomic<unsigned> s_uiFramesOut{0};

// Registered as the D-channel logger in SetUp. It counts frames by direction only and ignores the
// span and the bytes.
void countFrames(unsigned short, bool in_bIncoming, const unsigned char*, int) {
    if (in_bIncoming) ++s_uiFramesIn;
    else ++s_uiFramesOut;
}

// The kit's side of the pump: the port's layer threads and the 10 ms tick,
// run under the kit's lock (board threads enter the kit too).
class KitUnderLock : public Pumped {
public:
    KitUnderLock() : m_last(std::chrono::steady_clock::now()) {}
    int pollFd() const override { return -1; }  // frames arrive through the board's threads
    void readable() override {}
    long msToNextTimer() override { return 2; }
    // Each call first drains the port's queues, then replays every kit tick that has fallen due.
    // `m_last` moves by exactly one tick per step, so any remainder carries over: with a 10 ms
    // tick and 25 ms elapsed, two ticks run and 5 ms is kept for the next call. Pumping after each
    // tick hands on whatever that tick produced before the next one runs.
    void runTimers() override {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
        (void)portDoubles().pump();
        const auto now = std::chrono::steady_clock::now();
        while (now - m_last >= std::chrono::milliseconds(ZKIT_TICK_MS)) {
            m_last += std::chrono::milliseconds(ZKIT_TICK_MS);
            timer_tick();
            (void)portDoubles().pump();
        }
    }
    // Called once start-up is done, so the time spent in SetUp does not arrive as a burst of
    // catch-up ticks on the first pump.
    void resetClock() { m_last = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point m_last;
};

class EndToEnd : public ::testing::TestWithParam<Case> {
protected:
    // `m_link` is declared before `m_peer`, so the socket pair exists when libpri is attached to
    // its far end as the network side.
    EndToEnd() : m_peer(m_link, PRI_NETWORK, GetParam().switchType) {}

    void SetUp() override {
        LldTest::resetAll();
        // This is the baseline the first test compares against once both calls are cleared.
        m_szBuffersBefore = LldTest::buffersInUse();
        isdnkit::setKitEngines(&isdnkit::kitStackEngines());
        portDoubles().usePortProcedures();
        // The test acts as layer 4, so it owns any buffer attached to an indication and frees it
        // here after copying the header.
        portDoubles().m_fnToLayer4 = [this](l4_ce_l3_msg* in_pMsg) {
            m_vInd.push_back(Indication{*in_pMsg});
            if (in_pMsg->data_len != 0 && in_pMsg->data != nullptr) (void)freebuf(in_pMsg->refnum, 0);
        };
        s_uiFramesIn = 0;
        s_uiFramesOut = 0;

        KorvaniBoardManager& board = KorvaniBoardManager::getInstance();
        // Span 1 gets its D-channel on the local end of the socket pair, and the span handle is
        // kept so the alarm test can raise and clear alarms.
        ASSERT_TRUE(board.configureInterface(1, 0));
        ASSERT_TRUE(board.attachDChannel(1, m_link.fd(End::Local)));
        ASSERT_TRUE(board.getSpan(m_hSpan, 1u));
        LldManager& manager = *LldManager::getInstance();
        manager.setVgwZurediduIds({{1, 0}});  // the daemon's span 1 is stack interface 0
        manager.setDChannelLogger(countFrames);
        {
            ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
            // Interface 0 must be configured before porinit, which has the driver manager create
            // the drivers.
            ASSERT_EQ(0, configureInterface(0, GetParam().model, false));
            ASSERT_EQ(0, porinit());  // initLldManager: the drivers
        }
        // Exactly one HDLC loader entry and one NI loader entry are expected, and the NI driver
        // must be the Korvani type.
        ASSERT_EQ(1u, manager.getLldLoaderHdlc()->size());
        ASSERT_EQ(1u, manager.getLldLoaderNi()->size());
        ASSERT_EQ(LLD_TYPE_NI_KORVANI, Lld_NI[0].type_id);
        // The wait is bounded at 5 seconds, so a board task that never starts fails here rather
        // than hanging the suite.
        ASSERT_TRUE(manager.start());  // the board's task, then the drivers
        ASSERT_TRUE(manager.waitForStart(ACE_Time_Value(5)));
        {
            ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
            l4_ce_l3_msg msg = layer4Request(N_START_RQ, 0, 0);
            ASSERT_EQ(0, l4_ceproc(&msg, 0));
        }
        ASSERT_EQ(LLD_TYPE_HDLC_KORVANI, ::Lld[0].type_id);  // loaded at the kit's start
        m_kit.resetClock();
        // Set-up succeeds only once the kit has reported LINE_READY and libpri sees its link up.
        // On failure, why() dumps the traffic.
        ASSERT_TRUE(pump([&] { return lineReady() > 0 && m_peer.up(); })) << why();
    }

    // The manager is stopped and drained before the span handle and the layer-4 handler are
    // dropped, so no board thread can still be using them.
    void TearDown() override {
        LldManager& manager = *LldManager::getInstance();
        manager.stop();
        manager.waitUntilDone();
        m_hSpan = nullptr;
        portDoubles().m_fnToLayer4 = nullptr;
        LldTest::resetAll();
    }

    // Runs the kit and the peer together until `in_cond` holds or `in_uiMs` (default 5000 ms)
    // passes.
    bool pump(const std::function<bool()>& in_cond, unsigned in_uiMs = 5000) {
        return pumpUntil({&m_kit, &m_peer}, in_cond, in_uiMs);
    }

    // Each match adds one, because the bool converts to 0 or 1. An `in_iCause0` below zero matches
    // any cause.
    std::size_t count(unsigned char in_ucPrim, unsigned short in_usLci, int in_iCause0 = -1) const {
        std::size_t sz = 0;
        for (const Indication& ind : m_vInd) {
            sz += ind.msg.primitive == in_ucPrim && ind.msg.lci == in_usLci &&
                  (in_iCause0 < 0 || ind.msg.cause[0] == in_iCause0);
        }
        return sz;
    }
    // Line-level status comes as N_STATUS_INDICATION on CONN_ID_INVALID, with the status itself in
    // cause[0].
    std::size_t lineReady() const { return count(N_STATUS_INDICATION, CONN_ID_INVALID, LINE_READY); }
    std::size_t lineNotReady() const { return count(N_STATUS_INDICATION, CONN_ID_INVALID, LINE_NOT_READY); }
    std::size_t layer1(int in_iStatus) const { return count(N_STATUS_INDICATION, CONN_ID_INVALID, in_iStatus); }

    // Failure text: every layer-4 indication as primitive/lci/cause, libpri's event names, the
    // frame counts, and libpri's own messages.
    std::string why() const {
        std::string str = "layer 4:";
        char aBuf[64];
        for (const Indication& ind : m_vInd) {
            std::snprintf(aBuf, sizeof aBuf, " %u/%x/%u", ind.msg.primitive, ind.msg.lci, ind.msg.cause[0]);
            str += aBuf;
        }
        str += "\nlibpri:";
        for (const LibpriPeer::Event& ev : m_peer.events()) str += " " + ev.name;
        str += "\nframes in " + std::to_string(s_uiFramesIn.load()) + " out " + std::to_string(s_uiFramesOut.load());
        return str + "\n" + m_peer.messageText();
    }

    // The kit writes the lci it chose back into `msg`, and connect depends on that to learn its
    // new call's lci.
    int request(unsigned char in_ucPrim, unsigned short in_usLci, unsigned short in_usChanType,
                unsigned char in_ucCause0 = 0, const std::vector<uint8_t>& in_vBlock = {}) {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
        l4_ce_l3_msg msg = layer4Request(in_ucPrim, in_usLci, in_usChanType);
        msg.cause[0] = in_ucCause0;
        attachBlock(msg, in_vBlock);
        const int iResult = l4_ceproc(&msg, 0);
        m_usLastLci = msg.lci;
        return iResult;
    }

    // The block is the fixed conn_parms header followed by a variable part. The calling number
    // starts at offset 0 with its 0xA1 byte: 1 + 10 = 11 bytes, so called_off is 11. With
    // "5551234" the called part is 1 + 7 = 8 bytes.
    unsigned short connect(unsigned short in_usChanType, const std::string& in_strCalled) {
        std::vector<uint8_t> vBlock(CONN_PARMS_FIXED, 0);
        conn_parms header;
        std::memset(&header, 0, sizeof(header));
        std::vector<uint8_t> vVar;
        vVar.push_back(0xA1);
        const std::string strCalling = "4255550100";
        vVar.insert(vVar.end(), strCalling.begin(), strCalling.end());
        header.calling_len = static_cast<unsigned char>(vVar.size());
        header.called_off = static_cast<unsigned char>(vVar.size());
        vVar.push_back(0xA1);
        vVar.insert(vVar.end(), in_strCalled.begin(), in_strCalled.end());
        header.called_len = static_cast<unsigned char>(vVar.size() - header.called_off);
        header.chantype = in_usChanType;
        header.call_kind = 1;
        std::memcpy(vBlock.data(), &header, CONN_PARMS_FIXED);
        vBlock.insert(vBlock.end(), vVar.begin(), vVar.end());
        // A refused request yields CONN_ID_INVALID rather than a stale lci.
        return request(N_CONN_RQ, 0, in_usChanType, 0, vBlock) == 0 ? m_usLastLci : CONN_ID_INVALID;
    }

    // The call table is shared with the kit's threads, so it is read under the kit's lock.
    unsigned char state(unsigned short in_usLci) {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
        return PRIGD->calls[in_usLci].NLS_state;
    }
    // A call counts as ended only when its slot is freed and the kit has also reported a
    // disconnect for that lci.
    bool ended(unsigned short in_usLci) {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
        return PRIGD->calls[in_usLci].conn_id == CONN_ID_INVALID &&
               count(N_DISCONNECT_INDICATION, in_usLci) + count(N_DISCONNECT_CONFIRM, in_usLci) > 0;
    }

    // Our call on a channel: libpri answers, then libpri clears.
    void callOut(unsigned char in_ucChannel) {
        // Clearing first makes count() and last() see only this call's events.
        m_peer.clearEvents();
        const unsigned short usLci = connect(in_ucChannel, "5551234");
        ASSERT_NE(CONN_ID_INVALID, usLci);
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RING) > 0; })) << why();
        const LibpriPeer::Event ring = *m_peer.last(PRI_EVENT_RING);
        // Only the low byte of libpri's channel value is compared with the requested channel.
        EXPECT_EQ(in_ucChannel, ring.channel & 0xFF);
        pri_answer(m_peer.ctrl(), ring.call, ring.channel, 0);
        ASSERT_TRUE(pump([&] { return count(N_CONNECT_CONFIRM, usLci) > 0; })) << why();
        EXPECT_EQ(NLS_STATE_ACTIVE, state(usLci));
        // This first hangup starts the clearing from the network side, which the kit should report
        // as N_DISCONNECT_INDICATION.
        pri_hangup(m_peer.ctrl(), ring.call, 16);
        ASSERT_TRUE(pump([&] { return count(N_DISCONNECT_INDICATION, usLci) > 0; })) << why();
        // Our RELEASE: libpri reports it and completes the clearing.
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
        // The second hangup on the same call answers the kit's RELEASE and completes the clearing.
        pri_hangup(m_peer.ctrl(), ring.call, 16);
        ASSERT_TRUE(pump([&] { return ended(usLci); })) << why();
    }

    // libpri's call to us: we answer, then we clear.
    void callIn(int in_iChannel) {
        m_peer.clearEvents();
        // Only indications after this index are scanned, so a connect indication from an earlier
        // call cannot be taken for this one.
        const std::size_t szBefore = m_vInd.size();
        q931_call* pCall = pri_new_call(m_peer.ctrl());
        ASSERT_NE(nullptr, pCall);
        struct pri_sr* pSr = pri_sr_new();
        pri_sr_set_channel(pSr, in_iChannel, 1, 0);
        // The bearer follows the variant: A-law for NET5, mu-law otherwise.
        pri_sr_set_bearer(pSr, PRI_TRANS_CAP_SPEECH, GetParam().model == SWV_NET5 ? PRI_LAYER_1_ALAW : PRI_LAYER_1_ULAW);
        std::string strCalled("5551234");
        pri_sr_set_called(pSr, &strCalled[0], PRI_NATIONAL_ISDN, 1);
        ASSERT_EQ(0, pri_setup(m_peer.ctrl(), pCall, pSr));
        pri_sr_free(pSr);
        unsigned short usLci = CONN_ID_INVALID;
        ASSERT_TRUE(pump([&] {
            for (std::size_t sz = szBefore; sz < m_vInd.size(); ++sz) {
                if (m_vInd[sz].msg.primitive == N_CONNECT_INDICATION) usLci = m_vInd[sz].msg.lci;
            }
            return usLci != CONN_ID_INVALID;
        })) << why();
        EXPECT_EQ(in_iChannel, m_vInd.back().msg.lci_chantype & 0xFF);
        ASSERT_EQ(0, request(N_CONN_RS, usLci, static_cast<unsigned short>(in_iChannel)));
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_ANSWER) > 0; })) << why();
        ASSERT_TRUE(pump([&] { return state(usLci) == NLS_STATE_ACTIVE; })) << why();
        // The kit clears with cause 16 in cause[0], and libpri should see that as a hangup
        // request.
        ASSERT_EQ(0, request(N_DISC_RQ, usLci, static_cast<unsigned short>(in_iChannel), 16));
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP_REQ) > 0; })) << why();
        // libpri completes the clearing that the kit started.
        pri_hangup(m_peer.ctrl(), pCall, 16);
        ASSERT_TRUE(pump([&] { return ended(usLci); })) << why();
    }

    FrameLink m_link;
    LibpriPeer m_peer;
    KitUnderLock m_kit;
    TSHandle<KorvaniSpan> m_hSpan;
    std::vector<Indication> m_vInd;
    unsigned short m_usLastLci = CONN_ID_INVALID;
    std::size_t m_szBuffersBefore = 0;
};

} // namespace

// SetUp has already brought the link up, so this test begins with layer 1 active.
TEST_P(EndToEnd, LinkComesUpThroughTheDriversAndCallsGoBothWays) {
    EXPECT_GE(layer1(LINE_ACTIVE), 1u);  // MPH_AI from the span's state
    EXPECT_GT(s_uiFramesIn.load(), 0u);   // every frame passes the D-channel logger
    EXPECT_GT(s_uiFramesOut.load(), 0u);
    callOut(3);
    callIn(5);
    EXPECT_TRUE(portDoubles().m_vecFatal.empty());
    // Settle, then no stack buffer is left behind.
    pump([] { return false; }, 200);
    // The buffer count is read under the kit's lock so that no kit thread is changing it at the
    // same moment.
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
    EXPECT_EQ(m_szBuffersBefore, LldTest::buffersInUse());
    EXPECT_EQ(0u, portDoubles().m_uiBadFrees);
}

TEST_P(EndToEnd, SpanAlarmTakesLayerOneDownAndClearingItBringsTheLinkBack) {
    // The LINE_READY count before the alarm lets the test detect a fresh one after the alarm
    // clears.
    const std::size_t szReady = lineReady();
    m_hSpan->raiseAlarm();
    ASSERT_TRUE(pump([&] { return layer1(LINE_NOT_ACTIVE) > 0 && lineNotReady() > 0; })) << why();
    LldLoaderHdlc::LldPtr pHdlc = LldManager::getInstance()->getLldLoaderHdlc()->getLld(0);
    // The HDLC driver itself must see the span as out of service, not only layer 4.
    EXPECT_FALSE(dynamic_cast<LldHdlcKorvani*>(pHdlc.get())->isSpanInService());
    // While in alarm nothing goes out.
    const unsigned uiOut = s_uiFramesOut.load();
    // For 100 ms the outgoing count must stay unchanged while the alarm stands.
    pump([] { return false; }, 100);
    EXPECT_EQ(uiOut, s_uiFramesOut.load());

    m_hSpan->clearAlarm();
    // The link must first be ready again at layer 4 and then seen as up by libpri, before new
    // calls are tried.
    ASSERT_TRUE(pump([&] { return lineReady() > szReady; })) << why();
    ASSERT_TRUE(pump([&] { return m_peer.up(); })) << why();
    // These channels differ from the first test's, so this run uses channels that have not carried
    // a call yet.
    callOut(4);
    callIn(6);
    EXPECT_TRUE(portDoubles().m_vecFatal.empty());
}

// Each test runs once per variant, and the variant's name labels the instance.
INSTANTIATE_TEST_SUITE_P(Variants, EndToEnd,
                         ::testing::Values(Case{"NI2", SWV_US_NI2_PRI, PRI_SWITCH_NI2},
                                           Case{"NET5", SWV_NET5, PRI_SWITCH_EUROISDN_E1}),
                         [](const ::testing::TestParamInfo<Case>& in_info) { return in_info.param.name; });
