// The channel states of an analog line's machine.
//
// ChannelState turns every analog event into a call of one handler per
// kind (board report, stack CAS command, line driver event, media event,
// service state) whose default warns that the event is unexpected and keeps
// the state; four defaults keep the line's flags up to date and take a
// stopped line to FINAL.  OUT_OF_SERVICE, ALARMED, DISCONNECTED and FINAL
// are complete; the other thirteen base states only carry their names and
// their timed nature (the FXO line derives its own from them).
//
// Log lines: "B-Channel(<ch>-c1) [<STATE>] ..." on the line's call logger;
// operator messages "Module[lld]; Channel[<ch>-c1]; State[<STATE>] ..." on
// "voxmantle.pstn.analog.message".
#ifndef LLD_LLDNIKORVANIANALOGSTATE_H
#define LLD_LLDNIKORVANIANALOGSTATE_H

#include "LldMediaEptProcessorEvent.h"

#include <telvaro/CallLogger.h>
#include <telvaro/Logger.h>
#include <telvaro/NoSizeMemAllocatorT.h>
#include <telvaro/StateMachineWithEventQueue.h>
#include <telvaro/TimeoutState.h>

#include "AnalogTimedState.h"

#include <string>

namespace Telvaro {

class LldNiKorvaniAnalog;

// "voxmantle.pstn.analog.message".
const Logger& AnalogMessageLogger();

// A state's log line on the line's logger, with the state's prefix.
#define ANALOG_STATE_LOG(state, level, expr)                                                              \
    TELVARO_LOG((state).lineLogger(), level,                                                              \
                "B-Channel(" << (state).lineChannelName() << "-c1) [" << (state).getName() << "] " << expr)
// An operator message; expr starts with "] ".
#define ANALOG_STATE_MSG(state, level, expr)                                                              \
    TELVARO_LOG(::Telvaro::AnalogMessageLogger(), level,                                                  \
                "Module[lld]; Channel[" << (state).lineChannelName() << "-c1]; State[" << (state).getName()  \
                                        << expr)

namespace LldNiKorvaniAnalogState {

class ChannelState : public virtual TimeoutStateInterface<PSTNEvent>, public StateMachineWithEventQueueState {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("ChannelState")

    explicit ChannelState(LldNiKorvaniAnalog& in_line) : m_analogChannelImpl(in_line) {}
    ~ChannelState() override {}

    bool processEvent_i(const PSTNEvent& in_event, std::string& out_strState) override;
    virtual bool processZurediduCasEvent_i(const KorvaniAnalogZurediduCasEvent& in_event, std::string& out_strState);
    virtual bool processLldEvent_i(const KorvaniAnalogLldEvent& in_event, std::string& out_strState);
    virtual bool processBoardManagerEvent_i(const KorvaniAnalogBoardManagerEvent& in_event, std::string& out_strState);
    virtual bool processMediaEptProcessorEvent_i(const LldMediaEptProcessorEvent& in_event, std::string& out_strState);
    virtual bool processChannelStateEvent_i(const KorvaniAnalogChannelStateEvent& in_event, std::string& out_strState);

    // WARN "... Unexpected event (<event>). Ignored".
    void warnUnexpectedEvent(const PSTNEvent& in_event) const;
    // WARN "... Unexpected event <event> in state <STATE>".
    void warnUnexpectedInState(const PSTNEvent& in_event) const;
    // DEBUG "... Received: <event> in state <STATE>".
    void debugReceived(const PSTNEvent& in_event) const;

