// Test helper: raises a logger (the root by default) to ERROR while it
// exists and restores its level afterwards.
//
//   Telvaro::Test::QuietLog quiet("voxmantle.ml");
//   ... an hour of frames through a detector ...
//
// For runs over long generated input whose DEBUG lines no assertion reads:
// formatting and writing them (tens of MB) costs more than the work the
// test checks.  Objects that cache their log level take it when they are
// made: make them after the helper.  A LogCapture lowers the root again.
#ifndef TELVARO_TEST_QUIETLOG_H
#define TELVARO_TEST_QUIETLOG_H

#include <log4cplus/logger.h>

namespace Telvaro {
namespace Test {

class QuietLog {
public:
    explicit QuietLog(const char* in_szLogger = nullptr)
        : m_logger(in_szLogger ? log4cplus::Logger::getInstance(in_szLogger) : log4cplus::Logger::getRoot()),
          m_savedLevel(m_logger.getLogLevel()) {
        m_logger.setLogLevel(log4cplus::ERROR_LOG_LEVEL);
    }
    ~QuietLog() { m_logger.setLogLevel(m_savedLevel); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

private:
    log4cplus::Logger m_logger;
    log4cplus::LogLevel m_savedLevel;
};

} // namespace Test
} // namespace Telvaro

#endif
