/*
 * Checks how failed checks are reported by reading back what a LogCapture collected. A failed
 * check should log one ERROR event whose text is built from the condition, the file and the line.
 * The fixture resets the process-wide abort setting to ABORT_UNSET before and after every test, so
 * a test that turns aborting on cannot end a later test. The tests cover the message layout, the
 * abort setting, the unit-test check record, asserting downcasts, Fallible values, the reentry and
 * scratch guards, and the instance counters. Each is judged only by the events that reach the
 * capture under a given logger name.
 */
#include <telvaro/Assertion.h>
#include <telvaro/CountedClass.h>
#include <telvaro/GlobalConfig.h>
#include <telvaro/Logger.h>
#include <telvaro/UnitTestSingleton.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

// Logger name that Assertion reports under when the caller passes no logger; several tests count
// events under it to show that a report did or did not take this default path.
const char* const ASSERTION_LOGGER = "voxmantle.infra.Assertion";

class AssertionTest : public ::testing::Test {
protected:
    // With ABORT_ON still in force from an earlier test, the first failing check here would abort
    // the whole test binary, so every test starts from ABORT_UNSET.
    void SetUp() override { Assertion::sSetAbortSetting(Assertion::ABORT_UNSET); }
    // Resetting again on the way out keeps a setting made inside a test body, such as the
    // ABORT_OFF left by the GlobalConfig test, from outliving that test.
    void TearDown() override { Assertion::sSetAbortSetting(Assertion::ABORT_UNSET); }
    // Created with the fixture, so each test sees only the events logged during its own body.
    LogCapture m_capture;
};

TEST_F(AssertionTest, PassingCheckLogsNothing) {
    // A true condition must neither log nor record anything; the empty text in the count is used
    // as a pattern that matches any message.
    Assertion(true, "p != 0", "main", 12);
    EXPECT_EQ(m_capture.count(ASSERTION_LOGGER, ""), 0u);
}

TEST_F(AssertionTest, MessageLayout) {
    const struct {
        const char* file;
        int line;
        const char* expected;
    } cases[] = {
        {"main", 12, "Assertion failed (p != 0) file=main line=12"},
        {nullptr, -1, "Assertion failed (p != 0)"},
        {nullptr, 0, "Assertion failed (p != 0) line=0"},
        {"main", -5, "Assertion failed (p != 0) file=main"},
    };
    for (const auto& c : cases) {
        // Cleared per case so that find sees only the event from this case's failing check.
        m_capture.clear();
        Assertion(false, "p != 0", c.file, c.line);
        auto events = m_capture.find(ASSERTION_LOGGER, "Assertion failed");
        ASSERT_EQ(events.size(), 1u) << c.expected << "\n" << m_capture.dump();
        EXPECT_EQ(events[0].strMessage, c.expected);
        EXPECT_EQ(events[0].level, ERROR_LOG_LEVEL);
        // A null file is expected to reach the event as an empty string, not as a null.
        EXPECT_EQ(events[0].strFile, c.file ? c.file : "");
        // The event's line is compared only when a file was given; the cases with a null file
        // leave it unchecked.
        if (c.file) {
            EXPECT_EQ(events[0].iLine, c.line);
        }
    }
}

TEST_F(AssertionTest, UsesTheCallersLogger) {
    Logger mine("voxmantle.test.Mine");
    // Passing a Logger sends the report to that logger by name; the check below shows nothing also
    // went to the default Assertion logger.
    Assertion(false, "x > 1", mine, "f.cpp", 3);
    EXPECT_TRUE(m_capture.hasExact("voxmantle.test.Mine", "Assertion failed (x > 1) file=f.cpp line=3",
                                   ERROR_LOG_LEVEL));
    EXPECT_EQ(m_capture.count(ASSERTION_LOGGER, ""), 0u);
}

TEST_F(AssertionTest, MacroReportsConditionText) {
    int* p = nullptr;
    TELVARO_ASSERT(p != nullptr);
    // Only the start of the text is fixed, because the macro's file name comes from the build,
    // while the condition appears exactly as written in the source.
    EXPECT_TRUE(m_capture.contains(ASSERTION_LOGGER, "Assertion failed (p != nullptr) file="));
}

TEST_F(AssertionTest, AbortSettingOffOrUnsetContinues) {
    // Both settings must let execution go on after the report; reaching the hasExact check already
    // shows the process survived.
    for (auto setting : {Assertion::ABORT_UNSET, Assertion::ABORT_OFF}) {
        m_capture.clear();
        Assertion::sSetAbortSetting(setting);
        Assertion(false, "still here", "main", 1);
        EXPECT_TRUE(m_capture.hasExact(ASSERTION_LOGGER, "Assertion failed (still here) file=main line=1",
                                       ERROR_LOG_LEVEL));
    }
}

