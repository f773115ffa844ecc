// VirtualFileSystem over the local file system.
#include <telvaro/DiskFileSystem.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/OS.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.DiskFileSystem")

namespace Telvaro {

namespace {

// The system clamps larger transfers anyway; keeping below SSIZE_MAX keeps
// the result representable.
const unsigned long s_ulMaxTransfer = static_cast<unsigned long>(SSIZE_MAX);

} // namespace

// ---------------------------------------------------------------------------
// DiskFileSystem::Entry

DiskFileSystem::Entry::Entry(const DiskFileSystem& in_fileSystem)
    : m_pFileSystem(&in_fileSystem), m_strPath(), m_pPrevEntry(nullptr), m_pNextEntry(nullptr) {
    // Each entry is linked into its file system's list and counted as open until it is destroyed
    // or the file system goes.
    in_fileSystem.attachEntry(*this);
}

DiskFileSystem::Entry::~Entry() {
    // The pointer is null once the file system was destroyed or has detached the entry, and then
    // there is nothing to unlink.
    if (m_pFileSystem) m_pFileSystem->detachEntry(*this);
}

const char* DiskFileSystem::Entry::realPath(const char* in_szPath) const {
    if (!m_pFileSystem) return nullptr;
    // For a relative path the result points into the file system's scratch text, valid only until
    // its next `getRealPath` call.
    return m_pFileSystem->getRealPath(in_szPath);
}

// ---------------------------------------------------------------------------
// DiskFileSystem::File

DiskFileSystem::File::File(const DiskFileSystem& in_fileSystem) : Entry(in_fileSystem), m_iFd(-1) {}

DiskFileSystem::File::~File() { close(); }

int DiskFileSystem::File::open(const char* in_szPath, int in_iFlags) {
    if (in_iFlags & O_CREAT) {
        // Without a mode the created file's permissions would be undefined, so `O_CREAT` is
        // refused here with `EINVAL`.
        TELVARO_LOG_ERROR(*fileScopeLogger(), "You must provide a mode if you are creating a new file");
        errno = EINVAL;
        return -1;
    }
    return open(in_szPath, in_iFlags, 0);
}

int DiskFileSystem::File::open(const char* in_szPath, int in_iFlags, unsigned int in_uiMode) {
    if (!in_szPath) {
        errno = EFAULT;
        return -1;
    }
    const char* szRealPath = realPath(in_szPath);
    if (!szRealPath) {
        // Reached once the owning file system has been destroyed.
        errno = EBADF; // the file system is gone
        return -1;
    }
    // Descriptors never leak into programs the process starts.
    const int iFd = ::open(szRealPath, in_iFlags | O_CLOEXEC, static_cast<mode_t>(in_uiMode));
    // On failure `errno` comes from `::open` and any descriptor already held stays open.
    if (iFd < 0) return -1;
    // The new descriptor is opened before the old one is closed, so a failed reopen leaves the
    // file as it was.
    if (m_iFd >= 0) ::close(m_iFd);
    m_iFd = iFd;
    // The path as given is stored, not the resolved one.
    setPath(in_szPath);
    return 0;
}

int DiskFileSystem::File::close() {
    if (m_iFd < 0) {
        errno = EBADF;
        return -1;
    }
    const int iResult = ::close(m_iFd);
    // The descriptor is cleared even when `::close` fails, so a second close reports `EBADF`
    // instead of closing a number the system may have reused.
    m_iFd = -1;
    return iResult;
}

long DiskFileSystem::File::write(const void* in_pData, unsigned long in_ulLength) {
    // A request above `SSIZE_MAX` moves at most that many bytes; the returned count tells how
    // many.
    if (in_ulLength > s_ulMaxTransfer) in_ulLength = s_ulMaxTransfer;
    return static_cast<long>(::write(m_iFd, in_pData, in_ulLength));
}

long DiskFileSystem::File::read(void* in_pBuffer, unsigned long in_ulLength) {
    if (in_ulLength > s_ulMaxTransfer) in_ulLength = s_ulMaxTransfer;
    return static_cast<long>(::read(m_iFd, in_pBuffer, in_ulLength));
}

long DiskFileSystem::File::lseek(long in_lOffset, int in_iWhence) {
    // The offset goes through `off_t`; -1 reports an error.
    return static_cast<long>(::lseek(m_iFd, static_cast<off_t>(in_lOffset), in_iWhence));
}

// ---------------------------------------------------------------------------
// DiskFileSystem::Directory

DiskFileSystem::Directory::Directory(const DiskFileSystem& in_fileSystem) : Entry(in_fileSystem), m_pDir(nullptr) {}

DiskFileSystem::Directory::~Directory() { close(); }

int DiskFileSystem::Directory::open(const char* in_szPath) {
    if (!in_szPath) {
        errno = EFAULT;
        return -1;
    }
    const char* szRealPath = realPath(in_szPath);
    // Any open stream is closed before the checks, so a failed open leaves the directory closed,
    // unlike `File::open`.
    close();
    if (!szRealPath) {
        errno = EBADF;
        return -1;
    }
    m_pDir = ::opendir(szRealPath);
    // `errno` is left as `opendir` set it.
    if (!m_pDir) return -1;
    setPath(in_szPath);
    return 0;
}

int DiskFileSystem::Directory::close() {
    if (m_pDir) {
        ::closedir(m_pDir);
        m_pDir = nullptr;
    }
    // Returns 0 in every case, open or not.
    return 0;
}

void DiskFileSystem::Directory::rewind() {
    if (m_pDir) ::rewinddir(m_pDir);
}

void DiskFileSystem::Directory::seek(long in_lPosition) {
    // `seekdir` expects a position obtained from `telldir` on the same stream.
    if (m_pDir) ::seekdir(m_pDir, in_lPosition);
}

// Returns the next entry other than "." and "..", as a directory or a file; an empty handle means
// the end of the stream, no open stream, or a destroyed file system.
VirtualFileSystem::EntryHandle DiskFileSystem::Directory::read() {
    const DiskFileSystem* pFileSystem = getFileSystem();
    if (!m_pDir || !pFileSystem) return EntryHandle();
    for (;;) {
        const struct dirent* pRecord = ::readdir(m_pDir);
        if (!pRecord) return EntryHandle();
        const char* szName = pRecord->d_name;
        if (std::strcmp(szName, ".") == 0 || std::strcmp(szName, "..") == 0) continue;

        std::string strEntryPath(getPath());
        // Joins with exactly one slash; an empty directory path yields the bare entry name.
        if (!strEntryPath.empty() && strEntryPath[strEntryPath.size() - 1] != '/') strEntryPath += '/';
        strEntryPath += szName;

        {
            // Every entry is probed as a directory first; only when that fails is it tried as a
            // file.
            EntryHandle hEntry(new DiskFileSystem::Directory(*pFileSystem));
            ManagedHandle<DiskFileSystem::Directory, TSReferenceCount> pDirDerived(hEntry, DynamicCast);
            TELVARO_ASSERT_LOG(!pDirDerived.isNull(), *fileScopeLogger());
            if (pDirDerived.isNull()) return EntryHandle();
            // opendir never blocks, whatever the entry is.
            if (pDirDerived->open(strEntryPath.c_str()) == 0) {
                // The probing stream is closed at once; the caller gets an entry carrying only the
                // path and must open it again.
                pDirDerived->close();
                pDirDerived->setPath(strEntryPath);
                return hEntry;
            }
        }
        {
            EntryHandle hEntry(new DiskFileSystem::File(*pFileSystem));
            ManagedHandle<DiskFileSystem::File, TSReferenceCount> pFileDerived(hEntry, DynamicCast);
            TELVARO_ASSERT_LOG(!pFileDerived.isNull(), *fileScopeLogger());
            if (pFileDerived.isNull()) return EntryHandle();
            // A plain open of a FIFO waits for a writer: test without blocking
            // and take only what reads like a file.
            if (pFileDerived->open(strEntryPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY) == 0) {
                struct stat st;
                // The type is read from the open descriptor before it is closed; FIFOs and sockets
                // are rejected even if they opened.
                const bool bReadable = ::fstat(pFileDerived->m_iFd, &st) == 0 && !S_ISFIFO(st.st_mode) &&
                                       !S_ISSOCK(st.st_mode);
                pFileDerived->close();
                if (bReadable) {
                    pFileDerived->setPath(strEntryPath);
                    return hEntry;
                }
            }
        }
        // After logging, the loop moves on to the next record.
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Current entry " << strEntryPath
                                                              << " is neither a file nor a directory. "
                                                              << "NOT SUPPORTED YET");
        // Skipped: an empty handle would read as the end of the directory.
    }
}

