// Sequence detector over a left-to-right hidden Markov model: a state
// "INITIAL" before the sequence and one state per element, each staying or
// moving on to the next.  Each frame's event probabilities are the states'
// emission probabilities; a Viterbi step finds the best state path; the time
// that path spends in each element is scored against the expected durations
// (SequenceDurationScore); the sequence probability is the HMM score times
// the duration score.
//
// The durations along the best path are kept up to date frame by frame (one
// duration vector per state, carried along the step's back-pointers), so a
// frame costs the same after an hour of tone as after a second; the result
// is the one a full back-track through the trellis gives, which
// setIncrementalPathDurations(false) selects instead.
//
// TvroSequenceDetector is the detector with the settings the tone
// classifier uses (MIN, MEAN_AND_DEVIATION, VITERBI_FINAL_STATE).
#ifndef TELVARO_ML_HMMBASEDSEQUENCEDETECTOR_H
#define TELVARO_ML_HMMBASEDSEQUENCEDETECTOR_H

#include <telvaro/markov/NonStationaryDiscreteHMM.h>
#include <telvaro/ml/SequenceDetector.h>
#include <telvaro/ml/SequenceDurationScore.h>

#include <cstdint>
#include <vector>

namespace Telvaro {
namespace MachineLearning {

class HMMBasedSequenceDetector : public SequenceDetectorImpl, public Markov::NonStationaryDiscreteHMM {
public:
    enum HMMScoreType : std::int32_t {
        FORWARD = 0,
        VITERBI = 1,
        VITERBI_STATE = 2,
        VITERBI_FINAL = 3,
        VITERBI_FINAL_STATE = 4
    };
    // Elements a detector holds at most (the model has one state more).
    static const unsigned long kMaxElements = 255;

    static const char* getHMMScoreTypeString(HMMScoreType in_type);
    static Fallible<HMMScoreType> parseHMMScoreType(const char* in_szText);

    explicit HMMBasedSequenceDetector(bool in_bStartInInitialState);
    // Copies every member; the copy gets state objects of its own.
    HMMBasedSequenceDetector(const HMMBasedSequenceDetector& in_other);
    ~HMMBasedSequenceDetector() override;

    bool setScoreType(SequenceDurationScore::ScoreType in_type);
    bool setDurationType(SequenceDurationScore::DurationType in_type);
    virtual bool setHMMScoreType(HMMScoreType in_type);
    HMMScoreType getHMMScoreType() const { return m_hmmScoreType; }
    const SequenceDurationScore& getDurationScorer() const { return m_durationScorer; }

    // Refused (ERROR, false) once the model is built or when the detector
    // already holds kMaxElements elements.
    bool addSeqElement(const char* in_szName, double in_dMeanDuration, double in_dDeviation) override;
    bool addSeqOffElement(double in_dMeanDuration, double in_dDeviation) override;
    // Forgets the frames; the built model stays.
    bool reset() override;
    HMMBasedSequenceDetector* clone() const override;

    // Builds the transitions at the first observation; false (ERROR)
    // without elements.
    virtual bool freezeHMM();
    virtual bool computeSeqProbability();
    bool newObservation_i(const Math::DoubleVector& in_vEventProba) override;

    // True (the default): durations carried along frame by frame; false: a
    // back-track over every frame since the reset, at every frame.
    void setIncrementalPathDurations(bool in_bIncremental) { m_bIncrementalPathDurations = in_bIncremental; }
    bool isHMMFrozen() const { return m_bHMMFrozen; }
    const Math::DoubleVector& getObservedDurations() const { return m_vObservedDuration; }
    const Math::DoubleVector& getExpectedDurations() const { return m_vExpectedDuration; }
    const Math::DoubleVector& getDurationDeviations() const { return m_vDurationDeviation; }
    // The least emission probability of a sounding element's state (0, the
    // default: none).  Sounding elements that follow one another without a
    // silence share the analysis window that straddles them, in which no
    // element's detector fires; a floor lets the path cross that window at
    // a small cost instead of ending there.
    void setElementEmissionFloor(double in_dFloor) { m_dElementEmissionFloor = in_dFloor; }
    double getElementEmissionFloor() const { return m_dElementEmissionFloor; }

protected:
    // The durations of the best path ending in in_uiState, by back-track or
    // from the carried table; false when that path cannot be read back.
    bool readPathDurations(unsigned long in_uiState);
    // Carries the per-state durations over the step just made.
    void updatePathDurations();
    // Whether this detector reads its durations through readPathDurations.
    bool m_bTrackPathDurations;

    SequenceDurationScore m_durationScorer;
    HMMScoreType m_hmmScoreType;
    Math::DoubleVector m_vExpectedDuration;
    Math::DoubleVector m_vDurationDeviation;
    bool m_bHMMFrozen;
    Math::DoubleVector m_vObservedDuration;
    Markov::NonStationaryDiscreteHMM::Observation m_observation;
    std::vector<unsigned long> m_vPath;
    double m_dElementEmissionFloor;

private:
    bool checkRoomForElement();

    bool m_bIncrementalPathDurations;
    // Per state, the element durations of the best path ending there (N×E),
    // whether that path can be read back, and the step they were counted in.
    Math::DoubleVector m_vPathDurations;
    Math::DoubleVector m_vPathDurationsScratch;
    std::vector<std::uint8_t> m_vPathValid;
    std::vector<std::uint8_t> m_vPathValidScratch;
    double m_dPathDurationStep;
    bool m_bPathDurationsUsable;
};

class TvroSequenceDetector : public HMMBasedSequenceDetector {
public:
    TvroSequenceDetector();
    TvroSequenceDetector(const TvroSequenceDetector& in_other) = default;
    // The logger becomes "<current name>.<suffix>" (level not cached).
    void appendToLogger(const char* in_szSuffix);
    TvroSequenceDetector* clone() const override;
};

} // namespace MachineLearning
} // namespace Telvaro

#endif
