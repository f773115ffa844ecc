// The trainers: the gradient they follow against finite differences of
// each error function, XOR and a noisy two-class problem learnt by each,
// the Rprop step rule, and the frame's reports, snapshots, refusals and
// failures.
#include <telvaro/NNetBackpropagationTrainer.h>
#include <telvaro/NNetConjugateGradientTrainer.h>
#include <telvaro/NNetRpropTrainer.h>

#include "LogCapture.h"
#include "NNetTestUtil.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace {

using namespace Telvaro::NeuralNetwork;
using Telvaro::CountedObjPtr;
using Telvaro::Handle;
using Telvaro::Math::DoubleVector;
using Telvaro::MachineLearning::ErrorFunction;
using Telvaro::Test::LogCapture;
using Telvaro::Test::TempDir;
// Short alias that keeps the activation types in the case tables readable.
typedef ActivationFunction AF;
namespace fs = std::filesystem;

// Where the trainers of these tests put their snapshots (never the
// directory the tests run in).
const std::string& scratch() {
    // Both function-local statics are built on the first call, so every test in the process shares
    // one temporary directory. The string is kept so that the returned reference stays valid.
    static TempDir s_dir;
    static const std::string s_str = s_dir.str();
    return s_str;
}

// Sets the trainer loggers to INFO for the test's life (reports and
// snapshots are written only then).
class TrainerLogLevels {
public:
    // Both trainer loggers are set to the given level, INFO unless another is passed.
    explicit TrainerLogLevels(Telvaro::LogLevel in_level = Telvaro::INFO_LOG_LEVEL) {
        for (const char* sz : {"voxmantle.ml.nnet.trainer", "voxmantle.ml.nnet.trainer.summary"})
            Telvaro::CachedLLLogger(sz).setLogLevel(in_level);
    }
    // Resets both loggers to NOT_SET rather than to the level they had before.
    ~TrainerLogLevels() {
        for (const char* sz : {"voxmantle.ml.nnet.trainer", "voxmantle.ml.nnet.trainer.summary"})
            Telvaro::CachedLLLogger(sz).setLogLevel(Telvaro::NOT_SET_LOG_LEVEL);
    }
};

// Maps an error function type to a fresh instance. The default branch serves
// MULTIPLE_CROSS_ENTROPY and every type not listed.
CountedObjPtr<ErrorFunction> errorFunctionOf(ErrorFunction::ErrorFunctionType in_e) {
    switch (in_e) {
    case ErrorFunction::LEAST_SQUARE: return CountedObjPtr<ErrorFunction>(new Telvaro::MachineLearning::LSEErrorFunction);
    case ErrorFunction::MEAN_SQUARE: return CountedObjPtr<ErrorFunction>(new Telvaro::MachineLearning::MSEErrorFunction);
    case ErrorFunction::SUM_SQUARE: return CountedObjPtr<ErrorFunction>(new Telvaro::MachineLearning::SSEErrorFunction);
    case ErrorFunction::CROSS_ENTROPY: return CountedObjPtr<ErrorFunction>(new Telvaro::MachineLearning::CEErrorFunction);
    default: return CountedObjPtr<ErrorFunction>(new Telvaro::MachineLearning::MCEErrorFunction);
    }
}

// Propagates one pattern and evaluates the error function, with the target passed first and the
// output second.
double errorOf(TrainableNeuralNet& in_net, ErrorFunction& in_f, const DoubleVector& in_x, const DoubleVector& in_t) {
    DoubleVector y;
    EXPECT_TRUE(in_net.propagate(in_x, y));
    return in_f(in_t, y);
}

