// The per-tone computer of the call-progress classifier: the tone's script
// function feeds the tone's sequence detector once per frame, the detector
// is reset when its probability collapses, a missing function or a missing
// detector is refused, a new evaluator restarts a started computer, copies
// work independently, and the time step is refused while started.
#include <telvaro/media/PreconnectTonesClassifier.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <sstream>

using namespace Telvaro;
using namespace Telvaro::Media;
// Short alias for the nested per-tone computer; every test below gets one either through
// configured() or by building it directly.
typedef PreconnectTonesClassifier::ToneDetectorComputer Computer;

namespace {

// A sequence detector that answers scripted probabilities and records what
// it is given; copies share the record.
class ScriptedDetector : public MachineLearning::SequenceDetector {
public:
    // State that a detector and all of its clones share through the shared_ptr, so a test can
    // script probabilities and inspect what was fed in even after the computer has cloned the
    // detector it was given.
    struct Record {
        // Handed out front first, one for each newObservation; once the queue is empty,
        // newObservation returns false.
        std::deque<double> qProbabilities;
        std::vector<Math::DoubleVector> vObservations;
        // Counts reset() calls across every copy; a successful start() makes one.
        int iResets = 0;
    };
    explicit ScriptedDetector(std::shared_ptr<Record> in_pRecord) : m_pRecord(std::move(in_pRecord)) {}
    bool reset() override {
        ++m_pRecord->iResets;
        return true;
    }
    // Takes any value, so when the computer refuses a zero or negative step in
    // TimeStepRefusedWhileStarted, the refusal comes from the computer itself.
    bool setTimeStep(double in_d) override {
        m_dStep = in_d;
        return true;
    }
    double getTimeStep() const override { return m_dStep; }
    bool addSeqElement(const char*, double, double) override { return true; }
    bool addSeqOffElement(double, double) override { return true; }
    // The observation is recorded before the queue is checked, so a frame with no scripted
    // probability is still logged even though the call fails.
    bool newObservation(const Math::DoubleVector& in_v) override {
        m_pRecord->vObservations.push_back(in_v);
        if (m_pRecord->qProbabilities.empty()) return false;
        m_dProbability = m_pRecord->qProbabilities.front();
        m_pRecord->qProbabilities.pop_front();
        return true;
    }
    double getCurrentTime() const override { return 0.0; }
    double getProbability() const override { return m_dProbability; }
    // The copy constructor copies the shared_ptr, so the clone reports into the same Record; the
    // step and the last probability are copied by value.
    ScriptedDetector* clone() const override { return new ScriptedDetector(*this); }

