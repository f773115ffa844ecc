// The embedded interpreter, its thread-safe references and the exported
// helper classes.  Start-up and finalisation are process-wide and happen
// once: the cases about them run in child processes (death-test style
// "threadsafe", a fresh process per case); the others share the interpreter
// of this test process, started with TELVARO pointing at a scratch
// directory.
#include <telvaro/TSPyObjPtr.h>

#include <boost/python/class.hpp>
#include <boost/python/dict.hpp>
#include <boost/python/exec.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/import.hpp>
#include <boost/python/list.hpp>
#include <boost/python/scope.hpp>
#include <boost/python/str.hpp>

#include <telvaro/EmbeddedInterpreter.h>
#include <telvaro/Logger.h>
#include <telvaro/ParameterHashMap.h>
#include <telvaro/PyClassName.h>
#include <telvaro/PyOutputStreamableImpl.h>

#include "LogCapture.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace bp = boost::python;
using namespace Telvaro;
using Telvaro::Python::EmbeddedInterpreter;
using Telvaro::Python::GILStateLock;
using Telvaro::Python::TSPyObjPtr;
using Telvaro::Test::LogCapture;

namespace {

using Telvaro::Test::TempDir;

// Logger names the log captures filter on; each check below matches text on one of these two
// loggers at a given level, either exactly or by substring depending on the capture call used.
const char* const kInterpreterLogger = "voxmantle.python.EmbeddedInterpreter";
const char* const kClassNameLogger = "voxmantle.infra.PyClassName";
const char* const kNoTelvaroMessage =
    "The TELVARO environment variable must be defined to determine the Python sys.path";
const char* const kExceptionPrefix = "Embedded Python Interpreter Exception :\n";



std::string envOrEmpty(const char* in_szName) {
    const char* sz = std::getenv(in_szName);
    return sz ? sz : "";
}

// Takes its own GIL lock so fixtures can call it while holding none; it copies the entries out as
// strings so a snapshot survives later edits of sys.path.
std::vector<std::string> sysPathEntries() {
    GILStateLock gil;
    std::vector<std::string> vEntries;
    bp::list path = EmbeddedInterpreter::getInstance().getSysPath();
    for (bp::ssize_t i = 0; i < bp::len(path); ++i) vEntries.push_back(bp::extract<std::string>(path[i]));
    return vEntries;
}

// Evaluates a Python expression in the main namespace; the caller holds the GIL.
bp::object pyEval(const char* in_szExpression) {
    bp::object ns = *EmbeddedInterpreter::getInstance().getMainNamespaceInstance();
    return bp::eval(in_szExpression, ns, ns);
}

// Globals and locals are the same main-namespace dict, so names bound here (telvaro_marker,
// saved_path, telvaro_stop) are visible to later pyEval and pyExec calls in the same test; the
// caller holds the GIL.
void pyExec(const char* in_szCode) {
    bp::object ns = *EmbeddedInterpreter::getInstance().getMainNamespaceInstance();
    bp::exec(in_szCode, ns, ns);
}

// ===========================================================================
// Bootstrap directories (no interpreter needed)

class EnvGuard {
public:
    explicit EnvGuard(std::vector<const char*> in_vNames) : m_vNames(std::move(in_vNames)) {
        for (const char* szName : m_vNames) {
            const char* szValue = std::getenv(szName);
            m_vSaved.emplace_back(szValue != nullptr, szValue ? szValue : "");
        }
    }
    // Puts back each variable exactly as found: one that was unset is unset again rather than left
    // set to "", so later tests see the same environment.
    ~EnvGuard() {
        for (std::size_t i = 0; i < m_vNames.size(); ++i) {
            if (m_vSaved[i].first) ::setenv(m_vNames[i], m_vSaved[i].second.c_str(), 1);
            else ::unsetenv(m_vNames[i]);
        }
    }

private:
    std::vector<const char*> m_vNames;
    // Parallel to m_vNames: entry i holds the saved state of name i.
    std::vector<std::pair<bool, std::string>> m_vSaved;
};

// The out-dir string only adds a subdirectory under lib; the two Python-2.5 directories never
// depend on it. An empty root is concatenated as is, so every path starts at "/".
TEST(PythonBootstrapPathTest, DirectoriesFromTheEnvironment) {
    EnvGuard env({"TELVARO", "TELVARO_OUTDIR_STRING"});
    struct Case {
        const char* szRoot;
        const char* szOutDir;  // null: unset
        std::vector<std::string> vExpected;
    } const cases[] = {
        {"/opt/x", nullptr, {"/opt/x/lib", "/opt/x/data/Python-2.5/Lib", "/opt/x/Python-2.5/Lib"}},
        {"/opt/x", "dbg", {"/opt/x/lib/dbg", "/opt/x/data/Python-2.5/Lib", "/opt/x/Python-2.5/Lib"}},
        {"", nullptr, {"/lib", "/data/Python-2.5/Lib", "/Python-2.5/Lib"}},
    };
    // Both variables are set or unset on every pass, so no case inherits the previous case's
    // TELVARO_OUTDIR_STRING.
    for (const Case& c : cases) {
        ::setenv("TELVARO", c.szRoot, 1);
        if (c.szOutDir) ::setenv("TELVARO_OUTDIR_STRING", c.szOutDir, 1);
        else ::unsetenv("TELVARO_OUTDIR_STRING");
        // The pre-filled "kept" entry shows the call appends to the vector and never clears it.
        std::vector<std::string> vDirs{"kept"};
        EXPECT_TRUE(EmbeddedInterpreter::sGetBootstrapSysPath(vDirs)) << c.szRoot;
        std::vector<std::string> vExpected{"kept"};
        vExpected.insert(vExpected.end(), c.vExpected.begin(), c.vExpected.end());
        EXPECT_EQ(vExpected, vDirs) << c.szRoot << " " << (c.szOutDir ? c.szOutDir : "(unset)");
    }
}

// Without TELVARO the call returns false, leaves the vector untouched and logs the fixed reason
// exactly once at ERROR.
TEST(PythonBootstrapPathTest, WithoutTelvaroNothingIsAppendedAndTheReasonIsLogged) {
    EnvGuard env({"TELVARO"});
    ::unsetenv("TELVARO");
    LogCapture capture;
    std::vector<std::string> vDirs{"kept"};
    EXPECT_FALSE(EmbeddedInterpreter::sGetBootstrapSysPath(vDirs));
    EXPECT_EQ(std::vector<std::string>{"kept"}, vDirs);
    EXPECT_TRUE(capture.hasExact(kInterpreterLogger, kNoTelvaroMessage, ERROR_LOG_LEVEL)) << capture.dump();
}

// ===========================================================================
// Start-up and end, each in a fresh child process

class PythonStartupDeathTest : public ::testing::Test {
protected:
    // The threadsafe style re-executes the test binary and runs only this test in the child,
    // instead of forking, so the child starts with no interpreter and none of the parent's
    // threads; each start-up case therefore sees a fresh runtime.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs only in the child; reaching std::exit(0) at the end is the success path that EXPECT_EXIT
// checks for.
void startWithoutTelvaroThenWithIt() {
    ::unsetenv("TELVARO");
    ::unsetenv("TELVARO_OUTDIR_STRING");
    ::unsetenv("PYTHONHOME");
    ::setenv("PYTHONPATH", "/previous/value", 1);
    EmbeddedInterpreter& interpreter = EmbeddedInterpreter::getInstance();
    {
        LogCapture capture;
        CHILD_CHECK(!interpreter.initialize());
        CHILD_CHECK(!interpreter.initialize());
        CHILD_CHECK(!interpreter.initializeThread());
        CHILD_CHECK(capture.countExact(kInterpreterLogger, kNoTelvaroMessage, ERROR_LOG_LEVEL) == 3);
        // The state stays RUNTIME_NOT_STARTED, which is what lets the later call with TELVARO set
        // still start Python.
        CHILD_CHECK(EmbeddedInterpreter::sGetRuntimeState() == EmbeddedInterpreter::RUNTIME_NOT_STARTED);
        CHILD_CHECK(interpreter.getMainNamespaceInstance() == nullptr);
        // Operations that need the runtime refuse and log instead of touching Python.
        CHILD_CHECK(!interpreter.appendToSysPath("x"));
        CHILD_CHECK(capture.contains(kInterpreterLogger, "The embedded Python interpreter is not running",
                                     ERROR_LOG_LEVEL));
        // Not running: a reference works without the GIL and holds None.
        TSPyObjPtr none;
        CHILD_CHECK(none.isNull());
    }
    ::setenv("TELVARO", "/opt/x", 1);
    struct sigaction intHandlerBefore;
    CHILD_CHECK(::sigaction(SIGINT, nullptr, &intHandlerBefore) == 0);
    CHILD_CHECK(interpreter.initialize());
    // The three bootstrap directories are each followed by ':', leaving a trailing separator, and
    // the earlier "/previous/value" is replaced, not kept.
    CHILD_CHECK(envOrEmpty("PYTHONPATH") == "/opt/x/lib:/opt/x/data/Python-2.5/Lib:/opt/x/Python-2.5/Lib:");
    // /opt/x holds no Python home: PYTHONHOME stays unset.
    CHILD_CHECK(std::getenv("PYTHONHOME") == nullptr);
    CHILD_CHECK(interpreter.getMainNamespaceInstance() != nullptr);
    // No thread holds the GIL between operations.
    CHILD_CHECK(PyGILState_Check() == 0);
    {
        GILStateLock gil;
        CHILD_CHECK(gil.isLocked());
        // With PYTHONHOME unset and TELVARO holding no Python home, Python's own prefix detection
        // applies; the test expects the system prefix "/usr".
        CHILD_CHECK(bp::extract<std::string>(pyEval("__import__('sys').prefix"))() == "/usr");
        // sys.argv is expected to be exactly [''].
        CHILD_CHECK(bp::extract<bool>(pyEval("__import__('sys').argv == ['']"))());
        CHILD_CHECK(bp::extract<bool>(pyEval("'/opt/x/lib' in __import__('sys').path"))());
        // The standard library is there.
        CHILD_CHECK(bp::extract<int>(pyEval("__import__('json').loads('[1, 2]')[1]"))() == 2);
        // Python installed no signal handler: the program keeps SIGINT.
        struct sigaction action;
        CHILD_CHECK(::sigaction(SIGINT, nullptr, &action) == 0);
        CHILD_CHECK(action.sa_handler == intHandlerBefore.sa_handler);
        // The main thread imports threading: finalisation at exit must not trip on it.
        pyExec("import threading");
    }
    // std::exit runs atexit handlers and static destructors, so finalisation happens here with the
    // threading module imported by the main thread.
    std::exit(0);
}

TEST_F(PythonStartupDeathTest, TelvaroIsRequiredAndALaterCallSucceeds) {
    EXPECT_EXIT(startWithoutTelvaroThenWithIt(), ::testing::ExitedWithCode(0), "");
}

// A PYTHONHOME given by the caller survives start-up unchanged even though TELVARO is also set.
void startWithPythonHomeSet() {
    ::setenv("TELVARO", "/opt/x", 1);
    ::setenv("PYTHONHOME", "/usr", 1);
    CHILD_CHECK(EmbeddedInterpreter::getInstance().initialize());
    CHILD_CHECK(envOrEmpty("PYTHONHOME") == "/usr");
    std::exit(0);
}

TEST_F(PythonStartupDeathTest, AGivenPythonHomeIsKept) {
    EXPECT_EXIT(startWithPythonHomeSet(), ::testing::ExitedWithCode(0), "");
}

// TELVARO holding a Python home (its standard library reached through a
// link) becomes PYTHONHOME.
void startWithPythonHomeInTelvaro() {
    // Builds a TELVARO root shaped like a Python home: for Python 3.11 it makes
    // root/lib/python3.11 as a link to /usr/lib/python3.11.
    TempDir root;
    std::filesystem::create_directories(root.path() / "lib");
    const std::string strVersion = "python" + std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
    std::filesystem::create_directory_symlink("/usr/lib/" + strVersion, root.path() / "lib" / strVersion);
    ::setenv("TELVARO", root.str().c_str(), 1);
    ::unsetenv("PYTHONHOME");
    CHILD_CHECK(EmbeddedInterpreter::getInstance().initialize());
    CHILD_CHECK(envOrEmpty("PYTHONHOME") == root.str());
    {
        GILStateLock gil;
        CHILD_CHECK(bp::extract<std::string>(pyEval("__import__('sys').prefix"))() == root.str());
    }
    std::exit(0);
}

TEST_F(PythonStartupDeathTest, APythonHomeInTelvaroBecomesPythonHome) {
    EXPECT_EXIT(startWithPythonHomeInTelvaro(), ::testing::ExitedWithCode(0), "");
}

// A home without a usable standard library: Python refuses to start.  That
// is reported, and never tried again (a half-started runtime cannot be).
void startWithBrokenPythonHome() {
    // An empty scratch directory used as both TELVARO and PYTHONHOME has no standard library, so
    // Python itself refuses to start.
    TempDir root;
    ::setenv("TELVARO", root.str().c_str(), 1);
    ::setenv("PYTHONHOME", root.str().c_str(), 1);
    LogCapture capture;
    CHILD_CHECK(!EmbeddedInterpreter::getInstance().initialize());
    CHILD_CHECK(capture.contains(kInterpreterLogger, "Failed to start the embedded Python interpreter : ",
                                 ERROR_LOG_LEVEL));
    // The failure is recorded process-wide as RUNTIME_FAILED.
    CHILD_CHECK(EmbeddedInterpreter::sGetRuntimeState() == EmbeddedInterpreter::RUNTIME_FAILED);
    CHILD_CHECK(!EmbeddedInterpreter::getInstance().initialize());
    CHILD_CHECK(capture.contains(kInterpreterLogger, "failed to start before; it is not started again", ERROR_LOG_LEVEL));
    // Nothing that would need the runtime is attempted.
    CHILD_CHECK(PyClassName("os.Thing").getNewInstance().isNull());
    ParameterHashMap config;
    CHILD_CHECK(!EmbeddedInterpreter::getInstance().configure(config));
    Python::ConfigNameValueVector vPairs;
    CHILD_CHECK(Python::getConfigModelNameValues("db://x/y", vPairs) == Python::CONFIG_MODEL_NOT_STARTED);
    std::_Exit(0);  // Python's half-made runtime is not ours to clean up
}

TEST_F(PythonStartupDeathTest, APythonThatCannotStartIsReportedOnce) {
    EXPECT_EXIT(startWithBrokenPythonHome(), ::testing::ExitedWithCode(0), "");
}

// Many threads ask for the interpreter at once, some through references.
void startFromManyThreads() {
    // An empty scratch directory is enough here: start-up only needs TELVARO to be defined, not to
    // hold anything.
    TempDir root;
    ::setenv("TELVARO", root.str().c_str(), 1);
    EmbeddedInterpreter& interpreter = EmbeddedInterpreter::getInstance();
    std::atomic<int> failures(0);
    // Every thread spins on this flag until all eight exist, so their first calls overlap as much
    // as possible.
    std::atomic<bool> go(false);
    std::vector<std::thread> vThreads;
    for (int i = 0; i < 8; ++i) {
        vThreads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            // Odd threads call initialize and even ones initializeThread; whichever runs first
            // must start the interpreter, and all eight must report success.
            const bool bStarted = (i % 2) ? interpreter.initialize() : interpreter.initializeThread();
            if (!bStarted) ++failures;
            // Declared before the lock, so it is destroyed after the lock is released: the
            // reference is dropped on a thread holding no GIL, which TSPyObjPtr must manage
            // itself.
            TSPyObjPtr ref;
            GILStateLock gil;
            if (!gil.isLocked()) ++failures;
            else ref = pyEval("40 + 2");
        });
    }
    go.store(true);
    for (std::thread& t : vThreads) t.join();
    // Counts both failed start-up calls and GIL locks that did not take.
    CHILD_CHECK(failures.load() == 0);
    {
        GILStateLock gil;
        pyExec("telvaro_marker = 7\nimport sys\nfirst_hook = sys.excepthook");
    }
    // A later start-up call changes nothing: the marker and the hook stay.
    CHILD_CHECK(interpreter.initialize());
    CHILD_CHECK(interpreter.initializeThread());
    {
        GILStateLock gil;
        CHILD_CHECK(bp::extract<int>(pyEval("telvaro_marker"))() == 7);
        CHILD_CHECK(bp::extract<bool>(pyEval("sys.excepthook is first_hook"))());
        CHILD_CHECK(bp::extract<std::string>(pyEval("sys.excepthook.__name__"))() == "telvaro_excepthook");
    }
    // After all threads end, none of them (nor the main thread) is left holding the GIL.
    CHILD_CHECK(PyGILState_Check() == 0);
    std::exit(0);
}

