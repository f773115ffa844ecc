// The handler and ordered task managers.
//
// Most cases drive the managers with scripted tasks: the manager's start
// and stop requests are written to a journal, and the test decides when a
// task reports a new state (as a real task does, from another thread), so
// the order "start the next task only after the previous one runs" and
// "stop the previous task only after the next one acknowledged" is visible.
// Failures of the start must end it (waitForStart answers false, the
// manager ends STOPPED) instead of leaving it waiting.  A last group runs
// real tasks, the stop character on standard input in a child process, and
// a signal.
#include <telvaro/AddTimeoutToBlockingOpTask.h>
#include <telvaro/Configuration.h>
#include <telvaro/Handle.h>
#include <telvaro/ParameterValue.h>
#include <telvaro/UserDefHandlerOrderTaskManager.h>
#include <telvaro/UserDefHandlerTaskManager.h>

#include "LogCapture.h"
#include "TaskTestUtil.h"

#include <gtest/gtest.h>

#include <ace/Signal.h>
#include <ace/Thread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// This is the process environment. runChild copies it into the child so that the child inherits
// it.
extern char** environ;

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

// kLogger is the logger the managers write to, used in capture checks. kWait is a five-second
// bound on every wait that should finish promptly.
const char* const kLogger = "voxmantle.thread.TaskManager";
const ACE_Time_Value kWait(5);

// Journal is a line list shared between the test thread and the manager's thread, where task
// requests are written. Every access takes the mutex.
class Journal {
public:
    void add(const std::string& in_strLine) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vLines.push_back(in_strLine);
    }
    // Returns a copy made under the lock, so callers can iterate while tasks keep adding lines.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vLines;
    }
    bool has(const std::string& in_strLine) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& s : m_vLines)
            if (s == in_strLine) return true;
        return false;
    }
    // Succeeds once has() finds the line, as judged by eventually. This lets the test wait for the
    // manager's asynchronous request.
    bool waitFor(const std::string& in_strLine) const {
        return eventually([&] { return has(in_strLine); });
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vLines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_vLines;
};

// A task that writes the manager's requests to the journal and reports
// states when told to.  AUTO start: STARTING and RUNNING at once; MANUAL:
// STARTING, the test reports RUNNING.  AUTO stop: STOPPING and STOPPED at
// once; MANUAL: nothing.  FAIL: the request is refused.
class ScriptedTask : public virtual ManageableTask {
public:
    enum Mode { AUTO, MANUAL, FAIL };

    ScriptedTask(const std::string& in_strName, Journal& io_journal, Mode in_startMode, Mode in_stopMode,
                 Task::State in_state = STOPPED_STATE)
        : m_strName(in_strName), m_journal(io_journal), m_startMode(in_startMode), m_stopMode(in_stopMode),
          m_state(in_state) {}

    // The request is journaled before the mode is checked, so a refused start still appears, as
    // "start:T1" in the failure cases. A task already RUNNING reports nothing: the manager gets
    // its state from addTaskObserver's out_state.
    bool start() override {
        m_journal.add("start:" + m_strName);
        if (m_startMode == FAIL) return false;
        if (m_state == RUNNING_STATE) return true;
        report(STARTING_STATE);
        if (m_startMode == AUTO) report(RUNNING_STATE);
        return true;
    }
    // A refused stop is journaled and returns false. MANUAL returns true without reporting, and
    // the test later reports STOPPING and STOPPED itself.
    bool stop() override {
        m_journal.add("stop:" + m_strName);
        if (m_stopMode == FAIL) return false;
        if (m_stopMode == AUTO) {
            report(STOPPING_STATE);
            report(STOPPED_STATE);
        }
        return true;
    }
    // kill reports STOPPING then STOPPED whatever the stop mode. That is why KillKillsEveryTask
    // finishes without the test reporting.
    bool kill() override {
        m_journal.add("kill:" + m_strName);
        report(STOPPING_STATE);
        report(STOPPED_STATE);
        return true;
    }
    // This returns at once. The journal line records when the manager waited, and requests()
    // filters such lines out.
    bool waitUntilDone() override {
        m_journal.add("wait:" + m_strName);
        return true;
    }
    Task::State getTaskState() const override { return m_state.load(); }
    // Stores the single observer under the lock and hands back the current state.
    // m_bRefuseObserver makes registration fail, so addTask reports false.
    bool addTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver, Task::State& out_state) override {
        if (m_bRefuseObserver) return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pObserver = in_pObserver;
        out_state = m_state;
        return true;
    }
    bool removeTaskObserver(LimitedObjPtr<TaskObserver>) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pObserver = nullptr;
        return true;
    }
    const char* getTaskName() const override { return m_strName.c_str(); }

    // A state change of the task whose report is still on its way.
    void changeStateUnreported(Task::State in_state) { m_state = in_state; }

    // A state change of the task, told to its observer.
    void report(Task::State in_state) {
        // The state is stored before the observer is told, so getTaskState already agrees when the
        // manager reacts. The observer is copied under the lock but called outside it, so a
        // manager that calls removeTaskObserver from newTaskState cannot deadlock on the
        // non-recursive mutex.
        m_state = in_state;
        LimitedObjPtr<TaskObserver> pObserver;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            pObserver = m_pObserver;
        }
        if (!pObserver.isNull()) pObserver->newTaskState(m_strName.c_str(), in_state);
    }

    // This must be set before the task is handed to addTask.
    bool m_bRefuseObserver = false;

