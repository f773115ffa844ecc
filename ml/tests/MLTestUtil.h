// Test helpers of the learning library: running outside programs (the
// Python oracle, xmllint, cmp, our tools) without a shell, a resettable
// entity that counts, and file reading.
#ifndef TELVARO_ML_TESTS_MLTESTUTIL_H
#define TELVARO_ML_TESTS_MLTESTUTIL_H

#include <telvaro/MLDataGenerator.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace MLTest {

// Runs a program with its arguments; its standard output goes to
// in_strOutFile and standard error to in_strErrFile when given (the same
// file for both when the two names are equal).  The exit status, or -1 when
// it could not run.  Given in_iSeconds, a program still running then is
// killed and -2 returned, so that one blocked on a FIFO or reading a device
// for ever cannot hang the test.
inline int run(const std::vector<std::string>& in_vArgs, const std::string& in_strOutFile = "",
               const std::string& in_strErrFile = "", int in_iSeconds = 0) {
    std::vector<char*> argv;
    for (const std::string& s : in_vArgs) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!in_strOutFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, in_strOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!in_strErrFile.empty() && in_strErrFile == in_strOutFile)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else if (!in_strErrFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, in_strErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (in_iSeconds <= 0) {
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The end of the program is waited for on a process descriptor, which
    // becomes readable when it exits; without one (an old kernel), in short
    // naps.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(in_iSeconds);
    const int iPidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || done < 0) {
            if (iPidFd >= 0) ::close(iPidFd);
            return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            if (iPidFd >= 0) ::close(iPidFd);
            return -2;
        }
        if (iPidFd >= 0) {
            pollfd exited{iPidFd, POLLIN, 0};
            ::poll(&exited, 1, static_cast<int>(left.count()) + 1);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

inline std::string readFile(const std::string& in_strPath) {
    std::ifstream in(in_strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& in_strPath, const std::string& in_strBytes) {
    std::ofstream(in_strPath, std::ios::binary) << in_strBytes;
}

// The folder of this test program (the build's bin/), where the tools are.
inline std::string binDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

// Counts its resets; refuses them when told to.
class CountingEntity : public Telvaro::Resettable {
public:
    bool reset() override {
        ++m_iResets;
        return m_bAccept;
    }
    int m_iResets = 0;
    bool m_bAccept = true;
};

// One pattern as a test writes and expects it.
struct Pattern {
    bool bReset;
    std::vector<double> vInput;
    std::vector<double> vTarget;  // empty: none
};

// Every pattern of a pass, with the resets seen through in_pEntity.
inline std::vector<Pattern> readAll(Telvaro::MachineLearning::DataGenerator& gen, CountingEntity& entity) {
    std::vector<Pattern> v;
    int iResets = entity.m_iResets;
    while (gen.generateNext()) {
        Telvaro::Math::DoubleVector in, target;
        gen.getInput(in);
        const bool bTarget = gen.getTarget(target);
        Pattern p{entity.m_iResets != iResets, std::vector<double>(in.begin(), in.end()),
                  bTarget ? std::vector<double>(target.begin(), target.end()) : std::vector<double>()};
        iResets = entity.m_iResets;
        v.push_back(p);
    }
    return v;
}

inline bool operator==(const Pattern& a, const Pattern& b) {
    return a.bReset == b.bReset && a.vInput == b.vInput && a.vTarget == b.vTarget;
}
inline std::ostream& operator<<(std::ostream& out, const Pattern& p) {
    out << (p.bReset ? "reset " : "") << "(";
    for (double d : p.vInput) out << d << ' ';
    out << ") (";
    for (double d : p.vTarget) out << d << ' ';
    return out << ")";
}

} // namespace MLTest

#endif
