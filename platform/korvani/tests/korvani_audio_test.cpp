// The board simulator's B-channel audio configuration, channels by name and
// the far end's audio (played into the receive side, recorded from the
// transmit side) on the 20 ms clock.
#include <korvani/Korvani.h>

#include <telvaro/pstn/KorvaniAnalogInterfaceConfig.h>
#include <telvaro/pstn/KorvaniAnalogInterfacePhysicalConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfaceConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfacePhysicalConfig.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Telvaro;

namespace {

// Resets the board manager before and after each test because getInstance hands every test the
// same manager, so spans, lines and observers from one test would otherwise carry into the next.
class AudioChannelTest : public ::testing::Test {
protected:
    void SetUp() override { KorvaniBoardManager::getInstance().resetForTest(); }
    void TearDown() override { KorvaniBoardManager::getInstance().resetForTest(); }
};

TEST_F(AudioChannelTest, ChannelsByNameSpanAndAnalogLine) {
    KorvaniBoardManager& manager = KorvaniBoardManager::getInstance();
    manager.configureInterface(3, 0);
    manager.configureAnalogLine("fxo-7");
    // Each row names a channel and whether the lookup should find it: span 3 answers for channels
    // 1 to 31 but not 32, span 4 was never configured, and the analog line answers for channels 0
    // and 1 and for its bare name, which reads as channel 0.
    struct Case {
        const char* szName;
        bool bFound;
    } const aCases[] = {{"VgwSpan[3]:1", true}, {"VgwSpan[3]:31", true}, {"VgwSpan[3]:32", false},
                        {"VgwSpan[4]:1", false}, {"fxo-7:1", true},      {"fxo-7:0", true},
                        {"fxo-7:2", false},       {"fxo-7", true},        {"", false}};
    for (const Case& c : aCases) {
        TSHandle<KorvaniBChannel> h;
        // The handle is new for each row, so a null handle after the call means the name was not
        // found.
        manager.getBChannelByName(h, c.szName);
        EXPECT_EQ(c.bFound, !h.isNull()) << c.szName;
    }
    // Only the analog line is listed here, not span 3's B-channels.
    std::vector<TSHandle<KorvaniAnalogBChannel>> vLines;
    ASSERT_TRUE(manager.getAnalogBChannels(vLines));
    ASSERT_EQ(1u, vLines.size());
    EXPECT_EQ("fxo-7", vLines[0]->getInterfaceName());
}

// getAudioConfig follows span, interface configuration, physical configuration and audio
// configuration in turn and fails at the first missing link, so each step below adds one link.
TEST_F(AudioChannelTest, AudioConfigurationFollowsTheInterfaceChain) {
    KorvaniBoardManager& manager = KorvaniBoardManager::getInstance();
    manager.configureInterface(1, 0);
    TSHandle<KorvaniSpan> hSpan;
    manager.getSpan(hSpan, 1u);
    TSHandle<KorvaniDigitalBChannel> hChannel;
    hSpan->getBChannel(hChannel, 12);
    LimitedObjPtr<const Pstn::KorvaniAudioConfig> pConfig;
    EXPECT_FALSE(hChannel->getAudioConfig(pConfig));  // no interface configuration
    // pInterface stays a raw pointer after the handle takes the object, so the test can still add
    // the physical configuration and compare identity at the end.
    auto* pInterface = new Pstn::KorvaniDigitalInterfaceConfig();
    hSpan->setInterfaceConfig(TSHandle<Pstn::InterfaceConfig>(pInterface));
    EXPECT_FALSE(hChannel->getAudioConfig(pConfig));  // no physical configuration
    TSHandle<Pstn::KorvaniDigitalInterfacePhysicalConfig> hPhysical(new Pstn::KorvaniDigitalInterfacePhysicalConfig());
    pInterface->setPhysicalConfig(TSHandle<Pstn::DigitalInterfacePhysicalConfig>(hPhysical));
    EXPECT_FALSE(hChannel->getAudioConfig(pConfig));  // no audio configuration
    auto* pAudio = new Pstn::KorvaniAudioConfig();
    pAudio->setToneSetName("na");
    pAudio->setVoicePacketSize(160);
    hPhysical->setAudioConfig(pAudio);
    // The channel was fetched before any configuration existed, so the lookup reads the chain at
    // call time rather than anything captured when the channel was obtained.
    ASSERT_TRUE(hChannel->getAudioConfig(pConfig));
    EXPECT_EQ("na", pConfig->getToneSetName());
    EXPECT_EQ(160u, pConfig->getVoicePacketSize());
    TSHandle<Pstn::InterfaceConfig> hBack;
    EXPECT_TRUE(hSpan->getInterfaceConfig(hBack));
    // The span hands back the very object it was given, not a copy.
    EXPECT_EQ(pInterface, &*hBack);
}

// Keeps what it receives and transmits a counter pattern.
class Endpoint : public KorvaniBChannel::ReceiveDataObserver, public KorvaniBChannel::TransmitDataObserver {
public:
    // Called on the clock thread while the test thread waits, so the append happens under the
    // mutex and then wakes waitForReceived.
    bool onReceivedData(const unsigned char* in_pData, unsigned long in_ulSize, unsigned long,
                        const ::Media::Format&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vReceived.insert(m_vReceived.end(), in_pData, in_pData + in_ulSize);
        m_cond.notify_all();
        return true;
    }
    bool onTransmitData(unsigned char* out_pData, unsigned long in_ulSize, unsigned long&, ::Media::Format&) override {
        // Fills every requested packet with a running counter that wraps from 255 to 0, so the
        // recorded transmit stream must read 0, 1, 2 and so on, with nothing lost or repeated.
        for (unsigned long i = 0; i < in_ulSize; ++i) out_pData[i] = static_cast<unsigned char>(m_ucNext++);
        return true;
    }
    // Waits up to 10 s and returns a copy of whatever has arrived, even if it is short of
    // in_szBytes; callers check the size themselves.
    std::vector<unsigned char> waitForReceived(std::size_t in_szBytes) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::seconds(10), [&]() { return m_vReceived.size() >= in_szBytes; });
        return m_vReceived;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<unsigned char> m_vReceived;
    unsigned char m_ucNext = 0;  // clock thread only
};

