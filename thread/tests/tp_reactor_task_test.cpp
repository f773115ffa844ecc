// Thread-pool reactor tasks: pool size from the configuration, one pass
// through STARTING and RUNNING whatever the pool size, work on pool threads.
#include <telvaro/MethodObject.h>
#include <telvaro/ParameterHashMap.h>
#include <telvaro/TPReactorTask.h>

#include "LogCapture.h"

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

namespace {

const char* const kLogger = "voxmantle.thread.TPReactorTask";
const char* const kParam = "voxmantle.thread.TPReactorTask.numThread";

bool waitFor(const std::function<bool()>& in_pred, int in_iMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
    while (!in_pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TSHandle<ROConfiguration> makeConfig(const int* in_piNumThread) {
    ParameterHashMap* pConfig = new ParameterHashMap();
    TSHandle<ROConfiguration> hConfig(pConfig);
    if (in_piNumThread) pConfig->setIntParameter(kParam, *in_piNumThread);
    return hConfig;
}

class StateJournal : public TaskObserver {
public:
    void newTaskState(const char*, Task::State in_state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vStates.push_back(Task::getStateString(in_state));
    }
    void readyForWork(const char*) override {}
    void notReadyForWork(const char*, const char*) override {}
    std::vector<std::string> states() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vStates;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_vStates;
};

class FunctionMO : public MethodObject {
public:
    explicit FunctionMO(std::function<int()> in_fn) : m_fn(std::move(in_fn)) {}
    int call() override { return m_fn(); }

private:
    std::function<int()> m_fn;
};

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
        TPReactorTask task(nullptr, makeConfig(c.bPresent ? &c.iValue : nullptr));
        EXPECT_EQ(c.uiExpected, task.getNumThread()) << c.iValue;
        EXPECT_EQ(c.bError ? 1u : 0u,
                  capture.countExact(kLogger, std::string(kParam) + " parameter must be > 0", ERROR_LOG_LEVEL))
            << c.iValue;
    }
    Telvaro::Test::LogCapture capture;
    TPReactorTask task(nullptr, makeConfig(nullptr));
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
    ASSERT_TRUE(waitFor([&] { return capture.count(kLogger, "Task TP has thread id ") == 4; }));
    EXPECT_TRUE(capture.hasExact(kLogger, "Starting TPReactorTask TP with 4 thread(s)", DEBUG_LOG_LEVEL));
    ASSERT_TRUE(waitFor([&] { return task.getTaskState() == Task::RUNNING_STATE; }));
    EXPECT_FALSE(task.getThreadT(0).isValid());

    // Work runs on the pool threads, and every piece of it runs.
    std::mutex mutex;
    std::set<ACE_thread_t> threads;
    std::atomic<int> iDone(0);
    for (int i = 0; i < 200; ++i) {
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
    ASSERT_TRUE(waitFor([&] { return iDone == 200; }));
    EXPECT_FALSE(threads.count(ACE_Thread::self()));

    ASSERT_TRUE(task.stop());
    ASSERT_TRUE(task.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, task.getTaskState());
    EXPECT_EQ(std::vector<std::string>({"STARTING", "RUNNING", "STOPPING", "STOPPED"}), journal.states());

    // And again: the loop was reset.
    ASSERT_TRUE(task.start());
    ASSERT_TRUE(waitFor([&] { return task.getTaskState() == Task::RUNNING_STATE; }));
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
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(task.start());
        ASSERT_TRUE(task.kill());
        ASSERT_TRUE(task.waitUntilDone());
        ASSERT_EQ(Task::STOPPED_STATE, task.getTaskState()) << i;
    }
}

} // namespace
