// The audio-set list parser.
#include <telvaro/AudioSetParser.h>

#include <telvaro/FileUtil.h>
#include <telvaro/Logger.h>
#include <telvaro/OS.h>

#include <ext/stdio_filebuf.h>
#include <unistd.h>

#include <cstdlib>
#include <istream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.audio.AudioSetParser")

namespace Telvaro {
namespace Audio {


AudioSetParser::AudioSetParser() : m_uiCursor(0), m_bFirstEntry(false) {}

bool AudioSetParser::setAudioSetFilename(const char* in_szFilename) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "AudioSetParser::setAudioSetFilename");
    const std::string strName = in_szFilename ? in_szFilename : "";
    // A list named by a FIFO or a device is refused at once, never waited on.
    std::string strError;
    bool bNotRegular = false;
    const int iFd = File::openRegularForReading(strName.c_str(), strError, &bNotRegular);
    if (iFd == -1) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not open file " << strName << " containing file set to parse"
                                                                     << (bNotRegular ? ": " + strError : std::string()));
        return false;
    }
    __gnu_cxx::stdio_filebuf<char> buffer(iFd, std::ios_base::in);
    std::istream in(&buffer);
    // The cursor is an index: names added here never move it; only
    // gotoFirstAudioFile places it.
    const bool bCursorAtEnd = m_uiCursor >= m_vNames.size();
    m_strListPath = strName;
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.empty() || strLine[0] == '#') continue;
        m_vNames.push_back(strLine);
    }
    if (bCursorAtEnd) m_uiCursor = m_vNames.size();
    return true;
}

bool AudioSetParser::gotoFirstAudioFile() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "AudioSetParser::gotoFirstAudioFile");
    m_uiCursor = 0;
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
        if (*getFullFilename(m_vNames[m_uiCursor].c_str())) return;
        ++m_uiCursor;
    }
}

bool AudioSetParser::doesFileExist(const char* in_szFilename) {
    if (!in_szFilename) return false;
    // Regular files only: a directory opens but holds no audio, and opening
    // a FIFO or a device named in a list could block or have effects.
    std::string strError;
    const int iFd = File::openRegularForReading(in_szFilename, strError);
    if (iFd == -1) return false;
    ::close(iFd);
    return true;
}

const char* AudioSetParser::getFullFilename(const char* in_szName) {
    m_strFullName.clear();
    const std::string strName = in_szName ? in_szName : "";
    if (!OS::isPathRelative(in_szName)) {
        if (in_szName && doesFileExist(in_szName))
            m_strFullName = strName;
        else
            TELVARO_LOG_ERROR(*fileScopeLogger(),
                              "Could not open  file " << strName << " (absolute path detected). File will be skipped.");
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
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "Could not open  file " << strName << " (relative path detected). File will be skipped.");
        return m_strFullName.c_str();
    }
    if (!OS::getCanonicalPath((std::string(szData) + "/" + strName).c_str(), strPath)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Error in filename " << strName << ". File will be skipped.");
        return m_strFullName.c_str();
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Trying absolute path: " << strPath);
    if (doesFileExist(strPath.c_str()))
        m_strFullName = strPath;
    else
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "Could not open  file " << strName << " (relative path detected). File will be skipped.");
    return m_strFullName.c_str();
}

} // namespace Audio
} // namespace Telvaro
