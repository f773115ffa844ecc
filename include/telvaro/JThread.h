// A manageable task that owns one runnable and runs it on one thread spawned
// through an ACE_Thread_Manager.  The runnable's progress becomes task states
// for the task observers: STARTING (start, caller's thread), RUNNING (the
// runnable is up, worker thread), STOPPING (stop/kill on the caller's thread,
// or the runnable leaving its loop), STOPPED (worker thread, after run()).
// Observers may therefore be called from both threads.
//
// Observers and the runnable are changed only while STOPPED.
#ifndef TELVARO_JTHREAD_H
#define TELVARO_JTHREAD_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/JRunnable.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/Priority.h>
#include <telvaro/ReferenceCount.h>
#include <telvaro/Task.h>

#include <ace/Thread_Manager.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace Telvaro {

class JThread : public virtual ManageableTask, public ObjectWithLoggerImpl {
public:
    typedef CountedObjPtr<JRunnable, TSReferenceCount> RunnablePtr;

    // What the worker thread works on.  Shared between the JThread and its
    // worker thread, so that a JThread destroyed while its thread still
    // runs leaves the thread valid data.
    class ThreadFuncData : public JRunnable::RunningObserver {
    public:
        explicit ThreadFuncData(const RunnablePtr& in_pRunnable);
        ~ThreadFuncData() override;

        // STARTING -> RUNNING; ignored after a stop; an assertion otherwise.
        void runnableRunning() override;
        void runnableStopping() override;

        // The runnable's name; "???" without runnable.
        const char* getName() const;
        // Stores a changed state and tells every observer, in registration
        // order, on the calling thread.
        void newTaskState(Task::State in_state);
        // Moves from in_expected to in_state only when the state is still
        // in_expected; observers are told of the change.
        bool changeTaskState(Task::State in_expected, Task::State in_state);
        Task::State getState() const { return m_jThreadState.load(std::memory_order_acquire); }

        RunnablePtr getRunnable() const;
        void setRunnable(const RunnablePtr& in_pRunnable);
        void addObserver(LimitedObjPtr<TaskObserver> in_pObserver);
        bool removeObserver(LimitedObjPtr<TaskObserver> in_pObserver);

        TELVARO_CLASS_MEM_ALLOCATOR("JThread::ThreadFuncData")

    private:
        void notify(Task::State in_state);

        // The observer list and the runnable handle are read by the worker
        // while it reports; the mutex covers reads and changes (never the
        // observer calls themselves).
        mutable std::mutex m_mutex;
        RunnablePtr m_pRunnable;
        std::atomic<Task::State> m_jThreadState;
        std::vector<LimitedObjPtr<TaskObserver>> m_vObservers;
    };

    JThread(const RunnablePtr& in_pRunnable, ACE_Thread_Manager& in_manager);
    ~JThread() override;
    JThread(const JThread&) = delete;
    JThread& operator=(const JThread&) = delete;

    bool stop() override;
    bool waitUntilDone() override;
    bool start() override;
    bool kill() override;
    Task::State getTaskState() const override { return m_pThrFuncData->getState(); }
    bool addTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver, Task::State& out_currentState) override;
    bool removeTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver) override;
    const char* getTaskName() const override { return m_pThrFuncData->getName(); }

    // Resets the logger to one of "voxmantle.thread.JThread" and, with a
    // runnable, adds its name as logging id and observes it.
    void initialize();
    // Only while STOPPED: replaces the runnable (false with an assertion
    // otherwise; the running thread keeps its runnable).
    bool setRunnable(const RunnablePtr& in_pRunnable);
    // Stored for later starts; applied to a STARTING or RUNNING thread too.
    bool setPriority(const Priority& in_priority);
    const Priority& getPriority() const { return m_priority; }

private:
    static ACE_THR_FUNC_RETURN _JThread_thr_func(void* in_pThreadFuncData);

    CountedObjPtr<ThreadFuncData, TSReferenceCount> m_pThrFuncData;
    ACE_Thread_Manager* m_pThreadManager;
    int m_iGroupId;
    ACE_hthread_t m_hThread;
    Priority m_priority;
};

} // namespace Telvaro

#endif
