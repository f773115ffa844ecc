/*
 * Checks RemoteSyslogAppender by aiming it at UDP sockets on the loopback address and reading back
 * the datagrams it sends. LoopbackListener collects every datagram on its own thread, while
 * SinkSocket leaves them in the kernel until asked. The fixture builds appenders from log4cplus
 * properties with a RecordingErrorHandler that appends to m_vErrors, and send() hands one event to
 * doAppend. Cases cover the numeric prefix, the checks on Hostname, Port and Facility, the
 * 900-byte split, close and reopen, concurrent senders, heap kept after a huge event, and building
 * the appender through the factory registry, PropertyConfigurator and Logger::configure.
 */
#include <telvaro/RemoteSyslogAppender.h>

#include <telvaro/Logger.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/ParameterValue.h>

#include "HeapInUse.h"

#include <log4cplus/configurator.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/factory.h>
#include <log4cplus/spi/loggingevent.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

// A UDP socket on 127.0.0.1 with a port of the kernel's choosing.  A
// thread collects every datagram so none is dropped for lack of buffer.
class LoopbackListener {
public:
    // If socket, bind or getsockname fails, the port stays 0 and no thread starts; SetUp then
    // rejects the port.
    LoopbackListener() : m_iSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), m_usPort(0), m_bStop(false) {
        if (m_iSocket < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, which getsockname reads back below.
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(m_iSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_usPort = ntohs(address.sin_port);
        // The collector starts only after the socket is bound.
        m_thread = std::thread([this] { collect(); });
    }
    ~LoopbackListener() {
        // The flag is set before join; collect sees it within one 20 ms poll timeout.
        m_bStop = true;
        if (m_thread.joinable()) m_thread.join();
        // The socket is closed only after join, so the collector never uses a closed descriptor.
        if (m_iSocket >= 0) ::close(m_iSocket);
    }

    std::uint16_t port() const { return m_usPort; }

    // The first in_uiCount datagrams, waiting up to a few seconds for them.
    std::vector<std::string> waitFor(std::size_t in_uiCount) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits at most 5 s. On timeout it returns what has arrived, possibly fewer datagrams, and
        // the caller's size assertion reports the shortfall.
        m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_vReceived.size() >= in_uiCount; });
        return m_vReceived;
    }
    // Everything received after a short quiet period (for "nothing sent").
    std::vector<std::string> settle() {
        // Only a datagram arriving within these 200 ms is counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vReceived;
    }

private:
    void collect() {
        char buffer[65536];
        // The 20 ms poll timeout bounds how long the destructor waits for this loop to end.
        while (!m_bStop) {
            pollfd fd{m_iSocket, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0) continue;
            // The 64 KiB buffer is larger than any UDP payload, so no datagram is cut short.
            const ssize_t size = ::recv(m_iSocket, buffer, sizeof buffer, 0);
            if (size < 0) continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vReceived.emplace_back(buffer, static_cast<std::size_t>(size));
            // Notifies while holding the lock so that waitFor re-checks the count.
            m_changed.notify_all();
        }
    }

    int m_iSocket;
    std::uint16_t m_usPort;
    // Atomic because the destructor writes it on another thread while collect reads it.
    std::atomic<bool> m_bStop;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex; waitFor and settle return copies taken under it.
    std::vector<std::string> m_vReceived;
    std::thread m_thread;
};

