/*
 * Tests the library's reference-counted Handle under both ReferenceCount and TSReferenceCount,
 * ManagedHandle with its releaser, and the CloneableObjPtr, CopiedObjPtr and LimitedObjPtr
 * wrappers. The allocator's allocate and deallocate are redefined here, so every block requested
 * under the two count accounts goes into a shared, mutex-guarded log. Fixtures take a snapshot of
 * that log in SetUp and compare it in TearDown, which lets each test prove that its counts were
 * freed with the size and account they were allocated with. Probe and Shape raise a global live
 * counter in their constructors and lower it in their destructors, so tests can check object
 * lifetimes. A test can also make the next count allocation return null.
 */
#include <telvaro/CloneableObjPtr.h>
#include <telvaro/CopiedObjPtr.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/Handle.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/ManagedHandle.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ReferenceCount.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;

// ---------------------------------------------------------------------------
// Count allocation log.  This program's own definitions of the process-wide
// allocator's two entry points take precedence over the library's (normal
// ELF interposition); they record what the counts ask for and forward to the
// library's implementation.  Only the two count accounts are recorded.
namespace {

// Shared state behind countLog(). Every field except iFailNext is touched only while mutex is
// held. iFailNext is atomic because allocate consumes it before taking the lock, and tests set it
// without locking.
struct CountAllocationLog {
    std::mutex mutex;
    // Maps each live count block to its requested size and account. It is created lazily on the
    // first count allocation, so it is null until then and every reader must check for that.
    std::map<void*, std::pair<std::size_t, std::string>>* pLive = nullptr;
    int iAllocations = 0;
    int iReleases = 0;
    int iMismatches = 0;  // a release with another size or account than its allocation
    // Number of upcoming count allocations to fail by returning null. Each failure lowers it by
    // one, so setting it to 1 fails exactly the next count allocation.
    std::atomic<int> iFailNext{0};
};

// Heap-allocated on first use and never deleted, so the log stays valid for allocator calls made
// while static objects are being destroyed.
CountAllocationLog& countLog() {
    static CountAllocationLog* const s_pLog = new CountAllocationLog;
    return *s_pLog;
}

// A null account is never a count account. Otherwise only an exact match of one of the two names
// is logged, and every other account passes straight through.
bool isCountAccount(const char* in_szAccount) {
    return in_szAccount &&
           (std::strcmp(in_szAccount, "ReferenceCount") == 0 || std::strcmp(in_szAccount, "TSReferenceCount") == 0);
}

typedef void* (*AllocateFcn)(std::size_t, const char*);
typedef void (*DeallocateFcn)(void*, std::size_t, const char*);

// Finds the next definition of in_szSymbol after this program in the dynamic linker's search
// order. It aborts if there is none, because forwarding would otherwise call through a null
// pointer.
template <class F>
F nextDefinition(const char* in_szSymbol) {
    void* p = dlsym(RTLD_NEXT, in_szSymbol);
    if (!p) std::abort();
    return reinterpret_cast<F>(p);
}

} // namespace

void* Telvaro::DefaultStaticMemAllocator::allocate(std::size_t in_uiSize, const char* in_szAccount) {
    // The forwarding target is cached in a function-local static, so dlsym runs only on the first
    // call.
    static const AllocateFcn s_pNext = nextDefinition<AllocateFcn>("_ZN7Telvaro25DefaultStaticMemAllocator8allocateEmPKc");
    // Blocks from other accounts are forwarded without logging and are never made to fail.
    if (!isCountAccount(in_szAccount)) return s_pNext(in_uiSize, in_szAccount);
    CountAllocationLog& log = countLog();
    // Takes one unit of iFailNext with a compare-exchange loop, so concurrent callers fail only as
    // many allocations as were requested. A failed exchange reloads iFail and retries, and the
    // loop ends once the value reaches zero.
    int iFail = log.iFailNext.load();
    while (iFail > 0) {
        if (log.iFailNext.compare_exchange_weak(iFail, iFail - 1)) return nullptr;
    }
    // The real allocation runs outside the lock; only the bookkeeping below is serialized.
    void* p = s_pNext(in_uiSize, in_szAccount);
    std::lock_guard<std::mutex> guard(log.mutex);
    if (!log.pLive) log.pLive = new std::map<void*, std::pair<std::size_t, std::string>>;
    (*log.pLive)[p] = std::make_pair(in_uiSize, std::string(in_szAccount));
    ++log.iAllocations;
    return p;
}

