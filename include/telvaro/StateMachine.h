// Event-driven state machine whose states are objects registered by name.
//
// An event given to processEvent is handled by the current state, which
// answers with the name of the next state; the machine then runs the exit
// action of the state it leaves and the entry action of the state it enters.
// An entry action may itself name a further state, so transitions chain
// until a state stays.  A FINAL_STATE never moves, whatever it answers.
//
// Building a machine (usually in the concrete machine's constructor):
//     setInitialStateName("Idle");
//     setInitialState(SP(new IdleState));
//     addState("Busy", SP(new BusyState));
//     addState("Done", SP(), FINAL_STATE);     // a final state may have no object
//     goToInitialState(startEvent);
//
// A machine belongs to one thread (its task's); it has no lock.  A nested
// processEvent on the same machine (a state feeding its own machine) is a
// contract breach: the recursion guard reports it.
//
// E: the event type (an EventIf); S: the state base type (derives virtually
// from NamedState<E>); L: the logger type; SP: the counted holder of states.
#ifndef TELVARO_STATEMACHINE_H
#define TELVARO_STATEMACHINE_H

#include <telvaro/Assertion.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/EventProcessor.h>
#include <telvaro/Logger.h>
#include <telvaro/NamedState.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/ReferenceCount.h>
#include <telvaro/StateMachineNoT.h>

#include <string>
#include <unordered_map>

namespace Telvaro {

template <class E, class S, class L = Logger,
          class SP = CountedObjPtr<S, ReferenceCount, DeleteCountedObjDeleter<S>>>
class StateMachine : public StateMachineNoT, public virtual EventProcessor<E>, public virtual ObjectWithLogger<L> {
public:
    typedef E EventType;
    typedef S StateBaseType;
    typedef L LoggerType;
    typedef SP StatePtr;

    enum StateType { INITIAL_STATE = 0, NORMAL_STATE = 1, FINAL_STATE = 2 };

    struct StateData {
        StateData() : m_pState(), m_stateType(NORMAL_STATE) {}
        StateData(const SP& in_pState, StateType in_type) : m_pState(in_pState), m_stateType(in_type) {}
        SP m_pState;  // null only for a final state
        StateType m_stateType;
    };
    typedef std::unordered_map<std::string, StateData> StateHash;

    explicit StateMachine(const L& in_logger)
        : EventProcessor<E>(), ObjectWithLogger<L>(in_logger), StateMachineNoT(), m_stateHash(),
          m_currentStateIter() {
        // A class deriving from this one initialises the virtual logger base
        // itself (by default with the product root logger): the machine's
        // logger is the one given here in every case.
        this->m_logger = in_logger;
        m_stateHash.reserve(100);
        m_currentStateIter = m_stateHash.end();
    }
    ~StateMachine() override {}
    StateMachine(const StateMachine&) = delete;
    StateMachine& operator=(const StateMachine&) = delete;

    // Names the initial state.  The state registered under the old name (if
    // any) becomes a NORMAL_STATE, the one under the new name (if any) the
    // INITIAL_STATE; the machine is left without a current state.
    void setInitialStateName(const char* in_szName) override {
        if (!in_szName) {
            StateMachineNoT::setInitialStateName(in_szName);  // refuses it with an assertion
            return;
        }
        typename StateHash::iterator it = m_stateHash.find(m_strInitialStateName);
        if (it != m_stateHash.end()) {
            assertion(it->second.m_stateType == INITIAL_STATE, "m_currentStateIter->second.m_stateType == INITIAL_STATE",
                      __LINE__);
            it->second.m_stateType = NORMAL_STATE;
        }
        StateMachineNoT::setInitialStateName(in_szName);
        it = m_stateHash.find(m_strInitialStateName);
        if (it != m_stateHash.end()) it->second.m_stateType = INITIAL_STATE;
        m_currentStateIter = m_stateHash.end();
    }

    // Registers in_pState as the initial state, under the initial state name.
    void setInitialState(SP in_pState) {
        if (m_strInitialStateName == getUndefStateName())
            assertion(false, "m_strStateName != getUndefStateName()", __LINE__);
        const std::string strCurrent = getCurrentStateName();
        StateData& data = m_stateHash[m_strInitialStateName];
        data.m_pState = in_pState;
        data.m_stateType = INITIAL_STATE;
        refindCurrentState(strCurrent);
    }

