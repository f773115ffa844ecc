// Timer interfaces of the tasks.
//
//   TimerScheduler    schedules and cancels timers (a task's timer table)
//   TimeoutProcessor  the client of a timer: one call per expiry, one call
//                     when the cancellation is confirmed
//   TimeoutData       opaque per-timer data of the client, handed back by
//                     address with every expiry and the confirmation; never
//                     deleted by the scheduler, it must live until the
//                     confirmation
//   ExpiryGate        what an expiry passes on its way to a client that
//                     others only know by address: closing it waits for the
//                     expiry in flight, and no later one gets through
#ifndef TELVARO_TIMERSCHEDULER_H
#define TELVARO_TIMERSCHEDULER_H

#include <telvaro/Object.h>

#include <ace/Time_Value.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Telvaro {

// Shared by a client and every per-timer processor that passes expiries on
// to it.  An expiry enters before it touches the client and leaves after;
// the client's owner closes the gate before destroying the client: from then
// on no expiry enters, and close() returns once the expiries inside have
// left, except one running on the closing thread itself (a client destroyed
// from inside its own expiry).  Never reopened.
class ExpiryGate {
public:
    ExpiryGate() : m_bClosed(false) {}
    ExpiryGate(const ExpiryGate&) = delete;
    ExpiryGate& operator=(const ExpiryGate&) = delete;

    // False, nothing entered, once the gate is closed.
    bool enter() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosed) return false;
        m_vInside.push_back(std::this_thread::get_id());
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = std::find(m_vInside.begin(), m_vInside.end(), std::this_thread::get_id());
        if (it != m_vInside.end()) m_vInside.erase(it);
        m_left.notify_all();
    }
    void close() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bClosed = true;
        const std::thread::id self = std::this_thread::get_id();
        m_left.wait(lock, [this, self] {
            return std::all_of(m_vInside.begin(), m_vInside.end(), [self](std::thread::id in_id) { return in_id == self; });
        });
    }
    bool isClosed() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bClosed;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_left;
    bool m_bClosed;
    std::vector<std::thread::id> m_vInside;
};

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
    // The gate of this client's expiries, for processors that pass them on
    // to it; none by default.
    virtual std::shared_ptr<ExpiryGate> getExpiryGate() const { return std::shared_ptr<ExpiryGate>(); }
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
