// Runnables and the single-runnable thread task: the task states observers
// see in every life (normal, stopped early, killed while stopping), refusals
// of misuse, priorities, reruns, the statistics line, and a thread task
// destroyed while its thread still runs.
#include <telvaro/JRunnable.h>
#include <telvaro/JThread.h>
#include <telvaro/Priority.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <ace/Thread_Manager.h>

#include <log4cplus/logger.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

// Loops until terminated.  Gates let a test hold it before it reports
// RUNNING, or keep it looping after a termination request.
class LoopRunnable : public JRunnableImpl {
public:
    // The empty name is used to trigger the start refusal for unnamed runnables.
    explicit LoopRunnable(const std::string& in_strName = "looper") : m_strName(in_strName) {}
    const char* getName() const override { return m_strName.c_str(); }
    // Counts terminate calls so tests can tell when JThread forwarded a stop or kill to the
    // runnable.
    bool terminate() override {
        ++m_iTerminateCalls;
        return JRunnableImpl::terminate();
    }
    // Waits while m_bHoldStart is set, then reports RUNNING. It loops until termination is
    // requested and m_bHoldStop is clear, reports STOPPING, and returns a marker pointer that
    // JRunnableImplTest checks.
    void* run_i() override {
        ++m_iRuns;
        while (m_bHoldStart.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        newTaskState(Task::RUNNING_STATE);
        while (!isTerminationRequested() || m_bHoldStop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        newTaskState(Task::STOPPING_STATE);
        return reinterpret_cast<void*>(0x2a);
    }

    std::string m_strName;
    std::atomic<bool> m_bHoldStart{false};
    std::atomic<bool> m_bHoldStop{false};
    std::atomic<int> m_iTerminateCalls{0};
    std::atomic<int> m_iRuns{0};
};

// Records task states; lets a test wait for one.
class RecordingObserver : public TaskObserver {
public:
    // Called from the task's thread, hence the lock. The notify wakes any waitFor.
    void newTaskState(const char* in_szTaskName, Task::State in_state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vStates.push_back(in_state);
        m_strName = in_szTaskName;
        m_cond.notify_all();
    }
    void readyForWork(const char*) override {}
    void notReadyForWork(const char*, const char*) override {}

    // Waits until in_state has been reported in_uiTimes times.
    bool waitFor(Task::State in_state, size_t in_uiTimes = 1) {
        // Occurrences are counted because reruns report RUNNING again. The wait gives up after ten
        // seconds and then returns false.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(10), [&] {
            size_t uiSeen = 0;
            for (Task::State s : m_vStates)
                if (s == in_state) ++uiSeen;
            return uiSeen >= in_uiTimes;
        });
    }
    // Returns a copy taken under the lock, so callers never read the vector while the task thread
    // appends to it.
    std::vector<Task::State> states() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vStates;
    }
    std::string name() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_strName;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Task::State> m_vStates;
    std::string m_strName;
};

// Records the runnable's own running and stopping calls in order. It is used where run() is called
// directly on one thread.
class RecordingRunningObserver : public JRunnable::RunningObserver {
public:
    void runnableRunning() override { m_vCalls.push_back("running"); }
    void runnableStopping() override { m_vCalls.push_back("stopping"); }
    std::vector<std::string> m_vCalls;
};

// The four states an observer must see over one ordinary run.
const std::vector<Task::State> kFullLife = {Task::STARTING_STATE, Task::RUNNING_STATE, Task::STOPPING_STATE,
                                            Task::STOPPED_STATE};

class JThreadTest : public ::testing::Test {
protected:
    // m_pLoop gives typed access to the runnable that m_pRunnable owns.
    JThreadTest() : m_pLoop(new LoopRunnable), m_pRunnable(m_pLoop) {}
    // Waits for every thread spawned through the manager, so none outlives the runnable or
    // observer of this fixture.
    void TearDown() override { m_manager.wait(); }

    // Matches the assertion log form "Assertion failed (" followed by the expression and ")".
    bool assertionRaised(const std::string& in_strText) const {
        return m_capture.contains("", "Assertion failed (" + in_strText + ")");
    }

    Telvaro::Test::LogCapture m_capture;
    ACE_Thread_Manager m_manager;
    LoopRunnable* m_pLoop;
    JThread::RunnablePtr m_pRunnable;
    RecordingObserver m_observer;
};

