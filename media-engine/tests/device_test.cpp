// The real-time B-channel device against a simulated B-channel: the board
// callbacks are called directly (the simulator's clock is not running), so
// each case sees exactly the packets it makes.
#include "KorvaniMediaEndpointDeviceImpl.h"
#include "MediaEngineTestSupport.h"

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <thread>

using namespace Telvaro;
using namespace Telvaro::Media::Host;
using Telvaro::Test::LogCapture;

namespace {

// Records what the device hands it and what it is asked for.
class DeviceObserverDouble : public EndpointRealTime::Device::Observer {
public:
    // Appends each digit so a case can check the order digits arrived in, but keeps only the last
    // flag and value; it always answers true, so a refused DTMF in these cases comes from the
    // device, not from this double.
    bool onDtmf(char in_cDigit, bool in_bFlag, unsigned long in_ulValue) override {
        m_strDigits += in_cDigit;
        m_bLastFlag = in_bFlag;
        m_ulLastValue = in_ulValue;
        return true;
    }
    // The device calls this once per completed stop, including a stop whose unregistrations the
    // board refused; the restart case expects it to reach 2 after two stops.
    void onStopCompleted() override { ++m_iStopsCompleted; }
    std::string m_strDigits;
    bool m_bLastFlag = false;
    unsigned long m_ulLastValue = 0;
    int m_iStopsCompleted = 0;
};

// A receive driven object that pulls into a buffer of a chosen capacity.
class PullingRx : public EndpointRealTime::DrivenRealTimeObjectRx {
public:
    // The buffer is sized, and zero-filled, to in_ulCapacity bytes, so a case controls whether the
    // device's packet fits.
    PullingRx(EndpointRealTime::Device& in_device, unsigned long in_ulCapacity)
        : m_device(in_device), m_vecBuffer(in_ulCapacity) {}
    // ulSize goes in as the capacity and comes back as the size pulled; a packet is kept only on
    // success, while the timestamp is recorded either way.
    bool drive() override {
        unsigned long ulSize = m_vecBuffer.size();
        unsigned long ulTimestamp = 0;
        m_bLastResult = m_device.pullAudio(m_vecBuffer.data(), ulSize, ulTimestamp, ::Media::Format());
        if (m_bLastResult) m_vecPackets.emplace_back(m_vecBuffer.begin(), m_vecBuffer.begin() + ulSize);
        m_ulLastTimestamp = ulTimestamp;
        return m_bLastResult;
    }
    EndpointRealTime::Device& m_device;
    std::vector<unsigned char> m_vecBuffer;
    std::vector<std::vector<unsigned char>> m_vecPackets;
    bool m_bLastResult = false;
    unsigned long m_ulLastTimestamp = 0;
};

// A transmit driven object that pushes a packet of a chosen size.
class PushingTx : public EndpointRealTime::DrivenRealTimeObjectTx {
public:
    // The size is chosen per case so a push can be made to match or miss the size the board asked
    // for.
    PushingTx(EndpointRealTime::Device& in_device, unsigned long in_ulSize) : m_device(in_device), m_ulSize(in_ulSize) {}
    bool drive() override {
        // Every byte is 0x42, the timestamp is 777 and the format is PCMA, so the board buffer
        // (0xEE) and its outputs show plainly whether the push was copied.
        std::vector<unsigned char> vec(m_ulSize, 0x42);
        ::Media::Format format;
        format.initFrom(::Media::Format::ePCMA);
        m_bLastResult = m_device.pushAudio(vec.data(), m_ulSize, 777, format);
        return m_bLastResult;
    }
    EndpointRealTime::Device& m_device;
    unsigned long m_ulSize;
    bool m_bLastResult = false;
};

// The board manager is a shared singleton, so it is reset before and after each case; each case
// then binds one device to channel 5 of a freshly configured A-law span 1.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        KorvaniBoardManager::getInstance().resetForTest();
        MediaEngineTest::configureSpan(1, "na", ::Media::Format::ePCMA);
        KorvaniBoardManager::getInstance().getBChannelByName(m_hChannel, "VgwSpan[1]:5");
        ASSERT_FALSE(m_hChannel.isNull());
        m_pDevice.reset(new KorvaniMediaEndpointDeviceImplRT("call-7", CallLogger("voxmantle.test.device")));
        ASSERT_TRUE(m_pDevice->initialize(m_hChannel));
    }
    void TearDown() override {
        // A case that left the device started is stopped first, which unregisters the device's
        // observers from the channel before the device is destroyed.
        if (m_pDevice && m_pDevice->is_started()) m_pDevice->stop();
        m_pDevice.reset();
        KorvaniBoardManager::getInstance().resetForTest();
    }

    // Built before SetUp makes the device's CallLogger, so that logger's DEBUG lines are captured.
    LogCapture m_capture;
    TSHandle<KorvaniBChannel> m_hChannel;
    std::unique_ptr<KorvaniMediaEndpointDeviceImplRT> m_pDevice;
    DeviceObserverDouble m_observer;
};

