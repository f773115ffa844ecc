// The kit's protocol engines behind its entries: one Q.921 data link per
// D-channel interface and one Q.931 call control per D-channel (shared by
// the interfaces of an NFAS group), wired to the kit's records, queues,
// stack buffers and driver tables the way the port drives them.
//
// Paths (all under mut_PREEMPT, one thread at a time):
//  - frame out: Lapd -> stack buffer -> Lld[ifc].from_l2_cmd (PH_DA_RQ)
//  - frame in:  lld_l2service (PH_DA_IN) -> Lapd::receive
//  - layer 3 out: Q931 -> pri_l2_snd (L3L2) -> l3_l2service -> Lapd::sendData
//  - layer 3 in:  Lapd -> stack buffer -> l2_nls_snd (DL_DA_IN) -> l2_pri_proc
//    -> Q931::dlData; DL establish/release the same way to the port's
//    data-link procedure, then dataLinkChanged -> Q931
//  - layer 4 in: ce_pri_proc -> Q931 requests; layer 4 out: Q931 events ->
//    nls_ce_snd with a connection-parameter block holding the received
//    layer-3 message.
// RESTART and RESTART ACKNOWLEDGE on the global call reference belong to the
// port's restart procedure; it ends the calls it covers with pri_end_call.
#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

#include "lapd.h"
#include "q931.h"
#include "q931_msg.h"
#include "zkit_internal.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace isdnkit {

