// The common thread task: its worker threads block on the activation queue
// and run its method objects one after the other.  What needs a reactor (its
// timers, handlers registered on getReactor()) is carried by the one shared
// reactor task of the process, "StaticReactorTaskImpl TPReactorTask", which
// runs exactly while a worker of some such task runs: every worker starts it
// on entry and stops it on exit.  Timer expiries found by the shared reactor
// come back through the task's queue, so a timeout handler always runs on a
// worker of the task that scheduled it.
//
//   class Writer : public StaticReactorTaskImpl {
//       void onSvcEntry() override { setTaskState(RUNNING_STATE); }
//   };
//   writer.setTaskName("Writer"); writer.start(); ... writer.stop(); writer.waitUntilDone();
//
// A worker leaves its loop when a stop completes (after every timer of the
// task was cancelled and confirmed), at a kill, or at an exit notice; each
// leaving worker makes the next one leave, and the last one deletes what is
// left in the queue and calls onSvcExit().
#ifndef TELVARO_STATICREACTORTASKIMPL_H
#define TELVARO_STATICREACTORTASKIMPL_H

#include <telvaro/ConfigCache.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/ManageableTaskImplBase.h>
#include <telvaro/OnDemandSingleton.h>
#include <telvaro/SharedTaskAdapter.h>
#include <telvaro/TPReactorTask.h>

#include <ace/Method_Request.h>
#include <ace/Thread_Mutex.h>

#include <atomic>
#include <vector>

class ACE_Reactor;

namespace Telvaro {

// The shared reactor task: one per process (ACE singleton, deleted by ACE's
// object manager at exit), sized by the global configuration.
class StaticTPReactorTask : public TPReactorTask {
public:
    StaticTPReactorTask();
    ~StaticTPReactorTask() override;
};

// The shared reactor task as a shared task; its last stop waits until the
// reactor task has finished.  Registered as "SharedTaskReactor".
class SharedTaskReactor : public SharedTaskAdapter<StaticTPReactorTask> {
public:
    static SharedTaskReactor* getInstance();
    ~SharedTaskReactor() override;

private:
    friend class OnDemandSingleton<SharedTaskReactor>;
    SharedTaskReactor();
};

// Access to the shared reactor task; the first three create it on first use.
class StaticReactorTask {
public:
    StaticReactorTask() = delete;
    static ManageableTask* getInstance();
    static ACE_Reactor* getStaticReactor();
    static StaticTPReactorTask* getUnderlyingNotSharedWorkingTask();
    // Whether the shared reactor exists yet (it is not created here).
    static bool singletonIsInitialized();
};

class StaticReactorTaskImpl : public ManageableTaskImplBase {
public:
    // Makes one more worker leave its loop.
    class SvcExit_MO : public ACE_Method_Request {
    public:
        SvcExit_MO() : ACE_Method_Request(0) {}
        int call() override { return MOCALL_SVC_EXIT; }
    };

    // One worker; the shared reactor is created (not started).
    StaticReactorTaskImpl();
    ~StaticReactorTaskImpl() override;

    int svc() override;
    // The number of worker threads start() spawns.
    unsigned long getNumThread() const override;
    // Worker in_uiIndex's thread while it runs; invalid otherwise.
    Fallible<ACE_thread_t> getThreadT(unsigned long in_uiIndex) const override;
    // The shared reactor.
    ACE_Reactor* getReactor() override;

    // in_uiCount workers; refused (ERROR line, false) unless STOPPED.
    bool setNumThread(unsigned long in_uiCount);

protected:
    ConfigCache& getConfigCache() { return *m_pConfigCache; }

private:
    // Claims the first free slot for the calling thread; false when none.
    bool claimSlot_i(ACE_thread_t in_self, unsigned long& out_uiIndex);
    // Frees the slot; answers whether another worker still holds one.
    bool releaseSlot_i(unsigned long in_uiIndex);

    // Guarded by m_threadMutex, a leaf lock (the message queue reads the
    // table under its own lock).  Claims and releases are also made under
    // the state mutex.
    std::vector<Fallible<ACE_thread_t>> m_vThreadT;
    mutable ACE_Thread_Mutex m_threadMutex;
    // Slot 0 mirrored for the message queue, which asks on every queuing
    // whether the caller is the consumer: 0 while the slot is free.
    std::atomic<ACE_thread_t> m_slot0Thread;
    CountedObjPtr<ConfigCache> m_pConfigCache;
    // A stop has completed and timer cancellations are still unconfirmed.
    std::atomic<bool> m_bWaitingForConfirmation;
};

} // namespace Telvaro

#endif
