/*
 * Turns raw D-channel frames into trace text. KPriDDecodeQ931::decode prints the call reference
 * and the message type, then walks the elements. It handles shift octets itself and hands every
 * other element to decodeIe, whose return value moves it past that element. decodeIe prints known
 * elements field by field through the code tables and prints any other element in hex.
 * KPriDDecodeQ921::decode prints the address and control fields. All text goes through appendText
 * into one calloc'd buffer, and every frame octet is read behind a bounds check, so a short frame
 * only shortens the output.
 */
#include "KPriDDecode.h"

#include "CodeTables.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Appends printf-style text to a buffer of in_iMax octets; what does not fit
// is cut, the text stays terminated.
void appendText(char* io_szText, int* io_piLength, int in_iMax, const char* in_szFormat, ...)
    __attribute__((format(printf, 4, 5)));
void appendText(char* io_szText, int* io_piLength, int in_iMax, const char* in_szFormat, ...) {
    // A negative length is treated as an empty text. At in_iMax - 1 only the terminator fits, so
    // nothing more is written.
    if (*io_piLength < 0) *io_piLength = 0;
    if (*io_piLength >= in_iMax - 1) return;
    va_list ap;
    va_start(ap, in_szFormat);
    // vsnprintf writes at most iRoom octets, terminator included, and returns the length the whole
    // text would need; on a cut the length stops at in_iMax - 1, so later calls return at once.
    // Example: in_iMax 2000, length 1995, an 8-character text: room 5, four characters land,
    // length becomes 1999.
    const int iRoom = in_iMax - *io_piLength;
    const int n = vsnprintf(io_szText + *io_piLength, static_cast<size_t>(iRoom), in_szFormat, ap);
    va_end(ap);
    // On an encoding error the text is terminated where it was and the length is left unchanged.
    if (n < 0) {
        io_szText[*io_piLength] = '\0';
        return;
    }
    *io_piLength += n < iRoom ? n : iRoom - 1;
}

// The content octets of one element, each read only when present.
class Contents {
public:
    // in_p points at the first content octet (octet 3, after the id and length octets), and
    // decodeIe passes a length already clipped to what the frame holds, so at and field never read
    // past the frame.
    Contents(const unsigned char* in_p, int in_iLength) : m_p(in_p), m_iLength(in_iLength) {}
    int length() const { return m_iLength; }
    bool has(int i) const { return i >= 0 && i < m_iLength; }
    // Content octet i (0 = octet 3), or -1 when the element ends before it.
    int at(int i) const { return has(i) ? m_p[i] : -1; }
    // (octet >> shift) & mask, or -1.
    int field(int i, int shift, int mask) const { return has(i) ? (m_p[i] >> shift) & mask : -1; }

private:
    const unsigned char* m_p;
    int m_iLength;
};

// At most in_iMax digit octets from in_iFirst on, through the IA5 table.
void collectIa5(const Contents& in_c, int in_iFirst, int in_iMax, char* out_szText, int* out_piCount) {
    // out_szText must hold in_iMax + 1 octets. Copying stops at the element's end or after in_iMax
    // octets, and out_piCount gets the number copied.
    int n = 0;
    for (int i = in_iFirst; in_c.has(i) && n < in_iMax; ++i) out_szText[n++] = ia5Char(static_cast<unsigned char>(in_c.at(i)));
    out_szText[n] = '\0';
    *out_piCount = n;
}

} // namespace

void KPriDDecodeQ931::printHexDump(const unsigned char* in_pFrame, int in_iFirst, int in_iLast, char* io_szText,
                                   int* io_piTextLength) {
    // in_iFirst..in_iLast must lie within the frame; decodeIe passes the element's id position and
    // its last in-frame octet.
    appendText(io_szText, io_piTextLength, MAX_TEXT, "hex [ ");
    for (int i = in_iFirst; i <= in_iLast; ++i) appendText(io_szText, io_piTextLength, MAX_TEXT, "%02x ", in_pFrame[i]);
    appendText(io_szText, io_piTextLength, MAX_TEXT, "]\n");
}

