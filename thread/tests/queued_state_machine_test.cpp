// Queued and nested machines.
//
// Queued: a state declines events it cannot handle yet; the machine keeps
// clones and offers them again, in arrival order, after the next accepted
// event, stopping at the first one declined again.  Nested: a state runs an
// inner machine and the outer machine follows the inner final state.
//
// The machines are small ones made for the tests; states answer from a
// script and write every offer to a journal.
#include <telvaro/EventIf.h>
#include <telvaro/InternalMachineStateImpl.h>
#include <telvaro/StateMachineWithEventQueue.h>
#include <telvaro/TimeoutState.h>
#include <telvaro/TimeoutStateMachine.h>

#include "LogCapture.h"
#include "TaskTestUtil.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

// Logger name handed to the queued machine and to the outer line machine.
const char* const kLogger = "voxmantle.test.QueuedMachine";
// Logger of the inner machine that DialState runs; the nested tests look under this name for the
// line saying which final state the inner machine reached.
const char* const kInnerLogger = "voxmantle.test.InnerMachine";


// Each state appends one "state:event" entry per offer, retried offers included, so a test can
// compare the whole order of offers at once.
typedef std::vector<std::string> Journal;

// The name is the only payload: a clone copies it, so a queued copy gets the same script answer as
// the original. CloneableEvent is inherited virtually so QTimeoutEvent can also derive from
// TimeoutEvent.
class QEvent : public virtual CloneableEvent {
public:
    explicit QEvent(const std::string& in_strName = "start") : m_strName(in_strName) {}
    std::ostream& write(std::ostream& out) const override { return out << m_strName; }
    Cloneable* clone() const override { return new QEvent(*this); }
    std::string m_strName;
};

// Named "timeout" and written out through TimeoutEvent; its clone copies both bases, so a queued
// expiry keeps its timer data.
class QTimeoutEvent : public QEvent, public TimeoutEvent {
public:
    QTimeoutEvent(const ACE_Time_Value& in_now, const TimeoutData* in_pData)
        : QEvent("timeout"), TimeoutEvent(in_now, in_pData) {}
    std::ostream& write(std::ostream& out) const override { return TimeoutEvent::write(out); }
    Cloneable* clone() const override { return new QTimeoutEvent(*this); }
};

// An event whose clone is not an event of the machine.
class NotClonedEvent : public QEvent {
public:
    // Named "odd" so a script can decline it and force the machine to clone it.
    NotClonedEvent() : QEvent("odd") {}
    // A null clone is what the machine checks with its "pEvent != 0" assertion: the event is
    // refused and nothing is queued.
    Cloneable* clone() const override { return nullptr; }
};

// Records schedule and cancel calls; the test fires expiries by hand.
class ManualScheduler : public TimerScheduler {
public:
    // Times and interval are ignored. The returned id is the index of the entry in both vectors,
    // so the first timer scheduled is id 0, the one a test passes to fire.
    long scheduleTimer(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData, const ACE_Time_Value&,
                       const ACE_Time_Value&, unsigned long) override {
        m_processors.emplace_back(in_pProcessor);
        m_data.push_back(in_pData);
        return static_cast<long>(m_processors.size() - 1);
    }
    // Records the id, reports success and leaves the stored processor in place, so a test can
    // check which timers were cancelled.
    bool cancelTimer(long in_timerId, const TimeoutData**) override {
        m_vCancelled.push_back(in_timerId);
        return true;
    }
    // Delivers an expiry by hand, with the fixed time 7 s and the data given at scheduling. at()
    // throws for an id that was never returned.
    bool fire(long in_timerId) {
        return m_processors.at(in_timerId)->processTimeout(ACE_Time_Value(7), m_data.at(in_timerId));
    }
    std::vector<std::unique_ptr<TimeoutProcessor>> m_processors;
    std::vector<const TimeoutData*> m_data;
    std::vector<long> m_vCancelled;
};

// Script answers: a state name, "<decline>" (stay and decline), "<fail>".
// Events not in the script are accepted and the state stays.
typedef std::map<std::string, std::string> Answers;

