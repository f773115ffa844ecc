// A data-generator file naming this product's libraries works from the
// build tree with no LD_LIBRARY_PATH: the tool finds the libraries of its
// own build beside libvoxmantle-infra.so.
#include "MLTestUtil.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Telvaro::Test::TempDir;

// Writes a data-generator archive that names the libraries voxmantle-ml and voxmantle-audio and
// holds a vector-file generator, plus a two-pattern vector file, then runs the build's
// voxmantle-data-convert through env with LD_LIBRARY_PATH removed. The tool must exit with 0 and
// print no "Cannot find file", which shows it located the named libraries without the search path.
TEST(ToolLibraries, ADataGeneratorFileLoadsTheBuildsLibrariesWithoutTheLibraryPath) {
    TempDir dir;
    const std::string strGen = dir.str() + "/gen.xml", strIn = dir.str() + "/in.vec", strBin = dir.str() + "/out.bin";
    MLTest::writeFile(strGen,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
                      "<boost_serialization signature=\"serialization::archive\" version=\"18\">\n"
                      "<MLDataGeneratorLib><count>2</count><item_version>0</item_version><item>voxmantle-ml</item>"
                      "<item>voxmantle-audio</item></MLDataGeneratorLib>\n"
                      "<MLDataGenerator class_id=\"0\" class_name=\"MLVectorFileDataGenerator\" tracking_level=\"1\" "
                      "version=\"0\" object_id=\"_0\"></MLDataGenerator>\n</boost_serialization>\n");
    MLTest::writeFile(strIn, "(1,2) (1)\n(3,4) (0)\n");
    const std::string strOut = dir.str() + "/tool.out", strErr = dir.str() + "/tool.err";
    // env -u removes LD_LIBRARY_PATH only from the child's environment, so the tool runs as if the
    // variable had never been set.
    const int iRc = MLTest::run({"/usr/bin/env", "-u", "LD_LIBRARY_PATH", MLTest::binDir() + "/voxmantle-data-convert",
                                 "--datagen-config", strGen, "--input-file", strIn, "--output-type", "binary",
                                 "--output-file", strBin},
                                strOut, strErr);
    // Standard output and error are joined, so the check below sees a loading message on either
    // stream.
    const std::string strOutput = MLTest::readFile(strOut) + MLTest::readFile(strErr);
    EXPECT_EQ(0, iRc) << strOutput;
    EXPECT_EQ(std::string::npos, strOutput.find("Cannot find file")) << strOutput;
}
