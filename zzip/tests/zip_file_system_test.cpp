// The ZIP archive file system against zip, unzip and Python's zipfile:
// listings, contents, the directory and path rules, handle clean-up, the
// member-size and archive-size caps, CRC checks and non-regular archives.
#include <telvaro/zzip/ZIPEncryptedFileSystem.h>
#include <telvaro/zzip/ZIPFileSystem.h>

#include "LogCapture.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>

using namespace Telvaro;
using ZipTest::Archives;

namespace {

// Tests ZIPFileSystem against archives built by zip and by Python's zipfile, with unzip as the
// reference reader. Listings and member bytes must match unzip, and directory and path lookups
// must answer only for what the archive names. Handles, and the descriptors behind them, must be
// released when replaced or destroyed. Caps on member size and on total size must refuse oversize
// content. CRC failures, overlapping or oversize archives and non-regular files are checked both
// plain and scrambled through ZIPEncryptedFileSystem, which must log the same errors. Most checks
// inspect the voxmantle.zzip.ZIPFileSystem logger, and descriptor leaks are counted in
// /proc/self/fd.
int openDescriptorCount() {
    int iCount = 0;
    // Counts every entry of /proc/self/fd, including . and .. and the descriptor the DIR itself
    // holds. The number is therefore only meaningful when compared with another call.
    DIR* pDir = ::opendir("/proc/self/fd");
    while (pDir && ::readdir(pDir)) ++iCount;
    if (pDir) ::closedir(pDir);
    return iCount;
}

// Collects the paths that one directory handle returns, without recursing. A path that does not
// open as a directory gives an empty list.
std::vector<std::string> listing(VirtualFileSystem& in_fs, const char* in_szDir) {
    std::vector<std::string> v;
    VirtualFileSystem::DirectoryHandle h = in_fs.opendir(in_szDir);
    if (h.isNull()) return v;
    for (VirtualFileSystem::EntryHandle e = h->read(); !e.isNull(); e = h->read()) v.push_back(e->getPath());
    return v;
}

// deflated.zip uses zip's default compression, stored.zip uses -0 to store without compression,
// and nodirs.zip uses -D to leave out directory entries and covers only a.xml and tones.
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
        // Set equality ignores order and repeats. The size check that follows catches a member
        // listed more than once.
        ASSERT_EQ(std::set<std::string>(vNames.begin(), vNames.end()),
                  std::set<std::string>(vOrder.begin(), vOrder.end()))
            << szArchive;
        EXPECT_EQ(vNames.size(), vOrder.size()) << "each member listed once";
        for (const std::string& strName : vNames) {
            // unzip -Z1 ends directory names with '/', and walk records each directory's content
            // as "/".
            if (strName.back() == '/') {
                EXPECT_EQ("/", members[strName]) << strName;
                continue;
            }
            const std::string strExpected = m_archives.unzipContent(szArchive, strName);
            // The length check gives a readable failure. The content check uses EXPECT_TRUE so a
            // mismatch does not print up to 300000 bytes.
            EXPECT_EQ(strExpected.size(), members[strName].size()) << szArchive << " " << strName;
            EXPECT_TRUE(strExpected == members[strName]) << szArchive << " " << strName;
        }
        // The root lists its direct children in archive order.
        std::vector<std::string> vRoot;
        for (const std::string& strName : vNames) {
            // A root child has no slash, or only a trailing one: "a.xml" and "tones/" qualify,
            // "tones/b.xml" does not.
            const std::string::size_type uiSlash = strName.find('/');
            if (uiSlash == std::string::npos || uiSlash + 1 == strName.size()) vRoot.push_back(strName);
        }
        EXPECT_EQ(vRoot, listing(fs, ""));
        // "" and "/" both name the root. "/tones/" loses its leading slash and lists b.xml and
        // sub/, but not c.txt, which lies inside sub/.
        EXPECT_EQ(vRoot, listing(fs, "/"));
        EXPECT_EQ(std::vector<std::string>({"tones/b.xml", "tones/sub/"}), listing(fs, "/tones/"));
        EXPECT_EQ(0u, fs.getNbOfEntriesOpen());
    }
}

