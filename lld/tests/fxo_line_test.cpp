// The FXO line driver: configuration, the channel states (a table of event
// sequences with the state reached and the bits the stack reads), inbound
// and outbound calls with their timers, media and ring-cadence detector,
// and the faults fixed on the way.
#include "FxoTestSupport.h"

#include "LldNiKorvaniFXOCallProcessingState.h"

#include <isdnkit/zkit_cas.h>

#include <LogCapture.h>

#include <sstream>

using namespace Telvaro;
using namespace FxoTest;

namespace {

// This logger gets the driver's state-machine lines, while MESSAGE_LOGGER gets the "Module[lld];
// Channel[...]" lines; the tests look for text in either through LogCapture.
const char* const FXO_LOGGER = "voxmantle.pstn.zuredidu.analog.fxo.lld";
const char* const MESSAGE_LOGGER = "voxmantle.pstn.analog.message";

// Drives the fixture's line directly, one step at a time, and reads back the CAS bits it queued,
// as the kit would read them.
class FxoLineTest : public FxoFixture {
protected:
    // Runs blank-separated steps, reading the bits the line queued after
    // each one (as the stack's CAS layer does); the bits read, blank-
    // separated.  Steps: ring, silence, ack, wAB (bits a=A b=B), cs:<id>,
    // dd:<digits>, oos, ins, ldisc, lconn, bat, stop, start, sig:<name>,
    // sigend:<name>.
    std::string run(const std::string& in_strSteps) {
        std::istringstream in(in_strSteps);
        std::string strStep;
        std::string strBits;
        bool bAny = false;
        // An empty string still runs the body once with no step, so run("") only drains bits the
        // line has already queued, such as those a timer queued on its expiry.
        while (in >> strStep || !bAny) {
            // A string of blanks alone holds no step: the loop ends here without draining and
            // returns "".
            if (!in_strSteps.empty() && !bAny && strStep.empty()) break;
            bAny = true;
            if (!strStep.empty()) step(strStep);
            strStep.clear();
            // Every pattern queued by one step is appended in order, so one step can add several;
            // "w11" adds "a0b0 a0b1" when it leaves CALL_RCV after the caller hung up.
            for (const std::string& s : drain()) strBits += (strBits.empty() ? "" : " ") + s;
        }
        return strBits;
    }
    // Each step word maps to one call on the line, the board or the media engine. Prefixes are
    // matched with rfind(..., 0) == 0, and "dd:" may carry no digits at all.
    void step(const std::string& in_s) {
        if (in_s == "ring") ring(true);
        else if (in_s == "silence") ring(false);
        else if (in_s == "ack") ack();
        else if (in_s.size() == 3 && in_s[0] == 'w') write(in_s[1] - '0', in_s[2] - '0');
        else if (in_s.rfind("cs:", 0) == 0) callStart(in_s.c_str() + 3);
        else if (in_s.rfind("dd:", 0) == 0) digits(in_s.c_str() + 3);
        else if (in_s == "oos") command(MPH_CAS_ANALOG_OOS_RQ);
        else if (in_s == "ins") command(MPH_CAS_ANALOG_INS_R);
        else if (in_s == "ldisc") m_pLine->onNewLineState(KorvaniAnalogBChannel::LINE_DISCONNECTED);
        else if (in_s == "lconn") m_pLine->onNewLineState(KorvaniAnalogBChannel::LINE_CONNECTED);
        else if (in_s == "bat") m_pLine->onNewBatteryPolarityState(KorvaniAnalogBChannel::BATTERY_REVERSED);
        else if (in_s == "batn") m_pLine->onNewBatteryPolarityState(KorvaniAnalogBChannel::BATTERY_NORMAL);
        else if (in_s == "stop") {
            // stop and start keep m_bStarted in step, so the fixture knows whether the line still
            // needs stopping.
            m_pLine->stop();
            m_bStarted = false;
        } else if (in_s == "start") {
            EXPECT_TRUE(m_pLine->start());
            m_bStarted = true;
        } else if (in_s.rfind("sig:", 0) == 0) m_media.injectSignal(CHANNEL, in_s.c_str() + 4, 0);
        else if (in_s.rfind("sigend:", 0) == 0) m_media.injectSignal(CHANNEL, in_s.c_str() + 7, 1);
        else ADD_FAILURE() << "unknown step " << in_s;
    }
};

TEST_F(FxoLineTest, ConfigurationSetsRingsCallerIdAndTheKitTables) {
    struct Case {
        In::NotifyOutboundSideCondition eNotify;
        std::uint32_t uiRings;
        std::uint32_t uiExpectedRings;
        bool bExpectedCallerId;
    };
    // The rings to wait for and caller-id detection follow from the notify condition and the ring
    // count. eON_FIRST_RING waits one ring without caller id even with 5 configured, and
    // eON_CALLER_ID waits two with caller id. eAFTER_N_RING waits the given count, with caller id
    // at 3 rings but not at 1.
    for (const Case& c : {Case{In::eON_FIRST_RING, 5, 1, false}, Case{In::eON_CALLER_ID, 5, 2, true},
                          Case{In::eAFTER_N_RING, 1, 1, false}, Case{In::eAFTER_N_RING, 3, 3, true}}) {
        Settings s;
        s.eNotify = c.eNotify;
        s.uiRings = c.uiRings;
        s.uiInterDigitMs = 100;
        s.uiDigitMs = 80;
        // Reset before each configure so that the 180 checked below is written by this one.
        TELVARO_INTER_DIGIT_MS[IFC] = 0;
        makeLine(s);
        EXPECT_EQ(c.uiExpectedRings, m_pLine->m_uiNumberOfRingsToWait) << c.eNotify << "/" << c.uiRings;
        EXPECT_EQ(c.bExpectedCallerId, m_pLine->m_bCallerIdDetection) << c.eNotify << "/" << c.uiRings;
        // The inter-digit table holds the digit time plus the gap between digits: 80 + 100 = 180
        // ms.
        EXPECT_EQ(180u, TELVARO_INTER_DIGIT_MS[IFC]);
        EXPECT_EQ(180000u, TELVARO_WAIT_DISC_MS[IFC]);
        EXPECT_EQ(300000u, TELVARO_WAIT_CONN_MS[IFC]);
        EXPECT_EQ(1u, TELVARO_CAS_MAX_TIMESLOT[IFC]);
        EXPECT_EQ(1u, TELVARO_CAS_MODE[IFC]);
        EXPECT_EQ(CHANNEL, m_pLine->getChannelName());
        EXPECT_TRUE(m_pLine->getRingCadenceDetector().isEnabled());
        // The ring-cadence off delay is 60 ms, given as 0 s and 60000 µs.
        EXPECT_EQ(ACE_Time_Value(0, 60000), m_pLine->getRingCadenceDetector().getRingCadenceOffDelay());
    }
    EXPECT_EQ(0x51F1u, m_pLine->getTypeId());
    // The first read gives the pattern the line queued when it was built.
    EXPECT_EQ("a0b1", read());
    EXPECT_EQ("a0b1", read());  // repeated: nothing new queued
}

TEST_F(FxoLineTest, ConfigurationFailures) {
    // Five configurations, each refused or defaulted and each checked through the line it logs.
    Telvaro::Test::LogCapture capture;
    {
        LldNiKorvaniFXO line(IFC);
        EXPECT_FALSE(line.configure(m_interface, TSHandle<Pstn::CallControlConfig>()));
        EXPECT_TRUE(capture.contains(FXO_LOGGER, "Assertion failed (!in_hCallControlConfig.isNull())"));
    }
    {
        TSHandle<Pstn::CallControlConfig> hEmpty(new Pstn::CallControlConfig());
        hEmpty->setAnalogConfig(new Pstn::AnalogCallControlConfig());
        LldNiKorvaniFXO line(IFC);
        EXPECT_FALSE(line.configure(m_interface, hEmpty));
        EXPECT_TRUE(capture.contains(FXO_LOGGER, "Assertion failed (!mapFxoConfig.empty())"));
    }
    {
        // An id the configuration does not hold.
        LldNiKorvaniFXO line(IFC);
        EXPECT_FALSE(line.configure(m_interface, makeCallControl(Settings(), 8)));
        EXPECT_TRUE(capture.contains(FXO_LOGGER, "Assertion failed (iteId != mapFxoConfig.end())"));
    }
    {
        // Interface ids beyond the kit's 32 are refused before any table is
        // written (the tables have 32 entries).
        LldNiKorvaniFXO line(40);
        EXPECT_FALSE(line.configure(m_interface, makeCallControl(Settings())));
        EXPECT_TRUE(capture.contains(FXO_LOGGER, "interface id 40 is outside the kit's 32 interfaces"));
    }
    {
        // No call-control id for the interface: the defaults stay.
        manager().resetForTest();
        // The inter-digit entry, zeroed just below, is left unwritten by this configure, while the
        // CAS mode entry reads 1.
        LldNiKorvaniFXO line(IFC);
        TELVARO_INTER_DIGIT_MS[IFC] = 0;
        EXPECT_TRUE(line.configure(m_interface, makeCallControl(Settings())));
        EXPECT_EQ(1u, line.m_uiNumberOfRingsToWait);
        EXPECT_FALSE(line.m_bCallerIdDetection);
        EXPECT_EQ("", line.getChannelName());
        EXPECT_EQ(0u, TELVARO_INTER_DIGIT_MS[IFC]);
        EXPECT_EQ(1u, TELVARO_CAS_MODE[IFC]);
    }
}

TEST_F(FxoLineTest, StartUpRoads) {
    Telvaro::Test::LogCapture capture;
    makeLine();
    EXPECT_EQ("a0b1", read());
    // toIdle passes through INITIAL and INITIALIZING, and each step leaves its line on the message
    // logger.
    toIdle();
    EXPECT_TRUE(capture.hasExact(MESSAGE_LOGGER, "Module[lld]; Channel[fxo1:1-c1]; State[INITIAL] Waiting for analog lld to start..."));
    EXPECT_TRUE(capture.hasExact(MESSAGE_LOGGER, "Module[lld]; Channel[fxo1:1-c1]; State[INITIALIZING] Analog lld is initialized. Going to IDLE state."));
    // A disconnected line ends in ALARMED, and comes back when connected.
    EXPECT_EQ("", run("ldisc"));
    EXPECT_EQ("ALARMED", state());
    // Reconnecting queues a0b1 and returns the line to INITIALIZING; the stack's w01 then brings
    // it to IDLE, as at start-up.
    EXPECT_EQ("a0b1", run("lconn"));
    EXPECT_EQ("INITIALIZING", state());
    run("w01");
    EXPECT_EQ("IDLE", state());
    EXPECT_TRUE(capture.contains(FXO_LOGGER, "B-Channel(fxo1:1-c1) [ALARMED] Received: eLINE_CONNECTED in state ALARMED"));
}

TEST_F(FxoLineTest, LineStartedDisconnectedIsAlarmed) {
    // With false as the second argument to makeLine, start still returns true but the line stops
    // in ALARMED.
    makeLine(Settings(), false);
    ASSERT_TRUE(m_pLine->start());
    m_bStarted = true;
    EXPECT_EQ("ALARMED", state());
}

// One row: settings, steps from IDLE, the state reached, the bits the
// stack read on the way, and the hook state.
struct Row {
    // szSteps uses run's step words, szBits is the space-separated string run returns, and eHook
    // is the board's hook state after the steps.
    const char* szName;
    In::NotifyOutboundSideCondition eNotify;
    std::uint32_t uiRings;
    const char* szSteps;
    const char* szState;
    const char* szBits;
    KorvaniAnalogBChannel::HookState eHook;
};

TEST_F(FxoLineTest, StateTable) {
    typedef KorvaniAnalogBChannel K;
    const In::NotifyOutboundSideCondition F = In::eON_FIRST_RING;
    // "answered then cleared by the stack" yields a0b0 a0b1 a0b0 a0b0 a0b1 and ends in
    // DISCONNECTING, on hook. "glare on the inbound side" is a stack seizure (w01) after a ring
    // with no ack. With eAFTER_N_RING and 2 rings, "ring ack" stays in WAIT_FOR_RINGS until
    // silence and a second ring.
    const Row rows[] = {
        {"inbound offered", F, 1, "ring ack", "CALL_RCV", "a0b0 a0b1", K::ON_HOOK},
        {"inbound ringing reports change nothing", F, 1, "ring silence ring ack silence ring", "CALL_RCV",
         "a0b0 a0b1", K::ON_HOOK},
        {"inbound answered", F, 1, "ring ack w00", "CONNECTED", "a0b0 a0b1 a0b0", K::OFF_HOOK},
        {"answered then cleared by the stack", F, 1, "ring ack w00 w11", "DISCONNECTING", "a0b0 a0b1 a0b0 a0b0 a0b1",
         K::ON_HOOK},
        {"cleared call back to idle", F, 1, "ring ack w00 w11 w01", "IDLE", "a0b0 a0b1 a0b0 a0b0 a0b1 a0b1",
         K::ON_HOOK},
        {"offered call rejected", F, 1, "ring ack w01", "IDLE", "a0b0 a0b1 a0b1", K::ON_HOOK},
        {"offered call refused while ringing", F, 1, "ring ack w11", "CLEARING_INBOUND_CALL", "a0b0 a0b1 a0b0",
         K::OFF_HOOK},
        {"two rings counted", In::eAFTER_N_RING, 2, "ring ack", "WAIT_FOR_RINGS", "a0b0", K::ON_HOOK},
        {"second ring offers", In::eAFTER_N_RING, 2, "ring ack silence ring", "CALL_RCV", "a0b0 a0b1", K::ON_HOOK},
        {"three rings", In::eAFTER_N_RING, 3, "ring ack ring silence", "WAIT_FOR_RINGS", "a0b0", K::ON_HOOK},
        {"rejected while counting", In::eAFTER_N_RING, 3, "ring ack w01", "IDLE", "a0b0 a0b1", K::ON_HOOK},
        {"glare on the inbound side", F, 1, "ring w01", "CALL_DETECTED_GLARE", "a0b0 a0b1", K::ON_HOOK},
        {"glare: digits answered", F, 1, "ring w01 dd:5 cs:x", "CALL_DETECTED_GLARE", "a0b0 a0b1 a1b0", K::ON_HOOK},
        {"glare: inbound call offered after all", F, 1, "ring w01 w01", "CALL_RCV", "a0b0 a0b1 a0b0 a0b1",
         K::ON_HOOK},
        {"out of service and back", F, 1, "oos", "OUT_OF_SERVICE", "", K::OFF_HOOK},
        {"back in service", F, 1, "oos oos ins", "IDLE", "a0b1", K::ON_HOOK},
        {"out of service requested during a call", F, 1, "ring ack oos w01", "OUT_OF_SERVICE", "a0b0 a0b1 a0b1",
         K::OFF_HOOK},
        {"line lost in idle", F, 1, "ldisc", "ALARMED", "", K::ON_HOOK},
        {"line lost during a call ends in alarm", F, 1, "ring ack w00 ldisc w11 w01", "ALARMED",
         "a0b0 a0b1 a0b0 a1b1 a0b0 a0b1 a0b1 a0b1 a0b1", K::ON_HOOK},
        {"line lost and back during a call", F, 1, "ring ack w00 ldisc lconn w11 w01", "IDLE",
         "a0b0 a0b1 a0b0 a1b1 a0b0 a0b1 a0b1", K::ON_HOOK},
        {"outbound requested", F, 1, "w01", "SERVICE_REQUEST", "a0b0", K::ON_HOOK},
        {"outbound seized", F, 1, "w01 cs:call-9", "CALL_PROCESSING", "a0b0 a0b1 a0b0", K::OFF_HOOK},
        {"outbound abandoned", F, 1, "w01 w01", "IDLE", "a0b0 a0b1", K::ON_HOOK},
        {"outbound glare", F, 1, "w01 ring", "SERVICE_REQUEST_FAILED", "a0b0 a0b1 a1b0", K::ON_HOOK},
        {"outbound glare cleared", F, 1, "w01 ring w01", "IDLE", "a0b0 a0b1 a1b0 a0b1", K::ON_HOOK},
        {"empty number fails with a report", F, 1, "w01 cs:c dd:", "SERVICE_REQUEST_FAILED",
         "a0b0 a0b1 a0b0 a1b0", K::ON_HOOK},
        {"stack clears during call processing", F, 1, "w01 cs:c w01", "IDLE", "a0b0 a0b1 a0b0 a0b1", K::ON_HOOK},
        {"new request after a cleared one", F, 1, "w01 cs:c w01 w01", "SERVICE_REQUEST", "a0b0 a0b1 a0b0 a0b1 a0b0",
         K::ON_HOOK},
        {"unexpected commands ignored", F, 1, "w10 ack cs:x dd:1", "IDLE", "", K::ON_HOOK},
        {"stopped while ringing", F, 1, "ring ack stop", "FINAL", "a0b0 a0b1", K::ON_HOOK},
        {"stopped in call processing", F, 1, "w01 cs:c stop", "FINAL", "a0b0 a0b1 a0b0", K::OFF_HOOK},
        {"started again after a stop", F, 1, "ring stop start w01", "IDLE", "a0b0 a0b1 a0b1 a0b1", K::ON_HOOK},
        {"line lost while an offered call rings", F, 1, "ring ack ldisc", "CALL_RCV", "a0b0 a0b1", K::ON_HOOK},
        {"line lost while rings are counted", In::eAFTER_N_RING, 3, "ring ack ldisc ring", "WAIT_FOR_RINGS", "a0b0",
         K::ON_HOOK},
        {"line lost while a refused call clears", F, 1, "ring ack w11 ldisc", "CLEARING_INBOUND_CALL",
         "a0b0 a0b1 a0b0", K::OFF_HOOK},
        {"battery reversal ignored while offered", F, 1, "ring ack bat", "CALL_RCV", "a0b0 a0b1", K::ON_HOOK},
        {"digits ignored while disconnecting", F, 1, "ring ack w00 w11 dd:1", "DISCONNECTING",
         "a0b0 a0b1 a0b0 a0b0 a0b1", K::ON_HOOK},
    };
    // Each row gets a fresh line taken to IDLE, so no row sees another row's state.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.szName);
        Settings s;
        s.eNotify = r.eNotify;
        s.uiRings = r.uiRings;
        s.bRingCadence = false;  // no timer in this table
        makeLine(s);
        toIdle();
        EXPECT_EQ(r.szBits, run(r.szSteps));
        EXPECT_EQ(r.szState, state());
        EXPECT_EQ(r.eHook, hook());
        // A row may already have stopped the line; only a started one is stopped here, after its
        // final state has been checked.
        if (m_bStarted) {
            m_pLine->stop();
            m_bStarted = false;
        }
        // Every hook state back to on hook for the next row.
        m_hBoard->setHookState(KorvaniAnalogBChannel::ON_HOOK);
    }
}

