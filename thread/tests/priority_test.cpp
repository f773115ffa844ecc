/*
 * Tests that Priority parses and prints its names, maps each named value onto ACE FIFO priority
 * steps around ACE's default, and falls back to that default with a logged assertion for invalid
 * values. The spawn tests start one joinable thread per named priority under two flag sets, both
 * in this process and in a re-executed child stripped of real-time rights, and record the policy
 * each thread actually runs with. A last test checks that ThreadProfileTimer reports zero times.
 */
#include <telvaro/Priority.h>
#include <telvaro/ThreadProfiling.h>
#include <telvaro/SingletonRegistry.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <ace/Sched_Params.h>
#include <ace/Thread_Manager.h>

#include <climits>
#include <cstdlib>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using Telvaro::Priority;
using Telvaro::ThreadProfileTimer;

namespace {

// Every named value from LOWEST up to TIME_CRITICAL, leaving out INVALID and PRIORITY_COUNT; the
// round-trip and spawn loops walk it.
const Priority::Value s_aAllValues[] = {Priority::LOWEST,       Priority::BELOW_NORMAL, Priority::NORMAL,
                                        Priority::ABOVE_NORMAL, Priority::HIGHEST,      Priority::TIME_CRITICAL};

TEST(PriorityTest, ParsesNamesInAnyCaseAndRefusesTheRest) {
    struct Case {
        const char* szText;
        int iValue;
    };
    // Matching ignores letter case but not surrounding spaces, prefixes or trailing characters;
    // empty and null text give INVALID, and so do the names INVALID and PRIORITY_COUNT.
    const Case aCases[] = {
        {"lowest", Priority::LOWEST},       {"Below_Normal", Priority::BELOW_NORMAL},
        {"normal", Priority::NORMAL},       {"Normal", Priority::NORMAL},
        {"NORMAL", Priority::NORMAL},       {"above_normal", Priority::ABOVE_NORMAL},
        {"HIGHEST", Priority::HIGHEST},     {"time_CRITICAL", Priority::TIME_CRITICAL},
        {" NORMAL", Priority::INVALID},     {"NORMAL ", Priority::INVALID},
        {"NORM", Priority::INVALID},        {"NORMALX", Priority::INVALID},
        {"", Priority::INVALID},            {nullptr, Priority::INVALID},
        {"INVALID", Priority::INVALID},     {"PRIORITY_COUNT", Priority::INVALID},
    };
    for (const Case& c : aCases) {
        // Labels a failing case; null is printed as "(null)" because streaming a null char pointer
        // is undefined.
        EXPECT_EQ(c.iValue, Priority(c.szText).getValue()) << (c.szText ? c.szText : "(null)");
    }
}

TEST(PriorityTest, TextsRoundTripAndInvalidPrintsInvalid) {
    for (Priority::Value v : s_aAllValues) {
        EXPECT_EQ(v, Priority(Priority(v).toText()).getValue());
    }
    EXPECT_STREQ("INVALID", Priority(Priority::INVALID).toText());
    EXPECT_STREQ("INVALID", Priority(Priority::PRIORITY_COUNT).toText());
}

TEST(PriorityTest, DescriptionReplacesContent) {
    std::string str = "old text";
    // The string starts non-empty to show the description replaces its content rather than
    // appending to it.
    Priority::getSupportedPrioritiesDescription(str);
    EXPECT_EQ("LOWEST, BELOW_NORMAL, NORMAL, ABOVE_NORMAL, HIGHEST, TIME_CRITICAL", str);
}

TEST(PriorityTest, TableFollowsAceFifoStepsAroundTheDefault) {
    AceLookupTable* pTable = AceLookupTable::getInstance();
    ASSERT_NE(nullptr, pTable);
    // The table is expected to be registered with the singleton registry under this name.
    EXPECT_EQ(pTable, Telvaro::SingletonRegistry::getInstance()->find("AceLookupTable::Singleton"));
    EXPECT_EQ(ACE_DEFAULT_THREAD_PRIORITY, Priority(Priority::NORMAL).toAce());
    const int iNormal = ACE_DEFAULT_THREAD_PRIORITY;
    // Each lower name is one more FIFO step down: with steps of one around a default d,
    // BELOW_NORMAL is d-1 and LOWEST is d-2.
    const int iBelow = ACE_Sched_Params::previous_priority(ACE_SCHED_FIFO, iNormal, ACE_SCOPE_THREAD);
    EXPECT_EQ(iBelow, Priority(Priority::BELOW_NORMAL).toAce());
    EXPECT_EQ(ACE_Sched_Params::previous_priority(ACE_SCHED_FIFO, iBelow, ACE_SCOPE_THREAD),
              Priority(Priority::LOWEST).toAce());
    int iStep = iNormal;
    // The upper three names climb one next_priority step each, starting from the default.
    for (Priority::Value v : {Priority::ABOVE_NORMAL, Priority::HIGHEST, Priority::TIME_CRITICAL}) {
        iStep = ACE_Sched_Params::next_priority(ACE_SCHED_FIFO, iStep, ACE_SCOPE_THREAD);
        EXPECT_EQ(iStep, Priority(v).toAce()) << Priority(v).toText();
    }
}

TEST(PriorityTest, InvalidAndOutOfRangeTranslateToNormal) {
    EXPECT_EQ(Priority(Priority::NORMAL).toAce(), Priority("NORM").toAce());
    // PRIORITY_COUNT is never a stored value: the assertion fires (not
    // aborting in tests) and the default priority is returned.
    Telvaro::Test::LogCapture capture;
    EXPECT_EQ(ACE_DEFAULT_THREAD_PRIORITY, Priority(Priority::PRIORITY_COUNT).toAce());
    // The capture is created before the call so that the assertion's log record is already being
    // caught.
    EXPECT_TRUE(capture.contains("voxmantle.thread.Priority", "i < Priority::PRIORITY_COUNT"));
}

// --- Threads start at every named priority --------------------------------

struct ThreadSeen {
    int iPolicy = -1;
    int iPriority = -1;
};

// Thread body that stores the policy and priority the thread really runs with; if the query fails,
// both fields stay -1.
ACE_THR_FUNC_RETURN recordScheduling(void* in_pArg) {
    ThreadSeen* pSeen = static_cast<ThreadSeen*>(in_pArg);
    sched_param param{};
    int iPolicy = 0;
    if (pthread_getschedparam(pthread_self(), &iPolicy, &param) == 0) {
        pSeen->iPolicy = iPolicy;
        pSeen->iPriority = param.sched_priority;
    }
    return 0;
}

// Flags of the task layer (THR_NEW_LWP, joinable) alone and with the
// scheduling class the table is meant for.
const long s_alFlagSets[] = {THR_NEW_LWP | THR_JOINABLE,
                             THR_NEW_LWP | THR_JOINABLE | Priority::getAceSchedulingFlags()};

// Spawns one thread per named priority and flag set; returns the number of
// failures and writes a description of the first into out_str.
int spawnAtEveryPriority(std::string& out_str) {
    int iFailures = 0;
    for (long lFlags : s_alFlagSets) {
        for (Priority::Value v : s_aAllValues) {
            ThreadSeen seen;
            ACE_Thread_Manager manager;
            // errno is saved straight away, because the wait below may overwrite it.
            const int iGroup = manager.spawn(&recordScheduling, &seen, lFlags, nullptr, nullptr, Priority(v).toAce());
            const int iErrno = errno;
            // Joining here fills seen before it is read and before seen and manager leave scope.
            manager.wait();
            std::ostringstream os;
            if (iGroup == -1) {
                os << "spawn at " << Priority(v).toText() << " flags " << lFlags << " failed, errno " << iErrno;
            } else if (seen.iPolicy != SCHED_OTHER) {
                os << Priority(v).toText() << " ran with policy " << seen.iPolicy;
            }
            if (!os.str().empty()) {
                // Only the first failure's text is kept, while every failure is counted.
                if (iFailures++ == 0) out_str = os.str();
            }
        }
    }
    return iFailures;
}

TEST(PrioritySpawnTest, ThreadStartsAtEveryNamedPriorityInThisProcess) {
    std::string strFirst;
    EXPECT_EQ(0, spawnAtEveryPriority(strFirst)) << strFirst;
}

// In a process that cannot have real-time priorities: RLIMIT_RTPRIO 0 and,
// when started as root, running as user nobody.  The test program runs
// itself again for that (a fresh process, not a fork of this threaded one),
// selecting the child test below by an environment variable.
const char* const kUnprivilegedChildEnv = "VOXMANTLE_PRIORITY_UNPRIVILEGED_CHILD";

TEST(PrioritySpawnTest, ThreadStartsAtEveryNamedPriorityUnprivileged) {
    char szExe[PATH_MAX] = {};
    // readlink does not terminate the string, hence the zeroed buffer and the size minus one.
    const ssize_t iLen = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    ASSERT_GT(iLen, 0);
    // The child execs at once, so the test runs in a fresh process rather than in a fork of this
    // threaded one.
    const pid_t pid = fork();
    ASSERT_NE(-1, pid);
    if (pid == 0) {
        setenv(kUnprivilegedChildEnv, "1", 1);
        execl(szExe, szExe, "--gtest_filter=PrioritySpawnChild.UnprivilegedSpawns", static_cast<char*>(nullptr));
        // Reached only if exec fails; _exit skips the parent's gtest teardown in the child.
        _exit(104);
    }
    int iStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
    ASSERT_TRUE(WIFEXITED(iStatus));
    // Any other non-zero status is the number of failed spawns.
    EXPECT_EQ(0, WEXITSTATUS(iStatus)) << "101..104: could not drop privileges or run; else failed spawns";
}

TEST(PrioritySpawnChild, UnprivilegedSpawns) {
    // In a normal run without the variable this test only skips.
    if (!getenv(kUnprivilegedChildEnv)) GTEST_SKIP() << "runs only as the child of the test above";
    const rlimit limit{0, 0};
    // A zero RLIMIT_RTPRIO forbids raising to real-time priority without privilege.
    if (setrlimit(RLIMIT_RTPRIO, &limit) != 0) _exit(101);
    if (geteuid() == 0) {
        const passwd* pNobody = getpwnam("nobody");
        const uid_t uid = pNobody ? pNobody->pw_uid : 65534;
        const gid_t gid = pNobody ? pNobody->pw_gid : 65534;
        // Groups and gid must be dropped before uid, because after setuid the process can no
        // longer change them; 65534 is used when there is no passwd entry for nobody.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(102);
        // Confirms that root rights are really gone.
        if (geteuid() == 0) _exit(103);
    }
    std::string strFirst;
    const int iFailures = spawnAtEveryPriority(strFirst);
    if (iFailures != 0) {
        fprintf(stderr, "%s\n", strFirst.c_str());
        // The count is capped at 100 so it cannot clash with the setup codes 101 to 104.
        _exit(iFailures > 100 ? 100 : iFailures);
    }
    _exit(0);
}

// --- Thread profile timer --------------------------------------------------

TEST(ThreadProfileTimerTest, PrintsZeroTimesWhateverWasTimed) {
    ThreadProfileTimer timer;
    timer.start();
    volatile unsigned long ulSum = 0;
    // volatile keeps the loop from being optimised away, so real CPU time is spent while timing.
    for (unsigned long i = 0; i < 1000000; ++i) ulSum = ulSum + i;
    timer.stop();
    std::ostringstream os;
    os << timer;
    EXPECT_EQ("kernel=0.user=0.k+u=0", os.str());
    timer.reset();
    EXPECT_EQ(0, timer.getKernelTime());
    EXPECT_EQ(0, timer.getUserTime());
}

} // namespace
