// Alarms whose state follows member alarms (added with addAlarm):
//   AggregateAlarmImpl  on while it is requested on or any member is on;
//   MaskableAlarmImpl   on while it is requested on and no member is on
//                       (the members mask it).
// Both keep the last requested state, so a request made while the members
// decide is applied once they stop deciding.  No lock of their own (see
// <telvaro/Alarm.h>).
#ifndef TELVARO_AGGREGATEALARM_H
#define TELVARO_AGGREGATEALARM_H

#include <telvaro/Alarm.h>

namespace Telvaro {

class AggregateAlarmImpl : public virtual Alarm, public AlarmStateHashAlarmImpl {
public:
    explicit AggregateAlarmImpl(Severity in_severity = s_defaultSeverity);
    ~AggregateAlarmImpl() override;

    void setState(State in_state) override;
    void onNewAlarmState() override;

    State getRequestedState() const { return m_requestedState; }
    bool areMembersOn() const { return m_bMembersOn; }

private:
    bool m_bMembersOn;
    State m_requestedState;
};

class MaskableAlarmImpl : public virtual Alarm, public AlarmStateHashAlarmImpl {
public:
    explicit MaskableAlarmImpl(Severity in_severity = s_defaultSeverity);
    ~MaskableAlarmImpl() override;

    void setState(State in_state) override;
    void onNewAlarmState() override;

    State getRequestedState() const { return m_requestedState; }
    bool isMasked() const { return m_bMembersOn; }

private:
    bool m_bMembersOn;
    State m_requestedState;
};

} // namespace Telvaro

#endif
