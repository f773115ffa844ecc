// A thread task whose thread(s) run an event loop of its own reactor instead
// of blocking on the activation queue.
//
// Method objects still arrive through the activation queue: every enqueue
// notifies the reactor (read mask, on the method-object handler), and the
// reactor thread drains the queue from inside the loop (processMethodObject).
// Timers of the task are delivered directly on the reactor thread, i.e. on
// the task's own thread; handlers registered on getReactor() run there too.
//
// A notification the reactor refuses is reported: an ERROR line naming the
// task and the error, and a failure count (getNumNotifyFailures).  The method
// object stays queued and runs at the next notification that gets through,
// in queue order; nothing is lost.
//
// The reactor is ACE_TP_Reactor unless an implementation is given; the
// reactor owns and deletes its implementation.
#ifndef TELVARO_REACTORTASKIMPLBASE_H
#define TELVARO_REACTORTASKIMPLBASE_H

#include <telvaro/ConfigCache.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/ManageableTaskImplBase.h>
#include <telvaro/MemAllocator.h>

#include <ace/Event_Handler.h>
#include <ace/Reactor_Notification_Strategy.h>
#include <ace/Thread_Mutex.h>

#include <atomic>

class ACE_Reactor;
class ACE_Reactor_Impl;

namespace Telvaro {

// Owns a reactor task's reactor.  As a base listed before the thread task
// it outlives the task's timer table and queue, whose destruction may still
// use the reactor (timers left behind are taken off it there).
class ReactorTaskReactorHolder {
protected:
    explicit ReactorTaskReactorHolder(ACE_Reactor_Impl* in_pImplementation);
    ~ReactorTaskReactorHolder();
    ReactorTaskReactorHolder(const ReactorTaskReactorHolder&) = delete;
    ReactorTaskReactorHolder& operator=(const ReactorTaskReactorHolder&) = delete;

    ACE_Reactor* m_pReactor;
};

class ReactorTaskImplBase : private ReactorTaskReactorHolder, public ManageableTaskImplBase {
public:
    // Runs the task's method objects when the reactor reports the queue's
    // notification.
    class MethodObjectHandler : public ACE_Event_Handler {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("ReactorTaskImplBase:: MethodObjectHandler")
        MethodObjectHandler(ACE_Reactor* in_pReactor, ReactorTaskImplBase& in_task)
            : ACE_Event_Handler(in_pReactor, 0), m_task(in_task) {}
        int handle_input(ACE_HANDLE in_handle) override;

    private:
        ReactorTaskImplBase& m_task;
    };

    // The message queue's notification strategy: notifies the reactor and
    // reports a refused notification to the task.
    class NotificationStrategy : public ACE_Reactor_Notification_Strategy {
    public:
        NotificationStrategy(ACE_Reactor* in_pReactor, ACE_Event_Handler* in_pHandler, ReactorTaskImplBase& in_task)
            : ACE_Reactor_Notification_Strategy(in_pReactor, in_pHandler, ACE_Event_Handler::READ_MASK),
              m_task(in_task) {}
        int notify() override;
        int notify(ACE_Event_Handler* in_pHandler, ACE_Reactor_Mask in_mask) override;

    private:
        ReactorTaskImplBase& m_task;
    };

    explicit ReactorTaskImplBase(ACE_Reactor_Impl* in_pImplementation = nullptr);
    ~ReactorTaskImplBase() override;

    int svc() override = 0;
    // Resets the reactor's event loop so that a stopped task can run again,
    // then starts as every thread task.
    bool start() override;
    // Thread 0 while the loop thread runs; invalid otherwise.
    Fallible<ACE_thread_t> getThreadT(unsigned long in_uiIndex) const override;
    ACE_Reactor* getReactor() override { return m_pReactor; }
    // Direct delivery: expiries and confirmations run on the reactor thread.
    long scheduleTimer(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData, const ACE_Time_Value& in_delay,
                       const ACE_Time_Value& in_interval, unsigned long in_uiCount) override;

    // Drains the activation queue on the reactor thread; called only
    // through the method-object handler.
    void processMethodObject();

    // Notifications the reactor refused since construction.
    unsigned long getNumNotifyFailures() const { return m_uiNumNotifyFailures.load(std::memory_order_acquire); }

protected:
    // The loop thread's record (one thread tasks).
    void setThreadT(ACE_thread_t in_thread);
    void clearThreadT();
    ConfigCache& getConfigCache() { return *m_pConfigCache; }
    // Makes the task's configuration the source of its configuration cache.
    void setCacheConfiguration();
    // Marks the calling thread as running this task's event loop (until
    // leaveLoopThread): its own notifications never block on the reactor.
    void enterLoopThread();
    void leaveLoopThread();

    // Method objects are processed only while set.
    std::atomic<bool> m_bRunning;
    // A stop has completed and timer cancellations are still unconfirmed.
    std::atomic<bool> m_bWaitingForConfirmation;

private:
    // Ends the event loop and stops processing.
    void endLoop();
    void onNotifyFailure(int in_iErrno);

    MethodObjectHandler* m_pMOHandler;
    NotificationStrategy* m_pNotificationStrategy;
    CountedObjPtr<ConfigCache> m_pConfigCache;
    // The loop thread; 0 while none runs.  Read without a lock: the message
    // queue asks on every queuing whether the caller is the consumer.
    std::atomic<ACE_thread_t> m_threadT;
    std::atomic<unsigned long> m_uiNumNotifyFailures;
};

} // namespace Telvaro

#endif
