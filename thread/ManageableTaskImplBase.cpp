/*
 * Runs method objects queued to an ACE_Task on its worker threads and manages the task's start,
 * stop, kill and teardown. The message queue is placement-built in DefaultStaticMemAllocator
 * memory and wrapped by an activation queue. Every request goes through enqueue, which counts the
 * callers still inside so that close and the destructor can wait for them. start activates the
 * queue and spawns the threads; stop and kill only queue Stop_MO or Kill_MO, and the default stop
 * handler queues StopCompleted_MO, whose call runs onStopCompleted. close sets STOPPED as workers
 * leave, and stopKillExit arms timers that kill the task and then end the process if stopping
 * takes too long.
 */
#include <telvaro/ManageableTaskImplBase.h>

#include <telvaro/GlobalConfig.h>
#include <telvaro/Logger.h>

#include <ace/Guard_T.h>
#include <ace/Message_Block.h>
#include <ace/Message_Queue_T.h>
#include <ace/OS_NS_stdlib.h>
#include <ace/OS_NS_string.h>
#include <ace/OS_NS_Thread.h>
#include <ace/Reactor.h>
#include <ace/Thread_Manager.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.ManageableTaskImplBase")

namespace Telvaro {

namespace {

// Account name passed to both allocate and deallocate of the queue memory; the two must match.
const char* const s_szMessageQueueAccount = "MessageQueue";

class AllTimersCancelConfirmed_MO : public MethodObject {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AllTimersCancelConfirmed_MO")
    AllTimersCancelConfirmed_MO() : MethodObject(0) {}
    // Does no work of its own; only the returned code reaches whoever calls it.
    int call() override { return MOCALL_ALL_TIMERS_CANCEL_CONFIRMED; }
};

// The logger's current level, used as the level of the trace scopes in this file.
LogLevel knownLevel() { return fileScopeLogger()->getLogLevel(); }

// Takes the method object out of a block built by ActivationQueue::enqueue
// and deletes it without calling it; the block no longer refers to it.
void destroyBlockMO(ACE_Message_Block* in_pBlock) {
    // The block's base points at the method object itself.
    ACE_Method_Request* pMO = reinterpret_cast<ACE_Method_Request*>(in_pBlock->base());
    in_pBlock->reset();
    // The base is set to null with DONT_DELETE before the object is deleted, so a later release of
    // the block does not touch the object's memory.
    in_pBlock->data_block()->base(nullptr, 0, ACE_Message_Block::DONT_DELETE);
    delete pMO;
}

} // namespace

int ManageableTaskImplBase::StopCompleted_MO::call() {
    m_task.onStopCompleted();
    return MOCALL_STOP_COMPLETED;
}

bool ManageableTaskImplBase::ExitTimeoutProcessor::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerTaskManager::ExitTimeoutProcessor", knownLevel());
    TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to kill task " << m_strTaskName << ". Invoking exit()");
    // Not exit(): the other threads of the process are still running, and
    // static destructors and exit handlers run under their feet would turn
    // the exit status into a crash.  What was written is flushed first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ACE_OS::_exit(1);
    return true;
}

bool ManageableTaskImplBaseKillProcessor::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBaseKillProcessor::processTimeout", knownLevel());
    TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to stop task " << m_task.getTaskName() << ". Killing");
    // Returns what kill returns, which in this class is whether the Kill_MO could be queued.
    return m_task.kill();
}

MessageQueue* ManageableTaskImplBase::sCreateMessageQueue(MessageQueueOwner& in_owner) {
    // A null result from the allocator is turned into bad_alloc, as operator new would do.
    void* pMem = DefaultStaticMemAllocator::allocate(sizeof(MessageQueue), s_szMessageQueueAccount);
    if (!pMem) throw std::bad_alloc();
    try {
        return new (pMem) MessageQueue(in_owner);
    } catch (...) {
        DefaultStaticMemAllocator::deallocate(pMem, sizeof(MessageQueue), s_szMessageQueueAccount);
        throw;
    }
}