private:
    std::string m_strName;
    Journal& m_journal;
    Mode m_startMode;
    Mode m_stopMode;
    // The state is atomic because the test thread, the helper thread and the manager's thread all
    // read or write it.
    std::atomic<Task::State> m_state;
    std::mutex m_mutex;
    LimitedObjPtr<TaskObserver> m_pObserver;
};

// This fixture serves either manager type. Members are destroyed in reverse order, so the manager,
// declared last, goes first, before the tasks and the journal they reference. m_capture goes last
// and keeps capturing until the end.
template <class M>
class ManagerTest : public ::testing::Test {
public:
    ManagerTest() { m_manager.setTaskName("mgr"); }
    // The helper is joined first, because destroying a joinable std::thread calls std::terminate.
    // A manager not yet STOPPED is killed and waited for, so its thread ends before the tasks are
    // destroyed.
    ~ManagerTest() override {
        if (m_helper.joinable()) m_helper.join();
        if (m_manager.getTaskState() != Task::STOPPED_STATE) {
            m_manager.kill();
            m_manager.waitUntilDone();
        }
    }
    // Creates the task, keeps its handle in m_tasks, and hands it to the manager. It returns the
    // task so the test can report states for it. addTask's result is not checked here.
    ScriptedTask& add(const std::string& in_strName, ScriptedTask::Mode in_startMode = ScriptedTask::AUTO,
                      ScriptedTask::Mode in_stopMode = ScriptedTask::AUTO, Task::State in_state = Task::STOPPED_STATE) {
        ScriptedTask* pTask = new ScriptedTask(in_strName, m_journal, in_startMode, in_stopMode, in_state);
        m_tasks.push_back(TaskManager::TaskPtr(pTask));
        m_manager.addTask(m_tasks.back());
        return *pTask;
    }
    // Starts the manager and waits for the end of its start.
    bool startAndWait() {
        // start only begins the start. waitForStart blocks for at most kWait and answers whether
        // the start completed; the failure cases show it answers false when the start ends in a
        // stop.
        EXPECT_TRUE(m_manager.start());
        return m_manager.waitForStart(kWait);
    }
    bool stopAndWait() {
        m_manager.stop();
        return m_manager.waitUntilDone();
    }
    // Keeps only the start, stop and kill requests by dropping lines whose first five characters
    // are "wait:".
    std::vector<std::string> requests() const {
        std::vector<std::string> v;
        for (const std::string& s : m_journal.lines())
            if (s.compare(0, 5, "wait:") != 0) v.push_back(s);
        return v;
    }
    // Counts assertion failures logged under any logger. Most tests expect none.
    size_t assertions() const { return m_capture.count("", "Assertion failed ("); }

    Telvaro::Test::LogCapture m_capture;
    Journal m_journal;
    std::vector<TaskManager::TaskPtr> m_tasks;
    // A thread playing a task's part.
    std::thread m_helper;
    M m_manager;
};

typedef ManagerTest<UserDefHandlerOrderTaskManager> OrderedManagerTest;
typedef ManagerTest<UserDefHandlerTaskManager> UnorderedManagerTest;

