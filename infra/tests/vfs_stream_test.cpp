/*
 * Tests VfsFileBuf and the vfsistream/vfsostream streams over a VirtualFileSystem. The areas
 * covered are how open modes map to POSIX open flags, seeking and tellg across buffer refills and
 * putback, output creation, truncation and append, write and read failures, buffer sizes, and code
 * conversion with constant and variable width facets. SpyFileSystem sits in front of a
 * DiskFileSystem: it counts opens, records the flags and mode of the last one, and injects faults
 * through a Faults struct owned by the fixture. Because the spy's files hold a reference to that
 * struct, a test can change faults after the stream is open. Each test works in its own temporary
 * directory, which TearDown deletes.
 */
#include <telvaro/DiskFileSystem.h>
#include <telvaro/VfsStream.h>

#include "LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

// Short names for the openmode bits, used in the mode tables below.
const std::ios_base::openmode s_in = std::ios_base::in;
const std::ios_base::openmode s_out = std::ios_base::out;
const std::ios_base::openmode s_app = std::ios_base::app;
const std::ios_base::openmode s_trunc = std::ios_base::trunc;
const std::ios_base::openmode s_ate = std::ios_base::ate;
const std::ios_base::openmode s_binary = std::ios_base::binary;

// nftw callback that removes each entry. With FTW_DEPTH, a directory's contents are visited before
// the directory, so the directory is already empty when it is removed.
int removeOne(const char* in_szPath, const struct stat*, int, struct FTW*) { return ::remove(in_szPath); }

// What the spy's files do besides passing calls through.
struct Faults {
    long lShortWriteBy = 0;     // write reports this many bytes fewer than asked
    int iFailReads = 0;         // the next reads report -1
    bool bOverlongReads = false; // read reports more than was asked
    // Number of calls to SpyFileSystem::open, including failed ones.
    int iOpens = 0;
    // Flags and mode of the most recent open. They stay -1 and 0 until an open happens.
    int iLastFlags = -1;
    unsigned uiLastMode = 0;
};

// A file system in front of a DiskFileSystem that records opens and injects
// faults into the files it hands out.
class SpyFileSystem : public VirtualFileSystem {
public:
    // Forwards every call to the wrapped disk file, applying the shared faults to write and read.
    class SpyFile : public VirtualFileSystem::File {
    public:
        SpyFile(const FileHandle& in_hInner, Faults& in_faults) : m_hInner(in_hInner), m_faults(in_faults) {}
        const char* getPath() const override { return m_hInner->getPath(); }
        bool isFile() const override { return true; }
        bool isDirectory() const override { return false; }
        int open(const char* in_szPath, int in_iFlags) override { return m_hInner->open(in_szPath, in_iFlags); }
        int open(const char* in_szPath, int in_iFlags, unsigned int in_uiMode) override {
            return m_hInner->open(in_szPath, in_iFlags, in_uiMode);
        }
        int close() override { return m_hInner->close(); }
        long write(const void* in_pData, unsigned long in_ulLength) override {
            // Example: with lShortWriteBy 1 and 3 bytes asked, only 2 are passed on, and the inner
            // count of 2 is returned. When the request is no larger than the shortfall, nothing is
            // written and 0 is returned.
            if (m_faults.lShortWriteBy > 0 && in_ulLength > 0) {
                const unsigned long ulShort = static_cast<unsigned long>(m_faults.lShortWriteBy);
                const unsigned long ulLength = in_ulLength > ulShort ? in_ulLength - ulShort : 0;
                return ulLength ? m_hInner->write(in_pData, ulLength) : 0;
            }
            return m_hInner->write(in_pData, in_ulLength);
        }
        long read(void* in_pBuffer, unsigned long in_ulLength) override {
            // Each failing read uses up one from the counter, so a value of 1 fails exactly the
            // next read.
            if (m_faults.iFailReads > 0) {
                --m_faults.iFailReads;
                return -1;
            }
            const long lRead = m_hInner->read(in_pBuffer, in_ulLength);
            // Claims in_ulLength+100 bytes although only lRead were filled. End of file (0) and
            // errors still pass through unchanged.
            if (m_faults.bOverlongReads && lRead > 0) return static_cast<long>(in_ulLength) + 100;
            return lRead;
        }
        long lseek(long in_lOffset, int in_iWhence) override { return m_hInner->lseek(in_lOffset, in_iWhence); }

    private:
        FileHandle m_hInner;
        Faults& m_faults;
    };

    explicit SpyFileSystem(Faults& in_faults) : m_hDisk(new DiskFileSystem()), m_faults(in_faults) {}

