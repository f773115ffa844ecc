/*
 * Default behaviour shared by alarms: set() and reset() go through setState, the id is whatever
 * writeAlarmId prints, and write() prints the id and the state. It also provides the process-wide
 * admin alarm logger, which is created on first use and never deleted.
 */
#include <telvaro/Alarm.h>

#include <telvaro/Logger.h>

#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.Alarm")

namespace Telvaro {

const Alarm::Severity Alarm::s_defaultSeverity;

bool Alarm::reset() {
    setState(ALARM_OFF);
    return true;
}

Alarm::Severity Alarm::getSeverity() const { return s_defaultSeverity; }

void Alarm::getAlarmId(std::string& out_strId) const {
    std::ostringstream id;
    writeAlarmId(id);
    out_strId = id.str();
}

std::ostream& Alarm::write(std::ostream& out) const {
    out << "Alarm [";
    writeAlarmId(out);
    return out << "] : " << getState();
}

void Alarm::set() { setState(ALARM_ON); }

std::ostream& operator<<(std::ostream& out, Alarm::State in_state) {
    switch (in_state) {
    case Alarm::ALARM_OFF: return out << "ALARM_OFF";
    case Alarm::ALARM_ON: return out << "ALARM_ON";
    }
    // A value outside the two enumerators falls out of the switch and prints this marker instead.
    return out << "???AlarmSTATE???";
}

const Logger& adminAlarmLogger() {
    // Kept to the end of the process: an alarm may change state during the
    // exit-time clean-ups.
    static const Logger* const s_pLogger = new Logger("admin.alarm");
    return *s_pLogger;
}

namespace {
// Calls the accessor during this file's static initialisation, so the logger is first created at
// load time and not during the exit-time clean-ups.
[[maybe_unused]] const Logger& s_adminAlarmLoggerAtLoad = adminAlarmLogger();
}

} // namespace Telvaro
