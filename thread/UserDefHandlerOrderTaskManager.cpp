/*
 * Starts the managed tasks one at a time in table order and stops them one at a time in reverse
 * order, on top of the manager that starts or stops them all at once. The cursor m_uiIndex marks
 * the task whose report is awaited. startNextTask and stopNextTask issue a request at the cursor
 * and halt there until that task reports, and newTaskState_i moves the cursor on only when the
 * report comes from the task at it. Tasks found already running, or already stopped, will not
 * report again, so the walk passes over them at once. A failed start is kept in m_bStartFailed and
 * m_strFailedTask so that the caller can abandon the start and name the task.
 */
#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/UserDefHandlerOrderTaskManager.h>

#include <string>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.TaskManager")

namespace Telvaro {

namespace {
LogLevel knownLevel() { return fileScopeLogger()->getKnownLogLevel(); }
} // namespace

// The cursor starts on the first task and no failed start is recorded.
UserDefHandlerOrderTaskManager::UserDefHandlerOrderTaskManager()
    : UserDefHandlerTaskManager(), m_uiIndex(0), m_bStartFailed(false), m_strFailedTask() {}

UserDefHandlerOrderTaskManager::~UserDefHandlerOrderTaskManager() {}

void UserDefHandlerOrderTaskManager::onSvcEntry() {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerOrderTaskManager::onSvcEntry", knownLevel());
    // Every start walks from the first task, so a cursor left behind by an earlier stop is dropped
    // here.
    m_uiIndex = 0;
    // When a task refused the manager, checkRefusedTasks has already stopped it.
    if (!checkRefusedTasks()) return;
    // True means a start was issued and the manager now waits for that task's report, which
    // newTaskState_i handles.
    if (startNextTask(m_uiIndex)) return;
    // False with no failure means no task needed a start, for example an empty table, so the
    // manager stops rather than wait for a report that never comes.
    if (m_bStartFailed)
        abandonStart("task " + m_strFailedTask + " failed to start");
    else
        stop();
}

// io_uiIndex is read and moved. It ends on the task being waited for, or at the table size once
// the walk passes the end. Returns true when at least one start was issued.
bool UserDefHandlerOrderTaskManager::startNextTask(size_t& io_uiIndex) {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerOrderTaskManager::startNextTask", knownLevel());
    static const char* const s_szScope = "UserDefHandlerOrderTaskManager::startNextTask";
    TELVARO_LOG_DEBUG(*fileScopeLogger(), s_szScope << " : "
                                                    << "Upon entry, inout_uiIndexToStart=" << io_uiIndex);
    TELVARO_LOG_DEBUG(*fileScopeLogger(), s_szScope << " : "
                                                    << "m_taskVector.size()=" << m_taskVector.size());
    // Cleared on each call so that a failure from an earlier call is not reported again.
    m_bStartFailed = false;
    bool bResult = false;
    while (io_uiIndex < m_taskVector.size()) {
        TaskData& taskData = m_taskVector.at(io_uiIndex).second;
        // A task whose start an earlier call already issued is passed over, not started twice.
        if (taskData.isStartIssued()) {
            TELVARO_LOG_DEBUG(*fileScopeLogger(), s_szScope << " : "
                                                            << "Start already issued for task " << taskData.getName());
            ++io_uiIndex;
            continue;
        }
        // The state is taken before startTask, because it decides whether a report is still to
        // come.
        const Task::State notedState = taskData.getTaskState();
        if (!taskData.startTask()) {
            m_bStartFailed = true;
            m_strFailedTask = taskData.getName();
            // Moving the index to the end keeps later calls from starting anything else. With 4
            // tasks and task 1 failing, the index becomes 4.
            io_uiIndex = m_taskVector.size();
            TELVARO_LOG_DEBUG(*fileScopeLogger(), s_szScope << " : "
                                                            << "Upon exit, inout_uiIndexToStart=" << io_uiIndex);
            return false;
        }
        bResult = true;
        // A task that was not running yet will report: wait for it.
        if (notedState != Task::RUNNING_STATE) break;
        // Already running: it will not report again.
        if (m_uiStateCountVector[Task::RUNNING_STATE] >= m_taskVector.size()) setTaskState(Task::RUNNING_STATE);
        ++io_uiIndex;
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), s_szScope << " : "
                                                    << "Upon exit, inout_uiIndexToStart=" << io_uiIndex);
    return bResult;
}

