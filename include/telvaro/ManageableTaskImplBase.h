// Base of every task that runs its own worker threads: an ACE task whose
// threads run the subclass's svc(), the managed-task bookkeeping, the task's
// timer table and its message queue with the activation queue over it.
//
// Everything a caller does to the task travels as a method object through
// the activation queue and runs on a worker thread.  The service loop is the
// subclass's; it follows the MOCallStatus protocol (MethodObject.h) and calls
// the hooks below around each method object:
//   continueSVC() before taking one (false ends the loop),
//   preMOCallProcessing(), call(), delete, postMOCallProcessing(status),
//   then by status: 0 handleMOCallSuccess, 1 handleMOCallFailure,
//   2 STOPPING + handleMOCallStop (queues StopCompleted_MO by default),
//   3 handleMOCallStopCompleted, then end unless timer cancellations are
//     unconfirmed (then wait for 5), 4 STOPPING + handleMOCallKill + end,
//   5 end when a completed stop was remembered, 6 end.
// On leaving, the last worker destroys the queued method objects
// (destroyQueuedMOs) and calls onSvcExit(); ACE then calls close() on each
// leaving thread, which sets STOPPED.
//
// Lock order: the state mutex before the queue lock (and the queue lock
// before the alarm registry).  getThreadT() is called by the message queue
// under its lock, so an implementation must not take the state mutex.
#ifndef TELVARO_MANAGEABLETASKIMPLBASE_H
#define TELVARO_MANAGEABLETASKIMPLBASE_H

#include <telvaro/ActivationQueue.h>
#include <telvaro/Assertion.h>
#include <telvaro/Configuration.h>
#include <telvaro/Handle.h>
#include <telvaro/ManageableTaskManageableImpl.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/MessageQueue.h>
#include <telvaro/MethodObject.h>
#include <telvaro/Priority.h>
#include <telvaro/TaskWithTimersImpl.h>
#include <telvaro/TimerScheduler.h>

#include <ace/Task_T.h>
#include <ace/Synch_Traits.h>

#include <atomic>
#include <string>

class ACE_Reactor;
class ACE_Thread_Manager;

