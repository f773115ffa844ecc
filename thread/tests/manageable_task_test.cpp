// Bookkeeping shared by managed tasks: state changes and their observers,
// readiness with the shared overload alarm, the wait for the end of a start.
#include <telvaro/AlarmRegistry.h>
#include <telvaro/ManageableTaskManageableImpl.h>
#include <telvaro/SystemAlarm.h>
#include <telvaro/TaskOverloadAlarm.h>

#include "LogCapture.h"
#include "TaskTestUtil.h"
#include "WallClockStep.h"

#include <gtest/gtest.h>

#include <ace/Guard_T.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

const char* const kLogger = "voxmantle.thread.ManageableTask";
const char* const kOverloadId = "system.overload.task";

// Only the bookkeeping: the four thread operations do nothing.
class BookkeepingTask : public ManageableTaskManageableImpl {
public:
    explicit BookkeepingTask(const char* in_szName) { setTaskName(in_szName); }
    bool stop() override { return true; }
    bool waitUntilDone() override { return true; }
    bool start() override { return true; }
    bool kill() override { return true; }
};

class RecordingObserver : public TaskObserver {
public:
    explicit RecordingObserver(std::string in_strTag = "") : m_strTag(std::move(in_strTag)) {}
    void newTaskState(const char* in_szTaskName, Task::State in_state) override {
        record(std::string(in_szTaskName) + ":" + Task::getStateString(in_state));
        if (m_onState) m_onState();
    }
    void readyForWork(const char* in_szTaskName) override { record(std::string("ready:") + in_szTaskName); }
    void notReadyForWork(const char* in_szTaskName, const char* in_szReason) override {
        record(std::string("notReady:") + in_szTaskName + ":" + in_szReason);
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vCalls;
    }
    std::function<void()> m_onState;

private:
    void record(const std::string& in_str) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vCalls.push_back(m_strTag + in_str);
    }
    std::string m_strTag;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_vCalls;
};

Alarm::State overloadState() {
    AlarmRegistry::AlarmPtr pAlarm = AlarmRegistry::getInstance().getAlarm(kOverloadId);
    EXPECT_FALSE(pAlarm.isNull());
    return pAlarm.isNull() ? Alarm::ALARM_OFF : pAlarm->getState();
}

class ManageableTaskTest : public ::testing::Test {
protected:
    ManageableTaskTest() : m_settle(std::chrono::milliseconds(0)), m_task("Foo") {}
    size_t assertionCount() const { return m_capture.count("", "Assertion failed ("); }

    // The alarm's states are looked at as soon as the tasks change.
    Telvaro::Test::AlarmSettleTime m_settle;
    Telvaro::Test::LogCapture m_capture;
    BookkeepingTask m_task;
    RecordingObserver m_observer;
};

TEST_F(ManageableTaskTest, ObserverRegistrationReportsCurrentStateWithoutCallingIt) {
    m_task.setTaskState(Task::RUNNING_STATE);
    Task::State state = Task::STOPPED_STATE;
    ASSERT_TRUE(m_task.addTaskObserver(&m_observer, state));
    EXPECT_EQ(Task::RUNNING_STATE, state);
    EXPECT_TRUE(m_observer.calls().empty());

    EXPECT_FALSE(m_task.addTaskObserver(LimitedObjPtr<TaskObserver>(), state));
    EXPECT_TRUE(m_capture.contains(kLogger, "Assertion failed (! in_pObserver.isNull())"));
}

TEST_F(ManageableTaskTest, StateChangeTellsObserversInOrderAndLogs) {
    RecordingObserver second("2:");
    Task::State state;
    m_task.addTaskObserver(&m_observer, state);
    m_task.addTaskObserver(&second, state);
    m_capture.clear();

    m_task.setTaskState(Task::STARTING_STATE);
    EXPECT_EQ(Task::STARTING_STATE, m_task.getTaskState());
    EXPECT_EQ(std::vector<std::string>{"Foo:STARTING"}, m_observer.calls());
    EXPECT_EQ(std::vector<std::string>{"2:Foo:STARTING"}, second.calls());
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Foo state = STARTING", DEBUG_LOG_LEVEL));

    // The same state again: nobody is told and nothing is logged.
    m_capture.clear();
    m_task.setTaskState(Task::STARTING_STATE);
    EXPECT_EQ(1u, m_observer.calls().size());
    EXPECT_EQ(0u, m_capture.count(kLogger, "state ="));

    // No validation: RUNNING -> STARTING is stored all the same.
    m_task.setTaskState(Task::RUNNING_STATE);
    m_task.setTaskState(Task::STARTING_STATE);
    EXPECT_EQ(Task::STARTING_STATE, m_task.getTaskState());
}

