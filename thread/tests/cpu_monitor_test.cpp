// The CPU monitor: usage from idle figures, the averaged alarm, its
// registration, and failures.
#include <telvaro/AlarmRegistry.h>
#include <telvaro/CpuMonitor.h>
#include <telvaro/ParameterTrie.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <sstream>

using namespace Telvaro;

namespace {

// Idle figures handed out one by one; false when none is left.
class ScriptedIdle : public ProfileTimerInterface {
public:
    // Each getSystemIdleTime call consumes the front figure, so a test scripts one reading per
    // processTimeout.
    explicit ScriptedIdle(std::deque<double> in_idle) : m_idle(std::move(in_idle)) {}
    // Returns false once the figures are used up, which the monitor must report as a failed
    // reading.
    bool getSystemIdleTime(double& out_idle) override {
        if (m_idle.empty()) return false;
        out_idle = m_idle.front();
        m_idle.pop_front();
        return true;
    }

private:
    std::deque<double> m_idle;
};

class CpuMonitorTest : public ::testing::Test {
protected:
    // The alarm registry is process-wide, so it is cleared first; otherwise an alarm left by
    // another test would make configure refuse. The window holds 3 samples, the alarm sets at 90
    // and resets at 70.
    CpuMonitorTest() {
        AlarmRegistry::getInstance().clear();
        m_config.setIntParameter("test.cpu.averageWindowSize", 3);
        m_config.setFloatParameter("test.cpu.setAlarmThreshold", 90);
        m_config.setFloatParameter("test.cpu.resetAlarmThreshold", 70);
    }
    // Clearing again keeps this test's alarm out of later tests.
    ~CpuMonitorTest() override { AlarmRegistry::getInstance().clear(); }
    Telvaro::Test::LogCapture m_capture;
    ParameterTrie m_config;
};

} // namespace

// The alarm turns ON when the average reaches 90 and turns OFF only below 70. So 83.3 keeps it on
// and 65 turns it off, a gap that avoids flapping near one threshold.
TEST_F(CpuMonitorTest, AlarmFollowsTheWindowAverage) {
    // Usages 0 (first sample), 95, 95, 95, 60, 40: averages 0, 47.5, 63.3,
    // 95, 83.3 and 65.
    CpuMonitor monitor(new ScriptedIdle({100, 5, 5, 5, 40, 60}));
    // configure reads the three parameters under "test.cpu" and registers the alarm, which is why
    // getAlarm finds it next.
    ASSERT_TRUE(monitor.configure("test.cpu", m_config));
    const AlarmRegistry::AlarmPtr pAlarm = AlarmRegistry::getInstance().getAlarm("system.overload.cpu");
    ASSERT_FALSE(pAlarm.isNull());
    std::ostringstream description;
    pAlarm->writeDescription(description);
    EXPECT_EQ(description.str(), "The system CPU is overloaded");
    EXPECT_EQ(pAlarm->getSeverity(), 40000);

    const Alarm::State aExpected[] = {Alarm::ALARM_OFF, Alarm::ALARM_OFF, Alarm::ALARM_OFF,
                                      Alarm::ALARM_ON,  Alarm::ALARM_ON,  Alarm::ALARM_OFF};
    for (Alarm::State expected : aExpected) {
        // Each call consumes one scripted idle figure. The test passes a zero time and no
        // argument.
        ASSERT_TRUE(monitor.processTimeout(ACE_Time_Value::zero, nullptr));
        EXPECT_EQ(pAlarm->getState(), expected);
    }
    // Three readings of idle 5 each give 95%, so exactly three such debug lines are expected. The
    // dump is printed only on failure.
    EXPECT_EQ(m_capture.count("", "CPU usage=95%", DEBUG_LOG_LEVEL), 3u) << m_capture.dump();
}

// Usage is 100 minus idle, limited to 0..100 as the cases show: 37 gives 63%, -3 gives 100% and
// 120 gives 0%.
TEST_F(CpuMonitorTest, UsageFromIdle) {
    struct Case {
        double dIdle;
        const char* szLine;
    };
    const Case aCases[] = {{37, "CPU usage=63%"}, {100, "CPU usage=0%"}, {0, "CPU usage=100%"}, {-3, "CPU usage=100%"},
                           {120, "CPU usage=0%"}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.dIdle);
        // Every case builds a new monitor that registers the same alarm id, so the registry must
        // be cleared, or configure would be refused as in FailuresAreReported.
        AlarmRegistry::getInstance().clear();
        m_capture.clear();
        CpuMonitor monitor(new ScriptedIdle({c.dIdle}));
        ASSERT_TRUE(monitor.configure("test.cpu", m_config));
        EXPECT_TRUE(monitor.processTimeout(ACE_Time_Value::zero, nullptr));
        EXPECT_TRUE(m_capture.contains("", c.szLine, DEBUG_LOG_LEVEL)) << m_capture.dump();
    }
}

TEST_F(CpuMonitorTest, FailuresAreReported) {
    // No idle figure: ERROR and false.
    {
        CpuMonitor monitor(new ScriptedIdle({}));
        ASSERT_TRUE(monitor.configure("test.cpu", m_config));
        EXPECT_FALSE(monitor.processTimeout(ACE_Time_Value::zero, nullptr));
        EXPECT_TRUE(m_capture.contains("", "failed to retrieve system CPU usage", ERROR_LOG_LEVEL));
        // A second alarm of the same id is refused.
        EXPECT_FALSE(monitor.configure("test.cpu", m_config));
        EXPECT_TRUE(m_capture.contains("", "!pAlarm.isNull()", ERROR_LOG_LEVEL));
    }
    AlarmRegistry::getInstance().clear();
    // Not a number: the range check.
    {
        // A NaN idle figure yields a NaN usage, which fails both comparisons of the range check,
        // so processTimeout returns false.
        CpuMonitor monitor(new ScriptedIdle({std::nan("")}));
        ASSERT_TRUE(monitor.configure("test.cpu", m_config));
        EXPECT_FALSE(monitor.processTimeout(ACE_Time_Value::zero, nullptr));
        EXPECT_TRUE(m_capture.contains("", "(dUsage >= 0.0) && (dUsage <= 100.0)", ERROR_LOG_LEVEL));
    }
    AlarmRegistry::getInstance().clear();
    // A missing parameter fails the configuration.
    {
        CpuMonitor monitor(new ScriptedIdle({50}));
        // m_config has no parameters under "test.missing".
        EXPECT_FALSE(monitor.configure("test.missing", m_config));
        EXPECT_TRUE(m_capture.contains("", "failed to get the parameters", ERROR_LOG_LEVEL));
    }
}

TEST_F(CpuMonitorTest, RealMachineFirstSampleIsZeroUsage) {
    // The default constructor reads the real machine. The first reading is expected to show 0%
    // whatever the load, and the second only has to succeed.
    CpuMonitor monitor;
    ASSERT_TRUE(monitor.configure("test.cpu", m_config));
    EXPECT_TRUE(monitor.processTimeout(ACE_Time_Value::zero, nullptr));
    EXPECT_TRUE(m_capture.contains("", "CPU usage=0%", DEBUG_LOG_LEVEL));
    EXPECT_TRUE(monitor.processTimeout(ACE_Time_Value::zero, nullptr));
}
