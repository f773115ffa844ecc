// The board library simulator: objects, sockets and threads.
#include "KorvaniSimulator.h"

#include <korvani/KorvaniChannelName.h>

#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/AnalogInterfacePhysicalConfig.h>
#include <telvaro/pstn/DigitalInterfaceConfig.h>
#include <telvaro/pstn/DigitalInterfacePhysicalConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/AceCleanup.h>
#include <telvaro/SingletonRegistry.h>

#include <ace/OS_NS_sys_time.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.korvani.Simulator")

namespace Telvaro {

namespace {

// Octet that fills every idle audio buffer: each transmit buffer before a transmitter writes to
// it, and any received packet that neither playback nor the peer fills.
const unsigned char SILENCE_ULAW = 0xFF;
// Environment variable naming the folder of the D-channel sockets, and the
// pause between two connection attempts of one span.
const char* const SOCKET_DIR_VARIABLE = "KORVANI_SIM_DCHANNEL_DIR";
const std::chrono::milliseconds SOCKET_RETRY(500);

} // namespace

// ===========================================================================
// B-channels
// ===========================================================================
KorvaniBChannel::KorvaniBChannel(const std::string& in_strInterfaceName, int in_iChannel)
    : m_strInterfaceName(in_strInterfaceName), m_iChannel(in_iChannel), m_pPeer(nullptr) {
    // Every B-channel carries PCMU, so one octet is one sample and the clock's timestamp advances
    // by PACKET_OCTETS per packet.
    m_format.initFrom(Media::Format::eTYPE_PCMU);
}

// Detaching here stops the peer from keeping a pointer to a destroyed channel.
KorvaniBChannel::~KorvaniBChannel() {
    disconnect();
}

// All or nothing: the bundle's observers are added in order receive, DTMF, transmit, and if one
// add fails, the ones already added are removed again. For example, if the receive observer is
// added but the DTMF add fails, the receive observer is removed and the transmit add is never
// tried. A bundle with all three pointers null is refused.
bool KorvaniBChannel::registerObservers(ObserversBundle& in_bundle, bool) {
    if (in_bundle.m_pReceiveData == nullptr && in_bundle.m_pDtmf == nullptr &&
        in_bundle.m_pTransmitData == nullptr) {
        return false;
    }
    bool bOk = true;
    bool bReceive = false, bDtmf = false, bTransmit = false;
    // bOk and the flag both take the add result, so a flag is true only for an observer actually
    // added and needing rollback.
    if (bOk && in_bundle.m_pReceiveData) bOk = bReceive = m_receivers.add(in_bundle.m_pReceiveData);
    if (bOk && in_bundle.m_pDtmf) bOk = bDtmf = m_dtmfObservers.add(in_bundle.m_pDtmf);
    if (bOk && in_bundle.m_pTransmitData) bOk = bTransmit = m_transmitters.add(in_bundle.m_pTransmitData);
    if (!bOk) {
        if (bReceive) m_receivers.remove(in_bundle.m_pReceiveData);
        if (bDtmf) m_dtmfObservers.remove(in_bundle.m_pDtmf);
        if (bTransmit) m_transmitters.remove(in_bundle.m_pTransmitData);
    }
    return bOk;
}

// Only observers that were really registered are told the result, each with the current value of
// m_bUnregistrationResult. The call returns true if at least one of the three was removed.
bool KorvaniBChannel::unregisterObservers(ObserversBundle& in_bundle, bool) {
    bool bAny = false;
    if (in_bundle.m_pReceiveData && m_receivers.remove(in_bundle.m_pReceiveData)) {
        bAny = true;
        in_bundle.m_pReceiveData->onUnregistrationResult(m_bUnregistrationResult.load());
    }
    if (in_bundle.m_pDtmf && m_dtmfObservers.remove(in_bundle.m_pDtmf)) {
        bAny = true;
        in_bundle.m_pDtmf->onUnregistrationResult(m_bUnregistrationResult.load());
    }
    if (in_bundle.m_pTransmitData && m_transmitters.remove(in_bundle.m_pTransmitData)) {
        bAny = true;
        in_bundle.m_pTransmitData->onUnregistrationResult(m_bUnregistrationResult.load());
    }
    return bAny;
}

// Copied under the mutex because clockTick updates the counters from the clock thread.
bool KorvaniBChannel::getStats(Stats& out_stats) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    out_stats = m_stats;
    return true;
}

// Links two channels so that what one transmits becomes what the other receives on the next tick.
// Linking a channel to itself is ignored. Both sides first drop their old peers, so no third
// channel keeps pointing at either. scoped_lock then takes both mutexes in a deadlock-free order.
void KorvaniBChannel::connect(KorvaniBChannel& io_a, KorvaniBChannel& io_b) {
    if (&io_a == &io_b) return;
    io_a.disconnect();
    io_b.disconnect();
    std::scoped_lock lock(io_a.m_mutex, io_b.m_mutex);
    io_a.m_pPeer = &io_b;
    io_b.m_pPeer = &io_a;
}

// The peer is read under the own mutex, which is then released so both mutexes can be taken
// together. Taking the peer's while holding the own could deadlock with the peer doing the same.
// The link is checked again after relocking, because it may have changed in the gap; only a link
// still pointing at the same peer is cut on both sides.
void KorvaniBChannel::disconnect() {
    KorvaniBChannel* pPeer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pPeer = m_pPeer;
    }
    if (pPeer == nullptr) return;
    std::scoped_lock lock(m_mutex, pPeer->m_mutex);
    if (m_pPeer == pPeer) {
        m_pPeer = nullptr;
        pPeer->m_pPeer = nullptr;
    }
}

// DTMF observers do not count: the clock ticks only channels that receive or transmit audio.
bool KorvaniBChannel::hasObservers() const {
    return !m_receivers.empty() || !m_transmitters.empty();
}

