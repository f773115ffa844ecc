// log4cplus appender that sends every event to a remote syslog host as UDP
// datagrams, available to log4cplus configurations under the type name
// "telvaro::RemoteSyslogAppender".
#ifndef TELVARO_REMOTESYSLOGAPPENDER_H
#define TELVARO_REMOTESYSLOGAPPENDER_H

#include <log4cplus/appender.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/factory.h>

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Telvaro {

// Properties (relative to the appender's own prefix):
//   Hostname  name or IPv4 address of the syslog host (required)
//   Port      UDP port, 1 to 65535 (default 514)
//   Facility  syslog facility constant, the facility code times 8: 8 to 184
//             in steps of 8 (default 8, user-level messages)
// plus the usual log4cplus ones (layout, threshold, filters).  Port and
// Facility accept decimal, "0x" hexadecimal and leading-zero octal.
//
// Each event goes out as "<" severity + facility ">" followed by the text
// the layout makes of it.  No datagram is longer than 900 bytes: a longer
// text is split over several datagrams, each with the same prefix.  An
// empty text sends nothing.  UDP: a lost datagram is lost.
//
// Configuration errors go to the appender's error handler; the appender
// then has no socket and sends nothing.
class RemoteSyslogAppender : public log4cplus::Appender {
public:
    static const char* const s_szTypeName;  // "telvaro::RemoteSyslogAppender"
    static const std::size_t s_uiMaxDatagramSize = 900;
    static const std::uint16_t s_usDefaultPort = 514;
    static const int s_iDefaultFacility = 8;

    // Makes "telvaro::RemoteSyslogAppender" configurable: the appenders of
    // log4cplus configurations of that type are built by this class.
    class Factory : public log4cplus::spi::AppenderFactory {
    public:
        Factory();
        ~Factory() override;
        const log4cplus::tstring& getTypeName() const override;
        log4cplus::SharedAppenderPtr createObject(const log4cplus::helpers::Properties& in_properties) override;
    };

    // Registers the factory in log4cplus's appender factory registry.  Safe
    // to call any number of times, from any thread: when the type name is
    // already registered the registry keeps the factory it has.  True when
    // this call registered it.
    static bool registerFactory();

    // Configures from the properties and opens the socket.
    explicit RemoteSyslogAppender(const log4cplus::helpers::Properties& in_properties);
    // The same, with configuration errors reported to in_pErrorHandler
    // (null: log4cplus's default handler).
    RemoteSyslogAppender(const log4cplus::helpers::Properties& in_properties,
                         std::unique_ptr<log4cplus::ErrorHandler> in_pErrorHandler);
    // Closes the socket when it is still open.
    ~RemoteSyslogAppender() override;

    RemoteSyslogAppender(const RemoteSyslogAppender&) = delete;
    RemoteSyslogAppender& operator=(const RemoteSyslogAppender&) = delete;

    // Resolves the host and opens the socket (an open one is closed first).
    // False, with the reason reported to the error handler, when the host
    // cannot be resolved, the socket cannot be opened or the configuration
    // was refused.
    bool open();
    // Closes the socket when one is open; later events send nothing.
    void close() override;

    bool isOpen() const;
    const std::string& getHostname() const { return m_strHostname; }
    std::uint16_t getPort() const { return m_usPort; }
    int getFacility() const { return m_iFacility; }

protected:
    // Sends the event; called by log4cplus under the appender's lock.
    void append(const log4cplus::spi::InternalLoggingEvent& in_event) override;

private:
    bool configure(const log4cplus::helpers::Properties& in_properties);
    void sendDatagram(const char* in_pPrefix, std::size_t in_uiPrefixSize, const char* in_pText,
                      std::size_t in_uiTextSize) const;

    int m_iSocket;
    std::string m_strHostname;
    in_addr m_destination;
    std::uint16_t m_usPort;
    int m_iFacility;
    bool m_bConfigured;
    // Where the layout writes an event's text (used under the appender's lock).
    struct Text;
    std::unique_ptr<Text> m_pText;
};

} // namespace Telvaro

#endif
