// Containers of task-owned objects addressed by a small numeric object id.
// A container belongs to one task and is touched only on that task's thread
// (by the owner itself or through proxy method objects); it has no lock.
#ifndef TELVARO_TASKOBJECTCONTAINER_H
#define TELVARO_TASKOBJECTCONTAINER_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ReferenceCount.h>

#include <cstddef>
#include <new>
#include <vector>

namespace Telvaro {

// Standard-library allocator drawing from DefaultStaticMemAllocator under the
// account "TaskObjectContainer".
template <class T>
class TaskObjectContainerAllocator {
public:
    typedef T value_type;

    TaskObjectContainerAllocator() noexcept {}
    template <class U>
    TaskObjectContainerAllocator(const TaskObjectContainerAllocator<U>&) noexcept {}

    T* allocate(std::size_t in_uiCount) {
        if (in_uiCount > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        void* p = DefaultStaticMemAllocator::allocate(in_uiCount * sizeof(T), "TaskObjectContainer");
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* in_p, std::size_t in_uiCount) noexcept {
        DefaultStaticMemAllocator::deallocate(in_p, in_uiCount * sizeof(T), "TaskObjectContainer");
    }

    template <class U>
    bool operator==(const TaskObjectContainerAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const TaskObjectContainerAllocator<U>&) const noexcept { return false; }
};

class TaskObjectContainerNoT {
public:
    virtual ~TaskObjectContainerNoT() {}
    // Drops the container's handle on the object at in_objectID (if any).
    virtual void releaseObject(unsigned long in_objectID) = 0;
};

template <class T>
class TaskObjectContainer : public virtual TaskObjectContainerNoT {
public:
    typedef CountedObjPtr<T, ReferenceCount> ObjPtr;

    ~TaskObjectContainer() override {}
    void releaseObject(unsigned long in_objectID) override = 0;
    // The object at in_objectID; a null handle when there is none.
    virtual ObjPtr getObject(unsigned long in_objectID) = 0;
    virtual void insertObject(unsigned long in_objectID, ObjPtr in_pObj) = 0;
};

// Addresses one object of a container: container, object id and whether the
// value was set from them (a default value addresses nothing).
template <class T>
class TaskObjectProxyData {
public:
    TaskObjectProxyData() : m_pContainer(), m_objectID(0), m_bSet(false) {}
    TaskObjectProxyData(LimitedObjPtr<TaskObjectContainer<T>> in_pContainer, unsigned long in_objectID)
        : m_pContainer(in_pContainer), m_objectID(in_objectID), m_bSet(true) {}

    LimitedObjPtr<TaskObjectContainer<T>> getContainer() const { return m_pContainer; }
    unsigned long getObjectID() const { return m_objectID; }
    bool isSet() const { return m_bSet; }

    // The addressed object; null when unset, without container or absent.
    CountedObjPtr<T, ReferenceCount> getObject() const {
        if (!m_bSet || m_pContainer.isNull()) return CountedObjPtr<T, ReferenceCount>();
        return m_pContainer->getObject(m_objectID);
    }

protected:
    LimitedObjPtr<TaskObjectContainer<T>> m_pContainer;
    unsigned long m_objectID;
    bool m_bSet;
};

// Container as a vector indexed by object id; it only grows.
template <class T>
class TaskObjectVector : public virtual TaskObjectContainer<T> {
public:
    typedef CountedObjPtr<T, ReferenceCount> ObjPtr;
    typedef std::vector<ObjPtr, TaskObjectContainerAllocator<ObjPtr>> ObjVector;

    TaskObjectVector() {}
    ~TaskObjectVector() override {
        // Released one by one first, so that an object's destructor never
        // sees a half-destroyed vector.
        for (auto& pObj : m_objVector) pObj = ObjPtr();
    }
    TaskObjectVector(const TaskObjectVector&) = delete;
    TaskObjectVector& operator=(const TaskObjectVector&) = delete;

    void releaseObject(unsigned long in_objectID) override {
        if (in_objectID >= m_objVector.size()) return;
        // Detached before the release so that a destructor reaching back into
        // this container finds the slot already empty.
        ObjPtr pOld;
        pOld.swap(m_objVector[in_objectID]);
    }

    ObjPtr getObject(unsigned long in_objectID) override {
        if (in_objectID >= m_objVector.size()) return ObjPtr();
        return m_objVector[in_objectID];
    }

    void insertObject(unsigned long in_objectID, ObjPtr in_pObj) override {
        if (in_objectID < m_objVector.size()) releaseObject(in_objectID);
        else m_objVector.resize(in_objectID + 1);
        m_objVector[in_objectID] = in_pObj;
    }

    std::size_t size() const { return m_objVector.size(); }

private:
    ObjVector m_objVector;
};

} // namespace Telvaro

#endif