int KPriDDecodeQ931::decodeIe(int /*in_iCodeset*/, const unsigned char* in_pFrame, int in_iFrameLength,
                              int in_iPosition, char* io_szText, int* io_piTextLength) {
    char* t = io_szText;
    int* pl = io_piTextLength;
    const int M = MAX_TEXT;
    // A position outside the frame returns 0, so decode still moves one octet on.
    if (in_iPosition < 0 || in_iPosition >= in_iFrameLength) return 0;
    const unsigned char ucId = in_pFrame[in_iPosition];
    appendText(t, pl, M, "  %s:", getCode2Txt(ucId, dcodQ931IEIDTable));
    // 0xA1 is handled as a one-octet element with no length octet, so only its name is printed and
    // 0 returned.
    if (ucId == 0xA1) {
        appendText(t, pl, M, "\n");
        return 0;
    }
    // Only the id octet is left, so in_iPosition is in_iFrameLength - 1. This returns 0, and
    // decode's +1 lands on the frame's end.
    if (in_iPosition + 1 >= in_iFrameLength) {
        appendText(t, pl, M, " (truncated)\n");
        return in_iFrameLength - 1 - in_iPosition;
    }
    const int iDeclared = in_pFrame[in_iPosition + 1];
    // The length is clipped to the octets after the id and length octets. Example: an element at
    // 10 declaring 3 in a 12-octet frame gives available 0, iLength 0, iLast 11 and a return of 1,
    // so decode moves to 12 and stops; in a 20-octet frame it gives iLength 3, iLast 14 and a
    // return of 4, and the next element is at 15.
    const int iAvailable = in_iFrameLength - (in_iPosition + 2);
    const bool bTruncated = iDeclared > iAvailable;
    const int iLength = bTruncated ? iAvailable : iDeclared;
    const Contents c(in_pFrame + in_iPosition + 2, iLength);
    const int iLast = in_iPosition + 1 + iLength;  // last octet of the element within the frame

    switch (ucId) {
    case 0x04:
        appendText(t, pl, M, "Coding:%s(%d) TransferCap:%s(%d) TransferRate:%s(%d) L1Prot:%s(%d)\n",
                   getCode2Txt(c.field(0, 5, 3), dcodQ931BcCodingStandardTable), c.field(0, 5, 3),
                   getCode2Txt(c.field(0, 0, 0x1F), dcodQ931BcInfTransferCapTable), c.field(0, 0, 0x1F),
                   getCode2Txt(c.field(1, 0, 0x1F), dcodQ931BcInfTransferRateTable), c.field(1, 0, 0x1F),
                   getCode2Txt(c.field(2, 0, 0x1F), dcodQ931BcusrL1ProtTable), c.field(2, 0, 0x1F));
        break;
    case 0x08:
    case 0x1E: {
        // Both elements take coding from bits 5-6 and location from the low nibble of octet 3, and
        // a 7-bit value from octet 4. 0x1E looks its value up as a progress description, 0x08 as a
        // cause.
        const int iCoding = c.field(0, 5, 3), iLocation = c.field(0, 0, 0x0F), iValue = c.field(1, 0, 0x7F);
        if (ucId == 0x1E) {
            appendText(t, pl, M, "coding:%s(%d) location:%s(%d) descr:%s(%d)\n",
                       getCode2Txt(iCoding, dcodQ931BcCodingStandardTable), iCoding,
                       getCode2Txt(iLocation, dcodQ931IelocationTable), iLocation,
                       getCode2Txt(iValue, dcodQ931IeprogressDescrTable), iValue);
            break;
        }
        appendText(t, pl, M, "coding:%s(%d) location:%s(%d) val:%s(%d)\n",
                   getCode2Txt(iCoding, dcodQ931BcCodingStandardTable), iCoding,
                   getCode2Txt(iLocation, dcodQ931IelocationTable), iLocation,
                   getCode2Txt(iValue, dcodQ931CauseCodeTable), iValue);
        if (iValue == 102 && c.has(2)) appendText(t, pl, M, "  Timer T\n");
        // Octets from content index 2 (octet 5, hence iOctet = i + 3) are shown by value: as
        // element ids for 99, as message types for 101, as printable characters ('.' otherwise)
        // between the "Timer T" line and a newline for 102, and as hex otherwise.
        for (int i = 2; c.has(i); ++i) {
            const int o = c.at(i), iOctet = i + 3;
            if (iValue == 99) appendText(t, pl, M, "  %d:IE %s(0x%02x)\n", iOctet, getCode2Txt(o, dcodQ931IEIDTable), o);
            else if (iValue == 101)
                appendText(t, pl, M, "  %d:Message %s(0x%02x)\n", iOctet, getCode2Txt(o, dcodQ931MsgTypeTable), o);
            else if (iValue == 102) appendText(t, pl, M, "%c", (o >= 0x20 && o <= 0x7E) ? o : '.');
            else appendText(t, pl, M, " %d: 0x%02x\n", iOctet, o);
        }
        if (iValue == 102 && c.has(2)) appendText(t, pl, M, "\n");
        break;
    }
    case 0x18: {
        const int o3 = c.at(0);
        // Bit 0x40 of octet 3 means an extra octet precedes the type octet, so type and number
        // move one place on. Missing octets show as -1.
        const bool bExplicit = o3 >= 0 && (o3 & 0x40);
        const int iType = c.at(bExplicit ? 2 : 1), iNumber = c.at(bExplicit ? 3 : 2);
        // With bit 0x10 of the type octet set, " MAP" replaces the channel number.
        const bool bMap = iType >= 0 && (iType & 0x10);
        if (bMap) appendText(t, pl, M, " MAP\n");
        else appendText(t, pl, M, "No:%d ", iNumber < 0 ? -1 : iNumber & 0x7F);
        const int iChanType = iType < 0 ? -1 : iType & 0x0F;
        appendText(t, pl, M, "Type:%s(%d) %s ", getCode2Txt(iChanType, dcodQ931ChanTypeTable), iChanType,
                   bMap ? "Map" : "");
        // Bit 0x08 of octet 3 picks "Exclusive" over "Preferred"; a missing octet 3 gives
        // "Preferred/Implicit".
        appendText(t, pl, M, "%s/%s \n", (o3 >= 0 && (o3 & 0x08)) ? "Exclusive" : "Preferred",
                   bExplicit ? "Explicit" : "Implicit");
        break;
    }
    case 0x1C:
        appendText(t, pl, M, "Prot profile:%s(%d)\n", getCode2Txt(c.field(0, 0, 0x1F), dcodQ931IeFacilityProtProfileTable),
                   c.field(0, 0, 0x1F));
        break;
    case 0x28: {
        // A first content octet with its high bit set is skipped, and the text starts after it.
        const int iFirst = (c.at(0) >= 0 && (c.at(0) & 0x80)) ? 1 : 0;
        char sz[82];
        int n = 0;
        collectIa5(c, iFirst, 81, sz, &n);
        // The length shown is the declared one capped at 81, not the count collected, so a
        // truncated element shows more than it printed.
        appendText(t, pl, M, "%s(l:%d)\n", sz, iDeclared > 81 ? 81 : iDeclared);
        break;
    }
    case 0x2C: {
        char sz[82];
        int n = 0;
        collectIa5(c, 0, 81, sz, &n);
        appendText(t, pl, M, "  digits:%s(l:%d)\n", sz, iDeclared > 81 ? 81 : iDeclared);
        break;
    }
    case 0x37: {
        // Octet 3 gives a 3-bit encoding (bits 5-7) and a 5-bit type; the digits start at content
        // index 1.
        const int iEncoding = c.field(0, 5, 7), iType = c.field(0, 0, 0x1F);
        appendText(t, pl, M, "encoding:%s(%d) type:%s(%d) ", getCode2Txt(iEncoding, dcodQ931GenDigitsEncodingTable),
                   iEncoding, getCode2Txt(iType, dcodQ931GenDigitsTypeTable), iType);
        long lNumber = 0;
        if (c.length() > 1) {
            for (int i = 1; c.has(i); ++i) {
                const int o = c.at(i);
                if (iEncoding == 2) {
                    appendText(t, pl, M, "%c", ia5Char(static_cast<unsigned char>(o)) ? o : '.');
                    // Decimal digits build lNumber. No digit is added once it reaches 100000000,
                    // so at most nine digits are kept and the value fits a long.
                    if (o >= '0' && o <= '9' && lNumber < 100000000L) lNumber = lNumber * 10 + (o - '0');
                } else if (iEncoding == 0 || iEncoding == 1) {
                    // Each octet holds two digits, low nibble first: octet 0x21 adds 1 and then 2,
                    // giving 12. Nibbles above 9 are skipped.
                    for (int d : {o & 0x0F, (o >> 4) & 0x0F})
                        if (d <= 9 && lNumber < 100000000L) lNumber = lNumber * 10 + d;
                } else if (iEncoding == 3) {
                    appendText(t, pl, M, "Binary encoded");
                }
            }
        }
        appendText(t, pl, M, " ");
        // Only type 4 prints the collected number, looked up in the line info table.
        if (iType == 4) appendText(t, pl, M, "ani2:%s(%ld)", getCode2Txt(static_cast<int>(lNumber), dcodQ931LineInfoTable), lNumber);
        else if (iType == 5) appendText(t, pl, M, "Caller ID not implemented\n");
        appendText(t, pl, M, "\n");
        // This element is always dumped in hex as well, from its id octet to its last in-frame
        // octet.
        printHexDump(in_pFrame, in_iPosition, iLast, t, pl);
        break;
    }
    case 0x6C:
    case 0x70:
    case 0x74: {
        const int o3 = c.at(0);
        // The plan is the low nibble of octet 3 and the type of number is bits 4-6.
        const int iPlan = c.field(0, 0, 0x0F), iTon = c.field(0, 4, 7);
        // For 0x6C and 0x74, octet 3a is present when octet 3's high bit is clear and a second
        // content octet exists. 0x74 also has octet 3b when 3a's high bit is clear and a third
        // octet exists. c.at(1) is read only after bHas3a has shown it present.
        const bool bHas3a = ucId != 0x70 && o3 >= 0 && !(o3 & 0x80) && c.has(1);
        const bool bHas3b = ucId == 0x74 && bHas3a && !(c.at(1) & 0x80) && c.has(2);
        // Digits follow whichever of octets 3, 3a and 3b are present; for 0x70 they always start
        // after octet 3. Example: 0x6C with contents 01 80 35 35 has octet 3a, so the digits are
        // the two octets from index 2.
        const int iFirst = ucId == 0x70 ? 1 : 1 + (bHas3a ? 1 : 0) + (bHas3b ? 1 : 0);
        char sz[32];
        int n = 0;
        // Unlike 0x28 and 0x2C, the length shown here is the count collected, up to 31.
        collectIa5(c, iFirst, 31, sz, &n);
        appendText(t, pl, M, "%s(l:%d) plan:%s(%d) type:%s(%d)", sz, n, getCode2Txt(iPlan, dcodQ931NumberingPlanTable),
                   iPlan, getCode2Txt(iTon, dcodQ931TypeofNumberTable), iTon);
        if (bHas3a) {
            const int iScr = c.field(1, 0, 3), iPres = c.field(1, 5, 3);
            appendText(t, pl, M, " scr:%s(%d) pres:%s(%d)", getCode2Txt(iScr, dcodQ931ScreeningTable), iScr,
                       getCode2Txt(iPres, dcodQ931PresentationTable), iPres);
        }
        if (bHas3b) {
            const int iReason = c.field(2, 0, 0x0F);
            appendText(t, pl, M, " reason:%s(%d)", getCode2Txt(iReason, dcodQ931ReasonTable), iReason);
        }
        appendText(t, pl, M, "\n");
        break;
    }
    case 0x79:
        appendText(t, pl, M, "class:%s(%d)\n", getCode2Txt(c.field(0, 0, 7), dcodQ931RestartIndClassTable), c.field(0, 0, 7));
        break;
    case 0x7E: {
        // The first content octet chooses the display. With value 4 the rest is shown as text of
        // up to 31 characters; otherwise only the value is shown, and it prints as 0 when the
        // element is empty.
        const int iPd = c.at(0);
        if (iPd == 4) {
            char sz[32];
            int n = 0;
            collectIa5(c, 1, 31, sz, &n);
            appendText(t, pl, M, "  %s (0x%02x) <%s>\n", getCode2Txt(iPd, dcodQ931UuiProtDiscrTable), iPd, sz);
        } else {
            appendText(t, pl, M, "%s (0x%02x)\n", getCode2Txt(iPd, dcodQ931UuiProtDiscrTable), iPd < 0 ? 0 : iPd);
        }
        break;
    }
    default:
        // Unknown ids print their whole element in hex, id and length octets included.
        appendText(t, pl, M, "Undecoded");
        printHexDump(in_pFrame, in_iPosition, iLast, t, pl);
        break;
    }
    if (bTruncated) appendText(t, pl, M, "  (truncated: %d of %d octets)\n", iLength, iDeclared);
    // This is one less than the octets the element takes in the frame: the id octet, the length
    // octet and iLength content octets.
    return iLast - in_iPosition;
}

