// The audio-set list parser.
#include <telvaro/AudioSetParser.h>

#include <telvaro/FileUtil.h>
#include <telvaro/Logger.h>
#include <telvaro/OS.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.audio.AudioSetParser")

namespace Telvaro {
namespace Audio {


const std::size_t AudioSetParser::cMAX_LIST_BYTES;
const std::size_t AudioSetParser::cMAX_NAMES;
const std::size_t AudioSetParser::cMAX_NAME_BYTES;
const std::size_t AudioSetParser::cMAX_SKIPPED_LINES;

AudioSetParser::AudioSetParser()
    : m_uiCursor(0), m_bFirstEntry(false), m_uiSkippedLogged(0), m_uiNewlySkipped(0), m_uiUnreadable(0),
      m_bLogSkipped(true), m_bUnreadable(false) {}

bool AudioSetParser::setAudioSetFilename(const char* in_szFilename) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "AudioSetParser::setAudioSetFilename");
    const std::string strName = in_szFilename ? in_szFilename : "";
    // A list named by a FIFO or a device is refused at once, never waited
    // on; a list is read whole, within its bounds, before any name is kept.
    std::string strText, strError;
    const File::ReadStatus eStatus = File::readRegular(strName.c_str(), cMAX_LIST_BYTES, strText, strError);
    if (eStatus == File::eREAD_OPEN_FAILED || eStatus == File::eREAD_NOT_REGULAR) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not open file " << strName << " containing file set to parse"
                                                                     << (eStatus == File::eREAD_NOT_REGULAR
                                                                             ? ": " + strError
                                                                             : std::string()));
        return false;
    }
    if (eStatus != File::eREAD_OK) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not read file " << strName << " containing file set to parse: "
                                                                     << strError);
        return false;
    }
    std::vector<std::string> vNames;
    std::size_t uiLine = 0;
    for (std::size_t pos = 0; pos < strText.size();) {
        std::size_t end = strText.find('\n', pos);
        if (end == std::string::npos) end = strText.size();
        ++uiLine;
        const std::size_t uiLength = end - pos;
        if (uiLength != 0 && strText[pos] != '#') {
            if (uiLength > cMAX_NAME_BYTES) {
                TELVARO_LOG_ERROR(*fileScopeLogger(), "Line " << uiLine << " of file " << strName << " is longer than "
                                                              << cMAX_NAME_BYTES << " bytes: file set refused");
                return false;
            }
            if (m_vNames.size() + vNames.size() >= cMAX_NAMES) {
                TELVARO_LOG_ERROR(*fileScopeLogger(), "File " << strName << " would make the file set longer than "
                                                              << cMAX_NAMES << " files: file set refused");
                return false;
            }
            vNames.push_back(strText.substr(pos, uiLength));
        }
        pos = end + 1;
    }
    // The cursor is an index: names added here never move it; only
    // gotoFirstAudioFile places it.
    const bool bCursorAtEnd = m_uiCursor >= m_vNames.size();
    m_strListPath = strName;
    m_vNames.insert(m_vNames.end(), vNames.begin(), vNames.end());
    m_vSkipReported.resize(m_vNames.size(), false);
    if (bCursorAtEnd) m_uiCursor = m_vNames.size();
    return true;
}

bool AudioSetParser::gotoFirstAudioFile() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "AudioSetParser::gotoFirstAudioFile");
    m_uiCursor = 0;
    m_uiUnreadable = 0;
    if (m_vNames.empty()) return false;
    m_bFirstEntry = true;
    return true;
}

bool AudioSetParser::atEnd() const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "AudioSetParser::atEnd");
    return m_uiCursor + 1 >= m_vNames.size();
}

const char* AudioSetParser::getNextAudioFile() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "AudioSetParser::getNextAudioFile");
    goToNextValidFilename();
    if (m_uiCursor >= m_vNames.size()) return nullptr;
    return m_strFullName.c_str();
}

void AudioSetParser::goToNextValidFilename() {
    if (m_uiCursor >= m_vNames.size()) return;
    if (m_bFirstEntry)
        m_bFirstEntry = false;
    else
        ++m_uiCursor;
    while (m_uiCursor < m_vNames.size()) {
        // Each skipped entry is reported by its own line the first time only
        // (and only the first cMAX_SKIPPED_LINES of them): later walks skip
        // it quietly, and the walk that found new ones ends with their count.
        const bool bFirstTime = !m_vSkipReported[m_uiCursor];
        m_bLogSkipped = bFirstTime && m_uiSkippedLogged < cMAX_SKIPPED_LINES;
        const bool bFound = *getFullFilename(m_vNames[m_uiCursor].c_str()) != '\0';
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
    if (m_uiNewlySkipped != 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), m_uiNewlySkipped << " listed file(s) could not be opened and are skipped");
        m_uiNewlySkipped = 0;
    }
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
    if (OS::getCanonicalPath(strCandidate.c_str(), strPath)) {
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
    if (!OS::getCanonicalPath((std::string(szData) + "/" + strName).c_str(), strPath)) {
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
