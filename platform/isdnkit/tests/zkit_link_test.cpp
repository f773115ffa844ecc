// The whole kit against libpri (KitCallsFixture.h), on what happens beside
// plain calls: RESTART of a channel and of the interface both ways, call
// collisions, and the loss and return of layers 1 and 2 (the port's
// data-link procedure and T309).
#include <gtest/gtest.h>

#include "KitCallsFixture.h"

namespace isdnkit {
namespace test {
namespace {

// A suite of its own: zkit_calls_test instantiates KitCalls, and in a
// program that holds both files each instantiation of one suite would run
// the other file's cases too.
class KitLink : public KitCalls {};

TEST_P(KitLink, RestartOfAChannelAndOfTheInterfaceBothWays)
{
    LibpriPeer::Event ring{};
    {
        SCOPED_TRACE("libpri restarts the channel of our active call");
        const unsigned short usLci = activeOutgoing(2, ring);
        m_peer.clearEvents();
        ASSERT_EQ(0, pri_reset(m_peer.ctrl(), 2));
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RESTART_ACK) > 0 && ended(usLci); })) << why();
        EXPECT_EQ(2, m_peer.last(PRI_EVENT_RESTART_ACK)->channel & 0xFF);
        EXPECT_EQ(41, last(N_DISCONNECT_INDICATION, usLci)->msg.cause[0]);
    }
    {
        SCOPED_TRACE("we restart a channel");
        m_peer.clearEvents();
        ASSERT_EQ(0, request(N_REST_CHAN_RQ, 0, 0x0007, 7));
        portDoubles().pump();
        EXPECT_EQ(PRI_RESTART_STATE_REQUEST, PRIGD->restart_state[0]);
        ASSERT_TRUE(pump([&] { return count(N_STATUS_INDICATION, CONN_ID_INVALID, RESTART_STATUS) > 0; })) << why();
        EXPECT_EQ(1u, m_peer.count(PRI_EVENT_RESTART));
        EXPECT_EQ(7, m_peer.last(PRI_EVENT_RESTART)->channel & 0xFF);
        EXPECT_EQ(0x0007, last(N_STATUS_INDICATION, CONN_ID_INVALID)->msg.lci_chantype);
        EXPECT_EQ(1, last(N_STATUS_INDICATION, CONN_ID_INVALID)->msg.cause[1]);
        EXPECT_EQ(PRI_RESTART_STATE_NULL, PRIGD->restart_state[0]);
        EXPECT_EQ(0u, kitPendingTimers());   // the restart timer went with the acknowledgement
    }
    {
        SCOPED_TRACE("we restart the interface with a call on it");
        const unsigned short usLci = activeOutgoing(11, ring);
        m_peer.clearEvents();
        const size_t szStatus = count(N_STATUS_INDICATION, CONN_ID_INVALID, RESTART_STATUS);
        ASSERT_EQ(0, request(N_REST_CHAN_RQ, 0, 0x0000, 0));
        ASSERT_TRUE(pump([&] { return ended(usLci); })) << why();
        EXPECT_EQ(41, last(N_DISCONNECT_INDICATION, usLci)->msg.cause[0]);
        ASSERT_TRUE(pump([&] { return count(N_STATUS_INDICATION, CONN_ID_INVALID, RESTART_STATUS) > szStatus; }))
            << why();
        EXPECT_EQ(0x0000, last(N_STATUS_INDICATION, CONN_ID_INVALID)->msg.lci_chantype);
        // The channels are free again for a new call.
        const unsigned short usAgain = activeOutgoing(11, ring);
        ASSERT_EQ(NLS_STATE_ACTIVE, state(usAgain));
        ASSERT_EQ(0, request(N_DISC_RQ, usAgain, 11, 16));
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP_REQ) > 0; })) << why();
        pri_hangup(m_peer.ctrl(), ring.call, 16);
        ASSERT_TRUE(pump([&] { return ended(usAgain); })) << why();
    }
    EXPECT_EQ(0u, portDoubles().buffersInUse());
}

