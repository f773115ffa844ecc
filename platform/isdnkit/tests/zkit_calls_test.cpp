// The whole kit, driven through its C entries as the port drives them (the
// port's doubles play the layer threads, the D-channel driver and the
// restart and data-link procedures), against libpri on the other end of the
// D-channel: link establishment, calls both ways with clearing from either
// side, refusals, STATUS ENQUIRY, RESTART of a channel and of the
// interface, and the loss of layer 2 — for each switch variant, with the
// kit on the user and on the network side.  Every frame exchanged is
// captured and must decode as LAPD and Q.931.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// libpri.h names one of its timers like the kit's T309 timer code; in this
// file the kit's goes by another name.
#define PRI_TIMER_T309 ZKIT_PRI_TIMER_T309
#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

#include "../../q931_msg.h"
#include "../../zkit_internal.h"
#include "PortDoubles.h"
#undef PRI_TIMER_T309

#include "FrameLink.h"
#include "LibpriPeer.h"
#include "PcapWriter.h"

namespace isdnkit {
namespace test {
namespace {

struct Case {
    const char* name;
    unsigned char model;   // Swv_model
    int switchType;        // libpri's
    bool network;          // the kit's side
};

// What layer 4 received: the record and a copy of its data block (the
// block's stack buffer is released as the port's event would).
struct Indication {
    l4_ce_l3_msg msg;
    std::vector<uint8_t> block;

    const conn_parms* parms() const
    {
        return block.size() >= CONN_PARMS_FIXED ? reinterpret_cast<const conn_parms*>(block.data()) : nullptr;
    }
    std::vector<uint8_t> area(unsigned char in_ucLen, unsigned char in_ucOff) const
    {
        if (parms() == nullptr || static_cast<size_t>(CONN_PARMS_FIXED + in_ucOff + in_ucLen) > block.size()) {
            return {};
        }
        return std::vector<uint8_t>(block.begin() + CONN_PARMS_FIXED + in_ucOff,
                                    block.begin() + CONN_PARMS_FIXED + in_ucOff + in_ucLen);
    }
    // The received layer-3 message the block carries.
    std::vector<uint8_t> raw() const { return parms() ? area(parms()->cs0_len, parms()->cs0_off) : std::vector<uint8_t>{}; }
    int rawType() const
    {
        const std::vector<uint8_t> v = raw();
        if (v.size() < 3 || v[0] != Q931_PD || v.size() < 3u + static_cast<size_t>(v[1] & 0x0F)) {
            return -1;
        }
        return v[2 + (v[1] & 0x0F)];
    }
};

class KitCalls : public ::testing::TestWithParam<Case> {
protected:
    KitCalls()
        : m_strPcap(capturePath()), m_bPcapOpen(openCapture()),
          m_peer(m_link, GetParam().network ? PRI_CPE : PRI_NETWORK, GetParam().switchType), m_kit(m_link)
    {
    }

    // Before libpri starts: its first frame goes out at once.
    bool openCapture()
    {
        if (!m_pcap.open(m_strPcap, GetParam().network)) {
            return false;
        }
        m_link.setCapture(&m_pcap);
        return true;
    }

    static std::string capturePath()
    {
        std::string strName = std::string("isdnkit-calls-") + std::to_string(::getpid()) + "-" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        for (char& c : strName) {
            if (c == '/') {
                c = '_';
            }
        }
        return ::testing::TempDir() + strName;
    }

    // Layer 4 records every indication with a copy of its block and lets
    // the block go, as the port's event would.
    void recordLayer4()
    {
        portDoubles().m_fnToLayer4 = [this](l4_ce_l3_msg* in_pMsg) {
            Indication ind{*in_pMsg, {}};
            if (in_pMsg->data_len != 0 && in_pMsg->data != nullptr) {
                ind.block.assign(in_pMsg->data, in_pMsg->data + in_pMsg->data_len);
                (void)freebuf(in_pMsg->refnum, 0);
            }
            m_vInd.push_back(ind);
        };
    }

    void SetUp() override
    {
        prepareKit(m_link);
        recordLayer4();

        ASSERT_EQ(0, configureInterface(0, GetParam().model, GetParam().network));
        ASSERT_EQ(0, porinit());
        ASSERT_EQ(0, request(N_START_RQ, 0, 0));
        // Layer 1 comes up: the driver reports it, the data link follows.
        ASSERT_EQ(0, reportLayer1(MPH_AI));
        m_kit.resetClock();
        ASSERT_TRUE(pump([&] { return count(N_STATUS_INDICATION, CONN_ID_INVALID, LINE_READY) > 0 && m_peer.up(); }))
            << why();
    }

