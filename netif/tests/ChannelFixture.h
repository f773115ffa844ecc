// Test support: a configured TestBoardChannel on a network interface driven
// by hand, with a simulated media engine and a log capture made before the
// channel (so that the channel's call logger sees every level).
#ifndef NETIF_TESTS_CHANNELFIXTURE_H
#define NETIF_TESTS_CHANNELFIXTURE_H

#include "TestBoardChannel.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace Telvaro {
namespace Test {

class ChannelFixture : public ::testing::Test {
protected:
    static constexpr const char* kChannel = "span1:5";

    void SetUp() override { makeChannel(false); }
    void TearDown() override {
        netif.detachChannel(kChannel);
        channel.reset();
    }

    // The channel's events reach it through the network interface.
    void makeChannel(bool in_bNetworkSide, KorvaniMediaEngine* in_pEngine = nullptr) {
        netif.detachChannel(kChannel);
        channel.reset();
        channel.reset(new TestBoardChannel(netif, in_pEngine ? in_pEngine : &media, kChannel, in_bNetworkSide, logger));
        netif.attachChannel(kChannel, channel.get());
        ASSERT_TRUE(channel->configure(TSHandle<ROConfiguration>()));
    }
    // INITIAL, initialize, the alarm state known (not alarmed), IDLE.
    void toIdle() {
        ASSERT_TRUE(channel->initialize());
        channel->m_fbAlarmed = false;
        channel->m_strTelvaroCallId = "call-1";
        ASSERT_TRUE(channel->moveTo("IDLE"));
        ASSERT_EQ("IDLE", channel->state());
    }
    // An offered call accepted with the ring type, the channel playing its
    // own in-band audio or not.
    void toCallAccepted(RingType in_eRing, bool in_bLocalAudio) {
        toIdle();
        ASSERT_TRUE(channel->moveTo("CALL_OFFERED"));
        channel->m_fbLocalInbandAudio = in_bLocalAudio;
        ASSERT_TRUE(channel->acceptCall(in_eRing));
    }
    void clearAll() {
        channel->journal.clear();
        netif.clearReports();
        media.clearJournal();
        capture.clear();
    }
    bool called(const std::string& in_str) const {
        return std::find(channel->journal.begin(), channel->journal.end(), in_str) != channel->journal.end();
    }
    std::vector<int> reports() const { return netif.getReportTypes(kChannel); }
    std::string playing() const { return media.playing(kChannel); }

    LogCapture capture;
    SimGatewayNetIf netif;
    SimMediaEngine media;
    Logger logger{"voxmantle.test.netif"};
    std::unique_ptr<TestBoardChannel> channel;
};

} // namespace Test
} // namespace Telvaro

#endif
