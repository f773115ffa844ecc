// Loading libraries by base name.
#include <telvaro/DynamicLibrary.h>
#include <telvaro/GlobalConfig.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <ace/Object_Manager.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

// Base name of the test library; the loader turns it into the file name "lib" + name + ".so".
const char* const s_szTEST_LIB = "voxmantle-frametestlib";
const char* const s_szLOADER_LOGGER = "voxmantle.infra.DynLibsLoader";
const char* const s_szFACTORY_LOGGER = "voxmantle.infra.DynlibObjectFactory";

// Builds the exact error the factory logger must record when a library is not found; the name
// fills both the file and the interface part, e.g. "x" gives Cannot find file "libx.so" ...
// interface "x".
std::string cannotFind(const std::string& in_strName) {
    return "Cannot find file \"lib" + in_strName +
           ".so\" (using the LD_LIBRARY_PATH environment variable) needed to create gateway interface \"" +
           in_strName + "\"";
}

// The test library's directory leads LD_LIBRARY_PATH for the test.
class LibraryLoaderTest : public ::testing::Test {
protected:
    // The directory that does not exist and the empty entry come before the real one, so a load
    // only succeeds if the loader skips entries that lack the library. The old value is appended
    // so that other libraries stay reachable.
    void SetUp() override {
        const char* szOld = std::getenv("LD_LIBRARY_PATH");
        // Records whether the variable existed, so TearDown can unset it instead of leaving it set
        // to an empty value.
        m_bHadPath = szOld != nullptr;
        if (szOld) m_strOldPath = szOld;
        const std::string strPath =
            std::string("/nonexistent-voxmantle-dir::") + VOXMANTLE_FRAME_TEST_LIB_DIR + (szOld ? ":" + m_strOldPath : "");
        ::setenv("LD_LIBRARY_PATH", strPath.c_str(), 1);
        // TRACE level makes the DEBUG messages that the tests match reach the capture.
        Logger(s_szLOADER_LOGGER).setLogLevel(TRACE_LOG_LEVEL);
        Logger(s_szFACTORY_LOGGER).setLogLevel(TRACE_LOG_LEVEL);
    }
    void TearDown() override {
        if (m_bHadPath) {
            ::setenv("LD_LIBRARY_PATH", m_strOldPath.c_str(), 1);
        } else {
            ::unsetenv("LD_LIBRARY_PATH");
        }
        // NOT_SET hands the two loggers back to whatever level they would otherwise inherit.
        Logger(s_szLOADER_LOGGER).setLogLevel(NOT_SET_LOG_LEVEL);
        Logger(s_szFACTORY_LOGGER).setLogLevel(NOT_SET_LOG_LEVEL);
    }

    // Collects log events during each test; the tests query it with hasExact, contains, countExact
    // and find.
    LogCapture m_capture;
    bool m_bHadPath = false;
    std::string m_strOldPath;
};

TEST_F(LibraryLoaderTest, LoadsLibByNameAlongTheLibraryPath) {
    ASSERT_TRUE(DynLibsLoader::loadDynLib(s_szTEST_LIB)) << m_capture.dump();
    // Its static initialisation ran and its symbols are visible globally.
    EXPECT_STREQ("yes", std::getenv("VOXMANTLE_FRAMETESTLIB_LOADED"));
    typedef int (*MarkerFcn)();
    // RTLD_DEFAULT only finds the marker if the loader opened the library with globally visible
    // symbols.
    MarkerFcn pMarker = reinterpret_cast<MarkerFcn>(::dlsym(RTLD_DEFAULT, "voxmantleFrameTestLibMarker"));
    ASSERT_NE(nullptr, pMarker);
    EXPECT_EQ(4242, pMarker());
    EXPECT_TRUE(m_capture.hasExact(s_szLOADER_LOGGER, std::string("Loading dynamic library ") + s_szTEST_LIB,
                                   DEBUG_LOG_LEVEL));
    EXPECT_TRUE(m_capture.hasExact(s_szFACTORY_LOGGER,
                                   std::string("DynlibObjectFactoryNoT::openDynlib : in_szDynLibBasename=") +
                                       s_szTEST_LIB,
                                   DEBUG_LOG_LEVEL));

    // The library stays usable after the factory that opened it is gone.
    {
        // Opening a library that is already loaded must succeed again. The call at 82 checks that
        // destroying the factory did not unload the code that pMarker points into.
        DynlibObjectFactoryNoT factory;
        ASSERT_TRUE(factory.openDynlib(s_szTEST_LIB));
        EXPECT_FALSE(factory.getDLL().isNull());
    }
    EXPECT_EQ(4242, pMarker());
}

