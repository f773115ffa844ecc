/*
 * Collects string helpers: case changes, trimming, tokenizing and dotted-name splitting, URL
 * decoding, printf-style formatting into a std::string, hexadecimal output, a time-and-counter
 * identifier, thin boost::regex wrappers, edit distances and a string-to-string hash map. Edit
 * distance comes in three forms: a bit-parallel column update when the shorter text has 1 to 64
 * characters, a two-row table beyond that, and LevinsteinDistanceComputer, which fills a full
 * table and traces back an alignment. The helpers share no state besides the identifiers' atomic
 * counter, a per-thread match table and the file's loggers.
 */
#include <telvaro/StringUtil.h>

#include <telvaro/OS.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <sys/time.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.support")

namespace {
// The identifier and the edit distance have loggers of their own, created
// with the library like the file's logger.
::Telvaro::AceCleanupLogger* uuidLogger() {
    static ::Telvaro::AceCleanupLogger* const s_pLogger = new ::Telvaro::AceCleanupLogger("voxmantle.infra.UUID");
    return s_pLogger;
}
[[maybe_unused]] ::Telvaro::AceCleanupLogger* const __force_init_logger__uuidLogger = uuidLogger();

::Telvaro::AceCleanupLogger* levinsteinLogger() {
    static ::Telvaro::AceCleanupLogger* const s_pLogger =
        new ::Telvaro::AceCleanupLogger("voxmantle.infra.LevinsteinDistance");
    return s_pLogger;
}
[[maybe_unused]] ::Telvaro::AceCleanupLogger* const __force_init_logger__levinsteinLogger = levinsteinLogger();

// Source file named by the edit distance's assertions.
const char* const s_szLevinsteinFile = "LevinsteinDistance";

// '7' gives 7, 'b' or 'B' gives 11, and any other character, such as 'g', gives -1.
int hexDigitValue(char in_c) {
    if (in_c >= '0' && in_c <= '9') return in_c - '0';
    if (in_c >= 'a' && in_c <= 'f') return in_c - 'a' + 10;
    if (in_c >= 'A' && in_c <= 'F') return in_c - 'A' + 10;
    return -1;
}

template <class Vector>
std::string& joinDotted(const Vector& in_vComponents, std::string& out_strName) {
    out_strName.clear();
    for (typename Vector::size_type i = 0; i < in_vComponents.size(); ++i) {
        if (i) out_strName += '.';
        out_strName += in_vComponents[i];
    }
    return out_strName;
}

template <class Vector>
std::size_t splitDotted(const char* in_szName, Vector& io_vComponents) {
    ::Telvaro::Assertion(in_szName != 0, "in_szName != 0", __FILE__, __LINE__);
    if (!in_szName) return 0;
    std::size_t uiCount = 0;
    const char* pStart = in_szName;
    for (const char* p = in_szName;; ++p) {
        if (*p != '.' && *p != '\0') continue;
        // The text after the last dot counts only when it is not empty.
        if (*p == '\0' && p == pStart) break;
        if (uiCount == io_vComponents.size()) io_vComponents.emplace_back();
        io_vComponents[uiCount].assign(pStart, static_cast<std::size_t>(p - pStart));
        ++uiCount;
        if (*p == '\0') break;
        pStart = p + 1;
    }
    return uiCount;
}
} // namespace

namespace Telvaro {

// ---------------------------------------------------------------------------
// Case, removal, splitting, trimming

char toLower(char in_c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(in_c))); }

// Bytes go through unsigned char in both conversions because std::toupper and std::tolower accept
// only unsigned-char values or EOF; the mapping follows the current C locale.
char toUpper(char in_c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(in_c))); }

std::string& strToUpper(std::string& io_str) {
    for (char& c : io_str) c = toUpper(c);
    return io_str;
}

std::string& strToLower(std::string& io_str) {
    for (char& c : io_str) c = toLower(c);
    return io_str;
}

