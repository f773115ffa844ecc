// Non-stationary discrete hidden Markov model: each observation carries the
// emission probability of every state.
#include <telvaro/markov/NonStationaryDiscreteHMM.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <typeinfo>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.markov.NonStationaryDiscreteHMM")

namespace Telvaro {
namespace Markov {

// The row is copied as given, with no check of its length or sum, and the call always reports
// success; it is indexed by the destination state's index.
bool NonStationaryDiscreteHMM::State::setTransitionProba(const Math::DoubleVector& in_vProba) {
    m_vTransitionProba = in_vProba;
    return true;
}

double NonStationaryDiscreteHMM::State::getTransitionProba(const HiddenMarkovModel::State& in_state) const {
    // An index past the row asserts and returns -1.0, a value no probability takes; in the log
    // domain myLog turns it into the floor.
    if (in_state.getStateIndex() >= m_vTransitionProba.size()) {
        TELVARO_ASSERT_LOG(in_state.getStateIndex() < m_vTransitionProba.size(), *fileScopeLogger());
        return -1.0;
    }
    return m_vTransitionProba[in_state.getStateIndex()];
}

double NonStationaryDiscreteHMM::State::getEmissionProba(const HiddenMarkovModel::Observation& in_observation) const {
    // (The type itself, as a rule: told apart without the cast's walk.)
    const Observation* pObsDerived = typeid(in_observation) == typeid(Observation)
                                         ? static_cast<const Observation*>(&in_observation)
                                         : dynamic_cast<const Observation*>(&in_observation);
    // Any other observation type yields a null pointer: the error is logged and 0.0 returned, so
    // this state emits nothing for it.
    if (pObsDerived == nullptr) {
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "Observation is not of the expected type NonStationaryDiscreteHMM::Observation");
        return 0.0;
    }
    // The observation holds one value per state, read at this state's index; a shorter vector
    // asserts and gives -1.0.
    if (m_uiStateIndex >= (pObsDerived->m_vProba).size()) {
        TELVARO_ASSERT_LOG(m_uiStateIndex < (pObsDerived->m_vProba).size(), *fileScopeLogger());
        return -1.0;
    }
    return pObsDerived->m_vProba[m_uiStateIndex];
}

NonStationaryDiscreteHMM::NonStationaryDiscreteHMM() : HiddenMarkovModel() {
    // The model logs through its own copy of the file-scope logger, with the level cached before
    // the trace scope below first uses it.
    m_logger = *fileScopeLogger();
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(getLogger(), "NonStationaryDiscreteHMM ctor");
}

NonStationaryDiscreteHMM::~NonStationaryDiscreteHMM() {
    TELVARO_TRACE_SCOPE(getLogger(), "NonStationaryDiscreteHMM dtor");
}

} // namespace Markov
} // namespace Telvaro
