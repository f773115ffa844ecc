// The test state machine: its nine states and the routing of test events
// into its queue.
#include <telvaro/Assertion.h>
#include <telvaro/TestSM.h>

#include <sstream>

// Declares the file-scope logger behind fileScopeLogger(); the states use it for some messages and
// the machine's own m_logger for others.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.test.TestSM")

namespace Telvaro {

namespace {

// The state names also act as the keys of the machine: each state's getName() returns one, the
// constructor registers the state under it, and a transition is asked for by writing one of these
// strings into out_strState, so a name written anywhere must match a registered state exactly.
const char* const kIdle = "IDLE";
const char* const kRequestInstruction = "REQUEST_INSTRUCTION";
const char* const kWaitingForInstruction = "WAITING_FOR_INSTRUCTION";
const char* const kExpectingTestEvent = "EXPECTING_TEST_EVENT";
const char* const kWaitingForTestEvent = "WAITING_FOR_TEST_EVENT";
const char* const kSleeping = "SLEEPING";
// These three are registered as final states, and getResult compares the current state name
// against them to report success, failure or error.
const char* const kTestSuccess = "TEST_SUCCESS";
const char* const kTestFailure = "TEST_FAILURE";
const char* const kTestError = "TEST_ERROR";

// Time-outs further away than this never expire in practice: they arm no
// timer at all (a timer that far would overflow the timer arithmetic).
const std::uint64_t kLongestTimerSec = 100ull * 365 * 24 * 3600;

// Converts a millisecond count into an ACE_Time_Value; for example 2500 ms becomes 2 s and 500000
// µs.
ACE_Time_Value toTimeValue(std::uint64_t in_uiMs) {
    // Both kNoTimeout and anything beyond kLongestTimerSec seconds become max_time, so such a
    // state effectively waits forever.
    if (in_uiMs == ExpectTestInstructionImpl::kNoTimeout || in_uiMs / 1000 > kLongestTimerSec)
        return ACE_Time_Value::max_time;
    // The remainder is scaled from milliseconds to microseconds: 500 ms % 1000 = 500, times 1000 =
    // 500000 µs.
    return ACE_Time_Value(static_cast<time_t>(in_uiMs / 1000), static_cast<suseconds_t>((in_uiMs % 1000) * 1000));
}

} // namespace

// A null instruction still prints the brackets, as "INSTRUCTION=()".
std::ostream& TestSMInstrEvent::write(std::ostream& out) const {
    out << "INSTRUCTION=(";
    if (m_pInstruction) m_pInstruction->write(out);
    return out << ")";
}

// --- TestSMState ------------------------------------------------------------------------------

TestSMState::TestSMState(LoggingIdLogger& in_logger, LimitedObjPtr<TestSM::StateData> in_pStateData)
    : m_logger(in_logger), m_pStateData(in_pStateData) {
    // Every state dereferences m_pStateData with no further check, so a null binding is caught
    // here at construction.
    Assertion(!m_pStateData.isNull(), "!m_pStateData.isNull()", *fileScopeLogger(), "TestSM", __LINE__);
}

// Shared by the expecting states for a wrong event, a stop and a time-out: it logs what came and
// what was expected, then asks for TEST_FAILURE.
void TestSMState::gotoTestFailure(const TestSMEvent& in_event, const char* in_szExpected, std::string& out_strState) {
    TELVARO_LOG_ERROR(m_logger, "Test failed : got event (" << in_event << ") in state " << getName()
                                                            << ". Was expecting " << in_szExpected);
    out_strState = kTestFailure;
}

// --- the states -------------------------------------------------------------------------------

class TestSM::IdleState : public TestSMState, public NoTimeoutState<TestSMEvent> {
public:
    using TestSMState::TestSMState;
    const char* getName() const override { return kIdle; }
    // Entering idle asks for no transition: the machine stays here until initialize() sends its
    // event.
    void entryAction(const TestSMEvent&, std::string& out_strState) override { out_strState = kIdle; }
    // Only InitializedTestSMEvent starts a run, and initialize() sends it after binding the source
    // and sink; any other event, including one arriving before initialize(), ends the run in
    // TEST_ERROR.
    bool processEvent_i(const TestSMEvent& in_event, std::string& out_strState) override {
        if (dynamic_cast<const InitializedTestSMEvent*>(&in_event)) {
            if (m_pStateData->m_pInstrSink.isNull()) {
                // Without a sink nothing could be told of the run: it ends
                // as an error instead of running half-bound.
                TELVARO_LOG_ERROR(m_logger, "no instruction sink bound");
                out_strState = kTestError;
                return true;
            }
            // The sink is checked here once, but later states still test it for null before each
            // use.
            out_strState = kRequestInstruction;
            return true;
        }
        TELVARO_LOG_ERROR(m_logger, "event should be InitializedTestSMEvent : " << in_event);
        out_strState = kTestError;
        return true;
    }
};

class TestSM::RequestInstrState : public TestSMState, public NoTimeoutState<TestSMEvent> {
public:
    using TestSMState::TestSMState;
    const char* getName() const override { return kRequestInstruction; }
    // The state never waits for an event. If the source accepts the request, the machine moves on
    // to wait for the answer; a null source or a false return ends in TEST_ERROR.
    void entryAction(const TestSMEvent&, std::string& out_strState) override {
        TELVARO_LOG_TRACE(m_logger, "entering TestSM::" << kRequestInstruction);
        if (!m_pStateData->m_pInstrSrc.isNull() && m_pStateData->m_pInstrSrc->getInstruction()) {
            out_strState = kWaitingForInstruction;
            return;
        }
        TELVARO_LOG_ERROR(m_logger, "failed to get instruction");
        out_strState = kTestError;
    }
    // Entry always leaves this state, so no event should arrive here; one that does trips the
    // assertion, keeps the state and is reported as unhandled.
    bool processEvent_i(const TestSMEvent&, std::string& out_strState) override {
        Assertion(false, "false", *fileScopeLogger(), "TestSM", __LINE__);
        out_strState = kRequestInstruction;
        return false;
    }
};

class TestSM::WaitingForInstrState : public TestSMState, public NoTimeoutState<TestSMEvent> {
public:
    using TestSMState::TestSMState;
    const char* getName() const override { return kWaitingForInstruction; }
    void entryAction(const TestSMEvent&, std::string& out_strState) override {
        TELVARO_LOG_TRACE(m_logger, "entering TestSM::" << kWaitingForInstruction);
        out_strState = kWaitingForInstruction;
    }
    bool processEvent_i(const TestSMEvent& in_event, std::string& out_strState) override {
        // Preset so that an unhandled event leaves the machine where it is.
        out_strState = kWaitingForInstruction;
        // A stop while no instruction is pending counts as an error, not a test failure.
        if (dynamic_cast<const TestSMStopEvent*>(&in_event)) {
            out_strState = kTestError;
            return true;
        }
        // The test event stays in the shared queue untouched; the next expect or wait-for state
        // will consume it.
        if (dynamic_cast<const TestSM::TestEventQueued*>(&in_event)) return true;
        if (const TestSMInstrEvent* pInstrEvent = dynamic_cast<const TestSMInstrEvent*>(&in_event))
            return executeInstruction(*pInstrEvent, out_strState);
        // Running out of instructions without a failure is how a test succeeds.
        if (dynamic_cast<const TestSMEndInstrEvent*>(&in_event)) {
            out_strState = kTestSuccess;
            return true;
        }
        // The offending text goes back to the sink, if one is bound, before the run ends in
        // TEST_ERROR.
        if (const TestSMInvalidInstrEvent* pInvalid = dynamic_cast<const TestSMInvalidInstrEvent*>(&in_event)) {
            if (!m_pStateData->m_pInstrSink.isNull()) m_pStateData->m_pInstrSink->invalidInstruction(pInvalid->getText().c_str());
            out_strState = kTestError;
            return true;
        }
        // Returns false with the state preset to WAITING_FOR_INSTRUCTION, so the machine stays
        // put.
        TELVARO_LOG_ERROR(*fileScopeLogger(), "invalid event class");
        return false;
    }

private:
    // Maps the instruction type onto the next state. The expect, wait-for and sleep states read
    // the instruction again from the TestSMInstrEvent handed to their entry action, and they fail
    // with TEST_ERROR if they get none.
    bool executeInstruction(const TestSMInstrEvent& in_event, std::string& out_strState) {
        TELVARO_TRACE_SCOPE(m_logger, "TestSM::WaitingForInstrState::executeInstruction");
        const TestInstruction* pInstruction = in_event.getInstruction();
        if (!pInstruction) {
            out_strState = kTestError;
            return true;
        }
        TELVARO_LOG_DEBUG(m_logger, "TestSM : executing instruction : " << *pInstruction);
        switch (pInstruction->getType()) {
        // A USER instruction is passed straight to the sink; if the sink accepts it, the next
        // instruction is requested at once.
        case TestInstruction::USER:
            if (!m_pStateData->m_pInstrSink.isNull() && m_pStateData->m_pInstrSink->eatInstruction(*pInstruction)) {
                out_strState = kRequestInstruction;
            } else {
                TELVARO_LOG_ERROR(m_logger, "failed to send instruction");
                out_strState = kTestError;
            }
            return true;
        case TestInstruction::EXPECT: out_strState = kExpectingTestEvent; return true;
        case TestInstruction::WAIT_FOR: out_strState = kWaitingForTestEvent; return true;
        case TestInstruction::SLEEP: out_strState = kSleeping; return true;
        }
        // A type outside the four handled cases ends the run in TEST_ERROR.
        out_strState = kTestError;
        return true;
    }
};

// The time-out belongs to each instruction, so it lives in m_timeout, which each entry sets and
// getTimeout_i reports. Until an instruction sets it, the value is max_time.
class TestSM::ExpectingTestEventState : public TestSMState, public TimeoutState<TestSMEvent> {
public:
    ExpectingTestEventState(LoggingIdLogger& in_logger, LimitedObjPtr<TestSM::StateData> in_pStateData)
        : TestSMState(in_logger, in_pStateData),
          TimeoutState<TestSMEvent>(ACE_Time_Value::max_time),
          m_timeout(ACE_Time_Value::max_time) {}
    const char* getName() const override { return kExpectingTestEvent; }
    ACE_Time_Value getTimeout_i() const override { return m_timeout; }

