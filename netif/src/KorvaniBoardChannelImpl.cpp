/*
 * Implements the event processor and the media helpers behind the board channel facade.
 * Construction builds only the INITIAL and FINAL states and binds the timeout machine to the
 * network interface as its scheduler. configure() then binds the timers again, drops queued events
 * and enters the initial state. Tones, the signal detector and the player all come from one
 * endpoint processor that is fetched lazily from the media engine by call id, and callDropped
 * takes them down before sending its report. Detector events never reach the machine directly: the
 * observer wraps them and sends them through the network interface.
 */
#include "KorvaniBoardChannelImpl.h"

#include <korvani/KorvaniChannelName.h>
#include <media/MediaSignals.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.korvani.KorvaniBoardChannelImplBase")

namespace Telvaro {

namespace {
// Same naming rule as the facade's helper, so the machine's logger and the recorder's logger carry
// the same name as the facade's call logger.
std::string channelLoggerName(const Logger& in_logger, const char* in_szName) {
    return in_logger.getName() + "." + (in_szName ? in_szName : "undefined");
}
} // namespace

// Each enumerator returns inside the switch; only a value outside the four reaches "UNKNOWN".
const char* KorvaniBoardChannelImplBase::getToneString(Tone in_eTone) {
    switch (in_eTone) {
    case eBUSY: return "BUSY";
    case eRINGBACK: return "RINGBACK";
    case eREORDER: return "REORDER";
    case eSPECIAL_INFORMATION: return "SPECIAL_INFORMATION";
    }
    return "UNKNOWN";
}

void KorvaniBoardChannelImplBase::MediaEptProcObserverImpl::onEvent(const MediaEndpointProcessorEvent& in_event) {
    // The wrapped event is built from a clone. When the clone is not a
    // MediaEndpointProcessorEvent, it is deleted and the wrapped event gets a null pointer.
    Cloneable* const pClone = in_event.clone();
    MediaEndpointProcessorEvent* pMediaEvent = dynamic_cast<MediaEndpointProcessorEvent*>(pClone);
    if (!pMediaEvent) delete pClone;
    const KorvaniMediaEptProcessorEvent event(m_strChannelName.c_str(), pMediaEvent);
    m_pNetIf->processEvent(event);
}

// m_callDirection starts at 2, which matches neither 0 (in) nor 1 (out), so getMediaEndpoint gives
// an empty recording direction until the field changes.
KorvaniBoardChannelImplBase::KorvaniBoardChannelImplBase(PSTNGatewayNetIfImpl& in_rNetIf,
                                                         const LimitedObjPtr<KorvaniMediaEngine>& in_pMediaEngine,
                                                         const char* in_szName, bool in_bNetworkSide,
                                                         Logger& in_logger, PSTNChannel::Direction in_eDirection)
    : KorvaniBoardChannel(in_pMediaEngine, in_szName, in_logger, in_eDirection),
      KorvaniBoardChannelMachine(CallLogger(channelLoggerName(in_logger, in_szName))),
      PSTNCallRecorderChannelImpl(CallLogger(channelLoggerName(in_logger, in_szName))), m_strTelvaroCallId(),
      m_rNetIf(in_rNetIf), m_pMediaEptProcessor(), m_pSigDetector(), m_pSigDetObserver(), m_pPlayer(),
      m_vToneNames(), m_bNetworkSide(in_bNetworkSide), m_boardChannel(korvaniChannelFromName(getName())),
      m_fReleaseCause(), m_fDropCallFailure(), m_fbLocalInbandAudio(), m_fDropCallTone(), m_fbAlarmed(false),
      m_bOutOfServiceRequested(false), m_callDirection(2), m_bMediaReceived(false) {
    // The four progress tones are started and stopped as one group, in this order.
    m_vToneNames.push_back(Media::s_szPSTN_BUSY_TONE);
    m_vToneNames.push_back(Media::s_szPSTN_SIT_TONE);
    m_vToneNames.push_back(Media::s_szPSTN_REORDER_TONE);
    m_vToneNames.push_back(Media::s_szPSTN_RINGING_TONE);

    // Only the initial and final states are built here; the concrete channel registers the rest,
    // which is why configure binds the timers again.
    KorvaniBoardChannelState::ChannelState* const pInitial = new KorvaniBoardChannelState::InitialChannelState(*this);
    pInitial->setUnprocessedEventNotifiable(this);
    setInitialStateName(pInitial->getName());
    setInitialState(StatePtr(pInitial));
    KorvaniBoardChannelState::ChannelState* const pFinal = new KorvaniBoardChannelState::FinalChannelState(*this);
    // Taking the name first keeps pFinal from being read in the same argument list that hands it
    // to StatePtr, where evaluation order is unspecified.
    const std::string strFinal(pFinal->getName());
    KorvaniBoardChannelMachine::addState(strFinal.c_str(), StatePtr(pFinal), FINAL_STATE);
    // The network interface schedules the timers and this channel processes their expiries; this
    // binding covers only the two states that exist so far.
    KorvaniBoardChannelTimeoutMachine::initialize(LimitedObjPtr<TimerScheduler>(&m_rNetIf),
                                                  LimitedObjPtr<TimeoutProcessor>(this));
}

KorvaniBoardChannelImplBase::~KorvaniBoardChannelImplBase() {
    // The assertion only logs an observer still registered at this point; cleanup continues below
    // either way.
    TELVARO_ASSERT_LOG(m_pSigDetObserver.isNull(), getLogger());
    // Still registered: take the observer back before the detector goes, so
    // that nothing reports for a channel that is gone.
    if (!m_pSigDetObserver.isNull() && m_pSigDetector) m_pSigDetector->removeObserver(m_pSigDetObserver);
    m_pSigDetObserver = nullptr;
    // The player and the detector are reset before the endpoint processor they were obtained from.
    m_pPlayer.reset();
    m_pSigDetector.reset();
    m_pMediaEptProcessor.reset();
}

bool KorvaniBoardChannelImplBase::configure(TSHandle<ROConfiguration> in_hConfig) {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannelImplBase::configure");
    // Recording settings load first; on failure the machine is not rebound and does not enter its
    // initial state.
    if (!PSTNCallRecorderChannelImpl::configure(in_hConfig)) return false;
    // States registered since construction get their timers too.
    KorvaniBoardChannelTimeoutMachine::initialize(LimitedObjPtr<TimerScheduler>(&m_rNetIf),
                                                  LimitedObjPtr<TimeoutProcessor>(this));
    // Events queued before configuration are discarded, so the start event is the first thing the
    // machine sees.
    while (!dequeueEvent().isNull()) {
    }
    const PSTNEventImpl startEvent(PSTNEvent::eDEFAULT);
    return KorvaniBoardChannelTimeoutMachine::goToInitialState(startEvent);
}

bool KorvaniBoardChannelImplBase::processEvent(const PSTNEvent& in_event) {
    // Facade commands, channel events from the network interface and wrapped timeouts all enter
    // the machine here.
    return KorvaniBoardChannelMachine::processEvent(in_event);
}

bool KorvaniBoardChannelImplBase::processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) {
    // An expiry becomes a PSTNTimeoutEvent, so the states handle timeouts through the same
    // processEvent path as every other event.
    const PSTNTimeoutEvent event(in_now, in_pData);
    return processEvent(event);
}

