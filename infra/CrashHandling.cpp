/*
 * Applies crash-related settings from a configuration: it warns when abort-on-assert is on and,
 * when write-on-crash is on, lifts the core size limit and may change the process's working
 * directory to the configured path. `configureDefaultCrashHandling` does the same with the
 * defaults from `ParameterInfoDB`. `configureCrashHandling` returns true on every path, including
 * a failed `setrlimit`, which only logs a warning.
 */
#include <telvaro/CrashHandling.h>

#include <telvaro/Configuration.h>
#include <telvaro/Logger.h>
#include <telvaro/ParamDefs.h>
#include <telvaro/ParameterHashMap.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.crash")

namespace Telvaro {

namespace {

const char* const s_szAbortOnAssertParamName = "voxmantle.infra.abortOnAssert";
const char* const s_szWriteOnCrashParamName = "voxmantle.infra.coreDump.writeOnCrash";
const char* const s_szWriteOnCrashPathParamName = "voxmantle.infra.coreDump.writeOnCrash.path";

// The current working directory, or a text saying why it is unknown.
std::string currentDirectoryText() {
    // Starts at 4096 bytes and doubles while `getcwd` reports `ERANGE`, stopping at 1 MiB: 4096,
    // 8192, …, 1048576.
    std::vector<char> vBuffer(4096);
    for (;;) {
        if (::getcwd(vBuffer.data(), vBuffer.size())) return std::string(vBuffer.data());
        // Any error other than `ERANGE` ends the attempts at once.
        if (errno != ERANGE || vBuffer.size() >= (1u << 20)) break;
        vBuffer.resize(vBuffer.size() * 2);
    }
    // `errno` is saved before `strerror` and the string building can change it.
    const int iError = errno;
    return std::string("unknown (getcwd failed: ") + std::strerror(iError) + ")";
}

} // namespace

bool configureCrashHandling(const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "Telvaro::configureCrashHandling");

    bool bAbortOnAssert = false;
    // Only a warning is issued here; the flag itself is not acted on in this file.
    if (in_config.getBoolParameter(s_szAbortOnAssertParamName, bAbortOnAssert) && bAbortOnAssert) {
        TELVARO_LOG_WARN(*fileScopeLogger(), s_szAbortOnAssertParamName
                                                 << "=true. The application will abort on a failed assertion. "
                                                    "Is this what you want?");
    }

    bool bWriteOnCrash = false;
    if (in_config.getBoolParameter(s_szWriteOnCrashParamName, bWriteOnCrash) && bWriteOnCrash) {
        std::string strPath;
        // The path is optional: a missing or empty value leaves the working directory as it is.
        in_config.getStringParameter(s_szWriteOnCrashPathParamName, strPath);

        struct rlimit limit;
        limit.rlim_cur = RLIM_INFINITY;
        limit.rlim_max = RLIM_INFINITY;
        // Both the soft and hard limits are raised; on failure the directory step is skipped and
        // true is still returned.
        if (::setrlimit(RLIMIT_CORE, &limit) != 0) {
            TELVARO_LOG_WARN(*fileScopeLogger(), "Failed to configure crash handling : setrlimit failed Set "
                                                     << s_szWriteOnCrashParamName
                                                     << " parameter to false to disable this warning.");
            return true;
        }
        TELVARO_LOG_INFO(*fileScopeLogger(), "RLIMIT_CORE set to infinity");

        // `chdir` changes the working directory of the whole process, not just the place of the
        // dump; when it fails or the path is empty, the current directory is logged instead.
        if (!strPath.empty() && ::chdir(strPath.c_str()) == 0) {
            TELVARO_LOG_INFO(*fileScopeLogger(), "CORE directory is " << strPath);
        } else {
            TELVARO_LOG_INFO(*fileScopeLogger(), "Current directory for core dumps is: " << currentDirectoryText());
        }
    }
    return true;
}

bool configureDefaultCrashHandling() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "Telvaro::configureDefaultCrashHandling");
    ParameterHashMap defaults;
    ParameterInfoDB::getInstance().addDefaultsToConfig(defaults, false);
    return configureCrashHandling(defaults);
}

} // namespace Telvaro
