// The textbook discrete hidden Markov model: observations are symbols of a
// finite, named alphabet; each state holds a fixed table of emission
// probabilities indexed by symbol and a table of transition probabilities
// indexed by the destination state.  Nothing is normalised or checked.
#ifndef TELVARO_MARKOV_DISCRETEHIDDENMARKOVMODEL_H
#define TELVARO_MARKOV_DISCRETEHIDDENMARKOVMODEL_H

#include <telvaro/markov/HiddenMarkovModel.h>

#include <string>
#include <vector>

namespace Telvaro {
namespace Markov {

class DiscreteHiddenMarkovModel : public HiddenMarkovModel {
public:
    class Observation : public HiddenMarkovModel::Observation {
    public:
        explicit Observation(const std::string& in_strName) : m_strName(in_strName), m_uiObservationIndex(0) {}
        const std::string& getName() const { return m_strName; }
        unsigned long getObservationIndex() const { return m_uiObservationIndex; }
        void setObservationIndex(unsigned long in_uiIndex) { m_uiObservationIndex = in_uiIndex; }

    private:
        std::string m_strName;
        unsigned long m_uiObservationIndex;
    };

    class State : public HiddenMarkovModel::State {
    public:
        explicit State(const std::string& in_strName) : HiddenMarkovModel::State(in_strName) {}
        bool setTransitionProba(const Math::DoubleVector& in_vProba);
        bool setEmissionProba(const Math::DoubleVector& in_vProba);
        // -1 (with an assertion) when the destination index is out of range.
        double getTransitionProba(const HiddenMarkovModel::State& in_state) const override;
        // 0 (with an ERROR) for another kind of observation; -1 (with an
        // assertion) when the symbol index is out of range.
        double getEmissionProba(const HiddenMarkovModel::Observation& in_observation) const override;

        Math::DoubleVector m_vTransitionProba;
        Math::DoubleVector m_vEmissionProba;
    };

    DiscreteHiddenMarkovModel();
    ~DiscreteHiddenMarkovModel() override;

    // The symbol gets the next index; the caller keeps it alive.
    bool addObservation(Observation& in_observation);
    bool getSequenceString(const std::vector<unsigned long>& in_vIndices, std::vector<std::string>& out_vNames) const;

private:
    std::vector<Observation*> m_vObservations;
};

} // namespace Markov
} // namespace Telvaro

#endif
