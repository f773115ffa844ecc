// The CPU monitor and its alarm.
#include <telvaro/CpuMonitor.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <cmath>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.CpuMonitor")

CpuAlarm::CpuAlarm() : Telvaro::AlarmImpl(s_severity), Telvaro::SystemOverloadAlarmImpl() {}

CpuAlarm::~CpuAlarm() {}

std::ostream& CpuAlarm::writeAlarmId(std::ostream& out) const {
    // The CPU alarm's id is the system overload id with ".cpu" appended.
    return Telvaro::SystemOverloadAlarm::sWriteAlarmId(out) << ".cpu";
}

std::ostream& CpuAlarm::writeDescription(std::ostream& out) const { return out << "The system CPU is overloaded"; }

namespace Telvaro {

CpuMonitor::CpuMonitor() : m_profileTimer() {}

CpuMonitor::CpuMonitor(ProfileTimerInterface* in_pIdleSource) : m_profileTimer(in_pIdleSource) {}

CpuMonitor::~CpuMonitor() {}

// Registers a new CpuAlarm and keeps it. If the registry returns null, configuration fails with an
// assertion. Otherwise the alarm, the prefix and the configuration are passed to the base monitor.
bool CpuMonitor::configure(const char* in_szPrefix, const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(getLogger(), "CpuMonitor::configure");
    AlarmRegistry::AlarmPtr pAlarm = AlarmRegistry::getInstance().addAlarm(new CpuAlarm, false);
    if (pAlarm.isNull()) {
        Assertion(false, "!pAlarm.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    m_pCpuAlarm = pAlarm;
    return AverageResourceUsageMonitor::configure(LimitedObjPtr<Alarm>(m_pCpuAlarm.get()), in_szPrefix, in_config);
}

// Turns the system idle percentage into a usage percentage and pushes it as one observation; a
// failed read returns false.
bool CpuMonitor::processTimeout(const ACE_Time_Value&, const TimeoutData*) {
    double dIdle = 0;
    if (!m_profileTimer.getSystemIdleTime(dIdle)) {
        TELVARO_LOG_ERROR(getLogger(), "failed to retrieve system CPU usage");
        return false;
    }
    double dUsage;
    // Idle at or below 0 gives 100% usage, idle between 0 and 100 gives 100 minus idle (idle 37.5
    // gives usage 62.5), and idle of 100 or more gives 0. NaN fails every comparison, so it
    // reaches the last branch and is then rejected by the range check.
    if (dIdle <= 0.0) dUsage = 100.0;
    else if (dIdle < 100.0) dUsage = 100.0 - dIdle;
    else if (dIdle >= 100.0) dUsage = 0.0;
    else dUsage = dIdle;  // not a number
    if (!((dUsage >= 0.0) && (dUsage <= 100.0))) {
        Assertion(false, "(dUsage >= 0.0) && (dUsage <= 100.0)", getLogger(), __FILE__, __LINE__);
        return false;
    }
    TELVARO_LOG_DEBUG(getLogger(), "CPU usage=" << dUsage << "%");
    return pushObservation(dUsage);
}

} // namespace Telvaro
