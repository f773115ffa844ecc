// The whole kit against libpri (KitCallsFixture.h): link establishment,
// calls both ways with clearing from either side, refusals and STATUS
// ENQUIRY; and the kit against our own LAPD with hand-made messages.
#include <gtest/gtest.h>

#include "KitCallsFixture.h"

namespace isdnkit {
namespace test {
namespace {

TEST_P(KitCalls, TheLinkComesUpThroughLayerOneAndLayer4HearsOfIt)
{
    // SetUp brought it up; what layer 4 and the driver saw on the way.
    ASSERT_GE(m_vInd.size(), 2u);
    EXPECT_EQ(N_STATUS_INDICATION, m_vInd[0].msg.primitive);
    EXPECT_EQ(LINE_ACTIVE, m_vInd[0].msg.cause[0]);
    EXPECT_EQ(0x0000, m_vInd[0].msg.lci_chantype);
    EXPECT_EQ(1u, count(N_STATUS_INDICATION, CONN_ID_INVALID, LINE_READY));
    // The first index of dl_state is the interface and the second a link of it; [0][0] is
    // interface 0's data link, which must be established after SetUp.
    EXPECT_EQ(DL_STATE_ESTABLISHED, PRIGD->dl_state[0][0]);
    ASSERT_FALSE(portDoubles().m_vecNiCmds.empty());
    EXPECT_EQ(NI_RESET, portDoubles().m_vecNiCmds[0].prim);
    // The driver's reset carries the switch model of the current parameter, so each instantiation
    // checks its own variant.
    EXPECT_EQ(GetParam().model, portDoubles().m_vecNiCmds[0].u.ni_reset.swv_model);
    EXPECT_GT(portDoubles().m_uiFramesSent, 0u);
    // Traces: layer 1 up, our SABME command, a UA response either way.
    const auto& vTokens = portDoubles().m_vecLapTokens;
    // Each trace is a pair of a direction flag and a token; judging by the calls below, 1 marks a
    // frame we sent and 0 one we received or a layer-1 event.
    auto traced = [&](int in_iSent, unsigned short in_usToken) {
        return std::find(vTokens.begin(), vTokens.end(), std::make_pair(in_iSent, in_usToken)) != vTokens.end();
    };
    EXPECT_TRUE(traced(0, PH_AI));
    EXPECT_TRUE(traced(1, LAPTOK_SABME_C));
    // The UA may be traced in either direction, so the check accepts both.
    EXPECT_TRUE(traced(0, LAPTOK_UA_R) || traced(1, LAPTOK_UA_R));
    EXPECT_FALSE(traced(0, LAPTOK_INCORRECT_FRAME) || traced(1, LAPTOK_INCORRECT_FRAME));
    EXPECT_EQ(0u, portDoubles().m_uiFramesRefused);
    EXPECT_TRUE(portDoubles().m_vecFatal.empty());
    // Every buffer taken during start-up must be back in the pool; a leak anywhere in link
    // establishment shows up here.
    EXPECT_EQ(0u, portDoubles().buffersInUse());
}

TEST_P(KitCalls, OurCallGoesThroughAlertingAndConnectAndClearsFromEitherSide)
{
    // The same call flow runs twice, first cleared by us and then by libpri, each on its own
    // channel so the two rounds cannot be confused.
    for (bool bWeClear : {true, false}) {
        SCOPED_TRACE(bWeClear ? "we clear" : "libpri clears");
        m_peer.clearEvents();
        // Connection ids are handed out again, so indications left over from the first round would
        // match the second round's lci and satisfy its pump conditions too early.
        m_vInd.clear();   // connection ids are used again
        const unsigned char ucChannel = bWeClear ? 3 : 4;
        // connect() returns the kit's connection id for an outgoing call on the given channel; the
        // last argument is the call id the port records in m_vecCallStarts.
        const unsigned short usLci = connect(ucChannel, "5551234", bWeClear ? "call-a" : "call-b");
        ASSERT_NE(CONN_ID_INVALID, usLci);
        EXPECT_EQ(ucChannel, PRIGD->calls[usLci].chantype);
        // pump() runs the kit and libpri until the condition holds or it gives up; why() adds a
        // diagnostic to the failure message.
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RING) > 0; })) << why();
        const LibpriPeer::Event ring = *m_peer.last(PRI_EVENT_RING);
        // libpri's channel value carries more than the channel number, so only its low byte is
        // compared.
        EXPECT_EQ(ucChannel, ring.channel & 0xFF);
        EXPECT_EQ(std::make_pair(static_cast<unsigned short>(ucChannel), std::string(bWeClear ? "call-a" : "call-b")),
                  portDoubles().m_vecCallStarts.back());
        EXPECT_EQ(0x0000, PRIGD->calls[usLci].crv & 0x8000);   // our call reference: flag clear

