/*
 * Opens one log file per call. CallAppenderFactory::configure checks or creates the output
 * directory and reads the file name parts, the log4cplus appender properties and the one-call-in-N
 * rate into locals before storing them. newAppender then turns an accepted call id into a path and
 * opens a FileCallAppender on it, truncating any old file. The appender writes a dated start
 * marker when it opens and an end marker when it is destroyed, and it strips the call id from the
 * call's events before writing them.
 */
#include <telvaro/CallLogFile.h>

#include <telvaro/DateTime.h>
#include <telvaro/FileUtil.h>
#include <telvaro/LoggingIdLogger.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/SingletonRegistry.h>

#include <log4cplus/loglevel.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.CallAppender")

namespace Telvaro {

namespace {

const char s_szDirectoryKey[] = "log4cplus.appender.CALL_LOG_APPENDER.Directory";
const char s_szAppenderKey[] = "log4cplus.appender.CALL_LOG_APPENDER";
const char s_szDateTimeKey[] = "voxmantle.infra.CallLogger.dateTimeDirectory";
const char s_szPrefixKey[] = "voxmantle.infra.CallLogger.outputFilePrefix";
const char s_szSuffixKey[] = "voxmantle.infra.CallLogger.outputFileSuffix";
const char s_szLog1CallOutOfKey[] = "voxmantle.infra.CallLogger.log1CallOutOf";
const unsigned s_uiDirectoryMode = 0755;
const std::size_t s_uiMaxMarkerLength = 255;

// Returns the system text for an error number, or a fixed text when none is given.
std::string systemErrorText(int in_iErrno) {
    char szBuffer[256];
    // GNU strerror_r: the text may or may not be in the buffer.
    const char* szText = strerror_r(in_iErrno, szBuffer, sizeof(szBuffer));
    return szText ? szText : "unknown error";
}

} // namespace

// ---------------------------------------------------------------------------
// FileCallAppender

const std::string FileCallAppender::s_strLoggerName = "voxmantle.infra.CallLogger.Appender";

FileCallAppender::FileCallAppender(const log4cplus::helpers::Properties& in_properties,
                                   std::ios_base::openmode in_mode)
    : log4cplus::FileAppender(in_properties, in_mode) {
    // Only an opened file gets the marker; 240 is passed as the event's line number.
    if (!isClosed()) writeMarker("Call start : ", 240);
}

FileCallAppender::~FileCallAppender() {
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "FileCallLogger : call end. Appender dtor, file about to be closed");
    // The end marker is written before the base class destructor closes the file.
    if (!isClosed()) writeMarker("Call end : ", 262);
}

// Writes a label followed by the local date as one INFO event under this class's logger name, with
// CallAppender as the file and in_iLine as the line.
void FileCallAppender::writeMarker(const char* in_szWhat, int in_iLine) {
    std::string strMessage(in_szWhat);
    char szDate[128];
    const std::time_t now = std::time(nullptr);
    struct tm localTime;
    // If the local time cannot be formed or does not fit the buffer, the marker carries its label
    // alone.
    if (localtime_r(&now, &localTime) && std::strftime(szDate, sizeof(szDate), "%c", &localTime) != 0) {
        strMessage += szDate;
    }
    // A long locale date could push the text past 255 characters; it is cut there.
    if (strMessage.size() > s_uiMaxMarkerLength) strMessage.resize(s_uiMaxMarkerLength);
    log4cplus::spi::InternalLoggingEvent event(s_strLoggerName, log4cplus::INFO_LOG_LEVEL, strMessage, "CallAppender",
                                               in_iLine);
    // Calls the base writer directly rather than this class's append, since the marker is not a
    // call event.
    log4cplus::FileAppenderBase::append(event);
}

void FileCallAppender::append(const log4cplus::spi::InternalLoggingEvent& in_event) {
    // Events that are not a LoggingIdEvent are written unchanged.
    const LoggingIdEvent* pIdEvent = dynamic_cast<const LoggingIdEvent*>(&in_event);
    if (!pIdEvent) {
        log4cplus::FileAppenderBase::append(in_event);
        return;
    }
    // Fill the lazily computed fields on the original, so that the copy
    // shows the logging thread and context, not ours.
    pIdEvent->getThread();
    pIdEvent->getThread2();
    pIdEvent->getNDC();
    pIdEvent->getMDCCopy();
    // The event is const, so the call id is removed from a copy.
    LoggingIdEvent withoutCallId(*pIdEvent);
    withoutCallId.removeCallId();
    log4cplus::FileAppenderBase::append(withoutCallId);
}

// ---------------------------------------------------------------------------
// CallAppenderFactory

