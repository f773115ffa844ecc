/*
 * Runs a table of tasks from a reactor task's own thread. Stop, kill and state reports are
 * enqueued as method objects and carried out on that thread, which starts every task on entry,
 * stops or kills them in reverse order, and follows their reported states through per-state
 * counters until all are STOPPED. onStopCompleted then resets the table for the next start. The
 * manager can also run user handlers: on signals, through a wake-up pipe so that the handler runs
 * outside signal context, and on a stop character read from standard input.
 */
#include <telvaro/Assertion.h>
#include <telvaro/GlobalConfig.h>
#include <telvaro/Logger.h>
#include <telvaro/UserDefHandlerTaskManager.h>

#include <ace/ACE.h>
#include <ace/Reactor.h>
#include <ace/Thread_Manager.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.TaskManager")

namespace Telvaro {

namespace {
LogLevel knownLevel() { return fileScopeLogger()->getKnownLogLevel(); }
} // namespace

// ---------------------------------------------------------------------------
// Signals

UserDefHandlerTaskManager::StopOnSignalEventHandler::StopOnSignalEventHandler(Handler* in_pHandler, int in_iWakeFd)
    : ACE_Event_Handler(nullptr, 0), m_pHandler(in_pHandler), m_iWakeFd(in_iWakeFd) {
    // Per signal number: 0 not caught, 1 caught and waiting for its handler, 2 taken by
    // takePendingSignals.
    for (std::atomic<int>& state : m_aiSignalState) state.store(0, std::memory_order_relaxed);
}

// The wrapper owns the user handler it was given.
UserDefHandlerTaskManager::StopOnSignalEventHandler::~StopOnSignalEventHandler() { delete m_pHandler; }

// Signal context: only lock-free atomics and write(2).
int UserDefHandlerTaskManager::StopOnSignalEventHandler::handle_signal(int in_iSignal, siginfo_t*, ucontext_t*) {
    // The state array is indexed by signal number, so numbers outside 1 to s_iMaxSignal - 1 are
    // dropped.
    if (in_iSignal <= 0 || in_iSignal >= s_iMaxSignal) return 0;
    int iExpected = 0;
    // Only the first delivery moves 0 to 1. Repeats while pending, or after the handler was taken,
    // are dropped, so the pipe gets at most one byte per signal and wrapper.
    if (!m_aiSignalState[in_iSignal].compare_exchange_strong(iExpected, 1, std::memory_order_acq_rel)) return 0;
    // write can change errno, and the interrupted code would then see a value it did not set.
    const int iSavedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(in_iSignal);
    // The write end is non-blocking, so a full pipe makes write fail instead of blocking in signal
    // context. The result does not matter because the reader only needs a byte to be there.
    ssize_t iIgnored = ::write(m_iWakeFd, &byte, 1);
    (void)iIgnored;
    errno = iSavedErrno;
    return 0;
}

// The reactor does not own the wrapper; the manager deletes it.
int UserDefHandlerTaskManager::StopOnSignalEventHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask) { return 0; }

std::vector<int> UserDefHandlerTaskManager::StopOnSignalEventHandler::takePendingSignals() {
    std::vector<int> vSignals;
    // Only states equal to 1 move to 2, so each pending signal is handed out once even if two
    // callers race. Signals come back in increasing order.
    for (int i = 1; i < s_iMaxSignal; ++i) {
        int iExpected = 1;
        if (m_aiSignalState[i].compare_exchange_strong(iExpected, 2, std::memory_order_acq_rel)) vSignals.push_back(i);
    }
    return vSignals;
}

