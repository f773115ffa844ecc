/*
 * Tests the LM containers. LMVector keeps its slots, an element count and an occupancy bitmap in
 * one block. InternalHashMap uses linear probing over an LMVector: capacities are powers of two,
 * and tables of up to 8 slots are filled in order and searched from slot 0 without hashing.
 * LMHashMap creates its table on the first insertion and otherwise passes calls through to it.
 * Tracked counts live elements. IdentityHash makes start slots predictable. probeInvariantHolds
 * checks the layout that lookups and erasures depend on.
 */
#include <telvaro/AccountMemAllocator.h>
#include <telvaro/LMHashMap.h>
#include <telvaro/LMVector.h>
#include <telvaro/MemAllocator.h>

#include "LogCapture.h"
#include "MemAccounting.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

// Bounds for nextPowerOf2: 2^63 is the largest power of two that fits in 64 bits.
const std::uint64_t TOP_BIT = static_cast<std::uint64_t>(1) << 63;
const std::uint64_t ALL_ONES = ~static_cast<std::uint64_t>(0);

// ---------------------------------------------------------------------------
// Helpers

// Counts live instances so that tests see leaks, double destruction and
// elements built into occupied slots.
struct Tracked {
    // Raised by every constructor, including the copy constructor, and lowered by the destructor.
    // Assignment leaves it unchanged. Fixtures reset it in SetUp and expect zero in TearDown.
    static int s_iLive;
    int m_iValue;
    Tracked() : m_iValue(-1) { ++s_iLive; }
    explicit Tracked(int in_iValue) : m_iValue(in_iValue) { ++s_iLive; }
    Tracked(const Tracked& in_other) : m_iValue(in_other.m_iValue) { ++s_iLive; }
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() {
        --s_iLive;
        // Poisons the value, so reading a destroyed element shows -999 instead of stale data.
        m_iValue = -999;
    }
};
int Tracked::s_iLive = 0;

// A key's start slot is the key itself (modulo the capacity); counts calls.
struct IdentityHash {
    // Lets tests check that small tables never hash.
    static std::uint64_t s_uiCalls;
    std::uint64_t operator()(std::uint64_t in_uiKey) const {
        ++s_uiCalls;
        return in_uiKey;
    }
};
std::uint64_t IdentityHash::s_uiCalls = 0;

// Few distinct start slots, so clusters form and wrap.
struct ClusteringHash {
    // Four consecutive keys share one hash. The constant has four zero low bits, so in a 16-slot
    // table the start slot is (key >> 2) * 7 mod 16; keys 4..7 start at 7. The sum wraps past 2^64
    // for keys of 12 and up.
    std::uint64_t operator()(std::uint64_t in_uiKey) const { return (in_uiKey >> 2) * 7 + 0xFFFFFFFFFFFFFFF0ull; }
};

typedef InternalHashMap<std::uint64_t, int, IdentityHash> IdTable;

// Slot indexes in ascending order, which lets two tables' layouts be compared directly.
template <class Table>
std::vector<std::uint64_t> occupiedSlots(const Table& in_table) {
    std::vector<std::uint64_t> result;
    for (std::uint64_t i = 0; i < in_table.capacity(); ++i) {
        if (in_table.getVector().isOccupied(i)) result.push_back(i);
    }
    return result;
}

// The open-addressing invariant: every entry is reachable from its start
// slot without crossing an empty slot, and the count matches the bitmap.
template <class Table, class Hash>
::testing::AssertionResult probeInvariantHolds(const Table& in_table, Hash in_hash) {
    const std::uint64_t uiCapacity = in_table.capacity();
    const std::vector<std::uint64_t> vOccupied = occupiedSlots(in_table);
    if (vOccupied.size() != in_table.size()) {
        return ::testing::AssertionFailure() << "count " << in_table.size() << " but " << vOccupied.size()
                                             << " bits set";
    }
    for (std::uint64_t uiSlot : vOccupied) {
        const auto& key = in_table.entryAt(uiSlot).first;
        // Tables of 8 or fewer slots are searched linearly from slot 0, so every entry's start is
        // 0. Larger tables mask the hash with capacity - 1, e.g. key 30 in 16 slots starts at 14.
        std::uint64_t i = uiCapacity <= 8 ? 0 : (in_hash(key) & (uiCapacity - 1));
        while (i != uiSlot) {
            if (!in_table.getVector().isOccupied(i)) {
                return ::testing::AssertionFailure() << "entry at slot " << uiSlot << " is cut off by empty slot " << i;
            }
            // Wraps to slot 0, since a cluster may run past the last slot.
            i = (i + 1) % uiCapacity;
        }
        // findIndex must return this very slot, which also rules out a second copy of the key
        // earlier on the probe path.
        const auto found = in_table.findIndex(key);
        if (!found.second || found.first != uiSlot) {
            return ::testing::AssertionFailure() << "entry at slot " << uiSlot << " not found there";
        }
    }
    return ::testing::AssertionSuccess();
}

using Telvaro::Test::accountBalance;
using Telvaro::Test::rerunWithAccounting;

// ---------------------------------------------------------------------------
// Capacity rule

