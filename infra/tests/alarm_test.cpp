// The alarm family: AlarmImpl's log lines and observer calls, the counted,
// aggregate and maskable rules, and the system alarms.
#include <telvaro/AggregateAlarm.h>
#include <telvaro/Alarm.h>
#include <telvaro/AlarmRegistry.h>
#include <telvaro/Logger.h>
#include <telvaro/MaskableAlarm.h>
#include <telvaro/SystemAlarm.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

const char* const kAdmin = "admin.alarm";

// Concrete alarms over the implementation classes, named by the test.
template <class Base>
class Named : public Base {
public:
    // AlarmImpl is named here as well as through Base because it is a virtual base: the most
    // derived class constructs it, so this call sets the severity and the one made inside Base's
    // constructor is skipped.
    explicit Named(std::string in_strId, Alarm::Severity in_severity = Alarm::s_defaultSeverity)
        : AlarmImpl(in_severity), Base(in_severity), m_strId(std::move(in_strId)) {}
    // The identifier appears in the "Alarm [id]" log lines and is what getAlarmId returns. Two
    // distinct objects with the same text count as one member of an aggregate, as the
    // duplicate-member test shows.
    std::ostream& writeAlarmId(std::ostream& out) const override { return out << m_strId; }
    std::ostream& writeDescription(std::ostream& out) const override { return out << "test alarm " << m_strId; }

private:
    std::string m_strId;
};

// A direct AlarmImpl with no counting or members: each set or reset is a plain state change. The
// tests use it as an aggregate member and as a mask.
class PlainAlarm : public AlarmImpl {
public:
    explicit PlainAlarm(std::string in_strId, Severity in_severity = s_defaultSeverity)
        : AlarmImpl(in_severity), m_strId(std::move(in_strId)) {}
    std::ostream& writeAlarmId(std::ostream& out) const override { return out << m_strId; }
    std::ostream& writeDescription(std::ostream& out) const override { return out << "plain"; }

private:
    std::string m_strId;
};

typedef Named<CountedStateAlarmImpl> CountedAlarm;
typedef Named<AggregateAlarmImpl> AggregateAlarm;
typedef Named<MaskableAlarmImpl> MaskAlarm;

// Records every call together with what the alarm and the log showed then.
class RecordingObserver : public Alarm::Observer {
public:
    // state is the value passed to the observer, stateSeen is what the alarm reported through
    // getState during the call, and uiAdminLinesBefore is how many admin lines existed then. The
    // tests use that count to check that the log line comes before the notification.
    struct Call {
        std::string strId;
        Alarm::State state;
        Alarm::State stateSeen;
        std::size_t uiAdminLinesBefore;
    };
    // Without a capture every call records 0 admin lines.
    explicit RecordingObserver(const LogCapture* in_pCapture = nullptr) : m_pCapture(in_pCapture) {}
    void newAlarmState(const Alarm& in_alarm, Alarm::State in_state) override {
        std::string strId;
        in_alarm.getAlarmId(strId);
        m_vCalls.push_back({strId, in_state, in_alarm.getState(), m_pCapture ? m_pCapture->count(kAdmin, "") : 0});
    }
    std::vector<Call> m_vCalls;

private:
    const LogCapture* m_pCapture;
};

// Streams the alarm as "Alarm [id] : STATE", the same text the admin lines carry.
std::string text(const Alarm& in_alarm) {
    std::ostringstream out;
    out << in_alarm;
    return out.str();
}

class AlarmTest : public ::testing::Test {
protected:
    // The empty text is used here to count all lines on the admin logger.
    std::size_t adminLines() const { return m_capture.count(kAdmin, ""); }
    bool hasAdminLine(const std::string& in_strText, LogLevel in_level) const {
        return m_capture.hasExact(kAdmin, in_strText, in_level);
    }
    // A failed assertion is logged at ERROR as "Assertion failed (condition)" on any logger, and
    // execution goes on. The tests therefore match the condition text and then keep checking the
    // state.
    bool hasAssertion(const std::string& in_strCondition) const {
        return m_capture.contains("", "Assertion failed (" + in_strCondition + ")", ERROR_LOG_LEVEL);
    }
    LogCapture m_capture;
};

} // namespace

// ---------------------------------------------------------------------------
// Alarm interface and AlarmImpl

