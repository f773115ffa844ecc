// The timer table of a task in both delivery modes: expiry counts, the
// thread and order of delivery, the two-phase cancellation, identifier
// reuse, confirmations that survive a refusing queue, and a reactor that
// refuses the timer.
//
// The owner here is a bare table whose activation queue the test thread
// drains by hand, so the test decides exactly when queued expiries and
// confirmations run.  A TP reactor on its own thread carries the timers.
#include <telvaro/ActivationQueue.h>
#include <telvaro/MessageQueue.h>
#include <telvaro/MethodObject.h>
#include <telvaro/TaskWithTimersImpl.h>

#include "LogCapture.h"
#include "TaskTestUtil.h"

#include <gtest/gtest.h>

#include <ace/OS_NS_sys_time.h>
#include <ace/Reactor.h>
#include <ace/TP_Reactor.h>
#include <ace/Thread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

// Logger name the timer table writes its errors and assertions under.
const char* const kLogger = "voxmantle.thread.TaskWithTimersImpl";
const ACE_Time_Value kZero = ACE_Time_Value::zero;

// What a client saw; outlives the client, which the table deletes.
struct ClientLog {
    std::mutex mutex;
    std::vector<ACE_Time_Value> vExpiries;
    std::vector<std::thread::id> vThreads;
    std::vector<const TimeoutData*> vCancelledData;
    std::atomic<int> iCancelled{0};
    std::atomic<bool> bDestroyed{false};
    // Incremented after the locked lists are updated, so onExpiry already sees the new count.
    std::atomic<int> iExpiries{0};
    // Set by the test right after cancelTimer returns; every expiry after that counts as late.
    std::atomic<bool> bCancelReturned{false};
    std::atomic<int> iLateExpiries{0};
    // Optional hook run at the end of each expiry, on whichever thread delivers it.
    std::function<void()> onExpiry;
};

// The destructor flag is how the tests see the table delete the client once the cancellation is
// confirmed.
class RecordingClient : public TimeoutProcessor {
public:
    explicit RecordingClient(std::shared_ptr<ClientLog> in_pLog) : m_pLog(std::move(in_pLog)) {}
    ~RecordingClient() override { m_pLog->bDestroyed = true; }
    bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData*) override {
        // Checked first, so an expiry that starts after the cancel has returned is always counted.
        if (m_pLog->bCancelReturned) ++m_pLog->iLateExpiries;
        {
            std::lock_guard<std::mutex> lock(m_pLog->mutex);
            m_pLog->vExpiries.push_back(in_now);
            m_pLog->vThreads.push_back(std::this_thread::get_id());
        }
        ++m_pLog->iExpiries;
        if (m_pLog->onExpiry) m_pLog->onExpiry();
        return true;
    }
    bool onTimeoutCancelled(const TimeoutData* in_pData) override {
        std::lock_guard<std::mutex> lock(m_pLog->mutex);
        m_pLog->vCancelledData.push_back(in_pData);
        ++m_pLog->iCancelled;
        return true;
    }

private:
    std::shared_ptr<ClientLog> m_pLog;
};

// Only the object's address matters: the tests compare the pointer handed back on cancel.
class Payload : public TimeoutData {};

// In QUEUE mode expiries travel through the owner's activation queue and run on the test thread
// that drains it; in DIRECT mode they run on the reactor thread.
enum Delivery { QUEUE, DIRECT };

