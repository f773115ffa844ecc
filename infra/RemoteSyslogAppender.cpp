// log4cplus appender sending events to a remote syslog host over UDP.
#include <telvaro/RemoteSyslogAppender.h>

#include <telvaro/Log4cplusBackend.h>
#include <telvaro/Logger.h>
#include <telvaro/ParameterValue.h>

#include "LogTextBuffers.h"

#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/thread/syncprims.h>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>

namespace Telvaro {

namespace {

const char* const s_szHostnameKey = "Hostname";
const char* const s_szPortKey = "Port";
const char* const s_szFacilityKey = "Facility";

// Highest syslog facility constant (local7, code 23, times 8).
const int s_iMaxFacility = 23 * 8;

// Reads a positive integer property (decimal, "0x" hexadecimal or
// leading-zero octal).  False when the text is not such an integer.
bool readPositiveInt(const log4cplus::tstring& in_strText, int& out_iValue) {
    ParameterValue value;
    value.initFromText(in_strText.c_str(), ParameterValue::INT_TYPE, true);
    if (value.getType() != ParameterValue::INT_TYPE) return false;
    const int iValue = value;
    if (iValue <= 0) return false;
    out_iValue = iValue;
    return true;
}

// Syslog severity of an event level.  A level outside the six standard
// ones (a custom log4cplus level) takes the severity of the nearest
// standard level below it; below TRACE, TRACE's.
unsigned severityOf(log4cplus::LogLevel in_level) {
    const Fallible<unsigned> exact = loglevelToSyslogLevel(in_level);
    if (exact.isValid()) return exact.value();
    static const LogLevel s_standard[] = {FATAL_LOG_LEVEL, ERROR_LOG_LEVEL, WARN_LOG_LEVEL,
                                          INFO_LOG_LEVEL,  DEBUG_LOG_LEVEL, TRACE_LOG_LEVEL};
    for (LogLevel level : s_standard) {
        if (in_level >= level) return loglevelToSyslogLevel(level).value();
    }
    return loglevelToSyslogLevel(TRACE_LOG_LEVEL).value();
}

} // namespace

// An event's text, formatted into a buffer the appender keeps from one event
// to the next and read where it lies.  A buffer a long event grew past
// s_uiLogKeptCapacity is given back once that event is sent.  (The logging
// library's formatEvent would leave the longest text twice on every thread
// that logged it.)
struct RemoteSyslogAppender::Text {
    class Buf : public std::stringbuf {
    public:
        const char* data() const { return pbase(); }
        std::size_t size() const { return static_cast<std::size_t>(pptr() - pbase()); }
        std::size_t capacity() const { return static_cast<std::size_t>(epptr() - pbase()); }
    };

    Text() : stream(&buf) {}

    // Starts an empty text over the buffer kept, with the stream's defaults.
    std::ostream& restart() {
        buf.str(std::string());
        stream.clear();
        stream.flags(std::ios_base::skipws | std::ios_base::dec);
        stream.width(0);
        stream.precision(6);
        stream.fill(' ');
        return stream;
    }

    void trim() {
        if (buf.capacity() > s_uiLogKeptCapacity) Buf().swap(buf);
    }

