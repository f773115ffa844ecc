/*
 * Orders two `ACE_Date_Time` values by date, prints one as digits with month and day zero-padded,
 * and turns an integer of the form YYYYMMDD into year, month and day through a regular expression.
 */
#include <telvaro/DateTime.h>

#include <telvaro/Logger.h>
#include <telvaro/Regexx.h>

#include <cstdlib>
#include <iomanip>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.ACE_Date_Time_Helpers")

bool operator>(const ACE_Date_Time& in_a, const ACE_Date_Time& in_b) {
    // Only year, month and day are compared; equal dates give false whatever their time of day.
    if (in_a.year() != in_b.year()) return in_a.year() > in_b.year();
    if (in_a.month() != in_b.month()) return in_a.month() > in_b.month();
    return in_a.day() > in_b.day();
}

std::ostream& operator<<(std::ostream& out, const ACE_Date_Time& in_dateTime) {
    // Formed apart, so the caller's width and fill apply to the date as a whole.
    std::ostringstream text;
    // The year is printed unpadded, and month and day are padded to two digits: month 4 and day 7
    // give "0407".
    text << in_dateTime.year() << std::setfill('0') << std::setw(2) << in_dateTime.month() << std::setw(2)
         << in_dateTime.day();
    return out << text.str();
}

namespace Telvaro {

namespace {

long toLong(const std::string& in_strText) { return std::strtol(in_strText.c_str(), nullptr, 10); }

} // namespace

bool ACE_Date_Time_Helpers::intToDate_Time(int in_iDate, ACE_Date_Time& out_dateTime) {
    // Four, two and two characters, matched anywhere in the text.
    static const Regexx s_dateRegex("(....)(..)(..)");

    std::ostringstream text;
    // Padding to eight characters keeps short numbers matchable: 70101 becomes "   70101", whose
    // groups are "   7", "01" and "01".
    text << std::setw(8) << in_iDate;
    RegexxMatch match;
    if (!s_dateRegex.search(text.str(), match) || match.size() < 4) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "cannot decode the date " << in_iDate);
        return false;
    }
    // `strtol` skips leading spaces, so "   7" becomes year 7; text that holds no digits becomes
    // 0.
    out_dateTime.year(toLong(match.str(1)));
    out_dateTime.month(toLong(match.str(2)));
    out_dateTime.day(toLong(match.str(3)));
    return true;
}

} // namespace Telvaro