    // m_timeout is set before the queue is looked at. Test events that arrived while waiting for
    // this instruction are checked at once, one event per call.
    void entryAction_i(const TestSMEvent& in_event, std::string& out_strState) override {
        TELVARO_LOG_TRACE(m_logger, "entering TestSM::" << getName());
        const ExpectTestInstructionImpl* pInstruction = takeInstruction(in_event, out_strState);
        if (!pInstruction) return;
        m_strExpected = pInstruction->getEvent();
        m_timeout = toTimeValue(pInstruction->getTimeoutMs());
        out_strState = getName();
        // If the queue is empty, the state waits for TestEventQueued, a stop or the time-out.
        if (!m_pStateData->m_testEventQueue.empty()) processQueuedTestEvent(out_strState);
    }

    bool processEvent_i(const TestSMEvent& in_event, std::string& out_strState) override {
        if (dynamic_cast<const TestSM::TestEventQueued*>(&in_event)) {
            // Preset because processQueuedTestEvent writes nothing when the queue is empty.
            out_strState = getName();
            processQueuedTestEvent(out_strState);
            return true;
        }
        if (dynamic_cast<const TestSMStopEvent*>(&in_event)) {
            gotoTestFailure(in_event, m_strExpected.c_str(), out_strState);
            return true;
        }
        // Any other event, such as a new instruction, ends the run in TEST_ERROR instead of
        // failing the test.
        out_strState = kTestError;
        return true;
    }

