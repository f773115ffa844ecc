// Timeout states and the timeout machine: a state arms one timer when it is
// entered and stays, cancels it when it is left (before the exit action),
// gets its own expiry as an event, hands a late expiry of another state to
// processOtherTimeout_i, and goToInitialState cancels the pending timer.
//
// Most cases run on a scheduler that the test fires by hand, so the order
// of scheduling, cancelling, exit and entry actions is visible in one
// journal.  The last case runs a machine on a real task timer table with a
// reactor thread.
#include <telvaro/ActivationQueue.h>
#include <telvaro/EventIf.h>
#include <telvaro/MessageQueue.h>
#include <telvaro/TaskWithTimersImpl.h>
#include <telvaro/TimeoutState.h>
#include <telvaro/TimeoutStateMachine.h>

#include "LogCapture.h"
#include "TaskTestUtil.h"

#include <gtest/gtest.h>

#include <ace/OS_NS_sys_time.h>
#include <ace/Reactor.h>
#include <ace/TP_Reactor.h>
#include <ace/Thread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

// The machine's own logger. kStateLogger below is the one whose trace and debug messages the tests
// look for.
const char* const kLogger = "voxmantle.test.TimeoutMachine";
const char* const kStateLogger = "voxmantle.thread.TimeoutState";


// An ordered record of scheduler calls and state hooks. Tests compare the whole vector, so both
// order and count matter.
typedef std::vector<std::string> Journal;

// The name is both what write prints and the key looked up in a state's Script. It defaults to
// "start".
class TestEvent : public virtual EventIf {
public:
    explicit TestEvent(const std::string& in_strName = "start") : m_strName(in_strName) {}
    std::ostream& write(std::ostream& out) const override { return out << m_strName; }
    std::string m_strName;
};

// Named "timeout", so journal lines read that way. write delegates to TimeoutEvent, which gives
// the form the debug trace in OwnExpiryRunsProcessTimeoutAfterReleasingTheTimer expects.
class TestTimeoutEvent : public TestEvent, public TimeoutEvent {
public:
    TestTimeoutEvent(const ACE_Time_Value& in_now, const TimeoutData* in_pData)
        : TestEvent("timeout"), TimeoutEvent(in_now, in_pData) {}
    std::ostream& write(std::ostream& out) const override { return TimeoutEvent::write(out); }
};

// A scheduler fired by hand; it writes schedule and cancel calls to the
// journal.
class ManualScheduler : public TimerScheduler {
public:
    // The scheduler owns the processor. The data pointer is not owned. bCancelled is set on
    // cancel, but the entry stays so a late expiry can still be fired.
    struct Timer {
        std::unique_ptr<TimeoutProcessor> pProcessor;
        const TimeoutData* pData;
        ACE_Time_Value delay;
        bool bCancelled;
    };
    explicit ManualScheduler(Journal& io_journal) : m_journal(io_journal) {}

    // Only one-shot timers are expected (interval zero). When refusing, it deletes the processor
    // and returns -1, so it takes ownership either way. Ids start at 0 and rise, so a test's first
    // timer is 0 and its second 1.
    long scheduleTimer(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData, const ACE_Time_Value& in_delay,
                       const ACE_Time_Value& in_interval, unsigned long) override {
        EXPECT_EQ(ACE_Time_Value::zero, in_interval);
        if (m_bRefuse) {
            delete in_pProcessor;
            return -1;
        }
        const long id = m_lNextId++;
        m_timers[id] = Timer{std::unique_ptr<TimeoutProcessor>(in_pProcessor), in_pData, in_delay, false};
        m_journal.push_back("schedule:" + std::to_string(id));
        return id;
    }
    // Always reports success with no data, and journals the cancel even for an unknown id. The
    // EXPECTs flag an unknown id or a second cancel of one timer.
    bool cancelTimer(long in_timerId, const TimeoutData** out_ppData) override {
        if (out_ppData) *out_ppData = nullptr;
        auto it = m_timers.find(in_timerId);
        EXPECT_TRUE(it != m_timers.end());
        if (it != m_timers.end()) {
            EXPECT_FALSE(it->second.bCancelled);
            it->second.bCancelled = true;
        }
        m_journal.push_back("cancel:" + std::to_string(in_timerId));
        return true;
    }
    // Delivers an expiry, cancelled or not (a late expiry already on its
    // way when the owner cancelled).
    bool fire(long in_timerId) {
        // at() throws for an id never scheduled. The time handed over is always 42 s.
        Timer& t = m_timers.at(in_timerId);
        return t.pProcessor->processTimeout(ACE_Time_Value(42), t.pData);
    }
    // Counts only timers not yet cancelled. Cancelled entries remain in m_timers.
    size_t pending() const {
        size_t n = 0;
        for (const auto& entry : m_timers)
            if (!entry.second.bCancelled) ++n;
        return n;
    }
    // Public so tests can clear timers, reset ids between cases or make scheduling fail.
    std::map<long, Timer> m_timers;
    long m_lNextId = 0;
    bool m_bRefuse = false;

private:
    // Refers to the fixture's journal, which must outlive the scheduler.
    Journal& m_journal;
};

