// The timer scheduler of the line drivers (the LLD manager schedules
// through it): one timer thread, one-shot and periodic timers, expiries
// delivered on that thread with no lock of the scheduler held.
//
// A cancellation never waits for an expiry in progress (the canceller
// usually holds the very lock the expiry is waiting for).  Instead the
// expiry's receiver checks, under its own lock, whether the expiry it is
// handling was cancelled meanwhile: isCurrentExpiryCancelled() answers
// that on the delivering thread.  A client that cancels its timers under
// the same lock under which it handles expiries therefore never sees an
// expiry after the cancellation returned.
#ifndef LLD_LLDTIMERSCHEDULER_H
#define LLD_LLDTIMERSCHEDULER_H

#include <telvaro/TimerScheduler.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Telvaro {

class LldTimerScheduler : public TimerScheduler {
public:
    static LldTimerScheduler& getInstance();

    LldTimerScheduler();
    ~LldTimerScheduler() override;
    LldTimerScheduler(const LldTimerScheduler&) = delete;
    LldTimerScheduler& operator=(const LldTimerScheduler&) = delete;

    long scheduleTimer(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData, const ACE_Time_Value& in_delay,
                       const ACE_Time_Value& in_interval, unsigned long in_uiCount) override;
    bool cancelTimer(long in_timerId, const TimeoutData** out_ppData) override;

    // On the delivering thread, inside processTimeout: the expiry being
    // delivered was cancelled after its delivery began.  False elsewhere.
    static bool isCurrentExpiryCancelled();
    // Ends the timer thread once the expiry it is delivering (if any) has
    // returned; later timers are refused and cancellations still answer.
    // Lets an owner outlive no expiry of the receivers it destroys next.
    void shutdown();
    // Timers scheduled and not yet cancelled or expired (one-shot).
    std::size_t pendingTimers() const;
    // Expiries delivered so far.
    unsigned long deliveredExpiries() const { return m_ulDelivered.load(); }

private:
    struct Entry {
        std::shared_ptr<TimeoutProcessor> pProcessor;
        const TimeoutData* pData = nullptr;
        std::shared_ptr<std::atomic<bool>> pCancelled;
        std::chrono::steady_clock::time_point deadline;
        std::chrono::microseconds interval{0};
        unsigned long ulRemaining = 0;  // periodic: expiries left, 0 = no limit
    };
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<long, Entry> m_mapEntries;
    std::multimap<std::chrono::steady_clock::time_point, long> m_mapDeadlines;
    long m_lNextId;
    bool m_bStop;
    std::atomic<unsigned long> m_ulDelivered;
    std::thread m_thread;
};

} // namespace Telvaro

#endif
