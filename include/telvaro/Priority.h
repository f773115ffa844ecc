#ifndef TELVARO_PRIORITY_H
#define TELVARO_PRIORITY_H

// Scheduling priority of a task's threads, named with six portable words and
// translated into ACE's numeric thread priority.
//
// Threads are started with the default scheduling class (time-sharing,
// SCHED_OTHER on Linux): tasks spawn with THR_NEW_LWP and no scheduling-class
// flag, see Priority::getAceSchedulingFlags().  The table's steps are those of
// the FIFO class at thread scope, taken from ACE; when a thread is created
// with the default class ACE brings the value into that class's range, so
// every named priority is accepted for new threads, privileged or not.  No
// real-time class is ever requested, so thread creation never needs
// privileges (CAP_SYS_NICE or RLIMIT_RTPRIO).

#include <ace/Thread_Manager.h>

#include <string>

namespace Telvaro {

class Priority {
public:
    enum Value {
        LOWEST = 0,
        BELOW_NORMAL = 1,
        NORMAL = 2,
        ABOVE_NORMAL = 3,
        HIGHEST = 4,
        TIME_CRITICAL = 5,
        PRIORITY_COUNT = 6,
        INVALID = 7
    };

    Priority() : m_iValue(NORMAL) {}
    Priority(Value in_value) : m_iValue(in_value) {}
    // Parses a name in any mixture of cases; anything else (also null, empty,
    // surrounding blanks, abbreviations) gives INVALID.
    explicit Priority(const char* in_szText);

    int getValue() const { return m_iValue; }
    bool isValid() const { return m_iValue >= LOWEST && m_iValue < PRIORITY_COUNT; }

    // "LOWEST" ... "TIME_CRITICAL"; "INVALID" for any other value.
    const char* toText() const;

    // ACE's thread priority for this value; INVALID gives NORMAL's.
    int toAce() const;

    // Scheduling-class flags (ACE THR_SCHED_*) the table's values are meant
    // for: the default class.
    static long getAceSchedulingFlags() { return THR_SCHED_DEFAULT; }

    // Replaces out_str with the names of the valid values, ", " separated.
    static void getSupportedPrioritiesDescription(std::string& out_str);

    bool operator==(const Priority& in_other) const { return m_iValue == in_other.m_iValue; }
    bool operator!=(const Priority& in_other) const { return m_iValue != in_other.m_iValue; }

private:
    int m_iValue;
};

} // namespace Telvaro

// Process-wide table of ACE thread priorities indexed by Priority value 0..5,
// built once and shared by every library of the process (registered as
// "AceLookupTable::Singleton").
class AceLookupTable {
public:
    static AceLookupTable* getInstance();

    int get(int in_iIndex) const { return m_aiPriority[in_iIndex]; }

    AceLookupTable();

private:
    int m_aiPriority[Telvaro::Priority::PRIORITY_COUNT];
};

#endif
