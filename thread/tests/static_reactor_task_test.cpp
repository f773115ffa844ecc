// Activation-queue tasks on the shared reactor: workers, timers delivered
// through the queue on the task's own thread, stop with confirmations, the
// exit chain, and the shared reactor's lifetime.
#include <telvaro/MethodObject.h>
#include <telvaro/StaticReactorTaskImpl.h>

#include "LogCapture.h"
#include "TaskTestUtil.h"

#include <gtest/gtest.h>

#include <ace/Event_Handler.h>
#include <ace/Reactor.h>
#include <ace/Thread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

const char* const kLogger = "voxmantle.thread.StaticReactorTaskImpl";

// Task used by every test here: its worker marks itself RUNNING on entry, and it counts how often
// the worker loop was left.
class TestStaticTask : public StaticReactorTaskImpl {
public:
    explicit TestStaticTask(const char* in_szName) { setTaskName(in_szName); }
    ~TestStaticTask() override {}
    void onSvcEntry() override {
        // Read before setTaskState so that SharedReactorRunsWhileAnyTaskRuns can check that the
        // shared reactor was already started when this task became visible as running.
        m_iSharedStateAtEntry = StaticReactorTask::getInstance()->getTaskState();
        setTaskState(RUNNING_STATE);
    }
    // Incremented once per run and not once per thread: ThreeWorkersLeaveThroughTheExitChain
    // expects 1 after three workers stopped, and
    // SecondStopWhileStoppingIsIgnoredAndKillDropsQueuedWork expects 2 after two runs.
    void onSvcExit() override { ++m_iSvcExits; }
    std::atomic<int> m_iSvcExits{0};
    // The shared reactor's state when the worker was about to report RUNNING.
    std::atomic<int> m_iSharedStateAtEntry{-1};
};

// Holds the shared reactor's (single) loop thread inside a timer upcall.
class ReactorBlocker : public ACE_Event_Handler {
public:
    // Runs on the shared reactor's loop thread, so while it waits no other timer of any task on
    // that reactor can be dispatched.
    int handle_timeout(const ACE_Time_Value&, const void*) override {
        // Set before the wait so the test thread can tell that the loop thread is now held.
        m_bBlocking = true;
        // Waits until the test sets m_bRelease, giving up after the 30000 limit passed to
        // eventually so that a failing test cannot hold the loop forever.
        eventually([this] { return m_bRelease.load(); }, 30000);
        return 0;
    }
    // Both flags are atomic because the reactor thread and the test thread each write one and read
    // the other.
    std::atomic<bool> m_bBlocking{false};
    std::atomic<bool> m_bRelease{false};
};

// Each test gets a fresh log capture and journal, so log lines and recorded ids from earlier tests
// never leak into its checks.
class StaticReactorTaskTest : public ::testing::Test {
protected:
    Telvaro::Test::LogCapture m_capture;
    RunJournal m_journal;
};

TEST_F(StaticReactorTaskTest, OneWorkerRunsTheQueueAndTheSharedReactorRunsMeanwhile) {
    TestStaticTask task("Static1");
    EXPECT_EQ(1u, task.getNumThread());
    // The task that runs the shared reactor; the task under test must report the very same
    // reactor.
    StaticTPReactorTask* pShared = StaticReactorTask::getUnderlyingNotSharedWorkingTask();
    EXPECT_STREQ("StaticReactorTaskImpl TPReactorTask", pShared->getTaskName());
    EXPECT_EQ(pShared->getReactor(), task.getReactor());

    startAndWait(task);
    EXPECT_TRUE(m_capture.contains("voxmantle.thread.ManageableTaskImplBase", "Starting 1 thread(s) for Task Static1"));
    // The work items are queued after the task runs; each one records its index i, and their order
    // in the journal shows the queue order was kept.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(task.enqueue(new FunctionMO([this, i] {
                                     m_journal.add(i);
                                     return MOCALL_SUCCESS;
                                 }),
                                 "test"));
    // The items run asynchronously on the worker, so the test polls until all five are recorded
    // before comparing.
    ASSERT_TRUE(eventually([&] { return m_journal.ids().size() == 5; }));
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4}), m_journal.ids());
    // Every item ran on worker 0, the only worker, as the invalid handle for index 1 confirms.
    for (ACE_thread_t t : m_journal.threads()) EXPECT_TRUE(ACE_OS::thr_equal(task.getThreadT(0).value(), t));
    EXPECT_FALSE(task.getThreadT(1).isValid());
    // The shared reactor reaches RUNNING on its own thread, possibly after the task itself, hence
    // the poll.
    ASSERT_TRUE(eventually([&] { return pShared->getTaskState() == Task::RUNNING_STATE; }));

    stopAndWait(task);
    // After the stop the worker left the loop once and its handle is cleared; the shared reactor
    // is STOPPED because no other task is running.
    EXPECT_EQ(1, task.m_iSvcExits);
    EXPECT_FALSE(task.getThreadT(0).isValid());
    EXPECT_EQ(Task::STOPPED_STATE, pShared->getTaskState());
}

