// Thread-safe Python object reference and the scoped interpreter lock.
//
// A plain boost::python::object may only be touched while its thread holds
// the GIL.  A TSPyObjPtr takes the GIL itself around every change of its
// reference (construction, assignment, emptying, destruction), so it may be
// copied, assigned and destroyed on any thread; the last release of a Python
// object then always happens under the GIL.  Calls and attribute access on
// it are those of boost::python::object and need the caller to hold the GIL:
//
//     Telvaro::Python::GILStateLock gil;
//     TSPyObjPtr result = callable();
//
// While the interpreter does not run (before start-up, after a failed one)
// no GIL is taken: no other thread can be in Python then.  After the
// interpreter has been finalised a reference still held is dropped without
// touching the object (it is leaked rather than released into a finalised
// interpreter).
#ifndef TELVARO_TSPYOBJPTR_H
#define TELVARO_TSPYOBJPTR_H

#include <boost/python/object.hpp>

namespace Telvaro {
namespace Python {

// Holds the GIL for its scope through the GIL-state calls (nestable, any
// thread).  Takes nothing when the interpreter is not usable (see above).
class GILStateLock {
public:
    GILStateLock();
    ~GILStateLock();
    GILStateLock(const GILStateLock&) = delete;
    GILStateLock& operator=(const GILStateLock&) = delete;

    bool isLocked() const { return m_bLocked; }

private:
    PyGILState_STATE m_state;
    bool m_bLocked;
};

// Prints the Python exception pending on the calling thread through
// sys.excepthook (the log, once the interpreter's hook is installed) and
// clears it; with in_bSetLastVars it is also kept as sys.last_value.  A
// SystemExit is printed like any other exception and never ends the
// process.  The caller holds the GIL.  Nothing happens without a pending
// exception.
void printPendingPyException(bool in_bSetLastVars);

// Carries the GIL state of the operation in progress on a TSPyObjPtr.  Its
// constructor takes the GIL, so the reference of the next base is taken
// under it.  Being the first base it is also destroyed last: the GIL taken
// in ~TSPyObjPtr is held until the object base has dropped its reference.
class TSPyObjPtrBase {
protected:
    TSPyObjPtrBase() : m_state(PyGILState_UNLOCKED), m_bLocked(false) { lock(); }
    TSPyObjPtrBase(const TSPyObjPtrBase&) : m_state(PyGILState_UNLOCKED), m_bLocked(false) { lock(); }
    TSPyObjPtrBase& operator=(const TSPyObjPtrBase&) { return *this; }
    ~TSPyObjPtrBase() { unlock(); }

    void lock();
    void unlock();

private:
    PyGILState_STATE m_state;
    bool m_bLocked;
};

class TSPyObjPtr : public TSPyObjPtrBase, public boost::python::object {
public:
    // Refers to None.
    TSPyObjPtr() : TSPyObjPtrBase(), boost::python::object() { unlock(); }
    TSPyObjPtr(const TSPyObjPtr& in_other) : TSPyObjPtrBase(), boost::python::object(in_other) { unlock(); }
    TSPyObjPtr(const boost::python::object& in_object) : TSPyObjPtrBase(), boost::python::object(in_object) {
        unlock();
    }
    // Adopts a new reference (Boost.Python's conversions use it, so that a
    // TSPyObjPtr can be passed to Python calls and extracted from results).
    explicit TSPyObjPtr(boost::python::detail::new_non_null_reference in_reference)
        : TSPyObjPtrBase(), boost::python::object(in_reference) {
        unlock();
    }
    ~TSPyObjPtr();

    // Assignment from the same reference does nothing.
    TSPyObjPtr& operator=(const TSPyObjPtr& in_other);
    TSPyObjPtr& operator=(const boost::python::object& in_object);
    // Only 0 is accepted: it empties the reference.  Any other value is an
    // assertion failure "iZero == 0" and changes nothing.
    TSPyObjPtr& operator=(int iZero);

    // Makes the reference refer to None, dropping the old object.
    void setToNull();

    // True when the reference is None.
    bool isNull() const { return ptr() == Py_None; }

private:
    void assignUnderLock(const boost::python::object& in_object);
};

} // namespace Python
} // namespace Telvaro

// A TSPyObjPtr is a Python object manager like boost::python::object: it is
// passed to Python calls as the object it refers to.
namespace boost {
namespace python {
namespace converter {
template <>
struct object_manager_traits<Telvaro::Python::TSPyObjPtr> {
    BOOST_STATIC_CONSTANT(bool, is_specialized = true);
    static bool check(PyObject*) { return true; }
    static python::detail::new_non_null_reference adopt(PyObject* in_p) {
        return python::detail::new_non_null_reference(in_p);
    }
#ifndef BOOST_PYTHON_NO_PY_SIGNATURES
    static PyTypeObject const* get_pytype() { return nullptr; }
#endif
};
} // namespace converter
} // namespace python
} // namespace boost

#endif
