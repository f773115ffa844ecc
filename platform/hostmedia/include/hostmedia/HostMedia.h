// libvoxmantle-hostmedia: the host-media framework as a media-engine
// plug-in meets it.  It serves the board media engine and holds only what
// that engine calls and relies on:
//
//  - the tone-detector seam (ToneDetectorSource): the host installs the
//    process's tone-detector factory once; engines take it at configure;
//  - the real-time chain (EndpointRealTime): a device moves packets
//    between a board and its driven objects, which pull or push one packet
//    synchronously inside each drive call;
//  - the endpoint proxy server and real-time proxy interfaces, the
//    processor-proxy interface with the detector and player proxies that
//    turn every call into a processor event for the endpoint;
//  - HostMediaEngineNoT, the non-template engine base (configuration,
//    tone-detector factory, logger, object allocator);
//  - Endpoint, the endpoint base: identity, proxy counters, the processor
//    (one tone detector per call), the real-time device and its driven
//    objects, the peer and the events of every proxy kind;
//  - the loader that opens an engine plug-in by name and calls LoadMethod.
//
// Threads: an Endpoint is touched by its engine's task only, except its
// driven objects and device-observer operations, which run on the board's
// threads; the tone detector and the playout buffer they share with the
// engine task are guarded by the endpoint's real-time mutex.
#ifndef HOSTMEDIA_HOSTMEDIA_H
#define HOSTMEDIA_HOSTMEDIA_H

#include <hostmedia/Peer.h>

#include <media/Format.h>
#include <media/MediaEngineImpl.h>
#include <media/MediaEndpointProcessor.h>

#include <telvaro/CallLogger.h>
#include <telvaro/Configuration.h>
#include <telvaro/EventProcessor.h>
#include <telvaro/Handle.h>
#include <telvaro/LoggingIdLogger.h>
#include <telvaro/ManagedHandle.h>
#include <telvaro/ObjectAllocatorBase.h>
#include <telvaro/media/ToneDetector.h>
#include <telvaro/media/host/EndpointEvent.h>

#include <ace/Time_Value.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Telvaro {
namespace Media {
namespace Host {

// ---------------------------------------------------------------------------
// Tone detectors
// ---------------------------------------------------------------------------
// Counted under a lock: a detector is taken on the engine task and its last
// handle may go on a board thread.
typedef ManagedHandle<Telvaro::Media::ToneDetector, TSReferenceCount> ToneDetectorHandle;

// Where engines take their tone detectors: a detector of the named tone set
// (releasing the last copy of the handle gives it back); an empty handle
// when the set cannot be had.
class ToneDetectorSource : public virtual Object {
public:
    ~ToneDetectorSource() override {}
    virtual ToneDetectorHandle newToneDetector(const char* in_szToneSetName) = 0;

    // The process's source, installed by the host before it configures an
    // engine (not owned; null uninstalls).
    static void install(ToneDetectorSource* in_pSource);
    static ToneDetectorSource* installed();
};

// The tone bank handed to processor set-up; the board endpoints need none.
class MediaToneBank : public virtual Object {
public:
    ~MediaToneBank() override {}
};

// ---------------------------------------------------------------------------
// Real-time chain
// ---------------------------------------------------------------------------
namespace JitterBuffer {
// Sizes in bytes.
struct Config {
    unsigned long m_ulInitialSize = 0;
    unsigned long m_ulMaxSize = 0;
    ::Media::Format m_format;
    unsigned long m_ulAdaptPeriodMs = 0;
    unsigned long m_ulPacketSize = 0;
};
} // namespace JitterBuffer

namespace EndpointRealTime {

class Device;

// A driven object: each drive call makes it pull one packet from
// (receive) or push one packet into (transmit) the device that drives it,
// at once.
class DrivenRealTimeObjectRx {
public:
    virtual ~DrivenRealTimeObjectRx() {}
    virtual bool drive() = 0;
};
class DrivenRealTimeObjectTx {
public:
    virtual ~DrivenRealTimeObjectTx() {}
    virtual bool drive() = 0;
};

class Device : public virtual Object {
public:
    class Observer {
    public:
        virtual ~Observer() {}
        // A DTMF digit the board detected (start, or end when the flag is set).
        virtual bool onDtmf(char in_cDigit, bool in_bFlag, unsigned long in_ulValue) = 0;
        // The stop that start answered true to has completed: the device
        // may be started again or destroyed.
        virtual void onStopCompleted() = 0;
    };
    struct Command {
        enum { eCONFIGURE = 0 };
        int m_iType = eCONFIGURE;
        int m_iDirection = 0;
        MediaEndpointConfig* m_pConfig = nullptr;
    };