    void TearDown() override
    {
        m_link.setCapture(nullptr);
        m_pcap.close();
        if (!HasFailure() && m_bPcapOpen) {
            EXPECT_EQ(m_link.delivered(End::Local) + m_link.delivered(End::Peer), m_pcap.frames());
            const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
            passedCaptures().push_back(
                {std::string(pInfo->test_suite_name()) + "." + pInfo->name(), m_strPcap, m_pcap.frames()});
        }
        portDoubles().m_fnToLayer4 = nullptr;
    }

    // The captures of the cases that passed are decoded together, by one
    // tshark run: starting tshark costs about a second of CPU, which once
    // per case was most of this program's time.  Each case's frames are
    // then checked on their own.  The captures are kept when a case or
    // this check failed, or when ISDNKIT_TEST_KEEP_PCAP is set.
    struct Capture {
        std::string strCase;
        std::string strPath;
        unsigned uiFrames;
    };
    static std::vector<Capture>& passedCaptures()
    {
        static std::vector<Capture> s_vCaptures;
        return s_vCaptures;
    }

    static void TearDownTestSuite()
    {
        std::vector<Capture> vCaptures;
        vCaptures.swap(passedCaptures());
        if (vCaptures.empty()) {
            return;
        }
        const std::string strAll =
            ::testing::TempDir() + "isdnkit-calls-" + std::to_string(::getpid()) + "-all.pcap";
        if (concatenateCaptures(vCaptures, strAll)) {
            std::string strText;
            if (decodeWithTshark(strAll, strText)) {
                unsigned uiFirst = 1;
                for (const Capture& capture : vCaptures) {
                    const std::string strFrames = framesText(strText, uiFirst, capture.uiFrames);
                    uiFirst += capture.uiFrames;
                    SCOPED_TRACE(capture.strCase + ", " + capture.strPath);
                    EXPECT_EQ(std::string::npos, strFrames.find("Malformed")) << strFrames;
                    EXPECT_EQ(std::string::npos, strFrames.find("[Expert Info (Error")) << strFrames;
                    EXPECT_NE(std::string::npos, strFrames.find("Link Access Procedure, Channel D (LAPD)"));
                    EXPECT_NE(std::string::npos, strFrames.find("Q.931"));
                }
            }
        } else {
            ADD_FAILURE() << "cannot write " << strAll;
        }
        if (!std::getenv("ISDNKIT_TEST_KEEP_PCAP") && !::testing::Test::HasFailure()) {
            for (const Capture& capture : vCaptures) {
                std::remove(capture.strPath.c_str());
            }
        }
        std::remove(strAll.c_str());
    }

    // One pcap file holding the frames of every capture in turn (each
    // capture's own global header dropped but the first).
    static bool concatenateCaptures(const std::vector<Capture>& in_vCaptures, const std::string& in_strPath)
    {
        std::FILE* pOut = std::fopen(in_strPath.c_str(), "wb");
        if (pOut == nullptr) {
            return false;
        }
        bool bOk = true;
        bool bFirst = true;
        for (const Capture& capture : in_vCaptures) {
            std::FILE* pIn = std::fopen(capture.strPath.c_str(), "rb");
            if (pIn == nullptr || (!bFirst && std::fseek(pIn, 24, SEEK_SET) != 0)) {
                bOk = false;
            }
            char aBuf[4096];
            size_t szRead;
            while (pIn != nullptr && (szRead = std::fread(aBuf, 1, sizeof aBuf, pIn)) > 0) {
                bOk = bOk && std::fwrite(aBuf, 1, szRead, pOut) == szRead;
            }
            if (pIn != nullptr) {
                std::fclose(pIn);
            }
            bFirst = false;
        }
        return std::fclose(pOut) == 0 && bOk;
    }

    // What "tshark -V" printed for frames in_uiFirst .. in_uiFirst + in_uiCount - 1
    // (each frame's decode opens with a line "Frame <number>: ...").
    static std::string framesText(const std::string& in_strText, unsigned in_uiFirst, unsigned in_uiCount)
    {
        auto frameStart = [&](unsigned in_uiFrame) {
            const std::string strHead = "Frame " + std::to_string(in_uiFrame) + ": ";
            if (in_strText.compare(0, strHead.size(), strHead) == 0) {
                return size_t(0);
            }
            const size_t szPos = in_strText.find("\n" + strHead);
            return szPos == std::string::npos ? szPos : szPos + 1;
        };
        const size_t szBegin = frameStart(in_uiFirst);
        if (szBegin == std::string::npos || in_uiCount == 0) {
            return std::string();
        }
        const size_t szEnd = frameStart(in_uiFirst + in_uiCount);
        return in_strText.substr(szBegin, szEnd == std::string::npos ? std::string::npos : szEnd - szBegin);
    }

