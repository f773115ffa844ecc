// Size-class allocators: a chunk allocator per block size and the allocator
// that routes requests of up to N * 8 bytes to N of them.
//
// A chunk allocator carves blocks of one size out of chunks of about 1 KB
// taken from malloc.  Free blocks are kept on a singly linked list whose link
// lives in the first word of the block, so blocks carry no header; the caller
// gives the size back when it frees (sized deallocation).  Chunk memory goes
// back to the system only when the chunk allocator is destroyed.
#ifndef TELVARO_MEMALLOCATORT_H
#define TELVARO_MEMALLOCATORT_H

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/ObjectWithLogger.h>

#include <ace/Cleanup.h>
#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <ostream>
#include <vector>

namespace Telvaro {

class ChunkStatsSource;

// The non-template part of a chunk allocator (one size class).  Not locked:
// ChunkAllocator adds the mutex that guards every field.
class ChunkAllocatorNoT : public ObjectWithLogger<Logger> {
public:
    struct Stats {
        Stats() : m_uiNumMalloc(0), m_uiNumChunkAlloc(0), m_uiNumChunkDealloc(0) {}
        Stats& operator+=(const Stats& in_other);
        // Three lines, each ended by a newline.
        std::ostream& write(std::ostream& out) const;

        std::uint64_t m_uiNumMalloc;        // chunks obtained from malloc
        std::uint64_t m_uiNumChunkAlloc;    // blocks handed out
        std::uint64_t m_uiNumChunkDealloc;  // blocks taken back
    };

    // Block size = units * unit size (at least one machine word, rounded up
    // to a whole number of words so the free-list link fits and stays
    // aligned); chunk size = block size * max(1024 / block size, 4).
    ChunkAllocatorNoT(const Logger& in_logger, unsigned long in_uiNumUnits, unsigned long in_uiUnitSize,
                      bool in_bReportLeaks);
    // Reports unbalanced use (when leak reporting is on) and the statistics
    // (at DEBUG), then frees every chunk, newest first.
    ~ChunkAllocatorNoT() override;

    ChunkAllocatorNoT(const ChunkAllocatorNoT&) = delete;
    ChunkAllocatorNoT& operator=(const ChunkAllocatorNoT&) = delete;

    std::uint64_t getBlockSize() const { return m_uiBlockSize; }
    std::uint64_t getChunkSize() const { return m_uiChunkSize; }
    bool getReportLeaks() const { return m_bReportLeaks; }

    static std::uint64_t sComputeBlockSize(unsigned long in_uiNumUnits, unsigned long in_uiUnitSize);
    static std::uint64_t sComputeChunkSize(std::uint64_t in_uiBlockSize);

protected:
    // The following run with the owner's mutex held.

    // Obtains one chunk and threads its blocks onto the (empty) free list so
    // that the block at the highest address is handed out first.  False when
    // malloc cannot supply the chunk.
    bool allocateBlock();
    // The head of the free list (a new chunk first when the list is empty);
    // null when no chunk could be obtained.
    void* takeBlock() {
        if (!m_pFreeListHead && !allocateBlock()) return nullptr;
        void* pBlock = m_pFreeListHead;
        m_pFreeListHead = *static_cast<void**>(pBlock);
        ++m_stats.m_uiNumChunkAlloc;
        return pBlock;
    }
    // The block becomes the head of the free list.
    void giveBlock(void* in_pBlock) {
        *static_cast<void**>(in_pBlock) = m_pFreeListHead;
        m_pFreeListHead = in_pBlock;
        ++m_stats.m_uiNumChunkDealloc;
    }
    // Detaches up to in_uiMax blocks from the head of the free list, in list
    // order (a new chunk first when the list is empty), for a cache that
    // hands them out later; the last block's link is null.  Not counted: the
    // cache counts what it hands out.  The number of blocks (0 only when no
    // chunk could be obtained).
    unsigned long takeRun(unsigned long in_uiMax, void*& out_pHead, void*& out_pTail) {
        out_pHead = out_pTail = nullptr;
        if (in_uiMax == 0 || (!m_pFreeListHead && !allocateBlock())) return 0;
        void* pTail = m_pFreeListHead;
        unsigned long uiCount = 1;
        while (uiCount < in_uiMax && *static_cast<void**>(pTail) != nullptr) {
            pTail = *static_cast<void**>(pTail);
            ++uiCount;
        }
        out_pHead = m_pFreeListHead;
        out_pTail = pTail;
        m_pFreeListHead = *static_cast<void**>(pTail);
        *static_cast<void**>(pTail) = nullptr;
        return uiCount;
    }
    // Puts a linked run of free blocks (from a cache) in front of the free
    // list, keeping its order.  Not counted.
    void giveRun(void* in_pHead, void* in_pTail) {
        *static_cast<void**>(in_pTail) = m_pFreeListHead;
        m_pFreeListHead = in_pHead;
    }

