// Board channel states beyond the command table: the service-state table
// with its far-end flag and pending local request, the start-up and service
// roads with their time-outs, the event dispatch and its broken contracts,
// and the calls (ringback decisions, drop tones, release causes).
#include "ChannelFixture.h"

#include <telvaro/SystemAlarm.h>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

// ---- Service-state table ------------------------------------------------------------------

struct ServiceRow {
    // The state the channel is put in before the command.
    const char* szState;
    bool bPending;  // a local out-of-service request is pending before the command
    // True when the command is marked as coming from the far end rather than from a local request.
    bool bFarEnd;
    // The service state passed to setServiceState: 0 for in service, 1 for out of service.
    int iState;
    const char* szNext;
    // Expected report codes. 21 goes with each in-service outcome, including IDLE staying IDLE on
    // a local in-service request.
    std::vector<int> vReports;
    // The expected pending flag after the command.
    bool bPendingAfter;
};

class ServiceTable : public ChannelFixture, public ::testing::WithParamInterface<ServiceRow> {};

// Each row drives the channel to its state, forces the pending flag, applies one setServiceState,
// then checks the next state, the reports and the pending flag, with no assertion logged. For
// example, IDLE with a local out-of-service request moves to GOING_OUT_OF_SERVICE, reports nothing
// and leaves the request pending. ALARMED never changes state or reports; it only records or
// clears the local request.
TEST_P(ServiceTable, FollowsTheTable) {
    const ServiceRow& row = GetParam();
    toIdle();
    // WAITING_FOR_CALL is reached through the waitForCall command. IDLE is where toIdle already
    // left the channel.
    if (std::string(row.szState) == "WAITING_FOR_CALL") {
        ASSERT_TRUE(channel->waitForCall());
    } else if (std::string(row.szState) != "IDLE") {
        ASSERT_TRUE(channel->moveTo(row.szState));
    }
    // Forced after the state is reached, so the command sees the row's pending value whatever the
    // road to that state left behind.
    channel->m_bOutOfServiceRequested = row.bPending;
    clearAll();
    EXPECT_TRUE(channel->setServiceState(static_cast<PSTNBoardChannel::ServiceState>(row.iState), row.bFarEnd));
    EXPECT_EQ(row.szNext, channel->state());
    EXPECT_EQ(row.vReports, reports());
    EXPECT_EQ(row.bPendingAfter, channel->m_bOutOfServiceRequested);
    EXPECT_EQ(0u, capture.count("", "Assertion failed")) << capture.dump();
}

// Entering OUT_OF_SERVICE reports 20; GOING_OUT_OF_SERVICE announces status 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, ServiceTable,
    ::testing::Values(ServiceRow{"IDLE", false, true, 1, "OUT_OF_SERVICE", {20}, false},
                      ServiceRow{"IDLE", false, true, 0, "IDLE", {}, false},
                      ServiceRow{"IDLE", false, false, 1, "GOING_OUT_OF_SERVICE", {}, true},
                      ServiceRow{"IDLE", false, false, 0, "IDLE", {21}, false},
                      ServiceRow{"WAITING_FOR_CALL", false, true, 1, "OUT_OF_SERVICE", {20}, false},
                      ServiceRow{"WAITING_FOR_CALL", false, false, 0, "WAITING_FOR_CALL", {21}, false},
                      ServiceRow{"OUT_OF_SERVICE", false, true, 0, "IDLE", {21}, false},
                      ServiceRow{"OUT_OF_SERVICE", true, true, 0, "OUT_OF_SERVICE", {}, true},
                      ServiceRow{"OUT_OF_SERVICE", false, true, 1, "OUT_OF_SERVICE", {}, false},
                      ServiceRow{"OUT_OF_SERVICE", false, false, 1, "OUT_OF_SERVICE", {20}, true},
                      ServiceRow{"OUT_OF_SERVICE", true, false, 0, "GOING_IN_SERVICE", {}, false},
                      ServiceRow{"GOING_IN_SERVICE", false, true, 1, "OUT_OF_SERVICE", {20}, false},
                      ServiceRow{"GOING_IN_SERVICE", false, true, 0, "IDLE", {21}, false},
                      ServiceRow{"GOING_IN_SERVICE", true, true, 0, "GOING_IN_SERVICE", {}, true},
                      ServiceRow{"GOING_IN_SERVICE", false, false, 1, "OUT_OF_SERVICE", {20}, true},
                      ServiceRow{"GOING_IN_SERVICE", true, false, 0, "IDLE", {21}, false},
                      ServiceRow{"ALARMED", false, true, 1, "ALARMED", {}, false},
                      ServiceRow{"ALARMED", false, false, 1, "ALARMED", {}, true},
                      ServiceRow{"ALARMED", true, false, 0, "ALARMED", {}, false}));