TEST_F(ManageableTaskTest, ObserverRegisteredTwiceIsToldTwiceAndNeedsTwoRemovals) {
    Task::State state;
    m_task.addTaskObserver(&m_observer, state);
    m_task.addTaskObserver(&m_observer, state);
    m_task.setTaskState(Task::RUNNING_STATE);
    EXPECT_EQ(2u, m_observer.calls().size());

    EXPECT_TRUE(m_task.removeTaskObserver(&m_observer));
    m_task.setTaskState(Task::STOPPING_STATE);
    EXPECT_EQ(3u, m_observer.calls().size());
    EXPECT_TRUE(m_task.removeTaskObserver(&m_observer));
    EXPECT_FALSE(m_task.removeTaskObserver(&m_observer));
    m_task.setTaskState(Task::STOPPED_STATE);
    EXPECT_EQ(3u, m_observer.calls().size());
}

TEST_F(ManageableTaskTest, ObserverMayChangeTheListDuringItsCall) {
    RecordingObserver second("2:");
    RecordingObserver late("late:");
    Task::State state;
    // The first observer removes itself and adds another one while told.
    m_observer.m_onState = [&] {
        m_task.removeTaskObserver(&m_observer);
        m_task.addTaskObserver(&late, state);
    };
    m_task.addTaskObserver(&m_observer, state);
    m_task.addTaskObserver(&second, state);

    m_task.setTaskState(Task::RUNNING_STATE);
    EXPECT_EQ(1u, m_observer.calls().size());
    // The observer behind the removed one is not skipped; the one added
    // during the call got RUNNING as its starting point and is not told.
    EXPECT_EQ(1u, second.calls().size());
    EXPECT_TRUE(late.calls().empty());
    m_task.setTaskState(Task::STOPPED_STATE);
    EXPECT_EQ(1u, m_observer.calls().size());
    EXPECT_EQ(2u, second.calls().size());
    EXPECT_EQ(std::vector<std::string>{"late:Foo:STOPPED"}, late.calls());
}

TEST_F(ManageableTaskTest, ReadinessSwitchesTellObserversOnceAndDriveTheSharedAlarm) {
    Task::State state;
    m_task.addTaskObserver(&m_observer, state);
    EXPECT_FALSE(m_task.isReadyForWork());

    // The first readyForWork always tells, and a task that never turned the
    // alarm on does not turn the shared alarm's count down.
    m_task.readyForWork();
    m_task.readyForWork();
    EXPECT_TRUE(m_task.isReadyForWork());
    EXPECT_EQ(std::vector<std::string>{"ready:Foo"}, m_observer.calls());
    EXPECT_EQ(0u, assertionCount());

    // The registry passes on only real changes of the shared alarm: it is
    // on from the first overloaded task on.  A task that never turned it on
    // does not turn it off.
    BookkeepingTask other("Bar");
    ASSERT_EQ(m_task.getNotReadyForWorkAlarm().get(), other.getNotReadyForWorkAlarm().get());
    m_task.notReadyForWork("too busy");
    m_task.notReadyForWork("still busy");
    EXPECT_EQ(Alarm::ALARM_ON, overloadState());
    EXPECT_EQ((std::vector<std::string>{"ready:Foo", "notReady:Foo:too busy"}), m_observer.calls());
    other.readyForWork();
    EXPECT_EQ(Alarm::ALARM_ON, overloadState());

    m_task.readyForWork();
    EXPECT_EQ(Alarm::ALARM_OFF, overloadState());
    EXPECT_EQ(3u, m_observer.calls().size());
    EXPECT_EQ(0u, assertionCount());
}

