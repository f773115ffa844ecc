// The tone-detector factory over the built tone package: configuration
// failures and their ERROR lines, detectors handed out per tone set and
// pooled when released (the last released comes back first, reset), a
// failed build retried, a new configure dropping the pools, detectors
// released from many threads, and call progress and DTMF end to end on sox
// mu-law audio written in 20 ms packets.
#include <telvaro/ParameterTrie.h>
#include <telvaro/media/ToneDetectorFactory.h>
#include <telvaro/media/DtmfClassifier.h>
#include <telvaro/media/ToneDetectorImpl.h>

#include "LogCapture.h"
#include "SoxAudio.h"
#include "ToneSignals.h"
#include "ToneDetectorTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <thread>

using namespace Telvaro;
using namespace Telvaro::Media;

namespace {

// The logger that the factory's ERROR and trace lines are matched against.
const char* const kFactoryLogger = "voxmantle.media.tone.detector.ToneDetectorFactory";

// Builds a configuration holding the package path (left out when null, to test the missing
// parameter), the tone database directory and its schema file.
TSHandle<ROConfiguration> packageConfig(const char* in_szPackage = VOXMANTLE_TONE_PACKAGE_SCRAMBLED) {
    TSHandle<ParameterTrie> hConfig(new ParameterTrie());
    if (in_szPackage) hConfig->setStringParameter("voxmantle.media.tonePackage.file", in_szPackage);
    hConfig->setStringParameter("voxmantle.media.toneDB.dir", VOXMANTLE_TONEDB_DIR);
    hConfig->setStringParameter("voxmantle.media.toneDB.schemaFile", "tone-set.rng");
    return hConfig;
}

// Restores the factory's defaults at the end of a test that changes them.
class DefaultsGuard {
public:
    // Saves the process-wide defaults; the destructor restores them even when an ASSERT leaves the
    // test early.
    DefaultsGuard() : m_saved(ToneDetectorFactory::getDefaults()) {}
    ~DefaultsGuard() { ToneDetectorFactory::setDefaults(m_saved); }

private:
    ToneDetectorFactory::Defaults m_saved;
};

TEST(ToneDetectorFactory, ConfigurationFailures) {
    DefaultsGuard guard;
    // Empty defaults, so a missing package parameter is not filled in from them and configure
    // really fails.
    ToneDetectorFactory::setDefaults(ToneDetectorFactory::Defaults());
    ToneDetectorFactory factory;
    {
        Telvaro::Test::LogCapture capture;
        // Before any configure, a request yields a null handle and logs the failed configuration
        // check.
        EXPECT_TRUE(factory.newToneDetector("us").isNull());
        EXPECT_TRUE(capture.contains("", "Assertion failed (isConfigured())"));
    }
    const std::string strMissing = std::string(::testing::TempDir()) + "no-such-package.zip";
    struct Case {
        const char* szPackage;
        std::string strError;
    };
    // Every case must log exactly the given ERROR line and leave the factory unconfigured.
    const Case cases[] = {
        {nullptr, "can't find configuration parameter: voxmantle.media.tonePackage.file."},
        {strMissing.c_str(), "failed to load tone package from " + strMissing + ". unable to stat"},
        // A plain archive is not a scrambled one.
        {VOXMANTLE_TONE_PACKAGE_ZIP, std::string("failed to load tone package from ") + VOXMANTLE_TONE_PACKAGE_ZIP},
    };
    for (const Case& c : cases) {
        Telvaro::Test::LogCapture capture;
        EXPECT_FALSE(factory.configure(packageConfig(c.szPackage))) << c.strError;
        EXPECT_TRUE(capture.hasExact(kFactoryLogger, c.strError, ERROR_LOG_LEVEL)) << c.strError;
        EXPECT_FALSE(factory.isConfigured());
    }
}

TEST(ToneDetectorFactory, DefaultsAreTheBuiltPackageAndTheShippedSets) {
    ToneDetectorFactory factory;
    // An empty configuration works because the defaults supply the package and the tone sets.
    ASSERT_TRUE(factory.configure(TSHandle<ROConfiguration>(new ParameterTrie())));
    EXPECT_FALSE(factory.newToneDetector("us").isNull());
    // A package directory works the same.
    ToneDetectorFactory fromDirectory;
    ASSERT_TRUE(fromDirectory.configure(packageConfig(VOXMANTLE_TONE_PACKAGE_DIR)));
    EXPECT_FALSE(fromDirectory.newToneDetector("us").isNull());
}

// Handles for one set give distinct detectors copied from a single template; released detectors
// are pooled, and the one released last comes back first with its observers and subscriptions
// cleared.
TEST(ToneDetectorFactory, DetectorsArePooledAndComeBackReset) {
    ToneDetectorFactory factory;
    ASSERT_TRUE(factory.configure(packageConfig()));
    ToneDetectorImpl* pFirst = nullptr;
    ToneDetectorImpl* pSecond = nullptr;
    ToneDetectorImpl::ObserverKey key;
    std::shared_ptr<int> pDeleted = std::make_shared<int>(0);
    {
        Telvaro::Test::LogCapture capture;
        auto hFirst = factory.newToneDetector("us");
        auto hSecond = factory.newToneDetector("us");
        ASSERT_FALSE(hFirst.isNull());
        ASSERT_FALSE(hSecond.isNull());
        pFirst = dynamic_cast<ToneDetectorImpl*>(hFirst.get());
        pSecond = dynamic_cast<ToneDetectorImpl*>(hSecond.get());
        EXPECT_NE(pFirst, pSecond);
        // The template is built once, on the first request; both handles are copies of it.
        EXPECT_EQ(1u, capture.count(kFactoryLogger, "initializing the template copy ToneDetector"));
        EXPECT_EQ(2u, capture.count(kFactoryLogger, "returning a template copy ToneDetector"));
        // A subscription left on the first: the pool must not keep it.
        std::shared_ptr<Telvaro::Test::EventLog> pLog = std::make_shared<Telvaro::Test::EventLog>();
        key = hFirst->addObserver(new Telvaro::Test::RecordingObserver(1, pLog, pDeleted));
        EXPECT_TRUE(hFirst->startDetection("busy", key));
        EXPECT_EQ(1u, pFirst->getSubscriberCount("busy"));
        // Assigning an empty handle releases the second detector into the pool.
        hSecond = ToneDetectorFactory::ToneDetectorHandle();
        EXPECT_EQ(1u, factory.getPooledCount("us"));
    }
    // Leaving the scope releases hFirst as well, so it is now the last one pooled.
    EXPECT_EQ(2u, factory.getPooledCount("us"));
    Telvaro::Test::LogCapture capture;
    auto hAgain = factory.newToneDetector("us");
    EXPECT_EQ(pFirst, hAgain.get());  // the one released last
    EXPECT_EQ(1u, capture.count(kFactoryLogger, "returning a recycled ToneDetector"));
    // No uniqueness assertion is logged, so the pool held the only reference to the recycled
    // detector.
    EXPECT_FALSE(capture.contains("", "hDetectorImpl.unique()"));  // the pool held the only reference
    EXPECT_EQ(0u, capture.count(kFactoryLogger, "returning a template copy ToneDetector"));
    EXPECT_EQ(1u, factory.getPooledCount("us"));
    // Reset: the subscription and the observer are gone (the observer
    // deleted), and the old observer's key is unknown to it now: a tone it
    // never started is refused for it.
    EXPECT_EQ(1, *pDeleted);
    EXPECT_EQ(0u, pFirst->getObserverCount());
    EXPECT_EQ(0u, pFirst->getSubscriberCount("busy"));
    // The old key is unknown after the reset, so a start through it is refused and adds no
    // subscriber.
    EXPECT_FALSE(hAgain->startDetection("dial", key));
    EXPECT_EQ(0u, pFirst->getSubscriberCount("dial"));
    (void)pSecond;
}

TEST(ToneDetectorFactory, UnknownSetIsRetriedAndAFailedConfigureKeepsThePools) {
    ToneDetectorFactory factory;
    ASSERT_TRUE(factory.configure(packageConfig()));
    // Each request for an unknown set logs the ERROR and builds the template again, so a failed
    // build is not cached.
    for (int i = 0; i < 2; ++i) {
        Telvaro::Test::LogCapture capture;
        EXPECT_TRUE(factory.newToneDetector("atlantis").isNull());
        EXPECT_TRUE(capture.hasExact(kFactoryLogger, "failed to retrieve tone set atlantis from media tone database",
                                     ERROR_LOG_LEVEL));
        EXPECT_EQ(1u, capture.count(kFactoryLogger, "initializing the template copy ToneDetector")) << "request " << i;
    }
    // The handle is discarded at once, which puts its detector in the pool.
    factory.newToneDetector("us");
    EXPECT_EQ(1u, factory.getPooledCount("us"));
    // A failed configure keeps the existing pools.
    EXPECT_FALSE(factory.configure(packageConfig("/nonexistent/package")));
    EXPECT_EQ(1u, factory.getPooledCount("us"));
    // A detector out while the factory is configured again goes with its
    // old pool.
    auto hOut = factory.newToneDetector("us");
    // A successful configure drops the pools, and a detector released after that does not join the
    // new pool.
    ASSERT_TRUE(factory.configure(packageConfig()));
    EXPECT_EQ(0u, factory.getPooledCount("us"));
    hOut = ToneDetectorFactory::ToneDetectorHandle();
    EXPECT_EQ(0u, factory.getPooledCount("us"));
}

TEST(ToneDetectorFactory, DetectorsTakenAndReleasedOnManyThreads) {
    ToneDetectorFactory factory;
    ASSERT_TRUE(factory.configure(packageConfig()));
    // Builds the template before the threads start; the detector it returns goes straight back to
    // the pool.
    ASSERT_FALSE(factory.newToneDetector("us").isNull());  // the template
    std::atomic<int> iFailures{0};
    std::vector<std::thread> vThreads;
    // Handles made on one thread and dropped on another.
    std::vector<ToneDetectorFactory::ToneDetectorHandle> vHanded(64);
    for (int t = 0; t < 4; ++t) {
        vThreads.emplace_back([&, t] {
            for (int i = 0; i < 16; ++i) {
                auto h = factory.newToneDetector("us");
                if (h.isNull()) ++iFailures;
                vHanded[static_cast<std::size_t>(t * 16 + i)] = h;
            }
        });
    }
    for (std::thread& th : vThreads) th.join();
    vThreads.clear();
    for (int t = 0; t < 4; ++t) {
        vThreads.emplace_back([&, t] {
            // Thread t releases the handles that thread t+1 (mod 4) made, so every handle is
            // dropped on a thread other than the one that made it.
            for (int i = 0; i < 16; ++i) vHanded[static_cast<std::size_t>(((t + 1) % 4) * 16 + i)] = ToneDetectorFactory::ToneDetectorHandle();
            for (int i = 0; i < 8; ++i) {
                auto h = factory.newToneDetector("us");
                if (h.isNull()) ++iFailures;
            }
        });
    }
    for (std::thread& th : vThreads) th.join();
    EXPECT_EQ(0, iFailures.load());
    // All 64 handles were released; the extra requests reuse pooled detectors or make fresh copies
    // when the pool is momentarily empty, so the count is at least 64.
    EXPECT_GE(factory.getPooledCount("us"), 64u);
}

// ------------------------------------------------------------- end to end

struct Heard {
    std::string strSignal;
    int iType;
    // Audio time at the end of the packet whose write produced the event.
    double dSeconds;
};

// Observes one detector; records the signal, type and time of each event.
class TimedObserver : public MediaEndpointProcessor::Observer {
public:
    TimedObserver(std::vector<Heard>* out_pHeard, const double* in_pNow) : m_pHeard(out_pHeard), m_pNow(in_pNow) {}
    void onEvent(const MediaEndpointProcessorEvent& in_event) override {
        const auto* pEvent = dynamic_cast<const ::Media::Signal::Detector::Event*>(&in_event);
        if (pEvent) m_pHeard->push_back(Heard{pEvent->getSignalName(), pEvent->getSigDetEvtType(), *m_pNow});
    }

private:
    std::vector<Heard>* m_pHeard;
    const double* m_pNow;
};

// The rules that starts() subscribes, DTMF included, so a tone reported under any wrong rule is
// caught.
const char* const kRules[] = {"dial", "ringing", "busy", "reorder", "sit", "disconnect", "dtmfs"};

// The starts heard per signal over the audio, written in 20 ms packets to a
// factory detector subscribed to every rule and to DTMF.
std::map<std::string, std::vector<double> > starts(ToneDetectorFactory& io_factory, const std::vector<unsigned char>& in_vAudio) {
    // Start times per signal name, in the order they were heard.
    std::map<std::string, std::vector<double> > mapStarts;
    auto hDetector = io_factory.newToneDetector("us");
    // A null detector yields an empty map, which makes every expected rule's lookup in the caller
    // fail.
    if (hDetector.isNull()) return mapStarts;
    std::vector<Heard> vHeard;
    double dNow = 0.0;
    auto key = hDetector->addObserver(new TimedObserver(&vHeard, &dNow));
    for (const char* szRule : kRules) EXPECT_TRUE(hDetector->startDetection(szRule, key)) << szRule;
    ::Media::Format format;
    format.initFrom(::Media::Format::ePCMU);
    // Only whole 160-byte packets are written, so a trailing partial packet is dropped; at 8000
    // one-byte samples per second, the first packet ends at 0.02 s.
    for (std::size_t uiAt = 0; uiAt + 160 <= in_vAudio.size(); uiAt += 160) {
        dNow = static_cast<double>(uiAt + 160) / 8000.0;
        EXPECT_TRUE(hDetector->writeData(in_vAudio.data() + uiAt, 160, 0, format));
    }
    for (const Heard& h : vHeard)
        if (h.iType == 0) mapStarts[h.strSignal].push_back(h.dSeconds);
    hDetector->removeObserver(key);
    return mapStarts;
}

class FactoryAudio : public ::testing::Test {
protected:
    // Checks for sox once per suite; every test skips when it is missing.
    static void SetUpTestSuite() { s_bSox = std::system("sox --version >/dev/null 2>&1") == 0; }
    void SetUp() override {
        if (!s_bSox) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(m_factory.configure(packageConfig()));
    }
    static bool s_bSox;
    ToneDetectorFactory m_factory;
};
bool FactoryAudio::s_bSox = true;

// Each case requires every listed rule to start no later than dWithin and no other signal to start
// at all; busy and reorder must also report disconnect.
TEST_F(FactoryAudio, CallProgressTonesReportedAsTheirRulesOnly) {
    using Telvaro::Test::soxSilence;
    using Telvaro::Test::soxTone;
    // Busy is 0.5 s on and 0.5 s off, reorder 0.25 s on and 0.25 s off, and ringback 2 s on at -19
    // and 4 s off, each over three cycles.
    std::vector<Telvaro::Test::SoxSegment> vBusy, vReorder, vRinging;
    for (int i = 0; i < 3; ++i) {
        vBusy.push_back(soxTone(0.5, {480, 620}));
        vBusy.push_back(soxSilence(0.5));
        vReorder.push_back(soxTone(0.25, {480, 620}));
        vReorder.push_back(soxSilence(0.25));
        vRinging.push_back(soxTone(2.0, {440, 480}, -19));
        vRinging.push_back(soxSilence(4.0));
    }
    struct Case {
        const char* szWhat;
        std::vector<Telvaro::Test::SoxSegment> vSegments;
        std::vector<std::string> vRules;  // the rules that must start
        double dWithin;                   // seconds: two cadence cycles
    };
    const Case cases[] = {
        // A continuous tone lasts 10 s +-10 % in the tone model: the dial
        // tone's sequence is complete after about 9 s.
        {"dial", {soxTone(12.0, {350, 440})}, {"dial"}, 10.0},
        {"busy", vBusy, {"busy", "disconnect"}, 2.0},
        {"reorder", vReorder, {"reorder", "disconnect"}, 1.0},
        {"ringback", vRinging, {"ringing"}, 12.0},
        {"sit", {soxTone(0.330, {950}), soxTone(0.330, {1400}), soxTone(0.380, {1777}), soxSilence(1.0)}, {"sit"}, 2.0},
        {"silence", {soxSilence(3.0)}, {}, 0.0},
        {"noise", {Telvaro::Test::soxNoise(3.0, -15)}, {}, 0.0},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> vAudio = Telvaro::Test::soxG711(c.vSegments, "u-law");
        ASSERT_FALSE(vAudio.empty()) << c.szWhat;
        const auto mapStarts = starts(m_factory, vAudio);
        for (const std::string& strRule : c.vRules) {
            auto it = mapStarts.find(strRule);
            ASSERT_TRUE(it != mapStarts.end()) << c.szWhat << " not reported as " << strRule;
            // Only the first start of each rule is checked against the limit.
            EXPECT_LE(it->second.front(), c.dWithin) << c.szWhat << " as " << strRule;
        }
        for (const auto& entry : mapStarts) {
            // Any signal that starts without being listed fails, including every start at all in
            // the silence and noise cases.
            const bool bWanted = std::find(c.vRules.begin(), c.vRules.end(), entry.first) != c.vRules.end();
            EXPECT_TRUE(bWanted) << c.szWhat << " reported as " << entry.first;
        }
    }
}

TEST_F(FactoryAudio, DtmfKeysReportedWithTheirDigits) {
    // 800 zero samples (0.1 s) come first; each key is 60 ms at -15 followed by 320 zeros (40 ms),
    // and 1600 zeros (0.2 s) end the signal.
    std::vector<double> vSignal(800, 0.0);
    for (char c : std::string("19#D")) {
        const std::vector<double> vKey = Telvaro::Test::soxKey(c, 0.06, -15);
        vSignal.insert(vSignal.end(), vKey.begin(), vKey.end());
        vSignal.insert(vSignal.end(), 320, 0.0);
    }
    vSignal.insert(vSignal.end(), 1600, 0.0);
    std::vector<unsigned char> vAudio;
    // Back to mu-law bytes with sox (the samples came out of mu-law).
    const std::string strRaw = std::string(::testing::TempDir()) + "factory-dtmf.raw";
    {
        std::ofstream out(strRaw, std::ios::binary);
        for (double d : vSignal) {
            // The samples are decoded from mu-law, so they fit in 16 bits and the cast only
            // truncates the fraction.
            const std::int16_t i = static_cast<std::int16_t>(d);
            out.write(reinterpret_cast<const char*>(&i), 2);
        }
    }
    const std::string strLaw = strRaw + ".ul";
    // Dither is off (-D) and the output repeatable (-R), so the re-encoding does not add noise of
    // its own.
    ASSERT_EQ(0, std::system(("sox -R -D -t raw -r 8000 -c 1 -b 16 -e signed " + strRaw + " -t raw -e u-law " + strLaw).c_str()));
    {
        std::ifstream in(strLaw, std::ios::binary);
        vAudio.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(strRaw.c_str());
    std::remove(strLaw.c_str());
    auto hDetector = m_factory.newToneDetector("us");
    ASSERT_FALSE(hDetector.isNull());
    std::string strDigits;
    class DigitObserver : public MediaEndpointProcessor::Observer {
    public:
        explicit DigitObserver(std::string* out_p) : m_p(out_p) {}
        void onEvent(const MediaEndpointProcessorEvent& in_event) override {
            const auto* pEvent = dynamic_cast<const DtmfToneDetectorEvent*>(&in_event);
            // Only start events add a character, so each key pressed adds one digit.
            if (pEvent && pEvent->getSigDetEvtType() == 0) *m_p += pEvent->getDtmfChar();
        }
        std::string* m_p;
    };
    auto key = hDetector->addObserver(new DigitObserver(&strDigits));
    ASSERT_TRUE(hDetector->startDetection("dtmfs", key));
    ::Media::Format format;
    format.initFrom(::Media::Format::ePCMU);
    for (std::size_t uiAt = 0; uiAt + 160 <= vAudio.size(); uiAt += 160)
        ASSERT_TRUE(hDetector->writeData(vAudio.data() + uiAt, 160, 0, format));
    EXPECT_EQ("19#D", strDigits);
    hDetector->removeObserver(key);
}

} // namespace