// An eSET_SERVICE_STATE command that is a plain ImplEvent rather than a SetServiceStateEvent is
// refused: processEvent returns false, the assertion is logged and the channel stays IDLE.
TEST_F(ChannelFixture, ServiceCommandOfTheWrongClassFails) {
    toIdle();
    clearAll();
    const PSTNBoardChannelImpl::ImplEvent notASetServiceState(PSTNBoardChannelImpl::eSET_SERVICE_STATE);
    EXPECT_FALSE(channel->processEvent(notASetServiceState));
    EXPECT_EQ("IDLE", channel->state());
    EXPECT_TRUE(capture.contains("", "Assertion failed (pSvcStateEvt != 0)"));
}

// ---- Start-up and service roads ----------------------------------------------------------------

TEST_F(ChannelFixture, InitializeArmsTheTimerAndItsExpiryFailsTheOpening) {
    // initialize enters INITIALIZING, calls initialize_i and arms one timer while the alarm state
    // is still unknown. If that timer expires, opening has failed: the channel goes to FINAL,
    // reports 16, logs an error and a warning, and leaves no timer.
    ASSERT_TRUE(channel->initialize());
    EXPECT_EQ("INITIALIZING", channel->state());
    EXPECT_TRUE(called("initialize_i"));
    EXPECT_FALSE(channel->m_fbAlarmed.isValid());
    ASSERT_EQ(1u, netif.armedTimerCount());
    ASSERT_TRUE(netif.fireTimer(netif.getTimers().front().lId));
    EXPECT_EQ("FINAL", channel->state());
    EXPECT_EQ(std::vector<int>{16}, reports());
    EXPECT_TRUE(capture.contains("", "State[INITIALIZING] Unable to open channel. ", ERROR_LOG_LEVEL));
    EXPECT_TRUE(capture.contains("", "State[FINAL] Channel going to its final state.", WARN_LOG_LEVEL));
    EXPECT_EQ(0u, netif.getTimers().size());
}

// When the alarm state is already known to be false, entering OPEN goes straight on to IDLE,
// reports 15 and arms no timer.
TEST_F(ChannelFixture, OpenWithTheAlarmStateKnownGoesStraightToIdle) {
    ASSERT_TRUE(channel->initialize());
    channel->m_fbAlarmed = false;
    ASSERT_TRUE(channel->moveTo("OPEN"));
    EXPECT_EQ("IDLE", channel->state());
    EXPECT_EQ(std::vector<int>{15}, reports());
    EXPECT_EQ(0u, netif.getTimers().size());
}

// With the alarm state unknown, OPEN waits on a timer. Its expiry counts as an alarm: the channel
// reports 15 then 17, enters ALARMED and sets the board service state to 1.
TEST_F(ChannelFixture, OpenTimeoutCountsAsAlarmed) {
    ASSERT_TRUE(channel->initialize());
    ASSERT_TRUE(channel->moveTo("OPEN"));
    ASSERT_EQ("OPEN", channel->state());
    ASSERT_EQ(1u, netif.armedTimerCount());
    clearAll();
    ASSERT_TRUE(netif.fireTimer(netif.getTimers().front().lId));
    EXPECT_EQ("ALARMED", channel->state());
    EXPECT_EQ((std::vector<int>{15, 17}), reports());
    EXPECT_TRUE(called("setChannelServiceState_i(1)"));
}

