// The FXO channel states: start-up, inbound calls, outbound calls and
// clearing.
#include "LldNiKorvaniFXOStates.h"

#include <media/SignalDetector.h>
#include <telvaro/pstn/AnalogDisconnectSupervisionConfig.h>

#include <algorithm>
#include <vector>

#include <telvaro/Assertion.h>

namespace Telvaro {

using LldNiKorvaniAnalogState::ChannelState;
using LldNiKorvaniAnalogState::writeBits;
// Short aliases for the two event kinds that almost every handler below switches on: the stack's
// CAS events and the board manager's events.
typedef KorvaniAnalogZurediduCasEvent Cas;
typedef KorvaniAnalogBoardManagerEvent Board;

namespace {

// Logged each time an inbound state notes a line-disconnected report through markLineDisconnected;
// the report itself never changes the state.
const char* const LINE_DISCONNECTED_WARNING =
    "Received a eLINE_DISCONNECTED event Make sure that the fxo line is connected to the gateway.";

// Reads the caller id off the board channel into the line's caller-id text
// (number, ";", name; "unknown-ani" / "unknown-caller-name" for a missing
// part).
void storeCallerId(LldNiKorvaniFXO& io_line, const ChannelState& in_state) {
    // The number is read first; a null board channel and a failed read are treated alike, both
    // giving the "unknown-ani" placeholder. Example: number "1234" with no name gives
    // "1234;unknown-caller-name", and neither part gives "unknown-ani;unknown-caller-name".
    std::string strNumber;
    if (io_line.m_pFXOBChannel.isNull() || !io_line.m_pFXOBChannel->getCallerId(strNumber)) {
        ANALOG_STATE_LOG(in_state, DEBUG_LOG_LEVEL, "Failed to get caller number.");
        strNumber = "unknown-ani";
    }
    // The ";" separator is always present, so the stored text always has a number part and a name
    // part.
    std::string strCallerId = strNumber + ";";
    std::string strName;
    // The name is read independently of the number, so a failed number read still lets a name that
    // was found be stored.
    if (!io_line.m_pFXOBChannel.isNull() && io_line.m_pFXOBChannel->getCallerName(strName)) {
        strCallerId += strName;
    } else {
        ANALOG_STATE_LOG(in_state, DEBUG_LOG_LEVEL, "Failed to get caller name.");
        strCallerId += "unknown-caller-name";
    }
    // This combined text is what CALL_RCV's entry later logs as the caller.
    io_line.setCallerId(strCallerId);
}

// Wraps the line's hook-state setter; callers treat a false return as a failed hook change and
// either log it, fall back to another state, or ignore it.
bool hook(LldNiKorvaniFXO& io_line, KorvaniAnalogBChannel::HookState in_e) {
    return io_line.setAnalogBChannelHookState(in_e);
}

// A null board channel or a false return logs an error; otherwise the caller's own success text
// (in_szDone) is logged. No state choice depends on the outcome.
void stopCallerIdDetection(LldNiKorvaniFXO& io_line, const ChannelState& in_state, const char* in_szDone) {
    if (io_line.m_pFXOBChannel.isNull() || !io_line.m_pFXOBChannel->stopCallerIdDetection())
        ANALOG_STATE_LOG(in_state, ERROR_LOG_LEVEL, "Failed to stop caller id detection.");
    else
        ANALOG_STATE_MSG(in_state, INFO_LOG_LEVEL, in_szDone);
}

// Only acts when the line has a ring cadence detector; the stop result is ignored, so calling this
// when the watch already stopped has no effect on the state chosen.
void stopRingCadence(LldNiKorvaniFXO& io_line) {
    if (!io_line.m_hRingCadenceDetector.isNull()) (void)io_line.m_hRingCadenceDetector->stop();
}

// The inbound states' answer to a line-disconnected report.
void markLineDisconnected(LldNiKorvaniFXO& io_line, const ChannelState& in_state) {
    // The flag only records the report; the inbound states that call this stay where they are.
    io_line.m_bLineDisconnected = true;
    ANALOG_STATE_LOG(in_state, WARN_LOG_LEVEL, LINE_DISCONNECTED_WARNING);
}

// The reject of an inbound call by the stack's eCURRENT_FEED while it rings.
void rejectRingingCall(LldNiKorvaniFXO& io_line, const ChannelState& in_state) {
    // The order matters: the cadence watch stops first, then the line goes off hook and straight
    // back on hook, which drops the ringing call. Hook failures are ignored on this path.
    ANALOG_STATE_LOG(in_state, WARN_LOG_LEVEL,
                     "Received a disconnect request while handling an inbound call. Going to reject the inbound call.");
    stopRingCadence(io_line);
    (void)hook(io_line, KorvaniAnalogBChannel::OFF_HOOK);
    (void)hook(io_line, KorvaniAnalogBChannel::ON_HOOK);
    ANALOG_STATE_MSG(in_state, INFO_LOG_LEVEL, "] FXO channel is ONHOOK");
}

// The stack's answer while an inbound call still rings (WAIT_FOR_RINGS and
// WAIT_FOR_DELAY alike): current feed rejects the call, an open feed clears
// it; any other event is unexpected here.
bool casWhileRinging(LldNiKorvaniFXO& io_line, const ChannelState& in_state, const Cas& in_event,
                     std::string& out_strState) {
    // Staying in the current state is the default; only the two feed events below overwrite it.
    out_strState = in_state.getName();
    in_state.debugReceived(in_event);
    switch (in_event.getAnalogZurediduCasEventType()) {
    case Cas::eCURRENT_FEED:
        // Current feed while the call still rings means the stack will not take it, so the call is
        // rejected and the line goes straight to DISCONNECTED.
        rejectRingingCall(io_line, in_state);
        out_strState = "DISCONNECTED";
        break;
    // An open feed clears the call; only the cadence watch stops here, and CLEARING_INBOUND_CALL
    // then does the hook timing.
    case Cas::eCURRENT_FEED_OPEN:
        stopRingCadence(io_line);
        out_strState = "CLEARING_INBOUND_CALL";
        break;
    default: in_state.warnUnexpectedInState(in_event); break;
    }
    // Always true: each CAS event counts as handled, the expected ones by a state change and the
    // rest by a warning.
    return true;
}

// Where an inbound call goes once enough rings were seen: a non-zero notify delay puts
// WAIT_FOR_DELAY before CALL_RCV; a delay of 0 ms goes straight to CALL_RCV.
const char* afterRings(const LldNiKorvaniFXO& in_line) {
    return in_line.m_uiNotifyDelayMs != 0 ? "WAIT_FOR_DELAY" : "CALL_RCV";
}

// The board's reports while an inbound call is on the line (CALL_DETECTED to
// CLEARING_INBOUND_CALL): ringing and its pauses change nothing, a
// disconnected line is noted, anything else is unexpected here.
bool boardWhileInbound(LldNiKorvaniFXO& io_line, const ChannelState& in_state, const Board& in_event,
                       std::string& out_strState) {
    // Every board event leaves the state unchanged here; at most the line-disconnected flag is
    // set.
    out_strState = in_state.getName();
    in_state.debugReceived(in_event);
    switch (in_event.getAnalogBoardManagerEventType()) {
    // Rings and the silences between them keep arriving while the call is on the line and are
    // expected, so they pass without a warning.
    case Board::eRINGING:
    case Board::eRINGING_SILENCE: break;
    case Board::eLINE_DISCONNECTED: markLineDisconnected(io_line, in_state); break;
    default: in_state.warnUnexpectedInState(in_event); break;
    }
    return true;
}

// The stack's events in a state that only one of them leaves: that one leads
// to in_szNext, any other is unexpected here.
bool casLeadsTo(const ChannelState& in_state, const Cas& in_event, std::int32_t in_eLeaving, const char* in_szNext,
                std::string& out_strState) {
    // Example: CLEARING_INBOUND_CALL passes eCURRENT_FEED and "DISCONNECTED"; that event moves on
    // and any other CAS event warns and stays.
    out_strState = in_state.getName();
    in_state.debugReceived(in_event);
    // The event type is compared as a plain int32, so the caller passes the enumerator of the one
    // event that leaves.
    if (in_event.getAnalogZurediduCasEventType() == in_eLeaving)
        out_strState = in_szNext;
    else
        in_state.warnUnexpectedInState(in_event);
    return true;
}

// A state whose timer only reports that it ran out.
bool warnTimeout(const ChannelState& in_state, std::string& out_strState) {
    // The expiry is only logged; the state stays and keeps waiting for the event that does leave
    // it.
    out_strState = in_state.getName();
    ANALOG_STATE_LOG(in_state, WARN_LOG_LEVEL, "Timeout in state " << in_state.getName());
    return true;
}

void stopDetecting(LldNiKorvaniFXO& io_line, const char* in_szSignal) {
    // A one-element list, because the line's stopSignalDetection takes a list of signal names; its
    // result is ignored.
    StringVector vSignals;
    vSignals.push_back(in_szSignal);
    (void)io_line.stopSignalDetection(vSignals);
}

// Ringing is no longer watched: its detection stops and the media processor
// that ran it goes.
void dropRingingDetection(LldNiKorvaniFXO& io_line) {
    // Detection stops before the processor that ran it is deleted. The pointer is then nulled, so
    // a later call deletes a null pointer, which does nothing; both SERVICE_REQUEST_FAILED and
    // CONNECTED call this.
    stopDetecting(io_line, "ringing");
    delete io_line.m_pMediaEptProcessor;
    io_line.m_pMediaEptProcessor = nullptr;
}

} // namespace

// ---- INITIAL ------------------------------------------------------------------------

LldNiKorvaniFXO::FXOInitialChannelState::FXOInitialChannelState(LldNiKorvaniFXO& in_line)
    : ChannelState(in_line), InitialChannelState(in_line), FXOStateBase(in_line) {}

// Entry writes the (0, 1) bit pattern and then only waits; nothing moves until processLldEvent_i
// sees the driver's start report.
void LldNiKorvaniFXO::FXOInitialChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    writeBits(m_fxoChannelImpl, 0, 1);
    ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] Waiting for analog lld to start...");
}