TEST_F(PythonStartupDeathTest, ConcurrentFirstCallsStartTheInterpreterOnce) {
    EXPECT_EXIT(startFromManyThreads(), ::testing::ExitedWithCode(0), "");
}

// The interpreter ends with its object; references that outlive it are
// dropped without touching the finalised interpreter, and it is not
// started again.
void endTheInterpreterThenUseReferences() {
    TempDir root;
    ::setenv("TELVARO", root.str().c_str(), 1);
    EmbeddedInterpreter& interpreter = EmbeddedInterpreter::getInstance();
    CHILD_CHECK(interpreter.initialize());
    TSPyObjPtr* pList = nullptr;
    TSPyObjPtr* pNone = new TSPyObjPtr;
    {
        GILStateLock gil;
        // Made under the GIL, so this reference owns a real list when the interpreter ends.
        pList = new TSPyObjPtr(pyEval("[1, 2, 3]"));
    }
    // What the ACE object manager does at exit.
    delete &interpreter;
    // The static queries need no instance: they report the process-wide state after the
    // singleton's destructor finalised Python.
    CHILD_CHECK(EmbeddedInterpreter::sIsPythonFinalised());
    CHILD_CHECK(!EmbeddedInterpreter::sIsPythonUsable());
    {
        GILStateLock gil;
        // After finalisation the lock object exists but does not take the GIL; isLocked is how
        // callers can tell.
        CHILD_CHECK(!gil.isLocked());
    }
    // Releasing the list now must not call into the finalised runtime; the same holds for emptying
    // and deleting the None reference next.
    delete pList;
    *pNone = 0;
    delete pNone;
    // Python is not started again, whatever object asks.
    LogCapture capture;
    // A brand-new EmbeddedInterpreter object also refuses: finalisation is process-wide, not tied
    // to the deleted object.
    EmbeddedInterpreter another;
    CHILD_CHECK(!another.initialize());
    CHILD_CHECK(capture.contains(kInterpreterLogger, "has been finalised", ERROR_LOG_LEVEL));
    // The registry still names the deleted object: skip the exit clean-up.
    std::_Exit(0);
}

