// One-thread reactor tasks: method objects drained from the event loop,
// timers delivered directly on the loop thread, stop with confirmations,
// kill, restart, and refused reactor notifications.
#include <telvaro/GlobalConfig.h>
#include <telvaro/MethodObject.h>
#include <telvaro/ReactorTaskImpl.h>

#include "LogCapture.h"
#include "TaskTestUtil.h"

#include <gtest/gtest.h>

#include <ace/TP_Reactor.h>
#include <ace/Thread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

// Logger of the reactor task base, where refused notifications are reported.
const char* const kLogger = "voxmantle.thread.ReactorTaskImplBase";

class RecordMO : public MethodObject {
public:
    // The status returned from call lets a test send statuses that the loop does not expect. Each
    // call journals its id before returning.
    RecordMO(RunJournal& in_journal, int in_iId, int in_iStatus = MOCALL_SUCCESS)
        : m_journal(in_journal), m_iId(in_iId), m_iStatus(in_iStatus) {}
    int call() override {
        m_journal.add(m_iId);
        return m_iStatus;
    }

private:
    RunJournal& m_journal;
    int m_iId;
    int m_iStatus;
};

class TestReactorTask : public ReactorTaskImpl {
public:
    // A test can pass its own reactor implementation, such as FailingNotifyReactor, to control
    // notifications.
    explicit TestReactorTask(ACE_Reactor_Impl* in_pImpl = nullptr)
        : ReactorTaskImpl(TSHandle<ROConfiguration>(GlobalConfig::getInstance()), in_pImpl) {
        setTaskName("ReactorT");
    }
    ~TestReactorTask() override {}
    void onSvcEntry() override { setTaskState(RUNNING_STATE); }
    void handleMOCallStopCompleted() override {
        unsigned long uiUncancelled = 0;
        unsigned long uiUnconfirmed = 0;
        // Samples the timers at the moment the stop completes. The stored unconfirmed count is 0
        // after a plain stop and 1 when a cancellation is still pending.
        getTimerStatus(uiUncancelled, uiUnconfirmed);
        m_uiUnconfirmedAtStopCompleted = uiUnconfirmed;
    }
    void onSvcExit() override { ++m_iSvcExits; }
    // Atomic because the loop thread writes these and the test thread reads them.
    std::atomic<unsigned long> m_uiUnconfirmedAtStopCompleted{0};
    std::atomic<int> m_iSvcExits{0};
};

class ReactorTaskTest : public ::testing::Test {
protected:
    Telvaro::Test::LogCapture m_capture;
    RunJournal m_journal;
};

TEST_F(ReactorTaskTest, QueuedBeforeTheLoopRunsAllRunInOrderOnTheLoopThread) {
    TestReactorTask task;
    // No thread exists before the start.
    EXPECT_FALSE(task.getThreadT(0).isValid());
    // These ten are queued before any loop thread exists, and enqueue still accepts them.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(task.enqueue(new RecordMO(m_journal, i), "test"));
    startAndWait(task);
    ASSERT_TRUE(eventually([&] { return m_journal.ids().size() == 10; }));
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), m_journal.ids());
    ASSERT_TRUE(task.getThreadT(0).isValid());
    const ACE_thread_t loopThread = task.getThreadT(0).value();
    for (ACE_thread_t t : m_journal.threads()) EXPECT_TRUE(ACE_OS::thr_equal(loopThread, t));
    // The task runs exactly one thread, so there is no thread at index 1.
    EXPECT_FALSE(task.getThreadT(1).isValid());
    EXPECT_EQ(0u, task.getNumNotifyFailures());
    EXPECT_TRUE(m_capture.contains("voxmantle.thread.ReactorTaskImpl", "Task ReactorT has thread id "));

    stopAndWait(task);
    EXPECT_FALSE(task.getThreadT(0).isValid());
    EXPECT_EQ(1, task.m_iSvcExits);
    EXPECT_EQ(0u, task.m_uiUnconfirmedAtStopCompleted);
    // The loop's queue refuses work once the thread has left.
    EXPECT_FALSE(task.enqueue(new RecordMO(m_journal, 99), "test"));
}

