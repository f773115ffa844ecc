/*
 * Tests DiskFileSystem against a real directory tree: resolving paths against a working directory,
 * opening, reading, writing, seeking and closing files, counting open entries, exists(), and
 * listing directories. The VfsTest fixture gives each test a fresh temporary directory and a new
 * file system, plus helpers that write files, make directories, read a file whole and list a
 * directory sorted. Calls that could hang on a FIFO run on another thread through
 * finishesWithoutBlocking, which on timeout opens the FIFO for writing so the stuck thread can
 * return. Logged errors are checked with LogCapture against the logger named by s_szLogger.
 */
#include <telvaro/DiskFileSystem.h>

#include "LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

// Logger name that every LogCapture query below filters on; the expected messages must come from
// this logger.
const char* const s_szLogger = "voxmantle.infra.DiskFileSystem";

// nftw callback; remove() deletes files and empty directories, and FTW_DEPTH hands over children
// before their directory, so each directory is already empty when it is reached. A nonzero return
// stops the walk.
int removeOne(const char* in_szPath, const struct stat*, int, struct FTW*) { return ::remove(in_szPath); }

// A fresh directory per test, removed with its contents afterwards.
class VfsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the six X's in place, so the template must be a writable array, not a
        // pointer to a literal.
        char szTemplate[] = "/tmp/voxmantle-vfs-XXXXXX";
        // If this assertion fails, m_strDir stays empty and TearDown skips the removal.
        ASSERT_NE(nullptr, ::mkdtemp(szTemplate)) << std::strerror(errno);
        m_strDir = szTemplate;
        // A new file system per test, so the working directory and the open-entry count start
        // clean.
        m_hFs = TSHandle<DiskFileSystem>(new DiskFileSystem());
    }
    void TearDown() override {
        m_hFs = TSHandle<DiskFileSystem>();
        // FTW_PHYS makes nftw remove symbolic links themselves instead of following them, so the
        // dangling link made in one test is deleted too.
        if (!m_strDir.empty()) ::nftw(m_strDir.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    }

    // Plain concatenation with no normalisation: "pkg/" gives m_strDir + "/pkg/".
    std::string path(const std::string& in_strRelative) const { return m_strDir + "/" + in_strRelative; }

    void writeFile(const std::string& in_strRelative, const std::string& in_strContent) {
        FILE* pFile = std::fopen(path(in_strRelative).c_str(), "wb");
        ASSERT_NE(nullptr, pFile) << in_strRelative;
        std::fwrite(in_strContent.data(), 1, in_strContent.size(), pFile);
        std::fclose(pFile);
    }
    void makeDir(const std::string& in_strRelative) {
        ASSERT_EQ(0, ::mkdir(path(in_strRelative).c_str(), 0755)) << in_strRelative;
    }
    std::string readWhole(VirtualFileSystem::File& in_file) {
        std::string strContent;
        char szBuffer[64];
        long lRead;
        while ((lRead = in_file.read(szBuffer, sizeof szBuffer)) > 0) strContent.append(szBuffer, lRead);
        return strContent;
    }

    // Every entry of a directory, as (path, is a directory).
    static std::vector<std::pair<std::string, bool>> list(VirtualFileSystem::Directory& in_dir) {
        std::vector<std::pair<std::string, bool>> vEntries;
        // read() returns a null handle once the directory is exhausted.
        for (VirtualFileSystem::EntryHandle h = in_dir.read(); !h.isNull(); h = in_dir.read()) {
            // Every entry handed out must be exactly one of file or directory.
            EXPECT_NE(h->isFile(), h->isDirectory()) << h->getPath();
            vEntries.emplace_back(h->getPath(), h->isDirectory());
        }
        // Sorted because the order in which the file system returns entries is unspecified.
        std::sort(vEntries.begin(), vEntries.end());
        return vEntries;
    }

    std::string m_strDir;
    TSHandle<DiskFileSystem> m_hFs;
};

// Runs in_f on another thread; false when it has not finished within five
// seconds (then in_unblock is run so that the thread can end).
template <class F, class U>
bool finishesWithoutBlocking(F in_f, U in_unblock) {
    // std::launch::async forces a real thread. A future from std::async waits for the task in its
    // destructor, so an unblock step has to run first or the test would hang.
    std::future<void> done = std::async(std::launch::async, in_f);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
    in_unblock();
    done.wait();
    return false;
}

