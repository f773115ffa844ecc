// The analog channel states common to every analog line.
#include "LldNiKorvaniAnalogState.h"

#include "LldNiKorvaniAnalog.h"

#include <telvaro/AceCleanup.h>
#include <telvaro/Assertion.h>

// The states' own trace scopes use the line's logger; this category covers the rest of the file.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.LldNiKorvaniAnalogState")

namespace Telvaro {

namespace {
::Telvaro::AceCleanupLogger* analogMessageLogger() {
    // Created once on first use and never deleted, so the logger stays valid for as long as any
    // state can log.
    static ::Telvaro::AceCleanupLogger* const s_pLogger = new ::Telvaro::AceCleanupLogger("voxmantle.pstn.analog.message");
    return s_pLogger;
}
// Calling it during static initialization creates the message logger before the first operator
// message is written.
[[maybe_unused]] ::Telvaro::AceCleanupLogger* const s_forceAnalogMessageLogger = analogMessageLogger();
} // namespace

const Logger& AnalogMessageLogger() { return *analogMessageLogger(); }

namespace LldNiKorvaniAnalogState {

// The pattern goes through the concrete driver's setOutgoingABCDBits, whose result is ignored;
// writeBits(line, 0, 1) writes a=0, b=1, c=0, d=0, packed 0x2.
void writeBits(LldNiKorvaniAnalog& io_line, unsigned in_uiA, unsigned in_uiB, unsigned in_uiC, unsigned in_uiD) {
    cas_abcd_bits bits = makeAbcd(in_uiA, in_uiB, in_uiC, in_uiD);
    (void)io_line.setOutgoingABCDBits(bits);
}

const CallLogger& ChannelState::lineLogger() const { return m_analogChannelImpl.getLogger(); }

const std::string& ChannelState::lineChannelName() const { return m_analogChannelImpl.getChannelName(); }

void ChannelState::warnUnexpectedEvent(const PSTNEvent& in_event) const {
    ANALOG_STATE_LOG(*this, WARN_LOG_LEVEL, "Unexpected event (" << in_event << "). Ignored");
}

void ChannelState::warnUnexpectedInState(const PSTNEvent& in_event) const {
    ANALOG_STATE_LOG(*this, WARN_LOG_LEVEL, "Unexpected event " << in_event << " in state " << getName());
}

void ChannelState::debugReceived(const PSTNEvent& in_event) const {
    ANALOG_STATE_LOG(*this, DEBUG_LOG_LEVEL, "Received: " << in_event << " in state " << getName());
}

// Every handler starts by naming the current state as the next one, so by default an event keeps
// the state. Events that are not channel events are accepted without action.
bool ChannelState::processEvent_i(const PSTNEvent& in_event, std::string& out_strState) {
    TELVARO_TRACE_SCOPE(lineLogger(), "ChannelState::processEvent_i");
    out_strState = getName();
    if (in_event.getType() != PSTNEvent::eCHANNEL_EVENT) return true;
    const KorvaniAnalogEvent* pKorvaniAnalogEvent = TELVARO_DYNCAST_ASSERT(const KorvaniAnalogEvent, &in_event);
    // A channel event that is not an analog event is dropped with true.
    if (pKorvaniAnalogEvent == nullptr) return true;
    switch (pKorvaniAnalogEvent->getKorvaniAnalogEventType()) {
    case KorvaniAnalogEvent::eBOARD_MANAGER:
        // A kind whose event is not of the matching class drops out of the switch and reaches the
        // assertion below.
        if (auto p = dynamic_cast<const KorvaniAnalogBoardManagerEvent*>(pKorvaniAnalogEvent))
            return processBoardManagerEvent_i(*p, out_strState);
        break;
    case KorvaniAnalogEvent::eZUREDIDU_CAS:
        if (auto p = dynamic_cast<const KorvaniAnalogZurediduCasEvent*>(pKorvaniAnalogEvent))
            return processZurediduCasEvent_i(*p, out_strState);
        break;
    case KorvaniAnalogEvent::eLLD:
        if (auto p = dynamic_cast<const KorvaniAnalogLldEvent*>(pKorvaniAnalogEvent))
            return processLldEvent_i(*p, out_strState);
        break;
    case KorvaniAnalogEvent::eMEDIA_EPT_PROCESSOR: {
        // Unlike the three kinds above, a media or service-state event of the wrong class returns
        // here with true and never reaches the assertion below.
        const LldMediaEptProcessorEvent* p =
            TELVARO_DYNCAST_ASSERT(const LldMediaEptProcessorEvent, pKorvaniAnalogEvent);
        if (p != nullptr) return processMediaEptProcessorEvent_i(*p, out_strState);
        return true;
    }
    case KorvaniAnalogEvent::eCHANNEL_STATE: {
        const KorvaniAnalogChannelStateEvent* p =
            TELVARO_DYNCAST_ASSERT(const KorvaniAnalogChannelStateEvent, pKorvaniAnalogEvent);
        if (p != nullptr) return processChannelStateEvent_i(*p, out_strState);
        return true;
    }
    default:
        break;
    }
    // An unknown kind, or a kind whose event is not of its class (a kind-4
    // ring-cadence event never reaches a line's machine).
    Assertion(false, "false && \"Unknown KorvaniAnalogEvent type!\"", lineLogger(), __FILE__, __LINE__);
    return true;
}

bool ChannelState::processZurediduCasEvent_i(const KorvaniAnalogZurediduCasEvent& in_event, std::string& out_strState) {
    // Default for states that expect no CAS command: warn and stay.
    out_strState = getName();
    warnUnexpectedEvent(in_event);
    return true;
}

bool ChannelState::processMediaEptProcessorEvent_i(const LldMediaEptProcessorEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    warnUnexpectedEvent(in_event);
    return true;
}

bool ChannelState::processBoardManagerEvent_i(const KorvaniAnalogBoardManagerEvent& in_event, std::string& out_strState) {
    // In every state that does not override this handler, a disconnect report only sets the line's
    // flag and the state stays; DISCONNECTED later reads the flag to go to ALARMED instead of
    // IDLE.
    out_strState = getName();
    if (in_event.getAnalogBoardManagerEventType() == KorvaniAnalogBoardManagerEvent::eLINE_DISCONNECTED) {
        m_analogChannelImpl.m_bLineDisconnected = true;
        ANALOG_STATE_LOG(*this, WARN_LOG_LEVEL,
                         "Received a eLINE_DISCONNECTED event Make sure that the analog line is connected to the gateway.");
    } else {
        warnUnexpectedEvent(in_event);
    }
    return true;
}

bool ChannelState::processChannelStateEvent_i(const KorvaniAnalogChannelStateEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    // Here the request is only recorded in the flag; the state stays.
    switch (in_event.getAnalogChannelState()) {
    case KorvaniAnalogChannelStateEvent::eOUT_OF_SERVICE: m_analogChannelImpl.m_bOutOfServiceRequested = true; break;
    case KorvaniAnalogChannelStateEvent::eIN_SERVICE: m_analogChannelImpl.m_bOutOfServiceRequested = false; break;
    default: warnUnexpectedEvent(in_event); break;
    }
    return true;
}

bool ChannelState::processLldEvent_i(const KorvaniAnalogLldEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    ANALOG_STATE_LOG(*this, DEBUG_LOG_LEVEL, "Received: " << in_event);
    // A stopped driver goes to FINAL from any state that keeps this handler.
    if (in_event.getAnalogLldEventType() == KorvaniAnalogLldEvent::eSTOPPED) {
        out_strState = "FINAL";
    } else {
        warnUnexpectedEvent(in_event);
    }
    return true;
}

// ---- INITIAL / INITIALIZING ---------------------------------------------------

void InitialChannelState::entryAction(const PSTNEvent&, std::string& out_strState) { out_strState = getName(); }

// INITIALIZING moves on to IDLE as soon as it is entered.
void InitializingChannelState::entryAction_i(const PSTNEvent&, std::string& out_strState) { out_strState = "IDLE"; }

// ---- OUT_OF_SERVICE -----------------------------------------------------------

void OOSChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    // Taking the line off hook while out of service; leaving the state by any path puts it back on
    // hook in onStateExit.
    TELVARO_TRACE_SCOPE(lineLogger(), "OOSChannelState::entryAction");
    out_strState = getName();
    ANALOG_STATE_MSG(*this, DEBUG_LOG_LEVEL, "] Analog channel is in out of service state.");
    (void)m_analogChannelImpl.setAnalogBChannelHookState(KorvaniAnalogBChannel::OFF_HOOK);
}

void OOSChannelState::onStateExit(const PSTNEvent&, const std::string&) {
    TELVARO_TRACE_SCOPE(lineLogger(), "OOSChannelState::onStateExit");
    (void)m_analogChannelImpl.setAnalogBChannelHookState(KorvaniAnalogBChannel::ON_HOOK);
}

// Only an in-service request leaves this state, going to IDLE with the request flag cleared; a
// repeated out-of-service request is ignored without a warning.
bool OOSChannelState::processChannelStateEvent_i(const KorvaniAnalogChannelStateEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    switch (in_event.getAnalogChannelState()) {
    case KorvaniAnalogChannelStateEvent::eIN_SERVICE:
        ANALOG_STATE_MSG(*this, DEBUG_LOG_LEVEL, "] Analog channel is in in-service state.");
        m_analogChannelImpl.m_bOutOfServiceRequested = false;
        out_strState = "IDLE";
        break;
    case KorvaniAnalogChannelStateEvent::eOUT_OF_SERVICE: break;
    default: warnUnexpectedEvent(in_event); break;
    }
    return true;
}

bool OOSChannelState::processBoardManagerEvent_i(const KorvaniAnalogBoardManagerEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    debugReceived(in_event);
    // A disconnect while out of service goes straight to ALARMED; the flag set here is cleared
    // again as ALARMED is entered.
    if (in_event.getAnalogBoardManagerEventType() == KorvaniAnalogBoardManagerEvent::eLINE_DISCONNECTED) {
        m_analogChannelImpl.m_bLineDisconnected = true;
        out_strState = "ALARMED";
    } else {
        warnUnexpectedInState(in_event);
    }
    return true;
}

// ---- ALARMED --------------------------------------------------------------------

void AlarmedChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    // The disconnect flag is cleared on entry, so it only carries a disconnect until ALARMED is
    // reached and a later DISCONNECTED goes to IDLE unless a new disconnect arrives.
    TELVARO_TRACE_SCOPE(lineLogger(), "AlarmedChannelState::entryAction");
    out_strState = getName();
    ANALOG_STATE_MSG(*this, DEBUG_LOG_LEVEL, "] Analog channel is in alarmed state.");
    m_analogChannelImpl.m_bLineDisconnected = false;
}

