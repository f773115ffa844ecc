// Stack events and the event queue.
#include "ZurediduStackEvent.h"

#include "LldManager.h"
#include "TraceNames.h"
#include "TsLink3Proxy.h"

#include <korvani/Korvani.h>
#include <telvaro/Logger.h>
#include <telvaro/MemAllocator.h>

#include <ace/Message_Block.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.ZurediduStackEvent")

namespace Telvaro {

namespace {

// Account name under which the allocator charges the memory of every event; operator new and
// operator delete below both pass it, so an allocation and its release land on the same account.
const char* const EVENT_ACCOUNT = "ZurediduStackEvent";

// Fixed fields of the connection-parameter block read by events.
enum {
    // Byte offsets into the fixed part of a connection-parameter block. The *_OFF bytes hold
    // offsets counted from CONN_PARMS_FIXED_SIZE, the start of the variable part, and each *_LEN
    // byte gives the length of the element found there.
    CP_CHANKEY = 0,
    CP_CALL_KIND = 6,
    CP_DATA_SERVICE = 7,
    CP_UUI_LEN = 27,
    CP_UUI_OFF = 28,
    CP_NSF1_LEN = 45,
    CP_NSF1_OFF = 46,
    CP_NSF2_LEN = 47,
    CP_NSF2_OFF = 48,
    CP_MSG_LEN = 70,
    CP_MSG_OFF = 71
};

// Highest connection id the constructor will look up; a larger lci is left as it came.
const int LAST_CONNECTION_ID = 992;

struct Name {
    int code;
    const char* text;
};

// Linear scan that returns the text of the first entry whose code matches, or nullptr for an
// unknown code; the array reference lets N be deduced, so any of the tables below can be passed.
template <std::size_t N>
const char* findName(const Name (&in_aTable)[N], int in_iCode) {
    for (const Name& entry : in_aTable) {
        if (entry.code == in_iCode) return entry.text;
    }
    return nullptr;
}

// Names of the primitive codes of kit events, printed by write(); a code not listed here prints as
// "Unidentified TsLink primitive".
const Name s_aPrimitives[] = {
    {0, "N_CONNECT_INDICATION"}, {1, "N_CONNECT_CONFIRM"}, {2, "N_DISCONNECT_INDICATION"},
    {3, "N_DISCONNECT_CONFIRM"}, {4, "N_DATA_INDICATION"}, {5, "N_DATA_ACK_INDICATION"},
    {6, "N_EXPEDITED_DATA_INDICATION"}, {7, "N_STATUS_INDICATION"}, {8, "N_RESET_INDICATION"},
    {9, "N_RESET_CONFIRM"}, {16, "N_SUPP_SVCS_INDICATION"}, {32, "N_SUSPEND_CONFIRMATION"},
    {33, "N_RESUME_CONFIRMATION"}, {38, "N_KEYPAD_INDICATION"}, {50, "N_CONN_ACK_INDICATION"},
    {53, "N_CALL_PROCCEDING_INDICATION"}, {54, "N_ALERT_INDICATION"}, {55, "N_PROGRESS_INDICATION"},
    {56, "N_CALL_PRESENT_INDICATION"}, {64, "N_RAW_Q931"}, {65, "N_CONGESTION_CONTROL_INDICATION"},
    {66, "N_FACILITY_INDICATION"}, {67, "N_FACILITY_ACK_INDICATION"}, {68, "N_FACILITY_REJ_INDICATION"},
    {69, "N_REGISTER_INDICATION"}, {70, "N_USER_INFO_INDICATION"}, {80, "N_GET_LAYER_PARM_CONFIRMATION"},
    {81, "N_GET_LAYER_STATS_CONFIRMATION"}, {112, "N_CHAN_OPEN_CF"}, {113, "N_CHAN_CLOSE_CF"},
};

// Cause texts for ZurediduStackEventq931_msg kind 5; an unknown cause prints with its number.
const Name s_aCauses[] = {
    {1, "unassigned number"}, {2, "no route to specified transit network"}, {8, "call is proceeding"},
    {16, "normal call clearing"}, {17, "user busy"}, {18, "no user responding"}, {21, "call rejected"},
    {22, "number changed"}, {27, "destination out of order"}, {28, "invalid number format (address incomplete)"},
    {29, "facility rejected"}, {30, "response to STATus ENQ"}, {31, "normal, unspecified"},
    {34, "no circuit/channel available"}, {41, "temporary failure"}, {42, "switching equipment congestion"},
    {43, "user information discarded"}, {44, "requested circ/channel not available"},
    {47, "resource unavailable, unspecified"}, {50, "requested facility not subscribed"},
    {51, "bearer capability incompatible with service request"}, {53, "service operation violated"},
    {54, "incoming calls barred"}, {57, "bearer capability not authorized"},
    {58, "bearer capability not presently available"}, {63, "service or option not available, unspecified"},
    {65, "bearer capability not implemented"}, {66, "channel type not implemented"},
    {69, "requested facility not implemented"},
    {70, "only restricted digital information bearer capability is available"},
    {79, "service or option not implemented, unspecified"}, {81, "invalid call reference value"},
    {82, "identified channel does not exist"}, {88, "incompatible destination"},
    {90, "destination address missing, and direct call not subscribed"}, {95, "invalid message, unspecified"},
    {96, "mandatory information element is missing"}, {97, "message type non-existent or not implemented"},
    {98, "message not compatible with state"}, {99, "information element non-existent or not implemented"},
    {100, "invalid information element contents"}, {102, "Timer error, 300 + diag"},
    {111, "protocol error, unspecified"}, {118, "invalid calling party number"}, {127, "cause unknown"},
};

// Signal texts for kind 7; an unknown value prints as "undefined".
const Name s_aSignals[] = {
    {0, "tone on:   dial tone"}, {1, "tone on:   ring back (audible ring)"}, {3, "tone on:   reorder"},
    {4, "tone on:   busy"}, {5, "tone on:   confirmation"}, {7, "tone on:   camp-on"},
    {8, "tone on:   receiver off-hook"}, {9, "tone on:   custom tone or announcement"},
    {11, "tone on:   busy verify tone"}, {17, "tone on:   special dial tone"},
    {18, "tone on:   barge-in warning"}, {19, "tone on:   expensive route"}, {63, "tones off"},
    {64, "alerting on: incoming call"}, {65, "alerting on: incoming call (distinctive)"},
    {66, "alerting on: requested call offered"}, {67, "alerting on: reserved 3"},
    {68, "alerting on: reserved for ring splash"}, {69, "alerting on: reserved 5"},
    {70, "alerting on: reserved 6"}, {71, "alerting on: reserved 7"}, {79, "alerting off"},
};

// Progress texts for kind 8.
const Name s_aProgress[] = {
    {1, "Call is not end-to-end ISDN"}, {2, "Destination address is non-ISDN"},
    {3, "Origination address is non-ISDN"}, {4, "Call has returned to the ISDN"},
    {8, "In-band info or appropriate pattern is now available"},
    {16, "Destination not responding, call reattempted"}, {17, "Treatment applied to call"},
    {18, "Call proceeding"}, {19, "Call alerting at destination"}, {20, "Call connected at destination"},
    {21, "Dialing"}, {22, "Disconnect"},
};

// Feature texts for kind 9.
const Name s_aFeatures[] = {
    {0, "idle"}, {1, "dialing or active"}, {2, "incoming call offered"}, {3, "held"},
    {4, "associated call active"}, {16, "inactive"}, {17, "active"}, {18, "requested call offered"},
    {19, "parameter entry"},
};

// The format attribute makes the compiler check the arguments against each literal format passed
// in.
std::string printfText(const char* in_szFormat, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 256-byte buffer: longer output is cut to 255 characters, and the result is always
// terminated, so the returned string never reads past the buffer.
std::string printfText(const char* in_szFormat, ...) {
    char szBuf[256];
    va_list args;
    va_start(args, in_szFormat);
    std::vsnprintf(szBuf, sizeof(szBuf), in_szFormat, args);
    va_end(args);
    return szBuf;
}

} // namespace

// ---------------------------------------------------------------------------
// ZurediduStackEvent
// ---------------------------------------------------------------------------
void* ZurediduStackEvent::operator new(std::size_t in_szSize) {
    // The allocator reports failure with null; that is turned into std::bad_alloc so a
    // new-expression never yields a null event.
    void* p = DefaultStaticMemAllocator::allocate(in_szSize, EVENT_ACCOUNT);
    if (!p) throw std::bad_alloc();
    return p;
}

// The sized form passes the size back to the allocator together with the same account.
void ZurediduStackEvent::operator delete(void* in_p, std::size_t in_szSize) {
    DefaultStaticMemAllocator::deallocate(in_p, in_szSize, EVENT_ACCOUNT);
}

// Copies the kit message into a record of its own, so the caller's message may be reused as soon
// as this returns.
ZurediduStackEvent::ZurediduStackEvent(const l4_ce_l3_msg& in_msg) : m_pRecord(new l4_ce_l3_msg(in_msg)) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ZurediduStackEvent::ZurediduStackEvent");
    l4_ce_l3_msg& record = *m_pRecord;
    // A message whose channel byte is 0 but whose lci is a valid connection id gets its channel
    // key from lookup_pchan; 0xFFFF means the connection has no channel, and the key then stays as
    // it came. The key filled in here is the one write() prints in the debug line below.
    if ((record.lci_chantype & 0xFF) == 0 && record.lci <= LAST_CONNECTION_ID) {
        const unsigned short usChanKey = lookup_pchan(record.lci);
        if (usChanKey != 0xFFFF) record.lci_chantype = usChanKey;
    }
    // The stack interface is mapped to the board span through the line driver manager, and the
    // channel text kept in m_strChannel names the event in every log line.
    const unsigned int uiSpan = LldManager::getInstance()->getVgwKorvaniId(interface());
    KorvaniBoardManager::Channel(uiSpan, channel()).toString(m_strChannel);
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "ZurediduStackEvent : " << m_strChannel << " : " << *this);
}

