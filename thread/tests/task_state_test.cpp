// Task states: their texts, the state-change rules task managers apply and
// the line written for an invalid change.
#include <telvaro/Task.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

using namespace Telvaro;

namespace {

// The logger on which getStateString reports an invalid state.
const char* const TASK_LOGGER = "voxmantle.thread.Task";

TEST(TaskState, StateStrings) {
    EXPECT_STREQ("STOPPED", Task::getStateString(Task::STOPPED_STATE));
    EXPECT_STREQ("STARTING", Task::getStateString(Task::STARTING_STATE));
    EXPECT_STREQ("RUNNING", Task::getStateString(Task::RUNNING_STATE));
    EXPECT_STREQ("STOPPING", Task::getStateString(Task::STOPPING_STATE));
    // The numeric values matter: task managers index their per-state counters by them, from
    // STOPPED (0) to STOPPING (3).
    EXPECT_EQ(0, Task::STOPPED_STATE);
    EXPECT_EQ(3, Task::STOPPING_STATE);
}

TEST(TaskState, UnknownStateIsLogged) {
    Telvaro::Test::LogCapture capture;
    EXPECT_STREQ("???", Task::getStateString(static_cast<Task::State>(7)));
    EXPECT_TRUE(capture.hasExact(TASK_LOGGER, "Invalid task state 7", ERROR_LOG_LEVEL));
}

TEST(TaskState, StateChangeTable) {
    const Task::State S = Task::STOPPED_STATE, A = Task::STARTING_STATE, R = Task::RUNNING_STATE,
                      P = Task::STOPPING_STATE;
    const Task::State states[] = {S, A, R, P};
    // rows: from; columns: to (STOPPED, STARTING, RUNNING, STOPPING)
    const bool valid[4][4] = {
        {true, true, true, false},
        {true, true, true, true},
        {true, false, true, true},
        {true, false, false, true},
    };
    for (int iFrom = 0; iFrom < 4; ++iFrom) {
        for (int iTo = 0; iTo < 4; ++iTo) {
            EXPECT_EQ(valid[iFrom][iTo], TaskWithStateImpl::validateTaskStateChange(states[iFrom], states[iTo]))
                << Task::getStateString(states[iFrom]) << " --> " << Task::getStateString(states[iTo]);
        }
    }
}

TEST(TaskState, UnknownTargetValidExceptFromStopping) {
    const Task::State unknown = static_cast<Task::State>(9);
    Telvaro::Test::LogCapture capture;
    // An unknown target is accepted from every state except STOPPING, and no assertion is logged.
    EXPECT_TRUE(TaskWithStateImpl::validateTaskStateChange(Task::STOPPED_STATE, unknown));
    EXPECT_TRUE(TaskWithStateImpl::validateTaskStateChange(Task::STARTING_STATE, unknown));
    EXPECT_TRUE(TaskWithStateImpl::validateTaskStateChange(Task::RUNNING_STATE, unknown));
    EXPECT_FALSE(TaskWithStateImpl::validateTaskStateChange(Task::STOPPING_STATE, unknown));
    EXPECT_FALSE(capture.contains("", "Assertion failed"));
}

TEST(TaskState, UnknownSourceFailsAssertion) {
    Telvaro::Test::LogCapture capture;
    // An unknown source is refused and fails an assertion whose condition is 0.
    EXPECT_FALSE(TaskWithStateImpl::validateTaskStateChange(static_cast<Task::State>(9), Task::STOPPED_STATE));
    EXPECT_TRUE(capture.contains("", "Assertion failed (0)"));
}

TEST(TaskState, InvalidChangeLine) {
    struct Case {
        const char* szName;
        const char* szExpected;
    };
    const Case cases[] = {
        {"Foo", "Foo : invalid task state change : RUNNING --> STARTING"},
        {nullptr, "Invalid task state change : RUNNING --> STARTING"},
    };
    Logger logger("test.thread.TaskState");
    for (const Case& c : cases) {
        Telvaro::Test::LogCapture capture;
        TaskWithStateImpl::logInvalidTaskChange(Task::RUNNING_STATE, Task::STARTING_STATE, c.szName, WARN_LOG_LEVEL,
                                                logger);
        EXPECT_TRUE(capture.hasExact("test.thread.TaskState", c.szExpected, WARN_LOG_LEVEL)) << c.szExpected;
    }
    // Not written when the level is off.
    logger.setLogLevel(ERROR_LOG_LEVEL);
    // With the logger at ERROR, the WARN line is not written at all.
    Telvaro::Test::LogCapture capture;
    TaskWithStateImpl::logInvalidTaskChange(Task::RUNNING_STATE, Task::STARTING_STATE, "Foo", WARN_LOG_LEVEL, logger);
    EXPECT_EQ(0u, capture.count("test.thread.TaskState", ""));
}

TEST(TaskState, ImplStartsStopped) {
    struct Impl : TaskWithStateImpl {
        bool stop() override { return true; }
        bool waitUntilDone() override { return true; }
        bool start() override { return true; }
        bool kill() override { return true; }
    } impl;
    // A new task with state starts in STOPPED.
    EXPECT_EQ(Task::STOPPED_STATE, impl.getTaskState());
}

} // namespace
