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
#include <set>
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
    // Cancels every timer whose expiries reach in_pTarget, waits until the
    // expiry being delivered to it (if any) has returned, and cancels what
    // that expiry scheduled (timers scheduled for the target meanwhile are
    // taken but never due).  On the timer thread (from inside an expiry) it
    // does not wait.
    bool cancelTimersAndWait(const TimeoutProcessor* in_pTarget) override;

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
        const TimeoutProcessor* pTarget = nullptr;  // where its expiries end up
        const TimeoutData* pData = nullptr;
        std::shared_ptr<std::atomic<bool>> pCancelled;
        std::chrono::steady_clock::time_point deadline;
        std::chrono::microseconds interval{0};
        unsigned long ulRemaining = 0;  // periodic: expiries left, 0 = no limit
    };
    void run();
    // Marks the entry cancelled and removes it (m_mutex held).
    void cancel_l(std::map<long, Entry>::iterator in_it);

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<long, Entry> m_mapEntries;
    std::multimap<std::chrono::steady_clock::time_point, long> m_mapDeadlines;
    long m_lNextId;
    bool m_bStop;
    std::atomic<unsigned long> m_ulDelivered;
    // The target of the expiry being delivered, until it has returned and
    // its processor is released; nullptr between deliveries.
    const TimeoutProcessor* m_pDelivering;
    // Targets inside cancelTimersAndWait: their new timers are never due.
    std::multiset<const TimeoutProcessor*> m_setClosing;
    std::condition_variable m_deliveryDone;
    std::thread m_thread;
};

} // namespace Telvaro

#endif
