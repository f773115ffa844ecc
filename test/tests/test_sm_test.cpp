// The test state machine driven by hand: a source that only counts
// requests, a sink that records what it is told and a timer scheduler
// fired by the test.  The journal of a run is the machine's own transition
// lines (" --> "), so the states visited are checked without sleeping.
#include <telvaro/TestSM.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

// Logger of the machine's transition and instruction lines, raised to TRACE for each test.
const char* const kMachineLogger = "voxmantle.test.TestSM";

// A source that delivers nothing: it only counts requests and answers with m_bAccept, while the
// test feeds instructions to the machine directly. It owns the sink it is given, deleting the
// previous one on each new set and the last one on destruction.
class ManualSource : public TestInstructionSource {
public:
    ~ManualSource() override { delete m_pSink; }
    void setInstructionSink(TestInstructionSink* in_pSink) override {
        delete m_pSink;
        m_pSink = in_pSink;
    }
    bool getInstruction() override {
        ++m_iRequests;
        return m_bAccept;
    }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool kill() override { return true; }
    bool waitUntilDone() override { return true; }

    int m_iRequests = 0;
    bool m_bAccept = true;
    TestInstructionSink* m_pSink = nullptr;
};

// Records each call as text: user lines in their printed form, invalid lines, and the end.
// eatInstruction answers with m_bAccept.
class RecordingSink : public TestInstructionSink {
public:
    bool eatInstruction(const TestInstruction& in_instruction) override {
        std::ostringstream out;
        in_instruction.write(out);
        m_vCalls.push_back("user:" + out.str());
        return m_bAccept;
    }
    bool invalidInstruction(const char* in_szText) override {
        m_vCalls.push_back(std::string("invalid:") + in_szText);
        return true;
    }
    bool endInstruction() override {
        m_vCalls.push_back("end");
        return true;
    }
    std::vector<std::string> m_vCalls;
    bool m_bAccept = true;
};

// Timers never expire by themselves. Each one is kept, cancelled ones included, until the test
// fires one.
class ManualScheduler : public TimerScheduler {
public:
    struct Timer {
        std::unique_ptr<TimeoutProcessor> pProcessor;
        const TimeoutData* pData;
        ACE_Time_Value delay;
        bool bCancelled;
    };
    long scheduleTimer(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData, const ACE_Time_Value& in_delay,
                       const ACE_Time_Value&, unsigned long) override {
        // Ids rise from 0, so the map's last entry is always the newest timer. The processor is
        // owned from here on.
        m_timers[m_lNextId] = Timer{std::unique_ptr<TimeoutProcessor>(in_pProcessor), in_pData, in_delay, false};
        return m_lNextId++;
    }
    bool cancelTimer(long in_timerId, const TimeoutData**) override {
        // Cancelling only marks the timer. at throws for an id that was never scheduled.
        m_timers.at(in_timerId).bCancelled = true;
        return true;
    }
    int pending() const {
        int n = 0;
        for (const auto& entry : m_timers) n += entry.second.bCancelled ? 0 : 1;
        return n;
    }
    // Fires the newest pending timer; false when none is pending.
    bool fireLatest() {
        for (auto it = m_timers.rbegin(); it != m_timers.rend(); ++it) {
            if (it->second.bCancelled) continue;
            // Firing does not mark the timer, so it still counts as pending until the machine
            // cancels it.
            it->second.pProcessor->processTimeout(ACE_Time_Value(1), it->second.pData);
            return true;
        }
        return false;
    }
    // The delay of the newest timer, cancelled or not; zero when no timer was ever scheduled.
    ACE_Time_Value latestDelay() const { return m_timers.empty() ? ACE_Time_Value::zero : m_timers.rbegin()->second.delay; }
    std::map<long, Timer> m_timers;
    long m_lNextId = 0;
};

class TestSMTest : public ::testing::Test {
protected:
    // TRACE, so the DEBUG transition lines and the TRACE entry lines reach the capture.
    void SetUp() override { log4cplus::Logger::getInstance(kMachineLogger).setLogLevel(log4cplus::TRACE_LOG_LEVEL); }
    void TearDown() override { restoreLoggers({kMachineLogger}); }