    // Goes through the three-argument overload with mode 0, so every open is counted and logged.
    FileHandle open(const char* in_szPath, int in_iFlags) override { return open(in_szPath, in_iFlags, 0); }
    FileHandle open(const char* in_szPath, int in_iFlags, unsigned int in_uiMode) override {
        ++m_faults.iOpens;
        m_faults.iLastFlags = in_iFlags;
        m_faults.uiLastMode = in_uiMode;
        FileHandle hInner = m_hDisk->open(in_szPath, in_iFlags, in_uiMode);
        // A failed disk open gives a null handle, so the stream sees the failure.
        if (hInner.isNull()) return FileHandle();
        return FileHandle(new SpyFile(hInner, m_faults));
    }
    // Directory and existence queries pass straight through and are not counted.
    DirectoryHandle opendir(const char* in_szPath) override { return m_hDisk->opendir(in_szPath); }
    bool exists(const char* in_szPath) override { return m_hDisk->exists(in_szPath); }

private:
    TSHandle<DiskFileSystem> m_hDisk;
    Faults& m_faults;
};

class VfsStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place. If it fails, the ASSERT ends SetUp with m_strDir
        // still empty, and TearDown then skips removal.
        char szTemplate[] = "/tmp/voxmantle-vfsstream-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(szTemplate)) << std::strerror(errno);
        m_strDir = szTemplate;
        m_hDisk = TSHandle<VirtualFileSystem>(new DiskFileSystem());
        // The spy shares m_faults with the fixture, so tests set faults and read counters through
        // m_faults.
        m_hSpy = TSHandle<VirtualFileSystem>(new SpyFileSystem(m_faults));
    }
    void TearDown() override {
        // FTW_PHYS does not follow symbolic links. 16 is the most descriptors nftw may hold open.
        if (!m_strDir.empty()) ::nftw(m_strDir.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    }

    std::string path(const std::string& in_strName) const { return m_strDir + "/" + in_strName; }
    void writeFile(const std::string& in_strName, const std::string& in_strContent) {
        // Binary mode so the file holds exactly the given bytes.
        std::ofstream file(path(in_strName), std::ios_base::binary);
        file << in_strContent;
    }
    std::string readFile(const std::string& in_strName) {
        std::ifstream file(path(in_strName), std::ios_base::binary);
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }
    // Reads one char at a time with get, so whitespace and newlines are kept, unlike with >>.
    static std::string readAll(std::istream& in_stream) {
        std::string strContent;
        char c;
        while (in_stream.get(c)) strContent += c;
        return strContent;
    }
    // Text of several buffers, lines of varying length.
    static std::string bigText() {
        std::string strText;
        // Line i is "line " + i + (i % 17) stars + newline. At 7 bytes or more per line, 3000
        // lines are far more than one 4096-byte buffer.
        for (int i = 0; i < 3000; ++i) strText += "line " + std::to_string(i) + std::string(i % 17, '*') + "\n";
        return strText;
    }

    std::string m_strDir;
    Faults m_faults;
    TSHandle<VirtualFileSystem> m_hDisk;
    TSHandle<VirtualFileSystem> m_hSpy;
};

// ---------------------------------------------------------------------------
// Opening

TEST_F(VfsStreamTest, ReadsATextFileLineByLine) {
    const std::string strText = bigText();
    writeFile("t.txt", strText);
    const std::string strPath = path("t.txt");
    vfsistream stream(m_hDisk, strPath.c_str());
    ASSERT_TRUE(stream.is_open());
    EXPECT_TRUE(stream.good());
    // fd() is -1 because the file comes from the file system object, not from a descriptor.
    EXPECT_EQ(-1, stream.rdbuf()->fd());
    ASSERT_NE(nullptr, stream.getFile());
    EXPECT_STREQ(strPath.c_str(), stream.getFile()->getPath());
    // The stream keeps the very file system handle it was opened with.
    EXPECT_EQ(m_hDisk.get(), stream.getVirtualFileSystem().get());

    std::istringstream expected(strText);
    std::string strLine, strExpected;
    int iLines = 0;
    while (std::getline(stream, strLine)) {
        ASSERT_TRUE(std::getline(expected, strExpected));
        ASSERT_EQ(strExpected, strLine) << "line " << iLines;
        ++iLines;
    }
    EXPECT_EQ(3000, iLines);
    EXPECT_TRUE(stream.eof());

    // The standard extraction operators work too.
    vfsistream words(m_hDisk, strPath.c_str());
    std::string strWord;
    int iNumber = -1;
    words >> strWord >> iNumber;
    EXPECT_EQ("line", strWord);
    EXPECT_EQ(0, iNumber);
}

