// The channel interfaces of a gateway's network interface: a PSTN channel,
// a board channel and its command events.
//
// A network interface drives a board channel through PSTNBoardChannel.  In
// PSTNBoardChannelImpl every command becomes one ImplEvent (PSTN event type
// 38) with the command's number (ImplEventType) and arguments, handed to
// the channel's own event processor.
#ifndef PSTN_PSTNBOARDCHANNEL_H
#define PSTN_PSTNBOARDCHANNEL_H

#include <pstn/PSTNChannelEvent.h>

#include <telvaro/Assertion.h>
#include <telvaro/ConnectionFailureType.h>
#include <telvaro/EventProcessor.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/RingType.h>

#include <ace/Time_Value.h>

#include <cstdint>
#include <string>

namespace PSTN {
// How a call is transferred.
enum TransferType : std::int32_t { eBLIND_TRANSFER = 0, eCONSULTATION_TRANSFER = 1 };
// What a transfer waits for before it counts as done.
enum TransferSupervision : std::int32_t { eNO_SUPERVISION = 0, eSUPERVISE_ANSWER = 1, eSUPERVISE_RINGING = 2 };
} // namespace PSTN

namespace Telvaro {

// Only declared here; getMediaEndpoint uses them through pointers alone.
class MediaEndpoint;
class MediaEndpointCallback;

// This is the naming and direction interface of every channel. It derives virtually from Object so
// classes combining several of these interfaces hold one Object base.
class PSTNChannel : public virtual Object {
public:
    // eDIR_BOTH (3) is the bitwise union of inbound (1) and outbound (2).
    enum Direction : std::int32_t { eDIR_NONE = 0, eDIR_INBOUND = 1, eDIR_OUTBOUND = 2, eDIR_BOTH = 3 };
    ~PSTNChannel() override {}
    virtual const char* getName() const = 0;
    virtual const char* getDisplayName() const = 0;
    virtual Direction getDirection() const = 0;
    virtual void setName(const char* in_szName) = 0;
    virtual void setDirection(Direction in_eDirection) = 0;
};

// The name and the direction.  A null name is kept as "undefined"; the
// display name is the name.
class PSTNChannelImpl : public virtual PSTNChannel {
public:
    PSTNChannelImpl(const char* in_szName, Direction in_eDirection)
        : m_strName(in_szName ? in_szName : "undefined"), m_eDirection(in_eDirection) {}
    ~PSTNChannelImpl() override {}
    const char* getName() const override { return m_strName.c_str(); }
    const char* getDisplayName() const override { return m_strName.c_str(); }
    Direction getDirection() const override { return m_eDirection; }
    // setName applies the constructor's null rule, so getName never returns null.
    void setName(const char* in_szName) override { m_strName = in_szName ? in_szName : "undefined"; }
    void setDirection(Direction in_eDirection) override { m_eDirection = in_eDirection; }

private:
    std::string m_strName;
    Direction m_eDirection;
};

// A board channel is also a PSTNEvent processor, which is how an interface such as SimGatewayNetIf
// hands it events. Both bases are virtual, so PSTNBoardChannelImpl's PSTNChannelImpl base shares
// the one PSTNChannel subobject.
class PSTNBoardChannel : public virtual PSTNChannel, public virtual EventProcessor<PSTNEvent> {
public:
    enum ServiceState : std::int32_t { eIN_SERVICE = 0, eOUT_OF_SERVICE = 1 };

    // The report of a failed makeCall (type 35), with its failure.
    class MakeCallFailureEvent : public PSTNChannelEventImpl {
    public:
        // The failure is kept by value in the event, which carries eBOARD_CMD_FAILURE as its type.
        MakeCallFailureEvent(const char* in_szChannelName, const ConnectionFailureType& in_failure)
            : PSTNChannelEventImpl(eBOARD_CMD_FAILURE, in_szChannelName), m_failure(in_failure) {}
        MakeCallFailureEvent(const MakeCallFailureEvent&) = default;
        ~MakeCallFailureEvent() override {}
        // clone copies the whole event, failure included, and SimGatewayNetIf::processEvent relies
        // on this to queue a copy.
        Cloneable* clone() const override { return new MakeCallFailureEvent(*this); }
        std::ostream& write(std::ostream& out) const override {
            return PSTNChannelEventImpl::write(out) << " failure=" << m_failure;
        }
        const ConnectionFailureType& getFailure() const { return m_failure; }

    private:
        ConnectionFailureType m_failure;
    };

    ~PSTNBoardChannel() override {}

