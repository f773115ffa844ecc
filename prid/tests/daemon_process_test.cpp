// vgwprid-socket as a process: its own switches, the pid file, the
// configuration file and its refused lines; each case checks the exit
// status and the messages.
#include "DaemonProcess.h"
#include "TandrelSocket.h"
#include "../demo/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/prctl.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {

using PridTest::DaemonRoot;
using PridTest::Result;

const std::string s_strDaemon = VGWPRID_BINARY;

// Daemons that get as far as the gateway link need its addresses: this
// program runs in a network namespace of its own, entered before main and
// before any thread.
bool g_bNetwork = false;
std::string g_strNoNetwork;
__attribute__((constructor)) void enterNetwork() { g_bNetwork = PridNet::enterPrivateNetwork(g_strNoNetwork); }
const char* const s_szTitle =
    "================System restart=============\n"
    "= Korvani PRI Protocol Stack Daemon       =\n"
    "= Version: 1.94                           =\n"
    "= Date: May 25 2010                       =\n"
    "= linkbay-3.5.11          =\n"
    "= Revision:Revision: 17095          =\n"
    "===========================================\n";

Result runDaemon(const DaemonRoot& in_root, const std::vector<std::string>& in_vArgs, int in_iTimeoutMs = 30000) {
    return PridTest::runProcess(s_strDaemon, in_vArgs, in_root.env(), in_iTimeoutMs);
}

// What one run under a root of its own left behind.
struct Outcome {
    Result result;
    std::string strRoot;
    std::string strSyslog;
    bool bPidFileLeft = false;
    std::string strPidFile;  // what the pid file held then
};

// Runs the daemon with in_vArgs under a new root holding the configuration
// in_szConf and the pid file in_szPidFile (none when null), after
// in_prepare.
Outcome runUnderNewRoot(const char* in_szConf, const char* in_szPidFile, const std::vector<std::string>& in_vArgs,
                        void (*in_prepare)(const DaemonRoot&) = nullptr) {
    DaemonRoot root;
    if (in_szConf) root.writeConf(in_szConf);
    if (in_szPidFile) std::ofstream(root.pidPath()) << in_szPidFile;
    if (in_prepare) in_prepare(root);
    Outcome o;
    o.result = runDaemon(root, in_vArgs, 60000);
    o.strRoot = root.root();
    o.strSyslog = root.syslog();
    o.bPidFileLeft = root.exists(root.pidPath());
    o.strPidFile = DaemonRoot::read(root.pidPath());
    return o;
}

// in_f(0) ... in_f(in_n - 1), each on a thread of its own, side by side:
// a daemon's start costs seconds on a loaded machine, most of it waiting.
template <class F>
auto sideBySide(size_t in_n, F in_f) -> std::vector<decltype(in_f(size_t()))> {
    std::vector<std::future<decltype(in_f(size_t()))>> futures;
    for (size_t i = 0; i < in_n; ++i) futures.push_back(std::async(std::launch::async, in_f, i));
    std::vector<decltype(in_f(size_t()))> v;
    for (auto& f : futures) v.push_back(f.get());
    return v;
}

TEST(DaemonProcess, VersionPrintsTheTitleAndLeavesThePidFile) {
    DaemonRoot root;
    std::ofstream(root.pidPath()) << "4242";
    const Result r = runDaemon(root, {"-version"});
    EXPECT_EQ(0, r.iStatus);
    EXPECT_EQ(s_szTitle, r.strErr);
    EXPECT_EQ("4242", DaemonRoot::read(root.pidPath()));
}

TEST(DaemonProcess, WipeBeforeVersionRemovesThePidFileFirst) {
    DaemonRoot root;
    std::ofstream(root.pidPath()) << "4242";
    const Result r = runDaemon(root, {"-WIPE", "-version"});
    EXPECT_EQ(0, r.iStatus);
    EXPECT_FALSE(root.exists(root.pidPath()));
}

TEST(DaemonProcess, TermWithoutPidFile) {
    DaemonRoot root;
    const Result r = runDaemon(root, {"-term"});
    EXPECT_EQ(1, r.iStatus);
    EXPECT_EQ("Failed to read from pidfile " + root.pidPath() + "\n", r.strErr);
}

