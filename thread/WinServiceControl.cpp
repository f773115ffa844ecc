// Service control through the system's service tools, run without a shell.
#include <telvaro/WinServiceControl.h>

#include <telvaro/Logger.h>

#include <ace/OS_NS_string.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.WinServiceControl")

namespace Telvaro {

namespace {

// Both tool paths get getRootPrefix() in front at each call, so setting TELVARO_ROOT moves the
// tools and the PID files under one root.
const char* const s_szServiceTool = "/sbin/service";
const char* const s_szChkconfigTool = "/sbin/chkconfig";
const std::size_t s_uiMaxNameLength = 200;

// With these defaults, startService and stopService wait up to 180 × 1000 ms (about three minutes)
// for the PID file. They are atomics so that setWaitPolicy from another thread is seen without a
// data race.
std::atomic<unsigned> s_uiWaitAttempts{180};
std::atomic<unsigned> s_uiWaitIntervalMs{1000};

// Joins the arguments with single spaces for log lines only. Nothing quotes them, and the text is
// never run.
std::string commandText(const std::vector<std::string>& in_vArgv) {
    std::string strText;
    for (const std::string& strArg : in_vArgv) {
        if (!strText.empty()) strText += ' ';
        strText += strArg;
    }
    return strText;
}

// "(null)" for a null name, for the lines that name it.
const char* printable(const char* in_szName) { return in_szName ? in_szName : "(null)"; }

// On a rejected name the callers return false before building a path or starting any process, so
// this log line is the only trace.
bool checkName(const char* in_szName) {
    if (WinServiceControl::isValidServiceName(in_szName)) return true;
    TELVARO_LOG_ERROR(*fileScopeLogger(), "Invalid service name \"" << printable(in_szName)
                                                                    << "\": only letters, digits, '-', '_' and '.' "
                                                                       "are allowed");
    return false;
}

// nanosleep writes the remaining time back into wait, so an EINTR resumes only the rest of the
// interval. Example: 1500 ms gives tv_sec 1 and tv_nsec 500000000.
void sleepMs(unsigned in_uiMs) {
    struct timespec wait;
    wait.tv_sec = in_uiMs / 1000;
    wait.tv_nsec = static_cast<long>(in_uiMs % 1000) * 1000000L;
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// One command whose verdict is its exit status.
bool runVerdict(const char* in_szScope, const char* in_szLead, const std::vector<std::string>& in_vArgv,
                const char* in_szName, const char* in_szYes, const char* in_szNo) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), in_szScope);
    // The name is validated here, after the caller has already built in_vArgv, which is why the
    // callers pass printable(in_szName) into the vector.
    if (!checkName(in_szName)) return false;
    TELVARO_LOG_DEBUG(*fileScopeLogger(), in_szLead << commandText(in_vArgv));
    // Only exit status 0 counts as yes. Any nonzero status, 127 from a failed execv, and -1 from a
    // failed fork or a signal-killed child all read as no.
    const bool bYes = WinServiceControl::runProgram(in_vArgv) == 0;
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Service " << in_szName << (bYes ? in_szYes : in_szNo));
    return bYes;
}

} // namespace

// Accepts only 1 to 200 ASCII letters, digits, '-', '_' and '.', with no leading '.' or '-'. For
// example "my-svc.1" passes, while "-x", "." and a 201-character name fail.
bool WinServiceControl::isValidServiceName(const char* in_szName) {
    if (!in_szName || !*in_szName) return false;
    const std::size_t uiLength = std::strlen(in_szName);
    if (uiLength > s_uiMaxNameLength || in_szName[0] == '.' || in_szName[0] == '-') return false;
    for (std::size_t i = 0; i < uiLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(in_szName[i]);
        // The c > 127 test rejects high bytes that isalnum may accept under a non-C locale.
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.') || c > 127) return false;
    }
    return true;
}

// An unset variable gives an empty prefix, so paths start at "/".
std::string WinServiceControl::getRootPrefix() {
    const char* const szRoot = std::getenv("TELVARO_ROOT");
    return szRoot ? std::string(szRoot) : std::string();
}

