/*
 * Drives a task's method objects through an ACE reactor. Enqueuing on the task's message queue
 * triggers NotificationStrategy, which notifies the reactor. MethodObjectHandler::handle_input
 * then runs on a loop thread and calls processMethodObject to drain the activation queue. Each
 * method object's status decides whether the loop goes on, waits for timer-cancel confirmations,
 * or ends. ReactorTaskReactorHolder is a base class, so the reactor it owns outlives the handler
 * and strategy that the derived destructor deletes first.
 */
#include <telvaro/ReactorTaskImplBase.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <ace/Guard_T.h>
#include <ace/OS_NS_string.h>
#include <ace/Reactor.h>
#include <ace/TP_Reactor.h>
#include <ace/Thread.h>

#include <cerrno>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.ReactorTaskImplBase")

namespace Telvaro {

namespace {

LogLevel knownLevel() { return fileScopeLogger()->getLogLevel(); }

// The reactor whose event loop the calling thread runs, if any.
thread_local const ACE_Reactor* t_pLoopReactor = nullptr;

} // namespace

// --- MethodObjectHandler, NotificationStrategy ------------------------------------------------

int ReactorTaskImplBase::MethodObjectHandler::handle_input(ACE_HANDLE) {
    // One notification can serve several queued objects, because processMethodObject keeps
    // dequeuing until the queue is empty.
    m_task.processMethodObject();
    return 0;
}

// Notifies with the handler and mask the strategy was built with.
int ReactorTaskImplBase::NotificationStrategy::notify() { return notify(this->eh_, this->mask_); }

int ReactorTaskImplBase::NotificationStrategy::notify(ACE_Event_Handler* in_pHandler, ACE_Reactor_Mask in_mask) {
    int iResult = 0;
    if (t_pLoopReactor == this->reactor_) {
        // A loop thread of this reactor must never block on its own
        // notification pipe.  When the pipe is full, notifications are
        // pending and the next one drains the queue.
        ACE_Time_Value noWait(ACE_Time_Value::zero);
        iResult = this->reactor_->notify(in_pHandler, in_mask, &noWait);
        // With the zero wait, ETIME or EWOULDBLOCK counts as success and is never passed to
        // onNotifyFailure.
        if (iResult == -1 && (errno == ETIME || errno == EWOULDBLOCK)) return 0;
    } else {
        // Threads that are not running this reactor's loop may block here until the notification
        // pipe has room.
        iResult = this->reactor_->notify(in_pHandler, in_mask);
    }
    // A failure is only logged and counted, and the method object stays queued.
    if (iResult == -1) m_task.onNotifyFailure(errno);
    return iResult;
}

// --- ReactorTaskReactorHolder ------------------------------------------------------------------

ReactorTaskReactorHolder::ReactorTaskReactorHolder(ACE_Reactor_Impl* in_pImplementation)
    : m_pReactor(new ACE_Reactor(in_pImplementation ? in_pImplementation : new ACE_TP_Reactor(), 1)) {}

// The reactor was built with delete flag 1, so deleting it also deletes its implementation. A
// default ACE_TP_Reactor is used when none was given.
ReactorTaskReactorHolder::~ReactorTaskReactorHolder() {
    m_pReactor->close();
    delete m_pReactor;
    m_pReactor = nullptr;
}

// --- ReactorTaskImplBase ----------------------------------------------------------------------

ReactorTaskImplBase::ReactorTaskImplBase(ACE_Reactor_Impl* in_pImplementation)
    : ReactorTaskReactorHolder(in_pImplementation),
      ManageableTaskImplBase(),
      m_bRunning(true),
      m_bWaitingForConfirmation(false),
      m_pMOHandler(new MethodObjectHandler(m_pReactor, *this)),
      m_pNotificationStrategy(new NotificationStrategy(m_pReactor, m_pMOHandler, *this)),
      m_pConfigCache(new ConfigCache()),
      m_threadT(0),
      m_uiNumNotifyFailures(0) {
    TraceScope trace(*fileScopeLogger(), "ReactorTaskImplBase ctor", knownLevel());
    // From here on, every enqueue on the message queue notifies the reactor.
    getMessageQueue().notification_strategy(m_pNotificationStrategy);
}

ReactorTaskImplBase::~ReactorTaskImplBase() {
    TraceScope trace(*fileScopeLogger(), "ReactorTaskImplBase dtor", knownLevel());
    // Destroying a task that has not stopped is only asserted, and teardown continues.
    if (getTaskState() != STOPPED_STATE)
        Assertion(false, "getTaskState() == STOPPED_STATE", *fileScopeLogger(), __FILE__, __LINE__);
    // Nothing queued from now on may reach the reactor, and no notification
    // still in the reactor may reach the handler.
    getMessageQueue().notification_strategy(nullptr);
    m_pReactor->purge_pending_notifications(m_pMOHandler, ACE_Event_Handler::ALL_EVENTS_MASK);
    // The strategy refers to the handler, so it is deleted before the handler.
    delete m_pNotificationStrategy;
    m_pNotificationStrategy = nullptr;
    delete m_pMOHandler;
    m_pMOHandler = nullptr;
    // The reactor itself goes with ReactorTaskReactorHolder, after the
    // timer table and the queue.
    m_pConfigCache = CountedObjPtr<ConfigCache>();
}

bool ReactorTaskImplBase::start() {
    TraceScope trace(*fileScopeLogger(), "ReactorTaskImplBase::start", knownLevel());
    // The state mutex keeps the state check and the loop reset from interleaving with another
    // start.
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_stateMutex, false);
    // Only a stopped task gets its loop back: threads of a run that is
    // ending must still see the loop ended.
    if (getTaskState() == STOPPED_STATE) m_pReactor->reset_reactor_event_loop();
    return ManageableTaskImplBase::start();
}

