// The board media engine with the tone detectors of the real factory: the
// host installs no tone-detector source, so the engine configures its own
// factory (the built tone package, the shipped North American tone set
// "us") and preloads a detector for the set its channels name.  The
// simulator plays sox-made mu-law ringback, busy and DTMF keys into a
// B-channel; the endpoint's detector reports them under the tone set's rule
// names ("ringing", "busy") and as DTMF digits, through the proxies, to an
// observer on a thread that is not the caller's.  A released endpoint's
// detector goes back to the factory's pool reset: the next call on the
// channel gets the same detector, and the first call's observer hears
// nothing of it.
#include "KorvaniMediaEngine.h"
#include "MediaEngineTestSupport.h"

#include "../../media-tone/tests/SoxAudio.h"

#include <LogCapture.h>

#include <hostmedia/FactoryToneDetectorSource.h>
#include <telvaro/TrieConfiguration.h>
#include <telvaro/media/DtmfClassifier.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <set>
#include <thread>

using namespace Telvaro;
using namespace Telvaro::Media::Host;
using Telvaro::Test::LogCapture;
using Telvaro::Test::soxSilence;
using Telvaro::Test::soxTone;

namespace {

const char* const s_szFactoryPlugin = "voxmantle-KorvaniMediaEngine";

// What an observer heard: "ringing", "busy", "dtmf 5", ... (starts only),
// and the threads it heard them on.
struct Heard {
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::string> m_vStarts;
    std::set<std::thread::id> m_setThreads;

    bool waitFor(const std::string& in_strStart, std::chrono::seconds in_timeout = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, in_timeout, [&]() {
            return std::find(m_vStarts.begin(), m_vStarts.end(), in_strStart) != m_vStarts.end();
        });
    }
    std::vector<std::string> starts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vStarts;
    }
};

class StartObserver : public MediaEndpointProcessor::Observer {
public:
    explicit StartObserver(Heard& in_heard) : m_heard(in_heard) {}
    void onEvent(const MediaEndpointProcessorEvent& in_event) override {
        auto* pEvent = dynamic_cast<const ::Media::Signal::Detector::Event*>(&in_event);
        if (pEvent == nullptr || pEvent->getSigDetEvtType() != 0) return;
        std::string strStart = pEvent->getSignalName();
        if (auto* pDtmf = dynamic_cast<const Telvaro::Media::DtmfToneDetectorEvent*>(&in_event)) {
            strStart = std::string("dtmf ") + pDtmf->getDtmfChar();
        }
        std::lock_guard<std::mutex> lock(m_heard.m_mutex);
        m_heard.m_vStarts.push_back(strStart);
        m_heard.m_setThreads.insert(std::this_thread::get_id());
        m_heard.m_cond.notify_all();
    }

private:
    Heard& m_heard;
};

// One call's side of the engine, opened and closed on a thread of its own.
struct FactoryCall {
    std::unique_ptr<MediaEngineEndpointNoT> pEndpoint;
    std::unique_ptr<MediaEndpointProcessor> pProcessor;
    std::unique_ptr<MediaEndpointProcessor::SignalDetector> pDetector;

    void open(MediaEngine& in_engine, const char* in_szEptId, const char* in_szCallId, Heard& in_heard,
              const std::vector<const char*>& in_vRules) {
        pEndpoint.reset(in_engine.newEngineEndpoint(in_szCallId, 0, nullptr, nullptr, in_szEptId));
        pProcessor.reset(in_engine.getEndpointProcessor(in_szEptId, in_szCallId));
        pDetector.reset(pProcessor->getSignalDetector());
        LimitedObjPtr<MediaEndpointProcessor::Observer> key = pDetector->addObserver(new StartObserver(in_heard));
        for (const char* szRule : in_vRules) pDetector->startDetection(szRule, key);
        pEndpoint->start(MediaEndpoint::eDIR_BOTH);
    }
    void close() {
        pDetector.reset();
        pProcessor.reset();
        pEndpoint.reset();
    }
};

