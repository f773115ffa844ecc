// Features without memory: each against a reference written here as a
// plain loop, on silence, a tone, white noise and small hand-made frames.
#include <telvaro/MathSignalFeatureImpl.h>

#include "LogCapture.h"
#include "feature_support.h"

#include <telvaro/ParameterTrie.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>

using namespace Telvaro::Math;
using namespace FeatureTest;
using Telvaro::ParameterTrie;
using Telvaro::Test::LogCapture;

namespace {

// The maker returns a new feature that the test owns through a unique_ptr. The reference computes
// the values that feature should append.
typedef std::function<SignalFeature*()> Maker;
typedef std::function<Values(const Values&)> Reference;

// --- References, written without the library ---
Values refSum(const Values& x) {
    double s = 0;
    for (double d : x) s += d;
    return {s};
}
Values refSumSquares(const Values& x) {
    double s = 0;
    for (double d : x) s += d * d;
    return {s};
}
// The strict comparison keeps the first of equal values, so {3, 7, 7, 1} gives index 1; an empty
// input gives 0.
std::size_t argMax(const Values& x) {
    std::size_t k = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (x[i] > x[k]) k = i;
    return k;
}
std::size_t argMin(const Values& x) {
    std::size_t k = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (x[i] < x[k]) k = i;
    return k;
}
Values refMean(const Values& x) { return {refSum(x)[0] / static_cast<double>(x.size())}; }
// Values below 1e-6, zero included, contribute as if they were 1e-6. So {0} gives -1e-6 * ln(1e-6)
// = 1.38e-5, and {0.5, 0.5} gives ln 2.
Values refEntropy(const Values& x) {
    double h = 0;
    for (double d : x) h -= d < 1e-6 ? 1e-6 * std::log(1e-6) : d * std::log(d);
    return {h};
}
// The same floor as entropy. A NaN fails the comparison and maps to ln(1e-6), as do 0 and
// negatives.
Values refLog(const Values& x) {
    Values r;
    for (double d : x) r.push_back(d > 1e-6 ? std::log(d) : std::log(1e-6));
    return r;
}
// -0.0 is not below zero but equals it, so it becomes +0.0. NaN falls through unchanged.
Values refAbs(const Values& x) {
    Values r;
    for (double d : x) r.push_back(d < 0 ? -d : (d == 0 ? 0.0 : d));
    return r;
}
// Both signs of zero map to DBL_MAX instead of an infinity.
Values refInverse(const Values& x) {
    Values r;
    for (double d : x) r.push_back(d == 0 ? DBL_MAX : 1 / d);
    return r;
}
// Trapezoidal rule over the squared samples, divided by the rate: each
// interval contributes (x[i]^2 + x[i+1]^2) / 2 samples' worth.
Values refEnergy(const Values& x, double in_dRate) {
    double s = 0;
    for (std::size_t i = 1; i < x.size(); ++i) s += (x[i - 1] * x[i - 1] + x[i] * x[i]) / 2;
    return {s / in_dRate};
}

struct StatelessCase {
    const char* szName;
    Maker make;
    Reference reference;
};

// RangeFeature takes a start and a length, so "range-10-20" keeps x[10] to x[29]. "range-0-160"
// equals the whole signal only when every generated signal has exactly 160 samples.
const StatelessCase cSTATELESS[] = {
    {"identity", [] { return new IdentityFeature; }, [](const Values& x) { return x; }},
    {"sum", [] { return new SumFeature; }, refSum},
    {"sumsquaredamplitude", [] { return new SumSquaredAmplitudeFeature; }, refSumSquares},
    {"max", [] { return new MaxFeature; }, [](const Values& x) { return Values{x[argMax(x)]}; }},
    {"indexofmax", [] { return new IndexOfMaxFeature; }, [](const Values& x) { return Values{double(argMax(x))}; }},
    {"maxandindex", [] { return new MaxAndIndexFeature; },
     [](const Values& x) { return Values{x[argMax(x)], double(argMax(x))}; }},
    {"min", [] { return new MinFeature; }, [](const Values& x) { return Values{x[argMin(x)]}; }},
    {"indexofmin", [] { return new IndexOfMinFeature; }, [](const Values& x) { return Values{double(argMin(x))}; }},
    {"minandindex", [] { return new MinAndIndexFeature; },
     [](const Values& x) { return Values{x[argMin(x)], double(argMin(x))}; }},
    {"minmax", [] { return new MinMaxFeature; }, [](const Values& x) { return Values{x[argMin(x)], x[argMax(x)]}; }},
    {"mean", [] { return new MeanFeature; }, refMean},
    {"entropy", [] { return new EntropyFeature; }, refEntropy},
    {"log", [] { return new LogFeature; }, refLog},
    {"abs", [] { return new AbsFeature; }, refAbs},
    {"inverse", [] { return new InverseFeature; }, refInverse},
    {"energy-8000", [] { return new SignalEnergyFeature(8000); },
     [](const Values& x) { return refEnergy(x, 8000); }},
    {"energy-16000", [] { return new SignalEnergyFeature(16000); },
     [](const Values& x) { return refEnergy(x, 16000); }},
    {"energyrectangular-8000", [] { return new SignalFalseEnergyFeature(8000); },
     [](const Values& x) { return Values{refSumSquares(x)[0] / 8000}; }},
    {"range-10-20", [] { return new RangeFeature(10, 20); },
     [](const Values& x) { return Values(x.begin() + 10, x.begin() + 30); }},
    {"range-0-160", [] { return new RangeFeature(0, 160); }, [](const Values& x) { return x; }},
};

struct Signal {
    const char* szName;
    Values values;
};

std::vector<Signal> signals() {
    return {{"silence", silence()},
            {"tone 1 kHz", tone(1000, 8000)},
            {"tone 440 Hz low", tone(440, 3.5)},
            {"white noise", noise(7, 1000)},
            {"probabilities", positive(11)}};
}

} // namespace

