// The proxies through which other threads reach an endpoint of a
// HostMediaEngine (included by HostMediaEngine.h):
//
//  - EndpointProxyMediaEngine (kind 0): the engine endpoint the call side
//    gets from newEngineEndpoint; configure, start, stop and peer data;
//  - EndpointProxyPeer (kind 2): a Peer; connect and disconnect events and
//    peer data;
//  - EndpointProxyRealTimeImpl (kind 3): the real-time side's road back to
//    its endpoint; registered at once by getProxyRealTime on the engine
//    task.
//
// Each takes its id from the engine's generator when made, queues (or for
// kind 3 runs) its registration, sends its events at priority 0 addressed
// by that id and queues its release when deleted.  A proxy serves one
// holder at a time and takes no lock.
#ifndef TELVARO_MEDIA_HOST_ENDPOINTPROXY_H
#define TELVARO_MEDIA_HOST_ENDPOINTPROXY_H

#include <telvaro/media/host/HostMediaEngine.h>

#include <telvaro/InObjectStore.h>
#include <telvaro/LoggingIdLogger.h>
#include <telvaro/ObjectAllocatorBase.h>
#include <telvaro/StatisticComputer.h>
#include <telvaro/TimeSource.h>

#include <ace/Time_Value.h>

#include <memory>

namespace Telvaro {
namespace Media {
namespace Host {

// The accounts of what the peer and real-time proxies put in object stores.
inline constexpr char s_szEndpointProxyPeerAccount[] = "EndpointProxyPeer";
inline constexpr char s_szConnectPeerEvtAccount[] = "ConnectPeerEvt";
inline constexpr char s_szDisconnectPeerEvtAccount[] = "DisconnectPeerEvt";
inline constexpr char s_szConnectPeerCompletedEvtAccount[] = "ConnectPeerCompletedEvt";
inline constexpr char s_szDisconnectPeerCompletedEvtAccount[] = "DisconnectPeerCompletedEvt";
inline constexpr char s_szSendPeerDataEventAccount[] = "SendPeerDataEvent";
inline constexpr char s_szUninstallCompletedEvtAccount[] = "UninstallCompletedEvt";
inline constexpr char s_szEndpointRealTimeEventAccount[] = "EndpointRealTimeEvent";
inline constexpr char s_szComposedEndpointRealTimeEventAccount[] = "ComposedEndpointRealTimeEvent";

template <class Engine>
class EndpointProxyMediaEngine : public MediaEngEptProxy<PeerData> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("EndpointProxyMediaEngine <_HostMediaEngine>")

    class ProxyInfo : public Engine::ProxyInfoBase {
    public:
        ProxyInfo(unsigned long in_uiIndex, const char* in_szEptId, const char* in_szCallId,
                  MediaEndpointCallback* in_pCallback, const Logger& in_logger, const TSHandle<ROConfiguration>& in_hConfig)
            : m_uiEptIndexInCall(in_uiIndex), m_strEptId(in_szEptId ? in_szEptId : ""),
              m_strCallId(in_szCallId ? in_szCallId : ""), m_pNewCallback(in_pCallback), m_logger(in_logger),
              m_hMEConfig(in_hConfig) {}
        ProxyInfo(const ProxyInfo&) = default;
        ~ProxyInfo() override {}
        Cloneable* clone() const override { return new ProxyInfo(*this); }
        int getProxyType() const override { return Engine::eMEDIA_ENGINE_PROXY; }

        unsigned long m_uiEptIndexInCall;
        std::string m_strEptId;
        std::string m_strCallId;
        MediaEndpointCallback* m_pNewCallback;
        const Logger& m_logger;
        TSHandle<ROConfiguration> m_hMEConfig;
    };