    virtual bool acceptCall(RingType in_eRing) = 0;
    virtual bool answerCall() = 0;
    virtual bool availableForOutCall() const = 0;
    virtual bool isInAlarmedState() const = 0;
    virtual void callStart(const char* in_szCallId) = 0;
    virtual void callEnd() = 0;
    virtual bool close() = 0;
    // There are two forms: with a failure reason to pass on, and without one. They match the two
    // DropCallEvent constructors.
    virtual bool dropCall(const ConnectionFailureType& in_failure) = 0;
    virtual bool dropCall() = 0;
    virtual bool getANI(std::string& out_str) = 0;
    virtual bool getDNIS(std::string& out_str) = 0;
    virtual bool getCallerName(std::string& out_str) = 0;
    virtual bool initialize() = 0;
    virtual bool makeCall(const ParameterTrie& in_parameters) = 0;
    virtual bool setServiceState(ServiceState in_eState, bool in_bFromFarEnd) = 0;
    virtual bool signalMediaAvailable() = 0;
    virtual bool signalMediaRecived() = 0;
    virtual bool getANIPresentation(std::string& out_str) = 0;
    virtual bool getANIScreening(std::string& out_str) = 0;
    // These match OneChannelTransferEvent (two strings, supervision, timeout) and
    // TwoChannelTransferEvent (another board channel) below.
    virtual bool transfer(const char* in_szFirst, const char* in_szSecond, PSTN::TransferType in_eType,
                          PSTN::TransferSupervision in_eSupervision, const ACE_Time_Value& in_timeout) = 0;
    virtual bool transfer(const PSTNBoardChannel& in_other, PSTN::TransferType in_eType) = 0;
    virtual bool waitForCall() = 0;
    // A new media endpoint for the call, owned by the caller, or null.
    virtual MediaEndpoint* getMediaEndpoint(MediaEndpointCallback* in_pCallback, const char* in_szCallId) = 0;
};

// Name and direction come from PSTNChannelImpl, and this class adds the command events. The
// board-channel operations are still pure virtual here.
class PSTNBoardChannelImpl : public virtual PSTNBoardChannel, public PSTNChannelImpl {
public:
    // The command numbers.
    enum ImplEventType : std::int32_t {
        // The values index the name table in getImplEventTypeString, so they must stay dense from
        // 0 and in this order.
        eINITIALIZE = 0,
        eSET_SERVICE_STATE = 1,
        eCLOSE = 2,
        eWAIT_FOR_CALL = 3,
        eACCEPT_CALL = 4,
        eANSWER_CALL = 5,
        eDROP_CALL = 6,
        eMAKE_CALL = 7,
        eONE_CHANNEL_TRANSFER = 8,
        eTWO_CHANNEL_TRANSFER = 9,
        eSIGNAL_MEDIA_AVAILABLE = 10,
        eSIGNAL_MEDIA_RECEIVED = 11
    };
    // "eINITIALIZE", ...; "???" outside the table.
    static const char* getImplEventTypeString(std::int32_t in_iType);

    // One command: PSTN event type 38 and the command number.
    class ImplEvent : public PSTNEventImpl {
    public:
        // Every command carries eCHANNEL_COMMAND as its PSTN event type and is told apart only by
        // its ImplEventType.
        explicit ImplEvent(ImplEventType in_eType) : PSTNEventImpl(eCHANNEL_COMMAND), m_eImplEventType(in_eType) {}
        ImplEvent(const ImplEvent&) = default;
        ~ImplEvent() override {}
        ImplEventType getImplEventType() const { return m_eImplEventType; }
        Cloneable* clone() const override { return new ImplEvent(*this); }
        // "ImplEvent(<command name>)".
        std::ostream& write(std::ostream& out) const override;

    private:
        ImplEventType m_eImplEventType;
    };

    class SetServiceStateEvent : public ImplEvent {
    public:
        // The state is kept as an int rather than a ServiceState. The flag records whether the
        // change came from the far end.
        SetServiceStateEvent(int in_iServiceState, bool in_bFromFarEnd)
            : ImplEvent(eSET_SERVICE_STATE), m_iServiceState(in_iServiceState), m_bFromFarEnd(in_bFromFarEnd) {}
        SetServiceStateEvent(const SetServiceStateEvent&) = default;
        // Each command class overrides clone with its own copy constructor, so a copy keeps its
        // dynamic type and arguments.
        Cloneable* clone() const override { return new SetServiceStateEvent(*this); }
        std::ostream& write(std::ostream& out) const override;
        int getServiceState() const { return m_iServiceState; }
        bool isFromFarEnd() const { return m_bFromFarEnd; }

    private:
        int m_iServiceState;
        bool m_bFromFarEnd;
    };

