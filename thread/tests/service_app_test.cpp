// The service application frame and its Unix layer: options and run modes,
// the life-cycle report and the out-of-service alarm (in this process), and
// a service program run as a real process: console run, daemon start with
// its pid file, priority, descriptor limit and core directory, stop by
// signal and by "--stop-service".
#include <telvaro/AlarmRegistry.h>
#include <telvaro/UnixApplication.h>

#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace Telvaro;

namespace {

// ---------------------------------------------------------------------------
// In this process: a program whose hooks record what the frame asks.

class RecordingApp : public UnixApplication {
public:
    // Counts each call so that RunDispatch can show that a service command never reaches the
    // program's own configuration.
    bool configureApplication(const ROConfiguration&) override {
        ++m_iConfigureApplication;
        return true;
    }
    // Records "start" and returns m_bStartResult, so a test can make the start fail and still
    // check which hooks the frame calls after it.
    bool startApplication() override {
        m_vCalls.push_back("start");
        return m_bStartResult;
    }
    void reservedApplicationHook() override {}
    // Records "wait" and always succeeds, so the recorded order shows whether the frame waits
    // after a failed start.
    bool waitForApplication() override {
        m_vCalls.push_back("wait");
        return true;
    }
    // Records every mode that the frame asks logging for before deferring to the base class; a
    // "--service" parse leaves SERVICE_MODE in this list three times.
    bool configureLoggerDefault(RunMode in_mode) override {
        m_vLoggerModes.push_back(in_mode);
        return UnixApplication::configureLoggerDefault(in_mode);
    }
    using UnixApplication::configureLoggerDefault;

    // Parses the words (the program name first) as initialize does, without
    // the configuration step.
    bool parse(std::vector<std::string> in_vWords) {
        // Prepends a program name so that argv[0] is "recording-app", the name that the usage line
        // in RunDispatch prints.
        in_vWords.insert(in_vWords.begin(), "recording-app");
        // m_vArgs owns the strings and m_vArgv points into them, so neither may change while the
        // frame holds these pointers; keeping them as members makes the pointers outlive this
        // call.
        m_vArgs = in_vWords;
        m_vArgv.clear();
        for (std::string& strWord : m_vArgs) m_vArgv.push_back(&strWord[0]);
        // A null entry closes the vector as in a real argv, but argc counts only the words before
        // it.
        m_vArgv.push_back(nullptr);
        const int iArgc = static_cast<int>(m_vArgs.size());
        // The two-argument overload, brought in by the using declaration, is the early scan of the
        // words; if it refuses, parsing stops there.
        if (!configureLoggerDefault(iArgc, m_vArgv.data())) return false;
        // The default logging was put back: capture again.
        if (s_pCapture) s_pCapture->attach();
        // The frame's copy of the original arguments leaves out the closing null, hence end() - 1.
        m_origArgVector.assign(m_vArgv.begin(), m_vArgv.end() - 1);
        const bool bParsed = processCmdLineArgs(iArgc, m_vArgv.data());
        // "--service" asks for the default logging once more.
        if (s_pCapture && m_runMode.isValid() && m_runMode.value() == SERVICE_MODE) s_pCapture->attach();
        return bParsed;
    }

    // Set by ServiceFrameTest to its own capture and reset to null afterwards, so that parse can
    // re-attach the capture each time the frame puts the default logging back.
    static Telvaro::Test::LogCapture* s_pCapture;
    int m_iConfigureApplication = 0;
    bool m_bStartResult = true;
    std::vector<std::string> m_vCalls;
    std::vector<RunMode> m_vLoggerModes;

private:
    std::vector<std::string> m_vArgs;
    std::vector<char*> m_vArgv;
};

// Null outside a ServiceFrameTest, which makes parse skip the re-attaching.
Telvaro::Test::LogCapture* RecordingApp::s_pCapture = nullptr;

// The alarm registry is a process-wide singleton and each RecordingApp registers its
// out-of-service alarm in it, so every test starts and ends with it cleared.
class ServiceFrameTest : public ::testing::Test {
protected:
    ServiceFrameTest() {
        AlarmRegistry::getInstance().clear();
        RecordingApp::s_pCapture = &m_capture;
    }
    ~ServiceFrameTest() override {
        RecordingApp::s_pCapture = nullptr;
        AlarmRegistry::getInstance().clear();
    }
    Telvaro::Test::LogCapture m_capture;
};

} // namespace

