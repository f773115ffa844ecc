// The ZIP archive file system over zziplib.
#include <telvaro/zzip/ZIPFileSystem.h>

#include <telvaro/Assertion.h>

// zziplib's own record of the central directory (the CRC and offset of each
// member), which its public calls do not give.
#include <zzip/lib.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.zzip.ZIPFileSystem")

namespace Telvaro {

namespace {

// Refreshing the cached level means the logger starts with the current log level.
CachedLLLogger ownLogger() {
    CachedLLLogger logger(*fileScopeLogger());
    logger.refreshCachedLogLevel();
    return logger;
}

// One leading "/" or else one leading "./" goes.
std::string normaliseFilePath(const char* in_szPath) {
    // For example, "/a/b" gives "a/b", "./a" gives "a", and "//a" gives "/a", since only one
    // prefix goes. The path must not be null.
    if (in_szPath[0] == '/') return in_szPath + 1;
    if (in_szPath[0] == '.' && in_szPath[1] == '/') return in_szPath + 2;
    return in_szPath;
}

// zziplib's open in the plug-in table of plain archives.
int openPlain(zzip_char_t* in_szPath, int in_iFlags, ...) {
    unsigned int uiMode = 0;
    if (in_iFlags & O_CREAT) {
        va_list args;
        va_start(args, in_iFlags);
        uiMode = va_arg(args, unsigned int);
        va_end(args);
    }
    return ZIPFileSystemImpl::openRegularFile(in_szPath, in_iFlags, uiMode);
}

// The part of a member name that zziplib compares under ZZIP_NOPATHS.
const char* baseName(const char* in_szName) {
    const char* p = std::strrchr(in_szName, '/');
    return p ? p + 1 : in_szName;
}

// Reads what zziplib recorded of the archive's central directory; false
// (ERROR) when members overlap in the file or hold more than the cap in all.
bool readMembers(const char* in_szPath, ZZIP_DIR* io_pDir, unsigned long long in_ullMaxTotal,
                 ZIPFileSystemImpl::Shared& io_shared) {
    std::vector<ZIPFileSystemImpl::Shared::Member>& out_vMembers = io_shared.vMembers;
    // Both lists are emptied first, so a refused archive leaves nothing from an earlier one.
    out_vMembers.clear();
    io_shared.firstByName.clear();
    // As many records as zziplib lists entries: the list ends there.
    std::size_t uiCount = 0;
    ZZIP_DIRENT entry;
    while (zzip_dir_read(io_pDir, &entry)) ++uiCount;
    zzip_rewinddir(io_pDir);
    // Walks zziplib's packed header records by d_reclen; a zero d_reclen or the count ends the
    // walk.
    const zzip_dir_hdr* pHeader = io_pDir->hdr0;
    unsigned long long ullTotal = 0;
    for (std::size_t i = 0; i < uiCount && pHeader; ++i) {
        ZIPFileSystemImpl::Shared::Member member;
        // The name is bounded by d_namlen and also cut at an earlier NUL.
        member.strName.assign(pHeader->d_name, ::strnlen(pHeader->d_name, pHeader->d_namlen));
        member.uiCrc = pHeader->d_crc32;
        member.ullSize = pHeader->d_usize;
        member.ullCompressedSize = pHeader->d_csize;
        member.ullOffset = pHeader->d_off;
        member.iMethod = pHeader->d_compr;
        // The sum is of uncompressed sizes, so a small archive that would inflate past the cap is
        // refused.
        ullTotal += member.ullSize;
        // emplace keeps an existing key, so firstByName holds the first member of each name,
        // matching zziplib's first-match rule.
        io_shared.firstByName.emplace(member.strName, out_vMembers.size());
        out_vMembers.push_back(member);
        pHeader = pHeader->d_reclen
                      ? reinterpret_cast<const zzip_dir_hdr*>(reinterpret_cast<const char*>(pHeader) + pHeader->d_reclen)
                      : nullptr;
    }
    if (ullTotal > in_ullMaxTotal) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "ZIP archive " << in_szPath << " is refused: its members hold "
                                                             << ullTotal << " bytes in all, above the limit of "
                                                             << in_ullMaxTotal << " bytes");
        return false;
    }
    // A member's data begins after its local header at its offset, so it
    // reaches past offset + compressed size: a member starting before that
    // point of another (or at the same offset) overlaps it.
    std::vector<const ZIPFileSystemImpl::Shared::Member*> vByOffset;
    for (const auto& member : out_vMembers) vByOffset.push_back(&member);
    // A stable sort keeps archive order among equal offsets, so the error names them in that
    // order.
    std::stable_sort(vByOffset.begin(), vByOffset.end(),
              [](const ZIPFileSystemImpl::Shared::Member* a, const ZIPFileSystemImpl::Shared::Member* b) {
                  return a->ullOffset < b->ullOffset;
              });
    for (std::size_t i = 1; i < vByOffset.size(); ++i) {
        const auto& before = *vByOffset[i - 1];
        const auto& after = *vByOffset[i];
        // For example, with before at offset 100 holding 50 compressed bytes, after must start at
        // 150 or later. 120 is refused, and an equal offset is refused even when the compressed
        // size is 0.
        if (after.ullOffset == before.ullOffset || after.ullOffset < before.ullOffset + before.ullCompressedSize) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "ZIP archive " << in_szPath << " is refused: its members "
                                                                 << before.strName << " and " << after.strName
                                                                 << " overlap");
            return false;
        }
    }
    return true;
}

} // namespace