    bool pump(const std::function<bool()>& in_cond, unsigned in_uiMs = 4000)
    {
        return pumpUntil({&m_kit, &m_peer}, in_cond, in_uiMs);
    }

    // ---- layer 4 --------------------------------------------------------------
    int request(unsigned char in_ucPrim, unsigned short in_usLci, unsigned short in_usChanType,
                unsigned char in_ucCause0 = 0, unsigned char in_ucCause1 = 0,
                const std::vector<uint8_t>& in_vBlock = {})
    {
        l4_ce_l3_msg msg = layer4Request(in_ucPrim, in_usLci, in_usChanType);
        msg.cause[0] = in_ucCause0;
        msg.cause[1] = in_ucCause1;
        attachBlock(msg, in_vBlock);
        const int iResult = l4_ceproc(&msg, 0);
        m_usLastLci = msg.lci;
        return iResult;
    }

    // N_CONN_RQ as the port's connect request builds it; the connection id.
    unsigned short connect(unsigned short in_usChanType, const std::string& in_strCalled,
                           const std::string& in_strCallId)
    {
        std::vector<uint8_t> vBlock(CONN_PARMS_FIXED, 0);
        conn_parms header;
        std::memset(&header, 0, sizeof(header));
        std::vector<uint8_t> vVar;
        const std::string strCalling = "4255550100";
        header.calling_off = 0;
        vVar.push_back(0xA1);   // national number, E.164, no octet 3a
        vVar.insert(vVar.end(), strCalling.begin(), strCalling.end());
        header.calling_len = static_cast<unsigned char>(vVar.size());
        header.called_off = static_cast<unsigned char>(vVar.size());
        vVar.push_back(0xA1);
        vVar.insert(vVar.end(), in_strCalled.begin(), in_strCalled.end());
        header.called_len = static_cast<unsigned char>(vVar.size() - header.called_off);
        header.telvaro_call_id_off = static_cast<unsigned char>(vVar.size());
        vVar.insert(vVar.end(), in_strCallId.begin(), in_strCallId.end());
        vVar.push_back(0);
        header.telvaro_call_id_len = static_cast<unsigned char>(in_strCallId.size() + 1);
        header.chantype = in_usChanType;
        header.call_kind = 1;
        std::memcpy(vBlock.data(), &header, CONN_PARMS_FIXED);
        vBlock.insert(vBlock.end(), vVar.begin(), vVar.end());
        if (request(N_CONN_RQ, 0, in_usChanType, 0, 0, vBlock) != 0) {
            return CONN_ID_INVALID;
        }
        return m_usLastLci;
    }

    // Alerting / disconnect block with a Progress indicator, as the port builds it.
    static std::vector<uint8_t> progressBlock(unsigned char in_ucLocation, unsigned char in_ucDescription)
    {
        std::vector<uint8_t> vBlock(CONN_PARMS_FIXED, 0);
        vBlock[offsetof(conn_parms, cs0_len)] = 6;
        const uint8_t aVar[] = {0x1E, 0xFF, 0x1E, 0x02, static_cast<uint8_t>(in_ucLocation | 0x80),
                                static_cast<uint8_t>(in_ucDescription | 0x80)};
        vBlock.insert(vBlock.end(), aVar, aVar + sizeof(aVar));
        return vBlock;
    }

    size_t count(unsigned char in_ucPrim, unsigned short in_usLci, int in_iCause0 = -1) const
    {
        size_t sz = 0;
        for (const Indication& ind : m_vInd) {
            sz += ind.msg.primitive == in_ucPrim && ind.msg.lci == in_usLci &&
                  (in_iCause0 < 0 || ind.msg.cause[0] == in_iCause0);
        }
        return sz;
    }
    const Indication* last(unsigned char in_ucPrim, unsigned short in_usLci) const
    {
        for (auto it = m_vInd.rbegin(); it != m_vInd.rend(); ++it) {
            if (it->msg.primitive == in_ucPrim && it->msg.lci == in_usLci) {
                return &*it;
            }
        }
        return nullptr;
    }
    bool ended(unsigned short in_usLci) const
    {
        return PRIGD->calls[in_usLci].conn_id == CONN_ID_INVALID &&
               (count(N_DISCONNECT_INDICATION, in_usLci) + count(N_DISCONNECT_CONFIRM, in_usLci)) > 0;
    }
    unsigned char state(unsigned short in_usLci) const { return PRIGD->calls[in_usLci].NLS_state; }

