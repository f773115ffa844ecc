// The call-engine simulator end to end: scripts drive outgoing legs of an
// out-leg engine double (master mode) and incoming legs handed to getCall
// (slave mode); the legs answer from their own threads and the scripts
// wait for the test events.  Each test waits on what it observes.
#include <telvaro/CallEngineSimulator.h>

#include <callengines/SimCallEngines.h>

#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;
using Telvaro::Sim::SimInCallLeg;
using Telvaro::Sim::SimJournal;
using Telvaro::Sim::SimOutLegEngine;

namespace {

// Logger under which the simulator writes its lines; checks naming it match only that logger.
const char kSimLogger[] = "voxmantle.call-engine.CallEngineSimulator";
// ACE_Time_Value with one argument is whole seconds: 20 s for the simulator to report that it
// started.
const ACE_Time_Value kStartWait(20);

// Polls the predicate every 2 ms until it holds or the deadline passes (20000 ms by default).
bool eventuallyTrue(const std::function<bool()>& in_pred, int in_iMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
    while (!in_pred()) {
        // One last check after the deadline, so a condition that turned true during the final
        // sleep still counts.
        if (std::chrono::steady_clock::now() > deadline) return in_pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each test gets its own scratch folder, log capture, journal and out-leg engine double; the
// engine writes what its legs do into the journal.
class CallEngineSimulatorTest : public ::testing::Test {
protected:
    // m_engine takes m_journal by reference; m_journal is declared before m_engine, so it is built
    // first.
    CallEngineSimulatorTest() : m_engine(m_journal) {}
    std::string script(const std::string& in_strName, const std::string& in_strText) {
        m_dir.write(in_strName, in_strText);
        // Scripts are given to the simulator by full path.
        return m_dir.str() + "/" + in_strName;
    }
    // A configuration running each script once.
    std::string config(const std::vector<std::string>& in_vScripts) {
        // Each line is a script path followed by " 1 1".
        std::string strText;
        for (const std::string& s : in_vScripts) strText += s + " 1 1\n";
        // The configuration is itself a file named sim.conf, so a second call in the same test
        // overwrites the first.
        return script("sim.conf", strText);
    }
    // Waits until the master test simulator has counted in_uiTests, then
    // stops the simulator.
    void runMaster(CallEngineSimulator& io_sim, std::uint64_t in_uiTests) {
        // The wait tests the total of counted tests, so it succeeds whether the scripts passed,
        // failed or ended in error; on timeout the captured log is printed.
        ASSERT_TRUE(io_sim.start());
        EXPECT_TRUE(eventuallyTrue([&] { return io_sim.getMasterTestSimulator().getStats().total() == in_uiTests; }))
            << m_capture.dump();
        // Stops only after the expected count is reached, then checks the simulator's threads
        // finished.
        io_sim.stop();
        EXPECT_TRUE(io_sim.waitUntilDone());
    }

    Telvaro::Test::TempDir m_dir;
    Telvaro::Test::LogCapture m_capture;
    // Declared before m_engine, which holds a reference to it (see the constructor).
    SimJournal m_journal;
    SimOutLegEngine m_engine;
};

TEST_F(CallEngineSimulatorTest, OutgoingCallsAcceptedAnsweredAndHungUp) {
    // Reactions are keyed by the dialed number: an invite to "1001" gets these four events from
    // the leg, in this order.
    m_engine.setReactions("1001", {"inviteProceeding", "inviteAccepted", "remoteConnected", "remoteHungUp"});
    // Every event the outgoing interface can give, in one call.
    m_engine.setReactions("1002", {"inviteProceeding", "inviteAcceptedAlerting", "inviteAccepted", "remoteConnected",
                                   "transfer", "receivedInfoMsg", "otherSignalingEvent", "mediaAvailable",
                                   "mediaBegining", "remoteConnFailed", "remoteHungUp"});
    // This script dials 1001 and so receives that number's reaction list; its sendInfoMsg also
    // yields the ECHO SINK log line checked below.
    const std::string strAnswered = script("answered", "invite sip:alice@example.invalid 1001\n"
                                                       "expect inviteProceeding 5000\n"
                                                       "expect inviteAccepted 5000\n"
                                                       "expect remoteConnected 5000\n"
                                                       "sendInfoMsg\n"
                                                       "expect remoteHungUp 5000\n"
                                                       "hangup\n");
    // Dials 1002, the full event list; the three transfer commands answer the transfer event and
    // leave "transferAccepted 1", "transferSuccess" and "transferFailure 21" in the journal.
    const std::string strEvents = script("events", "invite sip:bob@example.invalid 1002 tcp\n"
                                                   "expect inviteProceeding 5000\n"
                                                   "expect inviteAcceptedAlerting 5000\n"
                                                   "expect inviteAccepted 5000\n"
                                                   "expect remoteConnected 5000\n"
                                                   "expect transfer 5000\n"
                                                   "transferAccepted\n"
                                                   "transferSuccess\n"
                                                   "transferFailure\n"
                                                   "expect receivedInfoMsg 5000\n"
                                                   "expect otherSignalingEvent 5000\n"
                                                   "expect remoteConnFailed 5000\n"
                                                   "expect remoteHungUp 5000\n");
    CallEngineSimulator sim;
    // Master mode needs both the configuration and the out-leg engine that makes the outgoing
    // legs.
    ASSERT_TRUE(sim.setMasterMode(config({strAnswered, strEvents}).c_str(), &m_engine));
    runMaster(sim, 2);
    const TestSimulator::Stats stats = sim.getMasterTestSimulator().getStats();
    EXPECT_EQ(2u, stats.m_uiPassed) << m_capture.dump();
    // The commands reached the legs; every leg is gone with its test.
    EXPECT_EQ(2u, m_journal.countPrefix("new leg ")) << m_journal.dump();
    EXPECT_EQ(1u, m_capture.count(kSimLogger, "ECHO SINK sendInfoMsg"));
    // Each fragment must appear in some journal entry; the leading space skips the leg name that
    // starts each entry.
    for (const char* szEntry : {" sendInfoMsg Post-AMD-Event=Tone body=Info message", " hangup", " transferAccepted 1",
                                " transferSuccess", " transferFailure 21", " deleted"}) {
        bool bFound = false;
        for (const std::string& s : m_journal.entries()) bFound = bFound || s.find(szEntry) != std::string::npos;
        EXPECT_TRUE(bFound) << szEntry << "\n" << m_journal.dump();
    }
    // Every leg was deleted with its test, none left alive.
    EXPECT_EQ(0, m_engine.liveLegs());
    EXPECT_EQ(0u, m_capture.count("", "Assertion failed"));
}

// One script per failure reason from UNDEF_CONN_FAILURE to UNKNOWN_CONN_FAILURE, inclusive.
TEST_F(CallEngineSimulatorTest, OutgoingCallRejectedWithEachReason) {
    std::vector<std::string> vScripts;
    for (int iReason = UNDEF_CONN_FAILURE; iReason <= UNKNOWN_CONN_FAILURE; ++iReason) {
        // Each reason gets its own number, e.g. reason 3 dials "2003", whose reaction
        // "inviteRejected:3" rejects with that reason.
        const std::string strNumber = std::to_string(2000 + iReason);
        m_engine.setReactions(strNumber, {"inviteRejected:" + std::to_string(iReason)});
        vScripts.push_back(script("reject" + std::to_string(iReason),
                                  "invite sip:c@example.invalid " + strNumber + "\nexpect inviteRejected 5000\n"));
    }
    CallEngineSimulator sim;
    ASSERT_TRUE(sim.setMasterMode(config(vScripts).c_str(), &m_engine));
    // Waits for as many tests as there are scripts.
    runMaster(sim, vScripts.size());
    EXPECT_EQ(vScripts.size(), sim.getMasterTestSimulator().getStats().m_uiPassed) << m_capture.dump();
    // Every reason must reach the simulator's INFO line with the same number, proving it was
    // passed through unchanged.
    for (int iReason = UNDEF_CONN_FAILURE; iReason <= UNKNOWN_CONN_FAILURE; ++iReason)
        EXPECT_TRUE(m_capture.hasExact(kSimLogger, "MyCallOutInterface::inviteRejected " + std::to_string(iReason),
                                       INFO_LOG_LEVEL))
            << iReason;
}

TEST_F(CallEngineSimulatorTest, ScriptExpectingTheWrongEventFails) {
    // "*" gives this reaction to any dialed number, here 3000.
    m_engine.setReactions("*", {"inviteRejected:1"});
    const std::string strScript = script("wrong", "invite F 3000\nexpect inviteAccepted 5000\n");
    CallEngineSimulator sim;
    ASSERT_TRUE(sim.setMasterMode(config({strScript}).c_str(), &m_engine));
    runMaster(sim, 1);
    // An unexpected event counts the test as failed (m_uiFailed), unlike the error case below.
    EXPECT_EQ(1u, sim.getMasterTestSimulator().getStats().m_uiFailed);
    // The log names the event actually received.
    EXPECT_TRUE(m_capture.contains("", "got event (TEST_EVENT=inviteRejected)")) << m_capture.dump();
}

// An out-leg engine that gives no leg: the command fails with an ERROR
// (the test ends in error), nothing asserts, nothing leaks.
TEST_F(CallEngineSimulatorTest, InviteWithoutAnOutLegIsAnError) {
    // The engine double gives no leg for any invite and records "refused leg" instead.
    m_engine.setRefuseLegs(true);
    const std::string strScript = script("noleg", "invite F 4000\nexpect inviteAccepted 5000\n");
    CallEngineSimulator sim;
    ASSERT_TRUE(sim.setMasterMode(config({strScript}).c_str(), &m_engine));
    runMaster(sim, 1);
    // A missing leg ends the test in error (m_uiError), not as a failure.
    EXPECT_EQ(1u, sim.getMasterTestSimulator().getStats().m_uiError);
    EXPECT_TRUE(m_capture.contains(kSimLogger, "no out call leg for the \"invite\" instruction", ERROR_LOG_LEVEL));
    EXPECT_EQ(0u, m_capture.count("", "Assertion failed"));
    // Exactly one leg was asked for and refused.
    EXPECT_EQ(1u, m_journal.countPrefix("refused leg "));
}

TEST_F(CallEngineSimulatorTest, IncomingCallAnsweredHungUpRemotelyThenExit) {
    // The script plays the callee: it waits for the invite, answers, sends an info message, then
    // waits for the test's reply and hang-up.
    const std::string strScript = script("answer", "expect invite 5000\n"
                                                   "inviteAccepted\n"
                                                   "remoteConnected\n"
                                                   "sendInfoMsg\n"
                                                   "expect receivedInfoMsg 5000\n"
                                                   "expect remoteHungUp 5000\n"
                                                   "hangup\n"
                                                   "exit\n");
    CallEngineSimulator sim;
    // Slave mode takes one script path directly, not a configuration file.
    sim.setSlaveMode(strScript.c_str(), ACE_Time_Value::zero);
    ASSERT_TRUE(sim.start());
    // getCall is only used once the simulator reports it started.
    ASSERT_TRUE(sim.waitForStart(kStartWait));
    // getCall takes the incoming leg and returns the interface through which the test plays the
    // caller; the name "call1" shows up in the test id checked at the end.
    CallInInterface* pIn = sim.getCall(new SimInCallLeg(m_journal, "call1"), "call1");
    ASSERT_NE(nullptr, pIn);
    CallLegInfoImpl leg;
    leg.setStringParameter("pstn.in.phoneNumber", "5551000");
    // This invite satisfies the script's "expect invite".
    EXPECT_TRUE(pIn->invite(leg));
    // The reply is sent only after the script's sendInfoMsg is in the journal, keeping the events
    // in the order the script expects.
    ASSERT_TRUE(m_journal.waitFor("call1 sendInfoMsg Post-AMD-Event=Tone body=Info message")) << m_journal.dump();
    EXPECT_TRUE(pIn->receivedInfoMsg(getSimulatorInfoMessage()));
    EXPECT_TRUE(pIn->remoteHungUp());
    // "exit" stops the whole simulator, through the slave test simulator.
    EXPECT_TRUE(sim.waitUntilDone());
    // The returned interface is the test's to delete, after the simulator is done.
    delete pIn;
    // The journal holds exactly these entries in order, ending with the leg's deletion.
    EXPECT_EQ((std::vector<std::string>{"call1 inviteAccepted 1", "call1 remoteConnected 0",
                                        "call1 sendInfoMsg Post-AMD-Event=Tone body=Info message", "call1 hangup",
                                        "call1 deleted"}),
              m_journal.entries());
    EXPECT_EQ(1u, sim.getSlaveTestSimulator().getStats().m_uiPassed) << m_capture.dump();
    EXPECT_TRUE(m_capture.contains("voxmantle.test.TestSM", "test-id=call1-slave"));
}

TEST_F(CallEngineSimulatorTest, IncomingCallRejectedAndTransferRefused) {
    // inviteRejected without an argument rejects with reason 1 (see the pairs below).
    const std::string strReject = script("reject", "expect invite 5000\ninviteRejected\n");
    const std::string strTransfer = script("transfer", "expect invite 5000\nremoteConnFailed\ntransfer\n");
    // Each script with the journal entry it must produce: a rejection with reason 1, or
    // remoteConnFailed as remoteConnectionFailed 4.
    for (const auto& c : {std::make_pair(strReject, "in inviteRejected 1"),
                          std::make_pair(strTransfer, "in remoteConnectionFailed 4")}) {
        // Cleared so waitFor sees only this case's entries.
        m_journal.clear();
        CallEngineSimulator sim;
        sim.setSlaveMode(c.first.c_str(), ACE_Time_Value::zero);
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(sim.waitForStart(kStartWait));
        CallInInterface* pIn = sim.getCall(new SimInCallLeg(m_journal, "in"), "in");
        ASSERT_NE(nullptr, pIn);
        pIn->invite(CallLegInfoImpl());
        ASSERT_TRUE(m_journal.waitFor(c.second)) << m_journal.dump();
        // The slave test must be counted before the interface is deleted and the simulator
        // stopped.
        ASSERT_TRUE(eventuallyTrue([&] { return sim.getSlaveTestSimulator().getStats().total() == 1; }));
        delete pIn;
        sim.stop();
        EXPECT_TRUE(sim.waitUntilDone());
        // The leg is deleted by the end of each case.
        EXPECT_TRUE(m_journal.waitFor("in deleted"));
    }
    // Only the transfer script sends "transfer"; the incoming glue logs it once as not
    // implemented.
    EXPECT_EQ(1u, m_capture.count("", "Not implemented : MyInTestGlue::eatInstruction transfer"));
}

// Master mode only: there is no slave test for an incoming leg; the glue
// made for it, and the leg, are released.
TEST_F(CallEngineSimulatorTest, RefusedSlaveTestReleasesItsGlue) {
    // A master configuration only, so the simulator has no slave test to give an incoming leg.
    const std::string strScript = script("s", "invite F 1\n");
    CallEngineSimulator sim;
    ASSERT_TRUE(sim.setMasterMode(config({strScript}).c_str(), &m_engine));
    // getCall returns null in master mode and still deletes the leg it was handed, as the journal
    // shows.
    EXPECT_EQ(nullptr, sim.getCall(new SimInCallLeg(m_journal, "orphan"), "orphan"));
    EXPECT_EQ(1u, m_journal.count("orphan deleted"));
    EXPECT_TRUE(m_capture.contains("", "TestSimulator must be in SLAVE_MODE to use newSlaveTest()"));
    // A null leg is reported; in slave mode its test then fails at once.
    CallEngineSimulator slave;
    // This script has no "expect invite"; the test below never gets far enough to send one.
    slave.setSlaveMode(script("t", "inviteAccepted\n").c_str(), ACE_Time_Value::zero);
    ASSERT_TRUE(slave.start());
    ASSERT_TRUE(slave.waitForStart(kStartWait));
    // A null leg logs a failed assertion, execution goes on, and an interface is still returned.
    CallInInterface* pIn = slave.getCall(nullptr, "null");
    EXPECT_TRUE(m_capture.contains("", "Assertion failed (in_pNewInCallLeg != NULL)"));
    ASSERT_NE(nullptr, pIn);
    // The test for the null leg ends in error.
    EXPECT_TRUE(eventuallyTrue([&] { return slave.getSlaveTestSimulator().getStats().m_uiError == 1; }));
    delete pIn;
    slave.stop();
    EXPECT_TRUE(slave.waitUntilDone());
}

TEST_F(CallEngineSimulatorTest, ModesDecideWhichTestSimulatorsRun) {
    {
        // Neither mode: nothing to start, the manager stops by itself.
        CallEngineSimulator sim;
        // With neither mode set, start still succeeds and the simulator finishes on its own.
        ASSERT_TRUE(sim.start());
        EXPECT_TRUE(sim.waitUntilDone());
        // The master test simulator exists even when unused and ends stopped.
        EXPECT_EQ(Task::STOPPED_STATE, sim.getMasterTestSimulator().getTaskState());
    }
    {
        // A refused configuration leaves master mode off.
        CallEngineSimulator sim;
        // A configuration that cannot be read returns false and leaves master mode off.
        EXPECT_FALSE(sim.setMasterMode("/nonexistent/sim.conf", &m_engine));
        EXPECT_FALSE(sim.isMasterMode());
        // A second configuration replaces the first.
        EXPECT_TRUE(sim.setMasterMode(config({script("x", "hangup\n")}).c_str(), &m_engine));
        // The second, readable configuration turns master mode on.
        EXPECT_TRUE(sim.isMasterMode());
    }
    {
        // Both: slave first, master second; both run.
        m_engine.setReactions("*", {"inviteAccepted"});
        // Slave mode is set before master mode here; the log order checked below matches this
        // order.
        CallEngineSimulator sim;
        sim.setSlaveMode(script("slave", "expect invite 5000\nhangup\n").c_str(), ACE_Time_Value::zero);
        ASSERT_TRUE(sim.setMasterMode(config({script("m", "invite F 7\nexpect inviteAccepted 5000\nhangup\n")}).c_str(),
                                      &m_engine));
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(sim.waitForStart(kStartWait));
        // Both test simulators run at once: the slave one is running while the master script
        // proceeds.
        EXPECT_EQ(Task::RUNNING_STATE, sim.getSlaveTestSimulator().getTaskState());
        CallInInterface* pIn = sim.getCall(new SimInCallLeg(m_journal, "both"), "both");
        ASSERT_NE(nullptr, pIn);
        pIn->invite(CallLegInfoImpl());
        // The slave script's hangup reached the incoming leg.
        EXPECT_TRUE(m_journal.waitFor("both hangup"));
        EXPECT_TRUE(eventuallyTrue([&] { return sim.getMasterTestSimulator().getStats().m_uiPassed == 1; }));
        delete pIn;
        sim.stop();
        EXPECT_TRUE(sim.waitUntilDone());
        // Finds the first log line naming each mode; an index keeps events.size() until a line
        // matches.
        const auto events = m_capture.events();
        std::size_t uiSlave = events.size(), uiMaster = events.size();
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (uiSlave == events.size() && events[i].strMessage.find("CallEngineSimulator - Slave") != std::string::npos)
                uiSlave = i;
            if (uiMaster == events.size() && events[i].strMessage.find("CallEngineSimulator - Master") != std::string::npos)
                uiMaster = i;
        }
        // The slave line comes before the master line.
        EXPECT_LT(uiSlave, uiMaster);
    }
}

} // namespace
