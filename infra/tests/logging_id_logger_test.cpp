/*
 * Tests LoggingIdLogger, which puts its list of logging ids in front of each message, and the
 * LoggingIdEvent that its appenders receive. A call id is kept in the list as one "call-id="
 * entry. The fixture's TearDown removes appenders and the level from kName and from the
 * LoggingIdLogger diagnostics logger, because these tests do not use touch. lastMessage reads the
 * latest captured message from kName, and ids copies a logger's id list in order for comparison.
 * EventKeeper records whether each delivered event is really a LoggingIdEvent, together with its
 * plain text and ids. The tests check id order, replacing and clearing the call id, buffer reuse,
 * copies and assignment, warnings after ten ids, and loggers held by ObjectWithLogger.
 */
#include <telvaro/LoggingIdLogger.h>
#include <telvaro/ObjectWithLogger.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

const char* const kName = "test.lid";

class LoggingIdLoggerTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Also resets the diagnostics logger, which gets warnings and assertion messages.
        for (const char* szName : {kName, "voxmantle.infra.LoggingIdLogger"}) {
            log4cplus::Logger logger = log4cplus::Logger::getInstance(szName);
            logger.removeAllAppenders();
            logger.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
        }
    }
    std::string lastMessage(const LogCapture& in_capture) const {
        const auto events = in_capture.find(kName, "");
        return events.empty() ? std::string("<none>") : events.back().strMessage;
    }
    std::vector<std::string> ids(const LoggingIdLogger& in_logger) const {
        std::vector<std::string> v;
        // Reads the ids by index, so the vector keeps the logger's order.
        for (unsigned ui = 0; ui < in_logger.getLoggingIdCount(); ++ui) v.push_back(in_logger.getLoggingId(ui));
        return v;
    }
};

// Keeps what the appenders see of every event: the dynamic type's plain text
// and ids when it is a LoggingIdEvent.
class EventKeeper : public log4cplus::Appender {
public:
    ~EventKeeper() override { destructorImpl(); }
    // Sets the Appender base's closed flag.
    void close() override { closed = true; }
    struct Seen {
        bool bLoggingIdEvent;
        std::string strPlain;
        std::vector<std::string> vIds;
        std::string strMessage;
    };
    // Returns a copy taken under the lock, so the caller can read it while appends continue.
    std::vector<Seen> seen() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_vSeen;
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& in_event) override {
        // Starts as a plain event; only the dynamic type decides whether the id fields are filled.
        Seen s{false, "", {}, in_event.getMessage()};
        if (const auto* p = dynamic_cast<const LoggingIdEvent*>(&in_event)) {
            s.bLoggingIdEvent = true;
            s.strPlain = p->getPlainText();
            s.vIds.assign(p->getLoggingIds().begin(), p->getLoggingIds().end());
        }
        // The lock is held only for the push, since the cast and the copies touch nothing shared.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_vSeen.push_back(s);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Seen> m_vSeen;
};

} // namespace

// Without ids the message is only the text. Ids are joined by spaces before the text, and
// logCallId stores "call-id=" followed by the id.
TEST_F(LoggingIdLoggerTest, MessageStartsWithTheIds) {
    LogCapture capture;
    LoggingIdLogger logger{Logger(kName)};
    TELVARO_LOG_INFO(logger, "plain " << 1);
    EXPECT_EQ("plain 1", lastMessage(capture));

    logger.addLoggingId("chan-3");
    logger.logCallId("abc123");
    TELVARO_LOG_INFO(logger, "with ids");
    EXPECT_EQ("chan-3 call-id=abc123 with ids", lastMessage(capture));
    EXPECT_TRUE(logger.isInCall());
    EXPECT_STREQ("abc123", logger.getCallId());
    // The prefix ends with a space, ready to go in front of the text.
    EXPECT_EQ("chan-3 call-id=abc123 ", logger.getLoggingIdPrefix());
}

