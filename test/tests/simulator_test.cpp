// The test simulator end to end: script files run in master mode against a
// scripted component whose events come from a thread of its own, slave
// tests started by the component, the configuration file, the totals, the
// inactivity time-out, stopping in the middle, and many channel tests at
// once with no thread left behind.
#include <telvaro/TestSimulator.h>

#include "FifoCall.h"
#include "LogCapture.h"
#include "SimulatorFixture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

// The simulator's own logger. Each run's state machine logs under "voxmantle.test.TestSM" instead,
// with its test-id at the front.
const char* const kSimLogger = "voxmantle.test.TestSimulator";
// The seed of every simulator here whose test does not choose one: the
// random sleeps are the same on every run.
const std::uint64_t kSeed = 20261217;

// Owns a log capture, a temporary folder and a scripted glue factory. m_factory is built from
// m_emitter and m_journal, so those two must stay declared above it: members are built in
// declaration order and destroyed in reverse.
class SimulatorTest : public ::testing::Test {
protected:
    // A simulator in master mode over one script with the given instances
    // and runs, its random sleeps drawn from a fixed seed (kSeed).
    bool setMaster(TestSimulator& io_sim, const std::string& in_strScript, int in_iInstances, int in_iRuns) {
        // The seed is set before the mode so it is in place when the simulator starts; a test can
        // still override it afterwards, as the seed test does.
        io_sim.setRandomSeed(kSeed);
        // Each call gets a new script name from m_iFiles, so a test calling this more than once
        // never rewrites an earlier script. sim.conf is rewritten each time with a single entry:
        // path, instances, runs.
        const std::string strScript = m_dir.str() + "/script" + std::to_string(++m_iFiles);
        m_dir.write("script" + std::to_string(m_iFiles), in_strScript);
        m_dir.write("sim.conf", strScript + " " + std::to_string(in_iInstances) + " " + std::to_string(in_iRuns) + "\n");
        return io_sim.setMasterMode((m_dir.str() + "/sim.conf").c_str(), &m_factory);
    }
    // Writes the script into the temporary folder and returns its full path, for a config entry or
    // for newSlaveTest.
    std::string scriptPath(const std::string& in_strName, const std::string& in_strText) {
        m_dir.write(in_strName, in_strText);
        return m_dir.str() + "/" + in_strName;
    }
    // Totals are compared as printed text, so a mismatch shows passed, failed and error together
    // in the message.
    static std::string stats(const TestSimulator::Stats& in_stats) {
        std::ostringstream out;
        in_stats.write(out);
        return out.str();
    }
    // The expected totals, printed the same way as the real ones.
    static std::string stats(int in_iPassed, int in_iFailed, int in_iError) {
        TestSimulator::Stats s;
        s.m_uiPassed = in_iPassed;
        s.m_uiFailed = in_iFailed;
        s.m_uiError = in_iError;
        return stats(s);
    }

    // Declared first, so it captures from before anything else in the fixture is built.
    LogCapture m_capture;
    TempDir m_dir;
    int m_iFiles = 0;
    Emitter m_emitter;
    // Counts the glues made and those still alive, and records each user line a glue received.
    GlueJournal m_journal;
    ScriptedGlueFactory m_factory{m_emitter, m_journal};
};

// One script file and the totals its single run must produce.
struct ScriptCase {
    const char* szName;
    const char* szScript;
    int iPassed, iFailed, iError;
    const char* szLog;  // logged by the run (empty: nothing checked)
};

class ScriptVerdictTest : public SimulatorTest, public ::testing::WithParamInterface<ScriptCase> {};

// Each case runs one instance once, so its three totals add up to one. Afterwards the simulator
// must have stopped and every glue must have been destroyed.
TEST_P(ScriptVerdictTest, ScriptFileRunsToItsVerdict) {
    const ScriptCase& c = GetParam();
    TestSimulator sim;
    ASSERT_TRUE(setMaster(sim, c.szScript, 1, 1));
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, sim.getTaskState());
    EXPECT_EQ(stats(c.iPassed, c.iFailed, c.iError), stats(sim.getStats())) << m_capture.dump();
    if (*c.szLog) {
        EXPECT_TRUE(m_capture.contains("", c.szLog)) << c.szLog << "\n" << m_capture.dump();
    }
    EXPECT_EQ(0, m_journal.m_iLiveGlues.load());
}

