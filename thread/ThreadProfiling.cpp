#include <telvaro/ThreadProfiling.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.ProfileTimer")

namespace Telvaro {

std::ostream& operator<<(std::ostream& io_os, const ThreadProfileTimer& in_timer) {
    const double kSecondsPerTick = 1e-7;
    const int64_t i64Kernel = in_timer.getKernelTime();
    const int64_t i64User = in_timer.getUserTime();
    io_os << "kernel=" << static_cast<double>(i64Kernel) * kSecondsPerTick
          << ".user=" << static_cast<double>(i64User) * kSecondsPerTick
          << ".k+u=" << static_cast<double>(i64Kernel + i64User) * kSecondsPerTick;
    return io_os;
}

} // namespace Telvaro
