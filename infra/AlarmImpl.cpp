/*
 * Keeps an ON/OFF alarm state and tells a list of observers when it changes. Only a real change is
 * logged and notified: turning ON logs at the alarm's severity, turning OFF logs at INFO.
 * CountedStateAlarmImpl counts ON requests, so the base state turns ON at the first request and
 * OFF only when every ON has been matched by an OFF. AlarmStateHashAlarmImpl observes member
 * alarms, keeping each member's last state under its id text, and calls onNewAlarmState whenever
 * that table changes; isSomeMemberOn reports whether any member is ON.
 */
#include <telvaro/Alarm.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <algorithm>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.AlarmImpl")

namespace Telvaro {

// --- AlarmImpl ---------------------------------------------------------------

AlarmImpl::AlarmImpl(Severity in_severity) : m_state(ALARM_OFF), m_vObservers(), m_severity(in_severity) {}

AlarmImpl::~AlarmImpl() {}

Alarm::Severity AlarmImpl::getSeverity() const { return m_severity; }

Alarm::State AlarmImpl::getState() const { return m_state; }

void AlarmImpl::setState(State in_state) {
    // A repeated request for the current state returns here, so it produces no log line and no
    // observer round.
    if (in_state == m_state) return;
    // A value outside the enumeration is refused, not stored.
    TELVARO_ASSERT_LOG(in_state == ALARM_ON || in_state == ALARM_OFF, *fileScopeLogger());
    if (in_state != ALARM_ON && in_state != ALARM_OFF) return;
    m_state = in_state;
    // The severity value is cast straight to a log level, so an ON alarm logs at its own severity.
    const LogLevel level = (in_state == ALARM_ON) ? static_cast<LogLevel>(getSeverity()) : INFO_LOG_LEVEL;
    TELVARO_LOG(adminAlarmLogger(), level, static_cast<const Alarm&>(*this));
    notifyObservers();
}

void AlarmImpl::addObserver(LimitedObjPtr<Observer> in_pObserver) { m_vObservers.push_back(in_pObserver); }

void AlarmImpl::removeObserver(LimitedObjPtr<Observer> in_pObserver) {
    auto it = std::find(m_vObservers.begin(), m_vObservers.end(), in_pObserver);
    if (it != m_vObservers.end()) m_vObservers.erase(it);
}

void AlarmImpl::notifyObservers() {
    // A copy: an observer that adds or removes observers of this alarm
    // does not disturb the round in progress.
    const std::vector<LimitedObjPtr<Observer>> vObservers(m_vObservers);
    // Every observer in this round receives the state that started it, even if an earlier observer
    // changes the alarm again.
    const State state = m_state;
    for (const LimitedObjPtr<Observer>& pObserver : vObservers) {
        if (!pObserver.isNull()) pObserver->newAlarmState(*this, state);
    }
}

// --- CountedStateAlarmImpl -----------------------------------------------------

CountedStateAlarmImpl::CountedStateAlarmImpl(Severity in_severity) : AlarmImpl(in_severity), m_uiNumOn(0) {}

CountedStateAlarmImpl::~CountedStateAlarmImpl() {}

void CountedStateAlarmImpl::setState(State in_state) {
    if (in_state == ALARM_ON) {
        // Example: two ON calls move the count 0→1 (base turns ON) then 1→2 (no change); the first
        // OFF moves it 2→1 and the alarm stays ON; the second moves it 1→0 and turns it OFF.
        if (m_uiNumOn++ == 0) AlarmImpl::setState(ALARM_ON);
        return;
    }
    if (in_state != ALARM_OFF) {
        TELVARO_ASSERT_LOG(in_state == ALARM_OFF, *fileScopeLogger());
        return;
    }
    TELVARO_ASSERT_LOG(m_uiNumOn > 0, *fileScopeLogger());
    // An OFF with a zero count is refused, so the unsigned count never wraps below zero.
    if (m_uiNumOn == 0) return;
    if (--m_uiNumOn == 0) AlarmImpl::setState(ALARM_OFF);
}

// --- AlarmStateHashAlarmImpl ---------------------------------------------------

AlarmStateHashAlarmImpl::AlarmStateHashAlarmImpl(Severity in_severity) : AlarmImpl(in_severity), m_alarmStateHash() {}

AlarmStateHashAlarmImpl::~AlarmStateHashAlarmImpl() {}

void AlarmStateHashAlarmImpl::addAlarm(Alarm& in_member) {
    std::ostringstream id;
    in_member.writeAlarmId(id);
    // Members are keyed by their id text, and a duplicate id is refused before the member is
    // observed a second time.
    const auto insertResult = m_alarmStateHash.insert(std::make_pair(id.str(), in_member.getState()));
    TELVARO_ASSERT_LOG(insertResult.second, *fileScopeLogger());
    if (!insertResult.second) return;
    in_member.addObserver(LimitedObjPtr<Alarm::Observer>(static_cast<Alarm::Observer*>(this)));
    // Runs once right away so the aggregate takes the new member's initial state into account.
    onNewAlarmState();
}

void AlarmStateHashAlarmImpl::newAlarmState(const Alarm& in_member, Alarm::State in_state) {
    std::ostringstream id;
    in_member.writeAlarmId(id);
    auto found = m_alarmStateHash.find(id.str());
    TELVARO_ASSERT_LOG(found != m_alarmStateHash.end(), *fileScopeLogger());
    if (found == m_alarmStateHash.end()) return;
    // A notification that matches the stored state changes nothing and does not trigger
    // onNewAlarmState.
    if (found->second == in_state) return;
    found->second = in_state;
    onNewAlarmState();
}

bool AlarmStateHashAlarmImpl::isSomeMemberOn() const {
    for (const auto& entry : m_alarmStateHash) {
        if (entry.second == ALARM_ON) return true;
    }
    return false;
}

} // namespace Telvaro
