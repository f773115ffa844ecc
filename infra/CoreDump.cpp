#include <telvaro/CrashHandling.h>

#include <telvaro/Assertion.h>
#include <telvaro/FileUtil.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.CoreDump")

namespace Telvaro {

bool dumpCore(const char* in_szPath) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "Telvaro::dumpCore");
    // Keep an earlier dump: at most 10 time-stamped copies beside it.
    if (in_szPath) File::renameWithTimestamp(in_szPath, 10, nullptr);
    Assertion(false, "Not implemented : Telvaro::dumpCore", *fileScopeLogger(), __FILE__, __LINE__);
    return false;
}

} // namespace Telvaro