// Example: with TELVARO_ROOT unset, "httpd" gives "/var/run/httpd.pid". With it set to "/opt/t",
// the result is "/opt/t/var/run/httpd.pid".
std::string WinServiceControl::getPidFilePath(const std::string& in_strName) {
    return getRootPrefix() + "/var/run/" + in_strName + ".pid";
}

// The attempt count is read once at the start of each start or stop wait. The interval is read
// before every sleep, so a poll already running picks up a new interval but not a new count.
void WinServiceControl::setWaitPolicy(unsigned in_uiAttempts, unsigned in_uiIntervalMs) {
    s_uiWaitAttempts = in_uiAttempts;
    s_uiWaitIntervalMs = in_uiIntervalMs;
}

// Blocks until the child exits and returns its exit status. It returns -1 for an empty argv, a
// failed fork or a child ended by a signal, and 127 when execv fails. There is no PATH search, so
// argv[0] must be a full path.
int WinServiceControl::runProgram(const std::vector<std::string>& in_vArgv) {
    if (in_vArgv.empty()) return -1;
    // The pointer array is built before fork, because the child may only make async-signal-safe
    // calls and must not allocate.
    std::vector<char*> vArgv;
    for (const std::string& strArg : in_vArgv) vArgv.push_back(const_cast<char*>(strArg.c_str()));
    vArgv.push_back(nullptr);

    // A caller that ignores SIGCHLD would have its child reaped away.
    struct sigaction defaultAction;
    struct sigaction savedAction;
    std::memset(&defaultAction, 0, sizeof defaultAction);
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(SIGCHLD, &defaultAction, &savedAction);

    // The SIGCHLD disposition is process-wide. It is put back after the wait, on the fork-failure
    // path as well.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        const int iNull = ::open("/dev/null", O_RDONLY);
        // If open returned 0, stdin was closed and /dev/null already sits on descriptor 0. If open
        // failed, the inherited stdin is left in place.
        if (iNull >= 0 && iNull != 0) {
            ::dup2(iNull, 0);
            ::close(iNull);
        }
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        ::execv(vArgv[0], vArgv.data());
        ::_exit(127);
    }
    int iResult = -1;
    if (pid < 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Fork failed for command " << commandText(in_vArgv));
    } else {
        int iStatus = 0;
        pid_t waited;
        while ((waited = ::waitpid(pid, &iStatus, 0)) < 0 && errno == EINTR) {
        }
        // A child ended by a signal fails WIFEXITED and leaves iResult at -1.
        if (waited == pid && WIFEXITED(iStatus)) iResult = WEXITSTATUS(iStatus);
    }
    ::sigaction(SIGCHLD, &savedAction, nullptr);
    return iResult;
}

bool WinServiceControl::isServiceStartTypeAutomatic(const char* in_szName) {
    // printable() keeps a null name from building a std::string from a null pointer, which is
    // undefined. runVerdict then rejects that name before anything runs.
    return runVerdict("WinServiceControl::isServiceStartTypeAutomatic",
                      "Checking if service is set for automatic startup with command: ",
                      {getRootPrefix() + s_szChkconfigTool, "--list", printable(in_szName)}, in_szName,
                      " is already set for automatic startup", " is not set for automatic startup");
}

bool WinServiceControl::setServiceAutomaticStartup(const char* in_szName) {
    return runVerdict("WinServiceControl::setServiceAutomaticStartup", "Adding service to the startup with command: ",
                      {getRootPrefix() + s_szChkconfigTool, "--add", printable(in_szName)}, in_szName,
                      " has been added to the startup", " could not be added to the startup");
}

bool WinServiceControl::setServiceManualStartup(const char* in_szName) {
    return runVerdict("WinServiceControl::setServiceManualStartup",
                      "Removing service from the startup with command: ",
                      {getRootPrefix() + s_szChkconfigTool, "--del", printable(in_szName)}, in_szName,
                      " has been removed from the startup", " could not be removed from the startup");
}

