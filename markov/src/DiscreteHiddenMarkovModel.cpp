// Discrete hidden Markov model: fixed emission tables over a named alphabet.
#include <telvaro/markov/DiscreteHiddenMarkovModel.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

// File logger; the State methods below assert through it, since they have no logger of their own.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.markov.DiscreteHiddenMarkovModel")

namespace Telvaro {
namespace Markov {

// Stored as given, with no check against the number of states; a short vector shows up only later,
// as -1.0 from getTransitionProba.
bool DiscreteHiddenMarkovModel::State::setTransitionProba(const Math::DoubleVector& in_vProba) {
    m_vTransitionProba = in_vProba;
    return true;
}

bool DiscreteHiddenMarkovModel::State::setEmissionProba(const Math::DoubleVector& in_vProba) {
    m_vEmissionProba = in_vProba;
    return true;
}

// Looks up the destination's index, the one addState assigned; out of range, it logs an assertion
// and returns -1.0.
double DiscreteHiddenMarkovModel::State::getTransitionProba(const HiddenMarkovModel::State& in_state) const {
    if (in_state.getStateIndex() >= m_vTransitionProba.size()) {
        TELVARO_ASSERT_LOG(in_state.getStateIndex() < m_vTransitionProba.size(), *fileScopeLogger());
        return -1.0;
    }
    return m_vTransitionProba[in_state.getStateIndex()];
}

// A foreign observation type gives 0.0 with an error logged, and an index past the emission table
// gives -1.0 with an assertion.
double DiscreteHiddenMarkovModel::State::getEmissionProba(const HiddenMarkovModel::Observation& in_observation) const {
    const Observation* pObsDerived = dynamic_cast<const Observation*>(&in_observation);
    if (pObsDerived == nullptr) {
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "Observation is not of the expected type DiscreteHiddenMarkovModel::Observation");
        return 0.0;
    }
    if (pObsDerived->getObservationIndex() >= m_vEmissionProba.size()) {
        TELVARO_ASSERT_LOG(pObsDerived->getObservationIndex() < m_vEmissionProba.size(), *fileScopeLogger());
        return -1.0;
    }
    return m_vEmissionProba[pObsDerived->getObservationIndex()];
}

// Takes the file logger and refreshes its cached level, so the trace below already uses the
// current level.
DiscreteHiddenMarkovModel::DiscreteHiddenMarkovModel() : HiddenMarkovModel(), m_vObservations() {
    m_logger = *fileScopeLogger();
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(getLogger(), "DiscreteHiddenMarkovModel ctor");
}

DiscreteHiddenMarkovModel::~DiscreteHiddenMarkovModel() {
    TELVARO_TRACE_SCOPE(getLogger(), "DiscreteHiddenMarkovModel dtor");
}

// The index is the observation's position, so the first one added gets 0; only its address is
// stored, and it must outlive the model. Adding the same observation twice re-indexes it to its
// newer slot.
bool DiscreteHiddenMarkovModel::addObservation(Observation& in_observation) {
    TELVARO_TRACE_SCOPE(getLogger(), "DiscreteHiddenMarkovModel::addObservation");
    in_observation.setObservationIndex(static_cast<unsigned long>(m_vObservations.size()));
    m_vObservations.push_back(&in_observation);
    return true;
}

// Stops at the first index past the alphabet and returns false, with out_vNames holding the names
// before it: with 3 observations, {0, 2, 5} gives two names and false.
bool DiscreteHiddenMarkovModel::getSequenceString(const std::vector<unsigned long>& in_vIndices,
                                                  std::vector<std::string>& out_vNames) const {
    out_vNames.clear();
    const std::size_t uiNbOfObs = m_vObservations.size();
    for (std::vector<unsigned long>::const_iterator iter = in_vIndices.begin(); iter != in_vIndices.end(); ++iter) {
        if (*iter >= uiNbOfObs) {
            TELVARO_ASSERT_LOG(*iter < uiNbOfObs, getLogger());
            return false;
        }
        out_vNames.push_back(m_vObservations[*iter]->getName());
    }
    return true;
}

} // namespace Markov
} // namespace Telvaro
