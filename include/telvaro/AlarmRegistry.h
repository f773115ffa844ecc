// The process-wide table of alarms by identifier.
//
// A component creates its alarm and hands it to addAlarm, which takes
// ownership in every case and returns a counted handle on the registered
// wrapper; the component then uses that handle.  Every call through the
// wrapper runs under the registry's recursive mutex, and a state change
// requested through it is reported to the registry's observers.
//
// Handles, not bare pointers: clear() (also from Python) only drops the
// registry's own references.  An alarm still held by a task, a queue or a
// Python object stays alive and usable (its requests still reach the
// registry's observers) and is destroyed with its last handle; it is just no
// longer listed.
//
// Lock order.  Alarm operations run under the registry mutex; alarm and
// registry observers run with it held and may take their own locks after it
// (registry mutex -> observer's lock), so an observer must never call into
// the registry while holding a lock of its own.  A task's queue lock is
// taken before the registry mutex.  The Python interpreter lock (GIL) and
// the registry mutex are never nested by this code: the calls exported to
// Python give the GIL back before they take the registry mutex, pyAddAlarm
// converts its argument under the GIL and releases it before registering,
// and clear() and the destructor release Python-held alarms only after the
// registry mutex is given back.  Code of its own that nests them must take
// the GIL first.
#ifndef TELVARO_ALARMREGISTRY_H
#define TELVARO_ALARMREGISTRY_H

#include <telvaro/Alarm.h>
#include <telvaro/Handle.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/Object.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace boost {
namespace python {
namespace api {
class object;
}
} // namespace python
} // namespace boost

namespace Telvaro {

class AlarmRegistry : public virtual Object {
public:
    // A registered alarm (the registry's wrapper).  Thread-safe count.
    typedef TSHandle<Alarm> AlarmPtr;
    typedef std::vector<AlarmPtr> AlarmPtrVector;

    class Observer : public virtual Object {
    public:
        ~Observer() override {}
        // A change of state was requested through the registry for
        // in_alarm (the wrapped alarm, not the wrapper) and differed from
        // its state before the call.  Runs with the registry mutex held.
        virtual void newAlarmState(const Alarm& in_alarm) = 0;
    };

    ~AlarmRegistry() override {}

    // Takes ownership of in_pAlarm in every case.  Null: empty result.  A
    // new identifier: the new wrapper.  A taken identifier: with
    // in_bReturnExisting the wrapper already registered (DEBUG line), else
    // the assertion '! "alarm is not unique"' and an empty result; the
    // alarm passed in is destroyed in both cases.
    virtual AlarmPtr addAlarm(Alarm* in_pAlarm, bool in_bReturnExisting) = 0;
    // The wrapper registered under exactly in_strId, or empty.
    virtual AlarmPtr getAlarm(const std::string& in_strId) const = 0;
    // Appends every registered wrapper (no meaningful order).
    virtual void getAllAlarms(AlarmPtrVector& io_vAlarms) const = 0;
    // Empty pointers are ignored; duplicates are told twice.
    virtual void addObserver(LimitedObjPtr<Observer> in_pObserver) = 0;
    // Removes the first equal entry; nothing when absent.
    virtual void removeObserver(LimitedObjPtr<Observer> in_pObserver) = 0;
    // Drops every entry (see above for alarms still held elsewhere).
    virtual void clear() = 0;

    // set() / reset() of the alarm registered under in_strId; false (with
    // the assertion "! pAlarm.isNull()") when there is none.
    bool setAlarm(const std::string& in_strId);
    bool resetAlarm(const std::string& in_strId);

    // Registers the Alarm a Python object holds (kept alive by a reference
    // to the object) with addAlarm(..., false).  None, an object that holds
    // no Alarm (the Python error is logged) or a taken identifier: empty.
    // May be called with or without the GIL.
    AlarmPtr pyAddAlarm(const boost::python::api::object& in_object);

    // The process's registry, registered as "AlarmRegistryImpl::Singleton";
    // exists from library load on.
    static AlarmRegistry& getInstance();
    // The process's registry, or null before it is made and once it has
    // been destroyed at exit (for exit-time clean-ups).
    static AlarmRegistry* sFindInstance();

    // Defines in the current Boost.Python scope the classes "Alarm"
    // ("__str__", "getAlarmId", "getState", "set", "reset"; held by counted
    // handle) and "AlarmRegistry" (no constructor; static "getInstance",
    // "addAlarm", "setAlarm", "clear").  The caller holds the GIL.
    static void exportToPython();
};

// What the registry and its wrappers share; it outlives the registry while
// any wrapper does.
struct AlarmRegistryCore;

class AlarmRegistryImpl : public AlarmRegistry {
public:
    // An independent registry (the process's one is getInstance()).
    AlarmRegistryImpl();
    ~AlarmRegistryImpl() override;
    AlarmRegistryImpl(const AlarmRegistryImpl&) = delete;
    AlarmRegistryImpl& operator=(const AlarmRegistryImpl&) = delete;

    AlarmPtr addAlarm(Alarm* in_pAlarm, bool in_bReturnExisting) override;
    AlarmPtr getAlarm(const std::string& in_strId) const override;
    void getAllAlarms(AlarmPtrVector& io_vAlarms) const override;
    void addObserver(LimitedObjPtr<Observer> in_pObserver) override;
    void removeObserver(LimitedObjPtr<Observer> in_pObserver) override;
    void clear() override;

    std::size_t size() const;

private:
    std::shared_ptr<AlarmRegistryCore> m_pCore;
    std::unordered_map<std::string, AlarmPtr> m_alarmHash;
};

} // namespace Telvaro

#endif
