// Test support: a concrete board channel as a gateway program would write
// one, over the simulated network interface and media engine.
//
// Its pure operations write to a journal and answer what the test sets.
// Its states are the library's, each able to move on a MoveEvent (a
// call-control event naming the next state), as a concrete channel moves
// its machine on board events; CALL_OFFERED also moves to CALL_ACCEPTED on
// acceptCall when bAcceptMoves is set.  "RELEASE_REQUEST" is a plain state.
#ifndef NETIF_TESTS_TESTBOARDCHANNEL_H
#define NETIF_TESTS_TESTBOARDCHANNEL_H

#include "KorvaniBoardChannelImpl.h"
#include "KorvaniBoardChannelState.h"

#include <media/SimMediaEngine.h>
#include <pstn/SimGatewayNetIf.h>

#include <string>
#include <vector>

namespace Telvaro {
namespace Test {

using namespace KorvaniBoardChannelState;

// A call-control event whose only payload is the name of the state the machine should enter next.
class MoveEvent : public KorvaniCallControlEvent {
public:
    MoveEvent(const char* in_szChannel, const std::string& in_strTarget)
        : KorvaniCallControlEvent(in_szChannel), m_strTarget(in_strTarget) {}
    // The copy keeps m_strTarget, so a cloned event still names the same target.
    Cloneable* clone() const override { return new MoveEvent(*this); }
    std::string m_strTarget;
};

// Wraps a library channel state so that a MoveEvent moves it to the state the event names. Every
// other call-control event keeps the wrapped state's own handling.
template <class Base>
class Movable : public Base {
public:
    template <class... A>
    explicit Movable(KorvaniBoardChannelImplBase& in_impl, A... in_args) : ChannelState(in_impl), Base(in_impl, in_args...) {}
    bool processCallControlEvent_i(const KorvaniCallControlEvent& in_event, std::string& out_strState) override {
        // Returning true with the target name asks the machine to move there, e.g. moveTo("IDLE")
        // from INITIALIZING.
        if (const MoveEvent* pMove = dynamic_cast<const MoveEvent*>(&in_event)) {
            out_strState = pMove->m_strTarget;
            return true;
        }
        return Base::processCallControlEvent_i(in_event, out_strState);
    }
};

// Declared early because newCallOffered, used in the constructor, can only be defined once this
// class is complete.
class TestCallOffered;

// A plain state without a timeout, named RELEASE_REQUEST; the command table expects DISCONNECTED
// to move here on either drop command.
class ReleaseRequestState : public virtual ChannelState, public NoTimeoutState<PSTNEvent> {
public:
    explicit ReleaseRequestState(KorvaniBoardChannelImplBase& in_impl) : ChannelState(in_impl) {}
    const char* getName() const override { return "RELEASE_REQUEST"; }
};

// Implements each pure operation by recording its call in journal and returning the matching
// result flag. The states are registered once, in the constructor.
class TestBoardChannel : public KorvaniBoardChannelImplBase {
public:
    // KorvaniBoardChannel is initialized directly for the same virtual-base reason as in Movable;
    // both bases get the same engine and name.
    TestBoardChannel(PSTNGatewayNetIfImpl& in_netIf, KorvaniMediaEngine* in_pEngine, const char* in_szName,
                     bool in_bNetworkSide, Logger& in_logger)
        : KorvaniBoardChannel(LimitedObjPtr<KorvaniMediaEngine>(in_pEngine), in_szName, in_logger, eDIR_BOTH),
          KorvaniBoardChannelImplBase(in_netIf, LimitedObjPtr<KorvaniMediaEngine>(in_pEngine), in_szName,
                                      in_bNetworkSide, in_logger, eDIR_BOTH) {
        // The one-second timeout shared by every timed state.
        const ACE_Time_Value timeout(1);
        // Each state is registered under its own getName(), which is the name that MoveEvent
        // targets and state() return.
        add(new Movable<InitializingChannelState>(*this, timeout));
        add(new Movable<OpenChannelState>(*this, timeout));
        add(new Movable<IdleChannelState>(*this));
        add(new Movable<WaitingForCallChannelState>(*this));
        add(new Movable<CallingChannelState>(*this));
        add(new Movable<HandlingGlareChannelState>(*this));
        // CALL_OFFERED is the only state not built with Movable directly, so that acceptCall can
        // move it on to CALL_ACCEPTED.
        add(newCallOffered());
        add(new Movable<CallAcceptedChannelState>(*this));
        add(new Movable<AnsweringCallChannelState>(*this));
        add(new Movable<ConnectedChannelState>(*this));
        add(new Movable<DroppingCallChannelState>(*this));
        add(new Movable<DroppingCallPlayingInbandAudioChannelState>(*this, timeout));
        add(new Movable<DisconnectedChannelState>(*this));
        add(new Movable<OutOfServiceChannelState>(*this));
        add(new Movable<GoingInServiceChannelState>(*this, timeout));
        add(new Movable<GoingOutOfServiceChannelState>(*this, timeout));
        add(new Movable<AlarmedChannelState>(*this));
        add(new Movable<ReleaseRequestState>(*this));
    }
    ~TestBoardChannel() override {}

