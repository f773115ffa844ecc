// A task starts, runs its work and stops at every named priority: the
// priority table must only hold values the system accepts for new threads
// of the task's scheduling class.
#include <telvaro/MethodObject.h>
#include <telvaro/Priority.h>
#include <telvaro/StaticReactorTaskImpl.h>

#include "TaskTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

// Its worker reports RUNNING as soon as it enters, so the test can poll the state after start.
class PriorityTask : public StaticReactorTaskImpl {
public:
    explicit PriorityTask(const std::string& in_strName) { setTaskName(in_strName.c_str()); }
    void onSvcEntry() override { setTaskState(RUNNING_STATE); }
};

// Notes the scheduling policy of the worker that runs it.
class PolicyMO : public MethodObject {
public:
    // Writes the policy through a reference, so the test thread reads it from the atomic it owns.
    explicit PolicyMO(std::atomic<int>& out_iPolicy) : m_iPolicy(out_iPolicy) {}
    int call() override {
        int iPolicy = -1;
        sched_param param{};
        // Reads the policy of the calling thread, which is the task's worker because the object
        // runs from the queue.
        pthread_getschedparam(pthread_self(), &iPolicy, &param);
        m_iPolicy = iPolicy;
        return MOCALL_SUCCESS;
    }

private:
    std::atomic<int>& m_iPolicy;
};

class TaskPriorityTest : public ::testing::TestWithParam<Priority::Value> {};

TEST_P(TaskPriorityTest, TaskStartsRunsAndStops) {
    const Priority priority(GetParam());
    PriorityTask task(std::string("Priority ") + priority.toText());
    task.setPriority(priority);
    ASSERT_TRUE(task.start()) << priority.toText();
    ASSERT_TRUE(eventually([&] { return task.getTaskState() == Task::RUNNING_STATE; })) << priority.toText();

    // -2 marks that the object has not run yet; -1 is the object's own starting value.
    std::atomic<int> iPolicy{-2};
    ASSERT_TRUE(task.enqueue(new PolicyMO(iPolicy), "PolicyMO"));
    ASSERT_TRUE(eventually([&] { return iPolicy.load() != -2; }));
    // Whatever the priority, the worker must stay in the SCHED_OTHER class, which every named
    // priority value has to suit.
    EXPECT_EQ(SCHED_OTHER, iPolicy.load()) << priority.toText();

    ASSERT_TRUE(task.stop());
    ASSERT_TRUE(task.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, task.getTaskState());
}

INSTANTIATE_TEST_SUITE_P(EveryNamedPriority, TaskPriorityTest,
                         ::testing::Values(Priority::LOWEST, Priority::BELOW_NORMAL, Priority::NORMAL,
                                           Priority::ABOVE_NORMAL, Priority::HIGHEST, Priority::TIME_CRITICAL),
                         [](const ::testing::TestParamInfo<Priority::Value>& in_info) {
                             std::string strName = Priority(in_info.param).toText();
                             // gtest accepts only letters, digits and underscores in parameter
                             // names, so every other character of the text becomes '_'.
                             for (char& c : strName)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return strName;
                         });

} // namespace
