// The HMM-based sequence detector with the settings the tone classifier uses.
#include <telvaro/ml/HMMBasedSequenceDetector.h>

#include <telvaro/Logger.h>

// Created when the library is loaded; the detector logs through its own logger.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.TvroSequenceDetector")

namespace Telvaro {
namespace MachineLearning {

namespace {
// A sounding element heard in no window costs log(1e-4) = -9.2 against the
// score threshold of -50: the two windows that straddle the elements of a
// gapless sequence (the special-information tones) cost -18.4, while a
// few windows more end the path.
const double kElementEmissionFloor = 1e-4;
// Frames that explain the audio at exp(-1) = 0.37 or better on average keep
// a path alive however long it lasts (a tone of a minute heard at 0.9).
const double kLogScoreCredit = 1.0;
} // namespace

TvroSequenceDetector::TvroSequenceDetector() : HMMBasedSequenceDetector(true) {
    setScoreType(SequenceDurationScore::MIN);
    setDurationType(SequenceDurationScore::MEAN_AND_DEVIATION);
    setHMMScoreType(VITERBI_FINAL_STATE);
    setElementEmissionFloor(kElementEmissionFloor);
    setLogScoreCredit(kLogScoreCredit);
}

void TvroSequenceDetector::appendToLogger(const char* in_szSuffix) {
    const std::string strName = getLogger().getName() + "." + (in_szSuffix ? in_szSuffix : "");
    m_logger = CachedLLLogger(strName);
    m_logger.setCachedLogLevel(NOT_SET_LOG_LEVEL);
}

TvroSequenceDetector* TvroSequenceDetector::clone() const { return new TvroSequenceDetector(*this); }

} // namespace MachineLearning
} // namespace Telvaro