    bool processTimeout_i(const TimeoutEvent&, std::string& out_strState) override {
        // A synthetic time-out event is built only so that the failure log has an event to print.
        gotoTestFailure(TestSMTimeoutEvent(ACE_Time_Value::zero, nullptr), m_strExpected.c_str(), out_strState);
        return true;
    }

    // Takes exactly one queued event: the expected one goes on, anything
    // else fails the test.
    virtual void processQueuedTestEvent(std::string& out_strState) {
        // Only the front event is taken. Any events behind it stay queued, and TestEventQueued or
        // the next expecting state deals with them.
        std::deque<TestSM::SinkEventPtr>& queue = m_pStateData->m_testEventQueue;
        if (queue.empty()) return;
        const TestSM::SinkEventPtr pEvent = queue.front();
        queue.pop_front();
        if (const TestSMTestEvent* pTestEvent = dynamic_cast<const TestSMTestEvent*>(pEvent.get())) {
            // Event names are compared exactly. For example, expecting "A" while "B" is at the
            // front of the queue fails the test, even if "A" is queued behind it.
            if (pTestEvent->getEvent() == m_strExpected) {
                TELVARO_LOG_TRACE(*fileScopeLogger(), "got the expected : " << m_strExpected);
                out_strState = kRequestInstruction;
            } else {
                gotoTestFailure(*pEvent, m_strExpected.c_str(), out_strState);
            }
            m_strExpected.clear();
            return;
        }
        // The only other queued kind is the end-of-test-events marker, so the events ran out
        // before the expected one arrived.
        gotoTestFailure(*pEvent, m_strExpected.c_str(), out_strState);
    }

protected:
    // WaitingForTestEventState overrides this, so the same takeInstruction accepts WAIT_FOR in
    // that state.
    virtual TestInstruction::Type expectedType() const { return TestInstruction::EXPECT; }