TEST(AlarmStateTextTest, EveryValuePrints) {
    // Only 0 and 1 have names. Both 2 and -1 print the same placeholder, so any other value is
    // caught.
    const struct {
        int iValue;
        const char* szText;
    } cases[] = {{0, "ALARM_OFF"}, {1, "ALARM_ON"}, {2, "???AlarmSTATE???"}, {-1, "???AlarmSTATE???"}};
    for (const auto& c : cases) {
        std::ostringstream out;
        out << static_cast<Alarm::State>(c.iValue);
        EXPECT_EQ(c.szText, out.str()) << c.iValue;
    }
}

// The ON line goes out at the alarm's own severity (WARN here), but the OFF line always goes out
// at INFO. Each observer is called after its line has been written.
TEST_F(AlarmTest, ChangesAreLoggedAtTheSeverityThenObserversSeeTheNewState) {
    PlainAlarm alarm("test.warned", WARN_LOG_LEVEL);
    RecordingObserver observer(&m_capture);
    alarm.addObserver(&observer);
    EXPECT_EQ(WARN_LOG_LEVEL, alarm.getSeverity());
    EXPECT_EQ("Alarm [test.warned] : ALARM_OFF", text(alarm));

    alarm.set();
    ASSERT_TRUE(hasAdminLine("Alarm [test.warned] : ALARM_ON", WARN_LOG_LEVEL)) << m_capture.dump();
    const auto events = m_capture.findExact(kAdmin, "Alarm [test.warned] : ALARM_ON");
    ASSERT_EQ(1u, events.size());
    // The line's source file is the implementation file, so the logging happens inside AlarmImpl
    // and not in the caller.
    EXPECT_EQ("AlarmImpl.cpp", events[0].strFile);
    EXPECT_GT(events[0].iLine, 0);

    EXPECT_TRUE(alarm.reset());
    EXPECT_TRUE(hasAdminLine("Alarm [test.warned] : ALARM_OFF", INFO_LOG_LEVEL)) << m_capture.dump();

    ASSERT_EQ(2u, observer.m_vCalls.size());
    EXPECT_EQ(Alarm::ALARM_ON, observer.m_vCalls[0].state);
    EXPECT_EQ(Alarm::ALARM_ON, observer.m_vCalls[0].stateSeen);
    EXPECT_EQ(1u, observer.m_vCalls[0].uiAdminLinesBefore);  // told after the line
    // By the reset the OFF line is the second admin line, so the observer sees a count of 2.
    EXPECT_EQ(Alarm::ALARM_OFF, observer.m_vCalls[1].stateSeen);
    EXPECT_EQ(2u, observer.m_vCalls[1].uiAdminLinesBefore);
}

// The reset on an alarm that is already OFF, and the second set, write no line and notify no one.
// Value 2 fails the range assertion and leaves the state ON, so only the first set counts.
TEST_F(AlarmTest, SettingTheCurrentStateOrAnUnknownValueDoesNothing) {
    PlainAlarm alarm("test.same");
    RecordingObserver observer;
    alarm.addObserver(&observer);
    alarm.reset();
    alarm.set();
    alarm.set();
    alarm.setState(static_cast<Alarm::State>(2));
    EXPECT_EQ(Alarm::ALARM_ON, alarm.getState());
    EXPECT_EQ(1u, adminLines()) << m_capture.dump();
    EXPECT_EQ(1u, observer.m_vCalls.size());
    EXPECT_TRUE(hasAssertion("in_state == ALARM_ON || in_state == ALARM_OFF")) << m_capture.dump();
}

TEST_F(AlarmTest, DefaultSeverityIsError) {
    PlainAlarm alarm("test.default");
    // 40000 is the numeric ERROR level; the system-alarm table below pairs WARN_LOG_LEVEL with
    // 30000 and ERROR_LOG_LEVEL with 40000.
    EXPECT_EQ(40000, alarm.getSeverity());
    alarm.set();
    EXPECT_TRUE(hasAdminLine("Alarm [test.default] : ALARM_ON", ERROR_LOG_LEVEL)) << m_capture.dump();
}