// The verdict is only the exit status of the service tool's "status" action.
bool WinServiceControl::isServiceStarted(const char* in_szName) {
    return runVerdict("WinServiceControl::isServiceStarted", "Querying service with command: ",
                      {getRootPrefix() + s_szServiceTool, printable(in_szName), "status"}, in_szName,
                      " seems to be started", " seems to be stopped");
}

// Runs the start action, then looks for the PID file once per interval, sleeping before the first
// look. The first successful stat counts as started, whatever the file holds.
bool WinServiceControl::startService(const char* in_szName) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "WinServiceControl::startService");
    if (!checkName(in_szName)) return false;
    const std::vector<std::string> vArgv = {getRootPrefix() + s_szServiceTool, in_szName, "start"};
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Starting service with command: " << commandText(vArgv));
    if (runProgram(vArgv) != 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to start service " << in_szName);
        return false;
    }
    const std::string strPidFile = getPidFilePath(in_szName);
    // With zero attempts, a start command that succeeded still returns false without any check.
    const unsigned uiAttempts = s_uiWaitAttempts;
    for (unsigned i = 0; i < uiAttempts; ++i) {
        sleepMs(s_uiWaitIntervalMs);
        struct stat info;
        if (::stat(strPidFile.c_str(), &info) == 0) {
            TELVARO_LOG_INFO(*fileScopeLogger(), "Service " << in_szName << " was started");
            return true;
        }
        // errno is saved before logging, because the logger may change it.
        const int iError = errno;
        if (iError != ENOENT)
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Checking for PID file " << strPidFile << " failed: "
                                                                           << ACE_OS::strerror(iError));
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "PID file " << strPidFile << " not found yet, checking again: "
                                                          << ACE_OS::strerror(iError));
    }
    TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to start service " << in_szName);
    return false;
}

// Runs the stop action, then polls until stat fails with ENOENT. Other stat errors are logged and
// polling continues, so they can end only in the timeout.
bool WinServiceControl::stopService(const char* in_szName) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "WinServiceControl::stopService");
    if (!checkName(in_szName)) return false;
    const std::vector<std::string> vArgv = {getRootPrefix() + s_szServiceTool, in_szName, "stop"};
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Stopping service with command: " << commandText(vArgv));
    if (runProgram(vArgv) != 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to stop service " << in_szName);
        return false;
    }
    const std::string strPidFile = getPidFilePath(in_szName);
    const unsigned uiAttempts = s_uiWaitAttempts;
    for (unsigned i = 0; i < uiAttempts; ++i) {
        sleepMs(s_uiWaitIntervalMs);
        struct stat info;
        if (::stat(strPidFile.c_str(), &info) != 0) {
            const int iError = errno;
            if (iError == ENOENT) {
                TELVARO_LOG_INFO(*fileScopeLogger(), "Service " << in_szName << " was stopped");
                return true;
            }
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to check for PID file " << strPidFile << ": "
                                                                                 << ACE_OS::strerror(iError));
        }
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "PID file " << strPidFile << " is still there, checking again ...");
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Service " << in_szName << " was not stopped (timed out and PID file "
                                                     << strPidFile << " still there)");
    return false;
}

bool WinServiceControl::changeServiceStartupType(const char* in_szName, unsigned int in_uiStartupType) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "WinServiceControl::changeServiceStartupType");
    TELVARO_LOG_ERROR(*fileScopeLogger(), "Not implemented: changeServiceStartupType(" << printable(in_szName) << ", "
                                                                                      << in_uiStartupType << ")");
    return false;
}

void WinServiceControl::getLastErrorAdminLogger(const char* in_szText) {
    // errno is taken before the Logger is built and used, since either may overwrite it. A null
    // text logs as an empty prefix.
    const int iError = errno;
    Logger admin("admin");
    TELVARO_LOG_ERROR(admin, (in_szText ? in_szText : "") << " : " << ACE_OS::strerror(iError));
}

} // namespace Telvaro