void Telvaro::DefaultStaticMemAllocator::deallocate(void* in_p, std::size_t in_uiSize, const char* in_szAccount) {
    static const DeallocateFcn s_pNext =
        nextDefinition<DeallocateFcn>("_ZN7Telvaro25DefaultStaticMemAllocator10deallocateEPvmPKc");
    // A release counts as a mismatch when its block was never logged, or was logged with another
    // size or account. In every case iReleases rises and the block still goes to the real
    // deallocate, so memory is returned even on a mismatch.
    if (isCountAccount(in_szAccount)) {
        CountAllocationLog& log = countLog();
        std::lock_guard<std::mutex> guard(log.mutex);
        // When pLive is null the iterator is left value-initialized and is never compared, because
        // the condition below tests pLive first.
        auto it = log.pLive ? log.pLive->find(in_p) : decltype(log.pLive->end())();
        if (!log.pLive || it == log.pLive->end() || it->second.first != in_uiSize ||
            it->second.second != in_szAccount) {
            ++log.iMismatches;
        } else {
            log.pLive->erase(it);
        }
        ++log.iReleases;
    }
    s_pNext(in_p, in_uiSize, in_szAccount);
}

namespace {

// Copy of the three counters taken under the lock, so fixtures compare before and after values by
// subtraction.
struct CountSnapshot {
    int iAllocations;
    int iReleases;
    int iMismatches;
};

CountSnapshot countSnapshot() {
    CountAllocationLog& log = countLog();
    std::lock_guard<std::mutex> guard(log.mutex);
    return {log.iAllocations, log.iReleases, log.iMismatches};
}

// The live count blocks recorded under in_szAccount, with their sizes.
std::map<void*, std::size_t> liveCountBlocks(const char* in_szAccount) {
    CountAllocationLog& log = countLog();
    std::lock_guard<std::mutex> guard(log.mutex);
    std::map<void*, std::size_t> blocks;
    if (log.pLive)
        for (const auto& entry : *log.pLive)
            if (entry.second.second == in_szAccount) blocks[entry.first] = entry.second.first;
    return blocks;
}

// The sizes of the blocks in in_now that are not in in_before.
std::vector<std::size_t> newBlocks(const std::map<void*, std::size_t>& in_before,
                                   const std::map<void*, std::size_t>& in_now) {
    // Compares by address only. For example, before {A:16} and now {A:16, B:24} gives {24}. A
    // block freed and then reallocated at an address present in in_before is not reported as new.
    std::vector<std::size_t> vSizes;
    for (const auto& entry : in_now)
        if (!in_before.count(entry.first)) vSizes.push_back(entry.second);
    return vSizes;
}

// ---------------------------------------------------------------------------
// Objects that count their lives.
std::atomic<int> s_iLiveProbes{0};
// Only ever rises, so tests measure deletions as a difference from a saved value, even when the
// live count has returned to its start.
std::atomic<int> s_iDeletedProbes{0};

// Its constructor and destructor adjust the global counters, so any test can see how many Probes
// are alive and how many have been deleted.
class Probe : public virtual Object {
public:
    explicit Probe(int in_iValue = 0) : m_iValue(in_iValue) { ++s_iLiveProbes; }
    ~Probe() override {
        --s_iLiveProbes;
        ++s_iDeletedProbes;
    }
    int m_iValue;
};

class DerivedProbe : public Probe {
public:
    explicit DerivedProbe(int in_iValue = 0) : Probe(in_iValue) {}
};

// Unrelated to Probe, so a dynamic cast from a Probe handle to this type yields an empty handle.
class OtherProbe : public virtual Object {};

// Gives the account name under which each count type's blocks are logged. Only the two
// specializations are defined, so using any other type fails to link.
template <class R>
const char* accountOf();
template <>
const char* accountOf<ReferenceCount>() {
    return "ReferenceCount";
}
template <>
const char* accountOf<TSReferenceCount>() {
    return "TSReferenceCount";
}

// Both count kinds must behave alike for one thread.
template <class R>
class CountedHandleTest : public ::testing::Test {
protected:
    typedef Handle<Probe, R> ProbeHandle;
    typedef Handle<DerivedProbe, R> DerivedHandle;
    typedef Handle<OtherProbe, R> OtherHandle;

    // The counters are globals shared by every test in the process, so each test records its own
    // baselines first.
    void SetUp() override {
        m_iLiveAtStart = s_iLiveProbes.load();
        m_start = countSnapshot();
    }
    void TearDown() override {
        // Every object and every count of the test is gone, each count freed
        // with the size and account it was allocated with.
        EXPECT_EQ(s_iLiveProbes.load(), m_iLiveAtStart);
        const CountSnapshot end = countSnapshot();
        // Equal allocation and release deltas mean no count block leaked. An unchanged mismatch
        // total means each block was freed with its own size and account.
        EXPECT_EQ(end.iAllocations - m_start.iAllocations, end.iReleases - m_start.iReleases);
        EXPECT_EQ(end.iMismatches, m_start.iMismatches);
    }
    // These are deltas since SetUp. newCounts counts every allocation made, not the blocks still
    // live.
    int newCounts() const { return countSnapshot().iAllocations - m_start.iAllocations; }
    int freedCounts() const { return countSnapshot().iReleases - m_start.iReleases; }
    int liveProbes() const { return s_iLiveProbes.load() - m_iLiveAtStart; }

