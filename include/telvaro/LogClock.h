// The clock that stamps log events.  The logging library reads the system
// clock itself and offers no way to replace it; our loggers (Logger,
// LoggingIdLogger and the appenders built on them) stamp every event they
// make with LogClock::now(), which calls the installed time-of-day provider,
// or takes the library's own time when none is installed.
//
// Installing and restoring may happen on any thread while others log: a
// provider is never called after restoreDefaultTimeOfDayProvider() (or a
// replacing setTimeOfDayProvider()) has returned, so its context may be
// destroyed right after.
#ifndef TELVARO_LOGCLOCK_H
#define TELVARO_LOGCLOCK_H

#include <log4cplus/helpers/timehelper.h>

namespace log4cplus {
namespace spi {
class InternalLoggingEvent;
}
} // namespace log4cplus

namespace Telvaro {

class LogClock {
public:
    typedef log4cplus::helpers::Time (*TimeOfDayProvider)(void* in_pContext);

    LogClock() = delete;

    static void setTimeOfDayProvider(TimeOfDayProvider in_pProvider, void* in_pContext);
    static void restoreDefaultTimeOfDayProvider();
    static bool hasProvider();
    // The provider's time, or the logging library's now().
    static log4cplus::helpers::Time now();
    // Gives the event the provider's time; leaves it alone without provider.
    static void stamp(log4cplus::spi::InternalLoggingEvent& io_event);
};

} // namespace Telvaro

#endif