TEST(InternalHashMapNoTTest, NextPowerOf2) {
    // 0 stays 0 and powers of two map to themselves. Anything above 2^63 is invalid, because 2^64
    // does not fit.
    const struct {
        std::uint64_t uiN;
        bool bValid;
        std::uint64_t uiValue;
    } cases[] = {
        {0, true, 0},
        {1, true, 1},
        {2, true, 2},
        {3, true, 4},
        {5, true, 8},
        {1024, true, 1024},
        {1025, true, 2048},
        {TOP_BIT - 1, true, TOP_BIT},
        {TOP_BIT, true, TOP_BIT},
        {TOP_BIT + 1, false, 0},
        {ALL_ONES, false, 0},
    };
    for (const auto& c : cases) {
        const Fallible<std::uint64_t> result = InternalHashMapNoT::nextPowerOf2(c.uiN);
        EXPECT_EQ(c.bValid, result.isValid()) << "n=" << c.uiN;
        if (c.bValid) {
            EXPECT_EQ(c.uiValue, result.value()) << "n=" << c.uiN;
        }
    }
}

// Entries -> capacity: what the constructor gives for that many entries, and
// what a map holds after that many insertions from empty.
const struct CapacityCase {
    // Up to 8 entries, a table fills to the next power of two. After that there is headroom, e.g.
    // 13 entries fit in 16 slots but 14 need 32, and 102 fit in 128 but 103 need 256.
    std::uint64_t uiEntries;
    std::uint64_t uiCapacity;
} CAPACITY_CASES[] = {
    {1, 1},    {2, 2},    {3, 4},    {5, 8},     {8, 8},     {9, 16},    {13, 16},
    {14, 32},  {25, 32},  {26, 64},  {51, 64},   {52, 128},  {102, 128}, {103, 256},
};

TEST(InternalHashMapTest, ConstructorCapacity) {
    // Zero entries still gives a table of one slot.
    EXPECT_EQ(1u, (InternalHashMap<std::uint64_t, int, IdentityHash>(0).capacity()));
    for (const CapacityCase& c : CAPACITY_CASES) {
        EXPECT_EQ(c.uiCapacity, (InternalHashMap<std::uint64_t, int, IdentityHash>(c.uiEntries).capacity()))
            << "entries=" << c.uiEntries;
    }
}

TEST(InternalHashMapTest, GrowthByInsertion) {
    LMHashMap<std::uint64_t, int, IdentityHash> map;
    std::uint64_t uiInserted = 0;
    for (const CapacityCase& c : CAPACITY_CASES) {
        // The keys 1000 + 37i are all distinct, so each insertion adds an entry and drives growth
        // step by step through the table's rows.
        for (; uiInserted < c.uiEntries; ++uiInserted) map.insert(1000 + uiInserted * 37, static_cast<int>(uiInserted));
        EXPECT_EQ(c.uiCapacity, map.capacity()) << "after " << c.uiEntries << " insertions";
        EXPECT_EQ(c.uiEntries, map.size());
    }
    for (std::uint64_t i = 0; i < uiInserted; ++i) {
        auto it = map.find(1000 + i * 37);
        ASSERT_NE(map.end(), it);
        EXPECT_EQ(static_cast<int>(i), it->second);
    }
}

TEST(InternalHashMapTest, ReserveBeyondRangeIsReportedAndChangesNothing) {
    // Nine entries give 16 slots, per the capacity table.
    IdTable table(9);
    table.insert(3, 30);
    LogCapture capture;
    // nextPowerOf2 has no valid result for this request, so reserve logs the invalid Fallible use
    // and leaves the table as it is.
    table.reserve(ALL_ONES);
    EXPECT_TRUE(capture.contains("", "Fallible object used in invalid state", ERROR_LOG_LEVEL)) << capture.dump();
    EXPECT_EQ(16u, table.capacity());
    EXPECT_TRUE(table.findIndex(3).second);
}

TEST(InternalHashMapTest, SlotArrayTooLargeForMemoryThrowsAndKeepsTable) {
    IdTable table(9);
    table.insert(3, 30);
    // 2^63 slots: a valid power of two whose byte size does not fit.
    EXPECT_THROW(table.reserve(TOP_BIT / 2), std::bad_alloc);
    // The allocation failure leaves the capacity, count and entries untouched.
    EXPECT_EQ(16u, table.capacity());
    EXPECT_EQ(1u, table.size());
    EXPECT_TRUE(table.findIndex(3).second);
}

// ---------------------------------------------------------------------------
// Hash functions

TEST(LMHashFcnTest, StringBytesAreSignExtended) {
    // The hash starts at 0 and does hash * 5 + byte for each byte, read as a signed char. So
    // "\xff" adds -1, giving all ones, and "a\xff" gives 97 * 5 - 1 = 484.
    const struct {
        std::string strKey;
        std::uint64_t uiHash;
    } cases[] = {
        {"", 0},
        {"a", 97},
        {"ab", 97 * 5 + 98},
        {"abc", (97 * 5 + 98) * 5 + 99},
        {"\xff", ALL_ONES},
        {"\x80", ALL_ONES - 127},
        {"a\xff", 97 * 5 - 1},
        {"\xff" "a", static_cast<std::uint64_t>(-5) + 97},
        {std::string("a\0b", 3), (97 * 5 + 0) * 5 + 98},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.uiHash, LMHashFcn<std::string>()(c.strKey)) << "key of " << c.strKey.size() << " bytes";
        // The const char* hash stops at the first NUL byte, so it is only compared for keys
        // without one.
        if (c.strKey.find('\0') == std::string::npos) {
            EXPECT_EQ(c.uiHash, LMHashFcn<const char*>()(c.strKey.c_str()));
        }
    }
    // A null string hashes like the empty one.
    EXPECT_EQ(0u, LMHashFcn<const char*>()(nullptr));
}

