// Script lines into instructions and back: which form a line makes, what
// it prints, which lines the sources must call invalid (text left after
// the instruction), and the random sleep with both bounds included.
#include <telvaro/TestInstruction.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

// The logger under which the wrong-order bounds test looks for its exact error line.
const char* const kLogger = "voxmantle.test.TestInstruction";

// One parsed line: the instruction it made, owned here, and whether the stream still held a word
// after that instruction.
struct Parsed {
    std::unique_ptr<TestInstruction> pInstruction;
    bool bTrailing = false;  // a word left after the instruction
};

// Reads one instruction from the line, then tries to pull one more whitespace-separated word from
// the same stream; in_pRandom is handed to newFromStream for random sleeps.
Parsed parse(const std::string& in_strLine, TestRandom* in_pRandom = nullptr) {
    std::istringstream in(in_strLine);
    Parsed result;
    result.pInstruction.reset(TestInstruction::newFromStream(in, in_pRandom));
    std::string strMore;
    // The extraction skips blanks, tabs and a trailing carriage return, so only real text counts.
    // A user line takes in the whole line, so nothing is ever left after it.
    result.bTrailing = static_cast<bool>(in >> strMore);
    return result;
}

std::string printed(const TestInstruction& in_instruction) {
    std::ostringstream out;
    in_instruction.write(out);
    return out.str();
}

struct LineCase {
    const char* szLine;
    TestInstruction::Type type;
    const char* szPrinted;  // the printed form of a valid line
    bool bInvalid;          // text follows the instruction
};

class LineTest : public ::testing::TestWithParam<LineCase> {};

// For an invalid line the form is still checked, because the instruction was read before the
// leftover text was found; its printed form is not checked.
TEST_P(LineTest, ParsesToTheRightFormAndPrintsBack) {
    const LineCase& c = GetParam();
    Parsed parsed = parse(c.szLine);
    ASSERT_TRUE(parsed.pInstruction) << c.szLine;
    EXPECT_EQ(c.type, parsed.pInstruction->getType()) << c.szLine;
    EXPECT_EQ(c.bInvalid, parsed.bTrailing) << c.szLine;
    if (!c.bInvalid) {
        EXPECT_EQ(c.szPrinted, printed(*parsed.pInstruction)) << c.szLine;
    }
}

// Instructions print with single spaces ("  expect\tRINGING   5000  " comes back as "expect
// RINGING 5000"), but user lines keep their blanks and their "\r". An expect or waitfor without a
// time-out prints kNoTimeout. "sleep 300 100" has its bounds reversed and prints sleep 0. "-1" and
// a number too large for 64 bits are not taken as a time-out and stay behind as text.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineTest,
    ::testing::Values(
        LineCase{"expect RINGING 5000", TestInstruction::EXPECT, "expect RINGING 5000", false},
        LineCase{"  expect\tRINGING   5000  ", TestInstruction::EXPECT, "expect RINGING 5000", false},
        LineCase{"waitfor CONNECTED", TestInstruction::WAIT_FOR, "waitfor CONNECTED 18446744073709551615", false},
        LineCase{"expect A", TestInstruction::EXPECT, "expect A 18446744073709551615", false},
        LineCase{"   sleep 200", TestInstruction::SLEEP, "sleep 200", false},
        LineCase{"sleep 100 100", TestInstruction::SLEEP, "sleep 100", false},
        LineCase{"sleep 300 100", TestInstruction::SLEEP, "sleep 0", false},
        // A keyword without what must follow it, or in another case: the
        // whole line goes to the component.
        LineCase{"expect", TestInstruction::USER, "expect", false},
        LineCase{"waitfor   ", TestInstruction::USER, "waitfor   ", false},
        LineCase{"sleep", TestInstruction::USER, "sleep", false},
        LineCase{"sleep soon", TestInstruction::USER, "sleep soon", false},
        LineCase{"sleep -5", TestInstruction::USER, "sleep -5", false},
        LineCase{"Expect A", TestInstruction::USER, "Expect A", false},
        LineCase{"  dial 1234\r", TestInstruction::USER, "  dial 1234\r", false},
        LineCase{"expectA 10", TestInstruction::USER, "expectA 10", false},
        // Text after an instruction makes the line invalid.
        LineCase{"expect A soon", TestInstruction::EXPECT, "", true},
        LineCase{"expect A 10 20", TestInstruction::EXPECT, "", true},
        LineCase{"expect A # note", TestInstruction::EXPECT, "", true},
        LineCase{"expect A -1", TestInstruction::EXPECT, "", true},
        LineCase{"expect A 99999999999999999999", TestInstruction::EXPECT, "", true},
        LineCase{"sleep 10 soon", TestInstruction::SLEEP, "", true},
        LineCase{"sleep 1 2 3", TestInstruction::SLEEP, "", true}));