    std::string why() const
    {
        std::string str = "layer 4:";
        char aBuf[64];
        for (const Indication& ind : m_vInd) {
            std::snprintf(aBuf, sizeof aBuf, " %u/%x/%u.%u", ind.msg.primitive, ind.msg.lci, ind.msg.cause[0],
                          ind.msg.cause[1]);
            str += aBuf;
        }
        str += "\nlibpri:";
        for (const LibpriPeer::Event& ev : m_peer.events()) {
            str += " " + ev.name;
        }
        str += "\nkit log:";
        for (const std::string& strLine : portDoubles().m_vecLog) {
            str += " " + strLine;
        }
        return str + "\n" + m_peer.messageText();
    }

    // ---- libpri -------------------------------------------------------------------
    q931_call* libpriCalls(int in_iChannel, const char* in_szCalled)
    {
        q931_call* pCall = pri_new_call(m_peer.ctrl());
        if (pCall == nullptr) {
            return nullptr;
        }
        struct pri_sr* pSr = pri_sr_new();
        pri_sr_set_channel(pSr, in_iChannel, 1, 0);
        pri_sr_set_bearer(pSr, PRI_TRANS_CAP_SPEECH,
                          GetParam().model == SWV_NET5 ? PRI_LAYER_1_ALAW : PRI_LAYER_1_ULAW);
        std::string strCalled(in_szCalled);
        pri_sr_set_called(pSr, &strCalled[0], PRI_NATIONAL_ISDN, 1);
        const int iResult = pri_setup(m_peer.ctrl(), pCall, pSr);
        pri_sr_free(pSr);
        return iResult == 0 ? pCall : nullptr;
    }

    // Our call on a channel, answered by libpri.
    unsigned short activeOutgoing(unsigned char in_ucChannel, LibpriPeer::Event& out_ring)
    {
        m_peer.clearEvents();
        const unsigned short usLci = connect(in_ucChannel, "5551234", "out-" + std::to_string(in_ucChannel));
        if (usLci == CONN_ID_INVALID || !pump([&] { return m_peer.count(PRI_EVENT_RING) > 0; })) {
            ADD_FAILURE() << "no RING at libpri\n" << why();
            return usLci;
        }
        out_ring = *m_peer.last(PRI_EVENT_RING);
        pri_answer(m_peer.ctrl(), out_ring.call, out_ring.channel, 0);
        if (!pump([&] { return state(usLci) == NLS_STATE_ACTIVE; })) {
            ADD_FAILURE() << "call not active\n" << why();
        }
        return usLci;
    }

