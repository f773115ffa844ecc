// Test doubles of the stack port's functions that the ISDN kit calls.
#include "PortDoubles.h"

#include "../../zkit_internal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace isdnkit {
namespace test {

namespace {

// Every request gets one of two fixed sizes: 16 octets get a 270-octet buffer, 300 octets get
// 65536.
enum : std::size_t { SMALL_BUFFER = 270, LARGE_BUFFER = 65536 };

// Only the low 16 bits are printed, in lowercase hex without prefix: 0x12345 gives "2345".
std::string hexText(unsigned long in_ulValue)
{
    char szText[16];
    std::snprintf(szText, sizeof(szText), "%lx", in_ulValue & 0xFFFF);
    return szText;
}

// Only these four primitives with a nonzero length carry a buffer that the receiver of the message
// must free.
bool carriesData(const l2_l3_msg& in_msg)
{
    return (in_msg.prim == DL_DA_RQ || in_msg.prim == DL_U_DA_RQ || in_msg.prim == DL_U_DA_IN ||
            in_msg.prim == DL_DA_IN) && in_msg.data_len != 0;
}

// Used when no port procedures are installed: it keeps the data-link state of entry 0 and reports
// LINE_READY or LINE_NOT_READY to the CE queue. It does nothing for an out-of-range interface or
// when PRIGD is unset.
void defaultInfrequentDl(unsigned char in_ucIfc, l2_l3_msg* in_pMsg)
{
    if (in_ucIfc >= MAX_NUM_IFC || PRIGD == nullptr) {
        return;
    }
    // The channel type puts the interface in the high byte with channel 0, which addresses the
    // whole interface: interface 2 gives 0x0200.
    const unsigned short usChanType = static_cast<unsigned short>(in_ucIfc << 8);
    l4_ce_l3_msg status;
    std::memset(&status, 0, sizeof(status));
    status.primitive = N_STATUS_INDICATION;
    status.lci = CONN_ID_INVALID;
    status.lci_chantype = usChanType;
    switch (in_pMsg->prim) {
    case DL_EST_IN:
    case DL_EST_CF:
        PRIGD->dl_state[in_ucIfc][0] = DL_STATE_ESTABLISHED;
        status.cause[0] = LINE_READY;
        (void)nls_ce_snd(&status);
        break;
    case DL_REL_IN:
    case DL_REL_CF:
        PRIGD->dl_state[in_ucIfc][0] = DL_STATE_RELEASED;
        status.cause[0] = LINE_NOT_READY;
        (void)nls_ce_snd(&status);
        break;
    case DL_U_DA_IN:
        if (in_pMsg->data_len != 0) {
            (void)freebuf(in_pMsg->refnum, 0x3301);
        }
        break;
    default:
        break;
    }
}

} // namespace

// A single function-local instance is shared by every test and by the C entry points below;
// reset() is what separates one test from the next.
PortDoubles& PortDoubles::instance()
{
    static PortDoubles s_doubles;
    return s_doubles;
}

// Clears every record, counter, hook and queue and drops the whole buffer pool, including buffers
// still held by code; the link state returns to STARTING and the default HDLC type to KORVANI.
void PortDoubles::reset()
{
    m_vecLog.clear();
    m_vecFatal.clear();
    m_vecChannelLog.clear();
    m_eLinkState = STARTING_TSLINK_STATE;
    m_vecLinkStates.clear();
    m_uiLinkAssertFailures = 0;
    m_vecToLayer4.clear();
    m_ces3.clear();
    m_s3ce.clear();
    m_l2s3.clear();
    m_l3l2.clear();
    m_lll2.clear();
    m_uiFailNextGetbuf = 0;
    m_uiBadFrees = 0;
    m_vecFreed.clear();
    m_uiPriinitCalls = 0;
    m_uiPrintInterfacesCalls = 0;
    m_uiInitLldManagerCalls = 0;
    m_vecDetermineLld.clear();
    m_vecRestarts.clear();
    m_vecInfrequentDl.clear();
    m_vecPriLog.clear();
    m_vecLapFrames.clear();
    m_vecLapTokens.clear();
    m_vecStateChanges.clear();
    m_vecCallStarts.clear();
    m_vecCallEnds.clear();
    m_vecT309.clear();
    m_fnDetermineLld = nullptr;
    m_usDefaultHdlcType = LLD_TYPE_HDLC_KORVANI;
    m_fnInitLldManager = nullptr;
    m_fnRestart = nullptr;
    m_fnInfrequentDl = nullptr;
    m_fnToLayer4 = nullptr;
    m_strLastCallId.clear();
    m_uiCallIdCounter = 0;
    m_lll2Receive = lld_l2_msg{};
    m_vecNiCmds.clear();
    m_vecHdlcCmds.clear();
    m_uiFramesSent = 0;
    m_uiFramesRefused = 0;
    for (FrameLink*& pLink : m_apLinks) {
        pLink = nullptr;
    }
    m_bPortProcedures = false;
    m_pBufferSource = nullptr;
    m_mapBuffers.clear();
    m_vecFreeIds.clear();
    m_uiNextId = 0;
}

bool PortDoubles::logContains(const std::string& in_strText) const
{
    return std::find(m_vecLog.begin(), m_vecLog.end(), in_strText) != m_vecLog.end();
}

bool PortDoubles::fatalContains(const std::string& in_strText) const
{
    return std::find(m_vecFatal.begin(), m_vecFatal.end(), in_strText) != m_vecFatal.end();
}

// Checked in order: a forced failure counts down first, then an external buffer source takes over,
// and only then the own pool is used. Freed ids are reused last-freed first, and the memory of
// every new buffer is zeroed.
int PortDoubles::getBuffer(unsigned short in_usSize, unsigned char** out_ppBuf,
                           unsigned short* out_pRef)
{
    if (m_uiFailNextGetbuf > 0) {
        --m_uiFailNextGetbuf;
        return -1;
    }
    if (m_pBufferSource != nullptr) {
        return m_pBufferSource->get(in_usSize, out_ppBuf, out_pRef);
    }
    unsigned short usId = 0;
    if (!m_vecFreeIds.empty()) {
        usId = m_vecFreeIds.back();
        m_vecFreeIds.pop_back();
    } else {
        // New ids stop below 0xFFFF, the value bufferWith returns on failure, so after 65535 live
        // buffers a request fails.
        if (m_uiNextId >= 0xFFFF) {
            return -1;
        }
        usId = static_cast<unsigned short>(m_uiNextId++);
    }
    Buffer& buffer = m_mapBuffers[usId];
    buffer.m_size = in_usSize <= SMALL_BUFFER ? SMALL_BUFFER : LARGE_BUFFER;
    buffer.m_pData.reset(new unsigned char[buffer.m_size]());
    if (out_pRef != nullptr) {
        *out_pRef = usId;
    }
    if (out_ppBuf != nullptr) {
        *out_ppBuf = buffer.m_pData.get();
    }
    return 0;
}

// An unknown or already freed id counts as a bad free and returns -1; a good free logs the id in
// m_vecFreed and, in the own pool, queues it for reuse.
int PortDoubles::freeBuffer(unsigned short in_usRef)
{
    if (m_pBufferSource != nullptr) {
        const int iResult = m_pBufferSource->release(in_usRef);
        if (iResult != 0) {
            ++m_uiBadFrees;
        } else {
            m_vecFreed.push_back(in_usRef);
        }
        return iResult;
    }
    auto ite = m_mapBuffers.find(in_usRef);
    if (ite == m_mapBuffers.end()) {
        ++m_uiBadFrees;
        return -1;
    }
    m_mapBuffers.erase(ite);
    m_vecFreeIds.push_back(in_usRef);
    m_vecFreed.push_back(in_usRef);
    return 0;
}

bool PortDoubles::inUse(unsigned short in_usRef) const
{
    if (m_pBufferSource != nullptr) {
        return m_pBufferSource->inUse(in_usRef);
    }
    return m_mapBuffers.find(in_usRef) != m_mapBuffers.end();
}

// Looks only in the own pool; buffers from an external source are not found and give nullptr.
unsigned char* PortDoubles::bufferData(unsigned short in_usRef)
{
    auto ite = m_mapBuffers.find(in_usRef);
    return ite == m_mapBuffers.end() ? nullptr : ite->second.m_pData.get();
}

// Each pass takes at most one message from each of the five queues in a fixed order: CE to layer
// 3, layer 3 to CE, layer 3 to layer 2, layer 2 to layer 3, driver to layer 2. Messages that
// handlers send join the queues and are taken in later passes. The limit is checked per pass, so
// up to four more than in_uiMax may be handled.
unsigned int PortDoubles::pump(unsigned int in_uiMax)
{
    unsigned int uiCount = 0;
    bool bWork = true;
    while (bWork && uiCount < in_uiMax) {
        bWork = false;
        if (!m_ces3.empty()) {
            l4_ce_l3_msg msg = m_ces3.front();
            m_ces3.pop_front();
            // A message for an unknown interface or a type with no handler is dropped but still
            // counted.
            const unsigned int uiIfc = msg.lci_chantype >> 8;
            const unsigned char ucType = uiIfc < MAX_NUM_IFC ? Interface_type[uiIfc] : 0xFF;
            if (ucType == INTERFACE_TYPE_CAS_T1 || ucType == INTERFACE_TYPE_CAS_E1) {
                (void)ce_cas_proc(&msg);
            } else if (ucType == INTERFACE_TYPE_ISDN_PRI) {
                (void)ce_pri_proc(&msg);
            }
            ++uiCount;
            bWork = true;
        }
        if (!m_s3ce.empty()) {
            l4_ce_l3_msg msg = m_s3ce.front();
            m_s3ce.pop_front();
            (void)nls_ce_proc(&msg);
            ++uiCount;
            bWork = true;
        }
        // The message is copied into the L3L2 mailbox before l3_l2service runs; while L3L2 is
        // unset this queue is not drained.
        if (!m_l3l2.empty() && L3L2 != nullptr) {
            *L3L2 = m_l3l2.front();
            m_l3l2.pop_front();
            unsigned short usKey = L3L2->pchan;
            // For CES values 248 to 252 the key keeps only the interface byte: pchan 0x0105
            // becomes 0x0100.
            if (L3L2->ces >= 248 && L3L2->ces <= 252) {
                usKey &= 0xFF00;
            }
            (void)l3_l2service(usKey);
            ++uiCount;
            bWork = true;
        }
        if (!m_l2s3.empty()) {
            l2_l3_msg msg = m_l2s3.front();
            m_l2s3.pop_front();
            const unsigned int uiIfc = msg.pchan >> 8;
            if (uiIfc < MAX_NUM_IFC && Interface_type[uiIfc] == INTERFACE_TYPE_ISDN_PRI) {
                (void)l2_pri_proc(&msg);
            }
            ++uiCount;
            bWork = true;
        }
        // The message is taken under the lock and handled after it is released, so a handler that
        // calls lld_l2_snd does not block on the same non-recursive mutex.
        bool bLll2 = false;
        {
            std::lock_guard<std::mutex> lock(m_lll2Mutex);
            if (!m_lll2.empty()) {
                // The message is kept in a member because Lld_l2_ptr points into it and must stay
                // valid after this pass.
                m_lll2Receive = m_lll2.front();
                m_lll2.pop_front();
                bLll2 = true;
            }
        }
        if (bLll2) {
            Lld_l2_ptr = reinterpret_cast<unsigned char*>(&m_lll2Receive.chantype);
            const unsigned int uiIfc = m_lll2Receive.chantype >> 8;
            const unsigned char ucType = uiIfc < MAX_NUM_IFC ? Interface_type[uiIfc] : 0xFF;
            // Only line activation and deactivation on CAS interfaces go to the CAS handler;
            // everything else goes to lld_l2service.
            if ((ucType == INTERFACE_TYPE_CAS_T1 || ucType == INTERFACE_TYPE_CAS_E1) &&
                (m_lll2Receive.prim == PH_AI || m_lll2Receive.prim == PH_DI)) {
                (void)lld_cas_proc(&m_lll2Receive);
            } else {
                (void)lld_l2service(m_lll2Receive.chantype);
            }
            ++uiCount;
            bWork = true;
        }
    }
    return uiCount;
}

// ---------------------------------------------------------------------------
// Line drivers
// ---------------------------------------------------------------------------
namespace {

// Builds a driver-to-layer-2 message for the whole interface and hands it to the interface's
// to_l2_msg entry; without one, any data buffer is freed since no receiver takes it.
void postToL2(unsigned char in_ucIfc, unsigned char in_ucPrim, unsigned char* in_pData = nullptr,
              unsigned short in_usLen = 0, unsigned short in_usRef = 0)
{
    lld_l2_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.chantype = static_cast<unsigned short>(in_ucIfc << 8);
    msg.prim = in_ucPrim;
    msg.data = in_pData;
    msg.len = in_usLen;
    msg.refnum = in_usRef;
    lld_l2_msg_fn pfnToL2 = Lld[in_ucIfc].to_l2_msg;
    if (pfnToL2 == nullptr) {
        if (in_pData != nullptr) {
            (void)freebuf(in_usRef, 0x3302);
        }
        return;
    }
    (void)pfnToL2(&msg);
}

// Completes the command at once and keeps a copy for the test.
void driverNiMeCmd(void* in_pCmd)
{
    me_lld_cmds* pCmd = static_cast<me_lld_cmds*>(in_pCmd);
    pCmd->status = LLD_STATUS_DONE;
    portDoubles().m_vecNiCmds.push_back(*pCmd);
}

// Completes and records the command; a LINE_STAT command turns into PH_AI to layer 2 when the line
// is reported activated and PH_DI otherwise.
void driverHdlcMeCmd(void* in_pCmd)
{
    me_lld_cmds* pCmd = static_cast<me_lld_cmds*>(in_pCmd);
    pCmd->status = LLD_STATUS_DONE;
    portDoubles().m_vecHdlcCmds.push_back(*pCmd);
    const unsigned char ucIfc = static_cast<unsigned char>(pCmd->chantype >> 8);
    if (pCmd->prim == LINE_STAT && ucIfc < MAX_NUM_IFC) {
        postToL2(ucIfc, pCmd->u.raw[0] == LINE_STAT_ACTIVATED ? PH_AI : PH_DI);
    }
}

void driverHdlcChannel(unsigned short)
{
}

// Only PH_DA_RQ on an interface with an attached link is put on the link's Local end; any other
// command is refused and counted. The buffer is freed when free_after_send is set, even when the
// send was refused.
void driverL2Cmd(l2_lld_cmds* in_pCmd)
{
    PortDoubles& doubles = portDoubles();
    const unsigned int uiIfc = in_pCmd->chantype >> 8;
    FrameLink* pLink = uiIfc < MAX_NUM_IFC ? doubles.m_apLinks[uiIfc] : nullptr;
    if (in_pCmd->prim != PH_DA_RQ || pLink == nullptr) {
        in_pCmd->status = LLD_STATUS_BAD_COMMAND;
        ++doubles.m_uiFramesRefused;
    } else {
        in_pCmd->status = LLD_STATUS_DONE;
        ++doubles.m_uiFramesSent;
        (void)pLink->send(End::Local, in_pCmd->ph_prim.ph_da_in.data, in_pCmd->ph_prim.ph_da_in.len);
    }
    if (in_pCmd->prim == PH_DA_RQ && in_pCmd->free_after_send != 0) {
        (void)freebuf(in_pCmd->ph_prim.ph_da_in.refnum, 0x3303);
    }
}

// The same routine serves load and unload, so unloading installs the same entries again;
// interfaces past MAX_NUM_IFC are ignored.
void driverLoad(unsigned short in_usChanId)
{
    const unsigned int uiIfc = in_usChanId >> 8;
    if (uiIfc >= MAX_NUM_IFC) {
        return;
    }
    lld_hdlc_entry& entry = Lld[uiIfc];
    entry.setup = driverHdlcChannel;
    entry.teardown = driverHdlcChannel;
    entry.from_me_cmd = driverHdlcMeCmd;
    entry.from_l2_cmd = driverL2Cmd;
    entry.getbuf = lldgetbuf_telvaro;
    entry.type_id = LLD_TYPE_HDLC_KORVANI;
}

unsigned short driverInit(unsigned short in_usIndex)
{
    return in_usIndex;
}

// Fills access slot 0 and the NI entries of the interfaces in use, so NumIfcUsed must already
// count them when this hook runs.
void registerDrivers()
{
    Lld_access_array[0] = lld_access_entry{};
    Lld_access_array[0].init = driverInit;
    Lld_access_array[0].load = driverLoad;
    Lld_access_array[0].unload = driverLoad;
    Lld_access_array[0].type_id = LLD_TYPE_HDLC_KORVANI;
    for (unsigned int ui = 0; ui < NumIfcUsed && ui < MAX_NUM_IFC; ++ui) {
        Lld_NI[ui].setup = nullptr;
        Lld_NI[ui].from_me_cmd = driverNiMeCmd;
        Lld_NI[ui].type_id = LLD_TYPE_NI_KORVANI;
    }
}

// ---------------------------------------------------------------------------
// The port's restart and data-link procedures
// ---------------------------------------------------------------------------
bool ownSignalling(unsigned char in_ucIfc)
{
    // True when the interface carries its own D channel rather than being signalled through
    // another.
    return Signaling_Interface[in_ucIfc] == ZKIT_NO_INTERFACE;
}

// A call belongs to the interface when it lies on it or on an interface whose signalling runs
// through it.
bool recordOn(const pri_call_record& in_record, unsigned char in_ucIfc)
{
    const unsigned int uiIfc = in_record.chantype >> 8;
    return uiIfc == in_ucIfc || (uiIfc < MAX_NUM_IFC && Signaling_Interface[uiIfc] == in_ucIfc);
}

void postStatus(unsigned short in_usChanType, unsigned char in_ucStatus, unsigned char in_ucValue)
{
    l4_ce_l3_msg status;
    std::memset(&status, 0, sizeof(status));
    status.primitive = N_STATUS_INDICATION;
    status.lci = CONN_ID_INVALID;
    status.cause[0] = in_ucStatus;
    status.cause[1] = in_ucValue;
    status.lci_chantype = in_usChanType;
    (void)nls_ce_snd(&status);
}

// The status goes to the interface itself and then to each other interface that is signalled
// through it.
void postLineStatus(unsigned char in_ucIfc, unsigned char in_ucStatus)
{
    postStatus(static_cast<unsigned short>(in_ucIfc << 8), in_ucStatus, 0);
    for (unsigned int ui = 0; ui < MAX_NUM_IFC; ++ui) {
        if (ui != in_ucIfc && Signaling_Interface[ui] == in_ucIfc) {
            postStatus(static_cast<unsigned short>(ui << 8), in_ucStatus, 0);
        }
    }
}

// The id packs the interface into the top 8 bits beside the timer kind and the argument is the
// call record index; canTout needs the same id and argument to cancel it. NET5 uses its own delay.
kit_tout t309Timer(unsigned char in_ucIfc, unsigned int in_uiRecord)
{
    kit_tout tout;
    tout.delay_ms = Swv_model[in_ucIfc] == SWV_NET5 ? PRI_T309_NET5_MS : PRI_T309_MS;
    tout.id = static_cast<unsigned int>(in_ucIfc) << 24 | PRI_TIMER_T309;
    tout.arg = in_uiRecord;
    tout.handler = handle_T309_timer;
    return tout;
}

// Handles both RESTART and RESTART ACKNOWLEDGE. The class is the low 3 bits of the restart
// indicator; for class 0 the channel is the low 7 bits of the last Channel ID octet, so a last
// octet of 0x85 gives channel 5.
void portRestart(unsigned char in_ucIfc, l2_l3_msg* in_pL2Msg, pri_parsed_msg* in_pMsg, pri_call_record*)
{
    const pri_parsed_msg& msg = *in_pMsg;
    const unsigned char ucClass = static_cast<unsigned char>(msg.restart_ind & 0x07);
    unsigned char ucChannel = 0;
    if (ucClass == 0 && msg.chan_id_present != 0 && msg.chan_id_len >= 2) {
        ucChannel = static_cast<unsigned char>(msg.chan_id[msg.chan_id_len - 1] & 0x7F);
    }
    // The buffer is freed first. An acknowledgement is ignored when the top bit of its call
    // reference is set (0x80 for one octet, 0x8000 for two), or when no restart is pending and the
    // class is not 0. Otherwise the restart timer for that channel is cancelled and RESTART_STATUS
    // with value 1 goes to the CE.
    if (msg.msg_type == Q931_RESTART_ACK) {
        (void)freebuf(in_pL2Msg->refnum, 0x4090);
        const unsigned short usFlag = msg.crv_len == 1 ? 0x80 : 0x8000;
        if ((msg.crv & usFlag) != 0) {
            return;
        }
        if (PRIGD->restart_state[in_ucIfc] == PRI_RESTART_STATE_NULL && ucClass != 0) {
            return;
        }
        PRIGD->restart_state[in_ucIfc] = PRI_RESTART_STATE_NULL;
        const kit_tout tout = {0, static_cast<unsigned int>(in_ucIfc) << 24 | PRI_TIMER_RESTART,
                               static_cast<unsigned int>(in_ucIfc << 8 | ucChannel), nullptr};
        (void)canTout(&tout);
        postStatus(static_cast<unsigned short>(in_ucIfc << 8 | ucChannel), RESTART_STATUS, 1);
        return;
    }
    // Without a restart indicator a STATUS with a cause is sent back in the message's own buffer.
    if (msg.restart_ind_present == 0) {
        (void)pri_send_status_w_cause(in_ucIfc, in_pL2Msg->data, in_pL2Msg->refnum,
                                      PRIGD->restart_state[in_ucIfc], msg.crv, nullptr, 0xE0);
        return;
    }
    // Every live call on the interface, or with class 0 only the one on the named channel, has its
    // timer stopped and is ended with restart_mark 2.
    for (unsigned int ui = ZKIT_FIRST_CALL_RECORD; ui <= ZKIT_LAST_CALL_RECORD; ++ui) {
        pri_call_record& record = PRIGD->calls[ui];
        if (record.NLS_state == 0 || (record.chantype >> 8) != in_ucIfc) {
            continue;
        }
        if (ucClass == 0 && (record.chantype & 0xFF) != ucChannel) {
            continue;
        }
        if (record.timer != 0) {
            (void)pri_timer(PRI_TIMER_STOP, record.timer, 0, &record);
        }
        record.NLS_state = 0;
        record.restart_mark = 2;
        (void)pri_end_call(in_ucIfc, &record, 0);
    }
    // RESTART ACKNOWLEDGE in the message's own buffer, behind the headroom.
    unsigned char* pBuf = in_pL2Msg->data;
    // The reply holds the protocol discriminator, the call reference length, a call reference of
    // 0x80 (then 0x00 when two octets long) whatever msg.crv held, the message type, the Channel
    // ID copied for class 0 or 6, and the restart indicator.
    unsigned short usLen = ZKIT_L2_HEADROOM;
    pBuf[usLen++] = Q931_PD;
    pBuf[usLen++] = msg.crv_len;
    pBuf[usLen++] = 0x80;
    if (msg.crv_len == 2) {
        pBuf[usLen++] = 0x00;
    }
    pBuf[usLen++] = Q931_RESTART_ACK;
    if ((ucClass == 0 || ucClass == 6) && msg.chan_id_present != 0 && msg.chan_id_len != 0) {
        pBuf[usLen++] = Q931_IE_CHANNEL_ID;
        pBuf[usLen++] = msg.chan_id_len;
        std::memcpy(pBuf + usLen, msg.chan_id, msg.chan_id_len);
        usLen = static_cast<unsigned short>(usLen + msg.chan_id_len);
    }
    pBuf[usLen++] = Q931_IE_RESTART_IND;
    pBuf[usLen++] = 1;
    pBuf[usLen++] = msg.restart_ind;
    (void)pri_l2_snd(in_ucIfc, DL_DA_RQ, pBuf, usLen, in_pL2Msg->refnum, in_pL2Msg->ces);
}

// On establishment, every pending T309 on the interface is cancelled (NET5 then sends a STATUS per
// call) and, outside NET5, each active call with a connection gets a STATUS ENQUIRY. On release,
// calls not yet active are ended, active ones start T309, and establishment is requested again.
// Line status goes out only on an interface that signals for itself.
void portInfrequentDl(unsigned char in_ucIfc, l2_l3_msg* in_pMsg)
{
    const bool bNet5 = Swv_model[in_ucIfc] == SWV_NET5;
    switch (in_pMsg->prim) {
    case DL_EST_IN:
    case DL_EST_CF:
        for (unsigned int ui = ZKIT_FIRST_CALL_RECORD; ui <= ZKIT_LAST_CALL_RECORD; ++ui) {
            pri_call_record& record = PRIGD->calls[ui];
            if (record.t309 != 0 && recordOn(record, in_ucIfc)) {
                record.t309 = 0;
                const kit_tout tout = t309Timer(in_ucIfc, ui);
                (void)canTout(&tout);
                if (bNet5) {
                    unsigned char* pBuf = nullptr;
                    unsigned short usRef = 0;
                    // When no buffer is available the message is skipped without notice.
                    if (getbuf_telvaro(16, &pBuf, &usRef, __FILE__, __LINE__) == 0) {
                        (void)pri_send_status_w_cause(in_ucIfc, pBuf, usRef, record.NLS_state, record.crv,
                                                      &record, 0x9F);
                    }
                }
            }
            if (!bNet5 && record.conn_id != CONN_ID_INVALID && record.NLS_state == NLS_STATE_ACTIVE &&
                recordOn(record, in_ucIfc)) {
                unsigned char* pBuf = nullptr;
                unsigned short usRef = 0;
                if (getbuf_telvaro(16, &pBuf, &usRef, __FILE__, __LINE__) == 0) {
                    unsigned short usLen = ZKIT_L2_HEADROOM;
                    pBuf[usLen++] = Q931_PD;
                    pBuf[usLen++] = record.crv_len;
                    pBuf[usLen++] = 0x80;
                    if (record.crv_len == 2) {
                        pBuf[usLen++] = 0x00;
                    }
                    pBuf[usLen++] = Q931_STATUS_ENQUIRY;
                    (void)pri_l2_snd(in_ucIfc, DL_DA_RQ, pBuf, usLen, usRef, record.ces);
                }
            }
        }
        PRIGD->dl_state[in_ucIfc][0] = DL_STATE_ESTABLISHED;
        if (ownSignalling(in_ucIfc)) {
            postLineStatus(in_ucIfc, LINE_READY);
        }
        break;
    case DL_REL_IN:
    case DL_REL_CF: {
        bool bT309 = false;
        for (unsigned int ui = ZKIT_FIRST_CALL_RECORD; ui <= ZKIT_LAST_CALL_RECORD; ++ui) {
            pri_call_record& record = PRIGD->calls[ui];
            if (record.conn_id == CONN_ID_INVALID || record.NLS_state == 0 || !recordOn(record, in_ucIfc)) {
                continue;
            }
            if (record.NLS_state != NLS_STATE_ACTIVE) {
                record.NLS_state = 0;
                (void)pri_end_call(in_ucIfc, &record, bNet5 ? 29 : 255);
            } else if (record.t309 == 0) {
                record.t309 = 1;
                const kit_tout tout = t309Timer(in_ucIfc, ui);
                (void)insertTout(&tout);
                bT309 = true;
            }
        }
        PRIGD->dl_state[in_ucIfc][0] = DL_STATE_RELEASED;
        // Outside NET5 a new establishment is always requested; NET5 asks only when some call
        // started T309, so with no active call its link stays released.
        if (!bNet5 || bT309) {
            (void)do_est_rq(in_ucIfc, 0);
            PRIGD->dl_state[in_ucIfc][0] = DL_STATE_ESTABLISHING;
        }
        if (ownSignalling(in_ucIfc)) {
            postLineStatus(in_ucIfc, LINE_NOT_READY);
        }
        break;
    }
    default:
        defaultInfrequentDl(in_ucIfc, in_pMsg);
        break;
    }
}

} // namespace

// Only stores the hook; the drivers are registered when the kit calls its LLD manager init.
void PortDoubles::installDrivers()
{
    m_fnInitLldManager = registerDrivers;
}

void PortDoubles::attachDChannel(unsigned char in_ucIfc, FrameLink* in_pLink)
{
    if (in_ucIfc < MAX_NUM_IFC) {
        m_apLinks[in_ucIfc] = in_pLink;
    }
}

// Drains the Local end of each attached link: empty frames are skipped, and a frame is lost when
// no buffer is free. Each frame is copied into a pool buffer and posted to layer 2 as PH_DA_IN;
// the count covers delivered frames only.
unsigned int PortDoubles::receiveFrames()
{
    unsigned int uiCount = 0;
    for (unsigned int ui = 0; ui < MAX_NUM_IFC; ++ui) {
        if (m_apLinks[ui] == nullptr) {
            continue;
        }
        Frame frame;
        while (m_apLinks[ui]->take(End::Local, frame)) {
            if (frame.empty()) {
                continue;
            }
            unsigned char* pBuf = nullptr;
            unsigned short usRef = 0;
            if (getBuffer(static_cast<unsigned short>(frame.size()), &pBuf, &usRef) != 0) {
                continue;   // lost, as on a line without buffers
            }
            std::memcpy(pBuf, frame.data(), frame.size());
            postToL2(static_cast<unsigned char>(ui), PH_DA_IN, pBuf, static_cast<unsigned short>(frame.size()),
                     usRef);
            ++uiCount;
        }
    }
    return uiCount;
}

void PortDoubles::usePortProcedures()
{
    m_bPortProcedures = true;
    m_fnRestart = portRestart;
    m_fnInfrequentDl = portInfrequentDl;
}

// Frames are taken first so that the following pump processes them in the same call.
void KitPump::readable()
{
    (void)portDoubles().receiveFrames();
    (void)portDoubles().pump();
}

// Time left in the current tick, 0 when it is due: with a 10 ms tick and 4 ms elapsed it returns
// 6.
long KitPump::msToNextTimer()
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_last).count();
    return elapsed >= ZKIT_TICK_MS ? 0 : ZKIT_TICK_MS - elapsed;
}

