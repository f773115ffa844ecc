// Features with memory and debounce features: scripted frame sequences,
// references written here over generated signals, reset, clone and the
// configuration of their parameters.
#include <telvaro/MathSignalFeatureImpl.h>

#include "LogCapture.h"
#include "feature_support.h"

#include <telvaro/ParameterTrie.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <deque>
#include <functional>
#include <memory>
#include <random>

using namespace Telvaro::Math;
using namespace FeatureTest;
using Telvaro::ParameterTrie;
using Telvaro::Test::LogCapture;

namespace {

// Runs the frames; an input of {-99} means reset(); an output of {-77}
// means the call fails (and appends nothing) with the given assertion.
struct Frame {
    // Frame fed to compute, or RESET to call reset() instead.
    Values input;
    // Values expected after the leading 5 that runScript puts in the output, or FAILS when compute
    // must return false.
    Values output;
    // Assertion text that must be logged exactly once on a FAILS frame; null skips the log check.
    const char* szAssert = nullptr;
};
// RESET and FAILS are matched by vector equality, so a real input frame of {-99} or an expected
// output of {-77} cannot be written in a script.
const Values RESET{-99};
const Values FAILS{-77};

// Takes ownership of the feature and runs the frames in order on the one object, so each frame
// sees the memory left by the frames before it, including failed ones.
void runScript(const char* in_szWhat, SignalFeature* in_pFeature, const std::vector<Frame>& in_frames) {
    std::unique_ptr<SignalFeature> f(in_pFeature);
    for (std::size_t i = 0; i < in_frames.size(); ++i) {
        const Frame& fr = in_frames[i];
        if (fr.input == RESET) {
            // Only features with memory have reset(); a RESET frame on any other feature fails the
            // test here.
            auto* pMemory = dynamic_cast<SignalFeatureWithMemory*>(f.get());
            ASSERT_NE(nullptr, pMemory) << in_szWhat;
            EXPECT_TRUE(pMemory->reset()) << in_szWhat;
            continue;
        }
        // A fresh capture per frame, so assertion counts cover only this frame's compute call.
        LogCapture capture;
        // The output starts with 5 so that the check below proves compute appends behind existing
        // values instead of clearing the vector.
        DoubleVector out{5};
        const bool bResult = f->compute(dv(fr.input), out);
        // On a failing frame only the result and the logged assertion are checked, not the content
        // of out.
        if (fr.output == FAILS) {
            EXPECT_FALSE(bResult) << in_szWhat << " frame " << i;
            if (fr.szAssert) {
                EXPECT_EQ(1u, capture.count("", fr.szAssert)) << in_szWhat << " frame " << i;
            }
            continue;
        }
        EXPECT_TRUE(bResult) << in_szWhat << " frame " << i;
        Values expected{5};
        expected.insert(expected.end(), fr.output.begin(), fr.output.end());
        EXPECT_TRUE(sameValues(expected, plain(out))) << in_szWhat << " frame " << i;
        // A successful frame must log no assertion at all.
        EXPECT_EQ(0u, capture.count("", "Assertion")) << in_szWhat << " frame " << i;
    }
}

} // namespace

