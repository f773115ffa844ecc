#include <telvaro/ReactorTaskImpl.h>

#include <telvaro/Logger.h>
#include <telvaro/ThreadProfiling.h>

#include <ace/Reactor.h>
#include <ace/Thread.h>

#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.ReactorTaskImpl")

namespace Telvaro {

namespace {

LogLevel knownLevel() { return fileScopeLogger()->getLogLevel(); }

const Logger& profilingLogger() {
    static const Logger s_logger("voxmantle.profiling");
    return s_logger;
}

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
    enterLoopThread();
    onSvcEntry();

    const int iResult = getReactor()->run_reactor_event_loop();

    leaveLoopThread();
    getMessageQueue().deactivate();
    destroyQueuedMOs();
    clearThreadT();
    onSvcExit();
    timer.stop();

    const Logger& logger = *fileScopeLogger();
    const Logger& profiling = profilingLogger();
    const bool bOwn = logger.isEnabledFor(DEBUG_LOG_LEVEL);
    const bool bProfiling = profiling.isEnabledFor(DEBUG_LOG_LEVEL);
    if (bOwn || bProfiling) {
        std::ostringstream os;
        os << getTaskName() << " ReactorTaskImpl time statistics : " << timer;
        if (bOwn) TELVARO_LOG_DEBUG(logger, os.str());
        if (bProfiling) TELVARO_LOG_DEBUG(profiling, os.str());
    }
    return iResult;
}

} // namespace Telvaro
