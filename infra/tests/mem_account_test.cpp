// The accounting allocator (on local instances: this process runs in normal
// mode) and the per-thread allocator.
#include <telvaro/AccountMemAllocator.h>
#include <telvaro/FixedSizeMemAllocator.h>
#include <telvaro/ObjectAllocatorBase.h>
#include <telvaro/PerThreadMemAllocator.h>

#include "LogCapture.h"

#include <ace/Null_Mutex.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

// Logger name given to every allocator built in these tests; log checks match captured events
// against it.
const char* const kTestLogger = "voxmantle.test.AccountMemAllocator";

// Renders one account record through its own write(), so tests can compare its printed form as a
// string.
std::string toText(const MemAccountInfo& in_info) {
    std::ostringstream out;
    in_info.write(out);
    return out.str();
}

// Renders a whole name-to-record table through its write(); records appear one per line.
std::string toText(const MemAccountInfoHash& in_hash) {
    std::ostringstream out;
    in_hash.write(out);
    return out.str();
}

// Formats a pointer with operator<<, the same way the expected log texts below embed block
// addresses.
std::string pointerText(const void* in_p) {
    std::ostringstream out;
    out << in_p;
    return out.str();
}

class AccountTest : public ::testing::Test {
protected:
    // Every test gets a fresh allocator, so account ids start at 0 again. The second argument is
    // false here, while the report test passes true to get the destruction-time log.
    AccountTest() : m_allocator(Logger(kTestLogger), false) {}

    // Looks up one account by name. A missing account fails the test through EXPECT_TRUE but still
    // returns a default record, so the test goes on.
    MemAccountInfo info(const char* in_szAccount) const {
        MemAccountInfo result;
        EXPECT_TRUE(m_allocator.getMemAccountInfo(in_szAccount, result)) << in_szAccount;
        return result;
    }
    // Blocks from this allocator carry a two-word header just before the user pointer: word 0
    // holds the account id and word 1 the magic token.
    static std::size_t* header(void* in_p) { return static_cast<std::size_t*>(in_p) - 2; }
    // Release count of one size class, read from that class's chunk allocator statistics.
    std::uint64_t classDeallocs(unsigned long in_uiIndex) const {
        return m_allocator.getChunkAllocator(in_uiIndex)->getStats().m_uiNumChunkDealloc;
    }

    AccountMemAllocator m_allocator;
};

// Ids are handed out in order of first use: "A" gets 0, "B" gets 1, and a second block for "A"
// reuses 0.
TEST_F(AccountTest, AccountsGetIdsInOrderOfFirstUseAndTagEveryBlock) {
    void* pA = m_allocator.allocate(10, "A");
    void* pB = m_allocator.allocate(10, "B");
    void* pA2 = m_allocator.allocate(10, "A");
    EXPECT_EQ(0u, header(pA)[0]);
    EXPECT_EQ(1u, header(pB)[0]);
    EXPECT_EQ(0u, header(pA2)[0]);
    // Word 1 of a live block's header holds the magic token, which matches getMagicToken().
    EXPECT_EQ(0x5A7Cu, header(pA)[1]);
    EXPECT_EQ(0x5A7Cu, AccountMemAllocator::getMagicToken());
    EXPECT_EQ(2u, m_allocator.getNumAccounts());

    // Release marks the header: word 1 becomes the complement of the magic
    // (word 0 turns into the size class's free-list link).
    m_allocator.deallocate(pA, 10, "A");
    // Worked value: ~0x5A7C equals -0x5A7D, which is -23165, so a released header reads as that
    // negative number once cast to a signed 64-bit word.
    EXPECT_EQ(-23165, static_cast<std::int64_t>(header(pA)[1]));
    m_allocator.deallocate(pB, 10, "B");
    m_allocator.deallocate(pA2, 10, "A");
}

TEST_F(AccountTest, BalanceAndMaximumFollowTheRequestedSizes) {
    void* p10 = m_allocator.allocate(10, "Acc");
    void* p20 = m_allocator.allocate(20, "Acc");
    MemAccountInfo record = info("Acc");
    // The balance counts requested bytes: 10 + 20 = 30. The header and the rounding up to a size
    // class are left out of it.
    EXPECT_EQ(30, record.m_iBytesAllocated);
    EXPECT_EQ(30, record.m_iMaxBytesAllocated);
    m_allocator.deallocate(p10, 10, "Acc");
    record = info("Acc");
    EXPECT_EQ(20, record.m_iBytesAllocated);
    // The maximum is a high-water mark, so it stays at 30 after the balance drops to 20.
    EXPECT_EQ(30, record.m_iMaxBytesAllocated);
    EXPECT_EQ("account-id=0 bytes-allocated=20 max-bytes-allocated=30", toText(record));
    m_allocator.deallocate(p20, 20, "Acc");
    EXPECT_EQ(0, info("Acc").m_iBytesAllocated);
}

