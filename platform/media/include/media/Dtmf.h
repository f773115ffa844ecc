// The DTMF tables of the media library.
//
// A DTMF key is named by its identifier, the RFC 2833 event code (0-9 the
// digits, 10 "*", 11 "#", 12-15 A-D).  The tables give, per identifier, the
// signal name that players play and detectors report ("dtmf_0" ...
// "dtmf_9", "dtmf_star", "dtmf_pound", "dtmf_A" ... "dtmf_D"), the way back
// from a name or a key character to the identifier, and the ASCII
// character of an RFC 2833 event code.  The tables are process-wide
// singletons (SingletonRegistry, "<Class>::Singleton").
#ifndef MEDIA_DTMF_H
#define MEDIA_DTMF_H

#include <telvaro/Assertion.h>
#include <telvaro/StringVector.h>

namespace Media {

class ObjectWithDtmfIdentifierEnum {
public:
    enum DtmfIdentifier {
        eDTMF_0 = 0,
        eDTMF_1 = 1,
        eDTMF_2 = 2,
        eDTMF_3 = 3,
        eDTMF_4 = 4,
        eDTMF_5 = 5,
        eDTMF_6 = 6,
        eDTMF_7 = 7,
        eDTMF_8 = 8,
        eDTMF_9 = 9,
        eDTMF_STAR = 10,
        eDTMF_POUND = 11,
        eDTMF_A = 12,
        eDTMF_B = 13,
        eDTMF_C = 14,
        eDTMF_D = 15
    };
    // The number of identifiers.
    static const unsigned int s_uiDTMF_COUNT = 16;
};

typedef ObjectWithDtmfIdentifierEnum::DtmfIdentifier DtmfIdentifier;

// The signal names, one per identifier in identifier order.
class DtmfIdentifierToStringVector : public Telvaro::StringVector {
public:
    static const DtmfIdentifierToStringVector& getInstance();

private:
    DtmfIdentifierToStringVector();
};

class DtmfStringToIdentifier {
public:
    // The identifier of a signal name of DtmfIdentifierToStringVector;
    // invalid for any other text (null included).
    static Telvaro::Fallible<DtmfIdentifier> getIdentifier(const char* in_szName);
    // The identifier of a key character: '0'-'9', '*', '#', 'A'-'D' (or
    // 'a'-'d'); invalid for any other character.
    static Telvaro::Fallible<DtmfIdentifier> getIdentifier(char in_cKey);
};

// RFC 2833 DTMF event codes to ASCII characters.
class RFC2833toASCIIeventMap {
public:
    static const RFC2833toASCIIeventMap& getInstance();
    // The character of an event code 0-15; '\0' for any other code.
    char find(unsigned int in_uiCode) const;

private:
    RFC2833toASCIIeventMap() {}
};

} // namespace Media

#endif