// The weight change of one online step with learning rate 1 is the gradient
// the trainers follow: -k dE/dw for the error function E of the case (the
// output error is target - output whatever the function, so k is the
// factor between E and the half squared error, or 1 for a softmax output
// with its cross entropy).  The approximated activations use the exact
// function's derivative form: their step only has to go downhill.
TEST(TrainerGradient, MatchesFiniteDifferencesOfEachErrorFunction) {
    // Describes one network shape, its activation pair, the error function, a target for the
    // shared input x, and the expected gradient factor.
    struct Case {
        const char* szName;
        std::vector<unsigned> vSizes;
        std::vector<AF::ActivationFuncType> vTypes;
        ErrorFunction::ErrorFunctionType eError;
        DoubleVector vTarget;
        double dFactor;  // 0: only the direction is checked
    };
    // For instance, the mse case has 3 outputs: if E is the mean of the squared errors, half their
    // sum is 3/2 of E, which gives the factor 1.5. The approximated activations use a factor of 0,
    // so only the downhill check applies to them.
    const Case cases[] = {
        {"lse sigmoid-sigmoid", {3, 2}, {AF::SIGMOID, AF::SIGMOID}, ErrorFunction::LEAST_SQUARE, {0.9, 0.2}, 1.0},
        {"lse tanh-identity", {3, 2}, {AF::TANH, AF::IDENTITY}, ErrorFunction::LEAST_SQUARE, {0.4, -0.3}, 1.0},
        {"lse sym-sigmoid-linear", {3, 2}, {AF::SIGMOID_SYMMETRIC, AF::LINEAR}, ErrorFunction::LEAST_SQUARE, {1.5, -2}, 1.0},
        {"lse linear-sym-tanh", {3, 2}, {AF::LINEAR_SYMMETRIC, AF::TANH}, ErrorFunction::LEAST_SQUARE, {0.1, -0.6}, 1.0},
        {"sse sigmoid-tanh", {4, 3}, {AF::SIGMOID, AF::TANH}, ErrorFunction::SUM_SQUARE, {0.5, -0.5, 0.2}, 0.5},
        {"mse tanh-sigmoid", {4, 3}, {AF::TANH, AF::SIGMOID}, ErrorFunction::MEAN_SQUARE, {0.9, 0.1, 0.3}, 1.5},
        {"ce softmax of 2", {3, 2}, {AF::TANH, AF::SOFTMAX}, ErrorFunction::CROSS_ENTROPY, {0, 1}, 0.5},
        {"mce softmax of 3", {4, 3}, {AF::SIGMOID, AF::SOFTMAX}, ErrorFunction::MULTIPLE_CROSS_ENTROPY, {0, 0, 1}, 1.0},
        {"lse sigmoid-approx", {3, 2}, {AF::SIGMOID_APPROX, AF::SIGMOID_APPROX}, ErrorFunction::LEAST_SQUARE, {0.9, 0.1}, 0},
        {"lse sym-approx", {3, 2}, {AF::SIGMOID_APPROX_SYMMETRIC, AF::SIGMOID_APPROX_SYMMETRIC}, ErrorFunction::LEAST_SQUARE,
         {0.5, -0.5}, 0},
        {"lse tanh-approx", {3, 2}, {AF::TANH_APPROX, AF::TANH_APPROX}, ErrorFunction::LEAST_SQUARE, {0.5, -0.5}, 0},
    };
    // The one input pattern that every case is trained and probed on.
    const DoubleVector x{0.3, -0.7, 0.4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        // Seed 7 makes the starting weights repeatable. The clone is taken before training, so the
        // finite differences are measured at the same weights the trainer's step started from.
        Handle<TrainableNeuralNet> hNet = NNetTest::makeNet(3, c.vSizes, c.vTypes, 7);
        ASSERT_FALSE(hNet.isNull());
        std::unique_ptr<TrainableNeuralNet> pReference(dynamic_cast<TrainableNeuralNet*>(hNet->clone()));

        BackPropagationTrainer trainer;
        trainer.setSnapshotDirectory(scratch());
        BackPropagationTrainer::Config config;
        config.m_eLearningType = BackPropagationTrainer::ONLINE;
        // Online learning with rate 1, one epoch and a single pattern makes the recorded weight
        // change exactly the scaled gradient at the start weights.
        config.m_dLearningRate = 1.0;
        config.m_uiMaxEpoch = 1;
        config.m_eErrorFunctionType = c.eError;
        ASSERT_TRUE(trainer.configure(config));
        trainer.setNeuralNet(hNet);
        trainer.setDataGenerator(NNetTest::generatorOf({{x, c.vTarget}}));
        ASSERT_TRUE(trainer.train());
        // g refers into the trainer, which stays alive for the rest of the loop body.
        const DoubleVector& g = trainer.getLastWeightChange();

        CountedObjPtr<ErrorFunction> pError = errorFunctionOf(c.eError);
        // Central differences with h = 1e-6 carry an error of order h², well inside the tolerance
        // used below.
        const double h = 1e-6;
        double dDot = 0;
        // updateWeights adds its vector, so the steps +h, -2h, +h probe parameter k on both sides
        // and then restore the exact starting weights before the next parameter.
        for (std::size_t k = 0; k < g.size(); ++k) {
            DoubleVector step(g.size(), 0.0);
            step[k] = h;
            ASSERT_TRUE(pReference->updateWeights(step));
            const double dPlus = errorOf(*pReference, *pError, x, c.vTarget);
            step[k] = -2 * h;
            ASSERT_TRUE(pReference->updateWeights(step));
            const double dMinus = errorOf(*pReference, *pError, x, c.vTarget);
            step[k] = h;
            ASSERT_TRUE(pReference->updateWeights(step));
            const double dDerivative = (dPlus - dMinus) / (2 * h);
            // dDot accumulates -dE/dw · g, minus the directional derivative of E along the step,
            // which must end up positive for a downhill move.
            dDot -= dDerivative * g[k];
            if (c.dFactor != 0) {
                // The tolerance is relative: 1e-6 × (1 + |g[k]|).
                EXPECT_NEAR(-c.dFactor * dDerivative, g[k], 1e-6 * (1 + std::fabs(g[k]))) << "parameter " << k;
            }
        }
        EXPECT_GT(dDot, 0.0) << "the step does not go downhill";
    }
}

// ---------------------------------------------------------------- learning

struct TrainerCase {
    // The make function builds and configures one trainer from a shared base config, adjusted to
    // the size of the training set.
    const char* szName;
    // in_uiPatterns: the size of the training set (the batch step is
    // scaled by it).
    std::function<std::unique_ptr<TrainerImpl>(const TrainerImpl::Config& in_base, unsigned in_uiPatterns)> make;
};

// Creates a trainer of type T, points its snapshots at the scratch directory and configures it.
// EXPECT rather than ASSERT, so the trainer is returned even if configure fails.
template <class T>
std::unique_ptr<TrainerImpl> configured(typename T::Config in_config) {
    std::unique_ptr<T> p(new T);
    p->setSnapshotDirectory(scratch());
    EXPECT_TRUE(p->configure(in_config));
    return std::unique_ptr<TrainerImpl>(std::move(p));
}

