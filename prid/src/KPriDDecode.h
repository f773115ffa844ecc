// Readable text of one D-channel frame for the trace files: KPriDDecodeQ931
// for frames that carry a Q.931 message (behind the 4-octet LAPD address and
// control fields), KPriDDecodeQ921 for the other LAPD frames.
//
// Every octet is read only when the frame holds it: an element whose length
// runs past the frame is shown up to the frame's end and marked
// "(truncated)", and decoding stops there.  Texts are cut at their buffer
// size (2000 octets for Q.931, 200 for Q.921), terminator included.
#ifndef PRID_KPRIDDECODE_H
#define PRID_KPRIDDECODE_H

class KPriDDecodeQ931 {
public:
    enum { MAX_TEXT = 2000 };
    // Heap text (free() it), or null when no memory.
    char* decode(const unsigned char* in_pFrame, int in_iLength);
    // Appends the text of the element at in_iPosition of a frame of
    // in_iFrameLength octets; returns the octets it occupies minus one
    // (within the frame).  The codeset is passed along and changes nothing.
    int decodeIe(int in_iCodeset, const unsigned char* in_pFrame, int in_iFrameLength, int in_iPosition,
                 char* io_szText, int* io_piTextLength);
    // "hex [ 0a 0b ]\n" for the octets in_iFirst..in_iLast (inclusive).
    void printHexDump(const unsigned char* in_pFrame, int in_iFirst, int in_iLast, char* io_szText,
                      int* io_piTextLength);
};

class KPriDDecodeQ921 {
public:
    enum { MAX_TEXT = 200 };
    char* decode(const unsigned char* in_pFrame, int in_iLength);
};

#endif
