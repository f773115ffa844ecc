/*
 * Exercises Directory::make, Directory::makeFromFullFilePath, File::deleteFileDir and
 * File::renameWithTimestamp against the real filesystem. FileUtilTest gives every test a fresh
 * mkdtemp directory, sets umask 022 and TZ to UTC, and in TearDown restores the working directory,
 * umask and zone, then opens up and removes the whole tree with nftw and std::filesystem rather
 * than with the code under test. Log output is checked through LogCapture by logger name. The stat
 * helpers use lstat, so symbolic links are looked at themselves and not followed.
 */
#include <telvaro/FileUtil.h>

#include <telvaro/Logger.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

// Logger names the library writes under; the captures are filtered by these exact names.
const char* const kDirectoryLogger = "voxmantle.infra.Directory";
const char* const kFileLogger = "voxmantle.infra.File";

// nftw callback that adds owner read, write and search on every directory, unreadable ones
// included, keeping the other mode bits; returning 0 lets the walk go on. Tests chmod directories
// to 0500, and without this the final remove_all could not clear them.
int makeOwnerAccessible(const char* in_szPath, const struct stat* in_pStatus, int in_iType, struct FTW*) {
    if (in_iType == FTW_D || in_iType == FTW_DNR) ::chmod(in_szPath, (in_pStatus->st_mode & 07777) | S_IRWXU);
    return 0;
}