// A local in-service request from OUT_OF_SERVICE calls setChannelServiceState_i(0) and arms a
// timer. When it expires, the channel turns back through GOING_OUT_OF_SERVICE with
// setChannelServiceState_i(2). That state's own timer leads to OUT_OF_SERVICE with report 20 and
// no timer left.
TEST_F(ChannelFixture, GoingInServiceTimesOutTowardsOutOfService) {
    toIdle();
    ASSERT_TRUE(channel->moveTo("OUT_OF_SERVICE"));
    ASSERT_TRUE(channel->setServiceState(PSTNBoardChannel::eIN_SERVICE, false));
    ASSERT_EQ("GOING_IN_SERVICE", channel->state());
    EXPECT_TRUE(called("setChannelServiceState_i(0)"));
    clearAll();
    // The timer is armed but not yet due, so fireDueTimers fires nothing. The test fires it by its
    // id instead.
    ASSERT_TRUE(netif.fireDueTimers() == 0);  // not due yet
    ASSERT_TRUE(netif.fireTimer(netif.getTimers().back().lId));
    EXPECT_EQ("GOING_OUT_OF_SERVICE", channel->state());
    EXPECT_TRUE(called("setChannelServiceState_i(2)"));
    EXPECT_TRUE(capture.contains("", "Timeout while trying to put the channel in service. Channel will return out of service.",
                                 INFO_LOG_LEVEL));
    ASSERT_TRUE(netif.fireTimer(netif.getTimers().back().lId));
    EXPECT_EQ("OUT_OF_SERVICE", channel->state());
    EXPECT_EQ(std::vector<int>{20}, reports());
    EXPECT_EQ(0u, netif.getTimers().size());
}

// A second local in-service request while GOING_IN_SERVICE completes to IDLE, and leaving the
// timed state removes its timer.
TEST_F(ChannelFixture, LeavingATimedStateCancelsItsTimer) {
    toIdle();
    ASSERT_TRUE(channel->moveTo("OUT_OF_SERVICE"));
    ASSERT_TRUE(channel->setServiceState(PSTNBoardChannel::eIN_SERVICE, false));
    ASSERT_EQ(1u, netif.getTimers().size());
    ASSERT_TRUE(channel->setServiceState(PSTNBoardChannel::eIN_SERVICE, false));
    EXPECT_EQ("IDLE", channel->state());
    EXPECT_EQ(0u, netif.getTimers().size());
}

// Leaving ALARMED for OUT_OF_SERVICE reports 19 and then 20 for the new state. Leaving it for IDLE
// reports 18 alone.
TEST_F(ChannelFixture, AlarmClearedReportDependsOnTheNextState) {
    toIdle();
    ASSERT_TRUE(channel->moveTo("ALARMED"));
    clearAll();
    ASSERT_TRUE(channel->moveTo("OUT_OF_SERVICE"));
    EXPECT_EQ((std::vector<int>{19, 20}), reports());
    ASSERT_TRUE(channel->moveTo("ALARMED"));
    clearAll();
    ASSERT_TRUE(channel->moveTo("IDLE"));
    EXPECT_EQ(std::vector<int>{18}, reports());
}

// Entering IDLE clears the call fields, the local in-band audio flag and the pending drop failure,
// and sets both the early media and the detection states to 4. With the alarm flag true, IDLE then
// passes on to ALARMED and sets the board service state to 1.
TEST_F(ChannelFixture, IdleEntryClearsTheCallAndFollowsTheAlarm) {
    toIdle();
    channel->m_ANI = std::string("5551234");
    channel->m_DNIS = std::string("100");
    channel->m_callerName = std::string("Alice");
    channel->m_ANIPresentation = static_cast<std::uint8_t>(1);
    channel->m_ANIScreening = static_cast<std::uint8_t>(3);
    channel->m_fbLocalInbandAudio = true;
    channel->m_fDropCallFailure = ConnectionFailureType(BUSY_CONN_FAILURE);
    channel->setEarlyMediaState(3);
    channel->m_fbAlarmed = true;
    ASSERT_TRUE(channel->moveTo("CONNECTED"));
    ASSERT_TRUE(channel->moveTo("IDLE"));
    EXPECT_EQ("ALARMED", channel->state());
    EXPECT_TRUE(called("setChannelServiceState_i(1)"));
    EXPECT_FALSE(channel->m_ANI.isValid() || channel->m_DNIS.isValid() || channel->m_callerName.isValid() ||
                 channel->m_ANIPresentation.isValid() || channel->m_ANIScreening.isValid());
    EXPECT_FALSE(channel->m_fbLocalInbandAudio.isValid());
    EXPECT_FALSE(channel->m_fDropCallFailure.isValid());
    EXPECT_EQ(4, channel->getEarlyMediaState());
    EXPECT_EQ(4, channel->getProgrToneDetectState());
}