// One timer_tick runs per whole tick elapsed, and m_last moves by whole ticks rather than to now,
// so late ticks are caught up: 25 ms past with a 10 ms tick gives two ticks and leaves 5 ms toward
// the next. Queues are pumped before and after each tick.
void KitPump::runTimers()
{
    (void)portDoubles().pump();
    const auto now = std::chrono::steady_clock::now();
    while (now - m_last >= std::chrono::milliseconds(ZKIT_TICK_MS)) {
        m_last += std::chrono::milliseconds(ZKIT_TICK_MS);
        timer_tick();
        (void)portDoubles().pump();
    }
}

// The parameters travel in a pool buffer with a LOAD_PARMS status request through l4_ceproc; on
// success NumIfcUsed grows to cover the interface, so interface 2 with NumIfcUsed 1 gives 3.
int configureInterface(unsigned char in_ucIfc, unsigned char in_ucVariant, bool in_bNetwork,
                       unsigned char in_ucTei0)
{
    cup_parms parms;
    std::memset(&parms, 0, sizeof(parms));
    parms.swv_model = static_cast<unsigned char>(in_ucVariant | (in_bNetwork ? SWV_NETWORK_SIDE : 0));
    parms.tei0 = in_ucTei0;
    parms.tei1 = ZKIT_NO_TEI;
    parms.tei2 = ZKIT_NO_TEI;
    parms.tei3 = ZKIT_NO_TEI;
    parms.ni_parm = 4;
    std::vector<unsigned char> vecBytes(sizeof(parms));
    std::memcpy(vecBytes.data(), &parms, sizeof(parms));
    unsigned char* pData = nullptr;
    const unsigned short usRef = bufferWith(vecBytes, &pData);
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.primitive = N_STAT_RQ;
    msg.src = ZKIT_REQUEST_SRC;
    msg.cause[0] = N_STAT_RQ_LOAD_PARMS;
    msg.cause[1] = in_ucIfc;
    msg.data_len = sizeof(parms);
    msg.refnum = usRef;
    msg.data = pData;
    const int iResult = l4_ceproc(&msg, 0);
    if (iResult == 0 && NumIfcUsed <= in_ucIfc) {
        NumIfcUsed = static_cast<unsigned short>(in_ucIfc + 1);
    }
    return iResult;
}

