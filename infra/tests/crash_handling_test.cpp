// Crash handling set-up, the core-dump entry point, the registry look-up and
// stack traces.  The core-file limit and the working directory belong to the
// whole process: the cases that change them run in child processes.
#include <telvaro/CrashHandling.h>
#include <telvaro/OS.h>
#include <telvaro/Logger.h>
#include <telvaro/ParameterHashMap.h>
#include <telvaro/StackTrace.h>

#include "LogCapture.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <linux/capability.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

using Telvaro::Test::TempDir;

// Logger names the captures filter on; each must equal the name the library writes under, or the
// exact-match checks find nothing.
const char* const kCrashLogger = "voxmantle.infra.crash";
const char* const kOsLogger = "voxmantle.infra.os";
const char* const kStackTraceLogger = "voxmantle.infra.StackTrace";



// The working directory as a string, compared with TempDir::str() to see whether crash handling
// moved the process.
std::string currentDirectory() {
    return std::filesystem::current_path().string();
}

// Reads RLIMIT_CORE: rlim_cur is the soft limit and rlim_max the hard limit that the checks
// compare with 0 and RLIM_INFINITY.
struct rlimit coreLimit() {
    struct rlimit limit;
    ::getrlimit(RLIMIT_CORE, &limit);
    return limit;
}

// ===========================================================================
// configureCrashHandling: process-wide effects, each case in a fresh child

