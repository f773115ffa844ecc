/*
 * Turns each channel command into one event object on the stack and returns whatever processEvent
 * answers. processEvent is pure here, so the implementation base's state machine decides what each
 * command means in the current state. Commands without arguments send a plain ImplEvent tagged
 * with the command's number. Commands with arguments send the matching event type that carries
 * them. The call information getters only read the Fallible fields the concrete channel fills in
 * when a call arrives, and callStart and callEnd only drive the call logger.
 */
#include "KorvaniBoardChannel.h"

#include <telvaro/Logger.h>

namespace Telvaro {

namespace {
// The name under which the channel's call logger logs.
std::string channelLoggerName(const Logger& in_logger, const char* in_szName) {
    // With logger name "netif" and channel name "B3" this gives "netif.B3"; a null name gives
    // "netif.undefined".
    return in_logger.getName() + "." + (in_szName ? in_szName : "undefined");
}
} // namespace

// The five call information fields start invalid, so every getter reports "unknown" or empty text
// until the concrete channel stores a value.
KorvaniBoardChannel::KorvaniBoardChannel(const LimitedObjPtr<KorvaniMediaEngine>& in_pMediaEngine,
                                         const char* in_szName, Logger& in_logger,
                                         PSTNChannel::Direction in_eDirection)
    : PSTNBoardChannelImpl(in_szName, in_eDirection), m_ANI(), m_DNIS(), m_callerName(), m_ANIPresentation(),
      m_ANIScreening(), m_pMediaEngine(in_pMediaEngine) {
    // m_logger belongs to the virtual ObjectWithLogger base, so it is assigned here in the body; a
    // base's member cannot appear in this class's initializer list.
    m_logger = CallLogger(channelLoggerName(in_logger, in_szName));
}

KorvaniBoardChannel::~KorvaniBoardChannel() {}

bool KorvaniBoardChannel::initialize() {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannel::initialize");
    const ImplEvent event(eINITIALIZE);
    return processEvent(event);
}

bool KorvaniBoardChannel::setServiceState(ServiceState in_eState, bool in_bFromFarEnd) {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannel::setServiceState");
    const SetServiceStateEvent event(in_eState, in_bFromFarEnd);
    return processEvent(event);
}

bool KorvaniBoardChannel::close() {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannel::close");
    const ImplEvent event(eCLOSE);
    return processEvent(event);
}

bool KorvaniBoardChannel::waitForCall() {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannel::waitForCall");
    const ImplEvent event(eWAIT_FOR_CALL);
    return processEvent(event);
}

bool KorvaniBoardChannel::acceptCall(RingType in_eRing) {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannel::acceptCall");
    const AcceptCallEvent event(in_eRing);
    return processEvent(event);
}

bool KorvaniBoardChannel::answerCall() {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannel::answerCall");
    const ImplEvent event(eANSWER_CALL);
    return processEvent(event);
}

bool KorvaniBoardChannel::dropCall() {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannel::dropCall");
    const DropCallEvent event;
    return processEvent(event);
}

bool KorvaniBoardChannel::dropCall(const ConnectionFailureType& in_failure) {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannel::dropCall");
    // This overload carries the failure in the event; getToneFromDropCallEventFailureType picks a
    // tone only when the event's failure is valid.
    const DropCallEvent event(in_failure);
    return processEvent(event);
}

bool KorvaniBoardChannel::makeCall(const ParameterTrie& in_parameters) {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannel::makeCall");
    const MakeCallEvent event(in_parameters);
    return processEvent(event);
}

bool KorvaniBoardChannel::transfer(const char* in_szFirst, const char* in_szSecond, PSTN::TransferType in_eType,
                                   PSTN::TransferSupervision in_eSupervision, const ACE_Time_Value& in_timeout) {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannel::transfer");
    // The event's constructor takes the second number before the first, the reverse of this
    // method's parameter order.
    const OneChannelTransferEvent event(in_eType, in_szSecond, in_szFirst, in_eSupervision, in_timeout);
    return processEvent(event);
}

bool KorvaniBoardChannel::transfer(const PSTNBoardChannel& in_other, PSTN::TransferType in_eType) {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannel::transfer");
    // Only the address of the other channel goes into the event; that channel is not copied.
    const TwoChannelTransferEvent event(in_eType, &in_other);
    return processEvent(event);
}

bool KorvaniBoardChannel::signalMediaAvailable() {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannel::signalMediaAvailable");
    const ImplEvent event(eSIGNAL_MEDIA_AVAILABLE);
    return processEvent(event);
}

bool KorvaniBoardChannel::signalMediaRecived() {
    TELVARO_TRACE_SCOPE(getLogger(), "KorvaniBoardChannel::signalMediaRecived");
    const ImplEvent event(eSIGNAL_MEDIA_RECEIVED);
    return processEvent(event);
}

bool KorvaniBoardChannel::availableForOutCall() const { return true; }

bool KorvaniBoardChannel::isInAlarmedState() const { return false; }

void KorvaniBoardChannel::callStart(const char* in_szCallId) {
    getLogger().callStart(in_szCallId);
    // A level set for the call takes effect at once.
    getLogger().refreshCachedLogLevel();
}

void KorvaniBoardChannel::callEnd() { getLogger().callEnd(); }

bool KorvaniBoardChannel::getANI(std::string& out_str) {
    if (m_ANI.isValid()) {
        out_str = m_ANI.value();
        return true;
    }
    // out_str is written on both paths, so a caller that ignores the result still gets readable
    // text; a missing ANI logs at debug level, while a missing DNIS or caller name logs at info.
    out_str = "unknown ANI";
    TELVARO_LOG_DEBUG(getLogger(), "ANI has not been saved correctly when call was received.");
    return false;
}

bool KorvaniBoardChannel::getDNIS(std::string& out_str) {
    if (m_DNIS.isValid()) {
        out_str = m_DNIS.value();
        return true;
    }
    out_str = "unknown DNIS";
    TELVARO_LOG_INFO(getLogger(), "DNIS has not been saved correctly when call was received.");
    return false;
}

bool KorvaniBoardChannel::getCallerName(std::string& out_str) {
    if (m_callerName.isValid()) {
        out_str = m_callerName.value();
        return true;
    }
    out_str = "unknown CallerName";
    TELVARO_LOG_INFO(getLogger(), "CallerName has not been saved correctly when call was received.");
    return false;
}

bool KorvaniBoardChannel::getANIPresentation(std::string& out_str) {
    // Clearing first means an invalid code leaves out_str empty; unlike getANI, this getter
    // returns true either way.
    out_str.clear();
    if (m_ANIPresentation.isValid()) getANIPresentationStringFromValue(m_ANIPresentation.value(), out_str);
    return true;
}

// Codes 0 to 3 map to fixed texts; any code above 3 reaches the default branch, and if the
// assertion returns, the caller gets an empty string.
std::string KorvaniBoardChannel::getANIScreeningString(std::uint8_t in_ucCode) {
    switch (in_ucCode) {
    case 0: return "user-provided not screened";
    case 1: return "user-provided verified and passed";
    case 2: return "user-provided vrified and failed";
    case 3: return "network provided";
    default:
        Assertion(false, "false&&\"Invalid Ani Screening value\"", __FILE__, __LINE__);
        return std::string();
    }
}

bool KorvaniBoardChannel::getANIScreening(std::string& out_str) {
    out_str.clear();
    // A saved code outside 0..3 ends in the assertion of getANIScreeningString and leaves out_str
    // empty.
    if (m_ANIScreening.isValid()) out_str = getANIScreeningString(m_ANIScreening.value());
    return true;
}

} // namespace Telvaro
