// Timer schedule-to-expiry latency of an activation-queue task
// (StaticReactorTaskImpl, timers on the shared reactor, expiries delivered
// through the task's queue) while 1,000 other timers of the task are active:
//   idle_1000:     1,000 timers far in the future (a full timer queue);
//   periodic_1000: 1,000 periodic timers firing every 100 ms (10,000
//                  expiries per second through the same queue).
// Each iteration schedules a one-shot 1 ms probe and waits for its handler.
// Counters: expiry lateness (handler run time minus due time) and the whole
// schedule-to-handler time, median and 99th percentile, in microseconds.
#include <telvaro/Logger.h>
#include <telvaro/MethodObject.h>
#include <telvaro/StaticReactorTaskImpl.h>

#include "BenchUtil.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

const int kBackgroundTimers = 1000;
const int64_t kProbeDelayUs = 1000;

int64_t nowUs() { return BenchUtil::steadyNow<std::chrono::microseconds>(); }

// The producers fill the queues on purpose: the queue and overload
// alarms that follow are not written.
void quietLoggers() { BenchUtil::quietFloodAlarms(); }

class NullClient : public Telvaro::TimeoutProcessor {
public:
    bool processTimeout(const ACE_Time_Value&, const Telvaro::TimeoutData*) override { return true; }
};

class ProbeClient : public Telvaro::TimeoutProcessor {
public:
    explicit ProbeClient(std::atomic<int64_t>& io_firedAt) : m_firedAt(io_firedAt) {}
    bool processTimeout(const ACE_Time_Value&, const Telvaro::TimeoutData*) override {
        m_firedAt.store(nowUs(), std::memory_order_release);
        return true;
    }

private:
    std::atomic<int64_t>& m_firedAt;
};

class BenchTask : public Telvaro::StaticReactorTaskImpl {
public:
    BenchTask() { setTaskName("TimerBenchTask"); }
    void onSvcEntry() override { setTaskState(RUNNING_STATE); }
};

void percentiles(std::vector<int64_t> in_v, double& out_p50, double& out_p99) {
    const size_t uiN = in_v.size();
    std::nth_element(in_v.begin(), in_v.begin() + static_cast<long>(uiN / 2), in_v.end());
    out_p50 = static_cast<double>(in_v[uiN / 2]);
    const size_t ui99 = std::min(uiN - 1, uiN * 99 / 100);
    std::nth_element(in_v.begin(), in_v.begin() + static_cast<long>(ui99), in_v.end());
    out_p99 = static_cast<double>(in_v[ui99]);
}

void BM_TimerExpiryLatency(benchmark::State& state) {
    quietLoggers();
    const bool bPeriodic = state.range(0) != 0;
    BenchTask task;
    if (!task.start()) {
        state.SkipWithError("start failed");
        return;
    }
    task.waitForStart(ACE_Time_Value(10));
    std::vector<long> vBackground;
    for (int i = 0; i < kBackgroundTimers; ++i) {
        const ACE_Time_Value delay = bPeriodic ? ACE_Time_Value(0, 100 * (i % 1000)) : ACE_Time_Value(3600);
        const ACE_Time_Value interval = bPeriodic ? ACE_Time_Value(0, 100000) : ACE_Time_Value::zero;
        vBackground.push_back(task.scheduleTimer(new NullClient(), nullptr, delay, interval, 0));
    }

    std::vector<int64_t> vLateness;
    std::vector<int64_t> vTotal;
    std::atomic<int64_t> firedAt(0);
    for (auto _ : state) {
        firedAt.store(0);
        const int64_t iStart = nowUs();
        const long id =
            task.scheduleTimer(new ProbeClient(firedAt), nullptr, ACE_Time_Value(0, kProbeDelayUs), ACE_Time_Value::zero, 0);
        int64_t iFired = 0;
        while ((iFired = firedAt.load(std::memory_order_acquire)) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        vLateness.push_back(iFired - (iStart + kProbeDelayUs));
        vTotal.push_back(iFired - iStart);
        task.cancelTimer(id, nullptr);
    }
    for (long id : vBackground) task.cancelTimer(id, nullptr);
    task.stop();
    task.waitUntilDone();

    double dP50 = 0, dP99 = 0;
    percentiles(vLateness, dP50, dP99);
    state.counters["late_p50_us"] = dP50;
    state.counters["late_p99_us"] = dP99;
    percentiles(vTotal, dP50, dP99);
    state.counters["total_p50_us"] = dP50;
    state.counters["total_p99_us"] = dP99;
}
BENCHMARK(BM_TimerExpiryLatency)->ArgName("periodic_1000")->Arg(0)->Arg(1)->Iterations(2000)->UseRealTime();

} // namespace
