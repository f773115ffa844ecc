// Method objects from one producer thread to an activation-queue task
// (StaticReactorTaskImpl), against the same traffic through a bare
// ACE_Activation_Queue served by one consumer thread.  Each iteration sends a
// batch of method objects and waits until the consumer has run them all, so
// the time per item is the whole cost of one method object: allocation,
// queuing, hand-over to the other thread, call and deletion.  A batch of 1000
// fills the task's queue past its ready-for-work mark (564), so the task
// overload alarm goes on and off once per batch; batches of 100 and 500 stay
// below it.  Counters: the
// median and 99th percentile of the enqueue-to-call latency in ns.  Last,
// a poll of an empty queue, ours against the bare ACE_Activation_Queue.
// Loggers are at WARN, as in a production program.
#include <telvaro/Logger.h>
#include <telvaro/MethodObject.h>
#include <telvaro/StaticReactorTaskImpl.h>

#include "BenchUtil.h"

#include <benchmark/benchmark.h>

#include <ace/Activation_Queue.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

const size_t kMaxSamples = 4u * 1000u * 1000u;

int64_t nowNs() { return BenchUtil::steadyNow<std::chrono::nanoseconds>(); }

// The producers fill the queues on purpose: the queue and overload
// alarms that follow are not written.
void quietLoggers() { BenchUtil::quietFloodAlarms(); }

struct Recorder {
    Recorder() : m_vSamples(kMaxSamples), m_uiCount(0), m_uiDone(0) {}
    void record(int64_t in_iNs) {
        const size_t ui = m_uiCount.fetch_add(1, std::memory_order_relaxed);
        if (ui < kMaxSamples) m_vSamples[ui] = in_iNs;
        m_uiDone.fetch_add(1, std::memory_order_release);
    }
    void report(benchmark::State& state) {
        const size_t uiN = std::min(m_uiCount.load(), kMaxSamples);
        if (uiN == 0) return;
        std::vector<int64_t> v(m_vSamples.begin(), m_vSamples.begin() + static_cast<long>(uiN));
        std::nth_element(v.begin(), v.begin() + static_cast<long>(uiN / 2), v.end());
        state.counters["p50_ns"] = static_cast<double>(v[uiN / 2]);
        const size_t ui99 = std::min(uiN - 1, uiN * 99 / 100);
        std::nth_element(v.begin(), v.begin() + static_cast<long>(ui99), v.end());
        state.counters["p99_ns"] = static_cast<double>(v[ui99]);
    }
    std::vector<int64_t> m_vSamples;
    std::atomic<size_t> m_uiCount;
    std::atomic<uint64_t> m_uiDone;
};

class StampedMO : public Telvaro::MethodObject {
public:
    explicit StampedMO(Recorder& in_recorder) : m_recorder(in_recorder), m_iStamp(nowNs()) {}
    int call() override {
        m_recorder.record(nowNs() - m_iStamp);
        return Telvaro::MOCALL_SUCCESS;
    }

private:
    Recorder& m_recorder;
    int64_t m_iStamp;
};

class ExitMO : public Telvaro::MethodObject {
public:
    int call() override { return Telvaro::MOCALL_SVC_EXIT; }
};

template <class Enqueue>
void runBatches(benchmark::State& state, Recorder& in_recorder, Enqueue in_enqueue) {
    const int iBatch = static_cast<int>(state.range(0));
    uint64_t uiSent = 0;
    for (auto _ : state) {
        for (int i = 0; i < iBatch; ++i) in_enqueue(new StampedMO(in_recorder));
        uiSent += static_cast<uint64_t>(iBatch);
        while (in_recorder.m_uiDone.load(std::memory_order_acquire) < uiSent) std::this_thread::yield();
    }
    state.SetItemsProcessed(static_cast<int64_t>(uiSent));
    in_recorder.report(state);
}

// One thread queues a batch of 100 through in_enqueue, then takes them from
// io_queue and runs them.
template <class Queue, class Enqueue>
void runSameThread(benchmark::State& state, Queue& io_queue, Enqueue in_enqueue) {
    uint64_t uiSent = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) in_enqueue();
        for (int i = 0; i < 100; ++i) {
            ACE_Method_Request* pMO = io_queue.dequeue();
            pMO->call();
            delete pMO;
        }
        uiSent += 100;
    }
    state.SetItemsProcessed(static_cast<int64_t>(uiSent));
}