// With MANUAL starts, only T1 is asked. The 30 ms pause gives the manager the chance to ask T2 too
// early, and the request list shows it did not. Each later start waits for the previous RUNNING
// report, and the manager stays STARTING until T3 runs.
TEST_F(OrderedManagerTest, StartsInInsertionOrderEachAfterThePreviousRuns) {
    ScriptedTask& t1 = add("T1", ScriptedTask::MANUAL);
    ScriptedTask& t2 = add("T2", ScriptedTask::MANUAL);
    ScriptedTask& t3 = add("T3", ScriptedTask::MANUAL);
    ASSERT_TRUE(m_manager.start());
    ASSERT_TRUE(m_journal.waitFor("start:T1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ((std::vector<std::string>{"start:T1"}), requests());
    t1.report(Task::RUNNING_STATE);
    ASSERT_TRUE(m_journal.waitFor("start:T2"));
    t2.report(Task::RUNNING_STATE);
    ASSERT_TRUE(m_journal.waitFor("start:T3"));
    EXPECT_EQ(Task::STARTING_STATE, m_manager.getTaskState());
    t3.report(Task::RUNNING_STATE);
    EXPECT_TRUE(m_manager.waitForStart(kWait));
    EXPECT_EQ(Task::RUNNING_STATE, m_manager.getTaskState());
    EXPECT_EQ((std::vector<std::string>{"start:T1", "start:T2", "start:T3"}), requests());
}

// Stop asks T3 first, and asks T2 only after T3 reports STOPPING; that acknowledgement is enough,
// and STOPPED is not needed.
TEST_F(OrderedManagerTest, StopsInReverseOrderEachAfterTheNextAcknowledged) {
    ScriptedTask& t1 = add("T1", ScriptedTask::AUTO, ScriptedTask::MANUAL);
    ScriptedTask& t2 = add("T2", ScriptedTask::AUTO, ScriptedTask::MANUAL);
    ScriptedTask& t3 = add("T3", ScriptedTask::AUTO, ScriptedTask::MANUAL);
    ASSERT_TRUE(startAndWait());
    m_journal.clear();
    ASSERT_TRUE(m_manager.stop());
    ASSERT_TRUE(m_journal.waitFor("stop:T3"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(m_journal.has("stop:T2"));
    t3.report(Task::STOPPING_STATE);
    ASSERT_TRUE(m_journal.waitFor("stop:T2"));
    t2.report(Task::STOPPING_STATE);
    ASSERT_TRUE(m_journal.waitFor("stop:T1"));
    t1.report(Task::STOPPING_STATE);
    // T3 and T2 are STOPPED but T1 is not, so after the pause the manager must still be STOPPING.
    // It completes only once T1 reports STOPPED.
    for (ScriptedTask* pTask : {&t3, &t2}) pTask->report(Task::STOPPED_STATE);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Task::STOPPING_STATE, m_manager.getTaskState());
    t1.report(Task::STOPPED_STATE);
    EXPECT_TRUE(m_manager.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, m_manager.getTaskState());
    EXPECT_EQ((std::vector<std::string>{"stop:T3", "stop:T2", "stop:T1"}), requests());
    // waitUntilDone waits for the tasks last to first.
    std::vector<std::string> vWaits;
    for (const std::string& s : m_journal.lines())
        if (s.compare(0, 5, "wait:") == 0) vWaits.push_back(s);
    EXPECT_EQ((std::vector<std::string>{"wait:T3", "wait:T2", "wait:T1"}), vWaits);
    EXPECT_EQ(0u, assertions());
}

// After a full stop, a second start asks the tasks again in insertion order.
TEST_F(OrderedManagerTest, ManagerCanBeStartedAgainAfterAStop) {
    add("T1");
    add("T2");
    ASSERT_TRUE(startAndWait());
    ASSERT_TRUE(stopAndWait());
    m_journal.clear();
    ASSERT_TRUE(startAndWait());
    EXPECT_EQ((std::vector<std::string>{"start:T1", "start:T2"}), requests());
    ASSERT_TRUE(stopAndWait());
    EXPECT_EQ(0u, assertions());
}

// The tasks begin RUNNING, so start() reports nothing. Each still gets exactly one start request,
// and the start completes without waiting between them.
TEST_F(OrderedManagerTest, TasksAlreadyRunningAreStartedInOnePass) {
    add("T1", ScriptedTask::AUTO, ScriptedTask::AUTO, Task::RUNNING_STATE);
    add("T2", ScriptedTask::AUTO, ScriptedTask::AUTO, Task::RUNNING_STATE);
    EXPECT_TRUE(startAndWait());
    EXPECT_EQ((std::vector<std::string>{"start:T1", "start:T2"}), requests());
    EXPECT_TRUE(stopAndWait());
}

// With no tasks, the ordered start does not complete: waitForStart answers false and the manager
// ends STOPPED. The unordered manager at 844 behaves differently.
TEST_F(OrderedManagerTest, EmptyManagerStopsItself) {
    EXPECT_TRUE(m_manager.start());
    EXPECT_FALSE(m_manager.waitForStart(kWait));
    EXPECT_TRUE(m_manager.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, m_manager.getTaskState());
}

// Whatever makes the start impossible ends it: waitForStart answers false,
// the tasks already started are stopped, the manager ends STOPPED.
TEST_F(OrderedManagerTest, StartThatCannotCompleteStopsTheManager) {
    // Each case names its setUp, the request list expected afterwards and a log message expected
    // under kLogger.
    struct Case {
        const char* szName;
        std::function<void(OrderedManagerTest&)> setUp;
        std::vector<std::string> vRequests;
        const char* szLog;
    } cases[] = {
        {"first task fails to start",
         [](OrderedManagerTest& t) {
             // T1 refuses its start, so T2 is never asked and nothing needs stopping.
             t.add("T1", ScriptedTask::FAIL);
             t.add("T2");
         },
         {"start:T1"}, "TaskManager mgr cannot start : task T1 failed to start. Stopping TaskManager"},
        {"later task fails to start",
         [](OrderedManagerTest& t) {
             // T1 starts, T2 refuses, so T3 is never asked and T1, already started, is stopped.
             t.add("T1");
             t.add("T2", ScriptedTask::FAIL);
             t.add("T3");
         },
         {"start:T1", "start:T2", "stop:T1"}, "TaskManager mgr cannot start : task T2 failed to start. Stopping TaskManager"},
        {"task stops while the manager starts",
         [](OrderedManagerTest& t) {
             t.add("T1");
             ScriptedTask& t2 = t.add("T2", ScriptedTask::MANUAL);
             // The helper stands in for T2's own thread. Once T2 is asked to start, it reports
             // STOPPED instead of RUNNING, so T1 is stopped. The loop joins the helper before the
             // next case.
             t.m_helper = std::thread([&t, &t2] {
                 t.m_journal.waitFor("start:T2");
                 t2.report(Task::STOPPED_STATE);
             });
         },
         {"start:T1", "start:T2", "stop:T1"}, "One task failed to start, stopping TaskManager mgr"},
        {"task refused the observer",
         [](OrderedManagerTest& t) {
             // Registration is refused, so addTask answers false. The expected list is empty: the
             // start fails before any task is asked.
             t.add("T1");
             ScriptedTask* pTask = new ScriptedTask("T2", t.m_journal, ScriptedTask::AUTO, ScriptedTask::AUTO);
             pTask->m_bRefuseObserver = true;
             t.m_tasks.push_back(TaskManager::TaskPtr(pTask));
             EXPECT_FALSE(t.m_manager.addTask(t.m_tasks.back()));
         },
         {}, "TaskManager mgr cannot start : task(s) T2 refused the task manager as observer. Stopping TaskManager"},
    };
    // Each case clears the manager's tasks, the owned handles, the journal and the capture so it
    // sees nothing of the previous case. The helper is joined at the end so the next case can
    // assign m_helper again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        m_manager.clearTasks();
        m_tasks.clear();
        m_journal.clear();
        m_capture.clear();
        c.setUp(*this);
        ASSERT_TRUE(m_manager.start());
        EXPECT_FALSE(m_manager.waitForStart(kWait));
        EXPECT_TRUE(m_manager.waitUntilDone());
        EXPECT_EQ(Task::STOPPED_STATE, m_manager.getTaskState());
        EXPECT_EQ(c.vRequests, requests());
        EXPECT_TRUE(m_capture.contains(kLogger, c.szLog));
        EXPECT_EQ(0u, assertions());
        if (m_helper.joinable()) m_helper.join();
    }
}

// 0 s plus 200000 µs is a 200 ms wait. T2 never reports RUNNING, so waitForStart answers false
// long before the 3 s bound, and the manager stays STARTING. The fixture destructor then kills it.
TEST_F(OrderedManagerTest, WaitForStartWithATimeoutReturnsWhileATaskHangs) {
    add("T1");
    add("T2", ScriptedTask::MANUAL);
    ASSERT_TRUE(m_manager.start());
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_manager.waitForStart(ACE_Time_Value(0, 200000)));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    EXPECT_EQ(Task::STARTING_STATE, m_manager.getTaskState());
}

// The ordered kill asks every task without waiting for acknowledgements: all three requests are
// present once T1's appears. The journal shows stop requests, unlike the unordered kill at 859.
TEST_F(OrderedManagerTest, KillAsksEveryTaskToStopAtOnceLastFirst) {
    add("T1", ScriptedTask::AUTO, ScriptedTask::MANUAL);
    add("T2", ScriptedTask::AUTO, ScriptedTask::MANUAL);
    add("T3", ScriptedTask::AUTO, ScriptedTask::MANUAL);
    ASSERT_TRUE(startAndWait());
    m_journal.clear();
    ASSERT_TRUE(m_manager.kill());
    ASSERT_TRUE(m_journal.waitFor("stop:T1"));
    EXPECT_EQ((std::vector<std::string>{"stop:T3", "stop:T2", "stop:T1"}), requests());
    // m_tasks holds base handles, so dynamic_cast recovers each ScriptedTask. The reports go from
    // T3, at index 2, down to T1.
    for (int i = 2; i >= 0; --i) {
        ScriptedTask& task = dynamic_cast<ScriptedTask&>(*m_tasks[i]);
        task.report(Task::STOPPING_STATE);
        task.report(Task::STOPPED_STATE);
    }
    EXPECT_TRUE(m_manager.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, m_manager.getTaskState());
}

// A stop the task refuses does not leave the tasks before it running.
TEST_F(OrderedManagerTest, RefusedStopRequestDoesNotAbandonTheOthers) {
    // T2 refuses the stop. The manager logs the failure, still asks T1, and stays STOPPING until
    // T2 reports STOPPED on its own.
    ScriptedTask& t1 = add("T1");
    ScriptedTask& t2 = add("T2", ScriptedTask::AUTO, ScriptedTask::FAIL);
    add("T3");
    ASSERT_TRUE(startAndWait());
    m_journal.clear();
    ASSERT_TRUE(m_manager.stop());
    ASSERT_TRUE(m_journal.waitFor("stop:T1"));
    EXPECT_EQ((std::vector<std::string>{"stop:T3", "stop:T2", "stop:T1"}), requests());
    EXPECT_TRUE(m_capture.contains(kLogger, "TaskManager::stop : failed to stop task T2"));
    // The manager completes once T2, too, has stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Task::STOPPING_STATE, m_manager.getTaskState());
    t2.report(Task::STOPPING_STATE);
    t2.report(Task::STOPPED_STATE);
    EXPECT_TRUE(m_manager.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, t1.getTaskState());
    EXPECT_EQ(0u, assertions());
}

// A task that stops on its own can close its queue before its reports reach
// the manager; asked to stop then, it would refuse.  The manager does not
// ask it, and takes its reports as the acknowledgement of a stop request.
TEST_F(OrderedManagerTest, TaskStoppedOnItsOwnBeforeItsReportsIsNotAskedToStop) {
    // The own stop is set without a report, so the manager still believes T2 is RUNNING. After the
    // stop, no request appears within 30 ms: T2 is not asked, and T1 waits. Once T2's reports
    // arrive, only T1 is asked, and no failed-stop message is logged.
    for (const Task::State ownState : {Task::STOPPING_STATE, Task::STOPPED_STATE}) {
        SCOPED_TRACE(Task::getStateString(ownState));
        m_manager.clearTasks();
        m_tasks.clear();
        add("T1");
        // Its queue closed, the task refuses any stop request.
        ScriptedTask& t2 = add("T2", ScriptedTask::AUTO, ScriptedTask::FAIL);
        m_capture.clear();
        ASSERT_TRUE(startAndWait());
        m_journal.clear();
        t2.changeStateUnreported(ownState);
        ASSERT_TRUE(m_manager.stop());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // T1 waits for T2's acknowledgement, which its reports give.
        EXPECT_EQ(std::vector<std::string>{}, requests());
        t2.report(Task::STOPPING_STATE);
        t2.report(Task::STOPPED_STATE);
        EXPECT_TRUE(m_manager.waitUntilDone());
        EXPECT_EQ(Task::STOPPED_STATE, m_manager.getTaskState());
        EXPECT_EQ((std::vector<std::string>{"stop:T1"}), requests());
        EXPECT_FALSE(m_capture.contains("", "failed to stop task")) << m_capture.dump();
        EXPECT_EQ(0u, assertions());
    }
}

// After T1 stops on its own, the manager stays RUNNING. Once T2 stops too, the manager ends
// STOPPED.
TEST_F(OrderedManagerTest, RunningManagerStopsWhenItsLastTaskStopsOnItsOwn) {
    ScriptedTask& t1 = add("T1");
    ScriptedTask& t2 = add("T2");
    ASSERT_TRUE(startAndWait());
    t1.report(Task::STOPPING_STATE);
    t1.report(Task::STOPPED_STATE);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Task::RUNNING_STATE, m_manager.getTaskState());
    t2.report(Task::STOPPING_STATE);
    t2.report(Task::STOPPED_STATE);
    EXPECT_TRUE(m_manager.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, m_manager.getTaskState());
}

