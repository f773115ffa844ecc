// Scrambled ZIP archives: twins scrambled by Python read back like their
// plain archives, and the plug-in table functions on their own.
#include <telvaro/zzip/ZIPEncryptedFileSystem.h>

#include "LogCapture.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace Telvaro;
using ZipTest::Archives;
// Tests a file system for ZIP archives that Python has XORed with a 16-byte key starting at offset
// 0. Each scrambled twin, opened with the matching key, must list the same paths in the same order
// and return the same bytes as the plain archive. A wrong key, or an unscrambled archive, must be
// refused with the generic open error. The static encrypt and decrypt helpers and the
// telvaro_zzip_* table functions are also tested directly, on a file of 64 zero bytes. On that
// file each byte read back equals the key byte at its offset modulo 16, so position tracking shows
// in the data itself. Tests end by checking that no descriptor handed out by the table functions
// is left open.
typedef ZIPEncryptedFileSystem::Key Key;

namespace {

// A second key that differs from the default, so a twin scrambled with one key cannot be opened
// with the other.
const Key s_otherKey = {{0x00, 0xff, 0x13, 0x37, 0x42, 0x99, 0xa5, 0x5a, 0x01, 0x02, 0x03, 0x04, 0xfe, 0xed, 0xbe, 0xef}};

// Builds plain.zip from the fixture tree, then two scrambled twins of it: one under the default
// key and one under s_otherKey. A failed zip or Python run stops the test in SetUp.
class ZipEncryptedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_archives.zip("plain.zip", "-r", "a.xml tones empty.txt dsp"));
        ASSERT_TRUE(ZipTest::scramble(m_archives.path("plain.zip"), m_archives.path("default.szip"),
                                      ZIPEncryptedFileSystem::s_defaultKey));
        ASSERT_TRUE(ZipTest::scramble(m_archives.path("plain.zip"), m_archives.path("other.szip"), s_otherKey));
    }
    Archives m_archives;
};

// The plain archive, read through the unscrambled ZIPFileSystem, gives the expected map and walk
// order. Its size must match unzip's name list, so an empty or short walk cannot pass as the
// reference.
TEST_F(ZipEncryptedTest, ScrambledTwinReadsLikeThePlainArchive) {
    ZIPFileSystem plain;
    ASSERT_TRUE(plain.setZIPArchive(m_archives.path("plain.zip").c_str()));
    std::map<std::string, std::string> expected;
    std::vector<std::string> vExpectedOrder;
    ZipTest::walk(plain, "", expected, vExpectedOrder);
    ASSERT_EQ(m_archives.unzipNames("plain.zip").size(), expected.size());
    struct Case {
        const char* szArchive;
        const Key* pKey;  // null: the default
    };
    // A null key pointer selects the default constructor, so both the default key and an
    // explicitly passed key are exercised.
    for (const Case& c : {Case{"default.szip", nullptr}, Case{"other.szip", &s_otherKey}}) {
        std::unique_ptr<ZIPEncryptedFileSystem> pFs(c.pKey ? new ZIPEncryptedFileSystem(*c.pKey)
                                                           : new ZIPEncryptedFileSystem);
        ASSERT_TRUE(pFs->setZIPArchive(m_archives.path(c.szArchive).c_str())) << c.szArchive;
        std::map<std::string, std::string> members;
        std::vector<std::string> vOrder;
        ZipTest::walk(*pFs, "", members, vOrder);
        EXPECT_EQ(vExpectedOrder, vOrder) << c.szArchive;
        EXPECT_TRUE(expected == members) << c.szArchive;
        // Two members open at once, read in turns: each read is unscrambled
        // at its own offset.
        VirtualFileSystem::FileHandle h1 = pFs->open("dsp/noise.bin", O_RDONLY);
        VirtualFileSystem::FileHandle h2 = pFs->open("tones/sub/c.txt", O_RDONLY);
        ASSERT_FALSE(h1.isNull());
        ASSERT_FALSE(h2.isNull());
        std::string s1, s2;
        char buffer[999];
        // Both counts start at 1 so the loop body runs at least once. It continues while either
        // member still returns data; a member at its end just returns 0 while the other finishes.
        // At 999 bytes per read, which is not a multiple of 16, chunk boundaries fall at changing
        // key offsets.
        for (long n1 = 1, n2 = 1; n1 > 0 || n2 > 0;) {
            if ((n1 = h1->read(buffer, sizeof buffer)) > 0) s1.append(buffer, n1);
            if ((n2 = h2->read(buffer, sizeof buffer)) > 0) s2.append(buffer, n2);
        }
        EXPECT_TRUE(s1 == expected["dsp/noise.bin"]);
        EXPECT_TRUE(s2 == expected["tones/sub/c.txt"]);
    }
    // The static descriptor count must be back to zero once every file system and handle from the
    // loop has been destroyed.
    EXPECT_EQ(0u, ZIPEncryptedFileSystem::getOpenDescriptorCount());
}