// A record with a data block holds a kit buffer named by refnum; destroying the event is the one
// place that buffer is given back to the link proxy, so every event must be destroyed, including
// lost ones.
ZurediduStackEvent::~ZurediduStackEvent() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ZurediduStackEvent::~ZurediduStackEvent");
    if (m_pRecord->data_len != 0) TsLink3Proxy::getInstance()->freeBuf(m_pRecord->refnum);
}

// Returns the data block only when it exists and is at least in_szNeeded bytes long, so the caller
// may read bytes 0 to in_szNeeded - 1 without further checks; for example block(CP_DATA_SERVICE +
// 1) guarantees that p[7] is there.
const unsigned char* ZurediduStackEvent::block(std::size_t in_szNeeded) const {
    if (m_pRecord->data == nullptr || m_pRecord->data_len < in_szNeeded) return nullptr;
    return m_pRecord->data;
}

// Builds the raw Q.931 message kept in the block's variable part. It returns false with an empty
// out_pMessage when there is no data, when the block is shorter than the fixed part, when no
// message was stored, or when the message runs past the block.
bool ZurediduStackEvent::getIsdnMessage(CountedObjPtr<PSTN::ISDN::Message>& out_pMessage) const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ZurediduStackEvent::getIsdnMessage");
    out_pMessage = nullptr;
    if (m_pRecord->data_len == 0) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "No Isdn message available in event.");
        return false;
    }
    const unsigned char* pConnParms = m_pRecord->data;
    TELVARO_ASSERT(pConnParms != 0);
    if (pConnParms == nullptr) return false;
    if (m_pRecord->data_len < CONN_PARMS_FIXED_SIZE) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Event data block of " << m_pRecord->data_len
                                                  << " bytes is shorter than a connection-parameter block.");
        return false;
    }
    // A stored length of 0 means the kit kept no message for this event.
    const std::size_t szLength = pConnParms[CP_MSG_LEN];
    if (szLength == 0) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "Not a complete ISDN message.");
        return false;
    }
    // Worked case: with an offset byte of 10 and a length of 20, the message starts at
    // CONN_PARMS_FIXED_SIZE + 10 and needs data_len of at least CONN_PARMS_FIXED_SIZE + 30,
    // otherwise it is refused.
    const std::size_t szStart = CONN_PARMS_FIXED_SIZE + pConnParms[CP_MSG_OFF];
    if (szStart + szLength > m_pRecord->data_len) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "ISDN message of " << szLength << " bytes at offset " << szStart
                                                  << " lies past the event's data block of " << m_pRecord->data_len
                                                  << " bytes.");
        return false;
    }
    // The counted pointer assigned below takes ownership of the new message.
    PSTN::ISDN::Message* pMessage = new PSTN::ISDN::Message(pConnParms + szStart, szLength);
    // The call-reference flag is complemented before the message is handed out, so callers see it
    // inverted relative to the bytes in the block.
    pMessage->complementCallRefFlag();
    out_pMessage = pMessage;
    return true;
}

