// A task's timer table.
//
// A timer is carried by the task's timer reactor (getTimerReactor()) and its
// expiries reach the client on a thread of the task:
//   - queue delivery (scheduleTimer): expiries and the cancellation
//     confirmation travel as method objects through the task's activation
//     queue and run on the task's worker thread;
//   - direct delivery (scheduleTimerImpl(..., false)): they are handled on
//     the reactor thread, which for a reactor task is the task's own.
//
// Cancellation has two phases: the owner cancels (cancelTimer), the reactor
// thread closes the timer's handler and confirms; the entry is freed when
// both happened.  Each time that leaves the table empty,
// allTimerCancelConfirmed() is called.  Once cancelTimer has returned, no
// expiry of that timer reaches the client any more.
//
// The table mutex is recursive and held while the client runs, so a client
// may schedule and cancel timers from its handlers.
#ifndef TELVARO_TASKWITHTIMERSIMPL_H
#define TELVARO_TASKWITHTIMERSIMPL_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/IDGenerator.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/MethodObject.h>
#include <telvaro/Task.h>
#include <telvaro/TimerScheduler.h>

#include <ace/Event_Handler.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Time_Value.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <unordered_map>

class ACE_Reactor;

namespace Telvaro {

class TaskWithTimersImpl : public virtual ObjectWithActivationQueue, public virtual TimerScheduler {
public:
    class TimeoutProcessorImpl;

    // The reactor-side object of one timer.  Reference counted the ACE way:
    // the table's entry holds one reference, the reactor holds its own while
    // a timer or a notification for it is pending, so the handler outlives
    // whatever the reactor still has to deliver to it.
    class TimeoutHandler : public ACE_Event_Handler {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("TaskWithTimersImpl::TimeoutHandler")

        TimeoutHandler(ACE_Reactor* in_pReactor, TimeoutProcessorImpl* in_pProcessor, const TimeoutData* in_pData,
                       unsigned long in_uiCount);
        ~TimeoutHandler() override;

        int handle_exception(ACE_HANDLE in_handle) override;
        int handle_timeout(const ACE_Time_Value& in_now, const void* in_pArg) override;
        int handle_close(ACE_HANDLE in_handle, ACE_Reactor_Mask in_closeMask) override;

        // Owner side: no expiry is passed on any more; the reactor thread is
        // asked to close the handler.
        void cancelTimer();
        // The reactor refused the timer: nothing will ever close it.
        void discard();
        TimeoutProcessorImpl* getProcessor() const { return m_pProcessor; }

    private:
        TimeoutProcessorImpl* m_pProcessor;
        const TimeoutData* m_pData;
        // Expiries still to pass on; a thread-pool reactor may run two
        // expiries of one periodic timer at once.
        std::atomic<unsigned long> m_uiCount;
        std::atomic<bool> m_bHandleCloseCalled;
        std::atomic<bool> m_bTimerCancelled;
        // Set when the reactor refused the cancellation's notification and
        // the handler was closed without it; the reactor may still hold
        // the timer and then finds a closed handler.
        std::atomic<bool> m_bClosedWithoutReactor{false};
    };

    // Gives up the table's reference: the reactor may still hold the
    // handler, and the last reference deletes it.  The call is non-virtual:
    // whichever thread holds the last reference destroys the object, so no
    // other thread may read its virtual table here.
    struct HandlerDeleter {
        static void deleteFcn(TimeoutHandler* in_p) { in_p->ACE_Event_Handler::remove_reference(); }
    };
    typedef CountedBuiltInPtr<TimeoutHandler, ReferenceCount, HandlerDeleter> HandlerPtr;
    typedef CountedBuiltInPtr<TimeoutProcessor, ReferenceCount> ProcessorPtr;

    // Relay between one handler and the table.
    class TimeoutProcessorImpl : public TimeoutProcessor {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("TaskWithTimersImpl::TimeoutProcessorImpl")

        TimeoutProcessorImpl(TaskWithTimersImpl& in_table, long in_timerId, bool in_bQueueDelivery);
        ~TimeoutProcessorImpl() override;
        bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override;
        bool onTimeoutCancelled(const TimeoutData* in_pData) override;
        // The table is going away before the timer was closed: nothing is
        // passed on any more.  Waits for a call of the relay in progress.
        void orphan() {
            std::lock_guard<std::mutex> gate(m_gateMutex);
            m_bOrphaned = true;
        }
        void markCancelled() { m_bOnTimeoutCancelledCalled.store(true, std::memory_order_release); }

