/*
 * Ties a logger to one call at a time by holding a handle to call data taken from
 * `CallDataRegistry`, keyed by call id. `callStart` takes the handle and records the id, `callEnd`
 * drops both, and the destructor ends any call still open. When an appender named
 * `CALL_LOG_APPENDER` is chained at call start, the call's own appender is added to the appender
 * count and receives every event after the chained appenders. Copies share the same call data
 * handle.
 */
#include <telvaro/CallLogger.h>

#include <telvaro/Assertion.h>

#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.CallLogger")

namespace Telvaro {

// The per-call appender is used only while an appender of this name is chained to the logger.
const char* const CallLogger::s_szCallLogAppenderName = "CALL_LOG_APPENDER";

CallLogger::CallLogger() : LoggingIdLogger(), m_bCallFile(false) {}

CallLogger::CallLogger(const std::string& in_strName) : LoggingIdLogger(in_strName), m_bCallFile(false) {}

CallLogger::CallLogger(const char* in_szName) : LoggingIdLogger(in_szName), m_bCallFile(false) {}

CallLogger::CallLogger(const CallLogger& in_other)
    : Object(), LoggingIdLogger(in_other), m_hCallData(in_other.m_hCallData), m_bCallFile(in_other.m_bCallFile) {}

CallLogger& CallLogger::operator=(const CallLogger& in_other) {
    if (this == &in_other) return *this;
    LoggingIdLogger::operator=(in_other);
    m_hCallData = in_other.m_hCallData;
    m_bCallFile = in_other.m_bCallFile;
    return *this;
}

CallLogger::~CallLogger() { callEnd(); }

bool CallLogger::findCallLogAppender() { return static_cast<bool>(getChainedAppender(s_szCallLogAppenderName)); }

void CallLogger::callStart(const char* in_szCallId) {
    // A null id is treated as the empty string, both for comparison and for the registry look-up.
    const char* szCallId = in_szCallId ? in_szCallId : "";
    if (isInCall()) {
        // Starting the same call again only re-checks for the chained appender; the held call data
        // is kept and the registry is not asked again.
        if (std::strcmp(szCallId, getCallId()) == 0) {
            m_bCallFile = findCallLogAppender();
            return;
        }
        // A different id ends the current call first, so the logger never holds two calls.
        callEnd();
    }
    Assertion(!isInCall(), "! isInCall()", *fileScopeLogger(), __FILE__, __LINE__);

    // The flag is only ever set here; when no such appender is chained it keeps the false that
    // `callEnd` or construction left.
    if (findCallLogAppender()) m_bCallFile = true;
    // Assigned, then the temporary goes: this logger holds one reference.
    m_hCallData = CallDataRegistry::getInstance()->getCallData(szCallId);
    // The id is also recorded in the base logger.
    LoggingIdLogger::logCallId(szCallId);
    Assertion(isInCall(), "isInCall()", *fileScopeLogger(), __FILE__, __LINE__);
}

void CallLogger::callEnd() {
    if (!isInCall()) return;
    m_hCallData.releaseObject();
    m_bCallFile = false;
    LoggingIdLogger::clearCallId();
    Assertion(!isInCall(), "! isInCall()", *fileScopeLogger(), __FILE__, __LINE__);
}

const char* CallLogger::getCallId() const {
    // The call data's id takes precedence; the base logger's id is used only while no call data is
    // held.
    return m_hCallData.isNull() ? LoggingIdLogger::getCallId() : m_hCallData.get()->getCallId();
}

// A call counts as started when either the handle or the base logger says so.
bool CallLogger::isInCall() const { return !m_hCallData.isNull() || LoggingIdLogger::isInCall(); }

// Routes the base class's id recording through `callStart`, so the call data is fetched as well.
void CallLogger::logCallId(const char* in_szCallId) { callStart(in_szCallId); }

// Null unless the flag was set at call start and call data is still held.
log4cplus::Appender* CallLogger::callFileAppender() const {
    if (!m_bCallFile || m_hCallData.isNull()) return nullptr;
    return m_hCallData.get()->getAppender();
}

// Counts the call's appender too; a logger with no chained appenders but with a call file
// therefore reports 1, not 0.
unsigned CallLogger::getChainedNumAppender() const {
    const unsigned uiCount = Logger::getChainedNumAppender();
    return callFileAppender() ? uiCount + 1 : uiCount;
}

void CallLogger::callAppenders(const log4cplus::spi::InternalLoggingEvent& in_event) const {
    // Chained appenders get the event first, then the call's own appender.
    Logger::callAppenders(in_event);
    if (log4cplus::Appender* pAppender = callFileAppender()) pAppender->doAppend(in_event);
}

bool CallLogger::initializeClass() {
    // The result is discarded: the call only makes sure the registry instance exists before any
    // logger needs it.
    CallDataRegistry::getInstance();
    return true;
}

} // namespace Telvaro
