// The feature pool: shared sub-chains computed once, request order, the
// name map, configuration upstream and failures.
#include <telvaro/MathSignalFeaturePool.h>

#include "LogCapture.h"
#include "feature_support.h"

#include <telvaro/MathSignalFeatureImpl.h>
#include <telvaro/ParameterTrie.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Telvaro::Math;
using namespace FeatureTest;
using Telvaro::ParameterTrie;
using Telvaro::Test::LogCapture;

namespace {

// A feature that counts its computations and configurations (shared
// counters, so that the test sees them after the pool took the feature).
struct Counts {
    int iComputed = 0;
    int iConfigured = 0;
    int iReset = 0;
};

class ProbeFeature : public SignalFeatureWithMemory, public SignalFeatureWithParameters {
public:
    ProbeFeature(Counts* in_pCounts, bool in_bOk) : m_pCounts(in_pCounts), m_bOk(in_bOk) {}
    Telvaro::Cloneable* clone() const override { return new ProbeFeature(*this); }
    bool compute(const DoubleVector& in_v, DoubleVector& out_v) override {
        ++m_pCounts->iComputed;
        if (!m_bOk) return false;
        double d = 0;
        in_v.sum(d);
        out_v.push_back(d);
        return true;
    }
    bool configure(const Telvaro::ROConfiguration&) override {
        ++m_pCounts->iConfigured;
        return m_bOk;
    }
    bool reset() override {
        ++m_pCounts->iReset;
        return m_bOk;
    }

private:
    Counts* m_pCounts;
    bool m_bOk;
};

// Knows "probe" (sum of its input, counted) and "broken" (fails).
class ProbeFactory : public SignalFeatureFactory {
public:
    explicit ProbeFactory(Counts* in_pCounts) : m_pCounts(in_pCounts) {}
    const char* getFactoryName() const override { return "ProbeFactory"; }
    SignalFeature* getNewBaseFeature(const char* in_sz) override {
        const std::string str(in_sz);
        if (str == "probe" || str == "max") return new ProbeFeature(m_pCounts, true);
        if (str == "broken") return new ProbeFeature(m_pCounts, false);
        return nullptr;
    }

private:
    Counts* m_pCounts;
};

struct PoolFixture : public ::testing::Test {
    PoolFixture() { pool.addFactory(new MathSignalFeatureFactory); }
    std::size_t index(const char* in_sz) {
        std::size_t i = 999;
        EXPECT_TRUE(pool.findComputation(in_sz, i)) << in_sz;
        return i;
    }
    const SignalFeaturePool::Computation& entry(const char* in_sz) { return pool.getComputations()[index(in_sz)]; }
    bool registered(const char* in_sz) {
        std::size_t i;
        return pool.findComputation(in_sz, i);
    }
    SignalFeaturePool pool;
};

} // namespace

// Two features naming one sub-chain: the sub-chain is one entry, computed
// once per frame, and both outer features read its result.
TEST(FeaturePoolSharing, OneComputationServesBoth) {
    Counts counts;
    SignalFeaturePool pool;
    pool.addFactory(new MathSignalFeatureFactory);
    pool.addFactory(new ProbeFactory(&counts));
    ASSERT_TRUE(pool.addFeature("max_probe"));
    ASSERT_TRUE(pool.addFeature("min_probe"));
    EXPECT_EQ(3u, pool.getNbComputations());  // probe, max_probe, min_probe
    for (int frame = 1; frame <= 5; ++frame) {
        ASSERT_TRUE(pool.compute(DoubleVector{1.0 * frame, 2.0}));
        EXPECT_EQ(frame, counts.iComputed);
        DoubleVector out;
        ASSERT_TRUE(pool.getResults(out));
        EXPECT_EQ((Values{frame + 2.0, frame + 2.0}), plain(out));
    }
    // The math factory comes first: "max" is its MaxFeature, not the probe.
    std::size_t i = 0;
    ASSERT_TRUE(pool.findComputation("max_probe", i));
    EXPECT_NE(nullptr, dynamic_cast<MaxFeature*>(pool.getComputations()[i].m_pFeature.get()));
}