    // Registers a state other than the initial one; false for the initial
    // state's name, for INITIAL_STATE and for a name already registered.
    bool addState(const char* in_szName, SP in_pState, StateType in_stateType) {
        if (!in_szName) {
            assertion(false, "in_szName != 0", __LINE__);
            return false;
        }
        const std::string strStateName(in_szName);
        if (strStateName == getInitialStateName()) {
            assertion(false, "strStateName != getInitialStateName()", __LINE__);
            return false;
        }
        if (in_stateType == INITIAL_STATE) {
            assertion(false, "in_stateType != INITIAL_STATE", __LINE__);
            return false;
        }
        // Inserting may reorganise the table: find the current state again
        // by name afterwards.
        const std::string strCurrent = getCurrentStateName();
        std::pair<typename StateHash::iterator, bool> insertionResult =
            m_stateHash.insert(typename StateHash::value_type(strStateName, StateData(in_pState, in_stateType)));
        if (!insertionResult.second) {
            TELVARO_LOG_ERROR(this->getLogger(), "Duplicate state name: " << strStateName);
            assertion(false, "insertionResult.second", __LINE__);
            return false;
        }
        return refindCurrentState(strCurrent);
    }
    bool addState(const char* in_szName, SP in_pState) { return addState(in_szName, in_pState, NORMAL_STATE); }

    // Enters the initial state with in_event, running its entry action (and
    // any chain it starts).  No exit action runs for the state left.
    bool goToInitialState(const E& in_event) {
        {
            ScratchMemberGuard scratchGuard(m_bStateNameInUse);
            m_currentStateIter = m_stateHash.find(m_strInitialStateName);
            if (m_currentStateIter == m_stateHash.end()) {
                assertion(false, "m_currentStateIter != m_stateHash.end()", __LINE__);
                return false;
            }
            if (m_currentStateIter->second.m_stateType != INITIAL_STATE)
                assertion(false, "m_currentStateIter->second.m_stateType == INITIAL_STATE", __LINE__);
            if (m_currentStateIter->second.m_pState.isNull()) {
                assertion(false, "! m_currentStateIter->second.m_pState.isNull()", __LINE__);
                return false;
            }
            TELVARO_LOG_DEBUG(this->getLogger(), "--> " << m_currentStateIter->first);
        }
        return entryAction(in_event);
    }

    // True when the event was handled (also when ignored); false when there
    // is no current state, the current state has no object and is not final,
    // the state failed the event, or the next state is not registered (the
    // machine is then left without a current state).
    bool processEvent(const E& in_event) override {
        RecursivityGuard recursivityGuard(m_bProcessingEvent);
        if (m_currentStateIter == m_stateHash.end()) {
            assertion(false, "m_currentStateIter != m_stateHash.end()", __LINE__);
            return false;
        }
        const typename StateHash::iterator itCurrent = m_currentStateIter;
        if (itCurrent->second.m_pState.isNull()) {
            if (itCurrent->second.m_stateType == FINAL_STATE) return true;
            assertion(false, "m_currentStateIter->second.m_stateType == FINAL_STATE", __LINE__);
            return false;
        }
        {
            ScratchMemberGuard scratchGuard(m_bStateNameInUse);
            // Held for the call: the state object stays alive even if the
            // table entry is replaced meanwhile.
            const SP pState = itCurrent->second.m_pState;
            m_strStateName = getUndefStateName();
            if (!pState->processEvent(in_event, m_strStateName)) {
                TELVARO_LOG_ERROR(this->getLogger(), "state->processEvent failed");
                return false;
            }
            if (m_strStateName == getUndefStateName()) {
                TELVARO_LOG_WARN(this->getLogger(),
                                 "Software error ? Looks like you are not setting the out state name in "
                                     << itCurrent->first << "::processEvent. Ignoring event");
                m_strStateName = itCurrent->first;
            }
            if (itCurrent->second.m_stateType == FINAL_STATE) return true;
            if (m_strStateName == itCurrent->first) return true;
            TELVARO_LOG_DEBUG(this->getLogger(), itCurrent->first << " --> " << m_strStateName);
            m_currentStateIter = m_stateHash.find(m_strStateName);
            if (m_currentStateIter == m_stateHash.end()) {
                TELVARO_LOG_ERROR(this->getLogger(), "unable to transition to " << m_strStateName);
                return false;
            }
            pState->onStateExit(in_event, m_strStateName);
        }
        return entryAction(in_event);
    }