// A wrong event or a time-out counts as a failure. A line that fails to load (text after the
// instruction) or a user instruction the glue refuses counts as an error. An event that arrives
// during a sleep stays queued, so "expect A 0" afterwards passes. A script of only comments and
// blank lines passes, and a last line without a line feed still runs. The last argument names each
// case after szName.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptVerdictTest,
    ::testing::Values(
        ScriptCase{"inTime", "# answers at once\n\nemit RINGING 5\nexpect RINGING 5000\n", 1, 0, 0, ""},
        ScriptCase{"noFinalLineFeed", "emit A\nexpect A 5000", 1, 0, 0, ""},
        ScriptCase{"late", "emit RINGING 400\nexpect RINGING 30\n", 0, 1, 0,
                   "Test failed : got event (TIMEOUT) in state EXPECTING_TEST_EVENT. Was expecting RINGING"},
        ScriptCase{"never", "expect RINGING 20\n", 0, 1, 0, "(TIMEOUT)"},
        ScriptCase{"outOfOrder", "emit B\nemit A 30\nexpect A 5000\n", 0, 1, 0,
                   "Test failed : got event (TEST_EVENT=B) in state EXPECTING_TEST_EVENT. Was expecting A"},
        ScriptCase{"waitPassesOver", "emit B\nemit C 5\nemit A 30\nwaitfor A 5000\n", 1, 0, 0, ""},
        ScriptCase{"waitNeverComes", "emit B\nwaitfor A 30\n", 0, 1, 0, "in state WAITING_FOR_TEST_EVENT"},
        ScriptCase{"endOfEvents", "end 5\nwaitfor A 5000\n", 0, 1, 0, "(TEST_END_EVENT=)"},
        ScriptCase{"fixedSleep", "sleep 30\nemit A\nexpect A 5000\nsleep 0\n", 1, 0, 0, "executing instruction : sleep 30"},
        ScriptCase{"randomSleep", "sleep 5 15\nsleep 7 7\nemit A\nexpect A 5000\n", 1, 0, 0,
                   "executing instruction : sleep 7"},
        ScriptCase{"eventDuringSleep", "emit A\nsleep 30\nexpect A 0\n", 1, 0, 0, ""},
        ScriptCase{"refusedUserInstruction", "refuse\n", 0, 0, 1, "failed to send instruction"},
        ScriptCase{"malformedLine", "emit A\nexpect A soon\n", 0, 0, 1, "failed to load "},
        ScriptCase{"emptyScript", "# nothing\n   \n", 1, 0, 0, ""}),
    [](const ::testing::TestParamInfo<ScriptCase>& in_info) { return std::string(in_info.param.szName); });

TEST_F(SimulatorTest, EventsAreHandledInTheOrderTheyWereReportedWhateverTheThread) {
    // X comes from a second thread and has been handed over before Y is
    // reported on the simulator's own thread: X is handled first.
    TestSimulator sim;
    // Three instances of two runs each give six passes.
    ASSERT_TRUE(setMaster(sim, "pair X Y\nexpect X 2000\nexpect Y 2000\n", 3, 2));
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitUntilDone());
    EXPECT_EQ(stats(6, 0, 0), stats(sim.getStats())) << m_capture.dump();
}

TEST_F(SimulatorTest, EveryRunOfAScriptStartsWithNoEventLeftFromTheRunBefore) {
    // The first run leaves B queued; the second must not take it for its own.
    TestSimulator sim;
    // B is still queued when the first run passes on A. If that B were kept, the second run would
    // see it before its own A and fail, so two passes show the queue is emptied between runs.
    ASSERT_TRUE(setMaster(sim, "emit A\nemit B\nsleep 50\nexpect A 2000\n", 1, 2));
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitUntilDone());
    EXPECT_EQ(stats(2, 0, 0), stats(sim.getStats())) << m_capture.dump();
}

// The journal holds user lines only, with leading blanks and the "\r" before the line feed kept.
// The expect line is handled by the simulator and never reaches the glue.
TEST_F(SimulatorTest, UserInstructionsReachTheGlueWhole) {
    TestSimulator sim;
    ASSERT_TRUE(setMaster(sim, "  dial 5551234\noffhook\r\nemit X\nexpect X 5000\n", 1, 1));
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitUntilDone());
    EXPECT_EQ(stats(1, 0, 0), stats(sim.getStats()));
    EXPECT_EQ((std::vector<std::string>{"  dial 5551234", "offhook\r", "emit X"}), m_journal.entries());
}