bool LldNiKorvaniFXO::FXOInitialChannelState::processLldEvent_i(const KorvaniAnalogLldEvent& in_event,
                                                              std::string& out_strState) {
    // The state stays unless the driver reports started or stopped.
    out_strState = getName();
    switch (in_event.getAnalogLldEventType()) {
    case KorvaniAnalogLldEvent::eSTARTED:
        ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] Analog lld is started. Going to initialize it.");
        // Layer 2 is activated only on a connected line; INITIALIZING is entered either way, and
        // its own entry sends a disconnected line on to ALARMED.
        if (m_fxoChannelImpl.m_eLineState.load() == KorvaniAnalogBChannel::LINE_CONNECTED)
            m_fxoChannelImpl.ActivateLayer2();
        out_strState = "INITIALIZING";
        break;
    // A stop report before start ends the channel in FINAL.
    case KorvaniAnalogLldEvent::eSTOPPED: out_strState = "FINAL"; break;
    default: warnUnexpectedInState(in_event); break;
    }
    return true;
}

// eCONNECT is expected before start-up and is ignored quietly; every other CAS event warns. The
// state never changes here.
bool LldNiKorvaniFXO::FXOInitialChannelState::processZurediduCasEvent_i(const Cas& in_event, std::string& out_strState) {
    out_strState = getName();
    debugReceived(in_event);
    if (in_event.getAnalogZurediduCasEventType() != Cas::eCONNECT) warnUnexpectedInState(in_event);
    return true;
}

// Line connect and disconnect reports are expected and ignored here; INITIALIZING's entry checks
// the line state itself.
bool LldNiKorvaniFXO::FXOInitialChannelState::processBoardManagerEvent_i(const Board& in_event, std::string& out_strState) {
    out_strState = getName();
    debugReceived(in_event);
    const std::int32_t e = in_event.getAnalogBoardManagerEventType();
    if (e != Board::eLINE_DISCONNECTED && e != Board::eLINE_CONNECTED) warnUnexpectedInState(in_event);
    return true;
}

// ---- INITIALIZING ----------------------------------------------------------------------

LldNiKorvaniFXO::FXOInitializingChannelState::FXOInitializingChannelState(LldNiKorvaniFXO& in_line)
    : ChannelState(in_line), InitializingChannelState(in_line, ACE_Time_Value(60)), FXOStateBase(in_line) {}

// Bits go back to (0, 1) first. A line that is not connected skips the wait and goes straight to
// ALARMED; otherwise the 60-second timer given in the constructor limits the wait.
void LldNiKorvaniFXO::FXOInitializingChannelState::entryAction_i(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    writeBits(m_fxoChannelImpl, 0, 1);
    if (m_fxoChannelImpl.m_eLineState.load() == KorvaniAnalogBChannel::LINE_CONNECTED) {
        ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] Waiting for analog lld to initialize...");
    } else {
        ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL,
                         "] physical line is disconnected. Going to report the channel as alarmed");
        out_strState = "ALARMED";
    }
}