// Only index 0 exists. The result is empty for any other index, or while no loop thread is
// recorded (id 0).
Fallible<ACE_thread_t> ReactorTaskImplBase::getThreadT(unsigned long in_uiIndex) const {
    // The acquire load pairs with the release stores in setThreadT and clearThreadT.
    const ACE_thread_t thread = m_threadT.load(std::memory_order_acquire);
    if (in_uiIndex != 0 || thread == 0) return Fallible<ACE_thread_t>();
    return Fallible<ACE_thread_t>(thread);
}

void ReactorTaskImplBase::setThreadT(ACE_thread_t in_thread) { m_threadT.store(in_thread, std::memory_order_release); }

void ReactorTaskImplBase::clearThreadT() { m_threadT.store(0, std::memory_order_release); }

void ReactorTaskImplBase::setCacheConfiguration() {
    const TSHandle<ROConfiguration>& hConfig = getConfiguration();
    // A null configuration leaves the cache unchanged.
    if (!hConfig.isNull()) m_pConfigCache->setConfiguration(hConfig);
}

// t_pLoopReactor is thread-local, so only the calling thread is treated as a loop thread of this
// reactor.
void ReactorTaskImplBase::enterLoopThread() { t_pLoopReactor = m_pReactor; }

void ReactorTaskImplBase::leaveLoopThread() { t_pLoopReactor = nullptr; }

long ReactorTaskImplBase::scheduleTimer(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData,
                                        const ACE_Time_Value& in_delay, const ACE_Time_Value& in_interval,
                                        unsigned long in_uiCount) {
    return scheduleTimerImpl(in_pProcessor, in_pData, in_delay, in_interval, in_uiCount, false);
}

// Ends the loop for every thread running it. It also clears m_bRunning, so processMethodObject
// ignores notifications that arrive later.
void ReactorTaskImplBase::endLoop() {
    m_pReactor->end_reactor_event_loop();
    m_bRunning = false;
}

void ReactorTaskImplBase::onNotifyFailure(int in_iErrno) {
    // The count includes this failure, so the third failure logs "3 failure(s) so far".
    const unsigned long uiCount = ++m_uiNumNotifyFailures;
    TELVARO_LOG_ERROR(*fileScopeLogger(), "reactor notify failed for task "
                                              << getTaskName() << " : last_error=" << in_iErrno << " : "
                                              << ACE_OS::strerror(in_iErrno) << " . " << uiCount
                                              << " failure(s) so far; queued method objects wait for the next "
                                                 "notification");
}

void ReactorTaskImplBase::processMethodObject() {
    // After endLoop, late notifications are dropped without dequeuing.
    if (!m_bRunning) return;
    while (continueSVC()) {
        if (getMessageQueue().is_empty()) return;
        ACE_Time_Value noWait(ACE_Time_Value::zero);
        // The zero wait means a reactor callback never blocks on an empty activation queue.
        ACE_Method_Request* pMO = getActivationQueue().dequeue(&noWait);
        if (!pMO) {
            // Another loop thread of a pool may have taken it meanwhile.
            if (errno == EWOULDBLOCK || getMessageQueue().is_empty()) return;
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Got a null MO pointer. ignoring message");
            return;
        }
        preMOCallProcessing();
        const int iStatus = pMO->call();
        postMOCallProcessing(static_cast<MOCallStatus>(iStatus));
        bool bStop = false;
        switch (iStatus) {
        case MOCALL_SUCCESS: handleMOCallSuccess(); break;
        case MOCALL_FAILURE: handleMOCallFailure(); break;
        case MOCALL_STOP:
            setTaskState(STOPPING_STATE);
            handleMOCallStop();
            break;
        // Stop finishes at once only if no timer is left unconfirmed. Otherwise
        // m_bWaitingForConfirmation is set, and a later MOCALL_ALL_TIMERS_CANCEL_CONFIRMED ends
        // the loop.
        case MOCALL_STOP_COMPLETED: {
            handleMOCallStopCompleted();
            unsigned long uiNumUnCancelled = 0;
            unsigned long uiNumUnconfirmed = 0;
            getTimerStatus(uiNumUnCancelled, uiNumUnconfirmed);
            if (uiNumUnCancelled != 0)
                Assertion(false, "uiNumUnCancelled == 0", *fileScopeLogger(), __FILE__, __LINE__);
            if (uiNumUnconfirmed != 0) {
                m_bWaitingForConfirmation = true;
            } else {
                endLoop();
                bStop = true;
            }
            break;
        }
        case MOCALL_KILL:
            setTaskState(STOPPING_STATE);
            handleMOCallKill();
            endLoop();
            bStop = true;
            break;
        case MOCALL_ALL_TIMERS_CANCEL_CONFIRMED:
            // exchange reads and clears the flag in one step, so only one confirmation can end the
            // loop.
            if (m_bWaitingForConfirmation.exchange(false)) {
                endLoop();
                bStop = true;
            }
            break;
        default:
            TELVARO_LOG_ERROR(*fileScopeLogger(), "invalid MOCallStatus : " << iStatus << " . ignoring");
            break;
        }
        // Each dequeued object is deleted after its call, whatever status it returned.
        delete pMO;
        if (bStop) return;
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "stopping task " << getName() << " because continueSVC returned false");
    // This path ends the reactor loop but leaves m_bRunning set, unlike endLoop.
    m_pReactor->end_reactor_event_loop();
}

} // namespace Telvaro