        // libpri answers in steps: proceeding, acknowledge (alerting) and answer; after each one
        // the pump waits for the matching indication before the next step.
        pri_proceeding(m_peer.ctrl(), ring.call, ring.channel, 0);
        ASSERT_TRUE(pump([&] { return count(N_CALL_PROCCEDING_INDICATION, usLci) > 0; })) << why();
        EXPECT_EQ(q931mt::CallProceeding, last(N_CALL_PROCCEDING_INDICATION, usLci)->rawType());
        pri_acknowledge(m_peer.ctrl(), ring.call, ring.channel, 1);
        ASSERT_TRUE(pump([&] { return count(N_ALERT_INDICATION, usLci) > 0; })) << why();
        const Indication& alert = *last(N_ALERT_INDICATION, usLci);
        EXPECT_EQ(q931mt::Alerting, alert.rawType());
        EXPECT_EQ(ucChannel, alert.msg.lci_chantype);
        EXPECT_EQ(ucChannel, alert.parms()->chantype);
        pri_answer(m_peer.ctrl(), ring.call, ring.channel, 0);
        ASSERT_TRUE(pump([&] { return count(N_CONNECT_CONFIRM, usLci) > 0; })) << why();
        EXPECT_EQ(q931mt::Connect, last(N_CONNECT_CONFIRM, usLci)->rawType());
        // After CONNECT the kit's call state for this lci must be active; state() reads the
        // layer-3 call state of the connection.
        EXPECT_EQ(NLS_STATE_ACTIVE, state(usLci));

        if (bWeClear) {
            // The disconnect request uses cause 16; 0 means the kit accepted the request, not that
            // anything has been sent yet.
            ASSERT_EQ(0, request(N_DISC_RQ, usLci, ucChannel, 16));
            ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP_REQ) > 0; })) << why();
            // libpri completes the clearing on its side only after it has seen our DISCONNECT as
            // HANGUP_REQ; ended() then waits until the kit has finished with the record.
            pri_hangup(m_peer.ctrl(), ring.call, 16);
            ASSERT_TRUE(pump([&] { return ended(usLci); })) << why();
            EXPECT_EQ(1u, count(N_DISCONNECT_CONFIRM, usLci));
            // When we clear, layer 4 gets a single confirm and no disconnect indication of its
            // own.
            EXPECT_EQ(0u, count(N_DISCONNECT_INDICATION, usLci));
        } else {
            // libpri clears with cause 17, and the indication to layer 4 must carry that cause
            // unchanged in cause[0].
            pri_hangup(m_peer.ctrl(), ring.call, 17);
            ASSERT_TRUE(pump([&] { return count(N_DISCONNECT_INDICATION, usLci) > 0; })) << why();
            const Indication& disc = *last(N_DISCONNECT_INDICATION, usLci);
            EXPECT_EQ(17, disc.msg.cause[0]);
            EXPECT_EQ(q931mt::Disconnect, disc.rawType());
            // The kit goes on clearing by itself, so libpri reports HANGUP before it is told to
            // hang up a second time.
            ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
            pri_hangup(m_peer.ctrl(), ring.call, 17);
            ASSERT_TRUE(pump([&] { return ended(usLci); })) << why();
            // A release request crossing the kit's own clearing is harmless.
            EXPECT_EQ(1u, count(N_DISCONNECT_CONFIRM, usLci));
        }
        // Whichever side clears, the call ends in the null state, and the port is told the channel
        // is free through m_vecCallEnds.
        EXPECT_EQ(NLS_STATE_NULL, state(usLci));
        EXPECT_EQ(static_cast<unsigned short>(ucChannel), portDoubles().m_vecCallEnds.back());
    }
    // Checked after both rounds, so a buffer lost in either clearing path fails the test.
    EXPECT_EQ(0u, portDoubles().buffersInUse());
}