TEST(MemoryFeatures, Scripts) {
    // After a reset and an empty frame temporalminmax reports {DBL_MAX, -DBL_MAX}, its starting
    // extremes.
    const double M = DBL_MAX;
    // Trace: {3,1} gives {1,3}, {5} raises the max to 5, an empty frame keeps {1,5}, {0,2} lowers
    // the min to 0; after the reset {4} gives {4,4}.
    runScript("temporalminmax", new TemporalMinMaxFeature,
              {{{3, 1}, {1, 3}}, {{5}, {1, 5}}, {{}, {1, 5}}, {{0, 2}, {0, 5}}, {RESET, {}}, {{}, {M, -M}},
               {{4}, {4, 4}}});
    // Running mean of single-value frames: 2, (2+4)/2 = 3, then the two failing frames are not
    // counted, so (2+4+9)/3 = 5; after reset it restarts at 1.
    runScript("temporalmean", new TemporalMeanFeature,
              {{{2}, {2}}, {{4}, {3}}, {{1, 2}, FAILS, "in_vInput.size() == 1"}, {{}, FAILS, "in_vInput.size() == 1"},
               {{9}, {5}}, {RESET, {}}, {{1}, {1}}});
    // The first frame gives zeros; {4,3}-{1,2} = {3,1}; the size mismatch fails without replacing
    // the remembered frame, since {4,4} then gives {0,1} against {4,3}; after reset a one-value
    // frame is accepted and {5}-{7} = -2.
    runScript("delta", new DeltaFeature,
              {{{1, 2}, {0, 0}}, {{4, 3}, {3, 1}}, {{4}, FAILS, "in_vInput.size() == m_vLastInput.size()"},
               {{4, 4}, {0, 1}}, {RESET, {}}, {{7}, {0}}, {{5}, {-2}}});
    // The counter counts calls whatever the frame holds, and reset restarts it at 1.
    runScript("counter", new CounterFeature, {{{}, {1}}, {{1, 2, 3}, {2}}, {{4}, {3}}, {RESET, {}}, {{0}, {1}}});
    // A window of 3 two-value frames: the fourth frame pushes out {1,2}; a three-value frame fails
    // until reset, which lets the frame size change.
    runScript("slidingwindow 3", new SlidingWindowFeature(3),
              {{{1, 2}, {1, 2}},
               {{3, 4}, {1, 2, 3, 4}},
               {{5, 6}, {1, 2, 3, 4, 5, 6}},
               {{7, 8}, {3, 4, 5, 6, 7, 8}},
               {{1, 2, 3}, FAILS, "m_uiInputSize == in_vInput.size()"},
               {RESET, {}},
               {{1, 2, 3}, {1, 2, 3}},
               {{4, 5, 6}, {1, 2, 3, 4, 5, 6}}});
    // Default construction leaves the window size at 0, which compute rejects.
    runScript("slidingwindow 0", new SlidingWindowFeature, {{{1}, FAILS, "m_uiWindowSize != 0"}});
    // An empty frame fails but does not block the next one-value frame.
    runScript("slidingwindow empty frame", new SlidingWindowFeature(2), {{{}, FAILS, "m_uiInputSize != 0"}, {{1}, {1}}});
    DoubleVector pad2{0, 0};
    // The tape always outputs 3 frames, padding the missing ones with (0,0), then the number of
    // real frames held, capped at 3; e.g. the first frame gives two pad frames, {1,2} and the
    // count 1.
    runScript("tappeddelay 3 (0,0) flag", new TappedDelayFeature(3, pad2, true),
              {{{1, 2}, {0, 0, 0, 0, 1, 2, 1}},
               {{3, 4}, {0, 0, 1, 2, 3, 4, 2}},
               {{5, 6}, {1, 2, 3, 4, 5, 6, 3}},
               {{7, 8}, {3, 4, 5, 6, 7, 8, 3}},
               {RESET, {}},
               {{9, 9}, {0, 0, 0, 0, 9, 9, 1}}});
    DoubleVector pad1{-1};
    // Without the flag no count is appended: {1} gives {-1, 1}, then the tape holds only real
    // frames.
    runScript("tappeddelay 2 (-1) no flag", new TappedDelayFeature(2, pad1, false),
              {{{1}, {-1, 1}}, {{2}, {1, 2}}, {{3}, {2, 3}}});
}

// The padding of the wrong size fails after the window values were
// appended (the only feature that leaves values behind on failure).
TEST(MemoryFeatures, TappedDelayPaddingOfTheWrongSize) {
    // Padding of three values for frames of two values.
    DoubleVector pad3{0, 0, 0};
    TappedDelayFeature f(3, pad3, false);
    LogCapture capture;
    DoubleVector out;
    EXPECT_FALSE(f.compute(DoubleVector{1, 2}, out));
    // The window values {1,2} stay in the output although compute failed.
    EXPECT_EQ((Values{1, 2}), plain(out));
    EXPECT_EQ(1u, capture.count("", "m_vPaddingValue.size() == m_uiInputSize"));
}

