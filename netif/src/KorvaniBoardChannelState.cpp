/*
 * Implements the per-state behaviour of a Korvani board channel: each state class reacts to events
 * for one named state and picks the next state by writing its name into out_strState, or writes
 * its own name to stay. ChannelState::processEvent_i sorts incoming PSTN events into channel
 * events (call control, line, media processor, disconnect supervision) and channel commands, then
 * calls per-kind handlers whose defaults warn and keep the state. Entry actions, exit actions and
 * timeouts drive the board through the shared m_boardChannelImpl. Its fields (alarm flag,
 * out-of-service request, local in-band audio, drop tone and cause, media received) carry
 * decisions from one state to the next. Service-state commands from several states share
 * processServiceState, which applies the rule row of the calling state, and entry actions may
 * themselves name another state, as OPEN does for IDLE and IDLE does for ALARMED.
 */
#include "KorvaniBoardChannelState.h"

#include "KorvaniBoardChannelImpl.h"

#include <media/MediaSignals.h>
#include <pstn/IsdnCauseIE.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.korvani.KorvaniBoardChannelState")

// A log line of a state: "Channel[<channel>]; State[<state>] <text>".
#define STATE_LOG(level, expr) \
    TELVARO_LOG(logger(), level, "Channel[" << channelName() << "]; State[" << getName() << "] " << expr)
#define STATE_DEBUG(expr) STATE_LOG(::Telvaro::DEBUG_LOG_LEVEL, expr)
#define STATE_INFO(expr) STATE_LOG(::Telvaro::INFO_LOG_LEVEL, expr)
#define STATE_WARN(expr) STATE_LOG(::Telvaro::WARN_LOG_LEVEL, expr)
#define STATE_ERROR(expr) STATE_LOG(::Telvaro::ERROR_LOG_LEVEL, expr)

