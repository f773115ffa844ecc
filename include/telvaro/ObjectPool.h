// Pools that recycle objects instead of rebuilding them.  An object enters a
// pool only through takeBack of its last handle, so an object still held
// elsewhere is never handed out twice.
#ifndef TELVARO_OBJECTPOOL_H
#define TELVARO_OBJECTPOOL_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/ReferenceCount.h>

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

} // namespace Telvaro

#endif
