// The tone model: values with tolerance, the setters' checks, the written
// forms, and the set's tables.
#include <telvaro/media/ToneDefSet.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Telvaro;
using namespace Telvaro::Media;

namespace {

// Generic writer, so that events, tones, rules and sets can all be rendered to text.
template <class T>
std::string written(const T& in_object) {
    std::ostringstream out;
    in_object.write(out);
    return out.str();
}

TEST(ToneModel, ValuesWithTolerance) {
    struct Case {
        double dValue;
        Tolerance tolerance;
        double dMin, dMax, dMean, dDeviation;
    };
    // Worked case: 400 with ±10 percent spans 360..440. The mean is the midpoint and the deviation
    // is half the span, so 1 with 0..+0.2 gives a mean of 1.1 and a deviation of 0.1.
    const Case cases[] = {
        {400, Tolerance(-10, 10, true), 360, 440, 400, 40},
        {0.5, Tolerance(-0.05, 0.05, false), 0.45, 0.55, 0.5, 0.05},
        {1, Tolerance(0, 0.2, false), 1, 1.2, 1.1, 0.1},
        {425, Tolerance(), 425, 425, 425, 0},
    };
    for (const Case& c : cases) {
        const ValueWithTolerance v(c.dValue, c.tolerance);
        EXPECT_DOUBLE_EQ(c.dMin, v.getMinValue()) << c.dValue;
        EXPECT_DOUBLE_EQ(c.dMax, v.getMaxValue()) << c.dValue;
        EXPECT_DOUBLE_EQ(c.dMean, v.getMeanValue()) << c.dValue;
        EXPECT_DOUBLE_EQ(c.dDeviation, v.getDeviationValue()) << c.dValue;
    }
}

TEST(ToneModel, FrequencyAndDurationChecks) {
    Telvaro::Test::LogCapture capture;
    SingleFrequencyToneEvent single;
    EXPECT_TRUE(single.setFrequency(ValueWithTolerance(4000)));
    // 3990 + 20 = 4010 passes the 4000 limit, so the setter refuses and the earlier 4000 stays.
    EXPECT_FALSE(single.setFrequency(ValueWithTolerance(3990, Tolerance(0, 20, false))));
    EXPECT_EQ(4000, single.getFrequency().getValue());
    EXPECT_TRUE(capture.hasExact("voxmantle.media.tone.ToneDefEvent",
                                 "Specified tone frequency is above 4000Hz which the maximum frequency that could be "
                                 "carried by a telephone line.",
                                 ERROR_LOG_LEVEL));
    // 10 - 20 gives a minimum of -10, below zero.
    EXPECT_FALSE(single.setFrequency(ValueWithTolerance(10, Tolerance(-20, 0, false))));
    EXPECT_TRUE(capture.contains("", "in_Frequency.getMinValue() >= 0 && \"Frequency shall be greater or equal to 0\""));
    // A minimum offset of 0.5 and a maximum offset of -0.5 give 1.5 > 0.5, so the duration is
    // refused.
    EXPECT_FALSE(single.setDuration(ValueWithTolerance(1, Tolerance(0.5, -0.5, false))));
    EXPECT_TRUE(capture.contains("", "in_Duration.getMinValue() <= in_Duration.getMaxValue() && \"Maximum duration "
                                     "shall be greater equal to \" \"the minimum duration\""));
    EXPECT_TRUE(single.setDuration(ValueWithTolerance(1e6)));  // no upper bound

    DualFrequencyToneEvent dual;
    TripleFrequencyToneEvent triple;
    // Dual accepts the first two frequencies and triple the first three. Later adds return false
    // and leave the size as it was.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(i < 2, dual.addFrequency(ValueWithTolerance(100 + i)));
        EXPECT_EQ(i < 3, triple.addFrequency(ValueWithTolerance(100 + i)));
    }
    EXPECT_EQ(2u, dual.size());
    EXPECT_EQ(3u, triple.size());
    // A tolerance refused for the second frequency leaves only the first.
    DualFrequencyToneEvent pair;
    pair.addFrequency(ValueWithTolerance(1000));
    pair.addFrequency(ValueWithTolerance(3900));
    // 3900 plus 5 percent is 4095, over 4000. The second frequency is therefore dropped and the
    // size falls to 1, while 1000 stays.
    EXPECT_FALSE(pair.setFrequencyTolerance(Tolerance(-5, 5, true)));
    EXPECT_EQ(1u, pair.size());
    OffToneEvent off;
    // An off event has no frequency to push out of range, so a tolerance of any width is accepted
    // here.
    EXPECT_TRUE(off.setFrequencyTolerance(Tolerance(-100, 100, false)));
    FrequencyModulatedToneEvent modulated;
    modulated.addFrequency(ValueWithTolerance(440));
    EXPECT_TRUE(modulated.setCarrierFrequency(ValueWithTolerance(20)));
    EXPECT_FALSE(modulated.setFrequencyTolerance(Tolerance(-30, 0, false)));  // the carrier would go below 0
    // The refused tolerance leaves the carrier with its empty default tolerance.
    EXPECT_EQ(Tolerance(), modulated.getCarrierFrequency().getTolerance());
}

