/*
 * Wraps operating-system services for the rest of the library: helpers for type and path names, a
 * checked vsnprintf, the thread id, canonical paths, running a program as a child process, and an
 * abort that flushes logging first. The path helpers split on the last '/' and return false only
 * for a null path. executeCommand prepares the child's argv and the descriptor limit before
 * forking, because the child may only make system calls. It also swaps in a no-op SIGCHLD handler
 * around the wait and restores the previous one afterwards.
 */
#include <telvaro/OS.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.os")

namespace {
// The abort reports on its own logger, created with the library like the
// file's logger.
::Telvaro::AceCleanupLogger* debugLogger() {
    static ::Telvaro::AceCleanupLogger* const s_pLogger = new ::Telvaro::AceCleanupLogger("voxmantle.infra.Debug");
    return s_pLogger;
}
[[maybe_unused]] ::Telvaro::AceCleanupLogger* const __force_init_logger__debugLogger = debugLogger();

// Used only for log messages, with no quoting, so {"a b","c"} and {"a","b","c"} both give "a b c".
std::string joinCommand(const std::vector<std::string>& in_vArgv) {
    std::string strCommand;
    for (std::size_t i = 0; i < in_vArgv.size(); ++i) {
        if (i) strCommand += ' ';
        strCommand += in_vArgv[i];
    }
    return strCommand;
}

// Runs in the forked child: only system calls from here on.
void closeDescriptorsAbove2(long in_lTableSize) {
#ifdef SYS_close_range
    // close_range(3, ~0U, 0) closes every descriptor from 3 upward in one call; if that fails, or
    // the call is not defined, the loop closes them one by one, and stdin, stdout and stderr stay
    // open for the program.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
    for (long fd = in_lTableSize - 1; fd >= 3; --fd) ::close(static_cast<int>(fd));
}
} // namespace