namespace Telvaro {
namespace KorvaniBoardChannelState {

typedef PSTNBoardChannelImpl::ImplEvent ImplEvent;
typedef KorvaniBoardChannelImplBase Impl;

namespace {
// Largest ACE time value. Tones started with it as their duration keep playing until stopTone, and
// every state here that starts a tone with it stops the tone again in its exit action.
const ACE_Time_Value& forever() { return ACE_Time_Value::max_time; }
} // namespace

// ---- ChannelState ----------------------------------------------------------------

CallLogger& ChannelState::logger() { return m_boardChannelImpl.getLogger(); }

const char* ChannelState::channelName() const { return m_boardChannelImpl.getName(); }

void ChannelState::sendReport(std::int32_t in_iType) { m_boardChannelImpl.sendReport(in_iType); }

// Sorts an event by kind and calls the matching handler. Every path first writes this state's own
// name into out_strState, so an event that is ignored leaves the state unchanged. Event types
// other than channel events and channel commands are dropped without a log line.
bool ChannelState::processEvent_i(const PSTNEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    STATE_DEBUG("Received: " << in_event);
    switch (in_event.getType()) {
    case PSTNEvent::eCHANNEL_EVENT: {
        // Call-control, line and disconnect-supervision events are cast statically below, so their
        // getKorvaniEventType tag must match the object's real class; only media-processor events
        // get a checked cast.
        const KorvaniEvent* pKorvaniEvent = TELVARO_DYNCAST_ASSERT(const KorvaniEvent, &in_event);
        if (!pKorvaniEvent) return true;  // dropped; the state stays
        switch (pKorvaniEvent->getKorvaniEventType()) {
        case KorvaniEvent::eCALL_CONTROL:
            return processCallControlEvent_i(static_cast<const KorvaniCallControlEvent&>(*pKorvaniEvent), out_strState);
        case KorvaniEvent::eLINE:
            return processLineEvent_i(static_cast<const KorvaniLineEvent&>(*pKorvaniEvent), out_strState);
        case KorvaniEvent::eMEDIA_EPT_PROCESSOR: {
            const KorvaniMediaEptProcessorEvent* pMediaEvent =
                TELVARO_DYNCAST_ASSERT(const KorvaniMediaEptProcessorEvent, pKorvaniEvent);
            if (!pMediaEvent) return true;
            return processMediaEptProcessorEvent_i(*pMediaEvent, out_strState);
        }
        case KorvaniEvent::eDISCONNECT_SUPERVISION:
            return processDisconnectSupervisionEvent_i(static_cast<const KorvaniDisconnectSupervisionEvent&>(*pKorvaniEvent),
                                                       out_strState);
        default:
            // An unknown Korvani event type fails an Assertion and is then dropped with the state
            // unchanged.
            Assertion(false, "false && \"Unknown KorvaniEvent type!\"", logger(), __FILE__, __LINE__);
            return true;
        }
    }
    case PSTNEvent::eCHANNEL_COMMAND: {
        const ImplEvent* pImplEvent = TELVARO_DYNCAST_ASSERT(const PSTNBoardChannelImpl::ImplEvent, &in_event);
        // A command that is not an ImplEvent does not keep the state: it sends the channel to
        // OUT_OF_SERVICE.
        if (!pImplEvent) {
            out_strState = "OUT_OF_SERVICE";
            return true;
        }
        return processBoardImplEvent_i(*pImplEvent, out_strState);
    }
    default:
        return true;
    }
}

// Default handlers for each event kind log a warning and keep the state. State classes override
// only the kinds they act on, so an event a state does not expect ends here.
bool ChannelState::processCallControlEvent_i(const KorvaniCallControlEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    warnUnexpectedEvent(in_event);
    return true;
}

bool ChannelState::processLineEvent_i(const KorvaniLineEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    warnUnexpectedEvent(in_event);
    return true;
}

bool ChannelState::processMediaEptProcessorEvent_i(const KorvaniMediaEptProcessorEvent& in_event,
                                                   std::string& out_strState) {
    out_strState = getName();
    warnUnexpectedEvent(in_event);
    return true;
}

bool ChannelState::processDisconnectSupervisionEvent_i(const KorvaniDisconnectSupervisionEvent& in_event,
                                                       std::string& out_strState) {
    out_strState = getName();
    warnUnexpectedEvent(in_event);
    return true;
}

bool ChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    warnUnexpectedEvent(in_event);
    return true;
}

void ChannelState::warnUnexpectedEvent(const PSTNEvent& in_event) {
    STATE_WARN("Unexpected event (" << in_event << ") in state " << getName() << ". Ignored");
}

// Used by states that treat any unlisted command as an error (INITIALIZING, OPEN,
// GOING_IN_SERVICE, GOING_OUT_OF_SERVICE). It warns like warnUnexpectedEvent, then fails an
// Assertion, and the caller still keeps its state.
void ChannelState::warnAndAssert(const PSTNEvent& in_event) {
    warnUnexpectedEvent(in_event);
    Assertion(false, "false", logger(), __FILE__, __LINE__);
}

// Releases the channel through close_i and sends the machine back to INITIAL, where only
// eINITIALIZE is acted on. IDLE and WAITING_FOR_CALL call close_i directly instead and end up in
// IDLE.
void ChannelState::closeChannel(std::string& out_strState) {
    m_boardChannelImpl.close_i();
    out_strState = "INITIAL";
}

// Handler for states that accept only eCLOSE. eCLOSE goes to INITIAL through closeChannel; any
// other command warns and fails an Assertion while the state stays.
bool ChannelState::processCloseOnly(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    if (in_event.getImplEventType() == PSTNBoardChannelImpl::eCLOSE)
        closeChannel(out_strState);
    else
        warnAndAssert(in_event);
    return true;
}

// IDLE, ALARMED and HANDLING_GLARE answer eDROP_CALL this way instead of entering DROPPING_CALL.
void ChannelState::reportCallDropped() {
    m_boardChannelImpl.callDropped();
    STATE_DEBUG("Sent eBOARD_CALL_DROPPED from state " << getName());
}

// Does nothing when no tone is playing, so exit actions can call it whatever happened in the
// state. The debug text is logged only when a tone was actually stopped.
void ChannelState::stopPlayingTone(const char* in_szDone) {
    if (!m_boardChannelImpl.isTonePlaying()) return;
    m_boardChannelImpl.stopTone();
    STATE_DEBUG(in_szDone);
}

// Applies a service-state command using the rule row of the calling state. iState is the requested
// state, and bFarEnd tells whether the request came from the far end. While
// m_bOutOfServiceRequested records a local out-of-service request, a far-end in-service request
// cannot bring the channel back. The method returns false only when the event is not a
// SetServiceStateEvent, after a failed Assertion.
bool ChannelState::processServiceState(const ImplEvent& in_event, ServiceRows in_eRows, std::string& out_strState) {
    out_strState = getName();
    const PSTNBoardChannelImpl::SetServiceStateEvent* pSvcStateEvt =
        dynamic_cast<const PSTNBoardChannelImpl::SetServiceStateEvent*>(&in_event);
    if (!pSvcStateEvt) {
        Assertion(false, "pSvcStateEvt != 0", logger(), __FILE__, __LINE__);
        return false;
    }
    const int iState = pSvcStateEvt->getServiceState();
    const bool bFarEnd = pSvcStateEvt->isFromFarEnd();
    Impl& c = m_boardChannelImpl;
    switch (in_eRows) {
    // IDLE and WAITING_FOR_CALL: a far-end out-of-service request goes straight to OUT_OF_SERVICE.
    // A local one is remembered and goes through GOING_OUT_OF_SERVICE. A local in-service request
    // only repeats the in-service report, and other far-end requests are ignored.
    case eROWS_IDLE:
        if (bFarEnd) {
            if (iState == PSTNBoardChannel::eOUT_OF_SERVICE) out_strState = "OUT_OF_SERVICE";
        } else if (iState == PSTNBoardChannel::eOUT_OF_SERVICE) {
            c.m_bOutOfServiceRequested = true;
            out_strState = "GOING_OUT_OF_SERVICE";
        } else {
            sendReport(PSTNBoardEvent::eBOARD_CHANNEL_IN_SERVICE);
        }
        break;
    // Example: a local out-of-service request in IDLE set the flag. A later far-end eIN_SERVICE
    // here finds it true, so the channel stays out of service until a local eIN_SERVICE clears the
    // flag and moves to GOING_IN_SERVICE. A repeated local out-of-service request re-sends the
    // out-of-service report.
    case eROWS_OUT_OF_SERVICE:
        if (bFarEnd) {
            STATE_DEBUG("event from far end");
            if (iState == PSTNBoardChannel::eIN_SERVICE && !c.m_bOutOfServiceRequested) {
                sendReport(PSTNBoardEvent::eBOARD_CHANNEL_IN_SERVICE);
                out_strState = "IDLE";
            }
        } else {
            STATE_DEBUG("event not from far end");
            if (iState != PSTNBoardChannel::eIN_SERVICE) {
                sendReport(PSTNBoardEvent::eBOARD_CHANNEL_OUT_OF_SERVICE);
                c.m_bOutOfServiceRequested = true;
            } else {
                c.m_bOutOfServiceRequested = false;
                out_strState = "GOING_IN_SERVICE";
            }
        }
        break;
    // A far-end out-of-service request aborts the attempt. A far-end in-service request completes
    // it unless a local out-of-service request is pending. A local request decides directly:
    // out-of-service goes to OUT_OF_SERVICE with the flag set, and anything else goes to IDLE with
    // the flag cleared.
    case eROWS_GOING_IN_SERVICE:
        if (bFarEnd) {
            if (iState == PSTNBoardChannel::eOUT_OF_SERVICE) {
                out_strState = "OUT_OF_SERVICE";
            } else if (iState == PSTNBoardChannel::eIN_SERVICE && !c.m_bOutOfServiceRequested) {
                sendReport(PSTNBoardEvent::eBOARD_CHANNEL_IN_SERVICE);
                out_strState = "IDLE";
            }
        } else if (iState == PSTNBoardChannel::eOUT_OF_SERVICE) {
            c.m_bOutOfServiceRequested = true;
            out_strState = "OUT_OF_SERVICE";
        } else {
            sendReport(PSTNBoardEvent::eBOARD_CHANNEL_IN_SERVICE);
            c.m_bOutOfServiceRequested = false;
            out_strState = "IDLE";
        }
        break;
    // ALARMED never changes state here. A local request only updates the flag, so the flag
    // reflects the last local request when the other rows read it; far-end requests are ignored.
    case eROWS_ALARMED:
        if (!bFarEnd) c.m_bOutOfServiceRequested = (iState == PSTNBoardChannel::eOUT_OF_SERVICE);
        break;
    }
    return true;
}

// ---- INITIAL ---------------------------------------------------------------------------

bool InitialChannelState::processLineEvent_i(const KorvaniLineEvent&, std::string& out_strState) {
    // Line events before initialization are dropped without the warning the base handler would
    // log.
    out_strState = getName();
    return true;
}

bool InitialChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    // Only eINITIALIZE starts the channel; any other command is warned about and the channel stays
    // INITIAL.
    if (in_event.getImplEventType() == PSTNBoardChannelImpl::eINITIALIZE) out_strState = "INITIALIZING";
    else warnUnexpectedEvent(in_event);
    return true;
}

