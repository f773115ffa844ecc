// A task that serves objects to other threads through proxies.
//
// ServerTaskImpl<Obj, E, Manager> is a task (its Manager type, a virtual
// base) that keeps a table of event processors by proxy id.  A proxy takes
// its id from the task's thread-safe id generator on the caller's thread,
// then queues a NewProxy_MO (registration, with a description of the proxy
// it owns); every event the proxy sends is a ServerTaskEvent_MO (or, made
// in place, a ServerTaskInlineEvent_MO) addressed by the id; its destructor queues a ProxyDtor_MO, after which the task
// gives the id back.  All three have priority 0, so one proxy's
// registration, events and release are served in the order they were
// issued.  newProxy_i and proxyDtor_i, which decide what a registration and
// a release do, belong to the concrete server.  The method objects a
// proxy queues come from the server's object store (getObjectAllocator;
// empty: the fallback block allocator), accounts named after their classes.
//
// The table and the objects are touched on the task's thread only.
#ifndef TELVARO_SERVERTASKIMPL_H
#define TELVARO_SERVERTASKIMPL_H

#include <telvaro/EventProcessor.h>
#include <telvaro/EventProcessorProxy.h>
#include <telvaro/IDGenerator.h>
#include <telvaro/InObjectStore.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/MethodObject.h>
#include <telvaro/Object.h>
#include <telvaro/Task.h>
#include <telvaro/TaskObjectContainer.h>

#include <ace/Method_Request.h>

#include <utility>

namespace Telvaro {

inline constexpr char s_szNewProxyMOAccount[] = "NewProxy_MO";
inline constexpr char s_szProxyDtorMOAccount[] = "ProxyDtor_MO";
inline constexpr char s_szServerTaskEventMOAccount[] = "ServerTaskEvent_MO";

template <class Obj, class E, class Manager>
class ServerTaskImpl : public virtual Manager {
public:
    typedef EventProcessor<E> Processor;
    typedef TaskObjectProxyData<Processor> ProxyData;

    // The description of one proxy, as its registration and release carry it.
    class ProxyInfo : public virtual Cloneable {
    public:
        ~ProxyInfo() override {}
    };

    class NewProxy_MO : public MethodObject {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("NewProxy_MO")
        NewProxy_MO(ServerTaskImpl& in_server, const ProxyData& in_data, ProxyInfo* in_pInfo)
            : MethodObject(0), m_server(in_server), m_data(in_data), m_pInfo(in_pInfo) {}
        ~NewProxy_MO() override { delete m_pInfo; }
        NewProxy_MO(const NewProxy_MO&) = delete;
        NewProxy_MO& operator=(const NewProxy_MO&) = delete;
        int call() override {
            ProxyInfo* pInfo = m_pInfo;
            m_pInfo = nullptr;
            return m_server.newProxy_i(m_data, pInfo);
        }

    private:
        ServerTaskImpl& m_server;
        ProxyData m_data;
        ProxyInfo* m_pInfo;
    };

    class ProxyDtor_MO : public MethodObject {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("ProxyDtor_MO")
        ProxyDtor_MO(ServerTaskImpl& in_server, const ProxyData& in_data, ProxyInfo* in_pInfo)
            : MethodObject(0), m_server(in_server), m_data(in_data), m_pInfo(in_pInfo) {}
        ~ProxyDtor_MO() override { delete m_pInfo; }
        ProxyDtor_MO(const ProxyDtor_MO&) = delete;
        ProxyDtor_MO& operator=(const ProxyDtor_MO&) = delete;
        int call() override {
            ProxyInfo* pInfo = m_pInfo;
            m_pInfo = nullptr;
            const unsigned long ulId = m_data.getObjectID();
            const int iStatus = m_server.proxyDtor_i(m_data, pInfo);
            // Only now may the id serve another proxy.
            m_server.getProxyIdGenerator().takeBack(ulId);
            return iStatus;
        }

    private:
        ServerTaskImpl& m_server;
        ProxyData m_data;
        ProxyInfo* m_pInfo;
    };

    class ServerTaskEvent_MO : public MethodObject {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("ServerTaskEvent_MO")
        ServerTaskEvent_MO(const ProxyData& in_data, E* in_pEvent) : MethodObject(0), m_data(in_data), m_pEvent(in_pEvent) {}
        ~ServerTaskEvent_MO() override { delete m_pEvent; }
        ServerTaskEvent_MO(const ServerTaskEvent_MO&) = delete;
        ServerTaskEvent_MO& operator=(const ServerTaskEvent_MO&) = delete;
        int call() override {
            typename TaskObjectContainer<Processor>::ObjPtr pObject = m_data.getObject();
            if (pObject.isNull() || m_pEvent == nullptr) return MOCALL_SUCCESS;  // released or never registered
            return pObject->processEvent(*m_pEvent) ? MOCALL_SUCCESS : MOCALL_FAILURE;
        }

    private:
        ProxyData m_data;
        E* m_pEvent;
    };

