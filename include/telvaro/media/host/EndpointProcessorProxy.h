// Processor proxies of a HostMediaEngine (kind 1; included by
// HostMediaEngine.h).
//
// EndpointProcessorProxyImpl is the MediaEndpointProcessor the call side
// gets from getEndpointProcessor; it owns one EndpointProcessorProxy, and
// each getSignalDetector or getPlayer makes a further proxy (a new id, a new
// registration) wrapped in the host-media library's detector or player
// proxy.  Everything such a proxy is asked becomes a processor event queued
// to the endpoint at priority 0 (enqueueToUnit).
#ifndef TELVARO_MEDIA_HOST_ENDPOINTPROCESSORPROXY_H
#define TELVARO_MEDIA_HOST_ENDPOINTPROCESSORPROXY_H

#include <telvaro/media/host/HostMediaEngine.h>

namespace Telvaro {
namespace Media {
namespace Host {

// A processor proxy of kind 1. Its constructor takes an id from the engine's generator and queues
// a NewProxy_MO, and its destructor queues a ProxyDtor_MO. Between the two, each processor event
// goes to the engine's server queue under that id. On the engine task, whatever the proxy table
// holds for the id receives it: the endpoint, or a RefusedProxy when the registration was refused.
template <class Engine>
class EndpointProcessorProxy : public EndpointProcessorProxyNoT, public EventProcessorProxy<CloneableEvent> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("EndpointProcessorProxy")

    class ProxyInfo : public Engine::ProxyInfoBase {
    public:
        // Carried by both method objects. newProxyOf picks it out by the type ePROCESSOR_PROXY and
        // refuses an empty call id unless the endpoint's processor is already initialised.
        ProxyInfo(const std::string& in_strEptId, const std::string& in_strCallId)
            : m_strEptId(in_strEptId), m_strCallId(in_strCallId) {}
        ProxyInfo(const ProxyInfo&) = default;
        Cloneable* clone() const override { return new ProxyInfo(*this); }
        int getProxyType() const override { return Engine::ePROCESSOR_PROXY; }
        std::string m_strEptId;
        std::string m_strCallId;
    };

    // Null ids become empty strings. The registration is only queued here, so the endpoint is
    // looked up, initialised and counted later, on the engine task.
    EndpointProcessorProxy(Engine& in_engine, const char* in_szEptId, const char* in_szLoggerName, const char* in_szCallId)
        : EventProcessorProxy<CloneableEvent>(in_engine.getProxyIdGenerator(), in_engine.getServerQueue(),
                                              in_engine.getProxyTable()),
          m_logger(in_szLoggerName), m_engine(in_engine), m_strEptId(in_szEptId ? in_szEptId : ""),
          m_strCallId(in_szCallId ? in_szCallId : "") {
        TELVARO_LOG_DEBUG(m_logger, "Allocating proxy ID=" << getObjectID());
        (void)Task::enqueue(this->m_activationQueue,
                            new typename Engine::ServerTask::NewProxy_MO(m_engine, getProxyData(),
                                                                         new ProxyInfo(m_strEptId, m_strCallId)),
                            "EndpointProcessorProxy ctor");
    }

    // The release carries a fresh ProxyInfo with the same ids. proxyDtor_i lowers the endpoint's
    // processor-proxy count, and once no processor or media-engine proxy is left it takes the
    // endpoint out of the map.
    ~EndpointProcessorProxy() override {
        TELVARO_LOG_DEBUG(m_logger, "Releasing proxy ID=" << getObjectID());
        (void)Task::enqueue(this->m_activationQueue,
                            new typename Engine::ServerTask::ProxyDtor_MO(m_engine, getProxyData(),
                                                                          new ProxyInfo(m_strEptId, m_strCallId)),
                            "EndpointProcessorProxy dtor");
    }

    // Every processor event takes this path at priority 0, whether it comes from this proxy or
    // from a detector or player wrapped around it.
    bool enqueueToUnit(ProcessorEvent* in_pEvent) override {
        return enqueueEvent_MO(in_pEvent, "EndpointProcessorProxy", 0);
    }

private:
    CachedLLLogger m_logger;
    Engine& m_engine;
    std::string m_strEptId;
    std::string m_strCallId;
};

// The call side's processor object. It keeps one proxy for its whole life, and each detector or
// player it hands out carries a separate proxy with its own id and registration. Each of those
// adds its own count to the endpoint's processor proxies.
template <class Engine>
class EndpointProcessorProxyImpl : public virtual MediaEndpointProcessor {
public:
    EndpointProcessorProxyImpl(Engine& in_engine, const char* in_szEptId, const char* in_szCallId)
        : m_engine(in_engine), m_strEptId(in_szEptId ? in_szEptId : ""), m_strCallId(in_szCallId ? in_szCallId : ""),
          m_pProxy(new EndpointProcessorProxy<Engine>(in_engine, in_szEptId, "media.hostmedia.processor.proxy.processor",
                                                      in_szCallId)) {}
    ~EndpointProcessorProxyImpl() override {}

    // The saved call id travels with each new proxy. getEndpointProcessor never builds this object
    // with an empty call id, so these registrations pass even before the endpoint's processor is
    // initialised.
    SignalDetector* getSignalDetector() override {
        return new EndpointProcessorProxyNoT::DetectorProxyImpl(
            new EndpointProcessorProxy<Engine>(m_engine, m_strEptId.c_str(), "media.hostmedia.processor.proxy.signaldetector",
                                               m_strCallId.c_str()),
            m_strEptId.c_str());
    }
    Player* getPlayer() override {
        return new EndpointProcessorProxyNoT::PlayerProxyImpl(
            new EndpointProcessorProxy<Engine>(m_engine, m_strEptId.c_str(), "media.hostmedia.processor.proxy.player",
                                               m_strCallId.c_str()),
            m_strEptId.c_str());
    }
    const char* getEndpointId() const override { return m_strEptId.c_str(); }
    const char* getCallId() const override { return m_strCallId.c_str(); }
    unsigned long getProxyId() const { return m_pProxy->getObjectID(); }

private:
    Engine& m_engine;
    std::string m_strEptId;
    std::string m_strCallId;
    // The proxy queues its release from its own destructor, so it stays registered for as long as
    // this pointer holds it.
    CountedObjPtr<EndpointProcessorProxy<Engine>, ReferenceCount> m_pProxy;
};

} // namespace Host
} // namespace Media
} // namespace Telvaro

#endif
