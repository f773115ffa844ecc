// Sequence duration score: element scores against expected durations and
// their combination into one sequence score.
#include <telvaro/ml/SequenceDurationScore.h>

#include <telvaro/Logger.h>

#include <cmath>
#include <strings.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.SequenceDurationScore")

namespace Telvaro {
namespace MachineLearning {

namespace {
// Indexed by DurationType value, so the order must follow the enum: getDurationTypeString reads it
// by value and parseDurationType turns the matching index back into the enum.
const char* const s_szDurationTypes[] = {"BOUNDED", "MEAN_AND_DEVIATION"};
// Indexed by ScoreType value from SUM to MIN, read and parsed the same way as the duration names.
const char* const s_szScoreTypes[] = {"SUM", "PRODUCT", "MEAN", "GEOMETRIC_MEAN", "MIN"};
// 1/sqrt(2*pi), the peak of the standard normal density.
const double kInvSqrt2Pi = 0.3989422804014327;
} // namespace

const char* SequenceDurationScore::getDurationTypeString(DurationType in_type) {
    // A value outside the enum gets a fixed marker string instead of an index into the table.
    if (in_type < BOUNDED || in_type > MEAN_AND_DEVIATION) return "???SequenceDurationScore::DurationType???";
    return s_szDurationTypes[in_type];
}

const char* SequenceDurationScore::getScoreTypeString(ScoreType in_type) {
    if (in_type < SUM || in_type > MIN) return "???SequenceDurationScore::ScoreType???";
    return s_szScoreTypes[in_type];
}

Fallible<SequenceDurationScore::DurationType> SequenceDurationScore::parseDurationType(const char* in_szText) {
    if (in_szText == nullptr) return Fallible<DurationType>();
    // The match ignores case; a null or unmatched text gives an empty Fallible.
    for (int i = BOUNDED; i <= MEAN_AND_DEVIATION; ++i)
        if (::strcasecmp(in_szText, s_szDurationTypes[i]) == 0) return Fallible<DurationType>(DurationType(i));
    return Fallible<DurationType>();
}

Fallible<SequenceDurationScore::ScoreType> SequenceDurationScore::parseScoreType(const char* in_szText) {
    if (in_szText == nullptr) return Fallible<ScoreType>();
    for (int i = SUM; i <= MIN; ++i)
        if (::strcasecmp(in_szText, s_szScoreTypes[i]) == 0) return Fallible<ScoreType>(ScoreType(i));
    return Fallible<ScoreType>();
}

// The score starts at 1.0 because the default MIN can only lower it from there.
SequenceDurationScore::SequenceDurationScore()
    : m_durationType(BOUNDED), m_scoreType(MIN), m_uiNbOfElementsInSeq(0), m_uiNbOfElementsScored(0), m_dScore(1.0) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "SequenceDurationScore ctor");
}

void SequenceDurationScore::setScoreType(ScoreType in_type) {
    m_scoreType = in_type;
    // Only SUM changes the start value here; reset() sets the right start value for every type.
    if (in_type == SUM) m_dScore = 0.0;
}

void SequenceDurationScore::setSequenceSize(unsigned long in_uiNbOfElementsInSeq) {
    TELVARO_ASSERT_LOG(in_uiNbOfElementsInSeq != 0, *fileScopeLogger());
    m_uiNbOfElementsInSeq = in_uiNbOfElementsInSeq;
}

bool SequenceDurationScore::reset() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "SequenceDurationScore::reset");
    m_uiNbOfElementsScored = 0;
    // The neutral start value for each fold. For MEAN the first fold, with c = 0, gives (1*0 +
    // d)/1 = d, so its start value drops out.
    m_dScore = m_scoreType == SUM ? 0.0 : 1.0;
    return true;
}

double SequenceDurationScore::stdNormalPdf(double in_dX) { return std::exp(-in_dX * in_dX * 0.5) * kInvSqrt2Pi; }

double SequenceDurationScore::scoreDurationBounded(double in_dObserved, double in_dExpected, double in_dDeviation) {
    return (in_dExpected - in_dDeviation <= in_dObserved && in_dObserved <= in_dExpected + in_dDeviation) ? 1.0 : 0.0;
}

double SequenceDurationScore::scoreDurationMeanDeviation(double in_dObserved, double in_dExpected,
                                                         double in_dDeviation) {
    // The distance from the mean in deviations, so the deviation must not be zero.
    const double dZ = (in_dObserved - in_dExpected) / in_dDeviation;
    // An element never observed whose mean lies more than one deviation away.
    if (in_dObserved == 0.0 && std::fabs(dZ) > 1.0) return 0.0;
    // The density at 0 is computed once; dividing by it makes an exact match score 1. Example:
    // observed 0.35, expected 0.3, deviation 0.05 gives z = 1 and a score of exp(-0.5) = 0.61.
    static const double dNormalize = stdNormalPdf(0.0);
    return stdNormalPdf(dZ) / dNormalize;
}

bool SequenceDurationScore::scoreSeqElement(double in_dObserved, double in_dExpected, double in_dDeviation) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "SequenceDurationScore::scoreSeqElement");
    double d;
    switch (m_durationType) {
    case BOUNDED: d = scoreDurationBounded(in_dObserved, in_dExpected, in_dDeviation); break;
    case MEAN_AND_DEVIATION: d = scoreDurationMeanDeviation(in_dObserved, in_dExpected, in_dDeviation); break;
    default: TELVARO_ASSERT_LOG(false, *fileScopeLogger()); return false;
    }
    return foldIn(d);
}

bool SequenceDurationScore::scoreOpenEndedElement(double in_dObserved, double in_dExpected, double in_dDeviation) {
    // No upper bound: any duration of at least expected minus deviation scores 1.
    return foldIn(in_dObserved >= in_dExpected - in_dDeviation ? 1.0 : 0.0);
}

bool SequenceDurationScore::foldIn(double d) {
    // The number of elements folded before this one.
    const double c = static_cast<double>(m_uiNbOfElementsScored);
    switch (m_scoreType) {
    // Each share is divided by the sequence size, so a full sequence gives the mean. Example: with
    // 3 elements scoring 1, 1 and 0, the sum is 0.667.
    case SUM: m_dScore += d / static_cast<double>(m_uiNbOfElementsInSeq); break;
    case PRODUCT: m_dScore *= d; break;
    // The running mean. After scores of 1 and 0 it is (1*1 + 0)/2 = 0.5.
    case MEAN: m_dScore = (m_dScore * c + d) / (c + 1.0); break;
    case GEOMETRIC_MEAN:
        m_dScore *= d;
        // The root is taken only at the sequence's last element; until then m_dScore holds the
        // plain product. Example: 0.25 then 1 over 2 elements gives 0.25^(1/2) = 0.5.
        if (m_uiNbOfElementsScored + 1 == m_uiNbOfElementsInSeq) m_dScore = std::pow(m_dScore, 1.0 / (c + 1.0));
        break;
    case MIN:
        if (d < m_dScore) m_dScore = d;
        break;
    default: TELVARO_ASSERT_LOG(false, *fileScopeLogger()); return false;
    }
    ++m_uiNbOfElementsScored;
    return true;
}

bool SequenceDurationScore::getScore(double& out_dScore) const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "SequenceDurationScore::getScore");
    // The score can be read only when exactly the sequence size of elements has been folded;
    // otherwise out_dScore is left untouched.
    if (m_uiNbOfElementsScored != m_uiNbOfElementsInSeq) return false;
    out_dScore = m_dScore;
    return true;
}

} // namespace MachineLearning
} // namespace Telvaro
