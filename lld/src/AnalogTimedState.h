// A timed state of the analog machines whose timeout its owner may change
// between two armings (the framework arms getTimeout_i()).
#ifndef LLD_ANALOGTIMEDSTATE_H
#define LLD_ANALOGTIMEDSTATE_H

#include <pstn/PSTNEvent.h>

#include <telvaro/TimeoutState.h>

namespace Telvaro {

class AnalogTimedState : public TimeoutState<PSTNEvent> {
public:
    explicit AnalogTimedState(const ACE_Time_Value& in_timeout)
        : TimeoutState<PSTNEvent>(in_timeout), m_timeoutValue(in_timeout) {}
    // Used from the next arming on; ACE_Time_Value::max_time arms nothing.
    void setTimeout(const ACE_Time_Value& in_timeout) { m_timeoutValue = in_timeout; }
    ACE_Time_Value getTimeout_i() const override { return m_timeoutValue; }
    // Milliseconds as a time value.
    static ACE_Time_Value fromMs(unsigned long in_ulMs) {
        return ACE_Time_Value(static_cast<time_t>(in_ulMs / 1000), static_cast<suseconds_t>((in_ulMs % 1000) * 1000));
    }

private:
    ACE_Time_Value m_timeoutValue;
};

} // namespace Telvaro

#endif