std::string& strRemoveChar(std::string& io_str, const std::string& in_strChars) {
    // Removes every occurrence of each listed character, one pass per character: "a-b_c" with "-_"
    // gives "abc".
    for (const char c : in_strChars) io_str.erase(std::remove(io_str.begin(), io_str.end(), c), io_str.end());
    return io_str;
}

// Each separator ends a piece and empty pieces are kept: "a,,b" gives "a", "" and "b", and "a,"
// gives "a" and ""; null or empty text gives no pieces.
StringVector& strTokenize(const char* in_szText, StringVector& out_vPieces, char in_cSeparator) {
    out_vPieces.clear();
    if (!in_szText || !*in_szText) return out_vPieces;
    const char* pStart = in_szText;
    for (const char* p = in_szText;; ++p) {
        if (*p == in_cSeparator || *p == '\0') {
            out_vPieces.push_back(std::string(pStart, static_cast<std::size_t>(p - pStart)));
            if (*p == '\0') break;
            pStart = p + 1;
        }
    }
    return out_vPieces;
}

// "  ab " trimmed of spaces gives "ab "; a text made only of trim characters gives an empty
// string.
std::string ltrim(const std::string& in_strText, const std::string& in_strTrimChars) {
    const std::string::size_type uiFirst = in_strText.find_first_not_of(in_strTrimChars);
    if (uiFirst == std::string::npos) return std::string();
    return in_strText.substr(uiFirst);
}

std::string rtrim(const std::string& in_strText, const std::string& in_strTrimChars) {
    const std::string::size_type uiLast = in_strText.find_last_not_of(in_strTrimChars);
    if (uiLast == std::string::npos) return in_strText;
    return in_strText.substr(0, uiLast + 1);
}

// '+' becomes a space and '%' followed by two hex digits becomes one byte, e.g. "%2f" gives the
// byte 2*16+15 = 47; a '%' without two valid digits after it is kept as it is. The result is built
// apart and swapped in, so input and output may be the same string.
void URL::decode(const std::string& in_strEncoded, std::string& out_strDecoded) {
    std::string strResult;
    strResult.reserve(in_strEncoded.size());
    const std::string::size_type uiLength = in_strEncoded.size();
    for (std::string::size_type i = 0; i < uiLength; ++i) {
        const char c = in_strEncoded[i];
        if (c == '+') {
            strResult += ' ';
        } else if (c == '%' && i + 2 < uiLength && hexDigitValue(in_strEncoded[i + 1]) >= 0 &&
                   hexDigitValue(in_strEncoded[i + 2]) >= 0) {
            strResult += static_cast<char>(hexDigitValue(in_strEncoded[i + 1]) * 16 +
                                           hexDigitValue(in_strEncoded[i + 2]));
            i += 2;
        } else {
            strResult += c;
        }
    }
    out_strDecoded.swap(strResult);
}

// ---------------------------------------------------------------------------
// Formatting

