/*
 * Deletes files and directory trees, renames an entry to a copy stamped with its modification time
 * while deleting older copies, and reads regular files under a size cap. Deletion runs through
 * deleteAt, which recurses with one open directory per level. It removes each entry relative to
 * its directory's descriptor and never follows symbolic links. renameWithTimestamp calls
 * deleteFileDir to prune old directory copies. Both readers go through openRegular, which refuses
 * anything that is not a regular file. Failures are logged, and errno keeps the cause where a
 * system call gave one.
 */
#include <telvaro/FileUtil.h>

#include <telvaro/Logger.h>
#include <telvaro/OS.h>
#include <telvaro/Regexx.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.File")

namespace Telvaro {

namespace {

// Prefixes for the trace scopes and log messages of the two public operations below.
const char* const s_szDeleteName = "File::deleteFileDir";
const char* const s_szRenameName = "File::renameWithTimestamp";

// Each level of a recursive deletion keeps one directory open; a tree deeper
// than this is refused rather than running out of descriptors or stack.
const unsigned s_uiMaxDeleteDepth = 512;

// Every helper here logs through the logger declared by this file's scope macro.
const Logger& fileLogger() { return *fileScopeLogger(); }

// Records one deleted path at INFO level; called only after the unlink or rmdir succeeded, and
// only when the caller asked for it.
void logDeletedPath(const std::string& in_strPath) {
    // Straight to the appenders, whatever the logger's level.
    if (fileLogger().getChainedNumAppender() != 0) fileLogger().forcedLog(INFO_LOG_LEVEL, in_strPath, nullptr, -1);
}

// Example: ("a", "b") and ("a/", "b") both give "a/b", and ("", "b") gives "b", so an empty
// directory means a name relative to the current directory.
std::string joinPath(const std::string& in_strDirectory, const std::string& in_strName) {
    if (in_strDirectory.empty()) return in_strName;
    if (in_strDirectory[in_strDirectory.size() - 1] == '/') return in_strDirectory + in_strName;
    return in_strDirectory + "/" + in_strName;
}

// Reads the names of a directory (without "." and ".."); false when reading
// fails, with errno set.
bool readNames(DIR* in_pDir, std::vector<std::string>& out_vNames) {
    for (;;) {
        // errno is reset before every readdir because a null return means both end of directory
        // and error, and only errno tells them apart.
        errno = 0;
        const struct dirent* pEntry = ::readdir(in_pDir);
        if (!pEntry) return errno == 0;
        if (std::strcmp(pEntry->d_name, ".") == 0 || std::strcmp(pEntry->d_name, "..") == 0) continue;
        // Names are appended, so entries already in the vector stay; the order is whatever readdir
        // yields.
        out_vNames.emplace_back(pEntry->d_name);
    }
}

// Owns one DIR and closes it on every exit path of deleteAt, the early returns included; closing a
// DIR from fdopendir also closes the descriptor it took over. Copying is deleted so the DIR is
// closed exactly once.
class DirCloser {
public:
    explicit DirCloser(DIR* in_pDir) : m_pDir(in_pDir) {}
    ~DirCloser() {
        if (m_pDir) ::closedir(m_pDir);
    }
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;

private:
    DIR* m_pDir;
};

// Deletes in_strName relative to the open directory in_iDirFd (AT_FDCWD for
// the caller's own path).  Working relative to open directories, never
// following a symbolic link, keeps the deletion inside the tree even when
// entries are swapped while it runs.  in_bMayChmod bounds the permission
// fix to one attempt per entry.
bool deleteAt(int in_iDirFd, const std::string& in_strName, const std::string& in_strPath, bool in_bForceWrite,
              bool in_bLogDeleted, bool in_bRecursive, bool in_bMayChmod, unsigned in_uiDepth) {
    const Logger& logger = fileLogger();
    TraceScope scope(logger, s_szDeleteName, logger.getLogLevel());
    TELVARO_LOG_DEBUG(logger, s_szDeleteName << " : " << in_strPath);

    // unlink is tried first: for a file or a symbolic link it is the whole job, and for a
    // directory it fails, which leads to the directory handling below.
    if (::unlinkat(in_iDirFd, in_strName.c_str(), 0) == 0) {
        if (in_bLogDeleted) logDeletedPath(in_strPath);
        return true;
    }
    TELVARO_LOG_DEBUG(logger, s_szDeleteName << " : unlink failed on " << in_strPath);

    struct stat status;
    // AT_SYMLINK_NOFOLLOW describes a link itself, so a link pointing to a directory is never
    // treated as a directory to empty.
    if (::fstatat(in_iDirFd, in_strName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // Copied at once because the logging below may overwrite errno; the caller gets this value
        // back.
        const int iErrno = errno;
        if (iErrno == ENOENT || iErrno == ENOTDIR) {
            // Nothing by that name: it is gone.
            TELVARO_LOG_WARN(logger, s_szDeleteName << " : failed to stat " << in_strPath << ". Skipping.");
            return true;
        }
        TELVARO_LOG_ERROR(logger, s_szDeleteName << " : failed to stat " << in_strPath << ": " << std::strerror(iErrno));
        errno = iErrno;
        return false;
    }

    // Symbolic links are left out of the write bit test because their own mode bits are not used
    // for permission checks.
    if (!(status.st_mode & S_IWUSR) && !S_ISLNK(status.st_mode)) {
        if (!in_bForceWrite) {
            TELVARO_LOG_ERROR(logger, s_szDeleteName << " : no write permission on " << in_strPath);
            return false;
        }
        if (!in_bMayChmod) {
            // The permission was granted once and still reads as missing.
            TELVARO_LOG_ERROR(logger, s_szDeleteName << " : failed to acquire write permission on " << in_strPath);
            return false;
        }
        TELVARO_LOG_DEBUG(logger, s_szDeleteName << " : no write permission on " << in_strPath);
        // The owner gets write permission and, on a directory, read and search
        // permission too, which listing and emptying it need.
        mode_t newMode = (status.st_mode & 07777) | S_IWUSR;
        if (S_ISDIR(status.st_mode)) newMode |= S_IRUSR | S_IXUSR;
        if (::fchmodat(in_iDirFd, in_strName.c_str(), newMode, 0) != 0) {
            TELVARO_LOG_ERROR(logger, s_szDeleteName << " : failed to acquire write permission on " << in_strPath);
            return false;
        }
        // Starts over with in_bMayChmod false, so an entry whose mode still lacks the bit after
        // the chmod stops at the check above instead of looping.
        return deleteAt(in_iDirFd, in_strName, in_strPath, in_bForceWrite, in_bLogDeleted, in_bRecursive, false,
                        in_uiDepth);
    }

    // Here the entry is writable or a link, unlink refused it, and it is not a directory, so
    // nothing more can be tried.
    if (!S_ISDIR(status.st_mode)) {
        TELVARO_LOG_ERROR(logger, s_szDeleteName << " : " << in_strPath << " unknown error");
        return false;
    }

    TELVARO_LOG_DEBUG(logger, s_szDeleteName << " : " << in_strPath << " is a directory");
    // O_NOFOLLOW and O_DIRECTORY make the open fail if the name was replaced by a link or a
    // non-directory since fstatat, so recursion only enters a real directory.
    const int iFd = ::openat(in_iDirFd, in_strName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // On success fdopendir takes over iFd; on failure the descriptor still belongs to this
    // function and is closed below.
    DIR* pDir = iFd >= 0 ? ::fdopendir(iFd) : nullptr;
    if (!pDir) {
        const int iErrno = errno;
        if (iFd >= 0) ::close(iFd);
        TELVARO_LOG_ERROR(logger, s_szDeleteName << " : failed to open directory " << in_strPath);
        errno = iErrno;
        return false;
    }
    DirCloser closer(pDir);
    // Without recursion a directory that unlink refused is not emptied: the call fails and the
    // directory stays.
    if (!in_bRecursive) return false;

    // The names are read first, so deleting does not disturb the listing.
    std::vector<std::string> vNames;
    if (!readNames(pDir, vNames)) {
        const int iErrno = errno;
        TELVARO_LOG_ERROR(logger, s_szDeleteName << " : failed to read directory " << in_strPath << ": "
                                                 << std::strerror(iErrno));
        errno = iErrno;
        return false;
    }
    // The depth limit only applies when there is something to descend into, so an empty directory
    // at the limit is still removed. Example: counting the top path as depth 0, a non-empty
    // directory reached at depth 512 is refused.
    if (!vNames.empty() && in_uiDepth >= s_uiMaxDeleteDepth) {
        TELVARO_LOG_ERROR(logger, s_szDeleteName << " : directory tree too deep at " << in_strPath);
        return false;
    }
    // Children are deleted relative to this descriptor, not by path, so renaming a parent
    // meanwhile cannot redirect the deletion.
    const int iDirFd = ::dirfd(pDir);
    for (const std::string& strName : vNames) {
        TELVARO_LOG_DEBUG(logger, strName);
        // Each child gets a fresh chmod allowance and depth plus one; the joined path only serves
        // the log messages. The first failure stops the loop and leaves the remaining entries and
        // this directory in place.
        if (!deleteAt(iDirFd, strName, joinPath(in_strPath, strName), in_bForceWrite, in_bLogDeleted,
                      in_bRecursive, true, in_uiDepth + 1)) {
            return false;
        }
    }

    // AT_REMOVEDIR removes the emptied directory; it fails, for example with ENOTEMPTY, if entries
    // appeared after the names were read.
    if (::unlinkat(in_iDirFd, in_strName.c_str(), AT_REMOVEDIR) != 0) {
        const int iErrno = errno;
        TELVARO_LOG_ERROR(logger, s_szDeleteName << " : failed to rmdir " << in_strPath);
        errno = iErrno;
        return false;
    }
    if (in_bLogDeleted) logDeletedPath(in_strPath);
    return true;
}

// Drops one trailing "/" or "\".
std::string withoutTrailingSeparator(const char* in_szPath) {
    std::string strPath(in_szPath);
    // Example: "logs/" becomes "logs", and "/" becomes the empty string, which renameWithTimestamp
    // turns back into "/" for a target directory.
    if (!strPath.empty() && (strPath.back() == '/' || strPath.back() == '\\')) strPath.pop_back();
    return strPath;
}

// rename() that never replaces an existing entry.
int renameNoReplace(const std::string& in_strFrom, const std::string& in_strTo) {
    // With RENAME_NOREPLACE the kernel itself refuses an existing target, with EEXIST.
    if (::renameat2(AT_FDCWD, in_strFrom.c_str(), AT_FDCWD, in_strTo.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only errors meaning the flag or the call is unsupported fall back; any other failure, EEXIST
    // included, is final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    // The file system cannot refuse by itself: test first.
    struct stat status;
    if (::lstat(in_strTo.c_str(), &status) == 0) {
        errno = EEXIST;
        return -1;
    }
    // The lstat above tests the name itself, so a dangling symbolic link also counts as an
    // existing target.
    return ::rename(in_strFrom.c_str(), in_strTo.c_str());
}

} // namespace

// Validates the path and hands it to deleteAt relative to the current directory, at depth 0 with
// one chmod allowed. Example: "tmp//" is trimmed to "tmp", so a link named tmp is removed rather
// than followed; "///" trims to "/" and is refused.
bool File::deleteFileDir(const char* in_szPath, bool in_bForceWrite, bool in_bLogDeleted, bool in_bRecursive) {
    if (!in_szPath) {
        TELVARO_LOG_ERROR(fileLogger(), s_szDeleteName << " : no path given");
        errno = EINVAL;
        return false;
    }
    // "dir/" names the directory itself; without the slash a symbolic link of
    // that name is removed instead of being followed.
    std::string strPath(in_szPath);
    while (strPath.size() > 1 && strPath.back() == '/') strPath.pop_back();
    if (strPath == "/") {
        TELVARO_LOG_ERROR(fileLogger(), s_szDeleteName << " : refusing to delete the root directory");
        errno = EPERM;
        return false;
    }
    // The path is used both as the name relative to AT_FDCWD and as the text for log messages.
    return deleteAt(AT_FDCWD, strPath, strPath, in_bForceWrite, in_bLogDeleted, in_bRecursive, true, 0);
}

// Renames in_szPath to <dir>/<base>.<Y_M_D_h_m_s><ext>, built from its modification time, in its
// own parent directory or in in_szTargetDir. Older copies are deleted first so that at most
// in_uiKeepCount remain, the new one included. The result is false when the rename fails, and also
// when pruning failed even though the rename succeeded.
bool File::renameWithTimestamp(const char* in_szPath, unsigned in_uiKeepCount, const char* in_szTargetDir) {
    const Logger& logger = fileLogger();
    TraceScope scope(logger, s_szRenameName, logger.getLogLevel());
    if (!in_szPath) {
        TELVARO_LOG_ERROR(logger, s_szRenameName << " : no path given");
        errno = EINVAL;
        return false;
    }

    // Only one trailing separator is dropped, and lstat keeps a symbolic link as the entry being
    // renamed.
    const std::string strPath = withoutTrailingSeparator(in_szPath);
    struct stat status;
    if (::lstat(strPath.c_str(), &status) != 0) {
        const int iErrno = errno;
        if (iErrno == ENOENT || iErrno == ENOTDIR) {
            TELVARO_LOG_DEBUG(logger, "The file or directory you want to rename doesn't exist.");
        } else {
            TELVARO_LOG_ERROR(logger, s_szRenameName << " : failed to stat " << in_szPath << ": "
                                                     << std::strerror(iErrno));
        }
        errno = iErrno;
        return false;
    }

    // For a relative path the current directory must be resolvable; the text getcwd returns is not
    // used further.
    if (OS::isPathRelative(strPath.c_str())) {
        char szCwd[4096];
        if (!::getcwd(szCwd, sizeof(szCwd))) {
            TELVARO_LOG_ERROR(logger, "Be sure you have set pwd!!!");
            return false;
        }
    }

    const bool bTarget = in_szTargetDir != nullptr;
    std::string strTargetDir;
    if (bTarget) {
        const std::string strTargetArg(in_szTargetDir);
        strTargetDir = withoutTrailingSeparator(in_szTargetDir);
        if (strTargetDir.empty()) strTargetDir = strTargetArg;  // "/" stays the root
        if (strTargetDir.empty()) {
            TELVARO_LOG_ERROR(logger, s_szRenameName << " : empty target directory");
            errno = EINVAL;
            return false;
        }
        // The directory the target lives in: it must exist, the target itself
        // is made when missing.
        std::string strBase;
        // Example: "/var/copies" gives the base "/var/", "copies" gives "./", and "/copies" gives
        // "/".
        const std::string::size_type uiSlash = strTargetDir.rfind('/');
        if (uiSlash == std::string::npos) strBase = "./";
        else if (uiSlash == 0) strBase = "/";
        else strBase = strTargetDir.substr(0, uiSlash) + "/";
        static const Regexx s_driveRoot("^[a-zA-Z]:\\/$");
        struct stat baseStatus;
        if (!s_driveRoot.matches(strBase) && ::stat(strBase.c_str(), &baseStatus) != 0) {
            TELVARO_LOG_ERROR(logger, "The base of the target directory doesn't exist.");
            return false;
        }
        struct stat targetStatus;
        // The target is tested as given, trailing separator included. mkdir makes only this last
        // level, with 0755 before the umask, and EEXIST from a concurrent creation counts as
        // success.
        if (::stat(strTargetArg.c_str(), &targetStatus) != 0) {
            TELVARO_LOG_DEBUG(logger, "Creating target directory.");
            if (::mkdir(strTargetArg.c_str(), 0755) != 0 && errno != EEXIST) {
                const int iErrno = errno;
                TELVARO_LOG_ERROR(logger, s_szRenameName << " : failed to create target directory " << strTargetArg
                                                         << ": " << std::strerror(iErrno));
                errno = iErrno;
                return false;
            }
        }
    }

    // The copy is named <copies directory>/<base>.<time stamp><extension>.
    std::string strStem;
    OS::stripPathAndExtension(strPath.c_str(), strStem);
    std::string strParent;
    OS::stripFileName(strPath.c_str(), strParent);
    // When stripFileName gives no parent for a rooted path such as "/app.log", the parent becomes
    // "/"; a relative name with no parent keeps it empty, meaning the current directory.
    if (strParent.empty() && strPath[0] == '/') strParent = "/";
    std::string strName;
    OS::stripPath(strPath.c_str(), strName);

    const bool bDirectory = S_ISDIR(status.st_mode);
    const std::string strCopiesDir = bTarget ? strTargetDir : strParent;
    std::string strBaseName;
    std::string strExtension;
    if (bDirectory) {
        TELVARO_LOG_DEBUG(logger, "Gathering directory informations");
        // In place a directory keeps its whole name; moved, it keeps its stem.
        strBaseName = bTarget ? strStem : strName;
    } else {
        TELVARO_LOG_DEBUG(logger, "Gathering file informations");
        strBaseName = strStem;
        // The extension is whatever follows the stem in the full name. Example: "app.log" with
        // stem "app" gives ".log", and the copy is named "app.<stamp>.log".
        strExtension = strName.substr(strStem.size());
    }

    struct tm localTime;
    // The stamp comes from the entry's last modification time in local time, not from the current
    // time.
    if (!localtime_r(&status.st_mtime, &localTime)) {
        TELVARO_LOG_ERROR(logger, s_szRenameName << " : cannot break down the modification time of " << strPath);
        return false;
    }
    std::ostringstream stamp;
    // Fields are not zero-padded, so month 3 prints as "3"; this is why copies are later ordered
    // by their stored modification time rather than by name.
    stamp << localTime.tm_year + 1900 << '_' << localTime.tm_mon + 1 << '_' << localTime.tm_mday << '_'
          << localTime.tm_hour << '_' << localTime.tm_min << '_' << localTime.tm_sec;
    const std::string strNewPath = joinPath(strCopiesDir, strBaseName + "." + stamp.str() + strExtension);

    // Never replace a copy that is already there (same name, same second).
    struct stat existing;
    // Two entries modified in the same second produce the same name; the second one is refused
    // here, before anything is pruned.
    if (::lstat(strNewPath.c_str(), &existing) == 0) {
        TELVARO_LOG_ERROR(logger, s_szRenameName << " : " << strNewPath << " already exists, " << strPath
                                                 << " is not renamed");
        errno = EEXIST;
        return false;
    }

    bool bPruneOK = true;
    // A keep count of 0 disables pruning.
    if (in_uiKeepCount != 0) {
        // An empty copies directory means the current one; joinPath below then keeps entry names
        // relative to it as well.
        const std::string strListDir = strCopiesDir.empty() ? std::string(".") : strCopiesDir;
        DIR* pDir = ::opendir(strListDir.c_str());
        if (!pDir) {
            const int iErrno = errno;
            TELVARO_LOG_ERROR(logger, s_szRenameName << " : failed to open directory " << strListDir << ": "
                                                     << std::strerror(iErrno));
            errno = iErrno;
            return false;
        }
        std::vector<std::string> vNames;
        const bool bRead = readNames(pDir, vNames);
        // Saved before closedir, which may change errno.
        const int iReadErrno = errno;
        ::closedir(pDir);
        if (!bRead) {
            TELVARO_LOG_ERROR(logger, s_szRenameName << " : failed to read directory " << strListDir << ": "
                                                     << std::strerror(iReadErrno));
            errno = iReadErrno;
            return false;
        }

        // Exactly this entry's copies: its base name and extension taken
        // literally, around a six-part time stamp, nothing before or after.
        const Regexx copyName("^" + Regexx::escape(strBaseName) + "\\.\\d{4}(_\\d{1,}){5}" +
                              Regexx::escape(strExtension) + "\\z");
        std::vector<std::pair<std::time_t, std::string>> vCopies;
        for (const std::string& strEntry : vNames) {
            if (!copyName.matches(strEntry)) continue;
            struct stat copyStatus;
            // Entries that vanished or cannot be stat'ed are skipped.
            if (::lstat(joinPath(strCopiesDir, strEntry).c_str(), &copyStatus) != 0) continue;
            // A copy of a directory is a directory, a copy of anything else is not.
            if (static_cast<bool>(S_ISDIR(copyStatus.st_mode)) != bDirectory) continue;
            vCopies.emplace_back(copyStatus.st_mtime, strEntry);
        }
        if (vCopies.size() >= in_uiKeepCount) {
            // Pairs sort by modification time, oldest first, with ties broken by name.
            std::sort(vCopies.begin(), vCopies.end());
            // One more than the surplus is removed to make room for the copy about to be made.
            // Example: keep 3 with 4 copies deletes 4 - 3 + 1 = 2, leaving 2 plus the new one.
            const std::size_t uiDeleteCount = vCopies.size() - in_uiKeepCount + 1;
            for (std::size_t ui = 0; ui < uiDeleteCount; ++ui) {
                const std::string strCopy = joinPath(strCopiesDir, vCopies[ui].second);
                // Directory copies are removed recursively, with write permission forced and no
                // per-path logging; a file copy that is already gone counts as deleted.
                const bool bDeleted = bDirectory ? File::deleteFileDir(strCopy.c_str(), true, false, true)
                                                 : (::unlink(strCopy.c_str()) == 0 || errno == ENOENT);
                // A failed deletion does not stop the rename; it only makes the final result
                // false.
                if (!bDeleted) {
                    TELVARO_LOG_ERROR(logger, s_szRenameName << " : failed to delete the old copy " << strCopy);
                    bPruneOK = false;
                }
            }
        }
    }

    TELVARO_LOG_DEBUG(logger, "Renaming file or directory.");
    // The rename refuses to overwrite, so a copy created after the existence check above still
    // makes it fail, with EEXIST.
    if (renameNoReplace(strPath, strNewPath) != 0) {
        const int iErrno = errno;
        TELVARO_LOG_ERROR(logger, s_szRenameName << " : failed to rename " << strPath << " to " << strNewPath << ": "
                                                 << std::strerror(iErrno));
        errno = iErrno;
        return false;
    }
    return bPruneOK;
}

namespace {
// openRegularForReading, telling a path that is not a regular file apart.
int openRegular(const char* in_szPath, std::string& out_strError, bool& out_bNotRegular) {
    out_bNotRegular = false;
    out_strError.clear();
    // A null or empty name fails without calling open, and out_bNotRegular stays false.
    if (!in_szPath || !*in_szPath) {
        out_strError = "no file name";
        return -1;
    }
    // O_NOCTTY keeps a terminal from becoming the process's controlling terminal.
    const int iFd = ::open(in_szPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (iFd == -1) {
        out_strError = std::strerror(errno);
        return -1;
    }
    struct stat fileStat;
    if (::fstat(iFd, &fileStat) != 0) {
        out_strError = std::strerror(errno);
        ::close(iFd);
        return -1;
    }
    if (!S_ISREG(fileStat.st_mode)) {
        out_bNotRegular = true;
        out_strError = S_ISDIR(fileStat.st_mode) ? "a directory, not a regular file" : "not a regular file";
        ::close(iFd);
        return -1;
    }
    const int iFlags = ::fcntl(iFd, F_GETFL);
    if (iFlags == -1 || ::fcntl(iFd, F_SETFL, iFlags & ~O_NONBLOCK) == -1) {
        out_strError = std::strerror(errno);
        ::close(iFd);
        return -1;
    }
    return iFd;
}
} // namespace

// The not-regular flag is reported only when the caller passes somewhere to put it; the returned
// descriptor belongs to the caller, who must close it.
int File::openRegularForReading(const char* in_szPath, std::string& out_strError, bool* out_pNotRegular) {
    bool bNotRegular = false;
    const int iFd = openRegular(in_szPath, out_strError, bNotRegular);
    if (out_pNotRegular) *out_pNotRegular = bNotRegular;
    return iFd;
}

// Reads a whole regular file, failing with eREAD_TOO_BIG past in_uiMaxBytes. out_strBytes is
// cleared at the start and filled only on success.
File::ReadStatus File::readRegular(const char* in_szPath, std::size_t in_uiMaxBytes, std::string& out_strBytes,
                                   std::string& out_strError) {
    out_strBytes.clear();
    bool bNotRegular = false;
    const int iFd = openRegular(in_szPath, out_strError, bNotRegular);
    if (iFd == -1) return bNotRegular ? eREAD_NOT_REGULAR : eREAD_OPEN_FAILED;
    struct stat fileStat;
    // Only a positive reported size can reject early; a size of 0 or a failed fstat leaves the cap
    // to the read loop.
    if (::fstat(iFd, &fileStat) == 0 && fileStat.st_size > 0 &&
        static_cast<unsigned long long>(fileStat.st_size) > in_uiMaxBytes) {
        out_strError = "more than the " + std::to_string(in_uiMaxBytes) + " bytes";
        ::close(iFd);
        return eREAD_TOO_BIG;
    }
    std::string strBytes;
    // Reserving the reported size avoids repeated growth when the size does not change.
    if (fileStat.st_size > 0) strBytes.reserve(static_cast<std::size_t>(fileStat.st_size));
    // The size told by fstat may change while reading: the cap holds on what
    // is read.
    char aBuffer[65536];
    for (;;) {
        const ssize_t iRead = ::read(iFd, aBuffer, sizeof aBuffer);
        if (iRead == 0) break;
        if (iRead < 0) {
            if (errno == EINTR) continue;
            out_strError = std::strerror(errno);
            ::close(iFd);
            return eREAD_FAILED;
        }
        // Compared against the room left rather than as a sum, so it cannot overflow. Example:
        // with a cap of 100 and 90 bytes read, a chunk of 11 is rejected but a chunk of 10 is
        // accepted.
        if (static_cast<std::size_t>(iRead) > in_uiMaxBytes - strBytes.size()) {
            out_strError = "more than the " + std::to_string(in_uiMaxBytes) + " bytes";
            ::close(iFd);
            return eREAD_TOO_BIG;
        }
        strBytes.append(aBuffer, static_cast<std::size_t>(iRead));
    }
    ::close(iFd);
    // The swap hands over the bytes only after the whole file was read.
    out_strBytes.swap(strBytes);
    return eREAD_OK;
}

} // namespace Telvaro