TEST_F(FxoLineTest, InboundStatesNoteALostLineAndWarnOfOtherReports) {
    // From the first ring to the clearing of a refused call, the line lost
    // is noted (the call goes on) and other board reports are unexpected.
    Telvaro::Test::LogCapture capture;
    Settings s;
    s.bRingCadence = false;
    makeLine(s);
    toIdle();
    // ldisc only sets m_bLineDisconnected and logs the advice, so the call stays in CALL_RCV,
    // while bat is logged as unexpected.
    run("ring ack ldisc bat");
    EXPECT_EQ("CALL_RCV", state());
    EXPECT_TRUE(m_pLine->m_bLineDisconnected);
    EXPECT_TRUE(capture.hasExact(FXO_LOGGER, "B-Channel(fxo1:1-c1) [CALL_RCV] Received a eLINE_DISCONNECTED event Make "
                                             "sure that the fxo line is connected to the gateway."));
    EXPECT_TRUE(capture.hasExact(FXO_LOGGER, "B-Channel(fxo1:1-c1) [CALL_RCV] Unexpected event "
                                             "eBATTERY_POLARITY_REVERSED in state CALL_RCV"));
    // The refused call's clearing state logs the same reversal as unexpected.
    run("w11 bat");
    EXPECT_EQ("CLEARING_INBOUND_CALL", state());
    EXPECT_TRUE(capture.hasExact(FXO_LOGGER, "B-Channel(fxo1:1-c1) [CLEARING_INBOUND_CALL] Unexpected event "
                                             "eBATTERY_POLARITY_REVERSED in state CLEARING_INBOUND_CALL"));
}

