/*
 * Runs a JRunnable on a thread spawned through an ACE_Thread_Manager and tracks its state for
 * observers. JThread and the spawned thread share one reference-counted ThreadFuncData, which
 * holds the runnable, the observer list and an atomic state. The thread function takes its own
 * reference, so that data outlives the JThread while the thread runs. The runnable reports RUNNING
 * and STOPPING to ThreadFuncData as its RunningObserver; JThread sets STARTING in start and
 * STOPPING in stop or kill, and the thread function sets STOPPED once run returns. Each change
 * reaches every TaskObserver outside the lock.
 */
#include <telvaro/JThread.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <ace/OS_NS_Thread.h>
#include <ace/OS_NS_string.h>

#include <algorithm>
#include <new>
#include <sched.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.JThread")

namespace Telvaro {

namespace {
// The JThread and the worker thread each hold one of these to the same data, and each releases it
// from its own thread.
typedef CountedObjPtr<JThread::ThreadFuncData, TSReferenceCount> ThreadFuncDataPtr;

const Logger& unitLogger() { return *fileScopeLogger(); }
} // namespace

// ------------------------------------------------------------ ThreadFuncData

JThread::ThreadFuncData::ThreadFuncData(const RunnablePtr& in_pRunnable)
    : m_mutex(), m_pRunnable(in_pRunnable), m_jThreadState(Task::STOPPED_STATE), m_vObservers() {}

JThread::ThreadFuncData::~ThreadFuncData() {
    // The runnable may outlive this data: it must not keep reporting here.
    if (!m_pRunnable.isNull()) m_pRunnable->setRunningObserver(LimitedObjPtr<JRunnable::RunningObserver>());
}

JThread::RunnablePtr JThread::ThreadFuncData::getRunnable() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pRunnable;
}

void JThread::ThreadFuncData::setRunnable(const RunnablePtr& in_pRunnable) {
    // pOld keeps the old runnable alive past the lock, so its observer is cleared without holding
    // m_mutex.
    RunnablePtr pOld;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pOld = m_pRunnable;
        m_pRunnable = in_pRunnable;
    }
    // Setting the same runnable again keeps its registration; any other previous runnable stops
    // reporting here.
    if (!pOld.isNull() && pOld.get() != in_pRunnable.get())
        pOld->setRunningObserver(LimitedObjPtr<JRunnable::RunningObserver>());
}

const char* JThread::ThreadFuncData::getName() const {
    // The runnable stays alive while it is held here; it is replaced only
    // while STOPPED.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pRunnable.isNull() ? "???" : m_pRunnable->getName();
}

void JThread::ThreadFuncData::addObserver(LimitedObjPtr<TaskObserver> in_pObserver) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vObservers.push_back(in_pObserver);
}

bool JThread::ThreadFuncData::removeObserver(LimitedObjPtr<TaskObserver> in_pObserver) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find(m_vObservers.begin(), m_vObservers.end(), in_pObserver);
    if (it == m_vObservers.end()) return false;
    m_vObservers.erase(it);
    return true;
}

void JThread::ThreadFuncData::notify(Task::State in_state) {
    // Observers and runnable are copied under the lock and called after it is released, so a
    // callback may call addObserver or getName on this data without blocking on m_mutex, which is
    // not recursive.
    std::vector<LimitedObjPtr<TaskObserver>> vObservers;
    RunnablePtr pRunnable;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        vObservers = m_vObservers;
        pRunnable = m_pRunnable;
    }
    const char* szName = pRunnable.isNull() ? "???" : pRunnable->getName();
    for (auto& pObserver : vObservers)
        if (!pObserver.isNull()) pObserver->newTaskState(szName, in_state);
}

void JThread::ThreadFuncData::newTaskState(Task::State in_state) {
    TraceScope trace(unitLogger(), "JThread::ThreadFuncData::newTaskState", unitLogger().getKnownLogLevel());
    // exchange returns the old state, so setting the state already held notifies no one.
    if (m_jThreadState.exchange(in_state, std::memory_order_acq_rel) == in_state) return;
    notify(in_state);
}

bool JThread::ThreadFuncData::changeTaskState(Task::State in_expected, Task::State in_state) {
    Task::State expected = in_expected;
    // On failure compare_exchange_strong writes the current state into expected, which is
    // discarded; only the returned bool tells whether the move from in_expected happened.
    if (!m_jThreadState.compare_exchange_strong(expected, in_state, std::memory_order_acq_rel)) return false;
    // A move to the same state succeeds but notifies no one.
    if (in_expected != in_state) notify(in_state);
    return true;
}

void JThread::ThreadFuncData::runnableRunning() {
    // A stop issued while STARTING wins: the RUNNING report is then dropped.
    if (changeTaskState(Task::STARTING_STATE, Task::RUNNING_STATE)) return;
    // Any state other than STOPPING at this point trips the assertion below.
    if (getState() == Task::STOPPING_STATE) return;
    Assertion(false, "m_jThreadState == Task::STOPPING_STATE", unitLogger(), __FILE__, __LINE__);
}

