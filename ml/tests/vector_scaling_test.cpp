// The vector scaler, the scaling trainer (against numpy on random data) and
// the scaling data generator.
#include "MLTestUtil.h"

#include "LogCapture.h"
#include "TempDir.h"

#include <telvaro/MLDataGeneratorFactory.h>
#include <telvaro/MLScalingDataGenerator.h>
#include <telvaro/MLVectorScaler.h>
#include <telvaro/MLVectorScalingTrainer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

using namespace Telvaro;
using namespace Telvaro::MachineLearning;

namespace {

// One entry per vector component, inputs first and then targets, as the six entries for four
// inputs and two targets below show.
typedef VectorScalingTrainer::Config::TrainingParam Param;

// Copies into a std::vector so EXPECT_EQ can compare and print the values.
std::vector<double> vec(const DoubleVector& in_v) { return std::vector<double>(in_v.begin(), in_v.end()); }

// Patterns from memory; counts its rewinds.
class ListGenerator : public DataGenerator {
public:
    // One pattern; with bHasTarget false, getTarget fails, so the pattern has no target.
    struct P {
        std::vector<double> vIn, vTarget;
        bool bHasTarget = true;
    };
    explicit ListGenerator(std::vector<P> in_v) : m_v(std::move(in_v)) {}
    // Each call is counted, even a refused one; index -1 makes the next generateNext land on
    // pattern 0, and m_bCanRewind lets a test make rewinding fail.
    bool gotoStart() override {
        ++m_iRewinds;
        m_i = -1;
        return m_bCanRewind;
    }
    // Advances before comparing, so after the last pattern the index reaches the size and atEnd
    // turns true.
    bool generateNext() override { return ++m_i < static_cast<long>(m_v.size()); }
    bool atEnd() const override { return m_i >= static_cast<long>(m_v.size()); }
    // Reads the current pattern unchecked: valid only after generateNext returned true.
    bool getInput(DoubleVector& out) override {
        out.assign(m_v[m_i].vIn.begin(), m_v[m_i].vIn.end());
        return true;
    }
    bool getTarget(DoubleVector& out) override {
        if (!m_v[m_i].bHasTarget) return false;
        out.assign(m_v[m_i].vTarget.begin(), m_v[m_i].vTarget.end());
        return true;
    }
    // Reports the current index; the scaling generator test compares it with what the wrapper
    // prints.
    std::ostream& dumpStatus(std::ostream& os) override { return os << "list pattern " << m_i; }

