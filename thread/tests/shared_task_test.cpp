// Shared tasks: counted start/stop over one real task, and proxies that
// give each user a task of its own.
#include <telvaro/SharedTaskImpl.h>
#include <telvaro/SharedTaskProxyImpl.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

const char* const kLogger = "voxmantle.thread.SharedTask";

// The real task behind a SharedTaskImpl: records the hooks; the wait can be
// held until the test releases it.
class FakeSharedTask : public SharedTaskImpl {
public:
    // in_bWaitOnStop goes to SharedTaskImpl. WaitOnStopMakesTheLastStopWait shows that with true,
    // the balancing stop also runs waitUntilDone_i before it returns.
    explicit FakeSharedTask(bool in_bWaitOnStop = false) : SharedTaskImpl(in_bWaitOnStop) {}
    ~FakeSharedTask() override {}

    // Reports the sharing's own state, so Task users and the tests read the same value as
    // getSharedState.
    Task::State getTaskState() const override { return getSharedState(); }
    const char* getTaskName() const override { return "FakeShared"; }

    // Returns a copy taken under the mutex, so a test can compare it while another thread may
    // still be recording hooks.
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vCalls;
    }
    // Must be called before the wait it should hold is entered. The predicate in waitUntilDone_i
    // only blocks while this flag is set.
    void holdWait() { m_bHoldWait = true; }
    // Clears the hold under the mutex and wakes every waiter, so a blocked waitUntilDone_i checks
    // its predicate again and returns true.
    void releaseWait() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bHoldWait = false;
        m_cond.notify_all();
    }
    // Blocks for up to ten seconds until waitUntilDone_i has been entered at least once. On
    // timeout it returns false, so an ASSERT_TRUE ends the test instead of letting it hang.
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(10), [this] { return m_iWaitEntered > 0; });
    }

    // Result that the next start_i returns. It is atomic because the racing test runs start_i on
    // its own starter thread.
    std::atomic<bool> m_bStartResult{true};

protected:
    // The comma operator records the call first, then yields the configured result.
    bool start_i() override { return record("start_i"), m_bStartResult.load(); }
    bool stop_i() override { return record("stop_i"), true; }
    bool kill_i() override { return record("kill_i"), true; }
    // record runs before the lock is taken because record locks the same mutex itself. The entry
    // count and the notify wake waitEntered, and the wait then holds until releaseWait clears the
    // flag.
    bool waitUntilDone_i() override {
        record("waitUntilDone_i");
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_iWaitEntered;
        m_cond.notify_all();
        m_cond.wait(lock, [this] { return !m_bHoldWait; });
        return true;
    }
    // Overwrites the caller's state with STOPPED. ObserversChangeOnlyWhileStopped passes RUNNING
    // in to see the change.
    bool addTaskObserver_i(LimitedObjPtr<TaskObserver>, Task::State& out_state) override {
        out_state = Task::STOPPED_STATE;  // called under the sharing's mutex
        return true;
    }
    bool removeTaskObserver_i(LimitedObjPtr<TaskObserver>) override { return true; }

private:
    void record(const char* in_szCall) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vCalls.push_back(in_szCall);
    }
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::string> m_vCalls;
    // Guarded by m_mutex when read in the wait predicate and when cleared in releaseWait.
    bool m_bHoldWait = false;
    // Counts entries into waitUntilDone_i; waitEntered only tests it for being greater than zero.
    int m_iWaitEntered = 0;
};

typedef std::vector<std::string> Calls;