// The list is built once and shared by the learning and failure tests. Each entry copies the base
// config into its own record and then sets its own fields.
const std::vector<TrainerCase>& trainerCases() {
    static const std::vector<TrainerCase> cases = {
        {"online back-propagation",
         [](const TrainerImpl::Config& in_base, unsigned in_uiPatterns) {
             BackPropagationTrainer::Config c;
             // Assigning through the base reference copies only the common TrainerImpl part,
             // leaving the derived fields at their defaults.
             static_cast<TrainerImpl::Config&>(c) = in_base;
             c.m_eLearningType = BackPropagationTrainer::ONLINE;
             // With more than 10 patterns the rate is 0.1; XOR's 4 patterns get 0.3.
             c.m_dLearningRate = in_uiPatterns > 10 ? 0.1 : 0.3;
             c.m_dMomentum = 0.5;
             return configured<BackPropagationTrainer>(c);
         }},
        {"batch back-propagation",
         [](const TrainerImpl::Config& in_base, unsigned in_uiPatterns) {
             BackPropagationTrainer::Config c;
             static_cast<TrainerImpl::Config&>(c) = in_base;
             // The batch step sums over all patterns, so the rate is divided by their count: 4
             // patterns give 0.5, 200 give 0.01.
             c.m_dLearningRate = 2.0 / in_uiPatterns;
             c.m_dMomentum = 0.8;
             return configured<BackPropagationTrainer>(c);
         }},
        {"conjugate gradient",
         [](const TrainerImpl::Config& in_base, unsigned in_uiPatterns) {
             ConjugateGradientTrainer::Config c;
             static_cast<TrainerImpl::Config&>(c) = in_base;
             // Scaled the same way as the batch rate: 4 patterns give a first step of 2.5, 200
             // give 0.05.
             c.m_dFirstStep = 10.0 / in_uiPatterns;
             return configured<ConjugateGradientTrainer>(c);
         }},
        {"conjugate gradient, derivative line search, Fletcher-Reeves",
         [](const TrainerImpl::Config& in_base, unsigned in_uiPatterns) {
             ConjugateGradientTrainer::Config c;
             static_cast<TrainerImpl::Config&>(c) = in_base;
             c.m_dFirstStep = 10.0 / in_uiPatterns;
             c.m_eLineMinimizationType = ConjugateGradientTrainer::BRENT_DERIVATIVE;
             c.m_eConjugateDirectionType = ConjugateGradientTrainer::FLETCHER_REEVES;
             return configured<ConjugateGradientTrainer>(c);
         }},
        {"rprop",
         [](const TrainerImpl::Config& in_base, unsigned) {
             RpropTrainer::Config c;
             static_cast<TrainerImpl::Config&>(c) = in_base;
             return configured<RpropTrainer>(c);
         }},
    };
    return cases;
}

// Every trainer in the list must learn XOR within 20000 epochs, down to a mean error of 0.005.
TEST(TrainerLearns, Xor) {
    for (const TrainerCase& c : trainerCases()) {
        SCOPED_TRACE(c.szName);
        TrainerImpl::Config base;
        base.m_uiMaxEpoch = 20000;
        base.m_dErrStopThreshold = 0.005;
        base.m_uiNbEpochsBetweenReports = 1000;
        std::unique_ptr<TrainerImpl> pTrainer = c.make(base, 4);
        // 2 inputs, 4 tanh hidden units and one sigmoid output, built with seed 6.
        Handle<TrainableNeuralNet> hNet = NNetTest::makeNet(2, {4, 1}, {AF::TANH, AF::SIGMOID}, 6, 1.0);
        pTrainer->setNeuralNet(hNet);
        pTrainer->setDataGenerator(NNetTest::generatorOf(NNetTest::xorSamples()));
        ASSERT_TRUE(pTrainer->train());
        // On failure the epoch count is printed to show how far training got.
        EXPECT_LT(pTrainer->getTrainingSetMeanError(), 0.005) << pTrainer->getNumEpochs() << " epochs";
        for (const NNetTest::Sample& s : NNetTest::xorSamples()) {
            DoubleVector y;
            ASSERT_TRUE(hNet->propagate(s.vInput, y));
            // Each XOR output has to land within 0.15 of its 0/1 target.
            EXPECT_NEAR(s.vTarget[0], y[0], 0.15) << s.vInput;
        }
    }
}

