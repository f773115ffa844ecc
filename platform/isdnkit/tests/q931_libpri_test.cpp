// Our Q.931 engine, over our LAPD, against libpri: calls both ways,
// clearing from either side, STATUS ENQUIRY and RESTART, for each switch
// variant with our engine on the user and on the network side.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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

    void start() {
        m_lastTick = std::chrono::steady_clock::now();
        lapd().physicalUp();
        lapd().establish();
    }
    const std::vector<Ev>& events() const { return m_vEvents; }
    const Ev* last(Q931EventKind in_kind) const {
        for (auto it = m_vEvents.rbegin(); it != m_vEvents.rend(); ++it) {
            if (it->kind == in_kind) return &*it;
        }
        return nullptr;
    }
    size_t count(Q931EventKind in_kind) const {
        size_t n = 0;
        for (const Ev& e : m_vEvents) n += e.kind == in_kind;
        return n;
    }
    std::string trace() const {
        std::string s;
        for (const Ev& e : m_vEvents) s += std::string(toString(e.kind)) + "(" + std::to_string(e.cause) + ") ";
        return s;
    }

    int pollFd() const override { return m_link.fd(End::Local); }
    void readable() override { receiveFrames(); }
    long msToNextTimer() override { return 10; }
    void runTimers() override {
        const auto now = std::chrono::steady_clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastTick);
        if (elapsed.count() < 10) return;
        m_lastTick += elapsed;
        tick(static_cast<unsigned>(elapsed.count()));
    }

    void q931Event(const Q931Event& in_e) override {
        m_vEvents.push_back(Ev{in_e.kind, in_e.callId, in_e.cause, in_e.channel, in_e.callState});
    }

private:
    std::chrono::steady_clock::time_point m_lastTick;
    std::vector<Ev> m_vEvents;
};

struct Case {
    const char* name;
    Variant variant;
    int switchType;
    Side ourSide;
};

class Q931Libpri : public ::testing::TestWithParam<Case> {
protected:
    Q931Libpri()
        : m_us(m_link, config()),
          m_peer(m_link, GetParam().ourSide == Side::User ? PRI_NETWORK : PRI_CPE, GetParam().switchType, std::getenv("Q931_LIBPRI_DEBUG") ? PRI_DEBUG_Q931_DUMP | PRI_DEBUG_Q931_STATE : 0) {}

    static Q931Config config() {
        Q931Config c;
        c.side = GetParam().ourSide;
        c.variant = GetParam().variant;
        c.interfaces = {Q931Interface{0, 0, GetParam().variant == Variant::Net5 ? kE1Channels : kT1Channels}};
        return c;
    }
    bool pump(const std::function<bool()>& in_cond, unsigned in_uiMs = 3000) {
        return pumpUntil({&m_us, &m_peer}, in_cond, in_uiMs);
    }
    void SetUp() override {
        m_us.start();
        ASSERT_TRUE(pump([&] { return m_us.q931().linkUp() && m_peer.up(); })) << m_peer.messageText();
    }
    std::string why() { return m_us.trace() + "\n" + m_peer.messageText(); }

    FrameLink m_link;
    Q931Endpoint m_us;
    LibpriPeer m_peer;
};

TEST_P(Q931Libpri, WeCallLibpriAndClear) {
    for (bool bWeClear : {true, false}) {
        SCOPED_TRACE(bWeClear ? "we clear" : "libpri clears");
        m_peer.clearEvents();
        Q931SetupParams p;
        p.channel = bWeClear ? 3 : 4;
        p.called.m_strDigits = "5551234";
        p.calling.m_strDigits = "42";
        const uint16_t usId = m_us.q931().setupRequest(p);
        ASSERT_NE(kQ931NoCall, usId);
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RING) > 0; })) << why();
        const LibpriPeer::Event ring = *m_peer.last(PRI_EVENT_RING);
        EXPECT_EQ(p.channel, ring.channel & 0xFF);
        pri_proceeding(m_peer.ctrl(), ring.call, ring.channel, 0);
        ASSERT_TRUE(pump([&] { return m_us.q931().callState(usId) == (GetParam().ourSide == Side::User ? 3 : 9); })) << why();
        pri_acknowledge(m_peer.ctrl(), ring.call, ring.channel, 1);
        ASSERT_TRUE(pump([&] { return m_us.last(Q931EventKind::AlertingInd) && m_us.last(Q931EventKind::AlertingInd)->callId == usId; })) << why();
        pri_answer(m_peer.ctrl(), ring.call, ring.channel, 0);
        ASSERT_TRUE(pump([&] { return m_us.q931().callState(usId) == Q931::Active; })) << why();

        // STATUS ENQUIRY: libpri answers, the call stays up.
        const size_t szStatus = m_us.count(Q931EventKind::StatusInd);
        ASSERT_TRUE(m_us.q931().statusEnquiryRequest(usId));
        ASSERT_TRUE(pump([&] { return m_us.count(Q931EventKind::StatusInd) > szStatus; })) << why();
        EXPECT_EQ(Q931::Active, m_us.last(Q931EventKind::StatusInd)->state);
        EXPECT_EQ(Q931::Active, m_us.q931().callState(usId));

        if (bWeClear) {
            ASSERT_TRUE(m_us.q931().disconnectRequest(usId, 16));
            ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP_REQ) > 0; })) << why();
            pri_hangup(m_peer.ctrl(), ring.call, 16);
            ASSERT_TRUE(pump([&] { return m_us.q931().callState(usId) == Q931::Null; })) << why();
            EXPECT_EQ(usId, m_us.last(Q931EventKind::ReleaseConf)->callId);
        } else {
            pri_hangup(m_peer.ctrl(), ring.call, 17);
            // libpri reports our RELEASE and completes it when its user hangs up
            ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
            pri_hangup(m_peer.ctrl(), ring.call, 17);
            ASSERT_TRUE(pump([&] { return m_us.q931().callState(usId) == Q931::Null; })) << why();
            EXPECT_EQ(17, m_us.last(Q931EventKind::DisconnectInd)->cause);
            EXPECT_EQ(usId, m_us.last(Q931EventKind::ReleaseInd)->callId);
        }
        EXPECT_EQ(0u, m_us.count(Q931EventKind::Error)) << why();
    }
}

