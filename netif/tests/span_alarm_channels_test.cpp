// A span going into alarm takes its channels out of service and brings them
// back, as a concrete span and concrete channels built on this library do:
// the span's machine raises its span alarm and tells each channel through
// the network interface; the channels' IDLE and ALARMED states follow the
// line events.  The span alarm itself is masked while the system is out of
// service, the channels follow the line all the same.
#include "KorvaniBoardSpan.h"
#include "TestBoardChannel.h"

#include "LogCapture.h"

#include <telvaro/AlarmRegistry.h>
#include <telvaro/SystemAlarm.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

// IDLE and ALARMED of a concrete channel: they follow the channel alarm.
class FollowingIdle : public Movable<IdleChannelState> {
public:
    // ChannelState is named in the initialiser list but is not a direct base, so it must be a
    // virtual base. The most derived class therefore constructs it, ahead of the Movable base.
    explicit FollowingIdle(KorvaniBoardChannelImplBase& in_impl) : ChannelState(in_impl), Movable<IdleChannelState>(in_impl) {}
    // Every event is handled and keeps the channel in IDLE, except eCHANNEL_ALARM_ON. That event
    // marks the channel alarmed, calls setChannelServiceState_i(1) and moves it to ALARMED. The
    // first test expects that call to be the channel's last journal entry.
    bool processLineEvent_i(const KorvaniLineEvent& in_event, std::string& out_strState) override {
        out_strState = getName();
        if (in_event.getLineEventType() == KorvaniLineEvent::eCHANNEL_ALARM_ON) {
            m_boardChannelImpl.m_fbAlarmed = true;
            m_boardChannelImpl.setChannelServiceState_i(1);
            out_strState = "ALARMED";
        }
        return true;
    }
};

// ALARMED leaves only on eCHANNEL_ALARM_OFF. Where it goes then depends on whether an
// out-of-service request arrived while the channel was alarmed.
class FollowingAlarmed : public Movable<AlarmedChannelState> {
public:
    explicit FollowingAlarmed(KorvaniBoardChannelImplBase& in_impl)
        : ChannelState(in_impl), Movable<AlarmedChannelState>(in_impl) {}
    bool processLineEvent_i(const KorvaniLineEvent& in_event, std::string& out_strState) override {
        out_strState = getName();
        if (in_event.getLineEventType() == KorvaniLineEvent::eCHANNEL_ALARM_OFF) {
            // The alarm flag is cleared before the next state is chosen. A request made during the
            // alarm sends the channel to OUT_OF_SERVICE instead of IDLE, which is what the first
            // test expects of its second channel.
            m_boardChannelImpl.m_fbAlarmed = false;
            out_strState = m_boardChannelImpl.m_bOutOfServiceRequested ? "OUT_OF_SERVICE" : "IDLE";
        }
        return true;
    }
};

// A TestBoardChannel whose IDLE and ALARMED states are swapped for the ones above, so that line
// alarms move it.
class SpanChannel : public TestBoardChannel {
public:
    // KorvaniBoardChannel is initialised here as well as through TestBoardChannel, so it is a
    // virtual base too. Both receive the same engine, name and logger.
    SpanChannel(PSTNGatewayNetIfImpl& in_netIf, KorvaniMediaEngine* in_pEngine, const char* in_szName, Logger& in_logger)
        : KorvaniBoardChannel(LimitedObjPtr<KorvaniMediaEngine>(in_pEngine), in_szName, in_logger, eDIR_BOTH),
          TestBoardChannel(in_netIf, in_pEngine, in_szName, false, in_logger) {
        // The inherited IDLE and ALARMED entries are erased first, so that only the following
        // states remain under those two names.
        m_stateHash.erase("IDLE");
        m_stateHash.erase("ALARMED");
        KorvaniBoardChannelMachine::addState("IDLE", StatePtr(new FollowingIdle(*this)));
        KorvaniBoardChannelMachine::addState("ALARMED", StatePtr(new FollowingAlarmed(*this)));
    }
};

// A concrete span: UP and DOWN; losing synchronisation raises the span alarm
// and puts every channel in alarm, regaining it clears both.
class TestSpan : public KorvaniBoardSpan {
public:
    // The span alarm, with the reason "synchronization-lost". The second test finds that reason
    // after the span name in the admin.alarm log.
    class Alarm : public SpanAlarmImpl {
    public:
        explicit Alarm(const KorvaniBoardSpan& in_span) : SpanAlarmImpl(in_span) {}
        const char* getReason() const override { return "synchronization-lost"; }
    };

