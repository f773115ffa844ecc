// The data converter, and the conversion tool run as a program:
// text -> binary -> text round trips, its test mode, bad command lines.
#include <telvaro/MLDataConverter.h>
#include <telvaro/MLVectorFileDataGenerator.h>

#include "LogCapture.h"
#include "MLTestUtil.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace Telvaro::MachineLearning;
using Telvaro::Test::LogCapture;
using Telvaro::Test::TempDir;

namespace {

// One write as the converter made it, the reset mark and copies of both vectors, so that a whole
// sequence of writes can be checked with a single EXPECT_EQ against a list of expected calls.
struct Call {
    bool bReset;
    std::vector<double> vInput, vTarget;
    bool operator==(const Call& o) const { return bReset == o.bReset && vInput == o.vInput && vTarget == o.vTarget; }
};

// A DataWriter that keeps every pattern it is handed, in order, and that can be told to fail on
// one chosen call.
class RecordingWriter : public DataWriter {
public:
    bool write(bool in_bReset, const DoubleVector& in_vInput, const DoubleVector& in_vTarget) override {
        // The DoubleVectors are copied element by element into std::vector so that Call's
        // operator== can compare them.
        m_calls.push_back({in_bReset, {in_vInput.begin(), in_vInput.end()}, {in_vTarget.begin(), in_vTarget.end()}});
        // The count is taken after push_back, so the first call sees 1. The call whose count
        // equals m_uiFailAt returns false. With m_uiFailAt 2, the first write returns true and the
        // second returns false. With the default 0 no count ever matches, so every write succeeds.
        return m_calls.size() != m_uiFailAt;
    }
    std::vector<Call> m_calls;
    // Counted from 1; 0 means no write fails.
    std::size_t m_uiFailAt = 0;
};

// snprintf template for a generator config file: an empty library list and one unconfigured
// generator whose export key replaces %s.
const char cGENERATOR_FILE[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
    "<boost_serialization signature=\"serialization::archive\" version=\"18\">\n"
    "<MLDataGeneratorLib><count>0</count><item_version>0</item_version></MLDataGeneratorLib>\n"
    "<MLDataGenerator class_id=\"0\" class_name=\"%s\" tracking_level=\"1\" version=\"0\" "
    "object_id=\"_0\"></MLDataGenerator>\n</boost_serialization>\n";

// Writes the filled template to <dir>/<key>.xml and returns that path, ready to pass to the tool's
// --datagen-config.
std::string generatorFile(const std::string& in_strDir, const char* in_szKey) {
    char buf[1024];
    // snprintf stops at the size of buf, so a key too long for 1024 bytes gives a truncated file,
    // not an overrun.
    std::snprintf(buf, sizeof buf, cGENERATOR_FILE, in_szKey);
    const std::string strFile = in_strDir + "/" + in_szKey + ".xml";
    MLTest::writeFile(strFile, buf);
    return strFile;
}

} // namespace

TEST(DataConverter, CopiesPatternsWithTheirMarks) {
    TempDir dir;
    const std::string strFile = dir.str() + "/in.vec";
    // Three patterns. The "reset" line marks the pattern after it, and "()" is an empty target,
    // which is what the expected calls below spell out.
    MLTest::writeFile(strFile, "(1,2) (1)\nreset\n(3,4) ()\n(5,6) (0)\n");
    VectorFileDataGenerator gen;
    gen.setCurrentFilename(strFile.c_str());
    RecordingWriter writer;
    LogCapture capture;
    DataConverter conv;
    // Without both a generator and a writer, convert returns false and logs the condition it
    // checked.
    EXPECT_FALSE(conv.convert());
    EXPECT_TRUE(capture.contains("", "!m_pInputDataGen.isNull() && !m_pOutputDataWriter.isNull()"));
    conv.setInputDataGenerator(gen);
    conv.setDataWriter(writer);
    ASSERT_TRUE(conv.convert());
    // Only the second pattern, the one just after "reset", carries bReset true.
    EXPECT_EQ((std::vector<Call>{{false, {1, 2}, {1}}, {true, {3, 4}, {}}, {false, {5, 6}, {0}}}), writer.m_calls);
    // Once the source is set, the count of 3 is logged at INFO under the converter's own logger.
    EXPECT_TRUE(capture.hasExact("voxmantle.ml.DataConverter", "Number of patterns read/written: 3",
                                 Telvaro::INFO_LOG_LEVEL));
    writer.m_calls.clear();
    // The same converter runs again, now over a writer that fails on its second write. The log
    // names that pattern "1", so patterns are numbered from 0 there.
    writer.m_uiFailAt = 2;
    EXPECT_FALSE(conv.convert());
    EXPECT_TRUE(capture.hasExact("voxmantle.ml.DataConverter", "Could not write pattern 1", Telvaro::ERROR_LOG_LEVEL));
}

// A source that gives in_uiPatterns patterns, then stops either at its end
// or on a failure (atEnd() false), as the generator interface tells apart.
class StoppingSource : public DataGenerator {
public:
    // in_bAtEnd decides whether the stop after the last pattern reads as the end of data or as a
    // failure.
    StoppingSource(std::size_t in_uiPatterns, bool in_bAtEnd) : m_uiPatterns(in_uiPatterns), m_bEndIsEnd(in_bAtEnd) {}
    bool gotoStart() override {
        m_uiGiven = 0;
        return true;
    }
    bool generateNext() override {
        // After m_uiPatterns successful steps the next call stops and sets m_bStopped, which atEnd
        // needs to tell the two kinds of stop apart.
        if (m_uiGiven == m_uiPatterns) {
            m_bStopped = true;
            return false;
        }
        ++m_uiGiven;
        return true;
    }
    // True only once stopped and only when built as end-of-data. A false from generateNext paired
    // with atEnd false is how the converter sees an error.
    bool atEnd() const override { return m_bStopped && m_bEndIsEnd; }
    bool getInput(DoubleVector& out_v) override {
        // The input is the number of steps taken so far, so patterns carry 1, 2, 3.
        out_v = DoubleVector{static_cast<double>(m_uiGiven)};
        return true;
    }
    // No target is ever given; the test still expects all three patterns to reach the writer.
    bool getTarget(DoubleVector&) override { return false; }
    std::ostream& dumpStatus(std::ostream& os) override { return os; }

private:
    std::size_t m_uiPatterns, m_uiGiven = 0;
    bool m_bEndIsEnd, m_bStopped = false;
};

TEST(DataConverter, ASourceStoppedByAFailureFailsTheConversion) {
    // The same source runs both ways. Only the kind of stop differs, and so the result and the
    // log.
    for (const bool bAtEnd : {true, false}) {
        SCOPED_TRACE(bAtEnd ? "end of data" : "failure");
        StoppingSource source(3, bAtEnd);
        RecordingWriter writer;
        LogCapture capture;
        DataConverter conv;
        conv.setInputDataGenerator(source);
        conv.setDataWriter(writer);
        // convert succeeds only when the source stopped at its end.
        EXPECT_EQ(bAtEnd, conv.convert());
        // In both runs the three patterns before the stop have been written.
        EXPECT_EQ(3u, writer.m_calls.size());
        // The ERROR line naming the pattern count appears only for the failure run; the whole
        // capture is printed if this check fails.
        EXPECT_EQ(!bAtEnd, capture.contains("voxmantle.ml.DataConverter",
                                            "Input data gen stopped on an error before its end, after 3 pattern(s)",
                                            Telvaro::ERROR_LOG_LEVEL))
            << capture.dump();
    }
}

// Runs the built conversion tool as a separate process, with its stdout and stderr sent to files
// in a temporary directory.
class ConvertTool : public ::testing::Test {
protected:
    TempDir dir;
    const std::string strTool = MLTest::binDir() + "/voxmantle-data-convert";
    const std::string strOut = dir.str() + "/tool.out";
    const std::string strErr = dir.str() + "/tool.err";

