/*
 * Hands out Proxy objects that each act as a separate task over one shared task.
 * m_uiNumStartedProxy counts the started proxies under the shared task's recursive state mutex:
 * the first proxy start starts the shared task, and the last proxy stop stops it. Each Proxy
 * registers as an observer of the shared task and follows its reported states. m_bAwaitSharedStop
 * marks the proxy whose stop ended the shared task, so that its waitUntilDone waits for the shared
 * task. AutoStartProxyHelper keeps one proxy started for its own lifetime.
 */
#include <telvaro/SharedTaskProxyImpl.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <ace/Guard_T.h>
#include <ace/OS_NS_string.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.SharedTask")

namespace Telvaro {

// --- SharedTaskProxyImpl -------------------------------------------------------------------

CountedObjPtr<ManageableWaitableStartTask, TSReferenceCount> SharedTaskProxyImpl::getManageableTask() {
    // Each call makes a new Proxy that registers itself as an observer. The two getters differ
    // only in the reference-count type of the returned pointer.
    return CountedObjPtr<ManageableWaitableStartTask, TSReferenceCount>(new Proxy(*this));
}

CountedObjPtr<ManageableWaitableStartTask, ReferenceCount> SharedTaskProxyImpl::getManageableTaskNoTS() {
    return CountedObjPtr<ManageableWaitableStartTask, ReferenceCount>(new Proxy(*this));
}

unsigned long SharedTaskProxyImpl::getNumStartedProxy() const {
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, getStateMutex(), 0);
    return m_uiNumStartedProxy;
}

// --- Proxy ---------------------------------------------------------------------------------------

SharedTaskProxyImpl::Proxy::Proxy(SharedTaskProxyImpl& in_sharedTask)
    : ManageableTaskManageableImpl(), TaskObserver(), m_sharedTask(in_sharedTask), m_bAwaitSharedStop(false) {
    setTaskName(m_sharedTask.getTaskName());
    Task::State ignoredState = Task::STOPPED_STATE;
    // The proxy is registered at construction and removed in the destructor, so its newTaskState
    // can receive the shared task's reports for its whole life.
    m_sharedTask.addTaskObserver(LimitedObjPtr<TaskObserver>(this), ignoredState);
}

SharedTaskProxyImpl::Proxy::~Proxy() { m_sharedTask.removeTaskObserver(LimitedObjPtr<TaskObserver>(this)); }