TEST_P(Q931Libpri, LibpriCallsUsAndClears) {
    for (bool bWeClear : {true, false}) {
        SCOPED_TRACE(bWeClear ? "we clear" : "libpri clears");
        q931_call* pCall = pri_new_call(m_peer.ctrl());
        ASSERT_NE(nullptr, pCall);
        struct pri_sr* pSr = pri_sr_new();
        const int iChannel = bWeClear ? 5 : 6;
        pri_sr_set_channel(pSr, iChannel, 1, 0);
        pri_sr_set_bearer(pSr, PRI_TRANS_CAP_SPEECH, GetParam().variant == Variant::Net5 ? PRI_LAYER_1_ALAW : PRI_LAYER_1_ULAW);
        char szCalled[] = "5551234";
        pri_sr_set_called(pSr, szCalled, PRI_NATIONAL_ISDN, 1);
        ASSERT_EQ(0, pri_setup(m_peer.ctrl(), pCall, pSr));
        pri_sr_free(pSr);
        const size_t szSetups = m_us.count(Q931EventKind::SetupInd);
        ASSERT_TRUE(pump([&] { return m_us.count(Q931EventKind::SetupInd) > szSetups; })) << why();
        const Q931Endpoint::Ev setup = *m_us.last(Q931EventKind::SetupInd);
        EXPECT_EQ(iChannel, setup.channel);
        m_peer.clearEvents();
        ASSERT_TRUE(m_us.q931().proceedingRequest(setup.callId));
        ASSERT_TRUE(m_us.q931().alertingRequest(setup.callId));
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RINGING) > 0; })) << why();
        ASSERT_TRUE(m_us.q931().connectRequest(setup.callId));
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
        ASSERT_TRUE(pump([&] { return m_us.q931().callState(setup.callId) == Q931::Null; })) << why();
        EXPECT_EQ(0u, m_us.count(Q931EventKind::Error)) << why();
    }
}

TEST_P(Q931Libpri, RestartBothWays) {
    // libpri restarts channel 2: we clear it and acknowledge.
    pri_reset(m_peer.ctrl(), 2);
    ASSERT_TRUE(pump([&] { return m_us.count(Q931EventKind::RestartInd) > 0 && m_peer.count(PRI_EVENT_RESTART_ACK) > 0; }))
        << why();
    EXPECT_EQ(2, m_us.last(Q931EventKind::RestartInd)->channel);
    EXPECT_EQ(2, m_peer.last(PRI_EVENT_RESTART_ACK)->channel & 0xFF);

    // We restart channel 7: libpri acknowledges.
    ASSERT_TRUE(m_us.q931().restartRequest(0, 7));
    ASSERT_TRUE(pump([&] { return m_us.count(Q931EventKind::RestartConf) > 0; })) << why();
    EXPECT_EQ(0, m_us.last(Q931EventKind::RestartConf)->cause);
    EXPECT_EQ(7, m_us.last(Q931EventKind::RestartConf)->channel);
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
    pri_answer(m_peer.ctrl(), ring.call, ring.channel, 0);
    ASSERT_TRUE(pump([&] { return m_us.q931().callState(usId) == Q931::Active; })) << why();
    ASSERT_TRUE(m_us.q931().restartRequest(0, 0));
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
        uint16_t usId = m_us.q931().setupRequest(p);
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RING) > 0; })) << why();
        pri_hangup(m_peer.ctrl(), m_peer.last(PRI_EVENT_RING)->call, 34);
        ASSERT_TRUE(pump([&] { return m_us.q931().callState(usId) == Q931::Null; })) << why();
        EXPECT_EQ(34, m_us.last(Q931EventKind::ReleaseInd)->cause);

        m_peer.clearEvents();
        usId = m_us.q931().setupRequest(p);
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RING) > 0; })) << why();
        const LibpriPeer::Event ring = *m_peer.last(PRI_EVENT_RING);
        pri_proceeding(m_peer.ctrl(), ring.call, ring.channel, 0);
        pri_progress(m_peer.ctrl(), ring.call, ring.channel, 1);
        ASSERT_TRUE(pump([&] { return m_us.count(Q931EventKind::ProgressInd) > 0; })) << why();
        EXPECT_EQ(usId, m_us.last(Q931EventKind::ProgressInd)->callId);
        pri_hangup(m_peer.ctrl(), ring.call, 16);
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
        pri_hangup(m_peer.ctrl(), ring.call, 16);
        ASSERT_TRUE(pump([&] { return m_us.q931().callState(usId) == Q931::Null; })) << why();
    }
    EXPECT_EQ(0u, m_us.count(Q931EventKind::Error)) << why();
}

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

} // namespace
} // namespace test
} // namespace isdnkit