    // The instruction that brought the machine here, of this state's kind;
    // null (and "TEST_ERROR") otherwise.
    const ExpectTestInstructionImpl* takeInstruction(const TestSMEvent& in_event, std::string& out_strState) {
        const TestSMInstrEvent* pInstrEvent = dynamic_cast<const TestSMInstrEvent*>(&in_event);
        if (!pInstrEvent) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Did not get an instruction in the " << getName() << " state");
            out_strState = kTestError;
            return nullptr;
        }
        // The type is checked before the cast because EXPECT and WAIT_FOR instructions are both
        // read as ExpectTestInstructionImpl, and the cast alone could not tell them apart.
        const TestInstruction* pInstruction = pInstrEvent->getInstruction();
        const ExpectTestInstructionImpl* pExpect =
            pInstruction && pInstruction->getType() == expectedType()
                ? dynamic_cast<const ExpectTestInstructionImpl*>(pInstruction)
                : nullptr;
        // Both a null instruction and a wrong type end here; the caller sees null and returns at
        // once.
        if (!pExpect) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Did not get a expect instruction in the " << getName() << " state");
            out_strState = kTestError;
        }
        return pExpect;
    }

    // The name of the awaited event; it is cleared once the event arrives or a test event is
    // consumed against it.
    std::string m_strExpected;
    ACE_Time_Value m_timeout;
};

// Keeps the time-out, stop and error handling of the expecting state, but skips over test events
// that do not match instead of failing on them.
class TestSM::WaitingForTestEventState : public TestSM::ExpectingTestEventState {
public:
    using ExpectingTestEventState::ExpectingTestEventState;
    const char* getName() const override { return kWaitingForTestEvent; }