    EndpointProxyMediaEngine(Engine& in_engine, const char* in_szCallId, unsigned long in_uiEptIndexInCall,
                             MediaEngineEndpointCallback* in_pNewCallback, MediaEndpointSpec* in_pSpec,
                             const char* in_szEptId, Logger& in_logger, TSHandle<ROConfiguration>& in_hConfig)
        : MediaEngEptProxy<PeerData>(in_pSpec, in_engine.getProxyIdGenerator(), in_engine.getServerQueue(),
                                     in_engine.getProxyTable()),
          m_engine(in_engine), m_logger(in_logger), m_hConfig(in_hConfig) {
        TELVARO_TRACE_SCOPE(m_logger, "EndpointProxyMediaEngine::EndpointProxyMediaEngine");
        TELVARO_LOG_DEBUG(m_logger, "Allocated media engine proxy ID=" << this->getObjectID());
        auto* pInfo = new ProxyInfo(in_uiEptIndexInCall, in_szEptId, in_szCallId, in_pNewCallback, m_logger, m_hConfig);
        (void)Task::enqueue(this->m_activationQueue,
                            new typename Engine::ServerTask::NewProxy_MO(m_engine, this->getProxyData(), pInfo),
                            "EndpointProxyMediaEngine::EndpointProxyMediaEngine");
    }

    ~EndpointProxyMediaEngine() override {
        TELVARO_TRACE_SCOPE(m_logger, "EndpointProxyMediaEngine::~EndpointProxyMediaEngine");
        TELVARO_LOG_DEBUG(m_logger, "Releasing proxy ID=" << this->getObjectID());
        auto* pInfo = new ProxyInfo(0, "", "", nullptr, m_logger, m_hConfig);
        (void)Task::enqueue(this->m_activationQueue,
                            new typename Engine::ServerTask::ProxyDtor_MO(m_engine, this->getProxyData(), pInfo),
                            "EndpointProxyMediaEngine::~EndpointProxyMediaEngine");
    }

private:
    Engine& m_engine;
    CachedLLLogger m_logger;
    TSHandle<ROConfiguration> m_hConfig;
};

// What the engine keeps of a proxy known by its endpoint id alone; the
// proxy type tells the kinds apart.
template <class Engine, int ProxyType>
class EndpointIdProxyInfo : public Engine::ProxyInfoBase {
public:
    explicit EndpointIdProxyInfo(const char* in_szEptId) : m_strEptId(in_szEptId ? in_szEptId : "") {}
    EndpointIdProxyInfo(const EndpointIdProxyInfo&) = default;
    Cloneable* clone() const override { return new EndpointIdProxyInfo(*this); }
    int getProxyType() const override { return ProxyType; }
    std::string m_strEptId;
};

// Made by the engine in its object store (InObjectStore, account
// "EndpointProxyPeer").
template <class Engine>
class EndpointProxyPeer : public Peer, public Engine::ServerTask::ProxyImpl {
public:
    typedef typename Engine::ServerTask::ProxyImpl Core;

    typedef EndpointIdProxyInfo<Engine, Engine::ePEER_PROXY> ProxyInfo;

    EndpointProxyPeer(Engine& in_engine, const char* in_szEptId, const char* in_szCallId, const CallLogger& in_callLogger)
        : Core(in_engine, new ProxyInfo(in_szEptId)), m_strCallId(in_szCallId ? in_szCallId : ""),
          m_logger(in_callLogger.getName()) {
        m_logger.callStart(m_strCallId.c_str());
        TELVARO_LOG_DEBUG(m_logger, "Allocated peer proxy ID=" << this->getObjectID());
        (void)this->queueRegistration("EndpointProxyPeer::EndpointProxyPeer");
    }

    ~EndpointProxyPeer() override {
        TELVARO_LOG_DEBUG(m_logger, "Released peer proxy ID=" << this->getObjectID());
        (void)this->queueRelease("EndpointProxyPeer::~EndpointProxyPeer");
        m_logger.callEnd();
    }

