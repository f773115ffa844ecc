// The alarms of the process as a whole, identified "system" + suffix:
//   SystemOverloadAlarmImpl        "system.overload"; joins the process-wide
//                                  AggregateSystemOverloadAlarm the first
//                                  time it is set on
//   AggregateSystemOverloadAlarm   "system.overload", on while any overload
//                                  alarm of the process is on (or it is set)
//   SystemOutOfServiceAlarm        "system.out-of-service"; tells its
//                                  observers but writes no "admin.alarm" line
//   SystemConfigurationErrorAlarm  "system.configuration.error"
#ifndef TELVARO_SYSTEMALARM_H
#define TELVARO_SYSTEMALARM_H

#include <telvaro/AggregateAlarm.h>
#include <telvaro/Alarm.h>

#include <ostream>

namespace Telvaro {

class SystemAlarm : public virtual Alarm {
public:
    ~SystemAlarm() override {}
    std::ostream& writeAlarmId(std::ostream& out) const override { return sWriteAlarmId(out); }
    // "system".
    static std::ostream& sWriteAlarmId(std::ostream& out);
};

class SystemOverloadAlarm : public virtual SystemAlarm {
public:
    ~SystemOverloadAlarm() override {}
    std::ostream& writeAlarmId(std::ostream& out) const override { return sWriteAlarmId(out); }
    std::ostream& writeDescription(std::ostream& out) const override { return out << sGetDescription(); }
    // "system.overload".
    static std::ostream& sWriteAlarmId(std::ostream& out);
    static const char* sGetDescription();
};

// An overload alarm of some part of the process.  Severity 30000 when this
// is the most derived class; derived alarms (task overload, CPU) give
// AlarmImpl their own (40000).
class SystemOverloadAlarmImpl : public virtual SystemOverloadAlarm, public virtual AlarmImpl {
public:
    SystemOverloadAlarmImpl();
    ~SystemOverloadAlarmImpl() override;

    // ALARM_ON joins the aggregate first (once), then the state changes.
    void setState(State in_state) override;
    // Joins AggregateSystemOverloadAlarm::sGetRegistryInstance() once.
    void aggregate();
    bool hasJoined() const { return m_bJoined; }

private:
    bool m_bJoined;
};

// The one process-wide aggregate of the overload alarms, severity 40000.
class AggregateSystemOverloadAlarm : public SystemOverloadAlarm, public AggregateAlarmImpl {
public:
    ~AggregateSystemOverloadAlarm() override;

    // The process-wide instance: created and registered in the
    // AlarmRegistry on the first call (the library does that at load).  The
    // instance stays alive to the end of the process, also when the
    // registry is cleared, so members that joined never reach a destroyed
    // aggregate.  Never null.
    static AggregateSystemOverloadAlarm* sGetRegistryInstance();

private:
    AggregateSystemOverloadAlarm();
};

class SystemOutOfServiceAlarm : public virtual SystemAlarm, public AlarmImpl {
public:
    explicit SystemOutOfServiceAlarm(Severity in_severity);
    ~SystemOutOfServiceAlarm() override;

    std::ostream& writeAlarmId(std::ostream& out) const override { return sWriteAlarmId(out); }
    std::ostream& writeDescription(std::ostream& out) const override { return out << sGetDescription(); }
    // On a change: stores the state and tells the observers; no log line.
    void setState(State in_state) override;

    // "system.out-of-service".
    static std::ostream& sWriteAlarmId(std::ostream& out);
    static const char* sGetDescription();
};

class SystemConfigurationErrorAlarm : public virtual SystemAlarm, public AlarmImpl {
public:
    explicit SystemConfigurationErrorAlarm(Severity in_severity);
    ~SystemConfigurationErrorAlarm() override;

    std::ostream& writeAlarmId(std::ostream& out) const override { return sWriteAlarmId(out); }
    std::ostream& writeDescription(std::ostream& out) const override { return out << sGetDescription(); }

    // "system.configuration.error".
    static std::ostream& sWriteAlarmId(std::ostream& out);
    static const char* sGetDescription();
};

} // namespace Telvaro

#endif
