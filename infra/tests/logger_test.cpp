/*
 * Tests the Logger wrapper over log4cplus: level-name parsing, loggers that share state by name,
 * levels and appender counts inherited along the additivity chain, statement macros that build no
 * text when a statement cannot be written, trace scopes, the ACE bridge, default configuration,
 * and the memory a thread keeps after writing a statement. Most tests use the LoggerTest fixture.
 * Every logger reached through touch is recorded, so that TearDown can put back its level,
 * additivity and appenders, whatever order the tests run in. A LogCapture made inside a test
 * collects events, and the test then counts or finds them by logger name, text and level. Helper
 * types such as Probe, NestedLogger and EchoAppender cause side effects from inside a statement's
 * text expression or from inside an appender.
 */
#include <telvaro/Logger.h>
#include <telvaro/LoggingIdLogger.h>

#include "HeapInUse.h"
#include "LogCapture.h"

#include <ace/Log_Msg.h>
#include <ace/Trace.h>

#include <log4cplus/layout.h>
#include <log4cplus/ndc.h>
#include <log4cplus/nullappender.h>
#include <log4cplus/spi/loggingevent.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::CapturedEvent;
using Telvaro::Test::LogCapture;

namespace {

// Loggers touched by a test get their level, additivity and appenders back.
class LoggerTest : public ::testing::Test {
protected:
    // Loggers are restored first and ACE tracing is reconfigured after, so ACE tracing again
    // matches the restored levels when a test changed the "voxmantle.ace" level.
    void TearDown() override {
        Telvaro::Test::restoreLoggers(m_vTouched);
        Logger::configureACE_Trace();
    }

    // The name is recorded before the Logger is built, so a logger touched only for its side
    // effect is still restored in TearDown.
    Logger touch(const std::string& in_strName) {
        m_vTouched.push_back(in_strName);
        return Logger(in_strName);
    }

    // A NullAppender drops every event. Only its name matters here, for appender counts and
    // lookups by name.
    static log4cplus::SharedAppenderPtr namedAppender(const char* in_szName) {
        log4cplus::SharedAppenderPtr p(new log4cplus::NullAppender);
        p->setName(in_szName);
        return p;
    }

    // Names in the order they were touched; gtest makes a new fixture for each test, so the list
    // starts empty every time.
    std::vector<std::string> m_vTouched;
};

// Counts how often a statement's text expression is evaluated.
struct Probe {
    // Number of times the statement's text expression streamed this probe.
    int iBuilt = 0;
};
// Takes a non-const reference so each evaluation can bump the counter.
std::ostream& operator<<(std::ostream& out, Probe& in_probe) {
    ++in_probe.iBuilt;
    return out << "probe";
}

} // namespace

// Names match exactly but ignore case; each level is 10000 above the one before, from TRACE at 0
// to FATAL at 50000. A short name, an empty string, a trailing space, OFF and null all give -1.
TEST(LogLevelTest, ParseLogLevelString) {
    const struct {
        const char* szText;
        LogLevel expected;
    } cases[] = {
        {"TRACE_LOG_LEVEL", 0},      {"DEBUG_LOG_LEVEL", 10000}, {"INFO_LOG_LEVEL", 20000},
        {"WARN_LOG_LEVEL", 30000},   {"ERROR_LOG_LEVEL", 40000}, {"FATAL_LOG_LEVEL", 50000},
        {"warn_log_level", 30000},   {"Fatal_Log_Level", 50000}, {"WARN", -1},
        {"", -1},                    {"WARN_LOG_LEVEL ", -1},    {"OFF_LOG_LEVEL", -1},
        {nullptr, -1},
    };
    for (const auto& c : cases) {
        // Streams the case's text so a failure shows which input it was. A null pointer is printed
        // as "(null)" because streaming a null char pointer is undefined.
        EXPECT_EQ(c.expected, parseLogLevelString(c.szText)) << (c.szText ? c.szText : "(null)");
    }
}

// The default constructor names the product root "voxmantle"; the const char* and std::string
// constructors give the same name.
TEST_F(LoggerTest, DefaultLoggerIsProductRoot) {
    EXPECT_EQ("voxmantle", Logger().getName());
    EXPECT_EQ("test.logger.named", Logger("test.logger.named").getName());
    EXPECT_EQ("test.logger.named", Logger(std::string("test.logger.named")).getName());
}

