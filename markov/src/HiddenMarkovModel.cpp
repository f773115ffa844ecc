// Hidden Markov model: forward, Viterbi and log-domain Viterbi steps, the
// trellis of back-pointers and the path read-back.
#include <telvaro/markov/HiddenMarkovModel.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <cfloat>
#include <cmath>
#include <utility>

// File logger passed to each model as its own logger at construction.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.Markov.HiddenMarkovModel")

namespace Telvaro {
namespace Markov {

namespace {
// Probabilities at or below this floor count as this floor in the log domain.
const double kSmallProbaFloor = 2e-22;

// Four 64-bit words give one bit per state of a 256-state model: bit 200 is word 3, bit 8.
void setBit(std::array<std::uint64_t, 4>& io_mask, unsigned long in_uiBit) {
    io_mask[in_uiBit / 64] |= std::uint64_t(1) << (in_uiBit % 64);
}
bool testBit(const std::array<std::uint64_t, 4>& in_mask, unsigned long in_uiBit) {
    return (in_mask[in_uiBit / 64] >> (in_uiBit % 64)) & 1u;
}
} // namespace

// 0 maps to -DBL_MAX rather than minus infinity. Values above 0 but at or below the floor all map
// to log(2e-22), about -49.96, computed once.
double myLog(double in_dX) {
    if (in_dX == 0.0) return -DBL_MAX;
    if (in_dX > kSmallProbaFloor) return std::log(in_dX);
    static const double s_dLogFloor = std::log(kSmallProbaFloor);
    return s_dLogFloor;
}

// viterbiStep reads this pointer once per step; logThrough takes its shortcuts only while it still
// points to myLog.
double (*sPtrLogFct)(double) = &myLog;

namespace {
// in_pLog(in_dX), where in_pLog is myLog without its call for the 0 and 1
// that most transitions and many emissions of a sequence model are (log(1)
// is +0 exactly).
inline double logThrough(double (*in_pLog)(double), double in_dX) {
    // The pointer is compared, so a replacement function receives every input, 0 and 1 included.
    if (in_pLog == &myLog) {
        if (in_dX == 0.0) return -DBL_MAX;
        if (in_dX == 1.0) return 0.0;
    }
    return in_pLog(in_dX);
}
} // namespace

HiddenMarkovModel::HiddenMarkovModel()
    : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()), m_vStates(), m_vInitialStateProba(), m_uiTimeStep(0),
      m_vAlpha(), m_vDelta(), m_trellis(), m_dForwardProba(0.0), m_uiBestState(0), m_vScratch(),
      m_vNoPredecessorMask() {
    TELVARO_TRACE_SCOPE(getLogger(), "HiddenMarkovModel ctor");
}

HiddenMarkovModel::~HiddenMarkovModel() {
    TELVARO_TRACE_SCOPE(getLogger(), "HiddenMarkovModel dtor");
}

// A state's index is its position in m_vStates, and the transition and emission tables are read by
// that index; null is refused with an assertion.
bool HiddenMarkovModel::addState(State* in_pNewState) {
    TELVARO_TRACE_SCOPE(getLogger(), "HiddenMarkovModel::addState");
    if (in_pNewState == nullptr) {
        TELVARO_ASSERT_LOG(in_pNewState != 0, getLogger());
        return false;
    }
    in_pNewState->setStateIndex(static_cast<unsigned long>(m_vStates.size()));
    m_vStates.push_back(StatePtr(in_pNewState));
    return true;
}

// The size is checked against the number of states only on the first forward or Viterbi step after
// a reset.
bool HiddenMarkovModel::setInitialStateProba(const Math::DoubleVector& in_vProba) {
    TELVARO_TRACE_SCOPE(getLogger(), "HiddenMarkovModel::setInitialStateProba");
    m_vInitialStateProba = in_vProba;
    return true;
}

// First step: alpha_k = b_k(o)·pi_k, e.g. pi=(0.6,0.4) and b=(0.5,0.1) give (0.3,0.04). Later
// steps: alpha_j = b_j(o)·sum_i a_ij·alpha_i, using the previous step's alpha. m_dForwardProba is
// the sum of the new alpha, 0.34 in the example.
bool HiddenMarkovModel::forward(const Observation& in_observation) {
    if (m_vAlpha.empty()) {
        const std::size_t uiNbOfStates = m_vStates.size();
        m_vAlpha.resize_i(uiNbOfStates);
        m_vScratch.resize_i(uiNbOfStates);
        if (m_vInitialStateProba.size() != m_vAlpha.size()) {
            TELVARO_ASSERT_LOG(m_vInitialStateProba.size() == m_vAlpha.size(), getLogger());
            return false;
        }
        double dSum = 0.0;
        for (std::size_t k = 0; k < uiNbOfStates; ++k) {
            m_vAlpha[k] = m_vStates[k]->getEmissionProba(in_observation) * m_vInitialStateProba[k];
            dSum += m_vAlpha[k];
        }
        m_dForwardProba = dSum;
    } else {
        // Swapping instead of copying leaves the previous alpha in m_vScratch, and alpha's old
        // buffer is overwritten. viterbiStep swaps the same scratch vector, so its contents mean
        // something only within one step.
        std::swap(m_vAlpha, m_vScratch);
        if (m_vScratch.size() != m_vAlpha.size()) {
            TELVARO_ASSERT_LOG(m_vScratch.size() == m_vAlpha.size(), getLogger());
            return false;
        }
        const std::size_t uiNbOfStates = m_vAlpha.size();
        double dSum = 0.0;
        for (std::size_t j = 0; j < uiNbOfStates; ++j) {
            const State& dest = *m_vStates[j];
            double dIn = 0.0;
            for (std::size_t i = 0; i < uiNbOfStates; ++i) dIn += m_vStates[i]->getTransitionProba(dest) * m_vScratch[i];
            m_vAlpha[j] = dest.getEmissionProba(in_observation) * dIn;
            dSum += m_vAlpha[j];
        }
        m_dForwardProba = dSum;
    }
    // m_uiTimeStep counts steps since reset; the path read-back needs it to be one more than the
    // trellis entries.
    ++m_uiTimeStep;
    return true;
}

bool HiddenMarkovModel::viterbi(const Observation& in_observation) {
    if (!viterbiStep(in_observation, false)) return false;
    ++m_uiTimeStep;
    return true;
}

bool HiddenMarkovModel::logViterbi(const Observation& in_observation) {
    if (!viterbiStep(in_observation, true)) return false;
    ++m_uiTimeStep;
    return true;
}

bool HiddenMarkovModel::forwardAndViterbi(const Observation& in_observation) {
    const bool bForward = forward(in_observation);
    // Undoes forward's count so the pair counts one step. A failed forward never counted, so
    // nothing is undone.
    if (bForward) --m_uiTimeStep;
    // The step counts once, for the pass that writes the trellis.
    const bool bViterbi = viterbi(in_observation);
    return bForward && bViterbi;
}

// Capacity grows as 1.5·c + 100: from 0 to 100, then 250, then 475, so growth is geometric even
// while rows are short.
void HiddenMarkovModel::appendToRow(TrellisRow& io_row, TrellisElement in_element) {
    if (io_row.size() == io_row.capacity())
        io_row.reserve(static_cast<std::size_t>(static_cast<double>(io_row.capacity()) * 1.5 + 100.0));
    io_row.push_back(in_element);
}

// The first step fills delta with b_k(o)·pi_k, or its log. Each later step takes delta_j =
// max_i(a_ij·delta_i)·b_j(o), or the log sum, and appends the winning i to trellis row j. dFloor
// is the value no candidate has to beat.
bool HiddenMarkovModel::viterbiStep(const Observation& in_observation, bool in_bLogDomain) {
    const double dFloor = in_bLogDomain ? -DBL_MAX : 0.0;
    double (*const pLog)(double) = sPtrLogFct;
    if (m_vDelta.empty()) {
        const std::size_t uiNbOfStates = m_vStates.size();
        m_vDelta.resize_i(uiNbOfStates);
        // Reuses rows that reset kept with their capacity, but only when the state count still
        // matches.
        if (m_trellis.empty() && m_spareTrellis.size() == uiNbOfStates) std::swap(m_trellis, m_spareTrellis);
        m_trellis.resize(uiNbOfStates);
        m_vNoPredecessorMask.clear();
        m_vScratch.resize_i(uiNbOfStates);
        if (m_vInitialStateProba.size() != m_vDelta.size()) {
            TELVARO_ASSERT_LOG(m_vInitialStateProba.size() == m_vDelta.size(), getLogger());
            return false;
        }
        double dBest = dFloor;
        m_uiBestState = kNoPredecessor;
        for (std::size_t k = 0; k < uiNbOfStates; ++k) {
            const double dEmission = m_vStates[k]->getEmissionProba(in_observation);
            double dDelta;
            if (in_bLogDomain) {
                dDelta = logThrough(pLog, dEmission) + logThrough(pLog, m_vInitialStateProba[k]);
                // -DBL_MAX plus -DBL_MAX overflows to minus infinity; the clamp brings it back to
                // the log-domain floor.
                if (dDelta < -DBL_MAX) dDelta = -DBL_MAX;
            } else {
                dDelta = dEmission * m_vInitialStateProba[k];
            }
            m_vDelta[k] = dDelta;
            if (dDelta > dBest) {
                dBest = dDelta;
                m_uiBestState = k;
            }
        }
    } else {
        std::swap(m_vDelta, m_vScratch);
        if (m_vScratch.size() != m_vDelta.size()) {
            TELVARO_ASSERT_LOG(m_vScratch.size() == m_vDelta.size(), getLogger());
            return false;
        }
        const std::size_t uiNbOfStates = m_vDelta.size();
        if (m_trellis.size() != uiNbOfStates) {
            TELVARO_ASSERT_LOG(m_trellis.size() == m_vDelta.size(), getLogger());
            return false;
        }
        // Trims before appending, so every row holds the same count when trimTrellis compares
        // them.
        trimTrellis();
        // In a 256-state model, the no-predecessor value is also state 255's index, so a per-step
        // mask records which entries really had no predecessor.
        const bool bMasked = uiNbOfStates == kMaxViterbiStates;
        if (bMasked) m_vNoPredecessorMask.push_back(std::array<std::uint64_t, 4>{{0, 0, 0, 0}});
        double dBest = dFloor;
        m_uiBestState = kNoPredecessor;
        for (std::size_t j = 0; j < uiNbOfStates; ++j) {
            const State& dest = *m_vStates[j];
            double dDelta = dFloor;
            unsigned long uiIndexFromState = kNoPredecessor;
            bool bFound = false;
            for (std::size_t i = 0; i < uiNbOfStates; ++i) {
                const double dTransition = m_vStates[i]->getTransitionProba(dest);
                const double dCandidate =
                    in_bLogDomain ? logThrough(pLog, dTransition) + m_vScratch[i] : dTransition * m_vScratch[i];
                // The comparison is strict, so ties keep the lowest i. If no candidate beats
                // dFloor (e.g. all incoming transitions 0 in the linear domain), the entry stays
                // kNoPredecessor.
                if (dCandidate > dDelta) {
                    dDelta = dCandidate;
                    uiIndexFromState = static_cast<unsigned long>(i);
                    bFound = true;
                }
            }
            const double dEmission = dest.getEmissionProba(in_observation);
            if (in_bLogDomain) {
                dDelta += logThrough(pLog, dEmission);
                if (dDelta < -DBL_MAX) dDelta = -DBL_MAX;
            } else {
                dDelta *= dEmission;
            }
            m_vDelta[j] = dDelta;
            // A predecessor must fit the 8-bit trellis element.
            if (uiIndexFromState > 255) {
                TELVARO_ASSERT_LOG(uiIndexFromState <= 255, getLogger());
                return false;
            }
            appendToRow(m_trellis[j], static_cast<TrellisElement>(uiIndexFromState));
            if (bMasked && !bFound) setBit(m_vNoPredecessorMask.back(), static_cast<unsigned long>(j));
            if (dDelta > dBest) {
                dBest = dDelta;
                m_uiBestState = j;
            }
        }
    }
    // If no state beat dFloor, the best state falls back to 0. The exception is a 256-state model
    // where state 255 itself won with a delta above the floor.
    if (m_uiBestState == kNoPredecessor && !(m_vDelta.size() == kMaxViterbiStates && m_vDelta[kNoPredecessor] > dFloor))
        m_uiBestState = 0;
    return true;
}

void HiddenMarkovModel::trimTrellis() {
    // Trims only once rows reach twice the depth, so the linear-time erase runs once every
    // m_uiTrellisDepth steps. With depth 100, 200 entries drop to 100 and the offset rises by 100.
    if (m_uiTrellisDepth == 0 || m_trellis.empty() || m_trellis[0].size() < 2 * m_uiTrellisDepth) return;
    // Every row holds as many entries as the others: drop the same count
    // from each, keeping the latest m_uiTrellisDepth.
    const std::size_t uiDrop = m_trellis[0].size() - m_uiTrellisDepth;
    for (TrellisRow& row : m_trellis) row.erase(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(uiDrop));
    // The mask is filled only in 256-state models. In others it is shorter than uiDrop and left
    // alone.
    if (m_vNoPredecessorMask.size() >= uiDrop)
        m_vNoPredecessorMask.erase(m_vNoPredecessorMask.begin(),
                                   m_vNoPredecessorMask.begin() + static_cast<std::ptrdiff_t>(uiDrop));
    // The offset is the step number of each row's entry 0; getPredecessor subtracts it from the
    // step it is asked for.
    m_uiTrellisOffset += uiDrop;
}

bool HiddenMarkovModel::getAlpha(Math::DoubleVector& out_vAlpha) const {
    out_vAlpha = m_vAlpha;
    return true;
}

bool HiddenMarkovModel::getDelta(Math::DoubleVector& out_vDelta) const {
    out_vDelta = m_vDelta;
    return true;
}

// Out of range gives -1.0 after an assertion; an empty vector, before any forward step, is always
// out of range.
double HiddenMarkovModel::getAlpha(unsigned long in_uiStateIndex) const {
    if (in_uiStateIndex >= m_vAlpha.size()) {
        TELVARO_ASSERT_LOG(in_uiStateIndex < m_vAlpha.size(), getLogger());
        return -1.0;
    }
    return m_vAlpha[in_uiStateIndex];
}

double HiddenMarkovModel::getDelta(unsigned long in_uiStateIndex) const {
    if (in_uiStateIndex >= m_vDelta.size()) {
        TELVARO_ASSERT_LOG(in_uiStateIndex < m_vDelta.size(), getLogger());
        return -1.0;
    }
    return m_vDelta[in_uiStateIndex];
}

// in_uiEntry is an absolute step number. Steps already trimmed, entries not yet written and
// recorded no-predecessor entries all return false.
bool HiddenMarkovModel::getPredecessor(unsigned long in_uiState, std::size_t in_uiEntry,
                                       unsigned long& out_uiPredecessor) const {
    if (in_uiState >= m_trellis.size() || in_uiEntry < m_uiTrellisOffset) return false;
    in_uiEntry -= m_uiTrellisOffset;
    const TrellisRow& row = m_trellis[in_uiState];
    if (in_uiEntry >= row.size()) return false;
    const unsigned long uiPredecessor = row[in_uiEntry];
    if (uiPredecessor == kNoPredecessor) {
        // 255 is a state only in a model of 256 states, and then only when
        // the mask does not mark this entry.
        if (m_trellis.size() != kMaxViterbiStates || in_uiEntry >= m_vNoPredecessorMask.size() ||
            testBit(m_vNoPredecessorMask[in_uiEntry], in_uiState))
            return false;
    }
    // Also refuses an entry naming a state the model does not have.
    if (uiPredecessor >= m_trellis.size()) return false;
    out_uiPredecessor = uiPredecessor;
    return true;
}

// The first Viterbi step writes no trellis entry, so after 5 steps each row must hold 4 entries
// counting trimmed ones. Both the trellis and the state list must cover in_uiState.
bool HiddenMarkovModel::checkPathPreconditions(unsigned long in_uiState) const {
    if (m_trellis.empty()) {
        TELVARO_ASSERT_LOG(!m_trellis.empty(), getLogger());
        return false;
    }
    bool bRowsComplete = m_uiTimeStep > 0;
    for (std::size_t k = 0; bRowsComplete && k < m_trellis.size(); ++k)
        bRowsComplete = m_trellis[k].size() + m_uiTrellisOffset == m_uiTimeStep - 1;
    if (!bRowsComplete) {
        Assertion(false, "(time+1) == (m_uiTimeStep-1)", getLogger(), __FILE__, __LINE__);
        return false;
    }
    if (in_uiState >= m_trellis.size() || in_uiState >= m_vStates.size()) {
        Assertion(false, "state < m_vStates.size()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    return true;
}

// The path is latest-first, starting at in_uiState and holding m_uiTimeStep states. It walks
// entries from m_uiTimeStep-2 down to 0, so once the trellis has been trimmed the walk reaches a
// trimmed step and fails.
bool HiddenMarkovModel::getReverseViterbiPath(unsigned long in_uiState, std::vector<unsigned long>& out_vPath) const {
    out_vPath.clear();
    if (!checkPathPreconditions(in_uiState)) return false;
    out_vPath.reserve(m_uiTimeStep);
    unsigned long uiState = in_uiState;
    out_vPath.push_back(uiState);
    for (std::size_t t = m_uiTimeStep - 1; t-- > 0;) {
        if (!getPredecessor(uiState, t, uiState)) {
            Assertion(false, "the back-track met a step without predecessor", getLogger(), __FILE__, __LINE__);
            return false;
        }
        out_vPath.push_back(uiState);
    }
    return true;
}

// Starts the back-track from the state that scored best at the last step.
bool HiddenMarkovModel::getReverseViterbiPath(std::vector<unsigned long>& out_vPath) const {
    return getReverseViterbiPath(static_cast<unsigned long>(m_uiBestState), out_vPath);
}

// Walking back, duration counts the final run of in_uiState, and the path takes the states before
// it up to the start of the previous run. For steps A,B,B,A,A ending in A: duration 2, path
// {B,B,A}. A path that never leaves in_uiState gives an empty path and a duration equal to the
// step count.
bool HiddenMarkovModel::getLastCycleInViterbiPath(unsigned long in_uiState, std::vector<unsigned long>& out_vPath,
                                                  double& out_dDuration) const {
    out_dDuration = 0.0;
    out_vPath.clear();
    if (!checkPathPreconditions(in_uiState)) return false;
    out_dDuration = 1.0;
    enum Phase { CURRENT_RUN, GAP, PREVIOUS_RUN } phase = CURRENT_RUN;
    unsigned long uiCurrent = in_uiState;
    for (std::size_t t = m_uiTimeStep - 1; t-- > 0;) {
        if (!getPredecessor(uiCurrent, t, uiCurrent)) {
            Assertion(false, "the back-track met a step without predecessor", getLogger(), __FILE__, __LINE__);
            return false;
        }
        if (phase == CURRENT_RUN) {
            if (uiCurrent == in_uiState) {
                out_dDuration += 1.0;
            } else {
                out_vPath.push_back(uiCurrent);
                phase = GAP;
            }
        } else if (phase == GAP) {
            out_vPath.push_back(uiCurrent);
            if (uiCurrent == in_uiState) phase = PREVIOUS_RUN;
        } else {
            if (uiCurrent != in_uiState) break;
            out_vPath.push_back(uiCurrent);
        }
    }
    return true;
}

// Same rule as getSequenceString: it stops at the first bad index, returns false and keeps the
// names found before it.
bool HiddenMarkovModel::getPathString(const std::vector<unsigned long>& in_vPath,
                                      std::vector<std::string>& out_vNames) const {
    out_vNames.clear();
    const std::size_t uiNbOfStates = m_vStates.size();
    for (std::vector<unsigned long>::const_iterator iter = in_vPath.begin(); iter != in_vPath.end(); ++iter) {
        if (*iter >= uiNbOfStates) {
            TELVARO_ASSERT_LOG(*iter < uiNbOfStates, getLogger());
            return false;
        }
        out_vNames.push_back(m_vStates[*iter]->getName());
    }
    return true;
}

// The pointer refers to a per-thread buffer and stays valid only until the next call on the same
// thread; an empty list gives nullptr.
const char* HiddenMarkovModel::getPathStringAsString(const std::vector<std::string>& in_vNames) {
    if (in_vNames.empty()) return nullptr;
    thread_local std::string myString;
    myString.clear();
    for (std::size_t i = 0; i < in_vNames.size(); ++i) {
        if (i != 0) myString += ", ";
        myString += in_vNames[i];
    }
    return myString.c_str();
}

// One line per retained step from the offset on, with state columns printed from the highest index
// down.
std::ostream& HiddenMarkovModel::printTrellis(std::ostream& out) const {
    if (m_trellis.empty()) {
        TELVARO_ASSERT_LOG(!m_trellis.empty(), getLogger());
        return out;
    }
    bool bRowsComplete = m_uiTimeStep > 0;
    for (std::size_t k = 0; bRowsComplete && k < m_trellis.size(); ++k)
        bRowsComplete = m_trellis[k].size() + m_uiTrellisOffset == m_uiTimeStep - 1;
    if (!bRowsComplete) {
        Assertion(false, "time+1 == m_uiTimeStep", getLogger(), __FILE__, __LINE__);
        return out;
    }
    const std::size_t uiNbOfStates = m_trellis.size();
    out << "Trellis:\n" << "|\ttime\t|";
    for (std::size_t k = uiNbOfStates; k-- > 0;) out << "\tPhi(" << k << ")\t|";
    out << "\n";
    for (std::size_t t = m_uiTrellisOffset; t + 1 < m_uiTimeStep; ++t) {
        out << "|\t" << t << "\t|";
        for (std::size_t k = uiNbOfStates; k-- > 0;)
            out << "\t" << static_cast<unsigned>(m_trellis[k][t - m_uiTrellisOffset]) << "\t|";
        out << "\n";
    }
    return out;
}

// Rows are cleared but keep their capacity and move to the spare set for the next first Viterbi
// step. m_uiTrellisDepth is left as set, and after the reset the next forward and Viterbi steps
// start over from the initial probabilities.
bool HiddenMarkovModel::reset() {
    TELVARO_TRACE_SCOPE(getLogger(), "HiddenMarkovModel::reset");
    m_vAlpha.clear();
    m_vDelta.clear();
    for (TrellisRow& row : m_trellis) row.clear();
    if (!m_trellis.empty()) std::swap(m_trellis, m_spareTrellis);
    m_trellis.clear();
    m_vNoPredecessorMask.clear();
    m_uiTrellisOffset = 0;
    m_uiBestState = 0;
    m_dForwardProba = 0.0;
    m_uiTimeStep = 0;
    return true;
}

} // namespace Markov
} // namespace Telvaro
