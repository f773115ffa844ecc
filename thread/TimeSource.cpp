// Time sources and their factory.
#include <telvaro/TimeSource.h>

#include <telvaro/Configuration.h>
#include <telvaro/LogClock.h>
#include <telvaro/Logger.h>

#include <ace/OS_NS_string.h>

#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <string>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.TimeSource")

namespace {
// Each logger is heap-allocated on its first call, and the same pointer is returned afterwards.
Telvaro::AceCleanupLogger* factoryLogger() {
    static Telvaro::AceCleanupLogger* const s_pLogger = new Telvaro::AceCleanupLogger("voxmantle.thread.TimeSourceFactory");
    return s_pLogger;
}
Telvaro::AceCleanupLogger* gettimeofdayLogger() {
    static Telvaro::AceCleanupLogger* const s_pLogger =
        new Telvaro::AceCleanupLogger("voxmantle.thread.TimeSource.GetTimeOfDayTimeSource");
    return s_pLogger;
}
Telvaro::AceCleanupLogger* posixLogger() {
    static Telvaro::AceCleanupLogger* const s_pLogger =
        new Telvaro::AceCleanupLogger("voxmantle.thread.TimeSource.PosixTimeSource");
    return s_pLogger;
}
// Calling the three accessors here creates the loggers during this file's static initialization
// rather than at their first log call.
[[maybe_unused]] Telvaro::AceCleanupLogger* const s_forceFactoryLogger = factoryLogger();
[[maybe_unused]] Telvaro::AceCleanupLogger* const s_forceGettimeofdayLogger = gettimeofdayLogger();
[[maybe_unused]] Telvaro::AceCleanupLogger* const s_forcePosixLogger = posixLogger();
} // namespace

namespace Telvaro {

// ---------------------------------------------------------------------------
// TimeSourceImpl::Log4cplusTimeProvider

TimeSourceImpl::Log4cplusTimeProvider::Log4cplusTimeProvider(TimeSource& in_source) : m_source(in_source) {
    // From here on, log timestamps are read from m_source through the static callback, with the
    // source's address as context, so the source must outlive this object.
    LogClock::setTimeOfDayProvider(&getTimeOfDayLog4cplus, &m_source);
}

// Puts back the clock's default time-of-day provider.
TimeSourceImpl::Log4cplusTimeProvider::~Log4cplusTimeProvider() { LogClock::restoreDefaultTimeOfDayProvider(); }

log4cplus::helpers::Time TimeSourceImpl::Log4cplusTimeProvider::getTimeOfDayLog4cplus(void* in_pContext) {
    const ACE_Time_Value now = static_cast<TimeSource*>(in_pContext)->getTime();
    // Seconds and microseconds are joined: sec 100 and usec 250000 give a time 100.25 s after the
    // epoch.
    return log4cplus::helpers::from_time_t(static_cast<time_t>(now.sec())) +
           std::chrono::microseconds(now.usec());
}

// ---------------------------------------------------------------------------
// TimeSourceImpl

TimeSourceImpl::TimeSourceImpl() {}

TimeSourceImpl::~TimeSourceImpl() {}

ACE_Date_Time TimeSourceImpl::getDateTime() {
    // Built from getTime() of the concrete source, so the broken-down date follows whatever clock
    // that source reads.
    const ACE_Time_Value now = getTime();
    const time_t seconds = static_cast<time_t>(now.sec());
    struct tm local;
    ACE_Date_Time result;
    // If localtime_r fails, the default-constructed ACE_Date_Time is returned unchanged. tm_mon
    // counts from 0 and tm_year from 1900, hence the shifts below.
    if (::localtime_r(&seconds, &local)) {
        result.day(local.tm_mday);
        result.month(local.tm_mon + 1);
        result.year(local.tm_year + 1900);
        result.hour(local.tm_hour);
        result.minute(local.tm_min);
        result.second(local.tm_sec);
        result.microsec(now.usec());
        result.weekday(local.tm_wday);
    }
    return result;
}

// The base reads no settings and reports false.
bool TimeSourceImpl::configure(const ROConfiguration&) { return false; }

void TimeSourceImpl::registerLog4plusTimer() {
    // A second call keeps the provider already registered.
    if (!m_pTimeProvider.isNull()) return;
    m_pTimeProvider = CountedObjPtr<Log4cplusTimeProvider, ReferenceCount>(new Log4cplusTimeProvider(*this));
}

// ---------------------------------------------------------------------------
// Concrete sources

ACE_Time_Value GetTimeOfDayTimeSource::getTime() {
    struct timeval now;
    // A failed gettimeofday is reported as the value (-1, 0).
    if (::gettimeofday(&now, nullptr) != 0) return ACE_Time_Value(-1, 0);
    ACE_Time_Value result(now.tv_sec, now.tv_usec);
    return result;
}

ACE_Time_Value PosixTimeSource::getTime() {
    struct timespec now;
    // CLOCK_MONOTONIC counts from an unspecified start, not the epoch. On failure the wall clock
    // is read instead, on each such call, with an error logged each time.
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        const int iError = errno;
        TELVARO_LOG_ERROR(*posixLogger(), "Failed to get CLOCK_MONOTONIC time (" << ACE_OS::strerror(iError)
                                                                                   << "), defaulting to gettimeofday()");
        struct timeval wall;
        if (::gettimeofday(&wall, nullptr) != 0) return ACE_Time_Value(-1, 0);
        ACE_Time_Value result(wall.tv_sec, wall.tv_usec);
        return result;
    }
    // Nanoseconds become microseconds by truncation: 1,500,999 ns gives 1500 µs.
    ACE_Time_Value result(now.tv_sec, now.tv_nsec / 1000);
    return result;
}

// ---------------------------------------------------------------------------
// TimeSourceFactory

const char* const TimeSourceFactory::szPOSIX_TIME = "PosixTimeSource";
const char* const TimeSourceFactory::szGET_TIME_OF_DAY = "GetTimeOfDayTimeSource";
const char* const TimeSourceFactory::szHIGH_RES_TELVARO = "HighResTelvaroTimeSource";
const char* const TimeSourceFactory::szHIGH_RES_SYNCHRONIZER = "HighResSynchronizerTimeSource";
const char* const TimeSourceFactory::s_szTHREAD_TIMESOURCE_PARAM = "voxmantle.thread.timeSource";

const char* TimeSourceFactory::getConfigParamName() { return s_szTHREAD_TIMESOURCE_PARAM; }

TimeSource* TimeSourceFactory::newTimeSource(const char*) { return new GetTimeOfDayTimeSource; }

TimeSource* TimeSourceFactory::newTimeSource(const ROConfiguration& in_config) {
    std::string strName(szGET_TIME_OF_DAY);
    // strName starts as the gettimeofday source's name. A false return from getStringParameter
    // yields nullptr, and no source is made.
    if (!in_config.getStringParameter(s_szTHREAD_TIMESOURCE_PARAM, strName)) return nullptr;
    TimeSource* pSource = newTimeSource(strName.c_str());
    // The new source may read its own settings; the base configure ignores them.
    pSource->configure(in_config);
    return pSource;
}

} // namespace Telvaro
