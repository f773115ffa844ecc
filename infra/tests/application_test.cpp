// The application frame: programs built on it are run as real processes
// (command line, configuration files, exit status, output), and the parts
// that do not touch process-wide state are checked in this process.
#include <telvaro/AlarmRegistry.h>
#include <telvaro/ApplicationImpl.h>
#include <telvaro/BuildInfo.h>
#include <telvaro/GlobalConfig.h>
#include <telvaro/ProductApplication.h>
#include <telvaro/UnitTestApplication.h>
#include <telvaro/UnitTestSingleton.h>

#include "LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The parent's environment, copied entry by entry into the spawned program's environment.
extern char** environ;

using namespace Telvaro;
using Telvaro::Test::LogCapture;
using ::testing::HasSubstr;
using ::testing::Not;

namespace po = boost::program_options;

namespace {

// ---------------------------------------------------------------------------
// Running the frame test program

struct ProgramResult {
    int iExitStatus;   // -1 when it did not exit normally
    std::string strOutput;  // standard output and error together
};

// Creates a unique directory under /tmp. On destruction it unlinks only the files given to write
// or track, then removes the directory. rmdir succeeds only on an empty directory, so any
// untracked file leaves the directory in place. Return values are ignored.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char szTemplate[] = "/tmp/voxmantle-apptest-XXXXXX";
        const char* szDir = ::mkdtemp(szTemplate);
        if (!szDir) throw std::runtime_error("mkdtemp failed");
        m_strPath = szDir;
    }
    ~ScratchDir() {
        for (const std::string& strFile : m_vFiles) ::unlink(strFile.c_str());
        ::rmdir(m_strPath.c_str());
    }
    const std::string& path() const { return m_strPath; }
    // Writes a file in the directory and returns its path.
    std::string write(const std::string& in_strName, const std::string& in_strText) {
        const std::string strFile = m_strPath + "/" + in_strName;
        std::ofstream out(strFile.c_str());
        out << in_strText;
        // Writing the same name twice tracks it twice. The second unlink then fails and is
        // ignored.
        m_vFiles.push_back(strFile);
        return strFile;
    }
    void track(const std::string& in_strFile) { m_vFiles.push_back(in_strFile); }

private:
    std::string m_strPath;
    std::vector<std::string> m_vFiles;
};

