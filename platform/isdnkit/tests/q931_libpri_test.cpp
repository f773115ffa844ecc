// Our Q.931 engine, over our LAPD, against libpri: calls both ways,
// clearing from either side, STATUS ENQUIRY and RESTART, for each switch
// variant with our engine on the user and on the network side.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "../lapd.h"
#include "../q931.h"
#include "FrameLink.h"
#include "LibpriPeer.h"
#include "Q931OverLapd.h"

namespace isdnkit {
namespace test {
namespace {

// Our LAPD and Q.931 on one end of the link.
class Q931Endpoint : public Pumped, public Q931OverLapd {
public:
    struct Ev {
        Q931EventKind kind;
        uint16_t callId;
        uint8_t cause, channel, state;
    };

    Q931Endpoint(FrameLink& in_link, Q931Config in_config)
        : Q931OverLapd(in_link, in_config), m_lastTick(std::chrono::steady_clock::now()) {}

    // Resets the tick baseline so time spent between construction and start is not fed to tick()
    // as one large step. physicalUp() comes before establish(), so the LAPD layer has a physical
    // link when it is asked to establish.
    void start() {
        m_lastTick = std::chrono::steady_clock::now();
        lapd().physicalUp();
        lapd().establish();
    }
    const std::vector<Ev>& events() const { return m_vEvents; }
    // Scans newest first, so this returns the most recent event of that kind, or nullptr when none
    // was recorded. The pointer aims into m_vEvents and may dangle after the next push_back, which
    // is why the tests copy *last(...) into a local before pumping again.
    const Ev* last(Q931EventKind in_kind) const {
        for (auto it = m_vEvents.rbegin(); it != m_vEvents.rend(); ++it) {
            if (it->kind == in_kind) return &*it;
        }
        return nullptr;
    }
    // Each match adds the bool as 1, so this counts events of the kind over the whole run, since
    // events are never cleared.
    size_t count(Q931EventKind in_kind) const {
        size_t n = 0;
        for (const Ev& e : m_vEvents) n += e.kind == in_kind;
        return n;
    }
    // Lists each event's kind with its cause in parentheses, oldest first; why() uses it in
    // failure messages.
    std::string trace() const {
        std::string s;
        for (const Ev& e : m_vEvents) s += std::string(toString(e.kind)) + "(" + std::to_string(e.cause) + ") ";
        return s;
    }

    // The pump waits on our end of the FrameLink, and readable() then lets Q931OverLapd take in
    // every frame waiting there.
    int pollFd() const override { return m_link.fd(End::Local); }
    void readable() override { receiveFrames(); }
    // A fixed 10 ms, so the pump gives runTimers a turn at least that often, whatever timers the
    // engine has running.
    long msToNextTimer() override { return 10; }
    // Feeds tick() whole milliseconds only once 10 or more have passed. The baseline advances by
    // the truncated count, so fractions carry over: 23.7 ms since the last tick gives tick(23),
    // and the 0.7 ms counts toward the next interval.
    void runTimers() override {
        const auto now = std::chrono::steady_clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastTick);
        if (elapsed.count() < 10) return;
        m_lastTick += elapsed;
        tick(static_cast<unsigned>(elapsed.count()));
    }

    // Records every Q.931 indication in arrival order; callState is kept as Ev::state, which the
    // STATUS check reads.
    void q931Event(const Q931Event& in_e) override {
        m_vEvents.push_back(Ev{in_e.kind, in_e.callId, in_e.cause, in_e.channel, in_e.callState});
    }

private:
    std::chrono::steady_clock::time_point m_lastTick;
    std::vector<Ev> m_vEvents;
};

// One switch setup: variant configures our engine, switchType configures libpri, and ourSide is
// our side, with libpri taking the other.
struct Case {
    const char* name;
    Variant variant;
    int switchType;
    Side ourSide;
};

// Our engine and libpri on the two ends of one link.
class EngineAndLibpri {
protected:
    // m_link is declared before m_us and m_peer, so it is built first, as both need it. libpri
    // gets the side opposite ours: PRI_NETWORK when we are the user, PRI_CPE when we are the
    // network. Setting Q931_LIBPRI_DEBUG to any value turns on libpri's Q.931 dump and state
    // tracing.
    explicit EngineAndLibpri(const Case& in_case)
        : m_case(in_case), m_us(m_link, config(in_case)),
          m_peer(m_link, in_case.ourSide == Side::User ? PRI_NETWORK : PRI_CPE, in_case.switchType,
                 std::getenv("Q931_LIBPRI_DEBUG") ? PRI_DEBUG_Q931_DUMP | PRI_DEBUG_Q931_STATE : 0) {}

