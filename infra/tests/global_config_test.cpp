/*
 * Exercises GlobalConfigImpl through gtest. It covers loading from streams, files and URLs, typed
 * getters and setters, write protection, defaults, unknown-name warnings, subtree copies, logger
 * set-up, the process-wide instance and locking under concurrent use. Each GlobalConfigTest runs
 * in a fresh temporary directory that is also the working directory, and a LogCapture collects log
 * records so tests can check exact messages by logger name and level. Non-file URLs are routed
 * through setConfigModelReader to FakeModel, whose static state is reset in SetUp and inspected
 * after each load. Tests that touch process-wide state set the reader or the assertion abort
 * setting explicitly.
 */
#include <telvaro/Assertion.h>
#include <telvaro/GlobalConfig.h>
#include <telvaro/Logger.h>

#include <LogCapture.h>

#include <log4cplus/logger.h>

#include "ConfigTestUtil.h"
#include "FifoCall.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

typedef ParameterValue PV;

// Logger names used to filter captured records; they must equal the names the configuration code
// logs under, or hasExact and contains find nothing.
const char* const kLogger = "voxmantle.infra.GlobalConfig";
const char* const kTrieLogger = "voxmantle.infra.ParameterTrie";
const char* const kAssertionLogger = "voxmantle.infra.Assertion";

// A configuration model standing in for the Python one.
struct FakeModel {
    // Every URL read was asked for, in call order; tests compare it with the expected list to tell
    // a model URL from one read as a file.
    static std::vector<std::string> s_vUrls;
    // Copied whole into the caller's output on every call, so each test sets it before the load
    // that should see it.
    static ConfigModelNameValues s_vAnswer;
    // Result of every read; reset makes it true, and a test sets it false to make the model fail
    // its URL.
    static bool s_bResult;

    // Matches the reader signature taken by setConfigModelReader: records the URL, overwrites the
    // output with s_vAnswer and returns s_bResult.
    static bool read(const std::string& in_strUrl, ConfigModelNameValues& out_vNameValues) {
        s_vUrls.push_back(in_strUrl);
        out_vNameValues = s_vAnswer;
        return s_bResult;
    }
    // Statics outlive a single test, so SetUp calls this to keep one test's answer or failure flag
    // from leaking into the next.
    static void reset() {
        s_vUrls.clear();
        s_vAnswer.clear();
        s_bResult = true;
    }
};
// Definitions of the static members; s_bResult starts true so a read succeeds even before the
// first reset.
std::vector<std::string> FakeModel::s_vUrls;
ConfigModelNameValues FakeModel::s_vAnswer;
bool FakeModel::s_bResult = true;

using Telvaro::Test::valueOf;

// Both helpers reduce values and whole configurations to printed text so tests compare plain
// strings.
std::string textOf(const PV& in_value) { return Telvaro::Test::printed(in_value); }
std::string writtenForm(const GlobalConfig& in_config) { return Telvaro::Test::printed(in_config); }

// Each test works in a fresh directory of its own, which is also the
// working directory (relative configuration paths resolve against it).
class GlobalConfigTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX suffix with a unique name and creates the directory; the old
    // working directory is saved for TearDown, and a fatal failure here means the test body is not
    // run.
    void SetUp() override {
        char szTemplate[] = "/tmp/voxmantle-globalcfg-XXXXXX";
        ASSERT_NE(::mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        char szCwd[PATH_MAX];
        ASSERT_NE(::getcwd(szCwd, sizeof(szCwd)), nullptr);
        m_strOldCwd = szCwd;
        ASSERT_EQ(::chdir(m_strDir.c_str()), 0);
        FakeModel::reset();
        // From here on, every URL that is not taken as a file goes to FakeModel instead of the
        // model interpreter.
        setConfigModelReader(&FakeModel::read);
    }
    // Clears the reader first, then returns to the saved directory before deleting the test
    // directory, so the process is never left inside a removed directory; the path is
    // single-quoted for the shell.
    void TearDown() override {
        setConfigModelReader(nullptr);
        (void)::chdir(m_strOldCwd.c_str());
        const std::string strCommand = "rm -rf '" + m_strDir + "'";
        (void)std::system(strCommand.c_str());
    }

    // The path is relative to the test directory; the stream closes when out leaves scope, so the
    // text is flushed before any load opens the file.
    void writeFile(const std::string& in_strPath, const std::string& in_strText) {
        std::ofstream out(in_strPath.c_str());
        out << in_strText;
    }
    // Uses the istream overload of load, so no file or URL handling is involved.
    bool loadText(GlobalConfigImpl& io_config, const std::string& in_strText) {
        std::istringstream in(in_strText);
        return io_config.load(in);
    }

    std::string m_strDir;
    std::string m_strOldCwd;
    // gtest builds a new fixture for each test, so every test starts from an empty configuration
    // and an empty capture.
    GlobalConfigImpl m_config;
    LogCapture m_capture;
};

// ---------------------------------------------------------------------------
// Loading

TEST_F(GlobalConfigTest, EmptyUrlListFailsAndChangesNothing) {
    // An empty URL vector fails at once, logs why, and leaves the configuration with no entries,
    // so the written form is empty.
    EXPECT_FALSE(m_config.load(std::vector<std::string>()));
    EXPECT_TRUE(m_capture.hasExact(
        kLogger, "failed to load configuration to initialize Global Config because config URLs vector is empty",
        ERROR_LOG_LEVEL));
    EXPECT_EQ(writtenForm(m_config), "");
}

