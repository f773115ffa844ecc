// vgwprid-socket as a process: its own switches, the pid file, the
// configuration file and its refused lines; each case checks the exit
// status and the messages.
#include "DaemonProcess.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/prctl.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

using PridTest::DaemonRoot;
using PridTest::Result;

const std::string s_strDaemon = VGWPRID_BINARY;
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

TEST(DaemonProcess, TermSignalsOnlyARunningDaemon) {
    DaemonRoot root;
    // A pid that is not a vgwprid-socket (this test) is not signalled.
    std::ofstream(root.pidPath()) << getpid();
    Result r = runDaemon(root, {"-term"});
    EXPECT_EQ(1, r.iStatus);
    EXPECT_NE(std::string::npos, r.strErr.find("is not a running vgwprid-socket, not signalled")) << r.strErr;
    EXPECT_TRUE(root.exists(root.pidPath()));
    // A process whose program is named vgwprid-socket is.
    const std::string strFake = root.root() + "/vgwprid-socket";
    ASSERT_EQ(0, std::system(("cp /bin/sleep " + strFake).c_str()));
    const pid_t pid = fork();
    if (pid == 0) {
        execl(strFake.c_str(), "vgwprid-socket", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    usleep(100000);
    std::ofstream(root.pidPath(), std::ios::trunc) << pid;
    r = runDaemon(root, {"-term"});
    EXPECT_EQ(0, r.iStatus);
    EXPECT_EQ("Sending TERM signal to " + std::to_string(pid) + "\n", r.strOut.substr(r.strOut.find("Sending")));
    int iStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
    EXPECT_TRUE(WIFSIGNALED(iStatus) && WTERMSIG(iStatus) == SIGTERM);
    EXPECT_FALSE(root.exists(root.pidPath()));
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
};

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
                  "Failed to initialize conf", nullptr, nullptr}};
    return cases;
}

// What one start left behind.
struct Outcome {
    Result result;
    std::string strSyslog;
    bool bPidFileLeft = false;
};

// The daemons of the table run side by side (each under its own root):
// one start costs seconds on a loaded machine, nearly all of it waiting.
class DaemonStart : public ::testing::TestWithParam<StartCase> {
public:
    static void SetUpTestSuite() {
        std::vector<std::future<Outcome>> futures;
        for (const StartCase& c : startCases())
            futures.push_back(std::async(std::launch::async, [&c] {
                DaemonRoot root;
                if (c.szConf) root.writeConf(c.szConf);
                if (c.szPidFile) std::ofstream(root.pidPath()) << c.szPidFile;
                Outcome o;
                o.result = runDaemon(root, c.args, 120000);
                o.strSyslog = root.syslog();
                o.bPidFileLeft = root.exists(root.pidPath());
                return o;
            }));
        s_outcomes.clear();
        for (auto& f : futures) s_outcomes.push_back(f.get());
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
        EXPECT_NE(std::string::npos, r.strErr.find(c.szStderr)) << c.szWhat << "\n" << r.strErr;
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

TEST(DaemonProcess, BackgroundParentReturnsAtOnce) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the daemon forks while threads run and starts threads in the child, which ThreadSanitizer does not support";
#endif
    Adopter adopter;
    DaemonRoot root;
    root.writeConf("verbose=3\n");
    // The daemon holds the standard streams as well: this returns when both
    // have ended.
    const Result r = runDaemon(root, {"-bg"});
    EXPECT_EQ(0, r.iStatus);
    EXPECT_NE(std::string::npos, r.strErr.find("Backgrounding\n"));
    // The child goes on alone: it logs the refused configuration and ends
    // with the failure, never waiting for the threads it was forked without.
    EXPECT_TRUE(root.waitForLog("No spans defined\n")) << root.syslog();
    int iStatus = 0;
    const pid_t daemon = Adopter::waitAny(30000, iStatus);
    ASSERT_GT(daemon, 0) << "the backgrounded daemon did not end";
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 1) << iStatus;
}

} // namespace
