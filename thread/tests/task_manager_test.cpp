// The task table shared by the task managers: the insertion-ordered hash
// map under it, adding (names, duplicates, observers refused), clearing,
// the per-entry start/stop bookkeeping and the state counters.  The tasks
// are scripted stand-ins that record what the manager asks of them.
#include <telvaro/HashMapVector.h>
#include <telvaro/TaskManagerImpl.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Telvaro;

namespace {

// The logger name under which TaskManagerImpl writes the lines these tests match exactly.
const char* const kLogger = "voxmantle.thread.TaskManager";

// One journal is shared by every scripted task of a test, so it shows the order of calls across
// tasks.
typedef std::vector<std::string> Journal;

class ScriptedTask : public virtual ManageableTask {
public:
    // The initial state is what the task reports when an observer is added; the tests never change
    // it after that.
    ScriptedTask(const std::string& in_strName, Journal& io_journal, Task::State in_state = STOPPED_STATE)
        : m_strName(in_strName), m_journal(io_journal), m_state(in_state) {}
    // Each operation appends "verb:name" to the journal and returns the result the test has set,
    // true by default.
    bool start() override {
        m_journal.push_back("start:" + m_strName);
        return m_bStartResult;
    }
    bool stop() override {
        m_journal.push_back("stop:" + m_strName);
        return m_bStopResult;
    }
    bool kill() override {
        m_journal.push_back("kill:" + m_strName);
        return m_bKillResult;
    }
    bool waitUntilDone() override { return true; }
    Task::State getTaskState() const override { return m_state; }
    // The call is journaled even when refused; on success the current state goes back through
    // out_state, and the manager counts the task under that state.
    bool addTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver, Task::State& out_state) override {
        m_journal.push_back("observe:" + m_strName);
        if (m_bRefuseObserver) return false;
        m_pObserver = in_pObserver;
        out_state = m_state;
        return true;
    }
    // Returns whether the given observer was the one stored, and clears the stored observer either
    // way.
    bool removeTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver) override {
        m_journal.push_back("unobserve:" + m_strName);
        const bool bFound = m_pObserver == in_pObserver;
        m_pObserver = nullptr;
        return bFound;
    }
    const char* getTaskName() const override { return m_strName.c_str(); }

    std::string m_strName;
    Journal& m_journal;
    Task::State m_state;
    bool m_bStartResult = true;
    bool m_bStopResult = true;
    bool m_bKillResult = true;
    bool m_bRefuseObserver = false;
    // Non-null only while a manager has the task registered;
    // ClearDetachesEveryTaskInInsertionOrder checks that it is cleared.
    LimitedObjPtr<TaskObserver> m_pObserver;
};

// The table alone; the task operations are the concrete managers'.
class TableOnly : public TaskManagerImpl {
public:
    // The lifecycle operations are stubs; the tests only exercise the table and the per-entry
    // bookkeeping inherited from TaskManagerImpl.
    bool start() override { return true; }
    bool stop() override { return true; }
    bool kill() override { return true; }
    bool waitUntilDone() override { return true; }
    Task::State getTaskState() const override { return STOPPED_STATE; }
    void newTaskState(const char*, Task::State) override {}
    void readyForWork(const char*) override {}
    void notReadyForWork(const char*, const char*) override {}

    // Dereferences the result of find without checking it, so the name must already be in the
    // table.
    TaskData& entry(const std::string& in_strName) { return m_taskVector.find(in_strName)->second; }
    // Feeds a state through the same recording path a real task report takes, so the issued flags
    // and the counters are updated.
    void report(const std::string& in_strName, Task::State in_state) { recordTaskState(entry(in_strName), in_state); }
    std::vector<unsigned> counters() const {
        // One counter per state value, from STOPPED (0) to STOPPING (3).
        return {m_uiStateCountVector[0], m_uiStateCountVector[1], m_uiStateCountVector[2], m_uiStateCountVector[3]};
    }
};

