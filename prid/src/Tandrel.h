// The tandrel records exchanged with the media gateway: two fixed layouts,
// packed and little-endian, carried one record per SCTP message.  The short
// record (27 bytes) names a call by span and channel or by the gateway's
// setup id; the call-start record (174 bytes plus 0..900 bytes of custom
// data) adds the party numbers, the caller name and the bearer.
//
// Span, channel and trunk group are 0-based on the wire and 1-based inside
// the daemon; only the transport (TandrelHandler) converts.
#ifndef PRID_TANDREL_H
#define PRID_TANDREL_H

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "tandrel records are little-endian and are read in place");

enum {
    TANDREL_VERSION = 103,
    TANDREL_SHORT_LEN = 27,
    TANDREL_CALLSTART_LEN = 174,
    TANDREL_CUSTOM_MAX = 900,
    TANDREL_MAX_LEN = 1074,
    TANDREL_DIGITS = 32,
    TANDREL_NAME = 32
};

enum tandrelEventId_u {
    TANDREL_CALL_PROGRESS = 80,
    TANDREL_CALL_START = 128,
    TANDREL_CALL_START_ACK = 129,
    TANDREL_CALL_START_NACK = 130,
    TANDREL_CALL_START_NACK_ACK = 131,
    TANDREL_CALL_ANSWERED = 132,
    TANDREL_CALL_STOPPED = 133,
    TANDREL_CALL_STOPPED_ACK = 134,
    TANDREL_SYSTEM_RESTART = 135,
    TANDREL_SYSTEM_RESTART_ACK = 136,
    TANDREL_HEARTBEAT = 137,
    TANDREL_INSERT_CHECK_LOOP = 138,
    TANDREL_REMOVE_CHECK_LOOP = 139,
    TANDREL_AUTO_CALL_GAP_ABATE = 140,
    TANDREL_EVENT_DIGIT_IN = 141
};

enum { TANDREL_FLAG_ALERTING = 1, TANDREL_FLAG_PROGRESS = 2 };

#pragma pack(push, 1)
struct t_tandrel_short {
    uint16_t version;
    uint32_t event_id;
    uint32_t seq_out;
    uint32_t seq_in;
    uint16_t setup_id;
    uint32_t trunk_group;
    uint8_t span;
    uint8_t channel;
    uint32_t flags;
    uint8_t cause;
};

struct t_tandrel_number {
    uint8_t count;
    char digits[TANDREL_DIGITS];
    uint8_t plan;
    uint8_t type;
    uint8_t screening;
    uint8_t presentation;
};

struct t_tandrel_callstart {
    uint16_t version;
    uint32_t event_id;
    uint32_t seq_out;
    uint32_t seq_in;
    uint16_t setup_id;
    uint32_t trunk_group;
    uint8_t span;
    uint8_t channel;
    uint32_t flags;
    t_tandrel_number called;
    t_tandrel_number calling;
    t_tandrel_number redirecting;
    char caller_name[TANDREL_NAME];
    uint8_t bearer;
    uint8_t l1_protocol;
    uint8_t hunt_method;
    uint16_t custom_length;
    char custom_data[TANDREL_CUSTOM_MAX];
};
#pragma pack(pop)

static_assert(sizeof(t_tandrel_short) == TANDREL_SHORT_LEN, "short record layout");
static_assert(sizeof(t_tandrel_number) == 37, "number block layout");
static_assert(sizeof(t_tandrel_callstart) == TANDREL_MAX_LEN, "call-start record layout");
static_assert(offsetof(t_tandrel_short, event_id) == 2 && offsetof(t_tandrel_short, seq_out) == 6 &&
                  offsetof(t_tandrel_short, seq_in) == 10 && offsetof(t_tandrel_short, setup_id) == 14 &&
                  offsetof(t_tandrel_short, trunk_group) == 16 && offsetof(t_tandrel_short, span) == 20 &&
                  offsetof(t_tandrel_short, channel) == 21 && offsetof(t_tandrel_short, flags) == 22 &&
                  offsetof(t_tandrel_short, cause) == 26,
              "short record offsets");
static_assert(offsetof(t_tandrel_callstart, flags) == 22 && offsetof(t_tandrel_callstart, called) == 26 &&
                  offsetof(t_tandrel_callstart, calling) == 63 && offsetof(t_tandrel_callstart, redirecting) == 100 &&
                  offsetof(t_tandrel_callstart, caller_name) == 137 && offsetof(t_tandrel_callstart, bearer) == 169 &&
                  offsetof(t_tandrel_callstart, l1_protocol) == 170 &&
                  offsetof(t_tandrel_callstart, hunt_method) == 171 &&
                  offsetof(t_tandrel_callstart, custom_length) == 172 &&
                  offsetof(t_tandrel_callstart, custom_data) == 174,
              "call-start record offsets");
static_assert(offsetof(t_tandrel_number, digits) == 1 && offsetof(t_tandrel_number, plan) == 33 &&
                  offsetof(t_tandrel_number, presentation) == 36,
              "number block offsets");

// The record's name in log lines; "unknown" for an id without a name.
const char* tandrelEventName(uint32_t in_uiEventId);
// SYSTEM_RESTART and HEARTBEAT travel on the priority socket.
bool tandrelIsPriority(uint32_t in_uiEventId);
// CALL_PROGRESS, CALL_START and EVENT_DIGIT_IN use the call-start layout.
bool tandrelIsCallStartLayout(uint32_t in_uiEventId);
// An id that the gateway may send on the normal socket.
bool tandrelIsNormalFromGateway(uint32_t in_uiEventId);
// Bytes that a record occupies on the wire: 174 + custom length for the
// call-start layout, 27 otherwise; 0 when its custom length exceeds 900.
size_t tandrelWireLength(const t_tandrel_callstart& in_record);

// What is wrong with a received message, in the order the receiver checks.
enum tandrelCheck_u {
    TANDREL_OK = 0,
    TANDREL_BAD_VERSION,   // version not 103 (tested first, even on a short message)
    TANDREL_BAD_LENGTH,    // shorter than 27 or longer than 1074 bytes
    TANDREL_BAD_CUSTOM     // call-start layout shorter than 174 bytes, or custom data past the message
};
// Checks a message of in_uiLength bytes as received.  Only bytes inside the
// message are read, as a zero-filled buffer holds them: a message too short
// to hold the whole version reads its missing byte as zero.
tandrelCheck_u tandrelCheckMessage(const uint8_t* in_pData, size_t in_uiLength);

// Custom length given by the transport to a CALL_START whose custom data
// did not arrive whole, or that came on the priority socket: call control
// refuses the call (CALL_START_NACK) without reading it.
const uint16_t TANDREL_CUSTOM_UNREADABLE = 0xFFFF;

// Copies a received message into a zeroed record (at most 1074 bytes).
void tandrelLoad(t_tandrel_callstart& out_record, const uint8_t* in_pData, size_t in_uiLength);

#endif