    bool connectPeer(Peer* in_pNewInitatorTxPeerProxy, const EndpointProperties& in_properties) override {
        if (in_pNewInitatorTxPeerProxy == nullptr) {
            Assertion(false,
                      "in_pNewInitatorTxPeerProxy != 0 && \"Object to be given to peer, caller may NOT \" \"keep a "
                      "reference to it, else thread safety \" \"issues may arise\"",
                      __FILE__, __LINE__);
            return false;
        }
        // The peer passes into the event's own counted pointer, made in a
        // statement of its own: the count is not lock-protected, so no copy of
        // the handle may outlive the hand-off on this thread (the engine task
        // takes and drops the event's while a copy here would be released).
        auto* pEvent = new (m_allocator) InObjectStore<ConnectPeerEvt, s_szConnectPeerEvtAccount>(
            0, ConnectPeerEvt::PeerPtr(in_pNewInitatorTxPeerProxy), in_properties);
        return this->enqueueEvent_MO(pEvent, "PeerProxy::connectPeer", 0);
    }
    bool disconnectPeer() override {
        return this->enqueueEvent_MO(new (m_allocator) InObjectStore<DisconnectPeerEvt, s_szDisconnectPeerEvtAccount>(0),
                                     "HostMediaPeerEndpointData::disconnectPeer", 0);
    }
    bool connectPeerCompleted(bool in_bResult, LimitedObjPtr<PeerCommChannelTx> in_channel) override {
        return this->enqueueEvent_MO(
            new (m_allocator)
                InObjectStore<ConnectPeerCompletedEvt, s_szConnectPeerCompletedEvtAccount>(1, in_bResult, in_channel),
            "PeerProxy::connectPeerCompleted", 0);
    }
    bool disconnectPeerCompleted(bool in_bResult) override {
        return this->enqueueEvent_MO(
            new (m_allocator)
                InObjectStore<DisconnectPeerCompletedEvt, s_szDisconnectPeerCompletedEvtAccount>(1, in_bResult),
            "HostMediaPeerEndpointData::disconnectPeerCompleted", 0);
    }
    bool deliverPeerData(int in_iDirection, const PeerData& in_data) override {
        return this->enqueueEvent_MO(
            new (m_allocator) InObjectStore<SendPeerDataEvent, s_szSendPeerDataEventAccount>(in_iDirection, in_data),
            "PeerProxy::deliverPeerData", 0);
    }

    const CallLogger& getCallLogger() const { return m_logger; }

private:
    std::string m_strCallId;
    CallLogger m_logger;
    // The peer's own object store: left empty, so its events come from the
    // fallback block allocator.
    LimitedObjPtr<ObjectAllocatorBase> m_allocator;
};

template <class Engine>
class EndpointProxyRealTimeImpl : public EndpointProxyRealTime, public Engine::ServerTask::ProxyImpl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("EndpointProxyRealTimeImpl")
    typedef typename Engine::ServerTask::ProxyImpl Core;

    typedef EndpointIdProxyInfo<Engine, Engine::eREALTIME_PROXY> ProxyInfo;

    // The proxy's profiling watcher: a logger, a high-resolution time
    // source and five pairs of a time (the largest at start) and a
    // minimum-maximum record.  Nothing feeds it yet; it lives and dies with
    // its proxy.
    class RealTimeWatcher {
    public:
        enum { eNB_PAIRS = 5 };
        RealTimeWatcher()
            : m_logger("voxmantle.profiling.EndpointProxyRealTimeImpl"),
              m_pTimeSource(TimeSourceFactory::newTimeSource(TimeSourceFactory::szHIGH_RES_TELVARO)) {
            for (auto& time : m_aTimes) time = ACE_Time_Value::max_time;
        }
        RealTimeWatcher(const RealTimeWatcher&) = delete;
        RealTimeWatcher& operator=(const RealTimeWatcher&) = delete;

        const LoggingIdLogger& getLogger() const { return m_logger; }
        TimeSource* getTimeSource() const { return m_pTimeSource.get(); }
        const ACE_Time_Value& getTime(unsigned in_uiPair) const { return m_aTimes[in_uiPair % eNB_PAIRS]; }
        const MinMaxComputer& getMinMax(unsigned in_uiPair) const { return m_aMinMax[in_uiPair % eNB_PAIRS]; }

