// What every managed task has in common, whatever runs its threads: the task
// name, the state with its observers, the readiness to accept additional work
// (with the shared task overload alarm) and the wait for the end of a start.
// start, stop, kill and waitUntilDone stay for the thread task.
//
// One recursive state mutex guards state changes, the observer list, the
// readiness and the wait for start.  Observers are called with it held, on
// the thread that made the change, and must not wait for the task.
// getTaskState, getTaskName and isReadyForWork read without the lock.
#ifndef TELVARO_MANAGEABLETASKMANAGEABLEIMPL_H
#define TELVARO_MANAGEABLETASKMANAGEABLEIMPL_H

#include <telvaro/AlarmRegistry.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MonotonicCondition.h>
#include <telvaro/Task.h>
#include <telvaro/TaskOverloadAlarm.h>

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Time_Value.h>

#include <atomic>
#include <string>
#include <vector>

namespace Telvaro {

class ManageableTaskManageableImpl : public virtual ManageableWaitableStartTask, public virtual TaskWithStateImpl {
public:
    typedef Telvaro::TaskOverloadAlarm TaskOverloadAlarm;
    typedef std::vector<LimitedObjPtr<TaskObserver>> ObserverVector;

    ManageableTaskManageableImpl();
    ~ManageableTaskManageableImpl() override;
    ManageableTaskManageableImpl(const ManageableTaskManageableImpl&) = delete;
    ManageableTaskManageableImpl& operator=(const ManageableTaskManageableImpl&) = delete;

    bool stop() override = 0;
    bool waitUntilDone() override = 0;
    bool start() override = 0;
    bool kill() override = 0;

    // A null observer fails an assertion and gives false.  The observer is
    // not told anything now; out_currentState is its starting point.
    bool addTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver, Task::State& out_currentState) override;
    // Removes the first equal entry; false when there is none.
    bool removeTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver) override;
    const char* getTaskName() const override { return m_strTaskName.c_str(); }

    // Takes no lock: name a task before starting it.
    virtual void setTaskName(const char* in_szName);
    // Takes the state mutex and calls setTaskState_i.
    virtual void setTaskState(Task::State in_state);
    // The caller holds the state mutex.  A change is stored without
    // validation, told to every observer, broadcast and logged.
    virtual void setTaskState_i(Task::State in_state);
    // Waits (relative in_timeout, max_time: no deadline) while the task is
    // STARTING; returns whether it is RUNNING.
    bool waitForStart(ACE_Time_Value in_timeout) override;

    // Readiness for additional work: each switch turns this task's share
    // of the overload alarm off or on and tells every observer once.
    void readyForWork();
    void notReadyForWork(const char* in_szReason);
    void readyForWork_i();
    void notReadyForWork_i(const char* in_szReason);
    // Safe from any thread without the state mutex.
    bool isReadyForWork() const { return m_bReadyForWork.load(std::memory_order_acquire); }

    ACE_Recursive_Thread_Mutex& getStateMutex() const { return m_stateMutex; }
    const AlarmRegistry::AlarmPtr& getNotReadyForWorkAlarm() const { return m_pNotReadyForWorkAlarm; }

protected:
    // Sets the ready flag without telling anyone and without touching the
    // overload alarm (a task entering RUNNING).  Caller holds the mutex.
    void setReadyForWorkFlag_i(bool in_bReady);

    std::string m_strTaskName;
    ObserverVector m_vObservers;
    mutable ACE_Recursive_Thread_Mutex m_stateMutex;
    // Waited on with m_stateMutex held once; timed waits on the monotonic clock.
    MonotonicCondition m_stateCondition;
    std::atomic<bool> m_bReadyForWork;
    AlarmRegistry::AlarmPtr m_pNotReadyForWorkAlarm;

private:
    bool isObserver_i(const LimitedObjPtr<TaskObserver>& in_pObserver) const;

    // Whether this task holds the shared overload alarm on: the alarm
    // counts its holders, so only a task that turned it on turns it off.
    bool m_bHoldsOverloadAlarm;
};

} // namespace Telvaro

#endif
