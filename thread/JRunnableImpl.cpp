/*
 * Drives one run of a runnable and reports its states. run accepts only a STOPPED runnable, then
 * passes through STARTING, times run_i, moves through STOPPING to STOPPED, and resets the
 * terminate flag. newTaskState stores each change and forwards RUNNING and STOPPING to the
 * observer. That observer is set with setRunningObserver and may change only while STOPPED.
 */
#include <telvaro/JRunnable.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/ThreadProfiling.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.JRunnableImpl")

namespace Telvaro {

void* JRunnableImpl::run() {
    TraceScope trace(*fileScopeLogger(), "JRunnableImpl::run", fileScopeLogger()->getKnownLogLevel());
    if (getRunnableState() != Task::STOPPED_STATE) {
        Assertion(false, "m_taskState == Task::STOPPED_STATE", *fileScopeLogger(), __FILE__, __LINE__);
        return nullptr;
    }
    // run itself never sets RUNNING; any state set while run_i executes falls between STARTING and
    // STOPPING.
    newTaskState(Task::STARTING_STATE);

    ThreadProfileTimer timer;
    timer.start();
    void* pResult = run_i();
    timer.stop();

    logTimeStatistics(
        *fileScopeLogger(),
        [&](std::ostream& io_os) { io_os << getName() << " JRunnampleImpl time statistics : " << timer; }, __FILE__,
        __LINE__);

    newTaskState(Task::STOPPING_STATE);
    newTaskState(Task::STOPPED_STATE);
    // The flag is cleared only after STOPPED, so a terminate request made during this run does not
    // carry over into the next one.
    m_bTerminate.store(false, std::memory_order_release);
    return pResult;
}

bool JRunnableImpl::terminate() {
    TraceScope trace(*fileScopeLogger(), "JRunnableImpl::terminate", fileScopeLogger()->getKnownLogLevel());
    TELVARO_LOG_DEBUG(*fileScopeLogger(),
                      "JRunnableImpl::terminate" << " : temination requested for JRunnable " << getName());
    // Only the flag is set; the state is left alone, and run goes on until run_i returns.
    m_bTerminate.store(true, std::memory_order_release);
    return true;
}

bool JRunnableImpl::setRunningObserver(LimitedObjPtr<RunningObserver> in_pObserver) {
    TraceScope trace(*fileScopeLogger(), "JRunnableImpl::setRunningObserver", fileScopeLogger()->getKnownLogLevel());
    if (getRunnableState() != Task::STOPPED_STATE) {
        Assertion(false, "m_taskState == Task::STOPPED_STATE", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    m_pRunningObserver = in_pObserver;
    return true;
}

void JRunnableImpl::newTaskState(Task::State in_state) {
    TraceScope trace(*fileScopeLogger(), "JRunnableImpl::newTaskState", fileScopeLogger()->getKnownLogLevel());
    // A repeated state is dropped, so the observer and the log see each change once.
    if (m_taskState.load(std::memory_order_acquire) == in_state) return;
    m_taskState.store(in_state, std::memory_order_release);
    if (!m_pRunningObserver.isNull()) {
        if (in_state == Task::RUNNING_STATE) m_pRunningObserver->runnableRunning();
        else if (in_state == Task::STOPPING_STATE) m_pRunningObserver->runnableStopping();
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), getName() << " state = " << Task::getStateString(in_state));
}

} // namespace Telvaro