    class AcceptCallEvent : public ImplEvent {
    public:
        explicit AcceptCallEvent(RingType in_eRing) : ImplEvent(eACCEPT_CALL), m_eRingType(in_eRing) {}
        AcceptCallEvent(const AcceptCallEvent&) = default;
        Cloneable* clone() const override { return new AcceptCallEvent(*this); }
        std::ostream& write(std::ostream& out) const override;
        RingType getRingType() const { return m_eRingType; }

    private:
        RingType m_eRingType;
    };

    class DropCallEvent : public ImplEvent {
    public:
        // Without failure.
        DropCallEvent() : ImplEvent(eDROP_CALL), m_fFailure() {}
        // With a copy of the failure (its detail cloned).
        explicit DropCallEvent(const ConnectionFailureType& in_failure) : ImplEvent(eDROP_CALL), m_fFailure(in_failure) {}
        DropCallEvent(const DropCallEvent&) = default;
        Cloneable* clone() const override { return new DropCallEvent(*this); }
        std::ostream& write(std::ostream& out) const override;
        const Fallible<ConnectionFailureType>& getFailure() const { return m_fFailure; }

    private:
        // This is invalid when the drop carries no failure. DropCallEvent::write prints the
        // failure only when it is valid.
        Fallible<ConnectionFailureType> m_fFailure;
    };

    class MakeCallEvent : public ImplEvent {
    public:
        // The event stores its own ParameterTrie, built from the argument.
        explicit MakeCallEvent(const ParameterTrie& in_parameters) : ImplEvent(eMAKE_CALL), m_parameters(in_parameters) {}
        MakeCallEvent(const MakeCallEvent&) = default;
        Cloneable* clone() const override { return new MakeCallEvent(*this); }
        const ParameterTrie& getParameters() const { return m_parameters; }

    private:
        ParameterTrie m_parameters;
    };

    class OneChannelTransferEvent : public ImplEvent {
    public:
        // The second string comes before the first, the reverse of PSTNBoardChannel::transfer's
        // order. Null strings are stored as empty.
        OneChannelTransferEvent(PSTN::TransferType in_eType, const char* in_szSecond, const char* in_szFirst,
                                PSTN::TransferSupervision in_eSupervision, const ACE_Time_Value& in_timeout)
            : ImplEvent(eONE_CHANNEL_TRANSFER), m_eTransferType(in_eType), m_strSecond(in_szSecond ? in_szSecond : ""),
              m_strFirst(in_szFirst ? in_szFirst : ""), m_eSupervision(in_eSupervision), m_timeout(in_timeout) {}
        OneChannelTransferEvent(const OneChannelTransferEvent&) = default;
        Cloneable* clone() const override { return new OneChannelTransferEvent(*this); }
        PSTN::TransferType getTransferType() const { return m_eTransferType; }
        const std::string& getSecond() const { return m_strSecond; }
        const std::string& getFirst() const { return m_strFirst; }
        PSTN::TransferSupervision getSupervision() const { return m_eSupervision; }
        const ACE_Time_Value& getTimeout() const { return m_timeout; }

    private:
        PSTN::TransferType m_eTransferType;
        std::string m_strSecond;
        std::string m_strFirst;
        PSTN::TransferSupervision m_eSupervision;
        ACE_Time_Value m_timeout;
    };

    class TwoChannelTransferEvent : public ImplEvent {
    public:
        // Only a pointer to the other channel is kept, so every clone shares it and that channel
        // must outlive all copies.
        TwoChannelTransferEvent(PSTN::TransferType in_eType, const PSTNBoardChannel* in_pOther)
            : ImplEvent(eTWO_CHANNEL_TRANSFER), m_eTransferType(in_eType), m_pOther(in_pOther) {}
        TwoChannelTransferEvent(const TwoChannelTransferEvent&) = default;
        Cloneable* clone() const override { return new TwoChannelTransferEvent(*this); }
        PSTN::TransferType getTransferType() const { return m_eTransferType; }
        // Not owned.
        const PSTNBoardChannel* getOtherChannel() const { return m_pOther; }

    private:
        PSTN::TransferType m_eTransferType;
        const PSTNBoardChannel* m_pOther;
    };

    // Only PSTNChannelImpl takes the name and direction; the virtual interface bases need no
    // arguments.
    PSTNBoardChannelImpl(const char* in_szName, Direction in_eDirection) : PSTNChannelImpl(in_szName, in_eDirection) {}
    ~PSTNBoardChannelImpl() override {}

    // The text of an ANI presentation code (Q.931 presentation indicator):
    // 0 "presentation allowed", 1 "presentation restricted", 2 "number not
    // available", anything else "reserved".  Always true.
    static bool getANIPresentationStringFromValue(std::uint8_t in_ucCode, std::string& out_str);
};

} // namespace Telvaro

#endif
