// Events to processors living in a task: delivery on the task's thread,
// silent drop after the processor's release, rejection, refused enqueue,
// priorities, and the operation-outcome callback proxy with its event.
#include <telvaro/EventIf.h>
#include <telvaro/EventProcessor.h>
#include <telvaro/EventProcessorProxy.h>
#include <telvaro/IDGenerator.h>
#include <telvaro/OpStatusCallbackProxy.h>
#include <telvaro/TaskObjectContainer.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <ace/Activation_Queue.h>
#include <ace/Method_Request.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

// A processor of cloneable events, and the reference-counted pointer under which the container
// stores it.
typedef EventProcessor<CloneableEvent> Processor;
typedef CountedObjPtr<Processor, ReferenceCount> ProcessorPtr;

// An event that counts its live instances.
class TestEvent : public virtual CloneableEvent {
public:
    // s_iLive counts constructions minus destructions, so tests can prove every queued event and
    // clone was deleted.
    explicit TestEvent(const std::string& in_strText) : m_strText(in_strText) { ++s_iLive; }
    // The virtual bases are listed explicitly so that the copy also counts as live.
    TestEvent(const TestEvent& in_other)
        : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(), m_strText(in_other.m_strText) {
        ++s_iLive;
    }
    ~TestEvent() override { --s_iLive; }
    std::ostream& write(std::ostream& out) const override { return out << m_strText; }
    // Cloning goes through the copy constructor, so each clone raises s_iLive too.
    Cloneable* clone() const override { return new TestEvent(*this); }
    static int s_iLive;

private:
    std::string m_strText;
};
int TestEvent::s_iLive = 0;

// Records what it was given and on which thread.
class RecordingProcessor : public Processor {
public:
    explicit RecordingProcessor(bool in_bAccept = true) : m_bAccept(in_bAccept) {}
    // Records the printed text, the thread, and, for outcome events, the object id. The returned
    // m_bAccept decides whether the method object reports MOCALL_SUCCESS or MOCALL_FAILURE.
    bool processEvent(const CloneableEvent& in_event) override {
        std::ostringstream os;
        os << in_event;
        m_vTexts.push_back(os.str());
        m_vThreads.push_back(std::this_thread::get_id());
        const OpStatusCallbackProxy::Event* pStatus = dynamic_cast<const OpStatusCallbackProxy::Event*>(&in_event);
        if (pStatus) m_vObjectIds.push_back(pStatus->getObjectID());
        return m_bAccept;
    }
    bool m_bAccept;
    std::vector<std::string> m_vTexts;
    std::vector<std::thread::id> m_vThreads;
    std::vector<unsigned long> m_vObjectIds;
};

class EventProxyTest : public ::testing::Test {
protected:
    // m_pRaw views the same object as m_pProcessor for reading its records, while the counted
    // pointer keeps ownership.
    EventProxyTest() : m_pProcessor(new RecordingProcessor), m_pRaw(nullptr) {
        m_pRaw = dynamic_cast<RecordingProcessor*>(m_pProcessor.get());
    }
    // The live counter is static and shared by all tests, so each test starts from zero.
    void SetUp() override { TestEvent::s_iLive = 0; }
    // Draining first runs any method object still queued, so its event is freed before the count
    // is checked against zero.
    void TearDown() override {
        drainOnWorker();
        EXPECT_EQ(0, TestEvent::s_iLive);
    }

    // Runs every queued method object on a thread of its own, as the owning
    // task would; returns the results in order.
    std::vector<int> drainOnWorker() {
        std::vector<int> vResults;
        std::thread worker([&] {
            // Kept so tests can compare it with the thread the processor recorded.
            m_workerId = std::this_thread::get_id();
            // A zero time makes dequeue give up at once instead of blocking once the queue is
            // empty.
            ACE_Time_Value now = ACE_Time_Value::zero;
            while (!m_queue.is_empty()) {
                // The unique_ptr deletes each method object after its call, and a null result ends
                // the loop.
                std::unique_ptr<ACE_Method_Request> pMO(m_queue.dequeue(&now));
                if (!pMO) break;
                vResults.push_back(pMO->call());
            }
        });
        worker.join();
        return vResults;
    }

    ACE_Activation_Queue m_queue;
    TSStackIDGenerator m_gen;
    TaskObjectVector<Processor> m_container;
    ProcessorPtr m_pProcessor;
    RecordingProcessor* m_pRaw;
    std::thread::id m_workerId;
};

TEST_F(EventProxyTest, OutcomesReachProcessorOnTaskThreadAsPrintableEvents) {
    // The proxy takes its id from m_gen, and the processor is registered under that id so the
    // queued outcome events can find it.
    OpStatusCallbackProxy proxy(m_gen, m_queue, m_container);
    m_container.insertObject(proxy.getObjectID(), m_pProcessor);
    // Calls go through the callback interface, as a client of the proxy would make them.
    OpStatusCallback& callback = proxy;
    EXPECT_TRUE(callback.opSuccess());
    EXPECT_TRUE(callback.opFailure());
    // Both calls only enqueue. Nothing reaches the processor until the drain runs them on the
    // worker thread.
    EXPECT_EQ((std::vector<int>{MOCALL_SUCCESS, MOCALL_SUCCESS}), drainOnWorker());
    EXPECT_EQ((std::vector<std::string>{"OpStatus=success", "OpStatus=failure"}), m_pRaw->m_vTexts);
    ASSERT_EQ(2u, m_pRaw->m_vThreads.size());
    EXPECT_EQ(m_workerId, m_pRaw->m_vThreads[0]);
    EXPECT_EQ((std::vector<unsigned long>{proxy.getObjectID(), proxy.getObjectID()}), m_pRaw->m_vObjectIds);
}