TEST(LMHashFcnTest, CharactersAreSignExtended) {
    EXPECT_EQ(97u, LMHashFcn<char>()('a'));
    EXPECT_EQ(0u, LMHashFcn<char>()('\0'));
    EXPECT_EQ(127u, LMHashFcn<char>()('\x7f'));
    EXPECT_EQ(ALL_ONES - 127, LMHashFcn<char>()('\x80'));
    EXPECT_EQ(ALL_ONES, LMHashFcn<char>()('\xff'));
}

// Sign extension only shows in bits 8 and above: a 512-slot table places the
// key "\xff" at slot 511 (an unsigned byte would give 255).
TEST(LMHashFcnTest, HighByteKeyStartsWhereTheSignedHashSays) {
    // 400 entries need 512 slots, which is beyond linear search.
    InternalHashMap<std::string, int> table(400);
    ASSERT_EQ(512u, table.capacity());
    // The hash of "\xff" is all ones, and all ones & 511 = 511.
    EXPECT_EQ(511u, table.insert("\xff", 1).first);
    EXPECT_EQ(0x180u, table.insert("\x80", 2).first);  // 2^64 - 128 mod 512
    EXPECT_TRUE(table.findIndex("\xff").second);
    // "\x7f" hashes to 127 and is absent; a table that stored bytes without sign extension could
    // confuse the keys.
    EXPECT_FALSE(table.findIndex("\x7f").second);
}

// ---------------------------------------------------------------------------
// LMVector

class LMVectorTest : public ::testing::Test {
protected:
    void SetUp() override { Tracked::s_iLive = 0; }
    void TearDown() override { EXPECT_EQ(0, Tracked::s_iLive) << "elements leaked or destroyed twice"; }
};

// Three-byte elements put the count at an odd offset.
struct ThreeBytes {
    unsigned char m_a[3];
};

// The block holds capacity * sizeof(T) bytes of slots, then the 8-byte count, then capacity / 8 +
// 1 bitmap bytes. For 10 slots of 4 bytes: 40 + 8 + 2 = 50, which is 10*4 + 10/8 + 9.
TEST_F(LMVectorTest, BlockLayout) {
    LMVector<std::uint32_t> v(10);
    EXPECT_EQ(10u * 4 + 10 / 8 + 9, LMVector<std::uint32_t>::getBlockSize(10));
    v.set(0, 0x11111111u);
    v.set(3, 0x33333333u);
    v.set(9, 0x99999999u);
    const unsigned char* pBlock = reinterpret_cast<const unsigned char*>(v.getSlots());
    std::uint64_t uiCount = 0;
    // The count is read with memcpy because its offset need not be aligned.
    std::memcpy(&uiCount, pBlock + 10 * 4, sizeof(uiCount));
    EXPECT_EQ(3u, uiCount);
    EXPECT_EQ(3u, v.size());
    EXPECT_EQ(pBlock + 10 * 4 + 8, v.getBitmap());
    // Slot i is bit i % 8 of byte i / 8. Slots 0 and 3 give 0x01 | 0x08 = 0x09, and slot 9 is bit
    // 1 of byte 1, 0x02.
    EXPECT_EQ(0x09, v.getBitmap()[0]);  // slots 0 and 3
    EXPECT_EQ(0x02, v.getBitmap()[1]);  // slot 9
    std::uint32_t uiSlot3 = 0;
    std::memcpy(&uiSlot3, pBlock + 3 * 4, sizeof(uiSlot3));
    EXPECT_EQ(0x33333333u, uiSlot3);

    LMVector<ThreeBytes> odd(5);
    // 15 slot bytes, so the count starts at the odd offset 15; 5 / 8 is 0, plus the single bitmap
    // byte.
    EXPECT_EQ(5u * 3 + 0 + 9, LMVector<ThreeBytes>::getBlockSize(5));
    odd.set(4, ThreeBytes{{1, 2, 3}});
    odd.set(1, ThreeBytes{{4, 5, 6}});
    const unsigned char* pOdd = reinterpret_cast<const unsigned char*>(odd.getSlots());
    std::memcpy(&uiCount, pOdd + 15, sizeof(uiCount));
    EXPECT_EQ(2u, uiCount);
    EXPECT_EQ(pOdd + 15 + 8, odd.getBitmap());
    // Slots 1 and 4: 0x02 | 0x10 = 0x12.
    EXPECT_EQ(0x12, odd.getBitmap()[0]);

    // A capacity that is a multiple of 8 still has the extra bitmap byte.
    EXPECT_EQ(16u * 4 + 2 + 9, LMVector<std::uint32_t>::getBlockSize(16));
}

