// Sequence detector for a sequence that repeats without end (a tone
// cadence): the HMM detector whose last element may go back to the first,
// scored over the last complete cycle of the best path.  An element list
// made of repetitions of a shorter pattern (on, short off, on, long off) is
// recognised when the model is built, so that a cycle can be scored in each
// of its alignments when the repetitions differ in their durations.
//
// The model visits its elements in their order, round and round, so the last
// cycle before the current stay of a state is each element's latest complete
// stay; the detector carries those, per state, along the back-pointers of
// every step (like the non-periodic detector carries its durations), and a
// frame costs the same after an hour of tone as after a second.
//
// TvroPeriodicSequenceDetector is the detector with the settings the tone
// classifier uses (MIN, MEAN_AND_DEVIATION, VITERBI_STATE).
#ifndef TELVARO_ML_HMMBASEDPERIODICSEQUENCEDETECTOR_H
#define TELVARO_ML_HMMBASEDPERIODICSEQUENCEDETECTOR_H

#include <telvaro/ml/HMMBasedSequenceDetector.h>

#include <cstdint>

namespace Telvaro {
namespace MachineLearning {

class HMMBasedPeriodicSequenceDetector : public HMMBasedSequenceDetector {
public:
    HMMBasedPeriodicSequenceDetector();
    HMMBasedPeriodicSequenceDetector(const HMMBasedPeriodicSequenceDetector& in_other) = default;
    ~HMMBasedPeriodicSequenceDetector() override;

    // VITERBI_FINAL and VITERBI_FINAL_STATE are refused (ERROR) and replaced
    // by VITERBI_STATE; true in every case.
    bool setHMMScoreType(HMMScoreType in_type) override;
    HMMBasedPeriodicSequenceDetector* clone() const override;
    bool freezeHMM() override;
    bool computeSeqProbability() override;
    void findRepetitions();

    std::uint64_t getSizeOfAtomicSequence() const { return m_uiSizeOfAtomicSequence; }
    std::uint64_t getNbOfRepetitions() const { return m_uiNbOfRepetitions; }
    bool hasSymmetricRepetitions() const { return m_bSymmetricRepetitions != 0; }

protected:
    void updatePathDurations() override;
    // The last cycle of the best path ending in in_uiState: the element
    // durations into m_vObservedDuration, the current stay (in seconds).
    bool readLastCycle(unsigned long in_uiState, double& out_dCurrentStay);

    std::uint64_t m_uiSizeOfAtomicSequence;
    std::uint64_t m_uiNbOfRepetitions;
    std::uint64_t m_bSymmetricRepetitions;
    // Per state, along the best path ending there: each element's latest
    // complete stay (N×E, seconds), the current stay (seconds and steps) and
    // whether that path is whole.
    Math::DoubleVector m_vLastStays;
    Math::DoubleVector m_vLastStaysScratch;
    Math::DoubleVector m_vCurrentStay;
    Math::DoubleVector m_vCurrentStayScratch;
    Math::DoubleVector m_vCurrentSteps;
    Math::DoubleVector m_vCurrentStepsScratch;
    std::vector<std::uint8_t> m_vStayValid;
    std::vector<std::uint8_t> m_vStayValidScratch;
};

class TvroPeriodicSequenceDetector : public HMMBasedPeriodicSequenceDetector {
public:
    TvroPeriodicSequenceDetector();
    TvroPeriodicSequenceDetector(const TvroPeriodicSequenceDetector& in_other) = default;
    // The logger becomes "<current name>.<suffix>" (level not cached).
    void appendToLogger(const char* in_szSuffix);
    TvroPeriodicSequenceDetector* clone() const override;
};

} // namespace MachineLearning
} // namespace Telvaro

#endif
