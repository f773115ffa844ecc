/*
 * Tests CachedLLLogger, a Logger that keeps its own level in m_iCachedLogLevel. While that cache
 * holds NOT_SET_LOG_LEVEL, enable checks follow the level log4cplus resolves for the name; once it
 * is filled, the cache alone decides until reset() empties it again. The fixture records every
 * logger name a test passes through touch and restores those loggers in TearDown, so levels set
 * here do not reach later tests. Log statements, trace scopes, copying, the file-scope logger and
 * the ACE-cleanup variant are each checked against this cache rule.
 */
#include <telvaro/CachedLLLogger.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Declares the file-scope cached logger that fileScopeLogger() returns; the last tests check that
// it already exists, with an empty cache, before any test body runs.
TELVARO_FILE_SCOPE_CACHED_LOGGER("test.cached.filescope")

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

class CachedLoggerTest : public ::testing::Test {
protected:
    void TearDown() override {
        Telvaro::Test::restoreLoggers(m_vTouched);
    }
    // Records the name for restoring in TearDown and returns it, so the call can sit directly in a
    // constructor argument.
    std::string touch(const std::string& in_strName) {
        m_vTouched.push_back(in_strName);
        return in_strName;
    }
    std::vector<std::string> m_vTouched;
};

// Counts forcedLog calls without delivering anything.
struct CountingLogger : CachedLLLogger {
    // Overrides forcedLog to count calls without delivering anything; the counter is mutable
    // because forcedLog is const.
    explicit CountingLogger(const std::string& in_strName) : CachedLLLogger(in_strName) {}
    void forcedLog(int, const std::string&, const char*, int) const override { ++m_iForced; }
    mutable int m_iForced = 0;
};

} // namespace

TEST_F(CachedLoggerTest, EmptyCacheFollowsLog4cplus) {
    CachedLLLogger logger(touch("test.cached.empty"));
    Logger plain("test.cached.empty");
    EXPECT_EQ(NOT_SET_LOG_LEVEL, logger.m_iCachedLogLevel);
    // With an empty cache, a level set through a plain Logger of the same name changes this
    // logger's answer straight away.
    plain.setLogLevel(ERROR_LOG_LEVEL);
    EXPECT_FALSE(logger.isEnabledFor(WARN_LOG_LEVEL));
    plain.setLogLevel(DEBUG_LOG_LEVEL);
    EXPECT_TRUE(logger.isEnabledFor(DEBUG_LOG_LEVEL));
}

TEST_F(CachedLoggerTest, FilledCacheIgnoresLaterLog4cplusChanges) {
    Logger parent(touch("test.cached.filled"));
    CachedLLLogger logger(touch("test.cached.filled.child"));
    parent.setLogLevel(INFO_LOG_LEVEL);
    // The child has no level of its own, so refreshing fills the cache with INFO, the level it
    // inherits from its parent.
    logger.refreshCachedLogLevel();
    EXPECT_EQ(INFO_LOG_LEVEL, logger.m_iCachedLogLevel);

    Logger("test.cached.filled.child").setLogLevel(DEBUG_LOG_LEVEL);
    // Setting DEBUG on the child name has no effect, because the filled cache still says INFO.
    EXPECT_FALSE(logger.isEnabledFor(DEBUG_LOG_LEVEL));

    // getChainedLogLevel reads the level log4cplus now resolves, DEBUG, and storing it in the
    // cache is what enables DEBUG.
    logger.m_iCachedLogLevel = logger.getChainedLogLevel();
    EXPECT_TRUE(logger.isEnabledFor(DEBUG_LOG_LEVEL));

    Logger("test.cached.filled.child").setLogLevel(ERROR_LOG_LEVEL);
    // The ERROR set on the child name is ignored while the cache holds DEBUG; only reset brings
    // the log4cplus level back into force.
    EXPECT_TRUE(logger.isEnabledFor(DEBUG_LOG_LEVEL));
    EXPECT_TRUE(logger.reset());
    EXPECT_EQ(NOT_SET_LOG_LEVEL, logger.m_iCachedLogLevel);
    EXPECT_FALSE(logger.isEnabledFor(DEBUG_LOG_LEVEL));
}

TEST_F(CachedLoggerTest, SetLogLevelSetsBothAndStopsAskingLog4cplus) {
    CachedLLLogger logger(touch("test.cached.set"));
    // setLogLevel writes both the log4cplus level and the cache, so the TRACE set directly through
    // log4cplus below is ignored until reset.
    logger.setLogLevel(WARN_LOG_LEVEL);
    EXPECT_EQ(WARN_LOG_LEVEL, logger.getLogLevel());
    EXPECT_EQ(WARN_LOG_LEVEL, logger.m_iCachedLogLevel);
    EXPECT_FALSE(logger.isEnabledFor(INFO_LOG_LEVEL));
    EXPECT_TRUE(logger.isEnabledFor(WARN_LOG_LEVEL));

    log4cplus::Logger::getInstance("test.cached.set").setLogLevel(TRACE_LOG_LEVEL);
    EXPECT_FALSE(logger.isEnabledFor(INFO_LOG_LEVEL));
    logger.reset();
    EXPECT_TRUE(logger.isEnabledFor(INFO_LOG_LEVEL));
}

