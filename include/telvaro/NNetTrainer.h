// Training of feed-forward networks: the Trainer interface the trainer
// application drives, and TrainerImpl, the frame the three trainers
// (back-propagation, conjugate gradient, Rprop) build on.  The frame runs
// epochs (one pass over every training pattern), keeps the training and
// validation statistics, writes a report and a snapshot of the network at
// reporting epochs and applies the common stop tests (maximum epochs, mean
// error below a threshold).
//
//   BackPropagationTrainer trainer;
//   trainer.configure(config);            // false: settings refused
//   trainer.setNeuralNet(hNet);
//   trainer.setDataGenerator(pTraining);
//   if (!trainer.train()) ...             // an epoch failed
//
// Snapshots: at each reporting epoch N the network is written to
// <snapshot folder>/neuralnet-X-epochs/N-epochs/neuralnet.net (the X is a
// literal letter); the first epoch of a run removes the tree of the
// previous run.  The snapshot folder is the process's current directory
// unless setSnapshotDirectory names another; the process's directory is
// never changed.
//
// Per-epoch lines go to "voxmantle.ml.nnet.trainer.summary", the rest to
// "voxmantle.ml.nnet.trainer".  Runs on the caller's thread; not locked.
#ifndef TELVARO_NNETTRAINER_H
#define TELVARO_NNETTRAINER_H

#include <telvaro/Assertion.h>
#include <telvaro/CachedLLLogger.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/Handle.h>
#include <telvaro/MLDataGenerator.h>
#include <telvaro/MLErrorFunction.h>
#include <telvaro/NNetNeuralNet.h>
#include <telvaro/NNetTester.h>
#include <telvaro/NoSizeMemAllocatorT.h>
#include <telvaro/Object.h>
#include <telvaro/ObjectWithLogger.h>

#include <ace/Time_Value.h>

#include <boost/serialization/export.hpp>
#include <boost/serialization/split_member.hpp>

#include <cstdint>
#include <string>

namespace Telvaro {
namespace NeuralNetwork {

class Trainer : public virtual Object {
public:
    enum TrainerType { BACKPROPAGATION = 0, CONJUGATE_GRADIENT = 1, RPROP = 2 };

    // "BACKPROPAGATION", "CONJUGATE_GRADIENT", "RPROP";
    // "???Trainer_TrainerType???" for any other value.
    static const char* getTrainerTypeString(TrainerType in_eType);
    // Case-insensitive; invalid for any other text.
    static Fallible<TrainerType> parseTrainerType(const char* in_szText);

    ~Trainer() override {}
    virtual void setDataGenerator(const CountedObjPtr<MachineLearning::DataGenerator>& in_pGen) = 0;
    virtual void setValidationDataGenerator(const CountedObjPtr<MachineLearning::DataGenerator>& in_pGen) = 0;
    virtual void setNeuralNet(Handle<TrainableNeuralNet> in_hNet) = 0;
    // True when every epoch of the run succeeded.
    virtual bool train() = 0;
    // The network being trained (not owned by the caller), or null.
    virtual NeuralNet* getBestNeuralNet() const = 0;
    virtual std::uint64_t getNumEpochs() const = 0;
};

inline constexpr char s_szTrainerConfigAccount[] = "TrainerImpl::Config";

// The per-epoch report logger with the flag saying whether the current
// epoch is a reporting one.
class SummaryLogger : public CachedLLLogger {
public:
    SummaryLogger();
    ~SummaryLogger() override;
    bool m_bLogThisEpoch;
};

class TrainerImpl : public virtual Trainer, public ObjectWithLogger<CachedLLLogger> {
public:
    class Config : public virtual Object, public NoSizeMemAllocatorT<s_szTrainerConfigAccount> {
    public:
        Config();
        ~Config() override {}
        // "m_uiMaxEpoch", "m_uiNbEpochsBetweenReports",
        // "m_dErrStopThreshold", "ErrorFunction" (its text),
        // "m_bPrintClassificationError".
        template <class Archive>
        void save(Archive& ar, const unsigned int in_uiVersion) const;
        template <class Archive>
        void load(Archive& ar, const unsigned int in_uiVersion);
        BOOST_SERIALIZATION_SPLIT_MEMBER()