// Reads the wake-up pipe on a reactor thread and hands the handler call to
// the manager's thread.
class UserDefHandlerTaskManager::SignalWakeHandler : public ACE_Event_Handler {
public:
    SignalWakeHandler(UserDefHandlerTaskManager& in_manager, int in_iReadFd)
        : ACE_Event_Handler(nullptr, 0), m_manager(in_manager), m_iReadFd(in_iReadFd) {
        // The manager holds the first reference and drops it in its destructor; the object is
        // freed once the reactor holds none.
        reference_counting_policy().value(ACE_Event_Handler::Reference_Counting_Policy::ENABLED);
    }
    ACE_HANDLE get_handle() const override { return m_iReadFd; }
    int handle_input(ACE_HANDLE) override;

private:
    UserDefHandlerTaskManager& m_manager;
    int m_iReadFd;
};

class UserDefHandlerTaskManager::RunSignalHandler_MO : public MethodObject {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("UserDefHandlerTaskManager::RunSignalHandler_MO")
    explicit RunSignalHandler_MO(UserDefHandlerTaskManager& in_manager) : MethodObject(0), m_manager(in_manager) {}
    int call() override {
        // Runs on the manager's thread, in normal context.
        m_manager.runPendingSignalHandlers();
        return MOCALL_SUCCESS;
    }

private:
    UserDefHandlerTaskManager& m_manager;
};

int UserDefHandlerTaskManager::SignalWakeHandler::handle_input(ACE_HANDLE) {
    unsigned char buffer[64];
    bool bWoken = false;
    // The read end is non-blocking, so the loop drains every queued byte and several signals lead
    // to one wake-up. It ends on end of file, EAGAIN or any error other than EINTR.
    for (;;) {
        const ssize_t iRead = ::read(m_iReadFd, buffer, sizeof(buffer));
        if (iRead > 0) {
            bWoken = true;
            continue;
        }
        if (iRead < 0 && errno == EINTR) continue;
        break;
    }
    // A method object is enqueued only when at least one byte was read.
    if (bWoken && !m_manager.enqueue(new RunSignalHandler_MO(m_manager), "UserDefHandlerTaskManager::signal"))
        // The manager does not serve its queue now: the handler runs here,
        // in normal context all the same.
        m_manager.runPendingSignalHandlers();
    return 0;
}

void UserDefHandlerTaskManager::runPendingSignalHandlers() {
    // The wrappers are only destroyed with the manager.
    std::vector<StopOnSignalEventHandler*> vHandlers(m_vOldSignalHandlers);
    // Wrappers replaced by a later registration are served too, since a signal caught just before
    // the change is still pending in the old one.
    if (m_pSignalHandler) vHandlers.push_back(m_pSignalHandler);
    for (StopOnSignalEventHandler* pWrapper : vHandlers) {
        for (int iSignal : pWrapper->takePendingSignals()) {
            TELVARO_LOG_INFO(*fileScopeLogger(), getTaskName() << " : got signal " << iSignal);
            // Once per signal and registration: the signal gets its default
            // action back.
            if (ACE_Reactor* pReactor = getReactor()) {
                ACE_Sig_Action defaultAction(SIG_DFL);
                // Removing the registration with SIG_DFL restores the default disposition, so a
                // second signal of that number takes its default action and does not run the
                // handler again.
                pReactor->remove_handler(iSignal, &defaultAction);
            }
            if (pWrapper->getHandler()) pWrapper->getHandler()->handle();
        }
    }
}

// ---------------------------------------------------------------------------
// Standard input

UserDefHandlerTaskManager::StdinStopCharHandler::StdinStopCharHandler(char in_cStopChar, Handler* in_pHandler)
    : ACE_Event_Handler(nullptr, 0), m_cStopChar(in_cStopChar), m_pHandler(in_pHandler), m_bWatching(true) {
    // The handler owns in_pHandler and deletes it in its destructor.
    TraceScope trace(*fileScopeLogger(), "StdinStopCharHandler ctor", knownLevel());
    // The reactor holds a reference while it dispatches: the manager can
    // let go of the handler while a reactor thread is still in it.
    reference_counting_policy().value(ACE_Event_Handler::Reference_Counting_Policy::ENABLED);
}

