// CloneableObjPtr: an owning pointer with value semantics through clone().
// T derives from Cloneable; a copy holds a new clone converted to T.  A
// clone of the wrong type (a subclass that did not override clone()) is a
// broken contract: it is reported as an assertion, deleted, and the copy is
// null.  No locking.
#ifndef TELVARO_CLONEABLEOBJPTR_H
#define TELVARO_CLONEABLEOBJPTR_H

#include <telvaro/Assertion.h>
#include <telvaro/Object.h>

#include <cstddef>
#include <type_traits>

namespace Telvaro {

template <class T>
class CloneableObjPtr {
public:
    typedef T element_type;

    CloneableObjPtr() noexcept : m_ptr(nullptr) {}
    CloneableObjPtr(std::nullptr_t) noexcept : m_ptr(nullptr) {}
    // Takes ownership.
    explicit CloneableObjPtr(T* in_ptr) noexcept : m_ptr(in_ptr) {}

    CloneableObjPtr(const CloneableObjPtr& aCP) : m_ptr(cloneOf(aCP.m_ptr)) {
        Assertion(aCP.isNull() || m_ptr, "aCP.isNull() || m_ptr", __FILE__, __LINE__);
    }
    CloneableObjPtr(CloneableObjPtr&& in_other) noexcept : m_ptr(in_other.m_ptr) { in_other.m_ptr = nullptr; }

    ~CloneableObjPtr() { delete m_ptr; }

    // The clone is made before the current object goes, so an object that
    // holds the source may be replaced by its own part.
    CloneableObjPtr& operator=(const CloneableObjPtr& rhs) {
        if (rhs.m_ptr == m_ptr) return *this;
        T* const pClone = cloneOf(rhs.m_ptr);
        const bool bCloned = rhs.isNull() || pClone;  // rhs may die with the old object
        delete m_ptr;
        m_ptr = pClone;
        Assertion(bCloned, "rhs.isNull() || m_ptr", __FILE__, __LINE__);
        return *this;
    }
    CloneableObjPtr& operator=(CloneableObjPtr&& in_other) noexcept {
        if (this != &in_other) {
            delete m_ptr;
            m_ptr = in_other.m_ptr;
            in_other.m_ptr = nullptr;
        }
        return *this;
    }

    // Returns the object and forgets it; the caller owns it.
    T* releaseControl() noexcept {
        T* const p = m_ptr;
        m_ptr = nullptr;
        return p;
    }

    bool isNull() const noexcept { return m_ptr == nullptr; }
    T* get() const noexcept { return m_ptr; }
    T* operator->() const noexcept { return m_ptr; }
    T& operator*() const noexcept { return *m_ptr; }

private:
    // A clone of in_p as a T; null for null or for a clone of another type
    // (which is then deleted).
    static T* cloneOf(const T* in_p) {
        if (!in_p) return nullptr;
        Cloneable* const pClone = in_p->clone();
        if (!pClone) return nullptr;
        T* const pTyped = dynamic_cast<T*>(pClone);
        if (!pTyped) delete pClone;
        return pTyped;
    }

    T* m_ptr;
};

} // namespace Telvaro

#endif
