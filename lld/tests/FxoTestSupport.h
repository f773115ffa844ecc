// An FXO line under test: the board simulator's line "fxo1" as stack
// interface 3, the in-process media engine, a call-control configuration
// built from a few settings, and the stack's side of the CAS exchange
// (bit writes and reads, call start, digits, acknowledge) as direct
// management-entity commands.
#ifndef LLD_TESTS_FXOTESTSUPPORT_H
#define LLD_TESTS_FXOTESTSUPPORT_H

#include "LldNiKorvaniFXO.h"
#include "LldTestSupport.h"

#include <media/SimMediaEngine.h>

#include <telvaro/pstn/AnalogCallControlConfig.h>
#include <telvaro/pstn/AnalogDisconnectDetectorConfig.h>
#include <telvaro/pstn/AnalogDisconnectSupervisionConfig.h>
#include <telvaro/pstn/AnalogFxoConfig.h>
#include <telvaro/pstn/CallControlConfig.h>
#include <telvaro/pstn/InterfaceConfig.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace FxoTest {

using namespace Telvaro;
typedef Pstn::AnalogFxoConfig::InboundCallHandlingConfig In;
typedef Pstn::AnalogFxoConfig::OutboundCallHandlingConfig Out;

// IFC is the stack interface the fixture maps LINE to in SetUp. Every command built below puts it
// in the high byte of chantype and leaves channel byte 0, so 3 << 8 gives 0x0300.
const unsigned char IFC = 3;
const char* const LINE = "fxo1";
const char* const CHANNEL = "fxo1:1";
// TestInterface reports this id, and SetUp registers it with call-control id 7, which is also the
// FXO id makeCallControl gives its configuration by default.
const char* const UNIQUE_ID = "b2(Analog)ai1(Line 1)";

// getUniqueId answers UNIQUE_ID for either value of its flag.
struct TestInterface : public Pstn::InterfaceConfig {
    const char* getUniqueId(bool) const override { return UNIQUE_ID; }
};

// Each field feeds exactly one setter in makeCallControl. A test copies the defaults, changes the
// few fields it is about, and passes the result to makeLine, which keeps it in m_settings.
struct Settings {
    In::NotifyOutboundSideCondition eNotify = In::eON_FIRST_RING;
    std::uint32_t uiRings = 1;
    std::uint32_t uiNotifyDelayMs = 0;
    std::uint32_t uiMinOnHookMs = 50;
    bool bWaitForDialTone = false;
    bool bDialActive = true;
    std::uint32_t uiPreDialMs = 0;
    std::uint32_t uiInterDigitMs = 10;
    std::uint32_t uiDigitMs = 20;
    Out::ConnectCondition eConnect = Out::eON_OUTBOUNDSIDE_CONNECTED;
    Out::ConnectOutBoundSideCondition eOutbound = Out::eAFTER_DIALING_DESTINATION_NUMBER;
    std::uint32_t uiConnectDelayMs = 0;
    std::uint32_t uiDisconnectTimeoutMs = 300;
    std::uint32_t uiNoRingTimeoutMs = 100;
    bool bRingCadence = true;
    std::uint32_t uiRingCadenceOffMs = 60;
    std::string strDisconnectTone;  // a disconnect-tone detector of that name when not empty
};

// The configuration is built bottom up: inbound, outbound and disconnect-supervision parts go into
// one FXO configuration, which goes into an analog configuration, which goes into the
// CallControlConfig. Only the top object is held by a TSHandle; the parts are handed to their
// parents as raw pointers.
inline TSHandle<Pstn::CallControlConfig> makeCallControl(const Settings& in_s, std::uint32_t in_uiFxoId = 7) {
    Pstn::AnalogFxoConfig* pFxo = new Pstn::AnalogFxoConfig();
    pFxo->setID(in_uiFxoId);
    pFxo->setMinimumOnHookDurationMs(in_s.uiMinOnHookMs);
    In* pIn = new In();
    pIn->setNotifyOutboundSideCondition(in_s.eNotify);
    pIn->setNumberOfRings(in_s.uiRings);
    pIn->setNotifyOutboundSideDelayInMs(in_s.uiNotifyDelayMs);
    pFxo->setInboundCallHandlingConfig(pIn);
    Out* pOut = new Out();
    pOut->setWaitForDialTone(in_s.bWaitForDialTone);
    pOut->setDialActive(in_s.bDialActive);
    pOut->setPreDialDelayInMs(in_s.uiPreDialMs);
    pOut->setInterDigitDelayInMs(in_s.uiInterDigitMs);
    pOut->setDTMFDigitDurationInMs(in_s.uiDigitMs);
    pOut->setConnectCondition(in_s.eConnect);
    pOut->setConnectOutBoundSideCondition(in_s.eOutbound);
    pOut->setConnectDelayInMs(in_s.uiConnectDelayMs);
    pOut->setDisconnectTimeoutMs(in_s.uiDisconnectTimeoutMs);
    pOut->setConnectOnNoRemoteRingTimeoutMs(in_s.uiNoRingTimeoutMs);
    pFxo->setOutboundCallHandlingConfig(pOut);
    Pstn::AnalogDisconnectSupervisionConfig* pDisc = new Pstn::AnalogDisconnectSupervisionConfig();
    pDisc->setRingCadenceDetectorActive(in_s.bRingCadence);
    pDisc->setRingCadenceOffDelayMs(in_s.uiRingCadenceOffMs);
    // With the default empty name no disconnect detector is added, and only the ring-cadence
    // settings shape disconnect supervision.
    if (!in_s.strDisconnectTone.empty()) {
        Pstn::AnalogDisconnectDetectorConfig* pDetector = new Pstn::AnalogDisconnectDetectorConfig();
        pDetector->setName(in_s.strDisconnectTone.c_str());
        pDisc->addDisconnectDetector(pDetector);
    }
    pFxo->setDisconnectSupervisionConfig(pDisc);
    Pstn::AnalogCallControlConfig* pAnalog = new Pstn::AnalogCallControlConfig();
    pAnalog->addFXOConfig(pFxo);
    TSHandle<Pstn::CallControlConfig> hCallControl(new Pstn::CallControlConfig());
    hCallControl->setAnalogConfig(pAnalog);
    return hCallControl;
}