// A UDP socket on 127.0.0.1 read only when asked: until then the kernel
// drops what does not fit in its buffer, and nothing sent to it reaches our
// heap.
class SinkSocket {
public:
    // Like LoopbackListener, but with no thread. On failure the port stays 0, which the test
    // asserts against.
    SinkSocket() : m_iSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), m_usPort(0) {
        if (m_iSocket < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_iSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_usPort = ntohs(address.sin_port);
        }
    }
    ~SinkSocket() {
        if (m_iSocket >= 0) ::close(m_iSocket);
    }
    SinkSocket(const SinkSocket&) = delete;
    SinkSocket& operator=(const SinkSocket&) = delete;

    std::uint16_t port() const { return m_usPort; }

    // Discards the datagrams waiting.
    void drop() {
        char buffer[2048];
        // With MSG_DONTWAIT, recv fails as soon as no datagram is waiting, which ends the loop.
        while (::recv(m_iSocket, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
        }
    }

    // The next datagram that holds in_strText, waiting up to a few seconds;
    // empty when none comes.
    std::string nextHolding(const std::string& in_strText) {
        char buffer[2048];
        // 50 polls of 100 ms give about 5 s. Datagrams without the text are read and discarded on
        // the way.
        for (int iWait = 0; iWait < 50; ++iWait) {
            pollfd fd{m_iSocket, POLLIN, 0};
            if (::poll(&fd, 1, 100) <= 0) continue;
            // 2048 bytes exceeds the appender's 900-byte datagram limit.
            const ssize_t size = ::recv(m_iSocket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (size < 0) continue;
            std::string strDatagram(buffer, static_cast<std::size_t>(size));
            if (strDatagram.find(in_strText) != std::string::npos) return strDatagram;
        }
        return std::string();
    }

private:
    int m_iSocket;
    std::uint16_t m_usPort;
};

// Keeps every configuration error an appender reports.
class RecordingErrorHandler : public log4cplus::ErrorHandler {
public:
    // Keeps a reference, so the vector must outlive the handler; the fixture owns the vector and
    // outlives every appender it makes.
    explicit RecordingErrorHandler(std::vector<std::string>& out_vErrors) : m_vErrors(out_vErrors) {}
    void error(const log4cplus::tstring& in_strError) override { m_vErrors.push_back(in_strError); }
    // reset does nothing, so recorded errors stay until a test clears the vector.
    void reset() override {}

private:
    std::vector<std::string>& m_vErrors;
};

class RemoteSyslogAppenderTest : public ::testing::Test {
protected:
    // Properties aimed at the listener, with a layout that writes the bare
    // message, so a datagram is exactly the prefix and the message.
    log4cplus::helpers::Properties listenerProperties() const {
        // The %m layout makes each datagram exactly the prefix followed by the message.
        log4cplus::helpers::Properties properties;
        properties.setProperty("Hostname", "127.0.0.1");
        properties.setProperty("Port", std::to_string(m_listener.port()));
        properties.setProperty("layout", "log4cplus::PatternLayout");
        properties.setProperty("layout.ConversionPattern", "%m");
        return properties;
    }

    log4cplus::helpers::SharedObjectPtr<RemoteSyslogAppender> make(const log4cplus::helpers::Properties& in_properties) {
        // The appender takes ownership of the error handler; the shared pointer releases the
        // appender at the end of the test scope.
        return log4cplus::helpers::SharedObjectPtr<RemoteSyslogAppender>(new RemoteSyslogAppender(
            in_properties, std::unique_ptr<log4cplus::ErrorHandler>(new RecordingErrorHandler(m_vErrors))));
    }

    static void send(RemoteSyslogAppender& in_appender, LogLevel in_level, const std::string& in_strText) {
        // Each event uses logger name "test.syslog" and a fixed file and line; only the level and
        // text vary.
        in_appender.doAppend(log4cplus::spi::InternalLoggingEvent("test.syslog", in_level, in_strText, "file.cpp", 1));
    }

    // A port of 0 means the listener failed, and the ASSERT in SetUp stops the test before its
    // body.
    void SetUp() override { ASSERT_NE(0, m_listener.port()); }

    LoopbackListener m_listener;
    std::vector<std::string> m_vErrors;
};

} // namespace

