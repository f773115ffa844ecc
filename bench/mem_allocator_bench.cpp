// Size-class allocation against malloc/free, on one and several threads.
//
// AllocFree: one block allocated and freed at once (the hot free-list head).
// AllocFreeMixed: the same, the size going round 8, 16, ..., 256 bytes (every
// class in turn).
// Batch: 64 blocks allocated, then freed (walks the free list and, the first
// time, carves chunks).  Sizes span the first, a middle and the last class.
// ProducerConsumer: two threads; the first allocates and passes each block
// through a ring to the second, which frees it (every release comes from
// another thread than the allocation, as with method objects queued to a
// task).
//
// Compare SizeClasses with Malloc at the same size and thread count (run
// pinned to two cores: taskset -c 0,1).
#include <telvaro/MemAllocator.h>
#include <telvaro/NoSizeMemAllocatorT.h>
#include <telvaro/PerThreadMemAllocator.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

const int kBatch = 64;

struct SizeClasses {
    static void* allocate(std::size_t in_uiSize) { return Telvaro::DefaultStaticMemAllocator::allocate(in_uiSize, "Bench"); }
    static void deallocate(void* in_p, std::size_t in_uiSize) {
        Telvaro::DefaultStaticMemAllocator::deallocate(in_p, in_uiSize, "Bench");
    }
};

struct PerThreadPools {
    static void* allocate(std::size_t in_uiSize) { return Telvaro::StaticPerThreadMemAllocator::allocate(in_uiSize, "Bench"); }
    static void deallocate(void* in_p, std::size_t in_uiSize) {
        Telvaro::StaticPerThreadMemAllocator::deallocate(in_p, in_uiSize, "Bench");
    }
};

struct NoSize {
    static void* allocate(std::size_t in_uiSize) { return Telvaro::NoSizeMemAllocator::allocate(in_uiSize, "Bench"); }
    static void deallocate(void* in_p, std::size_t) { Telvaro::NoSizeMemAllocator::deallocate(in_p, "Bench"); }
};

struct Malloc {
    static void* allocate(std::size_t in_uiSize) { return std::malloc(in_uiSize); }
    static void deallocate(void* in_p, std::size_t) { std::free(in_p); }
};

template <class Allocator>
void BM_AllocFree(benchmark::State& state) {
    const std::size_t uiSize = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* p = Allocator::allocate(uiSize);
        benchmark::DoNotOptimize(p);
        Allocator::deallocate(p, uiSize);
    }
    state.SetItemsProcessed(state.iterations());
}

template <class Allocator>
void BM_AllocFreeMixed(benchmark::State& state) {
    std::size_t uiSize = 0;
    for (auto _ : state) {
        uiSize = uiSize == 256 ? 8 : uiSize + 8;
        void* p = Allocator::allocate(uiSize);
        benchmark::DoNotOptimize(p);
        Allocator::deallocate(p, uiSize);
    }
    state.SetItemsProcessed(state.iterations());
}

// A single-producer, single-consumer ring of blocks.
struct BlockRing {
    static const unsigned kSize = 256;
    void* m_blocks[kSize];
    alignas(64) std::atomic<unsigned> m_uiHead{0};  // next to take
    alignas(64) std::atomic<unsigned> m_uiTail{0};  // next to fill
};

template <class Allocator>
void BM_ProducerConsumer(benchmark::State& state) {
    static BlockRing s_ring;
    const std::size_t uiSize = static_cast<std::size_t>(state.range(0));
    if (state.thread_index() == 0) {
        for (auto _ : state) {
            void* p = Allocator::allocate(uiSize);
            benchmark::DoNotOptimize(p);
            const unsigned uiTail = s_ring.m_uiTail.load(std::memory_order_relaxed);
            while (uiTail - s_ring.m_uiHead.load(std::memory_order_acquire) == BlockRing::kSize) std::this_thread::yield();
            s_ring.m_blocks[uiTail % BlockRing::kSize] = p;
            s_ring.m_uiTail.store(uiTail + 1, std::memory_order_release);
        }
    } else {
        for (auto _ : state) {
            const unsigned uiHead = s_ring.m_uiHead.load(std::memory_order_relaxed);
            while (s_ring.m_uiTail.load(std::memory_order_acquire) == uiHead) std::this_thread::yield();
            void* p = s_ring.m_blocks[uiHead % BlockRing::kSize];
            s_ring.m_uiHead.store(uiHead + 1, std::memory_order_release);
            Allocator::deallocate(p, uiSize);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

template <class Allocator>
void BM_Batch(benchmark::State& state) {
    const std::size_t uiSize = static_cast<std::size_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            blocks[i] = Allocator::allocate(uiSize);
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (int i = 0; i < kBatch; ++i) Allocator::deallocate(blocks[i], uiSize);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

#define VOXMANTLE_ALLOC_BENCH(fn, alloc) \
    BENCHMARK_TEMPLATE(fn, alloc)->Arg(8)->Arg(64)->Arg(256)->Threads(1)->Threads(4)->Threads(8)->UseRealTime()

VOXMANTLE_ALLOC_BENCH(BM_AllocFree, SizeClasses);
VOXMANTLE_ALLOC_BENCH(BM_AllocFree, Malloc);
BENCHMARK_TEMPLATE(BM_AllocFreeMixed, SizeClasses)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_AllocFreeMixed, Malloc)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ProducerConsumer, SizeClasses)->Arg(64)->Threads(2)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ProducerConsumer, Malloc)->Arg(64)->Threads(2)->UseRealTime();
VOXMANTLE_ALLOC_BENCH(BM_AllocFree, PerThreadPools);
VOXMANTLE_ALLOC_BENCH(BM_AllocFree, NoSize);
VOXMANTLE_ALLOC_BENCH(BM_Batch, SizeClasses);
VOXMANTLE_ALLOC_BENCH(BM_Batch, Malloc);
VOXMANTLE_ALLOC_BENCH(BM_Batch, PerThreadPools);

} // namespace