int ZIPFileSystemImpl::openRegularFile(const char* in_szPath, int in_iFlags, unsigned int in_uiMode) {
    // A null path fails the way open(2) does on a bad argument: errno is EINVAL.
    if (!in_szPath) {
        errno = EINVAL;
        return -1;
    }
    // Without waiting: a FIFO would block here until a writer came.
    const int iFd = ::open(in_szPath, in_iFlags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(in_uiMode));
    if (iFd < 0) return -1;
    struct stat st;
    if (::fstat(iFd, &st) != 0) {
        // errno is saved around close, which may overwrite it, so the caller sees the fstat error.
        const int iError = errno;
        ::close(iFd);
        errno = iError;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(iFd);
        TELVARO_LOG_ERROR(*fileScopeLogger(), "ZIP archive " << in_szPath << " is not a regular file");
        errno = EINVAL;
        return -1;
    }
    const int iStatusFlags = ::fcntl(iFd, F_GETFL);
    // O_NONBLOCK is cleared again unless the caller asked for it, so later reads block as the
    // caller expects. A failing F_GETFL (-1) or F_SETFL closes the descriptor and fails the open.
    if (!(in_iFlags & O_NONBLOCK) && (iStatusFlags == -1 || ::fcntl(iFd, F_SETFL, iStatusFlags & ~O_NONBLOCK) == -1)) {
        const int iError = errno;
        ::close(iFd);
        errno = iError;
        return -1;
    }
    return iFd;
}

// ---------------------------------------------------------------------------
ZIPFileSystemImpl::Shared::Shared()
    : pArchiveDir(nullptr),
      uiNbOfEntriesOpen(0),
      ulMaxMemberSize(s_ulDEFAULT_MAX_MEMBER_SIZE),
      ullMaxArchiveSize(s_ullDEFAULT_MAX_ARCHIVE_SIZE) {
    // The table is zeroed and filled with zziplib's defaults, then only open is replaced. The
    // table lives in Shared next to pArchiveDir, so it stays put while the archive is open.
    std::memset(&ioHandler, 0, sizeof ioHandler);
    zzip_init_io(&ioHandler, 0);
    ioHandler.fd.open = &openPlain;
    openArchive = [](Shared& io_shared, const char* in_szPath) {
        return zzip_opendir_ext_io(in_szPath, s_iARCHIVE_OPEN_MODES, nullptr, &io_shared.ioHandler);
    };
}

ZIPFileSystemImpl::Shared::~Shared() {
    // Entries hold their own SharedPtr to this state, so the archive handle closes only when this
    // Shared object goes.
    if (pArchiveDir) zzip_dir_close(pArchiveDir);
}

