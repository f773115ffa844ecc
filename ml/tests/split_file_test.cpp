// Split files (pieces joined with cat compared with cmp), their
// description file, and the chunked reader.
#include <telvaro/MLHelpers.h>

#include "LogCapture.h"
#include "MLTestUtil.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <random>

using namespace Telvaro::MachineLearning;
using Telvaro::Test::LogCapture;
using Telvaro::Test::TempDir;

namespace {

// Logger of the split-file and chunked readers, as the checks below expect.
const char cLOGGER[] = "voxmantle.ml.Helpers";

// The same seed gives the same bytes: each char is a 32-bit Mersenne Twister draw converted to
// char.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

} // namespace

TEST(SplitFile, PiecesJoinToTheOriginal) {
    TempDir dir;
    const std::string strBase = dir.str() + "/data.bin";
    // 1,801,234 bytes in all, written as three 600,000-byte writes and a last one of 1,234.
    const std::string strData = randomBytes(3 * 600000 + 1234, 7);
    {
        SplitFileWriter w(strBase.c_str(), 1);
        // 600,000-byte writes: two fit before the piece holds more than 1 MiB.
        for (std::size_t pos = 0; pos < strData.size(); pos += 600000)
            ASSERT_TRUE(w.write(strData.data() + pos, std::min<std::size_t>(600000, strData.size() - pos)));
        w.close();
        EXPECT_EQ(2u, w.getPieceCount());
    }
    // Piece 1 holds the first two writes, 1,200,000 bytes; the other 601,234 go to piece 2.
    EXPECT_EQ(1200000u, MLTest::readFile(strBase + ".1").size());
    // The description holds a commented template line followed by the count.
    EXPECT_EQ("# Telvaro Split format description\n# NumberOfSplitFiles=XXX\nNumberOfSplitFiles=2\n",
              MLTest::readFile(strBase));
    // cat joins the pieces; cmp compares with the original.
    const std::string strOriginal = dir.str() + "/original", strJoined = dir.str() + "/joined";
    MLTest::writeFile(strOriginal, strData);
    // cat's output goes to the joined file; cmp exits with 0 only when both files are equal byte
    // for byte.
    ASSERT_EQ(0, MLTest::run({"/bin/cat", strBase + ".1", strBase + ".2"}, strJoined));
    EXPECT_EQ(0, MLTest::run({"/usr/bin/cmp", strOriginal, strJoined}));

    // Read back as one stream, in reads of another size than the writes.
    SplitFileReader r(strBase.c_str());
    ASSERT_TRUE(r.good());
    EXPECT_EQ(2u, r.getPieceCount());
    std::string strRead;
    // There are 18 reads of 100,000 bytes and then one of 1,234; the short read still succeeds
    // with its count, and the break stops the loop before a read past the end.
    std::vector<char> buffer(100000);
    while (r.read(buffer.data(), buffer.size()) && r.gcount() > 0) {
        strRead.append(buffer.data(), r.gcount());
        if (r.gcount() < buffer.size()) break;
    }
    EXPECT_TRUE(strRead == strData);
    EXPECT_TRUE(r.eof());
}

// The writer writes its description also when it is only destroyed.
TEST(SplitFile, DestroyedWriterWritesItsDescription) {
    TempDir dir;
    const std::string strBase = dir.str() + "/d";
    { SplitFileWriter w(strBase.c_str(), 1); }
    // The first piece exists even when nothing was written, and it is empty.
    EXPECT_EQ("", MLTest::readFile(strBase + ".1"));
    EXPECT_EQ("# Telvaro Split format description\n# NumberOfSplitFiles=XXX\nNumberOfSplitFiles=1\n",
              MLTest::readFile(strBase));
}

TEST(SplitFile, ReadAcrossPieces) {
    TempDir dir;
    const std::string strBase = dir.str() + "/s";
    // Pieces of 4 and 100 bytes, 104 bytes in all.
    MLTest::writeFile(strBase, "#c\nNumberOfSplitFiles=2\n");
    MLTest::writeFile(strBase + ".1", "0123");
    MLTest::writeFile(strBase + ".2", std::string(100, 'x'));
    SplitFileReader r(strBase.c_str());
    char buf[10];
    // A read of 10 crosses the piece boundary: 4 bytes come from piece 1, then 6 from piece 2.
    ASSERT_TRUE(r.read(buf, 10));
    EXPECT_EQ(10u, r.gcount());
    EXPECT_EQ("0123xxxxxx", std::string(buf, 10));
    std::vector<char> rest(94);
    // 94 bytes are exactly what remains of piece 2, so the next read gets 0 bytes and reaches the
    // end.
    ASSERT_TRUE(r.read(rest.data(), rest.size()));
    ASSERT_TRUE(r.read(buf, 10));
    EXPECT_EQ(0u, r.gcount());
    EXPECT_TRUE(r.eof());

    // A description with no comment line; piece 1 still holds 4 bytes, so the first read of 10 is
    // short and the second gets nothing.
    MLTest::writeFile(strBase, "NumberOfSplitFiles=1\n");
    SplitFileReader last(strBase.c_str());
    char big[10];
    ASSERT_TRUE(last.read(big, 10));
    ASSERT_TRUE(last.read(big, 10));
    EXPECT_EQ(0u, last.gcount());
}