    // One interface, with the E1 channel count for Net5 and the T1 count for every other variant.
    static Q931Config config(const Case& in_case) {
        Q931Config c;
        c.side = in_case.ourSide;
        c.variant = in_case.variant;
        c.interfaces = {Q931Interface{0, 0, in_case.variant == Variant::Net5 ? kE1Channels : kT1Channels}};
        return c;
    }
    // Runs both ends through pumpUntil until in_cond holds or in_uiMs passes (3000 ms by default),
    // and returns pumpUntil's result, so callers wrap it in ASSERT_TRUE.
    bool pump(const std::function<bool()>& in_cond, unsigned in_uiMs = 3000) {
        return pumpUntil({&m_us, &m_peer}, in_cond, in_uiMs);
    }
    // Both ends start the link and see it up.
    bool linkUp() {
        m_us.start();
        return pump([&] { return m_us.q931().linkUp() && m_peer.up(); });
    }
    // Failure text: our event trace, a newline, then libpri's own messages.
    std::string why() { return m_us.trace() + "\n" + m_peer.messageText(); }

    const Case m_case;
    FrameLink m_link;
    Q931Endpoint m_us;
    LibpriPeer m_peer;
};

class Q931Libpri : public ::testing::TestWithParam<Case>, protected EngineAndLibpri {
protected:
    Q931Libpri() : EngineAndLibpri(GetParam()) {}
    // A failing ASSERT in SetUp stops the test before its body runs, so no test body runs on a
    // link that did not come up.
    void SetUp() override { ASSERT_TRUE(linkUp()) << m_peer.messageText(); }
};

TEST_P(Q931Libpri, WeCallLibpriAndClear) {
    // Runs the same call twice on one link: the first pass clears from our side, the second from
    // libpri's. Each pass uses its own channel (3, then 4).
    for (bool bWeClear : {true, false}) {
        SCOPED_TRACE(bWeClear ? "we clear" : "libpri clears");
        // Only libpri's events are cleared; ours build up across passes, so the checks below
        // compare counts to earlier snapshots or look at the latest event's callId.
        m_peer.clearEvents();
        Q931SetupParams p;
        p.channel = bWeClear ? 3 : 4;
        p.called.m_strDigits = "5551234";
        p.calling.m_strDigits = "42";
        const uint16_t usId = m_us.q931().setupRequest(p);
        ASSERT_NE(kQ931NoCall, usId);
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RING) > 0; })) << why();
        const LibpriPeer::Event ring = *m_peer.last(PRI_EVENT_RING);
        // Only the low byte of libpri's channel value is compared with the channel we asked for.
        EXPECT_EQ(p.channel, ring.channel & 0xFF);
        pri_proceeding(m_peer.ctrl(), ring.call, ring.channel, 0);
        // CALL PROCEEDING puts the call in state 3 (outgoing call proceeding) when we are the
        // user, and in state 9 (incoming call proceeding) when we are the network.
        ASSERT_TRUE(pump([&] { return m_us.q931().callState(usId) == (GetParam().ourSide == Side::User ? 3 : 9); })) << why();
        pri_acknowledge(m_peer.ctrl(), ring.call, ring.channel, 1);
        // Matching the callId keeps the first pass's ALERTING from satisfying the second pass.
        ASSERT_TRUE(pump([&] { return m_us.last(Q931EventKind::AlertingInd) && m_us.last(Q931EventKind::AlertingInd)->callId == usId; })) << why();
        pri_answer(m_peer.ctrl(), ring.call, ring.channel, 0);
        ASSERT_TRUE(pump([&] { return m_us.q931().callState(usId) == Q931::Active; })) << why();

        // STATUS ENQUIRY: libpri answers, the call stays up.
        const size_t szStatus = m_us.count(Q931EventKind::StatusInd);
        ASSERT_TRUE(m_us.q931().statusEnquiryRequest(usId));
        ASSERT_TRUE(pump([&] { return m_us.count(Q931EventKind::StatusInd) > szStatus; })) << why();
        // The state libpri reports in its STATUS must be Active, and our own state must stay
        // Active after it.
        EXPECT_EQ(Q931::Active, m_us.last(Q931EventKind::StatusInd)->state);
        EXPECT_EQ(Q931::Active, m_us.q931().callState(usId));

        if (bWeClear) {
            // Cause 16, normal clearing. libpri reports our DISCONNECT as HANGUP_REQ, and its
            // pri_hangup then carries the release on to Null.
            ASSERT_TRUE(m_us.q931().disconnectRequest(usId, 16));
            ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP_REQ) > 0; })) << why();
            pri_hangup(m_peer.ctrl(), ring.call, 16);
            ASSERT_TRUE(pump([&] { return m_us.q931().callState(usId) == Q931::Null; })) << why();
            // ReleaseConf means the release finished as one we started.
            EXPECT_EQ(usId, m_us.last(Q931EventKind::ReleaseConf)->callId);
        } else {
            // libpri clears with cause 17 (user busy); the same pri_hangup is called a second time
            // below, once HANGUP has been seen.
            pri_hangup(m_peer.ctrl(), ring.call, 17);
            // libpri reports our RELEASE and completes it when its user hangs up
            ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
            pri_hangup(m_peer.ctrl(), ring.call, 17);
            ASSERT_TRUE(pump([&] { return m_us.q931().callState(usId) == Q931::Null; })) << why();
            // Our DisconnectInd carries the cause libpri sent, and ReleaseInd shows this release
            // was started by the far end.
            EXPECT_EQ(17, m_us.last(Q931EventKind::DisconnectInd)->cause);
            EXPECT_EQ(usId, m_us.last(Q931EventKind::ReleaseInd)->callId);
        }
        // Counted over both passes, so an error in the first pass also fails the second.
        EXPECT_EQ(0u, m_us.count(Q931EventKind::Error)) << why();
    }
}

