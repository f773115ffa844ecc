// The blocking-operation task: result names, RUNNING as soon as its thread
// is up, operations run on the task's thread with their outcome, a
// time-out that returns while the operation still blocks, and the refusals
// (task not running, call from the task's own thread).
#include <telvaro/AddTimeoutToBlockingOpTask.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <ace/Thread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace Telvaro;

namespace {

typedef AddTimeoutToBlockingOpTask Op;

TEST(BlockingOperationNames, EveryResultHasItsName) {
    const struct {
        int iValue;
        const char* szName;
    } cases[] = {{0, "WORK_SUCCESS"}, {1, "WORK_FAILURE"}, {2, "WORK_TIMEOUT"}, {3, "WORK_TASK_INTERNAL_ERROR"},
                 {4, "???"}, {-1, "???"}};
    for (const auto& c : cases) EXPECT_STREQ(c.szName, Op::getWorkResultString(static_cast<Op::WorkResult>(c.iValue)));
}

// A gate an operation blocks on until the test opens it.
class Gate {
public:
    // Blocks until open() has run. The predicate form means an open() that happens before wait()
    // is not lost, and spurious wakeups are ignored.
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_bOpen; });
    }
    // The flag is set under the lock and the notify comes after the lock is released, so a waiter
    // already blocked and one arriving later both see m_bOpen true.
    void open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bOpen = true;
        }
        m_condition.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_bOpen = false;
};

class BlockingOperationTest : public ::testing::Test {
protected:
    // Every fixture test starts with the task up within five seconds. EXPECT rather than ASSERT is
    // used, so the destructor still runs and stops the task.
    BlockingOperationTest() {
        m_task.setTaskName("blocking");
        EXPECT_TRUE(m_task.start());
        EXPECT_TRUE(m_task.waitForStart(ACE_Time_Value(5)));
    }
    // Stopping and then waiting for the thread ensures no operation still runs when m_task and the
    // capture are destroyed.
    ~BlockingOperationTest() override {
        m_task.stop();
        m_task.waitUntilDone();
    }
    // True only when the task's thread 0 exists and is the calling thread. Operations call it to
    // prove they run on the task's thread.
    bool onTaskThread() const {
        const Fallible<ACE_thread_t> worker = m_task.getThreadT(0);
        return worker.isValid() && ACE_OS::thr_equal(worker.value(), ACE_Thread::self());
    }

    Telvaro::Test::LogCapture m_capture;
    Op m_task;
};

TEST_F(BlockingOperationTest, RunningWithoutAnyWork) { EXPECT_EQ(Task::RUNNING_STATE, m_task.getTaskState()); }

// The throwing case must count as WORK_FAILURE, and its message must be logged at ERROR on the
// task's logger, which is checked once after all cases.
TEST_F(BlockingOperationTest, OperationRunsOnTheTaskThreadAndGivesItsOutcome) {
    const struct {
        const char* szName;
        Op::Work work;
        Op::WorkResult expected;
    } cases[] = {
        {"success", [] { return true; }, Op::WORK_SUCCESS},
        {"failure", [] { return false; }, Op::WORK_FAILURE},
        {"throws", []() -> bool { throw std::runtime_error("no route"); }, Op::WORK_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        std::atomic<bool> bOnTaskThread{false};
        // The wrapper records the thread before it calls the case's work, so even the throwing
        // case reports where it ran.
        const Op::WorkResult result = m_task.doWork(
            [&] {
                bOnTaskThread = onTaskThread();
                return c.work();
            },
            ACE_Time_Value(5));
        EXPECT_EQ(c.expected, result);
        EXPECT_TRUE(bOnTaskThread);
    }
    EXPECT_TRUE(m_capture.contains("voxmantle.thread.AddTimeoutToBlockingOpTask", "no route", ERROR_LOG_LEVEL));
}

TEST_F(BlockingOperationTest, TimeOutReturnsWhileTheOperationBlocks) {
    // The gate is shared because the operation keeps blocking on the task thread after doWork has
    // returned on time-out, and so it outlives this call's wait.
    std::shared_ptr<Gate> pGate = std::make_shared<Gate>();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Op::WORK_TIMEOUT, m_task.doWork(
                                    [pGate] {
                                        pGate->wait();
                                        return true;
                                    },
                                    ACE_Time_Value(0, 100000)));
    // With a time-out of 100000 microseconds (0.1 s), doWork must wait at least 100 ms but return
    // well before 3 s, although the operation never finishes by itself.
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    // The next operation waits for the blocked one, then runs.
    std::thread opener([pGate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pGate->open();
    });
    // max_time sets no limit. This call can only succeed after the opener thread releases the
    // gate, because the earlier operation still occupies the task.
    EXPECT_EQ(Op::WORK_SUCCESS, m_task.doWork([] { return true; }, ACE_Time_Value::max_time));
    opener.join();
}

// The nested doWork would wait on the very thread that must run it, so it must return
// WORK_TASK_INTERNAL_ERROR at once, while the outer call still succeeds.
TEST_F(BlockingOperationTest, CallFromTheTaskThreadIsRefused) {
    std::atomic<int> iInner{-1};
    EXPECT_EQ(Op::WORK_SUCCESS, m_task.doWork(
                                    [&] {
                                        iInner = m_task.doWork([] { return true; }, ACE_Time_Value(1));
                                        return true;
                                    },
                                    ACE_Time_Value(5)));
    EXPECT_EQ(Op::WORK_TASK_INTERNAL_ERROR, iInner.load());
}

// A task that was never started has no thread, so both a real operation and an empty Work are
// refused with WORK_TASK_INTERNAL_ERROR.
TEST(BlockingOperationStopped, TaskNotRunningGivesInternalError) {
    Telvaro::Test::LogCapture capture;
    Op task;
    task.setTaskName("idle");
    EXPECT_EQ(Op::WORK_TASK_INTERNAL_ERROR, task.doWork([] { return true; }, ACE_Time_Value(1)));
    EXPECT_EQ(Op::WORK_TASK_INTERNAL_ERROR, task.doWork(Op::Work(), ACE_Time_Value(1)));
}

} // namespace