TEST_F(AccountTest, BlocksComeFromTheClassThatFitsRequestAndHeader) {
    struct Case {
        unsigned long uiSize;
        int iClass;  // -1: malloc
    };
    // Each case is the request size and the expected class index. With the 16-byte header, 1 and 8
    // bytes give 17 and 24, both in class 2; 9 gives 25, in class 3; 240 gives 256, in class 31,
    // the last of 32; 241 gives 257 and goes to malloc. This implies class i holds up to 8 * (i +
    // 1) bytes.
    const Case cases[] = {{1, 2}, {8, 2}, {9, 3}, {240, 31}, {241, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uiSize);
        // Total chunk allocations across all classes, taken before the request; the malloc case
        // must leave it unchanged.
        const std::uint64_t uiAllocs = m_allocator.getTotalStats().m_uiNumChunkAlloc;
        void* p = m_allocator.allocate(c.uiSize, "Sizes");
        ASSERT_NE(nullptr, p);
        // Writes every requested byte. The release below then finds an intact header, which shows
        // the block really spans the request.
        std::memset(p, 0x5A, c.uiSize);
        if (c.iClass >= 0) {
            // Counters add up over the loop, so allocs minus deallocs is the number of live
            // blocks. Exactly one, this block, must be in the expected class.
            EXPECT_EQ(1u, m_allocator.getChunkAllocator(c.iClass)->getStats().m_uiNumChunkAlloc -
                              m_allocator.getChunkAllocator(c.iClass)->getStats().m_uiNumChunkDealloc);
        } else {
            EXPECT_EQ(uiAllocs, m_allocator.getTotalStats().m_uiNumChunkAlloc);
        }
        m_allocator.deallocate(p, c.uiSize, "Sizes");
    }
    // A zero-byte request yields null and leaves the account's balance as it was.
    EXPECT_EQ(nullptr, m_allocator.allocate(0, "Sizes"));
    EXPECT_EQ(0, info("Sizes").m_iBytesAllocated);
}

TEST_F(AccountTest, NullAccountIsReportedAndCountedUnderDefault) {
    LogCapture capture;
    // A null account name logs a failed assertion at error level. The bytes are then charged to
    // the "DEFAULT" account instead of being refused.
    void* p = m_allocator.allocate(12, nullptr);
    EXPECT_TRUE(capture.contains(kTestLogger, "Assertion failed (in_szAccountName != 0)", ERROR_LOG_LEVEL))
        << capture.dump();
    EXPECT_EQ(12, info("DEFAULT").m_iBytesAllocated);
    // The release is debited from the account recorded in the header, so DEFAULT returns to 0.
    m_allocator.deallocate(p, 12, nullptr);  // no name given: no complaint
    EXPECT_EQ(0, info("DEFAULT").m_iBytesAllocated);

    capture.clear();
    MemAccountInfo out;
    // A null name makes the lookup return false and log the same assertion text.
    EXPECT_FALSE(m_allocator.getMemAccountInfo(static_cast<const char*>(nullptr), out));
    EXPECT_TRUE(capture.contains(kTestLogger, "Assertion failed (in_szAccountName != 0)"));
    out.m_uiAccountId = 77;
    // An unknown name returns false and leaves the output record untouched: the sentinel 77
    // survives.
    EXPECT_FALSE(m_allocator.getMemAccountInfo("NoSuchAccount", out));
    EXPECT_EQ(77u, out.m_uiAccountId);
}

TEST_F(AccountTest, ReleaseUnderAnotherNameDebitsTheRecordedAccount) {
    void* p = m_allocator.allocate(16, "Owner");
    m_allocator.allocate(1, "Other") ? void() : void();  // "Other" exists with 1 byte
    LogCapture capture;
    // The header says "Owner" but the caller says "Other". The allocator logs the mismatch and
    // trusts the header.
    m_allocator.deallocate(p, 16, "Other");
    const std::string strExpected = "inconsistent account : memory at " + pointerText(p) +
                                    " is from account Owner while the call to deallocate was passed Other";
    EXPECT_TRUE(capture.hasExact(kTestLogger, strExpected, ERROR_LOG_LEVEL)) << capture.dump();
    EXPECT_EQ(0, info("Owner").m_iBytesAllocated);
    EXPECT_EQ(1, info("Other").m_iBytesAllocated);
}