// Each case pairs an archive with the wrong key. The other-key twin is opened with the default
// key, the default twin with s_otherKey, and the unscrambled archive as if it were scrambled. All
// must fail with the generic open error.
TEST_F(ZipEncryptedTest, WrongKeyOrPlainArchiveIsRefused) {
    struct Case {
        const char* szArchive;
        const Key* pKey;
    };
    for (const Case& c : {Case{"other.szip", nullptr}, Case{"default.szip", &s_otherKey}, Case{"plain.zip", nullptr}}) {
        std::unique_ptr<ZIPEncryptedFileSystem> pFs(c.pKey ? new ZIPEncryptedFileSystem(*c.pKey)
                                                           : new ZIPEncryptedFileSystem);
        // A new capture for each case, so each case's log events are checked on their own.
        Telvaro::Test::LogCapture capture;
        const std::string strPath = m_archives.path(c.szArchive);
        EXPECT_FALSE(pFs->setZIPArchive(strPath.c_str())) << c.szArchive;
        EXPECT_TRUE(capture.hasExact("voxmantle.zzip.ZIPFileSystem", "Could not open ZIP archive " + strPath));
        // The key is never written anywhere.
        for (const Telvaro::Test::CapturedEvent& e : capture.events())
            EXPECT_EQ(std::string::npos, e.strMessage.find("voxmantle-tones!")) << e.strMessage;
    }
    EXPECT_EQ(0u, ZIPEncryptedFileSystem::getOpenDescriptorCount());
}

// A zero buffer encrypted at position 17 becomes the key itself: buffer[i] is key[(17 + i) % 16],
// so buffer[0] is key[1] and buffer[15] is key[0]. Decrypting at the same position restores the
// zeros.
TEST(ZipScrambling, EncryptUsesTheKeyFromThePositionAndIsItsOwnInverse) {
    const Key& key = ZIPEncryptedFileSystem::s_defaultKey;
    char buffer[40] = {0};
    ZIPEncryptedFileSystem::encrypt(buffer, sizeof buffer, 17);
    for (unsigned i = 0; i < sizeof buffer; ++i)
        ASSERT_EQ(static_cast<char>(key[(17 + i) % 16]), buffer[i]) << i;
    ZIPEncryptedFileSystem::decrypt(buffer, sizeof buffer, 17);
    for (char c : buffer) ASSERT_EQ(0, c);
    std::string strText = "some text that is longer than one key";
    const std::string strSaved = strText;
    // The 37-character text is longer than 16 bytes, so the key wraps. Applying the key-taking
    // overload twice with the same key and position restores the text, because XOR is its own
    // inverse.
    ZIPEncryptedFileSystem::encrypt(s_otherKey, &strText[0], strText.size(), 5);
    EXPECT_NE(strSaved, strText);
    ZIPEncryptedFileSystem::encrypt(s_otherKey, &strText[0], strText.size(), 5);
    EXPECT_EQ(strSaved, strText);
}

// Fixture for the raw telvaro_zzip_* functions. The file holds 64 zero bytes, so any byte read
// through them equals the default key byte at its file offset modulo 16.
class TableFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Zeros on disk read back as the key bytes of their offsets.
        m_dir.write("zeros", std::string(64, '\0'));
        m_strPath = m_dir.str() + "/zeros";
    }
    // Reads up to in_ulLength bytes at the descriptor's current position. A zero or negative
    // return gives an empty string, so an error and the end of the file both read as empty.
    std::string readAt(int in_iFd, unsigned long in_ulLength) {
        std::string s(in_ulLength, '?');
        const zzip_ssize_t n = telvaro_zzip_read(in_iFd, &s[0], in_ulLength);
        s.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return s;
    }
    // Builds the expected bytes from default-key indexes. For example, five bytes read from offset
    // 14 are {14, 15, 0, 1, 2}, because the key wraps after index 15.
    static std::string keyBytes(std::initializer_list<int> in_indexes) {
        std::string s;
        for (int i : in_indexes) s += static_cast<char>(ZIPEncryptedFileSystem::s_defaultKey[i]);
        return s;
    }
    Telvaro::Test::TempDir m_dir;
    std::string m_strPath;
};