// Two instances times three runs gives six runs, with six distinct names, each ending in
// "-master".
TEST_F(SimulatorTest, MasterRunsEveryRunOfEveryInstanceUnderItsOwnName) {
    TestSimulator sim;
    ASSERT_TRUE(setMaster(sim, "emit A 2\nexpect A 5000\n", 2, 3));
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitUntilDone());
    EXPECT_EQ(stats(6, 0, 0), stats(sim.getStats()));
    const std::vector<std::string> vNames = m_factory.testNames();
    ASSERT_EQ(6u, vNames.size());
    EXPECT_EQ(6u, std::set<std::string>(vNames.begin(), vNames.end()).size());
    // Each name must be at least seven characters long for this suffix check.
    for (const std::string& strName : vNames) EXPECT_EQ("-master", strName.substr(strName.size() - 7)) << strName;
    // Every run's log lines carry its test name.
    EXPECT_TRUE(m_capture.contains("voxmantle.test.TestSM", "test-id=" + vNames.back() + " "));
}

// The second entry (test 1, counted from zero; the comment line is not counted) has three
// instances of zero runs and logs one warning per instance. The other two entries give two passes
// and two failures.
TEST_F(SimulatorTest, ChannelIdsFollowTheFileAndZeroRunsAreSkipped) {
    const std::string strPass = scriptPath("pass", "emit A\nexpect A 5000\n");
    const std::string strFail = scriptPath("fail", "expect NEVER 10\n");
    m_dir.write("sim.conf", "# two entries and one without runs\n" + strPass + " 2 1\n" + strFail + " 3 0\n" +
                                strFail + " 1 2\n");
    TestSimulator sim;
    ASSERT_TRUE(sim.setMasterMode((m_dir.str() + "/sim.conf").c_str(), &m_factory));
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitUntilDone());
    EXPECT_EQ(stats(2, 2, 0), stats(sim.getStats()));
    EXPECT_EQ(3u, m_capture.countExact(kSimLogger, "test 1 has 0 runs. skipping.", WARN_LOG_LEVEL));
}

// Nothing runs, so the script path need not exist and no glue is ever made; the simulator still
// stops by itself.
TEST_F(SimulatorTest, OnlyZeroRunsStopsRightAfterStart) {
    m_dir.write("sim.conf", "whatever 3 0\n");
    TestSimulator sim;
    ASSERT_TRUE(sim.setMasterMode((m_dir.str() + "/sim.conf").c_str(), &m_factory));
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitUntilDone());
    EXPECT_EQ(stats(0, 0, 0), stats(sim.getStats()));
    EXPECT_EQ(0, m_journal.m_iGlues.load());
}

// szBadLine is the text logged after "error parsing config file : ".
struct ConfigCase {
    const char* szText;
    bool bRead;
    std::size_t uiEntries;
    const char* szBadLine;  // the line named in the error (empty: none)
};

