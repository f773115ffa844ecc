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
      m_bReportLeaks(in_bReportLeaks) {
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

namespace {

std::atomic<bool> s_bStaticAllocatorGone(false);
std::atomic<bool> s_bStaticAccountAllocatorGone(false);

class StaticMemAllocatorImpl : public AceCleanupMemAllocator<ACE_Thread_Mutex, 32> {
public:
    explicit StaticMemAllocatorImpl(const Logger& in_logger) : AceCleanupMemAllocator<ACE_Thread_Mutex, 32>(in_logger, true) {}
    ~StaticMemAllocatorImpl() override { s_bStaticAllocatorGone.store(true, std::memory_order_release); }
};

class StaticAccountMemAllocatorImpl : public AceCleanupAccountMemAllocator {
public:
    explicit StaticAccountMemAllocatorImpl(const Logger& in_logger) : AceCleanupAccountMemAllocator(in_logger, true) {}
    ~StaticAccountMemAllocatorImpl() override {
        s_bStaticAccountAllocatorGone.store(true, std::memory_order_release);
    }
};

} // namespace

MemAllocator<ACE_Thread_Mutex, 32>* StaticMemAllocator::getAllocator() {
    static MemAllocator<ACE_Thread_Mutex, 32>* const s_pAllocator = [] {
        StaticMemAllocatorImpl* const pAllocator = new StaticMemAllocatorImpl(*fileScopeLogger());
        ACE_Object_Manager::at_exit(pAllocator);
        return pAllocator;
    }();
    return s_pAllocator;
}

void* StaticMemAllocator::allocate(std::size_t in_uiSize, const char* in_szAccount) {
    if (in_uiSize == 0) return nullptr;
    if (s_bStaticAllocatorGone.load(std::memory_order_acquire)) return std::malloc(in_uiSize);
    return getAllocator()->allocate(in_uiSize, in_szAccount);
}

void StaticMemAllocator::deallocate(void* in_p, std::size_t in_uiSize, const char* in_szAccount) {
    if (!in_p) return;
    if (s_bStaticAllocatorGone.load(std::memory_order_acquire)) {
        // Chunk memory is gone with the allocator; large blocks are malloc's.
        if (MemAllocatorNoT::sGetSizeClass(in_uiSize) > 32) std::free(in_p);
        return;
    }
    getAllocator()->deallocate(in_p, in_uiSize, in_szAccount);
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
    if (isMemAccountingForced()) return StaticAccountMemAllocator::allocate(in_uiSize, in_szAccount);
    return StaticMemAllocator::allocate(in_uiSize, in_szAccount);
}

void DefaultStaticMemAllocator::deallocate(void* in_p, std::size_t in_uiSize, const char* in_szAccount) {
    if (isMemAccountingForced()) {
        StaticAccountMemAllocator::deallocate(in_p, in_uiSize, in_szAccount);
    } else {
        StaticMemAllocator::deallocate(in_p, in_uiSize, in_szAccount);
    }
}

bool DefaultStaticMemAllocator::isAccountingMemory() { return isMemAccountingForced(); }

bool DefaultStaticMemAllocator::initializeClass() {
    if (isMemAccountingForced()) {
        StaticAccountMemAllocator::initializeClass();
    } else {
        StaticMemAllocator::initializeClass();
    }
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
