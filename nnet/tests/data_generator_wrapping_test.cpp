// The tools' pattern sources (newDataGenerator): the generator of the file
// bound to its input file and to the object to reset, the in-memory cache
// around it and the scaling generator outermost, and the ERROR line of each
// refusal.
#include <telvaro/MLDataGeneratorFactory.h>
#include <telvaro/MLInMemoryDataGenerator.h>
#include <telvaro/MLScalingDataGenerator.h>
#include <telvaro/MLVectorFileDataGenerator.h>
#include <telvaro/NNetApplicationImpl.h>

#include "../../ml/tests/AudioGenTestUtil.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Telvaro::MachineLearning;
using Telvaro::CountedObjPtr;
using Telvaro::Math::DoubleVector;
using Telvaro::NeuralNetwork::newDataGenerator;
using Telvaro::Test::LogCapture;
namespace fs = std::filesystem;

// The logger of newDataGenerator; the tests compare only its ERROR lines.
const char* const cLOGGER = "voxmantle.ml.nnet.ApplicationImpl";

// Counts its resets.
class Counter : public Telvaro::Resettable {
public:
    // Each reset is counted, so a test can see that the file's generator reset the object handed
    // to newDataGenerator.
    bool reset() override {
        ++m_iResets;
        return true;
    }
    int m_iResets = 0;
};

// SetUp leaves three files in a fresh directory: a two-pattern vector file, vec.xml holding a
// default vector-file generator, and scaling.xml holding a scaling generator.
class NewDataGenerator : public ::testing::Test {
protected:
    Telvaro::Test::TempDir dir;
    std::string path(const std::string& in_strName) const { return dir.str() + "/" + in_strName; }

    void SetUp() override {
        // Two patterns with inputs (1,2) and (3,4). The test restores this content after each case
        // that overwrites it.
        MLTest::writeFile(path("data.vec"), "(1,2) (0)\n(3,4) (1)\n");
        VectorFileDataGenerator vector;
        std::ofstream gen(path("vec.xml"));
        ASSERT_TRUE(saveDataGeneratorToStream(gen, vector, {}));
        // Inputs times 2 plus 1, targets unchanged.
        ScalingDataGenerator::Config config;
        // With slope 2 and intercept 1, the input (1,2) becomes (3,5) and (3,4) becomes (7,9), the
        // vScaled values below.
        config.m_scalerConfig.m_vInputSlope = DoubleVector{2, 2};
        config.m_scalerConfig.m_vInputYIntercept = DoubleVector{1, 1};
        config.m_scalerConfig.m_vTargetSlope = DoubleVector{1};
        config.m_scalerConfig.m_vTargetYIntercept = DoubleVector{0};
        ScalingDataGenerator scaling;
        ASSERT_TRUE(scaling.configure(config));
        std::ofstream scale(path("scaling.xml"));
        ASSERT_TRUE(saveDataGeneratorToStream(scale, scaling, {}));
    }

    // Every input of one pass, one vector per pattern.
    static std::vector<DoubleVector> inputs(DataGenerator& io_gen) {
        std::vector<DoubleVector> v;
        // Rewinding first makes each call a full pass, so a second call after the file changes
        // reads it anew unless a cache sits inside.
        EXPECT_TRUE(io_gen.gotoStart());
        DoubleVector x;
        while (io_gen.generateNext()) {
            EXPECT_TRUE(io_gen.getInput(x));
            v.push_back(x);
        }
        return v;
    }
};

