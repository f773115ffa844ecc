// Regexx: a small Perl-compatible regular expression over PCRE2 (8-bit code
// units, no UTF mode: subjects and patterns are byte strings).
//
//   Regexx re("^(\\w+)://[\\w\\.-]*/(.+)");
//   RegexxMatch m;
//   if (re.search(url, m)) { scheme = m.str(1); path = m.str(2); }
//
// A pattern that does not compile leaves the object invalid (isValid() false,
// getError() says why); every match operation on an invalid object answers
// "no match" and a replacement answers -1, nothing is thrown.  One match
// takes at most s_uiMatchLimit backtracking steps: a pattern whose nested
// quantifiers explode on a subject gives up there (logged, "no match").  The compiled
// code is immutable and shared by copies, so one Regexx may be used by any
// number of threads at once.
#ifndef TELVARO_REGEXX_H
#define TELVARO_REGEXX_H

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Telvaro {

// The groups of one successful match.  It keeps its own copy of the subject,
// so it stays usable after the subject text is gone.
class RegexxMatch {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    RegexxMatch() {}

    // Number of groups including group 0 (the whole match); 0 before a match.
    std::size_t size() const { return m_vGroups.size(); }
    bool empty() const { return m_vGroups.empty(); }
    // True when group in_uiGroup exists and took part in the match.
    bool matched(std::size_t in_uiGroup) const {
        return in_uiGroup < m_vGroups.size() && m_vGroups[in_uiGroup].first != npos;
    }
    // Offset of the group in the subject; npos when it did not take part.
    std::size_t position(std::size_t in_uiGroup) const {
        return in_uiGroup < m_vGroups.size() ? m_vGroups[in_uiGroup].first : npos;
    }
    // Length of the group; 0 when it did not take part.
    std::size_t length(std::size_t in_uiGroup) const {
        return matched(in_uiGroup) ? m_vGroups[in_uiGroup].second - m_vGroups[in_uiGroup].first : 0;
    }
    // Text of the group; empty when it did not take part or does not exist.
    std::string str(std::size_t in_uiGroup = 0) const {
        return matched(in_uiGroup) ? m_strSubject.substr(position(in_uiGroup), length(in_uiGroup)) : std::string();
    }
    const std::string& subject() const { return m_strSubject; }

private:
    friend class Regexx;
    void clear() {
        m_strSubject.clear();
        m_vGroups.clear();
    }

    std::string m_strSubject;
    // [start, end) offsets per group; start npos for a group that did not take part.
    std::vector<std::pair<std::size_t, std::size_t>> m_vGroups;
};

class Regexx {
public:
    // Compile options; combine with |.
    enum Flags : unsigned {
        NONE = 0,
        NOCASE = 1u << 0,     // letters match in either case
        MULTILINE = 1u << 1,  // ^ and $ also match at inner line ends
        DOTALL = 1u << 2,     // . also matches a newline
        EXTENDED = 1u << 3    // white space and # comments in the pattern are ignored
    };

    // Backtracking steps one match may take (PCRE2's match limit).  PCRE2's
    // own default, ten million, lets one match of an outside subject cost
    // most of a second of CPU; a million is tens of milliseconds and far
    // above what ordinary patterns need.
    static const unsigned s_uiMatchLimit = 1000000;

    // An object without a pattern: invalid, matches nothing.
    Regexx();
    explicit Regexx(const std::string& in_strPattern, unsigned in_uiFlags = NONE);
    ~Regexx();
    Regexx(const Regexx& in_other);
    Regexx& operator=(const Regexx& in_other);

    // Replaces the pattern; true when it compiled.  On failure the object is
    // invalid and getError() tells why.
    bool compile(const std::string& in_strPattern, unsigned in_uiFlags = NONE);

    bool isValid() const { return static_cast<bool>(m_pCode); }
    const std::string& getPattern() const { return m_strPattern; }
    unsigned getFlags() const { return m_uiFlags; }
    // Why the pattern did not compile ("<message> at offset <n>"); empty when valid.
    const std::string& getError() const { return m_strError; }
    // Number of capturing groups of the pattern (0 when invalid).
    std::size_t captureCount() const;

    // True when the pattern matches anywhere in the subject.
    bool matches(const std::string& in_strSubject) const;
    // True when the pattern matches the whole subject.
    bool fullMatch(const std::string& in_strSubject) const;
    // First match at or after in_uiStartOffset; fills out_match (cleared when
    // there is none).  A start offset past the end of the subject gives false.
    bool search(const std::string& in_strSubject, RegexxMatch& out_match, std::size_t in_uiStartOffset = 0) const;

    // Writes the subject with its first match (or, with in_bAll, every match)
    // replaced to out_strResult and returns the number of replacements.  In the
    // replacement "$n" or "${n}" inserts group n (nothing when the group did
    // not take part) and "$$" a "$"; every other character is copied as it
    // stands.  Returns -1, leaving out_strResult unchanged, when the object is
    // invalid, the replacement names a group the pattern lacks or holds a "$"
    // followed by anything else, or the match itself fails (match limit).
    int replace(const std::string& in_strSubject, const std::string& in_strReplacement, std::string& out_strResult,
                bool in_bAll = false) const;

    // The text with every character that could act as an operator quoted, so
    // that the result, used as a pattern, matches exactly the text.
    static std::string escape(const std::string& in_strText);

private:
    struct Code;

    std::string m_strPattern;
    unsigned m_uiFlags;
    std::string m_strError;
    std::shared_ptr<const Code> m_pCode;
};

} // namespace Telvaro

#endif