namespace Telvaro {

extern "C" void ignore_sigchld(int) {}

bool OS::isspace(char in_c) { return std::isspace(static_cast<unsigned char>(in_c)) != 0; }

const char* OS::typeIdName(const char* in_szTypeIdName) {
    Assertion(in_szTypeIdName != 0, "in_szTypeIdName != 0", *fileScopeLogger(), __FILE__, __LINE__);
    if (!in_szTypeIdName) return "???";
    const char* p = in_szTypeIdName;
    while (*p >= '0' && *p <= '9') ++p;
    return p;
}

// A null path is not relative, but an empty path is, since its first character is '\0'.
bool OS::isPathRelative(const char* in_szPath) { return in_szPath && in_szPath[0] != '/'; }

int OS::vsnprintf(char* in_pBuffer, std::size_t in_uiSize, const char* in_szFormat, va_list in_args) {
    if (!in_szFormat) {
        Assertion(false, "in_szFormat != 0", *fileScopeLogger(), __FILE__, __LINE__);
        if (in_pBuffer && in_uiSize) in_pBuffer[0] = '\0';
        return 0;
    }
    // Without a buffer nothing may be written: measure only.
    if (!in_pBuffer) in_uiSize = 0;
    const int iResult = std::vsnprintf(in_pBuffer, in_uiSize, in_szFormat, in_args);
    if (iResult != -1) return iResult;
    if (in_uiSize > static_cast<std::size_t>(INT_MAX) / 2) return INT_MAX;
    // On -1 the needed length is unknown, so twice the buffer size is returned as the size to try
    // next, e.g. 200 for a 100-byte buffer, clamped to INT_MAX before the doubling could overflow
    // int.
    return static_cast<int>(in_uiSize * 2);
}

long OS::gettid() { return static_cast<long>(::syscall(SYS_gettid)); }

bool OS::stripFileName(const char* in_szPath, std::string& out_strResult) {
    out_strResult.clear();
    if (!in_szPath) return false;
    // Keeps what precedes the last '/': "a/b/c.txt" gives "a/b" and "/x" gives "", and a path
    // without '/' also gives "" while still returning true.
    if (const char* pSlash = std::strrchr(in_szPath, '/')) out_strResult.assign(in_szPath, pSlash);
    return true;
}

bool OS::stripPath(const char* in_szPath, std::string& out_strResult) {
    out_strResult.clear();
    if (!in_szPath) return false;
    const char* pSlash = std::strrchr(in_szPath, '/');
    out_strResult.assign(pSlash ? pSlash + 1 : in_szPath);
    return true;
}

bool OS::stripPathAndExtension(const char* in_szPath, std::string& out_strResult) {
    if (!stripPath(in_szPath, out_strResult)) return false;
    // Only the base name is searched, so dots in directory names stay.
    const std::string::size_type uiDot = out_strResult.rfind('.');
    // Erases from the last dot on: "x.d/f.tar.gz" gives "f.tar", while ".profile" gives "" because
    // its only dot is at position 0.
    if (uiDot != std::string::npos) out_strResult.erase(uiDot);
    return true;
}

bool OS::getFileBaseName(const char* in_szPath, std::string& out_strResult) {
    return stripPathAndExtension(in_szPath, out_strResult);
}

int OS::executeCommand(const std::vector<std::string>& in_vArgv) {
    const std::string strCommand = joinCommand(in_vArgv);
    // argv[0] is the path handed to execv, which does not search PATH, so an empty one names no
    // program.
    if (in_vArgv.empty() || in_vArgv[0].empty()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "No program given for command " << strCommand);
        return -1;
    }
    for (const std::string& strArg : in_vArgv) {
        // c_str() would cut the argument at the embedded zero, so such commands are refused rather
        // than run shortened.
        if (strArg.find('\0') != std::string::npos) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Zero character in an argument of command " << strCommand);
            return -1;
        }
    }

    // Everything the child needs is prepared before the fork.
    std::vector<char*> vArgv;
    vArgv.reserve(in_vArgv.size() + 1);
    for (const std::string& strArg : in_vArgv) vArgv.push_back(const_cast<char*>(strArg.c_str()));
    vArgv.push_back(nullptr);
    long lTableSize = ::sysconf(_SC_OPEN_MAX);
    if (lTableSize < 0) lTableSize = 1024;

    // A handler that does nothing (not SIG_IGN, which would reap the child
    // before we can wait for it).
    struct sigaction newAction;
    struct sigaction oldAction;
    std::memset(&newAction, 0, sizeof(newAction));
    std::memset(&oldAction, 0, sizeof(oldAction));
    newAction.sa_handler = ignore_sigchld;
    sigemptyset(&newAction.sa_mask);
    const bool bRestore = ::sigaction(SIGCHLD, &newAction, &oldAction) == 0;

    int iResult = -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        closeDescriptorsAbove2(lTableSize);
        ::execv(vArgv[0], vArgv.data());
        ::_exit(1);
    }
    if (pid < 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Fork failed for command " << strCommand);
    } else {
        for (;;) {
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "waiting on pid " << pid << " for cmd: " << strCommand);
            int iStatus = 0;
            const pid_t waitResult = ::waitpid(pid, &iStatus, 0);
            // errno is saved at once because the debug log on the next line may change it.
            const int iErrno = errno;
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "done waiting, res=" << waitResult << " for cmd: " << strCommand);
            if (waitResult >= 0) {
                // Only a normal exit gives 0 to 255; a child ended by a signal gives -1, the same
                // as the failure cases.
                iResult = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
                break;
            }
            // No SA_RESTART flag is set, so the no-op handler can interrupt waitpid with EINTR,
            // which is retried; any other error ends the loop with -1.
            if (iErrno != EINTR) break;
        }
    }

    if (bRestore) ::sigaction(SIGCHLD, &oldAction, nullptr);
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "telvaro_system returned " << iResult << " for cmd: " << strCommand);
    return iResult;
}

bool OS::getDiskUsage(const char*, DiskUsage& out_usage) {
    out_usage.m_ui64TotalBytes = 0;
    out_usage.m_ui64AvailableBytes = 0;
    Assertion(false, "Not implemented : OS::getDiskUsage", *fileScopeLogger(), __FILE__, __LINE__);
    return false;
}

bool OS::getCanonicalPath(const char* in_szPath, std::string& out_strResult) {
    std::string strError;
    if (getCanonicalPath(in_szPath, out_strResult, strError)) return true;
    if (!in_szPath || !*in_szPath)
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not get the canonical path of an empty path");
    else
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not get the canonical path of " << in_szPath << ": " << strError);
    return false;
}

bool OS::getCanonicalPath(const char* in_szPath, std::string& out_strResult, std::string& out_strError) {
    if (!in_szPath || !*in_szPath) {
        out_strError = "an empty path";
        return false;
    }
    // realpath allocates the result itself (no PATH_MAX buffer to overrun).
    char* const szResolved = ::realpath(in_szPath, nullptr);
    if (!szResolved) {
        out_strError = std::strerror(errno);
        return false;
    }
    out_strResult = szResolved;
    std::free(szResolved);
    return true;
}

void abort() {
    const Logger& logger = *debugLogger();
    if (Logger::configurationOK()) TELVARO_LOG_FATAL(logger, "aborting");
    // Closes and flushes every appender, so buffered lines reach their files.
    log4cplus::Logger::shutdown();
    // std::abort runs no static destructors or atexit handlers, which is why the log shutdown
    // above is explicit.
    std::abort();
}

} // namespace Telvaro