    std::uint64_t m_uiBlockSize;
    std::uint64_t m_uiChunkSize;
    void* m_pFreeListHead;
    std::deque<void*> m_chunks;  // start addresses, in the order obtained
    Stats m_stats;
    bool m_bReportLeaks;
    // Where blocks of this class are also handed out and taken back without
    // passing through the free list (the thread caches of the process-wide
    // allocator); null when nowhere.
    const ChunkStatsSource* m_pStatsSource;
    unsigned long m_uiStatsIndex;
};

// What a cache in front of size classes has handed out and taken back on
// their behalf, so that a class's statistics count every block.
class ChunkStatsSource {
public:
    // Adds to io_stats the blocks handed out and taken back outside the
    // class at in_uiIndex.
    virtual void addOutsideStats(unsigned long in_uiIndex, ChunkAllocatorNoT::Stats& io_stats) const = 0;

protected:
    ~ChunkStatsSource() = default;
};

// One size class: blocks of in_uiNumUnits * Unit bytes under one mutex.
template <class Mutex, unsigned long Unit>
class ChunkAllocator : public ChunkAllocatorNoT {
public:
    ChunkAllocator(const Logger& in_logger, unsigned long in_uiNumUnits, bool in_bReportLeaks)
        : ChunkAllocatorNoT(in_logger, in_uiNumUnits, Unit, in_bReportLeaks) {}

    // A block of getBlockSize() bytes; null only when malloc fails.
    void* allocate() {
        ACE_Guard<Mutex> guard(m_mutex);
        return takeBlock();
    }
    // Takes the block back.  Nothing checks that it came from this class.
    void deallocate(void* in_pBlock) {
        ACE_Guard<Mutex> guard(m_mutex);
        giveBlock(in_pBlock);
    }

    // Blocks taken from and given back to a thread cache of the owner; not
    // counted (the cache counts what it hands out and takes back).
    unsigned long allocateRun(unsigned long in_uiMax, void*& out_pHead, void*& out_pTail) {
        ACE_Guard<Mutex> guard(m_mutex);
        return takeRun(in_uiMax, out_pHead, out_pTail);
    }
    void deallocateRun(void* in_pHead, void* in_pTail) {
        ACE_Guard<Mutex> guard(m_mutex);
        giveRun(in_pHead, in_pTail);
    }

    // Every block handed out and taken back, by this class and by the
    // caches in front of it.
    Stats getStats() const {
        Stats stats;
        const ChunkStatsSource* pSource = nullptr;
        unsigned long uiIndex = 0;
        {
            ACE_Guard<Mutex> guard(m_mutex);
            stats = m_stats;
            pSource = m_pStatsSource;
            uiIndex = m_uiStatsIndex;
        }
        if (pSource) pSource->addOutsideStats(uiIndex, stats);
        return stats;
    }
    // Names (or, with null, forgets) the cache that also counts blocks of
    // this class.  in_folded is added to the class's own counters: what the
    // cache counted, when it stops counting.
    void setStatsSource(const ChunkStatsSource* in_pSource, unsigned long in_uiIndex, const Stats& in_folded = Stats()) {
        ACE_Guard<Mutex> guard(m_mutex);
        m_stats += in_folded;
        m_pStatsSource = in_pSource;
        m_uiStatsIndex = in_uiIndex;
    }
    // Chunk start addresses in the order obtained.
    std::vector<void*> getChunkAddresses() const {
        ACE_Guard<Mutex> guard(m_mutex);
        return std::vector<void*>(m_chunks.begin(), m_chunks.end());
    }
    // The block the next allocate() hands out (null when a new chunk is due).
    void* getFreeListHead() const {
        ACE_Guard<Mutex> guard(m_mutex);
        return m_pFreeListHead;
    }
    // The free list, head first (for diagnostics and tests).
    std::vector<void*> getFreeList() const {
        ACE_Guard<Mutex> guard(m_mutex);
        std::vector<void*> blocks;
        for (void* p = m_pFreeListHead; p; p = *static_cast<void**>(p)) blocks.push_back(p);
        return blocks;
    }

private:
    mutable Mutex m_mutex;
};

// The non-template part of a size-class allocator.
class MemAllocatorNoT : public ObjectWithLogger<Logger> {
public:
    MemAllocatorNoT(const Logger& in_logger, bool in_bReportLeaks);
    ~MemAllocatorNoT() override;

    MemAllocatorNoT(const MemAllocatorNoT&) = delete;
    MemAllocatorNoT& operator=(const MemAllocatorNoT&) = delete;

