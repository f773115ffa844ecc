// The test state machine: runs one scripted test against one component.
//
// It asks its instruction source for one instruction at a time, hands user
// instructions to the component's instruction sink, matches the test events
// the component reports against "expect" and "waitfor", pauses on "sleep",
// and ends in "TEST_SUCCESS", "TEST_FAILURE" or "TEST_ERROR".  Its owner (a
// channel test) feeds it every event on one thread: the source's answers,
// the component's events, timer expiries and stop requests.
//
//   IDLE --INITIALIZED--> REQUEST_INSTRUCTION --> WAITING_FOR_INSTRUCTION
//   WAITING_FOR_INSTRUCTION --user--> REQUEST_INSTRUCTION
//                           --expect/waitfor/sleep--> EXPECTING_TEST_EVENT,
//                             WAITING_FOR_TEST_EVENT, SLEEPING --> REQUEST_INSTRUCTION
//                           --end of script--> TEST_SUCCESS
//
// Test events are queued whatever the state; only the two test-event states
// take them from the front of the queue.  No lock: one thread.
#ifndef TELVARO_TESTSM_H
#define TELVARO_TESTSM_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/EventIf.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/LoggingIdLogger.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/TestInstruction.h>
#include <telvaro/TestInstructionSource.h>
#include <telvaro/TimeoutState.h>
#include <telvaro/TimeoutStateMachine.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Telvaro {

class TestSMEvent : public virtual EventIf {
public:
    ~TestSMEvent() override {}
    std::ostream& write(std::ostream& out) const override { return out; }
};

class InitializedTestSMEvent : public TestSMEvent {
public:
    std::ostream& write(std::ostream& out) const override { return out << "INITIALIZED"; }
};

class TestSMStopEvent : public TestSMEvent {
public:
    std::ostream& write(std::ostream& out) const override { return out << "STOP_EVENT"; }
};

class TestSMTimeoutEvent : public TestSMEvent, public TimeoutEvent {
public:
    TestSMTimeoutEvent(const ACE_Time_Value& in_now, const TimeoutData* in_pData) : TimeoutEvent(in_now, in_pData) {}
    std::ostream& write(std::ostream& out) const override { return out << "TIMEOUT"; }
};

class TestSMSrcEvent : public TestSMEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("TestSMSrcEvent")
};

class TestSMInstrEvent : public TestSMSrcEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("TestSMInstrEvent")
    // Takes a clone of in_instruction.
    explicit TestSMInstrEvent(const TestInstruction& in_instruction) : m_pInstruction(in_instruction.clone()) {}
    std::ostream& write(std::ostream& out) const override;
    const TestInstruction* getInstruction() const { return m_pInstruction.get(); }

private:
    std::unique_ptr<TestInstruction> m_pInstruction;
};

class TestSMEndInstrEvent : public TestSMSrcEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("TestSMEndInstrEvent")
    std::ostream& write(std::ostream& out) const override { return out << "END_INSTRUCTION"; }
};

class TestSMInvalidInstrEvent : public TestSMSrcEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("TestSMInvalidInstrEvent")
    explicit TestSMInvalidInstrEvent(const char* in_szText) : m_strText(in_szText ? in_szText : "") {}
    std::ostream& write(std::ostream& out) const override { return out << "INVALID_INSTRUCTION=(" << m_strText << ")"; }
    const std::string& getText() const { return m_strText; }

private:
    std::string m_strText;
};

class TestSMSinkEvent : public TestSMEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("TestSMSinkEvent")
};

class TestSMTestEvent : public TestSMSinkEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("TestSMTestEvent")
    explicit TestSMTestEvent(const std::string& in_strEvent) : m_strEvent(in_strEvent) {}
    std::ostream& write(std::ostream& out) const override { return out << "TEST_EVENT=" << m_strEvent; }
    const std::string& getEvent() const { return m_strEvent; }

private:
    std::string m_strEvent;
};

class TestSMEndTestEvent : public TestSMSinkEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("TestSMEndTestEvent")
    std::ostream& write(std::ostream& out) const override { return out << "TEST_END_EVENT="; }
};

class TestSMState;

class TestSM : public virtual EventProcessor<TestSMEvent>,
               public TimeoutStateMachine<TestSMEvent, TestSMState, LoggingIdLogger>,
               public virtual TimeoutProcessor {
public:
    typedef TimeoutStateMachine<TestSMEvent, TestSMState, LoggingIdLogger> Machine;

    enum Result { RESULT_SUCCESS = 0, RESULT_FAILURE = 1, RESULT_ERROR = 2, RESULT_RUNNING = 3, RESULT_NO_STATE = 4 };

    class TestEventQueued : public TestSMEvent {
    public:
        std::ostream& write(std::ostream& out) const override { return out << "TEST_EVENT_QUEUED"; }
    };

    typedef CountedObjPtr<TestSMSinkEvent, ReferenceCount> SinkEventPtr;

    // What every state shares.
    struct StateData {
        LimitedObjPtr<TestInstructionSource> m_pInstrSrc;
        LimitedObjPtr<TestInstructionSink> m_pInstrSink;
        std::deque<SinkEventPtr> m_testEventQueue;
    };

    class IdleState;
    class RequestInstrState;
    class WaitingForInstrState;
    class ExpectingTestEventState;
    class WaitingForTestEventState;
    class SleepingState;
    class FinalState;

    TestSM();
    ~TestSM() override;
    TestSM(const TestSM&) = delete;
    TestSM& operator=(const TestSM&) = delete;

    // Starts a run: back to "IDLE", logging id "test-id=<name>", source,
    // sink and timers bound, then the machine asks for the first
    // instruction.  Every run starts with an empty test-event queue: events
    // left over from an earlier run are dropped, never taken for this one's.
    void initialize(LimitedObjPtr<TestInstructionSource> in_pSrc, LimitedObjPtr<TestInstructionSink> in_pSink,
                    LimitedObjPtr<TimerScheduler> in_pScheduler, LimitedObjPtr<TimeoutProcessor> in_pProcessor,
                    const char* in_szTestName);
    // Back to "IDLE" without a run (a pending timer cancelled).
    void reset();

    // Test events are queued and announced to the state as
    // TEST_EVENT_QUEUED; everything else goes to the current state.
    bool processEvent(const TestSMEvent& in_event) override;
    bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override;
    bool onTimeoutCancelled(const TimeoutData*) override { return true; }
    // A running test ends (failure in a test-event state, error elsewhere).
    void stop();
    // A Result value.
    int getResult() const;
    std::size_t getQueuedTestEventCount() const { return m_stateData.m_testEventQueue.size(); }

    // "voxmantle.test.TestSM".
    static const Logger& getFileLogger();

private:
    StateData m_stateData;
    std::vector<StatePtr> m_vStates;
};

// Base of the nine states.
class TestSMState : public virtual TimeoutStateInterface<TestSMEvent> {
public:
    TestSMState(LoggingIdLogger& in_logger, LimitedObjPtr<TestSM::StateData> in_pStateData);
    ~TestSMState() override {}

protected:
    // ERROR "Test failed : got event (<event>) in state <name>. Was
    // expecting <text>", then "TEST_FAILURE".
    void gotoTestFailure(const TestSMEvent& in_event, const char* in_szExpected, std::string& out_strState);
    // The machine's logger (it carries the test's logging id).
    LoggingIdLogger& m_logger;
    LimitedObjPtr<TestSM::StateData> m_pStateData;
};

} // namespace Telvaro

#endif