// Each case opens a fresh file system. opendir succeeds only for names the archive holds as
// directories, written with their trailing slash, while exists also accepts files. A leading / or
// ./ is dropped, but //, .. and a different letter case do not match.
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
    // In nodirs.zip, tones/ opens as a directory through its members' paths. Still, the root
    // listing shows only a.xml, and tones/ lists b.xml without sub/, because only actual archive
    // entries are listed.
    ZIPFileSystem fs;
    ASSERT_TRUE(fs.setZIPArchive(m_archives.path("nodirs.zip").c_str()));
    EXPECT_EQ(std::vector<std::string>({"a.xml"}), listing(fs, ""));  // nothing for tones
    EXPECT_EQ(std::vector<std::string>({"tones/b.xml"}), listing(fs, "tones/"));
}

// A leading / and ./ both resolve to the stored name tones/b.xml, which getPath reports. One
// 256-byte read takes the whole small member, the next read returns 0, and a seek to 0 lets the
// first four bytes be read again.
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
    // O_CREAT is refused in both forms. Without a mode the open logs the missing-mode error; with
    // a mode the log names the failed check on the flags.
    EXPECT_TRUE(fs.open("a.xml", O_RDONLY | O_CREAT).isNull());
    EXPECT_TRUE(capture.hasExact("voxmantle.zzip.ZIPFileSystem", "You must provide a mode if you are creating a new file",
                                 ERROR_LOG_LEVEL));
    EXPECT_TRUE(fs.open("a.xml", O_RDONLY | O_CREAT, 0644).isNull());
    EXPECT_TRUE(capture.contains("voxmantle.zzip.ZIPFileSystem", "(flags & O_CREAT) == 0", ERROR_LOG_LEVEL));
    VirtualFileSystem::FileHandle h = fs.open("a.xml", O_RDONLY);
    ASSERT_FALSE(h.isNull());
    // The archive is read-only, so write returns -1. After close the handle holds no file, and a
    // second close, a seek and a read all return -1 and log the failed check on m_pFile.
    EXPECT_EQ(-1, h->write("x", 1));
    EXPECT_EQ(0, h->close());
    EXPECT_EQ(-1, h->close());
    EXPECT_EQ(-1, h->lseek(0, SEEK_SET));
    char c;
    EXPECT_EQ(-1, h->read(&c, 1));
    EXPECT_TRUE(capture.contains("voxmantle.zzip.ZIPFileSystem", "!m_pFile.isNull()", ERROR_LOG_LEVEL));
    EXPECT_EQ(m_archives.unzipContent("deflated.zip", "a.xml"), ZipTest::readFile(m_archives.path("tree/a.xml")));
}

// A missing file, a text file, an empty file, a half-length archive and a directory must all fail
// setZIPArchive with the generic error. The file system then answers nothing for open, opendir or
// exists, not even for the root.
TEST_F(ZipFileSystemTest, ArchivesThatCannotBeOpened) {
    m_archives.zip("deflated.zip", "", "a.xml");  // keeps the fixture's archives valid
    std::ofstream(m_archives.path("text.zip")) << "not an archive\n";
    std::ofstream(m_archives.path("empty.zip"));
    std::string strTruncated = ZipTest::readFile(m_archives.path("deflated.zip"));
    // Cutting off the second half drops the central directory, which a ZIP archive keeps at its
    // end.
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

// Replacing the archive must close the first one, so the count after the second setZIPArchive
// equals the count with one archive. Reopening a directory or file handle three times must add no
// descriptors. Leaving the block destroys everything and returns to the starting count.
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
        // The two open entries are hDir and hFile; the handle inside listing was destroyed when it
        // returned.
        EXPECT_EQ(2u, fs.getNbOfEntriesOpen());
    }
    EXPECT_EQ(iBefore, openDescriptorCount());
}

// A cap one byte under c.txt's 100000 bytes refuses the open and logs the limit; at 100000 the
// member reads whole. readWholeFile's own limit behaves the same way, and on failure it leaves the
// output empty.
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