// Every test works in a fresh temporary directory that is removed afterwards;
// the working directory, umask and time zone are restored too.
class FileUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* szTmp = std::getenv("TMPDIR");
        // An empty TMPDIR is treated like an unset one; mkdtemp rewrites the XXXXXX in place,
        // hence the pointer into the string's own buffer.
        std::string strTemplate = std::string(szTmp && *szTmp ? szTmp : "/tmp") + "/voxmantle-fileutil-XXXXXX";
        ASSERT_NE(::mkdtemp(&strTemplate[0]), nullptr) << std::strerror(errno);
        m_strRoot = strTemplate;
        char szCwd[4096];
        ASSERT_NE(::getcwd(szCwd, sizeof(szCwd)), nullptr);
        m_strSavedCwd = szCwd;
        // With umask 022 the modes the tests ask for, such as 0751 and 0755, come out unchanged;
        // umask returns the old mask for TearDown.
        m_savedUmask = ::umask(022);
        const char* szTz = std::getenv("TZ");
        m_bHadTz = szTz != nullptr;
        if (m_bHadTz) m_strSavedTz = szTz;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }

    void TearDown() override {
        // An ASSERT failing in SetUp returns early but TearDown still runs, so each restore step
        // first checks that SetUp got that far.
        if (!m_strSavedCwd.empty()) {
            EXPECT_EQ(::chdir(m_strSavedCwd.c_str()), 0);
        }
        ::umask(m_savedUmask);
        if (m_bHadTz) ::setenv("TZ", m_strSavedTz.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
        if (!m_strRoot.empty()) {
            // Independent of the code under test: open up, then remove.
            ::nftw(m_strRoot.c_str(), makeOwnerAccessible, 64, FTW_PHYS);
            std::error_code error;
            // The error_code overload reports failure instead of throwing from TearDown.
            std::filesystem::remove_all(m_strRoot, error);
            EXPECT_FALSE(error) << error.message();
        }
    }

    std::string path(const std::string& in_strRelative) const { return m_strRoot + "/" + in_strRelative; }

    // ASSERT inside a helper only returns from the helper; the calling test goes on running.
    static void writeFile(const std::string& in_strPath, const std::string& in_strContent = "data") {
        std::ofstream out(in_strPath);
        out << in_strContent;
        ASSERT_TRUE(out.good()) << in_strPath;
    }
    static std::string readFile(const std::string& in_strPath) {
        std::ifstream in(in_strPath);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // lstat makes a dangling link count as existing.
    static bool exists(const std::string& in_strPath) {
        struct stat status;
        return ::lstat(in_strPath.c_str(), &status) == 0;
    }
    static bool isDirectory(const std::string& in_strPath) {
        struct stat status;
        return ::lstat(in_strPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }
    // Only the permission, setuid, setgid and sticky bits; a path that cannot be examined gives 0.
    static unsigned modeOf(const std::string& in_strPath) {
        struct stat status;
        if (::lstat(in_strPath.c_str(), &status) != 0) return 0;
        return status.st_mode & 07777;
    }
    static void makeDir(const std::string& in_strPath) {
        ASSERT_EQ(::mkdir(in_strPath.c_str(), 0755), 0) << in_strPath << ": " << std::strerror(errno);
    }
    // Sets access and modification time to the same second; AT_SYMLINK_NOFOLLOW changes a link's
    // own times.
    static void setMtime(const std::string& in_strPath, std::time_t in_time) {
        struct timespec times[2];
        times[0].tv_sec = in_time;
        times[0].tv_nsec = 0;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, in_strPath.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << in_strPath;
    }
    static std::time_t utc(int in_year, int in_month, int in_day, int in_hour, int in_minute, int in_second) {
        struct tm broken = {};
        broken.tm_year = in_year - 1900;
        broken.tm_mon = in_month - 1;
        broken.tm_mday = in_day;
        broken.tm_hour = in_hour;
        broken.tm_min = in_minute;
        broken.tm_sec = in_second;
        return timegm(&broken);
    }
    // Sorted names in a directory, without "." and "..".
    static std::vector<std::string> list(const std::string& in_strDir) {
        std::vector<std::string> vNames;
        DIR* pDir = ::opendir(in_strDir.c_str());
        if (!pDir) return vNames;
        while (const struct dirent* pEntry = ::readdir(pDir)) {
            const std::string strName = pEntry->d_name;
            if (strName != "." && strName != "..") vNames.push_back(strName);
        }
        ::closedir(pDir);
        // Sorted so results can be compared with vector literals regardless of directory order.
        std::sort(vNames.begin(), vNames.end());
        return vNames;
    }

    std::string m_strRoot;
    std::string m_strSavedCwd;
    mode_t m_savedUmask = 022;
    bool m_bHadTz = false;
    std::string m_strSavedTz;
};

// ---------------------------------------------------------------------------
// Directory::make

using DirectoryMakeTest = FileUtilTest;

// An existing directory is success with or without recursion; a regular file at the path is
// failure; neither case writes to the directory logger.
TEST_F(DirectoryMakeTest, ExistingDirectoryIsSuccessExistingFileIsSilentFailure) {
    LogCapture capture;
    makeDir(path("d"));
    writeFile(path("f"));
    EXPECT_TRUE(Directory::make(path("d").c_str(), 0755, false));
    EXPECT_TRUE(Directory::make(path("d").c_str(), 0755, true));
    EXPECT_FALSE(Directory::make(path("f").c_str(), 0755, false));
    EXPECT_FALSE(Directory::make(path("f").c_str(), 0755, true));
    EXPECT_EQ(capture.count(kDirectoryLogger, ""), 0u) << capture.dump();
}

// Without recursion a missing parent fails with ENOENT and nothing is made; with recursion all
// three levels appear, each with mode 0751.
TEST_F(DirectoryMakeTest, RecursiveMakesEveryMissingLevelWithTheMode) {
    const std::string target = path("a/b/c");
    EXPECT_FALSE(Directory::make(target.c_str(), 0751, false));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(exists(path("a")));

    ASSERT_TRUE(Directory::make(target.c_str(), 0751, true));
    for (const char* level : {"a", "a/b", "a/b/c"}) {
        EXPECT_TRUE(isDirectory(path(level))) << level;
        EXPECT_EQ(modeOf(path(level)), 0751u) << level;
    }
}

TEST_F(DirectoryMakeTest, OddlyWrittenPathsAreMadeToo) {
    ASSERT_EQ(::chdir(m_strRoot.c_str()), 0);
    // Doubled and trailing slashes, "." and ".." components, all relative to the root after the
    // chdir; "up/../over" needs both up and over made.
    for (const char* written : {"x//y///z/", "p/q/", "rel1/rel2/rel3", "dot/./inner", "up/../over"}) {
        EXPECT_TRUE(Directory::make(written, 0755, true)) << written;
        EXPECT_TRUE(isDirectory(written)) << written;
    }
    EXPECT_TRUE(isDirectory("x/y/z"));
}

TEST_F(DirectoryMakeTest, AFileOnTheWayFails) {
    writeFile(path("file"));
    // A regular file as a middle component stops the make; the file itself is left as it was.
    EXPECT_FALSE(Directory::make(path("file/x/y").c_str(), 0755, true));
    EXPECT_TRUE(exists(path("file")));
}

TEST_F(DirectoryMakeTest, PathThatCannotBeExaminedIsLogged) {
    // mkdir sees the link (EEXIST); stat follows it into nothing.
    ASSERT_EQ(::symlink("nowhere", path("dangling").c_str()), 0);
    LogCapture capture;
    EXPECT_FALSE(Directory::make(path("dangling").c_str(), 0755, true));
    EXPECT_EQ(errno, ENOENT);
    // The logged text is the path, one space, then the strerror text of ENOENT.
    EXPECT_TRUE(capture.hasExact(kDirectoryLogger, path("dangling") + " " + std::strerror(ENOENT), ERROR_LOG_LEVEL))
        << capture.dump();
}

TEST_F(DirectoryMakeTest, LinkToDirectoryCountsAsDirectory) {
    makeDir(path("real"));
    ASSERT_EQ(::symlink("real", path("alias").c_str()), 0);
    // A link that resolves to a directory counts as one, and recursive making goes through it into
    // the real directory.
    EXPECT_TRUE(Directory::make(path("alias").c_str(), 0755, false));
    EXPECT_TRUE(Directory::make(path("alias/sub/deeper").c_str(), 0755, true));
    EXPECT_TRUE(isDirectory(path("real/sub/deeper")));
}

TEST_F(DirectoryMakeTest, SingleComponentWithoutParentFails) {
    // mkdir of a plain name fails with ENOENT when the working directory is gone.
    makeDir(path("gone"));
    ASSERT_EQ(::chdir(path("gone").c_str()), 0);
    ASSERT_EQ(::rmdir(path("gone").c_str()), 0);
    // Both the plain and the recursive call fail once the working directory itself has been
    // removed.
    EXPECT_FALSE(Directory::make("child", 0755, false));
    EXPECT_FALSE(Directory::make("child", 0755, true));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(DirectoryMakeTest, BadInputFailsCleanly) {
    // A null path fails with EINVAL; the empty path only has to fail.
    EXPECT_FALSE(Directory::make(nullptr, 0755, true));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(Directory::make("", 0755, true));
    // Far longer than any path the system accepts: refused at once.
    std::string tooLong = m_strRoot;
    while (tooLong.size() < 100000) tooLong += "/abc";
    EXPECT_FALSE(Directory::make(tooLong.c_str(), 0755, true));
    EXPECT_EQ(errno, ENAMETOOLONG);
    // Nothing was created under the root by any of the failed calls.
    EXPECT_EQ(list(m_strRoot).size(), 0u);
}

// Twenty rounds, each with a fresh seven-level path, so every round races on levels nobody has
// made yet.
TEST_F(DirectoryMakeTest, ConcurrentMakersOfOneTreeAllSucceed) {
    for (int round = 0; round < 20; ++round) {
        const std::string target = path("r" + std::to_string(round) + "/a/b/c/d/e/f");
        std::atomic<int> failures(0);
        std::atomic<bool> go(false);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // Each thread spins on go so all eight call make at nearly the same moment; every one
            // must return true even when another thread made a level first.
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                if (!Directory::make(target.c_str(), 0755, true)) ++failures;
            });
        }
        go = true;
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(failures.load(), 0) << "round " << round;
        EXPECT_TRUE(isDirectory(target));
    }
}