    // Without a sink or timers, the matching pointers stay empty. The machine is its own timeout
    // processor.
    void initialize(const char* in_szName = "t1", bool in_bWithSink = true, bool in_bWithTimers = true) {
        LimitedObjPtr<TestInstructionSink> pSink;
        LimitedObjPtr<TimerScheduler> pScheduler;
        LimitedObjPtr<TimeoutProcessor> pProcessor;
        if (in_bWithSink) pSink = &m_sink;
        if (in_bWithTimers) {
            pScheduler = &m_scheduler;
            pProcessor = &m_sm;
        }
        // initialize also makes the first request, so the run can already be over when it returns,
        // as the refusal tests show.
        m_sm.initialize(&m_source, pSink, pScheduler, pProcessor, in_szName);
    }

    // Steps: "i:<line>" an instruction, "e:<text>" a test event, "E" the
    // end of the test events, "end" the end of the script, "bad:<text>" an
    // invalid line, "fire" the newest timer, "stop", "init".
    void run(const std::vector<std::string>& in_vSteps) {
        // ASSERT_TRUE and FAIL here return from run only; the calling test goes on with the
        // failure recorded.
        for (const std::string& strStep : in_vSteps) {
            // rfind with position 0 only matches at the start, so this is a starts-with test.
            if (strStep.rfind("i:", 0) == 0) {
                std::istringstream line(strStep.substr(2));
                std::unique_ptr<TestInstruction> pInstruction(TestInstruction::newFromStream(line));
                ASSERT_TRUE(pInstruction) << strStep;
                m_sm.processEvent(TestSMInstrEvent(*pInstruction));
            } else if (strStep.rfind("e:", 0) == 0) {
                m_sm.processEvent(TestSMTestEvent(strStep.substr(2)));
            } else if (strStep == "E") {
                m_sm.processEvent(TestSMEndTestEvent());
            } else if (strStep == "end") {
                m_sm.processEvent(TestSMEndInstrEvent());
            } else if (strStep.rfind("bad:", 0) == 0) {
                m_sm.processEvent(TestSMInvalidInstrEvent(strStep.substr(4).c_str()));
            } else if (strStep == "fire") {
                // Fires the newest pending timer, which is the one the latest instruction armed.
                ASSERT_TRUE(m_scheduler.fireLatest());
            } else if (strStep == "stop") {
                m_sm.stop();
            } else if (strStep == "init") {
                initialize();
            } else {
                FAIL() << "unknown step " << strStep;
            }
        }
    }

    // The transitions logged for the test id, in order.
    std::vector<std::string> journal(const std::string& in_strTestId = "t1") const {
        // Keeps only the DEBUG lines containing " --> " whose message starts with this test id, in
        // order, with the prefix removed.
        std::vector<std::string> vOut;
        const std::string strPrefix = "test-id=" + in_strTestId + " ";
        for (const CapturedEvent& event : m_capture.find(kMachineLogger, " --> ", DEBUG_LOG_LEVEL))
            if (event.strMessage.rfind(strPrefix, 0) == 0) vOut.push_back(event.strMessage.substr(strPrefix.size()));
        return vOut;
    }

    LogCapture m_capture;
    ManualSource m_source;
    RecordingSink m_sink;
    ManualScheduler m_scheduler;
    // Declared last, so it is destroyed first, before the source, sink and scheduler it was given.
    TestSM m_sm;
};

