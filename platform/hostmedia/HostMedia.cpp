// The host-media framework: events, the real-time device base, the
// detector and player proxies, the engine base and the endpoint base.
#include <hostmedia/HostMedia.h>
#include <hostmedia/FactoryToneDetectorSource.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/MemAllocator.h>

#include <media/Dtmf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

// Gives fileScopeLogger() its logger, which PlayerProxyImpl::play uses for its warnings because
// the proxy holds no endpoint logger.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.media.hostmedia")

namespace Telvaro {
namespace Media {
namespace Host {

// ===========================================================================
// Events
// ===========================================================================
namespace {

// getEventTypeName indexes this array with the event type as an int, so the names must stay in the
// order of the type values.
const char* const s_aszTypeNames[] = {"ePEER_EVENT", "eENDPOINT_REALTIME_EVENT", "ePROCESSOR_EVENT"};

// getEventSubTypeName indexes this array with the subtype as an int, so a new subtype needs its
// name at the matching position; a value past the last entry prints as unknown.
const char* const s_aszSubTypeNames[] = {
    "ePEER_CONNECT_PEER",
    "ePEER_CONNECT_PEER_COMPLETED",
    "ePEER_DISCONNECT_PEER",
    "ePEER_DISCONNECT_PEER_COMPLETED",
    "ePEER_UNDEF",
    "ePEER_UNINSTALL_COMPLETED",
    "ePEER_START",
    "eENDPOINT_RT_STOP_DEVICE",
    "eENDPOINT_RT_NOW_DRIVEN_BY_DEVICE",
    "eENDPOINT_RT_NOW_DRIVEN_BY_RX",
    "eENDPOINT_RT_NOW_DRIVEN_BY_TX",
    "eENDPOINT_RT_NO_MORE_DRIVEN_BY_DEVICE",
    "eENDPOINT_RT_NO_MORE_DRIVEN_BY_RX",
    "eENDPOINT_RT_NO_MORE_DRIVEN_BY_TX",
    "eENDPOINT_RT_NO_MORE_DRIVEN_BY_TX_AND_RX",
    "eENDPOINT_RT_INITIALIZE",
    "eENDPOINT_RT_RECEIVED_FIRST_PACKET",
    "eUNINSTALLATION_COMPLETED_RX_FALSE",
    "eUNINSTALLATION_COMPLETED_RX_TRUE",
    "eUNINSTALLATION_COMPLETED_TX_FALSE",
    "eUNINSTALLATION_COMPLETED_TX_TRUE",
    "eENDPOINT_RT_COMPOSED_EVENT",
    "eENDPOINT_RT_RELEASE_UNINSTALL_PROXY_RX",
    "eENDPOINT_RT_RELEASE_UNINSTALL_PROXY_TX",
};

// The process-wide source set by ToneDetectorSource::install. It is atomic so that install and
// installed may run on different threads without a lock. Null means none is installed, and
// HostMediaEngineNoT::configure then builds the engine's own factory.
std::atomic<ToneDetectorSource*> s_pToneDetectorSource{nullptr};

} // namespace

// Negative or out-of-range types give null rather than reading past the array: with three names, 3
// and -1 both give null.
const char* EndpointEvent::getEventTypeName(int in_iType) {
    if (in_iType < 0 || in_iType >= static_cast<int>(sizeof(s_aszTypeNames) / sizeof(s_aszTypeNames[0]))) return nullptr;
    return s_aszTypeNames[in_iType];
}

// There are 24 subtype names, so 0 to 23 give a name and 24 or any negative value gives null.
const char* EndpointEvent::getEventSubTypeName(int in_iSubType) {
    if (in_iSubType < 0 || in_iSubType >= static_cast<int>(sizeof(s_aszSubTypeNames) / sizeof(s_aszSubTypeNames[0]))) {
        return nullptr;
    }
    return s_aszSubTypeNames[in_iSubType];
}

// Prints "type subtype", for example "ePEER_EVENT ePEER_START". An unnamed value is printed as its
// number, so a null name is never streamed.
std::ostream& EndpointEvent::write(std::ostream& out) const {
    const char* szType = getEventTypeName(getEventType());
    if (szType) out << szType;
    else out << "Unknown EndpointEvent type=" << getEventType();
    out << ' ';
    const char* szSubType = getEventSubTypeName(getEventSubType());
    if (szSubType) out << szSubType;
    else out << "Unknown EndpointEvent subtype=" << getEventSubType();
    return out;
}

// Adds the direction after the type and subtype that the base writes.
std::ostream& PeerEvent::write(std::ostream& out) const {
    EndpointEvent::write(out);
    return out << " direction=" << m_iDirection;
}

// Only eADD_OBSERVER takes ownership of in_pKey. For every other operation the pointer is only a
// key that the endpoint looks up in its map. A null signal is stored as an empty string.
ProcessorEvent::ProcessorEvent(Operation in_operation, Observer* in_pKey, const char* in_szSignal)
    : m_operation(in_operation), m_pKey(in_pKey), m_pOwnedObserver(in_operation == eADD_OBSERVER ? in_pKey : nullptr),
      m_strSignal(in_szSignal ? in_szSignal : "") {}

// A copy keeps the key, signal, audio and duration but owns no observer, so only the original can
// delete the observer or hand it over; takeObserver on a copy returns null.
ProcessorEvent::ProcessorEvent(const ProcessorEvent& in_other)
    : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(), EndpointEvent(),
      m_operation(in_other.m_operation), m_pKey(in_other.m_pKey), m_pOwnedObserver(nullptr),
      m_strSignal(in_other.m_strSignal), m_vecAudio(in_other.m_vecAudio), m_ulDurationMs(in_other.m_ulDurationMs) {}

// Deletes the observer when nobody took it, for example when the event is deleted without being
// processed. After takeObserver the member is null and nothing is deleted.
ProcessorEvent::~ProcessorEvent() {
    delete m_pOwnedObserver;
}

std::ostream& ProcessorEvent::write(std::ostream& out) const {
    return out << "ePROCESSOR_EVENT " << m_operation;
}

// Hands the owned observer to the caller once; the member is mutable so a const event can give it
// up. A second call returns null.
ProcessorEvent::Observer* ProcessorEvent::takeObserver() const {
    Observer* p = m_pOwnedObserver;
    m_pOwnedObserver = nullptr;
    return p;
}

// Replaces any earlier source without deleting it. An engine that was already configured keeps the
// pointer it read then.
void ToneDetectorSource::install(ToneDetectorSource* in_pSource) {
    s_pToneDetectorSource.store(in_pSource);
}

ToneDetectorSource* ToneDetectorSource::installed() {
    return s_pToneDetectorSource.load();
}

// ===========================================================================
// Real-time device base
// ===========================================================================
namespace EndpointRealTime {

// The logger is named after the creator's logger plus ".device". The callStart here is paired with
// the callEnd in the destructor; a null call id is logged as empty.
Device::Device(const char* in_szCallId, const CallLogger& in_creatorLogger)
    : m_logger(in_creatorLogger.getName() + ".device") {
    m_logger.callStart(in_szCallId ? in_szCallId : "");
}

Device::~Device() {
    m_logger.callEnd();
}

} // namespace EndpointRealTime

// ===========================================================================
// Detector and player proxies
// ===========================================================================
EndpointProcessorProxyNoT::DetectorProxyImpl::DetectorProxyImpl(EndpointProcessorProxyNoT* in_pProxy,
                                                                const char* in_szEptId)
    : m_pProxy(in_pProxy), m_strEptId(in_szEptId ? in_szEptId : "") {}

// The proxy given at construction is owned here and deleted with this object; the same holds for
// PlayerProxyImpl.
EndpointProcessorProxyNoT::DetectorProxyImpl::~DetectorProxyImpl() {
    delete m_pProxy;
}

// None of these proxy methods touch the detector. Each queues a ProcessorEvent for the unit, where
// Endpoint::processProcessorEvent carries it out later, so a true result only means the event was
// queued.
bool EndpointProcessorProxyNoT::DetectorProxyImpl::reset() {
    return m_pProxy->enqueueToUnit(new ProcessorEvent(ProcessorEvent::eRESET_DETECTOR, nullptr));
}

// The key returned is the observer pointer itself. The endpoint maps it to the key the detector
// returns (m_mapDetectorKeys), and later events find that mapping through this pointer. A null
// observer gives a null key and queues nothing.
LimitedObjPtr<MediaEndpointProcessor::Observer> EndpointProcessorProxyNoT::DetectorProxyImpl::addObserver(
    MediaEndpointProcessor::Observer* in_pObserver) {
    if (in_pObserver == nullptr) return LimitedObjPtr<MediaEndpointProcessor::Observer>();
    // A refused queueing deletes the event and the observer with it.
    if (!m_pProxy->enqueueToUnit(new ProcessorEvent(ProcessorEvent::eADD_OBSERVER, in_pObserver))) {
        return LimitedObjPtr<MediaEndpointProcessor::Observer>();
    }
    // Once queued, the observer belongs to the event and then to the detector, so the caller must
    // use this key only to identify it and must not delete it.
    return LimitedObjPtr<MediaEndpointProcessor::Observer>(in_pObserver);
}

bool EndpointProcessorProxyNoT::DetectorProxyImpl::startDetection(
    const char* in_szSignal, const LimitedObjPtr<MediaEndpointProcessor::Observer>& in_key) {
    // A null key or an empty signal is refused before queueing. &*in_key passes the raw observer
    // pointer that the endpoint looks up; an unknown key fails only there, and that result does
    // not reach this caller.
    if (in_key.isNull() || in_szSignal == nullptr || *in_szSignal == '\0') return false;
    return m_pProxy->enqueueToUnit(new ProcessorEvent(ProcessorEvent::eSTART_DETECTION, &*in_key, in_szSignal));
}

bool EndpointProcessorProxyNoT::DetectorProxyImpl::stopDetection(
    const char* in_szSignal, const LimitedObjPtr<MediaEndpointProcessor::Observer>& in_key) {
    // Same checks as startDetection; the endpoint stops detection only for a key it mapped.
    if (in_key.isNull() || in_szSignal == nullptr || *in_szSignal == '\0') return false;
    return m_pProxy->enqueueToUnit(new ProcessorEvent(ProcessorEvent::eSTOP_DETECTION, &*in_key, in_szSignal));
}

void EndpointProcessorProxyNoT::DetectorProxyImpl::removeObserver(
    const LimitedObjPtr<MediaEndpointProcessor::Observer>& in_key) {
    // The result is not reported: an unknown key makes the endpoint return false, which this
    // caller never sees.
    if (in_key.isNull()) return;
    (void)m_pProxy->enqueueToUnit(new ProcessorEvent(ProcessorEvent::eREMOVE_OBSERVER, &*in_key));
}

EndpointProcessorProxyNoT::PlayerProxyImpl::PlayerProxyImpl(EndpointProcessorProxyNoT* in_pProxy,
                                                            const char* in_szEptId)
    : m_pProxy(in_pProxy), m_strEptId(in_szEptId ? in_szEptId : "") {}

EndpointProcessorProxyNoT::PlayerProxyImpl::~PlayerProxyImpl() {
    delete m_pProxy;
}

// The tone name and duration are checked here, before any event is made, so a refused tone queues
// nothing and only logs a warning.
bool EndpointProcessorProxyNoT::PlayerProxyImpl::play(const char* in_szTone, const ACE_Time_Value& in_duration) {
    const bool bKnown = ::Media::DtmfStringToIdentifier::getIdentifier(in_szTone).isValid();
    // Whole milliseconds, with microseconds truncated: 1 s and 500 µs gives 1000 ms, while 0 s and
    // 999 µs gives 0 ms, which is then refused.
    const long long llMs = static_cast<long long>(in_duration.sec()) * 1000 + in_duration.usec() / 1000;
    // Accepted durations are 1 ms up to s_ulMaxToneMs; processProcessorEvent clamps to the same
    // bound again when the tone is generated.
    if (!bKnown || llMs <= 0 || llMs > static_cast<long long>(s_ulMaxToneMs)) {
        TELVARO_LOG_WARN(*fileScopeLogger(), "tone " << (in_szTone ? in_szTone : "(null)") << " for " << llMs
                                                     << " ms not played on endpoint " << m_strEptId
                                                     << (bKnown ? ": a tone lasts 1 ms to " : ": no such tone")
                                                     << (bKnown ? std::to_string(s_ulMaxToneMs) + " ms" : ""));
        return false;
    }
    // A tone event carries no observer key: the tone name travels as the signal and the duration
    // is set separately.
    ProcessorEvent* pEvent = new ProcessorEvent(ProcessorEvent::ePLAY_TONE, nullptr, in_szTone);
    pEvent->setDurationMs(static_cast<unsigned long>(llMs));
    return m_pProxy->enqueueToUnit(pEvent);
}

// On the endpoint side this clears the whole playout buffer, including audio queued by playAudio
// and not yet sent.
void EndpointProcessorProxyNoT::PlayerProxyImpl::stop() {
    (void)m_pProxy->enqueueToUnit(new ProcessorEvent(ProcessorEvent::eSTOP_PLAYING, nullptr));
}

// The bytes are copied into the event, so the caller may reuse its buffer as soon as this returns.
// Null data or a size of zero is refused.
bool EndpointProcessorProxyNoT::PlayerProxyImpl::playAudio(const unsigned char* in_pData, unsigned long in_ulSize) {
    if (in_pData == nullptr || in_ulSize == 0) return false;
    ProcessorEvent* pEvent = new ProcessorEvent(ProcessorEvent::ePLAY_AUDIO, nullptr);
    pEvent->audio().assign(in_pData, in_pData + in_ulSize);
    return m_pProxy->enqueueToUnit(pEvent);
}

// ===========================================================================
// Engine base
// ===========================================================================
void* HostMediaEngineNoT::ObjAllocator::getObjectStore(unsigned long in_uiSize, const char* in_szAccount) {
    // Refuses sizes that would wrap around when the header is added.
    if (in_uiSize > std::numeric_limits<unsigned long>::max() - s_uiHeaderSize) return nullptr;
    // The block starts with a header: slot 0 holds the owning allocator and slot 1 the magic
    // token. The caller's store begins two pointer-sized slots in.
    ObjectAllocatorBase** const pBlock = static_cast<ObjectAllocatorBase**>(
        DefaultStaticMemAllocator::allocate(in_uiSize + s_uiHeaderSize, in_szAccount));
    if (!pBlock) return nullptr;
    pBlock[0] = this;
    reinterpret_cast<std::size_t*>(pBlock)[1] = getMagicToken();
    // Counters only, so relaxed ordering is enough; they never guard other data.
    m_ulTaken.fetch_add(1, std::memory_order_relaxed);
    return pBlock + 2;
}

// in_pBlock is the start of the block, header included, not the pointer handed out. A block owned
// by another store, or one whose token was already flipped, is asserted and not freed.
void HostMediaEngineNoT::ObjAllocator::deallocateBlock(ObjectAllocatorBase** in_pBlock, unsigned long in_uiSize,
                                                       const char* in_szAccount) {
    if (!in_pBlock) return;
    if (*in_pBlock != this || reinterpret_cast<std::size_t*>(in_pBlock)[1] != getMagicToken()) {
        TELVARO_ASSERT(*in_pBlock == this && "block of another store or released twice");
        return;
    }
    // Flips the token before freeing, so a second release of the same block is told apart by its
    // token.
    reinterpret_cast<std::size_t*>(in_pBlock)[1] = ~getMagicToken();
    DefaultStaticMemAllocator::deallocate(in_pBlock, in_uiSize, in_szAccount);
    m_ulGivenBack.fetch_add(1, std::memory_order_relaxed);
}

// A null logger name falls back to the engine's default name.
HostMediaEngineNoT::HostMediaEngineNoT(const char* in_szLoggerName)
    : m_logger(in_szLoggerName ? in_szLoggerName : "voxmantle.media.hostmedia.engine"), m_pToneDetectorFactory(nullptr) {}

HostMediaEngineNoT::~HostMediaEngineNoT() {}

// A null configuration fails without changing anything, and configure_i is not called.
bool HostMediaEngineNoT::configure(const TSHandle<ROConfiguration>& in_hConfig) {
    if (in_hConfig.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "no configuration given to the media engine");
        return false;
    }
    m_hConfig = in_hConfig;
    // An installed source always takes precedence, and the engine's own factory is then neither
    // built nor used.
    m_pToneDetectorFactory = ToneDetectorSource::installed();
    if (m_pToneDetectorFactory == nullptr) {
        // The engine holds its own factory, configured like the engine.
        if (m_pOwnToneDetectorFactory == nullptr) {
            std::unique_ptr<FactoryToneDetectorSource> pOwn(new FactoryToneDetectorSource());
            if (pOwn->configure(in_hConfig)) {
                m_pOwnToneDetectorFactory = std::move(pOwn);
            } else {
                TELVARO_LOG_WARN(m_logger, "no tone-detector factory: endpoints will have no tone detection");
            }
        }
        m_pToneDetectorFactory = m_pOwnToneDetectorFactory.get();
    }
    // The result is configure_i's alone: a missing tone-detector factory does not make configure
    // fail.
    return configure_i(*m_hConfig);
}

// ===========================================================================
// Endpoint base
// ===========================================================================
Endpoint::Endpoint(const CallLogger& in_callLogger)
    : m_ulNbMediaEngineProxies(0),
      m_ulNbProcessorProxies(0),
      m_ulNbPeerProxies(0),
      m_ulNbRealTimeProxies(0),
      m_bProcessorInitialized(false),
      m_logger(in_callLogger),
      m_pEngine(nullptr),
      m_pProxyServer(nullptr),
      m_uiEptIndexInCall(0),
      m_pCallback(nullptr),
      m_szPlayoutPos(0),
      m_ulTxTimestamp(0),
      m_bFirstPacket(true),
      m_ulPacketsReceived(0),
      m_ulPacketsSent(0),
      m_pDevice(nullptr),
      m_pRealTimeProxy(nullptr),
      m_bDeviceStopping(false),
      m_rxDriver(*this),
      m_txDriver(*this) {}

// The device is stopped before destroyDevice is called, because destroyDevice deletes a device
// only once it no longer reports started, and deletes the real-time proxy only once the device is
// gone.
Endpoint::~Endpoint() {
    // A device still here was never stopped (engine destroyed during a
    // call): the board may still call it, so it is stopped first.
    if (m_pDevice != nullptr && m_pDevice->is_started()) (void)m_pDevice->stop();
    destroyDevice();
    std::lock_guard<std::mutex> lock(m_rtMutex);
    // The detector is reset under the lock, dropping its observers, before the handle is released.
    if (!m_hDetector.isNull()) (void)m_hDetector->reset();
    m_hDetector = ToneDetectorHandle();
}

// The capacity is filled into a local that is then discarded, so only the success flag reaches the
// caller.
bool Endpoint::getCapacity(Direction in_direction) {
    MediaEndpointCapacity capacity;
    return fillEptCapacity_i(in_direction, capacity);
}

// The direction is ignored: the device stops in both directions.
bool Endpoint::stop(Direction) {
    return stopDevice();
}

bool Endpoint::sendPeerData(Direction in_direction, const PeerData& in_peerData) {
    if (m_hPeer.isNull()) {
        // Dropped with a WARN; not a failure of the event's delivery.
        TELVARO_LOG_WARN(m_logger, "peer data for endpoint " << m_strEptId << " dropped: no peer connected");
        return true;
    }
    return m_hPeer->deliverPeerData(in_direction, in_peerData);
}

// A null call id is logged as empty.
void Endpoint::callStart(const char* in_szCallId) {
    m_logger.callStart(in_szCallId ? in_szCallId : "");
}

void Endpoint::callEnd() {
    m_logger.callEnd();
}

// Locked because reset swaps the handle out and driveRx reads it from the device's side.
bool Endpoint::hasDetector() const {
    std::lock_guard<std::mutex> lock(m_rtMutex);
    return !m_hDetector.isNull();
}

// An empty endpoint id or a null configuration keeps the previous value. callStart runs only when
// the call id changes, so initializing again with the same call does not start it twice.
// initialize_i gets m_hConfig, which stays null if no configuration was ever given.
bool Endpoint::initialize(MediaEngine* in_pEngine, EndpointProxyServer& in_proxyServer, const char* in_szEptId,
                          const char* in_szCallId, const TSHandle<ROConfiguration>& in_hConfig,
                          LimitedObjPtr<ObjectAllocatorBase> in_allocator) {
    m_pEngine = in_pEngine;
    m_pProxyServer = &in_proxyServer;
    m_allocator = in_allocator;
    if (in_szEptId && *in_szEptId) m_strEptId = in_szEptId;
    if (in_szCallId && *in_szCallId && m_strCallId != in_szCallId) {
        m_strCallId = in_szCallId;
        callStart(in_szCallId);
    }
    if (!in_hConfig.isNull()) m_hConfig = in_hConfig;
    return initialize_i(m_hConfig);
}

// Stores the index and callback and always succeeds; resetMediaEngEndpoint clears them.
bool Endpoint::initMediaEngEndpoint(unsigned long in_uiEptIndexInCall, MediaEndpointCallback* in_pCallback) {
    m_uiEptIndexInCall = in_uiEptIndexInCall;
    m_pCallback = in_pCallback;
    return true;
}

// Fails, logging an error and changing nothing, when the factory is null, the tone set has no
// name, or the factory gives no detector. m_bProcessorInitialized is set only on success.
bool Endpoint::initProcessor(ToneDetectorSource* in_pFactory, LimitedObjPtr<MediaToneBank>,
                             const char* in_szToneSetName, const char* in_szEptId, const TSHandle<ROConfiguration>&,
                             const char* in_szCallId) {
    if (in_pFactory == nullptr) {
        TELVARO_LOG_ERROR(m_logger, "no tone-detector factory for endpoint " << (in_szEptId ? in_szEptId : ""));
        return false;
    }
    if (in_szToneSetName == nullptr || *in_szToneSetName == '\0') {
        TELVARO_LOG_ERROR(m_logger, "no tone set for endpoint " << (in_szEptId ? in_szEptId : ""));
        return false;
    }
    ToneDetectorHandle hDetector = in_pFactory->newToneDetector(in_szToneSetName);
    if (hDetector.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "no tone detector of tone set " << in_szToneSetName << " for endpoint "
                                                                    << (in_szEptId ? in_szEptId : ""));
        return false;
    }
    // callStart runs before the detector is published under the lock, so driveRx never writes to a
    // detector whose call has not started.
    hDetector->callStart(in_szCallId ? in_szCallId : "");
    {
        std::lock_guard<std::mutex> lock(m_rtMutex);
        m_hDetector = hDetector;
    }
    m_bProcessorInitialized = true;
    return true;
}

// Only detaches the callback; the detector, device and peer stay.
void Endpoint::resetMediaEngEndpoint() {
    m_pCallback = nullptr;
    m_uiEptIndexInCall = 0;
}

// The detector is swapped out under the lock so that driveRx stops writing to it. It is then reset
// and ended outside the lock, so detector calls never run while the lock is held.
void Endpoint::reset() {
    ToneDetectorHandle hDetector;
    {
        std::lock_guard<std::mutex> lock(m_rtMutex);
        hDetector.swap(m_hDetector);
        m_mapDetectorKeys.clear();
        m_vecPlayout.clear();
        m_szPlayoutPos = 0;
    }
    if (!hDetector.isNull()) {
        // Observers go with the reset: nothing of this call reaches anyone.
        (void)hDetector->reset();
        hDetector->callEnd();
    }
    hDetector = ToneDetectorHandle();
    destroyDevice();
    m_hPeer = CountedObjPtr<Peer, ReferenceCount>();
    m_bProcessorInitialized = false;
    m_pCallback = nullptr;
    m_uiEptIndexInCall = 0;
    m_pEngine = nullptr;
    m_pProxyServer = nullptr;
    m_hConfig = TSHandle<ROConfiguration>();
    m_allocator = LimitedObjPtr<ObjectAllocatorBase>();
    // callEnd only if initialize saw a call id, which matches the callStart done there.
    if (!m_strCallId.empty()) callEnd();
    m_strCallId.clear();
    m_strEptId.clear();
    // The next device start reports its first packet again.
    m_bFirstPacket.store(true);
    reset_i();
}

// The dynamic_cast order matters: ProxyEvent is tested after SendPeerDataEvent to tell the two
// directions of peer data apart.
bool Endpoint::processEvent(const CloneableEvent& in_event) {
    // Endpoint events first, told apart by type: one cast on the busiest road.
    if (auto* pEndpointEvent = dynamic_cast<const EndpointEvent*>(&in_event)) {
        const int iType = pEndpointEvent->getEventType();
        if (iType == ePEER_EVENT) {
            // An event whose type says peer but whose class is not PeerEvent falls through to
            // processRealTimeEvent; the same goes for processor events.
            if (auto* pPeer = dynamic_cast<const PeerEvent*>(pEndpointEvent)) return processPeerEvent(*pPeer);
        } else if (iType == ePROCESSOR_EVENT) {
            if (auto* pProcessor = dynamic_cast<const ProcessorEvent*>(pEndpointEvent)) {
                return processProcessorEvent(*pProcessor);
            }
        }
        return processRealTimeEvent(*pEndpointEvent);
    }
    if (auto* pCommand = dynamic_cast<const MediaEngEptCommandEvent*>(&in_event)) return processCommand(*pCommand);
    if (auto* pData = dynamic_cast<const SendPeerDataEvent*>(&in_event)) {
        const PeerData* pPeerData = dynamic_cast<const PeerData*>(pData->getPeerData());
        // Peer data of a type endpoints do not take is accepted and dropped.
        if (pPeerData == nullptr) return true;  // not a type endpoints take
        // From the call side (a proxy of this endpoint's engine side): to the
        // peer.  From the peer: to the call side's callback.
        if (dynamic_cast<const ProxyEvent<EventProcessor<MediaEvent>>*>(&in_event) != nullptr) {
            return sendPeerData(static_cast<Direction>(pData->getDirection()), *pPeerData);
        }
        // Data from the peer reaches the call side only through the callback; with no callback it
        // is dropped and still reported as delivered.
        if (m_pCallback != nullptr) m_pCallback->onEndpointEvent(PeerDataReceivedEvent(pData->getDirection(), *pPeerData));
        return true;
    }
    // Unknown events are logged and reported as handled, so their delivery does not fail.
    TELVARO_LOG_WARN(m_logger, "endpoint " << m_strEptId << " ignores event " << in_event);
    return true;
}

bool Endpoint::processCommand(const MediaEngEptCommandEvent& in_event) {
    switch (in_event.getCommand()) {
    case MediaEngEptCommandEvent::eCONFIGURE:
        if (m_pDevice != nullptr && in_event.getConfig() != nullptr) {
            EndpointRealTime::Device::Command command;
            // The receive direction maps to 0 and every other direction, both included, to 1.
            command.m_iDirection = in_event.getDirection() == MediaEndpoint::eDIR_RECEIVE ? 0 : 1;
            command.m_pConfig = const_cast<MediaEndpointConfig*>(in_event.getConfig());
            return m_pDevice->processCommand(command);
        }
        // Without a device or a configuration, configure does nothing and succeeds.
        return true;
    case MediaEngEptCommandEvent::eSTART:
        return startDevice();
    case MediaEngEptCommandEvent::eSTOP:
        return stopDevice();
    case MediaEngEptCommandEvent::eGET_CAPACITY:
        return getCapacity(static_cast<Direction>(in_event.getDirection()));
    }
    // A command value not listed above is accepted with no action.
    return true;
}

namespace {

// The two frequencies (Hz) of each DTMF signal, by identifier (0-9, *, #,
// A-D).
const double s_aadDtmfHz[::Media::ObjectWithDtmfIdentifierEnum::s_uiDTMF_COUNT][2] = {
    {941, 1336}, {697, 1209}, {697, 1336}, {697, 1477}, {770, 1209}, {770, 1336}, {770, 1477}, {852, 1209},
    {852, 1336}, {852, 1477}, {941, 1209}, {941, 1477}, {697, 1633}, {770, 1633}, {852, 1633}, {941, 1633}};

// Appends the named DTMF tone, in_ulMs long at 8 kHz, in the law of
// in_format (mu-law unless A-law), each of its two sines at about -13 dBm0.
// False for a name that is not a DTMF signal.
bool appendDtmfTone(const std::string& in_strName, unsigned long in_ulMs, const ::Media::Format& in_format,
                    std::vector<unsigned char>& io_vecOut) {
    const auto id = ::Media::DtmfStringToIdentifier::getIdentifier(in_strName.c_str());
    // An invalid identifier returns before the table is read, so id.value() used below is always a
    // valid row.
    if (!id.isValid()) return false;
    const double dLow = s_aadDtmfHz[id.value()][0];
    const double dHigh = s_aadDtmfHz[id.value()][1];
    const bool bALaw = in_format.getType() == ::Media::Format::ePCMA;
    const double dPeak = 5000.0;
    // Radians per sample at 8000 samples a second; multiplied by a frequency and the sample number
    // it gives the phase.
    const double dStep = 2.0 * 3.14159265358979323846 / 8000.0;
    // 8 samples per millisecond: 100 ms gives 800 samples, one byte each after companding.
    const unsigned long ulSamples = in_ulMs * 8;
    io_vecOut.reserve(io_vecOut.size() + ulSamples);
    for (unsigned long n = 0; n < ulSamples; ++n) {
        // Each sine has amplitude dPeak, so the sum stays within ±10000 linear before companding.
        const double dSample = dPeak * (std::sin(dStep * dLow * n) + std::sin(dStep * dHigh * n));
        io_vecOut.push_back(bALaw ? ::Media::Format::linear2alaw(dSample) : ::Media::Format::linear2ulaw(dSample));
    }
    return true;
}

} // namespace

bool Endpoint::processProcessorEvent(const ProcessorEvent& in_event) {
    // The observer is taken out at once, so it is deleted at return on every path except the one
    // that hands it to the detector.
    std::unique_ptr<MediaEndpointProcessor::Observer> pObserver(in_event.takeObserver());
    if (in_event.getOperation() == ProcessorEvent::ePLAY_TONE) {
        // The channel's law, asked before the lock (it may log).
        const ::Media::Format format = getMediaFormat(m_strEptId.c_str());
        std::lock_guard<std::mutex> lock(m_rtMutex);
        // Clamps the duration a second time here, even though play already checked it.
        const unsigned long ulMaxMs = EndpointProcessorProxyNoT::PlayerProxyImpl::s_ulMaxToneMs;
        // The tone is appended after whatever is already queued, so it plays once earlier audio
        // and tones have been sent.
        return appendDtmfTone(in_event.getSignal(), std::min(in_event.durationMs(), ulMaxMs), format, m_vecPlayout);
    }
    std::lock_guard<std::mutex> lock(m_rtMutex);
    switch (in_event.getOperation()) {
    case ProcessorEvent::ePLAY_AUDIO:
        m_vecPlayout.insert(m_vecPlayout.end(), in_event.audio().begin(), in_event.audio().end());
        return true;
    case ProcessorEvent::eSTOP_PLAYING:
        m_vecPlayout.clear();
        m_szPlayoutPos = 0;
        return true;
    default:
        break;
    }
    // Detector operations with no detector are dropped and reported as handled; an observer
    // carried by the event is deleted with pObserver.
    if (m_hDetector.isNull()) {
        TELVARO_LOG_WARN(m_logger, "endpoint " << m_strEptId << " has no tone detector: " << in_event << " dropped");
        return true;
    }
    switch (in_event.getOperation()) {
    case ProcessorEvent::eADD_OBSERVER: {
        // A copied event carries no observer (see the copy constructor), so adding from a copy
        // does nothing.
        if (!pObserver) return true;
        MediaEndpointProcessor::Observer* const pKey = in_event.getKey();
        // The detector takes ownership of the observer. The key it returns is stored under the
        // proxy's key so that later events, which carry only that pointer, can find it. The same
        // proxy key added twice replaces the earlier mapping.
        LimitedObjPtr<MediaEndpointProcessor::Observer> key = m_hDetector->addObserver(pObserver.release());
        if (key.isNull()) return false;
        m_mapDetectorKeys[pKey] = key;
        return true;
    }
    case ProcessorEvent::eSTART_DETECTION:
    case ProcessorEvent::eSTOP_DETECTION:
    case ProcessorEvent::eREMOVE_OBSERVER: {
        auto ite = m_mapDetectorKeys.find(in_event.getKey());
        // A key never added, or already removed, fails.
        if (ite == m_mapDetectorKeys.end()) return false;
        if (in_event.getOperation() == ProcessorEvent::eSTART_DETECTION) {
            return m_hDetector->startDetection(in_event.getSignal().c_str(), ite->second);
        }
        if (in_event.getOperation() == ProcessorEvent::eSTOP_DETECTION) {
            return m_hDetector->stopDetection(in_event.getSignal().c_str(), ite->second);
        }
        // Removed from the detector before the mapping is erased, because the iterator holds the
        // detector's key.
        m_hDetector->removeObserver(ite->second);
        m_mapDetectorKeys.erase(ite);
        return true;
    }
    case ProcessorEvent::eRESET_DETECTOR:
        // The mappings are cleared because the detector reset drops its observers.
        m_mapDetectorKeys.clear();
        return m_hDetector->reset();
    default:
        return true;
    }
}

bool Endpoint::processPeerEvent(const PeerEvent& in_event) {
    switch (in_event.getEventSubType()) {
    case EndpointEvent::ePEER_CONNECT_PEER: {
        // The subtype decides the concrete class, so a connect event is cast without a check.
        const ConnectPeerEvt& connect = static_cast<const ConnectPeerEvt&>(in_event);
        m_hPeer = connect.getPeer();
        if (!m_hPeer.isNull()) {
            (void)m_hPeer->connectPeerCompleted(true, LimitedObjPtr<PeerCommChannelTx>(this));
        }
        return true;
    }
    case EndpointEvent::ePEER_DISCONNECT_PEER:
        // The old peer is told before the handle is dropped.
        if (!m_hPeer.isNull()) (void)m_hPeer->disconnectPeerCompleted(true);
        m_hPeer = CountedObjPtr<Peer, ReferenceCount>();
        return true;
    case EndpointEvent::ePEER_UNINSTALL_COMPLETED:
        // The device's stop has completed (also when it failed: the device
        // is no longer called): the device and its real-time proxy go.
        if (!static_cast<const UninstallCompletedEvt&>(in_event).getResult()) {
            TELVARO_LOG_ERROR(m_logger, "the device of endpoint " << m_strEptId << " stopped with a failure");
        }
        // Runs whether or not the device stopped cleanly.
        destroyDevice();
        return true;
    default:
        return true;
    }
}

bool Endpoint::processRealTimeEvent(const EndpointEvent& in_event) {
    // Every other real-time subtype is accepted without any action.
    if (in_event.getEventSubType() == EndpointEvent::eENDPOINT_RT_STOP_DEVICE) return stopDevice();
    return true;
}

bool Endpoint::startDevice() {
    // A device that is already started, or is stopping, is not started again; the call still
    // succeeds.
    if (m_pDevice != nullptr && (m_pDevice->is_started() || m_bDeviceStopping)) return true;
    // The device is created lazily and kept until destroyDevice, so restarting after a stop that
    // has not completed reuses it.
    if (m_pDevice == nullptr) {
        m_pDevice = createNewDevice_i(m_strCallId.c_str(), m_logger);
        if (m_pDevice == nullptr) return false;
    }
    // One real-time proxy per device lifetime; destroyDevice deletes it once the device is gone.
    if (m_pRealTimeProxy == nullptr && m_pProxyServer != nullptr) {
        m_pRealTimeProxy = m_pProxyServer->getProxyRealTime(m_strEptId.c_str(), m_strCallId.c_str(), m_logger);
    }
    m_bFirstPacket.store(true);
    // The receive buffer is sized from the device, with at least one byte, so data() is never
    // empty in driveRx.
    m_vecRxBuffer.assign(std::max<unsigned long>(m_pDevice->getMaxRxPacketSize(), 1), 0);
    (void)m_pDevice->registerDrivenObjectRx(m_rxDriver);
    (void)m_pDevice->registerDrivenObjectTx(m_txDriver);
    return m_pDevice->start(*this);
}

bool Endpoint::stopDevice() {
    if (m_pDevice == nullptr || !m_pDevice->is_started()) return true;
    // Set before stop() so that startDevice does not restart the device while the stop completes;
    // it is cleared on failure or by destroyDevice.
    m_bDeviceStopping = true;
    if (!m_pDevice->stop()) {
        m_bDeviceStopping = false;
        return false;
    }
    return true;
}

void Endpoint::destroyDevice() {
    // A device that still reports started is kept, since it may still be called.
    if (m_pDevice != nullptr && !m_pDevice->is_started()) {
        (void)m_pDevice->unregisterDrivenObjectRx();
        (void)m_pDevice->unregisterDrivenObjectTx();
        delete m_pDevice;
        m_pDevice = nullptr;
    }
    m_bDeviceStopping = false;
    // Deleted only once no device is left.
    if (m_pDevice == nullptr && m_pRealTimeProxy != nullptr) {
        delete m_pRealTimeProxy;
        m_pRealTimeProxy = nullptr;
    }
}

// Only logs the digit; the result is always true.
bool Endpoint::onDtmf(char in_cDigit, bool in_bFlag, unsigned long) {
    TELVARO_LOG_DEBUG(m_logger, "DTMF " << in_cDigit << (in_bFlag ? " end" : " start") << " on " << m_strEptId);
    return true;
}

void Endpoint::onStopCompleted() {
    // Possibly on a board thread: the engine task finishes the job.
    const bool bOk = m_pDevice == nullptr || !m_pDevice->hasStopFailed();
    if (m_pRealTimeProxy != nullptr) (void)m_pRealTimeProxy->uninstallationCompleted(MediaEndpoint::eDIR_BOTH, bOk);
}

bool Endpoint::driveRx() {
    // m_pDevice is read once into a local so that the whole call uses one value.
    EndpointRealTime::Device* const pDevice = m_pDevice;
    if (pDevice == nullptr) return false;
    unsigned long ulSize = static_cast<unsigned long>(m_vecRxBuffer.size());
    unsigned long ulTimestamp = 0;
    const ::Media::Format format = pDevice->getRxMediaFormat();
    // ulSize goes in as the buffer's capacity and comes back as the number of bytes pulled.
    if (!pDevice->pullAudio(m_vecRxBuffer.data(), ulSize, ulTimestamp, format)) return false;
    m_ulPacketsReceived.fetch_add(1, std::memory_order_relaxed);
    // The exchange reports the first packet only once after each start, even if several packets
    // arrive together.
    if (m_bFirstPacket.exchange(false) && m_pRealTimeProxy != nullptr) (void)m_pRealTimeProxy->receivedFirstPacket();
    std::lock_guard<std::mutex> lock(m_rtMutex);
    // The detector is written under the lock so that reset cannot swap it out in the middle of a
    // write.
    if (!m_hDetector.isNull()) (void)m_hDetector->writeData(m_vecRxBuffer.data(), ulSize, 0, format);
    return true;
}

bool Endpoint::driveTx() {
    EndpointRealTime::Device* const pDevice = m_pDevice;
    if (pDevice == nullptr) return false;
    const unsigned long ulSize = pDevice->getTxPacketSize();
    const ::Media::Format format = pDevice->getTxMediaFormat();
    if (ulSize == 0) return false;
    // The packet starts as silence and the queued playout overwrites its front: with a 160-byte
    // packet and 100 bytes left, 100 are copied, 60 stay silent and the playout is cleared.
    m_vecTxBuffer.resize(ulSize);
    (void)format.fillAudioBufferWithSilence(m_vecTxBuffer.data(), ulSize);
    {
        std::lock_guard<std::mutex> lock(m_rtMutex);
        const std::size_t szTake = std::min<std::size_t>(ulSize, m_vecPlayout.size() - m_szPlayoutPos);
        if (szTake > 0) {
            std::memcpy(m_vecTxBuffer.data(), m_vecPlayout.data() + m_szPlayoutPos, szTake);
            m_szPlayoutPos += szTake;
            if (m_szPlayoutPos == m_vecPlayout.size()) {
                m_vecPlayout.clear();
                m_szPlayoutPos = 0;
            }
        }
    }
    // The timestamp advances by the packet size before the push, so the first packet carries
    // ulSize rather than 0.
    m_ulTxTimestamp += ulSize;
    m_ulPacketsSent.fetch_add(1, std::memory_order_relaxed);
    return pDevice->pushAudio(m_vecTxBuffer.data(), ulSize, m_ulTxTimestamp, format);
}

} // namespace Host
} // namespace Media
} // namespace Telvaro