// ---------------------------------------------------------------------------
// DiskFileSystem

DiskFileSystem::DiskFileSystem()
    : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()),
      m_strWorkingDirectory(),
      m_uiNbOfEntriesOpen(0),
      m_strRealPath(),
      m_pFirstEntry(nullptr) {
    // The level is cached before the first trace below relies on it.
    m_logger.refreshCachedLogLevel();
    TraceScope trace(m_logger, "DiskFileSystem ctor", m_logger.getKnownLogLevel());
}

DiskFileSystem::~DiskFileSystem() {
    TraceScope trace(m_logger, "DiskFileSystem dtor", m_logger.getKnownLogLevel());
    // Entries still alive at this point break this check; the loop below detaches them anyway.
    TELVARO_ASSERT_LOG(m_uiNbOfEntriesOpen == 0, m_logger);
    // Entries still alive lose their file system instead of keeping a
    // pointer to a deleted one.
    for (Entry* pEntry = m_pFirstEntry; pEntry;) {
        // The next link is read before the entry's links are cleared.
        Entry* pNext = pEntry->m_pNextEntry;
        pEntry->m_pFileSystem = nullptr;
        pEntry->m_pPrevEntry = pEntry->m_pNextEntry = nullptr;
        pEntry = pNext;
    }
    m_pFirstEntry = nullptr;
}