TEST_F(LibraryLoaderTest, RefusesNamesThatAreNotBaseNames) {
    // Only "lib" + name + ".so" along the library path is ever opened: no
    // directory, no parent reference, no empty name; and the bare or
    // suffixed file name is not looked for either.
    const std::string strDirectPath = std::string(VOXMANTLE_FRAME_TEST_LIB_DIR) + "/lib" + s_szTEST_LIB + ".so";
    // A full path, a relative path with a parent reference, "..", a name with a subdirectory, and
    // the empty name.
    const std::vector<std::string> vRefused = {strDirectPath, "../lib/" + std::string(s_szTEST_LIB), "..", "a/b", ""};
    for (const std::string& strName : vRefused) {
        DynlibObjectFactoryNoT factory;
        EXPECT_FALSE(factory.openDynlib(strName.c_str())) << strName;
        EXPECT_TRUE(factory.getDLL().isNull()) << strName;
        EXPECT_FALSE(DynlibObjectFactoryNoT::isValidBasename(strName.c_str())) << strName;
    }
    EXPECT_FALSE(DynLibsLoader::loadDynLib(nullptr));
    // Only the "a/b" refusal is checked by its exact text; the other names only have to fail.
    EXPECT_TRUE(m_capture.contains(s_szFACTORY_LOGGER, "Refused dynamic library name \"a/b\"", ERROR_LOG_LEVEL))
        << m_capture.dump();

    // These are valid base names that already carry the prefix or the suffix, so the loader adds
    // them again. For example "lib" + name + ".so" is looked for as "liblib" + name + ".so.so" and
    // is not found.
    for (const std::string& strName :
         {std::string("lib") + s_szTEST_LIB + ".so", std::string("lib") + s_szTEST_LIB, std::string(s_szTEST_LIB) + ".so"}) {
        // Cleared on each pass so the check only sees this name's messages.
        m_capture.clear();
        EXPECT_FALSE(DynLibsLoader::loadDynLib(strName.c_str())) << strName;
        EXPECT_TRUE(m_capture.hasExact(s_szFACTORY_LOGGER, cannotFind(strName), ERROR_LOG_LEVEL)) << m_capture.dump();
    }
}

TEST_F(LibraryLoaderTest, SearchFoldersAreAbsoluteLibraryPathEntriesThenTheLibrarysOwnFolder) {
    // Empty and relative entries depend on the working directory: skipped.
    const std::string strOwn = std::string(VOXMANTLE_FRAME_TEST_LIB_DIR) + "/";
    struct Case {
        const char* szPath;  // null: unset
        std::vector<std::string> vFolders;
    };
    // In the last case "/a/" keeps its single slash and "/e/" is kept too. The empty entry is
    // dropped, and so are "b", "./c", "." and "../d" because they are relative. The library's own
    // folder always comes last.
    const Case aCases[] = {
        {nullptr, {strOwn}},
        {"", {strOwn}},
        {":::", {strOwn}},
        {"/a:", {"/a/", strOwn}},
        {":/a", {"/a/", strOwn}},
        {"/a/::b:./c:.:../d:/e/", {"/a/", "/e/", strOwn}},
    };
    for (const Case& c : aCases) {
        if (c.szPath) {
            ::setenv("LD_LIBRARY_PATH", c.szPath, 1);
        } else {
            ::unsetenv("LD_LIBRARY_PATH");
        }
        EXPECT_EQ(c.vFolders, DynlibObjectFactoryNoT::getSearchFolders()) << (c.szPath ? c.szPath : "(unset)");
    }
}