TEST_F(AccountTest, ForeignOrReleasedHeadersAreReportedAndDropped) {
    void* pReal = m_allocator.allocate(8, "Acc");  // account 0 exists
    struct Case {
        const char* szName;
        std::size_t uiWord0;
        std::size_t uiWord1;
        const char* szAssertion;
        bool bInvalidIdMessage;
    };
    // Each case is a fake header: word 0 (account id), word 1 (magic), the assertion expected, and
    // whether the invalid-id message follows. Only account 0 exists, so id 5 is out of range. The
    // "released" case copies what a freed header looks like, with an all-ones link and the
    // complemented magic.
    const Case cases[] = {
        {"id beyond the table", 5, 0x5A7C, "Assertion failed (uiMemAccountId < m_memAccountVector.size())", true},
        {"released", ~std::size_t(0), ~std::size_t(0x5A7C), "Assertion failed (uiMemAccountId < m_memAccountVector.size())", true},
        {"bad magic", 0, 0x1234, "Assertion failed (*(pSizeT+1) == getMagicToken())", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        // A stack buffer stands in for a block. The user pointer is two words in, so block[0] and
        // block[1] act as the header.
        alignas(16) std::size_t block[8] = {c.uiWord0, c.uiWord1, 0, 0, 0, 0, 0, 0};
        void* p = block + 2;
        const std::uint64_t uiDeallocs = m_allocator.getTotalStats().m_uiNumChunkDealloc;
        LogCapture capture;
        m_allocator.deallocate(p, 8, "Acc");
        EXPECT_TRUE(capture.contains(kTestLogger, c.szAssertion, ERROR_LOG_LEVEL)) << capture.dump();
        std::ostringstream invalidId;
        invalidId << "deallocating memory at " << p << " that has an invalid memory account id : " << c.uiWord0;
        EXPECT_EQ(c.bInvalidIdMessage, capture.hasExact(kTestLogger, invalidId.str(), ERROR_LOG_LEVEL))
            << capture.dump();
        // A rejected release debits nothing: the real 8-byte block keeps "Acc" at 8.
        EXPECT_EQ(8, info("Acc").m_iBytesAllocated);
        // No chunk is returned to any size class.
        EXPECT_EQ(uiDeallocs, m_allocator.getTotalStats().m_uiNumChunkDealloc);
        // The release writes no free-list link, so word 0 keeps the value the case put there.
        EXPECT_EQ(c.uiWord0, block[0]);  // untouched
    }

    // A second release of a real block is caught the same way.
    m_allocator.deallocate(pReal, 8, "Acc");
    const std::uint64_t uiDeallocs = m_allocator.getTotalStats().m_uiNumChunkDealloc;
    LogCapture capture;
    // After the first release the header holds a free-list link and the complemented magic. Only
    // the common assertion prefix is checked, because the link value depends on the free list.
    m_allocator.deallocate(pReal, 8, "Acc");
    EXPECT_TRUE(capture.contains(kTestLogger, "Assertion failed (", ERROR_LOG_LEVEL)) << capture.dump();
    EXPECT_EQ(0, info("Acc").m_iBytesAllocated);
    EXPECT_EQ(uiDeallocs, m_allocator.getTotalStats().m_uiNumChunkDealloc);
}

TEST_F(AccountTest, RecordsCanBeReadAllAtOnce) {
    MemAccountInfoHash all;
    // A stale entry shows that the table-wide lookup clears its output first. With no accounts
    // yet, it returns false and leaves the table empty.
    all["stale"] = MemAccountInfo();
    EXPECT_FALSE(m_allocator.getMemAccountInfo(all));
    EXPECT_TRUE(all.empty());

    void* pSmall = m_allocator.allocate(5, "Small");
    void* pLarge = m_allocator.allocate(9, "Large");
    m_allocator.deallocate(pSmall, 5, "Small");
    EXPECT_TRUE(m_allocator.getMemAccountInfo(all));
    ASSERT_EQ(2u, all.size());
    // Both ways of reading a record give the same values, even for an account whose balance went
    // back to 0.
    EXPECT_EQ(info("Small"), all["Small"]);
    EXPECT_EQ(info("Large"), all["Large"]);
    // Large is listed first even though Small has id 0, so the printed table is not in id order.
    // Lines are joined by newlines with no trailing newline.
    EXPECT_EQ("Large : account-id=1 bytes-allocated=9 max-bytes-allocated=9\n"
              "Small : account-id=0 bytes-allocated=0 max-bytes-allocated=5",
              toText(all));
    m_allocator.deallocate(pLarge, 9, "Large");
}

TEST(MemAccountInfoTest, EqualityAndPrintedForms) {
    MemAccountInfo a;
    a.m_uiAccountId = 3;
    a.m_iBytesAllocated = 4;
    a.m_iMaxBytesAllocated = 5;
    MemAccountInfo b = a;
    EXPECT_EQ(a, b);
    b.m_iMaxBytesAllocated = 6;
    EXPECT_NE(a, b);
    // LargerMaxBytes is true only when the first record's maximum is strictly larger: 6 against 5.
    EXPECT_TRUE(MemAccountInfo::LargerMaxBytes()(b, a));
    EXPECT_FALSE(MemAccountInfo::LargerMaxBytes()(a, b));

    std::ostringstream named;
    MemAccountInfoWithName(a, "Name").write(named);
    EXPECT_EQ("Name : account-id=3 bytes-allocated=4 max-bytes-allocated=5", named.str());
    // An empty table prints as an empty string.
    EXPECT_EQ("", toText(MemAccountInfoHash()));
}

TEST(MemAccountInfoTest, TotalsBeyondThirtyTwoBitsAreClampedNotWrapped) {
    MemAccountInfoWithMutex account;
    // 3,000,000,000 exceeds INT32_MAX (2,147,483,647), so both visible fields saturate at
    // INT32_MAX.
    account.credit(3000000000ULL);
    EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), account.m_iBytesAllocated);
    EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), account.m_iMaxBytesAllocated);
    // 3,000,000,000 - 2,999,999,990 = 10. This exact result shows the real total is kept beyond 32
    // bits, and only the visible field is clamped.
    account.debit(2999999990ULL);
    EXPECT_EQ(10, account.m_iBytesAllocated);  // the exact balance was kept
    // The exact balance becomes 10 - 3,000,000,000 = -2,999,999,990. That is below INT32_MIN, so
    // the visible field clamps to INT32_MIN.
    account.debit(3000000000ULL);
    EXPECT_EQ(std::numeric_limits<std::int32_t>::min(), account.m_iBytesAllocated);
}

