// A network namespace of the process's own with the loopback up, where the
// daemon and its gateway peer talk over 127.0.0.65 and 127.0.0.66 (all of
// 127.0.0.0/8 is local then).  Used by the demonstration and the tests.
#ifndef PRID_DEMO_PRIVATENETWORK_H
#define PRID_DEMO_PRIVATENETWORK_H

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace PridNet {

inline bool writeProcFile(const char* in_szPath, const std::string& in_strText) {
    const int fd = ::open(in_szPath, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, in_strText.data(), in_strText.size()) == static_cast<ssize_t>(in_strText.size());
    ::close(fd);
    return ok;
}

// Directly as root, else inside a user namespace that maps us to root.
// Must run before the process starts threads.  False with the reason when
// namespaces are not available.
inline bool enterPrivateNetwork(std::string& out_strWhy) {
    if (::unshare(CLONE_NEWNET) != 0) {
        const int iFirst = errno;
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            out_strWhy = std::string("unshare(CLONE_NEWNET): ") + std::strerror(iFirst) +
                         "; unshare(CLONE_NEWUSER|CLONE_NEWNET): " + std::strerror(errno) +
                         ". Run it as root, or allow unprivileged user namespaces "
                         "(sysctl kernel.unprivileged_userns_clone=1 / user.max_user_namespaces)";
            return false;
        }
        writeProcFile("/proc/self/setgroups", "deny");
        if (!writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            out_strWhy = "cannot map the user to root in the new user namespace";
            return false;
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) out_strWhy = std::string("cannot bring the loopback up in the new namespace: ") + std::strerror(errno);
    return ok;
}

} // namespace PridNet

#endif