TEST_F(LMVectorTest, NewVectorIsEmpty) {
    LMVector<Tracked> none;
    EXPECT_EQ(0u, none.capacity());
    // A vector built without a capacity has no block at all.
    EXPECT_EQ(nullptr, none.getSlots());
    EXPECT_TRUE(none.begin_valid() == none.end());

    LMVector<Tracked> v(20);
    EXPECT_EQ(0u, v.size());
    EXPECT_EQ(0, Tracked::s_iLive);
    // Construction zeroes the bitmap and builds no elements.
    for (std::uint64_t b = 0; b < 20 / 8 + 1; ++b) EXPECT_EQ(0, v.getBitmap()[b]);
    EXPECT_TRUE(v.begin_valid() == v.end());
}

TEST_F(LMVectorTest, BracketReplacesTheElementWithADefaultOne) {
    LMVector<Tracked> v(4);
    v.set(2, Tracked(7));
    EXPECT_EQ(1, Tracked::s_iLive);
    // operator[] destroys the element that was there and builds a default one, so the live count
    // stays 1.
    Tracked& fresh = v[2];
    EXPECT_EQ(-1, fresh.m_iValue);
    EXPECT_EQ(1u, v.size());
    EXPECT_EQ(1, Tracked::s_iLive);

    v[0].m_iValue = 5;  // an empty slot becomes occupied
    EXPECT_EQ(2u, v.size());
    EXPECT_TRUE(v.isOccupied(0));
    EXPECT_EQ(5, v.at(0).m_iValue);
}

// The argument is the element being replaced, so set has to copy it before destroying the old one;
// the 100-character string shows whether it did.
TEST_F(LMVectorTest, SetFromItsOwnElement) {
    LMVector<std::string> v(2);
    v.set(1, std::string(100, 'x'));
    v.set(1, v.at(1));
    EXPECT_EQ(std::string(100, 'x'), v.at(1));
    EXPECT_EQ(1u, v.size());
}

TEST_F(LMVectorTest, BadIndexIsAnError) {
    LMVector<Tracked> v(3);
    v.set(1, Tracked(1));
    EXPECT_THROW(v.at(0), std::out_of_range);
    EXPECT_THROW(v.at(3), std::out_of_range);
    EXPECT_THROW(v[3], std::out_of_range);
    EXPECT_THROW(v.set(100, Tracked(2)), std::out_of_range);
    // erase reports false for an empty slot and for an index past the capacity, and removes
    // nothing.
    EXPECT_FALSE(v.erase(0));
    EXPECT_FALSE(v.erase(3));
    EXPECT_EQ(1u, v.size());
    LMVector<Tracked> none;
    // With no capacity, every index is out of range.
    EXPECT_THROW(none[0], std::out_of_range);
}

TEST_F(LMVectorTest, IterationFollowsTheBitmapAcrossBytes) {
    // The cases cross the byte edges 7/8 and 15/16, use the third byte's last valid bit (19), and
    // include a full vector.
    const std::vector<std::vector<std::uint64_t>> cases = {
        {0, 7, 8, 15, 19},
        {19},
        {1, 2, 3},
        {16},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
    };
    for (const auto& occupied : cases) {
        LMVector<Tracked> v(20);
        for (std::uint64_t i : occupied) v.set(i, Tracked(static_cast<int>(i)));
        std::vector<std::uint64_t> seen;
        for (auto it = v.begin_valid(); it != v.end(); ++it) {
            seen.push_back(v.indexOf(it));
            // Each value equals its index, so a wrong index mapping shows.
            EXPECT_EQ(static_cast<int>(v.indexOf(it)), it->m_iValue);
        }
        EXPECT_EQ(occupied, seen);
    }
}

TEST_F(LMVectorTest, ClearAndDestroy) {
    LMVector<Tracked> v(12);
    for (std::uint64_t i : {0u, 5u, 11u}) v.set(i, Tracked(1));
    Tracked* pSlots = v.getSlots();
    // clear destroys the elements and zeroes the bitmap but keeps the block and capacity; destroy
    // then frees the block.
    v.clear();
    EXPECT_EQ(0, Tracked::s_iLive);
    EXPECT_EQ(0u, v.size());
    EXPECT_EQ(12u, v.capacity());
    EXPECT_EQ(pSlots, v.getSlots());
    EXPECT_EQ(0, v.getBitmap()[0]);
    EXPECT_EQ(0, v.getBitmap()[1]);

    v.set(3, Tracked(3));
    v.destroy();
    EXPECT_EQ(0, Tracked::s_iLive);
    EXPECT_EQ(0u, v.capacity());
    EXPECT_EQ(nullptr, v.getSlots());
    EXPECT_EQ(0u, v.size());
}

TEST_F(LMVectorTest, ReserveKeepsEveryElementAtItsIndex) {
    LMVector<Tracked> v(5);
    for (std::uint64_t i : {0u, 2u, 4u}) v.set(i, Tracked(static_cast<int>(10 + i)));
    Tracked* pSlots = v.getSlots();
    v.reserve(3);  // smaller: nothing
    EXPECT_EQ(pSlots, v.getSlots());
    EXPECT_EQ(5u, v.capacity());

    v.reserve(30);
    EXPECT_EQ(30u, v.capacity());
    EXPECT_EQ(3u, v.size());
    EXPECT_EQ(3, Tracked::s_iLive);
    // Bits 0, 2 and 4: 0x15. The bitmap moved to its new place after the larger slot array.
    EXPECT_EQ(0x15, v.getBitmap()[0]);
    for (std::uint64_t i = 0; i < 30; ++i) {
        EXPECT_EQ(i == 0 || i == 2 || i == 4, v.isOccupied(i)) << i;
    }
    EXPECT_EQ(14, v.at(4).m_iValue);
    v.set(29, Tracked(29));
    // Slot 29 is bit 5 of byte 3: 0x20.
    EXPECT_EQ(0x20, v.getBitmap()[3]);
}

