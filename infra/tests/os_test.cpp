/*
 * Google Test checks for the OS helpers: character classification, type-name prefix stripping,
 * path splitting, a vsnprintf wrapper and its size hints, kernel thread ids, running programs
 * without a shell, canonical paths and the abort routine. Failures that the helpers report through
 * the logger are caught with LogCapture and matched by logger name, text and level. The
 * executeCommand tests start real programs from /bin and /usr/bin and check exit codes, inherited
 * descriptors and the SIGCHLD disposition. The abort tests run in death-test children that log to
 * a file; the parent passes the file name through an environment variable and reads the file back
 * afterwards.
 */
#include <telvaro/Logger.h>
#include <telvaro/OS.h>

#include "LogCapture.h"

#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

// Declared outside any namespace, so its mangled type name is a length prefix followed by the bare
// name, which typeIdName must reduce to "GlobalNamespaceClass".
class GlobalNamespaceClass {
public:
    virtual ~GlobalNamespaceClass() {}
};

namespace {

TEST(OsIsSpaceTest, AllCharacters) {
    EXPECT_TRUE(OS::isspace(' '));
    EXPECT_TRUE(OS::isspace('\t'));
    EXPECT_TRUE(OS::isspace('\n'));
    EXPECT_FALSE(OS::isspace('a'));
    EXPECT_FALSE(OS::isspace('\0'));
    // Every char value, negative ones included, is valid input.
    for (int i = CHAR_MIN; i <= CHAR_MAX; ++i) {
        const char c = static_cast<char>(i);
        // std::isspace needs a value in the unsigned char range, so the reference side converts
        // first, while OS::isspace is given the raw char.
        EXPECT_EQ(std::isspace(static_cast<unsigned char>(c)) != 0, OS::isspace(c)) << i;
    }
}

TEST(OsTypeIdNameTest, DropsTheLengthPrefix) {
    struct Case {
        const char* szIn;
        const char* szOut;
    } const cases[] = {
        {"10StackTrace", "StackTrace"},
        {"N7Telvaro6LoggerE", "N7Telvaro6LoggerE"},
        {"i", "i"},
        {"", ""},
        {"123", ""},
    };
    // Only leading digits are removed: a nested name beginning with N stays whole, and an
    // all-digit input such as "123" leaves an empty string.
    for (const Case& c : cases) EXPECT_STREQ(c.szOut, OS::typeIdName(c.szIn)) << c.szIn;
    EXPECT_STREQ("GlobalNamespaceClass", OS::typeIdName(typeid(GlobalNamespaceClass).name()));
}

TEST(OsTypeIdNameTest, NullReportsAnAssertion) {
    LogCapture capture;
    EXPECT_STREQ("???", OS::typeIdName(nullptr));
    EXPECT_TRUE(capture.contains("voxmantle.infra.os", "Assertion failed (in_szTypeIdName != 0)", ERROR_LOG_LEVEL))
        << capture.dump();
}

TEST(OsPathTest, IsPathRelative) {
    // Null counts as not relative, and the empty string counts as relative; in these cases only a
    // leading slash makes a path absolute.
    EXPECT_FALSE(OS::isPathRelative(nullptr));
    EXPECT_TRUE(OS::isPathRelative(""));
    EXPECT_FALSE(OS::isPathRelative("/x"));
    EXPECT_TRUE(OS::isPathRelative("x/y"));
    EXPECT_TRUE(OS::isPathRelative("./x"));
}

TEST(OsPathTest, StripHelpers) {
    struct Case {
        const char* szPath;
        const char* szFileName;  // stripFileName
        const char* szPath2;     // stripPath
        const char* szBase;      // stripPathAndExtension
    } const cases[] = {
        {"/var/log/a.b.log", "/var/log", "a.b.log", "a.b"},
        {"a.log", "", "a.log", "a"},
        {"/a.log", "", "a.log", "a"},
        {"/dir.d/file", "/dir.d", "file", "file"},
        {"dir/", "dir", "", ""},
        {".profile", "", ".profile", ""},
        {"", "", "", ""},
        {"/", "", "", ""},
        {"bin/voxmantle-demo", "bin", "voxmantle-demo", "voxmantle-demo"},
    };
    // Worked rows: "/var/log/a.b.log" splits at the last slash into "/var/log" and "a.b.log", and
    // only the last dot is cut, giving "a.b"; ".profile" has an empty base because its only dot is
    // the first character; "/a.log" gives an empty directory, not "/".
    for (const Case& c : cases) {
        std::string strOut("old");
        EXPECT_TRUE(OS::stripFileName(c.szPath, strOut));
        EXPECT_EQ(c.szFileName, strOut) << "stripFileName " << c.szPath;
        EXPECT_TRUE(OS::stripPath(c.szPath, strOut));
        EXPECT_EQ(c.szPath2, strOut) << "stripPath " << c.szPath;
        EXPECT_TRUE(OS::stripPathAndExtension(c.szPath, strOut));
        EXPECT_EQ(c.szBase, strOut) << "stripPathAndExtension " << c.szPath;
        // Reset so getFileBaseName cannot pass by leaving the value stripPathAndExtension wrote.
        strOut = "old";
        EXPECT_TRUE(OS::getFileBaseName(c.szPath, strOut));
        EXPECT_EQ(c.szBase, strOut) << "getFileBaseName " << c.szPath;
    }
}

// On a null path each helper returns false and clears its output to an empty string.
TEST(OsPathTest, NullPathIsAFailure) {
    std::string strOut("old");
    EXPECT_FALSE(OS::stripFileName(nullptr, strOut));
    EXPECT_EQ("", strOut);
    strOut = "old";
    EXPECT_FALSE(OS::stripPath(nullptr, strOut));
    EXPECT_EQ("", strOut);
    strOut = "old";
    EXPECT_FALSE(OS::stripPathAndExtension(nullptr, strOut));
    EXPECT_EQ("", strOut);
    EXPECT_FALSE(OS::getFileBaseName(nullptr, strOut));
}

// Builds the va_list that OS::vsnprintf expects, so the tests can call it with ordinary variadic
// arguments.
int callVsnprintf(char* in_pBuffer, std::size_t in_uiSize, const char* in_szFormat, ...) {
    va_list args;
    va_start(args, in_szFormat);
    const int iResult = OS::vsnprintf(in_pBuffer, in_uiSize, in_szFormat, args);
    va_end(args);
    return iResult;
}

TEST(OsVsnprintfTest, SizeHints) {
    char buffer[100];
    // The result counts characters without the terminator: "abc-7" gives 5.
    EXPECT_EQ(5, callVsnprintf(buffer, sizeof(buffer), "%s-%d", "abc", 7));
    EXPECT_STREQ("abc-7", buffer);
    // Truncated: the C library gives the length needed.
    EXPECT_EQ(9, callVsnprintf(buffer, 4, "%s", "123456789"));
    EXPECT_STREQ("123", buffer);
    // A C library failure (-1: an unconvertible wide character in the C
    // locale) becomes twice the size.
    EXPECT_EQ(200, callVsnprintf(buffer, sizeof(buffer), "%lc", static_cast<wint_t>(0x100)));
    // Without a buffer it only measures.
    EXPECT_EQ(3, callVsnprintf(nullptr, 50, "%s", "abc"));
}

TEST(OsVsnprintfTest, DoubledHintStaysAnInt) {
    char buffer[8];
    // The size is a lie here, but the C library fails on the conversion
    // before it writes a byte.
    EXPECT_EQ(INT_MAX, callVsnprintf(buffer, static_cast<std::size_t>(INT_MAX), "%lc", static_cast<wint_t>(0x100)));
}

TEST(OsVsnprintfTest, NullFormatWritesNothing) {
    LogCapture capture;
    char buffer[8] = "xxxxxxx";
    // Typed as const char* so that the null reaches the format parameter.
    const char* szNoFormat = nullptr;
    // A null format returns 0, leaves an empty string in the buffer and logs an assertion.
    EXPECT_EQ(0, callVsnprintf(buffer, sizeof(buffer), szNoFormat));
    EXPECT_STREQ("", buffer);
    EXPECT_TRUE(capture.contains("voxmantle.infra.os", "Assertion failed (in_szFormat != 0)")) << capture.dump();
}

TEST(OsGettidTest, KernelThreadIds) {
    // On the main thread the kernel thread id equals the process id.
    EXPECT_EQ(static_cast<long>(::getpid()), OS::gettid());
    long lOther = 0;
    // Captured by reference and read only after join, so the write is finished before the checks.
    std::thread thread([&lOther] { lOther = OS::gettid(); });
    thread.join();
    EXPECT_GT(lOther, 0);
    EXPECT_NE(OS::gettid(), lOther);
}

// ---------------------------------------------------------------------------
// Running programs

TEST(OsExecuteCommandTest, ExitStatusAndSignals) {
    struct Case {
        std::vector<std::string> vArgv;
        int iResult;
    } const cases[] = {
        {{"/bin/true"}, 0},
        {{"/bin/false"}, 1},
        {{"/bin/sh", "-c", "exit 3"}, 3},
        {{"/bin/sh", "-c", "exit 255"}, 255},
        {{"/bin/sh", "-c", "kill -9 $$"}, -1},
        {{"/bin/sh", "-c", "kill -TERM $$"}, -1},
        {{"/nonexistent/program"}, 1},
        {{"true"}, 1},  // no search in PATH
    };
    // Exit codes pass through unchanged and death by a signal becomes -1; a program that cannot be
    // started gives 1, as the bare "true" shows.
    for (const Case& c : cases) {
        std::string strCommand;
        // The joined command text is only used in the failure message.
        for (const std::string& s : c.vArgv) strCommand += s + " ";
        EXPECT_EQ(c.iResult, OS::executeCommand(c.vArgv)) << strCommand;
    }
}

TEST(OsExecuteCommandTest, ArgumentsReachTheProgramVerbatim) {
    // No shell sees the arguments: separators and substitutions stay text.
    const std::string strTricky("x; exit 7 $(false) `false` | & > /dev/null");
    // test exits 0 when the two strings are equal and 1 otherwise, so equality proves the argument
    // arrived byte for byte.
    EXPECT_EQ(0, OS::executeCommand({"/usr/bin/test", strTricky, "=", strTricky}));
    EXPECT_EQ(1, OS::executeCommand({"/usr/bin/test", strTricky, "=", "x"}));
    EXPECT_EQ(0, OS::executeCommand({"/usr/bin/test", "", "=", ""}));
}

TEST(OsExecuteCommandTest, BadArgumentVectorsAreRefused) {
    LogCapture capture;
    EXPECT_EQ(-1, OS::executeCommand({}));
    EXPECT_EQ(-1, OS::executeCommand({""}));
    // Built with an explicit length of 3 so the zero byte stays inside the string; it could not
    // survive being passed as a C string argument.
    EXPECT_EQ(-1, OS::executeCommand({"/usr/bin/test", std::string("a\0b", 3)}));
    // The empty vector and the empty program name both log "No program given", hence a count of 2.
    EXPECT_EQ(2u, capture.count("voxmantle.infra.os", "No program given for command", ERROR_LOG_LEVEL))
        << capture.dump();
    EXPECT_EQ(1u, capture.count("voxmantle.infra.os", "Zero character in an argument of command", ERROR_LOG_LEVEL));
}

TEST(OsExecuteCommandTest, ChildKeepsOnlyTheStandardDescriptors) {
    // No O_CLOEXEC: only the explicit close removes it.  A high number, so
    // that no descriptor the program opens for itself can take its place.
    const int fdLow = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fdLow, 3);
    // F_DUPFD returns the lowest free descriptor at or above 200, and the new descriptor does not
    // have close-on-exec set.
    const int fd = ::fcntl(fdLow, F_DUPFD, 200);
    ::close(fdLow);
    ASSERT_GE(fd, 200);
    const std::string strFdPath = "/proc/self/fd/" + std::to_string(fd);
    // 1 means the descriptor is absent in the child; descriptor 2, checked next, must still be
    // there.
    EXPECT_EQ(1, OS::executeCommand({"/usr/bin/test", "-e", strFdPath}));
    EXPECT_EQ(0, OS::executeCommand({"/usr/bin/test", "-e", "/proc/self/fd/2"}));
    ::close(fd);
}