TEST_F(GlobalConfigTest, UrlsAreDispatchedByScheme) {
    ASSERT_EQ(::mkdir("etc", 0700), 0);
    ASSERT_EQ(::mkdir("db:", 0700), 0);
    writeFile("etc/a.cfg", "voxmantle.run.mode = relative\n");
    writeFile("abs.cfg", "voxmantle.run.mode = absolute\n");
    writeFile("x.cfg", "voxmantle.run.mode = hostIgnored\n");
    writeFile("db:/x", "voxmantle.run.mode = noMatch\n");
    const struct {
        std::string url;
        const char* mode;       // expected value read, null for a model URL
        const char* modelUrl;   // what the model must be asked
    } cases[] = {
        {"file:///etc/a.cfg", "relative", nullptr},
        {"file:///" + m_strDir + "/abs.cfg", "absolute", nullptr},
        {"FILE://host.example-1/x.cfg", "hostIgnored", nullptr},
        {m_strDir + "/abs.cfg", "absolute", nullptr},
        {"db:/x", "noMatch", nullptr},
        {"db://host/sets", nullptr, "db://host/sets"},
        {"Py_1://h.b-c/a/b?x=1", nullptr, "Py_1://h.b-c/a/b?x=1"},
    };
    for (const auto& c : cases) {
        FakeModel::reset();
        GlobalConfigImpl config;
        // A new GlobalConfigImpl per case keeps values from one URL out of the next; the log dump
        // is printed only on failure.
        EXPECT_TRUE(config.load(std::vector<std::string>{c.url})) << c.url << "\n" << m_capture.dump();
        // A mode means the URL was read as a file, so the model must not have been asked anything.
        if (c.mode) {
            EXPECT_EQ(textOf(valueOf(config, "voxmantle.run.mode")), c.mode) << c.url;
            EXPECT_TRUE(FakeModel::s_vUrls.empty()) << c.url;
        } else {
            EXPECT_EQ(FakeModel::s_vUrls, std::vector<std::string>{c.modelUrl}) << c.url;
        }
    }
}

// one.cfg refers to a name that only two.cfg defines; the line is held until the later URL
// supplies it, giving "/srv/lib". The second URL also shows that the "localhost" host form
// resolves to the relative file.
TEST_F(GlobalConfigTest, ReferenceMayPointIntoALaterUrl) {
    writeFile("one.cfg", "voxmantle.startup.loadDynLibList = ${voxmantle.test.root}/lib\n");
    writeFile("two.cfg", "voxmantle.test.root = /srv\n");
    EXPECT_TRUE(m_config.load(std::vector<std::string>{"one.cfg", "file://localhost/two.cfg"})) << m_capture.dump();
    EXPECT_EQ(textOf(valueOf(m_config, "voxmantle.startup.loadDynLibList")), "/srv/lib");
}

// A reference no URL ever defines fails the whole load, and the error quotes the line as written.
// Other lines of the same file are still stored, as killTimeoutSec = 4 shows.
TEST_F(GlobalConfigTest, ReferenceNoUrlDefinesFailsTheLoad) {
    writeFile("one.cfg", "voxmantle.run.mode = ${voxmantle.test.none}/x\nvoxmantle.killTimeoutSec = 4\n");
    EXPECT_FALSE(m_config.load(std::vector<std::string>{"one.cfg"}));
    EXPECT_TRUE(m_capture.hasExact(kLogger,
                                   "Unable to complete the configuration. Unknown parameters: "
                                   "[voxmantle.run.mode = ${voxmantle.test.none}/x]",
                                   ERROR_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_EQ(static_cast<int>(valueOf(m_config, "voxmantle.killTimeoutSec")), 4);
}

// Lines put aside for a later definition meet the same cap on names per
// node as lines read in order: one refused when retried fails the load.
TEST_F(GlobalConfigTest, PutAsideLinesPastTheNameCapFailTheLoad) {
    // Every line refers to log4cplus.z, which only the last line defines, so all of them are put
    // aside and retried once z exists. The test expects the retry to store names up to k4094,
    // refuse k4095 with a parse error, and fail the load.
    const std::size_t uiLines = ParameterTrie::s_uiMaxNamesPerNode + 904;
    std::string strText;
    for (std::size_t i = 0; i < uiLines; ++i) strText += "log4cplus.k" + std::to_string(i) + " = ${log4cplus.z}\n";
    strText += "log4cplus.z = 1\n";
    writeFile("many.cfg", strText);
    EXPECT_FALSE(m_config.load(std::vector<std::string>{"many.cfg"}));
    EXPECT_TRUE(m_capture.contains("voxmantle.infra.ParameterTrie", "parse error. failed to parse : log4cplus.k4095 = 1",
                                   ERROR_LOG_LEVEL))
        << m_capture.dump().substr(0, 2000);
    // The names within the cap are stored; the retry stops at the first refused one.
    EXPECT_EQ(static_cast<int>(valueOf(m_config, "log4cplus.k4094")), 1);
    // Exactly one parse error: the retry stops at the first refused line instead of reporting
    // every remaining one.
    EXPECT_EQ(m_capture.find("voxmantle.infra.ParameterTrie", "parse error").size(), 1u);
}

// The missing first file is logged and makes load return false, yet good.cfg after it is still
// read.
TEST_F(GlobalConfigTest, FailingUrlDoesNotStopTheNextOne) {
    writeFile("good.cfg", "voxmantle.killTimeoutSec = 9\n");
    EXPECT_FALSE(m_config.load(std::vector<std::string>{"missing.cfg", "good.cfg"}));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "failed to initialize Global Config : unable to open missing.cfg for reading",
                                   ERROR_LOG_LEVEL));
    EXPECT_EQ(static_cast<int>(valueOf(m_config, "voxmantle.killTimeoutSec")), 9);
}

