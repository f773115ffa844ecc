// The call data registry, the per-call appender factory and the per-call
// file appender.  Every file goes into a fresh mkdtemp directory removed
// after each test.
#include <telvaro/CallDataRegistry.h>
#include <telvaro/CallLogFile.h>
#include <telvaro/DateTime.h>
#include <telvaro/FileUtil.h>
#include <telvaro/LoggingIdLogger.h>
#include <telvaro/ParameterTrie.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ftw.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

// Parameter key naming the output directory that configure checks.
const char* const kDirKey = "log4cplus.appender.CALL_LOG_APPENDER.Directory";
// Parameter key for one-call-out-of-N sampling: newAppender gives a file to one request in N.
const char* const kOutOfKey = "voxmantle.infra.CallLogger.log1CallOutOf";
// The factory and registry loggers are raised to TRACE in SetUp so their debug and trace lines
// reach each capture.
const char* const kFactoryLogger = "voxmantle.infra.CallAppender";
const char* const kRegistryLogger = "voxmantle.infra.CallData";

// lstat does not follow a symbolic link, so a link counts as existing even when its target does
// not.
bool exists(const std::string& in_strPath) {
    struct stat status;
    return ::lstat(in_strPath.c_str(), &status) == 0;
}

// An unopened file yields no lines, since the first getline fails at once.
std::vector<std::string> readLines(const std::string& in_strPath) {
    std::ifstream in(in_strPath);
    std::vector<std::string> vLines;
    for (std::string strLine; std::getline(in, strLine);) vLines.push_back(strLine);
    return vLines;
}

// Number of regular files below a directory (recursively).
unsigned countFiles(const std::string& in_strDir);

class CallLogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the array holds the real directory path
        // afterwards.
        char szTemplate[] = "/tmp/calllog-test-XXXXXX";
        ASSERT_NE(::mkdtemp(szTemplate), nullptr) << std::strerror(errno);
        m_strRoot = szTemplate;
        // The default output directory is a subdirectory, which leaves room beside it in the root
        // for the files and directories some tests place there.
        m_strDir = m_strRoot + "/calls";
        ASSERT_EQ(0, ::mkdir(m_strDir.c_str(), 0755));
        for (const char* szName : {kFactoryLogger, kRegistryLogger}) {
            log4cplus::Logger::getInstance(szName).setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        }
    }
    void TearDown() override {
        for (const char* szName : {kFactoryLogger, kRegistryLogger}) {
            log4cplus::Logger::getInstance(szName).setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
        }
        // An empty root means SetUp failed before mkdtemp gave a path, so there is nothing to
        // remove.
        if (!m_strRoot.empty()) File::deleteFileDir(m_strRoot.c_str(), true, false, true);
    }

    // A complete per-call configuration: plain layout "<message>\n".
    ParameterTrie config(const std::string& in_strDir) const {
        ParameterTrie trie;
        // The appender class is log4cplus::NullAppender. The pattern writes the logger name, a
        // '|', the message and a newline, so tests compare lines of the form "logger|message".
        trie.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER", "log4cplus::NullAppender");
        trie.setStringParameter(kDirKey, in_strDir.c_str());
        trie.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER.layout", "log4cplus::PatternLayout");
        trie.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER.layout.ConversionPattern", "%c|%m%n");
        // Files go straight into the directory, every call gets one (N = 1), and names are bare
        // call id plus ".log", which is what file() assumes.
        trie.setBoolParameter("voxmantle.infra.CallLogger.dateTimeDirectory", false);
        trie.setStringParameter("voxmantle.infra.CallLogger.outputFilePrefix", "");
        trie.setStringParameter("voxmantle.infra.CallLogger.outputFileSuffix", ".log");
        trie.setIntParameter(kOutOfKey, 1);
        return trie;
    }
    ParameterTrie config() const { return config(m_strDir); }

    // The path the factory is expected to build under the fixture configuration: no prefix, ".log"
    // suffix, no date-time level.
    std::string file(const std::string& in_strCallId) const { return m_strDir + "/" + in_strCallId + ".log"; }

    std::string m_strRoot;
    std::string m_strDir;
};

// nftw's callback takes no user pointer, so the count lives in this file-level variable and
// countFiles resets it before each walk.
unsigned s_uiFileCount = 0;

int countRegularFile(const char*, const struct stat*, int in_iType, struct FTW*) {
    // Only regular files are counted; directories and other entry types are skipped.
    if (in_iType == FTW_F) ++s_uiFileCount;
    return 0;
}

