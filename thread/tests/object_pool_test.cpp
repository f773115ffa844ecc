// Task-object containers, proxies and the task-object pool: slot handling by
// id, proxy method objects finding (or not finding) their object, release
// ordering through the queue, and object recycling by the pool.
#include <telvaro/ObjectPool.h>
#include <telvaro/Task.h>
#include <telvaro/TaskObjectContainer.h>
#include <telvaro/TaskObjectPool.h>
#include <telvaro/TaskObjectProxy.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <ace/Activation_Queue.h>
#include <ace/Method_Request.h>

#include <memory>
#include <string>
#include <vector>

using namespace Telvaro;

namespace {

// Counts live instances so that tests see exactly when an object is deleted.
class Widget {
public:
    // The constructor raises the class-wide counter s_iLive and the virtual destructor lowers it,
    // so s_iLive always equals the number of Widgets alive. Tests compare it with exact counts to
    // see when a container or pool deletes an object.
    Widget() : m_iCalls(0) { ++s_iLive; }
    virtual ~Widget() { --s_iLive; }
    int m_iCalls;
    static int s_iLive;
};
int Widget::s_iLive = 0;

typedef CountedObjPtr<Widget, ReferenceCount> WidgetPtr;

// Fixture for the live-count tests. SetUp zeroes the counter so earlier tests cannot affect it.
// TearDown runs after the test body's locals are gone, so any Widget still alive, or deleted one
// time too many, leaves a non-zero count and fails the test.
class LiveCountTest : public ::testing::Test {
protected:
    void SetUp() override { Widget::s_iLive = 0; }
    void TearDown() override { EXPECT_EQ(0, Widget::s_iLive) << "objects leaked or deleted twice"; }
};

// ---------------------------------------------------------------- vector

typedef LiveCountTest TaskObjectVectorTest;

// Inserting at id 5 into an empty vector grows it to six slots, ids 0 to 5, and slots 0 to 4 hold
// null handles. Reading id 9, past the end, gives a null handle rather than an error. Releasing id
// 9 does not grow the vector, so the size stays 6.
TEST_F(TaskObjectVectorTest, InsertBeyondSizeGrowsWithNullSlots) {
    TaskObjectVector<Widget> vec;
    WidgetPtr pX(new Widget);
    vec.insertObject(5, pX);
    EXPECT_EQ(6u, vec.size());
    for (unsigned long ui = 0; ui < 5; ++ui) EXPECT_TRUE(vec.getObject(ui).isNull()) << ui;
    EXPECT_EQ(pX.get(), vec.getObject(5).get());
    EXPECT_TRUE(vec.getObject(9).isNull());
    vec.releaseObject(9);
    EXPECT_EQ(6u, vec.size());
}

// Trace: slot 3 holds A, and the container has its only handle because the temporary is gone. Slot
// 4 holds B, which pKept also holds, so 2 are live. Creating C makes 3, and inserting C at 3 drops
// A's last handle, which brings it back to 2. Putting C at 4 drops the container's handle to B,
// but pKept keeps B alive and is now its only holder, so the count stays 2 (B and C).
TEST_F(TaskObjectVectorTest, InsertOverOccupiedSlotReleasesPreviousObject) {
    TaskObjectVector<Widget> vec;
    vec.insertObject(3, WidgetPtr(new Widget));
    WidgetPtr pKept(new Widget);
    vec.insertObject(4, pKept);
    EXPECT_EQ(2, Widget::s_iLive);
    WidgetPtr pY(new Widget);
    vec.insertObject(3, pY);  // the container held the first object's last handle
    EXPECT_EQ(2, Widget::s_iLive);
    EXPECT_EQ(pY.get(), vec.getObject(3).get());
    vec.insertObject(4, pY);  // someone else still holds pKept: it survives
    EXPECT_EQ(2, Widget::s_iLive);
    EXPECT_TRUE(pKept.unique());
}

// The slot held the only handle, so releasing it deletes the Widget. The slot becomes null but the
// vector keeps its three slots.
TEST_F(TaskObjectVectorTest, ReleaseLeavesSlotNullAndNeverShrinks) {
    TaskObjectVector<Widget> vec;
    vec.insertObject(2, WidgetPtr(new Widget));
    vec.releaseObject(2);
    EXPECT_EQ(0, Widget::s_iLive);
    EXPECT_EQ(3u, vec.size());
    EXPECT_TRUE(vec.getObject(2).isNull());
}

// Destroying the vector drops every slot's handle, including slots far apart such as 0 and 7.
// Objects with no other holder are deleted.
TEST_F(TaskObjectVectorTest, DestructorReleasesEveryObject) {
    {
        TaskObjectVector<Widget> vec;
        vec.insertObject(0, WidgetPtr(new Widget));
        vec.insertObject(7, WidgetPtr(new Widget));
        EXPECT_EQ(2, Widget::s_iLive);
    }
    EXPECT_EQ(0, Widget::s_iLive);
}

// This test is not a fixture test, so the live count is not checked. It expects null from proxy
// data that was never set, and null from data with no container. Only data with a container and id
// 0 reaches the object in slot 0.
TEST(TaskObjectProxyDataTest, UnsetOrContainerlessDataAddressesNothing) {
    TaskObjectVector<Widget> vec;
    WidgetPtr p(new Widget);
    vec.insertObject(0, p);
    EXPECT_TRUE(TaskObjectProxyData<Widget>().getObject().isNull());
    EXPECT_FALSE(TaskObjectProxyData<Widget>().isSet());
    EXPECT_TRUE(TaskObjectProxyData<Widget>(nullptr, 0).getObject().isNull());
    EXPECT_EQ(p.get(), TaskObjectProxyData<Widget>(&vec, 0).getObject().get());
}

// ---------------------------------------------------------------- proxies

// A proxy with one operation ("poke") and an asynchronous end of life.
class WidgetProxy : public TaskObjectProxy<Widget> {
public:
    // The method object adds m_iBy to the target's m_iCalls. It returns MOCALL_FAILURE for a
    // negative amount, so each queued call's result is visible. The tests show the target is the
    // object stored under the proxy's id.
    class Poke_MO : public MethodObject {
    public:
        Poke_MO(const WidgetProxy& in_proxy, int in_iBy) : MethodObject(in_proxy), m_iBy(in_iBy) {}
        // Example: m_iBy 2 raises m_iCalls by 2 and succeeds, and m_iBy -1 lowers it by 1 and
        // fails. After both run, m_iCalls is 1, as the test at 163 expects.
        MOCallStatus call_i(ObjPtr in_pObj) override {
            in_pObj->m_iCalls += m_iBy;
            return m_iBy < 0 ? MOCALL_FAILURE : MOCALL_SUCCESS;
        }