// A window size times frame size beyond the bound fails instead of
// allocating (a tapped delay would otherwise pad to W frames at once).
TEST(MemoryFeatures, WindowSizeIsBounded) {
    // W is chosen so that W frames of two values exceed cMAX_WINDOW_VALUES while W frames of one
    // value stay within it; a bound of 10, for example, gives W = 6, and 6 > 10/2 but 6 <= 10/1.
    const unsigned long W = SlidingWindowFeature::cMAX_WINDOW_VALUES / 2 + 1;
    DoubleVector pad{0, 0};
    // The cast gives the braced list one element type; the tapped delay is then run through its
    // SlidingWindowFeature base, and ~0UL is the largest possible size.
    for (SlidingWindowFeature* p : {new SlidingWindowFeature(W), static_cast<SlidingWindowFeature*>(
                                                                     new TappedDelayFeature(W, pad, false)),
                                    new SlidingWindowFeature(~0UL)}) {
        std::unique_ptr<SlidingWindowFeature> f(p);
        LogCapture capture;
        DoubleVector out;
        EXPECT_FALSE(f->compute(DoubleVector{1, 2}, out));
        // The bound is checked before anything is appended.
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(1u, capture.count("", "m_uiWindowSize <= cMAX_WINDOW_VALUES / m_uiInputSize"));
    }
    // A one-value frame fits.
    SlidingWindowFeature f(W);
    DoubleVector out;
    EXPECT_TRUE(f.compute(DoubleVector{1}, out));
}

// Sliding window and tapped delay against a reference window kept here,
// over frames of a tone; the same after a reset halfway.
TEST(MemoryFeatures, WindowsMatchAReferenceOverAToneAndAfterReset) {
    const std::size_t W = 4, I = 8;
    DoubleVector pad(I, 0.5);
    SlidingWindowFeature window(W);
    TappedDelayFeature tape(W, pad, true);
    std::deque<Values> ref;
    for (std::size_t k = 0; k < 12; ++k) {
        // Feature and reference are cleared together at frame 7, so frames 7 to 11 rebuild the
        // window from empty.
        if (k == 7) {
            window.reset();
            tape.reset();
            ref.clear();
        }
        const Values frame = tone(1000, 100, I, k * I);
        ref.push_back(frame);
        // The reference keeps at most W frames, dropping the oldest like the window does.
        if (ref.size() > W) ref.pop_front();
        Values expectedWindow;
        for (const Values& f : ref) expectedWindow.insert(expectedWindow.end(), f.begin(), f.end());
        Values expectedTape;
        // One padding frame of 0.5 for each missing frame, e.g. three at frame 0 and again at
        // frame 7 after the reset.
        for (std::size_t p = ref.size(); p < W; ++p) expectedTape.insert(expectedTape.end(), I, 0.5);
        expectedTape.insert(expectedTape.end(), expectedWindow.begin(), expectedWindow.end());
        // The included tape size is the number of real frames held, 1 up to W.
        expectedTape.push_back(static_cast<double>(ref.size()));
        DoubleVector outW, outT;
        ASSERT_TRUE(window.compute(dv(frame), outW));
        ASSERT_TRUE(tape.compute(dv(frame), outT));
        EXPECT_EQ(expectedWindow, plain(outW)) << "frame " << k;
        EXPECT_EQ(expectedTape, plain(outT)) << "frame " << k;
    }
}

