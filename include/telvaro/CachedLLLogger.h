// A logger that can remember a log level, so that the level test of a
// statement is one int comparison instead of a walk through log4cplus.
#ifndef TELVARO_CACHEDLLLOGGER_H
#define TELVARO_CACHEDLLLOGGER_H

#include <telvaro/Logger.h>

namespace Telvaro {

// The cache is -1 (nothing cached: log4cplus decides) or the level below
// which the logger counts as disabled.  Owners refresh it at points of their
// own choosing, usually with getChainedLogLevel(); nothing refreshes it by
// itself.  Not locked: the owner's thread reads and writes it.
class CachedLLLogger : public Logger {
public:
    CachedLLLogger();
    explicit CachedLLLogger(const std::string& in_strName);
    explicit CachedLLLogger(const char* in_szName);
    CachedLLLogger(const Logger& in_logger);
    CachedLLLogger(const CachedLLLogger& in_other);
    CachedLLLogger& operator=(const Logger& in_logger);
    CachedLLLogger& operator=(const CachedLLLogger& in_other);
    ~CachedLLLogger() override;

    bool reset() override;
    // Writes through forcedLog when the cached test passes; no appender test.
    void log(int in_iLevel, const std::string& in_strText, const char* in_szFile, int in_iLine) const override;

    bool isEnabledFor(LogLevel in_level) const {
        return m_iCachedLogLevel == NOT_SET_LOG_LEVEL ? Logger::isEnabledFor(in_level)
                                                       : in_level >= m_iCachedLogLevel;
    }
    // Sets the level in log4cplus and in the cache.
    void setLogLevel(LogLevel in_level);

    int getCachedLogLevel() const { return m_iCachedLogLevel; }
    void setCachedLogLevel(int in_iLevel) { m_iCachedLogLevel = in_iLevel; }
    // Fills the cache with the logger's effective level.
    void refreshCachedLogLevel() { m_iCachedLogLevel = getChainedLogLevel(); }

    // The level a TraceScope on this logger relies on: the cached level, or
    // the chained level when nothing is cached.
    LogLevel getKnownLogLevel() const {
        return m_iCachedLogLevel != NOT_SET_LOG_LEVEL ? m_iCachedLogLevel : getChainedLogLevel();
    }

    int m_iCachedLogLevel;
};

// A source file's cached-level logger; deleted by the ACE object manager at
// process exit.
class AceCleanupCachedLLLogger : public CachedLLLogger {
public:
    explicit AceCleanupCachedLLLogger(const char* in_szName);
    ~AceCleanupCachedLLLogger() override;
    static void cleanupFunc(void* in_pObject, void* in_pParam);
};

} // namespace Telvaro

// Like TELVARO_FILE_SCOPE_LOGGER, with a cached-level logger.
#define TELVARO_FILE_SCOPE_CACHED_LOGGER(name)                                        \
    namespace {                                                                       \
    ::Telvaro::AceCleanupCachedLLLogger* fileScopeLogger() {                          \
        static ::Telvaro::AceCleanupCachedLLLogger* const s_pLogger =                 \
            new ::Telvaro::AceCleanupCachedLLLogger(name);                            \
        return s_pLogger;                                                             \
    }                                                                                 \
    [[maybe_unused]] ::Telvaro::AceCleanupCachedLLLogger* const                       \
        __force_init_logger__fileScopeLogger = fileScopeLogger();                     \
    }

#endif
