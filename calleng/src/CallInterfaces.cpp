// Defaults of the call interfaces, the rejecting stock legs and the
// signalling events outside the basic call flow.
#include <telvaro/Logger.h>
#include <telvaro/Assertion.h>
#include <telvaro/CallInterfaces.h>

#include <callengines/OuterCallEngines.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.call-engine.CallInterfaces")

namespace Telvaro {

// Each parameter is preceded by a space, so the text "Info msg content:" logged before it reads
// cleanly, and an empty vector writes nothing.
std::ostream& operator<<(std::ostream& out, const std::vector<Parameter>& in_parameters) {
    for (const Parameter& parameter : in_parameters) out << ' ' << parameter;
    return out;
}

// --- Signalling events ------------------------------------------------------------------------

const char* Call::OtherSignalingEvent::getTypeString(EventType in_eType) {
    return in_eType == ENH_ANSWERING_MACHINE_DETECTION ? "ENH_ANSWERING_MACHINE_DETECTION" : "???";
}

Cloneable* Call::EnhancedAMDEvent::clone() const {
    // A null details pointer stays null; otherwise the clone gets its own copy of the vector, so
    // it never shares the original's details.
    return new EnhancedAMDEvent(getType(), m_pDetails ? new std::vector<Parameter>(*m_pDetails) : nullptr);
}

std::ostream& Call::EnhancedAMDEvent::write(std::ostream& out) const {
    OtherSignalingEvent::write(out);
    // The details are appended only when the base write left the stream good.
    if (out.good() && m_pDetails) out << ", Info message content: " << *m_pDetails;
    return out;
}

// --- OutCallLeg -------------------------------------------------------------------------------

bool OutCallLeg::inviteAccepted(RingType) {
    // The base OutCallLeg does not support these notifications: each one fires an assertion and
    // answers false.
    Assertion(false, "Not implemented : OutCallLeg::inviteAccepted", __FILE__, __LINE__);
    return false;
}

bool OutCallLeg::inviteAcceptedAlerting(RingType) {
    Assertion(false, "Not implemented : OutCallLeg::inviteAcceptedAlerting", __FILE__, __LINE__);
    return false;
}

bool OutCallLeg::inviteRejected(ConnectionFailureType) {
    Assertion(false, "Not implemented : OutCallLeg::inviteRejected", __FILE__, __LINE__);
    return false;
}

bool OutCallLeg::remoteConnected(Call::ConnectionType) {
    Assertion(false, "Not implemented : OutCallLeg::remoteConnected", __FILE__, __LINE__);
    return false;
}

bool OutCallLeg::remoteConnectionFailed(ConnectionFailureType) {
    Assertion(false, "Not implemented : OutCallLeg::remoteConnectionFailed", __FILE__, __LINE__);
    return false;
}

// --- RejectInviteOutCallLegImpl ---------------------------------------------------------------

RejectInviteOutCallLegImpl::RejectInviteOutCallLegImpl(const char* in_szEngineName, ConnectionFailureType in_failure,
                                                       CallOutInterface* in_pNewCallOutInterface)
    : NoOpCallLegImpl(in_szEngineName), m_failure(in_failure), m_pCallOutInterface(in_pNewCallOutInterface) {
    TELVARO_ASSERT(in_pNewCallOutInterface != 0);
}

// The interface is still held here only if invite never ran, since invite deletes it itself.
RejectInviteOutCallLegImpl::~RejectInviteOutCallLegImpl() { delete m_pCallOutInterface; }

bool RejectInviteOutCallLegImpl::invite(const CallInfo&) {
    if (!m_pCallOutInterface) return false;
    CallOutInterface* const pInterface = m_pCallOutInterface;
    // The member is cleared before the callback runs, so an invite made during inviteRejected, or
    // any later one, returns false, and the destructor cannot delete the interface a second time.
    m_pCallOutInterface = nullptr;
    pInterface->inviteRejected(ConnectionFailureType(m_failure));
    delete pInterface;
    return true;
}

bool RejectInviteOutCallLegImpl::remoteTransferAccepted(RingType) {
    Assertion(false, "Not implemented :  RejectInviteOutCallLegImpl::remoteTransferAccepted", __FILE__, __LINE__);
    return false;
}

// --- RejectInviteCallInInterface --------------------------------------------------------------

RejectInviteCallInInterface::RejectInviteCallInInterface(ConnectionFailureType in_failure, InCallLeg* in_pLeg)
    : m_failure(in_failure), m_pLeg(in_pLeg) {}

RejectInviteCallInInterface::~RejectInviteCallInInterface() { delete m_pLeg; }

bool RejectInviteCallInInterface::invite(const CallLegInfo&) {
    if (!m_pLeg) return false;
    InCallLeg* const pLeg = m_pLeg;
    // Same order as the outgoing reject: the leg is detached first, then told of the stored
    // failure, then deleted, so only the first invite succeeds.
    m_pLeg = nullptr;
    pLeg->inviteRejected(ConnectionFailureType(m_failure));
    delete pLeg;
    return true;
}

bool RejectInviteCallInInterface::transfer(const CallLegInfo&) {
    Assertion(false, "Not implemented : OutCallLeg::transfer", __FILE__, __LINE__);
    return false;
}

} // namespace Telvaro