TEST_F(AudioChannelTest, PlayedOctetsArriveInWholePacketsAndTransmittedOnesAreRecorded) {
    KorvaniBoardManager& manager = KorvaniBoardManager::getInstance();
    manager.configureAnalogLine("fxo-1");
    TSHandle<KorvaniBChannel> hChannel;
    manager.getBChannelByName(hChannel, "fxo-1:1");
    ASSERT_FALSE(hChannel.isNull());
    // The pattern repeats every 200 octets rather than every packet, so no two of the played
    // packets have the same contents.
    std::vector<unsigned char> vPlayed(400);
    for (std::size_t i = 0; i < vPlayed.size(); ++i) vPlayed[i] = static_cast<unsigned char>(i % 200);
    hChannel->playReceived(vPlayed);
    // Nothing is consumed before the clock starts, so all 400 octets are still pending.
    EXPECT_EQ(400u, hChannel->getPendingPlayback());
    // Recording is switched on before the clock starts so that the first transmitted packet, which
    // starts at counter 0, is recorded; the final loop compares octet i with i and relies on that.
    hChannel->recordTransmitted(true);
    Endpoint endpoint;
    KorvaniBChannel::ObserversBundle bundle;
    bundle.m_pReceiveData = &endpoint;
    bundle.m_pTransmitData = &endpoint;
    ASSERT_TRUE(hChannel->registerObservers(bundle, false));
    ASSERT_TRUE(manager.start());
    // With 160-octet packets, 400 played octets fill two packets and 80 octets of a third, so 480
    // octets cover every packet that carries played audio.
    const std::vector<unsigned char> vReceived = endpoint.waitForReceived(480);
    ASSERT_GE(vReceived.size(), 480u);
    EXPECT_EQ(vPlayed, std::vector<unsigned char>(vReceived.begin(), vReceived.begin() + 400));
    // The third packet is padded with mu-law silence.
    EXPECT_EQ(std::vector<unsigned char>(80, 0xFF), std::vector<unsigned char>(vReceived.begin() + 400, vReceived.begin() + 480));
    hChannel->unregisterObservers(bundle, false);
    manager.stop();
    // Taken after the clock has stopped, so the recorded stream no longer grows while it is
    // checked.
    const std::vector<unsigned char> vSent = hChannel->takeTransmitted();
    ASSERT_GE(vSent.size(), 480u);
    // Only whole packets are recorded.
    EXPECT_EQ(0u, vSent.size() % KorvaniBChannel::PACKET_OCTETS);
    for (std::size_t i = 0; i < vSent.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(i), vSent[i]) << i;
    // Every played octet was sent, leaving nothing queued.
    EXPECT_EQ(0u, hChannel->getPendingPlayback());
}

} // namespace
