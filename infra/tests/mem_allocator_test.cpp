// Size classes, chunk layout, the process-wide allocator in normal mode, the
// size-less allocator and the fixed-size pool.
#include <telvaro/Configuration.h>
#include <telvaro/FixedSizeMemAllocator.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/MemAllocatorT.h>
#include <telvaro/NoSizeMemAllocatorT.h>

#include "LogCapture.h"

#include <ace/Null_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

// Name of the test logger that the local allocators write to and that the LogCapture checks search
// for, kept apart from the process-wide allocators' own logger.
const char* const kTestLogger = "voxmantle.test.MemAllocator";

// Thirty-two size classes: the tests below show that class i hands out blocks of 8 * (i + 1)
// bytes, from 8 to 256, and that anything larger is passed to malloc.
typedef MemAllocator<ACE_Thread_Mutex, 32> SizeClassAllocator;
// The type that getChunkAllocator returns, so that a test can look at one size class's chunks,
// free list and stats directly.
typedef ChunkAllocator<ACE_Thread_Mutex, 8> SizeClass;

// A local 32-class allocator without leak reports, as the process-wide one
// is built.
class SizeClassTest : public ::testing::Test {
protected:
    // Passing false turns off the destruction-time leak warnings, so blocks that a test leaves
    // behind log nothing when the fixture goes away.
    SizeClassTest() : m_allocator(Logger(kTestLogger), false) {}

    // Returns a copy of the counters of one class; valid indices run from 0 to 31, and
    // getChunkAllocator returns null beyond that.
    ChunkAllocatorNoT::Stats stats(unsigned long in_uiIndex) const {
        return m_allocator.getChunkAllocator(in_uiIndex)->getStats();
    }
    // Index of the size class whose chunks hold the address, or -1.
    int owningClass(const void* in_p) const {
        // A linear scan over every chunk of every class, which is cheap enough at test sizes; an
        // address counts as owned if it lies in [chunk start, chunk start + chunk size).
        for (unsigned long i = 0; i < 32; ++i) {
            const SizeClass* pClass = m_allocator.getChunkAllocator(i);
            for (void* pChunk : pClass->getChunkAddresses()) {
                const char* pStart = static_cast<const char*>(pChunk);
                const char* pByte = static_cast<const char*>(in_p);
                if (pByte >= pStart && pByte < pStart + pClass->getChunkSize()) return static_cast<int>(i);
            }
        }
        // No chunk holds the address, which means the request went to malloc (any size over 256).
        return -1;
    }

    SizeClassAllocator m_allocator;
};

// Each request should go to the smallest class whose block fits it, and anything over 256 bytes
// should bypass the classes entirely.
TEST_F(SizeClassTest, RequestsGoToTheClassThatFitsThemOrToMalloc) {
    struct Case {
        unsigned long uiSize;
        int iClass;  // -1: malloc
    };
    // The class is ceil(size / 8) - 1: 9 bytes rounds up to 16 and so lands in class 1, 255 and
    // 256 both land in class 31, and 257 has no class and goes to -1.
    const Case cases[] = {{1, 0}, {8, 0}, {9, 1}, {16, 1}, {255, 31}, {256, 31}, {257, -1}, {4096, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uiSize);
        // A snapshot of the totals, so that only this one request's effect on the counters is
        // checked.
        const ChunkAllocatorNoT::Stats before = m_allocator.getTotalStats();
        void* p = m_allocator.allocate(c.uiSize, "Test");
        ASSERT_NE(nullptr, p);
        // Writing every requested byte checks that the block is at least as large as the request,
        // not merely the class's minimum.
        std::memset(p, 0xAB, c.uiSize);  // the whole request is usable
        EXPECT_EQ(c.iClass, owningClass(p));
        const ChunkAllocatorNoT::Stats after = m_allocator.getTotalStats();
        // A malloc-backed request leaves the chunk counters untouched; a class-backed one adds
        // exactly one.
        EXPECT_EQ(before.m_uiNumChunkAlloc + (c.iClass >= 0 ? 1 : 0), after.m_uiNumChunkAlloc);
        if (c.iClass >= 0) {
            // Confirms the class's block size is 8 * (index + 1), e.g. 256 for class 31.
            EXPECT_EQ(static_cast<std::uint64_t>(8 * (c.iClass + 1)),
                      m_allocator.getChunkAllocator(c.iClass)->getBlockSize());
        }
        m_allocator.deallocate(p, c.uiSize, "Test");
        // The release has to pass the same size as the allocation, because that size is how
        // deallocate finds the class to credit.
        EXPECT_EQ(before.m_uiNumChunkDealloc + (c.iClass >= 0 ? 1 : 0), m_allocator.getTotalStats().m_uiNumChunkDealloc);
    }
}

TEST_F(SizeClassTest, ZeroSizesAndNullPointersDoNothing) {
    // A zero-byte request returns null and is not counted as a chunk allocation.
    EXPECT_EQ(nullptr, m_allocator.allocate(0, "Test"));
    void* p = m_allocator.allocate(16, "Test");
    // A null pointer and a zero size are both ignored on release; the totals below show one
    // allocation and no deallocation after both calls.
    m_allocator.deallocate(nullptr, 16, "Test");
    m_allocator.deallocate(p, 0, "Test");
    const ChunkAllocatorNoT::Stats total = m_allocator.getTotalStats();
    EXPECT_EQ(1u, total.m_uiNumChunkAlloc);
    EXPECT_EQ(0u, total.m_uiNumChunkDealloc);
    // The real release, with the right size, leaves the class balanced for the fixture's
    // destruction.
    m_allocator.deallocate(p, 16, "Test");
}

