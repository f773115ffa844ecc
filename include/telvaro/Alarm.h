// Alarms: named on/off conditions of the process, and the implementation
// classes every concrete alarm is built on.
//
//   Alarm                     the interface (state, severity, identifier, observers)
//   AlarmImpl                 state + observers; every change is written to
//                             "admin.alarm" (ALARM_ON at the severity, ALARM_OFF
//                             at INFO), then the observers are told
//   CountedStateAlarmImpl     on while at least one party holds it on
//   AlarmStateHashAlarmImpl   follows member alarms by identifier; subclasses
//                             derive their own state from them
//
// None of these classes locks: share an alarm between threads through the
// AlarmRegistry (<telvaro/AlarmRegistry.h>), which serialises every call on a
// registered alarm under its recursive mutex.  Observers run on the thread
// that changed the state, inside setState; they may change other alarms but
// must not remove observers from the alarm calling them.
#ifndef TELVARO_ALARM_H
#define TELVARO_ALARM_H

#include <telvaro/LimitedObjPtr.h>
#include <telvaro/Object.h>

#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace Telvaro {

class Logger;

class Alarm : public virtual Object, public virtual Resettable, public virtual OutputStreamable {
public:
    enum State { ALARM_OFF = 0, ALARM_ON = 1 };

    // A log level value (WARN 30000, ERROR 40000, ...): the level at which
    // the change to ALARM_ON is logged.
    typedef int Severity;
    static const Severity s_defaultSeverity = 40000;

    // Told after an alarm changed to in_state.  Registered by non-owning
    // pointer: remove an observer before destroying it.
    class Observer : public virtual Object {
    public:
        ~Observer() override {}
        virtual void newAlarmState(const Alarm& in_alarm, Alarm::State in_state) = 0;
    };

    ~Alarm() override {}

    // setState(ALARM_OFF); true.
    bool reset() override;
    // s_defaultSeverity unless overridden.
    virtual Severity getSeverity() const;
    // Replaces out_strId with the text writeAlarmId writes.
    virtual void getAlarmId(std::string& out_strId) const;
    virtual std::ostream& writeAlarmId(std::ostream& out) const = 0;
    // One line of human description.
    virtual std::ostream& writeDescription(std::ostream& out) const = 0;
    // "Alarm [<id>] : <state>".
    std::ostream& write(std::ostream& out) const override;
    virtual State getState() const = 0;
    virtual void setState(State in_state) = 0;
    // setState(ALARM_ON).
    virtual void set();
    virtual void addObserver(LimitedObjPtr<Observer> in_pObserver) = 0;
    virtual void removeObserver(LimitedObjPtr<Observer> in_pObserver) = 0;
};

// "ALARM_OFF", "ALARM_ON", anything else "???AlarmSTATE???".
std::ostream& operator<<(std::ostream& out, Alarm::State in_state);

// The logger "admin.alarm"; created on the first call (and at library load),
// kept to the end of the process.
const Logger& adminAlarmLogger();

// State, severity and observer list.  writeAlarmId and writeDescription stay
// for the concrete alarm.  Combinable implementation classes derive from it
// virtually: the severity is the one the most derived class gives (40000
// when it gives none).
class AlarmImpl : public virtual Alarm {
public:
    explicit AlarmImpl(Severity in_severity = s_defaultSeverity);
    ~AlarmImpl() override;

    Severity getSeverity() const override;
    State getState() const override;
    // No change: nothing.  Otherwise the state changes, the alarm's write()
    // text goes to "admin.alarm" and the observers are told in order.
    void setState(State in_state) override;
    // No duplicate check: an observer added twice is told twice.
    void addObserver(LimitedObjPtr<Observer> in_pObserver) override;
    // Removes the first equal entry; nothing when absent.
    void removeObserver(LimitedObjPtr<Observer> in_pObserver) override;

protected:
    // newAlarmState(*this, current state) on every observer, in order.
    void notifyObservers();
    // Changes the state field only (no log line, no observers).
    void storeState(State in_state) { m_state = in_state; }

private:
    State m_state;
    std::vector<LimitedObjPtr<Observer>> m_vObservers;
    Severity m_severity;
};

// On while ALARM_ON requests outnumber ALARM_OFF requests.  The visible
// state changes only on the counts 0 -> 1 and 1 -> 0; an ALARM_OFF request
// at 0 fails the assertion "m_uiNumOn > 0" and changes nothing.
class CountedStateAlarmImpl : public virtual AlarmImpl {
public:
    explicit CountedStateAlarmImpl(Severity in_severity = s_defaultSeverity);
    ~CountedStateAlarmImpl() override;
    void setState(State in_state) override;
    unsigned getNumOn() const { return m_uiNumOn; }

private:
    unsigned m_uiNumOn;
};

// Observes member alarms and keeps their last known states by identifier.
// Members are never removed, and the destructor does not unregister from
// them: a member must not change state after this alarm is gone.
class AlarmStateHashAlarmImpl : public virtual AlarmImpl, public virtual Alarm::Observer {
public:
    explicit AlarmStateHashAlarmImpl(Severity in_severity = s_defaultSeverity);
    ~AlarmStateHashAlarmImpl() override;

    // Records the member's identifier and state, observes it and
    // re-evaluates.  An identifier already present fails the assertion
    // "insertResult.second" and is not followed.
    void addAlarm(Alarm& in_member);
    void newAlarmState(const Alarm& in_member, Alarm::State in_state) override;
    // Derives this alarm's state from the members.
    virtual void onNewAlarmState() = 0;

    // At least one member recorded ALARM_ON.
    bool isSomeMemberOn() const;
    std::size_t getNumMembers() const { return m_alarmStateHash.size(); }

private:
    std::unordered_map<std::string, Alarm::State> m_alarmStateHash;
};

} // namespace Telvaro

#endif
