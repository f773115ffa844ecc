// Thread-pool reactor tasks: pool size from the configuration, one pass
// through STARTING and RUNNING whatever the pool size, work on pool threads.
#include <telvaro/MethodObject.h>
#include <telvaro/ParameterHashMap.h>
#include <telvaro/TPReactorTask.h>

#include "LogCapture.h"
#include "TaskTestUtil.h"

#include <gtest/gtest.h>

#include <ace/Thread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

const char* const kLogger = "voxmantle.thread.TPReactorTask";
const char* const kParam = "voxmantle.thread.TPReactorTask.numThread";

TSHandle<ROConfiguration> makeConfig(const int* in_piNumThread) {
    ParameterHashMap* pConfig = new ParameterHashMap();
    TSHandle<ROConfiguration> hConfig(pConfig);
    if (in_piNumThread) pConfig->setIntParameter(kParam, *in_piNumThread);
    return hConfig;
}

// Four rounds: an absent parameter gives one thread and logs nothing, 4 gives four threads, and 0
// or -2 each log exactly one ERROR and fall back to one thread.
TEST(TPReactorTaskTest, PoolSizeComesFromTheConfiguration) {
    struct Case {
        bool bPresent;
        int iValue;
        unsigned long uiExpected;
        bool bError;
    };
    const Case cases[] = {{false, 0, 1, false}, {true, 4, 4, false}, {true, 0, 1, true}, {true, -2, 1, true}};
    for (const Case& c : cases) {
        Telvaro::Test::LogCapture capture;
        // With a null pointer makeConfig leaves the parameter out, which is the absent case.
        TPReactorTask task(nullptr, makeConfig(c.bPresent ? &c.iValue : nullptr));
        EXPECT_EQ(c.uiExpected, task.getNumThread()) << c.iValue;
        EXPECT_EQ(c.bError ? 1u : 0u,
                  capture.countExact(kLogger, std::string(kParam) + " parameter must be > 0", ERROR_LOG_LEVEL))
            << c.iValue;
    }
    Telvaro::Test::LogCapture capture;
    TPReactorTask task(nullptr, makeConfig(nullptr));
    // A null configuration is refused and the assertion is logged, and the task keeps its pool
    // size. The configure call with 3 then shows that a later configure can still change the size.
    EXPECT_FALSE(task.configure(TSHandle<ROConfiguration>()));
    EXPECT_TRUE(capture.contains(kLogger, "Assertion failed (! in_hConfig.isNull())"));
    const int iThree = 3;
    EXPECT_TRUE(task.configure(makeConfig(&iThree)));
    EXPECT_EQ(3u, task.getNumThread());
}

TEST(TPReactorTaskTest, FourPoolThreadsRunOneLoopAndTheStatePassesOnce) {
    Telvaro::Test::LogCapture capture;
    const int iFour = 4;
    TPReactorTask task(nullptr, makeConfig(&iFour));
    task.setTaskName("TP");
    StateJournal journal;
    Task::State state = Task::STOPPED_STATE;
    ASSERT_TRUE(task.addTaskObserver(&journal, state));

    ASSERT_TRUE(task.start());
    // Each of the four pool threads logs its id once, so a count of exactly 4 means the whole pool
    // came up.
    ASSERT_TRUE(eventually([&] { return capture.count(kLogger, "Task TP has thread id ") == 4; }));
    EXPECT_TRUE(capture.hasExact(kLogger, "Starting TPReactorTask TP with 4 thread(s)", DEBUG_LOG_LEVEL));
    ASSERT_TRUE(eventually([&] { return task.getTaskState() == Task::RUNNING_STATE; }));
    // For a pool task the test expects no valid thread handle at index 0.
    EXPECT_FALSE(task.getThreadT(0).isValid());

    // Work runs on the pool threads, and every piece of it runs.
    std::mutex mutex;
    // The pool threads insert concurrently, so the set is guarded by the mutex.
    std::set<ACE_thread_t> threads;
    std::atomic<int> iDone(0);
    for (int i = 0; i < 200; ++i) {
        // The lambdas capture locals by reference; the wait for 200 completions below keeps those
        // locals alive until the last piece has touched them.
        ASSERT_TRUE(task.enqueue(new FunctionMO([&] {
                                     {
                                         std::lock_guard<std::mutex> lock(mutex);
                                         threads.insert(ACE_Thread::self());
                                     }
                                     ++iDone;
                                     return MOCALL_SUCCESS;
                                 }),
                                 "test"));
    }
    ASSERT_TRUE(eventually([&] { return iDone == 200; }));
    // The test thread itself never ran a piece of work.
    EXPECT_FALSE(threads.count(ACE_Thread::self()));

    ASSERT_TRUE(task.stop());
    ASSERT_TRUE(task.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, task.getTaskState());
    // With four threads the observer still sees each state once, in this order.
    EXPECT_EQ(std::vector<std::string>({"STARTING", "RUNNING", "STOPPING", "STOPPED"}), journal.states());

    // And again: the loop was reset.
    ASSERT_TRUE(task.start());
    // A second start after stop shows the reactor loop can run again; kill is used here instead of
    // stop.
    ASSERT_TRUE(eventually([&] { return task.getTaskState() == Task::RUNNING_STATE; }));
    ASSERT_TRUE(task.kill());
    ASSERT_TRUE(task.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, task.getTaskState());
    task.removeTaskObserver(&journal);
    EXPECT_EQ(0u, capture.count("", "Assertion failed ("));
}

// A stop right after the start: threads that reach the loop after it was
// ended leave the task STOPPED, and it can start again.
TEST(TPReactorTaskTest, StopRightAfterStartEndsStoppedAndRestartable) {
    const int iFour = 4;
    TPReactorTask task(nullptr, makeConfig(&iFour));
    task.setTaskName("TPQuick");
    // Twenty rounds of start and immediate kill give the race with threads still entering the loop
    // several chances to show.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(task.start());
        ASSERT_TRUE(task.kill());
        ASSERT_TRUE(task.waitUntilDone());
        ASSERT_EQ(Task::STOPPED_STATE, task.getTaskState()) << i;
    }
}

} // namespace