const ZIPFileSystemImpl::Shared::Member* ZIPFileSystemImpl::Shared::findMember(const std::string& in_strName,
                                                                                int in_iFlags) const {
    // zziplib's rules: ZZIP_CASELESS (or the older O_APPEND) compares
    // without case, ZZIP_NOPATHS (or the older O_TRUNC) compares the last
    // parts of the names only; the first member that matches is opened.
    const bool bCaseless = (in_iFlags & (ZZIP_CASELESS | ZZIP_CASEINSENSITIVE)) != 0;
    const bool bNoPaths = (in_iFlags & (ZZIP_NOPATHS | ZZIP_IGNOREPATH)) != 0;
    if (!bCaseless && !bNoPaths) {
        const auto it = firstByName.find(in_strName);
        // With neither flag, lookup uses the map of first members by name.
        return it == firstByName.end() ? nullptr : &vMembers[it->second];
    }
    const char* szWanted = bNoPaths ? baseName(in_strName.c_str()) : in_strName.c_str();
    // Otherwise the members are scanned in archive order and the first match wins. For example,
    // with ZZIP_NOPATHS, "a/x.wav" finds a member "b/x.wav".
    for (const Member& member : vMembers) {
        const char* szName = bNoPaths ? baseName(member.strName.c_str()) : member.strName.c_str();
        if ((bCaseless ? ::strcasecmp(szName, szWanted) : std::strcmp(szName, szWanted)) == 0) return &member;
    }
    return nullptr;
}

ZIPFileSystemImpl::Entry::Entry(const SharedPtr& in_pShared) : m_pShared(in_pShared) {
    // This counter of live entries is what setZIPArchive and the destructor check.
    ++m_pShared->uiNbOfEntriesOpen;
}

ZIPFileSystemImpl::Entry::~Entry() {
    unsigned long ulCount = m_pShared->uiNbOfEntriesOpen.load();
    // The loop never takes the count below zero; on failure compare_exchange_weak reloads ulCount
    // and the loop tries again.
    while (ulCount != 0 && !m_pShared->uiNbOfEntriesOpen.compare_exchange_weak(ulCount, ulCount - 1)) {
    }
}

// ---------------------------------------------------------------------------
ZIPFileSystemImpl::File::File(const SharedPtr& in_pShared)
    : Entry(in_pShared),
      m_pFile(nullptr),
      m_member(),
      m_uiCrc(0),
      m_ullChecked(0),
      m_ullPosition(0),
      m_bVerified(false),
      m_bCorrupt(false) {}

ZIPFileSystemImpl::File::~File() { close(); }

// Without a mode a creating open is refused outright; otherwise it behaves as the overload with
// mode 0.
int ZIPFileSystemImpl::File::open(const char* in_szPath, int in_iFlags) {
    if (in_iFlags & O_CREAT) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "You must provide a mode if you are creating a new file");
        return -1;
    }
    return open(in_szPath, in_iFlags, 0);
}