// The cases show how read works. A line starting with "#" is skipped, but one starting with a
// blank is read as an entry. Words after the three fields and a "\r" are ignored. A blank line, or
// a file with no entry at all, makes read fail. Counts must be non-negative numbers in range:
// 100001 instances in one entry is refused, and so is a second 60000 entry after the first.
// Instances are checked even when runs are zero. Entries read before the failing line stay in
// m_vEntries.
TEST(TestConfigTest, ReadsEntriesAndRefusesBadLines) {
    const ConfigCase cases[] = {
        {"a.txt 2 3\nb.txt 1 0", true, 2, ""},
        {"#comment 1 2\na 1 1 trailing words\r\n", true, 1, ""},
        {"# only comments\n", false, 0, ""},
        {"", false, 0, ""},
        {"a 1 1\n\nb 1 1\n", false, 1, ""},
        {"a 1 1\n #no 1 1\n", true, 2, ""},
        {"a 1 1\n # note\n", false, 1, " # note"},
        {"a 1\n", false, 0, "a 1"},
        {"a one 1\n", false, 0, "a one 1"},
        {"a -1 1\n", false, 0, "a -1 1"},
        {"a 1 -2\n", false, 0, "a 1 -2"},
        {"a 1 99999999999999999999\n", false, 0, "a 1 99999999999999999999"},
        {"a 100001 1\n", false, 0, "a 100001 1"},
        {"a 60000 1\nb 60000 1\n", false, 1, "b 60000 1"},
        {"a 999999999 0\n", false, 0, "a 999999999 0"},
    };
    // A fresh capture per case, so each case looks only at the lines its own text produced.
    for (const ConfigCase& c : cases) {
        LogCapture capture;
        TestSimulator::TestConfig config;
        std::istringstream in(c.szText);
        EXPECT_EQ(c.bRead, config.read(in)) << c.szText;
        EXPECT_EQ(c.uiEntries, config.m_vEntries.size()) << c.szText;
        if (*c.szBadLine) {
            EXPECT_TRUE(capture.contains(kSimLogger, std::string("error parsing config file : ") + c.szBadLine,
                                         ERROR_LOG_LEVEL))
                << c.szText << "\n" << capture.dump();
        }
    }
}

// The failure is logged twice: first the bad line, then the file. A missing file is refused too.
TEST_F(SimulatorTest, ABadConfigFileIsRefusedClearly) {
    m_dir.write("bad.conf", "script 2 x\n");
    TestSimulator sim;
    EXPECT_FALSE(sim.setMasterMode((m_dir.str() + "/bad.conf").c_str(), &m_factory));
    EXPECT_TRUE(m_capture.hasExact(kSimLogger, "error parsing config file : script 2 x", ERROR_LOG_LEVEL));
    EXPECT_TRUE(m_capture.hasExact(kSimLogger, "failed to load test simulator config from file " + m_dir.str() + "/bad.conf",
                                   ERROR_LOG_LEVEL));
    EXPECT_FALSE(sim.setMasterMode((m_dir.str() + "/missing.conf").c_str(), &m_factory));
    // The mode stays as it was.
    sim.setSlaveMode(ACE_Time_Value::zero);
    // loadConfig alone refuses the bad file and leaves the slave mode that was set just before.
    EXPECT_FALSE(sim.loadConfig((m_dir.str() + "/bad.conf").c_str()));
    EXPECT_EQ(TestSimulator::SLAVE_MODE, sim.getTestMode());
}

// A configuration file or script that is no regular file (a FIFO without a
// writer, a link to /dev/zero, a folder) is refused at once with the reason.
TEST_F(SimulatorTest, ConfigurationsAndScriptsMustBeRegularFiles) {
    // A FIFO nobody writes to; opening it for reading would wait for a writer.
    const std::string strFifo = m_dir.str() + "/named.fifo";
    makeFifo(strFifo);
    const std::string strZero = m_dir.str() + "/zero";
    // A link to a device that can be read forever.
    ASSERT_EQ(0, ::symlink("/dev/zero", strZero.c_str()));
    const std::string strFolder = m_dir.str() + "/folder";
    ASSERT_EQ(0, ::mkdir(strFolder.c_str(), 0700));
    const struct {
        std::string strPath;
        const char* szReason;
    } kPaths[] = {{strFifo, "not a regular file"}, {strZero, "not a regular file"},
                  {strFolder, "a directory, not a regular file"}};
    // Each path is tried both as the configuration itself and as the script of a valid
    // configuration.
    for (const auto& p : kPaths) {
        SCOPED_TRACE(p.strPath);
        m_capture.clear();
        TestSimulator sim;
        bool bLoaded = true;
        // returnsWithoutWriter must see the call finish while the FIFO still has no writer.
        EXPECT_TRUE(returnsWithoutWriter(strFifo, [&] { bLoaded = sim.setMasterMode(p.strPath.c_str(), &m_factory); }));
        EXPECT_FALSE(bLoaded);
        EXPECT_TRUE(m_capture.hasExact(kSimLogger,
                                       "failed to load test simulator config from file " + p.strPath + ": " + p.szReason,
                                       ERROR_LOG_LEVEL))
            << m_capture.dump();

        // Here the configuration is a regular file that names the bad path as its script. The run
        // is refused when it loads that script and counts one error.
        m_dir.write("sim.conf", p.strPath + " 1 1\n");
        TestSimulator scripted;
        ASSERT_TRUE(scripted.setMasterMode((m_dir.str() + "/sim.conf").c_str(), &m_factory));
        EXPECT_TRUE(returnsWithoutWriter(strFifo, [&] {
            if (scripted.start()) scripted.waitUntilDone();
        }));
        EXPECT_EQ(stats(0, 0, 1), stats(scripted.getStats())) << m_capture.dump();
        EXPECT_TRUE(m_capture.contains("", "failed to load " + p.strPath + ": " + p.szReason, ERROR_LOG_LEVEL))
            << m_capture.dump();
    }
}

