// vgwprid-demo: the PRI daemon at work on one machine.  In a private network
// namespace it starts
//   - vgwprid-netsim, the network side of two simulated spans (span 1 T1
//     NI-2, span 2 E1 ETSI) on local sockets,
//   - vgwprid-gateway-peer, a media gateway answering the daemon's records,
//   - vgwprid-socket, the daemon, user side on both spans, its board
//     simulator connecting the D-channels to the network side's sockets
//     (KORVANI_SIM_DCHANNEL_DIR), everything under a scratch root
//     (VGWPRID_ROOT),
// then places calls both ways, prints what crossed each side (Q.931 messages
// on the network side, gateway records on the gateway side, one line each)
// and a summary, stops everything and exits 0 when every call went as
// expected, 1 otherwise, 2 for a bad command line.
//
//   vgwprid-demo [--bin DIR] [--keep]
//     --bin DIR  folder of the three programs (default: this program's)
//     --keep     leave the scratch root (configuration, daemon's syslog) in place
#include "PrivateNetwork.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Serialises print() so that lines from the reader threads of the three children and from the main
// thread never mix within one output line.
std::mutex g_printMutex;

// The prefix is padded to seven columns, so every line has the form "tag    | text". The flush
// after each line keeps the order of lines when the output goes to a pipe or file.
void print(const std::string& in_strPrefix, const std::string& in_strLine) {
    std::lock_guard<std::mutex> l(g_printMutex);
    std::printf("%-7s| %s\n", in_strPrefix.c_str(), in_strLine.c_str());
    std::fflush(stdout);
}

void note(const std::string& in_strLine) { print("demo", in_strLine); }