TEST_F(DirectoryMakeTest, MakeFromFullFilePath) {
    ASSERT_EQ(::chdir(m_strRoot.c_str()), 0);
    // A bare file name has no directory part: success, and nothing is made.
    EXPECT_TRUE(Directory::makeFromFullFilePath("bare.log", 0755));
    EXPECT_TRUE(list(m_strRoot).empty());

    // Only the directories are made; the file named at the end is never created.
    EXPECT_TRUE(Directory::makeFromFullFilePath(path("l1/l2/file.log"), 0755));
    EXPECT_TRUE(isDirectory(path("l1/l2")));
    EXPECT_FALSE(exists(path("l1/l2/file.log")));

    EXPECT_TRUE(Directory::makeFromFullFilePath("rel/file", 0755));
    EXPECT_TRUE(isDirectory(path("rel")));

    // A file directly under the root: the root exists.
    EXPECT_TRUE(Directory::makeFromFullFilePath("/core", 0755));

    writeFile(path("plain"));
    // A regular file in place of a directory component makes the call fail.
    EXPECT_FALSE(Directory::makeFromFullFilePath(path("plain/file"), 0755));
}

// ---------------------------------------------------------------------------
// File::deleteFileDir

class DeleteFileDirTest : public FileUtilTest {
protected:
    // A tree with files, nested directories, a FIFO and links that lead out of
    // it, next to an outside directory that must survive.
    void buildTree() {
        // The tree's links point back to outside by absolute path, so a walk that followed them
        // would reach keep.txt.
        makeDir(path("outside"));
        writeFile(path("outside/keep.txt"), "precious");
        makeDir(path("tree"));
        writeFile(path("tree/f1"));
        makeDir(path("tree/sub"));
        writeFile(path("tree/sub/f2"));
        makeDir(path("tree/sub/deeper"));
        writeFile(path("tree/sub/deeper/f3"));
        ASSERT_EQ(::mkfifo(path("tree/sub/fifo").c_str(), 0644), 0);
        ASSERT_EQ(::symlink(path("outside").c_str(), path("tree/dirlink").c_str()), 0);
        ASSERT_EQ(::symlink(path("outside/keep.txt").c_str(), path("tree/sub/filelink").c_str()), 0);
        ASSERT_EQ(::symlink("missing", path("tree/dangling").c_str()), 0);
    }
    // keep.txt must hold its content and be the only entry in outside.
    void expectOutsideIntact() {
        EXPECT_EQ(readFile(path("outside/keep.txt")), "precious");
        EXPECT_EQ(list(path("outside")), std::vector<std::string>{"keep.txt"});
    }
};