// += adds each total. write aligns "error  =" with two spaces in one text, while log writes each
// total as a line of its own with single spaces.
TEST(StatsTest, WriteAndLogSpellTheirLinesDifferently) {
    TestSimulator::Stats a;
    a.m_uiPassed = 1;
    a.m_uiFailed = 2;
    a.m_uiError = 3;
    TestSimulator::Stats b = a;
    b += a;
    std::ostringstream out;
    EXPECT_TRUE(b.write(out));
    EXPECT_EQ("passed = 2\nfailed = 4\nerror  = 6\n", out.str());
    LogCapture capture;
    b.log(TestSimulator::getFileLogger(), INFO_LOG_LEVEL);
    EXPECT_TRUE(capture.hasExact(kSimLogger, "error = 6", INFO_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(kSimLogger, "passed = 2", INFO_LOG_LEVEL));
}

// Two instances wait for an event that never comes and one sleeps far longer than the test lasts.
// The stop comes once all three have reached those states. The two waiting tests end as failures
// and the sleeping one as an error; runs not yet begun count nothing.
TEST_F(SimulatorTest, StoppingInTheMiddleCountsEachRunningTest) {
    const std::string strWaiting = scriptPath("waiting", "expect NEVER\n");
    const std::string strSleeping = scriptPath("sleeping", "sleep 100000\n");
    m_dir.write("sim.conf", strWaiting + " 2 5\n" + strSleeping + " 1 5\n");
    TestSimulator sim;
    ASSERT_TRUE(sim.setMasterMode((m_dir.str() + "/sim.conf").c_str(), &m_factory));
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(eventually([&] { return m_capture.count("voxmantle.test.TestSM", "--> SLEEPING") == 1 &&
                                        m_capture.count("voxmantle.test.TestSM", "--> EXPECTING_TEST_EVENT") == 2; }));
    ASSERT_TRUE(sim.stop());
    ASSERT_TRUE(sim.waitUntilDone());
    EXPECT_EQ(stats(0, 2, 1), stats(sim.getStats()));
    EXPECT_EQ(0, m_journal.m_iLiveGlues.load());
}

// The factory refuses its second glue, so the first run passes and the restart for run 2 fails.
// The channel test ends there with one error, and runs 3 and 4 are never counted.
TEST_F(SimulatorTest, ARestartThatFailsEndsTheChannelTestWithAnError) {
    m_factory.m_iRefuseCall = 2;
    TestSimulator sim;
    ASSERT_TRUE(setMaster(sim, "emit A\nexpect A 5000\n", 1, 4));
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitUntilDone());
    EXPECT_EQ(stats(1, 0, 1), stats(sim.getStats()));
    EXPECT_TRUE(m_capture.contains(kSimLogger, "failed to start run 2 of ", ERROR_LOG_LEVEL)) << m_capture.dump();
}

TEST_F(SimulatorTest, TheSeedIsLoggedAndRepeatsTheRandomSleeps) {
    // Runs five sleeps drawn from 0 to 9 under the given seed, which overrides the fixed seed
    // setMaster set, and returns the values as they were logged.
    auto drawn = [&](std::uint64_t in_uiSeed) {
        m_capture.clear();
        TestSimulator sim;
        EXPECT_TRUE(setMaster(sim, "sleep 0 9\nsleep 0 9\nsleep 0 9\nsleep 0 9\nsleep 0 9\n", 1, 1));
        sim.setRandomSeed(in_uiSeed);
        EXPECT_TRUE(sim.start());
        EXPECT_TRUE(sim.waitUntilDone());
        EXPECT_TRUE(m_capture.hasExact(kSimLogger, "test simulator random seed = " + std::to_string(in_uiSeed)));
        std::string strSleeps;
        for (const CapturedEvent& event : m_capture.find("voxmantle.test.TestSM", "executing instruction : sleep"))
            strSleeps += event.strMessage.substr(event.strMessage.find("sleep")) + ";";
        return strSleeps;
    };
    const std::string strFirst = drawn(77);
    EXPECT_EQ(strFirst, drawn(77));
    // A different seed must change at least one of the five draws.
    EXPECT_NE(strFirst + drawn(78), strFirst + strFirst);
}