    private:
        TaskWithTimersImpl& m_table;
        long m_timerId;
        bool m_bQueueDelivery;
        std::atomic<bool> m_bOnTimeoutCancelledCalled;
        // Held while a call is passed on to the table.
        std::mutex m_gateMutex;
        bool m_bOrphaned;
    };

    class RunProcessor_MO : public MethodObject {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("TaskWithTimersImpl::RunProcessor_MO")

        RunProcessor_MO(TaskWithTimersImpl& in_table, long in_timerId, const ACE_Time_Value& in_now,
                        const TimeoutData* in_pData);
        int call() override;

    private:
        TaskWithTimersImpl& m_table;
        long m_timerId;
        ACE_Time_Value m_now;
        const TimeoutData* m_pData;
    };

    // Confirms the cancellation on the task's thread; when it is destroyed
    // without having been called (refused by the queue, or left in the queue
    // of a stopping task) it confirms on the destroying thread, so a
    // confirmation is never lost.
    class TimerCancelledDestroyProcessor_MO : public MethodObject {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("TaskWithTimersImpl:: TimerCancelledDestroyProcessor_MO")

        TimerCancelledDestroyProcessor_MO(TaskWithTimersImpl& in_table, long in_timerId, const TimeoutData* in_pData);
        ~TimerCancelledDestroyProcessor_MO() override;
        int call() override;

    private:
        TaskWithTimersImpl& m_table;
        long m_timerId;
        const TimeoutData* m_pData;
        bool m_bCalled;
    };

    struct TimerData {
        TimerData()
            : m_bTimerCancelled(false),
              m_bProcessTimeoutCalled(false),
              m_bOnTimeoutCancelledCalled(false),
              m_pTimeoutData(nullptr),
              m_pAceHandler(),
              m_pClientProcessor() {}
        // "m_bTimerCancelled=1, m_bProcessTimeoutCalled=0, ..." on one line.
        std::ostream& dump(std::ostream& out) const;

        bool m_bTimerCancelled;
        bool m_bProcessTimeoutCalled;
        bool m_bOnTimeoutCancelledCalled;
        const TimeoutData* m_pTimeoutData;
        HandlerPtr m_pAceHandler;
        ProcessorPtr m_pClientProcessor;
    };
    typedef std::unordered_map<long, TimerData> TimerDataHash;

    TaskWithTimersImpl();
    ~TaskWithTimersImpl() override;
    TaskWithTimersImpl(const TaskWithTimersImpl&) = delete;
    TaskWithTimersImpl& operator=(const TaskWithTimersImpl&) = delete;

    // Queue delivery.
    long scheduleTimer(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData, const ACE_Time_Value& in_delay,
                       const ACE_Time_Value& in_interval, unsigned long in_uiCount) override;
    // Returns true on every path; misuse is reported by assertion only.
    bool cancelTimer(long in_timerId, const TimeoutData** out_ppData) override;
    // The reactor that carries this table's timers.
    virtual ACE_Reactor* getTimerReactor() = 0;
    // A confirmation or a cancellation left the table empty.
    virtual void allTimerCancelConfirmed() = 0;

    long scheduleTimerImpl(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData,
                           const ACE_Time_Value& in_delay, const ACE_Time_Value& in_interval,
                           unsigned long in_uiCount, bool in_bQueueDelivery);
    // Entries not cancelled yet, and entries not confirmed yet.
    void getTimerStatus(unsigned long& out_uiNumUncancelled, unsigned long& out_uiNumUnconfirmed) const;
    // One line break plus TimerData::dump per entry.
    void dumpTimerStatus(std::ostream& out) const;
    // Cancellations whose notification the reactor refused (process-wide);
    // each of those timers was closed on the cancelling thread instead.
    static unsigned long getNumNotifyFailures();

    // Owner-side halves of an expiry and of a confirmation.
    bool onProcessorImplTimeout(long in_timerId, const ACE_Time_Value& in_now, const TimeoutData* in_pData);
    bool onProcessorImplTimeoutCancelled(long in_timerId, const TimeoutData* in_pData);

protected:
    // For the destructor of the task: the timers still in the table stop
    // reaching it (their relays pass nothing on, after any call in
    // progress) and the reactor forgets them.  Confirmations already queued
    // still complete.  Call without the table mutex.
    void detachTimers();

private:
    // Erases a cancelled and confirmed entry; the caller holds the mutex.
    void eraseEntry_i(TimerDataHash::iterator in_it);

    TimerDataHash m_timerDataHash;
    StackIDGeneratorImpl m_idGenerator;
    mutable ACE_Recursive_Thread_Mutex m_mutex;
};

} // namespace Telvaro

#endif