TEST_F(FxoLineTest, StateLogLinesFollowTheChannelFormat) {
    Telvaro::Test::LogCapture capture;
    makeLine();
    toIdle();
    // w10 from IDLE is logged as the event eINVALID. The ring, the offer with the default caller
    // id and the answer each leave one line in the channel format, and w00 leaves the raw write
    // log with bits 0x0.
    run("w10 ring ack w00");
    EXPECT_TRUE(capture.hasExact(FXO_LOGGER, "B-Channel(fxo1:1-c1) [IDLE] Unexpected event eINVALID in state IDLE"));
    EXPECT_TRUE(capture.hasExact(MESSAGE_LOGGER,
                                 "Module[lld]; Channel[fxo1:1-c1]; State[IDLE] RECEIVED FXO MESSAGE: eRINGING <==> PSTN IN CALL"));
    EXPECT_TRUE(capture.hasExact(MESSAGE_LOGGER, "Module[lld]; Channel[fxo1:1-c1]; State[CALL_RCV] Received PSTN in call "
                                                 "from: unknown-ani;unknown-caller-name"));
    EXPECT_TRUE(capture.hasExact(MESSAGE_LOGGER, "Module[lld]; Channel[fxo1:1-c1]; State[CONNECTED] FXO call connected."));
    EXPECT_TRUE(capture.hasExact(FXO_LOGGER, "Received MPH_CAS_WRITE_RQ for B-Channel[fxo1:1] .Received bits: dcba = 0x0\n"));
}

