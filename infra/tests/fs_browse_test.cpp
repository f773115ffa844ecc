/*
 * Tests the directory-browsing program both as a child process and inside the test process. The
 * fixture builds a small tree in a fresh temporary directory before each case and removes it
 * afterwards with `rm -rf`. `runBrowse` spawns the program with standard output and standard error
 * merged into one pipe, reads until end of file, and only then waits for the exit status.
 * `hasLine` and `countPrefix` then search that text line by line. The depth test instead calls
 * `VirtualFileSystemTestApplication::runTest` directly, with a `DiskFileSystem`, an output stream
 * and a `LogCapture`.
 */
#include <telvaro/DiskFileSystem.h>
#include <telvaro/VirtualFileSystemTestApplication.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Telvaro;

namespace {

// Holds one run's result. `iExitStatus` stays -1 when the pipe or the spawn fails, or when the
// child does not exit normally. Any test expecting 0 or 1 therefore fails in those cases.
struct ProgramResult {
    int iExitStatus = -1;
    std::string strOutput;  // standard output and standard error together
};

// Runs the browse program with the arguments and collects what it writes.
ProgramResult runBrowse(const std::vector<std::string>& in_vArgs) {
    ProgramResult result;
    // The path from `VOXMANTLE_VFS_BROWSE_PROGRAM` is both `argv[0]` and the file handed to
    // `posix_spawn`, which does not search `PATH`. The caller's arguments follow it in order.
    std::vector<std::string> vArgs{VOXMANTLE_VFS_BROWSE_PROGRAM};
    vArgs.insert(vArgs.end(), in_vArgs.begin(), in_vArgs.end());
    std::vector<char*> vArgv;
    // `&strArg[0]` points into the strings owned by `vArgs`. `vArgs` must not change size, and
    // must stay alive, until `posix_spawn` has copied the argument vector.
    for (std::string& strArg : vArgs) vArgv.push_back(&strArg[0]);
    vArgv.push_back(nullptr);

    int fds[2];
    if (::pipe(fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, descriptors 1 and 2 both become the pipe's write end, so standard output and
    // standard error interleave in one stream.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // The child closes its copy of the read end, so it keeps no reader of its own output open.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int iRc = ::posix_spawn(&pid, vArgv[0], &actions, nullptr, vArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end was closed just before this check. `read` therefore returns 0 once
    // every writer in the child has closed; with that end still open, the loop would never end.
    if (iRc == 0) {
        char buffer[4096];
        ssize_t iRead;
        while ((iRead = ::read(fds[0], buffer, sizeof(buffer))) > 0) result.strOutput.append(buffer, iRead);
        int iStatus = 0;
        // The pipe is drained before `waitpid`, so a child writing more than the pipe holds is not
        // left blocked. Only a normal exit stores a status.
        if (::waitpid(pid, &iStatus, 0) == pid && WIFEXITED(iStatus)) result.iExitStatus = WEXITSTATUS(iStatus);
    }
    ::close(fds[0]);
    return result;
}

// Matches whole lines exactly, so the leading spaces in expected lines count. A line ending in a
// carriage return would not match.
bool hasLine(const std::string& in_strText, const std::string& in_strLine) {
    std::istringstream in(in_strText);
    std::string strLine;
    while (std::getline(in, strLine))
        if (strLine == in_strLine) return true;
    return false;
}

// `compare(0, size, prefix)` on a line shorter than the prefix compares only what exists, so such
// a line never counts.
unsigned countPrefix(const std::string& in_strText, const std::string& in_strPrefix) {
    std::istringstream in(in_strText);
    std::string strLine;
    unsigned uiCount = 0;
    while (std::getline(in, strLine))
        if (strLine.compare(0, in_strPrefix.size(), in_strPrefix) == 0) ++uiCount;
    return uiCount;
}

// root/a.txt ("hello"), root/long.bin (150 x), root/sub/empty, root/sub/deeper/
class FsBrowseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` fills in the `XXXXXX` in place, which is why the template is a writable array
        // and not a string literal.
        char szTemplate[] = "/tmp/fs_browse_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(szTemplate));
        m_strRoot = szTemplate;
        // `sub` must exist before `sub/empty` is written, because `writeFile` creates no
        // directories.
        ASSERT_EQ(0, ::mkdir((m_strRoot + "/sub").c_str(), 0755));
        ASSERT_EQ(0, ::mkdir((m_strRoot + "/sub/deeper").c_str(), 0755));
        writeFile("a.txt", "hello");
        writeFile("long.bin", std::string(150, 'x'));
        writeFile("sub/empty", "");
    }
    void TearDown() override {
        // The root path is wrapped in single quotes so the shell takes it as one word.
        const std::string strCommand = "rm -rf '" + m_strRoot + "'";
        (void)std::system(strCommand.c_str());
    }
    // The name is relative to `m_strRoot`, and the stream is opened in binary mode. A failure to
    // open is not checked here, so it only shows up in later assertions.
    void writeFile(const std::string& in_strName, const std::string& in_strContent) {
        std::ofstream out(m_strRoot + "/" + in_strName, std::ios::binary);
        out << in_strContent;
    }

    std::string m_strRoot;
};

TEST_F(FsBrowseTest, TreeOfDirectoriesAndFiles) {
    // Runs with no option, then with each test option. An empty string means no option is passed.
    // The same tree lines are expected each time, and no `Content:` line appears without
    // `--print-file-content`.
    for (const char* szOption : {"", "--functional-test", "--full-test"}) {
        SCOPED_TRACE(szOption);
        std::vector<std::string> vArgs;
        if (*szOption) vArgs.push_back(szOption);
        vArgs.push_back(m_strRoot);
        const ProgramResult result = runBrowse(vArgs);
        EXPECT_EQ(0, result.iExitStatus) << result.strOutput;
        // Each depth level adds two spaces before `+`: the root has none, its entries two, entries
        // of `sub` four.
        EXPECT_TRUE(hasLine(result.strOutput, "+ Directory " + m_strRoot)) << result.strOutput;
        EXPECT_TRUE(hasLine(result.strOutput, "  + File " + m_strRoot + "/a.txt"));
        EXPECT_TRUE(hasLine(result.strOutput, "  + File " + m_strRoot + "/long.bin"));
        EXPECT_TRUE(hasLine(result.strOutput, "  + Directory " + m_strRoot + "/sub"));
        EXPECT_TRUE(hasLine(result.strOutput, "    + File " + m_strRoot + "/sub/empty"));
        EXPECT_TRUE(hasLine(result.strOutput, "    + Directory " + m_strRoot + "/sub/deeper"));
        EXPECT_EQ(std::string::npos, result.strOutput.find("Content:"));
    }
}

TEST_F(FsBrowseTest, FileContentsAreCutAfter100Bytes) {
    const ProgramResult result = runBrowse({"--print-file-content", m_strRoot});
    EXPECT_EQ(0, result.iExitStatus) << result.strOutput;
    // `hello` is 5 bytes and appears whole before ` [...]`. The 150-byte `long.bin` shows only its
    // first 100 bytes. The empty file at depth two, with six spaces, shows nothing before the
    // marker.
    EXPECT_TRUE(hasLine(result.strOutput, "    Content: \"hello [...]\"")) << result.strOutput;
    EXPECT_TRUE(hasLine(result.strOutput, "    Content: \"" + std::string(100, 'x') + " [...]\""));
    EXPECT_TRUE(hasLine(result.strOutput, "      Content: \" [...]\""));
    // One content line per file; none for directories.
    unsigned uiContentLines = 0;
    // Counts every occurrence, restarting one character past each match. The three files give 3;
    // the four directories add none.
    for (std::string::size_type pos = result.strOutput.find("Content: \""); pos != std::string::npos;
         pos = result.strOutput.find("Content: \"", pos + 1))
        ++uiContentLines;
    EXPECT_EQ(3u, uiContentLines);
}

TEST_F(FsBrowseTest, UnreadableParts) {
    // A missing root: only the error, and an empty tree.
    const std::string strMissing = m_strRoot + "/missing";
    ProgramResult result = runBrowse({strMissing});
    // A root that cannot be read still ends with exit status 0; only the message and the missing
    // tree show the failure.
    EXPECT_EQ(0, result.iExitStatus) << result.strOutput;
    EXPECT_NE(std::string::npos,
              result.strOutput.find("Path " + strMissing +
                                    " does not exist or you do not have the required permissions to read it"))
        << result.strOutput;
    EXPECT_EQ(0u, countPrefix(result.strOutput, "+ Directory"));
}

TEST_F(FsBrowseTest, CommandLineErrorsAndHelp) {
    // The two test options together give exit status 1 and print no tree.
    ProgramResult result = runBrowse({"--functional-test", "--full-test", m_strRoot});
    EXPECT_EQ(1, result.iExitStatus);
    EXPECT_NE(std::string::npos, result.strOutput.find("You cannot use both --functional-test and --full-test options"))
        << result.strOutput;
    EXPECT_EQ(0u, countPrefix(result.strOutput, "+ Directory"));

    result = runBrowse({"--no-such-option"});
    EXPECT_EQ(1, result.iExitStatus) << result.strOutput;

    // `--help` is given along with the conflicting options, yet the run is expected to exit 0 and
    // print the usage text.
    result = runBrowse({"--help", "--functional-test", "--full-test"});
    EXPECT_EQ(0, result.iExitStatus) << result.strOutput;
    EXPECT_NE(std::string::npos, result.strOutput.find("Usage : voxmantle-vfs-browse [options] [fs parameters]"))
        << result.strOutput;
    EXPECT_NE(std::string::npos, result.strOutput.find("print file content of file listed"));
    // The help text is expected to contain `fs parameters` only in the spaced form of the usage
    // line.
    EXPECT_EQ(std::string::npos, result.strOutput.find("fs-parameters"));
}

// In the test process: the walk itself, without the program around it.
TEST_F(FsBrowseTest, WalkStopsAtTheDepthLimit) {
    std::string strPath = m_strRoot + "/sub/deeper";
    // Nests `s_uiMaxDepth + 2` directories named `d` below `sub/deeper`, so the chain goes past
    // the limit and the walk has to log that it stopped.
    for (unsigned i = 0; i < VirtualFileSystemTestApplication::s_uiMaxDepth + 2; ++i) {
        strPath += "/d";
        ASSERT_EQ(0, ::mkdir(strPath.c_str(), 0755));
    }
    DiskFileSystem fileSystem;
    Telvaro::Test::LogCapture capture;
    std::ostringstream out;
    VirtualFileSystemTestApplication::runTest(fileSystem, m_strRoot.c_str(), out);
    EXPECT_TRUE(capture.contains("voxmantle.infra.VirtualFileSystemTestApplication",
                                 "directory levels; not browsed", ERROR_LOG_LEVEL))
        << capture.dump();
    // The trailing newline makes the match the first `d` alone, not the start of a deeper path
    // such as `sub/deeper/d/d`.
    EXPECT_NE(std::string::npos, out.str().find("+ Directory " + m_strRoot + "/sub/deeper/d\n"));
}

TEST(FsBrowseAppTest, RunWithoutFileSystemFails) {
    Logger logger("voxmantle.test.FsBrowse");
    // The application is built with a logger and a name but no file system, so `run` is expected
    // to fail and report it under that logger's name.
    VirtualFileSystemTestApplication app(logger, "test");
    Telvaro::Test::LogCapture capture;
    EXPECT_FALSE(app.run());
    EXPECT_TRUE(capture.contains("voxmantle.test.FsBrowse", "no file system to test", ERROR_LOG_LEVEL));
}

} // namespace
