// Deadlines on the monotonic clock for timed waits.
//
// A wait whose deadline is a time of day ends early when the wall clock runs
// fast and is held for as long as the step when it is set back.  The task
// queues and their conditions therefore wait on CLOCK_MONOTONIC
// (MonotonicCondition), while their interfaces keep ACE's time values: a
// relative timeout becomes a monotonic deadline with after(), an absolute
// deadline (a time of day, ACE's convention, or any time-policy aware
// ACE_Time_Value_T) with at(), which reads the deadline's own clock once,
// when the wait begins.
#ifndef TELVARO_MONOTONICDEADLINE_H
#define TELVARO_MONOTONICDEADLINE_H

#include <ace/Monotonic_Time_Policy.h>
#include <ace/Time_Value.h>
#include <ace/Time_Value_T.h>

namespace Telvaro {

struct MonotonicDeadline {
    typedef ACE_Time_Value_T<ACE_Monotonic_Time_Policy> Value;

    // The monotonic time in_timeout from now: now for a timeout of zero or
    // less (a deadline already passed, never a negative time), and
    // ACE_Time_Value::max_time for one too long to add.
    static Value after(const ACE_Time_Value& in_timeout) {
        const ACE_Time_Value now = ACE_Monotonic_Time_Policy()();
        if (in_timeout <= ACE_Time_Value::zero) return Value(now);
        if (in_timeout > ACE_Time_Value::max_time - now) return Value(ACE_Time_Value::max_time);
        return Value(now + in_timeout);
    }

    // The monotonic time the absolute in_deadline stands for, as its own
    // clock reads now (a plain ACE_Time_Value reads the time of day).
    static Value at(const ACE_Time_Value& in_deadline) { return after(in_deadline.to_relative_time()); }
};

} // namespace Telvaro

#endif
