// The real-time device of a board media endpoint (see the header).
#include "KorvaniMediaEndpointDeviceImpl.h"

#include <telvaro/Logger.h>

#include <ace/OS_NS_Thread.h>

#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.KorvaniMediaEndpointDeviceImpl")

namespace Telvaro {
namespace Media {
namespace Host {

namespace {

::Media::Format unknownFormat() {
    ::Media::Format format;
    // This marker is the device's own type value, not one set by initFrom. onProcessTimeout tests
    // for it to know that no format has been seen yet.
    format.m_type = KorvaniMediaEndpointDeviceImplRT::eFORMAT_UNKNOWN;
    return format;
}

::Media::Format ulawFormat() {
    ::Media::Format format;
    format.initFrom(::Media::Format::ePCMU);
    return format;
}

// The ACE thread id is used by verifyThreadID to keep the unregistration callbacks on a single
// thread.
unsigned long callingThreadId() {
    return static_cast<unsigned long>(ACE_OS::thr_self());
}

} // namespace

// m_format starts as μ-law, but initialize calls reset, which marks it unknown until a packet or a
// timeout sets it.
KorvaniMediaEndpointDeviceImplRT::KorvaniMediaEndpointDeviceImplRT(const char* in_szCallId, const CallLogger& in_logger)
    : EndpointRealTime::Device(in_szCallId, in_logger),
      m_pRxData(nullptr),
      m_pTxData(nullptr),
      m_uiSize(0),
      m_ulTimestamp(0),
      m_format(ulawFormat()),
      m_pObserver(nullptr),
      m_pDrivenObjectRx(nullptr),
      m_pDrivenObjectTx(nullptr),
      m_bIsStarted(false),
      m_packetSize(0ul),
      m_mediaFormat(unknownFormat()),
      m_ulNbRegistrations(0),
      m_bStopFailed(false) {}

KorvaniMediaEndpointDeviceImplRT::~KorvaniMediaEndpointDeviceImplRT() {
    m_vScratchSilentAudio.clear();
    m_pBChannel = TSHandle<KorvaniBChannel>();
}

// ---------------------------------------------------------------------------
// Binding
// ---------------------------------------------------------------------------
bool KorvaniMediaEndpointDeviceImplRT::initialize(const TSHandle<KorvaniBChannel>& in_hBChannel) {
    // Resets, binds, then fills the format and packet-size caches, because getRxMediaFormat and
    // getRxPacketSize read those caches without checking them. It always returns true. With a null
    // channel the priming asserts and the caches stay invalid.
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::initialize");
    reset();
    m_pBChannel = in_hBChannel;
    (void)getTxMediaFormat();
    (void)getTxPacketSize();
    return true;
}

void KorvaniMediaEndpointDeviceImplRT::reset() {
    TELVARO_LOG_TRACE(m_logger, "KorvaniMediaEndpointDeviceImplRT::reset");
    m_pBChannel = TSHandle<KorvaniBChannel>();
    m_bIsStarted.store(false);
    m_pRxData = nullptr;
    m_pTxData = nullptr;
    m_uiSize = 0;
    m_ulTimestamp = 0;
    m_format = unknownFormat();
    m_packetSize.invalidate();
    m_mediaFormat.invalidate();
    m_unRegistrationThreadID.invalidate();
    // Resetting with registrations still pending only asserts. The count is forced to 0 either
    // way.
    if (m_ulNbRegistrations.load() != 0) {
        Assertion(false,
                  "m_ulNbRegistrations == 0 && \"reset was called on the device while there were \" \"some pending "
                  "registered observers on the B-Channel.\"",
                  m_logger, __FILE__, __LINE__);
    }
    m_ulNbRegistrations.store(0);
}

// The first call after reset records the caller's thread, and later calls pass only from that same
// thread. A mismatch logs the error and returns false, and the recorded id is left unchanged.
bool KorvaniMediaEndpointDeviceImplRT::verifyThreadID(Fallible<unsigned long>& io_id) {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::verifyThreadID");
    const unsigned long ulSelf = callingThreadId();
    if (!io_id.isValid()) {
        io_id = ulSelf;
        return true;
    }
    if (io_id.value() == ulSelf) return true;
    TELVARO_LOG_ERROR(*fileScopeLogger(), "Thread safety issue detected. Method was called from thread (id:"
                                              << ulSelf << ") but should be restricted to " << " thread (id:"
                                              << io_id.value() << ").");
    return false;
}

// ---------------------------------------------------------------------------
// Format and packet size
// ---------------------------------------------------------------------------
::Media::Format KorvaniMediaEndpointDeviceImplRT::getTxMediaFormat() const {
    // The format is cached after the first good read. A failed read returns μ-law without caching,
    // so the next call tries again. Writing the cache from a const method requires m_mediaFormat
    // to be declared mutable.
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::getTxMediaFormat");
    if (m_pBChannel.isNull()) {
        Assertion(false, "!m_pBChannel.isNull()", m_logger, __FILE__, __LINE__);
        return ulawFormat();
    }
    if (m_mediaFormat.isValid()) return m_mediaFormat.value();
    LimitedObjPtr<const Pstn::KorvaniAudioConfig> pConfig;
    if (!m_pBChannel->getAudioConfig(pConfig) || pConfig.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "Failed to retrieve B-Channel parameters.");
        return ulawFormat();
    }
    m_mediaFormat = pConfig->getDefaultPcmLaw();
    return m_mediaFormat.value();
}

// Cached the same way as the format, so any value read from the configuration, 0 included, is
// kept. Failures return 0 and leave the cache invalid.
unsigned long KorvaniMediaEndpointDeviceImplRT::getTxPacketSize() const {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::getTxPacketSize");
    if (m_pBChannel.isNull()) {
        Assertion(false, "!m_pBChannel.isNull()", m_logger, __FILE__, __LINE__);
        return 0;
    }
    if (m_packetSize.isValid()) return m_packetSize.value();
    LimitedObjPtr<const Pstn::KorvaniAudioConfig> pConfig;
    if (!m_pBChannel->getAudioConfig(pConfig) || pConfig.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "Failed to determine receiver packet size.");
        return 0;
    }
    m_packetSize = static_cast<unsigned long>(pConfig->getVoicePacketSize());
    return m_packetSize.value();
}

unsigned long KorvaniMediaEndpointDeviceImplRT::getRxPacketSize() const {
    return m_packetSize.value();
}

::Media::Format KorvaniMediaEndpointDeviceImplRT::getRxMediaFormat() const {
    return m_mediaFormat.value();
}

void KorvaniMediaEndpointDeviceImplRT::getJitterBufferConfig(JitterBuffer::Config& out_config) const {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::getJitterBufferConfig");
    // With a packet size of 160 this gives an initial size of 160, a maximum of 320 and a packet
    // size of 160.
    out_config.m_ulInitialSize = getRxPacketSize();
    out_config.m_ulMaxSize = 2 * getRxPacketSize();
    out_config.m_format = getRxMediaFormat();
    out_config.m_ulPacketSize = getRxPacketSize();
}

bool KorvaniMediaEndpointDeviceImplRT::onFirstPacketReceived() {
    Assertion(false, "Not implemented : KorvaniMediaEndpointDeviceImplRT::onFirstPacketReceived", m_logger, __FILE__,
              __LINE__);
    return false;
}

// ---------------------------------------------------------------------------
// Driven objects and commands
// ---------------------------------------------------------------------------
bool KorvaniMediaEndpointDeviceImplRT::registerDrivenObjectRx(EndpointRealTime::DrivenRealTimeObjectRx& in_object) {
    // Registering while started only asserts; the pointer is stored anyway. The object is not
    // owned and must outlive its registration. The three other register and unregister methods
    // follow the same rule.
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::registerDrivenObjectRx");
    if (m_bIsStarted.load()) {
        Assertion(false, "!m_bIsStarted && \"Device must be stopped when \" \"registering a driven object\"", m_logger,
                  __FILE__, __LINE__);
    }
    m_pDrivenObjectRx = &in_object;
    return true;
}

bool KorvaniMediaEndpointDeviceImplRT::unregisterDrivenObjectRx() {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::unregisterDrivenObjectRx");
    if (m_bIsStarted.load()) {
        Assertion(false, "!m_bIsStarted && \"Device must be stopped when \" \"unregistering a driven object\"",
                  m_logger, __FILE__, __LINE__);
    }
    m_pDrivenObjectRx = nullptr;
    return true;
}

bool KorvaniMediaEndpointDeviceImplRT::registerDrivenObjectTx(EndpointRealTime::DrivenRealTimeObjectTx& in_object) {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::registerDrivenObjectTx");
    if (m_bIsStarted.load()) {
        Assertion(false, "!m_bIsStarted && \"Device must be stopped when \" \"registering a driven object\"", m_logger,
                  __FILE__, __LINE__);
    }
    m_pDrivenObjectTx = &in_object;
    return true;
}

bool KorvaniMediaEndpointDeviceImplRT::unregisterDrivenObjectTx() {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::unregisterDrivenObjectTx");
    if (m_bIsStarted.load()) {
        Assertion(false, "!m_bIsStarted && \"Device must be stopped when \" \"unregistering a driven object\"",
                  m_logger, __FILE__, __LINE__);
    }
    m_pDrivenObjectTx = nullptr;
    return true;
}

bool KorvaniMediaEndpointDeviceImplRT::configureReceiver(const MediaEndpointConfig&) {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::configureReceiver");
    // The configuration itself is ignored. Only the binding is checked.
    if (m_pBChannel.isNull()) {
        Assertion(false, "!m_pBChannel.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    return true;
}

bool KorvaniMediaEndpointDeviceImplRT::configureTransmitter(const MediaEndpointConfig&) {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::configureTransmitter");
    if (m_pBChannel.isNull()) {
        Assertion(false, "!m_pBChannel.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    return true;
}

bool KorvaniMediaEndpointDeviceImplRT::processCommand(const EndpointRealTime::Device::Command& in_command) {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::processCommand");
    // Only configure commands are handled. Directions 0 and 2 both go to the receiver and 1 goes
    // to the transmitter.
    if (in_command.m_iType != EndpointRealTime::Device::Command::eCONFIGURE) {
        TELVARO_LOG_WARN(m_logger, "Unsupported command: " << in_command.m_iType);
        return false;
    }
    if (in_command.m_pConfig == nullptr) {
        Assertion(false, "in_command.m_pConfig != 0", m_logger, __FILE__, __LINE__);
        return false;
    }
    // The result of the configure call is what the command answers.
    switch (in_command.m_iDirection) {
    case 0:
    case 2:
        return configureReceiver(*in_command.m_pConfig);
    case 1:
        return configureTransmitter(*in_command.m_pConfig);
    default:
        Assertion(false, "false && \"Unidentified direction\"", m_logger, __FILE__, __LINE__);
        return false;
    }
}

// ---------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------
KorvaniBChannel::ObserversBundle KorvaniMediaEndpointDeviceImplRT::makeBundle() {
    // The device fills all three observer roles, which is why a start counts three registrations.
    KorvaniBChannel::ObserversBundle bundle;
    bundle.m_pReceiveData = this;
    bundle.m_pDtmf = this;
    bundle.m_pTransmitData = this;
    return bundle;
}

bool KorvaniMediaEndpointDeviceImplRT::start(EndpointRealTime::Device::Observer& in_observer) {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::start");
    // A start needs no pending registrations and a bound channel. If registration fails, the flag
    // and the count are rolled back, but m_pObserver keeps the new observer.
    if (m_ulNbRegistrations.load() != 0) {
        Assertion(false, "m_ulNbRegistrations == 0", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (m_pBChannel.isNull()) {
        Assertion(false, "!m_pBChannel.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    m_pObserver.store(&in_observer);
    m_bStopFailed.store(false);
    m_ulNbRegistrations.store(3);
    KorvaniBChannel::ObserversBundle bundle = makeBundle();
    // Started before the board may call: the first packet can come at once.
    m_bIsStarted.store(true);
    if (m_pBChannel->registerObservers(bundle, false)) return true;
    m_bIsStarted.store(false);
    m_ulNbRegistrations.store(0);
    TELVARO_LOG_ERROR(m_logger, "Can't register observers");
    return false;
}

bool KorvaniMediaEndpointDeviceImplRT::stop() {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::stop");
    if (!m_bIsStarted.load()) {
        // A device that was never started returns true at once. No unregistration callback
        // follows, so the observer gets no onStopCompleted.
        if (m_ulNbRegistrations.load() != 0) Assertion(false, "m_ulNbRegistrations == 0", m_logger, __FILE__, __LINE__);
        return true;
    }
    if (m_ulNbRegistrations.load() != 3) Assertion(false, "m_ulNbRegistrations == 3", m_logger, __FILE__, __LINE__);
    if (m_pObserver.load() == nullptr) {
        Assertion(false,
                  "!m_pObserver.isNull()&& \"stop was called on the device while there was no \" \"observer registered "
                  "for the asynchroneous \" \"unregistration.\"",
                  m_logger, __FILE__, __LINE__);
    }
    // Clearing the flag before unregistering keeps onUnregistrationResult from asserting on a
    // still-started device. If unregistration is refused outright, the flag is set back so stop
    // can be called again.
    m_bIsStarted.store(false);
    KorvaniBChannel::ObserversBundle bundle = makeBundle();
    if (m_pBChannel->unregisterObservers(bundle, false)) return true;
    TELVARO_LOG_ERROR(m_logger, "Can't unregister observers");
    m_bIsStarted.store(true);
    return false;
}

// Called once for each registration being undone. With three registrations the count goes 3, 2, 1,
// 0. The first two calls only log what is left, and the call that reaches 0 notifies the observer
// that the stop is complete.
void KorvaniMediaEndpointDeviceImplRT::onUnregistrationResult(bool in_bOk) {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::onUnregistrationResult");
    if (!verifyThreadID(m_unRegistrationThreadID)) {
        Assertion(false, "verifyThreadID(m_unRegistrationThreadID)", m_logger, __FILE__, __LINE__);
    }
    if (!in_bOk) {
        // Counted all the same: the stop then completes, as failed, and the
        // owner can still destroy the device.
        TELVARO_LOG_ERROR(m_logger, "Failed to unregister device from KorvaniBoardManager");
        m_bStopFailed.store(true);
    }
    if (in_bOk && m_bIsStarted.load()) {
        Assertion(false,
                  "!m_bIsStarted && \"asynchronous unregistration \" \"call back was called while the device is still "
                  "started.\"",
                  m_logger, __FILE__, __LINE__);
    }
    if (m_ulNbRegistrations.load() == 0) {
        Assertion(false,
                  "m_ulNbRegistrations > 0 && \"asynchronous unregistration\" \" call back was called while there was "
                  "no B-Channel data\" \" observer registered to the korvani B-Channel\"",
                  m_logger, __FILE__, __LINE__);
        // Nothing pending: the count stays at 0 rather than wrapping.
        return;
    }
    if (m_pObserver.load() == nullptr) {
        TELVARO_LOG_ERROR(m_logger, "asynchronous unregistration call back was called while the observer pointer was "
                                    "dereferenced. m_ulNbRegistrations = "
                                        << m_ulNbRegistrations.load());
    }
    // The pre-decrement on the atomic returns the new count, so only one call sees 0.
    const unsigned long ulLeft = --m_ulNbRegistrations;
    if (ulLeft > 0) {
        TELVARO_LOG_DEBUG(m_logger, "There are still : " << ulLeft << " active registrations ");
        return;
    }
    TELVARO_LOG_DEBUG(m_logger, "All unregistration from KorvaniBoardManager completed successfully.");
    // The exchange takes the observer out and clears it in one step, so onStopCompleted is called
    // at most once per start. Later DTMF calls then find no observer.
    EndpointRealTime::Device::Observer* pObserver = m_pObserver.exchange(nullptr);
    if (pObserver == nullptr) {
        Assertion(false, "!m_pObserver.isNull()", m_logger, __FILE__, __LINE__);
        return;
    }
    pObserver->onStopCompleted();
}

// ---------------------------------------------------------------------------
// Packets
// ---------------------------------------------------------------------------
bool KorvaniMediaEndpointDeviceImplRT::onReceivedData(const unsigned char* in_pData, unsigned long in_ulSize,
                                                      unsigned long in_ulTimestamp, const ::Media::Format& in_format) {
    // The board's receive callback. The packet is exposed through members only while the receive
    // driven object runs, and pullAudio copies it out during that time. Size, timestamp and format
    // stay set afterwards, and onTransmitData and onProcessTimeout reuse them.
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::onReceivedData");
    m_pRxData = in_pData;
    m_uiSize = in_ulSize;
    m_ulTimestamp = in_ulTimestamp;
    m_format = in_format;
    if (m_pDrivenObjectRx != nullptr) (void)m_pDrivenObjectRx->drive();
    m_pRxData = nullptr;  // the board's buffer is ours for this call only
    return true;
}

// io_ulSize is the capacity going in and the copied length coming out; for example, a capacity of
// 240 and a packet of 160 copy 160 and return 160. The format argument is ignored.
bool KorvaniMediaEndpointDeviceImplRT::pullAudio(unsigned char* out_pBuffer, unsigned long& io_ulSize,
                                                 unsigned long& out_ulTimestamp, const ::Media::Format&) {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::pullAudio");
    if (io_ulSize < m_uiSize) {
        Assertion(false, "inout_uiSize >= m_uiSize", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (m_pRxData == nullptr) {
        // Only inside onReceivedData or onProcessTimeout is there a packet.
        Assertion(false, "m_pRxData != 0", m_logger, __FILE__, __LINE__);
        return false;
    }
    std::memcpy(out_pBuffer, m_pRxData, m_uiSize);
    io_ulSize = m_uiSize;
    out_ulTimestamp = m_ulTimestamp;
    return true;
}

bool KorvaniMediaEndpointDeviceImplRT::onTransmitData(unsigned char* out_pData, unsigned long in_ulSize,
                                                      unsigned long& out_ulTimestamp, ::Media::Format& out_format) {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::onTransmitData");
    // The board's send buffer is writable only during the transmit driven object's drive, which
    // fills it through pushAudio. m_uiSize now holds the board's requested size, replacing the
    // received one.
    m_pTxData = out_pData;
    m_uiSize = in_ulSize;
    if (m_pDrivenObjectTx != nullptr) (void)m_pDrivenObjectTx->drive();
    m_pTxData = nullptr;
    // Reports the timestamp and format from the last pushAudio. If nothing was pushed, these are
    // whatever the last receive or timeout left.
    out_ulTimestamp = m_ulTimestamp;
    out_format = m_format;
    return true;
}

bool KorvaniMediaEndpointDeviceImplRT::pushAudio(const unsigned char* in_pData, unsigned long in_ulSize,
                                                 unsigned long in_ulTimestamp, const ::Media::Format& in_format) {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::pushAudio");
    // The pushed length must equal exactly the size the board asked for.
    if (in_ulSize != m_uiSize) {
        Assertion(false, "in_uiSize == m_uiSize", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (m_pTxData == nullptr) {
        Assertion(false, "m_pTxData != 0", m_logger, __FILE__, __LINE__);
        return false;
    }
    std::memcpy(m_pTxData, in_pData, in_ulSize);
    m_ulTimestamp = in_ulTimestamp;
    m_format = in_format;
    return true;
}

void KorvaniMediaEndpointDeviceImplRT::onProcessTimeout() {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::onProcessTimeout");
    // With no size or format seen yet, the cached transmit values are used.
    if (m_uiSize == 0) m_uiSize = getTxPacketSize();
    if (m_format.m_type == eFORMAT_UNKNOWN) m_format = getTxMediaFormat();
    // The scratch buffer only grows. It is filled with silence in the format current at the moment
    // it grows.
    if (m_vScratchSilentAudio.size() < m_uiSize) {
        m_vScratchSilentAudio.resize(m_uiSize, 0);
        (void)m_format.fillAudioBufferWithSilence(m_vScratchSilentAudio.data(), m_uiSize);
    }
    if (m_vScratchSilentAudio.size() < m_uiSize) {
        Assertion(false, "m_vScratchSilentAudio.size() >= m_uiSize", m_logger, __FILE__, __LINE__);
        return;
    }
    // A packet size of 0, from a failed lookup, gives nothing to feed.
    if (m_uiSize == 0) return;  // no packet size known: nothing to feed
    // The timestamp moves on by one packet, for example from 1000 to 1160 for 160 bytes, so the
    // silence follows on from the last packet.
    m_ulTimestamp += m_uiSize;
    m_pRxData = m_vScratchSilentAudio.data();
    if (m_pDrivenObjectRx != nullptr) (void)m_pDrivenObjectRx->drive();
    m_pRxData = nullptr;
}

bool KorvaniMediaEndpointDeviceImplRT::onReceivedDtmf(char in_cDigit, bool in_bFlag, unsigned long in_ulValue,
                                                      const ACE_Time_Value&) {
    TELVARO_TRACE_SCOPE(m_logger, "KorvaniMediaEndpointDeviceImplRT::onReceivedDtmf");
    TELVARO_LOG_DEBUG(m_logger, "KorvaniMediaEndpoint::onReceivedDtmf DTMF [" << in_cDigit << "] " << (in_bFlag ? 1 : 0));
    // The observer is set by start and cleared when the last unregistration completes. A digit
    // arriving outside that window asserts and returns false.
    EndpointRealTime::Device::Observer* pObserver = m_pObserver.load();
    if (pObserver == nullptr) {
        Assertion(false, "!m_pObserver.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    return pObserver->onDtmf(in_cDigit, in_bFlag, in_ulValue);
}

} // namespace Host
} // namespace Media
} // namespace Telvaro
