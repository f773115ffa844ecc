// The non-template base of the state-machine templates: the initial state's
// name, a scratch text for state names and the flags of the guards that the
// templates hold around event processing and around that scratch text.
#ifndef TELVARO_STATEMACHINENOT_H
#define TELVARO_STATEMACHINENOT_H

#include <string>

namespace Telvaro {

class Logger;

class StateMachineNoT {
public:
    // Both flags false, no scratch text, the initial state not named yet.
    StateMachineNoT();
    // Only the initial state name is taken over: a copy starts unguarded with
    // an empty scratch text, even when made while the source is busy.
    StateMachineNoT(const StateMachineNoT& in_other);
    // Clears both flags and takes the initial state name; the scratch text is
    // left as it is.  Self-assignment changes nothing.
    StateMachineNoT& operator=(const StateMachineNoT& in_other);
    virtual ~StateMachineNoT();

    // Names the initial state.  A null name is refused with an assertion
    // failure and leaves the name unchanged.
    virtual void setInitialStateName(const char* in_szName);

    // The name an unnamed state has: "StateMachineNoTUndefStateName".
    static const std::string& getUndefStateName() {
        static const std::string s_strUndefStateName("StateMachineNoTUndefStateName");
        return s_strUndefStateName;
    }
    const std::string& getInitialStateName() const { return m_strInitialStateName; }

    // The logger "voxmantle.infra.StateMachine".
    static const Logger& getDefaultLogger();

protected:
    // Set while an event is processed (RecursivityGuard).
    bool m_bProcessingEvent;
    // Scratch text for a state name; nothing in it survives between two uses.
    std::string m_strStateName;
    // Set while m_strStateName is in use (ScratchMemberGuard).
    bool m_bStateNameInUse;
    std::string m_strInitialStateName;
};

} // namespace Telvaro

#endif
