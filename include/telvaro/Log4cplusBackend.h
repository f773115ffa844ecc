// ACE's log channel written through the logger family, the conversions
// between log levels and syslog severities, and a printf-style entry for
// syslog-style messages.
#ifndef TELVARO_LOG4CPLUSBACKEND_H
#define TELVARO_LOG4CPLUSBACKEND_H

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <ace/Log_Msg_Backend.h>

class ACE_Log_Record;

namespace Telvaro {

// Custom back end of ACE's log channel: every record becomes a statement on
// the logger "voxmantle.ace" at the level its priority maps to (shutdown,
// trace and startup records at TRACE, debug at DEBUG, info at INFO, notice
// and warning at WARN, error at ERROR, anything else at FATAL).  Stateless:
// ACE may call it from any thread.
class Log4cplusBackend : public ACE_Log_Msg_Backend {
public:
    Log4cplusBackend() {}
    ~Log4cplusBackend() override;
    Log4cplusBackend(const Log4cplusBackend&) = delete;
    Log4cplusBackend& operator=(const Log4cplusBackend&) = delete;

    // 0.
    int open(const ACE_TCHAR* in_szLoggerKey) override;
    // close(); its result.
    int reset() override;
    // 0.
    int close() override;
    // Writes the record's text, unchanged, on "voxmantle.ace"; 0.
    ssize_t log(ACE_Log_Record& in_record) override;

    // The logger "voxmantle.ace".  It lives to the very end of the process:
    // ACE may still log while its object manager tears the process down.
    static const Logger& getLogger();
};

// Syslog severity of a log level: TRACE 7, DEBUG 6, INFO 5, WARN 4, ERROR 3,
// FATAL 2; invalid for any other value.
Fallible<unsigned> loglevelToSyslogLevel(LogLevel in_level);

// Log level of a syslog severity: 0 FATAL, 1 to 3 ERROR, 4 WARN, 5 and 6
// INFO, 7 DEBUG; invalid for any other value.
Fallible<LogLevel> syslogLevelToLoglevel(unsigned in_uiSeverity);

// Formats the message (at most 1023 characters) and writes it on
// "voxmantle.infra.Syslog" at the level of the syslog severity.  A severity
// outside 0 to 7 is reported and the message written at ERROR; a message
// that cannot be formatted or does not fit is reported and not written.
void syslogToLogger(int in_iSeverity, const char* in_szFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

} // namespace Telvaro

#endif