    private:
        int m_iBy;
    };

    // The base takes the id generator, the queue and the container. The test at 184 shows it draws
    // the proxy's id from the generator when constructed.
    WidgetProxy(IDGenerator& in_gen, ACE_Activation_Queue& in_queue, TaskObjectContainer<Widget>& in_container)
        : TaskObjectProxy<Widget>(in_gen, in_queue, in_container) {}
    // The destructor releases nothing itself. It queues a method object that releases the object
    // and the id, so the release runs after any pokes already queued, and only when the queue is
    // run.
    ~WidgetProxy() { Task::enqueue(m_activationQueue, newReleaseObjectAndIdMO(), "WidgetProxy dtor"); }

    // Returns only whether the method object was queued. The change to the Widget happens when the
    // queue is run.
    bool poke(int in_iBy) { return Task::enqueue(m_activationQueue, new Poke_MO(*this, in_iBy), "WidgetProxy::poke"); }
};

// Stands in for the owning task: a queue and a loop that runs what is queued.
class ProxyTest : public LiveCountTest {
protected:
    ProxyTest() : m_queue() {}
    // Whatever a test left queued (a proxy's release) runs here.
    void TearDown() override {
        runQueued();
        LiveCountTest::TearDown();
    }

    // Runs every queued method object; returns their results in order.
    std::vector<int> runQueued() {
        std::vector<int> vResults;
        ACE_Time_Value now = ACE_Time_Value::zero;
        while (!m_queue.is_empty()) {
            std::unique_ptr<ACE_Method_Request> pMO(m_queue.dequeue(&now));
            if (!pMO) break;
            vResults.push_back(pMO->call());
        }
        return vResults;
    }

