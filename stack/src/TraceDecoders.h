// Readable traces of the D-channel: LAPD frames (Q.921) and the layer-3
// messages (Q.931) that layer 2 carries.
//
// The decoders read only the octets they are given: every field is checked
// against the frame's length first, and a frame that ends too early, or a
// message whose header or elements do not fit, is marked "*** INVALID ***"
// with its raw octets instead of being decoded further.
//
// The kit's trace hooks (logLapMsg, log_lap, log_new_lap_state, priLogMsg)
// build their text with these functions and write it to the channel log.
#ifndef STACK_TRACEDECODERS_H
#define STACK_TRACEDECODERS_H

#include <isdnkit/zkit.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace Zuredidu {

// Hex dump: every in_uiPerLine octets a new line, started by the offset
// ("0x" and four hex digits, or four digits in the stream's base) and ": "
// when in_bShowOffsets; octets as two lower-case hex digits separated by
// in_cSeparator.  The last line has no line end of its own.
void getHexDump(std::ostream& out, const unsigned char* in_pBytes, std::size_t in_szLength,
                unsigned int in_uiPerLine, char in_cSeparator, bool in_bShowOffsets, bool in_bHexOffsets);

// The multi-line text of one LAPD frame.  in_bSent: the frame is being sent
// (direction 1).  in_bReverseCR: the interface's switch variant has bit 7
// clear, so the C/R labels of sent frames are swapped.  A negative length
// counts as an empty frame.
std::string decodeLapdFrame(bool in_bSent, const unsigned char* in_pFrame, int in_iLength, bool in_bReverseCR);

// "if=<n> new LAP state:[<state>]"
std::string formatLapState(unsigned int in_uiIfc, unsigned int in_uiState);
// "if=<n> LAP state:[<state>] xmit|rcvd prim: <token>"
std::string formatLapPrimitive(unsigned int in_uiIfc, unsigned int in_uiState, bool in_bSent,
                               unsigned short in_usToken);

// The layer-3 message inside a layer-2 record: for DL_DA_RQ and DL_U_DA_RQ
// the data after its 4-octet layer-2 header, for DL_U_DA_IN and DL_DA_IN the
// whole data; none for other primitives, a null data pointer, or a
// DL_..._RQ data block shorter than its header (then in_bTruncated).
struct Layer3Octets {
    const unsigned char* pOctets = nullptr;
    std::size_t szLength = 0;
    bool bPresent = false;
    bool bTruncated = false;
};
Layer3Octets locateLayer3(const l2_l3_msg& in_msg);

// Call reference and message type of a layer-3 message.  A call reference
// of 0, 1 or 2 octets is read; a longer one, or a message that ends before
// its message type, is not valid (PRI call references have at most two
// octets).  For a received message the flag bit is inverted, so the value
// names the call as the side that allocated it sees it.
struct CallReference {
    bool bValid = false;
    unsigned int uiLength = 0;
    unsigned int uiValue = 0;
    unsigned char ucMessageType = 0;
};
CallReference readCallReference(const unsigned char* in_pOctets, std::size_t in_szLength, bool in_bReceived);

// Q.931 trace levels (log levels).
enum { TRACE_LEVEL_DEBUG = 10000, TRACE_LEVEL_INFO = 20000 };

// The text of one layer-2 record carrying (or announcing) a layer-3
// message, and the level to write it at.  in_ucSignalingIfc is the
// interface's Signaling_Interface entry (255: its own D-channel).
// in_bDebugEnabled says whether the target channel log is enabled for
// DEBUG: RESTART, RESTART ACKNOWLEDGE, SERVICE and SERVICE ACKNOWLEDGE are
// written at DEBUG only, and give an empty text when it is not enabled.
struct Q931Trace {
    std::string strText;
    int iLevel = TRACE_LEVEL_INFO;
};
Q931Trace formatQ931Trace(unsigned int in_uiIfc, const l2_l3_msg& in_msg, bool in_bSent,
                          unsigned char in_ucSignalingIfc, bool in_bDebugEnabled);

} // namespace Zuredidu

#endif