    Buf buf;
    std::ostream stream;
};

const char* const RemoteSyslogAppender::s_szTypeName = "telvaro::RemoteSyslogAppender";
const std::size_t RemoteSyslogAppender::s_uiMaxDatagramSize;
const std::uint16_t RemoteSyslogAppender::s_usDefaultPort;
const int RemoteSyslogAppender::s_iDefaultFacility;

// ---------------------------------------------------------------------------
// Factory

RemoteSyslogAppender::Factory::Factory() {}

RemoteSyslogAppender::Factory::~Factory() {}

const log4cplus::tstring& RemoteSyslogAppender::Factory::getTypeName() const {
    static const log4cplus::tstring s_strTypeName(s_szTypeName);
    return s_strTypeName;
}

log4cplus::SharedAppenderPtr RemoteSyslogAppender::Factory::createObject(
    const log4cplus::helpers::Properties& in_properties) {
    return log4cplus::SharedAppenderPtr(new RemoteSyslogAppender(in_properties));
}

bool RemoteSyslogAppender::registerFactory() {
    log4cplus::spi::AppenderFactoryRegistry& registry = log4cplus::spi::getAppenderFactoryRegistry();
    if (registry.get(s_szTypeName)) return false;
    // A racing registration may win between the test and here: the registry
    // then keeps the first factory and deletes this one.
    return registry.put(std::unique_ptr<log4cplus::spi::AppenderFactory>(new Factory));
}

// ---------------------------------------------------------------------------
// RemoteSyslogAppender

RemoteSyslogAppender::RemoteSyslogAppender(const log4cplus::helpers::Properties& in_properties)
    : RemoteSyslogAppender(in_properties, nullptr) {}

RemoteSyslogAppender::RemoteSyslogAppender(const log4cplus::helpers::Properties& in_properties,
                                           std::unique_ptr<log4cplus::ErrorHandler> in_pErrorHandler)
    : log4cplus::Appender(in_properties),
      m_iSocket(-1),
      m_strHostname(),
      m_destination(),
      m_usPort(s_usDefaultPort),
      m_iFacility(s_iDefaultFacility),
      m_bConfigured(false),
      m_pText(new Text) {
    if (in_pErrorHandler) setErrorHandler(std::move(in_pErrorHandler));
    m_bConfigured = configure(in_properties);
    if (m_bConfigured && !open()) errorHandler->error("failed to open RemoteSyslogAppender");
}

RemoteSyslogAppender::~RemoteSyslogAppender() {
    // An appender dropped without being closed must not keep its socket.
    destructorImpl();
    if (m_iSocket >= 0) {
        ::close(m_iSocket);
        m_iSocket = -1;
    }
}

bool RemoteSyslogAppender::configure(const log4cplus::helpers::Properties& in_properties) {
    m_strHostname = in_properties.getProperty(s_szHostnameKey);
    if (m_strHostname.empty()) {
        errorHandler->error("Invalid SyslogHostname");
        return false;
    }

    const log4cplus::tstring strPort = in_properties.getProperty(s_szPortKey);
    if (!strPort.empty()) {
        int iPort = 0;
        // Refused rather than cut to 16 bits: 65550 must not become 14.
        if (!readPositiveInt(strPort, iPort) || iPort > 0xFFFF) {
            errorHandler->error("Invalid Port");
            return false;
        }
        m_usPort = static_cast<std::uint16_t>(iPort);
    }

    const log4cplus::tstring strFacility = in_properties.getProperty(s_szFacilityKey);
    if (!strFacility.empty()) {
        int iFacility = 0;
        // A facility constant is a multiple of 8: anything else would change
        // the severity carried by the priority value.
        if (!readPositiveInt(strFacility, iFacility) || iFacility > s_iMaxFacility || iFacility % 8 != 0) {
            errorHandler->error("Invalid Facility");
            return false;
        }
        m_iFacility = iFacility;
    }
    return true;
}

bool RemoteSyslogAppender::open() {
    log4cplus::thread::MutexGuard guard(access_mutex);
    if (m_iSocket >= 0) {
        ::close(m_iSocket);
        m_iSocket = -1;
    }
    if (!m_bConfigured) return false;

    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* pResult = nullptr;
    if (::getaddrinfo(m_strHostname.c_str(), nullptr, &hints, &pResult) != 0 || !pResult) {
        if (pResult) ::freeaddrinfo(pResult);
        errorHandler->error("gethostbyname failed");
        return false;
    }
    m_destination = reinterpret_cast<const sockaddr_in*>(pResult->ai_addr)->sin_addr;
    ::freeaddrinfo(pResult);

    const int iSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (iSocket < 0) {
        errorHandler->error("socket() failed");
        return false;
    }
    m_iSocket = iSocket;
    closed = false;
    return true;
}

void RemoteSyslogAppender::close() {
    log4cplus::thread::MutexGuard guard(access_mutex);
    if (m_iSocket >= 0) {
        ::close(m_iSocket);
        m_iSocket = -1;
    }
    closed = true;
}

bool RemoteSyslogAppender::isOpen() const {
    log4cplus::thread::MutexGuard guard(access_mutex);
    return m_iSocket >= 0;
}

void RemoteSyslogAppender::append(const log4cplus::spi::InternalLoggingEvent& in_event) {
    if (m_iSocket < 0) return;
    struct Trimmed {
        explicit Trimmed(Text& in_text) : m_text(in_text) {}
        ~Trimmed() { m_text.trim(); }
        Text& m_text;
    } trimmed(*m_pText);
    layout->formatAndAppend(m_pText->restart(), in_event);
    const char* const pText = m_pText->buf.data();
    const std::size_t uiTextSize = m_pText->buf.size();
    if (uiTextSize == 0) return;

    char szPrefix[16];
    const int iPrefixSize =
        std::snprintf(szPrefix, sizeof szPrefix, "<%u>", severityOf(in_event.getLogLevel()) + unsigned(m_iFacility));
    if (iPrefixSize <= 0 || static_cast<std::size_t>(iPrefixSize) >= sizeof szPrefix) return;
    const std::size_t uiPrefixSize = static_cast<std::size_t>(iPrefixSize);

    // Every datagram: the prefix, then as much of the rest of the text as
    // fits in the datagram limit.
    const std::size_t uiChunkSize = s_uiMaxDatagramSize - uiPrefixSize;
    for (std::size_t uiPos = 0; uiPos < uiTextSize; uiPos += uiChunkSize) {
        const std::size_t uiSize = std::min(uiChunkSize, uiTextSize - uiPos);
        sendDatagram(szPrefix, uiPrefixSize, pText + uiPos, uiSize);
    }
}

void RemoteSyslogAppender::sendDatagram(const char* in_pPrefix, std::size_t in_uiPrefixSize, const char* in_pText,
                                        std::size_t in_uiTextSize) const {
    sockaddr_in destination;
    std::memset(&destination, 0, sizeof destination);
    destination.sin_family = AF_INET;
    destination.sin_port = htons(m_usPort);
    destination.sin_addr = m_destination;

    iovec parts[2];
    parts[0].iov_base = const_cast<char*>(in_pPrefix);
    parts[0].iov_len = in_uiPrefixSize;
    parts[1].iov_base = const_cast<char*>(in_pText);
    parts[1].iov_len = in_uiTextSize;

    msghdr message;
    std::memset(&message, 0, sizeof message);
    message.msg_name = &destination;
    message.msg_namelen = sizeof destination;
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    // UDP: a datagram that cannot be sent is lost, like one lost on the way.
    (void)::sendmsg(m_iSocket, &message, MSG_NOSIGNAL);
}

} // namespace Telvaro