// ---- INITIALIZING ----------------------------------------------------------------------

void InitializingChannelState::entryAction_i(const PSTNEvent&, std::string& out_strState) {
    // The alarm flag is cleared before initialize_i so that OPEN's entry can tell whether the
    // alarm state was reported after this initialization. If the flag is valid, OPEN goes to IDLE
    // at once; if it is invalid, OPEN waits for its timeout.
    m_boardChannelImpl.m_fbAlarmed.invalidate();
    m_boardChannelImpl.initialize_i();
    out_strState = getName();
}

bool InitializingChannelState::processTimeout_i(const TimeoutEvent&, std::string& out_strState) {
    // Timing out here ends the channel in FINAL, whose entry releases the media resources, and
    // reports that opening failed.
    STATE_ERROR("Unable to open channel. ");
    out_strState = "FINAL";
    sendReport(PSTNBoardEvent::eBOARD_CHANNEL_OPEN_FAILED);
    return true;
}

bool InitializingChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    return processCloseOnly(in_event, out_strState);
}

// ---- OPEN --------------------------------------------------------------------------------

void OpenChannelState::entryAction_i(const PSTNEvent&, std::string& out_strState) {
    // Alarm state already known: on to IDLE without a timer.
    out_strState = m_boardChannelImpl.m_fbAlarmed.isValid() ? "IDLE" : getName();
}

bool OpenChannelState::processTimeout_i(const TimeoutEvent&, std::string& out_strState) {
    // An alarm state not reported in time counts as alarmed.
    m_boardChannelImpl.m_fbAlarmed = true;
    // Going to IDLE with the flag true makes IDLE's entry go on to ALARMED, so a board that never
    // reports its alarm state ends up ALARMED.
    out_strState = "IDLE";
    return true;
}

void OpenChannelState::onStateExit(const PSTNEvent&, const std::string&) {
    // Sent on every exit from OPEN, whatever state follows.
    sendReport(PSTNBoardEvent::eBOARD_CHANNEL_OPENED);
}

bool OpenChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    return processCloseOnly(in_event, out_strState);
}

// ---- IDLE --------------------------------------------------------------------------------

void IdleChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    // Entering IDLE clears the per-call data: early-media and progress-tone state, the in-band
    // audio choice, m_ANI, m_DNIS, m_callerName, the presentation and screening fields and the
    // stored drop failure. None of it carries into the next call.
    Impl& c = m_boardChannelImpl;
    c.setEarlyMediaState(PSTNEarlyMediaChannelImpl::eEARLY_MEDIA_STOPPED);
    c.setProgrToneDetectState(PSTNProgrToneDetectChannelImpl::eDETECT_STOPPED);
    c.m_fbLocalInbandAudio.invalidate();
    c.m_ANI.invalidate();
    c.m_DNIS.invalidate();
    c.m_callerName.invalidate();
    c.m_ANIPresentation.invalidate();
    c.m_ANIScreening.invalidate();
    c.m_fDropCallFailure.invalidate();
    out_strState = getName();
    // With the alarm flag set, IDLE passes straight through: the board's service state is set and
    // the machine goes to ALARMED.
    if (c.m_fbAlarmed.value()) {
        c.setChannelServiceState_i(1);
        out_strState = "ALARMED";
    }
}

