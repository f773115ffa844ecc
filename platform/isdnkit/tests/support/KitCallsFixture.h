// The kit's test fixture against libpri: the whole kit driven through its
// C entries as the port drives them (the port's doubles play the layer
// threads, the D-channel driver and the restart and data-link procedures),
// libpri on the other end of the D-channel, for each switch variant with the
// kit on the user and on the network side.  Every frame exchanged is
// captured; after each test the capture must decode as LAPD and Q.931.
// Used by the kit's call tests (zkit_calls_test, zkit_link_test).
#ifndef ISDNKIT_TESTS_KITCALLSFIXTURE_H
#define ISDNKIT_TESTS_KITCALLSFIXTURE_H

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

    // The Q.931 messages of the capture as tshark decodes them.
    struct Captured {
        unsigned frame;
        bool sent;          // by the kit
        std::string type;   // "STATUS ENQUIRY", ...
        int cause;          // -1: none
    };
    std::vector<Captured> captured() const
    {
        std::string strText;
        if (!decodeWithTshark(m_strPcap, strText)) {
            ADD_FAILURE() << "tshark could not be run";
            return {};
        }
        std::vector<Captured> v;
        size_t szAt = strText.find("Frame ");
        while (szAt != std::string::npos) {
            const size_t szNext = strText.find("\nFrame ", szAt);
            const std::string strFrame = strText.substr(szAt, szNext == std::string::npos ? std::string::npos : szNext - szAt);
            szAt = szNext == std::string::npos ? szNext : szNext + 1;
            const size_t szType = strFrame.find("Message type: ");
            if (szType == std::string::npos) {
                continue;
            }
            Captured c{static_cast<unsigned>(std::atoi(strFrame.c_str() + 6)),
                       strFrame.find("Point-to-Point Direction: Sent") != std::string::npos, "", -1};
            const size_t szTypeEnd = strFrame.find(" (", szType);
            c.type = strFrame.substr(szType + 14, szTypeEnd - szType - 14);
            const size_t szCause = strFrame.find("Cause value: ");
            if (szCause != std::string::npos) {
                const size_t szOpen = strFrame.find('(', szCause);
                if (szOpen != std::string::npos) {
                    c.cause = std::atoi(strFrame.c_str() + szOpen + 1);
                }
            }
            v.push_back(c);
        }
        return v;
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

inline std::vector<Case> kitCallsCases()
{
    return {Case{"ni2_user", SWV_US_NI2_PRI, PRI_SWITCH_NI2, false},
            Case{"ni2_network", SWV_US_NI2_PRI, PRI_SWITCH_NI2, true},
            Case{"dms100_user", SWV_DMS_PRI, PRI_SWITCH_DMS100, false},
            Case{"dms100_network", SWV_DMS_PRI, PRI_SWITCH_DMS100, true},
            Case{"5ess_user", SWV_5ESS_PRI, PRI_SWITCH_LUCENT5E, false},
            Case{"5ess_network", SWV_5ESS_PRI, PRI_SWITCH_LUCENT5E, true},
            Case{"4ess_user", SWV_4ESS, PRI_SWITCH_ATT4ESS, false},
            Case{"4ess_network", SWV_4ESS, PRI_SWITCH_ATT4ESS, true},
            Case{"net5_user", SWV_NET5, PRI_SWITCH_EUROISDN_E1, false},
            Case{"net5_network", SWV_NET5, PRI_SWITCH_EUROISDN_E1, true}};
}

inline std::string kitCallsCaseName(const ::testing::TestParamInfo<Case>& in_info)
{
    return std::string(in_info.param.name);
}

} // namespace test
} // namespace isdnkit

#endif // ISDNKIT_TESTS_KITCALLSFIXTURE_H