TEST_F(RemoteSyslogAppenderTest, PrefixCarriesSeverityPlusFacility) {
    // The prefix is facility plus severity: TRACE 7, DEBUG 6, INFO 5, WARN 4, ERROR 3, FATAL 2,
    // with default facility 8, so INFO gives 13. 128, 0x80 and 0200 are the same facility, and
    // with WARN give 132; 184+7=191; 16+5=21. An empty Facility acts as the default.
    const struct {
        const char* szFacility;  // null: not given
        LogLevel level;
        const char* szPrefix;
    } cases[] = {
        {nullptr, TRACE_LOG_LEVEL, "<15>"}, {nullptr, DEBUG_LOG_LEVEL, "<14>"}, {nullptr, INFO_LOG_LEVEL, "<13>"},
        {nullptr, WARN_LOG_LEVEL, "<12>"},  {nullptr, ERROR_LOG_LEVEL, "<11>"}, {nullptr, FATAL_LOG_LEVEL, "<10>"},
        {"", ERROR_LOG_LEVEL, "<11>"},      {"128", WARN_LOG_LEVEL, "<132>"},   {"0x80", WARN_LOG_LEVEL, "<132>"},
        {"0200", WARN_LOG_LEVEL, "<132>"},  {"184", TRACE_LOG_LEVEL, "<191>"},  {"16", INFO_LOG_LEVEL, "<21>"},
    };
    // Each case builds a new appender, but the listener keeps everything, so the expected total
    // grows by one per case.
    std::size_t uiExpected = 0;
    for (const auto& c : cases) {
        log4cplus::helpers::Properties properties = listenerProperties();
        if (c.szFacility) properties.setProperty("Facility", c.szFacility);
        auto pAppender = make(properties);
        ASSERT_TRUE(pAppender->isOpen()) << ::testing::PrintToString(m_vErrors);
        send(*pAppender, c.level, "hello");
        // waitFor returns all datagrams so far; the last is this case's.
        const std::vector<std::string> vReceived = m_listener.waitFor(++uiExpected);
        ASSERT_EQ(uiExpected, vReceived.size());
        EXPECT_EQ(std::string(c.szPrefix) + "hello", vReceived.back()) << (c.szFacility ? c.szFacility : "-") << " " << c.level;
    }
    EXPECT_TRUE(m_vErrors.empty()) << ::testing::PrintToString(m_vErrors);
}

TEST_F(RemoteSyslogAppenderTest, HostnameOnlyUsesDefaultPortAndFacility) {
    log4cplus::helpers::Properties properties;
    properties.setProperty("Hostname", "127.0.0.1");
    auto pAppender = make(properties);
    EXPECT_TRUE(pAppender->isOpen());
    // With only Hostname set, the port is 514 and the facility is 8.
    EXPECT_EQ(514, pAppender->getPort());
    EXPECT_EQ(8, pAppender->getFacility());
    EXPECT_EQ("127.0.0.1", pAppender->getHostname());
    EXPECT_TRUE(m_vErrors.empty());
}

TEST_F(RemoteSyslogAppenderTest, PortFormsAccepted) {
    // Ports are read as decimal, hex with 0x (0x1F90 = 8080) or octal with a leading 0 (017 = 15),
    // and surrounding spaces are accepted.
    const struct {
        const char* szPort;
        std::uint16_t usPort;
    } cases[] = {{"1", 1}, {"0x1F90", 8080}, {"017", 15}, {" 65535 ", 65535}};
    for (const auto& c : cases) {
        log4cplus::helpers::Properties properties;
        properties.setProperty("Hostname", "127.0.0.1");
        properties.setProperty("Port", c.szPort);
        auto pAppender = make(properties);
        EXPECT_TRUE(pAppender->isOpen()) << c.szPort;
        EXPECT_EQ(c.usPort, pAppender->getPort()) << c.szPort;
    }
    EXPECT_TRUE(m_vErrors.empty()) << ::testing::PrintToString(m_vErrors);
}