unsigned countFiles(const std::string& in_strDir) {
    s_uiFileCount = 0;
    ::nftw(in_strDir.c_str(), &countRegularFile, 16, FTW_PHYS);
    return s_uiFileCount;
}

// ---------------------------------------------------------------------------
// Registry: records and reference counts

typedef CallLogFileTest CallDataRegistryTest;

TEST_F(CallDataRegistryTest, RecordLivesExactlyAsLongAsItsReferences) {
    LogCapture capture;
    CallDataRegistryImpl registry;
    {
        // Both lookups of "c1" share one record, and each handle holds one reference to it.
        CallDataRegistry::CallDataHandle h1 = registry.getCallData("c1");
        CallDataRegistry::CallDataHandle h2 = registry.getCallData("c1");
        ASSERT_FALSE(h1.isNull());
        EXPECT_EQ(h1.get(), h2.get());
        EXPECT_STREQ("c1", h1->getCallId());
        EXPECT_EQ(2u, registry.getRefCount("c1"));
        EXPECT_TRUE(capture.hasExact(kRegistryLogger,
                                     "CallDataRegistryImpl::getCallData : Call start : c1 (1 active call(s))"));
        EXPECT_TRUE(capture.hasExact(kRegistryLogger,
                                     "CallDataRegistryImpl::getCallData : Call already exists  : c1 (1 active call(s))"));

        // Copying a handle adds a reference to the same record.
        CallDataRegistry::CallDataHandle h3(h1);
        EXPECT_EQ(3u, registry.getRefCount("c1"));
        CallDataRegistry::CallDataHandle hOther = registry.getCallData("c2");
        h3 = hOther;  // one reference less on c1, one more on c2
        EXPECT_EQ(2u, registry.getRefCount("c1"));
        EXPECT_EQ(2u, registry.getRefCount("c2"));
        // Self-assignment must leave the count unchanged at 2.
        h3 = h3;
        EXPECT_EQ(2u, registry.getRefCount("c2"));

        h2.releaseObject();
        EXPECT_TRUE(h2.isNull());
        h2.releaseObject();  // empty: nothing
        EXPECT_EQ(1u, registry.getRefCount("c1"));
        // c1 still has one reference, so both calls remain active and no end line is logged yet.
        EXPECT_EQ(2u, registry.getCurrentNumCall());
        EXPECT_FALSE(capture.contains(kRegistryLogger, "Call end : c1"));

        // Dropping the last reference removes the record and logs the call end, with the active
        // count already lowered to 1.
        h1.releaseObject();
        EXPECT_EQ(0u, registry.getRefCount("c1"));
        EXPECT_EQ(1u, registry.getCurrentNumCall());
        EXPECT_TRUE(capture.hasExact(kRegistryLogger,
                                     "CallDataRegistryImpl::decrementRefCount : Call end : c1 (1 active call(s))"));
    }
    // The remaining handles end with the scope, which ends c2 as well.
    EXPECT_EQ(0u, registry.getCurrentNumCall());
    // The maximum is a high-water mark and keeps 2 after every call has ended.
    EXPECT_EQ(2u, registry.getMaxNumCall());
    EXPECT_EQ(1u, capture.count(kRegistryLogger, "Call end : c2"));
    // The empty logger name is meant to search all loggers, so no assertion fired anywhere during
    // normal use.
    EXPECT_FALSE(capture.contains("", "Assertion failed")) << capture.dump();

    // A call id used again gets a new record.
    CallDataRegistry::CallDataHandle hAgain = registry.getCallData("c1");
    // A count of 1 shows a fresh record rather than a revived one; the maximum stays 2 because
    // only one call is active.
    EXPECT_EQ(1u, registry.getRefCount("c1"));
    EXPECT_EQ(2u, registry.getMaxNumCall());
}

TEST_F(CallDataRegistryTest, MisuseIsAnAssertionFailureAndChangesNothing) {
    LogCapture capture;
    CallDataRegistryImpl registry;
    CallDataRegistry::CallDataHandle h = registry.getCallData("kept");

    // Unknown ids are reported by both decrement and increment and must not disturb the live
    // record or the active count.
    registry.decrementRefCount("gone");
    EXPECT_TRUE(capture.contains("", "Assertion failed (found != m_callDataHash.end())"));
    registry.incrementRefCount("gone");
    EXPECT_EQ(2u, capture.count("", "Assertion failed (found != m_callDataHash.end())"));
    EXPECT_EQ(1u, registry.getRefCount("kept"));
    EXPECT_EQ(1u, registry.getCurrentNumCall());

    CallDataRegistry::CallDataHandle hEmpty;
    // operator-> on an empty handle reports the failed check and returns null.
    EXPECT_EQ(nullptr, hEmpty.operator->());
    EXPECT_TRUE(capture.contains("", "Assertion failed (! this->m_pCallData.isNull())"));
}