// Block size and chunk size per class: a chunk holds floor(1024 / block size) blocks with a floor
// of four, so 24-byte blocks give 42 per chunk (1008 bytes) and 208-byte blocks give 4 per chunk
// (832 bytes).
TEST_F(SizeClassTest, ClassesStartWithoutChunksAndSizeChunksToAboutOneKilobyte) {
    struct Case {
        unsigned long uiIndex;
        std::uint64_t uiBlockSize;
        std::uint64_t uiChunkSize;
    };
    const Case cases[] = {{0, 8, 1024}, {2, 24, 1008}, {25, 208, 832}, {31, 256, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uiIndex);
        EXPECT_EQ(c.uiBlockSize, m_allocator.getChunkAllocator(c.uiIndex)->getBlockSize());
        EXPECT_EQ(c.uiChunkSize, m_allocator.getChunkAllocator(c.uiIndex)->getChunkSize());
    }
    // No class has called malloc yet, because chunks are created only on the first request.
    EXPECT_EQ(0u, m_allocator.getTotalStats().m_uiNumMalloc);
    EXPECT_EQ(nullptr, m_allocator.getChunkAllocator(32));
    // Beyond 256 bytes the floor of four blocks per chunk takes over.
    EXPECT_EQ(4u * 264, ChunkAllocatorNoT::sComputeChunkSize(264));
    // A block always holds the free-list link.
    EXPECT_EQ(8u, ChunkAllocatorNoT::sComputeBlockSize(0, 8));
    EXPECT_EQ(8u, ChunkAllocatorNoT::sComputeBlockSize(1, 4));
    EXPECT_EQ(16u, ChunkAllocatorNoT::sComputeBlockSize(3, 4));
}

// Shows that a new chunk is carved from its end: with 8-byte blocks in a 1024-byte chunk the first
// block sits at offset 1016 and the next at 1008.
TEST_F(SizeClassTest, FreshChunkHandsOutBlocksFromTheTopDownAndReusesTheLastFreed) {
    void* pFirst = m_allocator.allocate(8, "Test");
    const std::vector<void*> chunks = m_allocator.getChunkAllocator(0)->getChunkAddresses();
    ASSERT_EQ(1u, chunks.size());
    char* pChunk = static_cast<char*>(chunks[0]);
    EXPECT_EQ(pChunk + 1016, pFirst);
    void* pSecond = m_allocator.allocate(8, "Test");
    EXPECT_EQ(pChunk + 1008, pSecond);

    m_allocator.deallocate(pFirst, 8, "Test");
    // The block just freed is the next one handed out.
    EXPECT_EQ(pFirst, m_allocator.allocate(8, "Test"));
    // Freed blocks come back last in, first out.
    m_allocator.deallocate(pFirst, 8, "Test");
    m_allocator.deallocate(pSecond, 8, "Test");
    EXPECT_EQ(pSecond, m_allocator.allocate(8, "Test"));
    EXPECT_EQ(pFirst, m_allocator.allocate(8, "Test"));
    m_allocator.deallocate(pFirst, 8, "Test");
    m_allocator.deallocate(pSecond, 8, "Test");

    // A class with several units per block: the top block of 42 comes first.
    void* pBlock24 = m_allocator.allocate(24, "Test");
    // In the 24-byte class a chunk holds 42 blocks, so the first block handed out is block 41, at
    // offset 41 * 24 = 984.
    EXPECT_EQ(static_cast<char*>(m_allocator.getChunkAllocator(2)->getChunkAddresses()[0]) + 41 * 24, pBlock24);
    m_allocator.deallocate(pBlock24, 24, "Test");
}

// 128 requests of 8 bytes exactly fill one 1024-byte chunk; the 129th makes the class call malloc
// for a second chunk and take that chunk's top block.
TEST_F(SizeClassTest, AFullChunkIsFollowedByANewOne) {
    std::vector<void*> blocks;
    for (int i = 0; i < 128; ++i) blocks.push_back(m_allocator.allocate(8, "Test"));
    const SizeClass* pClass = m_allocator.getChunkAllocator(0);
    char* pChunk = static_cast<char*>(pClass->getChunkAddresses()[0]);
    // Block i of the first chunk sits at offset 1016 - 8 * i, down to offset 0 for i = 127.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(pChunk + 1016 - 8 * i, blocks[i]) << i;
    EXPECT_EQ(1u, pClass->getStats().m_uiNumMalloc);

    blocks.push_back(m_allocator.allocate(8, "Test"));
    const std::vector<void*> chunks = pClass->getChunkAddresses();
    ASSERT_EQ(2u, chunks.size());
    EXPECT_EQ(static_cast<char*>(chunks[1]) + 1016, blocks.back());
    std::ostringstream text;
    pClass->getStats().write(text);
    // The text format of write(): one malloc per chunk, so 2, and one chunk allocation per
    // request, so 129.
    EXPECT_EQ("Num malloc        = 2\nNum chunk alloc   = 129\nNum chunk dealloc = 0\n", text.str());

    for (void* p : blocks) m_allocator.deallocate(p, 8, "Test");
    // Every block, from both chunks, counts as a deallocation once it is returned.
    EXPECT_EQ(129u, pClass->getStats().m_uiNumChunkDealloc);
}

// operator+= adds all three counters field by field; b starts as a copy of a, so every field
// doubles.
TEST(ChunkAllocatorStats, AddUp) {
    ChunkAllocatorNoT::Stats a;
    a.m_uiNumMalloc = 1;
    a.m_uiNumChunkAlloc = 2;
    a.m_uiNumChunkDealloc = 3;
    ChunkAllocatorNoT::Stats b = a;
    b += a;
    EXPECT_EQ(2u, b.m_uiNumMalloc);
    EXPECT_EQ(4u, b.m_uiNumChunkAlloc);
    EXPECT_EQ(6u, b.m_uiNumChunkDealloc);
}