// The reports go straight to newTaskState as if they came from tasks. They are handled
// asynchronously, hence eventually. An unknown name and the change from RUNNING back to STARTING
// are only logged, and the manager stays RUNNING.
TEST_F(OrderedManagerTest, ReportsOfUnknownOrInvalidStatesAreIgnored) {
    ScriptedTask& t1 = add("T1");
    ASSERT_TRUE(startAndWait());
    m_manager.newTaskState("stranger", Task::STOPPED_STATE);
    m_manager.newTaskState("T1", Task::STARTING_STATE);       // RUNNING may not go back
    ASSERT_TRUE(eventually([&] { return m_capture.contains(kLogger, "T1 : invalid task state change : RUNNING --> STARTING"); }));
    EXPECT_TRUE(m_capture.contains(kLogger, "could not retrieve task with name \"stranger\""));
    EXPECT_EQ(Task::RUNNING_STATE, m_manager.getTaskState());
    (void)t1;
    EXPECT_TRUE(stopAndWait());
}

// The stop time-out is 300 ms and the exit time-out 600 ms. The stop completes well within that.
// The 700 ms pause outlasts the exit time-out, and the process is still alive with no kill logged.
TEST_F(OrderedManagerTest, StopKillExitCompletedInTimeNeitherKillsNorExits) {
    add("T1");
    ASSERT_TRUE(startAndWait());
    EXPECT_TRUE(m_manager.stopKillExit(ACE_Time_Value(0, 300000), ACE_Time_Value(0, 600000)));
    EXPECT_TRUE(m_manager.waitUntilDone());
    // Still alive after the exit time-out: both timers were cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(m_capture.contains("", "failed to stop task mgr"));
    EXPECT_EQ((std::vector<std::string>{"start:T1", "stop:T1"}), requests());
}

