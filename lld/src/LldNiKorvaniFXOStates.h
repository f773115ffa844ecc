// The FXO channel states (internal to the FXO line driver): start-up,
// inbound calls, outbound calls and clearing.  CALL_PROCESSING is in
// LldNiKorvaniFXOCallProcessingState.h.
#ifndef LLD_LLDNIKORVANIFXOSTATES_H
#define LLD_LLDNIKORVANIFXOSTATES_H

#include "LldNiKorvaniFXO.h"

namespace Telvaro {

// What every FXO state shares: the line as an FXO line, and the stay /
// unexpected / received helpers.
class LldNiKorvaniFXO::FXOStateBase {
public:
    // Keeps only a reference to the line driver, so the driver must outlive every state built on
    // it; the state never owns or frees it.
    explicit FXOStateBase(LldNiKorvaniFXO& in_line) : m_fxoChannelImpl(in_line) {}
    virtual ~FXOStateBase() {}

protected:
    // This is a reference member, so FXOStateBase and every FXO state that derives from it cannot
    // be copy-assigned. Each state reaches its line through this reference rather than through a
    // copy.
    LldNiKorvaniFXO& m_fxoChannelImpl;
};

// Ends by opening a public section that it never closes. Every member written after it in a class
// body is therefore public, including the fields below. The override keyword means both event
// handlers must already be virtual in the analog base state.
#define FXO_STATE_COMMON(Class)                                                                                    \
public:                                                                                                            \
    explicit Class(LldNiKorvaniFXO& in_line);                                                                       \
    bool processZurediduCasEvent_i(const KorvaniAnalogZurediduCasEvent& in_event, std::string& out_strState) override; \
    bool processBoardManagerEvent_i(const KorvaniAnalogBoardManagerEvent& in_event, std::string& out_strState) override;

// Each FXO state pairs a generic analog state, which supplies the state-machine hooks, with
// FXOStateBase, which supplies the line reference. Overrides here specialise the generic state for
// an FXO line.
class LldNiKorvaniFXO::FXOInitialChannelState : public LldNiKorvaniAnalogState::InitialChannelState, public FXOStateBase {
    FXO_STATE_COMMON(FXOInitialChannelState)
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    // Unlike the other FXO states, only the initial state handles line-driver events itself.
    bool processLldEvent_i(const KorvaniAnalogLldEvent& in_event, std::string& out_strState) override;
};

class LldNiKorvaniFXO::FXOInitializingChannelState : public LldNiKorvaniAnalogState::InitializingChannelState,
                                                     public FXOStateBase {
    FXO_STATE_COMMON(FXOInitializingChannelState)
    void entryAction_i(const PSTNEvent& in_event, std::string& out_strState) override;
    bool processTimeout_i(const TimeoutEvent& in_event, std::string& out_strState) override;
};

class LldNiKorvaniFXO::FXOIdleChannelState : public LldNiKorvaniAnalogState::IdleChannelState, public FXOStateBase {
    FXO_STATE_COMMON(FXOIdleChannelState)
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    // Idle is the only FXO state that handles channel-state events itself.
    bool processChannelStateEvent_i(const KorvaniAnalogChannelStateEvent& in_event, std::string& out_strState) override;
};

class LldNiKorvaniFXO::FXOCallDetectedChannelState : public LldNiKorvaniAnalogState::CallDetectedChannelState,
                                                     public FXOStateBase {
    FXO_STATE_COMMON(FXOCallDetectedChannelState)
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
};

class LldNiKorvaniFXO::FXOCallDetectedGlareChannelState
    : public LldNiKorvaniAnalogState::CallDetectedGlareChannelState, public FXOStateBase {
    FXO_STATE_COMMON(FXOCallDetectedGlareChannelState)
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
};

// Waiting for rings uses both entryAction_i and onStateExit, so it has its own work to do on the
// way in and on the way out.
class LldNiKorvaniFXO::FXOWaitForRingsChannelState : public LldNiKorvaniAnalogState::WaitForRingsChannelState,
                                                     public FXOStateBase {
    FXO_STATE_COMMON(FXOWaitForRingsChannelState)
    void entryAction_i(const PSTNEvent& in_event, std::string& out_strState) override;
    // Receives the next state's name in in_strNext, so the work done on exit can depend on where
    // the machine goes next.
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNext) override;
    bool processTimeout_i(const TimeoutEvent& in_event, std::string& out_strState) override;
    // Ring counter limited to 0 through 65535. It has no default member initializer, so it must be
    // set before its first read.
    std::uint16_t m_usRingCount;
};

class LldNiKorvaniFXO::FXOWaitForDelayChannelState : public LldNiKorvaniAnalogState::WaitForDelayChannelState,
                                                     public FXOStateBase {
    FXO_STATE_COMMON(FXOWaitForDelayChannelState)
    bool processTimeout_i(const TimeoutEvent& in_event, std::string& out_strState) override;
};