// After 60 s without the stack's current feed the channel is reported as alarmed.
bool LldNiKorvaniFXO::FXOInitializingChannelState::processTimeout_i(const TimeoutEvent&, std::string& out_strState) {
    ANALOG_STATE_LOG(*this, WARN_LOG_LEVEL,
                     "Timed out waiting for analog lld to initialize; Going to report the channel as alarmed.");
    out_strState = "ALARMED";
    return true;
}

bool LldNiKorvaniFXO::FXOInitializingChannelState::processZurediduCasEvent_i(const Cas& in_event,
                                                                           std::string& out_strState) {
    out_strState = getName();
    debugReceived(in_event);
    // eCONNECT is expected and ignored; eCURRENT_FEED is the stack's sign that initialization is
    // complete, and the channel becomes idle.
    switch (in_event.getAnalogZurediduCasEventType()) {
    case Cas::eCONNECT: break;
    case Cas::eCURRENT_FEED:
        ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] Analog lld is initialized. Going to IDLE state.");
        out_strState = "IDLE";
        break;
    default: warnUnexpectedInState(in_event); break;
    }
    return true;
}

bool LldNiKorvaniFXO::FXOInitializingChannelState::processBoardManagerEvent_i(const Board& in_event,
                                                                            std::string& out_strState) {
    out_strState = getName();
    debugReceived(in_event);
    switch (in_event.getAnalogBoardManagerEventType()) {
    // A disconnected line goes to ALARMED at once, without waiting for the timer.
    case Board::eLINE_DISCONNECTED: out_strState = "ALARMED"; break;
    case Board::eLINE_CONNECTED: break;
    // An inbound call during initialization is refused by going off hook and back on hook, and the
    // state stays INITIALIZING.
    case Board::eRINGING:
        ANALOG_STATE_LOG(*this, DEBUG_LOG_LEVEL,
                         "Recived a Pstn in call while initilizing.The call will be rejected by going offHook and "
                         "then onHook.");
        (void)hook(m_fxoChannelImpl, KorvaniAnalogBChannel::OFF_HOOK);
        (void)hook(m_fxoChannelImpl, KorvaniAnalogBChannel::ON_HOOK);
        break;
    default: warnUnexpectedInState(in_event); break;
    }
    return true;
}

// ---- IDLE -------------------------------------------------------------------------------

LldNiKorvaniFXO::FXOIdleChannelState::FXOIdleChannelState(LldNiKorvaniFXO& in_line)
    : ChannelState(in_line), IdleChannelState(in_line), FXOStateBase(in_line) {}

// Each return to IDLE clears the queued outgoing bits before writing (0, 1), so no bits left from
// the previous call are sent after it.
void LldNiKorvaniFXO::FXOIdleChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    (void)m_fxoChannelImpl.clearOutBitsQueue();
    writeBits(m_fxoChannelImpl, 0, 1);
    // Marks the ringing as stopped; eRINGING below sets it false again, and CALL_DETECTED_GLARE
    // and CLEARING_INBOUND_CALL read it to tell whether the caller still rings.
    m_fxoChannelImpl.m_bRingCadenceStopped.store(true);
    m_fxoChannelImpl.reset();
    // An out-of-service request taken while the line was busy takes effect as soon as the line is
    // idle again, after reset() has run.
    if (m_fxoChannelImpl.m_bOutOfServiceRequested) out_strState = "OUT_OF_SERVICE";
}

bool LldNiKorvaniFXO::FXOIdleChannelState::processBoardManagerEvent_i(const Board& in_event, std::string& out_strState) {
    out_strState = getName();
    debugReceived(in_event);
    switch (in_event.getAnalogBoardManagerEventType()) {
    case Board::eRINGING:
        // An inbound PSTN call: bits go to (0, 0) for the stack, and caller-id detection starts
        // only when it is enabled; a failed start is logged but does not stop the call.
        ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] RECEIVED FXO MESSAGE: eRINGING <==> PSTN IN CALL");
        writeBits(m_fxoChannelImpl, 0, 0);
        if (m_fxoChannelImpl.m_bCallerIdDetection) {
            if (m_fxoChannelImpl.m_pFXOBChannel.isNull() || !m_fxoChannelImpl.m_pFXOBChannel->startCallerIdDetection())
                ANALOG_STATE_LOG(*this, ERROR_LOG_LEVEL, "Failed to start caller id detection.");
            else
                ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] FSK CallerId detection is started.");
        }
        // Ringing is now in progress; CALL_DETECTED_GLARE and CLEARING_INBOUND_CALL branch on this
        // flag.
        m_fxoChannelImpl.m_bRingCadenceStopped.store(false);
        out_strState = "CALL_DETECTED";
        break;
    case Board::eRINGING_SILENCE: break;
    // A disconnected line while idle goes to ALARMED.
    case Board::eLINE_DISCONNECTED: out_strState = "ALARMED"; break;
    default: warnUnexpectedInState(in_event); break;
    }
    return true;
}

bool LldNiKorvaniFXO::FXOIdleChannelState::processZurediduCasEvent_i(const Cas& in_event, std::string& out_strState) {
    out_strState = getName();
    debugReceived(in_event);
    // eCURRENT_FEED while idle is the stack's request for an outbound call on this line.
    if (in_event.getAnalogZurediduCasEventType() == Cas::eCURRENT_FEED) {
        ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] RECEIVED FXO MESSAGE: eCURRENT_FEED <==> SIP IN CALL");
        out_strState = "SERVICE_REQUEST";
    } else {
        warnUnexpectedInState(in_event);
    }
    return true;
}

bool LldNiKorvaniFXO::FXOIdleChannelState::processChannelStateEvent_i(const KorvaniAnalogChannelStateEvent& in_event,
                                                                    std::string& out_strState) {
    // The out-of-service flag outlives this state, so IDLE's entry can still send the line to
    // OUT_OF_SERVICE after a later call; eIN_SERVICE only clears it and stays idle.
    out_strState = getName();
    switch (in_event.getAnalogChannelState()) {
    case KorvaniAnalogChannelStateEvent::eOUT_OF_SERVICE:
        m_fxoChannelImpl.m_bOutOfServiceRequested = true;
        out_strState = "OUT_OF_SERVICE";
        break;
    case KorvaniAnalogChannelStateEvent::eIN_SERVICE: m_fxoChannelImpl.m_bOutOfServiceRequested = false; break;
    default: warnUnexpectedEvent(in_event); break;
    }
    return true;
}

// ---- CALL_DETECTED ------------------------------------------------------------------------

