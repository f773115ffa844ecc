/*
 * Provides a process-wide shared reactor, created on demand under a fixed singleton name and run
 * by a StaticTPReactorTask, and a multi-threaded task whose workers execute method objects from
 * their activation queue while using that shared reactor. Each worker entering
 * StaticReactorTaskImpl::svc starts the shared reactor and claims a slot in m_vThreadT under the
 * state mutex. The worker that gets slot 0 performs the one-time entry: state, configuration
 * cache, readyForWork and onSvcEntry. Workers loop on dequeue until a method object's status or a
 * deactivated queue tells them to leave. The last worker to release its slot destroys leftover
 * method objects and runs onSvcExit, while earlier ones queue a SvcExit_MO for the others, and
 * each worker that claimed a slot stops the shared reactor as it returns normally.
 */
#include <telvaro/StaticReactorTaskImpl.h>

#include <telvaro/Assertion.h>
#include <telvaro/GlobalConfig.h>
#include <telvaro/Logger.h>
#include <telvaro/ThreadProfiling.h>

#include <ace/Guard_T.h>
#include <ace/Thread.h>

#include <cerrno>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.StaticReactorTaskImpl")

namespace Telvaro {

namespace {

// Key under which OnDemandSingleton stores the shared reactor; getInstance and
// singletonIsInitialized must use the same key to see the same object.
const char* const s_szSharedTaskReactorName = "SharedTaskReactor";

// Level handed to each TraceScope, so tracing follows the file logger's current setting.
LogLevel knownLevel() { return fileScopeLogger()->getLogLevel(); }

} // namespace

// --- the shared reactor ---------------------------------------------------------------------

StaticTPReactorTask::StaticTPReactorTask()
    : TPReactorTask(nullptr, TSHandle<ROConfiguration>(GlobalConfig::getInstance())) {
    // No thread manager is passed, so TPReactorTask keeps the default one; the pool size comes
    // from the numThread parameter of the global configuration.
    setTaskName("StaticReactorTaskImpl TPReactorTask");
}

StaticTPReactorTask::~StaticTPReactorTask() {}

SharedTaskReactor::SharedTaskReactor() : SharedTaskAdapter<StaticTPReactorTask>(true) {}

SharedTaskReactor::~SharedTaskReactor() {}

SharedTaskReactor* SharedTaskReactor::getInstance() {
    // Creates the adapter on the first call; later calls return the same instance.
    return OnDemandSingleton<SharedTaskReactor>::getInstance(s_szSharedTaskReactorName);
}

// Callers get the shared adapter, so their start and stop go through it rather than straight to
// the underlying TPReactorTask.
ManageableTask* StaticReactorTask::getInstance() { return SharedTaskReactor::getInstance(); }

// Calling this creates the singleton if it does not exist yet.
ACE_Reactor* StaticReactorTask::getStaticReactor() { return getUnderlyingNotSharedWorkingTask()->getReactor(); }

StaticTPReactorTask* StaticReactorTask::getUnderlyingNotSharedWorkingTask() {
    return SharedTaskReactor::getInstance()->getAdaptedInstance();
}

bool StaticReactorTask::singletonIsInitialized() {
    // Checks for the singleton without creating it, unlike the other accessors.
    return OnDemandSingleton<SharedTaskReactor>::isInitialized(s_szSharedTaskReactorName);
}

// --- StaticReactorTaskImpl ---------------------------------------------------------------------

StaticReactorTaskImpl::StaticReactorTaskImpl()
    : ManageableTaskImplBase(),
      m_vThreadT(1),
      m_threadMutex(),
      m_slot0Thread(0),
      m_pConfigCache(new ConfigCache()),
      m_bWaitingForConfirmation(false) {
    TraceScope trace(*fileScopeLogger(), "StaticReactorTaskImpl ctor", knownLevel());
    // Creates the shared reactor singleton here, so it exists before any worker runs; the slot
    // table starts with one slot.
    SharedTaskReactor::getInstance();
}

StaticReactorTaskImpl::~StaticReactorTaskImpl() {
    TraceScope trace(*fileScopeLogger(), "StaticReactorTaskImpl dtor", knownLevel());
    // Destroying a task that is not STOPPED is reported as an assertion failure, but destruction
    // still proceeds.
    if (getTaskState() != STOPPED_STATE)
        Assertion(false, "getTaskState() == STOPPED_STATE", *fileScopeLogger(), __FILE__, __LINE__);
    m_pConfigCache = CountedObjPtr<ConfigCache>();
}

// Replaces the slot table with in_uiCount empty slots. It is refused unless STOPPED, so running
// workers never see the table change. Locks are taken state mutex first, then thread mutex, the
// same order svc uses when claiming. A count of zero makes every worker's claim fail.
bool StaticReactorTaskImpl::setNumThread(unsigned long in_uiCount) {
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_stateMutex, false);
    if (getTaskState() != STOPPED_STATE) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "StaticReactorTaskImpl::setNumThread"
                                                  << " : not on the STOPPED state");
        return false;
    }
    ACE_GUARD_RETURN(ACE_Thread_Mutex, threadGuard, m_threadMutex, false);
    m_vThreadT.assign(in_uiCount, Fallible<ACE_thread_t>());
    return true;
}