// Reads a member to its end in pieces; the bytes read, and whether every
// read succeeded (a failed read ends the loop).
bool readToEnd(VirtualFileSystem::File& io_file, std::string& out_strData) {
    out_strData.clear();
    char buffer[7000];
    for (;;) {
        const long n = io_file.read(buffer, sizeof buffer);
        // A negative count means the read failed. The bytes read before it stay in out_strData, so
        // the caller can see how far the read got.
        if (n < 0) return false;
        if (n == 0) return true;
        out_strData.append(buffer, static_cast<std::size_t>(n));
    }
}

// 200 flipped bytes in a member's data, stored or deflated (the flips fall
// in a stored block of the deflate stream, so it still inflates): the read
// that reaches the end fails, and so does every later one; unzip sees the
// same fault.  The intact archive reads whole, also after a seek back to
// the start.
TEST_F(ZipFileSystemTest, AMemberThatFailsItsCrcFailsTheReadAtItsEnd) {
    const std::string strNoise = m_archives.path("tree/dsp/noise.bin");
    const std::string strExpected = ZipTest::readFile(strNoise);
    for (const bool bDeflated : {false, true}) {
        SCOPED_TRACE(bDeflated ? "deflated" : "stored");
        const std::string strGood = m_archives.path(bDeflated ? "good-d.zip" : "good-s.zip");
        const std::string strBad = m_archives.path(bDeflated ? "bad-d.zip" : "bad-s.zip");
        ASSERT_TRUE(ZipTest::pythonZip(strNoise, "noise.bin", bDeflated, strGood));
        // The 200 flipped bytes start 1000 bytes into the member's data, so the first 1000-byte
        // read still sees intact data.
        ASSERT_TRUE(ZipTest::flipMemberBytes(strGood, "noise.bin", 1000, 200, strBad));
        // unzip's test mode is the reference: it must pass the good archive and fail the bad one.
        EXPECT_EQ(0, std::system(("unzip -tqq '" + strGood + "' >/dev/null 2>&1").c_str()));
        EXPECT_NE(0, std::system(("unzip -tqq '" + strBad + "' >/dev/null 2>&1").c_str()));
        ASSERT_TRUE(ZipTest::scramble(strBad, strBad + ".szip", ZIPEncryptedFileSystem::s_defaultKey));
        ASSERT_TRUE(ZipTest::scramble(strGood, strGood + ".szip", ZIPEncryptedFileSystem::s_defaultKey));
        for (const bool bScrambled : {false, true}) {
            SCOPED_TRACE(bScrambled ? "scrambled" : "plain");
            // Each archive pair is checked plain with ZIPFileSystem and scrambled with
            // ZIPEncryptedFileSystem. One file system and one capture serve first the good archive
            // and then the bad one.
            std::unique_ptr<ZIPFileSystem> pFs(bScrambled ? new ZIPEncryptedFileSystem : new ZIPFileSystem);
            Telvaro::Test::LogCapture capture;
            ASSERT_TRUE(pFs->setZIPArchive((strGood + (bScrambled ? ".szip" : "")).c_str()));
            VirtualFileSystem::FileHandle hFile = pFs->open("noise.bin", O_RDONLY);
            ASSERT_FALSE(hFile.isNull());
            char buffer[1000];
            // Reading 1000 bytes and then seeking back to 0 before reading to the end means the
            // CRC check must still pass on a member that was partly read and rewound.
            ASSERT_EQ(1000, hFile->read(buffer, sizeof buffer));
            ASSERT_EQ(0, hFile->lseek(0, SEEK_SET));
            std::string strData;
            EXPECT_TRUE(readToEnd(*hFile, strData));
            EXPECT_TRUE(strData == strExpected);
            // An empty logger and message count every error, so the good archive must log none.
            EXPECT_EQ(0u, capture.count("", "", ERROR_LOG_LEVEL)) << capture.dump();

            // The archive is replaced while hFile is still held; hFile is then reassigned to the
            // bad member.
            ASSERT_TRUE(pFs->setZIPArchive((strBad + (bScrambled ? ".szip" : "")).c_str()));
            hFile = pFs->open("noise.bin", O_RDONLY);
            ASSERT_FALSE(hFile.isNull());
            // The failed read ends readToEnd early, with fewer bytes than the member holds. The
            // handle stays failed, so a further read also returns -1. The corruption is logged
            // once, with the archive path and a CRC-32 value.
            EXPECT_FALSE(readToEnd(*hFile, strData));
            EXPECT_LT(strData.size(), strExpected.size());
            EXPECT_EQ(-1, hFile->read(buffer, sizeof buffer));
            EXPECT_EQ(1u, capture.count("voxmantle.zzip.ZIPFileSystem",
                                        "ZIP archive member noise.bin of " + strBad + (bScrambled ? ".szip" : "") +
                                            " is corrupt: CRC-32 0x",
                                        ERROR_LOG_LEVEL))
                << capture.dump();
            // readWholeFile also fails on the corrupt member and leaves the output empty, even
            // though its 1 MiB limit is above the member's 300000 bytes.
            EXPECT_FALSE(pFs->readWholeFile("noise.bin", strData, 1u << 20));
            EXPECT_TRUE(strData.empty());
        }
    }
}