bool vformat(std::string& out_strResult, std::size_t in_uiMaxSize, const char* in_szFormat, va_list in_args) {
    Assertion(in_szFormat != 0, "in_szFormat != 0", __FILE__, __LINE__);
    if (in_szFormat) {
        try {
            std::size_t uiSize = std::max<std::size_t>(128, out_strResult.capacity());
            for (;;) {
                out_strResult.resize(uiSize);
                va_list args;
                // vsnprintf consumes its argument list, so each attempt works on a fresh copy of
                // in_args.
                va_copy(args, in_args);
                errno = 0;
                const int iLength = OS::vsnprintf(&out_strResult[0], uiSize, in_szFormat, args);
                // errno is captured right after the call, before anything else can change it.
                const int iErrno = errno;
                va_end(args);
                if (iLength >= 0 && static_cast<std::size_t>(iLength) < uiSize) {
                    out_strResult.resize(static_cast<std::size_t>(iLength));
                    return true;
                }
                // An unconvertible character or a text beyond INT_MAX never fits.
                if (iErrno == EILSEQ || iErrno == EOVERFLOW) break;
                // Checking against half the cap before doubling keeps the size within in_uiMaxSize
                // and cannot overflow.
                if (uiSize > in_uiMaxSize / 2) break;
                uiSize *= 2;
            }
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }
    out_strResult = "???";
    return false;
}

bool format(std::string& out_strResult, const char* in_szFormat, ...) {
    va_list args;
    va_start(args, in_szFormat);
    // The short form caps the result at 4096 bytes, terminator included.
    const bool bResult = vformat(out_strResult, 4096, in_szFormat, args);
    va_end(args);
    return bResult;
}

bool format(std::string& out_strResult, std::size_t in_uiMaxSize, const char* in_szFormat, ...) {
    va_list args;
    va_start(args, in_szFormat);
    const bool bResult = vformat(out_strResult, in_uiMaxSize, in_szFormat, args);
    va_end(args);
    return bResult;
}

std::string& strFindAndReplace(const std::string& in_strFind, const std::string& in_strReplace,
                               std::string& io_strTarget) {
    // An empty search text matches everywhere; it is refused and the target returned unchanged.
    if (in_strFind.empty()) return io_strTarget;
    // The texts may be the target itself: work on copies then.
    const std::string strFind(in_strFind);
    const std::string strReplace(in_strReplace);
    std::string::size_type uiPos = 0;
    while ((uiPos = io_strTarget.find(strFind, uiPos)) != std::string::npos) {
        io_strTarget.replace(uiPos, strFind.size(), strReplace);
        // Scanning resumes after the inserted text, so a replacement containing the search text is
        // not matched again: replacing "a" with "aa" in "aa" gives "aaaa".
        uiPos += strReplace.size();
    }
    return io_strTarget;
}

// ---------------------------------------------------------------------------
// Hexadecimal

char bin2Hex(unsigned int in_uiValue) {
    static const char s_szDigits[] = "0123456789ABCDEF";
    // Values 0 to 15 map to uppercase digits, anything larger to '?'.
    return in_uiValue < 16 ? s_szDigits[in_uiValue] : '?';
}

// Appends two uppercase digits per byte, high nibble first, so bytes 0x1F and 0xA0 add "1FA0"; a
// null pointer or zero count appends nothing. The size check runs before 2 * in_uiCount is formed,
// so that product cannot overflow.
void bin2Hex(const unsigned char* in_pBytes, std::size_t in_uiCount, std::string& io_strOut) {
    if (!in_pBytes || !in_uiCount) return;
    if (in_uiCount > (io_strOut.max_size() - io_strOut.size()) / 2)
        throw std::length_error("bin2Hex: byte count too large");
    io_strOut.reserve(io_strOut.size() + 2 * in_uiCount);
    for (std::size_t i = 0; i < in_uiCount; ++i) {
        io_strOut += bin2Hex(static_cast<unsigned int>(in_pBytes[i] >> 4));
        io_strOut += bin2Hex(static_cast<unsigned int>(in_pBytes[i] & 0x0f));
    }
}

// Prints zero-padded hexadecimal at the given width, e.g. 255 at width 4 gives 00ff with default
// flags, then restores the stream's flags and fill so later output is unaffected.
std::ostream& operator<<(std::ostream& out, const HexValue& in_value) {
    const std::ios_base::fmtflags savedFlags = out.flags();
    const char cSavedFill = out.fill();
    out.setf(std::ios_base::hex, std::ios_base::basefield);
    out.fill('0');
    out.width(in_value.m_uiWidth);
    out << static_cast<unsigned long long>(in_value.m_ui64Value);
    out.flags(savedFlags);
    out.fill(cSavedFill);
    return out;
}

// ---------------------------------------------------------------------------
// Identifier

std::atomic<std::uint32_t> UUID::s_uiCounter{0};

// Seconds of -1 mark a failed clock read. The random part comes from std::rand and the counter
// from a process-wide atomic, so identifiers made in the same microsecond still differ by counter
// until it wraps after 2^32 constructions.
UUID::UUID() : m_i64Seconds(-1), m_i64Microseconds(0), m_i32Random(0), m_ui32Counter(0) {
    struct timeval now;
    if (::gettimeofday(&now, nullptr) == 0) {
        std::int64_t i64Seconds = static_cast<std::int64_t>(now.tv_sec);
        std::int64_t i64Micro = static_cast<std::int64_t>(now.tv_usec);
        // Normalizes the microseconds into 0 to 999999: 1500000 becomes one more second and
        // 500000, and -1 becomes one second less and 999999.
        i64Seconds += i64Micro / 1000000;
        i64Micro %= 1000000;
        if (i64Micro < 0) {
            i64Micro += 1000000;
            --i64Seconds;
        }
        m_i64Seconds = i64Seconds;
        m_i64Microseconds = i64Micro;
    }
    m_i32Random = static_cast<std::int32_t>(std::rand());
    // Relaxed order is enough: only the distinctness of each fetched value matters, not its
    // ordering with other memory.
    m_ui32Counter = s_uiCounter.fetch_add(1, std::memory_order_relaxed);
}

void UUID::convertTo(std::string& out_strText) const {
    std::ostringstream text;
    // The text is the four fields joined by dashes: seconds-microseconds-random-counter.
    text << m_i64Seconds << '-' << m_i64Microseconds << '-' << m_i32Random << '-' << m_ui32Counter;
    out_strText = text.str();
}

UUID::operator std::string() const {
    std::string strText;
    convertTo(strText);
    return strText;
}

std::ostream& operator<<(std::ostream& out, const UUID& in_uuid) {
    std::string strText;
    in_uuid.convertTo(strText);
    return out << strText;
}

// ---------------------------------------------------------------------------
// Regular expression

BoostRegex::BoostRegex(const char* in_szPattern, unsigned int in_uiFlags) { assign(in_szPattern, in_uiFlags); }

BoostRegex& BoostRegex::assign(const char* in_szPattern, unsigned int in_uiFlags) {
    // A null pattern throws the same error type as a malformed one, and the flags are passed
    // through unchanged.
    if (!in_szPattern) throw boost::regex_error(boost::regex_constants::error_bad_pattern);
    boost::regex::assign(in_szPattern, static_cast<boost::regex::flag_type>(in_uiFlags));
    return *this;
}

bool BoostRegex::regex_match(const std::string& in_strText, const BoostRegex& in_regex) {
    // An empty expression, such as a default-constructed one, matches nothing here.
    if (in_regex.empty()) return false;
    return boost::regex_match(in_strText, static_cast<const boost::regex&>(in_regex));
}

bool BoostRegex::regex_search(const std::string& in_strText, const BoostRegex& in_regex) {
    if (in_regex.empty()) return false;
    return boost::regex_search(in_strText, static_cast<const boost::regex&>(in_regex));
}

bool BoostRegex::regex_search(const std::string& in_strText, boost::smatch& out_match, const BoostRegex& in_regex) {
    // The match results are reset so no earlier match is left behind.
    if (in_regex.empty()) {
        out_match = boost::smatch();
        return false;
    }
    return boost::regex_search(in_strText, out_match, static_cast<const boost::regex&>(in_regex));
}

// ---------------------------------------------------------------------------
// Edit distance

namespace {

// Myers' bit-vector algorithm in Hyyro's form for the distance of whole
// texts: one column of the table per text character, kept as the vertical
// differences (+1 in vPositive, -1 in vNegative).  The pattern has 1 to 64
// characters; in_aMatches holds its character positions.
std::size_t bitParallelDistance(const std::uint64_t* in_aMatches, std::size_t in_uiPatternLen,
                                const unsigned char* in_pText, std::size_t in_uiTextLen) {
    // uiLast is the bit of the pattern's last row, whose horizontal difference moves the score,
    // the bottom cell of the current column.
    const std::uint64_t uiLast = std::uint64_t(1) << (in_uiPatternLen - 1);
    // Column 0 is 0, 1, ..., m, so every vertical difference starts at +1: a 3-character pattern
    // starts with 0b111, and 64 characters take the full word because a shift by 64 is undefined.
    std::uint64_t vPositive = in_uiPatternLen == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << in_uiPatternLen) - 1;
    std::uint64_t vNegative = 0;
    // The score starts as the bottom cell of column 0, the pattern length.
    std::size_t uiScore = in_uiPatternLen;
    for (std::size_t j = 0; j < in_uiTextLen; ++j) {
        // eq has a bit for each pattern position holding the current text character.
        const std::uint64_t eq = in_aMatches[in_pText[j]];
        const std::uint64_t xv = eq | vNegative;
        const std::uint64_t xh = (((eq & vPositive) + vPositive) ^ vPositive) | eq;
        std::uint64_t hPositive = vNegative | ~(xh | vPositive);
        std::uint64_t hNegative = vPositive & xh;
        if (hPositive & uiLast) ++uiScore;
        else if (hNegative & uiLast) --uiScore;
        // Row 0 grows by one per column.
        hPositive = (hPositive << 1) | 1;
        hNegative <<= 1;
        vPositive = hNegative | ~(xv | hPositive);
        vNegative = hPositive & xv;
    }
    return uiScore;
}

} // namespace

