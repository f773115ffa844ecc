// Configuration URLs read through the Python configuration model: a module
// "telvaro.infra.ConfigPropertiesModel" of this test's own, written into a
// scratch directory put first on sys.path, answers by the last component of
// the URL.  The interpreter is shared by the cases of this process; the case
// about an interpreter that cannot start runs in a child process.
#include <telvaro/Assertion.h>
#include <telvaro/EmbeddedInterpreter.h>
#include <telvaro/GlobalConfig.h>
#include <telvaro/Logger.h>

#include "ConfigTestUtil.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Telvaro;
using Telvaro::Python::EmbeddedInterpreter;
using Telvaro::Test::LogCapture;

namespace {

typedef ParameterValue PV;

// Logger names and assertion texts below are matched against ERROR records captured during each
// case.
const char* const kLogger = "voxmantle.infra.GlobalConfig";
const char* const kInterpreterLogger = "voxmantle.python.EmbeddedInterpreter";
const char* const kBadPairAssertion =
    "Assertion failed (PyArg_ParseTuple(pyNameValue.ptr(), \"ss\", &szParamName, &szParamValue))";
const char* const kNotStartedAssertion = "Assertion failed (Python::EmbeddedInterpreter::getInstance(). initialize())";

// The model: the URL's last path component chooses the answer.
const char* const kModelSource =
    "def getPropertyNameValuesForGivenSetsAndHostnames(url):\n"
    "    kind = url.split('/')[-1]\n"
    "    if kind == 'set1':\n"
    "        return [('voxmantle.killTimeoutSec', '12'), ('voxmantle.run.mode', 'development'),\n"
    "                ('voxmantle.traceShutdown', 'true'),\n"
    "                ('voxmantle.startup.loadDynLibList', '${voxmantle.run.mode}/libs')]\n"
    "    if kind == 'gen':\n"
    "        return (('voxmantle.exitTimeoutSec', str(i)) for i in range(4, 6))\n"
    "    if kind == 'empty':\n"
    "        return []\n"
    "    if kind == 'equals':\n"
    "        return [('voxmantle.run.mode', 'a=b'), ('voxmantle.startup.loadDynLibList', '=x')]\n"
    "    if kind == 'three':\n"
    "        return [('voxmantle.killTimeoutSec', '1'), ('voxmantle.run.mode', 'a', 'b')]\n"
    "    if kind == 'one':\n"
    "        return [('voxmantle.killTimeoutSec', '1'), ('voxmantle.run.mode',)]\n"
    "    if kind == 'int':\n"
    "        return [('voxmantle.run.mode', 'a'), ('voxmantle.killTimeoutSec', 1)]\n"
    "    if kind == 'list':\n"
    "        return [('voxmantle.killTimeoutSec', '1'), ['voxmantle.run.mode', 'x']]\n"
    "    if kind == 'str':\n"
    "        return [('voxmantle.killTimeoutSec', '1'), 'voxmantle.run.mode=x']\n"
    "    if kind == 'notiterable':\n"
    "        return 5\n"
    "    if kind == 'newline':\n"
    "        return [('voxmantle.killTimeoutSec', '1'),\n"
    "                ('voxmantle.run.mode', 'x\\nvoxmantle.exitTimeoutSec = 6')]\n"
    "    if kind == 'newlinename':\n"
    "        return [('voxmantle.exitTimeoutSec = 6\\nvoxmantle.run.mode', 'x')]\n"
    "    if kind == 'cr':\n"
    "        return [('voxmantle.run.mode', 'x\\rvoxmantle.exitTimeoutSec = 6')]\n"
    "    if kind == 'nul':\n"
    "        return [('voxmantle.run.mode', 'a\\x00b')]\n"
    "    if kind == 'eqname':\n"
    "        return [('voxmantle.killTimeoutSec', '1'), ('voxmantle.exitTimeoutSec=6', '1')]\n"
    "    if kind == 'comment':\n"
    "        return [('voxmantle.killTimeoutSec', '1'), ('#voxmantle.exitTimeoutSec', '6')]\n"
    "    raise LookupError('no such set: ' + url)\n";

using Telvaro::Test::TempDir;

using Telvaro::Test::valueOf;

// Both helpers delegate to `Test::printed`. A configuration holding nothing prints as the empty
// string, which the cases use to check that nothing was stored.
std::string textOf(const PV& in_value) { return Telvaro::Test::printed(in_value); }
std::string writtenForm(const GlobalConfig& in_config) { return Telvaro::Test::printed(in_config); }

class GlobalConfigModelTest : public ::testing::Test {
protected:
    // Runs once for all cases in this fixture, because the interpreter starts only once per
    // process. The model files and `TELVARO` must be in place before `initialize`. The scratch
    // directory is then put first on the search path so this module is imported.
    static void SetUpTestSuite() {
        // TELVARO only has to be set for the interpreter to start; the model
        // comes from a directory of its own, searched first.
        s_pRoot = new TempDir;
        s_pModelDir = new TempDir;
        // The two empty `__init__.py` files make `telvaro` and `telvaro.infra` importable as
        // packages, which the model module's dotted name needs.
        s_pModelDir->write("telvaro/__init__.py", "");
        s_pModelDir->write("telvaro/infra/__init__.py", "");
        s_pModelDir->write("telvaro/infra/ConfigPropertiesModel.py", kModelSource);
        ::setenv("TELVARO", s_pRoot->str().c_str(), 1);
        ASSERT_TRUE(EmbeddedInterpreter::getInstance().initialize());
        ASSERT_TRUE(EmbeddedInterpreter::getInstance().prependToSysPath(s_pModelDir->str().c_str()));
    }
    // Only the temporary directories are released; the interpreter is left running for the rest of
    // the process.
    static void TearDownTestSuite() {
        delete s_pModelDir;
        s_pModelDir = nullptr;
        delete s_pRoot;
        s_pRoot = nullptr;
    }
    // Resets the reader before each case, so a reader replaced in one case cannot leak into the
    // next.
    void SetUp() override { setConfigModelReader(nullptr); }

