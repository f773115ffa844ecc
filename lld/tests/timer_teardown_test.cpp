// Receivers of the line drivers' timers going away while their expiries are
// delivered: the timer thread holds only the receiver's address, so its
// owner cancels the receiver's timers and waits for the expiry on its way
// (cancelTimersAndWait) before destroying it.  The stress cases destroy
// detectors and FXO lines around the moment their timers expire; run them
// under AddressSanitizer and ThreadSanitizer.
#include "FxoTestSupport.h"
#include "KorvaniAnalogRingCadenceSM.h"
#include "LldTimerScheduler.h"

#include <telvaro/TimeoutState.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace Telvaro;

namespace {

template <class F>
bool waitFor(F in_cond, int in_iMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
    while (std::chrono::steady_clock::now() < end) {
        if (in_cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return in_cond();
}

// A receiver whose expiry can be held on the timer thread until released,
// and which can re-arm itself or tear itself down from inside the expiry.
class HeldReceiver : public TimeoutProcessor {
public:
    explicit HeldReceiver(LldTimerScheduler& in_scheduler) : m_scheduler(in_scheduler) {}
    bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override {
        ++m_iExpiries;
        if (m_bCancelFromInside) m_bInsideAnswer = m_scheduler.cancelTimersAndWait(this);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bInside = true;
        m_cond.notify_all();
        m_cond.wait(lock, [this] { return !m_bHold; });
        m_bInside = false;
        if (m_bRearm) (void)m_scheduler.scheduleTimer(forwarder(), nullptr, ACE_Time_Value(0, 500), ACE_Time_Value::zero, 0);
        return true;
    }
    // What a timeout state hands the scheduler: a processor that passes the
    // expiry on to its machine.
    TimeoutProcessor* forwarder() {
        return new TimeoutStateNoT::LimitedTimeoutProcessor(LimitedObjPtr<TimeoutProcessor>(this));
    }
    bool waitInside() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(5), [this] { return m_bInside; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bHold = false;
        m_cond.notify_all();
    }

    LldTimerScheduler& m_scheduler;
    std::atomic<int> m_iExpiries{0};
    std::atomic<bool> m_bRearm{false};
    std::atomic<bool> m_bCancelFromInside{false};
    std::atomic<bool> m_bInsideAnswer{false};
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bHold = true;
    bool m_bInside = false;
};

struct IdleReceiver : public TimeoutProcessor {
    bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override { return true; }
};

TEST(TimerTeardownTest, CancelTimersAndWaitReturnsOnlyOnceTheExpiryInProgressHasReturned) {
    LldTimerScheduler scheduler;
    HeldReceiver held(scheduler);
    // One due at once (held on the timer thread), one far away; both reach
    // the receiver through forwarders.  Another receiver's timer stays.
    ASSERT_GE(scheduler.scheduleTimer(held.forwarder(), nullptr, ACE_Time_Value::zero, ACE_Time_Value::zero, 0), 0);
    ASSERT_GE(scheduler.scheduleTimer(held.forwarder(), nullptr, ACE_Time_Value(3600), ACE_Time_Value::zero, 0), 0);
    const long lOther =
        scheduler.scheduleTimer(new IdleReceiver(), nullptr, ACE_Time_Value(3600), ACE_Time_Value::zero, 0);
    ASSERT_GE(lOther, 0);
    ASSERT_TRUE(held.waitInside());

    std::atomic<bool> bReturned{false};
    std::thread owner([&] {
        EXPECT_TRUE(scheduler.cancelTimersAndWait(&held));
        bReturned = true;
    });
    // The held receiver's timers go at once; the call itself waits.
    EXPECT_TRUE(waitFor([&] { return scheduler.pendingTimers() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(bReturned.load());
    held.release();
    owner.join();
    EXPECT_TRUE(bReturned.load());
    EXPECT_EQ(1, held.m_iExpiries.load());
    EXPECT_EQ(1u, scheduler.pendingTimers());  // the other receiver's
    EXPECT_TRUE(scheduler.cancelTimer(lOther, nullptr));
}

TEST(TimerTeardownTest, TimersArmedByTheExpiryInProgressAreCancelledToo) {
    LldTimerScheduler scheduler;
    HeldReceiver held(scheduler);
    held.m_bRearm = true;
    ASSERT_GE(scheduler.scheduleTimer(held.forwarder(), nullptr, ACE_Time_Value::zero, ACE_Time_Value::zero, 0), 0);
    ASSERT_TRUE(held.waitInside());
    std::thread owner([&] { EXPECT_TRUE(scheduler.cancelTimersAndWait(&held)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    held.release();  // it arms a new 0.5 ms timer on its way out
    owner.join();
    EXPECT_EQ(0u, scheduler.pendingTimers());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1, held.m_iExpiries.load());
}

TEST(TimerTeardownTest, FromInsideAnExpiryItCancelsWithoutWaitingForItself) {
    LldTimerScheduler scheduler;
    HeldReceiver held(scheduler);
    held.m_bCancelFromInside = true;
    held.release();
    // The hour-long timer is armed first: armed second, it could come after
    // the expiry had already cancelled the receiver's timers.
    ASSERT_GE(scheduler.scheduleTimer(held.forwarder(), nullptr, ACE_Time_Value(3600), ACE_Time_Value::zero, 0), 0);
    ASSERT_GE(scheduler.scheduleTimer(held.forwarder(), nullptr, ACE_Time_Value::zero, ACE_Time_Value::zero, 0), 0);
    // The answer is stored after the cancel has emptied the table: wait for
    // the answer itself, not only for the empty table.
    ASSERT_TRUE(waitFor([&] { return held.m_bInsideAnswer.load(); }));
    EXPECT_EQ(1, held.m_iExpiries.load());
    EXPECT_EQ(0u, scheduler.pendingTimers());
    EXPECT_FALSE(scheduler.cancelTimersAndWait(nullptr));
}

// The detector is destroyed while its off-delay timer expires (and its
// report runs): with a delay of 0 to 0.9 ms, many destructions land in the
// middle of an expiry.
TEST(TimerTeardownTest, RingCadenceDetectorsDestroyedWhileTheirTimersExpire) {
    struct Observer : public KorvaniAnalogRingCadenceObserver {
        bool onRingCadenceStopped() override {
            ++m_iReports;
            return true;
        }
        std::atomic<int> m_iReports{0};
    } observer;
    LldTimerScheduler scheduler;
    for (int i = 0; i < 400; ++i) {
        std::unique_ptr<KorvaniAnalogRingCadenceSM> pDetector(
            new KorvaniAnalogRingCadenceSM(Logger("voxmantle.test.ringcadence")));
        pDetector->initialize(LimitedObjPtr<TimerScheduler>(&scheduler));
        ASSERT_TRUE(pDetector->registerRingCadenceObserver(LimitedObjPtr<KorvaniAnalogRingCadenceObserver>(&observer)));
        pDetector->setEnabled(true);
        pDetector->setRingCadenceOffDelay(ACE_Time_Value(0, (i % 10) * 100));
        ASSERT_TRUE(pDetector->start());
        if (i % 3 == 1) std::this_thread::sleep_for(std::chrono::microseconds((i % 7) * 150));
        pDetector.reset();  // no stop, no unregistration: the destructor copes
    }
    EXPECT_EQ(0u, scheduler.pendingTimers());
    EXPECT_LE(observer.m_iReports.load(), 400);
}

// FXO lines whose INITIALIZING timer (0.1 to 1 ms) expires while they are
// stopped and destroyed.
class FxoTeardownTest : public FxoTest::FxoFixture {};

TEST_F(FxoTeardownTest, LinesDestroyedWhileTheirTimersExpire) {
    int iAlarmed = 0;
    for (int i = 0; i < 150; ++i) {
        makeLine();
        ASSERT_TRUE(m_pLine->setStateTimeout("INITIALIZING", ACE_Time_Value(0, 100 + (i % 10) * 100)));
        ASSERT_TRUE(m_pLine->start());
        m_bStarted = true;
        std::this_thread::sleep_for(std::chrono::microseconds((i % 6) * 120));
        if (state() == "ALARMED") ++iAlarmed;
        m_pLine->stop();
        m_bStarted = false;
        m_pLine.reset();
    }
    EXPECT_EQ(0u, LldTimerScheduler::getInstance().pendingTimers());
    // Some expiries were delivered before their line went (the others were
    // cancelled on the way).
    EXPECT_GT(iAlarmed, 0);
}

} // namespace
