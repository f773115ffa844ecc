// The ZIP archive file system over zziplib.
#include <telvaro/zzip/ZIPFileSystem.h>

#include <telvaro/Assertion.h>

#include <fcntl.h>

#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.zzip.ZIPFileSystem")

namespace Telvaro {

namespace {

CachedLLLogger ownLogger() {
    CachedLLLogger logger(*fileScopeLogger());
    logger.refreshCachedLogLevel();
    return logger;
}

// One leading "/" or else one leading "./" goes.
std::string normaliseFilePath(const char* in_szPath) {
    if (in_szPath[0] == '/') return in_szPath + 1;
    if (in_szPath[0] == '.' && in_szPath[1] == '/') return in_szPath + 2;
    return in_szPath;
}

} // namespace

// ---------------------------------------------------------------------------
ZIPFileSystemImpl::Shared::Shared()
    : pArchiveDir(nullptr), uiNbOfEntriesOpen(0), ulMaxMemberSize(s_ulDEFAULT_MAX_MEMBER_SIZE) {
    std::memset(&ioHandler, 0, sizeof ioHandler);
    zzip_init_io(&ioHandler, 0);
    openArchive = [](Shared& io_shared, const char* in_szPath) {
        return zzip_opendir_ext_io(in_szPath, s_iARCHIVE_OPEN_MODES, nullptr, &io_shared.ioHandler);
    };
}

ZIPFileSystemImpl::Shared::~Shared() {
    if (pArchiveDir) zzip_dir_close(pArchiveDir);
}

ZIPFileSystemImpl::Entry::Entry(const SharedPtr& in_pShared) : m_pShared(in_pShared) {
    ++m_pShared->uiNbOfEntriesOpen;
}

ZIPFileSystemImpl::Entry::~Entry() {
    unsigned long ulCount = m_pShared->uiNbOfEntriesOpen.load();
    while (ulCount != 0 && !m_pShared->uiNbOfEntriesOpen.compare_exchange_weak(ulCount, ulCount - 1)) {
    }
}

// ---------------------------------------------------------------------------
ZIPFileSystemImpl::File::File(const SharedPtr& in_pShared) : Entry(in_pShared), m_pFile(nullptr) {}

ZIPFileSystemImpl::File::~File() { close(); }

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
    close();  // a file opened again lets go of its former member
    m_strPath = normaliseFilePath(in_szPath);
    if (m_pShared->pArchiveDir) m_pFile = zzip_file_open(m_pShared->pArchiveDir, m_strPath.c_str(), in_iFlags);
    if (!m_pFile) {
        m_strPath.clear();
        return -1;
    }
    ZZIP_STAT stat;
    std::memset(&stat, 0, sizeof stat);
    if (zzip_file_stat(m_pFile, &stat) != 0 || stat.st_size < 0 ||
        static_cast<unsigned long>(stat.st_size) > m_pShared->ulMaxMemberSize) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "ZIP archive member " << m_strPath << " of " << stat.st_size
                                                                    << " bytes is above the limit of "
                                                                    << m_pShared->ulMaxMemberSize << " bytes");
        close();
        m_strPath.clear();
        return -1;
    }
    return 0;
}

int ZIPFileSystemImpl::File::close() {
    if (!m_pFile) return -1;
    const int iResult = zzip_file_close(m_pFile);
    m_pFile = nullptr;
    return iResult;
}

long ZIPFileSystemImpl::File::write(const void*, unsigned long) {
    Assertion(false, "0", *fileScopeLogger(), __FILE__, __LINE__);
    return -1;
}

long ZIPFileSystemImpl::File::read(void* in_pBuffer, unsigned long in_ulLength) {
    if (!m_pFile) {
        Assertion(false, "!m_pFile.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return -1;
    }
    // zziplib takes the length as a size_t but answers in a signed type.
    if (in_ulLength > static_cast<unsigned long>(LONG_MAX)) in_ulLength = LONG_MAX;
    return static_cast<long>(zzip_read(m_pFile, in_pBuffer, in_ulLength));
}

long ZIPFileSystemImpl::File::lseek(long in_lOffset, int in_iWhence) {
    if (!m_pFile) {
        Assertion(false, "!m_pFile.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return -1;
    }
    return static_cast<long>(zzip_seek(m_pFile, in_lOffset, in_iWhence));
}

// ---------------------------------------------------------------------------
ZIPFileSystemImpl::Directory::Directory(const SharedPtr& in_pShared) : Entry(in_pShared), m_pDir(nullptr) {}

ZIPFileSystemImpl::Directory::~Directory() { close(); }

bool ZIPFileSystemImpl::Directory::holdsDirectory(const std::string& in_strPath) {
    bool bFound = false;
    ZZIP_DIRENT entry;
    while (!bFound && zzip_dir_read(m_pDir, &entry)) {
        if (entry.d_name && std::strncmp(entry.d_name, in_strPath.c_str(), in_strPath.size()) == 0) bFound = true;
    }
    zzip_rewinddir(m_pDir);
    return bFound;
}

int ZIPFileSystemImpl::Directory::open(const char* in_szPath) {
    if (!in_szPath) {
        Assertion(false, "in_szPath", *fileScopeLogger(), __FILE__, __LINE__);
        return -1;
    }
    close();  // a directory opened again lets go of its former handle
    if (m_pShared->strArchivePath.empty()) return -1;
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
    m_pShared->strArchivePath.clear();
    if (m_pShared->pArchiveDir) {
        if (m_pShared->uiNbOfEntriesOpen.load() != 0) {
            // Entries share the archive handle: they keep it, the file system
            // starts a state of its own.
            SharedPtr pFresh(new Shared);
            pFresh->ioHandler = m_pShared->ioHandler;
            pFresh->ulMaxMemberSize = m_pShared->ulMaxMemberSize;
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
    m_pShared->strArchivePath = in_szPath;
    return true;
}

VirtualFileSystem::FileHandle ZIPFileSystemImpl::open(const char* in_szPath, int in_iFlags) {
    TELVARO_TRACE_SCOPE(getLogger(), "ZIPFileSystemImpl::open");
    FileHandle hFile(new File(m_pShared));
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
        if (lRead == 0) return true;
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
