// Request records of the stack facade and the kit messages built from them.
#include "ZurediduStack.h"

#include <telvaro/Logger.h>

#include <cstring>

// The record checks and helpers below have no facade object, so the check macros log through this
// file-scope logger.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.ZurediduStack")

namespace Telvaro {

namespace {

// Layer-4 request primitives.
enum {
    // Primitive codes written to msg.primitive; fill stores exactly one of them per request.
    CONN_RQ = 0, CONN_RS = 1, DISC_RQ = 2, REL_RQ = 3, N_STAT_RQ = 7, ALERT_RQ = 50, REST_CHAN_RQ = 51,
    CALL_PROC_RQ = 54, PROG_RQ = 58, CONN_ACK = 59, FACILITY_RQ = 66, N_STAT_INQ_RQ = 114
};
// N_STAT_RQ sub-commands.
enum { L2_EST_REQ = 14, B_CH_OOS = 15, B_CH_INS = 16, B_CH_MAINT = 176 };

// Size of conn_parms' variable area, taken from the type itself, so every bounds check below
// follows its declaration.
const std::size_t VAR_SIZE = sizeof(static_cast<conn_parms*>(nullptr)->var_data);
// Logged whenever an information element does not fit in the variable area.
const char* const TOO_LARGE =
    "Total size of custom information element is too large for a single message. The message will NOT be sent.";

// A shift element has an identifier of the form 0x9X: ConnectRequestParms::check reads bit 3 as
// non-locking and the low three bits as the codeset. For example, 0x96 is a locking shift to
// codeset 6.
bool isShift(const PSTN::ISDN::IE& in_ie) {
    return (in_ie.getID() & 0xF0) == 0x90;
}

// The channel is the low octet of chantype; checkChanType reads the interface from the high octet.
// For example, 0x0317 gives channel 0x17 on interface 3.
unsigned char channelOf(unsigned short in_usChanType) {
    return static_cast<unsigned char>(in_usChanType & 0xFF);
}

// Wraps the static facade check so the macros above the record checks can call it without a class
// prefix.
bool chanTypeOk(unsigned short in_usChanType) {
    return ZurediduStack::checkChanType(in_usChanType);
}

// The rule checks of the records: the assertion names the rule.
#define CHECK_CHAN_TYPE()                                                                       \
    do {                                                                                        \
        if (!chanTypeOk(m_usChanType)) {                                                        \
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Request refused: channel type 0x"           \
                                                      << std::hex << m_usChanType              \
                                                      << " names no interface 0..31 and channel 0..31."); \
            ::Telvaro::Assertion(false, "checkChanType(m_usChanType)", __FILE__, __LINE__);     \
            return false;                                                                       \
        }                                                                                       \
    } while (0)
// Like CHECK_CHAN_TYPE, it logs, raises the assertion and returns false from the enclosing
// check().
#define CHECK_CONN_ID()                                                                         \
    do {                                                                                        \
        if (!ZurediduStack::checkConnId(m_usConnId)) {                                          \
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Request refused: connection id "             \
                                                      << m_usConnId << " is not in 0..992.");   \
            ::Telvaro::Assertion(false, "checkConnId(m_usConnId)", __FILE__, __LINE__);         \
            return false;                                                                       \
        }                                                                                       \
    } while (0)

// Refuses a request whose record failed its check.
bool refused(const char* in_szAssertion) {
    ::Telvaro::Assertion(false, in_szAssertion, __FILE__, __LINE__);
    // Always false, so a builder can raise the assertion and fail in a single return statement.
    return false;
}

// Appends one element (identifier, then length and contents when it has
// any) at io_uiEnd; false when it does not fit.
bool appendIE(conn_parms& io_block, unsigned int& io_uiEnd, const PSTN::ISDN::IE& in_ie) {
    // Room for an identifier and a length octet is reserved even for an empty element. For
    // example, at uiEnd 10 an element of length 3 fills octets 10 to 14 and leaves uiEnd at 15.
    const unsigned long ulLength = in_ie.getLength();
    if (io_uiEnd + 2 + ulLength > VAR_SIZE) return false;
    io_block.var_data[io_uiEnd++] = in_ie.getID();
    // An element of length zero is written as its identifier alone, the same way a shift is.
    if (ulLength != 0) {
        io_block.var_data[io_uiEnd++] = static_cast<unsigned char>(ulLength);
        std::memcpy(&io_block.var_data[io_uiEnd], in_ie.getData(), ulLength);
        io_uiEnd += static_cast<unsigned int>(ulLength);
    }
    return true;
}

// The progress indicator block of an alerting or a disconnect.
void attachProgressIndicator(ZurediduStack::CeRequest& io_request, const Fallible<unsigned char>& in_location,
                             const Fallible<unsigned char>& in_description, const char* in_szMessage) {
    // The indicator is added only when both location and description are given. It becomes
    // codeset-0 data at offset 0 of the variable area, and the block is attached with a fixed
    // length.
    if (in_location.isValid() && in_description.isValid()) {
        conn_parms& block = io_request.block;
        block.cs0_off = 0;
        block.cs0_len = 6;
        // Bit 8 is set on both value octets, so only the low seven bits of each value come from
        // the caller.
        const unsigned char aucPi[] = {0x1E, 0xFF, 0x1E, 0x02, static_cast<unsigned char>(in_location.value() | 0x80),
                                       static_cast<unsigned char>(in_description.value() | 0x80)};
        // Both callers, alerting and disconnect, write nothing else into the block, so offset 0 is
        // free.
        std::memcpy(block.var_data, aucPi, sizeof(aucPi));
        io_request.attachBlock(80);
    } else if (in_location.isValid() || in_description.isValid()) {
        // With only one of the two values, the message still goes out, without the element, after
        // a warning and an assertion.
        TELVARO_LOG_WARN(*fileScopeLogger(),
                         "Only one of the Progress Indicator parameter is provided. Both are needed to include the "
                         "information element to the "
                             << in_szMessage << " message. The message will be sent without this information element.");
        ::Telvaro::Assertion(false, "in_Parms.m_PILocation.valid() && in_Parms.m_PIDescription.valid()", __FILE__,
                             __LINE__);
    }
}

// Sets the three header fields that every request carries; block-based builders call it before
// attachBlock.
void fill(ZurediduStack::CeRequest& io_request, unsigned char in_ucPrim, unsigned short in_usConnId,
          unsigned short in_usChanType) {
    io_request.msg.primitive = in_ucPrim;
    io_request.msg.lci = in_usConnId;
    io_request.msg.lci_chantype = in_usChanType;
}

} // namespace

// The interface is in the high octet and the channel in the low octet, bounded by MAX_INTERFACE
// and MAX_CHANNEL; for example, 0x0203 is interface 2, channel 3.
bool ZurediduStack::checkChanType(unsigned short in_usChanType) {
    return (in_usChanType >> 8) <= MAX_INTERFACE && (in_usChanType & 0xFF) <= MAX_CHANNEL;
}

// Connection ids are valid from 0 up to MAX_CONN_ID inclusive.
bool ZurediduStack::checkConnId(unsigned short in_usConnId) {
    return in_usConnId <= MAX_CONN_ID;
}

// ---------------------------------------------------------------------------
// Record checks
// ---------------------------------------------------------------------------
ZurediduStack::ConnectRequestParms::ConnectRequestParms()
    : m_usChanType(0), m_uiCallingNumberType(2), m_uiCallingNumberingPlan(1), m_uiCalledNumberType(2),
      m_uiCalledNumberingPlan(1), m_bVoiceCall(true), m_usConnId(s_usCONN_ID_INVALID) {}

// Walks the elements while tracking the codeset in force, which starts at 0. It refuses the first
// null element, non-locking shift, shift not going up to 6 or 7, or element below the codeset in
// force. An unshifted codeset-6 or 7 element raises the codeset, because buildConnectRequest will
// insert that shift. For example, [cs0, 0x96, cs6, cs7] passes, while [cs6, cs0] fails at element
// #1. The connection id is not checked.
bool ZurediduStack::ConnectRequestParms::check() const {
    CHECK_CHAN_TYPE();
    unsigned int uiCodeset = 0;
    for (std::size_t i = 0; i < m_vecIE.size(); ++i) {
        const IEPtr& pIE = m_vecIE[i];
        const char* pszFault = nullptr;
        if (pIE.isNull()) {
            pszFault = "is missing (null)";
        } else if (isShift(*pIE)) {
            // The low three bits of a shift's identifier give its target codeset.
            const unsigned int uiNew = pIE->getID() & 0x07;
            if ((pIE->getID() & 0x08) != 0) {
                pszFault = "is a non-locking shift, which the stack does not support";
            } else if (uiNew <= uiCodeset) {
                pszFault = "shifts to a codeset not above the one in force";
            } else if (uiNew != 6 && uiNew != 7) {
                pszFault = "shifts to a codeset other than 6 or 7";
            } else {
                uiCodeset = uiNew;
            }
        } else if (pIE->getCodeset() < uiCodeset) {
            pszFault = "is of a codeset below the one in force at its place (elements must come in ascending "
                       "codeset order)";
        } else if (pIE->getCodeset() != uiCodeset) {
            // A higher codeset without a shift of its own: the facade puts
            // the locking shift in front of it.
            if (pIE->getCodeset() != 6 && pIE->getCodeset() != 7) {
                pszFault = "is of a codeset other than 0, 6 or 7";
            } else {
                uiCodeset = pIE->getCodeset();
            }
        }
        // Only the first fault is logged, and the number given is the element's position in
        // m_vecIE.
        if (pszFault != nullptr) {
            TELVARO_LOG_ERROR(*fileScopeLogger(),
                              "Connect request refused: information element #"
                                  << i << (pIE.isNull() ? std::string()
                                                        : " (codeset " + std::to_string(pIE->getCodeset()) +
                                                              ", id " + std::to_string(pIE->getID()) + ")")
                                  << " " << pszFault << ".");
            ::Telvaro::Assertion(false, "checkIEOrder(m_vecIE)", __FILE__, __LINE__);
            return false;
        }
    }
    return true;
}

// The connect response answers an existing call, so unlike the connect request it must name a
// valid connection id as well as a valid channel type.
bool ZurediduStack::ConnectResponseParms::check() const {
    CHECK_CHAN_TYPE();
    CHECK_CONN_ID();
    return true;
}

// Same two checks as the others but in the opposite order, so a bad connection id is the one
// reported when both are bad.
bool ZurediduStack::ConnectAckRequestParms::check() const {
    CHECK_CONN_ID();
    CHECK_CHAN_TYPE();
    return true;
}

bool ZurediduStack::AlertingRequestParms::check() const {
    CHECK_CHAN_TYPE();
    CHECK_CONN_ID();
    return true;
}

bool ZurediduStack::CallProceedingRequestParms::check() const {
    CHECK_CHAN_TYPE();
    CHECK_CONN_ID();
    return true;
}

bool ZurediduStack::ProgressRequestParms::check() const {
    CHECK_CHAN_TYPE();
    CHECK_CONN_ID();
    return true;
}

bool ZurediduStack::DisconnectRequestParms::check() const {
    CHECK_CHAN_TYPE();
    CHECK_CONN_ID();
    return true;
}

// A release is checked on its connection id only; its channel type is passed on as given.
bool ZurediduStack::ReleaseRequestParms::check() const {
    CHECK_CONN_ID();
    return true;
}

bool ZurediduStack::StatusEnquiryRequestParms::check() const {
    CHECK_CHAN_TYPE();
    CHECK_CONN_ID();
    return true;
}

// Restart, layer-2 establishment and facility records are checked on their channel type alone.
bool ZurediduStack::RestartRequestParms::check() const {
    CHECK_CHAN_TYPE();
    return true;
}

bool ZurediduStack::EstablishL2RequestParms::check() const {
    CHECK_CHAN_TYPE();
    return true;
}

bool ZurediduStack::FacilityRequestParms::check() const {
    CHECK_CHAN_TYPE();
    return true;
}

// Only the three known states pass, so the switch in buildChangeBChannelStateRequest always sets
// cause[0].
bool ZurediduStack::ChangeBChannelStateRequestParms::check() const {
    CHECK_CHAN_TYPE();
    if (!(m_eNewBChannelState == eOUT_OF_SERVICE || m_eNewBChannelState == eIN_SERVICE ||
          m_eNewBChannelState == eMAINTENANCE)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "Request refused: B-channel state " << static_cast<int>(m_eNewBChannelState) << " is unknown.");
        ::Telvaro::Assertion(false,
                             "m_eNewBChannelState == eOUT_OF_SERVICE || m_eNewBChannelState == eIN_SERVICE || "
                             "m_eNewBChannelState == eMAINTENANCE",
                             __FILE__, __LINE__);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Kit messages
// ---------------------------------------------------------------------------
ZurediduStack::CeRequest::CeRequest() {
    // Zeroing both parts means a request without a block leaves data and data_len zero, and every
    // block field that is not set stays 0.
    std::memset(&msg, 0, sizeof(msg));
    std::memset(&block, 0, sizeof(block));
}

// Points the message at this request's own block, so the CeRequest must stay alive and in place
// until the kit has taken the message.
void ZurediduStack::CeRequest::attachBlock(unsigned short in_usLength) {
    msg.data = reinterpret_cast<unsigned char*>(&block);
    msg.data_len = in_usLength;
}

// Lays out the variable area in this order: calling number, called number, codeset-0 presence
// list, one element area per codeset, then the call id. Each part records its offset and length in
// the fixed fields. Any overflow returns false before the header is filled.
bool ZurediduStack::buildConnectRequest(const ConnectRequestParms& inout_Parms, CeRequest& out_request) {
    if (!inout_Parms.check()) return refused("inout_Parms.check()");
    conn_parms& block = out_request.block;
    unsigned int uiEnd = 0;

    // Calling party number (at most what leaves room for the called one).
    block.calling_off = 0;
    // An empty calling number leaves calling_len at 0 and puts the called number at offset 0.
    if (!inout_Parms.m_strCallingNumber.empty()) {
        const unsigned char ucOctet3 = static_cast<unsigned char>(((inout_Parms.m_uiCallingNumberType & 7) << 4) |
                                                                  (inout_Parms.m_uiCallingNumberingPlan & 0x0F));
        // Octet 3a is sent only when both presentation and screening are given; without it, bit 8
        // of octet 3 marks octet 3 as the last.
        const bool bOctet3a = inout_Parms.m_Presentation.isValid() && inout_Parms.m_Screening.isValid();
        const std::size_t szNeeded = inout_Parms.m_strCallingNumber.size() + (bOctet3a ? 2 : 1);
        // Room for the called number is reserved here as well, and szNeeded must fit the one-octet
        // calling_len. For example, 10 digits with octet 3a need 12 octets, plus 1 + 8 for an
        // 8-digit called number, 21 in all.
        if (szNeeded + 1 + inout_Parms.m_strCalledNumber.size() > VAR_SIZE || szNeeded > 0xFF) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Calling and called numbers too long for a single message. "
                                                  "The message will NOT be sent.");
            return false;
        }
        if (bOctet3a) {
            block.var_data[uiEnd++] = ucOctet3;
            block.var_data[uiEnd++] = static_cast<unsigned char>(((inout_Parms.m_Presentation.value() & 3) << 5) |
                                                                 (inout_Parms.m_Screening.value() & 3) | 0x80);
        } else {
            block.var_data[uiEnd++] = ucOctet3 | 0x80;
        }
        std::memcpy(&block.var_data[uiEnd], inout_Parms.m_strCallingNumber.data(),
                    inout_Parms.m_strCallingNumber.size());
        uiEnd += static_cast<unsigned int>(inout_Parms.m_strCallingNumber.size());
    }
    block.calling_len = static_cast<unsigned char>(uiEnd);

    // Called party number, never empty.
    if (uiEnd + 1 + inout_Parms.m_strCalledNumber.size() > VAR_SIZE) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Calling and called numbers too long for a single message. "
                                              "The message will NOT be sent.");
        return false;
    }
    // called_len counts octet 3 plus the digits; for example, a calling number in octets 0..11
    // puts called_off at 12, and 8 digits give called_len 9.
    block.called_off = static_cast<unsigned char>(uiEnd);
    block.var_data[uiEnd++] = static_cast<unsigned char>(((inout_Parms.m_uiCalledNumberType & 7) << 4) |
                                                         (inout_Parms.m_uiCalledNumberingPlan & 0x0F) | 0x80);
    std::memcpy(&block.var_data[uiEnd], inout_Parms.m_strCalledNumber.data(), inout_Parms.m_strCalledNumber.size());
    uiEnd += static_cast<unsigned int>(inout_Parms.m_strCalledNumber.size());
    block.called_len = static_cast<unsigned char>(uiEnd - block.called_off);

    block.call_kind = inout_Parms.m_bVoiceCall ? 1 : 0;
    block.chantype = inout_Parms.m_usChanType;

    if (!inout_Parms.m_vecIE.empty()) {
        // cs0_off points at the presence list, so the codeset-0 area holds the list followed by
        // the codeset-0 elements themselves.
        block.cs0_off = static_cast<unsigned char>(uiEnd);
        // Pass 1: an (identifier, 0xFF) pair for every codeset-0 element.
        for (const IEPtr& pIE : inout_Parms.m_vecIE) {
            // Shifts and higher-codeset elements are left out of the list.
            if (isShift(*pIE) || pIE->getCodeset() != 0) continue;
            if (uiEnd + 2 > VAR_SIZE) {
                TELVARO_LOG_ERROR(*fileScopeLogger(), TOO_LARGE);
                return refused("(index + 2 ) <= sizeof(pConnParms->var_data)");
            }
            block.var_data[uiEnd++] = pIE->getID();
            block.var_data[uiEnd++] = 0xFF;
        }
        // Pass 2: the elements, each codeset in its own area (the order was
        // checked above).
        unsigned int uiCodeset = 0;
        // pucOff and pucLen name the area being written; on a codeset change the current area's
        // length is closed and the next area starts at uiEnd.
        unsigned char* pucOff = &block.cs0_off;
        unsigned char* pucLen = &block.cs0_len;
        for (const IEPtr& pIE : inout_Parms.m_vecIE) {
            // An element of a codeset above the one in force, without a
            // shift before it, gets its locking shift here.
            const bool bInsertShift = !isShift(*pIE) && pIE->getCodeset() != uiCodeset;
            // The check covers any inserted shift octet plus appendIE's own identifier and length
            // octets, matching appendIE's test, so appendIE cannot refuse below.
            if (uiEnd + (bInsertShift ? 1 : 0) + 2 + pIE->getLength() > VAR_SIZE) {
                TELVARO_LOG_ERROR(*fileScopeLogger(), TOO_LARGE);
                return false;
            }
            if (isShift(*pIE) || bInsertShift) {
                // An explicit shift takes its codeset from its identifier; an inserted one takes
                // it from the element.
                uiCodeset = bInsertShift ? pIE->getCodeset() : (pIE->getID() & 0x07u);
                *pucLen = static_cast<unsigned char>(uiEnd - *pucOff);
                // check() allows only 6 and 7 above codeset 0, so any codeset other than 6 selects
                // the codeset-7 fields.
                pucOff = uiCodeset == 6 ? &block.cs6_off : &block.cs7_off;
                pucLen = uiCodeset == 6 ? &block.cs6_len : &block.cs7_len;
                *pucOff = static_cast<unsigned char>(uiEnd);
            }
            // For example, a codeset-6 element with no shift before it is preceded by 0x96.
            if (bInsertShift) block.var_data[uiEnd++] = static_cast<unsigned char>(0x90 | uiCodeset);
            appendIE(block, uiEnd, *pIE);
        }
        *pucLen = static_cast<unsigned char>(uiEnd - *pucOff);
    }

    // The call id is copied with its terminating zero, so its length field is size + 1; for
    // example, an 8-character id takes 9 octets.
    const std::size_t szCallId = inout_Parms.m_strCallId.size();
    block.telvaro_call_id_len = 0;
    if (szCallId != 0) {
        if (uiEnd + szCallId + 1 > VAR_SIZE) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "The call id is too large to fit in the connect request message. "
                                                  "The message will NOT be sent.");
            return refused("(index + pConnParms->telvaro_call_id_len) <= sizeof(pConnParms->var_data)");
        }
        block.telvaro_call_id_len = static_cast<unsigned char>(szCallId + 1);
        block.telvaro_call_id_off = static_cast<unsigned char>(uiEnd);
        std::memcpy(&block.var_data[uiEnd], inout_Parms.m_strCallId.c_str(), szCallId + 1);
    }

