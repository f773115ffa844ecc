// A full start and stop of an ordered task manager with 50 thread tasks:
// start, wait until every task runs (started one by one in insertion
// order), stop (one by one in reverse), wait until every thread has ended.
// Wall-clock time per cycle.
#include <telvaro/Logger.h>
#include <telvaro/StaticReactorTaskImpl.h>
#include <telvaro/UserDefHandlerOrderTaskManager.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace Telvaro;

class IdleTask : public StaticReactorTaskImpl {
public:
    void onSvcEntry() override { setTaskState(RUNNING_STATE); }
};

void BM_OrderedManagerStartStop(benchmark::State& state) {
    // Production levels: the task framework's DEBUG lines cost only their test.
    Logger("voxmantle").setLogLevel(WARN_LOG_LEVEL);
    const int iTasks = static_cast<int>(state.range(0));
    UserDefHandlerOrderTaskManager manager;
    manager.setTaskName("bench");
    for (int i = 0; i < iTasks; ++i) {
        IdleTask* pTask = new IdleTask;
        pTask->setTaskName(("task" + std::to_string(i)).c_str());
        manager.addTask(TaskManager::TaskPtr(pTask));
    }
    for (auto _ : state) {
        if (!manager.start() || !manager.waitForStart(ACE_Time_Value(30))) {
            state.SkipWithError("start failed");
            break;
        }
        if (!manager.stop() || !manager.waitUntilDone()) {
            state.SkipWithError("stop failed");
            break;
        }
    }
    manager.clearTasks();
    state.SetItemsProcessed(state.iterations() * iTasks);
}
BENCHMARK(BM_OrderedManagerStartStop)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
