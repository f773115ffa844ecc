/*
 * Captures the calling thread's stack at construction, up to s_iMaxFrames frames, and resolves
 * them to symbol text at once. The text can then be read frame by frame, printed to standard error
 * or sent to the file's logger. The symbol array comes from backtrace_symbols as one allocation
 * and is freed in the destructor; when it is null, getSymbol returns null and print and log report
 * the failure.
 */
#include <telvaro/StackTrace.h>

#include <execinfo.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.StackTrace")

namespace Telvaro {

namespace {

// Any other level, such as a not-set one, is logged at ERROR instead.
LogLevel effectiveLevel(LogLevel in_level) {
    switch (in_level) {
    case DEBUG_LOG_LEVEL:
    case INFO_LOG_LEVEL:
    case WARN_LOG_LEVEL:
    case ERROR_LOG_LEVEL:
    case FATAL_LOG_LEVEL:
        return in_level;
    default:
        return ERROR_LOG_LEVEL;
    }
}

} // namespace

StackTrace::StackTrace() : m_apFrames(), m_pszSymbols(nullptr), m_iNumFrames(0) {
    const int iFrames = ::backtrace(m_apFrames, s_iMaxFrames);
    m_iNumFrames = iFrames > 0 ? iFrames : 0;
    if (m_iNumFrames > 0) m_pszSymbols = ::backtrace_symbols(m_apFrames, m_iNumFrames);
}

StackTrace::~StackTrace() {
    std::free(m_pszSymbols);
}

const char* StackTrace::getSymbol(int in_iFrame) const {
    if (!m_pszSymbols || in_iFrame < 0 || in_iFrame >= m_iNumFrames) return nullptr;
    return m_pszSymbols[in_iFrame];
}

void StackTrace::print() const {
    if (!m_pszSymbols) {
        std::fprintf(stderr, "Failed to get backtrace symbols\n");
        return;
    }
    // The id is that of the thread printing, which may differ from the one that captured the
    // stack.
    const unsigned long ulThread = static_cast<unsigned long>(::pthread_self());
    for (int i = 0; i < m_iNumFrames; ++i) std::fprintf(stderr, "[%lu] %s\n", ulThread, m_pszSymbols[i]);
}

void StackTrace::log(LogLevel in_level) const {
    if (!m_pszSymbols) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to get backtrace symbols");
        return;
    }
    const LogLevel level = effectiveLevel(in_level);
    const unsigned long ulThread = static_cast<unsigned long>(::pthread_self());
    for (int i = 0; i < m_iNumFrames; ++i) {
        TELVARO_LOG(*fileScopeLogger(), level, "[" << ulThread << "] " << m_pszSymbols[i]);
    }
}

} // namespace Telvaro
