// Starts vgwprid-socket as a program of its own (fork and exec) whose
// simulated spans lead to D-channel ends held by the test.
//
// The daemon's board simulator connects each configured span's D-channel to
// the socket <root>/dchan/span<N> (KORVANI_SIM_DCHANNEL_DIR); a bridge
// thread of the test listens there and carries every frame between that
// connection and the test's end of the span's link (the End::Local of a
// FrameLink, whose End::Peer a libpri peer drives).  A daemon started again
// under the same root (after a kill) reconnects to the same sockets.
//
// Exec rather than a bare fork: a forked copy of a process that runs
// threads (ThreadSanitizer's own included) may not start threads of its
// own, and it would inherit the test's usrsctp and libpri state.
//
//     DaemonLauncher& l = DaemonLauncher::instance();
//     pid_t pid = l.start(root.root(), root.syslogPath(), {link.fd(End::Local)});
//     ...
//     int status = l.wait(pid, 5000);   // exit status, -1 signal, -2 still running
#ifndef PRID_TESTS_DAEMONLAUNCHER_H
#define PRID_TESTS_DAEMONLAUNCHER_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace PridTest {

// Carries D-channel frames between the daemon's span sockets and the
// test's link ends, span N (1-based) to in_vLocal[N-1].
class DChannelBridge {
public:
    DChannelBridge(const std::string& in_strDir, const std::vector<int>& in_vLocal) {
        ::mkdir(in_strDir.c_str(), 0755);
        m_iWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        for (size_t i = 0; i < in_vLocal.size(); ++i) {
            Span s;
            // Our own copy: the link may be closed before this bridge ends.
            s.iLocal = ::fcntl(in_vLocal[i], F_DUPFD_CLOEXEC, 0);
            s.iListen = listenOn(in_strDir + "/span" + std::to_string(i + 1));
            if (s.iLocal < 0 || s.iListen < 0) m_bOk = false;
            m_vSpans.push_back(s);
        }
        if (m_iWake < 0) m_bOk = false;
        if (m_bOk) m_thread = std::thread([this] { loop(); });
    }
    ~DChannelBridge() {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            if (::write(m_iWake, &one, sizeof one) != sizeof one) std::perror("eventfd");
            m_thread.join();
        }
        for (Span& s : m_vSpans)
            for (int fd : {s.iLocal, s.iListen, s.iConn})
                if (fd >= 0) ::close(fd);
        if (m_iWake >= 0) ::close(m_iWake);
    }
    DChannelBridge(const DChannelBridge&) = delete;
    DChannelBridge& operator=(const DChannelBridge&) = delete;
    bool ok() const { return m_bOk; }

