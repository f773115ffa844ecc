// The ZIP archive file system against zip and unzip: listings, contents,
// the directory and path rules, handle clean-up and the member-size cap.
#include <telvaro/zzip/ZIPFileSystem.h>

#include "LogCapture.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <set>

using namespace Telvaro;
using ZipTest::Archives;

namespace {

int openDescriptorCount() {
    int iCount = 0;
    DIR* pDir = ::opendir("/proc/self/fd");
    while (pDir && ::readdir(pDir)) ++iCount;
    if (pDir) ::closedir(pDir);
    return iCount;
}

std::vector<std::string> listing(VirtualFileSystem& in_fs, const char* in_szDir) {
    std::vector<std::string> v;
    VirtualFileSystem::DirectoryHandle h = in_fs.opendir(in_szDir);
    if (h.isNull()) return v;
    for (VirtualFileSystem::EntryHandle e = h->read(); !e.isNull(); e = h->read()) v.push_back(e->getPath());
    return v;
}

class ZipFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_archives.zip("deflated.zip", "-r", "a.xml tones empty.txt dsp"));
        ASSERT_TRUE(m_archives.zip("stored.zip", "-r -0", "a.xml tones empty.txt dsp"));
        ASSERT_TRUE(m_archives.zip("nodirs.zip", "-r -D", "a.xml tones"));
    }
    Archives m_archives;
};

TEST_F(ZipFileSystemTest, EveryMemberListedAndReadAsUnzipDoes) {
    for (const char* szArchive : {"deflated.zip", "stored.zip"}) {
        ZIPFileSystem fs;
        ASSERT_TRUE(fs.setZIPArchive(m_archives.path(szArchive).c_str())) << szArchive;
        std::map<std::string, std::string> members;
        std::vector<std::string> vOrder;
        ZipTest::walk(fs, "", members, vOrder);
        const std::vector<std::string> vNames = m_archives.unzipNames(szArchive);
        ASSERT_EQ(std::set<std::string>(vNames.begin(), vNames.end()),
                  std::set<std::string>(vOrder.begin(), vOrder.end()))
            << szArchive;
        EXPECT_EQ(vNames.size(), vOrder.size()) << "each member listed once";
        for (const std::string& strName : vNames) {
            if (strName.back() == '/') {
                EXPECT_EQ("/", members[strName]) << strName;
                continue;
            }
            const std::string strExpected = m_archives.unzipContent(szArchive, strName);
            EXPECT_EQ(strExpected.size(), members[strName].size()) << szArchive << " " << strName;
            EXPECT_TRUE(strExpected == members[strName]) << szArchive << " " << strName;
        }
        // The root lists its direct children in archive order.
        std::vector<std::string> vRoot;
        for (const std::string& strName : vNames) {
            const std::string::size_type uiSlash = strName.find('/');
            if (uiSlash == std::string::npos || uiSlash + 1 == strName.size()) vRoot.push_back(strName);
        }
        EXPECT_EQ(vRoot, listing(fs, ""));
        EXPECT_EQ(vRoot, listing(fs, "/"));
        EXPECT_EQ(std::vector<std::string>({"tones/b.xml", "tones/sub/"}), listing(fs, "/tones/"));
        EXPECT_EQ(0u, fs.getNbOfEntriesOpen());
    }
}