    // The device's call logger: named like in_creatorLogger with ".device"
    // appended, following the call in_szCallId from now on.
    Device(const char* in_szCallId, const CallLogger& in_creatorLogger);
    // Ends the call on the logger.
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    virtual bool registerDrivenObjectRx(DrivenRealTimeObjectRx& in_object) = 0;
    virtual bool unregisterDrivenObjectRx() = 0;
    virtual bool onFirstPacketReceived() = 0;
    virtual unsigned long getTxPacketSize() const = 0;
    virtual unsigned long getRxPacketSize() const = 0;
    virtual unsigned long getMaxRxPacketSize() const = 0;
    virtual ::Media::Format getTxMediaFormat() const = 0;
    virtual ::Media::Format getRxMediaFormat() const = 0;
    virtual bool isDtmfRegenerationEnabled() const = 0;
    virtual bool startDtmf(char in_cDigit, ACE_Time_Value in_duration) = 0;
    virtual bool stopDtmf() = 0;
    virtual bool start(Observer& in_observer) = 0;
    virtual bool stop() = 0;
    virtual bool is_started() const = 0;
    virtual void getJitterBufferConfig(JitterBuffer::Config& out_config) const = 0;
    virtual bool processCommand(const Command& in_command) = 0;
    virtual bool registerDrivenObjectTx(DrivenRealTimeObjectTx& in_object) = 0;
    virtual bool unregisterDrivenObjectTx() = 0;
    // AudioReceiver: one packet for the board (transmit side).
    virtual bool pushAudio(const unsigned char* in_pData, unsigned long in_ulSize, unsigned long in_ulTimestamp,
                           const ::Media::Format& in_format) = 0;
    // AudioProvider: the current received packet; io_ulSize is the
    // buffer's capacity on entry and the packet's size on return.
    virtual bool pullAudio(unsigned char* out_pBuffer, unsigned long& io_ulSize, unsigned long& out_ulTimestamp,
                           const ::Media::Format& in_format) = 0;
    // The stop that completed last had a refused step (the board kept
    // something registered).
    virtual bool hasStopFailed() const { return false; }

    CallLogger& getLogger() { return m_logger; }
    const CallLogger& getLogger() const { return m_logger; }

protected:
    CallLogger m_logger;
};

} // namespace EndpointRealTime

// ---------------------------------------------------------------------------
// Proxy interfaces
// ---------------------------------------------------------------------------
// The real-time side's road back to its endpoint.
class EndpointProxyRealTime : public virtual Object {
public:
    enum DriverType { eDEVICE = 0, eRX = 1, eTX = 2, eTX_AND_RX = 3 };
    ~EndpointProxyRealTime() override {}
    virtual bool uninstallationCompleted(MediaEndpoint::Direction in_direction, bool in_bResult) = 0;
    virtual void notDrivenAnymore(DriverType in_driverType) = 0;
    virtual void setAllocator(LimitedObjPtr<ObjectAllocatorBase> in_allocator) = 0;
    virtual bool composedUninstallationCompleted(std::vector<EndpointEvent::EndpointEventSubType>& in_vSubTypes) = 0;
    virtual bool receivedFirstPacket() = 0;
};

// What endpoints ask their engine for: peer and real-time proxies to
// themselves.  getProxyRealTime is called on the engine task only.
class EndpointProxyServer {
public:
    virtual ~EndpointProxyServer() {}
    virtual Peer* getProxyPeer(const char* in_szEptId, const char* in_szCallId, const CallLogger& in_callLogger) = 0;
    virtual EndpointProxyRealTime* getProxyRealTime(const char* in_szEptId, const char* in_szCallId,
                                                    const CallLogger& in_callLogger) = 0;
};

// What a detector or player proxy asks of its endpoint's processor.  The
// observer of an eADD_OBSERVER event is owned by the event until the
// endpoint takes it.
class ProcessorEvent : public EndpointEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("ProcessorEvent")
    enum Operation {
        eADD_OBSERVER = 100,
        eSTART_DETECTION = 101,
        eSTOP_DETECTION = 102,
        eREMOVE_OBSERVER = 103,
        eRESET_DETECTOR = 104,
        ePLAY_AUDIO = 110,
        eSTOP_PLAYING = 111,
        ePLAY_TONE = 112  // the signal names the tone; durationMs() its length
    };
    typedef MediaEndpointProcessor::Observer Observer;