void JThread::ThreadFuncData::runnableStopping() {
    TraceScope trace(unitLogger(), "JThread::ThreadFuncData::runnableStopping", unitLogger().getKnownLogLevel());
    newTaskState(Task::STOPPING_STATE);
}

// ------------------------------------------------------------ JThread

JThread::JThread(const RunnablePtr& in_pRunnable, ACE_Thread_Manager& in_manager)
    : ManageableTask(), ObjectWithLoggerImpl(*fileScopeLogger()), m_pThrFuncData(new ThreadFuncData(in_pRunnable)),
      m_pThreadManager(&in_manager), m_iGroupId(-1), m_hThread(), m_priority(Priority::NORMAL) {
    TraceScope trace(unitLogger(), "JThread ctor", unitLogger().getKnownLogLevel());
    // Runs last in the constructor, once m_pThrFuncData exists, because it hands that pointer to
    // the runnable as its observer.
    initialize();
}

JThread::~JThread() {
    TraceScope trace(getLogger(), "JThread dtor", getLogger().getKnownLogLevel());
    Assertion(getTaskState() == Task::STOPPED_STATE, "getTaskState() == Task::STOPPED_STATE", getLogger(), __FILE__,
              __LINE__);
    // A thread still running holds its own reference to the thread data.
}

void JThread::initialize() {
    TraceScope trace(unitLogger(), "JThread::initialize", unitLogger().getKnownLogLevel());
    m_logger = LoggingIdLogger(*fileScopeLogger());
    // Ids are cleared first, so the logger names only the current runnable.
    m_logger.clearLoggingIds();
    RunnablePtr pRunnable = m_pThrFuncData->getRunnable();
    if (!pRunnable.isNull()) {
        m_logger.addLoggingId(pRunnable->getName());
        // A raw pointer is handed over; ThreadFuncData's destructor and setRunnable clear the
        // registration again.
        pRunnable->setRunningObserver(m_pThrFuncData.get());
    }
}

bool JThread::setRunnable(const RunnablePtr& in_pRunnable) {
    TraceScope trace(getLogger(), "JThread::setRunnable", getLogger().getKnownLogLevel());
    if (getTaskState() != Task::STOPPED_STATE) {
        Assertion(false, "getTaskState() == Task::STOPPED_STATE", getLogger(), __FILE__, __LINE__);
        // The running thread keeps the runnable it works on.
        return false;
    }
    // The thread data swaps the runnable and detaches the old one before the new one is registered
    // below.
    m_pThrFuncData->setRunnable(in_pRunnable);
    if (!in_pRunnable.isNull()) {
        m_logger.addLoggingId(in_pRunnable->getName());
        in_pRunnable->setRunningObserver(m_pThrFuncData.get());
    }
    return true;
}