bool IdleChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    Impl& c = m_boardChannelImpl;
    switch (in_event.getImplEventType()) {
    case PSTNBoardChannelImpl::eINITIALIZE:
        // Re-initializes in place and stays IDLE.
        c.initialize_i();
        STATE_DEBUG("Initialized the channel. (initialize_i).");
        return true;
    case PSTNBoardChannelImpl::eSET_SERVICE_STATE: return processServiceState(in_event, eROWS_IDLE, out_strState);
    case PSTNBoardChannelImpl::eCLOSE:
        // Unlike closeChannel, eCLOSE here releases the channel but keeps it in IDLE rather than
        // INITIAL.
        c.close_i();
        STATE_DEBUG("Closed the channel (close_i)");
        return true;
    case PSTNBoardChannelImpl::eWAIT_FOR_CALL: out_strState = "WAITING_FOR_CALL"; return true;
    case PSTNBoardChannelImpl::eACCEPT_CALL:
    // Accept and answer are ignored silently in IDLE, while eDROP_CALL still sends the dropped
    // report.
    case PSTNBoardChannelImpl::eANSWER_CALL: return true;
    case PSTNBoardChannelImpl::eDROP_CALL:
        reportCallDropped();
        return true;
    case PSTNBoardChannelImpl::eMAKE_CALL: out_strState = "CALLING"; return true;
    default: warnUnexpectedEvent(in_event); return true;
    }
}

// ---- OUT_OF_SERVICE ------------------------------------------------------------------------

void OutOfServiceChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    // Each entry re-sends the out-of-service report, including the forced entry after a
    // GOING_OUT_OF_SERVICE timeout.
    sendReport(PSTNBoardEvent::eBOARD_CHANNEL_OUT_OF_SERVICE);
    out_strState = getName();
}

bool OutOfServiceChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    switch (in_event.getImplEventType()) {
    case PSTNBoardChannelImpl::eSET_SERVICE_STATE:
        return processServiceState(in_event, eROWS_OUT_OF_SERVICE, out_strState);
    case PSTNBoardChannelImpl::eCLOSE:
        closeChannel(out_strState);
        return true;
    // A wait-for-call request is accepted silently, but the channel stays out of service.
    case PSTNBoardChannelImpl::eWAIT_FOR_CALL: return true;
    default: warnUnexpectedEvent(in_event); return true;
    }
}

// ---- GOING_IN_SERVICE ------------------------------------------------------------------------

void GoingInServiceChannelState::entryAction_i(const PSTNEvent&, std::string& out_strState) {
    // Asks the board for the new service state. The state then waits for an eSET_SERVICE_STATE
    // command, which the GOING_IN_SERVICE row resolves, or for its timeout.
    m_boardChannelImpl.setChannelServiceState_i(0);
    out_strState = getName();
}

bool GoingInServiceChannelState::processTimeout_i(const TimeoutEvent&, std::string& out_strState) {
    STATE_INFO("Timeout while trying to put the channel in service. Channel will return out of service.");
    // A failed attempt is turned into an out-of-service request through GOING_OUT_OF_SERVICE.
    out_strState = "GOING_OUT_OF_SERVICE";
    return true;
}

bool GoingInServiceChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    switch (in_event.getImplEventType()) {
    case PSTNBoardChannelImpl::eSET_SERVICE_STATE:
        return processServiceState(in_event, eROWS_GOING_IN_SERVICE, out_strState);
    case PSTNBoardChannelImpl::eCLOSE:
        closeChannel(out_strState);
        return true;
    // Any other command here counts as an error: a warning plus a failed Assertion.
    default: warnAndAssert(in_event); return true;
    }
}

// ---- GOING_OUT_OF_SERVICE ----------------------------------------------------------------------

void GoingOutOfServiceChannelState::entryAction_i(const PSTNEvent&, std::string& out_strState) {
    // Asks the board for the new service state and waits; the timeout then forces OUT_OF_SERVICE.
    m_boardChannelImpl.setChannelServiceState_i(2);
    out_strState = getName();
}

bool GoingOutOfServiceChannelState::processTimeout_i(const TimeoutEvent&, std::string& out_strState) {
    STATE_INFO("Timeout while trying to put the channel out of service.Channel will be forced out of service anyway.");
    out_strState = "OUT_OF_SERVICE";
    return true;
}

bool GoingOutOfServiceChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    switch (in_event.getImplEventType()) {
    // Only eCLOSE and eWAIT_FOR_CALL are accepted. Service-state commands have no case here and
    // fall into warnAndAssert with the rest.
    case PSTNBoardChannelImpl::eCLOSE:
        closeChannel(out_strState);
        return true;
    case PSTNBoardChannelImpl::eWAIT_FOR_CALL: return true;
    default: warnAndAssert(in_event); return true;
    }
}

// ---- ALARMED ------------------------------------------------------------------------------------

void AlarmedChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    // Sent on every entry and paired with one of the two cleared reports in onStateExit.
    sendReport(PSTNBoardEvent::eBOARD_CHANNEL_ALARMED);
    STATE_DEBUG("Sent eBOARD_CHANNEL_ALARMED.");
}

void AlarmedChannelState::onStateExit(const PSTNEvent&, const std::string& in_strNextState) {
    // The cleared report tells which way the alarm ended. OUT_OF_SERVICE as next state gets the
    // out-of-service variant; every other next state, INITIAL after eCLOSE included, gets the
    // plain cleared report.
    sendReport(in_strNextState == "OUT_OF_SERVICE" ? PSTNBoardEvent::eBOARD_CHANNEL_ALARM_CLEARED_OUT_OF_SERVICE
                                                   : PSTNBoardEvent::eBOARD_CHANNEL_ALARM_CLEARED);
}

bool AlarmedChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    switch (in_event.getImplEventType()) {
    case PSTNBoardChannelImpl::eSET_SERVICE_STATE: return processServiceState(in_event, eROWS_ALARMED, out_strState);
    case PSTNBoardChannelImpl::eCLOSE:
        closeChannel(out_strState);
        return true;
    case PSTNBoardChannelImpl::eWAIT_FOR_CALL: return true;
    case PSTNBoardChannelImpl::eDROP_CALL:
        // eDROP_CALL is answered with the dropped report without leaving ALARMED.
        reportCallDropped();
        return true;
    default: warnUnexpectedEvent(in_event); return true;
    }
}