    ProcessorEvent(Operation in_operation, Observer* in_pKey, const char* in_szSignal = nullptr);
    // A copy owns no observer.
    ProcessorEvent(const ProcessorEvent& in_other);
    ~ProcessorEvent() override;
    std::ostream& write(std::ostream& out) const override;
    int getEventType() const override { return ePROCESSOR_EVENT; }
    int getEventSubType() const override { return m_operation; }
    Cloneable* clone() const override { return new ProcessorEvent(*this); }

    Operation getOperation() const { return m_operation; }
    // The proxy's key of the observer (the observer's own address).
    Observer* getKey() const { return m_pKey; }
    const std::string& getSignal() const { return m_strSignal; }
    // eADD_OBSERVER: hands the observer over (null the second time).
    Observer* takeObserver() const;
    std::vector<unsigned char>& audio() { return m_vecAudio; }
    const std::vector<unsigned char>& audio() const { return m_vecAudio; }
    unsigned long durationMs() const { return m_ulDurationMs; }
    void setDurationMs(unsigned long in_ulMs) { m_ulDurationMs = in_ulMs; }

private:
    Operation m_operation;
    Observer* m_pKey;
    mutable Observer* m_pOwnedObserver;
    std::string m_strSignal;
    std::vector<unsigned char> m_vecAudio;
    unsigned long m_ulDurationMs = 0;
};

class EndpointProcessorProxyNoT : public virtual Object {
public:
    ~EndpointProcessorProxyNoT() override {}
    // Takes ownership of the event; true when queued.
    virtual bool enqueueToUnit(ProcessorEvent* in_pEvent) = 0;

    // The signal detector of an endpoint's processor.  Keys are the
    // observers' own addresses; every call is queued to the endpoint.
    class DetectorProxyImpl : public virtual MediaEndpointProcessor::SignalDetector {
    public:
        // Owns in_pProxy.
        DetectorProxyImpl(EndpointProcessorProxyNoT* in_pProxy, const char* in_szEptId);
        ~DetectorProxyImpl() override;
        DetectorProxyImpl(const DetectorProxyImpl&) = delete;
        DetectorProxyImpl& operator=(const DetectorProxyImpl&) = delete;
        bool reset() override;
        LimitedObjPtr<MediaEndpointProcessor::Observer> addObserver(MediaEndpointProcessor::Observer* in_pObserver) override;
        bool startDetection(const char* in_szSignal, const LimitedObjPtr<MediaEndpointProcessor::Observer>& in_key) override;
        bool stopDetection(const char* in_szSignal, const LimitedObjPtr<MediaEndpointProcessor::Observer>& in_key) override;
        void removeObserver(const LimitedObjPtr<MediaEndpointProcessor::Observer>& in_key) override;

    private:
        EndpointProcessorProxyNoT* m_pProxy;
        std::string m_strEptId;
    };

    // The player of an endpoint's processor: plays G.711 audio in the
    // channel's format out of the endpoint's transmit side.
    class PlayerProxyImpl : public virtual MediaEndpointProcessor::Player {
    public:
        // The longest named tone played at once.
        static const unsigned long s_ulMaxToneMs = 60000;

