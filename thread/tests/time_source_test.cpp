// Time sources against the system clocks, the factory, local dates, and the
// clock of log events.
#include <telvaro/LogClock.h>
#include <telvaro/LoggingIdLogger.h>
#include <telvaro/Logger.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/TimeSource.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>

#include <sys/time.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Telvaro;

namespace {

// Reads the wall clock as whole microseconds since the epoch, so the readings of a source can be
// bracketed by two calls. For example, tv_sec 2 and tv_usec 5 give 2000005.
long long wallMicros() {
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_usec;
}

// Reads CLOCK_MONOTONIC on the same microsecond scale as wallMicros. Nanoseconds are truncated, so
// 1 s and 1900 ns give 1000001.
long long monotonicMicros() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Brings a source's ACE_Time_Value onto the microsecond scale of the two clock readers, so the
// results compare directly.
long long micros(const ACE_Time_Value& in_time) {
    return static_cast<long long>(in_time.sec()) * 1000000 + in_time.usec();
}

// A source whose time the test sets.
class FixedTimeSource : public TimeSourceImpl {
public:
    // m_time is public, so a test could move the time between readings.
    explicit FixedTimeSource(const ACE_Time_Value& in_time) : m_time(in_time) {}
    // Returning the stored value makes every date and log stamp derived from this source
    // predictable.
    ACE_Time_Value getTime() override { return m_time; }
    ACE_Time_Value m_time;
};

// Keeps the time stamps of the events it receives.
class StampAppender : public log4cplus::Appender {
public:
    // Runs the base's destructorImpl from the derived destructor, while m_mutex and m_vStamps
    // still exist.
    ~StampAppender() override { destructorImpl(); }
    // Holds nothing that needs releasing.
    void close() override {}
    // Returns a copy taken under the lock, so the caller reads a snapshot even if events still
    // arrive on other threads.
    std::vector<log4cplus::helpers::Time> stamps() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vStamps;
    }

protected:
    // Keeps only the event's time stamp, in arrival order.
    void append(const log4cplus::spi::InternalLoggingEvent& in_event) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vStamps.push_back(in_event.getTimestamp());
    }

private:
    std::mutex m_mutex;
    std::vector<log4cplus::helpers::Time> m_vStamps;
};

// Truncates to whole seconds since the epoch of the clock behind log4cplus::helpers::Time.
long long secondsOf(const log4cplus::helpers::Time& in_time) {
    return std::chrono::duration_cast<std::chrono::seconds>(in_time.time_since_epoch()).count();
}

} // namespace

// Each listed name, including an unknown one and the empty string, must give a
// GetTimeOfDayTimeSource whose reading lies between two wall-clock readings.
TEST(TimeSourceFactoryTest, EveryNameGivesAWallClockSource) {
    const char* const aszNames[] = {TimeSourceFactory::szPOSIX_TIME, TimeSourceFactory::szGET_TIME_OF_DAY,
                                    TimeSourceFactory::szHIGH_RES_TELVARO, TimeSourceFactory::szHIGH_RES_SYNCHRONIZER,
                                    "NoSuchSource", ""};
    for (const char* szName : aszNames) {
        SCOPED_TRACE(szName);
        std::unique_ptr<TimeSource> pSource(TimeSourceFactory::newTimeSource(szName));
        ASSERT_NE(pSource, nullptr);
        EXPECT_NE(dynamic_cast<GetTimeOfDayTimeSource*>(pSource.get()), nullptr);
        const long long before = wallMicros();
        const long long got = micros(pSource->getTime());
        const long long after = wallMicros();
        EXPECT_LE(before, got);
        EXPECT_LE(got, after);
    }
    // The configuration key that the parameter-trie overload of newTimeSource reads.
    EXPECT_STREQ(TimeSourceFactory::getConfigParamName(), "voxmantle.thread.timeSource");
}

// A trie without the key gives no source at all. With the key set, the source is a wall-clock one
// and its configure call returns false.
TEST(TimeSourceFactoryTest, ConfiguredSourceOrNone) {
    ParameterTrie empty;
    EXPECT_EQ(TimeSourceFactory::newTimeSource(empty), nullptr);

    ParameterTrie config;
    config.setStringParameter("voxmantle.thread.timeSource", "HighResTelvaroTimeSource");
    std::unique_ptr<TimeSource> pSource(TimeSourceFactory::newTimeSource(config));
    ASSERT_NE(pSource, nullptr);
    EXPECT_NE(dynamic_cast<GetTimeOfDayTimeSource*>(pSource.get()), nullptr);
    EXPECT_FALSE(pSource->configure(config));
}