unsigned long StaticReactorTaskImpl::getNumThread() const {
    // Returns 0 if the mutex cannot be taken.
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, m_threadMutex, 0);
    return static_cast<unsigned long>(m_vThreadT.size());
}

Fallible<ACE_thread_t> StaticReactorTaskImpl::getThreadT(unsigned long in_uiIndex) const {
    if (in_uiIndex == 0) {
        // Slot 0 is read from an atomic mirror without the mutex; the value 0 stands for "no
        // thread", so an empty slot 0 gives an invalid Fallible.
        const ACE_thread_t thread = m_slot0Thread.load(std::memory_order_acquire);
        return thread != 0 ? Fallible<ACE_thread_t>(thread) : Fallible<ACE_thread_t>();
    }
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, m_threadMutex, Fallible<ACE_thread_t>());
    // An index past the table gives an invalid Fallible rather than failing.
    if (in_uiIndex >= m_vThreadT.size()) return Fallible<ACE_thread_t>();
    return m_vThreadT[in_uiIndex];
}

// Every instance answers with the one shared reactor.
ACE_Reactor* StaticReactorTaskImpl::getReactor() { return StaticReactorTask::getStaticReactor(); }

// Gives the caller the first empty slot. For example, with three slots and slot 0 taken, the next
// worker gets 1. Slot 0 is also published to the atomic read by getThreadT. Returns false when
// every slot is taken.
bool StaticReactorTaskImpl::claimSlot_i(ACE_thread_t in_self, unsigned long& out_uiIndex) {
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, m_threadMutex, false);
    for (unsigned long ui = 0; ui < m_vThreadT.size(); ++ui) {
        if (!m_vThreadT[ui].isValid()) {
            m_vThreadT[ui] = in_self;
            if (ui == 0) m_slot0Thread.store(in_self, std::memory_order_release);
            out_uiIndex = ui;
            return true;
        }
    }
    return false;
}

// Empties the caller's slot and reports whether any other slot is still held; false means the
// caller was the last worker. An out-of-range index leaves the table alone.
bool StaticReactorTaskImpl::releaseSlot_i(unsigned long in_uiIndex) {
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, m_threadMutex, false);
    if (in_uiIndex < m_vThreadT.size()) m_vThreadT[in_uiIndex].invalidate();
    if (in_uiIndex == 0) m_slot0Thread.store(0, std::memory_order_release);
    for (const Fallible<ACE_thread_t>& slot : m_vThreadT)
        if (slot.isValid()) return true;
    return false;
}

