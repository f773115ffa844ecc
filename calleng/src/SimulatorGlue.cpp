// The simulator's glue: the script commands that drive an incoming or an
// outgoing leg, and the call-interface events that come back as test events.
// Everything logs on the simulator's logger.
#include <telvaro/Logger.h>
#include <telvaro/Assertion.h>
#include <telvaro/CallEngineSimulator.h>

#include <callengines/OuterCallEngines.h>

#include <memory>

namespace Telvaro {

const Logger& callEngineSimulatorLogger();

namespace {

// getEvent indexes this table by the integer value of an eventType, so entry i must name event
// value i.
const char* const kEvents[kNumEventTypes] = {
    "remoteHungUp",   "remoteConnFailed", "remoteConnected",  "transfer",       "inviteRejected",
    "inviteAccepted", "inviteAcceptedAlerting", "inviteProceeding", "invite", "receivedInfoMsg",
    "otherSignalingEvent",
};

const Logger& logger() { return callEngineSimulatorLogger(); }

// The name is parsed from a "name=" line and the value as STRING_TYPE. szCursor points into
// strLine, which must outlive the name parse.
Parameter stringParameter(const char* in_szName, const char* in_szValue) {
    Parameter parameter;
    const std::string strLine = std::string(in_szName) + "=";
    const char* szCursor = strLine.c_str();
    parameter.initNameFromText(szCursor);
    parameter.initValueFromText(in_szValue, ParameterValue::STRING_TYPE);
    return parameter;
}

// Non-user instructions, or objects that are not UserTestInstruction, give null, and both glues
// then refuse the instruction with false.
const UserTestInstruction* userInstruction(const TestInstruction& in_instruction) {
    if (in_instruction.getType() != TestInstruction::USER) return nullptr;
    return dynamic_cast<const UserTestInstruction*>(&in_instruction);
}

} // namespace

const char* getEvent(eventType in_eType) {
    const int iValue = in_eType;
    return iValue >= 0 && iValue < kNumEventTypes ? kEvents[iValue] : "???";
}

std::vector<Parameter> getSimulatorInfoMessage() {
    // Both glue directions send this same two-parameter message: Post-AMD-Event=Tone and body=Info
    // message.
    return {stringParameter("Post-AMD-Event", "Tone"), stringParameter("body", "Info message")};
}

// --- MyInTestGlue -----------------------------------------------------------------------------

MyInTestGlue::MyInTestGlue(InCallLeg* in_pLeg, CallEngineSimulator* in_pSimulator)
    : m_hInCallLeg(in_pLeg), m_pSimulator(in_pSimulator) {}

MyInTestGlue::~MyInTestGlue() {}

// Each command must match the whole text, except transfer, where any text containing "transfer"
// asserts and fails. With no in leg, every user instruction is refused.
bool MyInTestGlue::eatInstruction(const TestInstruction& in_instruction) {
    const UserTestInstruction* const pUser = userInstruction(in_instruction);
    if (!pUser) return false;
    if (m_hInCallLeg.isNull()) return false;
    const std::string& strText = pUser->getText();
    TELVARO_LOG_INFO(logger(), "ECHO SINK " << strText);
    CallLeg& leg = *m_hInCallLeg;
    // Each script command drives the leg with fixed arguments: local ring, busy, connection not
    // enabled, no answer.
    if (strText == "inviteAccepted") {
        leg.inviteAccepted(eLOCAL_RING);
        return true;
    }
    if (strText == "inviteRejected") {
        leg.inviteRejected(ConnectionFailureType(BUSY_CONN_FAILURE));
        return true;
    }
    if (strText == "remoteConnected") {
        leg.remoteConnected(Call::NOTENABLED_CONNECT);
        return true;
    }
    if (strText == "remoteConnFailed") {
        leg.remoteConnectionFailed(ConnectionFailureType(NO_ANSWER_CONN_FAILURE));
        return true;
    }
    if (strText == "hangup") {
        leg.hangup();
        return true;
    }
    if (strText.find("transfer") != std::string::npos) {
        Assertion(false, "Not implemented : MyInTestGlue::eatInstruction transfer", logger(), __FILE__, __LINE__);
        return false;
    }
    if (strText == "sendInfoMsg") {
        leg.sendInfoMsg(getSimulatorInfoMessage());
        return true;
    }
    if (strText == "exit") {
        // With no simulator, exit is still consumed but stops nothing.
        if (m_pSimulator) m_pSimulator->requestStopEngine();
        return true;
    }
    // Any other text goes to processCustomInstruction as a stream, and its answer becomes the
    // result.
    std::istringstream text(strText);
    return processCustomInstruction(text);
}

// --- MyOutTestGlue ----------------------------------------------------------------------------

MyOutTestGlue::~MyOutTestGlue() {
    TELVARO_TRACE_SCOPE(logger(), "MyOutTestGlue dtor");
    delete m_pOutCallLeg;
}

void MyOutTestGlue::setOutCallLeg(OutCallLeg* in_pLeg) {
    // Setting the same leg again must not delete it while it is still held; any other value
    // replaces and deletes the old leg.
    if (in_pLeg == m_pOutCallLeg) return;
    delete m_pOutCallLeg;
    m_pOutCallLeg = in_pLeg;
}

// The leg is null when the glue factory had no out leg engine or after a hangup; leg commands then
// log and fail instead of dereferencing it.
bool MyOutTestGlue::checkLeg(const char* in_szCommand) const {
    if (m_pOutCallLeg) return true;
    TELVARO_LOG_ERROR(logger(), "no out call leg for the \"" << in_szCommand << "\" instruction");
    return false;
}

bool MyOutTestGlue::eatInstruction(const TestInstruction& in_instruction) {
    const UserTestInstruction* const pUser = userInstruction(in_instruction);
    if (!pUser) return false;
    const std::string& strText = pUser->getText();
    TELVARO_LOG_INFO(logger(), "ECHO SINK " << strText);
    // The match is on a substring, but invite() then requires the first word to be exactly
    // "invite". For example, "reinvite x" reaches invite() and returns false.
    if (strText.find("invite ") != std::string::npos) return invite(strText);
    if (strText == "hangup") {
        // The leg is deleted after hanging up, so later leg commands fail checkLeg. A hangup with
        // no leg still succeeds.
        if (m_pOutCallLeg) {
            m_pOutCallLeg->hangup();
            delete m_pOutCallLeg;
            m_pOutCallLeg = nullptr;
        }
        return true;
    }
    if (strText == "transferAccepted") {
        if (!checkLeg("transferAccepted")) return false;
        static_cast<TransferNotifiable*>(m_pOutCallLeg)->transferAccepted(eLOCAL_RING);
        return true;
    }
    if (strText == "transferFailure") {
        if (!checkLeg("transferFailure")) return false;
        m_pOutCallLeg->transferFailure(ConnectionFailureType(UNKNOWN_CONN_FAILURE));
        return true;
    }
    if (strText == "transferSuccess") {
        if (!checkLeg("transferSuccess")) return false;
        m_pOutCallLeg->transferSuccess();
        return true;
    }
    if (strText == "sendInfoMsg") {
        if (!checkLeg("sendInfoMsg")) return false;
        m_pOutCallLeg->sendInfoMsg(getSimulatorInfoMessage());
        return true;
    }
    std::istringstream text(strText);
    return processCustomInstruction(text);
}

// Expected form: invite FROM NUMBER [recording] [tcp]. For example, "invite FROM 1234 tcp" sets
// the from URI to FROM, the phone number and request URI to 1234, the transport to tcp, and stream
// 0 to sendrecv.
bool MyOutTestGlue::invite(const std::string& in_strText) {
    // Without a leg there is nothing to invite: a script error, not a
    // broken contract of the program.
    if (!checkLeg("invite")) return false;
    std::istringstream words(in_strText);
    std::string strWord;
    if (!(words >> strWord) || strWord != "invite") return false;
    CallInfoImpl callInfo;
    // addLegInfo stores a clone of the temporary, so the parameters must go into the stored leg
    // returned by getCurrentLegInfo.
    callInfo.addLegInfo(CallLegInfoImpl());
    CallLegInfo& leg = callInfo.getCurrentLegInfo();
    std::string strFromUri;
    // A missing from URI or number fails the command before anything is sent.
    if (!(words >> strFromUri)) return false;
    leg.setStringParameter("sip.out.from.uri", strFromUri.c_str());
    std::string strNumber;
    if (!(words >> strNumber)) return false;
    leg.setStringParameter("pstn.out.phoneNumber", strNumber.c_str());
    leg.setStringParameter("sip.out.requestUri", strNumber.c_str());
    bool bRecording = false;
    while (words >> strWord) {
        if (strWord == "recording") {
            leg.addRtpRecordingParameters();
            bRecording = true;
        } else if (strWord == "tcp") {
            leg.setStringParameter("sip.out.transport", "tcp");
        } else {
            // Unknown extra words are only logged; the invite still goes out.
            TELVARO_LOG_ERROR(logger(), "Invalid argument in \"invite\" instruction");
        }
    }
    // Recording already set streams 0 and 1 to sendonly, so stream 0 gets sendrecv only when
    // recording was not asked for.
    if (!bRecording) leg.addRtpSendReceiveParameters(0);
    return m_pOutCallLeg->invite(callInfo);
}

// --- MyCallInInterface ------------------------------------------------------------------------

MyCallInInterface::MyCallInInterface(TestEventSink* in_pEventSink) : m_pEventSink(in_pEventSink) {
    Assertion(in_pEventSink != 0, "in_pEventSink != 0", logger(), __FILE__, __LINE__);
}

// The sink is told the call ended before it is deleted, so the test sees the end of an incoming
// call when this interface goes away.
MyCallInInterface::~MyCallInInterface() {
    TELVARO_TRACE_SCOPE(logger(), "~MyCallInInterface");
    if (m_pEventSink) {
        m_pEventSink->endEvent();
        delete m_pEventSink;
    }
}

void MyCallInInterface::send(eventType in_eType) {
    // Events become test events by name through getEvent; with no sink they are dropped.
    if (m_pEventSink) m_pEventSink->eatEvent(getEvent(in_eType));
}

bool MyCallInInterface::invite(const CallLegInfo&) {
    TELVARO_LOG_INFO(logger(), "MyCallInInterface::invite");
    send(eINVITE);
    return true;
}

bool MyCallInInterface::transfer(const CallLegInfo& in_legInfo) {
    TELVARO_LOG_INFO(logger(), "MyCallInInterface::transfer " << in_legInfo);
    send(eTRANSFER);
    return true;
}

bool MyCallInInterface::remoteHungUp() {
    TELVARO_LOG_INFO(logger(), "MyCallInInterface::remoteHungUp");
    send(eREMOTE_HUNG_UP);
    return true;
}

// The media notifications are only logged and produce no test event.
bool MyCallInInterface::mediaAvailable() {
    TELVARO_LOG_INFO(logger(), "MyCallInInterface::mediaAvailable");
    return true;
}

bool MyCallInInterface::mediaBegining() {
    TELVARO_LOG_INFO(logger(), "MyCallInInterface::mediaBegining");
    return true;
}

bool MyCallInInterface::receivedInfoMsg(const std::vector<Parameter>& in_message) {
    TELVARO_LOG_INFO(logger(), "MyCallInInterface::receivedInfoMsg");
    TELVARO_LOG_INFO(logger(), "Info msg content:" << in_message);
    send(eRECEIVED_INFO_MSG);
    return true;
}

bool MyCallInInterface::otherSignalingEvent(const Call::OtherSignalingEvent&) {
    TELVARO_LOG_INFO(logger(), "MyCallInInterface::otherSignalingEvent");
    send(eOTHER_SIGNALING_EVENT);
    return true;
}

// --- MyCallOutInterface -----------------------------------------------------------------------

MyCallOutInterface::MyCallOutInterface(TestEventSink* in_pEventSink) : m_hEventSink(in_pEventSink) {}

// Unlike the incoming interface, nothing sends endEvent to the sink here.
MyCallOutInterface::~MyCallOutInterface() { TELVARO_TRACE_SCOPE(logger(), "MyCallOutInterface dtor"); }

void MyCallOutInterface::send(eventType in_eType) {
    if (!m_hEventSink.isNull()) m_hEventSink->eatEvent(getEvent(in_eType));
}

bool MyCallOutInterface::redirectionRequested(const RedirectionInfo&) {
    // Redirection is not supported: it asserts and answers false, so no redirection event ever
    // reaches the test.
    Assertion(false, "Not implemented : MyCallOutInterface::redirectionRequested", logger(), __FILE__, __LINE__);
    return false;
}

bool MyCallOutInterface::inviteProceeding() {
    TELVARO_LOG_INFO(logger(), "MyCallOutInterface::inviteProceeding ");
    send(eINVITE_PROCEEDING);
    return true;
}

bool MyCallOutInterface::inviteAccepted(RingType in_eRing) {
    // The ring type is only logged, as its integer; the test receives just the event name,
    // whatever the ring.
    TELVARO_LOG_INFO(logger(), "MyCallOutInterface::inviteAccepted " << static_cast<int>(in_eRing) << " ");
    send(eINVITE_ACCEPTED);
    return true;
}

bool MyCallOutInterface::inviteAcceptedAlerting(RingType in_eRing) {
    TELVARO_LOG_INFO(logger(), "MyCallOutInterface::inviteAcceptedAlerting " << static_cast<int>(in_eRing) << " ");
    send(eINVITE_ACCEPTED_ALERTING);
    return true;
}

bool MyCallOutInterface::inviteRejected(ConnectionFailureType in_failure) {
    TELVARO_LOG_INFO(logger(), "MyCallOutInterface::inviteRejected " << in_failure);
    send(eINVITE_REJECTED);
    return true;
}

bool MyCallOutInterface::remoteConnected(Call::ConnectionType) {
    TELVARO_LOG_INFO(logger(), "MyCallOutInterface::remoteConnected ");
    send(eREMOTE_CONNECTED);
    return true;
}

bool MyCallOutInterface::remoteConnectionFailed(ConnectionFailureType in_failure) {
    TELVARO_LOG_INFO(logger(), "MyCallOutInterface::remoteConnectionFailed " << in_failure);
    send(eREMOTE_CONN_FAILED);
    return true;
}

bool MyCallOutInterface::transfer(const CallLegInfo&) {
    TELVARO_LOG_INFO(logger(), "MyCallOutInterface::transfer");
    send(eTRANSFER);
    return true;
}

bool MyCallOutInterface::remoteHungUp() {
    TELVARO_LOG_INFO(logger(), "MyCallOutInterface::remoteHungUp ");
    send(eREMOTE_HUNG_UP);
    return true;
}

bool MyCallOutInterface::mediaAvailable() {
    TELVARO_LOG_INFO(logger(), "MyCallOutInterface::mediaAvailable");
    return true;
}

bool MyCallOutInterface::mediaBegining() {
    TELVARO_LOG_INFO(logger(), "MyCallOutInterface::mediaBegining");
    return true;
}

// The message content goes only to the log; the test sees the bare event name.
bool MyCallOutInterface::receivedInfoMsg(const std::vector<Parameter>& in_message) {
    TELVARO_LOG_INFO(logger(), "MyCallOutInterface::receivedInfoMsg ");
    TELVARO_LOG_INFO(logger(), "Info msg content:" << in_message);
    send(eRECEIVED_INFO_MSG);
    return true;
}

bool MyCallOutInterface::otherSignalingEvent(const Call::OtherSignalingEvent&) {
    TELVARO_LOG_INFO(logger(), "MyCallOutInterface::otherSignalingEvent ");
    send(eOTHER_SIGNALING_EVENT);
    return true;
}

} // namespace Telvaro