// Two users: only the first start calls start_i, and only the stop that balances the count calls
// stop_i. The explicit wait then resets both counters, so the following start is a first start
// again.
TEST(SharedTaskImplTest, FirstStartStartsAndBalancingStopStopsTheRealTask) {
    FakeSharedTask task;
    EXPECT_TRUE(task.start());  // user A: the real task starts
    EXPECT_TRUE(task.start());  // user B: counted only
    EXPECT_EQ(Calls({"start_i"}), task.calls());
    EXPECT_EQ(Task::RUNNING_STATE, task.getSharedState());

    EXPECT_TRUE(task.stop());  // A lets go, B still uses it
    EXPECT_EQ(Calls({"start_i"}), task.calls());
    EXPECT_EQ(Task::RUNNING_STATE, task.getSharedState());

    EXPECT_TRUE(task.stop());  // B: the real task stops
    EXPECT_EQ(Calls({"start_i", "stop_i"}), task.calls());
    // Without wait-on-stop, the balancing stop returns while the real task is still STOPPING. Only
    // the waitUntilDone below moves it to STOPPED.
    EXPECT_EQ(Task::STOPPING_STATE, task.getSharedState());

    EXPECT_TRUE(task.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, task.getSharedState());
    // Both counters are back at zero after the wait. That reset is what makes the next start call
    // start_i again.
    EXPECT_EQ(0u, task.getNumStart());
    EXPECT_EQ(0u, task.getNumStop());

    EXPECT_TRUE(task.start());  // a new first start
    EXPECT_EQ(Calls({"start_i", "stop_i", "waitUntilDone_i", "start_i"}), task.calls());
    // kill balances the single start just as a stop would, but the hook that reaches the real task
    // is kill_i.
    EXPECT_TRUE(task.kill());  // the kill that balances uses kill_i
    EXPECT_EQ("kill_i", task.calls().back());
    EXPECT_TRUE(task.waitUntilDone());
}

// A stop with nothing started calls no hook and raises no assertion. It only logs the debug line
// with both counters at zero, and the wait after it also calls no hook.
TEST(SharedTaskImplTest, StopWithoutStartAndRepeatedWaitChangeNothing) {
    Telvaro::Test::LogCapture capture;
    FakeSharedTask task;
    EXPECT_TRUE(task.stop());
    EXPECT_TRUE(task.waitUntilDone());
    EXPECT_TRUE(task.calls().empty());
    EXPECT_EQ(0u, capture.count("", "Assertion failed ("));
    EXPECT_TRUE(capture.contains(kLogger, "SharedTaskImpl::stop : m_uiNumStop=0, m_uiNumStart=0", DEBUG_LOG_LEVEL));
}

// A start whose start_i fails is rolled back at once through stop_i and waitUntilDone_i. The
// counters end at zero, so after the result is fixed the next start calls start_i again.
TEST(SharedTaskImplTest, FailedStartIsUndoneSoTheNextStartIsAFirstStart) {
    FakeSharedTask task;
    task.m_bStartResult = false;
    EXPECT_FALSE(task.start());
    EXPECT_EQ(Calls({"start_i", "stop_i", "waitUntilDone_i"}), task.calls());
    EXPECT_EQ(Task::STOPPED_STATE, task.getSharedState());
    EXPECT_EQ(0u, task.getNumStart());
    EXPECT_EQ(0u, task.getNumStop());

    task.m_bStartResult = true;
    EXPECT_TRUE(task.start());
    EXPECT_EQ("start_i", task.calls().back());
    EXPECT_TRUE(task.stop());
    EXPECT_TRUE(task.waitUntilDone());
}

TEST(SharedTaskImplTest, WaitOnStopMakesTheLastStopWait) {
    FakeSharedTask task(true);
    ASSERT_TRUE(task.start());
    ASSERT_TRUE(task.start());
    EXPECT_TRUE(task.stop());
    EXPECT_EQ(Calls({"start_i"}), task.calls());
    EXPECT_TRUE(task.stop());
    // The balancing stop ran waitUntilDone_i itself, so the state is already STOPPED without a
    // separate wait.
    EXPECT_EQ(Calls({"start_i", "stop_i", "waitUntilDone_i"}), task.calls());
    EXPECT_EQ(Task::STOPPED_STATE, task.getSharedState());
}