// waitForCall still returns true. The failed wait is reported as 35 and the channel stays in IDLE.
TEST_F(ChannelFixture, WaitForCallFailureReportsAndReturnsToIdle) {
    toIdle();
    channel->bWaitResult = false;
    clearAll();
    EXPECT_TRUE(channel->waitForCall());
    EXPECT_EQ("IDLE", channel->state());
    EXPECT_EQ(std::vector<int>{35}, reports());
    EXPECT_TRUE(capture.contains("", "waitForCall operation failed. Sent eBOARD_CMD_FAILURE."));
}

// ---- Dispatch ----------------------------------------------------------------------------------

TEST_F(ChannelFixture, LineEventsAreSilentInInitialAndWarnedElsewhere) {
    // A line event is ignored without a log in INITIAL. In IDLE the same event is ignored with a
    // warning naming the state and the event.
    EXPECT_TRUE(channel->processEvent(KorvaniLineEvent(KorvaniLineEvent::eSYNCHRONIZED, kChannel)));
    EXPECT_EQ("INITIAL", channel->state());
    EXPECT_EQ(0u, capture.count("", "Unexpected event"));
    toIdle();
    EXPECT_TRUE(channel->processEvent(KorvaniLineEvent(KorvaniLineEvent::eSYNCHRONIZED, kChannel)));
    EXPECT_TRUE(capture.contains("", "State[IDLE] Unexpected event (eSYNCHRONIZED) in state IDLE. Ignored", WARN_LOG_LEVEL));
}

TEST_F(ChannelFixture, BrokenEventContractsAreAssertedAndDropped) {
    // processEvent returns true for each malformed event below. Only the eCHANNEL_COMMAND that is
    // not an ImplEvent changes the state.
    toIdle();
    clearAll();
    // Kind 4 is no event for the channel's machine.
    EXPECT_TRUE(channel->processEvent(
        KorvaniPstnRemoteLineStateEvent(KorvaniPstnRemoteLineStateEvent::ePOLARITY_INVERSION, kChannel)));
    EXPECT_EQ("IDLE", channel->state());
    EXPECT_TRUE(capture.contains("", "Assertion failed (false && \"Unknown KorvaniEvent type!\")"));
    // Type 36 that is no KorvaniEvent.
    capture.clear();
    EXPECT_TRUE(channel->processEvent(KorvaniStartStopDiscSupEvent(KorvaniStartStopDiscSupEvent::eSTOP, kChannel)));
    EXPECT_EQ("IDLE", channel->state());
    EXPECT_TRUE(capture.contains("", "Assertion failed (TELVARO_DYNCAST_ASSERT(const KorvaniEvent, &in_event) != 0)"))
        << capture.dump();
    // Type 38 that is no command record: the channel is taken out of service.
    capture.clear();
    EXPECT_TRUE(channel->processEvent(PSTNChannelEventImpl(PSTNEvent::eCHANNEL_COMMAND, kChannel)));
    EXPECT_EQ("OUT_OF_SERVICE", channel->state());
    // Any other type is consumed.
    EXPECT_TRUE(channel->processEvent(PSTNEventImpl(77)));
    EXPECT_EQ("OUT_OF_SERVICE", channel->state());
}

// Entering FINAL deletes the processor once and takes the detector with it. After that, events are
// logged and ignored, and makeCall still returns true while the channel stays in FINAL and reports
// nothing.
TEST_F(ChannelFixture, FinalIgnoresEverythingAndFreesTheProcessorOnce) {
    toIdle();
    ASSERT_TRUE(channel->startProgressToneDetection());
    ASSERT_EQ(1u, media.liveProcessors());
    ASSERT_EQ(1u, media.liveDetectors());
    ASSERT_TRUE(channel->moveTo("FINAL"));
    EXPECT_EQ(0u, media.liveProcessors());
    EXPECT_EQ(0u, media.liveDetectors());
    EXPECT_EQ(1u, media.getJournal(SimMediaEngine::Record::ePROCESSOR_DELETED).size());
    clearAll();
    EXPECT_TRUE(channel->processEvent(KorvaniCallControlEvent(kChannel)));
    EXPECT_TRUE(capture.contains("", "Final State, ignoring event "));
    EXPECT_TRUE(channel->makeCall(ParameterTrie()));
    EXPECT_EQ("FINAL", channel->state());
    EXPECT_TRUE(reports().empty());
}

