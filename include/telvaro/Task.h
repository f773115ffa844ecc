// Task interfaces: everything that owns threads is a Task.  Callers, task
// managers and observers program against these interfaces; the concrete
// thread task implements them.
#ifndef TELVARO_TASK_H
#define TELVARO_TASK_H

#include <telvaro/LimitedObjPtr.h>
#include <telvaro/Logger.h>
#include <telvaro/Object.h>

#include <ace/Time_Value.h>

#include <atomic>

class ACE_Activation_Queue;
class ACE_Method_Request;

namespace Telvaro {

class ActivationQueue;

class Stoppable : public virtual Object {
public:
    ~Stoppable() override {}
    // Asks the task to stop; returns whether the request was accepted.
    virtual bool stop() = 0;
    // Blocks until the task's worker threads have ended.
    virtual bool waitUntilDone() = 0;
};

class Task : public virtual Stoppable {
public:
    enum State { STOPPED_STATE = 0, STARTING_STATE = 1, RUNNING_STATE = 2, STOPPING_STATE = 3 };

    ~Task() override {}
    virtual bool start() = 0;
    virtual bool kill() = 0;

    // Queues in_pMO on in_queue with a deadline of now + 300 s.  Returns true
    // when queued; otherwise in_pMO has been deleted, the failure is logged
    // (in_szName labels the line) and false is returned.
    static bool enqueue(ACE_Activation_Queue& in_queue, ACE_Method_Request* in_pMO, const char* in_szName);
    // The same on a task's own activation queue, where the 300 s count from
    // the moment the caller would first have to wait for room (a queue with
    // room costs no clock reading).
    static bool enqueue(ActivationQueue& in_queue, ACE_Method_Request* in_pMO, const char* in_szName);

    // "STOPPED", "STARTING", "RUNNING", "STOPPING"; "???" (logged) otherwise.
    static const char* getStateString(State in_state);

    // How long Task::enqueue waits for room in a queue.
    static const long s_lEnqueueTimeoutSec = 300;
};

class TaskWithState : public virtual Task {
public:
    ~TaskWithState() override {}
    virtual Task::State getTaskState() const = 0;
};

class TaskWithStateImpl : public virtual TaskWithState {
public:
    TaskWithStateImpl() : m_taskState(STOPPED_STATE) {}
    ~TaskWithStateImpl() override {}
    // Reads the state without locking; writers hold the task's state mutex.
    // The field is atomic so that such unlocked reads are not data races.
    Task::State getTaskState() const override { return m_taskState.load(std::memory_order_acquire); }

    // Whether a task may go from in_from to in_to (used by task managers to
    // judge the states their tasks report).
    static bool validateTaskStateChange(Task::State in_from, Task::State in_to);
    static void logInvalidTaskChange(Task::State in_from, Task::State in_to, const char* in_szTaskName,
                                     LogLevel in_level, const Logger& in_logger);

protected:
    std::atomic<Task::State> m_taskState;
};

class TaskStateObserver {
public:
    virtual ~TaskStateObserver() {}
    virtual void newTaskState(const char* in_szTaskName, Task::State in_newState) = 0;
};

class TaskWorkObserver : public virtual Object {
public:
    ~TaskWorkObserver() override {}
    virtual void readyForWork(const char* in_szTaskName) = 0;
    virtual void notReadyForWork(const char* in_szTaskName, const char* in_szReason) = 0;
};

// Observers are registered as non-owning pointers: an observer removes itself
// before it goes away.  Task names handed to observers are valid only during
// the call.
class TaskObserver : public virtual TaskStateObserver, public virtual TaskWorkObserver {
public:
    ~TaskObserver() override {}
};

class ManageableTask : public virtual TaskWithState {
public:
    ~ManageableTask() override {}
    virtual bool addTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver, Task::State& out_currentState) = 0;
    virtual bool removeTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver) = 0;
    virtual const char* getTaskName() const = 0;
    virtual const char* getName() const { return getTaskName(); }
};

class WaitableStartTask : public virtual Task {
public:
    ~WaitableStartTask() override {}
    // Waits while the task is STARTING; returns whether it is RUNNING.
    virtual bool waitForStart(ACE_Time_Value in_timeout) = 0;
};

class ManageableWaitableStartTask : public virtual ManageableTask, public virtual WaitableStartTask {
public:
    ~ManageableWaitableStartTask() override {}
};

class ObjectWithActivationQueue : public virtual Object {
public:
    ~ObjectWithActivationQueue() override {}
    virtual ActivationQueue& getActivationQueue() = 0;
    // Same result and ownership rules as Task::enqueue.
    virtual bool enqueue(ACE_Method_Request* in_pMO, const char* in_szName) = 0;
};

} // namespace Telvaro

#endif
