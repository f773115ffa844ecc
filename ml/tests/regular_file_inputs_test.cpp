// Learning-data inputs named by a path that is not a regular file (a FIFO
// without a writer, a directory, the endless /dev/zero): every reader of
// patterns, split files and data-generator files refuses them at once with
// its message naming the path and the reason, instead of waiting for a
// writer, reading for ever or "succeeding" with nothing read.
#include <telvaro/MLBinaryFileDataGenerator.h>
#include <telvaro/MLHelpers.h>
#include <telvaro/MLVectorFileDataGenerator.h>

#include "FifoCall.h"
#include "LogCapture.h"
#include "MLTestUtil.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Telvaro::MachineLearning;
using Telvaro::Test::LogCapture;
using Telvaro::Test::TempDir;

namespace {

// Logger of the split-file and chunked readers.
const char cHELPERS[] = "voxmantle.ml.Helpers";

// Three paths that are not regular files (a FIFO with no writer, the temporary directory itself,
// and /dev/zero) are each fed to every reader in the table.
TEST(RegularFileInputs, EveryPatternReaderRefusesAPathThatIsNotARegularFile) {
    TempDir dir;
    const std::string strFifo = dir.str() + "/input.fifo";
    // Made once and used for every case.
    Telvaro::Test::makeFifo(strFifo);
    // A split file whose first piece is the path under test.
    const std::string strSplitBase = dir.str() + "/split";
    // One piece, so opening this description opens the base name with .1 appended, which the piece
    // case links to the path under test.
    MLTest::writeFile(strSplitBase, "# Telvaro Split format description\nNumberOfSplitFiles=1\n");
    const struct {
        const char* szName;
        const char* szLogger;
        std::function<bool(const std::string&)> read;  // true: the input was accepted
        std::string strMessage;                        // followed by the path and ": " + the reason
    } aCases[] = {
        {"vector text file", "voxmantle.ml.generator.VectorFileDataGenerator",
         [](const std::string& p) {
             VectorFileDataGenerator gen;
             gen.setCurrentFilename(p.c_str());
             // True if either call accepts the file, so both calls must refuse it.
             return gen.gotoStart() || gen.generateNext();
         },
         "MachineLearning::VectorFileDataGenerator::gotoStart : failed to open file "},
        {"binary vector file", "voxmantle.ml.generator.BinaryFileDataGenerator",
         [](const std::string& p) {
             BinaryFileDataGenerator gen;
             gen.setCurrentFilename(p.c_str());
             return gen.gotoStart() || gen.generateNext();
         },
         "MachineLearning::BinaryFileDataGenerator::gotoStart : failed to open file "},
        {"binary file check", "voxmantle.ml.generator.BinaryFileDataGenerator",
         [](const std::string& p) { return BinaryFileDataGenerator::isFileBinary(p.c_str()); },
         "MachineLearning::BinaryFileDataGenerator::isFileBinary : failed to open file "},
        {"split-file description", cHELPERS,
         [](const std::string& p) { return !SplitFileReader(p.c_str()).fail(); }, "Error reading header of file "},
        {"split-file piece", cHELPERS,
         [&](const std::string& p) {
             // -sfn replaces the link left by the previous path, and -n keeps ln from treating an
             // existing link to a directory as that directory.
             MLTest::run({"/bin/ln", "-sfn", p, strSplitBase + ".1"});
             return !SplitFileReader(strSplitBase.c_str()).fail();
         },
         "Failed to open for input file "},
        {"chunked file", cHELPERS, [](const std::string& p) { return !ByChunkFileReader(p.c_str(), 4096).fail(); },
         "Failed to open for input file "},
    };
    for (const std::string& strPath : {strFifo, dir.str(), std::string("/dev/zero")}) {
        for (const auto& c : aCases) {
            SCOPED_TRACE(std::string(c.szName) + " " + strPath);
            // The piece reader names the link in its message, not the path the link points to.
            const bool bPiece = std::string(c.szName) == "split-file piece";
            LogCapture capture;
            // Starts true, so a read that never sets it counts as accepted.
            bool bRead = true;
            // The returnsWithoutWriter helper is given the FIFO path in every round, whichever
            // path is under test.
            EXPECT_TRUE(Telvaro::Test::returnsWithoutWriter(strFifo, [&] { bRead = c.read(strPath); }));
            EXPECT_FALSE(bRead);
            const std::string strNamed = bPiece ? strSplitBase + ".1" : strPath;
            // Both the path-naming message and the reason must be logged at ERROR level; the
            // capture's dump shows what was logged when either one is missing.
            EXPECT_TRUE(capture.contains(c.szLogger, c.strMessage + strNamed, Telvaro::ERROR_LOG_LEVEL))
                << capture.dump();
            EXPECT_TRUE(capture.contains(c.szLogger, "not a regular file", Telvaro::ERROR_LOG_LEVEL))
                << capture.dump();
        }
    }
}

// Runs the conversion tool as a child process with the bad path as its data-generator config; it
// must exit with status 1 and name both the path and the reason.
TEST(RegularFileInputs, ConversionToolRefusesADataGeneratorFileThatIsNotARegularFile) {
    TempDir dir;
    const std::string strFifo = dir.str() + "/config.fifo";
    Telvaro::Test::makeFifo(strFifo);
    const std::string strTool = MLTest::binDir() + "/voxmantle-data-convert";
    const std::string strErr = dir.str() + "/tool.err", strOut = dir.str() + "/tool.out";
    for (const std::string& strPath : {strFifo, dir.str(), std::string("/dev/zero")}) {
        SCOPED_TRACE(strPath);
        // Starts at -1, so a run that never returns fails the status check.
        int iStatus = -1;
        EXPECT_TRUE(Telvaro::Test::returnsWithoutWriter(strFifo, [&] {
            iStatus = MLTest::run({strTool, "--datagen-config", strPath, "--input-file", "in", "--output-type",
                                   "binary", "--output-file", dir.str() + "/out.bin"},
                                  strOut, strErr);
        }));
        EXPECT_EQ(1, iStatus);
        // Standard output and standard error are joined, so the message may be on either one.
        const std::string strText = MLTest::readFile(strOut) + MLTest::readFile(strErr);
        EXPECT_NE(std::string::npos, strText.find("Cannot open data generator config file " + strPath + " for input."))
            << strText;
        EXPECT_NE(std::string::npos, strText.find("not a regular file")) << strText;
    }
}

} // namespace