    const CallLogger& lineLogger() const;
    const std::string& lineChannelName() const;

protected:
    LldNiKorvaniAnalog& m_analogChannelImpl;
};

// Sets the four bits (c and d 0) as the line's next outgoing pattern.
void writeBits(LldNiKorvaniAnalog& io_line, unsigned in_uiA, unsigned in_uiB, unsigned in_uiC = 0, unsigned in_uiD = 0);

#define ANALOG_NAMED_UNTIMED_STATE(Class, Name)                                                    \
    class Class : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {                  \
    public:                                                                                        \
        explicit Class(LldNiKorvaniAnalog& in_line) : ChannelState(in_line) {}                     \
        const char* getName() const override { return Name; }                                      \
    };
#define ANALOG_NAMED_TIMED_STATE(Class, Name)                                                      \
    class Class : public virtual ChannelState, public AnalogTimedState {                           \
    public:                                                                                        \
        Class(LldNiKorvaniAnalog& in_line, const ACE_Time_Value& in_timeout)                       \
            : ChannelState(in_line), AnalogTimedState(in_timeout) {}                               \
        const char* getName() const override { return Name; }                                      \
    };

class InitialChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit InitialChannelState(LldNiKorvaniAnalog& in_line) : ChannelState(in_line) {}
    const char* getName() const override { return "INITIAL"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
};

class InitializingChannelState : public virtual ChannelState, public AnalogTimedState {
public:
    InitializingChannelState(LldNiKorvaniAnalog& in_line, const ACE_Time_Value& in_timeout)
        : ChannelState(in_line), AnalogTimedState(in_timeout) {}
    const char* getName() const override { return "INITIALIZING"; }
    void entryAction_i(const PSTNEvent& in_event, std::string& out_strState) override;
};

ANALOG_NAMED_UNTIMED_STATE(IdleChannelState, "IDLE")
ANALOG_NAMED_UNTIMED_STATE(CallDetectedChannelState, "CALL_DETECTED")
ANALOG_NAMED_UNTIMED_STATE(CallDetectedGlareChannelState, "CALL_DETECTED_GLARE")
ANALOG_NAMED_UNTIMED_STATE(CallRcvChannelState, "CALL_RCV")
ANALOG_NAMED_TIMED_STATE(WaitForRingsChannelState, "WAIT_FOR_RINGS")
ANALOG_NAMED_TIMED_STATE(WaitForDelayChannelState, "WAIT_FOR_DELAY")
ANALOG_NAMED_UNTIMED_STATE(ServiceRequestChannelState, "SERVICE_REQUEST")
ANALOG_NAMED_TIMED_STATE(WaitForDialToneChannelState, "WAIT_FOR_DIAL_TONE")
ANALOG_NAMED_TIMED_STATE(ServiceRequestFailedChannelState, "SERVICE_REQUEST_FAILED")
ANALOG_NAMED_UNTIMED_STATE(ConnectedChannelState, "CONNECTED")
ANALOG_NAMED_TIMED_STATE(DisconnectingChannelState, "DISCONNECTING")

class OOSChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit OOSChannelState(LldNiKorvaniAnalog& in_line) : ChannelState(in_line) {}
    const char* getName() const override { return "OUT_OF_SERVICE"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNext) override;
    bool processChannelStateEvent_i(const KorvaniAnalogChannelStateEvent& in_event, std::string& out_strState) override;
    bool processBoardManagerEvent_i(const KorvaniAnalogBoardManagerEvent& in_event, std::string& out_strState) override;
};

class AlarmedChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit AlarmedChannelState(LldNiKorvaniAnalog& in_line) : ChannelState(in_line) {}
    const char* getName() const override { return "ALARMED"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNext) override;
    bool processBoardManagerEvent_i(const KorvaniAnalogBoardManagerEvent& in_event, std::string& out_strState) override;
};

class DisconnectedChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit DisconnectedChannelState(LldNiKorvaniAnalog& in_line) : ChannelState(in_line) {}
    const char* getName() const override { return "DISCONNECTED"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
    void onStateExit(const PSTNEvent& in_event, const std::string& in_strNext) override;
};

class FinalChannelState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit FinalChannelState(LldNiKorvaniAnalog& in_line) : ChannelState(in_line) {}
    const char* getName() const override { return "FINAL"; }
    void entryAction(const PSTNEvent& in_event, std::string& out_strState) override;
};

} // namespace LldNiKorvaniAnalogState
} // namespace Telvaro

#endif