TEST_F(ZipFileSystemTest, DirectoriesAndExistsAnswerOnlyForWhatTheArchiveHolds) {
    struct Case {
        const char* szArchive;
        const char* szPath;
        bool bDirectory;
        bool bExists;
    };
    const Case cases[] = {
        {"deflated.zip", "", true, true},
        {"deflated.zip", "/", true, true},
        {"deflated.zip", "tones/", true, true},
        {"deflated.zip", "/tones/sub/", true, true},
        {"deflated.zip", "tones", false, false},  // the archive holds "tones/"
        {"deflated.zip", "nothing/", false, false},
        {"deflated.zip", "ton/", false, false},
        {"deflated.zip", "a.xml", false, true},
        {"deflated.zip", "/a.xml", false, true},
        {"deflated.zip", "./tones/b.xml", false, true},
        {"deflated.zip", "//tones/b.xml", false, false},
        {"deflated.zip", "tones/missing.xml", false, false},
        {"deflated.zip", "../a.xml", false, false},
        {"deflated.zip", "A.XML", false, false},
        {"deflated.zip", "TONES/", false, false},
        // Without directory entries the members still name their folders.
        {"nodirs.zip", "tones/", true, true},
        {"nodirs.zip", "tones/sub/", true, true},
        {"nodirs.zip", "dsp/", false, false},
    };
    for (const Case& c : cases) {
        ZIPFileSystem fs;
        ASSERT_TRUE(fs.setZIPArchive(m_archives.path(c.szArchive).c_str()));
        EXPECT_EQ(c.bDirectory, !fs.opendir(c.szPath).isNull()) << c.szArchive << " " << c.szPath;
        EXPECT_EQ(c.bExists, fs.exists(c.szPath)) << c.szArchive << " " << c.szPath;
    }
    ZIPFileSystem fs;
    ASSERT_TRUE(fs.setZIPArchive(m_archives.path("nodirs.zip").c_str()));
    EXPECT_EQ(std::vector<std::string>({"a.xml"}), listing(fs, ""));  // nothing for tones
    EXPECT_EQ(std::vector<std::string>({"tones/b.xml"}), listing(fs, "tones/"));
}

TEST_F(ZipFileSystemTest, FileOpeningReadingAndSeeking) {
    ZIPFileSystem fs;
    ASSERT_TRUE(fs.setZIPArchive(m_archives.path("deflated.zip").c_str()));
    const std::string strExpected = m_archives.unzipContent("deflated.zip", "tones/b.xml");
    for (const char* szPath : {"/tones/b.xml", "./tones/b.xml", "tones/b.xml"}) {
        VirtualFileSystem::FileHandle h = fs.open(szPath, O_RDONLY);
        ASSERT_FALSE(h.isNull()) << szPath;
        EXPECT_STREQ("tones/b.xml", h->getPath());
        EXPECT_TRUE(h->isFile());
        char buffer[256];
        const long n = h->read(buffer, sizeof buffer);
        EXPECT_EQ(strExpected, std::string(buffer, n > 0 ? n : 0));
        EXPECT_EQ(0, h->read(buffer, sizeof buffer));
        EXPECT_EQ(0, h->lseek(0, SEEK_SET));
        EXPECT_EQ(4, h->read(buffer, 4));
        EXPECT_EQ(strExpected.substr(0, 4), std::string(buffer, 4));
    }
    Telvaro::Test::LogCapture capture;
    EXPECT_TRUE(fs.open("a.xml", O_RDONLY | O_CREAT).isNull());
    EXPECT_TRUE(capture.hasExact("voxmantle.zzip.ZIPFileSystem", "You must provide a mode if you are creating a new file",
                                 ERROR_LOG_LEVEL));
    EXPECT_TRUE(fs.open("a.xml", O_RDONLY | O_CREAT, 0644).isNull());
    EXPECT_TRUE(capture.contains("voxmantle.zzip.ZIPFileSystem", "(flags & O_CREAT) == 0", ERROR_LOG_LEVEL));
    VirtualFileSystem::FileHandle h = fs.open("a.xml", O_RDONLY);
    ASSERT_FALSE(h.isNull());
    EXPECT_EQ(-1, h->write("x", 1));
    EXPECT_EQ(0, h->close());
    EXPECT_EQ(-1, h->close());
    EXPECT_EQ(-1, h->lseek(0, SEEK_SET));
    char c;
    EXPECT_EQ(-1, h->read(&c, 1));
    EXPECT_TRUE(capture.contains("voxmantle.zzip.ZIPFileSystem", "!m_pFile.isNull()", ERROR_LOG_LEVEL));
    EXPECT_EQ(m_archives.unzipContent("deflated.zip", "a.xml"), ZipTest::readFile(m_archives.path("tree/a.xml")));
}