TEST_F(PythonStartupDeathTest, ReferencesOutlivingTheInterpreterAreSafe) {
    EXPECT_EXIT(endTheInterpreterThenUseReferences(), ::testing::ExitedWithCode(0), "");
}

// A Python exception raised inside Python's own code at exit (an atexit
// function) and one printed just before: both go to the log, the process
// ends normally.
void exceptionThenExit() {
    TempDir root;
    ::setenv("TELVARO", root.str().c_str(), 1);
    CHILD_CHECK(EmbeddedInterpreter::getInstance().initialize());
    {
        GILStateLock gil;
        try {
            pyExec("raise SystemExit(3)");
        } catch (const bp::error_already_set&) {
            EmbeddedInterpreter::getInstance().logLastPyException();
        }
        CHILD_CHECK(PyErr_Occurred() == nullptr);
    }
    // Printing after the SystemExit shows control returned here; the exit code 0 comes from the
    // explicit std::exit below, not from Python's 3.
    std::printf("still running\n");
    std::fflush(stdout);
    std::exit(0);
}

TEST_F(PythonStartupDeathTest, SystemExitRaisedInPythonDoesNotEndTheProgram) {
    EXPECT_EXIT(exceptionThenExit(), ::testing::ExitedWithCode(0), "");
}

// ===========================================================================
// The shared interpreter of this process

class PythonInterpreterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!s_pRoot) s_pRoot = new TempDir;
        ::setenv("TELVARO", s_pRoot->str().c_str(), 1);
        ASSERT_TRUE(EmbeddedInterpreter::getInstance().initialize());
    }

    // Snapshot of sys.path, restored by TearDown whatever the test did to it.
    void SetUp() override { m_vSavedPath = sysPathEntries(); }

    // Empties and refills the list that getSysPath returns, editing it in place rather than
    // binding sys.path to a new list.
    void TearDown() override {
        // Leave sys.path as found, so later imports still find the library.
        GILStateLock gil;
        bp::list path = EmbeddedInterpreter::getInstance().getSysPath();
        while (bp::len(path) > 0) path.pop();
        for (const std::string& strEntry : m_vSavedPath) path.append(strEntry);
        // Also checks that the test left no Python error pending under this GIL.
        EXPECT_EQ(0, PyErr_Occurred() != nullptr);
    }

    static EmbeddedInterpreter& interpreter() { return EmbeddedInterpreter::getInstance(); }

    static TempDir* s_pRoot;
    std::vector<std::string> m_vSavedPath;
};

TempDir* PythonInterpreterTest::s_pRoot = nullptr;

// After the reset the list is empty; appends keep duplicates and the empty string, prepend goes
// first, and a null string returns false without changing anything (still 4 entries).
TEST_F(PythonInterpreterTest, SysPathEditing) {
    ASSERT_TRUE(interpreter().resetSysPath());
    EXPECT_TRUE(sysPathEntries().empty());
    EXPECT_TRUE(interpreter().appendToSysPath("b"));
    EXPECT_TRUE(interpreter().appendToSysPath("b"));  // duplicates are not checked
    EXPECT_TRUE(interpreter().prependToSysPath("a"));
    EXPECT_TRUE(interpreter().appendToSysPath(""));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "b", ""}), sysPathEntries());
    EXPECT_FALSE(interpreter().appendToSysPath(nullptr));
    EXPECT_FALSE(interpreter().prependToSysPath(nullptr));
    EXPECT_EQ(4u, sysPathEntries().size());
}

// With sys.path rebound to a tuple, both calls throw error_already_set rather than returning
// false; they are made without the GIL, so each takes it itself.
TEST_F(PythonInterpreterTest, ASysPathThatIsNotAListIsAPythonError) {
    {
        GILStateLock gil;
        pyExec("import sys\nsaved_path = sys.path\nsys.path = ('a', 'b')");
    }
    EXPECT_THROW(interpreter().resetSysPath(), bp::error_already_set);
    EXPECT_THROW(interpreter().appendToSysPath("c"), bp::error_already_set);
    // The error is still pending from the last throw and is cleared before the original list is
    // rebound.
    GILStateLock gil;
    PyErr_Clear();
    pyExec("sys.path = saved_path\ndel saved_path");
}

struct ConfigureCase {
    const char* szName;
    const char* szSysPath;  // null: parameter absent
    int iUseChecker;        // -1: absent, else 0/1
    bool bExpected;
    std::vector<std::string> vExpectedPath;  // empty with szSysPath null: unchanged
    // Null means no log check; otherwise the text is matched as a substring at expectedLevel.
    const char* szExpectedLog;
    LogLevel expectedLevel;
};

// Lets gtest print a failing parameter by its case name rather than as raw bytes.
void PrintTo(const ConfigureCase& in_case, std::ostream* out) { *out << in_case.szName; }

// Reuses the shared interpreter and the sys.path restore of PythonInterpreterTest for each
// parameter.
class PythonConfigureTest : public PythonInterpreterTest, public ::testing::WithParamInterface<ConfigureCase> {};

TEST_P(PythonConfigureTest, AppliesTheParameters) {
    const ConfigureCase& c = GetParam();
    ParameterHashMap config;
    if (c.szSysPath) config.setStringParameter("voxmantle.python.sys.path", c.szSysPath);
    if (c.iUseChecker >= 0) config.setBoolParameter("voxmantle.python.useChecker", c.iUseChecker != 0);
    const std::vector<std::string> vBefore = sysPathEntries();
    LogCapture capture;
    EXPECT_EQ(c.bExpected, interpreter().configure(config));
    // When the path parameter is given it replaces the whole of sys.path; when absent, sys.path
    // must be exactly as before.
    EXPECT_EQ(c.szSysPath ? c.vExpectedPath : vBefore, sysPathEntries());
    if (c.szExpectedLog) {
        EXPECT_TRUE(capture.contains(kInterpreterLogger, c.szExpectedLog, c.expectedLevel)) << capture.dump();
    }
}

// Splitting is on commas only: "a,,b" gives {"a","","b"}, " a , b" keeps its spaces as {" a ","
// b"}, and "" gives one empty entry. A missing useChecker makes configure return false yet the
// path is still applied first; useChecker true with no pychecker module only warns.
INSTANTIATE_TEST_SUITE_P(
    Cases, PythonConfigureTest,
    ::testing::Values(
        ConfigureCase{"EmptyEntriesKept", "a,,b", 0, true, {"a", "", "b"}, nullptr, NOT_SET_LOG_LEVEL},
        ConfigureCase{"NothingTrimmed", " a , b", 0, true, {" a ", " b"}, nullptr, NOT_SET_LOG_LEVEL},
        ConfigureCase{"EmptyValueIsOneEmptyEntry", "", 0, true, {""}, nullptr, NOT_SET_LOG_LEVEL},
        ConfigureCase{"PathAbsent", nullptr, 0, true, {},
                      "The parameter voxmantle.python.sys.path is not defined.", DEBUG_LOG_LEVEL},
        ConfigureCase{"CheckerAbsentFailsAfterThePath", "x,y", -1, false, {"x", "y"}, nullptr, NOT_SET_LOG_LEVEL},
        ConfigureCase{"CheckerOnOnlyWarns", "x", 1, true, {"x"},
                      "voxmantle.python.useChecker is true but the pychecker module does not exist", WARN_LOG_LEVEL}),
    [](const ::testing::TestParamInfo<ConfigureCase>& in_info) { return in_info.param.szName; });

