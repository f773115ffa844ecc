// The analog line driver base: its events, the outgoing-bits queue, the
// ring-cadence detector and the timer scheduler behind them.
#include "KorvaniAnalogRingCadenceSM.h"
#include "LldMediaEptProcessorEvent.h"
#include "LldNiKorvaniAnalog.h"
#include "LldNiKorvaniAnalogOutBitsQ.h"
#include "LldTestSupport.h"
#include "LldTimerScheduler.h"
#include "WallClockStep.h"

#include <media/SignalDetector.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

// Renders the object through its own write method; this is the form the event tests compare.
std::string printed(const OutputStreamable& in_o) {
    std::ostringstream os;
    in_o.write(os);
    return os.str();
}

// Polls every 2 ms until the condition holds or in_iMs pass (20 s by default). A last check after
// the deadline still counts a condition that became true just then.
template <class F>
bool waitFor(F in_cond, int in_iMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
    while (std::chrono::steady_clock::now() < end) {
        if (in_cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return in_cond();
}

TEST(AnalogEventTest, KindsTypesAndPrintedFormsSurviveCloning) {
    struct Case {
        std::shared_ptr<KorvaniAnalogEvent> pEvent;
        std::int32_t iKind;
        const char* szPrinted;
    };
    const Case cases[] = {
        {std::make_shared<KorvaniAnalogZurediduCasEvent>(KorvaniAnalogZurediduCasEvent::eCURRENT_FEED_OPEN), 2,
         "eCURRENT_FEED_OPEN"},
        {std::make_shared<KorvaniAnalogZurediduCasEvent>(9), 2, "???"},
        {std::make_shared<KorvaniAnalogAckEvent>(), 2, "eACK"},
        {std::make_shared<KorvaniAnalogCallStartEvent>("call-42"), 2, "eCALL_START"},
        {std::make_shared<KorvaniAnalogDialDigitsEvent>("123"), 2, "eDIAL_DIGITS\nDigits :123"},
        {std::make_shared<KorvaniAnalogBoardManagerEvent>(KorvaniAnalogBoardManagerEvent::eRINGING_SILENCE), 0,
         "eRINGING_SILENCE"},
        {std::make_shared<KorvaniAnalogBoardManagerEvent>(9), 0, "???"},
        {std::make_shared<KorvaniAnalogLldEvent>(KorvaniAnalogLldEvent::eSTOPPED), 4, "eSTOPPED"},
        {std::make_shared<KorvaniAnalogLldEvent>(4), 4, "???AnalogLldEvent???"},
        {std::make_shared<KorvaniAnalogChannelStateEvent>(1), 6, "eIN_SERVICE"},
        {std::make_shared<KorvaniAnalogChannelStateEvent>(2), 6, "???AnalogChannelState???"},
        {std::make_shared<KorvaniAnalogRingCadenceEvent>(KorvaniAnalogRingCadenceEvent::eSTOP), 4, "eSTOP"},
        {std::make_shared<KorvaniAnalogRingCadenceEvent>(2), 4, "???"},
        {std::make_shared<LldMediaEptProcessorEvent>(new Media::Signal::DetectorEventImpl(0, "dial_start", 5)), 5,
         "\n    SignalDetectorEvent(start, dial_start, 5)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(36, c.pEvent->getType()) << c.szPrinted;
        EXPECT_EQ(c.iKind, c.pEvent->getKorvaniAnalogEventType()) << c.szPrinted;
        EXPECT_EQ(c.szPrinted, printed(*c.pEvent));
        // clone returns a new object that the unique_ptr then owns and deletes.
        std::unique_ptr<Cloneable> pClone(c.pEvent->clone());
        auto* pCloneEvent = dynamic_cast<KorvaniAnalogEvent*>(pClone.get());
        ASSERT_NE(nullptr, pCloneEvent) << c.szPrinted;
        EXPECT_EQ(typeid(*c.pEvent), typeid(*pCloneEvent));
        EXPECT_EQ(36, pCloneEvent->getType());
        EXPECT_EQ(c.szPrinted, printed(*pCloneEvent));
    }
    // The call id is checked on its own because the printed form of a call start does not show it.
    KorvaniAnalogCallStartEvent start("call-42");
    std::unique_ptr<Cloneable> pStart(start.clone());
    EXPECT_EQ("call-42", dynamic_cast<KorvaniAnalogCallStartEvent&>(*pStart).getCallId());
}

// The source is deleted before the clone is read. The clone's detector event must therefore be its
// own copy, still readable with its signal name.
TEST(AnalogEventTest, MediaEventCloneOwnsItsOwnCopy) {
    std::unique_ptr<LldMediaEptProcessorEvent> pSource(
        new LldMediaEptProcessorEvent(new Media::Signal::DetectorEventImpl(1, "ringing", 7)));
    std::unique_ptr<Cloneable> pClone(pSource->clone());
    pSource.reset();
    const auto& clone = dynamic_cast<LldMediaEptProcessorEvent&>(*pClone);
    ASSERT_NE(nullptr, clone.getMediaEptProcessorEvent());
    EXPECT_STREQ("ringing",
                 dynamic_cast<const Media::Signal::Detector::Event&>(*clone.getMediaEptProcessorEvent()).getSignalName());
}

TEST(AbcdBitsTest, ValueAndPrintedForm) {
    cas_abcd_bits bits = makeAbcd(1, 0, 1, 1);
    // makeAbcd(1, 0, 1, 1) sets a = 1, b = 0, c = 1, d = 1. Packed d c b a from high bit to low,
    // that is 1101 binary = 13 = 0xd, matching the printed "dcba".
    EXPECT_EQ(13u, abcdValue(bits));
    std::ostringstream os;
    os << bits;
    EXPECT_EQ("dcba = 0xd\n", os.str());
}

// Record i spreads the low four bits of i onto a to d, so abcdValue of record i is i & 0xF. A
// 514th enqueue waits at least 25 ms (only a lower bound is checked), then fails and the size
// stays 513. Dequeuing then yields 0, 1, 2, showing the oldest record comes out first.
TEST(OutBitsQueueTest, HoldsFiveHundredThirteenRecordsThenDropsAfterThirtyMs) {
    LldNiKorvaniAnalogOutBitsQ queue("test queue");
    EXPECT_TRUE(queue.dequeue().isNull());  // empty: null at once
    for (unsigned i = 0; i < 513; ++i) {
        cas_abcd_bits bits = makeAbcd(i & 1, (i >> 1) & 1, (i >> 2) & 1, (i >> 3) & 1);
        ASSERT_TRUE(queue.enqueue(bits)) << i;
    }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.enqueue(makeAbcd(1, 1)));
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(25));
    EXPECT_EQ(513u, queue.size());
    // Oldest first.
    for (unsigned i = 0; i < 3; ++i) {
        auto p = queue.dequeue();
        ASSERT_FALSE(p.isNull());
        EXPECT_EQ(i & 0xF, abcdValue(*p));
    }
}

// The writer's 30 ms last 30 ms whether the wall clock reads an hour ahead of
// the clock the kernel waits by (to a wait on the time of day, a clock set
// back an hour during the wait) or an hour behind.
TEST(OutBitsQueueTest, WriterWaitIgnoresTheWallClock) {
    // Each pass runs with the wall clock stepped by one hour, forward or back, for the scope of
    // WallClockStep. timeWait measures the enqueue on a full queue and is also handed
    // queue.shutdown. A wait tied to the wall clock would end at once or after an hour; the check
    // requires at least 30 ms and a failed enqueue both times.
    for (const std::chrono::hours step : {std::chrono::hours(1), std::chrono::hours(-1)}) {
        SCOPED_TRACE(step.count() > 0 ? "wall clock ahead" : "wall clock behind");
        LldNiKorvaniAnalogOutBitsQ queue("test queue");
        for (unsigned i = 0; i < 513; ++i) ASSERT_TRUE(queue.enqueue(makeAbcd(0, 1)));
        Telvaro::Test::WallClockStep wallClock(step);
        bool bQueued = true;
        const double dTookMs = Telvaro::Test::timeWait([&] { bQueued = queue.enqueue(makeAbcd(1, 0)); },
                                                      [&] { queue.shutdown(); });
        EXPECT_FALSE(bQueued);
        EXPECT_GE(dTookMs, 30.0);
    }
}

// The writer blocks on the full queue, and after about 5 ms the test takes one record. The
// writer's enqueue then succeeds within its wait, bringing the size back to 513. Had the writer
// not yet been waiting, it would find the free slot anyway, so the result does not hang on the
// sleep.
TEST(OutBitsQueueTest, WaitingWriterGoesOnWhenARecordIsTaken) {
    LldNiKorvaniAnalogOutBitsQ queue("test queue");
    for (unsigned i = 0; i < 513; ++i) ASSERT_TRUE(queue.enqueue(makeAbcd(0, 1)));
    std::atomic<bool> bResult{false};
    std::thread writer([&] { bResult = queue.enqueue(makeAbcd(1, 0)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(queue.dequeue().isNull());
    writer.join();
    EXPECT_TRUE(bResult.load());
    EXPECT_EQ(513u, queue.size());
    queue.shutdown();
    // After shutdown, dequeue returns null even though 513 records are still held.
    EXPECT_TRUE(queue.dequeue().isNull());
}

// ---- Timer scheduler ---------------------------------------------------------------

struct CountingProcessor : public TimeoutProcessor {
    // Counts each expiry into the caller's atomic, which outlives the processor the scheduler
    // holds.
    explicit CountingProcessor(std::atomic<int>& io_i) : iCount(io_i) {}
    bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override {
        ++iCount;
        return true;
    }
    std::atomic<int>& iCount;
};

// The one-shot timer fires after 5 ms. The periodic one starts after 1 ms, repeats every 1 ms and,
// given 3 as its last argument, must fire exactly three times. The third is cancelled before its
// 20 ms pass. After both counts are reached, 40 ms more must bring no further expiry.
TEST(LldTimerSchedulerTest, OneShotPeriodicAndCancelled) {
    LldTimerScheduler scheduler;
    std::atomic<int> iOnce{0}, iPeriodic{0}, iCancelled{0};
    const long lOnce = scheduler.scheduleTimer(new CountingProcessor(iOnce), nullptr, ACE_Time_Value(0, 5000),
                                               ACE_Time_Value::zero, 0);
    const long lPeriodic = scheduler.scheduleTimer(new CountingProcessor(iPeriodic), nullptr, ACE_Time_Value(0, 1000),
                                                   ACE_Time_Value(0, 1000), 3);
    const long lCancelled = scheduler.scheduleTimer(new CountingProcessor(iCancelled), nullptr,
                                                    ACE_Time_Value(0, 20000), ACE_Time_Value::zero, 0);
    EXPECT_TRUE(scheduler.cancelTimer(lCancelled, nullptr));
    EXPECT_TRUE(waitFor([&] { return iOnce.load() == 1 && iPeriodic.load() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(1, iOnce.load());
    EXPECT_EQ(3, iPeriodic.load());
    EXPECT_EQ(0, iCancelled.load());
    // Cancelling the finished timers must leave none pending; these two return values are not
    // checked.
    scheduler.cancelTimer(lOnce, nullptr);
    scheduler.cancelTimer(lPeriodic, nullptr);
    EXPECT_EQ(0u, scheduler.pendingTimers());
    // The test thread is not running an expiry, so no current expiry can be marked cancelled.
    EXPECT_FALSE(LldTimerScheduler::isCurrentExpiryCancelled());
}

// ---- Ring-cadence detector ---------------------------------------------------------

// A timer scheduler fired by the test: its timers expire only when the test
// says so, so ring reports and expiries come in the order the test chooses
// however slowly the machine runs.
class HandFiredScheduler : public TimerScheduler {
public:
    // The processor is taken into a unique_ptr along with the data and delay. Interval and repeat
    // count are ignored, so every timer here is one-shot. Ids count up from 0.
    long scheduleTimer(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData, const ACE_Time_Value& in_delay,
                       const ACE_Time_Value&, unsigned long) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const long id = m_lNextId++;
        m_timers[id] = Timer{std::unique_ptr<TimeoutProcessor>(in_pProcessor), in_pData, in_delay, false};
        return id;
    }
    // Erases a timer whether or not it has fired and passes its data back when asked. An unknown
    // or already cancelled id gives false.
    bool cancelTimer(long in_timerId, const TimeoutData** out_ppData) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_timers.find(in_timerId);
        if (it == m_timers.end()) return false;
        if (out_ppData != nullptr) *out_ppData = it->second.pData;
        m_timers.erase(it);
        return true;
    }
    // The timers armed, neither cancelled nor fired, oldest first.
    std::vector<long> armed() const {
        // The map is ordered by id and ids only grow, so the loop yields the oldest first.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<long> v;
        for (const auto& entry : m_timers)
            if (!entry.second.bFired) v.push_back(entry.first);
        return v;
    }
    ACE_Time_Value delayOf(long in_timerId) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        // at throws for an id that is no longer in the table, such as one already cancelled.
        return m_timers.at(in_timerId).delay;
    }
    // The expiry of an armed timer, as a timer thread delivers it (the
    // timer stays in the table until its owner cancels it).
    bool fire(long in_timerId) {
        // The processor is moved out under the lock but run after the lock is released. A
        // processor that calls scheduleTimer or cancelTimer on this scheduler from inside
        // processTimeout therefore does not block on m_mutex.
        std::unique_ptr<TimeoutProcessor> pProcessor;
        const TimeoutData* pData = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Timer& t = m_timers.at(in_timerId);
            t.bFired = true;
            pProcessor = std::move(t.pProcessor);
            pData = t.pData;
        }
        return pProcessor->processTimeout(ACE_Time_Value(1), pData);
    }

private:
    // bFired keeps a fired timer in the table, so its owner can still cancel it, while armed no
    // longer lists it.
    struct Timer {
        std::unique_ptr<TimeoutProcessor> pProcessor;
        const TimeoutData* pData;
        ACE_Time_Value delay;
        bool bFired;
    };
    mutable std::mutex m_mutex;
    std::map<long, Timer> m_timers;
    long m_lNextId = 0;
};

template <class Scheduler>
class RingCadenceFixture : public ::testing::Test, public KorvaniAnalogRingCadenceObserver {
protected:
    // The detector is initialised with the scheduler, this fixture is registered as its observer,
    // the detector is enabled, and the off delay is set to 40 ms (ACE_Time_Value takes seconds and
    // microseconds).
    RingCadenceFixture() : m_sm(Logger("voxmantle.test.ringcadence")), m_iReports(0) {
        m_sm.initialize(LimitedObjPtr<TimerScheduler>(&m_scheduler));
        EXPECT_TRUE(m_sm.registerRingCadenceObserver(LimitedObjPtr<KorvaniAnalogRingCadenceObserver>(this)));
        m_sm.setEnabled(true);
        m_sm.setRingCadenceOffDelay(ACE_Time_Value(0, 40000));
    }
    void TearDown() override {
        // The detector is stopped before the fixture unregisters, because registration calls are
        // refused while it runs. The unregister result is ignored since a test may have
        // unregistered already.
        m_sm.stop();
        // Waits for a notification still running on the timer thread.
        (void)m_sm.unregisterRingCadenceObserver(LimitedObjPtr<KorvaniAnalogRingCadenceObserver>(this));
        // An expiry still on its way to the detector is waited for by the
        // detector's destructor.
    }
    // May run on the timer thread, which is why the count is atomic.
    bool onRingCadenceStopped() override {
        ++m_iReports;
        return true;
    }
    // Feeds a board-manager ring event straight into the detector, on the calling thread.
    void ring(bool in_bOn) {
        m_sm.processEvent(KorvaniAnalogBoardManagerEvent(in_bOn ? KorvaniAnalogBoardManagerEvent::eRINGING
                                                                : KorvaniAnalogBoardManagerEvent::eRINGING_SILENCE));
    }

    // m_scheduler is declared before m_sm, so it is constructed before the detector uses it and
    // destroyed after the detector.
    Scheduler m_scheduler;
    KorvaniAnalogRingCadenceSM m_sm;
    std::atomic<int> m_iReports;
};

using RingCadenceTest = RingCadenceFixture<LldTimerScheduler>;
using RingCadenceByHandTest = RingCadenceFixture<HandFiredScheduler>;

// With no ring after start, the real scheduler's 40 ms expiry brings one report, after which the
// detector stops itself in RC_IDLE. A further 60 ms must add no report, and a restart reports a
// second time.
TEST_F(RingCadenceTest, ReportsOnceAfterTheOffDelayAndStopsItself) {
    ASSERT_TRUE(m_sm.start());
    EXPECT_EQ("RC_ACTIVE", m_sm.getCurrentState());
    EXPECT_TRUE(waitFor([&] { return m_iReports.load() == 1; }));
    EXPECT_FALSE(m_sm.isStarted());
    EXPECT_EQ("RC_IDLE", m_sm.getCurrentState());
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(1, m_iReports.load());
    // Started again, it arms a new timer.
    ASSERT_TRUE(m_sm.start());
    EXPECT_TRUE(waitFor([&] { return m_iReports.load() == 2; }));
}

// With timers fired only by hand, the test checks the exact sequence. A ring start leaves nothing
// armed. Each ring end arms a new timer with a new id and the full 40 ms. Four cycles bring no
// report. Firing the last timer brings one report and RC_IDLE with nothing armed, after which a
// ring end arms nothing.
TEST_F(RingCadenceByHandTest, RingingHoldsTheReportAndEveryRingEndRestartsTheDelay) {
    const ACE_Time_Value delay(0, 40000);
    ASSERT_TRUE(m_sm.start());
    std::vector<long> vArmed = m_scheduler.armed();
    ASSERT_EQ(1u, vArmed.size());  // the delay from the start
    long lLast = vArmed[0];
    ring(true);
    EXPECT_TRUE(m_scheduler.armed().empty());  // no timer while it rings
    for (int i = 0; i < 4; ++i) {
        ring(false);  // every ring end: a whole new delay
        vArmed = m_scheduler.armed();
        ASSERT_EQ(1u, vArmed.size()) << i;
        EXPECT_NE(lLast, vArmed[0]) << i;
        EXPECT_EQ(delay, m_scheduler.delayOf(vArmed[0])) << i;
        lLast = vArmed[0];
        ring(true);
        EXPECT_TRUE(m_scheduler.armed().empty()) << i;
    }
    EXPECT_EQ(0, m_iReports.load());
    EXPECT_EQ("RC_ACTIVE", m_sm.getCurrentState());
    ring(false);
    vArmed = m_scheduler.armed();
    ASSERT_EQ(1u, vArmed.size());
    // fire returns what processTimeout returned.
    EXPECT_TRUE(m_scheduler.fire(vArmed[0]));
    EXPECT_EQ(1, m_iReports.load());
    EXPECT_EQ("RC_IDLE", m_sm.getCurrentState());
    EXPECT_FALSE(m_sm.isStarted());
    EXPECT_TRUE(m_scheduler.armed().empty());
    ring(false);  // stopped: a ring end arms nothing
    EXPECT_TRUE(m_scheduler.armed().empty());
}

// A second start and a second stop both return true. Register and unregister are refused while the
// detector runs. After stop, 80 ms (twice the off delay) must bring no report. Unregistering then
// succeeds once, and a repeat fails because the observer is no longer registered.
TEST_F(RingCadenceTest, StopCancelsAndRegistrationWaitsForAStoppedDetector) {
    ASSERT_TRUE(m_sm.start());
    EXPECT_TRUE(m_sm.start());  // running already
    EXPECT_FALSE(m_sm.registerRingCadenceObserver(LimitedObjPtr<KorvaniAnalogRingCadenceObserver>(this)));
    EXPECT_FALSE(m_sm.unregisterRingCadenceObserver(LimitedObjPtr<KorvaniAnalogRingCadenceObserver>(this)));
    ASSERT_TRUE(m_sm.stop());
    EXPECT_TRUE(m_sm.stop());
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(0, m_iReports.load());
    EXPECT_TRUE(m_sm.unregisterRingCadenceObserver(LimitedObjPtr<KorvaniAnalogRingCadenceObserver>(this)));
    EXPECT_FALSE(m_sm.unregisterRingCadenceObserver(LimitedObjPtr<KorvaniAnalogRingCadenceObserver>(this)));
}

// When disabled, start returns true without starting. A ring end then arms nothing, and no report
// comes.
TEST_F(RingCadenceTest, DisabledDetectorNeverRuns) {
    m_sm.setEnabled(false);
    EXPECT_TRUE(m_sm.start());
    EXPECT_FALSE(m_sm.isStarted());
    ring(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(0, m_iReports.load());
    EXPECT_EQ("RC_IDLE", m_sm.getCurrentState());
}

// A 300 µs delay (0.3 ms) makes expiries frequent during the loop. Of the 2000 starts, every third
// (i = 0, 3, 6, ...) is followed by a stop. Only the final stopped state is asserted here.
TEST_F(RingCadenceTest, RingReportsRacingTheExpiryFromThreeThreads) {
    // Ring reports (board thread), start/stop (line thread) and expiries
    // (timer thread) on one detector: no report is lost or doubled per run,
    // and nothing races (run under ThreadSanitizer).
    m_sm.setRingCadenceOffDelay(ACE_Time_Value(0, 300));
    std::atomic<bool> bStop{false};
    std::thread board([&] {
        while (!bStop.load()) {
            ring(true);
            ring(false);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        m_sm.start();
        if (i % 3 == 0) m_sm.stop();
    }
    bStop = true;
    board.join();
    m_sm.stop();
    EXPECT_FALSE(m_sm.isStarted());
}

} // namespace
