// Back-pressure rules of the task message queue: which enqueue is refused or
// held back, when the 90 % and 100 % alarms go on and off, when the owning
// task's readiness changes, and the mark settings.
#include <telvaro/ActivationQueue.h>
#include <telvaro/AlarmRegistry.h>
#include <telvaro/MessageQueue.h>
#include <telvaro/MonotonicDeadline.h>

#include "LogCapture.h"
#include "TaskTestUtil.h"
#include "WallClockStep.h"

#include <gtest/gtest.h>

#include <ace/Method_Request.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/Thread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

const size_t REQ = sizeof(ACE_Method_Request);

class NoopMO : public ACE_Method_Request {
public:
    explicit NoopMO(unsigned long in_uiPriority = 0) : ACE_Method_Request(in_uiPriority) {}
    int call() override { return 0; }
};

// Stands in for the thread task: worker 0 is whatever thread the test names.
class FakeOwner : public MessageQueueOwner {
public:
    Fallible<ACE_thread_t> getThreadT(unsigned long in_uiIndex) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (in_uiIndex != 0 || !m_bHasConsumer) return Fallible<ACE_thread_t>();
        return Fallible<ACE_thread_t>(m_consumer);
    }
    bool isReadyForWork() const override {
        // The m_iFlipAfterAsks-th question finds the readiness turned over,
        // as when another consumer has just changed it.
        if (m_iFlipAfterAsks > 0 && --m_iFlipAfterAsks == 0) m_bReady = !m_bReady;
        return m_bReady.load();
    }
    void readyForWork() override {
        m_bReady = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vCalls.push_back("ready");
    }
    void notReadyForWork(const char* in_szReason) override {
        m_bReady = false;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vCalls.push_back(std::string("notReady:") + in_szReason);
    }
    void setConsumerToSelf() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_consumer = ACE_Thread::self();
        m_bHasConsumer = true;
    }
    void clearConsumer() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bHasConsumer = false;
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vCalls;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vCalls.clear();
    }
    mutable std::atomic<bool> m_bReady{true};
    mutable std::atomic<int> m_iFlipAfterAsks{0};

private:
    mutable std::mutex m_mutex;
    ACE_thread_t m_consumer{};
    bool m_bHasConsumer = false;
    std::vector<std::string> m_vCalls;
};

Alarm::State alarmState(const char* in_szId) {
    AlarmRegistry::AlarmPtr pAlarm = AlarmRegistry::getInstance().getAlarm(in_szId);
    EXPECT_FALSE(pAlarm.isNull()) << in_szId;
    return pAlarm.isNull() ? Alarm::ALARM_OFF : pAlarm->getState();
}
const char* const FULL_ID = "system.task.queue.100%-full";
const char* const NINETY_ID = "system.task.queue.90%-full";