// Runs on the clock thread once per period for each observed channel. It gathers the outgoing
// packet from the transmitters and queues it for the peer. It then picks the incoming packet and
// hands it to the receivers. Observers are called without m_mutex held.
void KorvaniBChannel::clockTick(unsigned long in_ulTimestamp) {
    unsigned char aucOut[PACKET_OCTETS];
    bool bSent = false;
    // Each transmitter starts from a buffer full of silence, so after the loop aucOut holds what
    // the last transmitter wrote. bSent is true if any of them returned true.
    m_transmitters.forEach([&](TransmitDataObserver* p) {
        unsigned long ulTs = in_ulTimestamp;
        Media::Format format = m_format;
        std::memset(aucOut, SILENCE_ULAW, sizeof(aucOut));
        if (p->onTransmitData(aucOut, PACKET_OCTETS, ulTs, format)) bSent = true;
    });
    // The incoming packet starts as silence. If nothing is played back and the peer sent nothing,
    // the receivers get a silent packet.
    std::vector<unsigned char> vecIn(PACKET_OCTETS, SILENCE_ULAW);
    KorvaniBChannel* pPeer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (bSent) ++m_stats.m_ulPacketsSent;
        if (bSent && m_bRecording) m_vecRecorded.insert(m_vecRecorded.end(), aucOut, aucOut + PACKET_OCTETS);
        pPeer = m_pPeer;
        // Playback takes priority over the peer's audio, and the peer's pending packet is
        // discarded while playback runs. For example, with 250 octets left and 160-octet packets,
        // one tick takes 160 and the next takes 90 and leaves the rest silent. The buffer is then
        // emptied and the position reset.
        if (m_szPlaybackPos < m_vecPlayback.size()) {
            const std::size_t szTake = std::min<std::size_t>(PACKET_OCTETS, m_vecPlayback.size() - m_szPlaybackPos);
            std::memcpy(vecIn.data(), m_vecPlayback.data() + m_szPlaybackPos, szTake);
            m_szPlaybackPos += szTake;
            if (m_szPlaybackPos == m_vecPlayback.size()) {
                m_vecPlayback.clear();
                m_szPlaybackPos = 0;
            }
            m_vecPending.clear();
        } else if (!m_vecPending.empty()) {
            // The pending packet is swapped in rather than copied; clearing afterwards drops the
            // silent vector that the swap left behind.
            vecIn.swap(m_vecPending);
            m_vecPending.clear();
        }
        // Counted on every tick, whether the packet carried playback, peer audio or silence.
        ++m_stats.m_ulPacketsReceived;
    }
    // Only the peer's own mutex is taken here, so no two channel mutexes are held at once. The
    // packet is written only if the peer still points back. It reaches the peer's receivers on the
    // peer's next tick. A packet the peer has not consumed yet is overwritten by assign.
    if (bSent && pPeer != nullptr) {
        std::lock_guard<std::mutex> lockPeer(pPeer->m_mutex);
        if (pPeer->m_pPeer == this) pPeer->m_vecPending.assign(aucOut, aucOut + PACKET_OCTETS);
    }
    m_receivers.forEach([&](ReceiveDataObserver* p) {
        (void)p->onReceivedData(vecIn.data(), vecIn.size(), in_ulTimestamp, m_format);
    });
}

// Returns false when no configuration was set; the handle is still copied out, null.
bool KorvaniBChannel::getInterfaceConfig(TSHandle<Pstn::InterfaceConfig>& out_hConfig) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    out_hConfig = m_hInterfaceConfig;
    return !out_hConfig.isNull();
}

void KorvaniBChannel::setInterfaceConfig(const TSHandle<Pstn::InterfaceConfig>& in_hConfig) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hInterfaceConfig = in_hConfig;
}

// Walks from the interface configuration to its physical configuration, whether digital or analog,
// and then to the audio configuration. It fails for any other interface type, a missing part, or
// an audio configuration of another class.
bool KorvaniBChannel::getAudioConfig(LimitedObjPtr<const Pstn::KorvaniAudioConfig>& out_pConfig) const {
    TSHandle<Pstn::InterfaceConfig> hInterface;
    if (!getInterfaceConfig(hInterface)) return false;
    const Pstn::InterfacePhysicalConfig* pPhysical = nullptr;
    if (auto* pDigital = dynamic_cast<const Pstn::DigitalInterfaceConfig*>(&*hInterface)) {
        if (!pDigital->getPhysicalConfig().isNull()) pPhysical = &*pDigital->getPhysicalConfig();
    } else if (auto* pAnalog = dynamic_cast<const Pstn::AnalogInterfaceConfig*>(&*hInterface)) {
        if (!pAnalog->getPhysicalConfig().isNull()) pPhysical = &*pAnalog->getPhysicalConfig();
    }
    if (pPhysical == nullptr || pPhysical->getAudioConfig().isNull()) return false;
    auto* pAudio = dynamic_cast<const Pstn::KorvaniAudioConfig*>(&*pPhysical->getAudioConfig());
    if (pAudio == nullptr) return false;
    out_pConfig = pAudio;
    return true;
}

// Drops the octets already played before appending, so the buffer holds only unplayed audio. The
// new octets queue behind what is still pending rather than replacing it.
void KorvaniBChannel::playReceived(const std::vector<unsigned char>& in_vecOctets) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecPlayback.erase(m_vecPlayback.begin(), m_vecPlayback.begin() + static_cast<std::ptrdiff_t>(m_szPlaybackPos));
    m_szPlaybackPos = 0;
    m_vecPlayback.insert(m_vecPlayback.end(), in_vecOctets.begin(), in_vecOctets.end());
}

// Octets still waiting to be played; zero once clockTick has emptied the buffer.
std::size_t KorvaniBChannel::getPendingPlayback() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecPlayback.size() - m_szPlaybackPos;
}

// While on, each tick in which a transmitter sent appends that packet to m_vecRecorded.
void KorvaniBChannel::recordTransmitted(bool in_bOn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRecording = in_bOn;
}

// Hands over everything recorded so far and leaves the recording empty; recording itself stays on
// or off as it was.
std::vector<unsigned char> KorvaniBChannel::takeTransmitted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<unsigned char> vec;
    vec.swap(m_vecRecorded);
    return vec;
}

// Runs on the caller's thread. All observers see the same arrival time, taken once before the
// loop.
void KorvaniBChannel::deliverDtmf(char in_cDigit, bool in_bEnd, unsigned long in_ulDurationMs) {
    const ACE_Time_Value now = ACE_OS::gettimeofday();
    m_dtmfObservers.forEach([&](ReceiveDtmfObserver* p) {
        (void)p->onReceivedDtmf(in_cDigit, in_bEnd, in_ulDurationMs, now);
    });
}

// An analog line is a single channel, numbered 1. It starts disconnected and on hook.
KorvaniAnalogBChannel::KorvaniAnalogBChannel(const std::string& in_strInterfaceName, KorvaniSimulator& in_sim)
    : KorvaniBChannel(in_strInterfaceName, 1), m_sim(in_sim), m_eLineState(LINE_DISCONNECTED),
      m_eHookState(ON_HOOK) {}

// Adds the line and hook states to the base counters; both are atomics, read without m_mutex.
bool KorvaniAnalogBChannel::getStats(Stats& out_stats) const {
    KorvaniBChannel::getStats(out_stats);
    out_stats.m_eLineState = m_eLineState.load();
    out_stats.m_eHookState = m_eHookState.load();
    return true;
}

KorvaniFxoBChannel::KorvaniFxoBChannel(const std::string& in_strInterfaceName, KorvaniSimulator& in_sim)
    : KorvaniAnalogBChannel(in_strInterfaceName, in_sim), m_bCallerIdOn(false) {}

// The state is stored at once, so getStats sees it immediately. Delivery to observers runs later
// on the event thread. The event holds the line's name, not this, and looks the line up again when
// it runs, so a line dropped by reset in the meantime is skipped. Only FXO lines are found by
// findLine.
void KorvaniAnalogBChannel::setLineState(LineState in_state) {
    m_eLineState.store(in_state);
    std::string strName = getInterfaceName();
    KorvaniSimulator& sim = m_sim;
    sim.post([&sim, strName, in_state]() {
        TSHandle<KorvaniFxoBChannel> hLine;
        if (sim.findLine(strName, hLine)) hLine->deliverLine(in_state);
    });
}

// No state is stored; the polarity only reaches the observers, on the event thread, through the
// same name lookup as setLineState.
void KorvaniAnalogBChannel::setBatteryPolarity(BatteryPolarityState in_state) {
    std::string strName = getInterfaceName();
    KorvaniSimulator& sim = m_sim;
    sim.post([&sim, strName, in_state]() {
        TSHandle<KorvaniFxoBChannel> hLine;
        if (sim.findLine(strName, hLine)) hLine->deliverBattery(in_state);
    });
}