// The virtual base lets TimedState and PlainState share one interface subobject with the machine's
// state pointer type.
class StateBase : public virtual TimeoutStateInterface<TestEvent> {};

// Scripted answers: event name -> next state; "timeout" is the answer to
// the state's own expiry; "<fail>" fails the event.
struct Script {
    std::string strName;
    std::map<std::string, std::string> answers;
    std::string strEntryAnswer;  // empty: stay
};

// A state with a timeout: every hook is journaled, and its answers come from its Script.
class TimedState : public virtual StateBase, public TimeoutState<TestEvent> {
public:
    TimedState(const Script& in_script, const ACE_Time_Value& in_timeout, Journal& io_journal)
        : TimeoutState<TestEvent>(in_timeout), m_script(in_script), m_journal(io_journal) {}
    const char* getName() const override { return m_script.strName.c_str(); }
    // An empty entry answer keeps the state, so its timer is armed. Any other name moves on at
    // once, as Passing does to Expired.
    void entryAction_i(const TestEvent& in_event, std::string& out_strState) override {
        m_journal.push_back("entry:" + m_script.strName + ":" + in_event.m_strName);
        out_strState = m_script.strEntryAnswer.empty() ? m_script.strName : m_script.strEntryAnswer;
    }
    bool processEvent_i(const TestEvent& in_event, std::string& out_strState) override {
        m_journal.push_back("event:" + m_script.strName + ":" + in_event.m_strName);
        return answer(in_event.m_strName, out_strState);
    }
    // Its own expiry is answered through the "timeout" key, which takes Waiting to Expired.
    bool processTimeout_i(const TimeoutEvent&, std::string& out_strState) override {
        m_journal.push_back("own-timeout:" + m_script.strName);
        return answer("timeout", out_strState);
    }
    // Journals, then leaves the decision to TimeoutState's default, under which the state stays.
    bool processOtherTimeout_i(const TestEvent& in_event, std::string& out_strState) override {
        m_journal.push_back("other-timeout:" + m_script.strName);
        return TimeoutState<TestEvent>::processOtherTimeout_i(in_event, out_strState);
    }
    // Receives the next state's name. The journals show this runs after the cancel.
    void onStateExit(const TestEvent&, const std::string& in_strNext) override {
        m_journal.push_back("exit:" + m_script.strName + "->" + in_strNext);
    }

private:
    bool answer(const std::string& in_strEvent, std::string& out_strState) {
        auto it = m_script.answers.find(in_strEvent);
        const std::string strAnswer = it == m_script.answers.end() ? m_script.strName : it->second;
        if (strAnswer == "<fail>") return false;
        if (strAnswer != "<none>") out_strState = strAnswer;
        return true;
    }
    Script m_script;
    Journal& m_journal;
};

