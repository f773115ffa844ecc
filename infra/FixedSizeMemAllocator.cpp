// The non-template part of the fixed-size block pools.
#include <telvaro/FixedSizeMemAllocator.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.FixedSizeMemAllocator")

namespace Telvaro {

// Every template instance logs under the one logger declared by this file.
const Logger& FixedSizeMemAllocatorNoT::sGetLogger() { return *fileScopeLogger(); }

// A nonzero count of blocks never returned is logged as a leak, and a nonzero count of excess
// deallocations is logged separately; zero counts log nothing.
void FixedSizeMemAllocatorNoT::sReportUnbalanced(std::uint64_t in_uiBlockSize, std::uint64_t in_uiMissing,
                                                 std::uint64_t in_uiSurplus) {
    if (in_uiMissing != 0) {
        TELVARO_LOG_ERROR(sGetLogger(), "Memory leak in FixedSizeMemAllocator<" << in_uiBlockSize << "> : " << in_uiMissing
                                                                                << " block(s)");
    }
    if (in_uiSurplus != 0) {
        TELVARO_LOG_ERROR(sGetLogger(), "deallocate was called too often in FixedSizeMemAllocator<"
                                            << in_uiBlockSize << "> : " << in_uiSurplus << " block(s)");
    }
}

} // namespace Telvaro