// Only ON_HOOK and OFF_HOOK are accepted. The result tells whether the state changed: going off
// hook from on hook returns true, and asking for off hook again returns false.
bool KorvaniFxoBChannel::setHookState(HookState in_state) {
    if (in_state != ON_HOOK && in_state != OFF_HOOK) return false;
    return m_eHookState.exchange(in_state) != in_state;
}

bool KorvaniFxoBChannel::getStats(Stats& out_stats) const {
    return KorvaniAnalogBChannel::getStats(out_stats);
}

// Starting detection forgets any number and name from an earlier call.
bool KorvaniFxoBChannel::startCallerIdDetection() {
    std::lock_guard<std::mutex> lock(m_callerIdMutex);
    m_strCallerId.clear();
    m_strCallerName.clear();
    m_bCallerIdOn.store(true);
    return true;
}

// Stopping leaves the last number and name readable.
bool KorvaniFxoBChannel::stopCallerIdDetection() {
    m_bCallerIdOn.store(false);
    return true;
}

// Returns false while no number was captured, with the output set to empty.
bool KorvaniFxoBChannel::getCallerId(std::string& out_str) const {
    std::lock_guard<std::mutex> lock(m_callerIdMutex);
    out_str = m_strCallerId;
    return !m_strCallerId.empty();
}

bool KorvaniFxoBChannel::getCallerName(std::string& out_str) const {
    std::lock_guard<std::mutex> lock(m_callerIdMutex);
    out_str = m_strCallerName;
    return !m_strCallerName.empty();
}

// Ring state is not stored; observers learn it on the event thread.
void KorvaniFxoBChannel::setRingState(RingState in_state) {
    std::string strName = getInterfaceName();
    KorvaniSimulator& sim = m_sim;
    sim.post([&sim, strName, in_state]() {
        TSHandle<KorvaniFxoBChannel> hLine;
        if (sim.findLine(strName, hLine)) hLine->deliverRing(in_state);
    });
}

// Caller ID arriving while detection is off is discarded, and the previous values are kept.
void KorvaniFxoBChannel::setCallerId(const std::string& in_strNumber, const std::string& in_strName) {
    std::lock_guard<std::mutex> lock(m_callerIdMutex);
    if (!m_bCallerIdOn.load()) return;  // nobody listens for the FSK burst
    m_strCallerId = in_strNumber;
    m_strCallerName = in_strName;
}

// Called on the event thread by events posted from the setters above.
void KorvaniFxoBChannel::deliverRing(RingState in_state) {
    m_ringObservers.forEach([&](RingStateObserver* p) { p->onNewRingState(in_state); });
}

void KorvaniFxoBChannel::deliverLine(LineState in_state) {
    m_lineObservers.forEach([&](LineStateObserver* p) { (void)p->onNewLineState(in_state); });
}

void KorvaniFxoBChannel::deliverBattery(BatteryPolarityState in_state) {
    m_batteryObservers.forEach([&](BatteryPolarityStateObserver* p) { p->onNewBatteryPolarityState(in_state); });
}

// ===========================================================================
// D-channel
// ===========================================================================
KorvaniDChannel::KorvaniDChannel(KorvaniSpan& in_span, int in_iTimeslot)
    : m_span(in_span), m_iTimeslot(in_iTimeslot), m_ulWritten(0), m_ulReceived(0), m_ulDropped(0) {}

// The span holds its D-channel, and this channel refers back to the span without owning it.
KorvaniDChannel::~KorvaniDChannel() {}

// Frames must be 1..MAX_FRAME octets long. A frame that is refused, sent while the span is in
// alarm, or not fully sent counts as dropped. The third argument is ignored.
bool KorvaniDChannel::write(const unsigned char* in_pData, unsigned long in_ulLength, bool) {
    if (in_pData == nullptr || in_ulLength == 0 || in_ulLength > MAX_FRAME) {
        TELVARO_LOG_WARN(*fileScopeLogger(), "span " << m_span.getSpanNumber() << ": frame of " << in_ulLength
                                                    << " octets refused (1.." << int(MAX_FRAME) << ")");
        ++m_ulDropped;
        return false;
    }
    if (!m_span.isInService()) {
        ++m_ulDropped;
        return false;
    }
    // sendFrame does not block: if the socket buffer is full the frame is dropped, not delayed.
    if (!m_span.simulator().sendFrame(*this, in_pData, in_ulLength)) {
        ++m_ulDropped;
        return false;
    }
    ++m_ulWritten;
    // The span's own counter is kept besides this channel's, for the span statistics.
    m_span.countFrameSent();
    return true;
}

// Called on the I/O thread for each packet read from this span's wire or from the board link.
void KorvaniDChannel::deliver(const unsigned char* in_pData, std::size_t in_szLength) {
    if (in_szLength == 0 || in_szLength > MAX_FRAME) {
        TELVARO_LOG_WARN(*fileScopeLogger(), "span " << m_span.getSpanNumber() << ": received frame of "
                                                    << in_szLength << " octets dropped (1.." << int(MAX_FRAME)
                                                    << ")");
        ++m_ulDropped;
        return;
    }
    if (!m_span.isInService()) {
        ++m_ulDropped;  // a span in alarm receives nothing
        return;
    }
    ++m_ulReceived;
    m_span.countFrameReceived();
    // Observers run on the I/O thread, so a slow observer delays reading from every wire.
    m_observers.forEach([&](ReceiveDataObserver* p) { (void)p->onReceivedData(in_pData, in_szLength); });
}

// ===========================================================================
// Span
// ===========================================================================
KorvaniSpan::KorvaniSpan(KorvaniSimulator& in_sim, unsigned in_uiNumber, bool in_bDChannel, int in_iDChannel)
    : m_sim(in_sim),
      m_uiNumber(in_uiNumber),
      m_bAlarm(false),
      m_ulReports(0),
      m_ulDelivered(0),
      m_ulSent(0),
      m_ulReceived(0) {
    if (in_bDChannel) m_hDChannel = new KorvaniDChannel(*this, in_iDChannel);
    for (int i = 1; i <= KorvaniBoardManager::NUM_BCHANNELS; ++i) {
        std::string strName;
        KorvaniBoardManager::Channel(in_uiNumber, i).toString(strName);
        m_vecBChannels.push_back(TSHandle<KorvaniDigitalBChannel>(
            new KorvaniDigitalBChannel("VgwSpan[" + std::to_string(in_uiNumber) + "]", i)));
    }
}

// Channels are held by handles, which release them when the span goes.
KorvaniSpan::~KorvaniSpan() {}

// Relies on the span always having at least one B-channel, which the constructor creates.
bool KorvaniSpan::getInterfaceConfig(TSHandle<Pstn::InterfaceConfig>& out_hConfig) const {
    // The B-channels hold the span's configuration; channel 1 answers for it.
    return m_vecBChannels.front()->getInterfaceConfig(out_hConfig);
}