LldNiKorvaniFXO::FXOCallDetectedChannelState::FXOCallDetectedChannelState(LldNiKorvaniFXO& in_line)
    : ChannelState(in_line), CallDetectedChannelState(in_line), FXOStateBase(in_line) {}

// The ring cadence detector, when the line has one, starts watching the ringing of the call just
// detected.
void LldNiKorvaniFXO::FXOCallDetectedChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    if (!m_fxoChannelImpl.m_hRingCadenceDetector.isNull()) (void)m_fxoChannelImpl.m_hRingCadenceDetector->start();
}

bool LldNiKorvaniFXO::FXOCallDetectedChannelState::processZurediduCasEvent_i(const Cas& in_event,
                                                                           std::string& out_strState) {
    out_strState = getName();
    debugReceived(in_event);
    switch (in_event.getAnalogZurediduCasEventType()) {
    // The stack acknowledged the inbound call. Without caller-id detection and with fewer than two
    // rings to wait (0 or 1) nothing is left to wait for, so the placeholder caller id is set and
    // WAIT_FOR_RINGS is skipped; otherwise WAIT_FOR_RINGS counts rings and collects the caller id.
    case Cas::eACK:
        if (!m_fxoChannelImpl.m_bCallerIdDetection && m_fxoChannelImpl.m_uiNumberOfRingsToWait < 2) {
            m_fxoChannelImpl.setCallerId("unknown-ani;unknown-caller-name");
            out_strState = afterRings(m_fxoChannelImpl);
        } else {
            out_strState = "WAIT_FOR_RINGS";
        }
        break;
    // Current feed here means the stack started an outbound call while this inbound one was being
    // detected.
    case Cas::eCURRENT_FEED:
        ANALOG_STATE_LOG(*this, WARN_LOG_LEVEL, "Glare detected in satte " << getName()
                                                                           << ". Received a sip in call while "
                                                                              "handling an inbound call");
        out_strState = "CALL_DETECTED_GLARE";
        break;
    default: warnUnexpectedInState(in_event); break;
    }
    return true;
}

bool LldNiKorvaniFXO::FXOCallDetectedChannelState::processBoardManagerEvent_i(const Board& in_event,
                                                                            std::string& out_strState) {
    return boardWhileInbound(m_fxoChannelImpl, *this, in_event, out_strState);
}

// ---- CALL_DETECTED_GLARE -----------------------------------------------------------------

LldNiKorvaniFXO::FXOCallDetectedGlareChannelState::FXOCallDetectedGlareChannelState(LldNiKorvaniFXO& in_line)
    : ChannelState(in_line), CallDetectedGlareChannelState(in_line), FXOStateBase(in_line) {}

// Entry writes (0, 1), stops caller-id detection and stores whatever caller id was found, since
// this path does not pass through WAIT_FOR_RINGS, whose exit would do it.
void LldNiKorvaniFXO::FXOCallDetectedGlareChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    writeBits(m_fxoChannelImpl, 0, 1);
    stopCallerIdDetection(m_fxoChannelImpl, *this, "] FSK callerId detection is stopped.");
    storeCallerId(m_fxoChannelImpl, *this);
}

bool LldNiKorvaniFXO::FXOCallDetectedGlareChannelState::processZurediduCasEvent_i(const Cas& in_event,
                                                                                std::string& out_strState) {
    out_strState = getName();
    debugReceived(in_event);
    switch (in_event.getAnalogZurediduCasEventType()) {
    // Dial digits from the stack are answered with the (1, 0) pattern; eCALL_START is accepted
    // silently.
    case Cas::eDIAL_DIGITS: writeBits(m_fxoChannelImpl, 1, 0); break;
    case Cas::eCALL_START: break;
    // The stack's current feed settles the glare: if the caller still rings, the inbound call goes
    // to CALL_RCV with bits (0, 0); if the ringing already stopped, the cadence watch stops and
    // the line goes to DISCONNECTED.
    case Cas::eCURRENT_FEED:
        if (!m_fxoChannelImpl.m_bRingCadenceStopped.load()) {
            writeBits(m_fxoChannelImpl, 0, 0);
            out_strState = "CALL_RCV";
        } else {
            stopRingCadence(m_fxoChannelImpl);
            out_strState = "DISCONNECTED";
        }
        break;
    default: warnUnexpectedInState(in_event); break;
    }
    return true;
}

bool LldNiKorvaniFXO::FXOCallDetectedGlareChannelState::processBoardManagerEvent_i(const Board& in_event,
                                                                                 std::string& out_strState) {
    return boardWhileInbound(m_fxoChannelImpl, *this, in_event, out_strState);
}

// ---- WAIT_FOR_RINGS -----------------------------------------------------------------------

LldNiKorvaniFXO::FXOWaitForRingsChannelState::FXOWaitForRingsChannelState(LldNiKorvaniFXO& in_line)
    : ChannelState(in_line), WaitForRingsChannelState(in_line, ACE_Time_Value(400)), FXOStateBase(in_line),
      m_usRingCount(0) {}

// The count starts at 1 because the ring that raised eRINGING in IDLE already counts.
void LldNiKorvaniFXO::FXOWaitForRingsChannelState::entryAction_i(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    m_usRingCount = 1;  // the ring seen in IDLE
}

// Every exit, whichever state follows, stops caller-id detection, stores the caller id and clears
// the count for the next call.
void LldNiKorvaniFXO::FXOWaitForRingsChannelState::onStateExit(const PSTNEvent&, const std::string&) {
    stopCallerIdDetection(m_fxoChannelImpl, *this, "] FSK CallerId detection is stopped.");
    storeCallerId(m_fxoChannelImpl, *this);
    m_usRingCount = 0;
}

// When the state's timer (400 s, given in the constructor) runs out, the call is offered to the
// stack even if fewer rings came.
bool LldNiKorvaniFXO::FXOWaitForRingsChannelState::processTimeout_i(const TimeoutEvent&, std::string& out_strState) {
    ANALOG_STATE_LOG(*this, WARN_LOG_LEVEL, "Timeout caught; going to CALL_RCV state.");
    out_strState = "CALL_RCV";
    return true;
}

bool LldNiKorvaniFXO::FXOWaitForRingsChannelState::processBoardManagerEvent_i(const Board& in_event,
                                                                            std::string& out_strState) {
    // Events other than a ring get the common inbound handling.
    if (in_event.getAnalogBoardManagerEventType() != Board::eRINGING)
        return boardWhileInbound(m_fxoChannelImpl, *this, in_event, out_strState);
    out_strState = getName();
    debugReceived(in_event);
    // Example with 3 rings to wait: entry counts 1, the next eRINGING makes 2 and stays, the one
    // after makes 3 and leaves through afterRings.
    ++m_usRingCount;
    if (m_usRingCount >= m_fxoChannelImpl.m_uiNumberOfRingsToWait) out_strState = afterRings(m_fxoChannelImpl);
    return true;
}