// A missing runnable and one with an empty name must both make start fail with their assertion.
// The state stays STOPPED, no thread is spawned and the observer hears nothing.
TEST_F(JThreadTest, StartRefusesMissingOrUnnamedRunnable) {
    struct Case {
        bool bRunnable;
        const char* szAssertion;
    } cases[] = {{false, "! m_thrFuncData.m_pRunnable.isNull()"},
                 {true, "ACE_OS_String::strcmp(getTaskName(), \"\")"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szAssertion);
        m_capture.clear();
        JThread thread(c.bRunnable ? JThread::RunnablePtr(new LoopRunnable("")) : JThread::RunnablePtr(), m_manager);
        Task::State state = Task::RUNNING_STATE;
        ASSERT_TRUE(thread.addTaskObserver(&m_observer, state));
        EXPECT_FALSE(thread.start());
        EXPECT_TRUE(assertionRaised(c.szAssertion));
        EXPECT_EQ(Task::STOPPED_STATE, thread.getTaskState());
        EXPECT_EQ(0u, m_manager.count_threads());
    }
    EXPECT_TRUE(m_observer.states().empty());
}

TEST_F(JThreadTest, ObserverSeesWholeLifeInOrder) {
    JThread thread(m_pRunnable, m_manager);
    Task::State state = Task::RUNNING_STATE;
    ASSERT_TRUE(thread.addTaskObserver(&m_observer, state));
    // addTaskObserver reports the current state through its out-parameter, overwriting the RUNNING
    // preset.
    EXPECT_EQ(Task::STOPPED_STATE, state);
    EXPECT_STREQ("looper", thread.getTaskName());
    // The task name is taken from the runnable's getName.
    EXPECT_STREQ("looper", thread.getName());
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(m_observer.waitFor(Task::RUNNING_STATE));
    EXPECT_EQ(Task::RUNNING_STATE, thread.getTaskState());
    EXPECT_TRUE(thread.stop());
    EXPECT_TRUE(thread.waitUntilDone());
    EXPECT_EQ(kFullLife, m_observer.states());
    EXPECT_EQ("looper", m_observer.name());
    EXPECT_EQ(Task::STOPPED_STATE, thread.getTaskState());
    EXPECT_EQ(Task::STOPPED_STATE, m_pLoop->getRunnableState());
}

// Calling the base terminate bypasses both JThread and the counter. The runnable leaves on its
// own, yet the thread still reports STOPPING and STOPPED.
TEST_F(JThreadTest, RunnableLeavingOnItsOwnReportsStopping) {
    JThread thread(m_pRunnable, m_manager);
    Task::State state;
    thread.addTaskObserver(&m_observer, state);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(m_observer.waitFor(Task::RUNNING_STATE));
    m_pLoop->JRunnableImpl::terminate();  // behind the thread's back
    EXPECT_TRUE(thread.waitUntilDone());
    EXPECT_EQ(kFullLife, m_observer.states());
}

// A stop while the runnable is held before RUNNING means the observer never sees RUNNING, gets
// STOPPING only once, and no stopping-state assertion is raised.
TEST_F(JThreadTest, StopBeforeRunningNeverReportsRunning) {
    m_pLoop->m_bHoldStart = true;
    JThread thread(m_pRunnable, m_manager);
    Task::State state;
    thread.addTaskObserver(&m_observer, state);
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.stop());
    m_pLoop->m_bHoldStart = false;
    EXPECT_TRUE(thread.waitUntilDone());
    EXPECT_EQ((std::vector<Task::State>{Task::STARTING_STATE, Task::STOPPING_STATE, Task::STOPPED_STATE}),
              m_observer.states());
    EXPECT_FALSE(assertionRaised("m_jThreadState == Task::STOPPING_STATE"));
}

// On a stopped thread, stop and kill succeed without touching the runnable. Later, with the
// runnable held in its loop, a second stop in STOPPING does nothing, while kill terminates again.
TEST_F(JThreadTest, StopWhenStoppedDoesNothingAndKillWhileStoppingTerminatesAgain) {
    JThread thread(m_pRunnable, m_manager);
    EXPECT_TRUE(thread.stop());
    EXPECT_TRUE(thread.kill());
    EXPECT_EQ(0, m_pLoop->m_iTerminateCalls.load());

    Task::State state;
    thread.addTaskObserver(&m_observer, state);
    m_pLoop->m_bHoldStop = true;
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(m_observer.waitFor(Task::RUNNING_STATE));
    EXPECT_TRUE(thread.stop());
    EXPECT_EQ(Task::STOPPING_STATE, thread.getTaskState());
    EXPECT_TRUE(thread.stop());  // STOPPING: nothing more
    EXPECT_EQ(1, m_pLoop->m_iTerminateCalls.load());
    EXPECT_TRUE(thread.kill());
    EXPECT_EQ(2, m_pLoop->m_iTerminateCalls.load());
    m_pLoop->m_bHoldStop = false;
    EXPECT_TRUE(thread.waitUntilDone());
    EXPECT_EQ(kFullLife, m_observer.states());  // STOPPING reported once
}

