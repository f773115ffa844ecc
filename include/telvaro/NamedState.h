// The basic state interfaces of the state-machine family.  A state tells its
// machine where to go by assigning the next state's name to out_strState;
// assigning its own name means "stay".
#ifndef TELVARO_NAMEDSTATE_H
#define TELVARO_NAMEDSTATE_H

#include <string>

namespace Telvaro {

class NamedStateNoT {
public:
    virtual ~NamedStateNoT() {}
    // The name under which the state is registered in its machine.
    virtual const char* getName() const = 0;
};

template <class E>
class StateInterface {
public:
    virtual ~StateInterface() {}
    // Runs when the machine enters the state; names the next state.
    virtual void entryAction(const E& in_event, std::string& out_strState) = 0;
    // Handles an event in this state; names the next state.  False: the
    // event failed (the machine stays).
    virtual bool processEvent(const E& in_event, std::string& out_strState) = 0;
    // Runs when the machine leaves the state for in_strNextState.
    virtual void onStateExit(const E& /*in_event*/, const std::string& /*in_strNextState*/) {}
};

template <class E>
class NamedState : public StateInterface<E>, public virtual NamedStateNoT {
public:
    ~NamedState() override {}
    // By default a state that is entered stays.
    void entryAction(const E& /*in_event*/, std::string& out_strState) override { out_strState = getName(); }
};

} // namespace Telvaro

#endif