int ZIPFileSystemImpl::File::open(const char* in_szPath, int in_iFlags, unsigned int) {
    if (in_iFlags & O_CREAT) {
        Assertion(false, "(flags & O_CREAT) == 0", *fileScopeLogger(), __FILE__, __LINE__);
        return -1;
    }
    if (!in_szPath) {
        Assertion(false, "pathname && \"please specify a file name\"", *fileScopeLogger(), __FILE__, __LINE__);
        return -1;
    }
    // close returns -1 when nothing is open, which is harmless here.
    close();  // a file opened again lets go of its former member
    m_strPath = normaliseFilePath(in_szPath);
    // With no archive set m_pFile stays null and the open fails.
    if (m_pShared->pArchiveDir) m_pFile = zzip_file_open(m_pShared->pArchiveDir, m_strPath.c_str(), in_iFlags);
    if (!m_pFile) {
        m_strPath.clear();
        return -1;
    }
    ZZIP_STAT stat;
    std::memset(&stat, 0, sizeof stat);
    // The stat is zeroed first, so a failed stat logs a size of 0. A negative size, or one above
    // ulMaxMemberSize, is refused.
    if (zzip_file_stat(m_pFile, &stat) != 0 || stat.st_size < 0 ||
        static_cast<unsigned long>(stat.st_size) > m_pShared->ulMaxMemberSize) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "ZIP archive member " << m_strPath << " of " << stat.st_size
                                                                    << " bytes is above the limit of "
                                                                    << m_pShared->ulMaxMemberSize << " bytes");
        close();
        m_strPath.clear();
        return -1;
    }
    // The CRC the archive records for the very member zziplib opened.
    const Shared::Member* pMember = m_pShared->findMember(m_strPath, in_iFlags);
    // Size, compressed size and method must all equal what zziplib opened. Otherwise the record,
    // and so the CRC, might belong to another member, for example when a caseless lookup matches
    // two names.
    if (!pMember || pMember->ullSize != static_cast<unsigned long long>(stat.st_size) ||
        pMember->ullCompressedSize != static_cast<unsigned long long>(static_cast<unsigned int>(stat.d_csize)) ||
        pMember->iMethod != stat.d_compr) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "ZIP archive member " << m_strPath << " of " << m_pShared->strArchivePath
                                                                    << " has no checksum record: not opened");
        close();
        m_strPath.clear();
        return -1;
    }
    // The check starts afresh for each open.
    m_member = *pMember;
    m_uiCrc = 0;
    m_ullChecked = 0;
    m_ullPosition = 0;
    m_bVerified = false;
    m_bCorrupt = false;
    return 0;
}

long ZIPFileSystemImpl::File::corrupt(const std::string& in_strWhy) {
    // Only the first failure is logged. The flag is sticky, so every later read fails with EIO.
    if (!m_bCorrupt)
        TELVARO_LOG_ERROR(*fileScopeLogger(), "ZIP archive member " << m_strPath << " of " << m_pShared->strArchivePath
                                                                    << " is corrupt: " << in_strWhy);
    m_bCorrupt = true;
    errno = EIO;
    return -1;
}

int ZIPFileSystemImpl::File::close() {
    if (!m_pFile) return -1;
    const int iResult = zzip_file_close(m_pFile);
    m_pFile = nullptr;
    return iResult;
}

long ZIPFileSystemImpl::File::write(const void*, unsigned long) {
    // The archive is read-only here, so every write fails.
    Assertion(false, "0", *fileScopeLogger(), __FILE__, __LINE__);
    return -1;
}