// Observers are kept as a list that allows repeats, and each registration is called once. With a
// registered twice, one set gives a 2 calls and b 1 call. Each removeObserver drops one
// registration, and a third removal finds nothing, so the reset reaches only b.
TEST_F(AlarmTest, ObserversInRegistrationOrderDuplicatesToldTwice) {
    PlainAlarm alarm("test.obs");
    RecordingObserver a, b;
    alarm.addObserver(&a);
    alarm.addObserver(&b);
    alarm.addObserver(&a);
    alarm.set();
    EXPECT_EQ(2u, a.m_vCalls.size());
    EXPECT_EQ(1u, b.m_vCalls.size());

    alarm.removeObserver(&a);  // one registration is left
    alarm.removeObserver(&a);
    alarm.removeObserver(&a);  // absent: nothing
    alarm.reset();
    EXPECT_EQ(2u, a.m_vCalls.size());
    EXPECT_EQ(2u, b.m_vCalls.size());
}

// The output string is replaced, not appended to.
TEST(AlarmIdTest, GetAlarmIdReplacesTheText) {
    PlainAlarm alarm("test.id");
    std::string strId = "previous content";
    alarm.getAlarmId(strId);
    EXPECT_EQ("test.id", strId);
}

// ---------------------------------------------------------------------------
// CountedStateAlarmImpl

TEST_F(AlarmTest, CountedAlarmChangesOnlyOnZeroAndOne) {
    // Each set raises the count and each reset lowers it, but only the steps 0→1 and 1→0 change
    // the state and write a line. Three sets then two resets leave the count at 1, still ON, with
    // one line.
    CountedAlarm alarm("test.counted");
    for (int i = 0; i < 3; ++i) alarm.set();
    alarm.reset();
    alarm.reset();
    EXPECT_EQ(Alarm::ALARM_ON, alarm.getState());
    EXPECT_EQ(1u, alarm.getNumOn());
    EXPECT_EQ(1u, adminLines());

    alarm.reset();
    EXPECT_EQ(Alarm::ALARM_OFF, alarm.getState());
    EXPECT_TRUE(hasAdminLine("Alarm [test.counted] : ALARM_OFF", INFO_LOG_LEVEL)) << m_capture.dump();
    EXPECT_EQ(2u, adminLines());
    EXPECT_FALSE(hasAssertion("m_uiNumOn > 0"));

    // A reset at 0 fails the assertion and the count stays 0 instead of wrapping round. No line is
    // written, and the alarm still works afterwards.
    alarm.reset();  // nothing left to match
    EXPECT_TRUE(hasAssertion("m_uiNumOn > 0")) << m_capture.dump();
    EXPECT_EQ(0u, alarm.getNumOn());
    EXPECT_EQ(Alarm::ALARM_OFF, alarm.getState());
    EXPECT_EQ(2u, adminLines());
    alarm.set();  // still usable
    EXPECT_EQ(Alarm::ALARM_ON, alarm.getState());
}

// ---------------------------------------------------------------------------
// Members: AlarmStateHashAlarmImpl through the aggregate

TEST_F(AlarmTest, DuplicateMemberIsRefusedAndNotFollowed) {
    // The second member carries the same identifier as the first, so the insertion is refused by
    // assertion. It was set before being added, yet the aggregate stays OFF and ignores its later
    // changes. A member accepted while ON would have turned the aggregate ON at once.
    AggregateAlarm aggregate("test.agg");
    PlainAlarm first("test.member");
    PlainAlarm second("test.member");
    aggregate.addAlarm(first);
    second.set();
    aggregate.addAlarm(second);
    EXPECT_TRUE(hasAssertion("insertResult.second")) << m_capture.dump();
    EXPECT_EQ(1u, aggregate.getNumMembers());
    EXPECT_EQ(Alarm::ALARM_OFF, aggregate.getState());  // the recorded state stays the first one's
    second.reset();
    second.set();
    EXPECT_EQ(Alarm::ALARM_OFF, aggregate.getState());
}

TEST_F(AlarmTest, ReportFromANonMemberIsRefused) {
    AggregateAlarm aggregate("test.agg");
    PlainAlarm stranger("test.stranger");
    // Calls the observer entry point directly, as if a member had reported. The sender is not in
    // the member table, so an assertion is logged and the state is unchanged.
    aggregate.newAlarmState(stranger, Alarm::ALARM_ON);
    EXPECT_TRUE(hasAssertion("found != m_alarmStateHash.end()")) << m_capture.dump();
    EXPECT_EQ(Alarm::ALARM_OFF, aggregate.getState());
}

