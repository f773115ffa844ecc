#include <telvaro/FileUtil.h>

#include <telvaro/Logger.h>
#include <telvaro/Regexx.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.Directory")

namespace Telvaro {

namespace {

enum MakeResult {
    MADE_OR_FOUND,  // the path is a directory now
    FAILED,         // it is not and cannot become one
    PARENT_MISSING  // mkdir failed in a way that making the parents may cure
};

// One mkdir, with an existing directory (made by us or by anyone else, even
// a moment ago) taken as success.  errno tells the cause of a failure.
MakeResult makeOne(const std::string& in_strPath, unsigned in_uiMode) {
    if (::mkdir(in_strPath.c_str(), static_cast<mode_t>(in_uiMode)) == 0) return MADE_OR_FOUND;
    const int iMkdirErrno = errno;
    if (iMkdirErrno == EPERM || iMkdirErrno == EACCES || iMkdirErrno == EEXIST) {
        struct stat status;
        if (::stat(in_strPath.c_str(), &status) == 0) {
            if (S_ISDIR(status.st_mode)) return MADE_OR_FOUND;
            errno = iMkdirErrno;
            return FAILED;
        }
        const int iStatErrno = errno;
        TELVARO_LOG_ERROR(*fileScopeLogger(), in_strPath << " " << std::strerror(iStatErrno));
        errno = iStatErrno;
        return FAILED;
    }
    // A path that is too long stays too long whatever the parents do.
    if (iMkdirErrno == ENAMETOOLONG) return FAILED;
    return PARENT_MISSING;
}

// Position of the slashes before the path's last component (the cut that
// leaves the parent), or npos when there is no parent to cut to.
std::string::size_type parentCut(const std::string& in_strPath) {
    // \z rather than $: a name ending in a newline is still one name.
    static const Regexx s_lastComponent("/+[^/]+/?\\z");
    RegexxMatch match;
    if (!s_lastComponent.search(in_strPath, match)) return std::string::npos;
    return match.position(0);
}

} // namespace

bool Directory::make(const char* in_szPath, unsigned in_uiMode, bool in_bRecursive) {
    if (!in_szPath) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Directory::make : no path given");
        errno = EINVAL;
        return false;
    }
    const std::string strPath(in_szPath);
    const MakeResult result = makeOne(strPath, in_uiMode);
    if (result != PARENT_MISSING) return result == MADE_OR_FOUND;
    if (!in_bRecursive) return false;
    const int iFirstErrno = errno;

    // Walk up to the nearest ancestor that exists or can be made, remembering
    // the prefixes passed on the way (innermost first), then make them on the
    // way back down.  Every prefix is shorter than the one before, so the walk
    // ends, and no recursion means no stack depth to worry about.
    std::vector<std::string::size_type> vPending;
    std::string::size_type uiLength = strPath.size();
    for (;;) {
        const std::string::size_type uiCut = parentCut(strPath.substr(0, uiLength));
        if (uiCut == std::string::npos) {
            errno = iFirstErrno;
            return false;
        }
        uiLength = uiCut;
        const MakeResult parentResult = makeOne(strPath.substr(0, uiLength), in_uiMode);
        if (parentResult == MADE_OR_FOUND) break;
        if (parentResult == FAILED) return false;
        vPending.push_back(uiLength);
    }
    while (!vPending.empty()) {
        if (makeOne(strPath.substr(0, vPending.back()), in_uiMode) != MADE_OR_FOUND) return false;
        vPending.pop_back();
    }
    // Another thread or process may have made it meanwhile: that is success too.
    return makeOne(strPath, in_uiMode) == MADE_OR_FOUND;
}

bool Directory::makeFromFullFilePath(const std::string& in_strFullFilePath, unsigned in_uiMode) {
    const std::string::size_type uiSeparator = in_strFullFilePath.find_last_of("/\\");
    if (uiSeparator == std::string::npos) return true;
    std::string strDirectory = in_strFullFilePath.substr(0, uiSeparator);
    // A file directly under the root lives in "/".
    if (strDirectory.empty() && in_strFullFilePath[0] == '/') strDirectory = "/";
    return make(strDirectory.c_str(), in_uiMode, true);
}

} // namespace Telvaro