// A parameter file named by a FIFO or a directory is refused at once (a FIFO
// without a writer never holds the load up), and the next file still loads.
TEST_F(GlobalConfigTest, APathThatIsNotARegularFileIsRefusedWithoutBlocking) {
    // The FIFO is never opened for writing, so a load that tried to read it would block; the
    // directory case passes the same FIFO path to returnsWithoutWriter and differs only in the
    // name loaded.
    Telvaro::Test::makeFifo(m_strDir + "/fifo.cfg");
    ASSERT_EQ(::mkdir((m_strDir + "/dir.cfg").c_str(), 0700), 0);
    writeFile("good.cfg", "voxmantle.killTimeoutSec = 7\n");
    const struct {
        const char* szName;
        const char* szReason;
    } aCases[] = {{"fifo.cfg", "not a regular file"}, {"dir.cfg", "a directory, not a regular file"}};
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.szName);
        bool bLoaded = true;
        EXPECT_TRUE(Telvaro::Test::returnsWithoutWriter(m_strDir + "/fifo.cfg", [&] {
            bLoaded = m_config.load(std::vector<std::string>{c.szName, "good.cfg"});
        }));
        // Each case fails the load overall, but its error message names the kind of path refused.
        EXPECT_FALSE(bLoaded);
        EXPECT_TRUE(m_capture.hasExact(kLogger,
                                       std::string("failed to initialize Global Config : unable to open ") + c.szName +
                                           " for reading: " + c.szReason,
                                       ERROR_LOG_LEVEL))
            << m_capture.dump();
        // good.cfg, listed after the refused path, is still loaded on each pass.
        EXPECT_EQ(static_cast<int>(valueOf(m_config, "voxmantle.killTimeoutSec")), 7);
    }
}

// The line number counts comment lines too: "broken line" is the third line because "# comment" is
// the second. Lines before the error are stored, and the line after it is never read.
TEST_F(GlobalConfigTest, MalformedLineIsReportedWithFileAndLineAndEndsTheFile) {
    writeFile("bad.cfg", "voxmantle.run.mode = development\n# comment\nbroken line\nvoxmantle.killTimeoutSec = 5\n");
    EXPECT_FALSE(m_config.load("bad.cfg"));
    EXPECT_TRUE(m_capture.hasExact(kTrieLogger, "parse error at line 3. failed to parse : broken line", ERROR_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_TRUE(m_capture.hasExact(kLogger, "failed to initialize global config from bad.cfg", ERROR_LOG_LEVEL));
    EXPECT_EQ(textOf(valueOf(m_config, "voxmantle.run.mode")), "development");
    EXPECT_EQ(valueOf(m_config, "voxmantle.killTimeoutSec").getType(), ParameterValue::UNDEF_TYPE);
}

// A stream already in the bad state fails and is logged as "istream"; a null path pointer also
// returns false.
TEST_F(GlobalConfigTest, UnreadableStreamFails) {
    std::istringstream in("voxmantle.killTimeoutSec = 5\n");
    in.setstate(std::ios_base::badbit);
    EXPECT_FALSE(m_config.load(in));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "failed to initialize global config from istream", ERROR_LOG_LEVEL));
    EXPECT_FALSE(m_config.load(static_cast<const char*>(nullptr)));
}

// ---------------------------------------------------------------------------
// Typed reads and writes

TEST_F(GlobalConfigTest, TypedGettersAnswerOnlyForTheStoredType) {
    // Getters answer only when the stored type matches: an int is not converted to float, string
    // or bool. On a mismatch or a missing name the int, float and string outputs keep their old
    // values, while the bool output is left false (bValue started true).
    ASSERT_TRUE(loadText(m_config, "voxmantle.killTimeoutSec = 30\nvoxmantle.run.mode = development\n"));
    int iValue = -1;
    EXPECT_TRUE(m_config.getIntParameter("voxmantle.killTimeoutSec", iValue));
    EXPECT_EQ(iValue, 30);
    float fValue = -1.0f;
    EXPECT_FALSE(m_config.getFloatParameter("voxmantle.killTimeoutSec", fValue));
    EXPECT_EQ(fValue, -1.0f);
    std::string strValue = "unchanged";
    EXPECT_FALSE(m_config.getStringParameter("voxmantle.killTimeoutSec", strValue));
    EXPECT_EQ(strValue, "unchanged");
    bool bValue = true;
    EXPECT_FALSE(m_config.getBoolParameter("voxmantle.killTimeoutSec", bValue));
    EXPECT_FALSE(bValue);
    iValue = -1;
    EXPECT_FALSE(m_config.getIntParameter("voxmantle.exitTimeoutSec", iValue));
    EXPECT_EQ(iValue, -1);
    EXPECT_FALSE(m_config.getIntParameter("voxmantle.run.mode", iValue));
    EXPECT_TRUE(m_config.getStringParameter("voxmantle.run.mode", strValue));
    EXPECT_EQ(strValue, "development");
}

