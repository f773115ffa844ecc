/*
 * Tests for UnitTestSingleton, which collects pass and fail checks with text, file and line, and
 * reports them through logTestResults as one summary plus one error line per failed check. It also
 * checks that require and fail throw after recording, that configure toggles alarm recording, that
 * checks from several threads are all kept, and that getInstance gives one registered instance.
 * Failed TELVARO_ASSERTs and raised alarms become failed checks only while the process-wide
 * running flag is set. That flag is shared by every test here, so the order of the last two tests
 * matters.
 */
#include <telvaro/UnitTestSingleton.h>

#include <telvaro/Alarm.h>
#include <telvaro/AlarmRegistry.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/SingletonRegistry.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {
// Logger name that every summary and failure line is matched against.
const char* const kUnitTestLogger = "voxmantle.infra.UnitTest";
}

TEST(UnitTestSingletonTest, NoChecksIsAWarningAndAPass) {
    LogCapture capture;
    UnitTestSingleton record;
    EXPECT_TRUE(record.logTestResults());
    // With zero checks the result is still true, but the summary is logged once at WARN.
    EXPECT_EQ(1u, capture.countExact(kUnitTestLogger, "UNIT TEST RESULTS : no checks performed !", WARN_LOG_LEVEL))
        << capture.dump();
}

TEST(UnitTestSingletonTest, PassingChecksSummaryAtInfo) {
    LogCapture capture;
    UnitTestSingleton record;
    for (int i = 0; i < 4; ++i) record.check(true, "ok", "a.cpp", i + 1);
    EXPECT_TRUE(record.logTestResults());
    const auto events = capture.findExact(kUnitTestLogger, "UNIT TEST RESULTS : PASSED : numCheck=4", INFO_LOG_LEVEL);
    ASSERT_EQ(1u, events.size()) << capture.dump();
    // The summary has no source position: an empty file and line -1.
    EXPECT_EQ("", events[0].strFile);
    EXPECT_EQ(-1, events[0].iLine);
    EXPECT_EQ(0u, capture.count(kUnitTestLogger, "Unit Test Check Failed"));
}

TEST(UnitTestSingletonTest, FailedChecksAreListedAndSummarised) {
    LogCapture capture;
    UnitTestSingleton record;
    record.check(true, "first", "a.cpp", 10);
    record.check(false, "second", "b.cpp", 20);
    record.check(true, "third", "c.cpp", 30);
    // One failure out of three makes the result false and logs the failed check with its text,
    // file and line. The summary ratio 1/3 is printed with two decimals as 33.33%.
    EXPECT_FALSE(record.logTestResults());
    EXPECT_EQ(1u, capture.countExact(kUnitTestLogger, "Unit Test Check Failed : second, file=b.cpp, line=20",
                                     ERROR_LOG_LEVEL))
        << capture.dump();
    EXPECT_EQ(1u, capture.countExact(kUnitTestLogger, "UNIT TEST RESULTS : FAILED : numFailedCheck=1/3 (33.33%)",
                                     ERROR_LOG_LEVEL))
        << capture.dump();
}

TEST(UnitTestSingletonTest, MissingFileAndLineArePrintedAsQuestionMarks) {
    LogCapture capture;
    UnitTestSingleton record;
    const struct {
        const char* szFile;
        int iLine;
        const char* szExpected;
    } cases[] = {
        {nullptr, 5, "Unit Test Check Failed : t, file=?, line=5"},
        {"x.cpp", 0, "Unit Test Check Failed : t, file=x.cpp, line=?"},
        {"x.cpp", -1, "Unit Test Check Failed : t, file=x.cpp, line=?"},
        {"x.cpp", 1, "Unit Test Check Failed : t, file=x.cpp, line=1"},
    };
    for (const auto& c : cases) record.error("t", c.szFile, c.iLine);
    EXPECT_FALSE(record.logTestResults());
    for (const auto& c : cases) EXPECT_TRUE(capture.hasExact(kUnitTestLogger, c.szExpected)) << c.szExpected;
    // The "?" for a null file is stored in the record itself, not only in the log text.
    EXPECT_EQ("?", record.getChecks()[0].strFile);
    // All four error() calls failed, so 4/4 gives 100.00%.
    EXPECT_TRUE(capture.hasExact(kUnitTestLogger, "UNIT TEST RESULTS : FAILED : numFailedCheck=4/4 (100.00%)"));
}

