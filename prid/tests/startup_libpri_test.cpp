// The daemon object started against libpri network peers on two simulated
// spans (T1 NI-2 and E1 NET5, both user side): both links come up, the
// channels open, an incoming call reaches call control with its numbers,
// presentation and caller name, and calls go through call control both ways
// with the gateway's records taken at the record builder.
// libpri.h names one of its timers like the kit's T309 timer code.
#define PRI_TIMER_T309 ZKIT_PRI_TIMER_T309
#include "ConfHandler.h"
#include "KPriDCC.h"
#include "Kprid.h"
#include "LogHandler.h"
#include "TSoftHandler.h"
#include "VgwHandler.h"
#undef PRI_TIMER_T309

#include "DaemonProcess.h"
#include "LibpriPeer.h"

#include <korvani/Korvani.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace isdnkit::test;
using PridTest::DaemonRoot;

struct SeenCall {
    int iSpan, iChan;
    std::string strCalled, strCalling, strName;
    int iPresentation, iScreening;
};

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VGWPRID_ROOT", m_root.root().c_str(), 1);
        setenv("VGWPRID_SYSLOG_FILE", m_root.syslogPath().c_str(), 1);
        // The configuration defines two groups: group 1 is national pri_cpe on span 1, and group 2
        // is euroisdn on span 2, so the daemon's side of both links is the user side.
        m_root.writeConf(
            "verbose=9\ndebug_log=yes\ntandrel_heartbeat_timeout=60\n"
            "group=1\nswitchtype=national\nsignalling=pri_cpe\nspans=1\ngroup=2\nswitchtype=euroisdn\nspans=2\n");
        Telvaro::KorvaniBoardManager& board = Telvaro::KorvaniBoardManager::getInstance();
        // The default D-channel number is set again before each configureInterface call, so span 1
        // (T1) is configured with 24 and span 2 (E1) with 16; the same numbers are skipped later
        // in channelsOpen.
        board.setDefaultDChannelNumber(24);
        ASSERT_TRUE(board.configureInterface(1, 0));
        board.setDefaultDChannelNumber(16);
        ASSERT_TRUE(board.configureInterface(2, 0));
        // The daemon's D-channels are attached to the local ends of the two links, and the libpri
        // peers below are built on those same links.
        ASSERT_TRUE(board.attachDChannel(1, m_links[0].fd(End::Local)));
        ASSERT_TRUE(board.attachDChannel(2, m_links[1].fd(End::Local)));
        // Both peers run as PRI_NETWORK, so each span's link only comes up when the daemon answers
        // as the user side.
        m_pPeers[0].reset(new LibpriPeer(m_links[0], PRI_NETWORK, PRI_SWITCH_NI2));
        m_pPeers[1].reset(new LibpriPeer(m_links[1], PRI_NETWORK, PRI_SWITCH_EUROISDN_E1));
        // m_start is taken before KPriD is constructed, so ms_to_both_links_up includes the
        // daemon's init as well as link setup.
        m_start = std::chrono::steady_clock::now();
        kPriD = new KPriD();
        // The record sink is in place before any daemon thread runs (the
        // stack listener sends records through it); it keeps records only
        // once a test asks for them.
        kPriD->getVgw()->setRecordSink([this](const uint8_t* p, size_t n) {
            // With capture off, a record is still accepted by returning true, but it is dropped.
            if (!m_bCapture.load()) return true;
            t_tandrel_callstart r;
            std::memset(&r, 0, sizeof r);
            // Only min(n, sizeof r) bytes are copied over a zeroed record, so a shorter record
            // leaves its remaining fields at 0 and a longer one is cut off.
            std::memcpy(&r, p, std::min(n, sizeof r));
            std::lock_guard<std::mutex> l(m_mutex);
            m_records.push_back(r);
            return true;
        });
        ASSERT_TRUE(kPriD->init());
        // The hook runs on a daemon thread, so the call's numbers and name are copied into a
        // SeenCall under m_mutex before the call object can go away.
        kPriD->getCC()->setCallStartHook([this](KpridCall* p) {
            std::lock_guard<std::mutex> l(m_mutex);
            m_calls.push_back(SeenCall{p->getSpanNo(), p->getChanNo(), p->getCalledNumber(), p->getCallingNumber(),
                                       p->getCallingName(), p->callingPresentation, p->callingScreening});
        });
    }
    void TearDown() override {
        if (kPriD) {
            // shutDown comes before delete, and the board singleton is reset so the next test can
            // configure interfaces 1 and 2 again.
            kPriD->shutDown();
            delete kPriD;
            kPriD = nullptr;
        }
        Telvaro::KorvaniBoardManager::getInstance().resetForTest();
        unsetenv("VGWPRID_ROOT");
        unsetenv("VGWPRID_SYSLOG_FILE");
    }
    // Drives both peers in 20 ms steps until in_cond holds.
    bool pump(const std::function<bool()>& in_cond, unsigned in_uiMs = 10000) {
        // The condition is checked before each 20 ms step and once more after the deadline, so a
        // condition that becomes true during the last step still counts; the default limit is 10
        // s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_uiMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (in_cond()) return true;
            pumpFor({m_pPeers[0].get(), m_pPeers[1].get()}, 20);
        }
        return in_cond();
    }
    bool linksUp() {
        App* pApp = kPriD->getApp();
        return m_pPeers[0]->up() && m_pPeers[1]->up() && pApp->getSpan(1)->isAvail() && pApp->getSpan(2)->isAvail();
    }
    // T1 B-channels are 1 to 23 (24 is the D-channel), and E1 B-channels are 1 to 31 without 16;
    // every one of them must be open.
    bool channelsOpen() {
        App* pApp = kPriD->getApp();
        for (int c = 1; c <= 23; ++c)
            if (!pApp->getSpan(1)->getBChan(c)->testFlag(chanFlagOpen)) return false;
        for (int c = 1; c <= 31; ++c)
            if (c != 16 && !pApp->getSpan(2)->getBChan(c)->testFlag(chanFlagOpen)) return false;
        return true;
    }
    size_t calls() {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_calls.size();
    }
    // in_iPeer 0 is the T1 peer and uses µ-law, while 1 is the E1 peer and uses A-law; the channel
    // is requested as exclusive.
    void callIn(int in_iPeer, int in_iChannel, const char* in_szCalling, const char* in_szName, const char* in_szCalled) {
        struct pri* pPri = m_pPeers[in_iPeer]->ctrl();
        q931_call* pCall = pri_new_call(pPri);
        ASSERT_NE(nullptr, pCall);
        struct pri_sr* pSr = pri_sr_new();
        pri_sr_set_channel(pSr, in_iChannel, 1, 0);
        pri_sr_set_bearer(pSr, PRI_TRANS_CAP_SPEECH, in_iPeer == 0 ? PRI_LAYER_1_ULAW : PRI_LAYER_1_ALAW);
        // The strings are copied into writable std::string buffers because the libpri setters take
        // non-const char pointers.
        std::string strCalled(in_szCalled), strCalling(in_szCalling), strName(in_szName);
        pri_sr_set_called(pSr, &strCalled[0], PRI_NATIONAL_ISDN, 1);
        pri_sr_set_caller(pSr, &strCalling[0], &strName[0], PRI_NATIONAL_ISDN, PRES_ALLOWED_USER_NUMBER_NOT_SCREENED);
        // pri_setup returning 0 only queues the SETUP; it reaches the daemon during a later pump.
        EXPECT_EQ(0, pri_setup(pPri, pCall, pSr));
        pri_sr_free(pSr);
    }
    // The text returned here, the daemon's syslog plus each peer's libpri messages, is attached to
    // every failing assertion.
    std::string why() {
        std::string s = m_root.syslog();
        for (auto& p : m_pPeers) s += "\nlibpri:" + p->messageText();
        return s;
    }

    // The gateway's side: records as call control sends them (1-based span
    // and channel), and records handed to call control as the transport
    // would.
    void captureRecords() { m_bCapture = true; }
    // This counts only records of the given event id, and only those that arrived after
    // captureRecords.
    size_t recordCount(uint32_t in_uiId) {
        std::lock_guard<std::mutex> l(m_mutex);
        size_t n = 0;
        for (const t_tandrel_callstart& r : m_records) n += r.event_id == in_uiId;
        return n;
    }
    // Returns the newest record with the given id, or a zeroed record if none has been seen.
    t_tandrel_callstart lastRecord(uint32_t in_uiId) {
        std::lock_guard<std::mutex> l(m_mutex);
        for (auto it = m_records.rbegin(); it != m_records.rend(); ++it)
            if (it->event_id == in_uiId) return *it;
        return t_tandrel_callstart{};
    }
    // Builds a gateway record the way the transport hands it over (version set, 1-based span and
    // channel) and passes it to handleVGW directly on the test thread.
    void toDaemon(uint32_t in_uiId, int in_iSpan, int in_iChan, uint16_t in_usSetupId = 0, uint8_t in_ucCause = 0,
                  uint32_t in_uiFlags = 0) {
        t_tandrel_callstart r;
        std::memset(&r, 0, sizeof r);
        r.version = TANDREL_VERSION;
        r.event_id = in_uiId;
        r.span = static_cast<uint8_t>(in_iSpan);
        r.channel = static_cast<uint8_t>(in_iChan);
        r.setup_id = in_usSetupId;
        r.flags = in_uiFlags;
        // The cause is written through the t_tandrel_short view of the same memory, because the
        // short record layout holds cause.
        reinterpret_cast<t_tandrel_short&>(r).cause = in_ucCause;
        kPriD->getCC()->handleVGW(&r);
    }
    bool channelFree(int in_iSpan, int in_iChan) {
        BChan* p = kPriD->getApp()->getSpan(in_iSpan)->getBChan(in_iChan);
        p->lock();
        // The check is made under the channel lock: the channel counts as free when it has no call
        // and no flag other than bit 0, so flags of 0x1 still count as free.
        const bool b = p->getCall() == nullptr && (p->getFlag() & ~1) == 0;
        p->unlock();
        return b;
    }

    DaemonRoot m_root;
    FrameLink m_links[2];
    std::unique_ptr<LibpriPeer> m_pPeers[2];
    std::chrono::steady_clock::time_point m_start;
    std::mutex m_mutex;
    std::vector<SeenCall> m_calls;
    std::vector<t_tandrel_callstart> m_records;
    // m_bCapture is atomic because the record sink reads it on daemon threads while the test
    // thread sets it.
    std::atomic<bool> m_bCapture{false};
};