TEST_P(Q931Libpri, LibpriCallsUsAndClears) {
    for (bool bWeClear : {true, false}) {
        SCOPED_TRACE(bWeClear ? "we clear" : "libpri clears");
        // libpri places the call; channel 5 or 6 keeps the two passes apart.
        q931_call* pCall = pri_new_call(m_peer.ctrl());
        ASSERT_NE(nullptr, pCall);
        struct pri_sr* pSr = pri_sr_new();
        const int iChannel = bWeClear ? 5 : 6;
        // The second argument asks for the channel exclusively, so our SetupInd must report
        // exactly iChannel.
        pri_sr_set_channel(pSr, iChannel, 1, 0);
        // A-law for the E1 Net5 variant, µ-law for the T1 variants.
        pri_sr_set_bearer(pSr, PRI_TRANS_CAP_SPEECH, GetParam().variant == Variant::Net5 ? PRI_LAYER_1_ALAW : PRI_LAYER_1_ULAW);
        // A writable array, because pri_sr_set_called takes a non-const char*.
        char szCalled[] = "5551234";
        pri_sr_set_called(pSr, szCalled, PRI_NATIONAL_ISDN, 1);
        ASSERT_EQ(0, pri_setup(m_peer.ctrl(), pCall, pSr));
        pri_sr_free(pSr);
        // Snapshot, so a SetupInd from the first pass can't satisfy the wait.
        const size_t szSetups = m_us.count(Q931EventKind::SetupInd);
        ASSERT_TRUE(pump([&] { return m_us.count(Q931EventKind::SetupInd) > szSetups; })) << why();
        const Q931Endpoint::Ev setup = *m_us.last(Q931EventKind::SetupInd);
        EXPECT_EQ(iChannel, setup.channel);
        // Cleared after our SetupInd is seen, so RINGING, ANSWER and HANGUP counts belong to this
        // call only.
        m_peer.clearEvents();
        // PROCEEDING and ALERTING are both queued before any pumping; libpri reports the ALERTING
        // as RINGING.
        ASSERT_TRUE(m_us.q931().proceedingRequest(setup.callId));
        ASSERT_TRUE(m_us.q931().alertingRequest(setup.callId));
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RINGING) > 0; })) << why();
        ASSERT_TRUE(m_us.q931().connectRequest(setup.callId));
        // Waits for both ends: libpri's ANSWER for our CONNECT, and our own move to Active.
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_ANSWER) > 0 && m_us.q931().callState(setup.callId) == Q931::Active; }))
            << why();
        if (bWeClear) {
            ASSERT_TRUE(m_us.q931().disconnectRequest(setup.callId, 16));
            ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP_REQ) > 0; })) << why();
            pri_hangup(m_peer.ctrl(), pCall, 16);
        } else {
            pri_hangup(m_peer.ctrl(), pCall, 16);
            ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
            pri_hangup(m_peer.ctrl(), pCall, 16);
        }
        // Both branches end when our side of the call reaches Null.
        ASSERT_TRUE(pump([&] { return m_us.q931().callState(setup.callId) == Q931::Null; })) << why();
        EXPECT_EQ(0u, m_us.count(Q931EventKind::Error)) << why();
    }
}