TEST_F(StaticReactorTaskTest, ThreeWorkersLeaveThroughTheExitChain) {
    TestStaticTask task("Static3");
    ASSERT_TRUE(task.setNumThread(3));
    EXPECT_EQ(3u, task.getNumThread());
    startAndWait(task);
    for (int i = 0; i < 3; ++i) {
        // Each worker logs its own index after it starts, which may be after startAndWait returns,
        // so each line is polled for.
        const std::string strLine = "Task Static3 thread " + std::to_string(i) + " has thread id ";
        EXPECT_TRUE(eventually([&] { return m_capture.contains(kLogger, strLine); })) << strLine;
    }
    // The thread count can only change in STOPPED; the refused call logs an error and keeps the
    // count at 3.
    EXPECT_FALSE(task.setNumThread(2));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "StaticReactorTaskImpl::setNumThread : not on the STOPPED state",
                                   ERROR_LOG_LEVEL));
    EXPECT_EQ(3u, task.getNumThread());
    ASSERT_TRUE(task.stop());
    ASSERT_TRUE(task.waitUntilDone());
    EXPECT_EQ(1, task.m_iSvcExits);
    for (unsigned long ui = 0; ui < 3; ++ui) EXPECT_FALSE(task.getThreadT(ui).isValid());
}

TEST_F(StaticReactorTaskTest, TimerExpiriesRunInOrderOnTheWorkerThread) {
    TestStaticTask task("StaticTimers");
    startAndWait(task);
    std::atomic<int> iCancelled(0);
    std::vector<long> vIds;
    // The timers are scheduled from inside a queued item, that is on the worker; vIds is touched
    // only from the worker, so it needs no lock.
    ASSERT_TRUE(task.enqueue(new FunctionMO([&] {
                                 // Delays grow by 5 ms per timer (i = 0 gives 10000 µs = 10 ms, i
                                 // = 4 gives 30 ms), so the expected expiry order is 0 to 4; the
                                 // zero interval makes each one shot.
                                 for (int i = 0; i < 5; ++i)
                                     vIds.push_back(task.scheduleTimer(new TimerClient(m_journal, i, &iCancelled),
                                                                       nullptr, ACE_Time_Value(0, 10000 + 5000 * i),
                                                                       ACE_Time_Value::zero, 0));
                                 return MOCALL_SUCCESS;
                             }),
                             "test"));
    ASSERT_TRUE(eventually([&] { return m_journal.ids().size() == 5; }));
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4}), m_journal.ids());
    // Expiries reach the client through the queue, so they run on the worker thread and not on the
    // reactor thread.
    for (ACE_thread_t t : m_journal.threads()) EXPECT_TRUE(ACE_OS::thr_equal(task.getThreadT(0).value(), t));
    // All five timers have already expired, yet iCancelled must reach 5: each client still gets
    // its cancellation notice.
    ASSERT_TRUE(task.enqueue(new FunctionMO([&] {
                                 for (long id : vIds) task.cancelTimer(id, nullptr);
                                 return MOCALL_SUCCESS;
                             }),
                             "test"));
    ASSERT_TRUE(eventually([&] { return iCancelled == 5; }));
    stopAndWait(task);
    // No assertion failure may be logged, whichever logger wrote it.
    EXPECT_EQ(0u, m_capture.count("", "Assertion failed ("));
}

