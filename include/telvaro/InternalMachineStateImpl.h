// A state whose behaviour is a whole inner machine.
//
// Entering the state starts the inner machine (goToInitialState); every
// event the outer machine gives the state goes to the inner machine; when
// the inner machine reaches a final state, the state answers that final
// state's name, so the outer machine moves to its own state of that name.
//
// M is the inner machine (a concrete TimeoutStateMachine built from a
// logger).  A concrete outer state also derives from its machine's state
// base and from TimeoutState<E> or NoTimeoutState<E>, and picks these
// operations for entryAction and processEvent:
//
//     class DialState : public virtual LineStateBase, public NoTimeoutState<LineEvent>,
//                       public InternalMachineStateImpl<LineEvent, DialMachine> { ... };
//
// Timer expiries of the inner machine's states must reach it through the
// outer machine: initialise the inner machine with the outer machine as
// timeout processor (getStateMachine().initialize(task, &outer)).
#ifndef TELVARO_INTERNALMACHINESTATEIMPL_H
#define TELVARO_INTERNALMACHINESTATEIMPL_H

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/NamedState.h>

#include <string>

namespace Telvaro {

template <class E, class M, class L = typename M::LoggerType, class SP = typename M::StatePtr>
class InternalMachineStateImpl : public virtual NamedState<E> {
public:
    typedef M InternalMachine;

    explicit InternalMachineStateImpl(const L& in_logger) : m_stateMachine(in_logger) {
        TELVARO_TRACE_SCOPE(m_stateMachine.getLogger(), "InternalMachineStateImpl ctor");
    }
    ~InternalMachineStateImpl() override {}

    // Starts the inner machine from its initial state.
    void entryAction(const E& in_event, std::string& out_strState) override {
        TELVARO_TRACE_SCOPE(m_stateMachine.getLogger(), "InternalMachineStateImpl::entryAction");
        if (!m_stateMachine.goToInitialState(in_event))
            Assertion(false, "m_stateMachine.goToInitialState(in_event)", m_stateMachine.getLogger(),
                      "InternalMachineStateImpl", __LINE__);
        determineOutState(out_strState);
    }

    // Feeds the event to the inner machine; false (with an assertion) when
    // the inner machine fails on it.
    bool processEvent(const E& in_event, std::string& out_strState) override {
        TELVARO_TRACE_SCOPE(m_stateMachine.getLogger(), "InternalMachineStateImpl::processEvent");
        if (m_stateMachine.isInFinalState() || m_stateMachine.processEvent(in_event)) {
            determineOutState(out_strState);
            return true;
        }
        Assertion(false, "0", m_stateMachine.getLogger(), "InternalMachineStateImpl", __LINE__);
        return false;
    }

    // The inner final state's name once the inner machine has finished,
    // this state's own name (stay) before.
    void determineOutState(std::string& out_strState) {
        if (m_stateMachine.isInFinalState()) {
            out_strState = m_stateMachine.getCurrentStateName();
            TELVARO_LOG_DEBUG(m_stateMachine.getLogger(),
                              "InternalMachineStateImpl reached a final state : " << out_strState);
        } else {
            out_strState = this->getName();
        }
    }

    M& getStateMachine() { return m_stateMachine; }
    const M& getStateMachine() const { return m_stateMachine; }

protected:
    M m_stateMachine;
};

} // namespace Telvaro

#endif