// A state without a timeout. It overrides entryAction rather than entryAction_i, and no timer is
// scheduled for it.
class PlainState : public virtual StateBase, public NoTimeoutState<TestEvent> {
public:
    PlainState(const Script& in_script, Journal& io_journal) : m_script(in_script), m_journal(io_journal) {}
    const char* getName() const override { return m_script.strName.c_str(); }
    void entryAction(const TestEvent& in_event, std::string& out_strState) override {
        m_journal.push_back("entry:" + m_script.strName + ":" + in_event.m_strName);
        out_strState = m_script.strEntryAnswer.empty() ? m_script.strName : m_script.strEntryAnswer;
    }
    // Always succeeds. An unscripted event keeps the state.
    bool processEvent_i(const TestEvent& in_event, std::string& out_strState) override {
        m_journal.push_back("event:" + m_script.strName + ":" + in_event.m_strName);
        auto it = m_script.answers.find(in_event.m_strName);
        out_strState = it == m_script.answers.end() ? m_script.strName : it->second;
        return true;
    }
    // Journals, then leaves the decision to NoTimeoutState's default, under which the state stays.
    bool processOtherTimeout_i(const TestEvent& in_event, std::string& out_strState) override {
        m_journal.push_back("other-timeout:" + m_script.strName);
        return NoTimeoutState<TestEvent>::processOtherTimeout_i(in_event, out_strState);
    }
    void onStateExit(const TestEvent&, const std::string& in_strNext) override {
        m_journal.push_back("exit:" + m_script.strName + "->" + in_strNext);
    }

private:
    Script m_script;
    Journal& m_journal;
};

typedef TimeoutStateMachine<TestEvent, StateBase> MachineBase;

// Idle (plain, initial) --go--> Waiting (timed) --timeout--> Expired (plain)
//                                 Waiting --answer--> Talking (timed)
class TestMachine : public MachineBase {
public:
    TestMachine(Journal& io_journal, const ACE_Time_Value& in_waitTimeout)
        : MachineBase(Logger(kLogger)) {
        setInitialStateName("Idle");
        setInitialState(StatePtr(new PlainState(Script{"Idle", {{"go", "Waiting"}}, ""}, io_journal)));
        m_pWaiting = new TimedState(Script{"Waiting", {{"answer", "Talking"}, {"timeout", "Expired"}, {"bad", "<fail>"}, {"mute", "<none>"}}, ""},
                                    in_waitTimeout, io_journal);
        addState("Waiting", StatePtr(m_pWaiting));
        // Talking's 1500 ms timeout only matters as a second armed timer (id 1) in the journals.
        m_pTalking = new TimedState(Script{"Talking", {{"hangup", "Idle"}}, ""}, ms(1500), io_journal);
        addState("Talking", StatePtr(m_pTalking));
        addState("Expired", StatePtr(new PlainState(Script{"Expired", {{"reset", "Idle"}}, ""}, io_journal)));
    }
    // The expiries use this class's members: closed to them before these go.
    ~TestMachine() override { closeToExpiries(); }
    // Runs the test hook first, so an expiry can be held in flight, then counts it and feeds it to
    // processEvent as a TestTimeoutEvent. InactiveMachineIgnoresExpiries expects m_iTimeouts to
    // stay 0 while isActive is false.
    bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override {
        if (m_onTimeout) m_onTimeout();
        ++m_iTimeouts;
        return processEvent(TestTimeoutEvent(in_now, in_pData));
    }
    bool isActive() const override { return m_bActive; }

    // Runs on the thread that delivers the expiry, before the machine processes it.
    std::function<void()> m_onTimeout;
    TimedState* m_pWaiting;
    TimedState* m_pTalking;
    int m_iTimeouts = 0;
    bool m_bActive = true;
};

// The members are built in order, so m_journal exists before m_scheduler binds to it and is
// destroyed after it.
class TimeoutMachineTest : public ::testing::Test {
protected:
    TimeoutMachineTest() : m_scheduler(m_journal) {
        // Trace level on the state logger makes the "scheduled a ..." messages capturable. The
        // destructor returns it to unset so other tests see the usual level.
        Logger(kStateLogger).setLogLevel(TRACE_LOG_LEVEL);
    }
    ~TimeoutMachineTest() override { Logger(kStateLogger).setLogLevel(NOT_SET_LOG_LEVEL); }

