// The process-wide per-thread allocator.
#include <telvaro/AceCleanup.h>
#include <telvaro/MemAllocatorT.h>
#include <telvaro/PerThreadMemAllocator.h>

#include <atomic>
#include <cstdlib>

namespace {

// Set when the ACE object manager has deleted the allocator at exit; later
// calls are served by malloc or dropped.
std::atomic<bool> s_bPerThreadAllocatorGone(false);

} // namespace

// Per-thread allocator with 16 pools, each a MemAllocator with ACE_Thread_Mutex and 32 as its
// template arguments; the private AceCleanupNoT base ties its deletion to the ACE object manager.
class StaticPerThreadMemAllocatorImpl : public Telvaro::PerThreadMemAllocator<Telvaro::MemAllocator<ACE_Thread_Mutex, 32>>,
                                        private Telvaro::AceCleanupNoT {
public:
    static constexpr unsigned long s_uiNumPools = 16;

    static StaticPerThreadMemAllocatorImpl* getInstance() {
        // Built once on first call; function-local static initialisation is thread-safe, and
        // nothing here deletes it.
        static StaticPerThreadMemAllocatorImpl* const s_pAllocator = new StaticPerThreadMemAllocatorImpl;
        return s_pAllocator;
    }

    // Raising the flag lets later allocate and deallocate calls avoid the deleted instance.
    ~StaticPerThreadMemAllocatorImpl() override { s_bPerThreadAllocatorGone.store(true, std::memory_order_release); }

private:
    // Pools log on the product root logger, with leak reporting on.
    StaticPerThreadMemAllocatorImpl()
        : Telvaro::PerThreadMemAllocator<Telvaro::MemAllocator<ACE_Thread_Mutex, 32>>(s_uiNumPools, Telvaro::Logger(),
                                                                                        true) {}
};

namespace Telvaro {

void* StaticPerThreadMemAllocator::allocate(std::size_t in_uiSize, const char* in_szAccount) {
    // After teardown, memory comes from malloc; a zero size asks for one byte.
    if (s_bPerThreadAllocatorGone.load(std::memory_order_acquire)) return std::malloc(in_uiSize ? in_uiSize : 1);
    return StaticPerThreadMemAllocatorImpl::getInstance()->allocate(in_uiSize, in_szAccount);
}

void StaticPerThreadMemAllocator::deallocate(void* in_p, std::size_t in_uiSize, const char* in_szAccount) {
    if (!in_p) return;
    // Frees after teardown are dropped, including blocks from the malloc fallback.
    if (s_bPerThreadAllocatorGone.load(std::memory_order_acquire)) return;
    StaticPerThreadMemAllocatorImpl::getInstance()->deallocate(in_p, in_uiSize, in_szAccount);
}

bool StaticPerThreadMemAllocator::initializeClass() {
    StaticPerThreadMemAllocatorImpl::getInstance();
    return true;
}

} // namespace Telvaro

namespace {

// Builds the instance during this file's static initialisation instead of waiting for the first
// allocation.
[[maybe_unused]] const bool __forced_init_allocator__ = Telvaro::StaticPerThreadMemAllocator::initializeClass();

} // namespace