TEST_F(ServiceFrameTest, RunModesAndOptionChecksFromATable) {
    struct Case {
        std::vector<std::string> words;
        bool bParsed;
        // Checked only when bParsed is true; refused cases carry CONSOLE_MODE as a filler.
        ServiceAppImpl::RunMode mode;
        const char* szError;  // part of the ERROR line when refused
    };
    // "--install-service" wins over "--start-service" or "--stop-service" without a conflict, the
    // svc- options other than the name need "--install-service", and startup-type values are
    // matched exactly: "manual" is accepted elsewhere while "Manual" is refused.
    const Case aCases[] = {
        {{}, true, ServiceAppImpl::CONSOLE_MODE, nullptr},
        {{"--console"}, true, ServiceAppImpl::CONSOLE_MODE, nullptr},
        {{"--service"}, true, ServiceAppImpl::SERVICE_MODE, nullptr},
        {{"--start-service"}, true, ServiceAppImpl::START_SERVICE_MODE, nullptr},
        {{"--stop-service"}, true, ServiceAppImpl::STOP_SERVICE_MODE, nullptr},
        {{"--remove-service"}, true, ServiceAppImpl::REMOVE_SERVICE_MODE, nullptr},
        {{"--install-service"}, true, ServiceAppImpl::INSTALL_SERVICE_MODE, nullptr},
        {{"--start-service", "--install-service"}, true, ServiceAppImpl::INSTALL_SERVICE_MODE, nullptr},
        {{"--stop-service", "--install-service"}, true, ServiceAppImpl::INSTALL_SERVICE_MODE, nullptr},
        {{"--console", "--service"}, false, ServiceAppImpl::CONSOLE_MODE, "Conflicting options 'console' and 'service'."},
        {{"--console", "--svc-name", "x"}, false, ServiceAppImpl::CONSOLE_MODE, "Conflicting options 'console' and 'svc-name'."},
        {{"--service", "--stop-service"}, false, ServiceAppImpl::CONSOLE_MODE, "Conflicting options 'service' and 'stop-service'."},
        {{"--start-service", "--stop-service"}, false, ServiceAppImpl::CONSOLE_MODE, "Conflicting options 'stop-service' and 'start-service'."},
        {{"--install-service", "--remove-service"}, false, ServiceAppImpl::CONSOLE_MODE, "Conflicting options 'remove-service' and 'install-service'."},
        {{"--svc-startup-type", "manual"}, false, ServiceAppImpl::CONSOLE_MODE, "Option 'svc-startup-type' requires option 'install-service'."},
        {{"--svc-depend", "db"}, false, ServiceAppImpl::CONSOLE_MODE, "Option 'svc-depend' requires option 'install-service'."},
        {{"--install-service", "--svc-startup-type", "Manual"}, false, ServiceAppImpl::CONSOLE_MODE, "Invalid value provided for option svc-startup-type: \"Manual\""},
    };
    // Each case clears the registry and the capture and builds a new app, so alarms and ERROR
    // lines never carry over from an earlier row.
    for (const Case& c : aCases) {
        std::string strWords;
        // Joins the words with trailing spaces so that a failing row can be identified in the
        // trace output, with "" for the empty row.
        for (const std::string& w : c.words) strWords += w + " ";
        SCOPED_TRACE(strWords);
        AlarmRegistry::getInstance().clear();
        m_capture.clear();
        RecordingApp app;
        EXPECT_EQ(app.parse(c.words), c.bParsed);
        if (c.bParsed) {
            EXPECT_EQ(app.getRunMode().value(), c.mode);
        }
        if (c.szError) {
            EXPECT_TRUE(m_capture.contains("", c.szError, ERROR_LOG_LEVEL)) << m_capture.dump();
        }
    }
}

