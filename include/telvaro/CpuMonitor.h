// Raises the CPU overload alarm ("system.overload.cpu") while the machine's
// CPU usage, averaged over a sliding window, is too high.  A timer client:
// its owner schedules a recurring timeout with the monitor as processor; each
// expiry takes one sample from /proc/stat.
//
//   CpuMonitor monitor;
//   monitor.configure("voxmantle.myapp.cpu", config);   // .averageWindowSize, .setAlarmThreshold, .resetAlarmThreshold
//   task.scheduleTimer(&monitor, ..., ACE_Time_Value(1), ACE_Time_Value(1));
#ifndef TELVARO_CPUMONITOR_H
#define TELVARO_CPUMONITOR_H

#include <telvaro/AlarmRegistry.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ProfileTimer.h>
#include <telvaro/ResourceMonitor.h>
#include <telvaro/SystemAlarm.h>
#include <telvaro/TimerScheduler.h>

class CpuAlarm : public virtual Telvaro::SystemOverloadAlarm, public Telvaro::SystemOverloadAlarmImpl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AlarmImpl")
    static const Telvaro::Alarm::Severity s_severity = 40000;
    CpuAlarm();
    ~CpuAlarm() override;
    // "system.overload.cpu".
    std::ostream& writeAlarmId(std::ostream& out) const override;
    // "The system CPU is overloaded".
    std::ostream& writeDescription(std::ostream& out) const override;
};

namespace Telvaro {

class CpuMonitor : public virtual TimeoutProcessor, public AverageResourceUsageMonitor {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CpuMonitor")

    CpuMonitor();
    // Takes ownership of in_pIdleSource (tests give their own figures).
    explicit CpuMonitor(ProfileTimerInterface* in_pIdleSource);
    ~CpuMonitor() override;

    // Registers a CpuAlarm (no duplicate id) and reads the averaging
    // parameters under the prefix.
    bool configure(const char* in_szPrefix, const ROConfiguration& in_config);
    // One sample.
    bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override;

    const AlarmRegistry::AlarmPtr& getCpuAlarm() const { return m_pCpuAlarm; }

private:
    ProfileTimer m_profileTimer;
    AlarmRegistry::AlarmPtr m_pCpuAlarm;
};

} // namespace Telvaro

#endif
