/*
 * Checks two monitoring pieces: a timer that turns successive readings of a stat-format CPU file
 * into an idle percentage, and a monitor that averages observations over a sliding window and sets
 * or resets an alarm. The timer fixture gives each test a fresh temporary directory and rewrites
 * the file between calls, so a test controls every counter the timer sees. Failures are checked
 * through the messages a LogCapture collects on the timer's logger. The monitor fixture pairs a
 * monitor with counting alarms: each test configures it first, then pushes observations and
 * compares set and reset counts and the alarm state after each step.
 */
#include <telvaro/ProfileTimer.h>
#include <telvaro/ResourceMonitor.h>
#include <telvaro/TrieConfiguration.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

// Logger names that captured events are matched against; they must equal the names the timer and
// the monitor log under, or every contains and hasExact check fails.
const char* const s_szTimerLogger = "voxmantle.infra.ProfileTimer";
const char* const s_szMonitorLogger = "voxmantle.infra.ResourceMonitor";

// --- LinuxProfileTimer over a statistics file written by the test ---

class LinuxProfileTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place and returns null on failure; the fatal
        // assertion then stops SetUp before the paths are built.
        char szTemplate[] = "/tmp/stats_proc_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(szTemplate));
        m_strDir = szTemplate;
        // The stat file itself is not created here, so a test that reads before calling writeStat
        // sees a missing file.
        m_strPath = m_strDir + "/stat";
    }
    void TearDown() override {
        // The file goes first because rmdir only removes an empty directory; removing a file that
        // was never written just fails without effect.
        std::remove(m_strPath.c_str());
        ::rmdir(m_strDir.c_str());
    }
    // Rewrites the file in place: an open descriptor sees the new text.
    void writeStat(const std::string& in_strText) {
        // Truncation empties the file first, so a shorter text leaves no tail of the previous one.
        // The stream is flushed and closed when it leaves scope, before the timer reads.
        std::ofstream out(m_strPath, std::ios::trunc);
        out << in_strText;
    }
    static std::string cpuLine(const std::string& in_strCounters) {
        // The aggregate line has two spaces after cpu and is followed by a per-core cpu0 line and
        // an intr line, so the timer must pick out the aggregate line and ignore the others.
        return "cpu  " + in_strCounters + "\ncpu0 1 2 3 4 5 6 7 8\nintr 12345\n";
    }

    std::string m_strDir;
    std::string m_strPath;
};

TEST_F(LinuxProfileTimerTest, IdleShareFromCounterDeltas) {
    LinuxProfileTimer timer(m_strPath.c_str());
    double idle = -1;
    writeStat(cpuLine("100 0 100 800 0 0 0 0"));
    ASSERT_TRUE(timer.getSystemIdleTime(idle));
    // The first successful reading has no earlier counters to compare against and reports 100,
    // although 800 idle ticks of 1000 would give 80.
    EXPECT_EQ(100.0, idle);
    writeStat(cpuLine("150 0 150 1700 0 0 0 0"));
    ASSERT_TRUE(timer.getSystemIdleTime(idle));
    // Deltas from the first reading are 50, 0, 50 and 900: 900 idle of 1000 ticks is 90.
    EXPECT_EQ(90.0, idle);
    // Unchanged counters: the previous share again, counters kept.
    ASSERT_TRUE(timer.getSystemIdleTime(idle));
    EXPECT_EQ(90.0, idle);
    // 2 idle ticks out of 3 (measured from the kept counters) round to 67;
    // the extra guest fields after the eighth counter are ignored.
    writeStat(cpuLine("151 0 150 1702 0 0 0 0 9 9"));
    ASSERT_TRUE(timer.getSystemIdleTime(idle));
    EXPECT_EQ(67.0, idle);
    // Every one of the eight counters counts in the total.
    writeStat(cpuLine("151 1 151 1703 1 1 1 1"));
    // Against 151 0 150 1702 0 0 0 0 the deltas are 0, 1, 1, 1, 1, 1, 1, 1: 1 idle tick of 7 is
    // 14.29, rounded to 14.
    ASSERT_TRUE(timer.getSystemIdleTime(idle));
    EXPECT_EQ(14.0, idle);  // 1 of 7
}