// 5L gives a long value, which killTimeoutSec refuses, while setIntParameter later succeeds, so
// that name takes int. setAlarmThreshold refuses an int, and an unknown name is refused with its
// own message; each refusal leaves the name undefined.
TEST_F(GlobalConfigTest, SetParameterRefusesUnknownNamesAndOtherTypes) {
    PV longValue;
    longValue = 5L;
    PV intValue;
    intValue = 5;
    const struct {
        const char* name;
        const PV* value;
        const char* message;
    } cases[] = {
        {"voxmantle.killTimeoutSec", &longValue,
         "failed to set a Global Configuration parameter because the following parameter has the wrong type : "
         "voxmantle.killTimeoutSec"},
        {"voxmantle.system.cpu.monitor.setAlarmThreshold", &intValue,
         "failed to set a Global Configuration parameter because the following parameter has the wrong type : "
         "voxmantle.system.cpu.monitor.setAlarmThreshold"},
        {"voxmantle.no.such.name", &intValue,
         "failed to set a Global Configuration parameter because the following parameter is not in the database : "
         "voxmantle.no.such.name"},
    };
    for (const auto& c : cases) {
        // Cleared per case so hasExact can only match the message of this case.
        m_capture.clear();
        EXPECT_FALSE(m_config.setParameter(c.name, *c.value)) << c.name;
        EXPECT_TRUE(m_capture.hasExact(kLogger, c.message, ERROR_LOG_LEVEL)) << m_capture.dump();
        EXPECT_EQ(valueOf(m_config, c.name).getType(), PV::UNDEF_TYPE) << c.name;
    }
    // A null name is refused without storing anything.
    EXPECT_FALSE(m_config.setParameter(nullptr, intValue));
    EXPECT_TRUE(m_config.setIntParameter("voxmantle.killTimeoutSec", 7));
    EXPECT_EQ(static_cast<int>(valueOf(m_config, "voxmantle.killTimeoutSec")), 7);
}

// After declareRunTime only parameters settable at run time may change: run.mode is accepted and
// abortOnAssert refused with its own message.
TEST_F(GlobalConfigTest, AtRunTimeOnlyRunTimeSettableParametersChange) {
    m_config.declareRunTime();
    EXPECT_TRUE(m_config.setStringParameter("voxmantle.run.mode", "development"));
    EXPECT_FALSE(m_config.setBoolParameter("voxmantle.infra.abortOnAssert", true));
    EXPECT_TRUE(m_capture.hasExact(kLogger,
                                   "failed to set a Global Configuration parameter because the following parameter can "
                                   "not be set at run-time : voxmantle.infra.abortOnAssert",
                                   ERROR_LOG_LEVEL));
    EXPECT_EQ(valueOf(m_config, "voxmantle.infra.abortOnAssert").getType(), PV::UNDEF_TYPE);
}

// After writeProtect every way of changing the configuration is refused: a setter, a stream load,
// a URL load and addDefaults. The written form stays the same, and reads still return the stored
// value.
TEST_F(GlobalConfigTest, WriteProtectionRefusesEveryChangeButNotReads) {
    ASSERT_TRUE(loadText(m_config, "voxmantle.killTimeoutSec = 1\n"));
    writeFile("more.cfg", "voxmantle.exitTimeoutSec = 2\n");
    m_config.writeProtect();
    const std::string strBefore = writtenForm(m_config);

    EXPECT_FALSE(m_config.setIntParameter("voxmantle.killTimeoutSec", 3));
    EXPECT_TRUE(m_capture.hasExact(
        kLogger, "failed to set a Global Configuration parameter because it is write protected : voxmantle.killTimeoutSec",
        ERROR_LOG_LEVEL));
    EXPECT_FALSE(loadText(m_config, "voxmantle.killTimeoutSec = 4\n"));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Global config is write protected. Not loading", ERROR_LOG_LEVEL));
    EXPECT_FALSE(m_config.load(std::vector<std::string>{"more.cfg"}));
    EXPECT_FALSE(m_config.addDefaults(false));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "can not set defaults in global config, it is write protected",
                                   ERROR_LOG_LEVEL));

    EXPECT_EQ(writtenForm(m_config), strBefore);
    int iValue = 0;
    EXPECT_TRUE(m_config.getIntParameter("voxmantle.killTimeoutSec", iValue));
    EXPECT_EQ(iValue, 1);
}

// Defaults only fill names that have no value: the loaded run.mode stays "development" and
// traceShutdown gains a bool, while abortOnAssert has no default and stays undefined.
TEST_F(GlobalConfigTest, DefaultsFillOnlyWhatIsMissing) {
    ASSERT_TRUE(loadText(m_config, "voxmantle.run.mode = development\n"));
    EXPECT_TRUE(m_config.addDefaults(false));
    EXPECT_EQ(textOf(valueOf(m_config, "voxmantle.run.mode")), "development");
    EXPECT_EQ(valueOf(m_config, "voxmantle.traceShutdown").getType(), PV::BOOL_TYPE);
    // No default: stays absent.
    EXPECT_EQ(valueOf(m_config, "voxmantle.infra.abortOnAssert").getType(), PV::UNDEF_TYPE);
}

// Names under log4cplus are exempt from the unknown-name check, so the first call returns true.
// "log4cplusX" is a different prefix, so it draws one warning naming the closest known parameter,
// which starts with "voxmantle.", and the call returns false.
TEST_F(GlobalConfigTest, UnknownNamesAreReportedExceptTheLoggingLibrarys) {
    ASSERT_TRUE(loadText(m_config, "log4cplus.rootLogger = INFO, A\nvoxmantle.run.mode = x\n"));
    EXPECT_TRUE(m_config.warnOnUnknownParameterNames());
    ASSERT_TRUE(loadText(m_config, "log4cplusX.a = 1\n"));
    m_capture.clear();
    EXPECT_FALSE(m_config.warnOnUnknownParameterNames());
    const auto warnings = m_capture.find(kLogger, "Unknown parameter : ", WARN_LOG_LEVEL);
    ASSERT_EQ(warnings.size(), 1u) << m_capture.dump();
    EXPECT_EQ(warnings[0].strMessage.find("Unknown parameter : log4cplusX.a. Closest known parameter : voxmantle."), 0u)
        << warnings[0].strMessage;
}

