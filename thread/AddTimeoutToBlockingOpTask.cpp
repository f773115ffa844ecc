/*
 * Runs a caller's operation on the task's thread while the caller waits for it, up to a timeout.
 * doWork wraps the operation in a method object, enqueues it and waits on a condition variable in
 * a WorkOutcome, which it shares with the method object through a shared_ptr. The method object
 * records success or failure after running (a throw counts as failure), or an internal error if it
 * is destroyed without running; only the first record counts. After a timeout the caller returns
 * WORK_TIMEOUT, and shared ownership keeps the outcome valid for the operation still pending.
 * doWork refuses an empty operation, calls made on the task's own thread, and calls made while the
 * task is not running.
 */
#include <telvaro/AddTimeoutToBlockingOpTask.h>
#include <telvaro/Logger.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/MethodObject.h>

#include <ace/Thread.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.AddTimeoutToBlockingOpTask")

namespace Telvaro {

namespace {

// What the caller waits for; shared with the method object, which may
// outlive a caller that timed out.
struct WorkOutcome {
    std::mutex mutex;
    std::condition_variable condition;
    bool bDone = false;
    AddTimeoutToBlockingOpTask::WorkResult result = AddTimeoutToBlockingOpTask::WORK_TASK_INTERNAL_ERROR;

    // Only the first call records a result and later calls return early. Waiters are notified
    // after the lock is released so they can take it at once. Example: call() records
    // WORK_SUCCESS, then the destructor's WORK_TASK_INTERNAL_ERROR is ignored.
    void complete(AddTimeoutToBlockingOpTask::WorkResult in_result) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (bDone) return;
            bDone = true;
            result = in_result;
        }
        condition.notify_all();
    }
};

// Runs the caller's operation on the task thread and always leaves an outcome, either from call()
// or from its destructor.
class DoWork_MO : public MethodObject {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AddTimeoutToBlockingOpTask::DoWork_MO")

    DoWork_MO(const AddTimeoutToBlockingOpTask::Work& in_work, std::shared_ptr<WorkOutcome> in_pOutcome)
        : MethodObject(0), m_work(in_work), m_pOutcome(std::move(in_pOutcome)) {}
    // Dropped without being run (the task stopped first).
    ~DoWork_MO() override { m_pOutcome->complete(AddTimeoutToBlockingOpTask::WORK_TASK_INTERNAL_ERROR); }

    // The result starts as WORK_FAILURE, so an operation that throws is logged and reported as a
    // failure. The outcome is completed before returning, which wakes the waiting caller.
    int call() override {
        AddTimeoutToBlockingOpTask::WorkResult result = AddTimeoutToBlockingOpTask::WORK_FAILURE;
        try {
            result = m_work() ? AddTimeoutToBlockingOpTask::WORK_SUCCESS : AddTimeoutToBlockingOpTask::WORK_FAILURE;
        } catch (const std::exception& e) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "AddTimeoutToBlockingOpTask : the operation threw : " << e.what());
        } catch (...) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "AddTimeoutToBlockingOpTask : the operation threw");
        }
        m_pOutcome->complete(result);
        return result == AddTimeoutToBlockingOpTask::WORK_SUCCESS ? MOCALL_SUCCESS : MOCALL_FAILURE;
    }

private:
    AddTimeoutToBlockingOpTask::Work m_work;
    // Shared with the waiting caller; this reference keeps the outcome valid after a caller that
    // timed out has returned.
    std::shared_ptr<WorkOutcome> m_pOutcome;
};

} // namespace

AddTimeoutToBlockingOpTask::AddTimeoutToBlockingOpTask()
    : StaticReactorTaskImpl(), ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()) {
    // The logger's level is cached once, at construction.
    getLogger().refreshCachedLogLevel();
}

AddTimeoutToBlockingOpTask::~AddTimeoutToBlockingOpTask() {}

const char* AddTimeoutToBlockingOpTask::getWorkResultString(WorkResult in_result) {
    switch (in_result) {
    case WORK_SUCCESS: return "WORK_SUCCESS";
    case WORK_FAILURE: return "WORK_FAILURE";
    case WORK_TIMEOUT: return "WORK_TIMEOUT";
    case WORK_TASK_INTERNAL_ERROR: return "WORK_TASK_INTERNAL_ERROR";
    }
    // Reached only for a value outside the four known results.
    return "???";
}

// Marking the task running on its service thread is what lets doWork accept work.
void AddTimeoutToBlockingOpTask::onSvcEntry() { setTaskState(Task::RUNNING_STATE); }

AddTimeoutToBlockingOpTask::WorkResult AddTimeoutToBlockingOpTask::doWork(const Work& in_work,
                                                                          const ACE_Time_Value& in_timeout) {
    TELVARO_TRACE_SCOPE(getLogger(), "AddTimeoutToBlockingOpTask::doWork");
    if (!in_work) {
        TELVARO_LOG_ERROR(getLogger(), getTaskName() << " : doWork without an operation");
        return WORK_TASK_INTERNAL_ERROR;
    }
    // Thread 0 is the one that runs queued operations; waiting on it for its own queued work would
    // block it forever, so the call is refused.
    const Fallible<ACE_thread_t> ownThread = getThreadT(0);
    if (ownThread.isValid() && ACE_OS::thr_equal(ownThread.value(), ACE_Thread::self())) {
        TELVARO_LOG_ERROR(getLogger(), getTaskName() << " : doWork called on the task's own thread : refused");
        return WORK_TASK_INTERNAL_ERROR;
    }
    if (getTaskState() != Task::RUNNING_STATE) {
        // Nothing would run the operation (a queue that was never started
        // still takes work).
        TELVARO_LOG_ERROR(getLogger(), getTaskName() << " : doWork while the task is "
                                                     << Task::getStateString(getTaskState()) << " : refused");
        return WORK_TASK_INTERNAL_ERROR;
    }
    // Shared with the method object, so either side may be the last to release the outcome.
    std::shared_ptr<WorkOutcome> pOutcome = std::make_shared<WorkOutcome>();
    if (!enqueue(new DoWork_MO(in_work, pOutcome), "AddTimeoutToBlockingOpTask::doWork"))
        return WORK_TASK_INTERNAL_ERROR;
    // Locked only after enqueueing; if the operation has already finished, the predicate sees
    // bDone under the mutex, so no wakeup is missed.
    std::unique_lock<std::mutex> lock(pOutcome->mutex);
    // max_time means wait without limit.
    if (in_timeout == ACE_Time_Value::max_time) {
        pOutcome->condition.wait(lock, [&] { return pOutcome->bDone; });
    } else {
        // Converts to microseconds, e.g. 2 s and 500000 us give 2500000 us.
        const std::chrono::microseconds timeout(static_cast<long long>(in_timeout.sec()) * 1000000LL +
                                                in_timeout.usec());
        // wait_for with a predicate returns false only if bDone is still false at the deadline.
        // The operation may still run later and complete an outcome nobody reads.
        if (!pOutcome->condition.wait_for(lock, timeout, [&] { return pOutcome->bDone; })) {
            TELVARO_LOG_WARN(getLogger(), getTaskName() << " : the operation did not complete within "
                                                        << in_timeout.msec() << "ms");
            return WORK_TIMEOUT;
        }
    }
    // Read while still holding the mutex, after bDone was seen true.
    return pOutcome->result;
}

} // namespace Telvaro
