/*
 * Exercises Regexx, a compiled pattern with matches, fullMatch, search, replace and escape,
 * through the RegexxMatch results that search fills. Cases cover invalid and recompiled patterns,
 * capture groups that are set, unset or out of range, start offsets, flags, raw bytes, replacement
 * syntax, the backtracking limit, escaping of literal text, and copies of one pattern used from
 * several threads. Every failed operation answers false, or -1 for replace, and leaves the
 * caller's output alone.
 */
#include <telvaro/Regexx.h>

#include <gtest/gtest.h>

#include "LogCapture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

TEST(RegexxTest, InvalidPatternIsReportedAndMatchesNothing) {
    // Each pattern fails to compile for a different reason, and each call below must then answer
    // "no" without touching its output.
    for (const char* pattern : {"(unclosed", "a{2,1}", "[z-a]", "*lead"}) {
        Regexx re(pattern);
        EXPECT_FALSE(re.isValid()) << pattern;
        // The error text must name the offset in the pattern where compiling failed.
        EXPECT_NE(re.getError().find("offset"), std::string::npos) << re.getError();
        EXPECT_FALSE(re.matches("anything (unclosed"));
        EXPECT_FALSE(re.fullMatch(""));
        RegexxMatch match;
        EXPECT_FALSE(re.search("x", match));
        std::string out = "untouched";
        // On an invalid pattern, replace returns -1 and out keeps its previous text.
        EXPECT_EQ(re.replace("x", "y", out), -1);
        EXPECT_EQ(out, "untouched");
        EXPECT_EQ(re.captureCount(), 0u);
    }
    // A default-constructed Regexx has no pattern and counts as invalid.
    Regexx empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_FALSE(empty.matches(""));
}

TEST(RegexxTest, RecompileReplacesThePattern) {
    Regexx re("(");
    ASSERT_FALSE(re.isValid());
    // Compiling on an existing object replaces the pattern and clears the old error.
    EXPECT_TRUE(re.compile("b+"));
    EXPECT_TRUE(re.isValid());
    EXPECT_TRUE(re.getError().empty());
    EXPECT_TRUE(re.matches("abbc"));
    // A failed compile does not keep the previous "b+"; the object becomes invalid and matches
    // nothing.
    EXPECT_FALSE(re.compile("["));
    EXPECT_FALSE(re.matches("abbc"));
}

// The configuration URL form: scheme, "://", optional host, "/", path.
TEST(RegexxTest, SearchGivesGroups) {
    // Group 1 is the scheme. The host part may be empty and holds only word characters, dots and
    // hyphens. Group 2 is a path of at least one character after the slash.
    const Regexx url("^(\\w+)://[\\w\\.-]*/(.+)");
    ASSERT_TRUE(url.isValid()) << url.getError();
    EXPECT_EQ(url.captureCount(), 2u);
    struct Case {
        const char* subject;
        bool matches;
        const char* scheme;
        const char* path;
    } cases[] = {
        {"file:///etc/voxmantle.conf", true, "file", "etc/voxmantle.conf"},
        {"db://cfg-host.example/set1?host=a", true, "db", "set1?host=a"},
        {"FILE://x/y", true, "FILE", "y"},
        {"/etc/voxmantle.conf", false, "", ""},
        {"file://", false, "", ""},
        {"file://host/", false, "", ""},
        {"file://ho st/p", false, "", ""},
    };
    for (const Case& c : cases) {
        RegexxMatch match;
        ASSERT_EQ(url.search(c.subject, match), c.matches) << c.subject;
        if (!c.matches) {
            // A failed search leaves the match empty.
            EXPECT_TRUE(match.empty());
            continue;
        }
        ASSERT_EQ(match.size(), 3u);
        EXPECT_EQ(match.str(1), c.scheme);
        EXPECT_EQ(match.str(2), c.path);
        // Group 0 equals the whole subject because ^ anchors the start and (.+) runs to the end.
        EXPECT_EQ(match.str(0), c.subject);
    }
}

TEST(RegexxTest, UnsetAndMissingGroups) {
    // In "xb" only the second alternative takes part, so group 1 stays unset.
    const Regexx re("(a)|(b)");
    RegexxMatch match;
    ASSERT_TRUE(re.search("xb", match));
    ASSERT_EQ(match.size(), 3u);
    EXPECT_FALSE(match.matched(1));
    // An unset group reports npos as its position and an empty string as its text.
    EXPECT_EQ(match.position(1), RegexxMatch::npos);
    EXPECT_EQ(match.str(1), "");
    EXPECT_TRUE(match.matched(2));
    // Positions count from the start of the subject: the 'b' is at index 1.
    EXPECT_EQ(match.position(2), 1u);
    EXPECT_EQ(match.length(2), 1u);
    // An index past size() answers false and "" instead of throwing.
    EXPECT_FALSE(match.matched(7));
    EXPECT_EQ(match.str(7), "");
}