// Keeps the pointer, not a copy, so the text must outlive the object; texts of up to 64 characters
// also get their per-character position masks built once, e.g. "ab" sets bit 0 for 'a' and bit 1
// for 'b'.
LevinsteinDistanceFrom::LevinsteinDistanceFrom(const char* in_pStr, std::size_t in_uiStrLen)
    : m_pStr(in_pStr), m_uiStrLen(in_uiStrLen), m_aMatches() {
    if (m_uiStrLen > 64) return;
    const unsigned char* pStr = reinterpret_cast<const unsigned char*>(m_pStr);
    for (std::size_t i = 0; i < m_uiStrLen; ++i) m_aMatches[pStr[i]] |= std::uint64_t(1) << i;
}

std::size_t LevinsteinDistanceFrom::operator()(const char* in_pRef, std::size_t in_uiRefLen) const {
    // An empty text is at a distance equal to the other text's length; a text longer than 64
    // characters falls back to levinsteinDistance.
    if (m_uiStrLen == 0) return in_uiRefLen;
    if (m_uiStrLen > 64) return levinsteinDistance(m_pStr, m_uiStrLen, in_pRef, in_uiRefLen);
    return bitParallelDistance(m_aMatches, m_uiStrLen, reinterpret_cast<const unsigned char*>(in_pRef), in_uiRefLen);
}