class TaskTimersTest : public ::testing::TestWithParam<Delivery> {
protected:
    TaskTimersTest() : m_owner(m_reactor.get()) {}
    // The table must be empty at the end: every test has to cancel and confirm all of its timers.
    ~TaskTimersTest() override {
        // The reactor thread may still be returning from the owner's queue.
        m_reactor.stop();
        unsigned long uiUncancelled = 0, uiUnconfirmed = 0;
        m_owner.getTimerStatus(uiUncancelled, uiUnconfirmed);
        EXPECT_EQ(0u, uiUncancelled);
        EXPECT_EQ(0u, uiUnconfirmed);
    }
    bool queued() const { return GetParam() == QUEUE; }
    // The last argument of scheduleTimerImpl selects the fixture's delivery mode.
    long schedule(const std::shared_ptr<ClientLog>& in_pLog, const ACE_Time_Value& in_delay,
                  const ACE_Time_Value& in_interval, unsigned long in_uiCount, const TimeoutData* in_pData = nullptr) {
        return m_owner.scheduleTimerImpl(new RecordingClient(in_pLog), in_pData, in_delay, in_interval, in_uiCount,
                                         queued());
    }
    // Lets expiries arrive: serves the queue in queue delivery, waits
    // otherwise.
    bool waitFor(const std::function<bool()>& in_pred) {
        return queued() ? m_owner.serveUntil(in_pred) : eventually(in_pred);
    }
    // In queue delivery it keeps running whatever arrives for the given time, so extra expiries
    // become visible; in direct delivery it only sleeps.
    void settle(long in_lMs) {
        if (queued())
            m_owner.serve(in_lMs);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(in_lMs));
    }
    // Cancels and waits for the confirmation.
    void cancelAndConfirm(long in_timerId, const std::shared_ptr<ClientLog>& in_pLog) {
        // The count is taken before the cancel, so the wait is for this cancellation and the
        // client's destruction, not an earlier one.
        const int iBefore = in_pLog->iCancelled;
        EXPECT_TRUE(m_owner.cancelTimer(in_timerId, nullptr));
        EXPECT_TRUE(waitFor([&] { return in_pLog->iCancelled > iBefore && in_pLog->bDestroyed; }));
    }
    // An empty logger name counts assertion messages from every logger.
    size_t assertions() const { return m_capture.count("", "Assertion failed ("); }

    Telvaro::Test::LogCapture m_capture;
    ReactorThread m_reactor;
    TimerTableOwner m_owner;
};

struct CountCase {
    const char* szName;
    long lIntervalMs;
    unsigned long uiCount;
    int iExpectedMin;  // expiries that must arrive
    bool bExact;       // and no more
};

// Interval 0 gives a one-shot that runs once despite count 5; interval 10 with count 3 gives
// exactly three; interval 5 with count 0 has no limit, so at least six must arrive.
TEST_P(TaskTimersTest, ExpiryCountsFollowIntervalAndCount) {
    const CountCase cases[] = {
        {"one-shot ignores count", 0, 5, 1, true},
        {"periodic with count", 10, 3, 3, true},
        {"periodic without limit", 5, 0, 6, false},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.szName);
        auto pLog = std::make_shared<ClientLog>();
        const long timerId = schedule(pLog, ms(5), ms(c.lIntervalMs), c.uiCount);
        ASSERT_GE(timerId, 0);
        EXPECT_TRUE(waitFor([&] { return pLog->iExpiries >= c.iExpectedMin; }));
        // The 80 ms wait gives any expiry beyond the expected count time to show.
        settle(80);
        if (c.bExact) {
            EXPECT_EQ(c.iExpectedMin, pLog->iExpiries.load());
        }
        // The entry stays, also for a timer whose expiries are used up.
        unsigned long uiUncancelled = 0, uiUnconfirmed = 0;
        m_owner.getTimerStatus(uiUncancelled, uiUnconfirmed);
        EXPECT_EQ(1u, uiUncancelled);
        EXPECT_FALSE(pLog->bDestroyed);
        cancelAndConfirm(timerId, pLog);
        EXPECT_EQ(1, pLog->iCancelled.load());
    }
    EXPECT_EQ(0u, assertions());
}

// The one-shot is due at 20 ms and the periodic timer first at 60 ms, so the first expiry recorded
// in vOrder must be the one-shot's.
TEST_P(TaskTimersTest, ExpiriesArriveOnTheOwnersThreadInOrder) {
    auto pLog = std::make_shared<ClientLog>();
    auto pEarly = std::make_shared<ClientLog>();
    std::vector<int> vOrder;
    std::mutex orderMutex;
    pLog->onExpiry = [&] { std::lock_guard<std::mutex> l(orderMutex); vOrder.push_back(2); };
    pEarly->onExpiry = [&] { std::lock_guard<std::mutex> l(orderMutex); vOrder.push_back(1); };
    const long periodic = schedule(pLog, ms(60), ms(3), 0);
    const long early = schedule(pEarly, ms(20), kZero, 1);
    ASSERT_TRUE(waitFor([&] { return pLog->iExpiries >= 10; }));
    cancelAndConfirm(periodic, pLog);
    cancelAndConfirm(early, pEarly);

    // In queue delivery the test thread drains the queue, so it runs the expiries; in direct
    // delivery the reactor thread does.
    const std::thread::id expected = queued() ? std::this_thread::get_id() : m_reactor.id();
    std::lock_guard<std::mutex> lock(pLog->mutex);
    for (size_t i = 0; i < pLog->vThreads.size(); ++i) {
        EXPECT_EQ(expected, pLog->vThreads[i]) << i;
        if (i > 0) {
            EXPECT_LE(pLog->vExpiries[i - 1], pLog->vExpiries[i]) << i;
        }
    }
    std::lock_guard<std::mutex> l(orderMutex);
    ASSERT_FALSE(vOrder.empty());
    EXPECT_EQ(1, vOrder.front());
}