// A refused configuration leaves the appender without a socket, reports only
// its first fault (an invalid Port stops before Facility is read) and sends
// nothing.
TEST_F(RemoteSyslogAppenderTest, RefusedConfigurationsReportAndOpenNothing) {
    // Port "0" and "-1" are paired with a bogus Facility, and only "Invalid Port" may appear,
    // which shows that Facility is never read after a bad Port.
    const struct {
        const char* szHostname;
        const char* szPort;
        const char* szFacility;
        const char* szError;
    } cases[] = {
        {nullptr, nullptr, nullptr, "Invalid SyslogHostname"},
        {"", nullptr, nullptr, "Invalid SyslogHostname"},
        {"127.0.0.1", "0", "bogus", "Invalid Port"},
        {"127.0.0.1", "-1", "bogus", "Invalid Port"},
        {"127.0.0.1", "syslog", nullptr, "Invalid Port"},
        {"127.0.0.1", "51.4", nullptr, "Invalid Port"},
        // Above 65535: refused, never cut to 16 bits (65550 would be 14).
        {"127.0.0.1", "65536", nullptr, "Invalid Port"},
        {"127.0.0.1", "65550", nullptr, "Invalid Port"},
        {"127.0.0.1", "0x10000", nullptr, "Invalid Port"},
        {"127.0.0.1", "4294967297", nullptr, "Invalid Port"},
        {"127.0.0.1", nullptr, "0", "Invalid Facility"},
        {"127.0.0.1", nullptr, "-8", "Invalid Facility"},
        {"127.0.0.1", nullptr, "local0", "Invalid Facility"},
        // Not a facility constant: would change the severity on the wire.
        {"127.0.0.1", nullptr, "3", "Invalid Facility"},
        {"127.0.0.1", nullptr, "192", "Invalid Facility"},
    };
    for (const auto& c : cases) {
        // The vector is shared by all cases, so it is cleared before each one.
        m_vErrors.clear();
        log4cplus::helpers::Properties properties;
        if (c.szHostname) properties.setProperty("Hostname", c.szHostname);
        if (c.szPort) properties.setProperty("Port", c.szPort);
        if (c.szFacility) properties.setProperty("Facility", c.szFacility);
        auto pAppender = make(properties);
        EXPECT_FALSE(pAppender->isOpen()) << c.szError;
        // Exactly one error per refused configuration.
        EXPECT_THAT(m_vErrors, ::testing::ElementsAre(c.szError)) << (c.szPort ? c.szPort : "-");
        // A later open() on the refused configuration also fails and leaves the appender closed.
        EXPECT_FALSE(pAppender->open()) << c.szError;
        EXPECT_FALSE(pAppender->isOpen()) << c.szError;
    }
}

TEST_F(RemoteSyslogAppenderTest, UnresolvableHostIsReported) {
    log4cplus::helpers::Properties properties = listenerProperties();
    // Empty labels: refused by the resolver itself, nothing is asked of DNS.
    properties.setProperty("Hostname", "no..such..host");
    auto pAppender = make(properties);
    EXPECT_FALSE(pAppender->isOpen());
    // Both errors appear in order: first the resolution failure, then the failed open.
    EXPECT_THAT(m_vErrors, ::testing::ElementsAre("gethostbyname failed", "failed to open RemoteSyslogAppender"));
    send(*pAppender, ERROR_LOG_LEVEL, "lost");
    // Sending on an appender that never opened produces no datagram.
    EXPECT_TRUE(m_listener.settle().empty());
}

// No datagram exceeds 900 bytes; a longer text is split, every piece with
// the prefix, the pieces joined giving the text.
TEST_F(RemoteSyslogAppenderTest, LongTextsAreSplitAt900Bytes) {
    // 13 is INFO (5) plus the default facility 8.
    const std::size_t uiPrefix = 4;  // "<13>": INFO, default facility
    // Each datagram carries at most 896 text bytes. So 2000 bytes split into 896, 896 and 208,
    // giving 900, 900 and 212 on the wire; 897 bytes give 900 and 5, which is the prefix plus one
    // byte.
    const struct {
        std::size_t uiTextSize;
        std::vector<std::size_t> vDatagramSizes;
    } cases[] = {
        {1, {5}},
        {900 - uiPrefix, {900}},
        {900 - uiPrefix + 1, {900, uiPrefix + 1}},
        {2000, {900, 900, 212}},
        {2 * (900 - uiPrefix), {900, 900}},
    };
    // One appender serves every case; uiSeen counts the datagrams from earlier cases.
    auto pAppender = make(listenerProperties());
    std::size_t uiSeen = 0;
    for (const auto& c : cases) {
        std::string strText;
        // Cycling letters make a lost, repeated or reordered piece show up in the joined text.
        for (std::size_t ui = 0; ui < c.uiTextSize; ++ui) strText.push_back(static_cast<char>('a' + ui % 26));
        send(*pAppender, INFO_LOG_LEVEL, strText);

        const std::vector<std::string> vAll = m_listener.waitFor(uiSeen + c.vDatagramSizes.size());
        ASSERT_EQ(uiSeen + c.vDatagramSizes.size(), vAll.size()) << c.uiTextSize;
        std::string strJoined;
        for (std::size_t ui = 0; ui < c.vDatagramSizes.size(); ++ui) {
            const std::string& strDatagram = vAll[uiSeen + ui];
            EXPECT_EQ(c.vDatagramSizes[ui], strDatagram.size()) << c.uiTextSize << " piece " << ui;
            ASSERT_EQ("<13>", strDatagram.substr(0, uiPrefix)) << c.uiTextSize << " piece " << ui;
            strJoined += strDatagram.substr(uiPrefix);
        }
        EXPECT_EQ(strText, strJoined) << c.uiTextSize;
        uiSeen = vAll.size();
    }
    // After a quiet period, no datagram beyond those expected has arrived.
    EXPECT_EQ(uiSeen, m_listener.settle().size());
}

