// Counted owning pointers: the object pointer plus a pointer to a separately
// allocated count shared by every copy.  The last copy to go deletes the
// object and frees the count.
//
//   CountedBuiltInPtr<T, RefCntClass, DeleteCls>  state and release
//   CountedObjPtr<T, RefCntClass, DeleteCls>      the form written in signatures
//   Handle<T, RefCntClass>, TSHandle<T>           <telvaro/Handle.h>
//
// RefCntClass is ReferenceCount (one thread at a time) or TSReferenceCount
// (copies may live on different threads; every count change happens under
// the count's mutex).  One handle variable must not be
// read and written by two threads at once, and the object itself is not
// protected by the count.
//
// The object is deleted at its last release once the count's lock has been
// given back: when the count is 1 no other reference exists, so nothing can
// race with the deletion, and the destructor may take locks of its own (and
// use other handles) without ordering them against the count's mutex.
//
// Conversions: a handle of a derived type converts implicitly to one of a
// base type sharing the count; a downcast is asked for explicitly,
//     Handle<Derived> hD(hBase, DynamicCast);
//     auto hD = dynamicHandleCast<Handle<Derived>>(hBase);
// and gives an empty handle (no count, the source's count untouched) when
// the object is not of that type.
#ifndef TELVARO_COUNTEDOBJPTR_H
#define TELVARO_COUNTEDOBJPTR_H

#include <telvaro/ReferenceCount.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace Telvaro {

// Deleter policy of the counted pointers: plain delete, i.e. through the
// object's destructor (virtual for everything derived from Object) and its
// class's delete operator.
template <class T>
struct DeleteCountedObjDeleter {
    static void deleteFcn(T* in_pObject) {
        static_assert(sizeof(T) > 0, "cannot delete an object of incomplete type");
        delete in_pObject;
    }
};

// Selects the dynamic-cast conversion of a counted pointer.
struct DynamicCastTag {};
constexpr DynamicCastTag DynamicCast{};

namespace Detail {
// A conversion may change the held type only where the deleter stays the
// plain delete; a special deleter is kept as it is.
template <class DFrom, class DTo>
struct IsDeleterConvertible : std::is_same<DFrom, DTo> {};
template <class U, class T>
struct IsDeleterConvertible<DeleteCountedObjDeleter<U>, DeleteCountedObjDeleter<T>> : std::true_type {};

// Reports the broken invariant "m_pObject == 0" (an object without a
// count) at FATAL and aborts the process.
[[noreturn]] void countedPtrInvariantBroken(const char* in_szFile, int in_iLine);
} // namespace Detail

template <class T, class RefCntClass = ReferenceCount, class DeleteCls = DeleteCountedObjDeleter<T>>
class CountedBuiltInPtr {
    template <class, class, class>
    friend class CountedBuiltInPtr;

    template <class U, class DU>
    using EnableIfConvertible = typename std::enable_if<std::is_convertible<U*, T*>::value &&
                                                        Detail::IsDeleterConvertible<DU, DeleteCls>::value>::type;
    template <class DU>
    using EnableIfDeleterConvertible = typename std::enable_if<Detail::IsDeleterConvertible<DU, DeleteCls>::value>::type;

public:
    typedef T element_type;
    typedef RefCntClass RefCountType;
    typedef DeleteCls DeleterType;

    CountedBuiltInPtr() noexcept : m_pObject(nullptr), m_pRefCount(nullptr) {}
    CountedBuiltInPtr(std::nullptr_t) noexcept : m_pObject(nullptr), m_pRefCount(nullptr) {}

    // Takes ownership of in_pObject (a count of 1; no count for null).
    // Should the count not be allocatable the object is deleted and
    // std::bad_alloc is thrown.
    explicit CountedBuiltInPtr(T* in_pObject) : m_pObject(in_pObject), m_pRefCount(nullptr) {
        if (in_pObject) m_pRefCount = newCountFor(in_pObject);
    }