TEST_P(KitLink, LayerTwoLostAndReestablishedKeepsTheActiveCall)
{
    LibpriPeer::Event ringActive{};
    const unsigned short usActive = activeOutgoing(14, ringActive);
    m_peer.clearEvents();
    const unsigned short usRinging = connect(15, "777", "ringing");
    ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RING) > 0 && state(usRinging) != NLS_STATE_NULL; }))
        << why();
    pri_acknowledge(m_peer.ctrl(), m_peer.last(PRI_EVENT_RING)->call, m_peer.last(PRI_EVENT_RING)->channel, 1);
    ASSERT_TRUE(pump([&] { return count(N_ALERT_INDICATION, usRinging) > 0; })) << why();

    // Layer 1 goes: the link is released, the call that is not active ends,
    // the active one waits for the link (T309).
    ASSERT_EQ(0, reportLayer1(MPH_DI));
    ASSERT_TRUE(pump([&] { return count(N_STATUS_INDICATION, CONN_ID_INVALID, LINE_NOT_READY) > 0; })) << why();
    EXPECT_EQ(1u, count(N_STATUS_INDICATION, CONN_ID_INVALID, LINE_NOT_ACTIVE));
    ASSERT_TRUE(ended(usRinging)) << why();
    EXPECT_EQ(27, last(N_DISCONNECT_INDICATION, usRinging)->msg.cause[0]);
    EXPECT_EQ(NLS_STATE_ACTIVE, state(usActive));
    EXPECT_EQ(1, PRIGD->calls[usActive].t309);

    // Layer 1 is back: the link is established again and the call goes on.
    ASSERT_EQ(0, reportLayer1(MPH_AI));
    ASSERT_TRUE(pump([&] { return count(N_STATUS_INDICATION, CONN_ID_INVALID, LINE_READY) > 1; })) << why();
    EXPECT_EQ(0, PRIGD->calls[usActive].t309);
    EXPECT_EQ(DL_STATE_ESTABLISHED, PRIGD->dl_state[0][0]);
    pumpFor({&m_kit, &m_peer}, 200);
    ASSERT_EQ(NLS_STATE_ACTIVE, state(usActive)) << why();
    m_peer.clearEvents();
    ASSERT_EQ(0, request(N_DISC_RQ, usActive, 14, 16));
    ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP_REQ) > 0; })) << why();
    pri_hangup(m_peer.ctrl(), ringActive.call, 16);
    ASSERT_TRUE(pump([&] { return ended(usActive); })) << why();
    EXPECT_EQ(1u, count(N_DISCONNECT_CONFIRM, usActive));
}

// A call collision seen by layer 4: libpri's SETUP and ours cross for one
// channel. The network's call keeps the channel: on the user side layer 4
// is offered the network's call on it and ours (the kit names its channel
// exclusively) is refused by the network with its cause; on the network
// side our call goes on and libpri's is refused.
TEST_P(KitLink, CollisionLeavesTheChannelToTheNetworksCall)
{
    m_peer.clearEvents();
    q931_call* pPeerCall = libpriCalls(5, "5550100");
    ASSERT_NE(nullptr, pPeerCall);
    const unsigned short usOurs = connect(5, "5551234", "collides");
    ASSERT_NE(CONN_ID_INVALID, usOurs);
    ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RING) > 0; })) << why();
    const LibpriPeer::Event ring = *m_peer.last(PRI_EVENT_RING);
    auto offered = [&] {
        for (const Indication& ind : m_vInd) {
            if (ind.msg.primitive == N_CONNECT_INDICATION) {
                return ind.msg.lci;
            }
        }
        return static_cast<unsigned short>(CONN_ID_INVALID);
    };

    if (!GetParam().network) {
        pri_hangup(m_peer.ctrl(), ring.call, PRI_CAUSE_REQUESTED_CHAN_UNAVAIL);
        ASSERT_TRUE(pump([&] { return ended(usOurs) && offered() != CONN_ID_INVALID; })) << why();
        EXPECT_EQ(PRI_CAUSE_REQUESTED_CHAN_UNAVAIL, last(N_DISCONNECT_INDICATION, usOurs)->msg.cause[0]);
        const unsigned short usNet = offered();
        EXPECT_EQ(0x0005, last(N_CONNECT_INDICATION, usNet)->msg.lci_chantype);
        EXPECT_EQ(0x0005, PRIGD->calls[usNet].chantype);
        EXPECT_EQ(0u, m_peer.count(PRI_EVENT_HANGUP)) << why();   // the network's call was not refused

        ASSERT_EQ(0, request(N_CONN_RS, usNet, 0x0005));
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_ANSWER) > 0 && state(usNet) == NLS_STATE_ACTIVE; }))
            << why();
        EXPECT_EQ(5, m_peer.last(PRI_EVENT_ANSWER)->channel & 0xFF);
        ASSERT_EQ(0, request(N_DISC_RQ, usNet, 0x0005, 16));
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP_REQ) > 0; })) << why();
        pri_hangup(m_peer.ctrl(), pPeerCall, 16);
        ASSERT_TRUE(pump([&] { return ended(usNet); })) << why();
    } else {
        pri_proceeding(m_peer.ctrl(), ring.call, ring.channel, 0);
        ASSERT_TRUE(pump([&] {
            return count(N_CALL_PROCCEDING_INDICATION, usOurs) > 0 && m_peer.count(PRI_EVENT_HANGUP) > 0;
        })) << why();
        EXPECT_EQ(0x0005, last(N_CALL_PROCCEDING_INDICATION, usOurs)->msg.lci_chantype);
        EXPECT_EQ(pPeerCall, m_peer.last(PRI_EVENT_HANGUP)->call);
        EXPECT_EQ(CONN_ID_INVALID, offered());
        pri_hangup(m_peer.ctrl(), pPeerCall, PRI_CAUSE_REQUESTED_CHAN_UNAVAIL);

        ASSERT_EQ(0, request(N_DISC_RQ, usOurs, 0x0005, 16));
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP_REQ) > 0; })) << why();
        pri_hangup(m_peer.ctrl(), ring.call, 16);
        ASSERT_TRUE(pump([&] { return ended(usOurs); })) << why();
    }
    EXPECT_EQ(0u, portDoubles().buffersInUse());
}