TEST_F(TestSMTest, ANormalRunVisitsEveryWorkingStateAndEndsInSuccess) {
    initialize();
    // A user line, an expect that is met, a waitfor passing over NOISE, a sleep ended by its
    // timer, then the end of the script.
    run({"i:dial 555", "i:expect RINGING 100", "e:RINGING", "i:waitfor CONNECTED 500", "e:NOISE", "e:CONNECTED",
         "i:sleep 20", "fire", "end"});
    EXPECT_EQ(TestSM::RESULT_SUCCESS, m_sm.getResult());
    EXPECT_EQ((std::vector<std::string>{
                  "--> IDLE", "IDLE --> REQUEST_INSTRUCTION", "REQUEST_INSTRUCTION --> WAITING_FOR_INSTRUCTION",
                  "WAITING_FOR_INSTRUCTION --> REQUEST_INSTRUCTION", "REQUEST_INSTRUCTION --> WAITING_FOR_INSTRUCTION",
                  "WAITING_FOR_INSTRUCTION --> EXPECTING_TEST_EVENT", "EXPECTING_TEST_EVENT --> REQUEST_INSTRUCTION",
                  "REQUEST_INSTRUCTION --> WAITING_FOR_INSTRUCTION", "WAITING_FOR_INSTRUCTION --> WAITING_FOR_TEST_EVENT",
                  "WAITING_FOR_TEST_EVENT --> REQUEST_INSTRUCTION", "REQUEST_INSTRUCTION --> WAITING_FOR_INSTRUCTION",
                  "WAITING_FOR_INSTRUCTION --> SLEEPING", "SLEEPING --> REQUEST_INSTRUCTION",
                  "REQUEST_INSTRUCTION --> WAITING_FOR_INSTRUCTION", "WAITING_FOR_INSTRUCTION --> TEST_SUCCESS"}),
              journal())
        << m_capture.dump();
    // One request per entry into REQUEST_INSTRUCTION; the sink heard the
    // user line and the end once.
    EXPECT_EQ(5, m_source.m_iRequests);
    // Expect, waitfor and sleep are handled by the machine and never reach the sink.
    EXPECT_EQ((std::vector<std::string>{"user:dial 555", "end"}), m_sink.m_vCalls);
    // Every timer armed on the way has been cancelled by the end.
    EXPECT_EQ(0, m_scheduler.pending());
    EXPECT_TRUE(m_capture.contains(kMachineLogger, "test-id=t1 TestSM : executing instruction : expect RINGING 100"));
    EXPECT_TRUE(m_capture.contains(kMachineLogger, "test-id=t1 entering TestSM::TEST_SUCCESS", TRACE_LOG_LEVEL));
}

// iResult indexes the final state names below, so the cases rely on success, failure and error
// being 0, 1 and 2.
struct EndCase {
    const char* szName;
    std::vector<std::string> vSteps;
    int iResult;
    const char* szLastState;      // the state left for the final one
    const char* szLog;            // a line the run must log (empty: none)
    std::vector<std::string> vSinkCalls;
};

class TestSMEndTest : public TestSMTest, public ::testing::WithParamInterface<EndCase> {};

// Each case must end in exactly its final state: the sink hears "end" whatever the outcome, no
// timer stays pending and no assertion is logged.
TEST_P(TestSMEndTest, EndsWhereTheScriptAndTheEventsLeadIt) {
    const EndCase& c = GetParam();
    initialize();
    run(c.vSteps);
    EXPECT_EQ(c.iResult, m_sm.getResult()) << m_capture.dump();
    const std::vector<std::string> vJournal = journal();
    ASSERT_FALSE(vJournal.empty());
    const char* const szFinal[] = {"TEST_SUCCESS", "TEST_FAILURE", "TEST_ERROR"};
    // The last transition names both the state the run ended from and the final state it reached.
    EXPECT_EQ(std::string(c.szLastState) + " --> " + szFinal[c.iResult], vJournal.back());
    if (*c.szLog) {
        EXPECT_TRUE(m_capture.contains(kMachineLogger, c.szLog)) << c.szLog << "\n" << m_capture.dump();
    }
    EXPECT_EQ(c.vSinkCalls, m_sink.m_vCalls);
    EXPECT_EQ(0, m_scheduler.pending());
    EXPECT_FALSE(m_capture.contains("", "Assertion failed"));
}