// --- slave mode ---------------------------------------------------------------------------------

TEST_F(SimulatorTest, SlaveTestsRunOnceEachAndReuseTheirSlot) {
    // With a zero inactivity time-out, this test stops the simulator itself.
    TestSimulator sim;
    sim.setSlaveMode(ACE_Time_Value::zero);
    ASSERT_TRUE(sim.start());
    const std::string strScript = scriptPath("slave", "waitfor OFFHOOK 5000\nanswer\nexpect DIGITS 5000\n");
    for (int i = 0; i < 2; ++i) {
        TestEventSink* pEvents = nullptr;
        // The simulator takes the new glue. The event sink it hands back belongs to the caller,
        // who deletes it.
        ASSERT_TRUE(sim.newSlaveTest(new ScriptedGlue(m_emitter, m_journal, nullptr, false), strScript.c_str(), pEvents,
                                     ("call" + std::to_string(i)).c_str()));
        ASSERT_NE(nullptr, pEvents);
        // NOISE arrives before OFFHOOK, and the waitfor passes over it.
        EXPECT_TRUE(pEvents->eatEvent("NOISE"));
        EXPECT_TRUE(pEvents->eatEvent("OFFHOOK"));
        EXPECT_TRUE(pEvents->eatEvent("DIGITS"));
        // Each slave test runs once, so the totals rising by one marks its end.
        ASSERT_TRUE(eventually([&] { return sim.getStats().total() == static_cast<unsigned>(i + 1); }));
        // Too late: dropped without harm.
        EXPECT_TRUE(pEvents->eatEvent("LATE"));
        delete pEvents;
    }
    EXPECT_TRUE(m_capture.contains("voxmantle.test.TestSM", "test-id=call1-slave "));
    std::atomic<std::size_t> uiSlots{99};
    // Call_MO runs on the simulator's own thread, where the slot count is read; 99 shows it has
    // not run yet. Two slave tests run one after the other used a single slot.
    ASSERT_TRUE(sim.enqueue(new TestSimulator::Call_MO([&] { uiSlots = sim.getChannelSlotCount(); }), "test"));
    ASSERT_TRUE(eventually([&] { return uiSlots.load() != 99; }));
    EXPECT_EQ(1u, uiSlots.load());
    ASSERT_TRUE(sim.stop());
    ASSERT_TRUE(sim.waitUntilDone());
    EXPECT_EQ(stats(2, 0, 0), stats(sim.getStats()));
    EXPECT_EQ(2u, m_journal.count("answer"));
}

TEST_F(SimulatorTest, AnEventSinkGoneEarlyDoesNotCutOffTheTestThatReusesItsIdentifier) {
    TestSimulator sim;
    sim.setSlaveMode(ACE_Time_Value::zero);
    ASSERT_TRUE(sim.start());
    const std::string strFirst = scriptPath("first", "expect X 200\n");
    const std::string strSecond = scriptPath("second", "waitfor GO 10000\n");
    TestEventSink* pFirst = nullptr;
    // Deleting the sink while its test still runs frees the identifier.
    ASSERT_TRUE(sim.newSlaveTest(new ScriptedGlue(m_emitter, m_journal, nullptr, false), strFirst.c_str(), pFirst, "a"));
    // Given up while its test runs: the identifier is free again at once
    // and the next slave test gets it.
    delete pFirst;
    TestEventSink* pSecond = nullptr;
    ASSERT_TRUE(sim.newSlaveTest(new ScriptedGlue(m_emitter, m_journal, nullptr, false), strSecond.c_str(), pSecond, "b"));
    // The first test ends by its time-out, after the second has started.
    ASSERT_TRUE(eventually([&] { return sim.getStats().m_uiFailed == 1; }));
    // GO must reach the second test, whatever became of the first test's sink.
    EXPECT_TRUE(pSecond->eatEvent("GO"));
    ASSERT_TRUE(eventually([&] { return sim.getStats().m_uiPassed == 1; }));
    delete pSecond;
    ASSERT_TRUE(sim.stop());
    ASSERT_TRUE(sim.waitUntilDone());
    EXPECT_EQ(stats(1, 1, 0), stats(sim.getStats()));
}