// Runs the frame test program with the arguments (argv[0] is the program's
// path) and extra environment entries; captures everything it writes.
ProgramResult runProgram(const std::vector<std::string>& in_vArgs,
                         const std::vector<std::string>& in_vExtraEnv = std::vector<std::string>()) {
    // The output file sits in its own scratch directory. That directory is removed when runProgram
    // returns, after the output has been read.
    ScratchDir dir;
    const std::string strOutFile = dir.path() + "/output.txt";
    dir.track(strOutFile);

    std::vector<std::string> vArgs;
    // The same path is used as argv[0] and as the file that posix_spawn runs; posix_spawn does no
    // PATH search.
    vArgs.push_back(VOXMANTLE_FRAME_TEST_PROGRAM);
    vArgs.insert(vArgs.end(), in_vArgs.begin(), in_vArgs.end());
    std::vector<char*> vArgv;
    // posix_spawn takes char* arrays; these point into vArgs, which must stay alive and unchanged
    // until the spawn is done.
    for (std::string& strArg : vArgs) vArgv.push_back(&strArg[0]);
    vArgv.push_back(nullptr);

    // An extra entry replaces the inherited one of the same name.
    std::vector<std::string> vEnv;
    for (char** pp = environ; *pp; ++pp) {
        const std::string strEntry(*pp);
        // The name keeps its '=', so "PATH=" does not match an extra "PATHX=...". For an entry
        // without '=', find gives npos and npos + 1 is 0, so the name is empty and any extra entry
        // counts as replacing it.
        const std::string strName = strEntry.substr(0, strEntry.find('=') + 1);
        bool bReplaced = false;
        for (const std::string& strExtra : in_vExtraEnv) bReplaced = bReplaced || strExtra.compare(0, strName.size(), strName) == 0;
        if (!bReplaced) vEnv.push_back(strEntry);
    }
    // Extra entries go after the inherited ones that were kept.
    vEnv.insert(vEnv.end(), in_vExtraEnv.begin(), in_vExtraEnv.end());
    std::vector<char*> vEnvp;
    for (std::string& strEntry : vEnv) vEnvp.push_back(&strEntry[0]);
    vEnvp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened on the file, then dup2 makes descriptor 2 the same open file.
    // Standard output and error therefore land in one file in the order written.
    posix_spawn_file_actions_addopen(&actions, 1, strOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, which is why iRc is passed to
    // strerror.
    const int iRc = ::posix_spawn(&pid, vArgv[0], &actions, nullptr, vArgv.data(), vEnvp.data());
    posix_spawn_file_actions_destroy(&actions);
    ProgramResult result{-1, std::string()};
    if (iRc != 0) {
        result.strOutput = std::string("posix_spawn failed: ") + std::strerror(iRc);
        return result;
    }
    int iStatus = 0;
    // Retries only when the wait was interrupted by a signal.
    while (::waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
    }
    // A program killed by a signal leaves the status at -1.
    if (WIFEXITED(iStatus)) result.iExitStatus = WEXITSTATUS(iStatus);
    std::ifstream in(strOutFile.c_str());
    std::stringstream text;
    text << in.rdbuf();
    result.strOutput = text.str();
    return result;
}

// A configuration file whose loggers write to the console.
std::string withConsoleLogger(const std::string& in_strParams) {
    // The root logger sends INFO and above to the console, which is the captured standard output,
    // so log lines show up in strOutput. Callers' parameters follow.
    return "log4cplus.rootLogger = INFO, CONSOLE\n"
           "log4cplus.appender.CONSOLE = log4cplus::ConsoleAppender\n" +
           in_strParams;
}

// Resolves symbolic links so the path matches the working directory the child prints. If
// resolution fails, the path is returned unchanged.
std::string realDir(const std::string& in_strPath) {
    char szReal[PATH_MAX];
    return ::realpath(in_strPath.c_str(), szReal) ? std::string(szReal) : in_strPath;
}

// ---------------------------------------------------------------------------
// Usage and command line

TEST(FrameProgramUsageTest, HelpInLongOrShortFormWritesUsageAndExitsZero) {
    for (const char* szHelp : {"--help", "-h"}) {
        const ProgramResult result = runProgram({szHelp});
        EXPECT_EQ(0, result.iExitStatus) << szHelp << "\n" << result.strOutput;
        // The usage header names the program without its directory.
        EXPECT_THAT(result.strOutput, HasSubstr("Usage : voxmantle-frame-test-program [options]\nAllowed options:\n"));
        // The frame's options in their order, then the program's own.
        const char* const aszOptions[] = {"-h [ --help ]", "--global-config arg", "--get-param-info arg",
                                          "--setcwd arg",  "--putenv arg",         "--build-info",
                                          "--print-env arg"};
        // Each option must appear after the previous one, which checks the order as well as the
        // presence of each option.
        std::string::size_type lastPos = 0;
        for (const char* szOption : aszOptions) {
            const std::string::size_type pos = result.strOutput.find(szOption);
            ASSERT_NE(std::string::npos, pos) << szOption << "\n" << result.strOutput;
            EXPECT_GT(pos, lastPos) << szOption;
            lastPos = pos;
        }
        EXPECT_THAT(result.strOutput, HasSubstr("produce help message"));
        EXPECT_THAT(result.strOutput, HasSubstr("sets process environment variables. Argument syntax is"));
        // Hidden options stay hidden; run() is not reached.
        EXPECT_THAT(result.strOutput, Not(HasSubstr("require-print-env")));
        EXPECT_THAT(result.strOutput, Not(HasSubstr("cwd=")));
    }
}

// Each bad command line exits 1. The output carries an ERROR line, the usage, and the command line
// echoed as the program path and arguments joined by single blanks.
TEST(FrameProgramUsageTest, CommandLineErrorsFailWithUsageAndEchoedCommandLine) {
    struct Case {
        std::vector<std::string> vArgs;
        const char* szError;
    };
    const Case aCases[] = {
        {{"--bogus"}, "unrecognised option '--bogus'"},
        {{"--setcwd"}, "the required argument for option '--setcwd' is missing"},
        {{"--setcwd", "/tmp", "--setcwd", "/"}, "option '--setcwd' cannot be specified more than once"},
        {{"--require-print-env"}, "Option 'require-print-env' requires option 'print-env'."},
    };
    for (const Case& c : aCases) {
        const ProgramResult result = runProgram(c.vArgs);
        // The expected echo starts with the same program path runProgram passed as argv[0].
        std::string strCommandLine = VOXMANTLE_FRAME_TEST_PROGRAM;
        for (const std::string& strArg : c.vArgs) strCommandLine += " " + strArg;
        EXPECT_EQ(1, result.iExitStatus) << result.strOutput;
        EXPECT_THAT(result.strOutput, HasSubstr(std::string("ERROR - ") + c.szError));
        EXPECT_THAT(result.strOutput, HasSubstr("Usage : voxmantle-frame-test-program [options]"));
        EXPECT_THAT(result.strOutput, HasSubstr("\nActual command line : " + strCommandLine + "\n"));
        // A command-line error is no configuration error.
        EXPECT_THAT(result.strOutput, HasSubstr("initialize failed, alarm=ALARM_OFF"));
        EXPECT_THAT(result.strOutput, Not(HasSubstr("cwd=")));
    }
}

// A negative number for an unsigned setting would wrap round (2^64 - 1 for
// "-1"): refused like any invalid value, whatever the form of the option.
TEST(FrameProgramUsageTest, NegativeValuesOfUnsignedSettingsAreRefused) {
    struct Case {
        std::vector<std::string> vArgs;
        const char* szError;  // null: accepted
        const char* szPrinted;
    };
    const Case aCases[] = {
        {{"--count", "-1"}, "the argument ('-1') for option '--count' is invalid", nullptr},
        {{"--count=-18446744073709551615"}, "the argument ('-18446744073709551615') for option '--count' is invalid",
         nullptr},
        {{"--count", " -5"}, "the argument (' -5') for option '--count' is invalid", nullptr},
        {{"--small-count", "-1"}, "the argument ('-1') for option '--small-count' is invalid", nullptr},
        {{"--count", "18446744073709551615", "--small-count", "+7"}, nullptr,
         "count=18446744073709551615 small-count=7\n"},
    };
    // The last case shows the accepted forms: the largest 64-bit value, and "+7" read as 7. The
    // cases before it show that a leading blank does not hide a minus sign.
    for (const Case& c : aCases) {
        const ProgramResult result = runProgram(c.vArgs);
        if (c.szError) {
            EXPECT_EQ(1, result.iExitStatus) << c.vArgs[0] << "\n" << result.strOutput;
            EXPECT_THAT(result.strOutput, HasSubstr(std::string("ERROR - ") + c.szError)) << c.vArgs[0];
            // No "count=" line shows that run() was never reached.
            EXPECT_THAT(result.strOutput, Not(HasSubstr("\ncount="))) << c.vArgs[0];
        } else {
            EXPECT_EQ(0, result.iExitStatus) << result.strOutput;
            EXPECT_THAT(result.strOutput, HasSubstr(c.szPrinted));
        }
    }
}

// ---------------------------------------------------------------------------
// "putenv" and "setcwd"

TEST(FrameProgramEnvironmentTest, PutenvValuesAreAppliedInOrder) {
    // Entries are applied in order, so the later VOXMANTLE_T1 wins. The value is everything after
    // the first '=', blanks and further '=' included, and an empty value is allowed.
    const ProgramResult result =
        runProgram({"--putenv", "VOXMANTLE_T1=one", "--putenv", "VOXMANTLE_T2=a=b c", "--putenv", "VOXMANTLE_T1=last",
                    "--putenv", "VOXMANTLE_T3=", "--print-env", "VOXMANTLE_T1", "--print-env", "VOXMANTLE_T2",
                    "--print-env", "VOXMANTLE_T3"});
    EXPECT_EQ(0, result.iExitStatus) << result.strOutput;
    EXPECT_THAT(result.strOutput, HasSubstr("env VOXMANTLE_T1=last\n"));
    EXPECT_THAT(result.strOutput, HasSubstr("env VOXMANTLE_T2=a=b c\n"));
    EXPECT_THAT(result.strOutput, HasSubstr("env VOXMANTLE_T3=\n"));
}

TEST(FrameProgramEnvironmentTest, RefusedPutenvEntryFailsWithoutShowingIt) {
    // One entry has no '=' and the other has an empty name; both are refused.
    for (const char* szEntry : {"NO_EQUALS_sekrit", "=sekrit"}) {
        const ProgramResult result = runProgram({"--putenv", szEntry, "--print-env", "NO_EQUALS_sekrit"});
        EXPECT_EQ(1, result.iExitStatus) << result.strOutput;
        EXPECT_THAT(result.strOutput, HasSubstr("ERROR - failed to set environment variable "));
        EXPECT_THAT(result.strOutput, HasSubstr("initialize failed, alarm=ALARM_OFF"));
        // The usage echo masks the text after "=" only; the ERROR line masks all.
        const std::string::size_type posError = result.strOutput.find("failed to set environment variable ");
        ASSERT_NE(std::string::npos, posError);
        // Cuts the output at the next newline so the check covers only the ERROR line.
        const std::string strErrorLine =
            result.strOutput.substr(posError, result.strOutput.find('\n', posError) - posError);
        EXPECT_THAT(strErrorLine, Not(HasSubstr("sekrit")));
    }
}

TEST(FrameProgramEnvironmentTest, SecretsAreNotLogged) {
    ScratchDir dir;
    // DEBUG on the frame's logger shows the "Set environment variable" lines.
    const std::string strConfig = dir.write(
        "debug.cfg", withConsoleLogger("log4cplus.logger.voxmantle.infra.Application = DEBUG\n"));
    // With DEBUG on, the frame logs each variable it sets, and the value must still not appear.
    const ProgramResult ok =
        runProgram({"--global-config", strConfig, "--putenv", "VOXMANTLE_PASSWORD=hunter2"});
    EXPECT_EQ(0, ok.iExitStatus) << ok.strOutput;
    EXPECT_THAT(ok.strOutput, Not(HasSubstr("hunter2")));

    // The echoed command line of a failed start masks the values too.
    const ProgramResult failed = runProgram({"--putenv", "VOXMANTLE_PASSWORD=hunter2", "--bogus"});
    EXPECT_EQ(1, failed.iExitStatus);
    EXPECT_THAT(failed.strOutput, HasSubstr("--putenv VOXMANTLE_PASSWORD=*** --bogus"));
    EXPECT_THAT(failed.strOutput, Not(HasSubstr("hunter2")));
}

TEST(FrameProgramEnvironmentTest, SetcwdChangesTheWorkingDirectory) {
    ScratchDir dir;
    // The child prints its working directory as "cwd=", which is compared with the resolved
    // scratch path.
    const ProgramResult result = runProgram({"--setcwd", dir.path()});
    EXPECT_EQ(0, result.iExitStatus) << result.strOutput;
    EXPECT_THAT(result.strOutput, HasSubstr("cwd=" + realDir(dir.path()) + "\n"));

    // Relative configuration files then resolve against it.
    dir.write("relative.cfg", withConsoleLogger("voxmantle.killTimeoutSec = 7\n"));
    // The relative file is found only because the directory change happens before the
    // configuration is loaded.
    const ProgramResult relative = runProgram({"--setcwd", dir.path(), "--global-config", "relative.cfg"});
    EXPECT_EQ(0, relative.iExitStatus) << relative.strOutput;
    EXPECT_THAT(relative.strOutput, HasSubstr("killTimeout=7\n"));
}

TEST(FrameProgramEnvironmentTest, SetcwdToMissingDirectoryFails) {
    const ProgramResult result = runProgram({"--setcwd", "/nonexistent/voxmantle-dir"});
    EXPECT_EQ(1, result.iExitStatus) << result.strOutput;
    EXPECT_THAT(result.strOutput,
                HasSubstr("ERROR - failed to set current working directory to /nonexistent/voxmantle-dir"));
    EXPECT_THAT(result.strOutput, HasSubstr("initialize failed, alarm=ALARM_OFF"));
}

// ---------------------------------------------------------------------------
// Information outputs

TEST(FrameProgramInfoTest, GetParamInfoWritesOneRecordPerPattern) {
    // Each pattern gives its own record, in command-line order. The first pattern matches both
    // timeout parameters; the second matches none.
    const ProgramResult result =
        runProgram({"--get-param-info", "^voxmantle\\.(kill|exit)TimeoutSec$", "--get-param-info", "no\\.such\\.param"});
    EXPECT_EQ(0, result.iExitStatus) << result.strOutput;
    EXPECT_THAT(result.strOutput,
                HasSubstr("INFO - Parameter information for regexp ^voxmantle\\.(kill|exit)TimeoutSec$ : \n"
                          "name=voxmantle.exitTimeoutSec type=INT default-value=UNDEF"));
    EXPECT_THAT(result.strOutput, HasSubstr("\nname=voxmantle.killTimeoutSec type=INT"));
    EXPECT_THAT(result.strOutput, HasSubstr("INFO - NO PARAMETER FOUND for name regexp no\\.such\\.param"));
    EXPECT_LT(result.strOutput.find("Parameter information"), result.strOutput.find("NO PARAMETER FOUND"));
    // An invalid pattern finds nothing and start-up goes on.
    const ProgramResult invalid = runProgram({"--get-param-info", "(unclosed"});
    EXPECT_EQ(0, invalid.iExitStatus) << invalid.strOutput;
    EXPECT_THAT(invalid.strOutput, HasSubstr("NO PARAMETER FOUND for name regexp (unclosed"));
}

TEST(FrameProgramInfoTest, BuildInfoWritesTheCompiledInRecord) {
    const ProgramResult result = runProgram({"--build-info"});
    EXPECT_EQ(0, result.iExitStatus) << result.strOutput;
    std::ostringstream expected;
    // The tool version fields are empty, so each tool line ends in "Version " followed directly by
    // a newline.
    expected << "INFO - Build Info :\nBranch " << VersionControl::getBranchName() << ", Revision "
             << VersionControl::getRevision() << "\nTool gcc34, Version \nTool g++34, Version \n";
    EXPECT_THAT(result.strOutput, HasSubstr(expected.str()));
    // Without the switch no build record is written.
    EXPECT_THAT(runProgram({}).strOutput, Not(HasSubstr("Build Info")));
}

// ---------------------------------------------------------------------------
// Configuration

TEST(FrameProgramConfigTest, TimeoutsFollowTheConfiguration) {
    ScratchDir dir;
    struct Case {
        const char* szParams;
        const char* szKill;
        const char* szExit;
    };
    // A missing value and -1 both mean infinite, while 0 is kept as a real zero.
    const Case aCases[] = {
        {"", "infinite", "infinite"},
        {"voxmantle.killTimeoutSec = 30\nvoxmantle.exitTimeoutSec = -1\n", "30", "infinite"},
        {"voxmantle.killTimeoutSec = 0\nvoxmantle.exitTimeoutSec = 12\n", "0", "12"},
    };
    for (const Case& c : aCases) {
        const std::string strConfig = dir.write("timeouts.cfg", withConsoleLogger(c.szParams));
        const ProgramResult result = runProgram({"--global-config", strConfig});
        EXPECT_EQ(0, result.iExitStatus) << c.szParams << result.strOutput;
        EXPECT_THAT(result.strOutput, HasSubstr(std::string("killTimeout=") + c.szKill + "\n")) << c.szParams;
        EXPECT_THAT(result.strOutput, HasSubstr(std::string("exitTimeout=") + c.szExit + "\n")) << c.szParams;
    }
    // Without any configuration file both are infinite as well.
    const ProgramResult bare = runProgram({});
    EXPECT_EQ(0, bare.iExitStatus) << bare.strOutput;
    EXPECT_THAT(bare.strOutput, HasSubstr("killTimeout=infinite\nexitTimeout=infinite\nalarm=ALARM_OFF"));
}

TEST(FrameProgramConfigTest, TwoConfigurationFilesAreLoadedInOrder) {
    ScratchDir dir;
    const std::string strFirst = dir.write("first.cfg", withConsoleLogger("voxmantle.killTimeoutSec = 1\n"));
    // The second file has no logger lines and start-up still succeeds, unlike the single-file
    // "nolog.cfg" case below. Values from both files are in effect.
    const std::string strSecond = dir.write("second.cfg", "voxmantle.exitTimeoutSec = 2\n");
    const ProgramResult result = runProgram({"--global-config", strFirst, "--global-config", strSecond});
    EXPECT_EQ(0, result.iExitStatus) << result.strOutput;
    EXPECT_THAT(result.strOutput, HasSubstr("killTimeout=1\nexitTimeout=2\n"));
}

TEST(FrameProgramConfigTest, RunModeIsReadWithoutRegardToCase) {
    ScratchDir dir;
    // Each spelling must be accepted, so the mode is matched whatever its case.
    for (const char* szMode : {"production", "DEVELOPMENT", "Production"}) {
        const std::string strConfig =
            dir.write("mode.cfg", withConsoleLogger(std::string("voxmantle.run.mode = ") + szMode + "\n"));
        const ProgramResult result = runProgram({"--global-config", strConfig});
        EXPECT_EQ(0, result.iExitStatus) << szMode << "\n" << result.strOutput;
    }
}

// Unlike command-line errors, which leave it OFF, every configuration error exits 1 and turns the
// configuration-error alarm ON.
TEST(FrameProgramConfigTest, ConfigurationErrorsFailStartUpAndRaiseTheAlarm) {
    ScratchDir dir;
    struct Case {
        const char* szName;
        std::string strConfigText;  // empty: the file is not written
        const char* szError;
    };
    const Case aCases[] = {
        {"missing.cfg", "", "ERROR - failed to initialize the Global Configuration"},
        {"mode.cfg", withConsoleLogger("voxmantle.run.mode = staging\n"),
         "invalid run mode in Global Configuration : staging"},
        {"nolog.cfg", "voxmantle.killTimeoutSec = 3\n",
         "failed to configure the logger from the Global Configuration. Reverted to a default logger configuration"},
        {"libs.cfg", withConsoleLogger("voxmantle.startup.loadDynLibList = voxmantle-no-such-lib\n"),
         "Cannot find file \"libvoxmantle-no-such-lib.so\" (using the LD_LIBRARY_PATH environment variable) "
         "needed to create gateway interface \"voxmantle-no-such-lib\""},
    };
    for (const Case& c : aCases) {
        // An empty text means the path of a file that is never created.
        const std::string strConfig = c.strConfigText.empty() ? dir.path() + "/" + c.szName
                                                              : dir.write(c.szName, c.strConfigText);
        const ProgramResult result = runProgram({"--global-config", strConfig});
        EXPECT_EQ(1, result.iExitStatus) << c.szName << "\n" << result.strOutput;
        EXPECT_THAT(result.strOutput, HasSubstr(c.szError)) << c.szName;
        EXPECT_THAT(result.strOutput, HasSubstr("initialize failed, alarm=ALARM_ON")) << c.szName;
    }
}

TEST(FrameProgramConfigTest, StartupLibrariesAreLoadedFromTheLibraryPath) {
    ScratchDir dir;
    // The library folder is put into the child's environment, replacing any inherited
    // LD_LIBRARY_PATH.
    const std::string strLibPath = std::string("LD_LIBRARY_PATH=") + VOXMANTLE_FRAME_TEST_LIB_DIR;
    // Blanks and empty items in the comma-separated list are skipped. The name "x" is looked up as
    // the file "libx.so".
    const std::string strGood = dir.write(
        "good.cfg", withConsoleLogger("voxmantle.startup.loadDynLibList = , voxmantle-frametestlib ,\n"));
    const ProgramResult loaded =
        runProgram({"--global-config", strGood, "--print-env", "VOXMANTLE_FRAMETESTLIB_LOADED"}, {strLibPath});
    EXPECT_EQ(0, loaded.iExitStatus) << loaded.strOutput;
    // The program prints this variable as "yes" only when the test library has been loaded.
    EXPECT_THAT(loaded.strOutput, HasSubstr("env VOXMANTLE_FRAMETESTLIB_LOADED=yes\n"));

    // Every name is tried: the good one is loaded even after a failed one,
    // and start-up still fails.
    const std::string strMixed = dir.write(
        "mixed.cfg",
        withConsoleLogger("voxmantle.startup.loadDynLibList = voxmantle-no-such-lib, voxmantle-frametestlib\n"));
    const ProgramResult mixed =
        runProgram({"--global-config", strMixed, "--print-env", "VOXMANTLE_FRAMETESTLIB_LOADED"}, {strLibPath});
    EXPECT_EQ(1, mixed.iExitStatus) << mixed.strOutput;
    EXPECT_THAT(mixed.strOutput, HasSubstr("libvoxmantle-no-such-lib.so"));
    // Only the missing library gets a "Cannot find" report.
    EXPECT_THAT(mixed.strOutput, Not(HasSubstr("libvoxmantle-frametestlib.so\"")));
}

// An empty library path still finds the test library, because the build's library folder is
// searched as well.
TEST(FrameProgramConfigTest, StartupLibrariesOfTheBuildAreFoundWithoutTheLibraryPath) {
    ScratchDir dir;
    const std::string strGood =
        dir.write("good.cfg", withConsoleLogger("voxmantle.startup.loadDynLibList = voxmantle-frametestlib\n"));
    const ProgramResult loaded = runProgram(
        {"--global-config", strGood, "--print-env", "VOXMANTLE_FRAMETESTLIB_LOADED"}, {"LD_LIBRARY_PATH="});
    EXPECT_EQ(0, loaded.iExitStatus) << loaded.strOutput;
    EXPECT_THAT(loaded.strOutput, HasSubstr("env VOXMANTLE_FRAMETESTLIB_LOADED=yes\n"));
}

TEST(FrameProgramConfigTest, NoLibraryIsLoadedFromTheWorkingDirectory) {
    // A library of an allowed name planted in the working directory; the
    // library path the program starts with has an empty entry (the system
    // loader's working directory), or relative ones.
    ScratchDir dir;
    // A copy of the test library under an allowed name, placed where the working directory will
    // be.
    const std::string strPlanted = dir.path() + "/libvoxmantle-planted.so";
    {
        std::ifstream in(std::string(VOXMANTLE_FRAME_TEST_LIB_DIR) + "/libvoxmantle-frametestlib.so", std::ios::binary);
        std::ofstream out(strPlanted.c_str(), std::ios::binary);
        out << in.rdbuf();
        ASSERT_TRUE(in && out);
    }
    dir.track(strPlanted);
    const std::string strConfig =
        dir.write("planted.cfg", withConsoleLogger("voxmantle.startup.loadDynLibList = voxmantle-planted\n"));
    // The last path component, so "../name" is a relative path that leads back to the scratch
    // directory.
    const std::string strDirName = dir.path().substr(dir.path().rfind('/') + 1);
    // Each value gives the loader the working directory in some form: an empty entry at the end,
    // at the start, or between two entries; "." or "./"; or a relative path. Every run must fail
    // with "Cannot find" and must not load the copy.
    for (const std::string& strPath : {std::string("/nonexistent-voxmantle-dir:"), std::string(":/nonexistent-voxmantle-dir"),
                                       std::string("/nonexistent-voxmantle-dir::/nonexistent-voxmantle-dir"),
                                       std::string("."), std::string("./"), "../" + strDirName}) {
        const ProgramResult result = runProgram(
            {"--global-config", strConfig, "--setcwd", dir.path(), "--print-env", "VOXMANTLE_FRAMETESTLIB_LOADED"},
            {"LD_LIBRARY_PATH=" + strPath});
        EXPECT_EQ(1, result.iExitStatus) << strPath << "\n" << result.strOutput;
        EXPECT_THAT(result.strOutput, HasSubstr("Cannot find file \"libvoxmantle-planted.so\"")) << strPath;
        EXPECT_THAT(result.strOutput, Not(HasSubstr("VOXMANTLE_FRAMETESTLIB_LOADED=yes"))) << strPath;
    }
}

TEST(FrameProgramConfigTest, DependenciesOfALoadedLibraryAreNotTakenFromTheWorkingDirectory) {
    // A library loaded by name is opened by its full path, but the system
    // loader finds its own dependencies: a stand-in for one of them is
    // planted in the working directory, and the library path the program
    // starts with has an empty entry (the working directory) or a relative
    // one.  The build's dependency must be the one loaded, and the stand-in's
    // constructor must never run.
    ScratchDir dir;
    // The copy carries the dependency's soname, so a loader that searched the working directory
    // would pick it up.
    const std::string strPlanted = dir.path() + "/" + VOXMANTLE_FRAME_TEST_DEP_SONAME;
    {
        std::ifstream in(VOXMANTLE_FRAME_TEST_PLANTED_LIB, std::ios::binary);
        std::ofstream out(strPlanted.c_str(), std::ios::binary);
        out << in.rdbuf();
        ASSERT_TRUE(in && out);
    }
    dir.track(strPlanted);
    // The marker's presence is taken as proof that the planted library ran. It is removed after
    // each run so that each path is checked on its own.
    const std::string strMarker = dir.path() + "/planted-library-loaded";
    dir.track(strMarker);
    const std::string strConfig =
        dir.write("user.cfg", withConsoleLogger("voxmantle.startup.loadDynLibList = voxmantle-frametestuser\n"));
    for (const std::string& strPath : {std::string("/nonexistent-voxmantle-dir:"), std::string(":"), std::string(".")}) {
        const ProgramResult result = runProgram({"--global-config", strConfig, "--setcwd", dir.path(), "--print-env",
                                                 "VOXMANTLE_FRAMETESTUSER_DEPENDENCY"},
                                                {"LD_LIBRARY_PATH=" + strPath});
        EXPECT_EQ(0, result.iExitStatus) << strPath << "\n" << result.strOutput;
        EXPECT_THAT(result.strOutput, HasSubstr("env VOXMANTLE_FRAMETESTUSER_DEPENDENCY=build\n")) << strPath;
        // access returns non-zero when the marker does not exist.
        EXPECT_NE(0, ::access(strMarker.c_str(), F_OK)) << strPath << ": the planted library ran";
        ::unlink(strMarker.c_str());
    }
}

TEST(FrameProgramConfigTest, ALibraryNotFoundIsReportedWithTheFoldersSearched) {
    ScratchDir dir;
    const std::string strConfig =
        dir.write("libs.cfg", withConsoleLogger("voxmantle.startup.loadDynLibList = voxmantle-no-such-lib\n"));
    // Only the absolute entry of the library path is listed. The empty entry and "rel/dir" are
    // dropped, each folder gets a trailing slash, and the build's folder comes last.
    const ProgramResult result =
        runProgram({"--global-config", strConfig}, {"LD_LIBRARY_PATH=/nonexistent-voxmantle-dir::rel/dir"});
    EXPECT_EQ(1, result.iExitStatus) << result.strOutput;
    EXPECT_THAT(result.strOutput,
                HasSubstr(std::string("Library \"libvoxmantle-no-such-lib.so\" : not found in the folders searched : "
                                      "/nonexistent-voxmantle-dir/, ") +
                          VOXMANTLE_FRAME_TEST_LIB_DIR + "/ (the absolute entries of LD_LIBRARY_PATH, then the folder "
                                                         "of the project's libraries)"));
}

// ---------------------------------------------------------------------------
// In-process checks

TEST(CmdlineArgVectorTest, WritesArgumentsSeparatedBySingleBlanks) {
    struct Case {
        std::vector<const char*> vArgs;
        const char* szPlain;
        const char* szMasked;
    };
    // Joining uses single blanks, and an empty vector writes nothing. Masking replaces everything
    // after the first '=' of any argument, so "--a=b=c" becomes "--a=***".
    const Case aCases[] = {
        {{}, "", ""},
        {{"prog"}, "prog", "prog"},
        {{"prog", "--x"}, "prog --x", "prog --x"},
        {{"prog", "--putenv", "PW=secret", "--a=b=c"}, "prog --putenv PW=secret --a=b=c",
         "prog --putenv PW=*** --a=***"},
    };
    for (const Case& c : aCases) {
        CmdlineArgVector vArgs;
        vArgs.assign(c.vArgs.begin(), c.vArgs.end());
        std::ostringstream plain;
        plain << vArgs;
        EXPECT_EQ(c.szPlain, plain.str());
        std::ostringstream masked;
        writeMaskedCommandLine(masked, vArgs);
        EXPECT_EQ(c.szMasked, masked.str());
    }
}

TEST(OptionCheckTest, DependencyAndConflictThrowWithTheirTexts) {
    po::options_description options;
    options.add_options()("a", po::value<int>())("b", po::value<int>())("c", po::value<int>()->default_value(1));
    // The vector is taken by value, so inserting the program name as argv[0] does not touch the
    // caller's list.
    auto parse = [&options](std::vector<const char*> in_vArgs) {
        in_vArgs.insert(in_vArgs.begin(), "prog");
        po::variables_map vm;
        po::store(po::parse_command_line(static_cast<int>(in_vArgs.size()), in_vArgs.data(), options), vm);
        return vm;
    };
    const po::variables_map vmA = parse({"--a", "1"});
    const po::variables_map vmAB = parse({"--a", "1", "--b", "2"});
    const po::variables_map vmAC = parse({"--a", "1", "--c", "2"});

    try {
        // The first option is given and the second is not, so this throws with that pair's text.
        ApplicationImpl::optionDependency(vmA, "a", "b");
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ("Option 'a' requires option 'b'.", e.what());
    }
    // A defaulted option counts as not given.
    EXPECT_THROW(ApplicationImpl::optionDependency(vmA, "a", "c"), std::logic_error);
    EXPECT_NO_THROW(ApplicationImpl::optionDependency(vmAC, "a", "c"));
    EXPECT_NO_THROW(ApplicationImpl::optionDependency(vmAB, "a", "b"));
    // When the first option is absent there is no requirement to check.
    EXPECT_NO_THROW(ApplicationImpl::optionDependency(vmA, "b", "a"));

    try {
        ApplicationImpl::conflictingOptions(vmAB, "a", "b");
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ("Conflicting options 'a' and 'b'.", e.what());
    }
    // A defaulted option does not conflict either.
    EXPECT_NO_THROW(ApplicationImpl::conflictingOptions(vmA, "a", "c"));
    EXPECT_NO_THROW(ApplicationImpl::conflictingOptions(vmA, "a", "b"));
}

// Resetting the logger configuration closes the capture's appender: a
// fresh capture is started after each reset, with DEBUG let through.
void restartCapture(std::unique_ptr<LogCapture>& io_pCapture) {
    // The old capture is destroyed before the new one is built, so the two never exist together.
    io_pCapture.reset();
    io_pCapture.reset(new LogCapture);
    // TRACE is below DEBUG, so DEBUG lines reach the new capture.
    Logger("voxmantle").setLogLevel(TRACE_LOG_LEVEL);
}

class TestApplication : public ApplicationImpl {
public:
    // The reference is to the fixture's own pointer. restartCapture therefore replaces the capture
    // that the fixture's capture() returns.
    explicit TestApplication(std::unique_ptr<LogCapture>& io_pCapture)
        : ApplicationImpl("test"), m_pCapture(io_pCapture) {}
    bool configureLoggerDefault() override {
        // A new capture is started only when the base configuration succeeded.
        if (!ApplicationImpl::configureLoggerDefault()) return false;
        restartCapture(m_pCapture);
        return true;
    }
    using ApplicationImpl::configureLoggerDefault;
    bool run() override { return true; }
    // Exposes the frame's timer so the test can run it before asking for the statistics.
    ACE_Profile_Timer& profileTimer() { return m_profileTimer; }

private:
    std::unique_ptr<LogCapture>& m_pCapture;
};

// Each test gets the configuration-error alarm registered afresh: the
// registry refuses a second alarm of that identifier.
class InProcessFrameTest : public ::testing::Test {
protected:
    // Clearing lets each frame built in the test register its configuration-error alarm again.
    void SetUp() override {
        AlarmRegistry::getInstance().clear();
        m_pCapture.reset(new LogCapture);
    }
    void TearDown() override {
        AlarmRegistry::getInstance().clear();
        m_pCapture.reset();
        // Restores the default logger setup and WARN on "voxmantle", so the TRACE level set by
        // restartCapture does not carry into later tests.
        Logger::configureDefault();
        Logger("voxmantle").setLogLevel(WARN_LOG_LEVEL);
    }
    LogCapture& capture() { return *m_pCapture; }
    std::unique_ptr<LogCapture> m_pCapture;
};

TEST_F(InProcessFrameTest, BareCommandLineInitializesWithDefaults) {
    TestApplication app(m_pCapture);
    // Before initialize both timeouts are zero. With no configuration they become max_time, which
    // is read as infinite.
    EXPECT_EQ(ACE_Time_Value::zero, app.getKillTimeout());
    EXPECT_EQ(ACE_Time_Value::zero, app.getExitTimeout());
    char szProg[] = "/some/dir/my-program.bin";
    char* argv[] = {szProg, nullptr};
    ASSERT_TRUE(app.initialize(1, argv)) << capture().dump();
    // The program name is the last path component with its extension removed:
    // "/some/dir/my-program.bin" gives "my-program".
    EXPECT_EQ("my-program", app.getProgname());
    EXPECT_EQ(ACE_Time_Value::max_time, app.getKillTimeout());
    EXPECT_EQ(ACE_Time_Value::max_time, app.getExitTimeout());
    EXPECT_FALSE(app.isHelpRequested());
    ASSERT_FALSE(app.getSysConfigErrorAlarm().isNull());
    EXPECT_EQ(Alarm::ALARM_OFF, app.getSysConfigErrorAlarm()->getState());
    std::ostringstream versionLine;
    versionLine << "Version control : branch=" << VersionControl::getBranchName()
                << ", revision=" << VersionControl::getRevision();
    // The version-control line is written at DEBUG on the support logger during initialize.
    EXPECT_TRUE(capture().hasExact("voxmantle.support", versionLine.str(), DEBUG_LOG_LEVEL)) << capture().dump();
    // The configuration handle is the process-wide one.
    EXPECT_EQ(static_cast<const ROConfiguration*>(GlobalConfig::getInstance().get()), app.getConfig().get());
}

TEST_F(InProcessFrameTest, HelpIsHandledByTheProgramNotByInitialize) {
    TestApplication app(m_pCapture);
    char szProg[] = "prog";
    char szHelp[] = "-h";
    char* argv[] = {szProg, szHelp, nullptr};
    // initialize only records the help switch; it writes no usage.
    ASSERT_TRUE(app.initialize(2, argv));
    EXPECT_TRUE(app.isHelpRequested());
    EXPECT_FALSE(capture().contains("", "Usage : "));
    bool bHandled = false;
    // The usage is written by processHelpParamInfoOptions at INFO, and the event carries no source
    // line (-1).
    app.processHelpParamInfoOptions(bHandled);
    EXPECT_TRUE(bHandled);
    const std::vector<Telvaro::Test::CapturedEvent> vUsage = capture().find("voxmantle.infra.Application", "Usage : prog [options]");
    ASSERT_EQ(1u, vUsage.size());
    EXPECT_EQ(INFO_LOG_LEVEL, vUsage[0].level);
    EXPECT_EQ(-1, vUsage[0].iLine);
}

TEST_F(InProcessFrameTest, PutenvLogsTheNameButNotTheValue) {
    TestApplication app(m_pCapture);
    char szProg[] = "prog";
    char szOption[] = "--putenv";
    char szEntry[] = "VOXMANTLE_APPTEST_SECRET=hunter2";
    char* argv[] = {szProg, szOption, szEntry, nullptr};
    ASSERT_TRUE(app.initialize(3, argv));
    ASSERT_NE(nullptr, std::getenv("VOXMANTLE_APPTEST_SECRET"));
    EXPECT_STREQ("hunter2", std::getenv("VOXMANTLE_APPTEST_SECRET"));
    // The environment holds its own copy of the text.
    std::strcpy(szEntry, "VOXMANTLE_APPTEST_SECRET=changed");
    EXPECT_STREQ("hunter2", std::getenv("VOXMANTLE_APPTEST_SECRET"));
    // The DEBUG line names the variable and masks its value.
    EXPECT_TRUE(capture().hasExact("voxmantle.infra.Application",
                                   "Set environment variable VOXMANTLE_APPTEST_SECRET=***", DEBUG_LOG_LEVEL))
        << capture().dump();
    EXPECT_FALSE(capture().contains("", "hunter2"));
    ::unsetenv("VOXMANTLE_APPTEST_SECRET");
}

TEST_F(InProcessFrameTest, NoArgumentsAndSecondFrameFailAtTheStart) {
    TestApplication first(m_pCapture);
    // With no arguments initialize fails on its non-empty check and leaves the alarm OFF.
    EXPECT_FALSE(first.initialize(0, nullptr));
    EXPECT_TRUE(capture().contains("", "! m_origArgVector.empty()")) << capture().dump();
    EXPECT_EQ(Alarm::ALARM_OFF, first.getSysConfigErrorAlarm()->getState());

    // getProgname before any argument is known: assertion, empty name.
    capture().clear();
    EXPECT_EQ("", first.getProgname());
    EXPECT_TRUE(capture().contains("", "!m_origArgVector.empty()"));

    // The registry refuses a second configuration-error alarm.
    TestApplication second(m_pCapture);
    // The first frame already holds the registry's configuration-error alarm, so the second gets a
    // null handle at construction, and its initialize fails on that.
    EXPECT_TRUE(second.getSysConfigErrorAlarm().isNull());
    char szProg[] = "prog";
    char* argv[] = {szProg, nullptr};
    capture().clear();
    EXPECT_FALSE(second.initialize(1, argv));
    EXPECT_TRUE(capture().contains("", "! m_pSysConfigErrorAlarm.isNull()")) << capture().dump();
}

TEST_F(InProcessFrameTest, ProfileStatsGoToTheAppAndProfilingLoggers) {
    TestApplication app(m_pCapture);
    restartCapture(m_pCapture);  // DEBUG through
    app.profileTimer().start();
    app.profileTimer().stop();
    app.logProfileStats();
    // The message must begin with this prefix, which carries the process id; the kernel, user and
    // k+u fields follow.
    const std::string strPrefix = "Process " + std::to_string(::getpid()) + " elapsed time : real=";
    // The same record goes to both loggers, exactly once each, at DEBUG.
    for (const char* szLogger : {"voxmantle.infra.Application", "voxmantle.profiling"}) {
        const std::vector<Telvaro::Test::CapturedEvent> vEvents = capture().find(szLogger, strPrefix, DEBUG_LOG_LEVEL);
        ASSERT_EQ(1u, vEvents.size()) << szLogger << capture().dump();
        EXPECT_EQ(0u, vEvents[0].strMessage.find(strPrefix));
        EXPECT_THAT(vEvents[0].strMessage, HasSubstr(" kernel="));
        EXPECT_THAT(vEvents[0].strMessage, HasSubstr(" user="));
        EXPECT_THAT(vEvents[0].strMessage, HasSubstr(" k+u="));
    }
}

// ---------------------------------------------------------------------------
// Product frame

class TestProductApplication : public ProductApplicationImpl {
public:
    explicit TestProductApplication(const char* in_szName) : ProductApplicationImpl(in_szName) {}
    bool run() override { return true; }
};

TEST_F(InProcessFrameTest, ProductNameCarriesTheBrand) {
    // A null name gives the placeholder after the brand prefix. Constructing the temporary already
    // registered the configuration-error alarm, so the registry is cleared before the next frame
    // is built.
    EXPECT_STREQ("Voxmantle Trovane ???Application???", TestProductApplication(nullptr).getProductName());
    AlarmRegistry::getInstance().clear();
    TestProductApplication app("Trainer");
    EXPECT_STREQ("Voxmantle Trovane Trainer", app.getProductName());
    app.setProductNameWithBrand("");
    // An empty name leaves the prefix with its trailing blank.
    EXPECT_STREQ("Voxmantle Trovane ", app.getProductName());
    EXPECT_EQ("voxmantle.infra.Application", app.getAppLogger().getName());
}

TEST_F(InProcessFrameTest, ProductVersionComponents) {
    TestProductApplication app("Tool");
    struct Case {
        const char* szText;
        bool bOk;
        unsigned long ulMajor;
        unsigned long ulMinor;
    };
    // "4.7.11" gives 4 and 7, and "9" gives a minor of 0. A failed parse resets both to 0 even
    // after an earlier success.
    const Case aCases[] = {{"4.7.11", true, 4, 7}, {"9", true, 9, 0}, {"4.x", false, 0, 0}, {"", false, 0, 0}};
    for (const Case& c : aCases) {
        EXPECT_EQ(c.bOk, app.setDottedRevision(c.szText)) << c.szText;
        EXPECT_EQ(c.ulMajor, app.getProductMajorVersion()) << c.szText;
        EXPECT_EQ(c.ulMinor, app.getProductMinorVersion()) << c.szText;
    }
}

TEST_F(InProcessFrameTest, ProductSwitchesWriteNameAndVersion) {
    TestProductApplication app("Tool");
    char szProg[] = "prog";
    char szName[] = "--product-name";
    char szVersion[] = "--version";
    char* argv[] = {szProg, szName, szVersion, nullptr};
    ASSERT_TRUE(app.initialize(3, argv)) << capture().dump();
    // initialize resets the logger configuration, which closes the capture's appender, so a new
    // capture is started before the output calls.
    restartCapture(m_pCapture);
    app.outputProductName();
    // Until a revision is set the version text is empty, and the line ends with "Product version :
    // " and its trailing blank.
    app.outputVersion();  // no version set: nothing after the colon
    ASSERT_TRUE(app.setDottedRevision("2.5"));
    app.outputVersion();
    EXPECT_TRUE(capture().hasExact("voxmantle.infra.Application", "Product name : Voxmantle Trovane Tool",
                                   INFO_LOG_LEVEL));
    EXPECT_TRUE(capture().hasExact("voxmantle.infra.Application", "Product version : ", INFO_LOG_LEVEL));
    EXPECT_TRUE(capture().hasExact("voxmantle.infra.Application", "Product version : 2.5", INFO_LOG_LEVEL));

    // Without the switches nothing is written.
    AlarmRegistry::getInstance().clear();
    TestProductApplication quiet("Quiet");
    capture().clear();
    quiet.outputProductName();
    quiet.outputVersion();
    // The quiet frame was never initialized with the switches, so neither output call writes
    // anything.
    EXPECT_FALSE(capture().contains("", "Product "));
}

// ---------------------------------------------------------------------------
// Unit-test frame

class TestUnitTestApplication : public UnitTestApplication {
public:
    TestUnitTestApplication() : UnitTestApplication(Logger("voxmantle.test.UnitTestApp"), "unit") {}
    bool run() override { return true; }
};

TEST_F(InProcessFrameTest, UnitTestFrameMarksTheTestAndShowsInfo) {
    TestUnitTestApplication app;
    // Constructing the unit-test frame sets the unit-test flag and puts the application logger at
    // INFO.
    EXPECT_TRUE(UnitTestSingleton::s_bRunningUnitTest);
    EXPECT_EQ(INFO_LOG_LEVEL, Logger("voxmantle.test.UnitTestApp").getLogLevel());
    EXPECT_EQ("voxmantle.test.UnitTestApp", app.getAppLogger().getName());
    ASSERT_TRUE(app.configureLoggerDefault());
    // The default logger configuration of this frame leaves "voxmantle" at INFO.
    EXPECT_EQ(INFO_LOG_LEVEL, Logger("voxmantle").getLogLevel());
}

} // namespace