TEST_F(RemoteSyslogAppenderTest, EmptyLayoutOutputSendsNothing) {
    auto pAppender = make(listenerProperties());
    // An event whose layout output is empty is sent first, then the marker.
    send(*pAppender, ERROR_LOG_LEVEL, "");
    send(*pAppender, ERROR_LOG_LEVEL, "marker");
    const std::vector<std::string> vReceived = m_listener.waitFor(1);
    // settle gives a stray datagram time to arrive after the marker, and only the marker may be
    // there.
    EXPECT_THAT(m_listener.settle(), ::testing::ElementsAre("<11>marker"));
    (void)vReceived;
}

TEST_F(RemoteSyslogAppenderTest, CloseStopsSendingAndOpenResumes) {
    auto pAppender = make(listenerProperties());
    pAppender->close();
    pAppender->close();  // a second close is harmless
    EXPECT_FALSE(pAppender->isOpen());
    send(*pAppender, ERROR_LOG_LEVEL, "after close");
    // After close, events are dropped with no datagram.
    EXPECT_TRUE(m_listener.settle().empty());

    // open() reopens with the configuration already read.
    ASSERT_TRUE(pAppender->open());
    send(*pAppender, ERROR_LOG_LEVEL, "reopened");
    EXPECT_THAT(m_listener.waitFor(1), ::testing::ElementsAre("<11>reopened"));
}

// A custom level between two standard ones takes the lower one's severity.
TEST_F(RemoteSyslogAppenderTest, CustomLevelsUseTheNearestStandardLevelBelow) {
    // log4cplus levels: INFO 20000, WARN 30000, ERROR 40000, FATAL 50000. So 25000 gives INFO
    // (13), 45000 gives ERROR (11), and 60000, above FATAL, gives FATAL (10).
    const struct {
        LogLevel level;
        const char* szExpected;
    } cases[] = {{25000, "<13>custom"}, {45000, "<11>custom"}, {60000, "<10>custom"}};
    auto pAppender = make(listenerProperties());
    std::size_t uiCount = 0;
    for (const auto& c : cases) {
        send(*pAppender, c.level, "custom");
        const std::vector<std::string> vReceived = m_listener.waitFor(++uiCount);
        ASSERT_EQ(uiCount, vReceived.size()) << c.level;
        EXPECT_EQ(c.szExpected, vReceived.back()) << c.level;
    }
}