TEST_F(LibraryLoaderTest, ListLoadsEveryNameAndReportsFailure) {
    EXPECT_TRUE(DynLibsLoader::loadDynLibs(std::vector<std::string>()));
    // The missing name in the middle does not stop the loop: the test library is still logged
    // twice and the result is false.
    EXPECT_FALSE(DynLibsLoader::loadDynLibs({s_szTEST_LIB, "voxmantle-missing-lib", s_szTEST_LIB}));
    EXPECT_EQ(2u, m_capture.countExact(s_szLOADER_LOGGER, std::string("Loading dynamic library ") + s_szTEST_LIB));
    EXPECT_EQ(1u, m_capture.countExact(s_szFACTORY_LOGGER, cannotFind("voxmantle-missing-lib"), ERROR_LOG_LEVEL));
}

TEST_F(LibraryLoaderTest, ParameterListIsSplitOnCommasAndBlanks) {
    struct Case {
        const char* szList;  // null: parameter absent
        bool bResult;
        std::vector<std::string> vLoaded;
    };
    const std::string strLib(s_szTEST_LIB);
    // Commas and blanks both separate names, and empty pieces are dropped, so " , ,, " loads
    // nothing and returns true.
    const Case aCases[] = {
        {nullptr, true, {}},
        {"", true, {}},
        {" , ,, ", true, {}},
        {"voxmantle-frametestlib", true, {strLib}},
        {"  voxmantle-frametestlib ,, voxmantle-frametestlib", true, {strLib, strLib}},
        {"voxmantle-frametestlib,voxmantle-missing-lib voxmantle-frametestlib", false,
         {strLib, "voxmantle-missing-lib", strLib}},
    };
    for (const Case& c : aCases) {
        // A fresh configuration per case, so a parameter set in one case is not seen by the next.
        GlobalConfigImpl config;
        if (c.szList) {
            ASSERT_TRUE(config.setStringParameter(DynLibsLoader::s_szLOAD_DYN_LIB_LIST_PARAM, c.szList));
        }
        m_capture.clear();
        EXPECT_EQ(c.bResult, DynLibsLoader::loadDynLibs(config)) << (c.szList ? c.szList : "(absent)");
        std::vector<std::string> vLoaded;
        // Rebuilds the requested names, in order, from the part of each message after the fixed
        // prefix.
        for (const auto& event : m_capture.find(s_szLOADER_LOGGER, "Loading dynamic library ")) {
            vLoaded.push_back(event.strMessage.substr(std::string("Loading dynamic library ").size()));
        }
        EXPECT_EQ(c.vLoaded, vLoaded) << (c.szList ? c.szList : "(absent)");
    }
}

// Run by ACE's object manager while the process exits: by then a library
// may no longer be opened.  The exit code tells the parent what happened.
LogCapture* s_pExitCapture = nullptr;

void openWhileExiting(void*, void*) {
    DynlibObjectFactoryNoT factory;
    const bool bOpened = factory.openDynlib(s_szTEST_LIB);
    const bool bLogged = s_pExitCapture->hasExact(
        s_szFACTORY_LOGGER, std::string("Refused to load dynamic library \"") + s_szTEST_LIB + "\" : the process is exiting",
        ERROR_LOG_LEVEL);
    // Exit codes: 1 if the library opened, 2 if the factory still holds a handle after failing, 3
    // if the refusal was not logged, and 0 if all went as expected. _Exit skips any further exit
    // handlers.
    std::_Exit(bOpened ? 1 : !factory.getDLL().isNull() ? 2 : !bLogged ? 3 : 0);
}

// gtest runs suites whose names end in DeathTest before the others, while the process has only one
// thread.
typedef LibraryLoaderTest LibraryLoaderDeathTest;

TEST_F(LibraryLoaderDeathTest, NoLibraryIsOpenedOnceTheObjectManagerExits) {
    // In the threadsafe style gtest starts the test binary again to run only this test in the
    // child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            s_pExitCapture = &m_capture;
            static int s_iHookObject = 0;
            if (ACE_Object_Manager::at_exit(&s_iHookObject, &openWhileExiting, nullptr, "openWhileExiting") != 0) {
                // 4 means the hook could not be registered, which is kept apart from the hook's
                // own codes.
                std::_Exit(4);
            }
            std::exit(5);  // the hook ends the process before this code could be seen
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