CallAppenderFactory::CallAppenderFactory()
    : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()), m_bConfigured(false), m_bDateTimeDirectory(false),
      m_uiCallCounter(0), m_uiLog1CallOutOf(1) {
    TELVARO_TRACE_SCOPE(getLogger(), "CallAppenderFactory ctor");
}

CallAppenderFactory::~CallAppenderFactory() { TELVARO_TRACE_SCOPE(getLogger(), "CallAppenderFactory dtor"); }

// Accepts only a non-empty id with no slash and no "..": "42" passes, while "a/b", "x..y" and ""
// are refused.
bool CallAppenderFactory::isSafeCallId(const char* in_szCallId) {
    if (!in_szCallId || *in_szCallId == '\0') return false;
    return std::strchr(in_szCallId, '/') == nullptr && std::strstr(in_szCallId, "..") == nullptr;
}

bool CallAppenderFactory::configure(const ParameterTrie& in_trie) {
    CachedLLLogger& logger = getLogger();
    logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(logger, "CallAppenderFactory::configure");

    // Everything is read into locals first and stored only once the whole
    // configuration is known to be good, so that a rejected configuration
    // never leaves half of its values in force.
    std::string strDirectory;
    // The directory is the one required parameter; without it nothing is stored.
    if (!in_trie.getStringParameter(s_szDirectoryKey, strDirectory)) {
        Parameter::logUndefinedParameter(s_szDirectoryKey, ParameterValue::STRING_TYPE);
        return false;
    }
    TELVARO_LOG_DEBUG(logger, "Call Logger configuration output directory is : " << s_szDirectoryKey << "="
                                                                                   << strDirectory);
    // An empty directory value is refused, just as a missing one is.
    if (strDirectory.empty()) {
        TELVARO_LOG_ERROR(logger, "Call Logger configuration. " << s_szDirectoryKey << " is empty");
        return false;
    }

    struct stat status;
    // A path that cannot be stat'ed is created with mode 0755 and stat'ed again before use.
    if (::stat(strDirectory.c_str(), &status) != 0) {
        const int iErrno = errno;
        TELVARO_LOG_DEBUG(logger, "Call Logger configuration. Failed to stat directory " << strDirectory << " : "
                                                                                          << systemErrorText(iErrno));
        TELVARO_LOG_INFO(logger, "Call Logger configuration. Creating output directory " << strDirectory);
        if (!Directory::make(strDirectory.c_str(), s_uiDirectoryMode, true)) {
            TELVARO_LOG_ERROR(logger, "failed to create call logging output directory " << strDirectory);
            return false;
        }
        if (::stat(strDirectory.c_str(), &status) != 0) {
            TELVARO_LOG_ERROR(logger, "Call Logger configuration. Failed to stat directory " << strDirectory);
            return false;
        }
    }
    if (!S_ISDIR(status.st_mode)) {
        TELVARO_LOG_ERROR(logger, "Call Logger configuration. " << strDirectory << " is not a directory");
        return false;
    }
    // Whether files can be made there is the system's answer for this
    // process (ownership, groups, ACLs, read-only mounts), not the owner bits.
    if (::access(strDirectory.c_str(), W_OK | X_OK) != 0) {
        TELVARO_LOG_ERROR(logger, "Call Logger configuration. Don't have write permission on directory "
                                      << strDirectory << ". stat.st_mode=0x" << std::hex
                                      << static_cast<unsigned long>(status.st_mode));
        return false;
    }

    // Optional, and seeded with the value already in force.
    bool bDateTimeDirectory = m_bDateTimeDirectory;
    in_trie.getBoolParameter(s_szDateTimeKey, bDateTimeDirectory);
    TELVARO_LOG_DEBUG(logger, "m_bDateTimeDirectory=" << (bDateTimeDirectory ? 1 : 0));

    std::string strPrefix = m_strFilePrefix;
    std::string strSuffix = m_strFileSuffix;
    in_trie.getStringParameter(s_szPrefixKey, strPrefix);
    in_trie.getStringParameter(s_szSuffixKey, strSuffix);

    // The appender node is required; its children become the log4cplus properties that each call's
    // file appender is built from.
    const ParameterTrie::const_iterator itAppender = in_trie.find(s_szAppenderKey);
    if (itAppender == in_trie.end()) {
        TELVARO_LOG_ERROR(logger, "Call Logger configuration. " << s_szAppenderKey
                                                                 << " is not present in the configuration");
        return false;
    }
    // Built on a copy of the stored properties, which are replaced only at the end.
    log4cplus::helpers::Properties properties(m_appenderProperties);
    {
        const ParameterTrie appenderTrie(*itAppender);
        appenderTrie.convertTo(properties);
        // The node's own value (the appender class of the logging library's
        // configuration) has no key of its own here.
        properties.removeProperty("");
    }

    // A rate below 1, such as 0 or -5, is replaced by 1, meaning every call gets a file.
    int iLog1CallOutOf = 1;
    in_trie.getIntParameter(s_szLog1CallOutOfKey, iLog1CallOutOf);
    if (iLog1CallOutOf < 1) {
        TELVARO_LOG_WARN(logger, iLog1CallOutOf << " is an invalid value for parameter " << s_szLog1CallOutOfKey
                                                << ". Valid if >= 1. Will use 1");
        iLog1CallOutOf = 1;
    }

    // Every check has passed; from here the new configuration is stored in one go.
    m_strOutputDirectory.swap(strDirectory);
    m_bDateTimeDirectory = bDateTimeDirectory;
    m_strFilePrefix.swap(strPrefix);
    m_strFileSuffix.swap(strSuffix);
    m_appenderProperties = properties;
    m_uiLog1CallOutOf = static_cast<std::uint64_t>(iLog1CallOutOf);
    m_bConfigured = true;
    return true;
}