// As these tests use them, the three flags after the path are force write, log and recursive; here
// only log is set.
TEST_F(DeleteFileDirTest, DeletesAFileAndLogsItWhatEverTheLevel) {
    writeFile(path("f"));
    LogCapture capture;
    Logger fileLogger(kFileLogger);
    // The file logger is raised to ERROR, yet the INFO line about the deletion must still be
    // captured.
    fileLogger.setLogLevel(ERROR_LOG_LEVEL);
    const bool bDeleted = File::deleteFileDir(path("f").c_str(), false, true, false);
    fileLogger.setLogLevel(NOT_SET_LOG_LEVEL);
    EXPECT_TRUE(bDeleted);
    EXPECT_FALSE(exists(path("f")));
    const auto events = capture.findExact(kFileLogger, path("f"), INFO_LOG_LEVEL);
    ASSERT_EQ(events.size(), 1u) << capture.dump();
    EXPECT_EQ(events[0].strFile, "");

    writeFile(path("quiet"));
    capture.clear();
    // With the log flag off, deleting writes no INFO line.
    EXPECT_TRUE(File::deleteFileDir(path("quiet").c_str(), false, false, false));
    EXPECT_EQ(capture.count(kFileLogger, "", INFO_LOG_LEVEL), 0u);
}

TEST_F(DeleteFileDirTest, MissingPathCountsAsGone) {
    LogCapture capture;
    const std::string missing = path("no-such");
    // A path that does not exist is reported as deleted, with a warning about skipping it.
    EXPECT_TRUE(File::deleteFileDir(missing.c_str(), true, true, true));
    EXPECT_TRUE(capture.hasExact(kFileLogger, "File::deleteFileDir : failed to stat " + missing + ". Skipping.",
                                 WARN_LOG_LEVEL))
        << capture.dump();
    // A path below a missing one counts as gone too.
    EXPECT_TRUE(File::deleteFileDir(path("no-such/below").c_str(), false, false, false));
}

TEST_F(DeleteFileDirTest, PathThatCannotBeExaminedIsAFailure) {
    // A link to itself makes any path through it fail with ELOOP, and a 300-character name exceeds
    // the 255-byte component limit; both are errors, not a missing path.
    ASSERT_EQ(::symlink("loop", path("loop").c_str()), 0);
    const std::string cases[] = {path("loop/x"), path(std::string(300, 'n'))};
    for (const std::string& unreadable : cases) {
        LogCapture capture;
        EXPECT_FALSE(File::deleteFileDir(unreadable.c_str(), true, false, true)) << unreadable;
        EXPECT_TRUE(capture.contains(kFileLogger, "File::deleteFileDir : failed to stat " + unreadable + ": ",
                                     ERROR_LOG_LEVEL))
            << capture.dump();
    }
    // The looping link itself is untouched.
    EXPECT_TRUE(exists(path("loop")));
}

TEST_F(DeleteFileDirTest, DirectoryNeedsRecursive) {
    makeDir(path("empty"));
    makeDir(path("full"));
    writeFile(path("full/f"));
    // Without the recursive flag even an empty directory is refused, force write notwithstanding.
    EXPECT_FALSE(File::deleteFileDir(path("empty").c_str(), true, false, false));
    EXPECT_FALSE(File::deleteFileDir(path("full").c_str(), true, false, false));
    EXPECT_TRUE(exists(path("empty")));
    EXPECT_TRUE(exists(path("full/f")));
    EXPECT_TRUE(File::deleteFileDir(path("empty").c_str(), false, false, true));
    EXPECT_FALSE(exists(path("empty")));
}

TEST_F(DeleteFileDirTest, RecursiveDeletesDepthFirstAndNeverLeavesTheTree) {
    buildTree();
    LogCapture capture;
    // Log and recursive are on, so each removed entry yields one INFO line naming its path.
    EXPECT_TRUE(File::deleteFileDir(path("tree").c_str(), false, true, true)) << capture.dump();
    EXPECT_FALSE(exists(path("tree")));
    expectOutsideIntact();

    // Every entry reported once, each directory after everything in it.
    std::vector<std::string> deleted;
    // Each INFO message on the file logger is one deleted path, in deletion order.
    for (const auto& event : capture.find(kFileLogger, "", INFO_LOG_LEVEL)) deleted.push_back(event.strMessage);
    // The links are in the list as entries themselves: dirlink is removed as a link and its target
    // outside is not walked.
    const std::vector<std::string> expected = {
        path("tree/f1"),     path("tree/sub/f2"),       path("tree/sub/deeper/f3"), path("tree/sub/deeper"),
        path("tree/sub/fifo"), path("tree/sub/filelink"), path("tree/sub"),         path("tree/dirlink"),
        path("tree/dangling"), path("tree"),
    };
    EXPECT_EQ(deleted.size(), expected.size());
    for (const std::string& entry : expected) {
        EXPECT_EQ(std::count(deleted.begin(), deleted.end(), entry), 1) << entry;
    }
    auto at = [&deleted](const std::string& in_strEntry) {
        return std::find(deleted.begin(), deleted.end(), in_strEntry) - deleted.begin();
    };
    // Depth-first order: a directory's line comes only after the lines of what it held, and tree
    // is last.
    EXPECT_LT(at(path("tree/sub/deeper/f3")), at(path("tree/sub/deeper")));
    EXPECT_LT(at(path("tree/sub/deeper")), at(path("tree/sub")));
    EXPECT_LT(at(path("tree/sub")), at(path("tree")));
    EXPECT_EQ(deleted.back(), path("tree"));
}