        PlayerProxyImpl(EndpointProcessorProxyNoT* in_pProxy, const char* in_szEptId);
        ~PlayerProxyImpl() override;
        PlayerProxyImpl(const PlayerProxyImpl&) = delete;
        PlayerProxyImpl& operator=(const PlayerProxyImpl&) = delete;
        // The named tones are the DTMF signals ("dtmf_0" .. "dtmf_D", the
        // names the line drivers dial with): the tone is queued for the
        // transmit side, in the channel's law, after what is queued.  False
        // (with a WARN) for another name or a duration of 0 or above
        // s_ulMaxToneMs.
        bool play(const char* in_szTone, const ACE_Time_Value& in_duration) override;
        void stop() override;
        // Queues in_ulSize bytes for the transmit side, after what is queued.
        bool playAudio(const unsigned char* in_pData, unsigned long in_ulSize);

    private:
        EndpointProcessorProxyNoT* m_pProxy;
        std::string m_strEptId;
    };
};

// What the endpoint's callback hears when its peer sent peer data.
class PeerDataReceivedEvent : public MediaEndpointProcessorEvent {
public:
    enum { eMEDIA_EVT_PEER_DATA = 9 };
    PeerDataReceivedEvent(int in_iDirection, const PeerData& in_data)
        : MediaEndpointProcessorEvent(eMEDIA_EVT_PEER_DATA, in_iDirection), m_data(in_data) {}
    PeerDataReceivedEvent(const PeerDataReceivedEvent& in_other)
        : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(), MediaEvent(),
          MediaEndpointProcessorEvent(in_other), m_data(in_other.m_data) {}
    ~PeerDataReceivedEvent() override {}
    int getSourceObjectType() const override { return eENDPOINT; }
    std::ostream& write(std::ostream& out) const override { return out << "PeerDataReceivedEvent"; }
    Cloneable* clone() const override { return new PeerDataReceivedEvent(*this); }
    const PeerData& getPeerData() const { return m_data; }

private:
    PeerData m_data;
};

// ---------------------------------------------------------------------------
// Engine base
// ---------------------------------------------------------------------------
class HostMediaEngineNoT : public virtual MediaEngine, public EndpointProxyServer {
public:
    // The engine's object store: blocks from DefaultStaticMemAllocator with
    // a header naming this store; any thread.  It counts the blocks it hands
    // out and takes back.
    class ObjAllocator : public ObjectAllocatorBase {
    public:
        ~ObjAllocator() override {}
        void* getObjectStore(unsigned long in_uiSize, const char* in_szAccount) override;
        void deallocateBlock(ObjectAllocatorBase** in_pBlock, unsigned long in_uiSize, const char* in_szAccount) override;
        unsigned long getNumTaken() const { return m_ulTaken.load(std::memory_order_relaxed); }
        unsigned long getNumGivenBack() const { return m_ulGivenBack.load(std::memory_order_relaxed); }

    private:
        std::atomic<unsigned long> m_ulTaken{0};
        std::atomic<unsigned long> m_ulGivenBack{0};
    };

    explicit HostMediaEngineNoT(const char* in_szLoggerName);
    ~HostMediaEngineNoT() override;

    // Keeps the configuration, takes the installed tone-detector source (or,
    // without one, configures a tone-detector factory of its own with the
    // configuration) and calls configure_i; false for an empty
    // configuration or when configure_i fails.
    bool configure(const TSHandle<ROConfiguration>& in_hConfig) override;
    virtual bool configure_i(const ROConfiguration&) { return true; }

