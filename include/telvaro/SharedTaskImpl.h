// A task shared by several independent users.
//
// SharedTaskImpl counts start and stop (or kill) calls on one shared object:
// the first start starts the real task (start_i), the stop that balances the
// last start stops it (stop_i / kill_i).  A subclass supplies the real task
// through the six _i hooks.  After the last stop some caller must run
// waitUntilDone(), which waits for the real task (waitUntilDone_i) and resets
// the counts; with the wait-on-stop flag set the last stop does so itself.
// A start that arrives while the shared task is stopping blocks until that
// reset.
//
// Concurrency: the counts and the shared state are guarded by one
// non-recursive mutex.  start_i, stop_i and kill_i run with it held;
// waitUntilDone_i runs without it, and only one caller at a time runs it
// (the others wait for the reset on the condition).
#ifndef TELVARO_SHAREDTASKIMPL_H
#define TELVARO_SHAREDTASKIMPL_H

#include <telvaro/LimitedObjPtr.h>
#include <telvaro/Task.h>

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

namespace Telvaro {

class SharedTaskImpl : public virtual ManageableTask {
public:
    explicit SharedTaskImpl(bool in_bWaitOnStop);
    ~SharedTaskImpl() override;
    SharedTaskImpl(const SharedTaskImpl&) = delete;
    SharedTaskImpl& operator=(const SharedTaskImpl&) = delete;

    // The stop (or kill) that balances the last start stops the real task;
    // earlier ones only count.  A stop with nothing started answers true.
    bool stop() override;
    // Waits for the real task and resets the counts (see above).
    bool waitUntilDone() override;
    // The first start starts the real task; later ones only count.  A failed
    // start_i is undone (stop and waitUntilDone) and answers false.
    bool start() override;
    bool kill() override;
    Task::State getTaskState() const override = 0;
    // Allowed only while the shared task is STOPPED.
    bool addTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver, Task::State& out_currentState) override;
    bool removeTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver) override;
    const char* getTaskName() const override = 0;

    // The sharing's own view of the real task: STOPPED, RUNNING or STOPPING.
    Task::State getSharedState() const;
    unsigned long getNumStart() const;
    unsigned long getNumStop() const;

protected:
    virtual bool start_i() = 0;
    virtual bool stop_i() = 0;
    virtual bool kill_i() = 0;
    virtual bool waitUntilDone_i() = 0;
    virtual bool addTaskObserver_i(LimitedObjPtr<TaskObserver> in_pObserver, Task::State& out_currentState) = 0;
    virtual bool removeTaskObserver_i(LimitedObjPtr<TaskObserver> in_pObserver) = 0;

private:
    bool stopOrKill(bool in_bKill);

    const bool m_bWaitOnStop;
    Task::State m_taskState;
    unsigned long m_uiNumStart;
    unsigned long m_uiNumStop;
    bool m_bWaiting;
    mutable ACE_Thread_Mutex m_mutex;
    ACE_Condition_Thread_Mutex m_condition;
};

} // namespace Telvaro

#endif
