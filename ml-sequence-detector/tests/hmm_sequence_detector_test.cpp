// HMM-based sequence detector: the model it builds, detection of a scripted
// three-tone sequence at the right time and not with a wrong duration, the
// refusals (no element, too many, elements after the first frame), clones,
// and the carried path durations against the full back-track.
#include "ScriptedInput.h"

#include <LogCapture.h>
#include <QuietLog.h>
#include <telvaro/ml/HMMBasedSequenceDetector.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <random>

using namespace Telvaro;
using namespace Telvaro::MachineLearning;
using namespace Telvaro::SeqDetectorTest;
using Markov::NonStationaryDiscreteHMM;

namespace {

const double kStep = 0.02;

Math::DoubleVector transitions(const HMMBasedSequenceDetector& in_d, unsigned long in_uiState) {
    return dynamic_cast<const NonStationaryDiscreteHMM::State&>(*in_d.getState(in_uiState)).m_vTransitionProba;
}

TEST(HMMBasedSequenceDetector, BuildsALeftToRightModel) {
    for (bool bStartInInitial : {true, false}) {
        HMMBasedSequenceDetector d(bStartInInitial);
        d.setTimeStep(kStep);
        ASSERT_TRUE(d.addSeqElement("a", 1.0, 0.2));
        ASSERT_TRUE(d.addSeqOffElement(0.5, 0.1));
        ASSERT_TRUE(d.addSeqElement("b", 1.0, 0.2));
        ASSERT_EQ(4u, d.getNbOfStates());
        const char* names[] = {"INITIAL", "a", "OFF", "b"};
        for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(names[k], d.getState(k)->getName());
        EXPECT_EQ(3u, d.getNbOfElements());
        ASSERT_TRUE(d.newObservation({0.5, 0.5}));
        // The initial vector shows in the first step's scores: a state that may
        // not start scores -DBL_MAX (log 0).
        EXPECT_EQ(bStartInInitial, d.getDelta(0) > -1e300);
        EXPECT_GT(d.getDelta(1), -1e300);
        EXPECT_EQ(-DBL_MAX, d.getDelta(2));
        EXPECT_EQ(-DBL_MAX, d.getDelta(3));
        EXPECT_EQ((Math::DoubleVector{0, 1, 1, 0}), transitions(d, 1));
        EXPECT_EQ((Math::DoubleVector{0, 0, 0, 1}), transitions(d, 3));
    }
}

// Three tones of 0.3 s, 0.3 s and 0.4 s (deviation 0.05 s) after silence.
std::unique_ptr<TvroSequenceDetector> threeTones() {
    std::unique_ptr<TvroSequenceDetector> d(new TvroSequenceDetector());
    d->setTimeStep(kStep);
    d->addSeqElement("FREQ1", 0.3, 0.05);
    d->addSeqElement("FREQ2", 0.3, 0.05);
    d->addSeqElement("FREQ3", 0.4, 0.05);
    return d;
}

TEST(HMMBasedSequenceDetector, DetectsThreeTonesAtTheEndOfTheLastTone) {
    auto d = threeTones();
    const auto frames = scriptedFrames({{-1, 0.5}, {0, 0.3}, {1, 0.3}, {2, 0.4}, {-1, 0.5}}, 3, kStep);
    const std::vector<double> p = run(*d, frames);
    ASSERT_EQ(frames.size(), p.size());
    // 25 silent frames, then 15, 15 and 20: the last tone ends at frame 74.
    const std::size_t uiPeak = argMax(p);
    EXPECT_EQ(74u, uiPeak);
    EXPECT_GT(p[uiPeak], 0.99);
    for (std::size_t i = 0; i < 55; ++i) EXPECT_EQ(0.0, p[i]) << i;  // the best state is not the last element
    EXPECT_LT(p[60], 0.5);
    EXPECT_LT(p[84], 0.2);  // the last tone has lasted too long by now
}

TEST(HMMBasedSequenceDetector, WrongDurationOrOrderIsNotDetected) {
    const std::vector<std::vector<Segment>> scripts = {
        {{-1, 0.5}, {0, 0.3}, {1, 0.6}, {2, 0.4}, {-1, 0.5}},  // second tone twice too long
        {{-1, 0.5}, {0, 0.1}, {1, 0.3}, {2, 0.4}, {-1, 0.5}},  // first tone too short
        {{-1, 0.5}, {1, 0.3}, {0, 0.3}, {2, 0.4}, {-1, 0.5}},  // first two swapped
    };
    for (const auto& script : scripts) {
        auto d = threeTones();
        const std::vector<double> p = run(*d, scriptedFrames(script, 3, kStep));
        EXPECT_LT(p[argMax(p)], 0.05);
    }
}

TEST(HMMBasedSequenceDetector, ScoreTypesOnTheSameInput) {
    const auto frames = scriptedFrames({{-1, 0.2}, {0, 0.3}, {1, 0.3}, {2, 0.4}}, 3, kStep);
    struct Case {
        HMMBasedSequenceDetector::HMMScoreType type;
        double dMinPeak, dMaxPeak;
    };
    // VITERBI: the path's probability times the duration score, well below 1.
    const Case cases[] = {{HMMBasedSequenceDetector::VITERBI_STATE, 0.99, 1.0},
                          {HMMBasedSequenceDetector::VITERBI_FINAL_STATE, 0.99, 1.0},
                          {HMMBasedSequenceDetector::VITERBI, 1e-3, 0.5},
                          {HMMBasedSequenceDetector::VITERBI_FINAL, 1e-3, 0.5},
                          {HMMBasedSequenceDetector::FORWARD, 1e-3, 1.0}};
    for (const Case& c : cases) {
        HMMBasedSequenceDetector d(true);
        d.setTimeStep(kStep);
        d.setDurationType(SequenceDurationScore::MEAN_AND_DEVIATION);
        d.setHMMScoreType(c.type);
        d.addSeqElement("FREQ1", 0.3, 0.05);
        d.addSeqElement("FREQ2", 0.3, 0.05);
        d.addSeqElement("FREQ3", 0.4, 0.05);
        const std::vector<double> p = run(d, frames);
        ASSERT_EQ(frames.size(), p.size());
        const double dPeak = p[argMax(p)];
        EXPECT_GE(dPeak, c.dMinPeak) << HMMBasedSequenceDetector::getHMMScoreTypeString(c.type);
        EXPECT_LE(dPeak, c.dMaxPeak) << HMMBasedSequenceDetector::getHMMScoreTypeString(c.type);
        for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(0.0, p[i]);  // best state INITIAL
    }
}

TEST(HMMBasedSequenceDetector, LogScoreThresholdOfViterbiState) {
    // One element; its emission over two frames sets the log score (a single
    // emission cannot go below the floor log(2e-22) = -49.96).
    for (double dLogScore : {-49.9, -50.1}) {
        HMMBasedSequenceDetector d(false);
        d.setTimeStep(kStep);
        d.addSeqElement("a", 2 * kStep, 1.0);
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(d.newObservation({0.0, std::exp(dLogScore / 2)}));  // OFF, then a
        EXPECT_EQ(dLogScore > -50.0 ? 1.0 : 0.0, d.getProbability()) << dLogScore;
        if (dLogScore > -50.0) {
            EXPECT_NEAR(dLogScore, d.getDelta(1), 1e-12);
        } else {
            // No path can score again: the model starts afresh at the next
            // frame, whose certain "a" scores 1 at once.
            ASSERT_TRUE(d.newObservation({0.0, 1.0}));
            EXPECT_NEAR(0.0, d.getDelta(1), 1e-12);
            EXPECT_EQ(1.0, d.getProbability());
        }
    }
}

TEST(HMMBasedSequenceDetector, GaplessElementsCrossTheWindowBetweenThemWithAFloor) {
    // Two sounding elements with no silence between them: the frame that
    // straddles them hears neither.  Without a floor every path ends there.
    const std::vector<std::vector<double>> frames = [] {
        std::vector<std::vector<double>> v(3, {0.0, 0.0});
        for (int i = 0; i < 10; ++i) v.push_back({1.0, 0.0});
        v.push_back({0.0, 0.0});
        for (int i = 0; i < 10; ++i) v.push_back({0.0, 1.0});
        return v;
    }();
    for (double dFloor : {0.0, 1e-4}) {
        TvroSequenceDetector d;
        d.setTimeStep(kStep);
        d.setElementEmissionFloor(dFloor);
        d.addSeqElement("a", 10 * kStep, 2 * kStep);
        d.addSeqElement("b", 10 * kStep, 2 * kStep);
        double dPeak = 0.0;
        for (const auto& f : frames) {
            Math::DoubleVector v(f.size(), 0.0);
            for (std::size_t i = 0; i < f.size(); ++i) v[i] = f[i];
            ASSERT_TRUE(d.newObservation(v));
            dPeak = std::max(dPeak, d.getProbability());
        }
        EXPECT_EQ(dFloor > 0.0, dPeak > 0.5) << "floor " << dFloor << ", peak " << dPeak;
    }
}

TEST(HMMBasedSequenceDetector, WithoutElementsNewObservationFails) {
    Telvaro::Test::LogCapture capture;
    for (auto* d : {static_cast<HMMBasedSequenceDetector*>(new HMMBasedSequenceDetector(true)),
                    static_cast<HMMBasedSequenceDetector*>(new TvroSequenceDetector())}) {
        d->setTimeStep(kStep);
        EXPECT_FALSE(d->newObservation({}));
        EXPECT_FALSE(d->newObservation({0.5}));
        EXPECT_EQ(0.0, d->getProbability());
        delete d;
    }
    EXPECT_TRUE(capture.contains("voxmantle.ml.HMMBasedSequenceDetector", "Cannot detect a sequence without elements"));
}

TEST(HMMBasedSequenceDetector, RefusesA256thElementAndElementsAfterTheFirstFrame) {
    Telvaro::Test::LogCapture capture;
    // (frames of 256 states: their DEBUG lines unwritten; the refusal is an
    // ERROR)
    const Telvaro::Test::QuietLog quiet("voxmantle.ml");
    HMMBasedSequenceDetector d(true);
    d.setTimeStep(kStep);
    for (unsigned k = 0; k < 255; ++k)
        ASSERT_TRUE(k % 2 ? d.addSeqOffElement(0.1, 0.05) : d.addSeqElement("a", 0.1, 0.05)) << k;
    EXPECT_FALSE(d.addSeqElement("b", 0.1, 0.05));
    EXPECT_FALSE(d.addSeqOffElement(0.1, 0.05));
    EXPECT_EQ(255u, d.getNbOfElements());
    EXPECT_EQ(1u + 255u, d.getNbOfStates());
    // 256 states: the model runs, and a path through state 255 is read back.
    Math::DoubleVector v(128, 0.9);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(d.newObservation(v));
    EXPECT_FALSE(d.addSeqElement("late", 0.1, 0.05));
    EXPECT_EQ(255u, d.getNbOfElements());
    EXPECT_TRUE(capture.contains("", "Cannot add a sequence element once the detector has had an observation"));
}

TEST(HMMBasedSequenceDetector, ResetKeepsTheModelAndStartsAfresh) {
    auto d = threeTones();
    const auto frames = scriptedFrames({{-1, 0.2}, {0, 0.3}, {1, 0.3}, {2, 0.4}}, 3, kStep);
    const std::vector<double> first = run(*d, frames);
    ASSERT_TRUE(d->reset());
    EXPECT_EQ(0.0, d->getProbability());
    EXPECT_EQ(0u, d->getStepCount());
    EXPECT_TRUE(d->isHMMFrozen());
    EXPECT_EQ(first, run(*d, frames));
}

TEST(HMMBasedSequenceDetector, CloneRunsOnItsOwn) {
    auto d = threeTones();
    const auto good = scriptedFrames({{-1, 0.2}, {0, 0.3}, {1, 0.3}, {2, 0.4}}, 3, kStep);
    const auto bad = scriptedFrames({{-1, 0.2}, {0, 0.3}, {1, 0.6}, {2, 0.4}}, 3, kStep);
    run(*d, std::vector<Math::DoubleVector>(good.begin(), good.begin() + 12));
    std::unique_ptr<TvroSequenceDetector> c(d->clone());
    EXPECT_NE(d->getState(1).get(), c->getState(1).get());
    const std::vector<double> pOriginal = run(*d, std::vector<Math::DoubleVector>(good.begin() + 12, good.end()));
    const std::vector<double> pClone = run(*c, std::vector<Math::DoubleVector>(bad.begin() + 12, bad.end()));
    EXPECT_GT(pOriginal[argMax(pOriginal)], 0.99);
    EXPECT_LT(pClone[argMax(pClone)], 0.05);
}

TEST(HMMBasedSequenceDetector, NamesParsingAndLoggers) {
    EXPECT_EQ(HMMBasedSequenceDetector::VITERBI_FINAL, HMMBasedSequenceDetector::parseHMMScoreType("ViTeRbI_fInAl").value());
    EXPECT_FALSE(HMMBasedSequenceDetector::parseHMMScoreType("viterbi_finals").isValid());
    EXPECT_STREQ("HMMBasedSequenceDetector???::HMMScoreType???",
                 HMMBasedSequenceDetector::getHMMScoreTypeString(HMMBasedSequenceDetector::HMMScoreType(9)));
    EXPECT_STREQ("VITERBI_FINAL_STATE",
                 HMMBasedSequenceDetector::getHMMScoreTypeString(HMMBasedSequenceDetector::VITERBI_FINAL_STATE));
    TvroSequenceDetector t;
    EXPECT_EQ(HMMBasedSequenceDetector::VITERBI_FINAL_STATE, t.getHMMScoreType());
    EXPECT_EQ(SequenceDurationScore::MIN, t.getDurationScorer().getScoreType());
    EXPECT_EQ(SequenceDurationScore::MEAN_AND_DEVIATION, t.getDurationScorer().getDurationType());
    t.appendToLogger("x");
    t.appendToLogger("y");
    EXPECT_EQ("voxmantle.ml.HMMBasedSequenceDetector.x.y", t.getLogger().getName());
}

// The durations carried along the back-pointers against a back-track over
// every frame, on a long noisy run with a cadence, for every score type.
TEST(HMMBasedSequenceDetector, CarriedDurationsEqualTheFullBackTrack) {
    // (thousands of frames: their DEBUG lines unwritten)
    const Telvaro::Test::QuietLog quiet("voxmantle.ml");
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> noise(0.0, 0.3);
    std::vector<Math::DoubleVector> frames;
    const int pattern[] = {-1, 0, -1, 1, 1, -1, 0, 1};
    for (int i = 0; i < 6000; ++i) {
        const int on = pattern[(i / 37) % 8];
        Math::DoubleVector v{noise(gen), noise(gen)};
        if (on >= 0) v[static_cast<std::size_t>(on)] = 0.7 + noise(gen);
        frames.push_back(v);
    }
    for (auto type : {HMMBasedSequenceDetector::VITERBI_STATE, HMMBasedSequenceDetector::VITERBI,
                      HMMBasedSequenceDetector::VITERBI_FINAL, HMMBasedSequenceDetector::VITERBI_FINAL_STATE,
                      HMMBasedSequenceDetector::FORWARD}) {
        HMMBasedSequenceDetector carried(true), backTrack(true);
        for (auto* d : {&carried, &backTrack}) {
            d->setTimeStep(kStep);
            d->setHMMScoreType(type);
            d->setScoreType(SequenceDurationScore::MEAN);
            d->setDurationType(SequenceDurationScore::MEAN_AND_DEVIATION);
            d->addSeqElement("a", 0.7, 0.2);
            d->addSeqOffElement(0.7, 0.3);
            d->addSeqElement("b", 1.5, 0.3);
        }
        backTrack.setIncrementalPathDurations(false);
        std::size_t uiNonZero = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            ASSERT_TRUE(carried.newObservation(frames[i]));
            ASSERT_TRUE(backTrack.newObservation(frames[i]));
            ASSERT_EQ(backTrack.getProbability(), carried.getProbability()) << "frame " << i;
            ASSERT_EQ(backTrack.getObservedDurations(), carried.getObservedDurations()) << "frame " << i;
            if (carried.getProbability() != 0.0) ++uiNonZero;
            if (i == 2500) {  // and again after a reset in the middle
                carried.reset();
                backTrack.reset();
            }
        }
        EXPECT_GT(uiNonZero, 100u) << HMMBasedSequenceDetector::getHMMScoreTypeString(type);
    }
}

} // namespace