TEST_F(FxoLineTest, NotifyDelayAndMinimumOnHookTimers) {
    Settings s;
    s.uiNotifyDelayMs = 40;
    s.bRingCadence = false;
    makeLine(s);
    toIdle();
    // With a 40 ms notify delay, the first ring and ack queue only a0b0 and park the line in
    // WAIT_FOR_DELAY. The a0b1 comes when the delay expires, so run("") reads it only after
    // CALL_RCV is reached.
    EXPECT_EQ("a0b0", run("ring ack"));
    EXPECT_EQ("WAIT_FOR_DELAY", state());
    ASSERT_TRUE(waitState("CALL_RCV"));
    EXPECT_EQ("a0b1", run(""));
    // Refused while ringing: off hook for the minimum on-hook time, then
    // back on hook with a0 b1.
    EXPECT_EQ("a0b0", run("w11"));
    EXPECT_EQ(KorvaniAnalogBChannel::OFF_HOOK, hook());
    // The minimum on-hook timer runs on the timer thread: the hook goes back on first and the bits
    // are queued after, so both are awaited before reading.
    ASSERT_TRUE(LldTest::waitFor([&] { return hook() == KorvaniAnalogBChannel::ON_HOOK; }));
    ASSERT_TRUE(LldTest::waitFor([&] { return m_pLine->getQueuedOutBits() > 0; }));
    EXPECT_EQ("a0b1", run(""));
    EXPECT_EQ("a0b1", run("w01"));
    EXPECT_EQ("IDLE", state());
}

TEST_F(FxoLineTest, CallerHangsUpBeforeTheAnswer) {
    // The ring cadence stops: the line tells the stack (a1 b1); the stack
    // releases; CLEARING_INBOUND_CALL arms no timer and touches no hook.
    makeLine();
    toIdle();
    EXPECT_EQ("a0b0 a0b1", run("ring ack silence"));
    // The cadence detector's off delay has to expire before the stop is queued as a1b1.
    ASSERT_TRUE(LldTest::waitFor([&] { return m_pLine->getQueuedOutBits() > 0; }));
    EXPECT_EQ("a1b1", run(""));
    EXPECT_TRUE(m_pLine->m_bRingCadenceStopped.load());
    EXPECT_EQ("a0b0 a0b1", run("w11"));  // CALL_RCV's exit, then CLEARING_INBOUND_CALL's a0 b1
    EXPECT_EQ("CLEARING_INBOUND_CALL", state());
    EXPECT_EQ(KorvaniAnalogBChannel::ON_HOOK, hook());
    EXPECT_EQ("a0b1", run("w01"));
    EXPECT_EQ("IDLE", state());
}