// Temporal mean and extremes against running values kept here, over the
// frames of white noise (the mean fed one value per frame).
TEST(MemoryFeatures, TemporalFeaturesMatchRunningReferences) {
    TemporalMeanFeature mean;
    TemporalMinMaxFeature extremes;
    DeltaFeature delta;
    // The extremes start at DBL_MAX and -DBL_MAX so that the first frame replaces both.
    double dSum = 0, dMin = DBL_MAX, dMax = -DBL_MAX;
    Values last;
    for (unsigned k = 0; k < 50; ++k) {
        const Values frame = noise(100 + k, 300, 16);
        dSum += frame[0];
        for (double d : frame) dMin = std::min(dMin, d), dMax = std::max(dMax, d);
        DoubleVector outMean, outExt, outDelta;
        // temporalmean accepts only one-value frames, so only the first value of each frame goes
        // in.
        ASSERT_TRUE(mean.compute(DoubleVector{frame[0]}, outMean));
        ASSERT_TRUE(extremes.compute(dv(frame), outExt));
        ASSERT_TRUE(delta.compute(dv(frame), outDelta));
        // A tolerance rather than equality, since the feature may sum or divide in a different
        // order.
        EXPECT_NEAR(dSum / (k + 1), outMean[0], 1e-9);
        EXPECT_EQ((Values{dMin, dMax}), plain(outExt));
        Values expectedDelta(frame.size(), 0.0);
        // The first frame has no predecessor and expects zeros, as DeltaFeature gives.
        if (!last.empty())
            for (std::size_t i = 0; i < frame.size(); ++i) expectedDelta[i] = frame[i] - last[i];
        EXPECT_EQ(expectedDelta, plain(outDelta));
        last = frame;
    }
}

// A clone continues from the state of its original; afterwards they are
// independent.
TEST(MemoryFeatures, CloneCarriesTheMemory) {
    // Every feature here keeps state between frames.
    std::vector<std::unique_ptr<SignalFeature>> features;
    DoubleVector pad{0};
    features.emplace_back(new TemporalMeanFeature);
    features.emplace_back(new TemporalMinMaxFeature);
    features.emplace_back(new DeltaFeature);
    features.emplace_back(new CounterFeature);
    features.emplace_back(new SlidingWindowFeature(3));
    features.emplace_back(new TappedDelayFeature(3, pad, true));
    features.emplace_back(new DebounceFeature(2));
    features.emplace_back(new DebounceByDimFeature(std::vector<unsigned long>{2}));
    features.emplace_back(new DebounceOnOffFeature(2, 2));
    const Values inputs[] = {{1}, {0}, {0}, {1}, {1}};
    for (auto& f : features) {
        DoubleVector scratch;
        // Frames 0 then 1 give each feature some state before it is cloned.
        f->compute(DoubleVector{0}, scratch);
        f->compute(DoubleVector{1}, scratch);
        // clone() returns a Cloneable, cast back to SignalFeature to run it.
        std::unique_ptr<Telvaro::Cloneable> c(f->clone());
        auto* pClone = dynamic_cast<SignalFeature*>(c.get());
        ASSERT_NE(nullptr, pClone);
        for (const Values& in : inputs) {
            DoubleVector a, b;
            ASSERT_TRUE(f->compute(dv(in), a));
            ASSERT_TRUE(pClone->compute(dv(in), b));
            // Equal outputs over the same inputs show the clone started from the original's state.
            EXPECT_EQ(plain(a), plain(b)) << typeid(*f).name();
        }
        // Resetting only the clone must leave the original untouched.
        dynamic_cast<SignalFeatureWithMemory*>(pClone)->reset();
        DoubleVector a, b;
        f->compute(DoubleVector{1}, a);
        pClone->compute(DoubleVector{1}, b);
        // Only the counter is checked: the original has seen 8 frames (2 + 5 + 1) while the reset
        // clone starts again at 1.
        if (dynamic_cast<CounterFeature*>(f.get())) {
            EXPECT_EQ((Values{1}), plain(b));
        }
    }
}

