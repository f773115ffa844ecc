// The audio-set list parser.
#include <telvaro/AudioSetParser.h>

#include <telvaro/FileUtil.h>
#include <telvaro/Logger.h>
#include <telvaro/OS.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.audio.AudioSetParser")

namespace Telvaro {
namespace Audio {


const std::size_t AudioSetParser::cMAX_LIST_BYTES;
const std::size_t AudioSetParser::cMAX_NAMES;
const std::size_t AudioSetParser::cMAX_NAMES_TEXT_BYTES;
const std::size_t AudioSetParser::cMAX_NAME_BYTES;
const std::size_t AudioSetParser::cMAX_SKIPPED_LINES;

// Where a name starts is kept in 32 bits.
static_assert(AudioSetParser::cMAX_NAMES_TEXT_BYTES <= 0xFFFFFFFFu, "name offsets are 32-bit");

AudioSetParser::AudioSetParser()
    : m_uiCursor(0), m_bFirstEntry(false), m_uiSkippedLogged(0), m_uiNewlySkipped(0), m_uiUnreadable(0),
      m_bLogSkipped(true), m_bUnreadable(false), m_bWalking(false), m_uiCanonicalFailures(0),
      m_uiCanonicalCounted(static_cast<std::size_t>(-1)) {}

bool AudioSetParser::setAudioSetFilename(const char* in_szFilename) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "AudioSetParser::setAudioSetFilename");
    const std::string strName = in_szFilename ? in_szFilename : "";
    const std::size_t uiNamesBefore = m_vNameStarts.size();
    const std::size_t uiTextBefore = m_strNames.size();
    if (!readList(strName)) {
        // Refused whole: the names of the earlier lists stay, nothing more.
        m_vNameStarts.resize(uiNamesBefore);
        m_strNames.resize(uiTextBefore);
        if (m_strNames.capacity() > m_strNames.size() + m_strNames.size() / 4 + 4096) m_strNames.shrink_to_fit();
        if (m_vNameStarts.capacity() > 2 * m_vNameStarts.size() + 1024) m_vNameStarts.shrink_to_fit();
        return false;
    }
    // The block may have been reserved for the whole file, comments included.
    if (m_strNames.capacity() > m_strNames.size() + m_strNames.size() / 4 + 4096) m_strNames.shrink_to_fit();
    // The cursor is an index: names added here never move it; only
    // gotoFirstAudioFile places it.
    const bool bCursorAtEnd = m_uiCursor >= uiNamesBefore;
    m_strListPath = strName;
    m_vSkipReported.resize(m_vNameStarts.size(), false);
    if (bCursorAtEnd) m_uiCursor = m_vNameStarts.size();
    return true;
}

