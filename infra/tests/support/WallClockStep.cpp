// The wall-clock readings of a test program, stepped by WallClockStep.
#include "WallClockStep.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>

namespace {

// Microseconds added to every wall-clock reading; 0 while no step is in force.
std::atomic<std::int64_t> s_llStepUs(0);
// Set by the constructor with exchange, so that a second WallClockStep made while one exists is
// detected; cleared by the destructor.
std::atomic<bool> s_bStepInForce(false);

typedef int (*ClockGettimeFn)(clockid_t, struct timespec*);
typedef int (*GettimeofdayFn)(struct timeval*, void*);

// The next definition after the test program's: the C library's (or a
// sanitizer's, which calls the C library's).
template <typename Fn>
Fn next(const char* in_szName) {
    // Guards the reinterpret_cast from dlsym's void* to a function pointer.
    static_assert(sizeof(Fn) == sizeof(void*), "function pointer size");
    // RTLD_NEXT looks past this program's own definition, so the overrides below do not call
    // themselves.
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, in_szName));
}

ClockGettimeFn realClockGettime() {
    // A function-local static: the lookup is done once, with thread-safe initialisation.
    static const ClockGettimeFn s_fn = next<ClockGettimeFn>("clock_gettime");
    return s_fn;
}

GettimeofdayFn realGettimeofday() {
    static const GettimeofdayFn s_fn = next<GettimeofdayFn>("gettimeofday");
    return s_fn;
}

} // namespace

extern "C" int clock_gettime(clockid_t in_clock, struct timespec* out_pTime) noexcept {
    const int iResult = realClockGettime()(in_clock, out_pTime);
    const std::int64_t llStepUs = s_llStepUs.load(std::memory_order_relaxed);
    // Failed calls, calls with no step in force, and clocks other than CLOCK_REALTIME, such as the
    // monotonic one, pass through unchanged.
    if (iResult != 0 || llStepUs == 0 || in_clock != CLOCK_REALTIME) return iResult;
    // E.g. 100 s + 500000000 ns with a step of 1500000 µs: 100500000000 + 1500000000 =
    // 102000000000 ns -> tv_sec 102, tv_nsec 0.
    std::int64_t llNs = static_cast<std::int64_t>(out_pTime->tv_sec) * 1000000000 + out_pTime->tv_nsec + llStepUs * 1000;
    out_pTime->tv_sec = static_cast<time_t>(llNs / 1000000000);
    out_pTime->tv_nsec = static_cast<long>(llNs % 1000000000);
    return iResult;
}

extern "C" int gettimeofday(struct timeval* out_pTime, void* io_pZone) noexcept {
    const int iResult = realGettimeofday()(out_pTime, io_pZone);
    const std::int64_t llStepUs = s_llStepUs.load(std::memory_order_relaxed);
    // gettimeofday has no clock argument, so it is shifted whenever a step is in force.
    if (iResult != 0 || llStepUs == 0) return iResult;
    std::int64_t llUs = static_cast<std::int64_t>(out_pTime->tv_sec) * 1000000 + out_pTime->tv_usec + llStepUs;
    out_pTime->tv_sec = static_cast<time_t>(llUs / 1000000);
    out_pTime->tv_usec = static_cast<suseconds_t>(llUs % 1000000);
    return iResult;
}

namespace Telvaro {
namespace Test {

WallClockStep::WallClockStep(std::chrono::microseconds in_step) {
    // exchange returns the previous flag, so true means a step already exists.
    EXPECT_FALSE(s_bStepInForce.exchange(true)) << "wall-clock steps do not nest";
    // Both readings must really be ours, or the step would prove nothing.
    timespec before{};
    ::clock_gettime(CLOCK_REALTIME, &before);
    // The step is stored between the two readings, so after - before should be about in_step.
    s_llStepUs.store(in_step.count());
    timespec after{};
    ::clock_gettime(CLOCK_REALTIME, &after);
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    // The step is in whole seconds by integer division, with one second of slack each way; e.g.
    // one hour gives 3599..3601 s.
    EXPECT_GE(after.tv_sec - before.tv_sec, in_step.count() / 1000000 - 1) << "clock_gettime is not stepped";
    EXPECT_LE(after.tv_sec - before.tv_sec, in_step.count() / 1000000 + 1) << "clock_gettime is not stepped";
    // gettimeofday read just after must agree with the stepped clock_gettime within a second.
    EXPECT_LE(tv.tv_sec - after.tv_sec, 1) << "gettimeofday is not stepped";
    EXPECT_GE(tv.tv_sec - after.tv_sec, -1) << "gettimeofday is not stepped";
}

WallClockStep::~WallClockStep() {
    s_llStepUs.store(0);
    s_bStepInForce.store(false);
}

double timeWait(const std::function<void()>& in_wait, const std::function<void()>& in_release,
                std::chrono::milliseconds in_limit) {
    std::promise<std::chrono::steady_clock::duration> took;
    std::future<std::chrono::steady_clock::duration> result = took.get_future();
    // Captures by reference; the thread is joined before these locals go out of scope.
    std::thread waiter([&] {
        const auto start = std::chrono::steady_clock::now();
        in_wait();
        took.set_value(std::chrono::steady_clock::now() - start);
    });
    // On timeout the test fails and in_release ends the wait. result.get() below still blocks
    // until in_wait returns, so the time returned includes the time past the limit.
    if (result.wait_for(in_limit) != std::future_status::ready) {
        ADD_FAILURE() << "the wait was still held after " << in_limit.count() << " ms";
        in_release();
    }
    const std::chrono::steady_clock::duration taken = result.get();
    waiter.join();
    // Fractional milliseconds, e.g. 50250 µs -> 50.25.
    return std::chrono::duration<double, std::milli>(taken).count();
}

} // namespace Test
} // namespace Telvaro