// A stop that does not complete in time becomes a kill: every task still
// to be asked gets its stop request at once.
TEST_F(OrderedManagerTest, StopTimeOutEscalatesToKill) {
    // The stop time-out is 200 ms and the exit time-out never expires. T2's MANUAL stop never
    // acknowledges, so after 200 ms the kill logs an error and sends T1 its stop. The reports then
    // let the manager finish.
    ScriptedTask& t1 = add("T1", ScriptedTask::AUTO, ScriptedTask::MANUAL);
    ScriptedTask& t2 = add("T2", ScriptedTask::AUTO, ScriptedTask::MANUAL);
    ASSERT_TRUE(startAndWait());
    m_journal.clear();
    ASSERT_TRUE(m_manager.stopKillExit(ACE_Time_Value(0, 200000), ACE_Time_Value::max_time));
    ASSERT_TRUE(m_journal.waitFor("stop:T2"));
    // T2 never acknowledges: only the kill asks T1.
    ASSERT_TRUE(m_journal.waitFor("stop:T1"));
    EXPECT_TRUE(m_capture.contains("", "failed to stop task mgr. Killing", ERROR_LOG_LEVEL));
    EXPECT_EQ((std::vector<std::string>{"stop:T2", "stop:T1"}), requests());
    for (ScriptedTask* pTask : {&t2, &t1}) {
        pTask->report(Task::STOPPING_STATE);
        pTask->report(Task::STOPPED_STATE);
    }
    EXPECT_TRUE(m_manager.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, m_manager.getTaskState());
}

