// The HMM-based sequence detector with the settings the tone classifier uses.
#include <telvaro/ml/HMMBasedSequenceDetector.h>

#include <telvaro/Logger.h>

// Created when the library is loaded; the detector logs through its own logger.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.TvroSequenceDetector")

namespace Telvaro {
namespace MachineLearning {

TvroSequenceDetector::TvroSequenceDetector() : HMMBasedSequenceDetector(true) {
    setScoreType(SequenceDurationScore::MIN);
    setDurationType(SequenceDurationScore::MEAN_AND_DEVIATION);
    setHMMScoreType(VITERBI_FINAL_STATE);
}

void TvroSequenceDetector::appendToLogger(const char* in_szSuffix) {
    const std::string strName = getLogger().getName() + "." + (in_szSuffix ? in_szSuffix : "");
    m_logger = CachedLLLogger(strName);
    m_logger.setCachedLogLevel(NOT_SET_LOG_LEVEL);
}

TvroSequenceDetector* TvroSequenceDetector::clone() const { return new TvroSequenceDetector(*this); }

} // namespace MachineLearning
} // namespace Telvaro