// Returns octet 1 of the first information element with identifier 0x1E, unmasked, so the caller
// still sees the extension bit; only the debug line strips it to 7 bits. The result is empty when
// there is no message, no such element, or an element of length 1 or less.
Fallible<unsigned char> ZurediduStackEvent::getISDNProgressOctet() const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ZurediduStackEvent::getISDNProgressOctet");
    CountedObjPtr<PSTN::ISDN::Message> pMessage;
    if (!getIsdnMessage(pMessage)) return Fallible<unsigned char>();
    const PSTN::ISDN::Message::IEVector& ies = pMessage->getIEs();
    auto ite = std::find_if(ies.begin(), ies.end(), PSTN::ISDN::PSTNISDNInformationElementBaseImpl::IdentifierPredicate(0x1E));
    if (ite == ies.end()) return Fallible<unsigned char>();
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Detected an ISDN Progress Indicator IE");
    if ((*ite)->getLength() <= 1) return Fallible<unsigned char>();
    const unsigned char ucOctet = (*ite)->getOctet(1);
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Progress Description: " << static_cast<unsigned int>(ucOctet & 0x7F));
    return Fallible<unsigned char>(ucOctet);
}

// Kind selects the table: 5 causes, 7 signals, 8 progress, 9 features; any other kind leaves
// out_str empty. For example, kind 5 with value 17 gives "CAUSE = user busy", and value 200 gives
// "CAUSE = undefined (200)".
void ZurediduStackEvent::ZurediduStackEventq931_msg(std::string& out_str, int in_iKind, int in_iValue) {
    out_str.clear();
    const char* pszText = nullptr;
    switch (in_iKind) {
    case 5:
        pszText = findName(s_aCauses, in_iValue);
        out_str = pszText ? std::string("CAUSE = ") + pszText
                          : "CAUSE = undefined (" + std::to_string(in_iValue) + ")";
        break;
    case 7:
        pszText = findName(s_aSignals, in_iValue);
        out_str = std::string("SIGNAL = ") + (pszText ? pszText : "undefined");
        break;
    case 8:
        pszText = findName(s_aProgress, in_iValue);
        out_str = std::string("PROGRESS = ") + (pszText ? pszText : "undefined");
        break;
    case 9:
        pszText = findName(s_aFeatures, in_iValue);
        out_str = std::string("FEATURE = ") + (pszText ? pszText : "undefined");
        break;
    default:
        break;
    }
}