// The shared alarm is on while any task is overloaded: it changes state
// once when the first task goes over its marks and once when the last one
// is back under them, with one "admin.alarm" line each time, however the
// tasks' own changes interleave.
TEST_F(ManageableTaskTest, TheSharedAlarmChangesOnceWhileTasksComeAndGo) {
    BookkeepingTask a("A"), b("B");
    a.readyForWork();
    b.readyForWork();
    m_capture.clear();
    const struct {
        BookkeepingTask* pTask;
        bool bOverloaded;
        Alarm::State expected;
    } aSteps[] = {{&a, true, Alarm::ALARM_ON},  {&b, true, Alarm::ALARM_ON},  {&a, false, Alarm::ALARM_ON},
                  {&a, true, Alarm::ALARM_ON},  {&b, false, Alarm::ALARM_ON}, {&a, false, Alarm::ALARM_OFF}};
    for (const auto& step : aSteps) {
        if (step.bOverloaded) step.pTask->notReadyForWork("busy");
        else step.pTask->readyForWork();
        EXPECT_EQ(step.expected, overloadState());
    }
    EXPECT_EQ(1u, m_capture.countExact("admin.alarm", "Alarm [system.overload.task] : ALARM_ON"));
    EXPECT_EQ(1u, m_capture.countExact("admin.alarm", "Alarm [system.overload.task] : ALARM_OFF"));
    EXPECT_EQ(0u, assertionCount());
}

// Tasks that go over their marks and back again and again (a burst of
// work each time): the alarm goes on once when the first burst starts and
// off once the tasks have stayed under their marks for the settle time.
TEST_F(ManageableTaskTest, OverloadComingAndGoingRaisesAndClearsTheAlarmOnce) {
    const Telvaro::Test::AlarmSettleTime settle(std::chrono::milliseconds(300));
    BookkeepingTask a("A"), b("B");
    a.readyForWork();
    b.readyForWork();
    m_capture.clear();
    for (int i = 0; i < 500; ++i) {
        BookkeepingTask& t = i % 3 ? a : b;
        t.notReadyForWork("busy");
        t.readyForWork();
    }
    EXPECT_EQ(0u, SharedAlarmHolders::holders(AlarmRegistry::getInstance().getAlarm(kOverloadId)));
    EXPECT_TRUE(Telvaro::Test::eventually([] { return overloadState() == Alarm::ALARM_OFF; }, 5000));
    EXPECT_EQ(1u, m_capture.countExact("admin.alarm", "Alarm [system.overload.task] : ALARM_ON"));
    EXPECT_EQ(1u, m_capture.countExact("admin.alarm", "Alarm [system.overload.task] : ALARM_OFF"));
    // A new burst after it settled is a new episode.
    a.notReadyForWork("busy");
    EXPECT_EQ(Alarm::ALARM_ON, overloadState());
    EXPECT_EQ(2u, m_capture.countExact("admin.alarm", "Alarm [system.overload.task] : ALARM_ON"));
    a.readyForWork();
    EXPECT_TRUE(Telvaro::Test::eventually([] { return overloadState() == Alarm::ALARM_OFF; }, 5000));
}

TEST_F(ManageableTaskTest, DestroyedOverloadedTaskGivesBackItsShareOfTheAlarm) {
    {
        BookkeepingTask busy("Busy");
        busy.readyForWork();
        busy.notReadyForWork("busy");
        EXPECT_EQ(Alarm::ALARM_ON, overloadState());
    }
    EXPECT_EQ(Alarm::ALARM_OFF, overloadState());
}