// 200 noisy two-class patterns with seed 1, trained with the mean-square error down to 0.05 within
// 3000 epochs.
TEST(TrainerLearns, NoisyTwoClassProblem) {
    for (const TrainerCase& c : trainerCases()) {
        SCOPED_TRACE(c.szName);
        TrainerImpl::Config base;
        base.m_uiMaxEpoch = 3000;
        base.m_dErrStopThreshold = 0.05;  // mean squared error per pattern
        base.m_eErrorFunctionType = ErrorFunction::MEAN_SQUARE;
        base.m_uiNbEpochsBetweenReports = 1000;
        base.m_bPrintClassificationError = true;
        std::unique_ptr<TrainerImpl> pTrainer = c.make(base, 200);
        Handle<TrainableNeuralNet> hNet = NNetTest::makeNet(2, {4, 2}, {AF::TANH, AF::SIGMOID}, 11);
        pTrainer->setNeuralNet(hNet);
        std::vector<NNetTest::Sample> vTraining = NNetTest::twoClassSamples(200, 1);
        // Inputs are halved here and in the test set below, so both sets share one scale.
        for (NNetTest::Sample& s : vTraining) s.vInput = DoubleVector{s.vInput[0] / 2, s.vInput[1] / 2};
        pTrainer->setDataGenerator(NNetTest::generatorOf(vTraining));
        ASSERT_TRUE(pTrainer->train());
        EXPECT_LT(pTrainer->getTrainingSetMeanError(), 0.05) << pTrainer->getNumEpochs() << " epochs";

        // Fresh patterns of the same problem: about 1 % overlap.
        std::vector<NNetTest::Sample> vTest = NNetTest::twoClassSamples(400, 2);
        for (NNetTest::Sample& s : vTest) s.vInput = DoubleVector{s.vInput[0] / 2, s.vInput[1] / 2};
        // The test set is iterated directly, not through generatorOf.
        NNetTest::VectorGenerator testSet(vTest);
        ClassifierTesterStats stats;
        ASSERT_TRUE(Tester().test(*hNet, testSet, stats, false));
        EXPECT_EQ(400u, stats.getNumData());
        // Fewer than 16 of the 400 fresh patterns may be misclassified, i.e. under 4 %.
        EXPECT_LT(stats.getClassificationError().m_uiNumOfError, 16u);
    }
}

// The softmax output with its cross entropy, as the annotation networks use.
TEST(TrainerLearns, SoftmaxWithCrossEntropy) {
    // A tanh layer of 3 feeds a softmax output of 2, trained with cross entropy to a mean error of
    // 0.2 within 2000 epochs.
    for (const TrainerCase& c : trainerCases()) {
        SCOPED_TRACE(c.szName);
        TrainerImpl::Config base;
        base.m_uiMaxEpoch = 2000;
        base.m_dErrStopThreshold = 0.2;
        base.m_eErrorFunctionType = ErrorFunction::CROSS_ENTROPY;
        base.m_uiNbEpochsBetweenReports = 1000;
        std::unique_ptr<TrainerImpl> pTrainer = c.make(base, 100);
        Handle<TrainableNeuralNet> hNet = NNetTest::makeNet(2, {3, 2}, {AF::TANH, AF::SOFTMAX}, 5);
        pTrainer->setNeuralNet(hNet);
        std::vector<NNetTest::Sample> v = NNetTest::twoClassSamples(100, 3);
        for (NNetTest::Sample& s : v) s.vInput = DoubleVector{s.vInput[0] / 2, s.vInput[1] / 2};
        pTrainer->setDataGenerator(NNetTest::generatorOf(v));
        ASSERT_TRUE(pTrainer->train());
        EXPECT_LT(pTrainer->getTrainingSetMeanError(), 0.2) << pTrainer->getNumEpochs() << " epochs";
    }
}

// ---------------------------------------------------------------- the frame

TEST(TrainerFrame, ReportsAndSnapshotsByPath) {
    // The loggers are set to INFO before capture starts, so reports and snapshots are produced and
    // recorded.
    TrainerLogLevels levels;
    LogCapture capture;
    TempDir dir;
    // A stale "7-epochs" snapshot is planted in the tree; training is expected to remove it, as
    // the directory listing checked below shows.
    const fs::path tree = fs::path(dir.str()) / "neuralnet-X-epochs";
    fs::create_directories(tree / "7-epochs");
    std::ofstream(tree / "7-epochs" / "neuralnet.net") << "from the run before";
    // Training must leave the process's working directory where it was.
    const fs::path cwd = fs::current_path();

    RpropTrainer trainer;
    RpropTrainer::Config config;
    // 5 epochs with a report every 2 give reports at epochs 0, 2 and 4, hence exactly three
    // snapshot folders.
    config.m_uiMaxEpoch = 5;
    config.m_uiNbEpochsBetweenReports = 2;
    ASSERT_TRUE(trainer.configure(config));
    Handle<TrainableNeuralNet> hNet = NNetTest::makeNet(2, {2, 1}, {AF::SIGMOID, AF::SIGMOID}, 3);
    trainer.setNeuralNet(hNet);
    trainer.setDataGenerator(NNetTest::generatorOf(NNetTest::xorSamples()));
    trainer.setValidationDataGenerator(NNetTest::generatorOf(NNetTest::xorSamples()));
    trainer.setSnapshotDirectory(dir.str());
    ASSERT_TRUE(trainer.train());
    EXPECT_EQ(5u, trainer.getNumEpochs());
    EXPECT_EQ(cwd, fs::current_path());

    std::set<std::string> dirs;
    for (const fs::directory_entry& e : fs::directory_iterator(tree)) dirs.insert(e.path().filename().string());
    EXPECT_EQ((std::set<std::string>{"0-epochs", "2-epochs", "4-epochs"}), dirs);
    // Snapshot folders are created with permissions 0755.
    EXPECT_EQ(fs::perms(0755), fs::status(tree / "2-epochs").permissions() & fs::perms::all);
    // The last snapshot is the network after the fifth epoch's report:
    // the fifth epoch's gradient is never applied, so it is the network.
    std::ifstream snapshot(tree / "4-epochs" / "neuralnet.net");
    // The last snapshot must reproduce the live network's output exactly, not just approximately.
    std::unique_ptr<TrainableFeedForwardNeuralNet> pRead(new TrainableFeedForwardNeuralNet);
    ASSERT_TRUE(pRead->readXML(snapshot));
    DoubleVector a, b;
    ASSERT_TRUE(pRead->propagate(DoubleVector{0.3, 0.8}, a));
    ASSERT_TRUE(hNet->propagate(DoubleVector{0.3, 0.8}, b));
    EXPECT_EQ(b, a);

    // Each report opens its summary with an "Epoch n" line.
    for (const char* sz : {"Epoch 0\n", "Epoch 2\n", "Epoch 4\n"}) {
        EXPECT_TRUE(capture.contains("voxmantle.ml.nnet.trainer.summary", sz, Telvaro::INFO_LOG_LEVEL)) << sz;
    }
    // Epoch 1 falls between reports, so no summary is written for it.
    EXPECT_FALSE(capture.contains("voxmantle.ml.nnet.trainer.summary", "Epoch 1\n"));
    EXPECT_TRUE(capture.contains("voxmantle.ml.nnet.trainer.summary", "VALIDATION SET STATISTICS :\n"));
    EXPECT_TRUE(capture.hasExact("voxmantle.ml.nnet.trainer",
                                 "Learning has stopped because max epoch number has been reached (5 epoch(s))",
                                 Telvaro::WARN_LOG_LEVEL));
    EXPECT_TRUE(capture.contains("voxmantle.ml.nnet.trainer", "Training completed after 5 epoch(s). Total training time : "));
    // The validation statistics cover the 4 XOR patterns.
    EXPECT_EQ(4u, trainer.getValidationSetStats()->getNumData());
}