TEST_F(PythonInterpreterTest, AConfigurationValueOfAnotherTypeCountsAsAbsent) {
    ParameterHashMap config;
    config.setIntParameter("voxmantle.python.sys.path", 5);
    config.setStringParameter("voxmantle.python.useChecker", "true");
    const std::vector<std::string> vBefore = sysPathEntries();
    EXPECT_FALSE(interpreter().configure(config));
    EXPECT_EQ(vBefore, sysPathEntries());
}

// ---------------------------------------------------------------------------
// Exceptions reach the log through the native hook

TEST_F(PythonInterpreterTest, TheHookIsInstalledAndItsHelpersAreGone) {
    // After installation, only __telvaro_native_excepthook__ stays in the main namespace; the
    // helper names telvaro_excepthook and sys that the installing script used are gone.
    ASSERT_TRUE(interpreter().replaceExceptionHook());
    GILStateLock gil;
    EXPECT_EQ("telvaro_excepthook", bp::extract<std::string>(pyEval("__import__('sys').excepthook.__name__"))());
    bp::object ns = *interpreter().getMainNamespaceInstance();
    EXPECT_TRUE(bp::extract<bool>(pyEval("'__telvaro_native_excepthook__' in globals()"))());
    EXPECT_FALSE(bp::extract<bool>(pyEval("'telvaro_excepthook' in globals()"))());
    EXPECT_FALSE(bp::extract<bool>(pyEval("'sys' in globals()"))());
}

TEST_F(PythonInterpreterTest, APendingExceptionIsLoggedThroughTheHook) {
    LogCapture capture;
    {
        GILStateLock gil;
        try {
            pyExec("def telvaro_fails():\n    raise ValueError('boom')\ntelvaro_fails()\n");
            // Reached only if exec did not throw.
            ADD_FAILURE() << "no exception";
        } catch (const bp::error_already_set&) {
            interpreter().logLastPyException();
        }
        EXPECT_EQ(nullptr, PyErr_Occurred());
        // Printed without being kept as the last exception.
        EXPECT_FALSE(bp::extract<bool>(pyEval("hasattr(__import__('sys'), 'last_value')"))());
    }
    // Exactly one event: the prefix, then the standard traceback header, then frames, ending with
    // the exception line without a trailing newline.
    const auto events = capture.find(kInterpreterLogger, kExceptionPrefix, ERROR_LOG_LEVEL);
    ASSERT_EQ(1u, events.size()) << capture.dump();
    const std::string& strText = events[0].strMessage;
    EXPECT_THAT(strText, ::testing::StartsWith(std::string(kExceptionPrefix) + "Traceback (most recent call last):\n"));
    EXPECT_THAT(strText, ::testing::HasSubstr("in telvaro_fails"));
    EXPECT_THAT(strText, ::testing::EndsWith("ValueError: boom"));  // no trailing newline
}

// Each thread takes the GIL through its own lock, raises a distinct KeyError and logs it; each
// message must appear exactly once, so no thread's exception is lost or logged twice.
TEST_F(PythonInterpreterTest, ExceptionsFromAnyThreadReachTheLog) {
    LogCapture capture;
    std::vector<std::thread> vThreads;
    for (int i = 0; i < 4; ++i) {
        vThreads.emplace_back([i] {
            GILStateLock gil;
            try {
                pyExec(("raise KeyError('thread " + std::to_string(i) + "')").c_str());
            } catch (const bp::error_already_set&) {
                EmbeddedInterpreter::getInstance().logLastPyException();
            }
        });
    }
    for (std::thread& t : vThreads) t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(1u, capture.count(kInterpreterLogger, "KeyError: 'thread " + std::to_string(i) + "'", ERROR_LOG_LEVEL))
            << capture.dump();
    }
}

TEST_F(PythonInterpreterTest, NothingPendingPrintsNothing) {
    LogCapture capture;
    // Called with no exception pending and without holding the GIL; nothing carrying the exception
    // prefix may be logged.
    interpreter().logLastPyException();
    EXPECT_EQ(0u, capture.count(kInterpreterLogger, kExceptionPrefix)) << capture.dump();
}

TEST_F(PythonInterpreterTest, AHookScriptThatFailsIsReportedAndTheOldHookStays) {
    LogCapture capture;
    {
        GILStateLock gil;
        // Without builtins the script's imports fail.
        pyExec("import builtins as telvaro_saved_builtins");
    }
    bp::object ns;
    {
        GILStateLock gil;
        ns = *interpreter().getMainNamespaceInstance();
        // With an empty __builtins__ in the main namespace, the hook-installing script cannot
        // import anything and fails.
        ns["__builtins__"] = bp::dict();
    }
    EXPECT_TRUE(interpreter().replaceExceptionHook());
    {
        GILStateLock gil;
        // Restores builtins, deletes the temporary name and drops ns while still holding the GIL,
        // so its reference is released with the lock held.
        ns["__builtins__"] = ns["telvaro_saved_builtins"];
        bp::api::delitem(ns, "telvaro_saved_builtins");
        ns = bp::object();
    }
    EXPECT_TRUE(capture.hasExact(kInterpreterLogger,
                                 "Failed to install the telvaro excepthook in the Python embedded interpreter",
                                 ERROR_LOG_LEVEL))
        << capture.dump();
    // The script's error itself went through the hook in place.
    EXPECT_EQ(1u, capture.count(kInterpreterLogger, kExceptionPrefix, ERROR_LOG_LEVEL)) << capture.dump();
    GILStateLock gil;
    EXPECT_EQ("telvaro_excepthook", bp::extract<std::string>(pyEval("__import__('sys').excepthook.__name__"))());
}

TEST_F(PythonInterpreterTest, AHookReplacedAgainStillLogs) {
    // Installing a second time must leave a working hook: a ZeroDivisionError is still logged
    // exactly once.
    EXPECT_TRUE(interpreter().replaceExceptionHook());
    LogCapture capture;
    GILStateLock gil;
    try {
        pyExec("1 / 0");
    } catch (const bp::error_already_set&) {
        interpreter().logLastPyException();
    }
    EXPECT_EQ(1u, capture.count(kInterpreterLogger, "ZeroDivisionError: division by zero", ERROR_LOG_LEVEL));
}

