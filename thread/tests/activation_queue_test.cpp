// Activation queue: priority order, ownership of method objects on every
// path of Task::enqueue, and the block allocator.
#include <telvaro/ActivationQueue.h>
#include <telvaro/MessageQueue.h>
#include <telvaro/MethodObject.h>
#include <telvaro/Task.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <ace/OS_NS_sys_time.h>
#include <ace/Thread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace Telvaro;

namespace {

// Counts TaggedMO destructions. It is reset in the fixture and per case so a test can prove a
// method object was deleted exactly once.
std::atomic<int> s_iDeleted{0};

// The tag records the arrival index, so dequeue order can be compared with enqueue order.
class TaggedMO : public MethodObject {
public:
    TaggedMO(unsigned long in_uiPriority, int in_iTag) : MethodObject(in_uiPriority), m_iTag(in_iTag) {}
    ~TaggedMO() override { ++s_iDeleted; }
    int call() override { return MOCALL_SUCCESS; }
    int m_iTag;
    char m_padding[200] = {};  // bigger than the request base: still counts as one request
};

// With m_bConsumerSelf set, thread index 0 is the test thread, so the test enqueues as the queue's
// own consumer. Clearing it makes the test thread an outside producer.
class Owner : public MessageQueueOwner {
public:
    Fallible<ACE_thread_t> getThreadT(unsigned long in_uiIndex) const override {
        if (in_uiIndex != 0 || !m_bConsumerSelf) return Fallible<ACE_thread_t>();
        return Fallible<ACE_thread_t>(m_consumer);
    }
    bool isReadyForWork() const override { return true; }
    void readyForWork() override {}
    void notReadyForWork(const char*) override {}
    bool m_bConsumerSelf = true;
    ACE_thread_t m_consumer = ACE_Thread::self();
};

class ActivationQueueTest : public ::testing::Test {
protected:
    ActivationQueueTest() : m_queue(m_owner), m_aq(&m_queue) {
        m_queue.setQueueName("AqTask");
        m_queue.activate();
        s_iDeleted = 0;
    }
    // Reactivates first because a test may leave the queue deactivated. It then dequeues against
    // the current time, so no wait happens, and deletes every leftover method object.
    ~ActivationQueueTest() override {
        m_queue.activate();
        ACE_Time_Value now = ACE_OS::gettimeofday();
        while (m_queue.message_count() > 0) delete m_aq.dequeue(&now);
        m_queue.deactivate();
    }
    Owner m_owner;
    MessageQueue m_queue;
    ActivationQueue m_aq;
};

TEST_F(ActivationQueueTest, HigherPriorityFirstEqualInArrivalOrder) {
    // Indices 0 to 5 carry priorities 1, 5, 5, 0, 5, 1. Priority 5 yields 1, 2, 4, then priority 1
    // yields 0, 5, then priority 0 yields 3, giving the expected {1, 2, 4, 0, 5, 3}.
    const unsigned long prios[] = {1, 5, 5, 0, 5, 1};
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(m_aq.enqueueMO(new TaggedMO(prios[i], i), "test"));
    // Byte accounting charges sizeof(ACE_Method_Request) per method object, however large the
    // derived type is.
    EXPECT_EQ(6 * sizeof(ACE_Method_Request), m_queue.message_bytes());
    std::vector<int> vOrder;
    for (int i = 0; i < 6; ++i) {
        ACE_Method_Request* pMO = m_aq.dequeue();
        TaggedMO* pTagged = dynamic_cast<TaggedMO*>(pMO);
        ASSERT_NE(nullptr, pTagged);
        vOrder.push_back(pTagged->m_iTag);
        EXPECT_EQ(MOCALL_SUCCESS, pMO->call());
        delete pMO;
    }
    EXPECT_EQ((std::vector<int>{1, 2, 4, 0, 5, 3}), vOrder);
}

// What Task::enqueue does with the method object and which line it writes.
TEST_F(ActivationQueueTest, EnqueueFailureDeletesAndLogs) {
    struct Case {
        const char* szWhat;
        size_t uiPrefill;
        bool bDeactivate;
        LogLevel level;
        const char* szText;
    };
    const Case cases[] = {
        {"deactivated", 0, true, DEBUG_LOG_LEVEL,
         "Failed to enqueue method object : queue is NOT in the activated state. Task is probably stopped"},
        {"consumer into full queue", 1025, false, ERROR_LOG_LEVEL,
         "Internal error: Failed to enqueue method object : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        m_queue.activate();
        // Counting from the current message_count means leftovers from an earlier case go toward
        // the prefill.
        for (size_t i = m_queue.message_count(); i < c.uiPrefill; ++i)
            ASSERT_GE(m_aq.enqueue(new TaggedMO(0, 0)), 0);
        if (c.bDeactivate) m_queue.deactivate();
        s_iDeleted = 0;
        Telvaro::Test::LogCapture capture;
        EXPECT_FALSE(m_aq.enqueueMO(new TaggedMO(0, 99), "Caller::op"));
        // On both failure paths enqueueMO takes ownership and deletes the rejected object exactly
        // once.
        EXPECT_EQ(1, s_iDeleted.load());
        const std::vector<Telvaro::Test::CapturedEvent> vTask = capture.find("voxmantle.thread.Task", "");
        ASSERT_EQ(1u, vTask.size());
        EXPECT_EQ(c.level, vTask[0].level);
        // Position 0 means the message starts with the expected text. The error case has more text
        // after it.
        EXPECT_EQ(0u, vTask[0].strMessage.find(c.szText)) << vTask[0].strMessage;
        if (c.level == ERROR_LOG_LEVEL) {
            // The full-queue error line names the caller after " : ", and MessageQueue logs why it
            // dropped instead of blocking: the consumer cannot wait on itself.
            EXPECT_NE(std::string::npos, vTask[0].strMessage.find(" : Caller::op"));
            EXPECT_TRUE(capture.hasExact("voxmantle.thread.MessageQueue",
                                         "Queue full in task AqTask : dropping message to prevent deadlock"));
        }
    }
}

// Unlike enqueueMO, plain enqueue leaves ownership with the caller. On a deactivated queue it
// returns -1 with ESHUTDOWN and neither stores nor deletes the object.
TEST_F(ActivationQueueTest, EnqueueItselfNeverDeletes) {
    m_queue.deactivate();
    TaggedMO mo(0, 1);  // would crash on a delete of a stack object
    errno = 0;
    EXPECT_EQ(-1, m_aq.enqueue(&mo));
    EXPECT_EQ(ESHUTDOWN, errno);
    EXPECT_EQ(0u, m_queue.message_count());
}

// A producer that is not the consumer, given a deadline already past, gets -1 with EWOULDBLOCK
// instead of blocking on the prefilled queue.
TEST_F(ActivationQueueTest, ProducerPastDeadlineGetsWouldBlock) {
    for (int i = 0; i < 922; ++i) ASSERT_GE(m_aq.enqueue(new TaggedMO(0, i)), 0);
    m_owner.m_bConsumerSelf = false;
    TaggedMO mo(0, 1);
    ACE_Time_Value past = ACE_OS::gettimeofday() - ACE_Time_Value(1);
    errno = 0;
    EXPECT_EQ(-1, m_aq.enqueue(&mo, &past));
    EXPECT_EQ(EWOULDBLOCK, errno);
    m_owner.m_bConsumerSelf = true;
}

TEST(ActivationQueueAllocator, CallocFillsAndUnsupportedOperationsAssert) {
    ActivationQueue::Allocator* pAlloc = ActivationQueue::getAllocator();
    // getAllocator returns the same instance on every call.
    ASSERT_EQ(pAlloc, ActivationQueue::getAllocator());
    // calloc(4, 8, 'x') fills 4 × 8 = 32 bytes with 'x', the fill byte given rather than zero.
    char* p = static_cast<char*>(pAlloc->calloc(4, 8, 'x'));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(std::string(32, 'x'), std::string(p, 32));
    pAlloc->free(p);

    void* pv = nullptr;
    struct Case {
        const char* szOp;
        int (*pfn)(ActivationQueue::Allocator&, void*&);
    };
    const Case cases[] = {
        {"remove", [](ActivationQueue::Allocator& a, void*&) { return a.remove(); }},
        {"bind", [](ActivationQueue::Allocator& a, void*& v) { return a.bind("n", v); }},
        {"trybind", [](ActivationQueue::Allocator& a, void*& v) { return a.trybind("n", v); }},
        {"find", [](ActivationQueue::Allocator& a, void*& v) { return a.find("n", v); }},
        {"unbind", [](ActivationQueue::Allocator& a, void*&) { return a.unbind("n"); }},
        {"sync", [](ActivationQueue::Allocator& a, void*&) { return a.sync(); }},
        {"protect", [](ActivationQueue::Allocator& a, void*&) { return a.protect(); }},
    };
    // Each unsupported operation still returns 0 but logs an assertion failure that names the
    // operation.
    for (const Case& c : cases) {
        Telvaro::Test::LogCapture capture;
        EXPECT_EQ(0, c.pfn(*pAlloc, pv));
        EXPECT_TRUE(capture.contains(
            "", std::string("Assertion failed (Not implemented : ActivationQueue::Allocator::") + c.szOp + ")"))
            << c.szOp;
    }
}

} // namespace