// PosixTimeSource is checked against the monotonic clock, not the wall clock.
TEST(TimeSourceTest, PosixSourceFollowsTheMonotonicClock) {
    PosixTimeSource source;
    const long long before = monotonicMicros();
    const long long got = micros(source.getTime());
    const long long after = monotonicMicros();
    EXPECT_LE(before, got);
    EXPECT_LE(got, after);
}

TEST(TimeSourceTest, DateTimeIsTheLocalDateOfTheTime) {
    struct Case {
        long lSeconds;
        long lMicros;
    };
    // The cases are the epoch itself, a value with a fractional part, and a value 86399 s (one
    // second short of a day) past a base with the largest microsecond count, 999999.
    const Case aCases[] = {{0, 0}, {1741132800, 123456}, {951782400 + 86399, 999999}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.lSeconds);
        FixedTimeSource source(ACE_Time_Value(c.lSeconds, c.lMicros));
        const ACE_Date_Time date = source.getDateTime();
        const time_t seconds = c.lSeconds;
        struct tm local;
        ASSERT_NE(::localtime_r(&seconds, &local), nullptr);
        // struct tm counts years from 1900 and months from 0, hence the +1900 and +1.
        EXPECT_EQ(date.year(), local.tm_year + 1900);
        EXPECT_EQ(date.month(), local.tm_mon + 1);
        EXPECT_EQ(date.day(), local.tm_mday);
        EXPECT_EQ(date.hour(), local.tm_hour);
        EXPECT_EQ(date.minute(), local.tm_min);
        EXPECT_EQ(date.second(), local.tm_sec);
        EXPECT_EQ(date.weekday(), local.tm_wday);
        // The microseconds are passed through unchanged from the source's time.
        EXPECT_EQ(date.microsec(), c.lMicros);
    }
}

// While a source is registered, log events, including those of a LoggingIdLogger, carry its time.
// Once it is destroyed, the system clock stamps them again.
TEST(TimeSourceTest, RegisteredSourceStampsLogEventsUntilItGoes) {
    Telvaro::Test::LogCapture capture;
    log4cplus::SharedAppenderPtr pAppender(new StampAppender);
    // The shared pointer keeps the appender alive, and the raw pointer reads its stamps after it
    // is removed.
    StampAppender* pStamps = static_cast<StampAppender*>(pAppender.get());
    Logger logger("voxmantle.test.TimeSourceStamp");
    logger.addAppender(pAppender);

    {
        FixedTimeSource source(ACE_Time_Value(1000, 250));
        source.registerLog4plusTimer();
        source.registerLog4plusTimer();  // once is enough; nothing changes
        EXPECT_TRUE(LogClock::hasProvider());
        TELVARO_LOG_ERROR(logger, "stamped by the source");
        LoggingIdLogger idLogger(logger);
        idLogger.addLoggingId("id");
        TELVARO_LOG_ERROR(idLogger, "stamped too");
    }
    // Destroying the source at the end of the block is what removes the provider.
    EXPECT_FALSE(LogClock::hasProvider());
    TELVARO_LOG_ERROR(logger, "stamped by the system clock");
    // Removing the appender first means no later event adds a stamp before they are read.
    logger.removeAppender(pAppender);

    const std::vector<log4cplus::helpers::Time> stamps = pStamps->stamps();
    ASSERT_EQ(stamps.size(), 3u);
    EXPECT_EQ(secondsOf(stamps[0]), 1000);
    // 1000 s and 250 µs give 1000 × 1000000 + 250 = 1000000250, so the microseconds reach the
    // stamp too.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(stamps[0].time_since_epoch()).count(), 1000000250);
    EXPECT_EQ(secondsOf(stamps[1]), 1000);
    // The third stamp only has to be within 5 s of the wall clock read here.
    EXPECT_NEAR(static_cast<double>(secondsOf(stamps[2])), static_cast<double>(wallMicros() / 1000000), 5.0);
}