// Resolves one offer from a script. For example, with state "Busy" and answers {e1: "<decline>",
// e3: "Ready"}, "e3" gives out_strState "Ready" and true. "e1" gives "Busy", out_bDecline true and
// true. An unlisted "ping" gives "Busy" and true. A "<fail>" answer returns false, leaves
// out_strState untouched and still clears out_bDecline.
bool answer(const std::string& in_strState, const Answers& in_answers, const std::string& in_strEvent,
            std::string& out_strState, bool& out_bDecline) {
    out_bDecline = false;
    auto it = in_answers.find(in_strEvent);
    const std::string strAnswer = it == in_answers.end() ? in_strState : it->second;
    if (strAnswer == "<fail>") return false;
    if (strAnswer == "<decline>") {
        out_bDecline = true;
        out_strState = in_strState;
        return true;
    }
    out_strState = strAnswer;
    return true;
}

// ---------------------------------------------------------------------------
// Queued machine

class QStateBase : public virtual TimeoutStateInterface<QEvent>, public StateMachineWithEventQueueState {};

// A scripted state without a timer. Every offer is journalled before it is answered. A declined
// one is reported through unprocessedEvent, which makes the machine keep a clone of the event.
class QPlainState : public virtual QStateBase, public NoTimeoutState<QEvent> {
public:
    QPlainState(const std::string& in_strName, const Answers& in_answers, Journal& io_journal)
        : m_strName(in_strName), m_answers(in_answers), m_journal(io_journal) {}
    const char* getName() const override { return m_strName.c_str(); }
    bool processEvent_i(const QEvent& in_event, std::string& out_strState) override {
        m_journal.push_back(m_strName + ":" + in_event.m_strName);
        bool bDecline = false;
        const bool bResult = answer(m_strName, m_answers, in_event.m_strName, out_strState, bDecline);
        if (bDecline) unprocessedEvent();
        return bResult;
    }

private:
    std::string m_strName;
    Answers m_answers;
    Journal& m_journal;
};

// Like QPlainState, but with a 100 ms timeout. Its expiry is answered from the script key
// "timeout". A "<decline>" answer to the expiry only keeps the state, because unprocessedEvent is
// not called there.
class QTimedState : public virtual QStateBase, public TimeoutState<QEvent> {
public:
    QTimedState(const std::string& in_strName, const Answers& in_answers, Journal& io_journal)
        : TimeoutState<QEvent>(ms(100)), m_strName(in_strName), m_answers(in_answers), m_journal(io_journal) {}
    const char* getName() const override { return m_strName.c_str(); }
    bool processEvent_i(const QEvent& in_event, std::string& out_strState) override {
        m_journal.push_back(m_strName + ":" + in_event.m_strName);
        bool bDecline = false;
        const bool bResult = answer(m_strName, m_answers, in_event.m_strName, out_strState, bDecline);
        if (bDecline) unprocessedEvent();
        return bResult;
    }
    bool processTimeout_i(const TimeoutEvent&, std::string& out_strState) override {
        m_journal.push_back(m_strName + ":own-timeout");
        bool bDecline = false;
        return answer(m_strName, m_answers, "timeout", out_strState, bDecline);
    }

private:
    std::string m_strName;
    Answers m_answers;
    Journal& m_journal;
};

// A queue machine over QEvent whose states must also be StateMachineWithEventQueueState, since
// that base provides unprocessedEvent.
typedef StateMachineWithEventQueue<QEvent, QStateBase> QueuedBase;

class QueuedMachine : public QueuedBase {
public:
    QueuedMachine() : QueuedBase(Logger(kLogger)) {}
    // Turns an expiry into a QTimeoutEvent and sends it through processEvent, so expiries pass
    // through the same decline-and-retry logic as other events.
    bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override {
        return processEvent(QTimeoutEvent(in_now, in_pData));
    }
    // Registers the states of the script; the first one is the initial one.
    void build(const std::vector<std::pair<std::string, Answers>>& in_states, Journal& io_journal) {
        // The first entry of the script names the initial state.
        setInitialStateName(in_states.front().first.c_str());
        for (const auto& state : in_states) {
            StatePtr pState(new QPlainState(state.first, state.second, io_journal));
            // A state with the same name as the first entry goes to setInitialState; every other
            // state goes to addState. UnboundInitialStateCannotDecline shows that only states
            // added through addState can decline.
            if (state.first == in_states.front().first) setInitialState(pState);
            else addState(state.first.c_str(), pState);
        }
    }
    // Returns the names of the queued clones from the front of the queue to the back, which is
    // their arrival order.
    std::vector<std::string> queuedNames() const {
        std::vector<std::string> v;
        for (const EventPtr& pEvent : getEventQueue()) v.push_back(pEvent->m_strName);
        return v;
    }
};

