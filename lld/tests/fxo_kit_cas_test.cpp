// FXO calls through the ISDN kit's entries: layer-4 requests by l4_ceproc
// and the CES3 ring into ce_cas_proc, the line's bits read by timer_tick,
// PH_DI by lld_cas_proc, and the indications layer 4 gets on the S3CE ring;
// the real FXO line driver and the board simulator below.
#include "FxoTestSupport.h"

#include <isdnkit/zkit_port.h>

using namespace Telvaro;
using namespace FxoTest;

namespace {

// The kit's driver table holds a plain function pointer, so driverEntry reaches the current test's
// line through this static. TearDown sets it to null, after which driverEntry drops any command.
LldNiKorvaniFXO* s_pDriver = nullptr;
void driverEntry(void* in_pCmd) {
    if (s_pDriver != nullptr) s_pDriver->fromMeCmd(*static_cast<me_lld_cmds*>(in_pCmd));
}
// A setup entry for the driver table that does nothing.
void noSetup(unsigned char) {}

// The interface number sits in the high byte and channel 1 in the low byte; interface 3, for
// instance, would give 0x0301. busy() reads the same channel 1 of the kit's CAS table.
const unsigned short CHANTYPE = static_cast<unsigned short>(IFC << 8 | 1);

class KitCasTest : public FxoFixture {
protected:
    // Installs the stack engines in the kit and frees every call record from index 1 up. It then
    // counts interfaces up to this one (NumIfcUsed = IFC + 1) and gives this one the CAS T1 FXO
    // type, so its layer-4 requests take the CAS path.
    void SetUp() override {
        FxoFixture::SetUp();
        isdnkit::setKitEngines(&isdnkit::kitStackEngines());
        // Record 0 is left alone; the tests treat a record index of 1 or more from kitCallByLci as
        // a live call and a negative one as gone.
        for (unsigned int ui = 1; ui < ZKIT_NUM_CALL_RECORDS; ++ui) isdnkit::kitCallSetFree(PRIGD->calls[ui]);
        NumIfcUsed = IFC + 1;
        Interface_type[IFC] = INTERFACE_TYPE_CAS_T1;
        Swv_model[IFC] = SWV_CAS_T1_FXO;
    }
    void TearDown() override {
        // Cleared before the line is destroyed so that no late kit command reaches it; then the
        // buffer of every collected message is freed.
        s_pDriver = nullptr;
        for (const l4_ce_l3_msg& msg : m_vMsgs) release(msg);
        FxoFixture::TearDown();
    }
    // The line, in the NI driver table as its loader puts it, started and idle.
    void startLine(const Settings& in_s = Settings()) {
        makeLine(in_s);
        s_pDriver = m_pLine.get();
        // These are the same four entries the loader fills: setup, the command entry, the line
        // object and its type id.
        Lld_NI[IFC].setup = noSetup;
        Lld_NI[IFC].from_me_cmd = driverEntry;
        Lld_NI[IFC].lld = m_pLine.get();
        Lld_NI[IFC].type_id = 1;
        // The line's start activates it at the kit (MPH_AI); the kit's next
        // tick answers its start-up with current feed.
        ASSERT_TRUE(m_pLine->start());
        m_bStarted = true;
        // The kit's ticks carry the start-up forward, so the test ticks until IDLE, then ticks
        // three more times to check that the line stays there.
        ASSERT_TRUE(LldTest::waitFor([&] {
            timer_tick();
            return state() == "IDLE";
        }));
        for (int i = 0; i < 3; ++i) timer_tick();
        EXPECT_EQ("IDLE", state());
        // Nothing the line said before or during its start is a call.
        for (const l4_ce_l3_msg& msg : LldTest::takeLayer4Messages()) {
            EXPECT_NE(N_CONNECT_INDICATION, msg.primitive);
            release(msg);
        }
    }
    // Only a message with data holds a buffer; a data_len of zero means there is no refnum to
    // free.
    static void release(const l4_ce_l3_msg& in_msg) {
        if (in_msg.data_len != 0) (void)freebuf(in_msg.refnum, 0);
    }
    // Ticks the kit until layer 4 got a message with that primitive; its index.
    int tickUntil(unsigned char in_ucPrim, int in_iMs = 3000) {
        // Stays -1 if the primitive never arrives within in_iMs.
        int iFound = -1;
        (void)LldTest::waitFor(
            [&] {
                timer_tick();
                // Every message is kept in m_vMsgs, matched or not, so TearDown can free its
                // buffer.
                for (const l4_ce_l3_msg& msg : LldTest::takeLayer4Messages()) m_vMsgs.push_back(msg);
                // The search starts at m_uiSeen, one past the last match, so repeated calls for
                // the same primitive find successive messages. With [N_CONNECT_INDICATION,
                // N_CONN_ACK_INDICATION] collected and m_uiSeen at 0, a search for the ack returns
                // 1 and sets m_uiSeen to 2; after that the indication at 0 can no longer be found.
                for (size_t i = m_uiSeen; i < m_vMsgs.size(); ++i) {
                    if (m_vMsgs[i].primitive == in_ucPrim) {
                        iFound = static_cast<int>(i);
                        m_uiSeen = i + 1;
                        return true;
                    }
                }
                return false;
            },
            in_iMs);
        return iFound;
    }
    // A layer-4 request as the port sends it: l4_ceproc, then the CES3
    // thread's part (ce_cas_proc for a CAS interface).
    int request(l4_ce_l3_msg& io_msg) {
        const int iRc = l4_ceproc(&io_msg, 0);
        l4_ce_l3_msg queued;
        unsigned short usLength = 0;
        int iCasRc = 0;
        while (tsl3_rcv_msg(Zuredidu::QUEUE_CES3, &queued, &usLength) == 0) iCasRc = ce_cas_proc(&queued);
        // A negative l4_ceproc result wins; otherwise the result of the last ce_cas_proc call is
        // returned.
        return iRc < 0 ? iRc : iCasRc;
    }
    // A request without data for an existing call; data_len stays zero, so nothing is freed for it
    // later.
    int simple(unsigned char in_ucPrim, unsigned short in_usLci) {
        l4_ce_l3_msg msg;
        std::memset(&msg, 0, sizeof(msg));
        msg.primitive = in_ucPrim;
        msg.lci = in_usLci;
        msg.lci_chantype = CHANTYPE;
        return request(msg);
    }
    // N_CONN_RQ with a called number and a call id.
    int connect(const std::string& in_strDigits, const std::string& in_strCallId, unsigned short& out_usLci) {
        unsigned char* pBuf = nullptr;
        unsigned short usRef = 0;
        EXPECT_EQ(0, getbuf_telvaro(270, &pBuf, &usRef, __FILE__, __LINE__));
        std::memset(pBuf, 0, sizeof(conn_parms));
        conn_parms& parms = *reinterpret_cast<conn_parms*>(pBuf);
        parms.chantype = CHANTYPE;
        parms.call_kind = 1;
        std::string strCalled(1, static_cast<char>(0x81));
        strCalled += in_strDigits;
        std::memcpy(parms.var_data, strCalled.data(), strCalled.size());
        parms.called_off = 0;
        parms.called_len = static_cast<unsigned char>(strCalled.size());
        std::memcpy(parms.var_data + strCalled.size(), in_strCallId.c_str(), in_strCallId.size() + 1);
        parms.telvaro_call_id_off = static_cast<unsigned char>(strCalled.size());
        parms.telvaro_call_id_len = static_cast<unsigned char>(in_strCallId.size() + 1);
        l4_ce_l3_msg msg;
        std::memset(&msg, 0, sizeof(msg));
        msg.primitive = N_CONN_RQ;
        msg.lci_chantype = CHANTYPE;
        msg.data = pBuf;
        msg.refnum = usRef;
        msg.data_len = static_cast<unsigned short>(CONN_PARMS_FIXED + strCalled.size() + in_strCallId.size() + 1);
        const int iRc = request(msg);
        // The kit assigns the call's lci while handling the request and writes it into msg. It is
        // read back even when the request is refused, which SecondCallOnABusyLineIsRefused relies
        // on.
        out_usLci = msg.lci;
        return iRc;
    }
    // The calling number's first byte is skipped, just as the called number carries one byte ahead
    // of its digits, so a calling_len of 5 yields four digits such as "0700". No data, a short
    // message or a zero length each give an empty string.
    std::string callingOf(const l4_ce_l3_msg& in_msg) const {
        if (in_msg.data == nullptr || in_msg.data_len < CONN_PARMS_FIXED) return "";
        const conn_parms& parms = *reinterpret_cast<const conn_parms*>(in_msg.data);
        if (parms.calling_len < 1) return "";
        return std::string(reinterpret_cast<const char*>(parms.var_data + parms.calling_off + 1),
                           parms.calling_len - 1u);
    }
    // The kit's busy flag for channel 1 of this interface: 1 while a call holds it, 0 once the
    // call is cleared.
    unsigned char busy() const { return CASGD->chan[IFC][1].busy; }
    // An inbound call offered to layer 4; its N_CONNECT_INDICATION.
    l4_ce_l3_msg offerCall() {
        m_hBoard->setRingState(KorvaniAnalogBChannel::RINGING);
        const int i = tickUntil(N_CONNECT_INDICATION);
        EXPECT_GE(i, 0);
        // A failed search has already been recorded by EXPECT_GE; a value-initialised message is
        // returned so the test can go on.
        if (i < 0) return l4_ce_l3_msg();
        return m_vMsgs[static_cast<size_t>(i)];
    }

