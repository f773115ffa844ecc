/*
 * Tests the feature-type name table, the composed feature that applies an outer feature to an
 * inner one's result, and the identity feature. Two test features log what happens to them in a
 * shared Journal. ScaledSum has no state and fails on an empty frame. Counter has state and
 * implements both the memory interface (reset) and the parameter interface (configure), so the
 * tests can see which parts SignalFeatureComposed reaches and in what order. The composed feature
 * takes ownership of the raw pointers it is given, so the tests never delete them. Features append
 * to their output vector instead of replacing it.
 */
#include <telvaro/MathSignalFeature.h>
#include <telvaro/MathSignalFeatureImpl.h>

#include "LogCapture.h"

#include <telvaro/Configuration.h>
#include <telvaro/ParameterValue.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Telvaro::Math;
using Telvaro::Cloneable;
using Telvaro::ROConfiguration;

namespace {

// Copies into std::vector so that EXPECT_EQ can compare whole results and print them on failure.
std::vector<double> plain(const DoubleVector& in_v) { return std::vector<double>(in_v.begin(), in_v.end()); }

// Test features that record what happens to them.  Each appends one value.
struct Journal {
    // Several features and their clones may hold the same Journal pointer, so the Journal must
    // outlive all of them.
    std::vector<std::string> events;
};

// Appends the input's sum times a factor; fails on an empty frame.
class ScaledSum : public virtual SignalFeature {
public:
    // A null journal turns logging off; otherwise the destructor logs "delete <name>".
    ScaledSum(double in_dFactor, Journal* in_pJournal, const char* in_szName)
        : m_dFactor(in_dFactor), m_pJournal(in_pJournal), m_strName(in_szName) {}
    ~ScaledSum() override {
        if (m_pJournal) m_pJournal->events.push_back("delete " + m_strName);
    }
    // The clone shares the same journal and has a prime added to its name, so its deletion shows
    // apart from the original's.
    Cloneable* clone() const override { return new ScaledSum(m_dFactor, m_pJournal, (m_strName + "'").c_str()); }
    // Logs before computing, so a failing call is still recorded; when sum fails, false is
    // returned and out is left untouched.
    bool compute(const DoubleVector& in, DoubleVector& out) override {
        if (m_pJournal) m_pJournal->events.push_back("compute " + m_strName);
        double d;
        if (!in.sum(d)) return false;
        out.push_back(d * m_dFactor);
        return true;
    }

protected:
    double m_dFactor;
    Journal* m_pJournal;
    std::string m_strName;
};

// A running count of frames (memory) with a configurable step (parameters).
class Counter : public SignalFeatureWithMemory, public SignalFeatureWithParameters {
public:
    // The two flags fix what reset and configure return, so each test chooses success or failure
    // for each part.
    Counter(Journal* in_pJournal, bool in_bResetOk, bool in_bConfigureOk)
        : m_pJournal(in_pJournal), m_bResetOk(in_bResetOk), m_bConfigureOk(in_bConfigureOk) {}
    // The copy constructor carries the count, the step and the journal pointer over, which the
    // clone test relies on.
    Cloneable* clone() const override { return new Counter(*this); }
    // Ignores its input; each call adds the step, 1 at first and 10 after configure, and appends
    // the running total.
    bool compute(const DoubleVector&, DoubleVector& out) override {
        m_dCount += m_dStep;
        out.push_back(m_dCount);
        return true;
    }
    // Logs and zeroes the count whether or not it then reports failure.
    bool reset() override {
        m_pJournal->events.push_back("reset");
        m_dCount = 0;
        return m_bResetOk;
    }
    bool configure(const ROConfiguration&) override {
        m_pJournal->events.push_back("configure");
        m_dStep = 10;
        return m_bConfigureOk;
    }
    // Public so that tests can read and check the count directly.
    double m_dCount = 0;
    double m_dStep = 1;

private:
    Journal* m_pJournal;
    bool m_bResetOk;
    bool m_bConfigureOk;
};

// Supplies no parameters; Counter's configure ignores its configuration anyway.
class EmptyConfig : public ROConfiguration {
public:
    void getParameter(const char*, Telvaro::ParameterValue&) const override {}
};

} // namespace