    std::string m_strPcap;
    FrameLink m_link;
    PcapWriter m_pcap;
    bool m_bPcapOpen;
    LibpriPeer m_peer;
    KitPump m_kit;
    std::vector<Indication> m_vInd;
    unsigned short m_usLastLci = CONN_ID_INVALID;
};

TEST_P(KitCalls, TheLinkComesUpThroughLayerOneAndLayer4HearsOfIt)
{
    // SetUp brought it up; what layer 4 and the driver saw on the way.
    ASSERT_GE(m_vInd.size(), 2u);
    EXPECT_EQ(N_STATUS_INDICATION, m_vInd[0].msg.primitive);
    EXPECT_EQ(LINE_ACTIVE, m_vInd[0].msg.cause[0]);
    EXPECT_EQ(0x0000, m_vInd[0].msg.lci_chantype);
    EXPECT_EQ(1u, count(N_STATUS_INDICATION, CONN_ID_INVALID, LINE_READY));
    EXPECT_EQ(DL_STATE_ESTABLISHED, PRIGD->dl_state[0][0]);
    ASSERT_FALSE(portDoubles().m_vecNiCmds.empty());
    EXPECT_EQ(NI_RESET, portDoubles().m_vecNiCmds[0].prim);
    EXPECT_EQ(GetParam().model, portDoubles().m_vecNiCmds[0].u.ni_reset.swv_model);
    EXPECT_GT(portDoubles().m_uiFramesSent, 0u);
    // Traces: layer 1 up, our SABME command, a UA response either way.
    const auto& vTokens = portDoubles().m_vecLapTokens;
    auto traced = [&](int in_iSent, unsigned short in_usToken) {
        return std::find(vTokens.begin(), vTokens.end(), std::make_pair(in_iSent, in_usToken)) != vTokens.end();
    };
    EXPECT_TRUE(traced(0, PH_AI));
    EXPECT_TRUE(traced(1, LAPTOK_SABME_C));
    EXPECT_TRUE(traced(0, LAPTOK_UA_R) || traced(1, LAPTOK_UA_R));
    EXPECT_FALSE(traced(0, LAPTOK_INCORRECT_FRAME) || traced(1, LAPTOK_INCORRECT_FRAME));
    EXPECT_EQ(0u, portDoubles().m_uiFramesRefused);
    EXPECT_TRUE(portDoubles().m_vecFatal.empty());
    EXPECT_EQ(0u, portDoubles().buffersInUse());
}

TEST_P(KitCalls, OurCallGoesThroughAlertingAndConnectAndClearsFromEitherSide)
{
    for (bool bWeClear : {true, false}) {
        SCOPED_TRACE(bWeClear ? "we clear" : "libpri clears");
        m_peer.clearEvents();
        m_vInd.clear();   // connection ids are used again
        const unsigned char ucChannel = bWeClear ? 3 : 4;
        const unsigned short usLci = connect(ucChannel, "5551234", bWeClear ? "call-a" : "call-b");
        ASSERT_NE(CONN_ID_INVALID, usLci);
        EXPECT_EQ(ucChannel, PRIGD->calls[usLci].chantype);
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RING) > 0; })) << why();
        const LibpriPeer::Event ring = *m_peer.last(PRI_EVENT_RING);
        EXPECT_EQ(ucChannel, ring.channel & 0xFF);
        EXPECT_EQ(std::make_pair(static_cast<unsigned short>(ucChannel), std::string(bWeClear ? "call-a" : "call-b")),
                  portDoubles().m_vecCallStarts.back());
        EXPECT_EQ(0x0000, PRIGD->calls[usLci].crv & 0x8000);   // our call reference: flag clear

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
        EXPECT_EQ(NLS_STATE_ACTIVE, state(usLci));

        if (bWeClear) {
            ASSERT_EQ(0, request(N_DISC_RQ, usLci, ucChannel, 16));
            ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP_REQ) > 0; })) << why();
            pri_hangup(m_peer.ctrl(), ring.call, 16);
            ASSERT_TRUE(pump([&] { return ended(usLci); })) << why();
            EXPECT_EQ(1u, count(N_DISCONNECT_CONFIRM, usLci));
            EXPECT_EQ(0u, count(N_DISCONNECT_INDICATION, usLci));
        } else {
            pri_hangup(m_peer.ctrl(), ring.call, 17);
            ASSERT_TRUE(pump([&] { return count(N_DISCONNECT_INDICATION, usLci) > 0; })) << why();
            const Indication& disc = *last(N_DISCONNECT_INDICATION, usLci);
            EXPECT_EQ(17, disc.msg.cause[0]);
            EXPECT_EQ(q931mt::Disconnect, disc.rawType());
            ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
            pri_hangup(m_peer.ctrl(), ring.call, 17);
            ASSERT_TRUE(pump([&] { return ended(usLci); })) << why();
            // A release request crossing the kit's own clearing is harmless.
            EXPECT_EQ(1u, count(N_DISCONNECT_CONFIRM, usLci));
        }
        EXPECT_EQ(NLS_STATE_NULL, state(usLci));
        EXPECT_EQ(static_cast<unsigned short>(ucChannel), portDoubles().m_vecCallEnds.back());
    }
    EXPECT_EQ(0u, portDoubles().buffersInUse());
}