bool AudioSetParser::readList(const std::string& in_strName) {
    // A list named by a FIFO or a device is refused at once, never waited
    // on; the list is read in pieces, each name going straight into the
    // block of names, and refused whole past a bound.
    bool bNotRegular = false;
    std::string strError;
    const int iFd = File::openRegularForReading(in_strName.c_str(), strError, &bNotRegular);
    if (iFd == -1) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not open file " << in_strName << " containing file set to parse"
                                                                     << (bNotRegular ? ": " + strError : std::string()));
        return false;
    }
    struct FdCloser {
        int iFd;
        ~FdCloser() { ::close(iFd); }
    } closer{iFd};
    const std::string strTooBig = "more than the " + std::to_string(cMAX_LIST_BYTES) + " bytes";
    struct stat fileStat;
    if (::fstat(iFd, &fileStat) == 0 && fileStat.st_size > 0) {
        const std::size_t uiSize = static_cast<std::size_t>(fileStat.st_size);
        if (static_cast<unsigned long long>(fileStat.st_size) > cMAX_LIST_BYTES) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not read file " << in_strName
                                                                         << " containing file set to parse: " << strTooBig);
            return false;
        }
        // The names take at most the bytes of the file: reserved at once
        // rather than doubled while a large list is read.
        m_strNames.reserve(m_strNames.size() + std::min(uiSize, cMAX_NAMES_TEXT_BYTES - std::min(m_strNames.size(), cMAX_NAMES_TEXT_BYTES)) + 1);
    }
    std::vector<char> buffer(1u << 20);
    std::size_t uiRead = 0;
    std::size_t uiLine = 1;
    // The line being read: its first byte seen, a comment, where its name
    // starts in the block.
    bool bLineStarted = false;
    bool bComment = false;
    std::size_t uiNameStart = m_strNames.size();
    // Ends the name being read; false past a bound.
    auto endName = [&]() -> bool {
        if (m_vNameStarts.size() >= cMAX_NAMES) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "File " << in_strName << " would make the file set longer than "
                                                          << cMAX_NAMES << " files: file set refused");
            return false;
        }
        if (m_strNames.size() + 1 > cMAX_NAMES_TEXT_BYTES) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "File " << in_strName << " would make the names of the file set longer than "
                                                          << cMAX_NAMES_TEXT_BYTES << " bytes: file set refused");
            return false;
        }
        m_strNames.push_back('\0');
        m_vNameStarts.push_back(static_cast<std::uint32_t>(uiNameStart));
        return true;
    };
    for (;;) {
        const ssize_t iGot = ::read(iFd, buffer.data(), buffer.size());
        if (iGot < 0) {
            if (errno == EINTR) continue;
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not read file " << in_strName << " containing file set to parse: "
                                                                         << std::strerror(errno));
            return false;
        }
        if (iGot == 0) break;
        // The size told by fstat may change while reading: the bound holds
        // on what is read.
        if (static_cast<std::size_t>(iGot) > cMAX_LIST_BYTES - uiRead) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not read file " << in_strName
                                                                         << " containing file set to parse: " << strTooBig);
            return false;
        }
        uiRead += static_cast<std::size_t>(iGot);
        const char* p = buffer.data();
        const char* const pEnd = p + iGot;
        while (p < pEnd) {
            if (!bLineStarted) {
                if (*p == '\n') {  // an empty line
                    ++uiLine;
                    ++p;
                    continue;
                }
                bLineStarted = true;
                bComment = *p == '#';
                uiNameStart = m_strNames.size();
            }
            const char* const pNewline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(pEnd - p)));
            const char* const pStop = pNewline ? pNewline : pEnd;
            if (!bComment) {
                const std::size_t uiPiece = static_cast<std::size_t>(pStop - p);
                if (m_strNames.size() - uiNameStart + uiPiece > cMAX_NAME_BYTES) {
                    TELVARO_LOG_ERROR(*fileScopeLogger(), "Line " << uiLine << " of file " << in_strName
                                                                  << " is longer than " << cMAX_NAME_BYTES
                                                                  << " bytes: file set refused");
                    return false;
                }
                if (m_strNames.size() + uiPiece >= cMAX_NAMES_TEXT_BYTES) {
                    TELVARO_LOG_ERROR(*fileScopeLogger(), "File " << in_strName
                                                                  << " would make the names of the file set longer than "
                                                                  << cMAX_NAMES_TEXT_BYTES << " bytes: file set refused");
                    return false;
                }
                m_strNames.append(p, uiPiece);
            }
            p = pStop;
            if (pNewline) {
                if (!bComment && !endName()) return false;
                bLineStarted = false;
                ++uiLine;
                ++p;
            }
        }
    }
    // A last line without its newline.
    if (bLineStarted && !bComment && !endName()) return false;
    return true;
}

bool AudioSetParser::gotoFirstAudioFile() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "AudioSetParser::gotoFirstAudioFile");
    // A walk left before its end still reports what it found.
    reportCanonicalFailures();
    m_uiCursor = 0;
    m_uiUnreadable = 0;
    if (m_vNameStarts.empty()) return false;
    m_bFirstEntry = true;
    return true;
}

bool AudioSetParser::atEnd() const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "AudioSetParser::atEnd");
    return m_uiCursor + 1 >= m_vNameStarts.size();
}

const char* AudioSetParser::getNextAudioFile() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "AudioSetParser::getNextAudioFile");
    goToNextValidFilename();
    if (m_uiCursor >= m_vNameStarts.size()) return nullptr;
    return m_strFullName.c_str();
}

void AudioSetParser::goToNextValidFilename() {
    if (m_uiCursor >= m_vNameStarts.size()) return;
    if (m_bFirstEntry)
        m_bFirstEntry = false;
    else
        ++m_uiCursor;
    while (m_uiCursor < m_vNameStarts.size()) {
        // Each skipped entry is reported by its own line the first time only
        // (and only the first cMAX_SKIPPED_LINES of them): later walks skip
        // it quietly, and the walk that found new ones ends with their count.
        const bool bFirstTime = !m_vSkipReported[m_uiCursor];
        m_bLogSkipped = bFirstTime && m_uiSkippedLogged < cMAX_SKIPPED_LINES;
        m_bWalking = true;
        const bool bFound = *getFullFilename(getListedName(m_uiCursor)) != '\0';
        m_bWalking = false;
        m_bLogSkipped = true;
        if (bFound) return;
        if (m_bUnreadable) ++m_uiUnreadable;
        if (bFirstTime) {
            m_vSkipReported[m_uiCursor] = true;
            ++m_uiNewlySkipped;
            if (m_uiSkippedLogged < cMAX_SKIPPED_LINES) ++m_uiSkippedLogged;
        }
        ++m_uiCursor;
    }
    reportCanonicalFailures();
    if (m_uiNewlySkipped != 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), m_uiNewlySkipped << " listed file(s) could not be opened and are skipped");
        m_uiNewlySkipped = 0;
    }
}

