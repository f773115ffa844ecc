// Temporary stand-in until the size-class allocator lands.
#include <telvaro/MemAllocator.h>

#include <cstdlib>
#include <new>

namespace Telvaro {
void* DefaultStaticMemAllocator::allocate(std::size_t in_uiSize, const char*) {
    void* p = std::malloc(in_uiSize ? in_uiSize : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void DefaultStaticMemAllocator::deallocate(void* in_p, std::size_t, const char*) { std::free(in_p); }
bool DefaultStaticMemAllocator::isAccountingMemory() { return false; }
bool DefaultStaticMemAllocator::initializeClass() { return true; }
} // namespace Telvaro