// Events match exactly, case and trailing blank included, and an event queued before its expect
// still counts. A stop during an expect is a failure. A stop while waiting for an instruction or
// while sleeping is an error, and so is an invalid line, which the sink hears before the end.
INSTANTIATE_TEST_SUITE_P(
    Runs, TestSMEndTest,
    ::testing::Values(
        EndCase{"expectedInTime", {"i:expect A 100", "e:A", "end"}, 0, "WAITING_FOR_INSTRUCTION", "", {"end"}},
        EndCase{"expectedQueuedBefore", {"e:A", "i:expect A 100", "end"}, 0, "WAITING_FOR_INSTRUCTION", "", {"end"}},
        EndCase{"outOfOrder",
                {"e:B", "e:A", "i:expect A 100"},
                1,
                "EXPECTING_TEST_EVENT",
                "Test failed : got event (TEST_EVENT=B) in state EXPECTING_TEST_EVENT. Was expecting A",
                {"end"}},
        EndCase{"late",
                {"i:expect A 100", "fire", "e:A"},
                1,
                "EXPECTING_TEST_EVENT",
                "Test failed : got event (TIMEOUT) in state EXPECTING_TEST_EVENT. Was expecting A",
                {"end"}},
        EndCase{"caseCounts", {"i:expect A", "e:a"}, 1, "EXPECTING_TEST_EVENT", "(TEST_EVENT=a)", {"end"}},
        EndCase{"trailingBlankCounts", {"i:expect A", "e:A "}, 1, "EXPECTING_TEST_EVENT", "(TEST_EVENT=A )", {"end"}},
        EndCase{"waitforPassesOver", {"e:B", "e:D", "i:waitfor A", "e:C", "e:A", "end"}, 0, "WAITING_FOR_INSTRUCTION", "", {"end"}},
        EndCase{"waitforNever",
                {"i:waitfor A 50", "e:B", "fire"},
                1,
                "WAITING_FOR_TEST_EVENT",
                "Test failed : got event (TIMEOUT) in state WAITING_FOR_TEST_EVENT. Was expecting A",
                {"end"}},
        EndCase{"endOfEvents", {"E", "i:waitfor A"}, 1, "WAITING_FOR_TEST_EVENT", "(TEST_END_EVENT=)", {"end"}},
        EndCase{"endOfEventsWhileExpecting", {"i:expect A 10", "E"}, 1, "EXPECTING_TEST_EVENT", "(TEST_END_EVENT=)", {"end"}},
        EndCase{"stopWhileExpecting",
                {"i:expect A", "stop"},
                1,
                "EXPECTING_TEST_EVENT",
                "Test failed : got event (STOP_EVENT) in state EXPECTING_TEST_EVENT. Was expecting A",
                {"end"}},
        EndCase{"stopWhileWaitingForInstruction", {"stop"}, 2, "WAITING_FOR_INSTRUCTION", "", {"end"}},
        EndCase{"stopWhileSleeping", {"i:sleep 1000", "stop"}, 2, "SLEEPING", "", {"end"}},
        EndCase{"invalidLine", {"bad:expect A soon"}, 2, "WAITING_FOR_INSTRUCTION", "", {"invalid:expect A soon", "end"}},
        EndCase{"sleepThenScript", {"i:sleep 5", "e:X", "fire", "i:expect X 5", "end"}, 0, "WAITING_FOR_INSTRUCTION", "", {"end"}}),
    [](const ::testing::TestParamInfo<EndCase>& in_info) { return std::string(in_info.param.szName); });

// A sink refusing the user line ends the run in error.
TEST_F(TestSMTest, RefusalsEndInError) {
    m_sink.m_bAccept = false;
    initialize();
    run({"i:hangup"});
    EXPECT_EQ(TestSM::RESULT_ERROR, m_sm.getResult());
    EXPECT_TRUE(m_capture.contains(kMachineLogger, "failed to send instruction", ERROR_LOG_LEVEL));

    TestSM second;
    m_source.m_bAccept = false;
    // The source refuses the very first request, made inside initialize, so the run has ended
    // before any step.
    second.initialize(&m_source, &m_sink, &m_scheduler, &second, "t2");
    EXPECT_EQ(TestSM::RESULT_ERROR, second.getResult());
    EXPECT_TRUE(m_capture.contains(kMachineLogger, "test-id=t2 failed to get instruction", ERROR_LOG_LEVEL));
}