TEST_F(AlarmTest, MemberAlreadyOnCountsAtOnce) {
    AggregateAlarm aggregate("test.agg");
    PlainAlarm member("test.m");
    member.set();
    // addAlarm reads the member's current state, so a member that is already ON counts before it
    // reports any change.
    aggregate.addAlarm(member);
    EXPECT_EQ(Alarm::ALARM_ON, aggregate.getState());
}

// ---------------------------------------------------------------------------
// AggregateAlarmImpl

TEST_F(AlarmTest, AggregateIsOnWhileAnyMemberIs) {
    // The aggregate logs only its own transitions. m1 ON gives one ON line at WARN. m2 ON followed
    // by m1 OFF adds nothing, since a member is still ON. m2 OFF gives the OFF line at INFO, for
    // two lines in all.
    AggregateAlarm aggregate("test.agg", WARN_LOG_LEVEL);
    PlainAlarm m1("test.m1"), m2("test.m2");
    aggregate.addAlarm(m1);
    aggregate.addAlarm(m2);

    m1.set();
    EXPECT_EQ(Alarm::ALARM_ON, aggregate.getState());
    EXPECT_EQ(1u, m_capture.count(kAdmin, "Alarm [test.agg]", WARN_LOG_LEVEL)) << m_capture.dump();
    m2.set();
    m1.reset();
    EXPECT_EQ(Alarm::ALARM_ON, aggregate.getState());
    EXPECT_EQ(1u, m_capture.count(kAdmin, "Alarm [test.agg]"));
    m2.reset();
    EXPECT_EQ(Alarm::ALARM_OFF, aggregate.getState());
    EXPECT_TRUE(hasAdminLine("Alarm [test.agg] : ALARM_OFF", INFO_LOG_LEVEL)) << m_capture.dump();
    EXPECT_EQ(2u, m_capture.count(kAdmin, "Alarm [test.agg]"));
}

// The aggregate's own request and its members combine: it is ON while it is requested ON or any
// member is ON. Member changes while it is requested ON write no extra line.
TEST_F(AlarmTest, AggregateSetByItselfStaysOnUntilResetAndNoMemberIsOn) {
    AggregateAlarm aggregate("test.agg");
    PlainAlarm m1("test.m1");
    aggregate.addAlarm(m1);

    aggregate.set();
    m1.set();
    m1.reset();
    EXPECT_EQ(Alarm::ALARM_ON, aggregate.getState());
    EXPECT_EQ(1u, m_capture.count(kAdmin, "Alarm [test.agg]"));
    aggregate.reset();
    EXPECT_EQ(Alarm::ALARM_OFF, aggregate.getState());

    // A reset while a member is on takes effect when the last member goes.
    aggregate.set();
    m1.set();
    aggregate.reset();
    EXPECT_EQ(Alarm::ALARM_ON, aggregate.getState());
    // The requested state records the reset even while a member keeps the alarm ON.
    EXPECT_EQ(Alarm::ALARM_OFF, aggregate.getRequestedState());
    m1.reset();
    EXPECT_EQ(Alarm::ALARM_OFF, aggregate.getState());
    // The deferred OFF that comes when the last member goes does not trip the implementation's own
    // state check.
    EXPECT_FALSE(hasAssertion("getState() == ALARM_ON"));
}

// ---------------------------------------------------------------------------
// MaskableAlarmImpl

TEST_F(AlarmTest, MaskHidesAnAlarmRequestedOn) {
    // A maskable alarm is ON only while it is requested ON and no mask alarm is ON. Masking and
    // unmasking write lines at INFO and at the alarm's severity, ERROR by default.
    MaskAlarm span("test.span");
    PlainAlarm mask("test.mask");
    span.addAlarm(mask);
    span.set();
    ASSERT_EQ(Alarm::ALARM_ON, span.getState());

    // Clearing leaves only the lines caused by masking.
    m_capture.clear();
    mask.set();
    EXPECT_EQ(Alarm::ALARM_OFF, span.getState());
    EXPECT_EQ(Alarm::ALARM_ON, span.getRequestedState());
    EXPECT_TRUE(hasAdminLine("Alarm [test.span] : ALARM_OFF", INFO_LOG_LEVEL)) << m_capture.dump();
    mask.reset();
    EXPECT_EQ(Alarm::ALARM_ON, span.getState());
    EXPECT_TRUE(hasAdminLine("Alarm [test.span] : ALARM_ON", ERROR_LOG_LEVEL)) << m_capture.dump();
}