TEST(UnitTestSingletonTest, SummaryIgnoresTheLoggerLevel) {
    LogCapture capture;
    Logger logger(kUnitTestLogger);
    // At FATAL the per-check ERROR lines are filtered out, but the summary still reaches the
    // capture.
    logger.setLogLevel(FATAL_LOG_LEVEL);
    UnitTestSingleton record;
    record.check(true, "ok", "a.cpp", 1);
    record.check(false, "bad", "a.cpp", 2);
    EXPECT_FALSE(record.logTestResults());
    // The level is set back to unset so it does not carry over to later use of this logger.
    logger.setLogLevel(NOT_SET_LOG_LEVEL);
    EXPECT_EQ(0u, capture.count(kUnitTestLogger, "Unit Test Check Failed"));
    EXPECT_EQ(1u, capture.count(kUnitTestLogger, "numFailedCheck=1/2 (50.00%)"));
}

TEST(UnitTestSingletonTest, RequireAndFailRecordBeforeThrowing) {
    UnitTestSingleton record;
    EXPECT_NO_THROW(record.require(true, "holds", "r.cpp", 1));
    // require throws UnitTestException only on a false condition, and fail always throws. Both
    // record the failing check first, as the three entries below show.
    EXPECT_THROW(record.require(false, "broken", "r.cpp", 2), UnitTestSingleton::UnitTestException);
    EXPECT_THROW(record.fail("gave up", "r.cpp", 3), UnitTestSingleton::UnitTestException);
    const auto checks = record.getChecks();
    ASSERT_EQ(3u, checks.size());
    EXPECT_TRUE(checks[0].bPassed);
    EXPECT_FALSE(checks[1].bPassed);
    EXPECT_EQ("broken", checks[1].strText);
    EXPECT_FALSE(checks[2].bPassed);
    EXPECT_EQ("gave up", checks[2].strText);
    EXPECT_EQ(3, checks[2].iLine);

    std::ostringstream out;
    // The exception writes its type name to a stream.
    out << UnitTestSingleton::UnitTestException();
    EXPECT_EQ("UnitTestException", out.str());
}

TEST(UnitTestSingletonTest, ConfigureStoresTheAlarmSetting) {
    UnitTestSingleton record;
    // A fresh record records alarms, and configure returns true for both settings.
    EXPECT_TRUE(record.isRecordingAlarms());
    EXPECT_TRUE(record.configure(false));
    EXPECT_FALSE(record.isRecordingAlarms());
    EXPECT_TRUE(record.configure(true));
    EXPECT_TRUE(record.isRecordingAlarms());
}

TEST(UnitTestSingletonTest, ChecksFromManyThreadsAreAllKept) {
    UnitTestSingleton record;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&record, t] {
            // 4 threads times 250 checks give 1000 entries. Each i divisible by 5 fails, which is
            // 50 per thread and 200 in all. t*1000+i keeps the lines distinct per thread.
            for (int i = 0; i < 250; ++i) record.check((i % 5) != 0, "threaded", "t.cpp", t * 1000 + i);
        });
    }
    for (std::thread& th : threads) th.join();
    const auto checks = record.getChecks();
    EXPECT_EQ(1000u, checks.size());
    std::size_t uiFailed = 0;
    for (const auto& c : checks) uiFailed += c.bPassed ? 0 : 1;
    EXPECT_EQ(200u, uiFailed);
}

TEST(UnitTestSingletonTest, OneRegisteredInstanceForEveryThread) {
    UnitTestSingleton* pMain = UnitTestSingleton::getInstance();
    ASSERT_NE(nullptr, pMain);
    // getInstance registers the instance in SingletonRegistry under "UnitTestSingleton".
    EXPECT_EQ(pMain, SingletonRegistry::getInstance()->find("UnitTestSingleton"));
    std::vector<UnitTestSingleton*> vSeen(4, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the join comes before any read.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&vSeen, t] { vSeen[t] = UnitTestSingleton::getInstance(); });
    for (std::thread& th : threads) th.join();
    for (UnitTestSingleton* p : vSeen) EXPECT_EQ(pMain, p);
}