// ---------------------------------------------------------------------------
// Registry: the call's appender

TEST_F(CallDataRegistryTest, AppenderIsAskedForOnceWhateverTheAnswer) {
    // The appender is fetched on the first getAppender; before configure the answer is null, and
    // that null is kept for this record.
    CallDataRegistryImpl registry;
    CallDataRegistry::CallDataHandle hEarly = registry.getCallData("early");
    EXPECT_EQ(nullptr, hEarly->getAppender());  // not configured yet

    ASSERT_TRUE(registry.configure(config()));
    // Configuring later does not change what the early record already got: it stays null and makes
    // no file.
    EXPECT_EQ(nullptr, hEarly->getAppender());  // never asked again
    EXPECT_FALSE(exists(file("early")));

    CallDataRegistry::CallDataHandle hLate = registry.getCallData("late");
    log4cplus::Appender* pAppender = hLate->getAppender();
    ASSERT_NE(nullptr, pAppender);
    // The appender is asked for once per record; the second call returns the same pointer, and the
    // factory counts one request.
    EXPECT_EQ(pAppender, hLate->getAppender());
    EXPECT_EQ(1u, registry.getFactory().getCallCounter());
    EXPECT_TRUE(exists(file("late")));
}

TEST_F(CallDataRegistryTest, FileIsClosedWithTheLastReference) {
    CallDataRegistryImpl registry;
    ASSERT_TRUE(registry.configure(config()));
    CallDataRegistry::CallDataHandle h1 = registry.getCallData("call-7");
    CallDataRegistry::CallDataHandle h2(h1);
    log4cplus::Appender* pAppender = h1->getAppender();
    ASSERT_NE(nullptr, pAppender);
    // The appender writes a "Call start" line when it is created, so the file should now hold that
    // line followed by this event.
    pAppender->doAppend(log4cplus::spi::InternalLoggingEvent("some.logger", log4cplus::INFO_LOG_LEVEL, "hello",
                                                             "f.cpp", 1));

    // One reference remains, so the end line is not there yet.
    h1.releaseObject();
    std::vector<std::string> vLines = readLines(file("call-7"));
    ASSERT_EQ(2u, vLines.size());
    EXPECT_EQ(0u, vLines[0].find("voxmantle.infra.CallLogger.Appender|Call start : "));
    EXPECT_EQ("some.logger|hello", vLines[1]);

    // Releasing the last reference adds the "Call end" line and removes the call.
    h2.releaseObject();
    vLines = readLines(file("call-7"));
    ASSERT_EQ(3u, vLines.size());
    EXPECT_EQ(0u, vLines[2].find("voxmantle.infra.CallLogger.Appender|Call end : "));
    EXPECT_EQ(0u, registry.getCurrentNumCall());
}

// ---------------------------------------------------------------------------
// Factory: configuration