// The configuration of the manager asks for a shutdown trace.
class TraceShutdownConfig : public ROConfiguration {
public:
    // Answers true for the shutdown-trace parameter and an empty ParameterValue for every other
    // name.
    void getParameter(const char* in_szName, ParameterValue& out_value) const override {
        if (std::string(in_szName) == "voxmantle.traceShutdown") out_value = true;
        else out_value = ParameterValue();
    }
};

// Each case first resets the four loggers to NOT_SET. Without the configuration nothing changes.
// With it, one debug "Tracing shutdown" line is logged, the first logger is set to WARN and the
// other three to TRACE. The final reset keeps the raised levels from leaking into later tests.
TEST_F(OrderedManagerTest, TraceShutdownRaisesTheShutdownLoggers) {
    const char* const names[] = {"telvaro.ace", "telvaro", "telvaro.thread", "telvaro.thread.TaskManager"};
    struct Case {
        const char* szName;
        bool bConfigured;
    } cases[] = {{"absent", false}, {"true", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        for (const char* szName : names) Logger(szName).setLogLevel(NOT_SET_LOG_LEVEL);
        m_manager.clearTasks();
        m_capture.clear();
        if (c.bConfigured) {
            ASSERT_TRUE(m_manager.configure(TSHandle<ROConfiguration>(new TraceShutdownConfig)));
        }
        add("T1");
        ASSERT_TRUE(startAndWait());
        ASSERT_TRUE(stopAndWait());
        EXPECT_EQ(c.bConfigured ? 1u : 0u, m_capture.countExact(kLogger, "Tracing shutdown", DEBUG_LOG_LEVEL));
        EXPECT_EQ(c.bConfigured ? WARN_LOG_LEVEL : NOT_SET_LOG_LEVEL, Logger("telvaro.ace").getLogLevel());
        for (const char* szName : {"telvaro", "telvaro.thread", "telvaro.thread.TaskManager"})
            EXPECT_EQ(c.bConfigured ? TRACE_LOG_LEVEL : NOT_SET_LOG_LEVEL, Logger(szName).getLogLevel()) << szName;
    }
    for (const char* szName : names) Logger(szName).setLogLevel(NOT_SET_LOG_LEVEL);
}

// While running, addTask answers false and clearTasks leaves the task in place. Each logs one
// assertion failure on the STOPPED check, 2 in all, and the manager still holds one task.
TEST_F(OrderedManagerTest, AddingAndClearingAreRefusedWhileRunning) {
    add("T1");
    ASSERT_TRUE(startAndWait());
    ScriptedTask* pLate = new ScriptedTask("late", m_journal, ScriptedTask::AUTO, ScriptedTask::AUTO);
    m_tasks.push_back(TaskManager::TaskPtr(pLate));
    EXPECT_FALSE(m_manager.addTask(m_tasks.back()));
    m_manager.clearTasks();
    EXPECT_EQ(2u, m_capture.count("", "Assertion failed (getTaskState() == Task::STOPPED_STATE)"));
    EXPECT_EQ(1u, m_manager.getNumTasks());
    EXPECT_TRUE(stopAndWait());
}

// ---------------------------------------------------------------------------
// Unordered manager

TEST_F(UnorderedManagerTest, StartsEveryTaskAtOnceAndStopsThemLastFirst) {
    // The unordered manager asks T2 to start while T1, being MANUAL, has not yet reported RUNNING.
    // It stays STARTING until both report, and stops them last first.
    add("T1", ScriptedTask::MANUAL);
    add("T2", ScriptedTask::MANUAL);
    ASSERT_TRUE(m_manager.start());
    ASSERT_TRUE(m_journal.waitFor("start:T2"));
    EXPECT_EQ(Task::STARTING_STATE, m_manager.getTaskState());
    for (const TaskManager::TaskPtr& hTask : m_tasks) dynamic_cast<ScriptedTask&>(*hTask).report(Task::RUNNING_STATE);
    EXPECT_TRUE(m_manager.waitForStart(kWait));
    m_journal.clear();
    EXPECT_TRUE(stopAndWait());
    EXPECT_EQ((std::vector<std::string>{"stop:T2", "stop:T1"}), requests());
}

// Unlike the ordered manager, an empty unordered manager completes its start.
TEST_F(UnorderedManagerTest, EmptyManagerRunsAtOnce) {
    EXPECT_TRUE(startAndWait());
    EXPECT_TRUE(stopAndWait());
}

// T2 refuses its start, so T3 is never asked and T1 is stopped.
TEST_F(UnorderedManagerTest, FailedStartStopsTheManager) {
    add("T1");
    add("T2", ScriptedTask::FAIL);
    add("T3");
    ASSERT_TRUE(m_manager.start());
    EXPECT_FALSE(m_manager.waitForStart(kWait));
    EXPECT_TRUE(m_manager.waitUntilDone());
    EXPECT_EQ((std::vector<std::string>{"start:T1", "start:T2", "stop:T1"}), requests());
}

// The unordered kill calls kill() on each task, T2 first. ScriptedTask::kill reports STOPPED
// itself, so waitUntilDone returns without the test reporting.
TEST_F(UnorderedManagerTest, KillKillsEveryTask) {
    add("T1", ScriptedTask::AUTO, ScriptedTask::MANUAL);
    add("T2", ScriptedTask::AUTO, ScriptedTask::MANUAL);
    ASSERT_TRUE(startAndWait());
    m_journal.clear();
    ASSERT_TRUE(m_manager.kill());
    EXPECT_TRUE(m_manager.waitUntilDone());
    EXPECT_EQ((std::vector<std::string>{"kill:T2", "kill:T1"}), requests());
}

// ---------------------------------------------------------------------------
// Real tasks

TEST(OrderedManagerWithThreadTasks, StartsAndStopsRealTasks) {
    // These are real thread tasks, three workers started and stopped in two rounds to show the
    // manager can restart. doWork runs a trivial function on worker1 and must succeed within
    // kWait. clearTasks at the end drops the manager's handles.
    Telvaro::Test::LogCapture capture;
    UserDefHandlerOrderTaskManager manager;
    manager.setTaskName("real");
    std::vector<AddTimeoutToBlockingOpTask*> vTasks;
    for (int i = 0; i < 3; ++i) {
        AddTimeoutToBlockingOpTask* pTask = new AddTimeoutToBlockingOpTask;
        pTask->setTaskName(("worker" + std::to_string(i)).c_str());
        vTasks.push_back(pTask);
        ASSERT_TRUE(manager.addTask(TaskManager::TaskPtr(pTask)));
    }
    for (int iRound = 0; iRound < 2; ++iRound) {
        ASSERT_TRUE(manager.start());
        ASSERT_TRUE(manager.waitForStart(kWait));
        for (AddTimeoutToBlockingOpTask* pTask : vTasks) EXPECT_EQ(Task::RUNNING_STATE, pTask->getTaskState());
        EXPECT_EQ(AddTimeoutToBlockingOpTask::WORK_SUCCESS, vTasks[1]->doWork([] { return true; }, kWait));
        ASSERT_TRUE(manager.stop());
        ASSERT_TRUE(manager.waitUntilDone());
        for (AddTimeoutToBlockingOpTask* pTask : vTasks) EXPECT_EQ(Task::STOPPED_STATE, pTask->getTaskState());
    }
    EXPECT_EQ(0u, capture.count("", "Assertion failed ("));
    manager.clearTasks();
}

// ---------------------------------------------------------------------------
// Handlers

class CountingHandler : public UserDefHandlerTaskManager::Handler {
public:
    // The handler counts its calls. Given a flag and the manager, it also records whether handle()
    // runs on the thread getThreadT(0) returns. An invalid Fallible result counts as not on that
    // thread.
    CountingHandler(std::atomic<int>& io_iCalls, std::atomic<bool>* io_pOnManagerThread = nullptr,
                    const UserDefHandlerTaskManager* in_pManager = nullptr)
        : m_iCalls(io_iCalls), m_pOnManagerThread(io_pOnManagerThread), m_pManager(in_pManager) {}
    void handle() override {
        if (m_pOnManagerThread && m_pManager) {
            const Fallible<ACE_thread_t> worker = m_pManager->getThreadT(0);
            *m_pOnManagerThread = worker.isValid() && ACE_OS::thr_equal(worker.value(), ACE_Thread::self());
        }
        ++m_iCalls;
    }

private:
    std::atomic<int>& m_iCalls;
    std::atomic<bool>* m_pOnManagerThread;
    const UserDefHandlerTaskManager* m_pManager;
};

// SIGWINCH is ignored by default, so a second one that reaches the default
// action does no harm.
TEST_F(OrderedManagerTest, SignalCallsTheHandlerOnceOnTheManagersThread) {
    // The first SIGWINCH calls the handler once, on the manager's thread. After a second signal
    // and a 100 ms pause, the count is still 1.
    add("T1");
    ASSERT_TRUE(startAndWait());
    std::atomic<int> iCalls{0};
    std::atomic<bool> bOnManagerThread{false};
    ACE_Sig_Set signals;
    signals.sig_add(SIGWINCH);
    ASSERT_TRUE(m_manager.registerSignalHandler(signals, new CountingHandler(iCalls, &bOnManagerThread, &m_manager)));
    ::kill(::getpid(), SIGWINCH);
    ASSERT_TRUE(eventually([&] { return iCalls == 1; }));
    EXPECT_TRUE(bOnManagerThread);
    ::kill(::getpid(), SIGWINCH);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1, iCalls.load());
    EXPECT_TRUE(stopAndWait());
}