int StaticReactorTaskImpl::svc() {
    TraceScope trace(*fileScopeLogger(), "StaticReactorTaskImpl::svc", knownLevel());
    const ACE_thread_t self = ACE_Thread::self();
    // The shared reactor is started before the task can be seen running:
    // a task that reports RUNNING has its reactor, and a worker of another
    // task leaving meanwhile cannot stop it under this one.
    ManageableTask* pSharedReactor = StaticReactorTask::getInstance();
    pSharedReactor->start();
    unsigned long uiThreadIndex = 0;
    bool bClaimed = false;
    {
        ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_stateMutex, -1);
        // Claiming inside the state mutex makes the claim and slot 0's state change one step with
        // respect to setNumThread and the other workers.
        bClaimed = claimSlot_i(self, uiThreadIndex);
        if (!bClaimed) {
            // More workers arrived than there are slots.
            Assertion(false, "uiThreadIndex < m_vThreadT.size()", *fileScopeLogger(), __FILE__, __LINE__);
        } else if (uiThreadIndex == 0) {
            // Only slot 0's worker does the one-time entry; a task already STARTING keeps its
            // state, and other workers skip this block.
            if (getTaskState() == STOPPED_STATE) setTaskState_i(STARTING_STATE);
            const TSHandle<ROConfiguration>& hConfig = getConfiguration();
            // A null configuration leaves the cache as it was.
            if (!hConfig.isNull()) m_pConfigCache->setConfiguration(hConfig);
            readyForWork();
            onSvcEntry();
        }
    }
    if (!bClaimed) {
        // Balances the start made above before failing.
        pSharedReactor->stop();
        return -1;
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(),
                      "Task " << getName() << " thread " << uiThreadIndex << " has thread id " << self);

    ThreadProfileTimer timer;
    timer.start();
    bool bLeave = false;
    // continueSVC is rechecked before every dequeue, so the loop can end between method objects.
    while (!bLeave && continueSVC()) {
        ACE_Method_Request* pMO = getActivationQueue().dequeue();
        if (!pMO) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Got a null MO pointer. ignoring message");
            // A deactivated queue answers at once, for ever: nothing will
            // come any more.
            if (getMessageQueue().deactivated()) {
                TELVARO_LOG_ERROR(*fileScopeLogger(),
                                  "StaticReactorTaskImpl::svc : activation queue of task " << getTaskName()
                                                                                          << " deactivated, leaving");
                bLeave = true;
            }
            // Without a deactivated queue the loop retries dequeue; with one, bLeave ends it.
            continue;
        }
        preMOCallProcessing();
        const int iStatus = pMO->call();
        // The loop owns each method object and deletes it right after call, before the status is
        // handled.
        delete pMO;
        postMOCallProcessing(static_cast<MOCallStatus>(iStatus));
        switch (iStatus) {
        case MOCALL_SUCCESS: handleMOCallSuccess(); break;
        case MOCALL_FAILURE: handleMOCallFailure(); break;
        // Checking and setting STOPPING in one locked step ensures that, with several workers,
        // only the first STOP status runs handleMOCallStop.
        case MOCALL_STOP: {
            bool bAlreadyStopping = false;
            {
                ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_stateMutex, -1);
                bAlreadyStopping = getTaskState() == STOPPING_STATE;
                if (!bAlreadyStopping) setTaskState_i(STOPPING_STATE);
            }
            if (bAlreadyStopping)
                TELVARO_LOG_DEBUG(*fileScopeLogger(), "Ignored MOCALL_STOP method object status because already stopping");
            else
                handleMOCallStop();
            break;
        }
        // Stop is complete, but timers decide when to leave. For example, 0 uncancelled and 2
        // unconfirmed timers keep this worker running until MOCALL_ALL_TIMERS_CANCEL_CONFIRMED
        // arrives; 0 and 0 leave at once.
        case MOCALL_STOP_COMPLETED: {
            handleMOCallStopCompleted();
            unsigned long uiNumUnCancelled = 0;
            unsigned long uiNumUnconfirmed = 0;
            getTimerStatus(uiNumUnCancelled, uiNumUnconfirmed);
            if (uiNumUnCancelled != 0) {
                std::ostringstream os;
                dumpTimerStatus(os);
                TELVARO_LOG_ERROR(*fileScopeLogger(),
                                  "TaskWithTimers Shutdown : some timers were not cancelled. Task name : "
                                      << getTaskName() << os.str());
                Assertion(false, "uiNumUnCancelled == 0", *fileScopeLogger(), __FILE__, __LINE__);
            }
            if (uiNumUnconfirmed != 0) {
                m_bWaitingForConfirmation = true;
                TELVARO_LOG_DEBUG(*fileScopeLogger(), "StaticReactorTaskImpl::svc"
                                                          << " : "
                                                          << "handling MOCALL_STOP_COMPLETED, waiting for the "
                                                             "confirmation of timer cancellation");
            } else {
                bLeave = true;
            }
            break;
        }
        case MOCALL_KILL:
            // Kill leaves at once, without the timer checks of the stop path.
            setTaskState(STOPPING_STATE);
            handleMOCallKill();
            bLeave = true;
            break;
        case MOCALL_ALL_TIMERS_CANCEL_CONFIRMED:
            // The exchange makes only a confirmation that was awaited end the loop, and only once;
            // a confirmation arriving with no wait pending is ignored.
            if (m_bWaitingForConfirmation.exchange(false)) bLeave = true;
            break;
        case MOCALL_SVC_EXIT: bLeave = true; break;
        default:
            // Unknown statuses are logged and the loop goes on.
            TELVARO_LOG_ERROR(*fileScopeLogger(), "invalid MOCallStatus : " << iStatus << " . ignoring");
            break;
        }
    }
    timer.stop();
    logTimeStatistics(
        *fileScopeLogger(), [&](std::ostream& io_os) { io_os << getTaskName() << " task time statistics : " << timer; },
        __FILE__, __LINE__);

    bool bOthersLeft = false;
    {
        ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_stateMutex, -1);
        // A false result means no other worker holds a slot, so this one does the final cleanup.
        bOthersLeft = releaseSlot_i(uiThreadIndex);
        if (!bOthersLeft) {
            // Leftover method objects are destroyed and onSvcExit runs only once, by the last
            // worker out.
            destroyQueuedMOs();
            onSvcExit();
        }
    }
    // Outside the state mutex: queuing may wait for room.
    if (bOthersLeft) enqueue(new SvcExit_MO(), "StaticReactorTaskImpl::svc");

    // Balances the start made at entry.
    pSharedReactor->stop();
    return 0;
}

} // namespace Telvaro