// A handler that does nothing; only its address is compared afterwards.
extern "C" void recordingSigchldHandler(int) {}

TEST(OsExecuteCommandTest, RestoresTheSigchldDisposition) {
    struct sigaction mine;
    struct sigaction saved;
    std::memset(&mine, 0, sizeof(mine));
    mine.sa_handler = recordingSigchldHandler;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(0, ::sigaction(SIGCHLD, &mine, &saved));

    EXPECT_EQ(0, OS::executeCommand({"/bin/true"}));
    struct sigaction now;
    ASSERT_EQ(0, ::sigaction(SIGCHLD, nullptr, &now));
    // The caller's own handler must be in place again after the call.
    EXPECT_EQ(&recordingSigchldHandler, now.sa_handler);

    // With SIGCHLD ignored the kernel would reap the child itself; the exit
    // status must still come back.
    std::memset(&mine, 0, sizeof(mine));
    mine.sa_handler = SIG_IGN;
    ASSERT_EQ(0, ::sigaction(SIGCHLD, &mine, nullptr));
    EXPECT_EQ(3, OS::executeCommand({"/bin/sh", "-c", "exit 3"}));
    ASSERT_EQ(0, ::sigaction(SIGCHLD, nullptr, &now));
    EXPECT_EQ(SIG_IGN, now.sa_handler);

    ::sigaction(SIGCHLD, &saved, nullptr);
}