class TaskManagerTableTest : public ::testing::Test {
protected:
    // The raw pointer lets a test set the task's results, and the kept handle keeps the task alive
    // after the table drops it.
    TaskManager::TaskPtr task(const std::string& in_strName, Task::State in_state = Task::STOPPED_STATE) {
        ScriptedTask* pTask = new ScriptedTask(in_strName, m_journal, in_state);
        m_tasks.push_back(pTask);
        m_handles.push_back(TaskManager::TaskPtr(pTask));
        return m_handles.back();
    }
    size_t assertions(const std::string& in_strText) const {
        // Counts only the assertion whose condition text matches, whichever logger wrote it.
        return m_capture.count("", "Assertion failed (" + in_strText + ")");
    }

    Telvaro::Test::LogCapture m_capture;
    Journal m_journal;
    std::vector<ScriptedTask*> m_tasks;
    // Keep the tasks alive after the table lets them go.
    std::vector<TaskManager::TaskPtr> m_handles;
    TableOnly m_table;
};

TEST(HashMapVectorTest, KeepsInsertionOrderAndFirstValueOfAKey) {
    HashMapVector<std::string, int> map;
    const char* keys[] = {"zeta", "alpha", "mid", "beta"};
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(map.insert(keys[i], i).second);
    // A second insert of "alpha" fails and returns the entry already there, whose value is still 1
    // and not 99.
    std::pair<HashMapVector<std::string, int>::iterator, bool> again = map.insert("alpha", 99);
    EXPECT_FALSE(again.second);
    EXPECT_EQ(1, again.first->second);
    std::vector<std::string> order;
    for (auto it = map.begin(); it != map.end(); ++it) order.push_back(it->first);
    EXPECT_EQ((std::vector<std::string>{"zeta", "alpha", "mid", "beta"}), order);
    // getIndex is the position in insertion order: "mid" was inserted third, so it is at index 2.
    EXPECT_EQ(2u, map.find("mid").getIndex());
    EXPECT_TRUE(map.find("none") == map.end());

    // A copy owns its own entries.
    HashMapVector<std::string, int> copy(map);
    // Changing the copy leaves the original's "zeta" at 0.
    copy.find("zeta")->second = 7;
    EXPECT_EQ(0, map.find("zeta")->second);

    // Erasing keeps the order and the index of the later entries.
    EXPECT_TRUE(map.erase("alpha"));
    EXPECT_FALSE(map.erase("alpha"));
    // After "alpha" is erased, "mid" moves from index 2 to 1, and "beta" keeps its value 3.
    EXPECT_EQ(1u, map.find("mid").getIndex());
    EXPECT_EQ(3, map.find("beta")->second);
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(map.find("beta") == map.end());
}

TEST_F(TaskManagerTableTest, AddRegistersTheObserverAndCountsTheReportedState) {
    // Adding registers the table itself as the task's observer and counts the task under the state
    // it reported back.
    EXPECT_TRUE(m_table.addTask(task("io")));
    EXPECT_TRUE(m_table.addTask(task("tick", Task::RUNNING_STATE)));
    EXPECT_EQ((Journal{"observe:io", "observe:tick"}), m_journal);
    EXPECT_EQ(static_cast<TaskObserver*>(&m_table), m_tasks[0]->m_pObserver.get());
    // io is STOPPED (index 0) and tick is RUNNING (index 2), giving {1, 0, 1, 0}.
    EXPECT_EQ((std::vector<unsigned>{1, 0, 1, 0}), m_table.counters());
    EXPECT_EQ(Task::RUNNING_STATE, m_table.entry("tick").getTaskState());
    EXPECT_TRUE(m_capture.hasExact(kLogger, "TaskManagerImpl::addTask : Task Manager added Task tick in state RUNNING",
                                   DEBUG_LOG_LEVEL));
}