// The id is released after the enqueue but before delivery. The method object must still succeed,
// skip the processor, free the event and log nothing. The capture is cleared first so only the
// drain's output counts.
TEST_F(EventProxyTest, ProcessorReleasedBeforeDeliveryIsNotCalledAndEventIsDeleted) {
    Telvaro::Test::LogCapture capture;
    EventProcessorProxy<CloneableEvent> proxy(m_gen, m_queue, m_container);
    m_container.insertObject(proxy.getObjectID(), m_pProcessor);
    EXPECT_TRUE(proxy.enqueueEvent_MO(new TestEvent("late"), "test", 0));
    m_container.releaseObject(proxy.getObjectID());
    capture.clear();
    EXPECT_EQ((std::vector<int>{MOCALL_SUCCESS}), drainOnWorker());
    EXPECT_TRUE(m_pRaw->m_vTexts.empty());
    EXPECT_EQ(0, TestEvent::s_iLive);
    EXPECT_EQ(0u, capture.size());
}

// A processor that returns false turns into MOCALL_FAILURE, although the event was delivered and
// recorded.
TEST_F(EventProxyTest, RejectedEventGivesFailureStatus) {
    m_pRaw->m_bAccept = false;
    EventProcessorProxy<CloneableEvent> proxy(m_gen, m_queue, m_container);
    m_container.insertObject(proxy.getObjectID(), m_pProcessor);
    proxy.enqueueEvent_MO(new TestEvent("no"), "test", 0);
    EXPECT_EQ((std::vector<int>{MOCALL_FAILURE}), drainOnWorker());
    EXPECT_EQ((std::vector<std::string>{"no"}), m_pRaw->m_vTexts);
}

// With the underlying message queue deactivated, enqueueing fails and the event passed in must be
// deleted at once. Both outcome calls return false and leave the queue empty.
TEST_F(EventProxyTest, StoppedQueueRefusesAndDeletesEventAtOnce) {
    EventProcessorProxy<CloneableEvent> eventProxy(m_gen, m_queue, m_container);
    OpStatusCallbackProxy statusProxy(m_gen, m_queue, m_container);
    m_container.insertObject(eventProxy.getObjectID(), m_pProcessor);
    m_queue.queue()->deactivate();
    EXPECT_FALSE(eventProxy.enqueueEvent_MO(new TestEvent("x"), "test", 3));
    EXPECT_EQ(0, TestEvent::s_iLive);
    EXPECT_FALSE(statusProxy.opSuccess());
    EXPECT_FALSE(statusProxy.opFailure());
    EXPECT_TRUE(m_queue.is_empty());
}

// An event keeps the priority given to enqueueEvent_MO, and outcome callbacks queue at 0. So 7
// comes out first, then the two zeros.
TEST_F(EventProxyTest, PriorityReachesMethodObjectAndOutcomesUseZero) {
    EventProcessorProxy<CloneableEvent> eventProxy(m_gen, m_queue, m_container);
    OpStatusCallbackProxy statusProxy(m_gen, m_queue, m_container);
    eventProxy.enqueueEvent_MO(new TestEvent("p"), "test", 7);
    statusProxy.opSuccess();
    statusProxy.opFailure();
    // The activation queue hands out the highest priority first.
    std::vector<unsigned long> vPriorities;
    ACE_Time_Value now = ACE_Time_Value::zero;
    while (!m_queue.is_empty()) {
        std::unique_ptr<ACE_Method_Request> pMO(m_queue.dequeue(&now));
        vPriorities.push_back(pMO->priority());
    }
    EXPECT_EQ((std::vector<unsigned long>{7, 0, 0}), vPriorities);
}

// Destroying the status proxy queues nothing, leaves the processor registered, and does not give
// its id back, so the generator's next id differs.
TEST_F(EventProxyTest, DestroyingStatusProxyKeepsRegistrationAndId) {
    unsigned long uiId = 0;
    {
        OpStatusCallbackProxy proxy(m_gen, m_queue, m_container);
        uiId = proxy.getObjectID();
        m_container.insertObject(uiId, m_pProcessor);
    }
    EXPECT_TRUE(m_queue.is_empty());
    EXPECT_EQ(m_pProcessor.get(), m_container.getObject(uiId).get());
    EXPECT_NE(uiId, m_gen.getID());
}

// An event built directly with a container, id 42 and an outcome must print the outcome, and its
// clone must carry every field unchanged, including the container pointer.
TEST(OpStatusEventTest, PrintsOutcomeAndClonesAllFields) {
    TaskObjectVector<Processor> container;
    struct Case {
        bool bSuccess;
        const char* szText;
    } cases[] = {{true, "OpStatus=success"}, {false, "OpStatus=failure"}};
    for (const Case& c : cases) {
        OpStatusCallbackProxy::Event event(&container, 42, c.bSuccess);
        std::unique_ptr<Cloneable> pClone(event.clone());
        auto* pCopy = dynamic_cast<OpStatusCallbackProxy::Event*>(pClone.get());
        ASSERT_NE(nullptr, pCopy);
        const std::vector<const OpStatusCallbackProxy::Event*> vEvents = {&event, pCopy};
        for (const OpStatusCallbackProxy::Event* pE : vEvents) {
            std::ostringstream os;
            os << *pE;
            EXPECT_EQ(c.szText, os.str());
            EXPECT_EQ(c.bSuccess, pE->isSuccess());
            EXPECT_EQ(42u, pE->getObjectID());
            EXPECT_TRUE(pE->isSet());
            EXPECT_EQ(&container, pE->getContainer().get());
        }
    }
}

} // namespace