// The buffer covers the offset plus the bytes and the bytes land behind the offset; out_ppData
// points at the copied bytes, not at the buffer start. Ten bytes at offset 4 request 14 octets.
// Returns 0xFFFF on failure, leaving out_ppData untouched.
unsigned short bufferWith(const std::vector<unsigned char>& in_vecBytes, unsigned char** out_ppData,
                          unsigned int in_uiOffset)
{
    unsigned char* pBuf = nullptr;
    unsigned short usRef = 0;
    const std::size_t size = in_vecBytes.size() + in_uiOffset;
    if (portDoubles().getBuffer(static_cast<unsigned short>(size), &pBuf, &usRef) != 0) {
        return 0xFFFF;
    }
    if (!in_vecBytes.empty()) {
        std::memcpy(pBuf + in_uiOffset, in_vecBytes.data(), in_vecBytes.size());
    }
    if (out_ppData != nullptr) {
        *out_ppData = pBuf + in_uiOffset;
    }
    return usRef;
}

// Only interface 0 is wired to the link; the port procedures replace the default restart and
// data-link handling.
void prepareKit(FrameLink& io_link)
{
    PortDoubles& doubles = portDoubles();
    doubles.reset();
    kitResetForTest();
    setKitEngines(&kitStackEngines());
    doubles.installDrivers();
    doubles.usePortProcedures();
    doubles.attachDChannel(0, &io_link);
}

