// The kit's CAS engine for loop-start FXO lines against the FXO line driver
// and the board simulator: inbound calls answered, refused by the caller's
// hang-up and cleared both ways; an outbound call dialled and connected,
// then cleared by the far end.
#include "FxoTestSupport.h"

#include <isdnkit/CasFxoLine.h>

using namespace Telvaro;
using namespace FxoTest;

namespace {

// A listener that only records what it is told. Each callback bumps its own counter, and
// onIncomingCall also keeps the caller-id string, so a test can poll the engine and then check
// which callbacks fired and how often.
class Calls : public isdnkit::CasFxoLine::Listener {
public:
    // The caller id arrives as one string joined by a semicolon, number first, e.g. "0700;Carol"
    // in the first test; a later call overwrites it while iIncoming keeps counting.
    void onIncomingCall(const std::string& in_str) override {
        strCallerId = in_str;
        ++iIncoming;
    }
    void onAlerting() override { ++iAlerting; }
    void onConnected() override { ++iConnected; }
    void onFarEndCleared() override { ++iFarEnd; }
    void onOutgoingFailed() override { ++iFailed; }
    void onCleared() override { ++iCleared; }
    std::string strCallerId;
    int iIncoming = 0, iAlerting = 0, iConnected = 0, iFarEnd = 0, iFailed = 0, iCleared = 0;
};

// Builds an engine over the fixture's line for each test. The engine's commands go straight to the
// line driver's fromMeCmd with no kit in between, and the engine reports to m_calls.
class CasEngineTest : public FxoFixture {
protected:
    void SetUp() override {
        FxoFixture::SetUp();
        // The lambda reads m_pLine when a command is sent, not when the engine is built, so it
        // reaches the line that each test creates later with makeLine.
        m_pEngine.reset(new isdnkit::CasFxoLine(IFC, [this](me_lld_cmds& io_cmd) { m_pLine->fromMeCmd(io_cmd); },
                                                m_calls));
    }
    // Polls (as the kit's CAS layer does) until the engine is in the state.
    bool pollUntil(isdnkit::CasFxoLine::State in_e, int in_iMs = 3000) {
        // The engine advances only when polled, so each check made by waitFor runs one poll before
        // comparing the state; the default window is 3000 ms and the result of waitFor is returned
        // unchanged.
        return LldTest::waitFor(
            [&] {
                m_pEngine->poll();
                return m_pEngine->getState() == in_e;
            },
            in_iMs);
    }
    // Declared before m_pEngine, so it is built before the engine that is handed it and is
    // destroyed after that engine.
    Calls m_calls;
    std::unique_ptr<isdnkit::CasFxoLine> m_pEngine;
};

TEST_F(CasEngineTest, InboundCallAnsweredAndClearedByTheStack) {
    Settings s;
    s.eNotify = In::eON_CALLER_ID;
    makeLine(s);
    toIdle();
    m_pEngine->poll();
    m_hBoard->setRingState(KorvaniAnalogBChannel::RINGING);
    // waitState reads the line's own state; the caller id is put on the board only once the line
    // has detected the call.
    ASSERT_TRUE(waitState("CALL_DETECTED"));
    m_hBoard->setCallerId("0700", "Carol");
    ASSERT_TRUE(pollUntil(isdnkit::CasFxoLine::INCOMING));
    // A silent spell followed by a new ring makes the second ring; with eON_CALLER_ID the line
    // waits for two rings, and only then is the call offered to the engine.
    m_hBoard->setRingState(KorvaniAnalogBChannel::RING_SILENT);
    m_hBoard->setRingState(KorvaniAnalogBChannel::RINGING);
    ASSERT_TRUE(pollUntil(isdnkit::CasFxoLine::OFFERED));
    EXPECT_EQ("0700;Carol", m_calls.strCallerId);
    // answer acts at once through the line, so the line is CONNECTED and off hook without another
    // poll.
    ASSERT_TRUE(m_pEngine->answer());
    EXPECT_EQ("CONNECTED", state());
    EXPECT_EQ(KorvaniAnalogBChannel::OFF_HOOK, hook());
    // release puts the line on hook, but the engine itself reaches IDLE only through polling,
    // after which onCleared has fired once.
    ASSERT_TRUE(m_pEngine->release());
    ASSERT_TRUE(pollUntil(isdnkit::CasFxoLine::IDLE));
    EXPECT_EQ("IDLE", state());
    EXPECT_EQ(KorvaniAnalogBChannel::ON_HOOK, hook());
    EXPECT_EQ(1, m_calls.iCleared);
}

TEST_F(CasEngineTest, CallerHangsUpBeforeTheAnswer) {
    makeLine();
    toIdle();
    m_pEngine->poll();
    m_hBoard->setRingState(KorvaniAnalogBChannel::RINGING);
    ASSERT_TRUE(pollUntil(isdnkit::CasFxoLine::OFFERED));
    m_hBoard->setRingState(KorvaniAnalogBChannel::RING_SILENT);  // and no ring after it
    // With no further ring the line reports the stopped cadence and the engine clears the offered
    // call itself: onCleared fires once and onConnected never does.
    ASSERT_TRUE(pollUntil(isdnkit::CasFxoLine::IDLE));
    EXPECT_EQ("IDLE", state());
    EXPECT_EQ(1, m_calls.iCleared);
    EXPECT_EQ(0, m_calls.iConnected);
}

TEST_F(CasEngineTest, OutboundCallConnectedThenClearedByTheFarEnd) {
    Settings s;
    s.strDisconnectTone = "busy";
    makeLine(s);
    toIdle();
    m_pEngine->poll();
    // The call id comes first and the number second; the call is accepted here and dialled as the
    // engine is polled, one DTMF play per digit, each tagged with the call id.
    ASSERT_TRUE(m_pEngine->call("call-5", "42"));
    ASSERT_TRUE(pollUntil(isdnkit::CasFxoLine::CONNECTED));
    ASSERT_TRUE(waitState("CONNECTED"));
    EXPECT_EQ(KorvaniAnalogBChannel::OFF_HOOK, hook());
    const auto vecPlays = m_media.getJournal(SimMediaEngine::Record::ePLAY, CHANNEL);
    ASSERT_EQ(2u, vecPlays.size());
    EXPECT_EQ("dtmf_4", vecPlays[0].strText);
    EXPECT_EQ("call-5", vecPlays[0].strCallId);
    // The last argument 0 marks the start of the tone; it matches strDisconnectTone, so the far
    // end clears and the engine returns to IDLE with no release from the test.
    m_media.injectSignal(CHANNEL, "busy", 0);
    ASSERT_TRUE(pollUntil(isdnkit::CasFxoLine::IDLE));
    EXPECT_EQ(1, m_calls.iFarEnd);
    EXPECT_EQ("IDLE", state());
    EXPECT_EQ(KorvaniAnalogBChannel::ON_HOOK, hook());
}

TEST_F(CasEngineTest, OutboundCallWithAnEmptyNumberFails) {
    makeLine();
    toIdle();
    m_pEngine->poll();
    // An empty number is still accepted by call; the failure comes later, through onOutgoingFailed
    // while polling, and the line goes back to IDLE.
    ASSERT_TRUE(m_pEngine->call("call-6", ""));
    ASSERT_TRUE(LldTest::waitFor([&] {
        m_pEngine->poll();
        return m_calls.iFailed == 1;
    }));
    ASSERT_TRUE(waitState("IDLE"));
    EXPECT_EQ(isdnkit::CasFxoLine::IDLE, m_pEngine->getState());
    // With the engine back in IDLE no call is left, so release returns false.
    EXPECT_FALSE(m_pEngine->release());
}

} // namespace