bool JThread::start() {
    TraceScope trace(getLogger(), "JThread::start", getLogger().getKnownLogLevel());
    RunnablePtr pRunnable = m_pThrFuncData->getRunnable();
    if (pRunnable.isNull()) {
        Assertion(false, "! m_thrFuncData.m_pRunnable.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    const char* szName = pRunnable->getName();
    // A null or empty name is refused before any state changes.
    if (!szName || ACE_OS::strcmp(szName, "") == 0) {
        Assertion(false, "ACE_OS_String::strcmp(getTaskName(), \"\")", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // Starting a thread that is still running would give the runnable two
    // threads.
    if (getTaskState() != Task::STOPPED_STATE) {
        Assertion(false, "getTaskState() == Task::STOPPED_STATE", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // STARTING is set before the spawn, so a runnable that reports RUNNING at once finds the
    // STARTING state that runnableRunning's compare-exchange expects.
    m_pThrFuncData->newTaskState(Task::STARTING_STATE);

    // The worker holds its own reference to the thread data.
    ThreadFuncDataPtr* pArg = new (std::nothrow) ThreadFuncDataPtr(m_pThrFuncData);
    // After a successful spawn the thread function deletes this heap copy of the counted pointer;
    // after a failed spawn it is deleted below, so the extra reference is released once either
    // way.
    if (!pArg) return false;
    ACE_thread_t threadId;
    ACE_hthread_t hThread;
    const int iGroupId = m_pThreadManager->spawn(&JThread::_JThread_thr_func, pArg, THR_NEW_LWP | THR_JOINABLE,
                                                 &threadId, &hThread, m_priority.toAce(), -1, nullptr, 0);
    // The group id is stored even when negative, which makes waitUntilDone return at once.
    m_iGroupId = iGroupId;
    if (iGroupId < 0) {
        delete pArg;
        return false;
    }
    m_hThread = hThread;
    return true;
}

bool JThread::stop() {
    TraceScope trace(getLogger(), "JThread::stop", getLogger().getKnownLogLevel());
    const Task::State state = getTaskState();
    // STOPPING and STOPPED report success without acting. Otherwise the result is the runnable's
    // terminate result, or true when there is no runnable.
    if (state != Task::STARTING_STATE && state != Task::RUNNING_STATE) return true;
    m_pThrFuncData->newTaskState(Task::STOPPING_STATE);
    RunnablePtr pRunnable = m_pThrFuncData->getRunnable();
    return pRunnable.isNull() ? true : pRunnable->terminate();
}

bool JThread::kill() {
    TraceScope trace(getLogger(), "JThread::kill", getLogger().getKnownLogLevel());
    // Unlike stop, kill also acts in STOPPING and requests termination again.
    if (getTaskState() == Task::STOPPED_STATE) return true;
    m_pThrFuncData->newTaskState(Task::STOPPING_STATE);
    RunnablePtr pRunnable = m_pThrFuncData->getRunnable();
    return pRunnable.isNull() ? true : pRunnable->terminate();
}

bool JThread::waitUntilDone() {
    TraceScope trace(getLogger(), "JThread::waitUntilDone", getLogger().getKnownLogLevel());
    // Never started: nothing to wait for.
    if (m_iGroupId < 0) return true;
    // Because the thread is spawned THR_JOINABLE, wait_grp can join it; 0 means every thread in
    // the group has exited.
    return m_pThreadManager->wait_grp(m_iGroupId) == 0;
}

bool JThread::addTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver, Task::State& out_currentState) {
    // The observer list changes only while STOPPED; a null observer is refused after that check.
    if (getTaskState() != Task::STOPPED_STATE) {
        Assertion(false, "getTaskState() == Task::STOPPED_STATE", getLogger(), __FILE__, __LINE__);
        return false;
    }
    if (in_pObserver.isNull()) return false;
    m_pThrFuncData->addObserver(in_pObserver);
    out_currentState = getTaskState();
    return true;
}

bool JThread::removeTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver) {
    if (getTaskState() != Task::STOPPED_STATE) {
        Assertion(false, "getTaskState() == Task::STOPPED_STATE", getLogger(), __FILE__, __LINE__);
        return false;
    }
    if (in_pObserver.isNull()) return false;
    return m_pThrFuncData->removeObserver(in_pObserver);
}

bool JThread::setPriority(const Priority& in_priority) {
    // The priority is stored even when no thread runs, so the next start spawns with it.
    m_priority = in_priority;
    const Task::State state = getTaskState();
    if (state != Task::STARTING_STATE && state != Task::RUNNING_STATE) return true;
    int iPriority = 0;
    int iPolicy = 0;
    // The running thread's current policy is read so the new value can be applied under it and
    // fitted to its range.
    bool bOk = ACE_OS::thr_getprio(m_hThread, iPriority, iPolicy) == 0;
    if (bOk) {
        // The table's values suit threads created with the default class;
        // a running thread's class accepts only its own range (a single 0
        // for the time-sharing class), so the value is brought into it.
        const int iMin = ::sched_get_priority_min(iPolicy);
        const int iMax = ::sched_get_priority_max(iPolicy);
        iPriority = in_priority.toAce();
        // Example: if toAce gives 50, a policy ranging 1 to 99 keeps 50 and a policy ranging 0 to
        // 0 turns it into 0. If either bound query returns -1, the value is left unclamped.
        if (iMin != -1 && iMax != -1) iPriority = std::min(std::max(iPriority, iMin), iMax);
        bOk = ACE_OS::thr_setprio(m_hThread, iPriority, iPolicy) == 0;
    }
    if (!bOk) {
        TELVARO_LOG_ERROR(getLogger(), "Can't set thread priority");
        return false;
    }
    return true;
}

ACE_THR_FUNC_RETURN JThread::_JThread_thr_func(void* in_pThreadFuncData) {
    TraceScope trace(unitLogger(), "JThread::_JThread_thr_func", unitLogger().getKnownLogLevel());
    if (!in_pThreadFuncData) {
        Assertion(false, "in_pThreadFuncData != 0", unitLogger(), __FILE__, __LINE__);
        return 0;
    }
    ThreadFuncDataPtr pData;
    {
        // The pointer is copied into pData before the heap copy is deleted, so the reference count
        // never drops to zero in between.
        ThreadFuncDataPtr* pArg = static_cast<ThreadFuncDataPtr*>(in_pThreadFuncData);
        pData = *pArg;
        delete pArg;
    }
    RunnablePtr pRunnable = pData->getRunnable();
    TELVARO_LOG_DEBUG(unitLogger(), "JRunnable '" << pData->getName() << "' starting");
    // With no runnable the thread returns at once, but still sets STOPPED below.
    void* pResult = pRunnable.isNull() ? nullptr : pRunnable->run();
    // STOPPED is set only after run returns, so observers hear it after the runnable has finished.
    pData->newTaskState(Task::STOPPED_STATE);
    return static_cast<ACE_THR_FUNC_RETURN>(pResult);
}

} // namespace Telvaro
