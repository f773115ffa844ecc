/*
 * Runs a reactor task's thread. svc records this thread as reactor owner and task thread, and
 * marks it as a loop thread. It then blocks in the reactor event loop. When the loop ends, svc
 * deactivates the message queue, destroys the method objects still queued, clears the thread id
 * and logs time statistics. Its return value is the event loop's result.
 */
#include <telvaro/ReactorTaskImpl.h>

#include <telvaro/Logger.h>
#include <telvaro/ThreadProfiling.h>

#include <ace/Reactor.h>
#include <ace/Thread.h>


TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.ReactorTaskImpl")

namespace Telvaro {

namespace {

LogLevel knownLevel() { return fileScopeLogger()->getLogLevel(); }

} // namespace

ReactorTaskImpl::ReactorTaskImpl(const TSHandle<ROConfiguration>& in_hConfig, ACE_Reactor_Impl* in_pImplementation)
    : ReactorTaskImplBase(in_pImplementation) {
    configure(in_hConfig);
}

ReactorTaskImpl::~ReactorTaskImpl() { TraceScope trace(*fileScopeLogger(), "ReactorTaskImpl dtor", knownLevel()); }

int ReactorTaskImpl::svc() {
    TraceScope trace(*fileScopeLogger(), "ReactorTaskImpl::svc", knownLevel());
    setTaskState(STARTING_STATE);
    const ACE_thread_t self = ACE_Thread::self();
    setThreadT(self);
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Task " << getName() << " has thread id " << self);
    getReactor()->owner(self);
    m_bRunning = true;
    m_bWaitingForConfirmation = false;
    ThreadProfileTimer timer;
    timer.start();
    setCacheConfiguration();
    // Marks this thread as a loop thread, so that notifications it sends to its own reactor never
    // block.
    enterLoopThread();
    onSvcEntry();

    const int iResult = getReactor()->run_reactor_event_loop();

    leaveLoopThread();
    // Deactivation comes first so that enqueues fail from now on, before the method objects still
    // queued are destroyed.
    getMessageQueue().deactivate();
    destroyQueuedMOs();
    clearThreadT();
    onSvcExit();
    timer.stop();

    logTimeStatistics(
        *fileScopeLogger(),
        [&](std::ostream& io_os) { io_os << getTaskName() << " ReactorTaskImpl time statistics : " << timer; },
        __FILE__, __LINE__);
    return iResult;
}

} // namespace Telvaro