UserDefHandlerTaskManager::StdinStopCharHandler::~StdinStopCharHandler() {
    TraceScope trace(*fileScopeLogger(), "StdinStopCharHandler dtor", knownLevel());
    delete m_pHandler;
}

int UserDefHandlerTaskManager::StdinStopCharHandler::handle_input(ACE_HANDLE) {
    TraceScope trace(*fileScopeLogger(), "StdinStopCharHandler::handle_input", knownLevel());
    char c = 0;
    // One byte per readable event is read from descriptor 0, so each wake-up consumes one
    // character.
    const ssize_t iRead = ::read(0, &c, 1);
    if (iRead == 1) {
        // Any other character is dropped and the watch goes on.
        if (c != m_cStopChar) return 0;
        TELVARO_LOG_INFO(*fileScopeLogger(), "read the stop char from stdin");
        m_bWatching.store(false, std::memory_order_release);
        if (m_pHandler) m_pHandler->handle();
        // Returning -1 makes the reactor remove the handler and call handle_close, so the stop
        // character triggers the handler once per registration.
        return -1;
    }
    // Interrupted or would-block reads are retried on the next readable event.
    if (iRead < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    // End of input, or an input that cannot be read: it would be reported
    // readable again at once, so stop watching it.
    if (iRead == 0)
        TELVARO_LOG_INFO(*fileScopeLogger(), "end of stdin : no longer waiting for the stop char");
    else
        TELVARO_LOG_ERROR(*fileScopeLogger(), "reading stdin failed : " << std::strerror(errno)
                                                                      << " : no longer waiting for the stop char");
    m_bWatching.store(false, std::memory_order_release);
    return -1;
}

int UserDefHandlerTaskManager::StdinStopCharHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
    TraceScope trace(*fileScopeLogger(), "StdinStopCharHandler::handle_close", knownLevel());
    // Cleared on every removal path, including remove_stdin_handler from the manager.
    m_bWatching.store(false, std::memory_order_release);
    return 0;
}

// ---------------------------------------------------------------------------
// Method objects

int UserDefHandlerTaskManager::Kill_MO::call() {
    // The manager is STOPPING before the kill, so the tasks' reports during it are handled as a
    // stop in progress, and the last STOPPED report completes it.
    m_manager.setTaskState(Task::STOPPING_STATE);
    m_manager.handleMOCallKill();
    return MOCALL_SUCCESS;
}

// ---------------------------------------------------------------------------
// The manager

UserDefHandlerTaskManager::UserDefHandlerTaskManager()
    : StaticReactorTaskImpl(),
      TaskManagerImpl(),
      m_pStdinHandler(nullptr),
      m_sigSet(),
      m_bSigSetRegistered(false),
      m_pSignalHandler(nullptr),
      m_vOldSignalHandlers(),
      m_aiWakePipe{-1, -1},
      m_pWakeHandler(nullptr) {}

// Teardown order: the worker thread first, then the reactor registrations, then the pipe, and only
// then the objects the reactor or signal context could still reach.
UserDefHandlerTaskManager::~UserDefHandlerTaskManager() {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerTaskManager dtor", knownLevel());
    if (getTaskState() != Task::STOPPED_STATE) {
        Assertion(false, "getTaskState() == Task::STOPPED_STATE", *fileScopeLogger(), __FILE__, __LINE__);
        // The worker thread still uses the table: bring it down before
        // anything goes.
        if (kill()) waitUntilDoneNoStateChange();
    }
    unregisterStdin();
    unregisterSignals();
    if (m_pWakeHandler) {
        if (ACE_Reactor* pReactor = getReactor())
            pReactor->remove_handler(m_pWakeHandler, ACE_Event_Handler::READ_MASK | ACE_Event_Handler::DONT_CALL);
        // Drops the reference taken when the wake handler was created.
        m_pWakeHandler->remove_reference();
        m_pWakeHandler = nullptr;
    }
    for (int& iFd : m_aiWakePipe) {
        // Both pipe ends are closed and marked -1, including ones never created.
        if (iFd >= 0) ::close(iFd);
        iFd = -1;
    }
    // The wrappers are deleted only after unregisterSignals removed the signal registration,
    // because handle_signal uses them.
    delete m_pSignalHandler;
    for (StopOnSignalEventHandler* pOld : m_vOldSignalHandlers) delete pOld;
    clearTasks_i();
}

