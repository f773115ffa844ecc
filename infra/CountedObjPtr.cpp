/*
 * Logs a fatal message naming the caller's file base name and line when a counted pointer's
 * invariant is broken, then aborts the process.
 */
#include <telvaro/CountedObjPtr.h>

#include <telvaro/Logger.h>

#include <cstdlib>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.CountedObjPtr")

namespace Telvaro {
namespace Detail {

void countedPtrInvariantBroken(const char* in_szFile, int in_iLine) {
    TELVARO_LOG_FATAL(*fileScopeLogger(), "Assertion failed (m_pObject == 0) file=" << logBaseName(in_szFile)
                                              << " line=" << in_iLine);
    // Abort follows the log line, so the message is written before the process ends.
    std::abort();
}

} // namespace Detail
} // namespace Telvaro
