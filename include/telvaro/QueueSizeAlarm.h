// Alarm raised when a task's message queue passes a fill percentage.
// Identifier "system.task.queue.<percent>%-full"; all queues of the process
// share the registered alarm of each percentage.
#ifndef TELVARO_QUEUESIZEALARM_H
#define TELVARO_QUEUESIZEALARM_H

#include <telvaro/Alarm.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/SystemAlarm.h>

#include <ostream>

namespace Telvaro {

class QueueSizeAlarm : public virtual SystemAlarm, public CountedStateAlarmImpl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AlarmImpl")

    QueueSizeAlarm(unsigned long in_uiPercent, Alarm::Severity in_severity);
    ~QueueSizeAlarm() override;
    std::ostream& writeAlarmId(std::ostream& out) const override;
    std::ostream& writeDescription(std::ostream& out) const override;

private:
    unsigned long m_uiPercent;
};

} // namespace Telvaro

#endif