    // A machine bound to the manual scheduler, in Waiting with one timer.
    std::unique_ptr<TestMachine> waitingMachine(long in_lTimeoutMs = 200) {
        // The scheduler is fresh in each test, so the Waiting timer is id 0. Clearing the journal
        // leaves only what the test itself causes.
        std::unique_ptr<TestMachine> pMachine(new TestMachine(m_journal, ms(in_lTimeoutMs)));
        EXPECT_TRUE(pMachine->initialize(&m_scheduler, pMachine.get()));
        EXPECT_TRUE(pMachine->goToInitialState(TestEvent("boot")));
        EXPECT_TRUE(pMachine->processEvent(TestEvent("go")));
        m_journal.clear();
        return pMachine;
    }
    // Counts captured messages of the form "Assertion failed (<text>)" under the empty logger
    // name.
    size_t assertions(const std::string& in_strText) const {
        return m_capture.count("", "Assertion failed (" + in_strText + ")");
    }

    Telvaro::Test::LogCapture m_capture;
    Journal m_journal;
    ManualScheduler m_scheduler;
};

// A finite timeout arms exactly one timer with that delay, and the state itself is its
// TimeoutData. max_time arms none and traces no scheduling.
TEST_F(TimeoutMachineTest, EnteringATimeoutStateArmsOneTimerWithItsTimeout) {
    struct Case {
        const char* szName;
        ACE_Time_Value timeout;
        size_t uiTimers;
        const char* szTrace;
    } cases[] = {
        {"1500 ms", ms(1500), 1, "scheduled a 1500ms timeout"},
        {"infinite", ACE_Time_Value::max_time, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        m_capture.clear();
        m_journal.clear();
        // Clearing the timers makes the size check count only this case. Ids keep rising.
        m_scheduler.m_timers.clear();
        TestMachine machine(m_journal, c.timeout);
        ASSERT_TRUE(machine.initialize(&m_scheduler, &machine));
        ASSERT_TRUE(machine.goToInitialState(TestEvent("boot")));
        EXPECT_EQ(0u, m_scheduler.m_timers.size());
        ASSERT_TRUE(machine.processEvent(TestEvent("go")));
        EXPECT_EQ("Waiting", machine.getCurrentStateName());
        ASSERT_EQ(c.uiTimers, m_scheduler.m_timers.size());
        if (c.uiTimers) {
            const ManualScheduler::Timer& t = m_scheduler.m_timers.begin()->second;
            EXPECT_EQ(c.timeout, t.delay);
            EXPECT_EQ(static_cast<const TimeoutData*>(machine.m_pWaiting), t.pData);
            EXPECT_TRUE(m_capture.hasExact(kStateLogger, c.szTrace, TRACE_LOG_LEVEL));
            // Returning to Idle cancels the timer before the machine goes at the end of the
            // iteration.
            machine.goToInitialState(TestEvent("reset"));
        } else {
            EXPECT_FALSE(machine.m_pWaiting->hasPendingTimer());
            EXPECT_EQ(0u, m_capture.count(kStateLogger, "scheduled a "));
        }
    }
}

// Firing timer 0 journals the cancel before the state's own handler, then the exit and the entry
// of Expired, leaving nothing pending.
TEST_F(TimeoutMachineTest, OwnExpiryRunsProcessTimeoutAfterReleasingTheTimer) {
    std::unique_ptr<TestMachine> pMachine = waitingMachine();
    EXPECT_TRUE(m_scheduler.fire(0));
    EXPECT_EQ((Journal{"cancel:0", "own-timeout:Waiting", "exit:Waiting->Expired", "entry:Expired:timeout"}), m_journal);
    EXPECT_EQ("Expired", pMachine->getCurrentStateName());
    EXPECT_EQ(0u, m_scheduler.pending());
    EXPECT_FALSE(pMachine->m_pWaiting->hasPendingTimer());
    EXPECT_TRUE(m_capture.hasExact(kStateLogger,
                                   "TimeoutStateNoT::processOurTimeoutEvent : got a timeout in state Waiting. Event : TIMEOUT",
                                   DEBUG_LOG_LEVEL));
    EXPECT_EQ(0u, assertions(""));
}

// An answer of the state's own name journals only the event. A move to Talking journals the event,
// the cancel, the exit, the new entry and the schedule of timer 1, in that order.
TEST_F(TimeoutMachineTest, LeavingCancelsBeforeExitActionAndStayingKeepsTheTimer) {
    std::unique_ptr<TestMachine> pMachine = waitingMachine();
    // An event answered with the state's own name: no cancel, no exit.
    EXPECT_TRUE(pMachine->processEvent(TestEvent("noise")));
    EXPECT_EQ((Journal{"event:Waiting:noise"}), m_journal);
    EXPECT_TRUE(pMachine->m_pWaiting->hasPendingTimer());
    m_journal.clear();

    EXPECT_TRUE(pMachine->processEvent(TestEvent("answer")));
    EXPECT_EQ((Journal{"event:Waiting:answer", "cancel:0", "exit:Waiting->Talking", "entry:Talking:answer", "schedule:1"}),
              m_journal);
    EXPECT_EQ(1u, m_scheduler.pending());
    EXPECT_FALSE(pMachine->m_pWaiting->hasPendingTimer());
    EXPECT_TRUE(pMachine->m_pTalking->hasPendingTimer());
}

// The machine stays after a failed event and after an answer that names no
// state: the state's timeout must stay armed too.
TEST_F(TimeoutMachineTest, StateThatStaysWithoutNamingItselfKeepsItsTimer) {
    // "bad" fails and "mute" names no state; in both the machine stays in Waiting with timer 0
    // armed, and firing it still reaches Expired.
    for (const char* szEvent : {"bad", "mute"}) {
        SCOPED_TRACE(szEvent);
        std::unique_ptr<TestMachine> pMachine = waitingMachine();
        pMachine->processEvent(TestEvent(szEvent));
        EXPECT_EQ("Waiting", pMachine->getCurrentStateName());
        EXPECT_TRUE(pMachine->m_pWaiting->hasPendingTimer());
        EXPECT_EQ(1u, m_scheduler.pending());
        EXPECT_TRUE(m_scheduler.fire(0));
        EXPECT_EQ("Expired", pMachine->getCurrentStateName());
        // Resetting the ids lets the next iteration fire timer 0 again.
        m_scheduler.m_timers.clear();
        m_scheduler.m_lNextId = 0;
    }
}

// An expiry that was on its way when its state was left reaches whichever
// state is current; by default it stays there.
TEST_F(TimeoutMachineTest, LateExpiryGoesToTheCurrentStatesOtherTimeoutHandler) {
    // Waiting's timer 0 is cancelled by leaving it, then fired. Only the current state's
    // other-timeout handler is journaled, whether that state has a timeout (Talking) or not
    // (Idle).
    struct Case {
        const char* szName;
        std::vector<const char*> vEvents;
        const char* szState;
    } cases[] = {
        {"state without timeout", {"answer", "hangup"}, "Idle"},
        {"another timeout state", {"answer"}, "Talking"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        std::unique_ptr<TestMachine> pMachine = waitingMachine();
        for (const char* szEvent : c.vEvents) ASSERT_TRUE(pMachine->processEvent(TestEvent(szEvent)));
        m_journal.clear();
        EXPECT_TRUE(m_scheduler.fire(0));
        EXPECT_EQ((Journal{std::string("other-timeout:") + c.szState}), m_journal);
        EXPECT_EQ(c.szState, pMachine->getCurrentStateName());
        // Resetting the machine, timers, ids and journal gives the next case a fresh timer 0.
        pMachine->goToInitialState(TestEvent("reset"));
        m_scheduler.m_timers.clear();
        m_scheduler.m_lNextId = 0;
        m_journal.clear();
    }
    EXPECT_EQ(0u, assertions(""));
}

// The reset journals the cancel and Idle's entry, with no exit action for Waiting.
TEST_F(TimeoutMachineTest, GoToInitialStateCancelsThePendingTimerWithoutExitAction) {
    std::unique_ptr<TestMachine> pMachine = waitingMachine();
    EXPECT_TRUE(pMachine->goToInitialState(TestEvent("reset")));
    EXPECT_EQ((Journal{"cancel:0", "entry:Idle:reset"}), m_journal);
    EXPECT_EQ(0u, m_scheduler.pending());
    EXPECT_EQ("Idle", pMachine->getCurrentStateName());
}

// Passing is added after construction and made initial after initialize. Its entry answers
// Expired, so the machine never rests there and no timer is scheduled.
TEST_F(TimeoutMachineTest, StateThatMovesOnFromItsEntryArmsNothing) {
    TestMachine machine(m_journal, ms(100));
    machine.addState("Passing", MachineBase::StatePtr(new TimedState(Script{"Passing", {}, "Expired"}, ms(100), m_journal)));
    machine.initialize(&m_scheduler, &machine);
    // Passing, whose entry moves straight on to Expired, becomes the
    // initial state.
    machine.setInitialStateName("Passing");
    ASSERT_TRUE(machine.goToInitialState(TestEvent("boot")));
    EXPECT_EQ("Expired", machine.getCurrentStateName());
    EXPECT_EQ(0u, m_scheduler.m_timers.size());
}

// initialize fails for a null scheduler or a null processor. Events still move the machine into
// Waiting, but no timer is armed.
TEST_F(TimeoutMachineTest, WithoutSchedulerNoTimerIsArmed) {
    TestMachine machine(m_journal, ms(100));
    EXPECT_FALSE(machine.initialize(nullptr, &machine));
    EXPECT_FALSE(machine.initialize(&m_scheduler, nullptr));
    EXPECT_FALSE(machine.m_pWaiting->isInitialized());
    machine.goToInitialState(TestEvent("boot"));
    EXPECT_TRUE(machine.processEvent(TestEvent("go")));
    EXPECT_EQ("Waiting", machine.getCurrentStateName());
    EXPECT_EQ(0u, m_scheduler.m_timers.size());
    EXPECT_FALSE(machine.m_pWaiting->hasPendingTimer());
}

// With isActive false, the fired expiry leaves the count, the state and the journal untouched.
TEST_F(TimeoutMachineTest, InactiveMachineIgnoresExpiries) {
    std::unique_ptr<TestMachine> pMachine = waitingMachine();
    pMachine->m_bActive = false;
    EXPECT_TRUE(m_scheduler.fire(0));
    EXPECT_EQ(0, pMachine->m_iTimeouts);
    EXPECT_EQ("Waiting", pMachine->getCurrentStateName());
    EXPECT_TRUE(m_journal.empty());
}

// The refused schedule returns -1. One assertion message naming m_iTimerID is logged, and the
// state holds no timer.
TEST_F(TimeoutMachineTest, RefusedTimerIsReportedAndNothingIsPending) {
    m_scheduler.m_bRefuse = true;
    TestMachine machine(m_journal, ms(100));
    machine.initialize(&m_scheduler, &machine);
    machine.goToInitialState(TestEvent("boot"));
    EXPECT_TRUE(machine.processEvent(TestEvent("go")));
    EXPECT_EQ(1u, assertions("m_iTimerID != -1"));
    EXPECT_FALSE(machine.m_pWaiting->hasPendingTimer());
}

// Re-initialising a state cancels its pending timer; destroying the machine
// cancels whatever is still pending.
TEST_F(TimeoutMachineTest, ReinitialiseAndDestructionCancelPendingTimers) {
    // Re-initialising journals the cancel of timer 0. Going to Waiting again arms timer 1, which
    // destroying the machine cancels.
    std::unique_ptr<TestMachine> pMachine = waitingMachine();
    EXPECT_TRUE(pMachine->initialize(&m_scheduler, pMachine.get()));
    EXPECT_EQ((Journal{"cancel:0"}), m_journal);
    pMachine->goToInitialState(TestEvent("again"));
    pMachine->processEvent(TestEvent("go"));
    EXPECT_EQ(1u, m_scheduler.pending());
    pMachine.reset();
    EXPECT_EQ(0u, m_scheduler.pending());
}

// ---------------------------------------------------------------------------
// On a real timer table: the expiry arrives through the owner's queue, the
// state cancels its timer from inside the expiry, the confirmation follows.

// A machine destroyed while its expiry runs on another thread: the
// destruction waits until the expiry has returned, and an expiry that comes
// later (a cancelled timer already on its way) no longer reaches it.
TEST_F(TimeoutMachineTest, DestructionWaitsForTheExpiryInFlightAndLaterOnesStopShort) {
    // The hook holds the expiry on timerThread while owner destroys the machine, so the
    // destruction can be seen waiting.
    std::unique_ptr<TestMachine> pMachine = waitingMachine();
    ASSERT_EQ(1u, m_scheduler.m_timers.size());
    const long lTimer = m_scheduler.m_timers.begin()->first;
    std::mutex mutex;
    std::condition_variable changed;
    bool bInside = false;
    bool bReleased = false;
    // Signals that the expiry is inside, then blocks until the test releases it.
    pMachine->m_onTimeout = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        bInside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return bReleased; });
    };
    std::thread timerThread([&] { EXPECT_TRUE(m_scheduler.fire(lTimer)); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The 10 s bound turns a hang into a failure instead of a blocked test.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return bInside; }));
    }
    // Atomic because the owner thread writes it while this thread reads it.
    std::atomic<bool> bDestroyed{false};
    std::thread owner([&] {
        pMachine.reset();
        bDestroyed = true;
    });
    // If destruction did not wait for the expiry in flight, bDestroyed would most likely be set
    // within these 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bDestroyed.load());
    {
        std::lock_guard<std::mutex> lock(mutex);
        bReleased = true;
        changed.notify_all();
    }
    timerThread.join();
    owner.join();
    EXPECT_TRUE(bDestroyed.load());
    // The held expiry completed its whole transition before the destruction went on.
    EXPECT_EQ((Journal{"cancel:0", "own-timeout:Waiting", "exit:Waiting->Expired", "entry:Expired:timeout"}), m_journal);
    // The same timer's processor once more, after the machine has gone.
    EXPECT_TRUE(m_scheduler.fire(lTimer));
}

