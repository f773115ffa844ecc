/*
 * Shares one underlying task among many users by counting calls to start and stop under one mutex.
 * The first start calls start_i. Later starts only add to the count, and only the stop that brings
 * the stop count up to the start count calls stop_i or kill_i. waitUntilDone lets a single caller
 * run waitUntilDone_i while other callers block on the condition. Afterwards it resets the state
 * to STOPPED and both counts to zero, so the next start is a first start again. Observers may be
 * added or removed only while the task is stopped.
 */
#include <telvaro/SharedTaskImpl.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <ace/Guard_T.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.SharedTask")

namespace Telvaro {

// m_condition is built on m_mutex, so m_mutex must already be constructed, which depends on the
// order in which the class declares them.
SharedTaskImpl::SharedTaskImpl(bool in_bWaitOnStop)
    : m_bWaitOnStop(in_bWaitOnStop),
      m_taskState(Task::STOPPED_STATE),
      m_uiNumStart(0),
      m_uiNumStop(0),
      m_bWaiting(false),
      m_mutex(),
      m_condition(m_mutex) {}

// The shared task has to be stopped and waited for before destruction, or this assertion fires.
SharedTaskImpl::~SharedTaskImpl() {
    ACE_GUARD(ACE_Thread_Mutex, guard, m_mutex);
    Assertion(m_taskState == Task::STOPPED_STATE, "m_taskState == Task::STOPPED_STATE", *fileScopeLogger(), __FILE__,
              __LINE__);
}

bool SharedTaskImpl::start() {
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "SharedTaskImpl::start"
                                              << " : "
                                              << "Task name = " << getTaskName());
    {
        ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, m_mutex, false);
        while (m_taskState == Task::STOPPING_STATE) m_condition.wait();
        // The count grows on every call, including failed ones. For example, three starts give
        // m_uiNumStart 3 but call start_i only once, and each later start succeeds only while the
        // task is RUNNING.
        if (m_uiNumStart++ != 0) {
            if (m_taskState == Task::RUNNING_STATE) return true;
            Assertion(false, "m_taskState == Task::RUNNING_STATE", *fileScopeLogger(), __FILE__, __LINE__);
            return false;
        }
        if (m_taskState != Task::STOPPED_STATE) {
            Assertion(false, "m_taskState == Task::STOPPED_STATE", *fileScopeLogger(), __FILE__, __LINE__);
            return false;
        }
        m_taskState = Task::RUNNING_STATE;
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "SharedTaskImpl::start"
                                                  << " : "
                                                  << "Starting shared task " << getTaskName());
        // start_i runs with the mutex held. On failure the lock is released before the undo below,
        // because stop and waitUntilDone take the mutex themselves.
        if (start_i()) return true;
    }
    // Undo the start so that the next one is a first start again.
    stop();
    // If m_bWaitOnStop is set, stop has already waited, so this call finds STOPPED and returns at
    // once.
    waitUntilDone();
    return false;
}

bool SharedTaskImpl::stop() {
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "SharedTaskImpl::stop"
                                              << " : "
                                              << "Task name = " << getTaskName());
    return stopOrKill(false);
}

bool SharedTaskImpl::kill() { return stopOrKill(true); }

// With m_uiNumStart at 3, the first two stops only raise m_uiNumStop and return true. The third
// stop sets STOPPING and calls stop_i or kill_i. Equal counts mean the task has no start to undo,
// so the call succeeds as long as the task is not RUNNING.
bool SharedTaskImpl::stopOrKill(bool in_bKill) {
    bool bResult = false;
    {
        ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, m_mutex, false);
        if (!in_bKill) {
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "SharedTaskImpl::stop"
                                                      << " : "
                                                      << "m_uiNumStop=" << m_uiNumStop
                                                      << ", m_uiNumStart=" << m_uiNumStart);
        }
        if (m_uiNumStop > m_uiNumStart) {
            Assertion(false, "m_uiNumStop <= m_uiNumStart", *fileScopeLogger(), __FILE__, __LINE__);
            return false;
        }
        if (m_uiNumStop == m_uiNumStart) {
            if (m_taskState == Task::RUNNING_STATE) {
                Assertion(false, "m_taskState != Task::RUNNING_STATE", *fileScopeLogger(), __FILE__, __LINE__);
                return false;
            }
            return true;
        }
        if (++m_uiNumStop < m_uiNumStart) return true;
        m_taskState = Task::STOPPING_STATE;
        if (!in_bKill) {
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "SharedTaskImpl::stop"
                                                      << " : "
                                                      << "Stopping shared task " << getTaskName());
            bResult = stop_i();
        } else {
            bResult = kill_i();
        }
    }
    // The wait happens after the guard is released, because waitUntilDone locks the same
    // non-recursive ACE mutex.
    if (!m_bWaitOnStop) return bResult;
    const bool bWaitResult = waitUntilDone();
    return bResult && bWaitResult;
}

bool SharedTaskImpl::waitUntilDone() {
    {
        ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, m_mutex, false);
        if (m_taskState == Task::STOPPED_STATE) return true;
        if (m_taskState != Task::RUNNING_STATE && m_taskState != Task::STOPPING_STATE) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), Task::getStateString(m_taskState)
                                                      << " : invalid state in "
                                                      << "SharedTaskImpl::waitUntilDone");
            return false;
        }
        // Only one caller runs waitUntilDone_i. Other callers sleep until it broadcasts STOPPED.
        if (m_bWaiting) {
            while (m_taskState != Task::STOPPED_STATE) m_condition.wait();
            return true;
        }
        m_bWaiting = true;
    }
    // The lock is not held during the wait, so stop calls and starts that are waiting can still
    // reach the mutex meanwhile.
    const bool bResult = waitUntilDone_i();
    {
        ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, m_mutex, false);
        m_taskState = Task::STOPPED_STATE;
        // Resetting both counts is what turns the next start back into a first start.
        m_uiNumStart = 0;
        m_uiNumStop = 0;
        m_bWaiting = false;
    }
    // The broadcast wakes both the other waiters here and starts blocked on STOPPING.
    m_condition.broadcast();
    return bResult;
}

bool SharedTaskImpl::addTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver, Task::State& out_currentState) {
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, m_mutex, false);
    // The set of observers may only change while the task is stopped.
    if (m_taskState != Task::STOPPED_STATE) {
        Assertion(false, "m_taskState == Task::STOPPED_STATE", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    return addTaskObserver_i(in_pObserver, out_currentState);
}

bool SharedTaskImpl::removeTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver) {
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, m_mutex, false);
    if (m_taskState != Task::STOPPED_STATE) {
        Assertion(false, "m_taskState == Task::STOPPED_STATE", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    return removeTaskObserver_i(in_pObserver);
}

Task::State SharedTaskImpl::getSharedState() const {
    // If the lock cannot be taken, this reports STOPPED; the count getters below report 0.
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, m_mutex, Task::STOPPED_STATE);
    return m_taskState;
}

unsigned long SharedTaskImpl::getNumStart() const {
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, m_mutex, 0);
    return m_uiNumStart;
}

unsigned long SharedTaskImpl::getNumStop() const {
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, m_mutex, 0);
    return m_uiNumStop;
}

} // namespace Telvaro
