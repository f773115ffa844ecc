// Test helper: records every log event written anywhere in the process while
// it exists.
//
//   Telvaro::Test::LogCapture capture;           // root lowered to TRACE
//   ... code under test ...
//   EXPECT_EQ(1u, capture.count("voxmantle.infra.Foo", "some text"));
//   EXPECT_TRUE(capture.hasExact("voxmantle.infra.Foo", "the whole message", Telvaro::ERROR_LOG_LEVEL));
//
// The capture attaches an appender to the log4cplus root logger and lowers
// the root level to TRACE; the destructor detaches it and restores the root
// level.  The root's other appenders get the old root level as threshold for
// the duration, so the console shows what it showed before.  Loggers with a
// level of their own keep it: set them to TRACE too when a test needs their
// TRACE lines.  Resetting the log4cplus configuration (Logger::configureDefault)
// removes the appender; call attach() afterwards to capture again.
//
// Events are stored under a mutex: any thread may log while a test reads.
#ifndef TELVARO_TEST_LOGCAPTURE_H
#define TELVARO_TEST_LOGCAPTURE_H

#include <telvaro/Logger.h>

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Telvaro {
namespace Test {

struct CapturedEvent {
    std::string strLogger;
    LogLevel level;
    std::string strMessage;  // the event's message (a logging-id event's ids included)
    std::string strFile;     // empty when the event carries no location
    int iLine;
    std::string strThread;
};

std::ostream& operator<<(std::ostream& out, const CapturedEvent& in_event);

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Attaches the appender to the root again (after a configuration reset)
    // and lowers the root level to TRACE; no effect when still attached.
    void attach();

    // Every event captured so far, in order of delivery.
    std::vector<CapturedEvent> events() const;
    std::size_t size() const;
    void clear();

    // Events whose logger name equals in_strLogger (empty: any logger),
    // whose message contains in_strText (empty: any text) and whose level
    // equals in_level (NOT_SET_LOG_LEVEL: any level).
    std::vector<CapturedEvent> find(const std::string& in_strLogger, const std::string& in_strText,
                                    LogLevel in_level = NOT_SET_LOG_LEVEL) const;
    std::size_t count(const std::string& in_strLogger, const std::string& in_strText,
                      LogLevel in_level = NOT_SET_LOG_LEVEL) const;
    bool contains(const std::string& in_strLogger, const std::string& in_strText,
                  LogLevel in_level = NOT_SET_LOG_LEVEL) const {
        return count(in_strLogger, in_strText, in_level) != 0;
    }

    // The same with the whole message equal to in_strMessage.
    std::vector<CapturedEvent> findExact(const std::string& in_strLogger, const std::string& in_strMessage,
                                         LogLevel in_level = NOT_SET_LOG_LEVEL) const;
    std::size_t countExact(const std::string& in_strLogger, const std::string& in_strMessage,
                           LogLevel in_level = NOT_SET_LOG_LEVEL) const;
    bool hasExact(const std::string& in_strLogger, const std::string& in_strMessage,
                  LogLevel in_level = NOT_SET_LOG_LEVEL) const {
        return countExact(in_strLogger, in_strMessage, in_level) != 0;
    }

    // All captured events, one per line, for failure messages.
    std::string dump() const;

private:
    struct Store;
    class CaptureAppender;

    void restoreOtherThresholds();

    std::shared_ptr<Store> m_pStore;
    log4cplus::SharedAppenderPtr m_pAppender;
    LogLevel m_savedRootLevel;
    bool m_bRootLevelSaved;
    std::vector<std::pair<log4cplus::SharedAppenderPtr, LogLevel>> m_vOtherThresholds;
};

// Gives the named loggers back their defaults: no level, no appenders,
// additivity on (for fixtures whose tests change loggers).
inline void restoreLoggers(const std::vector<std::string>& in_vNames) {
    for (const std::string& strName : in_vNames) {
        log4cplus::Logger logger = log4cplus::Logger::getInstance(strName);
        logger.removeAllAppenders();
        logger.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
        logger.setAdditivity(true);
    }
}

} // namespace Test
} // namespace Telvaro

#endif