class CrashHandlingDeathTest : public ::testing::Test {
protected:
    // The threadsafe style runs each death-test child as a fresh execution of the test binary, so
    // changes to the core limit and working directory stay in the child and never reach this
    // process.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Child body: the soft core limit is dropped to 0 first, so finding RLIM_INFINITY afterwards
// proves configureCrashHandling raised it; then the move into the configured directory and three
// log lines are checked.
void coreDirectoryIsEntered() {
    TempDir cores;
    ParameterHashMap config;
    config.setBoolParameter("voxmantle.infra.coreDump.writeOnCrash", true);
    config.setStringParameter("voxmantle.infra.coreDump.writeOnCrash.path", cores.str().c_str());
    // Only the soft limit is lowered and the hard limit is kept, so this setrlimit needs no
    // privilege.
    struct rlimit low = {0, coreLimit().rlim_max};
    CHILD_CHECK(::setrlimit(RLIMIT_CORE, &low) == 0);
    LogCapture capture;
    CHILD_CHECK(configureCrashHandling(config));
    CHILD_CHECK(coreLimit().rlim_cur == RLIM_INFINITY);
    // The hard limit must end at infinity too, not only the soft one.
    CHILD_CHECK(coreLimit().rlim_max == RLIM_INFINITY);
    CHILD_CHECK(currentDirectory() == cores.str());
    CHILD_CHECK(capture.hasExact(kCrashLogger, "RLIMIT_CORE set to infinity", INFO_LOG_LEVEL));
    CHILD_CHECK(capture.hasExact(kCrashLogger, "CORE directory is " + cores.str(), INFO_LOG_LEVEL));
    CHILD_CHECK(capture.hasExact(kCrashLogger, "entering Telvaro::configureCrashHandling", TRACE_LOG_LEVEL));
    // Relative paths now resolve in the core directory.
    std::ofstream("relative.txt") << "x";
    // The file lands in the core directory, proving the process really changed directory rather
    // than only logging it.
    CHILD_CHECK(std::filesystem::exists(cores.path() / "relative.txt"));
    CHILD_CHECK(::chdir("/") == 0);  // let the scratch directory go
    // EXPECT_EXIT needs the statement to end the process; returning normally would fail the death
    // test.
    std::exit(0);
}

TEST_F(CrashHandlingDeathTest, CoreFilesUnlimitedInTheConfiguredDirectory) {
    // The empty pattern accepts any stderr output, so only exit status 0 is checked.
    EXPECT_EXIT(coreDirectoryIsEntered(), ::testing::ExitedWithCode(0), "");
}

// The working directory is kept, and logged, when there is no usable path.
void directoryKeptFor(const char* in_szPath) {
    // The child first moves into its own scratch directory so "kept" can be checked against a
    // known path.
    TempDir start;
    CHILD_CHECK(::chdir(start.str().c_str()) == 0);
    ParameterHashMap config;
    config.setBoolParameter("voxmantle.infra.coreDump.writeOnCrash", true);
    // Null leaves the path parameter unset; "" and a missing directory set it to something
    // unusable; all three must keep the directory and log the same line.
    if (in_szPath) config.setStringParameter("voxmantle.infra.coreDump.writeOnCrash.path", in_szPath);
    LogCapture capture;
    CHILD_CHECK(configureCrashHandling(config));
    CHILD_CHECK(coreLimit().rlim_cur == RLIM_INFINITY);
    CHILD_CHECK(currentDirectory() == start.str());
    CHILD_CHECK(capture.hasExact(kCrashLogger, "Current directory for core dumps is: " + start.str(), INFO_LOG_LEVEL));
    // The line from a successful move must not appear at all.
    CHILD_CHECK(capture.count(kCrashLogger, "CORE directory is") == 0);
    CHILD_CHECK(::chdir("/") == 0);
    std::exit(0);
}

TEST_F(CrashHandlingDeathTest, WithoutAUsablePathTheWorkingDirectoryIsKept) {
    // Each call is a separate child, so a directory change in one cannot affect the next.
    EXPECT_EXIT(directoryKeptFor(nullptr), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(directoryKeptFor(""), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(directoryKeptFor("/nonexistent/voxmantle/cores"), ::testing::ExitedWithCode(0), "");
}

// A directory that has been removed under the process cannot be named.
void workingDirectoryGone() {
    {
        TempDir start;
        // The scratch directory is removed at the closing brace while the process still sits in
        // it, so the library's getcwd then fails with ENOENT.
        CHILD_CHECK(::chdir(start.str().c_str()) == 0);
    }
    ParameterHashMap config;
    config.setBoolParameter("voxmantle.infra.coreDump.writeOnCrash", true);
    LogCapture capture;
    CHILD_CHECK(configureCrashHandling(config));
    // The text after "getcwd failed:" is the strerror message for ENOENT.
    CHILD_CHECK(capture.hasExact(kCrashLogger,
                                 "Current directory for core dumps is: unknown (getcwd failed: No such file or directory)",
                                 INFO_LOG_LEVEL));
    std::exit(0);
}

TEST_F(CrashHandlingDeathTest, AnUnknownWorkingDirectoryIsSaidSo) {
    EXPECT_EXIT(workingDirectoryGone(), ::testing::ExitedWithCode(0), "");
}

// in_bPresent picks writeOnCrash set to false or not set at all; a path is configured either way
// and must be ignored.
void writeOnCrashOff(bool in_bPresent) {
    TempDir cores;
    // Taken before configuring, to show the directory is left where it was.
    const std::string strStart = currentDirectory();
    ParameterHashMap config;
    if (in_bPresent) config.setBoolParameter("voxmantle.infra.coreDump.writeOnCrash", false);
    config.setStringParameter("voxmantle.infra.coreDump.writeOnCrash.path", cores.str().c_str());
    struct rlimit low = {0, coreLimit().rlim_max};
    CHILD_CHECK(::setrlimit(RLIMIT_CORE, &low) == 0);
    LogCapture capture;
    CHILD_CHECK(configureCrashHandling(config));
    // The soft limit lowered to 0 stays 0: nothing raised it.
    CHILD_CHECK(coreLimit().rlim_cur == 0);
    CHILD_CHECK(currentDirectory() == strStart);
    // No crash-logger message mentions RLIMIT_CORE.
    CHILD_CHECK(capture.count(kCrashLogger, "RLIMIT_CORE") == 0);
    std::exit(0);
}

TEST_F(CrashHandlingDeathTest, WriteOnCrashFalseOrAbsentChangesNothing) {
    EXPECT_EXIT(writeOnCrashOff(true), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(writeOnCrashOff(false), ::testing::ExitedWithCode(0), "");
}

// Without the right to raise the hard limit the limit stays, a warning says
// how to silence it, and the working directory is not moved.
void limitCannotBeRaised() {
    TempDir cores;
    const std::string strStart = currentDirectory();
    // Lowering the hard limit to 0 is allowed without privilege, but raising it again needs
    // CAP_SYS_RESOURCE.
    struct rlimit none = {0, 0};
    CHILD_CHECK(::setrlimit(RLIMIT_CORE, &none) == 0);
    // Root normally holds CAP_SYS_RESOURCE in its effective set, which would let setrlimit
    // succeed; it is dropped so the failure path runs as root too.
    if (::geteuid() == 0) {
        // Version 3 capability sets span two 32-bit words, hence two data entries; pid 0 means the
        // calling thread.
        struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        struct __user_cap_data_struct data[2] = {};
        CHILD_CHECK(::syscall(SYS_capget, &header, data) == 0);
        // The quotient by 32 picks the word and the remainder the bit; clearing the effective bit
        // is enough because the kernel checks the effective set.
        data[CAP_SYS_RESOURCE / 32].effective &= ~(1u << (CAP_SYS_RESOURCE % 32));
        CHILD_CHECK(::syscall(SYS_capset, &header, data) == 0);
    }
    ParameterHashMap config;
    config.setBoolParameter("voxmantle.infra.coreDump.writeOnCrash", true);
    config.setStringParameter("voxmantle.infra.coreDump.writeOnCrash.path", cores.str().c_str());
    LogCapture capture;
    CHILD_CHECK(configureCrashHandling(config));
    CHILD_CHECK(capture.hasExact(kCrashLogger,
                                 "Failed to configure crash handling : setrlimit failed Set "
                                 "voxmantle.infra.coreDump.writeOnCrash parameter to false to disable this warning.",
                                 WARN_LOG_LEVEL));
    // No success line: the limit step failed as a whole.
    CHILD_CHECK(capture.count(kCrashLogger, "RLIMIT_CORE set to infinity") == 0);
    // The hard limit is still 0, so nothing was raised partway.
    CHILD_CHECK(coreLimit().rlim_max == 0);
    // Although a valid path was configured, the directory did not change once the limit step
    // failed.
    CHILD_CHECK(currentDirectory() == strStart);
    std::exit(0);
}

TEST_F(CrashHandlingDeathTest, ALimitThatCannotBeRaisedIsAWarning) {
    EXPECT_EXIT(limitCannotBeRaised(), ::testing::ExitedWithCode(0), "");
}

// configureDefaultCrashHandling with no parameters: the soft limit goes from 0 to infinity but the
// working directory stays, logged as in the no-path case.
void defaultCrashHandling() {
    TempDir start;
    CHILD_CHECK(::chdir(start.str().c_str()) == 0);
    struct rlimit low = {0, coreLimit().rlim_max};
    CHILD_CHECK(::setrlimit(RLIMIT_CORE, &low) == 0);
    LogCapture capture;
    CHILD_CHECK(configureDefaultCrashHandling());
    CHILD_CHECK(coreLimit().rlim_cur == RLIM_INFINITY);
    CHILD_CHECK(currentDirectory() == start.str());
    CHILD_CHECK(capture.hasExact(kCrashLogger, "Current directory for core dumps is: " + start.str(), INFO_LOG_LEVEL));
    CHILD_CHECK(capture.hasExact(kCrashLogger, "entering Telvaro::configureDefaultCrashHandling", TRACE_LOG_LEVEL));
    // The defaults do not make assertions abort.
    CHILD_CHECK(capture.count(kCrashLogger, "abort on a failed assertion") == 0);
    CHILD_CHECK(::chdir("/") == 0);
    std::exit(0);
}

TEST_F(CrashHandlingDeathTest, DefaultsGiveUnlimitedCoresInTheCurrentDirectory) {
    EXPECT_EXIT(defaultCrashHandling(), ::testing::ExitedWithCode(0), "");
}

// Touches neither the limit nor the directory: runs in this process.
TEST(CrashHandlingTest, AbortOnAssertIsWarnedAbout) {
    // An int stands in for the bool so a third state, parameter absent, can be tabled.
    struct Case {
        int iAbortOnAssert;  // -1 absent
        bool bWarned;
    } const cases[] = {{1, true}, {0, false}, {-1, false}};
    for (const Case& c : cases) {
        ParameterHashMap config;
        if (c.iAbortOnAssert >= 0) config.setBoolParameter("voxmantle.infra.abortOnAssert", c.iAbortOnAssert != 0);
        LogCapture capture;
        EXPECT_TRUE(configureCrashHandling(config));
        // Exactly one warning when true and none when false or absent; streaming iAbortOnAssert
        // labels the failing case.
        EXPECT_EQ(c.bWarned ? 1u : 0u,
                  capture.countExact(kCrashLogger,
                                     "voxmantle.infra.abortOnAssert=true. The application will abort on a failed "
                                     "assertion. Is this what you want?",
                                     WARN_LOG_LEVEL))
            << c.iAbortOnAssert;
    }
}

// ===========================================================================
// dumpCore

TEST(DumpCoreTest, MovesAnEarlierDumpAsideAndReportsNotImplemented) {
    TempDir dir;
    const std::filesystem::path core = dir.path() / "core";
    std::ofstream(core) << "earlier dump";
    LogCapture capture;
    // dumpCore reports false even though it acts on the existing file first.
    EXPECT_FALSE(dumpCore(core.c_str()));
    EXPECT_FALSE(std::filesystem::exists(core));
    std::vector<std::string> vNames;
    // directory_iterator skips "." and "..", so one entry means the earlier dump was renamed in
    // place and nothing else was created.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) vNames.push_back(entry.path().filename());
    ASSERT_EQ(1u, vNames.size());
    // core followed by six underscore-separated numbers, the same form as the timestamped copies
    // renameWithTimestamp makes.
    EXPECT_THAT(vNames[0], ::testing::MatchesRegex("core\\.[0-9]+_[0-9]+_[0-9]+_[0-9]+_[0-9]+_[0-9]+"));
    EXPECT_EQ(1u, capture.count("voxmantle.infra.CoreDump", "Assertion failed (Not implemented : Telvaro::dumpCore)",
                                ERROR_LOG_LEVEL))
        << capture.dump();
}

TEST(DumpCoreTest, NoFileOrNoPathIsStillNotImplemented) {
    TempDir dir;
    LogCapture capture;
    // A missing file and a null path both return false without crashing, each logging the
    // not-implemented assertion once, two in all.
    EXPECT_FALSE(dumpCore((dir.path() / "missing").c_str()));
    EXPECT_FALSE(dumpCore(nullptr));
    EXPECT_EQ(2u, capture.count("voxmantle.infra.CoreDump", "Assertion failed (Not implemented : Telvaro::dumpCore)"));
}

// ===========================================================================
// Registry look-up

TEST(RegistryTest, ReadsOnlyStringParameters) {
    ParameterHashMap config;
    // The prefixed string key, an empty string, an int and an unprefixed key: the first case's
    // expected value shows the look-up uses the prefixed key.
    config.setStringParameter("voxmantle.registry.DialogicDialDXParamsFile", "/etc/dial.prm");
    config.setStringParameter("voxmantle.registry.Empty", "");
    config.setIntParameter("voxmantle.registry.Number", 5);
    config.setStringParameter("DialogicDialDXParamsFile", "without the prefix");
    struct Case {
        const char* szValueName;
        bool bFound;
        const char* szExpected;
    } const cases[] = {
        {"DialogicDialDXParamsFile", true, "/etc/dial.prm"},
        {"Empty", true, ""},
        {"Number", false, "unchanged"},
        {"Missing", false, "unchanged"},
        {"", false, "unchanged"},
        {nullptr, false, "unchanged"},
    };
    for (const Case& c : cases) {
        // A null char pointer cannot be streamed, so failures are labelled "(null)".
        const char* szShown = c.szValueName ? c.szValueName : "(null)";
        // Preset so a miss can be shown to leave the output untouched.
        std::string strValue = "unchanged";
        LogCapture capture;
        EXPECT_EQ(c.bFound, OS::GetRegistryString(config, c.szValueName, strValue)) << szShown;
        EXPECT_EQ(c.szExpected, strValue) << szShown;
        // Null becomes an empty name so the expected messages can still be built.
        const std::string strName = c.szValueName ? c.szValueName : "";
        if (c.bFound) {
            EXPECT_TRUE(capture.hasExact(kOsLogger,
                                         "Found value \"" + strValue + "\" for value name \"" + strName + "\" in the Config",
                                         DEBUG_LOG_LEVEL))
                << capture.dump();
            // Some debug message names the full prefixed key.
            EXPECT_TRUE(capture.contains("", "voxmantle.registry." + strName, DEBUG_LOG_LEVEL)) << capture.dump();
        } else {
            EXPECT_TRUE(capture.hasExact(kOsLogger,
                                         "Cannot find string value \"" + strName + "\" in the Config nor the registry",
                                         DEBUG_LOG_LEVEL))
                << capture.dump();
        }
        EXPECT_TRUE(capture.hasExact(kOsLogger, "entering OS::GetRegistryString", TRACE_LOG_LEVEL)) << szShown;
    }
}

// ===========================================================================
// Stack traces

// Frames the compiler cannot fold away, to give the trace some depth.
__attribute__((noinline)) int captureAtDepth(int in_iDepth, const std::function<void()>& in_capture) {
    if (in_iDepth <= 0) {
        in_capture();
        return 0;
    }
    const int iResult = captureAtDepth(in_iDepth - 1, in_capture) + 1;
    // The empty asm with a memory clobber after the recursive call keeps it from becoming a tail
    // call, so each level's frame stays on the stack.
    asm volatile("" ::: "memory");
    return iResult;
}

std::vector<std::string> splitLines(const std::string& in_strText) {
    std::vector<std::string> vLines;
    std::istringstream in(in_strText);
    // getline drops each newline, and a final newline does not yield an empty last line.
    for (std::string strLine; std::getline(in, strLine);) vLines.push_back(strLine);
    return vLines;
}

TEST(StackTraceTest, CapturesWithSymbols) {
    // The trace is captured when it is constructed.
    const StackTrace trace;
    ASSERT_GT(trace.getNumFrames(), 2);
    ASSERT_LE(trace.getNumFrames(), StackTrace::s_iMaxFrames);
    // The capture itself, in the library, is named by its exported symbol
    // (innermost, or next to a sanitizer's interceptor).
    std::vector<std::string> vSymbols;
    for (int i = 0; i < trace.getNumFrames(); ++i) {
        // Every index from 0 to getNumFrames() - 1 has a symbol string.
        ASSERT_NE(nullptr, trace.getSymbol(i)) << i;
        vSymbols.push_back(trace.getSymbol(i));
    }
    // The Itanium-mangled name of a Telvaro::StackTrace constructor inside the infra shared
    // library.
    EXPECT_THAT(vSymbols, ::testing::Contains(::testing::MatchesRegex(".*libvoxmantle-infra\\.so.*\\(_ZN7Telvaro10StackTraceC.*")))
        << ::testing::PrintToString(vSymbols);
    // Indexes outside 0 to getNumFrames() - 1 give null rather than a string.
    EXPECT_EQ(nullptr, trace.getSymbol(-1));
    EXPECT_EQ(nullptr, trace.getSymbol(trace.getNumFrames()));
}

TEST(StackTraceTest, ADeepStackIsCutAtFiftyFrames) {
    int iFrames = 0;
    // 80 levels of captureAtDepth plus the callback frames exceed the limit, so the count is cut
    // to exactly s_iMaxFrames.
    captureAtDepth(80, [&] { iFrames = StackTrace().getNumFrames(); });
    EXPECT_EQ(StackTrace::s_iMaxFrames, iFrames);
}

TEST(StackTraceTest, PrintWritesOneLinePerFrameWithThePrintingThread) {
    const StackTrace* pTrace = nullptr;
    // The trace is captured on another thread and kept on the heap past the join; print is then
    // called from this thread.
    std::thread([&] { pTrace = new StackTrace; }).join();
    ::testing::internal::CaptureStderr();
    pTrace->print();
    const std::vector<std::string> vLines = splitLines(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(static_cast<std::size_t>(pTrace->getNumFrames()), vLines.size());
    // On Linux pthread_t is an unsigned long; print prefixes each line with the printing thread's
    // id, not the capturing one's.
    const std::string strPrefix = "[" + std::to_string(static_cast<unsigned long>(::pthread_self())) + "] ";
    for (int i = 0; i < pTrace->getNumFrames(); ++i) EXPECT_EQ(strPrefix + pTrace->getSymbol(i), vLines[i]);
    delete pTrace;
}

TEST(StackTraceTest, LogUsesTheLevelOrErrorForOthers) {
    const StackTrace trace;
    const std::string strPrefix = "[" + std::to_string(static_cast<unsigned long>(::pthread_self())) + "] ";
    struct Case {
        LogLevel requested;
        LogLevel expected;
    } const cases[] = {
        {DEBUG_LOG_LEVEL, DEBUG_LOG_LEVEL}, {INFO_LOG_LEVEL, INFO_LOG_LEVEL},   {WARN_LOG_LEVEL, WARN_LOG_LEVEL},
        {ERROR_LOG_LEVEL, ERROR_LOG_LEVEL}, {FATAL_LOG_LEVEL, FATAL_LOG_LEVEL}, {TRACE_LOG_LEVEL, ERROR_LOG_LEVEL},
        {12345, ERROR_LOG_LEVEL},           {-1, ERROR_LOG_LEVEL},
    };
    // TRACE and values that are not log levels, such as 12345 and -1, go out at ERROR; the five
    // named levels are used as given.
    for (const Case& c : cases) {
        LogCapture capture;
        trace.log(c.requested);
        // One event per frame, in frame order, each carrying the thread prefix and that frame's
        // symbol.
        const auto events = capture.find(kStackTraceLogger, "");
        ASSERT_EQ(static_cast<std::size_t>(trace.getNumFrames()), events.size()) << c.requested;
        for (int i = 0; i < trace.getNumFrames(); ++i) {
            EXPECT_EQ(c.expected, events[i].level) << c.requested;
            EXPECT_EQ(strPrefix + trace.getSymbol(i), events[i].strMessage) << c.requested;
        }
    }
}

TEST(StackTraceTest, NothingIsBuiltWhenTheLevelIsOff) {
    const StackTrace trace;
    LogCapture capture;
    Logger logger(kStackTraceLogger);
    const LogLevel saved = logger.getLogLevel();
    // With the logger at ERROR the INFO request produces nothing, while the TRACE request, sent at
    // ERROR, passes.
    logger.setLogLevel(ERROR_LOG_LEVEL);
    trace.log(INFO_LOG_LEVEL);
    trace.log(TRACE_LOG_LEVEL);  // goes out at ERROR
    // Restored before the checks so the logger's level does not leak into other tests.
    logger.setLogLevel(saved);
    // All captured events come from the TRACE call: one full trace, none at INFO.
    EXPECT_EQ(static_cast<std::size_t>(trace.getNumFrames()), capture.count(kStackTraceLogger, ""));
    EXPECT_EQ(0u, capture.count(kStackTraceLogger, "", INFO_LOG_LEVEL));
}

} // namespace