// Gives the number of single-character insertions, deletions and substitutions turning one text
// into the other, e.g. "kitten" and "sitting" give 3.
std::size_t levinsteinDistance(const char* in_pStr, std::size_t in_uiStrLen, const char* in_pRef,
                               std::size_t in_uiRefLen) {
    // The distance is symmetric: the shorter text is the pattern.
    const unsigned char* pPattern = reinterpret_cast<const unsigned char*>(in_pStr);
    std::size_t uiPatternLen = in_uiStrLen;
    const unsigned char* pText = reinterpret_cast<const unsigned char*>(in_pRef);
    std::size_t uiTextLen = in_uiRefLen;
    if (uiPatternLen > uiTextLen) {
        std::swap(pPattern, pText);
        std::swap(uiPatternLen, uiTextLen);
    }
    if (uiPatternLen == 0) return uiTextLen;

    if (uiPatternLen <= 64) {
        // Each thread keeps one zeroed match table; only the entries the pattern set are cleared
        // afterwards, cheaper than clearing all 256, and concurrent calls never share it.
        thread_local std::uint64_t t_aMatches[256] = {};
        for (std::size_t i = 0; i < uiPatternLen; ++i) t_aMatches[pPattern[i]] |= std::uint64_t(1) << i;
        const std::size_t uiScore = bitParallelDistance(t_aMatches, uiPatternLen, pText, uiTextLen);
        for (std::size_t i = 0; i < uiPatternLen; ++i) t_aMatches[pPattern[i]] = 0;
        return uiScore;
    }

    // Two rows of the table.
    std::vector<std::size_t> vUp(uiPatternLen + 1);
    std::vector<std::size_t> vRow(uiPatternLen + 1);
    // Row 0 of the table is 0 to m: turning a prefix of i characters into the empty text takes i
    // deletions.
    for (std::size_t i = 0; i <= uiPatternLen; ++i) vUp[i] = i;
    for (std::size_t j = 1; j <= uiTextLen; ++j) {
        vRow[0] = j;
        for (std::size_t i = 1; i <= uiPatternLen; ++i) {
            // A cell is the cheapest of a diagonal step, free on a match, and a step from above or
            // the left costing one.
            const std::size_t uiDiagonal = vUp[i - 1] + (pPattern[i - 1] == pText[j - 1] ? 0 : 1);
            vRow[i] = std::min(uiDiagonal, std::min(vUp[i], vRow[i - 1]) + 1);
        }
        vUp.swap(vRow);
    }
    // After the last swap vUp holds the final row, whose end is the distance.
    return vUp[uiPatternLen];
}

