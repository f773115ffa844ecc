// Small helpers shared by the benchmarks.
#ifndef VOXMANTLE_BENCH_BENCHUTIL_H
#define VOXMANTLE_BENCH_BENCHUTIL_H

#include <telvaro/Logger.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace BenchUtil {

// Only warnings and errors of our loggers while measuring (once per
// process; every benchmark starts with the root at WARN, see BenchQuiet.cpp).
inline void quietLoggers() {
    static const bool s_bDone = [] {
        Telvaro::Logger("voxmantle").setLogLevel(Telvaro::WARN_LOG_LEVEL);
        Telvaro::Logger("telvaro").setLogLevel(Telvaro::WARN_LOG_LEVEL);
        return true;
    }();
    (void)s_bDone;
}

// For the benchmarks that fill task queues on purpose (throughput under
// back-pressure): their queues reach the 90 % mark and the tasks stop
// taking work for a while, which is what the product reports as the queue
// and overload alarms ("admin.alarm", and the queue's WARN line).  Those
// reports say what the benchmark set out to do, so they are not written.
inline void quietFloodAlarms() {
    static const bool s_bDone = [] {
        quietLoggers();
        log4cplus::Logger::getInstance("admin.alarm").setLogLevel(log4cplus::OFF_LOG_LEVEL);
        Telvaro::Logger("voxmantle.thread.MessageQueue").setLogLevel(Telvaro::ERROR_LOG_LEVEL);
        return true;
    }();
    (void)s_bDone;
}

// Monotonic time since an arbitrary origin, in the unit asked for.
template <typename Unit>
inline int64_t steadyNow() {
    return std::chrono::duration_cast<Unit>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Delays (samples at 8 kHz) of ours and of a reference on the same
// signals; a signal either of them missed counts as missed.
struct DelayTally {
    long lOursMax = 0, lTheirsMax = 0, lOursSum = 0, lTheirsSum = 0, lCount = 0, lMissed = 0;
    void add(long in_lOurs, long in_lTheirs) {
        if (in_lOurs < 0 || in_lTheirs < 0) {
            ++lMissed;
            return;
        }
        lOursMax = std::max(lOursMax, in_lOurs);
        lTheirsMax = std::max(lTheirsMax, in_lTheirs);
        lOursSum += in_lOurs;
        lTheirsSum += in_lTheirs;
        ++lCount;
    }
    // One line: in_szWhat, then the means and maxima in ms.
    void print(const char* in_szWhat) const {
        if (lCount == 0) return;
        std::fprintf(stderr, "%s mean %.1f / %.1f, max %.1f / %.1f (ours / spandsp, %ld missed)\n", in_szWhat,
                    static_cast<double>(lOursSum) / 8.0 / static_cast<double>(lCount),
                    static_cast<double>(lTheirsSum) / 8.0 / static_cast<double>(lCount), static_cast<double>(lOursMax) / 8.0,
                    static_cast<double>(lTheirsMax) / 8.0, lMissed);
    }
};

} // namespace BenchUtil

#endif