// Inserts at the head of the list in constant time; the method is const, so the list and the count
// must be mutable members.
void DiskFileSystem::attachEntry(Entry& in_entry) const {
    in_entry.m_pPrevEntry = nullptr;
    in_entry.m_pNextEntry = m_pFirstEntry;
    if (m_pFirstEntry) m_pFirstEntry->m_pPrevEntry = &in_entry;
    m_pFirstEntry = &in_entry;
    ++m_uiNbOfEntriesOpen;
}

void DiskFileSystem::detachEntry(Entry& in_entry) const {
    if (in_entry.m_pPrevEntry) in_entry.m_pPrevEntry->m_pNextEntry = in_entry.m_pNextEntry;
    else if (m_pFirstEntry == &in_entry) m_pFirstEntry = in_entry.m_pNextEntry;
    if (in_entry.m_pNextEntry) in_entry.m_pNextEntry->m_pPrevEntry = in_entry.m_pPrevEntry;
    in_entry.m_pPrevEntry = in_entry.m_pNextEntry = nullptr;
    in_entry.m_pFileSystem = nullptr;
    // The count never drops below zero, even on an unbalanced detach.
    if (m_uiNbOfEntriesOpen != 0) --m_uiNbOfEntriesOpen;
}

const char* DiskFileSystem::getRealPath(const char* in_szPath) const {
    // Absolute paths are returned as given. A relative path is appended to the working directory,
    // which `setWorkingDirectory` ends with "/": "/srv/x/" and "a/b" give "/srv/x/a/b". With no
    // working directory set, the path stays relative to the process's own directory.
    if (!OS::isPathRelative(in_szPath)) return in_szPath;
    // Reuses the scratch text's storage from call to call.
    m_strRealPath.assign(m_strWorkingDirectory);
    m_strRealPath.append(in_szPath);
    return m_strRealPath.c_str();
}

bool DiskFileSystem::setWorkingDirectory(const char* in_szPath) {
    TraceScope trace(m_logger, "DiskFileSystem::setWorkingDirectory", m_logger.getKnownLogLevel());
    // The path is validated by opening it as a directory through this file system, so a relative
    // path is resolved against the current working directory; the handle is dropped at once.
    if (!in_szPath || opendir(in_szPath).isNull()) {
        TELVARO_LOG_ERROR(m_logger, "Cannot set path " << (in_szPath ? in_szPath : "(null)")
                                                       << " as current working directory as path is not valid");
        return false;
    }
    m_strWorkingDirectory = in_szPath;
    // "/tmp" is stored as "/tmp/", so `getRealPath` can append directly.
    if (!m_strWorkingDirectory.empty() && m_strWorkingDirectory[m_strWorkingDirectory.size() - 1] != '/')
        m_strWorkingDirectory += '/';
    return true;
}

VirtualFileSystem::FileHandle DiskFileSystem::open(const char* in_szPath, int in_iFlags) {
    TraceScope trace(m_logger, "DiskFileSystem::open", m_logger.getKnownLogLevel());
    FileHandle hFile(new DiskFileSystem::File(*this));
    // On failure the new file object is released with the handle and `errno` keeps the value set
    // by `File::open`.
    if (hFile->open(in_szPath, in_iFlags) < 0) return FileHandle();
    return hFile;
}

VirtualFileSystem::FileHandle DiskFileSystem::open(const char* in_szPath, int in_iFlags, unsigned int in_uiMode) {
    TraceScope trace(m_logger, "DiskFileSystem::open", m_logger.getKnownLogLevel());
    FileHandle hFile(new DiskFileSystem::File(*this));
    if (hFile->open(in_szPath, in_iFlags, in_uiMode) < 0) return FileHandle();
    return hFile;
}

VirtualFileSystem::DirectoryHandle DiskFileSystem::opendir(const char* in_szPath) {
    TraceScope trace(m_logger, "DiskFileSystem::opendir", m_logger.getKnownLogLevel());
    DirectoryHandle hDirectory(new DiskFileSystem::Directory(*this));
    if (hDirectory->open(in_szPath) < 0) return DirectoryHandle();
    return hDirectory;
}

bool DiskFileSystem::exists(const char* in_szPath) {
    TraceScope trace(m_logger, "DiskFileSystem::exists", m_logger.getKnownLogLevel());
    // A directory is tried first; otherwise the path counts as existing if it opens as a file.
    if (!opendir(in_szPath).isNull()) return true;
    // Non-blocking, so that a FIFO without a writer does not hang the test.
    return !open(in_szPath, O_RDONLY | O_NONBLOCK | O_NOCTTY).isNull();
}

} // namespace Telvaro
