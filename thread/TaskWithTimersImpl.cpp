/*
 * Lets a task schedule reactor timers whose expiries and cancellation confirmations reach a client
 * processor, either directly on the reactor thread or as method objects on the task's own queue.
 * Each timer has an entry in m_timerDataHash, keyed by an id from m_idGenerator and holding the
 * client processor, a reference-counted TimeoutHandler registered with the reactor, and the
 * TimeoutProcessorImpl relay that the handler owns. Expiry goes handler, relay,
 * onProcessorImplTimeout, client; cancellation goes cancelTimer, reactor notification,
 * handle_exception and handle_close, relay, onProcessorImplTimeoutCancelled, client. An entry is
 * erased, and its id returned, once it is both marked cancelled and confirmed, in either order,
 * and emptying the table calls allTimerCancelConfirmed.
 */
#include <telvaro/TaskWithTimersImpl.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/OS.h>

#include <ace/Guard_T.h>
#include <ace/OS_NS_string.h>
#include <ace/Reactor.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <typeinfo>
#include <vector>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.TaskWithTimersImpl")

namespace Telvaro {

namespace {
// Initial bucket count of the timer table.
const size_t s_uiHashBuckets = 100;
// Process-wide count of failed reactor notifications across all tables, read by
// getNumNotifyFailures.
std::atomic<unsigned long> s_uiNumNotifyFailures{0};

// The timer table's entry of in_timerId; a missing entry is a fault,
// asserted here, and gives end().
template <class Hash>
typename Hash::iterator findTimerEntry(Hash& io_hash, long in_timerId) {
    typename Hash::iterator found = io_hash.find(in_timerId);
    if (found == io_hash.end())
        Assertion(false, "found != m_timerDataHash.end()", *fileScopeLogger(), __FILE__, __LINE__);
    return found;
}
} // namespace

unsigned long TaskWithTimersImpl::getNumNotifyFailures() { return s_uiNumNotifyFailures.load(); }

// --- TimeoutHandler ------------------------------------------------------------------

TaskWithTimersImpl::TimeoutHandler::TimeoutHandler(ACE_Reactor* in_pReactor, TimeoutProcessorImpl* in_pProcessor,
                                                   const TimeoutData* in_pData, unsigned long in_uiCount)
    : ACE_Event_Handler(in_pReactor, 0),
      m_pProcessor(in_pProcessor),
      m_pData(in_pData),
      m_uiCount(in_uiCount),
      m_bHandleCloseCalled(false),
      m_bTimerCancelled(false) {
    // With reference counting enabled, the reactor keeps its own reference while dispatching, and
    // the handler is deleted when the last reference is removed.
    reference_counting_policy().value(ACE_Event_Handler::Reference_Counting_Policy::ENABLED);
    Assertion(m_pProcessor != nullptr, "! m_pProcessor.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
}

TaskWithTimersImpl::TimeoutHandler::~TimeoutHandler() {
    TELVARO_ASSERT_LOG(m_bHandleCloseCalled == true, *fileScopeLogger());
    TELVARO_ASSERT_LOG(m_bTimerCancelled == true, *fileScopeLogger());
    // The handler owns its relay and deletes it with itself.
    delete m_pProcessor;
}

// Sets both flags without going through the reactor, so the destructor's checks hold for a handler
// that was never scheduled or is being detached; the relay is marked cancelled too.
void TaskWithTimersImpl::TimeoutHandler::discard() {
    m_bHandleCloseCalled = true;
    m_bTimerCancelled = true;
    if (m_pProcessor) m_pProcessor->markCancelled();
}

int TaskWithTimersImpl::TimeoutHandler::handle_exception(ACE_HANDLE) {
    // -1 makes the reactor close the handler.  A handler the reactor has
    // already closed (it dropped the timer by itself) is not closed twice.
    return m_bHandleCloseCalled ? 0 : -1;
}

int TaskWithTimersImpl::TimeoutHandler::handle_timeout(const ACE_Time_Value& in_now, const void* in_pArg) {
    TraceScope trace(*fileScopeLogger(), "TimeoutHandler::handle_timeout", fileScopeLogger()->getLogLevel());
    // The handler was already closed on the owner's thread after a failed notification; the timer
    // left in the reactor fires into nothing.
    if (m_bClosedWithoutReactor) return 0;
    if (m_bHandleCloseCalled) TELVARO_ASSERT_LOG(m_bHandleCloseCalled == false, *fileScopeLogger());
    // A periodic timer keeps firing until cancelled; expiries past the count
    // are ignored.
    unsigned long uiCount = m_uiCount.load();
    do {
        if (uiCount == 0) return 0;
    } while (!m_uiCount.compare_exchange_weak(uiCount, uiCount - 1));
    const TimeoutData* pData = static_cast<const TimeoutData*>(in_pArg);
    TELVARO_ASSERT_LOG(pData == m_pData, *fileScopeLogger());
    // An inactive relay drops the expiry.
    if (m_pProcessor->isActive()) m_pProcessor->processTimeout(in_now, m_pData);
    return 0;
}

int TaskWithTimersImpl::TimeoutHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask in_closeMask) {
    TraceScope trace(*fileScopeLogger(), "TaskWithTimersImpl::TimeoutHandler::handle_close",
                     fileScopeLogger()->getLogLevel());
    if (m_bClosedWithoutReactor) return 0;
    // Only the first close proceeds; a second is asserted and ignored.
    if (m_bHandleCloseCalled.exchange(true)) {
        TELVARO_ASSERT_LOG(m_bHandleCloseCalled == false, *fileScopeLogger());
        return 0;
    }
    const ACE_Reactor_Mask close_mask = in_closeMask;
    TELVARO_ASSERT_LOG((close_mask & ACE_Event_Handler::TIMER_MASK) || (close_mask & ACE_Event_Handler::EXCEPT_MASK),
                       *fileScopeLogger());
    Assertion(m_pProcessor != nullptr, "! m_pProcessor.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
    // Passing 1 keeps the reactor from calling handle_close again while removing the timer.
    if (ACE_Reactor* pReactor = this->reactor()) pReactor->cancel_timer(this, 1);
    if (m_pProcessor) m_pProcessor->onTimeoutCancelled(m_pData);
    // Nothing of this handler is touched any more: in direct delivery the
    // confirmation may have dropped the table's reference.
    return 0;
}

// Marks the handler cancelled and asks the reactor, through an EXCEPT_MASK notification, to run
// handle_exception on its own thread; the -1 returned there leads to handle_close and the
// confirmation. Without a reactor, nothing is requested.
void TaskWithTimersImpl::TimeoutHandler::cancelTimer() {
    m_bTimerCancelled = true;
    ACE_Reactor* pReactor = this->reactor();
    if (!pReactor) return;
    if (pReactor->notify(this, ACE_Event_Handler::EXCEPT_MASK, nullptr) != -1) return;
    // The reactor will never close this handler for us (closed reactor,
    // broken notification pipe): without the close there is no
    // confirmation, and a stopping task would wait for it for ever.
    const int iErrno = errno;
    ++s_uiNumNotifyFailures;
    TELVARO_LOG_ERROR(*fileScopeLogger(), "ACE_Reactor::notify() failed : last_error="
                                              << iErrno << " : " << ACE_OS::strerror(iErrno)
                                              << ". closing the timer on the owner's thread");
    // The reactor's own lock cannot be taken here either (its wake-up is
    // the same broken notification), so the timer is left in the reactor,
    // where a closed handler ignores it, and the confirmation is given here.
    m_bClosedWithoutReactor = true;
    // If the reactor's close already ran, the confirmation was already given and is not repeated.
    if (m_bHandleCloseCalled.exchange(true)) return;  // the reactor closed it first
    if (m_pProcessor) m_pProcessor->onTimeoutCancelled(m_pData);
}

// --- TimeoutProcessorImpl --------------------------------------------------------------

TaskWithTimersImpl::TimeoutProcessorImpl::TimeoutProcessorImpl(TaskWithTimersImpl& in_table, long in_timerId,
                                                               bool in_bQueueDelivery)
    : m_table(in_table),
      m_timerId(in_timerId),
      m_bQueueDelivery(in_bQueueDelivery),
      m_bOnTimeoutCancelledCalled(false),
      m_gateMutex(),
      m_bOrphaned(false) {}

TaskWithTimersImpl::TimeoutProcessorImpl::~TimeoutProcessorImpl() {
    TELVARO_ASSERT_LOG(m_bOnTimeoutCancelledCalled == true, *fileScopeLogger());
}

bool TaskWithTimersImpl::TimeoutProcessorImpl::processTimeout(const ACE_Time_Value& in_now,
                                                              const TimeoutData* in_pData) {
    // The gate makes each delivery and orphaning exclusive, and once m_bOrphaned is set, nothing
    // more reaches the table.
    std::lock_guard<std::mutex> gate(m_gateMutex);
    if (m_bOrphaned) return false;
    // With queue delivery, the expiry runs later on the task's thread, keeping the original expiry
    // time.
    if (m_bQueueDelivery) {
        return m_table.enqueue(new RunProcessor_MO(m_table, m_timerId, in_now, in_pData),
                               "TaskWithTimersImpl::TimeoutProcessorImpl::processTimeout");
    }
    return m_table.onProcessorImplTimeout(m_timerId, in_now, in_pData);
}

bool TaskWithTimersImpl::TimeoutProcessorImpl::onTimeoutCancelled(const TimeoutData* in_pData) {
    // Set before the gate check, so an orphaned relay still satisfies its destructor's check.
    m_bOnTimeoutCancelledCalled = true;
    // The handler calling this holds its reactor reference until it
    // returns, so the relay outlives the call even when the confirmation
    // erases the table's entry.
    std::lock_guard<std::mutex> gate(m_gateMutex);
    if (m_bOrphaned) return false;
    if (m_bQueueDelivery) {
        return m_table.enqueue(new TimerCancelledDestroyProcessor_MO(m_table, m_timerId, in_pData),
                               "TaskWithTimersImpl::TimeoutProcessorImpl::onTimeoutCancelled");
    }
    return m_table.onProcessorImplTimeoutCancelled(m_timerId, in_pData);
}

// --- method objects --------------------------------------------------------------------

TaskWithTimersImpl::RunProcessor_MO::RunProcessor_MO(TaskWithTimersImpl& in_table, long in_timerId,
                                                     const ACE_Time_Value& in_now, const TimeoutData* in_pData)
    : MethodObject(0), m_table(in_table), m_timerId(in_timerId), m_now(in_now), m_pData(in_pData) {}

int TaskWithTimersImpl::RunProcessor_MO::call() {
    // Maps the table's result to a method object status.
    return m_table.onProcessorImplTimeout(m_timerId, m_now, m_pData) ? MOCALL_SUCCESS : MOCALL_FAILURE;
}

TaskWithTimersImpl::TimerCancelledDestroyProcessor_MO::TimerCancelledDestroyProcessor_MO(
    TaskWithTimersImpl& in_table, long in_timerId, const TimeoutData* in_pData)
    : MethodObject(0), m_table(in_table), m_timerId(in_timerId), m_pData(in_pData), m_bCalled(false) {}

TaskWithTimersImpl::TimerCancelledDestroyProcessor_MO::~TimerCancelledDestroyProcessor_MO() {
    // A method object destroyed without running, for example when a queue is emptied, still
    // delivers the confirmation; otherwise the entry would never be confirmed.
    if (!m_bCalled) {
        m_bCalled = true;
        m_table.onProcessorImplTimeoutCancelled(m_timerId, m_pData);
    }
}

int TaskWithTimersImpl::TimerCancelledDestroyProcessor_MO::call() {
    m_bCalled = true;
    return m_table.onProcessorImplTimeoutCancelled(m_timerId, m_pData) ? MOCALL_SUCCESS : MOCALL_FAILURE;
}

// --- TimerData ---------------------------------------------------------------------------

std::ostream& TaskWithTimersImpl::TimerData::dump(std::ostream& out) const {
    // Writes the entry's flags and the dynamic types of its data and client processor, for
    // diagnostics.
    out << "m_bTimerCancelled=" << (m_bTimerCancelled ? 1 : 0)
        << ", m_bProcessTimeoutCalled=" << (m_bProcessTimeoutCalled ? 1 : 0)
        << ", m_bOnTimeoutCancelledCalled=" << (m_bOnTimeoutCancelledCalled ? 1 : 0);
    if (m_pTimeoutData)
        out << ", typeid(*m_pTimeoutData)=" << OS::typeIdName(typeid(*m_pTimeoutData).name());
    else
        out << ", m_pTimeoutData=0";
    if (m_pClientProcessor.isNull())
        out << ", m_pClientProcessor=0";
    else {
        // The object first: typeid of an expression that calls a function
        // (the handle's operator*) evaluates it, which clang warns about.
        const auto& client = *m_pClientProcessor;
        out << ", typeid(*m_pClientProcessor)=" << OS::typeIdName(typeid(client).name());
    }
    return out;
}

// --- TaskWithTimersImpl ------------------------------------------------------------------

TaskWithTimersImpl::TaskWithTimersImpl() : m_timerDataHash(s_uiHashBuckets), m_idGenerator(true), m_mutex() {}

TaskWithTimersImpl::~TaskWithTimersImpl() {
    {
        ACE_GUARD(ACE_Recursive_Thread_Mutex, guard, m_mutex);
        // Every timer is expected to be cancelled and confirmed before destruction; any left are
        // detached below anyway.
        TELVARO_ASSERT_LOG(m_timerDataHash.empty(), *fileScopeLogger());
    }
    detachTimers();
    ACE_GUARD(ACE_Recursive_Thread_Mutex, guard, m_mutex);
    m_timerDataHash.clear();
}

void TaskWithTimersImpl::detachTimers() {
    // Each handler gets an extra reference under the mutex, so it stays alive after the mutex is
    // released.
    std::vector<TimeoutHandler*> vHandlers;
    {
        ACE_GUARD(ACE_Recursive_Thread_Mutex, guard, m_mutex);
        for (TimerDataHash::iterator it = m_timerDataHash.begin(); it != m_timerDataHash.end(); ++it) {
            TimeoutHandler* pHandler = it->second.m_pAceHandler.get();
            if (!pHandler) continue;
            pHandler->add_reference();
            vHandlers.push_back(pHandler);
        }
    }
    // Without the table mutex: a relay call in progress may need it.
    for (size_t i = 0; i < vHandlers.size(); ++i) {
        TimeoutHandler* pHandler = vHandlers[i];
        // The relay is orphaned first, so an expiry or close in progress cannot call back into the
        // table.
        pHandler->getProcessor()->orphan();
        if (ACE_Reactor* pReactor = pHandler->reactor()) pReactor->cancel_timer(pHandler, 1);
        // Sets the flags the handler's destructor checks, since no close will follow.
        pHandler->discard();
        // Drops the reference taken above; this may delete the handler and its relay.
        pHandler->ACE_Event_Handler::remove_reference();
    }
}

long TaskWithTimersImpl::scheduleTimer(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData,
                                       const ACE_Time_Value& in_delay, const ACE_Time_Value& in_interval,
                                       unsigned long in_uiCount) {
    // The public path always delivers through the task's queue.
    return scheduleTimerImpl(in_pProcessor, in_pData, in_delay, in_interval, in_uiCount, true);
}

long TaskWithTimersImpl::scheduleTimerImpl(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData,
                                           const ACE_Time_Value& in_delay, const ACE_Time_Value& in_interval,
                                           unsigned long in_uiCount, bool in_bQueueDelivery) {
    // A one-shot timer fires once. A periodic one fires in_uiCount times, or without limit when 0
    // is given; for example, an interval of 1 s with a count of 5 gives five expiries.
    unsigned long uiCount = 1;
    if (in_interval != ACE_Time_Value::zero)
        uiCount = in_uiCount == 0 ? std::numeric_limits<unsigned long>::max() : in_uiCount;

    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_mutex, -1);
    const long timerId = static_cast<long>(m_idGenerator.getID());
    std::pair<TimerDataHash::iterator, bool> insertResult = m_timerDataHash.emplace(timerId, TimerData());
    if (insertResult.second != true) {
        TELVARO_ASSERT_LOG(insertResult.second == true, *fileScopeLogger());
        return -1;
    }
    TimerData& timerData = insertResult.first->second;
    timerData.m_pClientProcessor = ProcessorPtr(in_pProcessor);

    ACE_Reactor* pReactor = getTimerReactor();
    TimeoutProcessorImpl* pRelay = new TimeoutProcessorImpl(*this, timerId, in_bQueueDelivery);
    timerData.m_pAceHandler = HandlerPtr(new TimeoutHandler(pReactor, pRelay, in_pData, uiCount));

    // in_pData is the reactor's argument for each expiry, which handle_timeout checks against the
    // handler's copy.
    const long reactorId =
        pReactor ? pReactor->schedule_timer(timerData.m_pAceHandler.get(), in_pData, in_delay, in_interval) : -1;
    if (reactorId != -1) {
        // The data is recorded only when scheduling succeeds.
        timerData.m_pTimeoutData = in_pData;
        return timerId;
    }
    // With no reactor, ESHUTDOWN is reported instead of errno.
    const int iErrno = pReactor ? errno : ESHUTDOWN;
    TELVARO_LOG_ERROR(*fileScopeLogger(), "ACE_Reactor::schedule_timer() failed : last_error="
                                              << iErrno << " : " << ACE_OS::strerror(iErrno));
    // The handler is discarded before the entry's erase drops it, so its destructor's checks hold.
    timerData.m_pAceHandler->discard();
    m_timerDataHash.erase(insertResult.first);
    return -1;
}

// Always returns true; problems are asserted rather than reported. A negative id is refused.
bool TaskWithTimersImpl::cancelTimer(long in_timerId, const TimeoutData** out_ppData) {
    if (out_ppData) *out_ppData = nullptr;
    if (in_timerId < 0) {
        Assertion(false, "in_timerID >= 0", *fileScopeLogger(), __FILE__, __LINE__);
        return true;
    }
    TimeoutHandler* pHandler = nullptr;
    {
        ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_mutex, true);
        TimerDataHash::iterator found = findTimerEntry(m_timerDataHash, in_timerId);
        if (found == m_timerDataHash.end()) return true;
        TimerData& timerData = found->second;
        // A second cancel of the same timer is asserted and ignored.
        if (timerData.m_bTimerCancelled) {
            TELVARO_ASSERT_LOG(timerData.m_bTimerCancelled == false, *fileScopeLogger());
            return true;
        }
        if (timerData.m_pAceHandler.isNull()) {
            Assertion(false, "! timerData.m_pAceHandler.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
            return true;
        }
        // The entry stays while it is not marked cancelled, and with it the
        // handler.
        pHandler = timerData.m_pAceHandler.get();
    }
    // Called with the table mutex released, because the close on the reactor thread takes that
    // mutex on its way to the confirmation.
    pHandler->cancelTimer();

    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_mutex, true);
    // Looked up again, since the confirmation may have run, and even erased, while the mutex was
    // free.
    TimerDataHash::iterator found = findTimerEntry(m_timerDataHash, in_timerId);
    if (found == m_timerDataHash.end()) return true;
    TimerData& timerData = found->second;
    timerData.m_bTimerCancelled = true;
    if (out_ppData) *out_ppData = timerData.m_pTimeoutData;
    // If the confirmation came first, the entry is erased here; otherwise
    // onProcessorImplTimeoutCancelled erases it when it arrives.
    if (timerData.m_bOnTimeoutCancelledCalled) eraseEntry_i(found);
    return true;
}

