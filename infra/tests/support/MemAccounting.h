// Test helpers for memory accounting, which is switched on once per process
// by TELVARO_MEM_ACCOUNTING: tests that need it run again in a child.
#ifndef TELVARO_TEST_MEMACCOUNTING_H
#define TELVARO_TEST_MEMACCOUNTING_H

#include <telvaro/AccountMemAllocator.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace Telvaro {
namespace Test {

// Bytes currently held under the account (0 when it has none).
inline std::int32_t accountBalance(const char* in_szAccount) {
    MemAccountInfo info;
    return StaticAccountMemAllocator::getMemAccountInfo(in_szAccount, info) ? info.m_iBytesAllocated : 0;
}

// Runs the tests matching in_szFilter again in a child process with memory
// accounting on; its exit status (-1 when it could not be run).
inline int rerunWithAccounting(const char* in_szFilter) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("TELVARO_MEM_ACCOUNTING", "1", 1);
        const std::string strFilter = std::string("--gtest_filter=") + in_szFilter;
        execl("/proc/self/exe", "/proc/self/exe", strFilter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int iStatus = 0;
    if (pid < 0 || waitpid(pid, &iStatus, 0) != pid) return -1;
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}

} // namespace Test
} // namespace Telvaro

#endif