TEST_F(LMVectorTest, CopyAndAssignment) {
    LMVector<Tracked> source(10);
    source.set(1, Tracked(1));
    source.set(9, Tracked(9));

    // The copy gets its own elements, so changing one leaves the source alone.
    LMVector<Tracked> copy(source);
    EXPECT_EQ(10u, copy.capacity());
    EXPECT_EQ(2u, copy.size());
    EXPECT_EQ(9, copy.at(9).m_iValue);
    EXPECT_EQ(0, std::memcmp(source.getBitmap(), copy.getBitmap(), 2));
    copy.at(9).m_iValue = 90;
    EXPECT_EQ(9, source.at(9).m_iValue);

    // A larger target keeps its capacity; the elements land at their index.
    LMVector<Tracked> larger(40);
    larger.set(30, Tracked(30));
    larger = source;
    EXPECT_EQ(40u, larger.capacity());
    EXPECT_EQ(2u, larger.size());
    // The element that only the target held is destroyed; TearDown would catch it if it leaked.
    EXPECT_FALSE(larger.isOccupied(30));
    EXPECT_EQ(1, larger.at(1).m_iValue);

    // A smaller target grows to the source's capacity.
    LMVector<Tracked> smaller(2);
    smaller.set(0, Tracked(0));
    smaller = source;
    EXPECT_EQ(10u, smaller.capacity());
    EXPECT_FALSE(smaller.isOccupied(0));
    EXPECT_EQ(9, smaller.at(9).m_iValue);

    // An empty source (no block) leaves the target empty with its capacity.
    LMVector<Tracked> empty;
    smaller = empty;
    EXPECT_EQ(10u, smaller.capacity());
    EXPECT_EQ(0u, smaller.size());

    const Tracked* pSlots = source.getSlots();
    // Self-assignment keeps the block and the elements.
    source = source;
    EXPECT_EQ(pSlots, source.getSlots());
    EXPECT_EQ(2u, source.size());
}

// ---------------------------------------------------------------------------
// InternalHashMap

TEST(InternalHashMapTest, SmallTablesAreSearchedLinearlyWithoutHashing) {
    // At 8 slots or fewer, entries fill slots 0.. in insertion order and lookups scan them, so the
    // hash is never called.
    LMHashMap<std::uint64_t, int, IdentityHash> map;
    IdentityHash::s_uiCalls = 0;
    for (std::uint64_t k = 0; k < 8; ++k) map.insert(100 + k * 3, static_cast<int>(k));
    EXPECT_EQ(8u, map.capacity());
    EXPECT_EQ(0u, IdentityHash::s_uiCalls);
    const IdTable& table = *map.getTable();
    for (std::uint64_t k = 0; k < 8; ++k) EXPECT_EQ(100 + k * 3, table.entryAt(k).first) << "slot " << k;
    // A missed lookup reports index 8 with false.
    EXPECT_EQ(IdTable::IndexResult(8, false), table.findIndex(5));
    EXPECT_EQ(IdTable::IndexResult(2, true), table.findIndex(106));
    EXPECT_EQ(0u, IdentityHash::s_uiCalls);

    // The ninth entry grows the table to 16 slots, placed by hash: the old
    // entries at their start slots, then 999 (start 7, taken by 103) at 8.
    map.insert(999, 8);
    EXPECT_EQ(16u, map.capacity());
    EXPECT_GT(IdentityHash::s_uiCalls, 0u);
    EXPECT_TRUE(probeInvariantHolds(*map.getTable(), IdentityHash()));
    for (std::uint64_t k = 0; k < 8; ++k) {
        const std::uint64_t uiKey = 100 + k * 3;
        // The eight keys have distinct start slots (key & 15), e.g. 103 at 7. 999 & 15 is also 7,
        // which pushes 999 to slot 8.
        EXPECT_EQ(uiKey, map.getTable()->entryAt(uiKey & 15).first);
    }
    EXPECT_EQ(999u, map.getTable()->entryAt(8).first);
}

TEST(InternalHashMapTest, InsertingAnExistingKeyKeepsTheValue) {
    // One table below the linear-search limit and one above it.
    for (std::uint64_t uiEntries : {1u, 9u}) {
        IdTable table(uiEntries);
        const IdTable::IndexResult first = table.insert(42, 1);
        EXPECT_TRUE(first.second);
        const IdTable::IndexResult again = table.insert(42, 2);
        EXPECT_FALSE(again.second);
        EXPECT_EQ(first.first, again.first);
        // The value is not overwritten by the second insertion.
        EXPECT_EQ(1, table.entryAt(first.first).second);
        EXPECT_EQ(1u, table.size());
    }
}

