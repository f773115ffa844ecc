// Task manager interfaces: a task that owns a table of named tasks, observes
// them and starts, stops and kills them as one unit.
//
//   TaskManager              addTask / clearTasks on top of the task and
//                            observer interfaces
//   StopKillExitTaskManager  adds the stop, kill and exit escalation
//
// The concrete managers are UserDefHandlerTaskManager (all tasks at once)
// and UserDefHandlerOrderTaskManager (one by one in insertion order, stopped
// in reverse).
#ifndef TELVARO_TASKMANAGER_H
#define TELVARO_TASKMANAGER_H

#include <telvaro/Assertion.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/ReferenceCount.h>
#include <telvaro/Task.h>

#include <ace/Time_Value.h>

namespace Telvaro {

class TaskManager : public virtual TaskWithState, public virtual TaskObserver {
public:
    // Tasks are shared with other threads: thread-safe count.
    typedef CountedObjPtr<ManageableTask, TSReferenceCount> TaskPtr;

    ~TaskManager() override {}

    // Adds the task under its own task name.  A null task fails an
    // assertion and gives false.
    virtual bool addTask(TaskPtr in_hTask) {
        if (in_hTask.isNull()) {
            TELVARO_ASSERT(!in_hTask.isNull());
            return false;
        }
        return addTask(in_hTask, in_hTask->getTaskName());
    }
    // Adds the task under in_szName, which must be the task's own name (its
    // reports are matched by that name).
    virtual bool addTask(TaskPtr in_hTask, const char* in_szName) = 0;
    // Detaches the manager from every task and empties the table.
    virtual void clearTasks() = 0;
};

class StopKillExitTaskManager : public virtual TaskManager {
public:
    ~StopKillExitTaskManager() override {}
    // Stops the manager now; kills it when it has not stopped after
    // in_stopTimeout; ends the process (status 1) when it still runs after
    // in_killTimeout, counted from this call.  max_time disables a step.
    // Returns the result of the stop request.
    virtual bool stopKillExit(const ACE_Time_Value& in_stopTimeout, const ACE_Time_Value& in_killTimeout) = 0;
};

} // namespace Telvaro

#endif