// A process of this test whose program is named vgwprid-socket (a copy of
// sleep under the root), once it has become it; in_bIgnoreTerm: it ignores
// SIGTERM.
pid_t startFakeDaemon(const DaemonRoot& in_root, bool in_bIgnoreTerm) {
    const std::string strFake = in_root.root() + "/vgwprid-socket";
    if (std::system(("cp /bin/sleep " + strFake).c_str()) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        if (in_bIgnoreTerm) signal(SIGTERM, SIG_IGN);  // kept across exec
        execl(strFake.c_str(), "vgwprid-socket", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    // -term reads the program name: wait until the child has become it.
    for (int i = 0; i < 1000 && DaemonRoot::read("/proc/" + std::to_string(pid) + "/comm") != "vgwprid-socket\n"; ++i)
        usleep(5000);
    return pid;
}

TEST(DaemonProcess, TermSignalsOnlyARunningDaemon) {
    DaemonRoot root;
    // A pid that is not a vgwprid-socket (this test) is not signalled.
    std::ofstream(root.pidPath()) << getpid();
    Result r = runDaemon(root, {"-term"});
    EXPECT_EQ(1, r.iStatus);
    EXPECT_NE(std::string::npos, r.strErr.find("is not a running vgwprid-socket, not signalled")) << r.strErr;
    EXPECT_TRUE(root.exists(root.pidPath()));
    // A process whose program is named vgwprid-socket is; -term returns once
    // it has ended (a zombie has) and removes the pid file it could not.
    const pid_t pid = startFakeDaemon(root, false);
    ASSERT_GT(pid, 0);
    std::ofstream(root.pidPath(), std::ios::trunc) << pid;
    r = runDaemon(root, {"-term"});
    EXPECT_EQ(0, r.iStatus) << r.strErr;
    EXPECT_EQ("Sending TERM signal to " + std::to_string(pid) + "\n", r.strOut.substr(r.strOut.find("Sending")));
    EXPECT_FALSE(PridTest::processRunning(pid));
    int iStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
    EXPECT_TRUE(WIFSIGNALED(iStatus) && WTERMSIG(iStatus) == SIGTERM);
    EXPECT_FALSE(root.exists(root.pidPath()));
}

// A daemon that does not end: -term gives up after VGWPRID_TERM_WAIT
// seconds (30 without it), says so and fails, leaving the pid file.
TEST(DaemonProcess, TermGivesUpOnADaemonThatDoesNotEnd) {
    DaemonRoot root;
    const pid_t pid = startFakeDaemon(root, true);
    ASSERT_GT(pid, 0);
    std::ofstream(root.pidPath()) << pid;
    std::vector<std::string> vEnv = root.env();
    vEnv.push_back("VGWPRID_TERM_WAIT=1");
    const auto start = std::chrono::steady_clock::now();
    const Result r = PridTest::runProcess(s_strDaemon, {"-term"}, vEnv, 20000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(1, r.iStatus);
    EXPECT_NE(std::string::npos, r.strOut.find("Sending TERM signal to " + std::to_string(pid) + "\n")) << r.strOut;
    EXPECT_NE(std::string::npos, r.strErr.find("Process " + std::to_string(pid) +
                                               " has not ended within 1 s of the TERM signal; its pid file " +
                                               root.pidPath() + " is left\n"))
        << r.strErr;
    EXPECT_GE(ms.count(), 1000);
    EXPECT_TRUE(PridTest::processRunning(pid));
    EXPECT_EQ(std::to_string(pid), DaemonRoot::read(root.pidPath()));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

struct StartCase {
    const char* szWhat;
    const char* szConf;          // null: no configuration file
    const char* szPidFile;       // contents of a pid file left before, or null
    std::vector<std::string> args;
    int iStatus;
    const char* szStdout;        // expected in standard output, or null
    const char* szStderr;        // expected in standard error, or null
    const char* szSyslog;        // expected in the syslog records, or null
    void (*prepare)(const DaemonRoot&) = nullptr;  // changes to the root before the start
};

// A failed case names itself.
void PrintTo(const StartCase& in_c, std::ostream* out) { *out << in_c.szWhat; }

void shell(const std::string& in_strCommand) {
    if (std::system(in_strCommand.c_str()) != 0) ADD_FAILURE() << in_strCommand;
}

// Configuration paths that are not regular files: a FIFO waits for a
// writer, a device never ends.
void confIsFifo(const DaemonRoot& in_root) { shell("mkfifo " + in_root.confPath()); }
void confIsDevZero(const DaemonRoot& in_root) { shell("ln -s /dev/zero " + in_root.confPath()); }
void confIsFolder(const DaemonRoot& in_root) { shell("mkdir " + in_root.confPath()); }
// Over the size cap, comment lines only.
void confIsHuge(const DaemonRoot& in_root) {
    std::ofstream out(in_root.confPath());
    const std::string strLine(99, ';');
    for (int i = 0; i < 11000; ++i) out << strLine << "\n";
}
void noPidFolder(const DaemonRoot& in_root) { shell("rm -rf " + in_root.root() + "/var/run"); }
void pidFolderIsAFile(const DaemonRoot& in_root) {
    shell("rm -rf " + in_root.root() + "/var/run && touch " + in_root.root() + "/var/run");
}

const std::vector<StartCase>& startCases() {
    static const std::vector<StartCase> cases = {

        StartCase{"unknown switch", "spans=1\n", nullptr, {"--no-such-switch"}, 1, nullptr, nullptr, nullptr},
        StartCase{"no configuration file", nullptr, nullptr, {}, 1, "Failed to initialize conf", nullptr,
                  "Failed to open "},
        StartCase{"configuration without spans", "verbose=3\n; spans=1\n", nullptr, {}, 1,
                  "Failed to initialize conf", nullptr, "No spans defined\n"},
        StartCase{"key not in the table", "spans=1\nno_such_key=1\n", nullptr, {}, 1, "Failed to initialize conf",
                  nullptr, "Failed to parse line:2 [no_such_key=1]\n"},
        StartCase{"bad yes/no", "debug_log=perhaps\nspans=1\n", nullptr, {}, 1, nullptr, nullptr,
                  "Failed to parse line:1 [debug_log=perhaps]\n"},
        StartCase{"integer out of range", "spans=1\n\ntandrel_heartbeat_timeout=61\n", nullptr, {}, 1, nullptr,
                  nullptr, "Failed to parse line:3 [tandrel_heartbeat_timeout=61]\n"},
        StartCase{"bad named value", "switchtype=4ess\nspans=1\n", nullptr, {}, 1, nullptr, nullptr,
                  "Failed to parse line:1 [switchtype=4ess]\n"},
        StartCase{"bad address", "spans=1\ntandrel_remote_addr=1.2.3.999\n", nullptr, {}, 1, nullptr, nullptr,
                  "Invalid IP address (1.2.3.999)\n"},
        StartCase{"span out of range", "spans=65\n", nullptr, {}, 1, nullptr, nullptr,
                  "Failed to parse line:1 [spans=65]\n"},
        StartCase{"channel used twice", "chans=s1c5\nchans=s1c5\n", nullptr, {}, 1,
                  "Error: Channel 5 already in use\n", nullptr, "Failed to parse line:2 [chans=s1c5]\n"},
        StartCase{"NFAS on E1", "nfas_group=1\nnfas_primary=1\nswitchtype=euroisdn\nspans=1\n", nullptr, {}, 1,
                  nullptr, nullptr, "Nfas is not supported on E1\n"},
        StartCase{"pid file held", "spans=1\n", "4242", {}, 1, nullptr,
                  "Failed to get pid file, pid already exists [pid 4242 in ", nullptr},
        StartCase{"pid file holding 0 counts as absent", "verbose=3\n", "0", {}, 1, "Failed to initialize conf",
                  nullptr, "No spans defined\n"},
        StartCase{"pid file holding text counts as absent", "verbose=3\n", "abc", {}, 1,
                  "Failed to initialize conf", nullptr, nullptr},
        StartCase{"-wipe removes a stale pid file", "verbose=3\n", "4242x", {"-wipe"}, 1,
                  "Failed to initialize conf", nullptr, nullptr},
        StartCase{"configuration is a FIFO", nullptr, nullptr, {}, 1, "Failed to initialize conf", nullptr,
                  "/etc/linkbay/vgw_pri.conf: not a regular file\n", confIsFifo},
        StartCase{"configuration is a character device", nullptr, nullptr, {}, 1, "Failed to initialize conf",
                  nullptr, "/etc/linkbay/vgw_pri.conf: not a regular file\n", confIsDevZero},
        StartCase{"configuration is a folder", nullptr, nullptr, {}, 1, "Failed to initialize conf", nullptr,
                  "/etc/linkbay/vgw_pri.conf: not a regular file\n", confIsFolder},
        StartCase{"configuration over the size cap", nullptr, nullptr, {}, 1, "Failed to initialize conf",
                  nullptr, "/etc/linkbay/vgw_pri.conf: larger than 1048576 bytes\n", confIsHuge},
        StartCase{"pid folder missing is created", "verbose=3\n", nullptr, {}, 1, "Failed to initialize conf",
                  nullptr, "No spans defined\n", noPidFolder},
        StartCase{"pid folder that cannot be made is named", "spans=1\n", nullptr, {}, 1, nullptr,
                  "Error accessing pid file [", nullptr, pidFolderIsAFile}};
    return cases;
}

// The daemons of the table run side by side (each under its own root).
class DaemonStart : public ::testing::TestWithParam<StartCase> {
public:
    static void SetUpTestSuite() {
        s_outcomes = sideBySide(startCases().size(), [](size_t i) {
            const StartCase& c = startCases()[i];
            return runUnderNewRoot(c.szConf, c.szPidFile, c.args, c.prepare);
        });
    }
    static std::vector<Outcome> s_outcomes;
};

std::vector<Outcome> DaemonStart::s_outcomes;

TEST_P(DaemonStart, ExitStatusAndMessages) {
    const StartCase& c = GetParam();
    size_t i = 0;
    while (i < startCases().size() && startCases()[i].szWhat != c.szWhat) ++i;
    ASSERT_LT(i, s_outcomes.size());
    const Outcome& o = s_outcomes[i];
    const Result& r = o.result;
    EXPECT_EQ(c.iStatus, r.iStatus) << c.szWhat << "\n" << r.strOut << r.strErr << o.strSyslog;
    if (c.szStdout) {
        EXPECT_NE(std::string::npos, r.strOut.find(c.szStdout)) << c.szWhat << "\n" << r.strOut;
    }
    if (c.szStderr) {
        // Messages about a path name it.
        std::string strErr = c.szStderr;
        if (c.prepare == pidFolderIsAFile) strErr += o.strRoot + "/var/run: Not a directory]\n";
        EXPECT_NE(std::string::npos, r.strErr.find(strErr)) << c.szWhat << "\n" << r.strErr;
    }
    if (c.szSyslog) {
        EXPECT_NE(std::string::npos, o.strSyslog.find(c.szSyslog)) << c.szWhat << "\n" << o.strSyslog;
    }
    // A daemon that took the pid file removes it; one refused for it leaves it.
    const bool bHeld = c.szPidFile && std::string(c.szPidFile) == "4242";
    EXPECT_EQ(bHeld, o.bPidFileLeft) << c.szWhat;
}

INSTANTIATE_TEST_SUITE_P(Table, DaemonStart, ::testing::ValuesIn(startCases()));

TEST(DaemonProcess, PidFileThatIsALinkIsRefused) {
    DaemonRoot root;
    root.writeConf("spans=1\n");
    const std::string strTarget = root.root() + "/elsewhere";
    ASSERT_EQ(0, symlink(strTarget.c_str(), root.pidPath().c_str()));
    const Result r = runDaemon(root, {});
    EXPECT_EQ(1, r.iStatus);
    EXPECT_NE(std::string::npos, r.strErr.find("Symlinks not allowed! [" + strTarget + "] != [" + root.pidPath() + "]\n"))
        << r.strErr;
    EXPECT_FALSE(root.exists(strTarget));  // nothing written through the link
}

// An option may be abbreviated as the frame's parser allows (as in the
// tools): "--hel", "--he" and "--h" are "--help".
TEST(DaemonProcess, HelpPrintsTheUsageAndStartsNothing) {
    const std::vector<std::vector<std::string>> argLists = {
        {"--help"}, {"-h"}, {"--hel"}, {"--he"}, {"--h"}, {"-wipe", "--help"},
        {"-bg", "--help"}, {"-wipe", "--hel"}, {"-term", "--he"}};
    const std::vector<Outcome> outcomes =
        sideBySide(argLists.size(), [&argLists](size_t i) { return runUnderNewRoot("spans=1\n", "4242", argLists[i]); });
    for (size_t i = 0; i < argLists.size(); ++i) {
        SCOPED_TRACE(argLists[i].front() + " " + argLists[i].back());
        const Result& r = outcomes[i].result;
        EXPECT_EQ(0, r.iStatus) << r.strOut << r.strErr;
        // (After the line-driver manager's four lines at library load.)
        EXPECT_NE(std::string::npos, r.strOut.find("Usage : vgwprid-socket [-bg] [-wipe] [-version] [-term] [options]\n"))
            << r.strOut;
        EXPECT_NE(std::string::npos, r.strOut.find("Configuration: " + outcomes[i].strRoot + "/etc/linkbay/vgw_pri.conf;"))
            << r.strOut;
        EXPECT_NE(std::string::npos, r.strOut.find("--global-config")) << r.strOut;
        EXPECT_EQ("", r.strErr);  // no title block: nothing started
        EXPECT_EQ("", outcomes[i].strSyslog);
        EXPECT_EQ("4242", outcomes[i].strPidFile);  // no switch acted
    }
}

// The frame's other options on the daemon's command line: parameter
// information is printed and the command ends with 0, as in the tools, an
// abbreviation acts as the option it names, one that names two options is
// refused; nothing starts, no switch acts.
TEST(DaemonProcess, ParamInfoAndAbbreviationsStartNothing) {
    struct Case {
        std::vector<std::string> args;
        int iStatus;
        const char* szOut;  // in standard output
    };
    const Case cases[] = {
        {{"--get-param-info", "voxmantle.killTimeoutSec"}, 0,
         "Parameter information for regexp voxmantle.killTimeoutSec : \nname=voxmantle.killTimeoutSec type=INT"},
        {{"--get-param", "voxmantle.killTimeoutSec"}, 0, "Parameter information for regexp voxmantle.killTimeoutSec"},
        {{"--get-param-info", "no-such-parameter"}, 0, "NO PARAMETER FOUND for name regexp no-such-parameter"},
        {{"-wipe", "--get-param-info", "voxmantle.exitTimeoutSec"}, 0,
         "Parameter information for regexp voxmantle.exitTimeoutSec"},
        {{"-bg", "--get-param-info", "voxmantle.exitTimeoutSec"}, 0,
         "Parameter information for regexp voxmantle.exitTimeoutSec"},
        {{"--g", "x"}, 1, "option '--g' is ambiguous and matches '--get-param-info', and '--global-config'"},
    };
    const size_t n = sizeof cases / sizeof cases[0];
    const std::vector<Outcome> outcomes =
        sideBySide(n, [&cases](size_t i) { return runUnderNewRoot("spans=1\n", "4242", cases[i].args); });
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        std::string strArgs;
        for (const std::string& a : c.args) strArgs += a + " ";
        SCOPED_TRACE(strArgs);
        const Result& r = outcomes[i].result;
        EXPECT_EQ(c.iStatus, r.iStatus) << r.strOut << r.strErr;
        EXPECT_NE(std::string::npos, r.strOut.find(c.szOut)) << r.strOut;
        EXPECT_EQ("", r.strErr);  // no title block: nothing started
        EXPECT_EQ("", outcomes[i].strSyslog);
        EXPECT_EQ("4242", outcomes[i].strPidFile);  // no switch acted
    }
}

// Every start-up failure names, on the terminal, what failed and why
// (syslog may go nowhere).  {root} stands for the daemon's root.
TEST(DaemonProcess, StartupFailuresNameWhatAndWhyOnTheTerminal) {
    struct Case {
        const char* szWhat;
        const char* szConf;  // null: no configuration file
        const char* szStdout;
        std::vector<std::string> vStderr;  // each somewhere in standard error
        bool bNeedsNetwork;
    };
    std::vector<Case> cases = {
        {"no configuration file", nullptr, "Failed to initialize conf ({root}/etc/linkbay/vgw_pri.conf)\n",
         {"Failed to open {root}/etc/linkbay/vgw_pri.conf: No such file or directory\n"}, false},
        {"configuration without spans", "verbose=3\n", "Failed to initialize conf ({root}/etc/linkbay/vgw_pri.conf)\n",
         {"No spans defined\n"}, false},
        {"refused line", "spans=1\nno_such_key=1\n", nullptr, {"Failed to parse line:2 [no_such_key=1]\n"}, false},
        {"local address on no interface",
         "spans=1\ntandrel_local_addr=192.0.2.1\n",
         nullptr,
         {"Failed to bind socket (P) Local:192.0.2.1:53001 Remote:127.0.0.65:53001 (errno:99:Cannot assign requested "
          "address)\n",
          "Failed to start Tandrel\n", "Failed to initialize Tandrel\n"},
         true},
    };
    // usrsctp connects its raw socket to the gateway's address: an address
    // without a route fails there (the kernel's SCTP binds and listens only).
    if (!kernelOffersSctp())
        cases.push_back({"gateway address without a route", "spans=1\ntandrel_remote_addr=192.0.2.1\n", nullptr,
                         {"Failed to bind socket (P) Local:127.0.0.66:53001 Remote:192.0.2.1:53001 (errno:101:Network "
                          "is unreachable)\n",
                          "Failed to start Tandrel\n"},
                         true});
    auto withRoot = [](std::string s, const std::string& in_strRoot) {
        for (size_t p; (p = s.find("{root}")) != std::string::npos;) s.replace(p, 6, in_strRoot);
        return s;
    };
    if (!g_bNetwork)
        cases.erase(std::remove_if(cases.begin(), cases.end(), [](const Case& c) { return c.bNeedsNetwork; }),
                    cases.end());
    const std::vector<Outcome> outcomes =
        sideBySide(cases.size(), [&cases](size_t i) { return runUnderNewRoot(cases[i].szConf, nullptr, {}); });
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.szWhat);
        const Result& r = outcomes[i].result;
        EXPECT_EQ(1, r.iStatus);
        if (c.szStdout) {
            EXPECT_NE(std::string::npos, r.strOut.find(withRoot(c.szStdout, outcomes[i].strRoot))) << r.strOut;
        }
        for (const std::string& strLine : c.vStderr)
            EXPECT_NE(std::string::npos, r.strErr.find(withRoot(strLine, outcomes[i].strRoot))) << r.strErr;
    }
}

// While it lives, this process adopts the processes its children leave
// behind (a backgrounded daemon), so it can wait for them; whatever is
// still running at the end is killed.
class Adopter {
public:
    Adopter() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Adopter() {
        for (pid_t pid : children()) kill(pid, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    // The first child to end within in_iMs: its pid and status, or -1.
    static pid_t waitAny(int in_iMs, int& out_iStatus) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
        for (;;) {
            const pid_t pid = waitpid(-1, &out_iStatus, WNOHANG);
            if (pid > 0) return pid;
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    // This process's children, from the parent pid of every process.
    static std::vector<pid_t> children() {
        std::vector<pid_t> v;
        DIR* d = opendir("/proc");
        if (d == nullptr) return v;
        while (dirent* e = readdir(d)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0) continue;
            const std::string strStat = DaemonRoot::read("/proc/" + std::to_string(pid) + "/stat");
            const size_t uiEnd = strStat.rfind(')');
            if (uiEnd == std::string::npos) continue;
            std::istringstream in(strStat.substr(uiEnd + 2));
            std::string strState;
            long lParent = 0;
            if (in >> strState >> lParent && lParent == getpid()) v.push_back(pid);
        }
        closedir(d);
        return v;
    }
};

TEST(DaemonBackground, BackgroundParentReportsTheStartupFailure) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the daemon forks while threads run and starts threads in the child, which ThreadSanitizer does not support";
#endif
    Adopter adopter;
    DaemonRoot root;
    root.writeConf("verbose=3\n");
    // The daemon holds the standard streams as well: this returns when both
    // have ended.
    const Result r = runDaemon(root, {"-bg"});
    // The command fails with the daemon's start-up, and says why.
    EXPECT_EQ(1, r.iStatus);
    EXPECT_NE(std::string::npos, r.strErr.find("Backgrounding\n")) << r.strErr;
    EXPECT_NE(std::string::npos, r.strErr.find("No spans defined\n")) << r.strErr;
    EXPECT_NE(std::string::npos, r.strErr.find("Failed to start in the background: start-up failed")) << r.strErr;
    EXPECT_TRUE(root.waitForLog("No spans defined\n")) << root.syslog();
    // The daemon ends with the failure too, never waiting for the threads
    // it was forked without.
    int iStatus = 0;
    const pid_t daemon = Adopter::waitAny(30000, iStatus);
    ASSERT_GT(daemon, 0) << "the backgrounded daemon did not end";
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 1) << iStatus;
}

// ---------------------------------------------------------------------------
// Daemons started with -bg: the parent returns at once, the daemon is a
// process of its own whose end the test sees through /proc.

// Starts the program with in_vArgs, its standard output and error in the
// file in_strOut under the root (a daemon left behind must not hold a pipe
// of this test); the first process's exit status, -1 when it did not end
// in time.
int startToFile(const DaemonRoot& in_root, const std::vector<std::string>& in_vArgs,
                const std::string& in_strOut = "out") {
    PridTest::ExecVectors exec(s_strDaemon, in_vArgs, in_root.env());
    const std::string strOut = in_root.root() + "/" + in_strOut;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execve(s_strDaemon.c_str(), exec.argv(), exec.envp());
        _exit(127);
    }
    for (int i = 0; i < 3000; ++i) {
        int iStatus = 0;
        if (waitpid(pid, &iStatus, WNOHANG) == pid) return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Ends whatever daemon still runs under the root.
void killDaemonsUnder(const DaemonRoot& in_root) {
    for (pid_t pid : PridTest::processesWithEnv("VGWPRID_ROOT=" + in_root.root())) kill(pid, SIGKILL);
}

bool waitUntil(const std::function<bool()>& in_cond, int in_iMs) {
    for (int i = 0; i < in_iMs / 10; ++i) {
        if (in_cond()) return true;
        usleep(10000);
    }
    return in_cond();
}

TEST(DaemonBackground, BackgroundDaemonStopsPromptlyOnTerm) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the daemon forks while threads run and starts threads in the child, which ThreadSanitizer does not support";
#endif
    if (!g_bNetwork) GTEST_SKIP() << "no private network namespace: " << g_strNoNetwork;
    DaemonRoot root;
    root.writeConf("verbose=5\nspans=1\n");
    ASSERT_EQ(0, startToFile(root, {"-bg"})) << DaemonRoot::read(root.root() + "/out");
    // Status 0 comes once the daemon has started: its pid file is there
    // (its log lines follow through the log thread).
    EXPECT_TRUE(root.exists(root.pidPath()));
    ASSERT_TRUE(root.waitForLog("Initializing tandrel...Done\n", 30000))
        << root.syslog() << DaemonRoot::read(root.root() + "/out");
    const pid_t pid = static_cast<pid_t>(std::atoi(DaemonRoot::read(root.pidPath()).c_str()));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(PridTest::processRunning(pid));

    const Result r = runDaemon(root, {"-term"});
    EXPECT_EQ(0, r.iStatus) << r.strOut << r.strErr;
    EXPECT_NE(std::string::npos, r.strOut.find("Sending TERM signal to " + std::to_string(pid) + "\n")) << r.strOut;
    // The daemon shuts down and is gone, not left waiting in its exit.
    EXPECT_TRUE(waitUntil([pid] { return !PridTest::processRunning(pid); }, 10000)) << root.syslog();
    EXPECT_TRUE(root.waitForLog("TSoft:Stopped\n", 1000)) << root.syslog();
    killDaemonsUnder(root);
}

// The pid the root's pid file holds, 0 when none.
pid_t pidInFile(const DaemonRoot& in_root) {
    return static_cast<pid_t>(std::atoi(DaemonRoot::read(in_root.pidPath()).c_str()));
}

// in_iRounds times: -term, then -bg at once.  -term must return only once
// the daemon it signalled has ended, and the new daemon's pid file must
// stay; the last -term stops the last daemon and its pid file goes.  What
// went wrong, or "".
std::string termThenStart(const DaemonRoot& in_root, int in_iRounds) {
    auto out = [&in_root](const char* in_szName) { return DaemonRoot::read(in_root.root() + "/" + in_szName); };
    if (startToFile(in_root, {"-bg"}, "start") != 0) return "the first start failed: " + out("start");
    pid_t daemon = pidInFile(in_root);
    if (daemon <= 0 || !PridTest::processRunning(daemon)) return "no running daemon after the first start";
    std::string strFaults;
    for (int i = 0; i <= in_iRounds; ++i) {
        const std::string strRound = "round " + std::to_string(i) + ": ";
        if (startToFile(in_root, {"-term"}, "term") != 0) return strFaults + strRound + "-term failed: " + out("term");
        if (out("term").find("Sending TERM signal to " + std::to_string(daemon) + "\n") == std::string::npos)
            return strFaults + strRound + "-term did not signal " + std::to_string(daemon) + ": " + out("term");
        if (PridTest::processRunning(daemon))
            strFaults += strRound + "-term returned while daemon " + std::to_string(daemon) + " still ran\n";
        if (i == in_iRounds) break;
        if (startToFile(in_root, {"-bg"}, "start") != 0) return strFaults + strRound + "the start failed: " + out("start");
        // Once the old daemon has ended, the new one's pid file is there.
        if (!waitUntil([daemon] { return !PridTest::processRunning(daemon); }, 10000))
            return strFaults + strRound + "daemon " + std::to_string(daemon) + " did not end";
        const pid_t next = pidInFile(in_root);
        if (next <= 0 || next == daemon || !PridTest::processRunning(next))
            return strFaults + strRound + "after the start the pid file holds \"" + DaemonRoot::read(in_root.pidPath()) +
                   "\"";
        daemon = next;
    }
    if (in_root.exists(in_root.pidPath())) strFaults += "the last daemon's pid file stayed\n";
    return strFaults;
}

// -term followed at once by a start: the new daemon keeps its pid file and
// the next -term stops it (the old daemon, still shutting down when -term
// returned, used to remove the new one's pid file).  Two rounds: where
// -term does not wait for the daemon's end and the daemon takes longer to
// stop than -term to return, each -term shows it.
TEST(DaemonBackground, TermThenStartAtOnceKeepsTheNewDaemonsPidFile) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the daemon forks while threads run and starts threads in the child, which ThreadSanitizer does not support";
#endif
    if (!g_bNetwork) GTEST_SKIP() << "no private network namespace: " << g_strNoNetwork;
    Adopter adopter;
    DaemonRoot root;
    root.writeConf("spans=1\n");
    EXPECT_EQ("", termThenStart(root, 2)) << root.syslog();
    killDaemonsUnder(root);
}

