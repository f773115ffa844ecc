// A hidden Markov model whose emission probabilities change with every
// observation: an observation carries the emission probability of every
// state (the outputs of a classifier for one analysis frame, say), and a
// state reads its own entry.  The sequence detectors derive from it.
#ifndef TELVARO_MARKOV_NONSTATIONARYDISCRETEHMM_H
#define TELVARO_MARKOV_NONSTATIONARYDISCRETEHMM_H

#include <telvaro/markov/HiddenMarkovModel.h>

#include <string>

namespace Telvaro {
namespace Markov {

class NonStationaryDiscreteHMM : public HiddenMarkovModel {
public:
    class Observation : public HiddenMarkovModel::Observation {
    public:
        Observation() {}
        explicit Observation(const Math::DoubleVector& in_vProba) : m_vProba(in_vProba) {}
        // Emission probability of every state, by state index.
        Math::DoubleVector m_vProba;
    };

    class State : public HiddenMarkovModel::State {
    public:
        explicit State(const std::string& in_strName) : HiddenMarkovModel::State(in_strName) {}
        bool setTransitionProba(const Math::DoubleVector& in_vProba);
        // -1 (with an assertion) when the destination index is out of range.
        double getTransitionProba(const HiddenMarkovModel::State& in_state) const override;
        // 0 (with an ERROR) for another kind of observation; -1 (with an
        // assertion) when the observation holds no entry for this state.
        double getEmissionProba(const HiddenMarkovModel::Observation& in_observation) const override;

        Math::DoubleVector m_vTransitionProba;
    };

    NonStationaryDiscreteHMM();
    NonStationaryDiscreteHMM(const NonStationaryDiscreteHMM& in_other) = default;
    ~NonStationaryDiscreteHMM() override;
};

} // namespace Markov
} // namespace Telvaro

#endif