// The caller holds the table mutex. The id goes back to the generator, and the last erase calls
// allTimerCancelConfirmed.
void TaskWithTimersImpl::eraseEntry_i(TimerDataHash::iterator in_it) {
    const long timerId = in_it->first;
    m_timerDataHash.erase(in_it);
    m_idGenerator.takeBack(static_cast<unsigned long>(timerId));
    if (m_timerDataHash.empty()) allTimerCancelConfirmed();
}

bool TaskWithTimersImpl::onProcessorImplTimeout(long in_timerId, const ACE_Time_Value& in_now,
                                                const TimeoutData* in_pTimeoutData) {
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_mutex, false);
    TimerDataHash::iterator found = findTimerEntry(m_timerDataHash, in_timerId);
    if (found == m_timerDataHash.end()) return false;
    TimerData& timerData = found->second;
    TELVARO_ASSERT_LOG(timerData.m_pTimeoutData == in_pTimeoutData, *fileScopeLogger());
    // An expiry already on its way when the owner cancelled is dropped.
    if (timerData.m_bTimerCancelled) return true;
    timerData.m_bProcessTimeoutCalled = true;
    if (timerData.m_pClientProcessor.isNull()) {
        Assertion(false, "! timerData.m_pClientProcessor.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // A copy: the client may cancel its own timer from its handler.
    ProcessorPtr pClient = timerData.m_pClientProcessor;
    // Runs with the table mutex held; it is recursive, so the client may call back into the table.
    return pClient->processTimeout(in_now, in_pTimeoutData);
}

bool TaskWithTimersImpl::onProcessorImplTimeoutCancelled(long in_timerId, const TimeoutData* in_pTimeoutData) {
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_mutex, false);
    TimerDataHash::iterator found = findTimerEntry(m_timerDataHash, in_timerId);
    if (found == m_timerDataHash.end()) return false;
    TimerData& timerData = found->second;
    TELVARO_ASSERT_LOG(timerData.m_pTimeoutData == in_pTimeoutData, *fileScopeLogger());
    // A timer is confirmed only once.
    TELVARO_ASSERT_LOG(timerData.m_bOnTimeoutCancelledCalled == false, *fileScopeLogger());
    timerData.m_bOnTimeoutCancelledCalled = true;
    {
        // Released here: the client processor goes with its last reference.
        ProcessorPtr pClient;
        pClient.swap(timerData.m_pClientProcessor);
        if (!pClient.isNull()) pClient->onTimeoutCancelled(timerData.m_pTimeoutData);
    }
    // The client may have scheduled or cancelled timers meanwhile: find the
    // entry again before erasing it.
    found = m_timerDataHash.find(in_timerId);
    // Erased only if the owner already cancelled; otherwise cancelTimer erases it when it marks
    // the entry.
    if (found != m_timerDataHash.end() && found->second.m_bTimerCancelled) eraseEntry_i(found);
    return true;
}

// Counts entries not yet cancelled and entries not yet confirmed; an entry with both flags set is
// erased by whichever of the two steps comes second.
void TaskWithTimersImpl::getTimerStatus(unsigned long& out_uiNumUncancelled,
                                        unsigned long& out_uiNumUnconfirmed) const {
    out_uiNumUncancelled = 0;
    out_uiNumUnconfirmed = 0;
    ACE_GUARD(ACE_Recursive_Thread_Mutex, guard, m_mutex);
    for (TimerDataHash::const_iterator it = m_timerDataHash.begin(); it != m_timerDataHash.end(); ++it) {
        if (!it->second.m_bTimerCancelled) ++out_uiNumUncancelled;
        if (!it->second.m_bOnTimeoutCancelledCalled) ++out_uiNumUnconfirmed;
    }
}

void TaskWithTimersImpl::dumpTimerStatus(std::ostream& out) const {
    // One line per entry, each starting with a newline.
    ACE_GUARD(ACE_Recursive_Thread_Mutex, guard, m_mutex);
    for (TimerDataHash::const_iterator it = m_timerDataHash.begin(); it != m_timerDataHash.end(); ++it) {
        out << "\n";
        it->second.dump(out);
    }
}

} // namespace Telvaro