class FxoFixture : public ::testing::Test {
protected:
    // The simulated line is configured and the manager is given its interface map, call-control id
    // and media engine before the board starts. The channel is fetched only once the board runs.
    void SetUp() override {
        LldTest::resetAll();
        KorvaniBoardManager& board = KorvaniBoardManager::getInstance();
        ASSERT_TRUE(board.configureAnalogLine(LINE));
        manager().setKorvaniZurediduIds({{LINE, IFC}});
        manager().addCallControlId(UNIQUE_ID, 7);
        manager().setMediaEngine(&m_media);
        ASSERT_TRUE(board.start());
        TSHandle<KorvaniAnalogBChannel> hChannel;
        ASSERT_TRUE(board.getAnalogBChannel(hChannel, LINE));
        // dynamicHandleCast gives a null handle when the channel for LINE is not an FXO channel,
        // and the next assertion stops the test there.
        m_hBoard = dynamicHandleCast<TSHandle<KorvaniFxoBChannel>>(hChannel);
        ASSERT_FALSE(m_hBoard.isNull());
    }
    // The line is stopped only if toIdle started it, then destroyed before the board stops.
    // Everything is then reset so the next test starts from nothing.
    void TearDown() override {
        if (m_pLine) {
            if (m_bStarted) m_pLine->stop();
            m_pLine.reset();
        }
        KorvaniBoardManager::getInstance().stop();
        m_hBoard = TSHandle<KorvaniFxoBChannel>();
        LldTest::resetAll();
    }
    LldManager& manager() { return *LldManager::getInstance(); }