// The native hook is called directly, with no interpreter involved: the text is logged as given
// after the prefix, and null logs the prefix alone.
TEST(PythonExceptHookTest, TheNativeHookLogsTheTextAsGiven) {
    LogCapture capture;
    Python::excepthook("Traceback:\n  line\nError: x");
    Python::excepthook(nullptr);
    EXPECT_TRUE(capture.hasExact(kInterpreterLogger, std::string(kExceptionPrefix) + "Traceback:\n  line\nError: x",
                                 ERROR_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(kInterpreterLogger, kExceptionPrefix, ERROR_LOG_LEVEL));
}

// ---------------------------------------------------------------------------
// Threads

// Many threads call into Python and share references without holding the
// GIL themselves; a Python thread runs at the same time.  Lost or extra
// reference counts would show in the shared object's count.
TEST_F(PythonInterpreterTest, ThreadsCallIntoPythonAndShareReferences) {
    const int kThreads = 8;
    const int kIterations = 300;
    TSPyObjPtr shared;
    Py_ssize_t initialCount = 0;
    {
        GILStateLock gil;
        shared = pyEval("['shared', 'list']");
        initialCount = Py_REFCNT(shared.ptr());
        // A Python thread spins until telvaro_stop is set, so the GIL is contended for the whole
        // test.
        pyExec("import threading\n"
               "telvaro_stop = threading.Event()\n"
               "def telvaro_spin():\n"
               "    n = 0\n"
               "    while not telvaro_stop.is_set():\n"
               "        n = sum(range(100))\n"
               "telvaro_thread = threading.Thread(target=telvaro_spin)\n"
               "telvaro_thread.start()\n");
    }
    std::atomic<int> failures(0);
    std::vector<std::thread> vThreads;
    for (int t = 0; t < kThreads; ++t) {
        vThreads.emplace_back([&, t] {
            for (int i = 0; i < kIterations; ++i) {
                // Copy, assign, empty and reassign all happen without the GIL; TSPyObjPtr must do
                // its own locking for each count change.
                TSPyObjPtr copy(shared);
                TSPyObjPtr other;
                other = copy;
                other = 0;
                other = shared;
                {
                    GILStateLock gil;
                    // Each evaluation has a known answer, e.g. t=3, i=7 evaluates "3 * 7" and must
                    // give 21.
                    const long lExpected = static_cast<long>(t) * i;
                    const std::string strExpression = std::to_string(t) + " * " + std::to_string(i);
                    // A fresh dict per evaluation, so the threads share no Python namespace.
                    bp::dict scope;
                    const bp::object result = bp::eval(strExpression.c_str(), scope, scope);
                    if (bp::extract<long>(result)() != lExpected) ++failures;
                }
                // Repeated thread initialisation must be harmless: with 300 iterations it runs 6
                // times per thread (i = 0, 50, ..., 250); its result is not checked here.
                if (i % 50 == 0) EmbeddedInterpreter::getInstance().initializeThread();
            }
        });
    }
    for (std::thread& th : vThreads) th.join();
    {
        GILStateLock gil;
        pyExec("telvaro_stop.set()\ntelvaro_thread.join()");
        // Equal counts mean every increment made by the copies was matched by a decrement.
        EXPECT_EQ(initialCount, Py_REFCNT(shared.ptr()));
    }
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, PyGILState_Check());
}

// ---------------------------------------------------------------------------
// TSPyObjPtr

TEST_F(PythonInterpreterTest, AReferenceReleasedOnAnotherThreadFreesItsObject) {
    TSPyObjPtr* pOnly = nullptr;
    TSPyObjPtr weak;
    {
        GILStateLock gil;
        pyExec("class TelvaroThing:\n    pass\n");
        pOnly = new TSPyObjPtr(pyEval("TelvaroThing()"));
        // A weak reference does not keep the object alive, so pOnly holds the only strong
        // reference.
        weak = bp::import("weakref").attr("ref")(*pOnly);
    }
    std::thread([pOnly] { delete pOnly; }).join();  // this thread never held the GIL
    GILStateLock gil;
    EXPECT_TRUE(bp::object(weak()).is_none());
}

TEST_F(PythonInterpreterTest, AssignmentAndEmptying) {
    TSPyObjPtr a;
    EXPECT_TRUE(a.isNull());
    {
        GILStateLock gil;
        a = pyEval("[1]");
    }
    TSPyObjPtr b(a);
    EXPECT_EQ(a.ptr(), b.ptr());
    // Self-assignment leaves the pointer as it was.
    b = b;  // nothing happens
    EXPECT_EQ(a.ptr(), b.ptr());

    LogCapture capture;
    // Assigning a non-zero integer is rejected: the pointer is unchanged and an assertion failure
    // naming the TSPyObjPtr file is logged once.
    b = 1;
    EXPECT_EQ(a.ptr(), b.ptr());
    const auto failures = capture.find("", "Assertion failed (iZero == 0)");
    ASSERT_EQ(1u, failures.size()) << capture.dump();
    EXPECT_THAT(failures[0].strMessage, ::testing::HasSubstr("file=TSPyObjPtr"));

    // Zero is the one integer accepted, and it empties the reference like setToNull.
    b = 0;
    EXPECT_TRUE(b.isNull());
    a.setToNull();
    EXPECT_TRUE(a.isNull());
}

TEST_F(PythonInterpreterTest, AReferenceKeepsItsObjectAliveAfterOthersGo) {
    TSPyObjPtr keeper;
    {
        TSPyObjPtr temp;
        {
            GILStateLock gil;
            temp = pyEval("{'k': 'v'}");
        }
        // keeper takes its own reference, so the dict survives temp's destruction at the end of
        // this block.
        keeper = temp;
    }
    GILStateLock gil;
    EXPECT_EQ("v", bp::extract<std::string>(keeper["k"])());
    // Assigning a reference's own object through a plain object is harmless.
    bp::object same = keeper;
    keeper = same;
    EXPECT_EQ("v", bp::extract<std::string>(keeper["k"])());
}

// ---------------------------------------------------------------------------
// PyClassName

struct ClassNameCase {
    const char* szName;
    std::vector<std::string> vModules;
    const char* szClassName;
    const char* szModules;
};

// Empty dot-separated segments are dropped, the last remaining one is the class and the rest are
// modules: "a..C." gives modules {a} and class C, "..." gives nothing, and null behaves like "".
TEST(PyClassNameTest, SplitsTheDottedName) {
    const ClassNameCase cases[] = {
        {"a.b.C", {"a", "b"}, "C", "a.b"},
        {"C", {}, "C", ""},
        {"a..C.", {"a"}, "C", "a"},
        {"...", {}, "", ""},
        {"", {}, "", ""},
        {nullptr, {}, "", ""},
    };
    for (const ClassNameCase& c : cases) {
        const PyClassName name(c.szName);
        const char* szShown = c.szName ? c.szName : "(null)";
        EXPECT_EQ(c.vModules, name.getModules()) << szShown;
        EXPECT_EQ(c.szClassName, name.getClassName()) << szShown;
        EXPECT_EQ(c.szModules, name.getModulesAsString()) << szShown;
    }
}