TEST(WindowConfigure, SlidingWindowAndTappedDelay) {
    const char* const cSIZE = "slidingwindow.WindowSize";
    {
        ParameterTrie config;
        config.setIntParameter(cSIZE, 5);
        SlidingWindowFeature f;
        // The key sets the size on a feature built with size 0.
        EXPECT_TRUE(f.configure(config));
        EXPECT_EQ(5u, f.getWindowSize());
    }
    {
        LogCapture capture;
        ParameterTrie empty;
        SlidingWindowFeature built(4), unset;
        // Without the key a size given at construction is kept and configure succeeds; with size 0
        // it fails and logs an error.
        EXPECT_TRUE(built.configure(empty));
        EXPECT_EQ(4u, built.getWindowSize());
        EXPECT_FALSE(unset.configure(empty));
        EXPECT_TRUE(capture.hasExact("", "Could not find parameter slidingwindow.WindowSize in configuration",
                                     Telvaro::ERROR_LOG_LEVEL));
        ParameterTrie zero;
        zero.setIntParameter(cSIZE, 0);
        // Zero is refused and the size stays 4.
        EXPECT_FALSE(built.configure(zero));
        EXPECT_EQ(4u, built.getWindowSize());
        EXPECT_TRUE(capture.hasExact("", "Invalid value in parameter slidingwindow.WindowSize"));
    }
    // Lowering the size keeps the accumulated frames but the window shrinks
    // to the new size at the next frame.
    {
        SlidingWindowFeature f(3);
        DoubleVector out;
        // Three frames fill the window.
        for (double d : {1.0, 2.0, 3.0}) f.compute(DoubleVector{d}, out);
        ParameterTrie one;
        one.setIntParameter(cSIZE, 1);
        ASSERT_TRUE(f.configure(one));
        out.clear();
        ASSERT_TRUE(f.compute(DoubleVector{4}, out));
        // Only the newest frame is output once the size is 1.
        EXPECT_EQ((Values{4}), plain(out));
    }
    // A zero size, a null padding and a flag of -1 mean the key is left out; a size of 0 therefore
    // cannot be tested as a value.
    struct TapeCase {
        const char* szWhat;
        int iSize;              // 0: not set
        const char* szPadding;  // null: not set
        int iFlag;              // -1: not set
        bool bResult;
        unsigned long uiSize;
        Values padding;
        bool bFlag;
        const char* szError;
    } const tapeCases[] = {
        {"all", 4, "(1, 2)", 1, true, 4, {1, 2}, true, nullptr},
        {"flag missing turns it off", 4, "(1)", -1, true, 4, {1}, false, nullptr},
        {"size kept", 0, "(3)", 0, true, 2, {3}, false, nullptr},
        {"padding kept", 5, nullptr, 1, true, 5, {9, 9}, true, nullptr},
        {"empty padding", 5, "()", 1, false, 5, {}, true, "Invalid value in parameter tappeddelay.PaddingValues"},
        {"bad padding", 5, "(1,", 1, false, 5, {}, true, "Invalid value in parameter tappeddelay.PaddingValues"},
        {"size -1", -1, "(1)", 0, false, 2, {9, 9}, true, "Invalid value in parameter tappeddelay.TapeSize"},
    };
    // Each case starts from a tape built as (2, {9,9}, true). A missing flag turns the flag off,
    // while a missing size or padding keeps the built value. A refused padding leaves the padding
    // empty after the new size was applied. A refused size applies neither the padding nor the
    // flag.
    for (const TapeCase& c : tapeCases) {
        LogCapture capture;
        ParameterTrie config;
        if (c.iSize) config.setIntParameter("tappeddelay.TapeSize", c.iSize);
        if (c.szPadding) config.setStringParameter("tappeddelay.PaddingValues", c.szPadding);
        if (c.iFlag >= 0) config.setBoolParameter("tappeddelay.IncludeUsedTapeSizeInOutput", c.iFlag == 1);
        DoubleVector pad{9, 9};
        TappedDelayFeature f(2, pad, true);
        EXPECT_EQ(c.bResult, f.configure(config)) << c.szWhat;
        EXPECT_EQ(c.uiSize, f.getWindowSize()) << c.szWhat;
        EXPECT_EQ(c.padding, plain(f.getPaddingValues())) << c.szWhat;
        EXPECT_EQ(c.bFlag, f.getIncludeUsedTapeSize()) << c.szWhat;
        if (c.szError) {
            EXPECT_TRUE(capture.hasExact("", c.szError, Telvaro::ERROR_LOG_LEVEL)) << c.szWhat;
        }
    }
    // Built without anything: the size is needed, then the padding.
    LogCapture capture;
    ParameterTrie sizeOnly;
    sizeOnly.setIntParameter("tappeddelay.TapeSize", 3);
    // Built without anything, the size alone is not enough: the padding has no built value to fall
    // back on.
    TappedDelayFeature bare;
    EXPECT_FALSE(bare.configure(sizeOnly));
    EXPECT_TRUE(capture.hasExact("", "Could not find parameter tappeddelay.PaddingValues in configuration"));
}