// A held producer turns its alarm on under the queue lock just before it
// waits, so once the alarm is on, the next dequeue finds it waiting.
bool waitForAlarmOn(const char* in_szId) {
    for (int i = 0; i < 1000; ++i) {
        if (alarmState(in_szId) == Alarm::ALARM_ON) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

using Telvaro::Test::AlarmSettleTime;

class MessageQueueTest : public ::testing::Test {
protected:
    MessageQueueTest() : m_settle(std::chrono::milliseconds(0)), m_queue(m_owner), m_aq(&m_queue) {
        m_queue.setQueueName("TestTask");
        m_queue.activate();
    }
    ~MessageQueueTest() override {
        drain(0);
        m_queue.deactivate();
    }
    // Queues as the consumer, which is never held back below full.
    void fillTo(size_t in_uiCount) {
        m_owner.setConsumerToSelf();
        while (m_queue.message_count() < in_uiCount) ASSERT_GE(m_aq.enqueue(new NoopMO), 0);
    }
    void drain(size_t in_uiDownTo) {
        while (m_queue.message_count() > in_uiDownTo) dequeueOne();
    }
    void dequeueOne() {
        ACE_Time_Value now = ACE_OS::gettimeofday();
        delete m_aq.dequeue(&now);
    }
    // Attempts one enqueue with a deadline already passed: succeeds only when
    // the caller is not made to wait.  Returns errno on failure, 0 on success.
    int tryEnqueueNoWait() {
        ACE_Time_Value past = ACE_OS::gettimeofday() - ACE_Time_Value(1);
        NoopMO* pMO = new NoopMO;
        errno = 0;
        if (m_aq.enqueue(pMO, &past) >= 0) return 0;
        const int iErr = errno;
        delete pMO;
        return iErr;
    }

    AlarmSettleTime m_settle;
    FakeOwner m_owner;
    MessageQueue m_queue;
    ActivationQueue m_aq;
};

TEST_F(MessageQueueTest, DefaultMarksCountMethodObjects) {
    EXPECT_EQ(16384u, m_queue.high_water_mark());
    EXPECT_EQ(8192u, m_queue.low_water_mark());
    EXPECT_EQ(14745u, m_queue.getNinetyPercentMark());
    EXPECT_EQ(9011u, m_queue.getReadyForWorkHighWaterMark());
    EXPECT_EQ(8192u, m_queue.getReadyForWorkLowWaterMark());
    EXPECT_TRUE(m_queue.getReadinessIndicator());
    EXPECT_EQ(16u, REQ);
}

// Which enqueue goes through at once, which is refused or held back.
TEST_F(MessageQueueTest, EnqueueRefusalTable) {
    struct Case {
        size_t uiQueued;
        bool bConsumer;
        int iErrno;  // 0: queued without waiting
        Alarm::State ninety;
        Alarm::State full;
    };
    const Case cases[] = {
        {921, false, 0, Alarm::ALARM_OFF, Alarm::ALARM_OFF},
        {922, false, EWOULDBLOCK, Alarm::ALARM_ON, Alarm::ALARM_OFF},
        {922, true, 0, Alarm::ALARM_ON, Alarm::ALARM_OFF},
        {1023, true, 0, Alarm::ALARM_ON, Alarm::ALARM_OFF},
        {1024, true, 0, Alarm::ALARM_ON, Alarm::ALARM_OFF},  // at the high mark is not full
        {1025, true, ENOBUFS, Alarm::ALARM_ON, Alarm::ALARM_ON},
        {1025, false, EWOULDBLOCK, Alarm::ALARM_ON, Alarm::ALARM_ON},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "queued=" << c.uiQueued << " consumer=" << c.bConsumer);
        {
            FakeOwner owner;
            MessageQueue queue(owner);
            ActivationQueue aq(&queue);
            queue.activate();
            owner.setConsumerToSelf();
            while (queue.message_count() < c.uiQueued) ASSERT_GE(aq.enqueue(new NoopMO), 0);
            if (!c.bConsumer) owner.clearConsumer();

            ACE_Time_Value past = ACE_OS::gettimeofday() - ACE_Time_Value(1);
            NoopMO* pMO = new NoopMO;
            errno = 0;
            const int iResult = aq.enqueue(pMO, &past);
            EXPECT_EQ(c.iErrno == 0, iResult >= 0);
            if (iResult < 0) {
                EXPECT_EQ(c.iErrno, errno);
                delete pMO;
            }
            EXPECT_EQ(c.ninety, alarmState(NINETY_ID));
            EXPECT_EQ(c.full, alarmState(FULL_ID));

            owner.setConsumerToSelf();
            ACE_Time_Value now = ACE_OS::gettimeofday();
            while (queue.message_count() > 0) delete aq.dequeue(&now);
        }
        EXPECT_EQ(Alarm::ALARM_OFF, alarmState(NINETY_ID));
        EXPECT_EQ(Alarm::ALARM_OFF, alarmState(FULL_ID));
    }
}

TEST_F(MessageQueueTest, ConsumerRefusedWhenFullLogsAndRaisesHighWater) {
    fillTo(1025);
    Telvaro::Test::LogCapture capture;
    EXPECT_EQ(ENOBUFS, tryEnqueueNoWait());
    EXPECT_TRUE(capture.hasExact("voxmantle.thread.MessageQueue",
                                 "Queue full in task TestTask : dropping message to prevent deadlock", ERROR_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact("voxmantle.thread.MessageQueue",
                                 "TestTask : task queue blocked, high_watermark=16384 byte(s)", WARN_LOG_LEVEL));
    // The episode is begun once; a second refusal does not repeat the WARN line.
    EXPECT_EQ(ENOBUFS, tryEnqueueNoWait());
    EXPECT_EQ(1u, capture.count("voxmantle.thread.MessageQueue", "task queue blocked"));
    EXPECT_EQ(2u, capture.count("voxmantle.thread.MessageQueue", "Queue full in task"));
}

TEST_F(MessageQueueTest, NinetyPercentLineOncePerEpisode) {
    fillTo(922);
    Telvaro::Test::LogCapture capture;
    EXPECT_EQ(0, tryEnqueueNoWait());  // consumer: 923
    EXPECT_EQ(0, tryEnqueueNoWait());
    EXPECT_EQ(1u, capture.countExact("voxmantle.thread.MessageQueue",
                                     "Queue 90% full in task TestTask : only consumer thread can enqueue, producers "
                                     "are blocked for a while",
                                     WARN_LOG_LEVEL));
}

// After a queue went full, the alarms as it drains one by one.
TEST_F(MessageQueueTest, AlarmsWhileDraining) {
    fillTo(1025);
    ASSERT_EQ(ENOBUFS, tryEnqueueNoWait());
    struct Step {
        size_t uiLeft;
        Alarm::State full;
        Alarm::State ninety;
    };
    const Step steps[] = {
        {1024, Alarm::ALARM_ON, Alarm::ALARM_ON}, {922, Alarm::ALARM_ON, Alarm::ALARM_ON},
        {921, Alarm::ALARM_ON, Alarm::ALARM_OFF}, {513, Alarm::ALARM_ON, Alarm::ALARM_OFF},
        {512, Alarm::ALARM_OFF, Alarm::ALARM_OFF}, {0, Alarm::ALARM_OFF, Alarm::ALARM_OFF},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "left=" << s.uiLeft);
        drain(s.uiLeft);
        EXPECT_EQ(s.full, alarmState(FULL_ID));
        EXPECT_EQ(s.ninety, alarmState(NINETY_ID));
    }
}

// A flooded queue that swings around its marks, again and again: each
// alarm goes on once when the flood starts and off once when it has been
// over for the settle time, one "admin.alarm" line each, and the 90 % line
// is written once.
TEST_F(MessageQueueTest, FloodSwingingAroundTheMarksRaisesAndClearsEachAlarmOnce) {
    const AlarmSettleTime settle(std::chrono::milliseconds(300));
    Telvaro::Test::LogCapture capture;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        fillTo(i % 2 ? 1025 : 930);
        if (i % 2) ASSERT_EQ(ENOBUFS, tryEnqueueNoWait());  // full: a high-water episode
        drain(i % 2 ? 500 : 900);
    }
    drain(0);
    // Still within the settle time of the last swing (a loaded machine may
    // not be: then only the end is checked).
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(250)) {
        EXPECT_EQ(Alarm::ALARM_ON, alarmState(NINETY_ID));
        EXPECT_EQ(Alarm::ALARM_ON, alarmState(FULL_ID));
    }
    for (int i = 0; i < 500 && (alarmState(NINETY_ID) == Alarm::ALARM_ON || alarmState(FULL_ID) == Alarm::ALARM_ON); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Alarm::ALARM_OFF, alarmState(NINETY_ID));
    EXPECT_EQ(Alarm::ALARM_OFF, alarmState(FULL_ID));
    for (const char* szId : {NINETY_ID, FULL_ID}) {
        SCOPED_TRACE(szId);
        const std::string strAlarm = std::string("Alarm [") + szId + "] : ";
        EXPECT_EQ(1u, capture.countExact("admin.alarm", strAlarm + "ALARM_ON"));
        EXPECT_EQ(1u, capture.countExact("admin.alarm", strAlarm + "ALARM_OFF"));
    }
    EXPECT_EQ(1u, capture.count("voxmantle.thread.MessageQueue", "Queue 90% full in task TestTask"));
}