// An empty prefix copies every entry under its full name; a prefix copies only its subtree with
// names made relative to it, so "log4cplus.appender.A" is written as "A=x".
TEST_F(GlobalConfigTest, ConvertToCopiesASubtreeWithRelativeNames) {
    ASSERT_TRUE(loadText(m_config, "log4cplus.rootLogger = INFO, A\nlog4cplus.appender.A = x\n"
                                   "voxmantle.killTimeoutSec = 3\n"));
    ParameterTrie all;
    m_config.convertTo(all, "");
    EXPECT_EQ(textOf(valueOf(all, "voxmantle.killTimeoutSec")), "3");
    EXPECT_EQ(textOf(valueOf(all, "log4cplus.appender.A")), "x");

    ParameterTrie sub;
    m_config.convertTo(sub, "log4cplus.appender");
    std::ostringstream out;
    sub.write(out);
    EXPECT_EQ(out.str(), "A=x");

    // A prefix that matches nothing leaves the target empty, even though it held entries from the
    // first copy.
    m_config.convertTo(all, "nothing.here");
    std::ostringstream empty;
    all.write(empty);
    EXPECT_EQ(empty.str(), "");
}

// addObserver accepts the observer but does not keep it, so removeObserver finds nothing and
// returns false.
TEST_F(GlobalConfigTest, ObserversAreAcceptedAndIgnored) {
    ConfigurationObserver observer;
    m_config.addObserver("voxmantle", &observer);
    EXPECT_FALSE(m_config.removeObserver(&observer));
}

// ---------------------------------------------------------------------------
// The configuration model

TEST_F(GlobalConfigTest, ModelPairsAreValidatedLikeFileLines) {
    // Model pairs go through the same checks as file lines: "12" is typed as int, a value
    // containing '=' is kept whole, and a reference is resolved against another pair of the same
    // answer ("a=b/x"). Each pair is logged at debug level.
    FakeModel::s_vAnswer = {{"voxmantle.killTimeoutSec", "12"},
                            {"voxmantle.run.mode", "a=b"},
                            {"voxmantle.startup.loadDynLibList", "${voxmantle.run.mode}/x"}};
    EXPECT_TRUE(m_config.load(std::vector<std::string>{"db://host/sets"})) << m_capture.dump();
    EXPECT_EQ(valueOf(m_config, "voxmantle.killTimeoutSec").getType(), PV::INT_TYPE);
    EXPECT_EQ(textOf(valueOf(m_config, "voxmantle.run.mode")), "a=b");
    EXPECT_EQ(textOf(valueOf(m_config, "voxmantle.startup.loadDynLibList")), "a=b/x");
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Obtained param \"voxmantle.killTimeoutSec\" value: \"12\" from database",
                                   DEBUG_LOG_LEVEL));

    // An empty answer is still a successful load.
    FakeModel::s_vAnswer.clear();
    EXPECT_TRUE(m_config.load(std::vector<std::string>{"db://host/empty"}));
}

TEST_F(GlobalConfigTest, ModelValuesCannotCreateExtraParameters) {
    // Each answer tries to add a parameter the model did not name: a newline in a value or a name,
    // an '=' inside a name, a leading '#', or an embedded NUL. Every one must fail the URL.
    const ConfigModelNameValues answers[] = {
        {{"voxmantle.killTimeoutSec", "1"}, {"voxmantle.run.mode", "x\nvoxmantle.exitTimeoutSec = 6"}},
        {{"voxmantle.killTimeoutSec", "1"}, {"voxmantle.exitTimeoutSec=6\nvoxmantle.run.mode", "y"}},
        {{"voxmantle.exitTimeoutSec=6", "1"}},
        {{"#voxmantle.exitTimeoutSec", "6"}},
        {{"voxmantle.run.mode", std::string("a\0b", 3)}},
    };
    for (const ConfigModelNameValues& answer : answers) {
        m_capture.clear();
        FakeModel::s_vAnswer = answer;
        GlobalConfigImpl config;
        // Nothing from the answer is stored, not even its well-formed first pair, so all pairs are
        // checked before any is kept.
        EXPECT_FALSE(config.load(std::vector<std::string>{"db://host/sets"}));
        // Nothing of the URL is stored, the well-formed pair included.
        EXPECT_EQ(writtenForm(config), "") << answer[0].first;
        EXPECT_TRUE(m_capture.contains(kLogger, "failed to load configuration URL db://host/sets : the configuration "
                                                "model gave ",
                                       ERROR_LOG_LEVEL))
            << m_capture.dump();
    }
}

// A model read that returns false fails only its URL: the load returns false, but good.cfg after
// it is still read.
TEST_F(GlobalConfigTest, FailingModelFailsItsUrlOnly) {
    writeFile("good.cfg", "voxmantle.killTimeoutSec = 9\n");
    FakeModel::s_bResult = false;
    EXPECT_FALSE(m_config.load(std::vector<std::string>{"db://host/sets", "good.cfg"}));
    EXPECT_EQ(static_cast<int>(valueOf(m_config, "voxmantle.killTimeoutSec")), 9);
}

TEST_F(GlobalConfigTest, WithoutAnInterpreterModelUrlsFailClearly) {
    // Without TELVARO the interpreter cannot start (and nothing else in this
    // program starts it).
    ::unsetenv("TELVARO");
    // With no reader installed, model URLs need the interpreter, which cannot start here, so the
    // load fails with a message naming the configuration model.
    setConfigModelReader(nullptr);
    EXPECT_FALSE(m_config.load(std::vector<std::string>{"db://host/sets"}));
    EXPECT_TRUE(m_capture.hasExact(kLogger,
                                   "failed to load configuration URL db://host/sets : no Python interpreter is "
                                   "available to run the configuration model telvaro.infra.ConfigPropertiesModel",
                                   ERROR_LOG_LEVEL))
        << m_capture.dump();
}

// ---------------------------------------------------------------------------
// Command line