    // --- Inspection ---
    bool hasCurrentState() const { return m_currentStateIter != m_stateHash.end(); }
    // The current state's name; the undefined name when there is none.
    const std::string& getCurrentStateName() const {
        return hasCurrentState() ? m_currentStateIter->first : getUndefStateName();
    }
    // The current state's object; null when there is none (or a final state
    // without object).
    SP getCurrentState() const { return hasCurrentState() ? m_currentStateIter->second.m_pState : SP(); }
    bool isInFinalState() const { return hasCurrentState() && m_currentStateIter->second.m_stateType == FINAL_STATE; }
    // False (and out_type unchanged) when there is no current state.
    bool getCurrentStateType(StateType& out_type) const {
        if (!hasCurrentState()) return false;
        out_type = m_currentStateIter->second.m_stateType;
        return true;
    }
    // The registered state of that name; null when none.
    SP getState(const std::string& in_strName) const {
        typename StateHash::const_iterator it = m_stateHash.find(in_strName);
        return it == m_stateHash.end() ? SP() : it->second.m_pState;
    }

protected:
    // The machine's entry action: runs the current state's entry action and
    // follows the chain of states it names until one stays.  Does not take
    // the recursion guard.
    bool entryAction(const E& in_event) {
        for (;;) {
            // Only a nested misuse of the machine can leave it without a
            // current state here.
            if (m_currentStateIter == m_stateHash.end()) {
                assertion(false, "m_currentStateIter != m_stateHash.end()", __LINE__);
                return false;
            }
            const typename StateHash::iterator itState = m_currentStateIter;
            if (itState->second.m_pState.isNull()) {
                if (itState->second.m_stateType != FINAL_STATE)
                    assertion(false, "m_currentStateIter->second.m_stateType == FINAL_STATE", __LINE__);
                return true;
            }
            ScratchMemberGuard scratchGuard(m_bStateNameInUse);
            const SP pState = itState->second.m_pState;
            m_strStateName = getUndefStateName();
            pState->entryAction(in_event, m_strStateName);
            if (m_strStateName == getUndefStateName()) {
                TELVARO_LOG_WARN(this->getLogger(),
                                 "Software error ? Looks like you are not setting the out state name in "
                                     << itState->first << "::entryAction. Ignoring event");
                m_strStateName = itState->first;
            }
            if (m_strStateName == itState->first) return true;
            TELVARO_LOG_DEBUG(this->getLogger(), itState->first << " --> " << m_strStateName);
            m_currentStateIter = m_stateHash.find(m_strStateName);
            if (m_currentStateIter == m_stateHash.end()) {
                assertion(false, "m_currentStateIter != m_stateHash.end()", __LINE__);
                return false;
            }
            pState->onStateExit(in_event, m_strStateName);
        }
    }

    // An Assertion on the machine's logger, source "StateMachine".
    void assertion(bool in_bCondition, const char* in_szText, int in_iLine) const {
        Assertion(in_bCondition, in_szText, this->getLogger(), "StateMachine", in_iLine);
    }

    StateHash m_stateHash;
    typename StateHash::iterator m_currentStateIter;

private:
    // Points the current state at in_strName again (none for the undefined
    // name); false, with an assertion, when it is no longer registered.
    bool refindCurrentState(const std::string& in_strName) {
        if (in_strName == getUndefStateName()) {
            m_currentStateIter = m_stateHash.end();
            return true;
        }
        m_currentStateIter = m_stateHash.find(in_strName);
        if (m_currentStateIter == m_stateHash.end()) {
            assertion(false, "m_currentStateIter != m_stateHash.end()", __LINE__);
            return false;
        }
        return true;
    }
};

} // namespace Telvaro

#endif
