/*
 * Builds the daemon's paths by putting the VGWPRID_ROOT value in front of a fixed path, and
 * creates a chain of folders parent first, in the manner of mkdir -p.
 */
#include "PridPaths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace PridPaths {

std::string root() {
    const char* sz = std::getenv("VGWPRID_ROOT");
    return sz ? std::string(sz) : std::string();
}

std::string path(const char* in_szFixed) { return root() + in_szFixed; }

bool makeFolders(const std::string& in_strPath) {
    struct stat st;
    if (stat(in_strPath.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    // Recursion stops at a path with no slash or with only a leading one (slash 0). EEXIST counts
    // as success, so a folder that appears between stat and mkdir still passes.
    const size_t slash = in_strPath.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(in_strPath.substr(0, slash))) return false;
    return mkdir(in_strPath.c_str(), 0755) == 0 || errno == EEXIST;
}

} // namespace PridPaths