TEST(OsExecuteCommandTest, LogsTheWait) {
    LogCapture capture;
    EXPECT_EQ(3, OS::executeCommand({"/bin/sh", "-c", "exit 3"}));
    const std::string strCommand = "/bin/sh -c exit 3";
    EXPECT_TRUE(capture.contains("voxmantle.infra.os", " for cmd: " + strCommand, DEBUG_LOG_LEVEL));
    const auto vWaiting = capture.find("voxmantle.infra.os", "waiting on pid ", DEBUG_LOG_LEVEL);
    ASSERT_FALSE(vWaiting.empty()) << capture.dump();
    // The pid changes on every run, so the message is matched by pattern rather than exact text.
    EXPECT_THAT(vWaiting[0].strMessage, ::testing::MatchesRegex("waiting on pid [0-9]+ for cmd: /bin/sh -c exit 3"));
    const auto vDone = capture.find("voxmantle.infra.os", "done waiting, res=", DEBUG_LOG_LEVEL);
    ASSERT_FALSE(vDone.empty());
    EXPECT_THAT(vDone[0].strMessage, ::testing::MatchesRegex("done waiting, res=[0-9]+ for cmd: /bin/sh -c exit 3"));
    // The final log line carries the decoded exit code, 3.
    EXPECT_TRUE(capture.hasExact("voxmantle.infra.os", "telvaro_system returned 3 for cmd: " + strCommand,
                                 DEBUG_LOG_LEVEL));
}