// ---- Calls ---------------------------------------------------------------------------------------

TEST_F(ChannelFixture, InboundCallWithLocalRingbackToConnectedOnTheNetworkSide) {
    // On the network side, CALL_OFFERED sets call direction 0. With local in-band audio, a
    // local-ring accept calls acceptCall_i(1), plays the ringing tone and reports nothing.
    // answerCall then goes straight to CONNECTED with report 29.
    makeChannel(true);
    toIdle();
    ASSERT_TRUE(channel->waitForCall());
    ASSERT_TRUE(channel->moveTo("CALL_OFFERED"));
    EXPECT_EQ(0, channel->m_callDirection);
    channel->m_fbLocalInbandAudio = true;
    clearAll();
    ASSERT_TRUE(channel->acceptCall(eLOCAL_RING));
    EXPECT_EQ("CALL_ACCEPTED", channel->state());
    EXPECT_TRUE(called("acceptCall_i(1)"));
    EXPECT_EQ("ringing", playing());
    EXPECT_TRUE(capture.contains("", "Call accepted with local ring."));
    EXPECT_TRUE(reports().empty());
    ASSERT_TRUE(channel->answerCall());
    EXPECT_EQ("CONNECTED", channel->state());
    EXPECT_EQ(std::vector<int>{29}, reports());
    EXPECT_EQ("", playing());  // CALL_ACCEPTED's exit stopped the ringback
}

TEST_F(ChannelFixture, RemoteRingSendsEarlyMediaBeforeAcceptingAndStillRingsWhenLocal) {
    // A remote-ring accept sends report 42, calls acceptCall_i(2) only, sets early media state 3
    // and sets the local in-band audio flag to false. The ringing tone is still played.
    toIdle();
    ASSERT_TRUE(channel->moveTo("CALL_OFFERED"));
    channel->m_fbLocalInbandAudio = true;
    clearAll();
    ASSERT_TRUE(channel->acceptCall(eREMOTE_RING));
    EXPECT_EQ(std::vector<int>{42}, reports());
    EXPECT_EQ((std::vector<std::string>{"acceptCall_i(2)"}), channel->journal);
    EXPECT_EQ(3, channel->getEarlyMediaState());
    EXPECT_FALSE(channel->m_fbLocalInbandAudio.value());
    EXPECT_EQ("ringing", playing());
    EXPECT_TRUE(capture.contains("", "Call accepted with remote ring."));
}

struct AlertingRow {
    bool bLocalAudio;
    // The ringback mode the concrete channel answers with. In the rows, mode 6 plays no ringback
    // unless local audio is on, and mode 0 plays it.
    int iRingbackMode;
    // What the concrete alerting call returns.
    bool bAlertingResult;
    std::vector<int> vReports;
    const char* szState;
    const char* szPlaying;
};

class EarlyMediaAccept : public ChannelFixture, public ::testing::WithParamInterface<AlertingRow> {};

// With early media already started (state 3), a local-ring accept goes through acceptCallAlerting.
// Success reports 28 and enters CALL_ACCEPTED. Failure reports 35, returns to IDLE and plays
// nothing.
TEST_P(EarlyMediaAccept, AlertsAndDecidesTheRingback) {
    const AlertingRow& row = GetParam();
    toIdle();
    ASSERT_TRUE(channel->moveTo("CALL_OFFERED"));
    channel->setEarlyMediaState(3);
    channel->m_fbLocalInbandAudio = row.bLocalAudio;
    channel->iRingbackMode = row.iRingbackMode;
    channel->bAlertingResult = row.bAlertingResult;
    clearAll();
    ASSERT_TRUE(channel->acceptCall(eLOCAL_RING));
    EXPECT_TRUE(called("acceptCallAlerting(1,local)"));
    EXPECT_EQ(row.vReports, reports());
    EXPECT_EQ(row.szState, channel->state());
    EXPECT_EQ(row.szPlaying, playing());
}

