// The periodic HMM-based sequence detector with the settings the tone
// classifier uses.
#include <telvaro/ml/HMMBasedPeriodicSequenceDetector.h>

#include <telvaro/Logger.h>

// Created when the library is loaded; the detector logs through its own logger.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.TvroPeriodicSequenceDetector")

namespace Telvaro {
namespace MachineLearning {

TvroPeriodicSequenceDetector::TvroPeriodicSequenceDetector() : HMMBasedPeriodicSequenceDetector() {
    setScoreType(SequenceDurationScore::MIN);
    setDurationType(SequenceDurationScore::MEAN_AND_DEVIATION);
    setHMMScoreType(VITERBI_STATE);
    // As the plain detector's (TvroSequenceDetector.cpp): a cadence heard
    // for minutes below probability 1 keeps its path.
    setLogScoreCredit(1.0);
}

void TvroPeriodicSequenceDetector::appendToLogger(const char* in_szSuffix) {
    const std::string strName = getLogger().getName() + "." + (in_szSuffix ? in_szSuffix : "");
    m_logger = CachedLLLogger(strName);
    m_logger.setCachedLogLevel(NOT_SET_LOG_LEVEL);
}

TvroPeriodicSequenceDetector* TvroPeriodicSequenceDetector::clone() const {
    return new TvroPeriodicSequenceDetector(*this);
}

} // namespace MachineLearning
} // namespace Telvaro
