// Test helper: a process with no file descriptor left, or only a few, for
// as long as the object lives.  The soft descriptor limit is lowered just
// above what is open and the rest is filled with /dev/null; the destructor
// closes them and restores the limit.  One test thread at a time.
#ifndef TELVARO_TEST_FDLIMIT_H
#define TELVARO_TEST_FDLIMIT_H

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>

#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace Telvaro {
namespace Test {

class FewFreeDescriptors {
public:
    // in_uiFree descriptors stay free (opening more fails with EMFILE).
    explicit FewFreeDescriptors(std::size_t in_uiFree) {
        if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0) throw std::runtime_error("getrlimit");
        rlimit lowered = m_saved;
        lowered.rlim_cur = highestOpen() + 1 + 64;
        if (lowered.rlim_cur > m_saved.rlim_cur) lowered.rlim_cur = m_saved.rlim_cur;
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit");
        for (;;) {
            const int iFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (iFd == -1) break;
            m_vHeld.push_back(iFd);
        }
        for (std::size_t i = 0; i < in_uiFree && !m_vHeld.empty(); ++i) {
            ::close(m_vHeld.back());
            m_vHeld.pop_back();
        }
    }
    ~FewFreeDescriptors() {
        for (int iFd : m_vHeld) ::close(iFd);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    FewFreeDescriptors(const FewFreeDescriptors&) = delete;
    FewFreeDescriptors& operator=(const FewFreeDescriptors&) = delete;

    // The number of descriptors open in the process now.
    static std::size_t openCount() {
        std::size_t n = 0;
        forEachOpen([&n](int) { ++n; });
        return n;
    }

private:
    template <class F>
    static void forEachOpen(F in_f) {
        DIR* pDir = ::opendir("/proc/self/fd");
        if (!pDir) throw std::runtime_error("opendir /proc/self/fd");
        const int iOwn = ::dirfd(pDir);
        while (dirent* pEntry = ::readdir(pDir)) {
            if (pEntry->d_name[0] < '0' || pEntry->d_name[0] > '9') continue;
            const int iFd = std::atoi(pEntry->d_name);
            if (iFd != iOwn) in_f(iFd);
        }
        ::closedir(pDir);
    }
    static rlim_t highestOpen() {
        int iHighest = 2;
        forEachOpen([&iHighest](int iFd) {
            if (iFd > iHighest) iHighest = iFd;
        });
        return static_cast<rlim_t>(iHighest);
    }

    rlimit m_saved;
    std::vector<int> m_vHeld;
};

// No descriptor left at all.
class NoFreeDescriptors : public FewFreeDescriptors {
public:
    NoFreeDescriptors() : FewFreeDescriptors(0) {}
};

} // namespace Test
} // namespace Telvaro

#endif