TEST(PyClassNameTest, ANameWithoutModuleMakesNoInstance) {
    LogCapture capture;
    // A single segment has no module, so the name check alone rejects it with the exact message
    // below.
    const TSPyObjPtr instance = PyClassName("C").getNewInstance();
    EXPECT_TRUE(instance.isNull());
    EXPECT_TRUE(capture.hasExact(kClassNameLogger,
                                 "Error instanciating Python class \"C\". Name must be in "
                                 "\"[Modules.]ModuleName.ClassName\" format, ie at least one module must be "
                                 "provided, none given here.",
                                 ERROR_LOG_LEVEL))
        << capture.dump();
}

class PyClassNameInstanceTest : public PythonInterpreterTest {
protected:
    void SetUp() override {
        PythonInterpreterTest::SetUp();
        m_dir.write("telvaro_cn_pkg/__init__.py", "");
        m_dir.write("telvaro_cn_pkg/widgets.py",
                    "class Widget:\n"
                    "    def __init__(self):\n"
                    "        self.value = 42\n"
                    "class Broken:\n"
                    "    def __init__(self):\n"
                    "        raise RuntimeError('cannot build')\n");
        // Prepended so the scratch package is found before anything else on sys.path; the base
        // TearDown removes the entry again.
        interpreter().prependToSysPath(m_dir.str().c_str());
    }
    TempDir m_dir;
};

TEST_F(PyClassNameInstanceTest, MakesAnInstanceOfTheClass) {
    const TSPyObjPtr instance = PyClassName("telvaro_cn_pkg.widgets.Widget").getNewInstance();
    GILStateLock gil;
    ASSERT_FALSE(instance.isNull());
    EXPECT_EQ(42, bp::extract<int>(instance.attr("value"))());
    EXPECT_EQ("Widget", bp::extract<std::string>(instance.attr("__class__").attr("__name__"))());
}

// A missing package is reported on the class-name logger; a missing attribute and a failing
// constructor come from Python and are logged as exceptions on the interpreter logger. Each leaves
// no pending error.
TEST_F(PyClassNameInstanceTest, FailuresGiveNoneAndAreLogged) {
    struct Case {
        const char* szName;
        const char* szLogger;
        const char* szText;
    } const cases[] = {
        {"telvaro_no_such_pkg.Widget", kClassNameLogger, "Invalid Python module name: \"telvaro_no_such_pkg\""},
        {"telvaro_cn_pkg.widgets.Missing", kInterpreterLogger,
         "AttributeError: module 'telvaro_cn_pkg.widgets' has no attribute 'Missing'"},
        {"telvaro_cn_pkg.widgets.Broken", kInterpreterLogger, "RuntimeError: cannot build"},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        const TSPyObjPtr instance = PyClassName(c.szName).getNewInstance();
        EXPECT_TRUE(instance.isNull()) << c.szName;
        EXPECT_EQ(1u, capture.count(c.szLogger, c.szText, ERROR_LOG_LEVEL)) << c.szName << "\n" << capture.dump();
        GILStateLock gil;
        EXPECT_EQ(nullptr, PyErr_Occurred()) << c.szName;
    }
    // A class that failed is kept as the last exception.
    GILStateLock gil;
    EXPECT_THAT(bp::extract<std::string>(pyEval("repr(__import__('sys').last_value)"))(),
                ::testing::HasSubstr("cannot build"));
}

// ---------------------------------------------------------------------------
// Classes exported to Python

class Greeting : public PyOutputStreamableImpl {
public:
    explicit Greeting(std::string in_strText) : m_strText(std::move(in_strText)) {}
    std::ostream& write(std::ostream& out) const override { return out << "Greeting(" << m_strText << ")"; }

private:
    std::string m_strText;
};

TEST_F(PythonInterpreterTest, ExportedClassesWorkFromPython) {
    GILStateLock gil;
    bp::object module(bp::handle<>(PyModule_New("telvaro_exports")));
    {
        // While this scope object lives, the exported classes are defined inside the new module
        // instead of the current scope.
        bp::scope inModule(module);
        PyOutputStreamableImpl::exportToPython();
        PyClassName::exportToPython();
        // Registered with no_init, so Python can use existing Greetings but not construct them.
        bp::class_<Greeting, bp::bases<PyOutputStreamableImpl>, boost::noncopyable>("Greeting", bp::no_init);
    }
    bp::object ns = *interpreter().getMainNamespaceInstance();
    ns["telvaro_exports"] = module;

    Greeting hello("hello");
    Greeting bad(std::string("caf\xe9"));  // not UTF-8
    ns["telvaro_hello"] = bp::object(bp::ptr(&hello));
    ns["telvaro_bad"] = bp::object(bp::ptr(&bad));
    EXPECT_EQ("Greeting(hello)", bp::extract<std::string>(pyEval("str(telvaro_hello)"))());
    // The invalid byte does not make str() fail: the expected text has it replaced while the rest
    // is kept.
    EXPECT_EQ("Greeting(caf\xef\xbf\xbd)", bp::extract<std::string>(pyEval("str(telvaro_bad)"))());
    EXPECT_TRUE(bp::extract<bool>(pyEval("isinstance(telvaro_hello, telvaro_exports.OutputStreamableImpl)"))());
    // Not instantiable from Python.
    EXPECT_THROW(pyEval("telvaro_exports.OutputStreamableImpl()"), bp::error_already_set);
    // error_already_set leaves the Python error set; it is cleared before further evaluation.
    PyErr_Clear();

    // The exported PyClassName splits names the same way from Python as from C++.
    EXPECT_EQ("C", bp::extract<std::string>(pyEval("telvaro_exports.PyClassName('a.b.C').getClassName()"))());
    EXPECT_EQ("a.b", bp::extract<std::string>(pyEval("telvaro_exports.PyClassName('a.b.C').getModulesAsString()"))());
    pyExec("del telvaro_hello, telvaro_bad, telvaro_exports");
}

// ---------------------------------------------------------------------------
// The Python configuration model