// ---- FINAL ----------------------------------------------------------------------------------------

void FinalChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    // FINAL releases the signal detector, the player and the media processor. After this, the
    // state ignores call-control events and commands with only a debug line, while other event
    // kinds still reach the base warnings.
    STATE_WARN("Channel going to its final state.");
    Impl& c = m_boardChannelImpl;
    c.releaseSignalDetector();
    // The player belongs to the processor: it goes first.
    if (c.m_pPlayer) {
        c.m_pPlayer->stop();
        c.m_pPlayer.reset();
    }
    c.m_pMediaEptProcessor.reset();
    out_strState = getName();
}

bool FinalChannelState::processCallControlEvent_i(const KorvaniCallControlEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    STATE_DEBUG("Final State, ignoring event " << in_event);
    return true;
}

bool FinalChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    STATE_DEBUG("Final state, ignoring event " << in_event);
    return true;
}

// ---- WAITING_FOR_CALL ---------------------------------------------------------------------------------

void WaitingForCallChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    // If the board refuses to wait for calls, the failure is reported and the entry action itself
    // sends the machine back to IDLE.
    if (m_boardChannelImpl.waitForCall_i()) {
        STATE_DEBUG("Waiting for call. (waitForCall_i).");
    } else {
        sendReport(PSTNBoardEvent::eBOARD_CMD_FAILURE);
        STATE_DEBUG("waitForCall operation failed. Sent eBOARD_CMD_FAILURE.");
        out_strState = "IDLE";
    }
}

bool WaitingForCallChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    switch (in_event.getImplEventType()) {
    case PSTNBoardChannelImpl::eSET_SERVICE_STATE: return processServiceState(in_event, eROWS_IDLE, out_strState);
    case PSTNBoardChannelImpl::eCLOSE:
        // eCLOSE releases the channel and returns to IDLE, not INITIAL.
        m_boardChannelImpl.close_i();
        STATE_DEBUG("Closed the channel. (close_i)");
        out_strState = "IDLE";
        return true;
    case PSTNBoardChannelImpl::eWAIT_FOR_CALL:
    // Repeated waits, and drops without a call, are absorbed silently.
    case PSTNBoardChannelImpl::eDROP_CALL: return true;
    case PSTNBoardChannelImpl::eMAKE_CALL: out_strState = "CALLING"; return true;
    default: warnUnexpectedEvent(in_event); return true;
    }
}

// ---- CALLING ----------------------------------------------------------------------------------------------

void CallingChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    // CALLING writes 1 and CALL_OFFERED writes 0, so m_callDirection tells which of the two states
    // the call went through.
    m_boardChannelImpl.m_callDirection = 1;
    out_strState = getName();
}

void CallingChannelState::onStateExit(const PSTNEvent&, const std::string&) {
    // Progress-tone detection, if it was started, is stopped on every exit from CALLING, whatever
    // the next state.
    if (m_boardChannelImpl.isProgrToneDetectStarted()) {
        m_boardChannelImpl.stopProgressToneDetection();
        STATE_DEBUG("Stopped detection of in-band progress tone.");
    }
}

bool CallingChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    switch (in_event.getImplEventType()) {
    case PSTNBoardChannelImpl::eDROP_CALL: out_strState = "DROPPING_CALL"; return true;
    case PSTNBoardChannelImpl::eSIGNAL_MEDIA_RECEIVED:
        // Media arriving is only logged; the state does not change.
        STATE_INFO("RTP endpoint received some media, early media might be activated.");
        return true;
    default: warnUnexpectedEvent(in_event); return true;
    }
}

// ---- HANDLING_GLARE -----------------------------------------------------------------------------------------

void HandlingGlareChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    // The pending make-call is failed with GLARE_CONN_FAILURE as soon as the state is entered.
    m_boardChannelImpl.failMakeCall(GLARE_CONN_FAILURE);
    STATE_DEBUG("Glare detected. Sent eBOARD_CMD_FAILURE(GLARE_CONN_FAILURE) to void makeCall command and queue "
                "incomming call.");
}

bool HandlingGlareChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    // Only eDROP_CALL leaves this state: the drop is reported and the channel returns to IDLE.
    if (in_event.getImplEventType() == PSTNBoardChannelImpl::eDROP_CALL) {
        reportCallDropped();
        out_strState = "IDLE";
    } else {
        warnUnexpectedEvent(in_event);
    }
    return true;
}

// ---- CALL_OFFERED ---------------------------------------------------------------------------------------------

void CallOfferedChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    m_boardChannelImpl.m_callDirection = 0;
    out_strState = getName();
}

// ---- CALL_ACCEPTED ----------------------------------------------------------------------------------------------

const char* const CallAcceptedChannelState::s_szUAInteropLoggerName = "voxmantle.sip.UAInterop";