// ---------------------------------------------------------------------------
// Not implemented helpers

TEST(OsNotImplementedTest, ReportAndFail) {
    LogCapture capture;
    // The fields are preset to nonzero values so the check shows the call clears them on failure.
    OS::DiskUsage usage;
    usage.m_ui64TotalBytes = 7;
    usage.m_ui64AvailableBytes = 9;
    EXPECT_FALSE(OS::getDiskUsage("/", usage));
    EXPECT_EQ(0u, usage.m_ui64TotalBytes);
    EXPECT_EQ(0u, usage.m_ui64AvailableBytes);
    EXPECT_TRUE(capture.contains("voxmantle.infra.os", "Assertion failed (Not implemented : OS::getDiskUsage)",
                                 ERROR_LOG_LEVEL))
        << capture.dump();
}

// ---------------------------------------------------------------------------
// Canonical paths (realpath): ".", ".." and links resolved, errors reported

TEST(OsCanonicalPathTest, ResolvesExistingPathsAndReportsTheOthers) {
    char szTemplate[] = "/tmp/os-canonical-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(szTemplate));
    // The temporary directory is resolved first, so expected paths match even when /tmp itself is
    // a link.
    const std::string strDir = std::filesystem::canonical(szTemplate).string();
    ASSERT_EQ(0, ::mkdir((strDir + "/sub").c_str(), 0700));
    std::ofstream(strDir + "/sub/f.wav") << "x";
    ASSERT_EQ(0, ::symlink((strDir + "/sub").c_str(), (strDir + "/link").c_str()));

    struct Case {
        std::string strIn;
        const char* szExpected;  // null: refused
    } cases[] = {
        {strDir + "/sub/f.wav", "/sub/f.wav"},
        {strDir + "/sub/../sub/./f.wav", "/sub/f.wav"},
        {strDir + "/link/f.wav", "/sub/f.wav"},
        {strDir + "/sub", "/sub"},
        {strDir + "/sub/missing.wav", nullptr},
        {strDir + "/sub/f.wav/x", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so the error checked belongs to that case alone.
        LogCapture capture;
        std::string strOut("unchanged");
        const bool bOk = OS::getCanonicalPath(c.strIn.c_str(), strOut);
        if (c.szExpected) {
            EXPECT_TRUE(bOk) << c.strIn;
            EXPECT_EQ(strDir + c.szExpected, strOut) << c.strIn;
        } else {
            EXPECT_FALSE(bOk) << c.strIn;
            // On failure the output string keeps its previous value.
            EXPECT_EQ("unchanged", strOut) << c.strIn;
            EXPECT_TRUE(capture.contains("voxmantle.infra.os", "Could not get the canonical path of", ERROR_LOG_LEVEL))
                << capture.dump();
        }
    }
    std::string strOut("unchanged");
    // A null path is refused; its log line is not checked.
    EXPECT_FALSE(OS::getCanonicalPath(nullptr, strOut));

    // A relative path resolves from the current directory.
    char szCwd[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(szCwd, sizeof szCwd));
    ASSERT_EQ(0, ::chdir((strDir + "/sub").c_str()));
    // From sub, "../link/f.wav" goes up to the directory, through the link and back into sub.
    const bool bRelative = OS::getCanonicalPath("../link/f.wav", strOut);
    // The working directory is restored before any assertion that could end the test.
    ASSERT_EQ(0, ::chdir(szCwd));
    EXPECT_TRUE(bRelative);
    EXPECT_EQ(strDir + "/sub/f.wav", strOut);

    ::unlink((strDir + "/link").c_str());
    ::unlink((strDir + "/sub/f.wav").c_str());
    ::rmdir((strDir + "/sub").c_str());
    ::rmdir(strDir.c_str());
}

// ---------------------------------------------------------------------------
// Process abort, run in child processes

class OsAbortTest : public ::testing::Test {
protected:
    // The child is this program started again, so the parent hands the file
    // name down through the environment.
    void SetUp() override {
        // The threadsafe style starts this program again for the child, which runs SetUp once
        // more.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // In the child the variable is already set, so it reuses the parent's file and must not
        // remove it.
        if (const char* szInherited = std::getenv(s_szLogFileVar)) {
            m_strLogFile = szInherited;
            return;
        }
        // The process id in the name keeps concurrent runs from sharing a file.
        m_strLogFile = ::testing::TempDir() + "os_abort_test_" + std::to_string(::getpid()) + ".log";
        std::remove(m_strLogFile.c_str());
        ::setenv(s_szLogFileVar, m_strLogFile.c_str(), 1);
    }
    void TearDown() override {
        // Clears the file and the variable so the next test's SetUp creates a fresh name.
        std::remove(m_strLogFile.c_str());
        ::unsetenv(s_szLogFileVar);
    }

    static constexpr const char* s_szLogFileVar = "VOXMANTLE_OS_ABORT_TEST_LOG";

    // In the child: no core file, and a buffered file appender (its lines
    // reach the file only when it is flushed or closed) on in_logger.
    static void prepareChild(log4cplus::Logger in_logger, const std::string& in_strFile) {
        // Core limit 0 stops the aborting child from leaving a core file.
        struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // With the root's appenders removed, only the file appender added here can write.
        log4cplus::Logger::getRoot().removeAllAppenders();
        log4cplus::SharedAppenderPtr pAppender(
            new log4cplus::FileAppender(in_strFile, std::ios_base::trunc, false /* immediate flush */));
        // The pattern prints the level, logger name and message, for example "FATAL
        // voxmantle.infra.Debug aborting".
        pAppender->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout("%p %c %m%n")));
        in_logger.addAppender(pAppender);
    }

    std::string readLog() const {
        // If the file does not exist, the result is an empty string.
        std::ifstream in(m_strLogFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_strLogFile;
};

TEST_F(OsAbortTest, LogsFatalFlushesAndDiesBySigabrt) {
    const std::string strFile = m_strLogFile;
    EXPECT_EXIT(
        {
            log4cplus::Logger root = log4cplus::Logger::getRoot();
            root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
            prepareChild(root, strFile);
            Telvaro::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    // The appender is buffered, so this line reaches the file only if abort flushes logging before
    // it raises SIGABRT.
    EXPECT_EQ("FATAL voxmantle.infra.Debug aborting\n", readLog());
}

TEST_F(OsAbortTest, SilentWhenLoggingIsNotConfigured) {
    const std::string strFile = m_strLogFile;
    EXPECT_EXIT(
        {
            // An appender on the abort's own logger, none on the root: the
            // configuration is incomplete, so nothing is written.
            log4cplus::Logger::getRoot().setLogLevel(log4cplus::TRACE_LOG_LEVEL);
            prepareChild(log4cplus::Logger::getInstance("voxmantle.infra.Debug"), strFile);
            Telvaro::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    // An empty file shows abort wrote nothing, even though its own logger had an appender.
    EXPECT_EQ("", readLog());
}

TEST_F(OsAbortTest, SilentWhenFatalIsDisabled) {
    const std::string strFile = m_strLogFile;
    EXPECT_EXIT(
        {
            log4cplus::Logger root = log4cplus::Logger::getRoot();
            root.setLogLevel(log4cplus::OFF_LOG_LEVEL);
            prepareChild(root, strFile);
            Telvaro::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    // Nothing may reach the file when the fatal level is disabled.
    EXPECT_EQ("", readLog());
}

} // namespace
