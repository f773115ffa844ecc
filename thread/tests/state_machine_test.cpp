// The plain state machine: processing order of events, exit and entry
// actions, chains, final states, rejected and ignored events, registration
// rules, and the re-entry and scratch-member guards.  Each case builds a
// small machine from scripted states that write what happens to a journal.
#include <telvaro/EventIf.h>
#include <telvaro/NamedState.h>
#include <telvaro/StateMachine.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Telvaro;

namespace {

// Logger that SmallMachine hands to MachineBase. The tests look up debug, warning and error lines,
// and assertion reports, under this name.
const char* const kLogger = "voxmantle.test.SmallMachine";

class TestEvent : public virtual EventIf {
public:
    // A TestEvent built without a name carries "start", which several tests use as the boot event.
    explicit TestEvent(const std::string& in_strName = "start") : m_strName(in_strName) {}
    std::ostream& write(std::ostream& out) const override { return out << m_strName; }
    std::string m_strName;
};

typedef std::vector<std::string> Journal;

// Answers from a table: event name -> next state name.  Special answers:
// "<none>" leaves the out state untouched, "<fail>" returns false.
class ScriptedState : public virtual NamedState<TestEvent> {
public:
    // The journal is held by reference and must outlive the state. Every state of a machine writes
    // to the same journal, which gives one ordered record of events, exits and entries.
    ScriptedState(const std::string& in_strName, Journal& io_journal) : m_strName(in_strName), m_journal(io_journal) {}
    const char* getName() const override { return m_strName.c_str(); }

    void entryAction(const TestEvent& in_event, std::string& out_strState) override {
        m_journal.push_back("entry:" + m_strName + ":" + in_event.m_strName);
        if (m_onEntry) m_onEntry();
        if (m_strEntryAnswer == "<none>") return;
        out_strState = m_strEntryAnswer.empty() ? m_strName : m_strEntryAnswer;
    }
    bool processEvent(const TestEvent& in_event, std::string& out_strState) override {
        m_journal.push_back("event:" + m_strName + ":" + in_event.m_strName);
        if (m_onEvent) m_onEvent();
        auto it = m_answers.find(in_event.m_strName);
        const std::string strAnswer = it == m_answers.end() ? m_strName : it->second;
        if (strAnswer == "<fail>") return false;
        if (strAnswer != "<none>") out_strState = strAnswer;
        return true;
    }
    // Records old and next names with the event, so tests can check that the exit action sees the
    // state being entered and the same event.
    void onStateExit(const TestEvent& in_event, const std::string& in_strNext) override {
        m_journal.push_back("exit:" + m_strName + "->" + in_strNext + ":" + in_event.m_strName);
    }