TEST_F(ReactorTaskTest, StatusesOutsideTheLoopTableAreLoggedAndIgnored) {
    struct Case {
        int iStatus;
        const char* szText;
    };
    // Two statuses the loop does not handle are logged as invalid and ignored, and a failure
    // status is logged as a failure. In all three cases the task keeps running.
    const Case cases[] = {
        {MOCALL_SVC_EXIT, "invalid MOCallStatus : 6 . ignoring"},
        {9, "invalid MOCallStatus : 9 . ignoring"},
        {MOCALL_FAILURE, "Method object failure"},
    };
    TestReactorTask task;
    startAndWait(task);
    int iId = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(task.enqueue(new RecordMO(m_journal, iId++, c.iStatus), "test"));
        // Waits for each log line before queuing the next object, so each line can be matched to
        // its status.
        ASSERT_TRUE(eventually([&] { return m_capture.contains("", c.szText, ERROR_LOG_LEVEL); })) << c.szText;
    }
    ASSERT_TRUE(task.enqueue(new RecordMO(m_journal, iId++), "test"));
    // Every object journals its id whatever status it returns, so the final success object makes
    // four ids.
    ASSERT_TRUE(eventually([&] { return m_journal.ids().size() == 4; }));
    EXPECT_EQ(Task::RUNNING_STATE, task.getTaskState());
    stopAndWait(task);
}

TEST_F(ReactorTaskTest, TimersExpireInOrderOnTheLoopThread) {
    TestReactorTask task;
    startAndWait(task);
    std::atomic<int> iCancelled(0);
    std::vector<long> vIds;
    for (int i = 0; i < 5; ++i) {
        // Delays of 20, 30, 40, 50 and 60 ms with interval zero make five one-shot timers that
        // expire in id order.
        const long id = task.scheduleTimer(new TimerClient(m_journal, i, &iCancelled), nullptr,
                                           ACE_Time_Value(0, 20000 + 10000 * i), ACE_Time_Value::zero, 0);
        ASSERT_GE(id, 0);
        vIds.push_back(id);
    }
    ASSERT_TRUE(eventually([&] { return m_journal.ids().size() == 5; }));
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4}), m_journal.ids());
    const ACE_thread_t loopThread = task.getThreadT(0).value();
    for (ACE_thread_t t : m_journal.threads()) EXPECT_TRUE(ACE_OS::thr_equal(loopThread, t));
    // One-shot timers that fired still have to be cancelled.
    ASSERT_TRUE(task.enqueue(new FunctionMO([&] {
                                 // The cancellations run on the loop thread, inside a method
                                 // object.
                                 for (long id : vIds) task.cancelTimer(id, nullptr);
                                 return MOCALL_SUCCESS;
                             }),
                             "test"));
    // Each TimerClient counts its own confirmed cancellation through iCancelled.
    ASSERT_TRUE(eventually([&] { return iCancelled == 5; }));
    stopAndWait(task);
    EXPECT_EQ(0u, m_capture.count("", "Assertion failed ("));
}

// The stop completes while the cancellation of a periodic timer is still
// unconfirmed: the loop goes on until the confirmation and the all-confirmed
// notice, and no expiry reaches the client after the cancellation.
TEST_F(ReactorTaskTest, StopWaitsForTheConfirmationOfACancelledTimer) {
    TestReactorTask task;
    startAndWait(task);
    std::atomic<int> iCancelled(0);
    // A periodic timer firing every 1 ms. The test waits for three expiries so that it is known to
    // be running when it is cancelled.
    const long id = task.scheduleTimer(new TimerClient(m_journal, 1, &iCancelled), nullptr, ACE_Time_Value(0, 1000),
                                       ACE_Time_Value(0, 1000), 0);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(eventually([&] { return m_journal.ids().size() >= 3; }));
    std::atomic<size_t> uiExpiriesAtCancel(0);
    ASSERT_TRUE(task.enqueue(new FunctionMO([&] {
                                 task.cancelTimer(id, nullptr);
                                 uiExpiriesAtCancel = m_journal.ids().size();
                                 task.stop();  // the stop follows in the same drain
                                 return MOCALL_SUCCESS;
                             }),
                             "test"));
    ASSERT_TRUE(task.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, task.getTaskState());
    EXPECT_EQ(1u, task.m_uiUnconfirmedAtStopCompleted);  // it had to wait
    EXPECT_EQ(1, iCancelled);
    // No expiry was journalled after the cancel call.
    EXPECT_EQ(uiExpiriesAtCancel.load(), m_journal.ids().size());
    EXPECT_EQ(0u, m_capture.count("", "Assertion failed ("));
}