// Each test builds its own machine on a fresh journal and capture.
class QueuedMachineTest : public ::testing::Test {
protected:
    // Start (initial) --begin--> Busy; Busy declines e1 and e2, "ping" is
    // accepted there, e3 leads to Ready, which accepts everything.
    void buildBusyReady(const Answers& in_readyAnswers = {}) {
        // Busy's script: e1 and e2 are declined, e3 leads to Ready, bad fails, and anything else,
        // such as "ping", is accepted while the machine stays in Busy.
        m_machine.build({{"Start", {{"begin", "Busy"}}},
                         {"Busy", {{"e1", "<decline>"}, {"e2", "<decline>"}, {"e3", "Ready"}, {"bad", "<fail>"}}},
                         {"Ready", in_readyAnswers}},
                        m_journal);
        ASSERT_TRUE(m_machine.goToInitialState(QEvent("boot")));
        // Busy is registered with addState, so it can decline events. Start, the initial state,
        // cannot.
        ASSERT_TRUE(m_machine.processEvent(QEvent("begin")));
        // Clears the journal so each test sees only the offers it caused.
        m_journal.clear();
    }
    // Counts captured lines from any logger that report the failed assertion with this exact
    // expression text.
    size_t assertions(const std::string& in_strText) const {
        return m_capture.count("", "Assertion failed (" + in_strText + ")");
    }

    // Declared before the machine, so it is built first and destroyed last. It therefore also
    // catches what the machine logs while it is destroyed.
    Telvaro::Test::LogCapture m_capture;
    Journal m_journal;
    QueuedMachine m_machine;
};

TEST_F(QueuedMachineTest, DeclinedEventsAreRetriedInArrivalOrderAfterAnAcceptedOne) {
    buildBusyReady();
    // A declined event still makes processEvent return true, because the machine keeps a clone of
    // it.
    EXPECT_TRUE(m_machine.processEvent(QEvent("e1")));
    EXPECT_TRUE(m_machine.processEvent(QEvent("e2")));
    EXPECT_EQ((std::vector<std::string>{"e1", "e2"}), m_machine.queuedNames());
    // Busy accepts e3 and moves to Ready. The queue is then replayed in order: Ready has an empty
    // script, so it accepts e1 and then e2, and the queue is left empty.
    EXPECT_TRUE(m_machine.processEvent(QEvent("e3")));
    EXPECT_EQ((Journal{"Busy:e1", "Busy:e2", "Busy:e3", "Ready:e1", "Ready:e2"}), m_journal);
    EXPECT_EQ(0u, m_machine.getQueuedEventCount());
    EXPECT_EQ("Ready", m_machine.getCurrentStateName());
}

TEST_F(QueuedMachineTest, EventDeclinedAgainStopsTheRetryAndKeepsTheRestQueued) {
    buildBusyReady();
    m_machine.processEvent(QEvent("e1"));
    m_machine.processEvent(QEvent("e2"));
    m_journal.clear();
    // Busy accepts ping and stays. The retry offers e1 first, Busy declines it again, and the
    // retry stops there, so e2 is never offered.
    EXPECT_TRUE(m_machine.processEvent(QEvent("ping")));
    EXPECT_EQ((Journal{"Busy:ping", "Busy:e1"}), m_journal);
    EXPECT_EQ((std::vector<std::string>{"e1", "e2"}), m_machine.queuedNames());
}

TEST_F(QueuedMachineTest, RetriedEventThatFailsStaysAtTheFront) {
    buildBusyReady({{"e1", "<fail>"}});
    m_machine.processEvent(QEvent("e1"));
    m_machine.processEvent(QEvent("e2"));
    m_journal.clear();
    // e3 itself is accepted and leads to Ready, but Ready fails the retried e1. The call therefore
    // returns false, e1 stays at the front and e2 is not offered.
    EXPECT_FALSE(m_machine.processEvent(QEvent("e3")));
    EXPECT_EQ((Journal{"Busy:e3", "Ready:e1"}), m_journal);
    EXPECT_EQ((std::vector<std::string>{"e1", "e2"}), m_machine.queuedNames());
}

