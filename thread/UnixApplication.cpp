// The Unix daemon start and configuration of service programs.
#include <telvaro/UnixApplication.h>

#include <telvaro/Logger.h>
#include <telvaro/NonBlockingOutFileTask.h>
#include <telvaro/WinServiceControl.h>

#include <ace/OS_NS_string.h>
#include <ace/OS_NS_unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.UnixApplication")

namespace Telvaro {

namespace {

// Handler installed for SIGUSR1 in the daemon: the signal is caught and ignored instead of ending
// the process by default.
void doNothing(int) {}

// Name of the logger that receives the task state lines written by Observer.
const char* const s_szAdminLogger = "admin";

} // namespace

const char* const UnixApplication::s_szLINUXPROCESSPRIORITY_PARAM = "voxmantle.linuxProcessPriority";
const char* const UnixApplication::s_szLINUXPROCESSMAXFD_PARAM = "voxmantle.linuxProcessMaxFd";
UnixApplication* UnixApplication::s_pSingleton = nullptr;

// Only one instance may exist at a time. s_pSingleton is set here and cleared by the destructor,
// and each step is checked by an assertion.
UnixApplication::UnixApplication() : ServiceAppImpl(nullptr), m_observer(*this), m_bPidFileOwned(false) {
    if (s_pSingleton != nullptr) Assertion(false, "s_pSingleton == 0", getAppLogger(), __FILE__, __LINE__);
    s_pSingleton = this;
}

UnixApplication::~UnixApplication() {
    if (s_pSingleton != this) Assertion(false, "s_pSingleton == this", getAppLogger(), __FILE__, __LINE__);
    s_pSingleton = nullptr;
}

// The service run, install and remove operations are not available here: each asserts and returns
// false.
bool UnixApplication::runService() {
    Assertion(false, "Not implemented : UnixApplication::runService", getAppLogger(), __FILE__, __LINE__);
    return false;
}

bool UnixApplication::installService() {
    Assertion(false, "Not implemented : UnixApplication::installService", getAppLogger(), __FILE__, __LINE__);
    return false;
}

bool UnixApplication::removeService() {
    Assertion(false, "Not implemented : UnixApplication::removeService", getAppLogger(), __FILE__, __LINE__);
    return false;
}

// Delegates to WinServiceControl with the service name.
bool UnixApplication::stopService() { return WinServiceControl::stopService(m_strServiceName.c_str()); }

bool UnixApplication::configureLoggerDefault(RunMode) { return ApplicationImpl::configureLoggerDefault(); }

bool UnixApplication::configureLoggerDefault() { return configureLoggerDefault(m_runMode.value()); }

// For a program called gw this prints usage : gw [-D] --config_file config_filename1
// [--config_file config_filename2] ...
void UnixApplication::writeUsage(std::ostream& out) const {
    out << "usage : " << getProgname();
    writeOwnOptions(out);
}

std::ostream& UnixApplication::writeOwnOptions(std::ostream& out) const {
    return out << " [-D] --config_file config_filename1" << " [--config_file config_filename2] ...";
}

// The observer is a member, so the pointer is valid only while this application lives.
LimitedObjPtr<TaskObserver> UnixApplication::getTaskObserver() { return LimitedObjPtr<TaskObserver>(&m_observer); }

std::string UnixApplication::makePidFilePath() const {
    // With a root prefix /opt/x and a program gw, this gives /opt/x/var/run/gw.pid.
    return WinServiceControl::getRootPrefix() + "/var/run/" + getProgname() + ".pid";
}

bool UnixApplication::writePidFile() {
    // O_EXCL makes open fail when the file already exists, and O_NOFOLLOW makes it fail when the
    // last component is a symbolic link, so an existing file is handled below rather than
    // overwritten.
    const int iFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int iFd = ::open(m_strPidFilePath.c_str(), iFlags, 0644);
    if (iFd < 0 && errno == EEXIST) {
        // Replaced only when it is a plain file naming a process that is
        // gone; a link or a live daemon's file is left alone.
        struct stat info;
        bool bStale = false;
        if (::lstat(m_strPidFilePath.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            const int iRead = ::open(m_strPidFilePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (iRead >= 0) {
                char acText[32] = {0};
                const ssize_t iLength = ::read(iRead, acText, sizeof acText - 1);
                ::close(iRead);
                char* pEnd = nullptr;
                // A file holding 12345 followed by a newline parses as 12345. Empty, non-numeric,
                // zero, negative or too large contents count as no number.
                const long lPid = iLength > 0 ? std::strtol(acText, &pEnd, 10) : 0;
                const bool bNumber = iLength > 0 && pEnd != acText && lPid > 0 && lPid <= INT_MAX;
                // kill with signal 0 only probes. ESRCH means no such process, so the file is
                // stale; EPERM means the process exists under another user, and the file is kept.
                bStale = !bNumber || (::kill(static_cast<pid_t>(lPid), 0) != 0 && errno == ESRCH);
            }
        }
        if (bStale) {
            TELVARO_LOG_WARN(getAppLogger(), "Replacing stale PID file " << m_strPidFilePath);
            // If unlink fails, iFd stays negative and the failure is reported below.
            if (::unlink(m_strPidFilePath.c_str()) == 0) iFd = ::open(m_strPidFilePath.c_str(), iFlags, 0644);
        } else {
            // Restored because lstat, read and kill may have overwritten errno, and the error
            // below must report the existing file.
            errno = EEXIST;
        }
    }
    if (iFd < 0) {
        const int iError = errno;
        TELVARO_LOG_ERROR(getAppLogger(), "Cannot write to \"" << m_strPidFilePath << "\". Usually "
                                                               << "only writable by super-users (root)" << " ("
                                                               << ACE_OS::strerror(iError) << ")");
        return false;
    }
    const std::string strText = std::to_string(::getpid()) + "\n";
    const bool bWritten = ::write(iFd, strText.data(), strText.size()) == static_cast<ssize_t>(strText.size());
    const bool bClosed = ::close(iFd) == 0;
    // Set even when the write failed, so removePidFile deletes the partial file just created.
    m_bPidFileOwned = true;
    if (!bWritten || !bClosed) {
        TELVARO_LOG_ERROR(getAppLogger(), "Cannot write to \"" << m_strPidFilePath << "\": "
                                                               << ACE_OS::strerror(errno));
        removePidFile();
        return false;
    }
    TELVARO_LOG_INFO(getAppLogger(), "Written PID to file " << m_strPidFilePath);
    return true;
}

void UnixApplication::removePidFile() {
    // exchange makes the removal happen once, whether startService or the observer's stopped state
    // gets here first.
    if (!m_bPidFileOwned.exchange(false)) return;
    if (::unlink(m_strPidFilePath.c_str()) != 0) {
        const int iError = errno;
        TELVARO_LOG_ERROR(getAppLogger(), "Cannot clean PID file " << m_strPidFilePath << ": "
                                                                   << ACE_OS::strerror(iError));
    }
}

bool UnixApplication::startService() {
    // A fork copies this thread only: the file writer's thread must not be
    // running, or the daemon would wait for it for ever.  Its log files are
    // closed here and made again by the daemon's configuration.
    NonBlockingOutFileTaskSingleton::log4cplusDisableNonBlockingFileAppenders();
    NonBlockingOutFileTaskSingleton::log4cplusEnableNonBlockingFileAppenders();
    // Any proxy still counted as started means a file stays open through the writer thread, and
    // the fork is refused.
    if (NonBlockingOutFileTaskSingleton::getInstance()->getNumStartedProxy() != 0) {
        TELVARO_LOG_ERROR(getAppLogger(), "Unix daemon: files are still open through the asynchronous file writer, "
                                          "cannot start the daemon");
        return false;
    }
    // First fork: the invoking process returns true at once, and the child carries on.
    pid_t pid = ::fork();
    if (pid < 0) {
        const int iError = errno;
        TELVARO_LOG_ERROR(getAppLogger(), "Unix daemon: fork failed with " << iError << " ("
                                                                           << ACE_OS::strerror(iError) << ")");
        return false;
    }
    if (pid != 0) return true;  // the invoking process

    // The session leader and the intermediate process end here: they were
    // forked from a process whose logging library keeps worker threads, which
    // they do not have, and their clean-up at exit would wait for them for ever.
    ::setsid();
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGUSR1, doNothing);

    // setsid made this child a session leader with no controlling terminal. The second fork leaves
    // a grandchild that is not a session leader and so cannot acquire a terminal again.
    const std::string strProgname = getProgname();
    pid = ACE_OS::fork(strProgname.c_str());
    if (pid < 0) {
        const int iError = errno;
        TELVARO_LOG_ERROR(getAppLogger(), "Unix daemon: fork failed with " << iError << " ("
                                                                           << ACE_OS::strerror(iError) << ")");
        ::_exit(1);
    }
    if (pid != 0) ::_exit(0);  // the intermediate process

    ::umask(0);
    ::close(0);
    // Descriptor 0 was just closed, so open returns the lowest free one, 0, making /dev/null
    // standard input; the assertion below checks this.
    const int iFd = ::open("/dev/null", O_RDWR);
    m_runMode = SERVICE_MODE;
    ROConfigurationPtr pConfig = getConfig();
    // Configuration runs in the daemon itself. A missing or failing configuration ends it with
    // exit status 1.
    if (pConfig.isNull() || !configure(*pConfig)) endDaemon(false);
    if (iFd != 0) Assertion(false, "fd == 0", getAppLogger(), __FILE__, __LINE__);
    // Standard output and error are pointed at /dev/null only after configuration, so anything
    // written to them while configuring still reaches the original streams.
    if (iFd >= 0) {
        ::dup2(iFd, 1);
        ::dup2(iFd, 2);
    }

    // The PID file is written after startApplication and removed after waitForApplication returns,
    // between the start and stop of the profile timer.
    m_strPidFilePath = makePidFilePath();
    m_profileTimer.start();
    const bool bStarted = startApplication();
    writePidFile();
    const bool bEnded = waitForApplication();
    removePidFile();
    m_profileTimer.stop();
    logProfileStats();
    // endDaemon never returns, so the return below is not reached in the daemon.
    endDaemon(bStarted && bEnded);
    return bStarted && bEnded;
}

void UnixApplication::endDaemon(bool in_bSuccess) {
    // The daemon does not return to the program either: the same worker
    // threads are missing here.  Its log files are closed first.
    NonBlockingOutFileTaskSingleton::log4cplusDisableNonBlockingFileAppenders();
    // _exit does not flush stdio buffers, so every open output stream is flushed first.
    std::fflush(nullptr);
    ::_exit(in_bSuccess ? 0 : 1);
}

bool UnixApplication::configure(const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(getAppLogger(), "UnixApplication::configure");
    if (!ServiceAppImpl::configure(in_config)) return false;
    ROConfigurationPtr pConfig = getConfig();
    // The configuration held by the application is preferred; in_config is used only when none is
    // held.
    const ROConfiguration& config = pConfig.isNull() ? in_config : *pConfig;

    int iPriority = 0;
    if (config.getIntParameter(s_szLINUXPROCESSPRIORITY_PARAM, iPriority)) {
        // Values outside -20..19 fail configure before any system call.
        if (iPriority < -20 || iPriority > 19) {
            TELVARO_LOG_ERROR(getAppLogger(), "Valid range for property " << s_szLINUXPROCESSPRIORITY_PARAM
                                                                          << " is from -20 to 19, lower values meaning "
                                                                             "highest priority (as in"
                                                                          << "\"nice\" command)");
            return false;
        }
        // getpriority may return -1 as a real priority, so errno is cleared first and then checked
        // to tell an error from that value.
        errno = 0;
        const int iCurrent = ::getpriority(PRIO_PROCESS, 0);
        // Set only when it changes: asking for the priority the process
        // already has never fails.
        if (!(iCurrent == iPriority && errno == 0) && ::setpriority(PRIO_PROCESS, 0, iPriority) != 0) {
            const int iError = errno;
            StatementText text;
            text.stream() << "Could not set priority for gateway process to \"" << iPriority << "\" as set via "
                          << s_szLINUXPROCESSPRIORITY_PARAM << ", errno = " << iError << " ("
                          << ACE_OS::strerror(iError) << ").";
            if (iError == EACCES) text.stream() << " Super-user access is needed in order to use negative priority values.";
            TELVARO_LOG_ERROR(getAppLogger(), text.str());
            return false;
        }
    } else {
        errno = 0;
        iPriority = ::getpriority(PRIO_PROCESS, 0);
        if (iPriority == -1 && errno != 0) {
            const int iError = errno;
            TELVARO_LOG_ERROR(getAppLogger(), "Could not get gateway process priority, errno = "
                                                  << iError << " (" << ACE_OS::strerror(iError) << ")");
            return false;
        }
    }
    TELVARO_LOG_INFO(getAppLogger(), "Gateway process running with priority " << iPriority);

    int iMaxFd = 0;
    if (config.getIntParameter(s_szLINUXPROCESSMAXFD_PARAM, iMaxFd)) {
        // Values of 1023 and below fail configure. A value of 4096 sets both the soft and the hard
        // descriptor limit to 4096.
        if (iMaxFd <= 1023) {
            TELVARO_LOG_ERROR(getAppLogger(), "Property " << s_szLINUXPROCESSMAXFD_PARAM << " should be at least 1024");
            return false;
        }
        struct rlimit limit;
        limit.rlim_cur = static_cast<rlim_t>(iMaxFd);
        limit.rlim_max = static_cast<rlim_t>(iMaxFd);
        // A failed setrlimit is logged, but configure carries on and reports the requested value.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            const int iError = errno;
            TELVARO_LOG_ERROR(getAppLogger(), "Failed to set FD num limit to " << iMaxFd << ": "
                                                                               << ACE_OS::strerror(iError));
        }
        TELVARO_LOG_INFO(getAppLogger(), "Gateway process FD num limit is " << iMaxFd);
    }

    const char* const szInstallDir = std::getenv("TELVARO_INSTALLDIR");
    // Without the variable, configure still succeeds and the working directory is left unchanged.
    if (!szInstallDir) {
        TELVARO_LOG_ERROR(getAppLogger(),
                          "Not setting core dump directory, TELVARO_INSTALLDIR environment variable is not present");
        return true;
    }
    const std::string strCoreDir = std::string(szInstallDir) + "/logs";
    // The working directory is moved to the install's logs directory so that core files, written
    // relative to it, land there. A failure only warns and logs the current directory.
    if (::chdir(strCoreDir.c_str()) != 0) {
        const int iError = errno;
        TELVARO_LOG_WARN(*fileScopeLogger(), "Failed to set core dump directory to " << strCoreDir << " : "
                                                                                     << ACE_OS::strerror(iError));
        char acCwd[PATH_MAX];
        TELVARO_LOG_WARN(*fileScopeLogger(), "Current directory for core dumps is: "
                                                 << (::getcwd(acCwd, sizeof acCwd) ? acCwd : "?"));
    }
    TELVARO_LOG_INFO(*fileScopeLogger(), "CORE directory is " << strCoreDir);
    return true;
}

void UnixApplication::Observer::newTaskState(const char*, Task::State in_state) {
    // Each of the four known states maps to a suffix logged on the admin logger, for example gw
    // Running. Any other state is logged as an error and ignored.
    const char* szSuffix = nullptr;
    switch (in_state) {
    case Task::STOPPED_STATE: szSuffix = " Stopped"; break;
    case Task::STARTING_STATE: szSuffix = " Starting"; break;
    case Task::RUNNING_STATE: szSuffix = " Running"; break;
    case Task::STOPPING_STATE: szSuffix = " Stopping"; break;
    default:
        TELVARO_LOG_ERROR(*fileScopeLogger(), "unexpected Task state : " << Task::getStateString(in_state));
        return;
    }
    const Logger admin(s_szAdminLogger);
    TELVARO_LOG_INFO(admin, m_app.getProgname() << szSuffix);
    // Only in service mode does reaching the stopped state delete the PID file, since startService
    // writes that file after setting service mode.
    if (in_state == Task::STOPPED_STATE && m_app.m_runMode.isValid() && m_app.m_runMode.value() == SERVICE_MODE)
        m_app.removePidFile();
}

} // namespace Telvaro
