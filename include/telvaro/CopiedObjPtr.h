// CopiedObjPtr: an owning pointer that copies its object on copy through a
// duplication policy and deletes it through a deletion policy.  No locking.
#ifndef TELVARO_COPIEDOBJPTR_H
#define TELVARO_COPIEDOBJPTR_H

#include <cstddef>

namespace Telvaro {

// Copy-assigns *in_pSrc into *io_pDst when io_pDst is not null, otherwise
// sets io_pDst to a new copy of *in_pSrc.
template <class T>
struct DuplicatePtr {
    static void duplicateFcn(const T* in_pSrc, T*& io_pDst) {
        if (io_pDst) *io_pDst = *in_pSrc;
        else io_pDst = new T(*in_pSrc);
    }
};

template <class T>
struct DeletePtr {
    static void deleteFcn(T* in_pObject) { delete in_pObject; }
};

template <class T, class Dup = DuplicatePtr<T>, class Del = DeletePtr<T>>
class CopiedObjPtr {
public:
    typedef T element_type;

    CopiedObjPtr() noexcept : m_pObject(nullptr) {}
    CopiedObjPtr(std::nullptr_t) noexcept : m_pObject(nullptr) {}
    // Takes ownership.
    explicit CopiedObjPtr(T* in_pObject) noexcept : m_pObject(in_pObject) {}

    CopiedObjPtr(const CopiedObjPtr& in_other) : m_pObject(nullptr) {
        if (in_other.m_pObject) Dup::duplicateFcn(in_other.m_pObject, m_pObject);
    }
    CopiedObjPtr(CopiedObjPtr&& in_other) noexcept : m_pObject(in_other.m_pObject) { in_other.m_pObject = nullptr; }

    ~CopiedObjPtr() {
        if (m_pObject) Del::deleteFcn(m_pObject);
    }

    // From a non-null source the current object is copy-assigned in place
    // (or created when there is none); from a null source the current
    // object is deleted.
    CopiedObjPtr& operator=(const CopiedObjPtr& in_other) {
        if (in_other.m_pObject == m_pObject) return *this;
        if (in_other.m_pObject) {
            Dup::duplicateFcn(in_other.m_pObject, m_pObject);
        } else {
            reset();
        }
        return *this;
    }
    CopiedObjPtr& operator=(CopiedObjPtr&& in_other) noexcept {
        if (this != &in_other) {
            reset();
            m_pObject = in_other.m_pObject;
            in_other.m_pObject = nullptr;
        }
        return *this;
    }

    // Deletes the object held and takes ownership of in_pObject.
    void reset(T* in_pObject = nullptr) {
        if (in_pObject == m_pObject) return;
        T* const pOld = m_pObject;
        m_pObject = in_pObject;
        if (pOld) Del::deleteFcn(pOld);
    }

    // Returns the object and forgets it; the caller owns it.
    T* release() noexcept {
        T* const p = m_pObject;
        m_pObject = nullptr;
        return p;
    }

    bool isNull() const noexcept { return m_pObject == nullptr; }
    T* get() const noexcept { return m_pObject; }
    T* operator->() const noexcept { return m_pObject; }
    T& operator*() const noexcept { return *m_pObject; }

private:
    T* m_pObject;
};

} // namespace Telvaro

#endif