long ZIPFileSystemImpl::File::read(void* in_pBuffer, unsigned long in_ulLength) {
    if (!m_pFile) {
        Assertion(false, "!m_pFile.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return -1;
    }
    if (m_bCorrupt) return corrupt("");
    // zziplib takes the length as a size_t but answers in a signed type.
    if (in_ulLength > static_cast<unsigned long>(LONG_MAX)) in_ulLength = LONG_MAX;
    const long lRead = static_cast<long>(zzip_read(m_pFile, in_pBuffer, in_ulLength));
    // A zziplib error passes through and leaves the CRC state as it was.
    if (lRead < 0) return lRead;
    if (m_ullPosition == m_ullChecked && !m_bVerified) {
        // In step with the checked part: the bytes extend the CRC.
        for (long lDone = 0; lDone < lRead;) {
            // zlib takes a uInt length, so the bytes go in pieces of at most INT_MAX.
            const uInt uiPiece = static_cast<uInt>(std::min<long>(lRead - lDone, INT_MAX));
            m_uiCrc = static_cast<std::uint32_t>(
                ::crc32(m_uiCrc, static_cast<const Bytef*>(in_pBuffer) + lDone, uiPiece));
            lDone += static_cast<long>(uiPiece);
        }
        m_ullChecked += static_cast<unsigned long long>(lRead);
        // For example, for a 10-byte member, reads of 4 and 6 bring m_ullChecked to 10, and the
        // CRC is compared on that second read.
        if (m_ullChecked == m_member.ullSize) {
            m_bVerified = true;
            if (m_uiCrc != m_member.uiCrc) {
                std::ostringstream why;
                why << "CRC-32 0x" << std::hex << m_uiCrc << " where the archive records 0x" << m_member.uiCrc;
                return corrupt(why.str());
            }
        } else if (lRead == 0 && in_ulLength != 0) {
            return corrupt("it ends after " + std::to_string(m_ullChecked) + " of its " +
                           std::to_string(m_member.ullSize) + " bytes");
        }
    }
    // The position moves even when the bytes were not checked. Reads ahead of m_ullChecked are
    // skipped until the position is back at it.
    m_ullPosition += static_cast<unsigned long long>(lRead);
    return lRead;
}

long ZIPFileSystemImpl::File::lseek(long in_lOffset, int in_iWhence) {
    if (!m_pFile) {
        Assertion(false, "!m_pFile.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return -1;
    }
    const long lPosition = static_cast<long>(zzip_seek(m_pFile, in_lOffset, in_iWhence));
    if (lPosition >= 0) {
        // For example, after 4 bytes are checked, a seek to 8 stops the checking, and a seek back
        // to 4 lets it go on from there.
        m_ullPosition = static_cast<unsigned long long>(lPosition);
        // Back at the start of a member not yet checked: it is checked
        // again from there.
        if (lPosition == 0 && !m_bVerified) {
            m_uiCrc = 0;
            m_ullChecked = 0;
        }
    }
    return lPosition;
}

// ---------------------------------------------------------------------------
ZIPFileSystemImpl::Directory::Directory(const SharedPtr& in_pShared) : Entry(in_pShared), m_pDir(nullptr) {}

ZIPFileSystemImpl::Directory::~Directory() { close(); }

bool ZIPFileSystemImpl::Directory::holdsDirectory(const std::string& in_strPath) {
    bool bFound = false;
    ZZIP_DIRENT entry;
    // This is a prefix match, so "snd/" is found through an entry "snd/" or "snd/a.wav".
    while (!bFound && zzip_dir_read(m_pDir, &entry)) {
        if (entry.d_name && std::strncmp(entry.d_name, in_strPath.c_str(), in_strPath.size()) == 0) bFound = true;
    }
    // The rewind makes read() start from the first entry.
    zzip_rewinddir(m_pDir);
    return bFound;
}

int ZIPFileSystemImpl::Directory::open(const char* in_szPath) {
    if (!in_szPath) {
        Assertion(false, "in_szPath", *fileScopeLogger(), __FILE__, __LINE__);
        return -1;
    }
    close();  // a directory opened again lets go of its former handle
    // An empty archive path means no archive is set, as setZIPArchive leaves it after a failure.
    if (m_pShared->strArchivePath.empty()) return -1;
    // Each directory opens its own handle through openArchive, so a scrambled archive gets its
    // key.
    m_pDir = m_pShared->openArchive(*m_pShared, m_pShared->strArchivePath.c_str());
    if (!m_pDir) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "Error opening ZIP archive " << m_pShared->strArchivePath);
        return -1;
    }
    const std::string strPath = in_szPath[0] == '/' ? in_szPath + 1 : in_szPath;
    // Only the root and directories the archive holds: an entry named so,
    // or entries below that name.
    if (!strPath.empty() && (strPath.back() != '/' || !holdsDirectory(strPath))) {
        close();
        return -1;
    }
    m_strPath = strPath;
    return 0;
}

int ZIPFileSystemImpl::Directory::close() {
    if (!m_pDir) return -1;
    const int iResult = zzip_dir_close(m_pDir);
    m_pDir = nullptr;
    return iResult;
}

