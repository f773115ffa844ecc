// Sequence detectors decide, frame after frame, how likely it is that a
// timed sequence of elements has just been observed (for example a tone
// cadence: tone 0.4 s, silence 0.2 s, tone 0.4 s, silence 2 s).
//
// The caller describes the sequence once (ON elements with a name, OFF
// elements for the gaps, each with a mean duration and a deviation in
// seconds), then feeds one observation per frame: the probability of each
// ON element in that frame.  An OFF element's probability is that no ON
// element is present, Π(1 - p_k).  After each frame getProbability() gives
// the probability of the sequence.
//
// SequenceDetectorImpl keeps the time step, the element list and the frame
// counter and turns each observation into one probability per element (the
// event probabilities) before handing it to the concrete detector.  One
// thread at a time.
#ifndef TELVARO_ML_SEQUENCEDETECTOR_H
#define TELVARO_ML_SEQUENCEDETECTOR_H

#include <telvaro/DoubleVector.h>
#include <telvaro/Object.h>

#include <cstdint>
#include <vector>

namespace Telvaro {
namespace MachineLearning {

class SequenceDetector : public virtual Resettable, public virtual Cloneable {
public:
    ~SequenceDetector() override {}
    bool reset() override = 0;
    virtual bool setTimeStep(double in_dTimeStepInS) = 0;
    virtual double getTimeStep() const = 0;
    virtual bool addSeqElement(const char* in_szName, double in_dMeanDuration, double in_dDeviation) = 0;
    virtual bool addSeqOffElement(double in_dMeanDuration, double in_dDeviation) = 0;
    virtual bool newObservation(const Math::DoubleVector& in_vProbabilities) = 0;
    virtual double getCurrentTime() const = 0;
    virtual double getProbability() const = 0;
    SequenceDetector* clone() const override = 0;
};

class SequenceDetectorImpl : public virtual SequenceDetector {
public:
    SequenceDetectorImpl();
    explicit SequenceDetectorImpl(bool in_bStartInInitialState);
    SequenceDetectorImpl(const SequenceDetectorImpl& in_other) = default;
    ~SequenceDetectorImpl() override;

    // The frame counter and the probability go back to 0; elements and time
    // step stay.
    bool reset() override;
    // A step of 0 or below is refused (ERROR), the old step staying.
    bool setTimeStep(double in_dTimeStepInS) override;
    double getTimeStep() const override { return m_dTimeStepInS; }
    bool addSeqElement(const char* in_szName, double in_dMeanDuration, double in_dDeviation) override;
    bool addSeqOffElement(double in_dMeanDuration, double in_dDeviation) override;
    // Accepts one value per ON element (the ordinary form), one value per
    // element OFF elements included, or the OFF state first then one value
    // per element (the two advanced forms).
    bool newObservation(const Math::DoubleVector& in_vProbabilities) override;
    double getCurrentTime() const override { return m_dTimeStepInS * static_cast<double>(m_uiNbOfObservations); }
    double getProbability() const override { return m_dCurrentProbability; }

    // The concrete detector's frame: one event probability per element.
    virtual bool newObservation_i(const Math::DoubleVector& in_vEventProba) = 0;

    // --- Read access ---
    std::uint64_t getNbOfElements() const { return m_uiNbOfElements; }
    const std::vector<std::uint64_t>& getOffElementIndices() const { return m_vOffElementIndex; }
    const Math::DoubleVector& getEventProba() const { return m_vEventProba; }
    double getOffProba() const { return m_dOffProba; }
    std::uint64_t getNbOfObservations() const { return m_uiNbOfObservations; }

protected:
    // Builds the event probabilities of the ordinary form.
    bool addOFFEltsInObservation(const Math::DoubleVector& in_vObservation, Math::DoubleVector& out_vEventProba);

    bool m_bStartInInitialState;
    double m_dTimeStepInS;
    std::uint64_t m_uiNbOfElements;
    std::vector<std::uint64_t> m_vOffElementIndex;
    double m_dOffProba;
    Math::DoubleVector m_vEventProba;
    std::uint64_t m_uiNbOfObservations;
    double m_dCurrentProbability;
};

} // namespace MachineLearning
} // namespace Telvaro

#endif