    // Builds and configures the line; the line is connected at the board
    // unless in_bConnected is false.
    void makeLine(const Settings& in_s = Settings(), bool in_bConnected = true) {
        m_settings = in_s;
        // The state is read first so setLineState runs only when the board is not already in the
        // wanted state.
        KorvaniFxoBChannel::Stats before;
        m_hBoard->getStats(before);
        const KorvaniAnalogBChannel::LineState eWanted =
            in_bConnected ? KorvaniAnalogBChannel::LINE_CONNECTED : KorvaniAnalogBChannel::LINE_DISCONNECTED;
        if (before.m_eLineState != eWanted) {
            m_hBoard->setLineState(eWanted);
            // Its report to the observers follows on the simulator's thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        // The board reports asynchronously: wait for its own state.
        ASSERT_TRUE(LldTest::waitFor([&] {
            KorvaniFxoBChannel::Stats stats;
            m_hBoard->getStats(stats);
            return stats.m_eLineState ==
                   (in_bConnected ? KorvaniAnalogBChannel::LINE_CONNECTED : KorvaniAnalogBChannel::LINE_DISCONNECTED);
        }));
        // The line is created only after the board shows the wanted state. Configure must succeed
        // and leave it in INITIAL; starting it is left to toIdle.
        m_pLine.reset(new LldNiKorvaniFXO(IFC));
        ASSERT_TRUE(m_pLine->configure(m_interface, makeCallControl(in_s)));
        ASSERT_EQ("INITIAL", state());
    }
    // Starts the line and brings it to IDLE the way the stack does.
    void toIdle() {
        // start takes the line to INITIALIZING. The stack's current-feed write then takes it to
        // IDLE, and drain empties the patterns queued so far, so a later drain returns only what
        // the test's own steps caused.
        ASSERT_TRUE(m_pLine->start());
        m_bStarted = true;
        ASSERT_EQ("INITIALIZING", state());
        write(0, 1);  // eCURRENT_FEED
        ASSERT_EQ("IDLE", state());
        drain();
    }
    std::string state() const { return m_pLine->getCurrentStateName(); }

    // ---- The stack's side -------------------------------------------------------------
    void write(unsigned in_uiA, unsigned in_uiB) {
        // The bits live on this frame, so the pointer in cmd is valid only while fromMeCmd runs. A
        // nonzero status after the call can come only from the line, because memset starts it at
        // 0.
        cas_abcd_bits bits = makeAbcd(in_uiA, in_uiB);
        me_lld_cmds cmd;
        std::memset(&cmd, 0, sizeof(cmd));
        cmd.chantype = static_cast<unsigned short>(IFC << 8);
        cmd.prim = MPH_CAS_WRITE_RQ;
        cmd.u.cas_bits = &bits;
        m_pLine->fromMeCmd(cmd);
        EXPECT_EQ(0, cmd.status);
    }
    // One bit read: "a0b1" style.
    std::string read() {
        // All four bits start at 1, so a read the line does not fill comes back as "a1b1".
        cas_abcd_bits bits = makeAbcd(1, 1, 1, 1);
        me_lld_cmds cmd;
        std::memset(&cmd, 0, sizeof(cmd));
        cmd.chantype = static_cast<unsigned short>(IFC << 8);
        cmd.prim = MPH_CAS_READ_RQ;
        cmd.u.cas_bits = &bits;
        m_pLine->fromMeCmd(cmd);
        // For example, a = 0 and b = 1 give "a0b1".
        return "a" + std::to_string(bits.a) + "b" + std::to_string(bits.b);
    }
    // Every pattern queued since the last drain, oldest first.
    std::vector<std::string> drain() {
        std::vector<std::string> vec;
        while (m_pLine->getQueuedOutBits() > 0) vec.push_back(read());
        return vec;
    }
    // The text is copied into strText, and cmd points into that copy only for the duration of
    // fromMeCmd. A null in_szText gives a null pointer with length 0, while "" gives a non-null
    // pointer with length 0. Only call start and digit reads carry text; other primitives ignore
    // it.
    void command(unsigned char in_ucPrim, const char* in_szText = nullptr) {
        me_lld_cmds cmd;
        std::memset(&cmd, 0, sizeof(cmd));
        cmd.chantype = static_cast<unsigned short>(IFC << 8);
        cmd.prim = in_ucPrim;
        std::string strText(in_szText ? in_szText : "");
        if (in_ucPrim == MPH_CAS_ANALOG_CALLSTART_RQ) {
            cmd.u.analog.callstart = in_szText ? &strText[0] : nullptr;
            cmd.u.analog.callstart_len = static_cast<unsigned short>(strText.size());
        } else if (in_ucPrim == MPH_CAS_ANALOG_DIAL_DIGITS_READ_RQ) {
            cmd.u.analog.digits = in_szText ? &strText[0] : nullptr;
            cmd.u.analog.digits_len = static_cast<unsigned short>(strText.size());
        }
        m_pLine->fromMeCmd(cmd);
        EXPECT_EQ(0, cmd.status);
        // After a call start the line must hand the callstart field back cleared, pointer null and
        // length 0.
        if (in_ucPrim == MPH_CAS_ANALOG_CALLSTART_RQ) {
            EXPECT_EQ(nullptr, cmd.u.analog.callstart);
            EXPECT_EQ(0, cmd.u.analog.callstart_len);
        }
    }
    std::string callerId() {
        me_lld_cmds cmd;
        std::memset(&cmd, 0, sizeof(cmd));
        cmd.chantype = static_cast<unsigned short>(IFC << 8);
        cmd.prim = MPH_CAS_ANALOG_CALLER_ID_RQ;
        m_pLine->fromMeCmd(cmd);
        // caller_id stays null from the memset unless the line sets it. When set, exactly
        // caller_id_len bytes are copied.
        return cmd.u.analog.caller_id ? std::string(cmd.u.analog.caller_id, cmd.u.analog.caller_id_len) : "";
    }
    void ack() { command(MPH_CAS_ANALOG_ACK_RQ); }
    void callStart(const char* in_szId) { command(MPH_CAS_ANALOG_CALLSTART_RQ, in_szId); }
    void digits(const char* in_szDigits) { command(MPH_CAS_ANALOG_DIAL_DIGITS_READ_RQ, in_szDigits); }

    // ---- The board's side (direct callbacks, on the test thread) -------------------
    void ring(bool in_bOn) {
        // The line's ring callback is called directly on the test thread, not through the
        // simulator's thread.
        m_pLine->onNewRingState(in_bOn ? KorvaniAnalogBChannel::RINGING : KorvaniAnalogBChannel::RING_SILENT);
    }
    KorvaniAnalogBChannel::HookState hook() const { return m_hBoard->getHookState(); }
    // Polls every 2 ms for up to in_iMs, 3 s by default, for state changes the line makes on other
    // threads.
    bool waitState(const std::string& in_strState, int in_iMs = 3000) {
        return LldTest::waitFor([&] { return state() == in_strState; }, in_iMs);
    }

    // SetUp registers m_media with the manager by address.
    SimMediaEngine m_media;
    TestInterface m_interface;
    Settings m_settings;
    TSHandle<KorvaniFxoBChannel> m_hBoard;
    // m_pLine stays null until makeLine runs, which TearDown checks. m_bStarted is set only by
    // toIdle, so TearDown stops only a line that was started.
    std::unique_ptr<LldNiKorvaniFXO> m_pLine;
    bool m_bStarted = false;
};

} // namespace FxoTest

#endif