namespace {

// Codes given to freebuf (they only name the call site).
enum : unsigned short {
    // Each freebuf code is distinct per release site, so a buffer trace shows which path let a
    // buffer go.
    FREE_FRAME_IN = 0x4200,
    FREE_L3_OUT = 0x4201,
    FREE_L3_IN = 0x4202,
    FREE_L4_DATA = 0x4203,
    FREE_FRAME_REFUSED = 0x4204
};

// Smallest size asked of getbuf_telvaro for layer-3 messages. postToLayer4 also builds a whole
// conn_parms block in a buffer of exactly this size.
constexpr size_t STACK_BUFFER = 270;

// Cause values the engines use. Normal is the default for layer 4's disconnect and release
// requests. DestOutOfOrder is used when the data link is lost. TemporaryFailure ends calls on
// restart. ResourceUnavailable refuses a SETUP when no record is free. StatusEnquiryAnswer marks a
// STATUS sent in answer to our own enquiry.
constexpr uint8_t kCauseNormal = 16;
constexpr uint8_t kCauseDestOutOfOrder = 27;
constexpr uint8_t kCauseTemporaryFailure = 41;
constexpr uint8_t kCauseResourceUnavailable = 47;
constexpr uint8_t kCauseStatusEnquiryAnswer = 30;
// m_auiRestartSent is 1 after the first RESTART. restartExpired resends while the count is at most
// kRestartRetries. The sends go count 1, timeout, 2, timeout, 3, timeout, then 3 > 2 gives up.
// That is three RESTARTs in all, each waiting kRestartMs.
constexpr unsigned kRestartMs = 120000;     // T316
constexpr unsigned kRestartRetries = 2;

// Maps the configured switch model to a call-control variant. For any other model it returns
// false, and startInterface then refuses the interface.
bool variantOf(unsigned char in_ucModel, Variant& out_variant)
{
    switch (in_ucModel) {
    case SWV_4ESS: out_variant = Variant::Att4ESS; return true;
    case SWV_5ESS_PRI: out_variant = Variant::Lucent5E; return true;
    case SWV_NET5: out_variant = Variant::Net5; return true;
    case SWV_DMS_PRI: out_variant = Variant::Dms100; return true;
    case SWV_US_NI2_PRI: out_variant = Variant::National; return true;
    default: return false;
    }
}

// Packs the interface into the high byte and the channel into the low byte. For example, interface
// 2 and channel 5 give 0x0205. Every handler gets the interface back with chantype >> 8.
unsigned short chanType(unsigned char in_ucIfc, unsigned char in_ucChannel)
{
    return static_cast<unsigned short>(in_ucIfc << 8 | in_ucChannel);
}

// An E1 interface numbers its B-channels 1-30 towards layer 4 and by time
// slot (1-15, 17-31) on the wire, time slot 16 being the D-channel.  Hong
// Kong PRI runs NET5 signalling on 23 B-channels and keeps its numbers.
bool e1Numbering(unsigned char in_ucIfc)
{
    // The range check comes first, so Swv_model and Hong_Kong_PRI are never read past MAX_NUM_IFC.
    return in_ucIfc < MAX_NUM_IFC && Swv_model[in_ucIfc] == SWV_NET5 && Hong_Kong_PRI[in_ucIfc] == 0;
}

// Layer 4's channel number of a time slot.
unsigned char stackChannel(unsigned char in_ucIfc, unsigned char in_ucSlot)
{
    // On an E1 interface, time slots above 16 move down by one. Slot 17 becomes channel 16 and
    // slot 31 becomes 30. Slots 1-16 and the interface marker ZKIT_CHANNEL_IFC pass unchanged. T1
    // and Hong Kong interfaces keep every number.
    return e1Numbering(in_ucIfc) && in_ucSlot > 16 && in_ucSlot != ZKIT_CHANNEL_IFC
               ? static_cast<unsigned char>(in_ucSlot - 1)
               : in_ucSlot;
}

// The time slot of layer 4's channel number (0 and the interface itself stay).
unsigned char timeSlot(unsigned char in_ucIfc, unsigned char in_ucChannel)
{
    // This is the inverse of stackChannel. On E1, channel 16 becomes slot 17 and channel 30
    // becomes slot 31, while 15 stays 15. The upper bound keeps ZKIT_CHANNEL_IFC and anything
    // above it as they are.
    return e1Numbering(in_ucIfc) && in_ucChannel > 15 && in_ucChannel < ZKIT_CHANNEL_IFC
               ? static_cast<unsigned char>(in_ucChannel + 1)
               : in_ucChannel;
}

// The chantype layer 4 sees for a call on a time slot.
unsigned short callChanType(unsigned char in_ucIfc, unsigned char in_ucSlot)
{
    return chanType(in_ucIfc, stackChannel(in_ucIfc, in_ucSlot));
}

// A layer-2/3 mailbox record for l2_nls_snd / l3_l2_snd.
l2_l3_msg mailbox(unsigned char in_ucIfc, unsigned char in_ucPrim)
{
    // The record is zeroed first, so data, data_len and refnum are empty unless the caller fills
    // them. pchan names the interface with channel 0.
    l2_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.pchan = chanType(in_ucIfc, 0);
    msg.prim = in_ucPrim;
    return msg;
}

// Elements of a connection-parameter area: optional (identifier, 0xFF)
// pairs, then whole elements (identifier, length, contents; single-octet
// elements alone). Shift elements are left out: the codeset is the area's.
void parseArea(const unsigned char* in_pArea, unsigned int in_uiLen, uint8_t in_ucCodeset,
               std::vector<Q931Ie>& out_vIes)
{
    // Leading (identifier, 0xFF) pairs are skipped without producing elements. For example, the
    // area {X, 0xFF, Y, 0xFF, id, 2, a, b} moves ui to 4. It then yields one element id with
    // contents {a, b}.
    unsigned int ui = 0;
    while (ui + 1 < in_uiLen && in_pArea[ui + 1] == 0xFF) {
        ui += 2;
    }
    while (ui < in_uiLen) {
        const unsigned char ucId = in_pArea[ui];
        // A set high bit marks a single-octet element. Shift octets are dropped. Identifiers with
        // high nibble 0xA0 are kept whole with no contents. Any other value is split into its high
        // nibble as identifier and its low nibble as a one-byte content. The Shift test must come
        // before the split.
        if ((ucId & 0x80) != 0) {
            if ((ucId & 0xF0) == q931ie::Shift) {
                // codeset changes are given by the areas
            } else if ((ucId & 0xF0) == 0xA0) {
                out_vIes.emplace_back(in_ucCodeset, ucId, std::vector<uint8_t>{});
            } else {
                out_vIes.emplace_back(in_ucCodeset, static_cast<uint8_t>(ucId & 0xF0),
                                      std::vector<uint8_t>{static_cast<uint8_t>(ucId & 0x0F)});
            }
            ++ui;
            continue;
        }
        // Both the length octet and the contents must lie inside the area. Otherwise parsing
        // stops, and elements already collected are kept. For example, with in_uiLen 5 and an
        // element at ui 2 with length 4, 2 + 2 + 4 = 8 > 5, so that element is dropped.
        if (ui + 1 >= in_uiLen || ui + 2 + in_pArea[ui + 1] > in_uiLen) {
            log_msg("ce_pri_proc : information element runs past its area, dropped");
            return;
        }
        const unsigned int uiLen = in_pArea[ui + 1];
        out_vIes.emplace_back(in_ucCodeset, ucId,
                              std::vector<uint8_t>(in_pArea + ui + 2, in_pArea + ui + 2 + uiLen));
        ui += 2 + uiLen;
    }
}

// The request's connection-parameter block, when it carries a whole one.
const conn_parms* parmsOf(const l4_ce_l3_msg& in_msg)
{
    // Only the fixed part is checked here. Each variable area is checked separately by areaOf
    // against data_len.
    if (in_msg.data == nullptr || in_msg.data_len < CONN_PARMS_FIXED) {
        return nullptr;
    }
    return reinterpret_cast<const conn_parms*>(in_msg.data);
}

// An area of a block, checked against the bytes the request carries.
bool areaOf(const l4_ce_l3_msg& in_msg, unsigned char in_ucLen, unsigned char in_ucOff,
            const unsigned char*& out_pArea)
{
    const conn_parms* pParms = parmsOf(in_msg);
    if (pParms == nullptr || in_ucLen == 0) {
        return false;
    }
    // A length of 0 means the area is absent, and it gives false without a log. The area must fit
    // both var_data (off + len <= CONN_PARMS_VAR) and the bytes actually received
    // (CONN_PARMS_FIXED + off + len <= data_len). For example, off 10 and len 20 need data_len of
    // at least CONN_PARMS_FIXED + 30. Sums are taken in unsigned int, so 255 + 255 cannot wrap.
    const unsigned int uiEnd = CONN_PARMS_FIXED + static_cast<unsigned int>(in_ucOff) + in_ucLen;
    if (static_cast<unsigned int>(in_ucOff) + in_ucLen > CONN_PARMS_VAR || uiEnd > in_msg.data_len) {
        log_msg("ce_pri_proc : connection parameter area outside the block, ignored");
        return false;
    }
    out_pArea = pParms->var_data + in_ucOff;
    return true;
}

// Collects the codeset 0, 6 and 7 areas in that order, tagging each element with its area's
// codeset. It returns an empty list when the request carries no whole block.
std::vector<Q931Ie> elementsOf(const l4_ce_l3_msg& in_msg)
{
    std::vector<Q931Ie> vIes;
    const conn_parms* pParms = parmsOf(in_msg);
    if (pParms == nullptr) {
        return vIes;
    }
    const unsigned char* pArea = nullptr;
    if (areaOf(in_msg, pParms->cs0_len, pParms->cs0_off, pArea)) {
        parseArea(pArea, pParms->cs0_len, 0, vIes);
    }
    if (areaOf(in_msg, pParms->cs6_len, pParms->cs6_off, pArea)) {
        parseArea(pArea, pParms->cs6_len, 6, vIes);
    }
    if (areaOf(in_msg, pParms->cs7_len, pParms->cs7_off, pArea)) {
        parseArea(pArea, pParms->cs7_len, 7, vIes);
    }
    return vIes;
}

// Writes areas into a connection-parameter block.
class ParmsWriter {
public:
    explicit ParmsWriter(conn_parms& in_parms) : m_parms(in_parms) {}
    // Appends at the next free offset of var_data. It refuses empty data, data over 255 bytes (the
    // length field is one octet) and data that would overflow CONN_PARMS_VAR. On refusal the
    // length and offset fields are left as they were. After the caller's memset they stay 0, so
    // areaOf treats the area as absent.
    bool add(unsigned char& out_ucLen, unsigned char& out_ucOff, const uint8_t* in_pBytes, size_t in_szLen)
    {
        if (in_szLen == 0 || in_szLen > 255 || m_uiUsed + in_szLen > CONN_PARMS_VAR) {
            return false;
        }
        std::memcpy(m_parms.var_data + m_uiUsed, in_pBytes, in_szLen);
        out_ucLen = static_cast<unsigned char>(in_szLen);
        out_ucOff = static_cast<unsigned char>(m_uiUsed);
        m_uiUsed += static_cast<unsigned int>(in_szLen);
        return true;
    }
    bool add(unsigned char& out_ucLen, unsigned char& out_ucOff, const std::vector<uint8_t>& in_v)
    {
        return add(out_ucLen, out_ucOff, in_v.data(), in_v.size());
    }
    // Bytes written to var_data so far. postToLayer4 adds it to CONN_PARMS_FIXED to get the
    // block's data_len.
    unsigned int used() const { return m_uiUsed; }

private:
    conn_parms& m_parms;
    unsigned int m_uiUsed = 0;
};

// Builds the wire form of one codeset's elements, the reverse of parseArea. A single-octet element
// becomes its identifier ORed with the low nibble of its first content byte, or the identifier
// alone when it has none. Any other element is written as identifier, length, contents.
std::vector<uint8_t> wholeElements(const Q931Message& in_msg, uint8_t in_ucCodeset)
{
    std::vector<uint8_t> v;
    for (const Q931Ie& ie : in_msg.elements()) {
        if (ie.m_ucCodeset != in_ucCodeset) {
            continue;
        }
        if (ie.singleOctet()) {
            v.push_back(static_cast<uint8_t>(ie.m_ucId | (ie.m_vData.empty() ? 0 : (ie.m_vData[0] & 0x0F))));
            continue;
        }
        v.push_back(ie.m_ucId);
        v.push_back(static_cast<uint8_t>(ie.m_vData.size()));
        v.insert(v.end(), ie.m_vData.begin(), ie.m_vData.end());
    }
    return v;
}

// Trace token of a frame (log_lap): its kind, and whether it is a command
// (C/R bit 1 from the network side, 0 from the user side).
unsigned short lapToken(const uint8_t* in_pFrame, size_t in_szLength, bool in_bFromNetwork)
{
    // A frame needs two address octets and a control octet. The C/R bit is bit 1 of the first
    // address octet. For example, a frame received on the network side is traced with
    // in_bFromNetwork false, since the user sent it, so C/R 0 there reads as a command.
    if (in_szLength < 3) {
        return LAPTOK_INCORRECT_FRAME;
    }
    const bool bCommand = ((in_pFrame[0] & 0x02) != 0) == in_bFromNetwork;
    const uint8_t ucControl = in_pFrame[2];
    auto pick = [bCommand](unsigned short in_usCommand, unsigned short in_usResponse) {
        return bCommand ? in_usCommand : in_usResponse;
    };
    if ((ucControl & 0x01) == 0) {
        return pick(LAPTOK_I_C, LAPTOK_I_R);
    }
    if ((ucControl & 0x03) == 0x01) {
        switch (ucControl) {
        case 0x01: return pick(LAPTOK_RR_C, LAPTOK_RR_R);
        case 0x05: return pick(LAPTOK_RNR_C, LAPTOK_RNR_R);
        case 0x09: return pick(LAPTOK_REJ_C, LAPTOK_REJ_R);
        default: return LAPTOK_INCORRECT_FRAME;
        }
    }
    switch (ucControl & 0xEF) {
    case 0x6F: return pick(LAPTOK_SABME_C, LAPTOK_SABME_R);
    case 0x63: return pick(LAPTOK_UA_C, LAPTOK_UA_R);
    case 0x43: return pick(LAPTOK_DISC_C, LAPTOK_DISC_R);
    case 0x0F: return pick(LAPTOK_DM_C, LAPTOK_DM_R);
    case 0x03: return pick(LAPTOK_UI_C, LAPTOK_UI_R);
    case 0x87: return pick(LAPTOK_FRMR_C, LAPTOK_FRMR_R);
    case 0xAF: return pick(LAPTOK_XID_C, LAPTOK_XID_R);
    default: return LAPTOK_INCORRECT_FRAME;
    }
}

class KitStack;

// One D-channel: its data link and the call control of its NFAS group.
class DChannel : public LapdListener, public Q931Lower, public Q931Listener {
public:
    // Members are built in declaration order: m_lapData before m_lapd and m_q931, which both
    // receive *this as their listener. The trace record starts with the interface, its configured
    // TEI and the NULL state.
    DChannel(KitStack& in_stack, unsigned char in_ucIfc, Side in_l2Side, const Q931Config& in_config)
        : m_stack(in_stack), m_ucIfc(in_ucIfc), m_lapd(in_l2Side, *this), m_q931(in_config, *this, *this)
    {
        std::memset(&m_lapData, 0, sizeof(m_lapData));
        m_lapData.ifc = in_ucIfc;
        m_lapData.tei = Sigtei[in_ucIfc][0];
        m_lapData.state = LAPD_STATE_NULL;
    }

    unsigned char ifc() const { return m_ucIfc; }
    // Call record of a call id of this D-channel's call control, 0 none.
    unsigned short& recordOf(uint16_t in_usCallId)
    {
        // Call ids at or beyond ZKIT_NUM_CALL_RECORDS get a reference to one static shared by
        // every channel, reset to 0 on each call. Reads give "no record", and a write through it
        // lasts only until the next out-of-range lookup.
        static unsigned short s_usNone;
        s_usNone = 0;
        return in_usCallId < ZKIT_NUM_CALL_RECORDS ? m_ausRecord[in_usCallId] : s_usNone;
    }
    Lapd& lapd() { return m_lapd; }
    Q931& q931() { return m_q931; }

    // Runs a Lapd operation and traces a state change it made.
    template <typename Fn>
    void withLink(Fn in_fn)
    {
        in_fn();
        traceState();
    }
    // Traces a frame sent (in_bSent) or received.
    void traceFrame(const uint8_t* in_pFrame, size_t in_szLength, bool in_bSent)
    {
        // Lap_data is pointed at this channel's record before log_lap. A sent frame comes from our
        // own side and a received one from the far side, which decides how the C/R bit reads.
        const bool bNetwork = m_lapd.side() == Side::Network;
        Lap_data = &m_lapData;
        log_lap(m_ucIfc, in_bSent ? 1 : 0, lapToken(in_pFrame, in_szLength, in_bSent ? bNetwork : !bNetwork));
    }
    // The destructor clears Lap_data only when it still points at this channel. Another channel's
    // trace record is left alone, and the global never keeps a pointer to a destroyed channel.
    void forgetTraces()
    {
        if (Lap_data == &m_lapData) {
            Lap_data = nullptr;
        }
    }
    ~DChannel() override { forgetTraces(); }