    // The tool's path is put first, as argv[0]; the result is the process exit status returned by
    // MLTest::run.
    int tool(std::vector<std::string> in_vArgs) {
        in_vArgs.insert(in_vArgs.begin(), strTool);
        return MLTest::run(in_vArgs, strOut, strErr);
    }
    // stdout followed by stderr, so a search finds a message on either stream.
    std::string output() { return MLTest::readFile(strOut) + MLTest::readFile(strErr); }
};

// A generated text file goes to binary and back to text unchanged.
TEST_F(ConvertTool, TextBinaryTextRoundTripIsExact) {
    const std::string strText = dir.str() + "/gen.vec";
    {
        // Fixed seed, so the generated file is the same on every run.
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> value(-1e4, 1e4);
        // The writer lives only in this block, so it is destroyed before the tool reads the file.
        VectorFileWriter w;
        ASSERT_TRUE(w.setCurrentFilename(strText.c_str()));
        for (int i = 0; i < 500; ++i) {
            DoubleVector in(7, 0.0), target;
            // Each value is scaled by 10^k with k = rng() % 20 - 10, so k runs from -10 to 9. For
            // example, 5000 with k = -10 becomes 5e-7. The wide spread of exponents tests that
            // printing keeps every digit.
            for (double& d : in) d = value(rng) * std::pow(10.0, static_cast<int>(rng() % 20) - 10);
            // Every third pattern (i % 3 == 0) has an empty target. The others get a pair that
            // alternates with i: i=1 gives {1,0} and i=2 gives {0,1}.
            if (i % 3) target = DoubleVector{static_cast<double>(i % 2), static_cast<double>(1 - i % 2)};
            // A reset mark on i = 0, 50, …, 450: ten of the 500 patterns.
            ASSERT_TRUE(w.write(i % 50 == 0, in, target));
        }
    }
    // One config reads text vector files and the other reads binary files; the tool chooses its
    // reader from the config file.
    const std::string strVecGen = generatorFile(dir.str(), "MLVectorFileDataGenerator");
    const std::string strBinGen = generatorFile(dir.str(), "MLBinaryFileDataGenerator");
    const std::string strBinary = dir.str() + "/gen.bin", strBack = dir.str() + "/back.vec";
    ASSERT_EQ(0, tool({"--datagen-config", strVecGen, "--input-file", strText, "--output-type", "binary",
                       "--output-file", strBinary}))
        << output();
    // The type is spelled "Vector" here and "vector" elsewhere; both are accepted.
    ASSERT_EQ(0, tool({"--datagen-config", strBinGen, "--input-file", strBinary, "--output-type", "Vector",
                       "--output-file", strBack}))
        << output();
    // cmp exits 0 only if the two files are byte for byte identical.
    EXPECT_EQ(0, MLTest::run({"/usr/bin/cmp", strText, strBack}));

    // Test mode compares the source with the converted file.
    EXPECT_EQ(0, tool({"--test", "--datagen-config", strVecGen, "--input-file", strText, "--output-datagen-config",
                       strBinGen, "--output-file", strBinary}))
        << output();
    EXPECT_NE(std::string::npos, output().find("Files equal")) << output();
    // One value changed in its last printed digit: the comparison fails.
    std::string strChanged = MLTest::readFile(strText);
    // Looks for the first nonzero digit after the first newline at or beyond byte 2000, so the
    // change falls inside a value well into the file.
    const std::size_t pos = strChanged.find_first_of("123456789", strChanged.find("\n", 2000));
    // A digit below 9 goes up by one and a 9 becomes 8. The character stays a digit and the line
    // still parses; only the value differs.
    strChanged[pos] = strChanged[pos] == '9' ? '8' : static_cast<char>(strChanged[pos] + 1);
    MLTest::writeFile(strText, strChanged);
    // In test mode a difference gives exit status 1.
    EXPECT_EQ(1, tool({"--test", "--datagen-config", strVecGen, "--input-file", strText, "--output-datagen-config",
                       strBinGen, "--output-file", strBinary}));
    EXPECT_NE(std::string::npos, output().find("are not equal")) << output();
}

TEST_F(ConvertTool, BadCommandLinesGiveUsageAndStatus1) {
    const std::string strVecGen = generatorFile(dir.str(), "MLVectorFileDataGenerator");
    // Each case holds a name for failure messages, the arguments, and a message expected in the
    // output, or null when only the usage is checked.
    const struct {
        const char* szName;
        std::vector<std::string> vArgs;
        const char* szMessage;
    } cases[] = {
        {"unknown option", {"--bogus"}, nullptr},
        {"no generator file", {"--output-type", "binary", "--output-file", "x"}, "cannot configure data generator"},
        {"bad output type", {"--datagen-config", strVecGen, "--input-file", "in", "--output-type", "csv", "--output-file", "x"},
         "output-type has to be either \"binary\" or \"vector\""},
        {"no output type", {"--datagen-config", strVecGen, "--input-file", "in", "--output-file", "x"},
         "need an output data type"},
        {"test without output generator", {"--test", "--datagen-config", strVecGen, "--input-file", "in", "--output-file", "x"},
         "cannot configure output data generator"},
        {"file generator without input file", {"--datagen-config", strVecGen, "--output-type", "binary", "--output-file", "x"},
         "This data generator needs an input file so you need  to specify an argument for --input-file"},
        {"missing generator file", {"--datagen-config", dir.str() + "/none.xml", "--output-type", "binary", "--output-file", "x"},
         "Cannot open data generator config file"},
        {"no output file", {"--datagen-config", strVecGen, "--input-file", "in", "--output-type", "binary"},
         "need an output filename"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(1, tool(c.vArgs)) << c.szName;
        const std::string strText = output();
        // The usage is looked for in stderr alone, while the case's message may be on either
        // stream.
        EXPECT_NE(std::string::npos, MLTest::readFile(strErr).find("Usage : voxmantle-data-convert [options]"))
            << c.szName << "\n" << strText;
        if (c.szMessage) {
            EXPECT_NE(std::string::npos, strText.find(c.szMessage)) << c.szName << "\n" << strText;
        }
    }
    // --help prints the usage too but exits 0.
    EXPECT_EQ(0, tool({"--help"})) << output();
}

// A binary file whose header the reader refuses converts nothing: the tool
// says so and exits 1, never "Conversion succeeded !".  The test mode
// refuses files of different lengths.
TEST_F(ConvertTool, ASourceThatStopsOnAnErrorFailsTheTool) {
    const std::string strVecGen = generatorFile(dir.str(), "MLVectorFileDataGenerator");
    const std::string strBinGen = generatorFile(dir.str(), "MLBinaryFileDataGenerator");
    const std::string strText = dir.str() + "/in.vec", strBinary = dir.str() + "/in.bin";
    // Three patterns, all of which the binary conversion below must carry over.
    MLTest::writeFile(strText, "(1,2) (1)\n(3,4) (0)\n(5,6) (1)\n");
    ASSERT_EQ(0, tool({"--datagen-config", strVecGen, "--input-file", strText, "--output-type", "binary",
                       "--output-file", strBinary}))
        << output();
    EXPECT_NE(std::string::npos, output().find("Conversion succeeded !")) << output();

    // Input count 2^60 in the header: refused.
    std::string strBytes = MLTest::readFile(strBinary);
    const std::uint64_t uiHuge = 1ull << 60;
    // The string's buffer is written directly. memcpy stores the 8 bytes in host byte order at
    // offset 14.
    std::memcpy(&strBytes[14], &uiHuge, 8);
    const std::string strBad = dir.str() + "/bad.bin";
    MLTest::writeFile(strBad, strBytes);
    // The refused header stops the conversion with status 1, and only the failure line is printed.
    EXPECT_EQ(1, tool({"--datagen-config", strBinGen, "--input-file", strBad, "--output-type", "vector",
                       "--output-file", dir.str() + "/bad.vec"}));
    EXPECT_EQ(std::string::npos, output().find("Conversion succeeded !")) << output();
    EXPECT_NE(std::string::npos, output().find("Conversion failed !")) << output();

    // Test mode: the tested file lacks the last pattern.
    const std::string strShort = dir.str() + "/short.vec";
    // The first two patterns of strText, without the third.
    MLTest::writeFile(strShort, "(1,2) (1)\n(3,4) (0)\n");
    EXPECT_EQ(1, tool({"--test", "--datagen-config", strVecGen, "--input-file", strText, "--output-datagen-config",
                       strVecGen, "--output-file", strShort}));
    EXPECT_EQ(std::string::npos, output().find("Files equal")) << output();
    // The missing pattern is named 2, counting from 0, so it is the third one.
    EXPECT_NE(std::string::npos, output().find("Files not equal: tested file has no pattern 2")) << output();
    // The binary file made earlier still compares equal to its text source in test mode, even
    // though the two files are read by different generator types.
    EXPECT_EQ(0, tool({"--test", "--datagen-config", strVecGen, "--input-file", strText, "--output-datagen-config",
                       strBinGen, "--output-file", strBinary}))
        << output();
}
