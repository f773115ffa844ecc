// The fallback of the object stores: DefaultStaticMemAllocator behind a
// header that names no store.
#include <telvaro/MemAllocator.h>
#include <telvaro/ObjectAllocatorBase.h>

namespace Telvaro {

void* ObjectAllocatorBase::getObjectStore(unsigned long in_uiSize, const char* in_szAccount,
                                          LimitedObjPtr<ObjectAllocatorBase> in_store) {
    // A non-null store serves the request itself; only a null store falls back to the default
    // allocator.
    if (!in_store.isNull()) return in_store->getObjectStore(in_uiSize, in_szAccount);
    return getObjectStoreFallbackAllocator(in_uiSize, in_szAccount);
}

void* ObjectAllocatorBase::getObjectStoreFallbackAllocator(unsigned long in_uiSize, const char* in_szAccount) {
    // Keeps in_uiSize plus the header from wrapping around, which would otherwise allocate a block
    // smaller than the object.
    if (in_uiSize > std::numeric_limits<unsigned long>::max() - s_uiHeaderSize) return nullptr;
    ObjectAllocatorBase** const pBlock =
        static_cast<ObjectAllocatorBase**>(DefaultStaticMemAllocator::allocate(in_uiSize + s_uiHeaderSize, in_szAccount));
    if (!pBlock) return nullptr;
    // Header layout: word 0 holds the owning store, null meaning this fallback, and word 1 holds
    // the magic token; the caller's object starts after these two words.
    pBlock[0] = nullptr;
    reinterpret_cast<std::size_t*>(pBlock)[1] = getMagicToken();
    return pBlock + 2;
}

void ObjectAllocatorBase::deallocateBlockFallbackAllocator(ObjectAllocatorBase** in_pBlock, unsigned long in_uiSize,
                                                           const char* in_szAccount) {
    if (!in_pBlock) return;
    // A block owned by a store must never reach the default allocator.
    if (*in_pBlock != nullptr) {
        Assertion(false, "*in_pBlock == 0", __FILE__, __LINE__);
        return;
    }
    if (reinterpret_cast<std::size_t*>(in_pBlock)[1] != getMagicToken()) {
        Assertion(false, "*(in_pBlock+1) == ObjectAllocatorBase::getMagicToken()", __FILE__, __LINE__);
        return;
    }
    // A released header loses its magic, so a second release is caught here
    // instead of calling through a free-list link.
    reinterpret_cast<std::size_t*>(in_pBlock)[1] = ~getMagicToken();
    DefaultStaticMemAllocator::deallocate(in_pBlock, in_uiSize, in_szAccount);
}

void ObjectAllocatorBase::deallocateObjectStore(void* in_pObject, unsigned long in_uiObjectSize,
                                                const char* in_szAccount) {
    if (!in_pObject) return;
    if (in_uiObjectSize > std::numeric_limits<unsigned long>::max() - s_uiHeaderSize) {
        Assertion(false, "in_uiObjectSize <= ULONG_MAX - s_uiHeaderSize", __FILE__, __LINE__);
        return;
    }
    // Steps back over the two header words written at allocation, the inverse of pBlock + 2 there.
    ObjectAllocatorBase** const pBlock = static_cast<ObjectAllocatorBase**>(in_pObject) - 2;
    if (reinterpret_cast<std::size_t*>(pBlock)[1] != getMagicToken()) {
        // Word 0 cannot be trusted to name a store.
        Assertion(false, "*(pBlock+1) == ObjectAllocatorBase::getMagicToken()", __FILE__, __LINE__);
        return;
    }
    // The owner recorded in word 0 gets the block back with the full size including the header,
    // which is the size the fallback allocated.
    if (*pBlock) {
        (*pBlock)->deallocateBlock(pBlock, in_uiObjectSize + s_uiHeaderSize, in_szAccount);
    } else {
        deallocateBlockFallbackAllocator(pBlock, in_uiObjectSize + s_uiHeaderSize, in_szAccount);
    }
}

} // namespace Telvaro