    std::shared_ptr<Record> m_pRecord;
    // Starts at the classifier's own step, so a fresh detector already agrees with a computer left
    // at that step.
    double m_dStep = PreconnectTonesClassifier::cTIME_STEP;
    double m_dProbability = 0.0;
};

// An evaluator holding the script "___set" with the function "tone" that
// gives the first two audio values.
class ComputerTest : public ::testing::Test {
protected:
    // Declares the variable audio, loads both script functions under the set name, links them, and
    // gives audio two values of 0.25, so tone() yields {0.25, 0.25}.
    ComputerTest() : m_pRecord(std::make_shared<ScriptedDetector::Record>()) {
        m_evaluator.addExpression(new Math::Xpr::VariableImpl("audio"));
        std::istringstream script("tone() = { audio[0], audio[1] };\nother() = audio[0];\n");
        m_evaluator.addScript(script, "___set");
        m_evaluator.link(false);
        m_evaluator.getVariable("audio")->assign(Math::DoubleVector(2, 0.25));
    }
    // Returns a configured computer that is not yet started, whose detector shares m_pRecord;
    // EXPECT is used instead of ASSERT because this helper returns a value.
    Computer configured(const char* in_szFunction = "___set.tone") {
        Computer computer;
        EXPECT_TRUE(computer.configure(in_szFunction, new ScriptedDetector(m_pRecord)));
        return computer;
    }
    Math::Xpr::Evaluator m_evaluator;
    std::shared_ptr<ScriptedDetector::Record> m_pRecord;
};

TEST_F(ComputerTest, ResetRuleOverFrames) {
    struct Case {
        std::vector<double> vProbabilities;
        int iResets;  // resets made by the evaluations (start's excluded)
    };
    const Case cases[] = {
        {{0.5, 0.3, 0.005}, 1},
        {{0.2, 0.01}, 1},
        {{0.2, 0.011}, 0},
        {{0.002, 0.005}, 0},
        {{0.0, 0.0}, 0},
        {{0.3, 0.3, 0.3}, 0},
    };
    for (const Case& c : cases) {
        // m_pRecord is shared by every case, so its queue and reset count are refilled before each
        // new computer is built.
        m_pRecord->qProbabilities.assign(c.vProbabilities.begin(), c.vProbabilities.end());
        m_pRecord->iResets = 0;
        Computer computer = configured();
        ASSERT_TRUE(computer.setEvaluator(&m_evaluator));
        ASSERT_TRUE(computer.start());
        // start() resets the detector exactly once before any frame is evaluated.
        EXPECT_EQ(1, m_pRecord->iResets);
        double dOut = -1.0;
        for (double dExpected : c.vProbabilities) {
            ASSERT_TRUE(computer.evaluate(dOut));
            // evaluate passes the detector's probability through unchanged, and
            // getPreviousProbability then reports that same value.
            EXPECT_EQ(dExpected, dOut);
            EXPECT_EQ(dExpected, computer.getPreviousProbability());
        }
        EXPECT_EQ(1 + c.iResets, m_pRecord->iResets) << c.vProbabilities.back();
    }
    // The observations are the function's values.
    ASSERT_FALSE(m_pRecord->vObservations.empty());
    // The detector receives the function's value directly: tone() gives two values of 0.25.
    EXPECT_EQ(Math::DoubleVector(2, 0.25), m_pRecord->vObservations.back());
}

TEST_F(ComputerTest, StartStopAndRefusals) {
    Computer computer = configured();
    EXPECT_FALSE(computer.isStarted());
    // stop() succeeds even on a computer that was never started.
    EXPECT_TRUE(computer.stop());
    EXPECT_FALSE(computer.isStarted());
    {
        // Not started: evaluate is refused.
        Telvaro::Test::LogCapture capture;
        double d = 0.0;
        // Evaluating before start fails and logs the failed assertion.
        EXPECT_FALSE(computer.evaluate(d));
        EXPECT_TRUE(capture.contains("", "!m_pFunction.isNull() && Please call start() prior to evaluate the ToneDetectorComputer"));
    }
    {
        // No evaluator yet, then an evaluator without the function.
        Telvaro::Test::LogCapture capture;
        // Without an evaluator, start fails.
        EXPECT_FALSE(computer.start());
        // setEvaluator accepts a function name that the script lacks; the lookup only fails at
        // start, which logs an ERROR and leaves the computer stopped.
        Computer missing = configured("___set.nothing");
        ASSERT_TRUE(missing.setEvaluator(&m_evaluator));
        EXPECT_FALSE(missing.start());
        EXPECT_FALSE(missing.isStarted());
        EXPECT_TRUE(capture.hasExact("voxmantle.media.tone.detector.preconnect",
                                     "Can't get function ___set.nothing from the evaluator. Check that the classifier has "
                                     "been configured before it was added to the classifier set. ",
                                     ERROR_LOG_LEVEL));
        EXPECT_TRUE(capture.contains("", "Assertion failed (!m_pFunction.isNull())"));
    }
    {
        // Never configured.
        Telvaro::Test::LogCapture capture;
        Computer bare;
        // A null detector is refused, so start and evaluate both fail afterwards and each logs its
        // own request to configure first.
        EXPECT_FALSE(bare.configure("x", nullptr));
        EXPECT_FALSE(bare.start());
        double d = 0.0;
        EXPECT_FALSE(bare.evaluate(d));
        EXPECT_TRUE(capture.contains("", "Please call configure prior to start the ToneDetectorComputer"));
        EXPECT_TRUE(capture.contains("", "Please call configure() prior to evaluate the ToneDetectorComputer"));
    }
    // The refusals above leave the first computer usable once it has an evaluator.
    ASSERT_TRUE(computer.setEvaluator(&m_evaluator));
    EXPECT_TRUE(computer.start());
    EXPECT_TRUE(computer.isStarted());
    EXPECT_TRUE(computer.stop());
    EXPECT_FALSE(computer.isStarted());
}

// Giving a started computer a new evaluator keeps it started, resets its detector once more, and
// makes later frames read from the new evaluator.
TEST_F(ComputerTest, ANewEvaluatorRestartsAStartedComputer) {
    Computer computer = configured();
    ASSERT_TRUE(computer.setEvaluator(&m_evaluator));
    ASSERT_TRUE(computer.start());
    std::unique_ptr<Math::Xpr::Evaluator> pCopy(m_evaluator.clone());
    pCopy->getVariable("audio")->assign(Math::DoubleVector(2, 0.75));
    const int iResets = m_pRecord->iResets;
    ASSERT_TRUE(computer.setEvaluator(pCopy.get()));
    EXPECT_TRUE(computer.isStarted());
    EXPECT_EQ(iResets + 1, m_pRecord->iResets);
    // Exactly one probability is queued so that the single evaluate below succeeds.
    m_pRecord->qProbabilities = {0.5};
    double d = 0.0;
    ASSERT_TRUE(computer.evaluate(d));
    EXPECT_EQ(Math::DoubleVector(2, 0.75), m_pRecord->vObservations.back());

    // A stopped computer only records the evaluator.
    Computer stopped = configured();
    ASSERT_TRUE(stopped.setEvaluator(pCopy.get()));
    EXPECT_FALSE(stopped.isStarted());
}

// A real sequence detector for one 440 Hz event of 0.2 s within plus or minus 10 % stands behind
// the scalar function other(); after seven frames, the copy's detector must not have followed the
// original's.
TEST_F(ComputerTest, CopiesEvaluateIndependently) {
    // Two real detectors (a copy's detector is a clone): the original sees a
    // tone, the copy silence.
    PreconnectTonesClassifier classifier;
    ToneDefImpl tone;
    tone.setName("t");
    auto* pSequence = new ToneDefSequenceImpl();
    pSequence->setNumRepetition(1);
    auto* pEvent = new SingleFrequencyToneEvent();
    pEvent->setFrequency(ValueWithTolerance(440.0));
    pEvent->setDuration(ValueWithTolerance(0.2, Tolerance(-10, 10, true)));
    pSequence->addEvent(pEvent);
    tone.addSequence(pSequence);
    Computer original;
    ASSERT_TRUE(original.configure("___set.other", classifier.buildSequenceDetector(tone)));
    // The step is set before start because a different step is refused once the computer is
    // started.
    ASSERT_TRUE(original.setTimeStep(PreconnectTonesClassifier::cTIME_STEP));
    ASSERT_TRUE(original.setEvaluator(&m_evaluator));
    ASSERT_TRUE(original.start());
    // The copy keeps the started state and owns a cloned detector, which is why the two pointers
    // differ.
    Computer copy(original);
    EXPECT_TRUE(copy.isStarted());
    EXPECT_NE(original.getSequenceDetector(), copy.getSequenceDetector());

    std::unique_ptr<Math::Xpr::Evaluator> pSilent(m_evaluator.clone());
    pSilent->getVariable("audio")->assign(Math::DoubleVector(2, 0.0));
    ASSERT_TRUE(copy.setEvaluator(pSilent.get()));
    // Changed only after the copy has moved to pSilent, so only the original sees 1.0 while the
    // copy sees 0.0.
    m_evaluator.getVariable("audio")->assign(Math::DoubleVector(2, 1.0));
    double dOriginal = 0.0;
    double dCopy = 0.0;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(original.evaluate(dOriginal));
        ASSERT_TRUE(copy.evaluate(dCopy));
    }
    EXPECT_GT(dOriginal, 0.3);
    EXPECT_LT(dCopy, 0.05);