    // LapdListener
    void lapdTransmit(const uint8_t* in_pFrame, size_t in_szLength) override;
    // Data-link changes are not passed to Q931 directly. They go to the port's mailbox through
    // l2_nls_snd, as CF when we asked for the change and IN when the far end made it. They reach
    // call control later through dataLinkChanged.
    void lapdEstablished(bool in_bConfirm) override
    {
        postLink(in_bConfirm ? DL_EST_CF : DL_EST_IN);
    }
    void lapdReleased(bool in_bConfirm) override
    {
        postLink(in_bConfirm ? DL_REL_CF : DL_REL_IN);
    }
    void lapdData(const uint8_t* in_pData, size_t in_szLength) override;
    // A null text is allowed and logs as empty after the code letter.
    void lapdError(char in_cCode, const char* in_pText) override
    {
        std::string strText = std::string("LAPD error ") + in_cCode + " : " + (in_pText ? in_pText : "");
        log_msg(strText.c_str());
        log_hex(m_ucIfc);
    }

    // Q931Lower
    void dlEstablishRequest() override { (void)do_est_rq(m_ucIfc, 0); }
    // The release request takes the same layer 3 to layer 2 mailbox path as data, so it reaches
    // linkFromL3 as DL_REL_RQ.
    void dlReleaseRequest() override
    {
        l2_l3_msg msg = mailbox(m_ucIfc, DL_REL_RQ);
        (void)l3_l2_snd(&msg);
    }
    bool dlDataRequest(const uint8_t* in_pData, size_t in_szLength) override;

    // Q931Listener
    void q931Event(const Q931Event& in_event) override;

private:
    void postLink(unsigned char in_ucPrim)
    {
        l2_l3_msg msg = mailbox(m_ucIfc, in_ucPrim);
        (void)l2_nls_snd(&msg);
    }
    void traceState()
    {
        // Maps Lapd's state to the kit's LAPD_STATE codes. The record is updated, Lap_data aimed
        // at it and log_new_lap_state called only when the code actually changes, so repeated
        // ticks log nothing.
        unsigned char ucState = LAPD_STATE_NULL;
        switch (m_lapd.state()) {
        case Lapd::State::Inactive: ucState = LAPD_STATE_NULL; break;
        case Lapd::State::TeiAssigned: ucState = LAPD_STATE_TEI_ASSIGNED; break;
        case Lapd::State::AwaitEstablish: ucState = LAPD_STATE_AWA_ESTAB; break;
        case Lapd::State::AwaitRelease: ucState = LAPD_STATE_AWA_REL; break;
        case Lapd::State::Established: ucState = LAPD_STATE_MF_EST_NORM; break;
        case Lapd::State::TimerRecovery: ucState = LAPD_STATE_TIMER_RECOV; break;
        }
        if (ucState != m_lapData.state) {
            m_lapData.state = ucState;
            Lap_data = &m_lapData;
            log_new_lap_state(m_ucIfc);
        }
    }

    KitStack& m_stack;
    unsigned char m_ucIfc;
    lap_data m_lapData;
    Lapd m_lapd;
    Q931 m_q931;
    // Maps a call id of this channel's call control to a PRIGD call record number, where 0 means
    // none. KitStack keeps it in step with m_aCalls through bind and unbind.
    unsigned short m_ausRecord[ZKIT_NUM_CALL_RECORDS] = {};
};

// What the kit keeps of a call beside its record.
struct CallSlot {
    DChannel* m_pLink = nullptr;
    uint16_t m_usCallId = kQ931NoCall;
    bool m_bDiscIndicated = false;
};

class KitStack : public KitEngines {
public:
    int init() override;
    int startInterface(unsigned char in_ucIfc) override;
    void tick(unsigned int in_uiMs) override;
    int callFromCe(l4_ce_l3_msg& in_msg) override;
    int callFromL2(unsigned char in_ucIfc, l2_l3_msg& in_msg, const pri_parsed_msg& in_parsed) override;
    void dataLinkChanged(unsigned char in_ucIfc, unsigned char in_ucPrim) override;
    int endCall(unsigned char in_ucIfc, pri_call_record& in_record, unsigned char in_ucCode) override;
    void callTimerExpired(unsigned char in_ucIfc, unsigned char in_ucTimer, unsigned int in_uiRecord) override;
    int linkFromL3(l2_l3_msg& in_msg) override;
    int linkFromDriver(lld_l2_msg& in_msg) override;
    int casFromCe(l4_ce_l3_msg& in_msg) override { return kitCasFromCe(in_msg); }
    int casFromDriver(lld_l2_msg& in_msg) override { return kitCasFromDriver(in_msg); }

    void event(DChannel& in_link, const Q931Event& in_event);
    void restartExpired(unsigned int in_uiId, unsigned int in_uiArg);

private:
    DChannel* linkOf(unsigned int in_uiIfc)
    {
        return in_uiIfc < MAX_NUM_IFC ? m_apByIfc[in_uiIfc] : nullptr;
    }
    DChannel* dchannel(unsigned int in_uiIfc)
    {
        return in_uiIfc < MAX_NUM_IFC ? m_apDChannel[in_uiIfc].get() : nullptr;
    }
    int recordOf(DChannel& in_link, uint16_t in_usCallId) const;
    void bind(unsigned int in_uiRecord, DChannel& in_link, uint16_t in_usCallId);
    void unbind(unsigned int in_uiRecord);
    void setState(unsigned int in_uiRecord, unsigned char in_ucState, unsigned char in_ucPrim);
    void syncState(unsigned int in_uiRecord, unsigned char in_ucPrim);
    void finish(unsigned int in_uiRecord, unsigned char in_ucPrim, unsigned char in_ucCause,
                const Q931Event* in_pEvent);
    int connectRequest(l4_ce_l3_msg& in_msg);
    int restartRequest(l4_ce_l3_msg& in_msg);
    int callRequest(l4_ce_l3_msg& in_msg);
    void sendRestart(unsigned char in_ucIfc, unsigned char in_ucChannel);
    void postToLayer4(unsigned char in_ucPrim, unsigned short in_usLci, unsigned short in_usChanType,
                      unsigned char in_ucCause0, unsigned char in_ucCause1, const Q931Event* in_pEvent,
                      bool in_bSetup);