    // A connect request is always sent with connection id 0.
    fill(out_request, CONN_RQ, 0, inout_Parms.m_usChanType);
    // The block length counts only the octets used: the fixed part, uiEnd, and the call id with
    // its zero.
    out_request.attachBlock(static_cast<unsigned short>(CONN_PARMS_FIXED + uiEnd + block.telvaro_call_id_len));
    return true;
}

bool ZurediduStack::buildConnectResponse(const ConnectResponseParms& in_Parms, CeRequest& out_request) {
    if (!in_Parms.check()) return refused("in_Parms.check()");
    // A header-only request: no block is attached, so data and data_len stay zero.
    fill(out_request, CONN_RS, in_Parms.m_usConnId, in_Parms.m_usChanType);
    return true;
}

bool ZurediduStack::buildConnectAckRequest(const ConnectAckRequestParms& in_Parms, CeRequest& out_request) {
    if (!in_Parms.check()) return refused("in_Parms.check()");
    fill(out_request, CONN_ACK, in_Parms.m_usConnId, in_Parms.m_usChanType);
    return true;
}

bool ZurediduStack::buildAlertingRequest(const AlertingRequestParms& in_Parms, CeRequest& out_request) {
    if (!in_Parms.check()) return refused("in_Parms.check()");
    fill(out_request, ALERT_RQ, in_Parms.m_usConnId, in_Parms.m_usChanType);
    // The progress indicator is optional; without both values, alerting goes out as a header-only
    // request.
    attachProgressIndicator(out_request, in_Parms.m_PILocation, in_Parms.m_PIDescription, "ALERTING");
    return true;
}