// A symlinked "1-epochs" folder pointing into another temporary directory is planted where the
// snapshot of epoch 1 will go.
TEST(TrainerFrame, SnapshotFolderThatIsALinkIsNotWrittenThrough) {
    TrainerLogLevels levels;
    LogCapture capture;
    TempDir dir, elsewhere;
    const fs::path tree = fs::path(dir.str()) / "neuralnet-X-epochs";
    fs::create_directories(tree);
    fs::create_directory_symlink(elsewhere.str(), tree / "1-epochs");

    BackPropagationTrainer trainer;
    // A second call below replaces this directory; the test relies on the later one taking effect.
    trainer.setSnapshotDirectory(scratch());
    BackPropagationTrainer::Config config;
    // 2 epochs with the default report interval. The snapshot expected is the one in "1-epochs".
    config.m_uiMaxEpoch = 2;
    ASSERT_TRUE(trainer.configure(config));
    trainer.setNeuralNet(NNetTest::makeNet(2, {1}, {AF::SIGMOID}, 3));
    trainer.setDataGenerator(NNetTest::generatorOf(NNetTest::xorSamples()));
    trainer.setSnapshotDirectory(dir.str());
    // Epoch 0 removes the whole tree of the run before, the link with it
    // (not what it points to).
    ASSERT_TRUE(trainer.train());
    // The link target survives and nothing was written into it.
    EXPECT_TRUE(fs::exists(elsewhere.str()));
    EXPECT_TRUE(fs::is_empty(elsewhere.str()));
    // A real folder holding the snapshot replaces the link.
    EXPECT_TRUE(fs::exists(tree / "1-epochs" / "neuralnet.net"));
    EXPECT_FALSE(fs::is_symlink(tree / "1-epochs"));
}

// Three refusals are checked: a report interval of 0, an error function of CLASSIFICATION, and
// training without a data generator.
TEST(TrainerFrame, RefusedSettings) {
    LogCapture capture;
    BackPropagationTrainer::Config config;
    config.m_uiNbEpochsBetweenReports = 0;
    BackPropagationTrainer trainer;
    trainer.setSnapshotDirectory(scratch());
    EXPECT_FALSE(trainer.configure(config));
    EXPECT_TRUE(capture.contains("voxmantle.ml.nnet.trainer", "m_uiNbEpochsBetweenReports must be at least 1",
                                 Telvaro::ERROR_LOG_LEVEL));
    config.m_uiNbEpochsBetweenReports = 1;
    config.m_eErrorFunctionType = ErrorFunction::CLASSIFICATION;
    EXPECT_FALSE(trainer.configure(config));
    // After the refused configuration there is no best network to return.
    EXPECT_EQ(nullptr, trainer.getBestNeuralNet());
    // Nothing to train: refused.
    config.m_eErrorFunctionType = ErrorFunction::LEAST_SQUARE;
    ASSERT_TRUE(trainer.configure(config));
    EXPECT_FALSE(trainer.train());
    // The logged message carries the failed precondition's text.
    EXPECT_TRUE(capture.contains("", "!m_pDataGenerator.isNull()"));
}

