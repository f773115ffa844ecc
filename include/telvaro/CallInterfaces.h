// The interfaces through which call engines meet, and the stock legs.
//
// Incoming side: the engine that received a call hands its InCallLeg to
// CallEngine::getCall and reports the leg's events (invite first) through
// the CallInInterface it gets back; the call engine answers through the
// leg's CallLeg operations.  Outgoing side: the requester makes a
// CallOutInterface, obtains an OutCallLeg for it from an OutLegEngine,
// calls invite and hears back through the interface.  An OutCallLeg owns
// its CallOutInterface.
//
// Every operation returns true when the receiver took the event or request.
// None of these classes locks: a leg and its interface are used by one
// thread at a time.
#ifndef TELVARO_CALLINTERFACES_H
#define TELVARO_CALLINTERFACES_H

#include <telvaro/CallDefs.h>
#include <telvaro/CallInfo.h>
#include <telvaro/ConnectionFailureType.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/RingType.h>
#include <telvaro/Task.h>

#include <ostream>
#include <string>
#include <vector>

namespace Telvaro {

// Types of the engines outside this library (see callengines/).
class InCallLeg;
class OutLegEngine;
class RedirectionInfo;

// " name=value" for each parameter.
std::ostream& operator<<(std::ostream& out, const std::vector<Parameter>& in_parameters);

class Call::OtherSignalingEvent : public virtual Cloneable, public virtual OutputStreamable {
public:
    enum EventType : std::int32_t { ENH_ANSWERING_MACHINE_DETECTION = 1 };

    explicit OtherSignalingEvent(EventType in_eType) : m_eType(in_eType) {}
    ~OtherSignalingEvent() override {}

    Cloneable* clone() const override { return new OtherSignalingEvent(m_eType); }
    std::ostream& write(std::ostream& out) const override { return out << getTypeString(m_eType); }

    EventType getType() const { return m_eType; }
    static const char* getTypeString(EventType in_eType);

private:
    EventType m_eType;
};

class Call::EnhancedAMDEvent : public Call::OtherSignalingEvent {
public:
    // Takes in_pDetails over (may be null).
    EnhancedAMDEvent(EventType in_eType, std::vector<Parameter>* in_pDetails)
        : OtherSignalingEvent(in_eType), m_pDetails(in_pDetails) {}
    ~EnhancedAMDEvent() override { delete m_pDetails; }

    Cloneable* clone() const override;
    // The type, then ", Info message content: " and the details when held.
    std::ostream& write(std::ostream& out) const override;
    const std::vector<Parameter>* getDetails() const { return m_pDetails; }

private:
    EnhancedAMDEvent(const EnhancedAMDEvent&) = delete;
    EnhancedAMDEvent& operator=(const EnhancedAMDEvent&) = delete;
    std::vector<Parameter>* m_pDetails;
};

class CallInInterface {
public:
    virtual ~CallInInterface() {}
    virtual bool invite(const CallLegInfo& in_legInfo) = 0;
    virtual bool transfer(const CallLegInfo& in_legInfo) = 0;
    virtual bool remoteHungUp() = 0;
    virtual bool mediaAvailable() = 0;
    virtual bool mediaBegining() = 0;
    virtual bool receivedInfoMsg(const std::vector<Parameter>& in_message) = 0;
    virtual bool otherSignalingEvent(const Call::OtherSignalingEvent& in_event) = 0;
};

class CallOutInterface {
public:
    virtual ~CallOutInterface() {}
    virtual bool redirectionRequested(const RedirectionInfo& in_info) = 0;
    virtual bool inviteProceeding() = 0;
    virtual bool inviteAccepted(RingType in_eRing) = 0;
    virtual bool inviteAcceptedAlerting(RingType in_eRing) = 0;
    virtual bool inviteRejected(ConnectionFailureType in_failure) = 0;
    virtual bool remoteConnected(Call::ConnectionType in_eType) = 0;
    virtual bool remoteConnectionFailed(ConnectionFailureType in_failure) = 0;
    virtual bool transfer(const CallLegInfo& in_legInfo) = 0;
    virtual bool remoteHungUp() = 0;
    virtual bool mediaAvailable() = 0;
    virtual bool mediaBegining() = 0;
    virtual bool receivedInfoMsg(const std::vector<Parameter>& in_message) = 0;
    virtual bool otherSignalingEvent(const Call::OtherSignalingEvent& in_event) = 0;
};

class TransferNotifiable {
public:
    virtual ~TransferNotifiable() {}
    virtual bool transferAccepted(RingType) { return false; }
    virtual bool transferFailure(ConnectionFailureType) { return false; }
    virtual bool transferSuccess() { return false; }
};

class TransferInitiator : public virtual TransferNotifiable {
public:
    ~TransferInitiator() override {}
    virtual bool hangup() = 0;
};

class CallLeg : public TransferInitiator {
public:
    ~CallLeg() override {}
    bool hangup() override { return false; }
    virtual bool inviteAccepted(RingType in_eRing) = 0;
    virtual bool inviteAcceptedAlerting(RingType in_eRing) = 0;
    virtual bool inviteRejected(ConnectionFailureType in_failure) = 0;
    virtual bool remoteConnected(Call::ConnectionType in_eType) = 0;
    virtual bool remoteConnectionFailed(ConnectionFailureType in_failure) = 0;
    virtual bool remoteTransferAccepted(RingType in_eRing) = 0;
    virtual bool mediaAvailable() = 0;
    virtual bool mediaBegining() = 0;
    virtual bool sendInfoMsg(const std::vector<Parameter>& in_message) = 0;
    virtual const char* getEngineName() const { return "??? EngineName ???"; }
};

// An outgoing leg.  The answers that only an incoming leg gets are refused
// here ("Not implemented : OutCallLeg::<operation>" and false).
class OutCallLeg : public virtual CallLeg {
public:
    ~OutCallLeg() override {}
    bool inviteAccepted(RingType) override;
    bool inviteAcceptedAlerting(RingType) override;
    bool inviteRejected(ConnectionFailureType) override;
    bool remoteConnected(Call::ConnectionType) override;
    bool remoteConnectionFailed(ConnectionFailureType) override;
    // Places the call described by in_callInfo.
    virtual bool invite(const CallInfo& in_callInfo) = 0;
};

class CallEngine : public virtual ManageableTask {
public:
    CallEngine() {}
    ~CallEngine() override {}
    // The interface for a new incoming leg (owned by the caller), or null
    // when the engine does not take the call.
    virtual CallInInterface* getCall(InCallLeg* in_pNewInCallLeg, const char* in_szName) = 0;
};

// A leg that accepts every request and does nothing.
class NoOpCallLegImpl : public virtual CallLeg {
public:
    explicit NoOpCallLegImpl(const char* in_szEngineName) : m_strEngineName(in_szEngineName ? in_szEngineName : "") {}
    ~NoOpCallLegImpl() override {}