    // The ring type is recorded by its numeric value, so the test sees e.g. "acceptCall_i("
    // followed by that number and ")".
    bool acceptCall_i(RingType in_eRing) override { return note("acceptCall_i(" + std::to_string(in_eRing) + ")", bAcceptResult); }
    bool answerCall_i() override { return note("answerCall_i", bAnswerResult); }
    bool close_i() override { return note("close_i", true); }
    // The failure is recorded by getFailure(); the command table expects "dropCall_i(1)" after a
    // drop with BUSY_CONN_FAILURE.
    bool dropCall_i(const ConnectionFailureType& in_failure) override {
        return note("dropCall_i(" + std::to_string(in_failure.getFailure()) + ")", true);
    }
    bool dropCall_i() override { return note("dropCall_i()", true); }
    bool initialize_i() override { return note("initialize_i", true); }
    bool waitForCall_i() override { return note("waitForCall_i", bWaitResult); }
    bool acceptCallAlerting(RingType in_eRing, bool in_bRemote) override {
        return note("acceptCallAlerting(" + std::to_string(in_eRing) + "," + (in_bRemote ? "remote" : "local") + ")",
                    bAlertingResult);
    }
    // Answered from iRingbackMode and not recorded in journal.
    int getInbandRingbackMode_i() override { return iRingbackMode; }
    bool setChannelServiceState_i(int in_iStatus) override {
        return note("setChannelServiceState_i(" + std::to_string(in_iStatus) + ")", true);
    }

    // Moves the machine by a call-control event, as a board event would.
    bool moveTo(const std::string& in_strState) { return processEvent(MoveEvent(getName(), in_strState)); }
    // Returns a reference to the machine's current state name.
    const std::string& state() const { return getCurrentStateName(); }

    // Every recorded operation in call order; the tests clear it before the command they check.
    std::vector<std::string> journal;
    bool bAcceptResult = true;
    bool bAnswerResult = true;
    bool bWaitResult = true;
    bool bAlertingResult = true;
    int iRingbackMode = 0;
    // Read by TestCallOffered on each accept; the command table clears it after the channel is
    // placed, so a later accept in CALL_OFFERED falls to the library state.
    bool bAcceptMoves = true;

private:
    // The machine takes the state through StatePtr, and the state is registered under the name
    // copied from getName().
    void add(ChannelState* in_pState) {
        const std::string strName(in_pState->getName());
        KorvaniBoardChannelMachine::addState(strName.c_str(), StatePtr(in_pState));
    }
    // Records the call text and passes the preset result through unchanged.
    bool note(const std::string& in_str, bool in_bResult) {
        journal.push_back(in_str);
        return in_bResult;
    }
    ChannelState* newCallOffered();
};

// CALL_OFFERED of the concrete channel: acceptCall leads to CALL_ACCEPTED.
class TestCallOffered : public Movable<CallOfferedChannelState> {
public:
    // ChannelState is initialized here too, as a virtual base constructed by this most derived
    // class.
    TestCallOffered(TestBoardChannel& in_channel)
        : ChannelState(in_channel), Movable<CallOfferedChannelState>(in_channel), m_channel(in_channel) {}
    // Intercepts only the accept-call implementation event, and only while bAcceptMoves is set;
    // all other events go to the library CALL_OFFERED handling.
    bool processBoardImplEvent_i(const PSTNBoardChannelImpl::ImplEvent& in_event, std::string& out_strState) override {
        if (m_channel.bAcceptMoves && in_event.getImplEventType() == PSTNBoardChannelImpl::eACCEPT_CALL) {
            out_strState = "CALL_ACCEPTED";
            return true;
        }
        return CallOfferedChannelState::processBoardImplEvent_i(in_event, out_strState);
    }

private:
    // The owning channel, read for bAcceptMoves; this state must not outlive the channel.
    TestBoardChannel& m_channel;
};

// Defined inline in the header because it needs TestCallOffered complete.
inline ChannelState* TestBoardChannel::newCallOffered() { return new TestCallOffered(*this); }

} // namespace Test
} // namespace Telvaro

#endif