TEST_F(FxoLineTest, ClearingStateArmsNoStaleTimerAndDisarmsOnExit) {
    // A first refusal (off hook for the minimum on-hook time) sets the
    // state's timeout; a later entry after the caller hung up must not arm
    // that timeout again, and leaving early disarms the timer.
    Telvaro::Test::LogCapture capture;
    Settings s;
    s.uiMinOnHookMs = 80;
    makeLine(s);
    toIdle();
    run("ring ack w11");
    ASSERT_EQ("CLEARING_INBOUND_CALL", state());
    run("w01");  // left before the timer: no expiry may follow
    ASSERT_EQ("IDLE", state());
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // Any expiry of the 80 ms timer would have come within the 120 ms sleep and logged this line.
    EXPECT_FALSE(capture.contains(FXO_LOGGER, "[CLEARING_INBOUND_CALL] FXO channel is ONHOOK"));
    EXPECT_FALSE(capture.contains(MESSAGE_LOGGER, "State[CLEARING_INBOUND_CALL] FXO channel is ONHOOK"));
    // Second call: the caller hangs up first.
    run("ring ack silence");
    ASSERT_TRUE(LldTest::waitFor([&] { return m_pLine->m_bRingCadenceStopped.load(); }));
    run("w11");
    ASSERT_EQ("CLEARING_INBOUND_CALL", state());
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_FALSE(capture.contains(FXO_LOGGER, "[CLEARING_INBOUND_CALL] Failed"));
    EXPECT_FALSE(capture.contains(MESSAGE_LOGGER, "State[CLEARING_INBOUND_CALL] FXO channel is ONHOOK"));
    // No timer was armed, so the line stays in CLEARING_INBOUND_CALL until the stack writes.
    EXPECT_EQ("CLEARING_INBOUND_CALL", state());
}

TEST_F(FxoLineTest, CallerIdIsReadAndStaysValidForTheStack) {
    Settings s;
    s.eNotify = In::eON_CALLER_ID;
    makeLine(s);
    toIdle();
    // Before any call the line reports the default "unknown-ani".
    EXPECT_EQ("unknown-ani", callerId());
    run("ring");
    // The first ring turns the board's caller-id detection on; the second ring, the last one
    // waited for under eON_CALLER_ID, turns it off and offers the call.
    ASSERT_TRUE(m_hBoard->isCallerIdDetectionOn());
    m_hBoard->setCallerId("5551234", "Alice");
    run("ack silence ring");
    EXPECT_EQ("CALL_RCV", state());
    EXPECT_FALSE(m_hBoard->isCallerIdDetectionOn());
    // The stack's copy: the address it got stays valid and unchanged while
    // the line takes the next call's caller id.
    me_lld_cmds cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    // Interface in the high byte and 0 in the low byte; the command hands back a pointer and a
    // length in cmd.u.analog, which szStack then keeps.
    cmd.chantype = static_cast<unsigned short>(IFC << 8);
    cmd.prim = MPH_CAS_ANALOG_CALLER_ID_RQ;
    m_pLine->fromMeCmd(cmd);
    const char* szStack = cmd.u.analog.caller_id;
    ASSERT_EQ(std::string("5551234;Alice"), std::string(szStack, cmd.u.analog.caller_id_len));
    // w01 rejects the offered call back to IDLE, and a new ring starts the next call.
    run("w01 ring");
    m_hBoard->setCallerId("5559999", "");
    run("ack silence ring");
    // An empty caller name is replaced by "unknown-caller-name".
    EXPECT_EQ("5559999;unknown-caller-name", m_pLine->getCallerId());
    EXPECT_EQ(std::string("5551234;Alice"), std::string(szStack, cmd.u.analog.caller_id_len));
    EXPECT_EQ("5559999;unknown-caller-name", callerId());
}

TEST_F(FxoLineTest, FarEndClearsAConnectedCall) {
    struct Case {
        const char* szName;
        Out::ConnectOutBoundSideCondition eOutbound;
        const char* szTone;
        const char* szClear;
        const char* szEnd;
    };
    // Three ways the far end clears an answered call: loop current lost, which ends in ALARMED
    // because the line stays disconnected; battery back to normal under the battery-inversion
    // condition; and the configured busy tone.
    for (const Case& c : {Case{"loop current open", Out::eAFTER_DIALING_DESTINATION_NUMBER, "", "ldisc", "ALARMED"},
                          Case{"battery back to normal", Out::eON_BATTERY_POLARITY_INVERSION, "", "batn", "IDLE"},
                          Case{"disconnect tone", Out::eAFTER_DIALING_DESTINATION_NUMBER, "busy", "sig:busy", "IDLE"}}) {
        SCOPED_TRACE(c.szName);
        Settings s;
        s.eOutbound = c.eOutbound;
        s.strDisconnectTone = c.szTone;
        makeLine(s);
        toIdle();
        run("ring ack w00");
        ASSERT_EQ("CONNECTED", state());
        // Tone detection runs in CONNECTED only when a disconnect tone is configured.
        if (*c.szTone) {
            EXPECT_EQ(std::vector<std::string>{c.szTone}, m_media.activeDetections(CHANNEL));
        }
        // The far end's clearing queues a1b1 for the stack but leaves the call CONNECTED until the
        // stack clears it.
        EXPECT_EQ("a1b1", run(c.szClear));
        EXPECT_EQ("", run(c.szClear));  // told once
        EXPECT_EQ("CONNECTED", state());
        // The stack's w11 puts the line on hook, queues a0b0 a0b1 and stops every tone detection.
        EXPECT_EQ("a0b0 a0b1", run("w11"));
        EXPECT_EQ(KorvaniAnalogBChannel::ON_HOOK, hook());
        EXPECT_TRUE(m_media.activeDetections(CHANNEL).empty());
        run("w01");
        EXPECT_EQ(c.szEnd, state());
        m_pLine->stop();
        m_bStarted = false;
    }
}

// ---- Outbound calls --------------------------------------------------------------------