// Mode table. in gives O_RDONLY with mode 0, and binary and ate do not change the flags. out
// creates and truncates with 0640. app appends without truncating. in|out gives O_RDWR without
// create, and adding trunc adds create and truncate. The last five combinations are refused.
TEST_F(VfsStreamTest, OpenModeTable) {
    writeFile("f", "x");
    const struct {
        int iMode;
        bool bOpens;
        int iFlags;
        unsigned uiPermission;
    } cases[] = {
        {s_in, true, O_RDONLY, 0},
        {s_in | s_binary | s_ate, true, O_RDONLY, 0},
        {s_out, true, O_WRONLY | O_CREAT | O_TRUNC, 0640},
        {s_out | s_trunc, true, O_WRONLY | O_CREAT | O_TRUNC, 0640},
        {s_out | s_app, true, O_WRONLY | O_CREAT | O_APPEND, 0640},
        {s_in | s_out, true, O_RDWR, 0640},
        {s_in | s_out | s_trunc, true, O_RDWR | O_CREAT | O_TRUNC, 0640},
        {s_in | s_app, false, 0, 0},
        {s_app, false, 0, 0},
        {s_in | s_out | s_app, false, 0, 0},
        {s_trunc, false, 0, 0},
        {0, false, 0, 0},
    };
    for (const auto& c : cases) {
        // Counters are reset so iOpens reflects only this case.
        m_faults = Faults();
        VfsFileBuf<char> buf(m_hSpy);
        // open returns the buffer on success and null on failure.
        const bool bOpened = buf.open(path("f").c_str(), c.iMode, 0640) != nullptr;
        EXPECT_EQ(c.bOpens, bOpened) << "mode " << c.iMode;
        if (c.bOpens) {
            EXPECT_EQ(1, m_faults.iOpens);
            EXPECT_EQ(c.iFlags, m_faults.iLastFlags) << "mode " << c.iMode;
            EXPECT_EQ(c.uiPermission, m_faults.uiLastMode) << "mode " << c.iMode;
        } else {
            EXPECT_EQ(0, m_faults.iOpens) << "refused before the file system is asked, mode " << c.iMode;
        }
    }
}

TEST_F(VfsStreamTest, FailedOpensSetFailbit) {
    // A missing file is asked of the file system once and fails there.
    vfsistream missing(m_hSpy, path("missing").c_str());
    EXPECT_TRUE(missing.fail());
    EXPECT_FALSE(missing.is_open());
    EXPECT_EQ(nullptr, missing.getFile());
    EXPECT_EQ(1, m_faults.iOpens);

    writeFile("f", "x");
    vfsistream appending(m_hSpy, path("f").c_str(), s_in | s_app);
    EXPECT_TRUE(appending.fail());
    EXPECT_EQ(1, m_faults.iOpens) << "in|app never reaches the file system";

    // Opening from a descriptor always fails, here with 0 and 1, through both constructors and
    // through open(int).
    vfsistream fromDescriptor(m_hSpy, 0, s_in);
    EXPECT_TRUE(fromDescriptor.fail());
    EXPECT_FALSE(fromDescriptor.is_open());
    vfsostream outFromDescriptor(m_hSpy, 1, s_out);
    EXPECT_TRUE(outFromDescriptor.fail());
    VfsFileBuf<char> buf(m_hSpy);
    EXPECT_EQ(nullptr, buf.open(0, s_in));

    // Permission bits outside 0 to 07777 are refused before the file system is asked, so iOpens is
    // still 1 from the missing file.
    EXPECT_EQ(nullptr, buf.open(path("f").c_str(), s_out, -1)) << "negative permission bits";
    EXPECT_EQ(nullptr, buf.open(path("f").c_str(), s_out, 010000)) << "permission bits beyond 07777";
    EXPECT_EQ(1, m_faults.iOpens);

    vfsistream nullPath(m_hSpy, static_cast<const char*>(nullptr));
    EXPECT_TRUE(nullPath.fail());
}

TEST_F(VfsStreamTest, SecondOpenFailsAndKeepsTheFirstFile) {
    writeFile("a", "first\n");
    writeFile("b", "second\n");
    vfsistream stream(m_hDisk, path("a").c_str());
    ASSERT_TRUE(stream.is_open());
    VirtualFileSystem::File* pFirst = stream.getFile();
    // A second open on an open stream sets failbit but leaves the first file open. After clear it
    // is still readable from its start.
    stream.open(path("b").c_str());
    EXPECT_TRUE(stream.fail());
    EXPECT_TRUE(stream.is_open());
    EXPECT_EQ(pFirst, stream.getFile());
    stream.clear();
    std::string strLine;
    EXPECT_TRUE(std::getline(stream, strLine));
    EXPECT_EQ("first", strLine);
}

TEST_F(VfsStreamTest, CloseKeepsTheClosedFileAndFailsTheSecondTime) {
    writeFile("a", "x");
    vfsistream stream(m_hDisk, path("a").c_str());
    VirtualFileSystem::File* pFile = stream.getFile();
    // Closing an open stream leaves the File object reachable through getFile, but closed. A
    // second close fails.
    stream.close();
    EXPECT_FALSE(stream.fail());
    EXPECT_FALSE(stream.is_open());
    EXPECT_EQ(pFile, stream.getFile());
    char c;
    EXPECT_EQ(-1, pFile->read(&c, 1)) << "the kept file is closed";
    stream.close();
    EXPECT_TRUE(stream.fail());

    // The buffer opens again; the new file replaces the kept one.
    stream.clear();
    // After close and clear, the same stream opens again and reads from the start.
    stream.open(path("a").c_str());
    EXPECT_TRUE(stream.is_open());
    EXPECT_EQ('x', stream.get());
}

// ---------------------------------------------------------------------------
// Positions