TEST_F(GlobalConfigTest, CommandLineOption) {
    // Both "--opt value" and "--opt=value" are collected in order and replace the vector. Where
    // "--other x" is also present, or the option has no value, or there are no options or only a
    // positional argument, the vector keeps "kept".
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    } cases[] = {
        {{"prog", "--global-config", "a.cfg", "--global-config=file:///b.cfg"}, {"a.cfg", "file:///b.cfg"}},
        {{"prog", "--global-config", "a.cfg", "--other", "x"}, {"kept"}},
        {{"prog", "--global-config"}, {"kept"}},
        {{"prog"}, {"kept"}},
        {{"prog", "positional"}, {"kept"}},
    };
    for (const auto& c : cases) {
        // argv is built from mutable copies, with a null pointer at the end as in a real argv;
        // vArgs must outlive vArgv because the pointers point into its strings.
        std::vector<char*> vArgv;
        std::vector<std::string> vArgs = c.args;
        for (std::string& strArg : vArgs) vArgv.push_back(&strArg[0]);
        vArgv.push_back(nullptr);
        std::vector<std::string> vUrls{"kept"};
        GlobalConfig::getConfigOptionsFromCmdline(static_cast<int>(vArgs.size()), vArgv.data(), vUrls, "global-config");
        EXPECT_EQ(vUrls, c.expected) << c.args.size();
    }
}

TEST_F(GlobalConfigTest, InitializeLoadsTheUrlsOfTheCommandLine) {
    char szProg[] = "prog";
    // The temporary vector lives until the end of the full expression, so data() stays valid
    // during the call; without the option, initialize fails and says so.
    EXPECT_FALSE(m_config.initialize(1, std::vector<char*>{szProg, nullptr}.data(), "global-config"));
    EXPECT_TRUE(m_capture.hasExact(
        kLogger, "Failed to initialize the Global Config from command line because option global-config was not set.",
        ERROR_LOG_LEVEL));

    writeFile("c.cfg", "voxmantle.killTimeoutSec = 11\n");
    char szOption[] = "--global-config=c.cfg";
    std::vector<char*> vArgv{szProg, szOption, nullptr};
    // With the option given in "=" form, initialize loads c.cfg and the value 11 is readable.
    EXPECT_TRUE(m_config.initialize(2, vArgv.data(), "global-config"));
    EXPECT_EQ(static_cast<int>(valueOf(m_config, "voxmantle.killTimeoutSec")), 11);
}

// ---------------------------------------------------------------------------
// Logger set-up

class GlobalConfigLoggerTest : public GlobalConfigTest {
protected:
    // Logger::configureDefault undoes the logger set-up a test installed; m_capture is attached
    // again before the base TearDown runs.
    void TearDown() override {
        Logger::configureDefault();
        m_capture.attach();
        GlobalConfigTest::TearDown();
    }
};

TEST_F(GlobalConfigLoggerTest, WithoutLog4cplusEntriesTheConfigurationStays) {
    std::ostringstream errors;
    // With no log4cplus entries and an undefined run mode, configuration fails, and the reason
    // goes to the caller's stream rather than the log.
    EXPECT_FALSE(m_config.configureLogger(errors, RUN_MODE_UNDEF));
    EXPECT_EQ(errors.str(), "failed to configure Logger, no log4cplus section could be found");
    EXPECT_TRUE(m_capture.hasExact(
        kLogger, "Logger will be configured from the Global Configuration because the run mode is undefined",
        INFO_LOG_LEVEL));
}

// In the undefined run mode the PropertiesFile entry for production is ignored and the stored
// log4cplus entries are used, so the root level becomes WARN.
TEST_F(GlobalConfigLoggerTest, UndefinedRunModeUsesTheStoredEntriesEvenWithAPropertiesFile) {
    ASSERT_TRUE(loadText(m_config, "log4cplus.rootLogger = WARN, A\nlog4cplus.appender.A = log4cplus::NullAppender\n"
                                   "voxmantle.infra.Logger.PropertiesFile.production = missing.properties\n"));
    std::ostringstream errors;
    EXPECT_TRUE(m_config.configureLogger(errors, RUN_MODE_UNDEF)) << errors.str();
    EXPECT_TRUE(Logger::configurationOK());
    EXPECT_EQ(log4cplus::Logger::getRoot().getLogLevel(), WARN_LOG_LEVEL);
}

TEST_F(GlobalConfigLoggerTest, MissingPropertiesFileFailsWithItsName) {
    ASSERT_TRUE(loadText(m_config, "voxmantle.infra.Logger.PropertiesFile.production = missing.properties\n"));
    std::ostringstream errors;
    // In production mode the file named by the production entry is read; its absence is reported
    // with its name. The overload without a stream logs the same text, prefixed with the run mode.
    EXPECT_FALSE(m_config.configureLogger(errors, RUN_MODE_PRODUCTION));
    EXPECT_EQ(errors.str(), "failed to configure logger from file missing.properties. Unable to open for reading");
    EXPECT_FALSE(m_config.configureLogger(RUN_MODE_PRODUCTION));
    EXPECT_TRUE(m_capture.hasExact(kLogger,
                                   "GlobalConfigImpl::configureLogger(production) failed : failed to configure logger "
                                   "from file missing.properties. Unable to open for reading",
                                   ERROR_LOG_LEVEL))
        << m_capture.dump();
}