namespace Telvaro {

class ManageableTaskImplBase : public virtual ManageableTaskManageableImpl,
                               public virtual TimerScheduler,
                               public MessageQueueOwner,
                               public ACE_Task<ACE_MT_SYNCH>,
                               public virtual ObjectWithActivationQueue,
                               public TaskWithTimersImpl {
public:
    class Stop_MO : public MethodObject {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("ManageableTaskImplBase::Stop_MO")
        Stop_MO() : MethodObject(0) {}
        int call() override { return MOCALL_STOP; }
    };

    class StopCompleted_MO : public MethodObject {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("ManageableTaskImplBase::StopCompleted_MO")
        explicit StopCompleted_MO(ManageableTaskImplBase& in_task) : MethodObject(0), m_task(in_task) {}
        int call() override;

    private:
        ManageableTaskImplBase& m_task;
    };

    class Kill_MO : public MethodObject {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("ManageableTaskImplBase::Kill_MO")
        Kill_MO() : MethodObject(0) {}
        int call() override { return MOCALL_KILL; }
    };

    // Ends the process (status 1) when the kill time-out of stopKillExit
    // passes.
    class ExitTimeoutProcessor : public TimeoutProcessor {
    public:
        explicit ExitTimeoutProcessor(const char* in_szTaskName) : m_strTaskName(in_szTaskName ? in_szTaskName : "") {}
        bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override;

    private:
        std::string m_strTaskName;
    };

    ManageableTaskImplBase();
    ~ManageableTaskImplBase() override;

    // ACE task protocol.  open spawns getNumThread() threads at the task's
    // priority (0, or -1 with an ERROR line / assertion); close runs on
    // each leaving thread and sets STOPPED.
    int open(void* in_pArgs = 0) override;
    int close(u_long in_flags = 0) override;
    int svc() override = 0;

    // Names the task and its message queue.
    void setTaskName(const char* in_szName) override;
    ActivationQueue& getActivationQueue() override { return m_activationQueue; }
    // Task::enqueue on the activation queue.
    bool enqueue(ACE_Method_Request* in_pMO, const char* in_szName) override;
    virtual ACE_Thread_Manager* getThreadManager() const;
    virtual void setThreadManager(ACE_Thread_Manager* in_pThreadManager);

    // STARTING/RUNNING: true, nothing done; STOPPING: false; STOPPED:
    // startNoStateChange, then STARTING on success.  A failed start leaves
    // the task STOPPED with its queue deactivated and returns false.
    bool start() override;
    // Queue a Stop_MO / Kill_MO; false when it could not be queued.
    bool stop() override;
    bool waitUntilDone() override;
    bool kill() override;

    virtual bool startNoStateChange();
    virtual bool stopNoStateChange();
    virtual bool killNoStateChange();
    // Joins the worker threads.  Refused (false) on a worker of this task.
    virtual bool waitUntilDoneNoStateChange();

    // Hooks of the service loop; the defaults are described above.
    virtual bool continueSVC();
    virtual void handleMOCallSuccess();
    virtual void handleMOCallFailure();
    virtual void handleMOCallStop();
    virtual void handleMOCallStopCompleted();
    virtual void handleMOCallKill();
    virtual void onSvcEntry();
    virtual void onSvcExit();
    virtual void preMOCallProcessing();
    virtual void postMOCallProcessing(MOCallStatus in_status);
    virtual void onStopCompleted();

    // Entering RUNNING also marks the task ready (silently) as its queue
    // says.
    void setTaskState(Task::State in_state) override;
    // Number of worker threads open() starts: 1 here.
    virtual unsigned long getNumThread() const;
    // Thread id of worker in_uiIndex, invalid when there is none.  Must not
    // take the state mutex (see the lock order above).
    Fallible<ACE_thread_t> getThreadT(unsigned long in_uiIndex) const override = 0;
    // The reactor that serves the task.
    virtual ACE_Reactor* getReactor() = 0;
    // getReactor().
    ACE_Reactor* getTimerReactor() override;
    // Queues an AllTimersCancelConfirmed_MO.
    void allTimerCancelConfirmed() override;

    // MessageQueueOwner.
    bool isReadyForWork() const override { return ManageableTaskManageableImpl::isReadyForWork(); }
    void readyForWork() override { ManageableTaskManageableImpl::readyForWork(); }
    void notReadyForWork(const char* in_szReason) override { ManageableTaskManageableImpl::notReadyForWork(in_szReason); }

    // Queues a StopCompleted_MO.
    bool stopCompleted();
    // stop(), then a kill after in_stopTimeout and a process exit (status
    // 1) after in_killTimeout, both counted from now; max_time: none.
    // Returns the result of stop().
    bool stopKillExit(const ACE_Time_Value& in_stopTimeout, const ACE_Time_Value& in_killTimeout);
    // Cancels the kill and exit timers of stopKillExit that are still set
    // (for a subclass whose stop completed in time); call it on the task's
    // thread.
    void cancelStopKillExitTimers();
    // Refused (ERROR line, false) unless STOPPED.
    bool configure(const TSHandle<ROConfiguration>& in_hConfig);
    const TSHandle<ROConfiguration>& getConfiguration() const { return m_hConfig; }
    const Priority& getPriority() const { return m_priority; }
    void setPriority(const Priority& in_priority) { m_priority = in_priority; }
    MessageQueue& getMessageQueue() { return *m_pMessageQueue; }

    // Deletes the method objects still queued without calling them.
    void destroyQueuedMOs();
    // Returns how many were deleted.
    static unsigned long destroyQueuedMOs(ACE_Activation_Queue& in_queue);

private:
    static MessageQueue* sCreateMessageQueue(MessageQueueOwner& in_owner);

    MessageQueue* m_pMessageQueue;
    ActivationQueue m_activationQueue;
    TSHandle<ROConfiguration> m_hConfig;
    Fallible<long> m_killTimerId;
    Fallible<long> m_exitTimerId;
    Priority m_priority;
    // Calls of enqueue still running (a reactor thread confirming a timer,
    // say): the destructor waits for them after deactivating the queue.
    std::atomic<int> m_iEnqueuesInFlight;
};

// Kills a task whose stop did not complete in time (stopKillExit).
class ManageableTaskImplBaseKillProcessor : public TimeoutProcessor {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("ManageableTaskImplBaseKillProcessor")
    explicit ManageableTaskImplBaseKillProcessor(ManageableTaskImplBase& in_task) : m_task(in_task) {}
    bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override;

private:
    ManageableTaskImplBase& m_task;
};

} // namespace Telvaro

#endif