// The jitter buffer starts at one packet (160) and may grow to two (320); fields the channel does
// not fix, such as the adapt period preset to 99, are left as the caller set them.
TEST_F(DeviceTest, CachesTheChannelsFormatAndPacketSizeAndDerivesTheJitterBuffer) {
    EXPECT_EQ(160u, m_pDevice->getTxPacketSize());
    EXPECT_EQ(160u, m_pDevice->getRxPacketSize());
    EXPECT_EQ(::Media::Format::ePCMA, m_pDevice->getRxMediaFormat().getType());
    JitterBuffer::Config config;
    config.m_ulAdaptPeriodMs = 99;
    m_pDevice->getJitterBufferConfig(config);
    EXPECT_EQ(160u, config.m_ulInitialSize);
    EXPECT_EQ(320u, config.m_ulMaxSize);
    EXPECT_EQ(::Media::Format::ePCMA, config.m_format.getType());
    EXPECT_EQ(99u, config.m_ulAdaptPeriodMs);
    EXPECT_EQ(160u, config.m_ulPacketSize);
}

// A 160-byte packet holding 0..159 is offered once per capacity; capacities of 160 and 400 get
// exactly those 160 bytes with timestamp 3200, and 159 gets nothing.
TEST_F(DeviceTest, ReceivedPacketsArePulledWhileTheBoardsBufferIsLent) {
    // Exact capacity succeeds; one byte less is refused with nothing copied.
    struct Case {
        unsigned long ulCapacity;
        bool bAccepted;
    } const aCases[] = {{160, true}, {159, false}, {400, true}};
    for (const Case& c : aCases) {
        PullingRx rx(*m_pDevice, c.ulCapacity);
        m_pDevice->registerDrivenObjectRx(rx);
        std::vector<unsigned char> vecPacket(160);
        for (std::size_t i = 0; i < vecPacket.size(); ++i) vecPacket[i] = static_cast<unsigned char>(i);
        ::Media::Format format;
        format.initFrom(::Media::Format::ePCMA);
        // The board is told true even when the driven object's pull was refused.
        EXPECT_TRUE(m_pDevice->onReceivedData(vecPacket.data(), 160, 3200, format));
        EXPECT_EQ(c.bAccepted, rx.m_bLastResult) << c.ulCapacity;
        if (c.bAccepted) {
            ASSERT_EQ(1u, rx.m_vecPackets.size());
            EXPECT_EQ(vecPacket, rx.m_vecPackets[0]);
            EXPECT_EQ(3200u, rx.m_ulLastTimestamp);
        }
        // Unregistered before rx goes out of scope at the end of the iteration.
        m_pDevice->unregisterDrivenObjectRx();
    }
    // Only the 159-byte case trips the size check, so its text is logged once.
    EXPECT_EQ(1u, m_capture.count("", "inout_uiSize >= m_uiSize"));
}

TEST_F(DeviceTest, TransmitPacketsMustHaveTheSizeTheBoardAsked) {
    for (unsigned long ulSize : {160ul, 159ul}) {
        PushingTx tx(*m_pDevice, ulSize);
        m_pDevice->registerDrivenObjectTx(tx);
        std::vector<unsigned char> vecBoard(160, 0xEE);
        unsigned long ulTimestamp = 0;
        ::Media::Format format;
        // format starts default and is filled with PCMA only when the push is accepted.
        EXPECT_TRUE(m_pDevice->onTransmitData(vecBoard.data(), 160, ulTimestamp, format));
        if (ulSize == 160) {
            EXPECT_TRUE(tx.m_bLastResult);
            EXPECT_EQ(std::vector<unsigned char>(160, 0x42), vecBoard);
            EXPECT_EQ(777u, ulTimestamp);
            EXPECT_EQ(::Media::Format::ePCMA, format.getType());
        } else {
            EXPECT_FALSE(tx.m_bLastResult);
            // The 159-byte case is refused, so the board's buffer keeps its 0xEE bytes.
            EXPECT_EQ(std::vector<unsigned char>(160, 0xEE), vecBoard);  // untouched
        }
        m_pDevice->unregisterDrivenObjectTx();
    }
    EXPECT_EQ(1u, m_capture.count("", "in_uiSize == m_uiSize"));
}