char* KPriDDecodeQ931::decode(const unsigned char* in_pFrame, int in_iLength) {
    // calloc zero-fills the buffer, so the text is terminated even when nothing is appended; the
    // caller frees it.
    char* t = static_cast<char*>(std::calloc(MAX_TEXT, 1));
    if (t == nullptr) {
        std::fprintf(stderr, "Failed to alloc mem (%s)\n", "decode");
        return nullptr;
    }
    // A null frame or a negative length is decoded as an empty frame, which yields only the "Call
    // Ref:" and truncation lines.
    if (in_pFrame == nullptr || in_iLength < 0) in_iLength = 0;
    int l = 0;
    const int M = MAX_TEXT;
    appendText(t, &l, M, "  Call Ref:");
    // Octets 0-3 are the LAPD address and control fields. The low nibble of octet 5 gives the call
    // reference length, and the reference itself starts at octet 6.
    int pos = 6;
    const int iCrLength = in_iLength > 5 ? in_pFrame[5] & 0x0F : 0;
    for (int i = 0; i < iCrLength && pos < in_iLength; ++i, ++pos) {
        // The first call reference octet has its high bit masked off; each octet's two nibbles are
        // then looked up in separate tables.
        const int o = i == 0 ? in_pFrame[pos] & 0x7F : in_pFrame[pos];
        appendText(t, &l, M, "%s%s", getCode2Txt(o & 0xF0, dcodQ931CallRefHiTable), getCode2Txt(o & 0x0F, dcodQ931CallRefLoTable));
    }
    appendText(t, &l, M, "\n");
    if (pos >= in_iLength) {
        appendText(t, &l, M, "  (truncated: no message type)\n");
        return t;
    }
    const int iType = in_pFrame[pos++];
    appendText(t, &l, M, "  Type:%s (0x%x)\n", getCode2Txt(iType, dcodQ931MsgTypeTable), iType);
    int iCodeset = 0;
    // Stops at the frame's end, or once the text is full and nothing more could be appended.
    while (pos < in_iLength && l < M - 1) {
        const unsigned char o = in_pFrame[pos];
        // Octets 0x90-0x9F are one-octet codeset shifts. The low three bits give the codeset;
        // 0x90-0x97 are shown as locking and 0x98-0x9F as non-locking.
        if (o >= 0x90 && o <= 0x9F) {
            iCodeset = o & 7;
            appendText(t, &l, M, "Codeset shift to %d (%s)\n", iCodeset, o <= 0x97 ? "locking" : "non-locking");
            ++pos;
            continue;
        }
        // decodeIe returns at least 0, so each pass moves at least one octet and the loop ends.
        pos += decodeIe(iCodeset, in_pFrame, in_iLength, pos, t, &l) + 1;
    }
    return t;
}

