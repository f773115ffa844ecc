// The per-call logger over the process's call data registry.  Every file
// goes into a fresh mkdtemp directory removed after each test.
#include <telvaro/CallDataRegistry.h>
#include <telvaro/CallLogger.h>
#include <telvaro/FileUtil.h>
#include <telvaro/ParameterTrie.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <log4cplus/nullappender.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

// Tests drive CallLogger through call start and end against the registry singleton, then read the
// per-call files back from disk. SetUp configures the registry from config(), which points the
// call appender at the temporary directory and writes only the message, then attaches a
// NullAppender carrying the call appender's name to kName. Tests judge a call by three things:
// whether hasCallFile() and the file agree with that appender's presence, the registry's reference
// count per call id, and the factory's call counter. TearDown strips kName's appenders so each
// test begins with the same logger state.
const char* const kName = "test.call";        // has the CALL_LOG_APPENDER
const char* const kChild = "test.call.child";  // inherits it
const char* const kPlain = "test.nocall";      // has none

// A missing or unreadable file makes getline fail at once, so the result is simply empty; line
// endings are not kept.
std::vector<std::string> readLines(const std::string& in_strPath) {
    std::ifstream in(in_strPath);
    std::vector<std::string> vLines;
    for (std::string strLine; std::getline(in, strLine);) vLines.push_back(strLine);
    return vLines;
}

// lstat does not follow a symbolic link, so a link counts as present even when its target is
// missing.
bool exists(const std::string& in_strPath) {
    struct stat status;
    return ::lstat(in_strPath.c_str(), &status) == 0;
}

class CallLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and holds
        // the created path afterwards.
        char szTemplate[] = "/tmp/calllogger-test-XXXXXX";
        // A failed ASSERT leaves m_strDir empty, which TearDown uses to skip the removal.
        ASSERT_NE(::mkdtemp(szTemplate), nullptr) << std::strerror(errno);
        m_strDir = szTemplate;
        // config() reads m_strDir, so the registry can only be configured after the directory name
        // is stored.
        ASSERT_TRUE(registry().configure(config()));
        // hasCallFile() follows the appender carrying this name on the logger or its parents,
        // which is why kChild shares it and kPlain lacks it.
        m_pCallLogAppender = log4cplus::SharedAppenderPtr(new log4cplus::NullAppender);
        m_pCallLogAppender->setName(CallLogger::s_szCallLogAppenderName);
        log4cplus::Logger::getInstance(kName).addAppender(m_pCallLogAppender);
    }
    void TearDown() override {
        // Removing every appender undoes SetUp, so a test that detached or re-added the appender
        // leaves nothing behind.
        log4cplus::Logger::getInstance(kName).removeAllAppenders();
        if (!m_strDir.empty()) File::deleteFileDir(m_strDir.c_str(), true, false, true);
    }

    // The layout pattern "%m%n" writes the bare message per line, which lets content() compare
    // lines exactly; log1CallOutOf is 1, and the tests expect a file for each call that logs
    // something.
    ParameterTrie config() const {
        ParameterTrie trie;
        trie.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER", "log4cplus::NullAppender");
        trie.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER.Directory", m_strDir.c_str());
        trie.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER.layout", "log4cplus::PatternLayout");
        trie.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER.layout.ConversionPattern", "%m%n");
        trie.setStringParameter("voxmantle.infra.CallLogger.outputFileSuffix", ".log");
        trie.setIntParameter("voxmantle.infra.CallLogger.log1CallOutOf", 1);
        return trie;
    }

    // The registry is a process-wide singleton; the cast reaches the implementation's counters and
    // configure(), which the public interface lacks.
    static CallDataRegistryImpl& registry() {
        return *static_cast<CallDataRegistryImpl*>(CallDataRegistry::getInstance());
    }
    // Matches the Directory and outputFileSuffix set in config(), e.g. call "A1" gives
    // "<dir>/A1.log".
    std::string file(const std::string& in_strCallId) const { return m_strDir + "/" + in_strCallId + ".log"; }
    // The lines of the call's file between its opening and closing lines
    // ("<open>" / "<close>" stand for them).
    std::vector<std::string> content(const std::string& in_strCallId) const {
        // rfind with start position 0 can only match at the front, so this is a prefix test.
        std::vector<std::string> vLines = readLines(file(in_strCallId));
        for (std::string& strLine : vLines) {
            if (strLine.rfind("Call start : ", 0) == 0) strLine = "<open>";
            if (strLine.rfind("Call end : ", 0) == 0) strLine = "<close>";
        }
        return vLines;
    }
    // Collects the logging ids in index order; the tests show an active call id appears as
    // "call-id=<id>".
    std::vector<std::string> ids(const LoggingIdLogger& in_logger) const {
        std::vector<std::string> v;
        for (unsigned ui = 0; ui < in_logger.getLoggingIdCount(); ++ui) v.push_back(in_logger.getLoggingId(ui));
        return v;
    }

    std::string m_strDir;
    log4cplus::SharedAppenderPtr m_pCallLogAppender;
};