int UserDefHandlerTaskManager::close(u_long in_flags) {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerTaskManager::close", knownLevel());
    // Whatever the base close returns, the manager ends STOPPED.
    const int iResult = StaticReactorTaskImpl::close(in_flags);
    setTaskState(Task::STOPPED_STATE);
    return iResult;
}

// Waits for the manager's thread, then for each task from last to first. A null task handle counts
// as a failure. The state is set to STOPPED even after a failure, and the result is false if any
// wait failed.
bool UserDefHandlerTaskManager::waitUntilDone() {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerTaskManager::waitUntilDone", knownLevel());
    bool bResult = true;
    if (!waitUntilDoneNoStateChange()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to waitUntilDone the TaskManager's thread " << getName());
        bResult = false;
    }
    if (!m_taskVector.empty()) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "Waiting for " << m_taskVector.size() << " task(s) to be done");
        for (size_t i = m_taskVector.size(); i-- > 0;) {
            TaskData& taskData = m_taskVector.at(i).second;
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "Waiting for " << taskData.getName() << " to be done");
            if (taskData.getTask().isNull() || !taskData.getTask()->waitUntilDone()) {
                TELVARO_LOG_ERROR(*fileScopeLogger(),
                                  "TaskManager::waitUntilDone : failed to waitUntilDone task " << taskData.getName());
                bResult = false;
            }
        }
    }
    setTaskState(Task::STOPPED_STATE);
    return bResult;
}

bool UserDefHandlerTaskManager::kill() {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerTaskManager::kill", knownLevel());
    // Only queues the kill; it runs later as Kill_MO on the manager's thread. Returns whether the
    // enqueue succeeded.
    return enqueue(new Kill_MO(*this), "UserDefHandlerTaskManager::kill");
}

bool UserDefHandlerTaskManager::stopKillExit(const ACE_Time_Value& in_stopTimeout,
                                             const ACE_Time_Value& in_killTimeout) {
    return ManageableTaskImplBase::stopKillExit(in_stopTimeout, in_killTimeout);
}

// Readiness reports are accepted and ignored.
void UserDefHandlerTaskManager::readyForWork(const char*) {}

void UserDefHandlerTaskManager::notReadyForWork(const char*, const char*) {}