class BenchTask : public Telvaro::StaticReactorTaskImpl {
public:
    BenchTask() { setTaskName("BenchTask"); }
    void onSvcEntry() override { setTaskState(RUNNING_STATE); }
};

void BM_StaticReactorTask(benchmark::State& state) {
    quietLoggers();
    Recorder recorder;
    BenchTask task;
    if (!task.start()) {
        state.SkipWithError("start failed");
        return;
    }
    task.waitForStart(ACE_Time_Value(10));
    runBatches(state, recorder, [&](ACE_Method_Request* in_pMO) { task.enqueue(in_pMO, "bench"); });
    task.stop();
    task.waitUntilDone();
}
BENCHMARK(BM_StaticReactorTask)->ArgName("batch")->Arg(100)->Arg(500)->Arg(1000)->UseRealTime()->MinTime(2.0);

void BM_AceActivationQueue(benchmark::State& state) {
    quietLoggers();
    Recorder recorder;
    ACE_Activation_Queue queue;
    std::thread consumer([&queue] {
        for (;;) {
            ACE_Method_Request* pMO = queue.dequeue();
            if (!pMO) continue;
            const int iStatus = pMO->call();
            delete pMO;
            if (iStatus == Telvaro::MOCALL_SVC_EXIT) return;
        }
    });
    runBatches(state, recorder, [&](ACE_Method_Request* in_pMO) { queue.enqueue(in_pMO); });
    queue.enqueue(new ExitMO());
    consumer.join();
}
BENCHMARK(BM_AceActivationQueue)->ArgName("batch")->Arg(100)->Arg(500)->Arg(1000)->UseRealTime()->MinTime(2.0);

// The queuing machinery alone, without the hand-over between threads (whose
// cost depends on the scheduler and the machine's load): one thread queues a
// batch of 100 and then takes and runs them.  The task is not started, so the
// calling thread plays its worker; its loop adds only virtual hook calls.
void BM_StaticReactorTaskQueue_SameThread(benchmark::State& state) {
    quietLoggers();
    Recorder recorder;
    BenchTask task;
    Telvaro::ActivationQueue& queue = task.getActivationQueue();
    runSameThread(state, queue, [&] { task.enqueue(new StampedMO(recorder), "bench"); });
}
BENCHMARK(BM_StaticReactorTaskQueue_SameThread);

// The same through the activation queue's own enqueue instead of
// Task::enqueue: the task's activation queue and message queue alone.
void BM_TaskActivationQueueNoDeadline_SameThread(benchmark::State& state) {
    quietLoggers();
    Recorder recorder;
    BenchTask task;
    Telvaro::ActivationQueue& queue = task.getActivationQueue();
    runSameThread(state, queue, [&] { queue.enqueue(new StampedMO(recorder)); });
}
BENCHMARK(BM_TaskActivationQueueNoDeadline_SameThread);

void BM_AceActivationQueue_SameThread(benchmark::State& state) {
    quietLoggers();
    Recorder recorder;
    ACE_Activation_Queue queue;
    runSameThread(state, queue, [&] { queue.enqueue(new StampedMO(recorder)); });
}
BENCHMARK(BM_AceActivationQueue_SameThread);

// A poll of an empty queue (a deadline already passed), as a loop thread of
// a pool makes when another one took the block it was woken for: it must
// answer at once, not sleep until a deadline that has gone by.
template <class Queue>
void runEmptyPolls(benchmark::State& state, Queue& io_queue) {
    for (auto _ : state) {
        ACE_Time_Value noWait(ACE_Time_Value::zero);
        ACE_Method_Request* pMO = io_queue.dequeue(&noWait);
        if (pMO != nullptr || errno != EWOULDBLOCK) {
            state.SkipWithError("the poll of an empty queue did not time out");
            return;
        }
        benchmark::DoNotOptimize(pMO);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_StaticReactorTaskQueue_PollEmpty(benchmark::State& state) {
    BenchTask task;
    runEmptyPolls(state, task.getActivationQueue());
}
BENCHMARK(BM_StaticReactorTaskQueue_PollEmpty)->UseRealTime();

void BM_AceActivationQueue_PollEmpty(benchmark::State& state) {
    ACE_Activation_Queue queue;
    runEmptyPolls(state, queue);
}
BENCHMARK(BM_AceActivationQueue_PollEmpty)->UseRealTime();

} // namespace