TEST_F(AssertionTest, AbortSettingOnEndsTheProcess) {
    // The threadsafe style runs the death-test child as a fresh run of the test binary, rather
    // than a fork of the current process, so the abort ends only that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty regex accepts any stderr; only termination by SIGABRT is required.
    EXPECT_EXIT(
        {
            Assertion::sSetAbortSetting(Assertion::ABORT_ON);
            Assertion(false, "fatal", "main", 2);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(AssertionTest, UnitTestRecordGetsOneShortCheckPerFailure) {
    UnitTestSingleton* record = UnitTestSingleton::getInstance();
    // The record is a shared singleton that may already hold checks from other tests, so sizes are
    // measured against this starting count.
    const std::size_t before = record->getChecks().size();
    // Only while this flag is set does a failed check add an entry to the record, and the flag is
    // cleared straight after so later failures stay out of it.
    UnitTestSingleton::s_bRunningUnitTest = true;
    Assertion(false, "a == b", "main", 12);
    UnitTestSingleton::s_bRunningUnitTest = false;

    auto checks = record->getChecks();
    ASSERT_EQ(checks.size(), before + 1);
    EXPECT_FALSE(checks.back().bPassed);
    // The recorded text stops after the condition; file and line go into their own fields instead
    // of into the text.
    EXPECT_EQ(checks.back().strText, "Assertion failed (a == b)");
    EXPECT_EQ(checks.back().strFile, "main");
    EXPECT_EQ(checks.back().iLine, 12);

    // With the flag cleared, this failure is logged but the record size must not change.
    Assertion(false, "not recorded", "main", 13);
    EXPECT_EQ(record->getChecks().size(), before + 1);
}

TEST_F(AssertionTest, SetAbortOnAssertStoresTheSettingInTheGlobalConfiguration) {
    // The stored Boolean is what the failing checks follow.
    const TSHandle<GlobalConfig>& hConfig = GlobalConfig::getInstance();
    bool bStored = false;
    // setAbortOnAssert stores a Boolean under the GlobalConfig key read below, and
    // sGetAbortSetting then reports ABORT_ON or ABORT_OFF to match it.
    ASSERT_TRUE(Assertion::setAbortOnAssert(true));
    EXPECT_TRUE(hConfig->getBoolParameter("voxmantle.infra.abortOnAssert", bStored));
    EXPECT_TRUE(bStored);
    EXPECT_EQ(Assertion::sGetAbortSetting(), Assertion::ABORT_ON);

    // Turning it off again before any failing check keeps the check at the end of this test from
    // aborting the process.
    ASSERT_TRUE(Assertion::setAbortOnAssert(false));
    EXPECT_TRUE(hConfig->getBoolParameter("voxmantle.infra.abortOnAssert", bStored));
    EXPECT_FALSE(bStored);
    EXPECT_EQ(Assertion::sGetAbortSetting(), Assertion::ABORT_OFF);
    Assertion(false, "still here", "main", 3);
    EXPECT_TRUE(m_capture.hasExact(ASSERTION_LOGGER, "Assertion failed (still here) file=main line=3",
                                   ERROR_LOG_LEVEL));
}

// --- asserting downcasts ---------------------------------------------------

struct Base : Object {};
// Derived and Other both come from Base but not from each other, so a Base pointer to an Other
// cannot be downcast to Derived.
struct Derived : Base {};
struct Other : Base {};

TEST_F(AssertionTest, DynCastOfRightTypeIsSilent) {
    Derived d;
    Base* b = &d;
    // When the type matches, both macros hand back the same pointer and must log nothing at all,
    // under any logger.
    EXPECT_EQ(TELVARO_DYNCAST_ASSERT(Derived, b), &d);
    EXPECT_EQ(TELVARO_STATIC_DYNCAST_ASSERT(Derived, b), &d);
    EXPECT_EQ(m_capture.size(), 0u) << m_capture.dump();
}

TEST_F(AssertionTest, DynCastOfWrongTypeReportsTypeAndYieldsNull) {
    Other o;
    Base* b = &o;
    // A wrong dynamic type yields null, and the report goes to the DynCastAssert logger in two
    // parts: a line naming the actual type, then the assertion on the macro text.
    EXPECT_EQ(TELVARO_DYNCAST_ASSERT(Derived, b), nullptr);
    auto typeLines = m_capture.find("voxmantle.infra.DynCastAssert", "b is of type (");
    ASSERT_EQ(typeLines.size(), 1u) << m_capture.dump();
    // A class inside a namespace shows in its compiler form (leading digits kept).
    EXPECT_NE(typeLines[0].strMessage.find(typeid(Other).name()), std::string::npos) << typeLines[0].strMessage;
    EXPECT_TRUE(m_capture.contains("voxmantle.infra.DynCastAssert",
                                   "Assertion failed (TELVARO_DYNCAST_ASSERT(Derived, b) != 0)"));
}

TEST_F(AssertionTest, DynCastOfNullReportsNullBase) {
    Base* b = nullptr;
    EXPECT_EQ(TELVARO_DYNCAST_ASSERT(Derived, b), nullptr);
    EXPECT_EQ(TELVARO_STATIC_DYNCAST_ASSERT(Derived, b), nullptr);
    // A null base pointer gives a "b == 0" line from each of the two macros. No type line follows,
    // since there is no object to take a type from.
    EXPECT_EQ(m_capture.count("voxmantle.infra.DynCastAssert", "b == 0 file="), 2u) << m_capture.dump();
    EXPECT_TRUE(m_capture.contains("voxmantle.infra.DynCastAssert",
                                   "Assertion failed (TELVARO_STATIC_DYNCAST_ASSERT(Derived, b) != 0)"));
    EXPECT_EQ(m_capture.count("voxmantle.infra.DynCastAssert", " is of type ("), 0u);
}

// --- Fallible ------------------------------------------------------------------

TEST_F(AssertionTest, FallibleValidity) {
    // A default-built Fallible starts invalid, and assigning a value makes it valid.
    Fallible<unsigned long> id;
    EXPECT_FALSE(id.isValid());
    id = 42ul;
    EXPECT_TRUE(id.isValid());
    EXPECT_EQ(id.value(), 42ul);
    EXPECT_EQ(m_capture.size(), 0u);

    id.invalidate();
    // After invalidate the old value is still stored; value() reports the invalid use and then
    // returns it.
    EXPECT_EQ(id.value(), 42ul);  // reported, then the stored value anyway
    auto events = m_capture.find("voxmantle.infra.Fallible", "Assertion failed (Fallible object used in invalid state)");
    ASSERT_EQ(events.size(), 1u) << m_capture.dump();
    // The file in the report is the header that defines the check, not this test, so the message
    // locates the check itself rather than its caller.
    EXPECT_NE(events[0].strMessage.find("Assertion.h line="), std::string::npos) << events[0].strMessage;
}

// --- scoped guards -----------------------------------------------------------

TEST_F(AssertionTest, RecursivityGuardReportsReentryOnce) {
    bool flag = false;
    {
        // The guard sets the flag when it is built and clears it when it ends.
        RecursivityGuard outer(flag);
        EXPECT_TRUE(flag);
        {
            // The flag is already true here, so this guard reports reentry once. Its destructor
            // then clears the flag even though the outer guard is still alive.
            RecursivityGuard inner(flag);
        }
        EXPECT_FALSE(flag);  // the inner guard's end cleared it already
    }
    EXPECT_FALSE(flag);
    // One report in total: the outer guard found the flag false, and nothing reports when a guard
    // ends.
    EXPECT_EQ(m_capture.count(ASSERTION_LOGGER, "Assertion failed (m_bRecursivity == false)"), 1u);
}

TEST_F(AssertionTest, ScratchMemberGuardReportsBorrowedBuffer) {
    bool inUse = false;
    {
        ScratchMemberGuard first(inUse);
        // The second guard sees the buffer marked in use and reports; both destructors leave the
        // flag false.
        ScratchMemberGuard second(inUse);
    }
    EXPECT_FALSE(inUse);
    EXPECT_EQ(m_capture.count(ASSERTION_LOGGER, "Assertion failed (m_bScratchMemberInUse == false)"), 1u);
}

// --- instance counters -------------------------------------------------------

struct Counted : CountedClass<Counted> {};
// The second template argument, 1, is the allowed number of live Limited objects.
struct Limited : MaxCountClass<Limited, 1> {};

TEST_F(AssertionTest, CountedClassCountsAndClampsAtZero) {
    {
        Counted a, b;
        // Both live objects are counted; leaving the scope brings the count back to 0.
        EXPECT_EQ(CountedClass<Counted>::getCount(), 2u);
    }
    EXPECT_EQ(CountedClass<Counted>::getCount(), 0u);

    // Destroying an object the counter never saw (raw storage) underflows.
    alignas(Counted) unsigned char storage[sizeof(Counted)];
    auto* raw = reinterpret_cast<Counted*>(storage);
    // Running a destructor on storage that was never constructed decrements a count that is
    // already 0. The counter reports this once and stays at 0 instead of wrapping around.
    raw->~Counted();
    EXPECT_EQ(CountedClass<Counted>::getCount(), 0u);
    EXPECT_EQ(m_capture.count("voxmantle.infra.CountedClass", "Assertion failed (in_uiCount > 0)"), 1u);
}

TEST_F(AssertionTest, MaxCountClassReportsAndStillBuilds) {
    Limited first;
    EXPECT_EQ(m_capture.size(), 0u);
    // Exceeding the maximum does not stop construction: the count reaches 2, and the report gives
    // both the limit and the new count, plus a failed comparison on the default logger.
    Limited second;
    EXPECT_EQ(CountedClass<Limited>::getCount(), 2u);
    EXPECT_TRUE(m_capture.hasExact("voxmantle.infra.MaxCountClass", "Maximum count of 1 exceeded : 2",
                                   ERROR_LOG_LEVEL));
    EXPECT_EQ(m_capture.count(ASSERTION_LOGGER, "Assertion failed (in_uiCurrentCount <= in_uiMaxCount)"), 1u);
}

} // namespace
