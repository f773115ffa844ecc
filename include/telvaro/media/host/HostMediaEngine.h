// HostMediaEngine<Ept>: a media engine whose endpoints (of type Ept, an
// Endpoint of the host-media framework) all live on one engine task.
//
// Other threads hold proxies (EndpointProxy.h, EndpointProcessorProxy.h);
// their registrations, events and releases reach the engine task as method
// objects on its activation queue.  There the engine finds or makes the
// endpoint of the proxy's endpoint id (m_eptMap, else one from the pool),
// initialises it according to the proxy kind, counts the proxies of each
// kind and enters the endpoint in the proxy table under the proxy id.  When
// neither a media-engine nor a processor proxy is left the endpoint leaves
// the map (a running device is told to stop); when its last proxy is gone
// it is reset and goes back to the pool.
//
// Proxy kinds: 0 media engine (one per endpoint), 1 processor (needs a call
// id until the endpoint's processor is initialised), 2 peer (at most two),
// 3 real time (at most two; registered at once, on the engine task).
// Breaking a rule raises an assertion; the limits are still served.
//
// The engine is an ordered task manager: its own thread serves the
// activation queue and starts the managed tasks in insertion order.
// getProxyRealTime and everything the proxies queue run on that thread;
// getProxyRealTime checks it.
#ifndef TELVARO_MEDIA_HOST_HOSTMEDIAENGINE_H
#define TELVARO_MEDIA_HOST_HOSTMEDIAENGINE_H

#include <hostmedia/HostMedia.h>

#include <media/MediaEngineImpl.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/ObjectPool.h>
#include <telvaro/Priority.h>
#include <telvaro/ServerTaskImpl.h>
#include <telvaro/UserDefHandlerOrderTaskManager.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