// Seek to 14; reading 5 bytes gives key 14, 15, 0, 1, 2 and moves to 19. A zero-length read stays
// at 19. Reading 1 byte gives key 3 and moves to 20. The refused negative seek stays at 20.
// Reading 2 bytes gives key 4, 5 and moves to 22, which SEEK_CUR reports. Seeking 4 before the end
// gives 60, so a 10-byte read returns only key 12 to 15.
TEST_F(TableFunctionsTest, ReadsFollowTheFileOffset) {
    const int fd = telvaro_zzip_open(m_strPath.c_str(), O_RDONLY);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(64, telvaro_zzip_filesize(fd));
    EXPECT_EQ(14, telvaro_zzip_seeks(fd, 14, SEEK_SET));
    EXPECT_EQ(keyBytes({14, 15, 0, 1, 2}), readAt(fd, 5));
    EXPECT_EQ("", readAt(fd, 0));                       // nothing read, position kept
    EXPECT_EQ(keyBytes({3}), readAt(fd, 1));
    EXPECT_EQ(-1, telvaro_zzip_seeks(fd, -100, SEEK_SET));  // refused: position kept
    EXPECT_EQ(keyBytes({4, 5}), readAt(fd, 2));
    EXPECT_EQ(22, telvaro_zzip_seeks(fd, 0, SEEK_CUR));
    EXPECT_EQ(60, telvaro_zzip_seeks(fd, -4, SEEK_END));
    EXPECT_EQ(keyBytes({12, 13, 14, 15}), readAt(fd, 10));
    EXPECT_EQ("", readAt(fd, 10));
    EXPECT_EQ(0, telvaro_zzip_close(fd));
    // A missing file gives -1, and afterwards no descriptor is left open.
    EXPECT_EQ(-1, telvaro_zzip_open((m_strPath + ".missing").c_str(), O_RDONLY));
    EXPECT_EQ(0u, ZIPEncryptedFileSystem::getOpenDescriptorCount());
}

// The caller's string must still read "hello" after the write, so the write scrambles a copy
// rather than the caller's buffer. Seeking back to 15 and reading unscrambles the bytes again.
TEST_F(TableFunctionsTest, WritesScrambleACopyAtThePosition) {
    const int fd = telvaro_zzip_open(m_strPath.c_str(), O_RDWR);
    ASSERT_GT(fd, 0);
    const std::string strData = "hello";
    EXPECT_EQ(15, telvaro_zzip_seeks(fd, 15, SEEK_SET));
    EXPECT_EQ(5, telvaro_zzip_write(fd, strData.data(), strData.size()));
    EXPECT_EQ("hello", strData);
    EXPECT_EQ(15, telvaro_zzip_seeks(fd, 15, SEEK_SET));
    EXPECT_EQ("hello", readAt(fd, 5));
    EXPECT_EQ(0, telvaro_zzip_close(fd));
    // On disk: the plain bytes XOR the key bytes 15, 0, 1, 2, 3.
    const std::string strDisk = ZipTest::readFile(m_strPath).substr(15, 5);
    const std::string strKey = keyBytes({15, 0, 1, 2, 3});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<char>(strData[i] ^ strKey[i]), strDisk[i]) << i;
}

// Descriptors 0, 12345 and -1 are unknown to the table, so all five functions return -1 and log
// the descriptor in hex. 12345 prints as 0x3039, and -1 as a 32-bit unsigned value prints as
// 0xffffffff.
TEST_F(TableFunctionsTest, BadDescriptorsAndBuffersAreRefused) {
    const int fd = telvaro_zzip_open(m_strPath.c_str(), O_RDWR);
    ASSERT_GT(fd, 0);
    Telvaro::Test::LogCapture capture;
    const char* const szLogger = "voxmantle.zzip.ZIPEncryptedFileSystem";
    struct Case {
        int iFd;
        const char* szMessage;
    };
    char buffer[4];
    for (const Case& c : {Case{0, "Invalid fd 0x0"}, Case{12345, "Invalid fd 0x3039"}, Case{-1, "Invalid fd 0xffffffff"}}) {
        capture.clear();
        EXPECT_EQ(-1, telvaro_zzip_read(c.iFd, buffer, 4));
        EXPECT_EQ(-1, telvaro_zzip_seeks(c.iFd, 0, SEEK_SET));
        EXPECT_EQ(-1, telvaro_zzip_filesize(c.iFd));
        EXPECT_EQ(-1, telvaro_zzip_write(c.iFd, "x", 1));
        EXPECT_EQ(-1, telvaro_zzip_close(c.iFd));
        EXPECT_EQ(5u, capture.countExact(szLogger, c.szMessage, ERROR_LOG_LEVEL)) << c.szMessage;
    }
    capture.clear();
    // Null buffers are refused with separate messages for read and write. Neither call moves the
    // position, so the next read still starts at offset 0.
    EXPECT_EQ(-1, telvaro_zzip_read(fd, nullptr, 4));
    EXPECT_EQ(-1, telvaro_zzip_write(fd, nullptr, 4));
    EXPECT_TRUE(capture.hasExact(szLogger, "Invalid buffer, expecting a char* pointer", ERROR_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(szLogger, "Invalid buffer, expecting a const char* pointer", ERROR_LOG_LEVEL));
    EXPECT_EQ(keyBytes({0, 1}), readAt(fd, 2));  // nothing moved
    EXPECT_EQ(0, telvaro_zzip_close(fd));
    EXPECT_EQ(-1, telvaro_zzip_close(fd));  // a closed descriptor identifies nothing
}

} // namespace