// With no sink, initialize ends the run in error without ever asking the source.
TEST_F(TestSMTest, NoSinkEndsInErrorWithoutAssertion) {
    initialize("t1", false);
    EXPECT_EQ(TestSM::RESULT_ERROR, m_sm.getResult());
    EXPECT_EQ(0, m_source.m_iRequests);
    EXPECT_FALSE(m_capture.contains("", "Assertion failed")) << m_capture.dump();
    EXPECT_TRUE(m_capture.contains(kMachineLogger, "no instruction sink bound", ERROR_LOG_LEVEL));
}

TEST_F(TestSMTest, EventsBeforeTheRunEndItInError) {
    // Before initialize, any event ends the machine in error.
    m_sm.processEvent(TestSMTestEvent("A"));
    EXPECT_EQ(TestSM::RESULT_ERROR, m_sm.getResult());
    EXPECT_TRUE(m_capture.contains(kMachineLogger, "event should be InitializedTestSMEvent : TEST_EVENT_QUEUED"));
    // Events after the end are accepted, ignored, and still queued.
    EXPECT_TRUE(m_sm.processEvent(TestSMTestEvent("B")));
    EXPECT_EQ(TestSM::RESULT_ERROR, m_sm.getResult());
    EXPECT_EQ(2u, m_sm.getQueuedTestEventCount());
}

TEST_F(TestSMTest, NoTimeoutArmsNoTimerAndTimeoutsAreExact) {
    initialize();
    // An expect or waitfor without a time-out arms no timer.
    run({"i:expect A"});
    EXPECT_EQ(0, m_scheduler.pending());
    run({"e:A", "i:waitfor B"});
    EXPECT_EQ(0, m_scheduler.pending());
    run({"e:B", "i:expect C 1234"});
    ASSERT_EQ(1, m_scheduler.pending());
    // 1234 ms becomes 1 s and 234000 µs.
    EXPECT_EQ(ACE_Time_Value(1, 234000), m_scheduler.latestDelay());
    // A time-out of 0 arms a timer that expires at once.
    run({"e:C", "i:sleep 0"});
    ASSERT_EQ(1, m_scheduler.pending());
    EXPECT_EQ(ACE_Time_Value::zero, m_scheduler.latestDelay());
    // The largest value arms no timer, the same as an instruction without a time-out; the run goes
    // on sleeping.
    run({"fire", "i:sleep 18446744073709551615"});
    EXPECT_EQ(0, m_scheduler.pending());
    EXPECT_EQ(TestSM::RESULT_RUNNING, m_sm.getResult());
}

TEST_F(TestSMTest, WithoutTimersNothingTimesOut) {
    // With no scheduler, even sleep 0 never ends.
    initialize("t1", true, false);
    run({"i:sleep 0"});
    EXPECT_EQ(0, m_scheduler.pending());
    EXPECT_EQ("SLEEPING", m_sm.getCurrentStateName());
}

TEST_F(TestSMTest, ASecondRunStartsWithAnEmptyQueue) {
    initialize();
    run({"e:B", "e:A", "i:expect A"});
    EXPECT_EQ(TestSM::RESULT_FAILURE, m_sm.getResult());
    ASSERT_EQ(1u, m_sm.getQueuedTestEventCount());
    // A new initialize empties the queue the failed run left behind.
    initialize("t2");
    EXPECT_EQ(TestSM::RESULT_RUNNING, m_sm.getResult());
    EXPECT_EQ(0u, m_sm.getQueuedTestEventCount());
    // The A left by the first run is not this run's: the expect waits for
    // one of its own.
    run({"i:expect A"});
    EXPECT_EQ(TestSM::RESULT_RUNNING, m_sm.getResult());
    EXPECT_EQ("EXPECTING_TEST_EVENT", m_sm.getCurrentStateName());
    run({"e:A", "end"});
    EXPECT_EQ(TestSM::RESULT_SUCCESS, m_sm.getResult());
    EXPECT_FALSE(journal("t2").empty());
    // A stop in a final state does nothing.
    m_sm.stop();
    EXPECT_EQ(TestSM::RESULT_SUCCESS, m_sm.getResult());
}

} // namespace
