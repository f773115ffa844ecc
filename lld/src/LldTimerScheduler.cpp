// The line drivers' timer thread.
#include "LldTimerScheduler.h"

#include <telvaro/Assertion.h>

#include <ace/OS_NS_sys_time.h>

#include <vector>

namespace Telvaro {

namespace {
// Points at the cancelled flag of the timer being delivered, set only on the timer thread and only
// around its processTimeout call; it is null at every other time, so isCurrentExpiryCancelled
// answers false there.
thread_local std::atomic<bool>* t_pCurrentCancelled = nullptr;
// The scheduler whose expiries the calling thread delivers, if any.
thread_local const LldTimerScheduler* t_pTimerThreadOf = nullptr;

// Maps max_time to a finite span of 24*365*100 hours (100 years), so adding it to
// steady_clock::now() gives a deadline that is far off but finite.
std::chrono::microseconds toMicros(const ACE_Time_Value& in_t) {
    if (in_t == ACE_Time_Value::max_time) return std::chrono::hours(24 * 365 * 100);
    return std::chrono::seconds(in_t.sec()) + std::chrono::microseconds(in_t.usec());
}
} // namespace

// A function-local static, built on the first call; its destructor runs shutdown at process exit.
LldTimerScheduler& LldTimerScheduler::getInstance() {
    static LldTimerScheduler s_instance;
    return s_instance;
}

LldTimerScheduler::LldTimerScheduler() : m_lNextId(0), m_bStop(false), m_ulDelivered(0), m_pDelivering(nullptr) {
    // m_thread is the last member, so every member that run() reads is already constructed when
    // the thread starts.
    m_thread = std::thread([this] { run(); });
}

LldTimerScheduler::~LldTimerScheduler() { shutdown(); }

void LldTimerScheduler::shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cond.notify_all();
    // A thread cannot join itself, so the join is skipped when shutdown runs on the timer thread.
    // A second call, such as the destructor after an explicit shutdown, finds the thread no longer
    // joinable.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

long LldTimerScheduler::scheduleTimer(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData,
                                      const ACE_Time_Value& in_delay, const ACE_Time_Value& in_interval,
                                      unsigned long in_uiCount) {
    if (in_pProcessor == nullptr) return -1;
    Entry entry;
    // The scheduler owns the processor from here on. A request refused below destroys it together
    // with entry.
    entry.pProcessor.reset(in_pProcessor);
    entry.pTarget = in_pProcessor->getExpiryTarget();
    entry.pData = in_pData;
    entry.pCancelled = std::make_shared<std::atomic<bool>>(false);
    // A negative delay is clamped to zero, so the timer is due at once: a delay of -2 s gives
    // deadline = now.
    const std::chrono::microseconds delay = in_delay < ACE_Time_Value::zero ? std::chrono::microseconds(0) : toMicros(in_delay);
    entry.deadline = std::chrono::steady_clock::now() + delay;
    // With a zero interval, interval stays 0, which run() treats as one-shot, and in_uiCount is
    // ignored.
    if (in_interval != ACE_Time_Value::zero) {
        entry.interval = toMicros(in_interval);
        entry.ulRemaining = in_uiCount;
    }
    long lId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStop) return -1;
        lId = m_lNextId++;
        if (m_lNextId < 0) m_lNextId = 0;
        // A target being torn down gets its timer (its owner will cancel
        // it), but no expiry.
        if (m_setClosing.count(entry.pTarget) != 0) entry.pCancelled->store(true);
        else m_mapDeadlines.emplace(entry.deadline, lId);
        m_mapEntries.emplace(lId, std::move(entry));
    }
    // Wakes run() so that it can shorten its wait when the new deadline comes before the one it is
    // sleeping until.
    m_cond.notify_all();
    return lId;
}

bool LldTimerScheduler::cancelTimer(long in_timerId, const TimeoutData** out_ppData) {
    if (out_ppData) *out_ppData = nullptr;
    // Declared before the lock, so it is destroyed after the lock is released, and the processor
    // is never destroyed while m_mutex is held.
    std::shared_ptr<TimeoutProcessor> pDropped;  // released outside the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapEntries.find(in_timerId);
    // An unknown or already cancelled id still reports success, with *out_ppData left null.
    if (it == m_mapEntries.end()) return true;
    if (out_ppData) *out_ppData = it->second.pData;
    pDropped = it->second.pProcessor;
    cancel_l(it);
    return true;
}