TEST(AccountStringTest, HashAndEquality) {
    EXPECT_EQ(0u, AccountMemAllocator::String::sHash(nullptr));
    EXPECT_EQ(0u, AccountMemAllocator::String::sHash(""));
    // The hash is h = 5 * h + c from 0. For "ab": 97, then 5 * 97 + 98 = 583. Null and "" both
    // give 0.
    EXPECT_EQ(5u * 'a' + 'b', AccountMemAllocator::String::sHash("ab"));
    // Characters are signed, so 0xff adds -1 to 0, which wraps to the largest 64-bit value.
    EXPECT_EQ(std::numeric_limits<std::uint64_t>::max(), AccountMemAllocator::String::sHash("\xff"));  // signed bytes

    const AccountMemAllocator::String a("Name");
    AccountMemAllocator::String copy(a);
    // A copy owns its own buffer, so the pointers differ, yet the copy compares equal.
    EXPECT_NE(a.c_str(), copy.c_str());
    EXPECT_TRUE(a == copy);
    // A borrowed string compares equal to an owning one with the same text.
    EXPECT_TRUE(a == AccountMemAllocator::String::sBorrow("Name"));
    EXPECT_FALSE(a == AccountMemAllocator::String("Nam"));
    // "Ab" and "B]" share a hash: the texts decide.
    ASSERT_EQ(AccountMemAllocator::String::sHash("Ab"), AccountMemAllocator::String::sHash("B]"));
    EXPECT_FALSE(AccountMemAllocator::String("Ab") == AccountMemAllocator::String("B]"));
    copy = AccountMemAllocator::String("Other");
    EXPECT_STREQ("Other", copy.c_str());
    // Assignment replaces both the text and the cached hash.
    EXPECT_EQ(AccountMemAllocator::String::sHash("Other"), copy.getHash());
}

