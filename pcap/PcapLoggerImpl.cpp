// The pcap capture file writer: naming, backups, global and record headers.
#include <telvaro/PcapLogger.h>

#include <telvaro/Assertion.h>
#include <telvaro/FileUtil.h>
#include <telvaro/Logger.h>
#include <telvaro/NonBlockingOutFileTask.h>
#include <telvaro/StringUtil.h>

#include <ace/OS_NS_string.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.net.PcapLogger")

namespace Telvaro {

namespace {

// Backups of one file per day; beyond that the file is left alone.
const unsigned s_uiMaxBackups = 100;

// Renames without ever replacing an existing file: EEXIST when the new name
// is taken.
int renameNoReplace(const char* in_szOld, const char* in_szNew) {
    // With RENAME_NOREPLACE, the existence check and the rename are one step: the call fails with
    // EEXIST when in_szNew exists.
    if (::renameat2(AT_FDCWD, in_szOld, AT_FDCWD, in_szNew, RENAME_NOREPLACE) == 0) return 0;
    // Only EINVAL and ENOSYS, meaning the flag is not supported, lead to the fallback; any other
    // failure, EEXIST included, returns -1 with errno left as set.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a hard link cannot replace either.
    if (::link(in_szOld, in_szNew) != 0) return -1;
    if (::unlink(in_szOld) != 0) {
        // When the old name cannot be removed, the new link is removed so the file keeps only one
        // name, and errno is restored because that second unlink may change it.
        const int iError = errno;
        ::unlink(in_szNew);
        errno = iError;
        return -1;
    }
    return 0;
}

} // namespace

PcapLoggerImpl::PcapLoggerImpl() : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()), m_bOpen(false) {
    // The cached log level is refreshed before the first trace uses it.
    getLogger().refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(getLogger(), "PcapLoggerImpl::PcapLoggerImpl");
}

PcapLoggerImpl::~PcapLoggerImpl() { TELVARO_TRACE_SCOPE(getLogger(), "PcapLoggerImpl::~PcapLoggerImpl"); }

bool PcapLoggerImpl::configure(const char* in_szOutputDirectory) {
    TELVARO_TRACE_SCOPE(getLogger(), "PcapLoggerImpl::configure");
    // Kept verbatim: it is the prefix of every capture path, so a folder is
    // configured with its trailing "/" ("/tmp/cap" + "a.pcap" is /tmp/capa.pcap).
    m_strOutputDirectory = in_szOutputDirectory ? in_szOutputDirectory : "";
    TELVARO_LOG_DEBUG(getLogger(), " m_strOutputDirectory = " << m_strOutputDirectory);
    return true;
}

// Spaces are dropped and parentheses become underscores, so "a b(1).pcap" becomes "ab_1_.pcap". An
// empty result, returned for null, empty, or names with "/" or "..", means the name is refused.
std::string PcapLoggerImpl::cleanFileName(const char* in_szFileName) {
    if (!in_szFileName) return std::string();
    std::string strName(in_szFileName);
    strFindAndReplace(" ", "", strName);
    strFindAndReplace("(", "_", strName);
    strFindAndReplace(")", "_", strName);
    if (strName.empty() || strName.find('/') != std::string::npos || strName.find("..") != std::string::npos ||
        strName.find('\0') != std::string::npos)
        return std::string();
    return strName;
}

