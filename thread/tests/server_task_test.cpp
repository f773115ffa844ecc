// The proxies of a server task: an event handed to a proxy is queued in a
// method object from the server's object store; when the store has no
// room for it, the proxy answers false and the event is deleted, not lost
// and not thrown at the caller.
#include <telvaro/EventIf.h>
#include <telvaro/ServerTaskImpl.h>
#include <telvaro/UserDefHandlerOrderTaskManager.h>

#include <gtest/gtest.h>

#include <ace/Method_Request.h>

#include <memory>
#include <ostream>

using namespace Telvaro;

namespace {

// An event that counts its live instances.
class CountedEvent : public virtual CloneableEvent {
public:
    CountedEvent() { ++s_iLive; }
    CountedEvent(const CountedEvent&) : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent() {
        ++s_iLive;
    }
    ~CountedEvent() override { --s_iLive; }
    std::ostream& write(std::ostream& out) const override { return out << "counted"; }
    Cloneable* clone() const override { return new CountedEvent(*this); }
    static int s_iLive;
};
int CountedEvent::s_iLive = 0;

// A store that never has room.
class FullStore : public ObjectAllocatorBase {
public:
    void* getObjectStore(unsigned long, const char*) override {
        ++m_iAsked;
        return nullptr;
    }
    void deallocateBlock(ObjectAllocatorBase**, unsigned long, const char*) override {}
    int m_iAsked = 0;
};

typedef ServerTaskImpl<EventProcessor<CloneableEvent>, CloneableEvent, UserDefHandlerOrderTaskManager> ServerBase;

// A server whose method objects come from the store given (none: the
// fallback block allocator).  It is never started: the test reads its queue.
class TestServer : public ServerBase {
public:
    class Info : public ProxyInfo {
    public:
        Cloneable* clone() const override { return new Info; }
    };

    explicit TestServer(ObjectAllocatorBase* in_pStore) : m_pStore(in_pStore) {}
    MOCallStatus newProxy_i(const ProxyData&, ProxyInfo* in_pInfo) override {
        delete in_pInfo;
        return MOCALL_SUCCESS;
    }
    MOCallStatus proxyDtor_i(ProxyData&, ProxyInfo* in_pInfo) override {
        delete in_pInfo;
        return MOCALL_SUCCESS;
    }
    LimitedObjPtr<ObjectAllocatorBase> getObjectAllocator() override {
        return LimitedObjPtr<ObjectAllocatorBase>(m_pStore);
    }

private:
    ObjectAllocatorBase* m_pStore;
};

TEST(ServerTaskProxy, AnEventWithoutRoomForItsMethodObjectIsDeletedAndRefused) {
    FullStore full;
    const struct {
        const char* szName;
        ObjectAllocatorBase* pStore;
        bool bQueued;
    } cases[] = {
        {"the fallback allocator", nullptr, true},
        {"a store without room", &full, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        CountedEvent::s_iLive = 0;
        TestServer server(c.pStore);
        {
            TestServer::ProxyImpl proxy(server, new TestServer::Info);
            bool bQueued = !c.bQueued;
            EXPECT_NO_THROW(bQueued = proxy.enqueueEvent_MO(new CountedEvent, "ServerTaskProxyTest", 0));
            EXPECT_EQ(c.bQueued, bQueued);
            // A queued event lives in its method object until that is done
            // with; a refused one is gone at once.
            EXPECT_EQ(c.bQueued ? 1 : 0, CountedEvent::s_iLive);
        }
        ACE_Activation_Queue& queue = server.getServerQueue();
        EXPECT_EQ(c.bQueued ? 1u : 0u, queue.method_count());
        ACE_Time_Value now = ACE_Time_Value::zero;
        while (!queue.is_empty()) std::unique_ptr<ACE_Method_Request>(queue.dequeue(&now));
        EXPECT_EQ(0, CountedEvent::s_iLive);
    }
    EXPECT_EQ(1, full.m_iAsked);
}

} // namespace