private:
    struct Span {
        int iLocal = -1, iListen = -1, iConn = -1;
    };

    static int listenOn(const std::string& in_strPath) {
        sockaddr_un addr{};
        if (in_strPath.size() >= sizeof addr.sun_path) return -1;
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, in_strPath.c_str(), in_strPath.size() + 1);
        ::unlink(in_strPath.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // One poll set: the wake-up, then per span its listening socket, its
    // connection (when there is one) and the test's link end.
    void loop() {
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({m_iWake, POLLIN, 0});
            for (const Span& s : m_vSpans) {
                fds.push_back({s.iListen, POLLIN, 0});
                fds.push_back({s.iConn, POLLIN, 0});  // a negative descriptor is skipped
                fds.push_back({s.iLocal, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) return;
            for (size_t i = 0; i < m_vSpans.size(); ++i) {
                Span& s = m_vSpans[i];
                const pollfd* p = &fds[1 + 3 * i];
                if (p[0].revents & POLLIN) {
                    const int fd = ::accept4(s.iListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd >= 0) {
                        if (s.iConn >= 0) ::close(s.iConn);  // a daemon started again
                        s.iConn = fd;
                        continue;  // the poll set names the old connection
                    }
                }
                if (s.iConn >= 0 && p[1].fd == s.iConn && p[1].revents) {
                    uint8_t a[4096];
                    const ssize_t n = ::recv(s.iConn, a, sizeof a, MSG_DONTWAIT);
                    if (n > 0) {
                        if (s.iLocal >= 0) ::send(s.iLocal, a, static_cast<size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        ::close(s.iConn);  // the daemon has gone: the link is down until it is back
                        s.iConn = -1;
                    }
                }
                if (s.iLocal >= 0 && p[2].revents) {
                    uint8_t a[4096];
                    const ssize_t n = ::recv(s.iLocal, a, sizeof a, MSG_DONTWAIT);
                    if (n > 0) {
                        if (s.iConn >= 0) ::send(s.iConn, a, static_cast<size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        ::close(s.iLocal);  // the test's link has gone
                        s.iLocal = -1;
                    }
                }
            }
        }
    }

    std::vector<Span> m_vSpans;
    int m_iWake = -1;
    bool m_bOk = true;
    std::thread m_thread;
};

class DaemonLauncher {
public:
    static constexpr int kMaxSpans = 64;  // the daemon's own limit

    static DaemonLauncher& instance() {
        static DaemonLauncher s;
        return s;
    }
    bool ok() const { return true; }

    // Starts a daemon under in_strRoot (VGWPRID_ROOT) with its syslog
    // records in in_strSyslog, whose spans 1..n lead to the given link ends;
    // its standard output and error go to <root>/stdout.  Its pid, or -1.
    pid_t start(const std::string& in_strRoot, const std::string& in_strSyslog, const std::vector<int>& in_vFds) {
        if (in_vFds.size() > static_cast<size_t>(kMaxSpans)) return -1;
        const std::string strDir = in_strRoot + "/dchan";
        std::lock_guard<std::mutex> lock(m_mutex);
        // One bridge per root: a daemon started again takes the place of the
        // one before it.
        m_bridges.erase(in_strRoot);
        std::unique_ptr<DChannelBridge> pBridge(new DChannelBridge(strDir, in_vFds));
        if (!pBridge->ok()) return -1;

        // Everything the child needs is made before the fork: between fork
        // and exec it only opens, duplicates and executes.
        std::vector<std::string> vEnv;
        for (char** p = environ; *p; ++p) {
            const std::string s(*p);
            if (s.rfind("VGWPRID_", 0) != 0 && s.rfind("KORVANI_SIM_", 0) != 0) vEnv.push_back(s);
        }
        vEnv.push_back("VGWPRID_ROOT=" + in_strRoot);
        vEnv.push_back("VGWPRID_SYSLOG_FILE=" + in_strSyslog);
        vEnv.push_back("KORVANI_SIM_DCHANNEL_DIR=" + strDir);
        std::vector<char*> envp;
        for (std::string& s : vEnv) envp.push_back(&s[0]);
        envp.push_back(nullptr);
        const std::string strProgram = VGWPRID_BINARY;
        char szName[] = "vgwprid-socket";
        char* argv[] = {szName, nullptr};
        const std::string strOut = in_strRoot + "/stdout";

        const pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            const int fd = ::open(strOut.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execve(strProgram.c_str(), argv, envp.data());
            ::_exit(127);
        }
        m_bridges[in_strRoot] = std::move(pBridge);
        m_roots[pid] = in_strRoot;
        return pid;
    }

    // Waits for the daemon's end: its exit status, -1 when killed by a
    // signal, -2 when it still runs after in_iTimeoutMs, -3 when it is not
    // a daemon of ours.
    int wait(pid_t in_pid, int in_iTimeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iTimeoutMs);
        for (;;) {
            int st = 0;
            const pid_t done = ::waitpid(in_pid, &st, WNOHANG);
            if (done == in_pid) {
                ended(in_pid);
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            if (done < 0) return -3;
            if (std::chrono::steady_clock::now() >= end) return -2;
            ::usleep(10000);
        }
    }

private:
    // A daemon that has ended no longer needs its bridge, unless another
    // one has been started under its root since.
    void ended(pid_t in_pid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_roots.find(in_pid);
        if (it == m_roots.end()) return;
        const std::string strRoot = it->second;
        m_roots.erase(it);
        for (const auto& other : m_roots)
            if (other.second == strRoot) return;
        m_bridges.erase(strRoot);
    }

    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<DChannelBridge>> m_bridges;
    std::map<pid_t, std::string> m_roots;
};

} // namespace PridTest

#endif