namespace {

// A continuous element (the tone detector's dial tone: at least 1.2 s, no
// upper bound) scores once it has lasted its minimum and keeps that score
// for as long as it sounds, also when heard below probability 1 (the log
// score credit keeps the path); shorter bursts never score.
TEST(HMMBasedSequenceDetector, ContinuousElementScoresFromItsMinimumOnWithoutEnd) {
    struct Case {
        const char* szWhat;
        std::vector<Segment> vScript;
        double dFirstScored;  // seconds into the script; negative: never
        double dLastScored;
        double dHeard;  // the element's probability while it sounds
    };
    const Case cases[] = {
        {"a minute of tone", {{-1, 0.5}, {0, 60.0}}, 0.5 + 1.2, 60.5, 1.0},
        {"ten minutes of tone heard at 0.7", {{-1, 0.5}, {0, 600.0}, {-1, 1.0}}, 0.5 + 1.2, 600.5, 0.7},
        {"2 s of tone", {{-1, 0.5}, {0, 2.0}, {-1, 2.0}}, 0.5 + 1.2, 2.5, 1.0},
        {"1 s burst", {{-1, 0.5}, {0, 1.0}, {-1, 2.0}}, -1.0, -1.0, 1.0},
    };
    const double dStep = 0.032;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        TvroSequenceDetector d;
        d.setTimeStep(dStep);
        d.addSeqElement("dial", 5.6, 4.4);
        ASSERT_TRUE(d.setElementContinuous(0));
        EXPECT_FALSE(d.setElementContinuous(1));
        const std::vector<double> p = run(d, scriptedFrames(c.vScript, 1, dStep, c.dHeard, 0.0));
        double dFirst = -1.0, dLast = -1.0;
        std::size_t uiScored = 0;
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (p[i] < 0.5) continue;
            if (dFirst < 0.0) dFirst = (i + 1) * dStep;
            dLast = (i + 1) * dStep;
            ++uiScored;
        }
        if (c.dFirstScored < 0.0) {
            EXPECT_EQ(0u, uiScored);
            continue;
        }
        EXPECT_NEAR(c.dFirstScored, dFirst, 1.5 * dStep);
        // Until the tone stops, and a few frames of silence more at most.
        EXPECT_GE(dLast, c.dLastScored - 1.5 * dStep);
        EXPECT_LE(dLast, c.dLastScored + 0.3);
        // Scored at every frame in between: no end while it sounds.
        EXPECT_EQ(std::lround((dLast - dFirst) / dStep) + 1, static_cast<long>(uiScored));
    }
}

} // namespace