// Every stateless feature against its reference on every signal; the
// output already holds a value, which stays in front.
TEST(StatelessFeatures, MatchTheReferenceOnGeneratedSignals) {
    // A fresh feature per signal keeps one run from feeding the next.
    for (const StatelessCase& c : cSTATELESS) {
        for (const Signal& s : signals()) {
            std::unique_ptr<SignalFeature> f(c.make());
            // The output starts with -42 to show that features append after existing values
            // instead of clearing the vector.
            DoubleVector out{-42};
            ASSERT_TRUE(f->compute(dv(s.values), out)) << c.szName << " on " << s.szName;
            Values expected{-42};
            const Values r = c.reference(s.values);
            expected.insert(expected.end(), r.begin(), r.end());
            EXPECT_TRUE(sameValues(expected, plain(out), 1e-12)) << c.szName << " on " << s.szName;
            // Stateless: a second frame gives the same, and so does a clone.
            std::unique_ptr<Telvaro::Cloneable> pClone(f->clone());
            auto* pCloned = dynamic_cast<SignalFeature*>(pClone.get());
            ASSERT_NE(nullptr, pCloned) << c.szName;
            DoubleVector again, cloned;
            f->compute(dv(s.values), again);
            pCloned->compute(dv(s.values), cloned);
            // The second frame's values must equal the first frame's values after the leading -42.
            EXPECT_EQ(plain(again), Values(out.begin() + 1, out.end())) << c.szName;
            EXPECT_EQ(plain(again), plain(cloned)) << c.szName;
        }
    }
}

// The energy of a sine of amplitude A over whole periods is about A^2/2 per
// sample: a closed form the trapezoidal sum must approach.
TEST(StatelessFeatures, EnergyOfAToneMatchesTheClosedForm) {
    const Values x = tone(1000, 1000, 160);  // 20 whole periods
    SignalEnergyFeature f(8000);
    DoubleVector out;
    ASSERT_TRUE(f.compute(dv(x), out));
    // The sum covers 159 intervals between 160 samples, so the closed form is 1000^2 / 2 * 159 /
    // 8000 = 9937.5. The 1 percent tolerance absorbs the sampling.
    const double dClosed = 1000.0 * 1000.0 / 2 * 159 / 8000;  // 159 intervals
    EXPECT_NEAR(dClosed, out[0], dClosed * 0.01);
}

