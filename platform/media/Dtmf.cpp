// The DTMF tables of Media (names, identifiers, RFC 2833 characters).
#include <media/Dtmf.h>

#include <telvaro/SingletonRegistry.h>

#include <cstring>

namespace Media {

namespace {

// Index = identifier = RFC 2833 event code.
const char* const s_aszNames[ObjectWithDtmfIdentifierEnum::s_uiDTMF_COUNT] = {
    "dtmf_0", "dtmf_1", "dtmf_2",    "dtmf_3",     "dtmf_4", "dtmf_5", "dtmf_6", "dtmf_7",
    "dtmf_8", "dtmf_9", "dtmf_star", "dtmf_pound", "dtmf_A", "dtmf_B", "dtmf_C", "dtmf_D"};
// One key per identifier, in the same order as s_aszNames; the extra byte holds the literal's
// terminating NUL.
const char s_acKeys[ObjectWithDtmfIdentifierEnum::s_uiDTMF_COUNT + 1] = "0123456789*#ABCD";

} // namespace

DtmfIdentifierToStringVector::DtmfIdentifierToStringVector() {
    // Appends the names in table order, so element i is the name of identifier i.
    for (const char* szName : s_aszNames) push_back(szName);
}

const DtmfIdentifierToStringVector& DtmfIdentifierToStringVector::getInstance() {
    // Built once, on the first call, and handed to the singleton registry under a fixed key.
    static DtmfIdentifierToStringVector* const s_pInstance = Telvaro::registerEagerSingleton(
        new DtmfIdentifierToStringVector, "DtmfIdentifierToStringVector::Singleton");
    return *s_pInstance;
}

// Exact, case-sensitive match against the names; a null or unknown name gives an empty Fallible.
Telvaro::Fallible<DtmfIdentifier> DtmfStringToIdentifier::getIdentifier(const char* in_szName) {
    if (in_szName == nullptr) return Telvaro::Fallible<DtmfIdentifier>();
    for (unsigned int i = 0; i < ObjectWithDtmfIdentifierEnum::s_uiDTMF_COUNT; ++i)
        if (std::strcmp(in_szName, s_aszNames[i]) == 0) return static_cast<DtmfIdentifier>(i);
    return Telvaro::Fallible<DtmfIdentifier>();
}

Telvaro::Fallible<DtmfIdentifier> DtmfStringToIdentifier::getIdentifier(char in_cKey) {
    // Lower-case 'a' to 'd' are folded to upper case: 'b' becomes 'B', found at index 13, which is
    // the identifier returned.
    const char cKey = (in_cKey >= 'a' && in_cKey <= 'd') ? static_cast<char>(in_cKey - 'a' + 'A') : in_cKey;
    for (unsigned int i = 0; i < ObjectWithDtmfIdentifierEnum::s_uiDTMF_COUNT; ++i)
        if (cKey != '\0' && cKey == s_acKeys[i]) return static_cast<DtmfIdentifier>(i);
    return Telvaro::Fallible<DtmfIdentifier>();
}

const RFC2833toASCIIeventMap& RFC2833toASCIIeventMap::getInstance() {
    static RFC2833toASCIIeventMap* const s_pInstance =
        Telvaro::registerEagerSingleton(new RFC2833toASCIIeventMap, "RFC2833toASCIIeventMap::Singleton");
    return *s_pInstance;
}

char RFC2833toASCIIeventMap::find(unsigned int in_uiCode) const {
    // Codes below s_uiDTMF_COUNT index the key table directly (event 11 gives '#'); any larger
    // code gives '\0'.
    return in_uiCode < ObjectWithDtmfIdentifierEnum::s_uiDTMF_COUNT ? s_acKeys[in_uiCode] : '\0';
}

} // namespace Media