TEST_P(KitCalls, LibpriCallsUsAndTheConnectIndicationCarriesTheSetup)
{
    for (bool bWeClear : {true, false}) {
        SCOPED_TRACE(bWeClear ? "we clear" : "libpri clears");
        const int iChannel = bWeClear ? 5 : 6;
        m_vInd.clear();   // connection ids are used again
        const size_t szBefore = 0;
        q931_call* pCall = libpriCalls(iChannel, "5551234");
        ASSERT_NE(nullptr, pCall);
        const Indication* pConn = nullptr;
        ASSERT_TRUE(pump([&] {
            for (size_t sz = szBefore; sz < m_vInd.size(); ++sz) {
                if (m_vInd[sz].msg.primitive == N_CONNECT_INDICATION) {
                    pConn = &m_vInd[sz];
                }
            }
            return pConn != nullptr;
        })) << why();
        const Indication conn = *pConn;
        const unsigned short usLci = conn.msg.lci;
        ASSERT_GE(usLci, ZKIT_FIRST_CALL_RECORD);
        ASSERT_LE(usLci, ZKIT_LAST_CALL_RECORD);
        EXPECT_EQ(iChannel, conn.msg.lci_chantype);
        EXPECT_EQ(usLci, PRIGD->calls[usLci].conn_id);
        EXPECT_EQ(iChannel, PRIGD->calls[usLci].chantype);
        EXPECT_EQ(GetParam().network ? NLS_STATE_CALL_DELIVERED : NLS_STATE_CALL_RECEIVED, state(usLci));
        EXPECT_NE(0, PRIGD->calls[usLci].crv & 0x8000);   // flag set: the peer chose it
        ASSERT_NE(nullptr, conn.parms());
        EXPECT_EQ(iChannel, conn.parms()->chantype);
        EXPECT_EQ(1, conn.parms()->call_kind);
        EXPECT_EQ(q931mt::Setup, conn.rawType());
        const std::vector<uint8_t> vCalled = conn.area(conn.parms()->called_len, conn.parms()->called_off);
        ASSERT_FALSE(vCalled.empty());
        EXPECT_EQ("5551234", std::string(vCalled.begin() + 1, vCalled.end()));
        const std::vector<uint8_t> vId =
            conn.area(conn.parms()->telvaro_call_id_len, conn.parms()->telvaro_call_id_off);
        EXPECT_EQ(portDoubles().m_strLastCallId + '\0', std::string(vId.begin(), vId.end()));

        m_peer.clearEvents();
        ASSERT_EQ(0, request(N_CALL_PROC_RQ, usLci, static_cast<unsigned short>(iChannel)));
        ASSERT_EQ(0, request(N_ALERT_RQ, usLci, static_cast<unsigned short>(iChannel), 0, 0, progressBlock(0, 8)));
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RINGING) > 0; })) << why();
        ASSERT_EQ(0, request(N_CONN_RS, usLci, static_cast<unsigned short>(iChannel)));
        ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_ANSWER) > 0 && state(usLci) == NLS_STATE_ACTIVE; }))
            << why();
        if (!GetParam().network) {
            ASSERT_TRUE(pump([&] { return count(N_CONN_ACK_INDICATION, usLci) > 0; })) << why();
            EXPECT_EQ(q931mt::ConnectAcknowledge, last(N_CONN_ACK_INDICATION, usLci)->rawType());
        }
        if (bWeClear) {
            ASSERT_EQ(0, request(N_DISC_RQ, usLci, static_cast<unsigned short>(iChannel), 16));
            ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP_REQ) > 0; })) << why();
            pri_hangup(m_peer.ctrl(), pCall, 16);
        } else {
            pri_hangup(m_peer.ctrl(), pCall, 16);
            ASSERT_TRUE(pump([&] { return count(N_DISCONNECT_INDICATION, usLci) > 0; })) << why();
            EXPECT_EQ(16, last(N_DISCONNECT_INDICATION, usLci)->msg.cause[0]);
            ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
            pri_hangup(m_peer.ctrl(), pCall, 16);
        }
        ASSERT_TRUE(pump([&] { return ended(usLci); })) << why();
        EXPECT_EQ(static_cast<unsigned short>(iChannel), portDoubles().m_vecCallEnds.back());
    }
    EXPECT_EQ(0u, portDoubles().buffersInUse());
}

TEST_P(KitCalls, RefusedCallsCarryTheirCause)
{
    {
        SCOPED_TRACE("the port's filter refuses libpri's call at once");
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
        EXPECT_EQ(9, m_peer.last(PRI_EVENT_HANGUP)->channel & 0xFF);
        pri_hangup(m_peer.ctrl(), pCall, 21);
        unsigned short usLci = CONN_ID_INVALID;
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
        pri_hangup(m_peer.ctrl(), m_peer.last(PRI_EVENT_RING)->call, 34);
        ASSERT_TRUE(pump([&] { return count(N_DISCONNECT_INDICATION, usLci) > 0; })) << why();
        EXPECT_EQ(34, last(N_DISCONNECT_INDICATION, usLci)->msg.cause[0]);
        ASSERT_TRUE(pump([&] { return ended(usLci); })) << why();
    }
    {
        SCOPED_TRACE("a request for a connection that is gone is refused");
        EXPECT_EQ(0, request(N_CONN_RS, 700, 0x0001));   // handed to CES3
        portDoubles().pump();
        EXPECT_TRUE(portDoubles().logContains("ce_pri_proc : request for an unknown connection, lci/prim"));
    }
    EXPECT_EQ(0u, portDoubles().buffersInUse());
}

