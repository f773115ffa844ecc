// Sequence detector for a sequence that repeats without end (a tone
// cadence): the HMM detector whose last element may go back to the first,
// scored over the last complete cycle of the best path.  An element list
// made of repetitions of a shorter pattern (on, short off, on, long off) is
// recognised when the model is built, so that a cycle can be scored in each
// of its alignments when the repetitions differ in their durations.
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
    std::uint64_t m_uiSizeOfAtomicSequence;
    std::uint64_t m_uiNbOfRepetitions;
    std::uint64_t m_bSymmetricRepetitions;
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