// Each timeout drives the receive object once with a full 160-byte packet of A-law silence and
// advances the timestamp by one packet: two timeouts give 2 × 160 = 320.
TEST_F(DeviceTest, ReceiveTimeoutsFeedSilenceOfTheChannelsLawOnePacketAtATime) {
    PullingRx rx(*m_pDevice, 160);
    m_pDevice->registerDrivenObjectRx(rx);
    m_pDevice->onProcessTimeout();
    m_pDevice->onProcessTimeout();
    ASSERT_EQ(2u, rx.m_vecPackets.size());
    EXPECT_EQ(std::vector<unsigned char>(160, static_cast<unsigned char>(+::Media::Format::s_ucALAW_SILENCE)), rx.m_vecPackets[0]);
    EXPECT_EQ(160u, rx.m_vecPackets[0].size());
    EXPECT_EQ(320u, m_pDevice->getTimestamp());
    m_pDevice->unregisterDrivenObjectRx();
}

TEST_F(DeviceTest, StartRegistersThreeObserversAndStopCompletesAfterTheThirdConfirmation) {
    // A capture and device of its own, so only this device's DEBUG lines are checked.
    LogCapture capture;  // DEBUG lines of a logger made after it
    KorvaniMediaEndpointDeviceImplRT device("call-8", CallLogger("voxmantle.test.device2"));
    device.initialize(m_hChannel);
    // A stop on a device never started completes at once and is still true.
    EXPECT_TRUE(device.stop());  // never started: nothing asked of the board
    ASSERT_TRUE(device.start(m_observer));
    EXPECT_TRUE(device.is_started());
    EXPECT_TRUE(m_hChannel->hasObservers());
    // Start makes three registrations with the board; each confirmed unregistration counts one
    // down, logging 2, then 1, then completion.
    EXPECT_EQ(3u, device.getNbRegistrations());
    // The simulator confirms each unregistration on the caller's thread.
    ASSERT_TRUE(device.stop());
    EXPECT_FALSE(m_hChannel->hasObservers());
    EXPECT_EQ(1, m_observer.m_iStopsCompleted);
    EXPECT_EQ(0u, device.getNbRegistrations());
    EXPECT_TRUE(capture.contains("voxmantle.test.device2.device", "There are still : 2 active registrations "));
    EXPECT_TRUE(capture.contains("voxmantle.test.device2.device", "There are still : 1 active registrations "));
    EXPECT_TRUE(capture.contains("voxmantle.test.device2.device",
                                 "All unregistration from KorvaniBoardManager completed successfully."));
    // Stopped: it may start again.
    EXPECT_TRUE(device.start(m_observer));
    EXPECT_TRUE(device.stop());
    EXPECT_EQ(2, m_observer.m_iStopsCompleted);
}

// Each of the three refused unregistrations is logged and still counted down, so the stop
// completes once and is marked as failed.
TEST_F(DeviceTest, RefusedUnregistrationsAreCountedAndTheStopCompletesAsFailed) {
    ASSERT_TRUE(m_pDevice->start(m_observer));
    EXPECT_FALSE(m_pDevice->hasStopFailed());
    m_hChannel->setUnregistrationResult(false);
    ASSERT_TRUE(m_pDevice->stop());
    EXPECT_EQ(3u, m_capture.count("", "Failed to unregister device from KorvaniBoardManager"));
    EXPECT_EQ(1, m_observer.m_iStopsCompleted);
    EXPECT_TRUE(m_pDevice->hasStopFailed());
    EXPECT_EQ(0u, m_pDevice->getNbRegistrations());
    // With the stop completed, the device may be destroyed even though it failed.
    m_pDevice.reset();  // the owner may destroy it now
}

TEST_F(DeviceTest, AStartWhileTheStopIsPendingIsRefused) {
    ASSERT_TRUE(m_pDevice->start(m_observer));
    // Stands in for the board confirming one of the three unregistrations, leaving two pending.
    m_pDevice->onUnregistrationResult(false);  // one of three confirmations
    EXPECT_EQ(2u, m_pDevice->getNbRegistrations());
    // Start is refused while any registration is still counted; the failed check is logged.
    EXPECT_FALSE(m_pDevice->start(m_observer));
    EXPECT_TRUE(m_capture.contains("", "m_ulNbRegistrations == 0"));
}