// --- Debounce ---

TEST(DebounceFeatures, Scripts) {
    // The output switches only after the same value arrived on 3 frames in a row: the third 1
    // switches it, and a single 0 does not switch back.
    runScript("debounce 3", new DebounceFeature(3), {{{0}, {0}}, {{1}, {0}}, {{1}, {0}}, {{1}, {1}}, {{0}, {1}}});
    // With a count of 1 the output follows the input, including a frame of two values.
    runScript("debounce 1 follows", new DebounceFeature(1), {{{0}, {0}}, {{1}, {1}}, {{2, 2}, {2, 2}}, {{0}, {0}}});
    runScript("debounce 0", new DebounceFeature, {{{0}, FAILS, "m_uiDebounceParam != 0"}});
    // A 2 after one 1 restarts the run, so the output becomes 2 on the second 2.
    runScript("debounce 2 restart", new DebounceFeature(2), {{{0}, {0}}, {{1}, {0}}, {{2}, {0}}, {{2}, {2}}});
    // A frame of another size counts as another value: the first {0,0} keeps {0}, the second
    // switches. After reset an empty frame gives nothing, and {3} is taken at once as the first
    // frame.
    runScript("debounce size change", new DebounceFeature(2),
              {{{0}, {0}}, {{0, 0}, {0}}, {{0, 0}, {0, 0}}, {RESET, {}}, {{}, {}}, {{3}, {3}}});
    // Switching on needs 2 ones, switching off 3 zeros.
    runScript("debounceonoff 2/3", new DebounceOnOffFeature(2, 3),
              {{{0}, {0}}, {{1}, {0}}, {{1}, {1}}, {{0}, {1}}, {{0}, {1}}, {{0}, {0}}});
    // Values other than 0 or 1, and frames of two values, fail; a later {1} keeps the output on
    // and {0} switches it off with a count of 1.
    runScript("debounceonoff bad input", new DebounceOnOffFeature(1, 1),
              {{{1}, {1}},
               {{0.5}, FAILS, "in_vInput[0] == 0.0 || in_vInput[0] == 1.0"},
               {{0, 1}, FAILS, "in_vInput.size() == 1"},
               {{1}, {1}},
               {{0}, {0}}});
    runScript("debounceonoff unset", new DebounceOnOffFeature,
              {{{1}, FAILS, "m_uiDebounceOnParam != 0 && m_uiDebounceOffParam != 0"}});
    // Each dimension has its own count: the first follows at once, the second needs three 1s. A
    // frame of three values fails; after reset the first frame is taken as it is.
    runScript("debouncebydimension 1,3", new DebounceByDimFeature(std::vector<unsigned long>{1, 3}),
              {{{0, 0}, {0, 0}}, {{1, 1}, {1, 0}}, {{1, 1}, {1, 0}}, {{1, 1}, {1, 1}},
               {{1, 1, 1}, FAILS, "m_vDebounceParam.size() == in_vInput.size()"}, {RESET, {}}, {{0, 1}, {0, 1}}});
}

