// Small helpers shared by the benchmarks.
#ifndef VOXMANTLE_BENCH_BENCHUTIL_H
#define VOXMANTLE_BENCH_BENCHUTIL_H

#include <telvaro/Logger.h>

#include <chrono>
#include <cstdint>

namespace BenchUtil {

// Only warnings and errors of our loggers while measuring (once per process).
inline void quietLoggers() {
    static const bool s_bDone = [] {
        Telvaro::Logger("voxmantle").setLogLevel(Telvaro::WARN_LOG_LEVEL);
        Telvaro::Logger("telvaro").setLogLevel(Telvaro::WARN_LOG_LEVEL);
        return true;
    }();
    (void)s_bDone;
}

// Monotonic time since an arbitrary origin, in the unit asked for.
template <typename Unit>
inline int64_t steadyNow() {
    return std::chrono::duration_cast<Unit>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace BenchUtil

#endif
