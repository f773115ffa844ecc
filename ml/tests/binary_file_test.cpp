// Binary vector files checked against Python's struct module, both ways:
// files we write are unpacked by Python, files Python packs are read by us.
#include <telvaro/MLBinaryFileDataGenerator.h>

#include "LogCapture.h"
#include "MLTestUtil.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace Telvaro::MachineLearning;
using MLTest::CountingEntity;
using MLTest::Pattern;
using Telvaro::Test::LogCapture;
using Telvaro::Test::TempDir;

namespace {

// Logger name of the binary generator; the tests below filter captured log lines by it when they
// check open, header and damaged-file messages.
const char cLOGGER[] = "voxmantle.ml.generator.BinaryFileDataGenerator";

// Unpacks a binary vector file with struct and prints one line per record:
// "R<reset> T<present> <input hex...> | <target hex...>" after a header line
// "H <inputs> <targets>"; doubles as the hex of their bits.
const char cUNPACK[] = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
assert data[:14] == b'TELVARO BINARY', 'magic'
ni, nt = struct.unpack_from('<QQ', data, 14)
print('H', ni, nt)
pos = 30
while pos < len(data):
    r, = struct.unpack_from('<B', data, pos); pos += 1
    x = struct.unpack_from('<%dQ' % ni, data, pos); pos += 8 * ni
    t, = struct.unpack_from('<B', data, pos); pos += 1
    y = ()
    if t:
        y = struct.unpack_from('<%dQ' % nt, data, pos); pos += 8 * nt
    print('R%d T%d' % (r, t), ' '.join('%016x' % v for v in x), '|', ' '.join('%016x' % v for v in y))
assert pos == len(data), 'trailing bytes'
)";

// Packs a file from a description on the command line:
// pack.py out ni nt "r,t:x1 x2:y1 y2" ... with hex bit patterns.
const char cPACK[] = R"(
import struct, sys
out, ni, nt = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
b = b'TELVARO BINARY' + struct.pack('<QQ', ni, nt)
for rec in sys.argv[4:]:
    flags, x, y = rec.split(':')
    r, t = (int(v) for v in flags.split(','))
    b += struct.pack('<B', r) + b''.join(struct.pack('<Q', int(v, 16)) for v in x.split())
    b += struct.pack('<B', t) + b''.join(struct.pack('<Q', int(v, 16)) for v in y.split())
open(out, 'wb').write(b)
)";

// Copies the double's 8 bytes into a 64-bit integer and prints it as 16 lowercase hex digits, the
// form the unpack script prints. Comparing these strings checks bits, so NaN, -0.0 and subnormals
// match exactly, where == on doubles would fail for NaN and treat -0.0 as 0.0.
std::string hex(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(u));
    return buf;
}

// Joins with single spaces and no trailing blank. An empty vector gives an empty string, which is
// what the unpack script prints after "| " for a record without a target.
std::string hexList(const std::vector<double>& v) {
    std::string s;
    for (double d : v) s += (s.empty() ? "" : " ") + hex(d);
    return s;
}

// Writes the script into the temporary folder, puts the interpreter and script path in front of
// the arguments, runs it with output sent to py.out and returns that text. A non-zero exit, such
// as a failed assert in the script, is recorded as a test failure, but the output is still
// returned. Each call overwrites script.py and py.out in the same folder.
std::string python(TempDir& dir, const char* in_szScript, std::vector<std::string> in_vArgs) {
    const std::string strScript = dir.str() + "/script.py", strOut = dir.str() + "/py.out";
    MLTest::writeFile(strScript, in_szScript);
    in_vArgs.insert(in_vArgs.begin(), {"/usr/bin/python3", strScript});
    EXPECT_EQ(0, MLTest::run(in_vArgs, strOut));
    return MLTest::readFile(strOut);
}