    std::string m_strName;
    std::string m_strEntryAnswer;  // empty: stay
    std::map<std::string, std::string> m_answers;
    // These hooks run inside entryAction and processEvent, so a test can call back into the
    // machine while it is busy with an event.
    std::function<void()> m_onEntry;
    std::function<void()> m_onEvent;
    Journal& m_journal;
};

typedef StateMachine<TestEvent, NamedState<TestEvent>> MachineBase;

// A concrete machine as users write one: it names its logger and registers
// its states in the constructor.
class SmallMachine : public MachineBase {
public:
    // The first name becomes the initial state and the rest become normal states. Each name in
    // in_vFinalNames is registered as a final state without an object.
    SmallMachine(Journal& io_journal, const std::vector<std::string>& in_vNames,
                 const std::vector<std::string>& in_vFinalNames = {})
        : MachineBase(Logger(kLogger)) {
        // The initial name is set before setInitialState. GoToInitialStateFailures shows that
        // setInitialState without a name raises the m_strStateName != getUndefStateName()
        // assertion.
        setInitialStateName(in_vNames.front().c_str());
        for (const std::string& strName : in_vNames) {
            // m_states keeps a raw pointer so that tests can script a state after the machine
            // holds it through StatePtr.
            ScriptedState* pState = new ScriptedState(strName, io_journal);
            m_states[strName] = pState;
            if (strName == in_vNames.front()) setInitialState(StatePtr(pState));
            else addState(strName.c_str(), StatePtr(pState));
        }
        for (const std::string& strName : in_vFinalNames) addState(strName.c_str(), StatePtr(), FINAL_STATE);
    }
    // at throws for a name that was not passed to the constructor.
    ScriptedState& state(const std::string& in_strName) { return *m_states.at(in_strName); }
    std::map<std::string, ScriptedState*> m_states;
};

class StateMachineTest : public ::testing::Test {
protected:
    // Builds the full "Assertion failed (condition)" text that the machine's assertions log.
    bool assertionRaised(const std::string& in_strText) const {
        return m_capture.contains("", "Assertion failed (" + in_strText + ")");
    }
    // Counts whole debug lines only, such as "Idle --> Busy", so a longer line that merely
    // contains the text does not count.
    size_t debugLines(const std::string& in_strText) const {
        return m_capture.countExact(kLogger, in_strText, DEBUG_LOG_LEVEL);
    }
    Telvaro::Test::LogCapture m_capture;
    Journal m_journal;
};

// Starting from no state runs only the initial state's entry action, with the given event. The
// debug line "--> Idle" has no source state.
TEST_F(StateMachineTest, GoToInitialStateRunsEntryActionOnly) {
    SmallMachine m(m_journal, {"Idle", "Busy"});
    EXPECT_FALSE(m.hasCurrentState());
    EXPECT_TRUE(m.goToInitialState(TestEvent("boot")));
    EXPECT_EQ((Journal{"entry:Idle:boot"}), m_journal);
    EXPECT_EQ("Idle", m.getCurrentStateName());
    EXPECT_EQ(1u, debugLines("--> Idle"));
}

TEST_F(StateMachineTest, TransitionRunsExitOfOldThenEntryOfNewWithSameEvent) {
    SmallMachine m(m_journal, {"Idle", "Busy"});
    m.state("Idle").m_answers["call"] = "Busy";
    m.goToInitialState(TestEvent());
    m_journal.clear();
    EXPECT_TRUE(m.processEvent(TestEvent("call")));
    EXPECT_EQ((Journal{"event:Idle:call", "exit:Idle->Busy:call", "entry:Busy:call"}), m_journal);
    EXPECT_EQ("Busy", m.getCurrentStateName());
    EXPECT_EQ(1u, debugLines("Idle --> Busy"));
}

// Answers that keep the machine where it is: no exit, no entry action.
TEST_F(StateMachineTest, StayingRunsNoExitOrEntry) {
    struct Case {
        const char* szAnswer;
        bool bWarn;
    } cases[] = {{"Idle", false}, {"<none>", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szAnswer);
        // Each case clears the capture and the journal and builds its own machine, so the warning
        // count belongs to that case alone.
        m_capture.clear();
        m_journal.clear();
        SmallMachine m(m_journal, {"Idle", "Busy"});
        m.state("Idle").m_answers["x"] = c.szAnswer;
        m.goToInitialState(TestEvent());
        m_journal.clear();
        EXPECT_TRUE(m.processEvent(TestEvent("x")));
        EXPECT_EQ((Journal{"event:Idle:x"}), m_journal);
        EXPECT_EQ("Idle", m.getCurrentStateName());
        EXPECT_EQ(c.bWarn ? 1u : 0u,
                  m_capture.countExact(kLogger,
                                       "Software error ? Looks like you are not setting the out state name in "
                                       "Idle::processEvent. Ignoring event",
                                       WARN_LOG_LEVEL));
    }
}

// A false from the state's processEvent makes the machine return false and log an error, with no
// exit action. The machine keeps Idle and still handles the next event.
TEST_F(StateMachineTest, RejectedEventFailsAndMachineStays) {
    SmallMachine m(m_journal, {"Idle", "Busy"});
    m.state("Idle").m_answers["bad"] = "<fail>";
    m.state("Idle").m_answers["go"] = "Busy";
    m.goToInitialState(TestEvent());
    m_journal.clear();
    EXPECT_FALSE(m.processEvent(TestEvent("bad")));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "state->processEvent failed", ERROR_LOG_LEVEL));
    EXPECT_EQ((Journal{"event:Idle:bad"}), m_journal);
    EXPECT_TRUE(m.processEvent(TestEvent("go")));
    EXPECT_EQ("Busy", m.getCurrentStateName());
}

// An unknown next name fails before any exit action and leaves the machine without a current
// state. Later events fail on the iterator assertion without reaching a state, so the journal
// stays at one entry until goToInitialState.
TEST_F(StateMachineTest, UnregisteredNextStateLeavesMachineWithoutStateUntilRestart) {
    SmallMachine m(m_journal, {"Idle", "Busy"});
    m.state("Idle").m_answers["go"] = "Nowhere";
    m.goToInitialState(TestEvent());
    m_journal.clear();
    EXPECT_FALSE(m.processEvent(TestEvent("go")));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "unable to transition to Nowhere", ERROR_LOG_LEVEL));
    EXPECT_EQ((Journal{"event:Idle:go"}), m_journal);  // no exit action
    EXPECT_FALSE(m.hasCurrentState());

    EXPECT_FALSE(m.processEvent(TestEvent("again")));
    EXPECT_TRUE(m_capture.contains(kLogger, "Assertion failed (m_currentStateIter != m_stateHash.end()) file=StateMachine"));
    EXPECT_EQ(1u, m_journal.size());

    EXPECT_TRUE(m.goToInitialState(TestEvent()));
    EXPECT_EQ("Idle", m.getCurrentStateName());
}

