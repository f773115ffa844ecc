// Pools that recycle objects instead of rebuilding them.  An object enters a
// pool only through takeBack of its last handle, so an object still held
// elsewhere is never handed out twice.
#ifndef TELVARO_OBJECTPOOL_H
#define TELVARO_OBJECTPOOL_H

#include <telvaro/Assertion.h>
#include <telvaro/CachedLLLogger.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/Logger.h>
#include <telvaro/ReferenceCount.h>

#include <stack>

namespace Telvaro {

template <class T>
class ObjectPool {
public:
    typedef CountedObjPtr<T, ReferenceCount> ObjPtr;

    virtual ~ObjectPool() {}
    // An unused object of the pool, or a new one when none is waiting.
    virtual ObjPtr getObject() = 0;
    // Pools io_pObj when it is its object's only handle (true) and otherwise
    // just releases it (false); io_pObj is null afterwards in both cases.
    virtual bool takeBack(ObjPtr& io_pObj) = 0;
};

// A pool that keeps its idle objects on a stack (the one given back last is
// handed out first) and counts what it created and what is out.  No lock:
// one thread uses it.  Created is the type new objects are made of.
template <class T, class Created = T>
class StackObjectPool : public virtual ObjectPool<T> {
public:
    typedef typename ObjectPool<T>::ObjPtr ObjPtr;

    StackObjectPool() : m_logger("voxmantle.infra.StackObjectPool"), m_uiNumNewObject(0), m_uiNumObjNotInPool(0) {}
    ~StackObjectPool() override {
        TELVARO_TRACE_SCOPE(m_logger, "StackObjectPool<T> dtor");
        clearStack();
    }
    StackObjectPool(const StackObjectPool&) = delete;
    StackObjectPool& operator=(const StackObjectPool&) = delete;

    ObjPtr getObject() override {
        ++m_uiNumObjNotInPool;
        if (m_unusedObjStack.empty()) {
            ++m_uiNumNewObject;
            return newObject();
        }
        ObjPtr pObj = m_unusedObjStack.top();
        m_unusedObjStack.pop();
        return pObj;
    }

    bool takeBack(ObjPtr& io_pObj) override {
        if (io_pObj.isNull() || !io_pObj.unique()) {
            io_pObj = ObjPtr();
            return false;
        }
        --m_uiNumObjNotInPool;
        m_unusedObjStack.push(io_pObj);
        io_pObj = ObjPtr();
        TELVARO_ASSERT(m_unusedObjStack.top().unique());
        return true;
    }

    virtual ObjPtr newObject() { return ObjPtr(new Created()); }

    // Releases the idle objects; warns about objects never put back.
    void clearStack() {
        TELVARO_TRACE_SCOPE(m_logger, "StackObjectPool<T>::clearStack");
        if (m_unusedObjStack.size() < m_uiNumNewObject) {
            TELVARO_LOG_WARN(m_logger, "it looks like you did not put back " << (m_uiNumNewObject - m_unusedObjStack.size())
                                                                         << " object(s) in a StackObjectPool");
        }
        TELVARO_ASSERT(m_uiNumNewObject >= m_unusedObjStack.size());
        TELVARO_LOG_DEBUG(m_logger, "m_unusedObjStack.size() = " << m_unusedObjStack.size());
        while (!m_unusedObjStack.empty()) m_unusedObjStack.pop();
        TELVARO_LOG_DEBUG(m_logger, "m_unusedObjStack.size() = " << m_unusedObjStack.size());
        m_uiNumNewObject = 0;
        m_uiNumObjNotInPool = 0;
    }

    std::size_t size() const { return m_unusedObjStack.size(); }
    std::size_t getNumNewObject() const { return m_uiNumNewObject; }
    std::size_t getNumObjNotInPool() const { return m_uiNumObjNotInPool; }

protected:
    CachedLLLogger m_logger;
    std::stack<ObjPtr> m_unusedObjStack;
    std::size_t m_uiNumNewObject;
    std::size_t m_uiNumObjNotInPool;
};

} // namespace Telvaro

#endif
