// The state machine whose timeout states arm their timers on a
// TimerScheduler (normally the owning task) and get their expiries back as
// events.  The machine is the TimeoutProcessor of its states' timers; the
// concrete machine supplies processTimeout, which wraps the expiry in an E
// that is also a TimeoutEvent and hands it to processEvent:
//
//     bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override {
//         return processEvent(MyTimeoutEvent(in_now, in_pData));
//     }
//
// Building: register the states, initialize(task, this), goToInitialState.
// Expiries reach the machine on the scheduler's task thread, which must be
// the thread feeding the machine its events.  They pass the machine's
// expiry gate: a machine being destroyed waits for the expiry on its way
// (see closeToExpiries), so no expiry reaches a destroyed machine.
#ifndef TELVARO_TIMEOUTSTATEMACHINE_H
#define TELVARO_TIMEOUTSTATEMACHINE_H

#include <telvaro/LimitedObjPtr.h>
#include <telvaro/StateMachine.h>
#include <telvaro/TimeoutState.h>
#include <telvaro/TimerScheduler.h>

#include <memory>

namespace Telvaro {

template <class E, class S, class L = Logger,
          class SP = CountedObjPtr<S, ReferenceCount, DeleteCountedObjDeleter<S>>>
class TimeoutStateMachine : public StateMachine<E, S, L, SP>, public virtual TimeoutProcessor {
public:
    typedef StateMachine<E, S, L, SP> StateMachineBase;

    explicit TimeoutStateMachine(const L& in_logger)
        : StateMachineBase(in_logger), m_pExpiryGate(std::make_shared<ExpiryGate>()) {}
    // No expiry reaches the machine from here on; one on its way has
    // returned first.
    ~TimeoutStateMachine() override { closeToExpiries(); }

    // Closes the machine to its timers' expiries: none reaches it once this
    // returns, and an expiry already in the machine has returned (unless it
    // runs on this thread).  A concrete machine whose expiries use its own
    // members calls it first in its destructor; the base destructor calls it
    // in any case.
    void closeToExpiries() { m_pExpiryGate->close(); }
    std::shared_ptr<ExpiryGate> getExpiryGate() const override { return m_pExpiryGate; }

    // Binds every timeout state registered so far to the scheduler and the
    // processor (normally this machine).  False, nothing bound, when either
    // is missing.
    bool initialize(LimitedObjPtr<TimerScheduler> in_pScheduler, LimitedObjPtr<TimeoutProcessor> in_pProcessor) {
        if (in_pScheduler.isNull() || in_pProcessor.isNull()) return false;
        for (typename StateMachineBase::StateHash::iterator it = this->m_stateHash.begin();
             it != this->m_stateHash.end(); ++it) {
            if (it->second.m_pState.isNull()) continue;
            if (TimeoutStateNoT* pTimeoutState = dynamic_cast<TimeoutStateNoT*>(it->second.m_pState.get()))
                pTimeoutState->initialize(in_pScheduler, in_pProcessor);
        }
        return true;
    }

    // Cancels the current state's pending timer, then enters the initial
    // state (no exit action runs).
    bool goToInitialState(const E& in_event) {
        if (this->m_currentStateIter != this->m_stateHash.end() && !this->m_currentStateIter->second.m_pState.isNull()) {
            if (TimeoutStateNoT* pTimeoutState =
                    dynamic_cast<TimeoutStateNoT*>(this->m_currentStateIter->second.m_pState.get()))
                pTimeoutState->cancelTimer();
        }
        return StateMachineBase::goToInitialState(in_event);
    }

    // Supplied by the concrete machine (see above).
    bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override = 0;

private:
    std::shared_ptr<ExpiryGate> m_pExpiryGate;
};

} // namespace Telvaro

#endif