void CallAcceptedChannelState::entryAction(const PSTNEvent& in_event, std::string& out_strState) {
    // The early-media state is read before the remote-ring branch changes it. A remote-ring accept
    // therefore sets early media but still takes the acceptCall_i path unless early media had
    // already started. When early media had started, acceptCallAlerting is used and alerting is
    // reported. Either failure reports eBOARD_CMD_FAILURE and returns to IDLE without starting a
    // tone.
    out_strState = getName();
    Impl& c = m_boardChannelImpl;
    RingType eRing = eLOCAL_RING;
    const int iEarlyMedia = c.getEarlyMediaState();
    const bool bLocal = c.m_fbLocalInbandAudio.value();
    // Keeps the in-band choice made before any remote-ring override; acceptCall later reads it to
    // decide whether ringback plays.
    m_bPlayLocalRingback = bLocal;
    const PSTNBoardChannelImpl::AcceptCallEvent* pAccept =
        dynamic_cast<const PSTNBoardChannelImpl::AcceptCallEvent*>(&in_event);
    if (pAccept && pAccept->getRingType() == eREMOTE_RING) {
        STATE_DEBUG("In-band ringback tone will not be played locally but will be forwarded from remote peer.");
        eRing = eREMOTE_RING;
        c.m_fbLocalInbandAudio = false;
        c.setEarlyMediaState(PSTNEarlyMediaChannelImpl::eEARLY_MEDIA_STARTED);
        sendReport(PSTNBoardEvent::eBOARD_CALL_EARLY_MEDIA);
    }
    bool bPlay = bLocal;
    if (iEarlyMedia == PSTNEarlyMediaChannelImpl::eEARLY_MEDIA_STARTED) {
        // With early media started and no local in-band audio, ringback still plays for any
        // ringback mode other than 6.
        if (!bPlay) bPlay = c.getInbandRingbackMode_i() != 6;
        STATE_DEBUG("Accept Call operation initiated. (acceptCallAlerting).");
        if (!c.acceptCallAlerting(eRing, eRing == eREMOTE_RING)) {
            sendReport(PSTNBoardEvent::eBOARD_CMD_FAILURE);
            STATE_WARN("Can not initiate acceptCallAlerting operation. Sent eBOARD_CMD_FAILURE. ");
            out_strState = "IDLE";
            return;
        }
        sendReport(PSTNBoardEvent::eBOARD_CALL_ALERTING);
    } else {
        STATE_DEBUG("Accept Call operation initiated. (acceptCall_i).");
        if (!c.acceptCall_i(eRing)) {
            sendReport(PSTNBoardEvent::eBOARD_CMD_FAILURE);
            STATE_WARN("Can not initiate acceptCall operation. Sent eBOARD_CMD_FAILURE. ");
            out_strState = "IDLE";
            return;
        }
    }
    // Example: local in-band audio on plus a remote-ring accept clears m_fbLocalInbandAudio, but
    // bPlay still holds the earlier true, so the ringing tone starts unless m_bMediaReceived is
    // already set. With in-band audio off, bPlay can only come from the ringback-mode check, which
    // runs only when early media had started.
    if (c.m_fbLocalInbandAudio.value() || (bPlay && !c.m_bMediaReceived)) {
        c.startTone(Media::s_szPSTN_RINGING_TONE, forever());
        STATE_DEBUG("Now playing ringback tone.");
    }
    if (eRing == eREMOTE_RING) STATE_DEBUG("Call accepted with remote ring.");
    else STATE_DEBUG("Call accepted with local ring.");
}

void CallAcceptedChannelState::onStateExit(const PSTNEvent&, const std::string&) {
    stopPlayingTone("Stopped playing tone.");
}

// Handles a further eACCEPT_CALL while already in CALL_ACCEPTED. A remote-ring accept starts early
// media, reporting it only the first time, and turns off local ringback for later accepts; bPlay
// keeps the value from before that change. The tone starts only if none is playing, so repeated
// accepts do not restart it. acceptCallAlerting is called every time, and its result is not used.
void CallAcceptedChannelState::acceptCall(const ImplEvent& in_event) {
    Impl& c = m_boardChannelImpl;
    const PSTNBoardChannelImpl::AcceptCallEvent* pAcceptCall =
        dynamic_cast<const PSTNBoardChannelImpl::AcceptCallEvent*>(&in_event);
    if (!pAcceptCall) {
        Assertion(false, "pAcceptCall != 0", logger(), __FILE__, __LINE__);
        return;
    }
    RingType eRing = eLOCAL_RING;
    bool bRemote = false;
    bool bPlay = m_bPlayLocalRingback;
    if (pAcceptCall->getRingType() == eREMOTE_RING) {
        STATE_DEBUG("In-band ringback tone will not be played locally but will be forwarded from remote peer.");
        eRing = eREMOTE_RING;
        bRemote = true;
        if (c.getEarlyMediaState() != PSTNEarlyMediaChannelImpl::eEARLY_MEDIA_STARTED) {
            c.setEarlyMediaState(PSTNEarlyMediaChannelImpl::eEARLY_MEDIA_STARTED);
            sendReport(PSTNBoardEvent::eBOARD_CALL_EARLY_MEDIA);
        }
        m_bPlayLocalRingback = false;
    }
    if (c.getEarlyMediaState() == PSTNEarlyMediaChannelImpl::eEARLY_MEDIA_STARTED && !bPlay)
        bPlay = c.getInbandRingbackMode_i() != 6;
    if ((m_bPlayLocalRingback || (bPlay && !c.m_bMediaReceived)) && !c.isTonePlaying()) {
        c.startTone(Media::s_szPSTN_RINGING_TONE, forever());
        STATE_DEBUG("Now playing ringback tone.");
    }
    c.acceptCallAlerting(eRing, bRemote);
}

