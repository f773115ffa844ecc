// The board endpoint on its own: binding to the B-channel of its id, what
// the channel's audio configuration answers (law, packet sizes, tone set),
// the look-ups of an unbound endpoint, and the stubs it inherits.
#include "KorvaniMediaEndpoint.h"
#include "MediaEngineTestSupport.h"

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Telvaro;
using namespace Telvaro::Media::Host;
using Telvaro::Test::LogCapture;

namespace {

class NoProxyServer : public EndpointProxyServer {
public:
    Peer* getProxyPeer(const char*, const char*, const CallLogger&) override { return nullptr; }
    EndpointProxyRealTime* getProxyRealTime(const char*, const char*, const CallLogger&) override { return nullptr; }
};

class BoardEndpointTest : public ::testing::Test {
protected:
    // Each test starts from a freshly reset board manager. Span 1 gets tone set "na" and A-law.
    // Span 2 is given no interface configuration, so reading its B-channel parameters fails. Line
    // "fxo-1" gets tone set "uk", so a look-up by line name and one by span give different
    // answers.
    void SetUp() override {
        KorvaniBoardManager::getInstance().resetForTest();
        MediaEngineTest::configureSpan(1, "na", ::Media::Format::ePCMA);
        MediaEngineTest::configureSpan(2, nullptr);  // no interface configuration
        MediaEngineTest::configureLine("fxo-1", "uk");
    }
    // The manager is a singleton, so it is reset again here; otherwise the spans configured for
    // this suite would still be there in the next one.
    void TearDown() override { KorvaniBoardManager::getInstance().resetForTest(); }
    // Binds through initialize with the proxy server that answers null, an empty configuration and
    // an empty allocator. The call id "call-1" is the one the error-log checks look for as
    // "call-id=call-1".
    bool bind(KorvaniMediaEndpoint& io_endpoint, const char* in_szEptId) {
        return io_endpoint.initialize(nullptr, m_server, in_szEptId, "call-1", TSHandle<ROConfiguration>(),
                                      LimitedObjPtr<ObjectAllocatorBase>());
    }