// Writes one line in the form "connid=x.., chan=x.. : primitive - reason with extra"; each case of
// the switch fills strReason and/or strExtra from the record's cause bytes or its block.
std::ostream& ZurediduStackEvent::write(std::ostream& out) const {
    // The local counted copy keeps the record alive for as long as the formatting lasts.
    const CountedBuiltInPtr<l4_ce_l3_msg, ReferenceCount> pRecord = m_pRecord;
    const l4_ce_l3_msg& r = *pRecord;
    const char* pszName = findName(s_aPrimitives, r.primitive);
    std::string strReason;
    std::string strExtra;
    switch (r.primitive) {
    case 0:
    case 56:
        // Connect and call-present events need 8 bytes of block: a call kind of 1 prints as a
        // voice call, anything else as a data call with its data-service byte. The interface is
        // the high byte of the channel key and the channel its low byte.
        if (const unsigned char* p = block(CP_DATA_SERVICE + 1)) {
            if (p[CP_CALL_KIND] == 1) {
                strExtra = printfText("VOICE CALL in_interface=x%x  chan=x%x", p[CP_CHANKEY + 1], p[CP_CHANKEY]);
            } else {
                strExtra = printfText("DATA CALL in_interface=x%x  chan=x%x  data service=x%x", p[CP_CHANKEY + 1],
                                      p[CP_CHANKEY], p[CP_DATA_SERVICE]);
            }
        }
        break;
    case 2:
        // A zero cause byte adds no text.
        if (r.cause[0] != 0) ZurediduStackEventq931_msg(strExtra, 5, r.cause[0]);
        break;
    case 4:
        strExtra = printfText("Data_len=x%x", r.data_len);
        break;
    case 7:
        // Status events: cause[0] picks the reason and cause[1] carries the detail that some
        // reasons print.
        switch (r.cause[0]) {
        case 2:
            strReason = "FATAL_ERROR!!!";
            strExtra = printfText("TsLink3 code terminated abnormally, exit code=x%x", r.cause[1]);
            break;
        case 3: strReason = "START_ALERT"; break;
        case 4: strReason = "STOP_ALERT"; break;
        case 5:
            strReason = "CAUSE_IND";
            ZurediduStackEventq931_msg(strExtra, 5, r.cause[1]);
            break;
        case 6:
            strReason = "DISPLAY_INFO";
            // Display text need not be terminated; strnlen keeps the copy within data_len.
            if (r.data != nullptr && r.data_len != 0) {
                const char* pText = reinterpret_cast<const char*>(r.data);
                strExtra.assign(pText, strnlen(pText, r.data_len));
            }
            break;
        case 7:
            strReason = "SIGNAL_IND";
            ZurediduStackEventq931_msg(strExtra, 7, r.cause[1]);
            break;
        case 8:
            strReason = "PROGRESS_IND";
            ZurediduStackEventq931_msg(strExtra, 8, r.cause[1]);
            break;
        case 9:
            strReason = "FEATURE_IND";
            ZurediduStackEventq931_msg(strExtra, 9, r.cause[1]);
            break;
        case 10: strReason = "LINE_NOT_ACTIVE"; break;
        case 11: strReason = "LINE_ACTIVE"; break;
        case 12:
            strReason = "TEI_REMOVED !!!";
            strExtra = printfText("TEI=x%x", r.cause[1]);
            break;
        case 13:
            strReason = "Q.931 DISC received.";
            strExtra = printfText("Cause=0x%02x", r.cause[1]);
            break;
        case 14:
            strReason = "Update PCHAN in use";
            strExtra = printfText("Physical CHANnel = x%x", r.cause[1]);
            break;
        case 15: strReason = "SPID Err in Terminal Init"; break;
        case 16: strReason = "Incoming call NO CHANNEL available!"; break;
        default: {
            // Any other status code is named by the kit's own table, or printed as unidentified.
            const char* pszStat = Zuredidu::findStatCauseName(r.cause[0]);
            strReason = printfText("cause[0] = %s", pszStat ? pszStat : "UNIDENTIFIED CAUSE");
            break;
        }
        }
        break;
    case 16:
        switch (r.cause[1]) {
        case 0: strReason = "DISPLAY"; break;
        case 1: strReason = "FI"; break;
        case 240: strReason = "BLANK"; break;
        case 241: strReason = "UPDATE_SCA"; break;
        default: break;
        }
        break;
    case 66:
    case 67:
    case 68: {
        // Facility events need 49 bytes so that both length and offset pairs of the two slots can
        // be read; a slot with length 0 is skipped.
        const unsigned char* p = block(CP_NSF2_OFF + 1);
        // Each slot that matches overwrites strExtra, so when both match, only the second slot is
        // printed.
        for (int i = 0; p != nullptr && i < 2; ++i) {
            const unsigned char ucLen = p[i == 0 ? CP_NSF1_LEN : CP_NSF2_LEN];
            if (ucLen == 0) continue;
            const std::size_t szE = CONN_PARMS_FIXED_SIZE + p[i == 0 ? CP_NSF1_OFF : CP_NSF2_OFF];
            // The tag and the six octets after it must lie inside the block.
            if (szE + 1 > r.data_len) continue;
            // When the element starts with byte 4, the tag sits 5 bytes further on, otherwise 1;
            // that distance is what the line prints as "len".
            const std::size_t szTagAt = p[szE] == 4 ? szE + 5 : szE + 1;
            if (szTagAt + 7 > r.data_len) continue;
            const unsigned char* t = p + szTagAt;
            const char* pszFormat = nullptr;
            // Only tags 0xC9 and 0xCA produce text; any other tag leaves the slot unprinted.
            if (t[0] == 0xC9) {
                pszFormat = i == 0 ? "CA TSC          Nets-Facil IE #1 len=%d = x%x x%x x%x x%x x%x x%x x%x"
                                   : "CA TSC           Nets-Facil IE #2 len=%d = x%x x%x x%x x%x x%x x%x x%x";
            } else if (t[0] == 0xCA) {
                pszFormat = i == 0 ? "Clear CA TSC    Nets-Facil IE #1 len=%d = x%x x%x x%x x%x x%x x%x x%x"
                                   : "Clear CA TSC    Nets-Facil IE #2 len=%d = x%x x%x x%x x%x x%x x%x x%x";
            }
            if (pszFormat) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
                // The format is chosen at run time from literals that all take the same eight
                // arguments, so the non-literal format warning is silenced here only.
                strExtra = printfText(pszFormat, static_cast<int>(szTagAt - szE), t[0], t[1], t[2], t[3], t[4], t[5],
                                      t[6]);
#pragma GCC diagnostic pop
            }
        }
        break;
    }
    case 70:
        // User-user information needs 29 bytes of block, and it is printed only when its stated
        // length is non-zero and eight octets from its start lie inside the block.
        if (const unsigned char* p = block(CP_UUI_OFF + 1)) {
            const unsigned char ucLen = p[CP_UUI_LEN];
            const std::size_t szE = CONN_PARMS_FIXED_SIZE + p[CP_UUI_OFF];
            if (ucLen != 0 && szE + 8 <= r.data_len) {
                const unsigned char* e = p + szE;
                strExtra = printfText("User-User Info (UUI) IE len=%d  x%x x%x x%x x%x x%x x%x x%x x%x", ucLen, e[0],
                                      e[1], e[2], e[3], e[4], e[5], e[6], e[7]);
            }
        }
        break;
    case 81:
        // The layer indicator sits in cause[0]: 2 and 3 are the only values with a name.
        strExtra = r.cause[0] == 2   ? "Layer 2 statistics"
                   : r.cause[0] == 3 ? "Layer 3 statistics"
                                     : "INVALID LAYER INDICATOR IN CAUSE[0]";
        break;
    default:
        break;
    }
    // Ids are printed in hex, and the stream is still in hex mode when this returns.
    out << std::hex << "connid=x" << r.lci << ", chan=x" << r.lci_chantype << " : "
        << (pszName ? pszName : "Unidentified TsLink primitive");
    if (!strReason.empty()) out << " - " << strReason;
    if (!strExtra.empty()) out << " with " << strExtra;
    return out;
}

