// The trainer frame: epoch loop, statistics, reports, snapshots and the
// common stop tests.
#include "NNetArchive.h"
#include "NNetTraceScope.h"

#include <telvaro/Logger.h>
#include <telvaro/NNetTrainer.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/string.hpp>

#include <strings.h>
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.trainer")

namespace {

// These strings are the element names of the base trainer config in the archive.
const Telvaro::NeuralNetwork::ArchiveName::Name cMAX_EPOCH = "m_uiMaxEpoch";
const Telvaro::NeuralNetwork::ArchiveName::Name cNB_EPOCHS_BETWEEN_REPORTS = "m_uiNbEpochsBetweenReports";
const Telvaro::NeuralNetwork::ArchiveName::Name cERR_STOP_THRESHOLD = "m_dErrStopThreshold";
const Telvaro::NeuralNetwork::ArchiveName::Name cERROR_FUNCTION = "ErrorFunction";
const Telvaro::NeuralNetwork::ArchiveName::Name cPRINT_CLASSIFICATION_ERROR = "m_bPrintClassificationError";

// The index of each name is the matching TrainerType value, which both conversions below rely on,
// along with the count of three.
const char* const cTRAINER_NAMES[] = {"BACKPROPAGATION", "CONJUGATE_GRADIENT", "RPROP"};
const char* const cSNAPSHOT_TREE = "neuralnet-X-epochs";
const char* const cHYPHENS = "-----------------------------------------------";

} // namespace

