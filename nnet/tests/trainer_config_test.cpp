// The trainer configuration archive: round trips of every trainer record,
// the extended parts read only when flagged, and refused documents.
#include <telvaro/NNetBackpropagationTrainer.h>
#include <telvaro/NNetConjugateGradientTrainer.h>
#include <telvaro/NNetRpropTrainer.h>
#include <telvaro/NNetTrainerApplication.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace Telvaro::NeuralNetwork;

// Writes the config to a string, recording a test failure with the writer's message if writing
// fails. It still returns whatever text was produced, so a later readBack fails instead of the
// test aborting here.
std::string written(const TrainerApplication::Config& in_config) {
    std::ostringstream out;
    std::string strError;
    EXPECT_TRUE(TrainerApplication::writeTrainerConfig(out, in_config, strError)) << strError;
    return out.str();
}

// Parses the given XML text. The reader's own result is returned unchanged, and its message is
// left in out_strError.
bool readBack(const std::string& in_strXml, TrainerApplication::Config& out_config, std::string& out_strError) {
    std::istringstream in(in_strXml);
    return TrainerApplication::readTrainerConfig(in, out_config, out_strError);
}

// One Config c is reused for three trainer records in turn, and one result r is read into each
// time. Each reset of m_pTrainerConfig deletes the record that c held before.
TEST(TrainerConfigArchive, EachTrainerRecordRoundTrips) {
    TrainerApplication::Config c;
    c.m_networkTopology.m_uiNumImput = 3;
    c.m_networkTopology.m_vLayerTopology = {{4, ActivationFunction::TANH}, {2, ActivationFunction::SOFTMAX}};
    c.m_networkTopology.m_eInitializationType = NetworkFactory::RANDOM_FIXED_SEED;
    c.m_networkTopology.m_lSeed = 42;

    // The raw pointer is handed to c by reset below, so c owns and deletes this record.
    BackPropagationTrainer::Config* pBack = new BackPropagationTrainer::Config;
    pBack->m_uiMaxEpoch = 77;
    pBack->m_dLearningRate = 0.25;
    pBack->m_eLearningType = BackPropagationTrainer::ONLINE;
    pBack->m_eErrorFunctionType = Telvaro::MachineLearning::ErrorFunction::CROSS_ENTROPY;
    c.m_pTrainerConfig.reset(pBack);
    TrainerApplication::Config r;
    std::string strError;
    ASSERT_TRUE(readBack(written(c), r, strError)) << strError;
    // The dynamic_cast checks that the reader built a record of the trainer type named in the
    // document. A null result stops the test at the next line.
    const BackPropagationTrainer::Config* pRead = dynamic_cast<BackPropagationTrainer::Config*>(r.m_pTrainerConfig.get());
    ASSERT_NE(nullptr, pRead);
    EXPECT_EQ(77u, pRead->m_uiMaxEpoch);
    EXPECT_EQ(0.25, pRead->m_dLearningRate);
    EXPECT_EQ(BackPropagationTrainer::ONLINE, pRead->m_eLearningType);
    EXPECT_EQ(Telvaro::MachineLearning::ErrorFunction::CROSS_ENTROPY, pRead->m_eErrorFunctionType);
    // The network topology travels with the trainer record: the seed and both layers come back.
    EXPECT_EQ(42, r.m_networkTopology.m_lSeed);
    EXPECT_EQ(2u, r.m_networkTopology.m_vLayerTopology.size());

    // Rprop: the step settings travel only with the extended flag.
    RpropTrainer::Config* pRprop = new RpropTrainer::Config;
    // 1.5 differs from the value the reader is expected to leave in place (1.2, checked below), so
    // the test can tell whether the field was read.
    pRprop->m_dIncreaseFactor = 1.5;
    c.m_eTrainerType = Trainer::RPROP;
    c.m_pTrainerConfig.reset(pRprop);
    // Without m_bExtendedConfig the writer leaves the field name out of the XML entirely.
    std::string strXml = written(c);
    EXPECT_EQ(std::string::npos, strXml.find("m_dIncreaseFactor"));
    ASSERT_TRUE(readBack(strXml, r, strError)) << strError;
    EXPECT_EQ(1.2, dynamic_cast<RpropTrainer::Config&>(*r.m_pTrainerConfig).m_dIncreaseFactor);
    // c still owns pRprop, so setting the flag through the raw pointer changes the record that the
    // next write serializes.
    pRprop->m_bExtendedConfig = true;
    ASSERT_TRUE(readBack(written(c), r, strError)) << strError;
    EXPECT_EQ(1.5, dynamic_cast<RpropTrainer::Config&>(*r.m_pTrainerConfig).m_dIncreaseFactor);

    // The line minimization type and first step are set only together with the extended flag, so
    // that the extended part is actually written and read.
    ConjugateGradientTrainer::Config* pConj = new ConjugateGradientTrainer::Config;
    pConj->m_bExtendedConfig = true;
    pConj->m_eLineMinimizationType = ConjugateGradientTrainer::GOLDEN_SEARCH;
    pConj->m_dFirstStep = 0.5;
    c.m_eTrainerType = Trainer::CONJUGATE_GRADIENT;
    c.m_pTrainerConfig.reset(pConj);
    ASSERT_TRUE(readBack(written(c), r, strError)) << strError;
    const ConjugateGradientTrainer::Config& conj = dynamic_cast<ConjugateGradientTrainer::Config&>(*r.m_pTrainerConfig);
    EXPECT_EQ(ConjugateGradientTrainer::GOLDEN_SEARCH, conj.m_eLineMinimizationType);
    EXPECT_EQ(0.5, conj.m_dFirstStep);
    // The trainer type is read back from the document, not inferred from the record.
    EXPECT_EQ(Trainer::CONJUGATE_GRADIENT, r.m_eTrainerType);

    // A record of another type than the one named cannot be written.
    c.m_eTrainerType = Trainer::RPROP;
    // A fresh stream is used so that no earlier output is mixed in.
    std::ostringstream out;
    // c now names RPROP but still holds the conjugate-gradient record, and the writer refuses this
    // mismatch with the message checked below.
    EXPECT_FALSE(TrainerApplication::writeTrainerConfig(out, c, strError));
    EXPECT_EQ("failed to parse m_trainerConfig", strError);
}