TEST_P(Q931Libpri, RestartBothWays) {
    // libpri restarts channel 2: we clear it and acknowledge.
    pri_reset(m_peer.ctrl(), 2);
    // Waits for our RestartInd and for libpri's RESTART_ACK, which shows we acknowledged.
    ASSERT_TRUE(pump([&] { return m_us.count(Q931EventKind::RestartInd) > 0 && m_peer.count(PRI_EVENT_RESTART_ACK) > 0; }))
        << why();
    EXPECT_EQ(2, m_us.last(Q931EventKind::RestartInd)->channel);
    EXPECT_EQ(2, m_peer.last(PRI_EVENT_RESTART_ACK)->channel & 0xFF);

    // We restart channel 7: libpri acknowledges.
    ASSERT_TRUE(m_us.q931().restartRequest(0, 7));
    // RestartConf with cause 0 and channel 7 means libpri acknowledged our RESTART for that
    // channel.
    ASSERT_TRUE(pump([&] { return m_us.count(Q931EventKind::RestartConf) > 0; })) << why();
    EXPECT_EQ(0, m_us.last(Q931EventKind::RestartConf)->cause);
    EXPECT_EQ(7, m_us.last(Q931EventKind::RestartConf)->channel);
    // Exactly one RESTART at libpri: ours. Its earlier event for channel 2 was a RESTART_ACK,
    // which is counted separately.
    EXPECT_EQ(1u, m_peer.count(PRI_EVENT_RESTART));
    EXPECT_EQ(0u, m_us.count(Q931EventKind::Error)) << why();
}