// A 16-slot table holding the cluster 14 15 | 0 1 2 3 that wraps past the
// last slot: keys 14, 30, 46 and 62 start at slot 14, key 15 at 15, key 0 at 0.
class WrappedClusterTest : public ::testing::Test {
protected:
    // Tracing the inserts: 14 goes to 14; 30 starts at 14 and lands on 15; 46 wraps to 0; 15 finds
    // 15 and 0 taken and goes to 1; 0 goes to 2; 62 goes to 3; 8 goes to its own slot.
    WrappedClusterTest() : m_table(9) {
        for (std::uint64_t k : {14u, 30u, 46u, 15u, 0u, 62u}) m_table.insert(k, static_cast<int>(k));
        m_table.insert(8, 8);  // a separate cluster of one
    }
    std::uint64_t slotOf(std::uint64_t in_uiKey) const { return m_table.findIndex(in_uiKey).first; }
    IdTable m_table;
};

TEST_F(WrappedClusterTest, Layout) {
    ASSERT_EQ(16u, m_table.capacity());
    const std::pair<std::uint64_t, std::uint64_t> expected[] = {{14, 14}, {30, 15}, {46, 0},
                                                                {15, 1},  {0, 2},   {62, 3}};
    for (const auto& e : expected) EXPECT_EQ(e.second, slotOf(e.first)) << "key " << e.first;
}

TEST_F(WrappedClusterTest, EraseInTheMiddleReplacesTheRestOfTheCluster) {
    // Emptying slot 15 pulls the later entries back: 46 moves to 15, 15 to 0, 0 to 1 and 62 to 2.
    // Slot 3 empties, so no entry sits past a gap from its start.
    m_table.erase(m_table.iteratorAt(15));  // key 30
    EXPECT_EQ(6u, m_table.size());
    const std::pair<std::uint64_t, std::uint64_t> expected[] = {{14, 14}, {46, 15}, {15, 0}, {0, 1}, {62, 2}, {8, 8}};
    for (const auto& e : expected) EXPECT_EQ(e.second, slotOf(e.first)) << "key " << e.first;
    EXPECT_FALSE(m_table.getVector().isOccupied(3));
    EXPECT_FALSE(m_table.findIndex(30).second);
    EXPECT_TRUE(probeInvariantHolds(m_table, IdentityHash()));
}

TEST_F(WrappedClusterTest, EveryKeyStaysFindableWhicheverIsErased) {
    for (std::uint64_t victim : {14u, 30u, 46u, 15u, 0u, 62u, 8u}) {
        // A copy per victim, so every erasure starts from the same layout.
        IdTable table(m_table);
        table.erase(table.iteratorAt(table.findIndex(victim).first));
        EXPECT_FALSE(table.findIndex(victim).second) << "erased " << victim;
        for (std::uint64_t k : {14u, 30u, 46u, 15u, 0u, 62u, 8u}) {
            if (k == victim) continue;
            const IdTable::IndexResult r = table.findIndex(k);
            ASSERT_TRUE(r.second) << "key " << k << " lost after erasing " << victim;
            EXPECT_EQ(static_cast<int>(k), table.entryAt(r.first).second);
        }
        EXPECT_TRUE(probeInvariantHolds(table, IdentityHash())) << "erased " << victim;
    }
}

TEST_F(WrappedClusterTest, PositionsThatHoldNothingEraseNothing) {
    // The end position, an empty slot and another table's slot are all ignored.
    m_table.erase(m_table.end());
    m_table.erase(m_table.iteratorAt(5));  // an empty slot
    IdTable other(9);
    other.insert(1, 1);
    m_table.erase(other.iteratorAt(1));  // a slot of another table
    EXPECT_EQ(7u, m_table.size());
    EXPECT_EQ(1u, other.size());
    EXPECT_TRUE(probeInvariantHolds(m_table, IdentityHash()));
}

TEST(InternalHashMapTest, EraseInASmallTableCompactsThePrefix) {
    IdTable table(8);
    for (std::uint64_t k : {50u, 51u, 52u, 53u, 54u}) table.insert(k, 0);
    // Erasing in a linear table shifts the later entries down, which keeps slots 0 to size - 1
    // filled in order.
    table.erase(table.iteratorAt(1));
    const std::uint64_t expected[] = {50, 52, 53, 54};
    for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(expected[i], table.entryAt(i).first);
    EXPECT_FALSE(table.getVector().isOccupied(4));
    table.erase(table.iteratorAt(0));
    EXPECT_EQ(52u, table.entryAt(0).first);
    EXPECT_EQ(3u, table.size());
}

// Random inserts and erasures with a hash that crowds keys into few clusters,
// checked against std::unordered_map.
TEST(InternalHashMapTest, AgreesWithUnorderedMapUnderRandomUse) {
    // A fixed seed makes failures reproducible.
    std::mt19937_64 random(12345);
    LMHashMap<std::uint64_t, std::uint64_t, ClusteringHash> map;
    std::unordered_map<std::uint64_t, std::uint64_t> reference;
    for (int step = 0; step < 20000; ++step) {
        const std::uint64_t uiKey = random() % 300;
        // About a third of the steps erase.
        if (random() % 3 == 0) {
            EXPECT_EQ(reference.erase(uiKey) == 1, map.erase(uiKey)) << "step " << step;
        } else {
            const bool bNew = reference.insert(std::make_pair(uiKey, static_cast<std::uint64_t>(step))).second;
            const auto r = map.insert(uiKey, static_cast<std::uint64_t>(step));
            EXPECT_EQ(bNew, r.second) << "step " << step;
            // As with std::unordered_map, inserting an existing key keeps its old value.
            EXPECT_EQ(reference[uiKey], r.first->second) << "step " << step;
        }
        // The full check is run only every 500 steps, since it walks the whole table.
        if (step % 500 == 0) {
            ASSERT_TRUE(probeInvariantHolds(*map.getTable(), ClusteringHash())) << "step " << step;
        }
    }
    EXPECT_TRUE(probeInvariantHolds(*map.getTable(), ClusteringHash()));
    ASSERT_EQ(reference.size(), map.size());
    for (const auto& e : reference) {
        auto it = map.find(e.first);
        ASSERT_NE(map.end(), it) << "key " << e.first;
        EXPECT_EQ(e.second, it->second);
    }
}