// The queue is created while the ACE_Task base is constructed, with this task's MessageQueueOwner
// part as owner. m_pMessageQueue keeps its derived type, so later code reaches MessageQueue
// members without a cast.
ManageableTaskImplBase::ManageableTaskImplBase()
    : ManageableTaskManageableImpl(),
      MessageQueueOwner(),
      ACE_Task<ACE_MT_SYNCH>(ACE_Thread_Manager::instance(), sCreateMessageQueue(*this)),
      TaskWithTimersImpl(),
      m_pMessageQueue(static_cast<MessageQueue*>(this->msg_queue())),
      m_activationQueue(m_pMessageQueue),
      m_hConfig(GlobalConfig::getInstance()),
      m_killTimerId(),
      m_exitTimerId(),
      m_priority(Priority::NORMAL),
      m_iEnqueuesInFlight(0) {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase ctor", knownLevel());
}

ManageableTaskImplBase::~ManageableTaskImplBase() {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase dtor", knownLevel());
    TELVARO_LOG_DEBUG(*fileScopeLogger(), m_strTaskName << " task dtor");
    Assertion(getTaskState() == STOPPED_STATE, "getTaskState() == STOPPED_STATE", *fileScopeLogger(), __FILE__,
              __LINE__);
    // Timers left in the table must not call into a task being destroyed.
    detachTimers();
    // After deactivation every new enqueue fails, so from here the in-flight count can only fall
    // to zero.
    m_pMessageQueue->deactivate();
    // A thread that queued the last method object (a reactor thread
    // confirming a timer) may still be on its way out of enqueue.
    while (m_iEnqueuesInFlight.load(std::memory_order_acquire) != 0) ACE_OS::thr_yield();
    destroyQueuedMOs();
    // The base is cut off from the queue before the queue is destroyed by hand, so the base no
    // longer points at it.
    this->msg_queue(nullptr);
    // The explicit destructor call and deallocate mirror the placement new in sCreateMessageQueue,
    // with the same size and account.
    m_pMessageQueue->~MessageQueue();
    DefaultStaticMemAllocator::deallocate(m_pMessageQueue, sizeof(MessageQueue), s_szMessageQueueAccount);
    m_pMessageQueue = nullptr;
    m_hConfig = TSHandle<ROConfiguration>();
}

void ManageableTaskImplBase::setTaskName(const char* in_szName) {
    ManageableTaskManageableImpl::setTaskName(in_szName);
    m_pMessageQueue->setQueueName(in_szName);
}

bool ManageableTaskImplBase::enqueue(ACE_Method_Request* in_pMO, const char* in_szName) {
    // The count brackets the call, so close and the destructor can wait until no thread is left
    // inside Task::enqueue.
    m_iEnqueuesInFlight.fetch_add(1, std::memory_order_acq_rel);
    const bool bResult = Task::enqueue(m_activationQueue, in_pMO, in_szName);
    m_iEnqueuesInFlight.fetch_sub(1, std::memory_order_acq_rel);
    return bResult;
}

ACE_Thread_Manager* ManageableTaskImplBase::getThreadManager() const { return this->thr_mgr(); }

void ManageableTaskImplBase::setThreadManager(ACE_Thread_Manager* in_pThreadManager) {
    this->thr_mgr(in_pThreadManager);
}

bool ManageableTaskImplBase::configure(const TSHandle<ROConfiguration>& in_hConfig) {
    // ACE_GUARD_RETURN returns false if the state mutex cannot be taken.
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_stateMutex, false);
    if (getTaskState() != STOPPED_STATE) {
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "failed to configure " << m_strTaskName << " because it is not in the STOPPED state");
        return false;
    }
    m_hConfig = in_hConfig;
    return true;
}

// --- start, stop, kill, wait ------------------------------------------------------------

bool ManageableTaskImplBase::start() {
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_stateMutex, false);
    // Starting a task that is already starting or running succeeds without spawning more threads;
    // a task that is stopping is refused.
    switch (getTaskState()) {
    case STARTING_STATE:
    case RUNNING_STATE: return true;
    case STOPPING_STATE: return false;
    default: break;
    }
    if (!startNoStateChange()) return false;
    // STARTING is set only after the threads exist, so a failed start leaves the state as it was.
    setTaskState_i(STARTING_STATE);
    return true;
}

bool ManageableTaskImplBase::startNoStateChange() {
    // The queue is opened before any worker is spawned, so the first worker finds it active.
    m_pMessageQueue->activate();
    if (open(nullptr) == 0) return true;
    // No thread will ever serve the queue: refuse work instead of
    // accepting stop or kill requests that nobody would carry out.
    m_pMessageQueue->deactivate();
    return false;
}

