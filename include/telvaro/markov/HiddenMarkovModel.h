// The generic hidden Markov model: an ordered set of states, the initial
// state probabilities, and the forward pass (alpha), the Viterbi pass in the
// probability or the log domain (delta), run one observation at a time, with
// a trellis of back-pointers from which the most likely state path is read.
//
// The model knows neither what a state nor what an observation is: the
// transition and emission probabilities come from the two pure virtual
// operations of State (see DiscreteHiddenMarkovModel.h and
// NonStationaryDiscreteHMM.h for the concrete forms).
//
// Back-pointers take one byte per state and step, so a Viterbi step works
// with at most 256 states.  The byte 255 also marks "no predecessor" (a
// state that no predecessor reaches): with fewer than 256 states it cannot
// be a state, and with exactly 256 a per-step mask tells the two apart; the
// path operations never follow the marker.  One thread at a time.
#ifndef TELVARO_MARKOV_HIDDENMARKOVMODEL_H
#define TELVARO_MARKOV_HIDDENMARKOVMODEL_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/ObjectWithLogger.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Telvaro {
namespace Markov {

// The logarithm of the log-domain pass: 0 gives -DBL_MAX, x > 2e-22 gives
// log(x), anything else (negative values, (0, 2e-22], NaN) log(2e-22).
double myLog(double in_dX);
// Every logarithm of the log-domain pass goes through this pointer (myLog).
extern double (*sPtrLogFct)(double);

class HiddenMarkovModel : public ObjectWithLogger<CachedLLLogger> {
public:
    class Observation {
    public:
        virtual ~Observation() {}
    };

    class State {
    public:
        explicit State(const std::string& in_strName) : m_strName(in_strName), m_uiStateIndex(0) {}
        virtual ~State() {}
        const std::string& getName() const { return m_strName; }
        unsigned long getStateIndex() const { return m_uiStateIndex; }
        void setStateIndex(unsigned long in_uiIndex) { m_uiStateIndex = in_uiIndex; }
        // The probability of going from this state to in_state.
        virtual double getTransitionProba(const State& in_state) const = 0;
        // The probability of the observation in this state.
        virtual double getEmissionProba(const Observation& in_observation) const = 0;

    protected:
        std::string m_strName;
        unsigned long m_uiStateIndex;
    };

    typedef CountedBuiltInPtr<State, ReferenceCount> StatePtr;
    // Index (0 to 255) of the best predecessor of a state at one step.
    typedef std::uint8_t TrellisElement;
    typedef std::vector<TrellisElement> TrellisRow;
    static const TrellisElement kNoPredecessor = 255;
    static const unsigned long kMaxViterbiStates = 256;

    HiddenMarkovModel();
    // Copies every vector, the trellis and the counters; the state objects
    // are shared with in_other.
    HiddenMarkovModel(const HiddenMarkovModel& in_other) = default;
    HiddenMarkovModel& operator=(const HiddenMarkovModel& in_other) = default;
    virtual ~HiddenMarkovModel();

    // Takes ownership; the state's index becomes the number of states so far.
    bool addState(State* in_pNewState);
    bool setInitialStateProba(const Math::DoubleVector& in_vProba);

    bool forward(const Observation& in_observation);
    bool viterbi(const Observation& in_observation);
    bool logViterbi(const Observation& in_observation);
    // forward then viterbi for the same observation, counted as one step.
    bool forwardAndViterbi(const Observation& in_observation);

    bool getAlpha(Math::DoubleVector& out_vAlpha) const;
    bool getDelta(Math::DoubleVector& out_vDelta) const;
    // -1 (with an assertion) when the index is out of range.
    double getAlpha(unsigned long in_uiStateIndex) const;
    double getDelta(unsigned long in_uiStateIndex) const;

    // The best path ending in in_uiState at the last step, newest first.
    bool getReverseViterbiPath(unsigned long in_uiState, std::vector<unsigned long>& out_vPath) const;
    bool getReverseViterbiPath(std::vector<unsigned long>& out_vPath) const;
    // The current stay in in_uiState (out_dDuration, in steps) and the states
    // visited before it back to and including the previous stay (newest first).
    bool getLastCycleInViterbiPath(unsigned long in_uiState, std::vector<unsigned long>& out_vPath,
                                   double& out_dDuration) const;
    bool getPathString(const std::vector<unsigned long>& in_vPath, std::vector<std::string>& out_vNames) const;
    // The texts joined by ", "; null for an empty list.  The text lives in a
    // per-thread buffer until the next call on the same thread.
    static const char* getPathStringAsString(const std::vector<std::string>& in_vNames);
    std::ostream& printTrellis(std::ostream& out) const;

    bool reset();

    // Keeps at most about 2 x in_uiSteps of the latest trellis entries (0,
    // the default: every entry since the last reset).  A model whose user
    // carries what it needs from step to step keeps its memory and its cost
    // per step bounded this way; a back-track then reaches only the entries
    // kept and fails past them.
    void setTrellisDepth(std::size_t in_uiSteps) { m_uiTrellisDepth = in_uiSteps; }
    std::size_t getTrellisDepth() const { return m_uiTrellisDepth; }
    // Trellis entries dropped from the front of every row since the last
    // reset: row entry k is the entry of step k + this offset.
    std::size_t getTrellisOffset() const { return m_uiTrellisOffset; }

    // --- Read access ---
    unsigned long getNbOfStates() const { return static_cast<unsigned long>(m_vStates.size()); }
    const StatePtr& getState(unsigned long in_uiIndex) const { return m_vStates[in_uiIndex]; }
    // Observations processed since construction or the last reset.
    std::uint64_t getStepCount() const { return m_uiTimeStep; }
    std::uint64_t getBestState() const { return m_uiBestState; }
    double getForwardProba() const { return m_dForwardProba; }
    const std::vector<TrellisRow>& getTrellis() const { return m_trellis; }

protected:
    // The predecessor of in_uiState at trellis entry in_uiEntry; false when
    // that entry records no predecessor (the marker) or lies outside the
    // trellis.
    bool getPredecessor(unsigned long in_uiState, std::size_t in_uiEntry, unsigned long& out_uiPredecessor) const;
    // Checks shared by the path operations: a trellis, rows of
    // m_uiTimeStep - 1 entries, a state in range.
    bool checkPathPreconditions(unsigned long in_uiState) const;

    std::vector<StatePtr> m_vStates;
    Math::DoubleVector m_vInitialStateProba;
    std::uint64_t m_uiTimeStep;
    Math::DoubleVector m_vAlpha;
    Math::DoubleVector m_vDelta;
    std::vector<TrellisRow> m_trellis;
    // The rows of the trellis before the last reset, emptied with their
    // memory kept, taken up again by the next first step: a model reset
    // at every tone does not allocate its trellis again each time.
    std::vector<TrellisRow> m_spareTrellis;
    double m_dForwardProba;
    std::uint64_t m_uiBestState;
    Math::DoubleVector m_vScratch;
    // With exactly 256 states: per trellis entry, the states that had no
    // predecessor (255 is then also a state).  Empty otherwise.
    std::vector<std::array<std::uint64_t, 4> > m_vNoPredecessorMask;
    std::size_t m_uiTrellisDepth = 0;
    std::size_t m_uiTrellisOffset = 0;

private:
    // With a depth set: drops the oldest entries once the rows hold twice it.
    void trimTrellis();
    void appendToRow(TrellisRow& io_row, TrellisElement in_element);
    bool viterbiStep(const Observation& in_observation, bool in_bLogDomain);
};

} // namespace Markov
} // namespace Telvaro

#endif