// Loggers with the same name see one level, and copies and assigned loggers refer to that same
// logger.
TEST_F(LoggerTest, SameNameSharesLevelAndCopiesShareTheLogger) {
    Logger first = touch("test.logger.shared");
    Logger second("test.logger.shared");
    Logger copy(first);
    Logger assigned;
    assigned = first;

    // A logger that was just created has no level of its own.
    EXPECT_EQ(NOT_SET_LOG_LEVEL, second.getLogLevel());
    first.setLogLevel(ERROR_LOG_LEVEL);
    EXPECT_EQ(ERROR_LOG_LEVEL, second.getLogLevel());
    EXPECT_EQ(ERROR_LOG_LEVEL, copy.getLogLevel());
    EXPECT_EQ(ERROR_LOG_LEVEL, assigned.getLogLevel());
    EXPECT_EQ("test.logger.shared", assigned.getName());
}

// Neither "test.chain.child.leaf" nor "test.chain.child" has a level, so the chained level comes
// from "test.chain": WARN. INFO is below WARN and is disabled.
TEST_F(LoggerTest, ChainedLogLevelComesFromTheFirstAncestorWithALevel) {
    Logger parent = touch("test.chain");
    Logger child = touch("test.chain.child.leaf");
    parent.setLogLevel(WARN_LOG_LEVEL);
    EXPECT_EQ(NOT_SET_LOG_LEVEL, child.getLogLevel());
    EXPECT_EQ(WARN_LOG_LEVEL, child.getChainedLogLevel());
    EXPECT_FALSE(child.isEnabledFor(INFO_LOG_LEVEL));
    EXPECT_TRUE(child.isEnabledFor(WARN_LOG_LEVEL));
}

TEST_F(LoggerTest, EnabledStatementWritesTextLevelFileAndLine) {
    LogCapture capture;
    Logger logger = touch("test.stmt.enabled");
    // The macro sits on the next line, and the event records the line where the macro is written.
    const int iLine = __LINE__ + 1;
    TELVARO_LOG_WARN(logger, "value=" << 42 << " done");

    const std::vector<CapturedEvent> events = capture.findExact("test.stmt.enabled", "value=42 done");
    ASSERT_EQ(1u, events.size()) << capture.dump();
    EXPECT_EQ(WARN_LOG_LEVEL, events[0].level);
    // Only the base name of the source file is recorded, not its path.
    EXPECT_EQ("logger_test.cpp", events[0].strFile);
    EXPECT_EQ(iLine, events[0].iLine);
}

// Each macro writes exactly one event, at its own level, with a text that no other macro uses.
TEST_F(LoggerTest, EveryStatementMacroUsesItsLevel) {
    LogCapture capture;
    Logger logger = touch("test.stmt.levels");
    TELVARO_LOG_TRACE(logger, "t");
    TELVARO_LOG_DEBUG(logger, "d");
    TELVARO_LOG_INFO(logger, "i");
    TELVARO_LOG_WARN(logger, "w");
    TELVARO_LOG_ERROR(logger, "e");
    TELVARO_LOG_FATAL(logger, "f");
    const struct {
        const char* szText;
        LogLevel level;
    } expected[] = {{"t", TRACE_LOG_LEVEL}, {"d", DEBUG_LOG_LEVEL}, {"i", INFO_LOG_LEVEL},
                    {"w", WARN_LOG_LEVEL},  {"e", ERROR_LOG_LEVEL}, {"f", FATAL_LOG_LEVEL}};
    for (const auto& e : expected) {
        EXPECT_EQ(1u, capture.countExact("test.stmt.levels", e.szText, e.level)) << e.szText << capture.dump();
    }
}

// A statement below the logger's level must not evaluate its text expression at all.
TEST_F(LoggerTest, DisabledStatementBuildsNoText) {
    LogCapture capture;
    Logger logger = touch("test.stmt.disabled");
    logger.setLogLevel(WARN_LOG_LEVEL);
    Probe probe;
    // INFO is below WARN, so the probe is never streamed.
    TELVARO_LOG_INFO(logger, probe);
    EXPECT_EQ(0, probe.iBuilt);
    TELVARO_LOG_WARN(logger, probe);
    // Exactly one evaluation: the enabled statement builds its text once, not once per check.
    EXPECT_EQ(1, probe.iBuilt);
    EXPECT_EQ(1u, capture.count("test.stmt.disabled", "probe"));
}