bool UserDefHandlerTaskManager::addTask(TaskPtr in_hTask) {
    if (in_hTask.isNull()) {
        Assertion(false, "!in_hTask.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // The table name is taken from the task itself.
    return addTask(in_hTask, in_hTask->getTaskName());
}

bool UserDefHandlerTaskManager::addTask(TaskPtr in_hTask, const char* in_szName) {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerTaskManager::addTask", knownLevel());
    // The table is only changed while the manager is STOPPED.
    if (getTaskState() != Task::STOPPED_STATE) {
        Assertion(false, "getTaskState() == Task::STOPPED_STATE", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    return TaskManagerImpl::addTask(in_hTask, in_szName);
}

void UserDefHandlerTaskManager::clearTasks() {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerTaskManager::clearTasks", knownLevel());
    if (getTaskState() != Task::STOPPED_STATE) {
        // The manager's thread still works on the table: refused.
        Assertion(false, "getTaskState() == Task::STOPPED_STATE", *fileScopeLogger(), __FILE__, __LINE__);
        return;
    }
    // Runs only in STOPPED, the same rule addTask keeps.
    clearTasks_i();
}

void UserDefHandlerTaskManager::newTaskState(const char* in_szTaskName, Task::State in_state) {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerTaskManager::newTaskState", knownLevel());
    // A task may report from its own thread, so the report is handled on the manager's thread
    // through NewTaskState_MO. If the enqueue fails the report is lost and only logged.
    if (!enqueue(new NewTaskState_MO(*this, in_szTaskName, in_state), "UserDefHandlerTaskManager::newTaskState")) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "UserDefHandlerTaskManager::newTaskState"
                                                  << " : enqueue failed when Task " << (in_szTaskName ? in_szTaskName : "")
                                                  << " reports " << Task::getStateString(in_state));
    }
}

// Returns true only when the reporting task is in the table and the change is valid. out_position
// is left on the found entry, or at end when the name is unknown. A false result makes
// newTaskState_i ignore the report.
bool UserDefHandlerTaskManager::validateNewTaskState_i(const char* in_szTaskName, Task::State in_newState,
                                                       TaskIterator& out_position) {
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "TaskManager state = " << Task::getStateString(getTaskState()));
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "m_uiStateCountVector=" << m_uiStateCountVector[0] << " "
                                                                  << m_uiStateCountVector[1] << " "
                                                                  << m_uiStateCountVector[2] << " "
                                                                  << m_uiStateCountVector[3]);
    const std::string strName(in_szTaskName ? in_szTaskName : "");
    // A null name is looked up as the empty string.
    out_position = m_taskVector.find(strName);
    if (out_position == m_taskVector.end()) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "Task manager \"" << getName() << "\" could not retrieve task with name \""
                                                                << strName
                                                                << "\". The task manager is an observer of this task, "
                                                                   "but not its manager.");
        // The manager may observe tasks it does not manage, and their reports are ignored.
        return false;
    }
    const Task::State recordedState = out_position->second.getTaskState();
    if (!isKnownState(in_newState)) {
        // Not a state the counters can follow.
        TELVARO_LOG_ERROR(*fileScopeLogger(), strName << " : invalid task state change : "
                                                      << Task::getStateString(recordedState) << " --> "
                                                      << static_cast<int>(in_newState));
        return false;
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), strName << " reporting " << Task::getStateString(recordedState) << " --> "
                                                  << Task::getStateString(in_newState));
    if (!TaskWithStateImpl::validateTaskStateChange(recordedState, in_newState)) {
        invalidTaskStateChange(strName.c_str(), recordedState, in_newState);
        return false;
    }
    // The list is built only when DEBUG is enabled, so the loop costs nothing otherwise.
    if (getTaskState() == Task::STOPPING_STATE && fileScopeLogger()->isEnabledFor(DEBUG_LOG_LEVEL)) {
        std::ostringstream os;
        os << getName() << " still waiting for the following tasks to stop :";
        for (TaskIterator it = m_taskVector.begin(); it != m_taskVector.end(); ++it)
            if (it->second.getTaskState() != Task::STOPPED_STATE) os << "\n" << it->first;
        TELVARO_LOG_DEBUG(*fileScopeLogger(), os.str());
    }
    return true;
}

