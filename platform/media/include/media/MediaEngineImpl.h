// The media library's engine side as media-engine plug-ins build on it:
// the media-engine interface a host loads, the engine-endpoint interface the
// call side drives, peer data, and the proxy templates that carry the call
// side's requests to an engine task.
//
//  - MediaEngine: a task with a configuration step; it makes engine
//    endpoints (newEngineEndpoint), endpoint processors and passes peer data
//    to an engine endpoint.
//  - MediaEngineEndpointNoT / MediaEngineEndpoint<T>: one endpoint of an
//    engine as the call side sees it; T is the peer-data type it takes.
//    configure and start without call data are stubs here (assertion,
//    false); the call-data forms forward to them.
//  - MediaEngEptProxyNoT / MediaEngEptProxy<T>: an engine endpoint that
//    lives in another thread's task: configure, start, stop and peer data
//    become events queued at priority 0 to the endpoint's proxy id.
//  - MediaEngineSendPeerDataImpl<T>: the engine's sendPeerData for
//    endpoints that take peer data of type T.
//  - MediaEngineImplNoT::getTaskHandle(): the media library's own task,
//    which an engine runs next to its own.
#ifndef MEDIA_MEDIAENGINEIMPL_H
#define MEDIA_MEDIAENGINEIMPL_H

#include <media/MediaEndpoint.h>
#include <media/MediaEndpointProcessor.h>
#include <media/MediaEngine.h>
#include <media/MediaEvent.h>

#include <telvaro/Assertion.h>
#include <telvaro/CloneableObjPtr.h>
#include <telvaro/Configuration.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/EventProcessorProxy.h>
#include <telvaro/Handle.h>
#include <telvaro/Logger.h>
#include <telvaro/ProxyEvent.h>
#include <telvaro/ReferenceCount.h>
#include <telvaro/Task.h>

#include <ostream>
#include <string>
#include <typeinfo>

namespace Telvaro {

class ManageableWaitableStartTask;

// Data one endpoint hands to its peer through the engine; only cloned and
// tested for its type here.
class MediaPeerData : public virtual Cloneable {
public:
    ~MediaPeerData() override {}
};

// Per-call data that the call-data forms of configure and start carry.
class MediaCallData : public virtual Object {
public:
    ~MediaCallData() override {}
};

// What an endpoint can do in one direction (filled by the endpoint).
class MediaEndpointCapacity : public virtual Object {
public:
    ~MediaEndpointCapacity() override {}
};

class MediaNotificationEvent : public virtual Object {
public:
    ~MediaNotificationEvent() override {}
};

typedef MediaEndpointCallback MediaEngineEndpointCallback;

class MediaEngineEndpointNoT : public virtual Object {
public:
    typedef MediaEndpoint::Direction Direction;

    ~MediaEngineEndpointNoT() override {}
    virtual const char* getEptId() const = 0;
    virtual bool getCapacity(Direction in_direction) = 0;
    // Stubs: assertion "Not implemented : MediaEngineEndpointNoT::configure"
    // (or "::start") and false.  The configuration is deleted.
    virtual bool configure(Direction in_direction, MediaEndpointConfig* in_pConfig);
    virtual bool start(Direction in_direction);
    virtual bool stop(Direction in_direction) = 0;
    virtual bool handleOutOfBandEvent(int) { return false; }
    // Stub: assertion "Not implemented : MediaEndpointImpl::getProcessor", null.
    virtual MediaEndpointProcessor* getProcessor();
    virtual MediaEndpointSpec* getEndpointSpec() const = 0;
    virtual bool configure(Direction in_direction, MediaEndpointConfig* in_pConfig, const MediaCallData&) {
        return configure(in_direction, in_pConfig);
    }
    virtual bool start(Direction in_direction, const MediaCallData&) { return start(in_direction); }
    virtual bool notifyPeerEvent(MediaNotificationEvent*) { return false; }
};

template <class T>
class MediaEngineEndpoint : public virtual MediaEngineEndpointNoT {
public:
    ~MediaEngineEndpoint() override {}
    virtual bool sendPeerData(Direction in_direction, const T& in_peerData) = 0;
};

// A media event carrying peer data (media event type 9).  Copies clone the
// data; a clone of the wrong type leaves the copy without data (assertion
// "aCP.isNull() || m_ptr").
class SendPeerDataEvent : public MediaEventWithDirImpl {
public:
    enum { eMEDIA_EVT_SEND_PEER_DATA = 9 };