bool LldNiKorvaniFXO::FXOWaitForRingsChannelState::processZurediduCasEvent_i(const Cas& in_event,
                                                                           std::string& out_strState) {
    return casWhileRinging(m_fxoChannelImpl, *this, in_event, out_strState);
}

// ---- WAIT_FOR_DELAY ----------------------------------------------------------------------

LldNiKorvaniFXO::FXOWaitForDelayChannelState::FXOWaitForDelayChannelState(LldNiKorvaniFXO& in_line)
    : ChannelState(in_line), WaitForDelayChannelState(in_line, ACE_Time_Value(1)), FXOStateBase(in_line) {}

// The 1-second timer given in the constructor ends the wait, and the call is offered to the stack
// in CALL_RCV.
bool LldNiKorvaniFXO::FXOWaitForDelayChannelState::processTimeout_i(const TimeoutEvent&, std::string& out_strState) {
    ANALOG_STATE_LOG(*this, DEBUG_LOG_LEVEL,
                     "The notify outbound side delay has expired. Now going to advertise the sip side.");
    out_strState = "CALL_RCV";
    return true;
}

bool LldNiKorvaniFXO::FXOWaitForDelayChannelState::processBoardManagerEvent_i(const Board& in_event,
                                                                            std::string& out_strState) {
    return boardWhileInbound(m_fxoChannelImpl, *this, in_event, out_strState);
}

bool LldNiKorvaniFXO::FXOWaitForDelayChannelState::processZurediduCasEvent_i(const Cas& in_event,
                                                                           std::string& out_strState) {
    return casWhileRinging(m_fxoChannelImpl, *this, in_event, out_strState);
}

// ---- CALL_RCV -----------------------------------------------------------------------------

LldNiKorvaniFXO::FXOCallRcvChannelState::FXOCallRcvChannelState(LldNiKorvaniFXO& in_line)
    : ChannelState(in_line), CallRcvChannelState(in_line), FXOStateBase(in_line), m_bResetBits(false) {}

// m_bResetBits starts false on each entry; the handlers below set it on the paths whose exit must
// write (0, 0).
void LldNiKorvaniFXO::FXOCallRcvChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    m_bResetBits = false;
    writeBits(m_fxoChannelImpl, 0, 1);
    ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] Received PSTN in call from: " << m_fxoChannelImpl.getCallerId());
}

// Exit writes (0, 0) only when the event that left set the flag; the flag is cleared either way so
// the next entry starts clean.
void LldNiKorvaniFXO::FXOCallRcvChannelState::onStateExit(const PSTNEvent&, const std::string&) {
    if (m_bResetBits) writeBits(m_fxoChannelImpl, 0, 0);
    m_bResetBits = false;
}

bool LldNiKorvaniFXO::FXOCallRcvChannelState::processZurediduCasEvent_i(const Cas& in_event, std::string& out_strState) {
    out_strState = getName();
    debugReceived(in_event);
    switch (in_event.getAnalogZurediduCasEventType()) {
    // The stack answered: the ringing watch stops and the line goes off hook. Success goes to
    // CONNECTED and failure to DISCONNECTING, and both paths want the (0, 0) write at exit.
    case Cas::eCONNECT:
        stopRingCadence(m_fxoChannelImpl);
        if (hook(m_fxoChannelImpl, KorvaniAnalogBChannel::OFF_HOOK)) {
            ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] FXO channel is OFFHOOK.");
            out_strState = "CONNECTED";
        } else {
            ANALOG_STATE_LOG(*this, ERROR_LOG_LEVEL, "Failed Going off hook.");
            out_strState = "DISCONNECTING";
        }
        m_bResetBits = true;
        break;
    // Current feed refuses the call: a brief off hook and on hook drops it. Hook failures are
    // logged, but the state still becomes DISCONNECTED, without the exit write.
    case Cas::eCURRENT_FEED:
        stopRingCadence(m_fxoChannelImpl);
        if (!hook(m_fxoChannelImpl, KorvaniAnalogBChannel::OFF_HOOK))
            ANALOG_STATE_LOG(*this, ERROR_LOG_LEVEL, "Failed Going off hook.");
        if (!hook(m_fxoChannelImpl, KorvaniAnalogBChannel::ON_HOOK))
            ANALOG_STATE_LOG(*this, ERROR_LOG_LEVEL, "Failed Going on hook.");
        ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] FXO channel is ONHOOK.");
        m_bResetBits = false;
        out_strState = "DISCONNECTED";
        break;
    // The stack cleared the call: pending outgoing bits are dropped, exit will write (0, 0), and
    // CLEARING_INBOUND_CALL does the hook timing.
    case Cas::eCURRENT_FEED_OPEN:
        stopRingCadence(m_fxoChannelImpl);
        (void)m_fxoChannelImpl.clearOutBitsQueue();
        m_bResetBits = true;
        out_strState = "CLEARING_INBOUND_CALL";
        break;
    // A repeated acknowledgement is ignored.
    case Cas::eACK: break;
    default: warnUnexpectedInState(in_event); break;
    }
    return true;
}

bool LldNiKorvaniFXO::FXOCallRcvChannelState::processBoardManagerEvent_i(const Board& in_event, std::string& out_strState) {
    return boardWhileInbound(m_fxoChannelImpl, *this, in_event, out_strState);
}

// ---- CLEARING_INBOUND_CALL -------------------------------------------------------------

LldNiKorvaniFXO::FXOClearingInboundCall::FXOClearingInboundCall(LldNiKorvaniFXO& in_line)
    : ChannelState(in_line), AnalogTimedState(ACE_Time_Value::max_time), FXOStateBase(in_line) {}

// Entry takes one of two paths, chosen by whether the ringing has already stopped.
void LldNiKorvaniFXO::FXOClearingInboundCall::entryAction_i(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    if (m_fxoChannelImpl.m_bRingCadenceStopped.load()) {
        // The caller hung up already: nothing to time (an earlier entry's
        // on-hook duration must not arm a timer here).
        setTimeout(ACE_Time_Value::max_time);
        writeBits(m_fxoChannelImpl, 0, 1);
        return;
    }
    // Ringing still goes on: the timer is armed with the line's minimum on-hook duration and the
    // line goes off hook; processTimeout_i puts it back on hook when that time is up.
    setTimeout(AnalogTimedState::fromMs(m_fxoChannelImpl.m_uiMinimumOnHookDurationMs));
    if (!hook(m_fxoChannelImpl, KorvaniAnalogBChannel::OFF_HOOK))
        ANALOG_STATE_LOG(*this, ERROR_LOG_LEVEL, "Failed Going off hook.");
    else
        ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] FXO channel is OFFHOOK.");
}