MOCallStatus UserDefHandlerTaskManager::newTaskState_i(const char* in_szTaskName, Task::State in_state) {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerTaskManager::newTaskState_i", knownLevel());
    TaskIterator taskIter;
    if (!validateNewTaskState_i(in_szTaskName, in_state, taskIter)) return MOCALL_SUCCESS;
    if (taskIter == m_taskVector.end()) {
        Assertion(false, "taskIter != m_taskVector.end()", *fileScopeLogger(), __FILE__, __LINE__);
        return MOCALL_FAILURE;
    }
    recordTaskState(taskIter->second, in_state);
    const size_t uiSize = m_taskVector.size();
    switch (getTaskState()) {
    case Task::STOPPED_STATE:
        // A task starting while the manager is stopped moves the manager to STARTING.
        if (in_state == Task::STARTING_STATE) setTaskState(Task::STARTING_STATE);
        break;
    case Task::STARTING_STATE:
        if (in_state == Task::RUNNING_STATE) {
            // With 3 tasks, the third RUNNING report brings the count to 3 and the manager goes
            // RUNNING.
            if (m_uiStateCountVector[Task::RUNNING_STATE] >= uiSize) setTaskState(Task::RUNNING_STATE);
        } else if (in_state == Task::STOPPED_STATE) {
            TELVARO_LOG_INFO(*fileScopeLogger(), "One task failed to start, stopping TaskManager " << getName());
            stop();
            // When every task is already STOPPED no further report will come to complete the stop,
            // so the count is checked here.
            if (m_uiStateCountVector[Task::STOPPED_STATE] >= uiSize) stopCompleted();
        } else if (in_state == Task::STOPPING_STATE) {
            TELVARO_LOG_INFO(*fileScopeLogger(), "One task failed to start, stopping TaskManager " << getName());
            stop();
        }
        break;
    case Task::RUNNING_STATE:
        // No task is starting or running any more, so the manager stops as well.
        if (m_uiStateCountVector[Task::STARTING_STATE] == 0 && m_uiStateCountVector[Task::RUNNING_STATE] == 0) stop();
        break;
    case Task::STOPPING_STATE:
        // The last STOPPED report, counted against the table size, completes the stop.
        if (in_state == Task::STOPPED_STATE && m_uiStateCountVector[Task::STOPPED_STATE] >= uiSize) stopCompleted();
        break;
    }
    return MOCALL_SUCCESS;
}

bool UserDefHandlerTaskManager::checkRefusedTasks() {
    // True means the start may go on; otherwise the start is abandoned and false is returned.
    if (!hasRefusedTasks()) return true;
    std::string strNames;
    // Names are joined with ", ", so refusals by a and b read "a, b".
    for (const std::string& strName : getRefusedTasks()) strNames += (strNames.empty() ? "" : ", ") + strName;
    abandonStart("task(s) " + strNames + " refused the task manager as observer");
    return false;
}

void UserDefHandlerTaskManager::abandonStart(const std::string& in_strReason) {
    // The reason is only logged; the start ends by stopping the manager.
    TELVARO_LOG_ERROR(*fileScopeLogger(), "TaskManager " << getName() << " cannot start : " << in_strReason
                                                         << ". Stopping TaskManager");
    stop();
}

void UserDefHandlerTaskManager::completeStopIfAllStopped() {
    if (m_uiStateCountVector[Task::STOPPED_STATE] >= m_taskVector.size()) stopCompleted();
}

// Starts every task in table order without waiting for any report. The first start that fails
// abandons the start, and the tasks after it are not started.
void UserDefHandlerTaskManager::onSvcEntry() {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerTaskManager::onSvcEntry", knownLevel());
    if (!checkRefusedTasks()) return;
    for (TaskIterator it = m_taskVector.begin(); it != m_taskVector.end(); ++it) {
        if (!it->second.startTask()) {
            abandonStart(std::string("task ") + it->second.getName() + " failed to start");
            return;
        }
    }
    // Tasks that were already running will not report. With an empty table 0 >= 0 holds, and the
    // manager goes RUNNING at once.
    if (m_uiStateCountVector[Task::RUNNING_STATE] >= m_taskVector.size()) setTaskState(Task::RUNNING_STATE);
}

void UserDefHandlerTaskManager::handleMOCallStop() {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerTaskManager::handleMOCallStop", knownLevel());
    configureTraceShutdown();
    if (m_taskVector.empty()) {
        stopCompleted();
        return;
    }
    // Counts the tasks that will not report, so the stop can complete here when that covers every
    // task.
    size_t uiDone = 0;
    for (size_t i = m_taskVector.size(); i-- > 0;) {
        TaskData& taskData = m_taskVector.at(i).second;
        if (taskData.isStopIssued()) {
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "Stop already issued for task " << taskData.getName());
            // A task asked to stop earlier that has already stopped will not report again, so it
            // counts as done.
            if (taskData.getTaskState() == Task::STOPPED_STATE) ++uiDone;
            continue;
        }
        TELVARO_LOG_DEBUG(*fileScopeLogger(),
                          "UserDefHandlerTaskManager::handleMOCallStop stopping task " << taskData.getName());
        if (taskData.getTaskState() != Task::STOPPED_STATE || taskData.isStartIssued()) {
            // The result of stopTask is not used; the task's later report drives completion.
            taskData.stopTask();
        } else {
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "Task " << taskData.getName() << " does not need to be stopped");
            ++uiDone;
        }
    }
    // With 2 tasks that were never started, uiDone is 2 and the stop completes at once.
    if (uiDone == m_taskVector.size()) stopCompleted();
}