TEST(InternalHashMapTest, ResizeRehashesIntoAPowerOfTwo) {
    IdTable table(9);
    for (std::uint64_t k : {14u, 30u, 46u, 15u, 0u, 62u, 8u}) table.insert(k, static_cast<int>(k));
    // Old slots 0 1 2 3 8 14 15 hold 46 15 0 62 8 14 30; they are placed
    // again in that order, so 46 takes slot 14 before 14 does.
    table.resize(20);
    // Tracing with 32 slots: 46 takes 14; 15, 0 and 8 take their own slots; 62 takes 30; 14 then
    // finds 14 and 15 full and goes to 16; 30 finds 30 full and goes to 31.
    EXPECT_EQ(32u, table.capacity());
    EXPECT_TRUE(probeInvariantHolds(table, IdentityHash()));
    const std::pair<std::uint64_t, std::uint64_t> expected[] = {{46, 14}, {15, 15}, {0, 0},  {62, 30},
                                                                {8, 8},   {14, 16}, {30, 31}};
    for (const auto& e : expected) EXPECT_EQ(e.second, table.findIndex(e.first).first) << "key " << e.first;
    table.resize(4);  // never shrinks
    EXPECT_EQ(32u, table.capacity());
    EXPECT_EQ(7u, table.size());
}

TEST(InternalHashMapTest, AssignmentIsAnExactCopy) {
    IdTable small(9);
    for (std::uint64_t k : {14u, 30u, 46u}) small.insert(k, static_cast<int>(k));
    IdTable large(50);
    large.insert(7, 7);
    ASSERT_EQ(64u, large.capacity());
    large = small;
    // The target takes the source's capacity even when that is smaller than its own.
    EXPECT_EQ(16u, large.capacity());
    EXPECT_EQ(occupiedSlots(small), occupiedSlots(large));
    EXPECT_TRUE(probeInvariantHolds(large, IdentityHash()));
    // Nothing of the target's old contents remains.
    EXPECT_FALSE(large.findIndex(7).second);
}

// ---------------------------------------------------------------------------
// LMHashMap

class LMHashMapTest : public ::testing::Test {
protected:
    // The same leak check as LMVectorTest, here for the values stored in maps.
    void SetUp() override { Tracked::s_iLive = 0; }
    void TearDown() override { EXPECT_EQ(0, Tracked::s_iLive); }
    typedef LMHashMap<std::string, Tracked> Map;
};

TEST_F(LMHashMapTest, NoTableUntilTheFirstInsertion) {
    // Before any insertion, find returns end (equal to a default iterator), and erase and clear do
    // nothing.
    Map map;
    EXPECT_EQ(nullptr, map.getTable());
    EXPECT_TRUE(map.begin() == map.end());
    EXPECT_TRUE(map.find("x") == map.end());
    EXPECT_TRUE(map.find("x") == Map::iterator());
    const Map& constMap = map;
    EXPECT_TRUE(constMap.find("x") == constMap.end());
    map.erase(map.end());
    EXPECT_FALSE(map.erase("x"));
    EXPECT_EQ(0u, map.size());
    map.clear();
    EXPECT_EQ(nullptr, map.getTable());

    const auto r = map.insert("x", Tracked(1));
    ASSERT_NE(nullptr, map.getTable());
    // The first insertion creates a table of one slot.
    EXPECT_EQ(1u, map.capacity());
    EXPECT_TRUE(r.second);
    EXPECT_EQ("x", r.first->first);
    EXPECT_TRUE(r.first == map.find("x"));
    EXPECT_FALSE(map.find("y") == map.find("x"));
    EXPECT_TRUE(map.find("y") == map.end());
}

TEST_F(LMHashMapTest, FindInsertEraseThroughTheFront) {
    Map map;
    for (int i = 0; i < 40; ++i) map.insert("key" + std::to_string(i), Tracked(i));
    EXPECT_EQ(40u, map.size());
    // 40 entries fall between 26 and 51, so the table has 64 slots.
    EXPECT_EQ(64u, map.capacity());

    auto it = map.find("key17");
    ASSERT_NE(map.end(), it);
    it->second.m_iValue = 170;
    EXPECT_EQ(170, map.find("key17")->second.m_iValue);

    // The key exists, so the stored value stays 170 and the argument is only destroyed.
    const auto again = map.insert("key17", Tracked(-5));
    EXPECT_FALSE(again.second);
    EXPECT_EQ(170, again.first->second.m_iValue);

    map.erase(map.find("key3"));
    EXPECT_TRUE(map.erase("key4"));
    EXPECT_FALSE(map.erase("key4"));
    EXPECT_EQ(38u, map.size());
    EXPECT_TRUE(map.find("key3") == map.end());
    for (int i = 5; i < 40; ++i) EXPECT_NE(map.end(), map.find("key" + std::to_string(i))) << i;
    EXPECT_EQ(38, Tracked::s_iLive);

    Map other;
    other.insert("key5", Tracked(5));
    // An iterator from another map is ignored by both maps.
    map.erase(other.find("key5"));  // an iterator of another map
    EXPECT_NE(map.end(), map.find("key5"));
    EXPECT_EQ(1u, other.size());

    map.clear();
    EXPECT_EQ(0u, map.size());
    EXPECT_EQ(64u, map.capacity());
    // clear keeps the table and its capacity; the one live element belongs to other.
    EXPECT_EQ(1, Tracked::s_iLive);
}