    // Fields are public so tests can read the rewind count and turn rewinding off.
    std::vector<P> m_v;
    long m_i = -1;
    int m_iRewinds = 0;
    bool m_bCanRewind = true;
};

// The default range 0..1 matches the range an unset min-max entry keeps after loading.
Param minMax(double in_dMin = 0.0, double in_dMax = 1.0) {
    Param p;
    p.m_bMinMax = true;
    p.m_dScaledMinValue = in_dMin;
    p.m_dScaledMaxValue = in_dMax;
    return p;
}
Param standardize() {
    Param p;
    p.m_bStandardize = true;
    return p;
}

// The trainer is configured with nothing but this per-component list.
VectorScalingTrainer::Config trainerConfig(const std::vector<Param>& in_v) {
    VectorScalingTrainer::Config c;
    c.m_vTrainingParam = in_v;
    return c;
}

const std::vector<ListGenerator::P> cTWO_PATTERNS{{{0, 10}, {1}}, {{2, 30}, {3}}};

// ---------------------------------------------------------------------------
// Scaler

TEST(VectorScaler, ScalesEachComponentAndRefusesLongerVectors) {
    // Each component maps to slope*x + intercept: 2*3+1 = 7 and 0.5*4-1 = 1. A shorter vector
    // scales only its own components; a longer one is refused and left unchanged.
    VectorScaler::Config config;
    config.m_vInputSlope = DoubleVector{2, 0.5};
    config.m_vInputYIntercept = DoubleVector{1, -1};
    struct Case {
        std::vector<double> vIn;
        bool bOk;
        std::vector<double> vOut;
    } cases[] = {
        {{3, 4}, true, {7, 1}},
        {{3}, true, {7}},
        {{}, true, {}},
        {{3, 4, 5}, false, {3, 4, 5}},
    };
    // The capture must exist before configure so it records the debug log configure writes.
    Telvaro::Test::LogCapture capture;
    VectorScaler scaler;
    ASSERT_TRUE(scaler.configure(config));
    for (const Case& c : cases) {
        DoubleVector v;
        v.assign(c.vIn.begin(), c.vIn.end());
        EXPECT_EQ(c.bOk, scaler.scaleInput(v));
        EXPECT_EQ(c.vOut, vec(v));
    }
    // No target parameters: only an empty target scales.
    DoubleVector target;
    // With no target parameters, only an empty target scales; one component already fails.
    EXPECT_TRUE(scaler.scaleTarget(target));
    target.push_back(1.0);
    EXPECT_FALSE(scaler.scaleTarget(target));
    EXPECT_TRUE(capture.contains("voxmantle.ml.VectorScaler", "Cannot scale input vector of 3 components", ERROR_LOG_LEVEL));

    std::ostringstream text;
    // The streamed text puts each field's name and values one after another, with no separator
    // after the first line.
    text << static_cast<const OutputStreamable&>(config);
    EXPECT_EQ("VectorScaler config: \nm_vInputSlope = (2,0.5)m_vInputYIntercept = (1,-1)m_vTargetSlope = ()"
              "m_vTargetYIntercept = ()",
              text.str());
    // The debug message adds its own heading in front of the streamed text, so the heading appears
    // twice.
    EXPECT_TRUE(capture.contains("voxmantle.ml.VectorScaler", "VectorScaler config: VectorScaler config: \n",
                                 DEBUG_LOG_LEVEL));
}

// ---------------------------------------------------------------------------
// Trainer

TEST(VectorScalingTrainer, ParametersAgreeWithNumpyOnRandomData) {
    Telvaro::Test::TempDir dir;
    // A fixed seed makes the data, and so the reference values, the same on every run.
    std::mt19937 gen(7);
    std::normal_distribution<double> normal(3.0, 5.0);
    std::vector<ListGenerator::P> vPatterns;
    std::ostringstream data;
    // Seventeen significant digits let numpy read back exactly the doubles the trainer sees.
    data.precision(17);
    for (int i = 0; i < 200; ++i) {
        ListGenerator::P p;
        // Input k is stretched by k+1 and target k shifted by -k, so no two components share a
        // range.
        for (int k = 0; k < 4; ++k) p.vIn.push_back(normal(gen) * (k + 1));
        for (int k = 0; k < 2; ++k) p.vTarget.push_back(normal(gen) - k);
        for (double d : p.vIn) data << d << " ";
        for (double d : p.vTarget) data << d << " ";
        data << "\n";
        vPatterns.push_back(p);
    }
    dir.write("data.txt", data.str());
    // Input 0 and target 0 min-max onto [-1, 2], input 1 and target 1
    // standardised, input 2 min-max onto [0, 1], input 3 left alone.
    dir.write("ref.py", R"PY(
import sys
import numpy as np
d = np.loadtxt(sys.argv[1])
kinds = ["mm", "std", "mm01", "none", "mm", "std"]
out = []
for k, kind in enumerate(kinds):
    x = d[:, k]
    if kind.startswith("mm"):
        lo, hi = (-1.0, 2.0) if kind == "mm" else (0.0, 1.0)
        s = (hi - lo) / (x.max() - x.min())
        out += [s, lo - s * x.min()]
    elif kind == "std":
        sd = x.std(ddof=1)
        out += [1.0 / sd, -x.mean() / sd]
    else:
        out += [1.0, 0.0]
print(" ".join(repr(v) for v in out))
)PY");
    // The script's stdout becomes ref.out; a nonzero exit stops the test before any parsing.
    ASSERT_EQ(0, MLTest::run({"/usr/bin/python3", (dir.path() / "ref.py").string(), (dir.path() / "data.txt").string()},
                             (dir.path() / "ref.out").string()));
    std::istringstream ref(MLTest::readFile((dir.path() / "ref.out").string()));
    std::vector<double> vRef;
    for (double d; ref >> d;) vRef.push_back(d);
    // Six components, each giving a slope and an intercept.
    ASSERT_EQ(12u, vRef.size());

    ListGenerator source(vPatterns);
    VectorScalingTrainer trainer;
    ASSERT_TRUE(trainer.configure(trainerConfig({minMax(-1, 2), standardize(), minMax(), Param(), minMax(-1, 2),
                                                 standardize()})));
    VectorScaler::Config out;
    ASSERT_TRUE(trainer.computeScalingParam(source, out));
    // One call to computeScalingParam rewinds the source twice.
    EXPECT_EQ(2, source.m_iRewinds);
    ASSERT_EQ(4u, out.m_vInputSlope.size());
    ASSERT_EQ(2u, out.m_vTargetSlope.size());
    // Reference pairs sit at 2k and 2k+1; components 0..3 are inputs and 4..5 targets at k-4.
    for (std::size_t k = 0; k < 6; ++k) {
        const double dSlope = k < 4 ? out.m_vInputSlope[k] : out.m_vTargetSlope[k - 4];
        const double dIntercept = k < 4 ? out.m_vInputYIntercept[k] : out.m_vTargetYIntercept[k - 4];
        EXPECT_NEAR(vRef[2 * k], dSlope, 1e-12 * std::fabs(vRef[2 * k])) << "component " << k;
        // Intercepts may be zero (input 3 is left alone), so the tolerance never drops below 1e-12
        // absolute.
        EXPECT_NEAR(vRef[2 * k + 1], dIntercept, 1e-12 * std::max(1.0, std::fabs(vRef[2 * k + 1]))) << "component " << k;
    }

    // Running again appends a second set behind the first.
    ASSERT_TRUE(trainer.computeScalingParam(source, out));
    // A second call on the same config appends four more slopes rather than replacing them; index
    // 5 repeats index 1 because the data is unchanged.
    EXPECT_EQ(8u, out.m_vInputSlope.size());
    EXPECT_EQ(out.m_vInputSlope[1], out.m_vInputSlope[5]);
}

TEST(VectorScalingTrainer, SmallDataSetsAndDegenerateComponents) {
    // Sample standard deviations (n-1) of cTWO_PATTERNS: sqrt(2) for 0,2 and 1,3, sqrt(200) for
    // 10,30, giving slopes 1/sd and intercepts -mean/sd.
    const double r2 = std::sqrt(2.0), r200 = std::sqrt(200.0);
    // Table of small inputs: the expected vectors are checked only when bOk, and szLog only when
    // set.
    struct Case {
        const char* szName;
        std::vector<ListGenerator::P> vData;
        // Its length must equal input plus target components; with two entries for three
        // components, the trainer refuses.
        std::vector<Param> vParams;
        bool bOk;
        // Degenerate components fall back to slope 1 and intercept 0: a constant 2 under min-max,
        // sd 0 under standardising, and a single pattern for both kinds.
        std::vector<double> vInSlope, vInIntercept, vTargetSlope, vTargetIntercept;
        // The pattern-length case expects an assertion message because patterns (9),(9) and
        // (0,0),(9,9) differ in size from the first pattern; they are skipped, so the result
        // equals the two-pattern one.
        const char* szLog;  // WARN or ERROR expected, or null
    } cases[] = {
        {"min-max onto 0..1", cTWO_PATTERNS, {minMax(), minMax(), minMax()}, true, {0.5, 0.05}, {0, -0.5}, {0.5}, {-0.5},
         nullptr},
        {"standardised",
         cTWO_PATTERNS,
         {standardize(), standardize(), standardize()},
         true,
         {1 / r2, 1 / r200},
         {-1 / r2, -20 / r200},
         {1 / r2},
         {-2 / r2},
         nullptr},
        {"no scaling", cTWO_PATTERNS, {Param(), Param(), Param()}, true, {1, 1}, {0, 0}, {1}, {0}, nullptr},
        {"min-max with standardisation",
         cTWO_PATTERNS,
         {[] {
              // Min-max and standardising on one component is refused outright, with no parameters
              // produced.
              Param p = minMax();
              p.m_bStandardize = true;
              return p;
          }(),
          Param(), Param()},
         false,
         {},
         {},
         {},
         {},
         "minmax scaling with standardize: NOT SUPPORTED YET"},
        {"constant min-max component",
         {{{2, 1}, {0}}, {{2, 3}, {1}}},
         {minMax(), minMax(), minMax()},
         true,
         {1, 0.5},
         {0, -0.5},
         {1},
         {0},
         "Input 0 has the same value 2 in every pattern: slope 1, intercept 0"},
        {"constant standardised component",
         {{{2}, {0}}, {{2}, {1}}},
         {standardize(), Param()},
         true,
         {1},
         {0},
         {1},
         {0},
         "Input 0 has no standard deviation (2 patterns): slope 1, intercept 0"},
        {"one pattern", {{{5}, {7}}}, {standardize(), minMax()}, true, {1}, {0}, {1}, {0}, "has no standard deviation (1 patterns)"},
        {"patterns of other lengths are left out",
         {{{0, 10}, {1}}, {{9}, {9}}, {{2, 30}, {3}}, {{0, 0}, {9, 9}}},
         {minMax(), minMax(), minMax()},
         true,
         {0.5, 0.05},
         {0, -0.5},
         {0.5},
         {-0.5},
         "Assertion failed (m_vInput.size() == m_vInputMax.size())"},
        {"patterns without target are left out",
         {{{0, 10}, {1}}, {{100, 100}, {}, false}, {{2, 30}, {3}}},
         {minMax(), minMax(), minMax()},
         true,
         {0.5, 0.05},
         {0, -0.5},
         {0.5},
         {-0.5},
         nullptr},
        {"parameter list of the wrong length",
         cTWO_PATTERNS,
         {minMax(), minMax()},
         false,
         {},
         {},
         {},
         {},
         "Assertion failed (m_config.m_vTrainingParam.size() == m_uiInputSize + m_uiTargetSize)"},
        {"empty data set, empty list", {}, {}, true, {}, {}, {}, {}, "Assertion failed (m_uiNumberData != 0)"},
        {"empty data set, parameters asked", {}, {minMax()}, false, {}, {}, {}, {}, nullptr},
    };
    for (const Case& c : cases) {
        Telvaro::Test::LogCapture capture;
        ListGenerator source(c.vData);
        VectorScalingTrainer trainer;
        // Configuring succeeds for every list, even the wrong-length one; failures show only in
        // computeScalingParam.
        ASSERT_TRUE(trainer.configure(trainerConfig(c.vParams)));
        VectorScaler::Config out;
        EXPECT_EQ(c.bOk, trainer.computeScalingParam(source, out)) << c.szName;
        if (c.bOk) {
            // Each pair holds the trainer's output vector and the expected one.
            const std::pair<const DoubleVector*, const std::vector<double>*> checks[] = {
                {&out.m_vInputSlope, &c.vInSlope},
                {&out.m_vInputYIntercept, &c.vInIntercept},
                {&out.m_vTargetSlope, &c.vTargetSlope},
                {&out.m_vTargetYIntercept, &c.vTargetIntercept}};
            for (const auto& check : checks) {
                // Sizes are compared first, so the element loop never reads past either vector.
                ASSERT_EQ(check.second->size(), check.first->size()) << c.szName;
                for (std::size_t k = 0; k < check.second->size(); ++k)
                    EXPECT_NEAR((*check.second)[k], (*check.first)[k], 1e-12) << c.szName << " " << k;
            }
            // Even constant or single-pattern components must not produce an infinite or NaN
            // slope.
            for (const DoubleVector* pV : {&out.m_vInputSlope, &out.m_vTargetSlope})
                for (double d : *pV) EXPECT_TRUE(std::isfinite(d)) << c.szName;
        }
        if (c.szLog) {
            // The whole capture is printed on failure, to show which message was logged instead.
            EXPECT_TRUE(capture.contains("voxmantle.ml.VectorScalingTrainer", c.szLog)) << c.szName << "\n" << capture.dump();
        }
    }

    // A generator that cannot rewind.
    Telvaro::Test::LogCapture capture;
    ListGenerator source(cTWO_PATTERNS);
    // With rewinding refused, computeScalingParam must fail and log an error.
    source.m_bCanRewind = false;
    VectorScalingTrainer trainer;
    VectorScaler::Config out;
    EXPECT_FALSE(trainer.computeScalingParam(source, out));
    EXPECT_TRUE(capture.contains("voxmantle.ml.VectorScalingTrainer", "Cannot go to the start of the data set",
                                 ERROR_LOG_LEVEL));
}

// ---------------------------------------------------------------------------
// Scaling data generator

std::vector<std::vector<double> > inputsOf(DataGenerator& io_gen, std::vector<std::vector<double> >* out_pTargets) {
    // Drains the generator from its current position; every pattern must yield both input and
    // target, and targets are collected only when a list is given.
    std::vector<std::vector<double> > v;
    while (io_gen.generateNext()) {
        DoubleVector in, target;
        EXPECT_TRUE(io_gen.getInput(in));
        EXPECT_TRUE(io_gen.getTarget(target));
        v.push_back(vec(in));
        if (out_pTargets) out_pTargets->push_back(vec(target));
    }
    return v;
}

TEST(ScalingDataGenerator, FixedAndLearnedParameters) {
    // Fixed parameters.
    ScalingDataGenerator::Config fixed;
    // Input (1,1) becomes (2*1+0, 2*1+1) = (2,3), and target 1 becomes 10*1-1 = 9.
    fixed.m_scalerConfig.m_vInputSlope = DoubleVector{2, 2};
    fixed.m_scalerConfig.m_vInputYIntercept = DoubleVector{0, 1};
    fixed.m_scalerConfig.m_vTargetSlope = DoubleVector{10};
    fixed.m_scalerConfig.m_vTargetYIntercept = DoubleVector{-1};
    ScalingDataGenerator scaled;
    ASSERT_TRUE(scaled.configure(fixed));
    // The raw pointer is kept after the generator takes ownership, so the test can read the
    // source's status afterwards.
    ListGenerator* pSource = new ListGenerator({{{1, 1}, {1}}});
    scaled.setDataGenerator(CountedObjPtr<DataGenerator>(pSource));
    ASSERT_TRUE(scaled.gotoStart());
    std::vector<std::vector<double> > vTargets;
    EXPECT_EQ((std::vector<std::vector<double> >{{2, 3}}), inputsOf(scaled, &vTargets));
    EXPECT_EQ((std::vector<std::vector<double> >{{9}}), vTargets);
    EXPECT_TRUE(scaled.atEnd());
    std::ostringstream status, sourceStatus;
    scaled.dumpStatus(status);
    pSource->dumpStatus(sourceStatus);
    // The wrapper's status is exactly the source's status.
    EXPECT_EQ(sourceStatus.str(), status.str());

    // Learned parameters, min-max onto 0..1; the record's own scaler
    // vectors are replaced, not appended to.
    ScalingDataGenerator::Config learn;
    // The preset slopes (99,99) are replaced by learned ones, not appended to.
    learn.m_bLearnScalingParameters = true;
    learn.m_scalingTrainerConfig = trainerConfig({minMax(), minMax(), minMax()});
    learn.m_scalerConfig.m_vInputSlope = DoubleVector{99, 99};
    ScalingDataGenerator learning;
    ASSERT_TRUE(learning.configure(learn));
    ListGenerator* pTwo = new ListGenerator(cTWO_PATTERNS);
    learning.setDataGenerator(CountedObjPtr<DataGenerator>(pTwo));
    for (int iPass = 0; iPass < 2; ++iPass) {
        ASSERT_TRUE(learning.gotoStart());
        vTargets.clear();
        // Learned min-max onto 0..1 maps the smallest pattern to 0 and the largest to 1 in every
        // component.
        EXPECT_EQ((std::vector<std::vector<double> >{{0, 0}, {1, 1}}), inputsOf(learning, &vTargets));
        EXPECT_EQ((std::vector<std::vector<double> >{{0}, {1}}), vTargets);
        // Still two slopes after the second pass, so learning ran once, not once per pass.
        EXPECT_EQ(2u, learning.getConfig().m_scalerConfig.m_vInputSlope.size());
    }
    EXPECT_TRUE(learning.isLearned());
    // Two reads for learning, then one per pass.
    EXPECT_EQ(4, pTwo->m_iRewinds);

    // A failed learning run is retried at the next rewind.
    ScalingDataGenerator failing;
    // One parameter for three components makes training fail inside gotoStart.
    learn.m_scalingTrainerConfig = trainerConfig({minMax()});
    ASSERT_TRUE(failing.configure(learn));
    failing.setDataGenerator(CountedObjPtr<DataGenerator>(new ListGenerator(cTWO_PATTERNS)));
    EXPECT_FALSE(failing.gotoStart());
    EXPECT_FALSE(failing.isLearned());
    // The preset slopes from learn are gone even though learning failed.
    EXPECT_TRUE(failing.getConfig().m_scalerConfig.m_vInputSlope.empty());
}

TEST(ScalingDataGenerator, WithoutSourceOrWithAnotherRecord) {
    Telvaro::Test::LogCapture capture;
    ScalingDataGenerator gen;
    DataGeneratorWithConfig::Config other;
    // A plain DataGeneratorWithConfig record is refused.
    EXPECT_FALSE(gen.configure(other));
    // With no source, every call fails, atEnd is false and dumpStatus writes nothing.
    EXPECT_FALSE(gen.gotoStart());
    EXPECT_FALSE(gen.generateNext());
    EXPECT_FALSE(gen.atEnd());
    DoubleVector v;
    EXPECT_FALSE(gen.getInput(v));
    EXPECT_FALSE(gen.getTarget(v));
    std::ostringstream status;
    gen.dumpStatus(status);
    EXPECT_EQ("", status.str());
    EXPECT_TRUE(capture.contains("voxmantle.ml.MLScalingDataGenerator", "ScalingDataGenerator has no source data generator",
                                 ERROR_LOG_LEVEL));

    // A source input longer than the parameters is refused, not scaled.
    ScalingDataGenerator::Config fixed;
    // Parameters cover one input component, but the source delivers two.
    fixed.m_scalerConfig.m_vInputSlope = DoubleVector{2};
    fixed.m_scalerConfig.m_vInputYIntercept = DoubleVector{0};
    ASSERT_TRUE(gen.configure(fixed));
    // Empty target parameters still let an empty target through.
    gen.setDataGenerator(CountedObjPtr<DataGenerator>(new ListGenerator({{{1, 1}, {}}})));
    ASSERT_TRUE(gen.gotoStart());
    ASSERT_TRUE(gen.generateNext());
    // The two-component input is refused, just as VectorScaler refuses longer vectors.
    EXPECT_FALSE(gen.getInput(v));
}

TEST(ScalingDataGenerator, DataGeneratorFilesHoldEitherRecord) {
    // Saving writes only one record's settings: fixed scaler vectors or learning parameters, never
    // both.
    struct Case {
        bool bLearn;
        std::vector<const char*> vPresent, vAbsent;
    } cases[] = {
        {false,
         {"\"MLScalingDataGenerator\"", "\"MLScalingDataGeneratorConfig\"", "<m_bLearnScalingParameters>0<",
          "<m_scalerConfig", "<m_vInputSlope", "<m_vTargetYIntercept"},
         {"m_scalingTrainerConfig"}},
        {true,
         {"<m_bLearnScalingParameters>1<", "<m_scalingTrainerConfig", "<m_vTrainingParam", "<m_bMinMax>1<",
          "<m_dScaledMinValue>", "<m_bStandardize>1<"},
         {"m_scalerConfig"}},
    };
    for (const Case& c : cases) {
        ScalingDataGenerator::Config config;
        config.m_bLearnScalingParameters = c.bLearn;
        // Both records are filled in, so whatever is absent from the saved text was left out by
        // saving.
        config.m_scalerConfig.m_vInputSlope = DoubleVector{2, 3};
        config.m_scalerConfig.m_vInputYIntercept = DoubleVector{-1, 0.5};
        config.m_scalingTrainerConfig = trainerConfig({minMax(-2, 2), standardize()});
        ScalingDataGenerator gen;
        ASSERT_TRUE(gen.configure(config));
        std::ostringstream out;
        // Saved with an empty extra argument, then read back through the generic loader.
        ASSERT_TRUE(saveDataGeneratorToStream(out, gen, {}));
        for (const char* sz : c.vPresent) EXPECT_NE(std::string::npos, out.str().find(sz)) << sz << "\n" << out.str();
        for (const char* sz : c.vAbsent) EXPECT_EQ(std::string::npos, out.str().find(sz)) << sz;
        std::istringstream in(out.str());
        Handle<DataGenerator> hLoaded(loadDataGeneratorFromStream(in));
        // The dynamic_cast checks that loading restored the ScalingDataGenerator type, not just
        // some generator.
        ScalingDataGenerator* pLoaded = dynamic_cast<ScalingDataGenerator*>(hLoaded.get());
        ASSERT_NE(nullptr, pLoaded) << out.str();
        const ScalingDataGenerator::Config& loaded = pLoaded->getConfig();
        EXPECT_EQ(c.bLearn, loaded.m_bLearnScalingParameters);
        if (c.bLearn) {
            ASSERT_EQ(2u, loaded.m_scalingTrainerConfig.m_vTrainingParam.size());
            EXPECT_TRUE(loaded.m_scalingTrainerConfig.m_vTrainingParam[0].m_bMinMax);
            EXPECT_EQ(-2.0, loaded.m_scalingTrainerConfig.m_vTrainingParam[0].m_dScaledMinValue);
            EXPECT_EQ(2.0, loaded.m_scalingTrainerConfig.m_vTrainingParam[0].m_dScaledMaxValue);
            EXPECT_TRUE(loaded.m_scalingTrainerConfig.m_vTrainingParam[1].m_bStandardize);
            // Unset min-max keeps the default range.
            EXPECT_EQ(1.0, loaded.m_scalingTrainerConfig.m_vTrainingParam[1].m_dScaledMaxValue);
            // Scaler vectors are not saved for a learning record, so they load empty.
            EXPECT_TRUE(loaded.m_scalerConfig.m_vInputSlope.empty());
        } else {
            EXPECT_EQ((std::vector<double>{2, 3}), vec(loaded.m_scalerConfig.m_vInputSlope));
            EXPECT_EQ((std::vector<double>{-1, 0.5}), vec(loaded.m_scalerConfig.m_vInputYIntercept));
            // Training parameters are not saved for a fixed record, so the list loads empty.
            EXPECT_TRUE(loaded.m_scalingTrainerConfig.m_vTrainingParam.empty());
        }
    }
}

} // namespace