// Walks from io_uiIndex towards the first task and returns true when at least one stop was issued.
// It halts on the first task that must still report STOPPED, leaving io_uiIndex on it.
bool UserDefHandlerOrderTaskManager::stopNextTask(size_t& io_uiIndex) {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerOrderTaskManager::stopNextTask", knownLevel());
    static const char* const s_szScope = "UserDefHandlerOrderTaskManager::stopNextTask";
    bool bResult = false;
    // Moving back from 0 wraps to the largest value, which ends the loop.
    while (io_uiIndex < m_taskVector.size()) {
        TaskData& taskData = m_taskVector.at(io_uiIndex).second;
        // A task still STOPPED that was never started needs no stop, except while the manager
        // itself is STARTING, when it is stopped all the same.
        if (taskData.getTaskState() == Task::STOPPED_STATE && getTaskState() != Task::STARTING_STATE &&
            !taskData.isStartIssued()) {
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "Task " << taskData.getName() << " does not need to be stopped");
            --io_uiIndex;
            continue;
        }
        if (taskData.isStopIssued()) {
            TELVARO_LOG_DEBUG(*fileScopeLogger(), s_szScope << " : "
                                                            << "Stop already issued for task " << taskData.getName());
            --io_uiIndex;
            continue;
        }
        TELVARO_LOG_DEBUG(*fileScopeLogger(), s_szScope << " : "
                                                        << "Stopping task " << taskData.getName());
        if (!taskData.stopTask()) {
            // The task refused the request (the ERROR line is written): go
            // on with the task before it rather than leave the tasks that
            // are still running without a stop.  The manager completes when
            // every task has reported STOPPED.
            --io_uiIndex;
            continue;
        }
        bResult = true;
        // The cursor stays on this task, so its STOPPED report in newTaskState_i is the one that
        // moves the walk on.
        if (taskData.getTaskState() != Task::STOPPED_STATE) break;
        // The task stopped at once and will not report, so completion is checked here instead.
        completeStopIfAllStopped();
        --io_uiIndex;
    }
    return bResult;
}

void UserDefHandlerOrderTaskManager::handleMOCallStop() {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerOrderTaskManager::handleMOCallStop", knownLevel());
    configureTraceShutdown();
    if (m_taskVector.empty()) {
        stopCompleted();
        return;
    }
    // The stop begins with the last task; the table is not empty here.
    m_uiIndex = m_taskVector.size() - 1;
    // Nothing was asked to stop: complete now when every task is stopped,
    // otherwise when the last of them reports it.
    if (!stopNextTask(m_uiIndex)) completeStopIfAllStopped();
}

void UserDefHandlerOrderTaskManager::handleMOCallKill() {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerOrderTaskManager::handleMOCallKill", knownLevel());
    configureTraceShutdown();
    if (m_taskVector.empty()) Assertion(false, "! m_taskVector.empty()", *fileScopeLogger(), __FILE__, __LINE__);
    m_uiIndex = m_taskVector.size() - 1;
    // Each call halts on a task that still has to report and leaves the cursor on it; the next
    // call finds that task stop-issued and goes on past it. With 3 running tasks the calls stop
    // tasks 2, 1 and 0, and the fourth call returns false, so every stop is issued without
    // waiting.
    while (stopNextTask(m_uiIndex)) {
    }
    // Tasks that were all stopped already will not report again.
    completeStopIfAllStopped();
}

MOCallStatus UserDefHandlerOrderTaskManager::newTaskState_i(const char* in_szTaskName, Task::State in_state) {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerOrderTaskManager::newTaskState_i", knownLevel());
    TaskIterator taskIter;
    if (!validateNewTaskState_i(in_szTaskName, in_state, taskIter)) return MOCALL_SUCCESS;
    if (taskIter == m_taskVector.end()) {
        Assertion(false, "taskIter != m_taskVector.end()", *fileScopeLogger(), __FILE__, __LINE__);
        return MOCALL_FAILURE;
    }
    // A repeated report of the same state changes nothing and the counters are left as they are.
    if (taskIter->second.getTaskState() == in_state) return MOCALL_SUCCESS;
    recordTaskState(taskIter->second, in_state);
    const size_t uiSize = m_taskVector.size();
    const std::string strName(in_szTaskName ? in_szTaskName : "");
    // Only a report from the task at the cursor moves the walk; reports from other tasks only
    // update the counters.
    const bool bAtCursor = m_uiIndex < uiSize && strName == m_taskVector.at(m_uiIndex).second.getName();
    switch (getTaskState()) {
    case Task::STOPPED_STATE: break;
    case Task::STARTING_STATE:
        if (in_state == Task::RUNNING_STATE) {
            // The last task to report RUNNING completes the start, whatever the cursor is.
            if (m_uiStateCountVector[Task::RUNNING_STATE] >= uiSize) {
                setTaskState(Task::RUNNING_STATE);
            } else if (bAtCursor) {
                // The cursor passes the task that just reported, and the next task is started.
                ++m_uiIndex;
                // A task that cannot be started ends the start.
                if (!startNextTask(m_uiIndex) && m_bStartFailed)
                    abandonStart("task " + m_strFailedTask + " failed to start");
            }
        } else if (in_state == Task::STOPPED_STATE || in_state == Task::STOPPING_STATE) {
            TELVARO_LOG_INFO(*fileScopeLogger(), "One task failed to start, stopping TaskManager " << getName());
            stop();
        }
        break;
    case Task::RUNNING_STATE:
        // All tasks are down or going down on their own, so the manager stops too.
        if (m_uiStateCountVector[Task::STARTING_STATE] == 0 && m_uiStateCountVector[Task::RUNNING_STATE] == 0) stop();
        break;
    case Task::STOPPING_STATE:
        // The last STOPPED report completes the stop.
        if (in_state == Task::STOPPED_STATE && m_uiStateCountVector[Task::STOPPED_STATE] >= uiSize) {
            stopCompleted();
        } else if (bAtCursor) {
            // At cursor 0 the decrement wraps to the largest value, so stopNextTask issues
            // nothing.
            --m_uiIndex;
            stopNextTask(m_uiIndex);
        }
        break;
    }
    return MOCALL_SUCCESS;
}

} // namespace Telvaro
