// The FXO line driver and its factory.
#include "LldNiKorvaniFXO.h"

#include "LldNiKorvaniFXOCallProcessingState.h"
#include "LldNiKorvaniFXOStates.h"
#include "LldTimerScheduler.h"

#include <media/MediaEngine.h>

#include <telvaro/AceCleanup.h>
#include <telvaro/Assertion.h>
#include <telvaro/pstn/AnalogCallControlConfig.h>
#include <telvaro/pstn/AnalogDisconnectSupervisionConfig.h>
#include <telvaro/pstn/CallControlConfig.h>
#include <telvaro/pstn/InterfaceConfig.h>

#include <isdnkit/zkit_cas.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.LldNiKorvaniFXO")

namespace Telvaro {

namespace {
::Telvaro::AceCleanupLogger* fxoLldMessageLogger() {
    // The logger is a function-local static, so it is built on the first call, and C++11 makes
    // that first construction happen once even when threads race.
    static ::Telvaro::AceCleanupLogger* const s_pLogger =
        new ::Telvaro::AceCleanupLogger("voxmantle.pstn.zuredidu.analog.fxo.lld");
    return s_pLogger;
}
// Calling the accessor during static initialisation creates the logger before any line object
// exists and can ask for it.
[[maybe_unused]] ::Telvaro::AceCleanupLogger* const s_forceFxoLldMessageLogger = fxoLldMessageLogger();

// Hands out a reference to the shared logger. The constructor uses it for the call logger's name,
// the analog base and the ring-cadence detector, so all three log under one name.
const Logger& FxoLldMessageLogger() { return *fxoLldMessageLogger(); }
} // namespace

// ---- Construction and configuration ------------------------------------------------

LldNiKorvaniFXO::LldNiKorvaniFXO(unsigned short in_usInterfaceId)
    : LldNi("LldNiKorvaniFXO", in_usInterfaceId),
      ObjectWithLogger<CallLogger>(CallLogger(FxoLldMessageLogger().getName())),
      LldNiKorvaniAnalog(in_usInterfaceId, FxoLldMessageLogger()),
      m_hFxoConfig(),
      m_pFXOBChannel(),
      m_uiNumberOfRingsToWait(1),
      m_uiNotifyDelayMs(0),
      m_uiMinimumOnHookDurationMs(0),
      m_bCallerIdDetection(false),
      m_bWaitForDialTone(false),
      m_bBatteryPolaritySupervision(false),
      m_bReportFailureToStack(false),
      m_bRingCadenceStopped(true),
      m_strTelvaroCallId("unassigned-call-id"),
      m_hWaitForDelayState(nullptr),
      m_hCallProcessingState(nullptr),
      m_hRingCadenceDetector(),
      m_pSigDetector(nullptr),
      m_pPlayer(nullptr),
      m_pSigDetObserver(),
      m_bRingCadenceObserverRegistered(false) {
    // The initial pattern is queued for layer 3 and also recorded as last sent. A read that finds
    // the queue empty, for example after clearOutBitsQueue, then repeats this pattern and does not
    // read an unset value.
    cas_abcd_bits bits = makeAbcd(0, 1);
    (void)setOutgoingABCDBits(bits);
    {
        std::lock_guard<std::mutex> lock(m_bitsMutex);
        m_lastSentBits = bits;
    }
    // Only the initial state is registered as notifiable for unprocessed events. The other states
    // are added by name, and the constructor sets no transition between them.
    StatePtr pInitial(new FXOInitialChannelState(*this));
    pInitial->setUnprocessedEventNotifiable(this);
    setInitialStateName("INITIAL");
    setInitialState(pInitial);
    addState("INITIALIZING", StatePtr(new FXOInitializingChannelState(*this)));
    addState("IDLE", StatePtr(new FXOIdleChannelState(*this)));
    addState("CONNECTED", StatePtr(new FXOConnectedChannelState(*this)));
    addState("DISCONNECTING", StatePtr(new FXODisconnectingChannelState(*this)));
    addState("WAIT_FOR_RINGS", StatePtr(new FXOWaitForRingsChannelState(*this)));
    addState("CALL_RCV", StatePtr(new FXOCallRcvChannelState(*this)));
    addState("CLEARING_INBOUND_CALL", StatePtr(new FXOClearingInboundCall(*this)));
    addState("SERVICE_REQUEST", StatePtr(new FXOServiceRequestChannelState(*this)));
    addState("SERVICE_REQUEST_FAILED", StatePtr(new FXOServiceRequestFailedChannelState(*this)));
    addState("WAIT_FOR_DIAL_TONE", StatePtr(new FXOWaitForDialToneChannelState(*this)));
    addState("CALL_DETECTED", StatePtr(new FXOCallDetectedChannelState(*this)));
    addState("CALL_DETECTED_GLARE", StatePtr(new FXOCallDetectedGlareChannelState(*this)));
    // The state objects are owned by their StatePtr. The raw pointers kept in
    // m_hCallProcessingState and m_hWaitForDelayState let configure reach these two states later
    // without a lookup by name.
    m_hCallProcessingState = new FXOCallProcessingChannelState(*this, "CALL_PROCESSING", "CONNECTED",
                                                               "SERVICE_REQUEST_FAILED");
    addState("CALL_PROCESSING", StatePtr(m_hCallProcessingState));
    FXOWaitForDelayChannelState* pWaitForDelay = new FXOWaitForDelayChannelState(*this);
    m_hWaitForDelayState = pWaitForDelay;
    addState("WAIT_FOR_DELAY", StatePtr(pWaitForDelay));
    // The timer setup comes after every state is added. The manager is the scheduler, and the line
    // itself receives expiries, which then arrive in processTimeout.
    initialize(LimitedObjPtr<TimerScheduler>(LldManager::getInstance()), LimitedObjPtr<TimeoutProcessor>(this));

    m_hRingCadenceDetector = CountedObjPtr<KorvaniAnalogRingCadenceSM, ReferenceCount>(
        new KorvaniAnalogRingCadenceSM(FxoLldMessageLogger()));
    m_hRingCadenceDetector->initialize(LimitedObjPtr<TimerScheduler>(LldManager::getInstance()));
    // The flag records whether the registration succeeded. stop, start and the destructor
    // unregister or re-register only according to this flag.
    m_bRingCadenceObserverRegistered.store(
        m_hRingCadenceDetector->registerRingCadenceObserver(LimitedObjPtr<KorvaniAnalogRingCadenceObserver>(this)));
}

LldNiKorvaniFXO::~LldNiKorvaniFXO() {
    // No expiry may reach a line that is going away: an expiry already on
    // its way holds no reference to the line, only its address.  Every
    // timer of the line (its states' and call processing's) is cancelled,
    // and the expiry in progress, if any, has returned when this does.
    (void)LldManager::getInstance()->cancelTimersAndWait(this);
    // And whatever scheduler a timer came from, none gets through any more.
    closeToExpiries();
    // No ring-cadence report may reach a line that is going away.
    (void)m_hRingCadenceDetector->stop();
    if (m_bRingCadenceObserverRegistered.load())
        (void)m_hRingCadenceDetector->unregisterRingCadenceObserver(LimitedObjPtr<KorvaniAnalogRingCadenceObserver>(this));
    if (!m_pSigDetObserver.isNull()) Assertion(false, "m_pSigDetObserver.isNull()", getLogger(), __FILE__, __LINE__);
    // The player goes first. The signal detector loses its observer before it is deleted, so it
    // holds no observer of a detector that is gone.
    delete m_pPlayer;
    m_pPlayer = nullptr;
    if (m_pSigDetector != nullptr) {
        if (!m_pSigDetObserver.isNull()) m_pSigDetector->removeObserver(m_pSigDetObserver);
        delete m_pSigDetector;
        m_pSigDetector = nullptr;
    }
    // The observer handle is emptied whether or not a detector existed, so nothing keeps it after
    // destruction.
    m_pSigDetObserver = LimitedObjPtr<MediaEndpointProcessor::Observer>();
}

// Each missing piece of configuration ends in an assertion and false. The factory then deletes the
// line.
bool LldNiKorvaniFXO::configure(const Pstn::InterfaceConfig& in_config,
                                const TSHandle<Pstn::CallControlConfig>& in_hCallControlConfig) {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvaniFXO::configure");
    const unsigned uiInterface = getInterfaceId() & 0xFF;
    if (getInterfaceId() >= MAX_NUM_IFC) {
        // The kit's CAS tables have 32 entries: an interface beyond them is
        // refused before anything is written.
        TELVARO_LOG_ERROR(getLogger(), "FXO line: interface id " << getInterfaceId() << " is outside the kit's "
                                                                 << MAX_NUM_IFC << " interfaces; line refused");
        return false;
    }
    if (in_hCallControlConfig.isNull()) {
        Assertion(false, "!in_hCallControlConfig.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    const TSHandle<Pstn::AnalogCallControlConfig>& hAnalogConfig = in_hCallControlConfig->getAnalogConfig();
    if (hAnalogConfig.isNull()) {
        Assertion(false, "!hAnalogConfig.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    const Pstn::AnalogCallControlConfig::FxoConfigMap& mapFxoConfig = hAnalogConfig->getFxoConfigs();
    if (mapFxoConfig.empty()) {
        Assertion(false, "!mapFxoConfig.empty()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    const char* szUniqueId = in_config.getUniqueId(false);
    const std::string strUniqueId(szUniqueId ? szUniqueId : "");
    const unsigned int uiId = LldManager::getInstance()->getCallControlConfigId(strUniqueId);
    // When the manager returns 0xFFFFFFFF for the unique id, no FXO setting is read. The line
    // keeps its constructor defaults (one ring, no delay) and only the kit tables further down are
    // written.
    if (uiId != 0xFFFFFFFFu) {
        auto iteId = mapFxoConfig.find(uiId);
        if (iteId == mapFxoConfig.end()) {
            Assertion(false, "iteId != mapFxoConfig.end()", getLogger(), __FILE__, __LINE__);
            return false;
        }
        m_hFxoConfig = iteId->second;
        if (m_hFxoConfig.isNull()) {
            Assertion(false, "!m_hFxoConfig.isNull()", getLogger(), __FILE__, __LINE__);
            return false;
        }
        // Only the minimum on-hook duration is read directly from the FXO config. Everything else
        // comes from its inbound, outbound and disconnect sub-configs.
        m_uiMinimumOnHookDurationMs = m_hFxoConfig->getMinimumOnHookDurationMs();

        const auto& hInboundCallConfig = m_hFxoConfig->getInboundCallHandlingConfig();
        if (hInboundCallConfig.isNull()) {
            Assertion(false, "!hInboundCallConfig.isNull()", getLogger(), __FILE__, __LINE__);
            return false;
        }
        typedef Pstn::AnalogFxoConfig::InboundCallHandlingConfig In;
        // The notify condition decides how many rings to wait for. On the first ring gives 1 ring
        // and no caller ID. On caller ID gives 2 rings with detection on. After N rings takes N
        // from the config, for example 4.
        switch (hInboundCallConfig->getNotifyOutboundSideCondition()) {
        case In::eON_FIRST_RING:
            m_bCallerIdDetection = false;
            m_uiNumberOfRingsToWait = 1;
            break;
        case In::eON_CALLER_ID:
            m_bCallerIdDetection = true;
            m_uiNumberOfRingsToWait = 2;
            break;
        case In::eAFTER_N_RING:
            m_bCallerIdDetection = false;
            m_uiNumberOfRingsToWait = hInboundCallConfig->getNumberOfRings();
            break;
        default: Assertion(false, "false", getLogger(), __FILE__, __LINE__); return false;
        }
        m_uiNotifyDelayMs = hInboundCallConfig->getNotifyOutboundSideDelayInMs();
        // Only a non-zero delay replaces the timeout of the wait-for-delay state. With 0, that
        // state keeps the timeout it was built with.
        if (m_uiNotifyDelayMs != 0) m_hWaitForDelayState->setTimeout(AnalogTimedState::fromMs(m_uiNotifyDelayMs));

        const auto& hOutboundCallConfig = m_hFxoConfig->getOutboundCallHandlingConfig();
        if (hOutboundCallConfig.isNull()) {
            Assertion(false, "!hOutboundCallConfig.isNull()", getLogger(), __FILE__, __LINE__);
            return false;
        }
        m_bWaitForDialTone = hOutboundCallConfig->getWaitForDialTone();
        // Battery-polarity supervision is on only for this connect condition. start and
        // releaseBoardChannel register and unregister the polarity observer according to this
        // flag.
        m_bBatteryPolaritySupervision =
            hOutboundCallConfig->getConnectOutBoundSideCondition() ==
            Pstn::AnalogFxoConfig::OutboundCallHandlingConfig::eON_BATTERY_POLARITY_INVERSION;
        // The kit's per-interface inter-digit value is the gap plus the tone length. For example,
        // a 100 ms delay and an 80 ms DTMF digit give 180 ms per digit.
        TELVARO_INTER_DIGIT_MS[uiInterface] = static_cast<std::uint32_t>(
            hOutboundCallConfig->getInterDigitDelayInMs() + hOutboundCallConfig->getDTMFDigitDurationInMs());
        // Call processing takes the outbound settings itself. If they are refused, configure fails
        // before the disconnect supervision is read.
        if (!m_hCallProcessingState->configure(hOutboundCallConfig)) {
            TELVARO_LOG_ERROR(getLogger(), "Can't configure outboundCallHandling parametersfor analog B-channel"
                                               << strUniqueId << "-c1");
            return false;
        }

        const auto& hDisconnectSupervisionConfig = m_hFxoConfig->getDisconnectSupervisionConfig();
        if (hDisconnectSupervisionConfig.isNull()) {
            Assertion(false, "!hDisconnectSupervisionConfig.isNull()", getLogger(), __FILE__, __LINE__);
            return false;
        }
        // The ring-cadence detector is either enabled with the configured off-delay or disabled
        // outright. The off-delay is only set while it is enabled.
        if (hDisconnectSupervisionConfig->getRingCadenceDetectorActive()) {
            m_hRingCadenceDetector->setEnabled(true);
            m_hRingCadenceDetector->setRingCadenceOffDelay(
                AnalogTimedState::fromMs(hDisconnectSupervisionConfig->getRingCadenceOffDelayMs()));
        } else {
            m_hRingCadenceDetector->setEnabled(false);
        }
        if (m_bCallerIdDetection && m_uiNumberOfRingsToWait < 2) m_uiNumberOfRingsToWait = 2;
        // After these two lines, caller-ID detection is on exactly when more than one ring is
        // awaited. For example, after N rings with N=3 turns it on, and with N=1 leaves it off.
        if (!m_bCallerIdDetection && m_uiNumberOfRingsToWait > 1) m_bCallerIdDetection = true;
        // The board channel is the Korvani id of this interface with channel number 1. This
        // matches the single timeslot written below.
        setBoardChannel(KorvaniBoardManager::Channel(LldManager::getInstance()->getKorvaniId(uiInterface), 1));
    }
    // The four kit tables are written for every interface that passes the range check, including
    // when no FXO id was found.
    TELVARO_WAIT_DISC_MS[uiInterface] = 180000;
    TELVARO_CAS_MAX_TIMESLOT[uiInterface] = 1;
    TELVARO_WAIT_CONN_MS[uiInterface] = 300000;
    TELVARO_CAS_MODE[uiInterface] = 1;
    // The analog base is given an empty call-control handle. The FXO values it needs have all been
    // taken above.
    return LldNiKorvaniAnalog::configure(in_config, TSHandle<Pstn::CallControlConfig>());
}

// ---- Event entry ----------------------------------------------------------------------

bool LldNiKorvaniFXO::processEvent(const PSTNEvent& in_event) {
    // Every event path (feed, the board callbacks and the media observer) comes through here, and
    // processTimeout takes the same mutex. As a result, state handling never runs twice at once
    // for one line.
    std::lock_guard<std::mutex> lock(m_mutex);
    return LldNiKorvaniAnalog::processEvent(in_event);
}

bool LldNiKorvaniFXO::processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A timer cancelled by a state while its expiry was on its way is dropped
    // here, under the lock the states cancel under.
    if (LldTimerScheduler::isCurrentExpiryCancelled()) return true;
    // An expiry is wrapped as an event, so the states handle timeouts through the same entry as
    // any other event.
    return LldNiKorvaniAnalog::processEvent(PSTNTimeoutEvent(in_now, in_pData));
}

// The suffix starts with "]" so the log reads "B-Channel[name]: failed to process …". A refused
// event is only logged and has no other effect on the caller.
void LldNiKorvaniFXO::feed(const PSTNEvent& in_event, const char* in_szSuffix) {
    if (!processEvent(in_event))
        TELVARO_LOG_ERROR(getLogger(), "B-Channel[" << getChannelName() << in_szSuffix);
}

std::string LldNiKorvaniFXO::getCurrentStateName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty string means the machine has no current state yet.
    return hasCurrentState() ? std::string(AnalogLineMachine::getCurrentStateName()) : std::string();
}

std::string LldNiKorvaniFXO::getCallProcessingSubState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The sub-state is reported only while the machine is in CALL_PROCESSING. In any other state
    // the result is empty.
    if (!hasCurrentState() || AnalogLineMachine::getCurrentStateName() != "CALL_PROCESSING") return std::string();
    return m_hCallProcessingState->getSubStateName();
}

// Returns false for a null name, an unknown state, an empty state pointer, or a state that is not
// an AnalogTimedState. Only a timed state takes the new timeout.
bool LldNiKorvaniFXO::setStateTimeout(const char* in_szState, const ACE_Time_Value& in_timeout) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (in_szState == nullptr) return false;
    auto it = m_stateHash.find(in_szState);
    if (it == m_stateHash.end() || it->second.m_pState.isNull()) return false;
    AnalogTimedState* pTimed = dynamic_cast<AnalogTimedState*>(it->second.m_pState.get());
    if (pTimed == nullptr) return false;
    pTimed->setTimeout(in_timeout);
    return true;
}

// ---- Framework side -------------------------------------------------------------------

void LldNiKorvaniFXO::setup() { LldNiKorvaniAnalog::setup(); }

bool LldNiKorvaniFXO::start() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvaniFXO::start");
    // The base start runs first. A failure there stops the line from touching the board.
    if (!LldNiKorvaniAnalog::start()) return false;
    KorvaniBoardManager& korvaniBoardManager = KorvaniBoardManager::getInstance();
    const std::string strKorvaniInterfaceId = LldManager::getInstance()->getKorvaniId(getInterfaceId() & 0xFF);
    TSHandle<KorvaniAnalogBChannel> pBChannel;
    if (!korvaniBoardManager.getAnalogBChannel(pBChannel, strKorvaniInterfaceId.c_str())) {
        Assertion(false, "korvaniBoardManager. getAnalogBChannel(pBChannel, strKorvaniInterfaceId.c_str())",
                  getLogger(), __FILE__, __LINE__);
        return false;
    }
    if (pBChannel.isNull()) {
        Assertion(false, "!pBChannel.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // The analog B-channel must really be an FXO channel. A channel of another kind fails the
    // start with an assertion.
    TSHandle<KorvaniFxoBChannel> pFxo = dynamicHandleCast<TSHandle<KorvaniFxoBChannel>>(pBChannel);
    if (pFxo.isNull()) {
        Assertion(false, "!m_pFXOBChannel.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The channel is stored under m_mutex, because states read it while they handle events.
        m_pFXOBChannel = pFxo;
        // A line stopped before rests in FINAL, which takes no event: it
        // starts again from its initial state.
        if (isInFinalState()) {
            // Events queued while the line was in FINAL are discarded before the machine re-enters
            // its initial state. Stale events are never replayed on the restarted line.
            while (!dequeueEvent().isNull()) {
            }
            (void)goToInitialState(PSTNEventImpl(PSTNEvent::eDEFAULT));
        }
    }
    // A line started again after a stop takes the detector back.
    if (!m_bRingCadenceObserverRegistered.load())
        m_bRingCadenceObserverRegistered.store(m_hRingCadenceDetector->registerRingCadenceObserver(
            LimitedObjPtr<KorvaniAnalogRingCadenceObserver>(this)));
    // Line state and ring observers are always registered. The polarity observer is registered
    // only under polarity supervision. Any failure returns false with the earlier registrations
    // left in place.
    if (!pFxo->registerLineStateObserver(this)) {
        Assertion(false, "m_pFXOBChannel->registerLineStateObserver( this )", getLogger(), __FILE__, __LINE__);
        return false;
    }
    if (!pFxo->registerRingStateObserver(this)) {
        Assertion(false, "m_pFXOBChannel->registerRingStateObserver( this )", getLogger(), __FILE__, __LINE__);
        return false;
    }
    if (m_bBatteryPolaritySupervision && !pFxo->registerBatteryPolarityStateObserver(this)) {
        Assertion(false, "m_pFXOBChannel-> registerBatteryPolarityStateObserver(this)", getLogger(), __FILE__,
                  __LINE__);
        return false;
    }
    TELVARO_LOG_DEBUG(getLogger(), "Driver started and ready.");
    KorvaniFxoBChannel::Stats BChannelStats;
    if (!pFxo->getStats(BChannelStats))
        Assertion(false, "m_pFXOBChannel->getStats(BChannelStats)", getLogger(), __FILE__, __LINE__);
    // The current line state is seeded from the channel's statistics. Anything other than
    // LINE_CONNECTED is taken as disconnected.
    m_eLineState.store(BChannelStats.m_eLineState == KorvaniAnalogBChannel::LINE_CONNECTED
                           ? KorvaniAnalogBChannel::LINE_CONNECTED
                           : KorvaniAnalogBChannel::LINE_DISCONNECTED);
    // STARTED is fed only after every observer is registered, so board reports after this point
    // reach the states.
    feed(KorvaniAnalogLldEvent(KorvaniAnalogLldEvent::eSTARTED), "]: failed to process KorvaniAnalogLldEvent");
    return true;
}

void LldNiKorvaniFXO::releaseBoardChannel() {
    TSHandle<KorvaniFxoBChannel> pFxo;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pFxo = m_pFXOBChannel;
    }
    if (pFxo.isNull()) return;
    // Without m_mutex: an unregistration waits for a callback in progress.
    (void)pFxo->unregisterRingStateObserver(this);
    (void)pFxo->unregisterLineStateObserver(this);
    // The polarity observer is unregistered under the same flag that governed its registration in
    // start.
    if (m_bBatteryPolaritySupervision) (void)pFxo->unregisterBatteryPolarityStateObserver(this);
}

bool LldNiKorvaniFXO::stop() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvaniFXO::stop");
    releaseBoardChannel();
    // The detector stays with the line (an expiry may still be on its way to
    // it); it is stopped and forgets the line until the next start.
    (void)m_hRingCadenceDetector->stop();
    // The flag is cleared only if the unregistration succeeded. If it fails, the flag stays set
    // and the next start does not register again.
    if (m_bRingCadenceObserverRegistered.load() &&
        m_hRingCadenceDetector->unregisterRingCadenceObserver(LimitedObjPtr<KorvaniAnalogRingCadenceObserver>(this)))
        m_bRingCadenceObserverRegistered.store(false);
    // The states still use the board channel on their way to FINAL.
    feed(KorvaniAnalogLldEvent(KorvaniAnalogLldEvent::eSTOPPED), "]: failed to process KorvaniAnalogLldEvent");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The channel handle is dropped only after STOPPED has been handled. Once dropped,
        // setAnalogBChannelHookState fails until the next start.
        m_pFXOBChannel = TSHandle<KorvaniFxoBChannel>();
    }
    return LldNiKorvaniAnalog::stop();
}

// ---- Stack side -------------------------------------------------------------------------

void LldNiKorvaniFXO::callStart(const char* in_szCallId) {
    // Each stack request turns into one event fed through processEvent. What it does depends on
    // the current state.
    TELVARO_LOG_DEBUG(getLogger(), "ME->LLD MPH_CAS_ANALOG_CALLSTART_RQ");
    feed(KorvaniAnalogCallStartEvent(in_szCallId), "]: failed to process zuredidu CallStartEvent");
}

void LldNiKorvaniFXO::dialDigits(const char* in_szDigits) {
    TELVARO_LOG_DEBUG(getLogger(), "ME->LLD MPH_CAS_ANALOG_DIAL_DIGITS_READ_RQ");
    feed(KorvaniAnalogDialDigitsEvent(in_szDigits), "]: failed to process DialDigitsEvent");
}

void LldNiKorvaniFXO::sendAckEvent() {
    TELVARO_LOG_DEBUG(getLogger(), "ME->LLD MPH_CAS_ANALOG_ACK_RQ");
    feed(KorvaniAnalogAckEvent(), "]: failed to process zuredidu AckEvent");
}

void LldNiKorvaniFXO::setChannelState(bool in_bOutOfService) {
    // Out-of-service and in-service map to the two values of the channel-state event.
    TELVARO_LOG_DEBUG(getLogger(), (in_bOutOfService ? "ME->LLD MPH_CAS_ANALOG_OOS_RQ" : "ME->LLD MPH_CAS_ANALOG_INS_R"));
    feed(KorvaniAnalogChannelStateEvent(in_bOutOfService ? KorvaniAnalogChannelStateEvent::eOUT_OF_SERVICE
                                                         : KorvaniAnalogChannelStateEvent::eIN_SERVICE),
         "]: failed to process zuredidu ChannelStateEvent");
}

std::int32_t LldNiKorvaniFXO::convertToAnalogZurediduCasEventType(unsigned int& io_uiBits) {
    // Only bits a and b are used: b is bit 1 and a is bit 0. For example, a=0,b=1 gives 2 and
    // current feed, a=1,b=1 gives 3, a=0,b=0 gives connect, and a=1,b=0 gives 1 and eINVALID.
    switch (io_uiBits & 3) {
    case 0: return KorvaniAnalogZurediduCasEvent::eCONNECT;
    case 2: return KorvaniAnalogZurediduCasEvent::eCURRENT_FEED;
    case 3: return KorvaniAnalogZurediduCasEvent::eCURRENT_FEED_OPEN;
    default: return KorvaniAnalogZurediduCasEvent::eINVALID;
    }
}

unsigned int LldNiKorvaniFXO::getReceivedABCDBits() const {
    const cas_abcd_bits bits = getReceivedBits();
    // The packing is the same as in receiveABCDBitsFromLayer3. For example, received a=1,b=1 gives
    // 3.
    return static_cast<unsigned int>(((bits.b & 1) << 1) | (bits.a & 1));
}

void LldNiKorvaniFXO::receiveABCDBitsFromLayer3(me_lld_cmds* in_pCmd) {
    // A command without bits is answered with status 1 when the command itself exists. Nothing is
    // stored and no event is fed.
    if (in_pCmd == nullptr || in_pCmd->u.cas_bits == nullptr) {
        TELVARO_LOG_ERROR(getLogger(), "Received MPH_CAS_WRITE_RQ for B-Channel[" << getChannelName()
                                                                                  << "] without bits");
        if (in_pCmd) in_pCmd->status = 1;
        return;
    }
    cas_abcd_bits bits = *in_pCmd->u.cas_bits;
    // Each bit is cut to its lowest bit, so a stray value such as 2 counts as 0.
    bits.a &= 1;
    bits.b &= 1;
    bits.c &= 1;
    bits.d &= 1;
    {
        std::lock_guard<std::mutex> lock(m_bitsMutex);
        // The stored bits are what getReceivedBits, and through it getReceivedABCDBits, report
        // afterwards.
        m_receivedBits = bits;
    }
    unsigned int uiValue = static_cast<unsigned int>((bits.b << 1) | bits.a);
    TELVARO_LOG_DEBUG(getLogger(), "Received MPH_CAS_WRITE_RQ for B-Channel[" << getChannelName()
                                                                              << "] .Received bits: " << bits);
    feed(KorvaniAnalogZurediduCasEvent(convertToAnalogZurediduCasEventType(uiValue)),
         "]: failed to process ZurediduCasEvent");
}

void LldNiKorvaniFXO::transmitABCDBitsToLayer3(me_lld_cmds* io_pCmd) {
    if (io_pCmd == nullptr || io_pCmd->u.cas_bits == nullptr) {
        // A missing command or missing bits get status 1 when possible. The last-sent pattern is
        // left unchanged.
        if (io_pCmd) io_pCmd->status = 1;
        return;
    }
    cas_abcd_bits sent;
    {
        // One guard for the last-sent bits and the choice between the queue
        // and them (a second reader must not interleave).
        std::lock_guard<std::mutex> lock(m_bitsMutex);
        // Each read takes at most one queued pattern, in order. With nothing queued, the last
        // pattern is sent again, so layer 3 always reads a full value.
        if (m_outBitsQ.isEmpty()) {
            sent = m_lastSentBits;
        } else {
            LldNiKorvaniAnalogOutBitsQ::BitsPtr pOutBits = m_outBitsQ.dequeue();
            if (pOutBits.isNull()) {
                Assertion(false, "pOutBits.isNull() == false", getLogger(), __FILE__, __LINE__);
                sent = m_lastSentBits;
            } else {
                sent = *pOutBits;
                m_lastSentBits = sent;
            }
        }
    }
    *io_pCmd->u.cas_bits = sent;
    // The exchange clears the flag, so the transmitted bits are logged once after each new enqueue
    // and not on every repeated read.
    if (m_bNewOutBits.exchange(false))
        TELVARO_LOG_DEBUG(getLogger(), "Sent MPH_CAS_READ_RQ for B-Channel[" << getChannelName()
                                                                             << "]. Transmitted bits:"
                                                                             << " " << sent);
}

// Bits are only queued here and reach layer 3 on its next reads. The result is always true.
bool LldNiKorvaniFXO::setOutgoingABCDBits(cas_abcd_bits& in_bits) {
    (void)m_outBitsQ.enqueue(in_bits);
    m_bNewOutBits.store(true);
    return true;
}

bool LldNiKorvaniFXO::clearOutBitsQueue() {
    // Draining the queue leaves m_lastSentBits as it is, so later reads keep sending the last
    // pattern that went out.
    while (!m_outBitsQ.dequeue().isNull()) {
    }
    return true;
}

void LldNiKorvaniFXO::reset() {
    // reset forgets the call. The endpoint processor is deleted, and the call id goes back to the
    // placeholder, which play refuses until a new id is set.
    delete m_pMediaEptProcessor;
    m_pMediaEptProcessor = nullptr;
    m_bLineDisconnected = false;
    m_strTelvaroCallId = "unassigned-call-id";
}

bool LldNiKorvaniFXO::setAnalogBChannelHookState(KorvaniAnalogBChannel::HookState in_eState) {
    // Without a board channel, that is before start or after stop, the hook state cannot be set.
    // An assertion fires and false is returned.
    if (m_pFXOBChannel.isNull()) {
        Assertion(false, "!m_pFXOBChannel.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    return m_pFXOBChannel->setHookState(in_eState);
}

// ---- Board side ------------------------------------------------------------------------------

void LldNiKorvaniFXO::onNewLineStateReported(KorvaniAnalogBChannel::LineState& in_eState) {
    // Any line state other than LINE_CONNECTED is reported to the states as disconnected.
    feed(KorvaniAnalogBoardManagerEvent(in_eState == KorvaniAnalogBChannel::LINE_CONNECTED
                                            ? KorvaniAnalogBoardManagerEvent::eLINE_CONNECTED
                                            : KorvaniAnalogBoardManagerEvent::eLINE_DISCONNECTED),
         "]: failed to process KorvaniBoardManagerEvent");
}

void LldNiKorvaniFXO::onNewRingState(KorvaniAnalogBChannel::RingState in_eState) {
    // Any ring state other than RINGING counts as ring silence. The same event goes both to the
    // states and to the cadence detector.
    const KorvaniAnalogBoardManagerEvent event(in_eState == KorvaniAnalogBChannel::RINGING
                                                   ? KorvaniAnalogBoardManagerEvent::eRINGING
                                                   : KorvaniAnalogBoardManagerEvent::eRINGING_SILENCE);
    feed(event, "]: failed to process KorvaniBoardManagerEvent");
    // Outside m_mutex: the detector has its own lock.
    (void)m_hRingCadenceDetector->processEvent(event);
}

void LldNiKorvaniFXO::onNewBatteryPolarityState(KorvaniAnalogBChannel::BatteryPolarityState in_eState) {
    // The return to normal polarity is reported as well: on a line
    // supervised by polarity it is the far end clearing a connected call.
    feed(KorvaniAnalogBoardManagerEvent(in_eState == KorvaniAnalogBChannel::BATTERY_REVERSED
                                            ? KorvaniAnalogBoardManagerEvent::eBATTERY_POLARITY_REVERSED
                                            : KorvaniAnalogBoardManagerEvent::eBATTERY_POLARITY_NORMAL),
         "]: failed to process KorvaniBoardManagerEvent");
}

bool LldNiKorvaniFXO::onRingCadenceStopped() {
    // When the detector reports that the cadence stopped, a new outgoing pattern is queued and the
    // flag is raised. m_mutex is not taken, and the result is always true.
    cas_abcd_bits bits = makeAbcd(1, 1);
    (void)setOutgoingABCDBits(bits);
    m_bRingCadenceStopped.store(true);
    return true;
}

// ---- Media -------------------------------------------------------------------------------------

bool LldNiKorvaniFXO::getEndpointProcessor(const char* in_szCallId) {
    const LimitedObjPtr<MediaEngineGetEndpointImpl>& pEngine = LldManager::getInstance()->getMediaEngine();
    // Without a media engine, the processor stays null and the assertion below fires. Callers ask
    // only when they hold no processor.
    if (!pEngine.isNull()) m_pMediaEptProcessor = pEngine->getEndpointProcessor(getChannelName().c_str(), in_szCallId);
    if (m_pMediaEptProcessor == nullptr) {
        Assertion(false, "!m_pMediaEptProcessor.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    return true;
}

bool LldNiKorvaniFXO::play(const char* in_szTone, ACE_Time_Value in_duration) {
    // The player is fetched lazily. An endpoint processor is first obtained, and only with a real
    // call id, so the placeholder id makes play fail before the media engine is asked.
    if (m_pPlayer == nullptr) {
        if (m_pMediaEptProcessor == nullptr) {
            if (m_strTelvaroCallId == "unassigned-call-id") {
                Assertion(false, "m_strTelvaroCallId != \"unassigned-call-id\"", getLogger(), __FILE__, __LINE__);
                return false;
            }
            if (!getEndpointProcessor(m_strTelvaroCallId.c_str())) return false;
        }
        // Later calls reuse this player until stopPlay deletes it.
        m_pPlayer = m_pMediaEptProcessor->getPlayer();
        if (m_pPlayer == nullptr) {
            Assertion(false, "!m_pPlayer.isNull()", getLogger(), __FILE__, __LINE__);
            return false;
        }
    }
    return m_pPlayer->play(in_szTone, in_duration);
}

// The player is stopped and deleted, so the next play fetches a fresh one. The result is true even
// when nothing was playing.
bool LldNiKorvaniFXO::stopPlay() {
    if (m_pPlayer != nullptr) {
        m_pPlayer->stop();
        delete m_pPlayer;
        m_pPlayer = nullptr;
    }
    return true;
}

bool LldNiKorvaniFXO::startSignalDetection(StringVector& io_names) {
    if (m_pSigDetector == nullptr) {
        // Unlike play, signal detection may open the endpoint processor without a call id: the
        // placeholder is passed on as a null id.
        if (m_pMediaEptProcessor == nullptr &&
            !getEndpointProcessor(m_strTelvaroCallId == "unassigned-call-id" ? nullptr : m_strTelvaroCallId.c_str()))
            return false;
        m_pSigDetector = m_pMediaEptProcessor->getSignalDetector();
        if (m_pSigDetector == nullptr) {
            Assertion(false, "! m_pSigDetector.isNull()", getLogger(), __FILE__, __LINE__);
            return false;
        }
        // The detector and its single observer are created once. Every detection started
        // afterwards reports to this same observer.
        m_pSigDetObserver = m_pSigDetector->addObserver(new MediaEptProcObserverImpl(this));
        if (m_pSigDetObserver.isNull()) {
            Assertion(false, "!m_pSigDetObserver.isNull()", getLogger(), __FILE__, __LINE__);
            return false;
        }
    }
    // Detections start in list order. The first failure returns false, and the names before it
    // stay started.
    for (const std::string& strName : io_names) {
        if (!m_pSigDetector->startDetection(strName.c_str(), m_pSigDetObserver)) {
            Assertion(false, "false && \"Tone detection observers list corrupted!\"", getLogger(), __FILE__, __LINE__);
            return false;
        }
    }
    return true;
}

bool LldNiKorvaniFXO::stopSignalDetection(StringVector& io_names) {
    if (m_pSigDetector == nullptr) {
        // Without a detector there should be no observer either. In that case there is nothing to
        // stop and the result is true.
        if (!m_pSigDetObserver.isNull()) {
            Assertion(false, "m_pSigDetObserver.isNull()", getLogger(), __FILE__, __LINE__);
            return false;
        }
        return true;
    }
    for (const std::string& strName : io_names) {
        if (!m_pSigDetector->stopDetection(strName.c_str(), m_pSigDetObserver)) {
            Assertion(false, "false && \"Tone detection observers list corrupted!\"", getLogger(), __FILE__, __LINE__);
            return false;
        }
    }
    // After all names are stopped, the observer is removed and the detector deleted. The next
    // startSignalDetection builds both again.
    m_pSigDetector->removeObserver(m_pSigDetObserver);
    m_pSigDetObserver = LimitedObjPtr<MediaEndpointProcessor::Observer>();
    delete m_pSigDetector;
    m_pSigDetector = nullptr;
    return true;
}

void LldNiKorvaniFXO::MediaEptProcObserverImpl::onEvent(const MediaEndpointProcessorEvent& in_event) {
    // The event is cloned, so the line works on its own copy and not on the caller's object.
    Cloneable* pCopy = in_event.clone();
    MediaEndpointProcessorEvent* pClone = dynamic_cast<MediaEndpointProcessorEvent*>(pCopy);
    if (pClone == nullptr) delete pCopy;  // the wrapper then carries nothing (and says so)
    LldNiKorvaniFXO* pLine = m_pLine;  // this observer may be released while the line handles the event
    // The event goes through processEvent, so it waits for m_mutex like any other event on the
    // line.
    if (!pLine->processEvent(LldMediaEptProcessorEvent(pClone)))
        TELVARO_LOG_ERROR(*fileScopeLogger(), "B-Channel[" << pLine->getChannelName()
                                                           << "]: failed to process MediaEptProcessorEvent");
}

// ---- Factory ----------------------------------------------------------------------------------

LldFactoryNiKorvaniFXO::LldPtr LldFactoryNiKorvaniFXO::create(unsigned char in_ucInterface,
                                                              const Pstn::InterfaceConfig& in_config,
                                                              const TSHandle<Pstn::CallControlConfig>& in_hCallControl) const {
    // The line is built and configured in one step. A configuration failure deletes it and returns
    // an empty handle.
    LldNiKorvaniFXO* pLine = new LldNiKorvaniFXO(in_ucInterface);
    if (!pLine->configure(in_config, in_hCallControl)) {
        delete pLine;
        return LldPtr();
    }
    return LldPtr(static_cast<LldNi*>(pLine));
}

LldFactoryNiKorvaniFXO::LldPtr LldFactoryNiKorvaniFXO::create(unsigned char in_ucInterface) const {
    // Without a PSTN configuration, no FXO line is built: every call logs and returns an empty
    // handle.
    TELVARO_LOG_ERROR(*fileScopeLogger(), "An FXO line needs its PSTN configuration: interface "
                                              << int(in_ucInterface) << " gets no driver");
    return LldPtr();
}

} // namespace Telvaro