    int m_iLiveAtStart = 0;
    CountSnapshot m_start{};
};

typedef ::testing::Types<ReferenceCount, TSReferenceCount> CountKinds;
TYPED_TEST_SUITE(CountedHandleTest, CountKinds);

// A handle holding null allocates no count, so getReferenceCount reports 0 while unique() still
// holds.
TYPED_TEST(CountedHandleTest, NullHandleHasNoCount) {
    typename TestFixture::ProbeHandle hNull(static_cast<Probe*>(nullptr));
    typename TestFixture::ProbeHandle hCopy(hNull);
    typename TestFixture::ProbeHandle hDefault;
    EXPECT_TRUE(hNull.isNull());
    EXPECT_TRUE(hCopy.unique());
    EXPECT_EQ(hCopy.getReferenceCount(), 0);
    EXPECT_TRUE(hDefault == nullptr);
    EXPECT_EQ(this->newCounts(), 0);
}

TYPED_TEST(CountedHandleTest, LastCopyDeletesObjectAndFreesCountUnderItsAccount) {
    const auto blocksBefore = liveCountBlocks(accountOf<TypeParam>());
    // The handles are created with new so that each one's destruction can be placed exactly
    // between the checks.
    auto* pFirst = new typename TestFixture::ProbeHandle(new Probe(7));
    ASSERT_EQ(this->newCounts(), 1);
    const std::vector<std::size_t> vBlocks = newBlocks(blocksBefore, liveCountBlocks(accountOf<TypeParam>()));
    ASSERT_EQ(vBlocks.size(), 1u);
    // Exactly one new block was logged under the count type's account, and its size is that of the
    // count type itself.
    EXPECT_EQ(vBlocks[0], sizeof(TypeParam));

    auto* pSecond = new typename TestFixture::ProbeHandle(*pFirst);
    EXPECT_EQ(pSecond->get(), pFirst->get());
    EXPECT_EQ(pFirst->getReferenceCount(), 2);
    EXPECT_FALSE(pFirst->unique());

    // Destroying one of the two copies drops the count to 1. Neither the object nor the count is
    // freed yet.
    delete pFirst;
    EXPECT_EQ(this->liveProbes(), 1);
    EXPECT_TRUE(pSecond->unique());
    EXPECT_EQ((*pSecond)->m_iValue, 7);
    EXPECT_EQ(this->freedCounts(), 0);

    delete pSecond;
    EXPECT_EQ(this->liveProbes(), 0);
    EXPECT_EQ(this->freedCounts(), 1);
    EXPECT_TRUE(newBlocks(blocksBefore, liveCountBlocks(accountOf<TypeParam>())).empty());
}

// Resetting the only owner to null deletes the object but keeps its count block at 1. The later
// assignment reuses that block, so newCounts stays at 1.
TYPED_TEST(CountedHandleTest, ResetOfSoleOwnerDeletesObjectAndKeepsItsCount) {
    typename TestFixture::ProbeHandle h(new Probe(1));
    h = nullptr;
    EXPECT_EQ(this->liveProbes(), 0);
    EXPECT_TRUE(h.isNull());
    EXPECT_EQ(h.getReferenceCount(), 1);
    EXPECT_EQ(this->freedCounts(), 0);

    // The same count then serves a new object.
    h = new Probe(2);
    EXPECT_EQ(h->m_iValue, 2);
    EXPECT_EQ(this->newCounts(), 1);
}

// The shared count still belongs to hKeeper, so the reset handle takes a fresh one. That makes two
// counts allocated in total, each at 1.
TYPED_TEST(CountedHandleTest, ResetOfSharedOwnerLeavesOthersAndTakesFreshCount) {
    typename TestFixture::ProbeHandle hKeeper(new Probe(1));
    typename TestFixture::ProbeHandle hReset(hKeeper);

    hReset = nullptr;
    EXPECT_EQ(this->liveProbes(), 1);
    EXPECT_EQ(hKeeper.getReferenceCount(), 1);
    EXPECT_EQ(hReset.getReferenceCount(), 1);
    EXPECT_EQ(this->newCounts(), 2);

    hReset = new Probe(2);
    EXPECT_EQ(this->liveProbes(), 2);
    EXPECT_EQ(hKeeper->m_iValue, 1);
    EXPECT_EQ(hReset->m_iValue, 2);
}

// Assigning the raw pointer already held must not delete the object first. The count stays at 1.
TYPED_TEST(CountedHandleTest, ResetToTheObjectAlreadyHeldKeepsIt) {
    typename TestFixture::ProbeHandle h(new Probe(5));
    Probe* p = h.get();
    h = p;
    EXPECT_EQ(this->liveProbes(), 1);
    EXPECT_EQ(h->m_iValue, 5);
    EXPECT_EQ(h.getReferenceCount(), 1);
}

// Self-assignment, assignment between copies of one object, and a move from a handle to that same
// object change nothing. h1, h2 and hMoved all still hold the object, so the count is 3.
TYPED_TEST(CountedHandleTest, AssigningTheSameObjectChangesNoCount) {
    typename TestFixture::ProbeHandle h1(new Probe);
    typename TestFixture::ProbeHandle h2(h1);
    typename TestFixture::ProbeHandle& hAlias = h1;
    h1 = hAlias;
    h2 = h1;
    EXPECT_EQ(h1.getReferenceCount(), 2);
    typename TestFixture::ProbeHandle hMoved(h1);
    h2 = std::move(hMoved);  // the same object: the source keeps its reference
    EXPECT_EQ(h1.getReferenceCount(), 3);
}

// When hA takes hB's object, hA's old object and its count are freed. Moving hA into hC then
// transfers its reference, so hA has no count and the shared count stays at 2.
TYPED_TEST(CountedHandleTest, AssignmentReleasesTheOldObjectAndSharesTheNew) {
    typename TestFixture::ProbeHandle hA(new Probe(1));
    typename TestFixture::ProbeHandle hB(new Probe(2));
    hA = hB;
    EXPECT_EQ(this->liveProbes(), 1);
    EXPECT_EQ(hA->m_iValue, 2);
    EXPECT_EQ(hB.getReferenceCount(), 2);
    EXPECT_EQ(this->freedCounts(), 1);

    typename TestFixture::ProbeHandle hC(std::move(hA));
    EXPECT_TRUE(hA.isNull());
    EXPECT_EQ(hA.getReferenceCount(), 0);
    EXPECT_EQ(hC.getReferenceCount(), 2);
}

// An object owning the handle it is replaced by: the new reference must be
// taken before the old object goes.
struct Node : public virtual Object {
    // There is one link per count kind, so the same Node serves both typed instantiations.
    Handle<Node, ReferenceCount> hNextPlain;
    Handle<Node, TSReferenceCount> hNextTS;
};

template <class R>
Handle<Node, R>& nextOf(Node& in_node);
template <>
Handle<Node, ReferenceCount>& nextOf<ReferenceCount>(Node& in_node) {
    return in_node.hNextPlain;
}
template <>
Handle<Node, TSReferenceCount>& nextOf<TSReferenceCount>(Node& in_node) {
    return in_node.hNextTS;
}

// Each assignment reads a handle stored inside the object that hHead is about to release. The new
// reference must be taken before that object is dropped. After two steps the first two nodes are
// gone and hHead is the sole owner of the third.
TYPED_TEST(CountedHandleTest, AdvancingAlongAChainOfOwnersIsSafe) {
    Handle<Node, TypeParam> hHead(new Node);
    nextOf<TypeParam>(*hHead) = new Node;
    nextOf<TypeParam>(*nextOf<TypeParam>(*hHead)) = new Node;
    Node* pThird = nextOf<TypeParam>(*nextOf<TypeParam>(*hHead)).get();
    hHead = nextOf<TypeParam>(*hHead);  // the head owns the source
    hHead = nextOf<TypeParam>(*hHead);
    EXPECT_EQ(hHead.get(), pThird);
    EXPECT_TRUE(hHead.unique());
}

// The derived, base and Object handles share one count, which reaches 3. The object lives until
// the last of them, the Object handle, is reset.
TYPED_TEST(CountedHandleTest, BaseConversionSharesTheCount) {
    typename TestFixture::DerivedHandle hDerived(new DerivedProbe(3));
    typename TestFixture::ProbeHandle hBase(hDerived);
    Handle<Object, TypeParam> hObject;
    hObject = hBase;
    EXPECT_EQ(hDerived.getReferenceCount(), 3);
    EXPECT_EQ(static_cast<Probe*>(hDerived.get()), hBase.get());

    hDerived = nullptr;
    hBase = nullptr;
    EXPECT_EQ(this->liveProbes(), 1);
    hObject = nullptr;  // deleted through Object's virtual destructor
    EXPECT_EQ(this->liveProbes(), 0);
}

// A successful cast shares the source's count. A failed cast returns a handle with no count and
// leaves the source's count unchanged; this holds both for the DynamicCast constructor and for
// dynamicHandleCast.
TYPED_TEST(CountedHandleTest, DynamicCastSharesTheCountOrGivesAnEmptyHandle) {
    typename TestFixture::ProbeHandle hBase(new DerivedProbe(4));

    typename TestFixture::DerivedHandle hDerived(hBase, DynamicCast);
    ASSERT_FALSE(hDerived.isNull());
    EXPECT_EQ(hDerived->m_iValue, 4);
    EXPECT_EQ(hBase.getReferenceCount(), 2);

    auto hOther = dynamicHandleCast<typename TestFixture::OtherHandle>(hBase);
    EXPECT_TRUE(hOther.isNull());
    EXPECT_EQ(hOther.getReferenceCount(), 0);
    EXPECT_EQ(hBase.getReferenceCount(), 2);

    typename TestFixture::ProbeHandle hPlain(new Probe);
    typename TestFixture::DerivedHandle hNotDerived(hPlain, DynamicCast);
    EXPECT_TRUE(hNotDerived.isNull());
    EXPECT_EQ(hPlain.getReferenceCount(), 1);
}

// The source holds null but still owns a count of 1. The converted handle gets no count at all.
TYPED_TEST(CountedHandleTest, ConvertingAHandleResetToNullGivesAnEmptyHandle) {
    typename TestFixture::DerivedHandle hDerived(new DerivedProbe);
    hDerived = nullptr;  // keeps its count of 1
    typename TestFixture::ProbeHandle hBase(hDerived);
    EXPECT_EQ(hBase.getReferenceCount(), 0);
    EXPECT_EQ(hDerived.getReferenceCount(), 1);
}

// The next count allocation is forced to fail, so the constructor throws bad_alloc and deletes the
// Probe it was given: one deletion, no leak.
TYPED_TEST(CountedHandleTest, ObjectIsDeletedWhenNoCountCanBeHad) {
    const int iDeletedBefore = s_iDeletedProbes.load();
    countLog().iFailNext = 1;
    EXPECT_THROW(typename TestFixture::ProbeHandle(new Probe), std::bad_alloc);
    EXPECT_EQ(s_iDeletedProbes.load(), iDeletedBefore + 1);

    // A shared owner reset to a new object gives up its reference first.
    typename TestFixture::ProbeHandle hKeeper(new Probe(1));
    // When the allocation for Probe(2) fails, hReset has already given up its share. It is left
    // null, hKeeper is the sole owner, and Probe(2) has been deleted, leaving one live Probe.
    typename TestFixture::ProbeHandle hReset(hKeeper);
    countLog().iFailNext = 1;
    EXPECT_THROW(hReset = new Probe(2), std::bad_alloc);
    EXPECT_TRUE(hReset.isNull());
    EXPECT_EQ(hKeeper.getReferenceCount(), 1);
    EXPECT_EQ(this->liveProbes(), 1);
}

// A fresh count starts at 1. isLocked reports true only between acquireLock and the matching
// releaseLock.
TEST(TSReferenceCountTest, LockedFlagFollowsTheMutex) {
    TSReferenceCount count;
    EXPECT_EQ(count.getCount(), 1);
    EXPECT_FALSE(count.isLocked());
    count.acquireLock();
    EXPECT_TRUE(count.isLocked());
    count.releaseLock();
    EXPECT_FALSE(count.isLocked());
}

// Copies of one thread-safe handle made, assigned, reset and dropped on many
// threads at once: the object goes exactly once, after the last of them.
TEST(TSHandleThreadTest, CopiesOnManyThreadsDeleteTheObjectOnce) {
    // Each thread captures its own copy by value, so the object lives until every thread drops it.
    // hShared is reset right after the start signal, so the main thread's release races with the
    // workers.
    const int iDeletedBefore = s_iDeletedProbes.load();
    const CountSnapshot start = countSnapshot();
    {
        TSHandle<Probe> hShared(new DerivedProbe(9));
        std::atomic<bool> bGo{false};
        std::vector<std::thread> vThreads;
        for (int t = 0; t < 8; ++t) {
            // The lambda is mutable so that the captured hMine can be reset inside it.
            vThreads.emplace_back([hMine = TSHandle<Probe>(hShared), &bGo, t]() mutable {
                while (!bGo.load()) std::this_thread::yield();
                for (int i = 0; i < 2000; ++i) {
                    TSHandle<Probe> hCopy(hMine);
                    TSHandle<Object> hAsObject(hCopy);
                    // The cast goes from Object back down to DerivedProbe. It succeeds because the
                    // object really is a DerivedProbe, so hOther is never null.
                    TSHandle<DerivedProbe> hDerived(hAsObject, DynamicCast);
                    TSHandle<Probe> hOther;
                    hOther = hDerived;
                    // Drops the copy early on about a third of the iterations, which varies the
                    // order in which references are released.
                    if ((i + t) % 3 == 0) hCopy = nullptr;
                    if (hOther->m_iValue != 9) std::abort();
                }
                // Each thread drops its last reference at about the same time.
                hMine = nullptr;
            });
        }
        bGo = true;
        hShared = nullptr;
        for (auto& thread : vThreads) thread.join();
    }
    // Exactly one deletion shows the object was deleted neither twice nor never. The balanced
    // count log shows each count was freed once, with matching size and account.
    EXPECT_EQ(s_iDeletedProbes.load(), iDeletedBefore + 1);
    const CountSnapshot end = countSnapshot();
    EXPECT_EQ(end.iAllocations - start.iAllocations, end.iReleases - start.iReleases);
    EXPECT_EQ(end.iMismatches, start.iMismatches);
}

// ---------------------------------------------------------------------------
// ManagedHandle

template <class H>
class RecordingPool : public HandleManager<H> {
public:
    // Records whether the object was still alive, by comparing the live counter with the baseline
    // set in makeManaged. When m_bKeep is set it stores a copy of the handle, which keeps the
    // object alive after the managed handle is gone.
    bool releaseHandle(H& in_handle) override {
        ++m_iCalls;
        m_bObjectAliveDuringCall = !in_handle.isNull() && s_iLiveProbes.load() > m_iLiveBefore;
        m_pReleased = in_handle.get();
        if (m_bKeep) m_vKept.push_back(in_handle);
        return true;
    }
    int m_iCalls = 0;
    int m_iLiveBefore = 0;
    bool m_bKeep = false;
    bool m_bObjectAliveDuringCall = false;
    typename H::element_type* m_pReleased = nullptr;
    std::vector<H> m_vKept;
};

template <class R>
class ManagedHandleTest : public ::testing::Test {
protected:
    typedef Handle<DerivedProbe, R> DerivedHandle;
    typedef ManagedHandle<DerivedProbe, R> ManagedDerived;
    typedef ManagedHandle<Probe, R> ManagedProbe;