// The level allows the statement, but no appender can receive it, so the text is still not built.
TEST_F(LoggerTest, StatementWithoutReachableAppenderBuildsNoText) {
    LogCapture capture;
    Logger logger = touch("test.stmt.noappender");
    logger.setLogLevel(TRACE_LOG_LEVEL);
    // With additivity off and no appenders of its own, events from this logger reach no appender,
    // including the capture's appender on the root.
    log4cplus::Logger(logger).setAdditivity(false);
    ASSERT_TRUE(logger.isEnabledFor(ERROR_LOG_LEVEL));
    EXPECT_EQ(0u, logger.getChainedNumAppender());

    Probe probe;
    TELVARO_LOG_ERROR(logger, probe);
    EXPECT_EQ(0, probe.iBuilt);
    // An empty text here counts every event from this logger.
    EXPECT_EQ(0u, capture.count("test.stmt.noappender", ""));
}

// The chained count adds the appenders of each logger from this one upward, and stops after the
// first logger whose additivity is off.
TEST_F(LoggerTest, ChainedAppenderCountFollowsAdditivity) {
    LogCapture capture;  // one appender on the root
    Logger top = touch("test.count");
    Logger middle = touch("test.count.mid");
    Logger leaf = touch("test.count.mid.leaf");
    // Measures the root's count through an unrelated logger, because the capture and any default
    // configuration each add appenders there.
    const unsigned uiRoot = Logger("test.count.unrelated").getChainedNumAppender();
    ASSERT_GE(uiRoot, 1u);

    EXPECT_EQ(uiRoot, leaf.getChainedNumAppender());
    top.addAppender(namedAppender("A"));
    leaf.addAppender(namedAppender("B"));
    leaf.addAppender(namedAppender("C"));
    // leaf has B and C, middle has none, top has A, and the root has uiRoot: 2 + 0 + 1 + uiRoot.
    EXPECT_EQ(uiRoot + 3, leaf.getChainedNumAppender());
    EXPECT_EQ(uiRoot + 1, middle.getChainedNumAppender());

    log4cplus::Logger(middle).setAdditivity(false);
    // Additivity off on middle cuts off top and the root: leaf has 2 + 0 = 2, and middle alone has
    // 0.
    EXPECT_EQ(2u, leaf.getChainedNumAppender());
    EXPECT_EQ(0u, middle.getChainedNumAppender());
}

// forcedLog sends the event up the same additivity chain that the appender count follows.
TEST_F(LoggerTest, EventsFollowTheAdditivityChain) {
    LogCapture capture;
    Logger top = touch("test.deliver");
    Logger middle = touch("test.deliver.mid");
    Logger leaf = touch("test.deliver.mid.leaf");

    leaf.forcedLog(INFO_LOG_LEVEL, "reaches the root", "f.cpp", 7);
    EXPECT_EQ(1u, capture.countExact("test.deliver.mid.leaf", "reaches the root"));

    log4cplus::Logger(middle).setAdditivity(false);
    leaf.forcedLog(INFO_LOG_LEVEL, "stops at middle", "f.cpp", 8);
    // After middle turns additivity off, the event never reaches the capture on the root.
    EXPECT_EQ(0u, capture.count("", "stops at middle"));
}

// forcedLog writes whatever the level; log drops an event below the logger's level and records the
// file and line of any event it passes on.
TEST_F(LoggerTest, ForcedLogIgnoresTheLevelAndLogTestsIt) {
    LogCapture capture;
    Logger logger = touch("test.forced");
    logger.setLogLevel(FATAL_LOG_LEVEL);
    logger.forcedLog(DEBUG_LOG_LEVEL, "forced", "x.cpp", 3);
    logger.log(DEBUG_LOG_LEVEL, "tested", "x.cpp", 4);
    logger.log(FATAL_LOG_LEVEL, "passes", "x.cpp", 5);

    ASSERT_EQ(1u, capture.countExact("test.forced", "forced", DEBUG_LOG_LEVEL)) << capture.dump();
    EXPECT_EQ(0u, capture.count("test.forced", "tested"));
    const std::vector<CapturedEvent> passed = capture.findExact("test.forced", "passes", FATAL_LOG_LEVEL);
    ASSERT_EQ(1u, passed.size());
    EXPECT_EQ("x.cpp", passed[0].strFile);
    EXPECT_EQ(5, passed[0].iLine);
}