TEST_F(PoolFixture, SharedEnergyMatchesSeparateChains) {
    ASSERT_TRUE(pool.addFeature("max_energy-8000"));
    ASSERT_TRUE(pool.addFeature("mean_energy-8000"));
    ASSERT_TRUE(pool.addFeature("slidingwindow-3_energy-8000"));
    EXPECT_EQ(4u, pool.getNbComputations());
    EXPECT_TRUE(entry("energy-8000").m_pInputVector.isNull());
    for (const char* sz : {"max_energy-8000", "mean_energy-8000", "slidingwindow-3_energy-8000"})
        EXPECT_EQ(entry("energy-8000").m_pResultVector.get(), entry(sz).m_pInputVector.get()) << sz;
    // The same names built as separate chains give the same values.
    MathSignalFeatureFactory factory;
    std::unique_ptr<SignalFeature> a(factory.getNewFeature("max_energy-8000")),
        b(factory.getNewFeature("mean_energy-8000")), c(factory.getNewFeature("slidingwindow-3_energy-8000"));
    for (unsigned k = 0; k < 6; ++k) {
        const DoubleVector frame = dv(k % 2 ? tone(400, 1000) : noise(k, 50));
        ASSERT_TRUE(pool.compute(frame));
        DoubleVector expected, actual;
        a->compute(frame, expected);
        b->compute(frame, expected);
        c->compute(frame, expected);
        ASSERT_TRUE(pool.getResults(actual));
        EXPECT_EQ(plain(expected), plain(actual)) << "frame " << k;
    }
}

TEST_F(PoolFixture, RequestsAndTheNameMap) {
    ASSERT_TRUE(pool.addFeature("max_energy-8000"));
    EXPECT_EQ(2u, pool.getNbComputations());
    // Already computed: no entry, a second result index.
    ASSERT_TRUE(pool.addFeature("energy-8000"));
    ASSERT_TRUE(pool.addFeature("max_energy-8000"));
    EXPECT_EQ(2u, pool.getNbComputations());
    EXPECT_EQ((std::vector<std::size_t>{1, 0, 1}), pool.getRequestedResults());
    // One more link on top of a registered chain.
    ASSERT_TRUE(pool.addFeature("mean_max_energy-8000"));
    EXPECT_EQ(3u, pool.getNbComputations());
    EXPECT_EQ(entry("max_energy-8000").m_pResultVector.get(), entry("mean_max_energy-8000").m_pInputVector.get());
    // "min_energy-8000" shares only the energy.
    ASSERT_TRUE(pool.addFeature("sum_min_energy-8000"));
    EXPECT_EQ(5u, pool.getNbComputations());
    // Names are compared with case.
    ASSERT_TRUE(pool.addFeature("MAX_energy-8000"));
    EXPECT_EQ(6u, pool.getNbComputations());

    ASSERT_TRUE(pool.compute(DoubleVector{1, 1, 1}));
    DoubleVector out;
    ASSERT_TRUE(pool.getResults(out));
    // max of (energy) = energy, requested in the order of the requests.
    const double e = 0.00025;
    EXPECT_TRUE(sameValues({e, e, e, e, e, e}, plain(out), 1e-15));
    DoubleVector one{7};
    ASSERT_TRUE(pool.getResult("energy-8000", one));
    EXPECT_TRUE(sameValues({7, e}, plain(one), 1e-15));
    LogCapture capture;
    DoubleVector none;
    EXPECT_FALSE(pool.getResult("min_energy-16000", none));
    EXPECT_TRUE(capture.hasExact("voxmantle.math.SignalFeaturePool", "Feature min_energy-16000 not found in FeaturePool",
                                 Telvaro::ERROR_LOG_LEVEL));
}

// Pass-through links are not computed and not registered, except as the
// first piece, which is always built.
TEST_F(PoolFixture, PassThroughLinksAreSkipped) {
    LogCapture capture;
    ASSERT_TRUE(pool.addFeature("max_amplitude_energy-8000"));
    EXPECT_EQ(2u, pool.getNbComputations());
    EXPECT_TRUE(registered("energy-8000"));
    EXPECT_TRUE(registered("max_amplitude_energy-8000"));
    EXPECT_FALSE(registered("amplitude_energy-8000"));
    EXPECT_TRUE(capture.hasExact("voxmantle.math.SignalFeaturePool", "Feature amplitude skipped for runtime optimization",
                                 Telvaro::DEBUG_LOG_LEVEL));
    EXPECT_EQ(entry("energy-8000").m_pResultVector.get(), entry("max_amplitude_energy-8000").m_pInputVector.get());
    ASSERT_TRUE(pool.addFeature("amplitude_energy-8000"));
    EXPECT_EQ(3u, pool.getNbComputations());
    EXPECT_NE(nullptr, dynamic_cast<IdentityFeature*>(entry("amplitude_energy-8000").m_pFeature.get()));
    ASSERT_TRUE(pool.addFeature("Identity"));
    EXPECT_EQ(4u, pool.getNbComputations());
    ASSERT_TRUE(pool.compute(DoubleVector{2, 4}));
    DoubleVector out;
    pool.getResults(out);
    EXPECT_TRUE(sameValues({0.00125, 0.00125, 2, 4}, plain(out), 1e-15));
}

