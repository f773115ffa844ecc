// The board media endpoint of one B-channel (see the header).
#include "KorvaniMediaEndpoint.h"

#include "KorvaniMediaEndpointDeviceImpl.h"

#include <korvani/KorvaniChannelName.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

// This logger's name is also the name of the shared call logger below.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.media.korvani.endpoint")

namespace Telvaro {

namespace {

// Every endpoint starts from a copy of this call logger, made after the
// file's logger by the plug-in's static initialisation and destroyed with
// the plug-in's statics (at exit, or when the plug-in is unloaded).
CallLogger& korvaniMediaEndpointCallLogger() {
    static CallLogger s_logger(fileScopeLogger()->getName());
    return s_logger;
}
// Binding this reference makes the first call, and so builds the static logger, while the plug-in
// loads rather than when the first endpoint is built.
[[maybe_unused]] CallLogger& s_callLoggerInit = korvaniMediaEndpointCallLogger();

::Media::Format ulaw() {
    ::Media::Format format;
    format.initFrom(::Media::Format::ePCMU);
    return format;
}

} // namespace

KorvaniMediaEndpoint::KorvaniMediaEndpoint() : Media::Host::Endpoint(korvaniMediaEndpointCallLogger()) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "KorvaniMediaEndpoint::KorvaniMediaEndpoint");
}

KorvaniMediaEndpoint::~KorvaniMediaEndpoint() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "KorvaniMediaEndpoint::~KorvaniMediaEndpoint");
    // The channel handle is released here, inside the traced destructor body.
    m_pBChannel = TSHandle<KorvaniBChannel>();
}

// Binds the endpoint to the B-channel whose name is the endpoint id; the configuration argument is
// not used. The audio configuration is read only to check that it can be read. When that read
// fails the handle stays set, so isBound is still true.
bool KorvaniMediaEndpoint::initialize_i(TSHandle<ROConfiguration>) {
    TELVARO_TRACE_SCOPE(getCallLogger(), "KorvaniMediaEndpoint::initialize_i");
    KorvaniBoardManager::getInstance().getBChannelByName(m_pBChannel, getEptId());
    if (m_pBChannel.isNull()) {
        Assertion(false, "!m_pBChannel.isNull()", getCallLogger(), __FILE__, __LINE__);
        return false;
    }
    LimitedObjPtr<const Pstn::KorvaniAudioConfig> pConfig;
    if (!m_pBChannel->getAudioConfig(pConfig)) {
        TELVARO_LOG_ERROR(getCallLogger(), "Failed to retrieve B-Channel parameters.");
        return false;
    }
    return true;
}

void KorvaniMediaEndpoint::reset_i() {
    TELVARO_LOG_TRACE(getCallLogger(), "KorvaniMediaEndpoint::reset_i");
    // Unbinding lets the pooled endpoint be reused. While unbound, getMediaFormat and
    // getToneSetName look the channel up from the id they are given.
    m_pBChannel = TSHandle<KorvaniBChannel>();
}

// This endpoint never holds pending work, so it always reports its final state.
bool KorvaniMediaEndpoint::isInFinalState_i() {
    TELVARO_LOG_TRACE(getCallLogger(), "KorvaniMediaEndpoint::isInFinalState_i");
    return true;
}

// Capacity is left exactly as the caller filled it.
bool KorvaniMediaEndpoint::fillEptCapacity_i(Direction, MediaEndpointCapacity&) {
    TELVARO_LOG_TRACE(getCallLogger(), "KorvaniMediaEndpoint::fillEptCapacity_i");
    return true;
}

bool KorvaniMediaEndpoint::getEndpointProperties_i(Media::Host::EndpointProperties& out_properties) const {
    TELVARO_TRACE_SCOPE(getCallLogger(), "KorvaniMediaEndpoint::getEndpointProperties_i");
    // The board's callbacks set the pace of the media, and no jitter buffer is put in front of
    // them.
    out_properties.m_bDrivenByDevice = true;
    out_properties.m_bNeedsJitterBuffer = false;
    return true;
}