// Rows are: local audio, ringback mode, alerting result, reports, next state, tone playing. Only
// the failing row ends in IDLE.
INSTANTIATE_TEST_SUITE_P(Rows, EarlyMediaAccept,
                         ::testing::Values(AlertingRow{false, 6, true, {28}, "CALL_ACCEPTED", ""},
                                           AlertingRow{false, 0, true, {28}, "CALL_ACCEPTED", "ringing"},
                                           AlertingRow{true, 6, true, {28}, "CALL_ACCEPTED", "ringing"},
                                           AlertingRow{false, 0, false, {35}, "IDLE", ""}));

// Once media is received the ringback stops, and m_bMediaReceived stays set, so a later local-ring
// accept does not start it again.
TEST_F(ChannelFixture, MediaReceivedStopsTheRingbackForGood) {
    toIdle();
    ASSERT_TRUE(channel->moveTo("CALL_OFFERED"));
    channel->setEarlyMediaState(3);
    channel->m_fbLocalInbandAudio = false;
    ASSERT_TRUE(channel->acceptCall(eLOCAL_RING));
    ASSERT_EQ("ringing", playing());
    ASSERT_TRUE(channel->signalMediaRecived());
    EXPECT_EQ("", playing());
    EXPECT_TRUE(channel->m_bMediaReceived);
    ASSERT_TRUE(channel->acceptCall(eLOCAL_RING));
    EXPECT_EQ("", playing());
}

// A failed acceptCall_i sends report 35 with a warning and returns the channel to IDLE.
TEST_F(ChannelFixture, AcceptFailureReportsAndGoesIdle) {
    toIdle();
    ASSERT_TRUE(channel->moveTo("CALL_OFFERED"));
    channel->m_fbLocalInbandAudio = false;
    channel->bAcceptResult = false;
    clearAll();
    ASSERT_TRUE(channel->acceptCall(eLOCAL_RING));
    EXPECT_EQ("IDLE", channel->state());
    EXPECT_EQ(std::vector<int>{35}, reports());
    EXPECT_TRUE(capture.contains("", "Can not initiate acceptCall operation. Sent eBOARD_CMD_FAILURE. ", WARN_LOG_LEVEL));
}

// A failed answer reports 35 and goes to IDLE. On the user side a successful answer stops in
// ANSWERING_CALL without a report, unlike the network side's direct move to CONNECTED with 29.
TEST_F(ChannelFixture, AnswerFailureAndUserSideAnswer) {
    toCallAccepted(eLOCAL_RING, false);
    channel->bAnswerResult = false;
    clearAll();
    ASSERT_TRUE(channel->answerCall());
    EXPECT_EQ("IDLE", channel->state());
    EXPECT_EQ(std::vector<int>{35}, reports());
    // User side: the answer is completed by the concrete channel.
    channel->bAnswerResult = true;
    toCallAccepted(eLOCAL_RING, false);
    clearAll();
    ASSERT_TRUE(channel->answerCall());
    EXPECT_EQ("ANSWERING_CALL", channel->state());
    EXPECT_TRUE(reports().empty());
}

// After an alerting accept, while early media has not started, media offered by the far end is
// logged as a warning on the interop logger's ".183After180" child. With early media state 3, the
// call logs nothing there and no start error.
TEST_F(ChannelFixture, SignalMediaAvailableAfterAlertingWarnsTheInteropLogger) {
    toCallAccepted(eLOCAL_RING, false);
    const std::string strInterop = std::string(CallAcceptedChannelState::s_szUAInteropLoggerName) + ".183After180";
    clearAll();
    ASSERT_TRUE(channel->signalMediaAvailable());
    EXPECT_TRUE(capture.contains(strInterop, "Could not play back early media offered by remote SIP user agent via "
                                             "\"183 Session Progress\" response",
                                 WARN_LOG_LEVEL))
        << capture.dump();
    // Early media already started: nothing at all.
    channel->setEarlyMediaState(3);
    capture.clear();
    ASSERT_TRUE(channel->signalMediaAvailable());
    EXPECT_EQ(0u, capture.count(strInterop, ""));
    EXPECT_EQ(0u, capture.count("", "Could not start early media"));
}

struct DropToneRow {
    ConnectionFailureEnum eFailure;
    const char* szTone;
};

