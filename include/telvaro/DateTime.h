// Date helpers over ACE's broken-down date-time and the hour-named directory
// that per-call logs are written to.
#ifndef TELVARO_DATETIME_H
#define TELVARO_DATETIME_H

#include <ace/Date_Time.h>

#include <ctime>
#include <ostream>
#include <string>

// True when the date (year, then month, then day) of in_a is later than that
// of in_b; hours and smaller units are not looked at, so two values of the
// same day are never greater than each other.
bool operator>(const ACE_Date_Time& in_a, const ACE_Date_Time& in_b);

// Writes the date as YYYYMMDD: the year, then the month and the day on two
// digits each (zero-filled), the form that
// ACE_Date_Time_Helpers::intToDate_Time reads back.  A width set on the
// stream applies to the date as a whole, like to any other single value.
std::ostream& operator<<(std::ostream& out, const ACE_Date_Time& in_dateTime);

namespace Telvaro {

class ACE_Date_Time_Helpers {
public:
    ACE_Date_Time_Helpers() = delete;

    // Decodes a date written as the decimal number YYYYMMDD into the day,
    // month and year of out_dateTime (its other fields are left as they are).
    // The number is read as the first eight characters of its decimal text
    // right-aligned in eight columns, so 1011 gives year 0, month 10, day 11
    // and a number of more than eight digits is read from its first eight.
    static bool intToDate_Time(int in_iDate, ACE_Date_Time& out_dateTime);
};

class DateTimeDirectory {
public:
    DateTimeDirectory() = delete;

    // The strftime format of the directory names, local time:
    // year/month-number month-name/day/hour, e.g. "2009/11November/05/14".
    static const char* const s_szFormat;

    // Replaces io_strName with the directory name of the current local time.
    // When the name cannot be formed an assertion failure is reported and
    // io_strName is left empty.
    static void formName(std::string& io_strName);
    // The same for the given calendar time.
    static void formName(std::string& io_strName, std::time_t in_time);
};

} // namespace Telvaro

#endif