TEST_F(DeleteFileDirTest, LinkGivenWithSlashIsRemovedNotFollowed) {
    buildTree();
    for (const char* link : {"tree/dirlink/", "tree/dirlink"}) {
        ::symlink(path("outside").c_str(), path("tree/dirlink").c_str());
        // With a trailing slash, a stat through the link would land in outside; the link alone
        // must go.
        EXPECT_TRUE(File::deleteFileDir(path(link).c_str(), true, false, true)) << link;
        EXPECT_FALSE(exists(path("tree/dirlink")));
        expectOutsideIntact();
    }
}

TEST_F(DeleteFileDirTest, FifoIsDeletedWithoutWaitingForAWriter) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    // Opening a FIFO for reading would block until a writer came; removal must not open it.
    EXPECT_TRUE(File::deleteFileDir(path("pipe").c_str(), false, false, false));
    EXPECT_FALSE(exists(path("pipe")));
}

TEST_F(DeleteFileDirTest, ReadOnlyDirectoriesNeedForceWrite) {
    makeDir(path("ro"));
    writeFile(path("ro/f"));
    makeDir(path("ro/inner"));
    writeFile(path("ro/inner/g"));
    ASSERT_EQ(::chmod(path("ro/inner").c_str(), 0500), 0);
    ASSERT_EQ(::chmod(path("ro").c_str(), 0500), 0);

    {
        LogCapture capture;
        // With force write off, the 0500 top directory is refused with a message naming it, and
        // the tree stays as it was.
        EXPECT_FALSE(File::deleteFileDir(path("ro").c_str(), false, false, true));
        EXPECT_TRUE(capture.hasExact(kFileLogger, "File::deleteFileDir : no write permission on " + path("ro"),
                                     ERROR_LOG_LEVEL))
            << capture.dump();
        EXPECT_TRUE(exists(path("ro/inner/g")));
        // The top directory keeps mode 0500 after the refused attempt.
        EXPECT_EQ(modeOf(path("ro")), 0500u);
    }
    LogCapture capture;
    // With force write on, both 0500 levels are opened up enough for their entries to be removed.
    EXPECT_TRUE(File::deleteFileDir(path("ro").c_str(), true, false, true)) << capture.dump();
    EXPECT_FALSE(exists(path("ro")));
}

TEST_F(DeleteFileDirTest, RootAndNullAreRefused) {
    LogCapture capture;
    // Not recursive: even a broken guard could not harm the machine here.
    for (const char* root : {"/", "///"}) {
        // Several slashes still name the root and are refused the same way.
        EXPECT_FALSE(File::deleteFileDir(root, false, false, false)) << root;
    }
    EXPECT_EQ(capture.countExact(kFileLogger, "File::deleteFileDir : refusing to delete the root directory",
                                 ERROR_LOG_LEVEL),
              2u)
        << capture.dump();
    // A null path fails even with every flag set.
    EXPECT_FALSE(File::deleteFileDir(nullptr, true, true, true));
}

TEST_F(DeleteFileDirTest, TreeDepthIsBounded) {
    std::string shallow = path("shallow");
    std::string deep = path("deep");
    makeDir(shallow);
    makeDir(deep);
    ASSERT_EQ(::chdir(deep.c_str()), 0);
    // Built relative to each level, since the whole path would be too long.
    for (int level = 0; level < 600; ++level) {
        ASSERT_EQ(::mkdir("d", 0755), 0);
        ASSERT_EQ(::chdir("d"), 0);
    }
    // The working directory is moved out of the deep tree before building the shallow one and back
    // to the root afterwards, so no delete works under its own working directory.
    ASSERT_EQ(::chdir(shallow.c_str()), 0);
    for (int level = 0; level < 100; ++level) {
        ASSERT_EQ(::mkdir("d", 0755), 0);
        ASSERT_EQ(::chdir("d"), 0);
    }
    ASSERT_EQ(::chdir(m_strRoot.c_str()), 0);

    // 100 levels are within the bound and go completely.
    EXPECT_TRUE(File::deleteFileDir(shallow.c_str(), false, false, true));
    EXPECT_FALSE(exists(shallow));
    LogCapture capture;
    // 600 levels exceed the bound; the call fails, logs the "too deep" message, and the top
    // directory is still present afterwards.
    EXPECT_FALSE(File::deleteFileDir(deep.c_str(), false, false, true));
    EXPECT_TRUE(capture.contains(kFileLogger, "File::deleteFileDir : directory tree too deep at ", ERROR_LOG_LEVEL));
    EXPECT_TRUE(exists(deep));
}

