// The states of a board channel's state machine (namespace
// KorvaniBoardChannelState).
//
// ChannelState is the base of every state: it dispatches an event to the
// handler of its kind (commands of type 38 by command number, channel
// events of type 36 by KorvaniEvent kind) and drops what a state does not
// expect with a warning.  The concrete channel class derives its own states
// from these classes, handles the line, call-control, media and disconnect
// supervision events there, registers every state but INITIAL and FINAL
// (which the implementation base makes) and gives the timed states their
// time-outs.
//
// Every log line of a state goes to the channel's call logger and starts
// "Channel[<channel>]; State[<state>] ".
#ifndef NETIF_KORVANIBOARDCHANNELSTATE_H
#define NETIF_KORVANIBOARDCHANNELSTATE_H

#include "KorvaniEvent.h"

#include <pstn/PSTNBoardChannel.h>

#include <telvaro/CallLogger.h>
#include <telvaro/NoSizeMemAllocatorT.h>
#include <telvaro/StateMachineWithEventQueue.h>
#include <telvaro/TimeoutState.h>

#include <string>

namespace Telvaro {

// Only declared here, since every state holds just a reference to it; the sources that call into
// the channel need its full definition.
class KorvaniBoardChannelImplBase;

namespace KorvaniBoardChannelState {

// Every state below inherits ChannelState virtually. A concrete channel state that derives from
// more than one of them therefore still has one ChannelState and one channel reference.
class ChannelState : public virtual TimeoutStateInterface<PSTNEvent>, public StateMachineWithEventQueueState {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("ChannelState")

    explicit ChannelState(KorvaniBoardChannelImplBase& in_impl) : m_boardChannelImpl(in_impl) {}
    // Overriding the destructor requires a virtual one in a base, so deleting a state through any
    // base pointer runs the whole chain of destructors, down to the concrete channel's state.
    ~ChannelState() override {}

    // Stays, logs the event at DEBUG and hands it to the handler of its
    // kind; see the class comment.
    bool processEvent_i(const PSTNEvent& in_event, std::string& out_strState) override;
    // None of the states in this file overrides the media or disconnect supervision handlers, and
    // only one state each overrides the call-control and line handlers; the rest fall back to
    // these base versions.
    virtual bool processCallControlEvent_i(const KorvaniCallControlEvent& in_event, std::string& out_strState);
    virtual bool processLineEvent_i(const KorvaniLineEvent& in_event, std::string& out_strState);
    // The event may wrap no media event, since getMediaEvent returns null when it was built with a
    // null pointer, so an override must check before dereferencing.
    virtual bool processMediaEptProcessorEvent_i(const KorvaniMediaEptProcessorEvent& in_event,
                                                 std::string& out_strState);
    // The event names the failure that ends the call through getConnectionFailure; its one type is
    // eDISCONNECT_CALL.
    virtual bool processDisconnectSupervisionEvent_i(const KorvaniDisconnectSupervisionEvent& in_event,
                                                     std::string& out_strState);
    // Every state in this file except CALL_OFFERED overrides this, so in CALL_OFFERED each command
    // reaches the base handler unless a derived state overrides it.
    virtual bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState);

    // "Unexpected event (<event>) in state <name>. Ignored" at WARN.
    void warnUnexpectedEvent(const PSTNEvent& in_event);

protected:
    // The channel's call logger.
    CallLogger& logger();
    // The channel's name.
    const char* channelName() const;
    // Hands a report of that type (a PSTNChannelEventImpl with the channel's
    // name) to the network interface.
    void sendReport(std::int32_t in_iType);
    // The unexpected-event warning, then the assertion "false".
    void warnAndAssert(const PSTNEvent& in_event);
    // Closes the channel (close_i); the next state is INITIAL.
    void closeChannel(std::string& out_strState);
    // The commands of a state that only a close leaves: any other command is
    // a fault (warnAndAssert).
    bool processCloseOnly(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState);
    // callDropped, and the DEBUG line "Sent eBOARD_CALL_DROPPED from state
    // <name>".
    void reportCallDropped();
    // Stops the tone being played, if any, with in_szDone at DEBUG.
    void stopPlayingTone(const char* in_szDone);

    // Which rows of the service-state table a state follows.
    enum ServiceRows { eROWS_IDLE, eROWS_OUT_OF_SERVICE, eROWS_GOING_IN_SERVICE, eROWS_ALARMED };
    // Command 1 by the service-state table; false (assertion "pSvcStateEvt
    // != 0") when the command is no SetServiceStateEvent.
    bool processServiceState(const PSTNBoardChannelImpl::ImplEvent& in_event, ServiceRows in_eRows,
                             std::string& out_strState);