// The port's data-link procedure owns the loss and the return of layer 2:
// one T309 per active call while the link is away, and once it is back one
// STATUS ENQUIRY per active call (NET5: one STATUS, cause 31), nothing more
// from the kit's own call control; a link that stays away ends in one T309
// expiry, whose verdict is the port's.
TEST_P(KitLink, LayerOneDownAndUpRunsTheDataLinkProcedureOnce)
{
    LibpriPeer::Event ring{};
    const unsigned short usActive = activeOutgoing(14, ring);
    ASSERT_EQ(NLS_STATE_ACTIVE, state(usActive));
    const unsigned uiBefore = m_pcap.frames();

    ASSERT_EQ(0, reportLayer1(MPH_DI));
    ASSERT_TRUE(pump([&] { return count(N_STATUS_INDICATION, CONN_ID_INVALID, LINE_NOT_READY) > 0; })) << why();
    EXPECT_EQ(1, PRIGD->calls[usActive].t309);
    EXPECT_EQ(1u, kitPendingTimers());   // the port's T309

    ASSERT_EQ(0, reportLayer1(MPH_AI));
    ASSERT_TRUE(pump([&] { return count(N_STATUS_INDICATION, CONN_ID_INVALID, LINE_READY) > 1; })) << why();
    pumpFor({&m_kit, &m_peer}, 300);
    const unsigned uiBack = m_pcap.frames();
    EXPECT_EQ(0, PRIGD->calls[usActive].t309);
    EXPECT_EQ(0u, kitPendingTimers());
    EXPECT_TRUE(portDoubles().m_vecT309.empty());
    ASSERT_EQ(NLS_STATE_ACTIVE, state(usActive)) << why();
    EXPECT_EQ(0u, count(N_DISCONNECT_INDICATION, usActive)) << why();

    // Down again, and the port's tick runs well past T309 with nothing
    // heard from the peer.
    ASSERT_EQ(0, reportLayer1(MPH_DI));
    ASSERT_TRUE(pump([&] { return count(N_STATUS_INDICATION, CONN_ID_INVALID, LINE_NOT_READY) > 1; })) << why();
    for (unsigned uiMs = 0; uiMs < PRI_T309_MS + 10000; uiMs += ZKIT_TICK_MS) {
        timer_tick();
        (void)portDoubles().pump();
    }
    ASSERT_EQ(1u, portDoubles().m_vecT309.size());
    EXPECT_EQ(static_cast<unsigned>(usActive), portDoubles().m_vecT309[0].second);
    EXPECT_EQ(DL_STATE_RELEASED, PRIGD->dl_state[0][0]);
    // The 4ESS and 5ESS network sides keep the call, every other case ends
    // it (destination out of order).
    const bool bKept = GetParam().network && (GetParam().model == SWV_4ESS || GetParam().model == SWV_5ESS_PRI);
    if (bKept) {
        EXPECT_EQ(NLS_STATE_ACTIVE, state(usActive));
        EXPECT_EQ(0u, count(N_DISCONNECT_INDICATION, usActive)) << why();
    } else {
        EXPECT_TRUE(ended(usActive)) << why();
        ASSERT_EQ(1u, count(N_DISCONNECT_INDICATION, usActive)) << why();
        EXPECT_EQ(27, last(N_DISCONNECT_INDICATION, usActive)->msg.cause[0]);
    }

    // What went on the line while the link came back.
    unsigned uiEnquiries = 0;
    unsigned uiStatus31 = 0;
    for (const Captured& c : captured()) {
        if (c.frame > uiBefore && c.frame <= uiBack && c.sent) {
            uiEnquiries += c.type == "STATUS ENQUIRY";
            uiStatus31 += c.type == "STATUS" && c.cause == 31;
        }
    }
    EXPECT_EQ(GetParam().model == SWV_NET5 ? 0u : 1u, uiEnquiries);
    EXPECT_EQ(GetParam().model == SWV_NET5 ? 1u : 0u, uiStatus31);
}


INSTANTIATE_TEST_SUITE_P(Switches, KitLink, ::testing::ValuesIn(kitCallsCases()), kitCallsCaseName);

} // namespace
} // namespace test
} // namespace isdnkit