// Opens the FIFO for writing without blocking, so a reader stuck in open()
// gets its writer and returns.
void releaseFifoReader(const std::string& in_strFifo) {
    // Up to 100 tries, 10 ms apart. A non-blocking write open of a FIFO fails while no reader has
    // it open, so it is retried until the blocked reader has reached open().
    for (int i = 0; i < 100; ++i) {
        const int iFd = ::open(in_strFifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (iFd >= 0) {
            ::close(iFd);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---------------------------------------------------------------------------
// Path resolution and the working directory

TEST_F(VfsTest, RelativePathsResolveAgainstTheWorkingDirectory) {
    makeDir("pkg");
    makeDir("pkg/data");
    writeFile("pkg/data/x.xml", "in pkg");
    makeDir("data");
    writeFile("data/x.xml", "in process directory");

    // No working directory: the process's current directory.
    char szOldCwd[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(szOldCwd, sizeof szOldCwd));
    // chdir changes the whole process's directory, so it is restored immediately after the single
    // open that needs it.
    ASSERT_EQ(0, ::chdir(m_strDir.c_str()));
    VirtualFileSystem::FileHandle hFile = m_hFs->open("data/x.xml", O_RDONLY);
    ASSERT_EQ(0, ::chdir(szOldCwd));
    ASSERT_FALSE(hFile.isNull());
    EXPECT_EQ("in process directory", readWhole(*hFile));
    // Releases the file before the handle is reused for the next open.
    hFile = VirtualFileSystem::FileHandle();

    ASSERT_TRUE(m_hFs->setWorkingDirectory(path("pkg").c_str()));
    // The working directory is stored with a trailing slash: ".../pkg" becomes ".../pkg/".
    EXPECT_EQ(path("pkg/"), m_hFs->getWorkingDirectory());
    hFile = m_hFs->open("data/x.xml", O_RDONLY);
    ASSERT_FALSE(hFile.isNull());
    EXPECT_EQ("in pkg", readWhole(*hFile));
    // getPath returns the path as passed in, not the resolved one.
    EXPECT_STREQ("data/x.xml", hFile->getPath()) << "the entry keeps the caller's path";

    // An absolute path ignores the working directory.
    hFile = m_hFs->open(path("data/x.xml").c_str(), O_RDONLY);
    ASSERT_FALSE(hFile.isNull());
    EXPECT_EQ("in process directory", readWhole(*hFile));
}

TEST_F(VfsTest, GetRealPathOnlyPrefixesRelativePaths) {
    makeDir("pkg");
    ASSERT_TRUE(m_hFs->setWorkingDirectory(path("pkg").c_str()));
    const std::string strWd = path("pkg/");
    // Each case traces getRealPath: with working directory ".../pkg/", "a/b" becomes
    // ".../pkg/a/b", "" becomes ".../pkg/", and an absolute path comes back unchanged.
    const struct {
        const char* szIn;
        std::string strOut;
    } cases[] = {
        {"a/b", strWd + "a/b"},
        {"", strWd},
        {"../x//y", strWd + "../x//y"}, // nothing is normalised
        {"/etc/hosts", "/etc/hosts"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.strOut, m_hFs->getRealPath(c.szIn)) << c.szIn;
    EXPECT_EQ(nullptr, m_hFs->getRealPath(nullptr));
}

TEST_F(VfsTest, SetWorkingDirectoryKeepsOneSlashAndRefusesMissingDirectories) {
    makeDir("pkg");
    // Given with a trailing slash, the stored path still ends in exactly one slash.
    ASSERT_TRUE(m_hFs->setWorkingDirectory(path("pkg/").c_str()));
    EXPECT_EQ(path("pkg/"), m_hFs->getWorkingDirectory());

    // The capture exists before the failing call, so its error message is recorded.
    LogCapture capture;
    const std::string strMissing = path("missing");
    EXPECT_FALSE(m_hFs->setWorkingDirectory(strMissing.c_str()));
    EXPECT_TRUE(capture.hasExact(s_szLogger,
                                 "Cannot set path " + strMissing +
                                     " as current working directory as path is not valid",
                                 ERROR_LOG_LEVEL))
        << capture.dump();
    // A refused directory leaves the previous working directory in place.
    EXPECT_EQ(path("pkg/"), m_hFs->getWorkingDirectory());

    // A regular file is no working directory either.
    writeFile("plain", "x");
    EXPECT_FALSE(m_hFs->setWorkingDirectory(path("plain").c_str()));
    EXPECT_FALSE(m_hFs->setWorkingDirectory(nullptr));
    EXPECT_EQ(path("pkg/"), m_hFs->getWorkingDirectory());
}

TEST_F(VfsTest, EmptyWorkingDirectoryPathNeedsAWorkingDirectory) {
    // With none set, "" resolves to "" which does not open.
    EXPECT_FALSE(m_hFs->setWorkingDirectory(""));
    makeDir("pkg");
    ASSERT_TRUE(m_hFs->setWorkingDirectory(path("pkg").c_str()));
    // With one set, "" resolves to the working directory itself and clears it.
    EXPECT_TRUE(m_hFs->setWorkingDirectory(""));
    // After "" is accepted, the working directory is cleared to the empty string.
    EXPECT_EQ("", m_hFs->getWorkingDirectory());
}

// ---------------------------------------------------------------------------
// Files

TEST_F(VfsTest, CreatingNeedsAMode) {
    LogCapture capture;
    TSHandle<DiskFileSystem> hFs(new DiskFileSystem());
    const std::string strPath = path("new.txt");
    // O_CREAT without a mode fails, and the error message is logged.
    EXPECT_TRUE(hFs->open(strPath.c_str(), O_WRONLY | O_CREAT).isNull());
    EXPECT_TRUE(capture.hasExact(s_szLogger, "You must provide a mode if you are creating a new file",
                                 ERROR_LOG_LEVEL))
        << capture.dump();
    EXPECT_NE(0, ::access(strPath.c_str(), F_OK)) << "nothing may be created";

    // The umask is pinned to 022 so the result is predictable: 0664 & ~022 = 0644. The old mask is
    // restored right after the open.
    const mode_t oldMask = ::umask(022);
    VirtualFileSystem::FileHandle hFile = hFs->open(strPath.c_str(), O_WRONLY | O_CREAT, 0664);
    ::umask(oldMask);
    ASSERT_FALSE(hFile.isNull());
    struct stat st;
    ASSERT_EQ(0, ::stat(strPath.c_str(), &st));
    // Masking with 07777 drops the file-type bits and keeps only the permission bits.
    EXPECT_EQ(0644u, st.st_mode & 07777u) << "mode filtered by the umask";
}

TEST_F(VfsTest, FileReadWriteSeekAndClose) {
    VirtualFileSystem::FileHandle hFile = m_hFs->open(path("f").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_FALSE(hFile.isNull());
    EXPECT_TRUE(hFile->isFile());
    EXPECT_FALSE(hFile->isDirectory());
    EXPECT_EQ(11, hFile->write("hello world", 11));
    // lseek returns the new offset 6; a 16-byte read then gets only the remaining 5 bytes "world",
    // and the zeroed buffer keeps them terminated for STREQ.
    EXPECT_EQ(6, hFile->lseek(6, SEEK_SET));
    char szBuffer[16] = {};
    EXPECT_EQ(5, hFile->read(szBuffer, sizeof szBuffer));
    EXPECT_STREQ("world", szBuffer);
    EXPECT_EQ(0, hFile->read(szBuffer, sizeof szBuffer)) << "0 at the end of the file";
    EXPECT_EQ(11, hFile->lseek(0, SEEK_END));
    // A negative absolute offset fails in lseek itself, which sets errno to EINVAL.
    EXPECT_EQ(-1, hFile->lseek(-1, SEEK_SET));
    EXPECT_EQ(EINVAL, errno);

    EXPECT_EQ(0, hFile->close());
    // Once closed, close, read, write and lseek all return -1.
    EXPECT_EQ(-1, hFile->close()) << "closing twice";
    EXPECT_EQ(-1, hFile->read(szBuffer, sizeof szBuffer));
    EXPECT_EQ(-1, hFile->write("x", 1));
    EXPECT_EQ(-1, hFile->lseek(0, SEEK_SET));
    EXPECT_STREQ(path("f").c_str(), hFile->getPath()) << "the path survives close()";
}

TEST_F(VfsTest, FailedOpenLeavesAnOpenFileAsItWas) {
    writeFile("a", "first");
    VirtualFileSystem::FileHandle hFile = m_hFs->open(path("a").c_str(), O_RDONLY);
    ASSERT_FALSE(hFile.isNull());
    // Reopening an existing File object on a missing path must keep its old descriptor and path.
    EXPECT_EQ(-1, hFile->open(path("missing").c_str(), O_RDONLY));
    EXPECT_STREQ(path("a").c_str(), hFile->getPath());
    EXPECT_EQ("first", readWhole(*hFile));

    writeFile("b", "second");
    // A dynamic_cast to a reference throws std::bad_cast if the entry is not a
    // DiskFileSystem::File.
    const int iOldFd = dynamic_cast<DiskFileSystem::File&>(*hFile).getFileDescriptor();
    ASSERT_EQ(0, hFile->open(path("b").c_str(), O_RDONLY));
    EXPECT_EQ("second", readWhole(*hFile));
    // The new descriptor may reuse the old number, so the closed check only applies when the
    // numbers differ.
    if (dynamic_cast<DiskFileSystem::File&>(*hFile).getFileDescriptor() != iOldFd) {
        EXPECT_EQ(-1, ::fcntl(iOldFd, F_GETFD)) << "the replaced descriptor is closed";
    }
}

TEST_F(VfsTest, MissingFilesGiveEmptyHandlesAndNullPathsAreRefused) {
    EXPECT_TRUE(m_hFs->open(path("missing").c_str(), O_RDONLY).isNull());
    EXPECT_TRUE(m_hFs->open(nullptr, O_RDONLY).isNull());
    EXPECT_TRUE(m_hFs->open(nullptr, O_RDONLY, 0644).isNull());
    EXPECT_TRUE(m_hFs->opendir(nullptr).isNull());
    EXPECT_FALSE(m_hFs->exists(nullptr));
    // Null paths and missing files must not leave a counted entry behind.
    EXPECT_EQ(0u, m_hFs->getNbOfEntriesOpen()) << "failed opens leave no entry behind";
}

TEST_F(VfsTest, DescriptorsAreNotInheritedByChildPrograms) {
    writeFile("a", "x");
    VirtualFileSystem::FileHandle hFile = m_hFs->open(path("a").c_str(), O_RDONLY);
    ASSERT_FALSE(hFile.isNull());
    const int iFd = dynamic_cast<DiskFileSystem::File&>(*hFile).getFileDescriptor();
    // FD_CLOEXEC means the descriptor is closed in any program started with exec.
    EXPECT_NE(0, ::fcntl(iFd, F_GETFD) & FD_CLOEXEC);
}

TEST_F(VfsTest, LastReleaseClosesTheDescriptorAndCountsEntries) {
    writeFile("a", "x");
    EXPECT_EQ(0u, m_hFs->getNbOfEntriesOpen());
    int iFd;
    {
        VirtualFileSystem::FileHandle hFile = m_hFs->open(path("a").c_str(), O_RDONLY);
        ASSERT_FALSE(hFile.isNull());
        VirtualFileSystem::DirectoryHandle hDir = m_hFs->opendir(m_strDir.c_str());
        ASSERT_FALSE(hDir.isNull());
        EXPECT_EQ(2u, m_hFs->getNbOfEntriesOpen());
        iFd = dynamic_cast<DiskFileSystem::File&>(*hFile).getFileDescriptor();
        ASSERT_GE(iFd, 0);
        // The copy shares the entry, so dropping hFile must not close the descriptor; only the
        // last release does.
        VirtualFileSystem::FileHandle hCopy = hFile;
        hFile = VirtualFileSystem::FileHandle();
        EXPECT_NE(-1, ::fcntl(iFd, F_GETFD)) << "a copy still holds the file";
        // Closed entries count as well.
        DiskFileSystem::File closedFile(*m_hFs);
        EXPECT_EQ(3u, m_hFs->getNbOfEntriesOpen());
    }
    // With every handle gone the descriptor is closed, so fcntl fails with EBADF.
    EXPECT_EQ(-1, ::fcntl(iFd, F_GETFD));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(0u, m_hFs->getNbOfEntriesOpen());
}

TEST_F(VfsTest, DestroyingTheFileSystemBeforeItsEntriesIsReportedAndSafe) {
    writeFile("a", "content");
    LogCapture capture;
    TSHandle<DiskFileSystem> hFs(new DiskFileSystem());
    VirtualFileSystem::FileHandle hFile = hFs->open(path("a").c_str(), O_RDONLY);
    VirtualFileSystem::DirectoryHandle hDir = hFs->opendir(m_strDir.c_str());
    ASSERT_FALSE(hFile.isNull());
    ASSERT_FALSE(hDir.isNull());
    // Releasing the file system while two entries are still open logs this error exactly once.
    hFs = TSHandle<DiskFileSystem>();
    EXPECT_EQ(1u, capture.count(s_szLogger, "m_uiNbOfEntriesOpen == 0", ERROR_LOG_LEVEL)) << capture.dump();

    // What is open keeps working; nothing new opens through a file system that is gone.
    EXPECT_EQ("content", readWhole(*hFile));
    // Entries outlive their file system but cannot reach it: reopening returns -1 and reading the
    // directory gives nothing.
    EXPECT_EQ(-1, hFile->open(path("a").c_str(), O_RDONLY));
    EXPECT_TRUE(hDir->read().isNull());
    EXPECT_EQ(-1, hDir->open(m_strDir.c_str()));
}

// ---------------------------------------------------------------------------
// exists

TEST_F(VfsTest, ExistsForDirectoriesAndReadableFiles) {
    makeDir("d");
    writeFile("f", "x");
    writeFile("secret", "x");
    // Mode 0200 lets the owner write but not read. Root ignores permission bits, hence the geteuid
    // check below.
    ASSERT_EQ(0, ::chmod(path("secret").c_str(), 0200));
    const struct {
        const char* szName;
        bool bExists;
    } cases[] = {{"d", true}, {"f", true}, {"missing", false}, {"d/missing", false}};
    for (const auto& c : cases) EXPECT_EQ(c.bExists, m_hFs->exists(path(c.szName).c_str())) << c.szName;
    if (::geteuid() != 0) {
        EXPECT_FALSE(m_hFs->exists(path("secret").c_str())) << "a file that cannot be read counts as missing";
    }
    // Each exists() call opens an entry and must release it again.
    EXPECT_EQ(0u, m_hFs->getNbOfEntriesOpen()) << "exists() releases what it opened";
}

TEST_F(VfsTest, ExistsDoesNotBlockOnAFifo) {
    const std::string strFifo = path("fifo");
    ASSERT_EQ(0, ::mkfifo(strFifo.c_str(), 0600));
    bool bExists = false;
    // A raw pointer is enough because finishesWithoutBlocking waits for the thread, and the
    // fixture keeps the file system alive throughout.
    DiskFileSystem* pFs = m_hFs.get();
    // A plain read-only open of a FIFO waits for a writer; exists() must return without one, and
    // if it hangs, releaseFifoReader lets the thread finish.
    EXPECT_TRUE(finishesWithoutBlocking([&] { bExists = pFs->exists(strFifo.c_str()); },
                                        [&] { releaseFifoReader(strFifo); }));
    EXPECT_TRUE(bExists);
}

// ---------------------------------------------------------------------------
// Directories

TEST_F(VfsTest, DirectoryReadGivesEachChildOnceWithItsPath) {
    makeDir("top");
    writeFile("top/a", "A");
    makeDir("top/b");
    writeFile("top/b/inner", "I");

    const std::string strTop = path("top");
    // Opened with and without a trailing slash, the child paths must be identical, with no doubled
    // slash.
    for (const std::string& strOpened : {strTop, strTop + "/"}) {
        VirtualFileSystem::DirectoryHandle hDir = m_hFs->opendir(strOpened.c_str());
        ASSERT_FALSE(hDir.isNull()) << strOpened;
        EXPECT_TRUE(hDir->isDirectory());
        EXPECT_STREQ(strOpened.c_str(), hDir->getPath());
        const std::vector<std::pair<std::string, bool>> vExpected = {{strTop + "/a", false}, {strTop + "/b", true}};
        EXPECT_EQ(vExpected, list(*hDir)) << "no doubled '/' for " << strOpened;
        // Reading past the end keeps returning null until rewind() or seek(0).
        EXPECT_TRUE(hDir->read().isNull()) << "still at the end";
        hDir->rewind();
        EXPECT_EQ(vExpected, list(*hDir)) << "after rewind";
        hDir->seek(0);
        EXPECT_EQ(vExpected, list(*hDir)) << "after seek(0)";
    }
}

TEST_F(VfsTest, DirectoryEntriesAreClosedAndReopenThroughTheFileSystem) {
    makeDir("pkg");
    makeDir("pkg/sub");
    writeFile("pkg/a", "A");
    writeFile("pkg/sub/b", "B");
    ASSERT_TRUE(m_hFs->setWorkingDirectory(path("pkg").c_str()));

    // Opened with the empty path: entry paths are the bare names.
    VirtualFileSystem::DirectoryHandle hDir = m_hFs->opendir("");
    ASSERT_FALSE(hDir.isNull());
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"a", false}, {"sub", true}}), list(*hDir));

    hDir->rewind();
    std::string strContents;
    for (VirtualFileSystem::EntryHandle h = hDir->read(); !h.isNull(); h = hDir->read()) {
        if (h->isFile()) {
            // Entries from read() are handed out closed (descriptor -1); their paths, relative to
            // the working directory, reopen them through the file system.
            EXPECT_EQ(-1, dynamic_cast<DiskFileSystem::File&>(*h).getFileDescriptor()) << "handed out closed";
            VirtualFileSystem::FileHandle hFile = m_hFs->open(h->getPath(), O_RDONLY);
            ASSERT_FALSE(hFile.isNull()) << h->getPath();
            strContents += readWhole(*hFile);
        } else {
            VirtualFileSystem::DirectoryHandle hSub = m_hFs->opendir(h->getPath());
            ASSERT_FALSE(hSub.isNull()) << h->getPath();
            // Listing "sub" gives its child as "sub/b", the opened path joined with the name.
            EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"sub/b", false}}), list(*hSub));
        }
    }
    // Only pkg/a is a direct file child; sub/b is listed but never read.
    EXPECT_EQ("A", strContents);
}