// forcedTrace writes at TRACE with an empty file and line -1.
TEST_F(LoggerTest, ForcedTraceHasNoLocation) {
    LogCapture capture;
    Logger logger = touch("test.forcedtrace");
    logger.forcedTrace("traced text");
    const std::vector<CapturedEvent> events = capture.findExact("test.forcedtrace", "traced text", TRACE_LOG_LEVEL);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("", events[0].strFile);
    EXPECT_EQ(-1, events[0].iLine);
}

// forcedTrace goes through the virtual forcedLog, so a subclass shapes trace lines.
TEST_F(LoggerTest, ForcedTraceDispatchesToOverriddenForcedLog) {
    // Overrides the virtual forcedLog to put a prefix on every text that goes through it.
    struct Prefixing : Logger {
        using Logger::Logger;
        void forcedLog(int in_iLevel, const std::string& in_strText, const char* in_szFile,
                       int in_iLine) const override {
            Logger::forcedLog(in_iLevel, "[p] " + in_strText, in_szFile, in_iLine);
        }
    };
    LogCapture capture;
    // Registers the name for TearDown; the returned Logger is not needed.
    touch("test.prefixing");
    Prefixing logger("test.prefixing");
    // Calls go through a base reference, so the "[p] " prefix shows that both forcedTrace and the
    // statement macro reach the override.
    const Logger& asBase = logger;
    asBase.forcedTrace("hello");
    TELVARO_LOG_INFO(asBase, "world");
    EXPECT_EQ(1u, capture.countExact("test.prefixing", "[p] hello"));
    EXPECT_EQ(1u, capture.countExact("test.prefixing", "[p] world"));
}

// reset reports success and leaves the logger's level as it was.
TEST_F(LoggerTest, ResetDoesNothingAndSucceeds) {
    Logger logger = touch("test.reset");
    logger.setLogLevel(ERROR_LOG_LEVEL);
    EXPECT_TRUE(logger.reset());
    EXPECT_EQ(ERROR_LOG_LEVEL, logger.getLogLevel());
}

// getChainedAppender returns the nearest appender with the name, searching upward, and does not
// search past a logger whose additivity is off.
TEST_F(LoggerTest, ChainedAppenderLookupStopsWhereAdditivityStops) {
    Logger top = touch("test.lookup");
    Logger middle = touch("test.lookup.mid");
    Logger leaf = touch("test.lookup.mid.leaf");
    log4cplus::SharedAppenderPtr pRootAppender = namedAppender("TEST_ROOT_APPENDER");
    log4cplus::Logger::getRoot().addAppender(pRootAppender);

    EXPECT_EQ(pRootAppender.get(), leaf.getChainedAppender("TEST_ROOT_APPENDER").get());
    EXPECT_FALSE(leaf.getChainedAppender("NO_SUCH_APPENDER"));

    log4cplus::SharedAppenderPtr pTopAppender = namedAppender("TEST_ROOT_APPENDER");
    // An appender with the same name on top now hides the root's appender.
    top.addAppender(pTopAppender);
    EXPECT_EQ(pTopAppender.get(), leaf.getChainedAppender("TEST_ROOT_APPENDER").get());

    log4cplus::Logger(middle).setAdditivity(false);
    // middle's additivity stops the search before top and the root, so nothing is found.
    EXPECT_FALSE(leaf.getChainedAppender("TEST_ROOT_APPENDER"));

    // The root is not in the touched list, so its extra appender is removed here.
    log4cplus::Logger::getRoot().removeAppender(pRootAppender);
}

// The logger's own INFO level decides, even though its parent is at TRACE, so the scope writes
// nothing.
TEST_F(LoggerTest, TraceScopeOnOwnLevelDecidesAlone) {
    LogCapture capture;
    Logger parent = touch("test.scope1");
    Logger logger = touch("test.scope1.child");
    parent.setLogLevel(TRACE_LOG_LEVEL);
    logger.setLogLevel(INFO_LOG_LEVEL);
    {
        TELVARO_TRACE_SCOPE(logger, "Scoped::op");
    }
    EXPECT_EQ(0u, capture.count("test.scope1.child", "Scoped::op")) << capture.dump();
}