TEST(ToneModel, WrittenForms) {
    OffToneEvent off;
    off.setDuration(ValueWithTolerance(0.5, Tolerance(-0.05, 0.05, false)));
    EXPECT_EQ("off/0.5{min=0.45,max=0.55}", written(off));
    SingleFrequencyToneEvent single;
    single.setFrequency(ValueWithTolerance(425));
    single.setDuration(ValueWithTolerance(10, Tolerance(-1, 1, false)));
    // A duration of 10 is written as continuous, with its tolerance left out.
    EXPECT_EQ("425{min=425,max=425}/continuous", written(single));
    single.setDuration(ValueWithTolerance(0.00001));
    // Small durations are written in scientific notation.
    EXPECT_EQ("425{min=425,max=425}/1e-05{min=1e-05,max=1e-05}", written(single));
    FrequencyModulatedToneEvent modulated;
    modulated.addFrequency(ValueWithTolerance(440));
    modulated.setCarrierFrequency(ValueWithTolerance(20));
    // No duration was set, so the modulated event writes 0 with a zero span.
    EXPECT_EQ("(440{min=440,max=440})x20{min=20,max=20}/0{min=0,max=0}", written(modulated));

    // Raw pointers are handed on: the event to the sequence, the sequence to the tone, and the
    // tone to the set at addTone.
    ToneDefSequenceImpl* pSequence = new ToneDefSequenceImpl;
    pSequence->setNumRepetition(2);
    SingleFrequencyToneEvent* pEvent = new SingleFrequencyToneEvent;
    pEvent->setFrequency(ValueWithTolerance(425));
    pEvent->setDuration(ValueWithTolerance(0.5, Tolerance(-10, 10, true)));
    pSequence->addEvent(pEvent);
    OffToneEvent* pOff = new OffToneEvent;
    pOff->setDuration(ValueWithTolerance(0.5, Tolerance(-10, 10, true)));
    pSequence->addEvent(pOff);
    ToneDefImpl* pBusy = new ToneDefImpl;
    pBusy->setName("busy");
    pBusy->addSequence(pSequence);
    pBusy->setPeriodic(true);
    EXPECT_EQ("Tone (busy)=2*(425{min=425,max=425}/0.5{min=0.45,max=0.55},off/0.5{min=0.45,max=0.55}) --> "
              "Periodic=true",
              written(*pBusy));

    ToneDefSetImpl set;
    set.setName("fr");
    set.setDefaultFrequencyTolerance(Tolerance(-2, 2, true));
    ASSERT_TRUE(set.addTone(pBusy));
    ToneDefSetImpl::DetectionRuleImpl* pRule = new ToneDefSetImpl::DetectionRuleImpl("busy");
    pRule->addTone(set.findTone("busy"));
    pRule->addTone(set.findTone("busy"));
    // A rule may hold the same tone twice; each is written followed by a ';'.
    EXPECT_EQ("DetectionRule (busy): \nbusy;busy;", written(*pRule));
    ASSERT_TRUE(set.addDetectionRule(pRule));
    // The set's written form is a 47-dash rule, both default tolerances, each tone, then each
    // rule. The duration default was never set, so it is written as zeros.
    EXPECT_EQ("ToneSet (fr)\n" + std::string(47, '-') +
                  "\nDefault Tolerances:\n  Frequency min=-2,max=2,relative=true\n  Duration min=0,max=0,relative=false\n"
                  "tones:\n" +
                  written(*pBusy) + "\ndetection_rules:\nDetectionRule (busy): \nbusy;busy;\n",
              written(set));
}

TEST(ToneModel, SetTablesKeepTheFirstOfANameAndAreCaseSensitive) {
    ToneDefSetImpl set;
    ToneDefImpl* pFirst = new ToneDefImpl;
    pFirst->setName("busy");
    ToneDefImpl* pSecond = new ToneDefImpl;
    pSecond->setName("busy");
    pSecond->setPeriodic(true);
    EXPECT_TRUE(set.addTone(pFirst));
    EXPECT_FALSE(set.addTone(pSecond));  // deleted (LeakSanitizer would tell)
    EXPECT_EQ(1u, set.size());
    // The table kept the first, non-periodic tone and refused the second.
    EXPECT_FALSE(set.findTone("busy")->isPeriodic());
    // Tone lookup is case-sensitive, so Busy finds nothing.
    EXPECT_TRUE(set.findTone("Busy").isNull());
    EXPECT_TRUE(set.addDetectionRule(new ToneDefSetImpl::DetectionRuleImpl("dial")));
    // Rules follow the same first-of-a-name rule as tones.
    EXPECT_FALSE(set.addDetectionRule(new ToneDefSetImpl::DetectionRuleImpl("dial")));
    EXPECT_TRUE(set.findDetectionRule("Dial").isNull());
    Telvaro::Test::LogCapture capture;
    // Null entries are refused and logged with the assertion text naming the argument.
    EXPECT_FALSE(set.addTone(nullptr));
    EXPECT_FALSE(set.addDetectionRule(nullptr));
    EXPECT_TRUE(capture.contains("", "in_pNewTone"));
    EXPECT_TRUE(capture.contains("", "in_pNewRule"));
}

} // namespace
