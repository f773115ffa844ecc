// The holders of an alarm that many tasks or queues share (the task
// overload alarm, the queue 90 %-full and full alarms), with hysteresis in
// time: the alarm is raised when its first holder takes it and cleared
// only once no holder has taken it again for a settle time.  A condition
// that comes and goes faster than that (a queue swinging around its mark,
// a task over its marks once per burst) gives one raise when it starts and
// one clear when it has ended, not a pair of "admin.alarm" lines per swing.
//
// The registry passes on only requests that change an alarm's state, so the
// holders are counted here, per registered alarm: one holder coming back
// does not clear the alarm while another still holds it.
//
// The clears are made by one thread of this library, running only while a
// clear is due; at the end of the process the clears still due are made at
// once.
// Lock order: a caller's own locks, then the holders' lock, then the alarm
// registry's.
#ifndef TELVARO_SHAREDALARMHOLDERS_H
#define TELVARO_SHAREDALARMHOLDERS_H

#include <telvaro/AlarmRegistry.h>

#include <chrono>

namespace Telvaro {
namespace SharedAlarmHolders {

// One more holder.  True when this raised the alarm (the condition starts),
// false when it was on already or its clear was still to come.
bool hold(const AlarmRegistry::AlarmPtr& in_pAlarm);
// One holder less; the last one makes the clear due after the settle time.
void release(const AlarmRegistry::AlarmPtr& in_pAlarm);
// Holders of the alarm now (0 also while its clear is due).
unsigned holders(const AlarmRegistry::AlarmPtr& in_pAlarm);

// The settle time (1 second unless set; tests shorten it).
void setSettleTime(std::chrono::milliseconds in_settle);
std::chrono::milliseconds getSettleTime();

} // namespace SharedAlarmHolders
} // namespace Telvaro

#endif