// The pieces of one event are never interleaved with those of another.
TEST_F(RemoteSyslogAppenderTest, EventsOfSeveralThreadsStayWhole) {
    auto pAppender = make(listenerProperties());
    const int iThreads = 4;
    const int iEvents = 5;
    std::vector<std::thread> vThreads;
    for (int iThread = 0; iThread < iThreads; ++iThread) {
        vThreads.emplace_back([&pAppender, iThread] {
            for (int iEvent = 0; iEvent < iEvents; ++iEvent) {
                // Each 2000-byte event splits into three datagrams, and each thread uses its own
                // letter.
                send(*pAppender, INFO_LOG_LEVEL, std::string(2000, static_cast<char>('A' + iThread)));
            }
        });
    }
    for (std::thread& thread : vThreads) thread.join();

    // 4 threads times 5 events times 3 pieces gives 60 datagrams.
    const std::vector<std::string> vReceived = m_listener.waitFor(iThreads * iEvents * 3);
    ASSERT_EQ(static_cast<std::size_t>(iThreads * iEvents * 3), vReceived.size());
    // Walking in steps of three, each triple must come from a single event; index 4 is the first
    // text byte after the prefix.
    for (std::size_t ui = 0; ui < vReceived.size(); ui += 3) {
        const char cEvent = vReceived[ui].at(4);
        EXPECT_EQ(std::string(896, cEvent), vReceived[ui].substr(4)) << ui;
        EXPECT_EQ(std::string(896, cEvent), vReceived[ui + 1].substr(4)) << ui;
        EXPECT_EQ(std::string(208, cEvent), vReceived[ui + 2].substr(4)) << ui;
    }
}

// A long event leaves nothing of its text behind, neither in the appender
// nor on the thread that logged it, and the next event goes out whole.
TEST_F(RemoteSyslogAppenderTest, ALongEventLeavesNoMemoryBehind) {
    // The sink is not read during the measurement, so the kernel drops what overflows and nothing
    // received adds to this process's heap.
    SinkSocket sink;
    ASSERT_NE(0, sink.port());
    // The default layout, which writes to the stream it is given and keeps
    // nothing of its own.
    log4cplus::helpers::Properties properties;
    properties.setProperty("Hostname", "127.0.0.1");
    properties.setProperty("Port", std::to_string(sink.port()));
    auto pAppender = make(properties);
    ASSERT_TRUE(pAppender->isOpen());
    std::size_t uiHeld = 0;
    // A thread of its own, which starts with no event's buffers.
    std::thread writer([&] {
        // One ordinary event goes out before measuring, so this thread already holds whatever
        // buffers such an event needs.
        send(*pAppender, INFO_LOG_LEVEL, "a usual event");
        sink.drop();
        // The heap is measured on the writer thread itself, before the huge event and after the
        // next one.
        const std::size_t uiBefore = Telvaro::Test::heapInUse();
        // 16 MiB of text, split into thousands of datagrams, most of which the kernel drops.
        send(*pAppender, INFO_LOG_LEVEL, std::string(16u << 20, 'x'));
        sink.drop();
        send(*pAppender, INFO_LOG_LEVEL, "the next event");
        const std::size_t uiAfter = Telvaro::Test::heapInUse();
        // Clamped at zero when the heap shrank.
        uiHeld = uiAfter > uiBefore ? uiAfter - uiBefore : 0;
    });
    writer.join();
    // The appender keeps up to 64 KiB of text buffer.
    EXPECT_LT(uiHeld, 128u * 1024);
    // The default layout writes "INFO - message" and a newline; the event after the huge one
    // arrives whole.
    EXPECT_EQ("<13>INFO - the next event\n", sink.nextHolding("the next event"));
    EXPECT_TRUE(m_vErrors.empty());
}

TEST(RemoteSyslogAppenderFactory, RegistersOnceAndKeepsTheFirstFactory) {
    log4cplus::spi::AppenderFactoryRegistry& registry = log4cplus::spi::getAppenderFactoryRegistry();
    // Earlier tests may already have registered the factory, so the first call's result is not
    // checked.
    RemoteSyslogAppender::registerFactory();
    log4cplus::spi::AppenderFactory* const pFirst = registry.get("telvaro::RemoteSyslogAppender");
    ASSERT_NE(nullptr, pFirst);
    EXPECT_EQ("telvaro::RemoteSyslogAppender", pFirst->getTypeName());
    // A second registration returns false and leaves the registry holding the first factory.
    EXPECT_FALSE(RemoteSyslogAppender::registerFactory());
    EXPECT_EQ(pFirst, registry.get("telvaro::RemoteSyslogAppender"));
}

