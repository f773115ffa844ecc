// Process-wide size-class allocator behind class-level new/delete.
// (Being completed: see the allocator sources in infra/.)
#ifndef TELVARO_MEMALLOCATOR_H
#define TELVARO_MEMALLOCATOR_H

#include <cstddef>

namespace Telvaro {

class DefaultStaticMemAllocator {
public:
    static void* allocate(std::size_t in_uiSize, const char* in_szAccount);
    static void deallocate(void* in_p, std::size_t in_uiSize, const char* in_szAccount);
    static bool isAccountingMemory();
    static bool initializeClass();
};

} // namespace Telvaro

// Gives a class operator new and sized operator delete through
// DefaultStaticMemAllocator under the given account name.
#define TELVARO_CLASS_MEM_ALLOCATOR(account)                                          \
    static void* operator new(std::size_t in_uiSize) {                                \
        return ::Telvaro::DefaultStaticMemAllocator::allocate(in_uiSize, account);    \
    }                                                                                 \
    static void operator delete(void* in_p, std::size_t in_uiSize) {                  \
        ::Telvaro::DefaultStaticMemAllocator::deallocate(in_p, in_uiSize, account);   \
    }

#endif
