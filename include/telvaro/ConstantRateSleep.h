// Keeps a loop at a fixed period: call startOfLoop() at the top of every
// cycle and sleep() at its end; cycle n ends n periods after the anchor.  A
// late cycle re-anchors the count instead of causing a burst of catch-up
// cycles.  With profiling on ("voxmantle.profiling" at DEBUG, or in unit
// tests) the watcher keeps the intervals between cycle starts.
//
//   ConstantRateSleep pacer("tick");
//   pacer.setPeriod(10000);            // 10 ms
//   while (running) { pacer.startOfLoop(); work(); pacer.sleep(); }
#ifndef TELVARO_CONSTANTRATESLEEP_H
#define TELVARO_CONSTANTRATESLEEP_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/JRunnable.h>
#include <telvaro/LoggingIdLogger.h>
#include <telvaro/ReferenceCount.h>
#include <telvaro/StatisticComputer.h>

#include <ace/Time_Value.h>

#include <cstdint>

namespace Telvaro {

class TimeSource;

class ConstantRateSleep {
public:
    struct Stats {
        double dMin;
        double dMax;
        double dAvg;
    };

    class RealTimeWatcher {
    public:
        explicit RealTimeWatcher(const LoggingIdLogger& in_ownerLogger);
        ~RealTimeWatcher();
        RealTimeWatcher(const RealTimeWatcher&) = delete;
        RealTimeWatcher& operator=(const RealTimeWatcher&) = delete;

        bool isProfiling() const;
        void reset();
        void onStartOfLoop();
        void setTimeSource(TimeSource* in_pSource) { m_pTimeSource = in_pSource; }
        bool getStats(Stats& out_stats) const;
        std::uint64_t getSampleCount() const { return m_uiSamples; }

    private:
        void logStats(int in_iLevel) const;

        TimeSource* m_pTimeSource;
        const LoggingIdLogger& m_ownerLogger;
        LoggingIdLogger m_profilingLogger;
        bool m_bFirst;
        std::uint64_t m_uiSamples;
        ACE_Time_Value m_lastStart;
        SlidingWindowAvgComputer m_average;
        MinMaxComputer m_extremes;
    };

    // in_szName (may be null) becomes a logging id of the pacer's logger.
    explicit ConstantRateSleep(const char* in_szName);
    ~ConstantRateSleep();
    ConstantRateSleep(const ConstantRateSleep&) = delete;
    ConstantRateSleep& operator=(const ConstantRateSleep&) = delete;

    void setPeriod(unsigned int in_uiPeriodUs) { m_uiPeriodUs = in_uiPeriodUs; }
    unsigned int getPeriod() const { return m_uiPeriodUs; }
    void resetStats() { m_watcher.reset(); }
    void startOfLoop();
    // False (assertion) without a startOfLoop() since the last re-anchoring.
    bool sleep();
    bool getStats(Stats& out_stats) const;

    std::uint32_t getCycleCounter() const { return m_uiCycleCounter; }
    const ACE_Time_Value& getStartTime() const { return m_startTime; }
    const RealTimeWatcher& getWatcher() const { return m_watcher; }

private:
    LoggingIdLogger m_logger;
    ACE_Time_Value m_startTime;
    std::uint32_t m_uiPeriodUs;
    std::uint32_t m_uiCycleCounter;
    CountedObjPtr<TimeSource, ReferenceCount> m_pTimeSource;
    RealTimeWatcher m_watcher;
};

// A runnable whose thread runs a paced loop around runCycle_i().
class ConstantRateSleepJRunnableImpl : public virtual JRunnableImpl {
public:
    explicit ConstantRateSleepJRunnableImpl(const char* in_szName, unsigned int in_uiPeriodUs = 1000000);
    ~ConstantRateSleepJRunnableImpl() override;
    ConstantRateSleep& getPacer() { return m_pacer; }

protected:
    virtual void runCycle_i() = 0;
    void* run_i() override;

private:
    ConstantRateSleep m_pacer;
};

} // namespace Telvaro

#endif