// The state stays after the timer; only the stack's eCURRENT_FEED leaves it.
bool LldNiKorvaniFXO::FXOClearingInboundCall::processTimeout_i(const TimeoutEvent&, std::string& out_strState) {
    out_strState = getName();
    // Only an off-hook entry arms this timer, so the line is off hook here
    // whatever the ringing did meanwhile: it goes back on hook.
    if (!hook(m_fxoChannelImpl, KorvaniAnalogBChannel::ON_HOOK))
        ANALOG_STATE_LOG(*this, ERROR_LOG_LEVEL, "Failed Going on hook.");
    else
        ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] FXO channel is ONHOOK.");
    // The bits are written after the hook change, whether or not that change succeeded.
    writeBits(m_fxoChannelImpl, 0, 1);
    return true;
}

bool LldNiKorvaniFXO::FXOClearingInboundCall::processZurediduCasEvent_i(const Cas& in_event, std::string& out_strState) {
    // Leaving disarms the on-hook timer (the framework cancels the timer of a
    // state that is left).
    return casLeadsTo(*this, in_event, Cas::eCURRENT_FEED, "DISCONNECTED", out_strState);
}

// Here board events can only set the line-disconnected flag; the clearing continues regardless.
bool LldNiKorvaniFXO::FXOClearingInboundCall::processBoardManagerEvent_i(const Board& in_event,
                                                                       std::string& out_strState) {
    return boardWhileInbound(m_fxoChannelImpl, *this, in_event, out_strState);
}

// ---- SERVICE_REQUEST ---------------------------------------------------------------------

LldNiKorvaniFXO::FXOServiceRequestChannelState::FXOServiceRequestChannelState(LldNiKorvaniFXO& in_line)
    : ChannelState(in_line), ServiceRequestChannelState(in_line), FXOStateBase(in_line), m_vSignals() {}

// Entry writes (0, 0) and rebuilds the signal list from scratch, so repeated entries never pile up
// "dial_start" entries.
void LldNiKorvaniFXO::FXOServiceRequestChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    writeBits(m_fxoChannelImpl, 0, 0);
    m_vSignals.clear();
    m_vSignals.push_back("dial_start");
    ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] Processing the SIP IN Call, waiting for the CALL_START event...");
}

bool LldNiKorvaniFXO::FXOServiceRequestChannelState::processZurediduCasEvent_i(const Cas& in_event,
                                                                             std::string& out_strState) {
    out_strState = getName();
    debugReceived(in_event);
    switch (in_event.getAnalogZurediduCasEventType()) {
    // The call id is copied only when the event really is a call-start event object; otherwise the
    // line keeps its previous id.
    case Cas::eCALL_START: {
        if (const auto* pStart = dynamic_cast<const KorvaniAnalogCallStartEvent*>(&in_event))
            m_fxoChannelImpl.m_strTelvaroCallId = pStart->getCallId();
        // Detection starts before the line goes off hook, so it is already running when the line
        // is seized; its result is ignored.
        if (m_fxoChannelImpl.m_bWaitForDialTone) (void)m_fxoChannelImpl.startSignalDetection(m_vSignals);
        if (hook(m_fxoChannelImpl, KorvaniAnalogBChannel::OFF_HOOK)) {
            ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] FXO channel is OFFHOOK.");
            out_strState = m_fxoChannelImpl.m_bWaitForDialTone ? "WAIT_FOR_DIAL_TONE" : "CALL_PROCESSING";
        } else {
            // A failed off hook is reported to the stack, and detection of the same list is
            // stopped again, whether or not it was started.
            ANALOG_STATE_LOG(*this, ERROR_LOG_LEVEL, "Failed Going off hook.");
            m_fxoChannelImpl.m_bReportFailureToStack = true;
            (void)m_fxoChannelImpl.stopSignalDetection(m_vSignals);
            out_strState = "SERVICE_REQUEST_FAILED";
        }
        break;
    }
    // The stack withdrew the request itself, so nothing is reported back, and
    // SERVICE_REQUEST_FAILED goes straight on to DISCONNECTED.
    case Cas::eCURRENT_FEED:
        m_fxoChannelImpl.m_bReportFailureToStack = false;
        out_strState = "SERVICE_REQUEST_FAILED";
        break;
    default: warnUnexpectedInState(in_event); break;
    }
    return true;
}

bool LldNiKorvaniFXO::FXOServiceRequestChannelState::processBoardManagerEvent_i(const Board& in_event,
                                                                              std::string& out_strState) {
    out_strState = getName();
    debugReceived(in_event);
    // Glare: PSTN ringing came while the stack asked for an outbound call. The outbound request
    // fails with a report to the stack, after writing (0, 1).
    if (in_event.getAnalogBoardManagerEventType() == Board::eRINGING) {
        ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL,
                         "] Glare condition; Received a PSTN in call while requesting an outbound call.");
        writeBits(m_fxoChannelImpl, 0, 1);
        m_fxoChannelImpl.m_bReportFailureToStack = true;
        out_strState = "SERVICE_REQUEST_FAILED";
    } else {
        warnUnexpectedInState(in_event);
    }
    return true;
}

// ---- WAIT_FOR_DIAL_TONE ------------------------------------------------------------------

LldNiKorvaniFXO::FXOWaitForDialToneChannelState::FXOWaitForDialToneChannelState(LldNiKorvaniFXO& in_line)
    : ChannelState(in_line), WaitForDialToneChannelState(in_line, ACE_Time_Value(10)), FXOStateBase(in_line) {}

// The 10-second timer given in the constructor limits the wait for dial tone.
void LldNiKorvaniFXO::FXOWaitForDialToneChannelState::entryAction_i(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] Waiting for dial tone to process the outbound call.");
}

// Each exit stops the "dial_start" detection that SERVICE_REQUEST started.
void LldNiKorvaniFXO::FXOWaitForDialToneChannelState::onStateExit(const PSTNEvent&, const std::string&) {
    stopDetecting(m_fxoChannelImpl, "dial_start");
}