// Polls in_cond until it holds (true) or in_iMs pass (false).
bool waitUntil(const std::function<bool()>& in_cond, int in_iMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(in_iMs);
    for (;;) {
        if (in_cond()) return true;
        // At the deadline the condition is tried once more, so a condition that became true during
        // the last 20 ms sleep still counts as met.
        if (Clock::now() >= end) return in_cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Returns the whole file, or an empty string when it cannot be opened. The daemon's syslog is read
// again from the start on every poll, so counts taken from it cover the whole run.
std::string readAll(const std::string& in_strPath) {
    std::ifstream in(in_strPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The search restarts one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string& in_str, const std::string& in_strNeedle) {
    size_t n = 0;
    for (size_t at = in_str.find(in_strNeedle); at != std::string::npos; at = in_str.find(in_strNeedle, at + 1)) ++n;
    return n;
}

using PridNet::enterPrivateNetwork;

// A program run by the demonstration: its standard input is ours to write,
// its output is read line by line, printed with a prefix and kept.
class Child {
public:
    // in_bEcho: whether each output line is also printed under the tag. Lines are kept either way.
    Child(std::string in_strTag, bool in_bEcho) : m_strTag(std::move(in_strTag)), m_bEcho(in_bEcho) {}
    ~Child() {
        // With a time of 0, stop() checks the child once and then kills it. After an earlier
        // stop() this does nothing.
        stop(SIGKILL, 0);
        if (m_reader.joinable()) m_reader.join();
    }

    // in_strOutFile: output to that file instead of being read.
    bool start(const std::string& in_strProgram, const std::vector<std::string>& in_vArgs,
               const std::vector<std::string>& in_vEnv, const std::string& in_strOutFile = "") {
        // aiOut starts at -1 so that later steps can tell when the output goes to a file and no
        // pipe was made.
        int aiIn[2], aiOut[2] = {-1, -1};
        // O_CLOEXEC keeps these pipe ends out of the other children. dup2 in the child makes fresh
        // copies on 0, 1 and 2 without that flag, so only those three survive execve.
        if (::pipe2(aiIn, O_CLOEXEC) != 0) return false;
        if (in_strOutFile.empty() && ::pipe2(aiOut, O_CLOEXEC) != 0) return false;
        const int iFile = in_strOutFile.empty()
                              ? -1
                              : ::open(in_strOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // argv and envp are built before fork. After fork the child of this multi-threaded process
        // only calls dup2, execve and _exit.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(in_strProgram.c_str()));
        for (const std::string& s : in_vArgs) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        // The child gets this process's environment, with the entries of in_vEnv appended after
        // it.
        std::vector<std::string> env;
        for (char** pp = environ; *pp; ++pp) env.push_back(*pp);
        env.insert(env.end(), in_vEnv.begin(), in_vEnv.end());
        std::vector<char*> envp;
        // Pointers into the strings stay valid because env is not changed again before execve.
        for (std::string& s : env) envp.push_back(&s[0]);
        envp.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(aiIn[0], 0);
            const int iOut = iFile >= 0 ? iFile : aiOut[1];
            ::dup2(iOut, 1);
            ::dup2(iOut, 2);
            ::execve(in_strProgram.c_str(), argv.data(), envp.data());
            // Reached only when execve failed. _exit skips atexit handlers and stdio flushing,
            // which belong to the parent.
            _exit(127);
        }
        ::close(aiIn[0]);
        if (aiOut[1] >= 0) ::close(aiOut[1]);
        if (iFile >= 0) ::close(iFile);
        m_iIn = aiIn[1];
        if (m_pid < 0) return false;
        // The reader thread owns aiOut[0] from here on and closes it itself.
        if (aiOut[0] >= 0) m_reader = std::thread([this, iFd = aiOut[0]] { read(iFd); });
        return true;
    }
    // Each call sends one line and adds the newline. A failed or short write is dropped. SIGPIPE
    // is ignored before any child starts, so writing to a child that has ended returns an error
    // and does not kill the demo.
    void send(const std::string& in_strLine) {
        if (m_iIn < 0) return;
        const std::string s = in_strLine + "\n";
        if (::write(m_iIn, s.data(), s.size()) != static_cast<ssize_t>(s.size())) return;
    }
    void closeInput() {
        // Closing the pipe gives the child end-of-file on its standard input.
        if (m_iIn >= 0) ::close(m_iIn);
        m_iIn = -1;
    }
    // The index the next line will get. Passing it to waitFor as in_szFrom ignores every line
    // printed before a command was sent.
    size_t mark() {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_lines.size();
    }
    // Waits for a line from index in_szFrom on that holds one of the texts;
    // returns the text found, empty after the time-out.
    std::string waitFor(const std::vector<std::string>& in_vTexts, int in_iMs, size_t in_szFrom = 0) {
        std::unique_lock<std::mutex> l(m_mutex);
        const auto end = Clock::now() + std::chrono::milliseconds(in_iMs);
        for (;;) {
            // Every wake-up rescans all lines from in_szFrom. The first matching line wins, and
            // within it the first text in the order of in_vTexts.
            for (size_t i = in_szFrom; i < m_lines.size(); ++i)
                for (const std::string& t : in_vTexts)
                    if (m_lines[i].find(t) != std::string::npos) return t;
            // After EOF no more lines can come, so there is no wait. A spurious wake-up of
            // wait_until goes round the loop and rescans. A time-out gets one last scan before
            // giving up.
            if (m_bEof || m_cond.wait_until(l, end) == std::cv_status::timeout) {
                for (size_t i = in_szFrom; i < m_lines.size(); ++i)
                    for (const std::string& t : in_vTexts)
                        if (m_lines[i].find(t) != std::string::npos) return t;
                return "";
            }
        }
    }
    size_t count(const std::function<bool(const std::string&)>& in_match) {
        std::lock_guard<std::mutex> l(m_mutex);
        size_t n = 0;
        // in_match returns a bool, so each matching line adds 0 or 1.
        for (const std::string& s : m_lines) n += in_match(s);
        return n;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> l(m_mutex);
        // Returns a copy, so callers can walk the lines without holding m_mutex while the reader
        // keeps appending.
        return m_lines;
    }
    // Signal (0: none), then wait up to in_iMs; the exit status, -1 when it
    // did not end by itself (it is killed then).
    int stop(int in_iSignal, int in_iMs) {
        // The input is closed first, so programs that end on end-of-file of their input can end
        // without a signal.
        closeInput();
        // With no child to wait for, the status of the earlier stop is returned again (-1 if there
        // never was one).
        if (m_pid <= 0) return m_iStatus;
        if (in_iSignal != 0) ::kill(m_pid, in_iSignal);
        const auto end = Clock::now() + std::chrono::milliseconds(in_iMs);
        int iStatus = 0;
        for (;;) {
            const pid_t r = ::waitpid(m_pid, &iStatus, WNOHANG);
            if (r == m_pid) {
                // A child ended by a signal also gives -1, the same as one killed here after the
                // time-out.
                m_iStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
                break;
            }
            if (Clock::now() >= end) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &iStatus, 0);
                m_iStatus = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // m_pid is cleared before the join. By then the child is reaped and its write end of the
        // pipe is closed, so the reader reaches EOF.
        m_pid = -1;
        if (m_reader.joinable()) m_reader.join();
        return m_iStatus;
    }
    bool running() const { return m_pid > 0; }
    void signal(int in_iSignal) {
        if (m_pid > 0) ::kill(m_pid, in_iSignal);
    }

private:
    // Runs on its own thread. It splits the pipe's bytes at each '\n' and stores only complete
    // lines. Text after the last newline stays in buf.
    void read(int in_iFd) {
        std::string buf;
        char sz[4096];
        for (;;) {
            const ssize_t n = ::read(in_iFd, sz, sizeof sz);
            if (n <= 0) break;
            buf.append(sz, static_cast<size_t>(n));
            size_t nl;
            while ((nl = buf.find('\n')) != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                // The libraries' own debug lines are not part of the show.
                if (m_bEcho && line.compare(0, 8, "DEBUG - ") != 0) print(m_strTag, line);
                // The line is stored after printing. Storing takes m_mutex, and print takes only
                // the global print mutex.
                std::lock_guard<std::mutex> l(m_mutex);
                m_lines.push_back(std::move(line));
                m_cond.notify_all();
            }
        }
        ::close(in_iFd);
        std::lock_guard<std::mutex> l(m_mutex);
        // m_bEof lets waitFor give up at once instead of waiting out its time-out.
        m_bEof = true;
        m_cond.notify_all();
    }

    std::string m_strTag;
    bool m_bEcho;
    pid_t m_pid = -1;
    int m_iIn = -1;
    // Exit status set by stop(): -1 until then, and -1 for a child that was killed.
    int m_iStatus = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    // Every line of the child, including the "DEBUG - " lines left out of the echo.
    std::vector<std::string> m_lines;
    bool m_bEof = false;
};

// One verdict of the run. It is printed when made and counted in the summary. A non-empty detail
// is shown in parentheses.
struct Check {
    std::string what;
    bool ok;
    std::string detail;
};

// readlink does not add a NUL, so only the n bytes it returns are used. The result is "." when the
// link cannot be read or has no slash.
std::string ownFolder() {
    char sz[4096];
    const ssize_t n = ::readlink("/proc/self/exe", sz, sizeof sz - 1);
    if (n <= 0) return ".";
    std::string s(sz, static_cast<size_t>(n));
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

bool executable(const std::string& in_strPath) { return ::access(in_strPath.c_str(), X_OK) == 0; }

// Returns 2 so callers can end main with "return usage(...)".
int usage(const std::string& in_strWhy) {
    std::fprintf(stderr, "vgwprid-demo: %s\nusage: vgwprid-demo [--bin DIR] [--keep]\n", in_strWhy.c_str());
    return 2;
}

// The value of "key=N" in a netsim SUMMARY line of the given side.
long summaryValue(Child& in_net, const std::string& in_strSide, const std::string& in_strKey) {
    for (const std::string& s : in_net.lines()) {
        // Only the totals line counts. Example: in "SUMMARY all in: placed=3 answered=3 ..." with
        // key "placed", at points at the space before the key. Skipping the key's length plus 2
        // (the space and '=') leaves strtol at "3". With no such line or key the result is -1.
        if (s.compare(0, std::strlen("SUMMARY all "), "SUMMARY all ") != 0) continue;
        if (s.find(" " + in_strSide + ": ") == std::string::npos) continue;
        // The '=' in the search keeps "cleared" from matching "cleared-by-network".
        const size_t at = s.find(" " + in_strKey + "=");
        if (at == std::string::npos) return -1;
        return std::strtol(s.c_str() + at + in_strKey.size() + 2, nullptr, 10);
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    // The three programs are looked for next to this one unless --bin names another folder.
    std::string strBin = ownFolder();
    bool bKeep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A "--bin" with no folder after it falls through to the last branch and is reported as an
        // unknown option.
        if (a == "--bin" && i + 1 < argc) strBin = argv[++i];
        else if (a == "--keep") bKeep = true;
        else if (a == "--help" || a == "-h") {
            std::printf("usage: vgwprid-demo [--bin DIR] [--keep]\n");
            return 0;
        } else return usage("unknown option '" + a + "'");
    }
    const std::string strDaemon = strBin + "/vgwprid-socket", strNetsim = strBin + "/vgwprid-netsim",
                      strPeer = strBin + "/vgwprid-gateway-peer";
    // All three programs are checked before anything is created or started.
    for (const std::string& s : {strDaemon, strNetsim, strPeer})
        if (!executable(s)) return usage(s + " is missing or not executable (see --bin)");

    std::string strWhy;
    // On failure strWhy holds the reason. Nothing has been created yet, so the demo just exits 1.
    if (!enterPrivateNetwork(strWhy)) {
        std::fprintf(stderr, "vgwprid-demo: no private network namespace: %s\n", strWhy.c_str());
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);

    // mkdtemp replaces the Xs in place, so the name must be a writable array.
    char szRoot[] = "/tmp/vgwprid-demo-XXXXXX";
    if (::mkdtemp(szRoot) == nullptr) {
        std::fprintf(stderr, "vgwprid-demo: cannot create a scratch folder: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string strRoot = szRoot;
    std::error_code ec;
    // Errors here are not checked. A missing folder shows up later when a program fails to start
    // or a check fails.
    for (const char* sz : {"/etc/linkbay", "/var/run", "/var/log", "/dchan"})
        std::filesystem::create_directories(strRoot + sz, ec);
    // Span 1: T1, NI-2, trunk group 1; span 2: E1, ETSI, trunk group 2; both
    // the user side (pri_cpe).  The gateway link keeps its defaults: daemon
    // 127.0.0.66, gateway 127.0.0.65, ports 53000 (normal) and 53001 (priority).
    std::ofstream(strRoot + "/etc/linkbay/vgw_pri.conf") << "verbose=5\n"
                                                            "tandrel_log=yes\n"
                                                            "signalling=pri_cpe\n"
                                                            "switchtype=national\n"
                                                            "group=1\n"
                                                            "spans=1\n"
                                                            "switchtype=euroisdn\n"
                                                            "group=2\n"
                                                            "spans=2\n";
    // The daemon writes its log here (VGWPRID_SYSLOG_FILE). Several checks find their evidence by
    // reading this file again.
    const std::string strSyslog = strRoot + "/syslog";
    note("scratch root " + strRoot + " (configuration etc/linkbay/vgw_pri.conf, daemon log syslog)");

    std::vector<Check> checks;
    // Records the verdict, prints it at once and returns it.
    auto check = [&](const std::string& in_strWhat, bool in_bOk, const std::string& in_strDetail = "") {
        checks.push_back({in_strWhat, in_bOk, in_strDetail});
        note(std::string(in_bOk ? "ok     " : "FAILED ") + in_strWhat + (in_strDetail.empty() ? "" : " (" + in_strDetail + ")"));
        return in_bOk;
    };

    // The daemon's output goes to a file, so its Child neither echoes nor reads. When main
    // returns, each object's destructor kills its child if it is still running.
    Child net("net", true), gw("gateway", true), daemon("daemon", false);
    bool bStarted = false;
    // The do-while(false) lets any failed start leave with break. bStarted then stays false, which
    // skips the call phases and their checks, but stopping and the summary still run.
    do {
        // With "--script -" the simulator reads its commands from its standard input, which is
        // this Child's pipe. It prints READY only after every span socket is listening, so the
        // daemon started later finds the sockets.
        if (!net.start(strNetsim, {"--dir", strRoot + "/dchan", "--span", "1:ni2", "--span", "2:etsi", "--script", "-"}, {}) ||
            net.waitFor({"READY"}, 30000).empty()) {
            check("network side simulator started", false);
            break;
        }
        // How the network answers the gateway's calls: the default rule
        // (CALL PROCEEDING, ALERTING with progress, CONNECT, cleared after
        // half a second), and a refusal with cause 17 for one number.  Given
        // now, long before the first SETUP.
        net.send("on-setup called=5559999 refuse 17");
        // The gateway peer's settings are written before the daemon is started.
        if (!gw.start(strPeer, {}, {}) || gw.waitFor({"READY"}, 30000).empty()) {
            check("gateway peer started", false);
            break;
        }
        gw.send("answer on");
        gw.send("answer-delay 300");
        gw.send("answer-hangup 5551002 700");
        gw.send("hb 1000");
        // The daemon's output goes to daemon.out and is never read here. The environment gives it
        // the scratch root, the syslog file and the socket folder.
        if (!daemon.start(strDaemon, {},
                          {"VGWPRID_ROOT=" + strRoot, "VGWPRID_SYSLOG_FILE=" + strSyslog,
                           "KORVANI_SIM_DCHANNEL_DIR=" + strRoot + "/dchan"},
                          strRoot + "/daemon.out")) {
            check("daemon started", false);
            break;
        }
        bStarted = true;
    } while (false);

    if (bStarted) {
        note("waiting for the D-channels and the gateway's restart exchange");
        // The simulator waits up to 20 s and prints "LINK all up" or a TIMEOUT line. The demo
        // waits 25 s, so the simulator's own verdict arrives first.
        net.send("wait-link all 20000");
        check("data links up on both spans", net.waitFor({"LINK all up", "TIMEOUT"}, 25000) == "LINK all up");
        check("restart exchange: the gateway acknowledged the daemon's SYSTEM_RESTART",
              !gw.waitFor({"TX N id=136 SYSTEM_RESTART_ACK"}, 20000).empty());
        // The acknowledgement starts the daemon's call control and stack:
        // calls placed before that would be refused.
        check("daemon: call control and stack enabled by the acknowledgement",
              waitUntil([&] { return occurrences(readAll(strSyslog), "TSoft:Stack enabled\n") > 0; }, 30000));

        note("phase 1: three calls from the network; the network clears two, the gateway one");
        // mark: only lines after these commands count for this phase's IDLE.
        size_t mark = net.mark();
        // The third call has hold=0 and is the number the gateway was told to hang up
        // (answer-hangup 5551002). The simulator schedules a clearing only for a hold above 0, so
        // the first two are cleared by the network and this one by the gateway.
        net.send("call 1 5551000 calling=2125550100 name=\"Alice Smith\" hold=800");
        net.send("call 2 4420701 calling=3035550111 name=\"Bob Jones\" name-in=facility hold=800 chan=20");
        net.send("call 1 5551002 calling=2125550102 hold=0");
        net.send("wait 300");
        net.send("wait-idle 15000");
        // The 20 s here outlasts the simulator's own 15 s wait-idle, so "IDLE" or "TIMEOUT"
        // decides.
        check("incoming calls ended", net.waitFor({"IDLE", "TIMEOUT"}, 20000, mark) == "IDLE");
        // The gateway's side of the clearing too: every CALL_STOPPED of the
        // daemon acknowledged, and a moment for the daemon to take the
        // acknowledgements, before the next calls.
        auto records = [&](const char* in_szDir, const char* in_szId) {
            // Spaces on both sides of the id keep "id=13" from matching "id=133", and the
            // direction must start the line.
            const std::string strDir = std::string(in_szDir) + " ", strId = std::string(" id=") + in_szId + " ";
            return gw.count([&](const std::string& l) {
                return l.compare(0, strDir.size(), strDir) == 0 && l.find(strId) != std::string::npos;
            });
        };
        // The results of these waits are not checked. The final checks judge the counts, and the
        // waits only keep phase 2 from starting while acknowledgements are still in flight.
        waitUntil([&] { return records("TX", "134") >= records("RX", "133"); }, 30000);
        const size_t szAcks = records("TX", "134");
        // szAcks is read once, so the daemon must log at least as many received CALL_STOPPED_ACK
        // as the gateway had sent at that moment.
        waitUntil([&] { return occurrences(readAll(strSyslog), "RX (CALL_STOPPED_ACK)") >= szAcks; }, 30000);

        note("phase 2: three calls from the gateway; the network answers two and refuses one (cause 17)");
        net.send("status");
        mark = net.mark();
        // All three are id 128, CALL_START in the summary's table. The third called number is the
        // one the simulator's on-setup rule refuses.
        gw.send("send 128 group=0 sid=101 called=3035550199 calling=2125550100 name=Carol");
        gw.send("send 128 group=1 sid=102 called=4420702 calling=2125550100");
        gw.send("send 128 group=0 sid=103 called=5559999 calling=2125550100");
        auto setups = [&] {
            // "<-" marks messages the simulator received. In phase 1 every SETUP was sent by the
            // simulator ("->"), so only these three count.
            return net.count([](const std::string& s) { return s.find("<- SETUP") != std::string::npos; });
        };
        waitUntil([&] { return setups() >= 3; }, 30000);
        // wait-idle is sent only after all three SETUPs have arrived. Sent earlier, an idle moment
        // before the gateway's calls reach the network would end the wait at once.
        net.send("wait-idle 15000");
        check("outgoing calls ended", net.waitFor({"IDLE", "TIMEOUT"}, 20000, mark) == "IDLE");
        // The gateway's last acknowledgements.
        waitUntil([&] {
            return gw.count([](const std::string& s) {
                       return s.find("TX N id=134 ") != std::string::npos || s.find("TX N id=131 ") != std::string::npos;
                   }) >= 5;
        }, 30000);
    }

    if (bStarted) {
        // The daemon's own view: its list of calls (SIGRTMIN+3) must be
        // empty.  The last acknowledgements may still be on their way, so
        // the list is asked for again until its newest print says so.
        // Each request is answered by a new print, written by the daemon's
        // log thread some time later: wait for it before reading it.
        const char* const szCount = "Number of calls active:";
        bool bNone = false;
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (!bNone && Clock::now() < end) {
            // Prints are counted before the signal, so only a print newer than this request is
            // accepted.
            const size_t szPrints = occurrences(readAll(strSyslog), szCount);
            daemon.signal(SIGRTMIN + 3);
            std::string strLog;
            // strLog is set inside the condition, so the text examined below is the one that held
            // the new print. If no new print comes within 30 s, bNone stays false.
            if (!waitUntil([&] { return occurrences(strLog = readAll(strSyslog), szCount) > szPrints; }, 30000)) break;
            const size_t szLast = strLog.rfind(szCount);
            // 25 is the length of "Number of calls active:0\n". The newline makes sure the 0 is
            // the whole count.
            bNone = strLog.compare(szLast, 25, "Number of calls active:0\n") == 0;
            if (!bNone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        check("daemon: no call left in its list", bNone);
    }
    note("stopping the daemon (SIGTERM)");
    // Up to 15 s to end by itself after SIGTERM, then SIGKILL. Killed or ended by a signal gives
    // -1, which fails the check.
    const int iDaemon = daemon.stop(SIGTERM, 15000);
    if (bStarted) check("daemon stopped cleanly on SIGTERM", iDaemon == 0, "exit status " + std::to_string(iDaemon));
    // On "quit" the simulator prints its SUMMARY lines and exits. stop() joins the reader, so
    // those lines are in net's list before summaryValue reads them.
    net.send("quit");
    const int iNet = net.stop(0, 5000);
    gw.send("quit");
    const int iGw = gw.stop(0, 5000);

    if (bStarted) {
        // Counts gateway lines received from the daemon with that id and, if given, also
        // containing in_strAlso.
        auto rx = [&](const std::string& in_strId, const std::string& in_strAlso = "") {
            return gw.count([&](const std::string& s) {
                return s.compare(0, 3, "RX ") == 0 && s.find(" id=" + in_strId + " ") != std::string::npos &&
                       (in_strAlso.empty() || s.find(in_strAlso) != std::string::npos);
            });
        };
        auto num = [](long n) { return std::to_string(n); };
        // A missing SUMMARY line or key gives -1, so the checks below fail and show -1 in the
        // detail.
        const long inPlaced = summaryValue(net, "in", "placed"), inAnswered = summaryValue(net, "in", "answered"),
                   inCleared = summaryValue(net, "in", "cleared"), inByNet = summaryValue(net, "in", "cleared-by-network"),
                   outOffered = summaryValue(net, "out", "offered"), outAnswered = summaryValue(net, "out", "answered"),
                   outRefused = summaryValue(net, "out", "refused"), outCleared = summaryValue(net, "out", "cleared");
        check("network side: 3 calls placed, answered and cleared (2 by the network)",
              inPlaced == 3 && inAnswered == 3 && inCleared == 3 && inByNet == 2,
              "placed " + num(inPlaced) + " answered " + num(inAnswered) + " cleared " + num(inCleared) + " by network " + num(inByNet));
        check("gateway side: 3 CALL_START with the numbers", rx("128") == 3 &&
                                                                  rx("128", "called=5551000 calling=2125550100") == 1 &&
                                                                  rx("128", "called=4420701 calling=3035550111") == 1,
              num(static_cast<long>(rx("128"))) + " received");
        check("gateway side: caller names from Display and Facility",
              rx("128", "name=Alice Smith") == 1 && rx("128", "name=Bob Jones") == 1);
        // Expected: two CALL_STOPPED per phase from the network's clearings, four in all, and one
        // CALL_STOPPED_ACK for the gateway's own hang-up.
        check("gateway side: the calls cleared by the network arrived as CALL_STOPPED, the gateway's hang-up was acknowledged",
              rx("133") == 4 && rx("134") == 1,
              "CALL_STOPPED " + num(static_cast<long>(rx("133"))) + ", CALL_STOPPED_ACK " + num(static_cast<long>(rx("134"))));
        check("network side: 3 calls offered, 2 answered and cleared, 1 refused with cause 17",
              outOffered == 3 && outAnswered == 2 && outCleared == 2 && outRefused == 1,
              "offered " + num(outOffered) + " answered " + num(outAnswered) + " cleared " + num(outCleared) + " refused " + num(outRefused));
        check("gateway side: CALL_START_ACK and CALL_ANSWERED for both answered calls",
              rx("129") == 2 && rx("132") == 2,
              "CALL_START_ACK " + num(static_cast<long>(rx("129"))) + ", CALL_ANSWERED " + num(static_cast<long>(rx("132"))));
        check("gateway side: the refusal as CALL_START_NACK cause 17, acknowledged", rx("130", "sid=103") == 1 && rx("130", "cause=17") == 1,
              "CALL_START_NACK " + num(static_cast<long>(rx("130"))));
        check("network side simulator ended without a failed wait", iNet == 0, "exit status " + num(iNet));
        check("gateway peer ended", iGw == 0, "exit status " + num(iGw));
    }

    size_t failed = 0;
    for (const Check& c : checks) failed += !c.ok;
    std::printf("\n================ vgwprid-demo summary ================\n");
    // Both the per-span lines and the "all" lines, without their "SUMMARY " prefix.
    for (const std::string& s : net.lines())
        if (s.compare(0, 8, "SUMMARY ") == 0) std::printf("network side  %s\n", s.c_str() + 8);
    // aszNames and aszIds run in parallel: index i pairs a name with the id that the gateway
    // peer's lines carry.
    const char* const aszNames[] = {"CALL_START", "CALL_START_ACK", "CALL_START_NACK", "CALL_START_NACK_ACK",
                                    "CALL_ANSWERED", "CALL_STOPPED", "CALL_STOPPED_ACK", "SYSTEM_RESTART",
                                    "SYSTEM_RESTART_ACK", "CALL_PROGRESS"};
    const char* const aszIds[] = {"128", "129", "130", "131", "132", "133", "134", "135", "136", "80"};
    for (const char* szDir : {"RX", "TX"}) {
        std::string s = std::string("gateway side  ") + (szDir[0] == 'R' ? "received:" : "sent:    ");
        for (size_t i = 0; i < sizeof aszIds / sizeof aszIds[0]; ++i) {
            const std::string strNeedle = std::string(szDir) + " ";
            const std::string strId = std::string(" id=") + aszIds[i] + " ";
            const size_t n = gw.count([&](const std::string& l) {
                return l.compare(0, strNeedle.size(), strNeedle) == 0 && l.find(strId) != std::string::npos;
            });
            // Ids with no record are left out of the line.
            if (n) s += " " + std::string(aszNames[i]) + "=" + std::to_string(n);
        }
        std::printf("%s\n", s.c_str());
    }
    std::printf("checks        %zu passed, %zu failed\n", checks.size() - failed, failed);
    for (const Check& c : checks)
        if (!c.ok) std::printf("  FAILED: %s%s\n", c.what.c_str(), c.detail.empty() ? "" : (" (" + c.detail + ")").c_str());
    // A failed start also fails the run, since bStarted is false then.
    const bool bOk = bStarted && failed == 0;
    std::printf("RESULT        %s\n", bOk ? "OK: every call went as expected" : "FAILED");
    // The scratch root is kept after a failure so the configuration and the daemon's syslog can be
    // read.
    if (!bOk || bKeep) {
        std::printf("scratch root  %s kept (daemon syslog: %s/syslog)\n", strRoot.c_str(), strRoot.c_str());
    } else {
        std::filesystem::remove_all(strRoot, ec);
    }
    std::fflush(stdout);
    return bOk ? 0 : 1;
}