TEST_F(ZipFileSystemTest, ArchivesThatCannotBeOpened) {
    m_archives.zip("deflated.zip", "", "a.xml");  // keeps the fixture's archives valid
    std::ofstream(m_archives.path("text.zip")) << "not an archive\n";
    std::ofstream(m_archives.path("empty.zip"));
    std::string strTruncated = ZipTest::readFile(m_archives.path("deflated.zip"));
    strTruncated.resize(strTruncated.size() / 2);
    std::ofstream(m_archives.path("truncated.zip"), std::ios::binary) << strTruncated;
    for (const char* szName : {"missing.zip", "text.zip", "empty.zip", "truncated.zip", "tree"}) {
        ZIPFileSystem fs;
        Telvaro::Test::LogCapture capture;
        const std::string strPath = m_archives.path(szName);
        EXPECT_FALSE(fs.setZIPArchive(strPath.c_str())) << szName;
        EXPECT_TRUE(capture.hasExact("voxmantle.zzip.ZIPFileSystem", "Could not open ZIP archive " + strPath,
                                     ERROR_LOG_LEVEL))
            << szName;
        EXPECT_TRUE(fs.open("a.xml", O_RDONLY).isNull());
        EXPECT_TRUE(fs.opendir("").isNull());
        EXPECT_FALSE(fs.exists("a.xml"));
        EXPECT_FALSE(fs.exists(""));
    }
}

TEST_F(ZipFileSystemTest, ReplacedAndFinalHandlesAreClosed) {
    const int iBefore = openDescriptorCount();
    {
        ZIPFileSystem fs;
        ASSERT_TRUE(fs.setZIPArchive(m_archives.path("deflated.zip").c_str()));
        const int iOneArchive = openDescriptorCount();
        ASSERT_TRUE(fs.setZIPArchive(m_archives.path("stored.zip").c_str()));
        EXPECT_EQ(iOneArchive, openDescriptorCount());
        VirtualFileSystem::DirectoryHandle hDir = fs.opendir("tones/");
        ASSERT_FALSE(hDir.isNull());
        const int iWithDir = openDescriptorCount();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(0, hDir->open("/tones/sub/"));
        EXPECT_EQ(iWithDir, openDescriptorCount());
        EXPECT_EQ(std::vector<std::string>({"tones/sub/c.txt"}), listing(fs, "tones/sub/"));
        VirtualFileSystem::FileHandle hFile = fs.open("a.xml", O_RDONLY);
        ASSERT_FALSE(hFile.isNull());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(0, hFile->open("tones/b.xml", O_RDONLY));
        EXPECT_STREQ("tones/b.xml", hFile->getPath());
        EXPECT_EQ(2u, fs.getNbOfEntriesOpen());
    }
    EXPECT_EQ(iBefore, openDescriptorCount());
}

TEST_F(ZipFileSystemTest, MemberSizeCap) {
    ZIPFileSystem fs;
    ASSERT_TRUE(fs.setZIPArchive(m_archives.path("deflated.zip").c_str()));
    fs.setMaxMemberSize(99999);
    Telvaro::Test::LogCapture capture;
    EXPECT_TRUE(fs.open("tones/sub/c.txt", O_RDONLY).isNull());
    EXPECT_TRUE(capture.contains("voxmantle.zzip.ZIPFileSystem", "is above the limit of 99999 bytes", ERROR_LOG_LEVEL));
    fs.setMaxMemberSize(100000);
    std::string strData;
    EXPECT_TRUE(fs.readWholeFile("tones/sub/c.txt", strData, 100000));
    EXPECT_EQ(m_archives.unzipContent("deflated.zip", "tones/sub/c.txt"), strData);
    EXPECT_FALSE(fs.readWholeFile("tones/sub/c.txt", strData, 99999));
    EXPECT_TRUE(strData.empty());
    EXPECT_FALSE(fs.readWholeFile("missing", strData, 10));
}

TEST_F(ZipFileSystemTest, EntriesOutlivingTheFileSystemAreReportedAndStaySafe) {
    std::unique_ptr<ZIPFileSystem> pFs(new ZIPFileSystem);
    ASSERT_TRUE(pFs->setZIPArchive(m_archives.path("deflated.zip").c_str()));
    VirtualFileSystem::FileHandle hFile = pFs->open("a.xml", O_RDONLY);
    VirtualFileSystem::DirectoryHandle hDir = pFs->opendir("tones/");
    ASSERT_FALSE(hFile.isNull());
    Telvaro::Test::LogCapture capture;
    pFs.reset();
    EXPECT_TRUE(capture.contains("voxmantle.zzip.ZIPFileSystem", "m_uiNbOfEntriesOpen == 0", ERROR_LOG_LEVEL));
    char buffer[16];
    EXPECT_EQ(5, hFile->read(buffer, sizeof buffer));
    EXPECT_FALSE(hDir->read().isNull());
}

} // namespace