// The 90 % line belongs to each queue, the alarm is shared: a queue that
// reaches its mark while another holds the alarm still says so, once per
// episode of its own, however often it swings around its mark within the
// settle time; one that stayed below its mark for the settle time says so
// again.  The shared alarm goes on once and off once all along.
TEST_F(MessageQueueTest, NinetyPercentLinePerQueueWhileAnotherHoldsTheAlarm) {
    const std::chrono::milliseconds settleTime(1000);
    const AlarmSettleTime settle(settleTime);
    FakeOwner otherOwner;
    MessageQueue other(otherOwner);
    other.setQueueName("OtherTask");
    ActivationQueue otherAq(&other);
    other.activate();
    otherOwner.setConsumerToSelf();
    auto fillOther = [&](size_t in_uiCount) {
        while (other.message_count() < in_uiCount) ASSERT_GE(otherAq.enqueue(new NoopMO), 0);
    };
    auto drainOther = [&](size_t in_uiDownTo) {
        ACE_Time_Value now = ACE_OS::gettimeofday();
        while (other.message_count() > in_uiDownTo) delete otherAq.dequeue(&now);
    };
    const char* const szLine = " : only consumer thread can enqueue, producers are blocked for a while";
    Telvaro::Test::LogCapture capture;
    fillTo(923);  // TestTask holds the alarm from here to the end
    fillOther(923);
    EXPECT_EQ(1u, capture.countExact("voxmantle.thread.MessageQueue", std::string("Queue 90% full in task TestTask") + szLine,
                                     WARN_LOG_LEVEL));
    EXPECT_EQ(1u, capture.countExact("voxmantle.thread.MessageQueue", std::string("Queue 90% full in task OtherTask") + szLine,
                                     WARN_LOG_LEVEL));
    // OtherTask swings around its mark: the same episode.
    for (int i = 0; i < 50; ++i) {
        drainOther(900);
        fillOther(930);
    }
    EXPECT_EQ(1u, capture.count("voxmantle.thread.MessageQueue", "Queue 90% full in task OtherTask"));
    // Below its mark for the settle time, then back: a new episode.
    drainOther(0);
    std::this_thread::sleep_for(settleTime + std::chrono::milliseconds(100));
    fillOther(923);
    EXPECT_EQ(2u, capture.count("voxmantle.thread.MessageQueue", "Queue 90% full in task OtherTask"));
    EXPECT_EQ(1u, capture.count("voxmantle.thread.MessageQueue", "Queue 90% full in task TestTask"));
    drainOther(0);
    drain(0);
    EXPECT_TRUE(Telvaro::Test::eventually([] { return alarmState(NINETY_ID) == Alarm::ALARM_OFF; }));
    const std::string strAlarm = std::string("Alarm [") + NINETY_ID + "] : ";
    EXPECT_EQ(1u, capture.countExact("admin.alarm", strAlarm + "ALARM_ON"));
    EXPECT_EQ(1u, capture.countExact("admin.alarm", strAlarm + "ALARM_OFF"));
}

