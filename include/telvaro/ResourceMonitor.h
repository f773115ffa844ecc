// Turns a stream of usage observations (CPU usage in percent, ...) into an
// alarm with hysteresis over the mean of the last N observations.
#ifndef TELVARO_RESOURCEMONITOR_H
#define TELVARO_RESOURCEMONITOR_H

#include <telvaro/Alarm.h>
#include <telvaro/CachedLLLogger.h>
#include <telvaro/Configuration.h>
#include <telvaro/CopiedObjPtr.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/StatisticComputer.h>

namespace Telvaro {

// Sets its alarm when the average reaches the set threshold and resets it
// when the average falls below the reset threshold; between the two nothing
// is called.  Not locked: one thread at a time.
class AverageResourceUsageMonitor : public ObjectWithLogger<CachedLLLogger> {
public:
    AverageResourceUsageMonitor();
    ~AverageResourceUsageMonitor() override;
    AverageResourceUsageMonitor(const AverageResourceUsageMonitor&) = delete;
    AverageResourceUsageMonitor& operator=(const AverageResourceUsageMonitor&) = delete;

    // Reads "averageWindowSize", "setAlarmThreshold" and
    // "resetAlarmThreshold" under in_szPrefix (bare names when the prefix is
    // empty or null) and configures with them.  No defaults: a missing key
    // fails.
    bool configure(const LimitedObjPtr<Alarm>& in_pAlarm, const char* in_szPrefix, const ROConfiguration& in_config);
    // Binds the alarm (even when a later check fails), then checks that
    // reset < set and that the window size is not 0, and starts a new
    // average.  Note the order: reset threshold before set threshold.
    bool configure(const LimitedObjPtr<Alarm>& in_pAlarm, double in_resetAlarmThreshold, double in_setAlarmThreshold,
                   unsigned long in_uiAverageWindowSize);

    // One parameter read; out unchanged and an ERROR line on failure.  The
    // unsigned form refuses a negative integer.
    bool getConfigParameter(const ROConfiguration& in_config, const char* in_szPrefix, const char* in_szName,
                            unsigned long& out_uiValue) const;
    bool getConfigParameter(const ROConfiguration& in_config, const char* in_szPrefix, const char* in_szName,
                            double& out_value) const;

    // Adds one observation and drives the alarm; false before a successful
    // configure.
    bool pushObservation(const double& in_observation);

    // Read access for the owner and tests.
    double getSetAlarmThreshold() const { return m_setAlarmThreshold; }
    double getResetAlarmThreshold() const { return m_resetAlarmThreshold; }
    const LimitedObjPtr<Alarm>& getAlarm() const { return m_pAlarm; }
    // Null before a successful configure.
    const SlidingWindowAvgComputer* getAvgComputer() const { return m_pAvgComputer.get(); }

protected:
    CopiedObjPtr<SlidingWindowAvgComputer> m_pAvgComputer;
    LimitedObjPtr<Alarm> m_pAlarm;
    double m_setAlarmThreshold;
    double m_resetAlarmThreshold;
};

} // namespace Telvaro

#endif