// Entry i of parse names enum value i. getFeatureTypeString gives the upper-case name, and parsing
// accepts any case. Near misses, a trailing space, the empty string, null and the unknown-value
// marker itself all fail, and the values 28 and -1 print the marker.
TEST(SignalFeatureType, NamesBothWays) {
    const char* const parse[] = {"identity", "amplitude", "sum", "energy", "energyrectangular", "sumsquaredamplitude",
                                 "max", "indexofmax", "maxandindex", "min", "indexofmin", "minandindex", "minmax",
                                 "temporalminmax", "mean", "temporalmean", "delta", "slidingwindow", "tappeddelay",
                                 "debounce", "debouncebydimension", "debounceonoff", "entropy", "log", "range", "abs",
                                 "inverse", "counter"};
    ASSERT_EQ(28u, sizeof parse / sizeof parse[0]);
    for (int i = 0; i < 28; ++i) {
        const auto type = static_cast<SignalFeature::FeatureType>(i);
        std::string upper = parse[i];
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(upper, SignalFeature::getFeatureTypeString(type));
        const auto parsed = SignalFeature::parseFeatureType(parse[i]);
        ASSERT_TRUE(parsed.isValid()) << parse[i];
        EXPECT_EQ(type, parsed.value());
        EXPECT_EQ(type, SignalFeature::parseFeatureType(upper.c_str()).value());
    }
    EXPECT_EQ(SignalFeature::ENERGY, SignalFeature::parseFeatureType("EnErGy").value());
    for (const char* szBad : {"energies", "energy ", "", "sums", "temporal", "???SignalFeature_FeatureType???"})
        EXPECT_FALSE(SignalFeature::parseFeatureType(szBad).isValid()) << szBad;
    EXPECT_FALSE(SignalFeature::parseFeatureType(nullptr).isValid());
    EXPECT_STREQ("???SignalFeature_FeatureType???",
                 SignalFeature::getFeatureTypeString(static_cast<SignalFeature::FeatureType>(28)));
    EXPECT_STREQ("???SignalFeature_FeatureType???",
                 SignalFeature::getFeatureTypeString(static_cast<SignalFeature::FeatureType>(-1)));
}

// Trace: {1,2} gives an inner sum of 3, times 2 is 6, times 10 is 60, appended after 99. {5} gives
// 10 and then 100. The intermediate holds only the last inner result, 10, so it is replaced on
// each call.
TEST(SignalFeatureComposed, OuterOfInnerAppendsAndKeepsTheLastIntermediate) {
    SignalFeatureComposed f(new ScaledSum(10, nullptr, "outer"), new ScaledSum(2, nullptr, "inner"));
    DoubleVector out{99};
    ASSERT_TRUE(f.compute(DoubleVector{1, 2}, out));
    ASSERT_TRUE(f.compute(DoubleVector{5}, out));
    EXPECT_EQ((std::vector<double>{99, 60, 100}), plain(out));
    EXPECT_EQ((std::vector<double>{10}), plain(f.getIntermediate()));
}

// Identity on either side is dropped (and deleted) and the result is X's.
TEST(SignalFeatureComposed, IdentityIsNeverKept) {
    // Whichever side is the identity, the outer part ends up null and x becomes the inner part. So
    // {1,1} gives 2·3 = 6, and the intermediate stays empty because no outer step runs.
    for (bool bIdentityOuter : {true, false}) {
        Journal journal;
        SignalFeature* x = new ScaledSum(3, &journal, "x");
        SignalFeatureComposed f(bIdentityOuter ? new IdentityFeature : x, bIdentityOuter ? x : new IdentityFeature);
        EXPECT_EQ(nullptr, f.getOuter());
        EXPECT_EQ(x, f.getInner());
        DoubleVector out;
        ASSERT_TRUE(f.compute(DoubleVector{1, 1}, out));
        EXPECT_EQ((std::vector<double>{6}), plain(out));
        EXPECT_TRUE(f.getIntermediate().empty());
    }
    // Two identities: the first is deleted, the second kept as the inner part.
    SignalFeatureComposed ii(new IdentityFeature, new IdentityFeature);
    DoubleVector out;
    ASSERT_TRUE(ii.compute(DoubleVector{4, 5}, out));
    EXPECT_EQ((std::vector<double>{4, 5}), plain(out));
}

// The empty frame makes the inner ScaledSum fail, so the outer Counter never runs: its count stays
// 0 and out stays empty. The next frame counts once.
TEST(SignalFeatureComposed, FailingInnerStopsBeforeTheOuter) {
    Journal journal;
    Counter* outer = new Counter(&journal, true, true);
    SignalFeatureComposed f(outer, new ScaledSum(1, &journal, "inner"));
    DoubleVector out;
    EXPECT_FALSE(f.compute(DoubleVector(), out));
    EXPECT_EQ(0.0, outer->m_dCount);
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(f.compute(DoubleVector{1}, out));
    EXPECT_EQ(1.0, outer->m_dCount);
}

// With a null inner part, compute, reset and configure each fail and each log one "!g.isNull()"
// message, three in all.
TEST(SignalFeatureComposed, NullInnerIsReported) {
    Telvaro::Test::LogCapture capture;
    SignalFeatureComposed f(new ScaledSum(1, nullptr, "outer"), nullptr);
    DoubleVector out;
    EXPECT_FALSE(f.compute(DoubleVector{1}, out));
    EXPECT_FALSE(f.reset());
    EXPECT_FALSE(f.configure(EmptyConfig()));
    EXPECT_EQ(3u, capture.count("", "!g.isNull()"));
}