TEST_F(AlarmTest, RequestsWhileMaskedWaitForTheMaskToGo) {
    MaskAlarm span("test.span");
    PlainAlarm mask("test.mask");
    span.addAlarm(mask);

    // Reset while masked: no line, and off once unmasked.
    span.set();
    // While masked, requests only change the requested state. No line is written, and it takes
    // effect when the mask goes.
    mask.set();
    m_capture.clear();
    span.reset();
    EXPECT_EQ(0u, m_capture.count(kAdmin, "Alarm [test.span]"));
    mask.reset();
    EXPECT_EQ(Alarm::ALARM_OFF, span.getState());
    // The alarm was already OFF while masked, so unmasking it with an OFF request changes nothing
    // and writes nothing.
    EXPECT_EQ(0u, m_capture.count(kAdmin, "Alarm [test.span]"));

    // Set while masked: no line, on once unmasked.
    mask.set();
    span.set();
    EXPECT_EQ(Alarm::ALARM_OFF, span.getState());
    EXPECT_EQ(0u, m_capture.count(kAdmin, "Alarm [test.span]"));
    mask.reset();
    EXPECT_EQ(Alarm::ALARM_ON, span.getState());
    // The held set takes effect on unmasking and writes exactly one ON line.
    EXPECT_EQ(1u, m_capture.count(kAdmin, "Alarm [test.span] : ALARM_ON")) << m_capture.dump();
    EXPECT_FALSE(hasAssertion("getState() == ALARM_OFF"));
}

TEST_F(AlarmTest, MaskAlreadyOnMasksInsideAddAlarm) {
    MaskAlarm span("test.span");
    PlainAlarm mask("test.mask");
    mask.set();
    span.set();
    // addAlarm reads the mask's current state, so a mask that is already ON hides the ON request
    // at once.
    span.addAlarm(mask);
    EXPECT_EQ(Alarm::ALARM_OFF, span.getState());
    EXPECT_TRUE(span.isMasked());
}

// ---------------------------------------------------------------------------
// System alarms

TEST(SystemAlarmTest, IdentifiersAndDescriptions) {
    // Each row pairs an alarm with its identifier, description and severity. The standalone
    // overload alarm defaults to 30000, while the process-wide aggregate found in the registry
    // reports 40000 under the same identifier.
    SystemOutOfServiceAlarm outOfService(WARN_LOG_LEVEL);
    SystemConfigurationErrorAlarm configError(ERROR_LOG_LEVEL);
    SystemOverloadAlarmImpl overload;
    const struct {
        const Alarm* pAlarm;
        const char* szId;
        const char* szDescription;
        Alarm::Severity severity;
    } cases[] = {
        {&outOfService, "system.out-of-service",
         "The system or application is out-of-service i.e. either stopped, starting or stopping", 30000},
        {&configError, "system.configuration.error", "The system configuration contains errors.", 40000},
        {&overload, "system.overload",
         "The system or application is currently handling an unusually large amount of work", 30000},
        {AggregateSystemOverloadAlarm::sGetRegistryInstance(), "system.overload",
         "The system or application is currently handling an unusually large amount of work", 40000},
    };
    for (const auto& c : cases) {
        std::string strId;
        c.pAlarm->getAlarmId(strId);
        EXPECT_EQ(c.szId, strId);
        std::ostringstream description;
        c.pAlarm->writeDescription(description);
        EXPECT_EQ(c.szDescription, description.str()) << c.szId;
        EXPECT_EQ(c.severity, c.pAlarm->getSeverity()) << c.szId;
    }
}

// The out-of-service alarm still notifies observers, and here the masked span shows it, but it
// writes no admin line with its identifier. The second set is no change at all.
TEST_F(AlarmTest, OutOfServiceTellsObserversButWritesNoLine) {
    SystemOutOfServiceAlarm outOfService(WARN_LOG_LEVEL);
    MaskAlarm span("test.span");
    span.addAlarm(outOfService);
    span.set();
    m_capture.clear();

    outOfService.set();
    outOfService.set();
    EXPECT_EQ(Alarm::ALARM_ON, outOfService.getState());
    EXPECT_EQ(Alarm::ALARM_OFF, span.getState());  // the observer was told
    EXPECT_EQ(0u, m_capture.count(kAdmin, "system.out-of-service")) << m_capture.dump();
    outOfService.reset();
    EXPECT_EQ(Alarm::ALARM_ON, span.getState());
    EXPECT_EQ(0u, m_capture.count(kAdmin, "system.out-of-service")) << m_capture.dump();
}