TEST_P(KitCalls, LibpriCallsUsAndTheConnectIndicationCarriesTheSetup)
{
    for (bool bWeClear : {true, false}) {
        SCOPED_TRACE(bWeClear ? "we clear" : "libpri clears");
        // Channels 5 and 6 keep this test's two rounds apart, as in the outgoing test.
        const int iChannel = bWeClear ? 5 : 6;
        m_vInd.clear();   // connection ids are used again
        // m_vInd was just cleared, so the scan starts from the first entry.
        const size_t szBefore = 0;
        q931_call* pCall = libpriCalls(iChannel, "5551234");
        ASSERT_NE(nullptr, pCall);
        const Indication* pConn = nullptr;
        // The scan keeps the last CONNECT_INDICATION it finds, and the pump repeats it until there
        // is one.
        ASSERT_TRUE(pump([&] {
            for (size_t sz = szBefore; sz < m_vInd.size(); ++sz) {
                if (m_vInd[sz].msg.primitive == N_CONNECT_INDICATION) {
                    pConn = &m_vInd[sz];
                }
            }
            return pConn != nullptr;
        })) << why();
        // The indication is copied because later pumps append to m_vInd, which can reallocate the
        // vector and leave pConn dangling.
        const Indication conn = *pConn;
        const unsigned short usLci = conn.msg.lci;
        // An incoming call's lci is the index of its call record, so it must lie within the range
        // of call records and match the record's conn_id.
        ASSERT_GE(usLci, ZKIT_FIRST_CALL_RECORD);
        ASSERT_LE(usLci, ZKIT_LAST_CALL_RECORD);
        EXPECT_EQ(iChannel, conn.msg.lci_chantype);
        EXPECT_EQ(usLci, PRIGD->calls[usLci].conn_id);
        EXPECT_EQ(iChannel, PRIGD->calls[usLci].chantype);
        // The state a delivered SETUP leaves depends on the side the parameter sets: call
        // delivered on the network side, call received on the user side.
        EXPECT_EQ(GetParam().network ? NLS_STATE_CALL_DELIVERED : NLS_STATE_CALL_RECEIVED, state(usLci));
        EXPECT_NE(0, PRIGD->calls[usLci].crv & 0x8000);   // flag set: the peer chose it
        ASSERT_NE(nullptr, conn.parms());
        EXPECT_EQ(iChannel, conn.parms()->chantype);
        EXPECT_EQ(1, conn.parms()->call_kind);
        EXPECT_EQ(q931mt::Setup, conn.rawType());
        const std::vector<uint8_t> vCalled = conn.area(conn.parms()->called_len, conn.parms()->called_off);
        ASSERT_FALSE(vCalled.empty());
        // The digits follow the called area's first octet, so the comparison skips that octet.
        EXPECT_EQ("5551234", std::string(vCalled.begin() + 1, vCalled.end()));
        const std::vector<uint8_t> vId =
            conn.area(conn.parms()->telvaro_call_id_len, conn.parms()->telvaro_call_id_off);
        // The call id the kit puts in the connection block is the one the port last assigned,
        // followed by its terminating NUL.
        EXPECT_EQ(portDoubles().m_strLastCallId + '\0', std::string(vId.begin(), vId.end()));

        m_peer.clearEvents();
        ASSERT_EQ(0, request(N_CALL_PROC_RQ, usLci, static_cast<unsigned short>(iChannel)));
        // The alerting request carries a progress block built by progressBlock(0, 8), and libpri
        // must report RINGING after it.
        ASSERT_EQ(0, request(N_ALERT_RQ, usLci, static_cast<unsigned short>(iChannel), 0, 0, progressBlock(0, 8)));
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RINGING) > 0; })) << why();
        ASSERT_EQ(0, request(N_CONN_RS, usLci, static_cast<unsigned short>(iChannel)));
        // The pump waits for both libpri's ANSWER and the kit's active state, because either may
        // come first.
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_ANSWER) > 0 && state(usLci) == NLS_STATE_ACTIVE; }))
            << why();
        // Only on the user side does the kit report the CONNECT ACKNOWLEDGE to layer 4; the
        // network-side run skips this check.
        if (!GetParam().network) {
            ASSERT_TRUE(pump([&] { return count(N_CONN_ACK_INDICATION, usLci) > 0; })) << why();
            EXPECT_EQ(q931mt::ConnectAcknowledge, last(N_CONN_ACK_INDICATION, usLci)->rawType());
        }
        if (bWeClear) {
            ASSERT_EQ(0, request(N_DISC_RQ, usLci, static_cast<unsigned short>(iChannel), 16));
            ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP_REQ) > 0; })) << why();
            // After our disconnect libpri's hangup completes the clearing, so both branches then
            // wait on ended() below.
            pri_hangup(m_peer.ctrl(), pCall, 16);
        } else {
            // libpri's first hangup starts the clearing; it is called a second time once libpri
            // reports HANGUP, which finishes it.
            pri_hangup(m_peer.ctrl(), pCall, 16);
            ASSERT_TRUE(pump([&] { return count(N_DISCONNECT_INDICATION, usLci) > 0; })) << why();
            EXPECT_EQ(16, last(N_DISCONNECT_INDICATION, usLci)->msg.cause[0]);
            ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
            pri_hangup(m_peer.ctrl(), pCall, 16);
        }
        ASSERT_TRUE(pump([&] { return ended(usLci); })) << why();
        // The port must learn that the call's channel is free by layer 4's channel number.
        EXPECT_EQ(static_cast<unsigned short>(iChannel), portDoubles().m_vecCallEnds.back());
    }
    EXPECT_EQ(0u, portDoubles().buffersInUse());
}