TEST_F(LoggerTest, TraceScopeInheritsTraceFromParent) {
    LogCapture capture;
    Logger parent = touch("test.scope2");
    Logger logger = touch("test.scope2.child");
    parent.setLogLevel(TRACE_LOG_LEVEL);
    {
        // The logger has no level of its own (NOT_SET is passed), so the scope follows the chain
        // and takes TRACE from the parent.
        TraceScope scope(logger, "Scoped::op", logger.getLogLevel());
        EXPECT_TRUE(scope.isEnabled());
        // The entry line is written when the scope is built; the exit line waits for the scope's
        // destructor.
        EXPECT_EQ(1u, capture.countExact("test.scope2.child", "entering Scoped::op", TRACE_LOG_LEVEL));
        EXPECT_EQ(0u, capture.count("test.scope2.child", "exiting"));
    }
    const std::vector<CapturedEvent> events = capture.find("test.scope2.child", "");
    ASSERT_EQ(2u, events.size()) << capture.dump();
    EXPECT_EQ("exiting Scoped::op", events[1].strMessage);
    // Like forcedTrace, the exit line carries no source line (-1).
    EXPECT_EQ(-1, events[1].iLine);
}

// The level is checked once, when the scope is built. Raising or lowering the level inside the
// scope does not change whether the exit line is written.
TEST_F(LoggerTest, TraceScopeDecidesOnceAtEntry) {
    LogCapture capture;
    Logger logger = touch("test.scope3");
    logger.setLogLevel(INFO_LOG_LEVEL);
    {
        TraceScope scope(logger, "Late", logger.getLogLevel());
        logger.setLogLevel(TRACE_LOG_LEVEL);
    }
    // "Late" started at INFO, so no line is written even though the level was TRACE when it ended.
    EXPECT_EQ(0u, capture.count("test.scope3", "Late"));
    {
        TraceScope scope(logger, "Early", logger.getLogLevel());
        logger.setLogLevel(ERROR_LOG_LEVEL);
    }
    // "Early" started at TRACE, left over from the block before, so its exit line is written even
    // after the level became ERROR.
    EXPECT_EQ(1u, capture.countExact("test.scope3", "exiting Early")) << capture.dump();
}

// At TRACE, a scope with no appender it can reach is still disabled.
TEST_F(LoggerTest, TraceScopeNeedsAnAppender) {
    LogCapture capture;
    Logger logger = touch("test.scope4");
    logger.setLogLevel(TRACE_LOG_LEVEL);
    log4cplus::Logger(logger).setAdditivity(false);
    TraceScope scope(logger, "Nobody", logger.getLogLevel());
    EXPECT_FALSE(scope.isEnabled());
}

// ACE tracing is switched on only while the "voxmantle.ace" logger is at TRACE.
TEST_F(LoggerTest, AceTracingFollowsTheAceLoggerLevel) {
    Logger ace = touch("voxmantle.ace");
    ace.setLogLevel(TRACE_LOG_LEVEL);
    EXPECT_TRUE(ACE_Trace::is_tracing());
    ace.setLogLevel(DEBUG_LOG_LEVEL);
    EXPECT_FALSE(ACE_Trace::is_tracing());
}

// ACE priorities map onto the logger levels: NOTICE becomes WARN, and both CRITICAL and EMERGENCY
// become FATAL.
TEST_F(LoggerTest, AceMessagesReachTheAceLoggerAtMappedLevels) {
    LogCapture capture;
    touch("voxmantle.ace");
    const struct {
        ACE_Log_Priority priority;
        const char* szText;
        LogLevel expected;
    } cases[] = {
        {LM_DEBUG, "ace debug", DEBUG_LOG_LEVEL},     {LM_INFO, "ace info", INFO_LOG_LEVEL},
        {LM_NOTICE, "ace notice", WARN_LOG_LEVEL},    {LM_WARNING, "ace warning", WARN_LOG_LEVEL},
        {LM_ERROR, "ace error", ERROR_LOG_LEVEL},     {LM_CRITICAL, "ace critical", FATAL_LOG_LEVEL},
        {LM_EMERGENCY, "ace emergency", FATAL_LOG_LEVEL},
    };
    for (const auto& c : cases) {
        // The text is passed as a "%s" argument, so it is never read as a format string.
        ACE_Log_Msg::instance()->log(c.priority, "%s", c.szText);
        EXPECT_EQ(1u, capture.count("voxmantle.ace", c.szText, c.expected)) << c.szText << "\n" << capture.dump();
    }
}