bool AudioSetParser::canonicalPath(const std::string& in_strCandidate, std::string& out_strPath) {
    // Outside a walk (a name resolved on its own) the failure is told at once.
    if (!m_bWalking) return OS::getCanonicalPath(in_strCandidate.c_str(), out_strPath);
    std::string strError;
    if (OS::getCanonicalPath(in_strCandidate.c_str(), out_strPath, strError)) return true;
    // The cursor tells which listed name is resolved: tried beside the list
    // and under the data directory, it is counted once.
    if (m_uiCanonicalCounted != m_uiCursor) {
        if (m_uiCanonicalFailures == 0) m_strFirstCanonicalFailure = in_strCandidate + ": " + strError;
        ++m_uiCanonicalFailures;
        m_uiCanonicalCounted = m_uiCursor;
    }
    return false;
}

void AudioSetParser::reportCanonicalFailures() {
    if (m_uiCanonicalFailures == 0) return;
    TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not get the canonical path of " << m_uiCanonicalFailures
                                                                                 << " listed name(s) in this walk of the file set, the first: "
                                                                                 << m_strFirstCanonicalFailure);
    m_uiCanonicalFailures = 0;
    m_uiCanonicalCounted = static_cast<std::size_t>(-1);
    m_strFirstCanonicalFailure.clear();
}

bool AudioSetParser::openForReading(const char* in_szFilename, std::string& out_strError) {
    // Regular files only: a directory opens but holds no audio, and opening
    // a FIFO or a device named in a list could block or have effects.
    bool bNotRegular = false;
    const int iFd = File::openRegularForReading(in_szFilename, out_strError, &bNotRegular);
    if (iFd != -1) {
        ::close(iFd);
        return true;
    }
    // A file that is there but cannot be read (no descriptor left, no
    // permission, not a regular file) is not a missing one: the reason is
    // named, and counted apart.
    const int iError = errno;
    if (bNotRegular || (iError != ENOENT && iError != ENOTDIR)) {
        m_bUnreadable = true;
        m_strUnreadable = out_strError;
    }
    return false;
}

bool AudioSetParser::doesFileExist(const char* in_szFilename) {
    if (!in_szFilename) return false;
    std::string strError;
    return openForReading(in_szFilename, strError);
}

// ": <reason>" for a listed file that is there but could not be read.
std::string AudioSetParser::unreadableSuffix() const {
    return m_bUnreadable ? ": " + m_strUnreadable : std::string();
}

const char* AudioSetParser::getFullFilename(const char* in_szName) {
    m_strFullName.clear();
    m_bUnreadable = false;
    const std::string strName = in_szName ? in_szName : "";
    if (!OS::isPathRelative(in_szName)) {
        if (in_szName && doesFileExist(in_szName))
            m_strFullName = strName;
        else if (m_bLogSkipped)
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not open  file " << strName << " (absolute path detected)"
                                                                          << unreadableSuffix()
                                                                          << ". File will be skipped.");
        return m_strFullName.c_str();
    }
    // Beside the list file: the list's directory up to its last separator.
    std::string strCandidate = strName;
    const std::size_t uiSlash = m_strListPath.rfind('/');
    const std::size_t uiBackslash = m_strListPath.rfind('\\');
    const std::size_t uiColon = m_strListPath.rfind(':');
    std::size_t uiLast = std::string::npos;
    for (std::size_t ui : {uiSlash, uiBackslash, uiColon})
        if (ui != std::string::npos && (uiLast == std::string::npos || ui > uiLast)) uiLast = ui;
    if (uiLast != std::string::npos && uiLast != 0) strCandidate = m_strListPath.substr(0, uiLast + 1) + strName;
    // A name that does not resolve beside the list (the canonical-path
    // service refuses names of files that do not exist) is still looked for
    // under the data directory.
    std::string strPath;
    if (canonicalPath(strCandidate, strPath)) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "Trying absolute path: " << strPath);
        if (doesFileExist(strPath.c_str())) {
            m_strFullName = strPath;
            return m_strFullName.c_str();
        }
    }
    // Under the data directory.
    const char* const szData = std::getenv("TELVARO_CPA_DATA");
    if (!szData) {
        if (m_bLogSkipped)
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not open  file " << strName << " (relative path detected)"
                                                                          << unreadableSuffix()
                                                                          << ". File will be skipped.");
        return m_strFullName.c_str();
    }
    if (!canonicalPath(std::string(szData) + "/" + strName, strPath)) {
        if (m_bLogSkipped)
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Error in filename " << strName << unreadableSuffix()
                                                                       << ". File will be skipped.");
        return m_strFullName.c_str();
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Trying absolute path: " << strPath);
    if (doesFileExist(strPath.c_str()))
        m_strFullName = strPath;
    else if (m_bLogSkipped)
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not open  file " << strName << " (relative path detected)"
                                                                      << unreadableSuffix()
                                                                      << ". File will be skipped.");
    return m_strFullName.c_str();
}

} // namespace Audio
} // namespace Telvaro