TEST_F(FxoLineTest, OutboundWithDialToneDialsAndConnects) {
    Settings s;
    s.bWaitForDialTone = true;
    makeLine(s);
    toIdle();
    // The seizure and the call id take the line off hook into WAIT_FOR_DIAL_TONE, with only
    // dial_start detection running.
    EXPECT_EQ("a0b0", run("w01 cs:call-77"));
    EXPECT_EQ("WAIT_FOR_DIAL_TONE", state());
    EXPECT_EQ(KorvaniAnalogBChannel::OFF_HOOK, hook());
    EXPECT_EQ(std::vector<std::string>{"dial_start"}, m_media.activeDetections(CHANNEL));
    // Only the start of dial tone leads on.
    run("sigend:dial_start sig:busy");
    EXPECT_EQ("WAIT_FOR_DIAL_TONE", state());
    // The start of dial tone moves the line to CALL_PROCESSING, queues a0b1 a0b0 and stops the
    // detection.
    EXPECT_EQ("a0b1 a0b0", run("sig:dial_start"));
    EXPECT_EQ("CALL_PROCESSING", state());
    EXPECT_TRUE(m_media.activeDetections(CHANNEL).empty());
    // "1#2" is played one digit at a time as dtmf_1, dtmf_pound and dtmf_2, each tagged with the
    // call id; the first lasts 20 ms here.
    run("dd:1#2");
    EXPECT_EQ("CALL_PROCESSING::DIALING", m_pLine->getCallProcessingSubState());
    ASSERT_TRUE(waitState("CONNECTED"));
    const auto vecPlays = m_media.getJournal(SimMediaEngine::Record::ePLAY, CHANNEL);
    ASSERT_EQ(3u, vecPlays.size());
    EXPECT_EQ("dtmf_1", vecPlays[0].strText);
    EXPECT_EQ("dtmf_pound", vecPlays[1].strText);
    EXPECT_EQ("dtmf_2", vecPlays[2].strText);
    EXPECT_EQ(20u, vecPlays[0].ulMs);
    EXPECT_EQ("call-77", vecPlays[0].strCallId);
    // Finished dialling, then CONNECT_CALL_CONTROL's pair and exit.
    EXPECT_EQ("a0b1 a0b0 a0b1 a0b0", run(""));
    // Ring-back detection started after dialling stays with the endpoint
    // processor until CONNECTED released it.
    EXPECT_EQ(0u, m_media.liveProcessors());
    // Clearing from the stack puts the line on hook in DISCONNECTING, and w01 then returns it to
    // IDLE.
    EXPECT_EQ("a0b0 a0b1", run("w11"));
    EXPECT_EQ("DISCONNECTING", state());
    EXPECT_EQ(KorvaniAnalogBChannel::ON_HOOK, hook());
    run("w01");
    EXPECT_EQ("IDLE", state());
}

TEST_F(FxoLineTest, NoDialToneGoesBackOnHookAndReportsIt) {
    Settings s;
    s.bWaitForDialTone = true;
    makeLine(s);
    // A 30 ms timeout on WAIT_FOR_DIAL_TONE, set before start, makes the missing dial tone expire
    // quickly.
    ASSERT_TRUE(m_pLine->setStateTimeout("WAIT_FOR_DIAL_TONE", ACE_Time_Value(0, 30000)));
    toIdle();
    run("w01 cs:call-1");
    ASSERT_EQ("WAIT_FOR_DIAL_TONE", state());
    // On expiry the line goes back on hook, queues a0b1 and stops detection, yet stays in
    // WAIT_FOR_DIAL_TONE until the stack acts.
    ASSERT_TRUE(LldTest::waitFor([&] { return hook() == KorvaniAnalogBChannel::ON_HOOK; }));
    ASSERT_TRUE(LldTest::waitFor([&] { return m_pLine->getQueuedOutBits() > 0; }));
    EXPECT_EQ("a0b1", run(""));
    EXPECT_TRUE(m_media.activeDetections(CHANNEL).empty());
    EXPECT_EQ("WAIT_FOR_DIAL_TONE", state());
    // The stack's digits now fail the attempt with a report.
    EXPECT_EQ("a1b0", run("dd:123"));
    EXPECT_EQ("SERVICE_REQUEST_FAILED", state());
    EXPECT_EQ("a0b1", run("w01"));
    EXPECT_EQ("IDLE", state());
}

TEST_F(FxoLineTest, DiallingTimeline) {
    // 100 ms digits, 50 ms apart: digit 2 at 150 ms, finished at 250 ms.
    Settings s;
    s.uiDigitMs = 100;
    s.uiInterDigitMs = 50;
    makeLine(s);
    toIdle();
    run("w01 cs:c");
    const auto start = std::chrono::steady_clock::now();
    run("dd:12");
    ASSERT_TRUE(LldTest::waitFor([&] { return m_media.getJournal(SimMediaEngine::Record::ePLAY).size() == 2; }));
    const auto second = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(waitState("CONNECTED"));
    const auto finished = std::chrono::steady_clock::now() - start;
    // The lower bounds sit 10 ms under the 150 ms and 250 ms of the timeline.
    EXPECT_GE(second, std::chrono::milliseconds(140));
    EXPECT_GE(finished, std::chrono::milliseconds(240));
    // A digit that is no DTMF key fails the call with a report.
    run("w11 w01 w01 cs:d");
    m_media.clearJournal();
    // Only "1" is played before "X" fails the call; the line then marks the failure to be reported
    // to the stack.
    run("dd:1X2");
    ASSERT_TRUE(waitState("SERVICE_REQUEST_FAILED"));
    EXPECT_EQ(1u, m_media.getJournal(SimMediaEngine::Record::ePLAY).size());
    EXPECT_TRUE(m_pLine->m_bReportFailureToStack);
}

// A row gives the outbound and connect conditions, the steps run once dialling is over and the
// state expected after them.
struct ConnectRow {
    const char* szName;
    Out::ConnectOutBoundSideCondition eOutbound;
    Out::ConnectCondition eConnect;
    const char* szAfterDialling;  // steps once dialling is over
    const char* szState;
};