void CallAcceptedChannelState::signalMediaAvailable() {
    Impl& c = m_boardChannelImpl;
    // Nothing is done when early media already started or local in-band audio is chosen. Otherwise
    // the early media cannot be played, which is logged at info level and, through the interop
    // logger, at warn level.
    if (c.getEarlyMediaState() == PSTNEarlyMediaChannelImpl::eEARLY_MEDIA_STARTED) return;
    if (c.m_fbLocalInbandAudio.value()) return;
    STATE_INFO("Could not start early media on IDSN inbound call as CALL PROGRESS messages cannot be send after "
               "ALERTING messages are sent.");
    const Logger interopLogger(std::string(s_szUAInteropLoggerName) + ".183After180");
    // The interop message goes out only when that sub-logger has WARN enabled and at least one
    // chained appender.
    if (interopLogger.isEnabledFor(WARN_LOG_LEVEL) && interopLogger.getChainedNumAppender() > 0)
        interopLogger.forcedLog(WARN_LOG_LEVEL,
                                "Could not play back early media offered by remote SIP user agent via \"183 Session "
                                "Progress\" response as it is not possible to do so after ringback was signaled in "
                                "ISDN from a \"180 Ringing\" response (due to ISDN specification limitations).",
                                __FILE__, __LINE__);
}

bool CallAcceptedChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    Impl& c = m_boardChannelImpl;
    switch (in_event.getImplEventType()) {
    case PSTNBoardChannelImpl::eACCEPT_CALL: acceptCall(in_event); return true;
    case PSTNBoardChannelImpl::eANSWER_CALL: out_strState = "ANSWERING_CALL"; return true;
    case PSTNBoardChannelImpl::eDROP_CALL:
        // A drop tone is chosen only with local in-band audio; DROPPING_CALL's entry plays it.
        if (c.m_fbLocalInbandAudio.value()) c.m_fDropCallTone = c.getToneFromDropCallEventFailureType(in_event);
        out_strState = "DROPPING_CALL";
        return true;
    case PSTNBoardChannelImpl::eSIGNAL_MEDIA_AVAILABLE: signalMediaAvailable(); return true;
    case PSTNBoardChannelImpl::eSIGNAL_MEDIA_RECEIVED:
        STATE_INFO("RTP packets detected. Inband ringback will be stopped");
        stopPlayingTone("Stopped playing tone.");
        // With m_bMediaReceived set, later accepts start ringback again only through
        // m_bPlayLocalRingback, not through the bPlay part of the check.
        c.m_bMediaReceived = true;
        return true;
    default: warnUnexpectedEvent(in_event); return true;
    }
}

// ---- ANSWERING_CALL ----------------------------------------------------------------------------------------------------

void AnsweringCallChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    Impl& c = m_boardChannelImpl;
    STATE_DEBUG("AnwserCall operation initiated. (answerCall_i).");
    // Success finishes the answer at once only on the network side, with a report and a move to
    // CONNECTED; otherwise the state stays ANSWERING_CALL. A failure reports eBOARD_CMD_FAILURE
    // and returns to IDLE.
    if (c.answerCall_i()) {
        if (c.isNetworkSide()) {
            sendReport(PSTNBoardEvent::eBOARD_CALL_ANSWERED);
            STATE_DEBUG("Sent eBOARD_CALL_ANSWERED.");
            out_strState = "CONNECTED";
        }
    } else {
        sendReport(PSTNBoardEvent::eBOARD_CMD_FAILURE);
        STATE_WARN("Can not initiate anwserCall operation. Sent eBOARD_CMD_FAILURE. ");
        out_strState = "IDLE";
    }
}

bool AnsweringCallChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    switch (in_event.getImplEventType()) {
    case PSTNBoardChannelImpl::eDROP_CALL: out_strState = "DROPPING_CALL"; return true;
    case PSTNBoardChannelImpl::eSIGNAL_MEDIA_RECEIVED: return true;
    default: warnUnexpectedEvent(in_event); return true;
    }
}

// ---- CONNECTED -----------------------------------------------------------------------------------------------------------

void ConnectedChannelState::onStateExit(const PSTNEvent&, const std::string&) {
    stopPlayingTone("Stopped playing Transfer tone.");
}

bool ConnectedChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    Impl& c = m_boardChannelImpl;
    switch (in_event.getImplEventType()) {
    // In CONNECTED, eACCEPT_CALL plays transfer ringback. A local-ring accept starts the ringing
    // tone if none is playing, and a remote-ring accept leaves the audio to the far side.
    // eSIGNAL_MEDIA_AVAILABLE and the exit action stop the tone.
    case PSTNBoardChannelImpl::eACCEPT_CALL: {
        const PSTNBoardChannelImpl::AcceptCallEvent* pAcceptCall =
            dynamic_cast<const PSTNBoardChannelImpl::AcceptCallEvent*>(&in_event);
        if (!pAcceptCall) {
            Assertion(false, "pAcceptCall != 0", logger(), __FILE__, __LINE__);
            return true;
        }
        if (pAcceptCall->getRingType() == eREMOTE_RING) {
            STATE_DEBUG("Transfer In-band ringback tone will not be played locally but will be forwarded from remote "
                        "peer.");
        } else if (!c.isTonePlaying()) {
            c.startTone(Media::s_szPSTN_RINGING_TONE, forever());
            STATE_DEBUG("Now playing Transfer ringback tone.");
        }
        return true;
    }
    case PSTNBoardChannelImpl::eDROP_CALL: out_strState = "DROPPING_CALL"; return true;
    case PSTNBoardChannelImpl::eSIGNAL_MEDIA_AVAILABLE:
        stopPlayingTone("Stopped playing Transfer ring back tone.");
        return true;
    case PSTNBoardChannelImpl::eSIGNAL_MEDIA_RECEIVED: STATE_INFO("RTP endpoint is receivning some media"); return true;
    default: warnUnexpectedEvent(in_event); return true;
    }
}

// ---- DROPPING_CALL ---------------------------------------------------------------------------------------------------------