TEST_F(DeviceTest, ConfirmationsFromASecondThreadAreReported) {
    ASSERT_TRUE(m_pDevice->start(m_observer));
    // Drive the count down by hand: the board confirms on two threads.
    m_pDevice->onUnregistrationResult(false);  // fixes this thread
    std::thread other([&]() { m_pDevice->onUnregistrationResult(false); });
    other.join();
    EXPECT_TRUE(m_capture.contains("voxmantle.KorvaniMediaEndpointDeviceImpl",
                                   "Thread safety issue detected. Method was called from thread (id:"));
    EXPECT_TRUE(m_capture.contains("", "verifyThreadID(m_unRegistrationThreadID)"));
}

TEST_F(DeviceTest, ARefusedRegistrationLeavesTheDeviceStopped) {
    // The channel already holds this device's observers: the board refuses.
    KorvaniBChannel::ObserversBundle bundle;
    bundle.m_pReceiveData = m_pDevice.get();
    ASSERT_TRUE(m_hChannel->registerObservers(bundle, false));
    EXPECT_FALSE(m_pDevice->start(m_observer));
    EXPECT_FALSE(m_pDevice->is_started());
    EXPECT_EQ(0u, m_pDevice->getNbRegistrations());
    EXPECT_TRUE(m_capture.contains("", "Can't register observers"));
    // Removes the bundle so the channel holds no leftover observers when the fixture tears down.
    m_hChannel->unregisterObservers(bundle, false);
}

// Type 0 configures directions 0, 1 and 2; direction 7 fails with an assertion, and type 5 is
// rejected as unsupported.
TEST_F(DeviceTest, CommandsConfigureTheDirectionTheyName) {
    MediaEndpointConfig config;
    struct Case {
        int iType;
        int iDirection;
        bool bResult;
        const char* szLog;
    } const aCases[] = {
        {0, 0, true, nullptr},
        {0, 2, true, nullptr},
        {0, 1, true, nullptr},
        {0, 7, false, "false && \"Unidentified direction\""},
        {5, 0, false, "Unsupported command: 5"},
    };
    for (const Case& c : aCases) {
        // Cleared so each case's log check sees only the lines its own command produced.
        m_capture.clear();
        EndpointRealTime::Device::Command command;
        command.m_iType = c.iType;
        command.m_iDirection = c.iDirection;
        command.m_pConfig = &config;
        EXPECT_EQ(c.bResult, m_pDevice->processCommand(command)) << c.iType << "/" << c.iDirection;
        if (c.szLog) EXPECT_TRUE(m_capture.contains("", c.szLog)) << c.szLog;
    }
    // Unbound, configuring fails and the command says so.
    KorvaniMediaEndpointDeviceImplRT unbound("call-9", CallLogger("voxmantle.test.device3"));
    // After reset the device has no channel, so configuring through it fails.
    unbound.reset();
    EndpointRealTime::Device::Command command;
    command.m_pConfig = &config;
    EXPECT_FALSE(unbound.processCommand(command));
}

TEST_F(DeviceTest, DtmfDigitsGoToTheObserverGivenAtStart) {
    // Before start there is no observer: the digit is refused and the null-observer check is
    // logged.
    EXPECT_FALSE(m_pDevice->onReceivedDtmf('1', true, 40, ACE_Time_Value()));
    EXPECT_TRUE(m_capture.contains("", "!m_pObserver.isNull()"));
    ASSERT_TRUE(m_pDevice->start(m_observer));
    // After start, the digit, flag and value reach the observer given to start, and the digit is
    // logged.
    EXPECT_TRUE(m_pDevice->onReceivedDtmf('5', true, 80, ACE_Time_Value()));
    EXPECT_EQ("5", m_observer.m_strDigits);
    EXPECT_TRUE(m_observer.m_bLastFlag);
    EXPECT_EQ(80u, m_observer.m_ulLastValue);
    EXPECT_TRUE(m_capture.contains("", "KorvaniMediaEndpoint::onReceivedDtmf DTMF [5] 1"));
}

TEST_F(DeviceTest, AnUnboundDeviceAnswersMuLawAndNoPacketSize) {
    KorvaniMediaEndpointDeviceImplRT unbound("call-10", CallLogger("voxmantle.test.device4"));
    // Unbound, the device answers mu-law and a packet size of 0, logs the null-channel check, and
    // refuses first-packet and DTMF requests.
    unbound.reset();
    EXPECT_EQ(::Media::Format::ePCMU, unbound.getTxMediaFormat().getType());
    EXPECT_EQ(0u, unbound.getTxPacketSize());
    EXPECT_TRUE(m_capture.contains("", "!m_pBChannel.isNull()"));
    EXPECT_FALSE(unbound.onFirstPacketReceived());
    EXPECT_FALSE(unbound.startDtmf('1', ACE_Time_Value(1)));
}

} // namespace