TEST_F(VfsStreamTest, NonZeroRelativeSeeksNeedBinaryMode) {
    // In text mode, seeks to an absolute position and offset 0 from beg or end work. A non-zero
    // offset relative to beg, cur or end fails.
    writeFile("f", "0123456789");
    {
        vfsistream text(m_hDisk, path("f").c_str());
        EXPECT_EQ('0', text.get());
        EXPECT_EQ(1, text.tellg()) << "the current position";
        text.seekg(std::streampos(5));
        EXPECT_EQ('5', text.get()) << "seekpos works in text mode";
        text.seekg(0, std::ios_base::end);
        EXPECT_EQ(10, text.tellg()) << "offset 0 from the end";
        text.seekg(0, std::ios_base::beg);
        EXPECT_EQ('0', text.get());
        const struct {
            std::streamoff off;
            std::ios_base::seekdir dir;
        } refused[] = {{2, std::ios_base::beg}, {-1, std::ios_base::cur}, {1, std::ios_base::cur},
                       {-1, std::ios_base::end}};
        for (const auto& r : refused) {
            text.clear();
            text.seekg(r.off, r.dir);
            EXPECT_TRUE(text.fail()) << "offset " << r.off << " direction " << r.dir;
        }
        text.clear();
        // The refused seeks came after reading '0' at position 0, so the next get yields '1'.
        EXPECT_EQ('1', text.get()) << "a refused seek moves nothing";
    }
    {
        // Binary mode allows relative seeks. From position 1, cur+3 reads '4', end-2 reads '8' and
        // beg+2 reads '2'. end-11 would be -1 and fails.
        vfsistream binaryStream(m_hDisk, path("f").c_str(), s_in | s_binary);
        EXPECT_EQ('0', binaryStream.get());
        binaryStream.seekg(3, std::ios_base::cur);
        EXPECT_EQ('4', binaryStream.get());
        binaryStream.seekg(-2, std::ios_base::end);
        EXPECT_EQ('8', binaryStream.get());
        binaryStream.seekg(2, std::ios_base::beg);
        EXPECT_EQ('2', binaryStream.get());
        binaryStream.seekg(-11, std::ios_base::end);
        EXPECT_TRUE(binaryStream.fail()) << "before the start";
        binaryStream.clear();
        // From position 3, after reading '2', cur-4 would land at -1.
        binaryStream.seekg(-4, std::ios_base::cur);
        EXPECT_TRUE(binaryStream.fail());
    }
}

TEST_F(VfsStreamTest, TellgAcrossBuffersAndAfterPutback) {
    const std::string strText = bigText();
    writeFile("t", strText);
    vfsistream stream(m_hDisk, path("t").c_str());
    std::string strLine;
    std::size_t uiConsumed = 0;
    while (std::getline(stream, strLine)) {
        uiConsumed += strLine.size() + 1;
        // Samples tellg at some line ends across refills. Each line adds its length plus 1 for the
        // newline that getline drops.
        if (uiConsumed % 7 == 0) {
            ASSERT_EQ(static_cast<std::streamoff>(uiConsumed), std::streamoff(stream.tellg()));
        }
    }
    // Putback right after a refill still gives the last character back.
    stream.clear();
    stream.seekg(0);
    // Leaves the position at index 4095, the last byte of the first 4096-byte buffer. The second
    // get below forces a refill.
    stream.ignore(4095);
    ASSERT_EQ(strText[4095], stream.get()) << "the last character of the first buffer";
    ASSERT_EQ(strText[4096], stream.get()) << "refill";
    // Two ungets step back across the refill boundary to index 4095, and the stream stays good.
    stream.unget();
    stream.unget();
    ASSERT_TRUE(stream.good());
    EXPECT_EQ(4095, stream.tellg());
    EXPECT_EQ(strText[4095], stream.get());
    // A different character replaces the buffered one, not the file's.
    stream.putback('#');
    EXPECT_EQ(4095, stream.tellg());
    EXPECT_EQ('#', stream.get());
    EXPECT_EQ(strText[4096], stream.get());

    // At the end of the file the last character can still be put back.
    readAll(stream);
    // After reading to the end, clear and unget give back the final character at position size-1.
    stream.clear();
    stream.unget();
    EXPECT_FALSE(stream.fail());
    EXPECT_EQ(static_cast<std::streamoff>(strText.size() - 1), std::streamoff(stream.tellg()));
    EXPECT_EQ(strText.back(), stream.get());
}

TEST_F(VfsStreamTest, InAvailReportsTheBytesLeft) {
    writeFile("f", std::string(10000, 'z'));
    vfsistream stream(m_hDisk, path("f").c_str());
    // Before any read, in_avail counts the whole file. After the first 4096-byte buffer is used
    // up, it reports what the file has left. An output-only stream reports -1.
    EXPECT_EQ(10000, stream.rdbuf()->in_avail());
    for (int i = 0; i < 4096; ++i) stream.rdbuf()->sbumpc();
    EXPECT_EQ(10000 - 4096, stream.rdbuf()->in_avail()) << "the buffer is used up: the file tells";
    vfsostream output(m_hDisk, path("g").c_str());
    EXPECT_EQ(-1, output.rdbuf()->in_avail());
}