class DropTone : public ChannelFixture, public ::testing::WithParamInterface<DropToneRow> {};

// With local in-band audio on, dropCall with a failure enters DROPPING_CALL, plays that failure's
// tone and passes the failure code to dropCall_i. Entering IDLE stops the tone and clears the
// stored drop tone.
TEST_P(DropTone, PlaysTheToneOfTheFailureUntilTheDropEnds) {
    toCallAccepted(eLOCAL_RING, true);
    clearAll();
    ASSERT_TRUE(channel->dropCall(ConnectionFailureType(GetParam().eFailure)));
    EXPECT_EQ("DROPPING_CALL", channel->state());
    EXPECT_EQ(GetParam().szTone, playing());
    EXPECT_TRUE(called("dropCall_i(" + std::to_string(GetParam().eFailure) + ")"));
    ASSERT_TRUE(channel->moveTo("IDLE"));
    EXPECT_EQ("", playing());
    EXPECT_FALSE(channel->m_fDropCallTone.isValid());
}

// These follow the drop-tone table in the implementation tests: GLARE and SIT_UNKNOWN give
// reorder, while SIT_OPERATOR_INTERCEPT and TRANSFER_LEG_A_HUNGUP give sit.
INSTANTIATE_TEST_SUITE_P(Failures, DropTone,
                         ::testing::Values(DropToneRow{BUSY_CONN_FAILURE, "busy"},
                                           DropToneRow{GLARE_CONN_FAILURE, "reorder"},
                                           DropToneRow{SIT_UNKNOWN_CONN_FAILURE, "reorder"},
                                           DropToneRow{SIT_OPERATOR_INTERCEPT_CONN_FAILURE, "sit"},
                                           DropToneRow{TRANSFER_LEG_A_HUNGUP_CONN_FAILURE, "sit"}));

// Without local in-band audio, the busy drop plays nothing. With audio on, a drop event without a
// failure plays no tone either, while dropCall_i still receives the pending
// NO_ANSWER_CONN_FAILURE, code 4.
TEST_F(ChannelFixture, DropWithoutLocalAudioOrFailurePlaysNothing) {
    toCallAccepted(eLOCAL_RING, false);
    ASSERT_TRUE(channel->dropCall(ConnectionFailureType(BUSY_CONN_FAILURE)));
    EXPECT_EQ("", playing());
    toCallAccepted(eLOCAL_RING, true);
    channel->m_fDropCallFailure = ConnectionFailureType(NO_ANSWER_CONN_FAILURE);
    clearAll();
    ASSERT_TRUE(channel->dropCall());
    EXPECT_EQ("", playing());
    EXPECT_TRUE(called("dropCall_i(4)"));  // the pending failure
}

// When the DROPPING_CALL_PLAYING_INBAND_AUDIO timer expires, the tone is stopped, dropCall_i is
// called with no failure, and the channel enters DROPPING_CALL without reports.
TEST_F(ChannelFixture, InbandAudioTimeoutStopsTheToneAndDropsWithoutTone) {
    toCallAccepted(eLOCAL_RING, true);
    channel->m_fDropCallTone = KorvaniBoardChannelImplBase::eBUSY;
    ASSERT_TRUE(channel->startTone(KorvaniBoardChannelImplBase::eBUSY, ACE_Time_Value::max_time));
    ASSERT_TRUE(channel->moveTo("DROPPING_CALL_PLAYING_INBAND_AUDIO"));
    ASSERT_EQ(1u, netif.armedTimerCount());
    clearAll();
    ASSERT_TRUE(netif.fireTimer(netif.getTimers().front().lId));
    EXPECT_EQ("DROPPING_CALL", channel->state());
    EXPECT_EQ("", playing());
    EXPECT_TRUE(called("dropCall_i()"));
    EXPECT_TRUE(reports().empty());
}