char* KPriDDecodeQ921::decode(const unsigned char* in_pFrame, int in_iLength) {
    char* t = static_cast<char*>(std::calloc(MAX_TEXT, 1));
    if (t == nullptr) {
        std::fprintf(stderr, "Failed to alloc mem (%s)\n", "decode");
        return nullptr;
    }
    if (in_pFrame == nullptr || in_iLength < 0) in_iLength = 0;
    int l = 0;
    const int M = MAX_TEXT;
    int iFormat = 0;
    // The control field starts at octet 2. Bit 0 clear gives format 1, low bits 01 give format 2,
    // and anything else gives format 3. A frame under three octets keeps format 0 and prints only
    // its address fields.
    const int iCtrl = in_iLength >= 3 ? in_pFrame[2] : -1;
    if (iCtrl >= 0) iFormat = (iCtrl & 1) == 0 ? 1 : ((iCtrl & 3) == 1 ? 2 : 3);
    appendText(t, &l, M, "  format: %s\n", getCode2Txt(iFormat, dcodQ921FrameFormatTable));
    // Octet 0 holds the 6-bit SAPI above the C/R and EA bits; octet 1 holds the 7-bit TEI above an
    // EA bit.
    if (in_iLength >= 1)
        appendText(t, &l, M, "  sapi: %03d  c/r: %01d  ea: %01d\n", in_pFrame[0] >> 2, (in_pFrame[0] >> 1) & 1,
                   in_pFrame[0] & 1);
    if (in_iLength >= 2) appendText(t, &l, M, "   tei: %03d          ea: %01d\n", in_pFrame[1] >> 1, in_pFrame[1] & 1);
    if (iCtrl < 0) return t;
    // Formats 1 and 2 have a second control octet that carries N(R) and the poll bit; it is
    // printed only when the frame holds it.
    const int iOctet3 = in_iLength >= 4 ? in_pFrame[3] : -1;
    if (iFormat == 1) {
        appendText(t, &l, M, "  n(s): %03d\n", iCtrl >> 1);
        if (iOctet3 >= 0) appendText(t, &l, M, "  n(r): %03d  p: %01d\n", iOctet3 >> 1, iOctet3 & 1);
    } else if (iFormat == 2) {
        if (iOctet3 >= 0) appendText(t, &l, M, "  n(r): %03d  p/f: %01d\n", iOctet3 >> 1, iOctet3 & 1);
        appendText(t, &l, M, "   cmd: %s\n", getCode2Txt((iCtrl >> 2) & 3, dcodQ921SupervisoryCmdTable));
    } else {
        appendText(t, &l, M, "   p/f: %01d\n", (iCtrl >> 4) & 1);
        // The control field here is one octet: P/F is bit 4, and the command index joins bits 5-7
        // and bits 2-3. Example: control 0x7F gives 3*4 + 3 = 15, with P/F 1.
        appendText(t, &l, M, "   cmd: %s\n", getCode2Txt(((iCtrl >> 5) & 7) * 4 + ((iCtrl >> 2) & 3), dcodQ921UnnumberedCmdTable));
    }
    return t;
}