TEST_F(VfsStreamTest, FilePartSeeksAndSizes) {
    writeFile("f", "0123456789");
    // The file layer under the buffer. Before an open, the size is 0, seek and read return -1, and
    // write and close return false. Opening from a descriptor is refused.
    VfsFileBufImpl impl(m_hDisk);
    EXPECT_EQ(0, impl._M_file_size()) << "no file yet";
    EXPECT_EQ(-1, impl._M_seek(0, std::ios_base::beg));
    char szBuffer[4];
    EXPECT_EQ(-1, impl._M_read(szBuffer, sizeof szBuffer));
    EXPECT_FALSE(impl._M_write(szBuffer, 1));
    EXPECT_FALSE(impl._M_close()) << "not open";
    EXPECT_FALSE(impl._M_open(3, s_in)) << "no opening from a descriptor";

    ASSERT_TRUE(impl._M_open(path("f").c_str(), s_in));
    // As with fd() above, there is no descriptor, so the id is -1.
    EXPECT_EQ(-1, impl.getFileId());
    EXPECT_FALSE(impl._M_in_binary_mode());
    EXPECT_EQ(4, impl._M_read(szBuffer, sizeof szBuffer));
    EXPECT_EQ(10, impl._M_file_size());
    // Finding the size moves the position, which is then put back to 4.
    EXPECT_EQ(4, impl._M_seek(0, std::ios_base::cur)) << "the size query goes back where it was";
    // The cases run in sequence on one position. beg 3 gives 3. beg -1 fails and leaves 3, so
    // cur+2 gives 5. end-10 gives 0, and end-11 and LONG_MIN from end both fail. end 0 gives 10,
    // and direction 42 is invalid.
    const struct {
        long lOffset;
        int iDir;
        long lResult;
    } cases[] = {
        {3, std::ios_base::beg, 3},   {-1, std::ios_base::beg, -1}, {2, std::ios_base::cur, 5},
        {-10, std::ios_base::end, 0}, {-11, std::ios_base::end, -1}, {LONG_MIN, std::ios_base::end, -1},
        {0, std::ios_base::end, 10},  {0, 42, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.lResult, impl._M_seek(c.lOffset, c.iDir)) << c.lOffset << " dir " << c.iDir;
    char szLong[] = "abcdef";
    // The offset is the pointer difference, here 2.
    EXPECT_EQ(2, impl._M_get_offset(szLong, szLong + 2));
    // Memory mapping is not supported, so the result is null.
    EXPECT_EQ(nullptr, impl._M_mmap(0, 10));
    EXPECT_TRUE(impl._M_close());
    EXPECT_FALSE(impl._M_close());
}

// ---------------------------------------------------------------------------
// Output

TEST_F(VfsStreamTest, OutputCreatesTruncatesAndAppends) {
    const std::string strPath = path("out.txt");
    // umask 027 applies while the stream creates the file. The old mask is restored after the
    // stream's scope ends.
    const mode_t oldMask = ::umask(027);
    {
        vfsostream stream(m_hDisk, strPath.c_str());
        ASSERT_TRUE(stream.is_open());
        stream << "a long first text";
    }
    ::umask(oldMask);
    struct stat st;
    ASSERT_EQ(0, ::stat(strPath.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777u) << "0666 filtered by the umask";
    {
        vfsostream stream(m_hDisk, strPath.c_str());
        stream << "short";
    }
    EXPECT_EQ("short", readFile("out.txt")) << "out truncates";
    {
        vfsostream stream(m_hDisk, strPath.c_str(), s_out | s_app);
        // The flush writes "+1" at once, right after the truncated "short".
        stream << "+1" << std::flush;
        EXPECT_EQ("short+1", readFile("out.txt"));
        // Another writer in between: the next flush still lands at the end.
        {
            std::ofstream other(strPath, std::ios_base::app);
            other << "|other|";
        }
        stream << "+2" << std::flush;
    }
    // In append mode, the second flush lands after the other writer's text instead of at the
    // stream's own earlier end.
    EXPECT_EQ("short+1|other|+2", readFile("out.txt"));
}

TEST_F(VfsStreamTest, AteWritesAtTheEnd) {
    writeFile("f", "0123");
    {
        // in|out|ate opens read-write without truncation and starts at the end (tellp 4), so "45"
        // goes after "0123".
        basic_vfsostream<char> stream(m_hDisk, path("f").c_str(), s_in | s_out | s_ate);
        ASSERT_TRUE(stream.is_open());
        EXPECT_EQ(4, stream.tellp());
        stream << "45";
    }
    EXPECT_EQ("012345", readFile("f"));
}

TEST_F(VfsStreamTest, DestructionWritesBufferedBytesAndReleasesTheFileFirst) {
    LogCapture capture;
    {
        TSHandle<VirtualFileSystem> hFs(new DiskFileSystem());
        vfsostream stream(hFs, path("f").c_str());
        // Dropping the test's handle leaves the stream as the only holder of the file system.
        hFs = TSHandle<VirtualFileSystem>(); // the stream keeps the file system alive
        stream << "buffered";
        // Nothing reaches the file until the stream is destroyed.
        EXPECT_EQ("", readFile("f"));
    }
    EXPECT_EQ("buffered", readFile("f"));
    // No captured log may contain this text at destruction, which is checked by searching every
    // logger name.
    EXPECT_EQ(0u, capture.count("", "m_uiNbOfEntriesOpen == 0")) << "the file goes before its file system";
}

TEST_F(VfsStreamTest, ShortWriteMakesTheFlushFail) {
    vfsostream stream(m_hSpy, path("f").c_str());
    ASSERT_TRUE(stream.is_open());
    m_faults.lShortWriteBy = 1;
    // The short write gets "ab" out of "abc", and the flush sets badbit.
    stream << "abc" << std::flush;
    EXPECT_TRUE(stream.bad());
    // The buffer refuses output until a seek.
    stream.clear();
    m_faults.lShortWriteBy = 0;
    // With faults off, output is still refused and the stream turns bad again.
    stream << 'x';
    EXPECT_TRUE(stream.bad());
    stream.clear();
    // Seeking to the end, position 2, lets output resume, so "de" follows "ab".
    stream.seekp(0, std::ios_base::end);
    EXPECT_FALSE(stream.fail());
    stream << "de" << std::flush;
    EXPECT_TRUE(stream.good());
    stream.close();
    EXPECT_EQ("abde", readFile("f")) << "the short write got 2 bytes out";
}

TEST_F(VfsStreamTest, ShortWriteAtCloseFailsTheClose) {
    vfsostream stream(m_hSpy, path("f").c_str());
    stream << "abc";
    m_faults.lShortWriteBy = 1;
    // A short write while flushing "abc" at close makes close fail, yet the stream ends up closed.
    stream.close();
    EXPECT_TRUE(stream.fail());
    EXPECT_FALSE(stream.is_open());
}

TEST_F(VfsStreamTest, ReadAndWriteOnOneFileSwitchAfterASeek) {
    writeFile("f", "hello");
    // A stream opened in|out over one file. After a get, the buffer is in read mode and sputc
    // returns eof.
    basic_vfsistream<char> reader(m_hDisk, path("f").c_str(), s_in | s_out);
    EXPECT_EQ('h', reader.get());
    // Output while reading is refused...
    EXPECT_EQ(std::char_traits<char>::eof(), reader.rdbuf()->sputc('J'));
    // ...and works after a seek.
    reader.seekg(0);
    // After seekg(0), output works and overwrites 'h' in place.
    EXPECT_EQ('J', reader.rdbuf()->sputc('J'));
    reader.seekg(0, std::ios_base::end);
    reader.close();
    EXPECT_EQ("Jello", readFile("f"));
}

// ---------------------------------------------------------------------------
// Read failures

TEST_F(VfsStreamTest, ReadFailureEndsInputWithoutError) {
    writeFile("f", "abc");
    vfsistream stream(m_hSpy, path("f").c_str());
    // One failing read makes get return eof with eofbit and no badbit. After clear, the next reads
    // deliver the whole content.
    m_faults.iFailReads = 1;
    EXPECT_EQ(std::char_traits<char>::eof(), stream.get());
    EXPECT_TRUE(stream.eof());
    EXPECT_FALSE(stream.bad());
    stream.clear();
    EXPECT_EQ("abc", readAll(stream)) << "a later read succeeds";
}

TEST_F(VfsStreamTest, OverlongReadCountIsNotBelieved) {
    writeFile("f", std::string(5000, 'q'));
    vfsistream stream(m_hSpy, path("f").c_str());
    // A read count larger than asked is handled like a read failure. After clear and seekg(0), the
    // file reads back whole.
    m_faults.bOverlongReads = true;
    EXPECT_EQ(std::char_traits<char>::eof(), stream.get()) << "treated as a read failure";
    m_faults.bOverlongReads = false;
    stream.clear();
    stream.seekg(0);
    EXPECT_EQ(std::string(5000, 'q'), readAll(stream));
}

// ---------------------------------------------------------------------------
// Buffers and code conversion

TEST_F(VfsStreamTest, SmallAndUserBuffersGiveTheSameBytes) {
    const std::string strText = bigText();
    writeFile("t", strText);
    // Cases: unbuffered (null, 0), a 3-byte user buffer, and a null pointer with size 100.
    // pubsetbuf is called before open, and refused once reading has started.
    char szUserBuffer[3];
    const struct {
        const char* szName;
        char* pBuffer;
        std::streamsize iSize;
    } cases[] = {{"unbuffered", nullptr, 0}, {"user buffer", szUserBuffer, sizeof szUserBuffer}, {"100", nullptr, 100}};
    for (const auto& c : cases) {
        vfsistream stream(m_hDisk);
        ASSERT_NE(nullptr, stream.rdbuf()->pubsetbuf(c.pBuffer, c.iSize)) << c.szName;
        stream.open(path("t").c_str());
        EXPECT_EQ(strText, readAll(stream)) << c.szName;
        EXPECT_EQ(nullptr, stream.rdbuf()->pubsetbuf(nullptr, 0)) << "not while reading";

        vfsostream output(m_hDisk);
        ASSERT_NE(nullptr, output.rdbuf()->pubsetbuf(c.pBuffer, c.iSize)) << c.szName;
        output.open(path("w").c_str());
        output << strText;
        output.close();
        EXPECT_EQ(strText, readFile("w")) << c.szName;
    }
}

// A converting facet of constant width: each character is stored as two
// bytes, the character and its rot13 image.
class DoublingCodecvt : public std::codecvt<char, char, std::mbstate_t> {
protected:
    // Shifts letters 13 places within their case and leaves other chars unchanged, so applying it
    // twice gives back the input.
    static char rot13(char c) {
        if (c >= 'a' && c <= 'z') return static_cast<char>('a' + (c - 'a' + 13) % 26);
        if (c >= 'A' && c <= 'Z') return static_cast<char>('A' + (c - 'A' + 13) % 26);
        return c;
    }
    result do_out(state_type&, const char* from, const char* fromEnd, const char*& fromNext, char* to, char* toEnd,
                  char*& toNext) const override {
        // Each char needs two output bytes: the char, then its rot13 image, so 'H' becomes "HU".
        // With fewer than two bytes of room, it stops and returns partial.
        for (; from < fromEnd && toEnd - to >= 2; ++from) {
            *to++ = *from;
            *to++ = rot13(*from);
        }
        fromNext = from;
        toNext = to;
        return from == fromEnd ? ok : partial;
    }
    result do_in(state_type&, const char* from, const char* fromEnd, const char*& fromNext, char* to, char* toEnd,
                 char*& toNext) const override {
        // Each pair of input bytes yields one char. A pair whose second byte is not the rot13
        // image of the first returns error, with both next pointers left at that pair. An odd
        // trailing byte leaves partial.
        for (; fromEnd - from >= 2 && to < toEnd; from += 2) {
            if (from[1] != rot13(from[0])) {
                fromNext = from;
                toNext = to;
                return error;
            }
            *to++ = from[0];
        }
        fromNext = from;
        toNext = to;
        return from == fromEnd ? ok : partial;
    }
    // There is no shift state, so nothing is written.
    result do_unshift(state_type&, char* to, char*, char*& toNext) const override {
        toNext = to;
        return noconv;
    }
    // A constant width of 2 bytes per char, which the buffer can use to turn char offsets into
    // byte offsets.
    int do_encoding() const noexcept override { return 2; }
    bool do_always_noconv() const noexcept override { return false; }
    int do_length(state_type&, const char* from, const char* end, std::size_t max) const override {
        // Bytes covering at most max chars, in whole pairs only. Example: 5 bytes and max 10 gives
        // min(20, 4) = 4.
        return static_cast<int>(std::min<std::size_t>(max * 2, static_cast<std::size_t>(end - from) / 2 * 2));
    }
    int do_max_length() const noexcept override { return 2; }
};

// A converting facet of variable width: a newline is stored as "\\n", a
// backslash as "\\\\", everything else as itself.
class EscapingCodecvt : public std::codecvt<char, char, std::mbstate_t> {
protected:
    result do_out(state_type&, const char* from, const char* fromEnd, const char*& fromNext, char* to, char* toEnd,
                  char*& toNext) const override {
        for (; from < fromEnd; ++from) {
            // An escaped char needs two bytes. If they do not fit, it stops before the char and
            // returns partial.
            const bool bEscape = *from == '\n' || *from == '\\';
            if (toEnd - to < (bEscape ? 2 : 1)) break;
            if (bEscape) {
                *to++ = '\\';
                *to++ = *from == '\n' ? 'n' : '\\';
            } else {
                *to++ = *from;
            }
        }
        fromNext = from;
        toNext = to;
        return from == fromEnd ? ok : partial;
    }
    result do_in(state_type&, const char* from, const char* fromEnd, const char*& fromNext, char* to, char* toEnd,
                 char*& toNext) const override {
        while (from < fromEnd && to < toEnd) {
            if (*from == '\\') {
                // A lone backslash at the end of the input waits for more bytes and returns
                // partial.
                if (fromEnd - from < 2) break;
                // A backslash followed by anything other than 'n' or a backslash is an error.
                if (from[1] != 'n' && from[1] != '\\') {
                    fromNext = from;
                    toNext = to;
                    return error;
                }
                *to++ = from[1] == 'n' ? '\n' : '\\';
                from += 2;
            } else {
                *to++ = *from++;
            }
        }
        fromNext = from;
        toNext = to;
        return from == fromEnd ? ok : partial;
    }
    result do_unshift(state_type&, char* to, char*, char*& toNext) const override {
        toNext = to;
        return noconv;
    }
    // 0 marks a variable width, under which the stream refuses relative seeks.
    int do_encoding() const noexcept override { return 0; }
    bool do_always_noconv() const noexcept override { return false; }
    // Counts the bytes for up to max chars, where an escape pair counts as one char and a trailing
    // lone backslash is left out.
    int do_length(state_type&, const char* from, const char* end, std::size_t max) const override {
        const char* p = from;
        for (std::size_t n = 0; n < max && p < end; ++n) {
            if (*p == '\\') {
                if (end - p < 2) break;
                p += 2;
            } else {
                ++p;
            }
        }
        return static_cast<int>(p - from);
    }
    int do_max_length() const noexcept override { return 2; }
};

TEST_F(VfsStreamTest, ConstantWidthConversionReadsWritesAndSeeks) {
    const std::locale loc(std::locale::classic(), new DoublingCodecvt);
    {
        vfsostream output(m_hDisk);
        output.imbue(loc);
        output.open(path("c").c_str(), s_out | s_binary);
        output << "Hello";
    }
    // H, e, l, l, o map to the pairs HU, er, ly, ly, ob.
    EXPECT_EQ("HUerlylyob", readFile("c"));

    vfsistream input(m_hDisk);
    input.imbue(loc);
    input.open(path("c").c_str(), s_in | s_binary);
    EXPECT_EQ('H', input.get());
    EXPECT_EQ(2, input.tellg()) << "positions count bytes";
    // Relative offsets count chars, each 2 bytes, so from byte 2 this reaches byte 6, the second
    // "ly" pair.
    input.seekg(2, std::ios_base::cur);
    EXPECT_EQ('l', input.get());
    // One char back from the end is byte 8, the "ob" pair, so 'o' is read next.
    input.seekg(-1, std::ios_base::end);
    EXPECT_EQ('o', input.get());
    // An absolute position is a byte offset: byte 2 starts the "er" pair, so "ello" remains.
    input.seekg(std::streampos(2));
    EXPECT_EQ("ello", readAll(input));

    // Bytes that do not decode end the input.
    writeFile("bad", "HUxx");
    vfsistream bad(m_hDisk);
    bad.imbue(loc);
    bad.open(path("bad").c_str());
    EXPECT_EQ('H', bad.get()) << "what decodes comes first";
    EXPECT_EQ(std::char_traits<char>::eof(), bad.get());
}

TEST_F(VfsStreamTest, ImbueWhileReadingDecodesFromTheNextUnreadByte) {
    writeFile("c", "HUerlylyob");
    vfsistream input(m_hDisk, path("c").c_str(), s_in | s_binary);
    EXPECT_EQ('H', input.get());
    EXPECT_EQ('U', input.get());
    // The whole file is buffered raw by now; the new facet starts at byte 2.
    input.imbue(std::locale(std::locale::classic(), new DoublingCodecvt));
    // The position stays at byte 2, and decoding "erlylyob" from there gives "ello".
    EXPECT_EQ(2, input.tellg());
    EXPECT_EQ("ello", readAll(input));
}

TEST_F(VfsStreamTest, VariableWidthConversionAcrossSmallBuffers) {
    const std::locale loc(std::locale::classic(), new EscapingCodecvt);
    std::string strText;
    // Each line holds one backslash and one newline, and each of them is stored as two bytes.
    for (int i = 0; i < 400; ++i) strText += "row\\" + std::to_string(i) + "\n";
    // 0 leaves the default buffer in place, because pubsetbuf is skipped. 5 forces escape pairs to
    // straddle refills, and 4096 is the ordinary size.
    for (std::streamsize iBuffer : {std::streamsize(0), std::streamsize(5), std::streamsize(4096)}) {
        {
            vfsostream output(m_hDisk);
            output.imbue(loc);
            if (iBuffer) output.rdbuf()->pubsetbuf(nullptr, iBuffer);
            output.open(path("v").c_str());
            output << strText;
        }
        std::string strExpected;
        for (char c : strText) strExpected += c == '\n' ? "\\n" : c == '\\' ? "\\\\" : std::string(1, c);
        ASSERT_EQ(strExpected, readFile("v")) << "buffer " << iBuffer;

        vfsistream input(m_hDisk);
        input.imbue(loc);
        if (iBuffer) input.rdbuf()->pubsetbuf(nullptr, iBuffer);
        input.open(path("v").c_str(), s_in | s_binary);
        std::string strLine;
        ASSERT_TRUE(std::getline(input, strLine));
        EXPECT_EQ("row\\0", strLine);
        // The position after the first line, in bytes, and back to it.
        const std::streampos pos = input.tellg();
        // "row\0" plus the newline is encoded as r, o, w, two backslashes, 0, backslash, n: 8
        // bytes.
        EXPECT_EQ(8, pos) << "buffer " << iBuffer;
        EXPECT_TRUE(input.seekg(3, std::ios_base::cur).fail()) << "no relative seek with variable width";
        input.clear();
        const std::string strRest = readAll(input);
        // The refused seek leaves the position alone, so the rest starts after the 6 chars of the
        // first line.
        EXPECT_EQ(strText.substr(6), strRest) << "buffer " << iBuffer;
        input.clear();
        // Seeking back to a byte position from tellg works even with variable width.
        input.seekg(pos);
        EXPECT_EQ(strText.substr(6), readAll(input)) << "buffer " << iBuffer;
    }
}

} // namespace