TEST_P(KitCalls, RefusedCallsCarryTheirCause)
{
    {
        SCOPED_TRACE("the port's filter refuses libpri's call at once");
        // The hook is wrapped: the previous recorder is captured by value and runs first, so the
        // indication is still recorded before the release is requested from inside the delivery.
        portDoubles().m_fnToLayer4 = [this, pfnRecord = portDoubles().m_fnToLayer4](l4_ce_l3_msg* in_pMsg) {
            pfnRecord(in_pMsg);
            if (in_pMsg->primitive == N_CONNECT_INDICATION) {
                // re-entry on the S3CE thread, as the channel filter does it
                (void)request(N_REL_RQ, in_pMsg->lci, in_pMsg->lci_chantype, 21);
            }
        };
        q931_call* pCall = libpriCalls(9, "100");
        ASSERT_NE(nullptr, pCall);
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
        // libpri must see the hangup on channel 9, the channel it offered; only the low byte of
        // its channel value is compared.
        EXPECT_EQ(9, m_peer.last(PRI_EVENT_HANGUP)->channel & 0xFF);
        pri_hangup(m_peer.ctrl(), pCall, 21);
        unsigned short usLci = CONN_ID_INVALID;
        // The lci is taken from the recorded CONNECT_INDICATION, because the release happened
        // inside the callback and the test never saw the id directly.
        for (const Indication& ind : m_vInd) {
            if (ind.msg.primitive == N_CONNECT_INDICATION) {
                usLci = ind.msg.lci;
            }
        }
        ASSERT_NE(CONN_ID_INVALID, usLci);
        ASSERT_TRUE(pump([&] { return ended(usLci); })) << why();
        recordLayer4();
    }
    {
        SCOPED_TRACE("libpri refuses ours");
        m_peer.clearEvents();
        const unsigned short usLci = connect(10, "200", "refused");
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RING) > 0; })) << why();
        // libpri refuses our SETUP by hanging up with cause 34; layer 4 must get that cause in its
        // disconnect indication.
        pri_hangup(m_peer.ctrl(), m_peer.last(PRI_EVENT_RING)->call, 34);
        ASSERT_TRUE(pump([&] { return count(N_DISCONNECT_INDICATION, usLci) > 0; })) << why();
        EXPECT_EQ(34, last(N_DISCONNECT_INDICATION, usLci)->msg.cause[0]);
        ASSERT_TRUE(pump([&] { return ended(usLci); })) << why();
    }
    {
        SCOPED_TRACE("a request for a connection that is gone is refused");
        // Connection 700 names no active call. l4_ceproc still returns 0 because it only queues
        // the request to CES3; the refusal appears in the log once the queue is pumped.
        EXPECT_EQ(0, request(N_CONN_RS, 700, 0x0001));   // handed to CES3
        portDoubles().pump();
        EXPECT_TRUE(portDoubles().logContains("ce_pri_proc : request for an unknown connection, lci/prim"));
    }
    // This also covers the block of the request refused for connection 700.
    EXPECT_EQ(0u, portDoubles().buffersInUse());
}

TEST_P(KitCalls, StatusEnquiryIsAnsweredAndReachesLayer4)
{
    LibpriPeer::Event ring{};
    // activeOutgoing() sets up our call on channel 12 through to the active state and fills ring
    // with libpri's RING event, which is needed to hang up later.
    const unsigned short usLci = activeOutgoing(12, ring);
    ASSERT_EQ(NLS_STATE_ACTIVE, state(usLci));
    ASSERT_EQ(0, request(N_STAT_INQ_RQ, usLci, 12));
    // The STATUS answer reaches layer 4 as a status indication on this lci with CAUSE_IND in
    // cause[0]; cause[1] then holds the cause value.
    ASSERT_TRUE(pump([&] { return count(N_STATUS_INDICATION, usLci, CAUSE_IND) > 0; })) << why();
    const Indication& status = *last(N_STATUS_INDICATION, usLci);
    EXPECT_EQ(30, status.msg.cause[1]);   // response to STATUS ENQUIRY
    EXPECT_EQ(Q931_STATUS, status.rawType());
    // A status exchange must not disturb an active call.
    EXPECT_EQ(NLS_STATE_ACTIVE, state(usLci));
    // This clearing starts with a release request rather than a disconnect, but layer 4 still gets
    // exactly one DISCONNECT_CONFIRM.
    ASSERT_EQ(0, request(N_REL_RQ, usLci, 12, 16));
    ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
    pri_hangup(m_peer.ctrl(), ring.call, 16);
    ASSERT_TRUE(pump([&] { return ended(usLci); })) << why();
    EXPECT_EQ(1u, count(N_DISCONNECT_CONFIRM, usLci));
    EXPECT_EQ(0u, portDoubles().buffersInUse());
}