// The FIFO has no writer, so opening it for reading would block; it must be refused as "not a
// regular file" instead.
TEST_F(GlobalConfigLoggerTest, APropertiesFifoIsRefusedWithoutBlocking) {
    Telvaro::Test::makeFifo(m_strDir + "/log.fifo");
    ASSERT_TRUE(loadText(m_config, "voxmantle.infra.Logger.PropertiesFile.production = log.fifo\n"));
    std::ostringstream errors;
    bool bConfigured = true;
    EXPECT_TRUE(Telvaro::Test::returnsWithoutWriter(
        m_strDir + "/log.fifo", [&] { bConfigured = m_config.configureLogger(errors, RUN_MODE_PRODUCTION); }));
    EXPECT_FALSE(bConfigured);
    EXPECT_EQ(errors.str(),
              "failed to configure logger from file log.fifo. Unable to open for reading: not a regular file");
}

// References inside the properties file resolve against the configuration, so
// ${voxmantle.test.level} becomes ERROR and sets the root level.
TEST_F(GlobalConfigLoggerTest, PropertiesFileReferencesResolveFromTheConfiguration) {
    writeFile("log.properties", "log4cplus.rootLogger = ${voxmantle.test.level}, A\n"
                                "log4cplus.appender.A = log4cplus::NullAppender\n");
    ASSERT_TRUE(loadText(m_config, "voxmantle.test.level = ERROR\n"
                                   "voxmantle.infra.Logger.PropertiesFile.development = log.properties\n"));
    std::ostringstream errors;
    EXPECT_TRUE(m_config.configureLogger(errors, RUN_MODE_DEVELOPMENT)) << errors.str();
    EXPECT_EQ(log4cplus::Logger::getRoot().getLogLevel(), ERROR_LOG_LEVEL);
}

// A root logger with no appender fails with the offending line in the errors, but
// Logger::configurationOK stays true, so a working configuration is still in place.
TEST_F(GlobalConfigLoggerTest, RootWithoutAppenderRestoresTheDefaultConfiguration) {
    ASSERT_TRUE(loadText(m_config, "log4cplus.rootLogger = INFO\n"));
    std::ostringstream errors;
    EXPECT_FALSE(m_config.configureLogger(errors, RUN_MODE_UNDEF));
    EXPECT_EQ(errors.str(), "log4cplus.rootLogger=INFO : Invalid logger configuration. rootLogger has no valid "
                            "appenders.\nlog4cplus.rootLogger=INFO");
    EXPECT_TRUE(Logger::configurationOK());
}

TEST_F(GlobalConfigLoggerTest, CallLogDirectoryConfiguresCallLogging) {
    ParameterTrie source;
    std::istringstream in("log4cplus.rootLogger = INFO, A\nlog4cplus.appender.A = log4cplus::NullAppender\n"
                          "log4cplus.appender.CALL_LOG_APPENDER.Directory = calls\n");
    // Entries are read straight into a ParameterTrie with newline as the separator, bypassing
    // GlobalConfigImpl, to drive the overload that takes a trie.
    source.read(in, nullptr, '\n', true, nullptr, nullptr);
    std::ostringstream errors;
    // A CALL_LOG_APPENDER directory entry configures call logging without any error text.
    EXPECT_TRUE(m_config.configureLogger(source, errors)) << errors.str();
    EXPECT_EQ(errors.str(), "");
}

// ---------------------------------------------------------------------------
// The process-wide configuration and the assertions' abort setting

TEST_F(GlobalConfigTest, ProcessWideViewsShareOneConfiguration) {
    // The read-only and read-write instances are the same object, and a ROConfiguration handle
    // made from the read handle points to it too.
    const TSHandle<GlobalConfig>& hRead = GlobalConfig::getInstance();
    const TSHandle<RWGlobalConfig>& hWrite = RWGlobalConfig::getInstance();
    ASSERT_FALSE(hRead.isNull());
    ASSERT_FALSE(hWrite.isNull());
    EXPECT_EQ(static_cast<GlobalConfig*>(hWrite.get()), hRead.get());
    const TSHandle<ROConfiguration> hView(hRead);
    EXPECT_EQ(hView.get(), static_cast<ROConfiguration*>(hRead.get()));
}

TEST_F(GlobalConfigTest, AbortSettingFollowsTheProcessConfigurationOnly) {
    // Starts from ABORT_UNSET so each later step shows its own effect; the setting is left
    // ABORT_OFF at the end.
    Assertion::sSetAbortSetting(Assertion::ABORT_UNSET);
    RWGlobalConfig& process = *RWGlobalConfig::getInstance();

    // Another configuration object does not touch it.
    ASSERT_TRUE(loadText(m_config, "voxmantle.infra.abortOnAssert = true\n"));
    EXPECT_EQ(Assertion::sGetAbortSetting(), Assertion::ABORT_UNSET);

    // Setting the parameter on the process instance turns aborting on; loading false turns it off,
    // and a non-bool text value returns it to unset.
    EXPECT_TRUE(process.setBoolParameter("voxmantle.infra.abortOnAssert", true));
    EXPECT_EQ(Assertion::sGetAbortSetting(), Assertion::ABORT_ON);
    std::istringstream off("voxmantle.infra.abortOnAssert = false\n");
    EXPECT_TRUE(process.load(off));
    EXPECT_EQ(Assertion::sGetAbortSetting(), Assertion::ABORT_OFF);
    // A text value (stored with a warning) means no abort.
    std::istringstream text("voxmantle.infra.abortOnAssert = sometimes\n");
    EXPECT_TRUE(process.load(text));
    EXPECT_EQ(Assertion::sGetAbortSetting(), Assertion::ABORT_UNSET);

    // setAbortOnAssert changes the setting directly and returns true.
    EXPECT_TRUE(Assertion::setAbortOnAssert(false));
    EXPECT_EQ(Assertion::sGetAbortSetting(), Assertion::ABORT_OFF);
}