    // Assignment replaces the function name and clones the detector instead of sharing it.
    Computer assigned = configured();
    assigned = original;
    EXPECT_EQ("___set.other", assigned.getFunctionName());
    EXPECT_NE(original.getSequenceDetector(), assigned.getSequenceDetector());
}

// Before start, only positive steps are accepted; once started, the current step is accepted again
// while any other is refused and logged; a computer that was never configured refuses every step.
TEST_F(ComputerTest, TimeStepRefusedWhileStarted) {
    Computer computer = configured();
    EXPECT_TRUE(computer.setTimeStep(0.02));
    EXPECT_DOUBLE_EQ(0.02, computer.getTimeStep());
    Telvaro::Test::LogCapture capture;
    EXPECT_FALSE(computer.setTimeStep(0.0));
    EXPECT_FALSE(computer.setTimeStep(-1.0));
    ASSERT_TRUE(computer.setEvaluator(&m_evaluator));
    ASSERT_TRUE(computer.start());
    EXPECT_TRUE(computer.setTimeStep(0.02));
    EXPECT_FALSE(computer.setTimeStep(0.032));
    EXPECT_DOUBLE_EQ(0.02, computer.getTimeStep());
    EXPECT_TRUE(capture.contains("voxmantle.media.tone.detector.preconnect", "does not match the time step"));
    Computer bare;
    EXPECT_FALSE(bare.setTimeStep(0.032));
}

} // namespace