TEST_F(ServiceFrameTest, ServiceNameDescriptionAndStartupType) {
    {
        RecordingApp app;
        // "--svc-depend" may repeat, and its values are kept in the order given, here db then net.
        ASSERT_TRUE(app.parse({"--install-service", "--svc-name", "gw-1", "--svc-depend", "db", "--svc-depend", "net",
                               "--svc-description", "the gateway", "--svc-startup-type", "manual"}));
        EXPECT_EQ(app.getServiceName(), "gw-1");
        EXPECT_EQ(app.getServiceDependencies(), std::vector<std::string>({"db", "net"}));
        EXPECT_EQ(app.getServiceDescription(), "the gateway");
        EXPECT_EQ(app.getStartupType().value(), ServiceAppImpl::STARTUP_MANUAL);
    }
    AlarmRegistry::getInstance().clear();
    {
        RecordingApp app;
        ASSERT_TRUE(app.parse({"--install-service"}));
        EXPECT_EQ(app.getStartupType().value(), ServiceAppImpl::STARTUP_AUTOMATIC);
        EXPECT_EQ(app.getServiceName(), "???ServiceName???");
    }
    AlarmRegistry::getInstance().clear();
    {
        // The name comes from the exact early form only; a last "--svc-name"
        // has no value and changes nothing.
        RecordingApp app;
        EXPECT_FALSE(app.parse({"--stop-service", "--svc-name"}));
        EXPECT_EQ(app.getServiceName(), "???ServiceName???");
    }
    AlarmRegistry::getInstance().clear();
    {
        RecordingApp app;
        ASSERT_TRUE(app.parse({"--service"}));
        // The early scan and the option processing both ask for the
        // service's logging.
        EXPECT_EQ(std::count(app.m_vLoggerModes.begin(), app.m_vLoggerModes.end(), ServiceAppImpl::SERVICE_MODE), 3);
    }
}

// Covers which hooks run() calls for each run mode, the refusal of the service modes that this
// layer leaves out, and the precedence of "--help".
TEST_F(ServiceFrameTest, RunDispatch) {
    {
        RecordingApp app;
        ASSERT_TRUE(app.parse({}));
        app.m_bStartResult = false;
        EXPECT_FALSE(app.run());  // wait is called all the same
        EXPECT_EQ(app.m_vCalls, std::vector<std::string>({"start", "wait"}));
    }
    // On this Unix layer, these three modes make run() fail with a "Not implemented" ERROR and
    // call neither start nor wait.
    for (const char* szOption : {"--service", "--install-service", "--remove-service"}) {
        SCOPED_TRACE(szOption);
        AlarmRegistry::getInstance().clear();
        m_capture.clear();
        RecordingApp app;
        ASSERT_TRUE(app.parse({szOption}));
        EXPECT_FALSE(app.run());
        EXPECT_TRUE(m_capture.contains("", "Not implemented : UnixApplication::", ERROR_LOG_LEVEL));
        EXPECT_TRUE(app.m_vCalls.empty());
    }
    AlarmRegistry::getInstance().clear();
    {
        RecordingApp app;
        // "--help" takes precedence over "--service": run() succeeds and prints usage instead of
        // the not-implemented error; the capture is cleared after parse so that only run()'s lines
        // count.
        ASSERT_TRUE(app.parse({"--help", "--service"}));
        m_capture.clear();
        EXPECT_TRUE(app.run());
        EXPECT_TRUE(m_capture.contains("", "usage : recording-app [-D] --config_file config_filename1 "
                                           "[--config_file config_filename2] ...",
                                       INFO_LOG_LEVEL))
            << m_capture.dump();
        EXPECT_FALSE(m_capture.contains("", "Not implemented", ERROR_LOG_LEVEL));
    }
    AlarmRegistry::getInstance().clear();
    {
        // The service commands neither configure the frame nor the program.
        RecordingApp app;
        ASSERT_TRUE(app.parse({"--remove-service"}));
        // Calls the frame's own configure, skipping any override; for "--remove-service" it
        // succeeds yet leaves the program's hook uncalled and sets no time source.
        EXPECT_TRUE(app.ServiceAppImpl::configure(*app.getConfig()));
        EXPECT_EQ(app.m_iConfigureApplication, 0);
        EXPECT_FALSE(app.hasTimeSource());
        // runConsoleMode refuses SERVICE_MODE and also any number outside the enum, such as 9,
        // which it logs as "unexpected RunMode : 9".
        EXPECT_FALSE(app.runConsoleMode(ServiceAppImpl::SERVICE_MODE));
        EXPECT_TRUE(m_capture.contains("", "in_runMode != SERVICE_MODE", ERROR_LOG_LEVEL));
        EXPECT_FALSE(app.runConsoleMode(static_cast<ServiceAppImpl::RunMode>(9)));
        EXPECT_TRUE(m_capture.contains("", "unexpected RunMode : 9", ERROR_LOG_LEVEL));
    }
}

