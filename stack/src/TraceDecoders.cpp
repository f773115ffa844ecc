/*
 * Turns raw D-channel octets into trace text. decodeLapdFrame reads the LAPD address and, through
 * writeControlField, the control field of one frame, and always ends with a raw hex dump.
 * formatQ931Trace finds the layer-3 octets of a layer-2 record with locateLayer3 and checks their
 * header with readCallReference. It then either dumps those octets or passes them to
 * PSTN::ISDN::Message for decoding. Each reader compares an index with the length before it reads
 * an octet; a failed check writes INVALID_MARK and the raw octets.
 */
#include "TraceDecoders.h"

#include "TraceNames.h"

#include <pstn/IsdnMessage.h>

#include <iomanip>
#include <sstream>

namespace Zuredidu {

namespace {

// decodeLapdFrame writes this directly in front of the raw dump header, so both end up on one
// line.
const char* const INVALID_MARK = "*** INVALID ***";

// Two lower-case hex digits.
struct Hex2 {
    // Only the low 8 bits are printed, because each of the two nibbles is masked with 0xF.
    unsigned int value;
};
// The digits are written as characters, so the stream's base, width and fill have no effect; 0x0A
// prints as "0a" even with std::dec set.
std::ostream& operator<<(std::ostream& out, Hex2 in_h) {
    const char* const digits = "0123456789abcdef";
    return out << digits[(in_h.value >> 4) & 0xF] << digits[in_h.value & 0xF];
}

// The length in the header is printed in hex and the stream is then put back to decimal. The dump
// shows 16 octets per line with hex offsets.
void writeRawMessage(std::ostream& out, const unsigned char* in_pFrame, std::size_t in_szLength) {
    out << "Raw message (length=" << std::hex << in_szLength << std::dec << "): " << '\n';
    getHexDump(out, in_pFrame, in_szLength, 16, ' ', true, true);
    out << '\n';
}

// Control field of a frame whose address ends before index in_szAt.
// Returns false when the frame ends before the control field does.
bool writeControlField(std::ostream& out, const unsigned char* in_pFrame, std::size_t in_szLength,
                       std::size_t in_szAt) {
    // A frame that ends right after its address has no control field, and decodeLapdFrame reports
    // it as invalid.
    if (in_szAt >= in_szLength) return false;
    const unsigned int c1 = in_pFrame[in_szAt];
    // Every field below is printed in hex, and the flag is still set on the stream after return.
    out << std::hex;
    // Low bits 11 mark a one-octet U frame; for example, c1=0x7F prints M[8-6]=3 P/F=1 M[4-3]=3.
    if ((c1 & 0x03) == 0x03) {
        out << "U frame: 0x" << Hex2{c1} << " M[8-6]=" << (c1 >> 5) << " P/F=" << ((c1 >> 4) & 1)
            << " M[4-3]=" << ((c1 >> 2) & 3) << '\n';
        return true;
    }
    if (in_szAt + 1 >= in_szLength) return false;
    const unsigned int c2 = in_pFrame[in_szAt + 1];
    // Low bits 01 mark an S frame; for example, 0x01 0x0B gives RR, N(R)=5 and P/F=1.
    if ((c1 & 0x03) == 0x01) {
        out << "S frame: 0x" << Hex2{c1} << " 0x" << Hex2{c2};
        // c1 >> 2 also holds the upper nibble, so a frame with any of those bits set falls into
        // the default branch, even when its two code bits would name RR, RNR or REJ.
        switch (c1 >> 2) {
        case 0: out << " RR"; break;
        case 1: out << " RNR"; break;
        case 2: out << " REJ"; break;
        default: out << " reserved=0x" << (c1 >> 4) << '\n' << " supervisory=0x" << (c1 >> 2); break;
        }
        out << " N(R)=" << (c2 >> 1) << " P/F=" << (c2 & 1) << '\n';
        return true;
    }
    const std::size_t szPayload = in_szLength - (in_szAt + 2);
    out << "I frame: 0x" << Hex2{c1} << " 0x" << Hex2{c2} << " N(S)=" << (c1 >> 1) << " N(R)=" << (c2 >> 1)
        << " P=" << (c2 & 1) << '\n';
    out << "I frame payload (length=" << szPayload << "):" << '\n';
    getHexDump(out, in_pFrame + in_szAt + 2, szPayload, 16, ' ', true, true);
    out << '\n';
    return true;
}

// Writes upper-case hex with a space after each octet. Every 16 octets a new line starts with four
// spaces, matching the indent formatQ931Trace writes before the first octet.
void writeUpperHex(std::ostream& out, const unsigned char* in_pOctets, std::size_t in_szLength) {
    const char* const digits = "0123456789ABCDEF";
    for (std::size_t i = 0; i < in_szLength; ++i) {
        if (i != 0 && i % 16 == 0) out << "\n    ";
        out << digits[in_pOctets[i] >> 4] << digits[in_pOctets[i] & 0xF] << ' ';
    }
}

// Returns an empty string for any other primitive, so the header then begins directly with "via".
const char* receivedHeader(unsigned char in_ucPrim) {
    switch (in_ucPrim) {
    case DL_EST_IN: return "RECEIVING LAPD MESSAGE DL_EST_IN ";
    case DL_REL_IN: return "RECEIVING LAPD MESSAGE DL_REL_IN ";
    case DL_U_DA_IN: return "RECEIVING ISDN MESSAGE in LAPD PRIMITIVE DL_U_DA_IN ";
    case DL_DA_IN: return "RECEIVING ISDN MESSAGE in LAPD PRIMITIVE DL_DA_IN ";
    case DL_EST_CF: return "RECEIVING LAPD MESSAGE DL_EST_CF ";
    case DL_REL_CF: return "RECEIVING LAPD MESSAGE DL_REL_CF ";
    default: return "";
    }
}

} // namespace

// The '0' fill makes setw(4) pad offsets as "0x0010". For example, 20 octets at 16 per line give a
// full first line ending in a line end, then "0x0010: " and four octets with no trailing separator
// or line end.
void getHexDump(std::ostream& out, const unsigned char* in_pBytes, std::size_t in_szLength,
                unsigned int in_uiPerLine, char in_cSeparator, bool in_bShowOffsets, bool in_bHexOffsets) {
    // A zero line width would make the modulo below divide by zero, so nothing is written.
    if (in_pBytes == nullptr || in_uiPerLine == 0) return;
    // The previous fill is kept and restored at the end, so the caller's stream keeps its padding.
    const char cFill = out.fill('0');
    for (std::size_t i = 0; i < in_szLength; ++i) {
        if (in_bShowOffsets && i % in_uiPerLine == 0) {
            if (in_bHexOffsets) {
                // The flags are saved so that std::hex, set for the offset, does not change the
                // base of later output. The decimal branch uses whatever base the stream already
                // has.
                const std::ios_base::fmtflags flags = out.flags();
                out << "0x" << std::hex << std::setw(4) << i;
                out.flags(flags);
            } else {
                out << std::setw(4) << i;
            }
            out << ": ";
        }
        out << Hex2{in_pBytes[i]};
        // The separator goes only between octets on the same line, never before a line end or
        // after the last octet.
        if ((i + 1) % in_uiPerLine == 0) {
            out << '\n';
        } else if (i + 1 < in_szLength) {
            out << in_cSeparator;
        }
    }
    out.fill(cFill);
}

std::string decodeLapdFrame(bool in_bSent, const unsigned char* in_pFrame, int in_iLength, bool in_bReverseCR) {
    // A null frame is treated as empty, so no octet is read and the dump writes nothing.
    const std::size_t szLength = (in_iLength > 0 && in_pFrame != nullptr) ? static_cast<std::size_t>(in_iLength) : 0;
    std::ostringstream out;
    out.fill('0');
    out << '\n' << (in_bSent ? "TX LAPD MESSAGE" : "RX LAPD MESSAGE") << '\n';

    bool bValid = szLength > 0;
    std::size_t szControlAt = 0;
    if (bValid) {
        const unsigned int a1 = in_pFrame[0];
        // An EA bit of 1 in the first octet ends the address after one octet; otherwise a second
        // octet, carrying the TEI, must follow.
        const bool bOneOctet = (a1 & 1) != 0;
        if (!bOneOctet && szLength < 2) {
            bValid = false;
        } else {
            out << "Address  : 0x" << Hex2{a1};
            if (!bOneOctet) out << " 0x" << Hex2{in_pFrame[1]};
            out << '\n';
            // For example, a1=0x02 gives SAPI=0x00 with C/R bit 1, and a1=0xFC gives SAPI 63.
            const unsigned int sapi = a1 >> 2;
            const unsigned int cr = (a1 >> 1) & 1;
            bool bCommand = cr == 1;
            // Only sent frames are relabelled; the bit printed in parentheses is always the raw
            // C/R bit.
            if (in_bSent && in_bReverseCR) bCommand = !bCommand;
            out << " SAPI=0x" << Hex2{sapi};
            if (sapi == 0) out << "(ISDN procedure)";
            if (sapi == 63) out << "(Layer 2 manager procedure)";
            out << " C/R=" << (bCommand ? "COMMAND" : "RESPONSE") << " (" << cr << ")"
                << " EA=" << (a1 & 1);
            if (!bOneOctet) {
                const unsigned int tei = in_pFrame[1] >> 1;
                out << " TEI=0x" << Hex2{tei} << "(" << std::hex << tei << ")" << " EA=0";
            }
            out << '\n';
            // The control field starts right after the address, at index 1 or 2.
            szControlAt = bOneOctet ? 1 : 2;
            bValid = writeControlField(out, in_pFrame, szLength, szControlAt);
        }
    }
    // Reached for an empty frame, a two-octet address cut short, or a control field cut short. Any
    // address text already written stays in the output.
    if (!bValid) out << INVALID_MARK;
    writeRawMessage(out, in_pFrame, szLength);
    return out.str();
}

std::string formatLapState(unsigned int in_uiIfc, unsigned int in_uiState) {
    std::ostringstream out;
    out << "if=" << in_uiIfc << " new LAP state:[" << getLapStateText(in_uiState) << "]";
    return out.str();
}

std::string formatLapPrimitive(unsigned int in_uiIfc, unsigned int in_uiState, bool in_bSent,
                               unsigned short in_usToken) {
    std::ostringstream out;
    out << "if=" << in_uiIfc << " LAP state:[" << getLapStateText(in_uiState) << "] "
        << (in_bSent ? "xmit" : "rcvd") << " prim: " << getLapTokenText(in_usToken);
    return out.str();
}

// The result points into in_msg.data, so it is usable only while the message is.
Layer3Octets locateLayer3(const l2_l3_msg& in_msg) {
    Layer3Octets result;
    switch (in_msg.prim) {
    case DL_DA_RQ:
    case DL_U_DA_RQ:
        if (in_msg.data == nullptr || in_msg.data_len < 4) {
            result.bTruncated = true;
            return result;
        }
        // The 4-octet layer-2 header is skipped; for example, data_len 10 leaves 6 layer-3 octets
        // starting at data + 4.
        result.pOctets = in_msg.data + 4;
        result.szLength = in_msg.data_len - 4u;
        result.bPresent = true;
        return result;
    case DL_U_DA_IN:
    case DL_DA_IN:
        // Null data with length 0 counts as a present but empty message; null data with any other
        // length counts as truncated.
        if (in_msg.data == nullptr) {
            result.bTruncated = in_msg.data_len != 0;
            result.bPresent = !result.bTruncated;
            return result;
        }
        result.pOctets = in_msg.data;
        result.szLength = in_msg.data_len;
        result.bPresent = true;
        return result;
    // Any other primitive is neither present nor truncated, so formatQ931Trace writes only its
    // header line.
    default:
        return result;
    }
}

// For example, the received octets 08 02 80 05 05 give length 2, value 0x8005 ^ 0x8000 = 0x0005,
// and message type 0x05 from index 4.
CallReference readCallReference(const unsigned char* in_pOctets, std::size_t in_szLength, bool in_bReceived) {
    CallReference cr;
    if (in_pOctets == nullptr || in_szLength < 2) return cr;
    cr.uiLength = in_pOctets[1] & 0x0F;
    // A non-zero upper nibble or a length above 2 leaves bValid false, while uiLength still holds
    // the low nibble.
    if ((in_pOctets[1] & 0xF0) != 0 || cr.uiLength > 2) return cr;
    const std::size_t szTypeAt = 2 + cr.uiLength;
    // The type octet must exist; with a zero-length call reference it is octet 2.
    if (szTypeAt >= in_szLength) return cr;
    if (cr.uiLength == 1) {
        cr.uiValue = in_pOctets[2];
        if (in_bReceived) cr.uiValue ^= 0x80;
    } else if (cr.uiLength == 2) {
        cr.uiValue = static_cast<unsigned int>(in_pOctets[2]) << 8 | in_pOctets[3];
        if (in_bReceived) cr.uiValue ^= 0x8000;
    }
    cr.ucMessageType = in_pOctets[szTypeAt];
    cr.bValid = true;
    return cr;
}

Q931Trace formatQ931Trace(unsigned int in_uiIfc, const l2_l3_msg& in_msg, bool in_bSent,
                          unsigned char in_ucSignalingIfc, bool in_bDebugEnabled) {
    Q931Trace trace;
    std::ostringstream out;
    if (in_bSent) {
        out << "TRANSMITTING ISDN MESSAGE ";
    } else {
        out << receivedHeader(in_msg.prim);
    }
    // A set signaling interface is printed as the PRIMARY span; otherwise the record's own
    // interface number is printed.
    if (in_ucSignalingIfc != ZKIT_NO_INTERFACE) {
        out << "via PRIMARY span " << static_cast<unsigned int>(in_ucSignalingIfc);
    } else {
        out << "via span " << in_uiIfc;
    }
    out << '\n';

    const Layer3Octets l3 = locateLayer3(in_msg);
    // Only the header and the mark are written, with no dump, because no layer-3 octets were
    // located.
    if (l3.bTruncated) {
        out << INVALID_MARK << " layer-2 data of " << in_msg.data_len << " octets holds no layer-3 message";
        trace.strText = out.str();
        return trace;
    }
    // When false, the whole text is the header line.
    if (l3.bPresent) {
        const CallReference cr = readCallReference(l3.pOctets, l3.szLength, !in_bSent);
        // A valid call reference already implies at least three octets; the check only guards the
        // read when it is not valid.
        const unsigned char ucPd = l3.szLength > 0 ? l3.pOctets[0] : 0;
        if (!cr.bValid) {
            out << INVALID_MARK << " Q.931 header (call reference or message type missing or too long)\n"
                << "Raw message (length=" << l3.szLength << "): \n";
            getHexDump(out, l3.pOctets, l3.szLength, 16, ' ', true, true);
        } else if (ucPd == 0x03 || ucPd == 0x43) {
            const bool bService = cr.ucMessageType == 7 || cr.ucMessageType == 15;
            out << "Message Type="
                << (cr.ucMessageType == 7 ? "SERVICE_ACK" : cr.ucMessageType == 15 ? "SERVICE" : "UNKNOWN");
            if (bService) {
                trace.iLevel = TRACE_LEVEL_DEBUG;
                // The DEBUG level is returned with an empty text, so the caller has nothing to
                // write.
                if (!in_bDebugEnabled) return Q931Trace{std::string(), TRACE_LEVEL_DEBUG};
            }
            out << "\n  SAPI=" << static_cast<unsigned int>(in_msg.sapi)
                << "\n  CES=" << static_cast<unsigned int>(in_msg.ces) << "\n    ";
            writeUpperHex(out, l3.pOctets, l3.szLength);
        } else {
            // Message types 0x46 and 0x4E are held to DEBUG in the same way as the two service
            // types above.
            if (cr.ucMessageType == 0x46 || cr.ucMessageType == 0x4E) {
                trace.iLevel = TRACE_LEVEL_DEBUG;
                if (!in_bDebugEnabled) return Q931Trace{std::string(), TRACE_LEVEL_DEBUG};
            }
            PSTN::ISDN::Message message(l3.pOctets, l3.szLength);
            out << message;
            // The decoder's own text has already been written; an invalid decode adds the raw
            // octets after it.
            if (!message.isValid()) {
                out << '\n' << INVALID_MARK << " Raw message (length=" << l3.szLength << "): \n";
                getHexDump(out, l3.pOctets, l3.szLength, 16, ' ', true, true);
            }
        }
    }
    trace.strText = out.str();
    return trace;
}

} // namespace Zuredidu
