// Counts every heap allocation of the benchmark program, so that a
// benchmark can report how many its measured loop makes (the goal is often
// none after warm-up).  It replaces the global operator new and delete:
// include it in exactly one source file of a program.
#ifndef VOXMANTLE_BENCH_ALLOCATIONCOUNTER_H
#define VOXMANTLE_BENCH_ALLOCATIONCOUNTER_H

#include <atomic>
#include <cstdlib>
#include <new>

namespace BenchUtil {
inline std::atomic<long> g_lAllocations{0};

// Allocations made so far by the whole process.
inline long allocationsSoFar() { return g_lAllocations.load(std::memory_order_relaxed); }
} // namespace BenchUtil

// The replaced operators pair malloc with free; GCC 12 still takes the free
// in a replaced delete for a mismatch with new.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t in_uiSize) {
    BenchUtil::g_lAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(in_uiSize ? in_uiSize : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* in_p) noexcept { std::free(in_p); }
void operator delete(void* in_p, std::size_t) noexcept { std::free(in_p); }

#endif