    // The same with the event made inside the method object: one
    // allocation per event instead of two.
    template <class Ev>
    class ServerTaskInlineEvent_MO : public MethodObject {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("ServerTaskInlineEvent_MO")
        template <class... A>
        explicit ServerTaskInlineEvent_MO(const ProxyData& in_data, A&&... in_args)
            : MethodObject(0), m_data(in_data), m_event(std::forward<A>(in_args)...) {}
        ServerTaskInlineEvent_MO(const ServerTaskInlineEvent_MO&) = delete;
        ServerTaskInlineEvent_MO& operator=(const ServerTaskInlineEvent_MO&) = delete;
        int call() override {
            typename TaskObjectContainer<Processor>::ObjPtr pObject = m_data.getObject();
            if (pObject.isNull()) return MOCALL_SUCCESS;  // released or never registered
            return pObject->processEvent(m_event) ? MOCALL_SUCCESS : MOCALL_FAILURE;
        }

    private:
        ProxyData m_data;
        Ev m_event;
    };

    // The part of every proxy that talks to the server: id, queue, table,
    // the server and the proxy's own description (owned).
    class ProxyImpl : public EventProcessorProxy<E> {
    public:
        ProxyImpl(ServerTaskImpl& in_server, ProxyInfo* in_pInfo)
            : EventProcessorProxy<E>(in_server.getProxyIdGenerator(), in_server.getServerQueue(),
                                     in_server.getProxyTable()),
              m_pServer(&in_server), m_pInfo(in_pInfo) {}
        ~ProxyImpl() override { delete m_pInfo; }
        ProxyImpl(const ProxyImpl&) = delete;
        ProxyImpl& operator=(const ProxyImpl&) = delete;

        // Takes in_pEvent in every case: when no method object can be had
        // for it, the event is deleted and the answer is false.
        bool enqueueEvent_MO(E* in_pEvent, const char* in_szName, unsigned long in_uiPriority) override {
            ServerTaskEvent_MO* pMO = nullptr;
            try {
                pMO = new (m_pServer->getObjectAllocator())
                    InObjectStore<ServerTaskEvent_MO, s_szServerTaskEventMOAccount>(this->getProxyData(), in_pEvent);
            } catch (...) {
                delete in_pEvent;
                return false;
            }
            pMO->priority(in_uiPriority);
            return Task::enqueue(this->m_activationQueue, pMO, in_szName);
        }
        // Queues an event of type Ev made from in_args inside its method
        // object; true when queued.
        template <class Ev, class... A>
        bool enqueueNewEvent_MO(const char* in_szName, unsigned long in_uiPriority, A&&... in_args) {
            auto* pMO = new ServerTaskInlineEvent_MO<Ev>(this->getProxyData(), std::forward<A>(in_args)...);
            pMO->priority(in_uiPriority);
            return Task::enqueue(this->m_activationQueue, pMO, in_szName);
        }
        ProxyInfo* getProxyInfo() const { return m_pInfo; }

    protected:
        // Queues the registration with a clone of the description.
        bool queueRegistration(const char* in_szName) {
            ProxyInfo* pClone = dynamic_cast<ProxyInfo*>(m_pInfo->clone());
            return Task::enqueue(this->m_activationQueue,
                                 new (m_pServer->getObjectAllocator())
                                     InObjectStore<NewProxy_MO, s_szNewProxyMOAccount>(*m_pServer, this->getProxyData(), pClone),
                                 in_szName);
        }
        // Queues the release, handing the description over.
        bool queueRelease(const char* in_szName) {
            ProxyInfo* pInfo = m_pInfo;
            m_pInfo = nullptr;
            return Task::enqueue(this->m_activationQueue,
                                 new (m_pServer->getObjectAllocator())
                                     InObjectStore<ProxyDtor_MO, s_szProxyDtorMOAccount>(*m_pServer, this->getProxyData(), pInfo),
                                 in_szName);
        }

        ServerTaskImpl* m_pServer;
        ProxyInfo* m_pInfo;
    };

    ServerTaskImpl() {}
    ~ServerTaskImpl() override {}
    ServerTaskImpl(const ServerTaskImpl&) = delete;
    ServerTaskImpl& operator=(const ServerTaskImpl&) = delete;

    // On the task's thread; each owns in_pInfo.
    virtual MOCallStatus newProxy_i(const ProxyData& in_data, ProxyInfo* in_pInfo) = 0;
    virtual MOCallStatus proxyDtor_i(ProxyData& io_data, ProxyInfo* in_pInfo) = 0;

    // The store of the method objects of ProxyImpl proxies; called from any
    // thread.  None here: the fallback block allocator.
    virtual LimitedObjPtr<ObjectAllocatorBase> getObjectAllocator() { return LimitedObjPtr<ObjectAllocatorBase>(); }

    IDGenerator& getProxyIdGenerator() { return m_idGenerator; }
    TaskObjectVector<Processor>& getProxyTable() { return m_objectTable; }
    ACE_Activation_Queue& getServerQueue() { return this->getActivationQueue(); }

protected:
    TSStackIDGenerator m_idGenerator;
    TaskObjectVector<Processor> m_objectTable;
};

} // namespace Telvaro

#endif