// ---------------------------------------------------------------------------
// File::renameWithTimestamp

class RenameWithTimestampTest : public FileUtilTest {
protected:
    static const std::time_t kStamp;  // 7 March 2009 04:05:06 UTC

    // Earlier copies named after the given times, each with that time.
    void makeCopies(const std::string& in_strDir, const std::string& in_strStem, const std::string& in_strExt,
                    int in_iCount, bool in_bDirectories = false) {
        for (int i = 0; i < in_iCount; ++i) {
            const std::string strName = in_strStem + ".2008_1_" + std::to_string(i + 1) + "_0_0_0" + in_strExt;
            const std::string strPath = in_strDir + "/" + strName;
            if (in_bDirectories) {
                makeDir(strPath);
                writeFile(strPath + "/content");
            } else {
                writeFile(strPath);
            }
            setMtime(strPath, utc(2008, 1, i + 1, 0, 0, 0));
        }
    }
};

// Built with the fixture's utc helper, so the stamp is the same whatever TZ the run started with.
const std::time_t RenameWithTimestampTest::kStamp = RenameWithTimestampTest::utc(2009, 3, 7, 4, 5, 6);

TEST_F(RenameWithTimestampTest, MissingEntryIsNotRenamed) {
    LogCapture capture;
    // A missing entry: false, errno ENOENT, a debug message, and no file or directory is made.
    EXPECT_FALSE(File::renameWithTimestamp(path("core").c_str(), 10, nullptr));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(capture.hasExact(kFileLogger, "The file or directory you want to rename doesn't exist.",
                                 DEBUG_LOG_LEVEL))
        << capture.dump();
    EXPECT_TRUE(list(m_strRoot).empty());
    // A null name also fails.
    EXPECT_FALSE(File::renameWithTimestamp(nullptr, 10, nullptr));
}

// Copy names put year_month_day_hour_minute_second, without zero padding, before the last dot of a
// file's name; ".profile" is all extension, so the stamp goes in front of it. A directory such as
// dumps.d gets the stamp at the end, while the FIFO fifo.p is split like a file.
TEST_F(RenameWithTimestampTest, NamesTheCopyAfterTheModificationTime) {
    makeDir(path("d1"));
    makeDir(path("dumps.d"));
    writeFile(path("dumps.d/x"));
    ASSERT_EQ(::mkfifo(path("fifo.p").c_str(), 0600), 0);
    struct Case {
        const char* entry;
        const char* target;
        const char* result;
    } cases[] = {
        {"app.log", nullptr, "app.2009_3_7_4_5_6.log"},
        {"d1/a.b.log", nullptr, "d1/a.b.2009_3_7_4_5_6.log"},
        {"noext", nullptr, "noext.2009_3_7_4_5_6"},
        {".profile", nullptr, ".2009_3_7_4_5_6.profile"},
        {"dumps.d", nullptr, "dumps.d.2009_3_7_4_5_6"},
        {"fifo.p", nullptr, "fifo.2009_3_7_4_5_6.p"},
        {"moved.log", "archive", "archive/moved.2009_3_7_4_5_6.log"},
        {"d1", "archive/", "archive/d1.2009_3_7_4_5_6"},
    };
    for (const Case& c : cases) {
        // Entries not made above are files holding their own name, which lets the content check
        // after the loop tell which file arrived.
        if (!exists(path(c.entry))) writeFile(path(c.entry), c.entry);
        setMtime(path(c.entry), kStamp);
        const std::string target = c.target ? path(c.target) : std::string();
        // With a target, the copy moves into that directory, which is made on first use;
        // "archive/" with a trailing slash names the same directory.
        EXPECT_TRUE(File::renameWithTimestamp(path(c.entry).c_str(), 10, c.target ? target.c_str() : nullptr))
            << c.entry;
        EXPECT_FALSE(exists(path(c.entry))) << c.entry;
        EXPECT_TRUE(exists(path(c.result))) << c.result;
    }
    EXPECT_TRUE(exists(path("dumps.d.2009_3_7_4_5_6/x")));
    EXPECT_EQ(readFile(path("archive/moved.2009_3_7_4_5_6.log")), "moved.log");
}