void LldTimerScheduler::cancel_l(std::map<long, Entry>::iterator in_it) {
    in_it->second.pCancelled->store(true);
    // Several timers can share a deadline, so the id is searched for among the entries with that
    // key. A one-shot timer that was already delivered has no key left, and the loop finds
    // nothing.
    auto range = m_mapDeadlines.equal_range(in_it->second.deadline);
    for (auto d = range.first; d != range.second; ++d) {
        if (d->second == in_it->first) {
            m_mapDeadlines.erase(d);
            break;
        }
    }
    m_mapEntries.erase(in_it);
}

bool LldTimerScheduler::cancelTimersAndWait(const TimeoutProcessor* in_pTarget) {
    if (in_pTarget == nullptr) return false;
    // On the timer thread the caller is itself an expiry: nothing to wait for.
    const bool bOnTimerThread = t_pTimerThreadOf == this;
    std::vector<std::shared_ptr<TimeoutProcessor>> vDropped;  // released outside the lock
    std::unique_lock<std::mutex> lock(m_mutex);
    // A multiset lets nested or concurrent calls for the same target each add and later erase
    // their own mark.
    const auto closing = m_setClosing.insert(in_pTarget);
    for (;;) {
        // cancel_l erases it, so its successor is taken first.
        for (auto it = m_mapEntries.begin(); it != m_mapEntries.end();) {
            auto next = std::next(it);
            if (it->second.pTarget == in_pTarget) {
                vDropped.push_back(it->second.pProcessor);
                cancel_l(it);
            }
            it = next;
        }
        if (bOnTimerThread || m_pDelivering != in_pTarget) break;
        // The expiry on its way may still schedule timers of the target:
        // once it has returned, they are cancelled in the next round.
        m_deliveryDone.wait(lock, [&] { return m_pDelivering != in_pTarget; });
    }
    m_setClosing.erase(closing);
    lock.unlock();
    // The processors are destroyed here, after the unlock.
    vDropped.clear();
    return true;
}

bool LldTimerScheduler::isCurrentExpiryCancelled() {
    return t_pCurrentCancelled != nullptr && t_pCurrentCancelled->load();
}

std::size_t LldTimerScheduler::pendingTimers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mapEntries.size();
}

void LldTimerScheduler::run() {
    t_pTimerThreadOf = this;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStop) {
        if (m_mapDeadlines.empty()) {
            m_cond.wait(lock);
            continue;
        }
        const auto next = m_mapDeadlines.begin();
        if (next->first > std::chrono::steady_clock::now()) {
            const auto deadline = next->first;  // the entry may go while we wait
            // After waking, the loop reads the earliest deadline again, which covers a cancelled
            // entry, a new earlier timer and spurious wakeups.
            m_cond.wait_until(lock, deadline);
            continue;
        }
        const long lId = next->second;
        m_mapDeadlines.erase(next);
        auto it = m_mapEntries.find(lId);
        if (it == m_mapEntries.end()) continue;
        std::shared_ptr<TimeoutProcessor> pProcessor = it->second.pProcessor;
        std::shared_ptr<std::atomic<bool>> pCancelled = it->second.pCancelled;
        const TimeoutData* pData = it->second.pData;
        // Set before unlocking, so cancelTimersAndWait for this target waits for the whole
        // delivery.
        m_pDelivering = it->second.pTarget;
        bool bAgain = false;
        // A count of 0 repeats forever; otherwise the timer is re-armed while the decremented
        // count stays above 0. With a count of 3, the first delivery leaves 2 and re-arms, the
        // second leaves 1 and re-arms, and the third reaches 0, giving three expiries.
        if (it->second.interval.count() > 0 &&
            (it->second.ulRemaining == 0 || --it->second.ulRemaining > 0)) {
            // The next deadline counts from the previous deadline, not from now, so a late
            // delivery does not shift the later ones.
            it->second.deadline += it->second.interval;
            m_mapDeadlines.emplace(it->second.deadline, lId);
            bAgain = true;
        }
        // A one-shot timer stays in the table until cancelled (the owner
        // cancels every timer it scheduled), but is never due again.
        (void)bAgain;
        lock.unlock();
        // A cancellation made before this check skips the call. One made during the call is seen
        // through t_pCurrentCancelled.
        if (!pCancelled->load()) {
            t_pCurrentCancelled = pCancelled.get();
            (void)pProcessor->processTimeout(ACE_OS::gettimeofday(), pData);
            t_pCurrentCancelled = nullptr;
            ++m_ulDelivered;
        }
        pProcessor.reset();
        lock.lock();
        m_pDelivering = nullptr;
        m_deliveryDone.notify_all();
    }
}

} // namespace Telvaro