// Layer 4 numbers an E1's B-channels 1-30 and the wire by time slot (1-15,
// 17-31, 16 being the D-channel); on a T1 both are the time slot.  Calls
// both ways and a channel restart go by layer 4's number.
TEST_P(KitCalls, LayerFourNumbersE1ChannelsOneToThirty)
{
    // ucStack is layer 4's channel number and ucSlot the time slot libpri sees on the wire.
    struct Numbers {
        unsigned char ucStack, ucSlot;
    };
    // On NET5 (E1), numbers from 16 up are shifted by one past the D-channel slot, e.g. 16 -> 17
    // and 30 -> 31; on the other variants both numbers are the same.
    const std::vector<Numbers> vCases = GetParam().model == SWV_NET5
                                            ? std::vector<Numbers>{{15, 15}, {16, 17}, {30, 31}}
                                            : std::vector<Numbers>{{15, 15}, {16, 16}, {23, 23}};
    for (const Numbers& c : vCases) {
        SCOPED_TRACE("layer 4's channel " + std::to_string(c.ucStack));
        m_peer.clearEvents();
        m_vInd.clear();
        const unsigned short usOurs = connect(c.ucStack, "5551234", "numbering");
        ASSERT_NE(CONN_ID_INVALID, usOurs);
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RING) > 0; })) << why();
        // Our outgoing SETUP must name the time slot, while the kit's call record keeps layer 4's
        // number.
        EXPECT_EQ(c.ucSlot, m_peer.last(PRI_EVENT_RING)->channel & 0xFF);
        EXPECT_EQ(c.ucStack, PRIGD->calls[usOurs].chantype & 0xFF);
        ASSERT_EQ(0, request(N_DISC_RQ, usOurs, c.ucStack, 16));
        // Only the disconnect request is made here; ended() waiting is enough, and libpri's side
        // is reset by clearEvents() on the next leg.
        ASSERT_TRUE(pump([&] { return ended(usOurs); })) << why();
        EXPECT_EQ(c.ucStack, portDoubles().m_vecCallEnds.back());

        m_peer.clearEvents();
        m_vInd.clear();
        // For the incoming leg libpri offers the call by time slot, and the connect indication
        // must translate it back to layer 4's number.
        q931_call* pCall = libpriCalls(c.ucSlot, "100");
        ASSERT_NE(nullptr, pCall);
        const Indication* pConn = nullptr;
        ASSERT_TRUE(pump([&] {
            for (const Indication& ind : m_vInd) {
                if (ind.msg.primitive == N_CONNECT_INDICATION) {
                    pConn = &ind;
                }
            }
            return pConn != nullptr;
        })) << why();
        // Copied for the same reason as in the incoming-call test: further pumps can reallocate
        // m_vInd.
        const Indication conn = *pConn;
        EXPECT_EQ(c.ucStack, conn.msg.lci_chantype & 0xFF);
        ASSERT_EQ(0, request(N_REL_RQ, conn.msg.lci, c.ucStack, 16));
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
        pri_hangup(m_peer.ctrl(), pCall, 16);
        ASSERT_TRUE(pump([&] { return ended(conn.msg.lci); })) << why();

        m_peer.clearEvents();
        // A channel restart request names layer 4's channel; libpri must see the restart on the
        // time slot, and layer 4 must get a RESTART_STATUS indication afterwards.
        ASSERT_EQ(0, request(N_REST_CHAN_RQ, 0, c.ucStack, c.ucStack));
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RESTART) > 0; })) << why();
        EXPECT_EQ(c.ucSlot, m_peer.last(PRI_EVENT_RESTART)->channel & 0xFF);
        ASSERT_TRUE(pump([&] { return count(N_STATUS_INDICATION, CONN_ID_INVALID, RESTART_STATUS) > 0; })) << why();
    }
    EXPECT_EQ(0u, portDoubles().buffersInUse());
}


// The kit against our own LAPD as the network side, with hand-made Q.931
// messages: for what libpri cannot be made to send.
class KitAgainstLapd : public ::testing::Test {
protected:
    // m_link is declared before m_kit and m_network, so it is constructed before both of them take
    // it by reference.
    KitAgainstLapd() : m_kit(m_link), m_network(m_link, End::Peer, Side::Network) {}

    void SetUp() override
    {
        prepareKit(m_link);
        // Every data frame the network LAPD delivers is kept; lastReceived() decodes the newest.
        m_network.onData = [this](const Frame& in_frame) { m_vReceived.push_back(in_frame); };
    }
    // Tests install freeLayer4Data as the layer-4 hook; clearing it keeps it out of later tests
    // that share the port doubles.
    void TearDown() override { portDoubles().m_fnToLayer4 = nullptr; }