// Archives that would make a reader inflate without bound: members that
// overlap in the file (all pointing at one deflated megabyte of zeros), and
// honest members that hold more than the archive-size cap in all (five of
// 60 MiB of zeros, made by Python).
TEST_F(ZipFileSystemTest, OverlappingMembersAndTooMuchInAllAreRefused) {
    // Writes one local header for 1 MiB of zeros, deflated, followed by a central directory of
    // count entries m0, m1 and so on, all pointing at that same header at offset 0. With a count
    // of 1 the archive is an ordinary one.
    const std::string strCraft =
        "import sys, struct, zlib\n"
        "data = bytes(1 << 20)\n"
        "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
        "comp = c.compress(data) + c.flush()\n"
        "crc = zlib.crc32(data)\n"
        "name = b\"m0\"\n"
        "local = struct.pack(\"<IHHHHHIIIHH\", 0x04034b50, 20, 0, 8, 0, 0, crc, len(comp), len(data), len(name), 0)"
        " + name + comp\n"
        "central = b\"\"\n"
        "count = int(sys.argv[1])\n"
        "for i in range(count):\n"
        "    n = b\"m%d\" % i\n"
        "    central += struct.pack(\"<IHHHHHHIIIHHHHHII\", 0x02014b50, 20, 20, 0, 8, 0, 0, crc, len(comp), len(data),"
        " len(n), 0, 0, 0, 0, 0, 0) + n\n"
        "end = struct.pack(\"<IHHHHIIH\", 0x06054b50, 0, 0, count, count, len(central), len(local), 0)\n"
        "open(sys.argv[2], \"wb\").write(local + central + end)\n";
    // Writes five deflated members, each 60 chunks of 1 MiB of zeros, for 314572800 bytes in all.
    const std::string strBig =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
        "    for i in range(5):\n"
        "        with z.open(\"zeros%d\" % i, \"w\") as f:\n"
        "            for j in range(60): f.write(bytes(1 << 20))\n";
    const std::string strOverlap = m_archives.path("overlap.zip");
    const std::string strBomb = m_archives.path("bomb.zip");
    const std::string strHonest = m_archives.path("honest.zip");
    const std::string strOne = m_archives.path("one.zip");
    ASSERT_TRUE(ZipTest::python(strCraft, {"100", strOverlap}));
    ASSERT_TRUE(ZipTest::python(strCraft, {"300", strBomb}));
    ASSERT_TRUE(ZipTest::python(strCraft, {"1", strOne}));
    ASSERT_TRUE(ZipTest::python(strBig, {strHonest}));
    // 300 copies of the 1 MiB member total 300 × 1048576 = 314572800 bytes, as do the five 60 MiB
    // members; both are above the 268435456-byte limit. With 100 copies, 104857600 bytes in all,
    // the archive is reported for overlapping, and m0 and m1 are the pair named.
    const struct {
        std::string strArchive;
        const char* szError;
    } cases[] = {
        {strOverlap, " is refused: its members m0 and m1 overlap"},
        {strBomb, " is refused: its members hold 314572800 bytes in all, above the limit of 268435456 bytes"},
        {strHonest, " is refused: its members hold 314572800 bytes in all, above the limit of 268435456 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strArchive);
        for (const bool bScrambled : {false, true}) {
            std::string strPath = c.strArchive;
            if (bScrambled) {
                strPath += ".szip";
                // The scrambled twin is written only for the scrambled pass, under the default
                // key.
                ASSERT_TRUE(ZipTest::scramble(c.strArchive, strPath, ZIPEncryptedFileSystem::s_defaultKey));
            }
            std::unique_ptr<ZIPFileSystem> pFs(bScrambled ? new ZIPEncryptedFileSystem : new ZIPFileSystem);
            Telvaro::Test::LogCapture capture;
            EXPECT_FALSE(pFs->setZIPArchive(strPath.c_str()));
            EXPECT_TRUE(capture.hasExact("voxmantle.zzip.ZIPFileSystem", "ZIP archive " + strPath + c.szError,
                                         ERROR_LOG_LEVEL))
                << capture.dump();
            EXPECT_TRUE(capture.hasExact("voxmantle.zzip.ZIPFileSystem", "Could not open ZIP archive " + strPath));
            // After an archive is refused, no member opens.
            EXPECT_TRUE(pFs->open("m0", O_RDONLY).isNull());
        }
    }
    // The crafted archive with one member is sound, and a higher cap lets
    // the honest one through.
    ZIPFileSystem fs;
    // A single crafted member has nothing to overlap, so the archive opens and the member reads
    // back as 1 MiB of zeros.
    ASSERT_TRUE(fs.setZIPArchive(strOne.c_str()));
    std::string strData;
    EXPECT_TRUE(fs.readWholeFile("m0", strData, 1u << 20));
    EXPECT_TRUE(strData == std::string(1u << 20, '\0'));
    // 300ull << 20 is 314572800 bytes, exactly the honest archive's total. The archive is then
    // accepted, so the cap refuses only totals above it.
    fs.setMaxArchiveSize(300ull << 20);
    EXPECT_TRUE(fs.setZIPArchive(strHonest.c_str()));
}

// A FIFO or a device named as the archive is refused at once, plain or
// scrambled (opening a FIFO for reading would wait for a writer for ever).
TEST_F(ZipFileSystemTest, OnlyRegularFilesAreOpenedAsArchives) {
    const std::string strFifo = m_archives.path("fifo.zip");
    ASSERT_EQ(0, ::mkfifo(strFifo.c_str(), 0600));
    // Three non-regular paths, each tried plain and scrambled: a new FIFO, /dev/zero, and the tree
    // directory.
    for (const std::string& strPath : {strFifo, std::string("/dev/zero"), m_archives.path("tree")}) {
        for (const bool bScrambled : {false, true}) {
            SCOPED_TRACE(strPath + (bScrambled ? " scrambled" : " plain"));
            Telvaro::Test::LogCapture capture;
            // setZIPArchive runs on its own thread so a blocking open cannot hang the test; it
            // gets 20 seconds to return.
            std::future<bool> result = std::async(std::launch::async, [&] {
                std::unique_ptr<ZIPFileSystem> pFs(bScrambled ? new ZIPEncryptedFileSystem : new ZIPFileSystem);
                return pFs->setZIPArchive(strPath.c_str());
            });
            if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                // Frees the blocked open before failing.
                const int iFd = ::open(strFifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (iFd >= 0) ::close(iFd);
                result.wait();
                ADD_FAILURE() << "setZIPArchive blocked";
                continue;
            }
            EXPECT_FALSE(result.get());
            // Both the specific not-a-regular-file message and the generic open error must be
            // logged.
            EXPECT_TRUE(capture.hasExact("voxmantle.zzip.ZIPFileSystem", "ZIP archive " + strPath +
                                                                             " is not a regular file",
                                         ERROR_LOG_LEVEL))
                << capture.dump();
            EXPECT_TRUE(capture.hasExact("voxmantle.zzip.ZIPFileSystem", "Could not open ZIP archive " + strPath));
        }
    }
    EXPECT_EQ(0u, ZIPEncryptedFileSystem::getOpenDescriptorCount());
}

// Destroying the file system while a file handle and a directory handle are still held logs the
// failed check on the open-entry count. Both handles keep working afterwards: the file reads all 5
// bytes of a.xml, and the directory still returns an entry of tones/.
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
