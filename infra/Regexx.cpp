/*
 * Wraps PCRE2 8-bit regular expressions. compile turns a pattern and flag bits into compiled code,
 * and matches, fullMatch, search and replace run that code against subjects. The compiled code
 * lives in a Code held by shared_ptr, so copies of a Regexx share one compilation and the last
 * owner frees it. A failed or absent compile leaves no code and an error text, and every matching
 * method then returns false or -1. Each match allocates its own match data and otherwise reads
 * only the shared match context, which is built once.
 */
#include <telvaro/Regexx.h>

#include <telvaro/Logger.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.Regexx")

namespace Telvaro {

struct Regexx::Code {
    explicit Code(pcre2_code* in_pCode) : m_pCode(in_pCode) {}
    ~Code() { pcre2_code_free(m_pCode); }
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;

    pcre2_code* m_pCode;
};

namespace {

std::string pcre2ErrorText(int in_iErrorCode) {
    // A negative length, for an unknown code or for a message longer than 256 units, falls back to
    // the bare number.
    PCRE2_UCHAR buffer[256];
    const int iLength = pcre2_get_error_message(in_iErrorCode, buffer, sizeof(buffer));
    if (iLength < 0) {
        std::ostringstream out;
        out << "PCRE2 error " << in_iErrorCode;
        return out.str();
    }
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(iLength));
}

uint32_t compileOptions(unsigned in_uiFlags) {
    // Flag bits without a PCRE2 counterpart here are ignored; NOCASE|DOTALL gives
    // PCRE2_CASELESS|PCRE2_DOTALL.
    uint32_t uiOptions = 0;
    if (in_uiFlags & Regexx::NOCASE) uiOptions |= PCRE2_CASELESS;
    if (in_uiFlags & Regexx::MULTILINE) uiOptions |= PCRE2_MULTILINE;
    if (in_uiFlags & Regexx::DOTALL) uiOptions |= PCRE2_DOTALL;
    if (in_uiFlags & Regexx::EXTENDED) uiOptions |= PCRE2_EXTENDED;
    return uiOptions;
}

// Match data sized for the pattern, freed at scope exit.
class MatchData {
public:
    // The vector is sized from the pattern's capture count. Creation can yield null, and every
    // caller checks for that through get() before matching.
    explicit MatchData(const pcre2_code* in_pCode) : m_pData(pcre2_match_data_create_from_pattern(in_pCode, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(m_pData); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    pcre2_match_data* get() const { return m_pData; }

private:
    pcre2_match_data* m_pData;
};

// The match settings of every match: only the match limit differs from
// PCRE2's defaults.  Made once, read-only afterwards (any thread may use it).
pcre2_match_context* matchContext() {
    static pcre2_match_context* const s_pContext = [] {
        pcre2_match_context* pContext = pcre2_match_context_create(nullptr);
        // If the context cannot be created, the pointer stays null and PCRE2 matches with its
        // default settings.
        if (pContext) pcre2_set_match_limit(pContext, Regexx::s_uiMatchLimit);
        return pContext;
    }();
    return s_pContext;
}

void logMatchFailure(const std::string& in_strPattern, int in_iErrorCode) {
    // Only real errors reach here, such as the match limit being hit; callers filter out
    // PCRE2_ERROR_NOMATCH first.
    TELVARO_LOG_WARN(*fileScopeLogger(), "matching the regular expression \"" << in_strPattern
                                          << "\" failed: " << pcre2ErrorText(in_iErrorCode));
}

} // namespace

Regexx::Regexx() : m_uiFlags(NONE), m_strError("no pattern") {}

Regexx::Regexx(const std::string& in_strPattern, unsigned in_uiFlags) : m_uiFlags(NONE) {
    compile(in_strPattern, in_uiFlags);
}

Regexx::~Regexx() {}

// Copies the pointer, not the compilation, so both objects then use the same const Code.
Regexx::Regexx(const Regexx& in_other)
    : m_strPattern(in_other.m_strPattern),
      m_uiFlags(in_other.m_uiFlags),
      m_strError(in_other.m_strError),
      m_pCode(in_other.m_pCode) {}

Regexx& Regexx::operator=(const Regexx& in_other) {
    if (this != &in_other) {
        m_strPattern = in_other.m_strPattern;
        m_uiFlags = in_other.m_uiFlags;
        m_strError = in_other.m_strError;
        m_pCode = in_other.m_pCode;
    }
    return *this;
}

bool Regexx::compile(const std::string& in_strPattern, unsigned in_uiFlags) {
    // All state is reset before compiling, so a failed compile also drops the code of the previous
    // pattern.
    m_strPattern = in_strPattern;
    m_uiFlags = in_uiFlags;
    m_strError.clear();
    m_pCode.reset();

    int iErrorCode = 0;
    PCRE2_SIZE uiErrorOffset = 0;
    pcre2_code* pCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(in_strPattern.data()), in_strPattern.size(),
                                      compileOptions(in_uiFlags), &iErrorCode, &uiErrorOffset, nullptr);
    if (!pCode) {
        std::ostringstream out;
        out << pcre2ErrorText(iErrorCode) << " at offset " << uiErrorOffset;
        m_strError = out.str();
        return false;
    }
    try {
        m_pCode = std::make_shared<const Code>(pCode);
    } catch (...) {
        // When make_shared throws, the raw code is not yet owned by a Code, so it is freed here
        // before the exception propagates.
        pcre2_code_free(pCode);
        m_strError = "out of memory";
        throw;
    }
    return true;
}

std::size_t Regexx::captureCount() const {
    if (!m_pCode) return 0;
    uint32_t uiCount = 0;
    // Counts explicit groups only, not the whole match. The result is also zero when there is no
    // code or the query fails.
    if (pcre2_pattern_info(m_pCode->m_pCode, PCRE2_INFO_CAPTURECOUNT, &uiCount) != 0) return 0;
    return uiCount;
}

bool Regexx::matches(const std::string& in_strSubject) const {
    if (!m_pCode) return false;
    MatchData data(m_pCode->m_pCode);
    if (!data.get()) return false;
    const int iResult = pcre2_match(m_pCode->m_pCode, reinterpret_cast<PCRE2_SPTR>(in_strSubject.data()),
                                    in_strSubject.size(), 0, 0, data.get(), matchContext());
    if (iResult >= 0) return true;
    if (iResult != PCRE2_ERROR_NOMATCH) logMatchFailure(m_strPattern, iResult);
    return false;
}

bool Regexx::fullMatch(const std::string& in_strSubject) const {
    if (!m_pCode) return false;
    MatchData data(m_pCode->m_pCode);
    if (!data.get()) return false;
    // Anchored at both ends, the match must span the whole subject: pattern ab is found in "abc"
    // but does not fully match it.
    const int iResult =
        pcre2_match(m_pCode->m_pCode, reinterpret_cast<PCRE2_SPTR>(in_strSubject.data()), in_strSubject.size(), 0,
                    PCRE2_ANCHORED | PCRE2_ENDANCHORED, data.get(), matchContext());
    if (iResult >= 0) return true;
    if (iResult != PCRE2_ERROR_NOMATCH) logMatchFailure(m_strPattern, iResult);
    return false;
}

bool Regexx::search(const std::string& in_strSubject, RegexxMatch& out_match, std::size_t in_uiStartOffset) const {
    out_match.clear();
    // An offset equal to the size is allowed, so an empty match at the end can be found. out_match
    // is already cleared for every failure path.
    if (!m_pCode || in_uiStartOffset > in_strSubject.size()) return false;
    MatchData data(m_pCode->m_pCode);
    if (!data.get()) return false;
    const int iResult = pcre2_match(m_pCode->m_pCode, reinterpret_cast<PCRE2_SPTR>(in_strSubject.data()),
                                    in_strSubject.size(), in_uiStartOffset, 0, data.get(), matchContext());
    if (iResult < 0) {
        if (iResult != PCRE2_ERROR_NOMATCH) logMatchFailure(m_strPattern, iResult);
        return false;
    }
    // Group 0 is the whole match. A positive iResult is one more than the highest set group:
    // (a)|(b) on "a" gives 2, so group 2 is reported as unset.
    const std::size_t uiGroups = captureCount() + 1;
    const uint32_t uiPairs = pcre2_get_ovector_count(data.get());
    const PCRE2_SIZE* pOvector = pcre2_get_ovector_pointer(data.get());
    // The subject is stored with the groups so that their offsets refer to it.
    out_match.m_strSubject = in_strSubject;
    out_match.m_vGroups.reserve(uiGroups);
    for (std::size_t ui = 0; ui < uiGroups; ++ui) {
        // Groups past the highest one that took part are unset, whatever the
        // vector holds there.
        if (ui >= uiPairs || ui >= static_cast<std::size_t>(iResult) || pOvector[2 * ui] == PCRE2_UNSET) {
            out_match.m_vGroups.emplace_back(RegexxMatch::npos, RegexxMatch::npos);
            continue;
        }
        std::size_t uiStart = pOvector[2 * ui];
        std::size_t uiEnd = pOvector[2 * ui + 1];
        // \K inside a look-ahead can leave the start after the end.
        if (uiEnd < uiStart) uiEnd = uiStart;
        if (uiEnd > in_strSubject.size()) uiEnd = in_strSubject.size();
        if (uiStart > uiEnd) uiStart = uiEnd;
        out_match.m_vGroups.emplace_back(uiStart, uiEnd);
    }
    return true;
}

int Regexx::replace(const std::string& in_strSubject, const std::string& in_strReplacement,
                    std::string& out_strResult, bool in_bAll) const {
    if (!m_pCode) return -1;
    // OVERFLOW_LENGTH makes a too-small buffer report the length it needs instead of only failing.
    // UNSET_EMPTY turns references to unset groups into empty text.
    uint32_t uiOptions = PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
    if (in_bAll) uiOptions |= PCRE2_SUBSTITUTE_GLOBAL;

    // A first guess; on overflow PCRE2 reports the size it needs.
    std::string strBuffer(in_strSubject.size() + in_strReplacement.size() + 64, '\0');
    for (int iAttempt = 0; iAttempt < 2; ++iAttempt) {
        PCRE2_SIZE uiLength = strBuffer.size();
        const int iResult = pcre2_substitute(
            m_pCode->m_pCode, reinterpret_cast<PCRE2_SPTR>(in_strSubject.data()), in_strSubject.size(), 0,
            uiOptions, nullptr, matchContext(), reinterpret_cast<PCRE2_SPTR>(in_strReplacement.data()),
            in_strReplacement.size(), reinterpret_cast<PCRE2_UCHAR*>(&strBuffer[0]), &uiLength);
        if (iResult >= 0) {
            // On success, uiLength is the length of the result and iResult is the number of
            // substitutions made, which is returned to the caller.
            strBuffer.resize(uiLength);
            out_strResult.swap(strBuffer);
            return iResult;
        }
        // Only a first overflow with a larger reported size is retried. Any other error, or a
        // second failure, logs a warning and returns -1.
        if (iResult == PCRE2_ERROR_NOMEMORY && iAttempt == 0 && uiLength > strBuffer.size()) {
            strBuffer.assign(uiLength, '\0');
            continue;
        }
        TELVARO_LOG_WARN(*fileScopeLogger(), "replacing with \"" << in_strReplacement << "\" by the regular expression \""
                                              << m_strPattern << "\" failed: " << pcre2ErrorText(iResult));
        return -1;
    }
    return -1;
}

// Letters, digits and underscore are kept as they are, a NUL byte becomes \x{0}, and every other
// byte gets a backslash: "a.b" becomes "a\.b".
std::string Regexx::escape(const std::string& in_strText) {
    std::string strResult;
    strResult.reserve(in_strText.size() * 2);
    for (const char c : in_strText) {
        const unsigned char uc = static_cast<unsigned char>(c);
        if ((uc >= 'a' && uc <= 'z') || (uc >= 'A' && uc <= 'Z') || (uc >= '0' && uc <= '9') || uc == '_') {
            strResult += c;
        } else if (uc == 0) {
            strResult += "\\x{0}";
        } else {
            // A backslash before any other character makes it a literal.
            strResult += '\\';
            strResult += c;
        }
    }
    return strResult;
}

} // namespace Telvaro
