// The tester and its statistics: the report's wording and numbers, the
// classification counts, patterns without a target or a class, and the
// refusals of a statistics object that has already counted.
#include <telvaro/NNetTester.h>

#include "LogCapture.h"
#include "NNetTestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace {

using namespace Telvaro::NeuralNetwork;
using namespace Telvaro::MachineLearning;
using Telvaro::CountedObjPtr;
using Telvaro::Math::DoubleVector;
using Telvaro::Test::LogCapture;

std::string report(const TesterStats& in_stats) {
    std::ostringstream out;
    out << in_stats;
    return out.str();
}

// A one-layer identity network: its output is w * input with w = 1 (the
// outputs are then the inputs, which the cases choose).
Telvaro::Handle<TrainableNeuralNet> passThrough(unsigned in_uiSize) {
    Telvaro::Handle<TrainableNeuralNet> h = NNetTest::makeNet(in_uiSize, {in_uiSize}, {ActivationFunction::IDENTITY}, 1, 0.0);
    // Weights drawn from [0, 0]: add the identity.
    DoubleVector d(in_uiSize * (in_uiSize + 1), 0.0);
    for (unsigned j = 0; j < in_uiSize; ++j) d[j * (in_uiSize + 1) + j] = 1.0;
    EXPECT_TRUE(h->updateWeights(d));
    return h;
}

TEST(TesterStats, ReportOfErrorSums) {
    TesterStats stats;
    EXPECT_EQ("Number of data pattern(s) processed  : 0", report(stats));
    stats.addErrorFunction(CountedObjPtr<ErrorFunction>(new SSEErrorFunction));
    stats.addErrorFunction(CountedObjPtr<ErrorFunction>(new MSEErrorFunction));
    EXPECT_TRUE(stats.update(DoubleVector{1.0, 0.0}, DoubleVector{0.0, 0.0}));
    EXPECT_TRUE(stats.update(DoubleVector{2.0, 2.0}, DoubleVector{0.0, 0.0}));
    EXPECT_EQ("Number of data pattern(s) processed  : 2\n"
              "sum-square-error = 9.000000e+00 (4.500000e+00 per pattern)\n"
              "mean-square-error = 4.500000e+00 (2.250000e+00 per pattern)",
              report(stats));
    {
        LogCapture capture;
        stats.addErrorFunction(CountedObjPtr<ErrorFunction>(new LSEErrorFunction));
        EXPECT_TRUE(capture.contains("", "m_uiNumData == 0"));
        EXPECT_EQ(2u, stats.getNumError());
    }
    stats.reset();
    stats.addErrorFunction(CountedObjPtr<ErrorFunction>(new LSEErrorFunction));
    EXPECT_EQ(3u, stats.getNumError());
    EXPECT_EQ(0u, stats.getNumData());
}

TEST(ClassifierTesterStats, CountsAgainstTargets) {
    // (output, target): right, wrong (false negative), right, wrong (false
    // positive), a tie (class 0), no class at all.
    const struct {
        DoubleVector vOutput, vTarget;
        bool bRight;
    } cases[] = {
        {{0.9, 0.1}, {1, 0}, true},  {{0.2, 0.8}, {1, 0}, false}, {{0.3, 0.7}, {0, 1}, true},
        {{0.6, 0.4}, {0, 1}, false}, {{0.5, 0.5}, {1, 0}, true},  {{0.5, 0.5}, {0, 0}, true},
    };
    ClassifierTesterStats stats;
    stats.addErrorFunction(CountedObjPtr<ErrorFunction>(new ClassificationError));
    for (const auto& c : cases) EXPECT_EQ(c.bRight, stats.update(c.vOutput, c.vTarget)) << c.vOutput;
    EXPECT_EQ("Number of data pattern(s) processed  : 6\n"
              "classification-error = 2.000000e+00 (3.333333e-01 per pattern)\n"
              "classification-error = 2/5 (40.00%)\n"
              "Number of patterns of class 0 = 3/6 (50.00%)\n"
              "Number of patterns of class 1 = 2/6 (33.33%)\n"
              "Number of patterns not belonging to a specific class = 1/6 (16.67%)\n"
              "Number of false positive = 1/6 (16.67%)\n"
              "Number of false negative = 1/6 (16.67%)",
              report(stats));
    // Three classes: no false positive or negative lines.
    ClassifierTesterStats three;
    three.update(DoubleVector{0.1, 0.2, 0.7}, DoubleVector{0, 0, 1});
    EXPECT_EQ(std::string::npos, report(three).find("false"));
    EXPECT_NE(std::string::npos, report(three).find("Number of patterns of class 2 = 1/1 (100.00%)"));
}

TEST(Tester, RunsTheNetworkOverTheDataSet) {
    Telvaro::Handle<TrainableNeuralNet> hNet = passThrough(2);
    NNetTest::VectorGenerator gen({{{0.9, 0.1}, {1, 0}},
                                   {{0.2, 0.8}, {1, 0}},
                                   {{0.4, 0.6}, {}},  // no target: not counted
                                   {{0.3, 0.7}, {0, 1}}});
    ClassifierTesterStats stats;
    stats.addErrorFunction(CountedObjPtr<ErrorFunction>(new LSEErrorFunction));
    LogCapture capture;
    ASSERT_TRUE(Tester().test(*hNet, gen, stats, true));
    EXPECT_EQ(3u, stats.getNumData());
    EXPECT_EQ(1u, stats.getClassificationError().m_uiNumOfError);
    EXPECT_NEAR(0.5 * (0.01 + 0.01) + 0.5 * (0.64 + 0.64) + 0.5 * (0.09 + 0.09), stats.getCumulErrors()[0], 1e-12);
    EXPECT_TRUE(capture.hasExact("voxmantle.ml.nnet.tester.Application", "Classification failed: Pattern 1",
                                 Telvaro::INFO_LOG_LEVEL));
    EXPECT_EQ(1u, capture.count("voxmantle.ml.nnet.tester.Application", "Classification failed: "));

    // A generator that cannot start fails the test.
    gen.m_bFailStart = true;
    EXPECT_FALSE(Tester().test(*hNet, gen, stats, false));
    EXPECT_TRUE(capture.contains("voxmantle.ml.nnet.tester.Application", "Cannot go to the start of the data set",
                                 Telvaro::ERROR_LOG_LEVEL));
    // An input the network refuses fails it too.
    NNetTest::VectorGenerator empty({{{}, {1, 0}}});
    EXPECT_FALSE(Tester().test(*hNet, empty, stats, false));
}

} // namespace