    ToneDetectorSource* getToneDetectorFactory() const { return m_pToneDetectorFactory; }
    LimitedObjPtr<MediaToneBank> getToneBank() const { return LimitedObjPtr<MediaToneBank>(); }
    TSHandle<ROConfiguration>& getConfigHandle() { return m_hConfig; }
    LoggingIdLogger& getLogger() { return m_logger; }
    const LoggingIdLogger& getLogger() const { return m_logger; }
    void setLogger(const LoggingIdLogger& in_logger) { m_logger = in_logger; }

protected:
    LoggingIdLogger m_logger;
    TSHandle<ROConfiguration> m_hConfig;
    ToneDetectorSource* m_pToneDetectorFactory;
    // The engine's own factory, made when no source is installed.
    std::unique_ptr<ToneDetectorSource> m_pOwnToneDetectorFactory;
};

// ---------------------------------------------------------------------------
// Endpoint base
// ---------------------------------------------------------------------------
class Endpoint : public virtual MediaEngineEndpoint<PeerData>,
                 public virtual EventProcessor<CloneableEvent>,
                 public PeerCommChannelTx,
                 public EndpointRealTime::Device::Observer {
public:
    explicit Endpoint(const CallLogger& in_callLogger);
    ~Endpoint() override;
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // --- The engine-endpoint interface ---
    const char* getEptId() const override { return m_strEptId.c_str(); }
    bool getCapacity(Direction in_direction) override;
    // Stops the real-time device (the stop completes later).
    bool stop(Direction in_direction) override;
    MediaEndpointSpec* getEndpointSpec() const override { return nullptr; }
    // Engine task: forwards the data to the connected peer (dropped with a
    // WARN without one).
    bool sendPeerData(Direction in_direction, const PeerData& in_peerData) override;

    virtual const char* getToneSetName(const char* in_szEptId) = 0;
    virtual void callStart(const char* in_szCallId);
    virtual void callEnd();
    // Engine task: every event a proxy or the engine sends.
    bool processEvent(const CloneableEvent& in_event) override;
    unsigned long getIndexInCall() const { return m_uiEptIndexInCall; }
    bool getEndpointProperties(EndpointProperties& out_properties) const {
        return getEndpointProperties_i(out_properties);
    }

    // --- Life on the engine task ---
    bool initialize(MediaEngine* in_pEngine, EndpointProxyServer& in_proxyServer, const char* in_szEptId,
                    const char* in_szCallId, const TSHandle<ROConfiguration>& in_hConfig,
                    LimitedObjPtr<ObjectAllocatorBase> in_allocator);
    bool initMediaEngEndpoint(unsigned long in_uiEptIndexInCall, MediaEndpointCallback* in_pCallback);
    // Takes a detector of the tone set from the source; false without a
    // source, a tone-set name or a detector.
    bool initProcessor(ToneDetectorSource* in_pFactory, LimitedObjPtr<MediaToneBank> in_toneBank,
                       const char* in_szToneSetName, const char* in_szEptId,
                       const TSHandle<ROConfiguration>& in_hConfig, const char* in_szCallId);
    // The call side is gone: callback and index forgotten.
    void resetMediaEngEndpoint();
    // Back to a new endpoint's state: the detector is reset and released
    // (its observers with it), the peer, the playout and the ids dropped;
    // then reset_i.
    void reset();
    bool isInFinalState() { return isInFinalState_i(); }

    // --- Device observer (board threads) ---
    bool onDtmf(char in_cDigit, bool in_bFlag, unsigned long in_ulValue) override;
    void onStopCompleted() override;

    // --- State the engine and tests read ---
    bool hasDevice() const { return m_pDevice != nullptr; }
    bool hasDetector() const;
    bool hasPeer() const { return !m_hPeer.isNull(); }
    unsigned long getPacketsReceived() const { return m_ulPacketsReceived.load(); }
    unsigned long getPacketsSent() const { return m_ulPacketsSent.load(); }

    unsigned long m_ulNbMediaEngineProxies;
    unsigned long m_ulNbProcessorProxies;
    unsigned long m_ulNbPeerProxies;
    unsigned long m_ulNbRealTimeProxies;
    bool m_bProcessorInitialized;

protected:
    // --- Hooks of an endpoint class ---
    virtual bool initialize_i(TSHandle<ROConfiguration> in_hConfig) = 0;
    virtual const char* getType() const = 0;
    virtual void reset_i() = 0;
    virtual bool isInFinalState_i() = 0;
    virtual bool fillEptCapacity_i(Direction in_direction, MediaEndpointCapacity& io_capacity) = 0;
    virtual bool getEndpointProperties_i(EndpointProperties& out_properties) const = 0;
    virtual EndpointRealTime::Device* createNewDevice_i(const char* in_szCallId, const CallLogger& in_logger) = 0;
    virtual ::Media::Format getMediaFormat(const char* in_szEptId) const = 0;
    virtual unsigned long getTransmitterPacketSize() const = 0;
    virtual unsigned long getReceiverPacketSize() const = 0;

    CallLogger& getCallLogger() { return m_logger; }
    const CallLogger& getCallLogger() const { return m_logger; }

private:
    class RxDriver : public EndpointRealTime::DrivenRealTimeObjectRx {
    public:
        explicit RxDriver(Endpoint& in_endpoint) : m_endpoint(in_endpoint) {}
        bool drive() override { return m_endpoint.driveRx(); }

    private:
        Endpoint& m_endpoint;
    };
    class TxDriver : public EndpointRealTime::DrivenRealTimeObjectTx {
    public:
        explicit TxDriver(Endpoint& in_endpoint) : m_endpoint(in_endpoint) {}
        bool drive() override { return m_endpoint.driveTx(); }

    private:
        Endpoint& m_endpoint;
    };

    bool driveRx();
    bool driveTx();
    bool processCommand(const MediaEngEptCommandEvent& in_event);
    bool processProcessorEvent(const ProcessorEvent& in_event);
    bool processPeerEvent(const PeerEvent& in_event);
    bool processRealTimeEvent(const EndpointEvent& in_event);
    bool startDevice();
    bool stopDevice();
    void destroyDevice();

    CallLogger m_logger;
    std::string m_strEptId;
    std::string m_strCallId;
    MediaEngine* m_pEngine;
    EndpointProxyServer* m_pProxyServer;
    TSHandle<ROConfiguration> m_hConfig;
    LimitedObjPtr<ObjectAllocatorBase> m_allocator;
    unsigned long m_uiEptIndexInCall;
    MediaEndpointCallback* m_pCallback;

    // Shared with the board threads (driven objects): under m_rtMutex.
    mutable std::mutex m_rtMutex;
    ToneDetectorHandle m_hDetector;
    std::map<MediaEndpointProcessor::Observer*, LimitedObjPtr<MediaEndpointProcessor::Observer>> m_mapDetectorKeys;
    std::vector<unsigned char> m_vecPlayout;
    std::size_t m_szPlayoutPos;

    // Board threads only (one at a time per direction).
    std::vector<unsigned char> m_vecRxBuffer;
    std::vector<unsigned char> m_vecTxBuffer;
    unsigned long m_ulTxTimestamp;
    std::atomic<bool> m_bFirstPacket;
    std::atomic<unsigned long> m_ulPacketsReceived;
    std::atomic<unsigned long> m_ulPacketsSent;

    // Engine task only.
    EndpointRealTime::Device* m_pDevice;
    EndpointProxyRealTime* m_pRealTimeProxy;
    bool m_bDeviceStopping;
    RxDriver m_rxDriver;
    TxDriver m_txDriver;
    CountedObjPtr<Peer, ReferenceCount> m_hPeer;
};

// ---------------------------------------------------------------------------
// Loader
// ---------------------------------------------------------------------------
// The entry point of a media-engine plug-in ("LoadMethod").
typedef int (*MediaEngineLoadMethod)(MediaEngine** out_ppEngine, const TSHandle<ROConfiguration>& in_hConfig);

class MediaEngineLoader {
public:
    // Opens "lib" + in_szName + ".so" (this project's plug-ins only: the
    // name must begin with "voxmantle-") and calls its LoadMethod.  The
    // engine LoadMethod made is handed to out_pEngine also when it answers
    // -1 (the caller deletes it).  0 on success, -1 otherwise (logged).
    static int load(const char* in_szName, const TSHandle<ROConfiguration>& in_hConfig, MediaEngine*& out_pEngine);
};

} // namespace Host
} // namespace Media
} // namespace Telvaro

#endif
