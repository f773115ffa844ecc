// Small text functions of the foundation: case, trimming, splitting, URL
// decoding, printf-style formatting into strings, find-and-replace,
// hexadecimal output, identifiers, regular expressions, edit distance and
// dotted parameter names.
#ifndef TELVARO_STRINGUTIL_H
#define TELVARO_STRINGUTIL_H

#include <telvaro/Assertion.h>
#include <telvaro/CachedLLLogger.h>
#include <telvaro/Logger.h>
#include <telvaro/StringVector.h>

#include <boost/regex.hpp>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Telvaro {

// ---------------------------------------------------------------------------
// Case, removal, splitting, trimming

// The C library's tolower / toupper in the process locale.
char toLower(char in_c);
char toUpper(char in_c);
std::string& strToUpper(std::string& io_str);
std::string& strToLower(std::string& io_str);

// Removes every occurrence of each character of in_strChars.
std::string& strRemoveChar(std::string& io_str, const std::string& in_strChars);

// Cuts the text at every separator; empty pieces are kept (also a last one
// after a trailing separator).  An empty or null text gives no element.
StringVector& strTokenize(const char* in_szText, StringVector& out_vPieces, char in_cSeparator);

// Copies without the leading / trailing run of the given characters (a zero
// character in in_strTrimChars counts too).  rtrim of a text made only of
// trim characters returns it unchanged.
std::string ltrim(const std::string& in_strText, const std::string& in_strTrimChars);
std::string rtrim(const std::string& in_strText, const std::string& in_strTrimChars);

class URL {
public:
    URL() = delete;
    // "+" gives a blank, "%" and two hexadecimal digits the byte they name;
    // any other "%" and every other character are copied.  in_strEncoded and
    // out_strDecoded may be the same string.
    static void decode(const std::string& in_strEncoded, std::string& out_strDecoded);
};

// ---------------------------------------------------------------------------
// Formatting

// printf-style formatting into out_strResult, starting with a buffer of
// max(128, capacity) bytes and doubling while the size stays within
// in_uiMaxSize.  A text that does not fit, a null format or an encoding
// error gives "???" and false.
bool vformat(std::string& out_strResult, std::size_t in_uiMaxSize, const char* in_szFormat, va_list in_args);
// vformat with the limit 4096.
bool format(std::string& out_strResult, const char* in_szFormat, ...) __attribute__((format(printf, 2, 3)));
bool format(std::string& out_strResult, std::size_t in_uiMaxSize, const char* in_szFormat, ...)
    __attribute__((format(printf, 3, 4)));

// Replaces every occurrence of in_strFind, left to right, never searching an
// inserted replacement again.  An empty in_strFind changes nothing.
std::string& strFindAndReplace(const std::string& in_strFind, const std::string& in_strReplace,
                               std::string& io_strTarget);

// ---------------------------------------------------------------------------
// Hexadecimal

// "0".."9", "A".."F" for 0..15, "?" for anything else.
char bin2Hex(unsigned int in_uiValue);
// Appends two upper-case digits per byte, high nibble first; nothing for a
// null pointer or a count of 0.
void bin2Hex(const unsigned char* in_pBytes, std::size_t in_uiCount, std::string& io_strOut);

// A value written in hexadecimal, zero-filled to at least m_uiWidth digits;
// the stream's flags and fill character are restored afterwards.
struct HexValue {
    explicit HexValue(std::uint64_t in_ui64Value, std::uint8_t in_uiWidth = 0) : m_ui64Value(in_ui64Value), m_uiWidth(in_uiWidth) {}
    std::uint64_t m_ui64Value;
    std::uint8_t m_uiWidth;
};
std::ostream& operator<<(std::ostream& out, const HexValue& in_value);

// ---------------------------------------------------------------------------
// Identifier: time of day, a random number and a process-wide counter.
// Text form "seconds-microseconds-random-counter" in decimal.
class UUID {
public:
    UUID();
    void convertTo(std::string& out_strText) const;
    operator std::string() const;

    std::int64_t getSeconds() const { return m_i64Seconds; }
    std::int64_t getMicroseconds() const { return m_i64Microseconds; }
    std::int32_t getRandom() const { return m_i32Random; }
    std::uint32_t getCounter() const { return m_ui32Counter; }

private:
    std::int64_t m_i64Seconds;
    std::int64_t m_i64Microseconds;
    std::int32_t m_i32Random;
    std::uint32_t m_ui32Counter;

    // Atomic, so identifiers made at once on two threads differ.
    static std::atomic<std::uint32_t> s_uiCounter;
};
std::ostream& operator<<(std::ostream& out, const UUID& in_uuid);

// ---------------------------------------------------------------------------
// Regular expression over Boost.Regex.  Copies share the compiled expression.
class BoostRegex : public boost::regex {
public:
    BoostRegex() {}
    // Flags are Boost's syntax option bits (0: Perl syntax).  A pattern that
    // does not compile, or a null pattern, throws boost::regex_error.
    explicit BoostRegex(const char* in_szPattern, unsigned int in_uiFlags = 0);
    BoostRegex& assign(const char* in_szPattern, unsigned int in_uiFlags = 0);

    // An expression holding no pattern matches nothing.
    static bool regex_match(const std::string& in_strText, const BoostRegex& in_regex);
    static bool regex_search(const std::string& in_strText, const BoostRegex& in_regex);
    // The match results point into in_strText, which must outlive them.
    static bool regex_search(const std::string& in_strText, boost::smatch& out_match, const BoostRegex& in_regex);
    static bool regex_search(std::string&& in_strText, boost::smatch& out_match, const BoostRegex& in_regex) = delete;
};

