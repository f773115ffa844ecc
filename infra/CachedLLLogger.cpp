/*
 * Wraps a named Logger with a cached log level. The cache starts as NOT_SET_LOG_LEVEL, goes back
 * to it after reset or after assignment from a plain Logger, and is filled by setLogLevel
 * alongside the logger's own level. AceCleanupCachedLLLogger adds lifetime handling: each instance
 * registers itself with the ACE object manager, which deletes it at exit through cleanupFunc
 * unless the object was deleted earlier and unregistered.
 */
#include <telvaro/CachedLLLogger.h>

#include <ace/Object_Manager.h>

namespace Telvaro {

namespace {
// Trace line about a logger's own creation or deletion; level test only.
void ownTrace(const char* in_szWhat, const std::string& in_strName) {
    // A separate logger is used so that these lines fall under the logger category, not under the
    // name of the logger being traced.
    const Logger own("voxmantle.infra.Logger");
    if (own.isEnabledFor(TRACE_LOG_LEVEL)) {
        own.forcedLog(TRACE_LOG_LEVEL, std::string(in_szWhat) + " name = " + in_strName, nullptr, -1);
    }
}
} // namespace

CachedLLLogger::CachedLLLogger() : m_iCachedLogLevel(NOT_SET_LOG_LEVEL) {}

CachedLLLogger::CachedLLLogger(const std::string& in_strName)
    : Logger(in_strName), m_iCachedLogLevel(NOT_SET_LOG_LEVEL) {}

CachedLLLogger::CachedLLLogger(const char* in_szName) : Logger(in_szName), m_iCachedLogLevel(NOT_SET_LOG_LEVEL) {}

CachedLLLogger::CachedLLLogger(const Logger& in_logger) : Logger(in_logger), m_iCachedLogLevel(NOT_SET_LOG_LEVEL) {}

CachedLLLogger::CachedLLLogger(const CachedLLLogger& in_other)
    : Object(), Logger(in_other), m_iCachedLogLevel(in_other.m_iCachedLogLevel) {}

CachedLLLogger& CachedLLLogger::operator=(const Logger& in_logger) {
    if (static_cast<const Logger*>(this) != &in_logger) Logger::operator=(in_logger);
    // A plain Logger carries no cached level, so the cache is cleared even when assigning to
    // itself.
    m_iCachedLogLevel = NOT_SET_LOG_LEVEL;
    return *this;
}

CachedLLLogger& CachedLLLogger::operator=(const CachedLLLogger& in_other) {
    if (this == &in_other) return *this;
    Logger::operator=(in_other);
    m_iCachedLogLevel = in_other.m_iCachedLogLevel;
    return *this;
}

CachedLLLogger::~CachedLLLogger() {}

bool CachedLLLogger::reset() {
    m_iCachedLogLevel = NOT_SET_LOG_LEVEL;
    return true;
}

void CachedLLLogger::log(int in_iLevel, const std::string& in_strText, const char* in_szFile, int in_iLine) const {
    // isEnabledFor decides first, so a disabled level never builds the event.
    if (isEnabledFor(in_iLevel)) forcedLog(in_iLevel, in_strText, in_szFile, in_iLine);
}

void CachedLLLogger::setLogLevel(LogLevel in_level) {
    Logger::setLogLevel(in_level);
    m_iCachedLogLevel = in_level;
}

AceCleanupCachedLLLogger::AceCleanupCachedLLLogger(const char* in_szName) : CachedLLLogger(in_szName) {
    ownTrace("AceCleanupCachedLLLogger::AceCleanupCachedLLLogger", getName());
    // Registration hands ownership to the object manager, which deletes the object through
    // cleanupFunc, so an instance made this way must be on the heap.
    ACE_Object_Manager::at_exit(this, &AceCleanupCachedLLLogger::cleanupFunc, nullptr,
                                "Telvaro::AceCleanupCachedLLLogger");
}

AceCleanupCachedLLLogger::~AceCleanupCachedLLLogger() {
    ownTrace("AceCleanupCachedLLLogger::~AceCleanupCachedLLLogger", getName());
    // Deleted before exit: the object manager must not delete it again.
    if (!ACE_Object_Manager::shutting_down()) ACE_Object_Manager::remove_at_exit(this);
}

void AceCleanupCachedLLLogger::cleanupFunc(void* in_pObject, void*) {
    if (in_pObject) delete static_cast<AceCleanupCachedLLLogger*>(in_pObject);
}

} // namespace Telvaro