TEST_F(CallLogFileTest, ConfigureRefusesBadDirectorySettings) {
    // A regular file triggers both "not a directory" and, as a parent, a directory that cannot be
    // created.
    const std::string strRegularFile = m_strRoot + "/plain-file";
    { std::ofstream(strRegularFile) << "x"; }
    struct Case {
        const char* szName;
        bool bDefineDirectory;
        std::string strDirectory;
        std::string strExpectedError;
    };
    const Case cases[] = {
        {"missing", false, "", "Telvaro parameter log4cplus.appender.CALL_LOG_APPENDER.Directory(STRING) must be defined"},
        {"empty", true, "", "Call Logger configuration. log4cplus.appender.CALL_LOG_APPENDER.Directory is empty"},
        {"not a directory", true, strRegularFile, "Call Logger configuration. " + strRegularFile + " is not a directory"},
        {"cannot be made", true, strRegularFile + "/sub",
         "failed to create call logging output directory " + strRegularFile + "/sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        LogCapture capture;
        CallAppenderFactory factory;
        ParameterTrie trie = config(c.strDirectory);
        // For the "missing" case the whole trie is replaced by one holding only the appender
        // class, so the directory key does not exist at all.
        if (!c.bDefineDirectory) {
            ParameterTrie bare;
            bare.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER", "log4cplus::NullAppender");
            trie = bare;
        }
        EXPECT_FALSE(factory.configure(trie));
        EXPECT_FALSE(factory.isConfigured());
        EXPECT_TRUE(capture.hasExact("", c.strExpectedError, ERROR_LOG_LEVEL)) << capture.dump();
        // An unconfigured factory hands out no appender.
        EXPECT_EQ(nullptr, factory.newAppender("x"));
    }
}

TEST_F(CallLogFileTest, FailedConfigureKeepsTheSettingsInForce) {
    CallAppenderFactory factory;
    ASSERT_TRUE(factory.configure(config()));
    // An empty directory is refused, but the earlier directory stays in force and new appenders
    // still open files there.
    EXPECT_FALSE(factory.configure(config("")));
    EXPECT_TRUE(factory.isConfigured());
    EXPECT_EQ(m_strDir, factory.getOutputDirectory());
    std::unique_ptr<FileCallAppender> pAppender(factory.newAppender("still-here"));
    ASSERT_NE(nullptr, pAppender);
    EXPECT_TRUE(exists(file("still-here")));
}

TEST_F(CallLogFileTest, MissingDirectoryIsMadeWithItsParents) {
    LogCapture capture;
    const std::string strDir = m_strRoot + "/a/b/c";
    CallAppenderFactory factory;
    // Missing parents are created together with the directory, and the creation is logged at INFO.
    ASSERT_TRUE(factory.configure(config(strDir))) << capture.dump();
    EXPECT_TRUE(capture.hasExact(kFactoryLogger, "Call Logger configuration. Creating output directory " + strDir,
                                 INFO_LOG_LEVEL));
    struct stat status;
    ASSERT_EQ(0, ::stat(strDir.c_str(), &status));
    EXPECT_TRUE(S_ISDIR(status.st_mode));
}

// Writability is what the system answers for this process, not the owner
// bits: a directory without owner write permission is fine for root, and a
// root-owned 0755 directory (owner bit set) is refused for anyone else.
TEST_F(CallLogFileTest, WritabilityIsAskedOfTheSystem) {
    // The root is opened up to 0755 so that a non-root user can reach the calls directory in the
    // second half.
    ASSERT_EQ(0, ::chmod(m_strRoot.c_str(), 0755));
    const std::string strNoOwnerWrite = m_strRoot + "/no-owner-write";
    ASSERT_EQ(0, ::mkdir(strNoOwnerWrite.c_str(), 0755));
    // 0577 removes only the owner's write bit and leaves write for group and others.
    ASSERT_EQ(0, ::chmod(strNoOwnerWrite.c_str(), 0577));
    {
        LogCapture capture;
        CallAppenderFactory factory;
        // The expected answer is whatever access() says for this process, so the test holds both
        // for root and for other users.
        const bool bExpected = ::access(strNoOwnerWrite.c_str(), W_OK | X_OK) == 0;
        EXPECT_EQ(bExpected, factory.configure(config(strNoOwnerWrite)));
        // The permission warning must appear exactly when configure refuses the directory.
        EXPECT_EQ(!bExpected,
                  capture.contains(kFactoryLogger, "Call Logger configuration. Don't have write permission on directory " +
                                                       strNoOwnerWrite + ". stat.st_mode=0x417f"));
    }
    ::chmod(strNoOwnerWrite.c_str(), 0755);

    // Changing to another user needs root; without it the second half is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "the other half needs root to change user";
    // SetUp made this directory 0755, owned by the user running the test, who is root once this
    // point is reached.
    const std::string strRootOwned = m_strDir;  // 0755, owned by root
    const ParameterTrie trie = config(strRootOwned);
    EXPECT_EXIT(
        {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
            CallAppenderFactory factory;
            std::_Exit(factory.configure(trie) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CallLogFileTest, OneCallOutOfN) {
    struct Case {
        const char* szName;
        bool bDefine;
        int iValue;
        std::uint64_t uiExpectedN;
        bool bWarn;
    };
    // An absent value gives N = 1 silently; zero and negative values also give 1 but with a
    // warning.
    const Case cases[] = {
        {"three", true, 3, 3, false}, {"absent", false, 0, 1, false},
        {"zero", true, 0, 1, true},   {"negative", true, -4, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        LogCapture capture;
        CallAppenderFactory factory;
        ParameterTrie trie = config();
        if (c.bDefine) {
            trie.setIntParameter(kOutOfKey, c.iValue);
        } else {
            ParameterTrie::iterator it = trie.find(kOutOfKey);
            ASSERT_NE(it, trie.end());
            // Overwrites the stored value with a default ParameterValue, which the test expects
            // the factory to treat like an undefined parameter.
            it.getValue() = ParameterValue();
        }
        ASSERT_TRUE(factory.configure(trie));
        EXPECT_EQ(c.uiExpectedN, factory.getLog1CallOutOf());
        // The warning quotes the rejected value, so it is built from the case's iValue.
        const std::string strWarn = std::to_string(c.iValue) + " is an invalid value for parameter " + kOutOfKey +
                                    ". Valid if >= 1. Will use 1";
        EXPECT_EQ(c.bWarn, capture.hasExact(kFactoryLogger, strWarn, WARN_LOG_LEVEL)) << capture.dump();
    }

    // With 3: the 1st, 4th and 7th requests get files; a new configure does
    // not restart the count.
    CallAppenderFactory factory;
    ParameterTrie trie = config();
    trie.setIntParameter(kOutOfKey, 3);
    ASSERT_TRUE(factory.configure(trie));
    std::vector<int> vGot;
    // Requests 1 to 8 with N = 3 are expected to give files to 1, 4 and 7, the ones where k − 1 is
    // a multiple of 3. Reconfiguring before request 5 must not restart the count, or 5 would get a
    // file instead of 7.
    for (int i = 1; i <= 8; ++i) {
        if (i == 5) {
            ASSERT_TRUE(factory.configure(trie));
        }
        std::unique_ptr<FileCallAppender> p(factory.newAppender(("n" + std::to_string(i)).c_str()));
        if (p) vGot.push_back(i);
    }
    EXPECT_EQ((std::vector<int>{1, 4, 7}), vGot);
    // Every accepted request advances the counter, including those that got no file.
    EXPECT_EQ(8u, factory.getCallCounter());
    EXPECT_EQ(3u, countFiles(m_strDir));
}

// ---------------------------------------------------------------------------
// Factory: file names

TEST_F(CallLogFileTest, CallIdThatWouldLeaveTheDirectoryIsRefused) {
    CallAppenderFactory factory;
    ASSERT_TRUE(factory.configure(config()));
    // Any ".." is refused, even inside a name as in "x..y", along with any '/' and the empty id.
    const char* const badIds[] = {"../escape", "..", "a/b", "/etc/passwd", "x..y", ""};
    for (const char* szId : badIds) {
        SCOPED_TRACE(szId);
        LogCapture capture;
        EXPECT_EQ(nullptr, factory.newAppender(szId));
        EXPECT_TRUE(capture.contains(kFactoryLogger, std::string("refusing call id \"") + szId + "\"", ERROR_LOG_LEVEL))
            << capture.dump();
    }
    EXPECT_EQ(nullptr, factory.newAppender(nullptr));
    EXPECT_EQ(0u, factory.getCallCounter());  // refused ids take no turn
    // No file appeared anywhere under the root, including outside the calls directory.
    EXPECT_EQ(0u, countFiles(m_strRoot));
    EXPECT_FALSE(exists(m_strRoot + "/escape.log"));

    // Colons, '@', single dots and hyphens are allowed in a call id.
    std::unique_ptr<FileCallAppender> p(factory.newAppender("sip:1234@host.example-5.6"));
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(exists(file("sip:1234@host.example-5.6")));
}

TEST_F(CallLogFileTest, PathLayoutWithPrefixSuffixAndDateTimeDirectory) {
    LogCapture capture;
    CallAppenderFactory factory;
    ParameterTrie trie = config();
    trie.setStringParameter("voxmantle.infra.CallLogger.outputFilePrefix", "pri-");
    trie.setStringParameter("voxmantle.infra.CallLogger.outputFileSuffix", ".txt");
    trie.setBoolParameter("voxmantle.infra.CallLogger.dateTimeDirectory", true);
    ASSERT_TRUE(factory.configure(trie));
    // Creating no directory yet is checked just below; the debug line confirms the setting was
    // read.
    EXPECT_TRUE(capture.hasExact(kFactoryLogger, "m_bDateTimeDirectory=1", DEBUG_LOG_LEVEL));
    EXPECT_EQ(0u, countFiles(m_strDir));  // nothing made before a call asks

    std::string strBefore, strAfter;
    // The directory name is read before and after the call, so a time boundary between the two
    // readings still finds the file under one of them.
    DateTimeDirectory::formName(strBefore);
    std::unique_ptr<FileCallAppender> p(factory.newAppender("42"));
    DateTimeDirectory::formName(strAfter);
    ASSERT_NE(nullptr, p);
    const bool bFound = exists(m_strDir + "/" + strBefore + "/pri-42.txt") ||
                        exists(m_strDir + "/" + strAfter + "/pri-42.txt");
    EXPECT_TRUE(bFound) << strBefore;
    EXPECT_TRUE(capture.contains(kFactoryLogger, "CallAppenderFactory::newAppender : Filename for new call is : " +
                                                     m_strDir + "/"));
}

TEST_F(CallLogFileTest, DateTimeDirectoryThatCannotBeMadeGivesNoFile) {
    CallAppenderFactory factory;
    ParameterTrie trie = config();
    trie.setBoolParameter("voxmantle.infra.CallLogger.dateTimeDirectory", true);
    ASSERT_TRUE(factory.configure(trie));
    std::string strDateTime;
    DateTimeDirectory::formName(strDateTime);
    // Takes the first path part of the date-time name; if the name has no '/', find gives npos and
    // the whole name is used.
    const std::string strYear = m_strDir + "/" + strDateTime.substr(0, strDateTime.find('/'));
    { std::ofstream(strYear) << "in the way"; }

    LogCapture capture;
    // The call gets no appender, and the failure is logged as an error.
    EXPECT_EQ(nullptr, factory.newAppender("blocked"));
    EXPECT_TRUE(capture.contains(kFactoryLogger, "failed to create call logging directory " + m_strDir + "/",
                                 ERROR_LOG_LEVEL))
        << capture.dump();
}

TEST_F(CallLogFileTest, SameCallIdAgainReplacesTheFile) {
    CallAppenderFactory factory;
    ASSERT_TRUE(factory.configure(config()));
    {
        std::unique_ptr<FileCallAppender> p(factory.newAppender("dup"));
        p->doAppend(log4cplus::spi::InternalLoggingEvent("l", log4cplus::INFO_LOG_LEVEL, "first call", "", -1));
    }
    { std::unique_ptr<FileCallAppender> p(factory.newAppender("dup")); }
    const std::vector<std::string> vLines = readLines(file("dup"));
    ASSERT_EQ(2u, vLines.size());
    EXPECT_EQ(std::string::npos, vLines[0].find("first call"));
    EXPECT_EQ(std::string::npos, vLines[1].find("first call"));
}

// ---------------------------------------------------------------------------
// FileCallAppender

TEST_F(CallLogFileTest, CallIdIsLeftOutOfTheCallsFileOnly) {
    CallAppenderFactory factory;
    ASSERT_TRUE(factory.configure(config()));
    std::unique_ptr<FileCallAppender> p(factory.newAppender("77"));
    ASSERT_NE(nullptr, p);

    const std::string ids[] = {"span-1", "call-id=77", "ch-3"};
    // The ids hold "call-id=77", which matches this file's call id, and only that id is left out
    // of the written line. The first event carries all three ids and the second only "span-1".
    const LoggingIdEvent withCall("x.y", INFO_LOG_LEVEL, "text one", "f.cpp", 3, ids, ids + 3);
    const LoggingIdEvent withoutCall("x.y", INFO_LOG_LEVEL, "text two", "f.cpp", 4, ids, ids + 1);
    // A plain event is not given ids, so "call-id=77" here is just message text and is written
    // unchanged.
    const log4cplus::spi::InternalLoggingEvent plain("x.y", INFO_LOG_LEVEL, "call-id=77 text three", "f.cpp", 5);
    p->doAppend(withCall);
    p->doAppend(withoutCall);
    p->doAppend(plain);
    EXPECT_EQ("span-1 call-id=77 ch-3 text one", withCall.getMessage());  // the original is untouched
    // Ending the appender writes its end line before the file is read back.
    p.reset();

    const std::vector<std::string> vLines = readLines(file("77"));
    // Five lines in all: the start line, the three events and the end line.
    ASSERT_EQ(5u, vLines.size());
    EXPECT_EQ("x.y|span-1 ch-3 text one", vLines[1]);
    EXPECT_EQ("x.y|span-1 text two", vLines[2]);
    EXPECT_EQ("x.y|call-id=77 text three", vLines[3]);
}

} // namespace