// Every refused document is derived from one valid default back-propagation document, with a
// single change in each.
TEST(TrainerConfigArchive, RefusedDocuments) {
    TrainerApplication::Config c;
    c.m_pTrainerConfig.reset(new BackPropagationTrainer::Config);
    const std::string strGood = written(c);
    // Replaces the first occurrence of a with b. If a is missing, the EXPECT fails and the
    // document comes back unchanged; it then reads successfully, so the EXPECT_FALSE below fails
    // as well.
    auto replaced = [&](const std::string& a, const std::string& b) {
        std::string s = strGood;
        const std::size_t pos = s.find(a);
        EXPECT_NE(std::string::npos, pos) << a;
        return pos == std::string::npos ? s : s.replace(pos, a.size(), b);
    };
    // The foreign-element case renames the first tag ending in "m_dMomentum>". The two cases with
    // an empty szError only require that reading fails, because find("") returns 0 for any
    // message.
    const struct {
        const char* szName;
        std::string strXml;
        const char* szError;
    } cases[] = {
        {"unknown trainer", replaced(">BACKPROPAGATION<", ">QUICKPROP<"), "failed to parse m_eTrainerType"},
        {"unknown learning", replaced(">BATCH<", ">SOMETIMES<"), "failed to parse LearningType"},
        {"unknown error function", replaced(">LEAST_SQUARE<", ">NONE<"), "failed to parse ErrorFunction"},
        {"foreign element", replaced("m_dMomentum>", "m_dMomentumXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX>"),
         "unexpected element"},
        {"cut short", strGood.substr(0, strGood.size() / 2), ""},
        {"empty", "", ""},
    };
    // Each case reads into a fresh Config, so no state carries over from one case to the next.
    for (const auto& k : cases) {
        TrainerApplication::Config r;
        std::string strError;
        EXPECT_FALSE(readBack(k.strXml, r, strError)) << k.szName;
        // Besides failing, the reader must explain why: the expected fragment has to appear in its
        // error text.
        EXPECT_NE(std::string::npos, strError.find(k.szError)) << k.szName << ": " << strError;
    }
}

// A default-constructed topology is refused, and a small network of 10 inputs and 5 units is
// accepted.
TEST(TrainerConfigArchive, TopologyLimits) {
    NetworkFactory::Topology t;
    std::string strError;
    EXPECT_FALSE(TrainerApplication::checkTopology(t, strError));
    t.m_uiNumImput = 10;
    t.m_vLayerTopology = {{5, ActivationFunction::SIGMOID}};
    EXPECT_TRUE(TrainerApplication::checkTopology(t, strError)) << strError;
    // A single layer of 2^40 units is refused on its size alone.
    t.m_vLayerTopology = {{std::uint64_t(1) << 40, ActivationFunction::SIGMOID}};
    EXPECT_FALSE(TrainerApplication::checkTopology(t, strError));
    // 60000 inputs feeding 60000 units need 60000 × 60000 = 3.6e9 weights, which is refused with
    // an error that mentions weights.
    t.m_uiNumImput = 60000;
    t.m_vLayerTopology = {{60000, ActivationFunction::SIGMOID}};
    EXPECT_FALSE(TrainerApplication::checkTopology(t, strError));
    EXPECT_NE(std::string::npos, strError.find("weights")) << strError;
}

} // namespace