TEST_F(LoggingIdLoggerTest, AppendersReceiveALoggingIdEvent) {
    LoggingIdLogger logger(std::string{kName});
    EventKeeper* pKeeper = new EventKeeper;
    // The shared pointer owns the keeper; pKeeper is used only to read what it saw.
    log4cplus::SharedAppenderPtr keeper(pKeeper);
    logger.addAppender(keeper);
    logger.addLoggingId("thread-1");
    TELVARO_LOG_WARN(logger, "text");
    logger.forcedTrace("traced");

    const auto seen = pKeeper->seen();
    ASSERT_EQ(2u, seen.size());
    EXPECT_TRUE(seen[0].bLoggingIdEvent);
    EXPECT_EQ("text", seen[0].strPlain);
    EXPECT_EQ(std::vector<std::string>{"thread-1"}, seen[0].vIds);
    // getPlainText is the text alone, while the message includes the id prefix.
    EXPECT_EQ("thread-1 text", seen[0].strMessage);
    EXPECT_TRUE(seen[1].bLoggingIdEvent);
    EXPECT_EQ("thread-1 traced", seen[1].strMessage);
}

TEST_F(LoggingIdLoggerTest, TraceLinesCarryTheIds) {
    LogCapture capture;
    LoggingIdLogger logger(std::string{kName});
    logger.addLoggingId("span-2");
    logger.forcedTrace("hello");
    const auto events = capture.findExact(kName, "span-2 hello", TRACE_LOG_LEVEL);
    ASSERT_EQ(1u, events.size()) << capture.dump();
    EXPECT_EQ(-1, events[0].iLine);

    // Sets the logger's cached level directly rather than a level on the shared logger; at TRACE
    // the scope below writes both lines.
    logger.m_iCachedLogLevel = TRACE_LOG_LEVEL;
    { TELVARO_TRACE_SCOPE(logger, "Op"); }
    EXPECT_EQ(1u, capture.countExact(kName, "span-2 entering Op"));
    EXPECT_EQ(1u, capture.countExact(kName, "span-2 exiting Op"));
}

// A second call id takes the first one's place in the list instead of being added at the end.
TEST_F(LoggingIdLoggerTest, SecondCallIdReplacesTheFirstInPlace) {
    LoggingIdLogger logger(std::string{kName});
    logger.addLoggingId("a");
    logger.logCallId("first");
    logger.addLoggingId("b");
    logger.logCallId("second");
    EXPECT_EQ((std::vector<std::string>{"a", "call-id=second", "b"}), ids(logger));
    EXPECT_STREQ("second", logger.getCallId());
}

// Clearing the call id removes only its entry and keeps the other ids in order. getCallId then
// returns a fixed placeholder text.
TEST_F(LoggingIdLoggerTest, ClearCallIdKeepsTheOtherIdsInOrder) {
    LoggingIdLogger logger(std::string{kName});
    logger.addLoggingId("first");
    logger.logCallId("c1");
    logger.addLoggingId("third");
    logger.clearCallId();
    EXPECT_EQ((std::vector<std::string>{"first", "third"}), ids(logger));
    EXPECT_FALSE(logger.isInCall());
    EXPECT_STREQ("LoggingIdLogger::???CallId???", logger.getCallId());

    logger.clearCallId();  // no call id: nothing happens
    EXPECT_EQ(2u, logger.getLoggingIdCount());

    // With no call id in the list, a new one goes at the end.
    logger.logCallId("c2");  // a new call id goes last
    EXPECT_EQ((std::vector<std::string>{"first", "third", "call-id=c2"}), ids(logger));
}

// Clearing the call id and logging one of the same length reuses the same character buffer each
// time.
TEST_F(LoggingIdLoggerTest, CallIdComesAndGoesWithoutNewBuffers) {
    LoggingIdLogger logger(std::string{kName});
    logger.addLoggingId("channel-0001");
    logger.logCallId("0123456789abcdef0123456789abcdef");
    const char* pFirst = logger.getCallId();
    for (int i = 0; i < 5; ++i) {
        logger.clearCallId();
        logger.logCallId("fedcba9876543210fedcba9876543210");
        EXPECT_EQ(pFirst, logger.getCallId());
    }
    EXPECT_STREQ("fedcba9876543210fedcba9876543210", logger.getCallId());
}

// After clearLoggingIds, the next id reuses the storage of the old first id.
TEST_F(LoggingIdLoggerTest, ClearLoggingIdsReusesTheStrings) {
    LoggingIdLogger logger(std::string{kName});
    logger.addLoggingId("a-rather-long-logging-id-text");
    logger.logCallId("x");
    const char* pBuffer = logger.getLoggingId(0).data();
    logger.clearLoggingIds();
    EXPECT_EQ(0u, logger.getLoggingIdCount());
    EXPECT_FALSE(logger.isInCall());
    logger.addLoggingId("another-long-logging-id-text");
    EXPECT_EQ(pBuffer, logger.getLoggingId(0).data());
    EXPECT_EQ("another-long-logging-id-text", logger.getLoggingId(0));
}

