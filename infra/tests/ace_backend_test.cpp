/*
 * Checks that ACE log records reach the "voxmantle.ace" logger through Log4cplusBackend at a
 * mapped level. It also checks the syslog severity conversions and syslogToLogger, which writes to
 * "voxmantle.infra.Syslog". LogCapture gathers the events each test inspects. The fixture's feed
 * builds a record and calls the back end's log directly, while one test goes through ACE's own
 * channel instead. TearDown returns the touched loggers to NOT_SET so a level set in one test does
 * not carry into the next.
 */
#include <telvaro/Log4cplusBackend.h>

#include "LogCapture.h"

#include <ace/Log_Msg.h>
#include <ace/Log_Record.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Time_Value.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::CapturedEvent;
using Telvaro::Test::LogCapture;

namespace {

const char* const s_szAce = "voxmantle.ace";
const char* const s_szSyslog = "voxmantle.infra.Syslog";

// The loggers a test touches get their level back.
class AceBackendTest : public ::testing::Test {
protected:
    // NOT_SET makes each logger inherit from its parent again. Logger::configureACE_Trace then
    // runs with the restored levels in place.
    void TearDown() override {
        for (const char* szName : {s_szAce, s_szSyslog}) {
            log4cplus::Logger::getInstance(szName).setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
        }
        Logger::configureACE_Trace();
    }

    // Hands a record straight to a back end, as ACE's log channel does.
    static void feed(ACE_Log_Priority in_priority, const char* in_szText) {
        // Time zero and the current process id; only the priority and the text are checked.
        ACE_Log_Record record(in_priority, ACE_Time_Value::zero, static_cast<long>(ACE_OS::getpid()));
        record.msg_data(in_szText);
        Log4cplusBackend backend;
        // log reports 0 for every priority fed here, including unmapped and dropped ones.
        EXPECT_EQ(0, backend.log(record));
    }
};

} // namespace

TEST_F(AceBackendTest, IsInstalledOnAceLogChannelInsteadOfStandardError) {
    Logger touch("test.acebackend.install");  // the first logger installs it
    // Constructing any Logger is enough. CUSTOM routes ACE output to the back end, and STDERR must
    // be off so records are not also printed to standard error.
    EXPECT_NE(nullptr, dynamic_cast<Log4cplusBackend*>(ACE_Log_Msg::msg_backend()));
    EXPECT_TRUE(ACE_Log_Msg::instance()->flags() & ACE_Log_Msg::CUSTOM);
    EXPECT_FALSE(ACE_Log_Msg::instance()->flags() & ACE_Log_Msg::STDERR);
    EXPECT_EQ(s_szAce, Log4cplusBackend::getLogger().getName());
}

TEST_F(AceBackendTest, OpenResetAndCloseSucceed) {
    Log4cplusBackend backend;
    EXPECT_EQ(0, backend.open("key"));
    EXPECT_EQ(0, backend.reset());
    EXPECT_EQ(0, backend.close());
}

// Every record priority lands on "voxmantle.ace" at its level, text
// unchanged, with the back end's own location.
TEST_F(AceBackendTest, AceRecordsAreWrittenAtTheMappedLevel) {
    LogCapture capture;
    // NOTICE lands on WARN rather than INFO. CRITICAL, ALERT, EMERGENCY and a priority outside the
    // listed ones all end on FATAL.
    const struct {
        ACE_Log_Priority priority;
        LogLevel expected;
    } cases[] = {
        {LM_DEBUG, DEBUG_LOG_LEVEL},    {LM_INFO, INFO_LOG_LEVEL},       {LM_NOTICE, WARN_LOG_LEVEL},
        {LM_WARNING, WARN_LOG_LEVEL},   {LM_ERROR, ERROR_LOG_LEVEL},     {LM_CRITICAL, FATAL_LOG_LEVEL},
        {LM_ALERT, FATAL_LOG_LEVEL},    {LM_EMERGENCY, FATAL_LOG_LEVEL}, {static_cast<ACE_Log_Priority>(0x40000), FATAL_LOG_LEVEL},
    };
    for (const auto& c : cases) {
        capture.clear();
        // The priority number keeps each case's text distinct, and the trailing newline must come
        // through unchanged for findExact to match.
        const std::string strText = "ace record " + std::to_string(c.priority) + "\n";
        feed(c.priority, strText.c_str());
        const std::vector<CapturedEvent> events = capture.findExact(s_szAce, strText);
        ASSERT_EQ(1u, events.size()) << c.priority << "\n" << capture.dump();
        EXPECT_EQ(c.expected, events[0].level) << c.priority;
        // The location is the back end's own source file, since the record fed here carries none.
        EXPECT_EQ("Log4cplusBackend.cpp", events[0].strFile) << c.priority;
        EXPECT_GT(events[0].iLine, 0) << c.priority;
    }
}

