/*
 * Tests the string utilities and the containers built on them. The functions covered are case
 * conversion, character removal, tokenizing, trimming, URL decoding, bounded printf-style
 * formatting, find-and-replace and hex output. The tests also cover the UUID text form and its
 * shared counter, the Boost regex wrapper, edit distance with and without alignment, dotted-name
 * splitting and joining, and the StringVector and string hash map containers. Most tests run a
 * table of cases through one function and compare the output. LogCapture checks that refused null
 * or invalid arguments are logged as failed assertions.
 */
#include <telvaro/AccountMemAllocator.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/StringUtil.h>
#include <telvaro/StringVector.h>

#include "LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Copies a StringVector into a std::vector so gtest can compare it with, and print it next to, the
// expected case lists.
std::vector<std::string> toStd(const StringVector& in_v) { return std::vector<std::string>(in_v.begin(), in_v.end()); }

// ---------------------------------------------------------------------------
// Case, removal, splitting, trimming

TEST(StringCaseTest, ConvertsInPlaceAndLeavesBytesAbove127Alone) {
    std::string str("aBc-9\xE9");
    // strToUpper converts the argument in place and returns it, so both the result and str are
    // checked; only ASCII letters change and the byte above 127 stays as it is.
    EXPECT_EQ("ABC-9\xE9", strToUpper(str));
    EXPECT_EQ("ABC-9\xE9", str);
    EXPECT_EQ("abc-9\xE9", strToLower(str));
    // A char above 127 is negative here; it must not index outside the C
    // library's tables.
    EXPECT_EQ('\xE9', toLower('\xE9'));
    EXPECT_EQ('\xFF', toUpper('\xFF'));
    EXPECT_EQ('q', toLower('Q'));
}

TEST(StrRemoveCharTest, RemovesEveryListedCharacter) {
    struct Case {
        const char* szText;
        std::string strChars;
        const char* szExpected;
    } const cases[] = {
        {"hello", "l", "heo"},
        {"hello", "lo", "he"},
        {"hello", "", "hello"},
        {"", "abc", ""},
        {"aaaa", "a", ""},
        {"a b\tc", " \t", "abc"},
    };
    for (const Case& c : cases) {
        std::string str(c.szText);
        // Every character listed in strChars is removed wherever it occurs, not the list as a
        // substring. Removing "lo" from "hello" drops both l's and the o.
        EXPECT_EQ(c.szExpected, strRemoveChar(str, c.strChars)) << c.szText << " / " << c.strChars;
        // The argument itself is modified, not only the returned value.
        EXPECT_EQ(c.szExpected, str);
    }
    std::string strWithZero("a\0b", 3);
    // The embedded NUL shows both the text and the removal set are taken by length rather than
    // read as C strings.
    EXPECT_EQ("ab", strRemoveChar(strWithZero, std::string(1, '\0')));
}

TEST(StrTokenizeTest, KeepsEmptyPieces) {
    struct Case {
        const char* szText;
        char cSeparator;
        std::vector<std::string> vExpected;
    } const cases[] = {
        {"", ',', {}},
        {"abc", ',', {"abc"}},
        {"a,,b,", ',', {"a", "", "b", ""}},
        {",", ',', {"", ""}},
        {",,", ',', {"", "", ""}},
        {" a | b ", '|', {" a ", " b "}},
    };
    for (const Case& c : cases) {
        // The vector starts with stale entries to show strTokenize replaces its content; the
        // returned reference must be this same vector.
        StringVector v{"stale", "content"};
        EXPECT_EQ(&v, &strTokenize(c.szText, v, c.cSeparator));
        EXPECT_EQ(c.vExpected, toStd(v)) << "'" << c.szText << "'";
    }
}

TEST(StrTokenizeTest, NullTextGivesNoPiece) {
    StringVector v{"stale"};
    // A null text is handled like empty text: the vector is cleared.
    strTokenize(nullptr, v, ',');
    EXPECT_TRUE(v.empty());
}

TEST(TrimTest, LtrimAndRtrim) {
    struct Case {
        std::string strText;
        std::string strTrim;
        std::string strLeft;
        std::string strRight;
    } const cases[] = {
        {"  ab ", " ", "ab ", "  ab"},
        {"   ", " ", "", "   "},  // rtrim keeps a text made only of trim characters
        {"", " ", "", ""},
        {"ab", " ", "ab", "ab"},
        {"\t x \n", " \t\n", "x \n", "\t x"},
        {"ab", "", "ab", "ab"},
        {std::string("\0a\0", 3), std::string(1, '\0'), std::string("a\0", 2), std::string("\0a", 2)},
    };
    // Each function returns a trimmed copy and the argument is checked unchanged afterwards. The
    // last row uses NUL as the trim character, so the set is taken by length.
    for (const Case& c : cases) {
        const std::string strInput(c.strText);
        EXPECT_EQ(c.strLeft, ltrim(c.strText, c.strTrim)) << "'" << c.strText << "'";
        EXPECT_EQ(c.strRight, rtrim(c.strText, c.strTrim)) << "'" << c.strText << "'";
        EXPECT_EQ(strInput, c.strText);
    }
}