void AlarmedChannelState::onStateExit(const PSTNEvent&, const std::string&) {
    TELVARO_TRACE_SCOPE(lineLogger(), "AlarmedChannelState::onStateExit");
}

bool AlarmedChannelState::processBoardManagerEvent_i(const KorvaniAnalogBoardManagerEvent& in_event,
                                                     std::string& out_strState) {
    out_strState = getName();
    debugReceived(in_event);
    // Only a reconnect leaves ALARMED, through INITIALIZING, which passes straight on to IDLE.
    if (in_event.getAnalogBoardManagerEventType() == KorvaniAnalogBoardManagerEvent::eLINE_CONNECTED)
        out_strState = "INITIALIZING";
    else
        warnUnexpectedInState(in_event);
    return true;
}

// ---- DISCONNECTED -----------------------------------------------------------------

void DisconnectedChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    // The same pattern, a=0 and b=1, is written on entry and again on exit; the state moves on at
    // once to ALARMED if a disconnect was seen, otherwise to IDLE.
    TELVARO_TRACE_SCOPE(lineLogger(), "DisconnectedChannelState::entryAction");
    writeBits(m_analogChannelImpl, 0, 1);
    ANALOG_STATE_MSG(*this, INFO_LOG_LEVEL, "] Analog call is disconnected.");
    out_strState = m_analogChannelImpl.m_bLineDisconnected ? "ALARMED" : "IDLE";
}

void DisconnectedChannelState::onStateExit(const PSTNEvent&, const std::string&) {
    TELVARO_TRACE_SCOPE(lineLogger(), "DisconnectedChannelState::onStateExit");
    writeBits(m_analogChannelImpl, 0, 1);
}

// ---- FINAL ----------------------------------------------------------------------------

void FinalChannelState::entryAction(const PSTNEvent&, std::string& out_strState) {
    // Entering FINAL hands the line's reset to the concrete driver.
    TELVARO_TRACE_SCOPE(lineLogger(), "FinalChannelState::entryAction");
    out_strState = getName();
    m_analogChannelImpl.reset();
}

} // namespace LldNiKorvaniAnalogState
} // namespace Telvaro