void UserDefHandlerTaskManager::handleMOCallKill() {
    TraceScope trace(*fileScopeLogger(), "UserDefHandlerTaskManager::handleMOCallKill", knownLevel());
    configureTraceShutdown();
    // Tasks are killed from last to first, the same order as a stop.
    for (size_t i = m_taskVector.size(); i-- > 0;) m_taskVector.at(i).second.killTask();
    StaticReactorTaskImpl::handleMOCallKill();
    // Tasks that were all stopped already will not report again.
    completeStopIfAllStopped();
}

void UserDefHandlerTaskManager::onStopCompleted() {
    const size_t uiSize = m_taskVector.size();
    // Every counter other than STOPPED must be zero and STOPPED must equal the table size; each
    // break is reported through Assertion.
    Assertion(m_uiStateCountVector[Task::STARTING_STATE] == 0, "m_uiStateCountVector[Task::STARTING_STATE] == 0",
              *fileScopeLogger(), __FILE__, __LINE__);
    Assertion(m_uiStateCountVector[Task::RUNNING_STATE] == 0, "m_uiStateCountVector[Task::RUNNING_STATE] == 0",
              *fileScopeLogger(), __FILE__, __LINE__);
    Assertion(m_uiStateCountVector[Task::STOPPING_STATE] == 0, "m_uiStateCountVector[Task::STOPPING_STATE] == 0",
              *fileScopeLogger(), __FILE__, __LINE__);
    Assertion(m_uiStateCountVector[Task::STOPPED_STATE] == uiSize,
              "m_uiStateCountVector[Task::STOPPED_STATE] == m_taskVector.size()", *fileScopeLogger(), __FILE__,
              __LINE__);
    for (TaskIterator it = m_taskVector.begin(); it != m_taskVector.end(); ++it) {
        if (it->second.getTaskState() != Task::STOPPED_STATE)
            Assertion(false, "taskData.getTaskState() == Task::STOPPED_STATE", *fileScopeLogger(), __FILE__,
                      __LINE__);
        // Each entry is reset, ready for the next start.
        it->second.reset();
    }
    // The entries are STOPPED again: so are the counters.
    for (unsigned& uiCount : m_uiStateCountVector) uiCount = 0;
    // With 3 tasks this leaves the STOPPED counter at 3 and the other counters at 0.
    m_uiStateCountVector[Task::STOPPED_STATE] = static_cast<unsigned>(uiSize);
    cancelStopKillExitTimers();
}

void UserDefHandlerTaskManager::configureTraceShutdown() {
    // Tracing stays off unless the parameter is read as true.
    bool bTrace = false;
    if (!getConfiguration().isNull()) {
        // The task's own configuration, through its cache (sourced from it
        // when the thread started).
        getConfigCache().getBoolParameter("voxmantle.traceShutdown", bTrace);
    } else {
        // No configuration of its own: the cache has no source.
        const TSHandle<GlobalConfig>& hGlobal = GlobalConfig::getInstance();
        if (!hGlobal.isNull()) hGlobal->getBoolParameter("voxmantle.traceShutdown", bTrace);
    }
    if (!bTrace) return;
    // The manager's loggers go to TRACE for the shutdown, while telvaro.ace is held at WARN.
    Logger("telvaro.ace").setLogLevel(WARN_LOG_LEVEL);
    Logger("telvaro").setLogLevel(TRACE_LOG_LEVEL);
    Logger("telvaro.thread").setLogLevel(TRACE_LOG_LEVEL);
    Logger("telvaro.thread.TaskManager").setLogLevel(TRACE_LOG_LEVEL);
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Tracing shutdown");
}

