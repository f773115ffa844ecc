// Sequence-detector base and duration score: the three observation forms and
// their event probabilities, the once-per-process warning, time keeping, and
// the duration scores against hand-computed values.
#include <LogCapture.h>
#include <telvaro/ml/SequenceDetector.h>
#include <telvaro/ml/SequenceDurationScore.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Telvaro;
using namespace Telvaro::MachineLearning;

namespace {

// Records what reaches the concrete detector.
class RecordingDetector : public SequenceDetectorImpl {
public:
    // Stores the vector the base hands down and counts the calls. It always accepts, so any
    // refusal a test sees comes from the base class.
    bool newObservation_i(const Math::DoubleVector& in_vEventProba) override {
        m_vLast = in_vEventProba;
        ++m_uiCalls;
        return true;
    }
    RecordingDetector* clone() const override { return new RecordingDetector(*this); }
    // 'n' an ON element, 'f' an OFF element.
    void build(const char* in_szLayout) {
        // Each 'n' adds an ON element named x and any other character adds an OFF element, all
        // with mean 1.0 and deviation 0.1.
        for (const char* p = in_szLayout; *p; ++p)
            *p == 'n' ? addSeqElement("x", 1.0, 0.1) : addSeqOffElement(1.0, 0.1);
    }
    Math::DoubleVector m_vLast;
    unsigned m_uiCalls = 0;
};

const char* const kBaseLogger = "voxmantle.ml.SequenceDetectorImpl";

// With one value per ON element, every OFF element gets the product of the ON complements. For
// "nfnf" and {0.2, 0.7}, both OFF slots receive 0.8 × 0.3 = 0.24; for "nffn" and {0.5, 0.4}, both
// get 0.5 × 0.6 = 0.3. Without OFF elements the values pass through unchanged.
TEST(SequenceDetectorImpl, OrdinaryFormInsertsTheOffProbability) {
    struct Case {
        const char* szLayout;
        Math::DoubleVector vIn;
        bool bAccepted;
        Math::DoubleVector vEvents;
    };
    const Case cases[] = {
        {"nf", {0.3}, true, {0.3, 0.7}},
        {"fn", {0.3}, true, {0.7, 0.3}},
        {"nffn", {0.5, 0.4}, true, {0.5, 0.3, 0.3, 0.4}},
        {"nfnf", {0.2, 0.7}, true, {0.2, 0.8 * 0.3, 0.7, 0.8 * 0.3}},
        {"nff", {0.5}, false, {}},
        {"nn", {0.5, 0.25}, true, {0.5, 0.25}},   // no OFF element: one value per element
        {"nfn", {0.5, 0.25, 0.1, 0.2, 0.3}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szLayout);
        RecordingDetector d;
        d.setTimeStep(0.032);
        d.build(c.szLayout);
        Telvaro::Test::LogCapture capture;
        EXPECT_EQ(c.bAccepted, d.newObservation(c.vIn));
        // Even a refused observation is counted here, because a time step is set; without one, as
        // TimeStepAndCurrentTime shows, nothing is counted.
        EXPECT_EQ(1u, d.getNbOfObservations());
        if (!c.bAccepted) {
            // A refused observation never reaches newObservation_i.
            EXPECT_EQ(0u, d.m_uiCalls);
            continue;
        }
        ASSERT_EQ(c.vEvents.size(), d.m_vLast.size());
        for (std::size_t k = 0; k < c.vEvents.size(); ++k) EXPECT_NEAR(c.vEvents[k], d.m_vLast[k], 1e-15) << k;
        EXPECT_EQ(0u, capture.count(kBaseLogger, "advanced mode"));
    }
    // "nff" is refused by an assertion in the base, while "nffn" above is accepted.
    RecordingDetector d;
    d.setTimeStep(0.032);
    d.build("nff");
    Telvaro::Test::LogCapture capture;
    EXPECT_FALSE(d.newObservation({0.5}));
    EXPECT_TRUE(capture.contains("", "(iterOff+1) == iterOffEnd"));
    // An observation of a size matching none of the forms.
    RecordingDetector tooLong;
    tooLong.setTimeStep(0.032);
    // "nfn" has two ON elements and three in all, so the accepted sizes are two, three or four
    // values, never five.
    tooLong.build("nfn");
    EXPECT_FALSE(tooLong.newObservation({0.5, 0.25, 0.1, 0.2, 0.3}));
    EXPECT_TRUE(capture.contains("", "out_eventProba.size() == m_uiNbOfElements")) << capture.dump();
}

// Both advanced forms share one warning per process, so they are one test.
TEST(SequenceDetectorImpl, AdvancedFormsWarnOncePerProcess) {
    // For "nnf", three values are one per element, OFF included: they pass unchanged, and the OFF
    // value 0.6 becomes the OFF probability. Four values put the OFF probability first (0.9) and
    // the element values after it. The two calls together log the advanced-mode warning once.
    Telvaro::Test::LogCapture capture;
    RecordingDetector d;
    d.setTimeStep(0.032);
    d.build("nnf");
    ASSERT_TRUE(d.newObservation({0.1, 0.2, 0.6}));
    EXPECT_EQ(0.6, d.getOffProba());
    EXPECT_EQ((Math::DoubleVector{0.1, 0.2, 0.6}), d.m_vLast);
    ASSERT_TRUE(d.newObservation({0.9, 0.1, 0.2, 0.3}));
    EXPECT_EQ(0.9, d.getOffProba());
    EXPECT_EQ((Math::DoubleVector{0.1, 0.2, 0.3}), d.m_vLast);
    EXPECT_EQ(1u, capture.count(kBaseLogger, "You are using the SequenceDetector in advanced mode by providing the "
                                             "probability of OFF events. Check this is really what you want",
                                WARN_LOG_LEVEL));
    EXPECT_EQ(0u, capture.count(kBaseLogger, "INITIAL state event"));
}

TEST(SequenceDetectorImpl, TimeStepAndCurrentTime) {
    RecordingDetector d;
    d.build("n");
    Telvaro::Test::LogCapture capture;
    // Without a time step the observation is refused before it is counted.
    EXPECT_FALSE(d.newObservation({0.5}));  // no time step yet
    EXPECT_TRUE(capture.contains("", "m_dTimeStepInS > 0.0"));
    EXPECT_EQ(0u, d.getNbOfObservations());
    EXPECT_TRUE(d.setTimeStep(0.032));
    // Zero and negative steps are refused with an error and leave 0.032 in place.
    EXPECT_FALSE(d.setTimeStep(0.0));
    EXPECT_FALSE(d.setTimeStep(-1.0));
    EXPECT_TRUE(capture.contains(kBaseLogger, "Could not set a negative/null value for time step in seconds",
                                 ERROR_LOG_LEVEL));
    EXPECT_EQ(0.032, d.getTimeStep());
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(d.newObservation({0.5}));
    // Ten accepted observations of 0.032 s each put the clock at 0.32 s.
    EXPECT_NEAR(0.32, d.getCurrentTime(), 1e-15);
    // reset clears the time and the probability but keeps the element added by build.
    EXPECT_TRUE(d.reset());
    EXPECT_EQ(0.0, d.getCurrentTime());
    EXPECT_EQ(0.0, d.getProbability());
    EXPECT_EQ(1u, d.getNbOfElements());
}

// --- Duration score ---

typedef SequenceDurationScore Score;

// MEAN_AND_DEVIATION scores exp(-z²/2) with z = (observed - mean) / deviation. 1.4 against 1.0 ±
// 0.2 is z = 2, giving e^-2 ≈ 0.1353; 0.0 against 0.3 ± 0.5 is z = -0.6, giving e^-0.18 ≈ 0.8353.
// BOUNDED gives 1 inside mean ± deviation with the ends included, as 0.8 and 1.2 show, and 0
// outside, as 1.21 shows.
TEST(SequenceDurationScore, ElementScores) {
    struct Case {
        Score::DurationType type;
        double o, m, s, expected;
    };
    const Case cases[] = {
        {Score::MEAN_AND_DEVIATION, 1.0, 1.0, 0.2, 1.0},
        {Score::MEAN_AND_DEVIATION, 1.4, 1.0, 0.2, 0.1353352832366127},
        {Score::MEAN_AND_DEVIATION, 1.2, 1.0, 0.2, 0.6065306597126334},
        {Score::MEAN_AND_DEVIATION, 0.0, 1.0, 0.5, 0.0},
        {Score::MEAN_AND_DEVIATION, 0.0, 0.3, 0.5, 0.835270211411272},
        {Score::MEAN_AND_DEVIATION, 0.9, 1.0, 0.0, 0.0},
        {Score::BOUNDED, 0.8, 1.0, 0.2, 1.0},
        {Score::BOUNDED, 1.2, 1.0, 0.2, 1.0},
        {Score::BOUNDED, 1.21, 1.0, 0.2, 0.0},
        {Score::BOUNDED, 0.0, 0.1, 0.2, 1.0},
    };
    // Each case scores a one-element sequence, so getScore succeeds after that single element.
    for (const Case& c : cases) {
        Score s;
        s.setDurationType(c.type);
        s.setSequenceSize(1);
        s.reset();
        ASSERT_TRUE(s.scoreSeqElement(c.o, c.m, c.s));
        double d = -1.0;
        ASSERT_TRUE(s.getScore(d));
        EXPECT_NEAR(c.expected, d, 1e-15) << c.o << " " << c.m << " " << c.s;
    }
    // With zero deviation at the mean, z is 0/0 and the score is NaN; off the mean, z² is infinite
    // and the score is 0, as the 0.9 case shows.
    EXPECT_TRUE(std::isnan(Score::scoreDurationMeanDeviation(1.0, 1.0, 0.0)));
}

TEST(SequenceDurationScore, Combinations) {
    // BOUNDED gives 1 or 0, so element scores 0.5 come through the mean-and-
    // deviation form: exp(-z²/2) = 0.5 at z = sqrt(2 ln 2).
    const double z = std::sqrt(2.0 * std::log(2.0));
    struct Case {
        Score::ScoreType type;
        std::vector<double> vObserved;  // expected 1.0, deviation 1.0
        double expected;
    };
    // SUM's 0.5 is the 1.5 total of its three element scores divided by the three elements. MEAN
    // of 1 and 0.5 is 0.75, PRODUCT of two 0.5 scores is 0.25, and GEOMETRIC_MEAN is its square
    // root, 0.5.
    const Case cases[] = {
        {Score::SUM, {1.0, 1.0 + z, 0.0 - 5.0}, 0.5},  // 1, 0.5, ~0 (3.7e-6)
        {Score::MEAN, {1.0, 1.0 + z}, 0.75},
        {Score::PRODUCT, {1.0 + z, 1.0 + z}, 0.25},
        {Score::GEOMETRIC_MEAN, {1.0 + z, 1.0 + z}, 0.5},
        {Score::MIN, {1.0, 1.0 + z, 1.0}, 0.5},
        {Score::MIN, {1.0, 1.0, 1.0}, 1.0},
    };
    for (const Case& c : cases) {
        Score s;
        s.setDurationType(Score::MEAN_AND_DEVIATION);
        s.setScoreType(c.type);
        s.setSequenceSize(c.vObserved.size());
        s.reset();
        for (double o : c.vObserved) ASSERT_TRUE(s.scoreSeqElement(o, 1.0, 1.0));
        double d = -1.0;
        ASSERT_TRUE(s.getScore(d));
        EXPECT_NEAR(c.expected, d, 1e-5) << Score::getScoreTypeString(c.type);
    }
    // 1, 0.5 and 0 with BOUNDED-like exact values: SUM and MEAN 0.5, the others 0.
    for (Score::ScoreType t : {Score::SUM, Score::MEAN, Score::PRODUCT, Score::GEOMETRIC_MEAN, Score::MIN}) {
        Score s;
        s.setDurationType(Score::MEAN_AND_DEVIATION);
        s.setScoreType(t);
        s.setSequenceSize(3);
        s.reset();
        s.scoreSeqElement(1.0, 1.0, 1.0);
        s.scoreSeqElement(1.0 + z, 1.0, 1.0);
        double d = -1.0;
        // With two of the three elements scored, getScore refuses and leaves d untouched.
        EXPECT_FALSE(s.getScore(d));  // 2 of 3
        EXPECT_EQ(-1.0, d);
        s.scoreSeqElement(0.0, 2.0, 0.5);  // never observed, 4 deviations away: 0
        ASSERT_TRUE(s.getScore(d));
        // SUM and MEAN both give (1 + 0.5 + 0) / 3 = 0.5, while PRODUCT, GEOMETRIC_MEAN and MIN
        // fall to 0 through the zero element.
        EXPECT_NEAR(t == Score::SUM || t == Score::MEAN ? 0.5 : 0.0, d, 1e-12) << Score::getScoreTypeString(t);
    }
}

TEST(SequenceDurationScore, NamesAndParsing) {
    EXPECT_STREQ("GEOMETRIC_MEAN", Score::getScoreTypeString(Score::GEOMETRIC_MEAN));
    EXPECT_STREQ("MEAN_AND_DEVIATION", Score::getDurationTypeString(Score::MEAN_AND_DEVIATION));
    // Values outside the enumerations map to marker strings rather than failing.
    EXPECT_STREQ("???SequenceDurationScore::DurationType???", Score::getDurationTypeString(Score::DurationType(7)));
    EXPECT_STREQ("???SequenceDurationScore::ScoreType???", Score::getScoreTypeString(Score::ScoreType(-1)));
    // Parsing ignores case; empty, null or unknown names give an invalid result.
    EXPECT_EQ(Score::GEOMETRIC_MEAN, Score::parseScoreType("GeOmEtRiC_mEaN").value());
    EXPECT_EQ(Score::BOUNDED, Score::parseDurationType("bounded").value());
    EXPECT_FALSE(Score::parseScoreType("average").isValid());
    EXPECT_FALSE(Score::parseDurationType("").isValid());
    EXPECT_FALSE(Score::parseDurationType(nullptr).isValid());
}

TEST(SequenceDurationScore, BadTypesAndSizes) {
    Telvaro::Test::LogCapture capture;
    Score s;
    // A size of zero trips an assertion.
    s.setSequenceSize(0);
    EXPECT_TRUE(capture.contains("", "in_uiNbOfElementsInSeq != 0"));
    s.setSequenceSize(1);
    // An unknown score type makes scoreSeqElement fail, so the element is not counted and no score
    // is ready.
    s.setScoreType(Score::ScoreType(9));
    s.reset();
    EXPECT_FALSE(s.scoreSeqElement(1.0, 1.0, 1.0));
    double d = -1.0;
    EXPECT_FALSE(s.getScore(d));  // the element was not counted
    // NaN element score (deviation 0 at the mean): MIN ignores it.
    Score m;
    // No score type is set here, so the default applies; the result is 1.0 even though the only
    // element score is NaN.
    m.setDurationType(Score::MEAN_AND_DEVIATION);
    m.setSequenceSize(1);
    m.reset();
    m.scoreSeqElement(1.0, 1.0, 0.0);
    ASSERT_TRUE(m.getScore(d));
    EXPECT_EQ(1.0, d);
}

} // namespace
