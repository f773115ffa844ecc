// Hidden Markov models: the worked discrete example, the log of the
// log-domain pass, ties, trellis growth and the path operations, including
// back-pointers that record no predecessor.
#include "MarkovTestUtil.h"

#include <LogCapture.h>
#include <telvaro/markov/DiscreteHiddenMarkovModel.h>
#include <telvaro/markov/NonStationaryDiscreteHMM.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <sstream>
#include <vector>

using namespace Telvaro;
using Markov::DiscreteHiddenMarkovModel;
using Markov::HiddenMarkovModel;
using Markov::NonStationaryDiscreteHMM;
using MarkovTest::ModelData;

namespace {

// The value myLog returns for every input that is not 0 and not above 2e-22, negatives and NaN
// included; it is the oracle's FLOOR, the log of 2e-22.
const double kLogFloor = -49.96372486530906;

// 0 maps to -DBL_MAX, everything from 2e-22 down and anything not a number to the floor, and the
// next double above 2e-22 already to its true log.
TEST(MarkovLog, SpecialValuesAreExact) {
    const struct {
        double dIn, dOut;
    } cases[] = {{0.0, -DBL_MAX}, {2e-22, kLogFloor}, {1e-30, kLogFloor}, {-1.0, kLogFloor},
                 {NAN, kLogFloor}, {1.0, 0.0}, {0.5, std::log(0.5)}, {2.0000000000000002e-22, std::log(2.0000000000000002e-22)}};
    for (const auto& c : cases) EXPECT_EQ(c.dOut, Markov::myLog(c.dIn)) << c.dIn;
    EXPECT_EQ(-1.7976931348623157e308, Markov::myLog(0.0));
    // The log-domain pass reaches myLog through this pointer, which points at myLog by default.
    EXPECT_EQ(&Markov::myLog, Markov::sPtrLogFct);
}

// Two states over three symbols, the symbols 0, 1, 2 observed.
class DiscreteExample : public ::testing::Test {
protected:
    // Observations are indexed in the order added, so a, b and c are symbols 0, 1 and 2; each
    // transition row lists rainy then sunny, by state index.
    DiscreteExample() : m_a("a"), m_b("b"), m_c("c") {
        for (auto* obs : {&m_a, &m_b, &m_c}) m_model.addObservation(*obs);
        auto* s0 = new DiscreteHiddenMarkovModel::State("rainy");
        s0->setTransitionProba({0.7, 0.3});
        s0->setEmissionProba({0.5, 0.4, 0.1});
        auto* s1 = new DiscreteHiddenMarkovModel::State("sunny");
        s1->setTransitionProba({0.4, 0.6});
        s1->setEmissionProba({0.1, 0.3, 0.6});
        m_model.addState(s0);
        m_model.addState(s1);
        m_model.setInitialStateProba({0.6, 0.4});
    }
    DiscreteHiddenMarkovModel m_model;
    DiscreteHiddenMarkovModel::Observation m_a, m_b, m_c;
};

TEST_F(DiscreteExample, ForwardAndViterbiGiveTheWorkedValues) {
    // forwardAndViterbi runs both passes on one step, so three observations count three steps.
    for (auto* obs : {&m_a, &m_b, &m_c}) ASSERT_TRUE(m_model.forwardAndViterbi(*obs));
    EXPECT_EQ(3u, m_model.getStepCount());
    // Alpha traced: a gives 0.6*0.5 = 0.3 and 0.4*0.1 = 0.04; b gives (0.3*0.7+0.04*0.4)*0.4 =
    // 0.0904 and (0.3*0.3+0.04*0.6)*0.3 = 0.0342; c gives (0.0904*0.7+0.0342*0.4)*0.1 = 0.007696
    // and (0.0904*0.3+0.0342*0.6)*0.6 = 0.028584, summing to 0.03628.
    EXPECT_NEAR(0.007696, m_model.getAlpha(0), 1e-15);
    EXPECT_NEAR(0.028584, m_model.getAlpha(1), 1e-15);
    EXPECT_NEAR(0.03628, m_model.getForwardProba(), 1e-15);
    // Delta takes the max instead of the sum: b gives 0.21*0.4 = 0.084 and 0.09*0.3 = 0.027, both
    // from rainy; c gives 0.084*0.7*0.1 = 0.00588 and 0.084*0.3*0.6 = 0.01512, again from rainy.
    EXPECT_NEAR(0.00588, m_model.getDelta(0), 1e-15);
    EXPECT_NEAR(0.01512, m_model.getDelta(1), 1e-15);
    // sunny has the larger final delta and its back-pointers lead to rainy twice, so the path
    // newest first is 1, 0, 0.
    EXPECT_EQ(1u, m_model.getBestState());
    std::vector<unsigned long> vPath;
    ASSERT_TRUE(m_model.getReverseViterbiPath(vPath));
    EXPECT_EQ((std::vector<unsigned long>{1, 0, 0}), vPath);
    std::vector<std::string> vNames;
    ASSERT_TRUE(m_model.getPathString(vPath, vNames));
    // Names come out in path order, newest first, joined by a comma and a space.
    EXPECT_STREQ("sunny, rainy, rainy", HiddenMarkovModel::getPathStringAsString(vNames));
}

TEST_F(DiscreteExample, LogViterbiGivesTheLogOfTheScores) {
    for (auto* obs : {&m_a, &m_b, &m_c}) ASSERT_TRUE(m_model.logViterbi(*obs));
    // The log-domain scores are the logs of the same deltas, ln 0.00588 and ln 0.01512, and the
    // path is unchanged.
    EXPECT_NEAR(-5.136198517071602, m_model.getDelta(0), 1e-13);
    EXPECT_NEAR(-4.19173690823075, m_model.getDelta(1), 1e-13);
    std::vector<unsigned long> vPath;
    ASSERT_TRUE(m_model.getReverseViterbiPath(vPath));
    EXPECT_EQ((std::vector<unsigned long>{1, 0, 0}), vPath);
}

TEST_F(DiscreteExample, SeparatePassesCountTwiceAndBreakThePathOperations) {
    ASSERT_TRUE(m_model.forward(m_a));
    ASSERT_TRUE(m_model.viterbi(m_a));
    ASSERT_TRUE(m_model.forward(m_b));
    ASSERT_TRUE(m_model.viterbi(m_b));
    // forward and viterbi each count a step, so two observations give four.
    EXPECT_EQ(4u, m_model.getStepCount());
    std::vector<unsigned long> vPath;
    Telvaro::Test::LogCapture capture;
    // The path operations refuse because the step count no longer matches the recorded time, as
    // the logged assertion shows; printTrellis then writes nothing.
    EXPECT_FALSE(m_model.getReverseViterbiPath(vPath));
    double dDuration = 5.0;
    EXPECT_FALSE(m_model.getLastCycleInViterbiPath(0, vPath, dDuration));
    EXPECT_TRUE(capture.contains("", "(time+1) == (m_uiTimeStep-1)"));
    std::ostringstream oss;
    m_model.printTrellis(oss);
    EXPECT_EQ("", oss.str());
}

TEST_F(DiscreteExample, BadIndicesAndObservationsAreRefused) {
    Telvaro::Test::LogCapture capture;
    std::vector<std::string> vNames;
    // Indices are looked up in list order: {2, 0} gives c then a.
    EXPECT_TRUE(m_model.getSequenceString({2, 0}, vNames));
    EXPECT_EQ((std::vector<std::string>{"c", "a"}), vNames);
    // 3 is past the three symbols: the call fails, keeping only the names before the bad index,
    // and vNames is refilled rather than appended to.
    EXPECT_FALSE(m_model.getSequenceString({1, 3}, vNames));
    EXPECT_EQ((std::vector<std::string>{"b"}), vNames);
    // With two states, index 2 fails the path lookup and logs the assertion checked next.
    EXPECT_FALSE(m_model.getPathString({0, 2}, vNames));
    EXPECT_TRUE(capture.contains("", "*iter < uiNbOfStates"));
    // Before any step alpha has no entry, and the getter answers -1.0.
    EXPECT_EQ(-1.0, m_model.getAlpha(0));  // nothing observed yet
    NonStationaryDiscreteHMM::Observation foreign({0.5, 0.5});
    // A discrete state given a non-stationary observation emits 0.0 and logs under the discrete
    // model's logger name.
    EXPECT_EQ(0.0, m_model.getState(0)->getEmissionProba(foreign));
    EXPECT_TRUE(capture.contains("voxmantle.ml.markov.DiscreteHiddenMarkovModel",
                                 "Observation is not of the expected type DiscreteHiddenMarkovModel::Observation"));
    // An empty list gives a null pointer; one name comes back alone, with no separator.
    EXPECT_EQ(nullptr, HiddenMarkovModel::getPathStringAsString({}));
    EXPECT_STREQ("x", HiddenMarkovModel::getPathStringAsString({"x"}));
    // A null state is refused and the state count stays at 2.
    EXPECT_FALSE(m_model.addState(nullptr));
    EXPECT_EQ(2u, m_model.getNbOfStates());
}

TEST(NonStationaryHMM, ShortObservationAndForeignObservation) {
    Telvaro::Test::LogCapture capture;
    NonStationaryDiscreteHMM::State state("s");
    // Index 2 asks for the third value of a two-value observation.
    state.setStateIndex(2);
    EXPECT_EQ(-1.0, state.getEmissionProba(NonStationaryDiscreteHMM::Observation({0.1, 0.2})));
    EXPECT_TRUE(capture.contains("", "m_uiStateIndex < (pObsDerived->m_vProba).size()"));
    DiscreteHiddenMarkovModel::Observation foreign("x");
    EXPECT_EQ(0.0, state.getEmissionProba(foreign));
    EXPECT_TRUE(capture.contains("voxmantle.ml.markov.NonStationaryDiscreteHMM",
                                 "Observation is not of the expected type NonStationaryDiscreteHMM::Observation"));
    // No transition row was ever set, so any target index is out of range.
    EXPECT_EQ(-1.0, state.getTransitionProba(state));
    // In the log domain -1 and 0 become the floor and -DBL_MAX.
    EXPECT_EQ(kLogFloor, Markov::myLog(-1.0));
}

// A model of n states where every transition is 1 and each step favours one
// state, so that the best path is the list of favoured states.
ModelData scriptedPath(std::size_t in_uiStates, const std::vector<unsigned long>& in_vPathOldestFirst) {
    // Every initial and transition weight is 1, so only emissions decide; the scripted state gets
    // 0.9 and the rest 0.1, so the best predecessor is the last scripted state and the Viterbi
    // path repeats the script.
    ModelData m;
    m.uiNbOfStates = in_uiStates;
    m.vInitial.assign(in_uiStates, 1.0);
    m.vTransition.assign(in_uiStates * in_uiStates, 1.0);
    for (unsigned long s : in_vPathOldestFirst)
        for (std::size_t k = 0; k < in_uiStates; ++k) m.vEmission.push_back(k == s ? 0.9 : 0.1);
    return m;
}

TEST(HiddenMarkovModelPaths, LastCycleOfAScriptedPath) {
    struct Case {
        std::vector<unsigned long> vPath;  // oldest first
        unsigned long uiState;
        double dDuration;
        std::vector<unsigned long> vCycle;  // newest first
    };
    // The cycle lists, newest first, the states since the current stay in uiState began, back
    // through the whole previous stay in it; the duration counts the current stay. In the first
    // case the last stay is 2, 2, and going back gives 1, 1, 3 and then the earlier 2.
    const Case cases[] = {
        {{1, 1, 2, 3, 1, 1, 2, 2}, 2, 2.0, {1, 1, 3, 2}},
        {{2, 2, 2}, 2, 3.0, {}},                     // never left
        {{0, 1, 3, 2}, 2, 1.0, {3, 1, 0}},           // never visited before
        {{2, 2, 0, 2}, 2, 1.0, {0, 2, 2}},
    };
    for (const Case& c : cases) {
        NonStationaryDiscreteHMM model;
        const ModelData m = scriptedPath(4, c.vPath);
        m.fill(model);
        for (std::size_t t = 0; t < m.steps(); ++t) ASSERT_TRUE(model.logViterbi(m.observation(t)));
        std::vector<unsigned long> vCycle;
        double dDuration = 0.0;
        ASSERT_TRUE(model.getLastCycleInViterbiPath(c.uiState, vCycle, dDuration));
        EXPECT_EQ(c.dDuration, dDuration);
        EXPECT_EQ(c.vCycle, vCycle);
        std::vector<unsigned long> vReverse;
        ASSERT_TRUE(model.getReverseViterbiPath(vReverse));
        // The reverse path is the script read backwards, which checks that the scripted emissions
        // really fix the path.
        EXPECT_EQ(std::vector<unsigned long>(c.vPath.rbegin(), c.vPath.rend()), vReverse);
    }
}

// Only myLog's 0 and 1 are taken without calling it: a log function put in
// its place is called for every value.
TEST(MarkovLog, AnotherLogFunctionIsCalledForEveryValue) {
    // Static because a lambda assigned to a plain function pointer cannot capture.
    static std::vector<double> s_vAsked;
    struct Restore {
        // Puts myLog back when the test leaves, also when an ASSERT returns early, so later tests
        // see the default.
        ~Restore() { Markov::sPtrLogFct = &Markov::myLog; }
    } restore;
    Markov::sPtrLogFct = [](double in_d) {
        s_vAsked.push_back(in_d);
        return Markov::myLog(in_d);
    };
    NonStationaryDiscreteHMM model;
    auto* pFirst = new NonStationaryDiscreteHMM::State("first");
    pFirst->setTransitionProba({1.0, 0.0});
    auto* pSecond = new NonStationaryDiscreteHMM::State("second");
    pSecond->setTransitionProba({0.0, 1.0});
    ASSERT_TRUE(model.addState(pFirst) && model.addState(pSecond));
    ASSERT_TRUE(model.setInitialStateProba({1.0, 0.0}));
    const NonStationaryDiscreteHMM::Observation observation({1.0, 0.0});
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(model.logViterbi(observation));
    // Both 1.0 and 0.0 reach the replacement, so the shortcut for those two values applies to
    // myLog only.
    EXPECT_GT(std::count(s_vAsked.begin(), s_vAsked.end(), 1.0), 0);
    EXPECT_GT(std::count(s_vAsked.begin(), s_vAsked.end(), 0.0), 0);
    // Initial step: 2 emissions and 2 initial probabilities; then 4
    // transitions and 2 emissions.
    EXPECT_EQ(10u, s_vAsked.size());
}

TEST(HiddenMarkovModelPaths, TiesGoToTheLowestIndex) {
    NonStationaryDiscreteHMM model;
    ModelData m;
    m.uiNbOfStates = 3;
    m.vInitial = {0.5, 0.5, 0.5};
    m.vTransition.assign(9, 0.5);
    m.vEmission = {0.2, 0.4, 0.4, 0.3, 0.3, 0.3};
    m.fill(model);
    ASSERT_TRUE(model.viterbi(m.observation(0)));
    // First step: deltas 0.5*0.2 = 0.1, 0.5*0.4 = 0.2 and 0.2; states 1 and 2 tie, and the lower
    // index wins.
    EXPECT_EQ(1u, model.getBestState());
    ASSERT_TRUE(model.viterbi(m.observation(1)));
    // Second step: each state's best predecessor is 1, again tied with 2, at 0.2*0.5 = 0.1; times
    // 0.3 gives 0.03 for all three, so state 0 wins.
    EXPECT_EQ(0u, model.getBestState());
    for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(1u, model.getTrellis()[k][0]);
}

TEST(HiddenMarkovModelPaths, OneObservationAndNothingAboveTheFloor) {
    for (int iLog = 0; iLog < 2; ++iLog) {
        NonStationaryDiscreteHMM model;
        ModelData m = scriptedPath(3, {2});
        m.fill(model);
        ASSERT_TRUE(iLog ? model.logViterbi(m.observation(0)) : model.viterbi(m.observation(0)));
        std::vector<unsigned long> vPath;
        // From state 1 at the only step the path is just that state, and no back-pointer is
        // recorded for a first step.
        ASSERT_TRUE(model.getReverseViterbiPath(1, vPath));
        EXPECT_EQ(std::vector<unsigned long>{1}, vPath);
        for (const auto& row : model.getTrellis()) EXPECT_TRUE(row.empty());
        std::ostringstream oss;
        model.printTrellis(oss);
        // The header lists the Phi columns from the highest state index down.
        EXPECT_EQ("Trellis:\n|\ttime\t|\tPhi(2)\t|\tPhi(1)\t|\tPhi(0)\t|\n", oss.str());

        NonStationaryDiscreteHMM zero;
        ModelData z = scriptedPath(3, {0});
        // All emissions zero leave nothing above the floor, and the best state falls back to 0.
        z.vEmission.assign(3, 0.0);
        z.fill(zero);
        ASSERT_TRUE(iLog ? zero.logViterbi(z.observation(0)) : zero.viterbi(z.observation(0)));
        EXPECT_EQ(0u, zero.getBestState());
    }
}

TEST(HiddenMarkovModelPaths, InitialVectorOfAnotherSizeFailsTheStep) {
    NonStationaryDiscreteHMM model;
    ModelData m = scriptedPath(3, {0, 1});
    m.fill(model);
    // Two initial values for three states: each pass refuses its first step and logs its own size
    // assertion.
    model.setInitialStateProba({1.0, 1.0});
    Telvaro::Test::LogCapture capture;
    EXPECT_FALSE(model.viterbi(m.observation(0)));
    EXPECT_FALSE(model.forward(m.observation(0)));
    EXPECT_TRUE(capture.contains("", "m_vInitialStateProba.size() == m_vDelta.size()"));
    EXPECT_TRUE(capture.contains("", "m_vInitialStateProba.size() == m_vAlpha.size()"));
}

TEST(HiddenMarkovModelPaths, TrellisRowsGrowByHalfTheirCapacityPlusOneHundred) {
    NonStationaryDiscreteHMM model;
    const ModelData m = scriptedPath(2, std::vector<unsigned long>(102, 0));
    m.fill(model);
    for (std::size_t t = 0; t < 101; ++t) ASSERT_TRUE(model.viterbi(m.observation(t)));
    // 101 steps record 100 back-pointers, since the first step records none.
    EXPECT_EQ(100u, model.getTrellis()[0].size());
    EXPECT_EQ(100u, model.getTrellis()[0].capacity());
    ASSERT_TRUE(model.viterbi(m.observation(101)));
    // The next row grows from 100 to 100 + 100/2 + 100 = 250.
    EXPECT_EQ(250u, model.getTrellis()[1].capacity());
    ASSERT_TRUE(model.reset());
    EXPECT_TRUE(model.getTrellis().empty());
    EXPECT_EQ(0u, model.getStepCount());
    // After reset the next call is a first step again, counted from 0.
    ASSERT_TRUE(model.viterbi(m.observation(0)));  // a first step again
    EXPECT_EQ(1u, model.getStepCount());
}

// A depth keeps the rows between the depth and twice it, without new
// memory once they have reached it; the last cycle is read back within the
// entries kept, and a back-track past them fails.
TEST(HiddenMarkovModelPaths, ATrellisDepthKeepsTheLatestEntriesOnly) {
    NonStationaryDiscreteHMM model;
    std::vector<unsigned long> vPath(5000, 0);
    for (std::size_t t : {4993, 4994, 4998, 4999}) vPath[t] = 1;
    const ModelData m = scriptedPath(2, vPath);
    m.fill(model);
    // With depth 8 each row stays at 16 entries or fewer, and its capacity stops changing by step
    // 100.
    model.setTrellisDepth(8);
    std::size_t uiCapacity = 0;
    for (std::size_t t = 0; t < vPath.size(); ++t) {
        ASSERT_TRUE(model.logViterbi(m.observation(t)));
        ASSERT_LE(model.getTrellis()[0].size(), 16u) << t;
        if (t == 100) uiCapacity = model.getTrellis()[0].capacity();
    }
    EXPECT_EQ(uiCapacity, model.getTrellis()[0].capacity());
    // Kept entries plus the offset give all 4999 back-pointers of 5000 steps.
    EXPECT_EQ(4999u, model.getTrellis()[0].size() + model.getTrellisOffset());
    std::vector<unsigned long> vCycle;
    double dStay = 0.0;
    ASSERT_TRUE(model.getLastCycleInViterbiPath(1, vCycle, dStay));
    EXPECT_EQ(2.0, dStay);
    // The last stay in state 1 is steps 4998 and 4999; going back gives 0 at 4997, 4996 and 4995,
    // then the previous stay at 4994 and 4993, all within the kept entries.
    EXPECT_EQ((std::vector<unsigned long>{0, 0, 0, 1, 1}), vCycle);
    Telvaro::Test::LogCapture capture;
    // A whole path needs entries that were dropped, so the back-track fails.
    EXPECT_FALSE(model.getReverseViterbiPath(1, vCycle));
    EXPECT_TRUE(capture.contains("", "the back-track met a step without predecessor"));
    std::ostringstream oss;
    model.printTrellis(oss);
    // The printed time column starts at the offset, not at 0.
    EXPECT_NE(std::string::npos, oss.str().find("|\t" + std::to_string(model.getTrellisOffset()) + "\t|"));
    ASSERT_TRUE(model.reset());
    EXPECT_EQ(0u, model.getTrellisOffset());
}

// States that no predecessor reaches record the marker; asking for a path
// through one fails instead of following it.
TEST(HiddenMarkovModelPaths, MarkerIsNeverFollowed) {
    for (std::size_t n : {3u, 256u}) {
        NonStationaryDiscreteHMM model;
        ModelData m;
        m.uiNbOfStates = n;
        // Only state 0 starts, and only the transition from 0 to 0 is non-zero.
        m.vInitial.assign(n, 0.0);
        m.vInitial[0] = 1.0;
        // Only state 0 stays; nothing reaches the others.
        m.vTransition.assign(n * n, 0.0);
        m.vTransition[0] = 1.0;
        m.vEmission.assign(3 * n, 1.0);
        m.fill(model);
        for (std::size_t t = 0; t < 3; ++t) ASSERT_TRUE(model.logViterbi(m.observation(t)));
        // The last state has no predecessor at any step, and its entry holds 255, for 3 states as
        // for 256.
        EXPECT_EQ(255u, model.getTrellis()[n - 1][0]);
        Telvaro::Test::LogCapture capture;
        std::vector<unsigned long> vPath;
        // Back-tracking from such a state fails, while from state 0 it gives the stay 0, 0, 0.
        EXPECT_FALSE(model.getReverseViterbiPath(n - 1, vPath)) << n;
        double dDuration;
        EXPECT_FALSE(model.getLastCycleInViterbiPath(n - 1, vPath, dDuration)) << n;
        ASSERT_TRUE(model.getReverseViterbiPath(0, vPath));
        EXPECT_EQ((std::vector<unsigned long>{0, 0, 0}), vPath);
    }
}

// With 256 states the byte 255 is also a real state: a path through state
// 255 is followed.
TEST(HiddenMarkovModelPaths, StateTwoHundredFiftyFiveIsFollowedIn256States) {
    std::vector<unsigned long> vScript = {255, 255, 3, 255, 0};
    NonStationaryDiscreteHMM model;
    const ModelData m = scriptedPath(256, vScript);
    m.fill(model);
    for (std::size_t t = 0; t < m.steps(); ++t) ASSERT_TRUE(model.logViterbi(m.observation(t)));
    std::vector<unsigned long> vPath;
    ASSERT_TRUE(model.getReverseViterbiPath(vPath));
    EXPECT_EQ(std::vector<unsigned long>(vScript.rbegin(), vScript.rend()), vPath);
}

TEST(HiddenMarkovModelPaths, MoreThan256StatesFailTheViterbiStep) {
    NonStationaryDiscreteHMM model;
    // 299 is above the highest index a back-pointer can hold.
    const ModelData m = scriptedPath(300, {299, 299});
    m.fill(model);
    Telvaro::Test::LogCapture capture;
    // The first step records no back-pointer, so it succeeds; the second must record one and
    // fails, leaving the step count at 1 and the row empty.
    ASSERT_TRUE(model.logViterbi(m.observation(0)));
    EXPECT_FALSE(model.logViterbi(m.observation(1)));
    EXPECT_TRUE(capture.contains("", "uiIndexFromState <= 255"));
    EXPECT_EQ(1u, model.getStepCount());
    EXPECT_TRUE(model.getTrellis()[0].empty());
}

TEST(HiddenMarkovModelPaths, CopySharesStatesAndKeepsItsOwnTrellis) {
    NonStationaryDiscreteHMM model;
    const ModelData m = scriptedPath(3, {0, 1, 2, 2});
    m.fill(model);
    for (std::size_t t = 0; t < 2; ++t) ASSERT_TRUE(model.logViterbi(m.observation(t)));
    NonStationaryDiscreteHMM copy(model);
    // The copy points at the same state objects as the source.
    EXPECT_EQ(model.getState(1).get(), copy.getState(1).get());
    for (std::size_t t = 2; t < 4; ++t) ASSERT_TRUE(copy.logViterbi(m.observation(t)));
    std::vector<unsigned long> vPath;
    ASSERT_TRUE(copy.getReverseViterbiPath(vPath));
    // The copy's trellis holds all four steps, while the source still holds only its own two.
    EXPECT_EQ((std::vector<unsigned long>{2, 2, 1, 0}), vPath);
    ASSERT_TRUE(model.getReverseViterbiPath(vPath));
    EXPECT_EQ((std::vector<unsigned long>{1, 0}), vPath);
}

} // namespace