// A 20 ms Waiting timeout on a real timer table. serveUntil serves the owner's queue until the
// condition holds.
TEST(TimeoutMachineOnTaskTimers, ExpiryMovesTheMachineAndEveryTimerIsReleased) {
    Journal journal;
    ReactorThread reactor;
    TimerTableOwner owner(reactor.get(), "TimeoutMachineOwner");
    {
        TestMachine machine(journal, ms(20));
        ASSERT_TRUE(machine.initialize(&owner, &machine));
        machine.goToInitialState(TestEvent("boot"));
        ASSERT_TRUE(machine.processEvent(TestEvent("go")));
        EXPECT_TRUE(owner.serveUntil([&] { return machine.getCurrentStateName() == "Expired"; }));
        EXPECT_EQ(1, machine.m_iTimeouts);
        // Waiting again, then leave before the expiry: nothing reaches the
        // machine afterwards.
        machine.processEvent(TestEvent("reset"));
        machine.processEvent(TestEvent("go"));
        machine.processEvent(TestEvent("answer"));
        EXPECT_EQ("Talking", machine.getCurrentStateName());
        // Cancels Talking's timer before the machine leaves the block.
        machine.goToInitialState(TestEvent("reset"));
    }
    // Served until the table reports no timer left uncancelled or unconfirmed.
    EXPECT_TRUE(owner.serveUntil([&] {
        unsigned long uiUncancelled = 0, uiUnconfirmed = 0;
        owner.getTimerStatus(uiUncancelled, uiUnconfirmed);
        return uiUncancelled == 0 && uiUnconfirmed == 0;
    }));
    EXPECT_GE(owner.m_iAllConfirmed, 1);
    // The reactor thread may still be on its way out of the enqueue that
    // brought the last confirmation: it ends before the owner's queue goes.
    reactor.stop();
}

} // namespace
