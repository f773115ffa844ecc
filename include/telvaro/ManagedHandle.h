// ManagedHandle: a counted handle with a release action that runs when its
// last copy goes, before the object part is released.
//
// The release action is a ReleaserBase subclass's destructor.  Releaser<H>
// hands its own copy of the handle back to its owner (a HandleManager<H>,
// for instance a pool) and then drops that copy, so the object is still
// alive during releaseHandle() and survives when the owner kept a reference:
//
//     class Pool : public HandleManager<Handle<Detector>> {
//         bool releaseHandle(Handle<Detector>& in_h) override { m_vFree.push_back(in_h); return true; }
//     };
//     Handle<Detector> h(new Detector);
//     ManagedHandle<Detector> hManaged(h, new Releaser<Handle<Detector>>(&pool, h));
//
// Copies share both counts; the owner must outlive every releaser naming it.
#ifndef TELVARO_MANAGEDHANDLE_H
#define TELVARO_MANAGEDHANDLE_H

#include <telvaro/Handle.h>
#include <telvaro/Object.h>

namespace Telvaro {

class ReleaserBase : public virtual Object {
public:
    ~ReleaserBase() override {}
};

// The owner interface a Releaser<H> returns its handle to.
template <class H>
class HandleManager : public virtual Object {
public:
    ~HandleManager() override {}
    // Called once, when the last copy of the managed handle goes; in_handle
    // still designates the object.  Keep a copy to keep the object.
    virtual bool releaseHandle(H& in_handle) = 0;
};

template <class H>
class Releaser : public ReleaserBase {
public:
    // in_pOwner is not owned; null means no release action.
    Releaser(HandleManager<H>* in_pOwner, const H& in_handle) : m_pOwner(in_pOwner), m_handle(in_handle) {}
    // Hands the handle to the owner, then (as a member) releases it.
    ~Releaser() override {
        if (m_pOwner) m_pOwner->releaseHandle(m_handle);
    }
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;

private:
    HandleManager<H>* m_pOwner;
    H m_handle;
};

template <class T, class RefCntClass = ReferenceCount>
class ManagedHandle {
    template <class, class>
    friend class ManagedHandle;

public:
    typedef T element_type;
    typedef Handle<T, RefCntClass> ObjectHandle;
    typedef CountedObjPtr<ReleaserBase, RefCntClass, DeleteCountedObjDeleter<ReleaserBase>> ReleaserHandle;

    ManagedHandle() noexcept {}
    ManagedHandle(std::nullptr_t) noexcept {}

    // Takes ownership of in_pObject; no release action.
    explicit ManagedHandle(T* in_pObject) : m_hObject(in_pObject) {}

    // Shares the object's count and the releaser's count.
    ManagedHandle(const ObjectHandle& in_hObject, const ReleaserHandle& in_hReleaser)
        : m_hObject(in_hObject), m_hReleaser(in_hReleaser) {}

    // Shares the object's count and takes ownership of in_pReleaser.
    ManagedHandle(const ObjectHandle& in_hObject, ReleaserBase* in_pReleaser)
        : m_hObject(in_hObject), m_hReleaser(in_pReleaser) {}

    ManagedHandle(const ManagedHandle&) = default;
    ManagedHandle(ManagedHandle&&) noexcept = default;

    // Base-class conversion (a null object gives an empty object part); the
    // releaser is shared.
    template <class U, class = typename std::enable_if<std::is_convertible<U*, T*>::value>::type>
    ManagedHandle(const ManagedHandle<U, RefCntClass>& in_other)
        : m_hObject(in_other.m_hObject), m_hReleaser(in_other.m_hReleaser) {}

    // Dynamic-cast conversion; the releaser is shared even when the object
    // part comes out empty.
    template <class U>
    ManagedHandle(const ManagedHandle<U, RefCntClass>& in_other, DynamicCastTag)
        : m_hObject(in_other.m_hObject, DynamicCast), m_hReleaser(in_other.m_hReleaser) {}

    // Members go in reverse order: the releaser first, then the object part.
    ~ManagedHandle() {}

    ManagedHandle& operator=(const ManagedHandle& in_other) {
        if (this != &in_other) {
            ManagedHandle copy(in_other);
            swap(copy);
        }
        return *this;
    }
    ManagedHandle& operator=(ManagedHandle&& in_other) noexcept {
        if (this != &in_other) {
            ManagedHandle moved(std::move(in_other));
            swap(moved);
        }
        return *this;
    }
    template <class U, class = typename std::enable_if<std::is_convertible<U*, T*>::value>::type>
    ManagedHandle& operator=(const ManagedHandle<U, RefCntClass>& in_other) {
        ManagedHandle copy(in_other);
        swap(copy);
        return *this;
    }

    void swap(ManagedHandle& in_other) noexcept {
        m_hObject.swap(in_other.m_hObject);
        m_hReleaser.swap(in_other.m_hReleaser);
    }

    // Queries and access apply to the object part.
    bool isNull() const noexcept { return m_hObject.isNull(); }
    bool unique() const { return m_hObject.unique(); }
    std::int32_t getReferenceCount() const { return m_hObject.getReferenceCount(); }
    T* get() const noexcept { return m_hObject.get(); }
    T* operator->() const noexcept { return m_hObject.get(); }
    typename std::add_lvalue_reference<T>::type operator*() const noexcept { return *m_hObject; }
    bool hasReleaser() const noexcept { return !m_hReleaser.isNull(); }

private:
    ObjectHandle m_hObject;
    ReleaserHandle m_hReleaser;
};

template <class T, class R, class U>
bool operator==(const ManagedHandle<T, R>& in_a, const ManagedHandle<U, R>& in_b) {
    return in_a.get() == in_b.get();
}
template <class T, class R, class U>
bool operator!=(const ManagedHandle<T, R>& in_a, const ManagedHandle<U, R>& in_b) {
    return in_a.get() != in_b.get();
}

} // namespace Telvaro

#endif