// B's entry action names C, so within the one event B is exited and C entered. Each hop gets its
// own debug line.
TEST_F(StateMachineTest, EntryActionsChainWithinOneEvent) {
    SmallMachine m(m_journal, {"A", "B", "C"});
    m.state("A").m_answers["go"] = "B";
    m.state("B").m_strEntryAnswer = "C";
    m.goToInitialState(TestEvent());
    m_journal.clear();
    EXPECT_TRUE(m.processEvent(TestEvent("go")));
    EXPECT_EQ((Journal{"event:A:go", "exit:A->B:go", "entry:B:go", "exit:B->C:go", "entry:C:go"}), m_journal);
    EXPECT_EQ("C", m.getCurrentStateName());
    EXPECT_EQ(1u, debugLines("A --> B"));
    EXPECT_EQ(1u, debugLines("B --> C"));
}

TEST_F(StateMachineTest, ChainFromInitialStateAndEntryWithoutAnswerWarns) {
    SmallMachine m(m_journal, {"A", "B"});
    m.state("A").m_strEntryAnswer = "B";
    m.state("B").m_strEntryAnswer = "<none>";
    EXPECT_TRUE(m.goToInitialState(TestEvent("boot")));
    EXPECT_EQ((Journal{"entry:A:boot", "exit:A->B:boot", "entry:B:boot"}), m_journal);
    EXPECT_EQ("B", m.getCurrentStateName());
    EXPECT_TRUE(m_capture.hasExact(kLogger,
                                   "Software error ? Looks like you are not setting the out state name in "
                                   "B::entryAction. Ignoring event",
                                   WARN_LOG_LEVEL));
}

// The initial entry action chains to an unregistered name, so goToInitialState returns false and
// the machine has no current state.
TEST_F(StateMachineTest, EntryChainToUnregisteredStateFails) {
    SmallMachine m(m_journal, {"A"});
    m.state("A").m_strEntryAnswer = "Ghost";
    EXPECT_FALSE(m.goToInitialState(TestEvent()));
    EXPECT_TRUE(assertionRaised("m_currentStateIter != m_stateHash.end()"));
    EXPECT_FALSE(m.hasCurrentState());
}

// Entering a final state that has no object runs only Idle's exit action. Later events return true
// and reach no state, and no assertion is raised.
TEST_F(StateMachineTest, FinalStateWithoutObjectIgnoresEvents) {
    SmallMachine m(m_journal, {"Idle"}, {"Done"});
    m.state("Idle").m_answers["end"] = "Done";
    m.goToInitialState(TestEvent());
    m_journal.clear();
    EXPECT_TRUE(m.processEvent(TestEvent("end")));
    EXPECT_TRUE(m.isInFinalState());
    EXPECT_TRUE(m.processEvent(TestEvent("more")));
    EXPECT_EQ((Journal{"event:Idle:end", "exit:Idle->Done:end"}), m_journal);
    EXPECT_FALSE(m_capture.contains("", "Assertion failed"));
}

// A final state that has an object still has processEvent called, but its "Idle" answer is not
// followed. Only goToInitialState leaves it.
TEST_F(StateMachineTest, FinalStateWithObjectSeesEventsButNeverMoves) {
    Journal journal;
    MachineBase m{Logger(kLogger)};
    m.setInitialStateName("Idle");
    auto* pIdle = new ScriptedState("Idle", journal);
    auto* pDone = new ScriptedState("Done", journal);
    pIdle->m_answers["end"] = "Done";
    pDone->m_answers["restart"] = "Idle";
    m.setInitialState(MachineBase::StatePtr(pIdle));
    EXPECT_TRUE(m.addState("Done", MachineBase::StatePtr(pDone), MachineBase::FINAL_STATE));
    m.goToInitialState(TestEvent());
    m.processEvent(TestEvent("end"));
    journal.clear();
    EXPECT_TRUE(m.processEvent(TestEvent("restart")));
    EXPECT_EQ((Journal{"event:Done:restart"}), journal);
    EXPECT_EQ("Done", m.getCurrentStateName());
    EXPECT_TRUE(m.goToInitialState(TestEvent()));
    EXPECT_EQ("Idle", m.getCurrentStateName());
}