// A failed epoch (here the error function does not suit a softmax output
// of two, or the data set cannot start) ends training with false.
TEST(TrainerFrame, FailedEpochFailsTraining) {
    for (const TrainerCase& c : trainerCases()) {
        SCOPED_TRACE(c.szName);
        LogCapture capture;
        TrainerImpl::Config base;
        base.m_eErrorFunctionType = ErrorFunction::MEAN_SQUARE;
        base.m_uiMaxEpoch = 10;
        // A softmax output of 2 with MEAN_SQUARE is the incompatible pairing that produces the
        // error below.
        std::unique_ptr<TrainerImpl> pTrainer = c.make(base, 10);
        pTrainer->setNeuralNet(NNetTest::makeNet(2, {3, 2}, {AF::TANH, AF::SOFTMAX}, 5));
        pTrainer->setDataGenerator(NNetTest::generatorOf(NNetTest::twoClassSamples(10, 1)));
        EXPECT_FALSE(pTrainer->train());
        EXPECT_TRUE(capture.contains("voxmantle.ml.nnet.trainer",
                                     "The error function choosen for training is not compatible with the neural "
                                     "network to train. Exiting...",
                                     Telvaro::ERROR_LOG_LEVEL));
        EXPECT_EQ(0u, pTrainer->getNumEpochs());

        std::unique_ptr<TrainerImpl> pOther = c.make(TrainerImpl::Config(), 4);
        pOther->setNeuralNet(NNetTest::makeNet(2, {1}, {AF::SIGMOID}, 5));
        CountedObjPtr<Telvaro::MachineLearning::DataGenerator> pGen = NNetTest::generatorOf(NNetTest::xorSamples());
        // The cast relies on generatorOf returning a VectorGenerator. m_bFailStart makes the move
        // to the start of the data set fail.
        static_cast<NNetTest::VectorGenerator&>(*pGen).m_bFailStart = true;
        pOther->setDataGenerator(pGen);
        EXPECT_FALSE(pOther->train());
        EXPECT_TRUE(capture.contains("voxmantle.ml.nnet.trainer", "Cannot go to the start of the data set"));
    }
}

// A run that diverges (linear layers, a huge learning rate) ends with false
// and an ERROR as soon as a weight is no longer a finite number, long
// before its epoch count; its snapshots stop at the last finite network.
TEST(TrainerFrame, DivergedRunFailsWithAnError) {
    // Both learning types are run, each with its own snapshot folder, so the snapshots counted
    // below come from that run only.
    for (BackPropagationTrainer::LearningType eType : {BackPropagationTrainer::ONLINE, BackPropagationTrainer::BATCH}) {
        SCOPED_TRACE(BackPropagationTrainer::getLearningTypeString(eType));
        LogCapture capture;
        const std::string strDir = scratch() + "/diverged-" + BackPropagationTrainer::getLearningTypeString(eType);
        fs::create_directories(strDir);
        BackPropagationTrainer trainer;
        trainer.setSnapshotDirectory(strDir);
        BackPropagationTrainer::Config config;
        config.m_eLearningType = eType;
        // Linear layers and a rate of 1e6 make the weights grow without bound within a few epochs.
        config.m_dLearningRate = 1e6;
        config.m_uiMaxEpoch = 100000;
        config.m_uiNbEpochsBetweenReports = 1;
        ASSERT_TRUE(trainer.configure(config));
        Handle<TrainableNeuralNet> hNet = NNetTest::makeNet(2, {3, 1}, {AF::LINEAR, AF::LINEAR}, 4);
        trainer.setNeuralNet(hNet);
        trainer.setDataGenerator(NNetTest::generatorOf({{{3.0, -2.0}, {1.0}}, {{-1.0, 4.0}, {0.0}}}));
        {
            // INFO is on only while training, so the reports and snapshots come from this run
            // alone.
            TrainerLogLevels levels;
            EXPECT_FALSE(trainer.train());
        }
        EXPECT_FALSE(hNet->hasFiniteWeights());
        // The run has to stop far below its 100000-epoch limit: in fewer than 1000 epochs.
        EXPECT_LT(trainer.getNumEpochs(), 1000u);
        EXPECT_TRUE(capture.contains("voxmantle.ml.nnet.trainer", "Training diverged: after epoch ", Telvaro::ERROR_LOG_LEVEL))
            << capture.dump();
        // Every snapshot written is a network that reads back.
        std::size_t uiSnapshots = 0;
        // Every snapshot file anywhere in the tree must parse as a network.
        for (const auto& entry : fs::recursive_directory_iterator(strDir)) {
            if (entry.path().filename() != "neuralnet.net") continue;
            ++uiSnapshots;
            std::ifstream in(entry.path());
            TrainableFeedForwardNeuralNet net;
            EXPECT_FALSE(net.readXML(in).fail()) << entry.path();
        }
        // At least one snapshot was written before the divergence.
        EXPECT_LT(0u, uiSnapshots);
    }
}

