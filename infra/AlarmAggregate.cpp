/*
 * Two alarms whose shown state combines a requested state with the state of their member alarms,
 * which are reported through onNewAlarmState. In the aggregate alarm, any member that is on forces
 * ALARM_ON. In the maskable alarm, any member that is on forces ALARM_OFF. In both, the requested
 * state shows only while no member is on. setState only records the request while the members
 * override it, and onNewAlarmState acts only when the "some member on" flag changes.
 */
#include <telvaro/AggregateAlarm.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.AggregateAlarmImpl")

namespace Telvaro {

namespace {
bool isValidState(Alarm::State in_state) { return in_state == Alarm::ALARM_ON || in_state == Alarm::ALARM_OFF; }
} // namespace

// --- AggregateAlarmImpl ----------------------------------------------------------

AggregateAlarmImpl::AggregateAlarmImpl(Severity in_severity)
    : AlarmImpl(in_severity), AlarmStateHashAlarmImpl(in_severity), m_bMembersOn(false), m_requestedState(ALARM_OFF) {}

AggregateAlarmImpl::~AggregateAlarmImpl() {}

void AggregateAlarmImpl::setState(State in_state) {
    TELVARO_ASSERT_LOG(isValidState(in_state), *fileScopeLogger());
    // An invalid state, or a request equal to the last one, changes nothing.
    if (!isValidState(in_state) || in_state == m_requestedState) return;
    m_requestedState = in_state;
    if (m_bMembersOn) {
        // A member holds the aggregate on whatever was requested.
        TELVARO_ASSERT_LOG(getState() == ALARM_ON, *fileScopeLogger());
        return;
    }
    AlarmImpl::setState(in_state);
}

void AggregateAlarmImpl::onNewAlarmState() {
    const bool bSomeMemberOn = isSomeMemberOn();
    if (bSomeMemberOn == m_bMembersOn) return;
    m_bMembersOn = bSomeMemberOn;
    // Example: with the request at ALARM_OFF, a member turning on gives ALARM_ON, and the last
    // member turning off gives ALARM_OFF again. With the request at ALARM_ON, the state stays
    // ALARM_ON either way.
    if (m_requestedState == ALARM_OFF) AlarmImpl::setState(bSomeMemberOn ? ALARM_ON : ALARM_OFF);
}

// --- MaskableAlarmImpl -----------------------------------------------------------

MaskableAlarmImpl::MaskableAlarmImpl(Severity in_severity)
    : AlarmImpl(in_severity), AlarmStateHashAlarmImpl(in_severity), m_bMembersOn(false), m_requestedState(ALARM_OFF) {}

MaskableAlarmImpl::~MaskableAlarmImpl() {}

void MaskableAlarmImpl::setState(State in_state) {
    TELVARO_ASSERT_LOG(isValidState(in_state), *fileScopeLogger());
    if (!isValidState(in_state) || in_state == m_requestedState) return;
    m_requestedState = in_state;
    if (m_bMembersOn) {
        // Masked: the request is kept for when the mask goes away.
        TELVARO_ASSERT_LOG(getState() == ALARM_OFF, *fileScopeLogger());
        return;
    }
    AlarmImpl::setState(in_state);
}

void MaskableAlarmImpl::onNewAlarmState() {
    const bool bSomeMemberOn = isSomeMemberOn();
    if (bSomeMemberOn == m_bMembersOn) return;
    m_bMembersOn = bSomeMemberOn;
    // Example: with the request at ALARM_ON, a member turning on gives ALARM_OFF, and the members
    // clearing gives ALARM_ON back. With the request at ALARM_OFF, nothing changes.
    if (m_requestedState == ALARM_ON) AlarmImpl::setState(bSomeMemberOn ? ALARM_OFF : ALARM_ON);
}

} // namespace Telvaro
