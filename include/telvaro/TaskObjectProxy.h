// Proxies to objects that live inside a task.  The object sits in a container
// owned by the task under a numeric object id; the proxy keeps only the id,
// the task's activation queue and the container.  Each proxy operation is a
// method object queued on the task that, on the task's thread, finds the
// object by id and calls it; an object that has gone in the meantime makes
// the call a silent success.
//
// A concrete proxy derives from TaskObjectProxy<T>, defines one MethodObject
// subclass per operation and queues it with Task::enqueue.  At its end it
// either queues ReleaseObjectAndID_MO (release on the task's thread, ordered
// after its earlier calls) or has the object released synchronously and then
// calls proxyDestruction() (which needs a thread-safe id generator).
#ifndef TELVARO_TASKOBJECTPROXY_H
#define TELVARO_TASKOBJECTPROXY_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/IDGenerator.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MethodObject.h>
#include <telvaro/ReferenceCount.h>
#include <telvaro/TaskObjectContainer.h>

#include <ace/Activation_Queue.h>
#include <ace/Method_Request.h>

namespace Telvaro {

class TaskObjectProxyNoT {
public:
    // Takes the object id from in_generator.
    TaskObjectProxyNoT(IDGenerator& in_generator, ACE_Activation_Queue& in_queue);
    ~TaskObjectProxyNoT() {}
    TaskObjectProxyNoT(const TaskObjectProxyNoT&) = delete;
    TaskObjectProxyNoT& operator=(const TaskObjectProxyNoT&) = delete;

    // Gives the object id back to the generator; for proxies whose object has
    // already been released on the task side.
    void proxyDestruction();

    unsigned long getObjectID() const { return m_objectID; }
    IDGenerator& getIDGenerator() const { return m_idGenerator; }
    ACE_Activation_Queue& getActivationQueue() const { return m_activationQueue; }

protected:
    IDGenerator& m_idGenerator;
    unsigned long m_objectID;
    ACE_Activation_Queue& m_activationQueue;
};

template <class T>
class TaskObjectProxy : public TaskObjectProxyNoT {
public:
    typedef CountedObjPtr<T, ReferenceCount> ObjPtr;

    // Carries the proxy data of one object.
    class ProxyData_MO : public ACE_Method_Request {
    public:
        ProxyData_MO(LimitedObjPtr<TaskObjectContainer<T>> in_pContainer, unsigned long in_objectID,
                     unsigned long in_uiPriority = 0)
            : ACE_Method_Request(in_uiPriority), m_proxyData(in_pContainer, in_objectID) {}
        ~ProxyData_MO() override {}
        int call() override = 0;
        const TaskObjectProxyData<T>& getProxyData() const { return m_proxyData; }

    protected:
        TaskObjectProxyData<T> m_proxyData;
    };

    // One proxy operation: call_i runs on the task's thread with the object,
    // only when the object is still in its container.
    class MethodObject : public ProxyData_MO {
    public:
        MethodObject(LimitedObjPtr<TaskObjectContainer<T>> in_pContainer, unsigned long in_objectID,
                     unsigned long in_uiPriority = 0)
            : ProxyData_MO(in_pContainer, in_objectID, in_uiPriority) {}
        explicit MethodObject(const TaskObjectProxy& in_proxy, unsigned long in_uiPriority = 0)
            : ProxyData_MO(in_proxy.getContainer(), in_proxy.getObjectID(), in_uiPriority) {}
        ~MethodObject() override {}

        int call() override {
            ObjPtr pObj = this->m_proxyData.getObject();
            if (pObj.isNull()) return MOCALL_SUCCESS;
            return call_i(pObj);
        }
        virtual MOCallStatus call_i(ObjPtr in_pObj) = 0;
    };

    class ReleaseObject_MO : public ACE_Method_Request {
    public:
        ReleaseObject_MO(unsigned long in_objectID, LimitedObjPtr<TaskObjectContainer<T>> in_pContainer)
            : m_objectID(in_objectID), m_pContainer(in_pContainer) {}
        int call() override {
            if (!m_pContainer.isNull()) m_pContainer->releaseObject(m_objectID);
            return MOCALL_SUCCESS;
        }

    private:
        unsigned long m_objectID;
        LimitedObjPtr<TaskObjectContainer<T>> m_pContainer;
    };

    class ReleaseObjectAndID_MO : public ACE_Method_Request {
    public:
        ReleaseObjectAndID_MO(unsigned long in_objectID, LimitedObjPtr<TaskObjectContainer<T>> in_pContainer,
                              IDGenerator& in_generator)
            : m_objectID(in_objectID), m_pContainer(in_pContainer), m_idGenerator(in_generator) {}
        int call() override {
            if (!m_pContainer.isNull()) m_pContainer->releaseObject(m_objectID);
            m_idGenerator.takeBack(m_objectID);
            return MOCALL_SUCCESS;
        }

    private:
        unsigned long m_objectID;
        LimitedObjPtr<TaskObjectContainer<T>> m_pContainer;
        IDGenerator& m_idGenerator;
    };

    TaskObjectProxy(IDGenerator& in_generator, ACE_Activation_Queue& in_queue, TaskObjectContainer<T>& in_container)
        : TaskObjectProxyNoT(in_generator, in_queue), m_pContainer(&in_container) {}
    ~TaskObjectProxy() {}

    LimitedObjPtr<TaskObjectContainer<T>> getContainer() const { return m_pContainer; }
    TaskObjectProxyData<T> getProxyData() const { return TaskObjectProxyData<T>(m_pContainer, m_objectID); }

    // Method objects that release the object (and its id) on the task's thread.
    ReleaseObject_MO* newReleaseObjectMO() const { return new ReleaseObject_MO(m_objectID, m_pContainer); }
    ReleaseObjectAndID_MO* newReleaseObjectAndIdMO() const {
        return new ReleaseObjectAndID_MO(m_objectID, m_pContainer, m_idGenerator);
    }

protected:
    LimitedObjPtr<TaskObjectContainer<T>> m_pContainer;
};

} // namespace Telvaro

#endif