namespace {

// Reference debounce: the output takes a value once the input has been that
// value for the last `count` frames in a row (count given by the current
// output for the on/off form); the first frame is taken at once.
struct RunLengthDebounce {
    // bStarted is set by the first step, dLast holds the previous input, and uiRun the number of
    // equal inputs in a row up to and including the current one.
    bool bStarted = false;
    double dOutput = 0, dLast = 0;
    unsigned long uiRun = 0;
    double step(double in_d, unsigned long in_uiCount) {
        if (!bStarted) {
            bStarted = true;
            dOutput = dLast = in_d;
            uiRun = 1;
            return dOutput;
        }
        // A new value starts a run of 1; a repeated value lengthens the run.
        uiRun = in_d == dLast ? uiRun + 1 : 1;
        dLast = in_d;
        // The output switches only when the input differs from it and its run has reached the
        // count.
        if (in_d != dOutput && uiRun >= in_uiCount) dOutput = in_d;
        return dOutput;
    }
};

// Random steps: runs of random lengths of 0 or 1.
std::vector<double> steps(unsigned in_uiSeed, std::size_t n) {
    // The seed makes each sequence reproducible.
    std::mt19937 gen(in_uiSeed);
    std::vector<double> v;
    double d = 0;
    while (v.size() < n) {
        // Runs of 1 to 6 frames, alternating between 0 and 1.
        const std::size_t run = 1 + gen() % 6;
        for (std::size_t i = 0; i < run && v.size() < n; ++i) v.push_back(d);
        d = 1 - d;
    }
    return v;
}

} // namespace

TEST(DebounceFeatures, MatchARunLengthReferenceOnRandomSteps) {
    for (unsigned long count : {1UL, 2UL, 3UL, 5UL}) {
        // Different seeds, so the two dimensions switch at different frames.
        const std::vector<double> a = steps(count, 400), b = steps(count + 100, 400);
        DebounceFeature whole(count);
        DebounceByDimFeature byDim(std::vector<unsigned long>{count, count + 1});
        DebounceOnOffFeature onOff(count, count + 2);
        RunLengthDebounce refWhole, refA, refB, refOnOff;
        // The whole-frame form debounces the pair (a, b) as one value.
        RunLengthDebounce refPair;
        for (std::size_t k = 0; k < a.size(); ++k) {
            DoubleVector outWhole, outDim, outOnOff;
            ASSERT_TRUE(whole.compute(DoubleVector{a[k], b[k]}, outWhole));
            ASSERT_TRUE(byDim.compute(DoubleVector{a[k], b[k]}, outDim));
            ASSERT_TRUE(onOff.compute(DoubleVector{a[k]}, outOnOff));
            // The whole-frame form switches on the pair as one value, so the pair is coded as
            // a*2+b, from 0 to 3; e.g. a=1, b=0 gives 2, decoded as floor(2/2) = 1 and fmod(2,2) =
            // 0.
            const double pair = refPair.step(a[k] * 2 + b[k], count);
            EXPECT_EQ((Values{std::floor(pair / 2), std::fmod(pair, 2)}), plain(outWhole)) << count << " frame " << k;
            EXPECT_EQ((Values{refA.step(a[k], count), refB.step(b[k], count + 1)}), plain(outDim))
                << count << " frame " << k;
            // The count is read before step updates dOutput: count to switch on from 0, count+2 to
            // switch off from 1.
            const unsigned long uiOnOffCount = refOnOff.dOutput == 0.0 ? count : count + 2;
            EXPECT_EQ((Values{refOnOff.step(a[k], uiOnOffCount)}), plain(outOnOff)) << count << " frame " << k;
        }
    }
}