TEST_F(TaskManagerTableTest, DuplicateNameIsRefusedAndTheFirstTaskKept) {
    EXPECT_TRUE(m_table.addTask(task("io")));
    TaskManager::TaskPtr second = task("io");
    EXPECT_FALSE(m_table.addTask(second));
    // The explicit name overrides the task's own name, so "other" added as "io" clashes too.
    EXPECT_FALSE(m_table.addTask(task("other"), "io"));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "adding a task to task manager. Task with name io already there",
                                   ERROR_LOG_LEVEL));
    EXPECT_EQ(1u, m_table.getNumTasks());
    // The table keeps the first task registered as io; the refused duplicate was not counted, as
    // the STOPPED counter of 1 shows.
    EXPECT_EQ(m_tasks[0], m_table.entry("io").getTask().get());
    EXPECT_TRUE(second->getTaskState() == Task::STOPPED_STATE);
    EXPECT_EQ((std::vector<unsigned>{1, 0, 0, 0}), m_table.counters());
}

TEST_F(TaskManagerTableTest, NullTaskIsRefused) {
    EXPECT_FALSE(m_table.addTask(TaskManager::TaskPtr()));
    EXPECT_FALSE(m_table.addTask(TaskManager::TaskPtr(), "x"));
    // Both overloads assert on a null handle, so two assertion lines are expected.
    EXPECT_EQ(2u, m_capture.count("", "Assertion failed (!in_hTask.isNull())"));
    EXPECT_EQ(0u, m_table.getNumTasks());
}

// A task that refuses the observer would never report: it is not kept, and
// the manager remembers it so that its next start fails.
TEST_F(TaskManagerTableTest, RefusedObserverLeavesNoEntryAndIsRemembered) {
    // Refusing the observer means the task would never report its state, so the table does not
    // keep the entry.
    EXPECT_TRUE(m_table.addTask(task("io")));
    TaskManager::TaskPtr refusing = task("busy", Task::RUNNING_STATE);
    m_tasks.back()->m_bRefuseObserver = true;
    EXPECT_FALSE(m_table.addTask(refusing));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "TaskManager::addTask : failed to setTaskObserver on task busy",
                                   ERROR_LOG_LEVEL));
    EXPECT_EQ(1u, m_table.getNumTasks());
    EXPECT_TRUE(m_table.getTaskVector().find("busy") == m_table.getTaskVector().end());
    // The refused task reported RUNNING but is not counted; only io is counted, under STOPPED.
    EXPECT_EQ((std::vector<unsigned>{1, 0, 0, 0}), m_table.counters());
    EXPECT_EQ((std::vector<std::string>{"busy"}), m_table.getRefusedTasks());
    // Clearing the table also forgets the refused tasks.
    m_table.clearTasks();
    EXPECT_FALSE(m_table.hasRefusedTasks());
}

TEST_F(TaskManagerTableTest, ClearDetachesEveryTaskInInsertionOrder) {
    // Clearing an empty table makes no call on any task.
    m_table.clearTasks_i();
    EXPECT_TRUE(m_journal.empty());
    for (const char* szName : {"c", "a", "b"}) m_table.addTask(task(szName, Task::RUNNING_STATE));
    m_journal.clear();
    // Each task is detached in insertion order (c, a, b), the counters return to zero and every
    // stored observer is cleared.
    m_table.clearTasks();
    EXPECT_EQ((Journal{"unobserve:c", "unobserve:a", "unobserve:b"}), m_journal);
    EXPECT_EQ(0u, m_table.getNumTasks());
    EXPECT_EQ((std::vector<unsigned>{0, 0, 0, 0}), m_table.counters());
    for (ScriptedTask* pTask : m_tasks) EXPECT_TRUE(pTask->m_pObserver.isNull());
}

TEST_F(TaskManagerTableTest, StartIsNotIssuedTwiceBeforeTheTaskAnswers) {
    m_table.addTask(task("io"));
    TaskManagerImpl::TaskData& data = m_table.entry("io");
    // A successful startTask calls start and sets the start flag until the task reports a state.
    EXPECT_TRUE(data.startTask());
    EXPECT_TRUE(data.isStartIssued());
    EXPECT_TRUE(m_capture.hasExact(kLogger, "TaskManagerImpl::TaskData::startTask : start() task io : success",
                                   DEBUG_LOG_LEVEL));
    // While the start is outstanding a second startTask fails its assertion and does not call the
    // task, so the journal gets no extra start.
    EXPECT_FALSE(data.startTask());
    EXPECT_EQ(1u, assertions("m_bStartIssued == false"));
    // The STARTING report clears the start flag, so the next startTask calls the task again.
    m_table.report("io", Task::STARTING_STATE);
    EXPECT_FALSE(data.isStartIssued());
    EXPECT_TRUE(data.startTask());
    EXPECT_EQ((Journal{"observe:io", "start:io", "start:io"}), m_journal);

    // An outstanding stop also blocks a start.
    m_table.report("io", Task::RUNNING_STATE);
    // With a stop outstanding, a start is refused under a different assertion.
    EXPECT_TRUE(data.stopTask());
    EXPECT_FALSE(data.startTask());
    EXPECT_EQ(1u, assertions("m_bStopIssued == false"));
    // The STOPPING report clears the stop flag.
    m_table.report("io", Task::STOPPING_STATE);
    EXPECT_FALSE(data.isStopIssued());
}