// All B-channels get the same handle, so they share one configuration object.
void KorvaniSpan::setInterfaceConfig(const TSHandle<Pstn::InterfaceConfig>& in_hConfig) {
    for (auto& h : m_vecBChannels) h->setInterfaceConfig(in_hConfig);
}

// Span up and red alarm are always opposite. The counters are atomics read without a lock.
bool KorvaniSpan::getStats(Stats& out_stats) {
    out_stats.m_bSpanUp = !m_bAlarm.load();
    out_stats.m_bRedAlarm = m_bAlarm.load();
    out_stats.m_realTime.m_ulFramesReceived = m_ulReceived.load();
    out_stats.m_realTime.m_ulFramesSent = m_ulSent.load();
    out_stats.m_realTime.m_ulAlarmReports = m_ulReports.load();
    return true;
}

// Returns false for a span configured without a D-channel.
bool KorvaniSpan::getDChannel(TSHandle<KorvaniDChannel>& out_hDChannel) const {
    if (m_hDChannel.isNull()) return false;
    out_hDChannel = m_hDChannel;
    return true;
}

// Channels are numbered from 1: channel 1 is element 0, and 0 or anything past the last channel
// fails.
bool KorvaniSpan::getBChannel(TSHandle<KorvaniDigitalBChannel>& out_hChannel, int in_iChannel) const {
    if (in_iChannel < 1 || in_iChannel > static_cast<int>(m_vecBChannels.size())) return false;
    out_hChannel = m_vecBChannels[static_cast<std::size_t>(in_iChannel - 1)];
    return true;
}

// Only channels with receive or transmit observers are ticked by the clock.
void KorvaniSpan::appendObservedBChannels(std::vector<TSHandle<KorvaniBChannel>>& io_vec) const {
    for (const auto& hChannel : m_vecBChannels) {
        if (hChannel->hasObservers()) io_vec.push_back(hChannel);
    }
}

// Defaults to "VgwSpan[n]" while empty, so setting an empty id restores the default on the next
// call. findSpan by name compares against this value.
const std::string& KorvaniSpan::getSpanId() {
    std::lock_guard<std::mutex> lock(m_idMutex);
    if (m_strSpanId.empty()) m_strSpanId = "VgwSpan[" + std::to_string(m_uiNumber) + "]";
    return m_strSpanId;
}

void KorvaniSpan::setSpanId(const std::string& in_strId) {
    std::lock_guard<std::mutex> lock(m_idMutex);
    m_strSpanId = in_strId;
}

// Each call posts a report, even when the alarm state does not change.
void KorvaniSpan::raiseAlarm() {
    m_bAlarm.store(true);
    reportAlarms();
}

void KorvaniSpan::clearAlarm() {
    m_bAlarm.store(false);
    reportAlarms();
}

// The span is found again by number when the event runs, so a span dropped by reset before then
// gets no report.
void KorvaniSpan::reportAlarms() {
    // The report carries the state of its moment, whenever it is delivered.
    const bool bAlarm = m_bAlarm.load();
    const unsigned uiNumber = m_uiNumber;
    KorvaniSimulator& sim = m_sim;
    sim.post([&sim, uiNumber, bAlarm]() {
        TSHandle<KorvaniSpan> hSpan;
        if (sim.findSpan(uiNumber, hSpan)) hSpan->deliverAlarms(bAlarm);
    });
}

// A newly added observer gets the current alarm state at once, on the event thread, addressed only
// to it. If the add fails, for example for an observer already registered, nothing is posted.
bool KorvaniSpan::registerAlarmsObserver(AlarmsObserver* in_p) {
    if (!m_alarmObservers.add(in_p)) return false;
    const bool bAlarm = m_bAlarm.load();
    const unsigned uiNumber = m_uiNumber;
    KorvaniSimulator& sim = m_sim;
    sim.post([&sim, uiNumber, bAlarm, in_p]() {
        TSHandle<KorvaniSpan> hSpan;
        if (sim.findSpan(uiNumber, hSpan)) hSpan->deliverAlarms(bAlarm, in_p);
    });
    return true;
}

// Runs on the event thread. A null in_pOnly reaches every observer, and a given one reaches only
// that one. The flags come from the state carried by the event, not the current one, so each
// report shows the state at its moment. m_ulReports counts reports begun and m_ulDelivered those
// finished.
void KorvaniSpan::deliverAlarms(bool in_bAlarm, AlarmsObserver* in_pOnly) {
    ++m_ulReports;
    Stats stats;
    (void)getStats(stats);
    stats.m_bSpanUp = !in_bAlarm;
    stats.m_bRedAlarm = in_bAlarm;
    m_alarmObservers.forEach([&](AlarmsObserver* p) {
        if (in_pOnly == nullptr || p == in_pOnly) (void)p->onReceivedAlarms(stats);
    });
    ++m_ulDelivered;
}

// Posted like the alarms, so the digit reaches observers on the event thread, after any earlier
// event.
void KorvaniSpan::injectDtmf(int in_iChannel, char in_cDigit, bool in_bEnd) {
    const unsigned uiNumber = m_uiNumber;
    KorvaniSimulator& sim = m_sim;
    sim.post([&sim, uiNumber, in_iChannel, in_cDigit, in_bEnd]() {
        TSHandle<KorvaniSpan> hSpan;
        if (sim.findSpan(uiNumber, hSpan)) hSpan->deliverDtmf(in_iChannel, in_cDigit, in_bEnd);
    });
}

// Span observers get the digit even for a channel number out of range; the B-channel's own
// observers get it only for a valid channel, with a duration of 0.
void KorvaniSpan::deliverDtmf(int in_iChannel, char in_cDigit, bool in_bEnd) {
    m_dtmfObservers.forEach([&](DtmfObserver* p) { (void)p->onReceivedDtmf(in_iChannel, in_cDigit, in_bEnd); });
    TSHandle<KorvaniDigitalBChannel> hChannel;
    if (getBChannel(hChannel, in_iChannel)) hChannel->deliverDtmf(in_cDigit, in_bEnd, 0);
}

void KorvaniBChannel::injectDtmf(char in_cDigit, bool in_bEnd, unsigned long in_ulDurationMs) {
    // B-channels are kept alive by their span or line; the event runs while
    // the caller's handle keeps this one.
    deliverDtmf(in_cDigit, in_bEnd, in_ulDurationMs);
}

// ===========================================================================
// Board manager
// ===========================================================================
void KorvaniBoardManager::Channel::toString(std::string& out_str) const {
    // Gives "<interface>:<channel>", for example "VgwSpan[3]:7".
    out_str = m_strInterfaceName + ":" + std::to_string(m_iChannel);
}

KorvaniBoardManager::Channel::Channel(unsigned in_uiSpanId, int in_iChannel)
    : m_strInterfaceName("VgwSpan[" + std::to_string(in_uiSpanId) + "]"), m_iChannel(in_iChannel) {}

// The manager owns one simulator, which holds all spans, lines, sockets and threads.
KorvaniBoardManager::KorvaniBoardManager() : m_pSim(new KorvaniSimulator()) {
    setTaskName("KorvaniBoardManager");
}

// Stopping the simulator joins its threads before the manager goes.
KorvaniBoardManager::~KorvaniBoardManager() {
    m_pSim->stop();
}