// nullptr works as the observer because the fake's hooks ignore it. After the start, both add and
// remove return false and each logs one assertion, which gives the count of 2.
TEST(SharedTaskImplTest, ObserversChangeOnlyWhileStopped) {
    Telvaro::Test::LogCapture capture;
    FakeSharedTask task;
    Task::State state = Task::RUNNING_STATE;
    EXPECT_TRUE(task.addTaskObserver(nullptr, state));
    EXPECT_EQ(Task::STOPPED_STATE, state);
    ASSERT_TRUE(task.start());
    EXPECT_FALSE(task.addTaskObserver(nullptr, state));
    EXPECT_FALSE(task.removeTaskObserver(nullptr));
    EXPECT_EQ(2u, capture.count(kLogger, "Assertion failed (m_taskState == Task::STOPPED_STATE)"));
    task.stop();
    task.waitUntilDone();
}

// A start racing with the last stop waits until the task was stopped and
// reset, then starts it anew.
TEST(SharedTaskImplTest, StartDuringStopWaitsForTheResetAndStartsAnew) {
    FakeSharedTask task;
    ASSERT_TRUE(task.start());
    ASSERT_TRUE(task.stop());
    ASSERT_EQ(Task::STOPPING_STATE, task.getSharedState());
    // Must come before the waiter thread starts, so that the waiter's waitUntilDone_i blocks until
    // releaseWait.
    task.holdWait();

    std::atomic<bool> bWaiterDone(false);
    std::thread waiter([&] {
        EXPECT_TRUE(task.waitUntilDone());
        bWaiterDone = true;
    });
    // Ensures the waiter is already inside waitUntilDone_i, so the start below races with a reset
    // that has not finished.
    ASSERT_TRUE(task.waitEntered());

    std::atomic<bool> bStarted(false);
    std::thread starter([&] {
        EXPECT_TRUE(task.start());
        bStarted = true;
    });
    // The 100 ms give the starter time to run. bStarted still being false shows the start is held
    // back behind the pending wait instead of joining the run that is stopping.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(bStarted);
    task.releaseWait();
    waiter.join();
    starter.join();
    EXPECT_TRUE(bWaiterDone && bStarted);
    // The second start_i comes only after waitUntilDone_i. A start count of 1 shows it was counted
    // as the first start of a new run.
    EXPECT_EQ(Calls({"start_i", "stop_i", "waitUntilDone_i", "start_i"}), task.calls());
    EXPECT_EQ(Task::RUNNING_STATE, task.getSharedState());
    EXPECT_EQ(1u, task.getNumStart());
    task.stop();
    task.waitUntilDone();
}

// --- proxies --------------------------------------------------------------------------------

// A concrete task with proxies whose state the test drives by hand.
class FakeProxiedTask : public SharedTaskProxyImpl {
public:
    // Each proxy reports this name through getTaskName.
    FakeProxiedTask() { setTaskName("Writer"); }
    ~FakeProxiedTask() override {}

    // Counts every call. On success it moves the shared state only to STARTING; the tests move it
    // to RUNNING themselves with setTaskState.
    bool start() override {
        ++m_iStarts;
        if (!m_bStartResult) return false;
        setTaskState(STARTING_STATE);
        return true;
    }
    bool stop() override {
        ++m_iStops;
        // stop only reaches STOPPING. STOPPED comes from waitUntilDone, as if a real task finished
        // later.
        setTaskState(STOPPING_STATE);
        return true;
    }
    // kill is the same as stop, so kills show up in m_iStops.
    bool kill() override { return stop(); }
    bool waitUntilDone() override {
        ++m_iWaits;
        // Only a STOPPING task is completed here. A wait in any other state is just counted.
        if (getTaskState() == STOPPING_STATE) setTaskState(STOPPED_STATE);
        return true;
    }

    std::atomic<int> m_iStarts{0};
    std::atomic<int> m_iStops{0};
    std::atomic<int> m_iWaits{0};
    bool m_bStartResult = true;
};

// Handle type that getManageableTask returns. The first test relies on the proxy leaving the
// shared task's observers once its handle goes out of scope.
typedef CountedObjPtr<ManageableWaitableStartTask, TSReferenceCount> ProxyPtr;