::Media::Format KorvaniMediaEndpoint::getMediaFormat(const char* in_szEptId) const {
    // A local copy is used so that looking the channel up by id never binds this const endpoint.
    // Either failure falls back to μ-law.
    TSHandle<KorvaniBChannel> pBChannel = m_pBChannel;
    if (pBChannel.isNull()) KorvaniBoardManager::getInstance().getBChannelByName(pBChannel, in_szEptId);
    if (pBChannel.isNull()) {
        Assertion(false, "!pBChannel.isNull()", getCallLogger(), __FILE__, __LINE__);
        return ulaw();
    }
    LimitedObjPtr<const Pstn::KorvaniAudioConfig> pConfig;
    if (!pBChannel->getAudioConfig(pConfig)) {
        TELVARO_LOG_ERROR(getCallLogger(), "Failed to retrieve B-Channel parameters.");
        return ulaw();
    }
    return pConfig->getDefaultPcmLaw();
}

// Shared by the receive and transmit getters, which both report the channel's one voice packet
// size. Unlike getMediaFormat there is no lookup by id, so an unbound endpoint gives 0 with an
// assertion, and an unreadable configuration gives 0 with the caller's error text.
unsigned long KorvaniMediaEndpoint::packetSize(const char* in_szErrorText) const {
    if (m_pBChannel.isNull()) {
        Assertion(false, "!m_pBChannel.isNull()", getCallLogger(), __FILE__, __LINE__);
        return 0;
    }
    LimitedObjPtr<const Pstn::KorvaniAudioConfig> pConfig;
    if (!m_pBChannel->getAudioConfig(pConfig)) {
        TELVARO_LOG_ERROR(getCallLogger(), in_szErrorText);
        return 0;
    }
    return static_cast<unsigned long>(pConfig->getVoicePacketSize());
}

unsigned long KorvaniMediaEndpoint::getReceiverPacketSize() const {
    return packetSize("Failed to determine receiver packet size.");
}

unsigned long KorvaniMediaEndpoint::getTransmitterPacketSize() const {
    return packetSize("Failed to determine transmitter packet size.");
}

const char* KorvaniMediaEndpoint::getToneSetName(const char* in_szEptId) {
    TSHandle<KorvaniBChannel> pBChannel = m_pBChannel;
    if (pBChannel.isNull()) {
        // When unbound, the id is split into an interface name and a channel number. The interface
        // is tried first as a span and then as an analog line.
        const KorvaniBoardManager::Channel channel = korvaniChannelFromName(in_szEptId);
        KorvaniBoardManager& manager = KorvaniBoardManager::getInstance();
        TSHandle<KorvaniSpan> hSpan;
        TSHandle<KorvaniAnalogBChannel> hAnalog;
        const bool bSpan = manager.getSpan(hSpan, channel.getInterfaceName().c_str());
        // The && skips the analog lookup whenever a span was found.
        const bool bAnalog = !bSpan && manager.getAnalogBChannel(hAnalog, channel.getInterfaceName().c_str());
        if (!bSpan && !bAnalog) {
            TELVARO_LOG_ERROR(getCallLogger(), "Invalid interface ID " << channel.getInterfaceName());
            return nullptr;
        }
        if (bSpan) {
            if (hSpan.isNull()) return nullptr;
            TSHandle<KorvaniDigitalBChannel> hDigital;
            // On a span the channel number picks one digital B-channel. An analog line is itself
            // the B-channel.
            if (!hSpan->getBChannel(hDigital, channel.getChannel())) {
                TELVARO_LOG_ERROR(getCallLogger(), "Invalid channel ID " << channel.getChannel());
                return nullptr;
            }
            pBChannel = hDigital;
        } else {
            pBChannel = hAnalog;
        }
        if (pBChannel.isNull()) return nullptr;
    }
    LimitedObjPtr<const Pstn::KorvaniAudioConfig> pConfig;
    if (!pBChannel->getAudioConfig(pConfig)) {
        TELVARO_LOG_ERROR(getCallLogger(), "Failed to get tone set name");
        return nullptr;
    }
    return pConfig->getToneSetName().c_str();
}

// The device is allocated here and handed to the caller; the endpoint keeps no pointer to it. If
// the endpoint is unbound, the device stores a null channel, and its format and size queries then
// assert.
Media::Host::EndpointRealTime::Device* KorvaniMediaEndpoint::createNewDevice_i(const char* in_szCallId,
                                                                             const CallLogger& in_logger) {
    TELVARO_TRACE_SCOPE(getCallLogger(), "KorvaniMediaEndpoint::createNewDevice_i");
    auto* pDevice = new Media::Host::KorvaniMediaEndpointDeviceImplRT(in_szCallId, in_logger);
    (void)pDevice->initialize(m_pBChannel);
    return pDevice;
}

} // namespace Telvaro