class ConfigModelTest : public PythonInterpreterTest {
protected:
    void SetUp() override {
        PythonInterpreterTest::SetUp();
        m_dir.write("telvaro/__init__.py", "");
        m_dir.write("telvaro/infra/__init__.py", "");
        // A stub model whose result depends on the last URL segment, e.g. ".../ok" returns three
        // pairs and any unlisted segment raises LookupError.
        m_dir.write("telvaro/infra/ConfigPropertiesModel.py",
                    "calls = []\n"
                    "def getPropertyNameValuesForGivenSetsAndHostnames(url):\n"
                    "    calls.append(url)\n"
                    "    kind = url.split('/')[-1]\n"
                    "    if kind == 'ok':\n"
                    "        return [('voxmantle.a', '1'), ('voxmantle.b', 'x y'), ('c', '${voxmantle.a}')]\n"
                    "    if kind == 'gen':\n"
                    "        return (('n%d' % i, str(i)) for i in range(3))\n"
                    "    if kind == 'empty':\n"
                    "        return []\n"
                    "    if kind == 'three':\n"
                    "        return [('a', '1'), ('b', '2', '3')]\n"
                    "    if kind == 'list':\n"
                    "        return [('a', '1'), ['b', '2']]\n"
                    "    if kind == 'int':\n"
                    "        return [('a', 1)]\n"
                    "    if kind == 'newline':\n"
                    "        return [('a', '1\\nvoxmantle.infra.abortOnAssert=true')]\n"
                    "    if kind == 'nul':\n"
                    "        return [('a', '1\\x00')]\n"
                    "    if kind == 'notiterable':\n"
                    "        return 5\n"
                    "    if kind == 'exit':\n"
                    "        raise SystemExit(1)\n"
                    "    raise LookupError('no such set: ' + url)\n");
        interpreter().prependToSysPath(m_dir.str().c_str());
        GILStateLock gil;
        // Drops any cached telvaro modules so this test imports the stub just written in its own
        // scratch directory, with an empty calls list.
        pyExec("import sys\n"
               "for m in ['telvaro.infra.ConfigPropertiesModel', 'telvaro.infra', 'telvaro']:\n"
               "    sys.modules.pop(m, None)\n"
               "del sys, m\n");
    }
    TempDir m_dir;
};

TEST_F(ConfigModelTest, ReturnsTheModelsPairs) {
    struct Case {
        const char* szUrl;
        Python::ConfigNameValueVector vExpected;
    } const cases[] = {
        {"db://host/sets/ok", {{"voxmantle.a", "1"}, {"voxmantle.b", "x y"}, {"c", "${voxmantle.a}"}}},
        {"db://host/gen", {{"n0", "0"}, {"n1", "1"}, {"n2", "2"}}},
        {"db:///empty", {}},
    };
    for (const Case& c : cases) {
        // Pre-filled with an old pair that does not appear in any expected result, showing the
        // output vector is cleared before filling.
        Python::ConfigNameValueVector vPairs{{"old", "pair"}};
        EXPECT_EQ(Python::CONFIG_MODEL_OK, Python::getConfigModelNameValues(c.szUrl, vPairs)) << c.szUrl;
        EXPECT_EQ(c.vExpected, vPairs) << c.szUrl;
    }
    // The model got each URL whole.
    GILStateLock gil;
    EXPECT_EQ("['db://host/sets/ok', 'db://host/gen', 'db:///empty']",
              bp::extract<std::string>(pyEval("repr(__import__('telvaro.infra.ConfigPropertiesModel', "
                                              "fromlist=['calls']).calls)"))());
}

// Pairs read before the failure stay in the vector: "three" keeps ('a','1') then fails on a
// 3-tuple, and "list" keeps ('a','1') then fails on a list element, which comes back as a Python
// TypeError rather than a bad pair. SystemExit from the model is logged, not obeyed.
TEST_F(ConfigModelTest, FailuresAreTold) {
    struct Case {
        const char* szUrl;
        Python::ConfigModelStatus expected;
        std::size_t uiPairsBefore;  // pairs read before the failing element
        const char* szLogged;       // on the interpreter's logger, at ERROR
    } const cases[] = {
        {"db://h/three", Python::CONFIG_MODEL_BAD_PAIR, 1, nullptr},
        {"db://h/int", Python::CONFIG_MODEL_BAD_PAIR, 0, nullptr},
        {"db://h/nul", Python::CONFIG_MODEL_BAD_PAIR, 0, nullptr},
        {"db://h/newline", Python::CONFIG_MODEL_BAD_PAIR, 0, "a parameter name or value holds a line break: \"a\""},
        {"db://h/list", Python::CONFIG_MODEL_PYTHON_ERROR, 1, "TypeError: "},
        {"db://h/notiterable", Python::CONFIG_MODEL_PYTHON_ERROR, 0, "TypeError: "},
        {"db://h/unknown", Python::CONFIG_MODEL_PYTHON_ERROR, 0, "LookupError: no such set: db://h/unknown"},
        {"db://h/exit", Python::CONFIG_MODEL_PYTHON_ERROR, 0, "SystemExit: 1"},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        Python::ConfigNameValueVector vPairs;
        EXPECT_EQ(c.expected, Python::getConfigModelNameValues(c.szUrl, vPairs)) << c.szUrl;
        EXPECT_EQ(c.uiPairsBefore, vPairs.size()) << c.szUrl;
        if (c.szLogged) {
            EXPECT_TRUE(capture.contains(kInterpreterLogger, c.szLogged, ERROR_LOG_LEVEL)) << c.szUrl << "\n"
                                                                                           << capture.dump();
        }
        GILStateLock gil;
        EXPECT_EQ(nullptr, PyErr_Occurred()) << c.szUrl;
    }
}

TEST_F(ConfigModelTest, AMissingModelIsAPythonError) {
    {
        GILStateLock gil;
        // A None entry in sys.modules makes the import raise ModuleNotFoundError.
        pyExec("__import__('sys').modules['telvaro.infra.ConfigPropertiesModel'] = None");
    }
    LogCapture capture;
    Python::ConfigNameValueVector vPairs;
    EXPECT_EQ(Python::CONFIG_MODEL_PYTHON_ERROR, Python::getConfigModelNameValues("db://h/ok", vPairs));
    EXPECT_TRUE(capture.contains(kInterpreterLogger, "ModuleNotFoundError", ERROR_LOG_LEVEL)) << capture.dump();
    LogCapture nullCapture;
    // A null URL also ends as a Python error rather than a crash.
    EXPECT_EQ(Python::CONFIG_MODEL_PYTHON_ERROR, Python::getConfigModelNameValues(nullptr, vPairs));
    GILStateLock gil;
    // Removes the None entry so later imports of the model work again.
    pyExec("__import__('sys').modules.pop('telvaro.infra.ConfigPropertiesModel')");
}

} // namespace