// ---------------------------------------------------------------------------
// Handler registration

bool UserDefHandlerTaskManager::registerSignalHandler(const ACE_Sig_Set& in_signals, Handler* in_pHandler) {
    // Ownership of in_pHandler passes to the manager. It is deleted on each failure below and held
    // by the new wrapper on success.
    if (!in_pHandler) {
        Assertion(false, "in_pHandler != 0", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    ACE_Reactor* pReactor = getReactor();
    if (!pReactor) {
        delete in_pHandler;
        return false;
    }
    // The wake-up pipe is created once and shared by every later registration.
    if (m_aiWakePipe[0] < 0) {
        // O_NONBLOCK keeps the write in signal context from blocking and lets the reader drain the
        // pipe; O_CLOEXEC keeps the descriptors out of programs started by exec.
        if (::pipe2(m_aiWakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "registerSignalHandler : pipe2 failed : " << std::strerror(errno));
            m_aiWakePipe[0] = m_aiWakePipe[1] = -1;
            delete in_pHandler;
            return false;
        }
        m_pWakeHandler = new SignalWakeHandler(*this, m_aiWakePipe[0]);
        // A refusal is only logged and the registration goes ahead.
        if (pReactor->register_handler(m_pWakeHandler, ACE_Event_Handler::READ_MASK) == -1)
            TELVARO_LOG_ERROR(*fileScopeLogger(), "registerSignalHandler : the reactor refused the wake-up pipe");
    }
    // The previous signal set is removed before the new one is registered.
    unregisterSignals();
    // The replaced wrapper is kept rather than deleted, since a signal it caught may still be
    // pending; runPendingSignalHandlers keeps serving it.
    if (m_pSignalHandler) m_vOldSignalHandlers.push_back(m_pSignalHandler);
    m_sigSet = in_signals;
    m_pSignalHandler = new StopOnSignalEventHandler(in_pHandler, m_aiWakePipe[1]);
    pReactor->register_handler(m_sigSet, m_pSignalHandler);
    // The flag tells unregisterSignals that m_sigSet holds a registration to remove.
    m_bSigSetRegistered = true;
    return true;
}

void UserDefHandlerTaskManager::unregisterSignals() {
    if (!m_bSigSetRegistered) return;
    if (ACE_Reactor* pReactor = getReactor()) pReactor->remove_handler(m_sigSet);
    m_bSigSetRegistered = false;
}

bool UserDefHandlerTaskManager::registerStdinHandler(int in_iStopChar, Handler* in_pHandler) {
    if (!in_pHandler) {
        Assertion(false, "in_pHandler != 0", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // A new stop character replaces any earlier watch.
    unregisterStdin();
    // Only the low byte is kept: 0x171 gives 0x71.
    m_pStdinHandler = new StdinStopCharHandler(static_cast<char>(in_iStopChar & 0xff), in_pHandler);
    // The thread manager and THR_DETACHED are used on platforms where ACE reads standard input
    // from a thread rather than through the reactor.
    return ACE_Event_Handler::register_stdin_handler(m_pStdinHandler, getReactor(), getThreadManager(), THR_DETACHED) != -1;
}

void UserDefHandlerTaskManager::unregisterStdin() {
    if (!m_pStdinHandler) return;
    ACE_Event_Handler::remove_stdin_handler(getReactor(), getThreadManager());
    // The manager's reference is dropped; the handler is freed once the reactor holds no reference
    // to it either.
    m_pStdinHandler->remove_reference();
    m_pStdinHandler = nullptr;
}

} // namespace Telvaro
