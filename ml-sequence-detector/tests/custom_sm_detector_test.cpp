// State-machine sequence detector: one element followed to "FINAL" or back
// to "INITIAL", two elements with their gap rule, the 0.5 threshold, OFF
// elements, and a clone that runs on its own states.
#include <LogCapture.h>
#include <telvaro/ml/CustomSMSequenceDetector.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Telvaro;
using namespace Telvaro::MachineLearning;

namespace {

const double kStep = 0.125;  // exact in binary: durations compare exactly

struct Step {
    Math::DoubleVector vIn;
    const char* szState;  // state after the observation
    double dProbability;
};

void play(CustomSMSequenceDetector& io_d, const std::vector<Step>& in_vSteps) {
    for (std::size_t i = 0; i < in_vSteps.size(); ++i) {
        const Step& s = in_vSteps[i];
        ASSERT_TRUE(io_d.newObservation(s.vIn)) << i;
        EXPECT_EQ(s.szState, io_d.getCurrentStateName()) << "observation " << i;
        EXPECT_EQ(s.dProbability, io_d.getProbability()) << "observation " << i;
    }
}

std::vector<Step> repeat(const Step& in_step, int in_iCount) { return std::vector<Step>(in_iCount, in_step); }
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::unique_ptr<CustomSMSequenceDetector> oneElement() {
    std::unique_ptr<CustomSMSequenceDetector> d(new CustomSMSequenceDetector());
    d->setTimeStep(kStep);
    d->addSeqElement("tone", 1.0, 0.25);
    return d;
}

TEST(CustomSMSequenceDetector, OneElementReachesFinalAndStaysUntilReset) {
    auto d = oneElement();
    EXPECT_EQ(0.625, 0.5 * d->getShortestElementSpan());
    EXPECT_EQ("INITIAL", d->getCurrentStateName());
    // Present 8 times (1.0 s): the probability is 1 from 0.75 s on; then the
    // absence passes 0.625 s at the sixth absent observation.
    play(*d, repeat({{0.0}, "INITIAL", 0.0}, 3) + repeat({{0.9}, "ELEMENT_0", 0.0}, 5) +
                 repeat({{0.9}, "ELEMENT_0", 1.0}, 3) + repeat({{0.0}, "ELEMENT_0", 1.0}, 5) +
                 repeat({{0.0}, "FINAL", 1.0}, 1) + repeat({{0.9}, "FINAL", 1.0}, 3));
    EXPECT_TRUE(d->reset());
    EXPECT_EQ("INITIAL", d->getCurrentStateName());
    EXPECT_EQ(0.0, d->getProbability());
    play(*d, {{{0.0}, "INITIAL", 0.0}});
    EXPECT_EQ(0.0, d->getElementState(0)->m_dObservedDuration);
}

TEST(CustomSMSequenceDetector, TooShortAnElementGoesBackToInitial) {
    auto d = oneElement();
    play(*d, repeat({{0.9}, "ELEMENT_0", 0.0}, 2) + repeat({{0.5}, "ELEMENT_0", 0.0}, 5) +  // 0.5 is absent
                 repeat({{0.0}, "INITIAL", 0.0}, 1));
    EXPECT_EQ(0.0, d->getElementState(0)->m_dObservedDuration);
    EXPECT_EQ(0.0, d->getElementState(0)->m_dOffDuration);
}

TEST(CustomSMSequenceDetector, TwoElementsAdvanceOnTheNextAndAbortOnALongGap) {
    const double kHalf = 0.5;  // mean 0.5, deviation 0.125: gap limit 0.3125
    auto make = [&]() {
        std::unique_ptr<CustomSMSequenceDetector> d(new CustomSMSequenceDetector());
        d->setTimeStep(kStep);
        d->addSeqElement("A", kHalf, 0.125);
        d->addSeqElement("B", kHalf, 0.125);
        return d;
    };
    auto d = make();
    // B present moves on whatever A does; MIN is 0 while B is unseen.
    play(*d, {{{0.9, 0.0}, "ELEMENT_0", 0.0}, {{0.9, 0.0}, "ELEMENT_0", 0.0}, {{0.9, 0.9}, "ELEMENT_1", 0.0}});
    d = make();
    play(*d, {{{0.9, 0.0}, "ELEMENT_0", 0.0}, {{0.0, 0.0}, "ELEMENT_0", 0.0}, {{0.0, 0.0}, "ELEMENT_0", 0.0},
              {{0.0, 0.0}, "INITIAL", 0.0}});
    // A for 0.5 s, B for 0.5 s, then silence: both within bounds.
    d = make();
    play(*d, repeat({{0.9, 0.1}, "ELEMENT_0", 0.0}, 4) + repeat({{0.1, 0.9}, "ELEMENT_1", 0.0}, 2) +
                 repeat({{0.1, 0.9}, "ELEMENT_1", 1.0}, 2) + repeat({{0.0, 0.0}, "ELEMENT_1", 1.0}, 2) +
                 repeat({{0.0, 0.0}, "FINAL", 1.0}, 1));
}

TEST(CustomSMSequenceDetector, OffElementGetsAStateFedWithTheOffProbability) {
    CustomSMSequenceDetector d;
    d.setTimeStep(kStep);
    d.addSeqElement("A", 0.25, 0.125);
    d.addSeqOffElement(0.25, 0.125);
    d.addSeqElement("B", 0.375, 0.125);
    EXPECT_EQ(3u, d.getNbOfElementStates());
    EXPECT_EQ(3u, d.getNbOfElements());
    play(d, {{{0.9, 0.0}, "ELEMENT_0", 0.0}, {{0.9, 0.0}, "ELEMENT_0", 0.0}, {{0.0, 0.0}, "ELEMENT_1", 0.0},
             {{0.0, 0.0}, "ELEMENT_1", 0.0}, {{0.0, 0.9}, "ELEMENT_2", 0.0}, {{0.0, 0.9}, "ELEMENT_2", 1.0}});
    EXPECT_EQ(0.25, d.getElementState(1)->m_dObservedDuration);
}

TEST(CustomSMSequenceDetector, WithoutElementsEveryObservationFails) {
    Telvaro::Test::LogCapture capture;
    CustomSMSequenceDetector d;
    d.setTimeStep(kStep);
    EXPECT_FALSE(d.newObservation({}));
    EXPECT_FALSE(d.newObservation({0.9}));
    EXPECT_TRUE(capture.contains("", "m_currentStateIter != m_stateHash.end()"));
}

TEST(CustomSMSequenceDetector, CloneOwnsItsStatesAndGoesOnAlone) {
    auto d = oneElement();
    d->setScoreType(SequenceDurationScore::MIN);
    play(*d, repeat({{0.9}, "ELEMENT_0", 0.0}, 2));
    std::unique_ptr<CustomSMSequenceDetector> c(d->clone());
    EXPECT_EQ("ELEMENT_0", c->getCurrentStateName());
    EXPECT_NE(d->getElementState(0), c->getElementState(0));
    EXPECT_EQ(0.25, c->getElementState(0)->m_dObservedDuration);
    EXPECT_EQ(d->getShortestElementSpan(), c->getShortestElementSpan());
    // The original hears the tone end too soon, the clone hears it to the end.
    play(*d, repeat({{0.0}, "ELEMENT_0", 0.0}, 5) + repeat({{0.0}, "INITIAL", 0.0}, 1));
    play(*c, repeat({{0.9}, "ELEMENT_0", 0.0}, 3) + repeat({{0.9}, "ELEMENT_0", 1.0}, 3) +
                 repeat({{0.0}, "ELEMENT_0", 1.0}, 5) + repeat({{0.0}, "FINAL", 1.0}, 1));
    d.reset();  // the clone outlives the original
    play(*c, repeat({{0.9}, "FINAL", 1.0}, 2));
    EXPECT_TRUE(c->reset());
    EXPECT_EQ("INITIAL", c->getCurrentStateName());
}

} // namespace
