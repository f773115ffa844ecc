// A pool of task-owned objects together with the containers that proxies to
// pooled objects address.  Each ProxyData is one such container with its own
// id generator; objects leaving a container go back to the pool when nobody
// else holds them.  Everything here runs on the owning task's thread only.
#ifndef TELVARO_TASKOBJECTPOOL_H
#define TELVARO_TASKOBJECTPOOL_H

#include <telvaro/Assertion.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/IDGenerator.h>
#include <telvaro/Logger.h>
#include <telvaro/ObjectPool.h>
#include <telvaro/TaskObjectContainer.h>

#include <deque>
#include <memory>
#include <vector>

namespace Telvaro {

class TaskObjectPoolNoT {
public:
    // "voxmantle.thread.TaskObjectPool", shared by every pool.
    static const Logger& getLogger();
};

// Impl: the concrete class built when the pool has no unused object.
template <class T, class Impl = T>
class TaskObjectPool : public virtual ObjectPool<T>, public TaskObjectPoolNoT {
public:
    typedef CountedObjPtr<T, ReferenceCount> ObjPtr;

    class ProxyData : public virtual TaskObjectContainer<T> {
    public:
        typedef std::vector<ObjPtr, TaskObjectContainerAllocator<ObjPtr>> ObjVector;

        ProxyData(TaskObjectPool& in_pool, unsigned long in_uiIndex)
            : m_objVector(), m_idGenerator(false), m_pool(in_pool), m_uiIndex(in_uiIndex) {}
        ~ProxyData() override {
            TELVARO_LOG_TRACE(TaskObjectPoolNoT::getLogger(), "destroying proxy " << m_uiIndex);
            releaseAllObjects();
            TELVARO_LOG_TRACE(TaskObjectPoolNoT::getLogger(), "m_objVector cleared for proxy " << m_uiIndex);
        }
        ProxyData(const ProxyData&) = delete;
        ProxyData& operator=(const ProxyData&) = delete;

        void releaseObject(unsigned long in_objectID) override {
            if (in_objectID >= m_objVector.size()) return;
            m_pool.takeBack(m_objVector[in_objectID]);
            Assertion(m_objVector[in_objectID].isNull(), "m_objVector[in_objectID].isNull()",
                      TaskObjectPoolNoT::getLogger(), __FILE__, __LINE__);
        }

        ObjPtr getObject(unsigned long in_objectID) override {
            if (in_objectID >= m_objVector.size()) return ObjPtr();
            return m_objVector[in_objectID];
        }

        void insertObject(unsigned long in_objectID, ObjPtr in_pObj) override {
            Assertion(!in_pObj.isNull(), "! in_pObj.isNull()", TaskObjectPoolNoT::getLogger(), __FILE__, __LINE__);
            if (in_objectID < m_objVector.size()) m_pool.takeBack(m_objVector[in_objectID]);
            else m_objVector.resize(in_objectID + 1);
            m_objVector[in_objectID] = in_pObj;
        }

        // Releases every handle (not into the pool) and empties the vector.
        void releaseAllObjects() {
            TraceScope trace(TaskObjectPoolNoT::getLogger(), "ProxyData::releaseAllObjects",
                             TaskObjectPoolNoT::getLogger().getKnownLogLevel());
            ObjVector vObjects;
            vObjects.swap(m_objVector);
            for (auto& pObj : vObjects) pObj = ObjPtr();
        }

        // Numbers the objects of this container; proxies to pooled objects
        // are built with it.
        IDGenerator& getIDGenerator() { return m_idGenerator; }
        unsigned long getIndex() const { return m_uiIndex; }
        std::size_t size() const { return m_objVector.size(); }

    private:
        ObjVector m_objVector;
        StackIDGenerator m_idGenerator;
        TaskObjectPool& m_pool;
        unsigned long m_uiIndex;
    };

    explicit TaskObjectPool(unsigned long in_uiCount) : m_unusedObjStack(), m_vProxyData() {
        TraceScope trace(getLogger(), "TaskObjectPool<T>::TaskObjectPool", getLogger().getKnownLogLevel());
        m_vProxyData.reserve(in_uiCount);
        for (unsigned long ui = 0; ui < in_uiCount; ++ui)
            m_vProxyData.push_back(std::unique_ptr<ProxyData>(new ProxyData(*this, ui)));
    }

    ~TaskObjectPool() override {
        TraceScope trace(getLogger(), "TaskObjectPool<T>::~TaskObjectPool", getLogger().getKnownLogLevel());
        clear();
        m_vProxyData.clear();
        m_unusedObjStack.clear();
    }
    TaskObjectPool(const TaskObjectPool&) = delete;
    TaskObjectPool& operator=(const TaskObjectPool&) = delete;

    ObjPtr getObject() override {
        if (m_unusedObjStack.empty()) return ObjPtr(new Impl());
        ObjPtr pObj;
        pObj.swap(m_unusedObjStack.back());
        m_unusedObjStack.pop_back();
        return pObj;
    }

    bool takeBack(ObjPtr& io_pObj) override {
        if (io_pObj.isNull() || !io_pObj.unique()) {
            io_pObj = ObjPtr();
            return false;
        }
        m_unusedObjStack.push_back(ObjPtr());
        m_unusedObjStack.back().swap(io_pObj);
        Assertion(m_unusedObjStack.back().unique(), "m_unusedObjStack.top().unique()", getLogger(), __FILE__,
                  __LINE__);
        return true;
    }

    // Releases the unused objects and every object of every ProxyData.
    void clear() {
        TraceScope trace(getLogger(), "TaskObjectPool<T>::clear", getLogger().getKnownLogLevel());
        std::deque<ObjPtr> unused;
        unused.swap(m_unusedObjStack);
        unused.clear();
        for (auto& pData : m_vProxyData) pData->releaseAllObjects();
    }

    unsigned long getProxyDataCount() const { return static_cast<unsigned long>(m_vProxyData.size()); }
    // The ProxyData at in_uiIndex; null (with an assertion) beyond the count.
    ProxyData* getProxyData(unsigned long in_uiIndex) {
        if (in_uiIndex >= m_vProxyData.size()) {
            Assertion(false, "in_uiIndex < m_vProxyData.size()", getLogger(), __FILE__, __LINE__);
            return nullptr;
        }
        return m_vProxyData[in_uiIndex].get();
    }
    std::size_t getUnusedCount() const { return m_unusedObjStack.size(); }

private:
    std::deque<ObjPtr> m_unusedObjStack;
    std::vector<std::unique_ptr<ProxyData>> m_vProxyData;
};

} // namespace Telvaro

#endif