LevinsteinDistanceComputer::LevinsteinDistanceComputer()
    : m_bLogTrellis(false), m_logger(*levinsteinLogger()) {
    m_logger.refreshCachedLogLevel();
}

// Fills a full table of distances and chosen operations, rows for in_szStr and columns for
// in_szRef, then traces back from the last cell, one alignment character per step: '-' match, 's'
// substitution, 'i' a step up, 'd' a step left. "ab" against "b" gives distance 1 and alignment
// "i-". Any failure, including a row minimum above in_uiMaxDistance, returns an invalid result
// with an empty alignment.
Fallible<std::uint64_t> LevinsteinDistanceComputer::operator()(const char* in_szStr, const char* in_szRef,
                                                               std::string& out_strAlignment,
                                                               std::uint64_t in_uiMaxDistance) {
    TraceScope trace(m_logger, "LevinsteinDistanceComputer::operator()", m_logger.getCachedLogLevel());
    Fallible<std::uint64_t> invalid;
    out_strAlignment.clear();
    Assertion(in_szStr != 0, "in_szStr != 0", m_logger, s_szLevinsteinFile, __LINE__);
    if (!in_szStr) return invalid;
    Assertion(in_szRef != 0, "in_szRef != 0", m_logger, s_szLevinsteinFile, __LINE__);
    if (!in_szRef) return invalid;

    const std::size_t uiStrLen = std::strlen(in_szStr);
    const std::size_t uiRefLen = std::strlen(in_szRef);
    const std::uint64_t uiRows = static_cast<std::uint64_t>(uiStrLen) + 1;
    const std::uint64_t uiCols = static_cast<std::uint64_t>(uiRefLen) + 1;
    // Dividing instead of multiplying keeps the cell-count check from overflowing; 3 and 4
    // characters need 4 x 5 = 20 cells.
    if (uiCols > s_uiMaxTrellisCells / uiRows) {
        TELVARO_LOG_ERROR(m_logger, "LevinsteinDistanceComputer::operator() : texts of " << uiStrLen << " and "
                                        << uiRefLen << " characters exceed the table limit of "
                                        << s_uiMaxTrellisCells << " cells");
        return invalid;
    }

    // Rows are only added, so later computations of similar size allocate nothing.
    if (m_vVState.size() < uiStrLen + 1) m_vVState.resize(uiStrLen + 1);
    // Each used row is resized to the exact width; rows past uiStrLen keep whatever size they had.
    for (std::size_t i = 0; i <= uiStrLen; ++i) m_vVState[i].resize(uiRefLen + 1);

    std::vector<StateData>& vRow0 = m_vVState[0];
    // The origin carries no operation and shows blank in the logged table; row 0 is reached only
    // by left steps and column 0 only by up steps.
    vRow0[0].m_cOperation = 0;
    vRow0[0].m_uiDistance = 0;
    for (std::size_t j = 1; j <= uiRefLen; ++j) {
        vRow0[j].m_cOperation = 'd';
        vRow0[j].m_uiDistance = j;
    }

    for (std::size_t i = 1; i <= uiStrLen; ++i) {
        const std::vector<StateData>& vUp = m_vVState[i - 1];
        std::vector<StateData>& vRow = m_vVState[i];
        vRow[0].m_cOperation = 'i';
        vRow[0].m_uiDistance = i;
        std::uint64_t uiRowMin = vRow[0].m_uiDistance;
        const char c = in_szStr[i - 1];
        for (std::size_t j = 1; j <= uiRefLen; ++j) {
            StateData& cell = vRow[j];
            // A match copies the diagonal without comparing neighbours: adjacent cells of such a
            // table differ by at most one, so no other step is cheaper.
            if (c == in_szRef[j - 1]) {
                cell.m_cOperation = '-';
                cell.m_uiDistance = vUp[j - 1].m_uiDistance;
            } else {
                const std::uint64_t uiLeft = vRow[j - 1].m_uiDistance + 1;
                const std::uint64_t uiUp = vUp[j].m_uiDistance + 1;
                const std::uint64_t uiDiagonal = vUp[j - 1].m_uiDistance + 1;
                // Ties prefer substitution, then 'i', then 'd', which decides the alignment among
                // equally cheap ones.
                if (uiDiagonal <= uiLeft && uiDiagonal <= uiUp) {
                    cell.m_cOperation = 's';
                    cell.m_uiDistance = uiDiagonal;
                } else if (uiUp <= uiLeft) {
                    cell.m_cOperation = 'i';
                    cell.m_uiDistance = uiUp;
                } else {
                    cell.m_cOperation = 'd';
                    cell.m_uiDistance = uiLeft;
                }
            }
            uiRowMin = std::min(uiRowMin, cell.m_uiDistance);
        }
        // Every path to the last row passes through each row, so a row minimum above
        // in_uiMaxDistance means the final distance is above it too.
        if (uiRowMin > in_uiMaxDistance) return invalid;
    }

    // The table is written only when asked for, at DEBUG, with an appender attached; each output
    // line is one column j across all rows i.
    if (m_bLogTrellis && m_logger.isEnabledFor(DEBUG_LOG_LEVEL) && m_logger.getChainedNumAppender() != 0) {
        std::ostringstream text;
        text << "LevinsteinDistanceComputer::operator()" << " : trellis";
        for (std::size_t j = 0; j <= uiRefLen; ++j) {
            text << '\n';
            for (std::size_t i = 0; i <= uiStrLen; ++i) {
                const StateData& cell = m_vVState[i][j];
                text << '(' << cell.m_uiDistance << ',' << (cell.m_cOperation ? cell.m_cOperation : ' ') << ") ";
            }
        }
        m_logger.forcedLog(DEBUG_LOG_LEVEL, text.str(), logBaseName(__FILE__), __LINE__);
    }

    // Trace back from the last cell to the origin.
    std::size_t i = uiStrLen;
    std::size_t j = uiRefLen;
    std::uint64_t uiDistance = 0;
    // Each step lowers i or j or both, so a well-formed table needs at most uiStrLen + uiRefLen
    // steps.
    std::uint64_t uiInfiniteLoopSafeguard = static_cast<std::uint64_t>(uiStrLen) + uiRefLen;
    while (i > 0 || j > 0) {
        if (uiInfiniteLoopSafeguard == 0) {
            Assertion(false, "uiInfiniteLoopSafeguard > 0", m_logger, s_szLevinsteinFile, __LINE__);
            out_strAlignment.clear();
            return invalid;
        }
        --uiInfiniteLoopSafeguard;
        const char cOperation = m_vVState[i][j].m_cOperation;
        out_strAlignment += cOperation;
        // '-' and 's' move diagonally, 'd' left and 'i' up; any other code, or a move off the
        // table's edge, aborts with an invalid result.
        const bool bLeft = cOperation == 'd' || cOperation == 's' || cOperation == '-';
        const bool bUp = cOperation == 'i' || cOperation == 's' || cOperation == '-';
        if (!bLeft && !bUp) {
            Assertion(false, "0", m_logger, s_szLevinsteinFile, __LINE__);
            out_strAlignment.clear();
            return invalid;
        }
        if (bLeft && j == 0) {
            Assertion(false, "j > 0", m_logger, s_szLevinsteinFile, __LINE__);
            out_strAlignment.clear();
            return invalid;
        }
        if (bUp && i == 0) {
            Assertion(false, "i > 0", m_logger, s_szLevinsteinFile, __LINE__);
            out_strAlignment.clear();
            return invalid;
        }
        if (bLeft) --j;
        if (bUp) --i;
        // Counting non-match steps lets the result be checked against the distance stored in the
        // last cell.
        if (cOperation != '-') ++uiDistance;
    }

    const bool bConsistent = uiDistance == m_vVState[uiStrLen][uiRefLen].m_uiDistance;
    Assertion(bConsistent, "uiDistance == m_vVState[uiStrLen][uiRefLen].m_uiDistance", m_logger, s_szLevinsteinFile,
              __LINE__);
    if (!bConsistent) {
        out_strAlignment.clear();
        return invalid;
    }
    // The steps were collected from the end, so reversing gives the alignment from the first
    // characters on.
    std::reverse(out_strAlignment.begin(), out_strAlignment.end());
    return Fallible<std::uint64_t>(uiDistance);
}