TEST_P(KitCalls, StatusEnquiryIsAnsweredAndReachesLayer4)
{
    LibpriPeer::Event ring{};
    const unsigned short usLci = activeOutgoing(12, ring);
    ASSERT_EQ(NLS_STATE_ACTIVE, state(usLci));
    ASSERT_EQ(0, request(N_STAT_INQ_RQ, usLci, 12));
    ASSERT_TRUE(pump([&] { return count(N_STATUS_INDICATION, usLci, CAUSE_IND) > 0; })) << why();
    const Indication& status = *last(N_STATUS_INDICATION, usLci);
    EXPECT_EQ(30, status.msg.cause[1]);   // response to STATUS ENQUIRY
    EXPECT_EQ(Q931_STATUS, status.rawType());
    EXPECT_EQ(NLS_STATE_ACTIVE, state(usLci));
    ASSERT_EQ(0, request(N_REL_RQ, usLci, 12, 16));
    ASSERT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_HANGUP) > 0; })) << why();
    pri_hangup(m_peer.ctrl(), ring.call, 16);
    ASSERT_TRUE(pump([&] { return ended(usLci); })) << why();
    EXPECT_EQ(1u, count(N_DISCONNECT_CONFIRM, usLci));
    EXPECT_EQ(0u, portDoubles().buffersInUse());
}

TEST_P(KitCalls, RestartOfAChannelAndOfTheInterfaceBothWays)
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

TEST_P(KitCalls, LayerTwoLostAndReestablishedKeepsTheActiveCall)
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

// The kit against our own LAPD as the network side, with hand-made Q.931
// messages: for what libpri cannot be made to send.
class KitAgainstLapd : public ::testing::Test {
protected:
    KitAgainstLapd() : m_kit(m_link), m_network(m_link, End::Peer, Side::Network) {}

    void SetUp() override
    {
        prepareKit(m_link);
        m_network.onData = [this](const Frame& in_frame) { m_vReceived.push_back(in_frame); };
    }
    void TearDown() override { portDoubles().m_fnToLayer4 = nullptr; }

