// The size-class allocator, the process-wide allocators, the accounting
// switch and the allocator for callers that do not keep a block's size.
#include <telvaro/AccountMemAllocator.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/MemAllocatorT.h>

#include <ace/Object_Manager.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sstream>
#include <strings.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.MemAllocator")

namespace Telvaro {

// ---------------------------------------------------------------------------
// ChunkAllocatorNoT

ChunkAllocatorNoT::Stats& ChunkAllocatorNoT::Stats::operator+=(const Stats& in_other) {
    m_uiNumMalloc += in_other.m_uiNumMalloc;
    m_uiNumChunkAlloc += in_other.m_uiNumChunkAlloc;
    m_uiNumChunkDealloc += in_other.m_uiNumChunkDealloc;
    return *this;
}

std::ostream& ChunkAllocatorNoT::Stats::write(std::ostream& out) const {
    out << "Num malloc        = " << m_uiNumMalloc << "\n";
    out << "Num chunk alloc   = " << m_uiNumChunkAlloc << "\n";
    out << "Num chunk dealloc = " << m_uiNumChunkDealloc << "\n";
    return out;
}

std::uint64_t ChunkAllocatorNoT::sComputeBlockSize(unsigned long in_uiNumUnits, unsigned long in_uiUnitSize) {
    const std::uint64_t uiWord = sizeof(void*);
    std::uint64_t uiBlockSize = static_cast<std::uint64_t>(in_uiNumUnits) * in_uiUnitSize;
    if (uiBlockSize < uiWord) uiBlockSize = uiWord;
    return (uiBlockSize + uiWord - 1) / uiWord * uiWord;
}

std::uint64_t ChunkAllocatorNoT::sComputeChunkSize(std::uint64_t in_uiBlockSize) {
    if (in_uiBlockSize == 0) return 0;
    std::uint64_t uiBlocksPerChunk = 1024 / in_uiBlockSize;
    if (uiBlocksPerChunk < 4) uiBlocksPerChunk = 4;
    return in_uiBlockSize * uiBlocksPerChunk;
}

ChunkAllocatorNoT::ChunkAllocatorNoT(const Logger& in_logger, unsigned long in_uiNumUnits, unsigned long in_uiUnitSize,
                                     bool in_bReportLeaks)
    : ObjectWithLogger<Logger>(in_logger),
      m_uiBlockSize(sComputeBlockSize(in_uiNumUnits, in_uiUnitSize)),
      m_uiChunkSize(sComputeChunkSize(m_uiBlockSize)),
      m_pFreeListHead(nullptr),
      m_bReportLeaks(in_bReportLeaks),
      m_pStatsSource(nullptr),
      m_uiStatsIndex(0) {
    TELVARO_LOG_TRACE(m_logger, "ChunkAllocator::ChunkAllocator : " << m_uiBlockSize << " bytes");
}

ChunkAllocatorNoT::~ChunkAllocatorNoT() {
    TraceScope traceScope(m_logger, "ChunkAllocatorNoT::~ChunkAllocatorNoT", m_logger.getLogLevel());
    if (m_bReportLeaks) {
        if (m_stats.m_uiNumChunkAlloc > m_stats.m_uiNumChunkDealloc) {
            TELVARO_LOG_WARN(m_logger, "Memory leak in " << m_uiBlockSize << " bytes ChunkAllocator");
        } else if (m_stats.m_uiNumChunkDealloc > m_stats.m_uiNumChunkAlloc) {
            TELVARO_LOG_ERROR(m_logger, "Deallocated too much in " << m_uiBlockSize << " bytes ChunkAllocator");
        }
    }
    if (m_logger.isEnabledFor(DEBUG_LOG_LEVEL)) {
        std::ostringstream statsText;
        m_stats.write(statsText);
        TELVARO_LOG_DEBUG(m_logger, "Allocation stats for " << m_uiBlockSize << " bytes ChunkAllocator\n"
                                                            << "\n"
                                                            << statsText.str());
    }
    for (std::deque<void*>::reverse_iterator it = m_chunks.rbegin(); it != m_chunks.rend(); ++it) std::free(*it);
    m_chunks.clear();
    m_pFreeListHead = nullptr;
}

bool ChunkAllocatorNoT::allocateBlock() {
    if (m_uiChunkSize == 0) return false;
    char* const pChunk = static_cast<char*>(std::malloc(m_uiChunkSize));
    if (!pChunk) return false;
    try {
        m_chunks.push_back(pChunk);
    } catch (...) {
        std::free(pChunk);
        return false;
    }
    ++m_stats.m_uiNumMalloc;

    // Each block links to the one below it; the last block becomes the head,
    // so the chunk is handed out from its highest address down.
    void* pPrevious = nullptr;
    for (std::uint64_t uiOffset = 0; uiOffset + m_uiBlockSize <= m_uiChunkSize; uiOffset += m_uiBlockSize) {
        void* const pBlock = pChunk + uiOffset;
        *static_cast<void**>(pBlock) = pPrevious;
        pPrevious = pBlock;
    }
    m_pFreeListHead = pPrevious;
    return true;
}

// ---------------------------------------------------------------------------
// MemAllocatorNoT

MemAllocatorNoT::MemAllocatorNoT(const Logger& in_logger, bool in_bReportLeaks)
    : ObjectWithLogger<Logger>(in_logger), m_bReportLeaks(in_bReportLeaks) {
    TraceScope traceScope(m_logger, "MemAllocatorNoT::MemAllocatorNoT", m_logger.getLogLevel());
}

MemAllocatorNoT::~MemAllocatorNoT() {
    TraceScope traceScope(m_logger, "MemAllocatorNoT::~MemAllocatorNoT", m_logger.getLogLevel());
}

// ---------------------------------------------------------------------------
// The accounting switch

bool isMemAccountingValue(const char* in_szValue) {
    return in_szValue && *in_szValue != '\0' && ::strcasecmp(in_szValue, "false") != 0;
}

namespace {

struct MemAccountingChoice {
    // Never deleted: the choice is read by allocations that happen while the
    // process's static objects are being destroyed.
    const std::string* s_strMemAccountingVarValue;
    bool s_bMemAccounting;
};

const MemAccountingChoice& memAccountingChoice() {
    static const MemAccountingChoice s_choice = [] {
        const char* const szValue = std::getenv("TELVARO_MEM_ACCOUNTING");
        MemAccountingChoice choice;
        choice.s_strMemAccountingVarValue = new std::string(szValue ? szValue : "");
        choice.s_bMemAccounting = isMemAccountingValue(szValue);
        return choice;
    }();
    return s_choice;
}

} // namespace

bool isMemAccountingForced() { return memAccountingChoice().s_bMemAccounting; }

const std::string& getMemAccountingVarValue() { return *memAccountingChoice().s_strMemAccountingVarValue; }

// ---------------------------------------------------------------------------
// The process-wide allocators
//
// Both are deleted by the ACE object manager at exit.  Objects that outlive
// them (deleted by exit hooks that run later) may still free blocks: from
// then on small blocks are dropped and requests are served by malloc, so such
// late calls are harmless.
//
// The size classes of StaticMemAllocator sit behind per-thread caches (see
// MemAllocator.h for the design).

namespace {

typedef MemAllocator<ACE_Thread_Mutex, 32> StaticSizeClasses;
typedef StaticSizeClasses::ChunkAlloc StaticSizeClass;

constexpr unsigned long kNumSizeClasses = 32;
constexpr std::size_t kMaxCachedSize = kNumSizeClasses * 8;

std::atomic<bool> s_bStaticAllocatorGone(false);
std::atomic<bool> s_bStaticAccountAllocatorGone(false);

// Whether DefaultStaticMemAllocator may go straight to the thread caches:
// one relaxed load on its hot path instead of the accounting switch and the
// allocator's state.  Decided on the first call that finds it unknown; closed
// for good when the allocator goes.
enum : unsigned char { kPathUnknown = 0, kPathCached = 1, kPathOther = 2 };
std::atomic<unsigned char> s_uiDefaultPath(kPathUnknown);

// The most blocks of one class a thread keeps: about 2 KB worth, between 8
// and 64 blocks.  A refill takes half of it from the class's free list, and
// a cache that outgrows it gives all but half of it back.
std::uint32_t cacheLimit(unsigned long in_uiIndex) {
    const std::uint32_t uiLimit = static_cast<std::uint32_t>(2048 / (8 * (in_uiIndex + 1)));
    return uiLimit < 8 ? 8 : (uiLimit > 64 ? 64 : uiLimit);
}

// One counter written by its own thread only and read by any: a relaxed
// load and store (no locked instruction) on the hot path.
inline void bump(std::atomic<std::uint64_t>& io_counter) {
    io_counter.store(io_counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// A thread's cache of free blocks, one list per size class.  Only its thread
// touches the lists; the counters are also read by others for statistics.
struct alignas(64) ThreadCache {
    struct Bin {
        void* m_pHead;                           // last in, first out
        std::uint32_t m_uiCount;
        std::uint32_t m_uiLimit;                 // 0: the cache takes nothing
        std::atomic<std::uint64_t> m_uiAllocs;   // blocks handed out from here
        std::atomic<std::uint64_t> m_uiDeallocs; // blocks taken back here
    };

    Bin m_bins[kNumSizeClasses];
    ThreadCache* m_pPrev;
    ThreadCache* m_pNext;
};

// The cache of a thread that has none and must not get one (it is exiting,
// or caches could not be set up): its lists stay empty and its limits 0, so
// every call goes to the locked size classes.
ThreadCache s_noCache = {};

// The calling thread's cache; null until its first call.  Initial-exec TLS:
// one load relative to the thread pointer, no call.
__thread ThreadCache* t_pThreadCache __attribute__((tls_model("initial-exec"))) = nullptr;

// Every live cache, and the counts of caches that have gone with their
// thread.  Never destroyed: threads may exit after static destruction.
class ThreadCacheRegistry : public ChunkStatsSource {
public:
    ThreadCacheRegistry() : m_pFirst(nullptr), m_bKeyCreated(false), m_bFolded(false) {
        m_bKeyCreated = ::pthread_key_create(&m_key, &ThreadCacheRegistry::sOnThreadExit) == 0;
    }

    static ThreadCacheRegistry& getInstance() {
        static ThreadCacheRegistry* const s_pRegistry = new ThreadCacheRegistry;
        return *s_pRegistry;
    }

    // The calling thread's new cache, or s_noCache (for good) when it cannot
    // have one.
    ThreadCache* createCache() {
        t_pThreadCache = &s_noCache;
        if (!m_bKeyCreated || s_bStaticAllocatorGone.load(std::memory_order_acquire)) return &s_noCache;
        ThreadCache* const pCache = new (std::nothrow) ThreadCache();
        if (!pCache) return &s_noCache;
        for (unsigned long i = 0; i < kNumSizeClasses; ++i) pCache->m_bins[i].m_uiLimit = cacheLimit(i);
        if (::pthread_setspecific(m_key, pCache) != 0) {
            delete pCache;
            return &s_noCache;
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        pCache->m_pPrev = nullptr;
        pCache->m_pNext = m_pFirst;
        if (m_pFirst) m_pFirst->m_pPrev = pCache;
        m_pFirst = pCache;
        t_pThreadCache = pCache;
        return pCache;
    }

    // Thread exit: the cache's blocks go back to the size classes, its counts
    // are kept, and the thread allocates without a cache from now on.
    static void sOnThreadExit(void* in_pCache) {
        t_pThreadCache = &s_noCache;
        getInstance().retire(static_cast<ThreadCache*>(in_pCache));
    }

    void addOutsideStats(unsigned long in_uiIndex, ChunkAllocatorNoT::Stats& io_stats) const override {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (in_uiIndex >= kNumSizeClasses) return;
        io_stats += countsLocked(in_uiIndex);
    }

    // The allocator is going: its classes take over every count, live caches
    // included, so that their reports cover every block.
    void foldInto(StaticSizeClasses& io_classes) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bFolded = true;
        for (unsigned long i = 0; i < kNumSizeClasses; ++i) {
            StaticSizeClass* const pClass = const_cast<StaticSizeClass*>(io_classes.getChunkAllocator(i));
            if (pClass) pClass->setStatsSource(nullptr, 0, countsLocked(i));
        }
    }

private:
    // With m_mutex held.
    ChunkAllocatorNoT::Stats countsLocked(unsigned long in_uiIndex) const {
        ChunkAllocatorNoT::Stats stats = m_retired[in_uiIndex];
        for (const ThreadCache* pCache = m_pFirst; pCache; pCache = pCache->m_pNext) {
            stats.m_uiNumChunkAlloc += pCache->m_bins[in_uiIndex].m_uiAllocs.load(std::memory_order_relaxed);
            stats.m_uiNumChunkDealloc += pCache->m_bins[in_uiIndex].m_uiDeallocs.load(std::memory_order_relaxed);
        }
        return stats;
    }

    void retire(ThreadCache* in_pCache);

    mutable std::mutex m_mutex;
    ThreadCache* m_pFirst;
    ChunkAllocatorNoT::Stats m_retired[kNumSizeClasses];
    pthread_key_t m_key;
    bool m_bKeyCreated;
    bool m_bFolded;  // the allocator has gone
};

class StaticMemAllocatorImpl : public AceCleanupMemAllocator<ACE_Thread_Mutex, 32> {
public:
    explicit StaticMemAllocatorImpl(const Logger& in_logger) : AceCleanupMemAllocator<ACE_Thread_Mutex, 32>(in_logger, true) {
        ThreadCacheRegistry& registry = ThreadCacheRegistry::getInstance();
        for (unsigned long i = 0; i < kNumSizeClasses; ++i) m_chunkAllocVector[i]->setStatsSource(&registry, i);
    }
    ~StaticMemAllocatorImpl() override {
        s_bStaticAllocatorGone.store(true, std::memory_order_release);
        s_uiDefaultPath.store(kPathOther, std::memory_order_release);
        ThreadCacheRegistry::getInstance().foldInto(*this);
    }

    StaticSizeClass* getSizeClass(unsigned long in_uiIndex) { return m_chunkAllocVector[in_uiIndex]; }
};

class StaticAccountMemAllocatorImpl : public AceCleanupAccountMemAllocator {
public:
    explicit StaticAccountMemAllocatorImpl(const Logger& in_logger) : AceCleanupAccountMemAllocator(in_logger, true) {}
    ~StaticAccountMemAllocatorImpl() override {
        s_bStaticAccountAllocatorGone.store(true, std::memory_order_release);
    }
};

StaticMemAllocatorImpl* staticAllocatorImpl() {
    static StaticMemAllocatorImpl* const s_pAllocator = [] {
        StaticMemAllocatorImpl* const pAllocator = new StaticMemAllocatorImpl(*fileScopeLogger());
        ACE_Object_Manager::at_exit(pAllocator);
        return pAllocator;
    }();
    return s_pAllocator;
}

// Hands a null-terminated list of free blocks, head first, back to the class at in_uiIndex.
void giveBackList(unsigned long in_uiIndex, void* in_pHead) {
    if (!in_pHead) return;
    void* pTail = in_pHead;
    while (*static_cast<void**>(pTail)) pTail = *static_cast<void**>(pTail);
    staticAllocatorImpl()->getSizeClass(in_uiIndex)->deallocateRun(in_pHead, pTail);
}

void ThreadCacheRegistry::retire(ThreadCache* in_pCache) {
    if (!in_pCache || in_pCache == &s_noCache) return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (unsigned long i = 0; i < kNumSizeClasses; ++i) {
            ThreadCache::Bin& bin = in_pCache->m_bins[i];
            // Once the allocator has gone its chunks have gone too.
            if (!m_bFolded) giveBackList(i, bin.m_pHead);
            bin.m_pHead = nullptr;
            bin.m_uiCount = 0;
            m_retired[i].m_uiNumChunkAlloc += bin.m_uiAllocs.load(std::memory_order_relaxed);
            m_retired[i].m_uiNumChunkDealloc += bin.m_uiDeallocs.load(std::memory_order_relaxed);
        }
        if (in_pCache->m_pPrev) in_pCache->m_pPrev->m_pNext = in_pCache->m_pNext;
        else m_pFirst = in_pCache->m_pNext;
        if (in_pCache->m_pNext) in_pCache->m_pNext->m_pPrev = in_pCache->m_pPrev;
    }
    delete in_pCache;
}

// The calling thread's cache, created on its first call.
ThreadCache* threadCache() {
    ThreadCache* const pCache = t_pThreadCache;
    if (pCache) return pCache;
    staticAllocatorImpl();  // the registry is the allocator's: it comes first
    return ThreadCacheRegistry::getInstance().createCache();
}

// The cache's list of the class is empty: refill it with a run from the
// class and hand out the run's first block.
__attribute__((noinline)) void* allocateSlow(unsigned long in_uiIndex) {
    ThreadCache* const pCache = threadCache();
    StaticSizeClass* const pClass = staticAllocatorImpl()->getSizeClass(in_uiIndex);
    ThreadCache::Bin& bin = pCache->m_bins[in_uiIndex];
    if (bin.m_uiLimit == 0) return pClass->allocate();
    if (!bin.m_pHead) {
        void* pHead = nullptr;
        void* pTail = nullptr;
        const unsigned long uiCount = pClass->allocateRun(bin.m_uiLimit / 2, pHead, pTail);
        if (uiCount == 0) return nullptr;
        bin.m_pHead = pHead;
        bin.m_uiCount = static_cast<std::uint32_t>(uiCount);
    }
    void* const pBlock = bin.m_pHead;
    bin.m_pHead = *static_cast<void**>(pBlock);
    --bin.m_uiCount;
    bump(bin.m_uiAllocs);
    return pBlock;
}

// The cache's list of the class is full (or there is no cache yet): the
// block goes on top, and all but the newest half of the list go back to the
// class.
__attribute__((noinline)) void deallocateSlow(void* in_p, unsigned long in_uiIndex) {
    ThreadCache* const pCache = threadCache();
    ThreadCache::Bin& bin = pCache->m_bins[in_uiIndex];
    if (bin.m_uiLimit == 0) {
        staticAllocatorImpl()->getSizeClass(in_uiIndex)->deallocate(in_p);
        return;
    }
    *static_cast<void**>(in_p) = bin.m_pHead;
    bin.m_pHead = in_p;
    ++bin.m_uiCount;
    bump(bin.m_uiDeallocs);
    if (bin.m_uiCount <= bin.m_uiLimit) return;
    const std::uint32_t uiKeep = bin.m_uiLimit / 2;
    void* pLastKept = bin.m_pHead;
    for (std::uint32_t i = 1; i < uiKeep; ++i) pLastKept = *static_cast<void**>(pLastKept);
    void* const pSurplus = *static_cast<void**>(pLastKept);
    *static_cast<void**>(pLastKept) = nullptr;
    bin.m_uiCount = uiKeep;
    giveBackList(in_uiIndex, pSurplus);
}

// A block of 1 to 256 bytes.
inline void* cachedAllocate(std::size_t in_uiSize) {
    const unsigned long uiIndex = (in_uiSize - 1) >> 3;
    ThreadCache* const pCache = t_pThreadCache;
    if (__builtin_expect(pCache != nullptr, 1)) {
        ThreadCache::Bin& bin = pCache->m_bins[uiIndex];
        void* const pBlock = bin.m_pHead;
        if (__builtin_expect(pBlock != nullptr, 1)) {
            bin.m_pHead = *static_cast<void**>(pBlock);
            --bin.m_uiCount;
            bump(bin.m_uiAllocs);
            return pBlock;
        }
    }
    return allocateSlow(uiIndex);
}

inline void cachedDeallocate(void* in_p, std::size_t in_uiSize) {
    const unsigned long uiIndex = (in_uiSize - 1) >> 3;
    ThreadCache* const pCache = t_pThreadCache;
    if (__builtin_expect(pCache != nullptr, 1)) {
        ThreadCache::Bin& bin = pCache->m_bins[uiIndex];
        if (__builtin_expect(bin.m_uiCount < bin.m_uiLimit, 1)) {
            *static_cast<void**>(in_p) = bin.m_pHead;
            bin.m_pHead = in_p;
            ++bin.m_uiCount;
            bump(bin.m_uiDeallocs);
            return;
        }
    }
    deallocateSlow(in_p, uiIndex);
}

inline void* staticAllocate(std::size_t in_uiSize) {
    if (in_uiSize == 0) return nullptr;
    if (__builtin_expect(s_bStaticAllocatorGone.load(std::memory_order_acquire), 0)) return std::malloc(in_uiSize);
    if (in_uiSize > kMaxCachedSize) {
        staticAllocatorImpl();
        return std::malloc(in_uiSize);
    }
    return cachedAllocate(in_uiSize);
}

inline void staticDeallocate(void* in_p, std::size_t in_uiSize) {
    if (!in_p) return;
    if (__builtin_expect(s_bStaticAllocatorGone.load(std::memory_order_acquire), 0)) {
        // Chunk memory is gone with the allocator; large blocks are malloc's.
        if (in_uiSize > kMaxCachedSize) std::free(in_p);
        return;
    }
    if (in_uiSize == 0) return;
    if (in_uiSize > kMaxCachedSize) {
        std::free(in_p);
        return;
    }
    cachedDeallocate(in_p, in_uiSize);
}

// DefaultStaticMemAllocator's calls that are not for the thread caches (or
// come before the path is known): accounting, 0 bytes, large blocks, and
// calls after the allocator has gone.
void decideDefaultPath() {
    unsigned char uiUnknown = kPathUnknown;
    const unsigned char uiPath =
        memAccountingChoice().s_bMemAccounting || s_bStaticAllocatorGone.load(std::memory_order_acquire) ? kPathOther
                                                                                                          : kPathCached;
    s_uiDefaultPath.compare_exchange_strong(uiUnknown, uiPath, std::memory_order_acq_rel);
}

__attribute__((noinline)) void* defaultAllocateOther(std::size_t in_uiSize, const char* in_szAccount) {
    if (s_uiDefaultPath.load(std::memory_order_acquire) == kPathUnknown) decideDefaultPath();
    if (memAccountingChoice().s_bMemAccounting) return StaticAccountMemAllocator::allocate(in_uiSize, in_szAccount);
    return staticAllocate(in_uiSize);
}

__attribute__((noinline)) void defaultDeallocateOther(void* in_p, std::size_t in_uiSize, const char* in_szAccount) {
    if (s_uiDefaultPath.load(std::memory_order_acquire) == kPathUnknown) decideDefaultPath();
    if (memAccountingChoice().s_bMemAccounting) {
        StaticAccountMemAllocator::deallocate(in_p, in_uiSize, in_szAccount);
    } else {
        staticDeallocate(in_p, in_uiSize);
    }
}

} // namespace

MemAllocator<ACE_Thread_Mutex, 32>* StaticMemAllocator::getAllocator() { return staticAllocatorImpl(); }

void* StaticMemAllocator::allocate(std::size_t in_uiSize, const char*) { return staticAllocate(in_uiSize); }

void StaticMemAllocator::deallocate(void* in_p, std::size_t in_uiSize, const char*) { staticDeallocate(in_p, in_uiSize); }

void StaticMemAllocator::flushThreadCache() {
    ThreadCache* const pCache = t_pThreadCache;
    if (!pCache || pCache == &s_noCache || s_bStaticAllocatorGone.load(std::memory_order_acquire)) return;
    for (unsigned long i = 0; i < kNumSizeClasses; ++i) {
        ThreadCache::Bin& bin = pCache->m_bins[i];
        giveBackList(i, bin.m_pHead);
        bin.m_pHead = nullptr;
        bin.m_uiCount = 0;
    }
}

std::size_t StaticMemAllocator::getThreadCachedBlocks(std::size_t in_uiSize) {
    const ThreadCache* const pCache = t_pThreadCache;
    if (!pCache || in_uiSize == 0 || in_uiSize > kMaxCachedSize) return 0;
    return pCache->m_bins[(in_uiSize - 1) >> 3].m_uiCount;
}

bool StaticMemAllocator::initializeClass() {
    getAllocator();
    if (isMemAccountingForced()) StaticAccountMemAllocator::getAllocator();
    return true;
}

AccountMemAllocator* StaticAccountMemAllocator::getAllocator() {
    static AccountMemAllocator* const s_pAllocator = [] {
        StaticAccountMemAllocatorImpl* const pAllocator = new StaticAccountMemAllocatorImpl(*fileScopeLogger());
        ACE_Object_Manager::at_exit(pAllocator);
        return pAllocator;
    }();
    return s_pAllocator;
}

void* StaticAccountMemAllocator::allocate(std::size_t in_uiSize, const char* in_szAccountName) {
    if (in_uiSize == 0) return nullptr;
    if (s_bStaticAccountAllocatorGone.load(std::memory_order_acquire)) return std::malloc(in_uiSize);
    return getAllocator()->allocate(in_uiSize, in_szAccountName);
}

void StaticAccountMemAllocator::deallocate(void* in_p, std::size_t in_uiSize, const char* in_szAccountName) {
    if (!in_p) return;
    // After the allocator has gone a block cannot be told from a late malloc
    // one, so it is dropped.
    if (s_bStaticAccountAllocatorGone.load(std::memory_order_acquire)) return;
    getAllocator()->deallocate(in_p, in_uiSize, in_szAccountName);
}

bool StaticAccountMemAllocator::getMemAccountInfo(MemAccountInfoHash& out) {
    if (s_bStaticAccountAllocatorGone.load(std::memory_order_acquire)) {
        out.clear();
        return false;
    }
    return getAllocator()->getMemAccountInfo(out);
}

bool StaticAccountMemAllocator::getMemAccountInfo(const char* in_szAccountName, MemAccountInfo& out) {
    if (s_bStaticAccountAllocatorGone.load(std::memory_order_acquire)) return false;
    return getAllocator()->getMemAccountInfo(in_szAccountName, out);
}

void StaticAccountMemAllocator::logMemAccountingStats() {
    if (s_bStaticAccountAllocatorGone.load(std::memory_order_acquire)) return;
    getAllocator()->logMemAccountingStats();
}

bool StaticAccountMemAllocator::initializeClass() {
    getAllocator();
    return true;
}

// ---------------------------------------------------------------------------
// DefaultStaticMemAllocator

void* DefaultStaticMemAllocator::allocate(std::size_t in_uiSize, const char* in_szAccount) {
    // in_uiSize - 1 < 256: 1 to 256 bytes (0 wraps round).
    if (__builtin_expect(s_uiDefaultPath.load(std::memory_order_relaxed) == kPathCached && in_uiSize - 1 < kMaxCachedSize, 1))
        return cachedAllocate(in_uiSize);
    return defaultAllocateOther(in_uiSize, in_szAccount);
}

void DefaultStaticMemAllocator::deallocate(void* in_p, std::size_t in_uiSize, const char* in_szAccount) {
    if (__builtin_expect(s_uiDefaultPath.load(std::memory_order_relaxed) == kPathCached && in_p != nullptr &&
                             in_uiSize - 1 < kMaxCachedSize, 1)) {
        cachedDeallocate(in_p, in_uiSize);
        return;
    }
    defaultDeallocateOther(in_p, in_uiSize, in_szAccount);
}

bool DefaultStaticMemAllocator::isAccountingMemory() { return isMemAccountingForced(); }

bool DefaultStaticMemAllocator::initializeClass() {
    if (isMemAccountingForced()) {
        StaticAccountMemAllocator::initializeClass();
    } else {
        StaticMemAllocator::initializeClass();
    }
    decideDefaultPath();
    return true;
}

// ---------------------------------------------------------------------------
// NoSizeMemAllocator

constexpr std::size_t NoSizeMemAllocator::s_uiMagicToken;
constexpr std::size_t NoSizeMemAllocator::s_uiHeaderSize;

namespace {

// The header of a block handed out by NoSizeMemAllocator, or null (after
// reporting) when its check word or size is damaged.
std::size_t* checkedNoSizeHeader(void* in_p) {
    std::size_t* const pMem = static_cast<std::size_t*>(in_p) - 2;
    if (*pMem != NoSizeMemAllocator::s_uiMagicToken) {
        Assertion(false, "*pMem == s_uiMagicToken", __FILE__, __LINE__);
        return nullptr;
    }
    const std::size_t uiAugmentedSize = pMem[1];
    if (uiAugmentedSize < 2 * sizeof(std::size_t)) {
        Assertion(false, "uiAugmentedSize >= (2 * sizeof(size_t))", __FILE__, __LINE__);
        return nullptr;
    }
    return pMem;
}

} // namespace

void* NoSizeMemAllocator::allocate(std::size_t in_uiSize, const char* in_szAccount) {
    if (in_uiSize > std::numeric_limits<std::size_t>::max() - s_uiHeaderSize) return nullptr;
    const std::size_t uiAugmentedSize = in_uiSize + s_uiHeaderSize;
    std::size_t* const pMem = static_cast<std::size_t*>(DefaultStaticMemAllocator::allocate(uiAugmentedSize, in_szAccount));
    if (!pMem) return nullptr;
    pMem[0] = s_uiMagicToken;
    pMem[1] = uiAugmentedSize;
    return pMem + 2;
}

void* NoSizeMemAllocator::callocate(std::size_t in_uiCount, std::size_t in_uiSize, const char* in_szAccount) {
    std::size_t uiSize = 0;
    if (__builtin_mul_overflow(in_uiCount, in_uiSize, &uiSize)) return nullptr;
    void* const p = allocate(uiSize, in_szAccount);
    if (p) std::memset(p, 0, uiSize);
    return p;
}

void* NoSizeMemAllocator::reallocate(void* in_p, std::size_t in_uiSize, const char* in_szAccount) {
    if (!in_p) return allocate(in_uiSize, in_szAccount);
    if (in_uiSize == 0) {
        deallocate(in_p, in_szAccount);
        return nullptr;
    }
    const std::size_t* const pMem = checkedNoSizeHeader(in_p);
    if (!pMem) return nullptr;
    const std::size_t uiCapacity = pMem[1] - s_uiHeaderSize;
    if (uiCapacity >= in_uiSize) return in_p;
    void* const pNew = allocate(in_uiSize, in_szAccount);
    if (!pNew) return nullptr;
    std::memcpy(pNew, in_p, uiCapacity);
    deallocate(in_p, in_szAccount);
    return pNew;
}

void NoSizeMemAllocator::deallocate(void* in_p, const char* in_szAccount) {
    if (!in_p) return;
    std::size_t* const pMem = checkedNoSizeHeader(in_p);
    if (!pMem) return;
    const std::size_t uiAugmentedSize = pMem[1];
    pMem[0] = ~s_uiMagicToken;
    pMem[1] = ~uiAugmentedSize;
    DefaultStaticMemAllocator::deallocate(pMem, uiAugmentedSize, in_szAccount);
}

char* NoSizeMemAllocator::strdup(const char* in_szText, const char* in_szAccount) {
    if (!in_szText) return nullptr;
    const std::size_t uiLength = std::strlen(in_szText) + 1;
    char* const szCopy = static_cast<char*>(allocate(uiLength, in_szAccount));
    if (szCopy) std::memcpy(szCopy, in_szText, uiLength);
    return szCopy;
}

bool NoSizeMemAllocator::initializeClass() { return DefaultStaticMemAllocator::initializeClass(); }

// ---------------------------------------------------------------------------
// MemLeakDetector

bool MemLeakDetector::sConfigure(const ROConfiguration&) { return true; }

void MemLeakDetector::__clear__() {}

// ---------------------------------------------------------------------------
// Library load: both process-wide allocators exist from here on.

bool StaticMemAllocator::__forced_init_allocator__ = StaticMemAllocator::initializeClass();
bool StaticAccountMemAllocator::__forced_init_allocator__ = StaticAccountMemAllocator::initializeClass();

} // namespace Telvaro