TEST_P(Q931Libpri, InterfaceRestartIsAcknowledged) {
    // Class 6, or 7 where the variant restarts all interfaces; an active
    // call goes with it.
    Q931SetupParams p;
    p.channel = 11;
    p.called.m_strDigits = "300";
    const uint16_t usId = m_us.q931().setupRequest(p);
    ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RING) > 0; })) << why();
    const LibpriPeer::Event ring = *m_peer.last(PRI_EVENT_RING);
    // libpri answers straight away with no PROCEEDING or ALERTING, so the call reaches Active on
    // CONNECT alone.
    pri_answer(m_peer.ctrl(), ring.call, ring.channel, 0);
    ASSERT_TRUE(pump([&] { return m_us.q931().callState(usId) == Q931::Active; })) << why();
    ASSERT_TRUE(m_us.q931().restartRequest(0, 0));
    // Checked before any pumping: the restart request clears the active call at once, without
    // waiting for the acknowledgement.
    EXPECT_EQ(Q931::Null, m_us.q931().callState(usId));
    ASSERT_TRUE(pump([&] { return m_us.count(Q931EventKind::RestartConf) > 0; })) << why();
    EXPECT_EQ(0, m_us.last(Q931EventKind::RestartConf)->cause);
    EXPECT_EQ(0u, m_us.count(Q931EventKind::Error)) << why();
}

TEST_P(Q931Libpri, RefusalsAndProgressCarryTheirValues) {
    {
        SCOPED_TRACE("we refuse libpri's call");
        q931_call* pCall = pri_new_call(m_peer.ctrl());
        struct pri_sr* pSr = pri_sr_new();
        pri_sr_set_channel(pSr, 9, 1, 0);
        pri_sr_set_bearer(pSr, PRI_TRANS_CAP_SPEECH, GetParam().variant == Variant::Net5 ? PRI_LAYER_1_ALAW : PRI_LAYER_1_ULAW);
        char szCalled[] = "100";
        pri_sr_set_called(pSr, szCalled, PRI_NATIONAL_ISDN, 1);
        ASSERT_EQ(0, pri_setup(m_peer.ctrl(), pCall, pSr));
        pri_sr_free(pSr);
        ASSERT_TRUE(pump([&] { return m_us.count(Q931EventKind::SetupInd) > 0; })) << why();
        // We refuse before sending anything back, clearing with cause 17 from the call-present
        // state.
        ASSERT_TRUE(m_us.q931().disconnectRequest(m_us.last(Q931EventKind::SetupInd)->callId, 17));
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
        pri_hangup(m_peer.ctrl(), pCall, 17);
        EXPECT_EQ(0u, m_us.q931().callCount());
    }
    {
        SCOPED_TRACE("libpri refuses ours, then progress both ways on the next");
        m_peer.clearEvents();
        Q931SetupParams p;
        p.channel = 10;
        p.called.m_strDigits = "200";
        // Not const, because the second call reuses it.
        uint16_t usId = m_us.q931().setupRequest(p);
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RING) > 0; })) << why();
        // libpri refuses while it is being offered the call, with cause 34; our ReleaseInd must
        // carry that cause.
        pri_hangup(m_peer.ctrl(), m_peer.last(PRI_EVENT_RING)->call, 34);
        ASSERT_TRUE(pump([&] { return m_us.q931().callState(usId) == Q931::Null; })) << why();
        EXPECT_EQ(34, m_us.last(Q931EventKind::ReleaseInd)->cause);

        m_peer.clearEvents();
        // Same parameters, so channel 10 is taken again once the refused call is back at Null.
        usId = m_us.q931().setupRequest(p);
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RING) > 0; })) << why();
        const LibpriPeer::Event ring = *m_peer.last(PRI_EVENT_RING);
        pri_proceeding(m_peer.ctrl(), ring.call, ring.channel, 0);
        // PROGRESS after CALL PROCEEDING; our ProgressInd must name this call.
        pri_progress(m_peer.ctrl(), ring.call, ring.channel, 1);
        ASSERT_TRUE(pump([&] { return m_us.count(Q931EventKind::ProgressInd) > 0; })) << why();
        EXPECT_EQ(usId, m_us.last(Q931EventKind::ProgressInd)->callId);
        // Two-step clearing as before: DISCONNECT, then after libpri reports our RELEASE, the
        // second pri_hangup.
        pri_hangup(m_peer.ctrl(), ring.call, 16);
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
        pri_hangup(m_peer.ctrl(), ring.call, 16);
        ASSERT_TRUE(pump([&] { return m_us.q931().callState(usId) == Q931::Null; })) << why();
    }
    EXPECT_EQ(0u, m_us.count(Q931EventKind::Error)) << why();
}