// The stdin cases run in a child: this same program, with its standard
// input redirected, running only the case named in STMGR_STDIN_CHILD.
const char* childCase() { return std::getenv("STMGR_STDIN_CHILD"); }

// Runs the named child case with in_iStdinFd as standard input; its exit
// status.
int runChild(const char* in_szCase, int in_iStdinFd) {
    // This re-executes the running program through /proc/self/exe. Standard input is the given
    // descriptor, dup2'd onto 0. The environment is copied with the case marker added, and the
    // filter runs only StdinChild.<case>. It returns the exit code of a normal exit, 128 plus the
    // signal number of a killed child, or -1 if the spawn fails.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_iStdinFd, 0);
    std::vector<std::string> vEnv;
    for (char** p = environ; *p; ++p) vEnv.push_back(*p);
    vEnv.push_back(std::string("STMGR_STDIN_CHILD=") + in_szCase);
    std::vector<char*> envp;
    // &s[0] gives the writable char* the spawn needs. The strings in vEnv live until the function
    // returns, past the spawn.
    for (std::string& s : vEnv) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string strFilter = std::string("--gtest_filter=StdinChild.") + in_szCase;
    // argv needs non-const char*, so the path and the filter are passed through writable storage.
    char szExe[] = "/proc/self/exe";
    char* argv[] = {szExe, &strFilter[0], nullptr};
    pid_t pid = -1;
    const int iSpawn = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (iSpawn != 0) return -1;
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    // gtest exits 0 only when its selected tests pass, so 0 means the child case passed.
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}

