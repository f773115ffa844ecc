/*
 * Formats a thread's kernel and user CPU times and sends profiling text at debug level to a
 * caller's logger and to a shared profiling logger. The text is built only when at least one of
 * the two loggers would write it.
 */
#include <telvaro/ThreadProfiling.h>

#include <telvaro/Logger.h>

#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.ProfileTimer")

namespace Telvaro {

namespace {

const Logger& profilingLogger() {
    static const Logger s_logger("voxmantle.profiling");
    return s_logger;
}

bool writesDebug(const Logger& in_logger) {
    // True only when debug is enabled and the logger has a chained appender, so a logger with no
    // output counts as silent.
    return in_logger.isEnabledFor(DEBUG_LOG_LEVEL) && in_logger.getChainedNumAppender() != 0;
}

} // namespace

std::ostream& operator<<(std::ostream& io_os, const ThreadProfileTimer& in_timer) {
    // Times are counted in 100 ns ticks, so a kernel time of 25,000,000 ticks prints as
    // kernel=2.5.
    const double kSecondsPerTick = 1e-7;
    const int64_t i64Kernel = in_timer.getKernelTime();
    const int64_t i64User = in_timer.getUserTime();
    io_os << "kernel=" << static_cast<double>(i64Kernel) * kSecondsPerTick
          << ".user=" << static_cast<double>(i64User) * kSecondsPerTick
          << ".k+u=" << static_cast<double>(i64Kernel + i64User) * kSecondsPerTick;
    return io_os;
}

void logTimeStatistics(const Logger& in_logger, const std::function<void(std::ostream&)>& in_fnDescribe,
                       const char* in_szFile, int in_iLine) {
    const Logger& profiling = profilingLogger();
    const bool bOwn = writesDebug(in_logger);
    const bool bProfiling = writesDebug(profiling);
    if (!bOwn && !bProfiling) return;
    std::ostringstream os;
    in_fnDescribe(os);
    if (bOwn) in_logger.forcedLog(DEBUG_LOG_LEVEL, os.str(), logBaseName(in_szFile), in_iLine);
    if (bProfiling) profiling.forcedLog(DEBUG_LOG_LEVEL, os.str(), logBaseName(in_szFile), in_iLine);
}

} // namespace Telvaro