TEST(SharedTaskProxyTest, ProxyIsNamedAfterTheSharedTaskAndLeavesItsObservers) {
    FakeProxiedTask shared;
    {
        ProxyPtr pProxy = shared.getManageableTask();
        EXPECT_STREQ("Writer", pProxy->getTaskName());
        EXPECT_EQ(Task::STOPPED_STATE, pProxy->getTaskState());
    }
    // The proxy removed itself: a state change reaches nobody (no crash
    // under AddressSanitizer).
    shared.setTaskState(Task::RUNNING_STATE);
    shared.setTaskState(Task::STOPPED_STATE);
    // The state changes above reached no proxy and started nothing.
    EXPECT_EQ(0, shared.m_iStarts);
}

// p1 starts the shared task and p2 only joins it. Stopping p1 leaves the run alone; stopping p2,
// the last user, stops the shared task, and p2's wait completes it.
TEST(SharedTaskProxyTest, TwoProxiesShareOneRun) {
    FakeProxiedTask shared;
    ProxyPtr p1 = shared.getManageableTask();
    ProxyPtr p2 = shared.getManageableTask();

    EXPECT_TRUE(p1->start());
    EXPECT_EQ(1, shared.m_iStarts);
    EXPECT_EQ(Task::STARTING_STATE, p1->getTaskState());
    // The proxy mirrors the shared state. That is why waitForStart with a zero timeout succeeds
    // once the state is RUNNING.
    shared.setTaskState(Task::RUNNING_STATE);  // the shared task is up
    EXPECT_EQ(Task::RUNNING_STATE, p1->getTaskState());
    EXPECT_TRUE(p1->waitForStart(ACE_Time_Value(0)));

    // Joining a run that is already RUNNING calls no start, and the proxy is RUNNING at once.
    EXPECT_TRUE(p2->start());
    EXPECT_EQ(1, shared.m_iStarts);
    EXPECT_EQ(Task::RUNNING_STATE, p2->getTaskState());
    EXPECT_EQ(2u, shared.getNumStartedProxy());

    EXPECT_TRUE(p1->stop());
    // A proxy that is not the last user becomes STOPPED straight away, and its wait leaves the
    // shared task alone, so m_iWaits stays 0.
    EXPECT_EQ(Task::STOPPED_STATE, p1->getTaskState());
    EXPECT_EQ(0, shared.m_iStops);
    EXPECT_TRUE(p1->waitUntilDone());
    EXPECT_EQ(0, shared.m_iWaits);  // p2 still uses it
    EXPECT_EQ(Task::RUNNING_STATE, shared.getTaskState());

    EXPECT_TRUE(p2->stop());
    EXPECT_EQ(1, shared.m_iStops);
    // The shared task's STOPPING report has already moved p2 to STOPPED;
    // its wait still waits for the shared task it stopped.
    EXPECT_EQ(Task::STOPPED_STATE, p2->getTaskState());
    EXPECT_TRUE(p2->waitUntilDone());
    EXPECT_EQ(1, shared.m_iWaits);
    EXPECT_EQ(Task::STOPPED_STATE, shared.getTaskState());
    EXPECT_EQ(0u, shared.getNumStartedProxy());

    // Started again by the next proxy start.
    EXPECT_TRUE(p1->start());
    // A second call to start on the shared task, one per run.
    EXPECT_EQ(2, shared.m_iStarts);
    EXPECT_TRUE(p1->stop());
    EXPECT_TRUE(p1->waitUntilDone());
}