// On timeout the line goes on hook and detection stops, but the state stays; the stack's
// eCURRENT_FEED or eDIAL_DIGITS then leads to SERVICE_REQUEST_FAILED.
bool LldNiKorvaniFXO::FXOWaitForDialToneChannelState::processTimeout_i(const TimeoutEvent&, std::string& out_strState) {
    out_strState = getName();
    writeBits(m_fxoChannelImpl, 0, 1);
    ANALOG_STATE_LOG(*this, WARN_LOG_LEVEL, "Timeout in state " << getName());
    // No dial tone: the line does not stay seized while the stack decides.
    (void)hook(m_fxoChannelImpl, KorvaniAnalogBChannel::ON_HOOK);
    ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] FXO channel is ONHOOK.");
    stopDetecting(m_fxoChannelImpl, "dial_start");
    return true;
}

bool LldNiKorvaniFXO::FXOWaitForDialToneChannelState::processMediaEptProcessorEvent_i(
    const LldMediaEptProcessorEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    const MediaEndpointProcessorEvent* pMedia = in_event.getMediaEptProcessorEvent();
    // Only signal-detector events are handled; a null event or any other source warns and changes
    // nothing.
    if (pMedia == nullptr || pMedia->getSourceObjectType() != MediaEndpointProcessorEvent::eSIGNAL_DETECTOR) {
        warnUnexpectedEvent(in_event);
        ANALOG_STATE_LOG(*this, WARN_LOG_LEVEL, "Only detection events are supported at this time.");
        return true;
    }
    const Media::Signal::Detector::Event* pDet = TELVARO_DYNCAST_ASSERT(const Media::Signal::Detector::Event, pMedia);
    // A null result from the cast ends the handling with no change.
    if (pDet == nullptr) return true;
    switch (pDet->getSigDetEvtType()) {
    case Media::Signal::Detector::Event::eSIGNAL_START:
        // Only the start of "dial_start" counts as dial tone; starts of other signals and all
        // signal ends are ignored.
        if (std::string(pDet->getSignalName()) == "dial_start") out_strState = "CALL_PROCESSING";
        break;
    case Media::Signal::Detector::Event::eSIGNAL_END: break;
    default:
        warnUnexpectedEvent(in_event);
        ANALOG_STATE_LOG(*this, WARN_LOG_LEVEL, "This type of ToneDetectorEvent is not supported.");
        break;
    }
    return true;
}

bool LldNiKorvaniFXO::FXOWaitForDialToneChannelState::processZurediduCasEvent_i(const Cas& in_event,
                                                                              std::string& out_strState) {
    out_strState = getName();
    debugReceived(in_event);
    switch (in_event.getAnalogZurediduCasEventType()) {
    // eCURRENT_FEED means the stack gave up, so nothing is reported; eDIAL_DIGITS before dial tone
    // was heard fails the request with a report to the stack.
    case Cas::eCURRENT_FEED:
        m_fxoChannelImpl.m_bReportFailureToStack = false;
        out_strState = "SERVICE_REQUEST_FAILED";
        break;
    case Cas::eDIAL_DIGITS:
        m_fxoChannelImpl.m_bReportFailureToStack = true;
        out_strState = "SERVICE_REQUEST_FAILED";
        break;
    default: warnUnexpectedInState(in_event); break;
    }
    return true;
}

// ---- SERVICE_REQUEST_FAILED --------------------------------------------------------------

LldNiKorvaniFXO::FXOServiceRequestFailedChannelState::FXOServiceRequestFailedChannelState(LldNiKorvaniFXO& in_line)
    : ChannelState(in_line), ServiceRequestFailedChannelState(in_line, ACE_Time_Value(30)), FXOStateBase(in_line) {}

// Entry always puts the line on hook and drops ringing detection. With no report to make it goes
// straight on to DISCONNECTED; with one it writes (1, 0) and waits, up to the 30-second timer, for
// the stack's current feed.
void LldNiKorvaniFXO::FXOServiceRequestFailedChannelState::entryAction_i(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    (void)hook(m_fxoChannelImpl, KorvaniAnalogBChannel::ON_HOOK);
    dropRingingDetection(m_fxoChannelImpl);
    ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] FXO channel is ONHOOK.");
    if (!m_fxoChannelImpl.m_bReportFailureToStack)
        out_strState = "DISCONNECTED";
    else
        writeBits(m_fxoChannelImpl, 1, 0);
}

// Exit writes (0, 1) and clears the report flag, so the next outbound request starts with no
// report pending.
void LldNiKorvaniFXO::FXOServiceRequestFailedChannelState::onStateExit(const PSTNEvent&, const std::string&) {
    writeBits(m_fxoChannelImpl, 0, 1);
    m_fxoChannelImpl.m_bReportFailureToStack = false;
}

bool LldNiKorvaniFXO::FXOServiceRequestFailedChannelState::processTimeout_i(const TimeoutEvent&,
                                                                          std::string& out_strState) {
    // The timer only warns; the state waits on for eCURRENT_FEED.
    return warnTimeout(*this, out_strState);
}

bool LldNiKorvaniFXO::FXOServiceRequestFailedChannelState::processZurediduCasEvent_i(const Cas& in_event,
                                                                                   std::string& out_strState) {
    // Only the stack's current feed leaves, to DISCONNECTED.
    return casLeadsTo(*this, in_event, Cas::eCURRENT_FEED, "DISCONNECTED", out_strState);
}

// ---- CONNECTED -------------------------------------------------------------------------

LldNiKorvaniFXO::FXOConnectedChannelState::FXOConnectedChannelState(LldNiKorvaniFXO& in_line)
    : ChannelState(in_line), ConnectedChannelState(in_line), FXOStateBase(in_line) {}

// The ringing is over for good: the flag is set and ringing detection is dropped.
void LldNiKorvaniFXO::FXOConnectedChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    m_fxoChannelImpl.m_bRingCadenceStopped.store(true);
    dropRingingDetection(m_fxoChannelImpl);
    ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] FXO call connected.");
    // Cleared on each entry, so farEndCleared reports only once per connection.
    m_bFarEndCleared = false;
    m_vDisconnectSignals.clear();
    // Both the FXO config and its disconnect-supervision part may be absent; without either, the
    // list stays empty and no disconnect-tone detection runs.
    if (!m_fxoChannelImpl.m_hFxoConfig.isNull() &&
        !m_fxoChannelImpl.m_hFxoConfig->getDisconnectSupervisionConfig().isNull()) {
        std::vector<std::string> vNames;
        for (const auto& entry : m_fxoChannelImpl.m_hFxoConfig->getDisconnectSupervisionConfig()->getDisconnectDetectors())
            vNames.push_back(entry.first);
        // Sorting fixes the list's order by name, whatever order the config hands out; "tone2",
        // "tone1" becomes "tone1", "tone2".
        std::sort(vNames.begin(), vNames.end());
        for (const std::string& strName : vNames) m_vDisconnectSignals.push_back(strName);
    }
    // Detection starts only for a non-empty list; a failed start is logged and the call stays
    // connected without tone supervision.
    if (!m_vDisconnectSignals.empty() && !m_fxoChannelImpl.startSignalDetection(m_vDisconnectSignals))
        ANALOG_STATE_LOG(*this, ERROR_LOG_LEVEL, "Failed to start the disconnect tone detection.");
}