TEST_F(ServiceFrameTest, LifeCycleReportAndOutOfServiceAlarm) {
    RecordingApp app;
    ASSERT_TRUE(app.parse({}));
    // A reference to the pointer held by the app, so the state read below follows every later
    // change.
    const AlarmRegistry::AlarmPtr& pAlarm = app.getSystemOOSAlarm();
    ASSERT_FALSE(pAlarm.isNull());
    EXPECT_EQ(pAlarm->getState(), Alarm::ALARM_OFF);
    EXPECT_EQ(30000, pAlarm->getSeverity());  // its own, through the registry's wrapper

    // A first report other than STOPPED is refused.
    EXPECT_TRUE(app.setAppState(Task::RUNNING_STATE));
    EXPECT_FALSE(app.getAppState().isValid());
    EXPECT_TRUE(m_capture.contains("", "in_newState == Task::STOPPED_STATE", ERROR_LOG_LEVEL));

    // The alarm is ON in every state but RUNNING. The first STOPPED writes no admin line (szLine
    // is null), so the four lines checked below are steps 1 to 4.
    const struct {
        Task::State state;
        Alarm::State alarm;
        const char* szLine;
    } aSteps[] = {{Task::STOPPED_STATE, Alarm::ALARM_ON, nullptr},
                  {Task::STARTING_STATE, Alarm::ALARM_ON, "???ServiceName??? Starting"},
                  {Task::RUNNING_STATE, Alarm::ALARM_OFF, "???ServiceName??? Running"},
                  {Task::STOPPING_STATE, Alarm::ALARM_ON, "???ServiceName??? Stopping"},
                  {Task::STOPPED_STATE, Alarm::ALARM_ON, "???ServiceName??? Stopped"}};
    for (const auto& step : aSteps) {
        EXPECT_TRUE(app.setAppState(step.state));
        EXPECT_EQ(pAlarm->getState(), step.alarm);
    }
    EXPECT_FALSE(app.setAppState(Task::STOPPED_STATE));  // no change, nothing written
    // Only the admin INFO lines from the table steps are in the capture at this point; the line
    // for step i + 1 is lines[i].
    const std::vector<Telvaro::Test::CapturedEvent> lines = m_capture.find("admin", "", INFO_LOG_LEVEL);
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i].strMessage, aSteps[i + 1].szLine);

    // Without an appender along "admin"'s chain no line is written, and the
    // alarm still follows.
    m_capture.clear();
    // Loggers are process-wide, so additivity is cut only around these two reports and then put
    // back for the rest of the run.
    log4cplus::Logger admin = log4cplus::Logger::getInstance("admin");
    admin.setAdditivity(false);
    EXPECT_TRUE(app.setAppState(Task::RUNNING_STATE));
    EXPECT_EQ(pAlarm->getState(), Alarm::ALARM_OFF);
    EXPECT_TRUE(app.setAppState(Task::STOPPED_STATE));
    admin.setAdditivity(true);
    EXPECT_TRUE(m_capture.find("admin", "").empty());

    // setServiceState also reports whether the state changed: true for a new value, false when
    // RUNNING is repeated.
    EXPECT_TRUE(app.setServiceState(Task::RUNNING_STATE));
    EXPECT_FALSE(app.setServiceState(Task::RUNNING_STATE));
    EXPECT_TRUE(app.setServiceState(Task::STOPPED_STATE));
}

// ---------------------------------------------------------------------------
// As a real process.