int ManageableTaskImplBase::open(void*) {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase::open", knownLevel());
    // A task must be named before its threads are started; the same name labels its queue and its
    // log lines.
    if (m_strTaskName.empty()) {
        Assertion(false, "! m_strTaskName.empty()", *fileScopeLogger(), __FILE__, __LINE__);
        return -1;
    }
    // The number of workers spawned; getNumThread returns 1 in this class.
    const unsigned long uiNumThread = getNumThread();
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "ManageableTaskImplBase::open"
                                              << " : "
                                              << "Starting " << uiNumThread << " thread(s) for Task " << m_strTaskName
                                              << ". priority=" << m_priority.toText());
    // Anything but 0 is a failure: 1 means threads of an earlier run still
    // exist and nothing was spawned.
    const int iResult = this->activate(THR_NEW_LWP | THR_JOINABLE | Priority::getAceSchedulingFlags(),
                                       static_cast<int>(uiNumThread), 0, m_priority.toAce());
    if (iResult == 0) return 0;
    TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to open task " << m_strTaskName);
    return -1;
}

int ManageableTaskImplBase::close(u_long) {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase::close", knownLevel());
    if (this->thr_count() == 0) {
        // The last worker has left: nothing serves the queue until the next
        // start, so work is refused from now on instead of piling up, and
        // the threads still on their way into the queue (reactor threads
        // passing on timer events, say) are let out before the task can be
        // joined and destroyed.
        m_pMessageQueue->deactivate();
        while (m_iEnqueuesInFlight.load(std::memory_order_acquire) != 0) ACE_OS::thr_yield();
    }
    // STOPPED is set on every call, whether or not other workers remain.
    setTaskState(STOPPED_STATE);
    return 0;
}

bool ManageableTaskImplBase::stop() {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase::stop", knownLevel());
    return stopNoStateChange();
}

bool ManageableTaskImplBase::kill() {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase::kill", knownLevel());
    return killNoStateChange();
}

bool ManageableTaskImplBase::waitUntilDone() {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase::waitUntilDone", knownLevel());
    return waitUntilDoneNoStateChange();
}

bool ManageableTaskImplBase::stopNoStateChange() {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase::stopNoStateChange", knownLevel());
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "ManageableTaskImplBase::stopNoStateChange"
                                              << " : " << m_strTaskName << " stop");
    // Only a Stop_MO is queued and no state changes here; false means the queue refused it, for
    // example after close deactivated it.
    const bool bResult = enqueue(new Stop_MO(), "ManageableTaskImplBase::stopNoStateChange");
    if (!bResult) TELVARO_LOG_ERROR(*fileScopeLogger(), "Stop_MO enqueue failed : " << bResult);
    return bResult;
}

bool ManageableTaskImplBase::killNoStateChange() {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase::killNoStateChange", knownLevel());
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "ManageableTaskImplBase::killNoStateChange"
                                              << " : " << m_strTaskName << " kill");
    // Same as stop, but with a Kill_MO.
    const bool bResult = enqueue(new Kill_MO(), "ManageableTaskImplBase::killNoStateChange");
    if (!bResult) TELVARO_LOG_ERROR(*fileScopeLogger(), "Kill_MO enqueue failed : " << bResult);
    return bResult;
}

bool ManageableTaskImplBase::waitUntilDoneNoStateChange() {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase::waitUntilDoneNoStateChange", knownLevel());
    TELVARO_LOG_DEBUG(*fileScopeLogger(), m_strTaskName << " waitUntilDone");
    // A worker joining its own task would wait for ever.
    if (ACE_Thread_Manager* pManager = this->thr_mgr()) {
        // task() gives the task of the calling thread; a match means a worker of this task is
        // asking to wait for itself.
        if (pManager->task() == this) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "waitUntilDone called on a thread of task " << m_strTaskName
                                                                                            << " : refused");
            return false;
        }
    }
    if (this->wait() == 0) return true;
    // errno is saved right after wait fails, before logging can change it.
    const int iErrno = errno;
    TELVARO_LOG_ERROR(*fileScopeLogger(), "ACE_Task::wait failed with error " << iErrno << " ("
                                                                               << ACE_OS::strerror(iErrno)
                                                                               << ") . Task name = " << m_strTaskName);
    return false;
}