TEST(UrlDecodeTest, DecodesPlusAndPercentEscapes) {
    struct Case {
        std::string strIn;
        std::string strOut;
    } const cases[] = {
        {"a+b%41%4g%", "a bA%4g%"},
        {"%2f%2F", "//"},
        {"%", "%"},
        {"%4", "%4"},
        {"x%41", "xA"},
        {"%%41", "%A"},
        {"%00z", std::string("\0z", 2)},
        {"%ff", "\xff"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The output starts non-empty to show decode replaces its content rather than appending.
        std::string strOut("previous content");
        URL::decode(c.strIn, strOut);
        EXPECT_EQ(c.strOut, strOut) << c.strIn;
    }
}

TEST(UrlDecodeTest, DecodesIntoItsOwnInput) {
    std::string str("a+%41");
    // The same string is passed as input and output; the result must equal decoding a separate
    // copy.
    URL::decode(str, str);
    EXPECT_EQ("a A", str);
}

// ---------------------------------------------------------------------------
// Formatting

TEST(FormatTest, FillsUpToTheLimitThenGivesQuestionMarks) {
    struct Case {
        std::size_t uiLength;
        bool bFits;
    } const cases[] = {{0, true}, {127, true}, {128, true}, {1000, true}, {4095, true}, {4096, false}, {10000, false}};
    for (const Case& c : cases) {
        const std::string strText(c.uiLength, 'x');
        std::string strOut;
        EXPECT_EQ(c.bFits, format(strOut, "%s", strText.c_str())) << c.uiLength;
        EXPECT_EQ(c.bFits ? strText : std::string("???"), strOut) << c.uiLength;
    }
}

TEST(FormatTest, FormatsArguments) {
    std::string strOut("old");
    // Arguments are formatted as by the C printf family and "old" is replaced. The second call
    // passes an explicit limit of 64.
    ASSERT_TRUE(format(strOut, "%d-%s-%05.1f-%c", -42, "ab", 3.14159, 'z'));
    EXPECT_EQ("-42-ab-003.1-z", strOut);
    ASSERT_TRUE(format(strOut, 64, "%u", 7u));
    EXPECT_EQ("7", strOut);
}

TEST(FormatTest, LimitBelowFirstBufferStillServesShortTexts) {
    std::string strOut;
    EXPECT_TRUE(format(strOut, 10, "%s", "a text longer than ten"));
    EXPECT_EQ("a text longer than ten", strOut);
    EXPECT_FALSE(format(strOut, 10, "%s", std::string(200, 'y').c_str()));
    EXPECT_EQ("???", strOut);
}

TEST(FormatTest, CapacityBeyondTheLimitIsUsed) {
    std::string strOut;
    // Capacity already reserved in the output counts as room: the 5000-character result succeeds
    // despite a limit of 100 because 9000 bytes are reserved.
    strOut.reserve(9000);
    const std::string strText(5000, 'q');
    EXPECT_TRUE(format(strOut, 100, "%s", strText.c_str()));
    EXPECT_EQ(strText, strOut);
}

TEST(FormatTest, OddLimitsDoNotOverflowTheDoubling) {
    std::string strOut;
    // With a limit of SIZE_MAX, the buffer growth must still work and the 3000-character result
    // must come out in full.
    EXPECT_TRUE(format(strOut, SIZE_MAX, "%s", std::string(3000, 'k').c_str()));
    EXPECT_EQ(3000u, strOut.size());
    std::string strFresh;
    EXPECT_FALSE(format(strFresh, 0, "%s", std::string(300, 'k').c_str()));
    EXPECT_EQ("???", strFresh);
}

TEST(FormatTest, UnconvertibleCharacterFailsAtOnce) {
    // In the C locale a wide character above 127 cannot be converted: the C
    // library reports -1 whatever the buffer size, so growing cannot help,
    // not even with an unbounded limit.
    std::string strOut;
    EXPECT_FALSE(format(strOut, SIZE_MAX, "x%lcx", static_cast<wint_t>(0x100)));
    EXPECT_EQ("???", strOut);
}

TEST(FormatTest, NullFormatIsRefused) {
    LogCapture capture;
    std::string strOut("old");
    const char* szNoFormat = nullptr;
    EXPECT_FALSE(format(strOut, szNoFormat));
    EXPECT_EQ("???", strOut);
    EXPECT_TRUE(capture.contains("", "Assertion failed (in_szFormat != 0)", ERROR_LOG_LEVEL)) << capture.dump();
}

TEST(StrFindAndReplaceTest, ReplacesWithoutRescanning) {
    struct Case {
        std::string strFind;
        std::string strReplace;
        std::string strText;
        std::string strExpected;
    } const cases[] = {
        {"aa", "a", "aaaa", "aa"},
        {"a", "aa", "aa", "aaaa"},
        {" ", "", "a b c ", "abc"},
        {"(", "_", "f(x)", "f_x)"},
        {"\n", "\n  ", "a\nb\n", "a\n  b\n  "},
        {"xyz", "Q", "abc", "abc"},
        {"ab", "ba", "abab", "baba"},
        {"", "x", "abc", "abc"},  // an empty find text changes nothing
    };
    for (const Case& c : cases) {
        std::string str(c.strText);
        EXPECT_EQ(c.strExpected, strFindAndReplace(c.strFind, c.strReplace, str))
            << "'" << c.strFind << "' -> '" << c.strReplace << "' in '" << c.strText << "'";
    }
}

TEST(StrFindAndReplaceTest, FindTextMayBeTheTargetItself) {
    std::string str("abc");
    // The find text is the target itself; the target must still become exactly the replacement
    // once.
    EXPECT_EQ("[abc]", strFindAndReplace(str, "[abc]", str));
    std::string strOther("xx");
    // Here the replacement aliases the target. Each "x" becomes the original "xx", giving "xxxx",
    // not the string as it grows.
    EXPECT_EQ("xxxx", strFindAndReplace("x", strOther, strOther));
}

// ---------------------------------------------------------------------------
// Hexadecimal

TEST(Bin2HexTest, Digits) {
    const char* const szExpected = "0123456789ABCDEF";
    // Values 0 to 15 map to uppercase digits; anything larger, up to UINT_MAX, gives '?'.
    for (unsigned int i = 0; i < 16; ++i) EXPECT_EQ(szExpected[i], bin2Hex(i)) << i;
    EXPECT_EQ('?', bin2Hex(16u));
    EXPECT_EQ('?', bin2Hex(UINT_MAX));
}

TEST(Bin2HexTest, AppendsTwoDigitsPerByte) {
    const unsigned char bytes[] = {0x0f, 0xa0, 0x00, 0xff};
    std::string str("x");
    // Each call appends two uppercase digits per byte after the existing text. A null pointer or a
    // zero count appends nothing.
    bin2Hex(bytes, 2, str);
    EXPECT_EQ("x0FA0", str);
    bin2Hex(bytes + 2, 2, str);
    EXPECT_EQ("x0FA000FF", str);
    bin2Hex(nullptr, 5, str);
    bin2Hex(bytes, 0, str);
    EXPECT_EQ("x0FA000FF", str);
}

TEST(Bin2HexTest, ImpossibleCountIsRefused) {
    const unsigned char byte = 1;
    std::string str;
    // A count whose two-digit output cannot fit in a string throws std::length_error and leaves
    // the string empty.
    EXPECT_THROW(bin2Hex(&byte, SIZE_MAX, str), std::length_error);
    EXPECT_TRUE(str.empty());
}

TEST(HexValueTest, WritesZeroFilledHexAndRestoresTheStream) {
    std::ostringstream out;
    // 10 is written as hex padded with zeros to width 2. The stream's base and fill are restored
    // afterwards, so the following 10 prints in decimal.
    out << HexValue(10, 2);
    EXPECT_EQ("0a", out.str());
    EXPECT_EQ(std::ios_base::dec, out.flags() & std::ios_base::basefield);
    EXPECT_EQ(' ', out.fill());
    out << ' ' << 10;
    EXPECT_EQ("0a 10", out.str());
}

TEST(HexValueTest, KeepsOtherFlags) {
    std::ostringstream out;
    out.fill('*');
    // Uppercase set by the caller applies to the digits and survives. The all-ones 64-bit value
    // prints in full, and width 0 gives a plain "0". The caller's '*' fill is restored after each
    // value.
    out << std::uppercase << HexValue(0xbeef, 6) << ' ' << HexValue(0xffffffffffffffffULL) << ' ' << HexValue(0, 0)
        << ' ' << 255;
    EXPECT_EQ("00BEEF FFFFFFFFFFFFFFFF 0 255", out.str());
    EXPECT_EQ('*', out.fill());
    EXPECT_TRUE(out.flags() & std::ios_base::uppercase);
}

// ---------------------------------------------------------------------------
// Identifier

TEST(UuidTest, TextFormAndCounter) {
    const UUID first;
    const UUID second;
    // Identifiers made one after another differ by one in their counter; the microsecond part
    // stays below one second.
    EXPECT_EQ(first.getCounter() + 1, second.getCounter());
    EXPECT_GE(first.getMicroseconds(), 0);
    EXPECT_LT(first.getMicroseconds(), 1000000);
    EXPECT_GT(first.getSeconds(), 0);

    std::string strText("old");
    first.convertTo(strText);
    std::ostringstream expected;
    // The text form is seconds, microseconds, random part and counter joined by '-'. convertTo,
    // the string conversion and stream output must all produce it.
    expected << first.getSeconds() << '-' << first.getMicroseconds() << '-' << first.getRandom() << '-'
             << first.getCounter();
    EXPECT_EQ(expected.str(), strText);
    EXPECT_EQ(strText, static_cast<std::string>(first));
    std::ostringstream streamed;
    streamed << first;
    EXPECT_EQ(strText, streamed.str());
    EXPECT_NE(strText, static_cast<std::string>(second));
}

TEST(UuidTest, ConcurrentIdentifiersNeverShareACounter) {
    // Eight threads each create 2000 identifiers. All 16000 counters must be distinct, so no two
    // threads may ever get the same counter value.
    const unsigned kThreads = 8;
    const unsigned kPerThread = 2000;
    std::vector<std::vector<std::uint32_t>> vCounters(kThreads);
    std::vector<std::thread> vThreads;
    for (unsigned t = 0; t < kThreads; ++t) {
        vThreads.emplace_back([&vCounters, t] {
            for (unsigned i = 0; i < kPerThread; ++i) vCounters[t].push_back(UUID().getCounter());
        });
    }
    for (std::thread& thread : vThreads) thread.join();
    std::set<std::uint32_t> seen;
    for (const auto& v : vCounters) seen.insert(v.begin(), v.end());
    EXPECT_EQ(kThreads * kPerThread, seen.size());
}

// ---------------------------------------------------------------------------
// Regular expression

TEST(BoostRegexTest, MatchAndSearch) {
    const BoostRegex regex("voxmantle\\.(sip|pstn)\\.[A-Za-z]+", 0);
    // regex_match must cover the whole text, while regex_search finds the pattern anywhere in it.
    EXPECT_TRUE(BoostRegex::regex_match("voxmantle.sip.TimerC", regex));
    EXPECT_FALSE(BoostRegex::regex_match("x.voxmantle.sip.TimerC", regex));
    EXPECT_TRUE(BoostRegex::regex_search("x.voxmantle.sip.TimerC.y", regex));
    EXPECT_FALSE(BoostRegex::regex_search("voxmantle.media.X", regex));

    boost::smatch match;
    const std::string strText("a voxmantle.pstn.Span b");
    // The smatch overload gives the whole match, group 1 and the match offset, here 2 after the
    // leading "a ".
    ASSERT_TRUE(BoostRegex::regex_search(strText, match, regex));
    EXPECT_EQ("voxmantle.pstn.Span", match.str(0));
    EXPECT_EQ("pstn", match.str(1));
    EXPECT_EQ(2, match.position(static_cast<boost::smatch::size_type>(0)));
}

TEST(BoostRegexTest, CaseInsensitiveFlagAndReassignment) {
    BoostRegex regex("busy", 0x100000);  // Perl syntax, case ignored
    EXPECT_TRUE(BoostRegex::regex_match("BuSy", regex));
    // assign replaces both pattern and flags; with flags 0, letter case matters again.
    regex.assign("busy", 0);
    EXPECT_FALSE(BoostRegex::regex_match("BuSy", regex));
    EXPECT_TRUE(BoostRegex::regex_match("busy", regex));
}

TEST(BoostRegexTest, CopiesShareTheExpressionAndPrintThePattern) {
    BoostRegex original("a+b");
    const BoostRegex copy(original);
    // Reassigning the original leaves the copy matching "a+b", and streaming a regex prints its
    // pattern text.
    original.assign("c");
    EXPECT_TRUE(BoostRegex::regex_match("aab", copy));
    EXPECT_TRUE(BoostRegex::regex_match("c", original));
    std::ostringstream out;
    out << copy;
    EXPECT_EQ("a+b", out.str());
}

TEST(BoostRegexTest, BadPatternsThrowTheLibraryError) {
    // Invalid patterns throw boost::regex_error, which the second check catches through its
    // std::runtime_error base. A null pattern also throws, from the constructor and from assign.
    EXPECT_THROW(BoostRegex("a(b", 0), boost::regex_error);
    EXPECT_THROW(BoostRegex("[z-a]", 0), std::runtime_error);
    EXPECT_THROW(BoostRegex(nullptr, 0), boost::regex_error);
    BoostRegex regex("ok");
    EXPECT_THROW(regex.assign(nullptr), boost::regex_error);
}

TEST(BoostRegexTest, EmptyExpressionMatchesNothing) {
    // A default-constructed regex matches nothing, not even empty text, and leaves the match
    // results empty.
    const BoostRegex regex;
    EXPECT_FALSE(BoostRegex::regex_match("", regex));
    EXPECT_FALSE(BoostRegex::regex_search("abc", regex));
    boost::smatch match;
    const std::string strText("abc");
    EXPECT_FALSE(BoostRegex::regex_search(strText, match, regex));
    EXPECT_TRUE(match.empty());
}

// ---------------------------------------------------------------------------
// Edit distance

struct DistanceCase {
    const char* szStr;
    const char* szRef;
    std::uint64_t uiMax;
    bool bValid;
    std::uint64_t uiDistance;
    const char* szAlignment;
};

// The alignment has one letter per step. '-' keeps a character, 's' substitutes one, 'i' marks a
// character only in the first text and 'd' one only in the reference, so "ab" against "b" gives
// "i-". A maximum of 0 refuses "abc" against "xyz", while 3 accepts it.
const DistanceCase s_distanceCases[] = {
    {"ab", "b", UINT64_MAX, true, 1, "i-"},
    {"b", "ab", UINT64_MAX, true, 1, "d-"},
    {"abc", "abc", UINT64_MAX, true, 0, "---"},
    {"", "ab", 0, true, 2, "dd"},  // row 0 is never held against the maximum
    {"ab", "", UINT64_MAX, true, 2, "ii"},
    {"", "", 0, true, 0, ""},
    {"abc", "xyz", 0, false, 0, ""},
    {"abc", "xyz", 3, true, 3, "sss"},
    {"a", "bcd", 1, true, 3, "dds"},
    {"kitten", "sitting", UINT64_MAX, true, 3, "s---s-d"},
    {"voxmantle.sip.TimerC", "voxmantle.sip.TimerB", UINT64_MAX, true, 1, "-------------------s"},
    {"voxmantle.infra.abortOnAsert", "voxmantle.infra.abortOnAssert", 1, true, 1, "------------------------d----"},
};

TEST(LevinsteinDistanceTest, DistancesAndAlignments) {
    LevinsteinDistanceComputer computer;
    for (const DistanceCase& c : s_distanceCases) {
        // The alignment starts as "old" to show every call overwrites it; a refused call is
        // expected to leave it empty.
        std::string strAlignment("old");
        const Fallible<std::uint64_t> result = computer(c.szStr, c.szRef, strAlignment, c.uiMax);
        ASSERT_EQ(c.bValid, result.isValid()) << c.szStr << " / " << c.szRef;
        if (c.bValid) {
            EXPECT_EQ(c.uiDistance, result.value()) << c.szStr << " / " << c.szRef;
        }
        EXPECT_EQ(c.szAlignment, strAlignment) << c.szStr << " / " << c.szRef;
    }
}

TEST(LevinsteinDistanceTest, ReusedTableGivesTheSameAnswers) {
    // The table keeps rows and cells of earlier, larger computations: they
    // must never leak into a smaller one.
    LevinsteinDistanceComputer computer;
    std::string strAlignment;
    // The large first call grows the reused table. Running all cases twice afterwards also catches
    // state left behind by the cases themselves.
    ASSERT_TRUE(computer("a much longer parameter name", "another long reference name", strAlignment, UINT64_MAX)
                    .isValid());
    for (int iRound = 0; iRound < 2; ++iRound) {
        for (const DistanceCase& c : s_distanceCases) {
            const Fallible<std::uint64_t> result = computer(c.szStr, c.szRef, strAlignment, c.uiMax);
            ASSERT_EQ(c.bValid, result.isValid()) << c.szStr << " / " << c.szRef;
            if (c.bValid) {
                EXPECT_EQ(c.uiDistance, result.value()) << c.szStr << " / " << c.szRef;
            }
            EXPECT_EQ(c.szAlignment, strAlignment);
        }
    }
}

TEST(LevinsteinDistanceTest, NullTextsAreRefused) {
    LogCapture capture;
    LevinsteinDistanceComputer computer;
    std::string strAlignment("old");
    // Each null text gives an invalid result, empties the alignment and logs one failed assertion
    // naming the null argument, recorded under the file name LevinsteinDistance.
    EXPECT_FALSE(computer(nullptr, "ab", strAlignment, UINT64_MAX).isValid());
    EXPECT_TRUE(strAlignment.empty());
    EXPECT_FALSE(computer("ab", nullptr, strAlignment, UINT64_MAX).isValid());
    const auto vStr = capture.find("voxmantle.infra.LevinsteinDistance", "Assertion failed (in_szStr != 0)");
    ASSERT_EQ(1u, vStr.size()) << capture.dump();
    EXPECT_EQ("LevinsteinDistance", vStr[0].strFile);
    EXPECT_EQ(1u, capture.count("voxmantle.infra.LevinsteinDistance", "Assertion failed (in_szRef != 0)"));
}

TEST(LevinsteinDistanceTest, OversizedTextsAreRefused) {
    LevinsteinDistanceComputer computer;
    // Texts of lengths m and n need (m+1)(n+1) cells, as the 2 by 2 trellis logged for "a" against
    // "b" shows. With N the cell limit, that is (N/2+1)·4, above N, so the call is refused and the
    // alignment emptied.
    const std::string strLong(LevinsteinDistanceComputer::s_uiMaxTrellisCells / 2, 'a');
    std::string strAlignment("old");
    EXPECT_FALSE(computer(strLong.c_str(), "abc", strAlignment, UINT64_MAX).isValid());
    EXPECT_TRUE(strAlignment.empty());
}

TEST(LevinsteinDistanceTest, PlainDistanceAgreesWithTheTable) {
    // Both ways of computing (bit-parallel up to 64 characters in the
    // shorter text, a table beyond) against the computer with alignment, on
    // texts over a small alphabet (many matches) and a large one.
    LevinsteinDistanceComputer computer;
    std::string strAlignment;
    // A fixed seed makes the random texts the same on every run, so a failure can be reproduced.
    std::srand(7);
    const auto randomText = [](std::size_t in_uiMaxLength, int in_iAlphabet) {
        std::string strText(static_cast<std::size_t>(std::rand()) % (in_uiMaxLength + 1), ' ');
        for (char& c : strText) c = static_cast<char>('a' + std::rand() % in_iAlphabet);
        return strText;
    };
    for (int i = 0; i < 3000; ++i) {
        // Every third round allows up to 150 characters so both texts can pass 64. Odd rounds use
        // a three-letter alphabet, even rounds all 26 letters.
        const std::size_t uiMax = i % 3 == 0 ? 150 : 70;
        const std::string strA = randomText(uiMax, i % 2 ? 3 : 26);
        const std::string strB = randomText(uiMax, i % 2 ? 3 : 26);
        const Fallible<std::uint64_t> expected = computer(strA.c_str(), strB.c_str(), strAlignment, UINT64_MAX);
        ASSERT_TRUE(expected.isValid());
        ASSERT_EQ(expected.value(), levinsteinDistance(strA.data(), strA.size(), strB.data(), strB.size()))
            << strA << " / " << strB;
        // LevinsteinDistanceFrom prepares one text once and is then called with another; against
        // empty text it must give the first text's length.
        const LevinsteinDistanceFrom fromA(strA.data(), strA.size());
        ASSERT_EQ(expected.value(), fromA(strB.data(), strB.size())) << strA << " / " << strB;
        // (the table of one text serves any number of others)
        ASSERT_EQ(strA.size(), fromA("", 0)) << strA;
    }
    const struct {
        std::string a;
        std::string b;
        std::size_t d;
    } cases[] = {
        {"", "", 0},
        {"", "abc", 3},
        {"abc", "", 3},
        {std::string(64, 'x'), std::string(64, 'x'), 0},
        {std::string(64, 'x'), std::string(65, 'x'), 1},
        {std::string(64, 'x'), std::string(64, 'y'), 64},
        {std::string(65, 'x'), std::string(70, 'y'), 70},
        {"\xff\x80z", "\x80\xffz", 2},
    };
    // Fixed cases around the 64-character boundary and with bytes above 127: "\xff\x80z" and
    // "\x80\xffz" differ by two substitutions.
    for (const auto& c : cases) {
        EXPECT_EQ(c.d, levinsteinDistance(c.a.data(), c.a.size(), c.b.data(), c.b.size())) << c.a << " / " << c.b;
    }
}

TEST(LevinsteinDistanceTest, LogsTheTrellisAndTheTraceScope) {
    LogCapture capture;
    LevinsteinDistanceComputer computer;  // caches the level lowered by the capture
    // With m_bLogTrellis set, each cell is logged at debug level as (distance, step letter), row
    // by row. "a" against "b" gives the 2 by 2 trellis below, and the call is bracketed by trace
    // entries.
    computer.m_bLogTrellis = true;
    std::string strAlignment;
    ASSERT_TRUE(computer("a", "b", strAlignment, UINT64_MAX).isValid());
    EXPECT_TRUE(capture.hasExact("voxmantle.infra.LevinsteinDistance",
                                 "LevinsteinDistanceComputer::operator() : trellis\n"
                                 "(0, ) (1,i) \n"
                                 "(1,d) (1,s) ",
                                 DEBUG_LOG_LEVEL))
        << capture.dump();
    EXPECT_TRUE(capture.hasExact("voxmantle.infra.LevinsteinDistance",
                                 "entering LevinsteinDistanceComputer::operator()", TRACE_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact("voxmantle.infra.LevinsteinDistance",
                                 "exiting LevinsteinDistanceComputer::operator()", TRACE_LOG_LEVEL));

    capture.clear();
    computer.m_bLogTrellis = false;
    // With the flag cleared, the same call logs no trellis.
    ASSERT_TRUE(computer("a", "b", strAlignment, UINT64_MAX).isValid());
    EXPECT_FALSE(capture.contains("", "trellis"));
}

// ---------------------------------------------------------------------------
// Dotted names and the separator-set splitter

TEST(DottedNameTest, SplitsAndJoins) {
    struct Case {
        const char* szName;
        std::vector<std::string> vComponents;
    } const cases[] = {
        {"voxmantle.sip.TimerC", {"voxmantle", "sip", "TimerC"}},
        {"a..b", {"a", "", "b"}},
        {"a.b.", {"a", "b"}},
        {".a", {"", "a"}},
        {".", {""}},
        {"..", {"", ""}},
        {"", {}},
        {"plain", {"plain"}},
    };
    for (const Case& c : cases) {
        // Both containers start with four stale entries to show each is resized to exactly the
        // component count that is returned.
        std::vector<std::string> v{"x", "y", "z", "w"};
        EXPECT_EQ(c.vComponents.size(), dottedStringToVector(c.szName, v)) << c.szName;
        EXPECT_EQ(c.vComponents, v) << c.szName;

        StringVector sv{"x", "y", "z", "w"};
        EXPECT_EQ(c.vComponents.size(), dottedStringToVector(c.szName, sv)) << c.szName;
        EXPECT_EQ(c.vComponents, toStd(sv)) << c.szName;
    }
}

TEST(DottedNameTest, NoResizeKeepsTheTail) {
    std::vector<std::string> v{"0", "1", "2", "3", "4"};
    // The NoResize form overwrites from the front and leaves later entries, but still grows a
    // vector that is too small.
    EXPECT_EQ(2u, dottedStringToVectorNoResize("x.y", v));
    EXPECT_THAT(v, ElementsAre("x", "y", "2", "3", "4"));

    std::vector<std::string> vSmall{"only"};
    EXPECT_EQ(3u, dottedStringToVectorNoResize("a.b.c", vSmall));
    EXPECT_THAT(vSmall, ElementsAre("a", "b", "c"));
}

TEST(DottedNameTest, NullNameHasNoComponent) {
    LogCapture capture;
    std::vector<std::string> v{"keep"};
    // A null name returns 0 and logs a failed assertion. The NoResize form leaves the vector as it
    // is, while the resizing form empties it.
    EXPECT_EQ(0u, dottedStringToVectorNoResize(nullptr, v));
    EXPECT_THAT(v, ElementsAre("keep"));
    EXPECT_EQ(0u, dottedStringToVector(nullptr, v));
    EXPECT_THAT(v, IsEmpty());
    EXPECT_TRUE(capture.contains("", "Assertion failed (in_szName != 0)")) << capture.dump();
}

TEST(DottedNameTest, VectorToDottedString) {
    struct Case {
        std::vector<std::string> vComponents;
        const char* szName;
    } const cases[] = {
        {{"a", "", "b"}, "a..b"},
        {{}, ""},
        {{""}, ""},
        {{"", ""}, "."},
        {{"voxmantle", "sip", "TimerC"}, "voxmantle.sip.TimerC"},
    };
    for (const Case& c : cases) {
        std::string strName("old");
        // The name is written into strName, replacing "old", and also returned; the StringVector
        // overload must agree.
        EXPECT_EQ(c.szName, vectorToDottedString(c.vComponents, strName));
        EXPECT_EQ(c.szName, strName);
        const StringVector sv(c.vComponents.begin(), c.vComponents.end());
        EXPECT_EQ(c.szName, vectorToDottedString(sv, strName));
    }
}

TEST(CTokenizerTest, DropsEmptyPieces) {
    struct Case {
        const char* szText;
        const char* szSeparators;
        std::vector<std::string> vTokens;
    } const cases[] = {
        {",a,,b,", ",", {"a", "b"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"abc", "", {"abc"}},
        {" a.b ;c", " .;", {"a", "b", "c"}},
        {"telvaro.infra.ConfigPropertiesModel", ".", {"telvaro", "infra", "ConfigPropertiesModel"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> v{"stale"};
        // Both the const char* and std::string overloads run, each into a container whose stale
        // content must be replaced.
        CTokenizer<CIsFromString>::Tokenize(v, c.szText, CIsFromString(c.szSeparators));
        EXPECT_EQ(c.vTokens, v) << c.szText;
        StringVector sv{"stale"};
        CTokenizer<CIsFromString>::Tokenize(sv, std::string(c.szText), CIsFromString(std::string(c.szSeparators)));
        EXPECT_EQ(c.vTokens, toStd(sv)) << c.szText;
    }
    std::vector<std::string> v{"stale"};
    // A null text clears the vector and gives no tokens.
    CTokenizer<CIsFromString>::Tokenize(v, static_cast<const char*>(nullptr), CIsFromString(","));
    EXPECT_THAT(v, IsEmpty());
}

// ---------------------------------------------------------------------------
// Containers

TEST(StringVectorTest, ConstructorsAndMembers) {
    const StringVector vEmpty;
    EXPECT_TRUE(vEmpty.empty());
    const StringVector vThree(3);
    EXPECT_THAT(toStd(vThree), ElementsAre("", "", ""));
    // StringVector follows std::vector: resize(n) pads with empty strings, resize(n, value) pads
    // with copies of value, and shrinking drops the tail.
    StringVector v(2, "x");
    EXPECT_THAT(toStd(v), ElementsAre("x", "x"));
    v.push_back("y");
    std::string strMoved("z");
    v.push_back(std::move(strMoved));
    EXPECT_THAT(toStd(v), ElementsAre("x", "x", "y", "z"));
    v.resize(5);
    EXPECT_EQ("", v[4]);
    v.resize(7, "w");
    EXPECT_THAT(toStd(v), ElementsAre("x", "x", "y", "z", "", "w", "w"));
    v.resize(1);
    EXPECT_THAT(toStd(v), ElementsAre("x"));
    v.reserve(100);
    EXPECT_GE(v.capacity(), 100u);
    v.clear();
    EXPECT_TRUE(v.empty());
    // Reserving past max_size throws std::length_error.
    EXPECT_THROW(v.reserve(v.max_size() + 1), std::length_error);
}

TEST(StringVectorTest, CopyAndAssignment) {
    StringVector v{"a", "b"};
    StringVector copy(v);
    // The copy is independent of its source; self-assignment, copy assignment and move
    // construction all keep the two elements.
    copy[0] = "changed";
    EXPECT_EQ("a", v[0]);
    StringVector& self = v;
    v = self;
    EXPECT_THAT(toStd(v), ElementsAre("a", "b"));
    copy = v;
    EXPECT_THAT(toStd(copy), ElementsAre("a", "b"));
    StringVector moved(std::move(copy));
    EXPECT_THAT(toStd(moved), ElementsAre("a", "b"));
}

TEST(StringVectorTest, PrintsElementsSeparatedByBlanks) {
    std::ostringstream out;
    // Elements are separated by single blanks with none before or after, and an empty vector
    // prints nothing.
    out << StringVector{"busy", "sit", "ringing"} << '|' << StringVector() << '|' << StringVector{"one"};
    EXPECT_EQ("busy sit ringing||one", out.str());
}

TEST(StringVectorTest, ElementArrayIsCountedUnderItsAccount) {
    // Accounting is chosen once per process from the environment, so the
    // check runs in a fresh process started with it switched on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs in the threadsafe death-test style, so it starts fresh and reads this
    // variable. Exit code 2 means accounting did not switch on.
    ASSERT_EQ(0, ::setenv("TELVARO_MEM_ACCOUNTING", "true", 1));
    // Reserving 10 elements must add exactly 10 std::string sizes to the StringVector account, and
    // destroying the vector must bring the count back to where it started.
    EXPECT_EXIT(
        {
            if (!DefaultStaticMemAllocator::isAccountingMemory()) std::_Exit(2);
            MemAccountInfo before;
            StaticAccountMemAllocator::getMemAccountInfo("StringVector", before);
            MemAccountInfo during;
            {
                StringVector v;
                v.reserve(10);
                StaticAccountMemAllocator::getMemAccountInfo("StringVector", during);
            }
            MemAccountInfo after;
            StaticAccountMemAllocator::getMemAccountInfo("StringVector", after);
            const bool bOK =
                during.m_iBytesAllocated - before.m_iBytesAllocated ==
                    static_cast<std::int32_t>(10 * sizeof(std::string)) &&
                after.m_iBytesAllocated == before.m_iBytesAllocated;
            std::_Exit(bOK ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("TELVARO_MEM_ACCOUNTING");
}

TEST(StringStringHashMapTest, Members) {
    StringStringHashMap map;
    // insert keeps the first value for an existing key and returns an iterator to it. operator[]
    // inserts an empty value for a new key, which gives size 2.
    EXPECT_TRUE(map.insert(StringStringHashMap::value_type("k", "v1")).second);
    const auto existing = map.insert(StringStringHashMap::value_type("k", "v2"));
    EXPECT_FALSE(existing.second);
    EXPECT_EQ("v1", existing.first->second);
    EXPECT_EQ("", map["new"]);
    EXPECT_EQ(2u, map.size());
    map["new"] = "value";
    // resize(64) raises the bucket count while keeping the entries.
    map.resize(64);
    EXPECT_GE(map.bucket_count(), 64u);
    EXPECT_EQ("value", map["new"]);
    // The copy keeps both entries while the original is emptied by key and by iterator; erasing a
    // missing key returns 0.
    const StringStringHashMap copy(map);
    EXPECT_EQ(1u, map.erase("k"));
    EXPECT_EQ(0u, map.erase("k"));
    map.erase(map.begin());
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(2u, copy.size());
    StringStringHashMap other(copy);
    other.erase(other.begin(), other.end());
    EXPECT_TRUE(other.empty());
    other = copy;
    other.clear();
    EXPECT_TRUE(other.empty());
}

// Support's logger must report this exact name.
TEST(SupportTest, LoggerName) { EXPECT_EQ("voxmantle.support", Support::getLogger().getName()); }

} // namespace