// Entering DISCONNECTED reports 30. A drop with BUSY_CONN_FAILURE stores release cause 17 and
// enters RELEASE_REQUEST. A later plain drop keeps the stored 17; only after the cause is
// invalidated does a plain drop store 16.
TEST_F(ChannelFixture, ReleaseCauseIsStoredOnce) {
    toIdle();
    ASSERT_TRUE(channel->moveTo("DISCONNECTED"));
    EXPECT_EQ(std::vector<int>{30}, reports());
    ASSERT_TRUE(channel->dropCall(ConnectionFailureType(BUSY_CONN_FAILURE)));
    EXPECT_EQ("RELEASE_REQUEST", channel->state());
    EXPECT_EQ(17, channel->m_fReleaseCause.value());
    ASSERT_TRUE(channel->moveTo("DISCONNECTED"));
    ASSERT_TRUE(channel->dropCall());
    EXPECT_EQ(17, channel->m_fReleaseCause.value());
    channel->m_fReleaseCause.invalidate();
    ASSERT_TRUE(channel->moveTo("DISCONNECTED"));
    ASSERT_TRUE(channel->dropCall());
    EXPECT_EQ(16, channel->m_fReleaseCause.value());
}

// makeCall enters CALLING with direction 1, and detection covers all four tones. A detector signal
// reaches the channel through runPending as an event of type 36, which CALLING logs as unexpected.
// dropCall stops detection, frees the detector and sets the state to 4.
TEST_F(ChannelFixture, OutboundCallGlareAndProgressToneDetection) {
    toIdle();
    ASSERT_TRUE(channel->makeCall(ParameterTrie()));
    EXPECT_EQ("CALLING", channel->state());
    EXPECT_EQ(1, channel->m_callDirection);
    ASSERT_TRUE(channel->startProgressToneDetection());
    EXPECT_EQ((std::vector<std::string>{"busy", "sit", "reorder", "ringing"}), media.activeDetections(kChannel));
    // A detector report reaches the channel through the network interface.
    EXPECT_EQ(1u, media.injectSignal(kChannel, "busy", Media::Signal::Detector::Event::eSIGNAL_START));
    EXPECT_EQ(1u, netif.runPending());
    EXPECT_TRUE(capture.contains("", "State[CALLING] Unexpected event (eCHANNEL_EVENT(36) channel=span1:5 "));
    // Dropping the call stops the detection and releases the detector.
    ASSERT_TRUE(channel->dropCall());
    EXPECT_TRUE(media.activeDetections(kChannel).empty());
    EXPECT_EQ(0u, media.liveDetectors());
    EXPECT_EQ(4, channel->getProgrToneDetectState());
    EXPECT_TRUE(capture.contains("", "Stopped detection of in-band progress tone."));
    // Glare: the makeCall is voided, the later drop ends in IDLE.
    ASSERT_TRUE(channel->moveTo("IDLE"));
    ASSERT_TRUE(channel->makeCall(ParameterTrie()));
    clearAll();
    // Entering HANDLING_GLARE voids the pending makeCall with a MakeCallFailureEvent carrying
    // GLARE_CONN_FAILURE, counted as 35. The following drop returns the channel to IDLE and adds
    // report 31.
    ASSERT_TRUE(channel->moveTo("HANDLING_GLARE"));
    const std::vector<SimGatewayNetIf::Report> vReports = netif.getReports();
    ASSERT_EQ(1u, vReports.size());
    const auto* pFailure = dynamic_cast<const PSTNBoardChannel::MakeCallFailureEvent*>(vReports[0].pEvent.get());
    ASSERT_NE(nullptr, pFailure);
    EXPECT_EQ(GLARE_CONN_FAILURE, pFailure->getFailure().getFailure());
    ASSERT_TRUE(channel->dropCall());
    EXPECT_EQ("IDLE", channel->state());
    EXPECT_EQ((std::vector<int>{35, 31}), reports());
}

// In CONNECTED, a remote-ring accept plays nothing and a local-ring accept plays the ringing tone
// as a transfer ringback. signalMediaAvailable then stops it.
TEST_F(ChannelFixture, TransferRingbackInConnected) {
    toIdle();
    ASSERT_TRUE(channel->moveTo("CONNECTED"));
    ASSERT_TRUE(channel->acceptCall(eREMOTE_RING));
    EXPECT_EQ("", playing());
    ASSERT_TRUE(channel->acceptCall(eLOCAL_RING));
    EXPECT_EQ("ringing", playing());
    ASSERT_TRUE(channel->signalMediaAvailable());
    EXPECT_EQ("", playing());
    EXPECT_TRUE(capture.contains("", "Stopped playing Transfer ring back tone."));
}

} // namespace