// configurationOK needs the root to have an appender; removing all of them makes it false until
// configureDefault runs again.
TEST_F(LoggerTest, ConfigurationOKNeedsRootLevelAndAppender) {
    ASSERT_TRUE(Logger::configureDefault());
    EXPECT_TRUE(Logger::configurationOK());

    log4cplus::Logger root = log4cplus::Logger::getRoot();
    log4cplus::SharedAppenderPtrList vSaved = root.getAllAppenders();
    root.removeAllAppenders();
    EXPECT_FALSE(Logger::configurationOK());

    ASSERT_TRUE(Logger::configureDefault());
    EXPECT_TRUE(Logger::configurationOK());
    EXPECT_FALSE(root.getAllAppenders().empty());
}

// configureDefault clears the levels of named loggers and removes their appenders.
TEST_F(LoggerTest, ConfigureDefaultResetsLevelsAndAppenders) {
    Logger logger = touch("test.configdefault");
    logger.setLogLevel(FATAL_LOG_LEVEL);
    logger.addAppender(namedAppender("X"));
    ASSERT_TRUE(Logger::configureDefault());
    EXPECT_EQ(NOT_SET_LOG_LEVEL, logger.getLogLevel());
    EXPECT_FALSE(logger.getAppender("X"));
}

TEST_F(LoggerTest, CaptureReattachesAfterAConfigurationReset) {
    Telvaro::Test::LogCapture capture;
    ASSERT_TRUE(Logger::configureDefault());  // closes and removes the capture's appender
    // attach puts the capture's appender back, so events after the reset are collected again.
    capture.attach();
    Logger logger = touch("test.reattach");
    TELVARO_LOG_ERROR(logger, "after reset");
    EXPECT_TRUE(capture.hasExact("test.reattach", "after reset", ERROR_LOG_LEVEL)) << capture.dump();
}

// A statement whose text expression logs a statement of its own: each keeps
// its own text (the per-thread statement buffer must not be shared).
struct NestedLogger {
    // A reference: the logger must outlive the NestedLogger.
    const Logger& logger;
};
// Writes a whole statement while the outer statement's text is still being built; std::hex affects
// only the inner statement's stream.
std::ostream& operator<<(std::ostream& out, const NestedLogger& in_nested) {
    TELVARO_LOG_ERROR(in_nested.logger, "inner " << std::hex << 255);
    return out << "outer";
}

TEST_F(LoggerTest, NestedStatementsKeepTheirOwnText) {
    Telvaro::Test::LogCapture capture;
    Logger logger = touch("test.nested");
    // The inner statement runs in the middle of building this text, and the text must still come
    // out as "before outer 16".
    TELVARO_LOG_ERROR(logger, "before " << NestedLogger{logger} << " " << 16);
    TELVARO_LOG_ERROR(logger, "after " << 16);
    EXPECT_TRUE(capture.hasExact("test.nested", "inner ff")) << capture.dump();
    EXPECT_TRUE(capture.hasExact("test.nested", "before outer 16")) << capture.dump();
    EXPECT_TRUE(capture.hasExact("test.nested", "after 16")) << capture.dump();  // no hex left over
}

// An appender that logs while it receives an event.
class EchoAppender : public log4cplus::Appender {
public:
    // Keeps its own copy of the logger used for the echoes.
    explicit EchoAppender(const Logger& in_echo) : m_echo(in_echo) {}
    // A log4cplus appender subclass calls destructorImpl from its own destructor.
    ~EchoAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& in_event) override {
        // Drops events from the echo logger, so an echo is never echoed again.
        if (in_event.getLoggerName() == m_echo.getName()) return;
        // Logs from inside append, while the logging call that delivered the event is still
        // running.
        TELVARO_LOG_ERROR(m_echo, "echo of " << in_event.getMessage());
    }

private:
    Logger m_echo;
};

TEST_F(LoggerTest, AppenderThatLogsWhileReceivingAnEvent) {
    Telvaro::Test::LogCapture capture;
    Logger source = touch("test.echo.source");
    Logger echo = touch("test.echo.sink");
    source.addAppender(log4cplus::SharedAppenderPtr(new EchoAppender(echo)));
    TELVARO_LOG_ERROR(source, "original");
    source.removeAllAppenders();
    EXPECT_TRUE(capture.hasExact("test.echo.source", "original")) << capture.dump();
    EXPECT_TRUE(capture.hasExact("test.echo.sink", "echo of original")) << capture.dump();
}