TEST(AccountReport, StatisticsAndLeaksAreLoggedWhenTheAllocatorGoes) {
    LogCapture capture;
    {
        // With true as the second argument, destruction logs each account's maximum at debug
        // level. It also warns about each account with a non-zero balance and each size class with
        // live chunks.
        AccountMemAllocator allocator(Logger(kTestLogger), true);
        void* p = allocator.allocate(30, "Balanced");
        allocator.deallocate(p, 30, "Balanced");
        allocator.allocate(8, "Leaky");  // left unfreed
    }
    EXPECT_TRUE(capture.hasExact(kTestLogger, "Memory Account Balanced : max_bytes = 30", DEBUG_LOG_LEVEL))
        << capture.dump();
    EXPECT_TRUE(capture.hasExact(kTestLogger, "Memory Account Leaky : max_bytes = 8", DEBUG_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(kTestLogger, "Memory Account Leaky : balance = 8 byte(s)", WARN_LOG_LEVEL));
    // A balanced account gets no balance line; only nonzero balances are warned about.
    EXPECT_FALSE(capture.contains(kTestLogger, "Memory Account Balanced : balance"));
    // The size classes report too: 8 bytes plus the header live in the 24-byte class.
    EXPECT_TRUE(capture.hasExact(kTestLogger, "Memory leak in 24 bytes ChunkAllocator", WARN_LOG_LEVEL));
    // The balanced 30-byte block (46 with its header) was returned, so only one class reports a
    // leak.
    EXPECT_EQ(1u, capture.count(kTestLogger, "Memory leak in"));

    // Accounts are listed in order of first use.
    const std::vector<Telvaro::Test::CapturedEvent> maxLines = capture.find(kTestLogger, "max_bytes", DEBUG_LOG_LEVEL);
    ASSERT_EQ(2u, maxLines.size());
    // The first max_bytes line names "Balanced", the account used first.
    EXPECT_THAT(maxLines[0].strMessage, ::testing::HasSubstr("Balanced"));
}

TEST(AccountConcurrency, ParallelUseKeepsEveryBalance) {
    AccountMemAllocator allocator(Logger(kTestLogger), false);
    const char* const accounts[] = {"T0", "T1", "T2", "Shared"};
    std::vector<std::thread> threads;
    // Six threads share one allocator. Thread t starts its rotation at account t % 4, so all four
    // accounts are touched concurrently from the start.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&allocator, &accounts, t] {
            struct Held {
                void* p;
                unsigned long uiSize;
                const char* szAccount;
            };
            std::vector<Held> held;
            for (int i = 0; i < 1500; ++i) {
                const char* szAccount = accounts[(t + i) % 4];
                // Sizes run from 8 to 47 bytes, so the blocks span several size classes.
                const unsigned long uiSize = 8 + (i % 40);
                held.push_back(Held{allocator.allocate(uiSize, szAccount), uiSize, szAccount});
                // Blocks are released in batches of 8 and once more on the last iteration. 1500 =
                // 187 * 8 + 4, so that final batch frees the last 4 blocks and nothing is left
                // held.
                if (held.size() == 8 || i == 1499) {
                    for (const Held& block : held) allocator.deallocate(block.p, block.uiSize, block.szAccount);
                    held.clear();
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    MemAccountInfoHash all;
    ASSERT_TRUE(allocator.getMemAccountInfo(all));
    // Each account ends at a zero balance with a positive maximum. The four ids are exactly 0 to
    // 3, with no gap or duplicate, whatever thread registered an account first.
    EXPECT_EQ(4u, all.size());
    std::set<std::uint64_t> ids;
    for (const auto& entry : all) {
        EXPECT_EQ(0, entry.second.m_iBytesAllocated) << entry.first;
        EXPECT_GT(entry.second.m_iMaxBytesAllocated, 0) << entry.first;
        ids.insert(entry.second.m_uiAccountId);
    }
    EXPECT_EQ((std::set<std::uint64_t>{0, 1, 2, 3}), ids);
}

// ---------------------------------------------------------------------------
// PerThreadMemAllocator

typedef PerThreadMemAllocator<MemAllocator<ACE_Thread_Mutex, 32>> PoolAllocator;

// Fixture over 16 pools, each a 32-class size-class allocator behind a thread mutex; false again
// suppresses the destruction report.
class PerThreadTest : public ::testing::Test {
protected:
    PerThreadTest() : m_allocator(16, Logger(kTestLogger), false) {}

    // Per-thread blocks also carry a two-word header: word 0 points at the owning pool and word 1
    // holds this allocator's own magic token.
    static void** header(void* in_p) { return static_cast<void**>(in_p) - 2; }
    // Release count summed over all size classes of one pool.
    std::uint64_t deallocs(unsigned long in_uiPool) const {
        return m_allocator.getPool(in_uiPool)->getTotalStats().m_uiNumChunkDealloc;
    }

    PoolAllocator m_allocator;
};

TEST_F(PerThreadTest, HeaderNamesThePoolOfTheAllocatingThread) {
    void* p = m_allocator.allocate(24, "Test");
    ASSERT_NE(nullptr, p);
    // The owner word is the pool chosen for the calling thread.
    EXPECT_EQ(m_allocator.getPool(m_allocator.getPoolIndex()), header(p)[0]);
    EXPECT_EQ(reinterpret_cast<void*>(0x5A7D), header(p)[1]);
    // 24 bytes plus the header come from the 40-byte class of that pool.
    EXPECT_EQ(1u, m_allocator.getPool(m_allocator.getPoolIndex())->getChunkAllocator(4)->getStats().m_uiNumChunkAlloc);
    m_allocator.deallocate(p, 24, "Test");
    // A null pointer is accepted by release.
    m_allocator.deallocate(nullptr, 24, "Test");

    // An empty request still gets a tagged header-only block.
    void* pEmpty = m_allocator.allocate(0, "Test");
    ASSERT_NE(nullptr, pEmpty);
    EXPECT_EQ(reinterpret_cast<void*>(0x5A7D), header(pEmpty)[1]);
    const std::uint64_t uiDeallocs = deallocs(m_allocator.getPoolIndex());
    m_allocator.deallocate(pEmpty, 0, "Test");
    // Releasing the header-only block is counted in this thread's pool.
    EXPECT_EQ(uiDeallocs + 1, deallocs(m_allocator.getPoolIndex()));
}

TEST_F(PerThreadTest, ABlockGoesBackToThePoolThatAllocatedIt) {
    // Threads alive at the same time have distinct identifiers; one of them
    // is bound to pick another pool than this thread.
    const int kThreads = 16;
    std::vector<void*> blocks(kThreads, nullptr);
    std::vector<unsigned long> pools(kThreads, 0);
    std::atomic<int> iReady(0);
    std::vector<std::thread> threads;
    // Every thread waits until all 16 have started, so they are alive together when they pick a
    // pool and allocate.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, &blocks, &pools, &iReady, t] {
            ++iReady;
            while (iReady.load() < kThreads) std::this_thread::yield();
            pools[t] = m_allocator.getPoolIndex();
            blocks[t] = m_allocator.allocate(100, "Test");
        });
    }
    for (std::thread& thread : threads) thread.join();

    const unsigned long uiMyPool = m_allocator.getPoolIndex();
    int iOther = -1;
    for (int t = 0; t < kThreads && iOther < 0; ++t) {
        if (pools[t] != uiMyPool) iOther = t;
    }
    ASSERT_GE(iOther, 0);
    // The block made by the other thread names that thread's pool, even though that thread has
    // already exited.
    EXPECT_EQ(m_allocator.getPool(pools[iOther]), header(blocks[iOther])[0]);
    const std::uint64_t uiMine = deallocs(uiMyPool);
    const std::uint64_t uiTheirs = deallocs(pools[iOther]);
    // The main thread releases a block it did not allocate. The release is counted in the owning
    // pool and not in the caller's pool.
    m_allocator.deallocate(blocks[iOther], 100, "Test");
    EXPECT_EQ(uiMine, deallocs(uiMyPool));
    EXPECT_EQ(uiTheirs + 1, deallocs(pools[iOther]));
    // The remaining blocks are released so no pool is left with live chunks.
    for (int t = 0; t < kThreads; ++t) {
        if (t != iOther) m_allocator.deallocate(blocks[t], 100, "Test");
    }
}