// ExpectTestInstructionImpl carries both expect and waitfor. Without a number, hasTimeout is false
// and the time-out reads as kNoTimeout.
TEST(InstructionTest, AccessorsCarryTheLine) {
    Parsed expect = parse("expect BUSY 250");
    const auto* pExpect = dynamic_cast<const ExpectTestInstructionImpl*>(expect.pInstruction.get());
    ASSERT_NE(nullptr, pExpect);
    EXPECT_EQ("BUSY", pExpect->getEvent());
    EXPECT_EQ(250u, pExpect->getTimeoutMs());
    EXPECT_TRUE(pExpect->hasTimeout());

    Parsed waitFor = parse("waitfor IDLE");
    const auto* pWaitFor = dynamic_cast<const ExpectTestInstructionImpl*>(waitFor.pInstruction.get());
    ASSERT_NE(nullptr, pWaitFor);
    EXPECT_FALSE(pWaitFor->hasTimeout());
    EXPECT_EQ(ExpectTestInstructionImpl::kNoTimeout, pWaitFor->getTimeoutMs());

    Parsed user = parse("  answer now");
    const auto* pUser = dynamic_cast<const UserTestInstruction*>(user.pInstruction.get());
    ASSERT_NE(nullptr, pUser);
    EXPECT_EQ("  answer now", pUser->getText());
}

// An empty stream gives null rather than a user instruction, and so does a stream that has already
// failed even though it still holds text.
TEST(InstructionTest, NothingToReadGivesNoInstruction) {
    std::istringstream empty("");
    EXPECT_EQ(nullptr, TestInstruction::newFromStream(empty));
    std::istringstream failed("expect A");
    failed.setstate(std::ios::failbit);
    EXPECT_EQ(nullptr, TestInstruction::newFromStream(failed));
}

// A clone must keep the type and the printed form, and parsing that printed form again must give
// them back. "sleep 10 20" prints the single value it drew, so it comes back as a fixed sleep of
// that length.
TEST(InstructionTest, ClonesAndPrintedFormsParseBackEqual) {
    for (const char* szLine : {"expect A 5", "waitfor B", "sleep 7", "hangup 3", "sleep 10 20"}) {
        Parsed parsed = parse(szLine);
        ASSERT_TRUE(parsed.pInstruction) << szLine;
        std::unique_ptr<TestInstruction> pClone(parsed.pInstruction->clone());
        EXPECT_EQ(parsed.pInstruction->getType(), pClone->getType()) << szLine;
        EXPECT_EQ(printed(*parsed.pInstruction), printed(*pClone)) << szLine;
        Parsed again = parse(printed(*pClone));
        ASSERT_TRUE(again.pInstruction) << szLine;
        EXPECT_EQ(printed(*pClone), printed(*again.pInstruction)) << szLine;
        EXPECT_EQ(pClone->getType(), again.pInstruction->getType()) << szLine;
    }
}

// Bounds 100 and 103 allow four values; 400 draws must hit every one of them, both bounds
// included.
TEST(InstructionTest, RandomSleepIncludesBothBoundsAndRepeatsForOneSeed) {
    TestRandom random(1234);
    std::set<std::uint64_t> seen;
    std::vector<std::uint64_t> first;
    for (int i = 0; i < 400; ++i) {
        Parsed parsed = parse("sleep 100 103", &random);
        const auto* pSleep = dynamic_cast<const SleepTestInstruction*>(parsed.pInstruction.get());
        ASSERT_NE(nullptr, pSleep);
        seen.insert(pSleep->getTimeoutMs());
        first.push_back(pSleep->getTimeoutMs());
    }
    EXPECT_EQ((std::set<std::uint64_t>{100, 101, 102, 103}), seen);

    // After reseeding, direct computeRandomTimeout calls must repeat the 400 values, so each
    // parsed line has to take exactly one such draw from the generator.
    random.seed(1234);
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(first[i], SleepTestInstruction::computeRandomTimeout(100, 103, &random)) << i;

    // Equal bounds sleep exactly that long; the largest bounds do not
    // overflow.
    EXPECT_EQ(42u, SleepTestInstruction::computeRandomTimeout(42, 42, &random));
    // Without a generator, equal bounds still give that value.
    EXPECT_EQ(42u, SleepTestInstruction::computeRandomTimeout(42, 42));
    const std::uint64_t uiMax = ~static_cast<std::uint64_t>(0);
    // The span is the two values at the very top of the range. Counting it must not wrap, and any
    // result of at least uiMax - 1 can only be one of those two.
    EXPECT_GE(SleepTestInstruction::computeRandomTimeout(uiMax - 1, uiMax, &random), uiMax - 1);
}

// Reversed bounds return 0 and log one ERROR line with exactly this text.
TEST(InstructionTest, BoundsInTheWrongOrderAreLoggedAndSleepNothing) {
    LogCapture capture;
    EXPECT_EQ(0u, SleepTestInstruction::computeRandomTimeout(300, 100));
    EXPECT_TRUE(capture.hasExact(kLogger, "SleepTestInstruction::computeRandomTimeout : invalid bounds",
                                 ERROR_LOG_LEVEL))
        << capture.dump();
}

} // namespace