// The first caller creates the instance in a thread-safe local static. If the registry already
// holds an instance under this key, insert returns that one, the new object is deleted, and the
// registered one is used.
KorvaniBoardManager& KorvaniBoardManager::getInstance() {
    static KorvaniBoardManager* s_pInstance = []() {
        KorvaniBoardManager* pNew = new KorvaniBoardManager();
        void* pFound = SingletonRegistry::getInstance()->insert("KorvaniBoardManager::Singleton", pNew,
                                                                &deleteCleanupFunc<KorvaniBoardManager>, nullptr);
        if (pFound != pNew) delete pNew;
        return static_cast<KorvaniBoardManager*>(pFound);
    }();
    return *s_pInstance;
}

// A nonzero in_ucNoDChannel means the span has no D-channel.
bool KorvaniBoardManager::configureInterface(unsigned in_uiSpan, unsigned char in_ucNoDChannel) {
    return m_pSim->configureSpan(in_uiSpan, in_ucNoDChannel == 0);
}

// Only spans configured afterwards get the new timeslot, as configureSpan reads it when it creates
// a span.
void KorvaniBoardManager::setDefaultDChannelNumber(int in_iTimeslot) {
    m_pSim->setDefaultDChannel(in_iTimeslot);
}

// Matches the span id, so a span renamed by setSpanId is found under its new name only.
bool KorvaniBoardManager::getSpan(TSHandle<KorvaniSpan>& out_hSpan, const char* in_szName) {
    if (in_szName == nullptr) return false;
    return m_pSim->findSpan(std::string(in_szName), out_hSpan);
}

bool KorvaniBoardManager::getSpan(TSHandle<KorvaniSpan>& out_hSpan, unsigned in_uiSpanId) {
    return m_pSim->findSpan(in_uiSpanId, out_hSpan);
}

// Only lines configured with configureAnalogLine are found, under their exact name.
bool KorvaniBoardManager::getAnalogBChannel(TSHandle<KorvaniAnalogBChannel>& out_hChannel, const char* in_szName) {
    if (in_szName == nullptr) return false;
    TSHandle<KorvaniFxoBChannel> hLine;
    if (!m_pSim->findLine(in_szName, hLine)) return false;
    out_hChannel = hLine;
    return true;
}

bool KorvaniBoardManager::getSpans(std::vector<TSHandle<KorvaniSpan>>& out_vec) {
    m_pSim->allSpans(out_vec);
    return true;
}

bool KorvaniBoardManager::getAnalogBChannels(std::vector<TSHandle<KorvaniAnalogBChannel>>& out_vec) {
    m_pSim->allLines(out_vec);
    return true;
}

// The output is cleared first, so any failure leaves a null handle. Spans are searched before
// lines: if a span has the interface name but not the channel, the result stays null and lines are
// not tried. A line matches only with channel 0 or 1.
void KorvaniBoardManager::getBChannelByName(TSHandle<KorvaniBChannel>& out_hChannel, const char* in_szName) {
    out_hChannel = TSHandle<KorvaniBChannel>();
    const Channel channel = korvaniChannelFromName(in_szName);
    if (channel.getInterfaceName().empty()) return;
    TSHandle<KorvaniSpan> hSpan;
    if (m_pSim->findSpan(channel.getInterfaceName(), hSpan)) {
        TSHandle<KorvaniDigitalBChannel> hDigital;
        if (hSpan->getBChannel(hDigital, channel.getChannel())) out_hChannel = hDigital;
        return;
    }
    TSHandle<KorvaniFxoBChannel> hLine;
    if ((channel.getChannel() == 0 || channel.getChannel() == 1) && m_pSim->findLine(channel.getInterfaceName(), hLine)) {
        out_hChannel = hLine;
    }
}

// Calling it while starting or running does nothing. If the simulator fails to start, the task
// goes back to stopped and the call returns false.
bool KorvaniBoardManager::start() {
    const Task::State state = getTaskState();
    if (state == Task::RUNNING_STATE || state == Task::STARTING_STATE) return true;
    setTaskState(Task::STARTING_STATE);
    if (!m_pSim->start()) {
        setTaskState(Task::STOPPED_STATE);
        return false;
    }
    setTaskState(Task::RUNNING_STATE);
    return true;
}

// Stop is synchronous: the simulator's threads are joined before the state becomes stopped.
bool KorvaniBoardManager::stop() {
    const Task::State state = getTaskState();
    if (state == Task::STOPPED_STATE) return true;
    setTaskState(Task::STOPPING_STATE);
    m_pSim->stop();
    setTaskState(Task::STOPPED_STATE);
    return true;
}

bool KorvaniBoardManager::waitUntilDone() {
    return true;  // stop() joins the threads
}

bool KorvaniBoardManager::configureAnalogLine(const std::string& in_strName) {
    return m_pSim->configureLine(in_strName);
}

bool KorvaniBoardManager::connectSpans(unsigned in_uiSpanA, unsigned in_uiSpanB) {
    return m_pSim->connectSpans(in_uiSpanA, in_uiSpanB);
}

bool KorvaniBoardManager::attachDChannel(unsigned in_uiSpan, int in_iFd) {
    return m_pSim->attachDChannel(in_uiSpan, in_iFd);
}

bool KorvaniBoardManager::attachBoardLink(int in_iFd) {
    return m_pSim->attachBoardLink(in_iFd);
}

// Threads are stopped before the spans and lines are dropped, so no tick or event touches them
// during the reset.
void KorvaniBoardManager::resetForTest() {
    stop();
    m_pSim->reset();
}

// ===========================================================================
// Simulator
// ===========================================================================
KorvaniSimulator::KorvaniSimulator()
    : m_iBoardLink(-1), m_iDefaultDChannel(KorvaniBoardManager::DEFAULT_DCHANNEL), m_bRunning(false),
      m_bStopping(false), m_iWakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// Stopping first means no thread still uses the descriptors that reset closes.
KorvaniSimulator::~KorvaniSimulator() {
    stop();
    reset();
    if (m_iWakeFd >= 0) ::close(m_iWakeFd);
}

// Span numbers run from 1 to MAX_SPAN. Configuring an existing span again succeeds and changes
// nothing, not even its D-channel. A new span bumps the wire generation, so the I/O thread
// rebuilds its set and looks for a socket for the new span.
bool KorvaniSimulator::configureSpan(unsigned in_uiSpan, bool in_bDChannel) {
    if (in_uiSpan < 1 || in_uiSpan > KorvaniBoardManager::MAX_SPAN) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "span " << in_uiSpan << " outside 1.."
                                                     << int(KorvaniBoardManager::MAX_SPAN));
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mapSpans.find(in_uiSpan) != m_mapSpans.end()) return true;
    m_mapSpans[in_uiSpan] = TSHandle<KorvaniSpan>(new KorvaniSpan(*this, in_uiSpan, in_bDChannel,
                                                                    m_iDefaultDChannel.load()));
    ++m_ulWireGeneration;
    return true;
}

// Handles are copied out, so the span stays alive after the lock is released.
bool KorvaniSimulator::findSpan(unsigned in_uiSpan, TSHandle<KorvaniSpan>& out_hSpan) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto ite = m_mapSpans.find(in_uiSpan);
    if (ite == m_mapSpans.end()) return false;
    out_hSpan = ite->second;
    return true;
}