TEST_F(PerThreadTest, ThreadsSpreadOverThePools) {
    std::vector<unsigned long> indexes(16);
    std::atomic<int> iReady(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([this, &indexes, &iReady, t] {
            indexes[t] = m_allocator.getPoolIndex();
            ++iReady;
            while (iReady.load() < 16) std::this_thread::yield();  // all alive at once: distinct ids
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Sixteen live threads must land in more than four distinct pools.
    EXPECT_GT(std::set<unsigned long>(indexes.begin(), indexes.end()).size(), 4u);
}

TEST_F(PerThreadTest, DamagedHeadersAreReportedAndTheBlockDropped) {
    enum Owner { eNONE, eOWN, eFOREIGN };
    struct Case {
        const char* szName;
        Owner eOwner;
        std::uintptr_t uiWord1;
        const char* szAssertion;
    };
    // Each case damages one header check: a null owner, the account allocator's magic in place of
    // this allocator's, and an owner word pointing at a plain int that is no pool.
    const Case cases[] = {
        {"no owner", eNONE, 0x5A7D, "Assertion failed (*ppAllocator != 0)"},
        {"bad magic", eOWN, 0x5A7C,
         "Assertion failed (*(ppAllocator + 1) == reinterpret_cast<AllocatorPtr> (getMagicToken()))"},
        {"foreign owner", eFOREIGN, 0x5A7D, "Assertion failed (isOwnPool(*ppAllocator))"},
    };
    int iNotAPool = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        void* p = m_allocator.allocate(16, "Test");
        void* pSaved = header(p)[0];
        // The real owner is saved so the header can be restored and the block released properly
        // after the rejected attempt.
        header(p)[0] = c.eOwner == eNONE ? nullptr : (c.eOwner == eOWN ? pSaved : &iNotAPool);
        header(p)[1] = reinterpret_cast<void*>(c.uiWord1);
        const std::uint64_t uiDeallocs = deallocs(m_allocator.getPoolIndex());
        LogCapture capture;
        m_allocator.deallocate(p, 16, "Test");
        EXPECT_TRUE(capture.contains("", c.szAssertion)) << capture.dump();
        // A rejected release returns nothing to the pool.
        EXPECT_EQ(uiDeallocs, deallocs(m_allocator.getPoolIndex()));
        header(p)[0] = pSaved;
        header(p)[1] = reinterpret_cast<void*>(0x5A7D);
        // With the header restored, this release succeeds, so the loop leaves no live blocks.
        m_allocator.deallocate(p, 16, "Test");
    }
}

TEST_F(PerThreadTest, SecondReleaseIsCaught) {
    void* pFirst = m_allocator.allocate(16, "Test");
    void* pSecond = m_allocator.allocate(16, "Test");
    m_allocator.deallocate(pFirst, 16, "Test");
    m_allocator.deallocate(pSecond, 16, "Test");  // its link now points at pFirst's block
    const std::uint64_t uiDeallocs = deallocs(m_allocator.getPoolIndex());
    LogCapture capture;
    m_allocator.deallocate(pSecond, 16, "Test");
    m_allocator.deallocate(pFirst, 16, "Test");  // its link is null
    // Both releases are rejected, one for each assertion, and neither is counted as a dealloc.
    EXPECT_EQ(2u, capture.count("", "Assertion failed (")) << capture.dump();
    EXPECT_EQ(uiDeallocs, deallocs(m_allocator.getPoolIndex()));
}

TEST(PerThreadAllocatorShape, AtLeastOnePool) {
    PoolAllocator allocator(0, Logger(kTestLogger), false);
    // Asking for zero pools still yields one pool, and every thread maps to index 0.
    EXPECT_EQ(1u, allocator.getNumPools());
    EXPECT_EQ(0u, allocator.getPoolIndex());
    void* p = allocator.allocate(8, "Test");
    allocator.deallocate(p, 8, "Test");
}

TEST(PerThreadConcurrency, BlocksFreedByAnotherThread) {
    PoolAllocator allocator(16, Logger(kTestLogger), false);
    const int kBlocks = 4000;
    std::vector<void*> slots(kBlocks, nullptr);
    std::atomic<int> iProduced(0);
    // The producer writes each block's index into it before publishing the count with release
    // ordering. The consumer's acquire load therefore sees both the slot pointer and the stored
    // value.
    std::thread producer([&] {
        for (int i = 0; i < kBlocks; ++i) {
            // Sizes run from 4 to 200 bytes. With the header that is at most 216, inside the 32
            // classes.
            int* p = static_cast<int*>(allocator.allocate(sizeof(int) * (1 + i % 50), "Test"));
            *p = i;
            slots[i] = p;
            iProduced.store(i + 1, std::memory_order_release);
        }
    });
    int iBad = 0;
    std::thread consumer([&] {
        for (int i = 0; i < kBlocks; ++i) {
            while (iProduced.load(std::memory_order_acquire) <= i) std::this_thread::yield();
            if (*static_cast<int*>(slots[i]) != i) ++iBad;
            allocator.deallocate(slots[i], sizeof(int) * (1 + i % 50), "Test");
        }
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(0, iBad);
    ChunkAllocatorNoT::Stats total;
    for (unsigned long i = 0; i < allocator.getNumPools(); ++i) total += allocator.getPool(i)->getTotalStats();
    // Over all pools together, every chunk allocated was released once, even though every release
    // ran on a different thread from the allocation.
    EXPECT_EQ(total.m_uiNumChunkAlloc, total.m_uiNumChunkDealloc);
}

TEST(StaticPerThreadMemAllocatorTest, RoundTrip) {
    // The static allocator is set up once before use; allocate and deallocate are static calls.
    EXPECT_TRUE(StaticPerThreadMemAllocator::initializeClass());
    void* p = StaticPerThreadMemAllocator::allocate(48, "Test");
    ASSERT_NE(nullptr, p);
    // Its blocks carry the same per-thread magic in header word 1.
    EXPECT_EQ(reinterpret_cast<void*>(0x5A7D), (static_cast<void**>(p) - 2)[1]);
    std::memset(p, 0, 48);
    StaticPerThreadMemAllocator::deallocate(p, 48, "Test");
    StaticPerThreadMemAllocator::deallocate(nullptr, 48, "Test");
}


// ---------------------------------------------------------------------------
// Object stores

// A class that takes its instances from a store given at creation.
class Stored {
public:
    // Placement form: the store chosen at creation is passed to the shared entry point. A null
    // result becomes std::bad_alloc, so a constructor never runs on null.
    static void* operator new(std::size_t in_uiSize, LimitedObjPtr<ObjectAllocatorBase> in_store) {
        void* p = ObjectAllocatorBase::getObjectStore(in_uiSize, "Stored", in_store);
        if (!p) throw std::bad_alloc();
        return p;
    }
    // Sized delete: the size comes from the dynamic type through the virtual destructor, and the
    // header tells which store gets the block back.
    static void operator delete(void* in_p, std::size_t in_uiSize) {
        ObjectAllocatorBase::deallocateObjectStore(in_p, in_uiSize, "Stored");
    }
    // Matches the placement form, for a constructor that throws.
    static void operator delete(void* in_p, LimitedObjPtr<ObjectAllocatorBase>) {
        // No size is passed here, so the size of Stored itself is used.
        ObjectAllocatorBase::deallocateObjectStore(in_p, sizeof(Stored), "Stored");
    }
    // Virtual so that deleting through a Stored pointer reports the derived object's size to
    // operator delete.
    virtual ~Stored() {}
    char m_data[24];
};

class StoredDerived : public Stored {
public:
    char m_more[40];
};

// Object-store blocks keep the owning store pointer two words before the object and the magic one
// word before it.
ObjectAllocatorBase* ownerOf(const void* in_p) { return static_cast<ObjectAllocatorBase* const*>(in_p)[-2]; }
std::size_t magicOf(const void* in_p) { return static_cast<const std::size_t*>(in_p)[-1]; }

TEST(ObjectStoreTest, WithoutAStoreBlocksComeFromTheDefaultAllocator) {
    // With no store, the block comes from the static default allocator and the owner word stays
    // null.
    void* p = ObjectAllocatorBase::getObjectStore(40, "Stored", nullptr);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(nullptr, ownerOf(p));
    EXPECT_EQ(0x1234u, magicOf(p));
    EXPECT_EQ(0x1234u, ObjectAllocatorBase::getMagicToken());
    const ChunkAllocatorNoT::Stats before =
        StaticMemAllocator::getAllocator()->getChunkAllocator(6)->getStats();  // 40 + 16 bytes
    ObjectAllocatorBase::deallocateObjectStore(p, 40, "Stored");
    EXPECT_EQ(before.m_uiNumChunkDealloc + 1,
              StaticMemAllocator::getAllocator()->getChunkAllocator(6)->getStats().m_uiNumChunkDealloc);

    // A second release finds no magic and is dropped.
    LogCapture capture;
    // The first release removed the magic, so this release logs an assertion and returns nothing,
    // and the class's dealloc count stays one above the snapshot.
    ObjectAllocatorBase::deallocateObjectStore(p, 40, "Stored");
    EXPECT_TRUE(capture.contains("", "Assertion failed (*(pBlock+1) == ObjectAllocatorBase::getMagicToken())"))
        << capture.dump();
    EXPECT_EQ(before.m_uiNumChunkDealloc + 1,
              StaticMemAllocator::getAllocator()->getChunkAllocator(6)->getStats().m_uiNumChunkDealloc);
}

TEST(ObjectStoreTest, FallbackRefusesHeadersItDidNotWrite) {
    struct Case {
        const char* szName;
        bool bOwner;
        std::size_t uiMagic;
        const char* szAssertion;
    };
    // The fallback release accepts only headers with a null owner and the object magic. A nonzero
    // owner or another magic is refused.
    const Case cases[] = {
        {"names a store", true, 0x1234, "Assertion failed (*in_pBlock == 0)"},
        {"bad magic", false, 0x4321, "Assertion failed (*(in_pBlock+1) == ObjectAllocatorBase::getMagicToken())"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        alignas(16) std::size_t block[6] = {c.bOwner ? std::size_t(0x1000) : 0, c.uiMagic, 0, 0, 0, 0};
        LogCapture capture;
        ObjectAllocatorBase::deallocateBlockFallbackAllocator(reinterpret_cast<ObjectAllocatorBase**>(block), 48, "Stored");
        EXPECT_TRUE(capture.contains("", c.szAssertion)) << capture.dump();
        // A refused header keeps its magic word as it was.
        EXPECT_EQ(c.uiMagic, block[1]);  // dropped, not released
    }
}

TEST(ObjectStoreTest, AStoreOverASizeClassPoolTakesItsBlocksBack) {
    MemAllocator<ACE_Thread_Mutex, 32> pool(Logger(kTestLogger), false);
    ObjectAllocatorNonStaticImpl<MemAllocator<ACE_Thread_Mutex, 32>> store(pool);
    Stored* pObject = new (LimitedObjPtr<ObjectAllocatorBase>(&store)) StoredDerived;
    EXPECT_EQ(&store, ownerOf(pObject));
    EXPECT_EQ(0x1234u, magicOf(pObject));
    // The index is derived from the derived type's size plus the 16-byte header. The minus one
    // converts to the index used by getChunkAllocator.
    const unsigned long uiClass = MemAllocatorNoT::sGetSizeClass(sizeof(StoredDerived) + 16) - 1;
    EXPECT_EQ(1u, pool.getChunkAllocator(uiClass)->getStats().m_uiNumChunkAlloc);
    delete pObject;  // sized delete with the derived size
    // The block returns to the same class it came from, which shows the sized delete received the
    // derived size.
    EXPECT_EQ(1u, pool.getChunkAllocator(uiClass)->getStats().m_uiNumChunkDealloc);

    // Another store's block is refused.
    ObjectAllocatorNonStaticImpl<MemAllocator<ACE_Thread_Mutex, 32>> otherStore(pool);
    void* p = store.getObjectStore(8, "Stored");
    LogCapture capture;
    // deallocateBlock takes the header pointer and a size that includes the header: 8 + 16 = 24.
    // The owner word names the first store, not this one, so it refuses.
    otherStore.deallocateBlock(static_cast<ObjectAllocatorBase**>(p) - 2, 24, "Stored");
    EXPECT_TRUE(capture.contains("", "Assertion failed (*in_pBlock == this)")) << capture.dump();
    // The shared entry point reads the owner word and hands the block back to the first store,
    // leaving the pool balanced.
    ObjectAllocatorBase::deallocateObjectStore(p, 8, "Stored");
    EXPECT_EQ(pool.getTotalStats().m_uiNumChunkAlloc, pool.getTotalStats().m_uiNumChunkDealloc);
}

TEST(ObjectStoreTest, AStoreOverAFixedSizePoolReusesItsBlocks) {
    FixedSizeMemAllocator<ACE_Null_Mutex> pool;
    ObjectAllocatorNonStaticImpl<FixedSizeMemAllocator<ACE_Null_Mutex>> store(pool);
    Stored* pFirst = new (LimitedObjPtr<ObjectAllocatorBase>(&store)) Stored;
    // The fixed-size pool takes its block size from the first request: the object plus the 16-byte
    // header.
    EXPECT_EQ(sizeof(Stored) + 16, pool.getBlockSize());
    delete pFirst;
    Stored* pSecond = new (LimitedObjPtr<ObjectAllocatorBase>(&store)) Stored;
    // The freed block is handed out again, so the pool has made only one block; after the second
    // delete that one block is free.
    EXPECT_EQ(pFirst, pSecond);
    EXPECT_EQ(1u, pool.getNumAllocated());
    delete pSecond;
    EXPECT_EQ(1u, pool.getNumFree());
}

} // namespace
