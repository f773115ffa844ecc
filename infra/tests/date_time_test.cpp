/*
 * Checks how ACE_Date_Time values compare, print and decode from an integer through the Telvaro
 * helpers, and how DateTimeDirectory::formName turns a time into a year/month-name/day/hour path.
 * Each case builds its values with the dateTime helper, which takes year first. The directory-name
 * tests run under a fixture that pins TZ to UTC in SetUp and restores the caller's zone in
 * TearDown, so expected names can be built with timegm.
 */
#include <telvaro/DateTime.h>

#include <telvaro/Regexx.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

using namespace Telvaro;

namespace {

// Takes year, month, day, hour and minute in that order and passes them to the ACE constructor,
// which wants day, month, year, hour, minute, second and two trailing zeros, so callers can write
// dates in reading order.
ACE_Date_Time dateTime(long in_year, long in_month, long in_day, long in_hour = 0, long in_minute = 0) {
    return ACE_Date_Time(in_day, in_month, in_year, in_hour, in_minute, 0, 0, 0);
}

TEST(DateTimeCompareTest, LaterDateIsGreaterAndTimeOfDayIsIgnored) {
    struct Case {
        ACE_Date_Time a;
        ACE_Date_Time b;
        bool greater;
    } cases[] = {
        {dateTime(2010, 1, 1), dateTime(2009, 12, 31), true},
        {dateTime(2009, 12, 31), dateTime(2010, 1, 1), false},
        {dateTime(2009, 11, 6), dateTime(2009, 11, 5), true},
        {dateTime(2009, 12, 1), dateTime(2009, 11, 30), true},
        {dateTime(2009, 11, 30), dateTime(2009, 12, 1), false},
        {dateTime(2009, 11, 5, 23, 59), dateTime(2009, 11, 5, 0, 0), false},
        {dateTime(2009, 11, 5, 0, 0), dateTime(2009, 11, 5, 23, 59), false},
    };
    // Only the calendar date decides: the two 5 November 2009 cases differ only in hour and minute
    // and are not greater either way.
    for (const Case& c : cases) {
        EXPECT_EQ(c.a > c.b, c.greater) << c.a << " > " << c.b;
    }
}

TEST(DateTimePrintTest, WritesYearMonthDayAsOneValue) {
    std::ostringstream out;
    // A date prints as eight digits YYYYMMDD, so setw(10) with '*' adds exactly two fill
    // characters in front of 20090317.
    out << dateTime(2009, 11, 5) << '|' << std::setw(10) << std::setfill('*') << dateTime(2009, 3, 17) << "x";
    // A width set before the date pads the whole date and nothing after it.
    EXPECT_EQ(out.str(), "20091105|**20090317x");
}

TEST(DateTimePrintTest, PrintedDateReadsBack) {
    const ACE_Date_Time original = dateTime(1999, 2, 28);
    std::ostringstream out;
    out << original;
    ACE_Date_Time decoded = dateTime(1, 1, 1);
    // atoi turns "19990228" back into an int, so this checks that print and intToDate_Time agree
    // on the same eight-digit layout.
    ASSERT_TRUE(ACE_Date_Time_Helpers::intToDate_Time(std::atoi(out.str().c_str()), decoded));
    EXPECT_EQ(decoded.year(), 1999);
    EXPECT_EQ(decoded.month(), 2);
    EXPECT_EQ(decoded.day(), 28);
}

// The number is read as if right-aligned in eight columns: four for the year, two for the month,
// two for the day, blanks reading as 0. INT_MIN is "-2147483648"; its first eight characters
// "-2147483" give year -214, month 74, day 83.
TEST(IntToDateTimeTest, DecodesTheFirstEightColumns) {
    struct Case {
        int date;
        long year;
        long month;
        long day;
    } cases[] = {
        {20091105, 2009, 11, 5},
        {19991231, 1999, 12, 31},
        {1011, 0, 10, 11},         // "    1011"
        {5, 0, 0, 5},              // "       5"
        {0, 0, 0, 0},
        {123456789, 1234, 56, 78}, // more than eight digits: the first eight
        {-1, 0, 0, -1},            // "      -1"
        {std::numeric_limits<int>::min(), -214, 74, 83},
    };
    for (const Case& c : cases) {
        // Hour 4 and minute 5 are preset so the checks below can show the decoder leaves the time
        // of day alone.
        ACE_Date_Time out = dateTime(1, 2, 3, 4, 5);
        ASSERT_TRUE(ACE_Date_Time_Helpers::intToDate_Time(c.date, out)) << c.date;
        EXPECT_EQ(out.year(), c.year) << c.date;
        EXPECT_EQ(out.month(), c.month) << c.date;
        EXPECT_EQ(out.day(), c.day) << c.date;
        // Only the date is touched.
        EXPECT_EQ(out.hour(), 4) << c.date;
        EXPECT_EQ(out.minute(), 5) << c.date;
    }
}

// Runs each test in a fixed time zone and restores the caller's.
class DateTimeDirectoryTest : public ::testing::Test {
protected:
    // Saves whether TZ was set and its value, then sets UTC0 and calls tzset so local-time
    // conversions in the library use UTC for the whole test.
    void SetUp() override {
        const char* szTz = std::getenv("TZ");
        m_bHadTz = szTz != nullptr;
        if (m_bHadTz) m_strTz = szTz;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    // Restores TZ exactly: unset again if it was absent, then tzset so later tests see the
    // caller's zone.
    void TearDown() override {
        if (m_bHadTz) setenv("TZ", m_strTz.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

    // timegm reads the fields as UTC, which matches the zone SetUp fixed, so formName renders the
    // same hour that was passed in.
    static std::time_t utc(int in_year, int in_month, int in_day, int in_hour, int in_minute) {
        struct tm broken = {};
        broken.tm_year = in_year - 1900;
        broken.tm_mon = in_month - 1;
        broken.tm_mday = in_day;
        broken.tm_hour = in_hour;
        broken.tm_min = in_minute;
        return timegm(&broken);
    }

    bool m_bHadTz = false;
    std::string m_strTz;
};

TEST_F(DateTimeDirectoryTest, NamesTheHour) {
    struct Case {
        std::time_t time;
        const char* name;
    } cases[] = {
        {utc(2009, 11, 5, 14, 5), "2009/11November/05/14"},
        {utc(2010, 1, 2, 0, 59), "2010/01January/02/00"},
        {utc(1999, 12, 31, 23, 0), "1999/12December/31/23"},
    };
    for (const Case& c : cases) {
        // The string starts non-empty so the check proves formName replaces its content rather
        // than appending.
        std::string name = "previous content";
        DateTimeDirectory::formName(name, c.time);
        EXPECT_EQ(name, c.name);
    }
}

TEST_F(DateTimeDirectoryTest, NowIsTheCurrentHour) {
    // Four-digit year, two-digit month followed by its name, two-digit day and two-digit hour,
    // each separated by a slash.
    const Regexx form("^\\d{4}/\\d{2}[A-Za-z]+/\\d{2}/\\d{2}$");
    const std::time_t before = std::time(nullptr);
    std::string name;
    DateTimeDirectory::formName(name);
    const std::time_t after = std::time(nullptr);
    EXPECT_TRUE(form.fullMatch(name)) << name;
    std::string nameBefore;
    std::string nameAfter;
    // The hour can change between the two time() calls, so the name from the no-argument call must
    // equal the name for one of the two bounding times.
    DateTimeDirectory::formName(nameBefore, before);
    DateTimeDirectory::formName(nameAfter, after);
    EXPECT_TRUE(name == nameBefore || name == nameAfter) << name;
}

TEST_F(DateTimeDirectoryTest, LargeStringIsReusedAndCut) {
    std::string name;
    // A large reserved capacity must not leak into the result: the string ends with exactly the
    // name's length.
    name.reserve(5000);
    DateTimeDirectory::formName(name, utc(2009, 11, 5, 14, 5));
    EXPECT_EQ(name, "2009/11November/05/14");
}

TEST_F(DateTimeDirectoryTest, TimeThatCannotBeBrokenDownGivesEmptyNameAndAssertion) {
    Telvaro::Test::LogCapture capture;
    std::string name = "old";
    // The largest time_t cannot be broken down into calendar fields, so the name is cleared and an
    // assertion is logged at ERROR level.
    DateTimeDirectory::formName(name, std::numeric_limits<std::time_t>::max());
    EXPECT_EQ(name, "");
    EXPECT_TRUE(capture.contains("", "Assertion failed (uiNumTries < uiMaxTries)", ERROR_LOG_LEVEL)) << capture.dump();
}

} // namespace