// When the shared task reaches STOPPING on its own, each started proxy goes to STOPPED, whoever
// started it.
TEST(SharedTaskProxyTest, SharedTaskStoppingByItselfStopsEveryProxy) {
    FakeProxiedTask shared;
    ProxyPtr p1 = shared.getManageableTask();
    ProxyPtr p2 = shared.getManageableTask();
    ASSERT_TRUE(p1->start());
    ASSERT_TRUE(p2->start());
    // p2 joined while the shared task was STARTING and mirrors that state until the RUNNING
    // report.
    EXPECT_EQ(Task::STARTING_STATE, p2->getTaskState());
    shared.setTaskState(Task::RUNNING_STATE);
    EXPECT_EQ(Task::RUNNING_STATE, p2->getTaskState());
    shared.setTaskState(Task::STOPPING_STATE);
    EXPECT_EQ(Task::STOPPED_STATE, p1->getTaskState());
    EXPECT_EQ(Task::STOPPED_STATE, p2->getTaskState());
    // Completes the shared stop so the shared task ends STOPPED.
    shared.setTaskState(Task::STOPPED_STATE);
}

// After a failed start the proxy stays STOPPED and is not counted. A second start on a proxy that
// is already started returns false, logs the assertion and leaves the count at 1.
TEST(SharedTaskProxyTest, MisuseIsReportedAndFailedStartLeavesTheProxyStopped) {
    Telvaro::Test::LogCapture capture;
    FakeProxiedTask shared;
    ProxyPtr p1 = shared.getManageableTask();

    shared.m_bStartResult = false;
    EXPECT_FALSE(p1->start());
    EXPECT_EQ(Task::STOPPED_STATE, p1->getTaskState());
    EXPECT_EQ(0u, shared.getNumStartedProxy());

    shared.m_bStartResult = true;
    ASSERT_TRUE(p1->start());
    EXPECT_FALSE(p1->start());  // not STOPPED
    EXPECT_TRUE(capture.contains(kLogger, "Assertion failed (getTaskState() == STOPPED_STATE)"));
    EXPECT_EQ(1u, shared.getNumStartedProxy());
    EXPECT_TRUE(p1->kill());  // kill is stop
    EXPECT_EQ(1, shared.m_iStops);
    EXPECT_TRUE(p1->waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, shared.getTaskState());
}

// A proxy start while the shared task is STOPPING first waits for it, which moves it to STOPPED,
// and then starts it anew. Hence one wait and one start.
TEST(SharedTaskProxyTest, StartWhileSharedTaskStopsWaitsForItThenStartsIt) {
    FakeProxiedTask shared;
    ProxyPtr p1 = shared.getManageableTask();
    shared.setTaskState(Task::STOPPING_STATE);  // stopping without proxies
    EXPECT_TRUE(p1->start());
    EXPECT_EQ(1, shared.m_iWaits);
    EXPECT_EQ(1, shared.m_iStarts);
    EXPECT_EQ(Task::STARTING_STATE, p1->getTaskState());
    EXPECT_TRUE(p1->stop());
    EXPECT_TRUE(p1->waitUntilDone());
}

TEST(SharedTaskProxyTest, AutoStartProxyHelperRunsTheSharedTaskForItsScope) {
    FakeProxiedTask shared;
    // pOther is never started, so it does not keep the run alive. Once the helpers' scope ends,
    // the shared task is stopped and waited for.
    ProxyPtr pOther = shared.getManageableTask();
    {
        // The helper's construction starts the shared task once. Leaving the outer scope accounts
        // for the single stop and the single wait checked below.
        SharedTaskProxyImpl::AutoStartProxyHelper running(shared);
        EXPECT_EQ(1, shared.m_iStarts);
        EXPECT_EQ(Task::STARTING_STATE, shared.getTaskState());
        {
            // A second user inside the scope: stopping it leaves the run.
            SharedTaskProxyImpl::AutoStartProxyHelper inner(shared);
            EXPECT_EQ(2u, shared.getNumStartedProxy());
        }
        // The inner helper's exit only gave up its place in the run; the shared task was not
        // stopped.
        EXPECT_EQ(0, shared.m_iStops);
        EXPECT_EQ(1u, shared.getNumStartedProxy());
    }
    EXPECT_EQ(1, shared.m_iStops);
    EXPECT_EQ(1, shared.m_iWaits);
    EXPECT_EQ(Task::STOPPED_STATE, shared.getTaskState());
}

} // namespace