// A null observer and removal of an unknown one are refused even when stopped. While running,
// adding, removing and replacing the runnable each raise the same assertion, three in total, and
// change nothing.
TEST_F(JThreadTest, ObserversAndRunnableChangeOnlyWhileStopped) {
    JThread thread(m_pRunnable, m_manager);
    Task::State state;
    RecordingObserver other;
    EXPECT_FALSE(thread.addTaskObserver(nullptr, state));
    EXPECT_FALSE(thread.removeTaskObserver(&other));
    thread.addTaskObserver(&m_observer, state);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(m_observer.waitFor(Task::RUNNING_STATE));

    m_capture.clear();
    EXPECT_FALSE(thread.addTaskObserver(&other, state));
    EXPECT_FALSE(thread.removeTaskObserver(&m_observer));
    EXPECT_FALSE(thread.setRunnable(JThread::RunnablePtr(new LoopRunnable("other"))));
    EXPECT_EQ(3u, m_capture.count("", "Assertion failed (getTaskState() == Task::STOPPED_STATE)"));
    EXPECT_STREQ("looper", thread.getTaskName());

    thread.stop();
    thread.waitUntilDone();
    EXPECT_TRUE(other.states().empty());
    // Once stopped the observer can be removed, but only once.
    EXPECT_TRUE(thread.removeTaskObserver(&m_observer));
    EXPECT_FALSE(thread.removeTaskObserver(&m_observer));
}

// Two runs of the same runnable give two full lives, 8 states. After setRunnable the name follows
// the new runnable and the old one is not run again.
TEST_F(JThreadTest, RunsAgainAfterStopAndWithReplacedRunnable) {
    JThread thread(m_pRunnable, m_manager);
    Task::State state;
    thread.addTaskObserver(&m_observer, state);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(thread.start());
        // i + 1 because the observer keeps the states of earlier runs.
        ASSERT_TRUE(m_observer.waitFor(Task::RUNNING_STATE, i + 1));
        thread.stop();
        ASSERT_TRUE(thread.waitUntilDone());
    }
    EXPECT_EQ(2, m_pLoop->m_iRuns.load());
    EXPECT_EQ(8u, m_observer.states().size());

    LoopRunnable* pOther = new LoopRunnable("second");
    ASSERT_TRUE(thread.setRunnable(JThread::RunnablePtr(pOther)));
    EXPECT_STREQ("second", thread.getTaskName());
    RecordingObserver fresh;
    thread.addTaskObserver(&fresh, state);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(fresh.waitFor(Task::RUNNING_STATE));
    thread.stop();
    thread.waitUntilDone();
    EXPECT_EQ(kFullLife, fresh.states());
    EXPECT_EQ("second", fresh.name());
    EXPECT_EQ(2, m_pLoop->m_iRuns.load());
}

// The second start is refused, so run() is entered only once.
TEST_F(JThreadTest, SecondStartWhileRunningIsRefused) {
    JThread thread(m_pRunnable, m_manager);
    Task::State state;
    thread.addTaskObserver(&m_observer, state);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(m_observer.waitFor(Task::RUNNING_STATE));
    EXPECT_FALSE(thread.start());
    thread.stop();
    thread.waitUntilDone();
    EXPECT_EQ(1, m_pLoop->m_iRuns.load());
}

// The priority set while stopped is stored. Every level from LOWEST up to PRIORITY_COUNT is then
// applied to the running thread, and none may log a failure.
TEST_F(JThreadTest, PriorityIsStoredAndAppliedToRunningThread) {
    JThread thread(m_pRunnable, m_manager);
    EXPECT_TRUE(thread.setPriority(Priority(Priority::HIGHEST)));
    EXPECT_EQ(Priority(Priority::HIGHEST), thread.getPriority());
    Task::State state;
    thread.addTaskObserver(&m_observer, state);
    ASSERT_TRUE(thread.start());  // spawned at the stored priority
    ASSERT_TRUE(m_observer.waitFor(Task::RUNNING_STATE));
    for (int v = Priority::LOWEST; v < Priority::PRIORITY_COUNT; ++v) {
        SCOPED_TRACE(v);
        EXPECT_TRUE(thread.setPriority(Priority(static_cast<Priority::Value>(v))));
    }
    thread.stop();
    thread.waitUntilDone();
    EXPECT_FALSE(m_capture.contains("", "Can't set thread priority"));
}