    void entryAction_i(const TestSMEvent& in_event, std::string& out_strState) override {
        TELVARO_LOG_TRACE(m_logger, "entering TestSM::" << getName());
        const ExpectTestInstructionImpl* pInstruction = takeInstruction(in_event, out_strState);
        if (!pInstruction) return;
        m_strExpected = pInstruction->getEvent();
        out_strState = getName();
        // The queue is searched before the time-out is set, so an event that is already queued
        // ends the wait without arming anything.
        processQueuedTestEvent(out_strState);
        // m_timeout is updated only while the machine is still waiting; after a match or a failure
        // the state is already left, and the time-out would not matter.
        if (out_strState == getName()) m_timeout = toTimeValue(pInstruction->getTimeoutMs());
    }

    // Passes over other events until the expected one or the end of the
    // test events.
    void processQueuedTestEvent(std::string& out_strState) override {
        std::deque<TestSM::SinkEventPtr>& queue = m_pStateData->m_testEventQueue;
        while (!queue.empty()) {
            const TestSM::SinkEventPtr pEvent = queue.front();
            queue.pop_front();
            if (const TestSMTestEvent* pTestEvent = dynamic_cast<const TestSMTestEvent*>(pEvent.get())) {
                // A non-matching test event is consumed and discarded, not kept: with "B", "A"
                // queued while waiting for "A", "B" is dropped and "A" matches.
                if (pTestEvent->getEvent() != m_strExpected) continue;
                TELVARO_LOG_TRACE(*fileScopeLogger(), "got the expected : " << m_strExpected);
                out_strState = kRequestInstruction;
                m_strExpected.clear();
                return;
            }
            // Reaching the end-of-test-events marker before the expected event fails the test.
            gotoTestFailure(*pEvent, m_strExpected.c_str(), out_strState);
            return;
        }
        // The queue is now empty, so the machine stays and waits for more events.
        out_strState = getName();
    }

protected:
    TestInstruction::Type expectedType() const override { return TestInstruction::WAIT_FOR; }
};

// A sleep is only a time-out: expiry moves on to the next instruction, and no test event is
// consumed meanwhile.
class TestSM::SleepingState : public TestSMState, public TimeoutState<TestSMEvent> {
public:
    SleepingState(LoggingIdLogger& in_logger, LimitedObjPtr<TestSM::StateData> in_pStateData)
        : TestSMState(in_logger, in_pStateData),
          TimeoutState<TestSMEvent>(ACE_Time_Value::max_time),
          m_timeout(ACE_Time_Value::max_time) {}
    const char* getName() const override { return kSleeping; }
    ACE_Time_Value getTimeout_i() const override { return m_timeout; }

    void entryAction_i(const TestSMEvent& in_event, std::string& out_strState) override {
        TELVARO_LOG_TRACE(m_logger, "entering TestSM::" << kSleeping);
        const TestSMInstrEvent* pInstrEvent = dynamic_cast<const TestSMInstrEvent*>(&in_event);
        if (!pInstrEvent) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Did not get an instruction in the " << kSleeping << " state");
            out_strState = kTestError;
            return;
        }
        // The type check comes before the cast, as in takeInstruction, so a non-sleep instruction
        // never reaches the cast.
        const SleepTestInstruction* pSleep =
            pInstrEvent->getInstruction() && pInstrEvent->getInstruction()->getType() == TestInstruction::SLEEP
                ? dynamic_cast<const SleepTestInstruction*>(pInstrEvent->getInstruction())
                : nullptr;
        if (!pSleep) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Did not get a sleep instruction in the " << kSleeping << " state");
            out_strState = kTestError;
            return;
        }
        m_timeout = toTimeValue(pSleep->getTimeoutMs());
        out_strState = kSleeping;
    }

    bool processEvent_i(const TestSMEvent& in_event, std::string& out_strState) override {
        // Unlike the expecting states, a stop while sleeping ends in TEST_ERROR, not TEST_FAILURE.
        if (dynamic_cast<const TestSMStopEvent*>(&in_event)) {
            out_strState = kTestError;
            return true;
        }
        // Test events arriving during the sleep stay queued for a later expect or wait-for
        // instruction.
        if (dynamic_cast<const TestSM::TestEventQueued*>(&in_event)) {
            out_strState = kSleeping;
            return true;
        }
        TELVARO_LOG_ERROR(*fileScopeLogger(), "unexpected event in " << kSleeping);
        out_strState = kTestError;
        return true;
    }

    bool processTimeout_i(const TimeoutEvent&, std::string& out_strState) override {
        out_strState = kRequestInstruction;
        return true;
    }