    // Collects log lines for count and contains; cases clear it first, so their counts cover only
    // their own calls.
    LogCapture m_capture;
    NoProxyServer m_server;
};

TEST_F(BoardEndpointTest, ABoundEndpointAnswersFromItsChannelsAudioConfiguration) {
    KorvaniMediaEndpoint endpoint;
    EXPECT_STREQ("pstn", endpoint.getType());
    // "VgwSpan[1]:7" is channel 7 of span 1, so every answer below comes from the "na"/A-law
    // configuration made in SetUp.
    ASSERT_TRUE(bind(endpoint, "VgwSpan[1]:7"));
    EXPECT_TRUE(endpoint.isBound());
    EXPECT_STREQ("VgwSpan[1]:7", endpoint.getEptId());
    // The bound channel wins over the id asked about.
    EXPECT_EQ(::Media::Format::ePCMA, endpoint.getMediaFormat("fxo-1:1").getType());
    // Both directions report the same 160 from the bound channel's audio configuration.
    EXPECT_EQ(160u, endpoint.getReceiverPacketSize());
    EXPECT_EQ(160u, endpoint.getTransmitterPacketSize());
    EXPECT_STREQ("na", endpoint.getToneSetName("fxo-1:1"));
    EndpointProperties properties;
    EXPECT_TRUE(endpoint.getEndpointProperties(properties));
    EXPECT_TRUE(properties.m_bDrivenByDevice);
    EXPECT_FALSE(properties.m_bNeedsJitterBuffer);
    // reset unbinds the endpoint but leaves its type unchanged.
    endpoint.reset();
    EXPECT_FALSE(endpoint.isBound());
    EXPECT_STREQ("pstn", endpoint.getType());
}

// Span 9 was never configured, so no B-channel is found. Span 2 has a channel but no interface
// configuration, so its parameters cannot be read. Each case needs exactly one ERROR line with its
// own text and exactly one naming the call.
TEST_F(BoardEndpointTest, BindingFailsWithoutAChannelOrAnAudioConfiguration) {
    struct Case {
        const char* szEptId;
        const char* szLog;
    } const aCases[] = {
        {"VgwSpan[9]:1", "!m_pBChannel.isNull()"},
        {"VgwSpan[2]:1", "Failed to retrieve B-Channel parameters."},
    };
    for (const Case& c : aCases) {
        // A new endpoint per case keeps a failed bind in one case from affecting the next.
        KorvaniMediaEndpoint endpoint;
        m_capture.clear();
        EXPECT_FALSE(bind(endpoint, c.szEptId)) << c.szEptId;
        // On the endpoint's call logger: the one ERROR line names the call.
        EXPECT_EQ(1u, m_capture.count("voxmantle.media.korvani.endpoint", c.szLog, ERROR_LOG_LEVEL)) << m_capture.dump();
        EXPECT_EQ(1u, m_capture.count("voxmantle.media.korvani.endpoint", "call-id=call-1", ERROR_LOG_LEVEL))
            << m_capture.dump();
    }
}

// A bound endpoint whose channel lost its audio configuration: the error
// lines carry the call id.
TEST_F(BoardEndpointTest, ErrorLinesOfABoundEndpointNameTheCall) {
    KorvaniMediaEndpoint endpoint;
    ASSERT_TRUE(bind(endpoint, "VgwSpan[1]:5"));
    // The span and channel are fetched from the manager so the bound channel's configuration can
    // be removed after a successful bind.
    TSHandle<KorvaniSpan> hSpan;
    ASSERT_TRUE(KorvaniBoardManager::getInstance().getSpan(hSpan, 1u));
    TSHandle<KorvaniDigitalBChannel> hChannel;
    ASSERT_TRUE(hSpan->getBChannel(hChannel, 5));
    // An empty handle leaves the already-bound channel with no interface configuration, so every
    // audio query below fails on it.
    hChannel->setInterfaceConfig(TSHandle<Pstn::InterfaceConfig>());
    const struct {
        std::function<void()> fn;
        const char* szLog;
    } aCases[] = {
        {[&]() { EXPECT_EQ(0u, endpoint.getReceiverPacketSize()); }, "Failed to determine receiver packet size."},
        {[&]() { EXPECT_EQ(0u, endpoint.getTransmitterPacketSize()); }, "Failed to determine transmitter packet size."},
        {[&]() { EXPECT_EQ(::Media::Format::ePCMU, endpoint.getMediaFormat("VgwSpan[1]:5").getType()); },
         "Failed to retrieve B-Channel parameters."},
        {[&]() { EXPECT_EQ(nullptr, endpoint.getToneSetName("VgwSpan[1]:5")); }, "Failed to get tone set name"},
    };
    for (const auto& c : aCases) {
        m_capture.clear();
        c.fn();
        // ASSERT rather than EXPECT: if the expected line is missing, the call-id count on the
        // next line is not checked.
        ASSERT_EQ(1u, m_capture.count("voxmantle.media.korvani.endpoint", c.szLog, ERROR_LOG_LEVEL)) << m_capture.dump();
        EXPECT_EQ(1u, m_capture.count("voxmantle.media.korvani.endpoint", "call-id=call-1", ERROR_LOG_LEVEL))
            << m_capture.dump();
    }
}

// With no bound channel, each query resolves the id it is given. A line name ("fxo-1:1") answers
// the line's "uk", and a span channel answers the span's "na" and A-law.
TEST_F(BoardEndpointTest, AnUnboundEndpointLooksChannelsUpByName) {
    KorvaniMediaEndpoint endpoint;
    EXPECT_STREQ("uk", endpoint.getToneSetName("fxo-1:1"));
    EXPECT_STREQ("na", endpoint.getToneSetName("VgwSpan[1]:3"));
    EXPECT_EQ(::Media::Format::ePCMA, endpoint.getMediaFormat("VgwSpan[1]:3").getType());
    struct Case {
        const char* szEptId;
        const char* szLog;
    } const aCases[] = {
        {"nowhere:1", "Invalid interface ID nowhere"},
        {"VgwSpan[1]:40", "Invalid channel ID 40"},
        {"VgwSpan[2]:1", "Failed to get tone set name"},
    };
    // The cases are an unknown interface, a channel number span 1 does not have, and span 2's
    // missing configuration. Each returns null with its own log text.
    for (const Case& c : aCases) {
        m_capture.clear();
        EXPECT_EQ(nullptr, endpoint.getToneSetName(c.szEptId)) << c.szEptId;
        EXPECT_TRUE(m_capture.contains("voxmantle.media.korvani.endpoint", c.szLog)) << c.szEptId;
    }
    m_capture.clear();
    // An unknown id also falls back to mu-law and logs a failed null-channel check on any logger.
    EXPECT_EQ(::Media::Format::ePCMU, endpoint.getMediaFormat("nowhere:1").getType());
    EXPECT_TRUE(m_capture.contains("", "!pBChannel.isNull()"));
    // With no bound channel, both packet sizes are 0.
    EXPECT_EQ(0u, endpoint.getReceiverPacketSize());
    EXPECT_EQ(0u, endpoint.getTransmitterPacketSize());
}

// Called through the MediaEngineEndpointNoT base, configure and start return false, getProcessor
// returns null, and each logs a "Not implemented" line.
TEST_F(BoardEndpointTest, ConfigureAndStartCalledDirectlyAreStubs) {
    KorvaniMediaEndpoint endpoint;
    MediaEngineEndpointNoT& asEngineEndpoint = endpoint;
    EXPECT_FALSE(asEngineEndpoint.configure(MediaEndpoint::eDIR_BOTH, new MediaEndpointConfig()));
    EXPECT_FALSE(asEngineEndpoint.start(MediaEndpoint::eDIR_BOTH, MediaCallData()));
    EXPECT_EQ(nullptr, asEngineEndpoint.getProcessor());
    EXPECT_TRUE(m_capture.contains("", "Not implemented : MediaEngineEndpointNoT::configure"));
    EXPECT_TRUE(m_capture.contains("", "Not implemented : MediaEngineEndpointNoT::start"));
    EXPECT_TRUE(m_capture.contains("", "Not implemented : MediaEndpointImpl::getProcessor"));
}

} // namespace