TEST_F(LinuxProfileTimerTest, MalformedContentsAreRefused) {
    struct Case {
        const char* szText;
        const char* szError;
    };
    // Each refusal names how many counters were parsed before the line ended or a token failed. An
    // x stops the count at 2, a minus sign or trailing letters at 3, and a counter on the next
    // line is not joined. A twenty-digit value beyond the 64-bit range is reported by its
    // position. cpu0, or a cpu word that does not start the line, is not the aggregate line, and
    // an empty file fails at the read.
    const Case cases[] = {
        {"cpu  1 2 3 4 5 6 7\n", "wrong format for Linux proc cpu statistics: expected 8 elements, just found 7"},
        {"cpu  1 2 x 4 5 6 7 8\n", "wrong format for Linux proc cpu statistics: expected 8 elements, just found 2"},
        {"cpu  1 2 3 -4 5 6 7 8\n", "wrong format for Linux proc cpu statistics: expected 8 elements, just found 3"},
        {"cpu  1 2 3 4abc 5 6 7 8\n", "wrong format for Linux proc cpu statistics: expected 8 elements, just found 3"},
        {"cpu  1 2 3 4 5 6 7\n8\n", "wrong format for Linux proc cpu statistics: expected 8 elements, just found 7"},
        {"cpu \n", "wrong format for Linux proc cpu statistics: expected 8 elements, just found 0"},
        {"cpu  1 2 3 4 5 6 7 99999999999999999999\n",
         "wrong format for Linux proc cpu statistics: counter 8 out of range"},
        {"cpu0 1 2 3 4 5 6 7 8\n", "wrong format for Linux proc cpu statistics: missing cpu string"},
        {"intr cpu  1 2 3 4 5 6 7 8\n", "wrong format for Linux proc cpu statistics: missing cpu string"},
        {"", "Failed to read CPU statistics file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szText);
        writeStat(c.szText);
        // A fresh timer per case, built after the file is written, so no counters from an earlier
        // case act as the reference.
        LinuxProfileTimer timer(m_strPath.c_str());
        LogCapture capture;
        double idle = -1;
        EXPECT_FALSE(timer.getSystemIdleTime(idle));
        // On failure the output argument is left untouched.
        EXPECT_EQ(-1, idle);
        // contains matches part of a message, which lets the read-failure case match without the
        // path. Each failure also logs the generic message, which the next line checks exactly.
        EXPECT_TRUE(capture.contains(s_szTimerLogger, c.szError, ERROR_LOG_LEVEL)) << capture.dump();
        EXPECT_TRUE(capture.hasExact(s_szTimerLogger, "Failed to retrieve Linux CPU statistics", ERROR_LOG_LEVEL));
    }
}

TEST_F(LinuxProfileTimerTest, CpuLineCutByTheBufferIsRefused) {
    // The "cpu " line must end inside the 1023 bytes read, else its last
    // counter could be a shortened number.
    std::string strText = "btime 1\n" + std::string(1000, 'x') + "\ncpu  1 2 3 4 5 6 7 8123456\n";
    writeStat(strText);
    LinuxProfileTimer timer(m_strPath.c_str());
    LogCapture capture;
    double idle = -1;
    EXPECT_FALSE(timer.getSystemIdleTime(idle));
    EXPECT_TRUE(capture.contains(s_szTimerLogger, "cpu line truncated", ERROR_LOG_LEVEL)) << capture.dump();
}

TEST_F(LinuxProfileTimerTest, LastLineWithoutLineEndIsAccepted) {
    // The file ends right after the eighth counter; this is accepted as the end of the line,
    // unlike a line cut by the buffer.
    writeStat("cpu  1 2 3 4 5 6 7 8");
    LinuxProfileTimer timer(m_strPath.c_str());
    unsigned long long v[8];
    // readCpuStats fills the eight counters in file order, so v[i] holds i + 1.
    ASSERT_TRUE(timer.readCpuStats(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(i + 1, v[i]);
}

TEST_F(LinuxProfileTimerTest, MissingFileFailsAndIsRetried) {
    LinuxProfileTimer timer(m_strPath.c_str());
    double idle = -1;
    {
        LogCapture capture;
        EXPECT_FALSE(timer.getSystemIdleTime(idle));
        EXPECT_TRUE(capture.hasExact(s_szTimerLogger,
                                     "Failed to open CPU statistics file " + m_strPath + ": No such file or directory",
                                     ERROR_LOG_LEVEL))
            << capture.dump();
        // Exactly two errors are expected: the open failure with the system's reason and the
        // generic retrieval failure.
        EXPECT_EQ(2u, capture.count(s_szTimerLogger, "", ERROR_LOG_LEVEL));
    }
    // The same timer succeeds once the file exists, so a failed open is not remembered, and as a
    // first reading it reports 100.
    writeStat(cpuLine("1 1 1 1 1 1 1 1"));
    EXPECT_TRUE(timer.getSystemIdleTime(idle));
    EXPECT_EQ(100.0, idle);
}

TEST_F(LinuxProfileTimerTest, CountersGoingBackwardsGiveNoShare) {
    LinuxProfileTimer timer(m_strPath.c_str());
    double idle = -1;
    writeStat(cpuLine("100 0 100 800 0 0 0 0"));
    ASSERT_TRUE(timer.getSystemIdleTime(idle));
    // User time falls from 100 to 50, so this reading is refused.
    writeStat(cpuLine("50 0 100 900 0 0 0 0"));
    {
        LogCapture capture;
        idle = -1;
        EXPECT_FALSE(timer.getSystemIdleTime(idle));
        EXPECT_EQ(-1, idle);
        EXPECT_TRUE(capture.contains(s_szTimerLogger, "counters went backwards", ERROR_LOG_LEVEL));
    }
    // The new counters are the reference from now on.
    writeStat(cpuLine("60 0 100 990 0 0 0 0"));
    ASSERT_TRUE(timer.getSystemIdleTime(idle));
    // Deltas from 50 0 100 900 are 10, 0, 0 and 90: 90 idle of 100 ticks.
    EXPECT_EQ(90.0, idle);
}

TEST_F(LinuxProfileTimerTest, HugeCountersNeverOverflow) {
    LinuxProfileTimer timer(m_strPath.c_str());
    double idle = -1;
    writeStat(cpuLine("0 0 0 0 0 0 0 0"));
    ASSERT_TRUE(timer.getSystemIdleTime(idle));
    // Idle delta close to 2^64: idle * 100 does not fit 64 bits.
    writeStat(cpuLine("0 0 0 18446744073709551615 0 0 0 0"));
    ASSERT_TRUE(timer.getSystemIdleTime(idle));
    // The idle delta equals the total, both 2^64 - 1, so the expected share is exactly 100.
    EXPECT_EQ(100.0, idle);
    // The sum of the deltas no longer fits 64 bits.
    LinuxProfileTimer other(m_strPath.c_str());
    writeStat(cpuLine("0 0 0 0 0 0 0 0"));
    ASSERT_TRUE(other.getSystemIdleTime(idle));
    // User and idle deltas are both 2^64 - 1; their sum exceeds 64 bits, so the reading is refused
    // with an overflow error.
    writeStat(cpuLine("18446744073709551615 0 0 18446744073709551615 0 0 0 0"));
    LogCapture capture;
    EXPECT_FALSE(other.getSystemIdleTime(idle));
    EXPECT_TRUE(capture.contains(s_szTimerLogger, "overflowed", ERROR_LOG_LEVEL));
}

TEST(ProfileTimerTest, MachineStatisticsAreReadable) {
    // With no path given, the timer reads the statistics of the machine running the test, so only
    // the first value, 100, is exact.
    ProfileTimer timer;
    double idle = -1;
    ASSERT_TRUE(timer.getSystemIdleTime(idle));
    EXPECT_EQ(100.0, idle);
    ::usleep(20000);
    ASSERT_TRUE(timer.getSystemIdleTime(idle));
    EXPECT_GE(idle, 0.0);
    EXPECT_LE(idle, 100.0);
    // The process times come from ACE's profile timer unchanged.
    EXPECT_EQ(0, timer.start());
    EXPECT_EQ(0, timer.stop());
    ACE_Profile_Timer::ACE_Elapsed_Time elapsed;
    EXPECT_EQ(0, timer.elapsed_time(elapsed));
    EXPECT_GE(elapsed.real_time, 0.0);
}

// --- AverageResourceUsageMonitor ---

class CountingAlarm : public AlarmImpl {
public:
    // Counts every set and reset call, including repeats while the state does not change, then
    // forwards to AlarmImpl so that getState follows the calls.
    explicit CountingAlarm(const char* in_szId) : AlarmImpl(), m_strId(in_szId) {}
    std::ostream& writeAlarmId(std::ostream& out) const override { return out << m_strId; }
    std::ostream& writeDescription(std::ostream& out) const override { return out << "test alarm"; }
    void set() override {
        ++m_uiSets;
        AlarmImpl::set();
    }
    bool reset() override {
        ++m_uiResets;
        return AlarmImpl::reset();
    }
    unsigned m_uiSets = 0;
    unsigned m_uiResets = 0;

private:
    std::string m_strId;
};

class ResourceMonitorTest : public ::testing::Test {
protected:
    // The alarms are declared before the monitor, so they are destroyed after it; the monitor
    // holds pointers to them.
    ResourceMonitorTest() : m_alarm("test.cpu"), m_otherAlarm("test.other") {}
    CountingAlarm m_alarm;
    CountingAlarm m_otherAlarm;
    AverageResourceUsageMonitor m_monitor;
    // Collects log events from fixture construction on, for the whole test.
    LogCapture m_capture;
};

TEST_F(ResourceMonitorTest, AlarmFollowsTheAverageWithHysteresis) {
    // Reset below 80, set at 90 or above, average over the last 3 observations.
    ASSERT_TRUE(m_monitor.configure(LimitedObjPtr<Alarm>(&m_alarm), 80.0, 90.0, 3));
    struct Step {
        double observation;
        unsigned uiSets;
        unsigned uiResets;
        Alarm::State state;
    };
    // The first push already sets the alarm, so the average is taken over the observations
    // present: 95. Set is called on every push at or above 90 even while the alarm is on, reset on
    // every push below 80, and neither in between. The later windows give 95, 95, 60 = 83.33; 95,
    // 60, 60 = 71.67; and 60, 60, 60 = 60.
    const Step steps[] = {
        {95, 1, 0, Alarm::ALARM_ON},  {95, 2, 0, Alarm::ALARM_ON},  {95, 3, 0, Alarm::ALARM_ON},
        {60, 3, 0, Alarm::ALARM_ON},  // 83.33: between the thresholds
        {60, 3, 1, Alarm::ALARM_OFF},  // 71.67
        {60, 3, 2, Alarm::ALARM_OFF},  // below reset again: called again
    };
    for (unsigned i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        const Step& s = steps[i];
        EXPECT_TRUE(m_monitor.pushObservation(s.observation));
        EXPECT_EQ(s.uiSets, m_alarm.m_uiSets) << "step " << i;
        EXPECT_EQ(s.uiResets, m_alarm.m_uiResets) << "step " << i;
        EXPECT_EQ(s.state, m_alarm.getState()) << "step " << i;
    }
    // (60 + 60 + 150) / 3: an average exactly at the set threshold sets it.
    EXPECT_TRUE(m_monitor.pushObservation(150));
    EXPECT_EQ(4u, m_alarm.m_uiSets);
    EXPECT_EQ(Alarm::ALARM_ON, m_alarm.getState());
}

TEST_F(ResourceMonitorTest, RefusedConfigurationKeepsThePreviousOne) {
    // After one push the window holds one observation, 95.
    ASSERT_TRUE(m_monitor.configure(LimitedObjPtr<Alarm>(&m_alarm), 80.0, 90.0, 3));
    m_monitor.pushObservation(95);
    const SlidingWindowAvgComputer* pComputer = m_monitor.getAvgComputer();

    // Equal thresholds: refused, but the new alarm is bound.
    EXPECT_FALSE(m_monitor.configure(LimitedObjPtr<Alarm>(&m_otherAlarm), 50.0, 50.0, 5));
    EXPECT_TRUE(m_capture.contains(s_szMonitorLogger, "in_resetAlarmThreshold < in_setAlarmThreshold",
                                   ERROR_LOG_LEVEL));
    EXPECT_EQ(&m_otherAlarm, m_monitor.getAlarm().get());
    EXPECT_EQ(90.0, m_monitor.getSetAlarmThreshold());
    EXPECT_EQ(80.0, m_monitor.getResetAlarmThreshold());
    EXPECT_EQ(pComputer, m_monitor.getAvgComputer());

    // A window of 0 observations never reaches the computation.
    EXPECT_FALSE(m_monitor.configure(LimitedObjPtr<Alarm>(&m_alarm), 10.0, 20.0, 0));
    EXPECT_TRUE(m_capture.contains(s_szMonitorLogger, "in_uiAverageWindowSize > 0", ERROR_LOG_LEVEL));
    EXPECT_EQ(90.0, m_monitor.getSetAlarmThreshold());
    EXPECT_EQ(pComputer, m_monitor.getAvgComputer());
    EXPECT_EQ(1u, pComputer->getWindow().size());

    // A null alarm changes nothing.
    EXPECT_FALSE(m_monitor.configure(LimitedObjPtr<Alarm>(), 10.0, 20.0, 2));
    EXPECT_TRUE(m_capture.contains(s_szMonitorLogger, "!in_pAlarm.isNull()", ERROR_LOG_LEVEL));
    EXPECT_EQ(&m_alarm, m_monitor.getAlarm().get());
    // The window now holds 95 and 95, average 95, so set is called a second time.
    EXPECT_TRUE(m_monitor.pushObservation(95));
    EXPECT_EQ(2u, m_alarm.m_uiSets);

    // Configuring again starts the average afresh.
    ASSERT_TRUE(m_monitor.configure(LimitedObjPtr<Alarm>(&m_alarm), 10.0, 20.0, 2));
    // A successful configure replaces the computer, which has no valid average yet and a window of
    // 2.
    EXPECT_FALSE(m_monitor.getAvgComputer()->getAvg().isValid());
    EXPECT_EQ(2u, m_monitor.getAvgComputer()->getWindowSize());
}

TEST_F(ResourceMonitorTest, UnconfiguredMonitorRefusesObservations) {
    // Without configure there is no average computer, so the push is refused and no alarm call is
    // made.
    EXPECT_FALSE(m_monitor.pushObservation(99));
    EXPECT_TRUE(m_capture.contains(s_szMonitorLogger,
                                   "!m_pAvgComputer.isNull() && \"please call configure prior to use the \" "
                                   "\"resource monitor\"",
                                   ERROR_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_EQ(0u, m_alarm.m_uiSets);
}

TEST_F(ResourceMonitorTest, ConfigureLogsItsSettings) {
    // Debug is enabled only around configure and set back right after, so the raised level does
    // not outlast this call.
    Logger(s_szMonitorLogger).setLogLevel(DEBUG_LOG_LEVEL);
    ASSERT_TRUE(m_monitor.configure(LimitedObjPtr<Alarm>(&m_alarm), 80.5, 90.0, 15));
    Logger(s_szMonitorLogger).setLogLevel(NOT_SET_LOG_LEVEL);
    // Thresholds are printed without trailing zeros, and the alarm is written through its
    // writeAlarmId.
    EXPECT_TRUE(m_capture.hasExact(s_szMonitorLogger,
                                   "AverageResourceUsageMonitor::configure() : m_pAlarm=test.cpu, "
                                   "m_setAlarmThreshold=90, m_resetAlarmThreshold=80.5, in_uiAverageWindowSize=15",
                                   DEBUG_LOG_LEVEL))
        << m_capture.dump();
}

// One parameter set for configure by prefix; a null szError marks a case expected to succeed.
struct ConfigCase {
    const char* szPrefix;
    int iWindow;         // < -1000: not set
    bool bWindowAsText;  // stored with the wrong type
    float fSet;
    float fReset;
    bool bExpected;
    const char* szError;  // expected ERROR text on the monitor's logger
};

TEST_F(ResourceMonitorTest, ConfigurationFromParameters) {
    // An empty prefix reads the bare parameter names. A missing window and one stored as text both
    // fail the read, and -1 is refused as negative. 0 passes the read and is refused by the
    // numeric check. Swapped thresholds fail the ordering check.
    const ConfigCase cases[] = {
        {"voxmantle.system.cpu.monitor", 15, false, 90.0f, 80.0f, true, nullptr},
        {"", 4, false, 70.0f, 60.0f, true, nullptr},
        {"voxmantle.system.cpu.monitor", -2000, false, 90.0f, 80.0f, false,
         "failed to get the parameters voxmantle.system.cpu.monitor.averageWindowSize from the configuration"},
        {"p", 3, true, 90.0f, 80.0f, false, "failed to get the parameters p.averageWindowSize from the configuration"},
        {"p", -1, false, 90.0f, 80.0f, false, "negative value -1 for the parameter p.averageWindowSize"},
        {"p", 0, false, 90.0f, 80.0f, false, "in_uiAverageWindowSize > 0"},
        {"p", 3, false, 80.0f, 90.0f, false, "in_resetAlarmThreshold < in_setAlarmThreshold"},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(std::string("prefix '") + c.szPrefix + "' window " + std::to_string(c.iWindow));
        TrieConfiguration config;
        // An empty prefix gives names with no leading dot.
        const std::string strBase = *c.szPrefix ? std::string(c.szPrefix) + "." : std::string();
        if (c.bWindowAsText) config.setStringParameter((strBase + "averageWindowSize").c_str(), "3");
        else if (c.iWindow >= -1000) config.setIntParameter((strBase + "averageWindowSize").c_str(), c.iWindow);
        config.setFloatParameter((strBase + "setAlarmThreshold").c_str(), c.fSet);
        config.setFloatParameter((strBase + "resetAlarmThreshold").c_str(), c.fReset);

        AverageResourceUsageMonitor monitor;
        // Cleared per case so that contains only sees this case's messages.
        m_capture.clear();
        EXPECT_EQ(c.bExpected, monitor.configure(LimitedObjPtr<Alarm>(&m_alarm), c.szPrefix, config));
        if (c.bExpected) {
            EXPECT_EQ(static_cast<double>(c.fSet), monitor.getSetAlarmThreshold());
            EXPECT_EQ(static_cast<double>(c.fReset), monitor.getResetAlarmThreshold());
            // The window must come out as the integer stored, and the float thresholds as their
            // double values.
            EXPECT_EQ(static_cast<unsigned long>(c.iWindow), monitor.getAvgComputer()->getWindowSize());
        } else {
            EXPECT_TRUE(m_capture.contains(s_szMonitorLogger, c.szError, ERROR_LOG_LEVEL)) << m_capture.dump();
            // A fresh monitor whose configure failed has no average computer.
            EXPECT_EQ(nullptr, monitor.getAvgComputer());
        }
    }
}

TEST_F(ResourceMonitorTest, FirstMissingParameterEndsTheReading) {
    TrieConfiguration config;
    config.setIntParameter("m.averageWindowSize", 3);
    config.setFloatParameter("m.resetAlarmThreshold", 10.0f);
    // Only setAlarmThreshold is missing; the window and the reset threshold are set, and exactly
    // one read failure naming it is expected.
    EXPECT_FALSE(m_monitor.configure(LimitedObjPtr<Alarm>(&m_alarm), "m", config));
    EXPECT_EQ(1u, m_capture.count(s_szMonitorLogger, "failed to get the parameters", ERROR_LOG_LEVEL));
    EXPECT_TRUE(m_capture.contains(s_szMonitorLogger, "m.setAlarmThreshold"));
    // The alarm is bound only by a configure that got all three parameters.
    EXPECT_TRUE(m_monitor.getAlarm().isNull());
}

} // namespace