bool ManageableTaskImplBase::stopCompleted() {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase::stopCompleted", knownLevel());
    // Queued rather than called in place, so onStopCompleted runs from the queue after the current
    // method object has finished.
    return enqueue(new StopCompleted_MO(*this), "ManageableTaskImplBase::stopCompleted");
}

bool ManageableTaskImplBase::stopKillExit(const ACE_Time_Value& in_stopTimeout, const ACE_Time_Value& in_killTimeout) {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase::stopKillExit", knownLevel());
    // The deadlines are set before the stop is requested: a stop that
    // completes at once must find the timers it has to cancel.
    if (in_stopTimeout != ACE_Time_Value::max_time) {
        // ACE_Time_Value::max_time means no deadline for this step, and no timer is armed for it.
        const long timerId = scheduleTimer(new ManageableTaskImplBaseKillProcessor(*this), nullptr, in_stopTimeout,
                                           ACE_Time_Value::zero, 0);
        // A failed kill timer is neither recorded nor reported; the stop still goes ahead.
        if (timerId >= 0) {
            ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_stateMutex, false);
            m_killTimerId = timerId;
        }
    }
    if (in_killTimeout != ACE_Time_Value::max_time) {
        const long timerId = scheduleTimer(new ExitTimeoutProcessor(m_strTaskName.c_str()), nullptr, in_killTimeout,
                                           ACE_Time_Value::zero, 0);
        // Used only for logging. Example: a kill timeout of 2 s and 500000 µs gives 2 * 1000 + 500
        // = 2500 ms.
        const long lMs = static_cast<long>(in_killTimeout.sec()) * 1000 + in_killTimeout.usec() / 1000;
        if (timerId == -1) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "ManageableTaskImplBase::stopKillExit"
                                                      << " : failed to schedule a " << lMs
                                                      << "ms timeout to exit the process");
        } else {
            {
                ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_stateMutex, false);
                m_exitTimerId = timerId;
            }
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "ManageableTaskImplBase::stopKillExit"
                                                      << " : scheduled a " << lMs << "ms timeout to exit the process");
        }
    }
    return stop();
}

void ManageableTaskImplBase::cancelStopKillExitTimers() {
    // -1 marks a timer that is not set.
    long killTimerId = -1;
    long exitTimerId = -1;
    {
        ACE_GUARD(ACE_Recursive_Thread_Mutex, guard, m_stateMutex);
        if (m_killTimerId.isValid()) killTimerId = m_killTimerId.value();
        if (m_exitTimerId.isValid()) exitTimerId = m_exitTimerId.value();
        // Both ids are read and invalidated under the lock, so two callers never cancel the same
        // timer; the cancelling itself happens after the lock is released.
        m_killTimerId.invalidate();
        m_exitTimerId.invalidate();
    }
    if (killTimerId >= 0) cancelTimer(killTimerId, nullptr);
    if (exitTimerId >= 0) cancelTimer(exitTimerId, nullptr);
}

// --- hooks -----------------------------------------------------------------------------------

bool ManageableTaskImplBase::continueSVC() { return true; }
void ManageableTaskImplBase::handleMOCallSuccess() {}
void ManageableTaskImplBase::handleMOCallFailure() { TELVARO_LOG_ERROR(*fileScopeLogger(), "Method object failure"); }

void ManageableTaskImplBase::handleMOCallStop() {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase::handleMOCallStop", knownLevel());
    // The default stop handling queues StopCompleted_MO, which finishes the stop by calling
    // onStopCompleted.
    stopCompleted();
}

void ManageableTaskImplBase::handleMOCallStopCompleted() {}

void ManageableTaskImplBase::handleMOCallKill() {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase::handleMOCallKill", knownLevel());
    // Kill does not drain the queue here; leftover method objects are only reported at debug
    // level.
    if (!m_pMessageQueue->is_empty())
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "ManageableTaskImplBase::handleMOCallKill : activation queue is not empty");
}

void ManageableTaskImplBase::onSvcEntry() {}
void ManageableTaskImplBase::onSvcExit() {}
void ManageableTaskImplBase::preMOCallProcessing() {}
void ManageableTaskImplBase::postMOCallProcessing(MOCallStatus) {}
void ManageableTaskImplBase::onStopCompleted() {}