// The shared reactor is held busy, so the cancellation of a periodic timer
// cannot be confirmed before the stop completes: the worker waits for the
// confirmation, and no expiry reaches the client after the cancellation.
TEST_F(StaticReactorTaskTest, StopWaitsForTheConfirmationOfACancelledTimer) {
    TestStaticTask task("StaticConfirm");
    startAndWait(task);
    std::atomic<int> iCancelled(0);
    long timerId = -1;
    ASSERT_TRUE(task.enqueue(new FunctionMO([&] {
                                 // A periodic timer firing every 1 ms, so several expiries build
                                 // up quickly.
                                 timerId = task.scheduleTimer(new TimerClient(m_journal, 1, &iCancelled), nullptr,
                                                              ACE_Time_Value(0, 1000), ACE_Time_Value(0, 1000), 0);
                                 return MOCALL_SUCCESS;
                             }),
                             "test"));
    // Three or more expiries show that the timer repeats before the reactor is blocked.
    ASSERT_TRUE(eventually([&] { return m_journal.ids().size() >= 3; }));

    ReactorBlocker blocker;
    // A zero delay makes the blocker fire at once; schedule_timer returns -1 when ACE refuses the
    // timer.
    ASSERT_NE(-1, task.getReactor()->schedule_timer(&blocker, nullptr, ACE_Time_Value::zero));
    // Nothing below may happen until the loop thread is actually held inside the blocker.
    ASSERT_TRUE(eventually([&] { return blocker.m_bBlocking.load(); }));

    std::atomic<size_t> uiExpiriesAtCancel(0);
    ASSERT_TRUE(task.enqueue(new FunctionMO([&] {
                                 // Cancel, snapshot and stop all run in one item on the worker, so
                                 // no expiry can be handled between them.
                                 task.cancelTimer(timerId, nullptr);
                                 // The count taken right after the cancellation is compared at the
                                 // end to prove that no later expiry reached the client.
                                 uiExpiriesAtCancel = m_journal.ids().size();
                                 task.stop();
                                 return MOCALL_SUCCESS;
                             }),
                             "test"));
    // With the reactor held, the cancellation cannot be confirmed, so the worker must log that it
    // is waiting instead of finishing the stop.
    ASSERT_TRUE(eventually([&] {
        return m_capture.contains(kLogger,
                                  "StaticReactorTaskImpl::svc : handling MOCALL_STOP_COMPLETED, waiting for the "
                                  "confirmation of timer cancellation",
                                  DEBUG_LOG_LEVEL);
    }));
    EXPECT_EQ(Task::STOPPING_STATE, task.getTaskState());
    // The client has not yet been told of the cancellation because the confirmation is still
    // blocked.
    EXPECT_EQ(0, iCancelled);
    // Releasing the loop thread lets the confirmation through, and only then can the stop
    // complete.
    blocker.m_bRelease = true;
    ASSERT_TRUE(task.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, task.getTaskState());
    // The confirmation reached the client once, and the journal did not grow after the snapshot.
    EXPECT_EQ(1, iCancelled);
    EXPECT_EQ(uiExpiriesAtCancel.load(), m_journal.ids().size());
    EXPECT_EQ(0u, m_capture.count("", "Assertion failed ("));
}

// A timer the task never cancelled is reported at stop completion and keeps
// the worker until it is cancelled and confirmed (or the task killed).
TEST_F(StaticReactorTaskTest, UncancelledTimerIsReportedAndHoldsTheStop) {
    TestStaticTask task("StaticForgot");
    startAndWait(task);
    std::atomic<int> iCancelled(0);
    std::atomic<long> timerId(-1);
    ASSERT_TRUE(task.enqueue(new FunctionMO([&] {
                                 timerId = task.scheduleTimer(new TimerClient(m_journal, 1, &iCancelled), nullptr,
                                                              ACE_Time_Value(3600), ACE_Time_Value::zero, 0);
                                 return MOCALL_SUCCESS;
                             }),
                             "test"));
    // The stop is requested without cancelling the timer; the stop completion then finds it still
    // pending.
    ASSERT_TRUE(task.stop());
    ASSERT_TRUE(eventually([&] { return m_capture.contains(kLogger, "Assertion failed (uiNumUnCancelled == 0)"); }));
    // One error line names the task and dumps the timer's flags; the dump must show that the timer
    // was not cancelled.
    const std::vector<Telvaro::Test::CapturedEvent> lines = m_capture.find(
        kLogger, "TaskWithTimers Shutdown : some timers were not cancelled. Task name : StaticForgot\n", ERROR_LOG_LEVEL);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].strMessage.find("\nm_bTimerCancelled=0, "));
    // Gives the worker time to finish the stop if the pending timer did not hold it; it must still
    // be STOPPING afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Task::STOPPING_STATE, task.getTaskState());

    // The queue still takes and runs items while the task is STOPPING, which is how the pending
    // timer gets cancelled at this point.
    ASSERT_TRUE(task.enqueue(new FunctionMO([&] {
                                 task.cancelTimer(timerId, nullptr);
                                 return MOCALL_SUCCESS;
                             }),
                             "test"));
    // The cancellation and its confirmation let the stop finish, and the client is told of it
    // exactly once.
    ASSERT_TRUE(task.waitUntilDone());
    EXPECT_EQ(1, iCancelled);
}