    CountedBuiltInPtr(const CountedBuiltInPtr& in_other) noexcept
        : m_pObject(in_other.m_pObject), m_pRefCount(in_other.m_pRefCount) {
        addReference(m_pRefCount);
    }

    CountedBuiltInPtr(CountedBuiltInPtr&& in_other) noexcept
        : m_pObject(in_other.m_pObject), m_pRefCount(in_other.m_pRefCount) {
        in_other.m_pObject = nullptr;
        in_other.m_pRefCount = nullptr;
    }

    // Base-class conversion: shares the count; a null object gives an
    // empty pointer and leaves the source's count alone.
    template <class U, class DU, class = EnableIfConvertible<U, DU>>
    CountedBuiltInPtr(const CountedBuiltInPtr<U, RefCntClass, DU>& in_other) noexcept
        : m_pObject(in_other.m_pObject), m_pRefCount(m_pObject ? in_other.m_pRefCount : nullptr) {
        addReference(m_pRefCount);
    }

    // Dynamic-cast conversion: as above, empty when the object is not a T.
    template <class U, class DU, class = EnableIfDeleterConvertible<DU>>
    CountedBuiltInPtr(const CountedBuiltInPtr<U, RefCntClass, DU>& in_other, DynamicCastTag)
        : m_pObject(dynamic_cast<T*>(in_other.m_pObject)), m_pRefCount(m_pObject ? in_other.m_pRefCount : nullptr) {
        addReference(m_pRefCount);
    }

    ~CountedBuiltInPtr() { release(); }

    // Nothing happens when both already hold the same object address
    // (the same variable included); otherwise this reference is released
    // and the other's shared.
    CountedBuiltInPtr& operator=(const CountedBuiltInPtr& in_other) {
        assignShared(in_other.m_pObject, in_other.m_pRefCount);
        return *this;
    }

    template <class U, class DU, class = EnableIfConvertible<U, DU>>
    CountedBuiltInPtr& operator=(const CountedBuiltInPtr<U, RefCntClass, DU>& in_other) {
        T* pObject = in_other.m_pObject;
        assignShared(pObject, pObject ? in_other.m_pRefCount : nullptr);
        return *this;
    }

    CountedBuiltInPtr& operator=(CountedBuiltInPtr&& in_other) {
        if (in_other.m_pObject == m_pObject) return *this;
        release();
        m_pObject = in_other.m_pObject;
        m_pRefCount = in_other.m_pRefCount;
        in_other.m_pObject = nullptr;
        in_other.m_pRefCount = nullptr;
        return *this;
    }

    // Reset to in_pObject, taking ownership of it.  A sole owner deletes its
    // object and keeps its count for the new one; a
    // shared owner gives up its reference and gets a new count of 1 (even for
    // null).  Resetting to the object already held changes nothing.
    CountedBuiltInPtr& operator=(T* in_pObject) {
        if (in_pObject && in_pObject == m_pObject) return *this;
        if (!m_pRefCount) {
            // No count means no object either.
            if (in_pObject) m_pRefCount = newCountFor(in_pObject);
            m_pObject = in_pObject;
            return *this;
        }
        m_pRefCount->acquireLock();
        if (m_pRefCount->getCount() == 1) {
            m_pRefCount->releaseLock();
            T* const pOld = m_pObject;
            m_pObject = in_pObject;
            if (pOld) DeleteCls::deleteFcn(pOld);
            return *this;
        }
        m_pRefCount->decrement();
        m_pRefCount->releaseLock();
        m_pObject = nullptr;
        m_pRefCount = nullptr;
        m_pRefCount = newCountFor(in_pObject);
        m_pObject = in_pObject;
        return *this;
    }

    bool isNull() const noexcept { return m_pObject == nullptr; }

    // No count, or a count of 1.
    bool unique() const {
        if (!m_pRefCount) return true;
        m_pRefCount->acquireLock();
        const bool bUnique = m_pRefCount->getCount() == 1;
        m_pRefCount->releaseLock();
        return bUnique;
    }

