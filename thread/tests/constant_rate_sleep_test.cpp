// The loop pacer: anchoring, re-anchoring after a late cycle, the misuse
// check, the watcher's statistics and the paced runnable.
#include <telvaro/ConstantRateSleep.h>
#include <telvaro/JThread.h>
#include <telvaro/UnitTestSingleton.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Telvaro;

namespace {

const char* const kLogger = "voxmantle.thread.ConstantRateSleep";

// Profiling as in a unit test run, whatever the process says.
class ProfilingOn {
public:
    ProfilingOn() : m_bSaved(UnitTestSingleton::s_bRunningUnitTest.load()) { UnitTestSingleton::s_bRunningUnitTest = true; }
    ~ProfilingOn() { UnitTestSingleton::s_bRunningUnitTest = m_bSaved; }

private:
    bool m_bSaved;
};

class ProfilingOff {
public:
    ProfilingOff() : m_bSaved(UnitTestSingleton::s_bRunningUnitTest.load()) { UnitTestSingleton::s_bRunningUnitTest = false; }
    ~ProfilingOff() { UnitTestSingleton::s_bRunningUnitTest = m_bSaved; }

private:
    bool m_bSaved;
};

} // namespace

TEST(ConstantRateSleepTest, CyclesEndOnTheAnchorGrid) {
    ConstantRateSleep pacer("grid");
    pacer.setPeriod(5000);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        pacer.startOfLoop();
        EXPECT_TRUE(pacer.sleep());
    }
    // Twenty cycles of 5 ms cannot end before 100 ms (a late cycle only
    // makes them longer).  The grid is laid on the pacer's time source, the
    // wall clock, which may run a little off the monotonic clock measured
    // here: up to 2 % is allowed for.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(98));
}

TEST(ConstantRateSleepTest, LateCycleReAnchorsInsteadOfCatchingUp) {
    ConstantRateSleep pacer("late");
    pacer.setPeriod(2000);
    pacer.startOfLoop();
    EXPECT_EQ(pacer.getCycleCounter(), 1u);
    const ACE_Time_Value firstAnchor = pacer.getStartTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the body overruns
    EXPECT_TRUE(pacer.sleep());
    EXPECT_EQ(pacer.getCycleCounter(), 0u);  // re-anchored, no sleep now

    pacer.startOfLoop();
    EXPECT_EQ(pacer.getCycleCounter(), 1u);
    EXPECT_GT(pacer.getStartTime(), firstAnchor);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(pacer.sleep());
    // Slept (most of) one period, not zero: the next cycle is on the new grid.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::microseconds(1000));
    EXPECT_EQ(pacer.getCycleCounter(), 1u);
}

TEST(ConstantRateSleepTest, SleepWithoutStartIsRefused) {
    Telvaro::Test::LogCapture capture;
    ConstantRateSleep pacer(nullptr);
    EXPECT_FALSE(pacer.sleep());
    EXPECT_TRUE(capture.contains(kLogger, "m_uiCycleCounter != 0", ERROR_LOG_LEVEL));
}

TEST(ConstantRateSleepTest, WatcherStatisticsWhileProfiling) {
    ProfilingOn profiling;
    Telvaro::Test::LogCapture capture;
    log4cplus::Logger::getInstance("voxmantle.profiling").setLogLevel(TRACE_LOG_LEVEL);
    {
        ConstantRateSleep pacer("stats");
        pacer.setPeriod(1000);
        pacer.resetStats();
        for (int i = 0; i < 201; ++i) {
            pacer.startOfLoop();
            pacer.sleep();
        }
        // 201 cycle starts: the first only records the time.
        EXPECT_EQ(pacer.getWatcher().getSampleCount(), 200u);
        ConstantRateSleep::Stats stats;
        ASSERT_TRUE(pacer.getStats(stats));
        EXPECT_GE(stats.dMin, 0.0);
        EXPECT_LE(stats.dMin, stats.dAvg);
        EXPECT_LE(stats.dAvg, stats.dMax);
        EXPECT_EQ(capture.count("voxmantle.profiling", "ConstantRateSleep(voxmantle.thread.ConstantRateSleep) stats: avg=",
                                TRACE_LOG_LEVEL),
                  2u);
    }
    // The watcher's last words.
    EXPECT_EQ(capture.count("voxmantle.profiling", "ConstantRateSleep(voxmantle.thread.ConstantRateSleep) stats: ",
                            DEBUG_LOG_LEVEL),
              1u);
    log4cplus::Logger::getInstance("voxmantle.profiling").setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
}

TEST(ConstantRateSleepTest, NoStatisticsWithoutProfiling) {
    ProfilingOff off;
    Telvaro::Test::LogCapture capture;
    log4cplus::Logger::getInstance("voxmantle.profiling").setLogLevel(INFO_LOG_LEVEL);
    ConstantRateSleep pacer("off");
    pacer.setPeriod(1000);
    pacer.startOfLoop();
    pacer.sleep();
    ConstantRateSleep::Stats stats{1, 2, 3};
    EXPECT_FALSE(pacer.getStats(stats));
    EXPECT_EQ(stats.dMin, 0);
    EXPECT_EQ(stats.dMax, 0);
    EXPECT_EQ(stats.dAvg, 0);
    EXPECT_TRUE(capture.contains(kLogger, "profiling is not enabled", WARN_LOG_LEVEL));
    log4cplus::Logger::getInstance("voxmantle.profiling").setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
}

TEST(ConstantRateSleepTest, RunnableRunsPacedCyclesUntilTerminated) {
    class Counter : public ConstantRateSleepJRunnableImpl {
    public:
        Counter() : ConstantRateSleepJRunnableImpl("counter", 2000) {}
        const char* getName() const override { return "counter"; }
        std::atomic<int> m_iCycles{0};

    protected:
        void runCycle_i() override { ++m_iCycles; }
    };
    Counter counter;
    std::thread runner([&] { counter.run(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (counter.m_iCycles < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    counter.terminate();
    runner.join();
    EXPECT_GE(counter.m_iCycles.load(), 5);
    EXPECT_EQ(counter.getRunnableState(), Task::STOPPED_STATE);
}