// ---------------------------------------------------------------------------
// Dotted parameter names

std::string& vectorToDottedString(const std::vector<std::string>& in_vComponents, std::string& out_strName) {
    return joinDotted(in_vComponents, out_strName);
}

std::string& vectorToDottedString(const StringVector& in_vComponents, std::string& out_strName) {
    return joinDotted(in_vComponents, out_strName);
}

// Leaves elements past the returned count from earlier calls in place, so their buffers can be
// reused; only the first count entries belong to this name.
std::size_t dottedStringToVectorNoResize(const char* in_szName, std::vector<std::string>& io_vComponents) {
    return splitDotted(in_szName, io_vComponents);
}

std::size_t dottedStringToVectorNoResize(const char* in_szName, StringVector& io_vComponents) {
    return splitDotted(in_szName, io_vComponents);
}

std::size_t dottedStringToVector(const char* in_szName, std::vector<std::string>& out_vComponents) {
    const std::size_t uiCount = splitDotted(in_szName, out_vComponents);
    // Drops leftover elements so the vector holds exactly this name's components.
    out_vComponents.resize(uiCount);
    return uiCount;
}

std::size_t dottedStringToVector(const char* in_szName, StringVector& out_vComponents) {
    const std::size_t uiCount = splitDotted(in_szName, out_vComponents);
    out_vComponents.resize(uiCount);
    return uiCount;
}

