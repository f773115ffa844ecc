// Non-template part of the hash map.
#include <telvaro/LMHashMap.h>

namespace Telvaro {

const std::uint64_t InternalHashMapNoT::s_uiMaxLinearCapacity;

Fallible<std::uint64_t> InternalHashMapNoT::nextPowerOf2(std::uint64_t in_uiN) {
    if (in_uiN == 0) return Fallible<std::uint64_t>(0);
    const std::uint64_t uiTop = static_cast<std::uint64_t>(1) << 63;
    if (in_uiN > uiTop) return Fallible<std::uint64_t>();
    if (in_uiN == 1) return Fallible<std::uint64_t>(1);
    // Bit width of n - 1 (n >= 2, so n - 1 != 0) gives the exponent.
    const unsigned uiWidth = 64u - static_cast<unsigned>(__builtin_clzll(in_uiN - 1));
    return Fallible<std::uint64_t>(static_cast<std::uint64_t>(1) << uiWidth);
}

} // namespace Telvaro