private:
    ACE_Time_Value m_timeout;
};

// One class serves all three final states; they differ only by the name given at construction.
class TestSM::FinalState : public TestSMState, public NoTimeoutState<TestSMEvent> {
public:
    FinalState(LoggingIdLogger& in_logger, LimitedObjPtr<TestSM::StateData> in_pStateData, const char* in_szName)
        : TestSMState(in_logger, in_pStateData), m_strName(in_szName) {}
    const char* getName() const override { return m_strName.c_str(); }
    // The sink is told once, on entry, that the instructions are over, whatever the outcome.
    void entryAction(const TestSMEvent&, std::string& out_strState) override {
        TELVARO_LOG_TRACE(m_logger, "entering TestSM::" << m_strName);
        if (!m_pStateData->m_pInstrSink.isNull()) m_pStateData->m_pInstrSink->endInstruction();
        out_strState = m_strName;
    }
    // A final state swallows every event and stays where it is.
    bool processEvent_i(const TestSMEvent&, std::string& out_strState) override {
        out_strState = m_strName;
        return true;
    }

private:
    std::string m_strName;
};

// --- TestSM -----------------------------------------------------------------------------------

const Logger& TestSM::getFileLogger() { return *fileScopeLogger(); }

// All nine states share m_stateData through a LimitedObjPtr into this object, so the states must
// not outlive the machine; the destructor clears them.
TestSM::TestSM() : Machine(LoggingIdLogger(*fileScopeLogger())), m_stateData(), m_vStates() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSM ctor");
    LoggingIdLogger& logger = getLogger();
    const LimitedObjPtr<StateData> pData(&m_stateData);
    m_vStates.push_back(StatePtr(new IdleState(logger, pData)));
    m_vStates.push_back(StatePtr(new RequestInstrState(logger, pData)));
    m_vStates.push_back(StatePtr(new WaitingForInstrState(logger, pData)));
    m_vStates.push_back(StatePtr(new ExpectingTestEventState(logger, pData)));
    m_vStates.push_back(StatePtr(new WaitingForTestEventState(logger, pData)));
    m_vStates.push_back(StatePtr(new SleepingState(logger, pData)));
    m_vStates.push_back(StatePtr(new FinalState(logger, pData, kTestSuccess)));
    m_vStates.push_back(StatePtr(new FinalState(logger, pData, kTestFailure)));
    m_vStates.push_back(StatePtr(new FinalState(logger, pData, kTestError)));
    setInitialStateName(kIdle);
    // Index 0 is the idle state, the initial state of the machine.
    setInitialState(m_vStates[0]);
    // Indices 1 to 5 are ordinary states and 6 to 8 are final states, so the push_back order above
    // must keep this split.
    for (std::size_t i = 1; i < 6; ++i) addState(m_vStates[i]->getName(), m_vStates[i]);
    for (std::size_t i = 6; i < m_vStates.size(); ++i) addState(m_vStates[i]->getName(), m_vStates[i], FINAL_STATE);
    Machine::goToInitialState(TestSMEvent());
}

// The queued test events go first. The state hash is cleared before the state vector, and the
// current iterator is moved to end() so that it does not refer into the cleared hash.
TestSM::~TestSM() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSM dtor");
    m_stateData.m_testEventQueue.clear();
    // The states cancel their pending timers as they go.
    m_stateHash.clear();
    m_currentStateIter = m_stateHash.end();
    m_vStates.clear();
}

