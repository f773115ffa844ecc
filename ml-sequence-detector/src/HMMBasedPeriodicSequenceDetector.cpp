// Periodic HMM-based sequence detector: the cycling model, the repeated
// pattern of the element list and the score of the last cycle.
#include <telvaro/ml/HMMBasedPeriodicSequenceDetector.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <cmath>
#include <map>
#include <string>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.MLHMMBasedPeriodicSequenceDetector")

namespace Telvaro {
namespace MachineLearning {

namespace {
// The best state's log Viterbi score must exceed this for VITERBI_STATE to count as a detection.
const double kLogScoreThreshold = -50.0;
} // namespace

// Passing true to the base makes INITIAL a possible start state in freezeHMM. Until
// findRepetitions runs, the sequence counts as one symmetric repetition.
HMMBasedPeriodicSequenceDetector::HMMBasedPeriodicSequenceDetector()
    : HMMBasedSequenceDetector(true), m_uiSizeOfAtomicSequence(0), m_uiNbOfRepetitions(1), m_bSymmetricRepetitions(1) {
    m_logger = *fileScopeLogger();
    m_logger.refreshCachedLogLevel();
    // The last cycle is carried frame by frame (updatePathDurations).
    m_bTrackPathDurations = true;
    TELVARO_TRACE_SCOPE(getLogger(), "HMMBasedPeriodicSequenceDetector ctor");
    // The default is VITERBI_STATE, one of the three types this class's computeSeqProbability
    // handles.
    m_hmmScoreType = VITERBI_STATE;
}

HMMBasedPeriodicSequenceDetector::~HMMBasedPeriodicSequenceDetector() {
    TELVARO_TRACE_SCOPE(getLogger(), "HMMBasedPeriodicSequenceDetector dtor");
}

bool HMMBasedPeriodicSequenceDetector::setHMMScoreType(HMMScoreType in_type) {
    // This class's computeSeqProbability handles only FORWARD, VITERBI and VITERBI_STATE. A
    // final-state type is logged, replaced by VITERBI_STATE, and the call still returns true.
    if (in_type == VITERBI_FINAL || in_type == VITERBI_FINAL_STATE) {
        TELVARO_LOG_ERROR(getLogger(), "Cannot set HMMScoreType for a HMMBasedPeriodicSequenceDetector to "
                                       "VITERBI_FINAL or VITERBI_FINAL_STATE");
        m_hmmScoreType = VITERBI_STATE;
        return true;
    }
    m_hmmScoreType = in_type;
    return true;
}

HMMBasedPeriodicSequenceDetector* HMMBasedPeriodicSequenceDetector::clone() const {
    return new HMMBasedPeriodicSequenceDetector(*this);
}

bool HMMBasedPeriodicSequenceDetector::freezeHMM() {
    TELVARO_TRACE_SCOPE(getLogger(), "HMMBasedPeriodicSequenceDetector::freezeHMM");
    // The base builds the left-to-right chain. Setting the last state's transition to state 1 (the
    // first element, since state 0 is INITIAL) lets a path wrap round after the last element,
    // which makes the model cycle.
    if (!HMMBasedSequenceDetector::freezeHMM()) return false;
    auto* pLast = dynamic_cast<Markov::NonStationaryDiscreteHMM::State*>(m_vStates.back().get());
    if (pLast == nullptr) return false;
    pLast->m_vTransitionProba[1] = 1.0;
    findRepetitions();
    return true;
}

// Each distinct element state name is mapped to a letter in order of first appearance, building a
// string such as "ABAB". The shortest prefix of length 2 or more whose repeats rebuild the whole
// string becomes the atomic sequence.
void HMMBasedPeriodicSequenceDetector::findRepetitions() {
    TELVARO_TRACE_SCOPE(getLogger(), "HMMBasedPeriodicSequenceDetector::findRepetitions");
    // At least INITIAL and one element are needed. Otherwise the repetition values are left as
    // they were.
    if (!(m_vStates.size() > 1)) {
        TELVARO_ASSERT_LOG(m_vStates.size() > 1, getLogger());
        return;
    }
    std::string strSequence;
    std::map<std::string, char> mapLetters;
    // State 0 (INITIAL) is skipped. An element named INITIAL aborts the search and leaves the
    // repetition values as they were.
    for (std::vector<StatePtr>::const_iterator iter = m_vStates.begin() + 1; iter != m_vStates.end(); ++iter) {
        if ((*iter)->getName() == std::string("INITIAL")) {
            Assertion(false, "(*iter)->getName() != string(\"INITIAL\")", getLogger(), __FILE__, __LINE__);
            return;
        }
        // At most 255 elements: the letters may run past 'Z', never past a byte.
        const auto inserted = mapLetters.emplace((*iter)->getName(), static_cast<char>('A' + mapLetters.size()));
        // emplace keeps the first letter when a name repeats, so states with the same name share a
        // letter.
        strSequence += inserted.first->second;
    }
    TELVARO_LOG_DEBUG(getLogger(), "Simplified periodic sequence is: " << strSequence);
    const std::size_t L = strSequence.size();
    m_uiNbOfRepetitions = 1;
    m_uiSizeOfAtomicSequence = L;
    // For example, "ABAB" (L=4) matches at s=2, giving atomic size 2 and 2 repetitions. "ABABA"
    // never matches, because "ABAB" differs from it, so its sequence stays one repetition of size
    // 5. Sizes of 1 are never tried, so "AAAA" gives size 2 with 2 repetitions.
    if (L >= 4) {
        for (std::size_t s = 2; s <= L / 2; ++s) {
            std::string strRepeated;
            for (std::size_t r = 0; r < L / s; ++r) strRepeated += strSequence.substr(0, s);
            if (strRepeated == strSequence) {
                m_uiSizeOfAtomicSequence = s;
                m_uiNbOfRepetitions = L / s;
                TELVARO_LOG_DEBUG(getLogger(), "Repetition found in sequence: "
                                                   << strSequence << ". Atomic sequence is: " << strSequence.substr(0, s)
                                                   << ", number of repetitions=" << m_uiNbOfRepetitions);
                break;
            }
        }
    }
    Assertion(m_uiSizeOfAtomicSequence * m_uiNbOfRepetitions == strSequence.size(),
              "m_uiSizeOfAtomicSequence*m_uiNbOfRepetitions == strSequence.size()", getLogger(), __FILE__, __LINE__);
    // Repetitions are symmetric when each position of the atomic sequence has the same expected
    // duration and deviation in every repeat. For example, "ABAB" with durations 1, 2, 1, 3 is
    // asymmetric, because position 1 has 2 against 3.
    m_bSymmetricRepetitions = 1;
    if (m_uiNbOfRepetitions > 1) {
        const std::size_t s = m_uiSizeOfAtomicSequence;
        // The break leaves the inner loop, and the cleared flag stops the outer loop.
        for (std::size_t i = 0; i < s && m_bSymmetricRepetitions; ++i)
            for (std::size_t r = 1; r < m_uiNbOfRepetitions; ++r) {
                if (m_vExpectedDuration[i] != m_vExpectedDuration[i + r * s] ||
                    m_vDurationDeviation[i] != m_vDurationDeviation[i + r * s]) {
                    TELVARO_LOG_DEBUG(getLogger(), "Durations are not symmetric, thus not following the state repetition");
                    m_bSymmetricRepetitions = 0;
                    break;
                }
            }
    }
}

// For the best path ending in each state j, this keeps the latest completed stay of every element
// (row j of E entries), the stay now running, its frame count, and a validity flag. Frame 1 starts
// every state with a one-step stay.
void HMMBasedPeriodicSequenceDetector::updatePathDurations() {
    const std::size_t uiNbOfStates = m_vDelta.size();
    const std::size_t E = uiNbOfStates ? uiNbOfStates - 1 : 0;
    if (m_uiTimeStep == 1) {
        m_vLastStays.assign(uiNbOfStates * E, 0.0);
        // Stays are also kept as frame counts, so a change of step can recompute them exactly.
        m_vCurrentStay.assign(uiNbOfStates, m_dTimeStepInS);
        m_vCurrentSteps.assign(uiNbOfStates, 1.0);
        m_vStayValid.assign(uiNbOfStates, 1);
        m_dPathDurationStep = m_dTimeStepInS;
        m_bPathDurationsUsable = true;
        return;
    }
    // After a reset or a failed step, the carried values stay unusable until frame 1 rebuilds
    // them.
    if (!m_bPathDurationsUsable) return;
    // For example, three frames at 0.01 give a stay of 0.03. A new step of 0.02 turns this into
    // 0.06, and the running stays are rebuilt as frame count times the new step.
    if (m_dPathDurationStep != m_dTimeStepInS) {
        // A new step mid-run: the frames counted so far count at the new step.
        for (double& d : m_vLastStays) d = d / m_dPathDurationStep * m_dTimeStepInS;
        for (std::size_t j = 0; j < uiNbOfStates; ++j) m_vCurrentStay[j] = m_vCurrentSteps[j] * m_dTimeStepInS;
        m_dPathDurationStep = m_dTimeStepInS;
    }
    m_vLastStaysScratch.resize_i(m_vLastStays.size());
    m_vCurrentStayScratch.resize_i(uiNbOfStates);
    m_vCurrentStepsScratch.resize_i(uiNbOfStates);
    m_vStayValidScratch.resize(uiNbOfStates);
    // Predecessors are read from trellis entry m_uiTimeStep - 2, so frame 2 reads entry 0.
    const std::size_t uiEntry = m_uiTimeStep - 2;
    for (std::size_t j = 0; j < uiNbOfStates; ++j) {
        unsigned long uiPredecessor = 0;
        // A state is marked invalid when it has no predecessor or inherits from an invalid one,
        // and it stays invalid until frame 1.
        if (!getPredecessor(static_cast<unsigned long>(j), uiEntry, uiPredecessor) || !m_vStayValid[uiPredecessor]) {
            m_vStayValidScratch[j] = 0;
            continue;
        }
        const double* pSource = m_vLastStays.data() + uiPredecessor * E;
        double* pDest = m_vLastStaysScratch.data() + j * E;
        std::copy(pSource, pSource + E, pDest);
        // A self-loop extends the running stay by one step and one frame.
        if (uiPredecessor == j) {
            m_vCurrentStayScratch[j] = m_vCurrentStay[uiPredecessor] + m_dTimeStepInS;
            m_vCurrentStepsScratch[j] = m_vCurrentSteps[uiPredecessor] + 1.0;
        } else {
            // The predecessor's stay is complete: it is now that element's
            // latest.  The elements come round in order, so every other
            // element's latest stay lies within the last cycle.
            if (uiPredecessor >= 1) pDest[uiPredecessor - 1] = m_vCurrentStay[uiPredecessor];
            // A move into j starts j's stay at one step. A move from INITIAL (predecessor 0)
            // records nothing, because INITIAL has no slot.
            m_vCurrentStayScratch[j] = m_dTimeStepInS;
            m_vCurrentStepsScratch[j] = 1.0;
        }
        m_vStayValidScratch[j] = 1;
    }
    // Swapping keeps the scratch buffers for reuse on the next frame instead of allocating them
    // again.
    std::swap(m_vLastStays, m_vLastStaysScratch);
    std::swap(m_vCurrentStay, m_vCurrentStayScratch);
    std::swap(m_vCurrentSteps, m_vCurrentStepsScratch);
    std::swap(m_vStayValid, m_vStayValidScratch);
}

// Carried values are used when tracked, usable, kept at the current step and sized to the model.
// Otherwise the last cycle is back-tracked with getLastCycleInViterbiPath.
bool HMMBasedPeriodicSequenceDetector::readLastCycle(unsigned long in_uiState, double& out_dCurrentStay) {
    const std::size_t uiNbOfStates = m_vStates.size();
    const std::size_t E = m_vExpectedDuration.size();
    if (carriesPathDurations() && m_bPathDurationsUsable && m_dPathDurationStep == m_dTimeStepInS &&
        m_vStayValid.size() == uiNbOfStates && in_uiState < uiNbOfStates) {
        // An invalid carried state fails the read without trying the back-track.
        if (!m_vStayValid[in_uiState]) return false;
        const double* pSource = m_vLastStays.data() + in_uiState * E;
        m_vObservedDuration.assign(pSource, pSource + E);
        // The running stay is rebuilt from its frame count at the current step.
        out_dCurrentStay = m_vCurrentSteps[in_uiState] * m_dTimeStepInS;
        return true;
    }
    if (!getLastCycleInViterbiPath(in_uiState, m_vPath, out_dCurrentStay)) return false;
    // The back-track gives the running stay in frames, and this converts it to seconds.
    out_dCurrentStay *= m_dTimeStepInS;
    m_vObservedDuration.assign(E, 0.0);
    for (std::vector<unsigned long>::const_iterator iterPath = m_vPath.begin(); iterPath != m_vPath.end(); ++iterPath) {
        if (*iterPath >= uiNbOfStates) {
            TELVARO_ASSERT_LOG(*iterPath < uiNbOfStates, getLogger());
            return false;
        }
        // Each frame on the path adds one step to its element, and INITIAL frames add nothing. For
        // example, path [1, 1, 2] at 0.1 gives 0.2 for element 0 and 0.1 for element 1.
        if (*iterPath >= 1) m_vObservedDuration[*iterPath - 1] += m_dTimeStepInS;
    }
    return true;
}

bool HMMBasedPeriodicSequenceDetector::computeSeqProbability() {
    TELVARO_TRACE_SCOPE(getLogger(), "HMMBasedPeriodicSequenceDetector::computeSeqProbability");
    const unsigned long uiBest = static_cast<unsigned long>(m_uiBestState);
    double h = 0.0;
    switch (m_hmmScoreType) {
    case FORWARD: h = m_dForwardProba; break;
    case VITERBI: h = std::exp(getDelta(uiBest)); break;
    case VITERBI_STATE: h = getDelta(uiBest) > kLogScoreThreshold ? 1.0 : 0.0; break;
    default: TELVARO_ASSERT_LOG(false, getLogger()); break;
    }
    // No detection, or a best path still in INITIAL, scores 0 and counts as success.
    if (h == 0.0 || uiBest == 0) {
        m_dCurrentProbability = 0.0;
        return true;
    }
    double dCurrentStay = 0.0;
    if (!readLastCycle(uiBest, dCurrentStay)) {
        m_dCurrentProbability = 0.0;
        return false;
    }
    const std::size_t E = m_vExpectedDuration.size();
    const double m = m_vExpectedDuration[uiBest - 1];
    const double o = m_vObservedDuration[uiBest - 1];
    // The best state's stay is still open, and its slot holds the stay before it. The open stay
    // replaces it only if it exceeds the mean by more than that stay's distance from the mean.
    // With mean 1.0 and a previous stay of 0.8, a current stay of 1.5 is scored (0.5 > 0.2), while
    // 1.1 is not (0.1 < 0.2).
    if ((dCurrentStay - m) > std::fabs(o - m)) m_vObservedDuration[uiBest - 1] = dCurrentStay;

    m_durationScorer.setSequenceSize(static_cast<unsigned long>(E));
    m_durationScorer.reset();
    // Without repetitions, or with symmetric ones, the elements are scored once in their own
    // order.
    if (m_uiNbOfRepetitions == 1 || m_bSymmetricRepetitions != 0) {
        for (std::size_t k = 0; k < E; ++k) scoreElement(k, m_vObservedDuration[k]);
        if (!m_durationScorer.getScore(m_dCurrentProbability))
            TELVARO_ASSERT_LOG(m_durationScorer.getScore(m_dCurrentProbability), getLogger());
    } else {
        TELVARO_LOG_DEBUG(getLogger(), "Trying to score multiple sequence due to asymmetrical repetitions...");
        double dBest = 0.0;
        // With asymmetric repetitions, the observed durations are rotated by each multiple of the
        // atomic size and the best score is kept. For example, E=4 with atomic size 2 tries
        // offsets 0 and 2, and offset 2 scores element k against observed (k+2)%4. Because dBest
        // starts at 0, a score that is not above 0 never wins.
        for (std::size_t uiOffset = 0; uiOffset < E; uiOffset += m_uiSizeOfAtomicSequence) {
            m_durationScorer.reset();
            for (std::size_t k = 0; k < E; ++k) {
                scoreElement(k, m_vObservedDuration[(uiOffset + k) % E]);
            }
            double dCurrentScore = 0.0;
            if (!m_durationScorer.getScore(dCurrentScore))
                TELVARO_ASSERT_LOG(m_durationScorer.getScore(dCurrentScore), getLogger());
            TELVARO_LOG_DEBUG(getLogger(), "Score=" << dCurrentScore);
            if (dCurrentScore > dBest) dBest = dCurrentScore;
        }
        m_dCurrentProbability = dBest;
    }
    // The duration score is scaled by the HMM factor h chosen above.
    m_dCurrentProbability = h * m_dCurrentProbability;
    return true;
}

} // namespace MachineLearning
} // namespace Telvaro
