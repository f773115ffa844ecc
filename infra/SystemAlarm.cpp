#include <telvaro/SystemAlarm.h>

#include <telvaro/AlarmRegistry.h>
#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.SystemAlarm")

namespace Telvaro {

// --- identifiers and descriptions ------------------------------------------------

std::ostream& SystemAlarm::sWriteAlarmId(std::ostream& out) { return out << "system"; }

std::ostream& SystemOverloadAlarm::sWriteAlarmId(std::ostream& out) {
    return SystemAlarm::sWriteAlarmId(out) << ".overload";
}

const char* SystemOverloadAlarm::sGetDescription() {
    return "The system or application is currently handling an unusually large amount of work";
}

std::ostream& SystemOutOfServiceAlarm::sWriteAlarmId(std::ostream& out) {
    return SystemAlarm::sWriteAlarmId(out) << ".out-of-service";
}

const char* SystemOutOfServiceAlarm::sGetDescription() {
    return "The system or application is out-of-service i.e. either stopped, starting or stopping";
}

std::ostream& SystemConfigurationErrorAlarm::sWriteAlarmId(std::ostream& out) {
    return SystemAlarm::sWriteAlarmId(out) << ".configuration.error";
}

const char* SystemConfigurationErrorAlarm::sGetDescription() { return "The system configuration contains errors."; }

// --- SystemOverloadAlarmImpl -----------------------------------------------------

SystemOverloadAlarmImpl::SystemOverloadAlarmImpl() : AlarmImpl(30000), m_bJoined(false) {}

SystemOverloadAlarmImpl::~SystemOverloadAlarmImpl() {}

void SystemOverloadAlarmImpl::setState(State in_state) {
    if (in_state == ALARM_ON) aggregate();
    AlarmImpl::setState(in_state);
}

void SystemOverloadAlarmImpl::aggregate() {
    if (m_bJoined) return;
    m_bJoined = true;
    AggregateSystemOverloadAlarm::sGetRegistryInstance()->addAlarm(static_cast<Alarm&>(*this));
}

// --- AggregateSystemOverloadAlarm --------------------------------------------------

AggregateSystemOverloadAlarm::AggregateSystemOverloadAlarm() : AlarmImpl(40000), AggregateAlarmImpl(40000) {}

AggregateSystemOverloadAlarm::~AggregateSystemOverloadAlarm() {}

namespace {
AggregateSystemOverloadAlarm* createRegisteredAggregate(AggregateSystemOverloadAlarm* in_pNew,
                                                       AggregateSystemOverloadAlarm* in_pSpare) {
    // The registry owns the instance; this handle keeps it alive past a
    // clear() of the registry, because the overload alarms that joined it
    // keep observing it.  It is released with the other statics at exit
    // (before the allocators it lives in go); no overload alarm may change
    // state after that.
    static AlarmRegistry::AlarmPtr s_hKeep;
    AlarmRegistry::AlarmPtr* const s_phKeep = &s_hKeep;
    *s_phKeep = AlarmRegistry::getInstance().addAlarm(in_pNew, false);
    if (!s_phKeep->isNull()) {
        delete in_pSpare;
        return in_pNew;
    }
    // The identifier was taken before the aggregate could register (in_pNew
    // is gone with the refused registration): the spare works unlisted.
    TELVARO_LOG_ERROR(*fileScopeLogger(), "the aggregate overload alarm could not be registered; it works unlisted");
    *s_phKeep = AlarmRegistry::AlarmPtr(static_cast<Alarm*>(in_pSpare));
    return in_pSpare;
}
} // namespace

AggregateSystemOverloadAlarm* AggregateSystemOverloadAlarm::sGetRegistryInstance() {
    static AggregateSystemOverloadAlarm* const s_pInstance =
        createRegisteredAggregate(new AggregateSystemOverloadAlarm, new AggregateSystemOverloadAlarm);
    return s_pInstance;
}

namespace {
[[maybe_unused]] AggregateSystemOverloadAlarm* const s_pAggregateAtLoad =
    AggregateSystemOverloadAlarm::sGetRegistryInstance();
}

// --- SystemOutOfServiceAlarm -----------------------------------------------------

SystemOutOfServiceAlarm::SystemOutOfServiceAlarm(Severity in_severity) : AlarmImpl(in_severity) {}

SystemOutOfServiceAlarm::~SystemOutOfServiceAlarm() {}

void SystemOutOfServiceAlarm::setState(State in_state) {
    if (in_state == getState()) return;
    TELVARO_ASSERT_LOG(in_state == ALARM_ON || in_state == ALARM_OFF, *fileScopeLogger());
    if (in_state != ALARM_ON && in_state != ALARM_OFF) return;
    storeState(in_state);
    notifyObservers();
}

// --- SystemConfigurationErrorAlarm -------------------------------------------------

SystemConfigurationErrorAlarm::SystemConfigurationErrorAlarm(Severity in_severity) : AlarmImpl(in_severity) {}

SystemConfigurationErrorAlarm::~SystemConfigurationErrorAlarm() {}

} // namespace Telvaro