// The spans are copied first and compared without m_mutex, as getSpanId takes the span's own
// mutex.
bool KorvaniSimulator::findSpan(const std::string& in_strName, TSHandle<KorvaniSpan>& out_hSpan) {
    std::vector<TSHandle<KorvaniSpan>> vec;
    allSpans(vec);
    for (auto& h : vec) {
        if (h->getSpanId() == in_strName) {
            out_hSpan = h;
            return true;
        }
    }
    return false;
}

void KorvaniSimulator::allSpans(std::vector<TSHandle<KorvaniSpan>>& out_vec) {
    std::lock_guard<std::mutex> lock(m_mutex);
    out_vec.clear();
    for (auto& entry : m_mapSpans) out_vec.push_back(entry.second);
}

// An empty name is refused; an existing line is kept and the call still succeeds.
bool KorvaniSimulator::configureLine(const std::string& in_strName) {
    if (in_strName.empty()) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mapLines.find(in_strName) != m_mapLines.end()) return true;
    m_mapLines[in_strName] = TSHandle<KorvaniFxoBChannel>(new KorvaniFxoBChannel(in_strName, *this));
    return true;
}

bool KorvaniSimulator::findLine(const std::string& in_strName, TSHandle<KorvaniFxoBChannel>& out_hLine) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto ite = m_mapLines.find(in_strName);
    if (ite == m_mapLines.end()) return false;
    out_hLine = ite->second;
    return true;
}

void KorvaniSimulator::allLines(std::vector<TSHandle<KorvaniAnalogBChannel>>& out_vec) {
    std::lock_guard<std::mutex> lock(m_mutex);
    out_vec.clear();
    for (auto& entry : m_mapLines) out_vec.push_back(entry.second);
}

// Both spans must exist and have D-channels. A sequenced-packet socket pair keeps each frame's
// boundaries. Any earlier wire of either span is closed first. For example, connecting spans 1 and
// 2 maps 1 to aiFd[0] and 2 to aiFd[1], so a frame written on span 1 is read from aiFd[1] and
// delivered to span 2's D-channel.
bool KorvaniSimulator::connectSpans(unsigned in_uiA, unsigned in_uiB) {
    int aiFd[2];
    if (in_uiA == in_uiB) return false;
    TSHandle<KorvaniSpan> hA, hB;
    TSHandle<KorvaniDChannel> hDa, hDb;
    if (!findSpan(in_uiA, hA) || !findSpan(in_uiB, hB) || !hA->getDChannel(hDa) || !hB->getDChannel(hDb)) {
        return false;
    }
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, aiFd) != 0) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (unsigned ui : {in_uiA, in_uiB}) {
            auto ite = m_mapWires.find(ui);
            if (ite != m_mapWires.end()) {
                ::close(ite->second);
                m_mapWires.erase(ite);
            }
        }
        m_mapWires[in_uiA] = aiFd[0];
        m_mapWires[in_uiB] = aiFd[1];
        ++m_ulWireGeneration;
    }
    // The I/O thread may be waiting on the old set, so it is woken to rebuild it with the new
    // wires.
    wake();
    return true;
}

// The descriptor is duplicated, so the caller keeps and closes its own copy. The span's previous
// wire is closed and replaced.
bool KorvaniSimulator::attachDChannel(unsigned in_uiSpan, int in_iFd) {
    TSHandle<KorvaniSpan> hSpan;
    TSHandle<KorvaniDChannel> hD;
    if (!findSpan(in_uiSpan, hSpan) || !hSpan->getDChannel(hD)) return false;
    const int iFd = ::fcntl(in_iFd, F_DUPFD_CLOEXEC, 0);
    if (iFd < 0) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto ite = m_mapWires.find(in_uiSpan);
        if (ite != m_mapWires.end()) ::close(ite->second);
        m_mapWires[in_uiSpan] = iFd;
        ++m_ulWireGeneration;
    }
    wake();
    return true;
}

// A single board link carries the frames of every span without a wire of its own, each prefixed by
// its span number.
bool KorvaniSimulator::attachBoardLink(int in_iFd) {
    const int iFd = ::fcntl(in_iFd, F_DUPFD_CLOEXEC, 0);
    if (iFd < 0) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_iBoardLink >= 0) ::close(m_iBoardLink);
        m_iBoardLink = iFd;
        ++m_ulWireGeneration;
    }
    wake();
    return true;
}

// A span's own wire takes priority over the board link. With neither, the frame fails. m_mutex is
// held during the send, so the descriptor cannot be closed meanwhile. On the board link two octets
// precede the frame, high octet first: span 258 sends 0x01 0x02, then the frame.
bool KorvaniSimulator::sendFrame(KorvaniDChannel& in_channel, const unsigned char* in_pData, std::size_t in_szLength) {
    const unsigned uiSpan = in_channel.getSpan().getSpanNumber();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto ite = m_mapWires.find(uiSpan);
    if (ite != m_mapWires.end()) {
        return ::send(ite->second, in_pData, in_szLength, MSG_DONTWAIT | MSG_NOSIGNAL) ==
               static_cast<ssize_t>(in_szLength);
    }
    if (m_iBoardLink >= 0) {
        // Room for the prefix plus the largest frame that write accepts.
        unsigned char aucPacket[2 + KorvaniDChannel::MAX_FRAME];
        aucPacket[0] = static_cast<unsigned char>(uiSpan >> 8);
        aucPacket[1] = static_cast<unsigned char>(uiSpan & 0xFF);
        std::memcpy(aucPacket + 2, in_pData, in_szLength);
        return ::send(m_iBoardLink, aucPacket, in_szLength + 2, MSG_DONTWAIT | MSG_NOSIGNAL) ==
               static_cast<ssize_t>(in_szLength + 2);
    }
    return false;
}

// Events run in the order posted, one at a time, on the event thread.
void KorvaniSimulator::post(std::function<void()> in_fn) {
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        m_events.push_back(std::move(in_fn));
    }
    m_eventCond.notify_one();
}

// Starting twice does nothing. The socket folder is read from the environment on each start. The
// retry times and logged errors of an earlier run are forgotten, so every span is tried at once
// and its first error logged again.
bool KorvaniSimulator::start() {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_bRunning.load()) return true;
    if (m_iWakeFd < 0) return false;
    m_bStopping.store(false);
    const char* szDir = std::getenv(SOCKET_DIR_VARIABLE);
    m_strSocketDir = szDir != nullptr ? szDir : "";
    m_mapNextConnect.clear();
    m_mapConnectError.clear();
    if (!m_strSocketDir.empty()) {
        TELVARO_LOG_INFO(*fileScopeLogger(), "D-channels without a wire connect to the sockets in " << m_strSocketDir
                                                  << " (" << SOCKET_DIR_VARIABLE << ")");
    }
    m_bRunning.store(true);
    m_ioThread = std::thread([this]() { ioLoop(); });
    m_eventThread = std::thread([this]() { eventLoop(); });
    m_clockThread = std::thread([this]() { clockLoop(); });
    return true;
}