TEST_P(TaskTimersTest, NoExpiryReachesTheClientOnceCancelTimerReturned) {
    // iRound % 4 varies how many expiries are let in before the cancel, from one to four; round 5,
    // for example, waits for two.
    for (int iRound = 0; iRound < 20; ++iRound) {
        auto pLog = std::make_shared<ClientLog>();
        const long timerId = schedule(pLog, kZero, ms(1), 0);
        ASSERT_GE(timerId, 0);
        waitFor([&] { return pLog->iExpiries >= 1 + iRound % 4; });
        // In queue delivery some expiries are still queued here.
        m_owner.cancelTimer(timerId, nullptr);
        pLog->bCancelReturned = true;
        EXPECT_TRUE(waitFor([&] { return pLog->bDestroyed.load(); }));
        settle(5);
        EXPECT_EQ(0, pLog->iLateExpiries.load()) << "round " << iRound;
    }
    EXPECT_EQ(0u, assertions());
}

TEST_P(TaskTimersTest, IdentifiersAreReusedAfterConfirmationAndEmptyTableIsReported) {
    auto pA = std::make_shared<ClientLog>();
    auto pB = std::make_shared<ClientLog>();
    // Both are due after 10 s, so neither expires during the test.
    const long a = schedule(pA, ms(10000), kZero, 1);
    const long b = schedule(pB, ms(10000), kZero, 1);
    EXPECT_EQ(0, a);
    EXPECT_EQ(1, b);
    cancelAndConfirm(a, pA);
    // The counter moves only when the last entry's cancellation is confirmed and the table is
    // empty.
    EXPECT_EQ(0, m_owner.m_iAllConfirmed.load());
    cancelAndConfirm(b, pB);
    EXPECT_EQ(1, m_owner.m_iAllConfirmed.load());

    // The most recently freed identifier comes back first.
    auto pC = std::make_shared<ClientLog>();
    const long c = schedule(pC, ms(10000), kZero, 1);
    EXPECT_EQ(1, c);
    cancelAndConfirm(c, pC);
    EXPECT_EQ(2, m_owner.m_iAllConfirmed.load());
}

// The first cancel hands back the scheduled data; later cancels of the same or an invalid
// identifier still return true but raise an assertion.
TEST_P(TaskTimersTest, CancelHandsBackTheDataAndReportsMisuse) {
    Payload data;
    auto pLog = std::make_shared<ClientLog>();
    const long timerId = schedule(pLog, ms(10000), kZero, 1, &data);
    const TimeoutData* pOut = nullptr;
    EXPECT_TRUE(m_owner.cancelTimer(timerId, &pOut));
    EXPECT_EQ(&data, pOut);
    // A second cancel (whether or not confirmed yet) asserts, changes nothing.
    pOut = &data;
    EXPECT_TRUE(m_owner.cancelTimer(timerId, &pOut));
    EXPECT_EQ(nullptr, pOut);
    EXPECT_TRUE(waitFor([&] { return pLog->bDestroyed.load(); }));
    ASSERT_EQ(1u, pLog->vCancelledData.size());
    EXPECT_EQ(&data, pLog->vCancelledData[0]);

    // A negative identifier and one already confirmed and removed each raise a distinct assertion.
    EXPECT_TRUE(m_owner.cancelTimer(-1, nullptr));
    EXPECT_TRUE(m_capture.contains(kLogger, "Assertion failed (in_timerID >= 0)"));
    EXPECT_TRUE(m_owner.cancelTimer(timerId, nullptr));
    EXPECT_TRUE(m_capture.contains(kLogger, "Assertion failed (found != m_timerDataHash.end())"));
}

TEST_P(TaskTimersTest, ClientMayCancelItsOwnTimerFromItsHandler) {
    auto pLog = std::make_shared<ClientLog>();
    std::atomic<long> timerId{-1};
    pLog->onExpiry = [&] {
        // Cancelling from inside the third expiry must stop further expiries, so the count stays
        // at exactly three.
        if (pLog->iExpiries == 3) m_owner.cancelTimer(timerId, nullptr);
    };
    // Held back until the identifier is known to the handler.
    timerId = schedule(pLog, ms(20), ms(2), 0);
    EXPECT_TRUE(waitFor([&] { return pLog->bDestroyed.load(); }));
    settle(20);
    EXPECT_EQ(3, pLog->iExpiries.load());
    EXPECT_EQ(0u, assertions());
}

