// A task that puts a time-out on operations that may block: the caller
// hands the operation to the task, which runs it on its own thread, and
// waits for the outcome no longer than the time-out it gives.
//
//     AddTimeoutToBlockingOpTask task;
//     task.setTaskName("resolver");
//     task.start();
//     task.waitForStart(ACE_Time_Value(5));
//     WorkResult r = task.doWork([&] { return lookUp(host); }, ACE_Time_Value(2));
//
// An operation that times out goes on running on the task's thread (nothing
// can interrupt a blocking call); its outcome is then dropped, and the
// operations queued behind it wait for it.  Whatever the operation uses must
// therefore outlive it: capture by value what the caller may destroy.
#ifndef TELVARO_ADDTIMEOUTTOBLOCKINGOPTASK_H
#define TELVARO_ADDTIMEOUTTOBLOCKINGOPTASK_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/StaticReactorTaskImpl.h>

#include <ace/Time_Value.h>

#include <functional>

namespace Telvaro {

class AddTimeoutToBlockingOpTask : public StaticReactorTaskImpl, public ObjectWithLogger<CachedLLLogger> {
public:
    enum WorkResult : int { WORK_SUCCESS = 0, WORK_FAILURE = 1, WORK_TIMEOUT = 2, WORK_TASK_INTERNAL_ERROR = 3 };

    // The operation: true for success, false for failure.
    typedef std::function<bool()> Work;

    AddTimeoutToBlockingOpTask();
    ~AddTimeoutToBlockingOpTask() override;

    // "WORK_SUCCESS", "WORK_FAILURE", "WORK_TIMEOUT",
    // "WORK_TASK_INTERNAL_ERROR"; "???" for any other value.
    static const char* getWorkResultString(WorkResult in_result);

    // RUNNING as soon as the thread is up.
    void onSvcEntry() override;

    // Runs in_work on the task's thread and waits up to in_timeout
    // (relative; max_time: no limit) for its outcome.  An operation that
    // throws has failed.  WORK_TASK_INTERNAL_ERROR when the task does not
    // take the operation (not running, or the call comes from the task's
    // own thread, which would wait for itself) or drops it unrun (stopped
    // meanwhile).
    WorkResult doWork(const Work& in_work, const ACE_Time_Value& in_timeout);
};

} // namespace Telvaro

#endif