    // The states do not own this reference, so the channel implementation must outlive every state
    // built over it. It is set once by ChannelState's constructor and cannot be reseated, so a
    // state serves one channel for its whole life.
    KorvaniBoardChannelImplBase& m_boardChannelImpl;
};

// ---- Start-up, service and end ---------------------------------------------

class InitialChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    // The ChannelState(in_impl) here runs only when this class is the most derived one, because a
    // virtual base is built by the most derived class. A class derived from any state below must
    // pass the channel to ChannelState itself, and it does not compile otherwise, since
    // ChannelState has no default constructor.
    explicit InitialChannelState(KorvaniBoardChannelImplBase& in_impl) : ChannelState(in_impl) {}
    // The name is the <state> of the "State[<state>]" log prefix. As closeChannel leading to
    // INITIAL shows, it is also what a transition writes into out_strState to pick the next state,
    // so a renamed state must be renamed wherever that string is written.
    const char* getName() const override { return "INITIAL"; }
    // INITIAL is the only state here with its own line-event handler, so a line event that any
    // other state here receives reaches the base handler.
    bool processLineEvent_i(const KorvaniLineEvent& in_event, std::string& out_strState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

// One of five timed states, with OPEN, GOING_IN_SERVICE, GOING_OUT_OF_SERVICE and
// DROPPING_CALL_PLAYING_INBAND_AUDIO. Each takes its time-out at construction from the concrete
// channel and handles its expiry in processTimeout_i.
class InitializingChannelState : public virtual ChannelState, public TimeoutState<PSTNEvent> {
public:
    // The time-out is handed to TimeoutState when the concrete channel builds the state, so each
    // channel can give INITIALIZING its own length.
    InitializingChannelState(KorvaniBoardChannelImplBase& in_impl, const ACE_Time_Value& in_timeout)
        : ChannelState(in_impl), TimeoutState<PSTNEvent>(in_timeout) {}
    const char* getName() const override { return "INITIALIZING"; }
    // Every state here with an entry action overrides entryAction_i if it is timed and entryAction
    // if it is not.
    void entryAction_i(const PSTNEvent& in_event, std::string& out_strState) override;
    bool processTimeout_i(const TimeoutEvent& in_event, std::string& out_strState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

class OpenChannelState : public virtual ChannelState, public TimeoutState<PSTNEvent> {
public:
    OpenChannelState(KorvaniBoardChannelImplBase& in_impl, const ACE_Time_Value& in_timeout)
        : ChannelState(in_impl), TimeoutState<PSTNEvent>(in_timeout) {}
    const char* getName() const override { return "OPEN"; }
    void entryAction_i(const PSTNEvent& in_event, std::string& out_strState) override;
    bool processTimeout_i(const TimeoutEvent& in_event, std::string& out_strState) override;
    // OPEN, ALARMED, CALLING, CALL_ACCEPTED, CONNECTED and the two dropping states override
    // onStateExit. It receives the next state's name, so their leaving work can differ by
    // destination.
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNextState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

class IdleChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit IdleChannelState(KorvaniBoardChannelImplBase& in_impl) : ChannelState(in_impl) {}
    const char* getName() const override { return "IDLE"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

class OutOfServiceChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit OutOfServiceChannelState(KorvaniBoardChannelImplBase& in_impl) : ChannelState(in_impl) {}
    const char* getName() const override { return "OUT_OF_SERVICE"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

// Both GOING_ states are timed, so a change of service that gets no answer still leads to
// processTimeout_i once the time-out passes.
class GoingInServiceChannelState : public virtual ChannelState, public TimeoutState<PSTNEvent> {
public:
    GoingInServiceChannelState(KorvaniBoardChannelImplBase& in_impl, const ACE_Time_Value& in_timeout)
        : ChannelState(in_impl), TimeoutState<PSTNEvent>(in_timeout) {}
    const char* getName() const override { return "GOING_IN_SERVICE"; }
    void entryAction_i(const PSTNEvent& in_event, std::string& out_strState) override;
    bool processTimeout_i(const TimeoutEvent& in_event, std::string& out_strState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

class GoingOutOfServiceChannelState : public virtual ChannelState, public TimeoutState<PSTNEvent> {
public:
    GoingOutOfServiceChannelState(KorvaniBoardChannelImplBase& in_impl, const ACE_Time_Value& in_timeout)
        : ChannelState(in_impl), TimeoutState<PSTNEvent>(in_timeout) {}
    const char* getName() const override { return "GOING_OUT_OF_SERVICE"; }
    void entryAction_i(const PSTNEvent& in_event, std::string& out_strState) override;
    bool processTimeout_i(const TimeoutEvent& in_event, std::string& out_strState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

class AlarmedChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit AlarmedChannelState(KorvaniBoardChannelImplBase& in_impl) : ChannelState(in_impl) {}
    const char* getName() const override { return "ALARMED"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNextState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

class FinalChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit FinalChannelState(KorvaniBoardChannelImplBase& in_impl) : ChannelState(in_impl) {}
    const char* getName() const override { return "FINAL"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    // FINAL is the only state here with its own call-control handler.
    bool processCallControlEvent_i(const KorvaniCallControlEvent& in_event, std::string& out_strState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

// ---- Calls --------------------------------------------------------------------

class WaitingForCallChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit WaitingForCallChannelState(KorvaniBoardChannelImplBase& in_impl) : ChannelState(in_impl) {}
    const char* getName() const override { return "WAITING_FOR_CALL"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

class CallingChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit CallingChannelState(KorvaniBoardChannelImplBase& in_impl) : ChannelState(in_impl) {}
    const char* getName() const override { return "CALLING"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNextState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

class HandlingGlareChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit HandlingGlareChannelState(KorvaniBoardChannelImplBase& in_impl) : ChannelState(in_impl) {}
    const char* getName() const override { return "HANDLING_GLARE"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

// CALL_OFFERED has an entry action but no command handler of its own, so leaving it on a command
// needs an override in the concrete channel's state.
class CallOfferedChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit CallOfferedChannelState(KorvaniBoardChannelImplBase& in_impl) : ChannelState(in_impl) {}
    const char* getName() const override { return "CALL_OFFERED"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
};

// CALL_ACCEPTED is the only state here with data of its own.
class CallAcceptedChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit CallAcceptedChannelState(KorvaniBoardChannelImplBase& in_impl)
        : ChannelState(in_impl), m_bPlayLocalRingback(false) {}
    const char* getName() const override { return "CALL_ACCEPTED"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNextState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
    bool getPlayLocalRingback() const { return m_bPlayLocalRingback; }

    // The interoperability logger's name before ".183After180".
    static const char* const s_szUAInteropLoggerName;

private:
    void acceptCall(const PSTNBoardChannelImpl::ImplEvent& in_event);
    void signalMediaAvailable();
    // Starts false. It is private and the getter is const, so only this class's own members, such
    // as acceptCall or its entry action, can set it.
    bool m_bPlayLocalRingback;
};

class AnsweringCallChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit AnsweringCallChannelState(KorvaniBoardChannelImplBase& in_impl) : ChannelState(in_impl) {}
    const char* getName() const override { return "ANSWERING_CALL"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

// CONNECTED overrides no entry action, only onStateExit and the command handler.
class ConnectedChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit ConnectedChannelState(KorvaniBoardChannelImplBase& in_impl) : ChannelState(in_impl) {}
    const char* getName() const override { return "CONNECTED"; }
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNextState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

class DroppingCallChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit DroppingCallChannelState(KorvaniBoardChannelImplBase& in_impl) : ChannelState(in_impl) {}
    const char* getName() const override { return "DROPPING_CALL"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNextState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

// The only timed state without an entry action of its own; processTimeout_i runs once the time-out
// given by the concrete channel passes.
class DroppingCallPlayingInbandAudioChannelState : public virtual ChannelState, public TimeoutState<PSTNEvent> {
public:
    DroppingCallPlayingInbandAudioChannelState(KorvaniBoardChannelImplBase& in_impl, const ACE_Time_Value& in_timeout)
        : ChannelState(in_impl), TimeoutState<PSTNEvent>(in_timeout) {}
    const char* getName() const override { return "DROPPING_CALL_PLAYING_INBAND_AUDIO"; }
    bool processTimeout_i(const TimeoutEvent& in_event, std::string& out_strState) override;
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNextState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

class DisconnectedChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit DisconnectedChannelState(KorvaniBoardChannelImplBase& in_impl) : ChannelState(in_impl) {}
    const char* getName() const override { return "DISCONNECTED"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override;
};

} // namespace KorvaniBoardChannelState
} // namespace Telvaro

#endif
