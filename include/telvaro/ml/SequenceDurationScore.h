// Turns the observed durations of the elements of a sequence into one score
// between 0 and 1: each element's duration is compared with its expected
// mean and deviation (BOUNDED: inside mean ± deviation or not;
// MEAN_AND_DEVIATION: exp(-z²/2)), and the element scores are folded into
// the sequence score (SUM, PRODUCT, MEAN, GEOMETRIC_MEAN or MIN).
//
// One sequence score: setSequenceSize(N), reset(), scoreSeqElement once per
// element, getScore.
#ifndef TELVARO_ML_SEQUENCEDURATIONSCORE_H
#define TELVARO_ML_SEQUENCEDURATIONSCORE_H

#include <telvaro/Assertion.h>

#include <cstdint>

namespace Telvaro {
namespace MachineLearning {

class SequenceDurationScore {
public:
    enum DurationType : std::int32_t { BOUNDED = 0, MEAN_AND_DEVIATION = 1 };
    enum ScoreType : std::int32_t { SUM = 0, PRODUCT = 1, MEAN = 2, GEOMETRIC_MEAN = 3, MIN = 4 };

    static const char* getDurationTypeString(DurationType in_type);
    static const char* getScoreTypeString(ScoreType in_type);
    // The name in any case; invalid when nothing matches.
    static Fallible<DurationType> parseDurationType(const char* in_szText);
    static Fallible<ScoreType> parseScoreType(const char* in_szText);

    // BOUNDED, MIN, no sequence size, nothing scored, running score 1.
    SequenceDurationScore();

    void setDurationType(DurationType in_type) { m_durationType = in_type; }
    // SUM also sets the running score to 0.
    void setScoreType(ScoreType in_type);
    DurationType getDurationType() const { return m_durationType; }
    ScoreType getScoreType() const { return m_scoreType; }
    // 0 raises an assertion and is stored all the same.
    void setSequenceSize(unsigned long in_uiNbOfElementsInSeq);
    bool reset();
    // Scores one element (durations in seconds) and folds it in.
    bool scoreSeqElement(double in_dObserved, double in_dExpected, double in_dDeviation);
    // Scores an element without an upper bound on its duration (a continuous
    // tone): 1 once it has lasted its minimum (expected - deviation), 0
    // before, whatever the duration type; folds it in like scoreSeqElement.
    bool scoreOpenEndedElement(double in_dObserved, double in_dExpected, double in_dDeviation);
    // True, with the score, when exactly the sequence size has been scored.
    bool getScore(double& out_dScore) const;

    static double scoreDurationBounded(double in_dObserved, double in_dExpected, double in_dDeviation);
    static double scoreDurationMeanDeviation(double in_dObserved, double in_dExpected, double in_dDeviation);
    // The standard normal density.
    static double stdNormalPdf(double in_dX);

private:
    bool foldIn(double in_dElementScore);

    DurationType m_durationType;
    ScoreType m_scoreType;
    std::uint64_t m_uiNbOfElementsInSeq;
    std::uint64_t m_uiNbOfElementsScored;
    double m_dScore;
};

} // namespace MachineLearning
} // namespace Telvaro

#endif