TEST_F(MessageQueueTest, TwoQueuesShareOneRegisteredAlarm) {
    FakeOwner otherOwner;
    MessageQueue other(otherOwner);
    ActivationQueue otherAq(&other);
    other.activate();
    otherOwner.setConsumerToSelf();
    fillTo(923);
    while (other.message_count() < 923) ASSERT_GE(otherAq.enqueue(new NoopMO), 0);
    EXPECT_EQ(Alarm::ALARM_ON, alarmState(NINETY_ID));
    AlarmRegistry::AlarmPtrVector vAlarms;
    AlarmRegistry::getInstance().getAllAlarms(vAlarms);
    size_t uiNinety = 0;
    for (const AlarmRegistry::AlarmPtr& p : vAlarms) {
        std::string strId;
        p->getAlarmId(strId);
        if (strId == NINETY_ID) ++uiNinety;
    }
    EXPECT_EQ(1u, uiNinety);
    drain(0);
    ACE_Time_Value now = ACE_OS::gettimeofday();
    while (other.message_count() > 0) delete otherAq.dequeue(&now);
    EXPECT_EQ(Alarm::ALARM_OFF, alarmState(NINETY_ID));
}

// Queues share one registered alarm, and its holders are counted: it stays
// on while any queue is still past its 90 % mark and goes off when the last
// one has drained.
TEST_F(MessageQueueTest, SharedAlarmStaysOnWhileAnyQueueIsPastItsMark) {
    FakeOwner otherOwner;
    MessageQueue other(otherOwner);
    ActivationQueue otherAq(&other);
    other.activate();
    otherOwner.setConsumerToSelf();
    fillTo(923);
    while (other.message_count() < 923) ASSERT_GE(otherAq.enqueue(new NoopMO), 0);
    EXPECT_EQ(Alarm::ALARM_ON, alarmState(NINETY_ID));
    drain(0);
    EXPECT_EQ(Alarm::ALARM_ON, alarmState(NINETY_ID));
    ACE_Time_Value now = ACE_OS::gettimeofday();
    while (other.message_count() > 0) delete otherAq.dequeue(&now);
    EXPECT_EQ(Alarm::ALARM_OFF, alarmState(NINETY_ID));
}