struct PartsCase {
    bool bOuterHasState, bOuterOk, bInnerHasState, bInnerOk, bExpected;
};

// reset and configure: every part with the interface is called (outer even
// after the inner failed); a part without it counts as success.
TEST(SignalFeatureComposed, ResetAndConfigureReachEveryPart) {
    // Fields are outer has state, outer succeeds, inner has state, inner succeeds, expected
    // result. In the third row the outer part fails, yet the inner part's journal still shows both
    // calls, so a failure does not cut the others short.
    const PartsCase cases[] = {
        {false, true, false, true, true}, {true, true, true, true, true},   {true, false, true, true, false},
        {true, true, true, false, false}, {true, false, false, true, false}, {false, true, true, false, false},
    };
    for (const PartsCase& c : cases) {
        Journal jOuter, jInner;
        SignalFeature* outer = c.bOuterHasState ? static_cast<SignalFeature*>(new Counter(&jOuter, c.bOuterOk, c.bOuterOk))
                                                : new ScaledSum(1, nullptr, "o");
        SignalFeature* inner = c.bInnerHasState ? static_cast<SignalFeature*>(new Counter(&jInner, c.bInnerOk, c.bInnerOk))
                                                : new ScaledSum(1, nullptr, "i");
        SignalFeatureComposed f(outer, inner);
        EXPECT_EQ(c.bExpected, f.reset());
        EXPECT_EQ(c.bExpected, f.configure(EmptyConfig()));
        const std::vector<std::string> expected =
            c.bOuterHasState ? std::vector<std::string>{"reset", "configure"} : std::vector<std::string>{};
        EXPECT_EQ(expected, jOuter.events);
        EXPECT_EQ(c.bInnerHasState ? std::vector<std::string>({"reset", "configure"}) : std::vector<std::string>{},
                  jInner.events);
    }
}

// After two frames the count is 2 and the clone copies it, so both give 3 on the next frame. After
// the clone is reset it gives 1 while the original gives 4, which shows the outer parts are
// separate objects.
TEST(SignalFeatureComposed, CloneCarriesStateAndIsIndependent) {
    Journal journal;
    SignalFeatureComposed f(new Counter(&journal, true, true), new ScaledSum(1, nullptr, "i"));
    DoubleVector out;
    f.compute(DoubleVector{1}, out);
    f.compute(DoubleVector{2}, out);
    std::unique_ptr<Cloneable> c(f.clone());
    auto* pClone = dynamic_cast<SignalFeatureComposed*>(c.get());
    ASSERT_NE(nullptr, pClone);
    EXPECT_NE(f.getOuter(), pClone->getOuter());
    EXPECT_EQ(plain(f.getIntermediate()), plain(pClone->getIntermediate()));
    DoubleVector a, b;
    f.compute(DoubleVector{3}, a);
    pClone->compute(DoubleVector{3}, b);
    EXPECT_EQ((std::vector<double>{3}), plain(a));
    EXPECT_EQ(plain(a), plain(b));
    pClone->reset();
    DoubleVector c1, c2;
    pClone->compute(DoubleVector{3}, c1);
    f.compute(DoubleVector{3}, c2);
    EXPECT_EQ((std::vector<double>{1}), plain(c1));
    EXPECT_EQ((std::vector<double>{4}), plain(c2));
    // Interfaces found by dynamic cast.
    EXPECT_NE(nullptr, dynamic_cast<SignalFeatureWithMemory*>(pClone));
    EXPECT_NE(nullptr, dynamic_cast<SignalFeatureWithParameters*>(pClone));
    EXPECT_NE(nullptr, dynamic_cast<Telvaro::Resettable*>(pClone));
}

// The intermediate vector goes first, then the inner part, then the outer.
TEST(SignalFeatureComposed, DestructionOrder) {
    // Only the parts log their deletion: the inner part goes first, then the outer.
    Journal journal;
    {
        SignalFeatureComposed f(new ScaledSum(1, &journal, "outer"), new ScaledSum(1, &journal, "inner"));
    }
    EXPECT_EQ((std::vector<std::string>{"delete inner", "delete outer"}), journal.events);
}

// Passing out as both input and output appends a copy of its contents at the time of the call, so
// {1,2,3} becomes {1,2,3,1,2,3}.
TEST(IdentityFeature, AppendsItsInput) {
    IdentityFeature f;
    DoubleVector out{1};
    ASSERT_TRUE(f.compute(DoubleVector{2, 3}, out));
    ASSERT_TRUE(f.compute(out, out));
    EXPECT_EQ((std::vector<double>{1, 2, 3, 1, 2, 3}), plain(out));
    std::unique_ptr<Cloneable> c(f.clone());
    EXPECT_NE(nullptr, dynamic_cast<IdentityFeature*>(c.get()));
}