namespace Telvaro {
namespace Media {
namespace Host {

// Declared ahead because the engine's member definitions below name these proxy templates, and
// their headers are included only after the class.
template <class Engine>
class EndpointProxyMediaEngine;
template <class Engine>
class EndpointProcessorProxy;
template <class Engine>
class EndpointProcessorProxyImpl;
template <class Engine>
class EndpointProxyPeer;
template <class Engine>
class EndpointProxyRealTimeImpl;

// The engine keeps the endpoints in m_eptMap under their endpoint ids and keeps spare ones in
// m_pObjectPool. The server task's proxy table maps each proxy id to the endpoint that serves it.
// newProxy_i fills the table, proxyDtor_i empties it, and each endpoint's four per-kind counters
// decide when it leaves the map and when it returns to the pool.
template <class Ept>
class HostMediaEngine : public HostMediaEngineNoT,
                        public MediaEngineSendPeerDataImpl<PeerData>,
                        public ServerTaskImpl<Ept, CloneableEvent, UserDefHandlerOrderTaskManager> {
public:
    typedef ServerTaskImpl<Ept, CloneableEvent, UserDefHandlerOrderTaskManager> ServerTask;
    typedef typename ServerTask::ProxyInfo ProxyInfo;
    typedef typename ServerTask::ProxyData ProxyData;
    typedef typename ServerTask::Processor Processor;
    typedef CountedObjPtr<Ept, ReferenceCount> EndpointPtr;

    // The value each ProxyInfo's getProxyType returns. It selects the branch in newProxyOf and
    // proxyDtor_i.
    enum ProxyType { eMEDIA_ENGINE_PROXY = 0, ePROCESSOR_PROXY = 1, ePEER_PROXY = 2, eREALTIME_PROXY = 3 };

    // Base of every kind's info. newProxyOf and proxyDtor_i cast to it first and then to the
    // concrete info the type names, so a type that does not match its class fails the second cast.
    class ProxyInfoBase : public ProxyInfo {
    public:
        ~ProxyInfoBase() override {}
        virtual int getProxyType() const = 0;
    };

    // The map starts with 100 buckets. The pool and the allocator are owned here and live as long
    // as the engine.
    explicit HostMediaEngine(const char* in_szTaskName)
        : HostMediaEngineNoT(in_szTaskName), m_pObjectPool(new StackObjectPool<Ept>()), m_eptMap(100),
          m_pAllocator(new ObjAllocator()) {
        this->setTaskName(in_szTaskName);
    }

    // Teardown runs in this order: queued method objects first, then the map's endpoint pointers,
    // then the pool.
    ~HostMediaEngine() override {
        // Method objects still queued hold blocks of the engine's store:
        // they go before it.
        if (this->getTaskState() == Task::STOPPED_STATE) this->destroyQueuedMOs();
        // Dropping the map's pointers before the pool goes lets endpoints that are held nowhere
        // else be released while the pool still exists.
        m_eptMap.clear();
        m_pObjectPool.reset();
        // The proxy table's handles go with the server task part.
    }

    // --- Media engine ---
    MediaEngineEndpointNoT* newEngineEndpoint(const char* in_szCallId, unsigned long in_uiEptIndexInCall,
                                              MediaEngineEndpointCallback* in_pCallback, MediaEndpointSpec* in_pSpec,
                                              const char* in_szEptId) override;
    // Refuses a null or empty call id with an assertion and returns null, so no processor proxy
    // exists without one.
    MediaEndpointProcessor* getEndpointProcessor(const char* in_szEptId, const char* in_szCallId) override;

    // --- Proxy server ---
    Peer* getProxyPeer(const char* in_szEptId, const char* in_szCallId, const CallLogger& in_callLogger) override;
    // Must run on the engine task. It registers synchronously, so the endpoint is counted before
    // the caller gets the proxy.
    EndpointProxyRealTime* getProxyRealTime(const char* in_szEptId, const char* in_szCallId,
                                            const CallLogger& in_callLogger) override;

    // --- Engine task ---
    void onSvcEntry() override {
        // Recorded before anything else runs on this thread, so that every later isEngineThread
        // check made here passes. Before this, the stored id is the default one that names no
        // thread, and every check fails.
        m_engineThread.store(std::this_thread::get_id());
        // The engine thread runs above normal priority before the task manager's loop starts.
        this->setPriority(Priority(Priority::ABOVE_NORMAL));
        UserDefHandlerOrderTaskManager::onSvcEntry();
    }
    // Owns in_pInfo and deletes it on return. On failure it also puts a RefusedProxy in the table
    // under the proxy id.
    MOCallStatus newProxy_i(const ProxyData& in_data, ProxyInfo* in_pInfo) override;
    // newProxy_i's work; out_pEndpoint is the endpoint it looked up.
    MOCallStatus newProxyOf(const ProxyData& in_data, ProxyInfo* in_pInfo, EndpointPtr& out_pEndpoint);
    // Owns in_pInfo as well. It releases the table entry, lowers the kind's count, and may take
    // the endpoint out of the map or return it to the pool.
    MOCallStatus proxyDtor_i(ProxyData& io_data, ProxyInfo* in_pInfo) override;
    // Returns the mapped endpoint for the id, or moves a pooled one into the map under it. A null
    // or empty id is the key "", shared by every caller that gives none.
    EndpointPtr getEndpointById(const char* in_szEptId);
    // After a refused registration: an endpoint that no proxy names (all
    // counts 0) leaves the map and goes back to the pool, so a failed
    // initialisation does not keep it in use for ever.
    void dropUnusedEndpoint(EndpointPtr& io_pEndpoint);

    // True on the engine task's thread (false before it started).
    bool isEngineThread() const { return m_engineThread.load() == std::this_thread::get_id(); }
    // A non-owning handle to the engine's store, valid while the engine lives.
    LimitedObjPtr<ObjectAllocatorBase> getAllocator() { return LimitedObjPtr<ObjectAllocatorBase>(m_pAllocator.get()); }
    // Peer and real-time proxies queue their method objects in the engine's
    // store too.
    LimitedObjPtr<ObjectAllocatorBase> getObjectAllocator() override { return getAllocator(); }
    const ObjAllocator& getObjAllocator() const { return *m_pAllocator; }
    StackObjectPool<Ept>& getObjectPool() { return *m_pObjectPool; }
    // Counts endpoints in the map only. An endpoint reached only by peer or real-time proxies
    // after its media-engine and processor proxies went is no longer counted, though the pool does
    // not have it back yet.
    std::size_t getNumEndpointsInUse() const { return m_eptMap.size(); }

protected:
    const Logger& getSendPeerDataLogger() const override { return m_logger; }

private:
    // Stands in the proxy table for a proxy whose registration was refused:
    // its events are dropped, the first with a WARN.
    class RefusedProxy : public EventProcessor<CloneableEvent> {
    public:
        // Holds the proxy id only so its warning can name it.
        RefusedProxy(const Logger& in_logger, unsigned long in_ulId) : m_logger(in_logger), m_ulId(in_ulId) {}
        bool processEvent(const CloneableEvent& in_event) override {
            if (!m_bWarned) {
                TELVARO_LOG_WARN(m_logger, "events of proxy " << m_ulId << " dropped: its registration was refused ("
                                                            << in_event << ")");
                m_bWarned = true;
            }
            // Returns true for every event, whether or not it warned.
            return true;
        }

    private:
        CachedLLLogger m_logger;
        unsigned long m_ulId;
        bool m_bWarned = false;
    };

    // Spare endpoints. getEndpointById takes from it, and dropUnusedEndpoint and proxyDtor_i give
    // back reset ones.
    std::unique_ptr<StackObjectPool<Ept>> m_pObjectPool;
    // Endpoint id to endpoint, touched only on the engine task.
    std::unordered_map<std::string, EndpointPtr> m_eptMap;
    std::unique_ptr<ObjAllocator> m_pAllocator;
    // Atomic because isEngineThread may be called from any thread while onSvcEntry writes it.
    std::atomic<std::thread::id> m_engineThread{std::thread::id()};
};

} // namespace Host
} // namespace Media
} // namespace Telvaro