TEST_F(PoolFixture, FailedRequests) {
    struct Case {
        const char* szName;
        std::size_t uiEntries;  // after the request
        const char* szError;
    } const cases[] = {
        {"bogus_energy-8000", 1, "Feature bogus not found in any factory"},  // inner entry stays
        {"max_bogus", 1, "Feature bogus not found in any factory"},
        {"max-3_energy-8000", 1, "Feature max-3 not found in any factory"},
        {"max__energy-8000", 1, "Feature  not found in any factory"},
        {"_energy-8000", 1, "Feature  not found in any factory"},
        {"bogus_max_energy-8000", 2, "Feature bogus not found in any factory"},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        EXPECT_FALSE(pool.addFeature(c.szName)) << c.szName;
        EXPECT_EQ(c.uiEntries, pool.getNbComputations()) << c.szName;
        EXPECT_TRUE(capture.hasExact("voxmantle.math.SignalFeaturePool", c.szError, Telvaro::ERROR_LOG_LEVEL))
            << c.szName;
    }
    EXPECT_TRUE(pool.getRequestedResults().empty());
    // The entries left behind are reused.
    ASSERT_TRUE(pool.addFeature("max_energy-8000"));
    EXPECT_EQ(2u, pool.getNbComputations());
    // Empty names record nothing, and are refused with an error.
    LogCapture capture;
    EXPECT_FALSE(pool.addFeature(""));
    EXPECT_FALSE(pool.addFeature(nullptr));
    EXPECT_EQ(2u, capture.countExact("voxmantle.math.SignalFeaturePool", "Refused feature: the feature name is empty",
                                     Telvaro::ERROR_LOG_LEVEL));
    EXPECT_EQ(1u, pool.getRequestedResults().size());
    // addFeatures goes on after a failure.
    EXPECT_FALSE(pool.addFeatures({"bogus", "min", "max"}));
    EXPECT_EQ(3u, pool.getRequestedResults().size());
}

// Each link of a chain is registered under the whole name from there on:
// long chains and long names are refused before anything is built.
TEST_F(PoolFixture, ChainsAndNamesAreBounded) {
    const auto chain = [](std::size_t in_uiLinks) {
        std::string str;
        for (std::size_t i = 1; i < in_uiLinks; ++i) str += "max_";
        return str + "energy-8000";
    };
    const std::size_t uiMaxLinks = SignalFeaturePool::s_uiMaxChainLinks;
    ASSERT_TRUE(pool.addFeature(chain(uiMaxLinks).c_str()));
    EXPECT_EQ(uiMaxLinks, pool.getNbComputations());
    const std::string strLongPiece =
        "slidingwindow-" + std::string(SignalFeaturePool::s_uiMaxFeatureNameLength, '0') + "3_energy-8000";
    for (const std::string& strName : {chain(uiMaxLinks + 1), chain(20000), strLongPiece}) {
        LogCapture capture;
        EXPECT_FALSE(pool.addFeature(strName.c_str())) << strName.size();
        EXPECT_EQ(uiMaxLinks, pool.getNbComputations());
        EXPECT_TRUE(capture.contains("voxmantle.math.SignalFeaturePool",
                                     "where a feature name may have at most 256 characters and 32 links",
                                     Telvaro::ERROR_LOG_LEVEL))
            << strName.size();
    }
    EXPECT_EQ(1u, pool.getRequestedResults().size());
}

TEST(FeaturePoolFailures, WithoutFactoriesEveryNewEntryFails) {
    SignalFeaturePool pool;
    LogCapture capture;
    EXPECT_FALSE(pool.addFeature("max"));
    EXPECT_TRUE(capture.hasExact("", "Feature max not found in any factory"));
    // An empty pool computes nothing and hands out nothing.
    DoubleVector out;
    EXPECT_TRUE(pool.compute(DoubleVector{1}));
    EXPECT_TRUE(pool.getResults(out));
    EXPECT_TRUE(out.empty());
}