    // Interface 0 (NI-2, user side); with in_bNfas interface 1 joins its
    // NFAS group without a D-channel of its own, as the port sets it up.
    void start(bool in_bNfas)
    {
        ASSERT_EQ(0, configureInterface(0, SWV_US_NI2_PRI, false));
        if (in_bNfas) {
            ASSERT_EQ(0, configureInterface(1, SWV_US_NI2_PRI, false, ZKIT_NO_TEI));
        }
        ASSERT_EQ(0, porinit());
        if (in_bNfas) {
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
        ASSERT_EQ(0, l4_ceproc(&start, 0));
        ASSERT_EQ(0, reportLayer1(MPH_AI));
        m_network.start();
        ASSERT_TRUE(pump([&] { return m_network.lapd().established() && PRIGD->dl_state[0][0] == DL_STATE_ESTABLISHED; }));
    }
    bool pump(const std::function<bool()>& in_cond) { return pumpUntil({&m_kit, &m_network}, in_cond, 3000); }
    int request(l4_ce_l3_msg& io_msg, const std::vector<uint8_t>& in_vBlock = {})
    {
        io_msg.src = ZKIT_REQUEST_SRC;
        attachBlock(io_msg, in_vBlock);
        return l4_ceproc(&io_msg, 0);
    }
    // The last layer-3 message the network received, decoded.
    bool lastReceived(Q931Message& out_msg)
    {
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
    EXPECT_TRUE(lineReady(0x0100));
    portDoubles().m_fnToLayer4 = freeLayer4Data;

    // The network offers a call on channel 5 of interface id 1.
    Q931Message setup(q931mt::Setup, 0x0101, false);
    setup.add(q931ie::bearerCapabilitySpeech(q931ie::Layer1Ulaw));
    setup.add(q931ie::channelIdFor(5, true, true, 1));
    q931ie::PartyNumber called;
    called.m_strDigits = "2000";
    setup.add(q931ie::partyNumber(q931ie::CalledPartyNumber, called));
    const std::vector<uint8_t> vSetup = setup.encode();
    ASSERT_TRUE(network.lapd().sendData(vSetup.data(), vSetup.size()));
    const l4_ce_l3_msg* pConn = nullptr;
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
    l4_ce_l3_msg out = layer4Request(N_CONN_RQ, 0, 0x0107);
    ASSERT_EQ(0, l4_ceproc(&out, 0));
    ASSERT_TRUE(pumpUntil({&kit, &network}, [&] { return !vReceived.empty(); }, 3000));
    Q931Message outSetup;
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
    ASSERT_TRUE(pump([&] { return !m_vReceived.empty(); }));
    Q931Message msg;
    ASSERT_TRUE(lastReceived(msg));
    EXPECT_EQ(q931mt::Setup, msg.type());
    EXPECT_FALSE(msg.has(q931ie::Display));
    EXPECT_TRUE(portDoubles().logContains("ce_pri_proc : connection parameter area outside the block, ignored"));
    EXPECT_TRUE(portDoubles().logContains("ce_pri_proc : call id without its end, ignored"));
    EXPECT_TRUE(portDoubles().logContains("ce_pri_proc : information element runs past its area, dropped"));
    EXPECT_TRUE(portDoubles().m_vecCallStarts.empty());

    // A facility request of a connection that does not exist is refused and
    // its block released.
    l4_ce_l3_msg facility = layer4Request(N_FACILITY_RQ, 500, 0x0002);
    ASSERT_EQ(0, request(facility, std::vector<uint8_t>(CONN_PARMS_FIXED + 4, 0)));
    portDoubles().pump();
    EXPECT_TRUE(portDoubles().logContains("ce_pri_proc : request for an unknown connection, lci/prim"));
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
    for (const ServiceCase& c : {ServiceCase{B_CH_OOS, 0, false}, ServiceCase{B_CH_OOS, 32, false},
                                 ServiceCase{B_CH_INS, 255, false}, ServiceCase{B_CH_MAINT, 200, false},
                                 ServiceCase{B_CH_OOS, 3, true}, ServiceCase{B_CH_INS, 3, true}}) {
        SCOPED_TRACE(static_cast<int>(c.ucChannel));
        portDoubles().m_vecLog.clear();
        l4_ce_l3_msg msg = layer4Request(N_STAT_RQ, CONN_ID_INVALID, 0x0000);
        msg.cause[0] = c.ucSub;
        msg.cause[1] = c.ucChannel;
        ASSERT_EQ(0, request(msg, std::vector<uint8_t>(4, 0)));
        portDoubles().pump();
        EXPECT_EQ(!c.bTaken, portDoubles().logContains(strRefused));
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
    vChannelId.resize(vChannelId.size() + 32, 0x00);     // ... and none of 1..256
    setup.add(Q931Ie(0, q931ie::ChannelId, vChannelId));
    q931ie::PartyNumber called;
    called.m_strDigits = "2000";
    setup.add(q931ie::partyNumber(q931ie::CalledPartyNumber, called));
    const std::vector<uint8_t> vSetup = setup.encode();
    ASSERT_TRUE(m_network.lapd().sendData(vSetup.data(), vSetup.size()));
    ASSERT_TRUE(pump([&] { return !m_vReceived.empty(); }));
    Q931Message answer;
    ASSERT_TRUE(lastReceived(answer));
    EXPECT_EQ(q931mt::ReleaseComplete, answer.type());
    q931ie::CauseValue cause;
    ASSERT_NE(nullptr, answer.find(q931ie::Cause));
    ASSERT_TRUE(q931ie::parseCause(*answer.find(q931ie::Cause), cause));
    EXPECT_EQ(100, cause.m_ucValue);   // invalid information element contents
    for (const l4_ce_l3_msg& msg : portDoubles().m_vecToLayer4) {
        EXPECT_NE(N_CONNECT_INDICATION, msg.primitive);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, KitCalls,
    ::testing::Values(Case{"ni2_user", SWV_US_NI2_PRI, PRI_SWITCH_NI2, false},
                      Case{"ni2_network", SWV_US_NI2_PRI, PRI_SWITCH_NI2, true},
                      Case{"dms100_user", SWV_DMS_PRI, PRI_SWITCH_DMS100, false},
                      Case{"dms100_network", SWV_DMS_PRI, PRI_SWITCH_DMS100, true},
                      Case{"5ess_user", SWV_5ESS_PRI, PRI_SWITCH_LUCENT5E, false},
                      Case{"5ess_network", SWV_5ESS_PRI, PRI_SWITCH_LUCENT5E, true},
                      Case{"4ess_user", SWV_4ESS, PRI_SWITCH_ATT4ESS, false},
                      Case{"4ess_network", SWV_4ESS, PRI_SWITCH_ATT4ESS, true},
                      Case{"net5_user", SWV_NET5, PRI_SWITCH_EUROISDN_E1, false},
                      Case{"net5_network", SWV_NET5, PRI_SWITCH_EUROISDN_E1, true}),
    [](const ::testing::TestParamInfo<Case>& in_info) { return std::string(in_info.param.name); });

} // namespace
} // namespace test
} // namespace isdnkit