TEST_F(RenameWithTimestampTest, DirectoryWithTrailingSlashAndMovedDirectoryKeepsItsStem) {
    makeDir(path("cores.d"));
    setMtime(path("cores.d"), kStamp);
    // The directory is given with a trailing slash, the copies to keep are 3, and the target keep
    // does not exist yet.
    EXPECT_TRUE(File::renameWithTimestamp((path("cores.d") + "/").c_str(), 3, path("keep").c_str()));
    EXPECT_TRUE(isDirectory(path("keep/cores.2009_3_7_4_5_6")));
}

TEST_F(RenameWithTimestampTest, BareNameWorksInTheCurrentDirectory) {
    ASSERT_EQ(::chdir(m_strRoot.c_str()), 0);
    makeCopies(m_strRoot, "core", "", 3);
    writeFile("core");
    setMtime("core", kStamp);
    // Keep 3 counts the new copy: three earlier plus one make four, so the oldest, day 1, is
    // removed.
    EXPECT_TRUE(File::renameWithTimestamp("core", 3, nullptr));
    EXPECT_EQ(list(m_strRoot),
              (std::vector<std::string>{"core.2008_1_2_0_0_0", "core.2008_1_3_0_0_0", "core.2009_3_7_4_5_6"}));
}

TEST_F(RenameWithTimestampTest, TargetDirectory) {
    writeFile(path("a.log"));
    setMtime(path("a.log"), kStamp);
    {
        LogCapture capture;
        // The target's parent does not exist: the call fails, logs at ERROR, and neither moves the
        // file nor makes any directory.
        EXPECT_FALSE(File::renameWithTimestamp(path("a.log").c_str(), 0, path("no/such/archive").c_str()));
        EXPECT_TRUE(capture.hasExact(kFileLogger, "The base of the target directory doesn't exist.", ERROR_LOG_LEVEL))
            << capture.dump();
        EXPECT_TRUE(exists(path("a.log")));
        EXPECT_FALSE(exists(path("no")));
    }
    // A one-component relative target is made in the current directory.
    ASSERT_EQ(::chdir(m_strRoot.c_str()), 0);
    LogCapture capture;
    // A one-word relative target is made in the current directory with mode 0755 under the
    // fixture's umask.
    EXPECT_TRUE(File::renameWithTimestamp("a.log", 5, "saved"));
    EXPECT_TRUE(capture.hasExact(kFileLogger, "Creating target directory.", DEBUG_LOG_LEVEL));
    EXPECT_TRUE(exists(path("saved/a.2009_3_7_4_5_6.log")));
    EXPECT_EQ(modeOf(path("saved")), 0755u);
}

