/*
 * Keeps a named record for each task with its last reported state and whether a start or stop
 * request is pending, and counts how many tasks are in each of the four states. addTask registers
 * the manager as observer and seeds the record from the state the task returns. recordTaskState
 * moves a task's count from its old state to the reported one. TaskData's startTask, stopTask and
 * killTask issue requests and set the pending flags, which onTaskReport clears when a matching
 * report arrives. A task that refuses the observer is dropped and its name kept in
 * m_vRefusedTasks.
 */
#include <telvaro/Assertion.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/Logger.h>
#include <telvaro/TaskManagerImpl.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.TaskManager")

namespace Telvaro {

namespace {
// Level handed to each TraceScope in this file.
LogLevel knownLevel() { return fileScopeLogger()->getKnownLogLevel(); }
} // namespace

const Logger& TaskManagerImpl::getLogger() { return *fileScopeLogger(); }

// --- TaskData ---

bool TaskManagerImpl::TaskData::startTask() {
    TraceScope trace(*fileScopeLogger(), "TaskManagerImpl::TaskData::startTask", knownLevel());
    // A start is refused while a start or a stop is still pending for this task.
    if (m_bStartIssued) {
        Assertion(false, "m_bStartIssued == false", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    if (m_bStopIssued) {
        Assertion(false, "m_bStopIssued == false", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    if (m_hTask.isNull()) {
        Assertion(false, "!m_hTask.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    if (!m_hTask->start()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "TaskManager::start : failed to start task " << getName());
        return false;
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "TaskManagerImpl::TaskData::startTask"
                                              << " : "
                                              << "start() task " << getName() << " : success");
    // Stays pending until a STARTING or RUNNING report clears it.
    m_bStartIssued = true;
    return true;
}

// A task that stops on its own (its work is done, or its start failed) may
// have stopped, and closed its queue, before its reports of STOPPING and
// STOPPED reach the manager: the manager's record then still says it runs.
// Such a task is not asked to stop (it would refuse, its queue being
// closed); its reports complete the manager's stop as an acknowledged stop
// request would.
bool TaskManagerImpl::TaskData::takeStopOnItsOwn() {
    // False for a null task, or for a record that is STOPPED with no start pending. For example, a
    // record saying RUNNING for a task that now answers STOPPING counts as a stop already issued.
    if (m_hTask.isNull() || (m_taskState == Task::STOPPED_STATE && !m_bStartIssued)) return false;
    const Task::State state = m_hTask->getTaskState();
    if (state != Task::STOPPING_STATE && state != Task::STOPPED_STATE) return false;
    m_bStopIssued = true;
    return true;
}

bool TaskManagerImpl::TaskData::stopTask() {
    TraceScope trace(*fileScopeLogger(), "TaskManagerImpl::TaskData::stopTask", knownLevel());
    // Checked first, so a task already stopping is not asked to stop.
    if (takeStopOnItsOwn()) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "TaskManagerImpl::TaskData::stopTask : task " << getName()
                                                  << " is stopping on its own : its report completes the stop");
        return true;
    }
    if (m_hTask.isNull() || !m_hTask->stop()) {
        // Refused because it stopped on its own meanwhile: the same as above.
        if (takeStopOnItsOwn()) return true;
        TELVARO_LOG_ERROR(*fileScopeLogger(), "TaskManager::stop : failed to stop task " << getName());
        return false;
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "TaskManagerImpl::TaskData::stopTask"
                                              << " : "
                                              << "stop() task " << getName() << " : success");
    // Pending until a STOPPING or STOPPED report clears it.
    m_bStopIssued = true;
    return true;
}

bool TaskManagerImpl::TaskData::killTask() {
    // Same handling as stopTask, using kill instead of stop.
    if (takeStopOnItsOwn()) return true;
    if (m_hTask.isNull() || !m_hTask->kill()) {
        if (takeStopOnItsOwn()) return true;
        TELVARO_LOG_ERROR(*fileScopeLogger(), "TaskManager::kill : failed to kill task " << getName());
        return false;
    }
    m_bStopIssued = true;
    return true;
}

bool TaskManagerImpl::TaskData::onTaskReport(Task::State in_state) {
    m_taskState = in_state;
    // A report in the requested direction ends that request: STARTING or RUNNING clears a pending
    // start, STOPPING or STOPPED a pending stop.
    if (in_state == Task::STARTING_STATE || in_state == Task::RUNNING_STATE) m_bStartIssued = false;
    if (in_state == Task::STOPPED_STATE || in_state == Task::STOPPING_STATE) m_bStopIssued = false;
    return true;
}

void TaskManagerImpl::TaskData::reset() {
    m_taskState = Task::STOPPED_STATE;
    m_bStartIssued = false;
    m_bStopIssued = false;
}

// --- TaskManagerImpl ---

TaskManagerImpl::TaskManagerImpl() : m_taskVector(), m_uiStateCountVector{0, 0, 0, 0}, m_vRefusedTasks() {}

TaskManagerImpl::~TaskManagerImpl() {}

bool TaskManagerImpl::addTask(TaskPtr in_hTask, const char* in_szName) {
    TraceScope trace(*fileScopeLogger(), "TaskManagerImpl::addTask", knownLevel());
    if (in_hTask.isNull()) {
        Assertion(false, "!in_hTask.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    if (!in_szName) {
        Assertion(false, "in_szName != 0", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    const std::string strName(in_szName);
    // A duplicate name fails the insert and leaves the existing entry untouched.
    std::pair<TaskIterator, bool> insertResult = m_taskVector.insert(strName, TaskData(in_hTask));
    if (!insertResult.second) {
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "adding a task to task manager. Task with name " << strName << " already there");
        return false;
    }
    Task::State state = Task::STOPPED_STATE;
    // The task answers with its current state, which seeds the new record.
    if (!in_hTask->addTaskObserver(LimitedObjPtr<TaskObserver>(this), state)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "TaskManager::addTask : failed to setTaskObserver on task " << strName);
        // The task will never report to the manager: do not keep an entry
        // that a start would wait for, and make that start fail.
        m_taskVector.erase(strName);
        m_vRefusedTasks.push_back(strName);
        return false;
    }
    // An unknown state would index outside the counters, so it is replaced by STOPPED.
    if (!isKnownState(state)) {
        Assertion(false, "isKnownState(state)", *fileScopeLogger(), __FILE__, __LINE__);
        state = Task::STOPPED_STATE;
    }
    insertResult.first->second.onTaskReport(state);
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "TaskManagerImpl::addTask"
                                              << " : "
                                              << "Task Manager added Task " << strName << " in state "
                                              << Task::getStateString(state));
    ++m_uiStateCountVector[state];
    return true;
}

void TaskManagerImpl::clearTasks_i() {
    // Unregisters the manager from each task before the records go away.
    for (TaskIterator it = m_taskVector.begin(); it != m_taskVector.end(); ++it) {
        const TaskPtr& hTask = it->second.getTask();
        if (!hTask.isNull()) hTask->removeTaskObserver(LimitedObjPtr<TaskObserver>(this));
    }
    m_taskVector.clear();
    for (unsigned& uiCount : m_uiStateCountVector) uiCount = 0;
    m_vRefusedTasks.clear();
}

void TaskManagerImpl::invalidTaskStateChange(const char* in_szTaskName, Task::State in_from, Task::State in_to) {
    TaskWithStateImpl::logInvalidTaskChange(in_from, in_to, in_szTaskName, ERROR_LOG_LEVEL, *fileScopeLogger());
}

void TaskManagerImpl::recordTaskState(TaskData& io_taskData, Task::State in_state) {
    const Task::State currentState = io_taskData.getTaskState();
    // A zero count for the old state means counters and records disagree; it is asserted instead
    // of letting the unsigned count wrap. For example, with STOPPED at 1, a RUNNING report makes
    // STOPPED 0 and adds 1 to RUNNING.
    if (m_uiStateCountVector[currentState] == 0)
        Assertion(false, "m_uiStateCountVector[currentState] > 0", *fileScopeLogger(), __FILE__, __LINE__);
    else
        --m_uiStateCountVector[currentState];
    io_taskData.onTaskReport(in_state);
    ++m_uiStateCountVector[in_state];
}

} // namespace Telvaro