// Unbalanced use is reported when a class is destroyed, and only then.
TEST(ChunkAllocatorReport, DestructionReportsUnbalancedUse) {
    // Each case sets how many blocks are taken and released and which single WARN or ERROR line,
    // if any, the class's destruction should log.
    struct Case {
        const char* szName;
        bool bReportLeaks;
        int iAllocs;
        int iDeallocs;
        const char* szExpected;  // null: no WARN or ERROR line
        LogLevel level;
    };
    const Case cases[] = {
        {"leak", true, 3, 2, "Memory leak in 16 bytes ChunkAllocator", WARN_LOG_LEVEL},
        {"too much", true, 1, 2, "Deallocated too much in 16 bytes ChunkAllocator", ERROR_LOG_LEVEL},
        {"balanced", true, 2, 2, nullptr, WARN_LOG_LEVEL},
        {"reports off", false, 3, 2, nullptr, WARN_LOG_LEVEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        // A buffer that does not belong to the class, used as the surplus second release in the
        // "too much" case; the class is destroyed right afterwards, so it is never handed out.
        alignas(16) char extra[16];
        LogCapture capture;
        {
            // A standalone class with index argument 2, which reports itself as the 16-byte class
            // in the messages checked below.
            SizeClass sizeClass(Logger(kTestLogger), 2, c.bReportLeaks);
            std::vector<void*> blocks;
            for (int i = 0; i < c.iAllocs; ++i) blocks.push_back(sizeClass.allocate());
            // Releases past the number of allocations fall back to the foreign buffer, so the
            // dealloc count can exceed the alloc count.
            for (int i = 0; i < c.iDeallocs; ++i) sizeClass.deallocate(i < c.iAllocs ? blocks[i] : extra);
        }
        if (c.szExpected) {
            EXPECT_TRUE(capture.hasExact(kTestLogger, c.szExpected, c.level)) << capture.dump();
        }
        // The expected line is the only WARN or ERROR line.
        std::size_t uiProblems = capture.find(kTestLogger, "", WARN_LOG_LEVEL).size() +
                                 capture.find(kTestLogger, "", ERROR_LOG_LEVEL).size();
        EXPECT_EQ(c.szExpected ? 1u : 0u, uiProblems) << capture.dump();

        std::ostringstream stats;
        // The DEBUG stats line is logged at destruction in every case, including when leak reports
        // are off; one chunk was enough for at most three blocks, so Num malloc is always 1.
        stats << "Allocation stats for 16 bytes ChunkAllocator\n\nNum malloc        = 1\nNum chunk alloc   = "
              << c.iAllocs << "\nNum chunk dealloc = " << c.iDeallocs << "\n";
        EXPECT_TRUE(capture.hasExact(kTestLogger, stats.str(), DEBUG_LOG_LEVEL)) << capture.dump();
    }
}

// Construction and destruction are traced at TRACE level: one constructor line per class size and
// one destructor entry for each of the 32 classes.
TEST(ChunkAllocatorReport, ConstructionAndDestructionAreTraced) {
    LogCapture capture;
    { SizeClassAllocator allocator(Logger(kTestLogger), false); }
    EXPECT_TRUE(capture.hasExact(kTestLogger, "ChunkAllocator::ChunkAllocator : 8 bytes", TRACE_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(kTestLogger, "ChunkAllocator::ChunkAllocator : 256 bytes", TRACE_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(kTestLogger, "entering MemAllocatorNoT::MemAllocatorNoT", TRACE_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(kTestLogger, "exiting MemAllocatorNoT::~MemAllocatorNoT", TRACE_LOG_LEVEL));
    EXPECT_EQ(32u, capture.countExact(kTestLogger, "entering ChunkAllocatorNoT::~ChunkAllocatorNoT"));
}

// Six threads share one allocator without any locking of their own; the 600-byte requests go to
// malloc and the others to classes.
TEST(SizeClassConcurrency, ThreadsNeverShareABlock) {
    SizeClassAllocator allocator(Logger(kTestLogger), false);
    const unsigned long sizes[] = {8, 24, 64, 200, 256, 600};
    std::atomic<int> iCorrupted(0);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 6; ++t) {
        threads.emplace_back([&allocator, &sizes, &iCorrupted, t] {
            std::vector<std::pair<unsigned char*, unsigned long>> held;
            for (int round = 0; round < 2000; ++round) {
                // Each thread walks the size list from its own starting offset, so at any moment
                // the threads are using different classes.
                const unsigned long uiSize = sizes[(t + round) % 6];
                unsigned char* p = static_cast<unsigned char*>(allocator.allocate(uiSize, "Test"));
                // Each thread fills its blocks with its own mark (t + 1); if another thread were
                // handed the same block, the mark would change.
                std::memset(p, static_cast<int>(t + 1), uiSize);
                held.emplace_back(p, uiSize);
                // Once 17 blocks are held, all of them are checked and then released.
                if (held.size() > 16) {
                    for (auto& block : held) {
                        for (unsigned long i = 0; i < block.second; ++i) {
                            if (block.first[i] != t + 1) {
                                ++iCorrupted;
                                break;
                            }
                        }
                        allocator.deallocate(block.first, block.second, "Test");
                    }
                    held.clear();
                }
            }
            for (auto& block : held) allocator.deallocate(block.first, block.second, "Test");
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, iCorrupted.load());
    const ChunkAllocatorNoT::Stats total = allocator.getTotalStats();
    // Once all threads have joined, the class counters show every class-served block returned.
    EXPECT_EQ(total.m_uiNumChunkAlloc, total.m_uiNumChunkDealloc);
}

// ---------------------------------------------------------------------------
// The process-wide allocator (this process runs in normal mode)

class Pooled {
public:
    // The macro routes new and delete of this class to the process-wide allocator under the
    // account "Pooled", as the class 4 counters below confirm.
    TELVARO_CLASS_MEM_ALLOCATOR("Pooled")
    char m_data[40];
};

TEST(StaticMemAllocatorTest, NormalModeUsesTheSizeClasses) {
    // The mode is read from the environment once per process, so this test needs the variable to
    // be unset when the binary starts.
    ASSERT_FALSE(DefaultStaticMemAllocator::isAccountingMemory()) << "run the tests without TELVARO_MEM_ACCOUNTING";
    EXPECT_TRUE(DefaultStaticMemAllocator::initializeClass());
    EXPECT_TRUE(StaticMemAllocator::__forced_init_allocator__);

    // Index 4 holds 40-byte blocks (8 * 5), the size of Pooled.
    const SizeClass* pClass = StaticMemAllocator::getAllocator()->getChunkAllocator(4);  // 40 bytes
    const std::uint64_t uiAllocsBefore = pClass->getStats().m_uiNumChunkAlloc;
    const std::uint64_t uiDeallocsBefore = pClass->getStats().m_uiNumChunkDealloc;
    Pooled* pObject = new Pooled;
    EXPECT_EQ(uiAllocsBefore + 1, pClass->getStats().m_uiNumChunkAlloc);
    delete pObject;
    EXPECT_EQ(uiDeallocsBefore + 1, pClass->getStats().m_uiNumChunkDealloc);
    Pooled* pAgain = new Pooled;
    // The freed object's block is the next one of its size handed out, so the new object gets the
    // same address.
    EXPECT_EQ(pObject, pAgain);
    delete pAgain;

    EXPECT_EQ(nullptr, DefaultStaticMemAllocator::allocate(0, "Test"));
    DefaultStaticMemAllocator::deallocate(nullptr, 8, "Test");
    // 5000 bytes has no class, so the request goes to malloc, and the whole range must be
    // writable.
    void* pLarge = DefaultStaticMemAllocator::allocate(5000, "Test");
    ASSERT_NE(nullptr, pLarge);
    std::memset(pLarge, 1, 5000);
    DefaultStaticMemAllocator::deallocate(pLarge, 5000, "Test");
}

// ---------------------------------------------------------------------------
// The per-thread caches in front of the process-wide size classes

const SizeClass* staticClass(std::size_t in_uiSize) {
    // sGetSizeClass numbers classes from 1, so it is decreased by 1 to give an index; a size of 40
    // gives class 5, which is index 4.
    return StaticMemAllocator::getAllocator()->getChunkAllocator(MemAllocatorNoT::sGetSizeClass(in_uiSize) - 1);
}

// Blocks handed out minus blocks taken back by a process-wide class (its own
// and every thread cache's counts).
std::int64_t outstanding(std::size_t in_uiSize) {
    // Signed, so that a class which has taken back more than it handed out would show up as a
    // negative value rather than wrap around.
    const ChunkAllocatorNoT::Stats stats = staticClass(in_uiSize)->getStats();
    return static_cast<std::int64_t>(stats.m_uiNumChunkAlloc) - static_cast<std::int64_t>(stats.m_uiNumChunkDealloc);
}

bool onSharedFreeList(std::size_t in_uiSize, const std::vector<void*>& in_blocks) {
    // A snapshot of the class's shared free list, put into a set so that each block can be looked
    // up.
    const std::vector<void*> freeList = staticClass(in_uiSize)->getFreeList();
    const std::set<void*> freeSet(freeList.begin(), freeList.end());
    for (void* p : in_blocks) {
        if (!freeSet.count(p)) return false;
    }
    return true;
}

// For each size, including the edges 1 and 256, a free followed by an allocate must return the
// same block through the thread cache.
TEST(ThreadCacheTest, TheBlockJustFreedIsTheNextOneOfItsSize) {
    for (std::size_t uiSize : {std::size_t(1), std::size_t(8), std::size_t(64), std::size_t(200), std::size_t(256)}) {
        SCOPED_TRACE(uiSize);
        void* pFirst = StaticMemAllocator::allocate(uiSize, "Test");
        void* pSecond = StaticMemAllocator::allocate(uiSize, "Test");
        StaticMemAllocator::deallocate(pFirst, uiSize, "Test");
        EXPECT_EQ(pFirst, StaticMemAllocator::allocate(uiSize, "Test"));
        StaticMemAllocator::deallocate(pFirst, uiSize, "Test");
        StaticMemAllocator::deallocate(pSecond, uiSize, "Test");
        EXPECT_EQ(pSecond, StaticMemAllocator::allocate(uiSize, "Test"));
        EXPECT_EQ(pFirst, StaticMemAllocator::allocate(uiSize, "Test"));

        // Also when the release overflows the cache and part of it goes back
        // to the class.
        std::vector<void*> blocks;
        // Freeing 200 blocks overflows the cache, which the checks below show holds at most 64
        // blocks, yet the last two freed still come back first and in reverse order.
        for (int i = 0; i < 200; ++i) blocks.push_back(DefaultStaticMemAllocator::allocate(uiSize, "Test"));
        for (void* p : blocks) DefaultStaticMemAllocator::deallocate(p, uiSize, "Test");
        EXPECT_EQ(blocks.back(), DefaultStaticMemAllocator::allocate(uiSize, "Test"));
        EXPECT_EQ(blocks[blocks.size() - 2], DefaultStaticMemAllocator::allocate(uiSize, "Test"));
        // The cache is not empty after two blocks are taken from it, and never holds more than 64
        // blocks of a size.
        EXPECT_GT(StaticMemAllocator::getThreadCachedBlocks(uiSize), 0u);
        EXPECT_LE(StaticMemAllocator::getThreadCachedBlocks(uiSize), 64u);
        DefaultStaticMemAllocator::deallocate(blocks[blocks.size() - 2], uiSize, "Test");
        DefaultStaticMemAllocator::deallocate(blocks.back(), uiSize, "Test");
        StaticMemAllocator::deallocate(pFirst, uiSize, "Test");
        StaticMemAllocator::deallocate(pSecond, uiSize, "Test");
    }
}

// A thread sees the blocks of a fresh chunk from the top down, as without a
// cache, and a new chunk only when the class's free list is empty.
TEST(ThreadCacheTest, FreshChunksAreHandedOutFromTheTopDown) {
    // Three sizes whose chunks hold 128, 10 and 4 blocks (1024 / 8, floor(1024 / 96), floor(1024 /
    // 232)).
    for (std::size_t uiSize : {std::size_t(8), std::size_t(96), std::size_t(232)}) {
        SCOPED_TRACE(uiSize);
        const SizeClass* pClass = staticClass(uiSize);
        const std::uint64_t uiPerChunk = pClass->getChunkSize() / pClass->getBlockSize();
        // Empty this thread's cache and the class's free list.
        StaticMemAllocator::flushThreadCache();
        EXPECT_EQ(0u, StaticMemAllocator::getThreadCachedBlocks(uiSize));
        std::vector<void*> drained;
        while (pClass->getFreeListHead()) drained.push_back(StaticMemAllocator::getAllocator()->allocate(uiSize, "Test"));

        std::vector<void*> blocks;
        // One request more than a chunk holds, so one chunk is filled completely and the next one
        // is started.
        for (std::uint64_t i = 0; i <= uiPerChunk; ++i) blocks.push_back(StaticMemAllocator::allocate(uiSize, "Test"));
        const std::vector<void*> chunks = pClass->getChunkAddresses();
        ASSERT_GE(chunks.size(), 2u);
        // The next-to-last chunk is the one that the first uiPerChunk requests filled, handed out
        // from the top block down to offset 0.
        char* pChunk = static_cast<char*>(chunks[chunks.size() - 2]);
        for (std::uint64_t i = 0; i < uiPerChunk; ++i) {
            ASSERT_EQ(pChunk + (uiPerChunk - 1 - i) * pClass->getBlockSize(), blocks[i]) << i;
        }
        // The extra request takes the top block of the chunk created last.
        EXPECT_EQ(static_cast<char*>(chunks.back()) + (uiPerChunk - 1) * pClass->getBlockSize(), blocks.back());

        for (void* p : blocks) StaticMemAllocator::deallocate(p, uiSize, "Test");
        // The drained blocks go back the same way they were taken, directly to the class
        // allocator.
        for (void* p : drained) StaticMemAllocator::getAllocator()->deallocate(p, uiSize, "Test");
    }
}

// A worker allocates and frees five blocks into its own cache; when the worker exits, the cache
// has to return those blocks to the class without altering the class's counts.
TEST(ThreadCacheTest, ThreadExitGivesTheCacheBackAndKeepsItsCounts) {
    const std::size_t uiSize = 40;
    const std::int64_t iOutstanding = outstanding(uiSize);
    const std::uint64_t uiAllocs = staticClass(uiSize)->getStats().m_uiNumChunkAlloc;
    std::vector<void*> blocks;
    std::size_t uiCachedInThread = 0;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) blocks.push_back(DefaultStaticMemAllocator::allocate(uiSize, "Test"));
        for (void* p : blocks) DefaultStaticMemAllocator::deallocate(p, uiSize, "Test");
        uiCachedInThread = StaticMemAllocator::getThreadCachedBlocks(uiSize);
    });
    worker.join();
    // At least the five freed blocks were sitting in the worker's cache just before it exited.
    EXPECT_GE(uiCachedInThread, 5u);
    // After the join, the five blocks are on the class's shared list rather than lost with the
    // thread.
    EXPECT_TRUE(onSharedFreeList(uiSize, blocks));
    // The five allocations made through the cache are still in the class's counters after the
    // thread has gone.
    EXPECT_EQ(uiAllocs + 5, staticClass(uiSize)->getStats().m_uiNumChunkAlloc);
    EXPECT_EQ(iOutstanding, outstanding(uiSize));
}

// One thread allocates 300 blocks and another frees them; each block must be counted once and must
// end on the shared list after both threads exit.
TEST(ThreadCacheTest, BlocksFreedByAnotherThreadAreNeitherLostNorCountedTwice) {
    const std::size_t uiSize = 72;
    const std::int64_t iOutstanding = outstanding(uiSize);
    std::vector<void*> blocks;
    std::thread producer([&] {
        for (int i = 0; i < 300; ++i) {
            void* p = DefaultStaticMemAllocator::allocate(uiSize, "Test");
            std::memset(p, 0x5A, uiSize);
            blocks.push_back(p);
        }
    });
    producer.join();
    // No address appears twice among the 300 blocks, so no block was handed out twice.
    EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
    // While the 300 blocks are held, the class counts them as outstanding.
    EXPECT_EQ(iOutstanding + 300, outstanding(uiSize));

    std::thread consumer([&] {
        for (void* p : blocks) DefaultStaticMemAllocator::deallocate(p, uiSize, "Test");
    });
    consumer.join();
    EXPECT_EQ(iOutstanding, outstanding(uiSize));
    // Both threads are gone: every block is back on the class's list.
    EXPECT_TRUE(onSharedFreeList(uiSize, blocks));
}

// Six threads pass half of their blocks to the next thread to free; only the first five sizes are
// checked for balance, because 600 bytes has no class.
TEST(ThreadCacheTest, ManyThreadsHandingBlocksToEachOther) {
    const unsigned long sizes[] = {8, 24, 64, 136, 256, 600};
    std::int64_t outstandingBefore[5];
    for (int i = 0; i < 5; ++i) outstandingBefore[i] = outstanding(sizes[i]);

    const unsigned kThreads = 6;
    std::atomic<int> iCorrupted(0);
    std::mutex mailMutex;
    std::vector<std::vector<std::pair<unsigned char*, unsigned long>>> mail(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const unsigned char uiMark = static_cast<unsigned char>(t + 1);
            std::vector<std::pair<unsigned char*, unsigned long>> held;
            for (int round = 0; round < 3000; ++round) {
                const unsigned long uiSize = sizes[(t + round) % 6];
                unsigned char* p = static_cast<unsigned char*>(DefaultStaticMemAllocator::allocate(uiSize, "Test"));
                std::memset(p, uiMark, uiSize);
                held.emplace_back(p, uiSize);
                // Every 24 blocks, the thread checks its marks, sends 12 blocks to the next
                // thread's mailbox, frees the other 12 and frees whatever the previous thread has
                // sent.
                if (held.size() == 24) {
                    for (auto& block : held) {
                        for (unsigned long i = 0; i < block.second; ++i) {
                            if (block.first[i] != uiMark) {
                                ++iCorrupted;
                                break;
                            }
                        }
                    }
                    // Half to the next thread, the rest freed here; then the
                    // blocks the others sent.
                    std::vector<std::pair<unsigned char*, unsigned long>> received;
                    {
                        // The mailbox lock covers both the send and the receive, so no block is
                        // freed twice or dropped between threads.
                        std::lock_guard<std::mutex> guard(mailMutex);
                        auto& next = mail[(t + 1) % kThreads];
                        next.insert(next.end(), held.begin(), held.begin() + 12);
                        // The swap takes everything addressed to this thread and leaves its
                        // mailbox empty in one step.
                        received.swap(mail[t]);
                    }
                    for (std::size_t i = 12; i < held.size(); ++i)
                        DefaultStaticMemAllocator::deallocate(held[i].first, held[i].second, "Test");
                    for (auto& block : received) DefaultStaticMemAllocator::deallocate(block.first, block.second, "Test");
                    held.clear();
                }
            }
            for (auto& block : held) DefaultStaticMemAllocator::deallocate(block.first, block.second, "Test");
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Blocks sent after their receiver's last exchange are still in the mailboxes; the main thread
    // frees them.
    for (auto& box : mail) {
        for (auto& block : box) DefaultStaticMemAllocator::deallocate(block.first, block.second, "Test");
    }
    EXPECT_EQ(0, iCorrupted.load());
    // Every class is back to the balance it had before, despite frees made by threads other than
    // the allocating one.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(outstandingBefore[i], outstanding(sizes[i])) << sizes[i];
}

// Only an unset variable, an empty value or "false" in any case turns accounting off; anything
// else turns it on, including "no", "0" and "false" with a trailing space.
TEST(MemAccountingSwitch, ValuesThatTurnAccountingOn) {
    struct Case {
        const char* szValue;
        bool bOn;
    };
    const Case cases[] = {{nullptr, false}, {"", false}, {"false", false}, {"FALSE", false}, {"FaLsE", false},
                          {"true", true},   {"1", true},  {"no", true},     {"0", true},     {"false ", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.bOn, isMemAccountingValue(c.szValue)) << (c.szValue ? c.szValue : "(unset)");
    }
    // The forced flag agrees with what the switch makes of the variable's current value.
    EXPECT_EQ(isMemAccountingValue(getMemAccountingVarValue().c_str()), isMemAccountingForced());
}

// A configuration whose getParameter leaves every value untouched, so that sConfigure finds no
// parameter set.
class EmptyConfiguration : public ROConfiguration {
public:
    void getParameter(const char*, ParameterValue&) const override {}
};

TEST(MemLeakDetectorTest, ConfiguringAlwaysSucceeds) {
    EmptyConfiguration config;
    // Configuring with no parameters set still succeeds.
    EXPECT_TRUE(MemLeakDetector::sConfigure(config));
    MemLeakDetector::__clear__();
}

// ---------------------------------------------------------------------------
// NoSizeMemAllocator

const SizeClass* staticClassFor(std::size_t in_uiSize) {
    // Maps a header-augmented size to its process-wide class, numbered from 1 as in staticClass.
    return StaticMemAllocator::getAllocator()->getChunkAllocator(MemAllocatorNoT::sGetSizeClass(in_uiSize) - 1);
}

// Checks the two size_t words in front of every block: the first holds the magic value checked
// here, the second the requested size plus the 16-byte header, e.g. 10 + 16 = 26.
TEST(NoSizeMemAllocatorTest, HeaderHoldsMagicAndSizeAndIsInvertedOnRelease) {
    for (std::size_t uiSize : {std::size_t(0), std::size_t(10), std::size_t(100)}) {
        SCOPED_TRACE(uiSize);
        void* p = NoSizeMemAllocator::allocate(uiSize, "NoSizeTest");
        ASSERT_NE(nullptr, p);
        std::size_t* pHeader = static_cast<std::size_t*>(p) - 2;
        EXPECT_EQ(0xA5C7u, pHeader[0]);
        EXPECT_EQ(uiSize + 16, pHeader[1]);
        // The class is chosen from the augmented size, since the header is part of the block.
        const std::uint64_t uiDeallocs = staticClassFor(uiSize + 16)->getStats().m_uiNumChunkDealloc;
        NoSizeMemAllocator::deallocate(p, "NoSizeTest");
        // The block went back to its class (word 0 is its free-list link now).
        EXPECT_EQ(uiDeallocs + 1, staticClassFor(uiSize + 16)->getStats().m_uiNumChunkDealloc);
        // On release the size word is replaced by its bitwise complement, e.g. ~26 for a 10-byte
        // request.
        EXPECT_EQ(static_cast<std::int64_t>(~(uiSize + 16)), static_cast<std::int64_t>(pHeader[1]));
    }
}

// Checks reallocate's rules: it never shrinks, it moves and copies when growing, it frees on a
// zero size and it allocates on a null pointer.
TEST(NoSizeMemAllocatorTest, Reallocate) {
    char* p = static_cast<char*>(NoSizeMemAllocator::allocate(40, "NoSizeTest"));
    std::memset(p, 'x', 40);
    EXPECT_EQ(p, NoSizeMemAllocator::reallocate(p, 8, "NoSizeTest"));   // never shrinks
    EXPECT_EQ(p, NoSizeMemAllocator::reallocate(p, 40, "NoSizeTest"));
    // Growing to 300 needs a bigger block, so the block moves and its first 40 bytes are copied
    // over.
    char* pGrown = static_cast<char*>(NoSizeMemAllocator::reallocate(p, 300, "NoSizeTest"));
    ASSERT_NE(nullptr, pGrown);
    EXPECT_NE(p, pGrown);
    EXPECT_EQ(std::string(40, 'x'), std::string(pGrown, 40));
    // The new header records 300 + 16 = 316.
    EXPECT_EQ(316u, (reinterpret_cast<std::size_t*>(pGrown) - 2)[1]);
    // A zero size releases pGrown and returns null, so no further release is needed.
    EXPECT_EQ(nullptr, NoSizeMemAllocator::reallocate(pGrown, 0, "NoSizeTest"));  // frees

    void* pNew = NoSizeMemAllocator::reallocate(nullptr, 10, "NoSizeTest");
    ASSERT_NE(nullptr, pNew);
    EXPECT_EQ(26u, (static_cast<std::size_t*>(pNew) - 2)[1]);
    NoSizeMemAllocator::deallocate(pNew, "NoSizeTest");
}

// callocate(3, 4) asks for 12 bytes, in the same class as the 12-byte block just dirtied, so it
// gets that block back and must zero it.
TEST(NoSizeMemAllocatorTest, CallocateZeroesAndStrdupCopies) {
    // Dirty a block of the class that callocate will reuse.
    unsigned char* pDirty = static_cast<unsigned char*>(NoSizeMemAllocator::allocate(12, "NoSizeTest"));
    std::memset(pDirty, 0xFF, 12);
    NoSizeMemAllocator::deallocate(pDirty, "NoSizeTest");
    unsigned char* pZero = static_cast<unsigned char*>(NoSizeMemAllocator::callocate(3, 4, "NoSizeTest"));
    ASSERT_NE(nullptr, pZero);
    EXPECT_EQ(pDirty, pZero);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(0, pZero[i]) << i;
    NoSizeMemAllocator::deallocate(pZero, "NoSizeTest");
    // (max / 2) * 3 does not fit in size_t, so callocate returns null instead of a short block.
    EXPECT_EQ(nullptr, NoSizeMemAllocator::callocate(std::numeric_limits<std::size_t>::max() / 2, 3, "NoSizeTest"));

    EXPECT_EQ(nullptr, NoSizeMemAllocator::strdup(nullptr, "NoSizeTest"));
    char* szCopy = NoSizeMemAllocator::strdup("hello", "NoSizeTest");
    ASSERT_NE(nullptr, szCopy);
    EXPECT_STREQ("hello", szCopy);
    // "hello" plus its terminator is 6 bytes, plus the 16-byte header gives 22.
    EXPECT_EQ(22u, (reinterpret_cast<std::size_t*>(szCopy) - 2)[1]);
    NoSizeMemAllocator::deallocate(szCopy, "NoSizeTest");
    // Releasing null does nothing.
    NoSizeMemAllocator::deallocate(nullptr, "NoSizeTest");
    EXPECT_TRUE(NoSizeMemAllocator::initializeClass());
}

// Damaged headers log an assertion and leave the block alone, whether it is released or
// reallocated.
TEST(NoSizeMemAllocatorTest, DamagedHeadersAreReportedAndTheBlockIsNotReleased) {
    struct Case {
        const char* szName;
        std::size_t uiWord0;
        std::size_t uiWord1;
        const char* szAssertion;
    };
    // "released" puts both words in the state a release leaves, and "bad size" records 15, which
    // is smaller than the 16-byte header.
    const Case cases[] = {
        {"bad magic", 0x1234, 48, "Assertion failed (*pMem == s_uiMagicToken)"},
        {"released", ~std::size_t(0xA5C7), ~std::size_t(48), "Assertion failed (*pMem == s_uiMagicToken)"},
        {"bad size", 0xA5C7, 15, "Assertion failed (uiAugmentedSize >= (2 * sizeof(size_t)))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        void* p = NoSizeMemAllocator::allocate(32, "NoSizeTest");
        std::size_t* pHeader = static_cast<std::size_t*>(p) - 2;
        pHeader[0] = c.uiWord0;
        pHeader[1] = c.uiWord1;
        const std::uint64_t uiDeallocs = StaticMemAllocator::getAllocator()->getTotalStats().m_uiNumChunkDealloc;
        LogCapture capture;
        NoSizeMemAllocator::deallocate(p, "NoSizeTest");
        // reallocate checks the same header, returns null and logs the same assertion, which is
        // why two lines are expected.
        EXPECT_EQ(nullptr, NoSizeMemAllocator::reallocate(p, 1000, "NoSizeTest"));
        EXPECT_EQ(2u, capture.count("", c.szAssertion)) << capture.dump();
        // Neither call gave any block back to a class.
        EXPECT_EQ(uiDeallocs, StaticMemAllocator::getAllocator()->getTotalStats().m_uiNumChunkDealloc);
        // Repair and release for real.
        pHeader[0] = 0xA5C7;
        pHeader[1] = 48;
        NoSizeMemAllocator::deallocate(p, "NoSizeTest");
    }
}

TEST(NoSizeMemAllocatorTest, DoubleReleaseIsCaught) {
    void* p = NoSizeMemAllocator::allocate(1000, "NoSizeTest");  // malloc-backed: not reused by a class
    void* pSmall = NoSizeMemAllocator::allocate(50, "NoSizeTest");
    NoSizeMemAllocator::deallocate(pSmall, "NoSizeTest");
    // 66 is 50 plus the 16-byte header, the class that pSmall came from.
    const std::uint64_t uiDeallocs = staticClassFor(66)->getStats().m_uiNumChunkDealloc;
    LogCapture capture;
    // The first release overwrote word 0 with the free-list link, so the magic check fails and the
    // second release is refused.
    NoSizeMemAllocator::deallocate(pSmall, "NoSizeTest");
    EXPECT_TRUE(capture.contains("", "Assertion failed (*pMem == s_uiMagicToken)")) << capture.dump();
    EXPECT_EQ(uiDeallocs, staticClassFor(66)->getStats().m_uiNumChunkDealloc);
    NoSizeMemAllocator::deallocate(p, "NoSizeTest");
}

// A constexpr character array has the linkage needed to serve as the template argument that names
// the account.
inline constexpr char s_szMixinAccount[] = "NoSizeMixin";

// Deriving from the mixin gives the class and its subclasses new and delete through the size-less
// allocator under the account "NoSizeMixin".
class NoSizeObject : public NoSizeMemAllocatorT<s_szMixinAccount> {
public:
    // The virtual destructor lets deleting through a NoSizeObject pointer destroy a NoSizeDerived
    // completely; the block size comes from the header rather than the static type.
    virtual ~NoSizeObject() {}
    char m_data[20];
};

class NoSizeDerived : public NoSizeObject {
public:
    char m_more[60];
};

class NoSizeByMacro {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("NoSizeByMacro")
    int m_i = 7;
};

TEST(NoSizeMemAllocatorTest, ClassLevelAllocationKeepsTheSizeInTheHeader) {
    NoSizeObject* pObject = new NoSizeDerived;
    // The header records the derived object's size, so deleting through the base pointer credits
    // the right class.
    EXPECT_EQ(sizeof(NoSizeDerived) + 16, (reinterpret_cast<std::size_t*>(pObject) - 2)[1]);
    EXPECT_STREQ("NoSizeMixin", NoSizeObject::getAccountName());
    const std::uint64_t uiDeallocs = staticClassFor(sizeof(NoSizeDerived) + 16)->getStats().m_uiNumChunkDealloc;
    delete pObject;  // no size given: the header tells
    EXPECT_EQ(uiDeallocs + 1, staticClassFor(sizeof(NoSizeDerived) + 16)->getStats().m_uiNumChunkDealloc);

    NoSizeByMacro* pByMacro = new NoSizeByMacro;
    EXPECT_EQ(0xA5C7u, (reinterpret_cast<std::size_t*>(pByMacro) - 2)[0]);
    delete pByMacro;
}

// ---------------------------------------------------------------------------
// FixedSizeMemAllocator

// A base allocator that counts what the pool takes and gives back.
struct CountingBase {
    // Counts each call, keeps the account of the most recent one and hands the request to the
    // global operator new.
    static void* allocate(std::size_t in_uiSize, const char* in_szAccount) {
        ++s_iAllocs;
        s_strAccount = in_szAccount;
        return ::operator new(in_uiSize);
    }
    static void deallocate(void* in_p, std::size_t, const char*) {
        ++s_iDeallocs;
        ::operator delete(in_p);
    }
    static int s_iAllocs;
    static int s_iDeallocs;
    static std::string s_strAccount;
};
int CountingBase::s_iAllocs = 0;
int CountingBase::s_iDeallocs = 0;
std::string CountingBase::s_strAccount;

class FixedSizeTest : public ::testing::Test {
protected:
    // The counters are static, so each test resets them before it starts.
    void SetUp() override {
        CountingBase::s_iAllocs = 0;
        CountingBase::s_iDeallocs = 0;
    }
    // ACE_Null_Mutex does no locking, which is enough for these single-threaded cases.
    typedef FixedSizeMemAllocator<ACE_Null_Mutex, CountingBase> Pool;
};

// The first request fixes the pool's block size; later requests up to that size get a full-size
// block, and larger ones are refused.
TEST_F(FixedSizeTest, FirstRequestFixesTheSizeAndFreedBlocksAreReused) {
    LogCapture capture;
    {
        Pool pool;
        void* p1 = pool.allocate(100, "Buffers");
        void* p2 = pool.allocate(60, "Other");
        EXPECT_EQ(100u, pool.getBlockSize());
        EXPECT_EQ(2, CountingBase::s_iAllocs);
        // The base was last called for the 60-byte "Other" request, yet it received "Buffers", the
        // account of the first request.
        EXPECT_EQ("Buffers", CountingBase::s_strAccount);
        pool.deallocate(p1, 100, "Buffers");
        // The freed block is reused, so the base is not called again.
        EXPECT_EQ(p1, pool.allocate(100, "Buffers"));
        EXPECT_EQ(2, CountingBase::s_iAllocs);

        // 101 bytes is more than the fixed 100, so the pool returns null and logs an assertion.
        EXPECT_EQ(nullptr, pool.allocate(101, "Buffers"));
        EXPECT_TRUE(capture.contains("voxmantle.infra.FixedSizeMemAllocator", "Assertion failed (in_uiSize <= m_uiBlockSize)"));
        pool.deallocate(p1, 100, "Buffers");
        pool.deallocate(p2, 100, "Buffers");
        // Released blocks stay on the pool's free list and are not given back to the base while
        // the pool lives.
        EXPECT_EQ(2u, pool.getNumFree());
        EXPECT_EQ(0, CountingBase::s_iDeallocs);
    }
    EXPECT_EQ(2, CountingBase::s_iDeallocs);  // the free list goes back at destruction
    // A balanced pool logs no report about itself at destruction.
    EXPECT_FALSE(capture.contains("voxmantle.infra.FixedSizeMemAllocator", "FixedSizeMemAllocator<")) << capture.dump();
}

TEST_F(FixedSizeTest, DestructionReportsMissingAndSurplusBlocks) {
    LogCapture capture;
    std::vector<void*> leaked;
    {
        Pool pool;
        // Three blocks are never returned, so destruction reports a leak of 3 blocks at ERROR
        // level.
        for (int i = 0; i < 3; ++i) leaked.push_back(pool.allocate(24, "Buffers"));
    }
    EXPECT_TRUE(capture.hasExact("voxmantle.infra.FixedSizeMemAllocator",
                                 "Memory leak in FixedSizeMemAllocator<24> : 3 block(s)", ERROR_LOG_LEVEL))
        << capture.dump();
    // Leaked blocks are not given back to the base, so the test releases them directly to avoid
    // losing them.
    EXPECT_EQ(0, CountingBase::s_iDeallocs);
    for (void* p : leaked) CountingBase::deallocate(p, 24, "Buffers");

    // Rerunning SetUp resets the counters for the second half.
    SetUp();
    capture.clear();
    {
        Pool pool;
        void* p = pool.allocate(24, "Buffers");
        pool.deallocate(p, 24, "Buffers");
        // A surplus release must not make the pool hand out the same block twice; the two requests
        // after it return different blocks.
        pool.deallocate(p, 24, "Buffers");  // once too often: must not be handed out twice
        EXPECT_EQ(p, pool.allocate(24, "Buffers"));
        void* q = pool.allocate(24, "Buffers");
        EXPECT_NE(p, q);
        pool.deallocate(p, 24, "Buffers");
        pool.deallocate(q, 24, "Buffers");
    }
    // The surplus release is reported at destruction as one block released too often.
    EXPECT_TRUE(capture.hasExact("voxmantle.infra.FixedSizeMemAllocator",
                                 "deallocate was called too often in FixedSizeMemAllocator<24> : 1 block(s)",
                                 ERROR_LOG_LEVEL))
        << capture.dump();
    EXPECT_FALSE(capture.contains("voxmantle.infra.FixedSizeMemAllocator", "Memory leak in"));
    // Every block that the base handed out was returned at destruction.
    EXPECT_EQ(CountingBase::s_iAllocs, CountingBase::s_iDeallocs);
}

// The default pool, used by several threads at once; each thread writes its own id into its block,
// yields, and checks that no other thread changed the value.
TEST(FixedSizeConcurrency, ThreadMutexPoolServesSeveralThreads) {
    FixedSizeMemAllocator<> pool;
    std::vector<std::thread> threads;
    std::atomic<int> iBad(0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, &iBad, t] {
            for (int i = 0; i < 2000; ++i) {
                int* p = static_cast<int*>(pool.allocate(32, "FixedSizeTest"));
                *p = t;
                std::this_thread::yield();
                if (*p != t) ++iBad;
                pool.deallocate(p, 32, "FixedSizeTest");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, iBad.load());
    // After the joins, every block the pool obtained is back on its free list.
    EXPECT_EQ(pool.getNumAllocated(), pool.getNumFree());
}

} // namespace