// Destroying a running JThread raises the assertion but leaves the thread running. The runnable is
// terminated directly, the manager waits, and the observer still receives STOPPED.
TEST_F(JThreadTest, DestroyedWhileRunningLeavesThreadValid) {
    std::unique_ptr<JThread> pThread(new JThread(m_pRunnable, m_manager));
    Task::State state;
    pThread->addTaskObserver(&m_observer, state);
    ASSERT_TRUE(pThread->start());
    ASSERT_TRUE(m_observer.waitFor(Task::RUNNING_STATE));
    pThread.reset();
    EXPECT_TRUE(assertionRaised("getTaskState() == Task::STOPPED_STATE"));
    m_pLoop->terminate();
    m_manager.wait();
    EXPECT_TRUE(m_observer.waitFor(Task::STOPPED_STATE));
    // The runnable no longer reports to the thread data that went away.
    EXPECT_TRUE(m_pLoop->setRunningObserver(nullptr));
}

// run() is called directly, with terminate first so the loop ends at once. Each run reports
// running and stopping, ends STOPPED and clears the request, so the second run works.
TEST(JRunnableImplTest, RunReportsToObserverAndCanRunAgain) {
    LoopRunnable runnable;
    RecordingRunningObserver observer;
    ASSERT_TRUE(runnable.setRunningObserver(&observer));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(runnable.terminate());
        EXPECT_EQ(reinterpret_cast<void*>(0x2a), runnable.run());
        EXPECT_EQ(Task::STOPPED_STATE, runnable.getRunnableState());
        EXPECT_FALSE(runnable.isTerminationRequested());
    }
    EXPECT_EQ((std::vector<std::string>{"running", "stopping", "running", "stopping"}), observer.m_vCalls);
}

// Inside its own run, a nested run() is refused and returns null, and setRunningObserver is
// refused; each raises one assertion, two in all.
TEST(JRunnableImplTest, TerminateLogsAndReentryIsRefused) {
    Telvaro::Test::LogCapture capture;
    // Re-enters run() from its own loop, and tries to change its observer.
    class Reentrant : public JRunnableImpl {
    public:
        const char* getName() const override { return "reentrant"; }
        void* run_i() override {
            newTaskState(Task::RUNNING_STATE);
            m_pInner = run();
            m_bObserverChanged = setRunningObserver(nullptr);
            return this;
        }
        void* m_pInner = reinterpret_cast<void*>(1);
        bool m_bObserverChanged = true;
    } runnable;
    EXPECT_EQ(&runnable, runnable.run());
    EXPECT_EQ(nullptr, runnable.m_pInner);
    EXPECT_FALSE(runnable.m_bObserverChanged);
    EXPECT_EQ(2u, capture.count("", "Assertion failed (m_taskState == Task::STOPPED_STATE)"));
    EXPECT_TRUE(capture.hasExact("voxmantle.thread.JRunnableImpl", "reentrant state = RUNNING", DEBUG_LOG_LEVEL));

    // terminate outside any run still logs its debug line.
    runnable.terminate();
    EXPECT_TRUE(capture.hasExact("voxmantle.thread.JRunnableImpl",
                                 "JRunnableImpl::terminate : temination requested for JRunnable reentrant",
                                 DEBUG_LOG_LEVEL));
}

// The statistics line reaches "voxmantle.profiling" only when that logger is
// enabled for DEBUG and has an appender in its chain.
TEST(JRunnableImplTest, ProfilingLineNeedsDebugAndAppender) {
    // With DEBUG and additivity, one statistics line reaches the capture. At INFO there is none,
    // and with additivity off the chain ends at the profiling logger itself.
    Telvaro::Test::LogCapture capture;
    log4cplus::Logger profiling = log4cplus::Logger::getInstance("voxmantle.profiling");
    struct Case {
        log4cplus::LogLevel level;
        bool bAdditive;
        size_t uiExpected;
    } cases[] = {{log4cplus::DEBUG_LOG_LEVEL, true, 1},
                 {log4cplus::INFO_LOG_LEVEL, true, 0},
                 {log4cplus::DEBUG_LOG_LEVEL, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uiExpected);
        capture.clear();
        profiling.setLogLevel(c.level);
        profiling.setAdditivity(c.bAdditive);
        LoopRunnable runnable("prof");
        // Terminating first makes run() return at once, giving exactly one statistics line per
        // case.
        runnable.terminate();
        runnable.run();
        EXPECT_EQ(c.uiExpected, capture.count("voxmantle.profiling", "prof JRunnampleImpl time statistics : kernel="));
    }
    // Restores the inherited level and additivity so later tests see the logger unchanged.
    profiling.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
    profiling.setAdditivity(true);
}

} // namespace