TEST_F(QueuedMachineTest, FailedNewEventIsNotQueued) {
    buildBusyReady();
    m_machine.processEvent(QEvent("e1"));
    m_journal.clear();
    // A new event that fails is not cloned, so the queue still holds only the earlier e1.
    EXPECT_FALSE(m_machine.processEvent(QEvent("bad")));
    EXPECT_EQ((Journal{"Busy:bad"}), m_journal);
    EXPECT_EQ((std::vector<std::string>{"e1"}), m_machine.queuedNames());
}

TEST_F(QueuedMachineTest, EventThatCannotBeClonedIsRefused) {
    m_machine.build({{"Start", {{"begin", "Busy"}}}, {"Busy", {{"odd", "<decline>"}}}}, m_journal);
    m_machine.goToInitialState(QEvent("boot"));
    m_machine.processEvent(QEvent("begin"));
    // Busy declines the event, but its clone is null: the call returns false and one assertion is
    // logged.
    EXPECT_FALSE(m_machine.processEvent(NotClonedEvent()));
    EXPECT_EQ(1u, assertions("pEvent != 0"));
    EXPECT_EQ(0u, m_machine.getQueuedEventCount());
}

// A machine in a final state has finished: what its state declines is
// dropped, and an event that takes the machine there counts as accepted.
TEST_F(QueuedMachineTest, FinalStateNeverQueues) {
    // Done is added after build and flagged FINAL_STATE, so finish moves the machine into a final
    // state.
    m_machine.build({{"Start", {{"begin", "Busy"}}}, {"Busy", {{"e1", "<decline>"}, {"finish", "Done"}}}}, m_journal);
    m_machine.addState("Done", QueuedMachine::StatePtr(new QPlainState("Done", {{"late", "<decline>"}}, m_journal)),
                       QueuedMachine::FINAL_STATE);
    m_machine.goToInitialState(QEvent("boot"));
    m_machine.processEvent(QEvent("begin"));
    m_machine.processEvent(QEvent("e1"));
    m_journal.clear();
    EXPECT_TRUE(m_machine.processEvent(QEvent("finish")));
    // e1 is offered to the final state, which declines it: it is consumed.
    EXPECT_EQ((Journal{"Busy:finish", "Done:e1"}), m_journal);
    // The retry after finish leaves nothing in the queue.
    EXPECT_EQ(0u, m_machine.getQueuedEventCount());
    // Done declines "late", yet the call returns true and nothing is queued, because a state in a
    // final state never adds to the queue.
    EXPECT_TRUE(m_machine.processEvent(QEvent("late")));
    EXPECT_EQ(0u, m_machine.getQueuedEventCount());
}

// The initial state is registered without the machine's back pointer: its
// declining is reported and the event counts as handled.
TEST_F(QueuedMachineTest, UnboundInitialStateCannotDecline) {
    // Start is the only state, so it is the initial one and was registered through
    // setInitialState.
    m_machine.build({{"Start", {{"e1", "<decline>"}}}}, m_journal);
    m_machine.goToInitialState(QEvent("boot"));
    // The decline hits the "! m_pNotifiable.isNull()" assertion. The event counts as handled and
    // is not queued.
    EXPECT_TRUE(m_machine.processEvent(QEvent("e1")));
    EXPECT_EQ(1u, assertions("! m_pNotifiable.isNull()"));
    EXPECT_EQ(0u, m_machine.getQueuedEventCount());
}

// The expiry of a timeout state goes through the queue logic: accepted, it
// releases the events declined before.
TEST_F(QueuedMachineTest, AcceptedExpiryRetriesQueuedEvents) {
    ManualScheduler scheduler;
    // Start goes to Wait on begin. Wait is added separately so that it can be a timed state.
    m_machine.build({{"Start", {{"begin", "Wait"}}}, {"Ready", {}}}, m_journal);
    m_machine.addState("Wait", QueuedMachine::StatePtr(new QTimedState("Wait", {{"e1", "<decline>"}, {"timeout", "Ready"}},
                                                                       m_journal)));
    // Makes this scheduler the one that arms timers, and makes the machine the processor that
    // receives their expiries.
    ASSERT_TRUE(m_machine.initialize(&scheduler, &m_machine));
    m_machine.goToInitialState(QEvent("boot"));
    m_machine.processEvent(QEvent("begin"));
    m_machine.processEvent(QEvent("e1"));
    m_journal.clear();
    // Entering Wait armed its 100 ms timer, the only timer so far, so its id is 0.
    ASSERT_EQ(1u, scheduler.m_processors.size());
    // The expiry reaches Wait's processTimeout_i through QueuedMachine::processTimeout and moves
    // the machine to Ready. That accepted step replays the declined e1.
    EXPECT_TRUE(scheduler.fire(0));
    EXPECT_EQ((Journal{"Wait:own-timeout", "Ready:e1"}), m_journal);
    EXPECT_EQ(0u, m_machine.getQueuedEventCount());
}