// Ten ids give no warning. Each add after that warns at WARN with the new count, and the id is
// still added.
TEST_F(LoggingIdLoggerTest, MoreThanTenIdsAreWarnedAbout) {
    LogCapture capture;
    LoggingIdLogger logger(std::string{kName});
    for (int i = 1; i <= 10; ++i) logger.addLoggingId(("id" + std::to_string(i)).c_str());
    EXPECT_EQ(0u, capture.count("voxmantle.infra.LoggingIdLogger", "ObjectWithLoggerImpl::addLoggingId"));
    logger.addLoggingId("id11");
    EXPECT_EQ(1u, capture.countExact("voxmantle.infra.LoggingIdLogger",
                                     "ObjectWithLoggerImpl::addLoggingId : 11 logging id(s)", WARN_LOG_LEVEL));
    logger.addLoggingId("id12");
    EXPECT_EQ(1u, capture.countExact("voxmantle.infra.LoggingIdLogger",
                                     "ObjectWithLoggerImpl::addLoggingId : 12 logging id(s)", WARN_LOG_LEVEL));
    EXPECT_EQ(12u, logger.getLoggingIdCount());
    EXPECT_EQ("id12", logger.getLoggingId(11));
}

// A copy gets its own id list and the cached level, so clearing the original's call id leaves the
// copy in a call.
TEST_F(LoggingIdLoggerTest, CopiesAreIndependent) {
    LoggingIdLogger logger(std::string{kName});
    logger.m_iCachedLogLevel = WARN_LOG_LEVEL;
    logger.addLoggingId("chan");
    logger.logCallId("call-7");

    LoggingIdLogger copy(logger);
    logger.clearCallId();
    EXPECT_TRUE(copy.isInCall());
    EXPECT_STREQ("call-7", copy.getCallId());
    EXPECT_EQ(WARN_LOG_LEVEL, copy.m_iCachedLogLevel);
    EXPECT_EQ((std::vector<std::string>{"chan", "call-id=call-7"}), ids(copy));
    EXPECT_EQ((std::vector<std::string>{"chan"}), ids(logger));
}

// Assignment copies the ids, call id and name whether the source, the target, both or neither have
// ids, and also when a logger is assigned to itself.
TEST_F(LoggingIdLoggerTest, AssignmentCoversEveryVectorCase) {
    LoggingIdLogger withIds(std::string{kName});
    withIds.addLoggingId("x");
    withIds.logCallId("y");
    LoggingIdLogger withoutIds(std::string{"test.lid.other"});

    LoggingIdLogger target(std::string{"test.lid.other"});
    target = withIds;  // only the source has a vector
    EXPECT_EQ(ids(withIds), ids(target));
    EXPECT_STREQ("y", target.getCallId());
    EXPECT_EQ(kName, target.getName());

    target.addLoggingId("extra");
    LoggingIdLogger second(std::string{kName});
    second.addLoggingId("p");
    target = second;  // both have one
    EXPECT_EQ((std::vector<std::string>{"p"}), ids(target));
    EXPECT_FALSE(target.isInCall());

    target = withoutIds;  // the source has none
    EXPECT_EQ(0u, target.getLoggingIdCount());
    EXPECT_EQ("test.lid.other", target.getName());
    target.addLoggingId("again");
    EXPECT_EQ((std::vector<std::string>{"again"}), ids(target));

    // Self-assignment must keep the list as it is.
    target = target;
    EXPECT_EQ((std::vector<std::string>{"again"}), ids(target));
}

// reset clears the ids, the call id and the cached level, and reports success.
TEST_F(LoggingIdLoggerTest, ResetClearsIdsAndCache) {
    LoggingIdLogger logger(std::string{kName});
    logger.m_iCachedLogLevel = ERROR_LOG_LEVEL;
    logger.addLoggingId("a");
    logger.logCallId("b");
    EXPECT_TRUE(logger.reset());
    EXPECT_EQ(0u, logger.getLoggingIdCount());
    EXPECT_FALSE(logger.isInCall());
    EXPECT_EQ(NOT_SET_LOG_LEVEL, logger.m_iCachedLogLevel);
}