bool PcapLoggerImpl::open(const char* in_szFileName) {
    TELVARO_TRACE_SCOPE(getLogger(), "PcapLoggerImpl::open");
    TELVARO_LOG_DEBUG(getLogger(), "  strFileName: " << (in_szFileName ? in_szFileName : "(null)"));

    const std::string strName = cleanFileName(in_szFileName);
    if (strName.empty()) {
        TELVARO_LOG_ERROR(getLogger(), "Invalid capture file name \"" << (in_szFileName ? in_szFileName : "(null)")
                                                                      << "\": a name must not be empty nor hold \"/\" "
                                                                         "or \"..\"");
        return false;
    }
    // Without a folder the capture would land in whatever the process's
    // current directory is (and creating the folder "" fails anyway): refused
    // with a message that says what is missing.
    if (m_strOutputDirectory.empty()) {
        TELVARO_LOG_ERROR(getLogger(), "No output directory configured for capture file " << strName);
        return false;
    }
    if (!Directory::make(m_strOutputDirectory.c_str(), 0755, true)) {
        // errno is saved at once, because the logging that follows may change it.
        const int iError = errno;
        TELVARO_LOG_ERROR(getLogger(), "Failed to create output directory " << m_strOutputDirectory << ". "
                                                                            << ACE_OS::strerror(iError));
        return false;
    }

    const std::string strPath = m_strOutputDirectory + strName;
    TELVARO_LOG_DEBUG(getLogger(), "  strCompleteFileName: " << strPath);
    // An existing capture is moved aside first; when that fails, open fails and the old file is
    // never truncated.
    if (doesFileExist(strPath.c_str())) {
        TELVARO_LOG_DEBUG(getLogger(), "File Exist, Backup this file: " << strPath);
        if (!backupFile(strPath.c_str())) return false;
    }

    // The file object is created on the first open and reused by later ones.
    if (m_pFile.isNull()) m_pFile = FilePtr(NonBlockingOutFileTaskSingleton::getInstance()->newFile());
    if (m_pFile.isNull()) {
        Assertion(false, "! m_pFile.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // m_bOpen is cleared before reopening, so after a failed open logPkt refuses frames. The path
    // is kept for error messages.
    m_bOpen = false;
    m_strFilePath = strPath;
    if (!m_pFile->open(strPath.c_str(), tofstream::OPEN_OUT | tofstream::OPEN_TRUNC | tofstream::OPEN_BINARY)) {
        TELVARO_LOG_ERROR(getLogger(), "Cannot open capture file " << strPath);
        return false;
    }
    // The file counts as open only once its global header is written and flushed.
    m_bOpen = addFileGlobalHeader(m_pFile);
    if (!m_bOpen) TELVARO_LOG_ERROR(getLogger(), "Cannot write the global header of capture file " << strPath);
    return m_bOpen;
}

void PcapLoggerImpl::close() {
    TELVARO_TRACE_SCOPE(getLogger(), "PcapLoggerImpl::close");
    if (m_pFile.isNull()) {
        Assertion(false, "! m_pFile.isNull()", getLogger(), __FILE__, __LINE__);
        return;
    }
    // m_pFile is kept, so the next open reuses it.
    m_pFile->close();
    m_bOpen = false;
}

bool PcapLoggerImpl::doesFileExist(const char* in_szPath) {
    if (!in_szPath) return false;
    // A file that exists but cannot be opened for reading counts as absent here, so open does not
    // back it up.
    std::ifstream in(in_szPath);
    return in.is_open();
}

std::string PcapLoggerImpl::backupName(const std::string& in_strPath, int in_iDay, int in_iMonth, int in_iYear,
                                       unsigned in_uiCounter) {
    // For example, counter 0 gives "_backup_D_M_Y" and counter 2 gives "_backup_D_M_Y_2", with
    // day, month and year unpadded.
    std::string strSuffix = "_backup_" + std::to_string(in_iDay) + "_" + std::to_string(in_iMonth) + "_" +
                            std::to_string(in_iYear);
    if (in_uiCounter != 0) strSuffix += "_" + std::to_string(in_uiCounter);
    // Before the extension of the file name; a dot in a folder name is no
    // extension.
    const std::size_t uiSlash = in_strPath.rfind('/');
    const std::size_t uiNameStart = uiSlash == std::string::npos ? 0 : uiSlash + 1;
    // The last dot is used, so "a.tar.pcap" gets the suffix before ".pcap". A path "/x.d/a" has
    // its only dot before the name start, so the suffix is appended at the end.
    const std::size_t uiDot = in_strPath.rfind('.');
    std::string strNew(in_strPath);
    if (uiDot == std::string::npos || uiDot < uiNameStart) strNew += strSuffix;
    else strNew.insert(uiDot, strSuffix);
    return strNew;
}

bool PcapLoggerImpl::backupFile(const char* in_szPath) {
    std::string strIgnored;
    return backupFile(in_szPath, strIgnored);
}

bool PcapLoggerImpl::backupFile(const char* in_szPath, std::string& out_strNewPath) {
    TELVARO_TRACE_SCOPE(getLogger(), "PcapLoggerImpl::backupFile");
    const time_t now = ::time(nullptr);
    struct tm local;
    // Zeroed first, so the fields are defined even if localtime_r fails.
    std::memset(&local, 0, sizeof local);
    ::localtime_r(&now, &local);
    const std::string strPath(in_szPath ? in_szPath : "");
    // An earlier backup of the same day is kept: the next free counter.
    for (unsigned uiCounter = 0; uiCounter < s_uiMaxBackups; ++uiCounter) {
        // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900.
        const std::string strNew = backupName(strPath, local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, uiCounter);
        TELVARO_LOG_DEBUG(getLogger(), "New File Name: " << strNew);
        if (renameNoReplace(strPath.c_str(), strNew.c_str()) == 0) {
            out_strNewPath = strNew;
            return true;
        }
        // errno comes from renameNoReplace: EEXIST means an earlier backup took this name, so the
        // next counter is tried.
        if (errno == EEXIST) continue;
        const int iError = errno;
        TELVARO_LOG_ERROR(getLogger(), "Failed to back up capture file " << strPath << " to " << strNew << ": "
                                                                         << ACE_OS::strerror(iError)
                                                                         << "; the file is left as it is");
        return false;
    }
    TELVARO_LOG_ERROR(getLogger(), "Failed to back up capture file " << strPath << ": no free backup name");
    return false;
}

bool PcapLoggerImpl::addFileGlobalHeader(const FilePtr& in_pFile) {
    TELVARO_TRACE_SCOPE(getLogger(), "PcapLoggerImpl::addFileGlobalHeader");
    if (in_pFile.isNull()) {
        Assertion(false, "! in_pFileStream.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // The 24 header bytes are magic, version 2.4, zone, accuracy, snap length and link type, at
    // offsets 0, 4, 6, 8, 12, 16 and 20, all in host byte order; a reader tells the order from the
    // magic.
    unsigned char aucHeader[GLOBAL_HEADER_SIZE];
    const std::uint32_t uiMagic = PCAP_MAGIC;
    const std::uint16_t usMajor = 2;
    const std::uint16_t usMinor = 4;
    const std::int32_t iZone = 0;
    const std::uint32_t uiAccuracy = 0;
    const std::uint32_t uiSnap = getFileGlobalHeaderSnapLength();
    const std::uint32_t uiLinkType = getFileGlobalHeaderLinkType();
    std::memcpy(aucHeader + 0, &uiMagic, 4);
    std::memcpy(aucHeader + 4, &usMajor, 2);
    std::memcpy(aucHeader + 6, &usMinor, 2);
    std::memcpy(aucHeader + 8, &iZone, 4);
    std::memcpy(aucHeader + 12, &uiAccuracy, 4);
    std::memcpy(aucHeader + 16, &uiSnap, 4);
    std::memcpy(aucHeader + 20, &uiLinkType, 4);
    const bool bWritten = in_pFile->write(reinterpret_cast<const char*>(aucHeader), sizeof aucHeader);
    // Flush runs even after a failed write, and both must succeed.
    return in_pFile->flush() && bWritten;
}

// Writes the 16-byte record header (seconds, microseconds, captured and original length), then the
// subclass's extra header. Both lengths include that extra header: a 10-byte frame with a 16-byte
// extra header records 26 and 26.
bool PcapLoggerImpl::addPktHeader(const FilePtr& in_pFile, unsigned long in_uiCapturedLength,
                                  unsigned long in_uiOriginalLength, Direction in_direction,
                                  const ACE_Time_Value& in_time) {
    TELVARO_TRACE_SCOPE(getLogger(), "PcapLoggerImpl::addPktHeader");
    if (in_pFile.isNull()) return false;
    const std::uint32_t uiExtra = getPktExtraHeaderSize();
    unsigned char aucHeader[RECORD_HEADER_SIZE];
    const std::uint32_t uiSeconds = static_cast<std::uint32_t>(in_time.sec());
    const std::uint32_t uiMicros = static_cast<std::uint32_t>(in_time.usec());
    // The lengths are cut to 32 bits; logPkt refuses frames whose record would exceed the snap
    // length, which keeps them in range.
    const std::uint32_t uiCaptured = static_cast<std::uint32_t>(in_uiCapturedLength) + uiExtra;
    const std::uint32_t uiOriginal = static_cast<std::uint32_t>(in_uiOriginalLength) + uiExtra;
    std::memcpy(aucHeader + 0, &uiSeconds, 4);
    std::memcpy(aucHeader + 4, &uiMicros, 4);
    std::memcpy(aucHeader + 8, &uiCaptured, 4);
    std::memcpy(aucHeader + 12, &uiOriginal, 4);
    if (!in_pFile->write(reinterpret_cast<const char*>(aucHeader), sizeof aucHeader)) return false;
    return writePktExtraHeader(in_pFile, in_direction);
}

bool PcapLoggerImpl::logPkt(const unsigned char* in_pData, unsigned long in_uiLength, Direction in_direction,
                            const ACE_Time_Value& in_time) {
    TELVARO_TRACE_SCOPE(getLogger(), "PcapLoggerImpl::logPkt");
    if (m_pFile.isNull()) {
        Assertion(false, "! m_pFile.isNull()", getLogger(), __FILE__, __LINE__);
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Cannot write the Packet Header in the pacap file");
        return false;
    }
    if (!m_bOpen) {
        TELVARO_LOG_ERROR(getLogger(), "Cannot write a frame: no capture file is open");
        return false;
    }
    // A record longer than the snap length is one no reader accepts.
    const std::uint64_t uiRecord = static_cast<std::uint64_t>(in_uiLength) + getPktExtraHeaderSize();
    // Null data is accepted only for a zero-length frame.
    if ((in_uiLength != 0 && !in_pData) || uiRecord > getFileGlobalHeaderSnapLength()) {
        TELVARO_LOG_ERROR(getLogger(), "Frame of " << in_uiLength << " bytes refused: a record may hold at most "
                                                   << getFileGlobalHeaderSnapLength() << " bytes");
        return false;
    }
    // Captured and original lengths are equal because frames are never truncated; frames that are
    // too long are refused above.
    if (!addPktHeader(m_pFile, in_uiLength, in_uiLength, in_direction, in_time)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Cannot write the Packet Header in the pacap file");
        return false;
    }
    // A zero-length frame writes only its headers. Flushing after each frame keeps the file on
    // disk complete up to the last frame.
    const bool bWritten = in_uiLength == 0 || m_pFile->write(reinterpret_cast<const char*>(in_pData), in_uiLength);
    const bool bFlushed = m_pFile->flush();
    if (!bWritten || !bFlushed) {
        TELVARO_LOG_ERROR(getLogger(), "Cannot write a frame into capture file " << m_strFilePath);
        return false;
    }
    return true;
}

} // namespace Telvaro