// ---------------------------------------------------------------------------
// Containers

StringStringHashMap::StringStringHashMap() {}

StringStringHashMap::StringStringHashMap(const StringStringHashMap& in_other) : Base(in_other) {}

StringStringHashMap& StringStringHashMap::operator=(const StringStringHashMap& in_other) {
    if (this != &in_other) Base::operator=(in_other);
    return *this;
}

StringStringHashMap::~StringStringHashMap() {}

StringStringHashMap::iterator StringStringHashMap::erase(iterator in_position) { return Base::erase(in_position); }

StringStringHashMap::size_type StringStringHashMap::erase(const key_type& in_strKey) { return Base::erase(in_strKey); }

StringStringHashMap::iterator StringStringHashMap::erase(const_iterator in_first, const_iterator in_last) {
    return Base::erase(in_first, in_last);
}

void StringStringHashMap::clear() noexcept { Base::clear(); }

// The argument is a bucket count hint passed to rehash, not an element count.
void StringStringHashMap::resize(size_type in_uiBucketHint) { Base::rehash(in_uiBucketHint); }

std::pair<StringStringHashMap::iterator, bool> StringStringHashMap::insert(const value_type& in_pair) {
    return Base::insert(in_pair);
}

StringStringHashMap::mapped_type& StringStringHashMap::operator[](const key_type& in_strKey) {
    return Base::operator[](in_strKey);
}

const Logger& Support::getLogger() { return *fileScopeLogger(); }

} // namespace Telvaro
