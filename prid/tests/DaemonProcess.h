// Runs vgwprid-socket as a process under a private root (VGWPRID_ROOT) with
// its syslog records in a file (VGWPRID_SYSLOG_FILE).
#ifndef PRID_TESTS_DAEMONPROCESS_H
#define PRID_TESTS_DAEMONPROCESS_H

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace PridTest {

class DaemonRoot {
public:
    DaemonRoot() {
        char szDir[] = "/tmp/prid-root-XXXXXX";
        if (mkdtemp(szDir)) m_strRoot = szDir;
        for (const char* sz : {"/etc/linkbay", "/var/run", "/var/log"}) mkdirs(m_strRoot + sz);
    }
    ~DaemonRoot() {
        if (!m_strRoot.empty()) std::system(("rm -rf " + m_strRoot).c_str());
    }
    const std::string& root() const { return m_strRoot; }
    std::string confPath() const { return m_strRoot + "/etc/linkbay/vgw_pri.conf"; }
    std::string pidPath() const { return m_strRoot + "/var/run/korvani_prid.pid"; }
    std::string syslogPath() const { return m_strRoot + "/syslog"; }
    std::string tracePath(int in_iSpan) const {
        return m_strRoot + "/var/log/korvani_pri/dchan_" + std::to_string(in_iSpan) + ".log";
    }
    void writeConf(const std::string& in_strText) const { std::ofstream(confPath()) << in_strText; }
    static std::string read(const std::string& in_strPath) {
        std::ifstream in(in_strPath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string syslog() const { return read(syslogPath()); }
    bool exists(const std::string& in_strPath) const {
        struct stat st;
        return lstat(in_strPath.c_str(), &st) == 0;
    }
    // The environment of a daemon under this root.
    std::vector<std::string> env() const {
        return {"VGWPRID_ROOT=" + m_strRoot, "VGWPRID_SYSLOG_FILE=" + syslogPath()};
    }
    // Waits until the syslog file holds in_strText.
    bool waitForLog(const std::string& in_strText, int in_iMs = 10000) const {
        for (int i = 0; i < in_iMs / 10; ++i) {
            if (syslog().find(in_strText) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    static void mkdirs(const std::string& in_strPath) {
        std::string s;
        std::stringstream ss(in_strPath);
        std::string part;
        while (std::getline(ss, part, '/')) {
            if (part.empty()) continue;
            s += "/" + part;
            mkdir(s.c_str(), 0755);
        }
    }
    std::string m_strRoot;
};

struct Result {
    int iStatus = -1;  // exit status, or -1 when killed or timed out
    // Standard output or error still open at the time-out: the program, or
    // a process it left behind holding them, still ran.
    bool bTimedOut = false;
    std::string strOut;
    std::string strErr;
};

// The argument and environment vectors of a program to execve, made
// before a fork: the child of a process with several threads may only call
// async-signal-safe functions.  The environment is this process's, each
// NAME=value of in_vEnv replacing this process's NAME.
class ExecVectors {
public:
    ExecVectors(const std::string& in_strProgram, const std::vector<std::string>& in_vArgs,
                const std::vector<std::string>& in_vEnv) {
        for (char** p = environ; *p; ++p) {
            const std::string s(*p);
            bool bReplaced = false;
            for (const std::string& e : in_vEnv) {
                const size_t uiName = e.find('=');
                if (uiName != std::string::npos && s.compare(0, uiName + 1, e, 0, uiName + 1) == 0) bReplaced = true;
            }
            if (!bReplaced) m_vEnv.push_back(s);
        }
        m_vEnv.insert(m_vEnv.end(), in_vEnv.begin(), in_vEnv.end());
        m_vArgs.push_back(in_strProgram);
        m_vArgs.insert(m_vArgs.end(), in_vArgs.begin(), in_vArgs.end());
        for (std::string& e : m_vEnv) m_envp.push_back(&e[0]);
        m_envp.push_back(nullptr);
        for (std::string& a : m_vArgs) m_argv.push_back(&a[0]);
        m_argv.push_back(nullptr);
    }
    ExecVectors(const ExecVectors&) = delete;
    ExecVectors& operator=(const ExecVectors&) = delete;

    char* const* argv() { return m_argv.data(); }
    char* const* envp() { return m_envp.data(); }

private:
    std::vector<std::string> m_vEnv;
    std::vector<std::string> m_vArgs;
    std::vector<char*> m_envp;
    std::vector<char*> m_argv;
};

// Runs in_strProgram with the arguments (argv[0] is the program) and the
// extra environment (each NAME=value replacing this process's NAME),
// collects its standard output and error, waits at most in_iTimeoutMs.
// Everything the child needs is made before the fork: tests call this from
// several threads at once.
inline Result runProcess(const std::string& in_strProgram, const std::vector<std::string>& in_vArgs,
                         const std::vector<std::string>& in_vEnv, int in_iTimeoutMs = 30000) {
    Result r;
    ExecVectors exec(in_strProgram, in_vArgs, in_vEnv);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(in_strProgram.c_str(), exec.argv(), exec.envp());
        _exit(127);
    }
    if (pid < 0) {
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        return r;
    }
    close(out[1]);
    close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iTimeoutMs);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int iOpen = 2;
    while (iOpen > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --iOpen;
            } else {
                (i == 0 ? r.strOut : r.strErr).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    int iStatus = 0;
    r.bTimedOut = iOpen > 0;
    if (iOpen > 0) kill(pid, SIGKILL);
    waitpid(pid, &iStatus, 0);
    r.iStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    return r;
}

// Whether process in_pid still runs (a zombie has ended).
inline bool processRunning(pid_t in_pid) {
    std::ifstream in("/proc/" + std::to_string(in_pid) + "/stat");
    std::string strStat;
    if (!std::getline(in, strStat)) return false;
    const size_t paren = strStat.rfind(')');
    return paren != std::string::npos && paren + 2 < strStat.size() && strStat[paren + 2] != 'Z';
}

// The running processes whose environment holds in_strVariable (such as
// "VGWPRID_ROOT=/tmp/prid-root-x"): daemons a test started under its root,
// also those a background start left behind.
inline std::vector<pid_t> processesWithEnv(const std::string& in_strVariable) {
    std::vector<pid_t> v;
    DIR* d = opendir("/proc");
    if (d == nullptr) return v;
    while (dirent* e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == getpid()) continue;
        std::ifstream in("/proc/" + std::string(e->d_name) + "/environ");
        std::string strVar;
        while (std::getline(in, strVar, '\0'))
            if (strVar == in_strVariable) {
                if (processRunning(pid)) v.push_back(pid);
                break;
            }
    }
    closedir(d);
    return v;
}

} // namespace PridTest

#endif