TEST_F(StaticReactorTaskTest, SecondStopWhileStoppingIsIgnoredAndKillDropsQueuedWork) {
    TestStaticTask task("StaticStops");
    startAndWait(task);
    std::atomic<bool> bRelease(false);
    // Holds the worker inside an item so that both stops below arrive while it is busy.
    ASSERT_TRUE(task.enqueue(new FunctionMO([&] {
                                 eventually([&] { return bRelease.load(); });
                                 return MOCALL_SUCCESS;
                             }),
                             "test"));
    ASSERT_TRUE(task.stop());
    // The second stop also returns true, but the worker ignores it and logs a debug line, as
    // checked below.
    ASSERT_TRUE(task.stop());
    bRelease = true;
    ASSERT_TRUE(task.waitUntilDone());
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Ignored MOCALL_STOP method object status because already stopping",
                                   DEBUG_LOG_LEVEL));

    bRelease = false;
    // The same task object is started again after reaching STOPPED; this is its second run.
    startAndWait(task);
    ASSERT_TRUE(task.enqueue(new FunctionMO([&] {
                                 eventually([&] { return bRelease.load(); });
                                 return MOCALL_SUCCESS;
                             }),
                             "test"));
    // A kill while the worker is busy makes it drop the work still queued.
    ASSERT_TRUE(task.kill());
    // The enqueue after the kill still returns true, but the item never runs, so the journal stays
    // empty.
    ASSERT_TRUE(task.enqueue(new FunctionMO([&] {
                                 m_journal.add(1);
                                 return MOCALL_SUCCESS;
                             }),
                             "test"));
    bRelease = true;
    ASSERT_TRUE(task.waitUntilDone());
    EXPECT_TRUE(m_journal.ids().empty());
    // The count of 2 covers both runs, the one ended by stop and the one ended by kill.
    EXPECT_EQ(2, task.m_iSvcExits);
}

TEST_F(StaticReactorTaskTest, SharedReactorRunsWhileAnyTaskRuns) {
    TestStaticTask task1("StaticA");
    TestStaticTask task2("StaticB");
    // Both tasks share this one reactor task, which must stay running until the last of them
    // stops.
    StaticTPReactorTask* pShared = StaticReactorTask::getUnderlyingNotSharedWorkingTask();
    startAndWait(task1);
    startAndWait(task2);
    // Each worker had started the shared reactor before its task could be
    // seen running, so the first task's stop below cannot stop it under the
    // second however late the second's worker runs.
    EXPECT_NE(Task::STOPPED_STATE, task1.m_iSharedStateAtEntry.load());
    EXPECT_NE(Task::STOPPED_STATE, task2.m_iSharedStateAtEntry.load());
    ASSERT_TRUE(eventually([&] { return pShared->getTaskState() == Task::RUNNING_STATE; }));
    stopAndWait(task1);
    // Stopping the first task leaves the shared reactor RUNNING because the second is still
    // running.
    EXPECT_EQ(Task::RUNNING_STATE, pShared->getTaskState());
    // Timers of the remaining task still fire.
    std::atomic<int> iCancelled(0);
    std::atomic<long> timerId(-1);
    ASSERT_TRUE(task2.enqueue(new FunctionMO([&] {
                                  // A 1 ms one-shot timer with id 7; its expiry shows that the
                                  // shared reactor still dispatches for the second task.
                                  timerId = task2.scheduleTimer(new TimerClient(m_journal, 7, &iCancelled), nullptr,
                                                                ACE_Time_Value(0, 1000), ACE_Time_Value::zero, 0);
                                  return MOCALL_SUCCESS;
                              }),
                              "test"));
    ASSERT_TRUE(eventually([&] { return m_journal.ids().size() == 1; }));
    ASSERT_TRUE(task2.enqueue(new FunctionMO([&] {
                                  task2.cancelTimer(timerId, nullptr);
                                  return MOCALL_SUCCESS;
                              }),
                              "test"));
    ASSERT_TRUE(eventually([&] { return iCancelled == 1; }));
    stopAndWait(task2);
    // Once the last task stops, both the underlying reactor task and the singleton report STOPPED.
    EXPECT_EQ(Task::STOPPED_STATE, pShared->getTaskState());
    EXPECT_EQ(Task::STOPPED_STATE, StaticReactorTask::getInstance()->getTaskState());
}

// In a process of its own: nothing has created the shared reactor yet.
void checkSingletonCreatedByFirstTask() {
    // Read in the child process before any task exists, so it tells whether the singleton is
    // created lazily.
    const bool bBefore = StaticReactorTask::singletonIsInitialized();
    bool bAfter = false;
    {
        TestStaticTask task("StaticFirst");
        bAfter = StaticReactorTask::singletonIsInitialized();
    }
    // _Exit ends the child without running static destructors or atexit handlers, so the exit code
    // depends only on the two readings: 0 when the singleton did not exist before the first task
    // and did exist after it.
    std::_Exit(!bBefore && bAfter ? 0 : 1);
}

// The threadsafe style re-executes the test binary for the death test, so the child starts with
// fresh statics even though earlier tests created the shared reactor.
TEST(StaticReactorTaskDeathTest, SharedReactorExistsFromTheFirstTaskOn) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The empty pattern accepts any stderr output; only the exit code matters.
    EXPECT_EXIT(checkSingletonCreatedByFirstTask(), ::testing::ExitedWithCode(0), "");
}

} // namespace
