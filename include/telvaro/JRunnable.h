// Runnables: work with a loop of its own (a periodic tick, a fixed-rate
// pacer) that runs on a thread until asked to terminate.  JRunnableImpl
// brackets the concrete loop run_i with state reports, a thread profile timer
// and a statistics line.  A concrete run_i reports RUNNING when it is up,
// loops while isTerminationRequested() is false, reports STOPPING and returns.
#ifndef TELVARO_JRUNNABLE_H
#define TELVARO_JRUNNABLE_H

#include <telvaro/LimitedObjPtr.h>
#include <telvaro/Task.h>

#include <atomic>

namespace Telvaro {

class JRunnable {
public:
    // Told when the runnable is up and when it leaves its loop; called on
    // the runnable's thread.
    class RunningObserver {
    public:
        virtual ~RunningObserver() {}
        virtual void runnableRunning() = 0;
        virtual void runnableStopping() = 0;
    };

    virtual ~JRunnable() {}
    // Runs the work on the calling thread; returns its result.
    virtual void* run() = 0;
    // Asks the work to end; does not wait.
    virtual bool terminate() = 0;
    virtual const char* getName() const = 0;
    virtual bool setRunningObserver(LimitedObjPtr<RunningObserver> in_pObserver) = 0;
};

class JRunnableImpl : public virtual JRunnable {
public:
    JRunnableImpl() : m_taskState(Task::STOPPED_STATE), m_pRunningObserver(), m_bTerminate(false) {}
    ~JRunnableImpl() override {}

    // Must be entered STOPPED (else an assertion and a null result).  Runs
    // run_i under a thread profile timer, logs its statistics, reports
    // STOPPING and STOPPED and clears the termination request.
    void* run() override;
    bool terminate() override;
    // Only while STOPPED; otherwise an assertion and false.
    bool setRunningObserver(LimitedObjPtr<RunningObserver> in_pObserver) override;

    // Stores a changed state and tells the observer of RUNNING and STOPPING.
    void newTaskState(Task::State in_state);
    Task::State getRunnableState() const { return m_taskState.load(std::memory_order_acquire); }
    bool isTerminationRequested() const { return m_bTerminate.load(std::memory_order_acquire); }

protected:
    virtual void* run_i() = 0;

private:
    // Written by the runnable's thread, read by the controlling thread.
    std::atomic<Task::State> m_taskState;
    LimitedObjPtr<RunningObserver> m_pRunningObserver;
    // Written by the controlling thread, polled by run_i.
    std::atomic<bool> m_bTerminate;
};

} // namespace Telvaro

#endif