    bool getReportLeaks() const { return m_bReportLeaks; }

    // The size class (from 1, in 8-byte steps) of a request of n bytes:
    // n / 8 rounded up; 0 for n = 0.
    static unsigned long sGetSizeClass(unsigned long in_uiSize) { return in_uiSize / 8 + (in_uiSize % 8 != 0 ? 1 : 0); }

protected:
    bool m_bReportLeaks;
};

// N size classes: entry i serves blocks of (i + 1) * 8 bytes; larger requests
// go to malloc and free.
template <class Mutex, unsigned long N>
class MemAllocator : public MemAllocatorNoT {
public:
    typedef ChunkAllocator<Mutex, 8> ChunkAlloc;
    typedef std::vector<ChunkAlloc*> ChunkAllocVector;

    static constexpr unsigned long sMaxBlockSize = N * 8;

    MemAllocator(const Logger& in_logger, bool in_bReportLeaks)
        : MemAllocatorNoT(in_logger, in_bReportLeaks), m_chunkAllocVector(N, nullptr) {
        for (unsigned long i = 0; i < N; ++i) initChunkAllocator(&m_chunkAllocVector[i], i);
    }

    // Deletes the chunk allocators in index order; each reports its use.
    ~MemAllocator() {
        for (typename ChunkAllocVector::iterator it = m_chunkAllocVector.begin(); it != m_chunkAllocVector.end(); ++it) {
            delete *it;
            *it = nullptr;
        }
    }

    // A block of at least in_uiSize bytes; null for 0 bytes or when the
    // system has no memory.  The account name is not used.
    void* allocate(unsigned long in_uiSize, const char* /*in_szAccount*/) {
        if (in_uiSize == 0) return nullptr;
        const unsigned long uiSizeClass = sGetSizeClass(in_uiSize);
        if (uiSizeClass > N) return std::malloc(in_uiSize);
        typename ChunkAllocVector::iterator chunkAllocIter = m_chunkAllocVector.begin() + (uiSizeClass - 1);
        if (*chunkAllocIter == nullptr) {
            TELVARO_ASSERT(*chunkAllocIter != 0);
            return nullptr;
        }
        return (*chunkAllocIter)->allocate();
    }

    // Takes back a block allocated with the same size.  A null pointer or a
    // size of 0 does nothing.
    void deallocate(void* in_p, unsigned long in_uiSize, const char* /*in_szAccount*/) {
        if (!in_p || in_uiSize == 0) return;
        const unsigned long uiSizeClass = sGetSizeClass(in_uiSize);
        if (uiSizeClass > N) {
            std::free(in_p);
            return;
        }
        typename ChunkAllocVector::iterator chunkAllocIter = m_chunkAllocVector.begin() + (uiSizeClass - 1);
        if (!(chunkAllocIter < m_chunkAllocVector.end())) {
            TELVARO_ASSERT_LOG(chunkAllocIter < m_chunkAllocVector.end(), m_logger);
            return;
        }
        if (*chunkAllocIter == nullptr) {
            TELVARO_ASSERT_LOG(*chunkAllocIter != 0, m_logger);
            return;
        }
        (*chunkAllocIter)->deallocate(in_p);
    }

    // The chunk allocator at index in_uiIndex (blocks of (index + 1) * 8
    // bytes); null outside 0 .. N - 1.
    const ChunkAlloc* getChunkAllocator(unsigned long in_uiIndex) const {
        return in_uiIndex < m_chunkAllocVector.size() ? m_chunkAllocVector[in_uiIndex] : nullptr;
    }

    // The statistics of all size classes added together.
    ChunkAllocatorNoT::Stats getTotalStats() const {
        ChunkAllocatorNoT::Stats total;
        for (const ChunkAlloc* pChunkAlloc : m_chunkAllocVector) {
            if (pChunkAlloc) total += pChunkAlloc->getStats();
        }
        return total;
    }

protected:
    void initChunkAllocator(ChunkAlloc** in_ppSlot, unsigned long in_uiIndex) {
        *in_ppSlot = new ChunkAlloc(m_logger, in_uiIndex + 1, m_bReportLeaks);
    }

    ChunkAllocVector m_chunkAllocVector;
};

// A size-class allocator that the ACE object manager deletes at process exit
// once it has been registered with ACE_Object_Manager::at_exit.
template <class Mutex, unsigned long N>
class AceCleanupMemAllocator : public MemAllocator<Mutex, N>, public ACE_Cleanup {
public:
    AceCleanupMemAllocator(const Logger& in_logger, bool in_bReportLeaks)
        : MemAllocator<Mutex, N>(in_logger, in_bReportLeaks) {}
    ~AceCleanupMemAllocator() override {}
};

} // namespace Telvaro

#endif