// The running flag is never cleared, so both phases live in one test.
TEST(UnitTestSingletonTest, FailedAssertionsAreRecordedOnlyWhileAUnitTestRuns) {
    UnitTestSingleton* pRecord = UnitTestSingleton::getInstance();
    // The shared instance may already hold checks from other tests, so counts are compared with
    // this starting size.
    const std::size_t uiBefore = pRecord->getChecks().size();
    ASSERT_FALSE(UnitTestSingleton::s_bRunningUnitTest);

    // While the flag is clear, a failing TELVARO_ASSERT adds no check.
    TELVARO_ASSERT(1 + 1 == 3);
    EXPECT_EQ(uiBefore, pRecord->getChecks().size());

    pRecord->setUnitTestRunning();
    EXPECT_TRUE(UnitTestSingleton::s_bRunningUnitTest);
    // Captures the line of the assertion below so the recorded line can be compared.
    const int iLine = __LINE__ + 1;
    TELVARO_ASSERT(2 + 2 == 5);
    const auto checks = pRecord->getChecks();
    ASSERT_EQ(uiBefore + 1, checks.size());
    EXPECT_FALSE(checks.back().bPassed);
    // The recorded text embeds the condition as written.
    EXPECT_EQ("Assertion failed (2 + 2 == 5)", checks.back().strText);
    EXPECT_EQ(iLine, checks.back().iLine);
}

namespace {
// Minimal WARN alarm with a fixed id and description; the id appears in the recorded check text.
class RaisedAlarm : public AlarmImpl {
public:
    RaisedAlarm() : AlarmImpl(WARN_LOG_LEVEL) {}
    std::ostream& writeAlarmId(std::ostream& out) const override { return out << "test.unit"; }
    std::ostream& writeDescription(std::ostream& out) const override { return out << "unit-test alarm"; }
};
} // namespace

// Sets the running flag: keep it after the test that needs the flag clear.
TEST(UnitTestSingletonTest, AlarmsRaisedThroughTheRegistryAreFailedChecks) {
    AlarmRegistry::AlarmPtr pAlarm = AlarmRegistry::getInstance().addAlarm(new RaisedAlarm, true);
    ASSERT_FALSE(pAlarm.isNull());
    {
        UnitTestSingleton record;
        pAlarm->set();  // not registered yet
        pAlarm->reset();
        EXPECT_TRUE(record.configure(true));
        EXPECT_TRUE(record.configure(true));  // registers once
        // The flag is process-wide and may already be set by another test, so this phase only runs
        // when it is still clear.
        if (!UnitTestSingleton::s_bRunningUnitTest) {
            pAlarm->set();  // outside a unit test: nothing
            pAlarm->reset();
            EXPECT_TRUE(record.getChecks().empty());
        }
        record.setUnitTestRunning();

        // Only the set produces a check, so one set and reset pair adds exactly one entry.
        pAlarm->set();
        pAlarm->reset();  // going off records nothing
        auto checks = record.getChecks();
        ASSERT_EQ(1u, checks.size());
        EXPECT_FALSE(checks[0].bPassed);
        // Text format is "Alarm raised : Alarm [<id>] : ALARM_ON". There is no source position, so
        // the file is "?" and the line -1.
        EXPECT_EQ("Alarm raised : Alarm [test.unit] : ALARM_ON", checks[0].strText);
        EXPECT_EQ("?", checks[0].strFile);
        EXPECT_EQ(-1, checks[0].iLine);

        record.configure(false);  // stays registered, records nothing
        pAlarm->set();
        pAlarm->reset();
        // Still one check: the set while recording was off added nothing.
        EXPECT_EQ(1u, record.getChecks().size());
        record.configure(true);
        pAlarm->set();
        pAlarm->reset();
        // Recording turned back on, so the same registration records the next set.
        EXPECT_EQ(2u, record.getChecks().size());
    }
    // The record is gone and unregistered: a change must not reach it.
    pAlarm->set();
    pAlarm->reset();
}
