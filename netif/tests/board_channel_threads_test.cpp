// Detector threads report while the network interface's thread stops the
// channel: every detector report becomes exactly one channel event at the
// network interface, the channel's machine only ever runs on the network
// interface's thread, and nothing reaches a channel that is gone.  Meant to
// run under ThreadSanitizer as well.
#include "TestBoardChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

TEST(BoardChannelThreads, DetectorReportsWhileTheChannelStops) {
    SimGatewayNetIf netif;
    SimMediaEngine media;
    Logger logger("voxmantle.test.netif.threads");
    ASSERT_TRUE(netif.start());
    const char* const szChannel = "span4:9";
    const int kRounds = 30;
    const int kDetectorThreads = 3;
    std::atomic<unsigned long> ulReached(0);

    for (int round = 0; round < kRounds; ++round) {
        std::unique_ptr<TestBoardChannel> pChannel;
        ASSERT_TRUE(netif.call([&] {
            pChannel.reset(new TestBoardChannel(netif, &media, szChannel, false, logger));
            netif.attachChannel(szChannel, pChannel.get());
            pChannel->configure(TSHandle<ROConfiguration>());
            pChannel->initialize();
            pChannel->m_fbAlarmed = false;
            pChannel->m_strTelvaroCallId = "call-" + std::to_string(round);
            pChannel->moveTo("IDLE");
            pChannel->makeCall(ParameterTrie());
            pChannel->startProgressToneDetection();
        }));
        std::atomic<bool> bStop(false);
        std::vector<std::thread> detectors;
        for (int t = 0; t < kDetectorThreads; ++t)
            detectors.emplace_back([&, t] {
                const char* const signals[] = {"busy", "sit", "reorder", "ringing"};
                unsigned long n = 0;
                while (!bStop.load()) {
                    ulReached += media.injectSignal(szChannel, signals[(n + t) % 4],
                                                    Media::Signal::Detector::Event::eSIGNAL_START, n);
                    ++n;
                }
            });
        // Let some reports through, then stop the channel under the
        // detectors' feet: the drop stops detection, FINAL releases the
        // rest, and the channel goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(netif.call([&] { pChannel->dropCall(); }));
        ASSERT_TRUE(netif.call([&] { pChannel->moveTo("FINAL"); }));
        ASSERT_TRUE(netif.call([&] {
            netif.detachChannel(szChannel);
            pChannel.reset();
        }));
        bStop = true;
        for (std::thread& detector : detectors) detector.join();
        EXPECT_EQ(0u, media.liveDetectors());
        EXPECT_EQ(0u, media.liveProcessors());
    }
    netif.stop();
    // No lost report: one channel event per observer reached.
    EXPECT_EQ(ulReached.load(), netif.getChannelEventCount());
    EXPECT_EQ(netif.getChannelEventCount(), netif.getDeliveredCount() + netif.getDroppedCount());
    EXPECT_GT(netif.getDeliveredCount(), 0u);
}

} // namespace
