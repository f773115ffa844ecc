/*
 * Runs a reactor event loop on a pool of threads whose size comes from the numThread configuration
 * parameter, 1 when it is absent. open spawns the pool through activate. Each pool thread in svc
 * counts itself active, takes ownership of the reactor, moves the task to RUNNING unless the event
 * loop of this run has already ended, and then runs the loop. close, which ACE calls as each pool
 * thread exits, decrements the count and reports STOPPED when the last one leaves. m_stateMutex
 * guards the active count and these state changes.
 */
#include <telvaro/TPReactorTask.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/Priority.h>
#include <telvaro/ThreadProfiling.h>

#include <ace/Guard_T.h>
#include <ace/Reactor.h>
#include <ace/Thread.h>
#include <ace/Thread_Manager.h>


TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.TPReactorTask")

namespace Telvaro {

namespace {

// Configuration parameter giving the pool size.
const char* const s_szNumThreadParam = "voxmantle.thread.TPReactorTask.numThread";

LogLevel knownLevel() { return fileScopeLogger()->getLogLevel(); }

} // namespace

TPReactorTask::TPReactorTask(ACE_Thread_Manager* in_pThreadManager, const TSHandle<ROConfiguration>& in_hConfig)
    : ReactorTaskImplBase(nullptr), m_iNumThread(1), m_iNumActiveThread(0) {
    // A null manager keeps the task's default thread manager.
    if (in_pThreadManager) setThreadManager(in_pThreadManager);
    configure(in_hConfig);
}

TPReactorTask::~TPReactorTask() {
    TraceScope trace(*fileScopeLogger(), "TPReactorTask dtor", knownLevel());
    // Drops the configuration handle through the base directly, because this class's configure
    // rejects a null handle.
    ManageableTaskImplBase::configure(TSHandle<ROConfiguration>());
}

bool TPReactorTask::configure(const TSHandle<ROConfiguration>& in_hConfig) {
    TraceScope trace(*fileScopeLogger(), "TPReactorTask::configure", knownLevel());
    if (in_hConfig.isNull()) {
        Assertion(false, "! in_hConfig.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // The base is reconfigured only when a different configuration object is given.
    if (getConfiguration().get() != in_hConfig.get()) ManageableTaskImplBase::configure(in_hConfig);
    int iNumThread = 0;
    // An absent parameter means one thread and success. A value of 4 gives four threads at the
    // next open; 0 or -2 logs an error, returns false and keeps the previous count.
    if (!in_hConfig->getIntParameter(s_szNumThreadParam, iNumThread)) {
        m_iNumThread = 1;
        return true;
    }
    if (iNumThread <= 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), s_szNumThreadParam << " parameter must be > 0");
        return false;
    }
    m_iNumThread = iNumThread;
    return true;
}

unsigned long TPReactorTask::getNumThread() const { return static_cast<unsigned long>(m_iNumThread.load()); }

int TPReactorTask::open(void*) {
    TraceScope trace(*fileScopeLogger(), "TPReactorTask::open", knownLevel());
    const int iNumThread = m_iNumThread.load();
    TELVARO_LOG_DEBUG(*fileScopeLogger(),
                      "Starting TPReactorTask " << getTaskName() << " with " << iNumThread << " thread(s)");
    setCacheConfiguration();  // before the pool exists
    // Spawns iNumThread joinable threads, each running svc, with the scheduling flags from
    // Priority.
    const int iResult = this->activate(THR_NEW_LWP | THR_JOINABLE | Priority::getAceSchedulingFlags(), iNumThread);
    if (iResult == 0) return 0;
    TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to open task");
    return -1;
}

int TPReactorTask::close(u_long) {
    TraceScope trace(*fileScopeLogger(), "TPReactorTask::close", knownLevel());
    // STOPPED only when no pool thread of this run is left: a thread that
    // arrives late must not find a STOPPED task and start it over.
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_stateMutex, 0);
    // With three threads, the first two closes bring the count to 2 and 1; only the third reaches
    // 0 and reports STOPPED.
    if (--m_iNumActiveThread == 0) setTaskState(STOPPED_STATE);
    return 0;
}

int TPReactorTask::svc() {
    TraceScope trace(*fileScopeLogger(), "TPReactorTask::svc", knownLevel());
    const ACE_thread_t self = ACE_Thread::self();
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Task " << getName() << " has thread id " << self);
    ACE_Reactor* pReactor = getReactor();
    {
        ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_stateMutex, -1);
        // Counted before any state change, so every close has a matching increment.
        ++m_iNumActiveThread;
    }
    onSvcEntry();
    {
        ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_stateMutex, -1);
        // The calling thread becomes the reactor's owner before it runs the loop.
        pReactor->owner(self);
        // A thread arriving after the loop of this run was ended leaves the
        // state and the flags alone.
        if (!pReactor->reactor_event_loop_done()) {
            m_bRunning = true;
            m_bWaitingForConfirmation = false;
            const Task::State state = getTaskState();
            // From STOPPED, both STARTING and RUNNING are reported in turn; a later thread that
            // finds RUNNING changes nothing.
            if (state == STOPPED_STATE) {
                setTaskState(STARTING_STATE);
                setTaskState(RUNNING_STATE);
            } else if (state == STARTING_STATE) {
                setTaskState(RUNNING_STATE);
            }
        }
    }
    ThreadProfileTimer timer;
    timer.start();
    enterLoopThread();
    // Blocks in the event loop until it is ended; its result becomes the thread's result.
    const int iResult = pReactor->run_reactor_event_loop();
    leaveLoopThread();
    timer.stop();

    logTimeStatistics(
        *fileScopeLogger(),
        [&](std::ostream& io_os) {
            io_os << getTaskName() << " (thread=" << self << ") task time statistics : " << timer;
        },
        __FILE__, __LINE__);
    // Each exiting thread discards method objects still queued.
    destroyQueuedMOs();
    return iResult;
}

} // namespace Telvaro