VirtualFileSystem::EntryHandle ZIPFileSystemImpl::Directory::read() {
    if (!m_pDir) return EntryHandle();
    ZZIP_DIRENT entry;
    // Only direct children are returned. With m_strPath "snd/", "snd/a.wav" and "snd/x/" are
    // returned and "snd/x/b.wav" is skipped. The root "" matches top-level names.
    while (zzip_dir_read(m_pDir, &entry)) {
        const std::string strNewEntryPathFromArchive = entry.d_name ? entry.d_name : "";
        if (strNewEntryPathFromArchive.empty()) {
            Assertion(false, "!strNewEntryPathFromArchive.empty()", *fileScopeLogger(), __FILE__, __LINE__);
            return EntryHandle();
        }
        std::string strName = strNewEntryPathFromArchive;
        if (strName.back() == '/') strName.pop_back();
        const std::string::size_type uiSlash = strName.rfind('/');
        const std::string strParent = uiSlash == std::string::npos ? std::string() : strName.substr(0, uiSlash + 1);
        if (strParent != m_strPath) continue;
        if (strNewEntryPathFromArchive.back() == '/') {
            Directory* pDir = new Directory(m_pShared);
            DirectoryHandle hDir(pDir);
            // The child is opened only to check it, then handed back closed with its full path
            // set.
            if (pDir->open(strNewEntryPathFromArchive.c_str()) < 0) {
                TELVARO_LOG_ERROR(*fileScopeLogger(), "Current entry " << strNewEntryPathFromArchive
                                                                       << " is neither a file nor a directory. "
                                                                       << "NOT SUPPORTED YET");
                continue;
            }
            pDir->close();
            pDir->setPath(strNewEntryPathFromArchive);
            return EntryHandle(hDir);
        }
        File* pFile = new File(m_pShared);
        FileHandle hFile(pFile);
        // Opening runs the same size and checksum-record checks as File::open, so a member failing
        // them is logged and skipped.
        if (pFile->open(strNewEntryPathFromArchive.c_str(), 0) < 0) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Current entry " << strNewEntryPathFromArchive
                                                                   << " is neither a file nor a directory. "
                                                                   << "NOT SUPPORTED YET");
            continue;
        }
        pFile->close();
        pFile->setPath(strNewEntryPathFromArchive);
        return EntryHandle(hFile);
    }
    return EntryHandle();
}

void ZIPFileSystemImpl::Directory::rewind() {
    // Both rewind and seek do nothing on a closed directory.
    if (m_pDir) zzip_rewinddir(m_pDir);
}

void ZIPFileSystemImpl::Directory::seek(long in_lPosition) {
    if (m_pDir) zzip_seekdir(m_pDir, in_lPosition);
}

// ---------------------------------------------------------------------------
ZIPFileSystemImpl::ZIPFileSystemImpl() : ObjectWithLogger<CachedLLLogger>(ownLogger()), m_pShared(new Shared) {
    TELVARO_TRACE_SCOPE(getLogger(), "ZIPFileSystemImpl ctor");
}

ZIPFileSystemImpl::~ZIPFileSystemImpl() {
    TELVARO_TRACE_SCOPE(getLogger(), "ZIPFileSystemImpl dtor");
    // The entries still alive keep the archive open until they go.
    if (m_pShared->uiNbOfEntriesOpen.load() != 0)
        Assertion(false, "m_uiNbOfEntriesOpen == 0", getLogger(), __FILE__, __LINE__);
}

bool ZIPFileSystemImpl::setZIPArchive(const char* in_szPath) {
    TELVARO_TRACE_SCOPE(getLogger(), "ZIPFileSystemImpl::setZIPArchive");
    // The path is cleared first, so any failure below leaves the file system with no archive set.
    m_pShared->strArchivePath.clear();
    if (m_pShared->pArchiveDir) {
        if (m_pShared->uiNbOfEntriesOpen.load() != 0) {
            // Entries share the archive handle: they keep it, the file system
            // starts a state of its own.
            SharedPtr pFresh(new Shared);
            // Handlers, limits and openArchive are carried over, so a scrambled file system keeps
            // its key for the new archive.
            pFresh->ioHandler = m_pShared->ioHandler;
            pFresh->ulMaxMemberSize = m_pShared->ulMaxMemberSize;
            pFresh->ullMaxArchiveSize = m_pShared->ullMaxArchiveSize;
            pFresh->openArchive = m_pShared->openArchive;
            m_pShared = pFresh;
        } else {
            zzip_dir_close(m_pShared->pArchiveDir);
            m_pShared->pArchiveDir = nullptr;
        }
    }
    if (!in_szPath) {
        Assertion(false, "in_szPath", getLogger(), __FILE__, __LINE__);
        return false;
    }
    m_pShared->pArchiveDir = m_pShared->openArchive(*m_pShared, in_szPath);
    if (!m_pShared->pArchiveDir) {
        TELVARO_LOG_ERROR(getLogger(), "Could not open ZIP archive " << in_szPath);
        return false;
    }
    // When the members are refused, the handle and both lists are dropped, so no half-read archive
    // stays.
    if (!readMembers(in_szPath, m_pShared->pArchiveDir, m_pShared->ullMaxArchiveSize, *m_pShared)) {
        zzip_dir_close(m_pShared->pArchiveDir);
        m_pShared->pArchiveDir = nullptr;
        m_pShared->vMembers.clear();
        m_pShared->firstByName.clear();
        TELVARO_LOG_ERROR(getLogger(), "Could not open ZIP archive " << in_szPath);
        return false;
    }
    m_pShared->strArchivePath = in_szPath;
    return true;
}