void TestSM::initialize(LimitedObjPtr<TestInstructionSource> in_pSrc, LimitedObjPtr<TestInstructionSink> in_pSink,
                        LimitedObjPtr<TimerScheduler> in_pScheduler, LimitedObjPtr<TimeoutProcessor> in_pProcessor,
                        const char* in_szTestName) {
    LoggingIdLogger& logger = getLogger();
    // The logging ids are rebuilt for each run; a null test name gives "test-id=".
    logger.refreshCachedLogLevel();
    logger.clearLoggingIds();
    logger.addLoggingId(std::string("test-id=") + (in_szTestName ? in_szTestName : ""));
    TELVARO_TRACE_SCOPE(logger, "TestSM::initialize");
    // Returns to idle and empties the queue first, so that nothing from a previous run reaches the
    // new one.
    Machine::goToInitialState(TestSMEvent());
    m_stateData.m_testEventQueue.clear();
    // The source and sink must be bound before the event below: idle checks the sink, and entering
    // REQUEST_INSTRUCTION at once asks the source for the first instruction.
    m_stateData.m_pInstrSrc = in_pSrc;
    m_stateData.m_pInstrSink = in_pSink;
    Machine::initialize(in_pScheduler, in_pProcessor);
    processEvent(InitializedTestSMEvent());
}

// Leaves the queue as it is; initialize() empties it before the next run.
void TestSM::reset() {
    Machine::goToInitialState(TestSMEvent());
    m_stateData.m_pInstrSrc = nullptr;
    m_stateData.m_pInstrSink = nullptr;
}

// Test events and their end marker are not handed to the states directly. They are copied into the
// shared queue, and only a TestEventQueued notice is processed, so the states read the queue at
// their own pace.
bool TestSM::processEvent(const TestSMEvent& in_event) {
    TELVARO_TRACE_SCOPE(getLogger(), "TestSM::processEvent");
    if (const TestSMTestEvent* pTestEvent = dynamic_cast<const TestSMTestEvent*>(&in_event)) {
        TELVARO_LOG_DEBUG(getLogger(), "TestSM processing a TestSMTestEvent");
        // Only the event name is copied, so the caller's event may be a temporary.
        m_stateData.m_testEventQueue.push_back(SinkEventPtr(new TestSMTestEvent(pTestEvent->getEvent())));
        return Machine::processEvent(TestEventQueued());
    }
    if (dynamic_cast<const TestSMEndTestEvent*>(&in_event)) {
        TELVARO_LOG_DEBUG(getLogger(), "TestSM processing a TestSMEndTestEvent");
        // The end marker is queued in order with the test events, so the expecting states see it
        // after every event sent before it.
        m_stateData.m_testEventQueue.push_back(SinkEventPtr(new TestSMEndTestEvent()));
        return Machine::processEvent(TestEventQueued());
    }
    return Machine::processEvent(in_event);
}

bool TestSM::processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) {
    // Time-outs go through processEvent like every other event and reach the current state as a
    // TestSMTimeoutEvent.
    return processEvent(TestSMTimeoutEvent(in_now, in_pData));
}

void TestSM::stop() {
    TELVARO_TRACE_SCOPE(getLogger(), "TestSM::stop");
    // A finished run is left untouched, so its result is kept.
    if (isInFinalState()) return;
    // Every state that can be current handles the stop: idle and sleeping end in TEST_ERROR,
    // waiting for an instruction ends in TEST_ERROR, and the expecting states end in TEST_FAILURE.
    const bool bResult = processEvent(TestSMStopEvent());
    Assertion(bResult, "processEvent(TestSMStopEvent())", *fileScopeLogger(), "TestSM", __LINE__);
}

int TestSM::getResult() const {
    // The result is RESULT_RUNNING until a final state is reached; any final state other than
    // success or failure is reported as an error.
    if (!hasCurrentState()) return RESULT_NO_STATE;
    if (!isInFinalState()) return RESULT_RUNNING;
    const std::string& strName = getCurrentStateName();
    if (strName == kTestSuccess) return RESULT_SUCCESS;
    if (strName == kTestFailure) return RESULT_FAILURE;
    return RESULT_ERROR;
}

} // namespace Telvaro