// Through ACE's real channel as well: what ACE formats arrives as it is.
TEST_F(AceBackendTest, AceLogChannelReachesTheAceLogger) {
    LogCapture capture;
    // ACE does the printf-style formatting, so the logger receives the finished text with its
    // newline.
    ACE_Log_Msg::instance()->log(LM_ERROR, "channel error %d\n", 42);
    EXPECT_EQ(1u, capture.countExact(s_szAce, "channel error 42\n", ERROR_LOG_LEVEL)) << capture.dump();
}

// Shutdown, trace and startup records are traces: written at TRACE without a
// location, and only while "voxmantle.ace" is enabled for TRACE.
TEST_F(AceBackendTest, TraceRecordsFollowTheAceLoggerTraceLevel) {
    LogCapture capture;
    Logger ace(s_szAce);
    // Each trace priority is fed twice. Below TRACE the record is dropped; at TRACE it is written
    // with an empty file and line -1.
    for (ACE_Log_Priority priority : {LM_SHUTDOWN, LM_TRACE, LM_STARTUP}) {
        capture.clear();
        ace.setLogLevel(DEBUG_LOG_LEVEL);
        feed(priority, "quiet trace");
        EXPECT_EQ(0u, capture.count(s_szAce, "quiet trace")) << priority;

        ace.setLogLevel(TRACE_LOG_LEVEL);
        feed(priority, "loud trace");
        const std::vector<CapturedEvent> events = capture.findExact(s_szAce, "loud trace", TRACE_LOG_LEVEL);
        ASSERT_EQ(1u, events.size()) << priority << "\n" << capture.dump();
        EXPECT_EQ("", events[0].strFile);
        EXPECT_EQ(-1, events[0].iLine);
    }
}

TEST_F(AceBackendTest, StatementRecordsRespectTheAceLoggerLevel) {
    LogCapture capture;
    // At ERROR, a WARNING record is dropped while an ERROR record passes, so ordinary records
    // honour the logger's threshold.
    Logger(s_szAce).setLogLevel(ERROR_LOG_LEVEL);
    feed(LM_WARNING, "dropped warning");
    feed(LM_ERROR, "kept error");
    EXPECT_EQ(0u, capture.count(s_szAce, "dropped warning"));
    EXPECT_EQ(1u, capture.count(s_szAce, "kept error", ERROR_LOG_LEVEL));
}

TEST(SyslogLevelConversion, LogLevelToSyslogSeverity) {
    // Levels map from TRACE at 7 down to FATAL at 2, so no level yields severity 0 or 1. NOT_SET
    // and numbers outside the six levels are invalid rather than rounded.
    const struct {
        LogLevel level;
        bool bValid;
        unsigned uiSeverity;
    } cases[] = {
        {TRACE_LOG_LEVEL, true, 7}, {DEBUG_LOG_LEVEL, true, 6}, {INFO_LOG_LEVEL, true, 5},
        {WARN_LOG_LEVEL, true, 4},  {ERROR_LOG_LEVEL, true, 3}, {FATAL_LOG_LEVEL, true, 2},
        {25000, false, 0},          {NOT_SET_LOG_LEVEL, false, 0}, {60000, false, 0},
    };
    for (const auto& c : cases) {
        const Fallible<unsigned> result = loglevelToSyslogLevel(c.level);
        ASSERT_EQ(c.bValid, result.isValid()) << c.level;
        if (c.bValid) {
            EXPECT_EQ(c.uiSeverity, result.value()) << c.level;
        }
    }
}