    // Every layer-4 message collected by tickUntil, both to search and so TearDown can free it.
    std::vector<l4_ce_l3_msg> m_vMsgs;
    size_t m_uiSeen = 0;
};

TEST_F(KitCasTest, InboundCallAnsweredThenClearedByLayer4) {
    Settings s;
    s.eNotify = In::eON_CALLER_ID;
    startLine(s);
    m_hBoard->setRingState(KorvaniAnalogBChannel::RINGING);
    ASSERT_TRUE(waitState("CALL_DETECTED"));
    m_hBoard->setCallerId("0700", "Carol");
    // Five ticks let the kit read the line's bits while the caller id is taken, before the second
    // ring.
    for (int i = 0; i < 5; ++i) timer_tick();
    m_hBoard->setRingState(KorvaniAnalogBChannel::RING_SILENT);
    m_hBoard->setRingState(KorvaniAnalogBChannel::RINGING);
    const int iInd = tickUntil(N_CONNECT_INDICATION);
    ASSERT_GE(iInd, 0);
    const l4_ce_l3_msg ind = m_vMsgs[static_cast<size_t>(iInd)];
    EXPECT_EQ(CHANTYPE, ind.lci_chantype);
    EXPECT_EQ("0700", callingOf(ind));
    // The offer has already taken a call record and marked the channel busy.
    EXPECT_GE(isdnkit::kitCallByLci(ind.lci), 1);
    EXPECT_EQ(1, busy());

    // Answering is synchronous: N_CONN_RS takes the line off hook and into CONNECTED before any
    // tick, and the kit then confirms with N_CONN_ACK_INDICATION.
    ASSERT_EQ(0, simple(N_CONN_RS, ind.lci));
    EXPECT_EQ("CONNECTED", state());
    EXPECT_EQ(KorvaniAnalogBChannel::OFF_HOOK, hook());
    ASSERT_GE(tickUntil(N_CONN_ACK_INDICATION), 0);

    // Clearing from layer 4 ends with N_DISCONNECT_CONFIRM, the line on hook, the channel free and
    // the call record gone.
    ASSERT_EQ(0, simple(N_DISC_RQ, ind.lci));
    ASSERT_GE(tickUntil(N_DISCONNECT_CONFIRM), 0);
    EXPECT_EQ("IDLE", state());
    EXPECT_EQ(KorvaniAnalogBChannel::ON_HOOK, hook());
    EXPECT_EQ(0, busy());
    EXPECT_LT(isdnkit::kitCallByLci(ind.lci), 0);
}

TEST_F(KitCasTest, CallerHangsUpBeforeTheAnswer) {
    startLine();
    const l4_ce_l3_msg ind = offerCall();
    m_hBoard->setRingState(KorvaniAnalogBChannel::RING_SILENT);  // and no ring after it
    // With no further ring the kit sends a disconnect indication for the offered call's lci. Layer
    // 4 then answers with N_REL_RQ rather than N_DISC_RQ and still gets a confirm.
    const int iDisc = tickUntil(N_DISCONNECT_INDICATION);
    ASSERT_GE(iDisc, 0);
    EXPECT_EQ(ind.lci, m_vMsgs[static_cast<size_t>(iDisc)].lci);
    ASSERT_EQ(0, simple(N_REL_RQ, ind.lci));
    ASSERT_GE(tickUntil(N_DISCONNECT_CONFIRM), 0);
    EXPECT_EQ("IDLE", state());
    EXPECT_EQ(0, busy());
    EXPECT_LT(isdnkit::kitCallByLci(ind.lci), 0);
}

TEST_F(KitCasTest, OutboundCallDialledConnectedThenClearedByTheFarEnd) {
    Settings s;
    s.strDisconnectTone = "busy";
    startLine(s);
    unsigned short usLci = 0;
    // "42" is dialled with call id "call-5". The record and the busy flag exist as soon as the
    // request returns, and the connect confirm carries the same lci.
    ASSERT_EQ(0, connect("42", "call-5", usLci));
    ASSERT_GE(isdnkit::kitCallByLci(usLci), 1);
    EXPECT_EQ(1, busy());
    const int iConf = tickUntil(N_CONNECT_CONFIRM);
    ASSERT_GE(iConf, 0);
    EXPECT_EQ(usLci, m_vMsgs[static_cast<size_t>(iConf)].lci);
    ASSERT_TRUE(waitState("CONNECTED"));
    EXPECT_EQ(KorvaniAnalogBChannel::OFF_HOOK, hook());
    const auto vecPlays = m_media.getJournal(SimMediaEngine::Record::ePLAY, CHANNEL);
    ASSERT_EQ(2u, vecPlays.size());
    EXPECT_EQ("dtmf_4", vecPlays[0].strText);
    EXPECT_EQ("dtmf_2", vecPlays[1].strText);
    EXPECT_EQ("call-5", vecPlays[0].strCallId);

    // The busy tone matches strDisconnectTone, so the kit passes the far end's clearing on with
    // cause byte 16, and layer 4's N_DISC_RQ finishes the call.
    m_media.injectSignal(CHANNEL, "busy", 0);
    const int iDisc = tickUntil(N_DISCONNECT_INDICATION);
    ASSERT_GE(iDisc, 0);
    EXPECT_EQ(16, m_vMsgs[static_cast<size_t>(iDisc)].cause[0]);
    ASSERT_EQ(0, simple(N_DISC_RQ, usLci));
    ASSERT_GE(tickUntil(N_DISCONNECT_CONFIRM), 0);
    ASSERT_TRUE(waitState("IDLE"));
    EXPECT_EQ(KorvaniAnalogBChannel::ON_HOOK, hook());
    EXPECT_EQ(0, busy());
    EXPECT_LT(isdnkit::kitCallByLci(usLci), 0);
}

TEST_F(KitCasTest, SecondCallOnABusyLineIsRefused) {
    startLine();
    const l4_ce_l3_msg ind = offerCall();
    unsigned short usLci = 0;
    // While the offered call holds channel 1, a new N_CONN_RQ returns a negative result. The kit
    // still sends a disconnect indication for the new lci, with cause byte 41, and keeps no record
    // for it.
    EXPECT_LT(connect("42", "call-6", usLci), 0);
    const int iDisc = tickUntil(N_DISCONNECT_INDICATION);
    ASSERT_GE(iDisc, 0);
    EXPECT_EQ(usLci, m_vMsgs[static_cast<size_t>(iDisc)].lci);
    EXPECT_EQ(41, m_vMsgs[static_cast<size_t>(iDisc)].cause[0]);
    EXPECT_LT(isdnkit::kitCallByLci(usLci), 0);
    EXPECT_GE(isdnkit::kitCallByLci(ind.lci), 1);  // the offered call goes on
}

TEST_F(KitCasTest, LineDownEndsTheConnectedCall) {
    startLine();
    const l4_ce_l3_msg ind = offerCall();
    ASSERT_EQ(0, simple(N_CONN_RS, ind.lci));
    // A PH_DI for this channel, shaped as the driver below would send it; lld_cas_proc accepts it
    // with 0 and the kit ends the connected call with cause byte 38.
    lld_l2_msg down;
    std::memset(&down, 0, sizeof(down));
    down.chantype = CHANTYPE;
    down.prim = PH_DI;
    ASSERT_EQ(0, lld_cas_proc(&down));
    const int iDisc = tickUntil(N_DISCONNECT_INDICATION);
    ASSERT_GE(iDisc, 0);
    EXPECT_EQ(38, m_vMsgs[static_cast<size_t>(iDisc)].cause[0]);
    ASSERT_EQ(0, simple(N_REL_RQ, ind.lci));
    ASSERT_GE(tickUntil(N_DISCONNECT_CONFIRM), 0);
    EXPECT_EQ(0, busy());
}

// Only the driver's command entry is removed here; the interface stays declared as CAS. Without
// that entry, lld_cas_proc refuses a PH_AI and ce_cas_proc refuses an N_CONN_RS, both with -1.
TEST_F(KitCasTest, NonCasInterfaceOrUnloadedDriverIsRefused) {
    startLine();
    Lld_NI[IFC].from_me_cmd = nullptr;
    lld_l2_msg up;
    std::memset(&up, 0, sizeof(up));
    up.chantype = CHANTYPE;
    up.prim = PH_AI;
    EXPECT_EQ(-1, lld_cas_proc(&up));
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.primitive = N_CONN_RS;
    msg.lci_chantype = CHANTYPE;
    EXPECT_EQ(-1, ce_cas_proc(&msg));
}

} // namespace