void KorvaniBoardChannelImplBase::sendReport(std::int32_t in_iType) const {
    const PSTNChannelEventImpl report(in_iType, getName());
    m_rNetIf.processEvent(report);
}

bool KorvaniBoardChannelImplBase::obtainEndpointProcessor(const char* in_szCallId) {
    // One processor per call: once obtained, it is reused until callDropped or the destructor
    // resets it, even if a different call id is passed.
    if (m_pMediaEptProcessor) return true;
    // With no media engine, the processor stays empty and the assertion below fires.
    if (!m_pMediaEngine.isNull()) m_pMediaEptProcessor.reset(m_pMediaEngine->getEndpointProcessor(getName(), in_szCallId));
    if (!m_pMediaEptProcessor) {
        Assertion(false, "! m_pMediaEptProcessor.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    return true;
}

MediaEndpoint* KorvaniBoardChannelImplBase::getMediaEndpoint(MediaEndpointCallback* in_pCallback,
                                                             const char* in_szCallId) {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannelImplBase::getMediaEndpoint");
    if (m_pMediaEngine.isNull()) {
        TELVARO_LOG_ERROR(getLogger(), "No media engine: no media endpoint for the call");
        return nullptr;
    }
    // The unique_ptr deletes the endpoint on every early return; only the final release hands it
    // to the caller.
    std::unique_ptr<MediaEndpoint> pEndpoint(m_pMediaEngine->getEndpoint(in_pCallback, in_szCallId, getName(), nullptr));
    if (!pEndpoint) {
        TELVARO_LOG_ERROR(getLogger(), "The media engine gave no media endpoint for the call");
        return nullptr;
    }
    std::unique_ptr<KorvaniMediaEndpoint::Config> pConfig(
        new KorvaniMediaEndpoint::Config(korvaniChannelFromName(getName())));
    if (isCallRecordingEnabled()) {
        std::string strDirectory;
        getDateTimeDirectory(strDirectory);
        // Direction: 0 gives "in", 1 gives "out", anything else, such as the initial 2, gives "".
        const char* szDirection = m_callDirection == 0 ? "in" : (m_callDirection == 1 ? "out" : "");
        pConfig->enableRecording(true, strDirectory.c_str(), getLogger().getCallId(), "pstn", szDirection, "wav");
    }
    pEndpoint->configure(MediaEndpoint::eDIR_BOTH, pConfig.release());
    // The processor is fetched after the endpoint is configured; if that fails, pEndpoint deletes
    // the endpoint and null is returned.
    if (!obtainEndpointProcessor(in_szCallId)) return nullptr;
    return pEndpoint.release();
}

bool KorvaniBoardChannelImplBase::configureSignalDetector(const char* in_szCallId) {
    if (in_szCallId == nullptr) {
        Assertion(false, "in_szCallId != __null", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // A repeated call returns true at once and does not register a second observer.
    if (m_pSigDetector) return true;
    if (!obtainEndpointProcessor(in_szCallId)) return false;
    m_pSigDetector.reset(m_pMediaEptProcessor->getSignalDetector());
    if (!m_pSigDetector) {
        Assertion(false, "! m_pSigDetector.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // The handle addObserver returns is what startDetection, stopDetection and removeObserver take
    // later.
    m_pSigDetObserver = m_pSigDetector->addObserver(new MediaEptProcObserverImpl(&m_rNetIf, getName()));
    if (m_pSigDetObserver.isNull()) {
        Assertion(false, "!m_pSigDetObserver.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    return true;
}

bool KorvaniBoardChannelImplBase::startProgressToneDetection() {
    // A start while the state already says started does nothing and returns true.
    if (isProgrToneDetectStarted()) return true;
    // Detection needs the call id, because the endpoint processor is fetched by it.
    if (m_strTelvaroCallId.empty()) {
        Assertion(false, "!m_strTelvaroCallId.empty()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    if (!configureSignalDetector(m_strTelvaroCallId.c_str())) return false;
    if (!m_pSigDetector || m_pSigDetObserver.isNull()) {
        Assertion(false, "!m_pSigDetector.isNull() &&!m_pSigDetObserver.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // The state turns to started before the loop; if one startDetection fails, the method returns
    // false with the state already started.
    setProgrToneDetectState(eDETECT_STARTED);
    for (const std::string& strName : m_vToneNames) {
        if (!m_pSigDetector->startDetection(strName.c_str(), m_pSigDetObserver)) {
            TELVARO_LOG_ERROR(getLogger(), "Korvani Board Channel failed to start detection of signal " << strName);
            return false;
        }
    }
    return true;
}

bool KorvaniBoardChannelImplBase::stopProgressToneDetection() {
    if (!isProgrToneDetectStarted()) return true;
    if (!m_pSigDetector) {
        Assertion(false, "!m_pSigDetector.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // Each tone is stopped, then the detector is released; a failed stop returns false and leaves
    // the detector and observer in place.
    setProgrToneDetectState(eDETECT_STOPPED);
    for (const std::string& strName : m_vToneNames) {
        if (!m_pSigDetector->stopDetection(strName.c_str(), m_pSigDetObserver)) {
            TELVARO_LOG_ERROR(getLogger(), "Korvani Board Channel failed to stop detection of signal " << strName);
            return false;
        }
    }
    releaseSignalDetector();
    return true;
}

bool KorvaniBoardChannelImplBase::releaseSignalDetector() {
    // Detector and observer are kept set or cleared together; each branch asserts that the other
    // one matches.
    if (m_pSigDetector) {
        if (m_pSigDetObserver.isNull()) {
            Assertion(false, "!m_pSigDetObserver.isNull()", getLogger(), __FILE__, __LINE__);
            return false;
        }
        m_pSigDetector->removeObserver(m_pSigDetObserver);
        m_pSigDetObserver = nullptr;
        m_pSigDetector.reset();
        return true;
    }
    if (!m_pSigDetObserver.isNull()) {
        Assertion(false, "m_pSigDetObserver.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    TELVARO_LOG_DEBUG(getLogger(),
                      "The signal detector is already released, Nothing to do on the release signal detector request.");
    return true;
}

bool KorvaniBoardChannelImplBase::startTone(const char* in_szSignal, const ACE_Time_Value& in_duration) {
    if (m_strTelvaroCallId.empty()) {
        Assertion(false, "!m_strTelvaroCallId.empty()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // The player is created on first use and kept until stopTone or callDropped, so later tones
    // reuse it.
    if (!m_pPlayer) {
        if (!obtainEndpointProcessor(m_strTelvaroCallId.c_str())) return false;
        m_pPlayer.reset(m_pMediaEptProcessor->getPlayer());
        if (!m_pPlayer) {
            Assertion(false, "!m_pPlayer.isNull()", getLogger(), __FILE__, __LINE__);
            return false;
        }
    }
    TELVARO_LOG_INFO(getLogger(), "Playing tone " << (in_szSignal ? in_szSignal : ""));
    // A null signal is logged as empty text but is still passed to play.
    return m_pPlayer->play(in_szSignal, in_duration);
}

bool KorvaniBoardChannelImplBase::startTone(Tone in_eTone, const ACE_Time_Value& in_duration) {
    // SIT is the starting value, so eSPECIAL_INFORMATION and any value outside the enum play the
    // SIT tone.
    const char* szSignal = Media::s_szPSTN_SIT_TONE;
    switch (in_eTone) {
    case eBUSY: szSignal = Media::s_szPSTN_BUSY_TONE; break;
    case eREORDER: szSignal = Media::s_szPSTN_REORDER_TONE; break;
    case eRINGBACK: szSignal = Media::s_szPSTN_RINGING_TONE; break;
    default: break;
    }
    return startTone(szSignal, in_duration);
}

bool KorvaniBoardChannelImplBase::stopTone() {
    if (!m_pPlayer) {
        TELVARO_LOG_DEBUG(getLogger(), "stopTone() called without prior call to startTone(). Nothing to do.");
        // False here means no player existed; this is the only case that returns false.
        return false;
    }
    TELVARO_LOG_INFO(getLogger(), "Stop tone");
    m_pPlayer->stop();
    // After the reset, the next startTone obtains a new player from the endpoint processor.
    m_pPlayer.reset();
    return true;
}

Fallible<KorvaniBoardChannelImplBase::Tone> KorvaniBoardChannelImplBase::getToneFromDropCallEventFailureType(
    const PSTNBoardChannelImpl::ImplEvent& in_event) const {
    const DropCallEvent* pDrop = dynamic_cast<const DropCallEvent*>(&in_event);
    // Example: BUSY_CONN_FAILURE gives eBUSY, GLARE_CONN_FAILURE gives eREORDER, and any other
    // valid failure, such as UNKNOWN_CONN_FAILURE, gives eSPECIAL_INFORMATION.
    if (!pDrop || !pDrop->getFailure().isValid()) return Fallible<Tone>();
    switch (static_cast<std::uint32_t>(pDrop->getFailure().value().getFailure())) {
    case BUSY_CONN_FAILURE: return Fallible<Tone>(eBUSY);
    case NO_RESOURCE_CONN_FAILURE:
    case GLARE_CONN_FAILURE:
    case CALL_PROGRESS_STOPPED_CONN_FAILURE:
    case PSTN_PROTOCOL_CONN_FAILURE:
    case SIT_NO_CIRCUIT_FOUND_CONN_FAILURE:
    case SIT_REORDER_CONN_FAILURE:
    case SIT_UNKNOWN_CONN_FAILURE: return Fallible<Tone>(eREORDER);
    default: return Fallible<Tone>(eSPECIAL_INFORMATION);
    }
}

bool KorvaniBoardChannelImplBase::failMakeCall(ConnectionFailureEnum in_eFailure) const {
    // An unknown failure only trips the assertion; the report is still sent.
    if (in_eFailure == UNKNOWN_CONN_FAILURE)
        Assertion(false, "in_Failure != UNKNOWN_CONN_FAILURE", getLogger(), __FILE__, __LINE__);
    const PSTNBoardChannel::MakeCallFailureEvent report(getName(), ConnectionFailureType(in_eFailure));
    m_rNetIf.processEvent(report);
    // The result is true whatever the network interface does with the report.
    return true;
}

bool KorvaniBoardChannelImplBase::callDropped() {
    // Order of teardown: detector and observer first, then the player, then the processor they
    // came from, and the report last.
    if (m_pSigDetector) {
        releaseSignalDetector();
        if (m_pSigDetector) Assertion(false, "m_pSigDetector.isNull()", getLogger(), __FILE__, __LINE__);
    }
    if (!m_pSigDetObserver.isNull()) Assertion(false, "m_pSigDetObserver.isNull()", getLogger(), __FILE__, __LINE__);
    // A tone still playing goes with the processor that plays it.
    if (m_pPlayer) {
        m_pPlayer->stop();
        m_pPlayer.reset();
    }
    m_pMediaEptProcessor.reset();
    sendReport(PSTNBoardEvent::eBOARD_CALL_DROPPED);
    TELVARO_LOG_DEBUG(getLogger(), "Sent eBOARD_CALL_DROPPED.");
    return true;
}

bool KorvaniBoardChannelImplBase::reset() {
    // Only the call id and the media-received flag are cleared; reset leaves the other per-call
    // fields, such as m_fDropCallFailure and m_fDropCallTone, as they were.
    m_strTelvaroCallId.clear();
    m_bMediaReceived = false;
    return true;
}

void KorvaniBoardChannelImplBase::callStart(const char* in_szCallId) {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannelImplBase::callStart");
    // Adds only a trace scope; the facade then hands the call id to the logger and refreshes its
    // level.
    KorvaniBoardChannel::callStart(in_szCallId);
}

void KorvaniBoardChannelImplBase::callEnd() {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannelImplBase::callEnd");
    KorvaniBoardChannel::callEnd();
}

bool KorvaniBoardChannelImplBase::signalMediaAvailable_i() {
    Assertion(false, "Not implemented : KorvaniBoardChannelImplBase::signalMediaAvailable_i", getLogger(), __FILE__,
              __LINE__);
    return false;
}

bool KorvaniBoardChannelImplBase::transfer_i(const char*, const char*, PSTN::TransferType, PSTN::TransferSupervision,
                                             const ACE_Time_Value&) {
    // Both transfer forms refuse by default, whatever the arguments.
    Assertion(false, "Not implemented : KorvaniBoardChannelImplBase::transfer_i ", getLogger(), __FILE__, __LINE__);
    return false;
}

bool KorvaniBoardChannelImplBase::transfer_i(const PSTNBoardChannel&, PSTN::TransferType) {
    Assertion(false, "Not implemented : KorvaniBoardChannelImplBase::transfer_i ", getLogger(), __FILE__, __LINE__);
    return false;
}

bool KorvaniBoardChannelImplBase::waitForCall_i() { return true; }

} // namespace Telvaro
