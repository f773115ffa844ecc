// Objects built in a block of an object store (see ObjectAllocatorBase.h).
#ifndef TELVARO_INOBJECTSTORE_H
#define TELVARO_INOBJECTSTORE_H

#include <telvaro/LimitedObjPtr.h>
#include <telvaro/ObjectAllocatorBase.h>

#include <cstddef>
#include <new>
#include <utility>

namespace Telvaro {

// An object of type T built in a block of an object store (the fallback
// block allocator when the store is empty) under the account Account:
// "new (store) InObjectStore<T, Account>(...)".  Deleting it through any of
// its bases gives the block back to the store its header names, from any
// thread.
template <class T, const char* Account>
class InObjectStore final : public T {
public:
    template <class... A>
    explicit InObjectStore(A&&... in_args) : T(std::forward<A>(in_args)...) {}

    static void* operator new(std::size_t in_uiSize, const LimitedObjPtr<ObjectAllocatorBase>& in_store) {
        void* pBlock = ObjectAllocatorBase::getObjectStore(static_cast<unsigned long>(in_uiSize), Account, in_store);
        if (pBlock == nullptr) throw std::bad_alloc();
        return pBlock;
    }
    // Only when the constructor throws.
    static void operator delete(void* in_p, const LimitedObjPtr<ObjectAllocatorBase>&) {
        ObjectAllocatorBase::deallocateObjectStore(in_p, sizeof(InObjectStore), Account);
    }
    static void operator delete(void* in_p, std::size_t in_uiSize) {
        ObjectAllocatorBase::deallocateObjectStore(in_p, static_cast<unsigned long>(in_uiSize), Account);
    }
};

} // namespace Telvaro

#endif