bool ZurediduStack::buildCallProceedingRequest(const CallProceedingRequestParms& in_Parms, CeRequest& out_request) {
    if (!in_Parms.check()) return refused("in_Parms.check()");
    fill(out_request, CALL_PROC_RQ, in_Parms.m_usConnId, in_Parms.m_usChanType);
    return true;
}

bool ZurediduStack::buildProgressRequest(const ProgressRequestParms& in_Parms, CeRequest& out_request) {
    if (!in_Parms.check()) return refused("in_Parms.check()");
    fill(out_request, PROG_RQ, in_Parms.m_usConnId, in_Parms.m_usChanType);
    // The progress values travel in the header's cause and parm fields, not in a block.
    out_request.msg.cause[0] = in_Parms.m_ucDescription;
    out_request.msg.cause[1] = in_Parms.m_ucLocation;
    out_request.msg.parm = in_Parms.m_ucCodingStandard;
    return true;
}

bool ZurediduStack::buildDisconnectRequest(const DisconnectRequestParms& in_Parms, CeRequest& out_request) {
    if (!in_Parms.check()) return refused("in_Parms.check()");
    fill(out_request, DISC_RQ, in_Parms.m_usConnId, in_Parms.m_usChanType);
    // The cause occupies cause[0] alone; when a progress indicator is given, it goes in the block.
    out_request.msg.cause[0] = in_Parms.m_ucCause;
    attachProgressIndicator(out_request, in_Parms.m_PILocation, in_Parms.m_PIDescription, "DISCONNECT ");
    return true;
}