// Exit writes (0, 0) and stops detection of the same list that entry started.
void LldNiKorvaniFXO::FXOConnectedChannelState::onStateExit(const PSTNEvent&, const std::string&) {
    writeBits(m_fxoChannelImpl, 0, 0);
    if (!m_vDisconnectSignals.empty()) (void)m_fxoChannelImpl.stopSignalDetection(m_vDisconnectSignals);
}

// Only the first far-end clear of a connection writes (1, 1); a later one, such as a tone after
// the loop opened, returns at once.
void LldNiKorvaniFXO::FXOConnectedChannelState::farEndCleared(const char* in_szHow) {
    if (m_bFarEndCleared) return;
    m_bFarEndCleared = true;
    ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] Far end cleared the call (" << in_szHow << ").");
    writeBits(m_fxoChannelImpl, 1, 1);
}

bool LldNiKorvaniFXO::FXOConnectedChannelState::processMediaEptProcessorEvent_i(const LldMediaEptProcessorEvent& in_event,
                                                                              std::string& out_strState) {
    out_strState = getName();
    const MediaEndpointProcessorEvent* pMedia = in_event.getMediaEptProcessorEvent();
    // The cast is tried only for signal-detector events; for any other event pDet stays null.
    const auto* pDet = pMedia != nullptr && pMedia->getSourceObjectType() == MediaEndpointProcessorEvent::eSIGNAL_DETECTOR
                           ? dynamic_cast<const Media::Signal::Detector::Event*>(pMedia)
                           : nullptr;
    // Starting one of the configured disconnect signals clears the far end. Traced: a signal end
    // is ignored quietly, a start of an unlisted name warns, and any non-detector event warns.
    if (pDet != nullptr && pDet->getSigDetEvtType() == Media::Signal::Detector::Event::eSIGNAL_START &&
        std::find(m_vDisconnectSignals.begin(), m_vDisconnectSignals.end(), std::string(pDet->getSignalName())) !=
            m_vDisconnectSignals.end()) {
        farEndCleared("disconnect tone");
    } else if (pDet == nullptr || pDet->getSigDetEvtType() != Media::Signal::Detector::Event::eSIGNAL_END) {
        warnUnexpectedEvent(in_event);
    }
    return true;
}

bool LldNiKorvaniFXO::FXOConnectedChannelState::processZurediduCasEvent_i(const Cas& in_event,
                                                                        std::string& out_strState) {
    // The stack's open feed moves to DISCONNECTING; a far-end clear alone never leaves CONNECTED.
    return casLeadsTo(*this, in_event, Cas::eCURRENT_FEED_OPEN, "DISCONNECTING", out_strState);
}

bool LldNiKorvaniFXO::FXOConnectedChannelState::processBoardManagerEvent_i(const Board& in_event,
                                                                         std::string& out_strState) {
    out_strState = getName();
    debugReceived(in_event);
    switch (in_event.getAnalogBoardManagerEventType()) {
    // An open loop sets the flag and clears the far end; a connected report only clears the flag;
    // battery polarity back to normal also counts as a far-end clear.
    case Board::eLINE_DISCONNECTED:
        m_fxoChannelImpl.m_bLineDisconnected = true;
        farEndCleared("loop current open");
        break;
    case Board::eLINE_CONNECTED: m_fxoChannelImpl.m_bLineDisconnected = false; break;
    case Board::eBATTERY_POLARITY_NORMAL: farEndCleared("battery polarity back to normal"); break;
    default: warnUnexpectedInState(in_event); break;
    }
    return true;
}

// ---- DISCONNECTING -----------------------------------------------------------------------

LldNiKorvaniFXO::FXODisconnectingChannelState::FXODisconnectingChannelState(LldNiKorvaniFXO& in_line)
    : ChannelState(in_line), DisconnectingChannelState(in_line, ACE_Time_Value(300)), FXOStateBase(in_line) {}

// A failed on hook ends the channel in FINAL instead of waiting for the stack.
void LldNiKorvaniFXO::FXODisconnectingChannelState::entryAction_i(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    if (!hook(m_fxoChannelImpl, KorvaniAnalogBChannel::ON_HOOK)) {
        ANALOG_STATE_LOG(*this, ERROR_LOG_LEVEL, "Failed going onhook.");
        out_strState = "FINAL";
    } else {
        ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] FXO channel is ONHOOK");
    }
    // On both paths (0, 1) is written and the ringing is marked stopped.
    writeBits(m_fxoChannelImpl, 0, 1);
    m_fxoChannelImpl.m_bRingCadenceStopped.store(true);
}

void LldNiKorvaniFXO::FXODisconnectingChannelState::onStateExit(const PSTNEvent&, const std::string&) {
    // Exit writes (0, 1) again, so the pattern holds whichever event leaves.
    writeBits(m_fxoChannelImpl, 0, 1);
}

bool LldNiKorvaniFXO::FXODisconnectingChannelState::processTimeout_i(const TimeoutEvent&, std::string& out_strState) {
    // The 300-second timer only warns; the state waits on for the stack's current feed.
    return warnTimeout(*this, out_strState);
}

bool LldNiKorvaniFXO::FXODisconnectingChannelState::processZurediduCasEvent_i(const Cas& in_event,
                                                                            std::string& out_strState) {
    // Only eCURRENT_FEED leaves, to DISCONNECTED.
    return casLeadsTo(*this, in_event, Cas::eCURRENT_FEED, "DISCONNECTED", out_strState);
}

bool LldNiKorvaniFXO::FXODisconnectingChannelState::processBoardManagerEvent_i(const Board& in_event,
                                                                             std::string& out_strState) {
    // Board events here only update the line-disconnected flag; the state stays.
    out_strState = getName();
    debugReceived(in_event);
    switch (in_event.getAnalogBoardManagerEventType()) {
    case Board::eLINE_DISCONNECTED: m_fxoChannelImpl.m_bLineDisconnected = true; break;
    case Board::eLINE_CONNECTED: m_fxoChannelImpl.m_bLineDisconnected = false; break;
    default: warnUnexpectedInState(in_event); break;
    }
    return true;
}

} // namespace Telvaro
