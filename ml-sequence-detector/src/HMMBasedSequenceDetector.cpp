// HMM-based sequence detector: the left-to-right model, the Viterbi step per
// frame and the duration score of the best path.
#include <telvaro/ml/HMMBasedSequenceDetector.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <strings.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.HMMBasedSequenceDetector")

namespace Telvaro {
namespace MachineLearning {

namespace {
// The names are indexed by HMMScoreType value from FORWARD to VITERBI_FINAL_STATE, so their order
// must follow the enum.
const char* const s_szHMMScoreTypes[] = {"FORWARD", "VITERBI", "VITERBI_STATE", "VITERBI_FINAL",
                                         "VITERBI_FINAL_STATE"};
// An element of this name is not recorded with SequenceDetectorImpl::addSeqElement, because
// addSeqOffElement records it first.
const char* const s_szOffName = "OFF";
// A log Viterbi score at or below this counts as no detection.
const double kLogScoreThreshold = -50.0;
} // namespace

const char* HMMBasedSequenceDetector::getHMMScoreTypeString(HMMScoreType in_type) {
    // A value outside the enum range returns a fixed marker string instead of indexing past the
    // array.
    if (in_type < FORWARD || in_type > VITERBI_FINAL_STATE) return "HMMBasedSequenceDetector???::HMMScoreType???";
    return s_szHMMScoreTypes[in_type];
}

// The text is matched case-insensitively, so "viterbi_state" gives VITERBI_STATE. Null or
// unmatched text returns an empty Fallible.
Fallible<HMMBasedSequenceDetector::HMMScoreType> HMMBasedSequenceDetector::parseHMMScoreType(const char* in_szText) {
    if (in_szText == nullptr) return Fallible<HMMScoreType>();
    for (int i = FORWARD; i <= VITERBI_FINAL_STATE; ++i)
        if (::strcasecmp(in_szText, s_szHMMScoreTypes[i]) == 0) return Fallible<HMMScoreType>(HMMScoreType(i));
    return Fallible<HMMScoreType>();
}

HMMBasedSequenceDetector::HMMBasedSequenceDetector(bool in_bStartInInitialState)
    : SequenceDetectorImpl(in_bStartInInitialState), Markov::NonStationaryDiscreteHMM(), m_bTrackPathDurations(true),
      m_durationScorer(), m_hmmScoreType(VITERBI_STATE), m_vExpectedDuration(), m_vDurationDeviation(),
      m_bHMMFrozen(false), m_vObservedDuration(), m_observation(), m_vPath(), m_dElementEmissionFloor(0.0),
      m_vContinuous(), m_dLogScoreCredit(0.0), m_bIncrementalPathDurations(true),
      m_vPathDurations(), m_vPathDurationsScratch(), m_vPathValid(), m_vPathValidScratch(), m_dPathDurationStep(0.0),
      m_bPathDurationsUsable(false) {
    m_logger = *fileScopeLogger();
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(getLogger(), "HMMBasedSequenceDetector ctor");
}

HMMBasedSequenceDetector::HMMBasedSequenceDetector(const HMMBasedSequenceDetector& in_other)
    : SequenceDetector(in_other), SequenceDetectorImpl(in_other), Markov::NonStationaryDiscreteHMM(in_other),
      m_bTrackPathDurations(in_other.m_bTrackPathDurations), m_durationScorer(in_other.m_durationScorer),
      m_hmmScoreType(in_other.m_hmmScoreType), m_vExpectedDuration(in_other.m_vExpectedDuration),
      m_vDurationDeviation(in_other.m_vDurationDeviation), m_bHMMFrozen(in_other.m_bHMMFrozen),
      m_vObservedDuration(in_other.m_vObservedDuration), m_observation(in_other.m_observation),
      m_vPath(in_other.m_vPath), m_dElementEmissionFloor(in_other.m_dElementEmissionFloor),
      m_vContinuous(in_other.m_vContinuous), m_dLogScoreCredit(in_other.m_dLogScoreCredit),
      m_bIncrementalPathDurations(in_other.m_bIncrementalPathDurations),
      m_vPathDurations(in_other.m_vPathDurations), m_vPathDurationsScratch(in_other.m_vPathDurationsScratch),
      m_vPathValid(in_other.m_vPathValid), m_vPathValidScratch(in_other.m_vPathValidScratch),
      m_dPathDurationStep(in_other.m_dPathDurationStep), m_bPathDurationsUsable(in_other.m_bPathDurationsUsable) {
    // States of its own: a copy that goes on adding elements or builds its
    // model must not change the transitions of the detector it came from.
    for (StatePtr& pState : m_vStates) {
        // Only states of the non-stationary HMM State type get a private copy; any other state
        // keeps the shared pointer.
        const auto* pSource = dynamic_cast<const Markov::NonStationaryDiscreteHMM::State*>(pState.get());
        if (pSource) pState = StatePtr(new Markov::NonStationaryDiscreteHMM::State(*pSource));
    }
}

HMMBasedSequenceDetector::~HMMBasedSequenceDetector() {
    TELVARO_TRACE_SCOPE(getLogger(), "HMMBasedSequenceDetector dtor");
}

bool HMMBasedSequenceDetector::setScoreType(SequenceDurationScore::ScoreType in_type) {
    m_durationScorer.setScoreType(in_type);
    return true;
}

bool HMMBasedSequenceDetector::setDurationType(SequenceDurationScore::DurationType in_type) {
    m_durationScorer.setDurationType(in_type);
    return true;
}

bool HMMBasedSequenceDetector::setHMMScoreType(HMMScoreType in_type) {
    m_hmmScoreType = in_type;
    return true;
}

// Elements are refused once the first observation has frozen the model. They are also refused when
// the states, INITIAL included, exceed kMaxElements, which caps the elements at kMaxElements.
bool HMMBasedSequenceDetector::checkRoomForElement() {
    if (m_bHMMFrozen) {
        TELVARO_LOG_ERROR(getLogger(), "Cannot add a sequence element once the detector has had an observation");
        return false;
    }
    if (m_vStates.size() > kMaxElements) {
        TELVARO_LOG_ERROR(getLogger(), "Cannot add a sequence element: a detector holds at most " << kMaxElements
                                                                                                   << " elements");
        return false;
    }
    return true;
}

bool HMMBasedSequenceDetector::addSeqElement(const char* in_szName, double in_dMeanDuration, double in_dDeviation) {
    TELVARO_TRACE_SCOPE(getLogger(), "HMMBasedSequenceDetector::addSeqElement");
    if (in_szName == nullptr) {
        TELVARO_ASSERT_LOG(in_szName != 0, getLogger());
        return false;
    }
    if (!checkRoomForElement()) return false;
    // INITIAL is created with the first element, so state 0 is INITIAL and element k is state k+1
    // and index k of the duration vectors.
    if (m_vStates.empty() && !addState(new Markov::NonStationaryDiscreteHMM::State("INITIAL"))) return false;
    if (std::strcmp(in_szName, s_szOffName) != 0 &&
        !SequenceDetectorImpl::addSeqElement(in_szName, in_dMeanDuration, in_dDeviation))
        return false;
    // The durations and the continuous flag are pushed only after the state is accepted, which
    // keeps the vectors one shorter than m_vStates.
    if (!addState(new Markov::NonStationaryDiscreteHMM::State(in_szName))) return false;
    m_vExpectedDuration.push_back(in_dMeanDuration);
    m_vDurationDeviation.push_back(in_dDeviation);
    m_vContinuous.push_back(0);
    return true;
}

// A continuous element is scored as open-ended by scoreElement. The index must name an element
// already added.
bool HMMBasedSequenceDetector::setElementContinuous(std::size_t in_uiElement, bool in_bContinuous) {
    if (in_uiElement >= m_vContinuous.size()) {
        TELVARO_LOG_ERROR(getLogger(), "Cannot mark element " << in_uiElement << " continuous: the detector has "
                                                              << m_vContinuous.size() << " elements");
        return false;
    }
    m_vContinuous[in_uiElement] = in_bContinuous ? 1 : 0;
    return true;
}

void HMMBasedSequenceDetector::scoreElement(std::size_t in_uiElement, double in_dObserved) {
    TELVARO_LOG_DEBUG(getLogger(), "Observed duration=" << in_dObserved << ", expected="
                                                        << m_vExpectedDuration[in_uiElement]
                                                        << ", deviation=" << m_vDurationDeviation[in_uiElement]);
    // Only m_vContinuous is bounds-checked here. The duration vectors share its length, because
    // addSeqElement pushes all three together.
    if (in_uiElement < m_vContinuous.size() && m_vContinuous[in_uiElement])
        m_durationScorer.scoreOpenEndedElement(in_dObserved, m_vExpectedDuration[in_uiElement],
                                               m_vDurationDeviation[in_uiElement]);
    else
        m_durationScorer.scoreSeqElement(in_dObserved, m_vExpectedDuration[in_uiElement],
                                         m_vDurationDeviation[in_uiElement]);
}

bool HMMBasedSequenceDetector::addSeqOffElement(double in_dMeanDuration, double in_dDeviation) {
    TELVARO_TRACE_SCOPE(getLogger(), "HMMBasedSequenceDetector::addSeqOffElement");
    // Checked before the base records the element, so that a refusal leaves
    // the element list as it was.
    if (!checkRoomForElement()) return false;
    if (!SequenceDetectorImpl::addSeqOffElement(in_dMeanDuration, in_dDeviation)) return false;
    return addSeqElement(s_szOffName, in_dMeanDuration, in_dDeviation);
}

bool HMMBasedSequenceDetector::reset() {
    TELVARO_TRACE_SCOPE(getLogger(), "HMMBasedSequenceDetector::reset");
    // Both resets run even when the first fails. Carried durations are marked unusable, so reads
    // back-track until updatePathDurations sees frame 1 again.
    const bool bBase = SequenceDetectorImpl::reset();
    const bool bModel = Markov::NonStationaryDiscreteHMM::reset();
    m_bPathDurationsUsable = false;
    return bBase && bModel;
}

HMMBasedSequenceDetector* HMMBasedSequenceDetector::clone() const { return new HMMBasedSequenceDetector(*this); }

bool HMMBasedSequenceDetector::freezeHMM() {
    TELVARO_TRACE_SCOPE(getLogger(), "HMMBasedSequenceDetector::freezeHMM");
    const std::size_t uiNbOfStates = m_vStates.size();
    // At least INITIAL and one element are needed.
    if (uiNbOfStates < 2) {
        TELVARO_LOG_ERROR(getLogger(), "Cannot detect a sequence without elements");
        return false;
    }
    Math::DoubleVector v(uiNbOfStates, 0.0);
    // The first element is always a possible start, and INITIAL is one too only when the detector
    // starts in it.
    if (m_bStartInInitialState) v[0] = 1.0;
    v[1] = 1.0;
    if (!setInitialStateProba(v)) return false;
    for (std::size_t i = 0; i < uiNbOfStates; ++i) {
        auto* pState = dynamic_cast<Markov::NonStationaryDiscreteHMM::State*>(m_vStates[i].get());
        if (pState == nullptr) return false;
        v.assign(uiNbOfStates, 0.0);
        // Each state may stay or move to the next one, and the last may only stay. Three states
        // give rows [1,1,0], [0,1,1] and [0,0,1]. Each value is 1.0, so under log scoring a
        // transition adds no penalty.
        v[i] = 1.0;
        if (i + 1 < uiNbOfStates) v[i + 1] = 1.0;
        if (!pState->setTransitionProba(v)) return false;
    }
    return true;
}

bool HMMBasedSequenceDetector::newObservation_i(const Math::DoubleVector& in_vEventProba) {
    TELVARO_TRACE_SCOPE(getLogger(), "HMMBasedSequenceDetector::newObservation");
    // The first observation fixes the model, after which checkRoomForElement refuses new elements.
    if (!m_bHMMFrozen) {
        if (!freezeHMM()) return false;
        m_bHMMFrozen = true;
        // Carried durations need the latest trellis entry only.
        setTrellisDepth(carriesPathDurations() ? kCarriedTrellisDepth : 0);
    }
    // The event must carry one probability per element, since INITIAL takes the extra slot.
    if (in_vEventProba.size() + 1 != m_vStates.size()) {
        TELVARO_ASSERT_LOG(in_vEventProba.size() + 1 == m_vStates.size(), getLogger());
        return false;
    }
    Math::DoubleVector& vProba = m_observation.m_vProba;
    vProba.resize_i(m_vStates.size());
    // INITIAL emits m_dOffProba, and element k+1 emits the event's entry k.
    vProba[0] = m_dOffProba;
    std::copy(in_vEventProba.begin(), in_vEventProba.end(), vProba.begin() + 1);
    // Element probabilities below the floor are raised to it, so a floor of 0.01 turns 0.0 into
    // 0.01. INITIAL's probability is left as it is.
    if (m_dElementEmissionFloor > 0.0) {
        for (std::size_t i = 1; i < vProba.size(); ++i)
            if (vProba[i] < m_dElementEmissionFloor) vProba[i] = m_dElementEmissionFloor;
    }
    // FORWARD needs the forward probability, so it runs forwardAndViterbi; the other types need
    // only the log Viterbi step.
    const bool bStep = m_hmmScoreType == FORWARD ? forwardAndViterbi(m_observation) : logViterbi(m_observation);
    // A failed step also invalidates carried durations, so later reads back-track.
    if (!bStep) {
        m_bPathDurationsUsable = false;
        return false;
    }
    // All finite scores are raised by min(credit, -best), which keeps their order and never lifts
    // the best above 0. A best of -3 with credit 5 shifts by 3 to 0, and a best of -8 shifts by 5
    // to -3.
    if (m_dLogScoreCredit > 0.0 && m_hmmScoreType != FORWARD && m_uiBestState < m_vDelta.size()) {
        const double dBest = m_vDelta[m_uiBestState];
        if (dBest < 0.0 && dBest > -DBL_MAX) {
            const double dShift = std::min(m_dLogScoreCredit, -dBest);
            for (std::size_t j = 0; j < m_vDelta.size(); ++j)
                if (m_vDelta[j] > -DBL_MAX) m_vDelta[j] += dShift;
        }
    }
    // Carried durations are updated after the step and the shift, and before computeSeqProbability
    // reads them.
    if (carriesPathDurations()) updatePathDurations();
    TELVARO_LOG_DEBUG(getLogger(), "Alpha: " << m_vAlpha);
    TELVARO_LOG_DEBUG(getLogger(), "Delta: " << m_vDelta);
    computeSeqProbability();
    // Log scores only fall (no transition or emission exceeds 1): once the
    // best is at or below the threshold no path can score again, and the
    // model would stay silent for the rest of the call.  Start it afresh at
    // the next frame.
    if (m_hmmScoreType != FORWARD && getDelta(static_cast<unsigned long>(m_uiBestState)) <= kLogScoreThreshold) {
        TELVARO_LOG_DEBUG(getLogger(), "no path left above the score threshold: restarting the model");
        // Only the model is restarted; the SequenceDetectorImpl side keeps its state.
        Markov::NonStationaryDiscreteHMM::reset();
        m_bPathDurationsUsable = false;
    }
    return true;
}

// Row j holds, per element, the time spent along the best path ending in state j. Frame 1 gives
// each element state one step in its own slot, and INITIAL's row stays zero.
void HMMBasedSequenceDetector::updatePathDurations() {
    const std::size_t uiNbOfStates = m_vDelta.size();
    const std::size_t uiNbOfElements = uiNbOfStates ? uiNbOfStates - 1 : 0;
    if (m_uiTimeStep == 1) {
        m_vPathDurations.assign(uiNbOfStates * uiNbOfElements, 0.0);
        m_vPathValid.assign(uiNbOfStates, 1);
        for (std::size_t j = 1; j < uiNbOfStates; ++j) m_vPathDurations[j * uiNbOfElements + j - 1] += m_dTimeStepInS;
        m_dPathDurationStep = m_dTimeStepInS;
        m_bPathDurationsUsable = true;
        return;
    }
    if (!m_bPathDurationsUsable) return;
    // The stored durations are rescaled by the ratio of the new step to the old, as if every
    // counted frame had been at the new step.
    if (m_dPathDurationStep != m_dTimeStepInS) {
        // A new step mid-run: the frames counted so far count at the new
        // step, as a back-track would count them.
        for (double& d : m_vPathDurations) d = d / m_dPathDurationStep * m_dTimeStepInS;
        m_dPathDurationStep = m_dTimeStepInS;
    }
    m_vPathDurationsScratch.resize_i(m_vPathDurations.size());
    m_vPathValidScratch.resize(uiNbOfStates);
    // Predecessors are read from trellis entry m_uiTimeStep - 2, so frame 2 reads entry 0.
    const std::size_t uiEntry = m_uiTimeStep - 2;
    for (std::size_t j = 0; j < uiNbOfStates; ++j) {
        double* pDest = m_vPathDurationsScratch.data() + j * uiNbOfElements;
        unsigned long uiPredecessor = 0;
        // A state is marked invalid when it has no predecessor or inherits from an invalid one,
        // and it stays invalid until frame 1 rebuilds the rows.
        if (!getPredecessor(static_cast<unsigned long>(j), uiEntry, uiPredecessor) || !m_vPathValid[uiPredecessor]) {
            m_vPathValidScratch[j] = 0;
            continue;
        }
        const double* pSource = m_vPathDurations.data() + uiPredecessor * uiNbOfElements;
        std::copy(pSource, pSource + uiNbOfElements, pDest);
        // Each state inherits its predecessor's row and adds one step to its own element. For
        // example, path 1, 1, 2 at a step of 0.1 leaves state 2's row at [0.2, 0.1], and INITIAL
        // adds nothing.
        if (j >= 1) pDest[j - 1] += m_dTimeStepInS;
        m_vPathValidScratch[j] = 1;
    }
    std::swap(m_vPathDurations, m_vPathDurationsScratch);
    std::swap(m_vPathValid, m_vPathValidScratch);
}

// The carried row is used when it is enabled, usable, kept at the current step and sized to the
// model. Otherwise the full path is back-tracked and counted frame by frame.
bool HMMBasedSequenceDetector::readPathDurations(unsigned long in_uiState) {
    const std::size_t uiNbOfStates = m_vStates.size();
    const std::size_t uiNbOfElements = m_vExpectedDuration.size();
    if (m_bIncrementalPathDurations && m_bPathDurationsUsable && m_dPathDurationStep == m_dTimeStepInS &&
        in_uiState < m_vPathValid.size() && m_vPathValid.size() == uiNbOfStates) {
        // An invalid carried state fails the read without trying the back-track.
        if (!m_vPathValid[in_uiState]) return false;
        const double* pSource = m_vPathDurations.data() + in_uiState * uiNbOfElements;
        m_vObservedDuration.assign(pSource, pSource + uiNbOfElements);
        return true;
    }
    if (!getReverseViterbiPath(in_uiState, m_vPath)) return false;
    m_vObservedDuration.assign(uiNbOfElements, 0.0);
    for (std::vector<unsigned long>::const_iterator iterPath = m_vPath.begin(); iterPath != m_vPath.end();
         ++iterPath) {
        if (*iterPath >= uiNbOfStates) {
            TELVARO_ASSERT_LOG(*iterPath < uiNbOfStates, getLogger());
            return false;
        }
        // Each frame on the path adds one step to its element, and INITIAL frames add nothing.
        if (*iterPath >= 1) m_vObservedDuration[*iterPath - 1] += m_dTimeStepInS;
    }
    return true;
}

bool HMMBasedSequenceDetector::computeSeqProbability() {
    TELVARO_TRACE_SCOPE(getLogger(), "HMMBasedSequenceDetector::computeSeqProbability");
    const unsigned long uiBest = static_cast<unsigned long>(m_uiBestState);
    const unsigned long uiLast = static_cast<unsigned long>(m_vStates.size() - 1);
    double h = 0.0;
    switch (m_hmmScoreType) {
    case FORWARD: h = m_dForwardProba; break;
    // VITERBI is the best state's probability, and VITERBI_STATE is 1 or 0 against the threshold.
    case VITERBI: h = std::exp(getDelta(uiBest)); break;
    case VITERBI_STATE: h = getDelta(uiBest) > kLogScoreThreshold ? 1.0 : 0.0; break;
    // The final types look at the last element state. VITERBI_FINAL takes its probability even
    // when another state is best, while VITERBI_FINAL_STATE also needs the best state to be the
    // last.
    case VITERBI_FINAL: h = std::exp(getDelta(uiLast)); break;
    case VITERBI_FINAL_STATE: h = (uiBest == uiLast && getDelta(uiLast) > kLogScoreThreshold) ? 1.0 : 0.0; break;
    default: TELVARO_ASSERT_LOG(false, getLogger()); break;
    }
    // No detection, or a best path still in INITIAL, scores 0 and counts as success, even for
    // VITERBI_FINAL.
    if (h == 0.0 || uiBest == 0) {
        m_dCurrentProbability = 0.0;
        return true;
    }
    const bool bFromLast = m_hmmScoreType == VITERBI_FINAL || m_hmmScoreType == VITERBI_FINAL_STATE;
    // For the final types, durations are read from the path ending in the last state; otherwise
    // from the best state's path.
    if (!readPathDurations(bFromLast ? uiLast : uiBest)) {
        m_dCurrentProbability = 0.0;
        return false;
    }
    const std::size_t uiNbOfElements = m_vExpectedDuration.size();
    m_durationScorer.setSequenceSize(static_cast<unsigned long>(uiNbOfElements));
    // The scorer is sized and cleared each frame, so the score reflects only the current path's
    // durations.
    m_durationScorer.reset();
    for (std::size_t k = 0; k < uiNbOfElements; ++k) scoreElement(k, m_vObservedDuration[k]);
    if (!m_durationScorer.getScore(m_dCurrentProbability))
        TELVARO_ASSERT_LOG(m_durationScorer.getScore(m_dCurrentProbability), getLogger());
    // The duration score is scaled by the HMM factor h chosen above.
    m_dCurrentProbability = h * m_dCurrentProbability;
    return true;
}

} // namespace MachineLearning
} // namespace Telvaro

