#include <telvaro/ManageableTaskManageableImpl.h>

#include <telvaro/Assertion.h>
#include <telvaro/SharedAlarmHolders.h>

#include <ace/Guard_T.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.ManageableTask")

namespace Telvaro {

// Every task shares the one overload alarm: its holders are counted (one
// task coming back under its marks leaves it on while others are still over
// theirs), and it is cleared once no task has been over its marks for the
// settle time (SharedAlarmHolders.h).

ManageableTaskManageableImpl::ManageableTaskManageableImpl()
    : m_strTaskName(),
      m_vObservers(),
      m_stateMutex(),
      m_stateCondition(),
      m_bReadyForWork(false),
      m_pNotReadyForWorkAlarm(),
      m_bHoldsOverloadAlarm(false) {
    m_pNotReadyForWorkAlarm = AlarmRegistry::getInstance().addAlarm(new TaskOverloadAlarm(), true);
    Assertion(!m_pNotReadyForWorkAlarm.isNull(), "! m_pNotReadyForWorkAlarm.isNull()", *fileScopeLogger(), __FILE__,
              __LINE__);
}

ManageableTaskManageableImpl::~ManageableTaskManageableImpl() {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskManageableImpl dtor", fileScopeLogger()->getLogLevel());
    // The alarm is shared and counts its holders: give back this task's share
    // or the process stays overloaded for good.
    if (m_bHoldsOverloadAlarm && !m_pNotReadyForWorkAlarm.isNull()) SharedAlarmHolders::release(m_pNotReadyForWorkAlarm);
}

bool ManageableTaskManageableImpl::addTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver,
                                                   Task::State& out_currentState) {
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_stateMutex, false);
    if (in_pObserver.isNull()) {
        Assertion(false, "! in_pObserver.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    m_vObservers.push_back(in_pObserver);
    out_currentState = getTaskState();
    return true;
}

bool ManageableTaskManageableImpl::removeTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver) {
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_stateMutex, false);
    for (ObserverVector::iterator it = m_vObservers.begin(); it != m_vObservers.end(); ++it) {
        if (*it == in_pObserver) {
            m_vObservers.erase(it);
            return true;
        }
    }
    return false;
}

// Observers are told from a copy of the list, each only while it is still
// registered: an observer may add or remove observers (itself included)
// during its call without making the walk skip or repeat anyone.  One added
// during the call is not told of this change: it received the new state as
// its starting point.
bool ManageableTaskManageableImpl::isObserver_i(const LimitedObjPtr<TaskObserver>& in_pObserver) const {
    for (ObserverVector::const_iterator it = m_vObservers.begin(); it != m_vObservers.end(); ++it) {
        if (*it == in_pObserver) return true;
    }
    return false;
}

void ManageableTaskManageableImpl::setTaskName(const char* in_szName) { m_strTaskName = in_szName ? in_szName : ""; }

void ManageableTaskManageableImpl::setTaskState(Task::State in_state) {
    ACE_GUARD(ACE_Recursive_Thread_Mutex, guard, m_stateMutex);
    setTaskState_i(in_state);
}

void ManageableTaskManageableImpl::setTaskState_i(Task::State in_state) {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskManageableImpl::setTaskState_i",
                     fileScopeLogger()->getLogLevel());
    if (in_state == getTaskState()) return;
    m_taskState.store(in_state, std::memory_order_release);
    const ObserverVector vObservers(m_vObservers);
    for (size_t i = 0; i < vObservers.size(); ++i) {
        if (isObserver_i(vObservers[i])) vObservers[i]->newTaskState(m_strTaskName.c_str(), in_state);
    }
    m_stateCondition.broadcast();
    TELVARO_LOG_DEBUG(*fileScopeLogger(), m_strTaskName << " state = " << Task::getStateString(in_state));
}

void ManageableTaskManageableImpl::readyForWork() {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskManageableImpl::readyForWork",
                     fileScopeLogger()->getLogLevel());
    ACE_GUARD(ACE_Recursive_Thread_Mutex, guard, m_stateMutex);
    readyForWork_i();
}

void ManageableTaskManageableImpl::notReadyForWork(const char* in_szReason) {
    ACE_GUARD(ACE_Recursive_Thread_Mutex, guard, m_stateMutex);
    notReadyForWork_i(in_szReason);
}

void ManageableTaskManageableImpl::readyForWork_i() {
    if (isReadyForWork()) return;
    if (m_bHoldsOverloadAlarm && !m_pNotReadyForWorkAlarm.isNull()) SharedAlarmHolders::release(m_pNotReadyForWorkAlarm);
    m_bHoldsOverloadAlarm = false;
    m_bReadyForWork.store(true, std::memory_order_release);
    const ObserverVector vObservers(m_vObservers);
    for (size_t i = 0; i < vObservers.size(); ++i) {
        if (isObserver_i(vObservers[i])) vObservers[i]->readyForWork(m_strTaskName.c_str());
    }
}

void ManageableTaskManageableImpl::notReadyForWork_i(const char* in_szReason) {
    if (!isReadyForWork()) return;
    const char* szReason = in_szReason ? in_szReason : "";
    if (!m_bHoldsOverloadAlarm && !m_pNotReadyForWorkAlarm.isNull()) {
        SharedAlarmHolders::hold(m_pNotReadyForWorkAlarm);
        m_bHoldsOverloadAlarm = true;
    }
    m_bReadyForWork.store(false, std::memory_order_release);
    const ObserverVector vObservers(m_vObservers);
    for (size_t i = 0; i < vObservers.size(); ++i) {
        if (isObserver_i(vObservers[i])) vObservers[i]->notReadyForWork(m_strTaskName.c_str(), szReason);
    }
}

void ManageableTaskManageableImpl::setReadyForWorkFlag_i(bool in_bReady) {
    // A task made ready this way gives back its share of the overload alarm
    // as well, or no later readiness change would ever turn it off.
    if (in_bReady && m_bHoldsOverloadAlarm && !m_pNotReadyForWorkAlarm.isNull()) {
        SharedAlarmHolders::release(m_pNotReadyForWorkAlarm);
        m_bHoldsOverloadAlarm = false;
    }
    m_bReadyForWork.store(in_bReady, std::memory_order_release);
}

bool ManageableTaskManageableImpl::waitForStart(ACE_Time_Value in_timeout) {
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_stateMutex, false);
    const Task::State state = getTaskState();
    switch (state) {
    case STARTING_STATE: {
        const bool bForever = in_timeout == ACE_Time_Value::max_time;
        // On the monotonic clock: a wall clock that is set meanwhile changes
        // nothing.
        const MonotonicDeadline::Value deadline =
            bForever ? MonotonicDeadline::Value() : MonotonicDeadline::after(in_timeout);
        // Waits for the change that ends the start; a spurious wake-up does
        // not count as one.
        while (getTaskState() == STARTING_STATE) {
            if (m_stateCondition.wait(m_stateMutex, bForever ? 0 : &deadline) == -1) break;
        }
        break;
    }
    case STOPPED_STATE:
    case RUNNING_STATE:
    case STOPPING_STATE: break;
    default: Assertion(false, "0", *fileScopeLogger(), __FILE__, __LINE__); return false;
    }
    return getTaskState() == RUNNING_STATE;
}

} // namespace Telvaro