// The type name in a log4cplus configuration builds a working appender.
TEST_F(RemoteSyslogAppenderTest, PropertyConfigurationBuildsTheAppender) {
    // The result is ignored because the factory may already be registered.
    RemoteSyslogAppender::registerFactory();
    log4cplus::helpers::Properties properties;
    const std::string strPrefix = "log4cplus.appender.SYSLOG";
    properties.setProperty("log4cplus.rootLogger", "INFO, SYSLOG");
    properties.setProperty(strPrefix, "telvaro::RemoteSyslogAppender");
    properties.setProperty(strPrefix + ".Hostname", "127.0.0.1");
    properties.setProperty(strPrefix + ".Port", std::to_string(m_listener.port()));
    // Facility 136 plus WARN (4) gives the expected prefix 140.
    properties.setProperty(strPrefix + ".Facility", "136");
    properties.setProperty(strPrefix + ".layout", "log4cplus::PatternLayout");
    properties.setProperty(strPrefix + ".layout.ConversionPattern", "%c: %m");
    {
        // A hierarchy of its own: the process's logging stays as it is.
        log4cplus::Hierarchy hierarchy;
        // The configurator builds loggers and appenders only in the local hierarchy.
        log4cplus::PropertyConfigurator configurator(properties, hierarchy);
        configurator.configure();
        log4cplus::Logger logger = hierarchy.getInstance("test.configured");
        logger.log(log4cplus::WARN_LOG_LEVEL, "via configuration");
        // DEBUG is below the root's INFO threshold, so it never reaches the appender.
        logger.log(log4cplus::DEBUG_LOG_LEVEL, "below threshold");
        // shutdown closes the appenders before the hierarchy is destroyed and before the listener
        // is read.
        hierarchy.shutdown();
    }
    // Only the WARN event arrives, with the logger name written by %c.
    EXPECT_THAT(m_listener.settle(), ::testing::ElementsAre("<140>test.configured: via configuration"));
}

// The process configuration names the type and gets the appender: the
// factory is registered by Logger::configure itself, on every call.
TEST_F(RemoteSyslogAppenderTest, LoggerConfigureBuildsTheAppenderEveryTime) {
    const std::string strPort = std::to_string(m_listener.port());
    const std::string strPrefix = "log4cplus.appender.REMOTE";
    ParameterTrie parameters;
    const std::pair<const char*, std::string> entries[] = {
        {"log4cplus.rootLogger", "INFO, REMOTE"},
        {"log4cplus.appender.REMOTE", "telvaro::RemoteSyslogAppender"},
        {"log4cplus.appender.REMOTE.Hostname", "127.0.0.1"},
        {"log4cplus.appender.REMOTE.Port", strPort},
        {"log4cplus.appender.REMOTE.layout", "log4cplus::PatternLayout"},
        {"log4cplus.appender.REMOTE.layout.ConversionPattern", "%m"},
    };
    // Each entry is stored as a string ParameterValue under its full property name.
    for (const auto& entry : entries) {
        ParameterValue value;
        value = entry.second.c_str();
        parameters.insert(entry.first, value);
    }
    Logger logger("test.syslog.configured");
    // Two rounds: the second configure must again build a working REMOTE appender.
    for (int iRound = 1; iRound <= 2; ++iRound) {
        std::ostringstream errors;
        ASSERT_TRUE(Logger::configure(parameters, errors)) << errors.str();
        // After each configure, the logger has a chained appender named REMOTE.
        ASSERT_TRUE(logger.getChainedAppender("REMOTE"));
        TELVARO_LOG_ERROR(logger, "round " << iRound);
        // The count is cumulative: after round n, n datagrams have arrived.
        const std::vector<std::string> vReceived = m_listener.waitFor(iRound);
        ASSERT_EQ(static_cast<std::size_t>(iRound), vReceived.size());
        // ERROR (3) plus the default facility 8 gives 11.
        EXPECT_EQ("<11>round " + std::to_string(iRound), vReceived.back());
    }
    // Restores the default configuration so later tests no longer send to this listener.
    EXPECT_TRUE(Logger::configureDefault());
}