TEST(DebounceConfigure, Keys) {
    {
        LogCapture capture;
        DebounceFeature f(4);
        ParameterTrie empty;
        EXPECT_FALSE(f.configure(empty));  // a built count does not excuse a missing key
        EXPECT_TRUE(capture.hasExact("", "Could not find parameter debounce.DebounceValue in configuration"));
        ParameterTrie config;
        config.setIntParameter("debounce.DebounceValue", 0);
        // Zero is refused and the count stays 4.
        EXPECT_FALSE(f.configure(config));
        EXPECT_EQ(4u, f.getDebounceValue());
        config.setIntParameter("debounce.DebounceValue", 7);
        EXPECT_TRUE(f.configure(config));
        EXPECT_EQ(7u, f.getDebounceValue());
    }
    {
        LogCapture capture;
        DebounceOnOffFeature f(2, 3);
        ParameterTrie onOnly;
        onOnly.setIntParameter("debounceonoff.DebounceOnValue", 5);
        // With only the on key present nothing changes, not even the on value.
        EXPECT_FALSE(f.configure(onOnly));
        EXPECT_EQ(2u, f.getDebounceOnValue());
        EXPECT_EQ(3u, f.getDebounceOffValue());
        EXPECT_TRUE(capture.hasExact("", "Could not find parameter debounceonoff.DebounceOffValue in configuration"));
        onOnly.setIntParameter("debounceonoff.DebounceOffValue", 6);
        EXPECT_TRUE(f.configure(onOnly));
        EXPECT_EQ(5u, f.getDebounceOnValue());
        EXPECT_EQ(6u, f.getDebounceOffValue());
    }
    // counts is the expected result of getDebounceValues() after configure.
    struct DimCase {
        const char* szValues;  // null: not set
        bool bResult;
        std::vector<unsigned long> counts;
    } const dimCases[] = {
        {"(2.9,1)", true, {2, 1}}, {"(2,3,4)", true, {2, 3, 4}}, {"()", false, {}},
        {"(1,-2)", false, {}},     {"(1e30)", false, {}},        {"garbage", false, {}},
        {nullptr, false, {}},
    };
    for (const DimCase& c : dimCases) {
        LogCapture capture;
        DebounceByDimFeature f(std::vector<unsigned long>{7});
        ParameterTrie config;
        if (c.szValues) config.setStringParameter("debouncebydimension.DebounceValues", c.szValues);
        EXPECT_EQ(c.bResult, f.configure(config)) << (c.szValues ? c.szValues : "unset");
        EXPECT_EQ(c.counts, f.getDebounceValues());
        if (!c.bResult) {
            // The expected message depends on whether the key was set at all.
            EXPECT_TRUE(capture.hasExact("", c.szValues ? "Invalid value in parameter debouncebydimension.DebounceValues" : "Could not find parameter debouncebydimension.DebounceValues " "in configuration"));
        }
    }
}

// Changing the number of counts while a frame is remembered starts afresh
// with frames of the new size instead of reading past the old ones.
TEST(DebounceConfigure, NewNumberOfCountsForgetsTheRememberedFrame) {
    // A first frame of one value is remembered.
    DebounceByDimFeature f(std::vector<unsigned long>{1});
    DoubleVector out;
    ASSERT_TRUE(f.compute(DoubleVector{4}, out));
    ParameterTrie config;
    config.setStringParameter("debouncebydimension.DebounceValues", "(2,2,2)");
    ASSERT_TRUE(f.configure(config));
    out.clear();
    // After the change to three counts the three-value frame is taken at once as a first frame.
    ASSERT_TRUE(f.compute(DoubleVector{1, 2, 3}, out));
    EXPECT_EQ((Values{1, 2, 3}), plain(out));
    out.clear();
    ASSERT_TRUE(f.compute(DoubleVector{0, 2, 3}, out));
    // The first value's run of 1 is below its count of 2, so the output keeps {1,2,3}.
    EXPECT_EQ((Values{1, 2, 3}), plain(out));
}