bool ZurediduStack::buildReleaseRequest(const ReleaseRequestParms& in_Parms, CeRequest& out_request) {
    if (!in_Parms.check()) return refused("in_Parms.check()");
    fill(out_request, REL_RQ, in_Parms.m_usConnId, in_Parms.m_usChanType);
    out_request.msg.cause[0] = in_Parms.m_ucCause;
    return true;
}

bool ZurediduStack::buildStatusEnquiryRequest(const StatusEnquiryRequestParms& in_Parms, CeRequest& out_request) {
    if (!in_Parms.check()) return refused("in_Parms.check()");
    fill(out_request, N_STAT_INQ_RQ, in_Parms.m_usConnId, in_Parms.m_usChanType);
    return true;
}

bool ZurediduStack::buildRestartRequest(const RestartRequestParms& in_Parms, CeRequest& out_request) {
    if (!in_Parms.check()) return refused("in_Parms.check()");
    // A restart is addressed by channel type alone, with connection id 0, and the channel number
    // is repeated in cause[0].
    fill(out_request, REST_CHAN_RQ, 0, in_Parms.m_usChanType);
    out_request.msg.cause[0] = channelOf(in_Parms.m_usChanType);
    return true;
}

bool ZurediduStack::buildEstablishL2Request(const EstablishL2RequestParms& in_Parms, CeRequest& out_request) {
    if (!in_Parms.check()) return refused("in_Parms.check()");
    // Layer-2 establishment is an N_STAT_RQ whose sub-command goes in cause[0].
    fill(out_request, N_STAT_RQ, 0, in_Parms.m_usChanType);
    out_request.msg.cause[0] = L2_EST_REQ;
    return true;
}