// Entering a non-final state that has no object returns true but asserts. The next event there
// returns false with the same assertion.
TEST_F(StateMachineTest, NonFinalStateWithoutObjectIsReported) {
    MachineBase m{Logger(kLogger)};
    m.setInitialStateName("Idle");
    auto* pIdle = new ScriptedState("Idle", m_journal);
    pIdle->m_answers["go"] = "Hollow";
    m.setInitialState(MachineBase::StatePtr(pIdle));
    m.addState("Hollow", MachineBase::StatePtr());
    m.goToInitialState(TestEvent());
    EXPECT_TRUE(m.processEvent(TestEvent("go")));  // entered: entry action asserts, succeeds
    EXPECT_TRUE(assertionRaised("m_currentStateIter->second.m_stateType == FINAL_STATE"));
    m_capture.clear();
    EXPECT_FALSE(m.processEvent(TestEvent("next")));
    EXPECT_TRUE(assertionRaised("m_currentStateIter->second.m_stateType == FINAL_STATE"));
}

// Three refusals: reusing the initial name, a second INITIAL_STATE and a duplicate name. Each
// returns false with its own assertion, and the registered objects, the current state and its type
// stay as they were.
TEST_F(StateMachineTest, AddStateRefusalsChangeNothing) {
    SmallMachine m(m_journal, {"Idle", "Busy"});
    ScriptedState* pOriginalBusy = &m.state("Busy");
    m.goToInitialState(TestEvent());
    struct Case {
        const char* szName;
        MachineBase::StateType type;
        const char* szAssertion;
    } cases[] = {
        {"Idle", MachineBase::NORMAL_STATE, "strStateName != getInitialStateName()"},
        {"Other", MachineBase::INITIAL_STATE, "in_stateType != INITIAL_STATE"},
        {"Busy", MachineBase::FINAL_STATE, "insertionResult.second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        m_capture.clear();
        EXPECT_FALSE(m.addState(c.szName, MachineBase::StatePtr(new ScriptedState(c.szName, m_journal)), c.type));
        EXPECT_TRUE(m_capture.contains(kLogger, std::string("Assertion failed (") + c.szAssertion + ")"));
    }
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Duplicate state name: Busy", ERROR_LOG_LEVEL));
    EXPECT_TRUE(m.getState("Other").isNull());
    EXPECT_EQ(pOriginalBusy, m.getState("Busy").get());
    EXPECT_EQ(&m.state("Idle"), m.getState("Idle").get());
    EXPECT_EQ("Idle", m.getCurrentStateName());
    // Preset to FINAL so that the check below shows getCurrentStateType really wrote INITIAL.
    MachineBase::StateType type = MachineBase::FINAL_STATE;
    ASSERT_TRUE(m.getCurrentStateType(type));
    EXPECT_EQ(MachineBase::INITIAL_STATE, type);
}

// The machine's assertions name an iterator, m_currentStateIter, into its state hash. Adding 300
// states while Idle is current checks that the current state stays Idle and that S150 is still
// reached by name.
TEST_F(StateMachineTest, CurrentStateSurvivesManyLaterRegistrations) {
    SmallMachine m(m_journal, {"Idle", "Busy"});
    m.state("Idle").m_answers["go"] = "S150";
    m.goToInitialState(TestEvent());
    std::vector<std::string> vNames;
    for (int i = 0; i < 300; ++i) vNames.push_back("S" + std::to_string(i));
    for (const std::string& strName : vNames)
        EXPECT_TRUE(m.addState(strName.c_str(), MachineBase::StatePtr(new ScriptedState(strName, m_journal))));
    EXPECT_EQ("Idle", m.getCurrentStateName());
    EXPECT_TRUE(m.processEvent(TestEvent("go")));
    EXPECT_EQ("S150", m.getCurrentStateName());
}

// Three ways to fail: no initial state registered, an initial state with a null object, and
// setInitialState before any initial name was set, which only asserts.
TEST_F(StateMachineTest, GoToInitialStateFailures) {
    {
        MachineBase m{Logger(kLogger)};
        EXPECT_FALSE(m.goToInitialState(TestEvent()));
        EXPECT_TRUE(assertionRaised("m_currentStateIter != m_stateHash.end()"));
    }
    m_capture.clear();
    {
        MachineBase m{Logger(kLogger)};
        m.setInitialStateName("Idle");
        m.setInitialState(MachineBase::StatePtr());
        EXPECT_FALSE(m.goToInitialState(TestEvent()));
        EXPECT_TRUE(assertionRaised("! m_currentStateIter->second.m_pState.isNull()"));
    }
    m_capture.clear();
    {
        MachineBase m{Logger(kLogger)};
        m.setInitialState(MachineBase::StatePtr(new ScriptedState("x", m_journal)));
        EXPECT_TRUE(assertionRaised("m_strStateName != getUndefStateName()"));
    }
}

// Going back to the initial state from Busy runs Idle's entry action only, with no exit action for
// Busy.
TEST_F(StateMachineTest, GoToInitialStateFromElsewhereRunsNoExitAction) {
    SmallMachine m(m_journal, {"Idle", "Busy"});
    m.state("Idle").m_answers["go"] = "Busy";
    m.goToInitialState(TestEvent());
    m.processEvent(TestEvent("go"));
    m_journal.clear();
    EXPECT_TRUE(m.goToInitialState(TestEvent("reset")));
    EXPECT_EQ((Journal{"entry:Idle:reset"}), m_journal);
}

// Naming a registered state as initial makes it the initial state, demotes the old one to an
// ordinary state and clears the current state. No type assertion follows on either switch.
TEST_F(StateMachineTest, RenamingInitialStateSwapsTypesAndClearsCurrentState) {
    SmallMachine m(m_journal, {"Idle", "Busy"});
    m.goToInitialState(TestEvent());
    m.setInitialStateName("Busy");
    EXPECT_FALSE(m.hasCurrentState());
    EXPECT_EQ("Busy", m.getInitialStateName());
    m_journal.clear();
    EXPECT_TRUE(m.goToInitialState(TestEvent("boot")));
    EXPECT_EQ((Journal{"entry:Busy:boot"}), m_journal);
    EXPECT_FALSE(assertionRaised("m_currentStateIter->second.m_stateType == INITIAL_STATE"));
    // "Idle" is an ordinary state now: it can be reached and left again.
    EXPECT_FALSE(m.addState("Busy", MachineBase::StatePtr()));
    m.setInitialStateName("Idle");
    EXPECT_TRUE(m.goToInitialState(TestEvent()));
    EXPECT_FALSE(assertionRaised("m_currentStateIter->second.m_stateType == INITIAL_STATE"));
    // nullptr is ignored, and the initial name stays "Idle".
    m.setInitialStateName(nullptr);
    EXPECT_EQ("Idle", m.getInitialStateName());
}

// A state feeding an event to its own machine: both guards report, and the
// machine stays usable.
TEST_F(StateMachineTest, NestedProcessEventRaisesRecursionAndScratchGuards) {
    SmallMachine m(m_journal, {"Idle", "Busy"});
    ScriptedState& idle = m.state("Idle");
    idle.m_answers["inner"] = "Busy";
    // bNested lets only the outer call nest, so the inner processEvent cannot recurse without end.
    bool bNested = false;
    idle.m_onEvent = [&] {
        if (bNested) return;
        bNested = true;
        m.processEvent(TestEvent("inner"));
    };
    m.goToInitialState(TestEvent());
    m.processEvent(TestEvent("outer"));
    EXPECT_TRUE(assertionRaised("m_bRecursivity == false"));
    EXPECT_TRUE(assertionRaised("m_bScratchMemberInUse == false"));
    EXPECT_TRUE(m.hasCurrentState());
    // Flags are clear afterwards: a normal event raises nothing.
    m_capture.clear();
    // Restarting from Idle makes the plain event independent of wherever the nested call left the
    // machine.
    m.goToInitialState(TestEvent());
    EXPECT_TRUE(m.processEvent(TestEvent("plain")));
    EXPECT_FALSE(m_capture.contains("", "Assertion failed"));
}

// goToInitialState called from inside an entry action raises only the scratch-member guard, not
// the recursion guard. The machine still has a current state afterwards.
TEST_F(StateMachineTest, EntryActionRestartingMachineRaisesScratchGuard) {
    SmallMachine m(m_journal, {"Idle", "Busy"});
    m.state("Idle").m_answers["go"] = "Busy";
    bool bDone = false;
    m.state("Busy").m_onEntry = [&] {
        if (bDone) return;
        bDone = true;
        m.goToInitialState(TestEvent("nested"));
    };
    m.goToInitialState(TestEvent());
    m.processEvent(TestEvent("go"));
    EXPECT_TRUE(assertionRaised("m_bScratchMemberInUse == false"));
    EXPECT_FALSE(assertionRaised("m_bRecursivity == false"));
    EXPECT_TRUE(m.hasCurrentState());
}

} // namespace
