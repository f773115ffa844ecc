// Allocation spread over several independent size-class allocators (pools),
// chosen by the calling thread.  Every block carries a 16-byte header naming
// its pool (word 0) and the magic 0x5A7D (word 1), so any thread may free it:
// the block goes back to the pool it came from.
#ifndef TELVARO_PERTHREADMEMALLOCATOR_H
#define TELVARO_PERTHREADMEMALLOCATOR_H

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace Telvaro {

// Allocator: a size-class allocator with allocate(size, account),
// deallocate(p, size, account) and a constructor (logger, leak-report flag),
// such as MemAllocator<ACE_Thread_Mutex, 32>.
template <class Allocator>
class PerThreadMemAllocator {
public:
    typedef Allocator* AllocatorPtr;
    typedef std::vector<AllocatorPtr> AllocatorVector;

    static constexpr std::size_t s_uiHeaderSize = 2 * sizeof(std::size_t);

    // in_uiNumPools pools (at least one), each built with the logger and the
    // leak-report flag.  The pool vector never changes afterwards.
    PerThreadMemAllocator(unsigned long in_uiNumPools, const Logger& in_logger, bool in_bReportLeaks) {
        const unsigned long uiNumPools = in_uiNumPools != 0 ? in_uiNumPools : 1;
        m_pools.reserve(uiNumPools);
        for (unsigned long i = 0; i < uiNumPools; ++i) m_pools.push_back(new Allocator(in_logger, in_bReportLeaks));
    }

    // Deletes the pools in order; each reports its own use.
    ~PerThreadMemAllocator() {
        for (typename AllocatorVector::iterator it = m_pools.begin(); it != m_pools.end(); ++it) {
            delete *it;
            *it = nullptr;
        }
    }

    PerThreadMemAllocator(const PerThreadMemAllocator&) = delete;
    PerThreadMemAllocator& operator=(const PerThreadMemAllocator&) = delete;

    // A block of in_uiSize bytes from the calling thread's pool (0 bytes give
    // a header-only block); null when no memory can be had.
    void* allocate(unsigned long in_uiSize, const char* in_szAccount) {
        if (in_uiSize > std::numeric_limits<unsigned long>::max() - s_uiHeaderSize) return nullptr;
        Allocator* const pPool = m_pools[getPoolIndex()];
        AllocatorPtr* const ppAllocator =
            static_cast<AllocatorPtr*>(pPool->allocate(in_uiSize + s_uiHeaderSize, in_szAccount));
        if (!ppAllocator) return nullptr;
        ppAllocator[0] = pPool;
        ppAllocator[1] = reinterpret_cast<AllocatorPtr>(getMagicToken());
        return ppAllocator + 2;
    }

    // Gives the block back to the pool named in its header, whatever the
    // calling thread.  A header without a pool of this allocator or without
    // the magic is reported and the block dropped.
    void deallocate(void* in_p, unsigned long in_uiSize, const char* in_szAccount) {
        if (!in_p) return;
        AllocatorPtr* const ppAllocator = static_cast<AllocatorPtr*>(in_p) - 2;
        if (*ppAllocator == nullptr) {
            TELVARO_ASSERT(*ppAllocator != 0);
            return;
        }
        if (*(ppAllocator + 1) != reinterpret_cast<AllocatorPtr>(getMagicToken())) {
            TELVARO_ASSERT(*(ppAllocator + 1) == reinterpret_cast<AllocatorPtr> (getMagicToken()));
            return;
        }
        // A released block keeps its magic while word 0 becomes a free-list
        // link: only a pool of ours may be called.
        if (!isOwnPool(*ppAllocator)) {
            TELVARO_ASSERT(isOwnPool(*ppAllocator));
            return;
        }
        if (in_uiSize > std::numeric_limits<unsigned long>::max() - s_uiHeaderSize) {
            TELVARO_ASSERT(in_uiSize <= std::numeric_limits<unsigned long>::max() - s_uiHeaderSize);
            return;
        }
        (*ppAllocator)->deallocate(ppAllocator, in_uiSize + s_uiHeaderSize, in_szAccount);
    }

    unsigned long getNumPools() const { return static_cast<unsigned long>(m_pools.size()); }
    const Allocator* getPool(unsigned long in_uiIndex) const {
        return in_uiIndex < m_pools.size() ? m_pools[in_uiIndex] : nullptr;
    }
    // The pool the calling thread allocates from.  The thread identifier's
    // bits are mixed first: pthread_self() values are page-aligned addresses
    // and would otherwise all pick the same pool.
    unsigned long getPoolIndex() const {
        const std::uint64_t uiThread = static_cast<std::uint64_t>(pthread_self());
        const std::uint64_t uiMixed = (uiThread * 0x9E3779B97F4A7C15ULL) >> 32;
        return static_cast<unsigned long>(uiMixed % m_pools.size());
    }

    static std::size_t getMagicToken() { return 0x5A7D; }

private:
    bool isOwnPool(const Allocator* in_pPool) const {
        for (const Allocator* pPool : m_pools) {
            if (pPool == in_pPool) return true;
        }
        return false;
    }

    AllocatorVector m_pools;
};

// The process-wide per-thread allocator: 16 pools of 32 size classes.  It is
// created when the library is loaded and deleted at exit; no class of the
// system allocates through it.
class StaticPerThreadMemAllocator {
public:
    static void* allocate(std::size_t in_uiSize, const char* in_szAccount);
    static void deallocate(void* in_p, std::size_t in_uiSize, const char* in_szAccount);
    static bool initializeClass();
};

} // namespace Telvaro

// The object behind StaticPerThreadMemAllocator (defined in the library).
class StaticPerThreadMemAllocatorImpl;

#endif