TEST_F(QueuedMachineTest, DestroyingTheMachineReleasesQueuedEvents) {
    // Kept on the heap so the machine can be destroyed while clones are still queued.
    std::unique_ptr<QueuedMachine> pMachine(new QueuedMachine);
    pMachine->build({{"Start", {{"begin", "Busy"}}}, {"Busy", {{"e1", "<decline>"}}}}, m_journal);
    pMachine->goToInitialState(QEvent("boot"));
    pMachine->processEvent(QEvent("begin"));
    // Each identical e1 is declined again and queued separately, so duplicates add up to three
    // clones.
    for (int i = 0; i < 3; ++i) pMachine->processEvent(QEvent("e1"));
    EXPECT_EQ(3u, pMachine->getQueuedEventCount());
    pMachine.reset();  // the sanitizer build reports a leak otherwise
}

// ---------------------------------------------------------------------------
// Nested machine: a line that dials through an inner machine.

class InnerBase : public virtual TimeoutStateInterface<QEvent> {};

// Collect (initial, timed): "digit" stays, "done" -> Dialled (final),
// "abort" -> Abandoned (final), "broken" fails; its expiry -> Abandoned.
class CollectState : public virtual InnerBase, public TimeoutState<QEvent> {
public:
    // Arms a 3000 ms timeout. An empty entry answer keeps Collect. A state name such as
    // "Abandoned" sends the inner machine there as soon as Collect is entered.
    CollectState(const std::string& in_strEntryAnswer, Journal& io_journal)
        : TimeoutState<QEvent>(ms(3000)), m_strEntryAnswer(in_strEntryAnswer), m_journal(io_journal) {}
    const char* getName() const override { return "Collect"; }
    void entryAction_i(const QEvent& in_event, std::string& out_strState) override {
        m_journal.push_back("inner-entry:Collect:" + in_event.m_strName);
        // Entry is journalled with the outer event that caused it, for example
        // "inner-entry:Collect:offhook".
        out_strState = m_strEntryAnswer.empty() ? std::string(getName()) : m_strEntryAnswer;
    }
    bool processEvent_i(const QEvent& in_event, std::string& out_strState) override {
        m_journal.push_back("inner:Collect:" + in_event.m_strName);
        bool bDecline = false;
        // The script is fixed: "digit" is accepted and stays, "done" and "abort" lead to the two
        // final states, and "broken" fails.
        return answer("Collect", {{"done", "Dialled"}, {"abort", "Abandoned"}, {"broken", "<fail>"}},
                      in_event.m_strName, out_strState, bDecline);
    }
    bool processTimeout_i(const TimeoutEvent&, std::string& out_strState) override {
        m_journal.push_back("inner:Collect:own-timeout");
        // An expiry always ends dialling in Abandoned.
        out_strState = "Abandoned";
        return true;
    }

private:
    std::string m_strEntryAnswer;
    Journal& m_journal;
};

class DialMachine : public TimeoutStateMachine<QEvent, InnerBase> {
public:
    explicit DialMachine(const Logger& in_logger) : TimeoutStateMachine<QEvent, InnerBase>(in_logger) {}
    // Expiries arrive through the outer machine.
    bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override { return false; }
    // The two final states are registered with an empty StatePtr. Their names match the outer
    // states Dialled and Abandoned, which is how the outer machine follows the inner result.
    void build(const std::string& in_strEntryAnswer, Journal& io_journal) {
        setInitialStateName("Collect");
        setInitialState(StatePtr(new CollectState(in_strEntryAnswer, io_journal)));
        addState("Dialled", StatePtr(), FINAL_STATE);
        addState("Abandoned", StatePtr(), FINAL_STATE);
    }
};

class OuterBase : public virtual TimeoutStateInterface<QEvent> {};

