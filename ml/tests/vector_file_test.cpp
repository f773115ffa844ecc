// Vector text files: the text our writer produces, files written by hand
// read back, reset marks, bad lines and the line cap.
#include <telvaro/MLVectorFileDataGenerator.h>

#include "LogCapture.h"
#include "MLTestUtil.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using namespace Telvaro::MachineLearning;
using MLTest::CountingEntity;
using MLTest::Pattern;
using Telvaro::Test::LogCapture;
using Telvaro::Test::TempDir;

namespace {

// Exercises VectorFileWriter and VectorFileDataGenerator on a text format of one pattern per line,
// an input tuple then a target tuple, where a line holding just reset marks the next pattern.
// Writer tests check the exact text, the length rules and refusals around the open file. Reader
// tests feed hand-written files through Reader, which wires in a CountingEntity so resets can be
// counted, and compare the patterns read. Further tests cover warnings, rewinds, end-of-data
// behaviour, the line-length cap and the status dump.
const char cLOGGER[] = "voxmantle.ml.generator.VectorFileDataGenerator";

// Pairs a generator with a CountingEntity that it resets at gotoStart and on each reset-marked
// pattern; pass rewinds and returns every pattern with its reset flag.
struct Reader {
    VectorFileDataGenerator gen;
    Telvaro::Handle<CountingEntity> hEntity{new CountingEntity};
    explicit Reader(const std::string& in_strFile) {
        gen.setCurrentFilename(in_strFile.c_str());
        gen.setEntityToReset(hEntity);
    }
    std::vector<Pattern> pass() {
        EXPECT_TRUE(gen.gotoStart());
        return MLTest::readAll(gen, *hEntity);
    }
};

} // namespace

TEST(VectorFile, WriterProducesTheDocumentedLines) {
    TempDir dir;
    const std::string strFile = dir.str() + "/p.vec";
    {
        VectorFileWriter w;
        ASSERT_TRUE(w.setCurrentFilename(strFile.c_str()));
        EXPECT_TRUE(w.write(false, {0.5, 1, -2}, {1, 0}));
        EXPECT_TRUE(w.write(true, {0.25, 3e-07, 2}, {0, 1}));
        EXPECT_TRUE(w.write(false, {1, 1, 1}, {}));
        EXPECT_TRUE(w.write(false, {0.123456789, 1234567, -0.0}, {}));
    }
    // Numbers print with six significant digits, as a default stream gives: 0.123456789 becomes
    // 0.123457 and 1234567 becomes 1.23457e+06; the reset line precedes the pattern it marks, and
    // an empty target prints as ().
    EXPECT_EQ("(0.5,1,-2) (1,0)\nreset\n(0.25,3e-07,2) (0,1)\n(1,1,1) ()\n(0.123457,1.23457e+06,-0) ()\n",
              MLTest::readFile(strFile));
}

TEST(VectorFile, WriterLengthRules) {
    TempDir dir;
    const std::string strFile = dir.str() + "/p.vec";
    VectorFileWriter w;
    ASSERT_TRUE(w.setCurrentFilename(strFile.c_str()));
    // Empty inputs before the first non-empty one; the first target fixes its length.
    EXPECT_TRUE(w.write(false, {}, {}));
    EXPECT_TRUE(w.write(false, {1, 2}, {}));
    EXPECT_TRUE(w.write(false, {1, 2}, {7}));
    EXPECT_TRUE(w.write(false, {1, 2}, {}));
    LogCapture capture;
    // Once the input length is fixed at 2, an empty input is refused, unlike the empty one written
    // first.
    EXPECT_FALSE(w.write(false, {}, {}));
    EXPECT_TRUE(capture.contains("", "Assertion failed (m_uiNbInput == in_vInput.size())"));
    // A target of length 2 is refused after the first non-empty target fixed the length at 1,
    // while empty targets stay allowed.
    EXPECT_FALSE(w.write(false, {1, 2}, {7, 8}));
    EXPECT_TRUE(capture.contains("", "in_vTarget.empty() || m_uiNbTarget == in_vTarget.size()"));
    ASSERT_TRUE(w.close());
    // Refused writes leave no line in the file.
    EXPECT_EQ("() ()\n(1,2) ()\n(1,2) (7)\n(1,2) ()\n", MLTest::readFile(strFile));
}