// Copies kept equal keep, the new one included. Worked: 12 earlier with keep 10 gives 13, so the 3
// oldest go; 3 earlier with keep 1 removes all 3; keep 0 removes nothing.
TEST_F(RenameWithTimestampTest, KeepsAtMostKeepCountCopies) {
    struct Case {
        int earlier;
        unsigned keep;
        int deletedOldest;  // how many of the oldest copies go
    } cases[] = {
        {10, 10, 1}, {4, 10, 0}, {9, 10, 0}, {12, 10, 3}, {3, 1, 3}, {5, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string dir = path("k" + std::to_string(c.earlier) + "_" + std::to_string(c.keep));
        makeDir(dir);
        makeCopies(dir, "core", ".dump", c.earlier);
        writeFile(dir + "/core.dump");
        setMtime(dir + "/core.dump", kStamp);
        EXPECT_TRUE(File::renameWithTimestamp((dir + "/core.dump").c_str(), c.keep, nullptr)) << dir;
        for (int i = 0; i < c.earlier; ++i) {
            const std::string copy = dir + "/core.2008_1_" + std::to_string(i + 1) + "_0_0_0.dump";
            EXPECT_EQ(exists(copy), i >= c.deletedOldest) << copy;
        }
        EXPECT_TRUE(exists(dir + "/core.2009_3_7_4_5_6.dump"));
        EXPECT_FALSE(exists(dir + "/core.dump"));
    }
}

TEST_F(RenameWithTimestampTest, CopiesWithEqualTimesAllCount) {
    makeCopies(m_strRoot, "core", "", 3);
    // All three earlier copies get the same mtime, so none of them is protected by age order.
    for (int i = 1; i <= 3; ++i) setMtime(path("core.2008_1_" + std::to_string(i) + "_0_0_0"), utc(2008, 1, 1, 0, 0, 0));
    writeFile(path("core"));
    setMtime(path("core"), kStamp);
    EXPECT_TRUE(File::renameWithTimestamp(path("core").c_str(), 2, nullptr));
    // Keep 2 leaves exactly two entries: the new copy and one earlier copy.
    EXPECT_EQ(list(m_strRoot).size(), 2u);
    EXPECT_TRUE(exists(path("core.2009_3_7_4_5_6")));
}

TEST_F(RenameWithTimestampTest, OnlyItsOwnCopiesArePruned) {
    // These names share parts of a copy's shape; all are given an older mtime than every real
    // copy, so a pruning that took them for copies would delete them first.
    const std::vector<std::string> foreign = {
        "xapp.2008_1_1_0_0_0.log",      // longer name ending the same way
        "app.2008_1_1_0_0_0Xlog",       // the extension's dot is not a wildcard
        "appX2008_1_1_0_0_0.log",       // nor is the stamp's dot
        "app.2008_1_1_0_0_0.log.bak",   // something after the extension
        "app.2008_1_1_0_0.log",         // five-part stamp
        "app.2008_1_1_0_0_0.txt",       // another extension
        "aab.2008_1_1_0_0_0.log",       // "a+b" taken as a pattern would match
        "app.log",                      // the plain name of a sibling
    };
    for (const std::string& name : foreign) {
        writeFile(path(name), "foreign");
        setMtime(path(name), utc(2000, 1, 1, 0, 0, 0));
    }
    makeDir(path("app.2008_2_2_0_0_0.log"));  // a directory is no copy of a file
    // The stem a+b contains a regular-expression metacharacter; matching must treat it literally.
    makeCopies(m_strRoot, "a+b", ".log", 3);
    writeFile(path("a+b.log"));
    setMtime(path("a+b.log"), kStamp);

    // Keep 1 removes all three real a+b copies, leaves every foreign file with its content, and
    // leaves the directory named like a copy of app.log.
    EXPECT_TRUE(File::renameWithTimestamp(path("a+b.log").c_str(), 1, nullptr));
    for (const std::string& name : foreign) EXPECT_EQ(readFile(path(name)), "foreign") << name;
    EXPECT_TRUE(isDirectory(path("app.2008_2_2_0_0_0.log")));
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(exists(path("a+b.2008_1_" + std::to_string(i) + "_0_0_0.log")));
    EXPECT_TRUE(exists(path("a+b.2009_3_7_4_5_6.log")));
}

TEST_F(RenameWithTimestampTest, DirectoryCopiesArePrunedWithTheirContents) {
    makeDir(path("logs"));
    makeCopies(m_strRoot, "logs", "", 3, true);
    // The oldest copy is made 0500, so removing its content needs write permission the copy does
    // not have.
    ASSERT_EQ(::chmod(path("logs.2008_1_1_0_0_0").c_str(), 0500), 0);
    setMtime(path("logs.2008_1_1_0_0_0"), utc(2008, 1, 1, 0, 0, 0));
    setMtime(path("logs"), kStamp);
    // Keep 2: days 1 and 2 go with their contents, leaving day 3 and the new copy.
    EXPECT_TRUE(File::renameWithTimestamp(path("logs").c_str(), 2, nullptr));
    EXPECT_EQ(list(m_strRoot), (std::vector<std::string>{"logs.2008_1_3_0_0_0", "logs.2009_3_7_4_5_6"}));
    EXPECT_TRUE(exists(path("logs.2008_1_3_0_0_0/content")));
}

TEST_F(RenameWithTimestampTest, ExistingCopyOfTheSameNameIsNeverReplaced) {
    writeFile(path("core.2009_3_7_4_5_6"), "older core");
    setMtime(path("core.2009_3_7_4_5_6"), utc(2000, 1, 1, 0, 0, 0));
    writeFile(path("core"), "newer core");
    setMtime(path("core"), kStamp);
    LogCapture capture;
    // A copy with the new name already exists: the call fails with EEXIST and an ERROR message,
    // and the older copy, though older than the source, is still there with its content.
    EXPECT_FALSE(File::renameWithTimestamp(path("core").c_str(), 1, nullptr));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(capture.contains(kFileLogger, "already exists", ERROR_LOG_LEVEL)) << capture.dump();
    EXPECT_EQ(readFile(path("core.2009_3_7_4_5_6")), "older core");
    EXPECT_EQ(readFile(path("core")), "newer core");
}

TEST_F(RenameWithTimestampTest, CopiesDirectoryThatCannotBeListedIsAFailure) {
    writeFile(path("file"));
    // The target exists but is a file: listing it fails, nothing is renamed.
    EXPECT_FALSE(File::renameWithTimestamp(path("file").c_str(), 0, path("file").c_str()));
    writeFile(path("x.log"));
    LogCapture capture;
    // Same with keep 3: the "failed to open directory" error is logged and x.log stays where it
    // was.
    EXPECT_FALSE(File::renameWithTimestamp(path("x.log").c_str(), 3, path("file").c_str()));
    EXPECT_TRUE(capture.contains(kFileLogger, "failed to open directory", ERROR_LOG_LEVEL)) << capture.dump();
    EXPECT_TRUE(exists(path("x.log")));
}

} // namespace
