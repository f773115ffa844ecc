// The feature-name grammar: names to the feature built or a clear refusal.
#include <telvaro/MathSignalFeatureFactory.h>

#include "LogCapture.h"
#include "feature_support.h"

#include <telvaro/MathSignalFeatureImpl.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>

using namespace Telvaro::Math;
using namespace FeatureTest;
using Telvaro::Test::LogCapture;

namespace {

typedef SignalFeatureFactory::StringList Strings;

// Null when p is null or is not a T.
template <class T>
T* as(SignalFeature* p) {
    return dynamic_cast<T*>(p);
}

// A check of the feature built; empty text when it is what was expected.
typedef std::function<std::string(SignalFeature*)> Check;

// Demands the exact dynamic type, so a subclass of T fails. The cast is tested first, so typeid
// never dereferences a null pointer.
template <class T>
Check is() {
    return [](SignalFeature* p) -> std::string {
        return as<T>(p) && typeid(*p) == typeid(T) ? "" : std::string("not a ") + typeid(T).name();
    };
}

// The rectangular variant also casts to SignalEnergyFeature, so the flag decides whether that
// subclass must or must not be present before the rate is compared.
Check energy(unsigned long in_uiRate, bool in_bRectangular = false) {
    return [=](SignalFeature* p) -> std::string {
        auto* e = as<SignalEnergyFeature>(p);
        if (!e || (as<SignalFalseEnergyFeature>(p) != nullptr) != in_bRectangular) return "wrong energy kind";
        return e->getSampleFreq() == in_uiRate ? "" : "rate " + std::to_string(e->getSampleFreq());
    };
}

// A tapped delay is turned away here even when it casts to a sliding window, so only the plain
// kind passes.
Check window(unsigned long in_uiSize) {
    return [=](SignalFeature* p) -> std::string {
        auto* w = as<SlidingWindowFeature>(p);
        if (!w || as<TappedDelayFeature>(p)) return "not a sliding window";
        return w->getWindowSize() == in_uiSize ? "" : "size " + std::to_string(w->getWindowSize());
    };
}

// In the names the first parameter is the size, the last is the flag, and those between are the
// padding. So "tappeddelay-3-0-0-1" gives size 3, padding {0, 0} and flag true, and
// "tappeddelay-4-1e3-0" gives padding {1000} and flag false.
Check tape(unsigned long in_uiSize, Values in_padding, bool in_bFlag) {
    return [=](SignalFeature* p) -> std::string {
        auto* t = as<TappedDelayFeature>(p);
        if (!t) return "not a tapped delay";
        if (t->getWindowSize() != in_uiSize) return "size";
        if (plain(t->getPaddingValues()) != in_padding) return "padding " + text(plain(t->getPaddingValues()));
        return t->getIncludeUsedTapeSize() == in_bFlag ? "" : "flag";
    };
}

// With in_bValid false, both indexes must be unset. The second name parameter is a length:
// "range-2-4" ends at 2 + 4 - 1 = 5, and "range-0-0" wraps to ~0UL.
Check range(bool in_bValid, unsigned long in_uiStart, unsigned long in_uiEnd) {
    return [=](SignalFeature* p) -> std::string {
        auto* r = as<RangeFeature>(p);
        if (!r) return "not a range";
        if (!in_bValid) return !r->getStartIndex().isValid() && !r->getEndIndex().isValid() ? "" : "indexes set";
        if (!r->getStartIndex().isValid() || r->getStartIndex().value() != in_uiStart) return "start";
        return r->getEndIndex().isValid() && r->getEndIndex().value() == in_uiEnd ? "" : "end";
    };
}

Check debounce(unsigned long in_uiCount) {
    return [=](SignalFeature* p) -> std::string {
        auto* d = as<DebounceFeature>(p);
        return d && d->getDebounceValue() == in_uiCount ? "" : "debounce count";
    };
}

// The counts, one per dimension, must match in number and order.
Check debounceByDim(std::vector<unsigned long> in_counts) {
    return [=](SignalFeature* p) -> std::string {
        auto* d = as<DebounceByDimFeature>(p);
        return d && d->getDebounceValues() == in_counts ? "" : "debounce counts";
    };
}

Check onOff(unsigned long in_uiOn, unsigned long in_uiOff) {
    return [=](SignalFeature* p) -> std::string {
        auto* d = as<DebounceOnOffFeature>(p);
        return d && d->getDebounceOnValue() == in_uiOn && d->getDebounceOffValue() == in_uiOff ? "" : "on/off counts";
    };
}

// outer(inner)
Check composed(Check in_outer, Check in_inner) {
    return [=](SignalFeature* p) -> std::string {
        auto* c = as<SignalFeatureComposed>(p);
        if (!c || !c->getOuter()) return "not a composition of two";
        const std::string strOuter = in_outer(c->getOuter());
        return strOuter.empty() ? in_inner(c->getInner()) : "outer: " + strOuter;
    };
}

// A composition that kept one part only (an identity link was dropped).
Check single(Check in_inner) {
    return [=](SignalFeature* p) -> std::string {
        auto* c = as<SignalFeatureComposed>(p);
        if (!c || c->getOuter()) return "not a composition of one";
        return in_inner(c->getInner());
    };
}

struct NameCase {
    const char* szName;
    Check check;              // null: refused
    const char* szAssertion;  // expected assertion text(s) in order, or null for none
    const char* szAssertion2;
};

} // namespace