// The thread's statement buffer keeps no length from one statement to the
// next: each text is exactly what was written, and a long statement does not
// leave its buffer behind for every later statement to carry.
TEST_F(LoggerTest, StatementTextKeepsNothingOfTheStatementBefore) {
    // Up to this length, a thread's statement text may keep its capacity from one statement to the
    // next.
    constexpr std::size_t kKeptBound = 64 * 1024;
    const struct {
        std::size_t uiBefore;  // length of the statement written first
        std::size_t uiAfter;   // length of the next one
    } cases[] = {
        {200, 3}, {3, 200}, {kKeptBound, 5}, {1u << 20, 5}, {16u << 20, 5}, {16u << 20, 100000}, {1u << 20, 1u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.uiBefore) + " then " + std::to_string(c.uiAfter));
        {
            // The first StatementText is destroyed before the second is built, so the second gets
            // whatever the thread kept.
            StatementText text;
            text.stream() << std::string(c.uiBefore, 'a');
            ASSERT_EQ(c.uiBefore, text.str().size());
        }
        StatementText text;
        // uiAfter - 1 letters plus the digit 7 give a text of exactly uiAfter characters, and an
        // int is streamed as well as a string.
        text.stream() << std::string(c.uiAfter - 1, 'b') << 7;
        const std::string& strText = text.str();
        EXPECT_EQ(std::string(c.uiAfter - 1, 'b') + "7", strText);
        // Short texts must stay within 64 KiB; longer ones must stay below four times their own
        // length. For the case 16 MiB then 100000, the capacity must be under 400000.
        if (c.uiAfter <= kKeptBound) EXPECT_LE(strText.capacity(), kKeptBound);
        else EXPECT_LT(strText.capacity(), 4 * c.uiAfter);
    }
}

// Formats every event into a stream of its own, as our file appender does,
// with a layout that writes the diagnostic context too.  (The logging
// library's pattern layout is not used here: it keeps the last piece of text
// it converted in a buffer of its own on the thread.)
class FormattingAppender : public log4cplus::Appender {
public:
    // TTCCLayout includes the diagnostic context in its output, so a long context is formatted
    // too.
    FormattingAppender() { layout.reset(new log4cplus::TTCCLayout); }
    ~FormattingAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& in_event) override {
        std::ostringstream text;
        // A new stream for each event, thrown away; only the cost of formatting matters here.
        layout->formatAndAppend(text, in_event);
    }
};

// What a thread still holds once it has written one long statement (or one
// statement under a long diagnostic context), through either logger: the
// usual statement's buffers, not the long statement's length.
TEST_F(LoggerTest, ALongStatementLeavesNoMemoryOnTheThread) {
    enum Kind { PLAIN, WITH_IDS };
    enum LongPart { MESSAGE, CONTEXT };
    const struct {
        Kind kind;
        LongPart part;
        std::size_t uiLength;
    } cases[] = {
        {PLAIN, MESSAGE, 1u << 20},     {PLAIN, MESSAGE, 16u << 20}, {WITH_IDS, MESSAGE, 1u << 20},
        {WITH_IDS, MESSAGE, 16u << 20}, {PLAIN, CONTEXT, 16u << 20}, {WITH_IDS, CONTEXT, 16u << 20},
    };
    // The statement text and the event keep up to 64 KiB each.
    constexpr std::size_t kHeldBound = 256 * 1024;
    // Additivity off sends every event only to the FormattingAppender, not to root appenders.
    Logger logger = touch("test.longstatement");
    log4cplus::Logger(logger).setAdditivity(false);
    logger.setLogLevel(INFO_LOG_LEVEL);
    logger.addAppender(log4cplus::SharedAppenderPtr(new FormattingAppender));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind == PLAIN ? "Logger" : "LoggingIdLogger") + ", long " +
                     (c.part == MESSAGE ? "message" : "context") + " of " + std::to_string(c.uiLength) + " bytes");
        std::size_t uiHeld = 0;
        // A thread of its own, which starts with no statement's buffers.
        std::thread writer([&] {
            // The id logger is built on the writer thread, so it too starts with no buffers from
            // the test's own thread.
            LoggingIdLogger idLogger(std::string("test.longstatement"));
            idLogger.addLoggingId("chan-0001");
            idLogger.logCallId("4f1c2a77-0d3e-4b5a-9f00-6a1e2b3c4d5e");
            const Logger& l = c.kind == PLAIN ? logger : idLogger;
            // A usual statement first, so the buffers a usual statement needs already exist when
            // the heap is measured.
            TELVARO_LOG_INFO(l, "a usual statement " << 1);
            const std::size_t uiBefore = Telvaro::Test::heapInUse();
            if (c.part == MESSAGE) {
                TELVARO_LOG_INFO(l, std::string(c.uiLength, 'x'));
            } else {
                // Pushes the long text onto this thread's diagnostic context; it is popped when
                // the creator leaves scope.
                log4cplus::NDCContextCreator context(std::string(c.uiLength, 'x'));
                TELVARO_LOG_INFO(l, "under a long context");
            }
            // Removes the thread's diagnostic context storage, so the context itself is not
            // counted as held memory.
            log4cplus::getNDC().remove();
            TELVARO_LOG_INFO(l, "a usual statement " << 2);
            const std::size_t uiAfter = Telvaro::Test::heapInUse();
            // The heap may shrink between the two readings; a drop counts as nothing held.
            uiHeld = uiAfter > uiBefore ? uiAfter - uiBefore : 0;
        });
        writer.join();
        EXPECT_LT(uiHeld, kHeldBound);
    }
}

