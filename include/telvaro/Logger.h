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

    // Writes the text when the logger is enabled for the level.
    virtual void log(int in_iLevel, const std::string& in_strText, const char* in_szFile, int in_iLine) const;
    // Builds the event (null file and line -1: no location) and hands it to
    // callAppenders; no level test.
    virtual void forcedLog(int in_iLevel, const std::string& in_strText, const char* in_szFile, int in_iLine) const;
    // Delivers to this logger's appenders and, while additivity holds, to
    // those of each ancestor up to the root.
    virtual void callAppenders(const log4cplus::spi::InternalLoggingEvent& in_event) const;
    // How many appenders callAppenders would reach; 0: nobody listens.
    virtual unsigned getChainedNumAppender() const;
    // forcedLog at TRACE without location.
    virtual void forcedTrace(const char* in_szText) const;
    // Nothing to reset in a plain logger; true.
    bool reset() override;

    LogLevel getLogLevel() const;
    LogLevel getChainedLogLevel() const;
    // The level a TraceScope on this logger may rely on: its own level.
    LogLevel getKnownLogLevel() const { return getLogLevel(); }
    void setLogLevel(LogLevel in_level);
    bool isEnabledFor(LogLevel in_level) const { return log4cplus::Logger::isEnabledFor(in_level); }
    std::string getName() const { return log4cplus::Logger::getName(); }
    // The appender of that name on this logger or, while additivity holds,
    // on the nearest ancestor that has one; null when none.
    log4cplus::SharedAppenderPtr getChainedAppender(const std::string& in_strName);

    // ACE method tracing on exactly while "voxmantle.ace" is enabled for TRACE.
    static void configureACE_Trace();
    // Resets log4cplus and applies its basic configuration; true.
    static bool configureDefault();
    // The root logger has a level of its own and at least one appender.
    static bool configurationOK();
    // Serialises logger configuration (not recursive).
    static ACE_Thread_Mutex& sGetConfigMutex();

    // --- Configuration from the process parameters (global configuration) ---
    // Configures log4cplus from the entries of in_parameters whose first
    // name component is "log4cplus" (the whole configuration is replaced).
    // False, with the reasons written to out_errors, when there is no such
    // entry (the configuration in force stays) or when the root logger ends
    // up without a level or an appender (the default configuration is then
    // put back).
    static bool configure(const ParameterTrie& in_parameters, std::ostream& out_errors);
    // The same; the reasons are discarded.
    static bool configure(const ParameterTrie& in_parameters);
    // --- End of configuration from the process parameters ---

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

// The text of one log statement.  Each thread reuses one stream from one
// statement to the next (its buffer, kept between statements, and its locale
// set-up are made once); a statement built while another one is being built
// on the same thread gets a stream of its own.  Formatting flags, width,
// precision and fill start from the stream defaults in every statement.
class StatementSlot;
class StatementText {
public:
    StatementText();
    ~StatementText();
    StatementText(const StatementText&) = delete;
    StatementText& operator=(const StatementText&) = delete;

    std::ostream& stream() { return *m_pStream; }
    // The text written so far; valid until the next write or the end of
    // this object.
    const std::string& str();

private:
    StatementSlot* m_pSlot;
    std::ostream* m_pStream;
    bool m_bShared;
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
            ::Telvaro::StatementText telvaro_log_s_;                                  \
            telvaro_log_s_.stream() << expr;                                          \
            telvaro_log_l_.forcedLog(telvaro_log_lvl_, telvaro_log_s_.str(),          \
                                     ::Telvaro::logBaseName(__FILE__), __LINE__);     \
        }                                                                             \
    } while (0)

// Entry/exit tracer for the enclosing scope; the logger's known level
// (own level, or cached level for the cached-level loggers) decides.
#define TELVARO_TRACE_SCOPE(logger, scopeName)                                        \
    ::Telvaro::TraceScope telvaro_trace_scope_((logger), (scopeName), (logger).getKnownLogLevel())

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