    // m_apDChannel owns one DChannel per D-channel interface. m_apByIfc points every NFAS group
    // member, including members without a D-channel of their own, at the owning channel without
    // owning it. m_auiRestartSent counts RESTARTs per interface and channel, where channel 0
    // stands for the whole interface.
    std::unique_ptr<DChannel> m_apDChannel[MAX_NUM_IFC];   // by D-channel interface
    DChannel* m_apByIfc[MAX_NUM_IFC] = {};                 // every member of a group
    CallSlot m_aCalls[ZKIT_NUM_CALL_RECORDS];
    unsigned int m_auiRestartSent[MAX_NUM_IFC][32] = {};
};

KitStack& stack();

// ---------------------------------------------------------------------------
// D-channel
// ---------------------------------------------------------------------------
void DChannel::lapdTransmit(const uint8_t* in_pFrame, size_t in_szLength)
{
    // The frame is copied into a buffer from the driver's own getbuf when it has one, otherwise
    // from the stack. It is then traced and handed over as PH_DA_RQ with free_after_send set.
    // status is preset to LLD_STATUS_SENT, so only a driver that writes LLD_STATUS_BAD_COMMAND
    // counts as a refusal.
    lld_hdlc_entry& entry = Lld[m_ucIfc];
    if (entry.from_l2_cmd == nullptr || in_szLength == 0 || in_szLength > 0xFFFF) {
        log_msg("LAPD : no D-channel driver to send a frame on interface");
        log_hex(m_ucIfc);
        return;
    }
    unsigned char* pBuf = nullptr;
    unsigned short usRef = 0;
    const unsigned short usSize = static_cast<unsigned short>(in_szLength);
    const int iGot = entry.getbuf != nullptr ? entry.getbuf(usSize, &pBuf, &usRef)
                                             : getbuf_telvaro(usSize, &pBuf, &usRef, __FILE__, __LINE__);
    if (iGot != 0 || pBuf == nullptr) {
        log_msg("LAPD : no stack buffer for a frame on interface");
        log_hex(m_ucIfc);
        return;
    }
    std::memcpy(pBuf, in_pFrame, in_szLength);
    traceFrame(pBuf, in_szLength, true);
    logLapMsg(m_ucIfc, 1, pBuf, static_cast<int>(in_szLength));
    l2_lld_cmds cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.chantype = chanType(m_ucIfc, 0);
    cmd.prim = PH_DA_RQ;
    cmd.status = LLD_STATUS_SENT;
    cmd.ph_prim.ph_da_in.data = pBuf;
    cmd.ph_prim.ph_da_in.len = usSize;
    cmd.ph_prim.ph_da_in.refnum = usRef;
    cmd.free_after_send = 1;
    entry.from_l2_cmd(&cmd);
    if (cmd.status == LLD_STATUS_BAD_COMMAND) {
        log_msg("LAPD : frame refused by the D-channel driver of interface");
        log_hex(m_ucIfc);
        // A driver that refuses may already have let the buffer go.
        if (checkbuf(usRef) == 0) {
            (void)freebuf(usRef, FREE_FRAME_REFUSED);
        }
    }
}

void DChannel::lapdData(const uint8_t* in_pData, size_t in_szLength)
{
    // The message sits at offset 0 of a buffer that is at least STACK_BUFFER bytes, or message
    // plus ZKIT_L2_HEADROOM when that is larger. For example, a 300-byte message gets 300 +
    // ZKIT_L2_HEADROOM bytes. The buffer passes with its refnum to l2_nls_snd, and callFromL2
    // frees it after Q931 has read it.
    unsigned char* pBuf = nullptr;
    unsigned short usRef = 0;
    // Room for an answer built in the same buffer behind the layer-2 headroom.
    const size_t szSize = in_szLength + ZKIT_L2_HEADROOM < STACK_BUFFER ? STACK_BUFFER
                                                                         : in_szLength + ZKIT_L2_HEADROOM;
    if (in_szLength == 0 || szSize > 0xFFFF ||
        getbuf_telvaro(static_cast<unsigned short>(szSize), &pBuf, &usRef, __FILE__, __LINE__) != 0 ||
        pBuf == nullptr) {
        log_msg("LAPD : layer 3 message dropped, no stack buffer, interface");
        log_hex(m_ucIfc);
        return;
    }
    std::memcpy(pBuf, in_pData, in_szLength);
    l2_l3_msg msg = mailbox(m_ucIfc, DL_DA_IN);
    msg.data = pBuf;
    msg.data_len = static_cast<unsigned short>(in_szLength);
    msg.refnum = usRef;
    (void)l2_nls_snd(&msg);
}

bool DChannel::dlDataRequest(const uint8_t* in_pData, size_t in_szLength)
{
    // The message is copied behind ZKIT_L2_HEADROOM, and the length given to pri_l2_snd includes
    // that headroom. linkFromL3 strips it again before Lapd sends. For example, a 40-byte message
    // travels as 40 + ZKIT_L2_HEADROOM bytes in a buffer of at least STACK_BUFFER.
    const size_t szTotal = in_szLength + ZKIT_L2_HEADROOM;
    unsigned char* pBuf = nullptr;
    unsigned short usRef = 0;
    if (in_szLength == 0 || szTotal > 0xFFFF ||
        getbuf_telvaro(static_cast<unsigned short>(szTotal < STACK_BUFFER ? STACK_BUFFER : szTotal), &pBuf,
                       &usRef, __FILE__, __LINE__) != 0 ||
        pBuf == nullptr) {
        log_msg("Q931 : no stack buffer for a layer 3 message on interface");
        log_hex(m_ucIfc);
        return false;
    }
    std::memcpy(pBuf + ZKIT_L2_HEADROOM, in_pData, in_szLength);
    return pri_l2_snd(m_ucIfc, DL_DA_RQ, pBuf, static_cast<unsigned short>(szTotal), usRef, 0) == 0;
}

void DChannel::q931Event(const Q931Event& in_event)
{
    m_stack.event(*this, in_event);
}

// ---------------------------------------------------------------------------
// Engines
// ---------------------------------------------------------------------------
void restartTimerHandler(unsigned int in_uiId, unsigned int in_uiArg)
{
    stack().restartExpired(in_uiId, in_uiArg);
}

// Lap_data is cleared and every channel destroyed. Group pointers, call slots and restart counters
// are emptied so nothing refers to a destroyed channel. CAS state is reset as well.
int KitStack::init()
{
    Lap_data = nullptr;
    for (auto& pLink : m_apDChannel) {
        pLink.reset();
    }
    for (DChannel*& pLink : m_apByIfc) {
        pLink = nullptr;
    }
    for (CallSlot& slot : m_aCalls) {
        slot = CallSlot();
    }
    std::memset(m_auiRestartSent, 0, sizeof(m_auiRestartSent));
    kitCasReset();
    return 0;
}

// Builds the call-control configuration from the interface tables and replaces any DChannel this
// interface already had. The interface must have a known switch variant. A configured TEI other
// than 0 is only logged.
int KitStack::startInterface(unsigned char in_ucIfc)
{
    if (in_ucIfc >= MAX_NUM_IFC) {
        return -1;
    }
    Variant variant = Variant::National;
    if (!variantOf(Swv_model[in_ucIfc], variant)) {
        log_msg("do_start_rq : no call control for the switch variant of interface");
        log_hex(in_ucIfc);
        log_hex(Swv_model[in_ucIfc]);
        return -1;
    }
    if (Sigtei[in_ucIfc][0] != 0) {
        log_msg("do_start_rq : PRI data links use TEI 0, configured TEI ignored on interface");
        log_hex(in_ucIfc);
    }
    // The NFAS group: the members from the group's start along the member
    // list, when the D-channel interface is one of them.
    std::vector<unsigned char> vMembers;
    // The walk starts at the group's start interface and follows the next-interface table until an
    // entry is ZKIT_NO_INTERFACE or out of range. uiStep caps it at MAX_NUM_IFC, so a loop in the
    // table cannot hang. For example, start 0, next[0]=1, next[1]=2, next[2]=none gives members 0,
    // 1, 2. An interface outside its own list runs alone.
    unsigned int uiMember = TELVARO_NFAS_Start_Interface[in_ucIfc];
    bool bFound = false;
    for (unsigned int uiStep = 0; uiStep < MAX_NUM_IFC && uiMember < MAX_NUM_IFC; ++uiStep) {
        vMembers.push_back(static_cast<unsigned char>(uiMember));
        bFound = bFound || uiMember == in_ucIfc;
        uiMember = TELVARO_NFAS_Next_Interface[uiMember];
    }
    if (!bFound) {
        vMembers.assign(1, in_ucIfc);
    }
    Q931Config config;
    // Call control's side comes from Network_side, and the data link's side from DteDce_side when
    // the DChannel is built.
    config.side = Network_side[in_ucIfc] ? Side::Network : Side::User;
    config.variant = variant;
    config.nfas = vMembers.size() > 1;
    // Clearing, T309 and the enquiry on re-establishment are the port's
    // data-link procedure (pri_infrequent_dl_proc, handle_T309_timer).
    config.dataLinkProcedure = false;
    config.interfaces.clear();
    // The D-channel interface comes first in the list. On T1, a member whose TEI entry is
    // ZKIT_NO_TEI has no D-channel of its own and is given kT1NfasChannels. E1 interfaces always
    // get kE1Channels.
    config.interfaces.push_back(Q931Interface{in_ucIfc, TELVARO_NFAS_Interface_ID[in_ucIfc],
                                              variant == Variant::Net5 ? kE1Channels : kT1Channels});
    for (unsigned char ucMember : vMembers) {
        if (ucMember == in_ucIfc) {
            continue;
        }
        const bool bOwnDChannel = Sigtei[ucMember][0] != ZKIT_NO_TEI;
        config.interfaces.push_back(Q931Interface{
            ucMember, TELVARO_NFAS_Interface_ID[ucMember],
            variant == Variant::Net5 ? kE1Channels : (bOwnDChannel ? kT1Channels : kT1NfasChannels)});
    }
    // Before the old channel is destroyed by reset, group pointers and call slots that name it are
    // cleared, so no pointer to it survives.
    for (DChannel*& pLink : m_apByIfc) {
        if (pLink == m_apDChannel[in_ucIfc].get()) {
            pLink = nullptr;
        }
    }
    for (CallSlot& slot : m_aCalls) {
        if (slot.m_pLink != nullptr && slot.m_pLink == m_apDChannel[in_ucIfc].get()) {
            slot = CallSlot();
        }
    }
    m_apDChannel[in_ucIfc].reset(
        new DChannel(*this, in_ucIfc, DteDce_side[in_ucIfc] ? Side::Network : Side::User, config));
    // Every member of the group now resolves to the new channel. A member that an earlier group
    // claimed is taken over by this one.
    for (const Q931Interface& intf : config.interfaces) {
        m_apByIfc[intf.interface] = m_apDChannel[in_ucIfc].get();
    }
    return 0;
}

// Lapd timers run inside withLink so state changes they cause are traced. Call-control timers and
// CAS timers follow.
void KitStack::tick(unsigned int in_uiMs)
{
    for (auto& pLink : m_apDChannel) {
        if (pLink) {
            DChannel& link = *pLink;
            link.withLink([&] { link.lapd().tick(in_uiMs); });
            link.q931().tick(in_uiMs);
        }
    }
    kitCasTick();
}

int KitStack::linkFromDriver(lld_l2_msg& in_msg)
{
    // Only an interface that owns a D-channel accepts driver primitives. Group members without one
    // give -1.
    DChannel* pLink = dchannel(in_msg.chantype >> 8);
    if (pLink == nullptr) {
        log_msg("lld_l2service : no data link on channel");
        log_hex(in_msg.chantype);
        return -1;
    }
    switch (in_msg.prim) {
    // The frame is traced before Lapd sees it. The driver's buffer is freed after receive returns.
    // An empty indication gives -1 and is not freed here.
    case PH_DA_IN:
        if (in_msg.data != nullptr && in_msg.len != 0) {
            pLink->traceFrame(in_msg.data, in_msg.len, false);
            pLink->withLink([&] { pLink->lapd().receive(in_msg.data, in_msg.len); });
            (void)freebuf(in_msg.refnum, FREE_FRAME_IN);
            return 0;
        }
        return -1;
    // Lap_data is cleared so log_lap does not use another channel's record. Physical activation is
    // followed at once by an establish request on the link.
    case PH_AI:
        Lap_data = nullptr;
        log_lap(pLink->ifc(), 0, PH_AI);
        pLink->withLink([&] {
            pLink->lapd().physicalUp();
            pLink->lapd().establish();
        });
        return 0;
    case PH_DI:
        Lap_data = nullptr;
        log_lap(pLink->ifc(), 0, PH_DI);
        pLink->withLink([&] { pLink->lapd().physicalDown(); });
        return 0;
    default:
        log_msg("lld_l2service : unknown driver primitive");
        log_hex(in_msg.prim);
        return -1;
    }
}

int KitStack::linkFromL3(l2_l3_msg& in_msg)
{
    // The high byte of pchan names the D-channel interface, as mailbox builds it.
    DChannel* pLink = dchannel(in_msg.pchan >> 8);
    if (pLink == nullptr) {
        log_msg("l3_l2service : no data link on channel");
        log_hex(in_msg.pchan);
        return -1;
    }
    switch (in_msg.prim) {
    case DL_DA_RQ:
    case DL_U_DA_RQ: {
        // The message must be longer than the headroom that dlDataRequest put in front of it. The
        // buffer is freed whether Lapd took the message or not, since Lapd was handed only a
        // pointer into it.
        if (in_msg.data == nullptr || in_msg.data_len <= ZKIT_L2_HEADROOM) {
            return -1;
        }
        bool bSent = false;
        pLink->withLink([&] {
            bSent = pLink->lapd().sendData(in_msg.data + ZKIT_L2_HEADROOM, in_msg.data_len - ZKIT_L2_HEADROOM);
        });
        if (!bSent) {
            log_msg("l3_l2service : data link refused a layer 3 message on interface");
            log_hex(pLink->ifc());
        }
        (void)freebuf(in_msg.refnum, FREE_L3_OUT);
        return 0;
    }
    case DL_EST_RQ:
        // An established link is not reset by a late request.
        if (!pLink->lapd().established()) {
            pLink->withLink([&] { pLink->lapd().establish(); });
        }
        return 0;
    case DL_REL_RQ:
        pLink->withLink([&] { pLink->lapd().release(); });
        return 0;
    default:
        log_msg("l3_l2service : unknown primitive");
        log_hex(in_msg.prim);
        return -1;
    }
}

// Anything other than DL_EST_IN or DL_EST_CF is taken as the link going down.
void KitStack::dataLinkChanged(unsigned char in_ucIfc, unsigned char in_ucPrim)
{
    DChannel* pLink = dchannel(in_ucIfc);
    if (pLink == nullptr) {
        return;
    }
    if (in_ucPrim == DL_EST_IN || in_ucPrim == DL_EST_CF) {
        pLink->q931().dlEstablished();
    } else {
        pLink->q931().dlReleased();
    }
}

// The port's parsed form is not used, because Q931 decodes the raw bytes itself. The mailbox
// buffer from lapdData is freed once dlData returns.
int KitStack::callFromL2(unsigned char in_ucIfc, l2_l3_msg& in_msg, const pri_parsed_msg&)
{
    DChannel* pLink = dchannel(in_ucIfc);
    if (pLink == nullptr || in_msg.data == nullptr) {
        log_msg("l2_pri_proc : no call control on interface");
        log_hex(in_ucIfc);
        return -1;
    }
    pLink->q931().dlData(in_msg.data, in_msg.data_len);
    (void)freebuf(in_msg.refnum, FREE_L3_IN);
    return 0;
}

// A record counts only when both sides agree: the channel maps the call id to it, and the slot
// names that channel and call id. A map entry left from an ended call gives -1.
int KitStack::recordOf(DChannel& in_link, uint16_t in_usCallId) const
{
    const unsigned short usRecord = in_link.recordOf(in_usCallId);
    if (usRecord < ZKIT_FIRST_CALL_RECORD || usRecord > ZKIT_LAST_CALL_RECORD ||
        m_aCalls[usRecord].m_pLink != &in_link || m_aCalls[usRecord].m_usCallId != in_usCallId) {
        return -1;
    }
    return usRecord;
}

// The slot is reset first, which clears m_bDiscIndicated from any earlier call. Then the record
// and call id are linked both ways.
void KitStack::bind(unsigned int in_uiRecord, DChannel& in_link, uint16_t in_usCallId)
{
    CallSlot& slot = m_aCalls[in_uiRecord];
    slot = CallSlot();
    slot.m_pLink = &in_link;
    slot.m_usCallId = in_usCallId;
    in_link.recordOf(in_usCallId) = static_cast<unsigned short>(in_uiRecord);
}

// The channel's map entry is cleared only if it still names this record. A call id already bound
// to a newer record keeps its entry.
void KitStack::unbind(unsigned int in_uiRecord)
{
    CallSlot& slot = m_aCalls[in_uiRecord];
    if (slot.m_pLink != nullptr && slot.m_pLink->recordOf(slot.m_usCallId) == in_uiRecord) {
        slot.m_pLink->recordOf(slot.m_usCallId) = 0;
    }
    slot = CallSlot();
}

// When the state does not change, nothing is reported. Otherwise pri_state_chg_proc gets the
// interface from the chantype's high byte, the previous state and the primitive that caused the
// change.
void KitStack::setState(unsigned int in_uiRecord, unsigned char in_ucState, unsigned char in_ucPrim)
{
    pri_call_record& record = PRIGD->calls[in_uiRecord];
    if (record.NLS_state == in_ucState) {
        return;
    }
    const unsigned char ucPrev = record.NLS_state;
    record.NLS_state = in_ucState;
    pri_state_chg_proc(static_cast<unsigned char>(record.chantype >> 8), ucPrev, in_ucPrim, record.chantype,
                       &record);
}

// Call control's state for the call is written as the record's NLS state. The Null state is never
// copied here, because finish sets NLS_STATE_NULL itself when the record goes.
void KitStack::syncState(unsigned int in_uiRecord, unsigned char in_ucPrim)
{
    const CallSlot& slot = m_aCalls[in_uiRecord];
    if (slot.m_pLink == nullptr) {
        return;
    }
    const uint8_t ucState = slot.m_pLink->q931().callState(slot.m_usCallId);
    if (ucState != Q931::Null) {
        setState(in_uiRecord, ucState, in_ucPrim);
    }
}

// The call of a record is over: layer 4 hears of it, the record goes.
void KitStack::finish(unsigned int in_uiRecord, unsigned char in_ucPrim, unsigned char in_ucCause,
                      const Q931Event* in_pEvent)
{
    // The chantype is read before anything is cleared. Then the order is: unbind, tell layer 4,
    // move the state to null, end the call trace, free the record. For example, a RELEASE without
    // a prior DISCONNECT gives layer 4 N_DISCONNECT_INDICATION followed by N_DISCONNECT_CONFIRM.
    pri_call_record& record = PRIGD->calls[in_uiRecord];
    const unsigned short usChanType = record.chantype;
    unbind(in_uiRecord);
    postToLayer4(in_ucPrim, static_cast<unsigned short>(in_uiRecord), usChanType, in_ucCause, 0, in_pEvent, false);
    if (in_ucPrim == N_DISCONNECT_INDICATION) {
        // The call ended without a clearing of layer 4's own (RELEASE without
        // DISCONNECT, restart, data link lost): the confirmation tells layer 4
        // the record is gone, as after every other clearing.
        postToLayer4(N_DISCONNECT_CONFIRM, static_cast<unsigned short>(in_uiRecord), usChanType, in_ucCause, 0, nullptr,
                     false);
    }
    setState(in_uiRecord, NLS_STATE_NULL, in_ucPrim);
    callEnd(usChanType);
    kitCallFree(in_uiRecord);
}

// A connection-parameter block is attached only when the event carries a message and a stack
// buffer is available. Otherwise layer 4 gets the primitive with data_len 0. On a SETUP,
// callStartWithNewId runs in both cases.
void KitStack::postToLayer4(unsigned char in_ucPrim, unsigned short in_usLci, unsigned short in_usChanType,
                            unsigned char in_ucCause0, unsigned char in_ucCause1, const Q931Event* in_pEvent,
                            bool in_bSetup)
{
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.primitive = in_ucPrim;
    msg.lci = in_usLci;
    msg.lci_chantype = in_usChanType;
    msg.cause[0] = in_ucCause0;
    msg.cause[1] = in_ucCause1;
    const Q931Message* pMsg = in_pEvent != nullptr ? in_pEvent->message : nullptr;
    unsigned char* pBuf = nullptr;
    unsigned short usRef = 0;
    if (pMsg != nullptr &&
        getbuf_telvaro(STACK_BUFFER, &pBuf, &usRef, __FILE__, __LINE__) == 0 && pBuf != nullptr) {
        std::memset(pBuf, 0, sizeof(conn_parms));
        conn_parms& parms = *reinterpret_cast<conn_parms*>(pBuf);
        ParmsWriter writer(parms);
        parms.chantype = in_usChanType;
        // call_kind starts at 1. It becomes 0, with data_service set, only for a bearer capability
        // that parses and is not speech or 3.1 or 7 kHz audio.
        parms.call_kind = 1;
        if (const Q931Ie* pBc = pMsg->find(q931ie::BearerCapability)) {
            q931ie::BearerCap bc;
            if (q931ie::parseBearerCapability(*pBc, bc) && bc.m_ucCapability != q931ie::CapSpeech &&
                bc.m_ucCapability != q931ie::CapAudio31k && bc.m_ucCapability != q931ie::CapAudio7k) {
                parms.call_kind = 0;
                parms.data_service = bc.m_ucCapability;
            }
        }
        if (in_bSetup) {
            const char* szId = callStartWithNewId(in_usChanType);
            if (szId != nullptr) {
                const size_t szLen = std::strlen(szId) + 1;
                if (!writer.add(parms.telvaro_call_id_len, parms.telvaro_call_id_off,
                                reinterpret_cast<const uint8_t*>(szId), szLen)) {
                    log_msg("nls : call id does not fit the connection parameters");
                }
            }
        }
        // The complete received message first: layer 4 reads everything from it.
        if (in_pEvent->raw != nullptr &&
            !writer.add(parms.cs0_len, parms.cs0_off, in_pEvent->raw, in_pEvent->rawLength)) {
            log_msg("nls : received layer 3 message does not fit the connection parameters");
        }
        if (const Q931Ie* pIe = pMsg->find(q931ie::CalledPartyNumber)) {
            (void)writer.add(parms.called_len, parms.called_off, pIe->m_vData);
        }
        if (const Q931Ie* pIe = pMsg->find(q931ie::CallingPartyNumber)) {
            (void)writer.add(parms.calling_len, parms.calling_off, pIe->m_vData);
        }
        if (const Q931Ie* pIe = pMsg->find(q931ie::UserUser)) {
            (void)writer.add(parms.uui_len, parms.uui_off, pIe->m_vData);
        }
        // Only the first two codeset 0 network-specific facilities elements are kept, in nsf1 and
        // nsf2. Any after those are ignored.
        bool bFirstNsf = true;
        for (const Q931Ie& ie : pMsg->elements()) {
            if (ie.m_ucCodeset == 0 && ie.m_ucId == q931ie::NetworkSpecificFacilities) {
                if (bFirstNsf) {
                    (void)writer.add(parms.nsf1_len, parms.nsf1_off, ie.m_vData);
                    bFirstNsf = false;
                } else {
                    (void)writer.add(parms.nsf2_len, parms.nsf2_off, ie.m_vData);
                    break;
                }
            }
        }
        (void)writer.add(parms.cs6_len, parms.cs6_off, wholeElements(*pMsg, 6));
        (void)writer.add(parms.cs7_len, parms.cs7_off, wholeElements(*pMsg, 7));
        msg.data = pBuf;
        msg.refnum = usRef;
        // For example, with 60 bytes of areas written, data_len is CONN_PARMS_FIXED + 60.
        msg.data_len = static_cast<unsigned short>(CONN_PARMS_FIXED + writer.used());
    } else if (in_bSetup) {
        (void)callStartWithNewId(in_usChanType);
    }
    // When nls_ce_snd refuses the message, the block attached to it is freed here.
    if (nls_ce_snd(&msg) != 0 && msg.data_len != 0) {
        (void)freebuf(msg.refnum, FREE_L4_DATA);
    }
}

void KitStack::event(DChannel& in_link, const Q931Event& in_event)
{
    // An incoming SETUP needs a free call record. Without one the call is disconnected with
    // ResourceUnavailable and layer 4 hears nothing.
    const bool bUser = in_link.q931().config().side == Side::User;
    if (in_event.kind == Q931EventKind::SetupInd) {
        const unsigned short usChanType = callChanType(in_event.interface, in_event.channel);
        const int iRecord = kitCallAlloc(usChanType);
        if (iRecord < 0) {
            log_msg("l2_pri_proc : no free call record, SETUP refused");
            (void)in_link.q931().disconnectRequest(in_event.callId, kCauseResourceUnavailable);
            return;
        }
        pri_call_record& record = PRIGD->calls[iRecord];
        // The stored reference gets the top bit of its width set. For example, reference 5 in two
        // octets is stored as 0x8005, and in one octet as 0x85. Without a message a two-octet
        // reference is assumed.
        const uint8_t ucRefLen = in_event.message != nullptr ? in_event.message->callRefLength() : 2;
        const uint16_t usRef = in_link.q931().callRef(in_event.callId);
        record.crv_len = ucRefLen;
        record.crv = static_cast<unsigned short>(usRef | (ucRefLen == 1 ? 0x80 : 0x8000));
        record.ces = 0;
        bind(static_cast<unsigned int>(iRecord), in_link, in_event.callId);
        // A user-side SETUP leaves the record in CALL_RECEIVED, a network-side one in
        // CALL_DELIVERED.
        setState(static_cast<unsigned int>(iRecord), bUser ? NLS_STATE_CALL_RECEIVED : NLS_STATE_CALL_DELIVERED,
                 N_CONNECT_INDICATION);
        postToLayer4(N_CONNECT_INDICATION, static_cast<unsigned short>(iRecord), usChanType, 0, 0, &in_event,
                     true);
        return;
    }
    // Events without a call are call-independent. A FACILITY goes to layer 4 with CONN_ID_INVALID
    // and the interface's own chantype. Errors are logged and other kinds are dropped.
    if (in_event.callId == kQ931NoCall) {
        switch (in_event.kind) {
        case Q931EventKind::FacilityInd:
            postToLayer4(N_FACILITY_INDICATION, CONN_ID_INVALID, chanType(in_event.interface, ZKIT_CHANNEL_IFC),
                         0, 0, &in_event, false);
            break;
        case Q931EventKind::Error:
            log_msg("l2_pri_proc : layer 3 message refused on interface, cause");
            log_hex(in_link.ifc());
            log_hex(in_event.cause);
            break;
        default:
            break;
        }
        return;
    }
    const int iRecord = recordOf(in_link, in_event.callId);
    if (iRecord < 0) {
        return;   // a call the kit already ended (restart, data-link loss)
    }
    const unsigned int uiRecord = static_cast<unsigned int>(iRecord);
    pri_call_record& record = PRIGD->calls[uiRecord];
    CallSlot& slot = m_aCalls[uiRecord];
    // A channel named in a later message replaces the record's chantype, so layer 4 sees the
    // channel the call ended up on.
    if (in_event.channel != 0) {
        record.chantype = callChanType(in_event.interface, in_event.channel);
    }
    const unsigned short usLci = static_cast<unsigned short>(uiRecord);
    switch (in_event.kind) {
    case Q931EventKind::SetupAckInd:
        syncState(uiRecord, N_STATUS_INDICATION);
        postToLayer4(N_STATUS_INDICATION, usLci, record.chantype, MORE_INFO_INDICATION, 0, &in_event, false);
        break;
    case Q931EventKind::ProceedingInd:
        syncState(uiRecord, N_CALL_PROCCEDING_INDICATION);
        postToLayer4(N_CALL_PROCCEDING_INDICATION, usLci, record.chantype, 0, 0, &in_event, false);
        break;
    case Q931EventKind::AlertingInd:
        syncState(uiRecord, N_ALERT_INDICATION);
        postToLayer4(N_ALERT_INDICATION, usLci, record.chantype, 0, 0, &in_event, false);
        break;
    case Q931EventKind::ProgressInd:
        postToLayer4(N_PROGRESS_INDICATION, usLci, record.chantype, 0, 0, &in_event, false);
        break;
    case Q931EventKind::ConnectInd:
        syncState(uiRecord, N_CONNECT_CONFIRM);
        postToLayer4(N_CONNECT_CONFIRM, usLci, record.chantype, 0, 0, &in_event, false);
        break;
    case Q931EventKind::ConnectAckInd:
        syncState(uiRecord, N_CONN_ACK_INDICATION);
        postToLayer4(N_CONN_ACK_INDICATION, usLci, record.chantype, 0, 0, &in_event, false);
        break;
    case Q931EventKind::DisconnectInd:
        slot.m_bDiscIndicated = true;
        syncState(uiRecord, N_DISCONNECT_INDICATION);
        postToLayer4(N_DISCONNECT_INDICATION, usLci, record.chantype, in_event.cause, 0, &in_event, false);
        break;
    case Q931EventKind::ReleaseInd:
    case Q931EventKind::ReleaseConf: {
        // The release is a confirmation when we released the call or layer 4 already had
        // DISCONNECT. Otherwise it is an indication, and finish follows it with a confirmation.
        const bool bConfirm = in_event.kind == Q931EventKind::ReleaseConf || slot.m_bDiscIndicated;
        finish(uiRecord, bConfirm ? N_DISCONNECT_CONFIRM : N_DISCONNECT_INDICATION, in_event.cause, &in_event);
        break;
    }
    case Q931EventKind::FacilityInd:
        postToLayer4(N_FACILITY_INDICATION, usLci, record.chantype, 0, 0, &in_event, false);
        break;
    case Q931EventKind::InfoInd:
        postToLayer4(N_STATUS_INDICATION, usLci, record.chantype, ISDN_MSG, 0, &in_event, false);
        break;
    case Q931EventKind::UserInfoInd:
        postToLayer4(N_USER_INFO_INDICATION, usLci, record.chantype, 0, 0, &in_event, false);
        break;
    case Q931EventKind::NotifyInd:
        postToLayer4(N_STATUS_INDICATION, usLci, record.chantype, NOTIFY_IND, 0, &in_event, false);
        break;
    case Q931EventKind::StatusInd: {
        // A STATUS that reports the call's own state (as the far end sends
        // for its active calls when its data link comes back) asks for no
        // action: its cause is not this call's, and layer 4 does not hear
        // it.  The answer to our own STATUS ENQUIRY is always passed on.
        const uint8_t ucOur = slot.m_pLink != nullptr ? slot.m_pLink->q931().callState(slot.m_usCallId) : static_cast<uint8_t>(Q931::Null);
        if (ucOur != Q931::Null && in_event.callState == ucOur && in_event.cause != kCauseStatusEnquiryAnswer) {
            break;
        }
        // Layer 4 hears the status before the record takes on the state that call control now
        // holds.
        postToLayer4(N_STATUS_INDICATION, usLci, record.chantype, CAUSE_IND, in_event.cause, &in_event, false);
        syncState(uiRecord, N_STATUS_INDICATION);
        break;
    }
    case Q931EventKind::Error:
        log_msg("l2_pri_proc : layer 3 message refused for connection, cause");
        log_hex(usLci);
        log_hex(in_event.cause);
        break;
    default:
        break;
    }
}

int KitStack::callFromCe(l4_ce_l3_msg& in_msg)
{
    switch (in_msg.primitive) {
    case N_CONN_RQ:
        return connectRequest(in_msg);
    case N_REST_CHAN_RQ:
        return restartRequest(in_msg);
    case N_STAT_RQ: {
        // For N_STAT_RQ, cause[0] holds the sub-command and cause[1] the channel in layer 4
        // numbering. For example, channel 20 on E1 becomes time slot 21. Only B_CH_INS puts a
        // channel in service; B_CH_OOS and B_CH_MAINT take it out.
        DChannel* pLink = linkOf(in_msg.lci_chantype >> 8);
        const unsigned char ucSub = in_msg.cause[0];
        const unsigned char ucIfc = static_cast<unsigned char>(in_msg.lci_chantype >> 8);
        const unsigned char ucChannel = timeSlot(ucIfc, in_msg.cause[1]);
        if (pLink == nullptr || (ucSub != B_CH_OOS && ucSub != B_CH_INS && ucSub != B_CH_MAINT) ||
            ucChannel == 0 || ucChannel > 31) {
            log_msg("ce_pri_proc : N_STAT_RQ not handled, chantype/sub-command");
            log_hex(in_msg.lci_chantype);
            log_hex(ucSub);
            return -1;
        }
        pLink->q931().setChannelInService(ucIfc, ucChannel, ucSub == B_CH_INS);
        if (in_msg.data_len != 0) {
            (void)freebuf(in_msg.refnum, FREE_L4_DATA);
        }
        return 0;
    }
    default:
        return callRequest(in_msg);
    }
}

int KitStack::connectRequest(l4_ce_l3_msg& in_msg)
{
    // The record must already exist: layer 4 allocates it, and record 0 is never a call. A channel
    // of ZKIT_CHANNEL_IFC becomes 0, which leaves the choice to call control.
    const int iRecord = kitCallByLci(in_msg.lci);
    const unsigned char ucIfc = static_cast<unsigned char>(in_msg.lci_chantype >> 8);
    DChannel* pLink = linkOf(ucIfc);
    if (iRecord <= 0 || pLink == nullptr) {
        log_msg("ce_pri_proc : N_CONN_RQ without call control, chantype");
        log_hex(in_msg.lci_chantype);
        return -1;
    }
    Q931SetupParams params;
    params.interface = ucIfc;
    const unsigned char ucChannel = static_cast<unsigned char>(in_msg.lci_chantype & 0xFF);
    params.channel = ucChannel == ZKIT_CHANNEL_IFC ? 0 : timeSlot(ucIfc, ucChannel);
    const conn_parms* pParms = parmsOf(in_msg);
    const char* szCallId = nullptr;
    std::string strCallId;
    if (pParms != nullptr) {
        const unsigned char* pArea = nullptr;
        if (areaOf(in_msg, pParms->called_len, pParms->called_off, pArea)) {
            (void)q931ie::parsePartyNumber(
                Q931Ie(0, q931ie::CalledPartyNumber, std::vector<uint8_t>(pArea, pArea + pParms->called_len)),
                params.called);
        }
        if (areaOf(in_msg, pParms->calling_len, pParms->calling_off, pArea)) {
            (void)q931ie::parsePartyNumber(
                Q931Ie(0, q931ie::CallingPartyNumber, std::vector<uint8_t>(pArea, pArea + pParms->calling_len)),
                params.calling);
        }
        // Any call_kind other than 1 asks for an unrestricted digital bearer.
        if (pParms->call_kind != 1) {
            params.bearer.m_ucCapability = q931ie::CapUnrestrictedDigital;
        }
        params.elements = elementsOf(in_msg);
        // The call id must end with a NUL inside its area. It is copied into a string because the
        // request's block is freed before callStart uses it.
        if (areaOf(in_msg, pParms->telvaro_call_id_len, pParms->telvaro_call_id_off, pArea)) {
            const unsigned char* pEnd =
                static_cast<const unsigned char*>(std::memchr(pArea, 0, pParms->telvaro_call_id_len));
            if (pEnd != nullptr) {
                strCallId.assign(reinterpret_cast<const char*>(pArea), static_cast<size_t>(pEnd - pArea));
                szCallId = strCallId.c_str();
            } else {
                log_msg("ce_pri_proc : call id without its end, ignored");
            }
        }
    }
    const uint16_t usCallId = pLink->q931().setupRequest(params);
    if (usCallId == kQ931NoCall) {
        log_msg("ce_pri_proc : SETUP refused by call control, chantype");
        log_hex(in_msg.lci_chantype);
        return -1;
    }
    if (in_msg.data_len != 0) {
        (void)freebuf(in_msg.refnum, FREE_L4_DATA);
    }
    // Once the SETUP is accepted, the record takes the channel call control picked, its call
    // reference and reference length, and is bound to the new call id.
    pri_call_record& record = PRIGD->calls[iRecord];
    uint8_t ucCallIfc = ucIfc;
    uint8_t ucCallChannel = params.channel;
    if (pLink->q931().channelOf(usCallId, ucCallIfc, ucCallChannel) && ucCallChannel != 0) {
        record.chantype = callChanType(ucCallIfc, ucCallChannel);
    }
    record.crv = pLink->q931().callRef(usCallId);
    record.crv_len = pLink->q931().config().callRefLength;
    record.ces = 0;
    bind(static_cast<unsigned int>(iRecord), *pLink, usCallId);
    if (szCallId != nullptr) {
        callStart(record.chantype, szCallId);
    }
    syncState(static_cast<unsigned int>(iRecord), N_CONN_RQ);
    return 0;
}

int KitStack::callRequest(l4_ce_l3_msg& in_msg)
{
    // Only a FACILITY with CONN_ID_INVALID goes out without a call, on the interface named by the
    // chantype. Every other request needs a record above 0, and its call id comes from the slot.
    const bool bCallIndependent = in_msg.primitive == N_FACILITY_RQ && in_msg.lci == CONN_ID_INVALID;
    const int iRecord = bCallIndependent ? -1 : kitCallByLci(in_msg.lci);
    DChannel* pLink = iRecord > 0 ? m_aCalls[iRecord].m_pLink : linkOf(in_msg.lci_chantype >> 8);
    if (pLink == nullptr || (!bCallIndependent && iRecord <= 0)) {
        log_msg("ce_pri_proc : request for an unknown connection, lci/prim");
        log_hex(in_msg.lci);
        log_hex(in_msg.primitive);
        return -1;
    }
    const uint16_t usCallId = iRecord > 0 ? m_aCalls[iRecord].m_usCallId : kQ931NoCall;
    Q931& q931 = pLink->q931();
    // A cause of 0 from layer 4 is replaced by kCauseNormal for disconnect and release.
    const uint8_t ucCause = in_msg.cause[0] != 0 ? in_msg.cause[0] : kCauseNormal;
    bool bDone = false;
    switch (in_msg.primitive) {
    case N_CONN_RS: bDone = q931.connectRequest(usCallId, elementsOf(in_msg)); break;
    case N_DISC_RQ: bDone = q931.disconnectRequest(usCallId, ucCause, elementsOf(in_msg)); break;
    case N_REL_RQ: bDone = q931.releaseRequest(usCallId, ucCause); break;
    case N_ALERT_RQ: bDone = q931.alertingRequest(usCallId, elementsOf(in_msg)); break;
    case N_CALL_PROC_RQ: bDone = q931.proceedingRequest(usCallId, elementsOf(in_msg)); break;
    case N_PROG_RQ:
        bDone = q931.progressRequest(
            usCallId, {q931ie::progress(in_msg.cause[1] & 0x0F, in_msg.cause[0] & 0x7F, in_msg.parm & 0x03)});
        break;
    case N_CONN_ACK_RQ: bDone = q931.connectAckRequest(usCallId); break;
    case N_FACILITY_RQ: bDone = q931.facilityRequest(usCallId, elementsOf(in_msg)); break;
    case N_DATA_RQ: bDone = q931.infoRequest(usCallId, elementsOf(in_msg)); break;
    case N_STAT_INQ_RQ: bDone = q931.statusEnquiryRequest(usCallId); break;
    default:
        log_msg("ce_pri_proc : unknown request, prim");
        log_hex(in_msg.primitive);
        return -1;
    }
    if (!bDone) {
        log_msg("ce_pri_proc : request refused by call control, lci/prim");
        log_hex(in_msg.lci);
        log_hex(in_msg.primitive);
        return -1;
    }
    if (in_msg.data_len != 0) {
        (void)freebuf(in_msg.refnum, FREE_L4_DATA);
    }
    // The record may be gone already (a refused offer ends at once).
    if (iRecord > 0 && m_aCalls[iRecord].m_pLink == pLink && m_aCalls[iRecord].m_usCallId == usCallId) {
        syncState(static_cast<unsigned int>(iRecord), in_msg.primitive);
    }
    return 0;
}

int KitStack::restartRequest(l4_ce_l3_msg& in_msg)
{
    // cause[0] gives the channel in layer 4 numbering, and 0 restarts the whole interface.
    const unsigned char ucIfc = static_cast<unsigned char>(in_msg.lci_chantype >> 8);
    const unsigned char ucChannel = timeSlot(ucIfc, in_msg.cause[0]);
    DChannel* pLink = linkOf(ucIfc);
    if (pLink == nullptr || ucChannel > 31) {
        log_msg("ce_pri_proc : REST_CHAN_RQ for an interface without call control, chantype/channel");
        log_hex(in_msg.lci_chantype);
        log_hex(ucChannel);
        return -1;
    }
    if (in_msg.data_len != 0) {
        (void)freebuf(in_msg.refnum, FREE_L4_DATA);
    }
    // The calls on what is restarted end here; layer 4 hears of each.
    for (unsigned int ui = ZKIT_FIRST_CALL_RECORD; ui <= ZKIT_LAST_CALL_RECORD; ++ui) {
        CallSlot& slot = m_aCalls[ui];
        if (slot.m_pLink != pLink) {
            continue;
        }
        uint8_t ucCallIfc = 0;
        uint8_t ucCallChannel = 0;
        if (!pLink->q931().channelOf(slot.m_usCallId, ucCallIfc, ucCallChannel) || ucCallIfc != ucIfc ||
            (ucChannel != 0 && ucCallChannel != ucChannel)) {
            continue;
        }
        const uint16_t usCallId = slot.m_usCallId;
        unbind(ui);
        (void)pLink->q931().clearCall(usCallId, kCauseTemporaryFailure);
        finish(ui, N_DISCONNECT_INDICATION, kCauseTemporaryFailure, nullptr);
    }
    // The retry count starts again, so a new RESTART gets all its retries.
    m_auiRestartSent[ucIfc][ucChannel] = 0;
    sendRestart(ucIfc, ucChannel);
    return 0;
}

void KitStack::sendRestart(unsigned char in_ucIfc, unsigned char in_ucChannel)
{
    DChannel* pLink = linkOf(in_ucIfc);
    if (pLink == nullptr) {
        return;
    }
    const Q931& q931 = pLink->q931();
    // The interface identifier goes into the channel identification only on an NFAS call control
    // whose variant wants it. A whole-interface restart carries a channel identification only when
    // the variant restarts by interface class.
    const bool bIfId = q931.config().nfas && q931.traits().interfaceIdForNfas;
    // RESTART uses the global call reference, call reference 0.
    Q931Message msg(q931mt::Restart, 0, false, q931.config().callRefLength);
    if (in_ucChannel != 0) {
        msg.add(q931ie::channelIdFor(in_ucChannel, true, bIfId, TELVARO_NFAS_Interface_ID[in_ucIfc]));
        msg.add(q931ie::restartIndicator(q931ie::RestartChannels));
    } else {
        const uint8_t ucClass = q931.traits().interfaceRestartClass;
        if (bIfId && ucClass == q931ie::RestartInterface) {
            q931ie::ChannelIdent ci;
            ci.m_bInterfaceIdPresent = true;
            ci.m_ucInterfaceId = TELVARO_NFAS_Interface_ID[in_ucIfc];
            ci.m_bExclusive = true;
            ci.m_ucSelection = 0;
            msg.add(q931ie::channelId(ci));
        }
        msg.add(q931ie::restartIndicator(ucClass));
    }
    const std::vector<uint8_t> vBytes = msg.encode();
    if (!pLink->dlDataRequest(vBytes.data(), vBytes.size())) {
        log_msg("ce_pri_proc : RESTART not sent on interface");
        log_hex(in_ucIfc);
        return;
    }
    // The count goes up only when the message was handed to layer 2. The timer id carries the
    // interface in its top byte, and the argument is the chantype, so restartExpired can recover
    // both.
    ++m_auiRestartSent[in_ucIfc][in_ucChannel];
    PRIGD->restart_state[in_ucIfc] = PRI_RESTART_STATE_REQUEST;
    kit_tout tout;
    tout.delay_ms = kRestartMs;
    tout.id = static_cast<unsigned int>(in_ucIfc) << 24 | PRI_TIMER_RESTART;
    tout.arg = chanType(in_ucIfc, in_ucChannel);
    tout.handler = restartTimerHandler;
    (void)insertTout(&tout);
}

// No RESTART ACKNOWLEDGE came (the port's restart procedure cancels the
// timer when one does): send the RESTART again, then give up.
void KitStack::restartExpired(unsigned int in_uiId, unsigned int in_uiArg)
{
    // For example, interface 3 and channel 5 come back as ucIfc 3 from the id's top byte and
    // ucChannel 5 from the argument's low byte.
    const unsigned char ucIfc = static_cast<unsigned char>(in_uiId >> 24);
    const unsigned char ucChannel = static_cast<unsigned char>(in_uiArg & 0xFF);
    if (ucIfc >= MAX_NUM_IFC || ucChannel > 31) {
        return;
    }
    if (m_auiRestartSent[ucIfc][ucChannel] <= kRestartRetries) {
        sendRestart(ucIfc, ucChannel);
        return;
    }
    log_msg("RESTART not acknowledged, interface/channel");
    log_hex(ucIfc);
    log_hex(ucChannel);
    m_auiRestartSent[ucIfc][ucChannel] = 0;
    PRIGD->restart_state[ucIfc] = PRI_RESTART_STATE_NULL;
}

int KitStack::endCall(unsigned char in_ucIfc, pri_call_record& in_record, unsigned char in_ucCode)
{
    // The record number is the record's position in PRIGD->calls. Records below
    // ZKIT_FIRST_CALL_RECORD and records without a call are refused.
    const unsigned int uiRecord = static_cast<unsigned int>(&in_record - &PRIGD->calls[0]);
    CallSlot& slot = m_aCalls[uiRecord];
    if (uiRecord < ZKIT_FIRST_CALL_RECORD || slot.m_pLink == nullptr) {
        log_msg("pri_end_call : no call on record, interface");
        log_hex(uiRecord);
        log_hex(in_ucIfc);
        return -1;
    }
    // 0: restart; 255 (29 on NET5): the data link was lost; else the cause itself.
    uint8_t ucCause = in_ucCode;
    // Code 0 becomes kCauseTemporaryFailure. 255 and 29 become kCauseDestOutOfOrder on any
    // variant. Any other code is used as the cause, so 34 stays 34.
    if (in_ucCode == 0) {
        ucCause = kCauseTemporaryFailure;
    } else if (in_ucCode == 255 || in_ucCode == 29) {
        ucCause = kCauseDestOutOfOrder;
    }
    DChannel* pLink = slot.m_pLink;
    const uint16_t usCallId = slot.m_usCallId;
    // The record is unbound before clearCall, so events raised while clearing find no record.
    // finish then reports to layer 4.
    unbind(uiRecord);
    (void)pLink->q931().clearCall(usCallId, ucCause);
    finish(uiRecord, N_DISCONNECT_INDICATION, ucCause, nullptr);
    return 0;
}

void KitStack::callTimerExpired(unsigned char in_ucIfc, unsigned char in_ucTimer, unsigned int in_uiRecord)
{
    // Call control runs its timers from the tick; nothing is started with
    // pri_timer, so an expiry names a timer the port started.
    log_msg("pri_timer : call timer expired, interface/timer/record");
    log_hex(in_ucIfc);
    log_hex(in_ucTimer);
    log_hex(in_uiRecord);
}

KitStack& stack()
{
    // Created on first use and never deleted, so its DChannels are not destroyed during static
    // destruction.
    static KitStack* s_pStack = new KitStack;   // lives as long as the process
    return *s_pStack;
}

} // namespace

// Hands the port the single KitStack through its KitEngines interface.
KitEngines& kitStackEngines()
{
    return stack();
}

} // namespace isdnkit