TEST_F(LMHashMapTest, IterationGoesInSlotOrder) {
    Map map;
    // Each key ends in a high byte, so the signed hash spreads them; iteration must still follow
    // the slots rather than insertion order.
    for (int i = 0; i < 20; ++i) map.insert(std::string(1, static_cast<char>('a' + i)) + "\xe9", Tracked(i));
    std::vector<std::string> expected;
    const Map::table_type& table = *map.getTable();
    for (std::uint64_t i = 0; i < table.capacity(); ++i) {
        if (table.getVector().isOccupied(i)) expected.push_back(table.entryAt(i).first);
    }
    std::vector<std::string> seen;
    const Map& constMap = map;
    for (Map::const_iterator it = constMap.begin(); it != constMap.end(); ++it) seen.push_back(it->first);
    EXPECT_EQ(expected, seen);
    EXPECT_EQ(20u, seen.size());
}

TEST_F(LMHashMapTest, AssignmentCopiesTableExactly) {
    Map source;
    for (int i = 0; i < 10; ++i) source.insert("k" + std::to_string(i), Tracked(i));

    Map target;
    for (int i = 0; i < 30; ++i) target.insert("other" + std::to_string(i), Tracked(i));
    target = source;
    ASSERT_NE(nullptr, target.getTable());
    // Each map owns its own table object.
    EXPECT_NE(source.getTable(), target.getTable());
    EXPECT_EQ(source.capacity(), target.capacity());
    EXPECT_EQ(occupiedSlots(*source.getTable()), occupiedSlots(*target.getTable()));
    for (std::uint64_t i : occupiedSlots(*source.getTable())) {
        EXPECT_EQ(source.getTable()->entryAt(i).first, target.getTable()->entryAt(i).first);
    }
    target.find("k1")->second.m_iValue = 100;
    EXPECT_EQ(1, source.find("k1")->second.m_iValue);

    Map copy(source);
    EXPECT_EQ(occupiedSlots(*source.getTable()), occupiedSlots(*copy.getTable()));

    const Map::table_type* pTable = target.getTable();
    // Self-assignment keeps the same table.
    target = target;
    EXPECT_EQ(pTable, target.getTable());
    EXPECT_EQ(10u, target.size());

    Map tableless;
    // Assigning a map with no table releases the target's table.
    target = tableless;
    EXPECT_EQ(nullptr, target.getTable());
    EXPECT_EQ(0u, target.size());
    EXPECT_EQ(20, Tracked::s_iLive);  // source and copy
}

// Blocks are charged to "LMVector<T>" (slot arrays, with their exact size)
// and "InternalHashMap" (table objects) and given back in full.
TEST(LMHashMapAccountsTest, BlocksAreChargedToTheirAccounts) {
    // When accounting is off, this suite is run again with accounting on and must report 0.
    if (!DefaultStaticMemAllocator::isAccountingMemory()) {
        EXPECT_EQ(0, rerunWithAccounting("LMHashMapAccountsTest.*"));
        return;
    }
    typedef LMHashMap<std::string, int> Map;
    typedef LMVector<Map::value_type> Vector;
    const std::int32_t iVectors = accountBalance("LMVector<T>");
    const std::int32_t iTables = accountBalance("InternalHashMap");
    {
        Map map;
        EXPECT_EQ(iTables, accountBalance("InternalHashMap"));
        map.insert("a", 1);
        // The first insertion charges the table object and a one-slot vector block.
        EXPECT_EQ(iTables + static_cast<std::int32_t>(sizeof(Map::table_type)), accountBalance("InternalHashMap"));
        EXPECT_EQ(iVectors + static_cast<std::int32_t>(Vector::getBlockSize(1)), accountBalance("LMVector<T>"));
        for (int i = 0; i < 20; ++i) map.insert(std::to_string(i), i);
        ASSERT_EQ(32u, map.capacity());
        // After growing to 32 slots, only the new block is charged, so the old one was given back.
        EXPECT_EQ(iVectors + static_cast<std::int32_t>(Vector::getBlockSize(32)), accountBalance("LMVector<T>"));
        Map copy(map);
        // Assigning an empty map frees the copy's table, so only the original's table is still
        // charged.
        copy = Map();
        EXPECT_EQ(iTables + static_cast<std::int32_t>(sizeof(Map::table_type)), accountBalance("InternalHashMap"));
    }
    // After the scope both accounts are back where they started.
    EXPECT_EQ(iVectors, accountBalance("LMVector<T>"));
    EXPECT_EQ(iTables, accountBalance("InternalHashMap"));
}

} // namespace