// Readiness is judged at the start of each dequeue, the block to be taken
// included.
TEST_F(MessageQueueTest, ReadinessTable) {
    struct Case {
        size_t uiQueued;
        bool bReadyBefore;
        const char* szCall;  // nullptr: no change
    };
    const Case cases[] = {
        {564, true, "notReady:Task message queue size too large : 9024 byte(s) >= 9011 byte(s)"},
        {563, true, nullptr},
        {520, false, nullptr},
        {512, false, nullptr},
        {511, false, "ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "queued=" << c.uiQueued << " ready=" << c.bReadyBefore);
        fillTo(c.uiQueued);
        m_owner.m_bReady = c.bReadyBefore;
        m_owner.clearCalls();
        dequeueOne();
        const std::vector<std::string> vCalls = m_owner.calls();
        if (c.szCall) {
            ASSERT_EQ(1u, vCalls.size());
            EXPECT_EQ(c.szCall, vCalls[0]);
        } else {
            EXPECT_TRUE(vCalls.empty()) << vCalls[0];
        }
        drain(0);
    }
}

// A crossing changes the readiness once: when it has changed between the
// dequeue's look at the marks and the change (another consumer made it),
// the task is left as the crossing wants it, never turned back.
TEST_F(MessageQueueTest, ACrossingAlreadyAppliedIsNotAppliedAgain) {
    const struct {
        size_t uiQueued;
        bool bReadyBefore;
    } cases[] = {{564, true}, {511, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "queued=" << c.uiQueued);
        fillTo(c.uiQueued);
        m_owner.m_bReady = c.bReadyBefore;
        m_owner.m_iFlipAfterAsks = 2;
        m_owner.clearCalls();
        dequeueOne();
        EXPECT_TRUE(m_owner.calls().empty()) << m_owner.calls()[0];
        EXPECT_EQ(!c.bReadyBefore, m_owner.m_bReady.load());
        m_owner.m_iFlipAfterAsks = 0;
        drain(0);
    }
}

TEST_F(MessageQueueTest, ReadinessOffWithZeroMarks) {
    EXPECT_TRUE(m_queue.setReadyForWorkWaterMarks(0, 0));
    fillTo(600);
    m_owner.clearCalls();
    dequeueOne();
    EXPECT_TRUE(m_owner.calls().empty());
    EXPECT_FALSE(m_queue.setReadyForWorkWaterMarks(5, 5));
    EXPECT_FALSE(m_queue.setReadyForWorkWaterMarks(6, 5));
}

TEST_F(MessageQueueTest, BrokenWaterMarksChangeNothing) {
    struct Case {
        size_t uiHigh, uiLow, uiRfwHigh, uiRfwLow;
        const char* szCondition;
    };
    const Case cases[] = {
        {1000, 2000, 500, 100, "in_uiAceLowWM <= in_uiAceHighWM"},
        {1000, 500, 2000, 100, "in_uiReadyForWorkHighWM <= in_uiAceHighWM"},
        {1000, 500, 400, 450, "in_uiReadyForWorkHLowWM <= in_uiReadyForWorkHighWM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szCondition);
        Telvaro::Test::LogCapture capture;
        EXPECT_FALSE(m_queue.setWaterMarks(c.uiHigh, c.uiLow, c.uiRfwHigh, c.uiRfwLow));
        EXPECT_TRUE(capture.contains("", std::string("Assertion failed (") + c.szCondition + ")"));
        EXPECT_EQ(16384u, m_queue.high_water_mark());
        EXPECT_EQ(8192u, m_queue.low_water_mark());
        EXPECT_EQ(14745u, m_queue.getNinetyPercentMark());
        EXPECT_EQ(9011u, m_queue.getReadyForWorkHighWaterMark());
    }
}

TEST_F(MessageQueueTest, LowMarkMaxMeansHigh) {
    EXPECT_TRUE(m_queue.setWaterMarks(1600, std::numeric_limits<size_t>::max(), 900, 800));
    EXPECT_EQ(1600u, m_queue.low_water_mark());
    EXPECT_EQ(1440u, m_queue.getNinetyPercentMark());
}

// A producer held at the 90 % mark is let through by the dequeue that brings
// the queue below it.
TEST_F(MessageQueueTest, ProducerHeldAtNinetyPercentWakesOnDequeue) {
    fillTo(922);  // this thread stays the consumer
    std::atomic<bool> bDone{false};
    int iResult = -2;
    std::thread producer([&] {
        iResult = m_aq.enqueue(new NoopMO);
        bDone = true;
    });
    EXPECT_TRUE(waitForAlarmOn(NINETY_ID));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(bDone.load());
    dequeueOne();  // 921 left
    producer.join();
    EXPECT_GE(iResult, 0);
    EXPECT_EQ(922u, m_queue.message_count());
}

// A producer that found the queue full waits until it drains to the low
// water mark, not merely below full.
TEST_F(MessageQueueTest, ProducerHeldAtFullWakesAtLowWaterMark) {
    fillTo(1025);
    std::atomic<bool> bDone{false};
    int iResult = -2;
    std::thread producer([&] {
        iResult = m_aq.enqueue(new NoopMO);
        bDone = true;
    });
    EXPECT_TRUE(waitForAlarmOn(FULL_ID));
    drain(513);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(bDone.load());
    EXPECT_EQ(Alarm::ALARM_ON, alarmState(FULL_ID));
    dequeueOne();  // 512 left
    producer.join();
    EXPECT_GE(iResult, 0);
    EXPECT_EQ(513u, m_queue.message_count());
    EXPECT_EQ(Alarm::ALARM_OFF, alarmState(FULL_ID));
}

// A producer held back (at 90 % or full) learns of a deactivation at once.
TEST_F(MessageQueueTest, HeldProducerGetsShutdownOnDeactivate) {
    for (size_t uiQueued : {size_t(922), size_t(1025)}) {
        SCOPED_TRACE(uiQueued);
        m_queue.activate();
        fillTo(uiQueued);
        int iResult = 0;
        int iErrno = 0;
        NoopMO* pMO = new NoopMO;
        std::thread producer([&] {
            iResult = m_aq.enqueue(pMO);
            iErrno = errno;
        });
        EXPECT_TRUE(waitForAlarmOn(uiQueued == 922 ? NINETY_ID : FULL_ID));
        m_queue.deactivate();
        producer.join();
        EXPECT_EQ(-1, iResult);
        EXPECT_EQ(ESHUTDOWN, iErrno);
        delete pMO;
        m_queue.activate();
        drain(0);
    }
}

// Every form of dequeue judges readiness at its start, under the one hold of
// the queue lock that takes the block.
TEST_F(MessageQueueTest, EveryDequeueFormChangesReadiness) {
    using Op = int (MessageQueue::*)(ACE_Message_Block*&, ACE_Time_Value*);
    struct Case {
        const char* szForm;
        Op op;
    };
    const Case cases[] = {
        {"dequeue_head", &MessageQueue::dequeue_head}, {"dequeue", &MessageQueue::dequeue},
        {"dequeue_prio", &MessageQueue::dequeue_prio}, {"dequeue_tail", &MessageQueue::dequeue_tail},
        {"dequeue_deadline", &MessageQueue::dequeue_deadline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szForm);
        for (bool bReady : {true, false}) {
            fillTo(bReady ? 564 : 511);
            m_owner.m_bReady = bReady;
            m_owner.clearCalls();
            ACE_Message_Block* pBlock = nullptr;
            ACE_Time_Value now = ACE_OS::gettimeofday();
            ASSERT_GE((m_queue.*c.op)(pBlock, &now), 0);
            delete reinterpret_cast<ACE_Method_Request*>(pBlock->base());
            pBlock->release();
            EXPECT_EQ(std::vector<std::string>{bReady ? "notReady:Task message queue size too large : 9024 byte(s) "
                                                        ">= 9011 byte(s)"
                                                      : "ready"},
                      m_owner.calls());
            drain(0);
        }
    }
}

// Consumers asleep on an empty queue: each enqueue wakes one that is still
// asleep; one whose deadline passes, or that a deactivation wakes, leaves
// nothing behind that would keep a later consumer asleep.
TEST_F(MessageQueueTest, WaitingConsumersAreWokenOnePerEnqueue) {
    m_owner.clearConsumer();
    auto consume = [this](std::atomic<int>& io_got, int in_iTimeoutSec) {
        ACE_Time_Value deadline = ACE_OS::gettimeofday() + ACE_Time_Value(in_iTimeoutSec);
        if (ACE_Method_Request* pMO = m_aq.dequeue(&deadline)) {
            delete pMO;
            ++io_got;
        }
    };
    for (int iRound = 0; iRound < 3; ++iRound) {
        SCOPED_TRACE(iRound);
        // A consumer that gives up after its deadline.
        ACE_Time_Value soon = ACE_OS::gettimeofday() + ACE_Time_Value(0, 20000);
        errno = 0;
        EXPECT_EQ(nullptr, m_aq.dequeue(&soon));
        EXPECT_EQ(EWOULDBLOCK, errno);

        std::atomic<int> iGot{0};
        std::thread first([&] { consume(iGot, 10); });
        std::thread second([&] { consume(iGot, 10); });
        // Both asleep before anything is queued: a wake-up that went to
        // nobody would leave one of them asleep until its deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GE(m_aq.enqueue(new NoopMO), 0);
        ASSERT_GE(m_aq.enqueue(new NoopMO), 0);
        first.join();
        second.join();
        EXPECT_EQ(2, iGot.load());
    }
    // A deactivation wakes every sleeping consumer; after reactivation an
    // enqueue still wakes the next one.
    std::thread sleeper([this] {
        ACE_Time_Value deadline = ACE_OS::gettimeofday() + ACE_Time_Value(10);
        errno = 0;
        EXPECT_EQ(nullptr, m_aq.dequeue(&deadline));
        EXPECT_EQ(ESHUTDOWN, errno);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_queue.deactivate();
    sleeper.join();
    m_queue.activate();
    std::atomic<int> iGot{0};
    std::thread last([&] { consume(iGot, 10); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(m_aq.enqueue(new NoopMO), 0);
    last.join();
    EXPECT_EQ(1, iGot.load());
}

// Producers held at the 90 % mark while the consumer drains: each removal
// below the mark lets one more through, and every method object arrives,
// each producer's in the order it queued them.
TEST_F(MessageQueueTest, HeldProducersAllGetThroughInOrder) {
    struct SeqMO : public ACE_Method_Request {
        SeqMO(int in_iProducer, int in_iSeq) : m_iProducer(in_iProducer), m_iSeq(in_iSeq) {}
        int call() override { return 0; }
        int m_iProducer;
        int m_iSeq;
    };
    const int kProducers = 3;
    const int kEach = 3000;
    fillTo(900);  // this thread is the consumer
    std::vector<std::thread> vProducers;
    for (int iP = 0; iP < kProducers; ++iP) {
        vProducers.emplace_back([this, iP] {
            for (int i = 0; i < kEach; ++i) {
                SeqMO* pMO = new SeqMO(iP, i);
                if (m_aq.enqueueWithin(pMO, ACE_Time_Value(30)) < 0) {
                    ADD_FAILURE() << "producer " << iP << " refused at " << i << " errno " << errno;
                    delete pMO;
                    return;
                }
            }
        });
    }
    ASSERT_TRUE(waitForAlarmOn(NINETY_ID));
    std::vector<int> vNext(kProducers, 0);
    int iPrefill = 900;
    int iReceived = 0;
    while (iReceived < kProducers * kEach) {
        ACE_Time_Value deadline = ACE_OS::gettimeofday() + ACE_Time_Value(10);
        ACE_Method_Request* pMO = m_aq.dequeue(&deadline);
        ASSERT_NE(nullptr, pMO) << "consumer left asleep after " << iReceived;
        if (SeqMO* pSeq = dynamic_cast<SeqMO*>(pMO)) {
            ASSERT_EQ(vNext[pSeq->m_iProducer], pSeq->m_iSeq) << "producer " << pSeq->m_iProducer;
            ++vNext[pSeq->m_iProducer];
            ++iReceived;
        } else {
            ASSERT_GT(iPrefill--, 0);
        }
        delete pMO;
    }
    for (std::thread& t : vProducers) t.join();
    EXPECT_EQ(0u, m_queue.message_count());
    EXPECT_EQ(Alarm::ALARM_OFF, alarmState(NINETY_ID));
}

// Task::enqueue's form: the time limit counts from the moment the producer
// has to wait, and a queue with room takes the block at once.
TEST_F(MessageQueueTest, EnqueueWithinLimitsTheWait) {
    ASSERT_GE(m_aq.enqueueWithin(new NoopMO, ACE_Time_Value::zero), 0);
    fillTo(922);
    m_owner.clearConsumer();
    NoopMO mo;
    const auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(-1, m_aq.enqueueWithin(&mo, ACE_Time_Value(0, 100000)));
    EXPECT_EQ(EWOULDBLOCK, errno);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(922u, m_queue.message_count());
    m_owner.setConsumerToSelf();
    EXPECT_GE(m_aq.enqueueWithin(new NoopMO, ACE_Time_Value::zero), 0);  // the consumer passes the mark
}

// The waits last as long as asked whatever the wall clock does.  A wall clock
// read an hour ahead of the one the kernel waits by is, to a wait on the time
// of day, a clock set back an hour during the wait (held for the hour); one
// read an hour behind, a clock set forward (ended at once).
TEST_F(MessageQueueTest, TimedWaitsIgnoreTheWallClock) {
    const ACE_Time_Value kWait(0, 50000);
    auto byTimeOfDay = [&] { return ACE_OS::gettimeofday() + kWait; };
    struct Case {
        const char* szName;
        size_t uiQueued;  // the wait begins on a queue holding this many
        std::function<int()> wait;
    };
    const Case cases[] = {
        {"dequeue, deadline a time of day", 0,
         [&] {
             ACE_Time_Value deadline = byTimeOfDay();
             ACE_Method_Request* pMO = m_aq.dequeue(&deadline);
             delete pMO;
             return pMO ? 0 : -1;
         }},
        {"dequeue, deadline a monotonic time", 0,
         [&] {
             MonotonicDeadline::Value deadline = MonotonicDeadline::after(kWait);
             ACE_Method_Request* pMO = m_aq.dequeue(&deadline);
             delete pMO;
             return pMO ? 0 : -1;
         }},
        {"enqueue held at the 90 % mark, deadline a time of day", 922,
         [&] {
             NoopMO mo;
             ACE_Time_Value deadline = byTimeOfDay();
             return m_aq.enqueue(&mo, &deadline);
         }},
        {"enqueueWithin held at the 90 % mark", 922,
         [&] {
             NoopMO mo;
             return m_aq.enqueueWithin(&mo, kWait);
         }},
        {"enqueue held at full, deadline a time of day", 1025,
         [&] {
             NoopMO mo;
             ACE_Time_Value deadline = byTimeOfDay();
             return m_aq.enqueue(&mo, &deadline);
         }},
    };
    const std::chrono::hours steps[] = {std::chrono::hours(1), std::chrono::hours(-1)};
    for (const Case& c : cases) {
        for (const std::chrono::hours step : steps) {
            SCOPED_TRACE(std::string(c.szName) + (step.count() > 0 ? ", wall clock ahead" : ", wall clock behind"));
            drain(0);
            fillTo(c.uiQueued);
            m_owner.clearConsumer();
            int iResult = 0;
            int iErrno = 0;
            double dTookMs = 0;
            {
                Telvaro::Test::WallClockStep wallClock(step);
                dTookMs = Telvaro::Test::timeWait(
                    [&] {
                        errno = 0;
                        iResult = c.wait();
                        iErrno = errno;
                    },
                    [&] { m_queue.deactivate(); });
            }
            EXPECT_EQ(-1, iResult);
            EXPECT_EQ(EWOULDBLOCK, iErrno);
            EXPECT_GE(dTookMs, 50.0);
            if (m_queue.state() != ACE_Message_Queue_Base::ACTIVATED) m_queue.activate();
        }
    }
}

} // namespace
