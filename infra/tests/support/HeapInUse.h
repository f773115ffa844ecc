// The bytes of heap the process holds (allocated and not yet freed), for
// tests that check what a structure keeps: the sanitizer run-time's count
// when one is built in, the C library's otherwise.
#ifndef TELVARO_TEST_HEAPINUSE_H
#define TELVARO_TEST_HEAPINUSE_H

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace Telvaro {
namespace Test {

inline std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // Small blocks, and the large ones malloc maps on their own.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

} // namespace Test
} // namespace Telvaro

#endif