TEST_F(NewDataGenerator, WrappersNestFileThenInMemoryThenScaling) {
    // vScaled is vPlain mapped by 2x+1 per input, as configured in SetUp.
    const std::vector<DoubleVector> vPlain{{1, 2}, {3, 4}}, vScaled{{3, 5}, {7, 9}};
    // szScaling "" and nullptr both mean no scaling, so the empty name and the null pointer reach
    // newDataGenerator as separate cases.
    const struct {
        const char* szName;
        bool bInMemory;
        const char* szScaling;
        bool bScaled;
    } cases[] = {
        {"plain", false, "", false},
        {"no scaling for a null name", false, nullptr, false},
        {"in memory", true, "", false},
        {"scaling", false, "scaling.xml", true},
        {"in memory and scaling", true, "scaling.xml", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        LogCapture capture;
        Counter* pCounter = new Counter;
        ResettableHandle hReset(pCounter);
        // The path is built only for a non-empty name; otherwise strScaling stays empty.
        const std::string strScaling = c.szScaling && *c.szScaling ? path(c.szScaling) : "";
        // A null szScaling is passed on as nullptr, while "" is passed as a pointer to an empty
        // string.
        CountedObjPtr<DataGenerator> pGen = newDataGenerator(path("vec.xml").c_str(), path("data.vec").c_str(), hReset,
                                                             c.bInMemory, c.szScaling ? strScaling.c_str() : nullptr);
        ASSERT_FALSE(pGen.isNull()) << capture.dump();
        // The outermost wrapper: scaling, else the cache, else the file's.
        EXPECT_EQ(c.bScaled, dynamic_cast<ScalingDataGenerator*>(pGen.get()) != nullptr);
        EXPECT_EQ(c.bInMemory && !c.bScaled, dynamic_cast<InMemoryDataGenerator*>(pGen.get()) != nullptr);
        EXPECT_EQ(!c.bInMemory && !c.bScaled, dynamic_cast<VectorFileDataGenerator*>(pGen.get()) != nullptr);
        // The file's generator reads the input file and resets the object.
        EXPECT_EQ(c.bScaled ? vScaled : vPlain, inputs(*pGen));
        // At least one reset is required rather than exactly one, since the shown passes do not
        // fix how often the generator resets.
        EXPECT_LE(1, pCounter->m_iResets);
        // With the cache inside, a second pass gives the first pass's
        // patterns although the file changed in between.
        MLTest::writeFile(path("data.vec"), "(5,6) (0)\n(7,8) (1)\n");
        // The new scaled inputs follow the same rule: (5,6) gives (11,13) and (7,8) gives (15,17).
        const std::vector<DoubleVector> vNewPlain{{5, 6}, {7, 8}}, vNewScaled{{11, 13}, {15, 17}};
        if (c.bInMemory) EXPECT_EQ(c.bScaled ? vScaled : vPlain, inputs(*pGen));
        else EXPECT_EQ(c.bScaled ? vNewScaled : vNewPlain, inputs(*pGen));
        // Restores the original patterns, so the next case starts from the data SetUp wrote.
        MLTest::writeFile(path("data.vec"), "(1,2) (0)\n(3,4) (1)\n");
        // The scaling file is named on a line of its own, and only then.
        const std::vector<Telvaro::Test::CapturedEvent> vErrors = capture.find(cLOGGER, "", Telvaro::ERROR_LOG_LEVEL);
        if (c.bScaled) {
            ASSERT_EQ(1u, vErrors.size()) << capture.dump();
            // The message is the scaling path alone.
            EXPECT_EQ(strScaling, vErrors[0].strMessage);
        } else {
            EXPECT_TRUE(vErrors.empty()) << capture.dump();
        }
    }
}

// Each refusal must return a null generator and log exactly the listed ERROR lines in order, with
// and without the cache.
TEST_F(NewDataGenerator, RefusalsGiveNothingAndTheirErrorLines) {
    // An annotated-audio generator refuses a WAV file that is not there.
    AudioFileDataGenerator::Config audio;
    audio.m_pFeatureComputer = MLTest::makeComputer({"spectrum"});
    audio.m_vClasses = {"SF_440", "OTHER"};
    AudioFileDataGenerator audioGen;
    // The audio generator needs a valid configuration to be saved; the refusal under test comes
    // later, from the missing WAV input.
    ASSERT_TRUE(audioGen.configure(audio));
    {
        // The inner scope closes the stream, so audio.xml is complete on disk before
        // newDataGenerator opens it.
        std::ofstream out(path("audio.xml"));
        ASSERT_TRUE(saveDataGeneratorToStream(out, audioGen, {}));
    }
    const struct {
        const char* szName;
        std::string strConfig, strInput, strScaling;
        std::vector<std::string> vErrors;  // the ERROR lines of the frame, in order
    } cases[] = {
        {"no generator file", path("none.xml"), path("data.vec"), "",
         {"failed to open DataGenerator config file " + path("none.xml") + " for reading"}},
        {"input file refused", path("audio.xml"), path("none.wav"), "",
         {"Could not set input file name " + path("none.wav") + " in FileDataGenerator"}},
        {"no scaling file", path("vec.xml"), path("data.vec"), path("none.xml"),
         {path("none.xml"), "failed to open scaling data generator config file " + path("none.xml") + " for reading"}},
        {"scaling file without a scaling generator", path("vec.xml"), path("data.vec"), path("vec.xml"),
         {path("vec.xml"),
          "the scaling data generator config file " + path("vec.xml") + " holds no scaling data generator"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        LogCapture capture;
        // Both cache settings must give the same lines, so the refusal is logged the same whether
        // or not a cache would wrap the generator.
        for (bool bInMemory : {false, true}) {
            // Clearing per run keeps each run's lines apart from the other run's.
            capture.clear();
            CountedObjPtr<DataGenerator> pGen = newDataGenerator(c.strConfig.c_str(), c.strInput.c_str(),
                                                                 ResettableHandle(), bInMemory, c.strScaling.c_str());
            EXPECT_TRUE(pGen.isNull());
            std::vector<std::string> vSeen;
            for (const auto& e : capture.find(cLOGGER, "", Telvaro::ERROR_LOG_LEVEL)) vSeen.push_back(e.strMessage);
            EXPECT_EQ(c.vErrors, vSeen) << capture.dump();
        }
    }
}

} // namespace