        std::uint64_t m_uiMaxEpoch;
        // Must be at least 1: configure refuses 0.
        std::uint64_t m_uiNbEpochsBetweenReports;
        double m_dErrStopThreshold;
        MachineLearning::ErrorFunction::ErrorFunctionType m_eErrorFunctionType;
        bool m_bPrintClassificationError;
    };

    TrainerImpl();
    ~TrainerImpl() override;

    // False (with the settings kept but nothing else changed) for an empty
    // record, a report interval of 0 or an error function that cannot
    // train (CLASSIFICATION).
    bool configure(CountedObjPtr<Config> in_pConfig);

    void setDataGenerator(const CountedObjPtr<MachineLearning::DataGenerator>& in_pGen) override;
    void setValidationDataGenerator(const CountedObjPtr<MachineLearning::DataGenerator>& in_pGen) override;
    void setNeuralNet(Handle<TrainableNeuralNet> in_hNet) override;
    NeuralNet* getBestNeuralNet() const override;
    std::uint64_t getNumEpochs() const override { return m_uiNumEpochs; }

    // Mean error of the training set in the last epoch (first error function).
    double getTrainingSetMeanError() const;
    const TesterStats* getTrainingSetStats() const { return m_pTrainingSetStats.get(); }
    const TesterStats* getValidationSetStats() const { return m_pValidationSetStats.get(); }

    // Where the snapshot tree goes (default: the current directory).
    void setSnapshotDirectory(const std::string& in_strDirectory) { m_strSnapshotDirectory = in_strDirectory; }
    const std::string& getSnapshotDirectory() const { return m_strSnapshotDirectory; }

protected:
    virtual bool doEpoch();
    virtual bool startOfEpoch();
    virtual bool processData() = 0;
    virtual bool endOfEpoch();
    virtual bool stopCondition();
    virtual bool atExit(ACE_Time_Value in_trainingStart);

    // The standard training run of the back-propagation and Rprop trainers.
    bool standardTrain(const char* in_szScope);
    void refreshLogLevels();
    static ACE_Time_Value now();

    // Marks the coming epoch as a reporting one or not.
    void cacheEpoch();
    void cacheEpoch(bool in_bLogThisEpoch) { m_summaryLogger.m_bLogThisEpoch = in_bLogThisEpoch; }
    // Statistics of one propagated pattern and the check of the error
    // function against the network's outputs.
    bool postPropagation(const Math::DoubleVector& in_vOutput, const Math::DoubleVector& in_vTarget);
    bool endOfEpochDataSetStatsLog(const Logger& in_logger, std::uint64_t in_uiEpoch);
    // Writes the snapshot of the epoch; failures are logged only.
    void writeSnapshot();
    // False, with an ERROR, when the network's weights are no longer all
    // finite numbers: the run diverged and its network is worth nothing.
    bool weightsStayFinite();
    // The gradient stop test of the gradient trainers: the largest
    // magnitude of in_vGradient goes to out_dMaxGradient (DEBUG on the
    // summary logger in a reporting epoch); true (INFO) when it is at most
    // in_dThreshold.
    bool gradientStopReached(double in_dThreshold, const Math::DoubleVector& in_vGradient, double& out_dMaxGradient);
    // The same test on a largest magnitude already known.
    bool gradientStopReached(double in_dThreshold, double in_dMaxGradient);

    CountedObjPtr<MachineLearning::DataGenerator> m_pDataGenerator;
    CountedObjPtr<MachineLearning::DataGenerator> m_pValidationDataGenerator;
    CountedObjPtr<TesterStats> m_pTrainingSetStats;
    CountedObjPtr<TesterStats> m_pValidationSetStats;
    Handle<TrainableNeuralNet> m_pNeuralNetToTrain;
    CountedObjPtr<MachineLearning::ErrorFunction> m_pErrorFunction;
    CountedObjPtr<Config> m_pConfig;
    std::uint64_t m_uiNumEpochs;
    SummaryLogger m_summaryLogger;
    Math::DoubleVector m_vPatternInput;
    Math::DoubleVector m_vPatternOutput;
    Math::DoubleVector m_vPatternTarget;
    bool m_bErrorFunctionChecked;
    std::string m_strSnapshotDirectory;
};

} // namespace NeuralNetwork
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::NeuralNetwork::TrainerImpl::Config, "NNetTrainerImplConfig")

#endif