TEST_F(Startup, LinksUpChannelsOpenAndCallsBothWaysThroughCallControl) {
    ASSERT_TRUE(pump([&] { return linksUp(); })) << why();
    const auto msUp = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
    RecordProperty("ms_to_both_links_up", static_cast<int>(msUp.count()));
    ASSERT_TRUE(pump([&] { return channelsOpen(); })) << why();
    // Span 1 is expected to carry stack id 0 and span 2 stack id 1.
    EXPECT_EQ(0, kPriD->getApp()->getSpan(1)->getTSoftID());
    EXPECT_EQ(1, kPriD->getApp()->getSpan(2)->getTSoftID());

    // The gateway's restart acknowledgement starts call control and enables
    // the stack; then libpri calls in on both spans.
    kPriD->onTandrelEvent(136, nullptr);
    // The stack must already be enabled here; otherwise the incoming calls below would be refused
    // instead of reaching the call-start hook.
    ASSERT_TRUE(kPriD->getTSoft()->isEnabled());
    // Waiting for the first hook before placing the second call fixes the order: m_calls[0] is the
    // T1 call and m_calls[1] is the E1 call.
    callIn(0, 5, "5551", "Alice", "4000");
    ASSERT_TRUE(pump([&] { return calls() >= 1; })) << why();
    callIn(1, 20, "7771", "Bob", "8000");
    ASSERT_TRUE(pump([&] { return calls() >= 2; })) << why();
    {
        std::lock_guard<std::mutex> l(m_mutex);
        const SeenCall& a = m_calls[0];
        EXPECT_EQ(1, a.iSpan);
        EXPECT_EQ(5, a.iChan);
        EXPECT_EQ("4000", a.strCalled);
        EXPECT_EQ("5551", a.strCalling);
        EXPECT_EQ("Alice", a.strName);
        // The caller is set up with PRES_ALLOWED_USER_NUMBER_NOT_SCREENED, and call control is
        // expected to see presentation 0.
        EXPECT_EQ(0, a.iPresentation);
        const SeenCall& b = m_calls[1];
        EXPECT_EQ(2, b.iSpan);
        EXPECT_EQ(20, b.iChan);  // time slot 20: the stack numbers it 19, the daemon 20
        EXPECT_EQ("8000", b.strCalled);
        EXPECT_EQ("7771", b.strCalling);
        EXPECT_EQ("Bob", b.strName);
    }

    // Calls both ways through call control, the gateway's records taken at
    // the record builder.
    captureRecords();
    LibpriPeer& t1 = *m_pPeers[0];
    // The event list is cleared so the counts below only reflect this part of the test.
    t1.clearEvents();

    // In: offered, accepted with alerting, answered, hung up by the network.
    callIn(0, 7, "5551", "Alice", "4000");
    ASSERT_TRUE(pump([&] { return recordCount(TANDREL_CALL_START) == 1; })) << why();
    const q931_call* pRingCall = nullptr;
    // A START_ACK carrying TANDREL_FLAG_ALERTING should reach the network peer as a RINGING event.
    toDaemon(TANDREL_CALL_START_ACK, 1, 7, 0, 0, TANDREL_FLAG_ALERTING);
    ASSERT_TRUE(pump([&] { return t1.count(PRI_EVENT_RINGING) > 0; })) << why();
    toDaemon(TANDREL_CALL_ANSWERED, 1, 7);
    ASSERT_TRUE(pump([&] { return t1.count(PRI_EVENT_ANSWER) > 0; })) << why();
    // The call handle comes from the ANSWER event, and the network hangs up with cause 16, which
    // the daemon must copy into its CALL_STOPPED record.
    pRingCall = t1.last(PRI_EVENT_ANSWER)->call;
    pri_hangup(t1.ctrl(), const_cast<q931_call*>(pRingCall), 16);
    ASSERT_TRUE(pump([&] { return recordCount(TANDREL_CALL_STOPPED) == 1; })) << why();
    const t_tandrel_callstart stopped = lastRecord(TANDREL_CALL_STOPPED);
    EXPECT_EQ(16, reinterpret_cast<const t_tandrel_short&>(stopped).cause);
    // Only the gateway's STOPPED_ACK releases channel 7, so channelFree is polled after it.
    toDaemon(TANDREL_CALL_STOPPED_ACK, 1, 7);
    ASSERT_TRUE(pump([&] { return channelFree(1, 7); })) << why();

    // Out: the gateway starts a call in group 1; the network alerts,
    // answers, and the gateway hangs up.
    ASSERT_TRUE(pump([&] { return t1.count(PRI_EVENT_HANGUP) + t1.count(PRI_EVENT_HANGUP_ACK) > 0; })) << why();
    t1.clearEvents();
    t_tandrel_callstart start;
    std::memset(&start, 0, sizeof start);
    start.version = TANDREL_VERSION;
    start.event_id = TANDREL_CALL_START;
    start.setup_id = 21;
    start.trunk_group = 1;
    // With hunt method 1 in trunk group 1, the daemon is expected to pick 23, the highest T1
    // B-channel.
    start.hunt_method = 1;  // sequential descending: channel 23
    start.called.count = 7;
    std::memcpy(start.called.digits, "5551000", 7);
    start.calling.count = 4;
    std::memcpy(start.calling.digits, "4000", 4);
    kPriD->getCC()->handleVGW(&start);
    ASSERT_TRUE(pump([&] { return t1.count(PRI_EVENT_RING) > 0; })) << why();
    // The RING event is copied so its call handle and channel stay usable after more events
    // arrive.
    const LibpriPeer::Event ring = *t1.last(PRI_EVENT_RING);
    EXPECT_EQ(23, ring.channel);
    // Acknowledging the call should produce a START_ACK for span 1, channel 23, that echoes setup
    // id 21.
    pri_acknowledge(t1.ctrl(), ring.call, ring.channel, 1);
    ASSERT_TRUE(pump([&] { return recordCount(TANDREL_CALL_START_ACK) == 1; })) << why();
    const t_tandrel_callstart ack = lastRecord(TANDREL_CALL_START_ACK);
    EXPECT_EQ(1, ack.span);
    EXPECT_EQ(23, ack.channel);
    EXPECT_EQ(21, ack.setup_id);
    pri_answer(t1.ctrl(), ring.call, ring.channel, 0);
    ASSERT_TRUE(pump([&] { return recordCount(TANDREL_CALL_ANSWERED) == 1; })) << why();
    // The gateway stops call 21 with cause 16; the peer may see either HANGUP_REQ or HANGUP, and
    // only after HANGUP_REQ does it hang up itself.
    toDaemon(TANDREL_CALL_STOPPED, 1, 23, 21, 16);
    ASSERT_TRUE(pump([&] { return t1.count(PRI_EVENT_HANGUP_REQ) + t1.count(PRI_EVENT_HANGUP) > 0; })) << why();
    if (t1.count(PRI_EVENT_HANGUP_REQ) > 0) pri_hangup(t1.ctrl(), ring.call, 16);
    ASSERT_TRUE(pump([&] { return recordCount(TANDREL_CALL_STOPPED_ACK) == 1; })) << why();
    ASSERT_TRUE(pump([&] { return channelFree(1, 23); })) << why();
    // The outbound call must have been accepted without any START_NACK.
    EXPECT_EQ(0u, recordCount(TANDREL_CALL_START_NACK));
}

} // namespace