// ---------------------------------------------------------------------------
// ZurediduStackEventQ
// ---------------------------------------------------------------------------
ZurediduStackEventQ::ZurediduStackEventQ(const std::string& in_strName, std::size_t in_szHighWaterMark,
                                         std::size_t in_szLowWaterMark)
    : m_strName(in_strName), m_szHighWaterMark(in_szHighWaterMark),
      m_queue(in_szHighWaterMark, in_szLowWaterMark), m_ulLost(0) {}

// Deletes every event still queued, which also frees each one's kit buffer.
ZurediduStackEventQ::~ZurediduStackEventQ() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ZurediduStackEventQ::~ZurediduStackEventQ()");
    ACE_Message_Block* pBlock = nullptr;
    // Drain without waiting (works after a shutdown too).
    while (m_queue.message_count() > 0) {
        // A deactivated queue refuses dequeue, so it is activated again; this way the drain still
        // works after shutdown().
        if (m_queue.state() == ACE_Message_Queue_Base::DEACTIVATED) m_queue.activate();
        // A deadline of now means an empty queue never blocks the destructor.
        ACE_Time_Value deadline = m_queue.gettimeofday();
        if (m_queue.dequeue_head(pBlock, &deadline) < 0) break;
        // The block's base holds the event pointer that enqueue() stored; the block itself only
        // wraps that pointer, so it is released separately.
        delete reinterpret_cast<ZurediduStackEvent*>(pBlock->base());
        pBlock->release();
    }
}