typedef std::vector<std::string> Lines;

// callEnd without a call must be harmless: no call, no file, the placeholder id and nothing
// counted in the registry.
TEST_F(CallLoggerTest, OutsideACall) {
    CallLogger logger(kName);
    logger.callEnd();
    EXPECT_FALSE(logger.isInCall());
    EXPECT_FALSE(logger.hasCallFile());
    EXPECT_STREQ("LoggingIdLogger::???CallId???", logger.getCallId());
    EXPECT_EQ(0u, registry().getCurrentNumCall());
}

// Ids and call id go on the ordinary log line, while the call file gets the line without the
// call-id part; after callEnd the plain logging id stays.
TEST_F(CallLoggerTest, CallLinesGoToTheCallFileWithoutTheCallId) {
    LogCapture capture;
    {
        CallLogger logger(kName);
        logger.addLoggingId("span-2");
        logger.callStart("A1");
        EXPECT_TRUE(logger.isInCall());
        EXPECT_TRUE(logger.hasCallFile());
        EXPECT_STREQ("A1", logger.getCallId());
        EXPECT_FALSE(exists(file("A1")));  // made on the first enabled statement

        TELVARO_LOG_INFO(logger, "SETUP received");
        EXPECT_TRUE(capture.hasExact(kName, "span-2 call-id=A1 SETUP received"));
        logger.callEnd();
        EXPECT_FALSE(logger.isInCall());
        EXPECT_EQ((Lines{"span-2"}), ids(logger));
        TELVARO_LOG_INFO(logger, "after the call");
    }
    // The file is read once the logger is gone; the line logged after callEnd is not in it, since
    // the closing line comes first.
    EXPECT_EQ((Lines{"<open>", "span-2 SETUP received", "<close>"}), content("A1"));
    EXPECT_TRUE(capture.hasExact(kName, "span-2 after the call"));
}

// Each logger and each copy holds one registry reference, and the file gets its closing line only
// when the last reference ends.
TEST_F(CallLoggerTest, LoggersOfOneCallShareOneFileClosedByTheLast) {
    CallLogger a(kName);
    CallLogger b(kChild);
    a.callStart("shared");
    b.callStart("shared");
    EXPECT_EQ(2u, registry().getRefCount("shared"));
    {
        CallLogger copy(a);
        EXPECT_EQ(3u, registry().getRefCount("shared"));
        EXPECT_STREQ("shared", copy.getCallId());
        TELVARO_LOG_INFO(copy, "from the copy");
    }
    TELVARO_LOG_INFO(a, "from a");
    TELVARO_LOG_WARN(b, "from b");
    a.callEnd();
    // After a's callEnd b still holds the call, so the file has no closing line yet.
    EXPECT_EQ((Lines{"<open>", "from the copy", "from a", "from b"}), content("shared"));
    b.callEnd();
    EXPECT_EQ((Lines{"<open>", "from the copy", "from a", "from b", "<close>"}), content("shared"));
    EXPECT_EQ(0u, registry().getRefCount("shared"));
}