TEST(RegexxTest, MatchOutlivesSubjectAndStartOffsetWorks) {
    const Regexx re("(\\d+)");
    RegexxMatch match;
    {
        std::string subject = "id 12 and 345";
        // Starting at offset 6 skips "12", so the first run of digits found is "345".
        ASSERT_TRUE(re.search(subject, match, 6));
        // The subject is overwritten and then destroyed, so the later reads prove the match keeps
        // its own copy of the text.
        subject.assign(100, 'x');
    }
    EXPECT_EQ(match.str(1), "345");
    // The position is 10, counted from the subject start and not from the offset.
    EXPECT_EQ(match.position(1), 10u);
    // A start offset past the end of the 2-byte subject fails and clears the earlier match.
    EXPECT_FALSE(re.search("12", match, 3));
    EXPECT_TRUE(match.empty());
}

TEST(RegexxTest, FullMatchNeedsTheWholeSubject) {
    const Regexx re("ab+");
    // fullMatch anchors both ends, while matches finds the pattern anywhere, as "xabbbc" shows.
    EXPECT_TRUE(re.fullMatch("abbb"));
    EXPECT_FALSE(re.fullMatch("abbbc"));
    EXPECT_FALSE(re.fullMatch("xabbb"));
    EXPECT_TRUE(re.matches("xabbbc"));
}

TEST(RegexxTest, Flags) {
    EXPECT_FALSE(Regexx("abc").matches("ABC"));
    EXPECT_TRUE(Regexx("abc", Regexx::NOCASE).matches("ABC"));
    EXPECT_FALSE(Regexx("^b").matches("a\nb"));
    EXPECT_TRUE(Regexx("^b", Regexx::MULTILINE).matches("a\nb"));
    EXPECT_FALSE(Regexx("a.b").matches("a\nb"));
    EXPECT_TRUE(Regexx("a.b", Regexx::DOTALL).matches("a\nb"));
    // EXTENDED drops the whitespace and the # comment, which leaves "ab".
    EXPECT_TRUE(Regexx("a b # comment", Regexx::EXTENDED).fullMatch("ab"));
}

TEST(RegexxTest, BytesAreBytes) {
    // Four bytes with an embedded NUL, built with an explicit length so the NUL is kept.
    const std::string subject("a\0b\xe9", 4);
    // The pattern is also built with an explicit length, so its NUL is matched literally.
    EXPECT_TRUE(Regexx(std::string("\0b", 2)).matches(subject));
    // Under DOTALL each byte, NUL included, counts as one character for "."
    EXPECT_TRUE(Regexx("^a.b.$", Regexx::DOTALL).matches(subject));
    // The final byte is not a word character, so \w+ cannot cover the whole subject.
    EXPECT_EQ(Regexx("\\w+").fullMatch("caf\xe9"), false);
}

TEST(RegexxTest, ReplaceFirstAllAndGroupReferences) {
    struct Case {
        const char* pattern;
        const char* subject;
        const char* replacement;
        bool all;
        int count;
        const char* result;
    } cases[] = {
        {"/+[^/]+/?$", "/var/log/app/", "", false, 1, "/var/log"},
        {"/+[^/]+/?$", "noslash", "", false, 0, "noslash"},
        {"o", "foo boo", "0", false, 1, "f0o boo"},
        {"o", "foo boo", "0", true, 4, "f00 b00"},
        {"(\\w+)@(\\w+)", "user@host", "$2 at ${1}", false, 1, "host at user"},
        {"(x)?y", "y", "[$1]", false, 1, "[]"},
        {"a", "a", "$$", false, 1, "$"},
        {"", "ab", "-", true, 3, "-a-b-"},
    };
    for (const Case& c : cases) {
        const Regexx re(c.pattern);
        ASSERT_TRUE(re.isValid()) << c.pattern;
        std::string out;
        // replace returns the number of replacements. Worked cases: "/app/" at the end is removed
        // to give "/var/log". all=false changes only the first "o". "$2 at ${1}" swaps the groups.
        // An unset group inserts nothing. "$$" gives one dollar. The empty pattern matches at
        // offsets 0, 1 and 2, giving three replacements.
        EXPECT_EQ(re.replace(c.subject, c.replacement, out, c.all), c.count) << c.pattern << " / " << c.subject;
        EXPECT_EQ(out, c.result) << c.pattern << " / " << c.subject;
    }
}