struct EdgeCase {
    const char* szWhat;
    Maker make;
    Values input;
    bool bResult;
    Values output;        // appended values
    const char* szAssert;  // the assertion text, or null for no log at all
};

TEST(StatelessFeatures, EdgeCases) {
    const double L = std::log(1e-6);
    // NaN has no order, so minmax over NaNs alone finds no extreme and fails, while entropy
    // carries a NaN through its sum.
    const double NaN = std::nan("");
    // Empty frames split three ways. Sum, max, min, entropy and energy return neutral values, the
    // index features fail silently, and mean, minmax and sum of squares fail with an assertion.
    // Energy of {1, 1, 1} is 2 / 8000 = 0.00025. RangeFeature(3, ~0UL - 1) has end 3 + 2^64 - 3,
    // which wraps to 0, so start 3 exceeds end + 1 = 1.
    const EdgeCase cases[] = {
        {"identity empty", [] { return new IdentityFeature; }, {}, true, {}, nullptr},
        {"sum empty", [] { return new SumFeature; }, {}, true, {0.0}, nullptr},
        {"max empty", [] { return new MaxFeature; }, {}, true, {-DBL_MAX}, nullptr},
        {"min empty", [] { return new MinFeature; }, {}, true, {DBL_MAX}, nullptr},
        {"entropy empty", [] { return new EntropyFeature; }, {}, true, {0.0}, nullptr},
        {"indexofmax empty", [] { return new IndexOfMaxFeature; }, {}, false, {}, nullptr},
        {"indexofmin empty", [] { return new IndexOfMinFeature; }, {}, false, {}, nullptr},
        {"maxandindex empty", [] { return new MaxAndIndexFeature; }, {}, false, {}, nullptr},
        {"minandindex empty", [] { return new MinAndIndexFeature; }, {}, false, {}, nullptr},
        {"maxandindex ties", [] { return new MaxAndIndexFeature; }, {3, 7, 7, 1}, true, {7, 1}, nullptr},
        {"minandindex ties", [] { return new MinAndIndexFeature; }, {2, 0, 0}, true, {0, 1}, nullptr},
        {"minmax ties", [] { return new MinMaxFeature; }, {3, 1, 3, 1}, true, {1, 3}, nullptr},
        {"minmax empty", [] { return new MinMaxFeature; }, {}, false, {},
         "itMin != in_vInput.end() && itMax != in_vInput.end()"},
        {"minmax all NaN", [] { return new MinMaxFeature; }, {NaN, NaN}, false, {},
         "itMin != in_vInput.end() && itMax != in_vInput.end()"},
        {"mean empty", [] { return new MeanFeature; }, {}, false, {}, "in_vInput.average(dAvg)"},
        {"sumsquared empty", [] { return new SumSquaredAmplitudeFeature; }, {}, false, {}, "in_vInput.norm(dSum)"},
        {"inverse zeros", [] { return new InverseFeature; }, {0.0, -0.0, 2}, true, {DBL_MAX, DBL_MAX, 0.5}, nullptr},
        {"log small", [] { return new LogFeature; }, {0, 1, 1e-6, NaN, -3}, true, {L, 0, L, L, L}, nullptr},
        {"entropy halves", [] { return new EntropyFeature; }, {0.5, 0.5}, true, {0.6931471805599453}, nullptr},
        {"entropy zero", [] { return new EntropyFeature; }, {0}, true, {1.3815510557964273e-05}, nullptr},
        {"entropy NaN", [] { return new EntropyFeature; }, {0.5, NaN}, true, {NaN}, nullptr},
        {"abs signs", [] { return new AbsFeature; }, {-0.0, -2, NaN, 3}, true, {0.0, 2, NaN, 3}, nullptr},
        {"energy three ones", [] { return new SignalEnergyFeature(8000); }, {1, 1, 1}, true, {0.00025}, nullptr},
        {"energy one sample", [] { return new SignalEnergyFeature(8000); }, {5}, true, {0.0}, nullptr},
        {"energy empty", [] { return new SignalEnergyFeature(8000); }, {}, true, {0.0}, nullptr},
        {"energy rate 0", [] { return new SignalEnergyFeature; }, {1, 2}, false, {}, "m_uiSampleFreq > 0"},
        {"energy huge rate", [] { return new SignalEnergyFeature(1UL << 63); }, {1, 1}, true, {1.0 / 9223372036854775808.0},
         nullptr},
        {"rect energy", [] { return new SignalFalseEnergyFeature(8000); }, {4}, true, {0.002}, nullptr},
        {"rect energy empty", [] { return new SignalFalseEnergyFeature(8000); }, {}, false, {},
         "in_vInput.norm(dEnergy)"},
        {"rect energy rate 0", [] { return new SignalFalseEnergyFeature; }, {4}, false, {}, "m_uiSampleFreq > 0"},
        {"range fits", [] { return new RangeFeature(2, 3); }, {0, 1, 2, 3, 4}, true, {2, 3, 4}, nullptr},
        {"range too long", [] { return new RangeFeature(2, 3); }, {0, 1, 2, 3}, false, {},
         "static_cast<size_t>(m_uiEndIndex) < in_vInput.size()"},
        {"range start outside", [] { return new RangeFeature(4, 1); }, {0, 1, 2, 3}, false, {},
         "static_cast<size_t>(m_uiStartIndex) < in_vInput.size()"},
        {"range empty", [] { return new RangeFeature(2, 0); }, {0, 1, 2}, true, {}, nullptr},
        {"range empty at 0", [] { return new RangeFeature(0, 0); }, {7}, true, {}, nullptr},
        {"range unconfigured", [] { return new RangeFeature; }, {1}, false, {}, "m_uiStartIndex.valid()"},
        {"range length wraps", [] { return new RangeFeature(3, ~0UL - 1); }, {0, 1, 2, 3, 4, 5}, false, {},
         "m_uiStartIndex <= m_uiEndIndex + 1"},
    };
    // RangeFeature(0, 0) passes the same start check because its end wraps to ~0UL and end + 1
    // wraps back to 0, giving an empty slice.
    for (const EdgeCase& c : cases) {
        LogCapture capture;
        std::unique_ptr<SignalFeature> f(c.make());
        // The output starts with 9, so every failing case also shows that nothing was appended.
        DoubleVector out{9};
        EXPECT_EQ(c.bResult, f->compute(dv(c.input), out)) << c.szWhat;
        Values expected{9};
        expected.insert(expected.end(), c.output.begin(), c.output.end());
        EXPECT_TRUE(sameValues(expected, plain(out), 1e-15)) << c.szWhat;
        // With no expected assertion, no message containing "Assertion" may be logged, which tells
        // the silent failures apart from the logged ones.
        if (c.szAssert) {
            EXPECT_EQ(1u, capture.count("", c.szAssert)) << c.szWhat;
        }
        else EXPECT_EQ(0u, capture.count("", "Assertion")) << c.szWhat;
    }
}