    static TempDir* s_pRoot;
    static TempDir* s_pModelDir;
    // Created afresh for each case and captures the log records written while that case runs.
    LogCapture m_capture;
};

TempDir* GlobalConfigModelTest::s_pRoot = nullptr;
TempDir* GlobalConfigModelTest::s_pModelDir = nullptr;

TEST_F(GlobalConfigModelTest, ModelPairsAreStoredTyped) {
    GlobalConfigImpl config;
    // `set1` gives four pairs as strings; the typed getters convert them, so `12` reads as an int
    // and `true` as a bool.
    ASSERT_TRUE(config.load(std::vector<std::string>{"db://host/set1"})) << m_capture.dump();

    int iValue = -1;
    EXPECT_TRUE(config.getIntParameter("voxmantle.killTimeoutSec", iValue));
    EXPECT_EQ(iValue, 12);
    bool bValue = false;
    EXPECT_TRUE(config.getBoolParameter("voxmantle.traceShutdown", bValue));
    EXPECT_TRUE(bValue);
    std::string strValue;
    EXPECT_TRUE(config.getStringParameter("voxmantle.run.mode", strValue));
    EXPECT_EQ(strValue, "development");
    // References are resolved as in a file.
    EXPECT_TRUE(config.getStringParameter("voxmantle.startup.loadDynLibList", strValue));
    EXPECT_EQ(strValue, "development/libs");
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Obtained param \"voxmantle.killTimeoutSec\" value: \"12\" from database",
                                   DEBUG_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_EQ(0u, m_capture.count("", "", ERROR_LOG_LEVEL)) << m_capture.dump();
}

TEST_F(GlobalConfigModelTest, AnyIterableAndAnEmptyAnswerAreAccepted) {
    GlobalConfigImpl config;
    // An empty list counts as success and leaves the configuration printing as the empty string.
    EXPECT_TRUE(config.load(std::vector<std::string>{"db://host/empty"}));
    EXPECT_EQ(writtenForm(config), "");
    // `gen` yields `exitTimeoutSec` as 4 and then 5 from a generator, which shows any iterable is
    // accepted. The second value replaces the first.
    EXPECT_TRUE(config.load(std::vector<std::string>{"db://host/gen"})) << m_capture.dump();
    // The generator's later pair wins.
    EXPECT_EQ(static_cast<int>(valueOf(config, "voxmantle.exitTimeoutSec")), 5);
}

TEST_F(GlobalConfigModelTest, TheProcessWideConfigurationLoadsModelUrls) {
    // Loads through the writable singleton and reads through `GlobalConfig::getInstance`; the case
    // expects the value loaded through one to be visible through the other.
    ASSERT_TRUE(RWGlobalConfig::getInstance()->load(std::vector<std::string>{"db://host/set1"})) << m_capture.dump();
    int iValue = -1;
    EXPECT_TRUE(GlobalConfig::getInstance()->getIntParameter("voxmantle.killTimeoutSec", iValue));
    EXPECT_EQ(iValue, 12);
}

TEST_F(GlobalConfigModelTest, AnEqualsSignInAValueStaysInTheValue) {
    GlobalConfigImpl config;
    ASSERT_TRUE(config.load(std::vector<std::string>{"db://host/equals"})) << m_capture.dump();
    EXPECT_EQ(textOf(valueOf(config, "voxmantle.run.mode")), "a=b");
    EXPECT_EQ(textOf(valueOf(config, "voxmantle.startup.loadDynLibList")), "=x");
    // Exactly the two parameters, as the same lines read from a file give.
    GlobalConfigImpl expected;
    // In file form, only the first `=` splits name from value. So `name=a=b` gives `a=b`, and
    // `name==x` gives `=x`, matching the model's pairs.
    std::istringstream in("voxmantle.run.mode=a=b\nvoxmantle.startup.loadDynLibList==x\n");
    ASSERT_TRUE(expected.load(in));
    EXPECT_EQ(writtenForm(config), writtenForm(expected));
}

// Every failing answer fails its URL as a whole: nothing of it is stored,
// not even the good pairs before the bad one, and no extra parameter appears.
TEST_F(GlobalConfigModelTest, ABadAnswerStoresNothing) {
    // One failing model answer, with the logger and the text expected at ERROR that give its
    // reason.
    struct Case {
        const char* szKind;
        const char* szLogger;  // where the reason is told, at ERROR
        const char* szText;
    } const cases[] = {
        {"three", kLogger, kBadPairAssertion},
        {"one", kLogger, kBadPairAssertion},
        {"int", kLogger, kBadPairAssertion},
        {"nul", kLogger, kBadPairAssertion},
        {"newline", kLogger, kBadPairAssertion},
        {"newlinename", kLogger, kBadPairAssertion},
        {"cr", kLogger, kBadPairAssertion},
        {"list", kInterpreterLogger, "TypeError: "},
        {"str", kInterpreterLogger, "TypeError: "},
        {"notiterable", kInterpreterLogger, "TypeError: "},
        {"raises", kInterpreterLogger, "LookupError: no such set: db://host/raises"},
        {"eqname", kLogger, "the configuration model gave a \"=\" in the name"},
        {"comment", kLogger, "the configuration model gave a name that reads as a comment"},
    };
    // Each case gets a new configuration and a cleared capture, so records from an earlier case
    // cannot satisfy a later check.
    for (const Case& c : cases) {
        m_capture.clear();
        GlobalConfigImpl config;
        const std::string strUrl = std::string("db://host/") + c.szKind;
        // The URL ends in `kind`. For `raises`, no branch of the model matches, so the model
        // raises `LookupError`.
        EXPECT_FALSE(config.load(std::vector<std::string>{strUrl})) << c.szKind;
        EXPECT_EQ(writtenForm(config), "") << c.szKind;
        EXPECT_TRUE(m_capture.contains(c.szLogger, c.szText, ERROR_LOG_LEVEL)) << c.szKind << "\n"
                                                                               << m_capture.dump();
        EXPECT_TRUE(m_capture.contains(kLogger, "failed to load configuration URL " + strUrl, ERROR_LOG_LEVEL))
            << c.szKind << "\n"
            << m_capture.dump();
    }
}

TEST_F(GlobalConfigModelTest, AFailingUrlDoesNotStopTheOthers) {
    GlobalConfigImpl config;
    // Loads all three URLs and returns false because two fail. `raises` stores nothing and `set1`
    // stores its pairs. `three` would set `killTimeoutSec` to 1 but is dropped as a whole, so the
    // value stays 12.
    EXPECT_FALSE(config.load(std::vector<std::string>{"db://host/raises", "db://host/set1", "db://host/three"}));
    EXPECT_EQ(static_cast<int>(valueOf(config, "voxmantle.killTimeoutSec")), 12);
    EXPECT_EQ(textOf(valueOf(config, "voxmantle.run.mode")), "development");
}

TEST_F(GlobalConfigModelTest, AReplacedReaderIsUsedAndNullRestoresTheModel) {
    struct Fake {
        // Ignores the URL and always answers with one pair, so any URL loads `killTimeoutSec` as
        // 77.
        static bool read(const std::string&, ConfigModelNameValues& out_vNameValues) {
            out_vNameValues = {{"voxmantle.killTimeoutSec", "77"}};
            return true;
        }
    };
    // `setConfigModelReader` returns the reader it replaces. Because `SetUp` passed null, that
    // reader is `readPythonConfigModel`.
    EXPECT_EQ(setConfigModelReader(&Fake::read), &readPythonConfigModel);
    GlobalConfigImpl config;
    EXPECT_TRUE(config.load(std::vector<std::string>{"db://host/set1"}));
    EXPECT_EQ(static_cast<int>(valueOf(config, "voxmantle.killTimeoutSec")), 77);
    // Passing null returns the fake and brings back the Python model. Loading `set1` again into
    // the same configuration then sets the value back to 12.
    EXPECT_EQ(setConfigModelReader(nullptr), &Fake::read);
    EXPECT_TRUE(config.load(std::vector<std::string>{"db://host/set1"}));
    EXPECT_EQ(static_cast<int>(valueOf(config, "voxmantle.killTimeoutSec")), 12);
}

// ---------------------------------------------------------------------------
// An interpreter that cannot start (child process: start-up is once per
// process, and without TELVARO it does not happen).


void loadWithoutInterpreter() {
    ::unsetenv("TELVARO");
    // The child is expected to start with no interpreter: with the `threadsafe` style it re-runs
    // only this test, so the other fixture's suite set-up never starts one.
    CHILD_CHECK(EmbeddedInterpreter::sGetRuntimeState() == EmbeddedInterpreter::RUNTIME_NOT_STARTED);
    setConfigModelReader(nullptr);
    LogCapture capture;
    GlobalConfigImpl config;
    CHILD_CHECK(!config.load(std::vector<std::string>{"db://host/set1"}));
    CHILD_CHECK(writtenForm(config).empty());
    // Two records are expected: the failed start-up assertion, and the per-URL failure naming the
    // model module that could not run.
    CHILD_CHECK(capture.contains(kLogger, kNotStartedAssertion, ERROR_LOG_LEVEL));
    CHILD_CHECK(capture.hasExact(kLogger,
                                 "failed to load configuration URL db://host/set1 : no Python interpreter is "
                                 "available to run the configuration model telvaro.infra.ConfigPropertiesModel",
                                 ERROR_LOG_LEVEL));
    // Reaching this point exits with status 0, which the `EXPECT_EXIT` below requires.
    std::exit(0);
}

TEST(GlobalConfigModelDeathTest, WithoutAnInterpreterModelUrlsFailClearly) {
    // The `threadsafe` style runs the child as a fresh run of the test program, not as a fork of
    // this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any standard error output; only the exit code decides the result.
    EXPECT_EXIT(loadWithoutInterpreter(), ::testing::ExitedWithCode(0), "");
}

} // namespace
