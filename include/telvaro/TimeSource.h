// Time sources: the current time as an ACE time value and the local date
// derived from it.  Components take one from TimeSourceFactory instead of
// reading the clock themselves.  Whatever name is asked for, the factory
// makes a gettimeofday source; PosixTimeSource (the monotonic clock) exists
// but the factory never makes it.
#ifndef TELVARO_TIMESOURCE_H
#define TELVARO_TIMESOURCE_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/ReferenceCount.h>

#include <ace/Date_Time.h>
#include <ace/Time_Value.h>

#include <log4cplus/helpers/timehelper.h>

namespace Telvaro {

class ROConfiguration;

class TimeSource {
public:
    virtual ~TimeSource() {}
    virtual ACE_Date_Time getDateTime() = 0;
    virtual ACE_Time_Value getTime() = 0;
    virtual bool configure(const ROConfiguration& in_config) = 0;
    // Log event time stamps come from this source for as long as it lives.
    virtual void registerLog4plusTimer() = 0;
};

class TimeSourceImpl : public TimeSource {
public:
    // Installs its time source as the clock of log events; the destructor
    // restores the logging library's own clock.
    class Log4cplusTimeProvider {
    public:
        explicit Log4cplusTimeProvider(TimeSource& in_source);
        ~Log4cplusTimeProvider();
        Log4cplusTimeProvider(const Log4cplusTimeProvider&) = delete;
        Log4cplusTimeProvider& operator=(const Log4cplusTimeProvider&) = delete;
        // in_pContext: the TimeSource.
        static log4cplus::helpers::Time getTimeOfDayLog4cplus(void* in_pContext);

    private:
        TimeSource& m_source;
    };

    TimeSourceImpl();
    ~TimeSourceImpl() override;
    // Local date and time of getTime() (microseconds included).
    ACE_Date_Time getDateTime() override;
    // Reads nothing; false.
    bool configure(const ROConfiguration& in_config) override;
    // Once; a second call changes nothing.
    void registerLog4plusTimer() override;

private:
    CountedObjPtr<Log4cplusTimeProvider, ReferenceCount> m_pTimeProvider;
};

class GetTimeOfDayTimeSource : public TimeSourceImpl {
public:
    // gettimeofday; (-1 s, 0 us) when it fails.
    ACE_Time_Value getTime() override;
};

class PosixTimeSource : public TimeSourceImpl {
public:
    // CLOCK_MONOTONIC; on failure an ERROR line and the wall-clock time.
    ACE_Time_Value getTime() override;
};

class TimeSourceFactory {
public:
    static const char* const szPOSIX_TIME;             // "PosixTimeSource"
    static const char* const szGET_TIME_OF_DAY;        // "GetTimeOfDayTimeSource"
    static const char* const szHIGH_RES_TELVARO;       // "HighResTelvaroTimeSource"
    static const char* const szHIGH_RES_SYNCHRONIZER;  // "HighResSynchronizerTimeSource"
    static const char* const s_szTHREAD_TIMESOURCE_PARAM;  // "voxmantle.thread.timeSource"

    TimeSourceFactory() = delete;

    static const char* getConfigParamName();
    // A new GetTimeOfDayTimeSource whatever the name; owned by the caller.
    static TimeSource* newTimeSource(const char* in_szName);
    // The configured source (configured), or null when the parameter has no
    // value; owned by the caller.
    static TimeSource* newTimeSource(const ROConfiguration& in_config);
};

} // namespace Telvaro

#endif
