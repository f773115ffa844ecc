// Test helpers of the audio library: WAV files built byte by byte, and the
// sox tools run as child programs (no shell).
#ifndef TELVARO_AUDIO_TEST_AUDIOTESTUTIL_H
#define TELVARO_AUDIO_TEST_AUDIOTESTUTIL_H

#include "../../platform/iff/tests/RiffBuilder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Telvaro {
namespace AudioTest {

using namespace RiffTest;

// Runs a program with its arguments; its standard output goes to
// *out_pOutput when given.  The exit code, or -1 when it did not exit.
inline int runTool(const std::vector<std::string>& in_args, std::string* out_pOutput = nullptr) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv;
        for (const std::string& s : in_args) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string strOutput;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) strOutput.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out_pOutput) *out_pOutput = strOutput;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace AudioTest
} // namespace Telvaro

#endif
