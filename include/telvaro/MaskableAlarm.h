// MaskableAlarmImpl lives with AggregateAlarmImpl; this header is the name
// to include for it.
#ifndef TELVARO_MASKABLEALARM_H
#define TELVARO_MASKABLEALARM_H

#include <telvaro/AggregateAlarm.h>

#endif