// Rectangular energy squares the computed norm again, so it is not the
// plain sum of squares on (1,1,1).
TEST(StatelessFeatures, RectangularEnergySquaresTheNorm) {
    SignalFalseEnergyFeature f(8000);
    DoubleVector out;
    ASSERT_TRUE(f.compute(DoubleVector{1, 1, 1}, out));
    const double n = std::sqrt(3.0);
    // n * n is the double nearest sqrt(3), squared, which rounds to just below 3; EXPECT_EQ
    // demands exactly that value.
    EXPECT_EQ(n * n / 8000, out[0]);
}

TEST(StatelessFeatures, IdentityIntoItsOwnInput) {
    IdentityFeature f;
    DoubleVector v{1, 2, 3};
    // Input and output are one vector. The three values are appended once and are not read again
    // as the vector grows.
    ASSERT_TRUE(f.compute(v, v));
    EXPECT_EQ((Values{1, 2, 3, 1, 2, 3}), plain(v));
}

// --- Configuration ---

TEST(EnergyConfigure, ReadsTheSampleRate) {
    // Both variants start at 4000 and must keep it whenever configuration fails. A rate of 0 or
    // below is refused as invalid, and an absent key is reported as missing.
    struct Case {
        bool bSet;
        int iRate;
        bool bResult;
        unsigned long uiRate;
        const char* szMessage;
    } const cases[] = {
        {true, 16000, true, 16000, nullptr},
        {true, 0, false, 4000, "Invalid value in parameter signalfeature.SampleRate"},
        {true, -8000, false, 4000, "Invalid value in parameter signalfeature.SampleRate"},
        {false, 0, false, 4000, "Could not find parameter signalfeature.SampleRate in configuration"},
    };
    for (const Case& c : cases) {
        for (bool bRect : {false, true}) {
            LogCapture capture;
            ParameterTrie config;
            if (c.bSet) config.setIntParameter("signalfeature.SampleRate", c.iRate);
            // The rectangular variant is held as a SignalEnergyFeature, so both kinds go through
            // the same configure call.
            std::unique_ptr<SignalEnergyFeature> f(bRect ? new SignalFalseEnergyFeature(4000)
                                                         : new SignalEnergyFeature(4000));
            EXPECT_EQ(c.bResult, f->configure(config));
            EXPECT_EQ(c.uiRate, f->getSampleFreq());
            if (c.szMessage) {
                EXPECT_TRUE(capture.hasExact("voxmantle.math.SignalFeatureImpl", c.szMessage, Telvaro::ERROR_LOG_LEVEL));
            }
        }
    }
    // A string where a number is expected counts as missing.
    ParameterTrie config;
    config.setStringParameter("signalfeature.SampleRate", "8000");
    SignalEnergyFeature f;
    // The key holds a string, and reading it as an integer fails as if the key were absent.
    EXPECT_FALSE(f.configure(config));
}