TEST(FeatureNames, SplitParams) {
    struct Case {
        const char* szName;
        bool bResult;
        const char* szType;
        Strings params;
    } const cases[] = {
        {"max", true, "max", {}},
        {"energy-8000", true, "energy", {"8000"}},
        {"max--3", true, "max", {"", "3"}},
        {"max-", true, "max", {}},
        {"max--", true, "max", {""}},
        {"-max", true, "", {"max"}},
        {"tappeddelay-3-0.5-0-1", true, "tappeddelay", {"3", "0.5", "0", "1"}},
        {"", false, "", {}},
        {nullptr, false, "", {}},
    };
    // Both outputs start as "stale" to show that splitParams overwrites them even when it fails.
    // One trailing empty piece is dropped: "max-" gives no parameter, "max--" gives one empty one.
    for (const Case& c : cases) {
        std::string strType = "stale";
        Strings params{"stale"};
        EXPECT_EQ(c.bResult, SignalFeatureFactory::splitParams(c.szName, strType, params)) << c.szType;
        EXPECT_EQ(c.szType, strType);
        EXPECT_EQ(c.params, params);
    }
}

TEST(FeatureNames, SplitFeature) {
    struct Case {
        const char* szName;
        Strings pieces;
    } const cases[] = {
        {"TemporalMean_Mean_Amplitude", {"TemporalMean", "Mean", "Amplitude"}},
        {"max", {"max"}},
        {"max__min", {"max", "", "min"}},
        {"max_", {"max"}},
        {"_max", {"", "max"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Strings pieces{"stale"};
        // Splitting never fails, not even on the empty name. An empty leading or middle piece is
        // kept and a trailing one dropped, so "max__min" gives three pieces.
        EXPECT_TRUE(SignalFeatureFactory::splitFeature(c.szName, pieces));
        EXPECT_EQ(c.pieces, pieces) << c.szName;
    }
}

TEST(FeatureNames, GrammarTable) {
    // Kind names ignore case. Number readers skip spaces and stop at the first non-digit, so
    // "energy-8000abc" and "energy- 8000" both mean 8000. "energy-" keeps rate 0 because its one
    // empty parameter is dropped. Chains nest to the right: "TemporalMean_Mean_Amplitude" is
    // TemporalMean over a composition holding Mean alone. Window sizes up to 16777216 pass.
    const NameCase cases[] = {
        // Every kind by its plain name.
        {"identity", is<IdentityFeature>(), nullptr, nullptr},
        {"amplitude", is<IdentityFeature>(), nullptr, nullptr},
        {"AMPLITUDE", is<IdentityFeature>(), nullptr, nullptr},
        {"sum", is<SumFeature>(), nullptr, nullptr},
        {"energy", energy(0), nullptr, nullptr},
        {"energyrectangular", energy(0, true), nullptr, nullptr},
        {"sumsquaredamplitude", is<SumSquaredAmplitudeFeature>(), nullptr, nullptr},
        {"max", is<MaxFeature>(), nullptr, nullptr},
        {"indexofmax", is<IndexOfMaxFeature>(), nullptr, nullptr},
        {"maxandindex", is<MaxAndIndexFeature>(), nullptr, nullptr},
        {"min", is<MinFeature>(), nullptr, nullptr},
        {"indexofmin", is<IndexOfMinFeature>(), nullptr, nullptr},
        {"minandindex", is<MinAndIndexFeature>(), nullptr, nullptr},
        {"minmax", is<MinMaxFeature>(), nullptr, nullptr},
        {"temporalminmax", is<TemporalMinMaxFeature>(), nullptr, nullptr},
        {"mean", is<MeanFeature>(), nullptr, nullptr},
        {"TemporalMean", is<TemporalMeanFeature>(), nullptr, nullptr},
        {"delta", is<DeltaFeature>(), nullptr, nullptr},
        {"slidingwindow", window(0), nullptr, nullptr},
        {"tappeddelay", tape(0, {}, false), nullptr, nullptr},
        {"debounce", debounce(0), nullptr, nullptr},
        {"debouncebydimension", debounceByDim({}), nullptr, nullptr},
        {"debounceonoff", onOff(0, 0), nullptr, nullptr},
        {"entropy", is<EntropyFeature>(), nullptr, nullptr},
        {"log", is<LogFeature>(), nullptr, nullptr},
        {"range", range(false, 0, 0), nullptr, nullptr},
        {"abs", is<AbsFeature>(), nullptr, nullptr},
        {"inverse", is<InverseFeature>(), nullptr, nullptr},
        {"counter", is<CounterFeature>(), nullptr, nullptr},
        // Parameters.
        {"energy-8000", energy(8000), nullptr, nullptr},
        {"energyrectangular-16000", energy(16000, true), nullptr, nullptr},
        {"energy-8000abc", energy(8000), nullptr, nullptr},
        {"energy- 8000", energy(8000), nullptr, nullptr},
        {"slidingwindow-5", window(5), nullptr, nullptr},
        {"tappeddelay-3-0-0-1", tape(3, {0, 0}, true), nullptr, nullptr},
        {"tappeddelay-2-0.25-0.5-1", tape(2, {0.25, 0.5}, true), nullptr, nullptr},
        {"tappeddelay-4-1e3-0", tape(4, {1000}, false), nullptr, nullptr},
        {"debounce-3", debounce(3), nullptr, nullptr},
        {"debouncebydimension-2-3-4", debounceByDim({2, 3, 4}), nullptr, nullptr},
        {"debounceonoff-2-3", onOff(2, 3), nullptr, nullptr},
        {"range-2-4", range(true, 2, 5), nullptr, nullptr},
        {"range-0-0", range(true, 0, ~0UL), nullptr, nullptr},
        // Chains.
        {"max_min", composed(is<MaxFeature>(), is<MinFeature>()), nullptr, nullptr},
        {"TemporalMean_Mean_Amplitude", composed(is<TemporalMeanFeature>(), single(is<MeanFeature>())), nullptr,
         nullptr},
        {"slidingwindow-5_energy-8000", composed(window(5), energy(8000)), nullptr, nullptr},
        {"max_amplitude", single(is<MaxFeature>()), nullptr, nullptr},
        {"identity_max", single(is<MaxFeature>()), nullptr, nullptr},
        {"max_", is<MaxFeature>(), nullptr, nullptr},
        // Unknown features: refused without a message of the base factory.
        {"bogus", nullptr, "pFeature != 0", nullptr},
        {"bogus_max", nullptr, "pSubFeature != 0", nullptr},
        {"energies", nullptr, "pFeature != 0", nullptr},
        {"max_bogus", nullptr, "pFeature != 0", nullptr},
        // Wrong parameter counts.
        {"max-1", nullptr, "vParams.empty()", "pFeature != 0"},
        {"max-", is<MaxFeature>(), nullptr, nullptr},
        {"max--3", nullptr, "vParams.empty()", "pFeature != 0"},
        {"energy-8000-1", nullptr, "vParams.size() == 1", "pFeature != 0"},
        {"slidingwindow-1-2", nullptr, "vParams.size() == 1", "pFeature != 0"},
        {"debounce-1-2", nullptr, "vParams.size() == 1", "pFeature != 0"},
        {"debounceonoff-3", nullptr, "vParams.size() == 2", "pFeature != 0"},
        {"range-1", nullptr, "vParams.size() == 2", "pFeature != 0"},
        {"range-1-2-3", nullptr, "vParams.size() == 2", "pFeature != 0"},
        {"tappeddelay-3-1", nullptr, "uiNbParams> 2", "pFeature != 0"},
        {"tappeddelay-3", nullptr, "uiNbParams> 2", "pFeature != 0"},
        // Bad parameter values: refused by the base factory without a message.
        {"energy-abc", nullptr, "pFeature != 0", nullptr},
        {"energy-", energy(0), nullptr, nullptr},
        {"energy--", nullptr, "pFeature != 0", nullptr},
        {"tappeddelay-3-0.5-2", nullptr, "pFeature != 0", nullptr},
        {"tappeddelay-3-x-1", nullptr, "pFeature != 0", nullptr},
        {"tappeddelay-x-0-1", nullptr, "pFeature != 0", nullptr},
        {"debouncebydimension-2-x", nullptr, "pFeature != 0", nullptr},
        {"debounceonoff-1-x", nullptr, "pFeature != 0", nullptr},
        {"range-x-2", nullptr, "pFeature != 0", nullptr},
        {"energy-99999999999999999999999", nullptr, "pFeature != 0", nullptr},
        // Sizes beyond the bound.
        {"slidingwindow-16777217", nullptr, "uiValue <= cMAX_PARAMETER_VALUE", "pFeature != 0"},
        {"slidingwindow-16777216", window(16777216), nullptr, nullptr},
        {"tappeddelay-99999999999-0-1", nullptr, "uiValue <= cMAX_PARAMETER_VALUE", "pFeature != 0"},
        {"range-2-18446744073709551615", nullptr, "uiValue <= cMAX_PARAMETER_VALUE", "pFeature != 0"},
        // Empty names and pieces.
        {"", nullptr, "!vScratch.empty()", nullptr},
        {"_", nullptr, "splitParams(in_szFeatureName, strFeature, vParams)", "pFeature != 0"},
        {"max__min", nullptr, "splitParams(in_szFeatureName, strFeature, vParams)", "pSubFeature != 0"},
        {"_min", nullptr, "splitParams(in_szFeatureName, strFeature, vParams)", "pSubFeature != 0"},
        {"-8000", nullptr, "pFeature != 0", nullptr},
    };
    MathSignalFeatureFactory factory;
    for (const NameCase& c : cases) {
        LogCapture capture;
        // The factory returns an owned pointer or null. A fresh capture per case keeps one name's
        // assertions out of the next.
        std::unique_ptr<SignalFeature> f(factory.getNewFeature(c.szName));
        if (c.check) {
            ASSERT_NE(nullptr, f.get()) << c.szName;
            EXPECT_EQ("", c.check(f.get())) << c.szName;
            // A name that builds must not log any assertion, not even one it recovered from.
            EXPECT_EQ(0u, capture.count("", "Assertion")) << c.szName;
        } else {
            EXPECT_EQ(nullptr, f.get()) << c.szName;
            std::vector<std::string> expected;
            for (const char* sz : {c.szAssertion, c.szAssertion2})
                if (sz) expected.push_back(std::string("Assertion failed (") + sz + ")");
            std::vector<std::string> actual;
            for (const auto& e : capture.find("", "Assertion failed"))
                actual.push_back(e.strMessage.substr(0, e.strMessage.find(") file=") + 1));
            EXPECT_EQ(expected, actual) << c.szName;
        }
    }
}

// A refused outer piece releases what was built for the inner ones.
TEST(FeatureNames, RefusedChainReleasesItsInnerFeatures) {
    // Each Probe, clones included, adds one to the shared counter when built and removes one when
    // destroyed, so the counter shows how many are alive.
    struct Probe : public SignalFeature {
        explicit Probe(int* in_pAlive) : m_pAlive(in_pAlive) { ++*m_pAlive; }
        ~Probe() override { --*m_pAlive; }
        Telvaro::Cloneable* clone() const override { return new Probe(m_pAlive); }
        bool compute(const DoubleVector&, DoubleVector&) override { return true; }
        int* m_pAlive;
    };
    struct ProbeFactory : public MathSignalFeatureFactory {
        int iAlive = 0;
        // "probe" is added as a base name; every other name goes to the real factory.
        SignalFeature* getNewBaseFeature(const char* in_sz) override {
            if (std::string(in_sz) == "probe") return new Probe(&iAlive);
            return MathSignalFeatureFactory::getNewBaseFeature(in_sz);
        }
    };
    ProbeFactory factory;
    // The inner pieces are built before "bogus" is refused at the outermost piece. The counter
    // back at 0 shows the two probes were deleted.
    EXPECT_EQ(nullptr, factory.getNewFeature("bogus_max_probe_probe"));
    EXPECT_EQ(0, factory.iAlive);
    std::unique_ptr<SignalFeature> f(factory.getNewFeature("max_probe_probe"));
    ASSERT_NE(nullptr, f.get());
    // Both probes live inside the built chain and go away with it.
    EXPECT_EQ(2, factory.iAlive);
    f.reset();
    EXPECT_EQ(0, factory.iAlive);
}

// A chain built from a name computes what the nested features compute.
TEST(FeatureNames, ChainComputesOuterOfInner) {
    MathSignalFeatureFactory factory;
    EXPECT_STREQ("MathSignalFeatureFactory", factory.getFactoryName());
    std::unique_ptr<SignalFeature> f(factory.getNewFeature("TemporalMean_Mean_Amplitude"));
    ASSERT_NE(nullptr, f.get());
    // TemporalMean keeps a running mean of the frame means 2, 15 and 0: first 2, then (2 + 15) / 2
    // = 8.5, then 17 / 3.
    const Values frames[] = {{1, 3}, {10, 20}, {-4, 4}};
    const double expected[] = {2, 8.5, 17.0 / 3};
    for (int i = 0; i < 3; ++i) {
        DoubleVector out;
        ASSERT_TRUE(f->compute(dv(frames[i]), out));
        EXPECT_TRUE(sameValues({expected[i]}, plain(out), 1e-15));
    }
    std::unique_ptr<SignalFeature> g(factory.getNewFeature("max_slidingwindow-2_sum"));
    ASSERT_NE(nullptr, g.get());
    // Each one-value frame sums to itself, and the window keeps the last two sums. Max picks the
    // larger, so windows {3}, {3, 30}, {30, 0} and {0, 1} give 3, 30, 30 and 1.
    const double sums[] = {3, 30, 0, 1};
    const double maxima[] = {3, 30, 30, 1};
    for (int i = 0; i < 4; ++i) {
        DoubleVector out;
        ASSERT_TRUE(g->compute(DoubleVector{sums[i]}, out));
        EXPECT_EQ((Values{maxima[i]}), plain(out));
    }
}

TEST(FeatureNames, ParameterReaders) {
    unsigned long ui = 7;
    // Leading spaces are skipped and reading stops at the first non-digit, so " 12x" reads 12.
    EXPECT_TRUE(SignalFeatureFactory::readUnsignedParam(" 12x", ui));
    EXPECT_EQ(12u, ui);
    ui = 7;
    // A minus sign or an empty text is refused, and the target keeps its earlier value 7.
    EXPECT_FALSE(SignalFeatureFactory::readUnsignedParam(" -3", ui));
    EXPECT_FALSE(SignalFeatureFactory::readUnsignedParam("", ui));
    EXPECT_EQ(7u, ui);
    double d = 0;
    EXPECT_TRUE(SignalFeatureFactory::readRealParam("2.5e1", d));
    EXPECT_EQ(25.0, d);
    bool b = false;
    // Only "1" reads as true here; "2" and "yes" are refused.
    EXPECT_TRUE(SignalFeatureFactory::readFlagParam("1", b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(SignalFeatureFactory::readFlagParam("2", b));
    EXPECT_FALSE(SignalFeatureFactory::readFlagParam("yes", b));
}
