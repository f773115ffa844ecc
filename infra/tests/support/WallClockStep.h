// Test helper: shows whether a timed wait follows the wall clock, without
// touching the machine's clock.
//
//   {
//       Telvaro::Test::WallClockStep step(std::chrono::hours(1));
//       ... a 50 ms wait must still take 50 ms ...
//   }
//
// While a WallClockStep exists, the test program reads the wall clock
// (clock_gettime(CLOCK_REALTIME) and gettimeofday, from any library) in_step
// ahead of the clock the kernel times CLOCK_REALTIME waits by; the monotonic
// clock is left alone.  To a wait that takes its deadline from the wall clock
// and waits on it, this is as if the clock had been set back by in_step just
// after the deadline was read: the wait is held for in_step longer (a
// negative step: it ends at once).  A wait on the monotonic clock, whatever
// its interface takes, does not see it.
//
// The readings are replaced by functions of the test program that forward
// to the C library's; they cost one more call while no step is in force.
// Steps do not nest: one at a time.
#ifndef TELVARO_TEST_WALLCLOCKSTEP_H
#define TELVARO_TEST_WALLCLOCKSTEP_H

#include <chrono>
#include <functional>

namespace Telvaro {
namespace Test {

class WallClockStep {
public:
    explicit WallClockStep(std::chrono::microseconds in_step);
    ~WallClockStep();
    WallClockStep(const WallClockStep&) = delete;
    WallClockStep& operator=(const WallClockStep&) = delete;
};

// Runs in_wait on a thread of its own and returns how long it took in
// milliseconds, on the monotonic clock.  A wait that has not returned within in_limit fails the
// test, and in_release is called to end it (a queue's shutdown, say) so that
// the thread can be joined.
double timeWait(const std::function<void()>& in_wait, const std::function<void()>& in_release,
                std::chrono::milliseconds in_limit = std::chrono::seconds(5));

} // namespace Test
} // namespace Telvaro

#endif
