// Object stores: pools from which a class can take its instances.
//
// Every block carries a 16-byte header in front of the object: word 0 the
// store that must take it back (null for the fallback, which is
// DefaultStaticMemAllocator), word 1 the magic 0x1234.  A class using a store
// allocates with ObjectAllocatorBase::getObjectStore(sizeof, account, store)
// and releases in its operator delete with
// ObjectAllocatorBase::deallocateObjectStore(p, sizeof, account), which reads
// the owner from the header.
#ifndef TELVARO_OBJECTALLOCATORBASE_H
#define TELVARO_OBJECTALLOCATORBASE_H

#include <telvaro/Assertion.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/Object.h>

#include <cstddef>
#include <limits>

namespace Telvaro {

class ObjectAllocatorBase : public virtual Object {
public:
    static constexpr std::size_t s_uiHeaderSize = 2 * sizeof(void*);

    ~ObjectAllocatorBase() override {}

    // Room for an object of in_uiSize bytes after a header naming this store;
    // null when none can be had.
    virtual void* getObjectStore(unsigned long in_uiSize, const char* in_szAccount) = 0;
    // Takes back the block at in_pBlock (the header), of in_uiSize bytes
    // (object size + 16).
    virtual void deallocateBlock(ObjectAllocatorBase** in_pBlock, unsigned long in_uiSize, const char* in_szAccount) = 0;

    // The store's getObjectStore, or the fallback when no store is given.
    static void* getObjectStore(unsigned long in_uiSize, const char* in_szAccount, LimitedObjPtr<ObjectAllocatorBase> in_store);
    // A block from DefaultStaticMemAllocator with a header naming no store.
    static void* getObjectStoreFallbackAllocator(unsigned long in_uiSize, const char* in_szAccount);
    // Releases a fallback block (in_uiSize: object size + 16) and clears its
    // magic.  A header that names a store or lacks the magic is reported and
    // the block dropped.
    static void deallocateBlockFallbackAllocator(ObjectAllocatorBase** in_pBlock, unsigned long in_uiSize,
                                                 const char* in_szAccount);
    // Releases the object at in_pObject (of in_uiObjectSize bytes) to the
    // store named in its header.  Null does nothing; a header without the
    // magic (never handed out, or released already) is reported and dropped.
    static void deallocateObjectStore(void* in_pObject, unsigned long in_uiObjectSize, const char* in_szAccount);

    static std::size_t getMagicToken() { return 0x1234; }
};

// A store over one pool object (a size-class MemAllocator or a
// FixedSizeMemAllocator: anything with allocate(size, account) and
// deallocate(p, size, account)).  The pool must outlive the store's blocks.
template <class Allocator>
class ObjectAllocatorNonStaticImpl : public ObjectAllocatorBase {
public:
    explicit ObjectAllocatorNonStaticImpl(Allocator& in_allocator) : m_allocator(in_allocator) {}
    ~ObjectAllocatorNonStaticImpl() override {}

    void* getObjectStore(unsigned long in_uiSize, const char* in_szAccount) override {
        if (in_uiSize > std::numeric_limits<unsigned long>::max() - s_uiHeaderSize) return nullptr;
        ObjectAllocatorBase** const pBlock =
            static_cast<ObjectAllocatorBase**>(m_allocator.allocate(in_uiSize + s_uiHeaderSize, in_szAccount));
        if (!pBlock) return nullptr;
        pBlock[0] = this;
        reinterpret_cast<std::size_t*>(pBlock)[1] = getMagicToken();
        return pBlock + 2;
    }

    void deallocateBlock(ObjectAllocatorBase** in_pBlock, unsigned long in_uiSize, const char* in_szAccount) override {
        if (!in_pBlock) return;
        if (*in_pBlock != this) {
            TELVARO_ASSERT(*in_pBlock == this);
            return;
        }
        if (reinterpret_cast<std::size_t*>(in_pBlock)[1] != getMagicToken()) {
            TELVARO_ASSERT(*(in_pBlock+1) == reinterpret_cast<ObjectAllocatorBase*>(ObjectAllocatorBase::getMagicToken()));
            return;
        }
        // A released header loses its magic: a second release is caught.
        reinterpret_cast<std::size_t*>(in_pBlock)[1] = ~getMagicToken();
        m_allocator.deallocate(in_pBlock, in_uiSize, in_szAccount);
    }

    Allocator& getAllocator() const { return m_allocator; }

private:
    Allocator& m_allocator;
};

} // namespace Telvaro

#endif