TEST_F(ReactorTaskTest, KillDropsTheWorkBehindItAndStartRunsTheLoopAgain) {
    TestReactorTask task;
    startAndWait(task);
    std::atomic<bool> bRelease(false);
    ASSERT_TRUE(task.enqueue(new FunctionMO([&] {
                                 // Keeps the loop thread busy in this object, so that the kill
                                 // arrives while work is still queued behind it.
                                 eventually([&] { return bRelease.load(); });
                                 return MOCALL_SUCCESS;
                             }),
                             "test"));
    ASSERT_TRUE(task.kill());
    // This object sits in the queue behind the blocking one and is deleted by the kill, as the log
    // line reports.
    ASSERT_TRUE(task.enqueue(new RecordMO(m_journal, 1), "test"));
    bRelease = true;
    ASSERT_TRUE(task.waitUntilDone());
    EXPECT_TRUE(m_journal.ids().empty());
    EXPECT_TRUE(m_capture.contains("voxmantle.thread.ManageableTaskImplBase", "deleted 1 message(s) left in the queue"));

    // A killed task can be started again, and its new loop runs fresh work.
    startAndWait(task);
    ASSERT_TRUE(task.enqueue(new RecordMO(m_journal, 2), "test"));
    ASSERT_TRUE(eventually([&] { return m_journal.ids().size() == 1; }));
    EXPECT_EQ(2, m_journal.ids()[0]);
    stopAndWait(task);
}

// A refused notification is reported, and the method object it was meant
// for runs, in order, at the next notification that gets through.
TEST_F(ReactorTaskTest, RefusedNotificationIsReportedAndNothingIsLost) {
    // The flag on this reactor decides whether a notification is refused.
    FailingNotifyReactor* pImpl = new FailingNotifyReactor();
    TestReactorTask task(pImpl);
    startAndWait(task);
    pImpl->m_bFail = true;
    EXPECT_TRUE(task.enqueue(new RecordMO(m_journal, 1), "test"));  // queued all the same
    EXPECT_EQ(1u, task.getNumNotifyFailures());
    // The log line includes the task name and the last error.
    EXPECT_TRUE(m_capture.contains(kLogger, "reactor notify failed for task ReactorT : last_error=32 : ",
                                   ERROR_LOG_LEVEL));
    // Without a notification that gets through, the queued object is not run.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_journal.ids().empty());

    pImpl->m_bFail = false;
    ASSERT_TRUE(task.enqueue(new RecordMO(m_journal, 2), "test"));
    // The notification for the second object also drains the first, so they run in the order 1
    // then 2.
    ASSERT_TRUE(eventually([&] { return m_journal.ids().size() == 2; }));
    EXPECT_EQ(std::vector<int>({1, 2}), m_journal.ids());
    stopAndWait(task);
}

} // namespace

namespace {

// Destroying a task that still has a timer is a contract breach (reported),
// never a crash: the timer's handler must not outlive the reactor in use.
TEST_F(ReactorTaskTest, DestroyedWithATimerLeftIsReportedNotACrash) {
    {
        TestReactorTask task;
        startAndWait(task);
        // A one-hour one-shot timer that is still pending when the task is killed and destroyed.
        ASSERT_GE(task.scheduleTimer(new TimerClient(m_journal, 1), nullptr, ACE_Time_Value(3600),
                                     ACE_Time_Value::zero, 0),
                  0);
        ASSERT_TRUE(task.kill());
        ASSERT_TRUE(task.waitUntilDone());
    }
    // The leftover timer is reported as a failed assertion once the task goes out of scope.
    EXPECT_TRUE(m_capture.contains("", "Assertion failed ("));
}

} // namespace