// The suffix Queue or Direct names each instantiation's delivery mode.
INSTANTIATE_TEST_SUITE_P(Delivery, TaskTimersTest, ::testing::Values(QUEUE, DIRECT),
                         [](const ::testing::TestParamInfo<Delivery>& in_info) {
                             return std::string(in_info.param == QUEUE ? "Queue" : "Direct");
                         });

// Queue delivery only: what happens to method objects already queued.
class QueueDeliveryTest : public ::testing::Test {
protected:
    QueueDeliveryTest() : m_owner(m_reactor.get()) {}
    // The reactor thread is stopped before the owner is destroyed.
    ~QueueDeliveryTest() override { m_reactor.stop(); }
    Telvaro::Test::LogCapture m_capture;
    ReactorThread m_reactor;
    TimerTableOwner m_owner;
};

TEST_F(QueueDeliveryTest, ExpiryQueuedBeforeCancelIsDroppedAndReportsSuccess) {
    auto pLog = std::make_shared<ClientLog>();
    // Due at once and one-shot, so its expiry object is already queued when the cancel arrives.
    const long timerId = m_owner.scheduleTimer(new RecordingClient(pLog), nullptr, kZero, kZero, 1);
    ASSERT_TRUE(eventually([&] { return m_owner.queued() == 1; }));
    m_owner.cancelTimer(timerId, nullptr);
    // The expiry queued before the cancel runs, reports success and never reaches the client.
    EXPECT_EQ(MOCALL_SUCCESS, m_owner.runOne(1000));
    EXPECT_EQ(0, pLog->iExpiries.load());
    // Then the confirmation.
    EXPECT_EQ(MOCALL_SUCCESS, m_owner.runOne(5000));
    EXPECT_TRUE(pLog->bDestroyed);
    EXPECT_EQ(1, m_owner.m_iAllConfirmed.load());
}

// The 10 s delay keeps the timer from firing, so the dump shows it cancelled with neither callback
// yet called.
TEST_F(QueueDeliveryTest, DumpShowsACancelledUnconfirmedTimer) {
    auto pLog = std::make_shared<ClientLog>();
    const long timerId = m_owner.scheduleTimer(new RecordingClient(pLog), nullptr, ms(10000), kZero, 1);
    m_owner.cancelTimer(timerId, nullptr);
    // The confirmation waits in the queue.
    ASSERT_TRUE(eventually([&] { return m_owner.queued() == 1; }));
    std::ostringstream os;
    m_owner.dumpTimerStatus(os);
    const std::string strDump = os.str();
    // m_pTimeoutData prints as 0 because the timer was scheduled with no data.
    EXPECT_EQ(0u, strDump.find("\nm_bTimerCancelled=1, m_bProcessTimeoutCalled=0, m_bOnTimeoutCancelledCalled=0, "
                               "m_pTimeoutData=0, typeid(*m_pClientProcessor)="))
        << strDump;
    EXPECT_NE(std::string::npos, strDump.find("RecordingClient")) << strDump;
    unsigned long uiUncancelled = 9, uiUnconfirmed = 9;
    m_owner.getTimerStatus(uiUncancelled, uiUnconfirmed);
    EXPECT_EQ(0u, uiUncancelled);
    EXPECT_EQ(1u, uiUnconfirmed);
    // Draining runs the queued confirmation, which deletes the client.
    m_owner.drainAll();
    EXPECT_TRUE(pLog->bDestroyed);
}

TEST_F(QueueDeliveryTest, ConfirmationSurvivesAQueueThatRefusesIt) {
    auto pLog = std::make_shared<ClientLog>();
    const long timerId = m_owner.scheduleTimer(new RecordingClient(pLog), nullptr, ms(10000), kZero, 1);
    // With the queue deactivated the confirmation object cannot be queued.
    m_owner.queue().deactivate();
    m_owner.cancelTimer(timerId, nullptr);
    // Confirmed on the reactor thread by the refused method object.
    EXPECT_TRUE(eventually([&] { return pLog->bDestroyed.load(); }));
    EXPECT_EQ(1, pLog->iCancelled.load());
    unsigned long uiUncancelled = 9, uiUnconfirmed = 9;
    m_owner.getTimerStatus(uiUncancelled, uiUnconfirmed);
    EXPECT_EQ(0u, uiUnconfirmed);
    EXPECT_EQ(0u, m_capture.count("", "Assertion failed ("));
}