// Overrides entryAction itself, not entryAction_i: every entry appends "entry:Name:event" and
// stays in the state. Offers are answered from the script without being journalled.
class OuterPlainState : public virtual OuterBase, public NoTimeoutState<QEvent> {
public:
    OuterPlainState(const std::string& in_strName, const Answers& in_answers, Journal& io_journal)
        : m_strName(in_strName), m_answers(in_answers), m_journal(io_journal) {}
    const char* getName() const override { return m_strName.c_str(); }
    void entryAction(const QEvent& in_event, std::string& out_strState) override {
        m_journal.push_back("entry:" + m_strName + ":" + in_event.m_strName);
        out_strState = m_strName;
    }
    bool processEvent_i(const QEvent& in_event, std::string& out_strState) override {
        bool bDecline = false;
        return answer(m_strName, m_answers, in_event.m_strName, out_strState, bDecline);
    }

private:
    std::string m_strName;
    Answers m_answers;
    Journal& m_journal;
};

// The outer state that runs DialMachine as its inner machine. It has no timer of its own;
// Collect's timer belongs to the inner machine.
class DialState : public virtual OuterBase,
                  public NoTimeoutState<QEvent>,
                  public InternalMachineStateImpl<QEvent, DialMachine> {
public:
    DialState(const std::string& in_strEntryAnswer, Journal& io_journal)
        : InternalMachineStateImpl<QEvent, DialMachine>(Logger(kInnerLogger)), m_journal(io_journal) {
        // The inner machine is built once, in the constructor, with the same entry answer and
        // journal as the outer one.
        m_stateMachine.build(in_strEntryAnswer, io_journal);
    }
    const char* getName() const override { return "Dialling"; }
    // Both processEvent and processEvent_i end in InternalMachineStateImpl::processEvent, so every
    // outer event offered in Dialling reaches the inner machine.
    bool processEvent(const QEvent& in_event, std::string& out_strState) override {
        return InternalMachineStateImpl<QEvent, DialMachine>::processEvent(in_event, out_strState);
    }
    bool processEvent_i(const QEvent& in_event, std::string& out_strState) override {
        return processEvent(in_event, out_strState);
    }
    void onStateExit(const QEvent& in_event, const std::string& in_strNext) override {
        // Journals the outer state that comes after Dialling and the event that caused the exit.
        m_journal.push_back("exit:Dialling->" + in_strNext + ":" + in_event.m_strName);
    }

private:
    Journal& m_journal;
};

class LineMachine : public TimeoutStateMachine<QEvent, OuterBase> {
public:
    // Idle goes to Dialling on offhook. Dialled and Abandoned are plain outer states that share
    // their names with the inner final states.
    LineMachine(const std::string& in_strInnerEntryAnswer, Journal& io_journal)
        : TimeoutStateMachine<QEvent, OuterBase>(Logger(kLogger)) {
        setInitialStateName("Idle");
        setInitialState(StatePtr(new OuterPlainState("Idle", {{"offhook", "Dialling"}}, io_journal)));
        // A raw pointer is kept next to the StatePtr so the tests can reach the inner machine.
        m_pDial = new DialState(in_strInnerEntryAnswer, io_journal);
        addState("Dialling", StatePtr(m_pDial));
        addState("Dialled", StatePtr(new OuterPlainState("Dialled", {}, io_journal)));
        addState("Abandoned", StatePtr(new OuterPlainState("Abandoned", {}, io_journal)));
    }
    // An expiry becomes a QTimeoutEvent sent through processEvent, which is how an inner timer
    // reaches Collect.
    bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override {
        return processEvent(QTimeoutEvent(in_now, in_pData));
    }
    DialState* m_pDial;
};

class NestedMachineTest : public ::testing::Test {
protected:
    size_t assertions(const std::string& in_strText) const {
        return m_capture.count("", "Assertion failed (" + in_strText + ")");
    }
    Telvaro::Test::LogCapture m_capture;
    Journal m_journal;
};