// A failing entry stops the frame: later entries are not computed.
TEST(FeaturePoolFailures, FailingComputationStopsTheFrame) {
    Counts counts;
    SignalFeaturePool pool;
    pool.addFactory(new ProbeFactory(&counts));
    ASSERT_TRUE(pool.addFeature("broken"));
    ASSERT_TRUE(pool.addFeature("probe"));
    LogCapture capture;
    EXPECT_FALSE(pool.compute(DoubleVector{1}));
    EXPECT_EQ(1, counts.iComputed);
    EXPECT_EQ(1u, capture.count("", "iter->m_pFeature ->compute(in_vInput, *(iter->m_pResultVector))"));
    // A failing input stops the entries that read it too.
    SignalFeaturePool chained;
    chained.addFactory(new MathSignalFeatureFactory);
    ASSERT_TRUE(chained.addFeature("counter_indexofmax_range-0-0"));
    LogCapture capture2;
    EXPECT_FALSE(chained.compute(DoubleVector{3, 4}));
    EXPECT_EQ(1u, capture2.count("", "iter->m_pFeature ->compute(*(iter->m_pInputVector), *(iter->m_pResultVector))"));
    DoubleVector out{1};
    chained.getResults(out);
    EXPECT_EQ((Values{1}), plain(out));  // the counter never ran
}

TEST(FeaturePoolConfigure, ConfiguresTheChainUpstream) {
    Counts counts;
    SignalFeaturePool pool;
    pool.addFactory(new MathSignalFeatureFactory);
    pool.addFactory(new ProbeFactory(&counts));
    ASSERT_TRUE(pool.addFeature("slidingwindow_probe_energy"));
    ASSERT_TRUE(pool.addFeature("debounce_energy"));
    ParameterTrie config;
    config.setIntParameter("signalfeature.SampleRate", 4000);
    config.setIntParameter("slidingwindow.WindowSize", 2);
    ASSERT_TRUE(pool.configure("slidingwindow_probe_energy", config));
    EXPECT_EQ(1, counts.iConfigured);
    // The energy (shared) was configured, the debounce was not.
    LogCapture capture;
    EXPECT_FALSE(pool.compute(DoubleVector{1, 1}));
    EXPECT_EQ(1u, capture.count("", "m_uiDebounceParam != 0"));
    // Every feature on the chain is configured even after one failed.
    LogCapture capture2;
    EXPECT_FALSE(pool.configure("debounce_energy", ParameterTrie()));
    EXPECT_TRUE(capture2.hasExact("", "Could not find parameter debounce.DebounceValue in configuration"));
    EXPECT_TRUE(capture2.hasExact("", "Could not find parameter signalfeature.SampleRate in configuration"));
    config.setIntParameter("debounce.DebounceValue", 1);
    ASSERT_TRUE(pool.configure("debounce_energy", config));
    ASSERT_TRUE(pool.compute(DoubleVector{1, 1}));
    DoubleVector out;
    pool.getResults(out);
    EXPECT_TRUE(sameValues({0.00025, 0.00025, 0.00025}, plain(out), 1e-15));
    LogCapture capture3;
    EXPECT_FALSE(pool.configure("nothing", config));
    EXPECT_TRUE(capture3.hasExact("", "Feature nothing not found in FeaturePool", Telvaro::ERROR_LOG_LEVEL));
}

TEST(FeaturePoolReset, ResetsFeaturesWithMemoryAndClearKeepsFactories) {
    SignalFeaturePool pool;
    pool.addFactory(new MathSignalFeatureFactory);
    ASSERT_TRUE(pool.addFeature("counter"));
    ASSERT_TRUE(pool.addFeature("temporalmean_sum"));
    ASSERT_TRUE(pool.addFeature("max"));
    for (double d : {1.0, 3.0}) ASSERT_TRUE(pool.compute(DoubleVector{d}));
    DoubleVector out;
    pool.getResults(out);
    EXPECT_EQ((Values{2, 2, 3}), plain(out));
    EXPECT_TRUE(pool.reset());
    ASSERT_TRUE(pool.compute(DoubleVector{5}));
    out.clear();
    pool.getResults(out);
    EXPECT_EQ((Values{1, 5, 5}), plain(out));
    EXPECT_TRUE(pool.clear());
    EXPECT_EQ(0u, pool.getNbComputations());
    EXPECT_TRUE(pool.getRequestedResults().empty());
    ASSERT_TRUE(pool.addFeature("max"));  // the factory is still there
    // A feature whose reset fails makes reset fail; the others are reset.
    Counts counts;
    SignalFeaturePool probes;
    probes.addFactory(new ProbeFactory(&counts));
    probes.addFeature("broken");
    probes.addFeature("probe");
    EXPECT_FALSE(probes.reset());
    EXPECT_EQ(2, counts.iReset);
}
