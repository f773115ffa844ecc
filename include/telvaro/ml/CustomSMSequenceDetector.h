// Sequence detector that follows a timed sequence through a chain of named
// states: "INITIAL", one state per element ("ELEMENT_0", "ELEMENT_1", ...)
// and "FINAL".  The chain moves on fixed thresholds: an element counts as
// present above 0.5; the next element being present moves on; an absence
// longer than half the shortest element span (mean + deviation) goes back
// to "INITIAL", or, after the last element, to "FINAL" when that element
// lasted more than half its mean minus deviation.  Every element state
// measures how long its element was present, and the detector's probability
// is the duration score of those measures (no path likelihood).
//
// A clone has states of its own, bound to it, in the same state with the
// same measures, so original and clone can go on independently.
#ifndef TELVARO_ML_CUSTOMSMSEQUENCEDETECTOR_H
#define TELVARO_ML_CUSTOMSMSEQUENCEDETECTOR_H

#include <telvaro/LoggingIdLogger.h>
#include <telvaro/NamedState.h>
#include <telvaro/StateMachine.h>
#include <telvaro/ml/SequenceDetector.h>
#include <telvaro/ml/SequenceDurationScore.h>

#include <string>

namespace Telvaro {
namespace MachineLearning {

class CustomSMSequenceDetector;

// One observation: one probability per element, OFF elements included.
class CustomSMSeqDetectorEvent {
public:
    explicit CustomSMSeqDetectorEvent(const Math::DoubleVector& in_vProba) : m_vProba(in_vProba) {}
    const Math::DoubleVector& m_vProba;
};

class CustomSMSeqDetectorState : public NamedState<CustomSMSeqDetectorEvent> {
public:
    explicit CustomSMSeqDetectorState(CustomSMSequenceDetector& in_detector) : m_detector(in_detector) {}
    ~CustomSMSeqDetectorState() override {}
    // Forgets what the state measured; true.
    virtual bool reset() { return true; }

protected:
    CustomSMSequenceDetector& m_detector;
};

class CustomSMSeqDetectorInitialState : public CustomSMSeqDetectorState {
public:
    using CustomSMSeqDetectorState::CustomSMSeqDetectorState;
    const char* getName() const override { return "INITIAL"; }
    void entryAction(const CustomSMSeqDetectorEvent& in_event, std::string& out_strState) override;
    bool processEvent(const CustomSMSeqDetectorEvent& in_event, std::string& out_strState) override;
};

class CustomSMSeqDetectorFinalState : public CustomSMSeqDetectorState {
public:
    using CustomSMSeqDetectorState::CustomSMSeqDetectorState;
    const char* getName() const override { return "FINAL"; }
    bool processEvent(const CustomSMSeqDetectorEvent& in_event, std::string& out_strState) override;
};

class CustomSMSeqDetectorNormalState : public CustomSMSeqDetectorState {
public:
    CustomSMSeqDetectorNormalState(CustomSMSequenceDetector& in_detector, unsigned long in_uiElementIndex,
                                   double in_dMeanDuration, double in_dDurationDeviation);
    const char* getName() const override { return m_strName.c_str(); }
    void entryAction(const CustomSMSeqDetectorEvent& in_event, std::string& out_strState) override;
    bool processEvent(const CustomSMSeqDetectorEvent& in_event, std::string& out_strState) override;
    bool reset() override;

    std::string m_strName;
    unsigned long m_uiElementIndex;
    double m_dMeanDuration;
    double m_dDurationDeviation;
    std::string m_strNextStateName;
    double m_dObservedDuration;
    double m_dOffDuration;
};

typedef CountedObjPtr<CustomSMSeqDetectorState, ReferenceCount> CustomSMSeqDetectorStatePtr;

class CustomSMSequenceDetector
    : public SequenceDetectorImpl,
      public StateMachine<CustomSMSeqDetectorEvent, CustomSMSeqDetectorState, LoggingIdLogger,
                          CustomSMSeqDetectorStatePtr> {
    typedef StateMachine<CustomSMSeqDetectorEvent, CustomSMSeqDetectorState, LoggingIdLogger,
                         CustomSMSeqDetectorStatePtr>
        Machine;

public:
    CustomSMSequenceDetector();
    // A copy with states of its own (see the file comment).
    CustomSMSequenceDetector(const CustomSMSequenceDetector& in_other);
    ~CustomSMSequenceDetector() override;

    bool addSeqElement(const char* in_szName, double in_dMeanDuration, double in_dDeviation) override;
    bool addSeqOffElement(double in_dMeanDuration, double in_dDeviation) override;
    bool setScoreType(SequenceDurationScore::ScoreType in_type);
    bool setDurationType(SequenceDurationScore::DurationType in_type);
    // Back to "INITIAL" with every measure at 0.
    bool reset() override;
    bool newObservation_i(const Math::DoubleVector& in_vProbabilities) override;
    bool computeSeqProbability();
    CustomSMSequenceDetector* clone() const override;

    double getShortestElementSpan() const { return m_dShortestElementSpan; }
    unsigned long getNbOfElementStates() const { return m_uiNextElementIndex; }
    // The element state of that index; null when none.
    CustomSMSeqDetectorNormalState* getElementState(unsigned long in_uiIndex) const;
    // Every state of the table (for the entry into "INITIAL").
    void resetAllStates();

private:
    bool addElementState(double in_dMeanDuration, double in_dDeviation);

    SequenceDurationScore m_durationScorer;
    unsigned long m_uiNextElementIndex;
    double m_dShortestElementSpan;
};

} // namespace MachineLearning
} // namespace Telvaro

#endif