class LldNiKorvaniFXO::FXOCallRcvChannelState : public LldNiKorvaniAnalogState::CallRcvChannelState,
                                                public FXOStateBase {
    FXO_STATE_COMMON(FXOCallRcvChannelState)
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNext) override;
    // Has no default member initializer, unlike m_bFarEndCleared, so its value is indeterminate
    // until it is assigned.
    bool m_bResetBits;
};

// This state has no generic analog counterpart. It derives from ChannelState directly and gets its
// timing from AnalogTimedState. Because ChannelState is a virtual base, it shares one subobject
// with any other base that also inherits ChannelState virtually.
class LldNiKorvaniFXO::FXOClearingInboundCall : public virtual LldNiKorvaniAnalogState::ChannelState,
                                                public AnalogTimedState,
                                                public FXOStateBase {
    FXO_STATE_COMMON(FXOClearingInboundCall)
    const char* getName() const override { return "CLEARING_INBOUND_CALL"; }
    void entryAction_i(const PSTNEvent& in_event, std::string& out_strState) override;
    bool processTimeout_i(const TimeoutEvent& in_event, std::string& out_strState) override;
};

class LldNiKorvaniFXO::FXOServiceRequestChannelState : public LldNiKorvaniAnalogState::ServiceRequestChannelState,
                                                       public FXOStateBase {
    FXO_STATE_COMMON(FXOServiceRequestChannelState)
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    // Signal names held by the service-request state between entry and later processing.
    StringVector m_vSignals;
};

// This class does not use FXO_STATE_COMMON. It declares the CAS handler but not
// processBoardManagerEvent_i, so board-manager events go to the base-class handler. It also
// declares processMediaEptProcessorEvent_i, which lets it react to media-endpoint events.
class LldNiKorvaniFXO::FXOWaitForDialToneChannelState
    : public LldNiKorvaniAnalogState::WaitForDialToneChannelState, public FXOStateBase {
public:
    explicit FXOWaitForDialToneChannelState(LldNiKorvaniFXO& in_line);
    bool processZurediduCasEvent_i(const KorvaniAnalogZurediduCasEvent& in_event, std::string& out_strState) override;
    bool processMediaEptProcessorEvent_i(const LldMediaEptProcessorEvent& in_event, std::string& out_strState) override;
    void entryAction_i(const PSTNEvent& in_event, std::string& out_strState) override;
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNext) override;
    bool processTimeout_i(const TimeoutEvent& in_event, std::string& out_strState) override;
};

// Declared by hand like the dial-tone state. It likewise has no processBoardManagerEvent_i
// override, so board-manager events fall through to ServiceRequestFailedChannelState.
class LldNiKorvaniFXO::FXOServiceRequestFailedChannelState
    : public LldNiKorvaniAnalogState::ServiceRequestFailedChannelState, public FXOStateBase {
public:
    explicit FXOServiceRequestFailedChannelState(LldNiKorvaniFXO& in_line);
    bool processZurediduCasEvent_i(const KorvaniAnalogZurediduCasEvent& in_event, std::string& out_strState) override;
    void entryAction_i(const PSTNEvent& in_event, std::string& out_strState) override;
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNext) override;
    bool processTimeout_i(const TimeoutEvent& in_event, std::string& out_strState) override;
};

// CONNECTED also watches the far end: loop current opening, the battery
// polarity going back to normal (lines supervised by polarity) and the
// configured disconnect tones each tell the stack that the far end cleared
// (a1 b1, as for a caller who hangs up before the answer); the stack then
// releases the call as usual.
class LldNiKorvaniFXO::FXOConnectedChannelState : public LldNiKorvaniAnalogState::ConnectedChannelState,
                                                  public FXOStateBase {
    FXO_STATE_COMMON(FXOConnectedChannelState)
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNext) override;
    // Media-endpoint events reach this state through this override; the class comment says the
    // configured disconnect tones are among the far-end-cleared signals it watches.
    bool processMediaEptProcessorEvent_i(const LldMediaEptProcessorEvent& in_event, std::string& out_strState) override;

private:
    // Called with a C string that names how the far end cleared, so that each detection path can
    // report its own cause.
    void farEndCleared(const char* in_szHow);
    // Names of the disconnect tones watched while the call is connected.
    StringVector m_vDisconnectSignals;
    // The only field in these states with a default member initializer. It starts false each time
    // a FXOConnectedChannelState object is constructed.
    bool m_bFarEndCleared = false;
};

// The disconnecting state overrides entry, exit and timeout, so it has a bounded wait on the way
// out of a call.
class LldNiKorvaniFXO::FXODisconnectingChannelState : public LldNiKorvaniAnalogState::DisconnectingChannelState,
                                                      public FXOStateBase {
    FXO_STATE_COMMON(FXODisconnectingChannelState)
    void entryAction_i(const PSTNEvent& in_event, std::string& out_strState) override;
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNext) override;
    bool processTimeout_i(const TimeoutEvent& in_event, std::string& out_strState) override;
};

} // namespace Telvaro

#endif