    // The number of references sharing this count (0: no count).
    std::int32_t getReferenceCount() const {
        if (!m_pRefCount) return 0;
        m_pRefCount->acquireLock();
        const std::int32_t iCount = m_pRefCount->getCount();
        m_pRefCount->releaseLock();
        return iCount;
    }

    // Access without any test.
    T* get() const noexcept { return m_pObject; }
    T* operator->() const noexcept { return m_pObject; }
    typename std::add_lvalue_reference<T>::type operator*() const noexcept { return *m_pObject; }

    void swap(CountedBuiltInPtr& in_other) noexcept {
        std::swap(m_pObject, in_other.m_pObject);
        std::swap(m_pRefCount, in_other.m_pRefCount);
    }

protected:
    // Drops this reference: the last one deletes the object and then frees
    // the count.  Leaves the pointer empty.
    void release() {
        RefCntClass* const pRefCount = m_pRefCount;
        T* const pObject = m_pObject;
        m_pRefCount = nullptr;
        m_pObject = nullptr;
        if (pRefCount) {
            pRefCount->acquireLock();
            if (pRefCount->getCount() == 1) {
                pRefCount->releaseLock();
                if (pObject) DeleteCls::deleteFcn(pObject);
                delete pRefCount;
            } else {
                pRefCount->decrement();
                pRefCount->releaseLock();
            }
        } else if (pObject) {
            Detail::countedPtrInvariantBroken(__FILE__, __LINE__);
        }
    }

private:
    static void addReference(RefCntClass* in_pRefCount) noexcept {
        if (!in_pRefCount) return;
        in_pRefCount->acquireLock();
        in_pRefCount->increment();
        in_pRefCount->releaseLock();
    }

    // A new count of 1 for an object being taken over; the object goes when
    // no count can be had.
    static RefCntClass* newCountFor(T* in_pObject) {
        try {
            return new RefCntClass();
        } catch (...) {
            if (in_pObject) DeleteCls::deleteFcn(in_pObject);
            throw;
        }
    }

    void assignShared(T* in_pObject, RefCntClass* in_pRefCount) {
        if (in_pObject == m_pObject) return;
        // The new reference is taken before the old one goes, so releasing
        // an object that owns the source cannot pull the source away.
        addReference(in_pRefCount);
        release();
        m_pObject = in_pObject;
        m_pRefCount = in_pRefCount;
    }

    T* m_pObject;
    RefCntClass* m_pRefCount;
};

// Equality is identity of the held objects.
template <class T, class R, class D, class U, class RU, class DU>
bool operator==(const CountedBuiltInPtr<T, R, D>& in_a, const CountedBuiltInPtr<U, RU, DU>& in_b) {
    return in_a.get() == in_b.get();
}
template <class T, class R, class D, class U, class RU, class DU>
bool operator!=(const CountedBuiltInPtr<T, R, D>& in_a, const CountedBuiltInPtr<U, RU, DU>& in_b) {
    return in_a.get() != in_b.get();
}
template <class T, class R, class D>
bool operator==(const CountedBuiltInPtr<T, R, D>& in_a, std::nullptr_t) {
    return in_a.isNull();
}
template <class T, class R, class D>
bool operator!=(const CountedBuiltInPtr<T, R, D>& in_a, std::nullptr_t) {
    return !in_a.isNull();
}

template <class T, class RefCntClass = ReferenceCount, class DeleteCls = DeleteCountedObjDeleter<T>>
class CountedObjPtr : public CountedBuiltInPtr<T, RefCntClass, DeleteCls> {
    typedef CountedBuiltInPtr<T, RefCntClass, DeleteCls> Base;

public:
    using Base::Base;
    using Base::operator=;
    CountedObjPtr() noexcept {}
};

// Downcast of any counted pointer: HTo(in_handle, DynamicCast).
template <class HTo, class HFrom>
HTo dynamicHandleCast(const HFrom& in_handle) {
    return HTo(in_handle, DynamicCast);
}

} // namespace Telvaro

#endif
