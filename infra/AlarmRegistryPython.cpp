// The registry's Python side: registering alarms that live in Python and
// the classes exported to the embedded interpreter.
//
// Every exported call that reaches the registry mutex gives the GIL back
// first (ScopedGILRelease), so no thread ever waits for the registry mutex
// while holding the GIL; the registry in turn never takes the GIL while
// holding its mutex (see AlarmRegistry.h).
#include <telvaro/TSPyObjPtr.h>

#include <boost/python/class.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/object.hpp>
#include <boost/python/return_value_policy.hpp>
#include <boost/python/reference_existing_object.hpp>
#include <boost/python/scope.hpp>

#include <telvaro/AlarmRegistry.h>
#include <telvaro/EmbeddedInterpreter.h>
#include <telvaro/Logger.h>
#include <telvaro/MemAllocator.h>

#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.AlarmRegistry")

namespace Telvaro {

// Lets Boost.Python hold exported alarms by counted handle.
template <class T>
T* get_pointer(const TSHandle<T>& in_handle) {
    return in_handle.get();
}

namespace bp = boost::python;

namespace {

// Gives the GIL back for its scope when the calling thread holds it.
class ScopedGILRelease {
public:
    ScopedGILRelease() : m_pState(nullptr) {
        if (Py_IsInitialized() && PyGILState_Check()) m_pState = PyEval_SaveThread();
    }
    ~ScopedGILRelease() {
        if (m_pState) PyEval_RestoreThread(m_pState);
    }
    ScopedGILRelease(const ScopedGILRelease&) = delete;
    ScopedGILRelease& operator=(const ScopedGILRelease&) = delete;

private:
    PyThreadState* m_pState;
};

// Stands in the registry for an Alarm owned by a Python object, which it
// keeps alive.  No lock of its own: the registry's wrapper provides it.
class PyRedirectAlarm : public Alarm {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("PyRedirectAlarm")

    PyRedirectAlarm(const bp::object& in_object, Alarm* in_pAlarm) : m_pyObject(in_object), m_pAlarm(in_pAlarm) {}
    ~PyRedirectAlarm() override {}
    PyRedirectAlarm(const PyRedirectAlarm&) = delete;
    PyRedirectAlarm& operator=(const PyRedirectAlarm&) = delete;

    std::ostream& writeAlarmId(std::ostream& out) const override { return m_pAlarm->writeAlarmId(out); }
    std::ostream& writeDescription(std::ostream& out) const override { return m_pAlarm->writeDescription(out); }
    std::ostream& write(std::ostream& out) const override { return m_pAlarm->write(out); }
    State getState() const override { return m_pAlarm->getState(); }
    void setState(State in_state) override { m_pAlarm->setState(in_state); }
    void addObserver(LimitedObjPtr<Observer> in_pObserver) override { m_pAlarm->addObserver(in_pObserver); }
    void removeObserver(LimitedObjPtr<Observer> in_pObserver) override { m_pAlarm->removeObserver(in_pObserver); }

private:
    Python::TSPyObjPtr m_pyObject;
    Alarm* m_pAlarm;
};

// --- functions exported to Python (alarms taken by non-const reference: an
// lvalue conversion, never a temporary) ---

std::string pyAlarmToString(Alarm& in_alarm) {
    std::ostringstream text;
    {
        ScopedGILRelease noGil;
        in_alarm.write(text);
    }
    return text.str();
}

std::string pyAlarmId(Alarm& in_alarm) {
    std::string strId;
    ScopedGILRelease noGil;
    in_alarm.getAlarmId(strId);
    return strId;
}

int pyAlarmState(Alarm& in_alarm) {
    ScopedGILRelease noGil;
    return static_cast<int>(in_alarm.getState());
}

void pyAlarmSet(Alarm& io_alarm) {
    ScopedGILRelease noGil;
    io_alarm.set();
}

bool pyAlarmReset(Alarm& io_alarm) {
    ScopedGILRelease noGil;
    return io_alarm.reset();
}

AlarmRegistry::AlarmPtr pyRegistryAddAlarm(AlarmRegistry& io_registry, const bp::object& in_object) {
    return io_registry.pyAddAlarm(in_object);
}

bool pyRegistrySetAlarm(AlarmRegistry& io_registry, const std::string& in_strId) {
    ScopedGILRelease noGil;
    return io_registry.setAlarm(in_strId);
}

void pyRegistryClear(AlarmRegistry& io_registry) {
    ScopedGILRelease noGil;
    io_registry.clear();
}

} // namespace

AlarmRegistry::AlarmPtr AlarmRegistry::pyAddAlarm(const bp::object& in_object) {
    PyRedirectAlarm* pRedirect = nullptr;
    {
        Python::GILStateLock gil;
        if (!gil.isLocked() && !Py_IsInitialized()) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "AlarmRegistry::pyAddAlarm : the Python interpreter does not run");
            return AlarmPtr();
        }
        if (in_object.is_none()) {
            TELVARO_LOG_WARN(*fileScopeLogger(), "AlarmRegistry::pyAddAlarm : None is not an alarm");
            return AlarmPtr();
        }
        // An object that holds no Alarm raises a TypeError of our own
        // (printed to the log) rather than the converter's, whose message
        // demangles C++ type names into a cache that is never freed.
        bp::extract<Alarm&> extractAlarm(in_object);
        if (!extractAlarm.check()) {
            const std::string strType = Py_TYPE(in_object.ptr())->tp_name;
            PyErr_SetString(PyExc_TypeError, ("AlarmRegistry.addAlarm: a " + strType + " object is not an Alarm").c_str());
            Python::EmbeddedInterpreter::getInstance().logLastPyException();
            return AlarmPtr();
        }
        Alarm* pAlarm = nullptr;
        try {
            pAlarm = &extractAlarm();
        } catch (const bp::error_already_set&) {
            Python::EmbeddedInterpreter::getInstance().logLastPyException();
            return AlarmPtr();
        }
        pRedirect = new PyRedirectAlarm(in_object, pAlarm);
    }
    ScopedGILRelease noGil;
    return addAlarm(pRedirect, false);
}

void AlarmRegistry::exportToPython() {
    // Boost.Python's converters are process-wide: the classes are made once
    // and later calls only name them in the current scope.
    static bp::object* s_pAlarmClass = nullptr;
    static bp::object* s_pRegistryClass = nullptr;
    if (s_pAlarmClass) {
        bp::scope().attr("Alarm") = *s_pAlarmClass;
        bp::scope().attr("AlarmRegistry") = *s_pRegistryClass;
        return;
    }
    s_pAlarmClass = new bp::object(bp::class_<Alarm, AlarmPtr, boost::noncopyable>("Alarm", bp::no_init)
                                       .def("__str__", &pyAlarmToString)
                                       .def("getAlarmId", &pyAlarmId)
                                       .def("getState", &pyAlarmState)
                                       .def("set", &pyAlarmSet)
                                       .def("reset", &pyAlarmReset));
    s_pRegistryClass = new bp::object(
        bp::class_<AlarmRegistry, boost::noncopyable>("AlarmRegistry", bp::no_init)
            .def("getInstance", &AlarmRegistry::getInstance, bp::return_value_policy<bp::reference_existing_object>())
            .staticmethod("getInstance")
            .def("addAlarm", &pyRegistryAddAlarm)
            .def("setAlarm", &pyRegistrySetAlarm)
            .def("clear", &pyRegistryClear));
}

} // namespace Telvaro