TEST_F(FxoLineTest, ConnectConditions) {
    // eON_BATTERY_POLARITY_INVERSION waits in CALL_PROCESSING until "bat", and
    // eON_REMOTE_RING_CADENCE_STOPPED needs ring-back both to start and to end.
    // eON_OUTBOUNDSIDE_NOTIFIED still waits after ring-back starts, and the stack's w01 ends the
    // wait in IDLE.
    const ConnectRow rows[] = {
        {"after dialling", Out::eAFTER_DIALING_DESTINATION_NUMBER, Out::eON_OUTBOUNDSIDE_CONNECTED, "", "CONNECTED"},
        {"on voice passes at once", Out::eON_VOICE, Out::eON_OUTBOUNDSIDE_CONNECTED, "", "CONNECTED"},
        {"battery reversal awaited", Out::eON_BATTERY_POLARITY_INVERSION, Out::eON_OUTBOUNDSIDE_CONNECTED, "",
         "CALL_PROCESSING"},
        {"battery reversal connects", Out::eON_BATTERY_POLARITY_INVERSION, Out::eON_OUTBOUNDSIDE_CONNECTED, "bat",
         "CONNECTED"},
        {"ring-back awaited", Out::eON_REMOTE_RING_CADENCE_STOPPED, Out::eON_OUTBOUNDSIDE_CONNECTED, "sig:ringing",
         "CALL_PROCESSING"},
        {"ring-back end connects", Out::eON_REMOTE_RING_CADENCE_STOPPED, Out::eON_OUTBOUNDSIDE_CONNECTED,
         "sig:ringing sigend:ringing", "CONNECTED"},
        {"notified at once, then waits", Out::eON_REMOTE_RING_CADENCE_STOPPED, Out::eON_OUTBOUNDSIDE_NOTIFIED,
         "sig:ringing", "CALL_PROCESSING"},
        {"stack clears the wait", Out::eON_BATTERY_POLARITY_INVERSION, Out::eON_OUTBOUNDSIDE_CONNECTED, "w01", "IDLE"},
    };
    for (const ConnectRow& r : rows) {
        SCOPED_TRACE(r.szName);
        Settings s;
        s.eOutbound = r.eOutbound;
        s.eConnect = r.eConnect;
        // A 5 s no-ring timeout keeps that timer from firing while a row runs.
        s.uiNoRingTimeoutMs = 5000;
        makeLine(s);
        toIdle();
        run("w01 cs:c dd:7");
        // Waits until dialling "7" is over, so the row's steps land in the connect wait and not
        // during dialling.
        ASSERT_TRUE(LldTest::waitFor([&] {
            const std::string str = m_pLine->getCallProcessingSubState();
            return str != "CALL_PROCESSING::DIALING" && str != "CALL_PROCESSING::INITIAL";
        }));
        run(r.szAfterDialling);
        EXPECT_EQ(r.szState, state());
        m_pLine->stop();
        m_bStarted = false;
        // Stopped and put back on hook so the next row starts from a line on hook.
        m_hBoard->setHookState(KorvaniAnalogBChannel::ON_HOOK);
    }
}

TEST_F(FxoLineTest, ConnectDelayNotesBatteryReversalAndAlertsOnRingBack) {
    // While the connect delay runs, a battery reversal is only noted,
    // ring-back alerts the stack (a1 b1) and other board reports are
    // unexpected.
    Telvaro::Test::LogCapture capture;
    Settings s;
    s.uiConnectDelayMs = 5000;
    makeLine(s);
    toIdle();
    run("w01 cs:c dd:7");
    ASSERT_TRUE(LldTest::waitFor(
        [&] { return m_pLine->getCallProcessingSubState() == "CALL_PROCESSING::CONNECT_DELAY"; }));
    // Bits queued so far are dropped, so each run below returns only what its own step queued.
    drain();
    EXPECT_EQ("", run("bat"));
    // The reversal is only noted on the call-processing state; nothing is queued for the stack.
    EXPECT_TRUE(m_pLine->m_hCallProcessingState->m_bBatteryPolarityReversed);
    EXPECT_EQ("a1b1", run("sig:ringing"));
    EXPECT_TRUE(m_pLine->m_hCallProcessingState->m_bRemoteRingBackDetected);
    EXPECT_EQ("", run("batn"));
    EXPECT_TRUE(capture.contains(FXO_LOGGER, "Unexpected event eBATTERY_POLARITY_NORMAL in state "
                                             "CALL_PROCESSING::CONNECT_DELAY"));
    EXPECT_EQ("CALL_PROCESSING::CONNECT_DELAY", m_pLine->getCallProcessingSubState());
    m_pLine->stop();
    m_bStarted = false;
}

TEST_F(FxoLineTest, ConnectWaitTimeouts) {
    struct Case {
        Out::ConnectOutBoundSideCondition eOutbound;
        const char* szSteps;
        const char* szState;
        bool bReport;
    };
    // With 60 ms timeouts, a missing battery reversal ends in SERVICE_REQUEST_FAILED with a
    // report. Under the ring-cadence condition, no ring-back at all connects without a report,
    // while ring-back that never stops fails with one.
    for (const Case& c : {Case{Out::eON_BATTERY_POLARITY_INVERSION, "", "SERVICE_REQUEST_FAILED", true},
                          Case{Out::eON_REMOTE_RING_CADENCE_STOPPED, "", "CONNECTED", false},
                          Case{Out::eON_REMOTE_RING_CADENCE_STOPPED, "sig:ringing", "SERVICE_REQUEST_FAILED", true}}) {
        SCOPED_TRACE(c.eOutbound);
        Settings s;
        s.eOutbound = c.eOutbound;
        s.uiDisconnectTimeoutMs = 60;
        s.uiNoRingTimeoutMs = 60;
        makeLine(s);
        toIdle();
        run("w01 cs:c dd:7");
        ASSERT_TRUE(LldTest::waitFor([&] {
            const std::string str = m_pLine->getCallProcessingSubState();
            return str != "CALL_PROCESSING::DIALING" && str != "CALL_PROCESSING::INITIAL";
        }));
        run(c.szSteps);
        ASSERT_TRUE(waitState(c.szState));
        if (c.bReport) {
            ASSERT_TRUE(LldTest::waitFor([&] { return m_pLine->getQueuedOutBits() > 0; }));
            const std::vector<std::string> vecBits = drain();
            // The failure report is the last pattern queued, a1b0.
            EXPECT_EQ("a1b0", vecBits.back());
        }
        m_pLine->stop();
        m_bStarted = false;
        m_hBoard->setHookState(KorvaniAnalogBChannel::ON_HOOK);
    }
}