#include <telvaro/media/host/EndpointProcessorProxy.h>
#include <telvaro/media/host/EndpointProxy.h>

namespace Telvaro {
namespace Media {
namespace Host {

// Only builds the proxy, and the proxy queues its own registration. The returned proxy's id is
// valid at once, but the endpoint is bound only when the engine task runs NewProxy_MO.
template <class Ept>
MediaEngineEndpointNoT* HostMediaEngine<Ept>::newEngineEndpoint(const char* in_szCallId, unsigned long in_uiEptIndexInCall,
                                                                MediaEngineEndpointCallback* in_pCallback,
                                                                MediaEndpointSpec* in_pSpec, const char* in_szEptId) {
    TELVARO_TRACE_SCOPE(m_logger, "HostMediaEngine::newEngineEndpoint");
    // m_logger and m_hConfig are handed to the proxy. Its ProxyInfo refers to the logger, so the
    // engine must outlive the queued method objects.
    auto* pProxy = new EndpointProxyMediaEngine<HostMediaEngine>(*this, in_szCallId, in_uiEptIndexInCall, in_pCallback,
                                                                 in_pSpec, in_szEptId, m_logger, m_hConfig);
    TELVARO_LOG_DEBUG(m_logger, "Creating proxy for MediaEngEpt. EptId=" << (in_szEptId ? in_szEptId : "")
                                                                         << " Proxy ID=" << pProxy->getObjectID());
    return pProxy;
}

template <class Ept>
MediaEndpointProcessor* HostMediaEngine<Ept>::getEndpointProcessor(const char* in_szEptId, const char* in_szCallId) {
    TELVARO_TRACE_SCOPE(m_logger, "HostMediaEngine::getEndpointProcessor");
    // Both null and "" count as missing. This keeps every kind-1 registration from this path
    // carrying a call id.
    if (in_szCallId == nullptr || *in_szCallId == '\0') {
        Assertion(false, "(in_szCallId != __null && ACE_OS::strcmp(in_szCallId,\"\") != 0)", m_logger, __FILE__,
                  __LINE__);
        return nullptr;
    }
    // Builds the call side's object together with its first processor proxy, which queues its
    // registration right away.
    auto* pImpl = new EndpointProcessorProxyImpl<HostMediaEngine>(*this, in_szEptId, in_szCallId);
    TELVARO_LOG_DEBUG(m_logger, "Creating proxy for Processor. EptId=" << (in_szEptId ? in_szEptId : "")
                                                                       << " Proxy ID=" << pImpl->getProxyId());
    return pImpl;
}

// The peer proxy is placed in the engine's store under account "EndpointProxyPeer", and it queues
// its own registration from its constructor.
template <class Ept>
Peer* HostMediaEngine<Ept>::getProxyPeer(const char* in_szEptId, const char* in_szCallId, const CallLogger& in_callLogger) {
    TELVARO_TRACE_SCOPE(m_logger, "HostMediaEngine::getProxyPeer");
    auto* pProxy = new (getAllocator()) InObjectStore<EndpointProxyPeer<HostMediaEngine>, s_szEndpointProxyPeerAccount>(
        *this, in_szEptId, in_szCallId, in_callLogger);
    TELVARO_LOG_DEBUG(m_logger, "Creating proxy for Peer. EptId=" << (in_szEptId ? in_szEptId : "")
                                                                  << " Proxy ID=" << pProxy->getObjectID());
    return pProxy;
}

// The proxy's constructor does not register it. The clone below is handed to newProxy_i, which
// owns and deletes it, while the proxy keeps its own info.
template <class Ept>
EndpointProxyRealTime* HostMediaEngine<Ept>::getProxyRealTime(const char* in_szEptId, const char* in_szCallId,
                                                               const CallLogger& in_callLogger) {
    TELVARO_TRACE_SCOPE(m_logger, "HostMediaEngine::getProxyRealTime");
    // It registers at once: the table may be touched on the engine task only.
    Assertion(isEngineThread(), "isEngineThread()", m_logger, __FILE__, __LINE__);
    // The assertion above only reports. The proxy is still made and registered on whichever thread
    // called.
    auto* pProxy = new EndpointProxyRealTimeImpl<HostMediaEngine>(*this, in_szEptId, in_szCallId, in_callLogger);
    (void)newProxy_i(pProxy->getProxyData(), dynamic_cast<ProxyInfo*>(pProxy->getProxyInfo()->clone()));
    TELVARO_LOG_DEBUG(m_logger, "Creating proxy for EndpointRealTime. EptId=" << (in_szEptId ? in_szEptId : "")
                                                                              << " Proxy ID=" << pProxy->getObjectID());
    return pProxy;
}

// Lookup or creation only. Nothing here initialises or counts the endpoint; newProxyOf does that
// for each kind.
template <class Ept>
typename HostMediaEngine<Ept>::EndpointPtr HostMediaEngine<Ept>::getEndpointById(const char* in_szEptId) {
    const std::string strId(in_szEptId ? in_szEptId : "");
    auto ite = m_eptMap.find(strId);
    if (ite != m_eptMap.end()) return ite->second;
    // A null pointer means the pool had nothing to give, which is reported and returned as null.
    EndpointPtr pEndpoint = m_pObjectPool->getObject();
    if (pEndpoint.isNull()) {
        Assertion(false, "!pEndpoint.isNull()", m_logger, __FILE__, __LINE__);
        return EndpointPtr();
    }
    TELVARO_LOG_DEBUG(m_logger, "Created ept " << strId << " objectPool.size()=" << m_pObjectPool->size());
    // Emplace cannot find the key here, since find just missed. A refusal is still reported and
    // returns null instead of the pooled endpoint.
    auto result = m_eptMap.emplace(strId, pEndpoint);
    if (!result.second) {
        Assertion(false, "result.second", m_logger, __FILE__, __LINE__);
        return EndpointPtr();
    }
    return pEndpoint;
}

// Clears io_pEndpoint in every case. It pools the endpoint only if the map held the last other
// reference and the endpoint is in its final state.
template <class Ept>
void HostMediaEngine<Ept>::dropUnusedEndpoint(EndpointPtr& io_pEndpoint) {
    if (io_pEndpoint.isNull()) return;
    // Any non-zero count means some earlier proxy still uses the endpoint. Only the caller's
    // pointer is dropped, and the endpoint stays mapped.
    if (io_pEndpoint->m_ulNbMediaEngineProxies != 0 || io_pEndpoint->m_ulNbProcessorProxies != 0 ||
        io_pEndpoint->m_ulNbPeerProxies != 0 || io_pEndpoint->m_ulNbRealTimeProxies != 0) {
        io_pEndpoint = EndpointPtr();
        return;
    }
    // Searched by pointer rather than by id, because the key an endpoint was mapped under need not
    // be its own id.
    for (auto ite = m_eptMap.begin(); ite != m_eptMap.end(); ++ite) {
        if (ite->second.get() == io_pEndpoint.get()) {
            m_eptMap.erase(ite);
            break;
        }
    }
    // For example, an endpoint fresh from the pool whose initialize failed is held only by the map
    // and by io_pEndpoint. After the erase it is unique, so it is reset and pooled.
    if (io_pEndpoint.unique() && io_pEndpoint->isInFinalState()) {
        io_pEndpoint->reset();
        typename StackObjectPool<Ept>::ObjPtr pObject;
        pObject.swap(io_pEndpoint);
        (void)m_pObjectPool->takeBack(pObject);
    }
    // Also drops an endpoint that is still shared or not in its final state. That endpoint leaves
    // the map without being pooled.
    io_pEndpoint = EndpointPtr();
}

template <class Ept>
MOCallStatus HostMediaEngine<Ept>::newProxy_i(const ProxyData& in_data, ProxyInfo* in_pInfo) {
    TELVARO_TRACE_SCOPE(m_logger, "HostMediaEngine::newProxy_i");
    // Deleted on every return path, so newProxyOf only borrows in_pInfo.
    std::unique_ptr<ProxyInfo> pOwned(in_pInfo);
    Assertion(isEngineThread(), "isEngineThread()", m_logger, __FILE__, __LINE__);
    EndpointPtr pEndpoint;
    // pEndpoint comes back set to whatever endpoint the lookup reached, even on failure, so the
    // drop below can undo a fresh lookup.
    const MOCallStatus status = newProxyOf(in_data, in_pInfo, pEndpoint);
    if (status != MOCALL_SUCCESS) {
        dropUnusedEndpoint(pEndpoint);
        // The proxy's events find a stand-in that drops them with one WARN.
        if (in_data.isSet() && !in_data.getContainer().isNull()) {
            // Filling the proxy's id in the table lets its later events and its release be told
            // apart in proxyDtor_i, which frees the entry without touching any counts.
            in_data.getContainer()->insertObject(
                in_data.getObjectID(),
                typename TaskObjectContainer<Processor>::ObjPtr(new RefusedProxy(m_logger, in_data.getObjectID())));
        }
    }
    return status;
}

// Success is returned only after the endpoint has been initialised for the kind and its counter
// raised. Every failure path returns before any counter changes.
template <class Ept>
MOCallStatus HostMediaEngine<Ept>::newProxyOf(const ProxyData& in_data, ProxyInfo* in_pInfo, EndpointPtr& pEndpoint) {
    auto* pBase = dynamic_cast<ProxyInfoBase*>(in_pInfo);
    if (pBase == nullptr) {
        Assertion(false, "TELVARO_STATIC_DYNCAST_ASSERT(ProxyInfoBase, in_pNewProxyInfo) != 0", m_logger, __FILE__,
                  __LINE__);
        return MOCALL_FAILURE;
    }
    // An unknown type falls through to the default branch, which asserts and returns success with
    // no endpoint, so nothing is entered in the table.
    switch (pBase->getProxyType()) {
    case eMEDIA_ENGINE_PROXY: {
        auto* pInfo = dynamic_cast<typename EndpointProxyMediaEngine<HostMediaEngine>::ProxyInfo*>(pBase);
        if (pInfo == nullptr) return MOCALL_FAILURE;
        pEndpoint = getEndpointById(pInfo->m_strEptId.c_str());
        if (pEndpoint.isNull()) {
            Assertion(false, "!pEndpoint.isNull()", m_logger, __FILE__, __LINE__);
            return MOCALL_FAILURE;
        }
        // Binds the endpoint to this engine with the proxy's ids, configuration and the engine's
        // store. This runs for every media-engine registration, even on an endpoint already
        // mapped.
        if (!pEndpoint->initialize(this, *this, pInfo->m_strEptId.c_str(), pInfo->m_strCallId.c_str(),
                                   pInfo->m_hMEConfig, getAllocator())) {
            Assertion(false,
                      "pEndpoint->initialize( &*this, *this, pProxyInfo->m_strEptId.c_str(), "
                      "pProxyInfo->m_strCallId.c_str(), pProxyInfo->m_hMEConfig, getAllocator())",
                      m_logger, __FILE__, __LINE__);
            return MOCALL_FAILURE;
        }
        // Passes the index in the call and the callback that engine events will reach.
        if (!pEndpoint->initMediaEngEndpoint(pInfo->m_uiEptIndexInCall, pInfo->m_pNewCallback)) {
            Assertion(false,
                      "pEndpoint->initMediaEngEndpoint( pProxyInfo->m_uiEptIndexInCall, pProxyInfo->m_pNewCallback )",
                      m_logger, __FILE__, __LINE__);
            return MOCALL_FAILURE;
        }
        // The counter is raised even when it passes 1. The assertion only reports a second
        // media-engine proxy.
        ++pEndpoint->m_ulNbMediaEngineProxies;
        Assertion(1 == pEndpoint->m_ulNbMediaEngineProxies, "1 == pEndpoint->m_ulNbMediaEngineProxies", m_logger,
                  __FILE__, __LINE__);
        break;
    }
    case ePROCESSOR_PROXY: {
        auto* pInfo = dynamic_cast<typename EndpointProcessorProxy<HostMediaEngine>::ProxyInfo*>(pBase);
        if (pInfo == nullptr) return MOCALL_FAILURE;
        pEndpoint = getEndpointById(pInfo->m_strEptId.c_str());
        if (pEndpoint.isNull()) {
            Assertion(false, "!pEndpoint.isNull()", m_logger, __FILE__, __LINE__);
            return MOCALL_FAILURE;
        }
        // The first processor proxy of an endpoint needs a call id. Later ones may come without
        // one, because the processor is then already initialised.
        if (!pEndpoint->m_bProcessorInitialized && pInfo->m_strCallId.empty()) {
            Assertion(false, "pProcInfo->m_strCallId != \"\"", m_logger, __FILE__, __LINE__);
            return MOCALL_FAILURE;
        }
        // The processor is initialised once per endpoint, using the tone set the endpoint names
        // for its id, and stays so until the endpoint is reset.
        if (!pEndpoint->m_bProcessorInitialized) {
            const bool bResult = pEndpoint->initProcessor(getToneDetectorFactory(), getToneBank(),
                                                          pEndpoint->getToneSetName(pInfo->m_strEptId.c_str()),
                                                          pInfo->m_strEptId.c_str(), m_hConfig,
                                                          pInfo->m_strCallId.c_str());
            if (!bResult) {
                Assertion(false, "bResult && \"Failed to initialize processor\"", m_logger, __FILE__, __LINE__);
                return MOCALL_FAILURE;
            }
        }
        // Unlike the media-engine branch, this uses the engine's own configuration rather than a
        // configuration carried by the proxy.
        if (!pEndpoint->initialize(this, *this, pInfo->m_strEptId.c_str(), pInfo->m_strCallId.c_str(), m_hConfig,
                                   getAllocator())) {
            Assertion(false, "bResult && \"Failed to initialize endpoint\"", m_logger, __FILE__, __LINE__);
            return MOCALL_FAILURE;
        }
        ++pEndpoint->m_ulNbProcessorProxies;
        break;
    }
    case ePEER_PROXY: {
        auto* pInfo = dynamic_cast<typename EndpointProxyPeer<HostMediaEngine>::ProxyInfo*>(pBase);
        if (pInfo == nullptr) return MOCALL_FAILURE;
        pEndpoint = getEndpointById(pInfo->m_strEptId.c_str());
        if (pEndpoint.isNull()) {
            Assertion(false, "!pEndpoint.isNull()", m_logger, __FILE__, __LINE__);
            return MOCALL_FAILURE;
        }
        // Peer and real-time proxies only find the endpoint and count. They do not initialise it,
        // so one reached only this way keeps whatever id it last had.
        ++pEndpoint->m_ulNbPeerProxies;
        // A third peer is still counted and served. The assertion only reports it.
        Assertion(2 >= pEndpoint->m_ulNbPeerProxies, "2 >= pEndpoint->m_ulNbPeerProxies", m_logger, __FILE__, __LINE__);
        break;
    }
    case eREALTIME_PROXY: {
        auto* pInfo = dynamic_cast<typename EndpointProxyRealTimeImpl<HostMediaEngine>::ProxyInfo*>(pBase);
        if (pInfo == nullptr) return MOCALL_FAILURE;
        pEndpoint = getEndpointById(pInfo->m_strEptId.c_str());
        if (pEndpoint.isNull()) {
            Assertion(false, "!pEndpoint.isNull()", m_logger, __FILE__, __LINE__);
            return MOCALL_FAILURE;
        }
        ++pEndpoint->m_ulNbRealTimeProxies;
        Assertion(2 >= pEndpoint->m_ulNbRealTimeProxies, "2 >= pEndpoint->m_ulNbRealTimeProxies", m_logger, __FILE__,
                  __LINE__);
        break;
    }
    default:
        Assertion(false, "false && \"Unknown proxy type\"", m_logger, __FILE__, __LINE__);
        break;
    }
    // The table's pointer to the endpoint is what keeps it alive for this proxy and what
    // proxyDtor_i later releases.
    if (in_data.isSet() && !in_data.getContainer().isNull() && !pEndpoint.isNull()) {
        in_data.getContainer()->insertObject(in_data.getObjectID(), typename TaskObjectContainer<Processor>::ObjPtr(pEndpoint));
    }
    return MOCALL_SUCCESS;
}

// Runs once per proxy release, on the engine task.
template <class Ept>
MOCallStatus HostMediaEngine<Ept>::proxyDtor_i(ProxyData& io_data, ProxyInfo* in_pInfo) {
    TELVARO_TRACE_SCOPE(m_logger, "HostMediaEngine::proxyDtor_i");
    Assertion(isEngineThread(), "isEngineThread()", m_logger, __FILE__, __LINE__);
    std::unique_ptr<ProxyInfo> pOwned(in_pInfo);
    EndpointPtr pEndpoint;
    // Counts as registered only if the proxy data names a container. Otherwise there is nothing to
    // look up.
    const bool bRegistered = io_data.isSet() && !io_data.getContainer().isNull();
    if (bRegistered) {
        typename TaskObjectContainer<Processor>::ObjPtr pObject = io_data.getObject();
        // The dynamic cast yields null when the table entry is a RefusedProxy rather than an
        // endpoint.
        if (!pObject.isNull()) pEndpoint = EndpointPtr(pObject, DynamicCast);
    }
    if (pEndpoint.isNull()) {
        typename TaskObjectContainer<Processor>::ObjPtr pObject = io_data.getObject();
        // A refused proxy raised no counter, so only its table entry is freed.
        if (!pObject.isNull() && dynamic_cast<RefusedProxy*>(pObject.get()) != nullptr) {
            io_data.getContainer()->releaseObject(io_data.getObjectID());  // its registration was refused
            return MOCALL_SUCCESS;
        }
        // Any other missing entry is reported but still answers success, and nothing is counted
        // down.
        Assertion(false, "!pEndpoint.isNull()", m_logger, __FILE__, __LINE__);
        return MOCALL_SUCCESS;
    }
    const unsigned long ulId = io_data.getObjectID();
    // Releasing first drops the table's reference, so pEndpoint and the map's entry may be the
    // only references left.
    io_data.getContainer()->releaseObject(ulId);
    // Cleared so the proxy data no longer names the released id.
    io_data = ProxyData();
    auto* pBase = dynamic_cast<ProxyInfoBase*>(in_pInfo);
    if (pBase == nullptr) {
        Assertion(false, "TELVARO_STATIC_DYNCAST_ASSERT(ProxyInfoBase, &*pProxyInfo) != 0", m_logger, __FILE__, __LINE__);
    } else {
        switch (pBase->getProxyType()) {
        case eMEDIA_ENGINE_PROXY:
            // The media-engine side is reset before its count drops, so an endpoint's next
            // media-engine proxy starts afresh.
            pEndpoint->resetMediaEngEndpoint();
            TELVARO_LOG_DEBUG(m_logger, "Released proxy for MediaEngEpt. EptId=" << pEndpoint->getEptId() << "ID=" << ulId);
            --pEndpoint->m_ulNbMediaEngineProxies;
            break;
        case ePROCESSOR_PROXY:
            TELVARO_LOG_DEBUG(m_logger, "Released proxy for Processor EptId=" << pEndpoint->getEptId() << "ID=" << ulId);
            --pEndpoint->m_ulNbProcessorProxies;
            break;
        case ePEER_PROXY:
            TELVARO_LOG_DEBUG(m_logger, "Released proxy for Peer EptId=" << pEndpoint->getEptId() << "ID=" << ulId);
            --pEndpoint->m_ulNbPeerProxies;
            break;
        case eREALTIME_PROXY:
            TELVARO_LOG_DEBUG(m_logger, "Released proxy for EndpointRealTime EptId=" << pEndpoint->getEptId() << "ID="
                                                                                   << ulId);
            --pEndpoint->m_ulNbRealTimeProxies;
            break;
        default:
            Assertion(false, "false && \"Unknown proxy type\"", m_logger, __FILE__, __LINE__);
            break;
        }
    }
    // For example, with counts 1 media engine, 1 processor and 1 peer: releasing the media-engine
    // proxy leaves the endpoint mapped. Releasing the processor then takes it out of the map, but
    // the peer's table entry still holds it, so it is pooled only at the peer's release.
    if (pEndpoint->m_ulNbProcessorProxies == 0 && pEndpoint->m_ulNbMediaEngineProxies == 0) {
        auto ite = m_eptMap.find(pEndpoint->getEptId());
        // The map key may differ from getEptId, so a miss falls back to a search by pointer.
        if (ite == m_eptMap.end() || ite->second.get() != pEndpoint.get()) {
            // An endpoint only peer or real-time proxies reached was never
            // told its id: find it by what the entry holds.
            for (ite = m_eptMap.begin(); ite != m_eptMap.end() && ite->second.get() != pEndpoint.get(); ++ite) {
            }
        }
        if (ite != m_eptMap.end()) m_eptMap.erase(ite);
        // Real-time proxies still use the endpoint, so its device is stopped right away, on this
        // thread, through the endpoint's own event handling.
        if (pEndpoint->m_ulNbRealTimeProxies != 0) {
            (void)pEndpoint->processEvent(EndpointRealTimeEvent(EndpointEvent::eENDPOINT_RT_STOP_DEVICE));
        }
    }
    // Unique only once the map and every table entry have let go, so for example a remaining peer
    // or real-time proxy defers pooling to its own release.
    if (pEndpoint.unique()) {
        TELVARO_LOG_DEBUG(m_logger, "Released ept " << pEndpoint->getEptId());
        TELVARO_LOG_DEBUG(m_logger, "ProxyDtor_i objectPool.size()=" << m_pObjectPool->size());
        // An endpoint that is not in its final state is reported and is not pooled.
        if (pEndpoint->isInFinalState()) {
            pEndpoint->reset();
            typename StackObjectPool<Ept>::ObjPtr pObject;
            pObject.swap(pEndpoint);
            // A refused take-back is the only failure this method returns.
            if (!m_pObjectPool->takeBack(pObject)) {
                Assertion(false, "m_pObjectPool->takeBack( pObject )", m_logger, __FILE__, __LINE__);
                return MOCALL_FAILURE;
            }
            TELVARO_LOG_DEBUG(m_logger, "numObjNotInPool=" << m_pObjectPool->getNumObjNotInPool());
        } else {
            Assertion(false, "pEndpoint->isInFinalState()", m_logger, __FILE__, __LINE__);
        }
    }
    return MOCALL_SUCCESS;
}

} // namespace Host
} // namespace Media
} // namespace Telvaro

#endif