    // Interface 0 (NI-2, user side); with in_bNfas interface 1 joins its
    // NFAS group without a D-channel of its own, as the port sets it up.
    void start(bool in_bNfas)
    {
        ASSERT_EQ(0, configureInterface(0, SWV_US_NI2_PRI, false));
        if (in_bNfas) {
            // The member is configured with no TEI, so it has no signalling link of its own.
            ASSERT_EQ(0, configureInterface(1, SWV_US_NI2_PRI, false, ZKIT_NO_TEI));
        }
        ASSERT_EQ(0, porinit());
        if (in_bNfas) {
            // The NFAS group starts at interface 0 and is chained 0 -> 1 -> end of list; the two
            // interfaces carry ids 0 and 1, and interface 1 signals on interface 0's D-channel.
            TELVARO_NFAS_Start_Interface[0] = TELVARO_NFAS_Start_Interface[1] = 0;
            TELVARO_NFAS_Next_Interface[0] = 1;
            TELVARO_NFAS_Next_Interface[1] = ZKIT_NO_INTERFACE;
            TELVARO_NFAS_Interface_ID[0] = 0;
            TELVARO_NFAS_Interface_ID[1] = 1;
            Signaling_Interface[1] = 0;
        }
        l4_ce_l3_msg start;
        std::memset(&start, 0, sizeof(start));
        start.primitive = N_START_RQ;
        // Start-up then needs layer 1 reported active before the network LAPD starts; the pump
        // waits until both ends consider the data link established.
        ASSERT_EQ(0, l4_ceproc(&start, 0));
        ASSERT_EQ(0, reportLayer1(MPH_AI));
        m_network.start();
        ASSERT_TRUE(pump([&] { return m_network.lapd().established() && PRIGD->dl_state[0][0] == DL_STATE_ESTABLISHED; }));
    }
    // Both the kit and the network endpoint are driven, with a limit of 3000 passed to pumpUntil.
    bool pump(const std::function<bool()>& in_cond) { return pumpUntil({&m_kit, &m_network}, in_cond, 3000); }
    int request(l4_ce_l3_msg& io_msg, const std::vector<uint8_t>& in_vBlock = {})
    {
        // The source marks the message as a layer-4 request; attachBlock() then gives it a buffer
        // holding in_vBlock.
        io_msg.src = ZKIT_REQUEST_SRC;
        attachBlock(io_msg, in_vBlock);
        return l4_ceproc(&io_msg, 0);
    }
    // The last layer-3 message the network received, decoded.
    bool lastReceived(Q931Message& out_msg)
    {
        // False when nothing was received or the frame is too short to decode; any other decode
        // status counts as a message.
        return !m_vReceived.empty() &&
               out_msg.decode(m_vReceived.back().data(), m_vReceived.back().size()) != Q931DecodeStatus::TooShort;
    }

    FrameLink m_link;
    KitPump m_kit;
    LapdEndpoint m_network;
    std::vector<Frame> m_vReceived;
};

