// The task table every concrete task manager shares: the tasks by name in
// insertion order, what each last reported, the starts and stops the
// manager issued and are not yet acknowledged, and one counter per state.
//
// The table has no lock: it is filled and emptied while the manager is
// STOPPED, on the caller's thread, and otherwise only touched on the
// manager's own thread.
#ifndef TELVARO_TASKMANAGERIMPL_H
#define TELVARO_TASKMANAGERIMPL_H

#include <telvaro/HashMapVector.h>
#include <telvaro/Logger.h>
#include <telvaro/TaskManager.h>

#include <functional>
#include <string>
#include <vector>

namespace Telvaro {

class TaskManagerImpl : public virtual TaskManager {
public:
    // One entry's bookkeeping.
    class TaskData {
    public:
        TaskData() : m_hTask(), m_taskState(Task::STOPPED_STATE), m_bStartIssued(false), m_bStopIssued(false) {}
        explicit TaskData(const TaskPtr& in_hTask)
            : m_hTask(in_hTask), m_taskState(Task::STOPPED_STATE), m_bStartIssued(false), m_bStopIssued(false) {}

        // start() of the task, refused (assertion, false) while a start or
        // a stop is outstanding.
        bool startTask();
        // stop() of the task; does not look at the flags.  A task already
        // stopping or stopped on its own, its reports not yet recorded, is
        // not asked: the stop counts as issued.
        bool stopTask();
        // kill() of the task; the same for a task stopping on its own.
        bool killTask();
        // When the task's own state is STOPPING or STOPPED while the
        // manager has a report of it still to come (its record is not
        // STOPPED, or a start was issued): records the stop as issued, its
        // reports completing it, and gives true.
        bool takeStopOnItsOwn();
        // Records a reported state and acknowledges what it answers; true.
        bool onTaskReport(Task::State in_state);
        // STOPPED, nothing outstanding.
        void reset();

        // The last state the task reported to the manager.
        Task::State getTaskState() const { return m_taskState; }
        bool isStartIssued() const { return m_bStartIssued; }
        bool isStopIssued() const { return m_bStopIssued; }
        const TaskPtr& getTask() const { return m_hTask; }
        // The task's own name.
        const char* getName() const { return m_hTask.isNull() ? "" : m_hTask->getName(); }

    private:
        TaskPtr m_hTask;
        Task::State m_taskState;
        bool m_bStartIssued;
        bool m_bStopIssued;
    };

    typedef HashMapVector<std::string, TaskData, std::hash<std::string>> TaskHashMapVector;
    typedef TaskHashMapVector::iterator TaskIterator;

    TaskManagerImpl();
    // Releases the table; the tasks are not told (the concrete manager
    // detaches itself first).
    ~TaskManagerImpl() override;
    TaskManagerImpl(const TaskManagerImpl&) = delete;
    TaskManagerImpl& operator=(const TaskManagerImpl&) = delete;

    using TaskManager::addTask;
    // Adds the task under in_szName and registers the manager as its
    // observer.  False on a duplicate name (table unchanged), on a null
    // task or name, and when the task refuses the observer: that entry is
    // then taken out again and the name remembered, so that the next start
    // of the manager fails instead of waiting for a task that will never
    // report (hasRefusedTasks).
    bool addTask(TaskPtr in_hTask, const char* in_szName) override;
    void clearTasks() override { clearTasks_i(); }
    // Removes the manager from every task's observers, in insertion order,
    // empties the table and zeroes the counters.
    void clearTasks_i();

    // Logs a refused state change at ERROR on the task-manager logger.
    static void invalidTaskStateChange(const char* in_szTaskName, Task::State in_from, Task::State in_to);
    // A state the counters can index.
    static bool isKnownState(int in_iState) { return in_iState >= STOPPED_STATE && in_iState <= STOPPING_STATE; }
    // "voxmantle.thread.TaskManager".
    static const Logger& getLogger();

    // Tasks added since the last clearTasks that refused the manager as
    // observer.
    bool hasRefusedTasks() const { return !m_vRefusedTasks.empty(); }
    const std::vector<std::string>& getRefusedTasks() const { return m_vRefusedTasks; }

    size_t getNumTasks() const { return m_taskVector.size(); }
    unsigned getStateCount(Task::State in_state) const {
        return isKnownState(in_state) ? m_uiStateCountVector[in_state] : 0;
    }
    TaskHashMapVector& getTaskVector() { return m_taskVector; }

protected:
    // Moves one unit from the entry's recorded state's counter to in_state's
    // and records it.
    void recordTaskState(TaskData& io_taskData, Task::State in_state);

    TaskHashMapVector m_taskVector;
    unsigned m_uiStateCountVector[4];
    std::vector<std::string> m_vRefusedTasks;
};

} // namespace Telvaro

#endif
