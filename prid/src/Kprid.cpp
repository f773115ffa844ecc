#include "Kprid.h"

#include "CodeTables.h"
#include "ConfHandler.h"
#include "KPriDCC.h"
#include "LogHandler.h"
#include "PridPaths.h"
#include "TSoftHandler.h"
#include "TandrelHandler.h"
#include "VgwHandler.h"

#include <telvaro/Logger.h>

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.vgwPriD")

KPriD* kPriD = nullptr;
bool bg = false;

// Set by the signal handlers (on whichever thread the signal reaches),
// read and cleared by the main loop: lock-free atomics, safe in a handler.
static_assert(std::atomic<int>::is_always_lock_free, "signal flags must be lock-free");
std::atomic<int> run{0};
std::atomic<int> printStatusPending{0};
std::atomic<int> increaseVerbosePending{0};
std::atomic<int> decreaseVerbosePending{0};
std::atomic<int> capturePending{0};
std::atomic<int> showCallsPending{0};
std::atomic<int> showSpansPending{0};

#define PLOG(...) \
    do { \
        if (pLog) pLog->printL(__VA_ARGS__); \
    } while (0)

namespace {
// How long -term waits, by default, for the daemon it signalled to end
// (its shutdown drains the log queues, which may take seconds).
const int s_iTERM_WAIT_S = 30;

// The main loop's wake-up pipe: a signal handler writes a byte into it, on
// whichever thread the signal reaches, so that the loop serves the flag at
// once instead of at the end of its one-second wait.  -1 until the loop
// has made it (then the loop only sleeps).  It stays open for the
// process's life: a handler may still hold its number.
std::atomic<int> s_iWakeWrite{-1};
int s_iWakeRead = -1;
static_assert(std::atomic<int>::is_always_lock_free, "the wake-up descriptor is read in a handler");

// A handler may interrupt a system call on any thread: it leaves errno as
// it found it.
void raiseFlag(std::atomic<int>& io_flag, int in_iValue) {
    const int iErrno = errno;
    io_flag = in_iValue;
    const int fd = s_iWakeWrite.load();
    if (fd >= 0) {
        const char c = 0;
        // A full pipe already holds a wake-up.
        (void)!write(fd, &c, 1);
    }
    errno = iErrno;
}

void makeWakePipe() {
    if (s_iWakeRead >= 0) return;
    int aiPipe[2];
    if (pipe2(aiPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
    s_iWakeRead = aiPipe[0];
    s_iWakeWrite = aiPipe[1];
}

// The main loop's pause: one second, ended early by a signal.
void pauseMainLoop() {
    if (s_iWakeRead < 0) {
        sleep(1);
        return;
    }
    pollfd p{s_iWakeRead, POLLIN, 0};
    if (poll(&p, 1, 1000) > 0) {
        char ac[64];
        while (read(s_iWakeRead, ac, sizeof ac) > 0) {
        }
    }
}
} // namespace

void sigHandlerStop(int) { raiseFlag(run, 0); }
void sigHandlerIncreaseVerbose(int) { raiseFlag(increaseVerbosePending, 1); }
void sigHandlerDecreaseVerbose(int) { raiseFlag(decreaseVerbosePending, 1); }
void sigHandlerToggleProtLog(int) { raiseFlag(capturePending, 1); }
void sigHandlerShowCallsPending(int) { raiseFlag(showCallsPending, 1); }
void sigHandlerShowSpansPending(int) { raiseFlag(showSpansPending, 1); }
void sigHandlerShowStatusPending(int) { raiseFlag(printStatusPending, 1); }

// ---------------------------------------------------------------------------
KPriD::KPriD()
    : m_pTandrel(nullptr), m_pConf(nullptr), m_pCC(nullptr), m_pApp(nullptr), m_pTSoft(nullptr), m_pVgw(nullptr),
      m_bCapture(false) {
    pLog = new LogHandler();
    m_pConf = new ConfHandler();
    m_pTandrel = new TandrelHandler();
    m_pCC = new KPriDCC();
    m_pTSoft = new TSoftHandler();
    m_pVgw = new VgwHandler();
}

KPriD::~KPriD() {
    // The transport's threads call back into this object: they end first.
    delete m_pTandrel;
    m_pTandrel = nullptr;
    // The stack handler's threads reach call control and the App: it goes
    // first, then what it used.
    delete m_pTSoft;
    m_pTSoft = nullptr;
    delete m_pCC;
    m_pCC = nullptr;
    delete m_pConf;
    m_pConf = nullptr;
    m_pApp = nullptr;
    delete m_pVgw;
    m_pVgw = nullptr;
    LogHandler* p = pLog;
    pLog = nullptr;
    delete p;
}

void KPriD::printTitle() {
    static const char* const s_aszLines[7][2] = {
        {"================System restart=============\n", nullptr},
        {"= %s       =\n", "Korvani PRI Protocol Stack Daemon"},
        {"= Version: %s                           =\n", "1.94"},
        {"= Date: %s                       =\n", "May 25 2010"},
        {"= %s       =\n", "linkbay-3.5.11"},
        {"= Revision:%s                =\n", "Revision: 17095"},
        {"===========================================\n", nullptr}};
    for (const auto& line : s_aszLines) PLOG(logTypeVerbose, 0, line[0], line[1]);
    for (int i = 0; i < 7; ++i) {
        const char* szFormat = s_aszLines[i][0];
        if (i == 4) szFormat = "= %s          =\n";
        if (i == 5) szFormat = "= Revision:%s          =\n";
        std::fprintf(stderr, szFormat, s_aszLines[i][1]);
    }
}

bool KPriD::initLog() {
    pLog->setLogLocal(3, 6);
    return pLog->start();
}

bool KPriD::initConf() {
    PLOG(logTypeDebug, 0, "Initializing configs...");
    if (!m_pConf->setConfFilename(PRID_CONF_FILE)) return false;
    if (!m_pConf->parseConfFile()) {
        PLOG(logTypeError, 0, "Failed to parse configuration file...");
        return false;
    }
    PLOG(logTypeDebug, 0, "Initializing configs...done");
    return true;
}

bool KPriD::initCC() {
    PLOG(logTypeDebug, 0, "Initializing CC...\n");
    m_pCC->init(m_pApp);
    m_pCC->setTSoftPtr(m_pTSoft);
    m_pTSoft->setTSoftListener(m_pCC);
    PLOG(logTypeDebug, 0, "Initializing CC...done\n");
    return true;
}

bool KPriD::initTSoft() {
    PLOG(logTypeDebug, 0, "Initializing ZureDidu...\n");
    const bool bInit = m_pTSoft->init(m_pApp);
    PLOG(logTypeDebug, 0, "Initializing ZureDidu...done\n");
    m_pTSoft->start();
    if (!bInit) PLOG(logTypeError, 0, "Failed to initialize ZureDidu\n");
    return bInit;
}

bool KPriD::initVgw() {
    PLOG(logTypeDebug, 0, "Initializing Vgw Obj...\n");
    m_pVgw->setTandrelPtr(m_pTandrel);
    m_pVgw->setAppPtr(m_pApp);
    m_pCC->setVgwPtr(m_pVgw);
    PLOG(logTypeDebug, 0, "Initializing Vgw Obj...done\n");
    return true;
}

bool KPriD::initTandrel() {
    PLOG(logTypeVerbose, 5, "Initializing tandrel...\n");
    m_pTandrel->SetTandrelListener(this);
    if (!m_pTandrel->init(m_pApp)) {
        PLOG(logTypeError, 0, "Failed to init Tandrel\n");
        return false;
    }
    if (!m_pTandrel->start()) {
        PLOG(logTypeError, 0, "Failed to start Tandrel\n");
        return false;
    }
    PLOG(logTypeVerbose, 5, "Initializing tandrel...Done\n");
    return true;
}

bool KPriD::init() {
    // Until the start-up is over its error lines go to the terminal too:
    // every failure names what failed and why where it was started.
    pLog->setEchoErrors(true);
    if (!initLog()) {
        std::printf("Failed to initialize Logs\n");
        return false;
    }
    printTitle();
    if (!initConf()) {
        std::printf("Failed to initialize conf (%s)\n", PridPaths::path(PRID_CONF_FILE).c_str());
        return false;
    }
    m_pApp = m_pConf->getApp();
    if (m_pApp == nullptr || m_pApp->numSpans == 0) {
        PLOG(logTypeError, 0, "No spans configured\n");
        return false;
    }
    PLOG(logTypeVerbose, 3, "Number of spans:%d\n", m_pApp->numSpans);
    pLog->setVerbosity(static_cast<unsigned char>(m_pApp->verbosity));
    pLog->setLogLocal(1, static_cast<int>(m_pApp->debugLogLocal));
    pLog->setLogLocal(3, static_cast<int>(m_pApp->tandrelLogLocal));
    pLog->setLogLocal(2, static_cast<int>(m_pApp->verboseLogLocal));
    pLog->setLogLocal(4, static_cast<int>(m_pApp->verboseLogLocal));
    pLog->setLogEnable(1, m_pApp->debugLog);
    pLog->setLogEnable(3, m_pApp->tandrelLog);
    if (!initCC()) return false;
    if (!initTSoft()) return false;
    if (!initVgw()) return false;
    if (!initTandrel()) {
        PLOG(logTypeError, 0, "Failed to initialize Tandrel\n");
        return false;
    }
    pLog->setEchoErrors(false);
    return true;
}

void KPriD::shutDown() {
    if (m_pTandrel) m_pTandrel->stop();
    if (m_pTSoft) m_pTSoft->stop();
    if (m_pCC) m_pCC->stop();
    if (pLog) pLog->stop();
}

void KPriD::printStatus() {
    PLOG(logTypeVerbose, 0, "Signal received, printing status\n");
    if (m_pCC) m_pCC->printStatus();
}

void KPriD::increaseVerbose() {
    const int iNew = pLog->getVerbosity() + 1;
    if (iNew <= 9) pLog->setVerbosity(static_cast<unsigned char>(iNew));
}

void KPriD::decreaseVerbose() {
    const int iCurrent = pLog->getVerbosity();
    if (iCurrent != 1) pLog->setVerbosity(static_cast<unsigned char>(iCurrent - 1));
}

void KPriD::toggleCapture() {
    m_bCapture = !m_bCapture;
    if (m_pApp == nullptr) return;
    for (int s = 1; s <= App::MAX_SPANS; ++s) {
        Span* pSpan = m_pApp->getSpan(s);
        if (!pSpan->getSpanUsed()) continue;
        PLOG(logTypeError, 0, m_bCapture ? "Enabling dchan log\n" : "Disabling dchan log\n");
        pSpan->setDChanLog(m_bCapture ? 3 : 0);
    }
}

void KPriD::showSpans() {
    if (m_pApp) m_pApp->printSpanStatus();
}

void KPriD::showCalls() {
    if (m_pApp) m_pApp->printCalls();
}

void KPriD::sendVgwEvent(int in_iEventId) {
    if (in_iEventId != 135 && in_iEventId != 136) {
        PLOG(logTypeError, 0, "Invalid VGW event to transmit (%s, %d)\n", getCode2Txt(in_iEventId, tVgwEventIDTable),
             in_iEventId);
        return;
    }
    t_tandrel_short r{};
    r.event_id = static_cast<uint32_t>(in_iEventId);
    if (m_pTandrel) m_pTandrel->transmit(&r);
}

void KPriD::OnTandrelMessage(t_tandrel_callstart* in_pRecord) {
    if (in_pRecord == nullptr) return;
    uint32_t uiEventId = 0;
    std::memcpy(&uiEventId, reinterpret_cast<const unsigned char*>(in_pRecord) + 2, sizeof uiEventId);
    onTandrelEvent(uiEventId, in_pRecord);
}

void KPriD::onTandrelEvent(unsigned int in_uiEventId, t_tandrel_callstart* in_pRecord) {
    if (in_uiEventId == 80 || (in_uiEventId >= 128 && in_uiEventId <= 134)) {
        if (m_pCC && m_pCC->isRunning()) m_pCC->handleVGW(in_pRecord);
        else PLOG(logTypeError, 0, "Not ready, ignoring message");
        return;
    }
    if (in_uiEventId == 135) {
        sendVgwEvent(136);
        if (m_pCC && m_pCC->isRunning()) {
            PLOG(logTypeVerbose, 2, "Received restart, stopping all calls");
            m_pTSoft->disable();
        }
        sendVgwEvent(135);
        return;
    }
    if (in_uiEventId == 136) {
        if (m_pCC && !m_pCC->isRunning()) {
            PLOG(logTypeVerbose, 3, "Enabling CC");
            m_pCC->start();
        }
        if (m_pTSoft && !m_pTSoft->isEnabled()) {
            PLOG(logTypeVerbose, 3, "Enabling stack");
            m_pTSoft->enable();
        }
        return;
    }
    PLOG(logTypeError, 0, "Tandrel Event not handled (%d)", in_uiEventId);
}

void KPriD::OnTandrelError(int in_iCode) {
    switch (in_iCode) {
    case 1: {
        bool bDone = false;
        if (m_pCC->isRunning()) {
            PLOG(logTypeError, 0, "Stopping CC");
            m_pCC->stop();
            bDone = true;
        }
        if (m_pTSoft->isEnabled()) {
            PLOG(logTypeError, 0, "Disabling stack");
            m_pTSoft->disable();
            bDone = true;
        }
        if (bDone) sendVgwEvent(135);
        return;
    }
    case 2:
        PLOG(logTypeError, 0, "Corrupted Tandrel message\n");
        return;
    case 3:
        if (m_pCC->isRunning()) {
            PLOG(logTypeError, 0, "Invalid Tandrel version - stopping until RESTART\n");
            m_pCC->stop();
            m_pTSoft->disable();
        }
        return;
    case 4:
        PLOG(logTypeError, 0, "Tandrel message with invalid sequence\n");
        return;
    case 5:
        PLOG(logTypeError, 0, "Tandrel Socket error - shutting down\n");
        // The main loop ends and shuts everything down once, on the main
        // thread: this transport thread must not stop the handlers whose
        // threads (its own among them) are still running.
        run = 0;
        return;
    default:
        PLOG(logTypeError, 0, "Tandrel Failed\n");
        run = 0;
        return;
    }
}

// ---------------------------------------------------------------------------
int main_main() {
    run = 1;
    kPriD = new KPriD();
    makeWakePipe();
    signal(SIGHUP, sigHandlerStop);
    signal(SIGTERM, sigHandlerStop);
    signal(SIGINT, sigHandlerStop);
    signal(SIGRTMIN + 0, sigHandlerIncreaseVerbose);
    signal(SIGRTMIN + 1, sigHandlerDecreaseVerbose);
    signal(SIGRTMIN + 2, sigHandlerToggleProtLog);
    signal(SIGRTMIN + 3, sigHandlerShowCallsPending);
    signal(SIGRTMIN + 4, sigHandlerShowSpansPending);
    signal(SIGRTMIN + 5, sigHandlerShowStatusPending);
    const bool bInit = kPriD->init();
    reportStartup(bInit && run);
    while (bInit && run) {
        if (printStatusPending.exchange(0)) {
            PLOG(logTypeVerbose, 0, "Print pending, printing current status\n");
            kPriD->printStatus();
        }
        if (increaseVerbosePending.exchange(0)) {
            kPriD->increaseVerbose();
        }
        if (decreaseVerbosePending.exchange(0)) {
            kPriD->decreaseVerbose();
        }
        if (capturePending.exchange(0)) {
            kPriD->toggleCapture();
        }
        if (showCallsPending.exchange(0)) {
            kPriD->showCalls();
        }
        if (showSpansPending.exchange(0)) {
            kPriD->showSpans();
        }
        pauseMainLoop();
    }
    kPriD->shutDown();
    KPriD* p = kPriD;
    kPriD = nullptr;
    delete p;
    return bInit ? 0 : 1;
}

VgwPridApp::VgwPridApp() : Telvaro::ApplicationImpl() {}

void VgwPridApp::writeDaemonUsage(std::ostream& out, const char* in_szArgv0) const {
    const char* szSlash = in_szArgv0 ? std::strrchr(in_szArgv0, '/') : nullptr;
    const char* szName = szSlash ? szSlash + 1 : (in_szArgv0 ? in_szArgv0 : "vgwprid-socket");
    out << "Usage : " << szName << " [-bg] [-wipe] [-version] [-term] [options]\n"
        << "Starts the ISDN PRI signalling daemon (its lines go to syslog).\n"
        << "  -bg        run in the background; the command ends once the daemon has started\n"
        << "             (status 0) or has failed to (status 1, with the reason)\n"
        << "  -wipe      remove the pid file a stopped daemon left, then start\n"
        << "  -version   print the title block and exit\n"
        << "  -term      stop the running daemon; the command ends once it has ended (status 0),\n"
        << "             or with status 1 when it still runs after " << s_iTERM_WAIT_S
        << " s (VGWPRID_TERM_WAIT=<seconds> changes that)\n"
        << "Configuration: " << PridPaths::path(PRID_CONF_FILE) << "; pid file: " << PridPaths::path(PRID_PID_FILE)
        << "\n(VGWPRID_ROOT puts a prefix in front of both, VGWPRID_SYSLOG_FILE sends the lines to a file)\n"
        << m_allowedOptions;
}

VgwPridApp::Query VgwPridApp::queryRequested(int in_argc, char** in_argv) const {
    namespace po = boost::program_options;
    std::vector<const char*> vWords;
    for (int i = 0; i < in_argc; ++i)
        if (i == 0 || !isDaemonSwitch(in_argv[i])) vWords.push_back(in_argv[i]);
    try {
        po::options_description allOptions;
        allOptions.add(m_allowedOptions).add(m_hiddenOptions);
        // The frame's own parser and style, so that a word means here what
        // it will mean to initialize; words it does not know are left to it.
        const po::parsed_options parsed = po::command_line_parser(static_cast<int>(vWords.size()), vWords.data())
                                              .options(allOptions)
                                              .positional(m_positionalOptions)
                                              .allow_unregistered()
                                              .run();
        Query query = QUERY_NONE;
        for (const po::option& option : parsed.options) {
            if (option.unregistered) continue;
            if (option.string_key == "help") return QUERY_HELP;
            if (option.string_key == Telvaro::szGetParamInfoOption) query = QUERY_PARAM_INFO;
        }
        return query;
    } catch (const std::exception&) {
        return QUERY_NONE;
    }
}

bool VgwPridApp::run() {
    const int rc = main_main();
    removePidFileOf(static_cast<int>(getpid()));
    return rc == 0;
}

// ---------------------------------------------------------------------------
namespace {

std::string pidPath() { return PridPaths::path(PRID_PID_FILE); }

// The write end of the pipe a -bg parent waits on; -1 without one.
int s_iStartupFd = -1;

// The pid a pid file holds; 0 when none (missing, not a number, or a link:
// never followed, a FIFO: never waited for).  Says nothing.
int pidInFile(const std::string& in_strPath) {
    const int fd = open(in_strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    FILE* f = fdopen(fd, "r");
    if (f == nullptr) {
        close(fd);
        return 0;
    }
    int iPid = 0;
    if (std::fscanf(f, "%d", &iPid) != 1) iPid = 0;
    std::fclose(f);
    return iPid;
}

// How long the parent of a failed -bg start waits for the daemon to give
// its pid file back.
const int s_iPID_FILE_WAIT_MS = 10000;

// After a failed -bg start: the daemon shuts down what it started and then
// removes its pid file, which may take a second or so.  Waits, at most
// s_iPID_FILE_WAIT_MS, until the pid file no longer names in_child, so
// that a start right after this command ends is not refused for it; says
// so when it stays.  in_bReaped: the daemon has ended and was reaped.
void waitForPidFileGone(pid_t in_child, bool in_bReaped) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_iPID_FILE_WAIT_MS);
    while (pidInFile(pidPath()) == static_cast<int>(in_child)) {
        // Once the daemon has ended the file stays as it is: one more look.
        if (!in_bReaped && waitpid(in_child, nullptr, WNOHANG) == in_child) {
            in_bReaped = true;
            continue;
        }
        if (in_bReaped || std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "The daemon (pid %d) %s its pid file %s: remove it with -wipe once it has ended\n",
                         static_cast<int>(in_child), in_bReaped ? "ended and left" : "still holds",
                         pidPath().c_str());
            return;
        }
        usleep(10000);
    }
}

// The parent of a -bg start: waits for the daemon's start-up result on
// in_iFd and makes it its own exit status.  After a failure it returns
// once the daemon's pid file is gone.
int waitForStartup(int in_iFd, pid_t in_child) {
    char c = 0;
    ssize_t n;
    do {
        n = read(in_iFd, &c, 1);
    } while (n < 0 && errno == EINTR);
    close(in_iFd);
    if (n == 1 && c == '0') return 0;
    if (n == 1) {
        std::fprintf(stderr, "Failed to start in the background: start-up failed (pid %d)\n", static_cast<int>(in_child));
        waitForPidFileGone(in_child, false);
        return 1;
    }
    // The daemon ended before it could say: it is reaped here.
    int iStatus = 0;
    std::string strWhy = "ended during start-up";
    const bool bReaped = waitpid(in_child, &iStatus, 0) == in_child;
    if (bReaped) {
        if (WIFSIGNALED(iStatus))
            strWhy = std::string("killed by signal ") + std::to_string(WTERMSIG(iStatus)) + " during start-up";
        else if (WIFEXITED(iStatus))
            strWhy = "ended during start-up with status " + std::to_string(WEXITSTATUS(iStatus));
    }
    std::fprintf(stderr, "Failed to start in the background: %s\n", strWhy.c_str());
    waitForPidFileGone(in_child, bReaped);
    return 1;
}

bool isSymlink(const std::string& in_strPath, std::string& out_strTarget) {
    char buf[512];
    const ssize_t n = readlink(in_strPath.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    buf[n] = '\0';
    out_strTarget = buf;
    return true;
}

// The running program's name, from /proc.
std::string processName(int in_iPid) {
    std::ifstream in("/proc/" + std::to_string(in_iPid) + "/comm");
    std::string strName;
    std::getline(in, strName);
    return strName;
}

// When process in_iPid started (clock ticks after boot, from /proc); -1
// when it has ended (or is a zombie, which has ended too).  Tells a
// process from a later one given the same pid.
long long processStartTime(int in_iPid) {
    std::ifstream in("/proc/" + std::to_string(in_iPid) + "/stat");
    std::string strStat;
    if (!std::getline(in, strStat)) return -1;
    // The name in parentheses may hold spaces: the fields follow its end.
    const size_t uiEnd = strStat.rfind(')');
    if (uiEnd == std::string::npos) return -1;
    std::istringstream fields(strStat.substr(uiEnd + 1));
    std::string strState, strField;
    if (!(fields >> strState) || strState == "Z" || strState == "X") return -1;
    // The start time is field 22; the state was field 3.
    for (int i = 4; i < 22; ++i)
        if (!(fields >> strField)) return -1;
    long long llStart = -1;
    if (!(fields >> llStart)) return -1;
    return llStart;
}

// How long -term waits for the daemon to end: s_iTERM_WAIT_S, or the
// whole seconds (1 to 3600) of VGWPRID_TERM_WAIT; another value is named
// and the default taken.
int termWaitSeconds() {
    const char* sz = std::getenv("VGWPRID_TERM_WAIT");
    if (sz == nullptr || *sz == '\0') return s_iTERM_WAIT_S;
    char* szEnd = nullptr;
    errno = 0;
    const long l = std::strtol(sz, &szEnd, 10);
    if (errno != 0 || *szEnd != '\0' || l < 1 || l > 3600) {
        std::fprintf(stderr, "VGWPRID_TERM_WAIT=%s is not a number of seconds from 1 to 3600: waiting %d s\n", sz,
                     s_iTERM_WAIT_S);
        return s_iTERM_WAIT_S;
    }
    return static_cast<int>(l);
}

// Waits, looking every 10 ms, until the process in_iPid that started at
// in_llStart has ended; false when it still runs after in_iSeconds.
bool waitUntilEnded(int in_iPid, long long in_llStart, int in_iSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(in_iSeconds);
    for (;;) {
        const long long llNow = processStartTime(in_iPid);
        if (llNow < 0 || llNow != in_llStart) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(10000);
    }
}

// The pid file's error line, naming the path the error is about.
void pidFileError(const std::string& in_strPath, const char* in_szWhy) {
    std::fprintf(stderr, "Error accessing pid file [%s: %s]\n", in_strPath.c_str(), in_szWhy);
}

} // namespace

int readPidFile() {
    const std::string strPath = pidPath();
    std::string strTarget;
    if (isSymlink(strPath, strTarget)) {
        std::fprintf(stderr, "Symlinks not allowed! [%s] != [%s]\n", strTarget.c_str(), strPath.c_str());
        return 0;
    }
    return pidInFile(strPath);
}

bool removePidFile() { return unlink(pidPath().c_str()) == 0; }

bool removePidFileOf(int in_iPid) {
    if (in_iPid <= 0 || pidInFile(pidPath()) != in_iPid) return false;
    return removePidFile();
}

void reportStartup(bool in_bStarted) {
    if (s_iStartupFd < 0) return;
    const char c = in_bStarted ? '0' : '1';
    ssize_t n;
    do {
        n = write(s_iStartupFd, &c, 1);
    } while (n < 0 && errno == EINTR);
    close(s_iStartupFd);
    s_iStartupFd = -1;
}

bool handlePidFiles() {
    const std::string strPath = pidPath();
    const int iPid = readPidFile();
    if (iPid != 0) {
        std::fprintf(stderr, "Failed to get pid file, pid already exists [%s]\n",
                     ("pid " + std::to_string(iPid) + " in " + strPath).c_str());
        return false;
    }
    std::string strTarget;
    if (isSymlink(strPath, strTarget)) {
        std::fprintf(stderr, "Symlinks not allowed! [%s] != [%s]\n", strTarget.c_str(), strPath.c_str());
        pidFileError(strPath, "symbolic link");
        return false;
    }
    // Under a VGWPRID_ROOT the folder may not exist yet.
    const size_t slash = strPath.rfind('/');
    if (slash != std::string::npos && slash > 0 && !PridPaths::makeFolders(strPath.substr(0, slash))) {
        pidFileError(strPath.substr(0, slash), std::strerror(errno));
        return false;
    }
    // A file that holds no pid counts as absent: replaced by a new one.
    struct stat st;
    if (lstat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(strPath.c_str());
    const int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        pidFileError(strPath, std::strerror(errno));
        return false;
    }
    const std::string strPid = std::to_string(getpid());
    const bool bOk = write(fd, strPid.data(), strPid.size()) == static_cast<ssize_t>(strPid.size());
    close(fd);
    if (!bOk) {
        pidFileError(strPath, std::strerror(errno));
        unlink(strPath.c_str());
        return false;
    }
    return true;
}

bool isDaemonSwitch(const char* in_szWord) {
    for (const char* szSwitch : {"-bg", "-wipe", "-version", "-term"})
        if (strcasecmp(in_szWord, szSwitch) == 0) return true;
    return false;
}

ProcessArgResult processArg(const char* in_szWord) {
    if (strcasecmp(in_szWord, "-bg") == 0) {
        bg = true;
        return ARG_CONSUMED;
    }
    if (strcasecmp(in_szWord, "-wipe") == 0) {
        removePidFile();
        return ARG_CONSUMED;
    }
    if (strcasecmp(in_szWord, "-version") == 0) {
        KPriD* p = new KPriD();
        p->printTitle();
        delete p;
        return ARG_EXIT_0;
    }
    if (strcasecmp(in_szWord, "-term") == 0) {
        const int iPid = readPidFile();
        if (iPid <= 0) {
            std::fprintf(stderr, "Failed to read from pidfile %s\n", pidPath().c_str());
            return ARG_EXIT_1;
        }
        // Only a running daemon is signalled, never whatever process now
        // has the pid of a stale file.
        if (processName(iPid) != "vgwprid-socket") {
            std::fprintf(stderr, "Process %d is not a running vgwprid-socket, not signalled\n", iPid);
            return ARG_EXIT_1;
        }
        // The daemon removes its own pid file as it ends.  This command
        // returns once the daemon has gone, so that a start right after it
        // is neither refused for the old daemon nor has its pid file taken
        // away by it; then it removes the file only when it still names
        // the ended daemon (one that could not remove it).
        const long long llStart = processStartTime(iPid);
        std::printf("Sending TERM signal to %d\n", iPid);
        std::fflush(stdout);
        // (ESRCH: it has just ended by itself.)
        if (kill(iPid, SIGTERM) != 0 && errno != ESRCH) {
            std::fprintf(stderr, "Failed to send TERM signal to %d: %s\n", iPid, std::strerror(errno));
            return ARG_EXIT_1;
        }
        const int iWaitS = termWaitSeconds();
        if (!waitUntilEnded(iPid, llStart, iWaitS)) {
            std::fprintf(stderr, "Process %d has not ended within %d s of the TERM signal; its pid file %s is left\n",
                         iPid, iWaitS, pidPath().c_str());
            return ARG_EXIT_1;
        }
        removePidFileOf(iPid);
        return ARG_EXIT_0;
    }
    return ARG_NOT_CONSUMED;
}

namespace {

// The words handed to the frame: it keeps the pointers, so they live as
// long as the program.
struct ArgCopies {
    ~ArgCopies() {
        for (char* p : v) std::free(p);
    }
    std::vector<char*> v;
};

} // namespace

int vgwpridMain(int argc, char** argv) {
    ArgCopies args;
    std::unique_ptr<VgwPridApp> pApp(new VgwPridApp());
    // Help and parameter information are given before any switch acts
    // (-wipe, -term) and before anything starts: beside them the daemon's
    // own switches do nothing.
    const VgwPridApp::Query query = pApp->queryRequested(argc, argv);
    if (query == VgwPridApp::QUERY_HELP) {
        pApp->writeDaemonUsage(std::cout, argv[0]);
        std::cout.flush();
        return 0;
    }
    for (int i = 0; i < argc; ++i) {
        if (query == VgwPridApp::QUERY_PARAM_INFO) {
            if (i == 0 || !isDaemonSwitch(argv[i])) args.v.push_back(strdup(argv[i]));
            continue;
        }
        switch (processArg(argv[i])) {
        case ARG_CONSUMED:
            break;
        case ARG_EXIT_0:
            return 0;
        case ARG_EXIT_1:
            return 1;
        case ARG_NOT_CONSUMED:
            args.v.push_back(strdup(argv[i]));
            break;
        }
    }
    std::vector<char*> vArgv(args.v);
    vArgv.push_back(nullptr);
    if (!pApp->initialize(static_cast<int>(args.v.size()), vArgv.data())) {
        TELVARO_LOG_FATAL(*fileScopeLogger(), "Failed to init " << pApp->getProgname());
        return 1;
    }
    // (Both are found before, by the same parser: this is the safety net.)
    if (pApp->isHelpRequested()) {
        pApp->writeDaemonUsage(std::cout, argv[0]);
        std::cout.flush();
        return 0;
    }
    // The frame has written the parameter information: that was all.
    if (!pApp->getParamInfoRegexps().empty()) return 0;
    if (bg) {
        // The parent ends with the daemon's start-up result: the daemon
        // writes it into this pipe once its start-up is over (or the pipe
        // closes when it ends before that).
        int aiPipe[2];
        if (pipe2(aiPipe, O_CLOEXEC) != 0) {
            std::fprintf(stderr, "Failed to create a pipe: %s\n", std::strerror(errno));
            return 1;
        }
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            std::fprintf(stderr, "Failed to fork: %s\n", std::strerror(errno));
            close(aiPipe[0]);
            close(aiPipe[1]);
            return 1;
        }
        if (pid != 0) {
            close(aiPipe[1]);
            std::fprintf(stderr, "Backgrounding\n");
            return waitForStartup(aiPipe[0], pid);
        }
        close(aiPipe[0]);
        s_iStartupFd = aiPipe[1];
        // The forked daemon does not return to the program: the logging
        // library keeps worker threads that a forked process does not have,
        // and its clean-up at exit would wait for them for ever.  Its own
        // work (pid file, shutdown, log drain) is over when it ends here.
        int iStatus = 1;
        if (handlePidFiles()) iStatus = pApp->run() ? 0 : 1;
        else reportStartup(false);
        std::fflush(nullptr);
        _exit(iStatus);
    }
    if (!handlePidFiles()) return 1;
    return pApp->run() ? 0 : 1;
}
