// Timer interfaces of the tasks.
//
//   TimerScheduler    schedules and cancels timers (a task's timer table)
//   TimeoutProcessor  the client of a timer: one call per expiry, one call
//                     when the cancellation is confirmed
//   TimeoutData       opaque per-timer data of the client, handed back by
//                     address with every expiry and the confirmation; never
//                     deleted by the scheduler, it must live until the
//                     confirmation
#ifndef TELVARO_TIMERSCHEDULER_H
#define TELVARO_TIMERSCHEDULER_H

#include <telvaro/Object.h>

#include <ace/Time_Value.h>

namespace Telvaro {

class TimeoutData : public virtual Object {
public:
    ~TimeoutData() override {}
};

class TimeoutProcessor : public virtual Object {
public:
    ~TimeoutProcessor() override {}
    // One expiry; in_now is when the reactor found the timer expired.
    virtual bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) = 0;
    // Told exactly once, when the cancellation is confirmed; the result is
    // not used.
    virtual bool onTimeoutCancelled(const TimeoutData* /*in_pData*/) { return true; }
    virtual bool isActive() const { return true; }
    // The object its expiries finally reach: itself, unless it only passes
    // them on to another processor.
    virtual const TimeoutProcessor* getExpiryTarget() const { return this; }
};

class TimerScheduler {
public:
    virtual ~TimerScheduler() {}
    // Takes ownership of in_pProcessor (a heap object).  in_interval zero:
    // one expiry whatever in_uiCount says; otherwise in_uiCount expiries (0:
    // no limit).  Returns the timer id (0 or more) or -1.
    virtual long scheduleTimer(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData,
                               const ACE_Time_Value& in_delay, const ACE_Time_Value& in_interval,
                               unsigned long in_uiCount) = 0;
    // Once it has returned no further expiry reaches the client.  Every
    // scheduled timer must be cancelled, also a one-shot one that fired.
    // out_ppData (may be null) receives the data given at scheduling.
    virtual bool cancelTimer(long in_timerId, const TimeoutData** out_ppData) = 0;
    // For an owner about to destroy in_pTarget: cancels every timer whose
    // expiries reach it (see TimeoutProcessor::getExpiryTarget) and returns
    // once no expiry is on its way to it any more.  False where the
    // scheduler does not offer it (the default).
    virtual bool cancelTimersAndWait(const TimeoutProcessor* /*in_pTarget*/) { return false; }
};

} // namespace Telvaro

#endif