    // The baseline is taken before the DerivedProbe is built, so a live count above it means this
    // object still exists. The Releaser receives the pool and the same plain handle.
    ManagedDerived makeManaged(int in_iValue) {
        m_pool.m_iLiveBefore = s_iLiveProbes.load();
        DerivedHandle h(new DerivedProbe(in_iValue));
        return ManagedDerived(h, new Releaser<DerivedHandle>(&m_pool, h));
    }

    RecordingPool<DerivedHandle> m_pool;
};
TYPED_TEST_SUITE(ManagedHandleTest, CountKinds);

// Copies and a base-typed conversion share one releaser. It runs once, only when the last copy is
// reset, and while the object is still alive.
TYPED_TEST(ManagedHandleTest, LastCopyRunsTheReleaserOnceWhileTheObjectLives) {
    const int iLiveBefore = s_iLiveProbes.load();
    {
        auto hManaged = this->makeManaged(11);
        DerivedProbe* pObject = hManaged.get();
        {
            auto hCopy = hManaged;
            typename TestFixture::ManagedProbe hAsBase(hCopy);
            EXPECT_EQ(hAsBase->m_iValue, 11);
        }
        EXPECT_EQ(this->m_pool.m_iCalls, 0);
        hManaged = typename TestFixture::ManagedDerived();
        EXPECT_EQ(this->m_pool.m_iCalls, 1);
        EXPECT_TRUE(this->m_pool.m_bObjectAliveDuringCall);
        EXPECT_EQ(this->m_pool.m_pReleased, pObject);
    }
    EXPECT_EQ(this->m_pool.m_iCalls, 1);
    EXPECT_EQ(s_iLiveProbes.load(), iLiveBefore);
}

// The pool keeps a copy, so the object outlives the managed handle and the pool's copy ends up as
// its only reference.
TYPED_TEST(ManagedHandleTest, OwnerKeepingTheHandleKeepsTheObject) {
    this->m_pool.m_bKeep = true;
    { auto hManaged = this->makeManaged(12); }
    ASSERT_EQ(this->m_pool.m_vKept.size(), 1u);
    EXPECT_EQ(this->m_pool.m_vKept[0]->m_iValue, 12);
    EXPECT_TRUE(this->m_pool.m_vKept[0].unique());
}

// The dynamic downcast shares the releaser, so resetting hBase does not run it. It runs once, when
// hDerived is also gone. The failed cast to OtherProbe gives a null handle.
TYPED_TEST(ManagedHandleTest, DowncastSharesTheReleaser) {
    {
        typename TestFixture::ManagedProbe hBase(this->makeManaged(13));
        typename TestFixture::ManagedDerived hDerived(hBase, DynamicCast);
        ManagedHandle<OtherProbe, TypeParam> hOther(hBase, DynamicCast);
        EXPECT_EQ(hDerived->m_iValue, 13);
        EXPECT_TRUE(hOther.isNull());
        hBase = typename TestFixture::ManagedProbe();
        EXPECT_EQ(this->m_pool.m_iCalls, 0);
    }
    EXPECT_EQ(this->m_pool.m_iCalls, 1);
}

// Built from a raw pointer with no releaser, it counts references like a plain handle and deletes
// the object when its last copy is reset.
TYPED_TEST(ManagedHandleTest, WithoutReleaserItIsAPlainHandle) {
    const int iLiveBefore = s_iLiveProbes.load();
    typename TestFixture::ManagedProbe h(new Probe(14));
    EXPECT_FALSE(h.hasReleaser());
    auto hCopy = h;
    EXPECT_EQ(h.getReferenceCount(), 2);
    h = typename TestFixture::ManagedProbe();
    hCopy = typename TestFixture::ManagedProbe();
    EXPECT_EQ(s_iLiveProbes.load(), iLiveBefore);
}

// ---------------------------------------------------------------------------
// CloneableObjPtr

class Shape : public virtual Cloneable {
public:
    // Uses the same s_iLiveProbes counter as Probe, so the fixture's balance check covers Shapes
    // and all their clones.
    explicit Shape(int in_iSides) : m_iSides(in_iSides) { ++s_iLiveProbes; }
    Shape(const Shape& in_other) : Cloneable(in_other), m_iSides(in_other.m_iSides) { ++s_iLiveProbes; }
    ~Shape() override { --s_iLiveProbes; }
    // Always builds a plain Shape, so any subclass that does not override this gets a Shape as its
    // clone.
    Cloneable* clone() const override { return new Shape(*this); }
    int m_iSides;
    // Lets a test assign a part of the held object to the pointer that holds that object.
    CloneableObjPtr<Shape> m_pInner;
};

// Forgets to override clone(): its clones are plain Shapes.
class Square : public Shape {
public:
    Square() : Shape(4) {}
};

class CloneableObjPtrTest : public ::testing::Test {
protected:
    void SetUp() override { m_iLiveAtStart = s_iLiveProbes.load(); }
    void TearDown() override { EXPECT_EQ(s_iLiveProbes.load(), m_iLiveAtStart); }
    int m_iLiveAtStart = 0;
};

// Copying clones into a distinct object. releaseControl hands the object to the caller and leaves
// the pointer null, so the test must delete it.
TEST_F(CloneableObjPtrTest, CopyIsADistinctEqualObject) {
    CloneableObjPtr<Shape> pNull;
    CloneableObjPtr<Shape> pNullCopy(pNull);
    EXPECT_TRUE(pNullCopy.isNull());

    CloneableObjPtr<Shape> pTriangle(new Shape(3));
    CloneableObjPtr<Shape> pCopy(pTriangle);
    ASSERT_FALSE(pCopy.isNull());
    EXPECT_NE(pCopy.get(), pTriangle.get());
    EXPECT_EQ(pCopy->m_iSides, 3);

    Shape* pReleased = pCopy.releaseControl();
    EXPECT_TRUE(pCopy.isNull());
    EXPECT_EQ(pReleased->m_iSides, 3);
    delete pReleased;
}

// Self-assignment keeps the same object. Assigning from another pointer stores a fresh clone of
// the source.
TEST_F(CloneableObjPtrTest, AssignmentReplacesByAClone) {
    CloneableObjPtr<Shape> pTarget(new Shape(5));
    CloneableObjPtr<Shape> pSource(new Shape(6));
    Shape* pOld = pTarget.get();
    pTarget = pTarget;
    EXPECT_EQ(pTarget.get(), pOld);
    pTarget = pSource;
    EXPECT_EQ(pTarget->m_iSides, 6);
    EXPECT_NE(pTarget.get(), pSource.get());
    pTarget = CloneableObjPtr<Shape>();
    EXPECT_TRUE(pTarget.isNull());
}

// The source is a member of the object being replaced, so the clone must be made before the old
// object is deleted.
TEST_F(CloneableObjPtrTest, AssigningAPartOfTheHeldObjectIsSafe) {
    CloneableObjPtr<Shape> pOuter(new Shape(1));
    pOuter->m_pInner = CloneableObjPtr<Shape>(new Shape(2));
    pOuter = pOuter->m_pInner;
    EXPECT_EQ(pOuter->m_iSides, 2);
}

// Cloning a Square yields a plain Shape, which the typed pointer rejects. Both copy construction
// and assignment end up null, and the test expects a failed-assertion message at error level in
// the captured log.
TEST_F(CloneableObjPtrTest, CloneOfTheWrongTypeIsReportedAndGivesNull) {
    Telvaro::Test::LogCapture capture;
    CloneableObjPtr<Square> pSquare(new Square);

    CloneableObjPtr<Square> pCopy(pSquare);
    EXPECT_TRUE(pCopy.isNull());
    EXPECT_TRUE(capture.contains("", "Assertion failed (aCP.isNull() || m_ptr)", ERROR_LOG_LEVEL)) << capture.dump();

    CloneableObjPtr<Square> pAssigned(new Square);
    pAssigned = pSquare;
    EXPECT_TRUE(pAssigned.isNull());
    EXPECT_TRUE(capture.contains("", "Assertion failed (rhs.isNull() || m_ptr)", ERROR_LOG_LEVEL)) << capture.dump();
}

// ---------------------------------------------------------------------------
// CopiedObjPtr

struct Counter {
    // Copy constructions and assignments are counted separately, so a test can tell duplicating an
    // object apart from copying into an existing one.
    static int s_iCopies;
    static int s_iAssignments;
    explicit Counter(int in_iValue) : m_iValue(in_iValue) {}
    Counter(const Counter& in_other) : m_iValue(in_other.m_iValue) { ++s_iCopies; }
    Counter& operator=(const Counter& in_other) {
        m_iValue = in_other.m_iValue;
        ++s_iAssignments;
        return *this;
    }
    int m_iValue;
};
int Counter::s_iCopies = 0;
int Counter::s_iAssignments = 0;

// A copy construction duplicates the object, and so does assigning into a null pointer (copies: 1,
// then 2). Assigning into a non-null pointer copy-assigns into the existing object, which keeps
// its address (assignments: 1).
TEST(CopiedObjPtrTest, CopiesDuplicateAndAssignmentsCopyInPlace) {
    Counter::s_iCopies = Counter::s_iAssignments = 0;
    CopiedObjPtr<Counter> pNull;
    CopiedObjPtr<Counter> pNullCopy(pNull);
    EXPECT_TRUE(pNullCopy.isNull());

    CopiedObjPtr<Counter> pA(new Counter(1));
    CopiedObjPtr<Counter> pB(pA);
    EXPECT_NE(pB.get(), pA.get());
    EXPECT_EQ(pB->m_iValue, 1);
    EXPECT_EQ(Counter::s_iCopies, 1);

    CopiedObjPtr<Counter> pC(new Counter(2));
    Counter* pCObject = pC.get();
    pC = pA;  // copy-assigned into the object already there
    EXPECT_EQ(pC.get(), pCObject);
    EXPECT_EQ(pC->m_iValue, 1);
    EXPECT_EQ(Counter::s_iAssignments, 1);

    pNull = pA;  // created
    EXPECT_EQ(pNull->m_iValue, 1);
    EXPECT_EQ(Counter::s_iCopies, 2);

    pC = CopiedObjPtr<Counter>();
    EXPECT_TRUE(pC.isNull());
}

// Deletion policy that counts every object it deletes before deleting it.
struct CountingDelete {
    static int s_iDeletes;
    static void deleteFcn(Counter* in_p) {
        ++s_iDeletes;
        delete in_p;
    }
};
int CountingDelete::s_iDeletes = 0;

// At scope exit both the original and its copy are deleted through the policy, so the count is 2.
TEST(CopiedObjPtrTest, DeletesThroughItsPolicy) {
    CountingDelete::s_iDeletes = 0;
    {
        CopiedObjPtr<Counter, DuplicatePtr<Counter>, CountingDelete> p(new Counter(3));
        auto pCopy = p;
    }
    EXPECT_EQ(CountingDelete::s_iDeletes, 2);
}

// ---------------------------------------------------------------------------
// LimitedObjPtr

TEST(LimitedObjPtrTest, ComparesAddressesAndNeverOwns) {
    // The stack object survives both pointers, which shows they never delete it: after they go,
    // the live count is still one above the baseline.
    const int iLiveBefore = s_iLiveProbes.load();
    DerivedProbe derived(1);
    {
        LimitedObjPtr<DerivedProbe> pDerived(&derived);
        LimitedObjPtr<Probe> pBase(pDerived);
        LimitedObjPtr<Probe> pOther;
        EXPECT_TRUE(pDerived == pBase);
        EXPECT_TRUE(pOther.isNull());
        EXPECT_TRUE(pOther != pBase);
        pOther = &derived;
        EXPECT_TRUE(pOther == pBase);
        EXPECT_EQ(pBase->m_iValue, 1);
    }
    EXPECT_EQ(s_iLiveProbes.load(), iLiveBefore + 1);
}

} // namespace