TEST(SplitFile, BadDescriptions) {
    TempDir dir;
    const std::string strBase = dir.str() + "/b";
    const struct {
        const char* szName;
        const char* szText;  // null: no description file
        std::string strLog;
    } cases[] = {
        {"count 0", "NumberOfSplitFiles=0\n", "Number of split files has to be greater than 1 in file " + strBase},
        {"letters", "NumberOfSplitFiles=abc\n",
         "Error reading XXX in NumberOfSplitFiles=XXX. XXX has  to be a valid integer. Current file is " + strBase},
        {"negative", "NumberOfSplitFiles=-1\n",
         "Error reading XXX in NumberOfSplitFiles=XXX. XXX has  to be a valid integer. Current file is " + strBase},
        {"other header", "Pieces=2\n", "Error reading header of file " + strBase + ". Expecting NumberOfSplitFiles=XXX"},
        {"only comments, no line end", "# a\n# b", "Error reading header of file " + strBase + ". Expecting NumberOfSplitFiles=XXX"},
        {"empty", "", "Error reading header of file " + strBase + ". Expecting NumberOfSplitFiles=XXX"},
        {"missing", nullptr, "Error reading header of file " + strBase + ". Expecting NumberOfSplitFiles=XXX"},
        {"absurd count", "NumberOfSplitFiles=99999999999999999999999\n", "is above"},
        {"missing first piece", "NumberOfSplitFiles=3\n", "Failed to open for input file " + strBase + ".1"},
    };
    for (const auto& c : cases) {
        // Removed in every round, so the "missing" case has no description and each other case
        // starts from its own text.
        std::remove(strBase.c_str());
        if (c.szText) MLTest::writeFile(strBase, c.szText);
        LogCapture capture;
        SplitFileReader r(strBase.c_str());
        EXPECT_TRUE(r.fail()) << c.szName;
        EXPECT_TRUE(capture.contains(cLOGGER, c.strLog, Telvaro::ERROR_LOG_LEVEL)) << c.szName;
        char buf[4];
        // A failed reader hands out no bytes.
        EXPECT_FALSE(r.read(buf, 4) && r.gcount() > 0) << c.szName;
    }
}

// Reads of 10 go through a 16-byte chunk over 100 bytes: the chunks are six of 16 and a last one
// of 4, and ten full reads take all the data.
TEST(ByChunkFileReader, ReadsThroughItsBuffer) {
    TempDir dir;
    const std::string strFile = dir.str() + "/c";
    const std::string strData = randomBytes(100, 3);
    MLTest::writeFile(strFile, strData);
    {
        ByChunkFileReader r(strFile.c_str(), 16);
        std::string s;
        char buf[10];
        while (r.read(buf, 10) && r.gcount() == 10) {
            s.append(buf, 10);
            // A short last chunk is no failure while its bytes remain.
            if (!r.eof()) {
                EXPECT_FALSE(r.fail()) << s.size();
            }
        }
        // Adds whatever the read that ended the loop delivered, which is zero bytes when the data
        // ran out on a read boundary.
        s.append(buf, r.gcount());
        EXPECT_TRUE(s == strData);
        EXPECT_TRUE(r.eof());
    }
    LogCapture capture;
    ByChunkFileReader r(strFile.c_str(), 16);
    char buf[40];
    // A read larger than the chunk size is refused.
    EXPECT_FALSE(r.read(buf, 40));
    EXPECT_TRUE(capture.hasExact(cLOGGER,
                                 "We do not support yet reading block bigger than  chunk size. Current read operation "
                                 "is 40 bytes. Size of chunk is: 16",
                                 Telvaro::ERROR_LOG_LEVEL));
    // A missing file fails at construction, and its reads fail too.
    ByChunkFileReader missing((dir.str() + "/none").c_str(), 16);
    EXPECT_TRUE(missing.fail());
    EXPECT_FALSE(missing.read(buf, 4));
}