// In the child: a running manager watching standard input.
struct StdinChildRun {
    // Raising kLogger to TRACE makes each read's trace line capturable. The manager runs one AUTO
    // task, and 'q' is registered as the stop character.
    StdinChildRun() {
        Logger(kLogger).setLogLevel(TRACE_LOG_LEVEL);
        manager.setTaskName("stdin");
        pTask = new ScriptedTask("T1", journal, ScriptedTask::AUTO, ScriptedTask::AUTO);
        manager.addTask(TaskManager::TaskPtr(pTask));
        EXPECT_TRUE(manager.start());
        EXPECT_TRUE(manager.waitForStart(kWait));
        EXPECT_TRUE(manager.registerStdinHandler('q', new CountingHandler(iCalls)));
    }
    ~StdinChildRun() {
        manager.stop();
        manager.waitUntilDone();
    }
    // Counts how many times the stdin handler was entered, one per read.
    size_t reads() const {
        return capture.countExact(kLogger, "entering StdinStopCharHandler::handle_input");
    }
    Telvaro::Test::LogCapture capture;
    Journal journal;
    std::atomic<int> iCalls{0};
    ScriptedTask* pTask = nullptr;
    UserDefHandlerOrderTaskManager manager;
};

// With /dev/null as input, the first read finds the end. After 300 ms there has still been only
// one read, so nothing polls repeatedly, and the handler was never called.
TEST(StdinChild, EndOfInput) {
    if (!childCase()) GTEST_SKIP() << "runs in a child process";
    StdinChildRun run;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // One read found the end of input; nothing polls it afterwards.
    EXPECT_EQ(1u, run.reads());
    EXPECT_TRUE(run.capture.contains(kLogger, "end of stdin : no longer waiting for the stop char"));
    EXPECT_EQ(0, run.iCalls.load());
}

// The pipe carries "ab\nqzz". The handler runs once, at q, and the bytes after it are never read.
TEST(StdinChild, StopChar) {
    if (!childCase()) GTEST_SKIP() << "runs in a child process";
    StdinChildRun run;
    EXPECT_TRUE(eventually([&] { return run.iCalls == 1; }));
    EXPECT_TRUE(run.capture.contains(kLogger, "read the stop char from stdin"));
    // "a", "b", "\n" and "q" were read one at a time; what follows is not.
    EXPECT_EQ(4u, run.reads());
}

// The parent-side cases skip when the marker is set and the child-side ones skip when it is not,
// so a plain run executes only the parent side.
TEST(StdinStopChar, EndOfInputStopsWatchingWithoutBusyLoop) {
    if (childCase()) GTEST_SKIP();
    // /dev/null gives the child an immediate end of input.
    const int iNull = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(iNull, 0);
    EXPECT_EQ(0, runChild("EndOfInput", iNull));
    ::close(iNull);
}

TEST(StdinStopChar, StopCharAfterOtherBytesCallsTheHandlerOnce) {
    if (childCase()) GTEST_SKIP();
    int aiPipe[2];
    // All six bytes are written before the spawn, so the child finds them already waiting.
    ASSERT_EQ(0, ::pipe(aiPipe));
    ASSERT_EQ(6, ::write(aiPipe[1], "ab\nqzz", 6));
    // The write end stays open: the child must stop at the stop character,
    // not at the end of input.
    EXPECT_EQ(0, runChild("StopChar", aiPipe[0]));
    ::close(aiPipe[0]);
    ::close(aiPipe[1]);
}

} // namespace