VirtualFileSystem::FileHandle ZIPFileSystemImpl::open(const char* in_szPath, int in_iFlags) {
    TELVARO_TRACE_SCOPE(getLogger(), "ZIPFileSystemImpl::open");
    FileHandle hFile(new File(m_pShared));
    // On failure the handle drops the File, and a null handle is returned.
    if (hFile->open(in_szPath, in_iFlags) < 0) return FileHandle();
    return hFile;
}

VirtualFileSystem::FileHandle ZIPFileSystemImpl::open(const char* in_szPath, int in_iFlags, unsigned int in_uiMode) {
    TELVARO_TRACE_SCOPE(getLogger(), "ZIPFileSystemImpl::open");
    FileHandle hFile(new File(m_pShared));
    if (hFile->open(in_szPath, in_iFlags, in_uiMode) < 0) return FileHandle();
    return hFile;
}

VirtualFileSystem::DirectoryHandle ZIPFileSystemImpl::opendir(const char* in_szPath) {
    TELVARO_TRACE_SCOPE(getLogger(), "ZIPFileSystemImpl::opendir");
    DirectoryHandle hDir(new Directory(m_pShared));
    if (hDir->open(in_szPath) < 0) return DirectoryHandle();
    return hDir;
}

bool ZIPFileSystemImpl::exists(const char* in_szPath) {
    TELVARO_TRACE_SCOPE(getLogger(), "ZIPFileSystemImpl::exists");
    if (!in_szPath) return false;
    // A directory is tried first and then a file. A member failing File::open's checks counts as
    // absent.
    if (!opendir(in_szPath).isNull()) return true;
    return !open(in_szPath, O_RDONLY).isNull();
}

bool ZIPFileSystemImpl::readWholeFile(const char* in_szPath, std::string& out_strData, unsigned long in_ulMaxBytes) {
    out_strData.clear();
    FileHandle hFile = open(in_szPath, O_RDONLY);
    if (hFile.isNull()) {
        TELVARO_LOG_ERROR(getLogger(), "cannot open " << (in_szPath ? in_szPath : "(null)") << " in ZIP archive "
                                                      << m_pShared->strArchivePath);
        return false;
    }
    char buffer[16384];
    for (;;) {
        const long lRead = hFile->read(buffer, sizeof buffer);
        if (lRead < 0) {
            TELVARO_LOG_ERROR(getLogger(), "cannot read " << in_szPath << " in ZIP archive " << m_pShared->strArchivePath);
            out_strData.clear();
            return false;
        }
        // Each read verifies the CRC once the last byte has come, so a mismatch fails the read
        // above before the end is reached.
        if (lRead == 0) return true;
        // For example, with a limit of 20000, a first 16384-byte read passes, and a second one
        // making 32768 is refused, leaving the string empty.
        if (out_strData.size() + static_cast<unsigned long>(lRead) > in_ulMaxBytes) {
            TELVARO_LOG_ERROR(getLogger(), in_szPath << " in ZIP archive " << m_pShared->strArchivePath
                                                     << " holds more than " << in_ulMaxBytes << " bytes");
            out_strData.clear();
            return false;
        }
        out_strData.append(buffer, static_cast<std::size_t>(lRead));
    }
}

// ---------------------------------------------------------------------------
ZIPFileSystem::ZIPFileSystem() { TELVARO_TRACE_SCOPE(getLogger(), "ZIPFileSystem ctor"); }

ZIPFileSystem::~ZIPFileSystem() {}

} // namespace Telvaro