namespace Telvaro {
namespace NeuralNetwork {

using MachineLearning::ErrorFunction;

// For example, RPROP is 2 and maps to "RPROP"; any value outside 0..2 gets a marker string
// instead.
const char* Trainer::getTrainerTypeString(TrainerType in_eType) {
    const int i = static_cast<int>(in_eType);
    if (i < 0 || i > 2) return "???Trainer_TrainerType???";
    return cTRAINER_NAMES[i];
}

// Matching ignores case, so "rprop" gives RPROP. Null or unknown text gives an invalid Fallible.
Fallible<Trainer::TrainerType> Trainer::parseTrainerType(const char* in_szText) {
    for (int i = 0; in_szText && i < 3; ++i)
        if (strcasecmp(in_szText, cTRAINER_NAMES[i]) == 0) return Fallible<TrainerType>(static_cast<TrainerType>(i));
    return Fallible<TrainerType>();
}

// Epoch summaries go to their own logger name so their level can be set apart from the trainer's.
// Logging is allowed until cacheEpoch first decides.
SummaryLogger::SummaryLogger() : CachedLLLogger("voxmantle.ml.nnet.trainer.summary"), m_bLogThisEpoch(true) {}

SummaryLogger::~SummaryLogger() {}

// The default epoch limit is the largest 64-bit value, and reports come every epoch. An error
// threshold of 0 never stops training, because 0 is never greater than an absolute value.
TrainerImpl::Config::Config()
    : m_uiMaxEpoch(~std::uint64_t(0)), m_uiNbEpochsBetweenReports(1), m_dErrStopThreshold(0.0),
      m_eErrorFunctionType(ErrorFunction::LEAST_SQUARE), m_bPrintClassificationError(false) {}

template <class Archive>
void TrainerImpl::Config::save(Archive& ar, const unsigned int) const {
    ar << boost::serialization::make_nvp(cMAX_EPOCH, m_uiMaxEpoch);
    ar << boost::serialization::make_nvp(cNB_EPOCHS_BETWEEN_REPORTS, m_uiNbEpochsBetweenReports);
    ar << boost::serialization::make_nvp(cERR_STOP_THRESHOLD, m_dErrStopThreshold);
    // The error function is stored by its name string, not by its enum number.
    const std::string strType = ErrorFunction::getErrorFuncTypeString(m_eErrorFunctionType);
    ar << boost::serialization::make_nvp(cERROR_FUNCTION, strType);
    ar << boost::serialization::make_nvp(cPRINT_CLASSIFICATION_ERROR, m_bPrintClassificationError);
}

template <class Archive>
void TrainerImpl::Config::load(Archive& ar, const unsigned int) {
    ar >> boost::serialization::make_nvp(cMAX_EPOCH, m_uiMaxEpoch);
    ar >> boost::serialization::make_nvp(cNB_EPOCHS_BETWEEN_REPORTS, m_uiNbEpochsBetweenReports);
    ar >> boost::serialization::make_nvp(cERR_STOP_THRESHOLD, m_dErrStopThreshold);
    std::string strType;
    ar >> boost::serialization::make_nvp(cERROR_FUNCTION, strType);
    const Fallible<ErrorFunction::ErrorFunctionType> type = ErrorFunction::parseErrorFuncType(strType.c_str());
    // An unknown name throws, which aborts loading of the whole config.
    if (!type.isValid()) throw ExceptionWithMsg("failed to parse ErrorFunction");
    m_eErrorFunctionType = type.value();
    ar >> boost::serialization::make_nvp(cPRINT_CLASSIFICATION_ERROR, m_bPrintClassificationError);
}

template void TrainerImpl::Config::save(boost::archive::polymorphic_oarchive&, const unsigned int) const;
template void TrainerImpl::Config::load(boost::archive::polymorphic_iarchive&, const unsigned int);

// The epoch count starts at zero, and the error-function check is pending until the first pattern
// with a target.
TrainerImpl::TrainerImpl()
    : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()), m_uiNumEpochs(0), m_bErrorFunctionChecked(false) {
    refreshLogLevels();
    TELVARO_TRACE_SCOPE(m_logger, "TrainerImpl ctor");
}

TrainerImpl::~TrainerImpl() { TELVARO_TRACE_SCOPE(m_logger, "TrainerImpl dtor"); }

// Both loggers cache their level, so this is called at construction and at the start of each
// training run.
void TrainerImpl::refreshLogLevels() {
    m_logger.refreshCachedLogLevel();
    m_summaryLogger.refreshCachedLogLevel();
}

// If the clock cannot be read, -1 seconds is returned.
ACE_Time_Value TrainerImpl::now() {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return ACE_Time_Value(-1, 0);
    return ACE_Time_Value(tv);
}

bool TrainerImpl::configure(CountedObjPtr<Config> in_pConfig) {
    TELVARO_TRACE_SCOPE(m_logger, "TrainerImpl::configure");
    if (in_pConfig.isNull()) {
        Assertion(false, "! in_pConfig.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    m_pConfig = in_pConfig;
    // The report test divides the epoch number by the interval.
    if (m_pConfig->m_uiNbEpochsBetweenReports == 0) {
        TELVARO_LOG_ERROR(m_logger, "m_uiNbEpochsBetweenReports must be at least 1");
        return false;
    }
    // An unknown type returns false before any statistics object is made.
    switch (m_pConfig->m_eErrorFunctionType) {
    case ErrorFunction::LEAST_SQUARE: m_pErrorFunction = new MachineLearning::LSEErrorFunction; break;
    case ErrorFunction::MEAN_SQUARE: m_pErrorFunction = new MachineLearning::MSEErrorFunction; break;
    case ErrorFunction::SUM_SQUARE: m_pErrorFunction = new MachineLearning::SSEErrorFunction; break;
    case ErrorFunction::CROSS_ENTROPY: m_pErrorFunction = new MachineLearning::CEErrorFunction; break;
    case ErrorFunction::MULTIPLE_CROSS_ENTROPY: m_pErrorFunction = new MachineLearning::MCEErrorFunction; break;
    default: return false;
    }
    if (m_pConfig->m_bPrintClassificationError) {
        m_pTrainingSetStats = new ClassifierTesterStats;
        m_pValidationSetStats = new ClassifierTesterStats;
    } else {
        m_pTrainingSetStats = new TesterStats;
        m_pValidationSetStats = new TesterStats;
    }
    // Training and validation stats share one function object, held at index 0, which
    // getTrainingSetMeanError reads.
    m_pTrainingSetStats->addErrorFunction(m_pErrorFunction);
    m_pValidationSetStats->addErrorFunction(m_pErrorFunction);
    return true;
}

void TrainerImpl::setDataGenerator(const CountedObjPtr<MachineLearning::DataGenerator>& in_pGen) {
    m_pDataGenerator = in_pGen;
}

void TrainerImpl::setValidationDataGenerator(const CountedObjPtr<MachineLearning::DataGenerator>& in_pGen) {
    m_pValidationDataGenerator = in_pGen;
}

// A new network gets its output checked against the error function again on its first pattern with
// a target.
void TrainerImpl::setNeuralNet(Handle<TrainableNeuralNet> in_hNet) {
    m_pNeuralNetToTrain = in_hNet;
    m_bErrorFunctionChecked = false;
}

// The network being trained is returned as it stands; no separate best copy is kept.
NeuralNet* TrainerImpl::getBestNeuralNet() const { return m_pNeuralNetToTrain.get(); }

double TrainerImpl::getTrainingSetMeanError() const {
    if (m_pTrainingSetStats.isNull() || m_pTrainingSetStats->getNumError() == 0) {
        Assertion(false, "m_pTrainingSetStats->getNumError() > 0", m_logger, __FILE__, __LINE__);
        return 0.0;
    }
    // The mean is the sum of function 0 over the patterns counted; for example, 12.0 over 400
    // patterns gives 0.03.
    return m_pTrainingSetStats->getCumulErrors()[0] / static_cast<double>(m_pTrainingSetStats->getNumData());
}

// The data generator, the network and a successful configure are all required. Each epoch is
// preceded by stopCondition and cacheEpoch and followed by a finite-weight check, and atExit runs
// even after a failed epoch.
bool TrainerImpl::standardTrain(const char* in_szScope) {
    TELVARO_TRACE_SCOPE(m_logger, in_szScope);
    refreshLogLevels();
    if (m_pDataGenerator.isNull()) {
        Assertion(false, "!m_pDataGenerator.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (m_pNeuralNetToTrain.isNull()) {
        Assertion(false, "!m_pNeuralNetToTrain.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (m_pConfig.isNull() || m_pTrainingSetStats.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "the trainer is not configured");
        return false;
    }
    const ACE_Time_Value start = now();
    m_uiNumEpochs = 0;
    bool bOk = true;
    // The stop test comes before each epoch, so a maximum of 0 runs no epoch at all.
    while (!stopCondition()) {
        cacheEpoch();
        if (!doEpoch() || !weightsStayFinite()) {
            bOk = false;
            break;
        }
    }
    const bool bExit = atExit(start);
    return bOk && bExit;
}

// startOfEpoch may be overridden; the Rprop trainer applies its batch update there. A failing
// processData leaves the epoch uncounted and skips endOfEpoch.
bool TrainerImpl::doEpoch() {
    TELVARO_NNET_TRACE_SCOPE(m_logger, "TrainerImpl::doEpoch");
    if (!startOfEpoch()) return false;
    if (m_pDataGenerator.isNull()) {
        Assertion(false, "! m_pDataGenerator.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (!m_pDataGenerator->gotoStart()) {
        TELVARO_LOG_ERROR(m_logger, "Cannot go to the start of the data set");
        return false;
    }
    while (m_pDataGenerator->generateNext()) {
        // A pattern whose input cannot be read is skipped, not treated as an error.
        if (!m_pDataGenerator->getInput(m_vPatternInput)) continue;
        // Because the target is cleared first, a pattern without a target arrives at processData
        // with an empty vector, which processData tests for.
        m_vPatternTarget.clear();
        m_pDataGenerator->getTarget(m_vPatternTarget);
        if (!processData()) return false;
    }
    if (!endOfEpoch()) return false;
    // The count is raised only after endOfEpoch, so endOfEpoch sees the zero-based index of the
    // epoch just run.
    ++m_uiNumEpochs;
    return true;
}

bool TrainerImpl::startOfEpoch() {
    if (m_pTrainingSetStats.isNull()) {
        Assertion(false, "! m_pTrainingSetStats.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    // The stats are reset so they cover one epoch only.
    m_pTrainingSetStats->reset();
    return true;
}

void TrainerImpl::cacheEpoch() {
    const std::uint64_t uiEvery = m_pConfig->m_uiNbEpochsBetweenReports;
    // Every epoch reports by default: no division then.
    m_summaryLogger.m_bLogThisEpoch = uiEvery == 1 || (uiEvery != 0 && m_uiNumEpochs % uiEvery == 0) ||
                                      m_uiNumEpochs == m_pConfig->m_uiMaxEpoch - 1;
}

bool TrainerImpl::postPropagation(const Math::DoubleVector& in_vOutput, const Math::DoubleVector& in_vTarget) {
    // The first pattern of each logged epoch is printed at DEBUG. The return value of update is
    // not used here.
    if (m_pTrainingSetStats->getNumData() == 0 && m_summaryLogger.m_bLogThisEpoch) {
        TELVARO_LOG_DEBUG(m_summaryLogger, "New epoch, Target: " << in_vTarget << ", Result: " << in_vOutput);
    }
    m_pTrainingSetStats->update(in_vOutput, in_vTarget);
    // The compatibility check runs once per network.
    if (m_bErrorFunctionChecked) return true;
    double dSum = 0.0;
    for (double d : in_vOutput) dSum += d;
    const double a = std::fabs(dSum - 1.0);
    const std::size_t n = in_vOutput.size();
    const ErrorFunction::ErrorFunctionType t = m_pConfig->m_eErrorFunctionType;
    bool bAccepted = true;
    // Outputs summing to within 1e-4 of 1 must use a cross-entropy type: with 2 outputs only
    // CROSS_ENTROPY is accepted, and with more only MULTIPLE_CROSS_ENTROPY. A single output
    // accepts any type. For example, {0.3, 0.7} with LEAST_SQUARE is refused.
    if (a < 0.0001) {
        if (n == 2)
            bAccepted = t == ErrorFunction::CROSS_ENTROPY;
        else if (n > 2)
            bAccepted = t == ErrorFunction::MULTIPLE_CROSS_ENTROPY;
    } else if (a > 0.0001) {
        // Outputs whose sum is off by more than 1e-4, such as {0.2, 0.5}, which is off by 0.3,
        // refuse both cross-entropy types. A difference of exactly 1e-4 accepts any type.
        bAccepted = t != ErrorFunction::CROSS_ENTROPY && t != ErrorFunction::MULTIPLE_CROSS_ENTROPY;
    }
    if (!bAccepted) {
        TELVARO_LOG_ERROR(m_logger, "The error function choosen for training is not compatible with the neural network "
                                    "to train. Exiting...");
        return false;
    }
    m_bErrorFunctionChecked = true;
    return true;
}

// The largest absolute entry is both returned through out_dMaxGradient and tested; for example,
// {0.002, -0.01} gives 0.01.
bool TrainerImpl::gradientStopReached(double in_dThreshold, const Math::DoubleVector& in_vGradient,
                                      double& out_dMaxGradient) {
    out_dMaxGradient = 0.0;
    for (double d : in_vGradient) out_dMaxGradient = std::max(out_dMaxGradient, std::fabs(d));
    return gradientStopReached(in_dThreshold, out_dMaxGradient);
}

bool TrainerImpl::gradientStopReached(double in_dThreshold, double in_dMaxGradient) {
    if (m_summaryLogger.m_bLogThisEpoch) {
        TELVARO_LOG_DEBUG(m_summaryLogger, "Max gradient is: " << in_dMaxGradient);
    }
    // Training stops once the largest gradient is at or below the threshold.
    if (in_dThreshold < in_dMaxGradient) return false;
    TELVARO_LOG_INFO(m_logger, "Learning has stopped because condition on gradient is fullfilled");
    return true;
}

bool TrainerImpl::stopCondition() {
    if (m_uiNumEpochs >= m_pConfig->m_uiMaxEpoch) {
        TELVARO_LOG_WARN(m_logger, "Learning has stopped because max epoch number has been reached ("
                                       << m_pConfig->m_uiMaxEpoch << " epoch(s))");
        return true;
    }
    // For example, a threshold of 0.05 against a mean error of 0.03 stops training.
    if (m_pConfig->m_dErrStopThreshold > std::fabs(getTrainingSetMeanError())) {
        TELVARO_LOG_INFO(m_logger, "Learning has stopped because condition on error is fullfilled");
        return true;
    }
    return false;
}

bool TrainerImpl::endOfEpoch() {
    // Statistics, validation and snapshot happen only on a logged epoch while the summary logger
    // passes INFO, so snapshots follow the report interval.
    if (!m_summaryLogger.m_bLogThisEpoch || !m_summaryLogger.isEnabledFor(INFO_LOG_LEVEL)) return true;
    if (!endOfEpochDataSetStatsLog(m_summaryLogger, m_uiNumEpochs)) return false;
    writeSnapshot();
    return true;
}

// The layout is neuralnet-X-epochs/<n>-epochs/neuralnet.net under the snapshot directory, or under
// the working directory when none is set.
void TrainerImpl::writeSnapshot() {
    namespace fs = std::filesystem;
    const fs::path base = m_strSnapshotDirectory.empty() ? fs::path() : fs::path(m_strSnapshotDirectory);
    const fs::path tree = base / cSNAPSHOT_TREE;
    std::error_code ec;
    // Clearing the tree at epoch 0 means a new run never mixes its snapshots with those already
    // present.
    if (m_uiNumEpochs == 0) {
        // remove_all takes a symbolic link itself away, never what it names.
        fs::remove_all(tree, ec);
        if (ec) TELVARO_LOG_ERROR(m_logger, "Failed to delete directory " << tree.string());
    }
    // Permissions are set only when this call creates the directory.
    if (fs::create_directory(tree, ec)) fs::permissions(tree, fs::perms(0755), ec);
    const fs::path epochDir = tree / (std::to_string(m_uiNumEpochs) + "-epochs");
    const std::string strPath = epochDir.string();
    ec.clear();
    // A failed creation is logged, but the write still goes ahead if a real directory is there.
    if (fs::create_directory(epochDir, ec)) {
        fs::permissions(epochDir, fs::perms(0755), ec);
    } else {
        TELVARO_LOG_ERROR(m_logger, "Failed to create directory " << strPath);
    }
    // Written only into a real folder of the tree.
    if (fs::is_symlink(fs::symlink_status(tree, ec)) || fs::is_symlink(fs::symlink_status(epochDir, ec)) ||
        !fs::is_directory(fs::symlink_status(epochDir, ec))) {
        TELVARO_LOG_ERROR(m_logger, "failed to open file for writing " << strPath << "/neuralnet.net");
        return;
    }
    // Written whole or not at all: a network the writer refuses leaves no
    // half a document behind.
    std::ostringstream document;
    if (!m_pNeuralNetToTrain->writeXML(document)) {
        TELVARO_LOG_ERROR(m_logger, "failed to serialize neural net at epoch " << m_uiNumEpochs << " to file " << strPath
                                                                              << "/neuralnet.net");
        return;
    }
    // Truncation replaces any snapshot file already present at this path.
    std::ofstream out((epochDir / "neuralnet.net").string(), std::ios::out | std::ios::trunc);
    if (!out) {
        TELVARO_LOG_ERROR(m_logger, "failed to open file for writing " << strPath << "/neuralnet.net");
        return;
    }
    out << document.str();
    out.flush();
    // The flush comes before the check, so a failed write of the buffered text is detected too.
    if (!out) {
        TELVARO_LOG_ERROR(m_logger, "failed to serialize neural net at epoch " << m_uiNumEpochs << " to file " << strPath
                                                                              << "/neuralnet.net");
    }
}

// A network holding any non-finite weight ends the run as failed after the current epoch.
bool TrainerImpl::weightsStayFinite() {
    if (m_pNeuralNetToTrain->hasFiniteWeights()) return true;
    TELVARO_LOG_ERROR(m_logger, "Training diverged: after epoch " << m_uiNumEpochs
                                                                   << " the network holds weights that are not finite numbers");
    return false;
}

bool TrainerImpl::endOfEpochDataSetStatsLog(const Logger& in_logger, std::uint64_t in_uiEpoch) {
    if (!in_logger.isEnabledFor(INFO_LOG_LEVEL)) return true;
    std::ostringstream text;
    text << "Epoch " << in_uiEpoch << std::endl << cHYPHENS << std::endl << "TRAINING SET STATISTICS :\n";
    if (!m_pTrainingSetStats.isNull()) text << *m_pTrainingSetStats;
    text << std::endl << cHYPHENS;
    // With a validation generator set, the current weights are tested over the whole validation
    // set on every logged epoch, and failures are not logged per pattern.
    if (!m_pValidationDataGenerator.isNull()) {
        if (m_pValidationSetStats.isNull()) {
            Assertion(false, "! m_pValidationSetStats.isNull()", m_logger, __FILE__, __LINE__);
            return false;
        }
        m_pValidationSetStats->reset();
        Tester tester;
        if (m_pNeuralNetToTrain.isNull() ||
            !tester.test(*m_pNeuralNetToTrain, *m_pValidationDataGenerator, *m_pValidationSetStats, false)) {
            TELVARO_LOG_ERROR(m_logger, "failed to compute error on test set");
            return false;
        }
        text << std::endl
             << cHYPHENS << std::endl
             << "VALIDATION SET STATISTICS :\n"
             << *m_pValidationSetStats << std::endl
             << cHYPHENS;
    }
    TELVARO_LOG_INFO(in_logger, text.str());
    return true;
}

bool TrainerImpl::atExit(ACE_Time_Value in_trainingStart) {
    TELVARO_TRACE_SCOPE(m_logger, "TrainerImpl::exit()");
    // The elapsed time is taken before the final statistics, so the validation pass in the final
    // log is not counted in it.
    ACE_Time_Value elapsed = now() - in_trainingStart;
    TELVARO_LOG_INFO(m_logger, "Training completed after " << m_uiNumEpochs << " epoch(s). Total training time : "
                                                           << elapsed.sec() << " sec " << elapsed.usec() << " usec");
    // Without an epoch there is no mean: 0 is reported.
    const double dMeanUs =
        m_uiNumEpochs == 0
            ? 0.0
            : (static_cast<double>(elapsed.sec()) * 1e6 + static_cast<double>(elapsed.usec())) *
                  (1.0 / static_cast<double>(m_uiNumEpochs));
    // Microseconds are split into seconds and a remainder; for example, 2345678 us becomes 2 s
    // 345678 us.
    ACE_Time_Value mean(static_cast<time_t>(dMeanUs / 1e6),
                        static_cast<suseconds_t>(std::fmod(dMeanUs, 1e6)));
    TELVARO_LOG_INFO(m_logger, "Mean time by epoch is : " << mean.sec() << " sec " << mean.usec() << " usec");
    // The final statistics go to the file logger, not the summary logger. They are labelled with
    // the last completed epoch and use the training stats that epoch left.
    return endOfEpochDataSetStatsLog(*fileScopeLogger(), m_uiNumEpochs == 0 ? 0 : m_uiNumEpochs - 1);
}

} // namespace NeuralNetwork
} // namespace Telvaro

// Registers the base trainer config so it can be serialized through a base pointer.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::NeuralNetwork::TrainerImpl::Config)