template <class F>
bool waitFor(F in_condition, std::chrono::seconds in_timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + in_timeout;
    while (!in_condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<Telvaro::Test::SoxSegment> busyCadences(int in_iCount) {
    std::vector<Telvaro::Test::SoxSegment> v;
    for (int i = 0; i < in_iCount; ++i) {
        v.push_back(soxTone(0.5, {480, 620}));
        v.push_back(soxSilence(0.5));
    }
    return v;
}

class FactoryEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("sox --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
        KorvaniBoardManager::getInstance().resetForTest();
        MediaEngineTest::configureSpan(1, "us");
        MediaEngineTest::configureLine("fxo-1", "us");
        ToneDetectorSource::install(nullptr);  // the engine makes its own factory
        const char* szOld = std::getenv("LD_LIBRARY_PATH");
        m_strOldPath = szOld ? szOld : "";
        ::setenv("LD_LIBRARY_PATH", (std::string(VOXMANTLE_PLUGIN_DIR) + (szOld ? ":" + m_strOldPath : "")).c_str(), 1);
    }
    void TearDown() override {
        if (m_pEngine != nullptr) {
            m_pEngine->stop();
            m_pEngine->waitUntilDone();
            delete m_pEngine;
        }
        ::setenv("LD_LIBRARY_PATH", m_strOldPath.c_str(), 1);
        KorvaniBoardManager::getInstance().resetForTest();
    }
    KorvaniMediaEngine& engine() { return dynamic_cast<KorvaniMediaEngine&>(*m_pEngine); }
    Telvaro::Media::ToneDetectorFactory& factory() {
        return dynamic_cast<FactoryToneDetectorSource&>(*engine().getToneDetectorFactory()).getFactory();
    }
    bool idle() {
        return MediaEngineTest::onEngineTask(engine().getServerQueue(), [&]() {
            return engine().getNumEndpointsInUse() == 0 && engine().getObjectPool().getNumObjNotInPool() == 0;
        });
    }

    LogCapture m_capture;
    MediaEngine* m_pEngine = nullptr;
    std::string m_strOldPath;
};

TEST_F(FactoryEndToEndTest, AnUnknownToneSetFailsTheEnginesConfiguration) {
    MediaEngineTest::configureSpan(2, "atlantis");
    EXPECT_EQ(-1, MediaEngineLoader::load(s_szFactoryPlugin, TSHandle<ROConfiguration>(new TrieConfiguration()), m_pEngine));
    EXPECT_TRUE(m_capture.contains("voxmantle.media.korvani.engine", "failed to preload tone detector for country: atlantis"));
    EXPECT_TRUE(m_capture.contains("voxmantle.media.tone.detector.ToneDetectorFactory",
                                   "failed to retrieve tone set atlantis from media tone database"));
}

TEST_F(FactoryEndToEndTest, TonesReachTheObserverAndAReleasedDetectorComesBackReset) {
    // Ringback (2 s on, 4 s off) is complete after one cycle; busy after a
    // couple of cadences; keys of 60 ms.
    std::vector<Telvaro::Test::SoxSegment> vSegments = {soxTone(2.0, {440, 480}, -19), soxSilence(4.0),
                                                        soxTone(2.0, {440, 480}, -19), soxSilence(0.5)};
    for (const auto& s : busyCadences(3)) vSegments.push_back(s);
    for (const std::vector<double>& vKey : {std::vector<double>{770, 1336}, std::vector<double>{852, 1477}}) {
        vSegments.push_back(soxTone(0.06, vKey, -15));
        vSegments.push_back(soxSilence(0.1));
    }
    vSegments.push_back(soxSilence(0.3));
    const std::vector<unsigned char> vAudio = Telvaro::Test::soxG711(vSegments, "u-law");
    ASSERT_FALSE(vAudio.empty()) << "sox failed";
    const std::vector<unsigned char> vBusy = Telvaro::Test::soxG711(busyCadences(3), "u-law");
    ASSERT_FALSE(vBusy.empty()) << "sox failed";

    ASSERT_EQ(0, MediaEngineLoader::load(s_szFactoryPlugin, TSHandle<ROConfiguration>(new TrieConfiguration()), m_pEngine))
        << m_capture.dump();
    EXPECT_EQ(1u, factory().getPooledCount("us"));  // preloaded
    ASSERT_TRUE(m_pEngine->start());
    ASSERT_TRUE(dynamic_cast<WaitableStartTask&>(*m_pEngine).waitForStart(ACE_Time_Value(20)));

    TSHandle<KorvaniBChannel> hChannel;
    KorvaniBoardManager::getInstance().getBChannelByName(hChannel, "VgwSpan[1]:3");
    ASSERT_FALSE(hChannel.isNull());

    Heard first;
    FactoryCall call;
    std::thread::id callerThread;
    std::thread opener([&]() {
        callerThread = std::this_thread::get_id();
        call.open(*m_pEngine, "VgwSpan[1]:3", "call-1", first, {"ringing", "busy", "dtmfs"});
    });
    opener.join();
    ASSERT_TRUE(waitFor([&]() { return hChannel->hasObservers(); })) << m_capture.dump();
    EXPECT_EQ(0u, factory().getPooledCount("us"));  // the preloaded detector serves the call

    hChannel->playReceived(vAudio);
    for (const char* szStart : {"ringing", "busy", "dtmf 5", "dtmf 9"}) EXPECT_TRUE(first.waitFor(szStart)) << szStart;
    const std::vector<std::string> vStarts = first.starts();
    auto at = [&](const char* in_sz) { return std::find(vStarts.begin(), vStarts.end(), in_sz) - vStarts.begin(); };
    EXPECT_LT(at("ringing"), at("busy"));
    EXPECT_LT(at("busy"), at("dtmf 5"));
    EXPECT_LT(at("dtmf 5"), at("dtmf 9"));
    for (const std::string& str : vStarts) {
        EXPECT_TRUE(str == "ringing" || str == "busy" || str.compare(0, 5, "dtmf ") == 0) << str;
    }
    {
        std::lock_guard<std::mutex> lock(first.m_mutex);
        EXPECT_EQ(0u, first.m_setThreads.count(callerThread));
        EXPECT_EQ(0u, first.m_setThreads.count(std::this_thread::get_id()));
    }

    // Released: the endpoint goes back to the engine's pool, the detector to
    // the factory's.
    std::thread closer([&]() { call.close(); });
    closer.join();
    ASSERT_TRUE(waitFor([&]() { return !hChannel->hasObservers(); }));
    ASSERT_TRUE(waitFor([&]() { return idle(); })) << m_capture.dump();
    EXPECT_EQ(1u, factory().getPooledCount("us"));
    const std::size_t uiHeardBefore = first.starts().size();

    // The next call on the channel gets that detector back, reset: busy
    // reaches the new observer only.
    Heard second;
    FactoryCall next;
    std::thread reopener([&]() { next.open(*m_pEngine, "VgwSpan[1]:3", "call-2", second, {"busy"}); });
    reopener.join();
    ASSERT_TRUE(waitFor([&]() { return hChannel->hasObservers(); }));
    EXPECT_EQ(0u, factory().getPooledCount("us"));
    hChannel->playReceived(vBusy);
    EXPECT_TRUE(second.waitFor("busy"));
    std::thread closer2([&]() { next.close(); });
    closer2.join();
    ASSERT_TRUE(waitFor([&]() { return !hChannel->hasObservers(); }));
    ASSERT_TRUE(waitFor([&]() { return idle(); }));
    EXPECT_EQ(uiHeardBefore, first.starts().size());
    EXPECT_EQ(std::vector<std::string>{"busy"}, second.starts());
    EXPECT_EQ(1u, factory().getPooledCount("us"));
}

} // namespace
