#include <telvaro/TSPyObjPtr.h>

#include <telvaro/Assertion.h>
#include <telvaro/EmbeddedInterpreter.h>

namespace Telvaro {
namespace Python {

GILStateLock::GILStateLock() : m_state(PyGILState_UNLOCKED), m_bLocked(false) {
    if (EmbeddedInterpreter::sIsPythonUsable()) {
        m_state = PyGILState_Ensure();
        m_bLocked = true;
    }
}

GILStateLock::~GILStateLock() {
    // A finalisation that ran while this lock was held (the interpreter's
    // own end) took the thread state with it: nothing to give back then.
    if (m_bLocked && !EmbeddedInterpreter::sIsPythonFinalised()) PyGILState_Release(m_state);
}

void TSPyObjPtrBase::lock() {
    if (m_bLocked) return;
    if (EmbeddedInterpreter::sIsPythonUsable()) {
        m_state = PyGILState_Ensure();
        m_bLocked = true;
    }
}

void TSPyObjPtrBase::unlock() {
    if (!m_bLocked) return;
    m_bLocked = false;
    if (!EmbeddedInterpreter::sIsPythonFinalised()) PyGILState_Release(m_state);
}

TSPyObjPtr::~TSPyObjPtr() {
    lock();
    if (EmbeddedInterpreter::sIsPythonFinalised()) {
        // The object may live in a finalised interpreter: keep it rather
        // than run its deallocation there.  The object base's release below
        // is balanced by this extra reference.
        Py_INCREF(ptr());
        return;
    }
    // Drop the object now, under the lock; the object base then releases
    // None, still under the lock, and TSPyObjPtrBase gives the lock back.
    boost::python::object::operator=(boost::python::object());
}

void TSPyObjPtr::assignUnderLock(const boost::python::object& in_object) {
    lock();
    // Takes the new reference before dropping the old one, so assigning an
    // object that only this reference keeps alive is safe.
    boost::python::object::operator=(in_object);
    unlock();
}

TSPyObjPtr& TSPyObjPtr::operator=(const TSPyObjPtr& in_other) {
    if (this == &in_other) return *this;
    assignUnderLock(in_other);
    return *this;
}

TSPyObjPtr& TSPyObjPtr::operator=(const boost::python::object& in_object) {
    if (static_cast<const boost::python::object*>(this) == &in_object) return *this;
    assignUnderLock(in_object);
    return *this;
}

TSPyObjPtr& TSPyObjPtr::operator=(int iZero) {
    if (iZero != 0) {
        Assertion(false, "iZero == 0", "TSPyObjPtr", __LINE__);
        return *this;
    }
    setToNull();
    return *this;
}

void TSPyObjPtr::setToNull() {
    lock();
    boost::python::object::operator=(boost::python::object());
    unlock();
}

} // namespace Python
} // namespace Telvaro