    ACE_Activation_Queue m_queue;
    TSStackIDGenerator m_gen;
    // Tests expect the generator to start at 0 and to hand out a returned id again before higher
    // ones.
    TaskObjectVector<Widget> m_container;
};

// Trace: poke(2) succeeds and poke(-1) fails, leaving m_iCalls at 1. When the proxy leaves scope,
// its destructor's release is queued and then runs successfully. The container's handle is gone,
// so pW is unique, and id 0 is free again, so the next id is 0.
TEST_F(ProxyTest, CallReachesObjectInsertedUnderProxyId) {
    WidgetPtr pW(new Widget);
    {
        WidgetProxy proxy(m_gen, m_queue, m_container);
        m_container.insertObject(proxy.getObjectID(), pW);
        EXPECT_TRUE(proxy.poke(2));
        EXPECT_TRUE(proxy.poke(-1));
        EXPECT_EQ((std::vector<int>{MOCALL_SUCCESS, MOCALL_FAILURE}), runQueued());
        EXPECT_EQ(1, pW->m_iCalls);
    }
    // The proxy's release runs on the "task": object out of the container,
    // id back to the generator.
    EXPECT_EQ((std::vector<int>{MOCALL_SUCCESS}), runQueued());
    EXPECT_TRUE(pW.unique());
    EXPECT_EQ(0u, m_gen.getID());
}

// The release is queued ahead of the poke, so the poke finds no object. The test expects it to
// report success and log nothing. clear() drops whatever was logged before the queue runs. The
// proxy's own destructor queues a further release, which TearDown runs.
TEST_F(ProxyTest, CallAfterEarlierReleaseIsSilentSuccess) {
    Telvaro::Test::LogCapture capture;
    WidgetProxy proxy(m_gen, m_queue, m_container);
    m_container.insertObject(proxy.getObjectID(), WidgetPtr(new Widget));
    Task::enqueue(m_queue, proxy.newReleaseObjectMO(), "release");
    proxy.poke(5);
    capture.clear();
    EXPECT_EQ((std::vector<int>{MOCALL_SUCCESS, MOCALL_SUCCESS}), runQueued());
    EXPECT_EQ(0, Widget::s_iLive);
    EXPECT_EQ(0u, capture.size());
}

// Live proxies get ids in creation order from 0. proxyDestruction hands a's id back, so c gets 0
// again while b still holds 1.
TEST_F(ProxyTest, LiveProxiesHaveDistinctIdsAndProxyDestructionReturnsId) {
    TaskObjectProxy<Widget> a(m_gen, m_queue, m_container);
    TaskObjectProxy<Widget> b(m_gen, m_queue, m_container);
    EXPECT_EQ(0u, a.getObjectID());
    EXPECT_EQ(1u, b.getObjectID());
    a.proxyDestruction();
    TaskObjectProxy<Widget> c(m_gen, m_queue, m_container);
    EXPECT_EQ(0u, c.getObjectID());
}

// ---------------------------------------------------------------- pool

typedef LiveCountTest TaskObjectPoolTest;

// A pool of size 0 has no proxy data and still makes objects on demand. The two handles from
// getObject point to distinct Widgets.
TEST_F(TaskObjectPoolTest, PoolsOnlyLastHandlesAndReusesInStackOrder) {
    TaskObjectPool<Widget> pool(0);
    // The objects are taken through the ObjectPool<Widget> base reference, so the pool also serves
    // through that interface.
    ObjectPool<Widget>& asPool = pool;
    WidgetPtr p1 = asPool.getObject();
    WidgetPtr p2 = asPool.getObject();
    ASSERT_FALSE(p1.isNull());
    EXPECT_NE(p1.get(), p2.get());
    Widget* pRaw1 = p1.get();
    Widget* pRaw2 = p2.get();

    // takeBack accepts a last handle and nulls it. Two accepted handles leave 2 unused objects.
    EXPECT_TRUE(pool.takeBack(p1));
    EXPECT_TRUE(p1.isNull());
    EXPECT_TRUE(pool.takeBack(p2));
    EXPECT_EQ(2u, pool.getUnusedCount());
    // Returned objects are reused most recent first: p2's object comes out first. That temporary
    // handle dies at the end of the statement, and the live count of 1 at 215 shows it is deleted,
    // not pooled. p3 then gets p1's object.
    EXPECT_EQ(pRaw2, pool.getObject().get());  // most recently returned first...
    WidgetPtr p3 = pool.getObject();
    EXPECT_EQ(pRaw1, p3.get());  // ...the temporary above went away unpooled
    EXPECT_EQ(1, Widget::s_iLive);

    // With pOther also holding the object, takeBack refuses it (false) yet still nulls p3, and the
    // pool stays empty. A null handle is refused too.
    WidgetPtr pOther = p3;
    EXPECT_FALSE(pool.takeBack(p3));
    EXPECT_TRUE(p3.isNull());
    EXPECT_EQ(0u, pool.getUnusedCount());
    EXPECT_FALSE(pOther.isNull());
    WidgetPtr pNull;
    EXPECT_FALSE(pool.takeBack(pNull));
}

// A pool of 3 has proxy data with indexes 0 to 2. Each has its own generator, and each counts 0
// then 1 independently of the others. Index 3 is past the end: the call returns nullptr and logs
// an assertion failure.
TEST_F(TaskObjectPoolTest, ProxyDataHaveIndexesAndNumberTheirObjectsFromZero) {
    TaskObjectPool<Widget> pool(3);
    ASSERT_EQ(3u, pool.getProxyDataCount());
    for (unsigned long ui = 0; ui < 3; ++ui) {
        auto* pData = pool.getProxyData(ui);
        ASSERT_NE(nullptr, pData);
        EXPECT_EQ(ui, pData->getIndex());
        EXPECT_EQ(0u, pData->getIDGenerator().getID());
        EXPECT_EQ(1u, pData->getIDGenerator().getID());
    }
    Telvaro::Test::LogCapture capture;
    EXPECT_EQ(nullptr, pool.getProxyData(3));
    EXPECT_TRUE(capture.contains("", "Assertion failed"));
}

// Proxy data pool their object whenever a slot drops the last handle to it, whether by replacement
// or by release.
TEST_F(TaskObjectPoolTest, ProxyDataReturnsReleasedAndReplacedObjectsToPool) {
    TaskObjectPool<Widget> pool(1);
    auto& data = *pool.getProxyData(0);
    WidgetPtr pA = pool.getObject();
    Widget* pRawA = pA.get();
    data.insertObject(0, pA);
    // This drops the test's handle so the slot holds A's last one; without it the replacement
    // would not pool A.
    pA = WidgetPtr();
    data.insertObject(0, pool.getObject());  // replaces A: A goes to the pool
    EXPECT_EQ(1u, pool.getUnusedCount());
    data.releaseObject(0);  // B goes to the pool too
    EXPECT_TRUE(data.getObject(0).isNull());
    EXPECT_EQ(2u, pool.getUnusedCount());
    // Trace: the pool holds A then B, so B comes out first. Its temporary handle dies unpooled, as
    // in the earlier test. The next call gives A.
    pool.getObject();
    EXPECT_EQ(pRawA, pool.getObject().get());

    // Held elsewhere: released from the slot, not pooled.
    WidgetPtr pHeld = pool.getObject();
    // The pool is now empty, so pHeld is a fresh object. Because pHeld also holds it, releasing
    // the slot only drops the slot's handle: nothing is pooled and pHeld becomes unique.
    data.insertObject(1, pHeld);
    data.releaseObject(1);
    EXPECT_TRUE(data.getObject(1).isNull());
    EXPECT_EQ(0u, pool.getUnusedCount());
    EXPECT_TRUE(pHeld.unique());
}

// Inserting a null handle through proxy data logs an assertion failure that names the null check.
TEST_F(TaskObjectPoolTest, NullInsertRaisesAssertion) {
    Telvaro::Test::LogCapture capture;
    TaskObjectPool<Widget> pool(1);
    pool.getProxyData(0)->insertObject(0, WidgetPtr());
    EXPECT_TRUE(capture.contains("voxmantle.thread.TaskObjectPool", "Assertion failed (! in_pObj.isNull())"));
}

// Trace: pUnused's object is taken back, then placed in data 0 slot 0. A new Widget goes to data 0
// slot 1 and pSurvivor to data 1 slot 4. pPooled is new and is taken back. That makes 4 live.
TEST_F(TaskObjectPoolTest, ClearEmptiesEverythingButObjectsHeldElsewhereSurvive) {
    Telvaro::Test::LogCapture capture;
    WidgetPtr pSurvivor;
    {
        TaskObjectPool<Widget> pool(2);
        WidgetPtr pUnused = pool.getObject();
        pool.takeBack(pUnused);
        pool.getProxyData(0)->insertObject(0, pool.getObject());  // the unused one
        pool.getProxyData(0)->insertObject(1, WidgetPtr(new Widget));
        pSurvivor = WidgetPtr(new Widget);
        pool.getProxyData(1)->insertObject(4, pSurvivor);
        WidgetPtr pPooled = pool.getObject();
        pool.takeBack(pPooled);
        EXPECT_EQ(4, Widget::s_iLive);

        // clear() empties the unused list and both proxy data, leaving only pSurvivor's object
        // alive. The object inserted next is new, so 2 are live until the pool's destructor brings
        // the count back to 1.
        pool.clear();
        EXPECT_EQ(0u, pool.getUnusedCount());
        EXPECT_EQ(0u, pool.getProxyData(0)->size());
        EXPECT_EQ(0u, pool.getProxyData(1)->size());
        EXPECT_EQ(1, Widget::s_iLive);
        pool.getProxyData(1)->insertObject(0, pool.getObject());
    }
    EXPECT_EQ(1, Widget::s_iLive);
    EXPECT_TRUE(pSurvivor.unique());
    EXPECT_TRUE(capture.contains("voxmantle.thread.TaskObjectPool", "destroying proxy 1", TRACE_LOG_LEVEL));
    EXPECT_TRUE(capture.contains("voxmantle.thread.TaskObjectPool", "m_objVector cleared for proxy 1", TRACE_LOG_LEVEL));
    // This releases the survivor so that TearDown sees zero live Widgets.
    pSurvivor = WidgetPtr();
}

} // namespace
