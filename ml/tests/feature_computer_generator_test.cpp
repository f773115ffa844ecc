// Vector files read through a feature computer: features as inputs,
// targets and marks passed through, resets of the feature computer.
#include <telvaro/MLVectorFileDataGenWithFeatureComputer.h>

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

// A feature computer that counts its resets and yields min, max and the
// number of frames since the last reset.
class CountingComputer : public Telvaro::Math::FeatureComputerWithInputs {
public:
    bool reset() override {
        ++m_iResets;
        m_iFrames = 0;
        return true;
    }
    bool setInput(const char* in_szName, const Telvaro::Math::DoubleVector& in_v) override {
        m_strName = in_szName;
        if (in_v.size() > 4) return false;
        m_v = in_v;
        return true;
    }
    bool computeFeatures(Telvaro::Math::DoubleVector& out) override {
        out.push_back(*std::min_element(m_v.begin(), m_v.end()));
        out.push_back(*std::max_element(m_v.begin(), m_v.end()));
        out.push_back(++m_iFrames);
        return true;
    }
    int m_iResets = 0;
    int m_iFrames = 0;
    std::string m_strName;
    Telvaro::Math::DoubleVector m_v;
};

struct Fixture {
    TempDir dir;
    std::string strFile = dir.str() + "/in.vec";
    CountingComputer* pComputer = new CountingComputer;
    VectorFileDataGenWithFeatureComputer gen;
    Fixture(const char* in_szText) {
        MLTest::writeFile(strFile, in_szText);
        VectorFileDataGenWithFeatureComputer::Config config;
        config.m_pFeatureComputer = VectorFileDataGenWithFeatureComputer::FeatureComputerHandle(pComputer);
        config.m_strInputName = "frame";
        EXPECT_TRUE(gen.configure(config));
        gen.setCurrentFilename(strFile.c_str());
    }
};

} // namespace

TEST(FeatureComputerGenerator, FeaturesReplaceTheInput) {
    Fixture f("(3,1,2) (1,0)\nreset\n(5,4) ()\n(9,8,7,6,5) (1)\n(0) (0)\n");
    Telvaro::Handle<CountingEntity> hEntity(new CountingEntity);
    // Before setEntityToReset nothing resets the feature computer.
    ASSERT_TRUE(f.gen.gotoStart());
    CountingEntity none;
    MLTest::readAll(f.gen, none);
    EXPECT_EQ(0, f.pComputer->m_iResets);

    ASSERT_TRUE(f.gen.setEntityToReset(hEntity));
    ASSERT_TRUE(f.gen.gotoStart());
    const std::vector<Pattern> v = MLTest::readAll(f.gen, *hEntity);
    // The five-value input is refused by the computer: the pass ends there.
    ASSERT_EQ(2u, v.size());
    EXPECT_EQ((Pattern{false, {1, 3, 1}, {1, 0}}), v[0]);
    EXPECT_EQ((Pattern{true, {4, 5, 1}, {}}), v[1]);
    EXPECT_EQ("frame", f.pComputer->m_strName);
    EXPECT_EQ(2, f.pComputer->m_iResets);  // gotoStart and the mark
    EXPECT_EQ(2, hEntity->m_iResets);

    // A null entity still resets the feature computer.
    f.gen.setEntityToReset(ResettableHandle());
    ASSERT_TRUE(f.gen.gotoStart());
    EXPECT_EQ(3, f.pComputer->m_iResets);
}

TEST(FeatureComputerGenerator, ConfigurationRecords) {
    Fixture f("(1) ()\n");
    LogCapture capture;
    class OtherConfig : public DataGeneratorWithConfig::Config {};
    EXPECT_FALSE(f.gen.configure(OtherConfig()));
    EXPECT_TRUE(capture.hasExact("voxmantle.ml.generator.VectorFileDataGenWithFeatureComputer",
                                 "Could not cast the provided config in the expected  config type: "
                                 "VectorFileDataGenWithFeatureComputer::Config",
                                 Telvaro::ERROR_LOG_LEVEL));
    // The earlier configuration stays.
    ASSERT_TRUE(f.gen.gotoStart());
    ASSERT_TRUE(f.gen.generateNext());
    Telvaro::Math::DoubleVector in;
    f.gen.getInput(in);
    EXPECT_EQ(3u, in.size());

    // Without a feature computer: no pattern, an ERROR, no crash.
    VectorFileDataGenWithFeatureComputer empty;
    EXPECT_TRUE(empty.configure(VectorFileDataGenWithFeatureComputer::Config()));
    empty.setCurrentFilename(f.strFile.c_str());
    ASSERT_TRUE(empty.gotoStart());
    EXPECT_FALSE(empty.generateNext());
    EXPECT_TRUE(capture.contains("voxmantle.ml.generator.VectorFileDataGenWithFeatureComputer",
                                 "No feature computer configured", Telvaro::ERROR_LOG_LEVEL));
}

// With the math library's computer: an input of another length ends the pass.
TEST(FeatureComputerGenerator, MathFeatureComputer) {
    TempDir dir;
    const std::string strFile = dir.str() + "/in.vec";
    MLTest::writeFile(strFile, "(1,2,3,4,5,6,7,8,9,10) (1)\n(2,2,2,2,2,2,2,2,2,2) ()\n(1,2) (0)\n");
    auto* pComputer = new Telvaro::Math::FeatureComputerWithInputsImpl;
    ASSERT_TRUE(pComputer->configure({"min", "max", "min"}));
    VectorFileDataGenWithFeatureComputer::Config config;
    config.m_pFeatureComputer = VectorFileDataGenWithFeatureComputer::FeatureComputerHandle(pComputer);
    VectorFileDataGenWithFeatureComputer gen;
    ASSERT_TRUE(gen.configure(config));
    gen.setCurrentFilename(strFile.c_str());
    ASSERT_TRUE(gen.gotoStart());
    LogCapture capture;
    CountingEntity none;
    const std::vector<Pattern> v = MLTest::readAll(gen, none);
    ASSERT_EQ(2u, v.size());
    EXPECT_EQ((Pattern{false, {1, 10, 1}, {1}}), v[0]);
    EXPECT_EQ((Pattern{false, {2, 2, 2}, {}}), v[1]);
    EXPECT_TRUE(capture.contains("", "m_uiInputSize == in_vInputValue.size()"));
}