TEST_F(CachedLoggerTest, StatementUsesTheCachedTest) {
    LogCapture capture;
    CachedLLLogger logger(touch("test.cached.stmt"));
    Logger("test.cached.stmt").setLogLevel(TRACE_LOG_LEVEL);
    logger.m_iCachedLogLevel = ERROR_LOG_LEVEL;
    int iBuilt = 0;
    // The cache says ERROR, so the INFO statement is skipped before its stream expression runs,
    // even though log4cplus allows TRACE; iBuilt stays 0 to prove it.
    TELVARO_LOG_INFO(logger, "info " << ++iBuilt);
    EXPECT_EQ(0, iBuilt);
    TELVARO_LOG_ERROR(logger, "error " << ++iBuilt);
    EXPECT_EQ(1, iBuilt);
    EXPECT_EQ(1u, capture.countExact("test.cached.stmt", "error 1", ERROR_LOG_LEVEL));
}

TEST_F(CachedLoggerTest, LogWritesWithoutTestingAppenders) {
    CountingLogger logger(touch("test.cached.log"));
    // Without additivity and without appenders of its own, the name has no appender anywhere in
    // its chain.
    log4cplus::Logger::getInstance("test.cached.log").setAdditivity(false);
    ASSERT_EQ(0u, logger.getChainedNumAppender());
    logger.m_iCachedLogLevel = WARN_LOG_LEVEL;

    const Logger& asBase = logger;
    // Called through a Logger reference, log still reaches CachedLLLogger's forcedLog when the
    // cached level passes, even with no appenders. The INFO call below the cached WARN does not
    // reach it.
    asBase.log(WARN_LOG_LEVEL, "w", nullptr, -1);
    EXPECT_EQ(1, logger.m_iForced);
    asBase.log(INFO_LOG_LEVEL, "i", nullptr, -1);
    EXPECT_EQ(1, logger.m_iForced);
}

TEST_F(CachedLoggerTest, CopyAndAssignment) {
    CachedLLLogger filled(touch("test.cached.copy.a"));
    filled.m_iCachedLogLevel = ERROR_LOG_LEVEL;

    // A copy keeps both the name and the filled cache.
    CachedLLLogger copy(filled);
    EXPECT_EQ(ERROR_LOG_LEVEL, copy.m_iCachedLogLevel);
    EXPECT_EQ("test.cached.copy.a", copy.getName());

    CachedLLLogger target(touch("test.cached.copy.b"));
    target = filled;
    EXPECT_EQ(ERROR_LOG_LEVEL, target.m_iCachedLogLevel);
    EXPECT_EQ("test.cached.copy.a", target.getName());

    // Assigning from a plain Logger takes its name and empties the cache, so the target follows
    // log4cplus for the new name.
    target = Logger(touch("test.cached.copy.c"));
    EXPECT_EQ(NOT_SET_LOG_LEVEL, target.m_iCachedLogLevel);
    EXPECT_EQ("test.cached.copy.c", target.getName());

    CachedLLLogger fromLogger{Logger("test.cached.copy.c")};
    EXPECT_EQ(NOT_SET_LOG_LEVEL, fromLogger.m_iCachedLogLevel);

    // Self-assignment must leave the filled cache as it was.
    filled = filled;
    EXPECT_EQ(ERROR_LOG_LEVEL, filled.m_iCachedLogLevel);
}

TEST_F(CachedLoggerTest, TraceScopeUsesCachedOrChainedLevel) {
    LogCapture capture;
    CachedLLLogger logger(touch("test.cached.scope"));
    Logger("test.cached.scope").setLogLevel(ERROR_LOG_LEVEL);

    // The cached TRACE lets the scope log both its entering and its exiting line even though
    // log4cplus has ERROR for this name.
    logger.m_iCachedLogLevel = TRACE_LOG_LEVEL;  // the cache decides alone
    { TELVARO_TRACE_SCOPE(logger, "Cached::op"); }
    EXPECT_EQ(1u, capture.countExact("test.cached.scope", "entering Cached::op"));
    EXPECT_EQ(1u, capture.countExact("test.cached.scope", "exiting Cached::op"));

    logger.reset();  // now the chained level (ERROR) decides
    capture.clear();
    { TELVARO_TRACE_SCOPE(logger, "Cached::op"); }
    EXPECT_EQ(0u, capture.size()) << capture.dump();
}

TEST_F(CachedLoggerTest, FileScopeCachedLoggerExistsAtLoad) {
    ASSERT_NE(nullptr, fileScopeLogger());
    EXPECT_EQ("test.cached.filescope", fileScopeLogger()->getName());
    EXPECT_EQ(NOT_SET_LOG_LEVEL, fileScopeLogger()->m_iCachedLogLevel);
    // Repeated calls return the same object.
    EXPECT_EQ(fileScopeLogger(), fileScopeLogger());
}

TEST_F(CachedLoggerTest, AceCleanupCachedLoggerTracesItsCreation) {
    LogCapture capture;
    // The TRACE level on this name lets the constructor and destructor trace lines through; the
    // name is passed through touch so its level is restored afterwards.
    Logger(touch("voxmantle.infra.Logger")).setLogLevel(TRACE_LOG_LEVEL);
    new AceCleanupCachedLLLogger("test.cached.acecleanup");  // deleted at exit by ACE
    EXPECT_EQ(1u, capture.countExact("voxmantle.infra.Logger",
                                     "AceCleanupCachedLLLogger::AceCleanupCachedLLLogger name = test.cached.acecleanup",
                                     TRACE_LOG_LEVEL))
        << capture.dump();
    // Deleting early must produce the destructor trace straight away.
    delete new AceCleanupCachedLLLogger("test.cached.early");  // not deleted again at exit
    EXPECT_EQ(1u, capture.countExact("voxmantle.infra.Logger",
                                     "AceCleanupCachedLLLogger::~AceCleanupCachedLLLogger name = test.cached.early",
                                     TRACE_LOG_LEVEL))
        << capture.dump();
}