// The model reader fails a check, as the interpreter's does for a malformed
// tuple; the check runs with the configuration's write lock held.
bool assertingModelReader(const std::string&, ConfigModelNameValues& out_vNameValues) {
    // A check that always fails, with the text, file and line it reports; whether it aborts
    // depends on the current abort setting.
    Assertion(false, "PyArg_ParseTuple(pyNameValue.ptr(), \"ss\", &szParamName, &szParamValue)", __FILE__, __LINE__);
    out_vNameValues = {{"voxmantle.killTimeoutSec", "21"}};
    return true;
}

TEST_F(GlobalConfigTest, FailedCheckDuringALoadAbortsWithoutDeadlock) {
    // The threadsafe style runs the death test in a fresh execution of the test program, so the
    // process-wide configuration and abort setting start untouched in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child turns aborting on and loads a model URL whose reader fails its check while the
    // load holds the write lock; only death by SIGABRT passes.
    EXPECT_EXIT(
        {
            // A hang ends with SIGALRM, not the SIGABRT expected.
            ::alarm(30);
            Assertion::setAbortOnAssert(true);
            setConfigModelReader(&assertingModelReader);
            RWGlobalConfig::getInstance()->load(std::vector<std::string>{"db://host/sets"});
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

// Shared with lockCheckingModelReader, which has a plain function signature and cannot capture.
// s_bReaderDoneDuringLoad starts true and s_iReadInsideLoad starts at -1, so a callback that never
// ran cannot pass the checks.
GlobalConfigImpl* s_pLockedConfig = nullptr;
std::atomic<bool> s_bReaderDone{false};
std::atomic<bool> s_bReaderDoneDuringLoad{true};
std::thread* s_pReader = nullptr;

std::atomic<int> s_iReadInsideLoad{-1};

// With aborting off, the failed check only logs. A read on the loading thread must return 20
// without blocking. A second thread's read must still be waiting 100 ms later, because the write
// lock is still held. The thread is joined by the test, not here.
bool lockCheckingModelReader(const std::string& in_strUrl, ConfigModelNameValues& out_vNameValues) {
    assertingModelReader(in_strUrl, out_vNameValues);
    // Reading the configuration being loaded, on the loading thread, neither
    // blocks nor gives the write lock away.
    int iValue = -1;
    s_pLockedConfig->getIntParameter("voxmantle.killTimeoutSec", iValue);
    s_iReadInsideLoad = iValue;
    s_pReader = new std::thread([] {
        int iValue = 0;
        s_pLockedConfig->getIntParameter("voxmantle.killTimeoutSec", iValue);
        s_bReaderDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s_bReaderDoneDuringLoad = s_bReaderDone.load();
    return true;
}

TEST_F(GlobalConfigTest, FailedCheckDuringALoadKeepsTheWriteLock) {
    Assertion::sSetAbortSetting(Assertion::ABORT_OFF);
    // 20 is stored before the load, so the read inside the callback can be told apart from the
    // model's answer of 21.
    ASSERT_TRUE(m_config.setIntParameter("voxmantle.killTimeoutSec", 20));
    s_pLockedConfig = &m_config;
    setConfigModelReader(&lockCheckingModelReader);
    EXPECT_TRUE(m_config.load(std::vector<std::string>{"db://host/sets"}));
    ASSERT_NE(s_pReader, nullptr);
    // Joined before s_bReaderDone is checked; once the load ends and releases the lock, the
    // reader's read can finish.
    s_pReader->join();
    delete s_pReader;
    s_pReader = nullptr;
    EXPECT_FALSE(s_bReaderDoneDuringLoad.load());
    EXPECT_EQ(s_iReadInsideLoad.load(), 20);
    EXPECT_TRUE(s_bReaderDone.load());
    EXPECT_TRUE(m_capture.contains(kAssertionLogger, "Assertion failed (PyArg_ParseTuple(", ERROR_LOG_LEVEL));
    // The answer given after the failed check is still stored, so the load completed normally.
    EXPECT_EQ(static_cast<int>(valueOf(m_config, "voxmantle.killTimeoutSec")), 21);
    // Puts the process-wide setting back so later tests start unset.
    Assertion::sSetAbortSetting(Assertion::ABORT_UNSET);
}

// Four reader threads read an int, a string and the whole printed configuration while the main
// thread writes 200 times. Any int outside 0..199 would be a value no writer stored, so each read
// must see a whole value.
TEST_F(GlobalConfigTest, ConcurrentReadersAndWritersSeeWholeValues) {
    std::atomic<bool> bStop{false};
    std::vector<std::thread> vReaders;
    std::atomic<int> iBadReads{0};
    for (int t = 0; t < 4; ++t) {
        vReaders.emplace_back([&] {
            while (!bStop) {
                int iValue = 0;
                // The int is undefined until the first set, so only successful reads are checked.
                if (m_config.getIntParameter("voxmantle.killTimeoutSec", iValue) && (iValue < 0 || iValue >= 200)) {
                    ++iBadReads;
                }
                std::string strMode;
                m_config.getStringParameter("voxmantle.run.mode", strMode);
                std::ostringstream out;
                out << m_config;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        m_config.setIntParameter("voxmantle.killTimeoutSec", i);
        std::istringstream in("voxmantle.run.mode = mode" + std::to_string(i) + "\n");
        m_config.load(in);
    }
    // Set only after all writes, then every reader is joined before the results are read; the
    // final values come from the last iteration, i = 199.
    bStop = true;
    for (std::thread& reader : vReaders) reader.join();
    EXPECT_EQ(iBadReads.load(), 0);
    EXPECT_EQ(static_cast<int>(valueOf(m_config, "voxmantle.killTimeoutSec")), 199);
    EXPECT_EQ(textOf(valueOf(m_config, "voxmantle.run.mode")), "mode199");
}

} // namespace
