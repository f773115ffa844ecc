/*
 * Implements a counted state alarm that fires when a task's message queue reaches a given fill
 * percentage. The percent appears both in its id, as ".task.queue.<n>%-full" after the system
 * alarm id, and in its description.
 */
#include <telvaro/QueueSizeAlarm.h>

namespace Telvaro {

QueueSizeAlarm::QueueSizeAlarm(unsigned long in_uiPercent, Alarm::Severity in_severity)
    : AlarmImpl(in_severity), CountedStateAlarmImpl(in_severity), m_uiPercent(in_uiPercent) {}

QueueSizeAlarm::~QueueSizeAlarm() {}

std::ostream& QueueSizeAlarm::writeAlarmId(std::ostream& out) const {
    return SystemAlarm::sWriteAlarmId(out) << ".task.queue." << m_uiPercent << "%-full";
}

std::ostream& QueueSizeAlarm::writeDescription(std::ostream& out) const {
    return out << "The task's message queue is " << m_uiPercent << "% full";
}

} // namespace Telvaro