bool SharedTaskProxyImpl::Proxy::start() {
    if (getTaskState() != STOPPED_STATE) {
        Assertion(false, "getTaskState() == STOPPED_STATE", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    ACE_Recursive_Thread_Mutex& sharedMutex = m_sharedTask.getStateMutex();
    // The shared mutex is held across m_sharedTask.start(). It is recursive, so calls made on this
    // thread while it is held can take it again.
    sharedMutex.acquire();
    switch (m_sharedTask.getTaskState()) {
    case STOPPED_STATE: {
        // For the first proxy the count goes from 0 to 1, the proxy becomes STARTING, and the
        // shared start runs. For a second proxy while the shared task is RUNNING the count goes
        // from 1 to 2, and the proxy copies RUNNING.
        if (++(m_sharedTask.m_uiNumStartedProxy) != 1)
            Assertion(false, "++(m_sharedTask.m_uiNumStartedProxy) == 1", *fileScopeLogger(), __FILE__, __LINE__);
        m_bAwaitSharedStop = false;
        setTaskState(STARTING_STATE);
        const bool bResult = m_sharedTask.start();
        if (!bResult) {
            // The shared task did not start and will report nothing: this
            // proxy is not started either.
            --(m_sharedTask.m_uiNumStartedProxy);
            setTaskState(STOPPED_STATE);
        }
        sharedMutex.release();
        return bResult;
    }
    case STARTING_STATE:
    case RUNNING_STATE: {
        const Task::State sharedState = m_sharedTask.getTaskState();
        if (!(++(m_sharedTask.m_uiNumStartedProxy) > 1))
            Assertion(false, "++(m_sharedTask.m_uiNumStartedProxy) > 1", *fileScopeLogger(), __FILE__, __LINE__);
        m_bAwaitSharedStop = false;
        setTaskState(sharedState);
        sharedMutex.release();
        return true;
    }
    // A shared task that is still stopping is waited out, then this start is retried from the top.
    case STOPPING_STATE:
        sharedMutex.release();
        m_sharedTask.waitUntilDone();
        return start();
    default:
        sharedMutex.release();
        Assertion(false, "0", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
}

bool SharedTaskProxyImpl::Proxy::stop() {
    switch (getTaskState()) {
    case STOPPED_STATE:
    case STOPPING_STATE: return true;
    case STARTING_STATE:
    case RUNNING_STATE: break;
    default: Assertion(false, "0", *fileScopeLogger(), __FILE__, __LINE__); return false;
    }
    ACE_Recursive_Thread_Mutex& sharedMutex = m_sharedTask.getStateMutex();
    sharedMutex.acquire();
    // The shared proxy count should never be zero while this proxy is STARTING or RUNNING.
    if (m_sharedTask.m_uiNumStartedProxy == 0) {
        // The count never wraps below zero.
        sharedMutex.release();
        Assertion(false, "m_sharedTask.m_uiNumStartedProxy > 0", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // With proxies A and B started the count is 2: stopping A only drops it to 1 and marks A
    // STOPPED, while stopping B brings it to 0 and stops the shared task.
    if (--(m_sharedTask.m_uiNumStartedProxy) > 0) {
        sharedMutex.release();
        setTaskState(STOPPED_STATE);
        return true;
    }
    const Task::State sharedState = m_sharedTask.getTaskState();
    switch (sharedState) {
    case STARTING_STATE:
    case RUNNING_STATE:
        m_bAwaitSharedStop = true;
        sharedMutex.release();
        setTaskState(STOPPING_STATE);
        // The shared stop runs after the mutex is released; the proxy becomes STOPPED later
        // through newTaskState or waitUntilDone.
        return m_sharedTask.stop();
    case STOPPING_STATE:
        m_bAwaitSharedStop = true;
        sharedMutex.release();
        setTaskState(STOPPING_STATE);
        return true;
    case STOPPED_STATE:
        sharedMutex.release();
        setTaskState(STOPPED_STATE);
        return true;
    default:
        sharedMutex.release();
        Assertion(false, "0", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
}

// A proxy never kills the shared task; kill only gives up this proxy's use of it, just as stop
// does.
bool SharedTaskProxyImpl::Proxy::kill() { return stop(); }

bool SharedTaskProxyImpl::Proxy::waitUntilDone() {
    // A proxy that ended the shared task waits for it even when the shared
    // task's reports have already made the proxy STOPPED: its owner may
    // destroy the shared task once this returns.
    const bool bAwait = m_bAwaitSharedStop.exchange(false);
    if (!bAwait && getTaskState() == STOPPED_STATE) return true;
    ACE_Recursive_Thread_Mutex& sharedMutex = m_sharedTask.getStateMutex();
    sharedMutex.acquire();
    const unsigned long uiNumStarted = m_sharedTask.m_uiNumStartedProxy;
    // Without a stop of its own: others still use the shared task when more
    // than this proxy is started.  After its own last stop: a started proxy
    // means the shared task was started again, which happens only after the
    // run this proxy stopped has ended.
    if ((!bAwait && uiNumStarted > 1) || (bAwait && uiNumStarted > 0)) {
        setTaskState(STOPPED_STATE);
        sharedMutex.release();
        return true;
    }
    sharedMutex.release();
    // The shared wait runs with the mutex released, and the proxy is marked STOPPED whatever the
    // wait returns.
    const bool bResult = m_sharedTask.waitUntilDone();
    setTaskState(STOPPED_STATE);
    return bResult;
}

bool SharedTaskProxyImpl::Proxy::waitForStart(ACE_Time_Value in_timeout) {
    return ManageableTaskManageableImpl::waitForStart(in_timeout);
}

// STARTING is ignored because start has already set the proxy's state. RUNNING only promotes a
// STARTING proxy, so a proxy already stopped is not revived. Both STOPPING and STOPPED end the
// proxy, under the proxy's own state mutex.
void SharedTaskProxyImpl::Proxy::newTaskState(const char* in_szTaskName, Task::State in_state) {
    if (!in_szTaskName || ACE_OS::strcmp(in_szTaskName, m_sharedTask.getTaskName()) != 0)
        Assertion(false, "ACE_OS_String::strcmp(in_szTaskName, m_sharedTask.getTaskName()) == 0", *fileScopeLogger(),
                  __FILE__, __LINE__);
    ACE_GUARD(ACE_Recursive_Thread_Mutex, guard, m_stateMutex);
    switch (in_state) {
    case STARTING_STATE: break;
    case RUNNING_STATE:
        if (getTaskState() == STARTING_STATE) setTaskState_i(RUNNING_STATE);
        break;
    case STOPPING_STATE:
    case STOPPED_STATE:
        if (getTaskState() != STOPPED_STATE) setTaskState_i(STOPPED_STATE);
        break;
    default: Assertion(false, "0", *fileScopeLogger(), __FILE__, __LINE__); break;
    }
}

void SharedTaskProxyImpl::Proxy::readyForWork(const char*) {}

void SharedTaskProxyImpl::Proxy::notReadyForWork(const char*, const char*) {}

// --- AutoStartProxyHelper ------------------------------------------------------------------

SharedTaskProxyImpl::AutoStartProxyHelper::AutoStartProxyHelper(SharedTaskProxyImpl& in_sharedTask)
    : m_pProxy(in_sharedTask.getManageableTaskNoTS()) {
    // Starts the proxy for the helper's lifetime; the result of the start is not checked.
    m_pProxy->start();
}

// Stops and waits before releasing the helper's reference, so the shared task has finished when
// this proxy's count was the last one.
SharedTaskProxyImpl::AutoStartProxyHelper::~AutoStartProxyHelper() {
    m_pProxy->stop();
    m_pProxy->waitUntilDone();
    m_pProxy = CountedObjPtr<ManageableWaitableStartTask, ReferenceCount>();
}

} // namespace Telvaro