void DroppingCallChannelState::entryAction(const PSTNEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    Impl& c = m_boardChannelImpl;
    // The drop tone plays only when local in-band audio is set and true and a drop tone is stored;
    // CALL_ACCEPTED stores one on eDROP_CALL.
    if (c.m_fbLocalInbandAudio.isValid() && c.m_fbLocalInbandAudio.value() && c.m_fDropCallTone.isValid()) {
        c.startTone(c.m_fDropCallTone.value(), forever());
        STATE_DEBUG("Started playing tone " << Impl::getToneString(c.m_fDropCallTone.value()));
    }
    STATE_DEBUG("DropCall operation initiated. (dropCall_i).");
    const PSTNBoardChannelImpl::DropCallEvent* pDrop = dynamic_cast<const PSTNBoardChannelImpl::DropCallEvent*>(&in_event);
    // Cause priority: a failure carried by the triggering eDROP_CALL comes first, then the stored
    // m_fDropCallFailure, then dropCall_i's default.
    if (pDrop && pDrop->getFailure().isValid()) {
        c.dropCall_i(pDrop->getFailure().value());
    } else if (c.m_fDropCallFailure.isValid()) {
        const ConnectionFailureType failure(c.m_fDropCallFailure.value());
        c.dropCall_i(failure);
    } else {
        c.dropCall_i();
    }
}

void DroppingCallChannelState::onStateExit(const PSTNEvent&, const std::string&) {
    Impl& c = m_boardChannelImpl;
    stopPlayingTone("Stopped playing tone.");
    // Both the drop tone and the drop failure are cleared, so neither is used again for a later
    // drop.
    c.m_fDropCallTone.invalidate();
    c.m_fDropCallFailure.invalidate();
}

bool DroppingCallChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    switch (in_event.getImplEventType()) {
    // An answer arriving while the drop runs is answered with a disconnected report.
    case PSTNBoardChannelImpl::eANSWER_CALL: sendReport(PSTNBoardEvent::eBOARD_CALL_DISCONNECTED); return true;
    case PSTNBoardChannelImpl::eDROP_CALL:
    case PSTNBoardChannelImpl::eSIGNAL_MEDIA_RECEIVED: return true;
    default: warnUnexpectedEvent(in_event); return true;
    }
}

// ---- DROPPING_CALL_PLAYING_INBAND_AUDIO -----------------------------------------------------------------------------------

bool DroppingCallPlayingInbandAudioChannelState::processTimeout_i(const TimeoutEvent&, std::string& out_strState) {
    STATE_INFO("Timed out while waiting for the remote side to disconnect the call. Going to stop playing the inband "
               "audio and to force the call to be dropped.");
    // DROPPING_CALL's entry then calls dropCall_i to force the drop.
    out_strState = "DROPPING_CALL";
    return true;
}

void DroppingCallPlayingInbandAudioChannelState::onStateExit(const PSTNEvent&, const std::string&) {
    Impl& c = m_boardChannelImpl;
    stopPlayingTone("Stopped playing tone.");
    // Only the drop tone is cleared here. m_fDropCallFailure survives, so DROPPING_CALL, entered
    // on timeout, can still pass it to dropCall_i, and because the tone is gone that entry does
    // not restart the audio.
    c.m_fDropCallTone.invalidate();
}

bool DroppingCallPlayingInbandAudioChannelState::processBoardImplEvent_i(const ImplEvent& in_event,
                                                                         std::string& out_strState) {
    out_strState = getName();
    switch (in_event.getImplEventType()) {
    case PSTNBoardChannelImpl::eDROP_CALL:
    case PSTNBoardChannelImpl::eSIGNAL_MEDIA_RECEIVED: return true;
    default: warnUnexpectedEvent(in_event); return true;
    }
}

// ---- DISCONNECTED --------------------------------------------------------------------------------------------------------

void DisconnectedChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    out_strState = getName();
    sendReport(PSTNBoardEvent::eBOARD_CALL_DISCONNECTED);
    STATE_DEBUG("Sent eBOARD_CALL_DISCONNECTED.");
}

bool DisconnectedChannelState::processBoardImplEvent_i(const ImplEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    Impl& c = m_boardChannelImpl;
    switch (in_event.getImplEventType()) {
    case PSTNBoardChannelImpl::eACCEPT_CALL:
    case PSTNBoardChannelImpl::eANSWER_CALL:
    case PSTNBoardChannelImpl::eSIGNAL_MEDIA_RECEIVED: return true;
    case PSTNBoardChannelImpl::eDROP_CALL: {
        // The release cause is set only once, and an existing m_fReleaseCause wins. Otherwise the
        // cause comes from the drop failure through CauseIE::getCauseIE, or is the fixed value 16
        // when the drop carries none. The machine then goes to RELEASE_REQUEST.
        if (!c.m_fReleaseCause.isValid()) {
            const PSTNBoardChannelImpl::DropCallEvent* pDrop =
                dynamic_cast<const PSTNBoardChannelImpl::DropCallEvent*>(&in_event);
            if (pDrop && pDrop->getFailure().isValid())
                c.m_fReleaseCause = PSTN::ISDN::CauseIE::getCauseIE(pDrop->getFailure().value());
            else
                c.m_fReleaseCause = static_cast<std::uint8_t>(16);
        }
        out_strState = "RELEASE_REQUEST";
        return true;
    }
    case PSTNBoardChannelImpl::eMAKE_CALL:
        // A make-call against a disconnected channel is failed as glare, and the state stays.
        c.failMakeCall(GLARE_CONN_FAILURE);
        STATE_DEBUG("Glare detected. Sent eBOARD_CMD_FAILURE(GLARE_CONN_FAILURE)");
        return true;
    default: warnUnexpectedEvent(in_event); return true;
    }
}

} // namespace KorvaniBoardChannelState
} // namespace Telvaro