// Building an AceCleanupLogger writes a TRACE line with its name to "voxmantle.infra.Logger".
TEST_F(LoggerTest, AceCleanupLoggerTracesItsCreation) {
    LogCapture capture;
    Logger own = touch("voxmantle.infra.Logger");
    own.setLogLevel(TRACE_LOG_LEVEL);
    // Deleted by the ACE object manager at exit.
    AceCleanupLogger* pLogger = new AceCleanupLogger("test.acecleanup");
    EXPECT_EQ("test.acecleanup", pLogger->getName());
    EXPECT_EQ(1u, capture.countExact("voxmantle.infra.Logger",
                                     "AceCleanupLogger::AceCleanupLogger name = test.acecleanup", TRACE_LOG_LEVEL))
        << capture.dump();
}

TEST_F(LoggerTest, AceCleanupLoggerDeletedEarlyTracesAndIsNotDeletedAgainAtExit) {
    LogCapture capture;
    Logger own = touch("voxmantle.infra.Logger");
    own.setLogLevel(TRACE_LOG_LEVEL);
    // Deleting the logger writes the destructor's TRACE line.
    delete new AceCleanupLogger("test.acecleanup.early");
    EXPECT_EQ(1u, capture.countExact("voxmantle.infra.Logger",
                                     "AceCleanupLogger::~AceCleanupLogger name = test.acecleanup.early", TRACE_LOG_LEVEL))
        << capture.dump();
    AceCleanupLogger::cleanupFunc(nullptr, nullptr);  // a null object is ignored
}

// Below TRACE, building one writes nothing.
TEST_F(LoggerTest, AceCleanupLoggerIsQuietBelowTrace) {
    LogCapture capture;
    Logger own = touch("voxmantle.infra.Logger");
    own.setLogLevel(DEBUG_LOG_LEVEL);
    new AceCleanupLogger("test.acecleanup.quiet");
    EXPECT_EQ(0u, capture.count("voxmantle.infra.Logger", "test.acecleanup.quiet"));
}

// Four writers each write 300 statements, while another thread switches a sibling logger's level
// and creates loggers under up to 50 new names. All 1200 events must arrive.
TEST_F(LoggerTest, ConcurrentStatementsAndLevelChanges) {
    LogCapture capture;
    Logger logger = touch("test.threads");
    touch("test.threads.toggled");
    constexpr int kThreads = 4;
    constexpr int kStatements = 300;
    std::atomic<bool> bStop{false};
    std::thread toggler([&bStop] {
        Logger toggled("test.threads.toggled");
        int i = 0;
        while (!bStop.load()) {
            toggled.setLogLevel((i++ % 2) ? ERROR_LOG_LEVEL : TRACE_LOG_LEVEL);
            // Creating loggers changes the shared hierarchy while the writers are logging.
            Logger fresh("test.threads.fresh." + std::to_string(i % 50));
            (void)fresh.getChainedNumAppender();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            Logger mine("test.threads");
            for (int i = 0; i < kStatements; ++i) TELVARO_LOG_INFO(mine, "thread " << t << " line " << i);
        });
    }
    for (std::thread& w : writers) w.join();
    // The toggler stops only after every writer has finished, so it runs for the whole time the
    // writers log.
    bStop = true;
    toggler.join();
    EXPECT_EQ(static_cast<std::size_t>(kThreads * kStatements), capture.count("test.threads", "thread "));
}