// The empty lock of m_eventMutex means the event thread is either already waiting or will see
// m_bStopping before it waits, so the notification that follows is not lost. A thread stopping the
// simulator from its own callback cannot join itself and is detached instead. Events still queued
// stay queued.
void KorvaniSimulator::stop() {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (!m_bRunning.load()) return;
    m_bStopping.store(true);
    wake();
    {
        std::lock_guard<std::mutex> lockEvents(m_eventMutex);
    }
    m_eventCond.notify_all();
    const std::thread::id self = std::this_thread::get_id();
    for (std::thread* p : {&m_ioThread, &m_eventThread, &m_clockThread}) {
        if (p->joinable()) {
            if (p->get_id() == self) p->detach();  // stopped from one of our own callbacks
            else p->join();
        }
    }
    m_bRunning.store(false);
}

// The maps are swapped out under the lock, so the spans and lines are released only after m_mutex
// is free. Queued events are discarded. The default D-channel goes back to its initial value.
void KorvaniSimulator::reset() {
    std::map<unsigned, TSHandle<KorvaniSpan>> mapSpans;
    std::map<std::string, TSHandle<KorvaniFxoBChannel>> mapLines;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_mapWires) ::close(entry.second);
        m_mapWires.clear();
        if (m_iBoardLink >= 0) ::close(m_iBoardLink);
        m_iBoardLink = -1;
        mapSpans.swap(m_mapSpans);
        mapLines.swap(m_mapLines);
        ++m_ulWireGeneration;
        m_iDefaultDChannel.store(KorvaniBoardManager::DEFAULT_DCHANNEL);
    }
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        m_events.clear();
    }
}

// Adding 1 to the eventfd counter makes the descriptor readable, which ends the I/O thread's
// epoll_wait.
void KorvaniSimulator::wake() {
    const uint64_t ullOne = 1;
    if (m_iWakeFd >= 0) (void)!::write(m_iWakeFd, &ullOne, sizeof(ullOne));
}

// Closes a wire that failed or hung up and removes it from whichever map held it. Bumping the
// generation makes the I/O thread rebuild its set without it.
void KorvaniSimulator::closeWire(int in_iFd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto ite = m_mapWires.begin(); ite != m_mapWires.end(); ++ite) {
        if (ite->second == in_iFd) {
            ::close(in_iFd);
            m_mapWires.erase(ite);
            ++m_ulWireGeneration;
            return;
        }
    }
    if (m_iBoardLink == in_iFd) {
        ::close(in_iFd);
        m_iBoardLink = -1;
        ++m_ulWireGeneration;
    }
}

// Runs only on the I/O thread, which alone uses m_bAllWired, m_ulWiredGeneration, m_mapNextConnect
// and m_mapConnectError.
void KorvaniSimulator::connectSocketWires() {
    // Nothing to look for while every span with a D-channel has its wire
    // and nothing has changed since the last look.
    const unsigned long ulGeneration = m_ulWireGeneration.load();
    if (m_bAllWired && ulGeneration == m_ulWiredGeneration) return;
    const auto now = std::chrono::steady_clock::now();
    // Spans with a D-channel but no wire, gathered under the lock and connected after it, so no
    // socket call holds m_mutex.
    std::vector<unsigned> vecSpans;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ulWiredGeneration = m_ulWireGeneration.load();
        if (m_iBoardLink >= 0) {
            m_bAllWired = true;
            return;  // every span goes through the board link
        }
        for (auto& entry : m_mapSpans) {
            TSHandle<KorvaniDChannel> hD;
            if (entry.second->getDChannel(hD) && m_mapWires.find(entry.first) == m_mapWires.end()) {
                vecSpans.push_back(entry.first);
            }
        }
        m_bAllWired = vecSpans.empty();
    }
    for (unsigned uiSpan : vecSpans) {
        auto iteNext = m_mapNextConnect.find(uiSpan);
        // Each span is tried at most once per SOCKET_RETRY; a span tried 200 ms ago waits another
        // 300 ms.
        if (iteNext != m_mapNextConnect.end() && now < iteNext->second) continue;
        m_mapNextConnect[uiSpan] = now + SOCKET_RETRY;
        // The socket of span 4 is "<dir>/span4".
        const std::string strPath = m_strSocketDir + "/span" + std::to_string(uiSpan);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string strError;
        int iFd = -1;
        // sun_path must also hold the terminating zero, so the path may be at most
        // sizeof(sun_path) - 1 characters.
        if (strPath.size() >= sizeof(addr.sun_path)) {
            strError = "path longer than " + std::to_string(sizeof(addr.sun_path) - 1) + " characters";
        } else {
            std::memcpy(addr.sun_path, strPath.c_str(), strPath.size() + 1);
            iFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (iFd < 0) {
                strError = std::strerror(errno);
            } else if (::connect(iFd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
                strError = std::strerror(errno);
                ::close(iFd);
                iFd = -1;
            }
        }
        if (iFd < 0) {
            // Logged once per cause: the attempt repeats every SOCKET_RETRY.
            std::string& strLast = m_mapConnectError[uiSpan];
            if (strLast != strError) {
                strLast = strError;
                TELVARO_LOG_ERROR(*fileScopeLogger(), "span " << uiSpan << ": D-channel socket " << strPath << ": "
                                                             << strError << "; the span stays down, retrying");
            }
            continue;
        }
        bool bUsed = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Checked again under the lock, because a board link or another wire may have been
            // attached, or the span dropped, while connecting.
            if (m_iBoardLink < 0 && m_mapSpans.find(uiSpan) != m_mapSpans.end() &&
                m_mapWires.find(uiSpan) == m_mapWires.end()) {
                m_mapWires[uiSpan] = iFd;
                ++m_ulWireGeneration;
                bUsed = true;
            }
        }
        if (!bUsed) {
            ::close(iFd);  // attached otherwise meanwhile
            continue;
        }
        // Forgetting the last error makes a later failure of this span logged again.
        m_mapConnectError.erase(uiSpan);
        TELVARO_LOG_INFO(*fileScopeLogger(), "span " << uiSpan << ": D-channel connected to " << strPath);
    }
}