TEST(RegexxTest, ReplaceGrowsPastTheFirstGuess) {
    const std::string subject(1000, 'a');
    std::string out;
    // 1000 matches times 10 bytes gives 10000 bytes of output.
    EXPECT_EQ(Regexx("a").replace(subject, "bbbbbbbbbb", out, true), 1000);
    EXPECT_EQ(out, std::string(10000, 'b'));
}

TEST(RegexxTest, BadReplacementFailsAndLeavesOutputAlone) {
    const Regexx re("(a)");
    // "$2" and "${9}" name groups that this one-group pattern lacks, while "$x" and "${1" are
    // malformed; each must fail with -1.
    for (const char* replacement : {"$2", "${9}", "$x", "${1"}) {
        std::string out = "before";
        EXPECT_EQ(re.replace("a", replacement, out), -1) << replacement;
        EXPECT_EQ(out, "before");
    }
}

// Nested quantifiers that explode on a subject cost 2^n backtracking steps:
// with 21 letters PCRE2's own limit of ten million steps is not reached
// (most of a second of CPU for one match); ours stops it at a million,
// every operation answers "no match" (replace: -1) and says why.
TEST(RegexxTest, BacktrackingThatExplodesStopsAtTheMatchLimit) {
    // Nested quantifiers on 21 'a's followed by a 'b' can never match, so the search backtracks
    // until the limit stops it.
    const Regexx re("(a+)+$");
    const std::string subject = std::string(21, 'a') + "b";
    Telvaro::Test::LogCapture capture;
    RegexxMatch match;
    std::string out = "before";
    EXPECT_FALSE(re.matches(subject));
    EXPECT_FALSE(re.fullMatch(subject));
    EXPECT_FALSE(re.search(subject, match));
    EXPECT_EQ(re.replace(subject, "x", out, true), -1);
    EXPECT_EQ(out, "before");
    // Each of the four operations logs the limit failure once.
    EXPECT_EQ(capture.count("voxmantle.infra.Regexx", "failed: match limit exceeded"), 4u);
    // An ordinary pattern is far from the limit.
    EXPECT_TRUE(Regexx("^(\\d+)-(\\w+)$").fullMatch(std::string(5000, '7') + "-" + std::string(5000, 'x')));
}

TEST(RegexxTest, EscapedTextMatchesItselfOnly) {
    const std::string texts[] = {
        "app.log", "a+b(c)[d]{1,2}^$|?*\\", "core.2009_3_7", "with space#hash", std::string("nul\0byte", 8),
        "new\nline", "caf\xe9", "",
    };
    for (const std::string& text : texts) {
        // Each text is escaped and then compiled both plain and EXTENDED, so the escaped form must
        // still hold up when whitespace and # are ignored.
        for (unsigned flags : {unsigned(Regexx::NONE), unsigned(Regexx::EXTENDED)}) {
            const Regexx re(Regexx::escape(text), flags);
            ASSERT_TRUE(re.isValid()) << text << ": " << re.getError();
            EXPECT_TRUE(re.fullMatch(text)) << text;
        }
    }
    // An escaped "." and "+" match only themselves.
    EXPECT_FALSE(Regexx(Regexx::escape("a.c")).matches("abc"));
    EXPECT_FALSE(Regexx(Regexx::escape("a+")).matches("aa"));
    // Digits appended after an escaped zero byte stay separate.
    EXPECT_TRUE(Regexx(Regexx::escape(std::string("\0", 1)) + "1").fullMatch(std::string("\0" "1", 2)));
}

TEST(RegexxTest, CopiesAndThreadsShareOneCompiledPattern) {
    Regexx original("^(\\d{4})(\\d{2})$");
    const Regexx copy(original);
    Regexx assigned;
    assigned = copy;
    // Recompiling the original after copying must not change the copy or the assigned object.
    original.compile("never");
    EXPECT_TRUE(copy.fullMatch("200911"));
    EXPECT_TRUE(assigned.fullMatch("200911"));
    EXPECT_EQ(assigned.getPattern(), "^(\\d{4})(\\d{2})$");

    std::atomic<int> failures(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&copy, &failures, t] {
            for (int i = 0; i < 2000; ++i) {
                // The years run from 1000 to 9999, always four digits; appending "07" gives the
                // six digits the pattern needs.
                const std::string year = std::to_string(1000 + (i + t) % 9000);
                RegexxMatch match;
                // Failures are counted in an atomic and checked only after every thread has been
                // joined.
                if (!copy.search(year + "07", match) || match.str(1) != year || match.str(2) != "07") ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