TEST_F(FxoLineTest, StopDuringCallProcessingEndsInFinalAndReleasesTheCall) {
    makeLine();
    toIdle();
    // A nine-digit string keeps dialling running when the line is stopped.
    run("w01 cs:c dd:123456789");
    ASSERT_EQ("CALL_PROCESSING", state());
    m_pLine->stop();
    m_bStarted = false;
    EXPECT_EQ("FINAL", state());
    // The stop resets the call id and releases every player and processor.
    EXPECT_EQ("unassigned-call-id", m_pLine->m_strTelvaroCallId);
    EXPECT_EQ("", m_media.playing(CHANNEL));
    EXPECT_EQ(0u, m_media.liveProcessors());
    EXPECT_EQ(0u, m_media.livePlayers());
    // No dialling timer left behind.
    const auto played = m_media.getJournal(SimMediaEngine::Record::ePLAY).size();
    // A dialling timer left behind would play within the 100 ms and grow the journal.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(played, m_media.getJournal(SimMediaEngine::Record::ePLAY).size());
    // And the line starts again.
    run("start w01");
    EXPECT_EQ("IDLE", state());
}

TEST_F(FxoLineTest, ManagementCommands) {
    makeLine();
    struct Case {
        unsigned char ucPrim;
        unsigned char ucStatus;
    };
    // Each primitive is paired with the status it should leave; the raw values 0xE2 and 0x01 are
    // refused with status 1.
    for (const Case& c : {Case{REQRAND, 0}, Case{PH_AR, 0}, Case{NI_RESET_STATUS, 0}, Case{0xE2, 1}, Case{0x01, 1}}) {
        me_lld_cmds cmd;
        std::memset(&cmd, 0, sizeof(cmd));
        cmd.chantype = static_cast<unsigned short>(IFC << 8);
        cmd.prim = c.ucPrim;
        m_pLine->fromMeCmd(cmd);
        EXPECT_EQ(c.ucStatus, cmd.status) << int(c.ucPrim);
        // REQRAND returns the bytes 0 and 1 in the raw area, and NI_RESET_STATUS returns 1 in its
        // first byte.
        if (c.ucPrim == REQRAND) {
            EXPECT_EQ(0, cmd.u.raw[0]);
            EXPECT_EQ(1, cmd.u.raw[1]);
        }
        if (c.ucPrim == NI_RESET_STATUS) {
            EXPECT_EQ(1, cmd.u.raw[0]);
        }
    }
    me_lld_cmds reset;
    std::memset(&reset, 0, sizeof(reset));
    reset.prim = NI_RESET;
    // NI_RESET takes the interface type from the second raw byte.
    reset.u.raw[1] = INTERFACE_TYPE_CAS_T1;
    m_pLine->fromMeCmd(reset);
    EXPECT_EQ(INTERFACE_TYPE_CAS_T1, m_pLine->getInterfaceType());
    // Bits without a record pointer are refused, not read.
    me_lld_cmds bad;
    std::memset(&bad, 0, sizeof(bad));
    bad.prim = MPH_CAS_WRITE_RQ;
    m_pLine->fromMeCmd(bad);
    EXPECT_EQ(1, bad.status);
    bad.prim = MPH_CAS_READ_RQ;
    bad.status = 0;
    m_pLine->fromMeCmd(bad);
    EXPECT_EQ(1, bad.status);
}

// ---- End to end through the board simulator ----------------------------------------

TEST_F(FxoLineTest, InboundCallThroughTheBoardSimulator) {
    Settings s;
    s.eNotify = In::eAFTER_N_RING;
    s.uiRings = 2;
    makeLine(s);
    toIdle();
    m_hBoard->setRingState(KorvaniAnalogBChannel::RINGING);
    // The caller id is put on the board only once the line has detected the call, as a caller-id
    // sender would do after the first ring.
    ASSERT_TRUE(waitState("CALL_DETECTED"));
    m_hBoard->setCallerId("0123", "Bob");
    // With two rings to wait for, the ack leaves the line counting rings; a silent spell and a
    // second ring reach CALL_RCV with "0123;Bob".
    ack();
    EXPECT_EQ("WAIT_FOR_RINGS", state());
    m_hBoard->setRingState(KorvaniAnalogBChannel::RING_SILENT);
    m_hBoard->setRingState(KorvaniAnalogBChannel::RINGING);
    ASSERT_TRUE(waitState("CALL_RCV"));
    EXPECT_EQ("0123;Bob", callerId());
    // The stack answers with 0,0, clears with 1,1 and returns to idle with 0,1, and the line acts
    // on each write at once.
    write(0, 0);
    EXPECT_EQ("CONNECTED", state());
    EXPECT_EQ(KorvaniAnalogBChannel::OFF_HOOK, hook());
    write(1, 1);
    write(0, 1);
    EXPECT_EQ("IDLE", state());
    EXPECT_EQ(KorvaniAnalogBChannel::ON_HOOK, hook());
}

TEST_F(FxoLineTest, ThreeThreadsOnOneLine) {
    // Board callbacks (simulator thread), timer expiries (timer thread) and
    // stack reads and writes (this thread) on one line; run under
    // ThreadSanitizer as well.
    Settings s;
    // Timers of 1 ms make cadence and on-hook expiries interleave with the board and stack
    // threads.
    s.uiRingCadenceOffMs = 1;
    s.uiMinOnHookMs = 1;
    makeLine(s);
    toIdle();
    std::atomic<bool> bStop{false};
    std::atomic<unsigned> uiBoard{0};
    // The board thread alternates RINGING and RING_SILENT, pausing 200 µs after every 64 reports.
    std::thread board([&] {
        while (!bStop.load()) {
            m_pLine->onNewRingState(uiBoard.load() % 2 ? KorvaniAnalogBChannel::RING_SILENT
                                                       : KorvaniAnalogBChannel::RINGING);
            ++uiBoard;
            if (uiBoard.load() % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The stack repeats seven steps in turn, from ack to a seizure with call id x, reading the
    // bits after each.
    const char* const steps[] = {"ack", "w00", "w11", "w01", "w01", "cs:x", "w01"};
    unsigned uiStack = 0;
    // Runs until both the stack and the board have made at least 10000 calls each.
    while (uiStack < 10000 || uiBoard.load() < 10000) {
        step(steps[uiStack % 7]);
        (void)read();
        ++uiStack;
    }
    bStop = true;
    board.join();
    m_pLine->stop();
    m_bStarted = false;
    // Whatever state the threads left the line in, stop ends it in FINAL.
    EXPECT_EQ("FINAL", state());
}

} // namespace