TEST_F(TaskManagerTableTest, FailedOperationsAreLoggedAndLeaveTheFlags) {
    struct Case {
        const char* szName;
        std::function<bool(TaskManagerImpl::TaskData&)> operation;
        std::function<void(ScriptedTask&)> refuse;
        const char* szError;
    } cases[] = {
        {"start", [](TaskManagerImpl::TaskData& d) { return d.startTask(); },
         [](ScriptedTask& t) { t.m_bStartResult = false; }, "TaskManager::start : failed to start task t-start"},
        {"stop", [](TaskManagerImpl::TaskData& d) { return d.stopTask(); },
         [](ScriptedTask& t) { t.m_bStopResult = false; }, "TaskManager::stop : failed to stop task t-stop"},
        {"kill", [](TaskManagerImpl::TaskData& d) { return d.killTask(); },
         [](ScriptedTask& t) { t.m_bKillResult = false; }, "TaskManager::kill : failed to kill task t-kill"},
    };
    // Each case adds its own task named t-<operation>, makes that operation fail, and checks that
    // the error is logged and neither flag is left set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        const std::string strName = std::string("t-") + c.szName;
        m_table.addTask(task(strName));
        c.refuse(*m_tasks.back());
        TaskManagerImpl::TaskData& data = m_table.entry(strName);
        EXPECT_FALSE(c.operation(data));
        EXPECT_TRUE(m_capture.hasExact(kLogger, c.szError, ERROR_LOG_LEVEL));
        EXPECT_FALSE(data.isStartIssued());
        EXPECT_FALSE(data.isStopIssued());
    }
}

// stopTask does not look at the flags (its callers do); a kill counts as an
// issued stop.
TEST_F(TaskManagerTableTest, StopAndKillMarkTheStopIssued) {
    // Both stops and the kill reach the task, as the journal shows, and all of them mark the stop
    // issued.
    m_table.addTask(task("io", Task::RUNNING_STATE));
    TaskManagerImpl::TaskData& data = m_table.entry("io");
    EXPECT_TRUE(data.stopTask());
    EXPECT_TRUE(data.stopTask());
    EXPECT_TRUE(data.killTask());
    EXPECT_TRUE(data.isStopIssued());
    EXPECT_EQ((Journal{"observe:io", "stop:io", "stop:io", "kill:io"}), m_journal);
    // The STOPPED report clears the stop flag and moves io from the RUNNING counter to the STOPPED
    // one, giving {1, 0, 0, 0}.
    m_table.report("io", Task::STOPPED_STATE);
    EXPECT_FALSE(data.isStopIssued());
    EXPECT_EQ((std::vector<unsigned>{1, 0, 0, 0}), m_table.counters());
    // After a reset the entry reads STOPPED.
    data.reset();
    EXPECT_EQ(Task::STOPPED_STATE, data.getTaskState());
}

TEST_F(TaskManagerTableTest, InvalidChangeIsLoggedWithBothStates) {
    // Static call: the line names the task and gives the old and new states.
    TaskManagerImpl::invalidTaskStateChange("io", Task::STOPPING_STATE, Task::RUNNING_STATE);
    EXPECT_TRUE(m_capture.hasExact(kLogger, "io : invalid task state change : STOPPING --> RUNNING", ERROR_LOG_LEVEL));
}

} // namespace
