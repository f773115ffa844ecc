// The constant-rate loop pacer and its real-time watcher.
#include <telvaro/ConstantRateSleep.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/TimeSource.h>
#include <telvaro/UnitTestSingleton.h>

#include <ace/OS_NS_sys_select.h>

#include <sys/select.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.ConstantRateSleep")

namespace Telvaro {

namespace {

const char* const s_szProfilingLogger = "voxmantle.profiling";
// Size of the moving-average window, and also the number of samples between periodic trace-level
// stats logs.
const unsigned long s_uiWindow = 100;

// Flattens a time to microseconds, e.g. 3 s and 250 us give 3000250.
std::int64_t toMicros(const ACE_Time_Value& in_time) {
    return static_cast<std::int64_t>(in_time.sec()) * 1000000 + in_time.usec();
}

} // namespace

// ---------------------------------------------------------------------------
// RealTimeWatcher

ConstantRateSleep::RealTimeWatcher::RealTimeWatcher(const LoggingIdLogger& in_ownerLogger)
    : m_pTimeSource(nullptr),
      m_ownerLogger(in_ownerLogger),
      m_profilingLogger(s_szProfilingLogger),
      m_bFirst(true),
      m_uiSamples(0),
      m_lastStart(ACE_Time_Value::max_time),
      m_average(s_uiWindow),
      m_extremes() {}

ConstantRateSleep::RealTimeWatcher::~RealTimeWatcher() {
    // Final stats are logged at debug level only when that level is enabled, an appender exists
    // and at least one interval was measured.
    if (m_profilingLogger.isEnabledFor(DEBUG_LOG_LEVEL) && m_profilingLogger.getChainedNumAppender() != 0 &&
        m_uiSamples != 0)
        logStats(DEBUG_LOG_LEVEL);
}

bool ConstantRateSleep::RealTimeWatcher::isProfiling() const {
    // Unit tests always profile, whatever the profiling logger's level.
    if (UnitTestSingleton::s_bRunningUnitTest.load()) return true;
    return m_profilingLogger.isEnabledFor(DEBUG_LOG_LEVEL);
}

// Returns to the state before any loop, so the next onStartOfLoop only records its start time.
void ConstantRateSleep::RealTimeWatcher::reset() {
    m_bFirst = true;
    m_uiSamples = 0;
    m_lastStart = ACE_Time_Value::max_time;
    m_average.reset();
    m_extremes.reset();
}

// Values are in milliseconds. forcedLog writes at in_iLevel without checking the level, so callers
// check it first.
void ConstantRateSleep::RealTimeWatcher::logStats(int in_iLevel) const {
    StatementText text;
    text.stream() << "ConstantRateSleep(" << m_ownerLogger.getName() << ") stats: "
                  << "avg=" << m_average.getAvg().value() << "ms, min=" << m_extremes.getMin().value()
                  << "ms, max=" << m_extremes.getMax().value() << "ms";
    m_profilingLogger.forcedLog(in_iLevel, text.str(), logBaseName(__FILE__), __LINE__);
}

void ConstantRateSleep::RealTimeWatcher::onStartOfLoop() {
    if (!isProfiling()) return;
    // The time source is set after construction; without it nothing is measured.
    if (!m_pTimeSource) {
        Assertion(false, "!m_pTimeSource.isNull()", *fileScopeLogger(), "ConstantRateSleep.cpp", __LINE__);
        return;
    }
    const ACE_Time_Value now = m_pTimeSource->getTime();
    if (m_bFirst) {
        m_bFirst = false;
        m_lastStart = now;
        return;
    }
    const double dDeltaMs = static_cast<double>(toMicros(now) - toMicros(m_lastStart)) / 1000.0;
    TELVARO_LOG_DEBUG(m_ownerLogger, "deltaTime=" << dDeltaMs << "ms");
    m_average.addData(dDeltaMs);
    m_extremes.addData(dDeltaMs);
    ++m_uiSamples;
    if (m_uiSamples % s_uiWindow == 0 && m_profilingLogger.isEnabledFor(TRACE_LOG_LEVEL) &&
        m_profilingLogger.getChainedNumAppender() != 0)
        logStats(TRACE_LOG_LEVEL);
    m_lastStart = now;
}

// Always returns true; ConstantRateSleep::getStats decides whether the stats are reported as
// available.
bool ConstantRateSleep::RealTimeWatcher::getStats(Stats& out_stats) const {
    out_stats.dMin = m_extremes.getMin().value();
    out_stats.dMax = m_extremes.getMax().value();
    out_stats.dAvg = m_average.getAvg().value();
    return true;
}

// ---------------------------------------------------------------------------
// ConstantRateSleep

ConstantRateSleep::ConstantRateSleep(const char* in_szName)
    : m_logger(*fileScopeLogger()),
      m_startTime(ACE_Time_Value::zero),
      m_uiPeriodUs(1000000),
      m_uiCycleCounter(0),
      m_pTimeSource(TimeSourceFactory::newTimeSource(TimeSourceFactory::szHIGH_RES_TELVARO)),
      m_watcher(m_logger) {
    if (in_szName) m_logger.addLoggingId(in_szName);
    m_watcher.reset();
    // The watcher gets a plain pointer to the pacer's time source, while m_pTimeSource keeps
    // ownership.
    m_watcher.setTimeSource(m_pTimeSource.get());
}

ConstantRateSleep::~ConstantRateSleep() {}

// m_uiCycleCounter counts loops since the schedule's start time. When it becomes 1 (the first
// loop, or after sleep reset it to 0) the start time is taken again; if it wraps to 0, the
// schedule restarts at 1 with a fresh start time.
void ConstantRateSleep::startOfLoop() {
    m_watcher.onStartOfLoop();
    ++m_uiCycleCounter;
    if (m_uiCycleCounter == 0) {
        m_startTime = m_pTimeSource->getTime();
        m_uiCycleCounter = 1;
    } else if (m_uiCycleCounter == 1) {
        m_startTime = m_pTimeSource->getTime();
    }
}

// Sleeps until period times cycle count has passed since the start time, so the schedule does not
// drift with each cycle's run time. Example: period 20000 us, third cycle, 52000 us elapsed: the
// target is 60000 us and the wait is 8000 us. Returns false only when startOfLoop was never
// called.
bool ConstantRateSleep::sleep() {
    if (m_uiCycleCounter == 0) {
        Assertion(false, "m_uiCycleCounter != 0", *fileScopeLogger(), "ConstantRateSleep.cpp", __LINE__);
        return false;
    }
    const std::int64_t iElapsed = toMicros(m_pTimeSource->getTime()) - toMicros(m_startTime);
    const std::uint64_t uiElapsed = static_cast<std::uint64_t>(iElapsed);  // a clock gone back counts as late
    const std::uint64_t uiTarget = static_cast<std::uint64_t>(m_uiPeriodUs) * m_uiCycleCounter;
    if (iElapsed >= 0 && uiTarget > uiElapsed) {
        // select with no descriptors serves as a microsecond-resolution sleep; its result is not
        // checked.
        const std::uint64_t uiWait = uiTarget - uiElapsed;
        struct timeval wait;
        wait.tv_sec = static_cast<time_t>(uiWait / 1000000);
        wait.tv_usec = static_cast<suseconds_t>(uiWait % 1000000);
        ::select(0, nullptr, nullptr, nullptr, &wait);
    } else {
        // When the pacer is late, the next startOfLoop restarts the schedule from that moment
        // instead of running cycles back to back to catch up.
        m_uiCycleCounter = 0;
    }
    return true;
}

// When profiling is off, the stats are zeroed and false is returned with a warning.
bool ConstantRateSleep::getStats(Stats& out_stats) const {
    if (m_watcher.isProfiling()) return m_watcher.getStats(out_stats);
    TELVARO_LOG_WARN(m_logger, "profiling is not enabled");
    out_stats.dMin = 0;
    out_stats.dMax = 0;
    out_stats.dAvg = 0;
    return false;
}

// ---------------------------------------------------------------------------
// ConstantRateSleepJRunnableImpl

ConstantRateSleepJRunnableImpl::ConstantRateSleepJRunnableImpl(const char* in_szName, unsigned int in_uiPeriodUs)
    : m_pacer(in_szName) {
    // The period is in microseconds, and the stats start empty.
    m_pacer.setPeriod(in_uiPeriodUs);
    m_pacer.resetStats();
}

ConstantRateSleepJRunnableImpl::~ConstantRateSleepJRunnableImpl() {}

// Each cycle runs start, work, sleep, so the cycle's own work time falls inside the period.
// Termination is checked only between cycles, so a stop request waits for the current cycle and
// its sleep.
void* ConstantRateSleepJRunnableImpl::run_i() {
    newTaskState(Task::RUNNING_STATE);
    while (!isTerminationRequested()) {
        m_pacer.startOfLoop();
        runCycle_i();
        m_pacer.sleep();
    }
    newTaskState(Task::STOPPING_STATE);
    return nullptr;
}

} // namespace Telvaro
