// The board channel's event family, the in-band progress-tone modes and the
// board span with its alarm.
#include "KorvaniBoardSpan.h"
#include "KorvaniEvent.h"
#include "KorvaniProgToneGenChannelImpl.h"
#include "KorvaniProgrToneIndicationChannelImpl.h"

#include "LogCapture.h"

#include <media/SignalDetector.h>

#include <telvaro/AlarmRegistry.h>
#include <telvaro/SystemAlarm.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace Telvaro;

namespace {

// Renders any OutputStreamable through its write method so that event names can be compared as
// strings.
std::string text(const OutputStreamable& in_object) {
    std::ostringstream out;
    in_object.write(out);
    return out.str();
}

template <class T>
std::unique_ptr<T> cloneAs(const T& in_event) {
    // dynamic_cast yields null if clone returned a different class. Callers check for that with
    // ASSERT_NE before dereferencing.
    return std::unique_ptr<T>(dynamic_cast<T*>(in_event.clone()));
}

// ---- Events ------------------------------------------------------------------------------------------

struct NameRow {
    int iValue;
    const char* szName;
};

TEST(KorvaniEvents, LineEventNames) {
    const NameRow rows[] = {{0, "eINVALID"},          {1, "eTIMEOUT"},          {2, "eDISCONNECTED"},
                            {3, "eCONNECTED"},        {4, "eSYNCHRO_LOST"},     {5, "eSYNCHRONIZED"},
                            {6, "eCHANNEL_ALARM_ON"}, {7, "eCHANNEL_ALARM_OFF"}, {8, "eDCHANNEL_OPENED"},
                            {9, "eDCHANNEL_CLOSED"},  {10, "eSTOP"},            {11, "???"},
                            {-1, "???"}};
    for (const NameRow& row : rows) {
        const KorvaniLineEvent event(static_cast<KorvaniLineEvent::LineEventType>(row.iValue), "span1:1");
        EXPECT_EQ(row.szName, text(event)) << row.iValue;
        // Every line event reports Korvani event type 1 and PSTN type channel event, whatever its
        // line event type.
        EXPECT_EQ(1, event.getKorvaniEventType());
        EXPECT_EQ(PSTNEvent::eCHANNEL_EVENT, event.getType());
    }
}

TEST(KorvaniEvents, OtherNamesAndKinds) {
    const KorvaniPstnRemoteLineStateEvent remote(static_cast<KorvaniPstnRemoteLineStateEvent::RemoteLineEventType>(3), "c");
    EXPECT_EQ("???", text(remote));
    EXPECT_EQ(4, remote.getKorvaniEventType());
    EXPECT_EQ("ePOLARITY_INVERSION",
              text(KorvaniPstnRemoteLineStateEvent(KorvaniPstnRemoteLineStateEvent::ePOLARITY_INVERSION, "c")));
    EXPECT_EQ("eSTART_IN", text(KorvaniStartStopDiscSupEvent(KorvaniStartStopDiscSupEvent::eSTART_IN, "c")));
    const KorvaniStartStopDiscSupEvent badStartStop(static_cast<KorvaniStartStopDiscSupEvent::StartStopEventType>(3), "c");
    EXPECT_EQ("??? KorvaniStartStopDiscSupEvent ???", text(badStartStop));
    EXPECT_EQ(PSTNEvent::eCHANNEL_EVENT, badStartStop.getType());
    const KorvaniDisconnectSupervisionEvent badDisc(static_cast<KorvaniDisconnectSupervisionEvent::DiscSupEventType>(1),
                                                    "c", BUSY_CONN_FAILURE);
    EXPECT_EQ("??? KorvaniDisconnectSupervisionEvent ???", text(badDisc));
    EXPECT_EQ(3, badDisc.getKorvaniEventType());
    // The connection failure passed to the constructor survives cloning.
    EXPECT_EQ(BUSY_CONN_FAILURE, cloneAs(badDisc)->getConnectionFailure());
}

TEST(KorvaniEvents, ClonesKeepClassAndData) {
    const KorvaniCallControlEvent callControl("span1:2");
    // Clones through the Cloneable base and casts back. Call control events report Korvani event
    // type 0, and the channel name carries over.
    std::unique_ptr<Cloneable> pClone(callControl.clone());
    const KorvaniEvent* pEvent = dynamic_cast<const KorvaniEvent*>(pClone.get());
    ASSERT_NE(nullptr, pEvent);
    EXPECT_EQ(0, pEvent->getKorvaniEventType());
    EXPECT_STREQ("span1:2", pEvent->getChannelName());
    EXPECT_EQ(PSTNEvent::eCHANNEL_EVENT, pEvent->getType());

    const KorvaniLineEvent line(KorvaniLineEvent::eSTOP, "span1:3");
    std::unique_ptr<KorvaniLineEvent> pLine = cloneAs(line);
    ASSERT_NE(nullptr, pLine);
    EXPECT_EQ(KorvaniLineEvent::eSTOP, pLine->getLineEventType());
    EXPECT_STREQ("span1:3", pLine->getChannelName());

    const KorvaniPstnRemoteLineStateEvent remote(KorvaniPstnRemoteLineStateEvent::eBATTERY_DISCONNECT, "span1:4");
    std::unique_ptr<KorvaniPstnRemoteLineStateEvent> pRemote = cloneAs(remote);
    ASSERT_NE(nullptr, pRemote);
    // Remote line state events expose their channel through getRemoteChannelName.
    EXPECT_EQ("span1:4", pRemote->getRemoteChannelName());
}

// The original is destroyed at the end of the inner block, before the clone's wrapped event is
// read. The clone must therefore hold a distinct media event, which the pointer comparison also
// checks.
TEST(KorvaniEvents, MediaEventOwnsItsOwnWrappedEvent) {
    std::unique_ptr<KorvaniMediaEptProcessorEvent> pClone;
    {
        const KorvaniMediaEptProcessorEvent event(
            "span1:5", new Media::Signal::DetectorEventImpl(Media::Signal::Detector::Event::eSIGNAL_START, "busy", 7));
        EXPECT_EQ(2, event.getKorvaniEventType());
        EXPECT_NE(std::string::npos, text(event).find("channel=span1:5 "));
        pClone = cloneAs(event);
        ASSERT_NE(nullptr, pClone);
        EXPECT_NE(event.getMediaEvent(), pClone->getMediaEvent());
    }
    const auto* pDetectorEvent = dynamic_cast<const Media::Signal::Detector::Event*>(pClone->getMediaEvent());
    ASSERT_NE(nullptr, pDetectorEvent);
    EXPECT_STREQ("busy", pDetectorEvent->getSignalName());
}

TEST(KorvaniEvents, MediaEventWithoutWrappedEvent) {
    Telvaro::Test::LogCapture capture;
    const KorvaniMediaEptProcessorEvent event("span1:5", nullptr);
    // A null wrapped event logs exactly one assertion line and construction carries on. The clone
    // keeps the null, and its text shows "(none)".
    EXPECT_EQ(1u, capture.count("", "Assertion failed (! m_pEvt.isNull())"));
    std::unique_ptr<KorvaniMediaEptProcessorEvent> pClone = cloneAs(event);
    ASSERT_NE(nullptr, pClone);
    EXPECT_EQ(nullptr, pClone->getMediaEvent());
    EXPECT_NE(std::string::npos, text(*pClone).find("(none)"));
}

// ---- Progress-tone modes --------------------------------------------------------------------------------------

TEST(ProgressToneModes, GenerationFromTheConfiguration) {
    Telvaro::Test::LogCapture capture;
    KorvaniProgToneGenChannelImpl gen;
    // The mode starts at 2. Configured values 2, 1 and 3 give modes 0, 1 and 2, while 0 and 4 are
    // rejected with the mode reading 2.
    EXPECT_EQ(2, gen.getInBandProgressTonesGenerationMode());
    Pstn::IsdnCommonConfig config;
    const struct {
        int iConfigured;
        bool bResult;
        int iMode;
    } rows[] = {{2, true, 0}, {1, true, 1}, {3, true, 2}, {0, false, 2}, {4, false, 2}};
    for (const auto& row : rows) {
        // The capture is cleared per row, so each count covers one call: one debug line always,
        // plus one assertion line only when the value is rejected.
        capture.clear();
        config.setInbandProgressTonesGeneration(static_cast<Pstn::IsdnCommonConfig::InbandProgressTonesGeneration>(row.iConfigured));
        EXPECT_EQ(row.bResult, gen.setInBandProgressTonesGenerationModeFromPstnConfig(config)) << row.iConfigured;
        EXPECT_EQ(row.iMode, gen.getInBandProgressTonesGenerationMode()) << row.iConfigured;
        EXPECT_EQ(1u, capture.count("voxmantle.pstn.korvani.KorvaniProgToneGenChannelImpl",
                                    "Progress Tones Generation Mode = ", DEBUG_LOG_LEVEL));
        EXPECT_EQ(row.bResult ? 0u : 1u, capture.count("", "Assertion failed"));
    }
}

TEST(ProgressToneModes, IndicatorFromTheConfiguration) {
    Telvaro::Test::LogCapture capture;
    KorvaniProgrToneIndicationChannelImpl indication;
    // The indicator mode starts at 3. Value 4 is rejected and leaves it at 3, with the log naming
    // the offending setting; ePROGRESS gives 2.
    EXPECT_EQ(3, indication.getISDNProgressIndicatorMode());
    Pstn::IsdnCommonConfig config;
    config.setInbandProgressTonesIndicator(static_cast<Pstn::IsdnCommonConfig::InbandProgressTonesIndicator>(4));
    EXPECT_FALSE(indication.setInBandProgressTonesIndicatorModeFromPstnConfig(config));
    EXPECT_EQ(3, indication.getISDNProgressIndicatorMode());
    EXPECT_TRUE(capture.contains("", "'inBandProgressTonesIndicator'"));
    config.setInbandProgressTonesIndicator(Pstn::IsdnCommonConfig::ePROGRESS);
    EXPECT_TRUE(indication.setInBandProgressTonesIndicatorModeFromPstnConfig(config));
    EXPECT_EQ(2, indication.getISDNProgressIndicatorMode());
    // The capture is never cleared here, so the count of 2 means that both calls log the mode
    // line, including the rejected one.
    EXPECT_EQ(2u, capture.count("", "Progress Indicator Mode = ", DEBUG_LOG_LEVEL));
}

// ---- Span and span alarm -------------------------------------------------------------------------------------------

class TestSpan : public KorvaniBoardSpan {
public:
    TestSpan(const char* in_szName, Logger& in_logger) : KorvaniBoardSpan(in_szName, in_logger) {}
    // Forwards line events straight to the span machine and accepts every timeout, so the tests
    // can drive span states directly.
    bool processEvent(const KorvaniLineEvent& in_event) override { return SpanMachine::processEvent(in_event); }
    bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override { return true; }
};

class LossOfSignalAlarm : public KorvaniBoardSpan::SpanAlarmImpl {
public:
    explicit LossOfSignalAlarm(const KorvaniBoardSpan& in_span) : SpanAlarmImpl(in_span) {}
    // The reason string becomes the last part of the alarm id and the end of the description, as
    // the next test shows.
    const char* getReason() const override { return "LOS"; }
};

class SpanAlarmTest : public ::testing::Test {
protected:
    // The registry is process-wide. Clearing it after each test keeps a system alarm added in one
    // test from masking span alarms in the next.
    void TearDown() override { AlarmRegistry::getInstance().clear(); }
    Logger logger{"voxmantle.test.span"};
};

TEST_F(SpanAlarmTest, SpanLoggerIdentifierAndDescription) {
    TestSpan span("T1-3", logger);
    // The span's logger name is the parent logger's name, a dot, then the span name.
    EXPECT_EQ("voxmantle.test.span.T1-3", span.getLogger().getName());
    EXPECT_EQ("T1-3", span.getSpanName());
    LossOfSignalAlarm alarm(span);
    std::string strId;
    alarm.getAlarmId(strId);
    EXPECT_EQ("telephony.interface.T1-3.LOS", strId);
    std::ostringstream description;
    alarm.writeDescription(description);
    EXPECT_EQ("Telephony interface T1-3 is in alarm. Reason = LOS", description.str());
    EXPECT_EQ(ERROR_LOG_LEVEL, alarm.getSeverity());
}

TEST_F(SpanAlarmTest, UnmaskedWithoutTheSystemAlarm) {
    TestSpan span("T1-3", logger);
    LossOfSignalAlarm alarm(span);
    // With no system alarm registered, set turns the span alarm on at once.
    alarm.set();
    EXPECT_EQ(Alarm::ALARM_ON, alarm.getState());
}

TEST_F(SpanAlarmTest, MaskedWhileTheSystemIsOutOfService) {
    AlarmRegistry::AlarmPtr hSystem =
        AlarmRegistry::getInstance().addAlarm(new SystemOutOfServiceAlarm(ERROR_LOG_LEVEL), false);
    ASSERT_FALSE(hSystem.isNull());
    // While the system alarm is set, the span alarm reads OFF even after its own set. Resetting
    // the system alarm reveals ON, but once the span alarm has been reset it stays OFF even after
    // the system alarm clears.
    hSystem->set();
    TestSpan span("T1-3", logger);
    {
        LossOfSignalAlarm alarm(span);
        alarm.set();
        EXPECT_EQ(Alarm::ALARM_OFF, alarm.getState());
        hSystem->reset();
        EXPECT_EQ(Alarm::ALARM_ON, alarm.getState());
        hSystem->set();
        EXPECT_EQ(Alarm::ALARM_OFF, alarm.getState());
        alarm.reset();
        hSystem->reset();
        EXPECT_EQ(Alarm::ALARM_OFF, alarm.getState());
    }
    // The span alarm is gone: the system alarm must not call it any more.
    hSystem->set();
    hSystem->reset();
}

TEST_F(SpanAlarmTest, SpanMachineQueuesDeclinedLineEvents) {
    // A state that declines everything until told otherwise.
    class Waiting : public KorvaniBoardState, public NoTimeoutState<KorvaniLineEvent> {
    public:
        const char* getName() const override { return "WAITING"; }
        // Moves to UP only on eSYNCHRONIZED. Every other event is passed to unprocessedEvent but
        // still returns true.
        bool processEvent_i(const KorvaniLineEvent& in_event, std::string& out_strState) override {
            out_strState = getName();
            if (in_event.getLineEventType() == KorvaniLineEvent::eSYNCHRONIZED) out_strState = "UP";
            else unprocessedEvent();
            return true;
        }
    };
    class Up : public KorvaniBoardState, public NoTimeoutState<KorvaniLineEvent> {
    public:
        const char* getName() const override { return "UP"; }
        bool processEvent_i(const KorvaniLineEvent& in_event, std::string& out_strState) override {
            out_strState = getName();
            seen.push_back(in_event.getLineEventType());
            return true;
        }
        std::vector<int> seen;
    };
    TestSpan span("E1-1", logger);
    // Raw pointers are kept after the states are handed to the span so the test can read pUp->seen
    // later.
    Waiting* pWaiting = new Waiting;
    Up* pUp = new Up;
    // Makes the span the target of unprocessedEvent, so events that WAITING declines are queued on
    // the span.
    pWaiting->setUnprocessedEventNotifiable(&span);
    span.setInitialStateName("WAITING");
    span.setInitialState(KorvaniBoardSpan::StatePtr(pWaiting));
    span.addState("UP", KorvaniBoardSpan::StatePtr(pUp));
    ASSERT_TRUE(span.goToInitialState(KorvaniLineEvent(KorvaniLineEvent::eINVALID, "E1-1")));
    // processEvent returns true even though the state declined the event; the decline shows up
    // only as one queued event.
    EXPECT_TRUE(span.processEvent(KorvaniLineEvent(KorvaniLineEvent::eDCHANNEL_OPENED, "E1-1")));
    EXPECT_EQ(1u, span.getQueuedEventCount());
    // After the move to UP, the queued event is replayed. UP sees only eDCHANNEL_OPENED, not the
    // eSYNCHRONIZED that WAITING consumed, and the queue ends up empty.
    EXPECT_TRUE(span.processEvent(KorvaniLineEvent(KorvaniLineEvent::eSYNCHRONIZED, "E1-1")));
    EXPECT_EQ("UP", span.getCurrentStateName());
    EXPECT_EQ(std::vector<int>{KorvaniLineEvent::eDCHANNEL_OPENED}, pUp->seen);
    EXPECT_EQ(0u, span.getQueuedEventCount());
}

} // namespace
