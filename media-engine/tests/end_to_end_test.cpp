// The board media engine end to end in one process: the host loads the
// plug-in by name, configures it on simulated spans and an analog line and
// starts it; a call side on its own thread opens an endpoint on a B-channel;
// the simulator plays mu-law audio made by sox (ringback, busy, DTMF) into
// the channel and the endpoint's tone detector (the test double of the
// factory's detectors) reports the tones through the proxies to an
// observer, on the board's thread; audio the endpoint plays comes out of
// the channel unchanged; peer data reaches the peer endpoint; releasing
// the call resets the detector and puts the endpoint back into the pool.
#include "KorvaniMediaEngine.h"
#include "MediaEngineTestSupport.h"

#include <CountedPeer.h>

#include <LogCapture.h>
#include <TempDir.h>

#include <telvaro/TrieConfiguration.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

using namespace Telvaro;
using namespace Telvaro::Media::Host;
using Telvaro::Test::LogCapture;

namespace {

const char* const s_szPlugin = "voxmantle-KorvaniMediaEngine";

// Runs sox (no shell) to make in_strSpec's tone as raw mu-law at 8 kHz.
std::vector<unsigned char> soxTone(const Telvaro::Test::TempDir& in_dir, const std::string& in_strName,
                                   const std::vector<std::string>& in_vSynth) {
    const std::string strFile = in_dir.str() + "/" + in_strName + ".ul";
    std::vector<std::string> vArgs = {"sox", "-R", "-n", "-r", "8000", "-c", "1", "-e", "u-law", "-b", "8", "-t", "raw",
                                      strFile, "synth"};
    vArgs.insert(vArgs.end(), in_vSynth.begin(), in_vSynth.end());
    vArgs.push_back("vol");
    vArgs.push_back("0.4");
    std::vector<char*> vArgv;
    for (auto& str : vArgs) vArgv.push_back(str.data());
    vArgv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp("sox", vArgv.data());
        ::_exit(127);
    }
    int iStatus = 0;
    if (pid < 0 || ::waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0) return {};
    std::ifstream in(strFile, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<unsigned char> silence(double in_dSeconds) {
    return std::vector<unsigned char>(static_cast<std::size_t>(in_dSeconds * 8000), 0xFF);
}

bool contains(const std::vector<unsigned char>& in_vHay, const std::vector<unsigned char>& in_vNeedle) {
    return std::search(in_vHay.begin(), in_vHay.end(), in_vNeedle.begin(), in_vNeedle.end()) != in_vHay.end();
}

template <class F>
bool waitUntil(F in_condition, std::chrono::seconds in_timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + in_timeout;
    while (!in_condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The call side's callback: peer data that reached its endpoint.
class PeerDataCallback : public MediaEndpointCallback {
public:
    void onEndpointEvent(const MediaEndpointProcessorEvent& in_event) override {
        auto* pData = dynamic_cast<const PeerDataReceivedEvent*>(&in_event);
        if (pData == nullptr) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vPayloads.push_back(pData->getPeerData().getPayload());
    }
    std::vector<std::string> payloads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vPayloads;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_vPayloads;
};

// A call's side of the engine: everything it holds, made and dropped on
// its own thread.
struct CallSide {
    std::unique_ptr<MediaEngineEndpointNoT> pEndpoint;
    std::unique_ptr<MediaEndpointProcessor> pProcessor;
    std::unique_ptr<MediaEndpointProcessor::SignalDetector> pDetector;
    std::unique_ptr<MediaEndpointProcessor::Player> pPlayer;
    LimitedObjPtr<MediaEndpointProcessor::Observer> key;

    void open(MediaEngine& in_engine, const char* in_szEptId, const char* in_szCallId, MediaEndpointCallback* in_pCallback,
              MediaEngineTest::SharedEvents* in_pEvents) {
        pEndpoint.reset(in_engine.newEngineEndpoint(in_szCallId, 0, in_pCallback, nullptr, in_szEptId));
        pProcessor.reset(in_engine.getEndpointProcessor(in_szEptId, in_szCallId));
        if (in_pEvents != nullptr) {
            pDetector.reset(pProcessor->getSignalDetector());
            key = pDetector->addObserver(new MediaEngineTest::EventCollector(*in_pEvents));
            for (const char* szSignal : {"ringback", "busy", "dtmfs"}) pDetector->startDetection(szSignal, key);
        }
        pPlayer.reset(pProcessor->getPlayer());
        pEndpoint->start(MediaEndpoint::eDIR_BOTH);
    }
    void close() {
        pPlayer.reset();
        pDetector.reset();
        pProcessor.reset();
        pEndpoint.reset();
    }
};

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        KorvaniBoardManager::getInstance().resetForTest();
        MediaEngineTest::configureSpan(1, "na");
        MediaEngineTest::configureSpan(2, "na");
        MediaEngineTest::configureLine("fxo-1", "na");
        ToneDetectorSource::install(&m_source);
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
        ToneDetectorSource::install(nullptr);
        KorvaniBoardManager::getInstance().resetForTest();
    }
    KorvaniMediaEngine& engine() { return dynamic_cast<KorvaniMediaEngine&>(*m_pEngine); }

    LogCapture m_capture;
    MediaEngineTest::TestDetectorSource m_source;
    MediaEngine* m_pEngine = nullptr;
    std::string m_strOldPath;
};

TEST_F(EndToEndTest, TheLoaderOpensOnlyThisProjectsPluginsByName) {
    const TSHandle<ROConfiguration> hConfig(new TrieConfiguration());
    for (const char* szName : {"../voxmantle-KorvaniMediaEngine", "other-engine", "voxmantle-../x", ""}) {
        MediaEngine* pEngine = nullptr;
        EXPECT_EQ(-1, MediaEngineLoader::load(szName, hConfig, pEngine)) << szName;
        EXPECT_EQ(nullptr, pEngine);
    }
    EXPECT_TRUE(m_capture.contains("voxmantle.media.hostmedia.MediaEngineLoader", "other-engine: not a plug-in of this project"));
    // A configuration that fails still hands the engine over.
    m_source.refuse("na");
    MediaEngine* pEngine = nullptr;
    EXPECT_EQ(-1, MediaEngineLoader::load(s_szPlugin, hConfig, pEngine));
    EXPECT_NE(nullptr, pEngine);
    delete pEngine;
}

TEST_F(EndToEndTest, TonesPlayedIntoAChannelReachTheObserverAndPlayedAudioLeavesUnchanged) {
    Telvaro::Test::TempDir dir;
    const std::vector<unsigned char> vRingback = soxTone(dir, "ringback", {"1.0", "sine", "440", "sine", "mix", "480"});
    const std::vector<unsigned char> vBusy = soxTone(dir, "busy", {"0.5", "sine", "480", "sine", "mix", "620"});
    const std::vector<unsigned char> vFive = soxTone(dir, "five", {"0.2", "sine", "770", "sine", "mix", "1336"});
    const std::vector<unsigned char> vNine = soxTone(dir, "nine", {"0.2", "sine", "852", "sine", "mix", "1477"});
    ASSERT_EQ(8000u, vRingback.size()) << "sox failed";
    ASSERT_FALSE(vBusy.empty() || vFive.empty() || vNine.empty());

    ASSERT_EQ(0, MediaEngineLoader::load(s_szPlugin, TSHandle<ROConfiguration>(new TrieConfiguration()), m_pEngine))
        << m_capture.dump();
    ASSERT_TRUE(m_pEngine->start());
    ASSERT_TRUE(dynamic_cast<WaitableStartTask&>(*m_pEngine).waitForStart(ACE_Time_Value(20)));

    TSHandle<KorvaniBChannel> hA, hB;
    KorvaniBoardManager::getInstance().getBChannelByName(hA, "VgwSpan[1]:3");
    KorvaniBoardManager::getInstance().getBChannelByName(hB, "fxo-1:1");
    ASSERT_FALSE(hA.isNull() || hB.isNull());
    hA->recordTransmitted(true);

    MediaEngineTest::SharedEvents events;
    PeerDataCallback peerCallback;
    CallSide callA, callB;
    std::thread::id callerThread;
    std::thread caller([&]() {
        callerThread = std::this_thread::get_id();
        callA.open(*m_pEngine, "VgwSpan[1]:3", "call-A", nullptr, &events);
        callB.open(*m_pEngine, "fxo-1:1", "call-B", &peerCallback, nullptr);
        // A hears B: A's peer proxy is handed B's.
        CallLogger logger("voxmantle.test.e2e");
        std::unique_ptr<Peer> pPeerOfA(engine().getProxyPeer("VgwSpan[1]:3", "call-A", logger));
        EndpointProperties properties;
        pPeerOfA->connectPeer(engine().getProxyPeer("fxo-1:1", "call-B", logger), properties);
    });
    caller.join();
    ASSERT_TRUE(waitUntil([&]() { return hA->hasObservers() && hB->hasObservers(); })) << m_capture.dump();

    // The far end plays call progress and digits.
    std::vector<unsigned char> vPlayed;
    for (const auto* pPart : {&vRingback, &vBusy, &vFive, &vNine}) {
        const std::vector<unsigned char> vGap = silence(0.2);
        vPlayed.insert(vPlayed.end(), pPart->begin(), pPart->end());
        vPlayed.insert(vPlayed.end(), vGap.begin(), vGap.end());
    }
    hA->playReceived(vPlayed);
    for (const char* szEvent : {"start ringback", "end ringback", "start busy", "end busy", "start dtmf_5", "end dtmf_5",
                                "start dtmf_9", "end dtmf_9"}) {
        EXPECT_TRUE(events.waitFor(szEvent)) << szEvent;
    }
    EXPECT_EQ((std::vector<std::string>{"start ringback", "end ringback", "start busy", "end busy", "start dtmf_5",
                                         "end dtmf_5", "start dtmf_9", "end dtmf_9"}),
              events.events());
    {
        std::lock_guard<std::mutex> lock(events.m_mutex);
        EXPECT_EQ(0u, events.m_setThreads.count(callerThread));
    }

    // The endpoint plays: the channel transmits exactly those octets.
    std::vector<unsigned char> vPattern(800);
    for (std::size_t i = 0; i < vPattern.size(); ++i) vPattern[i] = static_cast<unsigned char>(i * 7 + 1);
    ASSERT_TRUE(dynamic_cast<EndpointProcessorProxyNoT::PlayerProxyImpl&>(*callA.pPlayer)
                    .playAudio(vPattern.data(), static_cast<unsigned long>(vPattern.size())));
    std::vector<unsigned char> vSent;
    EXPECT_TRUE(waitUntil([&]() {
        const std::vector<unsigned char> vMore = hA->takeTransmitted();
        vSent.insert(vSent.end(), vMore.begin(), vMore.end());
        return contains(vSent, vPattern);
    }));

    // A named DTMF tone played by the endpoint: what the channel transmits,
    // heard back through a channel's receive side, is that digit.
    ASSERT_TRUE(callA.pPlayer->play("dtmf_5", ACE_Time_Value(0, 200000)));
    std::vector<unsigned char> vTone;
    EXPECT_TRUE(waitUntil([&]() {
        const std::vector<unsigned char> vMore = hA->takeTransmitted();
        vTone.insert(vTone.end(), vMore.begin(), vMore.end());
        // 200 ms at 8 kHz; a few samples near zero code as silence.
        return std::count_if(vTone.begin(), vTone.end(), [](unsigned char c) { return c != 0xFF; }) >= 1500;
    }));
    {
        std::lock_guard<std::mutex> lock(events.m_mutex);
        events.m_vecEvents.clear();
    }
    vTone.insert(vTone.end(), 1600, 0xFF);
    hA->playReceived(vTone);
    EXPECT_TRUE(events.waitFor("end dtmf_5")) << m_capture.dump();
    EXPECT_EQ((std::vector<std::string>{"start dtmf_5", "end dtmf_5"}), events.events());
    // Other names, no duration or one past the bound: refused at once.
    EXPECT_FALSE(callA.pPlayer->play("ringback", ACE_Time_Value(1)));
    EXPECT_FALSE(callA.pPlayer->play("dtmf_5", ACE_Time_Value::zero));
    EXPECT_FALSE(callA.pPlayer->play(
        "dtmf_5", ACE_Time_Value(0, (EndpointProcessorProxyNoT::PlayerProxyImpl::s_ulMaxToneMs + 1) * 1000)));
    EXPECT_FALSE(callA.pPlayer->play(nullptr, ACE_Time_Value(1)));

    // Peer data sent for A reaches B's call side.
    PeerData data("hello B");
    EXPECT_TRUE(m_pEngine->sendPeerData(*callA.pEndpoint, MediaEndpoint::eDIR_BOTH, data));
    data.setPayload("changed after the call");
    EXPECT_TRUE(waitUntil([&]() { return !peerCallback.payloads().empty(); }));
    EXPECT_EQ(std::vector<std::string>{"hello B"}, peerCallback.payloads());

    // A's detector heard the played audio unchanged.
    const std::vector<MediaEngineTest::TestToneDetector*> vDetectors = m_source.detectors();
    const auto iteA = std::find_if(vDetectors.begin(), vDetectors.end(), [&](MediaEngineTest::TestToneDetector* in_p) {
        return contains(in_p->written(), vRingback);
    });
    ASSERT_NE(vDetectors.end(), iteA);
    EXPECT_TRUE(contains((*iteA)->written(), vNine));

    // Releasing both calls: devices stop, endpoints go back to the pool, the
    // detector goes back reset (its observers gone).
    std::thread closer([&]() {
        callA.close();
        callB.close();
    });
    closer.join();
    ASSERT_TRUE(waitUntil([&]() { return !hA->hasObservers() && !hB->hasObservers(); }));
    ASSERT_TRUE(waitUntil([&]() {
        return MediaEngineTest::onEngineTask(engine().getServerQueue(), [&]() {
            return engine().getNumEndpointsInUse() == 0 && engine().getObjectPool().getNumObjNotInPool() == 0;
        });
    })) << m_capture.dump();
    for (auto* pDetector : vDetectors) EXPECT_EQ(0u, pDetector->observerCount());
    EXPECT_EQ(m_source.requests().size(), m_source.returned());
}

// connectPeer hands its peer over: the call side keeps no reference, and the
// engine task (which takes the event, keeps the peer and drops the one before)
// is its only owner from then on.  A reference left on the caller's thread
// would change the peer's unlocked count while the task changes it.
TEST_F(EndToEndTest, EachPeerHandedToAnEndpointIsDeletedOnceWhileTheEngineTaskTakesThem) {
    ASSERT_EQ(0, MediaEngineLoader::load(s_szPlugin, TSHandle<ROConfiguration>(new TrieConfiguration()), m_pEngine))
        << m_capture.dump();
    ASSERT_TRUE(m_pEngine->start());
    ASSERT_TRUE(dynamic_cast<WaitableStartTask&>(*m_pEngine).waitForStart(ACE_Time_Value(20)));

    constexpr int kPeers = 10000;
    // Each peer's count: 1 while it lives, 0 once deleted (-1: deleted twice).
    std::unique_ptr<std::atomic<int>[]> aAlive(new std::atomic<int>[kPeers]());
    std::thread caller([&]() {
        CallSide call;
        call.open(*m_pEngine, "VgwSpan[1]:3", "call-A", nullptr, nullptr);
        CallLogger logger("voxmantle.test.e2e");
        std::unique_ptr<Peer> pPeer(engine().getProxyPeer("VgwSpan[1]:3", "call-A", logger));
        const EndpointProperties properties;
        for (int i = 0; i < kPeers; ++i)
            pPeer->connectPeer(new Telvaro::Test::CountedPeer<std::atomic<int>>(aAlive[i]), properties);
        pPeer->disconnectPeer();
        pPeer.reset();
        call.close();
    });
    caller.join();
    const auto alive = [&]() {
        int iCount = 0;
        for (int i = 0; i < kPeers; ++i) iCount += aAlive[i].load();
        return iCount;
    };
    EXPECT_TRUE(waitUntil([&]() { return alive() <= 0; })) << alive() << " peers alive";
    // Every event taken: nothing is deleted later.
    ASSERT_TRUE(MediaEngineTest::onEngineTask(engine().getServerQueue(), []() { return true; }));
    std::vector<int> vWrong;
    for (int i = 0; i < kPeers; ++i)
        if (aAlive[i].load() != 0) vWrong.push_back(i);
    EXPECT_TRUE(vWrong.empty()) << vWrong.size() << " peers not deleted exactly once, the first " << vWrong.front()
                                << " with count " << aAlive[vWrong.front()].load() << " (1: never, -1: twice)";
}

} // namespace