// Pairs a generator with a counting entity that the generator is told to reset, so tests can count
// resets next to the patterns read.
struct Reader {
    BinaryFileDataGenerator gen;
    Telvaro::Handle<CountingEntity> hEntity{new CountingEntity};
    explicit Reader(const std::string& in_strFile) {
        gen.setCurrentFilename(in_strFile.c_str());
        gen.setEntityToReset(hEntity);
    }
    // Each call rewinds with gotoStart and reads to the end, so a Reader can make several full
    // passes. A failed gotoStart is only an expectation failure, so readAll still runs and a
    // refused file yields whatever it delivers, usually nothing.
    std::vector<Pattern> pass() {
        EXPECT_TRUE(gen.gotoStart());
        return MLTest::readAll(gen, *hEntity);
    }
};

const double cINF = std::numeric_limits<double>::infinity();
const double cNAN = std::numeric_limits<double>::quiet_NaN();

} // namespace

// The writer's output is checked by parsing it in Python, independently of the reader.
TEST(BinaryFile, PythonUnpacksWhatWeWrite) {
    TempDir dir;
    const std::string strFile = dir.str() + "/p.bin";
    // p1 holds -0.0 and the subnormal 1e-310, and p2 holds both infinities and NaN. These are the
    // values a text round trip or an == comparison would alter, which is why the check compares
    // hex bits.
    const std::vector<double> p1{0.1, -0.0, 1e-310}, p2{cINF, -cINF, cNAN}, p3{1, 2, 3};
    {
        // The block ends the writer's life before Python reads the file.
        BinaryFileWriter w;
        ASSERT_TRUE(w.setCurrentFilename(strFile.c_str()));
        // This first record fixes the input count at 3. It has no target, so it is written with
        // target flag 0.
        EXPECT_TRUE(w.write(true, p1, {}));
        // This record fixes the target count at 2. The header still reads "H 3 2" even though the
        // first record had no target.
        EXPECT_TRUE(w.write(false, p2, {0.5, 0.25}));
        EXPECT_TRUE(w.write(false, p3, {}));
        // A refused pattern changes nothing.
        LogCapture capture;
        // Wrong input length: refused, and the failed assertion text is logged.
        EXPECT_FALSE(w.write(false, {1, 2}, {1, 2}));
        EXPECT_TRUE(capture.contains("", "in_vInput.size() == m_uiNbInput"));
        EXPECT_FALSE(w.write(false, p3, {1}));
        EXPECT_TRUE(capture.contains("", "in_vTarget.size() == m_uiNbTarget"));
    }
    // Expected lines: the header with counts 3 and 2, then the three accepted records in order.
    // The two refused writes leave no trace.
    EXPECT_EQ("H 3 2\n"
              "R1 T0 " + hexList(p1) + " | \n"
              "R0 T1 " + hexList(p2) + " | " + hexList({0.5, 0.25}) + "\n"
              "R0 T0 " + hexList(p3) + " | \n",
              python(dir, cUNPACK, {strFile}));
}

// Without any target the header still reaches the file (target count 0).
TEST(BinaryFile, WriterWithoutTargetsWritesHeaderWhenClosed) {
    // While no record has a target, the target count is unknown, so records are held back rather
    // than written.
    TempDir dir;
    const std::string strFile = dir.str() + "/p.bin";
    {
        BinaryFileWriter w;
        ASSERT_TRUE(w.setCurrentFilename(strFile.c_str()));
        EXPECT_TRUE(w.write(false, {1, 2}, {}));
        EXPECT_TRUE(w.write(true, {3, 4}, {}));
        LogCapture capture;
        // Held-back records share one input length.
        EXPECT_FALSE(w.write(false, {5}, {}));
        // Two writes were accepted, yet the file is still empty: the header and held records reach
        // it only when the writer's life ends.
        EXPECT_EQ(0u, MLTest::readFile(strFile).size());
    }
    // The header shows 0 targets, and both records appear with their reset flags 0 and 1.
    EXPECT_EQ("H 2 0\nR0 T0 " + hexList({1, 2}) + " | \nR1 T0 " + hexList({3, 4}) + " | \n",
              python(dir, cUNPACK, {strFile}));
    // The reader accepts a file with target count 0, and the second pattern keeps its reset flag.
    Reader r(strFile);
    const std::vector<Pattern> v = r.pass();
    ASSERT_EQ(2u, v.size());
    EXPECT_EQ((Pattern{true, {3, 4}, {}}), v[1]);

    // A writer that gets a file name but no record still produces a header with both counts 0 when
    // closed explicitly.
    BinaryFileWriter empty;
    ASSERT_TRUE(empty.setCurrentFilename((dir.str() + "/e.bin").c_str()));
    EXPECT_TRUE(empty.close());
    EXPECT_EQ("H 0 0\n", python(dir, cUNPACK, {dir.str() + "/e.bin"}));
    EXPECT_FALSE(empty.write(false, {1}, {1}));  // closed
}