TEST(SyslogLevelConversion, SyslogSeverityToLogLevel) {
    // Indexed by severity: 0 is FATAL, 1 to 3 ERROR, 4 WARN, 5 and 6 INFO, 7 DEBUG.
    const LogLevel expected[] = {FATAL_LOG_LEVEL, ERROR_LOG_LEVEL, ERROR_LOG_LEVEL, ERROR_LOG_LEVEL,
                                 WARN_LOG_LEVEL,  INFO_LOG_LEVEL,  INFO_LOG_LEVEL,  DEBUG_LOG_LEVEL};
    for (unsigned uiSeverity = 0; uiSeverity < 8; ++uiSeverity) {
        const Fallible<LogLevel> result = syslogLevelToLoglevel(uiSeverity);
        ASSERT_TRUE(result.isValid()) << uiSeverity;
        EXPECT_EQ(expected[uiSeverity], result.value()) << uiSeverity;
    }
    // 8 and the largest unsigned value both lie outside 0 to 7.
    EXPECT_FALSE(syslogLevelToLoglevel(8).isValid());
    EXPECT_FALSE(syslogLevelToLoglevel(static_cast<unsigned>(-1)).isValid());
    // Not inverse: TRACE goes to 7, 7 comes back as DEBUG.
    EXPECT_EQ(DEBUG_LOG_LEVEL, syslogLevelToLoglevel(loglevelToSyslogLevel(TRACE_LOG_LEVEL).value()).value());
}

TEST_F(AceBackendTest, SyslogToLoggerWritesAtTheSeverityLevel) {
    LogCapture capture;
    const struct {
        int iSeverity;
        LogLevel expected;
    } cases[] = {{0, FATAL_LOG_LEVEL}, {3, ERROR_LOG_LEVEL}, {4, WARN_LOG_LEVEL}, {6, INFO_LOG_LEVEL}, {7, DEBUG_LOG_LEVEL}};
    for (const auto& c : cases) {
        capture.clear();
        // For severity 3 the format yields "syslog message 3", written once at ERROR on the Syslog
        // logger.
        syslogToLogger(c.iSeverity, "syslog %s %d", "message", c.iSeverity);
        const std::string strText = "syslog message " + std::to_string(c.iSeverity);
        ASSERT_EQ(1u, capture.size()) << capture.dump();
        EXPECT_TRUE(capture.hasExact(s_szSyslog, strText, c.expected)) << capture.dump();
    }
}

TEST_F(AceBackendTest, SyslogToLoggerReportsAnUnknownSeverityThenWritesAtError) {
    LogCapture capture;
    // 9 and -1 have no level. The conversion failure is logged first, then the message itself at
    // ERROR on the Syslog logger, and this order is checked.
    for (int iSeverity : {9, -1}) {
        capture.clear();
        syslogToLogger(iSeverity, "odd severity");
        const std::vector<CapturedEvent> events = capture.events();
        ASSERT_EQ(2u, events.size()) << capture.dump();
        EXPECT_EQ("failed to convert syslog level " + std::to_string(iSeverity) + " to a telvaro log level",
                  events[0].strMessage);
        EXPECT_EQ(ERROR_LOG_LEVEL, events[0].level);
        EXPECT_EQ("odd severity", events[1].strMessage);
        EXPECT_EQ(ERROR_LOG_LEVEL, events[1].level);
        EXPECT_EQ(s_szSyslog, events[1].strLogger);
    }
}

// 1023 characters fit the buffer; 1024 do not and nothing of them is written.
TEST_F(AceBackendTest, SyslogToLoggerRefusesMessagesThatDoNotFit) {
    LogCapture capture;
    // 1023 characters is the longest message that is still written whole.
    const std::string strFits(1023, 'f');
    syslogToLogger(5, "%s", strFits.c_str());
    EXPECT_TRUE(capture.hasExact(s_szSyslog, strFits, INFO_LOG_LEVEL));

    capture.clear();
    const std::string strTooLong(1024, 'x');
    syslogToLogger(5, "%s", strTooLong.c_str());
    const std::vector<CapturedEvent> events = capture.events();
    // The failure report is the only event; no truncated part of the text is written.
    ASSERT_EQ(1u, events.size()) << capture.dump();
    EXPECT_EQ("Telvaro::syslogToLogger failed", events[0].strMessage);
    EXPECT_EQ(ERROR_LOG_LEVEL, events[0].level);
}

TEST_F(AceBackendTest, SyslogToLoggerWithoutFormatReportsFailure) {
    LogCapture capture;
    // A null format gets the same failure report as an overlong message.
    syslogToLogger(5, nullptr);
    EXPECT_TRUE(capture.hasExact(s_szSyslog, "Telvaro::syslogToLogger failed", ERROR_LOG_LEVEL)) << capture.dump();
}