TEST(TaskOverloadAlarmTest, IdentifierDescriptionAndAggregation) {
    const Telvaro::Test::AlarmSettleTime settle(std::chrono::milliseconds(0));
    AlarmRegistry::AlarmPtr pAlarm = AlarmRegistry::getInstance().getAlarm(kOverloadId);
    BookkeepingTask task("T");
    pAlarm = AlarmRegistry::getInstance().getAlarm(kOverloadId);
    ASSERT_FALSE(pAlarm.isNull());
    std::string strId;
    pAlarm->getAlarmId(strId);
    EXPECT_EQ("system.overload.task", strId);
    std::ostringstream os;
    pAlarm->writeDescription(os);
    EXPECT_EQ("A task (software component) is overloaded. It has temporarily stopped accepting additional work",
              os.str());
    EXPECT_EQ(40000, pAlarm->getSeverity());

    // An overloaded task puts the process-wide overload alarm on.
    task.readyForWork();
    task.notReadyForWork("busy");
    EXPECT_EQ(Alarm::ALARM_ON, AggregateSystemOverloadAlarm::sGetRegistryInstance()->getState());
    task.readyForWork();
    EXPECT_EQ(Alarm::ALARM_OFF, AggregateSystemOverloadAlarm::sGetRegistryInstance()->getState());

    // A second alarm of the same kind counts its own ons and offs. (It runs
    // after the task's alarm has joined the aggregate: the aggregate keeps
    // one member per alarm id, the first to join.)
    TaskOverloadAlarm alarm;
    EXPECT_FALSE(alarm.hasJoined());
    alarm.set();
    EXPECT_TRUE(alarm.hasJoined());
    EXPECT_EQ(1u, alarm.getNumOn());
    alarm.reset();
    EXPECT_EQ(Alarm::ALARM_OFF, alarm.getState());
}

struct WaitCase {
    const char* szName;
    Task::State start;
    long lTimeoutMs;       // -1: max_time
    int iChangeTo;         // -1: no change
    bool bExpected;
};

class WaitForStartTest : public ManageableTaskTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitForStartTest, ReturnsWhetherTheStartEndedInRunning) {
    const WaitCase& c = GetParam();
    m_task.setTaskState(c.start);
    std::thread changer;
    if (c.iChangeTo >= 0) {
        changer = std::thread([this, &c] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            m_task.setTaskState(static_cast<Task::State>(c.iChangeTo));
        });
    }
    const ACE_Time_Value timeout = c.lTimeoutMs < 0 ? ACE_Time_Value::max_time
                                                    : ACE_Time_Value(0, c.lTimeoutMs * 1000);
    EXPECT_EQ(c.bExpected, m_task.waitForStart(timeout));
    if (changer.joinable()) changer.join();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForStartTest,
    ::testing::Values(WaitCase{"running", Task::RUNNING_STATE, 0, -1, true},
                      WaitCase{"stopped", Task::STOPPED_STATE, -1, -1, false},
                      WaitCase{"stopping", Task::STOPPING_STATE, -1, -1, false},
                      WaitCase{"deadlinePasses", Task::STARTING_STATE, 20, -1, false},
                      WaitCase{"becomesRunning", Task::STARTING_STATE, 5000, Task::RUNNING_STATE, true},
                      WaitCase{"failsToStopped", Task::STARTING_STATE, -1, Task::STOPPED_STATE, false},
                      WaitCase{"foreverUntilRunning", Task::STARTING_STATE, -1, Task::RUNNING_STATE, true}),
    [](const ::testing::TestParamInfo<WaitCase>& in_info) { return std::string(in_info.param.szName); });

// A start that does not end is waited for as long as asked, whether the wall
// clock reads an hour ahead of the one the kernel waits by (to a wait on the
// time of day, a clock set back an hour during the wait) or an hour behind.
TEST_F(ManageableTaskTest, WaitForStartIgnoresTheWallClock) {
    for (const std::chrono::hours step : {std::chrono::hours(1), std::chrono::hours(-1)}) {
        SCOPED_TRACE(step.count() > 0 ? "wall clock ahead" : "wall clock behind");
        m_task.setTaskState(Task::STARTING_STATE);
        bool bRunning = true;
        double dTookMs = 0;
        {
            Telvaro::Test::WallClockStep wallClock(step);
            dTookMs = Telvaro::Test::timeWait([&] { bRunning = m_task.waitForStart(ACE_Time_Value(0, 50000)); },
                                           [&] { m_task.setTaskState(Task::STOPPED_STATE); });
        }
        EXPECT_FALSE(bRunning);
        EXPECT_GE(dTookMs, 50.0);
        m_task.setTaskState(Task::STOPPED_STATE);
    }
}

} // namespace
