// Periodic HMM-based sequence detector: the repeated pattern found in the
// element list, the cycling model, the score type refusal, the current-stay
// rule and scripted cadences (right cadence detected after one cycle, in
// either phase; wrong cadence not).
#include "ScriptedInput.h"

#include <LogCapture.h>
#include <QuietLog.h>
#include <telvaro/ml/HMMBasedPeriodicSequenceDetector.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

using namespace Telvaro;
using namespace Telvaro::MachineLearning;
using namespace Telvaro::SeqDetectorTest;
using Markov::NonStationaryDiscreteHMM;

namespace {

const double kStep = 0.025;

TEST(HMMBasedPeriodicSequenceDetector, FindsTheRepeatedPattern) {
    struct Elt {
        const char* szName;  // null: an OFF element
        double dMean, dDev;
    };
    struct Case {
        std::vector<Elt> vElements;
        unsigned long uiSize, uiRepetitions;
        bool bSymmetric;
    };
    const Case cases[] = {
        {{{"a", 0.4, 0.05}, {nullptr, 0.2, 0.05}, {"a", 0.4, 0.05}, {nullptr, 2.0, 0.2}}, 2, 2, false},
        {{{"a", 1.0, 0.1}, {nullptr, 3.0, 0.3}}, 2, 1, true},
        {{{"a", 1, 1}, {"a", 1, 1}, {"a", 1, 1}, {"a", 1, 1}}, 2, 2, true},
        {{{"a", 1, 1}, {"b", 1, 1}, {"c", 1, 1}, {"a", 1, 1}, {"b", 1, 1}, {"c", 1, 1}}, 3, 2, true},
        {{{"a", 1, 1}, {nullptr, 1, 1}, {"a", 1, 1}, {nullptr, 1, 1}, {"a", 1, 1}}, 5, 1, true},
        {{{"a", 1, 1}, {nullptr, 1, 1}, {"a", 1, 1}, {nullptr, 1, 1}, {"a", 1, 1}, {nullptr, 1, 1}}, 2, 3, true},
        {{{"a", 1, 1}, {nullptr, 1, 1}, {"a", 1, 1}, {nullptr, 1, 1}, {"a", 1, 1}, {nullptr, 1, 2}}, 2, 3, false},
    };
    for (const Case& c : cases) {
        HMMBasedPeriodicSequenceDetector d;
        d.setTimeStep(kStep);
        std::size_t uiNbOfOn = 0;
        for (const Elt& e : c.vElements) {
            ASSERT_TRUE(e.szName ? d.addSeqElement(e.szName, e.dMean, e.dDev) : d.addSeqOffElement(e.dMean, e.dDev));
            if (e.szName) ++uiNbOfOn;
        }
        ASSERT_TRUE(d.newObservation(Math::DoubleVector(uiNbOfOn, 0.5)));
        EXPECT_EQ(c.uiSize, d.getSizeOfAtomicSequence()) << c.vElements.size();
        EXPECT_EQ(c.uiRepetitions, d.getNbOfRepetitions()) << c.vElements.size();
        EXPECT_EQ(c.bSymmetric, d.hasSymmetricRepetitions()) << c.vElements.size();
    }
}

TEST(HMMBasedPeriodicSequenceDetector, LastStateMayGoBackToTheFirstElement) {
    HMMBasedPeriodicSequenceDetector d;
    d.setTimeStep(kStep);
    d.addSeqElement("a", 1, 1);
    d.addSeqElement("b", 1, 1);
    d.addSeqElement("c", 1, 1);
    ASSERT_TRUE(d.newObservation({0.5, 0.5, 0.5}));
    const auto& last = dynamic_cast<const NonStationaryDiscreteHMM::State&>(*d.getState(3));
    EXPECT_EQ((Math::DoubleVector{0, 1, 0, 1}), last.m_vTransitionProba);
}

TEST(HMMBasedPeriodicSequenceDetector, FinalScoreTypesAreRefused) {
    Telvaro::Test::LogCapture capture;
    TvroPeriodicSequenceDetector d;
    EXPECT_TRUE(d.setHMMScoreType(HMMBasedSequenceDetector::VITERBI_FINAL));
    EXPECT_EQ(HMMBasedSequenceDetector::VITERBI_STATE, d.getHMMScoreType());
    EXPECT_TRUE(capture.hasExact("voxmantle.ml.MLHMMBasedPeriodicSequenceDetector",
                                 "Cannot set HMMScoreType for a HMMBasedPeriodicSequenceDetector to VITERBI_FINAL or "
                                 "VITERBI_FINAL_STATE",
                                 ERROR_LOG_LEVEL));
    EXPECT_TRUE(d.setHMMScoreType(HMMBasedSequenceDetector::VITERBI));
    EXPECT_EQ(HMMBasedSequenceDetector::VITERBI, d.getHMMScoreType());
    d.appendToLogger("busy");
    EXPECT_EQ("voxmantle.ml.MLHMMBasedPeriodicSequenceDetector.busy", d.getLogger().getName());
    std::unique_ptr<TvroPeriodicSequenceDetector> c(d.clone());
    EXPECT_EQ(HMMBasedSequenceDetector::VITERBI, c->getHMMScoreType());
}

// The current stay replaces the previous one when it lies further above the
// mean.
TEST(HMMBasedPeriodicSequenceDetector, CurrentStayReplacesThePreviousOneWhenFurtherAboveTheMean) {
    struct Case {
        double dCurrentStay, dScored, dProbability;
    };
    for (const Case& c : {Case{1.0, 1.0, 0.0}, Case{0.3, 0.45, 1.0}}) {
        HMMBasedPeriodicSequenceDetector d;
        d.setTimeStep(kStep);
        d.addSeqElement("ON", 0.4, 0.1);
        d.addSeqOffElement(0.2, 0.1);
        const auto frames = scriptedFrames({{0, 0.45}, {-1, 0.2}, {0, c.dCurrentStay}}, 1, kStep);
        run(d, frames);
        EXPECT_NEAR(c.dScored, d.getObservedDurations()[0], 1e-9) << c.dCurrentStay;
        EXPECT_NEAR(0.2, d.getObservedDurations()[1], 1e-9);
        EXPECT_EQ(c.dProbability, d.getProbability()) << c.dCurrentStay;
    }
}

std::vector<Segment> cadence(double in_dOn1, double in_dOff1, double in_dOn2, double in_dOff2, int in_iCycles) {
    std::vector<Segment> v{{-1, 0.5}};
    for (int i = 0; i < in_iCycles; ++i) {
        v.push_back({0, in_dOn1});
        v.push_back({-1, in_dOff1});
        v.push_back({0, in_dOn2});
        v.push_back({-1, in_dOff2});
    }
    return v;
}

// The tone detector's busy and reorder detectors on scripted cadences.
TEST(HMMBasedPeriodicSequenceDetector, DetectsItsCadenceAfterOneCycle) {
    struct Case {
        const char* szWhat;
        double dMeans[4];
        std::vector<Segment> vScript;
        bool bDetected;
    };
    const Case cases[] = {
        {"busy", {0.5, 0.5, 0.5, 0.5}, cadence(0.5, 0.5, 0.5, 0.5, 4), true},
        {"busy fed reorder", {0.5, 0.5, 0.5, 0.5}, cadence(0.25, 0.25, 0.25, 0.25, 8), false},
        {"busy fed a steady tone", {0.5, 0.5, 0.5, 0.5}, {{-1, 0.5}, {0, 4.0}}, false},
        {"uk reorder", {0.4, 0.35, 0.225, 0.525}, cadence(0.4, 0.35, 0.225, 0.525, 4), true},
        // The other phase: the first tone heard is the short one.
        {"uk reorder, other phase", {0.4, 0.35, 0.225, 0.525}, cadence(0.225, 0.525, 0.4, 0.35, 4), true},
        {"uk reorder fed busy", {0.4, 0.35, 0.225, 0.525}, cadence(0.5, 0.5, 0.5, 0.5, 4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        TvroPeriodicSequenceDetector d;
        d.setTimeStep(kStep);
        for (int k = 0; k < 4; ++k)
            k % 2 ? d.addSeqOffElement(c.dMeans[k], c.dMeans[k] * 0.2) : d.addSeqElement("ON", c.dMeans[k], c.dMeans[k] * 0.2);
        // Both ON elements are the same tone: one probability, given twice.
        std::vector<Math::DoubleVector> vFrames = scriptedFrames(c.vScript, 1, kStep);
        for (Math::DoubleVector& f : vFrames) f.push_back(f[0]);
        const std::vector<double> p = run(d, vFrames);
        ASSERT_EQ(vFrames.size(), p.size());
        // Nothing during the first cycle (0.5 s of silence, then one cycle).
        const double dFirstCycle = 0.5 + c.dMeans[0] + c.dMeans[1] + c.dMeans[2] + c.dMeans[3];
        const std::size_t uiFirstCycle = static_cast<std::size_t>(dFirstCycle / kStep) - 2;
        for (std::size_t i = 0; i < uiFirstCycle && i < p.size(); ++i) ASSERT_LT(p[i], 0.05) << i;
        const double dPeak = p[argMax(p)];
        if (c.bDetected) {
            EXPECT_GT(dPeak, 0.5);
            EXPECT_GT(p.back(), 0.5);
        } else {
            EXPECT_LT(dPeak, 0.05);
        }
    }
}

} // namespace

namespace {

// Busy-like detector (on 0.5 s, off 0.5 s) or a UK-reorder-like one (two
// different on/off pairs), with the tone classifier's settings.
std::unique_ptr<TvroPeriodicSequenceDetector> periodicDetector(bool in_bFourElements, HMMBasedSequenceDetector::HMMScoreType in_type,
                                                               bool in_bCarried, double in_dStep) {
    std::unique_ptr<TvroPeriodicSequenceDetector> d(new TvroPeriodicSequenceDetector);
    d->setTimeStep(in_dStep);
    d->setHMMScoreType(in_type);
    d->setIncrementalPathDurations(in_bCarried);
    const double dMeans[] = {0.4, 0.35, 0.225, 0.525};
    for (int k = 0; k < (in_bFourElements ? 4 : 2); ++k) {
        const double dMean = in_bFourElements ? dMeans[k] : 0.5;
        k % 2 ? d->addSeqOffElement(dMean, dMean * 0.2) : d->addSeqElement("ON", dMean, dMean * 0.2);
    }
    return d;
}

// Frames of a cadence whose every stay is drawn 0.7 to 1.3 times its
// nominal length, with noisy probabilities; or of a tone that never stops.
std::vector<Math::DoubleVector> noisyFrames(bool in_bFourElements, bool in_bSteady, std::size_t in_uiFrames,
                                            double in_dStep, unsigned in_uiSeed) {
    std::mt19937 gen(in_uiSeed);
    std::uniform_real_distribution<double> noise(0.0, 0.3), stretch(0.7, 1.3);
    const double dMeans[] = {0.4, 0.35, 0.225, 0.525};
    const std::size_t uiOn = in_bFourElements ? 2 : 1;
    std::vector<Math::DoubleVector> v;
    for (std::size_t k = 0; v.size() < in_uiFrames; ++k) {
        const std::size_t e = k % (in_bFourElements ? 4 : 2);
        const bool bOn = in_bSteady || e % 2 == 0;
        const double dMean = in_bFourElements ? dMeans[e] : 0.5;
        const long lFrames = in_bSteady ? static_cast<long>(in_uiFrames) : std::lround(dMean * stretch(gen) / in_dStep);
        for (long i = 0; i < lFrames && v.size() < in_uiFrames; ++i) {
            Math::DoubleVector f(uiOn, 0.0);
            for (double& p : f) p = bOn ? 0.7 + noise(gen) : noise(gen) * 0.3;
            v.push_back(f);
        }
    }
    return v;
}

// The last cycle carried frame by frame gives, at every frame, what the
// back-track through the whole trellis gives, and the trellis stays short.
TEST(HMMBasedPeriodicSequenceDetector, CarriedLastCycleEqualsTheBackTrack) {
    struct Case {
        const char* szWhat;
        bool bFourElements, bSteady;
        std::size_t uiFrames;
    };
    const double dStep = 0.032;
    // (tens of thousands of frames: their DEBUG lines unwritten)
    const Telvaro::Test::QuietLog quiet("voxmantle.ml");
    const Case cases[] = {
        {"busy cadence, 5 min", false, false, 9375},
        {"two-pair cadence, 5 min", true, false, 9375},
        {"steady tone, 2 min", false, true, 3750},
        {"steady tone on the two-pair detector, 2 min", true, true, 3750},
    };
    for (const Case& c : cases) {
        const std::vector<Math::DoubleVector> frames = noisyFrames(c.bFourElements, c.bSteady, c.uiFrames, dStep, 5);
        for (auto type : {HMMBasedSequenceDetector::VITERBI_STATE, HMMBasedSequenceDetector::VITERBI}) {
            SCOPED_TRACE(std::string(c.szWhat) + ", " + HMMBasedSequenceDetector::getHMMScoreTypeString(type));
            auto carried = periodicDetector(c.bFourElements, type, true, dStep);
            auto backTrack = periodicDetector(c.bFourElements, type, false, dStep);
            std::size_t uiNonZero = 0;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                ASSERT_TRUE(carried->newObservation(frames[i]));
                ASSERT_TRUE(backTrack->newObservation(frames[i]));
                ASSERT_EQ(backTrack->getProbability(), carried->getProbability()) << "frame " << i;
                ASSERT_EQ(backTrack->getObservedDurations(), carried->getObservedDurations()) << "frame " << i;
                ASSERT_LE(carried->getTrellis()[0].size(), 128u) << "frame " << i;
                if (carried->getProbability() > 0.5) ++uiNonZero;
                if (i == frames.size() / 2) {  // and again after a reset
                    carried->reset();
                    backTrack->reset();
                }
            }
            if (!c.bSteady && type == HMMBasedSequenceDetector::VITERBI_STATE) EXPECT_GT(uiNonZero, frames.size() / 10);
        }
    }
}

// After an hour of a tone that never stops (or of its cadence) a frame reads
// no more of the trellis than after a second (the trellis keeps at most 128
// entries, the older ones dropped), and the last cycle is still right.
TEST(HMMBasedPeriodicSequenceDetector, AnHourOfToneCostsWhatASecondDoes) {
    const double dStep = 0.032;
    const std::size_t uiHour = 112500;
    const Telvaro::Test::QuietLog quiet("voxmantle.ml");
    for (bool bSteady : {true, false}) {
        SCOPED_TRACE(bSteady ? "steady tone" : "busy cadence");
        auto d = periodicDetector(false, HMMBasedSequenceDetector::VITERBI_STATE, true, dStep);
        const Math::DoubleVector on{1.0}, off{0.0};
        std::size_t uiLongestTrellis = 0;
        for (std::size_t i = 0; i < uiHour; ++i) {
            ASSERT_TRUE(d->newObservation(bSteady || (i / 16) % 2 == 0 ? on : off));
            uiLongestTrellis = std::max(uiLongestTrellis, d->getTrellis()[0].size());
        }
        EXPECT_LE(uiLongestTrellis, 128u);
        EXPECT_GE(d->getTrellisOffset(), uiHour - 130);
        if (bSteady) {
            // One stay of an hour: nothing before it, never scored as busy.
            EXPECT_NEAR(uiHour * dStep, d->getObservedDurations()[0], 1e-6);
            EXPECT_EQ(0.0, d->getObservedDurations()[1]);
            EXPECT_EQ(0.0, d->getProbability());
        } else {
            // 16 frames on, 16 off, as in every cycle since the first.
            EXPECT_NEAR(16 * dStep, d->getObservedDurations()[0], 1e-9);
            EXPECT_NEAR(16 * dStep, d->getObservedDurations()[1], 1e-9);
            EXPECT_GT(d->getProbability(), 0.5);
        }
    }
}

} // namespace