namespace {
// An overload alarm of some component, as the task framework builds them.
class ComponentOverloadAlarm : public SystemOverloadAlarmImpl {
public:
    // AlarmImpl is a virtual base, so this class must construct it. The 40000 given here is the
    // severity the test expects.
    explicit ComponentOverloadAlarm(const char* in_szSuffix) : AlarmImpl(40000), m_szSuffix(in_szSuffix) {}
    std::ostream& writeAlarmId(std::ostream& out) const override {
        // The identifier is the overload base identifier followed by the suffix, giving
        // "system.overload.test-component".
        return SystemOverloadAlarm::sWriteAlarmId(out) << m_szSuffix;
    }

private:
    const char* m_szSuffix;
};
} // namespace

// The aggregate is one object per process and may already have members from earlier tests, so the
// test counts relative to uiMembersBefore. It also needs every earlier member to be OFF, because
// the assertion below requires the aggregate to start OFF.
TEST_F(AlarmTest, OverloadAlarmJoinsTheProcessAggregateOnFirstSet) {
    AggregateSystemOverloadAlarm* pAggregate = AggregateSystemOverloadAlarm::sGetRegistryInstance();
    ASSERT_NE(nullptr, pAggregate);
    EXPECT_EQ(pAggregate, AggregateSystemOverloadAlarm::sGetRegistryInstance());
    ASSERT_EQ(Alarm::ALARM_OFF, pAggregate->getState());
    const std::size_t uiMembersBefore = pAggregate->getNumMembers();

    ComponentOverloadAlarm component(".test-component");
    EXPECT_FALSE(component.hasJoined());
    EXPECT_EQ(40000, component.getSeverity());
    // The first set joins the process aggregate. Both the component and the aggregate then write
    // ON lines at ERROR.
    component.set();
    EXPECT_TRUE(component.hasJoined());
    EXPECT_EQ(uiMembersBefore + 1, pAggregate->getNumMembers());
    EXPECT_EQ(Alarm::ALARM_ON, pAggregate->getState());
    EXPECT_TRUE(hasAdminLine("Alarm [system.overload.test-component] : ALARM_ON", ERROR_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_TRUE(hasAdminLine("Alarm [system.overload] : ALARM_ON", ERROR_LOG_LEVEL)) << m_capture.dump();

    component.reset();
    EXPECT_EQ(Alarm::ALARM_OFF, pAggregate->getState());
    EXPECT_TRUE(hasAdminLine("Alarm [system.overload] : ALARM_OFF", INFO_LOG_LEVEL)) << m_capture.dump();

    // Joining happens once: a later set does not insert again, so there is no duplicate-insert
    // assertion.
    component.set();  // joined already: no second membership
    EXPECT_EQ(uiMembersBefore + 1, pAggregate->getNumMembers());
    EXPECT_FALSE(hasAssertion("insertResult.second")) << m_capture.dump();
    EXPECT_EQ(Alarm::ALARM_ON, pAggregate->getState());
    component.reset();
    EXPECT_EQ(Alarm::ALARM_OFF, pAggregate->getState());
}

// Joining is triggered by set only, so an alarm that is only reset never becomes a member.
TEST_F(AlarmTest, OverloadAlarmThatIsOnlyResetNeverJoins) {
    ComponentOverloadAlarm component(".never-set");
    component.reset();
    EXPECT_FALSE(component.hasJoined());
}

TEST(SystemAlarmTest, TheAggregateIsRegisteredAtLoad) {
    // No test registers this alarm, so finding it shows that the aggregate enters the registry
    // when the code is loaded.
    AlarmRegistry::AlarmPtr pRegistered = AlarmRegistry::getInstance().getAlarm("system.overload");
    ASSERT_FALSE(pRegistered.isNull());
    std::string strId;
    pRegistered->getAlarmId(strId);
    EXPECT_EQ("system.overload", strId);
}