// ---------------------------------------------------------------------------
// Edit distance (insertions, deletions and substitutions cost 1) of two
// texts, without alignment.  Takes time proportional to the longer text
// when the shorter has at most 64 characters (bit-parallel), and to the
// product of the lengths otherwise; no allocation in the first case.
std::size_t levinsteinDistance(const char* in_pStr, std::size_t in_uiStrLen, const char* in_pRef,
                               std::size_t in_uiRefLen);

// The same distance of many texts from one text, whose table of characters
// is built once.  The text must outlive the object.
class LevinsteinDistanceFrom {
public:
    LevinsteinDistanceFrom(const char* in_pStr, std::size_t in_uiStrLen);
    std::size_t operator()(const char* in_pRef, std::size_t in_uiRefLen) const;

private:
    const char* m_pStr;
    std::size_t m_uiStrLen;
    // Per character, the positions of the text holding it (texts of at most
    // 64 characters).
    std::uint64_t m_aMatches[256];
};

// ---------------------------------------------------------------------------
// Edit distance with alignment.  The working table is kept between calls.
class LevinsteinDistanceComputer {
public:
    struct StateData {
        StateData() { reset(); }
        void reset() {
            m_cOperation = 0;
            m_uiDistance = ~static_cast<std::uint64_t>(0);
        }
        char m_cOperation;
        std::uint64_t m_uiDistance;
    };

    // Largest table (rows times cells) a computation may build.
    static constexpr std::uint64_t s_uiMaxTrellisCells = 4u * 1024u * 1024u;

    LevinsteinDistanceComputer();

    // Distance of in_szStr from in_szRef; out_strAlignment gets one character
    // per step: "-" same, "s" substituted, "i" only in in_szStr, "d" only in
    // in_szRef.  Invalid when a whole row exceeds in_uiMaxDistance, for a null
    // text or when the table would exceed s_uiMaxTrellisCells.
    Fallible<std::uint64_t> operator()(const char* in_szStr, const char* in_szRef, std::string& out_strAlignment,
                                       std::uint64_t in_uiMaxDistance);

    // When true each computation logs its table at DEBUG.
    bool m_bLogTrellis;

private:
    CachedLLLogger m_logger;
    std::vector<std::vector<StateData>> m_vVState;
};

// ---------------------------------------------------------------------------
// Dotted parameter names

// Components joined by "."; empty for an empty vector.
std::string& vectorToDottedString(const std::vector<std::string>& in_vComponents, std::string& out_strName);
std::string& vectorToDottedString(const StringVector& in_vComponents, std::string& out_strName);

// Writes the components of the name into the first elements, growing the
// vector when needed but never shrinking it; returns the number written.
// "a..b" gives a, "", b; a trailing "." adds none; "" gives none.
std::size_t dottedStringToVectorNoResize(const char* in_szName, std::vector<std::string>& io_vComponents);
std::size_t dottedStringToVectorNoResize(const char* in_szName, StringVector& io_vComponents);
// As above, then the vector is cut to exactly the components.
std::size_t dottedStringToVector(const char* in_szName, std::vector<std::string>& out_vComponents);
std::size_t dottedStringToVector(const char* in_szName, StringVector& out_vComponents);

// ---------------------------------------------------------------------------
// Containers

class StringStringHashMap : public std::unordered_map<std::string, std::string> {
public:
    typedef std::unordered_map<std::string, std::string> Base;

    StringStringHashMap();
    StringStringHashMap(const StringStringHashMap& in_other);
    StringStringHashMap& operator=(const StringStringHashMap& in_other);
    ~StringStringHashMap();

    using Base::erase;
    using Base::insert;
    using Base::operator[];
    iterator erase(iterator in_position);
    size_type erase(const key_type& in_strKey);
    iterator erase(const_iterator in_first, const_iterator in_last);
    void clear() noexcept;
    // in_uiBucketHint is a bucket-count hint.
    void resize(size_type in_uiBucketHint);
    std::pair<iterator, bool> insert(const value_type& in_pair);
    mapped_type& operator[](const key_type& in_strKey);
};

// Holder of the logger "voxmantle.support".
class Support {
public:
    static const Logger& getLogger();
};

} // namespace Telvaro

// ---------------------------------------------------------------------------
// Splitting at a set of separator characters (empty pieces never arise).

class CIsFromString {
public:
    explicit CIsFromString(const std::string& in_strSeparators) : m_strSeparators(in_strSeparators) {}
    explicit CIsFromString(const char* in_szSeparators) : m_strSeparators(in_szSeparators ? in_szSeparators : "") {}
    bool operator()(char in_c) const { return m_strSeparators.find(in_c) != std::string::npos; }

private:
    std::string m_strSeparators;
};

template <class Pred>
class CTokenizer {
public:
    // Clears out_vTokens, then appends every run of characters that are not
    // separators.
    template <class Vector>
    static void Tokenize(Vector& out_vTokens, const std::string& in_strText, const Pred& in_isSeparator) {
        out_vTokens.clear();
        const std::string::size_type uiLength = in_strText.size();
        std::string::size_type i = 0;
        while (i < uiLength) {
            while (i < uiLength && in_isSeparator(in_strText[i])) ++i;
            const std::string::size_type uiStart = i;
            while (i < uiLength && !in_isSeparator(in_strText[i])) ++i;
            if (i > uiStart) out_vTokens.push_back(in_strText.substr(uiStart, i - uiStart));
        }
    }
    // A null text gives no token.
    template <class Vector>
    static void Tokenize(Vector& out_vTokens, const char* in_szText, const Pred& in_isSeparator) {
        if (!in_szText) {
            out_vTokens.clear();
            return;
        }
        Tokenize(out_vTokens, std::string(in_szText), in_isSeparator);
    }
};

#endif