// Repeating callStart with the same id adds no reference and no second call-id entry, yet
// re-checks the appender each time, as the removal and re-adding show.
TEST_F(CallLoggerTest, CallStartAgainWithTheSameIdOnlyRereadsTheAppender) {
    CallLogger logger(kName);
    logger.callStart("same");
    logger.callStart("same");
    EXPECT_EQ(1u, registry().getRefCount("same"));
    EXPECT_EQ((Lines{"call-id=same"}), ids(logger));
    EXPECT_TRUE(logger.hasCallFile());

    log4cplus::Logger::getInstance(kName).removeAppender(m_pCallLogAppender);
    logger.callStart("same");
    EXPECT_FALSE(logger.hasCallFile());
    log4cplus::Logger::getInstance(kName).addAppender(m_pCallLogAppender);
    logger.callStart("same");
    EXPECT_TRUE(logger.hasCallFile());
    EXPECT_EQ(1u, registry().getRefCount("same"));
}

// Switching ids ends the first call: its reference drops to 0 and its file is closed, while the
// other logging id "ch" is kept and the call-id entry is replaced.
TEST_F(CallLoggerTest, CallStartWithAnotherIdEndsTheFirstCall) {
    CallLogger logger(kName);
    logger.addLoggingId("ch");
    logger.callStart("first");
    TELVARO_LOG_INFO(logger, "one");
    logger.callStart("second");
    EXPECT_EQ(0u, registry().getRefCount("first"));
    EXPECT_EQ(1u, registry().getRefCount("second"));
    EXPECT_EQ((Lines{"ch", "call-id=second"}), ids(logger));
    EXPECT_EQ((Lines{"<open>", "ch one", "<close>"}), content("first"));
}

// Without the named appender the call is still registered and logged with its id, but no file is
// made and the factory's call counter does not move.
TEST_F(CallLoggerTest, WithoutTheCallLogAppenderTheCallIsKeptButNoFileIsMade) {
    LogCapture capture;
    const std::uint64_t uiCounter = registry().getFactory().getCallCounter();
    CallLogger logger(kPlain);
    logger.callStart("nofile");
    EXPECT_TRUE(logger.isInCall());
    EXPECT_FALSE(logger.hasCallFile());
    EXPECT_EQ(1u, registry().getRefCount("nofile"));
    TELVARO_LOG_INFO(logger, "text");
    EXPECT_TRUE(capture.hasExact(kPlain, "call-id=nofile text"));
    EXPECT_FALSE(exists(file("nofile")));
    EXPECT_EQ(uiCounter, registry().getFactory().getCallCounter());
}

// The file is only requested by the first statement that passes the level test, so a call whose
// every statement is filtered out makes no file and takes no counter turn.
TEST_F(CallLoggerTest, ACallThatLogsNothingTakesNoTurnAndMakesNoFile) {
    const std::uint64_t uiCounter = registry().getFactory().getCallCounter();
    {
        CallLogger logger(kName);
        logger.callStart("silent");
        logger.setLogLevel(ERROR_LOG_LEVEL);
        TELVARO_LOG_INFO(logger, "disabled");  // fails the level test: no file asked for
        logger.setLogLevel(NOT_SET_LOG_LEVEL);
    }
    EXPECT_EQ(uiCounter, registry().getFactory().getCallCounter());
    EXPECT_FALSE(exists(file("silent")));
}

// reset() clears the logging ids but leaves the registry record, so a later callStart with the
// same id is the repeat case and adds neither a reference nor the call-id entry.
TEST_F(CallLoggerTest, ResetClearsTheIdsButKeepsTheRecord) {
    CallLogger logger(kName);
    logger.callStart("kept");
    logger.reset();
    EXPECT_EQ(0u, logger.getLoggingIdCount());
    EXPECT_TRUE(logger.isInCall());
    EXPECT_STREQ("kept", logger.getCallId());
    logger.callStart("kept");
    EXPECT_EQ(0u, logger.getLoggingIdCount());
    EXPECT_EQ(1u, registry().getRefCount("kept"));
    logger.callEnd();
    EXPECT_FALSE(logger.isInCall());
    EXPECT_EQ(0u, registry().getRefCount("kept"));
}

// Setting the call id through the base class reference still registers the call and opens the
// file, as a CallLogger does.
TEST_F(CallLoggerTest, SettingTheCallIdThroughTheBaseStartsAFullCall) {
    CallLogger logger(kName);
    LoggingIdLogger& base = logger;
    base.logCallId("via-base");
    EXPECT_TRUE(base.isInCall());
    EXPECT_EQ(1u, registry().getRefCount("via-base"));
    TELVARO_LOG_INFO(base, "through the base");
    logger.callEnd();
    EXPECT_EQ((Lines{"<open>", "through the base", "<close>"}), content("via-base"));
}