    SendPeerDataEvent(int in_iDirection, const MediaPeerData& in_data);
    SendPeerDataEvent(const SendPeerDataEvent& in_other);
    ~SendPeerDataEvent() override {}
    std::ostream& write(std::ostream& out) const override { return out << "SendPeerDataEvent"; }
    Cloneable* clone() const override { return new SendPeerDataEvent(*this); }
    // Null when the clone failed.
    const MediaPeerData* getPeerData() const { return m_pData.get(); }

private:
    CloneableObjPtr<MediaPeerData> m_pData;
};

// What a proxy asks of its endpoint: configure (with an owned clone of the
// configuration), start or stop one direction.
class MediaEngEptCommandEvent : public MediaEventWithDirImpl {
public:
    enum Command { eCONFIGURE = 1, eSTART = 2, eSTOP = 3, eGET_CAPACITY = 4 };
    enum { eMEDIA_EVT_ENGINE_ENDPOINT_COMMAND = 10 };

    // Takes ownership of in_pConfig (may be null).
    MediaEngEptCommandEvent(Command in_command, int in_iDirection, MediaEndpointConfig* in_pConfig = nullptr)
        : MediaEventWithDirImpl(eMEDIA_EVT_ENGINE_ENDPOINT_COMMAND, in_iDirection), m_command(in_command),
          m_pConfig(in_pConfig) {}
    MediaEngEptCommandEvent(const MediaEngEptCommandEvent& in_other)
        : Object(), EventIf(), Cloneable(), CloneableEvent(), MediaEvent(), MediaEventWithDirImpl(in_other),
          m_command(in_other.m_command), m_pConfig(in_other.m_pConfig) {}
    ~MediaEngEptCommandEvent() override {}
    std::ostream& write(std::ostream& out) const override { return out << "MediaEngEptCommandEvent " << m_command; }
    Cloneable* clone() const override { return new MediaEngEptCommandEvent(*this); }
    Command getCommand() const { return m_command; }
    const MediaEndpointConfig* getConfig() const { return m_pConfig.get(); }

private:
    Command m_command;
    CloneableObjPtr<MediaEndpointConfig> m_pConfig;
};

// The core of an engine endpoint living in a task: the endpoint's
// MediaEndpointSpec (owned) and the event proxy (id, queue, object table).
class MediaEngEptProxyNoT : public virtual MediaEngineEndpointNoT, public EventProcessorProxy<CloneableEvent> {
public:
    MediaEngEptProxyNoT(MediaEndpointSpec* in_pSpec, IDGenerator& in_generator, ACE_Activation_Queue& in_queue,
                        TaskObjectContainer<EventProcessor<CloneableEvent>>& in_table)
        : EventProcessorProxy<CloneableEvent>(in_generator, in_queue, in_table), m_pSpec(in_pSpec) {}
    ~MediaEngEptProxyNoT() override { delete m_pSpec; }
    MediaEngEptProxyNoT(const MediaEngEptProxyNoT&) = delete;
    MediaEngEptProxyNoT& operator=(const MediaEngEptProxyNoT&) = delete;

    // The id texts start empty (the endpoint id travels in the registration).
    const char* getEptId() const override { return m_strEptId.c_str(); }
    bool getCapacity(Direction in_direction) override;
    // Queues the command; takes ownership of the configuration.
    bool configure(Direction in_direction, MediaEndpointConfig* in_pConfig) override;
    bool start(Direction in_direction) override;
    bool stop(Direction in_direction) override;
    bool start(Direction in_direction, const MediaCallData&) override { return start(in_direction); }
    MediaEndpointSpec* getEndpointSpec() const override { return m_pSpec; }

protected:
    MediaEndpointSpec* m_pSpec;
    std::string m_strEptId;
};

template <class T>
class MediaEngEptProxy : public MediaEngEptProxyNoT, public virtual MediaEngineEndpoint<T> {
public:
    // The peer data queued to the endpoint: a SendPeerDataEvent that
    // addresses nothing itself (the method object carries the address).
    class PeerDataProxyEvt : public ProxyEvent<EventProcessor<MediaEvent>>, public SendPeerDataEvent {
    public:
        PeerDataProxyEvt(int in_iDirection, const T& in_peerData)
            : ProxyEvent<EventProcessor<MediaEvent>>(), SendPeerDataEvent(in_iDirection, in_peerData) {}
        PeerDataProxyEvt(const PeerDataProxyEvt& in_other)
            : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(), MediaEvent(),
              ProxyEvent<EventProcessor<MediaEvent>>(in_other), SendPeerDataEvent(in_other) {}
        ~PeerDataProxyEvt() override {}
        std::ostream& write(std::ostream& out) const override { return out << "PeerDataProxyEvt"; }
        Cloneable* clone() const override { return new PeerDataProxyEvt(*this); }
    };