namespace {

// The service program's path, given by the build.
const char* const kProgram = VOXMANTLE_SERVICE_TEST_PROGRAM;
// The service name that the program runs under; it names the pid file and appears in its admin
// lines.
const char* const kProgname = "service_test_program";

// The daemon start forks while the logging library's threads run (the
// daemon knows it and never waits for them), and ThreadSanitizer ends any
// process forked that way as soon as it starts a thread ("starting new
// threads after multi-threaded fork is not supported"): the daemon cases
// cannot run under it.
#if defined(__SANITIZE_THREAD__)
const bool kForkedDaemonsCanRun = false;
#else
// Checked by each daemon test, which skips itself when this is false.
const bool kForkedDaemonsCanRun = true;
#endif

// Reads the whole file as bytes; a missing or unreadable file gives an empty string, which lets
// the polls below just retry.
std::string slurp(const std::string& in_strPath) {
    std::ifstream in(in_strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Polls every 20 ms and returns true as soon as in_fn does, or false once the deadline (20 s by
// default) has passed with in_fn still false.
template <class F>
bool eventually(F in_fn, int in_iSeconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(in_iSeconds);
    while (!in_fn()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ServiceProcessTest : public ::testing::Test {
protected:
    ServiceProcessTest() {
        // Daemons are adopted by this process, which can then reap them.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // var/run holds the pid file under TELVARO_ROOT, and sbin holds the service tool that
        // "--stop-service" runs.
        std::filesystem::create_directories(m_root.path() / "var/run");
        std::filesystem::create_directories(m_root.path() / "sbin");
    }
    // Kills and reaps whatever is still listed. Tests clear the list once they have reaped a
    // process themselves, so a reused pid is never signalled.
    ~ServiceProcessTest() override {
        for (pid_t pid : m_vStarted) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Rewrites app.cfg on each call. The root logger writes to app.log in append mode with the
    // pattern "%c|%p|%m%n", which gives lines such as "admin|INFO|service_test_program Running";
    // in_strParams adds program properties at the end.
    std::string config(const std::string& in_strParams = "") {
        const std::string strPath = m_root.str() + "/app.cfg";
        std::ofstream(strPath) << "log4cplus.rootLogger = INFO, F\n"
                                  "log4cplus.appender.F = telvaro::FileAppender\n"
                                  "log4cplus.appender.F.File = "
                               << logPath()
                               << "\nlog4cplus.appender.F.Append = true\n"
                                  "log4cplus.appender.F.layout = log4cplus::PatternLayout\n"
                                  "log4cplus.appender.F.layout.ConversionPattern = %c|%p|%m%n\n"
                               << in_strParams;
        return strPath;
    }
    std::string logPath() const { return m_root.str() + "/app.log"; }
    std::string marksPath() const { return m_root.str() + "/marks"; }
    std::string pidPath() const { return m_root.str() + "/var/run/" + kProgname + ".pid"; }
    std::string log() const { return slurp(logPath()); }

    // Builds argv with the program path first and an environment copied from this process without
    // TELVARO_INSTALLDIR, so only the tests that pass it in in_vEnv have it; returns -1 if the
    // spawn fails.
    pid_t spawn(const std::vector<std::string>& in_vArgs, std::vector<std::string> in_vEnv = {}) {
        std::vector<std::string> vArgs{kProgram};
        vArgs.insert(vArgs.end(), in_vArgs.begin(), in_vArgs.end());
        std::vector<char*> vArgv;
        for (std::string& s : vArgs) vArgv.push_back(&s[0]);
        vArgv.push_back(nullptr);
        std::vector<std::string> vEnv;
        for (char** pp = environ; *pp; ++pp) {
            const std::string strEntry(*pp);
            // rfind from position 0 is a prefix test: it matches only at the start of the entry.
            if (strEntry.rfind("TELVARO_INSTALLDIR=", 0) == 0) continue;
            vEnv.push_back(strEntry);
        }
        vEnv.push_back("TELVARO_ROOT=" + m_root.str());
        vEnv.push_back("SERVICE_TEST_MARKS=" + marksPath());
        // Extra entries go last; TELVARO_INSTALLDIR cannot clash, since it was dropped above.
        vEnv.insert(vEnv.end(), in_vEnv.begin(), in_vEnv.end());
        std::vector<char*> vEnvp;
        for (std::string& s : vEnv) vEnvp.push_back(&s[0]);
        vEnvp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string strOut = m_root.str() + "/stdout";
        // Appends, so the invoking process, its daemon and a stopper can all write their output
        // into the same file; stderr is then joined to it.
        posix_spawn_file_actions_addopen(&actions, 1, strOut.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        if (::posix_spawn(&pid, kProgram, &actions, nullptr, vArgv.data(), vEnvp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    // Exit status, or -1.  A daemon becomes this process's child only once
    // the process that forked it has ended.
    static int waitExit(pid_t in_pid) {
        int iStatus = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            // While a daemon's parent is still alive, waitpid fails with ECHILD and the loop keeps
            // retrying until the 30-second deadline.
            const pid_t waited = ::waitpid(in_pid, &iStatus, 0);
            if (waited == in_pid) break;
            if (waited < 0 && errno == EINTR) continue;
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A process ended by a signal also gives -1, so only a normal exit yields a status to
        // compare.
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    }
    // The pid of the process that wrote "<event> <pid>" first.
    pid_t marked(const char* in_szEvent) const {
        // A missing marks file reads as empty, so the result is -1 until the program has written
        // the event.
        std::istringstream in(slurp(marksPath()));
        std::string strEvent;
        long lPid;
        while (in >> strEvent >> lPid)
            if (strEvent == in_szEvent) return static_cast<pid_t>(lPid);
        return -1;
    }
    static std::string procLine(pid_t in_pid, const char* in_szFile, const char* in_szStart) {
        std::istringstream in(slurp("/proc/" + std::to_string(in_pid) + "/" + in_szFile));
        std::string strLine;
        while (std::getline(in, strLine))
            if (strLine.rfind(in_szStart, 0) == 0) return strLine;
        return std::string();
    }
    // What "ps -o ni=" says of the process.
    static std::string psNice(pid_t in_pid) {
        // Returns "?" if no pipe can be made, and an empty string when ps prints nothing for the
        // pid.
        int aPipe[2];
        if (::pipe(aPipe) != 0) return "?";
        const std::string strPid = std::to_string(in_pid);
        const pid_t ps = ::fork();
        if (ps == 0) {
            ::dup2(aPipe[1], 1);
            ::close(aPipe[0]);
            ::close(aPipe[1]);
            ::execlp("ps", "ps", "-o", "ni=", "-p", strPid.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(aPipe[1]);
        std::string strOut;
        char acBuf[256];
        ssize_t iRead;
        while ((iRead = ::read(aPipe[0], acBuf, sizeof acBuf)) > 0) strOut.append(acBuf, static_cast<std::size_t>(iRead));
        ::close(aPipe[0]);
        ::waitpid(ps, nullptr, 0);
        // Trims the spaces that pad the column and the closing newline, so "  7\n" becomes "7".
        const std::size_t uiFirst = strOut.find_first_not_of(" \n");
        const std::size_t uiLast = strOut.find_last_not_of(" \n");
        return uiFirst == std::string::npos ? std::string() : strOut.substr(uiFirst, uiLast - uiFirst + 1);
    }
    static int niceOf(pid_t in_pid) {
        // Field 19 of /proc/<pid>/stat, after the command in parentheses.
        const std::string strStat = slurp("/proc/" + std::to_string(in_pid) + "/stat");
        // The last ')' is used because the command name itself may contain parentheses; skipping
        // ") " starts the stream at field 3, and the loop stops after reading field 19.
        std::istringstream in(strStat.substr(strStat.rfind(')') + 2));
        std::string strField;
        for (int i = 3; i <= 19 && (in >> strField); ++i) {
        }
        return std::stoi(strField);
    }

    Telvaro::Test::TempDir m_root;
    std::vector<pid_t> m_vStarted;
};

} // namespace

TEST_F(ServiceProcessTest, ConsoleRunReportsItsLifeAndAppliesPriorityAndLimit) {
    const std::string strInstall = m_root.str() + "/install";
    std::filesystem::create_directories(strInstall + "/logs");
    // Priority 7 and a limit of 2048 descriptors, with an install folder so that the core
    // directory is set.
    const pid_t pid = spawn({"--console", "--global-config",
                             config("voxmantle.linuxProcessPriority = 7\nvoxmantle.linuxProcessMaxFd = 2048\n")},
                            {"TELVARO_INSTALLDIR=" + strInstall});
    ASSERT_GT(pid, 0);
    m_vStarted.push_back(pid);
    ASSERT_TRUE(eventually([&] { return marked("started") == pid; })) << slurp(m_root.str() + "/stdout");
    // The /proc limits line shows the soft and then the hard limit, so both must be 2048.
    EXPECT_NE(procLine(pid, "limits", "Max open files").find("2048                 2048"), std::string::npos)
        << procLine(pid, "limits", "Max open files");
    EXPECT_EQ(niceOf(pid), 7);
    EXPECT_EQ(psNice(pid), "7");
    // The program's working directory becomes the logs folder under TELVARO_INSTALLDIR.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd"),
              std::filesystem::canonical(strInstall + "/logs"));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);
    // Already reaped by waitExit, so the destructor must not signal this pid.
    m_vStarted.clear();
    // The out-of-service alarm: OFF while the program runs, ON once stopped.
    EXPECT_EQ(marked("running-oos-off"), pid);
    EXPECT_EQ(marked("stopped-oos-on"), pid);

    const std::string strLog = log();
    for (const char* szLine : {"Gateway process running with priority 7", "Gateway process FD num limit is 2048",
                               "CORE directory is ", "admin|INFO|service_test_program Starting",
                               "admin|INFO|service_test_program Running", "admin|INFO|service_test_program Stopping",
                               "admin|INFO|service_test_program Stopped", "admin|INFO|???ServiceName??? Running",
                               "admin|INFO|???ServiceName??? Stopped"})
        EXPECT_NE(strLog.find(szLine), std::string::npos) << szLine << "\n" << strLog;
    EXPECT_FALSE(std::filesystem::exists(pidPath()));  // no pid file outside the daemon
}

// Each bad value is one step past its bound (-20 to 19 for priority, at least 1024 descriptors):
// the program exits with 1 and logs why.
TEST_F(ServiceProcessTest, BadPriorityOrLimitFailsTheStart) {
    struct Case {
        const char* szParams;
        const char* szLine;
    };
    const Case aCases[] = {
        {"voxmantle.linuxProcessPriority = 20\n", "Valid range for property voxmantle.linuxProcessPriority is from -20 "
                                                  "to 19, lower values meaning highest priority (as in\"nice\" command)"},
        {"voxmantle.linuxProcessPriority = -21\n", "Valid range for property voxmantle.linuxProcessPriority"},
        {"voxmantle.linuxProcessMaxFd = 1023\n", "Property voxmantle.linuxProcessMaxFd should be at least 1024"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szParams);
        // The appender appends, so the log is removed so that each case reads only its own run.
        std::filesystem::remove(logPath());
        const pid_t pid = spawn({"--global-config", config(c.szParams)});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(waitExit(pid), 1);
        EXPECT_NE(log().find(c.szLine), std::string::npos) << log();
    }
    // Without the install folder: said so, and the run goes on.
    std::filesystem::remove(logPath());
    // spawn strips TELVARO_INSTALLDIR, so the core directory is skipped; SIGINT ends the program
    // with 0 just as SIGTERM does.
    const pid_t pid = spawn({"--global-config", config()});
    ASSERT_TRUE(eventually([&] { return marked("started") == pid; }));
    ::kill(pid, SIGINT);
    EXPECT_EQ(waitExit(pid), 0);
    EXPECT_NE(log().find("Not setting core dump directory, TELVARO_INSTALLDIR environment variable is not present"),
              std::string::npos);
}

TEST_F(ServiceProcessTest, DaemonStartPidFileAndStopByService) {
    if (!kForkedDaemonsCanRun) GTEST_SKIP() << "a daemon cannot start threads under ThreadSanitizer";
    const pid_t invoking = spawn({"--start-service", "--global-config",
                                  config("voxmantle.linuxProcessPriority = 3\nvoxmantle.linuxProcessMaxFd = 4096\n")});
    ASSERT_GT(invoking, 0);
    EXPECT_EQ(waitExit(invoking), 0);  // returns at once
    // The daemon marks "started" before it writes the pid file, and the pid
    // file exists (empty) a moment before its text is in: the log line is
    // written once the file is complete.
    ASSERT_TRUE(eventually([&] {
        return marked("started") > 0 && log().find("Written PID to file " + pidPath()) != std::string::npos;
    })) << slurp(m_root.str() + "/stdout") << log();
    // The process that marked "started" is the daemon, not the one that was spawned.
    const pid_t daemon = marked("started");
    m_vStarted.push_back(daemon);
    EXPECT_NE(daemon, invoking);
    // The pid file holds the daemon's pid and a newline, with mode 0644.
    EXPECT_EQ(slurp(pidPath()), std::to_string(daemon) + "\n");
    EXPECT_EQ(std::filesystem::status(pidPath()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
    // A daemon: not a session leader of the terminal's session, standard
    // streams on /dev/null, priority and limit applied again.
    EXPECT_NE(::getsid(daemon), ::getsid(0));
    EXPECT_NE(::getsid(daemon), daemon);
    for (int fd : {0, 1, 2})
        EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(daemon) + "/fd/" + std::to_string(fd)),
                  "/dev/null");
    EXPECT_EQ(niceOf(daemon), 3);
    EXPECT_EQ(psNice(daemon), "3");
    EXPECT_NE(procLine(daemon, "limits", "Max open files").find("4096                 4096"), std::string::npos);

    // "--stop-service" runs the service tool (here one that signals the
    // daemon) and waits for the pid file to go.
    const std::string strTool = m_root.str() + "/sbin/service";
    // The tool acts only when its second argument is "stop": it sends SIGTERM to the pid read from
    // "$TELVARO_ROOT/var/run/<name>.pid"; it must be executable to be run.
    std::ofstream(strTool) << "#!/bin/sh\n[ \"$2\" = stop ] && kill -TERM $(cat \"$TELVARO_ROOT/var/run/$1.pid\")\n";
    ::chmod(strTool.c_str(), 0755);
    // Exits 0 only once the daemon's pid file has gone.
    const pid_t stopper = spawn({"--stop-service", "--svc-name", kProgname});
    EXPECT_EQ(waitExit(stopper), 0) << slurp(m_root.str() + "/stdout");
    EXPECT_EQ(waitExit(daemon), 0);
    m_vStarted.clear();
    EXPECT_FALSE(std::filesystem::exists(pidPath()));
    const std::string strLog = log();
    EXPECT_NE(strLog.find("admin|INFO|service_test_program Stopped"), std::string::npos) << strLog;
    // Removed once: no complaint about a pid file already gone.
    EXPECT_EQ(strLog.find("Cannot clean PID file"), std::string::npos) << strLog;
}

TEST_F(ServiceProcessTest, PidFileIsNeverWrittenThroughALinkOrOverALiveDaemon) {
    if (!kForkedDaemonsCanRun) GTEST_SKIP() << "a daemon cannot start threads under ThreadSanitizer";
    struct Case {
        const char* szWhat;
        bool bLink;
        std::string strContent;
        bool bReplaced;
    };
    // A symlink, or a file naming this live test process, is refused; a pid that names no process,
    // or text that is no pid, is replaced by the daemon's own pid.
    const Case aCases[] = {
        {"link", true, "", false},
        {"live daemon", false, std::to_string(::getpid()) + "\n", false},
        {"stale", false, "999999999\n", true},
        {"garbage", false, "not a pid", true},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szWhat);
        std::filesystem::remove(pidPath());
        // Clearing marks and log lets marked("started") and the log checks see only this case's
        // daemon.
        std::filesystem::remove(marksPath());
        std::filesystem::remove(logPath());
        const std::string strTarget = m_root.str() + "/target";
        // Rewritten for each case; its unchanged text proves that nothing was written through the
        // link.
        std::ofstream(strTarget) << "precious\n";
        if (c.bLink) std::filesystem::create_symlink(strTarget, pidPath());
        else std::ofstream(pidPath()) << c.strContent;

        const pid_t invoking = spawn({"--start-service", "--global-config", config()});
        EXPECT_EQ(waitExit(invoking), 0);
        ASSERT_TRUE(eventually([&] { return marked("started") > 0; }));
        const pid_t daemon = marked("started");
        m_vStarted.push_back(daemon);
        // Waits for either outcome to be logged before checking which one it was.
        ASSERT_TRUE(eventually([&] {
            const std::string strLog = log();
            return strLog.find("Written PID to file") != std::string::npos ||
                   strLog.find("Cannot write to") != std::string::npos;
        }));
        EXPECT_EQ(slurp(strTarget), "precious\n");
        if (c.bReplaced) {
            EXPECT_EQ(slurp(pidPath()), std::to_string(daemon) + "\n");
        } else {
            EXPECT_NE(log().find("Cannot write to \"" + pidPath() + "\""), std::string::npos) << log();
            EXPECT_EQ(std::filesystem::is_symlink(pidPath()), c.bLink);
        }
        ::kill(daemon, SIGTERM);
        EXPECT_EQ(waitExit(daemon), 0);
        m_vStarted.clear();
        // A pid file that is not its own is left where it was.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(pidPath())), !c.bReplaced);
        EXPECT_EQ(slurp(strTarget), "precious\n");
    }
}
