// The tone-definition language: the texts it reads into tones (checked by
// their written forms), the bad texts with their exact error lines, the
// bound on the elements a tone walks, tolerance texts, and two threads.
#include <telvaro/media/ToneDefParser.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

using namespace Telvaro;
using namespace Telvaro::Media;

namespace {

// Only errors from this logger go into m_vErrors. Errors from other loggers, such as the tone
// model's, appear only in m_vAllErrors.
const char* const s_szLogger = "voxmantle.media.tone.ToneDefParser";
const unsigned long s_ulFirstLine = 10;

// Renders any streamable object into a string through its write method; every expectation compares
// these strings.
std::string written(const OutputStreamable& in_object) {
    std::ostringstream out;
    in_object.write(out);
    return out.str();
}

class ToneDefParserTest : public ::testing::Test {
protected:
    // Each duration without its own tolerance gets ±10 percent, which is why "440/0.5" is written
    // with 0.45..0.55. No default frequency tolerance is set, so frequencies stay exact.
    ToneDefParserTest() { m_set.setDefaultDurationTolerance(Tolerance(-10, 10, true)); }
    // Parses in_szText into a tone named "t"; the tone's written form, or
    // "" on failure.  m_vErrors gets the parser's ERROR lines in order.
    std::string parse(const char* in_szText) {
        // The capture is local to this call, so the vectors below hold only this parse's log
        // lines.
        Telvaro::Test::LogCapture capture;
        ToneDefImpl tone;
        tone.setName("t");
        const bool bOk = m_parser.parse(m_set, tone, in_szText, s_ulFirstLine);
        m_vErrors.clear();
        for (const Telvaro::Test::CapturedEvent& e : capture.find(s_szLogger, "", ERROR_LOG_LEVEL))
            m_vErrors.push_back(e.strMessage);
        m_vAllErrors.clear();
        // Empty logger and message filters match everything. Each entry is prefixed with its
        // logger name so a test can tell where the line came from.
        for (const Telvaro::Test::CapturedEvent& e : capture.find("", "", ERROR_LOG_LEVEL))
            m_vAllErrors.push_back(e.strLogger + ": " + e.strMessage);
        // A false result yields an empty string, which the tests below treat as failure.
        return bOk ? written(tone) : std::string();
    }
    ToneDefSetImpl m_set;
    ToneDefParser m_parser;
    std::vector<std::string> m_vErrors;
    std::vector<std::string> m_vAllErrors;
};

// Expected text for the syntax error raised where a '/' before the duration was wanted. Columns
// count from 1.
std::string slash(int in_iColumn) {
    return "syntax error:<toneName=\"t\" column=\"" + std::to_string(in_iColumn) +
           "\"/> Expecting '/' duration, but found something else.";
}
std::string reporter(int in_iColumn, const char* in_szMessage) {
    return "syntax error:<toneName=\"t\" column=\"" + std::to_string(in_iColumn) + "\"/> " + in_szMessage;
}
// Summary line logged last by the syntax failures below; it gives a line but no column.
std::string finalLine(int in_iLine) { return "syntax error:<toneName=\"t\" line=\"" + std::to_string(in_iLine) + "\"/>"; }
const char* const s_szEol = "Expecting 'EOL', but found something else.";
const char* const s_szParen = "Expecting ')', but found something else.";
const char* const s_szDuration = "Missing expected duration, but found something else.";
const char* const s_szCurly = "Expecting '}', but found something else.";

TEST_F(ToneDefParserTest, TextsReadIntoTones) {
    struct Case {
        const char* szText;
        const char* szWritten;
    };
    // Worked cases: "350+440{+/-2%}" gives 350±7 and 440±8.8, and "1{+0.2}" replaces the default
    // duration tolerance with 1..1.2. In "440x20{-5}", one absolute tolerance lowers both 440 and
    // the x20 value by 5. Keywords are read in any case, a duration of 10 is written as
    // continuous, and "0440/.5" shows leading zeros and a bare fraction are accepted.
    const Case cases[] = {
        {"440/0.5", "Tone (t)=1*(440{min=440,max=440}/0.5{min=0.45,max=0.55}) --> Periodic=false"},
        {"2*(480+620/0.5,off/0.5) periodic",
         "Tone (t)=2*(480{min=480,max=480}+620{min=620,max=620}/0.5{min=0.45,max=0.55},off/0.5{min=0.45,max=0.55}) "
         "--> Periodic=true"},
        {"2*(480+620/0.5,OFF/0.5) Periodic",
         "Tone (t)=2*(480{min=480,max=480}+620{min=620,max=620}/0.5{min=0.45,max=0.55},off/0.5{min=0.45,max=0.55}) "
         "--> Periodic=true"},
        {"off/continuous", "Tone (t)=1*(off/continuous) --> Periodic=false"},
        {"off/CONTINUOUS,440/10", "Tone (t)=1*(off/continuous,440{min=440,max=440}/continuous) --> Periodic=false"},
        {"350+440{+/-2%}/1{+0.2}", "Tone (t)=1*(350{min=343,max=357}+440{min=431.2,max=448.8}/1{min=1,max=1.2}) --> "
                                   "Periodic=false"},
        {"(440+480)x20/2",
         "Tone (t)=1*((440{min=440,max=440}+480{min=480,max=480})x20{min=20,max=20}/2{min=1.8,max=2.2}) --> "
         "Periodic=false"},
        {"440x20/2", "Tone (t)=1*((440{min=440,max=440})x20{min=20,max=20}/2{min=1.8,max=2.2}) --> Periodic=false"},
        {"440x20{-5}/2", "Tone (t)=1*((440{min=435,max=440})x20{min=15,max=20}/2{min=1.8,max=2.2}) --> Periodic=false"},
        {"350+440+480/0.25", "Tone (t)=1*(350{min=350,max=350}+440{min=440,max=440}+480{min=480,max=480}/"
                             "0.25{min=0.225,max=0.275}) --> Periodic=false"},
        {"4000/1", "Tone (t)=1*(4000{min=4000,max=4000}/1{min=0.9,max=1.1}) --> Periodic=false"},
        {"0440/.5", "Tone (t)=1*(440{min=440,max=440}/0.5{min=0.45,max=0.55}) --> Periodic=false"},
        {"# dial tone\n 440 / 0.5 /* between */ , off / 5e-1 { - 0.1 } // trailing",
         "Tone (t)=1*(440{min=440,max=440}/0.5{min=0.45,max=0.55},off/0.5{min=0.4,max=0.5}) --> Periodic=false"},
        {"1*(440/1),3*(off/1)", "Tone (t)=1*(440{min=440,max=440}/1{min=0.9,max=1.1}),3*(off/1{min=0.9,max=1.1}) "
                                "--> Periodic=false"},
        // A tolerance the model refuses leaves the frequency as it was.
        {"3990{+20}/1", "Tone (t)=1*(3990{min=3990,max=3990}/1{min=0.9,max=1.1}) --> Periodic=false"},
    };
    // Streaming the text into the failure message names the case that failed.
    for (const Case& c : cases) {
        EXPECT_EQ(c.szWritten, parse(c.szText)) << c.szText;
        // The refused-tolerance case logs an error from the tone model while still parsing, so
        // only that case is excused from the no-error check.
        if (std::string(c.szText) != "3990{+20}/1") {
            EXPECT_TRUE(m_vAllErrors.empty()) << c.szText;
        }
    }
}

TEST_F(ToneDefParserTest, AGroupAfterAPlainEventIsFirstTriedAsATone) {
    // After the two plain events, the parser first tries "2*(480/1)" as a plain event, reads 2 as
    // a frequency, and fails at the '*' in column 18. The group reading then succeeds, leaving the
    // two logged errors behind.
    EXPECT_EQ("Tone (t)=1*(440{min=440,max=440}/0.5{min=0.45,max=0.55},off/0.5{min=0.45,max=0.55}),"
              "2*(480{min=480,max=480}/1{min=0.9,max=1.1}) --> Periodic=false",
              parse("440/0.5,off/0.5,2*(480/1)"));
    EXPECT_EQ(std::vector<std::string>({slash(18), slash(18)}), m_vErrors);
}

TEST_F(ToneDefParserTest, BadTextsAndTheirErrorLines) {
    struct Case {
        const char* szText;
        std::vector<std::string> vErrors;
    };
    const Case cases[] = {
        {"440X20/2", {slash(4), slash(4), finalLine(10)}},
        {"440.5/1", {slash(4), slash(4), finalLine(10)}},
        {"\t440X20/2", {slash(8), slash(8), finalLine(10)}},  // a tab reaches column 5
        {"440/1,", {reporter(6, s_szEol), finalLine(10)}},
        {"", {finalLine(10)}},
        {"440/1\nxyz", {reporter(6, s_szEol), finalLine(11)}},
        {"440/1 # comment\r\n\r\n  xyz", {reporter(6, s_szEol), finalLine(12)}},
        {"440/", {reporter(5, s_szDuration), reporter(5, s_szDuration), finalLine(10)}},
        {"2*(440/1", {reporter(9, s_szParen), slash(2), reporter(9, s_szParen), slash(2), finalLine(10)}},
        {"440{+5/1", {reporter(7, s_szCurly), slash(4), reporter(7, s_szCurly), slash(4), finalLine(10)}},
        {"440/1{+0.2", {reporter(11, s_szCurly), reporter(11, s_szCurly), reporter(6, s_szEol), finalLine(10)}},
        {"off/1 periodic periodic", {reporter(15, s_szEol), reporter(6, s_szEol), finalLine(10)}},
        {"4001/1", {" error:<toneName=\"t\" line=\"10\"/>invalid frequency"}},
        {"440x4001/1", {" error:<toneName=\"t\" line=\"10\"/>invalid carrier frequency"}},
        {"440+99999999999/1", {slash(4), slash(4), finalLine(10)}},  // above 4294967295: no number
        {"/* open comment 440/1", {finalLine(10)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ("", parse(c.szText)) << c.szText;
        EXPECT_EQ(c.vErrors, m_vErrors) << c.szText;
    }
    // Nested groups, and a periodic that is not last, do not parse.
    for (const char* szText : {"2*(3*(440/1))", "440/1 periodic,off/1", "440/1 2*(off/1)"}) {
        EXPECT_EQ("", parse(szText)) << szText;
        // ASSERT stops the loop before back() could be called on an empty vector.
        ASSERT_FALSE(m_vErrors.empty());
        EXPECT_EQ(finalLine(10), m_vErrors.back()) << szText;
    }
    // Parsed again only to read m_vAllErrors: the model's own error, under the ToneDefEvent
    // logger, is logged before the parser's.
    parse("4001/1");
    EXPECT_EQ("voxmantle.media.tone.ToneDefEvent: Specified tone frequency is above 4000Hz which the maximum frequency "
              "that could be carried by a telephone line.",
              m_vAllErrors.front());
}

TEST_F(ToneDefParserTest, ElementsWalkedAreBounded) {
    struct Case {
        const char* szText;
        bool bAccepted;
    };
    // At most 255 elements are walked, counting repetitions times events and summing over
    // sequences. So 127*2+1 = 255 passes, while one more off/1 makes 256 and fails, and 1+255
    // fails the same way.
    const Case cases[] = {
        {"255*(440/1)", true},
        {"256*(440/1)", false},
        {"127*(440/1,off/1),off/1", true},  // 255
        {"127*(440/1,off/1),off/1,off/1", false},
        {"1*(440/1),255*(off/1)", false},
        {"4294967295*(440/1,off/1)", false},
        {"0*(440/1)", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bAccepted, !parse(c.szText).empty()) << c.szText;
        if (!c.bAccepted) {
            // A refused count gives exactly one error line, with a line but no column and no
            // syntax summary.
            ASSERT_EQ(1u, m_vErrors.size()) << c.szText;
            EXPECT_EQ(0u, m_vErrors[0].find(" error:<toneName=\"t\" line=\"10\"/>")) << m_vErrors[0];
        }
    }
}

TEST_F(ToneDefParserTest, ToleranceTexts) {
    struct Case {
        const char* szText;
        bool bOk;
        Tolerance expected;
    };
    const Case cases[] = {
        {"+/-5%", true, Tolerance(-5, 5, true)},   {"-0.5", true, Tolerance(-0.5, 0, false)},
        {"+2", true, Tolerance(0, 2, false)},      {"  /* c */ + 1e1 %", true, Tolerance(0, 10, true)},
        {"+/-10%xyz", true, Tolerance(-10, 10, true)},
    };
    for (const Case& c : cases) {
        // The 7,7 start value shows whether parseTolerance wrote to the result.
        Tolerance tolerance(7, 7, false);
        EXPECT_EQ(c.bOk, m_parser.parseTolerance(tolerance, c.szText, s_ulFirstLine)) << c.szText;
        EXPECT_EQ(c.expected, tolerance) << c.szText;
    }
    struct Bad {
        const char* szText;
        const char* szError;
    };
    const Bad bads[] = {
        {"5", "syntax error:<tolerance=\"5\" line=\"10\" column=\"1\"/>"},
        {"\n 5", "syntax error:<tolerance=\"\n 5\" line=\"11\" column=\"2\"/>"},
        {"", "syntax error:<tolerance=\"\" line=\"10\" column=\"1\"/>"},
        {"+/-", "syntax error:<tolerance=\"+/-\" line=\"10\" column=\"1\"/>"},
    };
    for (const Bad& b : bads) {
        Telvaro::Test::LogCapture capture;
        Tolerance tolerance(7, 7, false);
        EXPECT_FALSE(m_parser.parseTolerance(tolerance, b.szText, s_ulFirstLine)) << b.szText;
        // A failed parse leaves the tolerance untouched.
        EXPECT_EQ(Tolerance(7, 7, false), tolerance);
        // dump() is printed on failure to show everything that was captured.
        EXPECT_TRUE(capture.hasExact(s_szLogger, b.szError, ERROR_LOG_LEVEL)) << b.szText << "\n" << capture.dump();
    }
}

TEST(ToneDefParserThreads, TwoThreadsParseAtOnce) {
    // One text is a syntax error and one is a tolerance rather than a tone, so failing results are
    // compared too.
    const char* const texts[] = {"440/0.5", "2*(480+620/0.5,off/0.5) periodic", "(440+480)x20/2",
                                 "350+440{+/-2%}/1{+0.2}", "440X20/2", "+/-5%"};
    ToneDefSetImpl set;
    std::vector<std::string> vExpected;
    {
        ToneDefParser parser;
        for (const char* szText : texts) {
            ToneDefImpl tone;
            tone.setName("t");
            vExpected.push_back(parser.parse(set, tone, szText, 1) ? written(tone) : std::string());
        }
    }
    // Atomic because both workers increment it.
    std::atomic<int> iMismatches(0);
    auto work = [&]() {
        ToneDefParser parser;  // one parser per thread, as the loaders have
        for (int round = 0; round < 50; ++round) {
            for (std::size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
                ToneDefImpl tone;
                tone.setName("t");
                const std::string strGot = parser.parse(set, tone, texts[i], 1) ? written(tone) : std::string();
                if (strGot != vExpected[i]) ++iMismatches;
                Tolerance tolerance;
                // Each step also runs a tolerance parse, so both entry points interleave with the
                // other thread's work.
                if (!parser.parseTolerance(tolerance, "+/-5%", 1) || !(tolerance == Tolerance(-5, 5, true)))
                    ++iMismatches;
            }
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    // Zero mismatches over 50 rounds of six texts per thread means two parsers sharing one set
    // gave the single-threaded results.
    EXPECT_EQ(0, iMismatches.load());
}

} // namespace
