// Size-class allocation against malloc/free, on one and several threads.
//
// AllocFree: one block allocated and freed at once (the hot free-list head).
// Batch: 64 blocks allocated, then freed (walks the free list and, the first
// time, carves chunks).  Sizes span the first, a middle and the last class.
#include <telvaro/MemAllocator.h>
#include <telvaro/NoSizeMemAllocatorT.h>
#include <telvaro/PerThreadMemAllocator.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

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
VOXMANTLE_ALLOC_BENCH(BM_AllocFree, PerThreadPools);
VOXMANTLE_ALLOC_BENCH(BM_AllocFree, NoSize);
VOXMANTLE_ALLOC_BENCH(BM_Batch, SizeClasses);
VOXMANTLE_ALLOC_BENCH(BM_Batch, Malloc);
VOXMANTLE_ALLOC_BENCH(BM_Batch, PerThreadPools);

} // namespace