TEST_F(KitAgainstLapd, CallsOfAMemberInterfaceNameItOnTheGroupsDChannel)
{
    start(true);
    std::vector<Frame>& vReceived = m_vReceived;
    LapdEndpoint& network = m_network;
    KitPump& kit = m_kit;
    // LINE_READY for the D-channel interface and its member.
    auto lineReady = [](unsigned short in_usChanType) {
        for (const l4_ce_l3_msg& msg : portDoubles().m_vecToLayer4) {
            if (msg.primitive == N_STATUS_INDICATION && msg.cause[0] == LINE_READY && msg.lci_chantype == in_usChanType) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(lineReady(0x0000));
    // Chantype 0x0100 is interface 1 with no channel: the member also gets LINE_READY even though
    // it has no D-channel of its own.
    EXPECT_TRUE(lineReady(0x0100));
    portDoubles().m_fnToLayer4 = freeLayer4Data;

    // The network offers a call on channel 5 of interface id 1.
    Q931Message setup(q931mt::Setup, 0x0101, false);
    setup.add(q931ie::bearerCapabilitySpeech(q931ie::Layer1Ulaw));
    // The channel identification names channel 5 on interface id 1, which must reach layer 4 as
    // chantype 0x0105 (interface in the high byte, channel in the low byte).
    setup.add(q931ie::channelIdFor(5, true, true, 1));
    q931ie::PartyNumber called;
    called.m_strDigits = "2000";
    setup.add(q931ie::partyNumber(q931ie::CalledPartyNumber, called));
    const std::vector<uint8_t> vSetup = setup.encode();
    ASSERT_TRUE(network.lapd().sendData(vSetup.data(), vSetup.size()));
    const l4_ce_l3_msg* pConn = nullptr;
    // As in the libpri tests, the scan keeps the last connect indication in the port's record of
    // messages to layer 4.
    ASSERT_TRUE(pumpUntil({&kit, &network},
                          [&] {
                              for (const l4_ce_l3_msg& msg : portDoubles().m_vecToLayer4) {
                                  if (msg.primitive == N_CONNECT_INDICATION) {
                                      pConn = &msg;
                                  }
                              }
                              return pConn != nullptr;
                          },
                          3000));
    const unsigned short usLci = pConn->lci;
    EXPECT_EQ(0x0105, pConn->lci_chantype);
    EXPECT_EQ(0x0105, PRIGD->calls[usLci].chantype);

    // Our answer names interface id 1 too.
    l4_ce_l3_msg answer = layer4Request(N_CONN_RS, usLci, 0x0105);
    ASSERT_EQ(0, l4_ceproc(&answer, 0));
    // The CONNECT is the first frame the network receives after the SETUP, because m_vReceived
    // held nothing before it.
    ASSERT_TRUE(pumpUntil({&kit, &network}, [&] { return !vReceived.empty(); }, 3000));
    Q931Message connect;
    ASSERT_EQ(Q931DecodeStatus::Ok, connect.decode(vReceived.back().data(), vReceived.back().size()));
    EXPECT_EQ(q931mt::Connect, connect.type());
    q931ie::ChannelIdent ci;
    ASSERT_NE(nullptr, connect.find(q931ie::ChannelId));
    ASSERT_TRUE(q931ie::parseChannelId(*connect.find(q931ie::ChannelId), ci));
    EXPECT_TRUE(ci.m_bInterfaceIdPresent);
    EXPECT_EQ(1, ci.m_ucInterfaceId);
    EXPECT_EQ(std::vector<uint8_t>{5}, ci.m_vChannels);

    // Our own call on interface 1 goes out on interface 0's D-channel.
    vReceived.clear();
    // lci 0 asks the kit to pick a call record; l4_ceproc writes the chosen one back into out.lci,
    // which is read at the end of the test.
    l4_ce_l3_msg out = layer4Request(N_CONN_RQ, 0, 0x0107);
    ASSERT_EQ(0, l4_ceproc(&out, 0));
    ASSERT_TRUE(pumpUntil({&kit, &network}, [&] { return !vReceived.empty(); }, 3000));
    Q931Message outSetup;
    // Only a too-short result fails here, unlike the CONNECT check, which requires Ok.
    ASSERT_NE(Q931DecodeStatus::TooShort, outSetup.decode(vReceived.back().data(), vReceived.back().size()));
    EXPECT_EQ(q931mt::Setup, outSetup.type());
    ASSERT_NE(nullptr, outSetup.find(q931ie::ChannelId));
    ASSERT_TRUE(q931ie::parseChannelId(*outSetup.find(q931ie::ChannelId), ci));
    EXPECT_EQ(1, ci.m_ucInterfaceId);
    EXPECT_EQ(std::vector<uint8_t>{7}, ci.m_vChannels);
    EXPECT_EQ(0x0107, PRIGD->calls[out.lci].chantype);
}

TEST_F(KitAgainstLapd, RequestBlocksAreReadOnlyWithinTheirBytes)
{
    start(false);
    portDoubles().m_fnToLayer4 = freeLayer4Data;
    // A connect block whose called area lies beyond the bytes sent, whose
    // call id has no end and whose codeset 0 area holds an element that
    // claims more octets than the area: the SETUP goes out without them.
    std::vector<uint8_t> vBlock(CONN_PARMS_FIXED, 0);
    // Offsets are counted from the end of the fixed part: called (offset 4, length 120) lies past
    // the 6 bytes appended; the call id (offset 0, length 2) is "id" with no NUL; codeset 0
    // (offset 2, length 4) holds an element claiming 9 octets when only 2 follow.
    vBlock[offsetof(conn_parms, call_kind)] = 1;
    vBlock[offsetof(conn_parms, called_off)] = 4;
    vBlock[offsetof(conn_parms, called_len)] = 120;
    vBlock[offsetof(conn_parms, telvaro_call_id_off)] = 0;
    vBlock[offsetof(conn_parms, telvaro_call_id_len)] = 2;
    vBlock[offsetof(conn_parms, cs0_off)] = 2;
    vBlock[offsetof(conn_parms, cs0_len)] = 4;
    const uint8_t aVar[] = {'i', 'd', 0x28, 0x09, 'A', 'B'};   // Display of 9 octets, 2 there
    vBlock.insert(vBlock.end(), aVar, aVar + sizeof(aVar));
    l4_ce_l3_msg setup = layer4Request(N_CONN_RQ, 0, 0x0002);
    ASSERT_EQ(0, request(setup, vBlock));
    // The SETUP still goes out, so the flawed areas are skipped rather than failing the whole
    // request.
    ASSERT_TRUE(pump([&] { return !m_vReceived.empty(); }));
    Q931Message msg;
    ASSERT_TRUE(lastReceived(msg));
    EXPECT_EQ(q931mt::Setup, msg.type());
    EXPECT_FALSE(msg.has(q931ie::Display));
    EXPECT_TRUE(portDoubles().logContains("ce_pri_proc : connection parameter area outside the block, ignored"));
    EXPECT_TRUE(portDoubles().logContains("ce_pri_proc : call id without its end, ignored"));
    EXPECT_TRUE(portDoubles().logContains("ce_pri_proc : information element runs past its area, dropped"));
    // With its call id ignored, the call is not reported to the port as started.
    EXPECT_TRUE(portDoubles().m_vecCallStarts.empty());

    // A facility request of a connection that does not exist is refused and
    // its block released.
    l4_ce_l3_msg facility = layer4Request(N_FACILITY_RQ, 500, 0x0002);
    // Connection 500 does not exist; the request is still accepted for queueing and is refused
    // only when CES3 is pumped.
    ASSERT_EQ(0, request(facility, std::vector<uint8_t>(CONN_PARMS_FIXED + 4, 0)));
    portDoubles().pump();
    EXPECT_TRUE(portDoubles().logContains("ce_pri_proc : request for an unknown connection, lci/prim"));
    // The refusal must release the facility request's block as well.
    EXPECT_FALSE(portDoubles().inUse(facility.refnum));
}

// B-channel service requests name a channel of the interface; one that
// names none is refused (and its block released), not taken as done.
TEST_F(KitAgainstLapd, ChannelServiceRequestsNameAnExistingChannel)
{
    start(false);
    portDoubles().m_fnToLayer4 = freeLayer4Data;
    const std::string strRefused = "ce_pri_proc : N_STAT_RQ not handled, chantype/sub-command";
    struct ServiceCase {
        unsigned char ucSub;
        unsigned char ucChannel;
        bool bTaken;
    };
    // Channels 0, 32, 255 and 200 do not name a B-channel of the interface and must be refused;
    // channel 3 is taken both when taken out of service and when put back.
    for (const ServiceCase& c : {ServiceCase{B_CH_OOS, 0, false}, ServiceCase{B_CH_OOS, 32, false},
                                 ServiceCase{B_CH_INS, 255, false}, ServiceCase{B_CH_MAINT, 200, false},
                                 ServiceCase{B_CH_OOS, 3, true}, ServiceCase{B_CH_INS, 3, true}}) {
        SCOPED_TRACE(static_cast<int>(c.ucChannel));
        // The log is cleared for each case, so the refusal text found must come from that case
        // alone.
        portDoubles().m_vecLog.clear();
        l4_ce_l3_msg msg = layer4Request(N_STAT_RQ, CONN_ID_INVALID, 0x0000);
        msg.cause[0] = c.ucSub;
        msg.cause[1] = c.ucChannel;
        ASSERT_EQ(0, request(msg, std::vector<uint8_t>(4, 0)));
        portDoubles().pump();
        EXPECT_EQ(!c.bTaken, portDoubles().logContains(strRefused));
        // Whether taken or refused, the request's block is released.
        EXPECT_FALSE(portDoubles().inUse(msg.refnum));
    }
}

// A slot map names channels by bit; one longer than 31 octets would name
// channels above 255.  Such a SETUP is refused as malformed instead of being
// offered on the channel its number folds onto (257 -> 1).
TEST_F(KitAgainstLapd, SetupWithASlotMapPastChannel255IsRefused)
{
    start(false);
    portDoubles().m_fnToLayer4 = freeLayer4Data;
    Q931Message setup(q931mt::Setup, 0x0102, false);
    setup.add(q931ie::bearerCapabilitySpeech(q931ie::Layer1Ulaw));
    std::vector<uint8_t> vChannelId{0xA9, 0x93, 0x01};   // channel 257 ...
    // The map's 32 zero octets name none of the channels below 257, so channel 257 is the only one
    // set.
    vChannelId.resize(vChannelId.size() + 32, 0x00);     // ... and none of 1..256
    setup.add(Q931Ie(0, q931ie::ChannelId, vChannelId));
    q931ie::PartyNumber called;
    called.m_strDigits = "2000";
    setup.add(q931ie::partyNumber(q931ie::CalledPartyNumber, called));
    const std::vector<uint8_t> vSetup = setup.encode();
    ASSERT_TRUE(m_network.lapd().sendData(vSetup.data(), vSetup.size()));
    // The kit answers the malformed SETUP directly, and the answer is the only frame the network
    // receives.
    ASSERT_TRUE(pump([&] { return !m_vReceived.empty(); }));
    Q931Message answer;
    ASSERT_TRUE(lastReceived(answer));
    EXPECT_EQ(q931mt::ReleaseComplete, answer.type());
    q931ie::CauseValue cause;
    ASSERT_NE(nullptr, answer.find(q931ie::Cause));
    ASSERT_TRUE(q931ie::parseCause(*answer.find(q931ie::Cause), cause));
    EXPECT_EQ(100, cause.m_ucValue);   // invalid information element contents
    // The refused SETUP must never reach layer 4 as a connect indication.
    for (const l4_ce_l3_msg& msg : portDoubles().m_vecToLayer4) {
        EXPECT_NE(N_CONNECT_INDICATION, msg.primitive);
    }
}


// The KitCalls tests run once for each case from kitCallsCases(), and each run is named by
// kitCallsCaseName.
INSTANTIATE_TEST_SUITE_P(Switches, KitCalls, ::testing::ValuesIn(kitCallsCases()), kitCallsCaseName);

} // namespace
} // namespace test
} // namespace isdnkit