    bool transferAccepted(RingType) override { return true; }
    bool transferFailure(ConnectionFailureType) override { return true; }
    bool transferSuccess() override { return true; }
    bool hangup() override { return true; }
    bool inviteAccepted(RingType) override { return true; }
    bool inviteRejected(ConnectionFailureType) override { return true; }
    bool remoteConnected(Call::ConnectionType) override { return true; }
    bool remoteConnectionFailed(ConnectionFailureType) override { return true; }
    bool remoteTransferAccepted(RingType) override { return true; }
    bool mediaAvailable() override { return true; }
    bool mediaBegining() override { return true; }
    bool sendInfoMsg(const std::vector<Parameter>&) override { return true; }
    const char* getEngineName() const override { return m_strEngineName.c_str(); }

private:
    std::string m_strEngineName;
};

// An outgoing leg that rejects its invite with a stored failure.
class RejectInviteOutCallLegImpl : public virtual OutCallLeg, public NoOpCallLegImpl {
public:
    // Takes in_pNewCallOutInterface over (null: assertion).
    RejectInviteOutCallLegImpl(const char* in_szEngineName, ConnectionFailureType in_failure,
                               CallOutInterface* in_pNewCallOutInterface);
    ~RejectInviteOutCallLegImpl() override;

    // Rejects through the interface with a copy of the failure, then
    // deletes the interface.  A second invite reaches nothing: false.
    bool invite(const CallInfo& in_callInfo) override;
    bool inviteAccepted(RingType in_eRing) override { return OutCallLeg::inviteAccepted(in_eRing); }
    bool inviteAcceptedAlerting(RingType in_eRing) override { return OutCallLeg::inviteAcceptedAlerting(in_eRing); }
    bool inviteRejected(ConnectionFailureType in_failure) override { return OutCallLeg::inviteRejected(in_failure); }
    bool remoteConnected(Call::ConnectionType in_eType) override { return OutCallLeg::remoteConnected(in_eType); }
    bool remoteConnectionFailed(ConnectionFailureType in_failure) override {
        return OutCallLeg::remoteConnectionFailed(in_failure);
    }
    bool remoteTransferAccepted(RingType in_eRing) override;

private:
    RejectInviteOutCallLegImpl(const RejectInviteOutCallLegImpl&) = delete;
    RejectInviteOutCallLegImpl& operator=(const RejectInviteOutCallLegImpl&) = delete;
    ConnectionFailureType m_failure;
    CallOutInterface* m_pCallOutInterface;
};

// The incoming side's answer to a call it will not take: the invite is
// rejected with the stored failure.
class RejectInviteCallInInterface : public CallInInterface {
public:
    // Takes in_pLeg over.
    RejectInviteCallInInterface(ConnectionFailureType in_failure, InCallLeg* in_pLeg);
    ~RejectInviteCallInInterface() override;

    // Rejects the leg with a copy of the failure, then deletes the leg.  A
    // second invite reaches nothing: false.
    bool invite(const CallLegInfo& in_legInfo) override;
    bool transfer(const CallLegInfo& in_legInfo) override;
    bool remoteHungUp() override { return true; }
    bool mediaAvailable() override { return true; }
    bool mediaBegining() override { return true; }
    bool receivedInfoMsg(const std::vector<Parameter>&) override { return true; }
    bool otherSignalingEvent(const Call::OtherSignalingEvent&) override { return true; }

private:
    RejectInviteCallInInterface(const RejectInviteCallInInterface&) = delete;
    RejectInviteCallInInterface& operator=(const RejectInviteCallInInterface&) = delete;
    ConnectionFailureType m_failure;
    InCallLeg* m_pLeg;
};

} // namespace Telvaro

#endif