    private:
        LoggingIdLogger m_logger;
        std::unique_ptr<TimeSource> m_pTimeSource;
        ACE_Time_Value m_aTimes[eNB_PAIRS];
        MinMaxComputer m_aMinMax[eNB_PAIRS];
    };

    EndpointProxyRealTimeImpl(Engine& in_engine, const char* in_szEptId, const char* in_szCallId,
                              const CallLogger& in_callLogger)
        : Core(in_engine, new ProxyInfo(in_szEptId)), m_logger(in_callLogger.getName() + ".ProxyRealTime") {
        m_logger.callStart(in_szCallId ? in_szCallId : "");
        TELVARO_LOG_DEBUG(m_logger, "Allocated realtime proxy ID=" << this->getObjectID());
    }

    ~EndpointProxyRealTimeImpl() override {
        TELVARO_LOG_DEBUG(m_logger, "Released realtime proxy ID=" << this->getObjectID());
        (void)this->queueRelease("EndpointProxyRealTimeImpl::~EndpointProxyRealTimeImpl");
        m_logger.callEnd();
    }

    bool uninstallationCompleted(MediaEndpoint::Direction in_direction, bool in_bResult) override {
        return this->enqueueEvent_MO(
            new (m_allocator) InObjectStore<UninstallCompletedEvt, s_szUninstallCompletedEvtAccount>(in_direction, in_bResult),
            "EndpointProxyRealTimeImpl", 0);
    }
    void notDrivenAnymore(DriverType in_driverType) override {
        int iSubType = -1;
        switch (in_driverType) {
        case eDEVICE: iSubType = EndpointEvent::eENDPOINT_RT_NO_MORE_DRIVEN_BY_DEVICE; break;
        case eRX: iSubType = EndpointEvent::eENDPOINT_RT_NO_MORE_DRIVEN_BY_RX; break;
        case eTX: iSubType = EndpointEvent::eENDPOINT_RT_NO_MORE_DRIVEN_BY_TX; break;
        case eTX_AND_RX: iSubType = EndpointEvent::eENDPOINT_RT_NO_MORE_DRIVEN_BY_TX_AND_RX; break;
        }
        if (iSubType < 0) {
            Assertion(false, "false", __FILE__, __LINE__);
            return;
        }
        (void)this->enqueueEvent_MO(
            new (m_allocator) InObjectStore<EndpointRealTimeEvent, s_szEndpointRealTimeEventAccount>(iSubType),
            "EndpointProxyRealTimeImpl", 0);
    }
    // Every later event of this proxy comes from in_allocator (the fallback
    // block allocator when it is empty); events made before keep theirs.
    void setAllocator(LimitedObjPtr<ObjectAllocatorBase> in_allocator) override {
        if (in_allocator != m_allocator) m_allocator = in_allocator;
    }
    bool composedUninstallationCompleted(std::vector<EndpointEvent::EndpointEventSubType>& in_vSubTypes) override {
        return this->enqueueEvent_MO(
            new (m_allocator) InObjectStore<ComposedEndpointRealTimeEvent, s_szComposedEndpointRealTimeEventAccount>(
                EndpointEvent::eENDPOINT_RT_COMPOSED_EVENT, in_vSubTypes),
            "EndpointProxyRealTimeImpl", 0);
    }
    bool receivedFirstPacket() override {
        return this->enqueueEvent_MO(
            new (m_allocator) InObjectStore<EndpointRealTimeEvent, s_szEndpointRealTimeEventAccount>(
                EndpointEvent::eENDPOINT_RT_RECEIVED_FIRST_PACKET),
            "EndpointProxyRealTimeImpl", 0);
    }

    const CallLogger& getCallLogger() const { return m_logger; }
    const RealTimeWatcher& getWatcher() const { return m_watcher; }

private:
    CallLogger m_logger;
    LimitedObjPtr<ObjectAllocatorBase> m_allocator;
    RealTimeWatcher m_watcher;
};

} // namespace Host
} // namespace Media
} // namespace Telvaro

#endif
