// Logger family over log4cplus: levels, the statement macros, per-file loggers
// and the entry/exit tracer.
#ifndef TELVARO_LOGGER_H
#define TELVARO_LOGGER_H

#include <telvaro/Object.h>

#include <log4cplus/logger.h>
#include <log4cplus/appender.h>

#include <cstring>
#include <ostream>
#include <sstream>
#include <string>

class ACE_Thread_Mutex;

namespace Telvaro {

class ParameterTrie;

typedef int LogLevel;

enum {
    NOT_SET_LOG_LEVEL = -1,
    TRACE_LOG_LEVEL = 0,
    DEBUG_LOG_LEVEL = 10000,
    INFO_LOG_LEVEL = 20000,
    WARN_LOG_LEVEL = 30000,
    ERROR_LOG_LEVEL = 40000,
    FATAL_LOG_LEVEL = 50000
};

// Maps "TRACE_LOG_LEVEL" ... "FATAL_LOG_LEVEL" (any case) to the level, else -1.
LogLevel parseLogLevelString(const char* in_szText);

// A named logger: a handle on the log4cplus logger of that name.  Copies
// share the underlying logger.  The virtual operations let the richer
// loggers change how a text becomes an event and where the event goes.
class Logger : public log4cplus::Logger, public Resettable {
public:
    Logger();
    explicit Logger(const std::string& in_strName);
    explicit Logger(const char* in_szName);
    Logger(const Logger& in_other);
    Logger& operator=(const Logger& in_other);
    ~Logger() override;

    virtual void log(int in_iLevel, const std::string& in_strText, const char* in_szFile, int in_iLine) const;
    virtual void forcedLog(int in_iLevel, const std::string& in_strText, const char* in_szFile, int in_iLine) const;
    virtual void callAppenders(const log4cplus::spi::InternalLoggingEvent& in_event) const;
    virtual unsigned getChainedNumAppender() const;
    virtual void forcedTrace(const char* in_szText) const;
    bool reset() override;

    LogLevel getLogLevel() const;
    LogLevel getChainedLogLevel() const;
    void setLogLevel(LogLevel in_level);
    bool isEnabledFor(LogLevel in_level) const { return log4cplus::Logger::isEnabledFor(in_level); }
    std::string getName() const { return log4cplus::Logger::getName(); }
    log4cplus::SharedAppenderPtr getChainedAppender(const std::string& in_strName);

    static void configureACE_Trace();
    static bool configureDefault();
    static bool configurationOK();
    static ACE_Thread_Mutex& sGetConfigMutex();

protected:
    // Wraps an existing log4cplus handle (used to walk up the parent chain).
    explicit Logger(const log4cplus::Logger& in_logger);
};

// A source file's own logger; lives until process exit, when the ACE object
// manager deletes it.
class AceCleanupLogger : public Logger {
public:
    explicit AceCleanupLogger(const char* in_szName);
    ~AceCleanupLogger() override;
    static void cleanupFunc(void* in_pObject, void* in_pParam);
};

// Writes "entering <scope>" and "exiting <scope>" at TRACE.
class TraceScope {
public:
    TraceScope(const Logger& in_logger, const char* in_szScopeName, LogLevel in_knownLevel);
    ~TraceScope() { if (m_bEnabled) dtorLog(); }
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;
    bool isEnabled() const { return m_bEnabled; }

private:
    void ctorLog();
    void dtorLog();

    const Logger& m_logger;
    const char* m_szScopeName;
    bool m_bEnabled;
};

// Source file name without its directories, for log locations.
inline const char* logBaseName(const char* in_szFile) {
    if (!in_szFile) return in_szFile;
    const char* p = std::strrchr(in_szFile, '/');
    return p ? p + 1 : in_szFile;
}

} // namespace Telvaro

// ---------------------------------------------------------------------------
// The statement protocol: level test, appender test, then (only then) build
// the text and hand it to forcedLog with the statement's file and line.
#define TELVARO_LOG(logger, level, expr)                                              \
    do {                                                                              \
        const auto& telvaro_log_l_ = (logger);                                        \
        const ::Telvaro::LogLevel telvaro_log_lvl_ = (level);                         \
        if (telvaro_log_l_.isEnabledFor(telvaro_log_lvl_) &&                          \
            telvaro_log_l_.getChainedNumAppender() != 0) {                            \
            std::ostringstream telvaro_log_s_;                                        \
            telvaro_log_s_ << expr;                                                   \
            telvaro_log_l_.forcedLog(telvaro_log_lvl_, telvaro_log_s_.str(),          \
                                     ::Telvaro::logBaseName(__FILE__), __LINE__);     \
        }                                                                             \
    } while (0)

#define TELVARO_LOG_TRACE(logger, expr) TELVARO_LOG(logger, ::Telvaro::TRACE_LOG_LEVEL, expr)
#define TELVARO_LOG_DEBUG(logger, expr) TELVARO_LOG(logger, ::Telvaro::DEBUG_LOG_LEVEL, expr)
#define TELVARO_LOG_INFO(logger, expr) TELVARO_LOG(logger, ::Telvaro::INFO_LOG_LEVEL, expr)
#define TELVARO_LOG_WARN(logger, expr) TELVARO_LOG(logger, ::Telvaro::WARN_LOG_LEVEL, expr)
#define TELVARO_LOG_ERROR(logger, expr) TELVARO_LOG(logger, ::Telvaro::ERROR_LOG_LEVEL, expr)
#define TELVARO_LOG_FATAL(logger, expr) TELVARO_LOG(logger, ::Telvaro::FATAL_LOG_LEVEL, expr)

// Defines this source file's fileScopeLogger() and creates the logger when
// the library is loaded.  Use once per .cpp, at namespace scope, outside any
// namespace:  TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.Assertion")
#define TELVARO_FILE_SCOPE_LOGGER(name)                                               \
    namespace {                                                                       \
    ::Telvaro::AceCleanupLogger* fileScopeLogger() {                                  \
        static ::Telvaro::AceCleanupLogger* const s_pLogger =                         \
            new ::Telvaro::AceCleanupLogger(name);                                    \
        return s_pLogger;                                                             \
    }                                                                                 \
    [[maybe_unused]] ::Telvaro::AceCleanupLogger* const                               \
        __force_init_logger__fileScopeLogger = fileScopeLogger();                     \
    }

#endif