// --- state, threads, timers ---------------------------------------------------------------

void ManageableTaskImplBase::setTaskState(Task::State in_state) {
    ACE_GUARD(ACE_Recursive_Thread_Mutex, guard, m_stateMutex);
    // The ready-for-work flag is set only on entry into RUNNING from another state, and before the
    // state itself changes.
    if (in_state == RUNNING_STATE && getTaskState() != RUNNING_STATE)
        setReadyForWorkFlag_i(m_pMessageQueue->getReadinessIndicator());
    setTaskState_i(in_state);
}

// A single worker thread unless overridden.
unsigned long ManageableTaskImplBase::getNumThread() const { return 1; }

ACE_Reactor* ManageableTaskImplBase::getTimerReactor() { return getReactor(); }

void ManageableTaskImplBase::allTimerCancelConfirmed() {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase::allTimerCancelConfirmed", knownLevel());
    // The enqueue result is ignored.
    enqueue(new AllTimersCancelConfirmed_MO(), "ManageableTaskImplBase::allTimerCancelConfirmed");
}

// --- queued method objects ----------------------------------------------------------------

void ManageableTaskImplBase::destroyQueuedMOs() {
    // m_stateMutex is recursive, so a caller already holding it can call this too.
    ACE_GUARD(ACE_Recursive_Thread_Mutex, guard, m_stateMutex);
    destroyQueuedMOs(m_activationQueue);
}

unsigned long ManageableTaskImplBase::destroyQueuedMOs(ACE_Activation_Queue& in_queue) {
    TraceScope trace(*fileScopeLogger(), "ManageableTaskImplBase::destroyQueuedMOs", knownLevel());
    unsigned long uiCount = 0;
    ACE_Message_Queue<ACE_MT_SYNCH>* pQueue = in_queue.queue();
    if (pQueue) {
        {
            TraceScope lockTrace(*fileScopeLogger(), "in_queue.queue()->lock().acquire()", knownLevel());
            TELVARO_LOG_TRACE(*fileScopeLogger(), "in_queue.queue()->lock().acquire() - acquired");
        }
        TraceScope iterationTrace(*fileScopeLogger(), "queue iteration", knownLevel());
        TELVARO_LOG_TRACE(*fileScopeLogger(), "Message queue iterator initialized");
        // Blocks are detached again until none are left, because the destructors of deleted
        // objects may queue new ones.
        if (MessageQueue* pOwnQueue = dynamic_cast<MessageQueue*>(pQueue)) {
            // The blocks are taken out in one step under the queue lock, and
            // the method objects deleted after it is given back: their
            // destructors may queue (a timer confirmation does), and
            // nothing queued meanwhile is lost or freed without its object.
            for (ACE_Message_Block* pChain = pOwnQueue->detachAllBlocks(); pChain;
                 pChain = pOwnQueue->detachAllBlocks()) {
                // Each block is unlinked from its neighbours before it is released.
                while (pChain) {
                    ACE_Message_Block* pBlock = pChain;
                    pChain = pChain->next();
                    pBlock->next(nullptr);
                    pBlock->prev(nullptr);
                    // Only data blocks that still carry a method object are counted; every other
                    // block is just released.
                    if (pBlock->msg_type() == ACE_Message_Block::MB_DATA && pBlock->base()) {
                        destroyBlockMO(pBlock);
                        ++uiCount;
                    }
                    pBlock->release();
                }
            }
        } else {
            // Any other queue type is walked in place; flush then discards the blocks whose
            // objects were deleted.
            ACE_Message_Queue_Iterator<ACE_MT_SYNCH> iterator(*pQueue);
            for (ACE_Message_Block* pBlock = nullptr; iterator.next(pBlock) != 0; iterator.advance()) {
                if (pBlock->msg_type() == ACE_Message_Block::MB_DATA && pBlock->base()) {
                    destroyBlockMO(pBlock);
                    ++uiCount;
                }
            }
            pQueue->flush();
        }
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "deleted " << uiCount << " message(s) left in the queue");
    // The count covers the method objects deleted, not every block freed.
    return uiCount;
}

} // namespace Telvaro
