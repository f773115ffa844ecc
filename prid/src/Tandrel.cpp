/*
 * Answers the transport's questions about tandrel ids and received messages: names for log lines,
 * which socket and which layout an id uses, how many bytes a record takes on the wire, whether a
 * received message can be read as a record, and a bounded copy into a record. Every function only
 * reads its arguments, except tandrelLoad, which writes only the record it is given.
 */
#include "Tandrel.h"

#include "CodeTables.h"

#include <cstring>

// Walks the table until it reaches the entry with a negative code, which marks its end.
const char* tandrelEventName(uint32_t in_uiEventId) {
    for (const code2txt* p = tVgwEventIDTable; p->code >= 0; ++p)
        if (static_cast<uint32_t>(p->code) == in_uiEventId) return p->text;
    return "unknown";
}

bool tandrelIsPriority(uint32_t in_uiEventId) {
    return in_uiEventId == TANDREL_SYSTEM_RESTART || in_uiEventId == TANDREL_HEARTBEAT;
}

bool tandrelIsCallStartLayout(uint32_t in_uiEventId) {
    return in_uiEventId == TANDREL_CALL_PROGRESS || in_uiEventId == TANDREL_CALL_START ||
           in_uiEventId == TANDREL_EVENT_DIGIT_IN;
}

bool tandrelIsNormalFromGateway(uint32_t in_uiEventId) {
    switch (in_uiEventId) {
    case TANDREL_CALL_PROGRESS:
    case TANDREL_CALL_START:
    case TANDREL_CALL_START_ACK:
    case TANDREL_CALL_START_NACK:
    case TANDREL_CALL_START_NACK_ACK:
    case TANDREL_CALL_ANSWERED:
    case TANDREL_CALL_STOPPED:
    case TANDREL_CALL_STOPPED_ACK:
    case TANDREL_SYSTEM_RESTART_ACK:
    case TANDREL_EVENT_DIGIT_IN:
        return true;
    default:
        return false;
    }
}

size_t tandrelWireLength(const t_tandrel_callstart& in_record) {
    // Example: a CALL_START with custom length 10 takes 184 bytes; an id outside the call-start
    // layout takes 27 bytes, whatever its custom field holds.
    if (!tandrelIsCallStartLayout(in_record.event_id)) return TANDREL_SHORT_LEN;
    if (in_record.custom_length > TANDREL_CUSTOM_MAX) return 0;
    return TANDREL_CALLSTART_LEN + in_record.custom_length;
}

tandrelCheck_u tandrelCheckMessage(const uint8_t* in_pData, size_t in_uiLength) {
    // The version as the zero-filled receive buffer holds it: a message of
    // one byte has the low byte of the version and a zero high byte.
    uint16_t usVersion = 0;
    // A null pointer leaves the version at 0, so the message fails the version check.
    if (in_pData != nullptr) std::memcpy(&usVersion, in_pData, in_uiLength < sizeof usVersion ? in_uiLength : sizeof usVersion);
    if (usVersion != TANDREL_VERSION) return TANDREL_BAD_VERSION;
    if (in_uiLength < TANDREL_SHORT_LEN || in_uiLength > TANDREL_MAX_LEN) return TANDREL_BAD_LENGTH;
    uint32_t uiEventId = 0;
    // This read is safe: the length check above guarantees at least the 27 bytes of the short
    // part.
    std::memcpy(&uiEventId, in_pData + offsetof(t_tandrel_short, event_id), sizeof uiEventId);
    if (tandrelIsCallStartLayout(uiEventId)) {
        if (in_uiLength < TANDREL_CALLSTART_LEN) return TANDREL_BAD_CUSTOM;
        uint16_t usCustom = 0;
        std::memcpy(&usCustom, in_pData + offsetof(t_tandrel_callstart, custom_length), sizeof usCustom);
        // Example: a 200-byte CALL_START may declare at most 26 bytes of custom data; 27 is
        // refused.
        if (usCustom > in_uiLength - TANDREL_CALLSTART_LEN) return TANDREL_BAD_CUSTOM;
    }
    return TANDREL_OK;
}

void tandrelLoad(t_tandrel_callstart& out_record, const uint8_t* in_pData, size_t in_uiLength) {
    std::memset(&out_record, 0, sizeof out_record);
    if (in_pData == nullptr) return;
    // The copy stops at the message length or at the record's 1074 bytes, whichever is smaller;
    // the rest of the record stays zero.
    std::memcpy(&out_record, in_pData, in_uiLength < sizeof out_record ? in_uiLength : sizeof out_record);
}
