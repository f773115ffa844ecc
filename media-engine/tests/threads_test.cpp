// Threads: the board's clock thread delivers packets to running devices
// while call sides on four threads open and close calls, drive detectors
// through their proxies and send peer data; afterwards every endpoint is
// back in the pool, every detector back in the factory and no channel has
// an observer left.  Meant for ThreadSanitizer as much as for the counts.
#include "KorvaniMediaEngine.h"
#include "MediaEngineTestSupport.h"

#include <telvaro/TrieConfiguration.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace Telvaro;
using namespace Telvaro::Media::Host;

namespace {

// Polls in_condition every 5 ms and returns true as soon as it holds, or false once 30 s have
// passed without it holding. Callers either assert on the result or count only the successful
// waits.
template <class F>
bool threadsWaitUntil(F in_condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!in_condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(EngineThreadsTest, CallsOpenAndCloseOnManyThreadsWhileTheBoardDeliversPackets) {
    KorvaniBoardManager::getInstance().resetForTest();
    MediaEngineTest::configureSpan(1, "na");
    MediaEngineTest::TestDetectorSource source;
    ToneDetectorSource::install(&source);
    std::unique_ptr<KorvaniMediaEngine> pEngine(new KorvaniMediaEngine());
    ASSERT_TRUE(static_cast<MediaEngine&>(*pEngine).configure(TSHandle<ROConfiguration>(new TrieConfiguration())));
    ASSERT_TRUE(pEngine->start());
    ASSERT_TRUE(pEngine->waitForStart(ACE_Time_Value(20)));

    // Tone on every channel the threads use, for longer than the test.
    std::vector<unsigned char> vTone(8000 * 30);
    for (std::size_t i = 0; i < vTone.size(); ++i) {
        const double dT = static_cast<double>(i) / 8000.0;
        vTone[i] = ::Media::Format::linear2ulaw(4000.0 * (std::sin(2.0 * M_PI * 440.0 * dT) + std::sin(2.0 * M_PI * 480.0 * dT)));
    }
    const int iThreads = 4;
    const int iCalls = 12;
    for (int t = 0; t < iThreads; ++t) {
        TSHandle<KorvaniBChannel> h;
        // Thread t owns channel "VgwSpan[1]:<t+1>", so no two threads open calls on the same
        // channel.
        KorvaniBoardManager::getInstance().getBChannelByName(h, ("VgwSpan[1]:" + std::to_string(t + 1)).c_str());
        ASSERT_FALSE(h.isNull());
        h->playReceived(vTone);
    }

    MediaEngineTest::SharedEvents events;
    std::atomic<int> iStarted{0};
    std::vector<std::thread> vThreads;
    for (int t = 0; t < iThreads; ++t) {
        // Engine, events and counter are shared by reference across threads; only t is captured by
        // value.
        vThreads.emplace_back([&, t]() {
            const std::string strEpt = "VgwSpan[1]:" + std::to_string(t + 1);
            TSHandle<KorvaniBChannel> hChannel;
            KorvaniBoardManager::getInstance().getBChannelByName(hChannel, strEpt.c_str());
            CallLogger logger("voxmantle.test.threads");
            for (int i = 0; i < iCalls; ++i) {
                const std::string strCall = "call-" + std::to_string(t) + "-" + std::to_string(i);
                // The four unique_ptrs are destroyed in reverse order at the end of each
                // iteration: peer, detector, processor, then endpoint.
                std::unique_ptr<MediaEngineEndpointNoT> pEndpoint(
                    pEngine->newEngineEndpoint(strCall.c_str(), 0, nullptr, nullptr, strEpt.c_str()));
                std::unique_ptr<MediaEndpointProcessor> pProcessor(
                    pEngine->getEndpointProcessor(strEpt.c_str(), strCall.c_str()));
                std::unique_ptr<MediaEndpointProcessor::SignalDetector> pDetector(pProcessor->getSignalDetector());
                auto key = pDetector->addObserver(new MediaEngineTest::EventCollector(events));
                pDetector->startDetection("ringback", key);
                std::unique_ptr<Peer> pPeer(pEngine->getProxyPeer(strEpt.c_str(), strCall.c_str(), logger));
                pEndpoint->start(MediaEndpoint::eDIR_BOTH);
                // Every other call waits for its device to run before it ends.
                if (i % 2 == 0 && threadsWaitUntil([&]() { return hChannel->hasObservers(); })) ++iStarted;
                pEngine->sendPeerData(*pEndpoint, MediaEndpoint::eDIR_BOTH, PeerData("x"));
                pDetector->stopDetection("ringback", key);
                pDetector->removeObserver(key);
            }
        });
    }
    for (auto& th : vThreads) th.join();
    EXPECT_EQ(iThreads * iCalls / 2, iStarted.load());

    // The counts are read by a task on the engine's server queue through onEngineTask, not from
    // this thread. The loop retries until releases still queued on the engine have run.
    ASSERT_TRUE(threadsWaitUntil([&]() {
        return MediaEngineTest::onEngineTask(pEngine->getServerQueue(), [&]() {
            return pEngine->getNumEndpointsInUse() == 0 && pEngine->getObjectPool().getNumObjNotInPool() == 0;
        });
    }));
    EXPECT_EQ(source.requests().size(), source.returned());
    for (int t = 0; t < iThreads; ++t) {
        TSHandle<KorvaniBChannel> h;
        KorvaniBoardManager::getInstance().getBChannelByName(h, ("VgwSpan[1]:" + std::to_string(t + 1)).c_str());
        EXPECT_FALSE(h->hasObservers()) << t;
    }
    pEngine->stop();
    pEngine->waitUntilDone();
    pEngine.reset();
    ToneDetectorSource::install(nullptr);
    KorvaniBoardManager::getInstance().resetForTest();
}

} // namespace