FileCallAppender* CallAppenderFactory::newAppender(const char* in_szCallId) {
    CachedLLLogger& logger = getLogger();
    logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(logger, "CallAppenderFactory::newAppender");

    // Before any successful configure, no call gets a file.
    if (!m_bConfigured) return nullptr;

    // The call id becomes a file name: it must stay inside the output
    // directory.  A refused id takes no turn of the one-call-in-N rule.
    if (!isSafeCallId(in_szCallId)) {
        TELVARO_LOG_ERROR(logger, "CallAppenderFactory::newAppender : refusing call id \""
                                      << (in_szCallId ? in_szCallId : "")
                                      << "\" as a call log file name (empty, or holds \"/\" or \"..\"); "
                                         "the call gets no call log file");
        return nullptr;
    }

    // One call in N gets a file: with N = 3, counter values 0, 1, 2, 3 give files to the first and
    // fourth calls only. A stored 0 is treated as 1.
    const std::uint64_t uiOutOf = m_uiLog1CallOutOf != 0 ? m_uiLog1CallOutOf : 1;
    // The counter is not locked here; the registry calls this under its reference-count lock.
    const std::uint64_t uiCall = m_uiCallCounter++;
    if (uiCall % uiOutOf != 0) return nullptr;

    std::string strPath(m_strOutputDirectory);
    // With dated directories the file goes into a subdirectory named by
    // DateTimeDirectory::formName, made if needed; an empty name is reported as EINVAL.
    if (m_bDateTimeDirectory) {
        std::string strDateTime;
        DateTimeDirectory::formName(strDateTime);
        strPath += '/';
        strPath += strDateTime;
        if (strDateTime.empty() || !Directory::make(strPath.c_str(), s_uiDirectoryMode, true)) {
            const int iErrno = strDateTime.empty() ? EINVAL : errno;
            TELVARO_LOG_ERROR(logger, "failed to create call logging directory " << strPath << ". "
                                                                                  << systemErrorText(iErrno));
            return nullptr;
        }
    }
    // For directory "/logs", prefix "c-", id "42" and suffix ".log", the path is "/logs/c-42.log",
    // or "/logs/<dated>/c-42.log" with dated directories.
    strPath += '/';
    strPath += m_strFilePrefix;
    strPath += in_szCallId;
    strPath += m_strFileSuffix;

    // The File property is written into the shared properties and stays there until the next call
    // overwrites it.
    m_appenderProperties.setProperty("File", strPath);
    TELVARO_LOG_DEBUG(logger, "CallAppenderFactory::newAppender"
                                  << " : " << "Filename for new call is : " << strPath
                                  << " and log4cplus property for new call is : "
                                  << m_appenderProperties.getProperty("File"));
    try {
        // Truncate mode means a file left by an earlier call with the same id is overwritten. A
        // construction failure that throws becomes a logged null.
        return new FileCallAppender(m_appenderProperties, std::ios_base::trunc);
    } catch (const std::exception& e) {
        TELVARO_LOG_ERROR(logger, "CallAppenderFactory::newAppender : cannot make the call log appender for "
                                      << strPath << " : " << e.what());
        return nullptr;
    }
}

// Created on first call and registered as an eager singleton.
CallAppenderFactory* CallAppenderFactory::getInstance() {
    static CallAppenderFactory* const s_pInstance =
        registerEagerSingleton(new CallAppenderFactory, "CallAppenderFactory::Singleton");
    return s_pInstance;
}

} // namespace Telvaro

namespace {
// Builds the factory when the library loads.
[[maybe_unused]] Telvaro::CallAppenderFactory* const __force_init_CallAppenderFactory__ =
    Telvaro::CallAppenderFactory::getInstance();
}
