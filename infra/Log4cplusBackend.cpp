// ACE's log channel written through the logger family, and the bridge
// between syslog severities and log levels.
#include <telvaro/Log4cplusBackend.h>

#include <telvaro/OS.h>

#include <ace/Log_Priority.h>
#include <ace/Log_Record.h>

#include <cstdarg>
#include <string>

namespace Telvaro {

namespace {

const char* const s_szAceLoggerName = "voxmantle.ace";
const char* const s_szSyslogLoggerName = "voxmantle.infra.Syslog";

// Size of the buffer a syslog-style message is formatted into.
const unsigned long s_ulSyslogBufferSize = 1024;

// Kept to the end of the process, like the "voxmantle.ace" logger.
const Logger& syslogLogger() {
    static const Logger* const s_pLogger = new Logger(s_szSyslogLoggerName);
    return *s_pLogger;
}

} // namespace

// ---------------------------------------------------------------------------
// Log4cplusBackend

Log4cplusBackend::~Log4cplusBackend() { close(); }

int Log4cplusBackend::open(const ACE_TCHAR*) { return 0; }

int Log4cplusBackend::reset() { return close(); }

int Log4cplusBackend::close() { return 0; }

const Logger& Log4cplusBackend::getLogger() {
    static const Logger* const s_pLogger = new Logger(s_szAceLoggerName);
    return *s_pLogger;
}

ssize_t Log4cplusBackend::log(ACE_Log_Record& in_record) {
    const char* const szText = in_record.msg_data();
    const std::string strText(szText ? szText : "");
    const Logger& logger = getLogger();
    switch (in_record.type()) {
    case LM_SHUTDOWN:
    case LM_TRACE:
    case LM_STARTUP:
        // Method traces: the level decides alone, so a trace costs no walk
        // over the appenders when tracing is off.
        logger.log(TRACE_LOG_LEVEL, strText, nullptr, -1);
        break;
    case LM_DEBUG:
        TELVARO_LOG_DEBUG(logger, strText);
        break;
    case LM_INFO:
        TELVARO_LOG_INFO(logger, strText);
        break;
    case LM_NOTICE:
    case LM_WARNING:
        TELVARO_LOG_WARN(logger, strText);
        break;
    case LM_ERROR:
        TELVARO_LOG_ERROR(logger, strText);
        break;
    default:
        TELVARO_LOG_FATAL(logger, strText);
        break;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Level conversions

Fallible<unsigned> loglevelToSyslogLevel(LogLevel in_level) {
    switch (in_level) {
    case TRACE_LOG_LEVEL: return 7u;
    case DEBUG_LOG_LEVEL: return 6u;
    case INFO_LOG_LEVEL: return 5u;
    case WARN_LOG_LEVEL: return 4u;
    case ERROR_LOG_LEVEL: return 3u;
    case FATAL_LOG_LEVEL: return 2u;
    default: return Fallible<unsigned>();
    }
}

Fallible<LogLevel> syslogLevelToLoglevel(unsigned in_uiSeverity) {
    switch (in_uiSeverity) {
    case 0: return LogLevel(FATAL_LOG_LEVEL);
    case 1:
    case 2:
    case 3: return LogLevel(ERROR_LOG_LEVEL);
    case 4: return LogLevel(WARN_LOG_LEVEL);
    case 5:
    case 6: return LogLevel(INFO_LOG_LEVEL);
    case 7: return LogLevel(DEBUG_LOG_LEVEL);
    default: return Fallible<LogLevel>();
    }
}

// ---------------------------------------------------------------------------
// syslogToLogger

void syslogToLogger(int in_iSeverity, const char* in_szFormat, ...) {
    const Logger& logger = syslogLogger();

    char szBuffer[s_ulSyslogBufferSize];
    int iLength = -1;
    if (in_szFormat) {
        va_list args;
        va_start(args, in_szFormat);
        iLength = OS::vsnprintf(szBuffer, sizeof szBuffer, in_szFormat, args);
        va_end(args);
    }
    // A negative length becomes huge as unsigned: formatting failures and
    // truncated messages are refused alike.
    if (static_cast<unsigned>(iLength) >= s_ulSyslogBufferSize) {
        TELVARO_LOG_ERROR(logger, "Telvaro::syslogToLogger" << " failed");
        return;
    }

    LogLevel level = ERROR_LOG_LEVEL;
    const Fallible<LogLevel> converted = syslogLevelToLoglevel(static_cast<unsigned>(in_iSeverity));
    if (converted.isValid()) {
        level = converted.value();
    } else {
        TELVARO_LOG_ERROR(logger, "failed to convert syslog level " << in_iSeverity << " to a telvaro log level");
    }
    TELVARO_LOG(logger, level, szBuffer);
}

} // namespace Telvaro