// Ten suites: five switch variants, each with our engine on the user side and on the network side.
// Test names come from Case::name.
INSTANTIATE_TEST_SUITE_P(
    Switches, Q931Libpri,
    ::testing::Values(Case{"ni2_user", Variant::National, PRI_SWITCH_NI2, Side::User},
                      Case{"ni2_network", Variant::National, PRI_SWITCH_NI2, Side::Network},
                      Case{"dms100_user", Variant::Dms100, PRI_SWITCH_DMS100, Side::User},
                      Case{"dms100_network", Variant::Dms100, PRI_SWITCH_DMS100, Side::Network},
                      Case{"5ess_user", Variant::Lucent5E, PRI_SWITCH_LUCENT5E, Side::User},
                      Case{"5ess_network", Variant::Lucent5E, PRI_SWITCH_LUCENT5E, Side::Network},
                      Case{"4ess_user", Variant::Att4ESS, PRI_SWITCH_ATT4ESS, Side::User},
                      Case{"4ess_network", Variant::Att4ESS, PRI_SWITCH_ATT4ESS, Side::Network},
                      Case{"net5_user", Variant::Net5, PRI_SWITCH_EUROISDN_E1, Side::User},
                      Case{"net5_network", Variant::Net5, PRI_SWITCH_EUROISDN_E1, Side::Network}),
    [](const ::testing::TestParamInfo<Case>& in_info) { return std::string(in_info.param.name); });

// Call collision on the user side: libpri's network SETUP and ours cross
// on the line for the same channel, before either side has answered. The
// network's call has priority and is taken on that channel; ours gives the
// channel up: the network moves it when we only preferred the channel and
// refuses it when we asked for it exclusively. No channel is ever held by
// two of our calls.
struct CollisionCase {
    Case sw;
    // Whether our SETUP asks for the channel exclusively (true) or only prefers it (false).
    bool ourExclusive;
    // The same choice for libpri's network SETUP.
    bool networkExclusive;
};

// Lets gtest print a case readably in failure output.
void PrintTo(const CollisionCase& in_case, std::ostream* out_pStream) {
    *out_pStream << in_case.sw.name << (in_case.ourExclusive ? ", ours exclusive" : ", ours preferred")
                 << (in_case.networkExclusive ? ", network's exclusive" : ", network's preferred");
}

class Q931Collision : public ::testing::TestWithParam<CollisionCase>, protected EngineAndLibpri {
protected:
    Q931Collision() : EngineAndLibpri(GetParam().sw) {}
    void SetUp() override { ASSERT_TRUE(linkUp()) << m_peer.messageText(); }

    // Pumps, checking on every turn that no channel is held twice.
    bool pumpChecked(const std::function<bool()>& in_cond) {
        return pump([&] {
            checkChannels();
            return in_cond();
        });
    }
    // Collects m_usOurs plus every callId seen in our events, removes duplicates with sort and
    // unique, and keys each live call's channel as interface<<8|channel: interface 0, channel 5
    // gives 5; interface 1, channel 5 gives 261. Only the first double is kept, so the trace shows
    // when it first happened.
    void checkChannels() {
        std::vector<uint16_t> vIds{m_usOurs};
        for (const Q931Endpoint::Ev& ev : m_us.events()) vIds.push_back(ev.callId);
        std::sort(vIds.begin(), vIds.end());
        vIds.erase(std::unique(vIds.begin(), vIds.end()), vIds.end());
        std::vector<unsigned> vHeld;
        for (uint16_t usId : vIds) {
            uint8_t ucIfc = 0, ucChannel = 0;
            // Skips the no-call id, ids that channelOf no longer knows, and calls with channel 0,
            // which hold no channel.
            if (usId != kQ931NoCall && m_us.q931().channelOf(usId, ucIfc, ucChannel) && ucChannel != 0) {
                const unsigned uiKey = static_cast<unsigned>(ucIfc) << 8 | ucChannel;
                if (std::find(vHeld.begin(), vHeld.end(), uiKey) != vHeld.end() && m_strDouble.empty()) {
                    m_strDouble = "channel " + std::to_string(ucChannel) + " held twice after: " + m_us.trace();
                }
                vHeld.push_back(uiKey);
            }
        }
    }
    const Q931Endpoint::Ev* setupInd() const { return m_us.last(Q931EventKind::SetupInd); }