// Only the primitive is set, so the command addresses channel type 0, interface 0.
int reportLayer1(unsigned char in_ucPrim)
{
    me_lld_cmds cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.prim = in_ucPrim;
    return lld_meservice(&cmd);
}

// The message carries no data; attachBlock adds it.
l4_ce_l3_msg layer4Request(unsigned char in_ucPrim, unsigned short in_usLci, unsigned short in_usChanType)
{
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.primitive = in_ucPrim;
    msg.src = ZKIT_REQUEST_SRC;
    msg.lci = in_usLci;
    msg.lci_chantype = in_usChanType;
    return msg;
}

// An empty block leaves data, length and reference as they were.
void attachBlock(l4_ce_l3_msg& io_msg, const std::vector<unsigned char>& in_vecBlock)
{
    if (in_vecBlock.empty()) {
        return;
    }
    unsigned char* pData = nullptr;
    io_msg.refnum = bufferWith(in_vecBlock, &pData);
    io_msg.data = pData;
    io_msg.data_len = static_cast<unsigned short>(in_vecBlock.size());
}

void freeLayer4Data(l4_ce_l3_msg* in_pMsg)
{
    if (in_pMsg->data_len != 0) {
        (void)freebuf(in_pMsg->refnum, 0);
    }
}

} // namespace test
} // namespace isdnkit

