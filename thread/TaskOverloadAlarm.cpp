/*
 * Alarm for an overloaded task, kept as a counted state alarm that also feeds the system overload
 * alarm.
 */
#include <telvaro/TaskOverloadAlarm.h>

namespace Telvaro {

TaskOverloadAlarm::TaskOverloadAlarm() : AlarmImpl(s_severity), CountedStateAlarmImpl(s_severity), SystemOverloadAlarmImpl() {}

TaskOverloadAlarm::~TaskOverloadAlarm() {}

void TaskOverloadAlarm::setState(Alarm::State in_state) {
    // Only ALARM_ON aggregates into the system overload alarm; other states go straight to the
    // counted state.
    if (in_state == ALARM_ON) {
        SystemOverloadAlarmImpl::aggregate();
        CountedStateAlarmImpl::setState(ALARM_ON);
        return;
    }
    CountedStateAlarmImpl::setState(in_state);
}

std::ostream& TaskOverloadAlarm::writeAlarmId(std::ostream& out) const {
    // The system overload alarm's id followed by ".task".
    return SystemOverloadAlarm::sWriteAlarmId(out) << ".task";
}

std::ostream& TaskOverloadAlarm::writeDescription(std::ostream& out) const {
    return out << "A task (software component) is overloaded. It has temporarily stopped accepting additional work";
}

} // namespace Telvaro