TEST_F(SimulatorTest, SlaveTestsNeedSlaveMode) {
    TestSimulator sim;
    TestEventSink* pEvents = nullptr;
    // A glue on the stack: the refused call below must not take it.
    ScriptedGlue glue(m_emitter, m_journal, nullptr, false);
    // Outside slave mode the call is refused and pEvents stays null.
    EXPECT_FALSE(sim.newSlaveTest(&glue, "x", pEvents, "n"));
    EXPECT_EQ(nullptr, pEvents);
    EXPECT_TRUE(m_capture.hasExact(kSimLogger, "TestSimulator must be in SLAVE_MODE to use newSlaveTest()",
                                   ERROR_LOG_LEVEL));
}

TEST_F(SimulatorTest, InactivityStopsTheSlaveSimulatorAndActivityDelaysIt) {
    TestSimulator sim;
    // An inactivity time-out of 300 ms.
    sim.setSlaveMode(ACE_Time_Value(0, 300000));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim.start());
    const std::string strScript = scriptPath("slave", "waitfor DONE 10000\n");
    TestEventSink* pEvents = nullptr;
    ASSERT_TRUE(sim.newSlaveTest(new ScriptedGlue(m_emitter, m_journal, nullptr, false), strScript.c_str(), pEvents, "a"));
    // Events every 100 ms keep the simulator alive past its time-out.
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pEvents->eatEvent("TICK");
    }
    // Six ticks over about 600 ms kept the simulator running past 300 ms.
    EXPECT_NE(Task::STOPPED_STATE, sim.getTaskState());
    ASSERT_TRUE(sim.waitUntilDone());
    // About 600 ms of ticks plus 300 ms of quiet after the last one, less some slack for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(850));
    EXPECT_TRUE(m_capture.hasExact(kSimLogger, "Inactivity timeout. Stopping the test simulator", INFO_LOG_LEVEL));
    // The test cut short by the stop waited for an event: a failure.
    EXPECT_EQ(stats(0, 1, 0), stats(sim.getStats()));
    delete pEvents;
}

TEST_F(SimulatorTest, ASlaveTestThatCannotStartStopsTheSimulator) {
    TestSimulator sim;
    sim.setSlaveMode(ACE_Time_Value::zero);
    ASSERT_TRUE(sim.start());
    TestEventSink* pEvents = nullptr;
    // There is no such script, so the test cannot start. The simulator stops by itself, counts one
    // error and destroys the glue it took.
    ASSERT_TRUE(sim.newSlaveTest(new ScriptedGlue(m_emitter, m_journal, nullptr, false), "/nonexistent/script", pEvents,
                                 "b"));
    ASSERT_TRUE(sim.waitUntilDone());
    EXPECT_TRUE(m_capture.contains(kSimLogger, "failed to start a new slave test, stopping simulator"));
    EXPECT_EQ(stats(0, 0, 1), stats(sim.getStats()));
    delete pEvents;
    EXPECT_EQ(0, m_journal.m_iLiveGlues.load());
}

// --- the console ----------------------------------------------------------------------------------