    MediaEngEptProxy(MediaEndpointSpec* in_pSpec, IDGenerator& in_generator, ACE_Activation_Queue& in_queue,
                     TaskObjectContainer<EventProcessor<CloneableEvent>>& in_table)
        : MediaEngEptProxyNoT(in_pSpec, in_generator, in_queue, in_table) {}
    ~MediaEngEptProxy() override {}

    bool sendPeerData(MediaEngineEndpointNoT::Direction in_direction, const T& in_peerData) override {
        return this->enqueueEvent_MO(new PeerDataProxyEvt(in_direction, in_peerData), "MediaEngEptProxy::sendPeerData",
                                     0);
    }
};

// The media-engine interface a host loads.  It is also the interface the
// line drivers and board channels get endpoints through
// (MediaEngineGetEndpointImpl).
class MediaEngine : public virtual Task, public virtual MediaEngineGetEndpointImpl {
public:
    ~MediaEngine() override {}
    virtual bool configure(const TSHandle<ROConfiguration>& in_hConfig) = 0;
    // The endpoint in_szEndpointId of call in_szCallId as the call side
    // drives it: the engine endpoint newEngineEndpoint makes (index 0 in
    // the call), behind a MediaEndpoint that owns it.  Takes ownership of
    // in_pSpec; null (in_pSpec deleted) without an endpoint id or when
    // the engine makes no endpoint.
    MediaEndpoint* getEndpoint(MediaEndpointCallback* in_pCallback, const char* in_szCallId,
                               const char* in_szEndpointId, MediaEndpointSpec* in_pSpec) override;
    // An endpoint the engine picks itself.  Engines whose endpoints are
    // named by the caller (every board channel is one) have none to pick:
    // this answers null with an ERROR line and deletes in_pSpec.
    virtual MediaEndpoint* getEndpointNoId(MediaEndpointCallback* in_pCallback, const char* in_szCallId,
                                           MediaEndpointSpec* in_pSpec);
    // A new engine endpoint owned by the caller; takes ownership of in_pSpec.
    virtual MediaEngineEndpointNoT* newEngineEndpoint(const char* in_szCallId, unsigned long in_uiEptIndexInCall,
                                                      MediaEngineEndpointCallback* in_pCallback,
                                                      MediaEndpointSpec* in_pSpec, const char* in_szEptId) = 0;
    // Stub here: assertion "Not implemented :
    // MediaEngineGetEndpointImpl::getEndpointProcessor", null.
    virtual MediaEndpointProcessor* getEndpointProcessor(const char* in_szEptId, const char* in_szCallId);
    virtual bool sendPeerData(MediaEngineEndpointNoT& in_endpoint, MediaEndpoint::Direction in_direction,
                              const MediaPeerData& in_peerData) = 0;
};

// sendPeerData for engines whose endpoints take peer data of type T.
template <class T>
class MediaEngineSendPeerDataImpl : public virtual MediaEngine {
public:
    ~MediaEngineSendPeerDataImpl() override {}

    bool sendPeerData(MediaEngineEndpointNoT& in_engineEndpoint, MediaEndpoint::Direction in_direction,
                      const MediaPeerData& in_peerData) override {
        const Logger& logger = getSendPeerDataLogger();
        TELVARO_LOG_DEBUG(logger, "typeid(in_engineEndpoint).name()=" << typeid(in_engineEndpoint).name());
        MediaEngineEndpoint<T>* pEndpoint = dynamic_cast<MediaEngineEndpoint<T>*>(&in_engineEndpoint);
        if (pEndpoint == nullptr) {
            Assertion(false, "pEndpoint != 0", __FILE__, __LINE__);
            return false;
        }
        TELVARO_LOG_DEBUG(logger, "typeid(in_peerData).name()=" << typeid(in_peerData).name());
        const T* pData = dynamic_cast<const T*>(&in_peerData);
        if (pData == nullptr) {
            TELVARO_LOG_DEBUG(logger, "dynamic_cast failed, no sending peer data to endpoint. Endpoint probably not "
                                      "interested in this type of peer data");
            return true;
        }
        return pEndpoint->sendPeerData(in_direction, *pData);
    }

protected:
    // The engine's logger.
    virtual const Logger& getSendPeerDataLogger() const = 0;
};

class MediaEngineImplNoT {
public:
    // A proxy of the media library's own task (one shared task per
    // process), owned by the caller; an empty handle while the library is
    // told to have no task to give (simulateNoTask).
    static CountedObjPtr<ManageableWaitableStartTask, TSReferenceCount> getTaskHandle();
    // Stand-in control for tests: a media library whose task cannot be had,
    // so that an engine's addTask of it is refused.
    static void simulateNoTask(bool in_bNoTask);
};

} // namespace Telvaro

#endif