// A daemon that ends removes the pid file only while it names the daemon:
// one that names another process by then (a daemon started since) stays.
TEST(DaemonBackground, EndingDaemonLeavesAPidFileThatNamesAnotherProcess) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the daemon forks while threads run and starts threads in the child, which ThreadSanitizer does not support";
#endif
    if (!g_bNetwork) GTEST_SKIP() << "no private network namespace: " << g_strNoNetwork;
    Adopter adopter;
    DaemonRoot root;
    root.writeConf("spans=1\n");
    ASSERT_EQ(0, startToFile(root, {"-bg"})) << DaemonRoot::read(root.root() + "/out");
    const pid_t daemon = pidInFile(root);
    ASSERT_GT(daemon, 0);
    {
        std::ofstream(root.pidPath() + ".new") << getpid();
    }
    ASSERT_EQ(0, std::rename((root.pidPath() + ".new").c_str(), root.pidPath().c_str()));
    ASSERT_EQ(0, kill(daemon, SIGTERM));
    EXPECT_TRUE(waitUntil([daemon] { return !PridTest::processRunning(daemon); }, 10000)) << root.syslog();
    EXPECT_EQ(std::to_string(getpid()), DaemonRoot::read(root.pidPath()));
    killDaemonsUnder(root);
}

// A -bg start that fails returns once its daemon has given the pid file
// back: a start made right after it is not refused for that file.  (The
// daemon removes the file only after shutting down what it started, a
// while after the failure is known: the repetitions give that gap its
// chance to show.)
TEST(DaemonBackground, FailedBackgroundStartHasGivenThePidFileBackWhenItReturns) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the daemon forks while threads run and starts threads in the child, which ThreadSanitizer does not support";
#endif
    if (!g_bNetwork) GTEST_SKIP() << "no private network namespace: " << g_strNoNetwork;
    Adopter adopter;
    DaemonRoot root;
    // The stack starts, then the gateway link fails: the daemon has
    // threads to stop before it lets the pid file go.
    root.writeConf("spans=1\ntandrel_local_addr=192.0.2.1\n");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        ASSERT_EQ(1, startToFile(root, {"-bg"})) << DaemonRoot::read(root.root() + "/out");
        EXPECT_FALSE(root.exists(root.pidPath())) << DaemonRoot::read(root.root() + "/out");
        const Result r = runDaemon(root, {});
        EXPECT_EQ(1, r.iStatus);
        EXPECT_EQ(std::string::npos, r.strErr.find("pid already exists")) << r.strErr;
        EXPECT_NE(std::string::npos, r.strErr.find("Failed to initialize Tandrel\n")) << r.strErr;
        int iStatus = 0;
        while (Adopter::waitAny(0, iStatus) > 0) {
        }
    }
    killDaemonsUnder(root);
}

TEST(DaemonBackground, BackgroundChildEndsWhenThePidFileIsHeld) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the daemon forks while threads run and starts threads in the child, which ThreadSanitizer does not support";
#endif
    DaemonRoot root;
    root.writeConf("spans=1\n");
    std::ofstream(root.pidPath()) << getpid();
    // The background child inherits the output pipes: they close only when
    // it has ended too.
    const Result r = runDaemon(root, {"-bg"}, 20000);
    EXPECT_FALSE(r.bTimedOut) << "the background child did not end\n" << r.strErr;
    // A stale pid file stops the daemon: the command reports the failure.
    EXPECT_EQ(1, r.iStatus);
    EXPECT_NE(std::string::npos, r.strErr.find("Backgrounding\n")) << r.strErr;
    EXPECT_NE(std::string::npos, r.strErr.find("Failed to get pid file, pid already exists")) << r.strErr;
    EXPECT_NE(std::string::npos, r.strErr.find("Failed to start in the background: start-up failed")) << r.strErr;
    EXPECT_EQ(std::to_string(getpid()), DaemonRoot::read(root.pidPath()));
    killDaemonsUnder(root);
}

} // namespace