// Python packs three records with input count 3 and target count 2. The flags are reset 0 with a
// target, reset 1 without, and reset 0 without. Hex bit patterns are passed as text and converted
// by int(v, 16) before '<Q' packing.
TEST(BinaryFile, ReadsWhatPythonPacksBitForBit) {
    TempDir dir;
    const std::string strFile = dir.str() + "/py.bin";
    const std::vector<double> x1{-0.0, cINF, 1e-310}, x2{cNAN, 2, 3}, y{0.5, -1};
    python(dir, cPACK,
           {strFile, "3", "2", "0,1:" + hexList(x1) + ":" + hexList(y), "1,0:" + hexList(x2) + ":",
            "0,0:" + hexList(x1) + ":"});
    Reader r(strFile);
    // Two passes check that gotoStart rewinds fully and that the second pass yields the same bits.
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<Pattern> v = r.pass();
        ASSERT_EQ(3u, v.size());
        EXPECT_EQ(hexList(x1), hexList(v[0].vInput));
        EXPECT_EQ(hexList(y), hexList(v[0].vTarget));
        EXPECT_TRUE(v[1].bReset);
        EXPECT_EQ(hexList(x2), hexList(v[1].vInput));
        EXPECT_TRUE(v[1].vTarget.empty());
        EXPECT_TRUE(v[2].vTarget.empty());
        // atEnd is true after each complete pass.
        EXPECT_TRUE(r.gen.atEnd());
    }
    // Each pass contributes two resets, although the file holds only one record with its reset
    // flag set.
    EXPECT_EQ(4, r.hEntity->m_iResets);
    // A Python-packed file passes the magic check too.
    EXPECT_TRUE(BinaryFileDataGenerator::isFileBinary(strFile.c_str()));
}

// The cases show that the 14 magic bytes alone suffice, 13 are too few, and the comparison is
// case-sensitive.
TEST(BinaryFile, IsFileBinary) {
    TempDir dir;
    const struct {
        const char* szName;
        std::string strBytes;
        bool bBinary;
    } cases[] = {
        {"magic only", "TELVARO BINARY", true},
        {"13 bytes", "TELVARO BINAR", false},
        {"empty", "", false},
        {"text file", "(1,2) (3)\n", false},
        {"other case", "telvaro binary and more", false},
    };
    // Every case reuses one file name, overwriting the previous bytes.
    for (const auto& c : cases) {
        const std::string strFile = dir.str() + "/f";
        MLTest::writeFile(strFile, c.strBytes);
        EXPECT_EQ(c.bBinary, BinaryFileDataGenerator::isFileBinary(strFile.c_str())) << c.szName;
    }
    LogCapture capture;
    // A missing file is reported as not binary and logged at error level.
    EXPECT_FALSE(BinaryFileDataGenerator::isFileBinary((dir.str() + "/missing").c_str()));
    EXPECT_TRUE(capture.contains(cLOGGER, "failed to open file", Telvaro::ERROR_LOG_LEVEL));
}