bool ZurediduStack::buildFacilityRequest(const FacilityRequestParms& in_Parms, CeRequest& out_request) {
    if (!in_Parms.check()) return refused("in_Parms.check()");
    conn_parms& block = out_request.block;
    // Unlike the header-only requests, a facility request carries the channel type and call kind
    // in its block.
    block.chantype = in_Parms.m_usChanType;
    block.call_kind = in_Parms.m_bVoiceCall ? 1 : 0;
    unsigned int uiEnd = 0;
    if (!in_Parms.m_pFacilityIE.isNull()) {
        const PSTN::ISDN::IE& ie = *in_Parms.m_pFacilityIE;
        // A shift element only draws a warning; it is still appended as the single element.
        if (isShift(ie)) {
            TELVARO_LOG_WARN(*fileScopeLogger(),
                             "FACILITY message custom IE parsing failed. An illegal SHIFT IE was detected. (Trying to "
                             "switch to a lower codeset is forbidden by ISDN standard.");
        }
        if (!appendIE(block, uiEnd, ie)) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), TOO_LARGE);
            return false;
        }
    }
    // The element sits at offset 0, where the constructor left cs0_off; cs0_len is 0 when there is
    // no element.
    block.cs0_len = static_cast<unsigned char>(uiEnd);
    fill(out_request, FACILITY_RQ, in_Parms.m_usConnId, in_Parms.m_usChanType);
    out_request.attachBlock(static_cast<unsigned short>(CONN_PARMS_FIXED + uiEnd));
    return true;
}

bool ZurediduStack::buildChangeBChannelStateRequest(const ChangeBChannelStateRequestParms& in_Parms,
                                                    CeRequest& out_request) {
    if (!in_Parms.check()) return refused("in_Parms.check()");
    // B-channel state changes share N_STAT_RQ with layer-2 establishment: cause[0] picks the
    // sub-command and cause[1] names the channel.
    fill(out_request, N_STAT_RQ, 0, in_Parms.m_usChanType);
    switch (in_Parms.m_eNewBChannelState) {
    case ChangeBChannelStateRequestParms::eIN_SERVICE: out_request.msg.cause[0] = B_CH_INS; break;
    case ChangeBChannelStateRequestParms::eOUT_OF_SERVICE: out_request.msg.cause[0] = B_CH_OOS; break;
    case ChangeBChannelStateRequestParms::eMAINTENANCE: out_request.msg.cause[0] = B_CH_MAINT; break;
    }
    out_request.msg.cause[1] = channelOf(in_Parms.m_usChanType);
    return true;
}

} // namespace Telvaro