TEST(VectorFile, WriterWithoutFileRefusesAndAnOpenFileStays) {
    TempDir dir;
    LogCapture capture;
    VectorFileWriter w;
    // Writing before any file is open fails.
    EXPECT_FALSE(w.write(false, {1}, {}));
    EXPECT_FALSE(w.setCurrentFilename((dir.str() + "/no/such/dir/x.vec").c_str()));
    EXPECT_TRUE(capture.hasExact(cLOGGER, "Could not open file " + dir.str() + "/no/such/dir/x.vec for output.",
                                 Telvaro::ERROR_LOG_LEVEL));
    EXPECT_FALSE(w.write(false, {1}, {}));
    ASSERT_TRUE(w.setCurrentFilename((dir.str() + "/a.vec").c_str()));
    // A second file cannot be opened while one is open, and writes keep going to a.vec.
    EXPECT_FALSE(w.setCurrentFilename((dir.str() + "/b.vec").c_str()));
    EXPECT_TRUE(w.write(false, {1}, {}));
    w.close();
    EXPECT_EQ("(1) ()\n", MLTest::readFile(dir.str() + "/a.vec"));
}

// Hand-written files: what each line gives.
TEST(VectorFile, ReadsHandWrittenFiles) {
    struct Case {
        const char* szName;
        const char* szText;
        std::vector<Pattern> vExpected;
    };
    // Among the cases, a reset mark survives a repeated reset but is dropped before an input-only
    // line; a reset followed by a blank or a carriage return is skipped as a bad line; and 0x10 or
    // 1e400 drops its whole line while 1. and 2e-320 are read.
    const Case cases[] = {
        {"documented example", "(0.5,1,-2) (1,0)\nreset\n(0.25,3e-07,2) (0,1)\n(1,1,1) ()\n",
         {{false, {0.5, 1, -2}, {1, 0}}, {true, {0.25, 3e-07, 2}, {0, 1}}, {false, {1, 1, 1}, {}}}},
        {"white space and trailing text", "  ( 1 , +2.5e1 ,-.5 )\t(3)  trailing words\n",
         {{false, {1, 25, -0.5}, {3}}}},
        {"last line without line feed", "(1) (2)\n(3) (4)", {{false, {1}, {2}}, {false, {3}, {4}}}},
        {"reset as first line", "reset\n(1) ()\n", {{true, {1}, {}}}},
        {"two resets in a row keep the mark", "(1) ()\nreset\nreset\n(2) ()\n", {{false, {1}, {}}, {true, {2}, {}}}},
        {"reset with a trailing blank is a bad pattern line", "reset \n(2) ()\n", {{false, {2}, {}}}},
        {"reset with carriage return is a bad pattern line", "reset\r\n(2) ()\n", {{false, {2}, {}}}},
        {"reset as last line gives nothing", "(1) ()\nreset\n", {{false, {1}, {}}}},
        {"blank line skipped", "(1) ()\n\n(2) ()\n", {{false, {1}, {}}, {false, {2}, {}}}},
        {"input only: no target, reset dropped", "reset\n(1,2)\n(3,4) (5)\n",
         {{false, {1, 2}, {}}, {false, {3, 4}, {5}}}},
        {"empty file", "", {}},
        {"numbers the stream reads but the quick path does not", "(0x10,1e400) ()\n(1.,2e-320) ()\n",
         {{false, {1., 2e-320}, {}}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string strFile = dir.str() + "/in.vec";
        MLTest::writeFile(strFile, c.szText);
        Reader r(strFile);
        const std::vector<Pattern> v = r.pass();
        EXPECT_EQ(c.vExpected.size(), v.size()) << c.szName;
        for (std::size_t i = 0; i < std::min(v.size(), c.vExpected.size()); ++i)
            EXPECT_EQ(c.vExpected[i], v[i]) << c.szName << " pattern " << i;
        // Every file, even the empty one, leaves the generator at its end after the pass.
        EXPECT_TRUE(r.gen.atEnd()) << c.szName;
    }
}

TEST(VectorFile, WarningsNameTheLineWithoutCountingResets) {
    TempDir dir;
    const std::string strFile = dir.str() + "/in.vec";
    MLTest::writeFile(strFile, "reset\n(1) ()\nnonsense\n(2)\n");
    LogCapture capture;
    Reader r(strFile);
    // Only (1) and (2) count; the nonsense line gives no pattern.
    EXPECT_EQ(2u, r.pass().size());
    EXPECT_TRUE(capture.hasExact(cLOGGER,
                                 "MachineLearning::VectorFileDataGenerator::readLine : failed to parse line 2 of file " +
                                     strFile + ". Ignoring",
                                 Telvaro::WARN_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(
        cLOGGER, "MachineLearning::VectorFileDataGenerator::readLine : failed to read target from line 3. Ignoring",
        Telvaro::WARN_LOG_LEVEL));
}

TEST(VectorFile, PassesRewindAndResetTheEntity) {
    TempDir dir;
    const std::string strFile = dir.str() + "/in.vec";
    MLTest::writeFile(strFile, "(1) (0)\nreset\n(2) (1)\n(3) (0)\n");
    Reader r(strFile);
    const std::vector<Pattern> first = r.pass();
    EXPECT_EQ(2, r.hEntity->m_iResets);  // gotoStart and the marked pattern
    EXPECT_EQ(first, r.pass());
    EXPECT_EQ(4, r.hEntity->m_iResets);
    // A refused reset fails gotoStart.
    r.hEntity->m_bAccept = false;
    LogCapture capture;
    EXPECT_FALSE(r.gen.gotoStart());
    EXPECT_TRUE(capture.contains("", "m_pEntityToReset.isNull() || m_pEntityToReset->reset()"));
}

TEST(VectorFile, AtEndAndMissingFile) {
    TempDir dir;
    const std::string strFile = dir.str() + "/empty.vec";
    MLTest::writeFile(strFile, "");
    VectorFileDataGenerator gen;
    // A fresh generator is not at its end and has no library name.
    EXPECT_FALSE(gen.atEnd());
    EXPECT_FALSE(gen.getLibName().isValid());
    EXPECT_FALSE(gen.gotoStart());  // nothing named
    gen.setCurrentFilename(strFile.c_str());
    // A retry after a failed open opens the file.
    ASSERT_TRUE(gen.gotoStart());
    EXPECT_FALSE(gen.atEnd());
    // The empty file gives no pattern, and only then does atEnd turn true.
    EXPECT_FALSE(gen.generateNext());
    EXPECT_TRUE(gen.atEnd());
    Telvaro::Math::DoubleVector v{9};
    // With no current pattern getInput fails and leaves the vector at its single element.
    EXPECT_FALSE(gen.getInput(v));
    EXPECT_EQ(1u, v.size());

    LogCapture capture;
    VectorFileDataGenerator missing;
    missing.setCurrentFilename((dir.str() + "/missing.vec").c_str());
    EXPECT_FALSE(missing.gotoStart());
    // A failed open counts as being at the end.
    EXPECT_TRUE(missing.atEnd());
    EXPECT_TRUE(capture.hasExact(cLOGGER,
                                 "MachineLearning::VectorFileDataGenerator::gotoStart : failed to open file " +
                                     dir.str() + "/missing.vec for reading",
                                 Telvaro::ERROR_LOG_LEVEL));
}

TEST(VectorFile, OverlongLineIsSkippedWithoutHoldingIt) {
    TempDir dir;
    const std::string strFile = dir.str() + "/long.vec";
    // Builds a single line of about 300000 bytes, three times the cap set below.
    std::string strLong = "(";
    while (strLong.size() < 300000) strLong += "1,";
    strLong += "1) ()\n";
    MLTest::writeFile(strFile, "(1) ()\n" + strLong + "(2) ()\n");
    LogCapture capture;
    Reader r(strFile);
    r.gen.setMaxLineLength(100000);
    const std::vector<Pattern> v = r.pass();
    ASSERT_EQ(2u, v.size());
    // The overlong line is skipped whole, so the second pattern is the (2) that follows it.
    EXPECT_EQ(std::vector<double>{2}, v[1].vInput);
    EXPECT_TRUE(capture.contains(cLOGGER, "line 2 of file " + strFile + " is longer than 100000 bytes. Ignoring",
                                 Telvaro::WARN_LOG_LEVEL));
    // Under the cap the same line is read (it spans several read pieces).
    r.gen.setMaxLineLength(1000000);
    EXPECT_EQ(3u, r.pass().size());
}

TEST(VectorFile, DumpStatus) {
    TempDir dir;
    const std::string strFile = dir.str() + "/in.vec";
    MLTest::writeFile(strFile, "(1,2) (3)\n");
    Reader r(strFile);
    r.gen.gotoStart();
    r.gen.generateNext();
    std::ostringstream os;
    r.gen.dumpStatus(os);
    const std::string s = os.str();
    // After one pattern the status starts with its count, Pattern 1.
    EXPECT_EQ(0u, s.find("Pattern 1"));
}