// Assigning makes b release "y" and take a reference on "x"; self-assignment must leave the count
// at 2, not drop and retake it.
TEST_F(CallLoggerTest, AssignmentMovesTheReference) {
    CallLogger a(kName);
    CallLogger b(kName);
    a.callStart("x");
    b.callStart("y");
    b = a;
    EXPECT_EQ(0u, registry().getRefCount("y"));
    EXPECT_EQ(2u, registry().getRefCount("x"));
    EXPECT_STREQ("x", b.getCallId());
    b = b;
    EXPECT_EQ(2u, registry().getRefCount("x"));
}

// An id with "../" parts is refused by the call appender with an error, but statements still go to
// the ordinary log with the id.
TEST_F(CallLoggerTest, CallIdThatWouldLeaveTheDirectoryGetsNoFile) {
    LogCapture capture;
    {
        CallLogger logger(kName);
        logger.callStart("../../escape");
        TELVARO_LOG_INFO(logger, "still logged");
        EXPECT_TRUE(capture.hasExact(kName, "call-id=../../escape still logged"));
        EXPECT_TRUE(capture.contains("voxmantle.infra.CallAppender", "refusing call id \"../../escape\"",
                                     ERROR_LOG_LEVEL));
    }
    // Both the relative target and the root path are checked, in case the id resolved either way.
    EXPECT_FALSE(exists(m_strDir + "/../../escape.log"));
    EXPECT_FALSE(exists("/escape.log"));
}

// Every thread captures its own copy of the logger, which holds a reference while the thread runs;
// after the joins only the original's reference remains.
TEST_F(CallLoggerTest, LoggersOfOneCallOnManyThreads) {
    const unsigned uiThreads = 8;
    const unsigned uiLines = 50;
    {
        CallLogger logger(kName);
        logger.callStart("mt");
        std::vector<std::thread> vThreads;
        for (unsigned t = 0; t < uiThreads; ++t) {
            // mutable because the logging macro needs a non-const logger and the captured copy is
            // const otherwise.
            vThreads.emplace_back([logger, t]() mutable {
                for (unsigned i = 0; i < uiLines; ++i) TELVARO_LOG_INFO(logger, "t" << t << " line " << i);
            });
        }
        for (std::thread& thread : vThreads) thread.join();
        EXPECT_EQ(1u, registry().getRefCount("mt"));
    }
    const std::vector<std::string> vLines = content("mt");
    // 8 threads times 50 lines gives 400 message lines plus the opening and closing lines, 402 in
    // all, with no line lost or split.
    ASSERT_EQ(uiThreads * uiLines + 2, vLines.size());
    EXPECT_EQ("<open>", vLines.front());
    EXPECT_EQ("<close>", vLines.back());
    EXPECT_EQ(0u, registry().getCurrentNumCall());
}

// The whole road: the logging configuration creates the CALL_LOG_APPENDER
// on a logger, the registry is configured from the same parameters, and a
// call logger under that logger gets its file.
TEST_F(CallLoggerTest, ConfiguredFromTheParameters) {
    // The same parameters configure logging and the registry, so the call appender created by the
    // logging configuration writes into the fixture directory.
    ParameterTrie trie = config();
    trie.setStringParameter("log4cplus.rootLogger", "INFO, CONSOLE");
    trie.setStringParameter("log4cplus.appender.CONSOLE", "log4cplus::NullAppender");
    // test.configured gets the call appender at INFO, and "test.configured.channel" inherits both,
    // so the DEBUG statement is left out of the file.
    trie.setStringParameter("log4cplus.logger.test.configured", "INFO, CALL_LOG_APPENDER");
    std::ostringstream errors;
    ASSERT_TRUE(Logger::configure(trie, errors)) << errors.str();
    ASSERT_TRUE(registry().configure(trie));
    {
        CallLogger logger("test.configured.channel");
        logger.callStart("cfg");
        EXPECT_TRUE(logger.hasCallFile());
        TELVARO_LOG_INFO(logger, "configured");
        TELVARO_LOG_DEBUG(logger, "below the level");
    }
    Logger::configureDefault();
    EXPECT_EQ((Lines{"<open>", "configured", "<close>"}), content("cfg"));
}

} // namespace