    // One span state, described by its name, the single event that leaves it and the state that
    // event leads to. It has no timeouts.
    class State : public KorvaniBoardState, public NoTimeoutState<KorvaniLineEvent> {
    public:
        State(TestSpan& in_span, const char* in_szName, KorvaniLineEvent::LineEventType in_eLeaveOn, const char* in_szNext)
            : m_span(in_span), m_szName(in_szName), m_eLeaveOn(in_eLeaveOn), m_szNext(in_szNext) {}
        const char* getName() const override { return m_szName; }
        // Any event other than m_eLeaveOn keeps the current state. For example, UP goes to DOWN on
        // eSYNCHRO_LOST but stays UP on eSYNCHRONIZED.
        bool processEvent_i(const KorvaniLineEvent& in_event, std::string& out_strState) override {
            out_strState = in_event.getLineEventType() == m_eLeaveOn ? m_szNext : m_szName;
            return true;
        }
        // On every entry the span follows the line: entering DOWN raises the alarm and the channel
        // alarms, and entering UP clears both.
        void entryAction(const KorvaniLineEvent&, std::string& out_strState) override {
            out_strState = m_szName;
            // The names are compared as strings, not as pointers, so any "DOWN" text matches.
            m_span.followLine(std::string(m_szName) == "DOWN");
        }

    private:
        TestSpan& m_span;
        const char* m_szName;
        KorvaniLineEvent::LineEventType m_eLeaveOn;
        const char* m_szNext;
    };

    // Builds UP as the initial state and DOWN as the other, then enters UP. m_bStarted stays false
    // while UP is entered, so followLine does nothing and no alarm-off or channel events are sent
    // during construction.
    TestSpan(const char* in_szName, Logger& in_logger, PSTNGatewayNetIfImpl& in_netIf,
             const std::vector<std::string>& in_vChannels)
        : KorvaniBoardSpan(in_szName, in_logger), m_netIf(in_netIf), m_vChannels(in_vChannels), m_alarm(*this) {
        setInitialStateName("UP");
        setInitialState(StatePtr(new State(*this, "UP", KorvaniLineEvent::eSYNCHRO_LOST, "DOWN")));
        addState("DOWN", StatePtr(new State(*this, "DOWN", KorvaniLineEvent::eSYNCHRONIZED, "UP")));
        // m_bStarted has no initialiser and followLine reads it, so it must be set before
        // goToInitialState.
        m_bStarted = false;
        // eINVALID only serves as the event that carries the span's name into the initial entry.
        goToInitialState(KorvaniLineEvent(KorvaniLineEvent::eINVALID, in_szName));
        m_bStarted = true;
    }
    bool processEvent(const KorvaniLineEvent& in_event) override { return SpanMachine::processEvent(in_event); }
    // The span arms no timers, so a timeout is accepted and ignored.
    bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override { return true; }

    // Sets the span alarm at once, then hands one channel-alarm event per listed channel to the
    // network interface. In the tests those events wait until runPending runs them, which returns
    // 2 for two channels.
    void followLine(bool in_bDown) {
        if (!m_bStarted) return;
        // While a SystemOutOfServiceAlarm is set, setting ALARM_ON still leaves getState at
        // ALARM_OFF. It turns ON when the system alarm is reset, as the second test checks.
        m_alarm.setState(in_bDown ? Telvaro::Alarm::ALARM_ON : Telvaro::Alarm::ALARM_OFF);
        for (const std::string& strChannel : m_vChannels)
            m_netIf.processEvent(KorvaniLineEvent(in_bDown ? KorvaniLineEvent::eCHANNEL_ALARM_ON
                                                           : KorvaniLineEvent::eCHANNEL_ALARM_OFF,
                                                  strChannel));
    }
    Alarm& alarm() { return m_alarm; }

private:
    PSTNGatewayNetIfImpl& m_netIf;
    std::vector<std::string> m_vChannels;
    Alarm m_alarm;
    bool m_bStarted;
};

