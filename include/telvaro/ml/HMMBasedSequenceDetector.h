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
// setIncrementalPathDurations(false) selects instead.  While durations are
// carried the model keeps only the latest trellis entries (its memory stays
// bounded too).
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
    // back-track over every frame since the reset, at every frame.  Set it
    // before the first frame: from then on a carrying detector keeps only
    // the latest trellis entries (setTrellisDepth(0) after the first frame
    // keeps them all), and a back-track cannot reach past them.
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
    // Marks element in_uiElement (in the order added) as lasting without an
    // upper bound (a continuous tone): it scores 1 once it has lasted its
    // minimum (mean - deviation) and keeps that score however long it goes
    // on (SequenceDurationScore::scoreOpenEndedElement).  False for an
    // element not added yet.
    bool setElementContinuous(std::size_t in_uiElement, bool in_bContinuous = true);
    // Log score given back to every state after each Viterbi step, up to the
    // best state's own loss (0, the default: none).  A shift of every state
    // by the same amount changes no path; it makes the score threshold
    // (-50) end a path only when its frames explain the audio worse than
    // exp(-credit) on average, not after so many frames of any tone below
    // probability 1: a tone heard for minutes at 0.9 stays detected.
    void setLogScoreCredit(double in_dCredit) { m_dLogScoreCredit = in_dCredit > 0.0 ? in_dCredit : 0.0; }
    double getLogScoreCredit() const { return m_dLogScoreCredit; }
    bool isElementContinuous(std::size_t in_uiElement) const {
        return in_uiElement < m_vContinuous.size() && m_vContinuous[in_uiElement] != 0;
    }
    double getElementEmissionFloor() const { return m_dElementEmissionFloor; }

protected:
    // The durations of the best path ending in in_uiState, by back-track or
    // from the carried table; false when that path cannot be read back.
    bool readPathDurations(unsigned long in_uiState);
    // Carries the per-state durations over the step just made.
    virtual void updatePathDurations();
    // Whether durations are carried (and the trellis kept short).
    bool carriesPathDurations() const { return m_bIncrementalPathDurations && m_bTrackPathDurations; }
    // Trellis entries kept while durations are carried (twice this at most).
    static constexpr std::size_t kCarriedTrellisDepth = 64;
    // Whether this detector carries its durations through updatePathDurations.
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
    // Per element: 1 when it has no upper bound on its duration.
    std::vector<std::uint8_t> m_vContinuous;
    double m_dLogScoreCredit;

    // Folds element k's observed duration into m_durationScorer.
    void scoreElement(std::size_t in_uiElement, double in_dObserved);

    bool m_bIncrementalPathDurations;

private:
    bool checkRoomForElement();

    // Per state, the element durations of the best path ending there (N×E)
    // and whether that path can be read back.
    Math::DoubleVector m_vPathDurations;
    Math::DoubleVector m_vPathDurationsScratch;
    std::vector<std::uint8_t> m_vPathValid;
    std::vector<std::uint8_t> m_vPathValidScratch;

protected:
    // The step the carried durations were counted in, and whether they hold
    // since the last reset.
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