void KorvaniSimulator::ioLoop() {
    // The descriptors wait in an epoll set, made again only when the wires
    // or spans have changed (m_ulWireGeneration), not on every wake: a wake
    // costs the descriptors that are ready, not every span's.  Event data:
    // the index in vecFds (0: the wake descriptor).
    std::vector<int> vecFds;
    // One entry per descriptor in vecFds: the D-channel to deliver to, or a null handle for the
    // wake descriptor and the board link.
    std::vector<TSHandle<KorvaniDChannel>> vecOwners;
    std::vector<epoll_event> vecReady;
    const std::unique_ptr<PacketBatch> pBatch(new PacketBatch());
    int iEpoll = -1;
    unsigned long ulBuilt = 0;
    // Starting unwired forces connectSocketWires to look on its first pass.
    m_bAllWired = false;
    while (!m_bStopping.load()) {
        if (!m_strSocketDir.empty()) connectSocketWires();
        // The set is built on the first pass and rebuilt whenever the generation moved since the
        // last build.
        if (iEpoll < 0 || ulBuilt != m_ulWireGeneration.load()) {
            if (iEpoll >= 0) ::close(iEpoll);
            iEpoll = ::epoll_create1(EPOLL_CLOEXEC);
            // Without an epoll set nothing can be read; the loop retries every 100 ms until
            // stopped.
            if (iEpoll < 0) {
                TELVARO_LOG_ERROR(*fileScopeLogger(), "board I/O: no epoll set (" << std::strerror(errno) << ")");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            vecFds.clear();
            vecOwners.clear();
            vecFds.push_back(m_iWakeFd);
            vecOwners.emplace_back();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The generation is taken under the same lock as the maps, so the set matches
                // exactly the state it is marked with.
                ulBuilt = m_ulWireGeneration.load();
                for (auto& entry : m_mapWires) {
                    auto iteSpan = m_mapSpans.find(entry.first);
                    TSHandle<KorvaniDChannel> hD;
                    // A wire whose span is gone or has no D-channel is left out of the set.
                    if (iteSpan == m_mapSpans.end() || !iteSpan->second->getDChannel(hD)) continue;
                    vecFds.push_back(entry.second);
                    vecOwners.push_back(hD);
                }
                if (m_iBoardLink >= 0) {
                    vecFds.push_back(m_iBoardLink);
                    vecOwners.emplace_back();
                }
                // Added under the mutex: no descriptor of the set is closed
                // meanwhile.
                for (std::size_t i = 0; i < vecFds.size(); ++i) {
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.u64 = i;
                    (void)::epoll_ctl(iEpoll, EPOLL_CTL_ADD, vecFds[i], &ev);
                }
            }
            vecReady.resize(vecFds.size());
        }
        // The 100 ms timeout lets the loop notice m_bStopping and retry socket connections even
        // without traffic.
        const int iReady = ::epoll_wait(iEpoll, vecReady.data(), static_cast<int>(vecReady.size()), 100);
        if (iReady <= 0) continue;
        // A wire or span that went away while this thread waited: what
        // stays readable is read from the new set.
        bool bChanged = false;
        for (int r = 0; r < iReady && !bChanged; ++r) {
            const std::size_t i = static_cast<std::size_t>(vecReady[static_cast<std::size_t>(r)].data.u64);
            // The wake descriptor is drained, so it does not stay readable and spin the loop.
            if (i == 0) {
                uint64_t ullValue = 0;
                (void)!::read(m_iWakeFd, &ullValue, sizeof(ullValue));
                continue;
            }
            // After a change, the remaining ready entries may name closed or reused descriptors.
            // They are skipped, and being level-triggered, they are reported again from the
            // rebuilt set.
            if (ulBuilt != m_ulWireGeneration.load()) {
                bChanged = true;
                continue;
            }
            if (i >= vecFds.size()) continue;
            // A null owner past index 0 can only be the board link.
            if (vecOwners[i].isNull()) readBoardLink(vecFds[i], *pBatch);
            else readDChannel(vecFds[i], vecOwners[i], *pBatch);
        }
    }
    if (iEpoll >= 0) ::close(iEpoll);
}

// Returns how many packets of the batch the caller may use. A read error other than "nothing
// queued" or an interrupt closes the wire and returns 0.
int KorvaniSimulator::receivePackets(int in_iFd, PacketBatch& io_batch) {
    // One system call for whatever the wire holds, up to a batch: the
    // descriptors wait level-triggered, so what stays queued wakes the loop
    // again at once.  MSG_TRUNC gives every packet's full length, so a
    // frame longer than its buffer is still reported with its length.
    const int iCount = io_batch.receive(in_iFd, MSG_DONTWAIT | MSG_TRUNC);
    if (iCount < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) closeWire(in_iFd);
        return 0;
    }
    for (int i = 0; i < iCount; ++i) {
        // Packets with data are taken as they are; only zero-length ones need the poll check.
        if (io_batch.length(i) != 0) continue;
        // Either an empty packet or the peer closed: poll tells which.  A
        // closed wire reads as empty packets from here on: stop before them.
        pollfd p{in_iFd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) {
            closeWire(in_iFd);
            // Only the packets before the first empty one caused by the hang-up are kept.
            return i;
        }
    }
    return iCount;
}

// Each packet goes to the span's D-channel, which checks its length and the span's alarm state.
void KorvaniSimulator::readDChannel(int in_iFd, const TSHandle<KorvaniDChannel>& in_hChannel, PacketBatch& io_batch) {
    const int iCount = receivePackets(in_iFd, io_batch);
    for (int i = 0; i < iCount; ++i) {
        in_hChannel->deliver(io_batch.data(i), io_batch.length(i));
    }
}

void KorvaniSimulator::readBoardLink(int in_iFd, PacketBatch& io_batch) {
    const int iCount = receivePackets(in_iFd, io_batch);
    for (int i = 0; i < iCount; ++i) {
        const unsigned char* pucPacket = io_batch.data(i);
        const std::size_t szLength = io_batch.length(i);
        // Two octets are needed for the span number, so shorter packets cannot be routed.
        if (szLength < 2) {
            TELVARO_LOG_WARN(*fileScopeLogger(), "board link: packet of " << szLength << " octets without a span number dropped");
            continue;
        }
        // The span number is read high octet first, the reverse of sendFrame: 0x01 0x02 gives span
        // 258.
        const unsigned uiSpan = static_cast<unsigned>(pucPacket[0]) << 8 | pucPacket[1];
        TSHandle<KorvaniSpan> hSpan;
        TSHandle<KorvaniDChannel> hD;
        if (!findSpan(uiSpan, hSpan) || !hSpan->getDChannel(hD)) {
            TELVARO_LOG_WARN(*fileScopeLogger(), "board link: frame for span " << uiSpan
                                                  << ", which has no D-channel configured, dropped");
            continue;
        }
        // A frame longer than the buffer is only reported, never read.
        hD->deliver(pucPacket + 2, szLength - 2);
    }
}

// The event mutex is released while an event runs, so events may post further events and other
// threads may post meanwhile. The 100 ms wait bounds how long a stop can go unseen.
void KorvaniSimulator::eventLoop() {
    std::unique_lock<std::mutex> lock(m_eventMutex);
    while (!m_bStopping.load()) {
        if (m_events.empty()) {
            m_eventCond.wait_for(lock, std::chrono::milliseconds(100));
            continue;
        }
        std::function<void()> fn = std::move(m_events.front());
        m_events.pop_front();
        lock.unlock();
        fn();
        lock.lock();
    }
}

// Deadlines are absolute, so a late tick does not push back the later ones and the period does not
// drift. The timestamp counts samples: the first tick carries PACKET_OCTETS, the second twice
// that, and so on.
void KorvaniSimulator::clockLoop() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point next = Clock::now();
    unsigned long ulTimestamp = 0;
    while (!m_bStopping.load()) {
        next += std::chrono::milliseconds(KorvaniBChannel::PERIOD_MS);
        std::this_thread::sleep_until(next);
        ulTimestamp += KorvaniBChannel::PACKET_OCTETS;
        std::vector<TSHandle<KorvaniBChannel>> vecActive;
        {
            // The channels are collected under m_mutex and ticked after it is released, since
            // clockTick calls observers and takes channel mutexes.
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& entry : m_mapSpans) entry.second->appendObservedBChannels(vecActive);
            for (auto& entry : m_mapLines) {
                if (entry.second->hasObservers()) vecActive.push_back(entry.second);
            }
        }
        for (auto& h : vecActive) h->clockTick(ulTimestamp);
    }
}

} // namespace Telvaro