// Each test starts with two channels attached to the simulated interface, both configured,
// initialised and in IDLE. The second one has then taken a call and been closed, and no reports
// are left over.
class SpanChannels : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* szName : {"T1-1:1", "T1-1:2"}) {
            // The fixture owns each channel, while the interface holds only a raw pointer.
            // TearDown therefore detaches every channel before the owning vector frees it.
            std::unique_ptr<SpanChannel> pChannel(new SpanChannel(netif, &media, szName, logger));
            netif.attachChannel(szName, pChannel.get());
            ASSERT_TRUE(pChannel->configure(TSHandle<ROConfiguration>()));
            ASSERT_TRUE(pChannel->initialize());
            // The alarm flag is cleared before the channel enters IDLE, so that every test starts
            // unalarmed.
            pChannel->m_fbAlarmed = false;
            ASSERT_TRUE(pChannel->moveTo("IDLE"));
            channels.push_back(std::move(pChannel));
        }
        // After close the first test expects this channel to react to the span alarm just as the
        // first one does.
        channels[1]->waitForCall();  // WAITING_FOR_CALL does not follow the alarm
        ASSERT_TRUE(channels[1]->close());
        // Reports produced during setup are dropped, so getReportTypes sees only the test's own.
        netif.clearReports();
    }
    void TearDown() override {
        for (auto& pChannel : channels) netif.detachChannel(pChannel->getName());
        channels.clear();
        // The registry is cleared so that the system alarm added by the second test does not mask
        // the span alarm in later tests.
        AlarmRegistry::getInstance().clear();
    }

    // Declared first, so it is constructed before the other members and destroyed after them, and
    // it captures every log line they emit.
    LogCapture capture;
    SimGatewayNetIf netif;
    SimMediaEngine media;
    Logger logger{"voxmantle.test.span"};
    std::vector<std::unique_ptr<SpanChannel>> channels;
};

TEST_F(SpanChannels, AlarmTakesTheChannelsOutOfServiceAndBack) {
    TestSpan span("T1-1", logger, netif, {"T1-1:1", "T1-1:2"});
    // A local out-of-service request reaches the second channel while alarmed.
    ASSERT_TRUE(span.processEvent(KorvaniLineEvent(KorvaniLineEvent::eSYNCHRO_LOST, "T1-1")));
    // The span alarm is raised synchronously inside processEvent, before any channel event has
    // run.
    EXPECT_EQ(Alarm::ALARM_ON, span.alarm().getState());
    // One pending channel-alarm event per channel.
    EXPECT_EQ(2u, netif.runPending());
    for (auto& pChannel : channels) {
        EXPECT_EQ("ALARMED", pChannel->state());
        // Each channel reports exactly once, with type 17.
        EXPECT_EQ(std::vector<int>{17}, netif.getReportTypes(pChannel->getName()));
        EXPECT_EQ("setChannelServiceState_i(1)", pChannel->journal.back());
    }
    // An out-of-service request made while ALARMED only records itself; it takes effect when the
    // alarm clears.
    ASSERT_TRUE(channels[1]->setServiceState(PSTNBoardChannel::eOUT_OF_SERVICE, false));
    // The reports caused by the request are dropped, so the checks below see only the alarm-off
    // reports.
    netif.clearReports();

    ASSERT_TRUE(span.processEvent(KorvaniLineEvent(KorvaniLineEvent::eSYNCHRONIZED, "T1-1")));
    EXPECT_EQ(Alarm::ALARM_OFF, span.alarm().getState());
    EXPECT_EQ(2u, netif.runPending());
    EXPECT_EQ("IDLE", channels[0]->state());
    EXPECT_EQ(std::vector<int>{18}, netif.getReportTypes("T1-1:1"));
    // The request recorded during the alarm sends this channel to OUT_OF_SERVICE instead of IDLE.
    // It reports types 19 and 20, while the first channel reports only 18.
    EXPECT_EQ("OUT_OF_SERVICE", channels[1]->state());
    EXPECT_EQ((std::vector<int>{19, 20}), netif.getReportTypes("T1-1:2"));
}

// The system alarm is set before the span exists, so the span's alarm is masked from the start.
TEST_F(SpanChannels, SpanAlarmMaskedWhileTheSystemIsOutOfService) {
    AlarmRegistry::AlarmPtr hSystem =
        AlarmRegistry::getInstance().addAlarm(new SystemOutOfServiceAlarm(ERROR_LOG_LEVEL), false);
    hSystem->set();
    TestSpan span("T1-1", logger, netif, {"T1-1:1"});
    ASSERT_TRUE(span.processEvent(KorvaniLineEvent(KorvaniLineEvent::eSYNCHRO_LOST, "T1-1")));
    // The span has raised its alarm, but it reads ALARM_OFF while masked.
    EXPECT_EQ(Alarm::ALARM_OFF, span.alarm().getState());
    netif.runPending();
    EXPECT_EQ("ALARMED", channels[0]->state());  // the channel follows the line regardless
    hSystem->reset();
    // Resetting the system alarm unmasks the span alarm without any new line event.
    EXPECT_EQ(Alarm::ALARM_ON, span.alarm().getState());
    // The unmasked alarm is logged under admin.alarm with the span name and the reason. The
    // capture is dumped if it is missing.
    EXPECT_TRUE(capture.contains("admin.alarm", "telephony.interface.T1-1.synchronization-lost")) << capture.dump();
}

} // namespace