using isdnkit::test::portDoubles;

extern "C" {

// ---- Stack link state ---------------------------------------------------------
bool setTsLinkState(enum TsLinkState in_eNewState)
{
    // Every transition is logged and always succeeds.
    portDoubles().m_vecLinkStates.push_back(in_eNewState);
    portDoubles().m_eLinkState = in_eNewState;
    return true;
}

bool isTsLinkStarted(void)
{
    return portDoubles().m_eLinkState == STARTED_TSLINK_STATE;
}

// A wrong state only counts a failure; nothing is aborted.
void assertTsLinkStarted(void)
{
    if (portDoubles().m_eLinkState != STARTED_TSLINK_STATE) {
        ++portDoubles().m_uiLinkAssertFailures;
    }
}

void assertTsLinkStarting(void)
{
    if (portDoubles().m_eLinkState != STARTING_TSLINK_STATE) {
        ++portDoubles().m_uiLinkAssertFailures;
    }
}

const char* getTsLinkStateStr(enum TsLinkState in_eState)
{
    switch (in_eState) {
    case STOPPED_TSLINK_STATE:
        return "STOPPED_TSLINK_STATE";
    case STARTING_TSLINK_STATE:
        return "STARTING_TSLINK_STATE";
    case STARTED_TSLINK_STATE:
        return "STARTED_TSLINK_STATE";
    }
    return "???TSLINK_STATE???";
}

// ---- Layer 4 ----------------------------------------------------------------------
void ce_l4el_snd(l4_ce_l3_msg* in_pMsg)
{
    // The copy is logged before the hook runs; the hook receives the caller's own message.
    portDoubles().m_vecToLayer4.push_back(*in_pMsg);
    if (portDoubles().m_fnToLayer4) {
        portDoubles().m_fnToLayer4(in_pMsg);
    }
}

int manipulate_ints(int, int)
{
    return 0;
}

// ---- Buffers ------------------------------------------------------------------------
int getbuf_telvaro(unsigned short in_usSize, unsigned char** out_ppBuf, unsigned short* out_pRefnum,
                   const char*, int)
{
    return portDoubles().getBuffer(in_usSize, out_ppBuf, out_pRefnum);
}

int lldgetbuf_telvaro(unsigned short in_usSize, unsigned char** out_ppBuf, unsigned short* out_pRefnum)
{
    return portDoubles().getBuffer(in_usSize, out_ppBuf, out_pRefnum);
}

// The tag argument is ignored.
int freebuf(unsigned short in_usRefnum, unsigned short)
{
    return portDoubles().freeBuffer(in_usRefnum);
}

// 0 when the buffer is live, -1 otherwise.
int checkbuf(unsigned short in_usRefnum)
{
    return portDoubles().inUse(in_usRefnum) ? 0 : -1;
}

int checkL4CeL3Msg_telvaro(l4_ce_l3_msg*, int, int)
{
    return 0;
}

// ---- Queue senders -----------------------------------------------------------------------
int ce_nls_snd(l4_ce_l3_msg* in_pMsg)
{
    // The senders only queue a copy and return 0; nothing is handled until pump runs.
    portDoubles().m_ces3.push_back(*in_pMsg);
    return 0;
}

int nls_ce_snd(l4_ce_l3_msg* in_pMsg)
{
    portDoubles().m_s3ce.push_back(*in_pMsg);
    return 0;
}

int l2_nls_snd(l2_l3_msg* in_pMsg)
{
    portDoubles().m_l2s3.push_back(*in_pMsg);
    return 0;
}

int l3_l2_snd(l2_l3_msg* in_pMsg)
{
    portDoubles().m_l3l2.push_back(*in_pMsg);
    return 0;
}

int lld_l2_snd(lld_l2_msg* in_pMsg)
{
    // Shares its mutex with pump, the only other code that touches this queue.
    std::lock_guard<std::mutex> lock(portDoubles().m_lll2Mutex);
    portDoubles().m_lll2.push_back(*in_pMsg);
    return 0;
}

// ---- Traces --------------------------------------------------------------------------------
void log_msg(const char* in_szText)
{
    portDoubles().m_vecLog.push_back(in_szText != nullptr ? in_szText : "");
}

void log_hex(unsigned long in_ulValue)
{
    portDoubles().m_vecLog.push_back(isdnkit::test::hexText(in_ulValue));
}

void log_hex_string(const unsigned char* in_pBytes, int in_iCount)
{
    std::string strText;
    static const char s_acDigits[] = "0123456789abcdef";
    for (int i = 0; in_pBytes != nullptr && i < in_iCount; ++i) {
        strText += s_acDigits[in_pBytes[i] & 0x0F];
    }
    portDoubles().m_vecLog.push_back(strText);
}

void log_stat(unsigned short in_usCode)
{
    // LINE_READY gives "NLS_STAT_IN(LINE_READY).".
    portDoubles().m_vecLog.push_back(std::string("NLS_STAT_IN(") + getStatCauseStr(in_usCode) + ").");
}

void fatal_error(const char* in_szText)
{
    portDoubles().m_vecFatal.push_back(in_szText != nullptr ? in_szText : "");
}

void log_init(void)
{
}

const char* getStatCauseStr(unsigned short in_usCode)
{
    // Only the low byte of the code picks the name.
    switch (in_usCode & 0xFF) {
    case LINE_NOT_ACTIVE:
        return "LINE_NOT_ACTIVE";
    case LINE_ACTIVE:
        return "LINE_ACTIVE";
    case LINE_NOT_READY:
        return "LINE_NOT_READY";
    case LINE_READY:
        return "LINE_READY";
    case RESTART_STATUS:
        return "RESTART_STATUS";
    default:
        return "UNIDENTIFIED CAUSE";
    }
}

const char* log_GetTimerName(int)
{
    return "Unidentified timer";
}

const char* getZurediduLogModuleName(int in_iModule)
{
    switch (in_iModule) {
    case ZKIT_LOG_MODULE_LAPD:
        return "LapD";
    case ZKIT_LOG_MODULE_CAS_TIMER:
        return "cas_timer";
    default:
        return "";
    }
}

void log_new_lap_state(unsigned char)
{
}

void log_lap(unsigned char, int in_iSent, unsigned short in_usToken)
{
    portDoubles().m_vecLapTokens.emplace_back(in_iSent, in_usToken);
}

void logLapMsg(unsigned char in_ucIfc, int in_iDirection, const unsigned char* in_pFrame, int in_iLength)
{
    isdnkit::test::PortDoubles::LapFrame frame;
    frame.m_ucIfc = in_ucIfc;
    frame.m_iDirection = in_iDirection;
    if (in_pFrame != nullptr && in_iLength > 0) {
        frame.m_vecBytes.assign(in_pFrame, in_pFrame + in_iLength);
    }
    portDoubles().m_vecLapFrames.push_back(frame);
}

void priLogMsg(unsigned char in_ucIfc, l2_l3_msg* in_pMsg, int in_iSent)
{
    portDoubles().m_vecPriLog.push_back({in_ucIfc, *in_pMsg, in_iSent});
}

// ---- Channel logs and calls -------------------------------------------------------------------
bool isLoggerEnabled(unsigned short, int)
{
    return true;
}

// Text longer than 4095 characters is cut; the module name is put in brackets before it, as in
// "[LapD] ...".
void ChannelLogf(unsigned short, int, int in_iModule, const char* in_szFormat, ...)
{
    char szText[4096];
    va_list args;
    va_start(args, in_szFormat);
    std::vsnprintf(szText, sizeof(szText), in_szFormat, args);
    va_end(args);
    portDoubles().m_vecChannelLog.push_back(std::string("[") + getZurediduLogModuleName(in_iModule) +
                                            "] " + szText);
}

void ChannelLog(unsigned short in_usChanType, int in_iLevelIndex, int in_iModule, const char* in_szText)
{
    ChannelLogf(in_usChanType, in_iLevelIndex, in_iModule, "%s", in_szText);
}

void callStart(unsigned short in_usChanType, const char* in_szCallId)
{
    portDoubles().m_vecCallStarts.emplace_back(in_usChanType, in_szCallId != nullptr ? in_szCallId : "");
}

// Ids run "call-1", "call-2" and on; the returned pointer stays valid until the next call here or
// a reset.
const char* callStartWithNewId(unsigned short in_usChanType)
{
    isdnkit::test::PortDoubles& doubles = portDoubles();
    doubles.m_strLastCallId = "call-" + std::to_string(++doubles.m_uiCallIdCounter);
    doubles.m_vecCallStarts.emplace_back(in_usChanType, doubles.m_strLastCallId);
    return doubles.m_strLastCallId.c_str();
}

void callEnd(unsigned short in_usChanType)
{
    portDoubles().m_vecCallEnds.push_back(in_usChanType);
}

void pri_state_chg_proc(unsigned char in_ucIfc, unsigned char in_ucPrevState, unsigned char in_ucPrim,
                        unsigned short in_usChanType, pri_call_record* in_pRecord)
{
    // The record index is the pointer's offset in PRIGD->calls, or -1 without a record.
    const int iRecord = (PRIGD != nullptr && in_pRecord != nullptr)
                            ? static_cast<int>(in_pRecord - &PRIGD->calls[0])
                            : -1;
    portDoubles().m_vecStateChanges.push_back({in_ucIfc, in_ucPrevState, in_ucPrim, in_usChanType, iRecord});
}

void cas_state_chg_proc(unsigned char, cas_call_record*)
{
}

// ---- The port's versions of kit routines -----------------------------------------------------
void priinit(void)
{
    // Calls are counted even when PRIGD is unset. Each PRI interface among the first 32 used is
    // set up to signal for itself with one interface in its group.
    ++portDoubles().m_uiPriinitCalls;
    if (PRIGD == nullptr) {
        return;
    }
    const unsigned int uiCount = NumIfcUsed < 32u ? NumIfcUsed : 32u;
    for (unsigned int ui = 0; ui < uiCount; ++ui) {
        if (Interface_type[ui] != INTERFACE_TYPE_ISDN_PRI) {
            continue;
        }
        Num_Ifc[ui] = 1;
        TELVARO_NFAS_Start_Interface[ui] = static_cast<unsigned char>(ui);
        Signaling_Interface[ui] = ZKIT_NO_INTERFACE;
        TELVARO_NFAS_Interface_ID[ui] = 0;
        TELVARO_NFAS_Next_Interface[ui] = ZKIT_NO_INTERFACE;
        unsigned char* pStatus = PRIGD->bchan_status[ui];
        // NET5 marks every entry usable; other variants mark only entries 1 to 23 usable, since
        // entry 24 and entry 0 are reset to not a B channel.
        if (Swv_model[ui] == SWV_NET5) {
            std::memset(pStatus, BCH_STATUS_USABLE, ZKIT_BCHAN_STATUS_ENTRIES);
        } else {
            std::memset(pStatus, BCH_STATUS_NOT_BCHANNEL, ZKIT_BCHAN_STATUS_ENTRIES);
            std::memset(pStatus, BCH_STATUS_USABLE, 25);
            pStatus[24] = BCH_STATUS_NOT_BCHANNEL;
        }
        pStatus[0] = BCH_STATUS_NOT_BCHANNEL;
        PRIGD->signal_active[ui] = 0;
        PRIGD->dl_state[ui][0] = DL_STATE_RELEASED;
        PRIGD->l2_cfg[ui][0] = 0xF8;
        PRIGD->l2_aux[ui][0] = 0;
        PRIGD->parked[ui].msg = nullptr;
        std::memset(PRIGD->ifc_area[ui], 0, sizeof(PRIGD->ifc_area[ui]));
        PRIGD->ifc_area[ui][0] = 1;
        PRIGD->restart_state[ui] = PRI_RESTART_STATE_NULL;
        Qsig_A_B[ui] = 0;
    }
    // Every call record is cleared whatever the interface count, with no channel and no
    // connection.
    for (pri_call_record& record : PRIGD->calls) {
        std::memset(&record, 0, sizeof(record));
        record.chantype = ZKIT_CHANTYPE_NONE;
        record.conn_id = CONN_ID_INVALID;
        record.kit_36 = 0xFFFF;
        record.kit_62 = 0xFFFF;
    }
}

void printInterfaces(void)
{
    ++portDoubles().m_uiPrintInterfacesCalls;
}

// A copy of the message is logged, then the installed procedure handles it; without one, any data
// buffer is freed.
void pri_q931_restart(unsigned char in_ucIfc, l2_l3_msg* in_pL2Msg, pri_parsed_msg* in_pMsg,
                      pri_call_record* in_pRecord)
{
    const int iRecord = (PRIGD != nullptr && in_pRecord != nullptr)
                            ? static_cast<int>(in_pRecord - &PRIGD->calls[0])
                            : -1;
    portDoubles().m_vecRestarts.push_back({in_ucIfc, *in_pL2Msg, *in_pMsg, iRecord});
    if (portDoubles().m_fnRestart) {
        portDoubles().m_fnRestart(in_ucIfc, in_pL2Msg, in_pMsg, in_pRecord);
    } else if (isdnkit::test::carriesData(*in_pL2Msg)) {
        (void)freebuf(in_pL2Msg->refnum, 0x4090);
    }
}

void pri_infrequent_dl_proc(unsigned char in_ucIfc, l2_l3_msg* in_pL2Msg)
{
    portDoubles().m_vecInfrequentDl.push_back({in_ucIfc, *in_pL2Msg, 0});
    if (portDoubles().m_fnInfrequentDl) {
        portDoubles().m_fnInfrequentDl(in_ucIfc, in_pL2Msg);
    } else {
        isdnkit::test::defaultInfrequentDl(in_ucIfc, in_pL2Msg);
    }
}

// Every expiry is logged, but acts only under port procedures for a valid interface and record.
// The call is ended for the listed variants (4ESS and 5ESS only on the user side) if it has a
// connection; the data link is then marked released in any case.
void handle_T309_timer(unsigned int in_uiId, unsigned int in_uiRecord)
{
    portDoubles().m_vecT309.emplace_back(in_uiId, in_uiRecord);
    const unsigned int uiIfc = in_uiId >> 24;
    if (!portDoubles().m_bPortProcedures || PRIGD == nullptr || uiIfc >= MAX_NUM_IFC ||
        in_uiRecord < ZKIT_FIRST_CALL_RECORD || in_uiRecord > ZKIT_LAST_CALL_RECORD) {
        return;
    }
    pri_call_record& record = PRIGD->calls[in_uiRecord];
    record.t309 = 0;
    const unsigned char ucModel = Swv_model[uiIfc];
    const bool bEnds = ((ucModel == SWV_4ESS || ucModel == SWV_5ESS_PRI) && Network_side[uiIfc] == 0) ||
                       ucModel == SWV_NET5 || ucModel == SWV_DMS_PRI || ucModel == SWV_US_NI2_PRI ||
                       ucModel == SWV_QSIG;
    if (bEnds && record.conn_id != CONN_ID_INVALID) {
        if (record.timer != 0) {
            (void)pri_timer(PRI_TIMER_STOP, record.timer, 0, &record);
        }
        record.NLS_state = 0;
        (void)pri_end_call(static_cast<unsigned char>(uiIfc), &record, 255);
    }
    PRIGD->dl_state[uiIfc][0] = DL_STATE_RELEASED;
}

// Walks the octets against in_uiLayout, whose set bits mark the positions where a group may end.
// An octet with bit 7 set skips ahead to the next such position, and one with bit 7 clear fails at
// a marked position or as the last octet. Returns 0, or the complement of the failing octet's
// index: {0x01}, layout 1 gives -1.
int pri_chk_extbit(const unsigned char* in_pOctets, unsigned short in_usCount, unsigned int in_uiLayout,
                   unsigned int* inout_puiPresent)
{
    // uiPresent starts with bit 0 and gains the bit of each octet's position before any skip:
    // {0x01, 0x85}, layout 4 returns 0 with present 3.
    unsigned int uiPresent = 1;
    unsigned int uiBit = 1;
    unsigned int uiLayout = in_uiLayout;
    unsigned int ui = 0;
    int iResult = 0;
    while (ui < in_usCount) {
        uiPresent |= uiBit;
        if ((in_pOctets[ui] & 0x80) != 0) {
            while (uiLayout != 0 && (uiLayout & 1) == 0) {
                uiBit <<= 1;
                uiLayout >>= 1;
            }
            if (uiLayout == 0) {
                iResult = ~static_cast<int>(ui);  // more groups than the layout knows
                break;
            }
        } else if ((uiLayout & 1) != 0 || ui + 1 == in_usCount) {
            iResult = ~static_cast<int>(ui);
            break;
        }
        ++ui;
        uiBit <<= 1;
        uiLayout >>= 1;
    }
    if (inout_puiPresent != nullptr) {
        *inout_puiPresent = uiPresent;
    }
    return iResult;
}

// Group 3 starts at octet 0 and each octet with bit 7 set, other than the last, starts the next
// group. It then steps over in_iOffset octets, each with bit 7 clear. For {0x81, 0x02, 0x83},
// group 4 at offset 1 gives index 2, and groups up to 2 give -1.
int pri_locate_subfield(const unsigned char* in_pOctets, unsigned short in_usCount, int in_iGroup,
                        int in_iOffset)
{
    if (in_iGroup <= 2 || in_pOctets == nullptr) {
        return -1;
    }
    int iGroup = 3;
    int i = 0;
    while (iGroup < in_iGroup && i < in_usCount) {
        if ((in_pOctets[i] & 0x80) != 0 && i + 1 < in_usCount) {
            ++iGroup;
        }
        ++i;
    }
    if (iGroup != in_iGroup) {
        return -1;
    }
    for (int iStep = 0; iStep < in_iOffset; ++iStep) {
        if (i >= in_usCount || (in_pOctets[i] & 0x80) != 0) {
            return -1;
        }
        ++i;
    }
    return i;
}

} // extern "C"
