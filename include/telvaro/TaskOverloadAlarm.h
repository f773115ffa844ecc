// Overload alarm of the tasks: on while some task has stopped accepting
// additional work.  Identifier "system.overload.task"; every task of the
// process shares the one registered alarm, which counts the tasks holding it
// on.  Turning it on joins it to the process-wide aggregate overload alarm.
#ifndef TELVARO_TASKOVERLOADALARM_H
#define TELVARO_TASKOVERLOADALARM_H

#include <telvaro/Alarm.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/SystemAlarm.h>

#include <ostream>

namespace Telvaro {

class TaskOverloadAlarm : public virtual SystemOverloadAlarm,
                          public CountedStateAlarmImpl,
                          public SystemOverloadAlarmImpl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AlarmImpl")

    TaskOverloadAlarm();
    ~TaskOverloadAlarm() override;
    // ALARM_ON joins the aggregate overload alarm first, then counts.
    void setState(Alarm::State in_state) override;
    std::ostream& writeAlarmId(std::ostream& out) const override;
    std::ostream& writeDescription(std::ostream& out) const override;

    static const Alarm::Severity s_severity = 40000;
};

} // namespace Telvaro

#endif