TEST_F(NestedMachineTest, OuterMachineFollowsTheInnerFinalState) {
    struct Case {
        const char* szName;
        const char* szInnerEntryAnswer;  // empty: Collect stays
        std::vector<const char*> vEvents;
        const char* szOuterState;
    } cases[] = {
        {"dialled", "", {"digit", "digit", "done"}, "Dialled"},
        {"abandoned", "", {"digit", "abort"}, "Abandoned"},
        {"inner finishes on entry", "Abandoned", {}, "Abandoned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        m_capture.clear();
        m_journal.clear();
        // A new line machine for each case, so the inner machine always starts from Collect.
        LineMachine line(c.szInnerEntryAnswer, m_journal);
        ASSERT_TRUE(line.goToInitialState(QEvent("boot")));
        ASSERT_TRUE(line.processEvent(QEvent("offhook")));
        // Entering Dialling runs Collect's entry with the outer event "offhook". One journal line
        // is written before it.
        EXPECT_EQ("inner-entry:Collect:offhook", m_journal.at(1));
        for (const char* szEvent : c.vEvents) {
            // In the third case there are no events: the inner machine finished on entry, so the
            // outer machine is already in Abandoned.
            EXPECT_EQ("Dialling", line.getCurrentStateName());
            EXPECT_TRUE(line.processEvent(QEvent(szEvent)));
        }
        EXPECT_EQ(c.szOuterState, line.getCurrentStateName());
        // The inner logger reports the final state it reached, and the outer state must carry the
        // same name.
        EXPECT_TRUE(m_capture.hasExact(kInnerLogger,
                                       std::string("InternalMachineStateImpl reached a final state : ") + c.szOuterState,
                                       DEBUG_LOG_LEVEL));
        // Drops the text after the last colon. For example, "entry:Dialled:done" becomes
        // "entry:Dialled", so the last journal line must be the entry into the expected outer
        // state.
        EXPECT_EQ(std::string("entry:") + c.szOuterState, m_journal.back().substr(0, m_journal.back().rfind(':')));
        // An empty expression text matches every "Assertion failed (" line.
        EXPECT_EQ(0u, assertions(""));
    }
}

TEST_F(NestedMachineTest, ReenteringRestartsTheInnerMachine) {
    LineMachine line("", m_journal);
    line.addState("Redial", LineMachine::StatePtr(new OuterPlainState("Redial", {{"again", "Dialling"}}, m_journal)));
    line.goToInitialState(QEvent("boot"));
    line.processEvent(QEvent("offhook"));
    line.processEvent(QEvent("done"));
    EXPECT_TRUE(line.m_pDial->getStateMachine().isInFinalState());
    // Returns the outer machine to Idle, which lets the next offhook enter Dialling again.
    line.goToInitialState(QEvent("reset"));
    line.processEvent(QEvent("offhook"));
    // Re-entering Dialling put the inner machine back in Collect, leaving the final state it
    // reached before.
    EXPECT_EQ("Collect", line.m_pDial->getStateMachine().getCurrentStateName());
    EXPECT_EQ("Dialling", line.getCurrentStateName());
}

TEST_F(NestedMachineTest, InnerFailureFailsTheOuterEvent) {
    LineMachine line("", m_journal);
    line.goToInitialState(QEvent("boot"));
    line.processEvent(QEvent("offhook"));
    // Collect's "<fail>" answer makes the inner machine fail, and the outer call fails with it.
    EXPECT_FALSE(line.processEvent(QEvent("broken")));
    // The failure is logged once as an assertion with the expression "0". Both machines stay where
    // they were.
    EXPECT_EQ(1u, assertions("0"));
    EXPECT_EQ("Dialling", line.getCurrentStateName());
    EXPECT_EQ("Collect", line.m_pDial->getStateMachine().getCurrentStateName());
}

// An inner timeout state armed on the outer machine's scheduler gets its
// expiry through the outer machine.
TEST_F(NestedMachineTest, InnerTimeoutReachesTheInnerStateThroughTheOuterMachine) {
    ManualScheduler scheduler;
    LineMachine line("", m_journal);
    // Both machines use the same scheduler and the outer line as the timeout processor, so an
    // inner expiry comes back through LineMachine::processTimeout.
    ASSERT_TRUE(line.initialize(&scheduler, &line));
    ASSERT_TRUE(line.m_pDial->getStateMachine().initialize(&scheduler, &line));
    line.goToInitialState(QEvent("boot"));
    line.processEvent(QEvent("offhook"));
    // Only Collect's 3000 ms timer was armed, so it has id 0.
    ASSERT_EQ(1u, scheduler.m_processors.size());
    EXPECT_TRUE(scheduler.fire(0));
    EXPECT_EQ("Abandoned", line.getCurrentStateName());
    // Leaving Collect cancels its timer, and the list shows exactly one cancellation, of timer 0.
    EXPECT_EQ((std::vector<long>{0}), scheduler.m_vCancelled);
    // The expiry is the third line from the end. The two lines after it come from the move to
    // Abandoned.
    EXPECT_EQ("inner:Collect:own-timeout", m_journal.at(m_journal.size() - 3));
}

} // namespace