    // Set by setupRequest; until then checkChannels skips it as kQ931NoCall.
    uint16_t m_usOurs = kQ931NoCall;
    std::string m_strDouble;
};

TEST_P(Q931Collision, TheNetworksCallTakesTheChannelAndOursGivesItUp) {
    const CollisionCase& tc = GetParam();
    const int iChannel = 5;        // both ask for it
    const int iElsewhere = 9;      // where the network moves ours
    // The network's SETUP is on the line before ours; neither is read yet.
    q931_call* pNetCall = pri_new_call(m_peer.ctrl());
    ASSERT_NE(nullptr, pNetCall);
    struct pri_sr* pSr = pri_sr_new();
    pri_sr_set_channel(pSr, iChannel, tc.networkExclusive ? 1 : 0, 0);
    pri_sr_set_bearer(pSr, PRI_TRANS_CAP_SPEECH, m_case.variant == Variant::Net5 ? PRI_LAYER_1_ALAW : PRI_LAYER_1_ULAW);
    char szCalled[] = "5550100";
    pri_sr_set_called(pSr, szCalled, PRI_NATIONAL_ISDN, 1);
    ASSERT_EQ(0, pri_setup(m_peer.ctrl(), pNetCall, pSr));
    pri_sr_free(pSr);
    Q931SetupParams p;
    p.channel = iChannel;
    p.exclusive = tc.ourExclusive;
    p.called.m_strDigits = "5551234";
    m_usOurs = m_us.q931().setupRequest(p);
    ASSERT_NE(kQ931NoCall, m_usOurs);

    // libpri's network application: the channel is its own call's, so ours
    // moves when it may and is refused (cause 44) when it may not.
    ASSERT_TRUE(pumpChecked([&] { return m_peer.count(PRI_EVENT_RING) > 0; })) << why();
    const LibpriPeer::Event ring = *m_peer.last(PRI_EVENT_RING);
    EXPECT_EQ(iChannel, ring.channel & 0xFF);
    // libpri marks our call flexible exactly when we only preferred the channel.
    EXPECT_EQ(!tc.ourExclusive, ring.flexible != 0);
    if (ring.flexible) {
        // Keeps libpri's upper channel bits and puts 9 in the low byte, so CALL PROCEEDING moves
        // our call from channel 5 to channel 9.
        pri_proceeding(m_peer.ctrl(), ring.call, (ring.channel & ~0xFF) | iElsewhere, 0);
    } else {
        // PRI_CAUSE_REQUESTED_CHAN_UNAVAIL is cause 44: our exclusive request can't be moved.
        pri_hangup(m_peer.ctrl(), ring.call, PRI_CAUSE_REQUESTED_CHAN_UNAVAIL);
    }

    // We take the network's call on the channel it asked for.
    ASSERT_TRUE(pumpChecked([&] { return setupInd() != nullptr || m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
    ASSERT_NE(nullptr, setupInd()) << "the network's call was refused\n" << why();
    const uint16_t usNetId = setupInd()->callId;
    EXPECT_EQ(iChannel, setupInd()->channel);
    ASSERT_TRUE(m_us.q931().proceedingRequest(usNetId));
    ASSERT_TRUE(pumpChecked([&] { return m_peer.count(PRI_EVENT_PROCEEDING) > 0; })) << why();
    // Our CALL PROCEEDING for the network's call must confirm channel 5.
    EXPECT_EQ(iChannel, m_peer.last(PRI_EVENT_PROCEEDING)->channel & 0xFF);

    // Ours: moved or refused, never on the network's channel.
    if (ring.flexible) {
        // The moved call reaches outgoing call proceeding on channel 9, both in channelOf and in
        // the ProceedingInd we reported.
        ASSERT_TRUE(pumpChecked([&] { return m_us.q931().callState(m_usOurs) == Q931::OutgoingProceeding; })) << why();
        uint8_t ucIfc = 0, ucChannel = 0;
        ASSERT_TRUE(m_us.q931().channelOf(m_usOurs, ucIfc, ucChannel));
        EXPECT_EQ(iElsewhere, ucChannel);
        EXPECT_EQ(iElsewhere, m_us.last(Q931EventKind::ProceedingInd)->channel);
    } else {
        ASSERT_TRUE(pumpChecked([&] { return m_us.q931().callState(m_usOurs) == Q931::Null; })) << why();
        EXPECT_EQ(PRI_CAUSE_REQUESTED_CHAN_UNAVAIL, m_us.last(Q931EventKind::ReleaseInd)->cause);
    }
    uint8_t ucIfc = 0, ucChannel = 0;
    ASSERT_TRUE(m_us.q931().channelOf(usNetId, ucIfc, ucChannel));
    EXPECT_EQ(iChannel, ucChannel);

    // Both calls clear normally.
    m_peer.clearEvents();
    // Our DISCONNECTs go out first: one for the network's call, plus one for ours if it survived.
    ASSERT_TRUE(m_us.q931().disconnectRequest(usNetId, 16));
    if (ring.flexible) {
        ASSERT_TRUE(m_us.q931().disconnectRequest(m_usOurs, 16));
    }
    // The number of HANGUP_REQ to wait for: 2 when our call was moved, 1 when it was refused.
    const unsigned uiHangups = ring.flexible ? 2 : 1;
    ASSERT_TRUE(pumpChecked([&] { return m_peer.count(PRI_EVENT_HANGUP_REQ) >= uiHangups; })) << why();
    // pNetCall is libpri's handle for its own call; ring.call is its handle for ours.
    pri_hangup(m_peer.ctrl(), pNetCall, 16);
    if (ring.flexible) {
        pri_hangup(m_peer.ctrl(), ring.call, 16);
    }
    ASSERT_TRUE(pumpChecked([&] { return m_us.q931().callCount() == 0; })) << why();
    // An empty string means checkChannels never saw a channel held by two of our calls.
    EXPECT_EQ("", m_strDouble);
    EXPECT_EQ(0u, m_us.count(Q931EventKind::Error)) << why();
}

// Five switches, each with every pair of our/network exclusivity, makes 20 cases, all with our
// engine on the user side.
std::vector<CollisionCase> collisionCases() {
    const Case aSwitches[] = {{"ni2", Variant::National, PRI_SWITCH_NI2, Side::User},
                              {"dms100", Variant::Dms100, PRI_SWITCH_DMS100, Side::User},
                              {"5ess", Variant::Lucent5E, PRI_SWITCH_LUCENT5E, Side::User},
                              {"4ess", Variant::Att4ESS, PRI_SWITCH_ATT4ESS, Side::User},
                              {"net5", Variant::Net5, PRI_SWITCH_EUROISDN_E1, Side::User}};
    std::vector<CollisionCase> v;
    for (const Case& sw : aSwitches) {
        for (bool bOurs : {true, false}) {
            for (bool bNetwork : {true, false}) v.push_back(CollisionCase{sw, bOurs, bNetwork});
        }
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    UserSide, Q931Collision, ::testing::ValuesIn(collisionCases()),
    [](const ::testing::TestParamInfo<CollisionCase>& in_info) {
        // Builds names such as "ni2_ours_exclusive_network_preferred".
        return std::string(in_info.param.sw.name) + (in_info.param.ourExclusive ? "_ours_exclusive" : "_ours_preferred") +
               (in_info.param.networkExclusive ? "_network_exclusive" : "_network_preferred");
    });

} // namespace
} // namespace test
} // namespace isdnkit