// A null id adds nothing, and an assertion message goes to the diagnostics logger.
TEST_F(LoggingIdLoggerTest, NullIdIsRefusedWithAnAssertion) {
    LogCapture capture;
    LoggingIdLogger logger(std::string{kName});
    logger.addLoggingId(static_cast<const char*>(nullptr));
    EXPECT_EQ(0u, logger.getLoggingIdCount());
    EXPECT_EQ(1u, capture.count("voxmantle.infra.LoggingIdLogger", "Assertion failed (in_szLoggingId != 0)"))
        << capture.dump();
}

// The event takes its ids as an iterator range. removeCallId removes the "call-id=" entry from the
// message, and the plain text stays "text" throughout.
TEST(LoggingIdEventTest, MessageAndRemoveCallId) {
    const std::string vIds[] = {"chan-1", "call-id=42", "tail"};
    const struct {
        int iCount;
        const char* szBefore;
        const char* szAfter;
    } cases[] = {
        {0, "text", "text"},
        {1, "chan-1 text", "chan-1 text"},
        {2, "chan-1 call-id=42 text", "chan-1 text"},
        {3, "chan-1 call-id=42 tail text", "chan-1 tail text"},
    };
    for (const auto& c : cases) {
        // A null file pointer is reported as an empty file name; line -1 is kept.
        LoggingIdEvent event("test.lid.event", INFO_LOG_LEVEL, "text", nullptr, -1, vIds, vIds + c.iCount);
        EXPECT_EQ(c.szBefore, event.getMessage());
        EXPECT_EQ("text", event.getPlainText());
        event.removeCallId();
        EXPECT_EQ(c.szAfter, event.getMessage());
        EXPECT_EQ("", event.getFile());
        EXPECT_EQ(-1, event.getLine());
    }
}

// Only the first "call-id=" entry is removed; the file and line are not affected.
TEST(LoggingIdEventTest, OnlyTheFirstCallIdIsRemoved) {
    const std::string vIds[] = {"call-id=1", "x", "call-id=2"};
    LoggingIdEvent event("test.lid.event", INFO_LOG_LEVEL, "t", "f.cpp", 9, vIds, vIds + 3);
    event.removeCallId();
    EXPECT_EQ("x call-id=2 t", event.getMessage());
    EXPECT_EQ("f.cpp", event.getFile());
    EXPECT_EQ(9, event.getLine());
}

// ObjectWithLoggerImpl keeps a copy of the logger it is given, so ids added to the source later do
// not reach it. A plain Logger gives it no ids.
TEST_F(LoggingIdLoggerTest, ObjectWithLoggerCopiesTheGivenLogger) {
    struct Channel : ObjectWithLoggerImpl {
        explicit Channel(const LoggingIdLogger& in_logger) : ObjectWithLoggerImpl(in_logger) {}
        explicit Channel(const Logger& in_logger) : ObjectWithLoggerImpl(in_logger) {}
    };
    LoggingIdLogger source(std::string{kName});
    source.addLoggingId("chan-9");
    source.m_iCachedLogLevel = INFO_LOG_LEVEL;

    Channel withIds(source);
    EXPECT_EQ((std::vector<std::string>{"chan-9"}), ids(withIds.getLogger()));
    EXPECT_EQ(INFO_LOG_LEVEL, withIds.getLogger().m_iCachedLogLevel);
    source.addLoggingId("later");
    EXPECT_EQ(1u, withIds.getLogger().getLoggingIdCount());

    Channel plain(Logger("test.lid.plain"));
    EXPECT_EQ("test.lid.plain", plain.getLogger().getName());
    EXPECT_EQ(0u, plain.getLogger().getLoggingIdCount());

    // Built from a plain Logger, a CachedLLLogger starts with no cached level.
    struct Cached : ObjectWithLogger<CachedLLLogger> {
        Cached() : ObjectWithLogger<CachedLLLogger>(Logger("test.lid.cached")) {}
    } cached;
    EXPECT_EQ("test.lid.cached", cached.getLogger().getName());
    EXPECT_EQ(NOT_SET_LOG_LEVEL, cached.getLogger().m_iCachedLogLevel);
}
