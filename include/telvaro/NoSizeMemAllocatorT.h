// Class-level allocation through NoSizeMemAllocator, for classes whose
// operator delete gets no size.  Either derive from the mixin:
//
//   inline constexpr char s_szChannelStateAccount[] = "ChannelState";
//   class ChannelState : public Telvaro::NoSizeMemAllocatorT<s_szChannelStateAccount> { ... };
//
// or put TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("ChannelState") in the class body.
// Subclasses inherit the operators and so the account.
#ifndef TELVARO_NOSIZEMEMALLOCATORT_H
#define TELVARO_NOSIZEMEMALLOCATORT_H

#include <telvaro/MemAllocator.h>

#include <cstddef>
#include <new>

namespace Telvaro {

template <const char* Account>
class NoSizeMemAllocatorT {
public:
    static void* operator new(std::size_t in_uiSize) {
        void* const p = NoSizeMemAllocator::allocate(in_uiSize, Account);
        if (!p) throw std::bad_alloc();
        return p;
    }
    static void operator delete(void* in_p) { NoSizeMemAllocator::deallocate(in_p, Account); }

    static const char* getAccountName() { return Account; }
};

} // namespace Telvaro

#define TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR(account)                                   \
    static void* operator new(std::size_t in_uiSize) {                                \
        void* telvaro_p_ = ::Telvaro::NoSizeMemAllocator::allocate(in_uiSize, account); \
        if (!telvaro_p_) throw std::bad_alloc();                                      \
        return telvaro_p_;                                                            \
    }                                                                                 \
    static void operator delete(void* in_p) { ::Telvaro::NoSizeMemAllocator::deallocate(in_p, account); }

#endif