TEST_F(SimulatorTest, ConsoleScriptIsReadFromStandardInput) {
    // Standard input is replaced by a pipe that holds the script. The write end is closed before
    // the run, so reading meets end of file after the last line.
    int aiPipe[2];
    ASSERT_EQ(0, pipe(aiPipe));
    const int iSavedStdin = dup(0);
    ASSERT_EQ(0, dup2(aiPipe[0], 0));
    close(aiPipe[0]);
    const std::string strScript = "# typed\nemit A 1\nexpect A 5000\n";
    ASSERT_EQ(static_cast<ssize_t>(strScript.size()), write(aiPipe[1], strScript.data(), strScript.size()));
    close(aiPipe[1]);

    // An entry named CONSOLE reads its script from standard input.
    m_dir.write("console.conf", "CONSOLE 1 1\n");
    {
        TestSimulator sim;
        ASSERT_TRUE(sim.setMasterMode((m_dir.str() + "/console.conf").c_str(), &m_factory));
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(sim.waitUntilDone());
        EXPECT_EQ(stats(1, 0, 0), stats(sim.getStats())) << m_capture.dump();
    }
    // Restores the real standard input and clears the end-of-file state recorded by both the C and
    // the C++ streams, for the tests that follow.
    dup2(iSavedStdin, 0);
    close(iSavedStdin);
    clearerr(stdin);
    std::cin.clear();
    EXPECT_EQ((std::vector<std::string>{"emit A 1"}), m_journal.entries());
}

// --- many channel tests ---------------------------------------------------------------------------

TEST_F(SimulatorTest, MoreChannelTestsThanTheActivationQueueHoldsAllRun) {
    // Every buffered source answers at once on the simulator's own thread:
    // 1,500 answers at the start alone.
    TestSimulator sim;
    // 1500 instances of one run each. Every one must pass, so none of the answers given at the
    // start is lost.
    ASSERT_TRUE(setMaster(sim, "dial 1\nhangup\n", 1500, 1));
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitUntilDone());
    EXPECT_EQ(stats(1500, 0, 0), stats(sim.getStats()));
}

TEST_F(SimulatorTest, TwoHundredChannelTestsInBothModesLeaveNoThreadBehind) {
    // The process's thread count before the run; every thread started below must be gone at the
    // end.
    const int iThreadsBefore = threadCount();
    {
        TestSimulator master;
        // 200 instances of two runs each: 400 passes expected.
        ASSERT_TRUE(setMaster(master, "emit A 1\nwaitfor A 10000\nsleep 0 3\nemit B\nexpect B 10000\n", 200, 2));
        ASSERT_TRUE(master.start());

        TestSimulator slave;
        slave.setRandomSeed(kSeed);
        slave.setSlaveMode(ACE_Time_Value::zero);
        ASSERT_TRUE(slave.start());
        const std::string strScript = scriptPath("slave", "waitfor GO 10000\nsleep 0 2\nexpect STOP 10000\n");
        std::vector<std::thread> vCallers;
        std::mutex sinksMutex;
        std::vector<TestEventSink*> vSinks;
        // Four caller threads start 50 slave tests each, 200 in all, while the master runs.
        for (int t = 0; t < 4; ++t) {
            vCallers.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) {
                    TestEventSink* pEvents = nullptr;
                    const std::string strName = "s" + std::to_string(t) + "-" + std::to_string(i);
                    // A refused start skips that test's events; the totals check below would then
                    // fall short.
                    if (!slave.newSlaveTest(new ScriptedGlue(m_emitter, m_journal, nullptr, false), strScript.c_str(),
                                            pEvents, strName.c_str()))
                        continue;
                    pEvents->eatEvent("GO");
                    pEvents->eatEvent("STOP");
                    // vSinks is shared by the four callers.
                    std::lock_guard<std::mutex> lock(sinksMutex);
                    vSinks.push_back(pEvents);
                }
            });
        }
        for (std::thread& caller : vCallers) caller.join();
        // All 200 slave tests must end before their sinks are given back.
        ASSERT_TRUE(eventually([&] { return slave.getStats().total() == 200; }));
        // Event sinks given back from another thread than the one that made
        // them.
        std::thread([&] {
            for (TestEventSink* pSink : vSinks) delete pSink;
        }).join();
        ASSERT_TRUE(slave.stop());
        ASSERT_TRUE(slave.waitUntilDone());
        EXPECT_EQ(stats(200, 0, 0), stats(slave.getStats())) << m_capture.dump();

        ASSERT_TRUE(master.waitUntilDone());
        EXPECT_EQ(stats(400, 0, 0), stats(master.getStats()));
    }
    // Both simulators are destroyed by now: no glue may still be alive, and the thread count must
    // come back to where it was.
    EXPECT_EQ(0, m_journal.m_iLiveGlues.load());
    EXPECT_TRUE(eventually([&] { return threadCount() == iThreadsBefore; }))
        << threadCount() << " threads, " << iThreadsBefore << " before";
}

} // namespace