// The confirmation is deleted without being called; the test expects deletion alone to confirm and
// delete the client.
TEST_F(QueueDeliveryTest, QueuedConfirmationDestroyedUnrunStillConfirms) {
    auto pLog = std::make_shared<ClientLog>();
    const long timerId = m_owner.scheduleTimer(new RecordingClient(pLog), nullptr, ms(10000), kZero, 1);
    m_owner.cancelTimer(timerId, nullptr);
    ASSERT_TRUE(eventually([&] { return m_owner.queued() == 1; }));
    ACE_Time_Value now = ACE_OS::gettimeofday();
    delete m_owner.getActivationQueue().dequeue(&now);
    EXPECT_TRUE(pLog->bDestroyed);
    EXPECT_EQ(1, m_owner.m_iAllConfirmed.load());
}

// A closed reactor refuses the timer: scheduleTimer returns -1, deletes the processor and leaves
// no entry in the table.
TEST(TaskTimersRefusalTest, RefusedTimerIsDroppedWithItsProcessor) {
    Telvaro::Test::LogCapture capture;
    // The second argument makes the reactor own and delete the TP reactor implementation.
    ACE_Reactor closed(new ACE_TP_Reactor, true);
    closed.close();
    TimerTableOwner owner(&closed);
    auto pLog = std::make_shared<ClientLog>();
    EXPECT_EQ(-1, owner.scheduleTimer(new RecordingClient(pLog), nullptr, ms(10), kZero, 1));
    EXPECT_TRUE(pLog->bDestroyed);
    EXPECT_TRUE(capture.contains(kLogger, "ACE_Reactor::schedule_timer() failed : last_error=", ERROR_LOG_LEVEL));
    unsigned long uiUncancelled = 9, uiUnconfirmed = 9;
    owner.getTimerStatus(uiUncancelled, uiUnconfirmed);
    EXPECT_EQ(0u, uiUncancelled + uiUnconfirmed);
    EXPECT_EQ(0u, capture.count("", "Assertion failed ("));
}

class RefusedNotifyTest : public ::testing::TestWithParam<Delivery> {};

TEST_P(RefusedNotifyTest, CancellationIsStillConfirmedAndReported) {
    Telvaro::Test::LogCapture capture;
    FailingNotifyReactor* pImpl = new FailingNotifyReactor;
    ReactorThread reactor(pImpl);
    TimerTableOwner owner(reactor.get());
    auto pLog = std::make_shared<ClientLog>();
    const long timerId =
        owner.scheduleTimerImpl(new RecordingClient(pLog), nullptr, ms(10000), kZero, 1, GetParam() == QUEUE);
    ASSERT_GE(timerId, 0);
    // The counter is read first because earlier tests may already have raised it.
    const unsigned long uiFailuresBefore = TaskWithTimersImpl::getNumNotifyFailures();

    // The failure is switched on only after the timer is in the table.
    pImpl->m_bFail = true;
    EXPECT_TRUE(owner.cancelTimer(timerId, nullptr));
    // Queue delivery: the confirmation waits in the owner's queue.
    owner.serveUntil([&] { return pLog->bDestroyed.load(); });
    EXPECT_TRUE(pLog->bDestroyed);
    EXPECT_EQ(1, pLog->iCancelled.load());
    EXPECT_EQ(0, pLog->iExpiries.load());
    EXPECT_EQ(uiFailuresBefore + 1, TaskWithTimersImpl::getNumNotifyFailures());
    EXPECT_TRUE(capture.contains(kLogger, "ACE_Reactor::notify() failed : last_error=", ERROR_LOG_LEVEL));
    EXPECT_EQ(1, owner.m_iAllConfirmed.load());
    unsigned long uiUncancelled = 9, uiUnconfirmed = 9;
    owner.getTimerStatus(uiUncancelled, uiUnconfirmed);
    EXPECT_EQ(0u, uiUncancelled + uiUnconfirmed);
    // Failure is switched off before the reactor thread is stopped.
    pImpl->m_bFail = false;
    reactor.stop();
}

INSTANTIATE_TEST_SUITE_P(Delivery, RefusedNotifyTest, ::testing::Values(QUEUE, DIRECT),
                         [](const ::testing::TestParamInfo<Delivery>& in_info) {
                             return std::string(in_info.param == QUEUE ? "Queue" : "Direct");
                         });

} // namespace