// Damaged files: refused or cut, never read beyond what is there.
TEST(BinaryFile, DamagedFiles) {
    // The good file has input count 2 and target count 1, with two records that both carry a
    // target. Each record is 1 reset byte, 2×8 input bytes, 1 target flag byte and 1×8 target
    // bytes, making 26. The header is 14 magic bytes plus two 8-byte counts, making 30.
    TempDir dir;
    const std::string strGood = dir.str() + "/good.bin";
    python(dir, cPACK,
           {strGood, "2", "1", "0,1:" + hexList({1, 2}) + ":" + hexList({3}),
            "0,1:" + hexList({4, 5}) + ":" + hexList({6})});
    const std::string strBytes = MLTest::readFile(strGood);  // 30 + 2 * 26 bytes
    ASSERT_EQ(82u, strBytes.size());
    // Copies the in-memory bytes of the two counts over offsets 14 and 22, where the header's
    // input and target counts lie. The records are left as packed.
    auto withLengths = [&](std::uint64_t ni, std::uint64_t nt) {
        std::string s = strBytes;
        std::memcpy(&s[14], &ni, 8);
        std::memcpy(&s[22], &nt, 8);
        return s;
    };
    const struct {
        const char* szName;
        std::string strBytes;
        std::size_t uiPatterns;
        const char* szLog;
        bool bAtEnd;  // false: the pass failed (a refused header is no end of data)
    } cases[] = {
        {"huge input count", withLengths(1ull << 60, 1), 0, "which its 82 bytes cannot hold", false},
        {"huge target count", withLengths(2, ~0ull), 0, "which its 82 bytes cannot hold", false},
        {"cut inside the second input", strBytes.substr(0, 30 + 26 + 5), 1, "record at offset 56 is cut short in its input", true},
        {"cut inside the second target", strBytes.substr(0, 82 - 3), 2, "record at offset 56 is cut short in its target", true},
        {"header only", strBytes.substr(0, 30), 0, nullptr, true},
        {"cut inside the header", strBytes.substr(0, 20), 0, "ends inside its header", false},
    };
    // Worked cuts: 30+26+5 = 61 bytes stops 5 bytes into the second record at offset 56 (its reset
    // byte and 4 input bytes), so one pattern is delivered. 79 bytes reaches the second target at
    // 56+1+16+1 = 74 and holds only 5 of its 8 bytes, so two patterns are delivered. A count of
    // 2^60 inputs, or all-ones targets, implies records far larger than 82 bytes, so the header is
    // refused before any record is read.
    for (const auto& c : cases) {
        const std::string strFile = dir.str() + "/bad.bin";
        MLTest::writeFile(strFile, c.strBytes);
        LogCapture capture;
        Reader r(strFile);
        const std::vector<Pattern> v = r.pass();
        EXPECT_EQ(c.uiPatterns, v.size()) << c.szName;
        EXPECT_EQ(c.bAtEnd, r.gen.atEnd()) << c.szName;
        if (c.szLog) {
            EXPECT_TRUE(capture.contains(cLOGGER, c.szLog)) << c.szName;
        }
    }
    // The target of a record cut in its target is not delivered.
    MLTest::writeFile(dir.str() + "/bad.bin", strBytes.substr(0, 82 - 3));
    // The second pattern is still delivered, but without the target bytes that were cut.
    Reader r(dir.str() + "/bad.bin");
    const std::vector<Pattern> v = r.pass();
    ASSERT_EQ(2u, v.size());
    EXPECT_TRUE(v[1].vTarget.empty());
}

TEST(BinaryFile, WrongMagicIsCheckedAtEveryStart) {
    TempDir dir;
    const std::string strFile = dir.str() + "/x.bin";
    // The last magic byte differs, and 16 zero bytes follow so that the file is as long as a full
    // header.
    MLTest::writeFile(strFile, "TELVARO BINARX" + std::string(16, '\0'));
    LogCapture capture;
    BinaryFileDataGenerator gen;
    gen.setCurrentFilename(strFile.c_str());
    // The magic is not cached: each gotoStart reads and rejects it again, which is why the error
    // is logged twice.
    EXPECT_FALSE(gen.gotoStart());
    EXPECT_FALSE(gen.gotoStart());
    EXPECT_EQ(2u, capture.countExact(cLOGGER, "File " + strFile + " is not a valid Telvaro binary file",
                                     Telvaro::ERROR_LOG_LEVEL));
    // After a refused start, no pattern is generated and atEnd stays false, so a refused file is
    // not mistaken for an empty one.
    EXPECT_FALSE(gen.generateNext());
    EXPECT_FALSE(gen.atEnd());
}