// The Rprop rule on y = w x + b with one pattern (x = 1, target y0 + 0.3):
// steps of 0.1 then 0.12 overshoot the target, the sign change halves the
// step and takes the last move back, and the next move is the halved step.
TEST(Rprop, StepSizesAndBacktracking) {
    // One identity unit has weight w and bias b. With x = 1 both get the same gradient, so both
    // parameters carry the same step sizes and changes, and the output moves by twice the change.
    Handle<TrainableNeuralNet> hStart = NNetTest::makeNet(1, {1}, {AF::IDENTITY}, 9);
    DoubleVector y0;
    ASSERT_TRUE(hStart->propagate(DoubleVector{1.0}, y0));
    const std::vector<NNetTest::Sample> v{{{1.0}, {y0[0] + 0.3}}};
    struct Step {
        std::uint64_t uiEpochs;
        double dStep, dChange, dOutput;  // after the last update of the run
    };
    // Traced: run 2 epochs, step 0.1, output +0.2; run 3, step 0.1 × 1.2 = 0.12, output 0.2 + 0.24
    // = 0.44, past 0.3; run 4, step halved to 0.06, change -0.12, back to 0.2; run 5, change
    // +0.06, output 0.32. n epochs apply n - 1 updates.
    const Step steps[] = {
        {2, 0.1, 0.1, 0.2},
        {3, 0.12, 0.12, 0.44},
        {4, 0.06, -0.12, 0.2},
        {5, 0.06, 0.06, 0.32},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.uiEpochs);
        // Every run starts from a fresh clone of the same start network, so the runs are
        // independent.
        Handle<TrainableNeuralNet> hNet(dynamic_cast<TrainableNeuralNet*>(hStart->clone()));
        RpropTrainer trainer;
        trainer.setSnapshotDirectory(scratch());
        RpropTrainer::Config config;
        config.m_uiMaxEpoch = s.uiEpochs;
        ASSERT_TRUE(trainer.configure(config));
        trainer.setNeuralNet(hNet);
        trainer.setDataGenerator(NNetTest::generatorOf(v));
        ASSERT_TRUE(trainer.train());
        // One step size each for w and b.
        ASSERT_EQ(2u, trainer.getStepSizes().size());
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(s.dStep, trainer.getStepSizes()[i], 1e-12);
            EXPECT_NEAR(s.dChange, trainer.getWeightChange()[i], 1e-12);
        }
        DoubleVector y;
        ASSERT_TRUE(hNet->propagate(DoubleVector{1.0}, y));
        EXPECT_NEAR(y0[0] + s.dOutput, y[0], 1e-12);
    }
}

// With one epoch the batch sum is accumulated but not applied, so the network is unchanged and no
// weight change has been recorded.
TEST(BackPropagation, BatchAppliesTheSumAtTheNextEpochStart) {
    Handle<TrainableNeuralNet> hNet = NNetTest::makeNet(2, {2, 1}, {AF::SIGMOID, AF::SIGMOID}, 3);
    std::unique_ptr<NeuralNet> pBefore(dynamic_cast<NeuralNet*>(hNet->clone()));
    BackPropagationTrainer trainer;
    trainer.setSnapshotDirectory(scratch());
    BackPropagationTrainer::Config config;
    config.m_uiMaxEpoch = 1;
    ASSERT_TRUE(trainer.configure(config));
    trainer.setNeuralNet(hNet);
    trainer.setDataGenerator(NNetTest::generatorOf(NNetTest::xorSamples()));
    ASSERT_TRUE(trainer.train());
    DoubleVector a, b;
    ASSERT_TRUE(hNet->propagate(DoubleVector{1, 0}, a));
    ASSERT_TRUE(pBefore->propagate(DoubleVector{1, 0}, b));
    EXPECT_EQ(b, a);
    EXPECT_TRUE(trainer.getLastWeightChange().empty());
}

// Epochs without any target leave the batch accumulators empty: the update
// at the next epoch start is skipped (nothing to apply) and training runs
// its epochs with the weights as they were; the first epoch with targets
// then trains as usual.
TEST(BatchTrainers, EpochsWithoutTargetsSkipTheUpdate) {
    // The two batch-style trainers, checked on data that has no targets at all.
    const std::vector<TrainerCase> cases = {
        {"batch back-propagation",
         [](const TrainerImpl::Config& in_base, unsigned) {
             BackPropagationTrainer::Config c;
             static_cast<TrainerImpl::Config&>(c) = in_base;
             c.m_dMomentum = 0.5;
             return configured<BackPropagationTrainer>(c);
         }},
        {"rprop",
         [](const TrainerImpl::Config& in_base, unsigned) {
             RpropTrainer::Config c;
             static_cast<TrainerImpl::Config&>(c) = in_base;
             return configured<RpropTrainer>(c);
         }},
    };
    for (const TrainerCase& c : cases) {
        SCOPED_TRACE(c.szName);
        LogCapture capture;
        TrainerImpl::Config base;
        base.m_uiMaxEpoch = 4;
        std::unique_ptr<TrainerImpl> pTrainer = c.make(base, 4);
        Handle<TrainableNeuralNet> hNet = NNetTest::makeNet(2, {2, 1}, {AF::SIGMOID, AF::SIGMOID}, 3);
        std::unique_ptr<NeuralNet> pBefore(dynamic_cast<NeuralNet*>(hNet->clone()));
        pTrainer->setNeuralNet(hNet);
        // Both patterns carry an empty target vector.
        CountedObjPtr<Telvaro::MachineLearning::DataGenerator> pGen =
            NNetTest::generatorOf({{{0.0, 1.0}, {}}, {{1.0, 0.0}, {}}});
        pTrainer->setDataGenerator(pGen);
        EXPECT_TRUE(pTrainer->train());
        EXPECT_EQ(4u, pTrainer->getNumEpochs());
        DoubleVector a, b;
        ASSERT_TRUE(hNet->propagate(DoubleVector{1, 0}, a));
        ASSERT_TRUE(pBefore->propagate(DoubleVector{1, 0}, b));
        EXPECT_EQ(b, a);
        // The update is skipped rather than attempted, so no update failure is logged.
        EXPECT_FALSE(capture.contains("", "Could not update weights for neural network")) << capture.dump();

        // With targets the same trainer moves the weights.
        static_cast<NNetTest::VectorGenerator&>(*pGen).m_v = NNetTest::xorSamples();
        EXPECT_TRUE(pTrainer->train());
        ASSERT_TRUE(hNet->propagate(DoubleVector{1, 0}, a));
        // The weights now move away from the untouched start.
        EXPECT_NE(b, a);
    }
}