// Wraps a new event in a message block whose data is the event pointer rather than a copy of its
// bytes; every event weighs EVENT_WEIGHT against the water marks, whatever its size.
bool ZurediduStackEventQ::enqueue(const l4_ce_l3_msg& in_msg) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ZurediduStackEventQ::enqueue()");
    ZurediduStackEvent* pEvent = new ZurediduStackEvent(in_msg);
    // Every event counts EVENT_WEIGHT bytes against the water marks.
    ACE_Message_Block* pBlock = new ACE_Message_Block(reinterpret_cast<char*>(pEvent), EVENT_WEIGHT);
    pBlock->wr_ptr(EVENT_WEIGHT);
    // Waits at most ENQUEUE_WAIT_MSEC for room on a full queue; the error text calls this 30 ms.
    MonotonicDeadline::Value deadline = MonotonicDeadline::after(ACE_Time_Value(0, ENQUEUE_WAIT_MSEC * 1000));
    // enqueue_tail returns -1 on failure and a non-negative count on success, so adding 1 turns
    // failure into 0 and success into a positive value.
    const int EnqueueResult = m_queue.enqueue_tail(pBlock, &deadline) + 1;
    if (EnqueueResult > 0) return true;
    // ESHUTDOWN means the queue was deactivated; only a real lack of room logs the full-queue
    // warning.
    const bool bShutDown = errno == ESHUTDOWN;
    const unsigned long ulLost = ++m_ulLost;
    if (!bShutDown) onFullQueue();
    // The event is formatted before it is deleted further down, so the error line still shows what
    // was lost.
    std::ostringstream text;
    text << *pEvent;
    TELVARO_LOG_ERROR(*fileScopeLogger(), m_strName << " : event lost (" << ulLost
                                                    << " lost so far), "
                                                    << (bShutDown ? "queue shut down" : "no room within 30 ms")
                                                    << ": " << text.str());
    TELVARO_ASSERT(EnqueueResult > 0);
    // The block was built over outside data, so releasing it does not touch the event; the event
    // is deleted explicitly, which returns its kit buffer.
    pBlock->release();
    delete pEvent;
    return false;
}