TEST(RangeConfigure, KeysAndFallbacks) {
    // The length becomes an end of start + length - 1, so start 4 with length 3 gives end 6. A
    // start of 0 is logged as invalid, yet configure succeeds and keeps 1 and 2. A missing or zero
    // length fails but keeps the new start 4.
    struct Case {
        const char* szWhat;
        int iStart, iLength;  // -100: not set
        bool bResult;
        unsigned long uiStart;
        bool bEndValid;
        unsigned long uiEnd;
        const char* szError;
    } const cases[] = {
        {"both", 4, 3, true, 4, true, 6, nullptr},
        {"neither", -100, -100, true, 1, true, 2, nullptr},
        {"start only", 4, -100, false, 4, true, 2, "Parameter range.length not set in range config"},
        {"start 0", 0, 3, true, 1, true, 2, "Invalid value in parameter range.startIndex"},
        {"length 0", 4, 0, false, 4, true, 2, "Invalid value in parameter range.length"},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        ParameterTrie config;
        if (c.iStart != -100) config.setIntParameter("range.startIndex", c.iStart);
        if (c.iLength != -100) config.setIntParameter("range.length", c.iLength);
        RangeFeature f(1, 2);
        EXPECT_EQ(c.bResult, f.configure(config)) << c.szWhat;
        EXPECT_EQ(c.uiStart, f.getStartIndex().value()) << c.szWhat;
        EXPECT_EQ(c.uiEnd, f.getEndIndex().value()) << c.szWhat;
        if (c.szError) {
            EXPECT_TRUE(capture.contains("voxmantle.math.SignalFeatureImpl", c.szError, Telvaro::ERROR_LOG_LEVEL)) << c.szWhat;
        }
    }
    // A missing key is only a DEBUG line.
    LogCapture capture;
    ParameterTrie empty;
    RangeFeature f;
    // An empty configuration succeeds and leaves a default-built range without a start.
    EXPECT_TRUE(f.configure(empty));
    EXPECT_FALSE(f.getStartIndex().isValid());
    EXPECT_TRUE(capture.hasExact("voxmantle.math.SignalFeatureImpl",
                                 "Could not find parameter range.startIndex in configuration", Telvaro::DEBUG_LOG_LEVEL));
    // A configured range computes.
    ParameterTrie config;
    config.setIntParameter("range.startIndex", 1);
    config.setIntParameter("range.length", 2);
    ASSERT_TRUE(f.configure(config));
    DoubleVector out;
    // Start 1 and length 2 take the second and third samples, 6 and 7.
    ASSERT_TRUE(f.compute(DoubleVector{5, 6, 7, 8}, out));
    EXPECT_EQ((Values{6, 7}), plain(out));
}