// Online learning's gradient stop test looks at the size of the gradient:
// a pattern far from its target (large gradient of either sign) never stops
// training on a small threshold, whichever way the error points.
TEST(BackPropagation, OnlineGradientStopLooksAtMagnitudes) {
    // With input 4 the sigmoid sits far from target 0 and from target 1 alike, so the gradient is
    // large with either sign.
    for (double dTarget : {0.0, 1.0}) {
        SCOPED_TRACE(dTarget);
        Handle<TrainableNeuralNet> hNet = NNetTest::makeNet(1, {1}, {AF::SIGMOID}, 5);
        BackPropagationTrainer trainer;
        trainer.setSnapshotDirectory(scratch());
        BackPropagationTrainer::Config config;
        config.m_eLearningType = BackPropagationTrainer::ONLINE;
        config.m_dLearningRate = 0.01;
        // The small rate keeps the gradient large through all 5 epochs, so the 1e-4 threshold
        // never stops training and the full 5 epochs run.
        config.m_dGradStopThreshold = 1e-4;
        config.m_uiMaxEpoch = 5;
        ASSERT_TRUE(trainer.configure(config));
        trainer.setNeuralNet(hNet);
        trainer.setDataGenerator(NNetTest::generatorOf({{DoubleVector{4.0}, DoubleVector{dTarget}}}));
        ASSERT_TRUE(trainer.train());
        EXPECT_EQ(5u, trainer.getNumEpochs());
    }
}

// A network whose error along the search direction has its minimum, a
// kink, exactly at the current weights: every line search returns a step of
// 0.  The direction must stay usable (no 0 * (1 / 0)), so the weights stay
// finite however long training goes on.
class KinkNet : public TrainableNeuralNet {
public:
    // One input and one output: it outputs sqrt(|w|) and always reports a gradient of 1. The error
    // along any direction therefore has its minimum at the kink w = 0.
    unsigned long getNumInput() const override { return 1; }
    unsigned long getNumOutput() const override { return 1; }
    std::ostream& write(std::ostream& out) const override { return out << m_dW; }
    bool propagate(const double*, const double*, DoubleVector& out) const override {
        out = DoubleVector{std::sqrt(std::fabs(m_dW))};
        return true;
    }
    using NeuralNet::propagate;
    bool propagateForTraining(const double* b, const double* e, DoubleVector& out) override { return propagate(b, e, out); }
    bool computeGradient(const DoubleVector&, DoubleVector& out) const override {
        out = DoubleVector{1.0};
        return true;
    }
    // Adds the step to w and refuses any vector that is not one element long.
    bool updateWeights(const DoubleVector& d) override {
        if (d.size() != 1) return false;
        m_dW += d[0];
        return true;
    }
    // Lets the trainer's divergence check see a non-finite w.
    bool hasFiniteWeights() const override { return std::isfinite(m_dW); }
    // The descent interface always refuses.
    bool descend(const DoubleVector&, double) override { return false; }
    bool getLastDescent(DoubleVector&) const override { return false; }
    // XML reading and writing do nothing, leaving the stream as it was.
    std::istream& readXML(std::istream& in) override { return in; }
    std::ostream& writeXML(std::ostream& out) const override { return out; }
    // The copy carries the current m_dW.
    Telvaro::Cloneable* clone() const override { return new KinkNet(*this); }
    // Starts exactly at the kink.
    double m_dW = 0.0;
};

TEST(ConjugateGradient, ZeroStepKeepsAUsableDirection) {
    KinkNet* pNet = new KinkNet;
    Handle<TrainableNeuralNet> hNet(pNet);
    ConjugateGradientTrainer trainer;
    trainer.setSnapshotDirectory(scratch());
    ConjugateGradientTrainer::Config config;
    config.m_bExtendedConfig = true;
    // With the relative-error stop at 0 the run is expected to go the full 200 epochs without
    // stopping early on lack of progress.
    config.m_dErrRelStopThreshold = 0.0;
    config.m_uiMaxEpoch = 200;
    ASSERT_TRUE(trainer.configure(config));
    trainer.setNeuralNet(hNet);
    // One pattern with input 0 and target 0: the output sqrt(|w|) is smallest, and matches the
    // target, at w = 0.
    trainer.setDataGenerator(NNetTest::generatorOf({{{0.0}, {0.0}}}));
    ASSERT_TRUE(trainer.train());
    // At least 200 epochs run, and w never leaves 0.
    EXPECT_LE(200u, trainer.getNumEpochs());
    EXPECT_EQ(0.0, pNet->m_dW);
}

} // namespace