// A zero timeout on an active, empty queue returns an empty handle at once, without taking the
// queue's lock to wait.
ZurediduStackEventHandle ZurediduStackEventQ::dequeue(ACE_Time_Value& in_timeout) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ZurediduStackEventQ::dequeue()");
    ACE_Message_Block* pBlock = nullptr;
    // A poll of an empty queue: nothing to wait for.
    if (in_timeout == ACE_Time_Value::zero && m_queue.state() == ACE_Message_Queue_Base::ACTIVATED &&
        m_queue.is_empty()) {
        return ZurediduStackEventHandle();
    }
    // The relative timeout becomes a monotonic deadline, so a change of the wall clock does not
    // stretch or cut the wait.
    MonotonicDeadline::Value deadline = MonotonicDeadline::after(in_timeout);
    const int DequeueResult = m_queue.dequeue_head(pBlock, &deadline);
    if (DequeueResult < 0) {
        // EWOULDBLOCK is a plain time-out and returns an empty handle silently; any other failure
        // means the queue was shut down and is logged and asserted.
        if (errno != EWOULDBLOCK) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), m_strName << " : Queue was shutdown. ");
            TELVARO_ASSERT(DequeueResult >= 0);
        }
        return ZurediduStackEventHandle();
    }
    // The event pointer is taken back from the block, the wrapper block is released, and the
    // returned handle now owns the event.
    ZurediduStackEvent* pEvent = reinterpret_cast<ZurediduStackEvent*>(pBlock->base());
    pBlock->release();
    return ZurediduStackEventHandle(pEvent);
}

std::size_t ZurediduStackEventQ::getEventCount() const {
    // message_count is not const in the queue, hence the cast.
    return const_cast<MonotonicMessageQueue&>(m_queue).message_count();
}

// Deactivating wakes every waiting thread; from then on enqueue fails with ESHUTDOWN and dequeue
// logs a shutdown.
void ZurediduStackEventQ::shutdown() {
    m_queue.deactivate();
}

// Called from enqueue when no room was found before the deadline.
void ZurediduStackEventQ::onFullQueue() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ZurediduStackEventQ::onFullQueue()");
    TELVARO_LOG_WARN(*fileScopeLogger(), m_strName << " : event queue is full. "
                                                   << "Consider using higher queue capacity. (high_watermark="
                                                   << std::dec << m_szHighWaterMark << " byte(s))");
}

// Logs at debug level only, once the queue has room again.
void ZurediduStackEventQ::onNoLongerFullQueue() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ZurediduStackEventQ::onNoLongerFullQueue()");
    TELVARO_LOG_DEBUG(*fileScopeLogger(), m_strName << " : event queue is no longer full, high_watermark="
                                                    << std::dec << m_szHighWaterMark << " byte(s)");
}

void ZurediduStackEventQ::onBusyQueue() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ZurediduStackEventQ::onBusyQueue()");
    TELVARO_LOG_WARN(*fileScopeLogger(), m_strName << " : event queue is too busy dequeuing. "
                                                   << "Consider speedign up dequeueing or waiting longer for "
                                                   << "enqueueing completion. ");
}

} // namespace Telvaro