TEST_F(VfsTest, ReadOnAClosedDirectoryIsEmpty) {
    makeDir("d");
    writeFile("d/a", "A");
    // A Directory that was never opened reads nothing and has an empty path; rewind and seek on it
    // must not fail.
    DiskFileSystem::Directory neverOpened(*m_hFs);
    EXPECT_TRUE(neverOpened.read().isNull());
    EXPECT_STREQ("", neverOpened.getPath());
    neverOpened.rewind();
    neverOpened.seek(0);

    VirtualFileSystem::DirectoryHandle hDir = m_hFs->opendir(path("d").c_str());
    ASSERT_FALSE(hDir.isNull());
    EXPECT_EQ(0, hDir->close());
    EXPECT_EQ(0, hDir->close()) << "close of a directory always succeeds";
    EXPECT_TRUE(hDir->read().isNull());
    EXPECT_EQ(-1, hDir->open(path("missing").c_str()));
    // After a close followed by a failed open, reads still find no stream.
    EXPECT_TRUE(hDir->read().isNull()) << "a failed open holds no stream";
}

TEST_F(VfsTest, UnsupportedEntriesAreLoggedAndSkippedWithoutBlocking) {
    makeDir("d");
    writeFile("d/a", "A");
    makeDir("d/b");
    ASSERT_EQ(0, ::mkfifo(path("d/fifo").c_str(), 0600));
    // A symbolic link whose target does not exist, so it resolves to neither file nor directory.
    ASSERT_EQ(0, ::symlink(path("nowhere").c_str(), path("d/dangling").c_str()));
    int iSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(iSocket, 0);
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string strSocket = path("d/sock");
    // sun_path has a fixed size; the path must fit with its terminating NUL.
    ASSERT_LT(strSocket.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, strSocket.c_str());
    // bind creates the socket file inside the directory, making a third unsupported entry.
    ASSERT_EQ(0, ::bind(iSocket, reinterpret_cast<struct sockaddr*>(&address), sizeof address));

    LogCapture capture;
    TSHandle<DiskFileSystem> hFs(new DiskFileSystem());
    ASSERT_TRUE(hFs->setWorkingDirectory(path("d").c_str()));
    // Opened with "" so the names in the log messages are bare.
    VirtualFileSystem::DirectoryHandle hDir = hFs->opendir("");
    ASSERT_FALSE(hDir.isNull());
    std::vector<std::pair<std::string, bool>> vEntries;
    // Listing must look at the FIFO without opening it in a way that waits for a writer.
    EXPECT_TRUE(finishesWithoutBlocking([&] { vEntries = list(*hDir); },
                                        [&] { releaseFifoReader(path("d/fifo")); }));
    ::close(iSocket);
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"a", false}, {"b", true}}), vEntries)
        << "entries after an unsupported one are still listed";
    // Each of the three unsupported entries must produce its own error message, named by its bare
    // path.
    for (const char* szName : {"fifo", "dangling", "sock"}) {
        EXPECT_TRUE(capture.hasExact(s_szLogger,
                                     std::string("Current entry ") + szName +
                                         " is neither a file nor a directory. NOT SUPPORTED YET",
                                     ERROR_LOG_LEVEL))
            << szName << "\n"
            << capture.dump();
    }
}

} // namespace
