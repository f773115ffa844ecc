// State-machine sequence detector: the chain of element states, their
// duration measures and the duration score.
#include <telvaro/ml/CustomSMSequenceDetector.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <cfloat>
#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.CustomSMSequenceDetector")

namespace Telvaro {
namespace MachineLearning {

namespace {
// State names are the keys of the machine's state hash, and processEvent picks the next state by
// returning one of these strings (or an element state name) in out_strState.
const char* const s_szInitial = "INITIAL";
const char* const s_szFinal = "FINAL";
// An element passed under this name skips SequenceDetectorImpl::addSeqElement in addSeqElement,
// because addSeqOffElement has already recorded it with the base before forwarding here.
const char* const s_szOffName = "OFF";
// An element counts as present above this probability.
const double kPresent = 0.5;

// The index is checked against the vector size first, so an event shorter than the element count
// reports the missing entries as absent. For example, the empty event built by reset gives false
// for every index, and index 1 on a one-entry vector gives false rather than reading past the end.
bool isPresent(const CustomSMSeqDetectorEvent& in_event, unsigned long in_uiIndex) {
    return in_uiIndex < in_event.m_vProba.size() && in_event.m_vProba[in_uiIndex] > kPresent;
}

// Element k's state is named "ELEMENT_k", so index 2 gives "ELEMENT_2". The same name is built
// when a state is added, when it is looked up and when the next state is chosen, so those three
// places stay in step only through this function.
std::string elementStateName(unsigned long in_uiIndex) { return "ELEMENT_" + std::to_string(in_uiIndex); }
} // namespace

// --- States ---

void CustomSMSeqDetectorInitialState::entryAction(const CustomSMSeqDetectorEvent& /*in_event*/,
                                                  std::string& out_strState) {
    // Every entry into INITIAL clears the durations held by all states, so a new attempt at the
    // sequence never inherits counts from an abandoned one.
    m_detector.resetAllStates();
    out_strState = getName();
}

bool CustomSMSeqDetectorInitialState::processEvent(const CustomSMSeqDetectorEvent& in_event,
                                                   std::string& out_strState) {
    // The machine leaves INITIAL only for element 0 and only when that element is present. With no
    // element states it stays in INITIAL whatever the event holds.
    out_strState = (m_detector.getNbOfElementStates() > 0 && isPresent(in_event, 0)) ? elementStateName(0) : getName();
    return true;
}

bool CustomSMSeqDetectorFinalState::processEvent(const CustomSMSeqDetectorEvent& /*in_event*/,
                                                 std::string& out_strState) {
    // The final state returns its own name for every event, so once reached the machine stays
    // there while events arrive.
    out_strState = getName();
    return true;
}

// The constructor builds its own name and the next element's name once. For the last element the
// next name matches no added state, but processEvent only uses it when a next element exists.
CustomSMSeqDetectorNormalState::CustomSMSeqDetectorNormalState(CustomSMSequenceDetector& in_detector,
                                                               unsigned long in_uiElementIndex,
                                                               double in_dMeanDuration, double in_dDurationDeviation)
    : CustomSMSeqDetectorState(in_detector), m_strName(elementStateName(in_uiElementIndex)),
      m_uiElementIndex(in_uiElementIndex), m_dMeanDuration(in_dMeanDuration),
      m_dDurationDeviation(in_dDurationDeviation), m_strNextStateName(elementStateName(in_uiElementIndex + 1)),
      m_dObservedDuration(0.0), m_dOffDuration(0.0) {}

void CustomSMSeqDetectorNormalState::entryAction(const CustomSMSeqDetectorEvent& /*in_event*/,
                                                 std::string& out_strState) {
    // The observation that caused the entry counts as present.
    m_dObservedDuration = m_detector.getTimeStep();
    // Clearing the off time ensures a gap counted during an earlier visit cannot end this visit
    // early.
    m_dOffDuration = 0.0;
    out_strState = getName();
}

bool CustomSMSeqDetectorNormalState::processEvent(const CustomSMSeqDetectorEvent& in_event,
                                                  std::string& out_strState) {
    const double dStep = m_detector.getTimeStep();
    // A gap may last up to half the shortest mean-plus-deviation among all elements. For example,
    // spans 0.4 and 1.0 give 0.2, so with a 0.1 step the third absent frame in a row (off time
    // 0.3) exceeds it.
    const double dMaxGap = 0.5 * m_detector.getShortestElementSpan();
    // Observed duration counts only frames in which this element is present. A present frame also
    // clears the off time, so only an unbroken run of absent frames can end the element.
    if (isPresent(in_event, m_uiElementIndex)) {
        m_dObservedDuration += dStep;
        m_dOffDuration = 0.0;
    } else {
        m_dOffDuration += dStep;
    }
    // When this element has a successor, the successor's presence is tested before the gap, so the
    // machine moves on even in a frame whose gap alone would drop it to INITIAL.
    if (m_uiElementIndex + 1 < m_detector.getNbOfElementStates()) {
        if (isPresent(in_event, m_uiElementIndex + 1)) out_strState = m_strNextStateName;
        else if (m_dOffDuration > dMaxGap) out_strState = s_szInitial;
        else out_strState = getName();
    } else {
        // The last element ends the sequence only after a gap longer than dMaxGap. It reaches
        // FINAL only if the element was seen for more than half of mean minus deviation: mean 1.0
        // and deviation 0.2 need more than 0.4 s, otherwise the machine falls back to INITIAL.
        if (m_dOffDuration > dMaxGap)
            out_strState = m_dObservedDuration > 0.5 * (m_dMeanDuration - m_dDurationDeviation) ? s_szFinal : s_szInitial;
        else
            out_strState = getName();
    }
    return true;
}

// This runs through resetAllStates on each entry into INITIAL and cannot fail.
bool CustomSMSeqDetectorNormalState::reset() {
    m_dObservedDuration = 0.0;
    m_dOffDuration = 0.0;
    return true;
}

// --- Detector ---

CustomSMSequenceDetector::CustomSMSequenceDetector()
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(*fileScopeLogger())), SequenceDetectorImpl(),
      Machine(LoggingIdLogger(*fileScopeLogger())), m_durationScorer(), m_uiNextElementIndex(0),
      m_dShortestElementSpan(DBL_MAX) {
    // The cached log level is refreshed before the trace scope below, so that trace follows the
    // logger's current level.
    getLogger().refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(getLogger(), "CustomSMSequenceDetector ctor");
}

// The copy constructor builds fresh states bound to this detector rather than taking the source's,
// because each state holds a reference to the detector whose time step and shortest span it reads.
CustomSMSequenceDetector::CustomSMSequenceDetector(const CustomSMSequenceDetector& in_other)
    : SequenceDetector(in_other), ObjectWithLogger<LoggingIdLogger>(in_other.getLogger()),
      SequenceDetectorImpl(in_other), Machine(in_other.getLogger()), m_durationScorer(in_other.m_durationScorer), m_uiNextElementIndex(0),
      m_dShortestElementSpan(DBL_MAX) {
    // A source with no states yields a copy with none too, with the element count 0 and the span
    // DBL_MAX, ready for addSeqElement to build the fixed states on first use.
    if (in_other.m_stateHash.empty()) return;
    addState(s_szInitial, CustomSMSeqDetectorStatePtr(new CustomSMSeqDetectorInitialState(*this)));
    setInitialStateName(s_szInitial);
    addState(s_szFinal, CustomSMSeqDetectorStatePtr(new CustomSMSeqDetectorFinalState(*this)), FINAL_STATE);
    // Element states are re-added in index order through addElementState, which recomputes the
    // element count and shortest span. Their running durations are then copied so the copy
    // continues in mid-sequence.
    for (unsigned long k = 0; k < in_other.m_uiNextElementIndex; ++k) {
        const CustomSMSeqDetectorNormalState* pSource = in_other.getElementState(k);
        // A missing source state or a refused add leaves that element out of the copy and moves on
        // to the next.
        if (pSource == nullptr || !addElementState(pSource->m_dMeanDuration, pSource->m_dDurationDeviation)) continue;
        CustomSMSeqDetectorNormalState* pCopy = getElementState(k);
        pCopy->m_dObservedDuration = pSource->m_dObservedDuration;
        pCopy->m_dOffDuration = pSource->m_dOffDuration;
    }
    // Same state as the source (none when the source has none).
    m_currentStateIter = in_other.hasCurrentState() ? m_stateHash.find(in_other.getCurrentStateName()) : m_stateHash.end();
}

CustomSMSequenceDetector::~CustomSMSequenceDetector() {
    TELVARO_TRACE_SCOPE(getLogger(), "CustomSMSequenceDetector dtor");
}

// The state is looked up by its "ELEMENT_k" name. Null is returned when no such state exists or
// the state found is not an element state.
CustomSMSeqDetectorNormalState* CustomSMSequenceDetector::getElementState(unsigned long in_uiIndex) const {
    const CustomSMSeqDetectorStatePtr pState = getState(elementStateName(in_uiIndex));
    return dynamic_cast<CustomSMSeqDetectorNormalState*>(pState.get());
}

// Each non-null state is reset. A failing reset is logged and the loop still goes on to the
// remaining states.
void CustomSMSequenceDetector::resetAllStates() {
    for (StateHash::iterator it = m_stateHash.begin(); it != m_stateHash.end(); ++it) {
        if (it->second.m_pState.isNull()) continue;
        if (!it->second.m_pState->reset())
            TELVARO_LOG_ERROR(getLogger(), "Error resetting memory in state: " << it->second.m_pState->getName());
    }
}

bool CustomSMSequenceDetector::addElementState(double in_dMeanDuration, double in_dDeviation) {
    // The index is advanced only after addState accepts the state, so a refused state leaves the
    // numbering unchanged.
    const unsigned long k = m_uiNextElementIndex;
    CustomSMSeqDetectorStatePtr pState(new CustomSMSeqDetectorNormalState(*this, k, in_dMeanDuration, in_dDeviation));
    if (!addState(elementStateName(k).c_str(), pState)) return false;
    m_uiNextElementIndex = k + 1;
    // The shortest span starts at DBL_MAX, so the first element sets it. Elements (0.5, 0.1) and
    // (0.3, 0.05) then leave it at 0.35.
    if (in_dMeanDuration + in_dDeviation < m_dShortestElementSpan) m_dShortestElementSpan = in_dMeanDuration + in_dDeviation;
    return true;
}

bool CustomSMSequenceDetector::addSeqElement(const char* in_szName, double in_dMeanDuration, double in_dDeviation) {
    TELVARO_TRACE_SCOPE(getLogger(), "CustomSMSequenceDetector::addSeqElement");
    if (in_szName == nullptr) {
        TELVARO_ASSERT_LOG(in_szName != 0, getLogger());
        return false;
    }
    // Names other than OFF are recorded with the base first, and a refusal there stops the add
    // before any state is created.
    if (std::strcmp(in_szName, s_szOffName) != 0 &&
        !SequenceDetectorImpl::addSeqElement(in_szName, in_dMeanDuration, in_dDeviation))
        return false;
    // The first element also creates INITIAL and FINAL. The initial state name is set before
    // reset, because reset moves the machine into that state.
    if (m_stateHash.empty()) {
        if (!addState(s_szInitial, CustomSMSeqDetectorStatePtr(new CustomSMSeqDetectorInitialState(*this))))
            return false;
        setInitialStateName(s_szInitial);
        if (!addState(s_szFinal, CustomSMSeqDetectorStatePtr(new CustomSMSeqDetectorFinalState(*this)), FINAL_STATE))
            return false;
        if (!reset()) return false;
    }
    return addElementState(in_dMeanDuration, in_dDeviation);
}

bool CustomSMSequenceDetector::addSeqOffElement(double in_dMeanDuration, double in_dDeviation) {
    TELVARO_TRACE_SCOPE(getLogger(), "CustomSMSequenceDetector::addSeqOffElement");
    // The base records the off element first. Its state is still named by index like any other
    // element; the OFF name only makes addSeqElement skip the base.
    if (!SequenceDetectorImpl::addSeqOffElement(in_dMeanDuration, in_dDeviation)) return false;
    return addSeqElement(s_szOffName, in_dMeanDuration, in_dDeviation);
}

bool CustomSMSequenceDetector::setScoreType(SequenceDurationScore::ScoreType in_type) {
    // The scorer keeps the type for later computeSeqProbability calls; the setting cannot fail
    // here.
    m_durationScorer.setScoreType(in_type);
    return true;
}

bool CustomSMSequenceDetector::setDurationType(SequenceDurationScore::DurationType in_type) {
    m_durationScorer.setDurationType(in_type);
    return true;
}

bool CustomSMSequenceDetector::reset() {
    TELVARO_TRACE_SCOPE(getLogger(), "CustomSMSequenceDetector::reset");
    // The base is reset first. Entering INITIAL with an empty event then runs its entry action,
    // clearing every state's durations.
    if (!SequenceDetectorImpl::reset()) return false;
    const Math::DoubleVector vEmpty;
    return goToInitialState(CustomSMSeqDetectorEvent(vEmpty));
}

bool CustomSMSequenceDetector::newObservation_i(const Math::DoubleVector& in_vProbabilities) {
    TELVARO_TRACE_SCOPE(getLogger(), "CustomSMSequenceDetector::newObservation");
    // When the event cannot be processed, the score is not recomputed and keeps its previous
    // value.
    if (!processEvent(CustomSMSeqDetectorEvent(in_vProbabilities))) return false;
    computeSeqProbability();
    return true;
}

bool CustomSMSequenceDetector::computeSeqProbability() {
    TELVARO_TRACE_SCOPE(getLogger(), "CustomSMSequenceDetector::computeSeqProbability");
    // The score is rebuilt from scratch on every observation: the scorer is cleared, sized to the
    // element count, and fed the element states in index order.
    m_durationScorer.reset();
    m_durationScorer.setSequenceSize(m_uiNextElementIndex);
    for (unsigned long k = 0; k < m_uiNextElementIndex; ++k) {
        const CustomSMSeqDetectorNormalState* pState = getElementState(k);
        // An index with no element state is skipped, so it adds nothing to the score.
        if (pState == nullptr) continue;
        TELVARO_LOG_DEBUG(getLogger(), "Observed duration: " << pState->m_dObservedDuration);
        TELVARO_LOG_DEBUG(getLogger(), "Expected duration: " << pState->m_dMeanDuration << "[+/-"
                                                              << pState->m_dDurationDeviation << "]");
        m_durationScorer.scoreSeqElement(pState->m_dObservedDuration, pState->m_dMeanDuration,
                                         pState->m_dDurationDeviation);
    }
    // A failed getScore is logged through the assertion and reported as false.
    if (!m_durationScorer.getScore(m_dCurrentProbability)) {
        TELVARO_ASSERT_LOG(m_durationScorer.getScore(m_dCurrentProbability), getLogger());
        return false;
    }
    return true;
}

// The clone is a new heap object built by the copy constructor, so it carries its own states and
// running durations.
CustomSMSequenceDetector* CustomSMSequenceDetector::clone() const { return new CustomSMSequenceDetector(*this); }

} // namespace MachineLearning
} // namespace Telvaro
